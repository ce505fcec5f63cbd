/*
 * Tests the scan, log and object messages that a simulated laser scanner publishes on a message
 * bus, together with its timing, lifecycle and configuration. A device is built on the fixture's
 * bus; its sender thread publishes cycles, and a recorder on that bus collects them for
 * comparison. Where exact times matter, a virtual clock is attached before the start: it jumps
 * from deadline to deadline and parks the sender at a limit, so a limit of n periods gives exactly
 * n cycles. The test thread reads the results after the stop. Other tests leave the real clock in
 * place and check rate bounds, quick stops and concurrent parameter writes.
 */
#include "research/devices/DummyDevice.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/recording/FrameIndex.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/device/Laserscanner.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/recording/UMRStreamOut.hpp"
#include "support/BusCapture.hpp"
#include "support/ManualClock.hpp"
#include "support/PollWait.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using devices::DummyDevice;
using testsupport::TraceCapture;
namespace pt = boost::posix_time;

namespace {

constexpr UINT8 kDeviceId = 7;
constexpr float kPi = 3.1415927f;

float deg(float degrees)
{
    return kPi * degrees / 180.0f;
}

// The given entries are written after the device identifier, so an entry named DeviceID replaces
// the default "7". An empty `deviceId` leaves the key out altogether, which the constructor test
// uses to provoke a refusal.
ConfigValues block(const std::map<std::string, std::string>& entries, const std::string& deviceId = "7")
{
    ConfigValues values("DummyDevice", "dummy");
    if (!deviceId.empty()) {
        values["DeviceID"] = deviceId;
    }
    for (const auto& [name, value] : entries) {
        values[name] = value;
    }
    return values;
}

// A virtual clock for the sender thread: each wait moves the clock to its
// deadline at once, so a test runs seconds of schedule in no time. The first
// wait whose deadline reaches `limit` parks the thread until the device stops.
class VirtualTime
{
public:
    // The clock starts at `m_start`, so `m_start` has to stay declared before `m_clock`: members
    // are initialised in the order of their declaration, not in the order of this list.
    explicit VirtualTime(pt::time_duration limit) : m_start(universalTime()), m_clock(m_start), m_limit(limit) {}

    // Call this before callRun(). The device keeps callbacks that refer to this object, so it must
    // outlive the run; a later run needs a fresh attach() if the earlier object is gone.
    void attach(DummyDevice& device)
    {
        m_device = &device;
        device.setTimeSource(m_clock.function(), [this](const ptime& deadline) { wait(deadline); });
    }

    const ptime& start() const { return m_start; }
    ptime now() const { return m_clock.now(); }
    void advance(pt::time_duration d) { m_clock.advance(d); }
    bool isParked() const { return m_parked.load(); }
    bool waitParked() const
    {
        return testsupport::waitFor([this] { return isParked(); }, std::chrono::seconds(10));
    }
    // Offsets from the start of the deadlines waited for, in order.
    std::vector<pt::time_duration> deadlines() const
    {
        // The sender appends to the list while the test thread may read it, hence the lock and the
        // returned copy.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deadlines;
    }

private:
    // Runs on the sender thread in place of a real sleep. The deadline is noted before the limit
    // is checked, so the one that parks the thread is in the list as well: a limit of 240 ms gives
    // 80, 160 and 240 ms.
    void wait(const ptime& deadline)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deadlines.push_back(deadline - m_start);
        }
        // The first cycle goes out at offset 0 without a wait, so parking at n periods leaves n
        // cycles sent. The clock is not moved here and stays at the time of the last cycle.
        if (deadline - m_start >= m_limit) {
            m_parked = true;
            // Holds the sender until the test thread has asked for the stop. This relies on
            // isRunning() turning false before the stop waits for this thread; otherwise only the
            // ten second timeout would end the wait.
            testsupport::waitFor([this] { return !m_device->isRunning(); }, std::chrono::seconds(10));
            m_parked = false;
            return;
        }
        m_clock.set(deadline);
    }

    ptime m_start;
    testsupport::ManualClock m_clock;
    pt::time_duration m_limit;
    DummyDevice* m_device = nullptr;
    // Set on the sender thread and polled by the test thread in waitParked().
    std::atomic<bool> m_parked{false};
    mutable std::mutex m_mutex;
    std::vector<pt::time_duration> m_deadlines;
};

// What the bus carried, in order, with copies of the messages; arrival times
// come from the virtual clock when there is one. The system state reports
// (device identifier 0) are left out.
struct Recorder : testsupport::BusCapture
{
    // The lambda copies the pointer, not the clock, so `time` must live as long as messages can
    // arrive. A null pointer selects a default UtcClock, which suits a recorder that outlives
    // several VirtualTime objects.
    Recorder(Serializer& bus, const VirtualTime* time)
        : BusCapture(bus, DataTypeFilter::allTypes(), time ? UtcClock([time] { return time->now(); }) : UtcClock())
    {
        skipDeviceId = 0;
    }
};

