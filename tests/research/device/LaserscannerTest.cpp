// The scanner type names are tested in both library variants; the converter
// (RANGORAM_CONVERTER_BUILD) has no device framework, so the scanner base is
// tested in the workbench variant only.
#include "research/device/Laserscanner.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#ifndef RANGORAM_CONVERTER_BUILD
#include "research/config/ConfigValues.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/messages/Serializer.hpp"

#include <cmath>
#include <tuple>
#include <vector>
#endif

using namespace vard::research;
using testsupport::TraceCapture;

namespace {
// Pairs a numeric scanner type with its text, both for types that have a name and for numbers that
// have none.
struct TypeCase
{
    int value;
    const char* name;
};
// Used in both directions, number to name and name to number, so each number and each name may
// occur only once. The numbers have gaps, and a number in a gap must give the "Unknown Type" text.
const TypeCase kNamedTypes[] = {
    {0, "TypeAutomotive"},         {1, "TypeML"},
    {2, "TypeTolvikA0"},           {3, "TypeTolvikXT"},
    {4, "TypeECU"},                {5, "TypeUmboZEL1"},
    {6, "TypeUmboZEL3"},           {7, "TypeUmboZEL3UpsideDown"},
    {8, "TypeUmboZEL3_8Lines"},    {16, "TypeUmboZEL5"},
    {17, "TypeUmboZEL5W"},         {24, "TypeVardTXQ8730512K36"},
    {25, "TypeUmboZEL5W_8Lines"},  {32, "TypeVardTXQ8"},
    {33, "TypeVardTXQ8W"},         {40, "TypeVardTXQ8_8Lines"},
    {41, "TypeVardTXQ8W_8Lines"},  {42, "TypeVardTXQ8_8Lines_Tracking"},
    {48, "TypeUmboZELette"},       {80, "TypeVardKRT32"},
    {81, "TypeVardKRT21"},         {82, "TypeVardOPAL"},
    {83, "TypeVardKRT65"},         {84, "TypeVardPLT71"},
    {85, "TypeVardVUK620"},        {86, "TypeVardVUK840"},
    {87, "TypeVardKRT54"},         {88, "TypeVardG420"},
    {89, "TypeVardG4200"},         {96, "TypeVardTXW2"},
    {129, "TypeVard3DCAM"},        {130, "TypeKinect"},
    {131, "TypeVelumScanner"},     {240, "TypeVardJXA720"},
    {255, "TypeKQD7000"},
};
} // namespace

TEST(LaserscannerTest, ScannerTypeNames)
{
    for (const TypeCase& c : kNamedTypes) {
        EXPECT_EQ(Laserscanner::scannerTypeToString(static_cast<Laserscanner::ScannerType>(c.value)), c.name)
            << c.value;
    }
    // Numbers from the gaps of the table. The text shows them as four upper-case hex digits, so
    // 254 becomes 0x00FE.
    const TypeCase unnamed[] = {{9, "Unknown Type 0x0009"}, {254, "Unknown Type 0x00FE"}, {128, "Unknown Type 0x0080"}};
    for (const TypeCase& c : unnamed) {
        EXPECT_EQ(Laserscanner::scannerTypeToString(static_cast<Laserscanner::ScannerType>(c.value)), c.name)
            << c.value;
    }
    // Guards the table itself: a line added or lost has to be matched here.
    EXPECT_EQ(std::size(kNamedTypes), 35u);
    EXPECT_EQ(Laserscanner::TypeUmboZEL3, 6);
    // The type has to stay one byte wide, which still holds the largest number in the table, 255.
    EXPECT_EQ(sizeof(Laserscanner::ScannerType), 1u);
}

TEST(LaserscannerTest, ScannerTypeFromName)
{
    TraceCapture trace;
    for (const TypeCase& c : kNamedTypes) {
        EXPECT_EQ(Laserscanner::stringToScannerType(c.name), c.value) << c.name;
    }
    // No trace line for any known name. This matters most for "TypeECU": its value is also the
    // answer for unknown text, so only the silent trace tells the two apart.
    EXPECT_EQ(trace.text(), "");

    // Exact spelling only; anything else is TypeECU with an Error line.
    for (const char* text : {"typeumbozel3", "TypeUmboZEL3 ", "", "Unknown Type 0x0009"}) {
        // Cleared in each round because the whole list of lines is compared, not just searched.
        // The last text shows that the output for an unnamed type cannot be read back into its
        // number.
        trace.clear();
        EXPECT_EQ(Laserscanner::stringToScannerType(text), Laserscanner::TypeECU) << text;
        EXPECT_EQ(trace.lines(), std::vector<std::string>{std::string("Error\tUnknown dataType string: ") + text});
    }
}

