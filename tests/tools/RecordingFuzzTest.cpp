// Random damage to recordings of several shapes, read by every reader: the
// converter (run as the program runs), the repair and a replay of what it
// left, the replay, the indexer and the frame loader. What each must yield
// follows from the bytes alone: the original records, and the damage
// applied, which tells for every byte of the damaged file which byte of the
// original it is (or that it is new). A record all of whose bytes stand
// together, unchanged, is intact and must come out once, in the order of the
// file; a record that is gone must not go unsaid. The seeds are fixed, so
// every run damages the same way; the figures are printed at the end.
#include "ConverterProgram.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/recording/FrameIndex.hpp"
#include "research/recording/FramingPolicy.hpp"
#include "research/recording/RepairUMRFile.hpp"

#include "support/ConverterFixtures.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/RecordingReaders.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::Bytes;
using testsupport::fixtureTime;
using testsupport::makeFixtureScan;
using testsupport::messageBytes;
using testsupport::ReaderYield;
using testsupport::RecordingBuilder;
using testsupport::splitFields;
using testsupport::steppedFixtureScan;
using testsupport::TempDir;
using testsupport::TraceCapture;
namespace fs = std::filesystem;

namespace {

constexpr UINT16 kScanType = 0x2209;
constexpr UINT16 kLogType = 0x6420;
constexpr std::size_t kHeader = 24;

// ---------------------------------------------------------------------------
// The recordings before the damage.

struct Shape
{
    const char* name;
    int frames;
    int logsPerFrame;
    int points; // of the first scan; later scans vary around it unless equalSizes
    bool storedIndex;
    bool equalSizes = false;   // every scan and every log message of one size
    bool equalTimes = false;   // records in pairs of one time
    bool emptyRecords = false; // an empty log record (level Off) after each frame
    int leadingLogs = 0;       // log messages before the first scan
};

const Shape kShapes[] = {
    {"scans and logs", 12, 1, 3, true},
    {"scans and logs, no index", 12, 1, 3, false},
    {"scans only", 16, 0, 4, true},
    {"many logs", 6, 5, 3, false},
    {"large scans", 5, 1, 300, true},
    {"equal sizes", 10, 1, 4, true, true},
    {"equal sizes, no index", 10, 2, 4, false, true},
    {"equal times", 10, 1, 3, false, false, true},
    {"empty records", 8, 1, 3, true, false, false, true},
    {"logs first", 8, 1, 3, true, false, false, false, 3},
    {"one frame", 1, 1, 5, true},
};

// One record of the original file.
struct Original
{
    INT64 offset = 0;
    INT64 length = 0; // header and body
    UINT16 type = 0;
    UINT32 bodySize = 0;
    std::string key; // "scan <n>" or "log <text>"; empty: no item (index, trailer, empty record)
};

struct Recording
{
    Bytes bytes;
    std::vector<Original> records;
};

std::uint64_t bigEndianAt(const Bytes& bytes, std::size_t at, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = v << 8 | bytes[at + static_cast<std::size_t>(i)];
    }
    return v;
}

std::string scanKey(UINT16 number)
{
    return "scan " + std::to_string(number);
}

std::string logKey(const std::string& text)
{
    return "log " + text;
}

// The items are told apart by bytes that a few flipped bits cannot turn into
// another item's: scan numbers that differ in at least four bits (at most 16
// scans), none of them all zeros or all ones (as overwritten bytes are), and
// texts that end in 16 letters drawn from their record number.
UINT16 scanNumber(int i)
{
    return static_cast<UINT16>((0x1111 * i) ^ 0x0F0F);
}

std::string token(std::size_t n)
{
    std::mt19937 random(static_cast<std::uint32_t>(n) + 12345u);
    std::string t(16, 'a');
    for (char& c : t) {
        c = static_cast<char>('a' + random() % 16);
    }
    return t;
}

Recording makeRecording(const Shape& shape)
{
    RecordingBuilder b(fixtureTime(0));
    std::vector<std::string> keys;
    std::size_t n = 0;
    const auto timeOf = [&](std::size_t record) {
        return fixtureTime(static_cast<long>(10 * (shape.equalTimes ? record / 2 : record)));
    };
    const auto addLog = [&](const std::string& text) {
        b.add(kLogType, messageBytes(LogMsg(text, TLNote)), 0, timeOf(n++));
        keys.push_back(logKey(text));
    };
    for (int i = 0; i < shape.leadingLogs; ++i) {
        addLog("setup " + std::to_string(i) + " " + token(n));
    }
    for (int i = 0; i < shape.frames; ++i) {
        const UINT16 number = scanNumber(i);
        const std::size_t points =
            static_cast<std::size_t>(shape.points + (shape.equalSizes ? 0 : (i * 7) % 5));
        b.add(kScanType,
              messageBytes(makeFixtureScan(steppedFixtureScan(number, points, 80L * i, 4.0f + static_cast<float>(i)))),
              1, timeOf(n++));
        keys.push_back(scanKey(number));
        for (int j = 0; j < shape.logsPerFrame; ++j) {
            // Texts of one length where sizes are equal.
            std::ostringstream text;
            text << "frame " << std::setw(3) << std::setfill('0') << i << " message " << j << " " << token(n);
            addLog(text.str());
        }
        if (shape.emptyRecords) {
            b.add(kLogType, Bytes(), 0, timeOf(n++));
            keys.emplace_back();
        }
    }
    const auto end = timeOf(n);
    if (shape.storedIndex) {
        const auto entries = b.defaultFrames();
        b.addFrameIndex(RecordingBuilder::frameIndexBody(entries, entries.empty() ? 0 : entries.back().milliseconds),
                        end);
        keys.emplace_back();
    }
    b.addTrailer(end);
    keys.emplace_back();

    Recording rec;
    rec.bytes = b.bytes();
    for (std::size_t k = 0; k < b.recordCount(); ++k) {
        Original o;
        o.offset = b.offsetOf(k);
        o.length = static_cast<INT64>(kHeader + b.record(k).body.size());
        o.type = b.record(k).dataType;
        o.bodySize = static_cast<UINT32>(b.record(k).body.size());
        o.key = keys[k];
        rec.records.push_back(o);
    }
    return rec;
}