struct DummyDeviceFixture : ::testing::Test
{
    // Declared ahead of `context`, which is built from it; members are destroyed in reverse order,
    // so the bus also goes last of the two.
    Serializer bus;
    SystemStateMutexed systemState;
    // The bus only: tests that need the system state connect it themselves.
    BasicDeviceContext context{bus};

    // Gives an initialised but not yet started device. The result of callInit() is not checked
    // here; the lifecycle test does that on a device it builds itself.
    DummyDevice::Ptr make(const std::map<std::string, std::string>& entries = {})
    {
        DummyDevice::Ptr device(new DummyDevice("DummyDevice", "dummy", context, block(entries)));
        device->callInit();
        return device;
    }

    // Runs `cycles` cycles on virtual time and stops the device.
    void runCycles(DummyDevice& device, VirtualTime& time)
    {
        // The time source has to be in place before the sender starts, or the first cycle would
        // use the real clock. A failed ASSERT returns from this helper only, so the calling test
        // carries on and checks its message counts itself.
        time.attach(device);
        ASSERT_TRUE(device.callRun());
        ASSERT_TRUE(time.waitParked());
        ASSERT_TRUE(device.callStop());
    }
};

// The period at the default rate: 1000 ms / 12.5 = 80 ms. It does not fit a device configured with
// another ScanFrequency.
pt::time_duration cycles(int n)
{
    return pt::milliseconds(80 * n);
}

// Three cycles of three messages give nine records. For record i, i % 3 picks the expected type
// and i / 3 the cycle: record 4 is the log message of the second cycle, due at 80 ms. The three
// messages of a cycle share one arrival time because the virtual clock moves only in waits.
TEST_F(DummyDeviceFixture, EachCyclePublishesScanLogAndObjectsOnScheduleWithItsDeviceId)
{
    auto device = make();
    VirtualTime time(cycles(3));
    Recorder recorder(bus, &time);
    runCycles(*device, time);

    const auto published = recorder.records();
    ASSERT_EQ(published.size(), 9u);
    for (std::size_t i = 0; i < published.size(); ++i) {
        SCOPED_TRACE(i);
        const DataType expected[] = {DataTypeScanPointList, DataTypeLogDebug, DataTypeObjectList};
        EXPECT_EQ(published[i].type, expected[i % 3]);
        EXPECT_EQ(published[i].deviceId, kDeviceId);
        EXPECT_EQ(published[i].arrival - time.start(), cycles(static_cast<int>(i / 3)));
    }
    // Whole periods from the start: 80 ms at 12.5 Hz.
    EXPECT_EQ(time.deadlines(), (std::vector<pt::time_duration>{cycles(1), cycles(2), cycles(3)}));

    const auto logs = recorder.messages<LogMsg>();
    ASSERT_EQ(logs.size(), 3u);
    // The distance grows by 3 per cycle, so the third scan reports 9.
    EXPECT_EQ(logs[0].getMsg(), "Just sent scan 1 (dist=3)\n");
    EXPECT_EQ(logs[2].getMsg(), "Just sent scan 3 (dist=9)\n");
    EXPECT_EQ(logs[0].getLevel(), TLDebug);
}

