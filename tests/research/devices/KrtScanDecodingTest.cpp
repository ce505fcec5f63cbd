// Scan telegrams of the KRT21 and KRT65 fed through the receive path of the
// drivers (readCallbackFunction, as the connection's reader does): points,
// scanner information, sensor states and time stamps against what the test
// computes from the telegram it built; the decoders' limits and the
// robustness of both against damaged telegrams.
#include "research/devices/KRT21.hpp"
#include "research/devices/KRT65.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/Scan.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/ManualClock.hpp"
#include "support/ScanTelegramBuilder.hpp"
#include "support/StartedDrivers.hpp"
#include "support/TraceCapture.hpp"
#include "support/TavirTestDevice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::ScanChannelLayout;
using testsupport::ScanTelegramLayout;

namespace {

using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

// Each test builds a ScanTelegramLayout, changes the fields it cares about, turns it into bytes
// and hands them to a KRT21 or KRT65, then reads back what the driver put on the bus. The fixture
// owns the bus, the clock and the recorder that are shared by driver and test, so a test has to
// clear the recorder before it counts messages. Expected angles, distances and times are worked
// out in the test from the layout's own numbers. Two tests leave that path: one calls the KRT65
// decoder directly, the other streams telegrams from a fake scanner over loopback.
constexpr UINT8 kKrtScanDeviceId = 6;

// Hands out scripted pulse times in order and repeats the last one once the script is used up:
// pulses {a, b} give a, b, b, b. An empty script gives ptime(), which is not_a_date_time.
class KrtScanPulseDouble : public devices::PulseSource
{
public:
    void init(UINT8, bool, const std::string&) override {}
    bool isAvailable() const override { return available; }
    ptime getPulseTimestamp(const time_duration& span) override
    {
        lastSpan = span;
        // next keeps counting past the end, and std::min holds the index at the last pulse, so
        // at() cannot throw. The empty case has to be tested first, because size() - 1 would wrap
        // around at size 0.
        return pulses.empty() ? ptime() : pulses.at(std::min(next++, pulses.size() - 1));
    }

    bool available = true;
    std::vector<ptime> pulses;
    std::size_t next = 0;
    time_duration lastSpan;
};

class KrtScanDecodingTest : public ::testing::Test
{
protected:
    // Both arguments are members declared before m_context, so they are already constructed when
    // it takes them.
    KrtScanDecodingTest() : m_context(m_bus, &m_state) {}

    // A started driver (against a fake of its own); the recorder is empty.
    template <class Driver>
    std::unique_ptr<Driver, Device::Deleter> make(const std::string& type, std::map<std::string, std::string> entries)
    {
        const auto defaults = testsupport::loopbackPeerEntries(std::to_string(kKrtScanDeviceId), 1);
        // The clock lambda reads m_clock at the time of the call, so a test may still move the
        // clock after make() has returned and the driver will see the new time.
        auto driver = m_started.start<Driver>(m_context, type, "front", defaults, entries,
                                              [this](Driver& d) { d.setClock([this] { return m_clock.now(); }); });
        // A fatal ASSERT cannot be used here, because it returns without a value and this function
        // returns the driver.
        EXPECT_NE(driver, nullptr);
        // Drops whatever was recorded up to the end of the start, so that the message counts in
        // the tests begin at zero.
        m_recorder.clear();
        return driver;
    }

    static void feed(devices::TavirDevice& device, testsupport::Bytes bytes)
    {
        testsupport::feedReceivePath(device, std::move(bytes));
    }

    // Picks the Scan messages out of everything recorded, sensor states left aside. The vector is
    // returned by value, so tests copy the scan they want to keep. They mostly use at(0), which
    // throws when no scan arrived instead of reading past the end.
    std::vector<Scan> scans() const { return m_recorder.messages<Scan>(); }

    // Feeds the telegram of `tokens` joined by one blank; its scans.
    std::vector<Scan> scansOf(devices::TavirDevice& device, const std::vector<std::string>& tokens)
    {
        // A token that itself begins with blanks lengthens the gap: "  3FD" comes out behind three
        // blanks, the one from the join and its own two.
        std::string text;
        for (const auto& t : tokens) {
            text += (text.empty() ? "" : " ") + t;
        }
        // Without this, scans of telegrams fed earlier would be returned as well.
        m_recorder.clear();
        feed(device, testsupport::TelegramBuilder(text).mavoA());
        return scans();
    }

    // Compares distance, angle, echo width and quality for exact equality. That is fair because
    // both scans come from the same decoder with the same values, so not even the last bit may
    // differ.
    static void expectSamePoints(const Scan& scan, const Scan& plain)
    {
        // Guards the indexing of plain below. A fatal failure leaves this helper, not the calling
        // test.
        ASSERT_EQ(scan.size(), plain.size());
        for (UINT32 i = 0; i < scan.size(); ++i) {
            EXPECT_EQ(scan[i].getDist(), plain[i].getDist()) << i;
            EXPECT_EQ(scan[i].getHAngle(), plain[i].getHAngle()) << i;
            EXPECT_EQ(scan[i].getEchoWidth(), plain[i].getEchoWidth()) << i;
            EXPECT_EQ(scan[i].getMeasurementQuality(), plain[i].getMeasurementQuality()) << i;
        }
    }

    // KRT21 channels DIST1/RSSI1 of n values starting at -45 deg, 0.5 deg steps.
    static ScanTelegramLayout krt21Telegram(std::size_t n = 181)
    {
        ScanTelegramLayout layout;
        layout.version = 1;
        ScanChannelLayout dist;
        dist.content = "DIST1";
        // scanValues(n, first, step) gives first + i * step, so distance 7 is 1000 + 7 * 3 = 1021,
        // or 3FD in the telegram. Several tests rely on these numbers.
        dist.values = testsupport::scanValues(n, 1000, 3);
        // The copy takes over start, step and scale, so that value i of both channels belongs to
        // the same angle.
        ScanChannelLayout rssi = dist;
        rssi.content = "RSSI1";
        rssi.values = testsupport::scanValues(n, 100, 7);
        layout.channels16 = {dist, rssi};
        return layout;
    }

