/*
 * Checks the general configuration block in its two generations, ConfigGeneral and
 * ConfigGeneralZEL3, the second adding the fields reached through fields3(). A test picks a layout
 * version first, fills the block through setters, raw fields, wire bytes or XML, and then compares
 * fields, bytes or exported text. Round trips go through a second, fresh block, so that a value
 * lost on the way cannot be hidden by the one already held. Lengths are stored as unsigned
 * centimetres with 0xFFFF for unset, and many expected numbers follow from that. A TraceCapture is
 * created just before the call whose messages matter, so the order of those two steps counts.
 */
#include "research/zel/ConfigGeneral.hpp"
#include "research/zel/ConfigGeneralZEL3.hpp"
#include "research/zel/ConfigXml.hpp"

#include "research/config/ticpp.hpp"
#include "research/zel/UmboZEL.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"
#include "support/ZelTestBlocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::TraceCapture;
using testsupport::zelBlockReadWire;
using testsupport::zelBlockWire;
using testsupport::zelExportText;

namespace {

// The checksum of the block computed here, word by word: Adler-32's two sums
// over type, version and the body words.
UINT32 generalTestChecksum(const std::string& wire)
{
    // The sums start at 1 and 0 as in Adler-32, but each step adds a 16-bit little-endian word
    // where the usual algorithm adds a byte, so a stock Adler-32 routine gives another result.
    UINT32 a = 1;
    UINT32 b = 0;
    // The first four bytes are skipped because they hold the checksum itself. The bound i + 1 <
    // size keeps the two-byte read inside the string, so an odd last byte would be left out.
    for (std::size_t i = 4; i + 1 < wire.size(); i += 2) {
        const UINT32 w = UINT8(wire[i]) | (UINT32(UINT8(wire[i + 1])) << 8);
        a = (a + w) % 65521;
        b = (b + a) % 65521;
    }
    // Both sums stay below 65521 and so fit in 16 bits each; b takes the high half and a the low
    // half.
    return (b << 16) | a;
}

// Imports the XML text (its root element is handed to the block).
void generalImport(ConfigBase& block, const std::string& xml)
{
    // The root element's name is not checked here, which lets the tests use a short "R"; that name
    // then turns up in the paths of many expected messages.
    ticpp::Document doc;
    doc.Parse(xml);
    block.importXML(doc.FirstChildElement());
}

std::string generalRepeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

} // namespace

TEST(ConfigGeneralTest, SizesClearAndDefaultChecksum)
{
    ConfigGeneral first(nullptr);
    first.setNewestVersion();
    EXPECT_EQ(first.getSerializedSize(), 244);
    ConfigGeneralZEL3 block(nullptr);
    // The size depends on the version alone at this point: a block that holds surplus words from a
    // longer wire image reports a larger size, as the next test shows.
    const std::pair<UINT16, UINT16> sizes[] = {{1, 252}, {2, 278}, {3, 358}, {4, 400}};
    for (const auto& [version, size] : sizes) {
        block.setVersion(version);
        EXPECT_EQ(block.getSerializedSize(), size) << version;
    }
    EXPECT_THROW(block.setVersion(0), std::invalid_argument);
    block.setVersion(4);
    block.setDefaultValues();
    // clear() resets the contents but keeps type and version. The serial counter is the odd one
    // out: it becomes 9999, while the scanner type and the production date become 0xFFFF.
    block.clear();
    EXPECT_EQ(block.fields3().CounterOfSerialNum, 9999);
    EXPECT_EQ(block.fields3().ScannerType, 0xFFFF);
    EXPECT_EQ(block.fields().DateOfProduction, 0xFFFF);
    EXPECT_EQ(block.getType(), 0x0010);
    EXPECT_EQ(block.getVersion(), 4);

    for (ConfigGeneral* b : {static_cast<ConfigGeneral*>(&first), static_cast<ConfigGeneral*>(&block)}) {
        // The qualified call runs the base version whatever the object's real type, so the
        // first-generation fields get their defaults before the block's own setDefaultValues()
        // runs.
        b->ConfigGeneral::setDefaultValues();
        b->setDefaultValues();
        b->updateChecksum();
        EXPECT_EQ(b->getChecksum(), generalTestChecksum(zelBlockWire(*b)));
        // Read then write gives the same bytes.
        ConfigGeneralZEL3 again(nullptr);
        ConfigGeneral againFirst(nullptr);
        // The receiving block must be of the same generation as the sender, since the first
        // generation's wire image is not accepted by ConfigGeneralZEL3. The casts give both
        // branches one reference type.
        ConfigBase& target = b == &first ? static_cast<ConfigBase&>(againFirst) : again;
        target.setNewestVersion();
        ASSERT_TRUE(zelBlockReadWire(target, zelBlockWire(*b)));
        EXPECT_EQ(zelBlockWire(target), zelBlockWire(*b));
        EXPECT_TRUE(target.hasValidChecksum());
    }
}