TEST_F(DummyDeviceFixture, FirstRegularScanHasFourArcsOfPoints)
{
    // The units differ on purpose from those of the message: 150 cm must arrive as 1.5 m and 90
    // degrees as pi / 2 in the mounting position below.
    auto device = make({{"OffsetX", "150 cm"}, {"HAngleOffset", "90 deg"}, {"OffsetZ", "-2 m"}});
    VirtualTime time(cycles(1));
    Recorder recorder(bus, &time);
    runCycles(*device, time);

    const auto scans = recorder.messages<Scan>();
    ASSERT_EQ(scans.size(), 1u);
    const Scan& scan = scans[0];
    EXPECT_EQ(scan.getScanNumber(), 1);
    EXPECT_EQ(scan.getFlags(), 0x0400u);
    // The cycle's due time is the end of the scan. The scan starts 10 ms earlier and the sync time
    // lies halfway, 5 ms before the end.
    EXPECT_EQ(scan.getEndTimestamp().toPtime(), time.start());
    EXPECT_EQ(scan.getEndTimestamp().deviceSpecificTime(), time.start() - startTime());
    EXPECT_EQ(scan.getStartTimestamp().toPtime(), time.start() - pt::milliseconds(10));
    EXPECT_EQ(scan.getSyncTimestamp(), time.start() - pt::milliseconds(5));
    // An empty refusal means that the scan can be written; otherwise the text is printed with the
    // failure.
    EXPECT_TRUE(scan.getWriteRefusal().empty()) << scan.getWriteRefusal();

    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    const ScannerInfo& info = scan.getScannerInfos()[0];
    EXPECT_EQ(info.getDeviceID(), kDeviceId);
    EXPECT_EQ(info.getScanNumber(), 1);
    EXPECT_EQ(info.getScannerType(), Laserscanner::TypeUmboZEL3);
    EXPECT_EQ(info.getScanFlags(), 0x0400u);
    EXPECT_FLOAT_EQ(info.getStartAngle(), deg(20));
    EXPECT_FLOAT_EQ(info.getEndAngle(), deg(-20));
    EXPECT_FLOAT_EQ(scan.getStartScanAngle(), deg(20));
    EXPECT_FLOAT_EQ(scan.getEndScanAngle(), deg(-20));
    EXPECT_EQ(info.getMountingPosition(), MountingPosition(kPi / 2, 0, 0, 1.5f, 0, -2.0f));

    // Per layer an arc from the start angle down in 0.125 degree steps that
    // stops before it passes the end angle.
    const float distances[] = {3.0f, 3.75f, 4.5f, 5.25f};
    // `i` runs once over the whole scan while `n` restarts with each layer. Points must therefore
    // be grouped by layer in rising order: a stray one ends the inner loop early, and the final
    // check of `i` against the point count fails.
    std::size_t i = 0;
    for (UINT8 layer = 0; layer < 4; ++layer) {
        SCOPED_TRACE(int(layer));
        std::size_t n = 0;
        for (; i < scan.getNumPoints() && scan[i].getChannel() == layer; ++i, ++n) {
            const ScanPoint& p = scan[i];
            EXPECT_FLOAT_EQ(p.getDist(), distances[layer]);
            // The expected angle is computed from the index, not summed up, so the tolerance
            // covers the rounding of the device's own steps. Point 160, for example, lies at 20 -
            // 0.125 * 160 = 0 degrees.
            EXPECT_NEAR(p.getHAngle(), deg(20.0f - 0.125f * static_cast<float>(n)), 1e-5);
            EXPECT_FLOAT_EQ(p.getVAngle(), 0.0f);
            EXPECT_FLOAT_EQ(p.getEchoWidth(), 0.5f);
            EXPECT_EQ(p.getFlags(), 0);
            EXPECT_EQ(p.getDeviceID(), kDeviceId);
            EXPECT_EQ(p.getSubchannel(), 0);
        }
        // 40 degrees in steps of 0.125 make 320 steps, so 321 points with both ends. Rounding
        // decides whether the last one still fits, hence two allowed counts. The ASSERT also makes
        // sure that `i` is at least 1 before `scan[i - 1]` is read.
        ASSERT_GE(n, 320u);
        EXPECT_LE(n, 321u);
        EXPECT_GT(scan[i - 1].getHAngle(), deg(-20.0f) - 1e-6f);
    }
    EXPECT_EQ(i, scan.getNumPoints());
}

TEST_F(DummyDeviceFixture, RegularObjectsFollowTheTwoObjectPattern)
{
    auto device = make();
    VirtualTime time(cycles(2));
    Recorder recorder(bus, &time);
    runCycles(*device, time);

    const auto lists = recorder.messages<ObjectList>();
    ASSERT_EQ(lists.size(), 2u);
    // The second cycle is used because an age stuck at 1 would go unnoticed in the first. Here the
    // first object has age 2 and the second 102, a constant hundred more.
    const ObjectList& list = lists[1]; // cycle 2
    EXPECT_TRUE(list.getTimestamp().is_not_a_date_time());
    ASSERT_EQ(list.size(), 2u);
    const Object& car = list[0];
    const Object& truck = list[1];
    // The objects carry the start time of the scan of the same cycle: 80 ms - 10 ms = 70 ms after
    // the start. The list itself has no timestamp.
    EXPECT_EQ(car.getTimestamp().toPtime(), time.start() + cycles(1) - pt::milliseconds(10));
    EXPECT_EQ(truck.getTimestamp(), car.getTimestamp());
    EXPECT_EQ(car.getObjectId(), 1234);
    EXPECT_EQ(truck.getObjectId(), 2345);
    EXPECT_EQ(car.getObjectAge(), 2u);
    EXPECT_EQ(truck.getObjectAge(), 102u);
    EXPECT_EQ(car.getClassification(), Object::Car);
    EXPECT_EQ(truck.getClassification(), Object::Truck);
    EXPECT_EQ(car.getClassificationAge(), 2u);
    EXPECT_EQ(truck.getClassificationAge(), 102u);
    EXPECT_FLOAT_EQ(truck.getClassificationQuality(), 1.0f);
    EXPECT_EQ(car.getCenterPoint(), Point2D(100, 50));
    EXPECT_EQ(truck.getCenterPoint(), Point2D(100, -100));
    EXPECT_FLOAT_EQ(car.getCourseAngle(), 1.0f);
    EXPECT_FLOAT_EQ(truck.getCourseAngle(), 0.0f);
    EXPECT_EQ(car.getRelativeVelocity(), Point2D(10, 15));
    EXPECT_EQ(truck.getRelativeVelocity(), Point2D(0, 0));
    EXPECT_EQ(car.getAbsoluteVelocity(), Point2D(2, 1));
    EXPECT_EQ(truck.getAbsoluteVelocity(), Point2D(2, 1));
    EXPECT_EQ(car.getObjectBox(), Point2D(20, 30));
    EXPECT_EQ(truck.getObjectBox(), Point2D(10, 20));
    EXPECT_EQ(truck.getBoundingBoxCenter(), Point2D(105, -95));
    EXPECT_EQ(truck.getBoundingBox(), Point2D(5, 15));
    // Not set on the first: still what a new object holds.
    EXPECT_EQ(car.getBoundingBoxCenter(), Object().getBoundingBoxCenter());
    EXPECT_EQ(car.getBoundingBox(), Object().getBoundingBox());
}