#ifndef RANGORAM_CONVERTER_BUILD

namespace {

// A scanner driver with scripted answers; it measures by storing the values
// like the base and records what it was asked.
class FakeScanner : public Laserscanner
{
public:
    using Ptr = std::unique_ptr<FakeScanner, Device::Deleter>;

    // The constructor is private, so scanners are made here and released through Device::Deleter.
    static Ptr create(Serializer& bus, const ConfigValues& block) { return Ptr(new FakeScanner(bus, block)); }

    // Gives a block that is valid without any entries. The ID is written first, so the entries of
    // a test are added to it or replace it.
    static ConfigValues block(std::initializer_list<std::pair<const char*, const char*>> entries = {})
    {
        ConfigValues values("FakeScanner", "front");
        values["DeviceID"] = "3";
        for (const auto& [name, value] : entries) {
            values[name] = value;
        }
        return values;
    }

    void shutdown() override {}
    bool idle() override
    {
        ++idleCalls;
        // Calls the base version by name to store the current values with bit 0, the laser bit,
        // cleared: options 3 become 2. The override below would set the bit again and record a
        // measurement that no one asked for.
        Laserscanner::measure(getScanFrequency(), getScanStartAngle(), getScanEndAngle(),
                              getMeasurementOptions() & ~1u);
        // The scripted result comes after the values were stored, so even an idle() that reports
        // failure leaves the laser bit off.
        return idleResult;
    }
    // This override hides the other overloads of measure(), and the using declaration after it
    // brings them back into view.
    bool measure(float frequency, float startAngle, float endAngle, UINT32 options) override
    {
        // Records the options as they were passed in, before the laser bit is added for storing. A
        // call with 2 is therefore recorded as 2 but stored as 3.
        measureCalls.emplace_back(frequency, startAngle, endAngle, options);
        return Laserscanner::measure(frequency, startAngle, endAngle, options | 1u);
    }
    using Laserscanner::measure;
    bool isSynchronized() const override { return false; }
    ScannerType getScannerType() const override { return TypeUmboZEL3; }
    bool getStatus(UINT32& status, Error& error, float& temperature, std::string& version) override
    {
        ++statusCalls;
        status = 0x42;
        error = Error(OKZ_SUCCESS);
        temperature = 31.5f;
        // The version is written only on success, so after a failed call the caller's text is as
        // it was before.
        if (statusResult) {
            version = statusVersion;
        }
        return statusResult;
    }

    // What the decoder does for every point of a scan.
    void decode(bool rearSide)
    {
        // The lock covers the check of the handler and all calls to it. The handler therefore runs
        // with the mutex held and must not take it again itself.
        std::lock_guard<std::mutex> lock(getScanStatMutex());
        const auto& handler = getScanStatisticsHandler();
        if (!handler) {
            return;
        }
        for (const ScanPoint& point : getScanBuffer().getPointList()) {
            // The channel is passed as the layer and the subchannel as the echo. The pointer leads
            // into the scan buffer, so a handler should copy what it wants to keep.
            handler(rearSide ? 1 : 0, point.getChannel(), point.getSubchannel(), &point);
        }
    }
    Scan& scan() { return getScanBuffer(); }
    // Sets the remembered version text directly, so that a test can choose the starting point of
    // getFirmwareVersion() without asking the scanner.
    void setStoredFirmwareVersion(const std::string& text) { m_firmwareVersion = text; }
    const std::string& storedFirmwareVersion() const { return m_firmwareVersion; }

