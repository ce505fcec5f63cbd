// The Opal driver from a configuration block against the scripted fake
// scanner on 127.0.0.1: angle limits, the "BRX4" type test, subscription
// (a refusal fails run), skipping, and the scans its telegrams give.
#include "research/devices/Opal.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/StartedDrivers.hpp"
#include "support/ManualClock.hpp"
#include "support/ScanTelegramBuilder.hpp"
#include "support/TraceCapture.hpp"
#include "support/WireShapes.hpp"
#include "support/TavirTestDevice.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

using namespace vard::research;
using testsupport::RequestMatch;
using testsupport::ScanChannelLayout;
using testsupport::ScanTelegramLayout;

namespace {

using OpalPtr = std::unique_ptr<devices::Opal, Device::Deleter>;

// Tests either script the fake and drive a device from make() through init and run, or take a
// device from started() and push telegrams straight into its receive path with feed(). In both
// cases the recorder on m_bus collects what the driver publishes, and m_clock supplies the time
// for scan timestamps.
class OpalTest : public ::testing::Test
{
protected:
    // The context takes the bus and the address of the state, so both are declared ahead of it
    // below and outlive it on destruction.
    OpalTest() : m_context(m_bus, &m_state) {}

    // The device is created but not initialised, so a test can script the fake before callInit().
    // Entries given here go in beside the loopback defaults, which carry device ID 9 and the
    // fake's port.
    OpalPtr make(std::map<std::string, std::string> entries = {})
    {
        const auto defaults = testsupport::loopbackPeerEntries("9", m_fake.getPort());
        auto opal = testsupport::makeDriver<devices::Opal>(m_context, "Opal", "roof", defaults, entries);
        EXPECT_NE(opal, nullptr);
        // With the manual clock in place the tests can compare scan timestamps with m_clock.now()
        // for equality instead of within a tolerance.
        opal->setClock([this] { return m_clock.now(); });
        return opal;
    }

    // A started Opal (against a fake of its own); the recorder is empty.
    OpalPtr started(const std::map<std::string, std::string>& entries = {})
    {
        const auto defaults = testsupport::loopbackPeerEntries("9", 1);
        auto opal = m_started.start<devices::Opal>(m_context, "Opal", "roof", defaults, entries, [this](devices::Opal& o) {
            o.setClock([this] { return m_clock.now(); });
        });
        EXPECT_NE(opal, nullptr);
        // Whatever was published during the start is dropped here, so a test can count scans from
        // zero.
        m_recorder.clear();
        return opal;
    }

    // The answers are added to the script that is already there. A test that changes the type
    // therefore clears the script first.
    void persona(const std::string& type)
    {
        testsupport::KrtPersona p;
        p.type = type;
        testsupport::addKrtAnswers(m_fake, p);
    }

    static void feed(devices::TavirDevice& device, testsupport::Bytes bytes)
    {
        testsupport::feedReceivePath(device, std::move(bytes));
    }

    // DIST1/RSSI1 of n values from 65 deg (device angle), 0.05 deg steps.
    static ScanTelegramLayout telegram(std::size_t n = 1000)
    {
        // Angles are in 1/10000 degree: start 650000 is 65 deg and step 500 is 0.05 deg. The
        // expected scan angles are 90 deg lower, so the first point lies at -25 deg.
        ScanTelegramLayout layout;
        ScanChannelLayout dist;
        dist.start = 650000;
        dist.step = 500;
        dist.values = testsupport::scanValues(n, 2000, 1);
        // The remission channel starts as a copy of the distance channel, so both share start,
        // step and length, and only name and values differ.
        ScanChannelLayout rssi = dist;
        rssi.content = "RSSI1";
        rssi.values = testsupport::scanValues(n, 40, 2);
        layout.channels16 = {dist, rssi};
        return layout;
    }

    std::vector<Scan> scans() const { return m_recorder.messages<Scan>(); }