// The distance in cycle c is 3 * ((c - 1) % 50 + 1): it climbs from 3 to 150 in fifty cycles and
// falls back to 3 in the next. Cycle 76 gives 3 * 26 = 78. The 102 cycles cover two full teeth and
// the start of a third.
TEST_F(DummyDeviceFixture, DistanceIsASawToothThatWidensTheArcAbove75Metres)
{
    auto device = make({{"SendLogMsg", "false"}, {"SendObjects", "false"}});
    VirtualTime time(cycles(102));
    struct Seen
    {
        float firstDistance;
        float startAngle;
        UINT16 scanNumber;
        UINT32 numPoints;
    };
    std::vector<Seen> seen;
    Recorder recorder(bus, &time);
    // Keeps the test from storing 102 scans of up to about 3200 points; the handler below picks
    // out the few values needed. Messages are still counted.
    recorder.keepCopies = false;
    // Runs on the sender thread. `seen` needs no lock because the test reads it after runCycles()
    // has stopped the device. The cast to a reference would throw on another message type, which
    // is why logs and objects are switched off.
    recorder.onMessage = [&](const Serializable& m, UINT8) {
        const auto& scan = dynamic_cast<const Scan&>(m);
        seen.push_back({scan[0].getDist(), scan.getStartScanAngle(), scan.getScanNumber(), scan.getNumPoints()});
    };
    runCycles(*device, time);
    ASSERT_EQ(seen.size(), 102u);
    EXPECT_EQ(recorder.size(), 102u);

    // (cycle, distance, start angle in degrees)
    const std::tuple<int, float, float> cases[] = {
        {1, 3, 20}, {25, 75, 20}, {26, 78, 50}, {50, 150, 50}, {51, 3, 20}, {76, 78, 50}, {100, 150, 50}, {101, 3, 20},
    };
    // Cycles count from 1, the vector from 0. Cycles 25 and 26 sit on both sides of the switch:
    // exactly 75 still has the 20 degree arc, 78 has the 50 degree one.
    for (const auto& [cycle, distance, arc] : cases) {
        SCOPED_TRACE(cycle);
        EXPECT_FLOAT_EQ(seen[cycle - 1].firstDistance, distance);
        EXPECT_FLOAT_EQ(seen[cycle - 1].startAngle, deg(arc));
        EXPECT_EQ(seen[cycle - 1].scanNumber, cycle);
    }
    // The wide arc: four layers of 800 or 801 points.
    EXPECT_GE(seen[49].numPoints, 4u * 800u);
    // 100 degrees in steps of 0.125 make 800 steps per layer, with the same rounding leeway for
    // the last point as in the narrow arc.
    EXPECT_LE(seen[49].numPoints, 4u * 801u);
}

TEST_F(DummyDeviceFixture, SwitchesChooseWhatIsSentAndTheRateHolds)
{
    struct Case
    {
        const char* scan;
        const char* log;
        const char* objects;
        std::vector<DataType> perCycle;
    };
    // The order within `perCycle` matters, as the sequences are compared as a whole: the first
    // case expects log, objects, log, objects and so on, eight messages in four cycles.
    const Case cases[] = {
        {"false", "true", "true", {DataTypeLogDebug, DataTypeObjectList}},
        {"true", "false", "false", {DataTypeScanPointList}},
        {"false", "false", "true", {DataTypeObjectList}},
        {"false", "false", "false", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scan) + c.log + c.objects);
        auto device = make({{"SendScan", c.scan}, {"SendLogMsg", c.log}, {"SendObjects", c.objects}});
        VirtualTime time(cycles(4));
        Recorder recorder(bus, &time);
        runCycles(*device, time);
        std::vector<DataType> expected;
        for (int i = 0; i < 4; ++i) {
            expected.insert(expected.end(), c.perCycle.begin(), c.perCycle.end());
        }
        std::vector<DataType> got;
        for (const Recorder::Record& p : recorder.records()) {
            got.push_back(p.type);
        }
        EXPECT_EQ(got, expected);
        // The schedule must not depend on what is sent. In the last case nothing is published, yet
        // the sender still waits once per period.
        EXPECT_EQ(time.deadlines(),
                  (std::vector<pt::time_duration>{cycles(1), cycles(2), cycles(3), cycles(4)}));
    }
}

