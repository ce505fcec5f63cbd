/*
 * Runs the UmboZEL3 driver against a fake scanner on the loopback interface and checks both sides:
 * what the driver reports and which command bytes reached the fake. A test usually stores config
 * blocks in the fake, builds a driver with short timeouts, runs init, clears the fake's log and
 * then counts or decodes the commands of a single step. Scripted faults make the fake refuse, stay
 * silent, answer for another index or cut the connection, and a trace capture shows the warnings
 * and errors the driver wrote. The fixture owns the fake, the bus and the device context, so a
 * driver made in a test must not outlive it. Larger tests walk tables whose rows carry the input
 * together with the expected result.
 */
#include "research/zel/UmboZEL3.hpp"

#include "research/device/Manager.hpp"
#include "research/config/Param.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/zel/ConfigCANparserZEL3.hpp"
#include "research/zel/ConfigCustomZEL3.hpp"
#include "research/zel/ConfigDebugZEL3.hpp"
#include "research/zel/ConfigFlexRes.hpp"
#include "research/zel/ConfigGeneralZEL3.hpp"
#include "support/FakeZelScanner.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"
#include "support/Zel3TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::FakeZelScanner;
using testsupport::TraceCapture;
using testsupport::ZelBytes;
using testsupport::ZelFault;
using testsupport::ZelFaultScript;

