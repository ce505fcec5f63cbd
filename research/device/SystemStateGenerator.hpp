// Publishes, once per period, the information records of all devices of a
// device manager as one list message (0x6303) on the manager's bus, with
// device identifier 0, from a thread of its own that runs from construction
// to destruction.
#pragma once

#include "research/measurements/DeviceInfoSource.hpp"
#include "research/runtime/Types.hpp"
#include "research/runtime/VardThread.hpp"

namespace vard::research {

class SystemStateGenerator
{
public:
    static constexpr UINT32 DefaultPeriodMilliseconds = 1000;

    // Starts the thread at once; its first cycle runs right away, each next
    // one a period after the end of the one before. A null manager throws
    // std::invalid_argument. The manager must outlive the generator.
    explicit SystemStateGenerator(DeviceInfoSource* manager,
                                  UINT32 periodMilliseconds = DefaultPeriodMilliseconds);
    SystemStateGenerator(const SystemStateGenerator&) = delete;
    SystemStateGenerator& operator=(const SystemStateGenerator&) = delete;
    // Stops the thread: a wait ends at once, without a further cycle.
    ~SystemStateGenerator();

    // One cycle: collects the list under the device-list lock, then publishes
    // it after the lock is released, so a handler may take that lock itself.
    // True, so the thread keeps running.
    bool systemStateGenerateFunction();

    UINT32 getPeriodMilliseconds() const { return m_thread.getSleepTimeMilliseconds(); }

private:
    DeviceInfoSource* m_manager;
    VardThread m_thread;
};

} // namespace vard::research