    // Members are built in this order and destroyed in reverse. The bus must come before the
    // context and the recorder that refer to it, and the started drivers come last so that they go
    // first.
    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    testsupport::FakeScanner m_fake;
    testsupport::ManualClock m_clock;
    testsupport::BusCapture m_recorder{m_bus};
    testsupport::StartedDrivers m_started;
};

// The limits are tight: 25.0 deg passes on either side, 25.02 deg does not. Equal start and end
// angles are refused too. The type needs "BRX4" at its front, so "BRX4xyz" passes and "BRX" fails.
TEST_F(OpalTest, InitChecksAnglesAndDeviceType)
{
    struct InitCase
    {
        const char* start;
        const char* end;
        const char* type;
        bool accepted;
        // An empty text means that the trace is not checked; it does not claim that nothing was
        // traced.
        const char* trace;
    } cases[] = {
        {"-25.0 deg", "25.0 deg", "BRX4", true, ""},
        {"-25.0 deg", "25.0 deg", "BRX4xyz", true, ""},
        {"-25.02 deg", "25.0 deg", "BRX4", false, "Scan start angle ("},
        {"-25.0 deg", "25.02 deg", "BRX4", false, "Scan stop angle ("},
        {"10 deg", "10 deg", "BRX4", false, "must be greater than the scan start angle"},
        {"-25.0 deg", "25.0 deg", "BRX", false, ""},
        {"-25.0 deg", "25.0 deg", "ABCD", false, ""},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end + " " + c.type);
        // Without this the answers for the previous case's type would still be scripted when the
        // next device asks.
        m_fake.clearScript();
        persona(c.type);
        auto opal = make({{"ScanStartAngle", c.start}, {"ScanEndAngle", c.end}});
        testsupport::TraceCapture trace(TLError);
        EXPECT_EQ(opal->callInit(), c.accepted);
        if (*c.trace != '\0') {
            EXPECT_TRUE(trace.contains(c.trace));
        }
    }
}

TEST_F(OpalTest, RunSubscribesAndFailsWhenTheSubscriptionIsRefused)
{
    // The refusal is scripted ahead of the persona's general answers. The scanner replies to the
    // request, but with status 0 instead of 1.
    m_fake.answer(RequestMatch::byPattern("^EN LMDscandata 1"), "EA LMDscandata 0");
    persona("BRX4");
    auto opal = make();
    ASSERT_TRUE(opal->callInit());
    testsupport::TraceCapture trace(TLError);
    EXPECT_FALSE(opal->callRun());
    EXPECT_TRUE(trace.contains("setScanMode(): Failed to subscribe to scan data, aborting."));
    // A refused subscription takes the device back to initialised, not further, which is what lets
    // the same object run again below without a second callInit().
    EXPECT_EQ(opal->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);

    // Clearing the script removes the refusal; the persona has to be added again because its
    // answers went with it.
    m_fake.clearScript();
    persona("BRX4");
    EXPECT_TRUE(opal->callRun());
    EXPECT_TRUE(opal->isScanEventSubscribed());
    EXPECT_TRUE(opal->isRunning());
    EXPECT_TRUE(opal->callStop());
    EXPECT_EQ(opal->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
}

// Two telegrams are skipped for each one decoded, so nine telegrams give 9 / 3 = 3 scans.
TEST_F(OpalTest, SkipNumScansDecodesEveryThirdTelegram)
{
    auto opal = started({{"SkipNumScans", "2"}});
    for (int i = 0; i < 9; ++i) {
        feed(*opal, telegram(100).frame());
    }
    EXPECT_EQ(scans().size(), 3u);
}

TEST_F(OpalTest, ScanPointsTimesAndMountingPitch)
{
    auto opal = started({{"PitchAngle", "1 deg"}});
    // 1082 values reach from 65 deg to 65 + 1081 * 0.05 = 119.05 deg, which is 29.05 deg in the
    // scan and so beyond the end angle. This makes the cut take effect.
    ScanTelegramLayout layout = telegram(1082);
    feed(*opal, layout.frame());
    ASSERT_EQ(scans().size(), 1u);
    const Scan scan = scans()[0];
    // 65 deg device angle: the first point at -25 deg; values beyond the
    // configured end angle (25 deg, with a 0.5 deg margin) are cut.
    ASSERT_GT(scan.size(), 0u);
    EXPECT_NEAR(scan[0].getHAngle(), degToRad(-25.0), 1e-5);
    // Raw distances are millimetres: the first value, 2000, becomes 2.0 m. The echo width is the
    // raw remission divided by 4096.
    EXPECT_NEAR(scan[0].getDist(), 2.0, 1e-6);
    EXPECT_NEAR(scan[0].getEchoWidth(), 40 / 4096.0, 1e-7);
    // Points lie 100 microseconds apart, so the point at index 3 is 300 microseconds after the
    // scan's start.
    EXPECT_EQ(scan[3].getTimeOffset(), boost::posix_time::microseconds(300));
    EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC(), m_clock.now());
    // The start lies 1081 intervals of 100 microseconds before the end. It counts the values the
    // telegram carried, not the points left after the cut.
    EXPECT_EQ(scan.getStartTimestamp().getEquivalentUTC(), m_clock.now() - boost::posix_time::microseconds(108100));
    const ScannerInfo& info = scan.getScannerInfos().at(0);
    EXPECT_EQ(info.getScannerType(), 82);
    // With a configured pitch of 1 deg and no rotation in the telegram the mounting pitch is 166
    // deg. This is the base for the second half of the test.
    EXPECT_NEAR(info.getMountingPosition().getPitchAngle(), degToRad(166.0), 1e-5);

    // The second telegram is judged on its own, so the first scan must be gone before the count is
    // checked again.
    m_recorder.clear();
    // Six REAL values and a byte behind the position flag: the fifth gives
    // the rotation (150000: 15 deg); the Opal reads nothing behind them.
    std::vector<std::string> tokens = telegram(1082).tokens();
    tokens.resize(tokens.size() - 4); // position, name, comment and time flags
    const std::string zero = testsupport::realToken(0.0f);
    // The leading "1" announces the position, and the final "0" is the byte behind the six values.
    // Only the fifth value differs from zero, so a reader that is off by one place would miss the
    // rotation.
    for (const std::string& token : {std::string("1"), zero, zero, zero, zero,
                                     testsupport::realToken(150000.0f), zero, std::string("0")}) {
        tokens.push_back(token);
    }
    std::string text;
    for (const std::string& token : tokens) {
        text += (text.empty() ? "" : " ") + token;
    }
    // The frame is built from the joined text because the tokens no longer match what the layout
    // would produce.
    feed(*opal, testsupport::TelegramBuilder(text).mavoA());
    ASSERT_EQ(scans().size(), 1u);
    // The telegram's 15 deg are taken off the mounting pitch: 166 - 15 = 151 deg.
    EXPECT_NEAR(scans()[0].getScannerInfos().at(0).getMountingPosition().getPitchAngle(), degToRad(151.0), 1e-5);
}

