/*
 * Turns plain test data into telegram texts and into the answers of a fake scanner. A telegram is
 * a list of tokens joined by spaces, with integers in hexadecimal and floats written by
 * realToken(), and the position of a token alone tells which field it is. The persona functions
 * copy their settings into a KrtPersona and leave the common answers to addKrtAnswers(). The
 * raw-file script adds hub and file answers of its own, with the file text Base64-encoded and cut
 * into chunks.
 */
#include "support/KrtScripts.hpp"

#include "support/ScanTelegramBuilder.hpp"

#include <cstdio>

namespace testsupport {

namespace {

// Upper-case digits without prefix or leading zeros: 1500 gives "5DC" and 0 gives "0". A 64-bit
// value needs at most 16 digits, so the buffer has room to spare.
std::string krtScriptHex(std::uint64_t value)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(value));
    return digits;
}

void krtScriptPoint(std::vector<std::string>& tokens, const ObjectPoint& p)
{
    tokens.push_back(realToken(p.x));
    tokens.push_back(realToken(p.y));
}

std::string krtScriptJoin(const std::vector<std::string>& tokens)
{
    std::string text;
    for (const std::string& token : tokens) {
        if (!text.empty()) {
            text += ' ';
        }
        text += token;
    }
    return text;
}

} // namespace

// --- VUK8xx

void addVukAnswers(FakeScanner& fake, const VukPersona& persona)
{
    // Fields of KrtPersona that are not set here keep their defaults.
    KrtPersona krt;
    krt.type = persona.type;
    krt.version = persona.version;
    krt.scanConfig = persona.scanConfig;
    krt.outputRange = persona.outputRange;
    krt.dataOutput = persona.dataOutput;
    krt.loginStatus = persona.loginStatus;
    krt.startMeasureStatus = persona.startMeasureStatus;
    addKrtAnswers(fake, krt);
}

void addStartableAnswers(FakeScanner& fake, const std::string& driverType)
{
    // This type has a persona of its own and returns early. Of the others, a type without a branch
    // below, KRT21 among them, is answered with the unchanged KrtPersona defaults.
    if (driverType == "VUK8xx") {
        addVukAnswers(fake);
        return;
    }
    KrtPersona persona;
    if (driverType == "KRT65") {
        persona.type = "KRT651";
        persona.version = "V2.10";
        persona.scanConfig = "9C4 1 9C4 FFFF3CB0 1C3A90";
    } else if (driverType == "Opal") {
        persona.type = "BRX4";
    }
    addKrtAnswers(fake, persona);
}

// --- Objects and row distances

std::vector<std::string> ObjectTelegramLayout::tokens() const
{
    // declaredCount changes this token only. The records written below still follow `objects`, so
    // a test can announce 3 objects and send 1; an explicit 0 is honoured too.
    std::vector<std::string> t = {"SN", "OTlist", "0", krtScriptHex(time),
                                  krtScriptHex(declaredCount.value_or(static_cast<std::uint32_t>(objects.size())))};
    for (const ObjectRecordLayout& o : objects) {
        // Each record takes 36 tokens, so a telegram with one object and no contour has 5 + 36 + 1
        // = 42. The constant zeros hold the places of fields that the layout does not offer;
        // leaving one out would shift every token after it.
        t.push_back(krtScriptHex(o.id));
        t.push_back(krtScriptHex(o.age));
        t.push_back(krtScriptHex(o.hiddenAge));
        t.push_back("0");
        krtScriptPoint(t, o.center);
        krtScriptPoint(t, o.centerSigma);
        krtScriptPoint(t, o.absoluteVelocity);
        krtScriptPoint(t, o.absoluteVelocitySigma);
        krtScriptPoint(t, o.relativeVelocity);
        krtScriptPoint(t, o.relativeVelocitySigma);
        krtScriptPoint(t, o.boundingBoxCenter);
        krtScriptPoint(t, o.boundingBox);
        krtScriptPoint(t, {0.0f, 0.0f});
        krtScriptPoint(t, o.objectBox);
        t.push_back(realToken(o.courseAngle));
        t.push_back("0");
        krtScriptPoint(t, o.closestPoint);
        for (int i = 0; i < 5; ++i) {
            t.push_back(realToken(0.0f));
        }
        t.push_back("0");
        t.push_back("0");
        t.push_back(realToken(0.0f));
    }
    // The contour count is written even when it is 0; each point then adds 3 tokens.
    t.push_back(krtScriptHex(contour.size()));
    for (const ContourPointLayout& c : contour) {
        t.push_back(krtScriptHex(c.id));
        krtScriptPoint(t, c.point);
    }
    return t;
}

std::string ObjectTelegramLayout::text() const
{
    return krtScriptJoin(tokens());
}

Bytes ObjectTelegramLayout::frame() const
{
    return TelegramBuilder(text()).mavoA();
}

