// A system state that listens on a data bus: every message of a device marks
// that device's category RUNNING and records the time of its arrival, which
// the arrival watchdog reads to find silent devices.
#pragma once

#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace vard::research {

class SystemStateArrivalRecorder : public SystemState
{
public:
    // The time of the last message of each device.
    using ArrivalTable = std::map<UINT8, ptime>;

    // The arrival table with the record's lock held for the lifetime of this
    // object. Do not trace, publish or call into the record while holding it.
    class LockedArrivals
    {
    public:
        ArrivalTable& operator*() const { return *m_table; }
        ArrivalTable* operator->() const { return m_table; }

    private:
        friend class SystemStateArrivalRecorder;
        LockedArrivals(std::unique_lock<std::mutex> lock, ArrivalTable* table)
            : m_lock(std::move(lock)), m_table(table)
        {
        }
        std::unique_lock<std::mutex> m_lock;
        ArrivalTable* m_table;
    };

    // A default record, detached, with an empty arrival table.
    SystemStateArrivalRecorder();
    SystemStateArrivalRecorder(const SystemStateArrivalRecorder&) = delete;
    SystemStateArrivalRecorder& operator=(const SystemStateArrivalRecorder&) = delete;
    // Detaches from the bus.
    ~SystemStateArrivalRecorder() override;

    // Detaches from the bus attached (when it still lives), attaches to
    // `bus` (none when null) for all data types and publishes the record
    // there once. Attaching the bus already attached keeps the one
    // registration. Not from inside a handler of the bus attached: a detach
    // waits until the record's own publications on the old bus have ended, so
    // that the caller may destroy that bus afterwards.
    void setSerializer(Serializer* bus);
    Serializer* getSerializer() const;

    // The bus handler: a message of a device other than 0 records its arrival
    // and marks its category RUNNING. Always true, so it stays registered.
    bool msgHandler(const Serializable& msg, UINT8 deviceId);

    // The arrival table, locked as long as the returned object lives.
    LockedArrivals getDeviceArrivals();
    // The last arrival of the device; false when there is none.
    bool getDeviceArrival(UINT8 deviceId, ptime& arrival) const;
    // Removes the device's entry when more than `timeout` has passed since it
    // at `now`, giving the time passed in `elapsed`; one step under the lock,
    // so an arrival that comes in between is never lost.
    bool takeTimedOutArrival(UINT8 deviceId, const ptime& now, const time_duration& timeout,
                             time_duration& elapsed);

    // The clock of the arrival times (empty: the host's UTC). Set it before
    // attaching.
    void setClock(UtcClock clock) { m_clock = std::move(clock); }

protected:
    // Publishes a snapshot of the record on the bus attached, with device
    // identifier 0, after the lock is released.
    virtual void publish();
    // Called by setSerializer after it has detached `oldBus`, before the
    // handler is taken off it.
    virtual void waitForPublicationsOn(Serializer* oldBus) { (void)oldBus; }

    // Guarded by the tables' lock.
    Serializer* m_bus = nullptr;
    std::weak_ptr<void> m_busAlive;
    Serializer::HandlerId m_registration;
    ArrivalTable m_arrivals;

private:
    UtcClock m_clock;
    // Serialises attaching and detaching.
    std::mutex m_attachMutex;
};

} // namespace vard::research