// ---------------------------------------------------------------------------
// The damage: the file's bytes, each with the offset of the original byte
// it is (-1: a byte the damage wrote).

struct Damaged
{
    Bytes bytes;
    std::vector<INT64> origin;
    std::vector<std::string> steps;
};

class Damager
{
public:
    Damager(const Recording& rec, std::uint32_t seed) : m_rec(rec), m_random(seed)
    {
        m_d.bytes = rec.bytes;
        m_d.origin.resize(rec.bytes.size());
        for (std::size_t i = 0; i < m_d.origin.size(); ++i) {
            m_d.origin[i] = static_cast<INT64>(i);
        }
    }

    static constexpr int kKinds = 10;
    static const char* kindName(int kind)
    {
        static const char* const names[kKinds] = {
            "bit flips",      "overwritten run", "inserted bytes", "deleted bytes",    "duplicated range",
            "swapped records", "header field",    "damaged index",  "truncation",       "several at once"};
        return names[kind];
    }

    void apply(int kind)
    {
        if (kind == 9) {
            const int count = static_cast<int>(upTo(3)) + 2;
            for (int i = 0; i < count; ++i) {
                apply(static_cast<int>(upTo(8)));
            }
            return;
        }
        switch (kind) {
        case 0: bitFlips(); break;
        case 1: overwrittenRun(); break;
        case 2: insertedBytes(); break;
        case 3: deletedBytes(); break;
        case 4: duplicatedRange(); break;
        case 5: swappedRecords(); break;
        case 6: headerField(); break;
        case 7: damagedIndex(); break;
        case 8: truncation(); break;
        default: break;
        }
    }

    Damaged take() { return std::move(m_d); }

private:
    std::size_t upTo(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }
    std::size_t size() const { return m_d.bytes.size(); }
    std::uint8_t randomByte() { return static_cast<std::uint8_t>(upTo(256)); }

    void note(const std::string& step) { m_d.steps.push_back(step); }

    // Where original record k now begins whole, or -1.
    INT64 whereIs(std::size_t k) const
    {
        const Original& r = m_rec.records[k];
        for (std::size_t p = 0; p + static_cast<std::size_t>(r.length) <= size(); ++p) {
            if (m_d.origin[p] == r.offset) {
                bool whole = true;
                for (INT64 x = 1; x < r.length && whole; ++x) {
                    whole = m_d.origin[p + static_cast<std::size_t>(x)] == r.offset + x;
                }
                if (whole) {
                    return static_cast<INT64>(p);
                }
            }
        }
        return -1;
    }

    // A record that still stands whole, its index and position; false if none.
    bool pickWholeRecord(std::size_t& k, INT64& pos, bool dataOnly = false)
    {
        for (int tries = 0; tries < 20; ++tries) {
            k = upTo(m_rec.records.size() - (dataOnly ? std::min<std::size_t>(2, m_rec.records.size()) : 0));
            pos = whereIs(k);
            if (pos >= 0) {
                return true;
            }
        }
        return false;
    }

    void overwrite(std::size_t at, std::uint8_t value)
    {
        if (m_d.bytes[at] != value) {
            m_d.bytes[at] = value;
            m_d.origin[at] = -1;
        }
    }

    void bitFlips()
    {
        const std::size_t flips = upTo(3) + 1;
        for (std::size_t i = 0; i < flips && size() > 0; ++i) {
            const std::size_t at = upTo(size());
            overwrite(at, static_cast<std::uint8_t>(m_d.bytes[at] ^ (1u << upTo(8))));
            note("bit flip at " + std::to_string(at));
        }
    }

    void overwrittenRun()
    {
        if (size() == 0) {
            return;
        }
        const std::size_t at = upTo(size());
        const std::size_t n = std::min(upTo(200) + 1, size() - at);
        const bool zeros = upTo(3) == 0;
        for (std::size_t i = 0; i < n; ++i) {
            overwrite(at + i, zeros ? 0 : randomByte());
        }
        note(std::to_string(n) + (zeros ? " zero" : " random") + " bytes written at " + std::to_string(at));
    }