std::string rowDistanceText(const std::vector<std::uint16_t>& rowsMm, int extraTokens)
{
    std::vector<std::string> tokens = {"SN", "DLrowdistres"};
    for (std::size_t row = 0; row < 8; ++row) {
        // Missing rows are sent as distance 0, and entries after the eighth are ignored. The token
        // count therefore stays at 2 + 8 * 9 = 74 whatever the size of rowsMm.
        tokens.push_back(krtScriptHex(row < rowsMm.size() ? rowsMm[row] : 0));
        for (int k = 0; k < 8; ++k) {
            tokens.push_back("0");
        }
    }
    // At most one of these two loops runs: 2 gives 76 tokens, -1 gives 73. The value must not go
    // below -74, since pop_back() needs a non-empty vector.
    for (int i = 0; i < extraTokens; ++i) {
        tokens.push_back("0");
    }
    for (int i = 0; i > extraTokens; --i) {
        tokens.pop_back();
    }
    return krtScriptJoin(tokens);
}

// --- Raw files

std::string base64Encode(const std::string& bytes)
{
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
        // be sign-extended over the neighbouring bits. For example "12," is 0x31322C, whose 6-bit
        // groups 12, 19, 8 and 44 give "MTIs".
        const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over gives two characters and "==", two give three characters and "=", and
    // none adds nothing. The 8 bytes of "12,200,7" thus become 12 characters, the last one "=".
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<std::string> rawFileChunks(const std::string& decodedText, std::size_t chunks)
{
    const std::string encoded = base64Encode(decodedText);
    std::vector<std::string> payloads;
    // Rounded up so that the last chunk never leaves characters over: 12 characters in 3 chunks
    // make steps of 4. `chunks` must be at least 1, as it is the divisor.
    const std::size_t step = (encoded.size() + chunks - 1) / chunks;
    for (std::size_t k = 0; k < chunks; ++k) {
        // With more chunks than needed, k * step can pass the end, where substr() would throw. The
        // clamp turns such chunks into an empty data="".
        const std::size_t from = std::min(encoded.size(), k * step);
        std::string chunk = "data=\"" + encoded.substr(from, step) + "\"";
        if (k + 1 == chunks) {
            chunk += " CRC=\"0\"";
        }
        // The length counts the whole chunk text in hexadecimal, with the data="" wrapping and the
        // CRC part, and not just the Base64 characters. For "12,200,7" in 3 chunks the first
        // payload is 0 B data="MTIs".
        payloads.push_back("0 " + krtScriptHex(chunk.size()) + " " + chunk);
    }
    return payloads;
}

void addRawFileAnswers(FakeScanner& fake, const RawFilePersona& persona)
{
    const std::string hub = "{ 00 01 82}";
    const auto hubFrame = [&hub](const std::string& payload) { return TelegramBuilder(payload).mavoA(hub); };
    const auto maThenAn = [&hubFrame](const std::string& method, const std::string& data) {
        return std::vector<Answer>{Answer(hubFrame("MA " + method)), Answer(hubFrame("AN " + method + " " + data))};
    };
    for (const char* variable : {"SYHub", "SYStal"}) {
        fake.answer(RequestMatch::byName("RN", variable), std::string("RA ") + variable + " 1");
        fake.answer(RequestMatch::byName("WN", variable), std::string("WA ") + variable);
    }
    // Answers that carry the hub prefix also end the driver's waits.
    fake.on(RequestMatch::byName("RN", "SCwdglvl"), {Answer(hubFrame("RA SCwdglvl 0"))});
    fake.on(RequestMatch::byName("WN", "SCwdglvl"), {Answer(hubFrame("WA SCwdglvl"))});
    std::vector<std::vector<Answer>> collects;
    // With 0 the sequence has one answered entry and no empty one behind it. With 2 it has three
    // entries, the last of them empty.
    if (persona.collectsAnswered == 0) {
        collects.push_back(maThenAn("mFTcollectraw", persona.collectAnswer));
    } else {
        for (std::size_t i = 0; i < persona.collectsAnswered; ++i) {
            collects.push_back(maThenAn("mFTcollectraw", persona.collectAnswer));
        }
        collects.emplace_back(); // later collects stay unanswered
    }
    fake.onSequence(RequestMatch::byName("MN", "mFTcollectraw"), collects);
    fake.on(RequestMatch::byName("MN", "mFSOpFile"), maThenAn("mFSOpFile", "0 " + persona.fileId));
    std::vector<std::vector<Answer>> reads;
    const std::vector<std::string> chunks = rawFileChunks(persona.decodedText, persona.chunks);
    // The chunk list is repeated for 50 files, so 3 chunks make 150 entries and the fourth read
    // gets the first chunk again. The sequence is registered for mFSRdFile alone, apart from the
    // answer to mFSOpFile.
    for (int file = 0; file < 50; ++file) {
        for (const std::string& chunk : chunks) {
            reads.push_back(maThenAn("mFSRdFile", chunk));
        }
    }
    fake.onSequence(RequestMatch::byName("MN", "mFSRdFile"), reads);
    fake.on(RequestMatch::byName("MN", "mFSDelFile"), maThenAn("mFSDelFile", "0"));
    KrtPersona krt;
    krt.type = persona.type;
    krt.version = persona.version;
    krt.loginStatus = persona.loginStatus;
    addKrtAnswers(fake, krt);
}

} // namespace testsupport
