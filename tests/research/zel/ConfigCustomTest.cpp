/*
 * Tests a block of customer settings in its three forms: fields in memory, bytes on the wire and
 * XML text. An import starts from the defaults and then takes the elements it finds. After a
 * change updateChecksum() has to run before the block is written, so that a reader can verify it.
 * The cases call setNewestVersion() on a new block first, because the version decides the layout.
 * Angles are converted with the owner's ticks per rotation, though a block can also work with a
 * null owner.
 */
#include "research/zel/ConfigCustom.hpp"
#include "research/zel/ConfigCustomZEL3.hpp"

#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/config/ticpp.hpp"

#include "support/TraceCapture.hpp"
#include "support/ZelTestBlocks.hpp"
#include "support/ZelTestDriver.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::TraceCapture;

namespace {

void customImport(ConfigBase& block, const std::string& xml)
{
    ticpp::Document doc;
    doc.Parse(xml);
    // The block gets the root element and looks for its own section below it, so messages carry
    // paths such as R/Custom/Interface.
    block.importXML(doc.FirstChildElement());
}

} // namespace

TEST(ConfigCustomTest, AddressTextsAndMasks)
{
    struct Case {
        const char* text;
        bool mask;
        bool ok;
        const char* stored;
    };
    const Case cases[] = {
        {"192.168.0.1", false, true, "192.168.0.1"}, {" 10 . 0 .0. 010 tail", false, true, "10.0.0.10"},
        {"256.0.0.1", false, false, ""},             {"1,2.3.4", false, false, ""},
        {"1.2.3", false, false, ""},                 {"255.255.255.255", true, true, "255.255.255.255"},
        {"255.255.254.0", true, true, "255.255.254.0"}, {"255.0.255.0", true, false, ""},
        {"0.0.0.0", true, false, ""},                {"254.0.0.0", true, false, ""},
        {"0.0.0.0", false, true, "0.0.0.0"}};
    for (const Case& c : cases) {
        // Filled with 0xFFFF, printed as 65535, so that a refused text can be seen to leave the
        // output words untouched.
        UINT16 words[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        EXPECT_EQ(ConfigCustom::string2IPAddress(c.text, c.mask, words), c.ok) << c.text;
        EXPECT_EQ(ConfigCustom::ipAddress2String(words), c.ok ? c.stored : "65535.65535.65535.65535") << c.text;
    }
}

TEST(ConfigCustomTest, BinaryFormSizesAndVersion0)
{
    ConfigCustomZEL3 block(nullptr);
    block.setNewestVersion();
    EXPECT_EQ(block.getSerializedSize(), 128);
    // The document has no Custom section, so the checks below see the defaults; the processing
    // switch stays unset at 0xFFFF.
    customImport(block, "<R/>");
    EXPECT_EQ(block.fields().Port, 12002);
    EXPECT_EQ(block.fields().CustomerProcessingSwitch0, 0xFFFF);
    EXPECT_EQ(block.getSubnetMask(), "255.255.255.0");
    EXPECT_EQ(block.getStandardGateway(), "0.0.0.0");
    block.updateChecksum();
    const std::string wire = testsupport::zelBlockWire(block);
    ASSERT_EQ(wire.size(), 128u);
    ConfigCustomZEL3 back(nullptr);
    back.setNewestVersion();
    ASSERT_TRUE(testsupport::zelBlockReadWire(back, wire));
    EXPECT_EQ(testsupport::zelBlockWire(back), wire);
    EXPECT_TRUE(back.hasValidChecksum());

    ConfigCustom first(nullptr);
    first.setNewestVersion();
    EXPECT_EQ(first.getSerializedSize(), 34);
    // The 34 bytes of the plain block, padded with 94 zeros, make 128 again. The length therefore
    // fits, and the refusal rests on version 0 alone.
    std::string header0 = testsupport::zelBlockWire(first);
    TraceCapture trace;
    EXPECT_FALSE(testsupport::zelBlockReadWire(back, header0 + std::string(94, '\0')));
    EXPECT_TRUE(trace.contains("has version 0, for which there is no layout")) << trace.text();
    // A refused layout leaves the block as it was, header included: it still writes the same 128
    // bytes.
    EXPECT_EQ(testsupport::zelBlockWire(back), wire);
}

TEST(ConfigCustomTest, DefaultExportTexts)
{
    ConfigCustomZEL3 block(nullptr);
    block.setNewestVersion();
    customImport(block, "<R/>");
    block.updateChecksum();
    const std::string xml = testsupport::zelExportText(block);
    // Order and exact spelling are both fixed here. The angles under Measurement are padded to
    // five characters, hence the blank before 0.00deg in SyncAngle and none before 50.00deg, while
    // those under Vehicle are not padded. Fields left unset by the defaults show as 0xFFFF.
    const char* const parts[] = {
        "<Custom><NetworkSettings><IPAddress>192.168.0.20</IPAddress><Port>12002</Port>"
        "<SubnetMask>255.255.255.0</SubnetMask><StdGateway>0.0.0.0</StdGateway></NetworkSettings>",
        "<Interface><CANBaseID>0x500</CANBaseID><CANBaudRate>500kBaud</CANBaudRate>"
        "<DataOutputFlags>0xFFFF</DataOutputFlags><MaxObjectsViaCAN>30</MaxObjectsViaCAN>"
        "<ContourPointDensity>2</ContourPointDensity><ObjectPrioCriterion>0</ObjectPrioCriterion>"
        "<CANObjectDataOptions>0</CANObjectDataOptions><MinObjectAge>0</MinObjectAge>"
        "<MaxPredictionAge>0</MaxPredictionAge><CustomerProcessingSwitch0>0xFFFF</CustomerProcessingSwitch0>"
        "<Reserved1>0xFFFF</Reserved1><Reserved2>0xFFFF</Reserved2><Reserved3>0xFFFF</Reserved3>"
        "<Reserved4>0xFFFF</Reserved4></Interface>",
        "<Measurement><StartAngle>50.00deg</StartAngle><EndAngle>-50.00deg</EndAngle>"
        "<ScanFrequency>12.5Hz</ScanFrequency><SyncAngle> 0.00deg</SyncAngle>"
        "<AngularResolutionType>0</AngularResolutionType><AngularTicksPerRotation>11520</AngularTicksPerRotation>"
        "<Reserved0>0xFFFF</Reserved0><Reserved1>0xFFFF</Reserved1></Measurement>",
        "<Vehicle><SensorX>0.00m</SensorX><SensorY>0.00m</SensorY><SensorZ>0.00m</SensorZ>"
        "<SensorYaw>0.00deg</SensorYaw><SensorPitch>0.00deg</SensorPitch><SensorRoll>0.00deg</SensorRoll>"
        "<VehicleFrontToFrontAxle>0.00m</VehicleFrontToFrontAxle><FrontAxleToRearAxle>1.00m</FrontAxleToRearAxle>"
        "<RearAxleToVehicleRear>0.00m</RearAxleToVehicleRear><VehicleWidth>0.00m</VehicleWidth>"
        "<SteerRatioType>1</SteerRatioType><SteerRatioPoly0>0.000000E+00</SteerRatioPoly0>"
        "<SteerRatioPoly1>0.000000E+00</SteerRatioPoly1><SteerRatioPoly2>0.000000E+00</SteerRatioPoly2>"
        "<SteerRatioPoly3>1.000000E+00</SteerRatioPoly3><VehicleMotionDataFlags>1</VehicleMotionDataFlags>"
        "<Reserved0>0xFFFF</Reserved0><Reserved1>0xFFFF</Reserved1><Reserved2>0xFFFF</Reserved2>"
        "<Reserved3>0xFFFF</Reserved3></Vehicle></Custom>"};
    std::size_t at = 0;
    for (const char* part : parts) {
        const std::size_t found = xml.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << xml;
        at = found;
    }
    block.fields3().CANBaseID = 0x7FF;
    block.updateChecksum();
    EXPECT_NE(testsupport::zelExportText(block).find("<CANBaseID>0x7FF</CANBaseID>"), std::string::npos);
    // 0x7FF is the largest 11-bit CAN identifier. One more needs the extended form, which is
    // written with eight hex digits.
    block.fields3().CANBaseID = 0x800;
    block.updateChecksum();
    EXPECT_NE(testsupport::zelExportText(block).find("<CANBaseID>0x00000800</CANBaseID>"), std::string::npos);

    // Export then import: equal field by field.
    block.fields3().SensorX = -250;
    block.fields3().SensorYaw = 160;
    block.fields3().SteerRatioPoly[1] = 0.25f;
    block.updateChecksum();
    ConfigCustomZEL3 back(nullptr);
    back.setNewestVersion();
    customImport(back, testsupport::zelExportText(block));
    // Comparing raw bytes works because the chosen values lose nothing in the text: -250 cm is
    // -2.50m at two decimals, and 0.25 is exact in both binary and decimal.
    EXPECT_EQ(std::memcmp(&back.fields(), &block.fields(), sizeof(ConfigCustom::Fields)), 0);
    EXPECT_EQ(std::memcmp(&back.fields3(), &block.fields3(), sizeof(ConfigCustomZEL3::Fields3)), 0);
}

TEST(ConfigCustomTest, ImportChecksValues)
{
    ConfigCustomZEL3 block(nullptr);
    block.setNewestVersion();
    struct Case {
        const char* section;
        const char* error; // empty: none
    };
    const Case cases[] = {
        {"<Interface><CANBaudRate>250kBaud</CANBaudRate></Interface>", ""},
        {"<Interface><CANBaudRate>100kBaud</CANBaudRate></Interface>",
         "Error\tInvalid value for R/Custom/Interface/CANBaudRate: Allowed are 125, 250, 500, or 1000 [kBaud]"},
        {"<Measurement><AngularResolutionType>7</AngularResolutionType></Measurement>",
         "Error\tInvalid value for R/Custom/Measurement/AngularResolutionType: Allowed are 0, 1, or 2 (for "
         "ZEL3/4), 3, 4 or 5 for TXQ8"},
        {"<Measurement><AngularTicksPerRotation>0</AngularTicksPerRotation></Measurement>",
         "Error\tInvalid value for R/Custom/Measurement/AngularTicksPerRotation: 0"},
        {"<Measurement><AngularTicksPerRotation>0xFFFF</AngularTicksPerRotation></Measurement>",
         "Error\tInvalid value for R/Custom/Measurement/AngularTicksPerRotation: 65535"},
        {"<Interface><Reserved0>0x12</Reserved0><CustomerProcessingSwitch0>0x34</CustomerProcessingSwitch0>"
         "</Interface>",
         ""},
        {"<NetworkSettings><Port>0x2EE2</Port><SubnetMask>255.0.255.0</SubnetMask></NetworkSettings>",
         "Error\tFailed to parse R/Custom/NetworkSettings/SubnetMask: 255.0.255.0"}};
    for (const Case& c : cases) {
        TraceCapture trace;
        customImport(block, std::string("<R><Custom>") + c.section + "</Custom></R>");
        if (*c.error == 0) {
            EXPECT_EQ(trace.text(), "") << c.section;
        } else {
            EXPECT_TRUE(trace.contains(c.error)) << trace.text();
        }
    }
    customImport(block, "<R><Custom><Interface><CANBaudRate>250kBaud</CANBaudRate></Interface>"
                        "<Measurement><AngularResolutionType>7</AngularResolutionType>"
                        "<AngularTicksPerRotation>0</AngularTicksPerRotation></Measurement>"
                        "<Interface><Reserved0>0x12</Reserved0></Interface></Custom></R>");
    EXPECT_EQ(block.fields3().CANBaudRate, 250);
    // Refused values are treated differently: a wrong resolution type is reported yet stored,
    // while 0 ticks per rotation is reported and the default 11520 stays.
    EXPECT_EQ(block.fields3().AngularResolutionType, 7);
    EXPECT_EQ(block.fields3().AngularTicksPerRotation, 11520);
    customImport(block, "<R><Custom><Interface><CANBaudRate>100kBaud</CANBaudRate><Reserved0>0x12</Reserved0>"
                        "<CustomerProcessingSwitch0>0x34</CustomerProcessingSwitch0></Interface></Custom></R>");
    // This is the default 500 and not the 250 of the previous import, so a refused value does not
    // keep an older setting alive.
    EXPECT_EQ(block.fields3().CANBaudRate, 500);
    // Reserved0 and the switch may both be present without a message; the switch then decides the
    // field.
    EXPECT_EQ(block.fields().CustomerProcessingSwitch0, 0x34);

    // A length beyond the centimetre range ends the import; earlier values stay.
    EXPECT_THROW(customImport(block, "<R><Custom><Vehicle><SensorZ>2m</SensorZ><SensorX>400m</SensorX>"
                                     "</Vehicle></Custom></R>"),
                 std::range_error);
    // 400 m is 40000 cm, above the INT16 limit of 32767. SensorZ stands first in the text and is
    // still 0, so the order of the elements does not tell which values were taken before the
    // exception.
    EXPECT_EQ(block.fields3().SensorZ, 0);
    EXPECT_EQ(block.fields3().SensorX, 0);
}

TEST(ConfigCustomTest, AnglesUseTheOwnersTickCountAndAnUnusableOneFallsBack)
{
    Serializer bus;
    BasicDeviceContext context{bus};
    testsupport::ZelTestDriver driver(context, "127.0.0.1:1");
    ConfigCustomZEL3 block(&driver);
    block.setNewestVersion();
    // Set after the block was built, so the import has to ask the owner at that moment: 45 degrees
    // is 45 / 360 * 23040 = 2880 ticks.
    driver.setTicksPerRotation(23040);
    customImport(block, "<R><Custom><Measurement><StartAngle>45deg</StartAngle></Measurement></Custom></R>");
    EXPECT_EQ(block.fields3().StartAngle, 2880);
    for (UINT16 ticks : {UINT16(0), UINT16(0xFFFF)}) {
        driver.setTicksPerRotation(ticks);
        TraceCapture trace;
        customImport(block, "<R><Custom><Measurement><StartAngle>45deg</StartAngle><EndAngle>-45deg</EndAngle>"
                            "</Measurement></Custom></R>");
        // Neither 0 nor the unset 0xFFFF can scale an angle, so 11520 ticks are used instead: 45 /
        // 360 * 11520 = 1440.
        EXPECT_EQ(block.fields3().StartAngle, 1440);
        EXPECT_EQ(block.fields3().EndAngle, -1440);
        // Two angles are converted, but the warning comes once per import.
        EXPECT_EQ(trace.lines().size(), 1u) << trace.text();
        EXPECT_TRUE(trace.contains("Warning\tAngular ticks per rotation")) << trace.text();
        driver.setTicksPerRotation(11520);
    }
}