    // Inside the KRT65's area (-95 to 95 deg): from -90 deg in 0.05 deg steps.
    static ScanTelegramLayout krt65Telegram(std::size_t n = 181)
    {
        // Starts from the KRT21 layout and moves the remission from a 16-bit to an 8-bit channel,
        // adding a quality channel. Distances therefore stay 1000, 1003, 1006 and so on.
        ScanTelegramLayout layout = krt21Telegram(n);
        for (ScanChannelLayout& channel : layout.channels16) {
            // Telegram angles lie 90 deg above the driver's, so a start of 0 is -90 deg. The step
            // counts in 1/10000 deg: 500 is 0.05 deg, and the default 181 values end at -81 deg.
            channel.start = 0;
            channel.step = 500;
        }
        layout.version = 0;
        // Keeps DIST1 and drops the 16-bit RSSI1 that came with the KRT21 layout.
        layout.channels16.resize(1);
        ScanChannelLayout rssi = layout.channels16[0];
        rssi.content = "RSSI1";
        rssi.scale = 2.0f;
        rssi.values = testsupport::scanValues(n, 0, 1);
        // An 8-bit channel rejects values above FF. From 256 values on, the running numbers would
        // exceed that, so they start again at 0.
        for (auto& v : rssi.values) {
            v &= 0xFF;
        }
        ScanChannelLayout quality = rssi;
        quality.content = "MQ1_1";
        // The channel inherits the scale 2.0 from rssi, yet the quality is expected as the plain
        // 77 in the points, which shows that the scale is not applied to it.
        quality.values.assign(n, 77);
        layout.channels8 = {rssi, quality};
        layout.events = std::vector<testsupport::ScanEventLayout>{};
        return layout;
    }

