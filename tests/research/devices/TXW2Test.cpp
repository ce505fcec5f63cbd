// The TX-W2 driver from a configuration block against the MaVo-B fake
// scanner on 127.0.0.1: the run sequence, the field and evaluation-case
// decoders, the evaluation-case results, the scans value by value with their
// sensor states, unwanted events, damaged and cut telegrams, and a lost
// connection with its restart.
#include "research/devices/TXW2.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/EvalCaseParameter.hpp"
#include "research/data/FieldRadial.hpp"
#include "research/data/FieldRectangle.hpp"
#include "research/data/FieldSegmented.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/ManualClock.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"
#include "support/TxScannerScripts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

using namespace vard::research;
using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::Bytes;
using testsupport::EvalResultLayout;
using testsupport::FakeScanner;
using testsupport::MaVoEncoding;
using testsupport::RequestMatch;
using testsupport::Txw2ChannelLayout;
using testsupport::Txw2FieldLayout;
using testsupport::Txw2ScanLayout;

namespace {

// Goes into the driver's configuration as text and comes back as the device ID of each published
// message the tests compare.
constexpr UINT8 kTxw2DeviceId = 12;

// Joins one driver to a fake scanner over loopback and records what the driver puts on the bus. A
// test scripts the fake's answers, creates a driver with make() or running(), sends telegrams
// through m_fake and reads the outcome from m_recorder, m_state or the fake's request list. The
// driver is a local variable of the test, so it is destroyed before the members it refers to.
class TXW2Test : public ::testing::Test
{
protected:
    TXW2Test() : m_context(m_bus, &m_state) {}

    // Creates the driver without connecting it, so a test can still change timeouts, scripts or
    // traces before callInit(). The peer entries take the fake's port at this moment, and the
    // driver keeps that port for its lifetime.
    devices::TXW2::Ptr make(std::map<std::string, std::string> entries = {})
    {
        const auto defaults = testsupport::loopbackPeerEntries(std::to_string(kTxw2DeviceId), m_fake.getPort());
        auto txw2 = testsupport::makeDriver<devices::TXW2>(m_context, "TXW2", "front", defaults, entries);
        EXPECT_NE(txw2, nullptr);
        // The manual clock makes scan start times predictable: a test can read now() before
        // sending and compare exactly. The lambda holds the fixture's pointer, so the driver must
        // not outlive the fixture.
        txw2->setClock([this] { return m_clock.now(); });
        return txw2;
    }

    // A device that has run, with the persona's answers.
    devices::TXW2::Ptr running(std::map<std::string, std::string> entries = {},
                               const testsupport::Txw2Persona& persona = {})
    {
        // The answers have to be in place before callInit(), because init already asks for the
        // identity (RI 0) and run asks for the rest.
        testsupport::addTxw2Answers(m_fake, persona);
        auto txw2 = make(std::move(entries));
        // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and so do
        // not compile in a function that returns one.
        EXPECT_TRUE(txw2->callInit());
        EXPECT_TRUE(txw2->callRun());
        return txw2;
    }

    // Turns the fake's recorded requests into short strings that compare easily as a sequence: the
    // command code, then the index if there is one, then "on" or "off" for subscriptions.
    // Subscribing to event 64 reads "EI 64 on", reading the fields "RI 27".
    std::vector<std::string> requestSummary() const
    {
        std::vector<std::string> out;
        for (const auto& r : m_fake.getRequests()) {
            std::string s = r.code;
            if (r.index) {
                s += " " + std::to_string(*r.index);
            }
            // The first data byte of a subscription request tells its direction: 1 subscribes, and
            // other values are shown as "off". A request without data gets no suffix.
            if ((r.code == "EI" || r.code == "EN") && !r.data.empty()) {
                s += r.data[0] == 1 ? " on" : " off";
            }
            out.push_back(s);
        }
        return out;
    }

    // Compares the whole summary string, so a subscription has to be named with its suffix: "EI
    // 64" alone does not match "EI 64 on".
    std::size_t countRequests(const std::string& summary) const
    {
        std::size_t n = 0;
        for (const std::string& s : requestSummary()) {
            n += s == summary ? 1 : 0;
        }
        return n;
    }

    // DIST and RSSI of n values from -135 degrees in steps of 0.25 degrees.
    static Txw2ScanLayout scanOf(std::size_t n, bool withRemission = true)
    {
        Txw2ScanLayout layout;
        Txw2ChannelLayout dist;
        dist.values = testsupport::txValues(n, 1000, 3);
        layout.channels.push_back(dist);
        if (withRemission) {
            // Copying the distance channel keeps the angles and the number of values the same in
            // both, so value i of RSSI belongs to value i of DIST. A test that later changes the
            // scale of channel 0 leaves this copy alone.
            Txw2ChannelLayout rssi = dist;
            rssi.name = "RSSI";
            rssi.values = testsupport::txValues(n, 40, 7);
            layout.channels.push_back(rssi);
        }
        return layout;
    }

    // Sends a marker scan (scan counter 999) and waits until it is
    // published: what was sent before it has been taken.
    void settle()
    {
        Txw2ScanLayout marker = scanOf(4, false);
        marker.scanCounter = 999;
        // Counted before the marker is sent. Taken afterwards, the count could already include the
        // new marker, and the wait below would run into its timeout. Comparing with a count also
        // lets settle() be called again without clearing the recorder.
        const std::size_t before = markers();
        m_fake.send(testsupport::txw2ScanEvent(marker));
        // Telegrams are taken in the order they were sent, so once the marker is out, an earlier
        // scan that has not appeared was dropped. This replaces a fixed sleep in tests that expect
        // nothing.
        EXPECT_TRUE(testsupport::waitFor([&] { return markers() > before; }, 10s));
    }

    // Counts the marker scans recorded since the recorder was last cleared.
    std::size_t markers() const
    {
        std::size_t n = 0;
        for (const Scan& s : m_recorder.messages<Scan>()) {
            n += s.getScanNumber() == 999 ? 1 : 0;
        }
        return n;
    }

    // Sends the event, then a marker scan; returns the scans published up
    // to the marker, the marker excluded.
    std::vector<Scan> scansBeforeMarker(const Bytes& event)
    {
        // Cleared first so the result holds the scans of this event and not those of earlier ones.
        // The caller must not need older records, and its event must not use scan counter 999,
        // which is filtered out below. An empty result means the driver dropped the event.
        m_recorder.clear();
        m_fake.send(event);
        settle();
        std::vector<Scan> out;
        for (const Scan& s : m_recorder.messages<Scan>()) {
            if (s.getScanNumber() != 999) {
                out.push_back(s);
            }
        }
        return out;
    }

    // The order of these members matters. m_context is built from the bus and the state, and
    // m_recorder attaches to the bus, so both must follow what they refer to. Destruction runs the
    // other way round and removes the recorder first.
    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    FakeScanner m_fake{MaVoEncoding::B};
    testsupport::ManualClock m_clock;
    testsupport::BusCapture m_recorder{m_bus};
};

} // namespace