TEST(ConfigGeneralTest, Version2WithSurplusKeepsTwoWordsAndVersion0FailsCleanly)
{
    ConfigGeneralZEL3 source(nullptr);
    source.setVersion(2);
    source.setDefaultValues();
    source.updateChecksum();
    const std::string wire = zelBlockWire(source);
    ASSERT_EQ(wire.size(), 278u);

    ConfigGeneralZEL3 block(nullptr);
    block.setNewestVersion();
    // The receiver starts at its newest version and takes version 2 from the wire. The explicit
    // length 4 makes exactly two words follow the 278 bytes: 34 12 reads as 0x1234 and 78 56 as
    // 0x5678, which brings the size to 282.
    ASSERT_TRUE(zelBlockReadWire(block, wire + std::string("\x34\x12\x78\x56", 4)));
    EXPECT_EQ(block.getVersion(), 2);
    EXPECT_EQ(block.getUnknownWords(), (std::vector<UINT16>{0x1234, 0x5678}));
    EXPECT_EQ(block.getSerializedSize(), 282);
    // Surplus words must be written back unchanged, so that data of a longer layout survives being
    // read and sent on.
    EXPECT_EQ(zelBlockWire(block), wire + std::string("\x34\x12\x78\x56", 4));

    // A first-generation header (version 0) has no layout here.
    ConfigGeneral old(nullptr);
    old.setNewestVersion();
    old.setDefaultValues();
    // The snapshot includes the two surplus words. A refused read has to leave the block byte for
    // byte as it was, not half overwritten or switched to another version.
    const std::string before = zelBlockWire(block);
    TraceCapture trace;
    EXPECT_FALSE(zelBlockReadWire(block, zelBlockWire(old)));
    EXPECT_TRUE(trace.contains("Error\tDev: configuration data of type 0x0010 has version 0")) << trace.text();
    EXPECT_EQ(zelBlockWire(block), before);
}

TEST(ConfigGeneralTest, SerialNumbers)
{
    ConfigGeneralZEL3 block(nullptr);
    block.setNewestVersion();
    block.clear();
    block.fields().DateOfProduction = 0x1234;
    // With no serial number set after clear(), the number is built from the production date and
    // the last three bytes of the MAC address: 0x1234 and 3C 4D 5E give "1234-3C4D5E".
    ASSERT_TRUE(block.setMACAddress("02-00-00-3C-4D-5E"));
    std::array<UINT8, 5> bytes{};
    EXPECT_EQ(block.getSerialNumber(), "1234-3C4D5E");
    EXPECT_TRUE(block.getSerialNumber(bytes));
    EXPECT_EQ(bytes, (std::array<UINT8, 5>{0x12, 0x34, 0x3C, 0x4D, 0x5E}));
    // Both 0 and 0xFFFF count as no date. The text form then shows question marks, while the byte
    // form returns false and leaves one Warning.
    for (UINT16 date : {UINT16(0), UINT16(0xFFFF)}) {
        block.fields().DateOfProduction = date;
        // The literal is split so that it does not contain the sequence of two question marks and
        // a hyphen, which is a trigraph for a tilde in language modes that have trigraphs.
        EXPECT_EQ(block.getSerialNumber(), "????" "-??????");
        TraceCapture trace;
        EXPECT_FALSE(block.getSerialNumber(bytes));
        EXPECT_EQ(trace.lines(), std::vector<std::string>{"Warning\tInvalid serial number"});
    }

    // The date digits are stored as they read, one per hex digit, so "1234" becomes 0x1234, while
    // the counter is a plain binary number. Setting a number also clears bit 0 of IsInvalid.
    ASSERT_TRUE(block.setSerialNumber("1234 0042"));
    EXPECT_EQ(block.fields().DateOfProduction, 0x1234);
    EXPECT_EQ(block.fields3().CounterOfSerialNum, 42);
    EXPECT_EQ(block.fields().IsInvalid & 1, 0);
    EXPECT_EQ(block.getSerialNumber(), "1234 0042");
    EXPECT_TRUE(block.getSerialNumber(bytes));
    // The byte form is the date's two bytes, then the counter with its high byte first (42 is
    // 0x00, 0x2A), then a zero.
    EXPECT_EQ(bytes, (std::array<UINT8, 5>{0x12, 0x34, 0x00, 0x2A, 0x00}));
    // The refused texts have a second digit pair of 00 or 54, a letter among the digits, a counter
    // of 0 or above 9999, or a missing part. The number set before must remain after each one.
    for (const char* refused : {"1200 0042", "1254 0042", "123A 0042", "1234 0", "1234 10000", "", "1234"}) {
        EXPECT_FALSE(block.setSerialNumber(refused)) << refused;
        EXPECT_EQ(block.getSerialNumber(), "1234 0042") << refused;
    }
    EXPECT_TRUE(block.setSerialNumber("9934 9999"));
    // The year may be given in full or as two digits: 2012 and 12 both store 0x12. A small second
    // number is padded, so 12 and 5 store 0x1205.
    EXPECT_TRUE(block.setSerialNumber(2012, 34, 42));
    EXPECT_EQ(block.getSerialNumber(), "1234 0042");
    EXPECT_TRUE(block.setSerialNumber(12, 5, 7));
    EXPECT_EQ(block.fields().DateOfProduction, 0x1205);
    // The counter's upper limit is 9999 here as well, and the refusal leaves the 7 set before.
    EXPECT_FALSE(block.setSerialNumber(12, 5, 10000));
    EXPECT_EQ(block.fields3().CounterOfSerialNum, 7);
    // An unset counter blanks the whole text, even though the date 0x1205 is still valid.
    block.fields3().CounterOfSerialNum = 0xFFFF;
    EXPECT_EQ(block.getSerialNumber(), "???? ????");
}