    // The declaration order matters: the context takes the bus and the state and the recorder
    // takes the bus, so these must be constructed earlier and destroyed later than their users.
    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    testsupport::ManualClock m_clock;
    testsupport::BusCapture m_recorder{m_bus};
    testsupport::StartedDrivers m_started;
};

// One set of channels for the KRT21 and the points that 20 measured indexes must give with it.
struct Krt21EchoCase
{
    const char* name;
    // Channel names in telegram order. The position of a name also fixes its values, since channel
    // ch starts at 1000 + 100 * ch.
    std::vector<std::string> contents;
    // 20 for one echo, 40 for two, as each distance channel gives one point per index.
    std::size_t expectedPoints; // of 20 indexes
    int secondSubchannel;       // -1: all subchannel 0
};

// Runs one telegram per channel set through a fresh driver and checks the state message first,
// then the scan header, then the points at index 10, where the expected values are easy to work
// out by hand.
TEST_F(KrtScanDecodingTest, Krt21ChannelRolesGivePointsEchoWidthsAndTimeOffsets)
{
    const Krt21EchoCase cases[] = {
        {"DIST1 RSSI1", {"DIST1", "RSSI1"}, 20, -1},
        {"two echoes", {"DIST1", "DIST2", "RSSI1", "RSSI2"}, 40, 1},
        {"DIST2 only", {"DIST2"}, 20, 1},
    };
    for (const Krt21EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        auto krt = make<devices::KRT21>("KRT21", {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", "135 deg"}});
        ScanTelegramLayout layout;
        layout.scanCounter = 0x42;
        // The value 5 must show up as DeviceError and ContaminationError with ContaminationWarning
        // off, and again unchanged as the scanner status.
        layout.status = 0x5;
        // The two lowest bits are set, so inputs 0 and 1 are on and input 2 is the first that is
        // off. The checks below look at 1 and 2, the two sides of that edge.
        layout.inputs = 0x3;
        for (std::size_t ch = 0; ch < c.contents.size(); ++ch) {
            ScanChannelLayout channel;
            channel.content = c.contents[ch];
            // Applied to distances only. The echo widths below are expected without the factor
            // 1.5.
            channel.scale = 1.5f;
            // Starts 100 apart, so a channel taken for another one shows up as a wrong value: at
            // index 10 the channels hold 1100, 1200, 1300 and 1400.
            channel.values = testsupport::scanValues(20, 1000 + 100 * static_cast<UINT32>(ch), 10);
            layout.channels16.push_back(channel);
        }
        feed(*krt, layout.frame());
        // One telegram gives two messages, the sensor state and then the scan.
        ASSERT_EQ(m_recorder.size(), 2u);
        const auto records = m_recorder.records();
        EXPECT_EQ(records[0].type, DataTypeSensorStateInfo);
        const SensorStateInfo state = m_recorder.messages<SensorStateInfo>().at(0);
        EXPECT_TRUE(state.getStateMap().at("DeviceError"));
        EXPECT_FALSE(state.getStateMap().at("ContaminationWarning"));
        EXPECT_TRUE(state.getStateMap().at("ContaminationError"));
        ASSERT_EQ(state.getInputStates().size(), 16u);
        EXPECT_EQ(state.getInputStates()[1], SensorStateInfo::ON);
        EXPECT_EQ(state.getInputStates()[2], SensorStateInfo::OFF);
        EXPECT_EQ(state.getMeasurementList().getListName(), "SensorStates");

        const Scan scan = scans().at(0);
        ASSERT_EQ(scan.size(), c.expectedPoints);
        EXPECT_EQ(scan.getScanNumber(), 0x42);
        ASSERT_EQ(scan.getScannerInfos().size(), 1u);
        const ScannerInfo& info = scan.getScannerInfos()[0];
        EXPECT_EQ(info.getScannerType(), 81);
        EXPECT_EQ(info.getDeviceID(), kKrtScanDeviceId);
        EXPECT_EQ(info.getScannerStatus(), 5u);
        EXPECT_FLOAT_EQ(info.getScanFrequency(), 25.0f);
        // Index 10 with a measurement frequency of 27 kHz: 370 us.
        const std::size_t perIndex = c.expectedPoints / 20;
        const ScanPoint& p = scan[static_cast<UINT32>(10 * perIndex)];
        // 10 / 27000 s is 370.37 us, and the fraction is cut off.
        EXPECT_EQ(p.getTimeOffset(), microseconds(370));
        EXPECT_NEAR(p.getHAngle(), degToRad(-135.0 + 10 * 0.5), 1e-5);
        const bool hasDist1 = c.contents[0] == "DIST1";
        const double raw = hasDist1 ? 1000 + 10 * 10 : 1000 + 10 * 10; // channel 0 values
        // Raw values are millimetres before the scale: 1100 * 0.001 * 1.5 = 1.65 m.
        EXPECT_NEAR(p.getDist(), raw * 0.001 * 1.5, 1e-5);
        if (c.contents.size() >= 2 && c.contents[1] == "RSSI1") {
            // RSSI1 is channel 1 in this case, so index 10 holds 1200 and the echo width is 1200 /
            // 4096 = 0.293.
            EXPECT_NEAR(p.getEchoWidth(), (1100 + 10 * 10) / 4096.0, 1e-6);
        }
        if (c.secondSubchannel >= 0) {
            // The last point of index 10: point 21 with two echoes, point 10 itself with DIST2
            // alone. The subchannel follows the channel's name, so a lone DIST2 still gives
            // subchannel 1.
            const ScanPoint& q = scan[static_cast<UINT32>(10 * perIndex + perIndex - 1)];
            EXPECT_EQ(q.getSubchannel(), c.secondSubchannel);
        } else {
            EXPECT_EQ(p.getSubchannel(), 0);
        }
        if (c.contents.size() == 4) {
            // The second echo of index 10 must take its width from RSSI2, which is channel 3 here
            // with 1400, and not from RSSI1.
            const ScanPoint& q = scan[21];
            EXPECT_NEAR(q.getEchoWidth(), (1300 + 10 * 10) / 4096.0, 1e-6);
        }
    }
}

// Raw distances from 16 to 65519 inclusive become points; values outside are left out. Of the six
// values, 16, 65519 and 100 remain.
TEST_F(KrtScanDecodingTest, RawDistanceValidityLimits)
{
    auto krt = make<devices::KRT21>("KRT21", {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", "135 deg"}});
    ScanTelegramLayout layout;
    ScanChannelLayout dist;
    dist.values = {15, 16, 65519, 65520, 0, 100};
    layout.channels16 = {dist};
    feed(*krt, layout.frame());
    const Scan scan = scans().at(0);
    ASSERT_EQ(scan.size(), 3u);
    EXPECT_NEAR(scan[0].getDist(), 0.016, 1e-6);
    EXPECT_NEAR(scan[1].getDist(), 65.519, 1e-3);
    // The first kept point was value 1 of the telegram. Its offset is 1 / 27000 s = 37 us and not
    // 0, so the time follows the place in the telegram and not the place in the scan.
    EXPECT_EQ(scan[0].getTimeOffset(), microseconds(37));
}

// Points a little outside the configured area are still kept. The two cases pin the margin between
// 0.4 and 0.7 deg and check that the note about dropped points comes once per driver.
TEST_F(KrtScanDecodingTest, Krt21ClipsToTheConfiguredAreaWithMargin)
{
    // 181 values from -135 deg in 0.5 deg steps: the last at -45 deg.
    struct ClipCase
    {
        const char* end;
        // With an end at -45.4 deg the last value lies 0.4 deg beyond it and stays. With -90.2
        // deg, value 90 at -90.0 deg stays (0.2 beyond) and value 91 at -89.5 deg goes (0.7
        // beyond), which leaves 91.
        std::size_t expected;
    } cases[] = {{"-45.4 deg", 181}, {"-90.2 deg", 91}};
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.end);
        m_recorder.clear();
        auto krt = make<devices::KRT21>("KRT21", {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", c.end}});
        testsupport::TraceCapture trace(TLNote);
        ScanTelegramLayout layout = krt21Telegram(181);
        feed(*krt, layout.frame());
        // The second telegram is there to show that the note is not repeated for every scan.
        feed(*krt, layout.frame());
        ASSERT_EQ(scans().size(), 2u);
        EXPECT_EQ(scans()[1].size(), c.expected);
        const std::string text = trace.text();
        const std::string note = "Dropping scan points because configured scan area";
        std::size_t count = 0;
        // Counts occurrences instead of using contains(), since a note written twice would pass
        // that check.
        for (std::size_t pos = text.find(note); pos != std::string::npos; pos = text.find(note, pos + 1)) {
            ++count;
        }
        EXPECT_EQ(count, c.expected == 181 ? 0u : 1u);
    }
}

// The KRT21 does not use 8-bit channels, but it has to step over their values to find what
// follows. If it lost its place there, the time block would be misread and the middle of the scan
// would not match.
TEST_F(KrtScanDecodingTest, Krt21PassesEightBitChannelsAndReadsTheTimeBlockBehindThem)
{
    auto krt = make<devices::KRT21>("KRT21", {{"ScanStartAngle", "-135 deg"},
                                              {"ScanEndAngle", "135 deg"},
                                              {"UseNTP", "true"}});
    ScanTelegramLayout layout = krt21Telegram(181);
    ScanChannelLayout eight = layout.channels16[1];
    // As many values as the 16-bit channels have, so the reader has 181 tokens to skip before the
    // time block.
    eight.values.assign(181, 0xAB);
    layout.channels8 = {eight};
    layout.time = testsupport::ScanTimeLayout{};
    testsupport::TraceCapture trace(TLWarning);
    feed(*krt, layout.frame());
    EXPECT_TRUE(trace.contains("The number of 8 Bit channels is 1 but they are not parsed."));
    const Scan scan = scans().at(0);
    const ptime telegramTime(boost::gregorian::date(2026, 12, 16),
                             boost::posix_time::hours(4) + boost::posix_time::minutes(30) + seconds(15) +
                                 milliseconds(250));
    EXPECT_LE(abs(scan.getMidTimestamp() - telegramTime), microseconds(1));
    // 180 x 1/27000 s = 6666 us: half before, half after.
    EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC() - scan.getStartTimestamp().getEquivalentUTC(),
              microseconds(6666));
}

// Compares the time of transmission with the time of the scan in the telegram. From a lag of
// 500000 us on, the driver no longer uses the scan's own time but the transmission time less one
// period of 40000 us.
TEST_F(KrtScanDecodingTest, Krt65LateTelegramThreshold)
{
    struct LateCase
    {
        UINT32 lag;
        bool late;
    } cases[] = {{499999, false}, {500000, true}};
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.lag);
        m_recorder.clear();
        auto krt = make<devices::KRT65>("KRT65", {{"ScanStartAngle", "-95 deg"}, {"ScanEndAngle", "95 deg"}});
        ScanTelegramLayout layout = krt65Telegram();
        layout.timeSinceStartup = 10000000;
        // The late case gives 10500000, from which the expected reference time becomes 10460000
        // us.
        layout.timeOfTransmission = layout.timeSinceStartup + c.lag;
        feed(*krt, layout.frame());
        const Scan scan = scans().at(0);
        // Reference device time at -104 deg: u, or x minus one 25 Hz period.
        const INT64 u = c.late ? layout.timeOfTransmission - 40000 : layout.timeSinceStartup;
        // The scan's duration between its first and last of 181 values: 180 / 27000 s, cut to 6666
        // us.
        const double d = std::trunc(180.0 / 27000.0 * 1e6);
        const double span = degToRad(190.0);
        // The area starts 9 deg after the reference angle. 6666 * 9 / 190 = 315.76 is cut to 315,
        // so the start is u + 315: 10000315 us in the case that is not late and 10460315 us in the
        // late one.
        const INT64 t0 = u - static_cast<INT64>(d * (degToRad(-104.0) - degToRad(-95.0)) / span);
        EXPECT_EQ(scan.getStartTimestamp().deviceSpecificTime(), microseconds(t0));
        EXPECT_EQ(scan.getScannerInfos().at(0).getScannerType(), 83);
    }
}

// The host clock stands 12 s ahead of or behind the telegram's time, with 10 s allowed. The driver
// must warn in both directions and still take the time stamp from the telegram.
TEST_F(KrtScanDecodingTest, Krt65NtpOffsetWarningBothSigns)
{
    for (const int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        m_recorder.clear();
        // -94 deg lies 1111.1 us of the scan from the reference angle: no
        // rounding to whole microseconds at a boundary.
        auto krt = make<devices::KRT65>("KRT65", {{"ScanStartAngle", "-94 deg"},
                                                  {"ScanEndAngle", "95 deg"},
                                                  {"useNTPTimestampFromScan", "true"},
                                                  {"maxNTPOffset", "10 s"}});
        ScanTelegramLayout layout = krt65Telegram();
        layout.time = testsupport::ScanTimeLayout{};
        const ptime telegramTime(boost::gregorian::date(2026, 12, 16),
                                 boost::posix_time::hours(4) + boost::posix_time::minutes(30) + seconds(15) +
                                     milliseconds(250));
        // Takes effect on the running driver, which asks m_clock anew through the lambda set in
        // make().
        m_clock.set(telegramTime + seconds(12 * sign));
        testsupport::TraceCapture trace(TLWarning);
        feed(*krt, layout.frame());
        EXPECT_TRUE(trace.contains("The offset of the NTP time stamp from the scan telegram is higher than"));
        const Scan scan = scans().at(0);
        // Angular speed at 25 scans per second. The 10 deg from -104 to -94 deg take 1111.1 us,
        // cut to 1111, so the scan starts that much after the telegram's time.
        const double omega = 2.0 * M_PI * 25.0;
        const ptime start =
            telegramTime - microseconds(static_cast<INT64>((degToRad(-104.0) - degToRad(-94.0)) / omega * 1e6));
        EXPECT_EQ(scan.getStartTimestamp().getEquivalentUTC(), start);
    }
}

// The second pulse comes 52 ms after the first although a period is 40 ms. The driver must note
// this and use the first pulse plus one period instead of the measured one.
TEST_F(KrtScanDecodingTest, Krt65PpsPulseOutOfPeriodIsReplaced)
{
    auto krt = make<devices::KRT65>("KRT65", {{"ScanStartAngle", "-95 deg"}, {"ScanEndAngle", "95 deg"}});
    auto pulses = std::make_unique<KrtScanPulseDouble>();
    // The script is filled in through this pointer before ownership of the double passes to the
    // driver.
    KrtScanPulseDouble* pps = pulses.get();
    const ptime first = m_clock.now();
    pps->pulses = {first, first + microseconds(52000)}; // 1.3 periods of 40 ms
    krt->setPulseSource(std::move(pulses));
    testsupport::TraceCapture trace(TLNote);
    ScanTelegramLayout layout = krt65Telegram();
    feed(*krt, layout.frame());
    feed(*krt, layout.frame());
    ASSERT_EQ(scans().size(), 2u);
    EXPECT_TRUE(trace.contains("PPS timestamp is not a period higher than expected."));
    EXPECT_EQ(scans()[0].getSyncTimestamp(), first);
    // 40000 us after the first pulse, and not the 52000 us that the source reported.
    EXPECT_EQ(scans()[1].getSyncTimestamp(), first + microseconds(40000));
}

// One telegram with an encoder gives three messages, with the sensor state as the first of them.
// The state also carries the system count and the scan number in its measurement list.
TEST_F(KrtScanDecodingTest, Krt65EchoesQualityAndSensorStateAfterTheScan)
{
    auto krt = make<devices::KRT65>("KRT65", {{"ScanStartAngle", "-95 deg"},
                                              {"ScanEndAngle", "95 deg"},
                                              {"interpreteEncoderDataForKRT65_3D", "true"}});
    ScanTelegramLayout layout = krt65Telegram(20);
    layout.encoders = {{500, -3}};
    feed(*krt, layout.frame());
    ASSERT_EQ(m_recorder.size(), 3u);
    const auto records = m_recorder.records();
    EXPECT_EQ(records[0].type, DataTypeSensorStateInfo);
    const Scan scan = scans().at(0);
    ASSERT_EQ(scan.size(), 20u);
    // Value 5 times the channel's scale 2.0, over the 8-bit range of 255. Unlike on the KRT21,
    // where the divisor is 4096, the scale does count here.
    EXPECT_NEAR(scan[5].getEchoWidth(), 2.0 * 5 / 255.0, 1e-6);
    EXPECT_EQ(scan[5].getMeasurementQuality(), 77);
    // With the encoder entry switched on, the scanner type is 131 instead of the 83 that the plain
    // KRT65 reports.
    EXPECT_EQ(scan.getScannerInfos().at(0).getScannerType(), 131);
    const SensorStateInfo state = m_recorder.messages<SensorStateInfo>().at(0);
    EXPECT_TRUE(state.getMeasurementList().contains(Measurement::SystemCountScan));
    EXPECT_TRUE(state.getMeasurementList().contains(Measurement::ScanNumber));
}

// Calls decodeScanFrame() directly with a telegram of 2000 indexes and checks that no point is
// lost.
TEST_F(KrtScanDecodingTest, Krt65TelegramAtTheDecoderLimitsDecodes)
{
    // The decoder alone: a driver that is not started, over the widest area.
    auto krt = testsupport::makeDriver<devices::KRT65>(
        m_context, "KRT65", "front", testsupport::loopbackPeerEntries(std::to_string(kKrtScanDeviceId), 1),
        {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", "135 deg"}});
    ASSERT_NE(krt, nullptr);
    ScanTelegramLayout layout = krt65Telegram(2000);
    testsupport::useDecoderLimitChannels(layout);
    const testsupport::Bytes frame = layout.frame();
    // Makes sure that the telegram really is a large one, so that the test keeps its purpose if
    // the builder changes.
    EXPECT_GT(frame.size(), 150000u);
    Scan scan;
    krt->decodeScanFrame(frame, scan);
    // 2000 indexes with five points each. The values run from -90 to 9.95 deg, well inside the
    // configured area, so clipping removes none.
    EXPECT_EQ(scan.size(), 10000u);
    EXPECT_EQ(scan.getScannerInfos().size(), 1u);
}

// Damaged telegrams: each gives no scan and one Error or Warning line.
TEST_F(KrtScanDecodingTest, DamagedTelegramsAreRejectedWithoutScan)
{
    // Both drivers live through all the damaged telegrams. The intact one at the end of each round
    // therefore also shows that rejected telegrams leave nothing behind that disturbs the next.
    auto krt21 = make<devices::KRT21>("KRT21", {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", "135 deg"}});
    auto krt65 = make<devices::KRT65>("KRT65", {{"ScanStartAngle", "-95 deg"}, {"ScanEndAngle", "95 deg"}});
    struct Damage
    {
        const char* name;
        // Applied to a fresh layout of 50 values for every run, so damages do not add up.
        std::function<void(ScanTelegramLayout&)> apply;
    };
    const Damage damages[] = {
        {"step 0", [](ScanTelegramLayout& s) { s.channels16[0].step = 0; }},
        {"step negative", [](ScanTelegramLayout& s) { s.channels16[0].step = -5000; }},
        {"count 0", [](ScanTelegramLayout& s) { s.channels16[0].values.clear(); }},
        {"count 1", [](ScanTelegramLayout& s) { s.channels16[0].values.resize(1); }},
        {"huge count", [](ScanTelegramLayout& s) { s.channels16[0].declaredCount = 0xFFFF; }},
        {"scan frequency 0", [](ScanTelegramLayout& s) { s.scanFrequency = 0; }},
        {"count beyond tokens", [](ScanTelegramLayout& s) { s.channels16[0].declaredCount = 1000; }},
        {"impossible date", [](ScanTelegramLayout& s) { s.time = testsupport::ScanTimeLayout{2026, 2, 30}; }},
        {"value beyond 16 bits", [](ScanTelegramLayout& s) { s.channels16[0].values[3] = 0x10000; }},
        {"unknown version", [](ScanTelegramLayout& s) { s.version = 2; }},
    };
    for (const bool is65 : {false, true}) {
        // The cast gives both branches a common type. KRT21 and KRT65 references alone have none,
        // and the expression would not compile.
        devices::TavirDevice& device = is65 ? static_cast<devices::TavirDevice&>(*krt65) : *krt21;
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(is65 ? "KRT65 " : "KRT21 ") + d.name);
            m_recorder.clear();
            ScanTelegramLayout layout = is65 ? krt65Telegram(50) : krt21Telegram(50);
            d.apply(layout);
            testsupport::TraceCapture trace(TLWarning);
            feed(device, layout.frame());
            EXPECT_EQ(scans().size(), 0u);
            EXPECT_GE(trace.lines().size(), 1u);
        }
        // Bad hex and INT16 8000 in place of the step.
        for (const char* token : {"12G4", "8000"}) {
            SCOPED_TRACE(token);
            m_recorder.clear();
            ScanTelegramLayout layout = is65 ? krt65Telegram(50) : krt21Telegram(50);
            std::vector<std::string> tokens = layout.tokens();
            // The step is written with a sign: "+5000" for the KRT21, "+500" for the KRT65.
            const std::string step = "+" + std::to_string(layout.channels16[0].step);
            for (auto& t : tokens) {
                if (t == step) {
                    // 12G4 has a character that is no hex digit. 8000 is well-formed hex, but as
                    // an INT16 it is -32768, a negative step. If no token matched, the intact
                    // telegram would be fed and the check for no scan would fail.
                    t = token;
                    break;
                }
            }
            std::string text;
            for (const auto& t : tokens) {
                text += (text.empty() ? "" : " ") + t;
            }
            feed(device, testsupport::TelegramBuilder(text).mavoA());
            EXPECT_EQ(scans().size(), 0u);
        }
        // Truncated at every token: never a scan, never a crash; the intact
        // telegram afterwards still decodes.
        const ScanTelegramLayout layout = is65 ? krt65Telegram(4) : krt21Telegram(4);
        const std::vector<std::string> tokens = layout.tokens();
        m_recorder.clear();
        // Ends one short of the full length, so the complete telegram is not among them. The
        // recorder is not cleared in between, and the count after the loop covers all the cut
        // telegrams together.
        for (std::size_t keep = 2; keep < tokens.size(); ++keep) {
            std::string text;
            for (std::size_t i = 0; i < keep; ++i) {
                text += (i ? " " : "") + tokens[i];
            }
            feed(device, testsupport::TelegramBuilder(text).mavoA());
        }
        EXPECT_EQ(scans().size(), 0u);
        feed(device, layout.frame());
        // Exactly one, counted on top of the zero checked just before.
        EXPECT_EQ(scans().size(), 1u);
    }
}

// A value token may be decimal ("+1021"), carry leading zeros beyond eight
// digits, or stand behind more than one blank: the scan is the one of the
// plain hexadecimal telegram, and the values behind it stay in their places.
TEST_F(KrtScanDecodingTest, EveryAcceptedFormOfAValueTokenDecodesAlike)
{
    struct Form
    {
        const char* name;
        const char* token; // in place of distance 7 (1021, 3FD)
    };
    const Form forms[] = {
        {"decimal", "+1021"},
        {"nine digits", "0000003FD"},
        {"behind three blanks", "  3FD"},
    };
    for (const bool is65 : {false, true}) {
        // Fresh drivers in each round, though only the one selected below is fed.
        auto krt21 = make<devices::KRT21>("KRT21", {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", "135 deg"}});
        auto krt65 = make<devices::KRT65>("KRT65", {{"ScanStartAngle", "-95 deg"}, {"ScanEndAngle", "95 deg"}});
        devices::TavirDevice& device = is65 ? static_cast<devices::TavirDevice&>(*krt65) : *krt21;
        const ScanTelegramLayout layout = is65 ? krt65Telegram(50) : krt21Telegram(50);
        m_recorder.clear();
        feed(device, layout.frame());
        ASSERT_EQ(scans().size(), 1u);
        const Scan plain = scans().at(0);
        ASSERT_EQ(plain.size(), 50u);
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(is65 ? "KRT65 " : "KRT21 ") + form.name);
            std::vector<std::string> tokens = layout.tokens();
            // Finds the distance 1000 + 7 * 3 = 1021. The distance channel comes first in the
            // telegram, so the first match is the right token.
            const auto seven = std::find(tokens.begin(), tokens.end(), "3FD");
            ASSERT_NE(seven, tokens.end());
            *seven = form.token;
            // The unchanged tokens after number 7 matter as much as the rewritten one: if the
            // reader took a wrong number of characters, the later points would shift.
            const std::vector<Scan> decoded = scansOf(device, tokens);
            ASSERT_EQ(decoded.size(), 1u);
            expectSamePoints(decoded.at(0), plain);
        }
    }
}

// The same over long channels of values of one to four digits, with the
// forms spread so that they meet the plain tokens at every place of the
// 64-byte blocks the value reader takes at once: leading zeros up to eight
// digits, nine digits, decimal, more than one blank in front.
TEST_F(KrtScanDecodingTest, EveryAcceptedFormOfAValueTokenDecodesAlikeAnywhereInALongChannel)
{
    // A way of writing a value that can be applied to any hex token, in contrast to one fixed
    // replacement.
    struct Form
    {
        const char* name;
        std::size_t digits; // leading zeros up to this many digits
        bool decimal;
        const char* prefix;
    };
    const Form forms[] = {
        {"four digits", 4, false, ""}, {"five digits", 5, false, ""}, {"eight digits", 8, false, ""},
        {"nine digits", 9, false, ""}, {"decimal", 0, true, "+"},     {"behind three blanks", 0, false, "  "},
    };
    // Turns a plain hex token into the given form: 3FD becomes 03FD with four digits, 0000003FD
    // with nine and +1021 as decimal. A token that already has enough digits keeps its length.
    const auto rewrite = [](const Form& form, const std::string& token) {
        const std::string digits = form.decimal ? std::to_string(std::stoul(token, nullptr, 16)) : token;
        // The comparison keeps the unsigned subtraction from wrapping around when the token is
        // longer than asked for.
        const std::size_t zeros = form.digits > digits.size() ? form.digits - digits.size() : 0;
        return form.prefix + std::string(zeros, '0') + digits;
    };
    constexpr std::size_t kValues = 300;
    for (const bool is65 : {false, true}) {
        auto krt21 = make<devices::KRT21>("KRT21", {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", "135 deg"}});
        auto krt65 = make<devices::KRT65>("KRT65", {{"ScanStartAngle", "-95 deg"}, {"ScanEndAngle", "95 deg"}});
        devices::TavirDevice& device = is65 ? static_cast<devices::TavirDevice&>(*krt65) : *krt21;
        // 16-bit values of one, two, three and four hex digits in turn; the
        // KRT65's 8-bit channels of one and two.
        const auto digitsInTurn = [](std::size_t i) -> std::uint32_t {
            const std::uint32_t k = static_cast<std::uint32_t>(i);
            // The four ranges are 0 to 15, 16 to 255, 256 to 4095 and 4096 to 65534. For the 300
            // indexes used here the largest value is 65497, at index 291, so no distance reaches
            // the upper validity limit of 65519.
            const std::uint32_t values[] = {k % 16, 16 + k * 7 % 240, 256 + k * 37 % 3840, 4096 + k * 211 % 61439};
            return values[i % 4];
        };
        ScanTelegramLayout layout = is65 ? krt65Telegram(kValues) : krt21Telegram(kValues);
        for (std::size_t i = 0; i < kValues; ++i) {
            layout.channels16[0].values[i] = digitsInTurn(i);
            if (is65) {
                layout.channels8[0].values[i] = static_cast<std::uint32_t>((i * 7) & 0xFF);
                layout.channels8[1].values[i] = static_cast<std::uint32_t>(i % 13);
            } else {
                // Shifted by one against the distances, so that the two channels have tokens of
                // different lengths at the same index.
                layout.channels16[1].values[i] = digitsInTurn(i + 1);
            }
        }
        const std::vector<std::string> contents =
            is65 ? std::vector<std::string>{"DIST1", "RSSI1", "MQ1_1"} : std::vector<std::string>{"DIST1", "RSSI1"};
        m_recorder.clear();
        feed(device, layout.frame());
        ASSERT_EQ(scans().size(), 1u);
        const Scan plain = scans().at(0);
        // The plain telegram's points carry its values: the distances of
        // 16 and more, and on the KRT21 the remission in the echo width.
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < kValues; ++i) {
            // Every fourth distance is a single hex digit, below 16, and gives no point. That
            // leaves 225 of the 300.
            if (layout.channels16[0].values[i] >= 16) {
                kept.push_back(i);
            }
        }
        ASSERT_EQ(plain.size(), kept.size());
        for (UINT32 p = 0; p < plain.size(); ++p) {
            // kept[p] leads from the point back to its value in the telegram, since dropped
            // distances move the later points forward.
            EXPECT_FLOAT_EQ(plain[p].getDist(), static_cast<float>(layout.channels16[0].values[kept[p]] * 0.001)) << p;
            if (!is65) {
                EXPECT_FLOAT_EQ(plain[p].getEchoWidth(), static_cast<float>(layout.channels16[1].values[kept[p]] / 4096.0))
                    << p;
            }
        }
        for (const Form& form : forms) {
            // Every third value, then every eleventh from the fifth on.
            for (const std::size_t stride : {std::size_t{3}, std::size_t{11}}) {
                SCOPED_TRACE(std::string(is65 ? "KRT65 " : "KRT21 ") + form.name + ", every " +
                             std::to_string(stride));
                std::vector<std::string> tokens = layout.tokens();
                for (const std::string& content : contents) {
                    const auto head = std::find(tokens.begin(), tokens.end(), content);
                    // Without the channel's name in the list, the iterator arithmetic below would
                    // run past the end of the tokens.
                    ASSERT_NE(head, tokens.end());
                    const auto first = head + 6; // content, scale, offset, start, step, count
                    // Rewrites tokens 0, 3, 6 and so on, or 5, 16, 27 and so on, in each of the
                    // telegram's channels.
                    for (std::size_t i = stride == 3 ? 0 : 5; i < kValues; i += stride) {
                        first[static_cast<std::ptrdiff_t>(i)] = rewrite(form, first[static_cast<std::ptrdiff_t>(i)]);
                    }
                }
                const std::vector<Scan> decoded = scansOf(device, tokens);
                ASSERT_EQ(decoded.size(), 1u);
                expectSamePoints(decoded[0], plain);
            }
        }
    }
}

// A value token beyond its channel's range or with a character other than
// 0-9 and A-F, deep in a long channel or as its last value, drops the
// telegram with the reader's text.
TEST_F(KrtScanDecodingTest, AValueTokenThatIsNoValueDropsTheTelegramWhereverItStands)
{
    // One token that must not be accepted, where it stands and what the trace has to say about it.
    struct Case
    {
        bool is65;
        const char* content;
        // Counted from the channel's first value, not from the start of the telegram.
        std::size_t index;
        const char* token;
        const char* text;
    };
    constexpr std::size_t kValues = 300;
    // Leading zeros do not excuse a value: 0010000 is still 10000 hex, one above the 16-bit range.
    // Lower-case digits are refused, and for 3fd the text names the d, the last of the two bad
    // characters.
    const Case cases[] = {
        {false, "DIST1", 150, "10000", "Value out of the range of UINT16: 10000"},
        {false, "DIST1", 151, "3G4", "Unknown character where 0..9 or A..F was expected: 'G'"},
        {false, "DIST1", 152, "3fd", "Unknown character where 0..9 or A..F was expected: 'd'"},
        {false, "RSSI1", kValues - 1, "0010000", "Value out of the range of UINT16: 0010000"},
        {true, "RSSI1", 150, "1FF", "Value out of the range of UINT8: 1FF"},
        {true, "MQ1_1", 200, "100", "Value out of the range of UINT8: 100"},
        {true, "MQ1_1", 201, "7-", "Unknown character where 0..9 or A..F was expected: '-'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.is65 ? "KRT65 " : "KRT21 ") + c.content + " " + c.token);
        auto krt21 = make<devices::KRT21>("KRT21", {{"ScanStartAngle", "-135 deg"}, {"ScanEndAngle", "135 deg"}});
        auto krt65 = make<devices::KRT65>("KRT65", {{"ScanStartAngle", "-95 deg"}, {"ScanEndAngle", "95 deg"}});
        devices::TavirDevice& device = c.is65 ? static_cast<devices::TavirDevice&>(*krt65) : *krt21;
        const ScanTelegramLayout layout = c.is65 ? krt65Telegram(kValues) : krt21Telegram(kValues);
        std::vector<std::string> tokens = layout.tokens();
        const auto head = std::find(tokens.begin(), tokens.end(), c.content);
        ASSERT_NE(head, tokens.end());
        // Skips the six tokens from the channel's name to its count, then goes on to the value at
        // c.index.
        head[static_cast<std::ptrdiff_t>(6 + c.index)] = c.token;
        testsupport::TraceCapture trace(TLWarning);
        EXPECT_EQ(scansOf(device, tokens).size(), 0u);
        EXPECT_TRUE(trace.contains(c.text)) << trace.text();
    }
}

// A telegram with step 0 is refused by the decoder, and that must keep the scan off the bus even
// when the driver is configured with the identifier 0.
TEST_F(KrtScanDecodingTest, ARejectedScanIsNotPublishedForDeviceIdentifierZero)
{
    auto krt = make<devices::KRT21>("KRT21", {{"DeviceID", "0"}});
    ScanTelegramLayout layout = krt21Telegram(20);
    layout.channels16[0].step = 0;
    feed(*krt, layout.frame());
    EXPECT_TRUE(scans().empty());
}

// End to end over loopback: init and run against the fake, then 50
// telegrams joined with garbage between them and 50 in single bytes.
TEST_F(KrtScanDecodingTest, Krt21ScansStreamedByTheFakeReachTheBus)
{
    // Every telegram sent must arrive as a scan even with SkipNumScans at 9, so the driver does
    // not thin out what it receives.
    auto krt = make<devices::KRT21>("KRT21", {{"SkipNumScans", "9"}, {"ScanFrequency", "25 Hz"}});
    // Taken after make(), which starts the driver together with its fake.
    testsupport::FakeScanner& fake = m_started.lastPeer();
    testsupport::Bytes joined;
    std::vector<ScanTelegramLayout> layouts;
    for (UINT16 i = 0; i < 50; ++i) {
        ScanTelegramLayout layout = krt21Telegram(20);
        layout.scanCounter = i;
        // 40000 us apart, one period at 25 Hz. The value differs per telegram, so the start time
        // checked below tells them apart.
        layout.timeSinceStartup = 1000000 + 40000u * i;
        const testsupport::Bytes frame = layout.frame();
        joined.insert(joined.end(), frame.begin(), frame.end());
        // Contains the byte 03, the ASCII end-of-text character, so the receiver meets an end
        // without a beginning and has to find the next telegram after it.
        const testsupport::Bytes garbage = testsupport::textBytes("xx\x03yy");
        joined.insert(joined.end(), garbage.begin(), garbage.end());
        layouts.push_back(layout);
    }
    fake.send(joined);
    // 50 telegrams with two messages each. Waiting here keeps the first stream's messages ahead of
    // those of the second.
    ASSERT_TRUE(m_recorder.waitForCount(100));
    testsupport::Delivery bytewise;
    // Each telegram now arrives spread over many reads, so it has to be put together from single
    // bytes.
    bytewise.pieceSize = 1;
    bytewise.pieceGap = std::chrono::milliseconds(0);
    fake.send(joined, bytewise);
    // The count goes on from the first stream, hence 200. The byte-by-byte stream is given up to
    // 60 s.
    ASSERT_TRUE(m_recorder.waitForCount(200, std::chrono::seconds(60)));
    const auto records = m_recorder.records();
    const std::vector<Scan> all = scans();
    ASSERT_EQ(all.size(), 100u);
    // Even places hold the sensor state that precedes each scan.
    for (std::size_t i = 0; i < records.size(); i += 2) {
        EXPECT_EQ(records[i].type, DataTypeSensorStateInfo);
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Scan& scan = all[i];
        // The same 50 layouts were sent twice, so scan 50 belongs to layout 0 again. This also
        // checks that the order was kept.
        const ScanTelegramLayout& layout = layouts[i % 50];
        ASSERT_EQ(scan.size(), 20u);
        EXPECT_EQ(scan.getScanNumber(), layout.scanCounter);
        EXPECT_EQ(scan.getStartTimestamp().deviceSpecificTime(), microseconds(layout.timeSinceStartup));
        EXPECT_NEAR(scan[7].getDist(), (1000 + 7 * 3) * 0.001, 1e-5);
        EXPECT_NEAR(scan[7].getEchoWidth(), (100 + 7 * 7) / 4096.0, 1e-6);
        EXPECT_EQ(scan.getScannerInfos().at(0).getDeviceID(), kKrtScanDeviceId);
    }
    krt->callStop();
}

} // namespace