    int idleCalls = 0;
    bool idleResult = true;
    // One entry for each measure() call that reached the override, in the order of the calls:
    // frequency, start angle, end angle, options.
    std::vector<std::tuple<float, float, float, UINT32>> measureCalls;
    int statusCalls = 0;
    bool statusResult = true;
    std::string statusVersion;

private:
    FakeScanner(Serializer& bus, const ConfigValues& block) : Laserscanner("FakeScanner", "front", bus)
    {
        // The parameters already exist at this point, defined by the base constructors; a block
        // that does not validate ends the construction with an exception.
        fillValuesValidateOrExcept(block);
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
};

struct LaserscannerFixture : ::testing::Test
{
    Serializer bus;
};

// Rounded to float once, so it can be compared exactly with the stored float angles inside a
// tuple, where no tolerance applies.
constexpr float kHalfPi = static_cast<float>(M_PI / 2);

} // namespace

TEST_F(LaserscannerFixture, ParametersAndTheirDefaults)
{
    auto scanner = FakeScanner::create(bus, FakeScanner::block());
    EXPECT_FLOAT_EQ(scanner->getScanFrequency(), 12.5f);
    EXPECT_FLOAT_EQ(scanner->getScanStartAngle(), kHalfPi);
    EXPECT_FLOAT_EQ(scanner->getScanEndAngle(), -kHalfPi);
    EXPECT_EQ(scanner->getMeasurementOptions(), 0u);
    EXPECT_FALSE(scanner->isRunning());
    EXPECT_FALSE(scanner->getIsSyncMaster());
    EXPECT_FLOAT_EQ(scanner->getOffsetX(), 0.0f);
    EXPECT_EQ(scanner->getDeviceID(), 3);
    // The category is known from construction on, with no system state connected.
    EXPECT_EQ(scanner->getCategory(), SystemState::LASERSCANNER);

    struct ParamCase
    {
        const char* name;
        Param::ParamType type;
        const char* defaultText;
        const char* description;
    };
    const std::string angleNote =
        " The laserscanner mirror rotates clockwise i.e. towards negative angles, which means the start angle is a "
        "larger value than the end angle.";
    // These strings must live as long as the table below, which keeps only the pointers from
    // c_str().
    const std::string startDescription = "Start angle of the scan area." + angleNote;
    const std::string endDescription = "End angle of the scan area." + angleNote;
    const ParamCase cases[] = {
        {"ScanFrequency", Param::Frequency, "12.5 Hz", ""},
        {"ScanStartAngle", Param::Angle, "90 deg", startDescription.c_str()},
        {"ScanEndAngle", Param::Angle, "-90 deg", endDescription.c_str()},
        {"INTERNMeasOptions", Param::IntegerUINT32, "0", "Internal"},
        {"SyncAngle", Param::Angle, "0 deg", ""},
        {"IsSyncMaster", Param::Bool, "false",
         "In a fusion system with two laserscanners, this flag designates the synchronisation master."},
        {"HAngleOffset", Param::Angle, "0 deg", "Mounting position offset: Horizontal angle offset (yaw angle)."},
        {"VAngleOffset", Param::Angle, "0 deg", "Mounting position offset: Vertical angle offset (pitch angle)."},
        {"RAngleOffset", Param::Angle, "0 deg", "Mounting position offset: Roll angle offset."},
        {"IsUpsideDown", Param::Bool, "false", ""},
        {"OffsetX", Param::Length, "0 cm", "Mounting position offset: Shift in x-direction"},
        {"OffsetY", Param::Length, "0 cm", "Mounting position offset: Shift in y-direction"},
        {"OffsetZ", Param::Length, "0 cm", "Mounting position offset: Shift in z-direction"},
        {"PointMinDist", Param::Length, "0 cm", ""},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT, so that a missing parameter ends the test here instead of being looked up in
        // the next line.
        ASSERT_TRUE(scanner->hasParam(c.name));
        const Param& p = scanner->param(c.name);
        EXPECT_EQ(p.getName(), c.name);
        EXPECT_EQ(p.getType(), c.type);
        // Defaults are compared as text with their unit. The getters above give the converted
        // value, for example pi/2 for "90 deg".
        EXPECT_EQ(p.getDefaultValue(), c.defaultText);
        EXPECT_EQ(p.getDescription(), c.description);
        EXPECT_EQ(p.getAccessLevel(), Param::Maintainer);
        EXPECT_EQ(p.getGroupName(), "");
        EXPECT_FALSE(p.isRequired());
    }
    // The six standard parameters of a device and these fourteen.
    EXPECT_EQ(scanner->getNumParams(), 20u);
}

TEST_F(LaserscannerFixture, ConfiguredValuesReachTheStoredValues)
{
    auto scanner = FakeScanner::create(
        bus, FakeScanner::block({{"ScanFrequency", "25 Hz"}, {"ScanStartAngle", "45 deg"}, {"ScanEndAngle", "-60 deg"},
                                 {"IsSyncMaster", "true"}, {"OffsetX", "150 cm"}, {"HAngleOffset", "-90 deg"},
                                 {"PointMinDist", "20 cm"}, {"IsUpsideDown", "true"}}));
    // The getters answer in hertz, radians and metres whatever unit the block used: 150 cm reads
    // as 1.5, -60 deg as -pi/3 and 20 cm as 0.2.
    EXPECT_FLOAT_EQ(scanner->getScanFrequency(), 25.0f);
    EXPECT_FLOAT_EQ(scanner->getScanStartAngle(), kHalfPi / 2);
    EXPECT_FLOAT_EQ(scanner->getScanEndAngle(), static_cast<float>(-M_PI / 3));
    EXPECT_TRUE(scanner->getIsSyncMaster());
    EXPECT_TRUE(scanner->getIsUpsideDown());
    EXPECT_FLOAT_EQ(scanner->getOffsetX(), 1.5f);
    EXPECT_FLOAT_EQ(scanner->getYawOffset(), -kHalfPi);
    EXPECT_FLOAT_EQ(scanner->getPointMinDist(), 0.2f);
}

TEST_F(LaserscannerFixture, RunMeasuresWithTheStoredValuesUnlessRunningAlready)
{
    auto scanner = FakeScanner::create(bus, FakeScanner::block({{"ScanFrequency", "25 Hz"}, {"INTERNMeasOptions", "2"}}));
    EXPECT_FALSE(scanner->isRunning());
    TraceCapture trace;
    EXPECT_TRUE(scanner->run());
    ASSERT_EQ(scanner->measureCalls.size(), 1u);
    // run() hands over the configured options 2 unchanged; it is measure() that switches the laser
    // on.
    EXPECT_EQ(scanner->measureCalls[0], std::make_tuple(25.0f, kHalfPi, -kHalfPi, 2u));
    EXPECT_TRUE(scanner->isRunning());
    // The stored options are now 2 | 1 = 3, and that set laser bit is what makes a further run()
    // count as a duplicate.
    EXPECT_EQ(Laserscanner::getMode(scanner->getMeasurementOptions()), 3u);

    // Running already: only the duplicate line.
    EXPECT_TRUE(scanner->run());
    EXPECT_EQ(scanner->measureCalls.size(), 1u);
    EXPECT_TRUE(trace.contains(
        "Debug\tDuplicate RUN command: FakeScanner \"front\" is running already. Ignoring command."));

    // Stop goes through idle while running, and asks nothing when not.
    scanner->idleResult = false;
    // The failure of idle() is passed on, but the scanner no longer counts as running, because
    // idle() had already stored 3 & ~1 = 2.
    EXPECT_FALSE(scanner->stop());
    EXPECT_EQ(scanner->idleCalls, 1);
    EXPECT_FALSE(scanner->isRunning());
    // With the laser bit off there is nothing to stop, so the result is true although idleResult
    // is still false.
    EXPECT_TRUE(scanner->stop());
    EXPECT_EQ(scanner->idleCalls, 1);
}

TEST_F(LaserscannerFixture, ConfiguredLaserOnCountsAsRunning)
{
    auto scanner = FakeScanner::create(bus, FakeScanner::block({{"INTERNMeasOptions", "1"}}));
    // The device status is still DEVICE_NOT_INITIALIZED from the constructor. For a scanner,
    // isRunning() goes by the laser bit in the options, and here the block has set it.
    EXPECT_TRUE(scanner->isRunning());
    EXPECT_TRUE(scanner->isLaserOn());
    EXPECT_TRUE(scanner->run());
    // run() reports success but sends nothing, since it takes the configured bit as proof that the
    // scanner is measuring.
    EXPECT_TRUE(scanner->measureCalls.empty());
    EXPECT_TRUE(scanner->stop());
    EXPECT_EQ(scanner->idleCalls, 1);
}

TEST_F(LaserscannerFixture, CommandsStoreTheirValues)
{
    auto scanner = FakeScanner::create(bus, FakeScanner::block());
    EXPECT_TRUE(scanner->rotate(5.0f));
    EXPECT_FLOAT_EQ(scanner->getScanFrequency(), 5.0f);
    // Stores all four values without going through measure(). Options 2 leave bit 0 clear, so the
    // scanner is still not running afterwards.
    EXPECT_TRUE(scanner->adjust(10.0f, 1.0f, -1.0f, 2u));
    EXPECT_FLOAT_EQ(scanner->getScanFrequency(), 10.0f);
    EXPECT_FLOAT_EQ(scanner->getScanStartAngle(), 1.0f);
    EXPECT_FLOAT_EQ(scanner->getScanEndAngle(), -1.0f);
    EXPECT_EQ(scanner->getMeasurementOptions(), 2u);
    EXPECT_FALSE(scanner->isRunning());
    // The values that run() then measures with.
    EXPECT_TRUE(scanner->run());
    EXPECT_EQ(scanner->measureCalls.back(), std::make_tuple(10.0f, 1.0f, -1.0f, 2u));

    // Stores the angle and the master flag together, replacing what the parameters SyncAngle and
    // IsSyncMaster had set.
    EXPECT_TRUE(scanner->synchronize(0.5f, true));
    EXPECT_FLOAT_EQ(scanner->getSyncAngle(), 0.5f);
    EXPECT_TRUE(scanner->getIsSyncMaster());
    EXPECT_FALSE(scanner->isAutoStart());
    EXPECT_EQ(scanner->getScannerTypeAsString(), "TypeUmboZEL3");

    // The mode is the two lowest bits of the options and the rest is ignored: 7 gives 3, 4 gives
    // 0, and 0xFFFFFFFE gives 2.
    const std::pair<UINT32, UINT32> modes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {7, 3}, {0xFFFFFFFE, 2}};
    for (const auto& [options, mode] : modes) {
        EXPECT_EQ(Laserscanner::getMode(options), mode) << options;
        EXPECT_EQ(Laserscanner::isLaserOn(options), (options & 1u) != 0) << options;
    }
}