namespace {

// Command codes as the fake logs them. The tests compare them with receivedCodes() to prove that a
// command was sent, was sent once, or stayed away.
constexpr UINT16 kZel3GetStatus = 0x0100;
constexpr UINT16 kZel3ReadConfig = 0x0500;
constexpr UINT16 kZel3SetParameter = 0x1000;
constexpr UINT16 kZel3GetParameter = 0x1100;
constexpr UINT16 kZel3Start = 0x2000;
constexpr UINT16 kZel3Stop = 0x2100;
constexpr UINT16 kZel3NtpSeconds = 0x3000;
constexpr UINT16 kZel3NtpFraction = 0x3100;
constexpr UINT16 kZel3OperatingState = 0x0A00;
constexpr UINT16 kZel3Rs232Mask = 0x0F00;
constexpr UINT16 kZel3FlashFPGA = 0x4000;
constexpr UINT16 kZel3Reset = 0x0000;

// Low byte first: the bytes 34 12 give 0x1234. at() throws when the body is too short, so a
// truncated command fails the test instead of reading past its end.
UINT16 zel3WordLE(const ZelBytes& body, std::size_t offset)
{
    return static_cast<UINT16>(body.at(offset) | (body.at(offset + 1) << 8));
}

// Low word first: the bytes 44 33 22 11 give the words 0x3344 and 0x1122, joined to 0x11223344.
// The cast to UINT32 comes before the shift, because a UINT16 would be promoted to a signed int
// and a high word from 0x8000 up would shift into its sign bit.
UINT32 zel3LongLE(const ZelBytes& body, std::size_t offset)
{
    return static_cast<UINT32>(zel3WordLE(body, offset)) | (static_cast<UINT32>(zel3WordLE(body, offset + 2)) << 16);
}

// The data type has to match as well as the code, since the log also holds messages of other
// types, such as the vehicle state with 0x2850. The bodies keep the order of the log, so masks[0]
// in a test is the command sent before masks[1].
std::vector<ZelBytes> zel3Bodies(const FakeZelScanner& fake, UINT16 code)
{
    std::vector<ZelBytes> out;
    for (const auto& r : fake.received()) {
        if (r.dataType == 0x2010 && r.code() == code) {
            out.push_back(r.body);
        }
    }
    return out;
}

// Uses the block's own write(), so the fake stores the same byte layout that the driver's block
// class produces.
ZelBytes zel3Bytes(const ConfigBase& block)
{
    std::ostringstream out;
    block.write(out);
    const std::string s = out.str();
    return ZelBytes(s.begin(), s.end());
}

// The error words are filled in just for ErrorReply; other faults leave them at their defaults.
// The delay of 1 ms keeps a faulty reply far below the 400 ms timeouts, so a refusal is not
// mistaken for a timeout.
ZelFaultScript zel3Fault(ZelFault fault)
{
    ZelFaultScript s;
    s.fault = fault;
    s.delay = std::chrono::milliseconds(1);
    if (fault == ZelFault::ErrorReply) {
        s.errorWords[0] = 0x3030;
        s.errorWords[4] = 7;
    }
    return s;
}

// A silent fake costs the whole timeout, so these values bound how long the failure tests run.
// They still have to leave room for a normal reply on a loaded machine.
UmboZEL::Timeouts zel3BaseTimeouts()
{
    UmboZEL::Timeouts t;
    t.getStatus = t.setMode = t.setConfig = t.saveConfig = t.readConfig = boost::posix_time::milliseconds(400);
    t.flashFirmware = boost::posix_time::milliseconds(600);
    t.pauseAfterFailedStatus = boost::posix_time::milliseconds(5);
    return t;
}

// Timeouts for the commands that UmboZEL3 adds to its base. They are set through a second call,
// setTimeouts3(), so a driver needs both calls to have short waits throughout.
UmboZEL3::Timeouts3 zel3Timeouts()
{
    UmboZEL3::Timeouts3 t;
    const auto ms = boost::posix_time::milliseconds(400);
    t.parameter = t.ntp = t.operatingState = t.rs232Mask = t.measure = t.eraseFlash = t.flashFPGA = t.replayData = ms;
    return t;
}

// The cast makes the result unsigned, so it compares with literals such as 1u without a
// signed/unsigned mismatch.
std::size_t zel3Count(const std::vector<UINT16>& codes, UINT16 code)
{
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

// Shared setup: one fake scanner, one bus and one device context per test. GoogleTest builds a new
// fixture for each test, so faults, stored parameters and the log do not carry over from one test
// to the next.
class UmboZEL3Test : public ::testing::Test
{
protected:
    // The port is asked of the fake at run time, so the address must not be cached beyond the life
    // of that fake.
    std::string address() const { return "127.0.0.1:" + std::to_string(fake.port()); }

    // The six blocks with valid checksums in the fake's store; `scannerType`
    // and `beamTilt` in the general block.
    void storeBlocks(UINT16 scannerType = 6, INT16 beamTilt = 0)
    {
        // This driver gets no configuration values and no init; it serves as a source of default
        // blocks. The general block is changed before the loop below, because the loop takes the
        // checksum and the bytes.
        UmboZEL3 proto("proto", context);
        proto.getConfigGeneralZEL3().fields3().ScannerType = scannerType;
        proto.getConfigGeneralZEL3().fields3().BeamTilt = beamTilt;
        ConfigBase* blocks[] = {&proto.getConfigGeneralZEL3(), &proto.getConfigFlexRes(),
                                &proto.getConfigAPDOffsets(),  &proto.getConfigCustom(),
                                &proto.getConfigDebug(),       &proto.getConfigCANparser()};
        for (ConfigBase* block : blocks) {
            // The checksum has to be renewed after the last field change and before the bytes are
            // taken. The other way round, the fake would hold a block whose checksum belongs to
            // older contents.
            block->updateChecksum();
            fake.setBlock(block->getType(), zel3Bytes(*block));
        }
    }

    // Builds a driver for the fixture's fake but does not connect it, so a test can still add
    // faults or parameter values before callInit().
    std::unique_ptr<UmboZEL3> makeDriver(std::map<std::string, std::string> extra = {})
    {
        ConfigValues values("UmboZEL3", "zel3");
        values["DeviceID"] = "1";
        values["IPAddress"] = address();
        values["WithAutomaticRestart"] = "false";
        // Applied after the defaults, so an entry in extra replaces a default of the same name:
        // passing DeviceID = 5 would win over the 1 above.
        for (const auto& [name, text] : extra) {
            values[name] = text;
        }
        auto driver = std::make_unique<UmboZEL3>("UmboZEL3", "zel3", context, values);
        // Both timeout sets go in before the driver is handed out, so the first init already runs
        // with them.
        driver->setTimeouts(zel3BaseTimeouts());
        driver->setTimeouts3(zel3Timeouts());
        return driver;
    }

    // Returns a driver that has been through init, with an empty log, so a test counts its own
    // commands and not the block reads of init. To see the init commands, use storeBlocks() and
    // makeDriver() instead.
    std::unique_ptr<UmboZEL3> initDriver(std::map<std::string, std::string> extra = {})
    {
        storeBlocks();
        auto driver = makeDriver(std::move(extra));
        // EXPECT and not ASSERT: a fatal GoogleTest assertion returns without a value and does not
        // compile in a function that returns a pointer. After a failed init the test goes on and
        // reports further failures.
        EXPECT_TRUE(driver->callInit());
        fake.clearLog();
        return driver;
    }

    // Writes size bytes of A to Z, repeated, and returns the path. With 1000 bytes the last one is
    // 'L' (999 % 26 = 11), so a CR LF found at the end of the flashed data cannot come from the
    // file itself.
    std::string tempFile(std::size_t size)
    {
        // The process id keeps test processes that run side by side apart. Two calls with the same
        // size in one process give the same path, and the second call overwrites the file.
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("zel3-fpga-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".mcs"))
                                     .string();
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) {
            out.put(static_cast<char>('A' + i % 26));
        }
        // Noted for TearDown(). The stream is closed when the function returns, so the contents
        // are on disk before the driver opens the path.
        m_files.push_back(path);
        return path;
    }

    // GoogleTest calls this after a failed assertion too, so the files go away in that case as
    // well. A path listed twice does no harm: remove() returns false for a file that is already
    // gone.
    void TearDown() override
    {
        for (const std::string& path : m_files) {
            std::filesystem::remove(path);
        }
    }

    // The order of these members matters: context is built from a reference to bus, so bus has to
    // be declared before it. Drivers are local to the tests and are gone before these members are
    // destroyed.
    FakeZelScanner fake;
    Serializer bus;
    BasicDeviceContext context{bus};
    std::vector<std::string> m_files;
};

// --- the parameter table ---------------------------------------------------------------

struct Zel3ParamRow
{
    const char* name;
    Param::ParamType type;
    // Index the parameter is addressed by in the scanner. It need not be unique: ScanFrequency and
    // ScanFrequencyInternal share 0x1102.
    UINT16 index;
    // Compared with getAccessLevel() as a plain number, so a change of a single bit fails the row.
    int mask;
    const char* group;
    const char* defaultText; // null: not compared (taken over from a base)
    bool constant;
    bool enabled;
};

// Pins the table of a driver as constructed, before an init can switch parameters off. Long
// numbered series are sampled, mostly at their ends (param00 and param07, Sector0 and Sector7), so
// a wrong start index or step shows without listing the whole series.
TEST_F(UmboZEL3Test, ParameterTableHoldsKindIndexMaskGroupDefaultAndFlags)
{
    using P = Param;
    // clang-format off
    const Zel3ParamRow golden[] = {
        {"IPAddress", P::EndPoint, 0x1000, 12, "TCP/IP", nullptr, false, true},
        {"Port", P::IntegerUINT16, 0x1001, 12, "TCP/IP", "12002", false, true},
        {"SubnetMask", P::EndPoint, 0x1002, 12, "TCP/IP", "255.255.254.0:0", false, true},
        {"StdGateway", P::EndPoint, 0x1003, 12, "TCP/IP", nullptr, false, true},
        {"MeasurementOptions", P::IntegerUINT16, 0x1004, 13, "Measurement", "0xFFFF", false, true},
        {"LayerRangeReduction", P::IntegerUINT16, 0x1108, 13, "Measurement", "0x0000", false, true},
        {"UpsideDown", P::IntegerUINT16, 0x1109, 13, "Measurement", "0x0000", false, true},
        {"IgnoreNearRange", P::IntegerUINT16, 0x110A, 13, "Measurement", "0x0000", false, true},
        {"NoiseControl", P::IntegerUINT16, 0x110B, 13, "Measurement", "0x0000", false, true},
        {"RS232BaudRate", P::IntegerUINT16, 0x1019, 1, "Interface", "0", false, true},
        {"GpsTimeSync", P::IntegerUINT16, 0x3300, 1, "Interface", "0xFFFF", false, true},
        {"CANBaseID", P::IntegerUINT32, 0x1010, 4, "CAN Interface", "0x1F4", false, true},
        {"CANBaudRate", P::BaudRate, 0x1011, 4, "CAN Interface", "500kBaud", false, true},
        {"DisableDataOutput", P::IntegerUINT16, 0x1012, 0, "Interface", "0x0011", false, true},
        {"EnableDataOutput", P::IntegerUINT16, 0x00FF, 4, "Interface", "0xFFEE", false, true},
        {"EnableSensorInfoOutput", P::IntegerUINT32, 0x2208, 4, "Interface", "0x0001", false, true},
        {"MaxObjectsViaCAN", P::IntegerUINT16, 0x1013, 4, "CAN Interface", "30", false, true},
        {"ContourPointDensity", P::IntegerUINT16, 0x1014, 4, "Interface", "2", false, true},
        {"ObjectPrioCriterion", P::IntegerUINT16, 0x1015, 4, "Interface", "0", false, true},
        {"CANObjectDataOptions", P::IntegerUINT16, 0x1016, 4, "CAN Interface", "0", false, true},
        {"MinObjectAge", P::IntegerUINT16, 0x1017, 4, "Interface", "0", false, true},
        {"MaxPredictionAge", P::IntegerUINT16, 0x1018, 4, "Interface", "0", false, true},
        {"ScanStartAngle", P::Angle, 0x1100, 12, "Measurement", nullptr, false, true},
        {"ScanEndAngle", P::Angle, 0x1101, 12, "Measurement", nullptr, false, true},
        {"ScanFrequency", P::Frequency, 0x1102, 12, "Measurement", nullptr, false, true},
        {"ScanFrequencyInternal", P::Frequency, 0x1102, 1, "Measurement", "12.5 Hz", false, true},
        {"SyncAngle", P::Angle, 0x1103, 12, "Measurement", nullptr, false, true},
        {"AngularResolutionTypeInternal", P::IntegerUINT16, 0x1104, 1, "Measurement", "0", false, true},
        {"AngularResolutionType", P::IntegerUINT16, 0x1104, 12, "Measurement", "0", false, true},
        {"AngularTicksPerRotation", P::IntegerUINT16, 0x1105, 1, "Measurement", "11520", true, false},
        {"OffsetX", P::Length, 0x1200, 4, "Vehicle", nullptr, false, true},
        {"OffsetY", P::Length, 0x1201, 4, "Vehicle", nullptr, false, true},
        {"OffsetZ", P::Length, 0x1202, 4, "Vehicle", nullptr, false, true},
        {"AngleYaw", P::Angle, 0x1203, 4, "Vehicle", "0rad", false, true},
        {"AnglePitch", P::Angle, 0x1204, 4, "Vehicle", "0rad", false, true},
        {"AngleRoll", P::Angle, 0x1205, 4, "Vehicle", "0rad", false, true},
        {"VehicleFrontToFrontAxle", P::Length, 0x1206, 4, "Vehicle", "2m", false, true},
        {"FrontAxleToRearAxle", P::Length, 0x1207, 4, "Vehicle", "0.3m", false, true},
        {"RearAxleToVehicleRear", P::Length, 0x1208, 4, "Vehicle", "0.3m", false, true},
        {"VehicleWidth", P::Length, 0x1209, 4, "Vehicle", "2m", false, true},
        {"SteerRatioType", P::IntegerUINT16, 0x120A, 4, "Vehicle", "0", false, true},
        {"SteerRatioPoly0", P::Float, 0x120C, 4, "Vehicle", "0", false, true},
        {"SteerRatioPoly1", P::Float, 0x120D, 4, "Vehicle", "0", false, true},
        {"SteerRatioPoly2", P::Float, 0x120E, 4, "Vehicle", "0", false, true},
        {"SteerRatioPoly3", P::Float, 0x120F, 4, "Vehicle", "0", false, true},
        {"VehicleMotionDataFlags", P::IntegerUINT16, 0x1210, 4, "Vehicle", "0", false, true},
        {"BeamTilt", P::Angle, 0x0000, 4, "Measurement", "0.00deg", false, false},
        {"ThresholdNearRange", P::IntegerUINT16, 0x3200, 1, "Switching Threshold", "0", false, true},
        {"ThresholdDefault", P::IntegerUINT16, 0x3201, 1, "Switching Threshold", "0", false, true},
        {"SwitchTime", P::IntegerUINT16, 0x3202, 1, "Switching Threshold", "0", false, true},
        {"param00", P::IntegerUINT16, 0x2000, 1, "Debug FPGA", "0", false, true},
        {"param07", P::IntegerUINT16, 0x2007, 1, "Debug FPGA", "0", false, true},
        {"param08", P::IntegerUINT16, 0x2100, 1, "Debug Preprocessing", "0", false, true},
        {"param15", P::IntegerUINT16, 0x2107, 1, "Debug Preprocessing", "0", false, true},
        {"param16", P::IntegerUINT16, 0x2200, 1, "Debug Tracking", "0", false, true},
        {"param23", P::IntegerUINT16, 0x2207, 1, "Debug Tracking", "0", false, true},
        {"1.1.CAN-ID", P::IntegerUINT16, 0x6001, 4, "CAN Data Parser: Vehicle Velocity", "0x0", false, true},
        {"1.5.ParsingFlags", P::IntegerUINT8, 0x6005, 4, "CAN Data Parser: Vehicle Velocity", "0", false, true},
        {"1.6.SignBit", P::IntegerUINT8, 0x6007, 4, "CAN Data Parser: Vehicle Velocity", "0", false, true},
        {"1.7.ConversionFactor", P::Float, 0x6008, 4, "CAN Data Parser: Vehicle Velocity", "0", false, true},
        {"2.4.DataType", P::IntegerUINT8, 0x6104, 4, "CAN Data Parser: Vehicle Yaw Rate", "0", false, true},
        {"3.2.BitStart", P::IntegerUINT8, 0x6202, 4, "CAN Data Parser: Steering Wheel Angle", "0", false, true},
        {"3.3.BitLength", P::IntegerUINT8, 0x6203, 4, "CAN Data Parser: Steering Wheel Angle", "0", false, true},
        {"NumberOfSectors", P::IntegerUINT16, 0x4000, 12, "FlexResolution", "0", false, true},
        {"Sector0_StartAngle", P::Angle, 0x4001, 12, "FlexResolution", "0 deg", false, true},
        {"Sector7_StartAngle", P::Angle, 0x4008, 12, "FlexResolution", "0 deg", false, true},
        {"Sector0_Resolution", P::Angle, 0x4009, 12, "FlexResolution", "0 deg", false, true},
        {"Sector7_Resolution", P::Angle, 0x4010, 12, "FlexResolution", "0 deg", false, true},
        {"APDOffset0", P::Voltage, 0x5000, 1, "APD Offset", "0V", false, true},
        {"APDOffset1", P::Voltage, 0x5001, 1, "APD Offset", "0V", false, true},
        {"MinimumDistanceX", P::Length, 0x3305, 1, "Segmentation", "0.5m", false, true},
        {"MinimumDistanceY", P::Length, 0x3306, 1, "Segmentation", "0.5m", false, true},
        {"MinimumVelocity", P::Velocity, 0x3307, 1, "Segmentation", "30km/h", false, true},
    };
    // clang-format on
    UmboZEL3 driver("zel3", context);
    for (const Zel3ParamRow& row : golden) {
        // Adds the parameter name to a failure message; without it a mismatch in the loop would
        // not tell which row it belongs to.
        SCOPED_TRACE(row.name);
        const Param& p = driver.param(row.name);
        EXPECT_EQ(p.getType(), row.type);
        EXPECT_EQ(p.getIdx(), row.index);
        EXPECT_EQ(p.getAccessLevel(), row.mask);
        EXPECT_EQ(p.getGroupName(), row.group);
        // Comparing a string with a null pointer would be undefined, so rows without a default
        // text skip this check.
        if (row.defaultText != nullptr) {
            EXPECT_EQ(p.getDefaultValue(), row.defaultText);
        }
        EXPECT_EQ(p.isConst(), row.constant);
        EXPECT_EQ(p.isEnabled(), row.enabled);
    }
    EXPECT_TRUE(driver.param("SerializeZelScandata").isConst());
    EXPECT_EQ(driver.param("1.5.ParsingFlags").getDescription(),
              "check[Use Little Endian Order=0x0001|Sign Bit available=0x0002|Use Two's Complement=0x0004");
    EXPECT_EQ(driver.param("RS232BaudRate").getDescription(),
              "RS232 Baud rate choose[56700Baud=0|2400Baud=1|4800Baud=2|9600Baud=3|19200Baud=4|38400Baud=5]");

    // Indexes that no parameter has, and the count of index assignments.
    std::map<UINT16, int> indexes;
    // Counts how many parameters use an index. The check below uses count() because operator[]
    // would insert the missing index it looks for.
    for (const auto& entry : driver.getParams()) {
        ++indexes[entry.second->getIdx()];
    }
    for (UINT16 unused : {0x120B, 0x6006, 0x6106, 0x6206}) {
        EXPECT_EQ(indexes.count(unused), 0u) << std::hex << unused;
    }
    // The pairs behind the twos are ScanFrequency with ScanFrequencyInternal and
    // AngularResolutionType with AngularResolutionTypeInternal. Other numbers here mean that a
    // further parameter took the index or that one of the pair lost it.
    EXPECT_EQ(indexes[0x1102], 2);
    EXPECT_EQ(indexes[0x1104], 2);
}

// Checks that the constructor alone carries parameter defaults into the config blocks, with no
// connection and no init.
TEST_F(UmboZEL3Test, ConstructionStoresTheDefaultsInTheBlocksAndPinsTheOddRanges)
{
    UmboZEL3 driver("zel3", context);
    EXPECT_EQ(driver.getConfigCustom().fields().Port, 12002);
    EXPECT_EQ(driver.getConfigCustom().fields3().DataOutputFlags, 0x0011);
    EXPECT_EQ(driver.getConfigCustom().fields3().CANBaseID, 0x1F4u);
    EXPECT_EQ(driver.getConfigCustom().fields3().AngularTicksPerRotation, 11520);
    EXPECT_EQ(driver.getConfigCANparser().getParsingBlock(1).BitStart, 0);
    // Five and not six: the CAN parser block joins the list during init, and just for firmware
    // that has it.
    EXPECT_EQ(driver.getConfigBlocks().size(), 5u);
    // Starting value for the mask arithmetic in ClockMaskFlashAndAdjustCommands, which expects
    // 0x020F and 0x020E; changing it means changing those numbers too.
    EXPECT_EQ(driver.getRS232MsgMask(), 0x0207u);
    EXPECT_EQ(driver.getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);

    // The ranges as they are: wider or narrower than the descriptions say.
    const auto accepts = [&driver](const char* name, const char* text) {
        // Two steps, because a text can convert well and still lie outside the range. A text that
        // setParamValue() refuses is not validated any more.
        return driver.setParamValue(name, text) && driver.param(name).validate();
    };
    // The pairs sit on both sides of a limit: 30 passes and 31 does not, 32767 (0x7FFF) passes and
    // 32768 does not. Moving a limit by one breaks one of the two.
    EXPECT_TRUE(accepts("MaxObjectsViaCAN", "30"));
    EXPECT_FALSE(accepts("MaxObjectsViaCAN", "31"));
    EXPECT_TRUE(accepts("CANBaseID", "32767"));
    EXPECT_FALSE(accepts("CANBaseID", "32768"));
    EXPECT_TRUE(accepts("CANBaudRate", "1MBaud"));
    EXPECT_FALSE(accepts("CANBaudRate", "100kBaud"));
    EXPECT_TRUE(accepts("ObjectPrioCriterion", "3"));

    // AngleYaw and AnglePitch are the base's offsets; AngleRoll is not.
    ASSERT_TRUE(driver.setParamValue("AngleYaw", "0.25rad"));
    ASSERT_TRUE(driver.setParamValue("AnglePitch", "0.125rad"));
    ASSERT_TRUE(driver.setParamValue("AngleRoll", "0.5rad"));
    EXPECT_FLOAT_EQ(driver.getYawOffset(), 0.25f);
    EXPECT_FLOAT_EQ(driver.getPitchOffset(), 0.125f);
    EXPECT_FLOAT_EQ(driver.getRollOffset(), 0.0f);
    // ScanFrequency and ScanFrequencyInternal are one value.
    ASSERT_TRUE(driver.setParamValue("ScanFrequencyInternal", "25Hz"));
    EXPECT_FLOAT_EQ(driver.getScanFrequency(), 25.0f);
}

// Pins rounding, wrapping and limits of the unit conversions that fill the scanner's 16-bit
// fields.
TEST_F(UmboZEL3Test, ConversionsFollowTheTicksPerRotationAndTheCentimetreRange)
{
    UmboZEL3 driver("zel3", context);
    const float pi = static_cast<float>(M_PI);
    // With 11520 ticks per turn, pi is 5760 ticks and is folded to -5760, the same value that -pi
    // gives. Ticks therefore run from -5760 to 5759, and pi / 2 is 11520 / 4 = 2880.
    EXPECT_EQ(driver.radian2Int(pi, 0), -5760);
    EXPECT_EQ(driver.radian2Int(-pi, 0), -5760);
    EXPECT_EQ(driver.radian2Int(pi / 2, 0), 2880);
    EXPECT_NEAR(driver.int2Radian(2880, 0), pi / 2, 1e-6);
    // The unit is a centimetre: 327.67 m gives 32767, the largest signed 16-bit value.
    EXPECT_EQ(driver.meter2Int(327.67f), 32767);
    // -0.125 m is -12.5 cm and becomes -13, so a half rounds away from zero. -0.125 is exact in
    // binary, which makes this a true tie and not a matter of float error.
    EXPECT_EQ(static_cast<INT16>(driver.meter2Int(-0.125f)), -13);
    // Half a centimetre beyond the limit throws; a wrapped value would turn a large positive
    // length into a negative one.
    EXPECT_THROW(driver.meter2Int(327.675f), std::range_error);

    // A tick count of 0 or 0xFFFF converts with 11520 and warns.
    for (UINT16 bad : {UINT16(0), UINT16(0xFFFF)}) {
        TraceCapture trace;
        // Written straight into the block, past the parameter and its checks, as a block read from
        // a device could bring it. The new TraceCapture in each pass keeps the warning of the
        // first bad value from satisfying the check for the second.
        driver.getConfigCustom().fields3().AngularTicksPerRotation = bad;
        EXPECT_EQ(driver.radian2Int(pi / 2, 0), 2880);
        EXPECT_TRUE(trace.contains("Warning")) << bad;
        driver.getConfigCustom().fields3().AngularTicksPerRotation = 11520;
        EXPECT_EQ(driver.radian2Int(pi / 2, 0), 2880);
    }

    // Beam tilt 0: the layer's divergence steps alone.
    const float divergence = driver.getVerticalBeamDivergence();
    for (float h : {-1.0f, 0.0f, 0.7f}) {
        for (UINT8 layer = 0; layer < 4; ++layer) {
            // Layers 0 to 3 give +1, 0, -1 and -2 times the divergence. The subtraction runs in
            // int, so the unsigned layer does not wrap. The three values of h must give the same
            // result, because without tilt the horizontal angle has no influence.
            EXPECT_FLOAT_EQ(driver.getVAngleOfLayer(true, layer, h), (1 - layer) * divergence);
        }
    }
}

// --- init ---------------------------------------------------------------------------------

struct Zel3InitCase
{
    const char* label;
    UINT16 firmware;
    // Set in the fake together with the firmware version; both are in place before the driver
    // connects.
    UINT16 fpga;
    UINT16 scannerType;
    bool subscribe;
    bool ntp;
    std::uint32_t sensorInfo; // the fake's 0x2208
    // Indexes init must ask for with GetParameter, in this order.
    std::vector<UINT16> getIndexes;
    // Number of ReadConfig commands, and also the number of blocks the driver must hold
    // afterwards.
    std::size_t readConfigs;
    std::size_t setParameters;
    bool reversed;
    // Expected state of LayerRangeReduction, UpsideDown and IgnoreNearRange, which are switched
    // together.
    bool layerParamsPresent;
    bool noisePresent;
    // Expected end of the firmware text; null means that the end is not compared.
    const char* firmwareTextEnd;
};

// Runs init once per row and checks the commands sent, the blocks held and the parameters left
// usable.
TEST_F(UmboZEL3Test, InitFollowsFirmwareFpgaTypeAndSettings)
{
    // Neighbouring rows pin the version limits. Firmware 0x302F does not ask for 0x110B and 0x3030
    // does; 0x3024 leaves the subscription alone and 0x3025 makes it; 0x12FF reads five blocks
    // instead of six. The row with 0x302F and type 42 also shows that the layer parameters can be
    // present although init did not read them.
    const Zel3InitCase cases[] = {
        {"gen3", 0x3030, 0x8006, 6, false, false, 0, {0x110B}, 6, 0, true, false, true, "TypeUmboZEL3"},
        {"invalid type", 0x3030, 0x1234, 0, false, false, 0, {0x110B}, 6, 0, false, false, true, "TypeUmboZEL3"},
        {"8L tracking", 0x3030, 0x800E, 42, false, false, 0, {0x1108, 0x1109, 0x110A, 0x110B}, 6, 0, true, true,
         true, nullptr},
        {"before noise control", 0x302F, 0x7008, 42, false, false, 0, {}, 6, 0, true, true, false, nullptr},
        {"before CAN", 0x12FF, 0x8006, 6, true, false, 0, {}, 5, 0, true, false, false, nullptr},
        {"no subscription yet", 0x3024, 0x8006, 6, true, false, 0, {}, 6, 0, true, false, false, nullptr},
        {"subscribe", 0x3025, 0x8006, 6, true, false, 0, {0x2208}, 6, 1, true, false, false, nullptr},
        {"subscribed already", 0x3030, 0x8006, 6, true, true, 1, {0x2208, 0x110B}, 6, 0, true, false, true,
         nullptr},
    };
    for (const Zel3InitCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new fake per row, so stored parameters and the log of one row cannot reach the next.
        // It is declared before the driver and so outlives it.
        FakeZelScanner peer;
        fake.setVersions(c.firmware, c.fpga);
        peer.setVersions(c.firmware, c.fpga);
        fake.clearLog();
        {
            // Blocks built against the test's fake are copied to this case's peer.
            storeBlocks(c.scannerType);
            // The six block types that storeBlocks() fills. The stored block is dereferenced
            // directly, so a type missing in the fixture's fake would break the test here.
            for (UINT16 type : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}) {
                peer.setBlock(type, *fake.getBlock(type));
            }
        }
        // Decides whether init has to subscribe: with 0 in the scanner the "subscribe" row expects
        // one SetParameter, with 1 the "subscribed already" row expects none.
        peer.setParameterValue(0x2208, c.sensorInfo);
        ConfigValues values("UmboZEL3", "zel3");
        values["DeviceID"] = "1";
        values["IPAddress"] = "127.0.0.1:" + std::to_string(peer.port());
        values["WithAutomaticRestart"] = "false";
        values["SubscribeSensorInfos"] = c.subscribe ? "true" : "false";
        values["SetNtpTimeAutomatically"] = c.ntp ? "true" : "false";
        UmboZEL3 driver("UmboZEL3", "zel3", context, values);
        driver.setTimeouts(zel3BaseTimeouts());
        driver.setTimeouts3(zel3Timeouts());
        ASSERT_TRUE(driver.callInit());

        const auto codes = peer.receivedCodes();
        EXPECT_EQ(zel3Count(codes, kZel3ReadConfig), c.readConfigs);
        std::vector<UINT16> got;
        for (const ZelBytes& body : zel3Bodies(peer, kZel3GetParameter)) {
            // In a GetParameter body the index is the word at offset 4. Comparing whole vectors
            // checks number and order at once.
            got.push_back(zel3WordLE(body, 4));
        }
        EXPECT_EQ(got, c.getIndexes);
        EXPECT_EQ(zel3Count(codes, kZel3SetParameter), c.setParameters);
        EXPECT_EQ(zel3Count(codes, kZel3NtpSeconds), c.ntp ? 1u : 0u);
        EXPECT_EQ(zel3Count(codes, kZel3NtpFraction), c.ntp ? 1u : 0u);
        EXPECT_EQ(driver.getReverseLayerNumbers(), c.reversed);
        EXPECT_EQ(driver.getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
        EXPECT_EQ(driver.getConfigBlocks().size(), c.readConfigs);
        for (const char* name : {"LayerRangeReduction", "UpsideDown", "IgnoreNearRange"}) {
            const Param& p = driver.param(name);
            // A parameter the scanner lacks loses three things together: it is disabled, made
            // constant and given index 0. Index 0 is what makes setParameter() refuse it later.
            EXPECT_EQ(p.isEnabled(), c.layerParamsPresent) << name;
            EXPECT_EQ(p.isConst(), !c.layerParamsPresent) << name;
            EXPECT_EQ(p.getIdx() == 0, !c.layerParamsPresent) << name;
        }
        const Param& noise = driver.param("NoiseControl");
        EXPECT_EQ(noise.isEnabled(), c.noisePresent);
        EXPECT_EQ(noise.getIdx(), c.noisePresent ? 0x110B : 0x0000);
        const std::string firmwareText = driver.getDeviceFirmware();
        // rfind() with position 0 looks at the start of the text alone, so this is a prefix test.
        EXPECT_EQ(firmwareText.rfind("DSP: ", 0), 0u) << firmwareText;
        EXPECT_NE(firmwareText.find("; FPGA: "), std::string::npos);
        if (c.firmwareTextEnd != nullptr) {
            const std::string end = c.firmwareTextEnd;
            // Fatal on purpose: with a shorter text the subtraction below would wrap around and
            // substr() would throw.
            ASSERT_GE(firmwareText.size(), end.size());
            EXPECT_EQ(firmwareText.substr(firmwareText.size() - end.size()), end);
        }
        // Same limit as in the table. The parameter must read 1 whether init set it or found it
        // set already.
        if (c.subscribe && c.firmware > 0x3024) {
            EXPECT_EQ(driver.param("EnableSensorInfoOutput").get(), "1");
        }
        // Nothing init marked absent can reach the scanner afterwards.
        peer.clearLog();
        if (!c.noisePresent) {
            TraceCapture trace;
            // The refusal happens in the driver: it returns false with a warning, and the peer's
            // log stays free of SetParameter.
            EXPECT_FALSE(driver.setParameter(noise));
            EXPECT_TRUE(trace.contains("Warning"));
            EXPECT_EQ(zel3Count(peer.receivedCodes(), kZel3SetParameter), 0u);
        }
        driver.callShutdown();
    }
}

// The log is not cleared between the two inits, so the zero counts cover both. Six blocks after
// the second init means that the CAN parser block was not added again.
TEST_F(UmboZEL3Test, SecondInitAddsTheCanBlockOnceAndDefaultsWriteNothing)
{
    storeBlocks();
    auto driver = makeDriver();
    ASSERT_TRUE(driver->callInit());
    ASSERT_TRUE(driver->callInit());
    EXPECT_EQ(driver->getConfigBlocks().size(), 6u);
    EXPECT_TRUE(driver->hasConfigBlock(ConfigCANparserZEL3::kType));
    EXPECT_EQ(zel3Count(fake.receivedCodes(), kZel3SetParameter), 0u);
    EXPECT_EQ(zel3Count(fake.receivedCodes(), 0x0300), 0u); // no SetConfig
}

// What the driver sets or keeps of the scanner is no configuration: the next
// init on the same object (a restart does that) is not refused for it.
TEST_F(UmboZEL3Test, ValuesTheDriverSetsDoNotBlockTheNextInit)
{
    // Returns an action that changes one configuration value through setValues(). The inner lambda
    // copies the two pointers, since the parameters of the outer one are gone when the action
    // runs; the string literals they point to live on.
    const auto changeValue = [](const char* name, const char* text) {
        return [name, text](UmboZEL3& d) {
            ConfigValues values = d.getValues();
            values[name] = text;
            EXPECT_TRUE(d.setValues(values, false));
        };
    };
    struct Action
    {
        const char* name;
        std::function<void(UmboZEL3&)> run;
    };
    const Action actions[] = {
        {"rotate", [](UmboZEL3& d) { EXPECT_TRUE(d.rotate(12.5f)); }},
        {"rotate that fails",
         [this](UmboZEL3& d) {
             // rotate() depends on the command 0x0200, so an error reply to it makes rotate()
             // fail. The fault is removed right after, or it could disturb the next init, which is
             // the part under test.
             fake.addFault(0x0200, zel3Fault(ZelFault::ErrorReply));
             EXPECT_FALSE(d.rotate(12.5f));
             fake.clearFaults();
         }},
        {"measure mode", [](UmboZEL3& d) { EXPECT_TRUE(d.setMode(0x0303, 12.5f, 0.5f, -0.5f)); }},
        {"shot angles without scans",
         [](UmboZEL3& d) {
             UmboZEL::Timeouts t = zel3BaseTimeouts();
             // The wait for shot angles ends after 30 ms with a look every 5 ms, so the call gives
             // up after about six looks. No scan arrives, hence the null result.
             t.shotAngleLimit = std::chrono::milliseconds(30);
             t.shotAnglePoll = std::chrono::milliseconds(5);
             d.setTimeouts(t);
             EXPECT_EQ(d.getShotAngles(0x0303, 12.5f, 0.5f, -0.5f), nullptr);
         }},
        {"synchronize", [](UmboZEL3& d) { EXPECT_TRUE(d.synchronize(0.25f, false)); }},
        {"IsUpsideDown", changeValue("IsUpsideDown", "true")},
        {"INTERNMeasOptions", changeValue("INTERNMeasOptions", "4")},
    };
    // A scan area and a sync angle that the measure mode takes.
    testsupport::zel3StoreBlocks(fake, context);
    // A new driver for each action but the same fake, so what an action left in the scanner is
    // still there for the following ones.
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        auto driver = makeDriver();
        ASSERT_TRUE(driver->callInit());
        action.run(*driver);
        driver->callShutdown();
        // Opened after the first shutdown, so it captures the second init alone. Its text goes
        // into the failure message and names the reason when that init is refused.
        TraceCapture trace(TLError);
        EXPECT_TRUE(driver->callInit()) << trace.text();
        driver->callShutdown();
    }
}

TEST_F(UmboZEL3Test, ManagerMakesTheDriverForTxQ8AndRefusesMountingValuesInTheConfiguration)
{
    storeBlocks();
    // Ends without END, so each part of the test can append its own lines before closing the
    // block.
    const std::string base = "BEGIN TX-Q8 \"q8\"\n"
                             "  DeviceID = 5\n"
                             "  IPAddress = " +
                             address() +
                             "\n"
                             "  WithAutomaticRestart = false\n";
    {
        Manager manager(0);
        std::istringstream text(base + "END\n");
        ASSERT_TRUE(manager.initSystem(text, false));
        UmboZEL3* driver = nullptr;
        // The pointer is taken out of the callback and belongs to the manager; it is valid only
        // inside this scope.
        ASSERT_TRUE(manager.withFirst<UmboZEL3>([&driver](UmboZEL3& d) { driver = &d; }));
        EXPECT_EQ(driver->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
        ASSERT_TRUE(manager.runDevices());
        // Polled, because the fake serves the command on its own side and may change state a
        // moment later than the driver returns.
        EXPECT_TRUE(testsupport::waitFor([this] { return fake.isMeasuring(); }));
        ASSERT_TRUE(manager.stopDevices());
        EXPECT_FALSE(fake.isMeasuring());
        manager.shutdownSystem();
    }
    fake.clearLog();
    {
        TraceCapture trace;
        Manager manager(0);
        // OffsetX is a mounting value the device stores itself. Giving it in the configuration
        // makes initSystem() fail, with one error for the parameter, a summary with the count and
        // a hint on where to change it.
        std::istringstream text(base + "  OffsetX = 1m\nEND\n");
        EXPECT_FALSE(manager.initSystem(text, false));
        EXPECT_TRUE(trace.contains("Error\tParameter OffsetX in system configuration must not be used for this "
                                   "laserscanner. This parameter is stored in the device."));
        EXPECT_TRUE(trace.contains("has 1 parameter error(s), see above."));
        EXPECT_TRUE(trace.contains("Error\tPlease modify ZEL parameters by means of Umbo Rang-Oram (KSZ) or command "
                                   "messages."));
        manager.shutdownSystem();
    }
    // Allowed, the same value passes.
    {
        Manager manager(0);
        // Same OffsetX line as before; the one difference is AllowMountingPositionOverride, so
        // this flag alone turns the refusal into a pass.
        std::istringstream text(base + "  OffsetX = 1m\n  AllowMountingPositionOverride = true\nEND\n");
        EXPECT_TRUE(manager.initSystem(text, false));
        manager.shutdownSystem();
    }
}

// --- run and stop ---------------------------------------------------------------------------

TEST_F(UmboZEL3Test, RunStartsOnlyAScannerThatIsNotMeasuringAndASilentOneIsNotRunning)
{
    // Follows one driver through run, a second run, stop and a scanner that no longer answers.
    // Each part relies on the state the previous one left.
    auto driver = initDriver();
    ASSERT_TRUE(driver->callRun());
    EXPECT_EQ(zel3Count(fake.receivedCodes(), kZel3Start), 1u);
    EXPECT_EQ(driver->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    EXPECT_TRUE(driver->isRunning());

    // Cleared so that the zero count below belongs to the second callRun(). It returns true
    // without a Start command, since the scanner measures already.
    fake.clearLog();
    {
        TraceCapture trace;
        ASSERT_TRUE(driver->callRun());
        EXPECT_TRUE(trace.contains("is running already. Ignoring command."));
    }
    EXPECT_EQ(zel3Count(fake.receivedCodes(), kZel3Start), 0u);

    ASSERT_TRUE(driver->callStop());
    EXPECT_EQ(driver->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_FALSE(driver->isNotifyingMessages());
    EXPECT_FALSE(fake.isMeasuring());

    // The scanner falls silent: not running, and run fails.
    fake.setStatusWord(2, 3); // would read as measuring if the stale words counted
    // Both commands have to fall silent: with GetStatus alone, callRun() could still get a reply
    // to its Start command and succeed.
    fake.addFault(kZel3GetStatus, zel3Fault(ZelFault::Silence));
    fake.addFault(kZel3Start, zel3Fault(ZelFault::Silence));
    EXPECT_FALSE(driver->isRunning());
    // The timeout is what distinguishes a silent scanner from one that answers that it is idle;
    // isRunning() returns false in both cases.
    EXPECT_EQ(driver->getLastError(), OKZ_COMMAND_TIME_OUT);
    fake.clearLog();
    EXPECT_FALSE(driver->callRun());
    // One Start command goes out although the status is unknown, and it is not repeated after its
    // timeout.
    EXPECT_EQ(zel3Count(fake.receivedCodes(), kZel3Start), 1u);
    EXPECT_NE(driver->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    EXPECT_FALSE(driver->isNotifyingMessages());
}

TEST_F(UmboZEL3Test, AutoStartScannerIsNotIdledByStop)
{
    // Set before init, so the driver already knows about the auto start when init is done.
    fake.setAutoStart(true);
    auto driver = initDriver();
    EXPECT_TRUE(driver->isAutoStart());
    ASSERT_TRUE(driver->callRun());
    // The status is remembered rather than spelled out, because the point is that callStop()
    // leaves it unchanged. It returns true and sends nothing.
    const auto status = driver->getDeviceStatus();
    fake.clearLog();
    EXPECT_TRUE(driver->callStop());
    EXPECT_TRUE(fake.receivedCodes().empty());
    EXPECT_EQ(driver->getDeviceStatus(), status);
}

TEST_F(UmboZEL3Test, NoConnectionSendsNothing)
{
    // Built without configuration values and without init, so there is no connection. Index 0x1001
    // is one the driver accepts when connected, so the refusals here come from the missing
    // connection and not from the index.
    UmboZEL3 driver("zel3", context);
    UINT32 value = 0;
    EXPECT_FALSE(driver.isRunning());
    EXPECT_FALSE(driver.callRun());
    EXPECT_FALSE(driver.isConnected());
    EXPECT_FALSE(driver.setParameter(0x1001, 1));
    EXPECT_FALSE(driver.getParameter(0x1001, value));
    EXPECT_FALSE(driver.measure());
    EXPECT_FALSE(driver.setNTPTimestamp(NTPTime(UINT64(1))));
}

// --- commands ------------------------------------------------------------------------------------

TEST_F(UmboZEL3Test, ParametersByIndexRefuseAbsentIndexesAndForeignReplies)
{
    // Covers parameters addressed by number and by Param object, including replies that belong to
    // another index.
    auto driver = initDriver();
    fake.setParameterValue(0x3500, 0x1234);
    UINT32 value = 7;
    ASSERT_TRUE(driver->getParameter(0x3500, value));
    EXPECT_EQ(value, 0x1234u);

    fake.addFault(kZel3GetParameter, zel3Fault(ZelFault::OtherParameterIndex));
    // 7 differs from the stored 0x1234, so the check below proves that a failed read leaves the
    // caller's variable untouched.
    value = 7;
    EXPECT_FALSE(driver->getParameter(0x3500, value));
    EXPECT_EQ(value, 7u);

    ASSERT_TRUE(driver->setParameter(0x2208, 1));
    EXPECT_EQ(fake.getParameterValue(0x2208), std::optional<std::uint32_t>(1));

    fake.clearLog();
    {
        TraceCapture trace;
        // 0x0000 and 0x00FF are the indexes of BeamTilt and EnableDataOutput. The first two calls
        // refuse the numbers and the next two the Param objects that carry them. Four calls must
        // give four trace lines and no command.
        EXPECT_FALSE(driver->setParameter(0x0000, 5));
        EXPECT_FALSE(driver->setParameter(0x00FF, 5));
        EXPECT_FALSE(driver->setParameter(driver->param("BeamTilt")));
        EXPECT_FALSE(driver->setParameter(driver->param("EnableDataOutput")));
        EXPECT_EQ(trace.lines().size(), 4u);
    }
    EXPECT_TRUE(fake.receivedCodes().empty());

    // A Param goes by its index with the driver's conversion.
    ASSERT_TRUE(driver->setParamValue("Port", "12005"));
    ASSERT_TRUE(driver->setParameter(driver->param("Port")));
    EXPECT_EQ(fake.getParameterValue(0x1001), std::optional<std::uint32_t>(12005));
}

TEST_F(UmboZEL3Test, ClockMaskFlashAndAdjustCommands)
{
    // One driver for several groups of commands, so faults and the log are cleared between them. A
    // fault left behind would hit the next group.
    auto driver = initDriver();

    // NTP: seconds, then fraction; a lost seconds command sends no fraction.
    ASSERT_TRUE(driver->setNTPTimestamp(NTPTime((UINT64(0x11223344) << 32) | 0x55667788u)));
    const auto seconds = zel3Bodies(fake, kZel3NtpSeconds);
    const auto fractions = zel3Bodies(fake, kZel3NtpFraction);
    ASSERT_EQ(seconds.size(), 1u);
    ASSERT_EQ(fractions.size(), 1u);
    EXPECT_EQ(zel3LongLE(seconds[0], 6), 0x11223344u);
    EXPECT_EQ(zel3LongLE(fractions[0], 6), 0x55667788u);
    fake.clearLog();
    fake.addFault(kZel3NtpSeconds, zel3Fault(ZelFault::Silence));
    // One second with fraction 0. After the unanswered seconds command the fraction is left out,
    // since on its own it would not give the scanner a full time.
    EXPECT_FALSE(driver->setNTPTimestamp(NTPTime(UINT64(1) << 32)));
    EXPECT_EQ(zel3Count(fake.receivedCodes(), kZel3NtpFraction), 0u);
    fake.clearFaults();

    // RS-232 mask arithmetic; a failed send keeps the stored mask.
    fake.clearLog();
    ASSERT_TRUE(driver->enableRS232Messages(0x0008));
    ASSERT_TRUE(driver->disableRS232Messages(0x0001));
    const auto masks = zel3Bodies(fake, kZel3Rs232Mask);
    ASSERT_EQ(masks.size(), 2u);
    // The stored mask starts at 0x0207. Setting 0x0008 gives 0x020F, then clearing 0x0001 gives
    // 0x020E; the second command builds on the first.
    EXPECT_EQ(zel3LongLE(masks[0], 4), 0x020Fu);
    EXPECT_EQ(zel3LongLE(masks[1], 4), 0x020Eu);
    fake.addFault(kZel3Rs232Mask, zel3Fault(ZelFault::ErrorReply));
    EXPECT_FALSE(driver->enableRS232Messages(0x1000));
    // A successful call would have given 0x120E. Keeping 0x020E means that the stored mask follows
    // what the scanner accepted.
    EXPECT_EQ(driver->getRS232MsgMask(), 0x020Eu);
    fake.clearFaults();

    // FPGA image: the whole file plus CR LF, then the reset.
    const std::string image = tempFile(1000);
    fake.clearLog();
    ASSERT_TRUE(driver->flashFPGA(image, true));
    const auto flashes = zel3Bodies(fake, kZel3FlashFPGA);
    ASSERT_EQ(flashes.size(), 1u);
    // 1000 bytes of file plus CR LF give 1002, sent as a four-byte length at offset 6. The image
    // follows at offset 10, so the whole body has 1012 bytes.
    EXPECT_EQ(zel3LongLE(flashes[0], 6), 1002u);
    ASSERT_EQ(flashes[0].size(), 10u + 1002u);
    EXPECT_EQ(flashes[0][flashes[0].size() - 2], 0x0D);
    EXPECT_EQ(flashes[0].back(), 0x0A);
    // Polled, because the reset may reach the fake's log after flashFPGA() has returned.
    EXPECT_TRUE(testsupport::waitFor([this] { return zel3Count(fake.receivedCodes(), kZel3Reset) == 1; }));
    EXPECT_EQ(zel3Count(fake.receivedCodes(), kZel3Stop), 1u);

    // Refused or cut off: false and no reset.
    for (ZelFault fault : {ZelFault::ErrorReply, ZelFault::CloseMidMessage}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // A connection cut in an earlier pass has to be set up again first. Otherwise flashFPGA()
        // would fail for lack of a connection and the pass would prove nothing.
        if (!driver->isConnected()) {
            ASSERT_TRUE(driver->callInit());
        }
        fake.clearLog();
        fake.clearFaults();
        fake.addFault(kZel3FlashFPGA, zel3Fault(fault));
        EXPECT_FALSE(driver->flashFPGA(image, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a reset would already be on its way
        EXPECT_EQ(zel3Count(fake.receivedCodes(), kZel3Reset), 0u);
    }
    fake.clearFaults();
    {
        TraceCapture trace;
        EXPECT_FALSE(driver->flashFPGA(image + ".missing", true));
        EXPECT_TRUE(trace.contains("Could not open FPGA loader file '" + image + ".missing'"));
    }

    // The adjust mode is refused.
    EXPECT_FALSE(driver->enableAdjustMode(true, 0));
    EXPECT_EQ(driver->getLastError(), OKZ_UNAUTHORIZED);
    // The refusal above left OKZ_UNAUTHORIZED behind. It is cleared here so that the OKZ_SUCCESS
    // below belongs to the call that switches the mode off.
    driver->clearLastError();
    EXPECT_TRUE(driver->enableAdjustMode(false, 0));
    EXPECT_EQ(driver->getLastError(), OKZ_SUCCESS);
    EXPECT_FALSE(driver->measure(0, 0, 0, 0));
    EXPECT_EQ(driver->getLastError(), OKZ_UNAUTHORIZED);
}

// Values too large for the signed 16-bit fields must stop at the limits. If they wrapped instead,
// a very fast vehicle could be reported as driving backwards.
TEST_F(UmboZEL3Test, EgoMotionIsClampedToSixteenBits)
{
    auto driver = initDriver();
    VehicleStateBasic state;
    state.set(ptime(boost::gregorian::date(2020, 1, 1)), 0.0, 0.0, 0.0f, 400.0f, -10.0f, 0.5f, 0.0f);
    ASSERT_TRUE(driver->sendVehicleState(state));
    // Polls until a message of type 0x2850 is in the log. It also makes sure that the loop below
    // finds at least one, as an empty loop would pass without checking anything.
    ASSERT_TRUE(testsupport::waitFor([this] {
        for (const auto& r : fake.received()) {
            if (r.dataType == 0x2850) {
                return true;
            }
        }
        return false;
    }));
    for (const auto& r : fake.received()) {
        if (r.dataType == 0x2850) {
            ASSERT_EQ(r.body.size(), 10u);
            // The cast brings back the sign: the bytes 00 80 read as 0x8000, which is -32768 as
            // INT16.
            EXPECT_EQ(static_cast<INT16>(zel3WordLE(r.body, 2)), 32767);  // 400 m/s
            EXPECT_EQ(static_cast<INT16>(zel3WordLE(r.body, 8)), -32768); // -10 rad/s
        }
    }
}

// --- replay ----------------------------------------------------------------------------------

TEST_F(UmboZEL3Test, ReplayModeStatesAndTheBusThatOutlivesIt)
{
    // Follows replay mode through on, refused off, off and on again. There is no replay bus before
    // the first activation.
    auto driver = initDriver();
    EXPECT_EQ(driver->getReplaySerializer(), nullptr);
    ASSERT_TRUE(driver->activateReplayMode(7));
    auto codes = fake.receivedCodes();
    // Activation stops the measurement first and then sends operating state 2; the body is checked
    // after the size, so the index [0] exists.
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0], kZel3Stop);
    EXPECT_EQ(codes[1], kZel3OperatingState);
    EXPECT_EQ(zel3WordLE(zel3Bodies(fake, kZel3OperatingState)[0], 4), 2);
    Serializer* replay = driver->getReplaySerializer();
    ASSERT_NE(replay, nullptr);
    // A scan published on the replay bus goes to the scanner.
    fake.clearLog();
    Scan scan;
    const ptime start(boost::gregorian::date(2020, 1, 1), boost::posix_time::seconds(1));
    scan.setStartTimestamp(start);
    // 80 ms is one turn at 12.5 Hz. The scanner information below carries the same start and end
    // times.
    scan.setEndTimestamp(start + boost::posix_time::milliseconds(80));
    // Without scanner information the scan is incomplete: nothing is sent.
    replay->notifyMessageHandlers(scan, 1);
    EXPECT_TRUE(zel3Bodies(fake, 0x0800).empty());
    ScannerInfo info;
    info.setDeviceID(1);
    info.setTimestamps(start, start + boost::posix_time::milliseconds(80));
    ScannerInfoVector infos{info};
    scan.setScannerInfos(infos);
    replay->notifyMessageHandlers(scan, 1);
    // It goes to the scanner in the scanner's own form.
    const auto loads = zel3Bodies(fake, 0x0800);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(zel3WordLE(loads[0], 4), 0x2202);
    {
        TraceCapture trace;
        EXPECT_FALSE(driver->activateReplayMode(7));
        EXPECT_TRUE(trace.contains("Warning\tzel3: Replay mode is activated already") ||
                    trace.contains("Replay mode is activated already"));
    }

    // State 3 refused: replay stays active, with an Error.
    fake.clearLog();
    fake.addFault(kZel3OperatingState, zel3Fault(ZelFault::ErrorReply));
    {
        // The scanner refuses to leave replay, so the driver has to stay in it. If it switched
        // over anyway, driver and scanner would disagree about the mode.
        TraceCapture trace;
        driver->deactivateReplayMode(7);
        EXPECT_TRUE(trace.contains("Error"));
    }
    EXPECT_TRUE(driver->isReplayModeActive());
    EXPECT_EQ(driver->getReplaySerializer(), replay);
    fake.clearFaults();

    fake.clearLog();
    driver->deactivateReplayMode(7);
    EXPECT_FALSE(driver->isReplayModeActive());
    codes = fake.receivedCodes();
    ASSERT_EQ(codes.size(), 2u);
    // The reverse of activation: first operating state 3, then Start. The measurement starts again
    // only after the scanner has accepted the state.
    EXPECT_EQ(codes[0], kZel3OperatingState);
    EXPECT_EQ(codes[1], kZel3Start);
    EXPECT_EQ(zel3WordLE(zel3Bodies(fake, kZel3OperatingState)[0], 4), 3);
    // The getter answers null outside replay mode, while the object behind the old pointer stays
    // alive.
    EXPECT_EQ(driver->getReplaySerializer(), nullptr);
    // The bus handed out earlier is still there (ASan watches this).
    EXPECT_TRUE(replay->isAlive());
    {
        TraceCapture trace;
        driver->deactivateReplayMode(7);
        EXPECT_TRUE(trace.contains("Function DeactivateReplayMode: Replay mode is deactivated already"));
    }
    ASSERT_TRUE(driver->activateReplayMode(7));
    // The same object comes back, so a caller that kept the pointer from the first activation can
    // go on using it.
    EXPECT_EQ(driver->getReplaySerializer(), replay);
}

// --- subscription -------------------------------------------------------------------------------

TEST_F(UmboZEL3Test, SensorInfoSubscriptionIsUndoneOnlyWhenThisDriverMadeIt)
{
    // Two drivers in turn on one fake: the first fails to subscribe, the second succeeds. The
    // scanner's value starts at 0, so init sees a subscription that is still to be made.
    storeBlocks();
    fake.setParameterValue(0x2208, 0);
    {
        // Init still succeeds when the subscription is refused. The parameter stays 0 and the
        // driver does not count the subscription as its own.
        fake.addFault(kZel3SetParameter, zel3Fault(ZelFault::ErrorReply));
        auto driver = makeDriver({{"SubscribeSensorInfos", "true"}});
        TraceCapture trace;
        ASSERT_TRUE(driver->callInit());
        EXPECT_TRUE(trace.contains("Could not subscribe SensorInfos (Parameter 0x2208 could not be set to 1)"));
        EXPECT_EQ(driver->param("EnableSensorInfoOutput").get(), "0");
        EXPECT_FALSE(driver->isSensorInfoSubscribedByUs());
        fake.clearFaults();
        fake.clearLog();
        driver->callShutdown();
        // Having subscribed nothing, the driver must send no SetParameter at shutdown. A reset to
        // 0 here could take the data away from another client that had subscribed.
        EXPECT_EQ(zel3Count(fake.receivedCodes(), kZel3SetParameter), 0u);
    }
    {
        auto driver = makeDriver({{"SubscribeSensorInfos", "true"}});
        ASSERT_TRUE(driver->callInit());
        EXPECT_EQ(driver->param("EnableSensorInfoOutput").get(), "1");
        EXPECT_TRUE(driver->isSensorInfoSubscribedByUs());
        EXPECT_EQ(fake.getParameterValue(0x2208), std::optional<std::uint32_t>(1));
        // Shutdown writes the 0 back into the scanner and into the driver's own parameter, which
        // undoes the 1 that init set.
        driver->callShutdown();
        EXPECT_EQ(fake.getParameterValue(0x2208), std::optional<std::uint32_t>(0));
        EXPECT_EQ(driver->param("EnableSensorInfoOutput").get(), "0");
    }
}

// --- threads ------------------------------------------------------------------------------------

TEST_F(UmboZEL3Test, InitBesideDialogCallsFromAnotherThread)
{
    // Repeats init while a second thread keeps sending commands through the same driver. Init has
    // to succeed each time and the test has to end, which a deadlock between the two threads would
    // prevent.
    storeBlocks();
    auto driver = makeDriver();
    ASSERT_TRUE(driver->callInit());
    // Atomic, because the main thread writes it while the other one reads it; with a plain bool
    // this would be a data race.
    std::atomic<bool> done{false};
    std::thread dialog([&] {
        UINT32 value = 0;
        while (!done.load()) {
            // The results are ignored: a call that meets an init in progress may fail. What
            // matters is that it returns and does not disturb the init.
            driver->getParameter(0x3500, value);
            driver->setNTPTimestamp(universalTime());
            driver->isRunning();
        }
    });
    for (int i = 0; i < 3; ++i) {
        // EXPECT and not ASSERT: a fatal assertion would leave the test before join(), and
        // destroying a thread that is still joinable ends the whole process.
        EXPECT_TRUE(driver->callInit());
    }
    // Has to come before join(), or the loop in the other thread would run on and join() would not
    // return. The thread uses driver and done by reference, so both must live until then.
    done.store(true);
    dialog.join();
}

} // namespace
