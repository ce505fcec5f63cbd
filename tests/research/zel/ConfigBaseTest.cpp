/*
 * Exercises the common base of the configuration blocks: reading from and writing to a byte
 * stream, the checksum, words beyond the known layout, and the XML and number helpers. readBlock()
 * announces a length and then reads hex bytes, and blockHex() writes a block back as hex, so that
 * both directions can be compared with the same text. Many expectations also look at the trace,
 * since a read may succeed and still warn. A value whose bits are all ones stands for unset, and
 * this holds for the checksum as well.
 */
#include "research/zel/UmboZELConfig.hpp"

#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/UmboZELCommands.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"
#include "support/ZelTestBlocks.hpp"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <bit>
#include <sstream>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::ZelWordBlock;

namespace {

// Reads `hexBytes` into the block through the stream form with the received
// length given; true when the stream stayed good. `left` receives what the
// read did not take from the stream.
bool readBlock(ConfigBase& block, const std::string& hexBytes, UINT16 receivedLength, std::string* left = nullptr)
{
    const std::vector<std::uint8_t> bytes = fromHex(hexBytes);
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    GetStatusReply status("owner");
    block.setReceivedLength(receivedLength);
    block.read(is, status, "Dev");
    // The result is taken before clear(), which would wipe the failure the caller asks about;
    // clear() in turn is needed so that the remaining bytes can be read after a failed read.
    const bool ok = !is.fail();
    if (left != nullptr) {
        is.clear();
        *left = toHex(std::string(std::istreambuf_iterator<char>(is), {}));
    }
    return ok;
}

std::string blockHex(const ConfigBase& block)
{
    std::ostringstream os;
    block.write(os);
    EXPECT_EQ(os.str().size(), block.getSerializedSize());
    return toHex(os.str());
}

// An APD-offsets block (type 0x0030, version 0) whose eight offsets are 0.
const char* const kApdBlockHex = "31 00 EA 01 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

} // namespace

TEST(ConfigBaseTest, NewBlockHasItsLayoutAndNoChecksum)
{
    testsupport::TraceCapture trace;
    ZelWordBlock block(0x0030, 0, 8);
    EXPECT_EQ(block.getType(), 0x0030);
    EXPECT_EQ(block.getVersion(), 0);
    // A header of 8 bytes, made of a 4-byte checksum, the type and the version, then eight 2-byte
    // words.
    EXPECT_EQ(block.getSerializedSize(), 8 + 16);
    EXPECT_EQ(block.getIORanges().size(), 2u);
    EXPECT_FALSE(block.hasChecksum());
    // A missing checksum counts as valid but leaves a warning, so code that must know the
    // difference has to ask hasChecksum().
    EXPECT_TRUE(block.hasValidChecksum());
    EXPECT_EQ(trace.lines(), std::vector<std::string>{"Warning\tConfiguration data has no checksum yet"});

    block.words.assign(8, 0x1234);
    block.updateChecksum();
    // Body and checksum go back to all ones, while type and version, which identify the layout,
    // are kept.
    block.clear();
    EXPECT_EQ(block.getType(), 0x0030);
    EXPECT_EQ(block.getVersion(), 0);
    EXPECT_EQ(block.getChecksum(), 0xFFFFFFFFu);
    EXPECT_EQ(block.words, std::vector<UINT16>(8, 0xFFFF));
}

TEST(ConfigBaseTest, ChecksumCoversTypeVersionAndBodyOnly)
{
    ZelWordBlock apd(0x0030, 0, 8);
    // Two running sums make up the value: the low half starts at 1 and adds each word, the high
    // half adds up the low half after each step. Type 0x0030 makes the low half 0x31 and the nine
    // zero words keep it there, so ten steps give 10 * 49 = 490 = 0x01EA for the high half.
    EXPECT_EQ(apd.computeChecksum(), 0x01EA0031u);
    apd.updateChecksum();
    EXPECT_EQ(blockHex(apd), kApdBlockHex);
    EXPECT_TRUE(apd.hasValidChecksum());

    ZelWordBlock flexRes(0x0020, 2, 17);
    flexRes.clear();
    // The 17 words of 0xFFFF bring in the modulus 65521 known from Adler-32: each word then counts
    // as 14, and the low half becomes 1 + 0x20 + 2 + 17 * 14 = 273 = 0x0111.
    EXPECT_EQ(flexRes.computeChecksum(), 0x0AF50111u);

    // The checksum words leave the sum alone; a body word does not.
    apd.setChecksum(0x12345678);
    EXPECT_EQ(apd.computeChecksum(), 0x01EA0031u);
    apd.setChecksum(0x0000FFFF);
    EXPECT_EQ(apd.computeChecksum(), 0x01EA0031u);
    apd.words[7] = 1;
    EXPECT_NE(apd.computeChecksum(), 0x01EA0031u);
    EXPECT_FALSE(apd.hasValidChecksum());
}

