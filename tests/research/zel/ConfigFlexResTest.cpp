/*
 * Covers four blocks: angular sectors, the voltage offsets that go with them, debug words, and
 * rules for parsing CAN messages. Sectors and offsets work as a pair: importing sectors also
 * writes their voltages into the linked offsets block, at the positions the sectors have after
 * sorting. The cases feed in XML, check the fields and compare exported text, with
 * updateChecksum() called before an export. Angles are held in ticks of 1/32 degree, so 50 degrees
 * is 1600.
 */
#include "research/zel/ConfigFlexRes.hpp"
#include "research/zel/ConfigCANparserZEL3.hpp"
#include "research/zel/ConfigDebugZEL3.hpp"

#include "research/config/ticpp.hpp"

#include "support/TraceCapture.hpp"
#include "support/ZelTestBlocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::TraceCapture;

namespace {

void flexImport(ConfigBase& block, const std::string& xml)
{
    ticpp::Document doc;
    doc.Parse(xml);
    block.importXML(doc.FirstChildElement());
}

struct FlexPair
{
    FlexPair() : sectors(nullptr), offsets(nullptr)
    {
        sectors.setNewestVersion();
        offsets.setNewestVersion();
        // The link gives V attributes among the sectors a block to go to. It points at this
        // object's own member, so a pair is meant to be used in place and not copied.
        sectors.setConfigAPDOffsets(&offsets);
    }
    ConfigFlexRes sectors;
    ConfigAPDOffsets offsets;
};

} // namespace

TEST(ConfigFlexResTest, ChecksumsOfClearedAndZeroBlocks)
{
    FlexPair pair;
    pair.sectors.clear();
    // The 8-byte header and 17 words: the sector count, eight angles and eight resolutions.
    EXPECT_EQ(pair.sectors.getSerializedSize(), 42);
    EXPECT_EQ(pair.sectors.computeChecksum(), 0x0AF50111u);
    pair.offsets.offsets().fill(0);
    EXPECT_EQ(pair.offsets.computeChecksum(), 0x01EA0031u);
}

TEST(ConfigFlexResTest, SectorsAreSortedWithTheirOffsets)
{
    // Between them the orders add a sector at the front, the middle and the end of the sorted
    // ones. The voltage repeats the angle, so a voltage that did not move with its sector shows up
    // at once.
    const char* const orders[][3] = {{"10", "50", "-30"}, {"-30", "10", "50"}, {"50", "-30", "10"}};
    for (const auto& order : orders) {
        FlexPair pair;
        std::string xml = "<R><FlexRes>";
        for (const char* a : order) {
            xml += std::string("<P A='") + a + "deg' S='8T' V='" + a + "V'/>";
        }
        flexImport(pair.sectors, xml + "</FlexRes></R>");
        EXPECT_EQ(pair.sectors.fields().m_numSectors, 3);
        // The largest angle comes first: 50, 10 and -30 degrees, each times 32.
        EXPECT_EQ(pair.sectors.fields().StartAngle[0], 1600);
        EXPECT_EQ(pair.sectors.fields().StartAngle[1], 320);
        EXPECT_EQ(pair.sectors.fields().StartAngle[2], -960);
        EXPECT_EQ(pair.sectors.fields().Resolution[2], 8);
        EXPECT_FLOAT_EQ(pair.offsets.get(0), 50.0f);
        EXPECT_FLOAT_EQ(pair.offsets.get(2), -30.0f);
    }
    // Equal angles: the later first; "V" alone goes to the next position.
    FlexPair pair;
    flexImport(pair.sectors, "<R><FlexRes><P A='10deg' S='8T' V='1V'/><P A='10deg' S='4T' V='2V'/><P V='3V'/>"
                             "</FlexRes></R>");
    EXPECT_EQ(pair.sectors.fields().Resolution[0], 4);
    EXPECT_EQ(pair.sectors.fields().Resolution[1], 8);
    EXPECT_EQ(pair.sectors.fields().m_numSectors, 3);
    EXPECT_FLOAT_EQ(pair.offsets.get(2), 3.0f);
    // An entry with only a voltage takes up a position and raises the count, but its angle stays
    // unset; -1 is 0xFFFF read as INT16.
    EXPECT_EQ(pair.sectors.fields().StartAngle[2], -1);

    // Export (no sectors: empty attributes) and import again gives no sectors.
    FlexPair empty;
    empty.sectors.clear();
    empty.sectors.updateChecksum();
    const std::string xml = testsupport::zelExportText(empty.sectors);
    // All eight table positions are written, with empty attributes where nothing is set. V is
    // absent here, since voltages appear in the export of the offsets block.
    std::string expected = "<FlexRes><!--Resolution in code wheel ticks: 1T = 1/32 deg-->";
    for (int i = 0; i < 8; ++i) {
        expected += "<P A=\"\" S=\"\"/>";
    }
    EXPECT_NE(xml.find(expected + "</FlexRes>"), std::string::npos) << xml;
    flexImport(pair.sectors, xml);
    EXPECT_EQ(pair.sectors.fields().m_numSectors, 0xFFFF);
    pair.sectors.fields().m_numSectors = 1;
    pair.sectors.fields().StartAngle[0] = 1600;
    pair.sectors.fields().Resolution[0] = 4;
    pair.sectors.updateChecksum();
    EXPECT_NE(testsupport::zelExportText(pair.sectors).find("<P A=\" 50deg\" S=\" 4T\"/>"), std::string::npos);
}