TEST(ConfigGeneralTest, MacAddressTexts)
{
    ConfigGeneral block(nullptr);
    block.setNewestVersion();
    // An unset address prints each of its six parts as the full word FFFF, not as a byte. This
    // text is for display only and is refused as input, because a part has to fit in one byte.
    EXPECT_EQ(block.getMACAddress(), "FFFF-FFFF-FFFF-FFFF-FFFF-FFFF");
    EXPECT_FALSE(block.setMACAddress("FFFF-FFFF-FFFF-FFFF-FFFF-FFFF"));
    // Colons and hyphens may be mixed and the letters may be of either case; the output settles on
    // capitals and hyphens.
    EXPECT_TRUE(block.setMACAddress("02:1a-2B:3c-4D:5e"));
    EXPECT_EQ(block.getMACAddress(), "02-1A-2B-3C-4D-5E");
    // One case each for too few parts, a part above FF, a separator that is not accepted and
    // digits that are not hexadecimal.
    for (const char* refused : {"02-1A-2B-3C-4D", "02-1A-2B-3C-4D-100", "02.1A.2B.3C.4D.5E", "zz-1A-2B-3C-4D-5E"}) {
        EXPECT_FALSE(block.setMACAddress(refused)) << refused;
        EXPECT_EQ(block.getMACAddress(), "02-1A-2B-3C-4D-5E");
    }
}

TEST(ConfigGeneralTest, EdgeGradientInsertsStaySortedAndBounded)
{
    ConfigGeneralZEL3 block(nullptr);
    block.setNewestVersion();
    block.clear();
    ConfigGeneral::Fields& f = block.fields();
    EXPECT_TRUE(block.setEdgeGradientTable(0, 2.00f, 20.0f, 21.0f));
    EXPECT_TRUE(block.setEdgeGradientTable(0, 1.00f, 10.0f, 11.0f));
    // Points are given in metres as pulse width, low distance and high distance. Entered as 2.00,
    // 1.00 and 1.50, they must be stored as 100, 150 and 200, with the distances moved along with
    // their widths: 15 m lands at index 1 as 1500. A NaN distance is stored as 0xFFFF and does not
    // stop the insert.
    EXPECT_TRUE(block.setEdgeGradientTable(0, 1.50f, 15.0f, NaN));
    EXPECT_EQ(f.m_EGNumEntries, 3);
    EXPECT_EQ((std::vector<UINT16>(f.EdgeGradientEpw[0].begin(), f.EdgeGradientEpw[0].begin() + 4)),
              (std::vector<UINT16>{100, 150, 200, 0xFFFF}));
    EXPECT_EQ(f.EdgeGradientDistLo[0][1], 1500);
    EXPECT_EQ(block.fields3().EdgeGradientDistHi[0][0], 1100);
    EXPECT_EQ(block.fields3().EdgeGradientDistHi[0][1], 0xFFFF);

    // Layer 1 gets seven points and stays partly filled, so it can show later that inserts and
    // refusals elsewhere do not touch it.
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(block.setEdgeGradientTable(1, 3.0f + i, 1.0f, 1.0f));
    }
    EXPECT_TRUE(block.setEdgeGradientTable(0, 3.0f, 1.0f, 1.0f));
    // This brings layer 0 to ten points: 1, 1.5, 2 and 3 to 9 metres, so the last slot holds 900.
    // The 0.5 m point that follows shifts them all up, 900 drops out and 800 becomes the last.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(block.setEdgeGradientTable(0, 4.0f + i, 1.0f, 1.0f));
    }
    EXPECT_EQ(f.EdgeGradientEpw[0][9], 900);
    // An eleventh, narrower point pushes the widest out.
    EXPECT_TRUE(block.setEdgeGradientTable(0, 0.5f, 5.0f, 5.0f));
    EXPECT_EQ(f.EdgeGradientEpw[0][0], 50);
    EXPECT_EQ(f.EdgeGradientEpw[0][9], 800);
    const std::vector<UINT16> layer2(f.EdgeGradientEpw[1].begin(), f.EdgeGradientEpw[1].end());
    {
        // A point wider than all of a full layer, and lengths outside the table's range.
        TraceCapture trace;
        // The full layer now ends at 8 m, so a 20 m point has no slot and is refused instead of
        // replacing an entry. In the partly filled layer the cause is the value: 700 m is 70000
        // cm, beyond 16 bits, and a negative distance is not stored.
        EXPECT_FALSE(block.setEdgeGradientTable(0, 20.0f, 1.0f, 1.0f));
        EXPECT_FALSE(block.setEdgeGradientTable(1, 700.0f, 1.0f, 1.0f));
        EXPECT_FALSE(block.setEdgeGradientTable(1, 1.0f, -1.0f, 1.0f));
        EXPECT_EQ(trace.lines().size(), 3u);
    }
    EXPECT_EQ(f.EdgeGradientEpw[0][9], 800);
    EXPECT_EQ(std::vector<UINT16>(f.EdgeGradientEpw[1].begin(), f.EdgeGradientEpw[1].end()), layer2);
    // The one count serves all layers and follows the fullest: ten points in layer 0 against seven
    // in layer 1.
    EXPECT_EQ(f.m_EGNumEntries, 10);
    // A layer index outside 0 to 3 throws, unlike a bad length, which returns false with a
    // message.
    EXPECT_THROW(block.setEdgeGradientTable(4, 1.0f, 1.0f, 1.0f), std::out_of_range);
}

