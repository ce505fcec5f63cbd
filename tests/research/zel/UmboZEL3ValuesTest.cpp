/*
 * Drives the UmboZEL3 driver's value handling against a fake scanner that holds configuration
 * blocks and logs what it receives. A typical test stores blocks in the fake, lets callInit read
 * them, clears the log, and then changes value texts, XML or binary backups through the driver.
 * The result is judged from three sides: the return value, the trace lines, and the commands or
 * blocks that reached the fake. Restore tests use a second fake and driver, so that source and
 * target start with different blocks.
 */
#include "research/zel/UmboZEL3.hpp"

#include "research/config/ticpp.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"
#include "support/Zel3TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <unistd.h>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::FakeZelScanner;
using testsupport::TraceCapture;
using testsupport::ZelBytes;

namespace {

// Command codes as zel3CountCode takes them, with the command number in the high byte:
// SetParameter is command 0x10, goes out as the bytes 10 00, and is counted here as 0x1000.
constexpr std::uint16_t kValuesSetParameter = 0x1000;
constexpr std::uint16_t kValuesReadConfig = 0x0500;
constexpr std::uint16_t kValuesSaveConfig = 0x0400;
constexpr std::uint16_t kValuesSetConfig = 0x0300;

// Counts matching lines, not occurrences: a line that holds the text twice still adds one.
std::size_t valuesLines(const TraceCapture& trace, const std::string& part)
{
    std::size_t n = 0;
    for (const std::string& line : trace.lines()) {
        n += line.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

class UmboZEL3ValuesTest : public ::testing::Test
{
protected:
    // The edit goes to zel3StoreBlocks, so the changed fields are already in the scanner's blocks
    // when callInit reads them. The driver uses the fixture's fake and context and is owned by the
    // test body, so it is destroyed before them.
    std::unique_ptr<UmboZEL3> initDriver(const std::function<void(UmboZEL3&)>& edit = {})
    {
        testsupport::zel3StoreBlocks(fake, context, edit);
        auto driver = testsupport::zel3MakeDriver(fake, context);
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value. After a failed init the test goes on with the driver as it is.
        EXPECT_TRUE(driver->callInit());
        // Drops the commands of the init, so that counts in the test body start at zero and cover
        // only what the test itself causes.
        fake.clearLog();
        return driver;
    }

    std::string tempPath(const std::string& name) { return m_dir.file(name).string(); }

    // The driver's XML export saved as a backup file `name` (root "System");
    // its path, and its text in `text`.
    std::string saveBackup(const UmboZEL3& driver, const std::string& name, std::string& text)
    {
        // The export returns a raw pointer that the caller must delete; the unique_ptr does so
        // when the helper returns.
        std::unique_ptr<ticpp::Element> exported(driver.configExportXML());
        ticpp::Document document;
        ticpp::Element root("System");
        // The element goes into root before root goes into the document. In this order it makes no
        // difference whether an insert copies its argument.
        root.InsertEndChild(*exported);
        document.InsertEndChild(root);
        const std::string path = tempPath(name);
        document.SaveFile(path);
        // The text is read back from the saved file instead of being printed from the document, so
        // a test that edits it and writes it again starts from exactly what the import would read.
        std::stringstream in;
        in << std::ifstream(path).rdbuf();
        text = in.str();
        return path;
    }

    FakeZelScanner fake;
    // Has to stand before the context, which is built from it: members are constructed in the
    // order of declaration and destroyed in reverse.
    Serializer bus;
    BasicDeviceContext context{bus};
    testsupport::TempDir m_dir;
};

// --- checks ------------------------------------------------------------------------------------------

struct ValuesCheckCase
{
    // A row sets just this one value, so a refusal can only come from the check of that value.
    const char* name;
    const char* value;
    bool passes;
    const char* trace; // the end of the Error line
};

// Runs on a driver that was never initialised: checkValues judges texts alone and needs no
// scanner. The rows sit on both sides of the limits, such as 65 and 66 objects, or 60deg and
// 61deg.
TEST_F(UmboZEL3ValuesTest, CheckValuesRefusesEachBadValueWithItsOwnLine)
{
    const ValuesCheckCase cases[] = {
        {"IPAddress", "0.2.3.4", false, ": Tried to set invalid IP address: 0.2.3.4"},
        {"IPAddress", "1.2.3.4", true, ""},
        {"IPAddress", "1.2.3.256", false, ": Tried to set invalid IP address: 1.2.3.256"},
        {"SubnetMask", "255.255.255.0", true, ""},
        {"SubnetMask", "255.0.0.0", true, ""},
        {"SubnetMask", "255.0.255.0", false, ": Tried to set invalid net mask: 255.0.255.0"},
        {"SubnetMask", "254.0.0.0", false, ": Tried to set invalid net mask: 254.0.0.0"},
        {"Port", "0", false, ": Tried to set invalid port number: 0"},
        {"MaxObjectsViaCAN", "65", true, ""},
        {"MaxObjectsViaCAN", "66", false, ": Number of max objects to send via can out of range ( <= 65 ): 66"},
        {"CANBaseID", "2032", true, ""},
        {"CANBaseID", "0", false, ": CAN base ID out of range ( 0x0001 .. 0x07F0 ): 0"},
        {"CANBaseID", "0x7F1", false, ": CAN base ID out of range ( 0x0001 .. 0x07F0 ): 2033"},
        {"ScanStartAngle", "60deg", true, ""},
        {"ScanStartAngle", "61deg", false,
         ": Scan start angle out of range (limitation for upside down scanner) (-60(-50) deg .. 50(60) deg): 61deg"},
        {"ScanEndAngle", "-61deg", false,
         ": Scan end angle out of range (limitation for upside down scanner) (-60(-50) deg .. 50(60) deg): -61deg"},
    };
    UmboZEL3 driver("zel3", context);
    for (const ValuesCheckCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        ConfigValues values("UmboZEL3", "zel3");
        values[c.name] = c.value;
        TraceCapture trace;
        EXPECT_EQ(driver.checkValues(values), c.passes);
        // For a passing row only the return value counts; its trace text is empty and is not
        // looked up.
        if (!c.passes) {
            EXPECT_TRUE(trace.contains(std::string("Error\tUmboZEL3 \"zel3\"") + c.trace)) << trace.text();
        }
    }
    // Start not above end.
    ConfigValues angles("UmboZEL3", "zel3");
    // Each angle lies within the limits for its own end, so only the comparison of the two can
    // fail: -50deg as start is below 50deg as end.
    angles["ScanStartAngle"] = "-50deg";
    angles["ScanEndAngle"] = "50deg";
    TraceCapture trace;
    EXPECT_FALSE(driver.checkValues(angles));
    EXPECT_TRUE(trace.contains(": Scan start angle must be higher than scan end angle."));
    // Every check runs: two bad values, two lines.
    ConfigValues two("UmboZEL3", "zel3");
    two["IPAddress"] = "0.0.0.1";
    two["Port"] = "0";
    TraceCapture both;
    EXPECT_FALSE(driver.checkValues(two));
    // The tab belongs to the search text: it ties the match to the severity column, so the word
    // Error inside a message is not counted.
    EXPECT_EQ(valuesLines(both, "Error\t"), 2u);
}

// --- display -------------------------------------------------------------------------------------------

TEST_F(UmboZEL3ValuesTest, DisplayTextsByKind)
{
    UmboZEL3 driver("zel3", context);
    ConfigValues set("UmboZEL3", "zel3");
    // The inputs deliberately use units or notations other than those displayed, so an echo of the
    // given text would fail the comparison.
    set["VehicleWidth"] = "2m";
    set["MinimumVelocity"] = "1m/s";
    set["AngleYaw"] = "0.5rad";
    set["BeamTilt"] = "0.01rad";
    set["CANBaseID"] = "0x1F4";
    set["SubnetMask"] = "255.255.255.0:0";
    ASSERT_TRUE(driver.fillValues(set));
    const ConfigValues shown = driver.getValues();
    // Worked values: 1 m/s times 3.6 is 3.60km/h; 0.5 rad times 180/pi is 28.648deg; 0.01 rad is
    // 0.573deg, shown with one decimal as 0.6deg. The CAN ID is padded to four hex digits, and the
    // mask loses its port part.
    const std::pair<const char*, const char*> expected[] = {
        {"VehicleWidth", "2.00m"},     {"MinimumVelocity", "3.60km/h"}, {"AngleYaw", "28.648deg"},
        {"BeamTilt", "0.6deg"},        {"CANBaseID", "0x01F4"},         {"SubnetMask", "255.255.255.0"},
    };
    for (const auto& [name, text] : expected) {
        // Fatal on purpose: at() on the next line would throw for a missing name and end the test
        // without saying which one it was.
        ASSERT_NE(shown.find(name), shown.end()) << name;
        EXPECT_EQ(shown.at(name), text) << name;
    }
    // A resolution-sector word 0xFFFF shows as 0 rad; the display texts are
    // what the values say.
    driver.getConfigFlexRes().fields().StartAngle[1] = -1;
    // At 32 ticks per degree (11520 per rotation) 2880 ticks are 90 degrees.
    driver.getConfigFlexRes().fields().StartAngle[0] = 2880;
    // The fields were written directly into the block, so the driver is told of the change before
    // its values are asked for.
    driver.onChangeConfig(ConfigFlexRes::kType);
    EXPECT_EQ(driver.getValues().at("Sector1_StartAngle"), "0.000deg");
    EXPECT_EQ(driver.getValues().at("Sector0_StartAngle"), "90.000deg");
}

// --- changes on the scanner -------------------------------------------------------------------------------

TEST_F(UmboZEL3ValuesTest, SetValuesSendsExactlyTheChangedValuesThenReadsFourBlocks)
{
    // Starts with all output flags at 0. EnableDataOutput holds the complement of these flags, so
    // the row below that sets it to 0xFFEE is sure to be a change.
    auto driver = initDriver([](UmboZEL3& d) { d.getConfigCustom().fields3().DataOutputFlags = 0; });
    // Fed back unchanged: no parameter exchange, the four blocks read back.
    {
        fake.clearLog();
        TraceCapture trace(TLWarning);
        // Feeds the driver its own display texts. A text that was rounded for display must not
        // count as a change, or this call would send parameters.
        EXPECT_TRUE(driver->setValues(driver->getValues(), false)) << trace.text();
        EXPECT_TRUE(fake.setParameterLog().empty());
        EXPECT_EQ(testsupport::zel3CountCode(fake, kValuesReadConfig), 4u);
        // Together with the count above this shows that the four block reads are the only traffic.
        EXPECT_EQ(fake.received().size(), 4u);
    }
    struct Change
    {
        std::vector<std::pair<std::string, std::string>> texts;
        // Parameter index and raw value, in the order in which they must go out.
        std::vector<std::pair<std::uint16_t, std::uint32_t>> sent;
    };
    // 1.5m goes out as 150 cm. 25Hz goes out as 25 * 256 = 6400, preceded by the resolution type
    // 0x1104 set to 1, because that type is fixed above 12.6 Hz. 0xFFEE goes out inverted as
    // 0x0011. ScanHasVehicleCoords has an empty list: the change succeeds without any parameter
    // being sent.
    const Change changes[] = {
        {{{"OffsetX", "1.5m"}}, {{0x1200, 150}}},
        {{{"ScanFrequency", "25Hz"}}, {{0x1104, 1}, {0x1102, 25 * 256}}},
        {{{"EnableDataOutput", "0xFFEE"}}, {{0x1012, 0x0011}}},
        {{{"ScanHasVehicleCoords", "true"}}, {}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.texts.front().first);
        // Fetched anew in every round. The driver keeps the changes of earlier rows, and an older
        // copy of the values would undo them and add parameters to the log.
        ConfigValues values = driver->getValues();
        for (const auto& [name, text] : change.texts) {
            values[name] = text;
        }
        fake.clearLog();
        const std::size_t before = fake.setParameterLog().size();
        ASSERT_TRUE(driver->setValues(values, false));
        auto log = fake.setParameterLog();
        // Cuts off the entries from before this call, so the comparison does not depend on whether
        // clearLog also empties the parameter log.
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(log, change.sent);
        // One exchange for each parameter sent, plus the four blocks read back afterwards, even
        // when nothing was sent.
        EXPECT_EQ(fake.received().size(), change.sent.size() + 4);
        if (change.texts.front().first == "ScanFrequency") {
            EXPECT_FALSE(driver->getParam("AngularResolutionType").isEnabled()) << "above 12.6 Hz it is fixed";
        }
    }
    // Saving adds one exchange.
    ConfigValues values = driver->getValues();
    // The loop left the scanner at 25 Hz. 12.5Hz is below the 12.6 Hz limit, so this one change
    // also makes the resolution type editable again.
    values["ScanFrequency"] = "12.5Hz";
    fake.clearLog();
    TraceCapture trace;
    ASSERT_TRUE(driver->setValues(values, true));
    EXPECT_EQ(testsupport::zel3CountCode(fake, kValuesSaveConfig), 1u);
    // One parameter, four block reads, one save. The resolution type keeps its value and is
    // therefore not sent again.
    EXPECT_EQ(fake.received().size(), 1u + 4u + 1u);
    EXPECT_TRUE(driver->getParam("AngularResolutionType").isEnabled());
    EXPECT_TRUE(trace.contains("zel3\": Configuration applied and saved successfully."));
}

// Guards the order of evaluation within setValues: whether the resolution type may be changed has
// to follow from the frequency given in the same call, not from the one the scanner had before.
TEST_F(UmboZEL3ValuesTest, TheFrequencyOfTheSameCallDecidesTheResolutionType)
{
    // The scanner runs at 25 Hz: the first call fixes the resolution type.
    auto driver = initDriver([](UmboZEL3& d) { d.getConfigCustom().fields3().ScanFrequency = 25 * 256; });
    // Init alone is not relied on to lock the type; this call with unchanged values does it, and
    // the next line makes sure the cases start from the locked state.
    ASSERT_TRUE(driver->setValues(driver->getValues(), false));
    ASSERT_FALSE(driver->getParam("AngularResolutionType").isEnabled());
    struct Case
    {
        const char* frequency;
        const char* type;
        std::vector<std::pair<std::uint16_t, std::uint32_t>> sent;
        bool enabledAfter;
    };
    // Both cases run on the same driver and build on each other: the first leaves it at 25 Hz, so
    // the second really lowers the frequency. 3200 is 12.5 * 256.
    const Case cases[] = {
        // Still above 12.6 Hz: another type is forced to 1, not refused.
        {nullptr, "2", {{0x1104, 1}}, false},
        // Lowered in the same call: the type is free again and both go out.
        {"12.5Hz", "2", {{0x1104, 2}, {0x1102, 3200}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency ? c.frequency : "unchanged");
        ConfigValues values = driver->getValues();
        // Null means that the frequency stays as the driver reported it.
        if (c.frequency) {
            values["ScanFrequency"] = c.frequency;
        }
        values["AngularResolutionType"] = c.type;
        const std::size_t before = fake.setParameterLog().size();
        TraceCapture trace(TLWarning);
        EXPECT_TRUE(driver->setValues(values, false)) << trace.text();
        auto log = fake.setParameterLog();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(log, c.sent);
        EXPECT_EQ(driver->getParam("AngularResolutionType").isEnabled(), c.enabledAfter);
    }
}

// For every value that must not be changed, setValues has to return false, name the parameter in a
// warning, send no SetParameter command and go on showing the old text.
TEST_F(UmboZEL3ValuesTest, NothingReachesTheScannerUnasked)
{
    auto driver = initDriver();
    struct Refused
    {
        const char* name;
        const char* text;
    };
    // Constant, disabled (index 0 on this scanner), disabled.
    const Refused refused[] = {
        {"AngularTicksPerRotation", "11000"}, {"LayerRangeReduction", "1"}, {"BeamTilt", "1deg"}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        ConfigValues values = driver->getValues();
        const std::string before = values.at(r.name);
        values[r.name] = r.text;
        fake.clearLog();
        TraceCapture trace;
        EXPECT_FALSE(driver->setValues(values, false));
        EXPECT_TRUE(fake.setParameterLog().empty() ||
                    std::none_of(fake.setParameterLog().begin(), fake.setParameterLog().end(),
                                 [](const auto& p) { return p.first == 0x0000 || p.first == 0x00FF; }));
        // A refused value must not be sent under a placeholder index either; the count of commands
        // covers that, whatever index they would carry.
        EXPECT_EQ(testsupport::zel3CountCode(fake, kValuesSetParameter), 0u);
        EXPECT_TRUE(trace.contains("Warning\tUmboZEL3 \"zel3\": parameter " + std::string(r.name)));
        EXPECT_EQ(driver->getValues().at(r.name), before);
    }
}

TEST_F(UmboZEL3ValuesTest, ALengthBeyondTheCentimetreRangeIsCaughtAndTheOldTextKept)
{
    auto driver = initDriver();
    ConfigValues values = driver->getValues();
    const std::string before = values.at("OffsetX");
    // 400 m are 40000 cm, more than the 32767 that a signed 16-bit word holds.
    values["OffsetX"] = "400m";
    TraceCapture trace;
    EXPECT_FALSE(driver->setValues(values, false));
    EXPECT_TRUE(trace.contains("Failed to set parameter OffsetX. Exception occurred: UmboZEL3::meter2cm() -- Out of "
                               "range [-327.68 m, +327.67 m]"));
    EXPECT_FALSE(trace.contains("Configuration applied"));
    EXPECT_EQ(driver->getValues().at("OffsetX"), before);
    EXPECT_EQ(testsupport::zel3CountCode(fake, kValuesSetParameter), 0u);
    // The blocks are read back after a failed change too, so the values shown are again those of
    // the scanner.
    EXPECT_EQ(testsupport::zel3CountCode(fake, kValuesReadConfig), 4u);
    // A changed value does not count as given by the configuration: the
    // next init does not refuse it.
    values["OffsetX"] = "1m";
    EXPECT_TRUE(driver->setValues(values, false));
    TraceCapture again(TLError);
    EXPECT_TRUE(driver->callInit()) << again.text();
}

TEST_F(UmboZEL3ValuesTest, ALostConnectionChangesNothing)
{
    // Never initialised, so it has no connection; setValues has to notice this before it tries to
    // send anything.
    UmboZEL3 driver("zel3", context);
    TraceCapture trace;
    EXPECT_FALSE(driver.setValues(driver.getValues(), false));
    EXPECT_TRUE(trace.contains("zel3\": Connection to device has been lost. Please reconnect."));
}

// --- mirrored values --------------------------------------------------------------------------------------

TEST_F(UmboZEL3ValuesTest, BlocksFillTheMirroredValuesAndTheWayBack)
{
    auto driver = initDriver([](UmboZEL3& d) {
        auto& c = d.getConfigCustom().fields3();
        // Lengths are centimetres and angles 32 ticks per degree: -125 becomes -1.25m, 2880
        // becomes 90 degrees and 1600 becomes 50 degrees. The numbers differ from one another so
        // that swapped fields would be noticed.
        c.SensorX = -125;
        c.SensorYaw = 2880;
        c.CANBaudRate = 250;
        c.DataOutputFlags = 0x0011;
        c.VehicleWidth = 180;
        c.StartAngle = 1600;
        d.getConfigGeneralZEL3().fields3().SegMinDistanceX = 75;
        d.getConfigAPDOffsets().offsets()[5] = 123;
    });
    const ConfigValues shown = driver->getValues();
    EXPECT_EQ(shown.at("OffsetX"), "-1.25m");
    EXPECT_EQ(shown.at("AngleYaw"), "90.000deg");
    // Compared with the parameter's own text, so the test does not fix how a baud rate is written;
    // the raw 250 is checked further down.
    EXPECT_EQ(shown.at("CANBaudRate"), driver->getParam("CANBaudRate").get());
    // The value is the complement of the flag word: 0xFFFF ^ 0x0011 = 0xFFEE.
    EXPECT_EQ(driver->getParam("EnableDataOutput").getAs<unsigned short>(), 0xFFEE);
    EXPECT_EQ(shown.at("VehicleWidth"), "1.80m");
    EXPECT_EQ(shown.at("ScanStartAngle"), "50.000deg");
    EXPECT_EQ(shown.at("MinimumDistanceX"), "0.75m");
    EXPECT_NEAR(driver->getAPDVoltages()[5], UmboZEL::int2Volt(123), 1e-6);
    EXPECT_NEAR(driver->getScanner2VehicleMatrix()(0, 3), -1.25, 1e-6);
    // The inverse transform has the translation -R^T * t. With a yaw of 90 degrees the offset of
    // -1.25 along x moves to the second row: -(-1 * -1.25) = -1.25.
    EXPECT_NEAR(driver->getVehicle2ScannerMatrix()(1, 3), -1.25, 1e-5);

    // Back into the blocks: what was read comes out the same.
    driver->updateCustomConfigBlock();
    EXPECT_EQ(driver->getConfigCustom().fields3().SensorX, -125);
    EXPECT_EQ(driver->getConfigCustom().fields3().CANBaudRate, 250);
    EXPECT_EQ(driver->getConfigCustom().fields3().DataOutputFlags, 0x0011);
    EXPECT_EQ(driver->getConfigAPDOffsets().offsets()[5], 123);
    EXPECT_EQ(driver->getConfigCustom().fields3().VehicleWidth, 180);
    EXPECT_EQ(driver->getConfigCustom().fields3().StartAngle, 1600);
    EXPECT_EQ(driver->getConfigGeneralZEL3().fields3().SegMinDistanceX, 75);
}

// --- XML and binary forms -------------------------------------------------------------------------------

TEST_F(UmboZEL3ValuesTest, XmlFileImportWritesOnlyAFileThatImportsCompletely)
{
    auto source = initDriver([](UmboZEL3& d) {
        d.getConfigCustom().fields3().SensorX = 210;
        d.getConfigCustom().fields3().MaxObjectsViaCAN = 12;
    });
    std::unique_ptr<ticpp::Element> exported(source->configExportXML());
    ASSERT_EQ(exported->Value(), "UmboZEL3Config");
    // Saves the element under a root of the given name. The two files thus differ only in the
    // root, so that alone can explain why one is refused.
    const auto writeFile = [&](const std::string& name, const std::string& rootName, ticpp::Element& content) {
        ticpp::Document document;
        ticpp::Element root(rootName);
        root.InsertEndChild(content);
        document.InsertEndChild(root);
        const std::string path = tempPath(name);
        document.SaveFile(path);
        return path;
    };
    const std::string good = writeFile("good.xml", "System", *exported);
    const std::string noSystem = writeFile("nosystem.xml", "Other", *exported);

    // Another scanner, whose blocks differ from the file's.
    FakeZelScanner other;
    testsupport::zel3StoreBlocks(other, context);
    auto target = testsupport::zel3MakeDriver(other, context);
    ASSERT_TRUE(target->callInit());
    // Hides the fixture's member of the same name, which belongs to the source driver. From here
    // on counts and blocks refer to the target's scanner.
    FakeZelScanner& fake = other;

    {
        fake.clearLog();
        // A value changed in memory only: the import refreshes the custom values anyway.
        target->getConfigCustom().fields3().SensorY = 333;
        TraceCapture trace;
        EXPECT_FALSE(target->configImportXML(noSystem));
        EXPECT_TRUE(trace.contains("XML ERROR: Missing 'System' block"));
        EXPECT_EQ(testsupport::zel3CountCode(fake, kValuesSetConfig), 0u);
        // The import fails, yet the value now shows the 333 cm written straight into the block:
        // the custom values are refreshed from the block on failure as well.
        EXPECT_EQ(target->getValues().at("OffsetY"), "3.33m");
        // Undoes the change made in memory, so that the following steps do not start from it.
        target->getConfigCustom().fields3().SensorY = 0;
    }
    {
        // A range error in one section: traced, nothing written, blocks kept.
        std::ifstream in(good);
        std::stringstream text;
        text << in.rdbuf();
        std::string xml = text.str();
        const std::size_t at = xml.find("SensorX");
        ASSERT_NE(at, std::string::npos);
        const std::string bad = tempPath("range.xml");
        std::string broken = xml;
        // Finds the end of the tag that holds SensorX and replaces everything up to the next '<',
        // so the edit does not depend on which length was exported.
        const std::size_t value = broken.find('>', at) + 1;
        broken.replace(value, broken.find('<', value) - value, "400m");
        std::ofstream(bad) << broken;
        // Taken before the import, because a failing import has to bring back exactly these bytes,
        // including fields it had already read from the file.
        const ZelBytes before = testsupport::zel3BlockBytes(target->getConfigCustom());
        fake.clearLog();
        TraceCapture trace;
        EXPECT_FALSE(target->configImportXML(bad));
        EXPECT_TRUE(trace.contains("Error")) << trace.text();
        EXPECT_EQ(testsupport::zel3CountCode(fake, kValuesSetConfig), 0u);
        EXPECT_EQ(testsupport::zel3BlockBytes(target->getConfigCustom()), before);
    }
    {
        fake.clearLog();
        TraceCapture trace;
        EXPECT_TRUE(target->configImportXML(good)) << trace.text();
        EXPECT_TRUE(trace.contains("Ok."));
        // A complete import from a file writes every block to the scanner by itself, with one
        // SetConfig each; no separate setConfig call is needed.
        EXPECT_EQ(testsupport::zel3CountCode(fake, kValuesSetConfig), target->getConfigBlocks().size());
        // The scanner must hold what the driver now has in memory, byte for byte, not merely the
        // field that was changed.
        EXPECT_EQ(fake.getBlock(ConfigCustom::kType), testsupport::zel3BlockBytes(target->getConfigCustom()));
        EXPECT_EQ(target->getConfigCustom().fields3().SensorX, 210);
        EXPECT_EQ(target->getValues().at("OffsetX"), "2.10m");
    }
    {
        // This overload takes the configuration element itself, without a System root around it.
        // The element is a local of the test, so the import must not delete it.
        ticpp::Element wrong("Something");
        TraceCapture trace;
        EXPECT_FALSE(target->configImportXML(&wrong));
        EXPECT_TRUE(trace.contains("Unexpected root element in XML configuration file: Something"));
    }
}

// A restore whose document holds an entry that a block refuses (traced,
// not stored), or a system offset beyond the centimetre range, writes
// nothing, answers no "Ok." and leaves every block as it was; the empty
// entries and unset values that exports write are no refusals.
TEST_F(UmboZEL3ValuesTest, ARestoreThatRefusesAnEntryWritesNothing)
{
    auto source = initDriver([](UmboZEL3& d) {
        // These values put known texts into the export, 1.50m behind the SO tag and 1.00m behind
        // the EG tag, which the cases below search for and replace.
        d.getConfigGeneralZEL3().setSystemOffsetRefDist(1.5f);
        d.getConfigGeneralZEL3().setEdgeGradientTable(0, 1.0f, 2.0f, 3.0f);
    });
    std::string xml;
    const std::string good = saveBackup(*source, "restore.xml", xml);

    FakeZelScanner other;
    testsupport::zel3StoreBlocks(other, context);
    auto target = testsupport::zel3MakeDriver(other, context);
    ASSERT_TRUE(target->callInit());
    // Replaces the first `from` after `after` by `to`.
    const auto changed = [&xml](const std::string& after, const std::string& from, const std::string& to) {
        std::string out = xml;
        const std::size_t at = out.find(from, out.find(after));
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? out : out.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string document;
        const char* trace;
    };
    // The second case is a readable length that is refused for its value, unlike the first. In the
    // third the tag is both anchor and replaced text, which puts 1-2-3 behind it. 700 m are 70000
    // cm, beyond the 16-bit range.
    const Case cases[] = {
        {"an edge-gradient width that does not read", changed("<EG", "1.00m", "1.00 furlong"),
         "Error\tInvalid length attribute E=' 1.00 furlong' in UmboZEL3Config/General/EG/P"},
        {"an edge-gradient width below what exports wrote", changed("<EG", "1.00m", "-200.00m"),
         "Error\tInvalid length attribute E=' -200.00m' in UmboZEL3Config/General/EG/P"},
        {"a MAC address that does not read", changed("<MACAddress>", "<MACAddress>", "<MACAddress>1-2-3"),
         "Error\tFailed to parse UmboZEL3Config/General/MACAddress: 1-2-3"},
        {"a system offset beyond the centimetre range", changed("<SO", "1.50m", "700.00m"),
         "UmboZEL3::meter2cm() -- Out of range [-327.68 m, +327.67 m]"},
    };
    // Taken once before all cases, in the order of getConfigBlocks. A case that left a trace in a
    // block would therefore also fail the cases after it.
    std::vector<ZelBytes> before;
    for (const ConfigBase* block : target->getConfigBlocks()) {
        before.push_back(testsupport::zel3BlockBytes(*block));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("refused.xml");
        // The temporary stream is closed at the end of the statement, so the whole document is on
        // disk before the import opens it.
        std::ofstream(path, std::ios::trunc) << c.document;
        other.clearLog();
        TraceCapture trace;
        EXPECT_FALSE(target->configImportXML(path));
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        EXPECT_TRUE(trace.contains("the XML configuration did not import completely; nothing is written to the "
                                   "scanner"));
        EXPECT_FALSE(trace.contains("Debug\tOk.")) << trace.text();
        EXPECT_EQ(testsupport::zel3CountCode(other, kValuesSetConfig), 0u);
        std::size_t i = 0;
        for (const ConfigBase* block : target->getConfigBlocks()) {
            EXPECT_EQ(testsupport::zel3BlockBytes(*block), before.at(i++)) << ConfigBase::toHexString(block->getType());
        }
    }
    // The document as exported restores, its empty entries and unset values
    // notwithstanding.
    other.clearLog();
    TraceCapture trace;
    EXPECT_TRUE(target->configImportXML(good)) << trace.text();
    EXPECT_TRUE(trace.contains("Debug\tOk."));
    EXPECT_EQ(testsupport::zel3CountCode(other, kValuesSetConfig), target->getConfigBlocks().size());
    // 1.5 m and 1.0 m arrive as centimetres, which shows that the good document was really taken
    // over and not just accepted.
    EXPECT_EQ(target->getConfigGeneralZEL3().fields().SystemOffsetRefDist, 150);
    EXPECT_EQ(target->getConfigGeneralZEL3().fields().EdgeGradientEpw[0][0], 100);
}

// A failed import puts every block back as it was, with its state: a block
// that came with a bad checksum stays unwritable.
TEST_F(UmboZEL3ValuesTest, AFailedXmlImportKeepsABadBlockUnwritable)
{
    // Does not use initDriver, because the block has to be damaged after it is stored and before
    // callInit reads it.
    testsupport::zel3StoreBlocks(fake, context);
    ZelBytes debug = *fake.getBlock(ConfigDebugZEL3::kType);
    debug.back() ^= 0x5A; // the last data word no longer matches the checksum
    fake.setBlock(ConfigDebugZEL3::kType, debug);
    auto driver = testsupport::zel3MakeDriver(fake, context);
    // One block with a bad checksum does not make the init fail; the block is only marked as not
    // validated, which the next line makes sure of.
    ASSERT_TRUE(driver->callInit());
    ASSERT_FALSE(driver->isConfigValidated(&driver->getConfigDebug()));
    // The state of every block, in the order of getConfigBlocks, for comparison after the failed
    // import.
    const std::vector<bool> validated = [&] {
        std::vector<bool> v;
        for (const ConfigBase* block : driver->getConfigBlocks()) {
            v.push_back(driver->isConfigValidated(block));
        }
        return v;
    }();
    const ZelBytes debugBefore = testsupport::zel3BlockBytes(driver->getConfigDebug());

    // A file whose custom section holds a length beyond the centimetre range.
    std::string xml;
    // Exported from the same driver, so the file also has a section for the damaged block. Reading
    // that section must not leave the block marked as valid once the import as a whole fails.
    const std::string path = saveBackup(*driver, "broken.xml", xml);
    const std::size_t at = xml.find("SensorX");
    ASSERT_NE(at, std::string::npos);
    const std::size_t value = xml.find('>', at) + 1;
    xml.replace(value, xml.find('<', value) - value, "400m");
    std::ofstream(path) << xml;

    fake.clearLog();
    {
        TraceCapture trace;
        EXPECT_FALSE(driver->configImportXML(path));
    }
    std::size_t i = 0;
    for (const ConfigBase* block : driver->getConfigBlocks()) {
        EXPECT_EQ(driver->isConfigValidated(block), validated.at(i++)) << ConfigBase::toHexString(block->getType());
    }
    EXPECT_EQ(testsupport::zel3BlockBytes(driver->getConfigDebug()), debugBefore);
    {
        TraceCapture trace;
        EXPECT_FALSE(driver->setConfig());
        EXPECT_TRUE(trace.contains("configuration block 0x0050 has not been read or restored without error"))
            << trace.text();
    }
    // One block that is not validated stops the whole write: the good blocks are not sent either.
    EXPECT_EQ(testsupport::zel3CountCode(fake, kValuesSetConfig), 0u);
}

TEST_F(UmboZEL3ValuesTest, ABinaryBackupRestoredIntoASecondDriverIsWrittenBackByteForByte)
{
    auto source = initDriver([](UmboZEL3& d) {
        d.getConfigCustom().fields3().SensorZ = 77;
        d.getConfigDebug().fields().Tracking[3] = 0x1234;
    });
    std::stringstream backup;
    ASSERT_TRUE(source->configExportBinary(backup));
    std::vector<ZelBytes> expected;
    // Compared by position further down, which relies on both drivers listing their blocks in the
    // same order.
    for (const ConfigBase* block : source->getConfigBlocks()) {
        expected.push_back(testsupport::zel3BlockBytes(*block));
    }
    // Another scanner with other blocks.
    FakeZelScanner other;
    testsupport::zel3StoreBlocks(other, context);
    auto target = testsupport::zel3MakeDriver(other, context);
    ASSERT_TRUE(target->callInit());
    ASSERT_TRUE(target->configImportBinary(backup));
    // Unlike the XML import from a file, the binary import is followed by an explicit setConfig,
    // which sends the restored blocks to the scanner.
    ASSERT_TRUE(target->setConfig());
    std::size_t i = 0;
    for (const ConfigBase* block : target->getConfigBlocks()) {
        EXPECT_EQ(other.getBlock(block->getType()), expected.at(i++)) << ConfigBase::toHexString(block->getType());
    }
}

} // namespace