TEST(ConfigFlexResTest, SectorCountsNeverPassTheTable)
{
    // Rising angles put each new sector in front of the others, falling ones at the end, so the
    // limit of eight is met in both ways. The element with only V comes when the table is already
    // full.
    for (bool ascending : {true, false}) {
        FlexPair pair;
        std::string xml = "<R><FlexRes>";
        for (int i = 0; i < 12; ++i) {
            xml += "<P A='" + std::to_string(ascending ? i * 10 : -i * 10) + "deg' S='8T' V='1V'/>";
        }
        TraceCapture trace;
        flexImport(pair.sectors, xml + "<P V='2V'/></FlexRes></R>");
        EXPECT_EQ(pair.sectors.fields().m_numSectors, 8);
        EXPECT_TRUE(trace.contains("Warning\tToo many sectors in R/FlexRes")) << trace.text();
        const auto& angles = pair.sectors.fields().StartAngle;
        EXPECT_TRUE(std::is_sorted(angles.begin(), angles.end(), std::greater<INT16>()));
    }
    FlexPair pair;
    pair.sectors.fields().m_numSectors = 20;
    TraceCapture trace;
    // The accessor limits a stored count of 20 to the table size, so a loop that uses it stays
    // within positions 0 to 7.
    EXPECT_EQ(pair.sectors.getNumSectors(), 8u);
    EXPECT_TRUE(trace.contains("Warning\tResolution sector count 20 exceeds the table of 8 entries")) << trace.text();
    EXPECT_THROW(pair.offsets.set(8, 1.0f), std::out_of_range);
}

TEST(ConfigFlexResTest, ApdOffsetsTakePositionsZeroAndOne)
{
    FlexPair pair;
    pair.offsets.offsets().fill(0);
    TraceCapture trace;
    // The unreadable x is reported and uses no position, so 1.5V lands at 0. The empty element
    // takes position 1 and leaves it unset. 3V would be third and is dropped, which the 0 still at
    // index 2 shows.
    flexImport(pair.offsets, "<R><APDOffsets><P V='x'/><P V='1.5V'/><P/><P V='3V'/></APDOffsets></R>");
    EXPECT_TRUE(trace.contains("Error\tInvalid voltage attribute V='x' in R/APDOffsets/P")) << trace.text();
    EXPECT_FLOAT_EQ(pair.offsets.get(0), 1.5f);
    EXPECT_FALSE(pair.offsets.isSet(1u));
    EXPECT_EQ(pair.offsets.offsets()[2], 0);
    pair.offsets.updateChecksum();
    EXPECT_NE(testsupport::zelExportText(pair.offsets).find("<APDOffsets><P V=\" 1.50V\"/><P V=\"\"/></APDOffsets>"),
              std::string::npos);
}

TEST(ConfigFlexResTest, DebugGroups)
{
    ConfigDebugZEL3 block(nullptr);
    block.setNewestVersion();
    EXPECT_EQ(block.getSerializedSize(), 56);
    flexImport(block, "<R/>");
    EXPECT_EQ(block.fields().Tracking[7], 0);
    flexImport(block, "<R><Debug><PreProc><Debug3>0x10</Debug3></PreProc></Debug></R>");
    EXPECT_EQ(block.fields().PreProc[3], 16);
    // 0xFFFF is written as the plain number 65535 here, not as an unset mark. Input may be
    // hexadecimal, as 0x10 above shows, while output is decimal.
    block.fields().FPGA[0] = 0xFFFF;
    block.updateChecksum();
    const std::string xml = testsupport::zelExportText(block);
    EXPECT_NE(xml.find("<Debug><FPGA><Debug0>65535</Debug0><Debug1>0</Debug1>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<PreProc><Debug0>0</Debug0><Debug1>0</Debug1><Debug2>0</Debug2><Debug3>16</Debug3>"),
              std::string::npos);
    EXPECT_EQ(ConfigDebugZEL3::getEntryName("Debug", 3), "Debug3");
}