// Each case changes one thing in a telegram that is otherwise accepted. The "version 1" case shows
// that 1082 values pass, so the refusal of 1083 marks the limit. The last case damages only the
// remission channel, and still the whole telegram gives no scan.
TEST_F(OpalTest, LimitsAndDamagedTelegramsGiveNoScan)
{
    auto opal = started();
    struct OpalDamage
    {
        const char* name;
        std::function<void(ScanTelegramLayout&)> apply;
        bool accepted;
    } cases[] = {
        {"version 1", [](ScanTelegramLayout& s) { s.version = 1; }, true},
        {"version 2", [](ScanTelegramLayout& s) { s.version = 2; }, false},
        {"1083 values", [](ScanTelegramLayout& s) { s.channels16[0].values.resize(1083, 100); }, false},
        {"step 0", [](ScanTelegramLayout& s) { s.channels16[0].step = 0; }, false},
        {"step negative", [](ScanTelegramLayout& s) { s.channels16[0].step = -500; }, false},
        {"one value", [](ScanTelegramLayout& s) { s.channels16[0].values.resize(1); }, false},
        {"no distance", [](ScanTelegramLayout& s) { s.channels16[0].content = "XXXX1"; }, false},
        {"count beyond tokens", [](ScanTelegramLayout& s) { s.channels16[1].declaredCount = 5000; }, false},
    };
    for (const OpalDamage& c : cases) {
        SCOPED_TRACE(c.name);
        // The same device serves all cases, so the recorder is emptied to count only this case's
        // scan. It also shows that a refused telegram does not stop the ones after it.
        m_recorder.clear();
        ScanTelegramLayout layout = telegram(1082);
        c.apply(layout);
        feed(*opal, layout.frame());
        EXPECT_EQ(scans().size(), c.accepted ? 1u : 0u);
    }
}

// --- Scans that crossed the connection

struct OpalWirePoint
{
    // Distance is in metres, the angle in radians, and the subchannel is 0 for the first echo and
    // 1 for the second.
    double distance;
    double angle;
    double echoWidth;
    UINT8 subchannel;
    INT64 offsetUs;
};