    void insertAt(std::size_t at, const Bytes& bytes, const std::vector<INT64>& origins)
    {
        m_d.bytes.insert(m_d.bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        m_d.origin.insert(m_d.origin.begin() + static_cast<std::ptrdiff_t>(at), origins.begin(), origins.end());
    }

    void eraseAt(std::size_t at, std::size_t n)
    {
        m_d.bytes.erase(m_d.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        m_d.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        m_d.origin.erase(m_d.origin.begin() + static_cast<std::ptrdiff_t>(at),
                         m_d.origin.begin() + static_cast<std::ptrdiff_t>(at + n));
    }

    void insertedBytes()
    {
        const std::size_t at = upTo(size() + 1);
        Bytes bytes(upTo(100) + 1);
        for (auto& b : bytes) {
            b = randomByte();
        }
        insertAt(at, bytes, std::vector<INT64>(bytes.size(), -1));
        note(std::to_string(bytes.size()) + " bytes inserted at " + std::to_string(at));
    }

    void deletedBytes()
    {
        std::size_t k = 0;
        INT64 pos = 0;
        if (upTo(3) == 0 && pickWholeRecord(k, pos, true)) {
            // Whole records, one or a few.
            std::size_t end = static_cast<std::size_t>(pos + m_rec.records[k].length);
            for (std::size_t more = upTo(3); more > 0 && k + 1 < m_rec.records.size(); --more) {
                const INT64 next = whereIs(++k);
                if (next != static_cast<INT64>(end)) {
                    break;
                }
                end += static_cast<std::size_t>(m_rec.records[k].length);
            }
            eraseAt(static_cast<std::size_t>(pos), end - static_cast<std::size_t>(pos));
            note("records deleted at " + std::to_string(pos));
            return;
        }
        if (size() == 0) {
            return;
        }
        const std::size_t at = upTo(size());
        const std::size_t n = std::min(upTo(200) + 1, size() - at);
        eraseAt(at, n);
        note(std::to_string(n) + " bytes deleted at " + std::to_string(at));
    }

    void duplicatedRange()
    {
        std::size_t from = 0;
        std::size_t n = 0;
        std::size_t k = 0;
        INT64 pos = 0;
        if (upTo(2) == 0 && pickWholeRecord(k, pos)) {
            // A run of whole records.
            from = static_cast<std::size_t>(pos);
            n = static_cast<std::size_t>(m_rec.records[k].length);
            for (std::size_t more = upTo(4); more > 0 && k + 1 < m_rec.records.size(); --more) {
                if (whereIs(k + 1) != static_cast<INT64>(from + n)) {
                    break;
                }
                n += static_cast<std::size_t>(m_rec.records[++k].length);
            }
        } else {
            if (size() == 0) {
                return;
            }
            from = upTo(size());
            n = std::min(upTo(600) + 1, size() - from);
        }
        std::size_t to = 0;
        std::size_t j = 0;
        INT64 at = 0;
        if (upTo(2) == 0 && pickWholeRecord(j, at)) {
            to = static_cast<std::size_t>(at + (upTo(2) == 0 ? 0 : m_rec.records[j].length));
        } else {
            to = upTo(size() + 1);
        }
        const Bytes bytes(m_d.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                          m_d.bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
        const std::vector<INT64> origins(m_d.origin.begin() + static_cast<std::ptrdiff_t>(from),
                                         m_d.origin.begin() + static_cast<std::ptrdiff_t>(from + n));
        insertAt(to, bytes, origins);
        note(std::to_string(n) + " bytes from " + std::to_string(from) + " copied to " + std::to_string(to));
    }

    void swappedRecords()
    {
        std::size_t a = 0;
        INT64 pa = 0;
        if (!pickWholeRecord(a, pa, true)) {
            return;
        }
        // The next record, or one a few records on.
        std::size_t b = std::min(a + 1 + upTo(3), m_rec.records.size() - 1);
        const INT64 pb = whereIs(b);
        if (b == a || pb < pa + m_rec.records[a].length) {
            return;
        }
        const auto la = static_cast<std::size_t>(m_rec.records[a].length);
        const auto lb = static_cast<std::size_t>(m_rec.records[b].length);
        const auto sa = static_cast<std::size_t>(pa);
        const auto sb = static_cast<std::size_t>(pb);
        const auto slice = [&](std::size_t at, std::size_t n) {
            return std::make_pair(Bytes(m_d.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        m_d.bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
                                  std::vector<INT64>(m_d.origin.begin() + static_cast<std::ptrdiff_t>(at),
                                                     m_d.origin.begin() + static_cast<std::ptrdiff_t>(at + n)));
        };
        const auto recA = slice(sa, la);
        const auto middle = slice(sa + la, sb - sa - la);
        const auto recB = slice(sb, lb);
        eraseAt(sa, sb + lb - sa);
        insertAt(sa, recA.first, recA.second);
        insertAt(sa, middle.first, middle.second);
        insertAt(sa, recB.first, recB.second);
        note("records " + std::to_string(a) + " and " + std::to_string(b) + " swapped");
    }

    void setBigEndian(std::size_t at, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            overwrite(at + static_cast<std::size_t>(i), static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i))));
        }
    }

    std::uint64_t getBigEndian(std::size_t at, int bytes) const { return bigEndianAt(m_d.bytes, at, bytes); }

    void headerField()
    {
        std::size_t k = 0;
        INT64 pos = 0;
        if (!pickWholeRecord(k, pos)) {
            return;
        }
        const auto at = static_cast<std::size_t>(pos);
        struct Field
        {
            const char* name;
            std::size_t offset;
            int bytes;
        };
        static const Field fields[] = {{"magic", 0, 4},    {"previous size", 4, 4}, {"size", 8, 4},
                                       {"reserved", 12, 1}, {"device", 13, 1},       {"type", 14, 2},
                                       {"time", 16, 8}};
        const Field& f = fields[upTo(std::size(fields))];
        const std::uint64_t old = getBigEndian(at + f.offset, f.bytes);
        std::uint64_t value = 0;
        switch (upTo(4)) {
        case 0: value = 0; break;
        case 1: value = old + 1 + upTo(200); break;
        case 2: value = old - 1 - upTo(std::min<std::uint64_t>(old, 200)); break;
        default:
            for (int i = 0; i < f.bytes; ++i) {
                value = value << 8 | randomByte();
            }
            break;
        }
        setBigEndian(at + f.offset, value, f.bytes);
        note(std::string(f.name) + " of record " + std::to_string(k) + " set to " + std::to_string(value));
    }