TEST_F(DummyDeviceFixture, RandomFormsComeFromTheGeneratorsAndStayWritable)
{
    auto device = make({{"RandomScan", "true"}, {"RandomObjects", "true"}, {"SendLogMsg", "false"}});
    VirtualTime time(cycles(20));
    Recorder recorder(bus, &time);
    runCycles(*device, time);

    const auto scans = recorder.messages<Scan>();
    const auto lists = recorder.messages<ObjectList>();
    ASSERT_EQ(scans.size(), 20u);
    ASSERT_EQ(lists.size(), 20u);
    // Random content cannot be compared with fixed values, so the test looks for a sign that the
    // generators ran: at least one of twenty scans must differ from the regular form, which has
    // one scanner info and the flags 0x0400. The numbering stays 1, 2, 3 as for regular scans.
    bool anyIrregular = false;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scans[i].getScanNumber(), i + 1);
        EXPECT_LT(scans[i].getNumPoints(), 1500u);
        EXPECT_LT(lists[i].size(), 120u);
        EXPECT_TRUE(scans[i].getWriteRefusal().empty()) << scans[i].getWriteRefusal();
        anyIrregular = anyIrregular || scans[i].getScannerInfos().size() != 1 || scans[i].getFlags() != 0x0400u;
    }
    EXPECT_TRUE(anyIrregular);
}

TEST_F(DummyDeviceFixture, LateCycleIsFollowedAtOnceUntilTheScheduleIsCaughtUp)
{
    auto device = make({{"SendLogMsg", "false"}, {"SendObjects", "false"}});
    VirtualTime time(cycles(7));
    Recorder recorder(bus, &time);
    int seen = 0;
    recorder.onMessage = [&](const Serializable&, UINT8) {
        if (++seen == 2) {
            // Moves the clock from 80 to 330 ms from within the handler, on the sender thread, as
            // if publishing had taken that long. The capture stamps a message after this handler,
            // so the second record shows 330 ms and not 80.
            time.advance(pt::milliseconds(250)); // the second cycle takes 250 ms
        }
    };
    runCycles(*device, time);

    std::vector<pt::time_duration> sent;
    for (const Recorder::Record& p : recorder.records()) {
        sent.push_back(p.arrival - time.start());
    }
    // Cycles 3 to 5 were due at 160, 240 and 320 ms and go out at once; the
    // 400 ms cycle is on time again.
    const pt::time_duration late = pt::milliseconds(330);
    EXPECT_EQ(sent, (std::vector<pt::time_duration>{cycles(0), cycles(1) + pt::milliseconds(250), late, late, late,
                                                    cycles(5), cycles(6)}));
    // No wait is expected for 160, 240 and 320 ms, as those times have passed at 330 ms. The next
    // one is for 400 ms, on the original grid: the delay does not shift later cycles.
    EXPECT_EQ(time.deadlines(), (std::vector<pt::time_duration>{cycles(1), cycles(5), cycles(6), cycles(7)}));
}

TEST_F(DummyDeviceFixture, StatusAndSystemStateFollowTheLifecycle)
{
    // Built without make(), which would call callInit() and hide the state before it.
    DummyDevice::Ptr device(new DummyDevice("DummyDevice", "dummy", context, block({})));
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    device->setSystemState(&systemState);
    EXPECT_EQ(device->get(), SystemState::NOT_CONNECTED);
    EXPECT_TRUE(device->callInit());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_EQ(systemState.getByDeviceID(kDeviceId), SystemState::NOT_CONNECTED);

    VirtualTime time(cycles(2));
    time.attach(*device);
    ASSERT_TRUE(device->callRun());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    // The sender reports its system state from its own thread, so RUNNING is checked once the
    // thread has parked. The device status, in contrast, is checked directly after callRun().
    ASSERT_TRUE(time.waitParked());
    EXPECT_EQ(device->get(), SystemState::RUNNING);
    EXPECT_TRUE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_EQ(device->get(), SystemState::NOT_CONNECTED);
    // Stopping a stopped device is harmless.
    EXPECT_TRUE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
}

TEST_F(DummyDeviceFixture, RestartResumesTheCycleCountAndASecondRunIsRefused)
{
    auto device = make({{"SendObjects", "false"}, {"SendScan", "false"}});
    // This recorder outlives the first VirtualTime, so it must not hold a pointer to it and gets
    // none.
    Recorder recorder(bus, nullptr);
    {
        VirtualTime time(cycles(3));
        runCycles(*device, time);
    }
    const std::size_t afterFirst = recorder.size();
    EXPECT_EQ(afterFirst, 3u);

    VirtualTime time(cycles(2));
    // Replaces the callbacks into the first VirtualTime, which no longer exists; starting before
    // this would call into a destroyed object.
    time.attach(*device);
    ASSERT_TRUE(device->callRun());
    {
        TraceCapture trace;
        // A second run returns true although it starts nothing; the note in the trace is what
        // tells the two apart.
        EXPECT_TRUE(device->callRun());
        // The new sender may trace its state report meanwhile.
        EXPECT_TRUE(trace.contains("Note\tDevice \" dummy\" is already running! Skip this function call."));
    }
    ASSERT_TRUE(time.waitParked());
    ASSERT_TRUE(device->callStop());

    // The first run sent cycles 1 to 3 and the second may send two more, so five texts are
    // expected, ending with 5 * 3 = 15. A second sender would add extra or repeated texts.
    std::vector<std::string> texts;
    for (const LogMsg& log : recorder.messages<LogMsg>()) {
        texts.push_back(log.getMsg());
    }
    // One sender only, and the distance goes on too.
    EXPECT_EQ(texts, (std::vector<std::string>{"Just sent scan 1 (dist=3)\n", "Just sent scan 2 (dist=6)\n",
                                               "Just sent scan 3 (dist=9)\n", "Just sent scan 4 (dist=12)\n",
                                               "Just sent scan 5 (dist=15)\n"}));
}