TEST(ConfigFlexResTest, CanIdentifiersAndParsingBlocks)
{
    ConfigCANparserZEL3 block(nullptr);
    block.setNewestVersion();
    // The 8-byte header and ten parsing blocks of 16 bytes, which makes 9 the last valid position.
    EXPECT_EQ(block.getSerializedSize(), 168);
    block.setDefaultValues();
    EXPECT_TRUE(block.isValid());
    EXPECT_EQ(block.getParsingBlock(9).CANIdLow, 0x030C);
    EXPECT_THROW(block.getParsingBlock(10), std::out_of_range);
    // The plus turns each lambda into a plain function pointer, which gives the list one element
    // type. Lengths 0 and 33 lie just outside 1 to 32, and bit 64 is past the last of the 64 data
    // bits in a classic CAN frame.
    for (auto change : {+[](ConfigCANparserZEL3::CANparsingBlock& b) { b.BitLength = 0; },
                        +[](ConfigCANparserZEL3::CANparsingBlock& b) { b.BitLength = 33; },
                        +[](ConfigCANparserZEL3::CANparsingBlock& b) { b.BitStart = 64; },
                        +[](ConfigCANparserZEL3::CANparsingBlock& b) { b.DataType = 1; }}) {
        block.setDefaultValues();
        change(block.getParsingBlock(4));
        EXPECT_FALSE(block.isValid());
    }

    struct Case {
        const char* canId;
        UINT16 high;
        UINT16 low;
        bool warning;
        bool error;
    };
    // Identifiers are split into two 16-bit halves: 0x12345678 gives 0x1234 and 0x5678. The
    // warning comes above the 11-bit limit 0x7FF, or when Extended is true even for a small
    // number. Beyond 29 bits there is also an error and both halves become 0. An empty element
    // yields 0xFFFF, which is above 0x7FF and so warns too.
    const Case cases[] = {{"<CANID>0x303</CANID>", 0, 0x0303, false, false},
                          {"<CANID>0x800</CANID>", 0, 0x0800, true, false},
                          {"<CANID>0x12345678</CANID>", 0x1234, 0x5678, true, false},
                          {"<CANID>0x20000000</CANID>", 0, 0, true, true},
                          {"<CANID/>", 0, 0xFFFF, true, false},
                          {"<CANID Extended='true'>0x303</CANID>", 0, 0x0303, true, false}};
    for (const Case& c : cases) {
        TraceCapture trace;
        flexImport(block, std::string("<R><CANInterpretation><VehicleYawRate>") + c.canId +
                              "<BitStart>8</BitStart></VehicleYawRate></CANInterpretation></R>");
        const auto& b = block.getParsingBlock(1);
        EXPECT_EQ(b.CANIdHigh, c.high) << c.canId;
        EXPECT_EQ(b.CANIdLow, c.low) << c.canId;
        EXPECT_EQ(b.BitStart, 8);
        EXPECT_EQ(trace.contains("Warning\tExtended CANID currently not support in UmboZELR/CANInterpretation/"
                                 "VehicleYawRate"),
                  c.warning)
            << trace.text();
        EXPECT_EQ(trace.contains("Error\t(Extended) CANID must be <= 0x1FFFFFFF (in path "
                                 "R/CANInterpretation/VehicleYawRate) "),
                  c.error)
            << trace.text();
    }

    // Export: defaults verbatim; identifiers beyond 11 bits survive a round trip.
    block.setDefaultValues();
    block.updateChecksum();
    EXPECT_NE(testsupport::zelExportText(block).find(
                  "<CANInterpretation><VehicleVelocity><CANID Extended=\"false\">0x0303</CANID>"
                  "<BitStart>40</BitStart><BitLength>15</BitLength><DataType>0x0000</DataType>"
                  "<ParsingFlags>0x0006</ParsingFlags><Reserved0>0x0000</Reserved0><SignBit>55</SignBit>"
                  "<Reserved1>0x0000</Reserved1><ConversionFactor>1.000000E+00</ConversionFactor></VehicleVelocity>"
                  "<VehicleYawRate><CANID Extended=\"false\">0x0304</CANID>"),
              std::string::npos);
    // The pairs lie on both sides of the 11-bit limit, on 0xFFFF, which an empty element also
    // yields, and in the upper half. Each must come back unchanged; messages caught during the
    // import are not compared.
    const std::pair<UINT16, UINT16> ids[] = {{0, 0x0800}, {0, 0xFFFF}, {0x1234, 0x5678}, {0, 0x07FF}};
    for (const auto& [high, low] : ids) {
        block.getParsingBlock(2).CANIdHigh = high;
        block.getParsingBlock(2).CANIdLow = low;
        block.updateChecksum();
        ConfigCANparserZEL3 back(nullptr);
        back.setNewestVersion();
        TraceCapture trace;
        flexImport(back, testsupport::zelExportText(block));
        EXPECT_EQ(back.getParsingBlock(2).CANIdHigh, high) << low;
        EXPECT_EQ(back.getParsingBlock(2).CANIdLow, low) << low;
    }
}