TEST(ConfigGeneralTest, VoltageControlExportsAscendingAndBoundsItsCount)
{
    ConfigGeneral block(nullptr);
    block.setNewestVersion();
    // The points come in the order 40, 20, 30 degrees to show that the import sorts them by
    // temperature together with their voltages.
    generalImport(block, "<R><General><VC><P T='40.0degC' V='80.00V'/><P T='20.0degC' V='60.00V'/>"
                         "<P T='30.0degC' V='70.00V'/></VC></General></R>");
    EXPECT_EQ(block.fields().VCNumEntries, 3);
    block.updateChecksum();
    const std::string xml = zelExportText(block);
    // The export writes all ten slots: three points and seven empty entries. Numbers are padded to
    // a fixed width, hence the leading spaces.
    EXPECT_NE(xml.find("<VC><P T=\" 20.0degC\" V=\" 60.00V\"/><P T=\" 30.0degC\" V=\" 70.00V\"/>"
                       "<P T=\" 39.9degC\" V=\" 80.00V\"/>" + // the sensor value quantises
                       generalRepeat("<P T=\"\" V=\"\"/>", 7) + "</VC>"),
              std::string::npos)
        << xml;

    // A count received from the scanner beyond the table.
    block.fields().VCNumEntries = 300;
    block.updateChecksum();
    TraceCapture trace;
    const std::string bounded = zelExportText(block);
    EXPECT_TRUE(trace.contains("Warning\tVoltage control entry count 300 exceeds the table of 10 entries"))
        << trace.text();
    EXPECT_NE(bounded.find("<VC><P T=\"\""), std::string::npos);

    // Eleven points: the import keeps ten, with the truncation Warning.
    std::string eleven = "<R><General><VC>";
    // The temperatures run from 10 to 60 degrees in steps of 5. The import also has to replace the
    // count of 300 left from above.
    for (int i = 0; i < 11; ++i) {
        eleven += "<P T='" + std::to_string(10 + 5 * i) + "degC' V='1V'/>";
    }
    trace.clear();
    generalImport(block, eleven + "</VC></General></R>");
    EXPECT_EQ(block.fields().VCNumEntries, 10);
    EXPECT_TRUE(trace.contains("Warning\tToo many entries in R/General/VC. Table truncated.")) << trace.text();
}

// The text that the voltage-control export writes for a temperature imports
// back to the same 10-bit sensor value, for every value, and a second export
// writes the same text: one decimal of a degree is finer than a step of the
// sensor (about 0.28 degrees), so 40.0 degC coming back as 39.9 degC is the
// step of the sensor, not a loss in the text.
TEST(ConfigGeneralTest, EveryTemperatureSensorValueSurvivesExportAndImport)
{
    constexpr UINT16 kEntries = ConfigGeneral::MaxVCEntries;
    // The 1024 sensor values are tested in batches of one table each; with ten entries the last
    // batch starts at 1020 and holds four, which is why n is counted and not assumed.
    for (UINT16 first = 0; first < 1024; first += kEntries) {
        ConfigGeneral block(nullptr);
        block.setNewestVersion();
        block.setDefaultValues();
        auto& f = block.fields();
        UINT16 n = 0;
        for (UINT16 raw = first; raw < 1024 && n < kEntries; ++raw, ++n) {
            f.VoltageControlTemperature[n] = raw;
            // Each slot gets a different voltage, so a voltage that ends up beside the wrong
            // temperature shows as a mismatch.
            f.VoltageControlVoltage[n] = static_cast<INT16>(6000 + n);
        }
        f.VCNumEntries = n;
        ticpp::Element vc("VC");
        block.exportXMLVoltageControl(&vc);

        ConfigGeneral back(nullptr);
        back.setNewestVersion();
        back.setDefaultValues();
        TraceCapture trace;
        back.importXMLVoltageControl(&vc, "VC");
        EXPECT_FALSE(trace.contains("Invalid")) << trace.text();
        // Stops here on a wrong count, because the loop below would otherwise compare slots that
        // were not imported. Since the import sorts by temperature, slot i matches first + i only
        // if temperature rises with the sensor value.
        ASSERT_EQ(back.fields().VCNumEntries, n) << testsupport::zelXmlText(vc);
        for (UINT16 i = 0; i < n; ++i) {
            EXPECT_EQ(back.fields().VoltageControlTemperature[i], first + i)
                << UmboZEL::int2Celsius(first + i) << " degC";
            EXPECT_EQ(back.fields().VoltageControlVoltage[i], 6000 + i);
        }
        ticpp::Element again("VC");
        back.exportXMLVoltageControl(&again);
        EXPECT_EQ(testsupport::zelXmlText(again), testsupport::zelXmlText(vc));
    }
}