TEST(LaserscannerVersionTest, VersionTextConversions)
{
    // Hex digits grouped as one, one and two: 0x2A05 becomes "2.A.05". Only the lower 16 bits
    // count, so 0x31234 reads like 0x1234, and 0xFFFF stands for no version.
    const std::pair<UINT32, const char*> toText[] = {
        {0xFFFF, "n/a"}, {0x1234, "1.2.34"}, {0x2A05, "2.A.05"}, {0x0100, "0.1.00"},
        {0x0000, "0.0.00"}, {0xFFFE, "F.F.FE"}, {0x31234, "1.2.34"},
    };
    for (const auto& [value, text] : toText) {
        EXPECT_EQ(Laserscanner::int2Version(value), text) << std::hex << value;
    }
    // The way back accepts small letters, a single digit in the last group and text after the
    // version. Text in front, other separators and groups that are too long give 0xFFFF. "F.F.FF"
    // gives the same number, so it cannot be told from a failure.
    const std::pair<const char*, UINT32> toInt[] = {
        {"1.2.34", 0x1234}, {"2.A.05", 0x2A05}, {"2.a.5", 0x2A05}, {"0.1.00", 0x0100}, {"F.F.FE", 0xFFFE},
        {"F.F.FF", 0xFFFF}, {"1.2.34 beta", 0x1234}, {"1.2", 0xFFFF}, {"FW 1.2.34", 0xFFFF}, {"", 0xFFFF},
        {"10.2.34", 0xFFFF}, {"1.10.34", 0xFFFF}, {"1.2.100", 0xFFFF}, {"1-2-34", 0xFFFF}, {"1.2,34", 0xFFFF},
        {"-1.2.34", 0xFFFF},
    };
    for (const auto& [text, value] : toInt) {
        EXPECT_EQ(Laserscanner::version2Int(text), value) << text;
    }
}