TEST_F(DummyDeviceFixture, StopFromABusHandlerOnTheSenderDoesNotDeadlock)
{
    auto device = make({{"SendLogMsg", "false"}, {"SendObjects", "false"}, {"ScanFrequency", "1 kHz"}});
    Recorder recorder(bus, nullptr);
    std::atomic<bool> stopInHandler{true};
    std::atomic<int> results{0};
    recorder.onMessage = [&](const Serializable&, UINT8) {
        if (stopInHandler) {
            // The stopping sender cannot start its own successor.
            results = (device->callStop() ? 1 : 0) + (device->callRun() ? 10 : 0);
        }
    };
    TraceCapture trace;
    ASSERT_TRUE(device->callRun());
    // At 1 kHz a sender that ignored the stop would soon publish a second scan, so the count must
    // be exactly 1 when the device is no longer running.
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder.count(DataTypeScanPointList) == 1 && !device->isRunning(); }));
    EXPECT_EQ(results, 1);
    EXPECT_TRUE(trace.contains("Warning\tDummyDevice \"dummy\": run() from a message handler on the stopping "
                               "sender thread is refused"));

    // The ended thread is joined by the next run.
    stopInHandler = false;
    ASSERT_TRUE(device->callRun());
    // The count includes the scan of the first run, so three means at least two from the new
    // sender.
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder.count(DataTypeScanPointList) >= 3; }));
    EXPECT_TRUE(device->callStop());
}

TEST_F(DummyDeviceFixture, RealClockKeepsTheRate)
{
    auto device = make({{"ScanFrequency", "100 Hz"}, {"SendLogMsg", "false"}, {"SendObjects", "false"}});
    Recorder recorder(bus, nullptr);
    // Taken before the start, so the measured time cannot be shorter than the schedule. At 100 Hz
    // the tenth scan is due after 9 * 10 ms = 90 ms; polling and a busy machine can only add to
    // that, hence the wide upper bound.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder.count(DataTypeScanPointList) >= 10; }));
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(device->callStop());
    // The tenth cycle is due nine periods after the start, never earlier.
    EXPECT_GE(elapsed, std::chrono::milliseconds(90));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
}

TEST_F(DummyDeviceFixture, StopAndDestructionEndASlowSenderAtOnce)
{
    // A period of 20 s: neither may wait for the next cycle.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        auto device = make({{"ScanFrequency", "0.05 Hz"}});
        Recorder recorder(bus, nullptr);
        ASSERT_TRUE(device->callRun());
        // Returns as soon as the scan is there, perhaps before the log and the objects of the same
        // cycle. The final count of 3 shows that a stop or a destruction lets the cycle finish.
        ASSERT_TRUE(testsupport::waitFor([&] { return recorder.count(DataTypeScanPointList) == 1; }));
        const auto begin = std::chrono::steady_clock::now();
        if (destroy) {
            device.reset();
        } else {
            EXPECT_TRUE(device->callStop());
        }
        // Half the period: waiting for the next cycle would take 20 s.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
        EXPECT_EQ(recorder.size(), 3u);
    }
}

TEST_F(DummyDeviceFixture, DestructionWhileRunningFast)
{
    for (int round = 0; round < 5; ++round) {
        auto device = make({{"ScanFrequency", "2 kHz"}});
        Recorder recorder(bus, nullptr);
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(testsupport::waitFor([&] { return recorder.count(DataTypeScanPointList) >= 3; }));
        device.reset();
        // Read after reset(), when no sender is left to add messages. The third scan is the
        // seventh message, so ending there would leave 7 % 3 = 1; a finished cycle leaves 9 or a
        // higher multiple of 3.
        const std::size_t n = recorder.size();
        EXPECT_EQ(n % 3, 0u); // whole cycles only
    }
}