TEST(ConfigGeneralTest, DefaultExportOfTheFirstGeneration)
{
    ConfigGeneral block(nullptr);
    block.setNewestVersion();
    block.setDefaultValues();
    block.updateChecksum();
    std::string eg;
    // Channels are numbered from 1 in the XML but from 0 in the tables. Unset edge-gradient points
    // are written as empty attributes, whereas the default system offsets are real zeros and
    // appear as 0.00m.
    for (int c = 1; c <= 4; ++c) {
        eg += generalRepeat("<P C=\"" + std::to_string(c) + "\" E=\"\" D=\"\"/>", 10);
    }
    std::string so;
    for (int c = 1; c <= 4; ++c) {
        so += "<P C=\"" + std::to_string(c) + "\" D=\" 0.00m\"/>";
    }
    EXPECT_EQ(zelExportText(block),
              "<UmboZEL3Config><General><IsInvalid>0xFFFF</IsInvalid><CodeWheelOffset>0T</CodeWheelOffset>"
              "<AltScanOffset>0T</AltScanOffset><MetricFactor>0cm</MetricFactor>"
              "<MACAddress>02-00-00-00-00-01</MACAddress><DateOfProduction>0xFFFF</DateOfProduction>"
              "<SO RefD=\"0.00m\">" +
                  so + "</SO><EG>" + eg + "</EG><VC>" + generalRepeat("<P T=\"\" V=\"\"/>", 10) +
                  "</VC></General></UmboZEL3Config>");
}

TEST(ConfigGeneralTest, BeamTiltAndSectionMessages)
{
    ConfigGeneralZEL3 block(nullptr);
    block.setNewestVersion();
    struct Case {
        const char* text;
        INT16 stored;
        bool error;
    };
    // The angle is stored in steps of 0.0001 radian: 22.5 degrees is 0.3927 rad, so 3927, and 1.20
    // degrees is 0.02094 rad, so 209. The limit of 22.5 itself is allowed. A value outside the
    // range is replaced by 0, whereas a refused length leaves its field alone.
    for (const Case c : {Case{"30deg", 0, true}, Case{"-1deg", 0, true}, Case{"22.5deg", 3927, false},
                         Case{"1.20deg", 209, false}}) {
        TraceCapture trace;
        generalImport(block, std::string("<R><General><BeamTilt>") + c.text + "</BeamTilt></General></R>");
        EXPECT_EQ(block.fields3().BeamTilt, c.stored) << c.text;
        EXPECT_EQ(trace.contains("Error\tInvalid value for R/General/BeamTilt: allowed values are positive angles "
                                 "leq than 22.5deg, value has been set to 0"),
                  c.error)
            << trace.text();
    }

    TraceCapture trace;
    // Channel 2 is given twice in SO and the later 3 m wins, so index 1 holds 300; channel 3 is
    // not given and reads 0. In EG the point for channel 5 and the one with an empty E are
    // dropped, which leaves three points for channel 1 and one for channel 2.
    generalImport(block, "<R><General><SO RefD='1m'><P C='1' D='1m'/><P C='2' D='2m'/><P C='2' D='3m'/>"
                         "<P C='4' D='4m'/></SO><EG><P C='1' E='1m' DL='1m' DH='1m'/><P C='1' E='2m' DL='1m' "
                         "DH='1m'/><P C='1' E='3m' DL='1m' DH='1m'/><P C='2' E='1m' DL='1m' DH='1m'/>"
                         "<P C='5' E='1m' DL='1m' DH='1m'/><P C='3' E='' DL='1m' DH='1m'/></EG></General></R>");
    EXPECT_EQ(block.fields().SystemOffsetTable[1], 300);
    EXPECT_EQ(block.fields().SystemOffsetTable[2], 0);
    EXPECT_EQ(block.fields().m_EGNumEntries, 3);
    // The whole list is compared, so order and completeness count. Errors for single points come
    // before the summary Warnings of the EG section, whose missing entries are counted against the
    // fullest channel: 3 less 1 for channel 2, 3 less 0 for channels 3 and 4. The SO paths use a
    // fixed root name, the EG paths the document's own.
    const std::vector<std::string> expected = {
        "Warning\tDuplicate entry for channel C='2' in UmboZELConfig/General/SO",
        "Warning\tIncomplete system offset specification in UmboZELConfig/General/SO",
        "Error\tAttribute C='5' is out of range in R/General/EG/P",
        "Error\tMissing 'E' (echo pulse width) attribute in R/General/EG/P",
        "Warning\tMissing 2 entries for C='2' in R/General/EG",
        "Warning\tMissing 3 entries for C='3' in R/General/EG",
        "Warning\tMissing 3 entries for C='4' in R/General/EG"};
    EXPECT_EQ(trace.lines(), expected);
}