// Covers one full life of the device: init reads the identity (RI 0), run reads fields (RI 27) and
// evaluation cases (RI 30) and then subscribes to events 9 and 64, stop unsubscribes both, and
// shutdown closes the connection. The decoded configuration is checked in between.
TEST_F(TXW2Test, RunReadsTheConfigurationThenSubscribesAndStopEndsIt)
{
    // A segmented field of 300 points makes the field answer larger than 1 KiB.
    Txw2FieldLayout segmented;
    segmented.hasSegmented = true;
    segmented.distFactor = 2.0f;
    segmented.distOffset = 10.0f;
    segmented.angleFactor = 2500;
    segmented.angleOffset = 0;
    segmented.number = 3;
    segmented.name = "near";
    segmented.comment = "left";
    // The end distance 0xFFFF stands for "no end distance" and is expected as NaN below. The other
    // points carry an ordinary end distance.
    segmented.segmented.emplace_back(360, 990, 0xFFFF);
    for (int i = 1; i < 300; ++i) {
        // With an angle factor of 2500, one index step is 0.25 degrees: index 361 gives 902500 /
        // 10000 - 90 = 0.25 degrees, which is what the second point is checked for.
        segmented.segmented.emplace_back(static_cast<std::int16_t>(360 + i), 1000, 2000);
    }
    Txw2FieldLayout rectangle;
    rectangle.number = 4;
    rectangle.distFactor = 1.5f;
    rectangle.angleFactor = 10000;
    rectangle.angleOffset = 0;
    // Angle index, distance, rotation, width and length. The distance factor of 1.5 applies to the
    // reference distance alone: 2000 becomes 3.0 m, while the width 1500 stays 1.5 m and the
    // length 2500 stays 2.5 m. The rotation is in 1/10000 degree, so 450000 is 45 degrees.
    rectangle.rectangle = Txw2FieldLayout::Rectangle{90, 2000, 450000, 1500, 2500};
    Txw2FieldLayout radial;
    radial.number = 5;
    radial.distFactor = 1.0f;
    // Angles in 1/10000 degree with the same 90 degree shift as above: 900000 becomes 0 and
    // 1800000 becomes 90 degrees.
    radial.radial = Txw2FieldLayout::Radial{900000, 1800000, 1500, 2500};
    Txw2FieldLayout none;
    none.number = 6;
    testsupport::Txw2Persona persona;
    persona.fields = testsupport::txw2Fields({segmented, rectangle, radial, none});
    // Guards the purpose of the long segmented field: with a shorter answer the test would still
    // pass but no longer cover an answer above 1 KiB.
    ASSERT_GT(persona.fields.size(), 1024u);
    testsupport::Txw2EvalCaseLayout contour;
    contour.strategy = 2;
    contour.number = 7;
    contour.responseTime = 120;
    contour.maxRadialCorridor = 250;
    contour.blankingSize = 100;
    contour.minFieldExp = 50;
    contour.name = "stop";
    testsupport::Txw2EvalCaseLayout unknown = contour;
    // Strategy 1 is one the driver does not know. The case is kept, mapped to blanking and
    // reported in the trace, and is not dropped.
    unknown.strategy = 1;
    unknown.number = 8;
    unknown.name = "";
    persona.evalCases = testsupport::txw2EvalCases({contour, unknown});

    // Has to exist before the device starts, because the messages checked below are written while
    // run reads the configuration.
    testsupport::TraceCapture trace(TLDebug);
    // "FieldData" adds the subscription to event 9. The configuration is read without it too, as
    // the restart test shows by counting RI 27.
    auto txw2 = running({{"FieldData", "true"}}, persona);
    EXPECT_EQ(txw2->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    EXPECT_EQ(m_state.get(SystemState::LASERSCANNER), SystemState::RUNNING);
    EXPECT_EQ(requestSummary(), (std::vector<std::string>{"RI 0", "RI 27", "RI 30", "EI 9 on", "EI 64 on"}));
    EXPECT_TRUE(trace.contains("Unknown strategy selected. Mapping it to \"blanking\"."));
    EXPECT_TRUE(trace.contains("The TXW2 has 2 configured eval cases."));

    TXW2TavirLayer& layer = txw2->getTavirLayer();
    const Fields fields = layer.getFields();
    ASSERT_EQ(fields.getFields().size(), 3u) << "the field without geometry is not added";
    // A cast to a reference throws std::bad_cast if the decoder built another kind of field, so a
    // wrong type fails the test here and is not read as the wrong class.
    const auto& seg = dynamic_cast<const FieldSegmented&>(*fields.getFields()[0]->getField());
    EXPECT_EQ(fields.getFields()[0]->getFieldNumber(), 3);
    EXPECT_EQ(fields.getFields()[0]->getFieldName(), "near");
    EXPECT_EQ(fields.getFields()[0]->getComment(), "left");
    ASSERT_EQ(seg.getPoints().size(), 300u);
    // Index 360 x 2500 = 900000: 90 - 90 = 0 degrees; (990 + 10) x 2 / 1000 m.
    EXPECT_NEAR(seg.getPoints()[0].getAngle(), 0.0, 1e-9);
    EXPECT_NEAR(seg.getPoints()[0].getStartDist(), 2.0, 1e-9);
    EXPECT_TRUE(std::isnan(seg.getPoints()[0].getEndDist()));
    EXPECT_NEAR(seg.getPoints()[1].getAngle(), degToRad(0.25), 1e-9);
    const auto& rect = dynamic_cast<const FieldRectangle&>(*fields.getFields()[1]->getField());
    EXPECT_NEAR(rect.getRefPointAngle(), 0.0, 1e-9); // 90 x 10000 / 10000 - 90 degrees
    EXPECT_NEAR(rect.getRefPointDist(), 3.0, 1e-9);  // 2000 x 1.5 / 1000, no offset
    EXPECT_NEAR(rect.getRotAngle(), degToRad(45.0), 1e-9);
    EXPECT_NEAR(rect.getWidth(), 1.5, 1e-9);
    EXPECT_NEAR(rect.getLength(), 2.5, 1e-9);
    const auto& rad = dynamic_cast<const FieldRadial&>(*fields.getFields()[2]->getField());
    // FieldRadial holds whole numbers, so fractions are lost when radians and metres are stored.
    // Changing its types would change these four expectations.
    EXPECT_EQ(rad.getFirstAngle(), 0);  // 0 degrees: 0 rad
    EXPECT_EQ(rad.getLastAngle(), 1);   // 90 degrees: 1.57 rad, cut to 1
    EXPECT_EQ(rad.getMinDist(), 1u);    // 1500 x 1 / 1000, cut
    EXPECT_EQ(rad.getMaxDist(), 2u);
    const EvalCases cases = layer.getEvalCases();
    ASSERT_EQ(cases.getEvalCases().size(), 2u);
    const EvalCaseParameter& c0 = *cases.getEvalCases()[0];
    EXPECT_EQ(c0.getStrategy(), EvalCaseParameter::CONTOUR);
    EXPECT_EQ(c0.getCaseNumber(), 7);
    EXPECT_EQ(c0.getResponseTime(), 120u);
    // Lengths arrive in millimetres and are kept in metres: 250 becomes 0.25.
    EXPECT_NEAR(c0.getMaxRadialCorridor(), 0.25, 1e-9);
    EXPECT_NEAR(c0.getBlankingSize(), 0.1, 1e-9);
    EXPECT_NEAR(c0.getMinFieldExp(), 0.05, 1e-9);
    EXPECT_EQ(c0.getCaseName(), "stop");
    EXPECT_EQ(cases.getEvalCases()[1]->getStrategy(), EvalCaseParameter::BLANKING);

    // Drops the requests of the start, so the next summary holds those of callStop() alone.
    m_fake.clearRecords();
    // Stop ends the subscriptions in the order they were made and falls back to INITIALIZED. The
    // connection stays open until callShutdown().
    EXPECT_TRUE(txw2->callStop());
    EXPECT_EQ(requestSummary(), (std::vector<std::string>{"EI 9 off", "EI 64 off"}));
    EXPECT_EQ(txw2->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    // Nothing subscribed any more: nothing to end, which is no failure.
    m_fake.clearRecords();
    EXPECT_TRUE(txw2->callStop());
    EXPECT_TRUE(m_fake.getRequests().empty());
    txw2->callShutdown();
    EXPECT_EQ(txw2->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_TRUE(txw2->callStop()) << "a closed connection has nothing to stop";
}

// With "ScanData" off, run does more than leave out the subscription: it sends an explicit "off"
// for event 64. Read-only mode suppresses that request, so the scanner's subscriptions are left as
// they are.
TEST_F(TXW2Test, ScanDataOffEndsTheScanEventUnlessReadOnly)
{
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        // Both passes share one fake scanner, so the script and the requests of the first pass
        // have to go before the second.
        m_fake.clearScript();
        m_fake.clearRecords();
        testsupport::addTxw2Answers(m_fake);
        auto txw2 = make({{"ScanData", "false"}, {"ReadOnlyMode", readOnly ? "true" : "false"}});
        ASSERT_TRUE(txw2->callInit());
        ASSERT_TRUE(txw2->callRun());
        EXPECT_EQ(countRequests("EI 64 off"), readOnly ? 0u : 1u);
        EXPECT_EQ(countRequests("EI 64 on"), 0u);
        EXPECT_EQ(countRequests("EI 9 on"), 0u);
        txw2->callShutdown();
        // The fake counts disconnects over the whole test, and the read-only pass comes second,
        // hence 2. Swapping the two passes would break this expectation.
        ASSERT_TRUE(m_fake.waitForDisconnect(readOnly ? 2 : 1));
    }
}

// Takes one driver through three failures in turn: no scanner to connect to, no answer to the
// field configuration, and no acknowledgement of a subscription. Each step fixes what stopped the
// one before, so the order of the blocks matters.
TEST_F(TXW2Test, FailedStepsOfInitAndRunAreReported)
{
    auto txw2 = make({{"FieldData", "true"}});
    // A short timeout keeps the test quick, since two of the failures consist of waiting for an
    // answer that never comes.
    txw2->getTavirLayer().setAnswerTimeout(100);
    m_fake.stop();
    testsupport::TraceCapture trace(TLError);
    EXPECT_FALSE(txw2->callInit());
    EXPECT_TRUE(trace.contains("Failed initializing TavirBase."));
    EXPECT_EQ(txw2->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);

    // The driver still uses the port it was created with, so the next init can succeed only if the
    // fake listens on that port again.
    ASSERT_TRUE(m_fake.restart());
    m_fake.on(RequestMatch::byIndex("RI", 0), {testsupport::mavoBIdentity("TX-W2", "V1")});
    // Init needs just the identity and succeeds. The missing answer then hits the first request of
    // run.
    m_fake.ignore(RequestMatch::byIndex("RI", 27));
    ASSERT_TRUE(txw2->callInit());
    // Without this, a message from the step before could satisfy the check that follows.
    trace.clear();
    EXPECT_FALSE(txw2->callRun());
    EXPECT_TRUE(trace.contains("Failed to read field configuration."));
    EXPECT_NE(txw2->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);

    // The failed run closed the connection: run refuses until init.
    EXPECT_TRUE(m_fake.waitForDisconnect(1));
    // Run does not connect by itself: after a failure the caller has to go through callInit()
    // again.
    EXPECT_FALSE(txw2->callRun());
    EXPECT_EQ(txw2->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);

    // Removes the rule that ignores RI 27, so the field request can be answered this time.
    m_fake.clearScript();
    m_fake.on(RequestMatch::byIndex("RI", 0), {testsupport::mavoBIdentity("TX-W2", "V1")});
    // Two zero bytes are enough for both configuration decoders to succeed with nothing
    // configured, which lets run get as far as its first subscription.
    m_fake.on(RequestMatch::byIndex("RI", 27), {testsupport::mavoBByIndex("RA", 27, Bytes{0, 0})});
    m_fake.on(RequestMatch::byIndex("RI", 30), {testsupport::mavoBByIndex("RA", 30, Bytes{0, 0})});
    // Event 9 is requested because "FieldData" is true for this driver, and it comes before event
    // 64, so the run fails there.
    m_fake.ignore(RequestMatch::byIndex("EI", 9));
    ASSERT_TRUE(txw2->callInit());
    trace.clear();
    EXPECT_FALSE(txw2->callRun());
    EXPECT_TRUE(trace.contains("Failed to subscribe event data."));
    txw2->callShutdown();
}

TEST_F(TXW2Test, ScansMatchTheirTelegramsValueByValueAndEachHasItsSensorState)
{
    auto txw2 = running();
    Txw2ScanLayout layout = scanOf(1600);
    // Changes DIST only. A raw distance is in millimetres times this scale, so raw 1000 becomes
    // 2.0 m.
    layout.channels[0].scale = 2.0f;
    // The smallest raw value that still gives a point. Zero, two lines down, is the only value
    // left out, which is why 1599 of the 1600 values remain.
    layout.channels[0].values[0] = 1; // 0.002 m
    layout.channels[0].values[5] = 0; // no point
    layout.scanCounter = 321;
    layout.measurementFrequency = 25000; // 40 us between values
    // The manual clock does not move by itself, so this is exactly the time the driver will read
    // when the scan arrives.
    const auto before = m_clock.now();
    const std::vector<Scan> scans = scansBeforeMarker(testsupport::txw2ScanEvent(layout));
    ASSERT_EQ(scans.size(), 1u);
    const Scan& scan = scans[0];
    ASSERT_EQ(scan.getNumPoints(), 1599u);
    EXPECT_EQ(scan.getScanNumber(), 321);
    EXPECT_EQ(scan.getDeviceID(), kTxw2DeviceId);
    const double alpha0 = degToRad(-135.0);
    const double delta = degToRad(0.25);
    // p counts points and i counts values, and they part at the missing value 5: value 6 becomes
    // point 5. Angle, echo width and time offset still have to follow i, so point 5 lies at -133.5
    // degrees and 240 us. Using the point's index in the decoder would shift everything after a
    // gap.
    UINT32 p = 0;
    for (std::size_t i = 0; i < 1600; ++i) {
        const std::uint16_t raw = layout.channels[0].values[i];
        if (raw == 0) {
            continue;
        }
        SCOPED_TRACE(i);
        const ScanPoint& point = scan.getPoint(p++);
        // Both channels are checked against the raw telegram values and not against stored
        // results, so a change to scanOf() does not invalidate the loop.
        EXPECT_NEAR(point.getDist(), raw * 0.001 * 2.0, 1e-4);
        // The point keeps x and y: its angle comes back within [-pi, pi].
        EXPECT_NEAR(std::remainder(point.getHAngle() - (i * delta + alpha0), 2 * M_PI), 0.0, 1e-5);
        // The remission is scaled to a fraction of 4096: a raw value of 1024 gives an echo width
        // of 0.25.
        EXPECT_NEAR(point.getEchoWidth(), layout.channels[1].values[i] / 4096.0, 1e-6);
        EXPECT_EQ(point.getTimeOffsetTotalMicroseconds(), static_cast<UINT32>(i * 40));
        EXPECT_EQ(point.getDeviceID(), kTxw2DeviceId);
        EXPECT_EQ(point.getSubchannel(), 0);
    }
    EXPECT_NEAR(scan.getPoint(0).getDist(), 0.002, 1e-6);
    EXPECT_NEAR(scan.getPoint(0).getHAngle(), degToRad(-135.0), 1e-5);

    // Host-clock times: the scan starts at now and lasts (N - 1) values.
    const ptime epoch(boost::gregorian::date(1970, 1, 1));
    EXPECT_EQ(scan.getStartTimestamp().deviceSpecificTime(), before - epoch);
    // The length counts all 1600 values with their 1599 gaps, including the one without a point:
    // 1599 x 40 us = 63960 us.
    EXPECT_EQ(scan.getEndTimestamp().deviceSpecificTime() - scan.getStartTimestamp().deviceSpecificTime(),
              boost::posix_time::microseconds(1599 * 40));
    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    const ScannerInfo& info = scan.getScannerInfos()[0];
    EXPECT_EQ(info.getScannerType(), 96);
    EXPECT_FLOAT_EQ(info.getScanFrequency(), 12.5f);
    // The scanner info has its own angle range. It is not taken from this scan, whose values run
    // from -135 to 264.75 degrees.
    EXPECT_NEAR(info.getStartAngle(), degToRad(-180.0), 1e-6);
    EXPECT_NEAR(info.getEndAngle(), degToRad(179.0), 1e-6);
    EXPECT_EQ(info.getDeviceStartTimestamp(), NTPTime::epoch() + (before - epoch));

    // Each scan is followed by its sensor state, also without fields or cases.
    const auto records = m_recorder.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].type, DataTypeScanPointList);
    EXPECT_EQ(records[1].type, DataTypeSensorStateInfo);
    // The first scan's state is published ahead of the marker scan, so it is certain to be here
    // once the marker has been seen. The marker's own state may still be on its way, which is why
    // the number of states is not checked.
    const std::vector<SensorStateInfo> states = m_recorder.messages<SensorStateInfo>();
    ASSERT_FALSE(states.empty());
    const SensorStateInfo& state = states[0];
    EXPECT_EQ(state.getDeviceID(), kTxw2DeviceId);
    EXPECT_EQ(state.getMeasurementList().getGroupName(), "SensorState");
    EXPECT_EQ(state.getMeasurementList().getListName(), "SensorStates");
    // The list holds the device name and firmware version that the scanner gave in its identity
    // answer.
    ASSERT_EQ(state.getMeasurementList().size(), 2u);
    EXPECT_EQ(state.getMeasurementList().getList()[0].getAs<std::string>(), "TX-W2");
    EXPECT_EQ(state.getMeasurementList().getList()[1].getAs<std::string>(), "V1.20");
    EXPECT_TRUE(state.getStateMap().empty());
    EXPECT_EQ(state.getInputStates().size(), 16u);
    EXPECT_EQ(state.getOutputStates().size(), 16u);
    txw2->callShutdown();
}