// A dialog writes the parameters on its own thread while the sender runs:
// each cycle takes its values at once under the configuration lock, so it
// never sees a change half-made (two offsets set together stay equal), and
// the writes race nothing (ThreadSanitizer).
TEST_F(DummyDeviceFixture, ParametersWrittenOnAnotherThreadWhileRunning)
{
    auto device = make({{"ScanFrequency", "1 kHz"}, {"SendLogMsg", "false"}});
    std::atomic<int> scans{0};
    std::atomic<int> mixed{0};
    auto handle = bus.registerMessageHandler(
        [&](const Serializable& msg, UINT8) {
            // The static_cast is valid because the filter below passes scan point lists only.
            const auto& infos = static_cast<const Scan&>(msg).getScannerInfos();
            // The writer gives both offsets the same text, so X and Y differ only if a cycle
            // caught one new and one old value, such as 13 cm beside 12 cm.
            if (!infos.empty() && infos[0].getMountingPosition().getX() != infos[0].getMountingPosition().getY()) {
                ++mixed;
            }
            ++scans;
            return true;
        },
        DataTypeFilter::single(DataTypeScanPointList), "scans");
    ASSERT_TRUE(device->callRun());
    std::atomic<bool> stopWriting{false};
    std::thread dialog([&] {
        for (int i = 0; !stopWriting.load(); ++i) {
            const std::string offset = std::to_string(i % 50) + " cm";
            ConfigValues values("DummyDevice", "dummy");
            values["OffsetX"] = offset;
            values["OffsetY"] = offset;
            // Both offsets go in through one call. Set one by one, a cycle could rightly fall
            // between them and `mixed` would count it.
            EXPECT_TRUE(device->setValues(values, false));
            EXPECT_TRUE(device->param("SendObjects").set(i % 2 == 0 ? "false" : "true"));
            EXPECT_TRUE(device->setParamValue("RandomObjects", i % 3 == 0 ? "true" : "false"));
            EXPECT_TRUE(device->param("ScanFrequency").set(i % 2 == 0 ? "800 Hz" : "1 kHz"));
            EXPECT_NE(device->param("OffsetX").get(), "???");
            EXPECT_NE(device->getParamValue("SendObjects"), "???");
        }
    });
    // An EXPECT and not an ASSERT: returning here would destroy `dialog` while it is still
    // joinable, which ends the whole program.
    EXPECT_TRUE(testsupport::waitFor([&] { return scans.load() >= 100; }, std::chrono::seconds(20)));
    stopWriting = true;
    dialog.join();
    EXPECT_TRUE(device->callStop());
    // The handler refers to local counters, so it is taken off the bus before they go out of
    // scope, and after the stop, when no scan can arrive any more.
    bus.unregisterMessageHandler(handle);
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(DummyDeviceFixture, BadConfigurationIsRefusedByTheConstructor)
{
    // In order: zero, negative, no unit, no number, not a boolean, an angle where a length is
    // needed, and an unknown name. Each map holds one entry, which the trace label below reads
    // through begin().
    const std::map<std::string, std::string> cases[] = {
        {{"ScanFrequency", "0 Hz"}},   {{"ScanFrequency", "-5 Hz"}}, {{"ScanFrequency", "12.5"}},
        {{"ScanFrequency", "fast"}},   {{"SendScan", "maybe"}},      {{"OffsetX", "3 deg"}},
        {{"NoSuchParameter", "1"}},
    };
    for (const auto& entries : cases) {
        SCOPED_TRACE(entries.begin()->first + " = " + entries.begin()->second);
        TraceCapture trace;
        // The Ptr around `new` takes ownership, so an object that is wrongly accepted is still
        // released when the check fails.
        EXPECT_THROW(DummyDevice::Ptr(new DummyDevice("DummyDevice", "dummy", context, block(entries))),
                     std::invalid_argument);
    }
    {
        TraceCapture trace;
        EXPECT_THROW(DummyDevice::Ptr(new DummyDevice("DummyDevice", "dummy", context, block({}, ""))),
                     std::invalid_argument);
    }
    TraceCapture trace;
    EXPECT_THROW(DummyDevice::Ptr(new DummyDevice("DummyDevice", "dummy", context,
                                                  block({{"ScanFrequency", "0 Hz"}}))),
                 std::invalid_argument);
    EXPECT_TRUE(trace.contains("Error\tParameter \"ScanFrequency\" of DummyDevice \"dummy\" must be a finite "
                               "frequency above 0 Hz, but is 0 Hz"));
}

TEST_F(DummyDeviceFixture, FrequencyMadeUnusableAtRunTimeFallsBackToTheDefault)
{
    auto device = make({{"SendLogMsg", "false"}, {"SendObjects", "false"}});
    VirtualTime time(cycles(4));
    Recorder recorder(bus, &time);
    bool changed = false;
    TraceCapture trace;
    recorder.onMessage = [&](const Serializable&, UINT8) {
        if (!changed) {
            // The handler runs for each scan, but the value is changed in the first cycle only.
            changed = true;
            ConfigValues values("DummyDevice", "dummy");
            values["ScanFrequency"] = "0 Hz";
            // Setting values at run time accepts 0 Hz, unlike the constructor. The sender then has
            // to cope: the deadlines below stay 80 ms apart, and the complaint is traced once, not
            // once per cycle.
            EXPECT_TRUE(device->setValues(values, false));
        }
    };
    runCycles(*device, time);
    EXPECT_EQ(time.deadlines(), (std::vector<pt::time_duration>{cycles(1), cycles(2), cycles(3), cycles(4)}));
    EXPECT_EQ(recorder.count(DataTypeScanPointList), 4u);
    EXPECT_EQ(trace.count("gives no period"), 1u);

    // init then reports the check, and initialises all the same.
    trace.clear();
    EXPECT_TRUE(device->callInit());
    EXPECT_TRUE(trace.contains("Error\tInitialization of DummyDevice \"dummy\" failed"));
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
}

TEST_F(DummyDeviceFixture, FactoryCreatesItByItsTypeName)
{
    DeviceFactory factory;
    EXPECT_EQ(DummyDevice::getDefaultTypeName(), "DummyDevice");
    Device::Ptr device(factory.create("DummyDevice", "d", context, block({{"ScanFrequency", "25 Hz"}})));
    ASSERT_NE(device, nullptr);
    // The factory returns the base type; the cast proves that the object behind it is a
    // DummyDevice.
    auto* dummy = dynamic_cast<DummyDevice*>(device.get());
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy->getLongName(), "DummyDevice \"d\"");
    EXPECT_EQ(dummy->getDeviceID(), kDeviceId);
    EXPECT_EQ(&dummy->getSerializer().getBus(), &bus);
    EXPECT_EQ(dummy->getCategory(), SystemState::LASERSCANNER);
    // The fixture's context carries a bus but no system state, so the device has none until
    // setSystemState() is called.
    EXPECT_EQ(dummy->getSystemState(), nullptr);
}