TEST(ConfigBaseTest, HeaderAndLengthChecksOfRead)
{
    const struct {
        const char* bytes;
        UINT16 received;
        bool ok;
        UINT16 version;
        const char* trace;
    } table[] = {
        {kApdBlockHex, 24, true, 0, nullptr},
        // Type 0xFFFF fits every block; version 0xFFFF selects the newest.
        {"31 00 EA 01 FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 24, true, 1, nullptr},
        {"31 00 EA 01 30 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 24, true, 1,
         "Warning\tInvalid config version received by UmboAPI (current revision: "},
        {kApdBlockHex, 22, false, 0, "Error\tInvalid ReadConfig reply: Length = 22 (expected 24) bytes."},
        {"31 00 EA 01 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 26, true, 0,
         "bytes config data (type 0x0030 ), but 24 bytes are expected, i.e checksum error may occur."},
        {kApdBlockHex, 0, false, 1, "Error\tInvalid ReadConfig reply: Length = 0 (expected 24) bytes."},
        {"31 00 EA 01 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 24, false, 0,
         "Error\tDev: Type mismatch while reading configuration data"},
        // The stream ends before the received length.
        {"31 00 EA 01 30 00", 24, false, 1, "ended after 6 of 24 bytes"},
    };
    for (const auto& row : table) {
        testsupport::TraceCapture trace;
        // Starting at version 1 makes the version column show how far a refused read got. With
        // length 22 or a foreign type the header's 0 has been taken over already; with length 0,
        // or a stream that stops after 6 of the 8 header bytes, the old 1 remains.
        ZelWordBlock block(0x0030, 1, 8);
        EXPECT_EQ(readBlock(block, row.bytes, row.received), row.ok) << row.bytes;
        EXPECT_EQ(block.getVersion(), row.version) << row.bytes;
        if (row.trace != nullptr) {
            EXPECT_TRUE(trace.contains(row.trace)) << row.bytes << "\n" << trace.text();
        } else {
            EXPECT_EQ(trace.text(), "") << row.bytes;
        }
        if (row.ok) {
            // The checksum is stored as received and read() does not judge it: the row sent with
            // version 2 ends at version 1, which would give another sum, and still succeeds.
            EXPECT_EQ(block.getChecksum(), 0x01EA0031u);
            EXPECT_EQ(block.words, std::vector<UINT16>(8, 0));
        }
    }

    // A surplus is taken from the stream with the block, so what follows stays in step.
    ZelWordBlock block(0x0030, 0, 8);
    std::string left;
    EXPECT_TRUE(readBlock(block, std::string(kApdBlockHex) + " 99 99 AB", 26, &left));
    EXPECT_EQ(left, "AB");
}

TEST(ConfigBaseTest, UnknownWordsAreKeptCountedAndWrittenBack)
{
    ZelWordBlock block(0x0030, 0, 8, true);
    const std::string withTwoWords =
        "31 00 EA 01 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 34 12 78 56";
    testsupport::TraceCapture trace;
    ASSERT_TRUE(readBlock(block, withTwoWords, 28));
    EXPECT_EQ(block.getUnknownWords(), (std::vector<UINT16>{0x1234, 0x5678}));
    EXPECT_EQ(block.getSerializedSize(), 28);
    // Included in the checksum: the stored one (over the known words) no longer matches.
    EXPECT_FALSE(block.hasValidChecksum());
    block.updateChecksum();
    ZelWordBlock plain(0x0030, 0, 8);
    EXPECT_NE(block.getChecksum(), plain.computeChecksum());

    const std::string written = blockHex(block);
    EXPECT_EQ(written.substr(written.size() - 11), "34 12 78 56");
    EXPECT_TRUE(trace.contains("Warning\tDuring reading this config block of type 0x0030, 2 words extra (unknown) "
                               "data have been read which are not interpreted by UmboAPI. "))
        << trace.text();

    // A later read without them drops them from size, checksum and output.
    ASSERT_TRUE(readBlock(block, kApdBlockHex, 24));
    EXPECT_TRUE(block.getUnknownWords().empty());
    EXPECT_EQ(block.getSerializedSize(), 24);
    EXPECT_EQ(blockHex(block), kApdBlockHex);
    EXPECT_TRUE(block.hasValidChecksum());

    // So does a new version.
    ASSERT_TRUE(readBlock(block, withTwoWords, 28));
    // The block has version 0 already, so the call itself drops the extra words, not a change of
    // layout.
    block.setVersion(0);
    EXPECT_EQ(block.getSerializedSize(), 24);
}

TEST(ConfigBaseTest, XmlHelpersAndNumberFormats)
{
    ticpp::Document doc;
    doc.Parse("<Root><Sect><A>12</A><B></B><C>x1</C><D>2 cm</D></Sect></Root>");
    ticpp::Element* sect = doc.FirstChildElement("Root")->FirstChildElement("Sect");

    UINT16 value = 0;
    ParamInteger<unsigned short, Param::IntegerUINT16> param(value);
    const auto setter = [&](const std::string& text) { return param.set(text); };
    float length = 0.0f;
    ParamFloatT<Param::Length, units::LengthUnitMap> lengthParam(length);
    {
        testsupport::TraceCapture trace;
        EXPECT_TRUE(ConfigBase::importXMLParam(sect, "Root/Sect", "A", setter));
        EXPECT_EQ(value, 12);
        // An empty or absent element returns false without a message; text that cannot be parsed
        // also returns false but traces an error with its path.
        EXPECT_FALSE(ConfigBase::importXMLParam(sect, "Root/Sect", "B", setter));
        EXPECT_FALSE(ConfigBase::importXMLParam(sect, "Root/Sect", "Missing", setter));
        EXPECT_TRUE(ConfigBase::importXMLParam(sect, "Root/Sect", "D",
                                               [&](const std::string& t) { return lengthParam.set(t); }));
        EXPECT_FLOAT_EQ(length, 0.02f);
        EXPECT_EQ(trace.text(), "");
    }
    testsupport::TraceCapture trace;
    EXPECT_FALSE(ConfigBase::importXMLParam(sect, "Root/Sect", "C", setter));
    EXPECT_TRUE(trace.contains("Error\tFailed to parse Root/Sect/C: x1")) << trace.text();

    ticpp::Element out("Out");
    // An unset value is still written, as 0xFFFF, so the element does not vanish from the
    // document.
    ConfigBase::exportXMLParam(&out, "Unset", false, [] { return ConfigBase::toHexString(0xFFFF); });
    // The parameter is bound to length, which holds 0.02 m from the import of D; in cm with one
    // decimal that is 2.0.
    ConfigBase::exportXMLParam(&out, "Len", true, lengthParam, "cm", 0, 1);
    tinyxml2::XMLPrinter printer(nullptr, true);
    out.Accept(&printer);
    EXPECT_EQ(std::string(printer.CStr()), "<Out><Unset>0xFFFF</Unset><Len>2.0cm</Len></Out>");

    EXPECT_EQ(ConfigBase::toDecString(771), "771");
    EXPECT_EQ(ConfigBase::toDecString(65535), "65535");
    EXPECT_EQ(ConfigBase::toHexString(771), "0x0303");
    EXPECT_EQ(ConfigBase::toHexString(0), "0x0000");
    EXPECT_EQ(ConfigBase::toFloatString(1.0f, std::ios::scientific, 6), "1.000000E+00");
    EXPECT_EQ(ConfigBase::toFloatString(2.5f, std::ios::fixed, 2), "2.50");

    EXPECT_FALSE(ConfigBase::isSet(UINT8(0xFF)));
    EXPECT_FALSE(ConfigBase::isSet(INT16(-1)));
    EXPECT_FALSE(ConfigBase::isSet(UINT32(0xFFFFFFFF)));
    // Unset is a bit pattern and not a number: all ones read as a float is a NaN, yet the ordinary
    // NaN 0x7FC00000 counts as set. A comparison by value could not tell them apart, as a NaN
    // equals nothing.
    EXPECT_FALSE(ConfigBase::isSet(std::bit_cast<float>(0xFFFFFFFFu)));
    EXPECT_TRUE(ConfigBase::isSet(std::bit_cast<float>(0x7FC00000u)));
    EXPECT_TRUE(ConfigBase::isSet(UINT16(0)));
}