// A table of single changes to a good scan. Limits are tried on both sides where it matters, such
// as 1600 and 1601 values or 3 and 4 encoders. A scan over a limit is rejected whole, while
// clipping to the configured area and a telegram that ends early keep the points that remain.
TEST_F(TXW2Test, ScanLimitsChannelsClippingAndTiming)
{
    struct ScanCase {
        const char* what;
        // Receives a scan of 10 values with DIST and RSSI and may alter it or replace it
        // altogether.
        std::function<void(Txw2ScanLayout&)> change;
        std::map<std::string, std::string> config;
        int points; // -1: no scan
        // Text that must appear in the trace. An empty string means the trace is not checked.
        const char* trace;
    };
    // How clipping counts: 1081 values end at -135 + 1080 x 0.25 = 135 degrees. An end angle of
    // 133.99 leaves an excess of 1.01 degrees, which costs four steps of 0.25, so 1077 values
    // stay. An excess of 0.4 degrees costs nothing although it is more than one step.
    const std::vector<ScanCase> cases = {
        {"1600 values without remission", [](Txw2ScanLayout& s) { s = scanOf(1600, false); }, {}, 1600, ""},
        {"1601 values", [](Txw2ScanLayout& s) { s = scanOf(1601, false); }, {}, -1,
         "We have decoded an invalid number of scanpoints (1601) in channel 0, but only up to 1600 are allowed!"},
        {"version 2", [](Txw2ScanLayout& s) { s.version = 2; }, {}, -1,
         "Received version is 2, but we can only handle version 0 and 1!"},
        {"4 encoders", [](Txw2ScanLayout& s) { s.encoders = 4; }, {}, -1,
         "We have decoded an invalid number of encoders (4), but only up to 3 are allowed!"},
        {"3 encoders", [](Txw2ScanLayout& s) { s.encoders = 3; }, {}, 10, ""},
        {"3 channels", [](Txw2ScanLayout& s) { s.channels.push_back(s.channels[0]); }, {}, -1,
         "We have decoded an invalid number of 16-bit data channels (3), but only up to (2) are allowed!"},
        {"RSSI alone", [](Txw2ScanLayout& s) { s.channels.erase(s.channels.begin()); }, {}, -1,
         "Scan contains no scan data! Aborting decoding and ignoring this scan."},
        // The last angle of 1081 values is +135 degrees.
        {"0.4 degrees beyond the end", [](Txw2ScanLayout& s) { s = scanOf(1081, false); },
         {{"ScanEndAngle", "134.6 deg"}}, 1081, ""},
        {"1 degree beyond the end", [](Txw2ScanLayout& s) { s = scanOf(1081, false); },
         {{"ScanEndAngle", "133.99 deg"}}, 1077,
         "Dropping scan points because configured scan area is smaller than the default 270 deg scan area."},
        {"1 degree behind the start", [](Txw2ScanLayout& s) { s = scanOf(1081, false); },
         {{"ScanStartAngle", "-133.99 deg"}}, 1077, ""},
        {"values cut by the telegram's end", [](Txw2ScanLayout& s) {
             s = scanOf(100, false);
             // The channel claims 150 values but carries 100. The decoder keeps those that are
             // there and does not reject the scan.
             s.channels[0].declaredCount = 150;
         }, {}, 100, ""},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_fake.clearScript();
        // Each case needs a driver of its own, because the scan area comes from the configuration
        // given at creation. running() also adds the answers again, hence the cleared script.
        auto txw2 = running(c.config);
        Txw2ScanLayout layout = scanOf(10);
        c.change(layout);
        // Started after the device runs, so messages of the start cannot be mistaken for those of
        // the scan.
        testsupport::TraceCapture trace(TLNote);
        const std::vector<Scan> scans = scansBeforeMarker(testsupport::txw2ScanEvent(layout));
        if (c.points < 0) {
            EXPECT_TRUE(scans.empty());
        } else {
            ASSERT_EQ(scans.size(), 1u);
            EXPECT_EQ(scans[0].getNumPoints(), static_cast<UINT32>(c.points));
        }
        if (*c.trace != '\0') {
            EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        }
        txw2->callShutdown();
        // The connection count is also the number of disconnects expected by now. Waiting for it
        // keeps this driver's connection apart from the next one's.
        m_fake.waitForDisconnect(m_fake.getConnectionCount());
    }
}

