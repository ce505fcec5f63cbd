/*
 * Generates artificial scans, log messages and object lists at a set frequency on a sender thread
 * of its own. run sets the device status to running and starts the thread, which repeats three
 * steps: compute the next deadline, send one cycle from a snapshot of the settings, wait. The
 * status is also the loop's condition, so stop changes it, wakes the thread and joins it.
 * m_runMutex serialises run and stop, but calls made on the sender thread, from a bus handler,
 * take a separate path without that mutex and without a join.
 */
#include "research/devices/DummyDevice.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/Object.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/device/Laserscanner.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/testdata/RandomGenerators.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <sstream>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

using ConfigLock = std::lock_guard<std::recursive_mutex>;
using ParamFrequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;

constexpr float kPi = 3.1415927f;
constexpr float kDefaultFrequency = 12.5f;
constexpr UINT32 kScanCapacity = 5280;
constexpr UINT32 kMaxRandomPoints = 1500;
constexpr UINT32 kMaxRandomObjects = 120;
constexpr UINT32 kRegularScanFlags = 0x0400;
constexpr float kDistanceStep = 3.0f;
constexpr float kMaxDistance = 150.0f;
constexpr float kWideArcDistance = 75.0f;
constexpr float kLayerDistance = 0.75f;
constexpr float kPointStepDeg = 0.125f;
constexpr double kMaxPeriodMicroseconds = 24.0 * 3600.0 * 1e6;

float degToRad(float degrees)
{
    return kPi * degrees / 180.0f;
}

float radToDeg(float radians)
{
    return radians * 180.0f / kPi;
}

// Rejects zero, negative values, infinities and NaN. Used for the configuration check and again in
// each cycle, as the value may change in between.
bool isUsableFrequency(float hertz)
{
    return std::isfinite(hertz) && hertz > 0.0f;
}

// Defines a parameter of kind T (access level Maintainer, no group, the
// kind's whole range) without leaking it when the definition is refused.
template <class T, class V>
void defineOwned(Configurable& object, const std::string& name, V& variable, const std::string& description,
                 const std::string& defaultText)
{
    std::unique_ptr<Param> p(new T(name, variable, description, defaultText));
    // p stays the owner until define has returned, so an exception frees the Param. Only then does
    // release leave it to the object.
    object.define(p.get());
    p.release();
}
} // namespace