TEST_F(LaserscannerFixture, FirmwareVersionFromTheStoredTextOrTheScanner)
{
    auto scanner = FakeScanner::create(bus, FakeScanner::block());
    scanner->setStoredFirmwareVersion("1.2.34");
    EXPECT_EQ(scanner->getFirmwareVersion(), 0x1234u);
    // A usable stored text is enough; the scanner is not asked at all.
    EXPECT_EQ(scanner->statusCalls, 0);

    // No usable stored text: the scanner's answer is kept and parsed.
    for (const char* stored : {"", "0.0.00", "F.F.FF", "garbage"}) {
        SCOPED_TRACE(stored);
        scanner->setStoredFirmwareVersion(stored);
        scanner->statusVersion = "2.A.05";
        scanner->statusCalls = 0;
        EXPECT_EQ(scanner->getFirmwareVersion(), 0x2A05u);
        EXPECT_EQ(scanner->statusCalls, 1);
        // The scanner's answer replaces the stored text, so a later call can do without asking.
        EXPECT_EQ(scanner->storedFirmwareVersion(), "2.A.05");
    }

    scanner->setStoredFirmwareVersion("");
    scanner->statusResult = false;
    // A failed status query and an answer that cannot be parsed both end in 0xFFFF, so the caller
    // cannot tell them apart by the number.
    EXPECT_EQ(scanner->getFirmwareVersion(), 0xFFFFu);
    scanner->statusResult = true;
    scanner->statusVersion = "unknown";
    EXPECT_EQ(scanner->getFirmwareVersion(), 0xFFFFu);
}