// A frequency of zero cannot be turned into a time step, so the decoder falls back to 1 ms per
// value. Ten values have nine gaps between them, which gives 9 ms for both the last point and the
// scan.
TEST_F(TXW2Test, MeasurementFrequencyZeroGivesOneMillisecondPerValue)
{
    // The start angle equals the angle of the first value, so nothing is clipped and all ten
    // points remain.
    auto txw2 = running({{"ScanStartAngle", "-135 deg"}});
    Txw2ScanLayout layout = scanOf(10, false);
    layout.measurementFrequency = 0;
    const std::vector<Scan> scans = scansBeforeMarker(testsupport::txw2ScanEvent(layout));
    ASSERT_EQ(scans.size(), 1u);
    ASSERT_EQ(scans[0].getNumPoints(), 10u);
    EXPECT_EQ(scans[0].getPoint(9).getTimeOffsetTotalMicroseconds(), 9000u);
    EXPECT_EQ(scans[0].getEndTimestamp().deviceSpecificTime() - scans[0].getStartTimestamp().deviceSpecificTime(),
              boost::posix_time::milliseconds(9));
    txw2->callShutdown();
}

// Sends the same results twice and then different ones, and expects two messages. The first also
// serves to check how a result is decoded: code, names, time and infringement points.
TEST_F(TXW2Test, EvalCaseResultsArePublishedWhenTheyChange)
{
    auto txw2 = running({{"FieldData", "true"}});
    EvalResultLayout result;
    result.number = 3;
    result.sysCount = 77;
    result.distFactor = 2.0f;
    result.distOffset = 1800000.0f; // serves as the angle offset of the infringement points
    result.angleFactor = 10000;
    // The code on the wire is not the one published: 2 is mapped to 1, while the 3 used further
    // down stays 3. ResultCodeMapping holds the full table.
    result.result = 2;
    result.infringements.push_back({{{10, 1500}, {20, 500}}, 2});
    result.timeBlock = true;
    const Bytes event = testsupport::txw2EvalResultEvent({result});
    m_fake.send(event);
    m_fake.send(event);
    // Differs from the first in result, infringements and name, so it must not be taken for a
    // repetition.
    EvalResultLayout other = result;
    other.result = 3;
    other.infringements.clear();
    other.name = "case";
    m_fake.send(testsupport::txw2EvalResultEvent({other}));
    ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.messages<EvalCaseResults>().size() >= 2; }, 10s));
    // If the repeated event were published as well, two messages could be there before the third
    // event is decoded. The pause gives a surplus message time to show up in the count.
    std::this_thread::sleep_for(50ms); // nothing more comes
    const auto published = m_recorder.messages<EvalCaseResults>();
    ASSERT_EQ(published.size(), 2u) << "the same results twice are published once";
    ASSERT_EQ(published[0].size(), 1u);
    const EvalCaseResult& r = published[0][0];
    EXPECT_EQ(published[0].getDeviceID(), kTxw2DeviceId);
    EXPECT_EQ(r.usiNumber, 3);
    EXPECT_EQ(r.udiSysCount, 77u);
    EXPECT_EQ(r.eCaseResult, 1);
    // The event was sent without a name or comment, and the decoder puts in these texts. The
    // second event has a name and keeps it.
    EXPECT_EQ(r.sCaseName, "not named");
    EXPECT_EQ(r.sComment, "not commented");
    EXPECT_EQ(r.aTimeBlock.uiYear, 2026);
    EXPECT_EQ(r.aTimeBlock.usiSec, 45);
    EXPECT_EQ(r.aTimeBlock.udiUsec, 123456u);
    ASSERT_EQ(r.aFieldInfringements.size(), 1u);
    EXPECT_EQ(r.aFieldInfringements[0].typeCode, 2);
    ASSERT_EQ(r.aFieldInfringements[0].points.size(), 2u);
    // (1800000 + 10 x 10000) / 10000 - 180 = 10 degrees; 2 x 1500 / 1000 m.
    const Point2D expected = Point2D::fromPolar(3.0f, static_cast<float>(degToRad(10.0)));
    EXPECT_NEAR(r.aFieldInfringements[0].points[0].getX(), expected.getX(), 1e-4);
    EXPECT_NEAR(r.aFieldInfringements[0].points[0].getY(), expected.getY(), 1e-4);
    EXPECT_EQ(published[1][0].eCaseResult, 3);
    EXPECT_EQ(published[1][0].sCaseName, "case");
    // The layer keeps the last results it published, for comparison with the next event and for
    // other callers.
    EXPECT_EQ(txw2->getTavirLayer().getLastEvalCaseResults(), published[1]);

    // The next scan's sensor state carries the last results.
    m_recorder.clear();
    // Called for its waiting alone: once the marker is out, the state of the scan before it has
    // been recorded.
    scansBeforeMarker(testsupport::txw2ScanEvent(scanOf(10)));
    const auto states = m_recorder.messages<SensorStateInfo>();
    ASSERT_FALSE(states.empty());
    txw2->callShutdown();
}