TEST(ConfigGeneralTest, Version4ExportOrderRoundTripAndVcWithoutVc2)
{
    ConfigGeneralZEL3 block(nullptr);
    block.setNewestVersion();
    block.ConfigGeneral::setDefaultValues();
    block.setDefaultValues();
    ASSERT_TRUE(block.setSerialNumber("1234 0042"));
    block.setEdgeGradientTable(0, 1.0f, 2.0f, 3.0f);
    block.setEdgeGradientTable(3, 0.5f, 1.5f, 2.5f);
    block.fields().CodeWheelOffset = 12;
    block.fields3().BeamTilt = 209;
    block.fields3().ScannerType = 6;
    block.fields3().SegMinDistanceX = 50;
    block.fields3().LowThreshold = 7;
    // A count of 0xFFFF marks an empty table; the insert updates it through the reference. One
    // static helper serves both the VC and the VC2 table, so the caller has to store the resulting
    // count in the matching field afterwards.
    UINT16 count = 0xFFFF;
    ConfigGeneral::insertVoltageControl(count, block.fields().VoltageControlTemperature,
                                        block.fields().VoltageControlVoltage, 25.0f, 85.5f);
    block.fields().VCNumEntries = count;
    count = 0xFFFF;
    ConfigGeneral::insertVoltageControl(count, block.fields3().VoltageControlTemperature2,
                                        block.fields3().VoltageControlVoltage2, 30.0f, 80.0f);
    block.fields3().VCNumEntries2 = count;
    block.updateChecksum();

    ticpp::Element root("UmboZEL3Config");
    block.exportXML(&root);
    std::vector<std::string> names;
    // The false argument makes ticpp return a null pointer at the end of the children, where its
    // default is to throw; the loop's end condition depends on it.
    for (ticpp::Node* n = root.FirstChildElement("General")->FirstChild(false); n != nullptr;
         n = n->NextSibling(false)) {
        // For an XML comment, Value() is the comment's text. A fixed marker takes its place so
        // that the order list does not depend on the scanner type's name, which is checked
        // separately below.
        names.push_back(n->Value().rfind("ScannerType: ", 0) == 0 ? "#comment" : n->Value());
    }
    // Second-generation fields follow the first-generation ones. MetricFactor, present in the
    // first generation's export, does not occur here, and the two threshold fields are missing
    // from the list because they are written inside EG.
    const std::vector<std::string> order = {
        "IsInvalid", "CodeWheelOffset", "AltScanOffset", "MACAddress", "DateOfProduction", "SO", "EG", "VC", "VC2",
        "ProcessingSwitch0", "ProcessingSwitch1", "CounterOfSerialNum", "DataOutputFlagsIntern",
        "SwitchThresholdNearRange", "SwitchThresholdDefault", "SwitchTime", "ProcessingSwitch2", "ScannerType",
        "#comment", "BeamTilt", "ReservedGeneral2", "ReservedGeneral3", "SegMinDistanceX", "SegMinDistanceY",
        "SegMinVelocity"};
    EXPECT_EQ(names, order);
    const std::string text = testsupport::zelXmlText(root);
    EXPECT_NE(text.find("<CodeWheelOffset>12T</CodeWheelOffset>"), std::string::npos) << text;
    EXPECT_NE(text.find("<!--ScannerType: TypeUmboZEL3-->"), std::string::npos) << text;
    EXPECT_NE(text.find("<BeamTilt>1.20deg</BeamTilt>"), std::string::npos);
    EXPECT_NE(text.find("<LowThreshold>7</LowThreshold><Log2ThresholdDiff>65535</Log2ThresholdDiff></EG>"),
              std::string::npos);

    // Export, then import into a fresh block: equal field by field (empty
    // table entries are reported and stay empty).
    ConfigGeneralZEL3 back(nullptr);
    back.setNewestVersion();
    {
        TraceCapture trace;
        generalImport(back, text);
    }
    // The byte comparison also covers unused table slots. As the new block was given no default
    // values, the import and the block's initial state together have to account for every byte.
    EXPECT_EQ(std::memcmp(&back.fields(), &block.fields(), sizeof(ConfigGeneral::Fields)), 0);
    EXPECT_EQ(std::memcmp(&back.fields3(), &block.fields3(), sizeof(ConfigGeneralZEL3::Fields3)), 0);

    // Version 4 without "VC2" fills both tables from "VC"; version 3 ignores "VC2".
    const std::string vcOnly = "<R><General><VC><P T='25.0degC' V='85.50V'/></VC></General></R>";
    // The 30 degree point from the earlier import must be gone from the second table, replaced by
    // the VC point. In version 3 the same count then falls from 1 back to 0xFFFF, so an ignored
    // VC2 does not leave old data behind.
    generalImport(back, vcOnly);
    EXPECT_EQ(back.fields3().VCNumEntries2, 1);
    EXPECT_EQ(back.fields3().VoltageControlTemperature2[0], back.fields().VoltageControlTemperature[0]);
    back.setVersion(3);
    generalImport(back, "<R><General><VC2><P T='25.0degC' V='85.50V'/></VC2></General></R>");
    EXPECT_EQ(back.fields3().VCNumEntries2, 0xFFFF);
}