TEST_F(LaserscannerFixture, DefaultAnswersRefuseFlashingAndReplay)
{
    auto scanner = FakeScanner::create(bus, FakeScanner::block());
    TraceCapture trace;
    EXPECT_FALSE(scanner->flashFirmware("/tmp/image.bin"));
    EXPECT_TRUE(trace.contains(
        "Error\tFakeScanner \"front\": Updating firmware image currently not supported by this laserscanner"));
    trace.clear();
    EXPECT_FALSE(scanner->activateReplayMode(1));
    EXPECT_EQ(trace.lines(), std::vector<std::string>{"Error\tReplay mode not supported by this laserscanner"});
    trace.clear();
    // Callers have to be ready for a null pointer from a scanner without replay support.
    EXPECT_EQ(scanner->getReplaySerializer(), nullptr);
    EXPECT_EQ(trace.lines(), std::vector<std::string>{
                                 "Error\tReplay mode not supported by this laserscanner ==> no valid serializer"});
    trace.clear();
    scanner->deactivateReplayMode(1);
    // Switching replay off is silent, unlike switching it on, so it may be called without a replay
    // ever having been active.
    EXPECT_EQ(trace.text(), "");
}

TEST_F(LaserscannerFixture, ScanStatisticsHandlerSeesEveryDecodedPoint)
{
    auto scanner = FakeScanner::create(bus, FakeScanner::block());
    // Three points with distances 10, 11 and 12 and subchannels 0, 1 and 0, so a swap of layer and
    // echo would show in the result.
    for (UINT8 layer = 0; layer < 3; ++layer) {
        ScanPoint& p = scanner->scan().addNewPoint();
        p.setChannel(layer);
        p.setSubchannel(static_cast<UINT8>(layer % 2));
        p.setPolar(10.0f + layer, 0.1f, 0.0f);
    }
    scanner->decode(false); // no handler yet: nothing happens

    std::vector<std::tuple<int, int, int, float>> seen;
    scanner->setScanStatisticsHandler([&](UINT8 rear, UINT8 layer, UINT8 echo, const ScanPoint* point) {
        // Copies the distance at once instead of keeping the pointer into the scan buffer.
        seen.emplace_back(rear, layer, echo, point->getDist());
    });
    scanner->decode(true);
    scanner->decode(false);
    const std::vector<std::tuple<int, int, int, float>> expected = {
        {1, 0, 0, 10.0f}, {1, 1, 1, 11.0f}, {1, 2, 0, 12.0f}, {0, 0, 0, 10.0f}, {0, 1, 1, 11.0f}, {0, 2, 0, 12.0f},
    };
    // Order matters too: the rear pass was decoded first, and within a pass the points come in the
    // order they were added.
    EXPECT_EQ(seen, expected);

    // An empty function removes the handler, so the following decode() adds nothing. The handler
    // refers to seen, which is destroyed before the scanner, so it should not stay registered.
    scanner->setScanStatisticsHandler({});
    scanner->decode(true);
    EXPECT_EQ(seen.size(), expected.size());
}

#endif // RANGORAM_CONVERTER_BUILD