// An event may hold up to 20 infringements with up to 2 points each. One over either limit drops
// the entire event, not just the surplus.
TEST_F(TXW2Test, EvalCaseEventsOverTheLimitsAreDroppedWhole)
{
    auto txw2 = running({{"FieldData", "true"}});
    // Builds one result with n infringements of the given number of points, so the three events
    // below differ in just these two sizes.
    const auto withInfringements = [](std::size_t n, std::size_t points) {
        EvalResultLayout r;
        for (std::size_t i = 0; i < n; ++i) {
            EvalResultLayout::Infringement inf;
            for (std::size_t k = 0; k < points; ++k) {
                inf.points.emplace_back(static_cast<std::int16_t>(i), static_cast<std::uint16_t>(100 + k));
            }
            r.infringements.push_back(inf);
        }
        return r;
    };
    testsupport::TraceCapture trace(TLError);
    m_fake.send(testsupport::txw2EvalResultEvent({withInfringements(21, 1)}));
    m_fake.send(testsupport::txw2EvalResultEvent({withInfringements(1, 3)}));
    // Exactly at both limits, so it has to pass. It is sent last on purpose: when it has arrived,
    // the two events before it have been handled, and a count of one shows that neither was
    // published.
    m_fake.send(testsupport::txw2EvalResultEvent({withInfringements(20, 2)}));
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_recorder.messages<EvalCaseResults>().empty(); }, 10s));
    const auto published = m_recorder.messages<EvalCaseResults>();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0][0].aFieldInfringements.size(), 20u);
    EXPECT_TRUE(trace.contains("More than 20 infringements detected!"));
    EXPECT_TRUE(trace.contains("More than 2 infringement points detected!"));
    // Zero results publish nothing either.
    m_recorder.clear();
    m_fake.send(testsupport::txw2EvalResultEvent({}));
    // The marker behind this scan shows that the empty event has been taken, so its absence from
    // the bus is a result and not a matter of timing.
    scansBeforeMarker(testsupport::txw2ScanEvent(scanOf(10)));
    EXPECT_TRUE(m_recorder.messages<EvalCaseResults>().empty());
    txw2->callShutdown();
}