// The points an Opal scan holds for a telegram whose values all lie inside
// the configured area: per index the first echo, then the second; only raw
// distances from 16 to 65519 give a point. The geometry is that of the
// first 16-bit channel, whatever its name.
std::vector<OpalWirePoint> opalWirePoints(const ScanTelegramLayout& layout)
{
    // These point into the layout's own channels and stay null for an echo the telegram lacks. The
    // 8-bit channels are never looked at.
    const ScanChannelLayout* distances[2] = {nullptr, nullptr};
    const ScanChannelLayout* remissions[2] = {nullptr, nullptr};
    for (const ScanChannelLayout& c : layout.channels16) {
        for (int echo = 0; echo < 2; ++echo) {
            const std::string n = std::to_string(echo + 1);
            if (c.content == "DIST" + n) {
                distances[echo] = &c;
            } else if (c.content == "RSSI" + n) {
                remissions[echo] = &c;
            }
        }
    }
    const ScanChannelLayout& first = layout.channels16.front();
    // For a start of 650000 this is 65 - 90 = -25 deg, in radians. At least one 16-bit channel is
    // required, since front() is taken from the list.
    const double alpha0 = degToRad(first.start / 10000.0 - 90.0);
    const double delta = degToRad(first.step / 10000.0);
    std::vector<OpalWirePoint> points;
    for (std::size_t i = 0; i < first.values.size(); ++i) {
        for (int echo = 0; echo < 2; ++echo) {
            const ScanChannelLayout* d = distances[echo];
            // A missing or too short distance channel is treated like a value out of range: no
            // point. Values 16 and 65519 still count, 15 and 65520 do not.
            if (d == nullptr || i >= d->values.size() || d->values[i] < 16 || d->values[i] > 65519) {
                continue;
            }
            const ScanChannelLayout* r = remissions[echo];
            // An index without remission gets echo width 0 and the point is kept; with it, 2048
            // gives 2048 / 4096 = 0.5.
            const double echoWidth = r != nullptr && i < r->values.size() ? r->values[i] / 4096.0 : 0.0;
            points.push_back({d->values[i] * 0.001, static_cast<double>(i) * delta + alpha0, echoWidth,
                              static_cast<UINT8>(echo), static_cast<INT64>(i) * 100});
        }
    }
    return points;
}

std::vector<ScanTelegramLayout> opalWireTelegrams()
{
    auto channel = [](const char* content, std::int32_t start, std::int32_t step, std::vector<std::uint32_t> values) {
        ScanChannelLayout c;
        c.content = content;
        c.start = start;
        c.step = step;
        c.values = std::move(values);
        return c;
    };
    std::vector<ScanTelegramLayout> out;
    // The whole field of view in 0.05 degree steps, with one remission channel.
    ScanTelegramLayout wide;
    // 1001 values make 1000 steps of 0.05 deg, which is 50 deg: exactly from -25 to 25 deg, so
    // nothing is cut.
    wide.channels16 = {channel("DIST1", 650000, 500, testsupport::scanValues(1001, 2000, 3)),
                       channel("RSSI1", 650000, 500, testsupport::scanValues(1001, 40, 2))};
    out.push_back(wide);
    // Two echoes with the distance limits; an encoder and an 8-bit channel
    // the Opal reads over.
    ScanTelegramLayout echoes;
    echoes.version = 1;
    echoes.encoders = {{0x1234, -5}};
    // Of the twelve distances eight give points. Index 0 has only the second echo (15 is too
    // small), index 3 has both, and index 4 again only the second, because 65520 is too large.
    echoes.channels16 = {channel("DIST1", 650000, 10000, {15, 16, 1000, 65519, 65520, 2000}),
                         channel("DIST2", 650000, 10000, {3000, 15, 65520, 4000, 5000, 16}),
                         channel("RSSI1", 650000, 10000, {1, 2, 3, 4, 5, 6}),
                         channel("RSSI2", 650000, 10000, {4095, 2048, 1024, 512, 256, 128})};
    // If this channel were taken for RSSI1, its nines would replace the values 1 to 6 in the echo
    // widths.
    echoes.channels8 = {channel("RSSI1", 650000, 10000, {9, 9, 9, 9, 9, 9})};
    out.push_back(echoes);
    // The first channel gives the geometry; the distances have no remission.
    ScanTelegramLayout remissionFirst;
    // The angles must start at 70 - 90 = -20 deg in 0.25 deg steps, although DIST1 states its own
    // start and step. RSSI2 belongs to the second echo, so the DIST1 points have echo width 0.
    remissionFirst.channels16 = {channel("RSSI2", 700000, 2500, testsupport::scanValues(40, 7, 1)),
                                 channel("DIST1", 0, 1, testsupport::scanValues(40, 500, 11))};
    out.push_back(remissionFirst);
    // A second echo only, with its remission channel shorter than the distances.
    ScanTelegramLayout secondOnly;
    // The points start at -24 deg and carry subchannel 1 although no first echo exists. From index
    // 10 on the echo width is 0.
    secondOnly.channels16 = {channel("DIST2", 660000, 1000, testsupport::scanValues(30, 65500, 1)),
                             channel("RSSI2", 660000, 1000, testsupport::scanValues(10, 100, 100))};
    out.push_back(secondOnly);
    // The angles are those of the wide telegram, but 501 values end at 0 deg. A short scan thus
    // follows fuller ones and must keep nothing of them.
    ScanTelegramLayout last = wide;
    last.channels16[0].values = testsupport::scanValues(501, 60000, 7);
    last.channels16[1].values = testsupport::scanValues(501, 4095, 0);
    out.push_back(last);
    return out;
}

