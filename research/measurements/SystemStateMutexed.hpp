// The system state that a device manager shares between its threads: one
// mutex guards the state table, the device-identifier table and the arrival
// table. A change of a state is published on the attached bus after the mutex
// is released; nothing traces, publishes or calls back while holding it, so
// the record's mutex and the bus's lock are never taken in opposite orders.
#pragma once

#include "research/measurements/SystemStateArrivalRecorder.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vard::research {

class SystemStateMutexed : public SystemStateArrivalRecorder
{
public:
    SystemStateMutexed();
    // Detaches before the mutex goes.
    ~SystemStateMutexed() override;

    // Stores the state when it differs from the current one and then
    // publishes the record; the same state again changes and publishes
    // nothing. An index out of range throws the error of get().
    //
    // Publications never overtake each other: while one thread publishes,
    // changes made by other threads (or by handlers of that publication) are
    // published by it right afterwards, so the last record on the bus is
    // always the current one. Changes that come in together may share one
    // publication.
    void set(DeviceCategory category, StateValue value) override;

protected:
    std::unique_lock<std::mutex> lockTables() const override
    {
        return std::unique_lock<std::mutex>(m_mutex);
    }
    void publish() override;
    void waitForPublicationsOn(Serializer* oldBus) override;

private:
    mutable std::mutex m_mutex;
    // Guarded by m_mutex: the thread that publishes, whether a further
    // publication is due, and the bus it is notifying at the moment.
    std::condition_variable m_publicationEnded;
    bool m_publisherActive = false;
    bool m_publishPending = false;
    std::thread::id m_publisher;
    Serializer* m_publishingOn = nullptr;
};

} // namespace vard::research