    void damagedIndex()
    {
        std::size_t k = m_rec.records.size();
        for (std::size_t i = 0; i < m_rec.records.size(); ++i) {
            if (m_rec.records[i].type == DataTypeFrameIndex) {
                k = i;
            }
        }
        const INT64 pos = k < m_rec.records.size() ? whereIs(k) : -1;
        if (pos < 0) {
            overwrittenRun();
            return;
        }
        const auto body = static_cast<std::size_t>(pos) + kHeader;
        const std::size_t bodySize = m_rec.records[k].bodySize;
        switch (upTo(3)) {
        case 0: {
            // The entries' positions moved by a few bytes.
            const INT64 shift = static_cast<INT64>(upTo(61)) - 30;
            for (std::size_t e = body + 128; e + 17 <= body + bodySize; e += 17) {
                setBigEndian(e, getBigEndian(e, 8) + static_cast<std::uint64_t>(shift), 8);
            }
            note("stored index entries moved by " + std::to_string(shift));
            break;
        }
        case 1: {
            const std::size_t at = body + upTo(bodySize);
            const std::size_t n = std::min(upTo(40) + 1, body + bodySize - at);
            for (std::size_t i = 0; i < n; ++i) {
                overwrite(at + i, randomByte());
            }
            note(std::to_string(n) + " bytes of the stored index overwritten at " + std::to_string(at));
            break;
        }
        default: {
            // An entry named the first record, or the end marker.
            const std::size_t entries = (bodySize - 128) / 17;
            if (entries == 0) {
                return;
            }
            const std::size_t e = body + 128 + 17 * upTo(entries);
            setBigEndian(e, upTo(2) == 0 ? 0 : size() - kHeader, 8);
            note("a stored index entry moved");
            break;
        }
        }
    }

    void truncation()
    {
        const std::size_t keep = upTo(size() + 1);
        eraseAt(keep, size() - keep);
        note("cut to " + std::to_string(keep) + " bytes");
    }

    const Recording& m_rec;
    std::mt19937 m_random;
    Damaged m_d;
};

// ---------------------------------------------------------------------------
// The oracle.

// What the bytes say about each original record.
struct Verdicts
{
    // Positions where record k stands whole and unchanged.
    std::vector<std::vector<INT64>> whole;
    // Record k stands at its length with its magic word and both sizes
    // unchanged, other bytes changed (type, device, time, body): a record
    // the bytes cannot tell from one written so.
    std::vector<bool> changedContent;
    // Record k stands in more than one place, and not every place holds it
    // unchanged (a copy cut short, or changed after it was made): each reads
    // as a record of its own.
    std::vector<bool> changedCopy;
    // Places of record k: whole, or beginning with its header's magic word
    // and sizes.
    std::vector<std::size_t> places;
    std::vector<std::vector<INT64>> headerPlaces;
    // Record k was cut out whole, together with records on either side,
    // and the records around the gap still link (the record before the gap
    // has the size of the last one cut out).
    std::vector<bool> equalSizeDeletion;
    // The intact records' keys in the order of their first place in the file.
    std::vector<std::string> intactOrder;
    std::map<std::string, INT64> intactPos;
    std::set<std::string> keys;
    bool unchanged = false;
};