TEST_F(OpalTest, ScansThatCrossedTheConnectionCarryTheTelegramsValues)
{
    persona("BRX4");
    auto opal = make({{"PitchAngle", "1 deg"}, {"YawAngle", "-2 deg"}, {"OffsetZ", "0.75 m"}});
    ASSERT_TRUE(opal->callInit());
    ASSERT_TRUE(opal->callRun());
    m_recorder.clear();
    const std::vector<ScanTelegramLayout> layouts = opalWireTelegrams();
    std::vector<testsupport::Bytes> frames;
    for (const ScanTelegramLayout& layout : layouts) {
        frames.push_back(layout.frame());
    }
    // The shapes regroup the same frames into writes of differing piece sizes, so telegram borders
    // and write borders need not coincide. The scans must come out the same.
    for (const auto& write : testsupport::wireShapes(frames)) {
        testsupport::Delivery delivery;
        delivery.pieceSize = write.pieceSize;
        delivery.pieceGap = std::chrono::milliseconds(1);
        m_fake.send(write.bytes, delivery);
    }
    ASSERT_TRUE(m_recorder.waitForCount(layouts.size(), std::chrono::seconds(20)));
    const std::vector<Scan> streamed = scans();
    // The wait ends once enough messages are there; the exact count is checked here because the
    // comparison below pairs scans and layouts by index.
    ASSERT_EQ(streamed.size(), layouts.size());
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        SCOPED_TRACE(k);
        const Scan& scan = streamed[k];
        const std::vector<OpalWirePoint> expected = opalWirePoints(layouts[k]);
        ASSERT_EQ(scan.size(), expected.size());
        for (std::size_t p = 0; p < expected.size(); ++p) {
            SCOPED_TRACE(p);
            EXPECT_FLOAT_EQ(scan[p].getDist(), static_cast<float>(expected[p].distance));
            EXPECT_NEAR(scan[p].getHAngle(), expected[p].angle, 1e-6);
            EXPECT_EQ(scan[p].getVAngle(), 0.0f);
            EXPECT_NEAR(scan[p].getEchoWidth(), expected[p].echoWidth, 1e-7);
            EXPECT_EQ(scan[p].getSubchannel(), expected[p].subchannel);
            EXPECT_EQ(scan[p].getChannel(), 0);
            EXPECT_EQ(scan[p].getDeviceID(), 9);
            EXPECT_EQ(scan[p].getTimeOffset(), boost::posix_time::microseconds(expected[p].offsetUs));
            if (HasFailure()) {
                return; // one wrong point tells enough
            }
        }
        // Timing follows the number of values in the first channel, not the number of points: 1001
        // values put the start 100000 microseconds before the end.
        const std::size_t n = layouts[k].channels16.front().values.size();
        EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC(), m_clock.now());
        EXPECT_EQ(scan.getStartTimestamp().getEquivalentUTC(),
                  m_clock.now() - boost::posix_time::microseconds(static_cast<INT64>(n - 1) * 100));
        ASSERT_EQ(scan.getScannerInfos().size(), 1u);
        const ScannerInfo& info = scan.getScannerInfos()[0];
        EXPECT_EQ(info.getScannerType(), 82);
        EXPECT_EQ(info.getDeviceID(), 9);
        EXPECT_NEAR(info.getStartAngle(), degToRad(-25.0), 1e-6);
        EXPECT_NEAR(info.getEndAngle(), degToRad(25.0), 1e-6);
        EXPECT_FLOAT_EQ(info.getScanFrequency(), 400.0f);
        EXPECT_NEAR(info.getMountingPosition().getPitchAngle(), degToRad(166.0), 1e-5);
        EXPECT_NEAR(info.getMountingPosition().getYawAngle(), degToRad(-2.0), 1e-6);
        EXPECT_FLOAT_EQ(info.getMountingPosition().getZ(), 0.75f);
    }
    EXPECT_TRUE(opal->callStop());
}

} // namespace
