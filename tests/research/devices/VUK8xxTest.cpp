// The VUK8xx driver from a configuration block against the scripted fake
// scanner on 127.0.0.1: scan area and type checks, the start sequence and
// what it writes (output range within 0.25 degrees kept, data output tokens
// replaced in place), read-only mode, stop to status 2 and the repeated start,
// and the scans and sensor states its telegrams give, value by value.
#include "research/devices/VUK8xx.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/StartedDrivers.hpp"
#include "support/KrtScripts.hpp"
#include "support/ManualClock.hpp"
#include "support/PollWait.hpp"
#include "support/ScanTelegramBuilder.hpp"
#include "support/TraceCapture.hpp"
#include "support/WireShapes.hpp"
#include "support/TavirTestDevice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

using namespace vard::research;
using testsupport::RequestMatch;
using testsupport::ScanChannelLayout;
using testsupport::ScanTelegramLayout;

namespace {

using VukPtr = std::unique_ptr<devices::VUK8xx, Device::Deleter>;

// Hands the device pulse times chosen by the test. It reports itself available without any
// hardware, ignores init and the time span it is asked for, and calls the given function once for
// each timestamp request, so a test decides the sequence of pulses.
class VukPulseDouble : public devices::PulseSource
{
public:
    explicit VukPulseDouble(std::function<ptime()> pulse) : m_pulse(std::move(pulse)) {}
    void init(UINT8, bool, const std::string&) override {}
    bool isAvailable() const override { return true; }
    ptime getPulseTimestamp(const time_duration&) override { return m_pulse(); }

private:
    std::function<ptime()> m_pulse;
};

// Offers two ways to a driver. make gives one that talks to m_fake but is neither initialised nor
// running, so the test drives the sequence and reads the requests; started gives one already
// running against another fake, to which telegrams are fed directly. Both publish on m_bus, where
// m_recorder collects the messages for scans and states.
class VUK8xxTest : public ::testing::Test
{
protected:
    VUK8xxTest() : m_context(m_bus, &m_state) {}

    VukPtr make(std::map<std::string, std::string> entries = {})
    {
        const auto defaults = testsupport::loopbackPeerEntries("5", m_fake.getPort());
        auto vuk = testsupport::makeDriver<devices::VUK8xx>(m_context, "VUK8xx", "front", defaults, entries);
        EXPECT_NE(vuk, nullptr);
        // The lambda holds the fixture's this pointer, so the driver must not outlive the fixture.
        // Its time comes from m_clock instead of the system clock.
        vuk->setClock([this] { return m_clock.now(); });
        return vuk;
    }

    // A started VUK8xx (against a fake of its own); the recorder is empty.
    VukPtr started(const std::map<std::string, std::string>& entries = {})
    {
        auto vuk = m_started.start<devices::VUK8xx>(m_context, "VUK8xx", "front",
                                                    testsupport::loopbackPeerEntries("5", 1), entries,
                                                    [this](devices::VUK8xx& v) { v.setClock([this] { return m_clock.now(); }); });
        EXPECT_NE(vuk, nullptr);
        // Whatever was published during the start is dropped, so a test can count records from its
        // first telegram on. requests and sawWrite tell nothing about this driver, because they
        // look at m_fake.
        m_recorder.clear();
        return vuk;
    }

    // Passes bytes to the receive path without a socket. The tests look at the recorder right
    // after the call and do not wait, so decoding and publishing have to be done by the time it
    // returns.
    static void feed(devices::TavirDevice& device, testsupport::Bytes bytes)
    {
        testsupport::feedReceivePath(device, std::move(bytes));
    }

    // The request texts behind 's' since the last clearRecords.
    std::vector<std::string> requests() const { return testsupport::requestTexts(m_fake); }
    bool sawWrite() const { return testsupport::sawRequestCode(m_fake, "WN"); }

    // DIST1 (16-bit) and RSSI1 (8-bit) of n values from -45 deg device angle
    // (-135 deg) in steps of 0.3333 deg.
    static ScanTelegramLayout telegram(std::size_t n = 811)
    {
        ScanTelegramLayout layout;
        layout.version = 1;
        // Frequencies are in hundredths of a hertz here and in units of 100 Hz below: 1500 is 15
        // Hz, and 810 gives 81000 beams a second, about 12.35 us apart.
        layout.scanFrequency = 1500;
        layout.measurementFrequency = 810;
        layout.serialNumber = 0x1234567;
        // Bits 0 and 2 stand for device error and contamination error; bit 1, the contamination
        // warning, stays clear. The inputs below set bits 0 and 15, the outputs bit 1.
        layout.status = 0x0005;
        layout.inputs = 0x8001;
        layout.outputs = 0x0002;
        ScanChannelLayout dist;
        // Angles are in 1/10000 degree: -450000 is -45 degrees, which the driver turns into -135
        // by subtracting 90. With 811 values the last beam lies at 810 * 0.3333 - 135 = 134.97
        // degrees.
        dist.start = -450000;
        dist.step = 3333;
        dist.scale = 2.0f;
        dist.values = testsupport::scanValues(n, 1000, 7);
        ScanChannelLayout rssi = dist;
        rssi.content = "RSSI1";
        rssi.scale = 1.0f;
        rssi.values.clear();
        for (std::size_t i = 0; i < n; ++i) {
            rssi.values.push_back(static_cast<std::uint32_t>((i * 13) % 256));
        }
        layout.channels16 = {dist};
        layout.channels8 = {rssi};
        return layout;
    }