Verdicts judgeBytes(const Recording& rec, const Damaged& d)
{
    Verdicts v;
    const std::size_t n = rec.records.size();
    v.whole.resize(n);
    v.changedContent.assign(n, false);
    v.changedCopy.assign(n, false);
    v.equalSizeDeletion.assign(n, false);
    v.places.assign(n, 0);
    v.headerPlaces.resize(n);
    v.unchanged = d.bytes == rec.bytes;
    // Which original record each original offset belongs to.
    std::vector<std::size_t> recordOf(rec.bytes.size());
    for (std::size_t k = 0; k < n; ++k) {
        for (INT64 x = 0; x < rec.records[k].length; ++x) {
            recordOf[static_cast<std::size_t>(rec.records[k].offset + x)] = k;
        }
    }
    // Where each record would begin, judged from each surviving byte.
    std::vector<std::set<INT64>> starts(n);
    std::vector<bool> anyByte(n, false);
    for (std::size_t p = 0; p < d.origin.size(); ++p) {
        if (d.origin[p] >= 0) {
            const std::size_t k = recordOf[static_cast<std::size_t>(d.origin[p])];
            anyByte[k] = true;
            starts[k].insert(static_cast<INT64>(p) - (d.origin[p] - rec.records[k].offset));
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const Original& r = rec.records[k];
        std::size_t framedPlaces = 0;
        std::size_t headerPlaces = 0;
        for (const INT64 p : starts[k]) {
            if (p < 0 || p + 12 > static_cast<INT64>(d.origin.size())) {
                continue;
            }
            bool header = true;
            for (INT64 x = 0; x < 12 && header; ++x) {
                header = d.origin[static_cast<std::size_t>(p + x)] == r.offset + x;
            }
            if (!header) {
                continue;
            }
            bool whole = p + r.length <= static_cast<INT64>(d.origin.size());
            bool framed = whole; // every byte is the record's or new
            for (INT64 x = 12; x < r.length && framed; ++x) {
                const INT64 o = d.origin[static_cast<std::size_t>(p + x)];
                if (o != r.offset + x) {
                    whole = false;
                    framed = o < 0;
                }
            }
            if (whole) {
                v.whole[k].push_back(p);
            } else {
                v.headerPlaces[k].push_back(p);
                ++headerPlaces;
                framedPlaces += framed ? 1 : 0;
            }
        }
        v.places[k] = v.whole[k].size() + headerPlaces;
        v.changedContent[k] = v.whole[k].empty() && framedPlaces > 0;
        v.changedCopy[k] = headerPlaces > 0 && v.places[k] >= 2;
    }
    // Runs of records of which no byte is left, between two whose headers
    // stand (each in one place) and are now adjacent.
    const auto onlyPlace = [&](std::size_t k) -> INT64 {
        if (v.places[k] != 1) {
            return -1;
        }
        return v.whole[k].empty() ? v.headerPlaces[k].front() : v.whole[k].front();
    };
    for (std::size_t i = 1; i < n; ++i) {
        if (anyByte[i] || onlyPlace(i - 1) < 0) {
            continue;
        }
        std::size_t j = i;
        while (j + 1 < n && !anyByte[j + 1]) {
            ++j;
        }
        if (j + 1 < n && onlyPlace(j + 1) >= 0 &&
            onlyPlace(i - 1) + rec.records[i - 1].length == onlyPlace(j + 1) &&
            rec.records[i - 1].bodySize == rec.records[j].bodySize) {
            for (std::size_t k = i; k <= j; ++k) {
                v.equalSizeDeletion[k] = true;
            }
        }
        i = j;
    }
    std::vector<std::pair<INT64, std::string>> intact;
    for (std::size_t k = 0; k < n; ++k) {
        if (!rec.records[k].key.empty()) {
            v.keys.insert(rec.records[k].key);
            if (!v.whole[k].empty()) {
                intact.emplace_back(v.whole[k].front(), rec.records[k].key);
                v.intactPos[rec.records[k].key] = v.whole[k].front();
            }
        }
    }
    std::sort(intact.begin(), intact.end());
    for (const auto& [pos, key] : intact) {
        v.intactOrder.push_back(key);
    }
    return v;
}

// ---------------------------------------------------------------------------
// The figures.

struct Figures
{
    // One case only, its yields printed (RECORDING_FUZZ_SEED=<seed>).
    bool verbose = false;
    std::size_t cases = 0;
    std::map<std::string, std::size_t> casesByKind;
    // reader -> cause -> cases
    std::map<std::string, std::map<std::string, std::size_t>> breaks;
    std::map<std::string, std::map<std::string, std::size_t>> cannotShow;
    std::map<std::string, std::map<std::string, std::size_t>> outcomes;
    // Seconds spent in each reader, and the slowest case.
    std::map<std::string, double> seconds;
    double slowestCase = 0;
    // A few cases of each break, to rerun alone.
    std::map<std::string, std::vector<std::string>> examples;

    void breakOf(const std::string& reader, const std::string& cause, const std::string& caseName)
    {
        ++breaks[reader][cause];
        auto& list = examples[reader + ": " + cause];
        if (list.size() < 3) {
            list.push_back(caseName);
        }
    }
};

// One reader's yield judged against the bytes. `told`: the reader said that
// it passed damage over (or refused the file, saying why).
void judgeYield(Figures& fig, const std::string& reader, const std::string& caseName, const Recording& rec,
                const Verdicts& v, const std::vector<std::string>& yielded, bool told,
                const std::set<std::string>& expectedOnly = {})
{
    std::map<std::string, int> seen;
    for (const auto& key : yielded) {
        ++seen[key];
    }
    if (fig.verbose) {
        std::cout << reader << (told ? " (damage said):" : ":");
        for (const auto& key : yielded) {
            std::cout << " [" << key << "]";
        }
        std::cout << "\n";
    }
    std::set<std::string> causes;
    std::set<std::string> excused;
    const auto expected = [&](const std::string& key) {
        return expectedOnly.empty() || expectedOnly.count(key) > 0;
    };
    // Nothing twice.
    for (const auto& [key, count] : seen) {
        if (count > 1) {
            bool changedCopy = false;
            for (std::size_t k = 0; k < rec.records.size(); ++k) {
                changedCopy = changedCopy || (rec.records[k].key == key && v.changedCopy[k]);
            }
            (changedCopy ? excused : causes).insert(changedCopy ? "changed copy" : "yielded twice");
        }
    }
    // Every intact record, in the order of the file (a record that stands
    // in more than one place may come from any of them).
    std::set<std::string> inOnePlace;
    for (std::size_t k = 0; k < rec.records.size(); ++k) {
        if (v.places[k] == 1) {
            inOnePlace.insert(rec.records[k].key);
        }
    }
    std::vector<std::string> intactYielded;
    for (const auto& key : yielded) {
        if (v.intactPos.count(key) > 0 && inOnePlace.count(key) > 0) {
            intactYielded.push_back(key);
        }
    }
    std::vector<std::string> intactExpected;
    for (const auto& key : v.intactOrder) {
        if (expected(key)) {
            intactExpected.push_back(key);
            if (seen.count(key) == 0) {
                causes.insert(told ? "intact record lost (damage said)" : "intact record lost silently");
            }
        }
    }
    // Scans and log texts are yielded in two lists: the order is checked
    // within each.
    for (const char* kindPrefix : {"scan ", "log "}) {
        const auto ofKind = [&](const std::string& key) { return key.rfind(kindPrefix, 0) == 0; };
        std::vector<std::string> firstSeen;
        std::set<std::string> once;
        for (const auto& key : intactYielded) {
            if (ofKind(key) && once.insert(key).second && expected(key)) {
                firstSeen.push_back(key);
            }
        }
        std::vector<std::string> expectedSeen;
        for (const auto& key : intactExpected) {
            if (ofKind(key) && seen.count(key) > 0 && inOnePlace.count(key) > 0) {
                expectedSeen.push_back(key);
            }
        }
        if (firstSeen != expectedSeen) {
            causes.insert("out of order");
        }
    }
    // What is gone is said.
    if (!told) {
        for (std::size_t k = 0; k < rec.records.size(); ++k) {
            const std::string& key = rec.records[k].key;
            if (key.empty() || !expected(key) || seen.count(key) > 0 || !v.whole[k].empty()) {
                continue;
            }
            if (v.changedContent[k]) {
                excused.insert("changed content");
            } else if (v.equalSizeDeletion[k]) {
                excused.insert("equal-size deletion");
            } else {
                causes.insert("record lost silently");
            }
        }
    } else if (v.unchanged) {
        causes.insert("damage said of an undamaged file");
    }
    auto& outcome = fig.outcomes[reader];
    ++outcome[told ? "said damage" : "said nothing"];
    for (const auto& c : causes) {
        fig.breakOf(reader, c, caseName);
    }
    if (causes.empty()) {
        for (const auto& c : excused) {
            ++fig.cannotShow[reader][c];
        }
    }
}

std::vector<std::string> keysOf(const ReaderYield& y)
{
    std::vector<std::string> keys;
    for (const auto s : y.scans) {
        keys.push_back(scanKey(s));
    }
    for (const auto& t : y.texts) {
        // Empty records (level Off) carry no text: they are no items.
        if (!t.empty()) {
            keys.push_back(logKey(t));
        }
    }
    return keys;
}

Bytes readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, const Bytes& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The converter as its program runs it, its output kept.
struct ConverterRun
{
    int status = 0;
    std::string err;
    std::vector<std::string> scans;
};

ConverterRun convert(const fs::path& input, const fs::path& dir)
{
    ConverterRun r;
    std::ostringstream out;
    std::ostringstream err;
    {
        TraceCapture restoresTheTrace;
        std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
        std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
        const std::string in = input.string();
        const std::string o = (dir / "out").string();
        const char* const argv[] = {"umr-csv-converter", "-i", in.c_str(), "-o", o.c_str()};
        r.status = ConverterProgram::run(5, argv);
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }
    r.err = err.str();
    std::ifstream polar(dir / "out.csv");
    std::string line;
    bool header = true;
    while (std::getline(polar, line)) {
        if (!header && !line.empty()) {
            r.scans.push_back(scanKey(static_cast<UINT16>(std::stoul(splitFields(line)[0]))));
        }
        header = false;
    }
    for (const char* table : {"out.csv", "out.3d.csv"}) {
        fs::remove(dir / table);
    }
    return r;
}

// Only the scans: the converter writes rows of scans.
std::set<std::string> scanKeys(const Verdicts& v)
{
    std::set<std::string> scans;
    for (const auto& k : v.keys) {
        if (k.rfind("scan ", 0) == 0) {
            scans.insert(k);
        }
    }
    return scans;
}

// Adds the time from its making to its end to a reader's figure.
class Stopwatch
{
public:
    Stopwatch(Figures& fig, std::string reader) : m_fig(fig), m_reader(std::move(reader)) {}
    ~Stopwatch() { m_fig.seconds[m_reader] += std::chrono::duration<double>(Clock::now() - m_start).count(); }
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    using Clock = std::chrono::steady_clock;
    Figures& m_fig;
    std::string m_reader;
    Clock::time_point m_start = Clock::now();
};

template <typename Read>
auto timed(Figures& fig, const std::string& reader, const Read& read)
{
    Stopwatch watch(fig, reader);
    return read();
}

void runCase(Figures& fig, const TempDir& dir, const Shape& shape, int kind, std::uint32_t seed)
{
    const Recording rec = makeRecording(shape);
    Damager damager(rec, seed);
    damager.apply(kind);
    const Damaged d = damager.take();
    const Verdicts v = judgeBytes(rec, d);
    std::string caseName = std::string(shape.name) + ", " + Damager::kindName(kind) + ", seed " + std::to_string(seed) + ":";
    for (const auto& s : d.steps) {
        caseName += " " + s + ";";
    }
    ++fig.cases;
    ++fig.casesByKind[Damager::kindName(kind)];
    if (fig.verbose) {
        std::cout << caseName << "\nrecords written:";
        for (const auto& r : rec.records) {
            std::cout << " " << r.offset << "+" << r.length << (r.key.empty() ? "" : " [" + r.key + "]");
        }
        std::cout << "\nintact, in file order:";
        for (const auto& key : v.intactOrder) {
            std::cout << " [" << key << "] at " << v.intactPos.at(key);
        }
        std::cout << "\n";
    }
    const fs::path path = dir.file("rec.umr");
    writeBytes(path, d.bytes);
    TraceCapture quiet(fig.verbose ? TLWarning : TLError);
    struct PrintAtEnd
    {
        const TraceCapture& trace;
        bool on;
        ~PrintAtEnd()
        {
            if (on) {
                std::cout << trace.text();
            }
        }
    } printTrace{quiet, fig.verbose};

    // The converter: the rows of the scans; exit 1 and the reason when it
    // passed damage over or refused the file.
    {
        Stopwatch watch(fig, "converter");
        const ConverterRun r = convert(path, dir.path());
        const bool damageSaid = r.err.find("The recording is damaged: ") != std::string::npos;
        const bool refused = r.err.find("not found or could not be opened.") != std::string::npos;
        const bool stopped = r.status != 0 && !damageSaid && !refused;
        if (r.status == 0 && (damageSaid || refused)) {
            fig.breakOf("converter", "exit 0 after an error", caseName);
        }
        if (refused) {
            ++fig.outcomes["converter"]["refused (reason said)"];
        } else if (stopped) {
            // A scan the converter cannot take (another scanner's, a fused
            // one) ends the run with its reason: what came before it stands.
            ++fig.outcomes["converter"]["stopped (reason said)"];
        } else {
            std::set<std::string> scans = scanKeys(v);
            judgeYield(fig, "converter", caseName, rec, v, r.scans, damageSaid, scans);
        }
    }

    // The repair on a copy, and a replay of what it left.
    {
        Stopwatch watch(fig, "repair+replay");
        const fs::path copy = dir.file("repaired.umr");
        writeBytes(copy, d.bytes);
        TraceCapture trace(TLNote);
        const bool repaired = repairUMRFile(copy.string());
        const std::string said = trace.text();
        if (fig.verbose) {
            std::cout << "repair:\n" << said;
        }
        if (!repaired) {
            ++fig.outcomes["repair+replay"]["repair refused (reason said)"];
            if (readFile(copy) != d.bytes) {
                fig.breakOf("repair+replay", "failed repair changed the file", caseName);
            }
            std::size_t intactRecords = 0;
            for (const auto& w : v.whole) {
                intactRecords += w.empty() ? 0 : 1;
            }
            if (intactRecords >= 3) {
                fig.breakOf("repair+replay", "repair failed on a file with intact records", caseName);
            }
        } else {
            const Bytes after = readFile(copy);
            const std::string fault = RecordingBuilder::chainFault(after);
            if (!fault.empty()) {
                fig.breakOf("repair+replay", "repaired file does not chain", fault + " in " + caseName);
            }
            const bool damageSaid = said.find("is damaged: ") != std::string::npos ||
                                    said.find("truncated") != std::string::npos ||
                                    said.find("extra bytes") != std::string::npos;
            const ReaderYield y = testsupport::replayRecording(copy.string());
            if (!y.opened) {
                fig.breakOf("repair+replay", "repaired file does not open", caseName);
            } else {
                judgeYield(fig, "repair+replay", caseName, rec, v, keysOf(y), damageSaid || y.damage.any());
            }
        }
    }

    // The replay.
    const ReaderYield replayed = timed(fig, "replay", [&] { return testsupport::replayRecording(path.string()); });
    if (!replayed.opened) {
        ++fig.outcomes["replay"]["refused (reason said)"];
    } else {
        judgeYield(fig, "replay", caseName, rec, v, keysOf(replayed), replayed.damage.any());
    }

    // The indexer: an entry for every intact scan, at its first place, and
    // no entry that names anything but a scan's header.
    FrameIndex frames;
    bool rebuilt = false;
    const ReaderYield indexed =
        timed(fig, "indexer", [&] { return testsupport::indexRecording(path.string(), frames, rebuilt); });
    if (!indexed.opened) {
        ++fig.outcomes["indexer"]["refused (reason said)"];
        return;
    }
    {
        ++fig.outcomes["indexer"][rebuilt ? "stored index rebuilt" : "indexed"];
        if (fig.verbose) {
            std::cout << "indexer" << (rebuilt ? " (rebuilt)" : "") << ":";
            for (const auto& e : frames) {
                std::cout << " " << e.getFilePos();
            }
            std::cout << "\n";
        }
        std::set<INT64> entries;
        for (const auto& e : frames) {
            entries.insert(e.getFilePos());
        }
        std::set<std::string> causes;
        if (entries.size() != frames.size()) {
            causes.insert("entry twice");
        }
        // (A scan in more than one place may have its entry at any of them.)
        for (std::size_t k = 0; k < rec.records.size(); ++k) {
            if (rec.records[k].type != kScanType || v.whole[k].empty()) {
                continue;
            }
            bool found = false;
            for (const auto* places : {&v.whole[k], &v.headerPlaces[k]}) {
                for (const INT64 pos : *places) {
                    found = found || entries.count(pos) > 0;
                }
            }
            if (!found) {
                causes.insert("intact scan without entry");
            }
        }
        bool changedScanNamed = false;
        for (const INT64 pos : entries) {
            bool scanHeader = false;
            for (std::size_t k = 0; k < rec.records.size() && !scanHeader; ++k) {
                if (rec.records[k].type != kScanType) {
                    continue;
                }
                const bool whole = std::find(v.whole[k].begin(), v.whole[k].end(), pos) != v.whole[k].end();
                // A scan whose magic word and size stand, of a scan type
                // still, but whose other fields or body were changed: the
                // headers cannot tell. Nor can they tell a changed size when
                // the record after the scan is damaged too and no intact
                // header lies inside what the size claims: no link shows it.
                bool framed = false;
                if (!whole && pos >= 0 && pos + 24 <= static_cast<INT64>(d.origin.size())) {
                    const auto fromScan = [&](std::initializer_list<INT64> at) {
                        bool same = true;
                        for (const INT64 x : at) {
                            same = same && d.origin[static_cast<std::size_t>(pos + x)] == rec.records[k].offset + x;
                        }
                        return same;
                    };
                    framed = fromScan({0, 1, 2, 3});
                    if (framed && !fromScan({8, 9, 10, 11})) {
                        const INT64 claimedEnd = pos + 24 + static_cast<INT64>(bigEndianAt(d.bytes, static_cast<std::size_t>(pos + 8), 4));
                        bool intactInside = false;
                        for (std::size_t j = 0; j < rec.records.size(); ++j) {
                            for (const INT64 at : v.whole[j]) {
                                intactInside = intactInside || (at > pos && at < claimedEnd);
                            }
                        }
                        framed = !intactInside && k + 1 < rec.records.size() && v.whole[k + 1].empty();
                    }
                    const auto type = static_cast<UINT16>(d.bytes[static_cast<std::size_t>(pos + 14)] << 8 |
                                                          d.bytes[static_cast<std::size_t>(pos + 15)]);
                    framed = framed && FramingPolicy().isTrigger(static_cast<DataType>(type), 0) &&
                             type != DataTypeUMRTrailer;
                    changedScanNamed = changedScanNamed || framed;
                }
                scanHeader = whole || framed;
            }
            if (!scanHeader) {
                causes.insert("entry names no scan");
            }
        }
        for (const auto& c : causes) {
            fig.breakOf("indexer", c, caseName);
        }
        if (causes.empty() && changedScanNamed) {
            ++fig.cannotShow["indexer"]["entry names a changed scan"];
        }
    }

    // The frame loader over every frame of that index, in file order and
    // shuffled: the records from the first frame on.
    if (frames.empty()) {
        return;
    }
    // Records before the first frame belong to none; what is gone counts
    // from the record that begins the first frame on (from the beginning
    // when that record is no original one).
    std::set<std::string> framed;
    const INT64 firstFrame = frames[0].getFilePos();
    for (const auto& [key, pos] : v.intactPos) {
        if (pos >= firstFrame) {
            framed.insert(key);
        }
    }
    std::size_t firstFramed = 0;
    for (std::size_t k = 0; k < rec.records.size(); ++k) {
        if (std::find(v.whole[k].begin(), v.whole[k].end(), firstFrame) != v.whole[k].end()) {
            firstFramed = k;
        }
    }
    for (std::size_t k = firstFramed; k < rec.records.size(); ++k) {
        const std::string& key = rec.records[k].key;
        if (!key.empty() && v.whole[k].empty()) {
            framed.insert(key);
        }
    }
    for (const bool shuffled : {false, true}) {
        const ReaderYield y = timed(fig, shuffled ? "loader shuffled" : "loader",
                                    [&] { return testsupport::loadFrames(path.string(), frames, shuffled); });
        judgeYield(fig, shuffled ? "loader shuffled" : "loader", caseName, rec, v, keysOf(y),
                   y.damage.any() || indexed.damage.any(), framed);
    }
}

} // namespace