// Pins the translation from the scanner's result codes to the published ones. Codes above the
// table, such as 7 and 255, give 6, the same as code 4. The mapping is static, so neither a device
// nor the fixture is needed.
TEST(TXW2TavirLayerTest, ResultCodeMapping)
{
    const std::pair<UINT8, UINT8> table[] = {{0, 0}, {1, 4}, {2, 1}, {3, 3}, {4, 6}, {5, 5}, {6, 2}, {7, 6}, {255, 6}};
    for (const auto& [code, expected] : table) {
        // Cast to int because a UINT8 would be printed as a character in the failure message.
        EXPECT_EQ(TXW2TavirLayer::mapToCaseResultEnum(code), expected) << static_cast<int>(code);
    }
}

// Unwanted evaluation-case events are ended (from the layer's worker) also
// while the device is not started and its gate keeps them off the bus.
TEST_F(TXW2Test, UnwantedEvalCaseEventsAreEndedFromTheWorker)
{
    testsupport::addTxw2Answers(m_fake);
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "running" : "initialised only");
        auto txw2 = make(); // "FieldData" false
        ASSERT_TRUE(txw2->callInit());
        if (started) {
            ASSERT_TRUE(txw2->callRun());
        }
        // Cleared after the start, so that the requests counted below are those the events have
        // caused.
        m_fake.clearRecords();
        m_recorder.clear();
        testsupport::TraceCapture trace(TLWarning);
        for (int i = 0; i < 5; ++i) {
            m_fake.send(testsupport::txw2EvalResultEvent({EvalResultLayout{}}));
        }
        // The "off" request is posted to a worker and sent some time after the event was decoded,
        // so the test has to wait for it.
        ASSERT_TRUE(testsupport::waitFor([&] { return countRequests("EI 9 off") >= 1; }, 10s));
        EXPECT_TRUE(trace.contains("received eval case, but we do not want to listen to eval cases!"));
        // Lets all posted requests finish before they are counted. Otherwise one could still be on
        // its way when the upper bound is checked.
        EXPECT_TRUE(txw2->getTavirLayer().waitForPostedRequests(5s));
        // The exact number depends on how fast the worker is: events may arrive while an earlier
        // request is pending. One request per event is the most that is allowed.
        EXPECT_LE(countRequests("EI 9 off"), 5u);
        EXPECT_TRUE(m_recorder.messages<EvalCaseResults>().empty());
        if (started) {
            // The reader thread goes on: scans still arrive.
            EXPECT_EQ(scansBeforeMarker(testsupport::txw2ScanEvent(scanOf(10))).size(), 1u);
        }
        txw2->callShutdown();
        ASSERT_TRUE(m_fake.waitForDisconnect(m_fake.getConnectionCount()));
    }
}

// The receiver has to find telegrams in a byte stream, wherever the writes begin and end. The same
// two scans are fed joined, byte by byte and behind garbage, and must come out the same each time.
// A damaged telegram has to disappear without a message.
TEST_F(TXW2Test, SplitJoinedAndDamagedTelegramsGiveTheSameMessages)
{
    auto txw2 = running();
    const Bytes a = testsupport::txw2ScanEvent(scanOf(200));
    Txw2ScanLayout second = scanOf(300);
    // A scan counter of its own tells the second scan from the first, so the order is checked as
    // well as the number.
    second.scanCounter = 8;
    const Bytes b = testsupport::txw2ScanEvent(second);
    struct Feed {
        const char* what;
        Bytes bytes;
        std::size_t pieces;
    };
    const Feed feeds[] = {
        {"one write", testsupport::concat({a, b}), 0},
        {"single bytes", testsupport::concat({a, b}), 1},
        {"garbage in front", testsupport::concat({testsupport::textBytes("\x01xyz\x03"), a, b}), 0},
    };
    for (const Feed& d : feeds) {
        SCOPED_TRACE(d.what);
        m_recorder.clear();
        testsupport::Delivery how;
        how.pieceSize = d.pieces;
        how.pieceGap = 0ms;
        m_fake.send(d.bytes, how);
        // More time than elsewhere, because one of the feeds sends each byte on its own.
        ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.messages<Scan>().size() >= 2; }, 20s));
        const auto scans = m_recorder.messages<Scan>();
        ASSERT_EQ(scans.size(), 2u);
        EXPECT_EQ(scans[0].getNumPoints(), 200u);
        EXPECT_EQ(scans[1].getNumPoints(), 300u);
        EXPECT_EQ(scans[1].getScanNumber(), 8);
    }
    // A wrong checksum is dropped (with what else was received with it);
    // silence publishes nothing.
    m_recorder.clear();
    Bytes damaged = a;
    // The checksum is the last byte. XOR with a non-zero value is certain to change it, whatever
    // it was.
    damaged.back() ^= 0x5A;
    {
        testsupport::TraceCapture trace(TLWarning);
        m_fake.send(damaged);
        // The marker may be sent only after the bad frame has been discarded. If both were
        // received together, the marker would be dropped along with it and the next wait would
        // time out.
        ASSERT_TRUE(testsupport::waitFor([&] { return trace.contains("Wrong checksum, Frame discarded."); }, 10s));
    }
    EXPECT_EQ(scansBeforeMarker(Bytes{}).size(), 0u);
    // The marker's sensor state follows its scan: only then is the line quiet.
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_recorder.messages<SensorStateInfo>().empty(); }, 10s));
    m_recorder.clear();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_recorder.size(), 0u);
    txw2->callShutdown();
}