    std::vector<Scan> scans() const { return m_recorder.messages<Scan>(); }
    std::vector<SensorStateInfo> states() const { return m_recorder.messages<SensorStateInfo>(); }

    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    testsupport::FakeScanner m_fake;
    testsupport::ManualClock m_clock;
    testsupport::BusCapture m_recorder{m_bus};
    testsupport::StartedDrivers m_started;
};

TEST_F(VUK8xxTest, InitChecksTheScanAreaAndTheDeviceType)
{
    // Covers both limits of the scan area, which accept exactly -135 and 135 degrees and refuse
    // 136, an empty area with start equal to end, and the type name. VUK8 is refused although it
    // begins like the accepted VUK840.
    struct VukInitCase
    {
        const char* start;
        const char* end;
        const char* type;
        bool accepted;
        const char* trace;
    } cases[] = {
        {"-135.0 deg", "135.0 deg", "VUK840", true, "init: Scanner name=VUK840, Version= V1.10."},
        {"-136 deg", "135.0 deg", "VUK840", false, "Scan start angle (-136"},
        {"-135.0 deg", "136 deg", "VUK840", false, "Scan stop angle (136"},
        {"10 deg", "10 deg", "VUK840", false, "must be greater than the scan start angle"},
        {"-135.0 deg", "135.0 deg", "VUK8", false, "Rejecting VUK8"},
        {"-135.0 deg", "135.0 deg", "KRT21", false, "Rejecting KRT21"},
    };
    for (const VukInitCase& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end + " " + c.type);
        // All cases share one fake, so the answers of the previous persona have to go before those
        // for the new type are added.
        m_fake.clearScript();
        testsupport::VukPersona persona;
        persona.type = c.type;
        testsupport::addVukAnswers(m_fake, persona);
        auto vuk = make({{"ScanStartAngle", c.start}, {"ScanEndAngle", c.end}});
        testsupport::TraceCapture trace(TLNote);
        EXPECT_EQ(vuk->callInit(), c.accepted);
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        EXPECT_EQ(vuk->getDeviceStatus(), c.accepted ? DeviceInfo::DEVICE_INITIALIZED : DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
}

TEST_F(VUK8xxTest, RunWritesTheOutputRangeOnlyWhenTheScannerIsMoreThanAQuarterDegreeOff)
{
    // The requests are compared as a whole list, so order, count and the trailing spaces in tail
    // all matter. The range write, where one is due, belongs between head and tail: after the
    // settings are read and before measuring starts.
    const std::vector<std::string> head = {"MN SetAccessMode +3 3C5E1B80", "RN LMPscancfg", "RN LMPoutputRange",
                                           "RN LMDscandatacfg"};
    const std::vector<std::string> tail = {"MN LMCstartmeas ", "MN Run ", "EN LMDscandata 1"};
    struct VukRangeCase
    {
        const char* name;
        std::map<std::string, std::string> entries;
        // Count, step, start and end in hex, the angles in 1/10000 degree before 90 is subtracted.
        // D05 is 3333, so 0.3333 degrees; FFF91678 as a signed 32-bit number is -453000, so -45.3
        // and after the subtraction -135.3 degrees; 2264B0 is 2254000, which gives 135.4.
        std::string scannerRange;
        bool writesRange;
        float start; // degrees after run
        float end;
    } cases[] = {
        {"angles not given: the scanner's are adopted", {}, "1 D05 FFF91678 2264B0", false, -135.3f, 135.4f},
        {"within 0.25 deg", {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", "135 deg"}}, "1 D05 FFF91A60 225CE0",
         false, -135.0f, 135.0f},
        {"0.3 deg off", {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", "135 deg"}}, "1 D05 FFF91678 225510", true,
         -135.0f, 135.0f},
    };
    // In the second case the scanner reports -135.2 and 135.2 degrees, 0.2 off the configured
    // values, and nothing is written. In the third the start is -135.3, 0.3 off, while the end
    // matches: one angle beyond the limit is enough for a write of both.
    for (const VukRangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.clearScript();
        testsupport::VukPersona persona;
        persona.outputRange = c.scannerRange;
        testsupport::addVukAnswers(m_fake, persona);
        auto vuk = make(c.entries);
        ASSERT_TRUE(vuk->callInit());
        m_fake.clearRecords();
        ASSERT_TRUE(vuk->callRun());
        EXPECT_TRUE(vuk->isRunning());
        EXPECT_TRUE(vuk->isMeasuring());
        std::vector<std::string> expected = head;
        if (c.writesRange) {
            // The step is passed back as the scanner gave it. FFF92230 is -450000 and 225510 is
            // 2250000: -45 and 225 degrees, or -135 and 135 after the shift by 90.
            expected.push_back("WN LMPoutputRange 1 D05 FFF92230 225510");
        }
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(requests(), expected);
        EXPECT_NEAR(radToDeg(vuk->getStartAngle()), c.start, 1e-3);
        EXPECT_NEAR(radToDeg(vuk->getEndAngle()), c.end, 1e-3);
        EXPECT_NEAR(vuk->getScanFrequency(), 15.0f, 1e-6);
        EXPECT_NEAR(radToDeg(vuk->getAngleResolution()), 0.3333, 1e-5);
        EXPECT_TRUE(vuk->callStop());
        m_fake.closeConnection();
    }
}

TEST_F(VUK8xxTest, DataOutputTokensAreReplacedInPlaceAndWrittenOnlyWhenChanged)
{
    // Counted from 0, token 3 switches the remission values and token 12 is the interval.
    // SkipNumScans 15 gives 16, written as hex 10. In the last case no SkipNumScans is set, yet
    // the scanner's interval 3 becomes 1, because the default of 0 skipped scans also counts as a
    // setting.
    struct VukDataCase
    {
        std::map<std::string, std::string> entries;
        std::string scannerText;
        std::string written; // empty: nothing written
    } cases[] = {
        // The interval token 12 becomes SkipNumScans + 1, in hex; every other
        // token, "+10" among them, stays as it is.
        {{}, "1 0 1 0 0 0 0 0 0 0 0 +10 1", ""},
        {{{"SkipNumScans", "15"}}, "1 0 1 0 0 0 0 0 0 0 0 +10 1", "1 0 1 0 0 0 0 0 0 0 0 +10 10"},
        {{{"RemissionValues", "true"}}, "1 0 1 0 0 0 0 0 0 0 0 +10 1", "1 0 1 1 0 0 0 0 0 0 0 +10 1"},
        {{{"RemissionValues", "false"}}, "1 0 1 1 0 0 0 0 0 0 0 -1 3", "1 0 1 0 0 0 0 0 0 0 0 -1 1"},
    };
    for (const VukDataCase& c : cases) {
        SCOPED_TRACE(c.scannerText);
        m_fake.clearScript();
        testsupport::VukPersona persona;
        persona.dataOutput = c.scannerText;
        testsupport::addVukAnswers(m_fake, persona);
        auto vuk = make(c.entries);
        ASSERT_TRUE(vuk->callInit());
        m_fake.clearRecords();
        ASSERT_TRUE(vuk->callRun());
        std::string written;
        for (const std::string& text : requests()) {
            if (text.rfind("WN LMDscandatacfg ", 0) == 0) {
                written = text.substr(18);
            }
        }
        EXPECT_EQ(written, c.written);
        // The rebuilding function is checked on its own with the same input. An absent
        // RemissionValues is passed as no value and leaves that token as the scanner has it. The
        // 15 repeats the table's one SkipNumScans value, so a case with another number needs this
        // line changed too.
        EXPECT_EQ(devices::krt::rebuildDataOutputVuk8xx(c.scannerText,
                                                        c.entries.count("RemissionValues")
                                                            ? std::optional<bool>(c.entries.at("RemissionValues") == "true")
                                                            : std::nullopt,
                                                        c.entries.count("SkipNumScans") ? 15 : 0),
                  c.written.empty() ? c.scannerText : c.written);
        m_fake.closeConnection();
    }
}

TEST_F(VUK8xxTest, ReadOnlyModeWritesNothingEvenAfterAnEmptyRangeOrAFailedDataOutputRead)
{
    // Read-only mode has to hold on the normal path and on two odd ones: a scanner that reports no
    // range, and one that answers the data output read with an error. In all three cases run still
    // succeeds.
    struct VukReadOnlyCase
    {
        const char* name;
        std::string range;
        bool dataOutputAnswered;
    } cases[] = {
        {"scanner range adopted", "1 D05 FFF91678 2264B0", true},
        {"range count 0", "0", true},
        {"data output read fails", "0", false},
    };
    for (const VukReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.clearScript();
        if (!c.dataOutputAnswered) {
            // Registered ahead of the persona's own answer for the same request; the case depends
            // on the earlier entry being the one used.
            m_fake.answer(RequestMatch::byName("RN", "LMDscandatacfg"), "FA 5");
        }
        testsupport::VukPersona persona;
        persona.outputRange = c.range;
        testsupport::addVukAnswers(m_fake, persona);
        // The configured angles lie far from the scanner's and the output settings are given as
        // well, so that the driver has reasons to write that the mode must suppress.
        auto vuk = make({{"ReadOnlyMode", "true"}, {"ScanStartAngle", "-90 deg"}, {"ScanEndAngle", "90 deg"},
                         {"SkipNumScans", "4"}, {"RemissionValues", "true"}});
        ASSERT_TRUE(vuk->callInit());
        m_fake.clearRecords();
        EXPECT_TRUE(vuk->callRun());
        EXPECT_FALSE(sawWrite()) << testing::PrintToString(requests());
        // With a range the scanner's start of -135.3 degrees replaces the configured -90, since
        // the scanner may not be changed to match. A count of 0 brings no angles to adopt, so
        // nothing is checked.
        if (c.range != "0") {
            EXPECT_NEAR(radToDeg(vuk->getStartAngle()), -135.3f, 1e-3);
        }
        m_fake.closeConnection();
    }
}

TEST_F(VUK8xxTest, AFailedStartSequenceFailsRunAndStopAndRunRepeatTheWholeSequence)
{
    testsupport::VukPersona refused;
    // The fake refuses the login, the first request of the start sequence, so init succeeds and
    // run fails.
    refused.loginStatus = "0";
    testsupport::addVukAnswers(m_fake, refused);
    auto vuk = make();
    ASSERT_TRUE(vuk->callInit());
    testsupport::TraceCapture trace(TLError);
    EXPECT_FALSE(vuk->callRun());
    EXPECT_TRUE(trace.contains("Failed to log in as AuthorizedClient."));
    // The failed start closed the connection: the next run connects anew.
    EXPECT_EQ(vuk->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_TRUE(m_fake.waitForDisconnect(1));

    m_fake.clearScript();
    testsupport::addVukAnswers(m_fake);
    m_fake.clearRecords();
    ASSERT_TRUE(vuk->callRun());
    const std::vector<std::string> withInit = requests();
    ASSERT_FALSE(withInit.empty());
    // The identity request belongs to init, which this run has to repeat. Without it, first holds
    // the bare start sequence, to be compared with the run after the stop.
    EXPECT_EQ(withInit.front(), "RN DeviceIdent");
    const std::vector<std::string> first(withInit.begin() + 1, withInit.end());
    EXPECT_EQ(first.back(), "EN LMDscandata 1");
    // A second run while running changes nothing.
    m_fake.clearRecords();
    EXPECT_TRUE(vuk->callRun());
    EXPECT_TRUE(requests().empty());

    // Stop switches the scan data off and leaves the connection and the reader in place. That is
    // why the next run sends the start sequence without asking for the identity again.
    EXPECT_TRUE(vuk->callStop());
    EXPECT_EQ(requests(), std::vector<std::string>{"EN LMDscandata 0"});
    EXPECT_EQ(vuk->getDeviceStatus(), DeviceInfo::DEVICE_CONNECTED);
    EXPECT_TRUE(vuk->isReaderWorking());
    m_fake.clearRecords();
    ASSERT_TRUE(vuk->callRun());
    EXPECT_EQ(requests(), first);
    EXPECT_TRUE(vuk->isRunning());
}

TEST_F(VUK8xxTest, StopFallsBackWhenTheConnectionIsLostAndAPulsePortCannotBeServed)
{
    testsupport::addVukAnswers(m_fake);
    auto vuk = make();
    EXPECT_TRUE(vuk->callStop()); // status 1: nothing to do
    ASSERT_TRUE(vuk->callInit());
    ASSERT_TRUE(vuk->callRun());
    m_fake.closeConnection();
    // The driver's reader has to notice the loss, which takes a moment. A stop before that could
    // still find the connection apparently up, and the check for no requests would depend on
    // timing.
    ASSERT_TRUE(testsupport::waitFor([&] { return !vuk->isReaderWorking(); }, std::chrono::seconds(10)));
    m_fake.clearRecords();
    EXPECT_TRUE(vuk->callStop());
    // With no connection there is no one to send the stop request to, so stop succeeds without it
    // but falls back to uninitialised instead of connected.
    EXPECT_EQ(vuk->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_TRUE(m_fake.getRequests().empty());
    // The next run initialises again.
    ASSERT_TRUE(vuk->callRun());
    EXPECT_TRUE(vuk->isRunning());

    vuk.reset();
    // This system has no pulse-per-second source: a given port fails init.
    auto pulsed = make({{"SyncPulsePort", "1"}});
    // A port that cannot be served is reported by an exception, unlike a bad angle, where callInit
    // returns false.
    EXPECT_THROW(pulsed->callInit(), exception::ParameterException);
}

TEST_F(VUK8xxTest, ScanValuesAreCheckedOneByOneAgainstTheTelegram)
{
    auto vuk = started({{"ScanStartAngle", "-90 deg"}, {"ScanEndAngle", "90 deg"}, {"YawAngle", "2 deg"},
                     {"OffsetX", "1.5 m"}});
    const ScanTelegramLayout layout = telegram(811);
    testsupport::TraceCapture trace(TLNote);
    // The same telegram is fed twice to show that the note about dropped points is given for the
    // first one and not again. Each feed gives two records, the sensor state ahead of the scan.
    feed(*vuk, layout.frame());
    feed(*vuk, layout.frame());
    ASSERT_EQ(scans().size(), 2u);
    ASSERT_EQ(states().size(), 2u);
    const auto records = m_recorder.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].type, DataTypeSensorStateInfo);
    EXPECT_EQ(records[1].type, DataTypeScanPointList);
    // The dropping Note once per init.
    std::size_t notes = 0;
    for (const std::string& line : trace.lines()) {
        notes += line.find("Dropping scan points because configured scan area is smaller") != std::string::npos;
    }
    EXPECT_EQ(notes, 1u);

    const Scan scan = scans()[0];
    // Beams 135 (-90.0045 deg) to 676 (90.31 deg).
    const std::size_t first = 135;
    const std::size_t end = 677;
    ASSERT_EQ(scan.size(), end - first);
    const double delta = degToRad(0.3333);
    const double alpha0 = degToRad(-135.0);
    const double dtUs = 1e6 / (100.0 * 810);
    for (std::size_t i = first; i < end; ++i) {
        const ScanPoint& p = scan[i - first];
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(p.getDist(), static_cast<float>(layout.channels16[0].values[i] * 0.001 * 2.0));
        EXPECT_FLOAT_EQ(p.getHAngle(), static_cast<float>(static_cast<double>(i) * delta + alpha0));
        EXPECT_FLOAT_EQ(p.getEchoWidth(), static_cast<float>(layout.channels8[0].values[i] / 256.0));
        EXPECT_EQ(p.getSubchannel(), 0);
        EXPECT_EQ(p.getDeviceID(), 5);
        // The offset counts from beam 0 of the telegram, not from the first kept point: beam 135
        // has 135 * 12.3457 = 1666.7, cut to 1666 us.
        EXPECT_EQ(p.getTimeOffset(), boost::posix_time::microseconds(static_cast<INT64>(i * dtUs)));
    }
    EXPECT_EQ(scan.getDeviceID(), 5);
    EXPECT_EQ(scan.getScanNumber(), layout.scanCounter);
    const ScannerInfo& info = scan.getScannerInfos().at(0);
    EXPECT_EQ(info.getScannerType(), 86);
    EXPECT_FLOAT_EQ(info.getScanFrequency(), 15.0f);
    // This is the configured limit and not the angle of the first point: those differ by 0.0045
    // degrees, about 8e-5 rad, well above the tolerance.
    EXPECT_NEAR(info.getStartAngle(), degToRad(-90.0), 1e-6);
    EXPECT_NEAR(info.getMountingPosition().getYawAngle(), degToRad(2.0), 1e-6);
    EXPECT_FLOAT_EQ(info.getMountingPosition().getX(), 1.5f);
    // Start and end: the 0 degree beam at the time since start-up, the area
    // split half and half around it.
    const INT64 duration = static_cast<INT64>(810 * dtUs);
    EXPECT_EQ((scan.getEndTimestamp().deviceSpecificTime() - scan.getStartTimestamp().deviceSpecificTime()).total_microseconds(),
              duration);
    EXPECT_EQ(scan.getStartTimestamp().deviceSpecificTime().total_microseconds(),
              static_cast<INT64>(layout.timeSinceStartup) - duration / 2);

    const SensorStateInfo state = states()[0];
    EXPECT_EQ(state.getDeviceID(), 5u);
    EXPECT_TRUE(state.getStateMap().at("DeviceError"));
    EXPECT_FALSE(state.getStateMap().at("ContaminationWarning"));
    EXPECT_TRUE(state.getStateMap().at("ContaminationError"));
    EXPECT_EQ(state.getInputStates().at(0), SensorStateInfo::ON);
    EXPECT_EQ(state.getInputStates().at(15), SensorStateInfo::ON);
    EXPECT_EQ(state.getInputStates().at(1), SensorStateInfo::OFF);
    EXPECT_EQ(state.getOutputStates().at(1), SensorStateInfo::ON);
    EXPECT_EQ(state.getMeasurementList().getGroupName(), "SensorState");
    EXPECT_EQ(state.getMeasurementList().getListName(), "SensorStates");
}

TEST_F(VUK8xxTest, EchoesRemissionAndValueLimits)
{
    auto vuk = started();
    // Each case changes a fresh telegram of four beams and checks the resulting scan. The channel
    // scale of 2 carries over, so a raw 300 becomes 300 * 0.001 * 2 = 0.6.
    struct VukPointCase
    {
        const char* name;
        std::function<void(ScanTelegramLayout&)> apply;
        std::function<void(const Scan&)> check;
    } cases[] = {
        {"distance limits",
         [](ScanTelegramLayout& s) {
             // The first and last value lie just outside the accepted raw range of 16 to 65519 and
             // give no point, so two of four remain.
             s.channels16[0].values = {15, 16, 65519, 65520};
             s.channels8[0].values = {0, 0, 0, 0};
         },
         [](const Scan& scan) {
             ASSERT_EQ(scan.size(), 2u);
             EXPECT_FLOAT_EQ(scan[0].getDist(), 0.016f * 2.0f);
             EXPECT_FLOAT_EQ(scan[1].getDist(), static_cast<float>(65519 * 0.001 * 2.0));
         }},
        {"remission 256 is width 1 and a shorter remission channel gives 0",
         [](ScanTelegramLayout& s) {
             s.channels16[0].values = {100, 100, 100};
             s.channels8.clear();
             // The value 256 does not fit an 8-bit channel, so remission goes into a second 16-bit
             // one. Its single value covers beam 0: 256 / 256 = 1; beams 1 and 2 have no remission
             // and get 0.
             ScanChannelLayout rssi = s.channels16[0];
             rssi.content = "RSSI1";
             rssi.values = {256};
             s.channels16.push_back(rssi);
         },
         [](const Scan& scan) {
             ASSERT_EQ(scan.size(), 3u);
             EXPECT_FLOAT_EQ(scan[0].getEchoWidth(), 1.0f);
             EXPECT_FLOAT_EQ(scan[1].getEchoWidth(), 0.0f);
         }},
        {"no remission channel",
         [](ScanTelegramLayout& s) {
             s.channels16[0].values = {100, 100};
             s.channels8.clear();
         },
         [](const Scan& scan) {
             ASSERT_EQ(scan.size(), 2u);
             EXPECT_FLOAT_EQ(scan[0].getEchoWidth(), 0.0f);
         }},
        {"two echoes",
         [](ScanTelegramLayout& s) {
             s.channels16[0].values = {100, 200};
             s.channels8.clear();
             ScanChannelLayout second = s.channels16[0];
             second.content = "DIST2";
             second.values = {300, 400};
             s.channels16.push_back(second);
         },
         [](const Scan& scan) {
             ASSERT_EQ(scan.size(), 4u);
             EXPECT_EQ(scan[0].getSubchannel(), 0);
             // Points are ordered by beam, then by echo. Index 1 is therefore the second echo of
             // beam 0, with raw value 300, and not the first echo of beam 1.
             EXPECT_EQ(scan[1].getSubchannel(), 1);
             EXPECT_FLOAT_EQ(scan[1].getDist(), 0.6f);
         }},
        {"second echo alone",
         [](ScanTelegramLayout& s) {
             s.channels16[0].content = "DIST2";
             s.channels16[0].values = {100, 200};
             s.channels8.clear();
         },
         [](const Scan& scan) {
             ASSERT_EQ(scan.size(), 2u);
             // The subchannel follows the channel name and not the number of channels present, so
             // a lone second echo keeps 1.
             EXPECT_EQ(scan[0].getSubchannel(), 1);
         }},
        {"measurement frequency 0: 1 ms per beam",
         [](ScanTelegramLayout& s) {
             s.measurementFrequency = 0;
             s.channels16[0].values = {100, 100, 100};
             s.channels8.clear();
         },
         [](const Scan& scan) {
             ASSERT_EQ(scan.size(), 3u);
             EXPECT_EQ(scan[2].getTimeOffset(), boost::posix_time::milliseconds(2));
         }},
    };
    for (const VukPointCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        ScanTelegramLayout layout = telegram(4);
        c.apply(layout);
        feed(*vuk, layout.frame());
        ASSERT_EQ(scans().size(), 1u);
        c.check(scans()[0]);
    }
}

TEST_F(VUK8xxTest, RejectedTelegramsPublishNoScan)
{
    auto vuk = started();
    // The cases also fix the order of the checks. Version, counts and unreadable tokens are
    // refused before the sensor state goes out; a telegram that can be read but holds no usable
    // scan still publishes its state. The channel limits are separate: up to 4 of the 16-bit kind,
    // and up to 3 in all, so 2 + 2 passes the first and fails the second.
    struct VukRejectCase
    {
        const char* name;
        std::function<void(ScanTelegramLayout&)> apply;
        bool sensorState; // published before the scan checks
        const char* trace;
    } cases[] = {
        {"version 2", [](ScanTelegramLayout& s) { s.version = 2; }, false, "unknown version number"},
        {"4 encoders", [](ScanTelegramLayout& s) { s.encoders.assign(4, {1, 1}); }, false, "number of encoders (4)"},
        {"5 16-bit channels",
         [](ScanTelegramLayout& s) { s.channels16.assign(5, s.channels16[0]); }, false, "only up to 4 are allowed"},
        {"4 16-bit channels",
         [](ScanTelegramLayout& s) {
             s.channels16.assign(4, s.channels16[0]);
             s.channels8.clear();
         },
         false, "only up to 3 are allowed"},
        {"2 + 2 channels",
         [](ScanTelegramLayout& s) {
             s.channels16.assign(2, s.channels16[0]);
             s.channels8.assign(2, s.channels8[0]);
         },
         false, "only up to 3 are allowed"},
        {"1083 values", [](ScanTelegramLayout& s) { s.channels16[0].values.resize(1083, 100); }, false,
         "invalid number of scanpoints (1083) in channel 0"},
        {"1083 8-bit values", [](ScanTelegramLayout& s) { s.channels8[0].values.resize(1083, 1); }, false,
         "in channel 8 bit 0"},
        {"only remission", [](ScanTelegramLayout& s) { s.channels16[0].content = "RSSI2"; }, true,
         "Scan contains no scan data! Aborting decoding and ignoring this scan."},
        {"step 0", [](ScanTelegramLayout& s) { s.channels16[0].step = 0; }, true, "step of 0 or below"},
        {"step negative", [](ScanTelegramLayout& s) { s.channels16[0].step = -3333; }, true, "step of 0 or below"},
        {"one value", [](ScanTelegramLayout& s) {
             s.channels16[0].values.resize(1);
             s.channels8[0].values.resize(1);
         }, true, "fewer than 2 values"},
        {"scan frequency 0", [](ScanTelegramLayout& s) { s.scanFrequency = 0; }, true, "scan frequency of 0"},
        {"count beyond tokens", [](ScanTelegramLayout& s) { s.channels16[0].declaredCount = 900; }, false,
         "Dropped a malformed scan telegram"},
        {"bad number", [](ScanTelegramLayout& s) { s.channels16[0].values[3] = 0x1FFFF; }, false,
         "Dropped a malformed scan telegram"},
    };
    for (const VukRejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        ScanTelegramLayout layout = telegram(20);
        c.apply(layout);
        testsupport::TraceCapture trace(TLWarning);
        feed(*vuk, layout.frame());
        EXPECT_TRUE(scans().empty());
        EXPECT_EQ(states().size(), c.sensorState ? 1u : 0u);
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
    }
    // Not scan data at all.
    testsupport::TraceCapture trace(TLWarning);
    // The name differs from LMDscandata in its last letter, so a comparison of the beginning alone
    // would take this for a scan.
    feed(*vuk, testsupport::TelegramBuilder("SN LMDscandatX 1 2 3").mavoA());
    EXPECT_TRUE(scans().empty());
}

TEST_F(VUK8xxTest, PulseTimesPredictAPulseOffTheExpectedPeriod)
{
    auto vuk = started();
    const ptime base(boost::gregorian::date(2026, 12, 16), boost::posix_time::hours(10));
    // At 15 Hz a pulse is due every 66666 us. The second comes on time, the third 200000 - 66666 =
    // 133334 us later, as if one pulse had been missed.
    std::vector<ptime> pulses = {base, base + boost::posix_time::microseconds(66666),
                                 base + boost::posix_time::microseconds(200000)};
    std::size_t next = 0;
    // The device takes over the source. The table holds one pulse per scan and at() throws when a
    // further one is asked for, so an extra request does not go unnoticed.
    vuk->setPulseSource(std::make_unique<VukPulseDouble>([&] { return pulses.at(next++); }));
    testsupport::TraceCapture trace(TLNote);
    for (int i = 0; i < 3; ++i) {
        feed(*vuk, telegram(100).frame());
    }
    const std::vector<Scan> all = scans();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].getSyncTimestamp(), base);
    EXPECT_EQ(all[1].getSyncTimestamp(), base + boost::posix_time::microseconds(66666));
    // 133334 us after the last pulse is off the period: predicted instead.
    EXPECT_EQ(all[2].getSyncTimestamp(), base + boost::posix_time::microseconds(2 * 66666));
    EXPECT_TRUE(trace.contains("currentDiff: 133334 expectedDiff: 66666"));
}

// --- Scans and sensor states that crossed the connection

struct VukWirePoint
{
    double distance;
    double angle;
    // Raw remission divided by 256; 16-bit values above 256 give more than 1, such as 2.0 for 512.
    double echoWidth;
    UINT8 subchannel;
    INT64 offsetUs;
};

// The 16-bit channels, then the 8-bit ones, in the order of their slots.
std::vector<const ScanChannelLayout*> vukWireSlots(const ScanTelegramLayout& layout)
{
    // The pointers lead into layout, so they hold as long as it lives and its channel lists are
    // not changed. The order matters, because the first slot supplies the geometry.
    std::vector<const ScanChannelLayout*> slots;
    for (const ScanChannelLayout& c : layout.channels16) {
        slots.push_back(&c);
    }
    for (const ScanChannelLayout& c : layout.channels8) {
        slots.push_back(&c);
    }
    return slots;
}

// The points of a telegram whose beams all lie inside the scan area: the
// geometry from the first slot, per beam echo 0 (DIST1, RSSI1) and echo 1
// (DIST2, RSSI2), raw distances 16 to 65519, time offsets from the
// measurement frequency (1 ms beams when it is 0).
std::vector<VukWirePoint> vukWirePoints(const ScanTelegramLayout& layout)
{
    // The expected points are worked out here apart from the driver. A pointer stays null when the
    // telegram has no such channel; without any distance channel the list comes out empty.
    const ScanChannelLayout* distances[2] = {nullptr, nullptr};
    const ScanChannelLayout* remissions[2] = {nullptr, nullptr};
    const std::vector<const ScanChannelLayout*> slots = vukWireSlots(layout);
    for (const ScanChannelLayout* c : slots) {
        for (int echo = 0; echo < 2; ++echo) {
            const std::string n = std::to_string(echo + 1);
            if (c->content == "DIST" + n) {
                distances[echo] = c;
            } else if (c->content == "RSSI" + n) {
                remissions[echo] = c;
            }
        }
    }
    // Needs at least one channel. Start, step and the number of beams are taken from here for all
    // channels, even when it holds remission.
    const ScanChannelLayout& first = *slots.front();
    const double theta0 = degToRad(first.start / 10000.0 - 90.0);
    const double delta = degToRad(first.step / 10000.0);
    const double beam = layout.measurementFrequency == 0 ? 0.001 : 1.0 / (100.0 * layout.measurementFrequency);
    std::vector<VukWirePoint> points;
    for (std::size_t i = 0; i < first.values.size(); ++i) {
        for (int echo = 0; echo < 2; ++echo) {
            const ScanChannelLayout* d = distances[echo];
            // A beam can lose one echo and keep the other. With DIST1 at 300 and DIST2 at 15, the
            // beam gives the first echo alone.
            if (d == nullptr || i >= d->values.size() || d->values[i] < 16 || d->values[i] > 65519) {
                continue;
            }
            const ScanChannelLayout* r = remissions[echo];
            const double echoWidth = r != nullptr && i < r->values.size() ? r->values[i] / 256.0 : 0.0;
            points.push_back({d->values[i] * 0.001 * d->scale, static_cast<double>(i) * delta + theta0, echoWidth,
                              static_cast<UINT8>(echo), static_cast<INT64>(static_cast<double>(i) * beam * 1e6)});
        }
    }
    return points;
}

std::vector<ScanTelegramLayout> vukWireTelegrams()
{
    auto channel = [](const char* content, std::int32_t start, std::int32_t step, std::vector<std::uint32_t> values,
                      float scale = 1.0f) {
        ScanChannelLayout c;
        c.content = content;
        c.start = start;
        c.step = step;
        c.scale = scale;
        c.values = std::move(values);
        return c;
    };
    std::vector<ScanTelegramLayout> out;
    ScanTelegramLayout full;
    full.version = 1;
    full.scanCounter = 40;
    full.serialNumber = 0x1234567;
    full.status = 0x0005;
    full.inputs = 0x8001;
    full.outputs = 0x0002;
    full.scanFrequency = 1500;
    full.measurementFrequency = 810;
    full.timeSinceStartup = 5000000;
    full.timeOfTransmission = 5020000;
    std::vector<std::uint32_t> remission;
    for (std::size_t i = 0; i < 811; ++i) {
        remission.push_back(static_cast<std::uint32_t>((i * 13) % 256));
    }
    full.channels16 = {channel("DIST1", -450000, 3333, testsupport::scanValues(811, 1000, 7), 2.0f)};
    full.channels8 = {channel("RSSI1", -450000, 3333, remission)};
    out.push_back(full);
    // Two echoes with the distance limits, remission of the second echo
    // only, 1 ms beams.
    ScanTelegramLayout echoes;
    echoes.scanCounter = 41;
    echoes.status = 0x0002;
    echoes.inputs = 0x0010;
    echoes.outputs = 0x8000;
    echoes.measurementFrequency = 0;
    echoes.timeSinceStartup = 5040000;
    echoes.timeOfTransmission = 5060000;
    echoes.encoders = {{0xABCDE, -3}, {7, 12}};
    // Of the ten distances six give points: none at beam 0, both echoes at beams 1 and 3, the
    // first at beam 2 and the second at beam 4. For DIST2 at beam 1 the scale of 0.5 gives 0.2 and
    // the remission of 512 an echo width of 2.
    echoes.channels16 = {channel("DIST1", 0, 10000, {15, 16, 300, 65519, 65520}),
                         channel("DIST2", 0, 10000, {65520, 400, 15, 500, 16}, 0.5f),
                         channel("RSSI2", 0, 10000, {256, 512, 0, 128, 255})};
    out.push_back(echoes);
    // No distance channel: a sensor state and no scan.
    ScanTelegramLayout remissionOnly = echoes;
    remissionOnly.scanCounter = 42;
    remissionOnly.status = 0x0001;
    remissionOnly.channels16 = {channel("RSSI1", 0, 10000, {1, 2, 3})};
    remissionOnly.channels8.clear();
    out.push_back(remissionOnly);
    // The second echo alone, behind an 8-bit remission channel shorter than it.
    ScanTelegramLayout second;
    second.scanCounter = 43;
    second.measurementFrequency = 270;
    second.timeSinceStartup = 5120000;
    second.timeOfTransmission = 5140000;
    // There are 60 distances against 25 remission values, so beams 25 to 59 have an echo width of
    // 0. The step of 5000 is half a degree, and the beams run from -100 to -70.5 degrees.
    second.channels16 = {channel("DIST2", -100000, 5000, testsupport::scanValues(60, 2000, 13))};
    second.channels8 = {channel("RSSI2", -100000, 5000, testsupport::scanValues(25, 10, 9))};
    out.push_back(second);
    ScanTelegramLayout last = full;
    last.scanCounter = 44;
    last.status = 0x0000;
    last.inputs = 0x0000;
    last.outputs = 0xFFFF;
    last.timeSinceStartup = 5160000;
    last.timeOfTransmission = 5180000;
    last.channels16[0].values = testsupport::scanValues(811, 30000, 11);
    out.push_back(last);
    return out;
}

TEST_F(VUK8xxTest, ScansAndSensorStatesThatCrossedTheConnectionCarryTheTelegramsValues)
{
    testsupport::addVukAnswers(m_fake);
    auto vuk = make({{"RollAngle", "3 deg"}, {"OffsetY", "-0.25 m"}});
    ASSERT_TRUE(vuk->callInit());
    ASSERT_TRUE(vuk->callRun());
    // The scanner's area of -135 to 135 degrees is kept: no beam is dropped.
    ASSERT_NEAR(radToDeg(vuk->getStartAngle()), -135.0, 1e-3);
    ASSERT_NEAR(radToDeg(vuk->getEndAngle()), 135.0, 1e-3);
    m_recorder.clear();
    const std::vector<ScanTelegramLayout> layouts = vukWireTelegrams();
    std::vector<testsupport::Bytes> frames;
    for (const ScanTelegramLayout& layout : layouts) {
        frames.push_back(layout.frame());
    }
    // What is written need not match telegram borders: each write has a piece size of its own,
    // with 1 ms between pieces, so the driver has to put frames together from parts.
    for (const auto& write : testsupport::wireShapes(frames)) {
        testsupport::Delivery delivery;
        delivery.pieceSize = write.pieceSize;
        delivery.pieceGap = std::chrono::milliseconds(1);
        m_fake.send(write.bytes, delivery);
    }
    // A sensor state for each telegram, a scan behind it for each with distances.
    const std::size_t expectedRecords = 2 * layouts.size() - 1;
    ASSERT_TRUE(m_recorder.waitForCount(expectedRecords, std::chrono::seconds(20)));
    const auto records = m_recorder.records();
    ASSERT_EQ(records.size(), expectedRecords);
    // Walks through the records in step with the telegrams: one further for a state, and one more
    // if a scan follows.
    std::size_t at = 0;
    for (const ScanTelegramLayout& layout : layouts) {
        SCOPED_TRACE(layout.scanCounter);
        ASSERT_LT(at, records.size());
        const auto* state = dynamic_cast<const SensorStateInfo*>(records[at++].message.get());
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->getDeviceID(), 5u);
        EXPECT_EQ(state->getStateMap().at("DeviceError"), (layout.status & 1) != 0);
        EXPECT_EQ(state->getStateMap().at("ContaminationWarning"), (layout.status & 2) != 0);
        EXPECT_EQ(state->getStateMap().at("ContaminationError"), (layout.status & 4) != 0);
        ASSERT_EQ(state->getInputStates().size(), 16u);
        ASSERT_EQ(state->getOutputStates().size(), 16u);
        // Bit n of the word is entry n, and all 16 are compared; 0x8000 sets entry 15 alone.
        for (std::size_t bit = 0; bit < 16; ++bit) {
            EXPECT_EQ(state->getInputStates().at(bit),
                      ((layout.inputs >> bit) & 1) != 0 ? SensorStateInfo::ON : SensorStateInfo::OFF);
            EXPECT_EQ(state->getOutputStates().at(bit),
                      ((layout.outputs >> bit) & 1) != 0 ? SensorStateInfo::ON : SensorStateInfo::OFF);
        }
        EXPECT_EQ(state->getMeasurementList().get(Measurement::SerialNumber).getAs<UINT32>(), layout.serialNumber);
        const std::vector<VukWirePoint> expected = vukWirePoints(layout);
        const std::vector<const ScanChannelLayout*> slots = vukWireSlots(layout);
        const bool hasDistances = std::any_of(slots.begin(), slots.end(), [](const ScanChannelLayout* c) {
            return c->content.rfind("DIST", 0) == 0;
        });
        if (!hasDistances) {
            // No scan was published, so at stays where it is and points to the next telegram's
            // state.
            continue;
        }
        ASSERT_LT(at, records.size());
        const auto* scan = dynamic_cast<const Scan*>(records[at++].message.get());
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(scan->getScanNumber(), layout.scanCounter);
        ASSERT_EQ(scan->size(), expected.size());
        for (std::size_t p = 0; p < expected.size(); ++p) {
            SCOPED_TRACE(p);
            const ScanPoint& point = (*scan)[p];
            EXPECT_FLOAT_EQ(point.getDist(), static_cast<float>(expected[p].distance));
            EXPECT_NEAR(point.getHAngle(), expected[p].angle, 1e-6);
            EXPECT_NEAR(point.getEchoWidth(), expected[p].echoWidth, 1e-7);
            EXPECT_EQ(point.getSubchannel(), expected[p].subchannel);
            EXPECT_EQ(point.getDeviceID(), 5);
            // The expected offset is a floating-point product cut to whole microseconds, and a
            // tiny difference in rounding can move it by one.
            EXPECT_NEAR(static_cast<double>(point.getTimeOffset().total_microseconds()),
                        static_cast<double>(expected[p].offsetUs), 1.0);
            if (HasFailure()) {
                return; // one wrong point tells enough
            }
        }
        // The beam at 0 degrees lies halfway through the scan area.
        const std::size_t count = slots.front()->values.size();
        const double beam = layout.measurementFrequency == 0 ? 0.001 : 1.0 / (100.0 * layout.measurementFrequency);
        // There is one interval less than beams. For telegram 41 that is 4 * 1 ms = 4000 us, so
        // with 5040000 since start-up the scan runs from 5038000 to 5042000.
        const INT64 duration = static_cast<INT64>(static_cast<double>(count - 1) * beam * 1e6);
        const INT64 start = static_cast<INT64>(layout.timeSinceStartup) - duration / 2;
        EXPECT_NEAR(static_cast<double>(scan->getStartTimestamp().deviceSpecificTime().total_microseconds()),
                    static_cast<double>(start), 1.0);
        EXPECT_NEAR(static_cast<double>(scan->getEndTimestamp().deviceSpecificTime().total_microseconds()),
                    static_cast<double>(start + duration), 1.0);
        ASSERT_EQ(scan->getScannerInfos().size(), 1u);
        const ScannerInfo& info = scan->getScannerInfos()[0];
        EXPECT_EQ(info.getScannerType(), 86);
        EXPECT_EQ(info.getScannerStatus(), layout.status);
        EXPECT_FLOAT_EQ(info.getScanFrequency(), layout.scanFrequency / 100.0f);
        EXPECT_NEAR(info.getMountingPosition().getRollAngle(), degToRad(3.0), 1e-6);
        EXPECT_FLOAT_EQ(info.getMountingPosition().getY(), -0.25f);
    }
    EXPECT_TRUE(vuk->callStop());
}

} // namespace