// The length fields are unsigned centimetres (0xFFFF: unset): every value up
// to 0xFFFE goes out as its positive length and comes back as the same
// field, in both generations (distance D, or DL and DH).
TEST(ConfigGeneralTest, EveryTableLengthSurvivesExportAndImportAtItsExtremes)
{
    // The values lie on both sides of 0x8000, where a signed reading turns negative, and of
    // 0xC000, where older exports did; 0xFFFE is the largest that does not mean unset.
    const std::vector<UINT16> extremes = {0, 1, 0x7FFF, 0x8000, 0xBFFF, 0xC000, 0xFFFE};
    const std::vector<std::pair<UINT16, std::string>> texts = {
        {0x7FFF, "327.67m"}, {0x8000, "327.68m"}, {0xC000, "491.52m"}, {0xFFFE, "655.34m"}};
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second generation" : "first generation");
        std::unique_ptr<ConfigGeneral> block =
            second ? std::unique_ptr<ConfigGeneral>(new ConfigGeneralZEL3(nullptr))
                   : std::make_unique<ConfigGeneral>(nullptr);
        block->setNewestVersion();
        block->setDefaultValues();
        ConfigGeneral::Fields& f = block->fields();
        f.SystemOffsetRefDist = 0xC000;
        f.SystemOffsetTable = {0, 0x8000, 0xC000, 0xFFFE};
        for (unsigned layer = 0; layer < ConfigGeneral::NumLayers; ++layer) {
            for (std::size_t i = 0; i < extremes.size(); ++i) {
                f.EdgeGradientEpw[layer][i] = extremes[i]; // ascending, as the table keeps them
                // The distances are rotated by a different amount in each layer, and the high ones
                // run in reverse, so mixed-up layers, columns or rows cannot give equal tables.
                // For example, slot 0 of layer 0 takes extremes[3], which is 0x8000.
                f.EdgeGradientDistLo[layer][i] = extremes[(i + layer + 3) % extremes.size()];
                // The first generation has no high-distance table and returns a null pointer here,
                // so the test is needed before the table is used.
                if (ConfigGeneral::LayerTable* hi = block->getEGDistHi()) {
                    (*hi)[layer][i] = extremes[extremes.size() - 1 - i];
                }
            }
        }
        // Writing the tables directly bypasses setEdgeGradientTable(), which otherwise keeps the
        // count up to date.
        f.m_EGNumEntries = static_cast<UINT16>(extremes.size());
        block->updateChecksum();
        const std::string text = zelExportText(*block);
        EXPECT_EQ(text.find("=\"-"), std::string::npos) << "a negative length: " << text;
        for (const auto& [value, length] : texts) {
            EXPECT_NE(text.find("\"" + length + "\""), std::string::npos) << length;
        }

        std::unique_ptr<ConfigGeneral> back =
            second ? std::unique_ptr<ConfigGeneral>(new ConfigGeneralZEL3(nullptr))
                   : std::make_unique<ConfigGeneral>(nullptr);
        back->setNewestVersion();
        {
            TraceCapture trace;
            generalImport(*back, text);
            EXPECT_FALSE(trace.contains("Invalid length")) << trace.text();
            EXPECT_FALSE(trace.contains("SO/RefD")) << trace.text();
        }
        const ConfigGeneral::Fields& g = back->fields();
        EXPECT_EQ(g.SystemOffsetRefDist, f.SystemOffsetRefDist);
        EXPECT_EQ(g.SystemOffsetTable, f.SystemOffsetTable);
        EXPECT_EQ(g.EdgeGradientEpw, f.EdgeGradientEpw);
        EXPECT_EQ(g.EdgeGradientDistLo, f.EdgeGradientDistLo);
        if (second) {
            EXPECT_EQ(*back->getEGDistHi(), *block->getEGDistHi());
        }
        EXPECT_EQ(g.m_EGNumEntries, f.m_EGNumEntries);
        // The tables' text again as it was.
        const auto tables = [](const std::string& t) { return t.substr(t.find("<SO"), t.find("</EG>") - t.find("<SO")); };
        back->updateChecksum();
        EXPECT_EQ(tables(zelExportText(*back)), tables(text));
    }
}

