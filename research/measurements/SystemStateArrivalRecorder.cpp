/*
 * Records when each device last sent a message on the attached bus and marks that device RUNNING.
 * setSerializer registers msgHandler on the bus; messages then fill the arrival table, which
 * getDeviceArrival reads and takeTimedOutArrival empties entry by entry. The tables' lock guards
 * the bus pointer and the arrivals, and is released before the bus is called.
 */
#include "research/measurements/SystemStateArrivalRecorder.hpp"

#include "research/runtime/Trace.hpp"

#include <exception>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";
} // namespace

SystemStateArrivalRecorder::SystemStateArrivalRecorder() = default;

SystemStateArrivalRecorder::~SystemStateArrivalRecorder()
{
    // Virtual calls made here no longer reach a derived class, so a class that overrides
    // lockTables or waitForPublicationsOn has to detach in its own destructor, as
    // SystemStateMutexed does; this call then finds no bus.
    setSerializer(nullptr);
}

void SystemStateArrivalRecorder::setSerializer(Serializer* bus)
{
    const std::lock_guard<std::mutex> attach(m_attachMutex);
    Serializer* oldBus;
    std::weak_ptr<void> oldAlive;
    Serializer::HandlerId oldRegistration;
    {
        // The bus is switched before the wait below, so a publish that starts later takes the new
        // one and cannot prolong the wait for the old bus.
        const auto lock = lockTables();
        oldBus = m_bus;
        oldAlive = m_busAlive;
        oldRegistration = m_registration;
        m_bus = bus;
        m_busAlive = bus != nullptr ? bus->getAliveToken() : std::weak_ptr<void>();
        m_registration = bus != nullptr && bus == oldBus ? oldRegistration : Serializer::HandlerId();
    }
    if (oldBus != nullptr && oldBus != bus) {
        waitForPublicationsOn(oldBus);
        // A bus destroyed while attached took its handler records with it.
        if (oldRegistration.isValid() && !oldAlive.expired()) {
            oldBus->unregisterMessageHandler(oldRegistration);
        }
    }
    if (bus == nullptr) {
        return;
    }
    if (bus != oldBus || !oldRegistration.isValid()) {
        const Serializer::HandlerId registration = bus->registerMessageHandler(
            [this](const Serializable& msg, UINT8 deviceId) { return msgHandler(msg, deviceId); },
            DataTypeFilter::allTypes(), "SystemStateArrivalRecorder");
        const auto lock = lockTables();
        m_registration = registration;
    }
    publish();
}

Serializer* SystemStateArrivalRecorder::getSerializer() const
{
    const auto lock = lockTables();
    return m_bus;
}

void SystemStateArrivalRecorder::publish()
{
    Serializer* bus;
    std::weak_ptr<void> alive;
    SystemState snapshot;
    {
        const auto lock = lockTables();
        bus = m_bus;
        alive = m_busAlive;
        // A copy taken under the lock lets the handlers run without it.
        snapshot = copyUnlocked();
    }
    if (bus != nullptr && !alive.expired()) {
        bus->notifyMessageHandlers(snapshot, 0);
    }
}

bool SystemStateArrivalRecorder::msgHandler(const Serializable&, UINT8 deviceId)
{
    // The system's own messages, this record's publications among them.
    if (deviceId == 0) {
        return true;
    }
    try {
        const ptime now = m_clock ? m_clock() : universalTime();
        {
            // Scoped to end before setByDeviceID: SystemStateMutexed::set locks the same
            // non-recursive mutex.
            const auto lock = lockTables();
            m_arrivals[deviceId] = now;
        }
        setByDeviceID(deviceId, RUNNING);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "SystemStateArrivalRecorder could not record a message of device "
                            << static_cast<unsigned>(deviceId) << ": " << e.what() << std::endl;
    }
    return true;
}

SystemStateArrivalRecorder::LockedArrivals SystemStateArrivalRecorder::getDeviceArrivals()
{
    return LockedArrivals(lockTables(), &m_arrivals);
}

bool SystemStateArrivalRecorder::getDeviceArrival(UINT8 deviceId, ptime& arrival) const
{
    const auto lock = lockTables();
    const auto it = m_arrivals.find(deviceId);
    if (it == m_arrivals.end()) {
        return false;
    }
    arrival = it->second;
    return true;
}

bool SystemStateArrivalRecorder::takeTimedOutArrival(UINT8 deviceId, const ptime& now,
                                                     const time_duration& timeout, time_duration& elapsed)
{
    const auto lock = lockTables();
    const auto it = m_arrivals.find(deviceId);
    if (it == m_arrivals.end()) {
        return false;
    }
    const time_duration passed = now - it->second;
    // Exactly the timeout is not yet late: with 2 s allowed, 2 s passed keeps the entry and 2.1 s
    // removes it. Once removed, the device is not reported again until a new message adds an
    // entry.
    if (!(passed > timeout)) {
        return false;
    }
    elapsed = passed;
    m_arrivals.erase(it);
    return true;
}

} // namespace vard::research