DummyDevice::DummyDevice(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                         const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateAdapter(nullptr, SystemState::LASERSCANNER),
      m_scan(kScanCapacity),
      m_scanDuration(boost::posix_time::milliseconds(10)),
      m_scannerInfos(1)
{
    defineOwned<ParamBool>(*this, "SendScan", m_sendScan, "Whether to send Scans", "true");
    defineOwned<ParamBool>(*this, "SendLogMsg", m_sendLogMsg, "Whether to send LogMsg objects", "true");
    defineOwned<ParamBool>(*this, "SendObjects", m_sendObjects, "Whether to send ObjectList", "true");
    defineOwned<ParamBool>(*this, "RandomScan", m_randomScan,
                           "If true, the scan will be generated randomly, otherwise regularly", "false");
    defineOwned<ParamBool>(*this, "RandomObjects", m_randomObjects,
                           "If true, the objects will be generated randomly, otherwise regularly", "false");
    defineOwned<ParamFrequency>(*this, "ScanFrequency", m_scanFrequency,
                                "The frequency by which the scans will be emitted", "12.5 Hz");
    defineOffsetMountingParameters(*this, m_mounting);

    fillValuesValidateOrExcept(values);
    // Attached only after the values were accepted, and before the first status is set, so that
    // this status can be reported there.
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

DummyDevice::~DummyDevice()
{
    // The ending sender thread sets the status to initialised, so it has to be joined first for
    // DEVICE_NONE to remain the last status.
    stop();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

bool DummyDevice::hasValidConfiguration() const
{
    // Held across both checks, so they judge the same values. The mutex is recursive, so the base
    // check may lock it again.
    ConfigLock lock(getConfigMutex());
    bool valid = Device::hasValidConfiguration();
    if (!isUsableFrequency(m_scanFrequency)) {
        VARD_TRACE(TLError) << "Parameter \"ScanFrequency\" of " << getLongName()
                            << " must be a finite frequency above 0 Hz, but is " << m_scanFrequency << " Hz"
                            << std::endl;
        valid = false;
    }
    return valid;
}

bool DummyDevice::init()
{
    bool baseOk = false;
    try {
        baseOk = Device::init();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Exception in the initialization of " << getLongName() << ": " << e.what()
                            << std::endl;
    }
    if (!baseOk) {
        VARD_TRACE(TLError) << "Initialization of " << getLongName() << " failed" << std::endl;
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

void DummyDevice::shutdown()
{
}

bool DummyDevice::run()
{
    // This path must not lock m_runMutex: a stop on another thread may hold it while joining this
    // very thread, and both would wait forever.
    if (isSenderThread()) {
        // A bus handler on the sender itself.
        if (isRunning()) {
            traceAlreadyRunning();
            return true;
        }
        // The sender is ending and cannot start its own successor.
        VARD_TRACE(TLWarning) << getLongName()
                              << ": run() from a message handler on the stopping sender thread is refused"
                              << std::endl;
        return false;
    }
    bool alreadyRunning = false;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        // Tested under m_runMutex, so of two simultaneous run calls only one starts a thread.
        alreadyRunning = getDeviceStatus() == DeviceInfo::DEVICE_RUNNING;
        if (!alreadyRunning) {
            // A thread that ended without stop() (its status was changed
            // from outside) is joined before the next one starts.
            joinSender();
            // Running before the thread starts, so the thread finds it running.
            setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
            m_senderThread = std::make_unique<std::thread>([this] { senderThread(); });
        }
    }
    if (alreadyRunning) {
        traceAlreadyRunning();
    }
    return true;
}

bool DummyDevice::stop()
{
    // A thread cannot join itself, so only the status is changed here. The finished thread object
    // stays until the next run, or a stop from another thread, joins it.
    if (isSenderThread()) {
        // The thread ends after this cycle.
        if (isRunning()) {
            setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        }
        return true;
    }
    std::lock_guard<std::mutex> lock(m_runMutex);
    if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        // Has to come before joinSender, since the loop and its wait end only when the device no
        // longer counts as running.
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    }
    joinSender();
    return true;
}

ptime DummyDevice::now() const
{
    return m_clock ? m_clock() : universalTime();
}

void DummyDevice::setTimeSource(UtcClock now, WaitFunction waitUntil)
{
    // Both functions are read by the sender thread without a lock, so set them while it is not
    // running.
    m_clock = std::move(now);
    m_wait = std::move(waitUntil);
}

bool DummyDevice::isSenderThread() const
{
    // While no sender runs, m_senderId holds the default id, which equals no running thread's id,
    // so the result is false.
    return m_senderId.load() == std::this_thread::get_id();
}

void DummyDevice::traceAlreadyRunning() const
{
    VARD_TRACE(TLNote) << "Device \" " << getName() << "\" is already running! Skip this function call."
                       << std::endl;
}

// Expects m_runMutex to be held and the running status to be ended already; otherwise the join
// would not return. Does nothing when there is no thread.
void DummyDevice::joinSender()
{
    if (!m_senderThread) {
        return;
    }
    {
        // Under the wake mutex, so the sender cannot miss the wake-up between
        // its status check and its wait.
        std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
        m_wake.notify_all();
    }
    if (m_senderThread->joinable()) {
        m_senderThread->join();
    }
    m_senderThread.reset();
}

DummyDevice::CycleSettings DummyDevice::takeSettings() const
{
    // Copies the settings under one lock, so a cycle does not mix old and new values; a change
    // shows from the next cycle on.
    return takeSnapshot([this] {
        CycleSettings s;
        s.deviceId = getDeviceID();
        s.sendScan = m_sendScan;
        s.sendLogMsg = m_sendLogMsg;
        s.sendObjects = m_sendObjects;
        s.randomScan = m_randomScan;
        s.randomObjects = m_randomObjects;
        s.mounting = m_mounting;
        return s;
    });
}

// Called in each cycle, so a new frequency takes effect without a restart: 12.5 Hz gives 80000
// microseconds. The caller keeps `warned` for the whole run, which limits the warning to one per
// run.
INT64 DummyDevice::periodMicroseconds(bool& warned) const
{
    float hertz = getLocked(m_scanFrequency);
    if (!isUsableFrequency(hertz)) {
        // The configuration was changed past the check while running.
        if (!warned) {
            VARD_TRACE(TLWarning) << getLongName() << ": ScanFrequency " << hertz << " Hz gives no period; sending at "
                                  << kDefaultFrequency << " Hz instead" << std::endl;
            warned = true;
        }
        hertz = kDefaultFrequency;
    }
    // At least a microsecond, so the schedule always moves on, and at most
    // a day, so the tiniest frequency cannot overflow it.
    const double period = std::clamp(1000000.0 / static_cast<double>(hertz), 1.0, kMaxPeriodMicroseconds);
    return static_cast<INT64>(period);
}

void DummyDevice::waitUntil(const ptime& deadline)
{
    // A replaced wait is not woken by m_wake, so that function has to return by itself for a stop
    // to complete.
    if (m_wait) {
        m_wait(deadline);
        return;
    }
    const time_duration left = deadline - now();
    // A special value, such as not-a-date-time, has no usable length, and a past deadline needs no
    // wait.
    if (left.is_special() || left.total_microseconds() <= 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    // The predicate makes a spurious wake-up go on waiting, while the end of the running status
    // ends the wait before its time.
    m_wake.wait_for(lock, std::chrono::microseconds(left.total_microseconds()), [this] { return !isRunning(); });
}

void DummyDevice::senderThread()
{
    // Stored before the first message goes out, so that run and stop calls from bus handlers are
    // recognised as coming from this thread.
    m_senderId.store(std::this_thread::get_id());
    setRunning();
    bool warned = false;
    try {
        m_lastDeadline = now();
        while (isRunning()) {
            const INT64 period = periodMicroseconds(warned);
            // Counted from the previous deadline and not from the current time, so sending time
            // and late wake-ups do not add up. At 12.5 Hz the deadlines lie 80, 160 and 240 ms
            // after the start, even if a cycle takes 30 ms.
            m_nextDeadline = m_lastDeadline + boost::posix_time::microseconds(period);
            sendData(takeSettings());
            // A handler may have called stop during sendData; the wait is skipped then.
            if (!isRunning()) {
                break;
            }
            // A deadline that has passed already is not waited for: late
            // cycles follow at once until the schedule is caught up.
            if (now() < m_nextDeadline) {
                waitUntil(m_nextDeadline);
            }
            m_lastDeadline = m_nextDeadline;
        }
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << getLongName() << ": the sender thread ends after an exception: " << e.what()
                            << std::endl;
    }
    // Thread ids can be reused after a join, so a stale one could make a foreign thread pass for
    // the sender.
    m_senderId.store(std::thread::id());
    setNotConnected();
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
}

void DummyDevice::sendData(const CycleSettings& settings)
{
    const ptime utc = now();
    const ptime start = startTime();
    // The scan is dated as if it had just ended: it starts m_scanDuration (10 ms) before now. Each
    // time is kept twice, relative to startTime() and as UTC; 5 s after startTime() the relative
    // pair is 4.990 s and 5.000 s.
    m_startTime = DeviceSpecificTime(utc - start - m_scanDuration, utc - m_scanDuration);
    m_endTime = DeviceSpecificTime(utc - start, utc);

    ++m_cycleCount;
    m_distance += kDistanceStep;
    // The distance grows by 3 m per cycle up to 150 m; the next value, 153, goes back to 3, so the
    // pattern repeats after 50 cycles.
    if (m_distance > kMaxDistance) {
        m_distance = kDistanceStep;
    }

    DevicePublisher& bus = getSerializer();
    // One cycle's messages go out together, or none of them: a stop waits
    // for a cycle under way.
    const DevicePublisher::Batch cycle(bus);
    if (settings.sendScan) {
        buildScan(m_scan, settings);
        bus.notifyMessageHandlers(m_scan, settings.deviceId);
    }
    if (settings.sendLogMsg) {
        buildLogMsg();
        bus.notifyMessageHandlers(m_logMsg, settings.deviceId);
    }
    if (settings.sendObjects) {
        buildObjectList(settings);
        bus.notifyMessageHandlers(m_objectList, settings.deviceId);
    }
}

// Fills the reused scan, either at random or as four layers of points on arcs around the scanner.
// In the random case only the scan number comes from this cycle; the timestamps, flags and scanner
// info below are not applied.
void DummyDevice::buildScan(Scan& scan, const CycleSettings& settings)
{
    scan.clear();
    if (settings.randomScan) {
        unittests::randgen(scan, kMaxRandomPoints);
        // The number has 16 bits and wraps: cycle 65536 gives scan number 0.
        scan.setScanNumber(static_cast<UINT16>(m_cycleCount));
        return;
    }
    scan.setStartTimestamp(m_startTime);
    // The sync time lies in the middle of the scan, 5 ms after its start.
    scan.setSyncTimestamp(m_startTime.toPtime() + m_scanDuration / 2);
    scan.setEndTimestamp(m_endTime);
    scan.setFlags(kRegularScanFlags);

    // The arc reaches 50 degrees to each side beyond 75 m and 20 degrees up to and including 75 m.
    const float arcDeg = m_distance > kWideArcDistance ? 50.0f : 20.0f;
    ScannerInfo& info = m_scannerInfos[0];
    info.setDeviceID(settings.deviceId);
    info.setScanNumber(static_cast<UINT16>(m_cycleCount));
    info.setScannerType(Laserscanner::TypeUmboZEL3);
    info.setScannerStatus(0);
    info.setStartAngle(degToRad(arcDeg));
    info.setEndAngle(degToRad(-arcDeg));
    info.setScanFlags(scan.getFlags());
    info.setMountingPosition(settings.mounting.toMountingPosition());
    // Has to precede the reading of the scan angles below, because no other call here gives the
    // cleared scan its angles.
    scan.setScannerInfos(m_scannerInfos);
    scan.setScanNumber(static_cast<UINT16>(m_cycleCount));

    const float startDeg = radToDeg(scan.getStartScanAngle());
    const float endDeg = radToDeg(scan.getEndScanAngle());
    for (UINT8 layer = 0; layer < 4; ++layer) {
        // The layers lie 0.75 m behind each other: at 30 m they are at 30, 30.75, 31.5 and 32.25
        // m.
        const float distance = m_distance + kLayerDistance * static_cast<float>(layer);
        float a = startDeg;
        do {
            ScanPoint& point = scan.addNewPoint();
            point.setPolar(distance, degToRad(a), 0.0f);
            point.setEchoWidth(0.5f);
            point.setFlags(0);
            point.setDeviceID(settings.deviceId);
            point.setChannel(layer);
            point.setSubchannel(0);
            // Runs from the positive start angle down, and the end angle itself is left out. The
            // wide arc of 100 degrees gives about 800 points per layer and 3200 in total, below
            // kScanCapacity; the narrow one gives about 1280.
            a -= kPointStepDeg;
        } while (a > endDeg);
    }
}

void DummyDevice::buildLogMsg()
{
    std::ostringstream text;
    // sendData advances the counter and the distance before building anything, so both values
    // match those of a regular scan in the same cycle.
    text << "Just sent scan " << m_cycleCount << " (dist=" << m_distance << ")" << std::endl;
    m_logMsg.setMsg(text.str());
    m_logMsg.setLevel(TLDebug);
}

// Fills the reused list either at random or with two objects, a car and a truck. Their ids stay
// fixed, so they look like the same objects from cycle to cycle, while their ages and absolute
// velocity follow the cycle counter.
void DummyDevice::buildObjectList(const CycleSettings& settings)
{
    m_objectList.clear();
    if (settings.randomObjects) {
        unittests::randgen(m_objectList, kMaxRandomObjects);
        return;
    }
    const Point2D absoluteVelocity(modulo(static_cast<float>(m_cycleCount), 100.0f), 1.0f);

    Object object;
    object.setTimestamp(m_startTime);
    object.setObjectId(1234);
    object.setObjectAge(m_cycleCount);
    object.setClassification(Object::Car);
    object.setClassificationAge(m_cycleCount);
    object.setClassificationQuality(1.0f);
    object.setCenterPoint(Point2D(100.0f, 50.0f));
    object.setCourseAngle(1.0f);
    object.setRelativeVelocity(Point2D(10.0f, 15.0f));
    object.setAbsoluteVelocity(absoluteVelocity);
    object.setObjectBox(Point2D(20.0f, 30.0f));
    m_objectList.push_back(object);

    // The second keeps what it does not set of the first.
    object.setObjectId(2345);
    // The truck is 100 cycles ahead of the car: in cycle 5 their ages are 105 and 5.
    object.setObjectAge(m_cycleCount + 100);
    object.setClassification(Object::Truck);
    object.setClassificationAge(m_cycleCount + 100);
    object.setClassificationQuality(1.0f);
    object.setCenterPoint(Point2D(100.0f, -100.0f));
    object.setCourseAngle(0.0f);
    object.setRelativeVelocity(Point2D(0.0f, 0.0f));
    object.setAbsoluteVelocity(absoluteVelocity);
    object.setObjectBox(Point2D(10.0f, 20.0f));
    object.setBoundingBoxCenter(Point2D(105.0f, -95.0f));
    object.setBoundingBox(Point2D(5.0f, 15.0f));
    m_objectList.push_back(object);
}

} // namespace vard::research::devices