// A context with a system state: the device reports into it from the start,
// each scanner in a slot of its own.
TEST_F(DummyDeviceFixture, ContextWithASystemStateConnectsTheDevice)
{
    BasicDeviceContext withState(bus, &systemState);
    DummyDevice::Ptr first(new DummyDevice("DummyDevice", "a", withState, block({})));
    // The DeviceID entry overrides the default of block(), so the two devices have the identifiers
    // 7 and 8.
    DummyDevice::Ptr second(new DummyDevice("DummyDevice", "b", withState, block({{"DeviceID", "8"}})));
    EXPECT_EQ(first->getSystemState(), &systemState);
    EXPECT_EQ(first->getCategory(), SystemState::LASERSCANNER);
    // The slots follow the order of construction: the second device finds the first slot taken and
    // gets the next one. Adding 1 to the enumerator gives an integer, hence the cast back.
    EXPECT_EQ(second->getCategory(), static_cast<SystemState::DeviceCategory>(SystemState::LASERSCANNER + 1));
    EXPECT_EQ(systemState.get(SystemState::LASERSCANNER), SystemState::NOT_CONNECTED);
    EXPECT_EQ(systemState.get(static_cast<SystemState::DeviceCategory>(SystemState::LASERSCANNER + 1)),
              SystemState::NOT_CONNECTED);
}

// Ten seconds of the device recorded by the recording writer give a
// recording whose index holds one frame per scan: 125 at 12.5 Hz.
TEST_F(DummyDeviceFixture, TenSecondsRecordedGiveOneFramePerScan)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("dummy.umr").string();
    auto device = make();
    device->setSystemState(&systemState);
    {
        UMRStreamOut writer(path);
        // The handler holds a reference to `writer`, so it is unregistered before the writer is
        // closed and leaves its scope.
        auto handle = bus.registerMessageHandler(
            [&writer](const Serializable& m, UINT8 id) { return writer.messageHandler(m, id); },
            DataTypeFilter::allTypes(), "recorder");
        // Cycles run from 0 to 9.92 s; the wait for 10 s parks the sender. That makes 10 / 0.08 =
        // 125 scans.
        VirtualTime time(pt::seconds(10));
        runCycles(*device, time);
        bus.unregisterMessageHandler(handle);
        // The file has to be closed before the indexer below reads it.
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(writer.getNumRefusedWrites(), 0u);
    }

    FrameIndexer indexer;
    ASSERT_TRUE(indexer.readFile(path.c_str(), true));
    const FrameIndex& index = indexer.getFrameIndex();
    ASSERT_EQ(index.size(), 125u);
    for (const FrameIndexEntry& entry : index) {
        EXPECT_EQ(entry.getFromDeviceID(), kDeviceId);
    }
}

} // namespace

// Each run sends its first cycle at once; over twenty starts of three
// cycles each, the scan numbers go on from run to run and each is published
// once.
TEST_F(DummyDeviceFixture, TwentyStartsPublishEveryCycleFromTheFirstOnOnce)
{
    auto device = make({{"SendObjects", "false"}, {"SendLogMsg", "false"}});
    // No virtual clock is passed, because each start below has one of its own that ends with its
    // loop pass.
    Recorder recorder(bus, nullptr);
    constexpr int kStarts = 20;
    constexpr int kCycles = 3;
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE(::testing::Message() << "start " << start + 1);
        VirtualTime time(cycles(kCycles));
        runCycles(*device, time);
        // Checked after each start, so a lost or doubled cycle is reported with the start in which
        // it happened: 3 scans after the first, 60 after the last.
        ASSERT_EQ(recorder.messages<Scan>().size(), static_cast<std::size_t>((start + 1) * kCycles));
    }
    const std::vector<Scan> scans = recorder.messages<Scan>();
    for (std::size_t i = 1; i < scans.size(); ++i) {
        // Numbers are compared with the first scan's, so a gap, a repeat or a restart of the count
        // shows at the first scan concerned; the last of the 60 must be 59 above the first.
        EXPECT_EQ(scans[i].getScanNumber(), scans[0].getScanNumber() + i) << "scan " << i;
    }
}