// Earlier exports wrote the edge-gradient fields of 491.52 m and above as
// negative lengths (0xC000 as -163.84 m, 0xFFFE as -0.02 m): those are read
// as the fields they came from. Other lengths no field holds are refused
// with their Error, counted as refusals, and the field keeps its value.
TEST(ConfigGeneralTest, EdgeGradientLengthsOfEarlierExportsAndOutOfRangeLengths)
{
    struct Case {
        const char* text;
        UINT16 field; // 0xFFFF: refused
    };
    // A negative length is read by adding 65536 cm: -163.84 m is -16384, giving 49152 or 0xC000.
    // By the same sum -0.01 m would be 0xFFFF, the unset mark, and -163.85 m would be 0xBFFF,
    // which was written as a positive length; both are refused.
    const Case cases[] = {
        {"-163.84m", 0xC000}, {"-0.02m", 0xFFFE},   {"-1.00m", 0xFF9C},   {"491.52m", 0xC000},
        {"655.34m", 0xFFFE},  {"327.67m", 0x7FFF},  {"0.00m", 0},         {"-163.85m", 0xFFFF},
        {"-327.68m", 0xFFFF}, {"-0.01m", 0xFFFF},   {"655.35m", 0xFFFF},  {"700m", 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string t = c.text;
        const bool refused = c.field == 0xFFFF;
        ConfigGeneralZEL3 block(nullptr);
        block.setNewestVersion();
        TraceCapture trace;
        configxml::RefusalCount refusals;
        generalImport(block, "<R><General><EG><P C='1' E='" + t + "' DL='" + t + "' DH='" + t +
                                 "'/></EG></General></R>");
        const ConfigGeneral::Fields& f = block.fields();
        // A refused point leaves its slots unset, so the 0xFFFF that marks a refusal in the table
        // of cases is also the value expected in the fields.
        EXPECT_EQ(f.EdgeGradientEpw[0][0], c.field);
        EXPECT_EQ(f.EdgeGradientDistLo[0][0], c.field);
        EXPECT_EQ(block.fields3().EdgeGradientDistHi[0][0], c.field);
        EXPECT_EQ(f.m_EGNumEntries, refused ? 0 : 1);
        EXPECT_EQ(trace.contains("Error\tInvalid length attribute E='" + t + "' in R/General/EG/P"), refused)
            << trace.text();
        // The bad text stands in E, DL and DH alike, yet the point counts as one refusal and the
        // Error names E.
        EXPECT_EQ(refusals.get(), refused ? 1u : 0u);
    }
}

// The system offset reads negative lengths down to -327.68 m as the field's
// signed reading (the owner's conversion of them) and the lengths up to
// 655.34 m that exports write for the fields; a length within the owner's
// range that no field holds is refused with its Error, one outside it ends
// the import with the owner's range error.
TEST(ConfigGeneralTest, SystemOffsetLengthsAreStoredRefusedOrEndTheImport)
{
    enum class Outcome { Stored, Refused, Ends };
    struct Case {
        const char* text;
        Outcome outcome;
        UINT16 field; // when stored
    };
    // Negative lengths are accepted here down to -327.68 m, which is 0x8000, further than in the
    // edge-gradient table. At the top, 655.35 m throws, where the edge-gradient import only
    // refuses it.
    const Case cases[] = {
        {"-327.68m", Outcome::Stored, 0x8000}, {"-1.00m", Outcome::Stored, 0xFF9C},
        {"491.52m", Outcome::Stored, 0xC000},  {"655.34m", Outcome::Stored, 0xFFFE},
        {"0.00m", Outcome::Stored, 0},         {"-0.01m", Outcome::Refused, 0},
        {"1x", Outcome::Refused, 0},           {"655.35m", Outcome::Ends, 0},
        {"-327.69m", Outcome::Ends, 0},        {"700m", Outcome::Ends, 0},
    };
    ConfigGeneralZEL3 defaults(nullptr);
    defaults.setNewestVersion();
    // Importing an empty section gives the values a block has when nothing was supplied. Refused
    // fields are compared with these, so the test does not fix what the defaults are.
    generalImport(defaults, "<R><General/></R>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string t = c.text;
        for (const bool reference : {false, true}) {
            SCOPED_TRACE(reference ? "RefD" : "P/D");
            // The point variant adds a good second channel to show that the import goes on after a
            // refused point; 1 m is stored there as 100.
            const std::string xml = reference ? "<R><General><SO RefD='" + t + "'><P C='1' D='1m'/></SO></General></R>"
                                              : "<R><General><SO RefD='1m'><P C='1' D='" + t +
                                                    "'/><P C='2' D='1m'/></SO></General></R>";
            ConfigGeneralZEL3 block(nullptr);
            block.setNewestVersion();
            TraceCapture trace;
            configxml::RefusalCount refusals;
            if (c.outcome == Outcome::Ends) {
                // A try block is used because the exception's text is checked as well as its type.
                // The fields are not examined after the throw, hence the continue.
                try {
                    generalImport(block, xml);
                    ADD_FAILURE() << "the import went on";
                } catch (const std::range_error& e) {
                    EXPECT_STREQ(e.what(), "UmboZEL3::meter2cm() -- Out of range [-327.68 m, +327.67 m]");
                }
                continue;
            }
            generalImport(block, xml);
            const ConfigGeneral::Fields& f = block.fields();
            const bool stored = c.outcome == Outcome::Stored;
            // When the reference distance is refused the points after it are skipped, not refused,
            // so the count is still one.
            EXPECT_EQ(refusals.get(), stored ? 0u : 1u);
            if (reference) {
                EXPECT_EQ(f.SystemOffsetRefDist, stored ? c.field : defaults.fields().SystemOffsetRefDist);
                // A refused reference distance ends the section.
                EXPECT_EQ(f.SystemOffsetTable[0], stored ? 100 : defaults.fields().SystemOffsetTable[0]);
                EXPECT_EQ(trace.contains("Error\tFailed to parse UmboZELConfig/General/SO/RefD: " + t), !stored)
                    << trace.text();
            } else {
                EXPECT_EQ(f.SystemOffsetTable[0], stored ? c.field : defaults.fields().SystemOffsetTable[0]);
                EXPECT_EQ(f.SystemOffsetTable[1], 100);
                EXPECT_EQ(trace.contains("Error\tInvalid length attribute D='" + t + "' in UmboZELConfig/General/SO/P"),
                          !stored)
                    << trace.text();
            }
        }
    }
}
