// A synthetic live source that needs no hardware: while it runs, a sender
// thread of its own publishes at a fixed rate a scan of a four-layer scanner,
// a log message and an object list on the manager's data bus, each built
// either by a fixed pattern or by the random test-data generators. It drives
// the whole chain of bus, framing, recording and viewers without a scanner.
//
// Create it through the device factory (type name "DummyDevice") or directly,
// and delete it through Device::destroy (or a DummyDevice::Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/DeviceStateAdapter.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/MountingParameters.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class ConfigValues;

namespace devices {

class DummyDevice : public Device, public DeviceStateAdapter
{
public:
    using Ptr = std::unique_ptr<DummyDevice, Device::Deleter>;

    // Waits until the UTC time `deadline` of the sender thread's clock. It
    // must return soon once the device has left the running state
    // (isRunning() false), or stop() cannot end the thread.
    using WaitFunction = std::function<void(const ptime& deadline)>;

    // Fills and validates the parameters from `values` (std::invalid_argument
    // when the block does not fit); the device is then not initialised. It
    // publishes on the context's bus and reports into its system state.
    DummyDevice(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                const ConfigValues& values);

    static std::string getDefaultTypeName() { return "DummyDevice"; }

    // The base check, and a ScanFrequency that is above 0 and finite (an
    // Error line otherwise): the sender's period needs one.
    bool hasValidConfiguration() const override;

    // The base's init; its failure is traced and the device initialises all
    // the same. Always true.
    bool init() override;
    void shutdown() override;
    // Starts the sender thread; a device that runs already is left alone
    // (Note line). True, except when called from a bus handler on a sender
    // that was just stopped: that thread cannot start its own successor
    // (Warning).
    bool run() override;
    // Ends the sender thread and waits for it; called from a bus handler on
    // that thread it only ends it (the next run, stop or the destructor
    // joins it). Always true.
    bool stop() override;

    // The time base of the sender thread: `now` for the cycle schedule and
    // the time stamps, `waitUntil` for the wait between cycles. Null ones
    // restore the host's UTC clock and a real wait. Set it while the device
    // does not run.
    void setTimeSource(UtcClock now, WaitFunction waitUntil);

protected:
    // Only Device::destroy deletes a device. Stops a running device.
    ~DummyDevice() override;

    // What one cycle publishes, taken from the parameters under the
    // configuration lock at the start of the cycle.
    struct CycleSettings
    {
        UINT8 deviceId = 0;
        bool sendScan = true;
        bool sendLogMsg = true;
        bool sendObjects = true;
        bool randomScan = false;
        bool randomObjects = false;
        MountingParameters mounting;
    };

    // Builds this cycle's scan into `scan` (the reused scan buffer). It runs
    // on the sender thread: a derived class that overrides it stops the
    // device in its own destructor.
    virtual void buildScan(Scan& scan, const CycleSettings& settings);

private:
    void senderThread();
    void sendData(const CycleSettings& settings);
    void buildLogMsg();
    void buildObjectList(const CycleSettings& settings);
    CycleSettings takeSettings() const;
    // The sender's period in microseconds; a frequency that gives none falls
    // back to the default one (Warning once per run).
    INT64 periodMicroseconds(bool& warned) const;
    ptime now() const;
    void waitUntil(const ptime& deadline);
    // Joins a sender thread that has ended or is ending.
    void joinSender();
    bool isSenderThread() const;
    void traceAlreadyRunning() const;

    std::unique_ptr<std::thread> m_senderThread;
    // Set by the sender thread while it runs: run and stop called from a bus
    // handler on it must neither join it nor wait for the run mutex.
    std::atomic<std::thread::id> m_senderId;
    ptime m_lastDeadline;
    ptime m_nextDeadline;
    Scan m_scan;
    bool m_sendScan = true;
    bool m_sendLogMsg = true;
    bool m_sendObjects = true;
    bool m_randomScan = false;
    bool m_randomObjects = false;
    float m_scanFrequency = 12.5f;
    MountingParameters m_mounting;
    time_duration m_scanDuration;
    DeviceSpecificTime m_startTime;
    DeviceSpecificTime m_endTime;
    UINT32 m_cycleCount = 0;
    float m_distance = 0.0f;
    LogMsg m_logMsg;
    ObjectList m_objectList;

    // The one scanner information record of a regular scan, reused.
    ScannerInfoVector m_scannerInfos;
    UtcClock m_clock;
    WaitFunction m_wait;
    // Serialises run, stop and the destructor.
    std::mutex m_runMutex;
    // Wakes the sender's wait when the device stops.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};

} // namespace devices
} // namespace vard::research