// A peer that does not identify itself and floods scan events: the start
// fails, the connection is closed and nothing is published.
TEST_F(TXW2Test, FailedStartClosesTheConnectionAndPublishesNothing)
{
    // The fake answers the identity request with an FA telegram, so init gets a reply at once but
    // not the one it needs.
    m_fake.on(RequestMatch::byIndex("RI", 0), {testsupport::TelegramBuilder("FA").u16(5).mavoB()});
    auto txw2 = make();
    EXPECT_FALSE(txw2->callInit());
    // The failed init has closed the connection, so there is nobody left to send to. The blast
    // counter checked at the end must therefore stay at zero.
    m_fake.blast(testsupport::txw2ScanEvent(scanOf(100)), 100000);
    EXPECT_FALSE(txw2->callRun());
    // Ends on either outcome, a message that should not be there or the disconnect, so a wrong
    // publication shows up at once and not after a timeout.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.size() > 0 || !m_fake.isConnected(); }));
    EXPECT_TRUE(m_fake.waitForDisconnect(1));
    EXPECT_EQ(m_recorder.size(), 0u);
    EXPECT_EQ(m_fake.getBlastBytesSent(), 0u);
    EXPECT_EQ(txw2->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    txw2->callShutdown();
}

// A peer that floods scan events from the moment it is connected: nothing
// reaches the bus while the device has not been started, neither during an
// init that fails nor during the automatic restarts that keep failing after
// a lost connection.
TEST_F(TXW2Test, AFloodingPeerPublishesNothingBeforeAStartHasSucceeded)
{
    const testsupport::Bytes flood = testsupport::txw2ScanEvent(scanOf(100));
    // Sets the fake so that each new connection is flooded and then refused. A connection that is
    // already open keeps running, which the second half of the test relies on.
    const auto refuseIdentity = [this, &flood] {
        m_fake.clearScript();
        m_fake.on(RequestMatch::byIndex("RI", 0), {testsupport::TelegramBuilder("FA").u16(5).mavoB()});
        m_fake.blastEachConnection(flood, 2000);
    };
    refuseIdentity();
    {
        auto txw2 = make();
        EXPECT_FALSE(txw2->callInit());
        // Without this check the test could pass because no scan was ever sent.
        EXPECT_GT(m_fake.getBlastBytesSent(), 0u); // the flood reached the driver during init
        EXPECT_EQ(m_recorder.size(), 0u);
        txw2->callShutdown();
    }

    // Turns the flood off and restores good answers, since the second driver needs one clean start
    // before its connection is lost.
    m_fake.blastEachConnection({}, 0);
    m_fake.clearScript();
    testsupport::addTxw2Answers(m_fake);
    auto txw2 = make({{"WithAutomaticRestart", "true"}});
    // Shortens the pause between restart attempts, so that several of them fit into the wait
    // below.
    txw2->setSleepTimeMilliseconds(50);
    ASSERT_TRUE(txw2->callInit());
    txw2->signalStartupCompleted();
    ASSERT_TRUE(txw2->callRun());
    refuseIdentity();
    // The cleared recorder and both counters are taken before the connection is closed, so what
    // follows can be put down to the restarts.
    m_recorder.clear();
    const std::size_t connections = m_fake.getConnectionCount();
    const std::uint64_t flooded = m_fake.getBlastBytesSent();
    m_fake.closeConnection();
    // Three further connections mean that the driver has kept trying after failed attempts and did
    // not give up after the first.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_fake.getConnectionCount() >= connections + 3; }));
    EXPECT_GT(m_fake.getBlastBytesSent(), flooded);
    EXPECT_EQ(m_recorder.size(), 0u);
    txw2->callStop();
    txw2->callShutdown();
    EXPECT_EQ(m_recorder.size(), 0u);
}

// Cuts a scan in half by closing the connection and expects the driver to connect, initialise and
// run again without a call from the test.
TEST_F(TXW2Test, AConnectionClosedMidTelegramIsReportedAndTheDeviceRestarted)
{
    testsupport::addTxw2Answers(m_fake);
    auto txw2 = make({{"WithAutomaticRestart", "true"}});
    txw2->setSleepTimeMilliseconds(50);
    ASSERT_TRUE(txw2->callInit());
    txw2->signalStartupCompleted();
    ASSERT_TRUE(txw2->callRun());
    EXPECT_EQ(m_state.get(SystemState::LASERSCANNER), SystemState::RUNNING);
    const Bytes event = testsupport::txw2ScanEvent(scanOf(500));
    testsupport::Delivery cut;
    cut.closeAfter = event.size() / 2;
    m_fake.send(event, cut);
    ASSERT_TRUE(m_fake.waitForDisconnect(1));
    ASSERT_TRUE(testsupport::waitFor([&] { return m_fake.getConnectionCount() >= 2; }, 15s));
    // A second connection does not mean that the device runs: identity, configuration and
    // subscriptions still have to follow. Hence the separate wait.
    ASSERT_TRUE(testsupport::waitFor([&] { return txw2->isRunning(); }, 15s));
    EXPECT_EQ(m_state.get(SystemState::LASERSCANNER), SystemState::RUNNING);
    // The restarted device reads its configuration again and takes scans.
    EXPECT_GE(countRequests("RI 27"), 2u);
    // The half telegram from the first connection must not be joined to the first bytes of the
    // second, or this scan would be lost.
    EXPECT_EQ(scansBeforeMarker(testsupport::txw2ScanEvent(scanOf(10))).size(), 1u);
    txw2->callStop();
    txw2->callShutdown();
}

// The counterpart of the restart test: without "WithAutomaticRestart" the loss is reported and the
// device stays down.
TEST_F(TXW2Test, LostConnectionReportsNotConnected)
{
    testsupport::addTxw2Answers(m_fake);
    auto txw2 = make();
    ASSERT_TRUE(txw2->callInit());
    txw2->signalStartupCompleted();
    ASSERT_TRUE(txw2->callRun());
    m_fake.closeConnection();
    ASSERT_TRUE(testsupport::waitFor([&] { return m_state.get(SystemState::LASERSCANNER) == SystemState::NOT_CONNECTED; }));
    // Read without waiting, so the driver has to set its own status before it reports
    // NOT_CONNECTED. Swapping the two would make this test fail now and then.
    EXPECT_EQ(txw2->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    txw2->callShutdown();
}

// Every prefix of the events, handed to the decoders in buffers of exactly
// that size (AddressSanitizer sees any read past them).
TEST_F(TXW2Test, EventsCutAtEveryLengthAreDroppedWithoutReadingPastThem)
{
    auto txw2 = running({{"FieldData", "true"}});
    TXW2TavirLayer& layer = txw2->getTavirLayer();
    EvalResultLayout result;
    result.infringements.push_back({{{1, 2}, {3, 4}}, 1});
    result.name = "n";
    result.comment = "c";
    result.timeBlock = true;
    const Bytes events[] = {testsupport::txw2ScanEvent(scanOf(40)), testsupport::txw2EvalResultEvent({result})};
    // Started after the run. The loops below make the decoders complain about almost every length,
    // and capturing at error level takes up those messages.
    testsupport::TraceCapture quiet(TLError);
    for (const Bytes& full : events) {
        for (std::size_t n = 0; n <= full.size(); ++n) {
            // A heap block of exactly n bytes puts the guard zone right behind the data, where a
            // read past a larger buffer would go unnoticed. For n = 0 one byte is allocated, but
            // the message is still given length 0.
            std::unique_ptr<UINT8[]> copy(new UINT8[n == 0 ? 1 : n]);
            std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n), copy.get());
            TavirEventMessage message(copy.get(), TavirBase::MaVo_B, static_cast<UINT32>(n));
            // Both decoders get both kinds of event, so each is also tried with a telegram that is
            // not meant for it. They are called directly from the test's thread, without the
            // connection.
            layer.scanDataDecoder(message);
            layer.evalCaseResultDecoder(message);
        }
    }
    // Configuration answers cut short fail their decoder and keep the old values.
    Txw2FieldLayout field;
    field.hasSegmented = true;
    field.segmented.emplace_back(1, 2, 3);
    field.name = "f";
    testsupport::Txw2EvalCaseLayout evalCase;
    evalCase.name = "c";
    const Bytes fields = testsupport::txw2Fields({field});
    const Bytes cases = testsupport::txw2EvalCases({evalCase});
    // Stops one short of the full size, because the complete answer would decode. The length
    // passed is n + 1, at most fields.size(), so it stays inside the vector.
    for (std::size_t n = 1; n < fields.size(); ++n) {
        TavirAnswer answer(fields.data(), static_cast<UINT32>(n + 1)); // + the checksum byte
        EXPECT_FALSE(layer.fieldDecoder(answer)) << n;
    }
    for (std::size_t n = 1; n < cases.size(); ++n) {
        TavirAnswer answer(cases.data(), static_cast<UINT32>(n + 1));
        EXPECT_FALSE(layer.evalCaseDecoder(answer)) << n;
    }
    // The run found nothing configured, so both lists were empty before. A decoder that stored
    // fields or cases as it went along, and not at the end, would leave some behind here.
    EXPECT_TRUE(layer.getFields().getFields().empty());
    EXPECT_TRUE(layer.getEvalCases().getEvalCases().empty());
    txw2->callShutdown();
}