TEST(RecordingFuzzTest, RandomDamageLosesNothingIntactAndSaysWhatIsGone)
{
    TempDir dir;
    Figures fig;
    const auto started = std::chrono::steady_clock::now();
    const char* only = std::getenv("RECORDING_FUZZ_SEED");
    fig.verbose = only != nullptr;
    // More cases for a longer run by hand: RECORDING_FUZZ_CASES=<per shape and kind>.
    const char* more = std::getenv("RECORDING_FUZZ_CASES");
    const int kCasesPerShapeAndKind = more != nullptr ? std::max(1, std::atoi(more)) : 5;
    // The seed names the case whatever the number of cases.
    for (std::size_t shapeIndex = 0; shapeIndex < std::size(kShapes); ++shapeIndex) {
        const Shape& shape = kShapes[shapeIndex];
        for (int kind = 0; kind < Damager::kKinds; ++kind) {
            for (int i = 0; i < kCasesPerShapeAndKind; ++i) {
                const auto seed = static_cast<std::uint32_t>(100000 * shapeIndex + 1000 * kind + i + 1);
                if (only == nullptr || std::to_string(seed) == only) {
                    const auto caseStarted = std::chrono::steady_clock::now();
                    runCase(fig, dir, shape, kind, seed);
                    fig.slowestCase = std::max(
                        fig.slowestCase,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - caseStarted).count());
                }
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::ostringstream report;
    report << fig.cases << " cases (" << kCasesPerShapeAndKind << " per shape and kind, " << std::size(kShapes)
           << " shapes) in " << std::fixed << std::setprecision(1) << seconds << " s, the slowest "
           << std::setprecision(3) << fig.slowestCase << " s; seconds per reader:";
    for (const auto& [reader, spent] : fig.seconds) {
        report << " " << reader << " " << std::setprecision(1) << spent << ";";
    }
    report << "\n";
    std::size_t breaks = 0;
    for (const auto& [reader, outcomes] : fig.outcomes) {
        report << reader << ":";
        for (const auto& [what, n] : outcomes) {
            report << " " << what << " " << n << ";";
        }
        for (const auto& [cause, n] : fig.breaks[reader]) {
            report << " BREAK " << cause << " " << n << ";";
            breaks += n;
        }
        for (const auto& [cause, n] : fig.cannotShow[reader]) {
            report << " not shown by the bytes: " << cause << " " << n << ";";
        }
        report << "\n";
    }
    for (const auto& [what, cases] : fig.examples) {
        report << what << ", for example:\n";
        for (const auto& c : cases) {
            report << "  " << c << "\n";
        }
    }
    std::cout << report.str() << std::flush;
    EXPECT_EQ(breaks, 0u) << report.str();
}