TEST_F(TXW2Test, LifecycleLeavesNoThreadBehind)
{
    testsupport::addTxw2Answers(m_fake);
    testsupport::LifecycleOptions options;
    // release() hands the driver from its own smart pointer to a Device::Ptr, which then is the
    // sole owner.
    options.make = [this] { return Device::Ptr(make({{"FieldData", "true"}}).release()); };
    options.whileRunning = [this](Device&) {
        m_fake.send(testsupport::txw2ScanEvent(scanOf(100)));
        m_fake.send(testsupport::txw2EvalResultEvent({EvalResultLayout{}}));
        // Three messages: the scan, the sensor state that follows it, and the evaluation-case
        // results. Clearing afterwards lets a further call count from zero again.
        EXPECT_TRUE(m_recorder.waitForCount(3));
        m_recorder.clear();
    };
    testsupport::checkLifecycle(options);
}

TEST_F(TXW2Test, LoginSendsTheConfiguredAccessCode)
{
    auto txw2 = running();
    TXW2TavirLayer& layer = txw2->getTavirLayer();
    EXPECT_EQ(layer.getAccessCode(), 0x1D09E35Bu);
    // A value with four different bytes, so a wrong byte order would show in the request.
    layer.setAccessCode(0xA1B2C3D4);
    // Captures down to debug level and spans login and logout, so the code would be found if
    // either of them wrote it out.
    testsupport::TraceCapture trace(TLDebug);
    m_fake.clearRecords();
    ASSERT_TRUE(layer.action_login());
    EXPECT_TRUE(layer.isLoggedIn());
    ASSERT_EQ(m_fake.getRequests().size(), 1u);
    EXPECT_EQ(m_fake.getRequests()[0].index, std::optional<std::uint16_t>(0));
    // One leading byte, then the access code with its most significant byte first.
    EXPECT_EQ(m_fake.getRequests()[0].data, (Bytes{0x03, 0xA1, 0xB2, 0xC3, 0xD4}));
    ASSERT_TRUE(layer.action_logout());
    EXPECT_FALSE(layer.isLoggedIn());
    EXPECT_EQ(m_fake.getRequests()[1].index, std::optional<std::uint16_t>(2));
    EXPECT_FALSE(trace.contains("A1B2C3D4") || trace.contains("a1b2c3d4")) << "the access code is never traced";
    txw2->callShutdown();
    // Login after shutdown has to fail and not wait or crash. The layer reference is still valid
    // because the driver object still exists.
    EXPECT_FALSE(layer.action_login());
}

// --- The start

// The evaluation-case results and a scan each come in one write with their
// subscription's acknowledgement, while run() goes on: both are published,
// once.
TEST_F(TXW2Test, EventsInTheWriteOfEachSubscriptionAcknowledgementArePublishedOnce)
{
    Txw2ScanLayout scan = scanOf(20);
    scan.scanCounter = 100;
    // Scripted ahead of running(), which adds the persona's answers for the same requests. The
    // test relies on the rule that was set first being used.
    m_fake.on(RequestMatch::byIndex("EI", 9), {testsupport::concat({testsupport::mavoBByIndex("EA", 9, Bytes{0x01}),
                                                                    testsupport::txw2EvalResultEvent({EvalResultLayout{}})})});
    m_fake.on(RequestMatch::byIndex("EI", 64),
              {testsupport::concat({testsupport::mavoBByIndex("EA", 64, Bytes{0x01}), testsupport::txw2ScanEvent(scan)})});
    auto txw2 = running({{"FieldData", "true"}});
    // settle() and not scansBeforeMarker(), which would clear the recorder and lose the events
    // that arrived during run.
    settle();
    const std::vector<Scan> scans = m_recorder.messages<Scan>();
    // The scan sent with the acknowledgement and the marker. A third would mean that the early
    // scan was published twice.
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0].getScanNumber(), 100);
    EXPECT_EQ(m_recorder.messages<EvalCaseResults>().size(), 1u);
    txw2->callShutdown();
}

// A scanner that sends at 50 Hz while subscribed, started and stopped twenty
// times: every scan it sent is published, once, each with its sensor state.
TEST_F(TXW2Test, TwentyStartsOfAFiftyHertzScannerLoseNothingFromTheSubscriptionOn)
{
    const Bytes event = testsupport::txw2ScanEvent(scanOf(50));
    // The fake sends the scan every 20 ms from the subscription to event 64 until it ends, so
    // scans can arrive at each moment of a start or stop.
    m_fake.whileRegistered(RequestMatch::byIndex("EI", 64), event, 20ms);
    testsupport::addTxw2Answers(m_fake);
    auto txw2 = make();
    ASSERT_TRUE(txw2->callInit());
    const auto scans = [&] { return m_recorder.messages<Scan>().size(); };
    testsupport::runAndStopRepeatedly(*txw2, 20, scans);
    // A fatal failure inside the helper returns from the helper alone. Without this check the test
    // would go on and compare counts that mean nothing.
    ASSERT_FALSE(HasFatalFailure());
    // Compared after the last stop, when the fake no longer sends. Equal numbers rule out both a
    // lost scan and one published twice.
    EXPECT_EQ(scans(), m_fake.countSent(event));
    EXPECT_EQ(m_recorder.messages<SensorStateInfo>().size(), scans());
    txw2->callShutdown();
}

// A stop whose unsubscription the scanner never acknowledges fails and leaves
// the device running: its scans are published, and so they are after the
// next run, which subscribes again.
TEST_F(TXW2Test, AFailedStopLeavesTheDevicePublishingThroughTheNextRun)
{
    const Bytes ack = testsupport::mavoBByIndex("EA", 64, Bytes{0x01});
    // One entry per request for event 64: the first run is acknowledged, the stop gets no answer,
    // and the next run is acknowledged again.
    m_fake.onSequence(RequestMatch::byIndex("EI", 64), {{ack}, {}, {ack}});
    auto txw2 = running();
    // Shortened after the start, so it affects the stop, which has to wait out the full time.
    txw2->getTavirLayer().setAnswerTimeout(300);
    EXPECT_FALSE(txw2->callStop());
    EXPECT_EQ(txw2->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    m_recorder.clear();
    settle(); // published after the failed stop
    EXPECT_TRUE(txw2->callRun());
    // The records have not been cleared since the start, so this counts both runs. A run that
    // trusted the old subscription would leave it at one.
    EXPECT_EQ(countRequests("EI 64 on"), 2u);
    Txw2ScanLayout scan = scanOf(20);
    scan.scanCounter = 7;
    const std::vector<Scan> scans = scansBeforeMarker(testsupport::txw2ScanEvent(scan));
    ASSERT_EQ(scans.size(), 1u) << "after the next run";
    EXPECT_EQ(scans[0].getScanNumber(), 7);
    txw2->callShutdown();
}
