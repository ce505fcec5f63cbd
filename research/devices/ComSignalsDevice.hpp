// The modem lines of a serial port as CAN messages (type name
// "ComSignalsDevice"): CTS, DSR, RI and DCD of "ComPort" are sampled every
// polling period (from "PollFrequency") and published as a ComSignalsCanMsg
// with the identifier "CANMsgID". A sample whose status query fails goes out
// with the valid bit clear.
//
// Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/ComSignals.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class ConfigValues;

namespace devices {

class ComSignalsDevice : public Device
{
public:
    using Ptr = std::unique_ptr<ComSignalsDevice, Device::Deleter>;

    // Throws as Configurable does, also for a "CANMsgID" above 0x7FF.
    ComSignalsDevice(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                     const ConfigValues& values);

    static std::string getDefaultTypeName() { return "ComSignalsDevice"; }

    bool hasValidConfiguration() const override;

    // Opens "ComPort" and queries its lines once; false when either fails.
    bool init() override;
    // Ends a running polling thread, then closes the port.
    void shutdown() override;
    bool run() override;
    bool stop() override;
    // Whether the polling thread exists.
    virtual bool isPolling() const;

    // Replaces the modem-line requests (e.g. a stand-in); before init.
    void setModemLineIo(std::shared_ptr<ModemLineIo> io);

    // One sample, published.
    void sendCANSignalMsg();

    // The polling period for a frequency in Hz: 1000 / f ms, truncated, for
    // 0 < f <= 1000 (at most the largest UINT32); 10 ms otherwise.
    static UINT32 pollPeriodMilliseconds(float frequency);

protected:
    ~ComSignalsDevice() override;

private:
    void readThread(UINT32 periodMs);
    void endThread();

    std::string m_comPort;
    UINT32 m_canMsgId = 0;
    float m_pollFrequency = 10.0f;

    std::unique_ptr<ComSignals> m_signals;
    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    // Serialises init, run, stop and shutdown.
    mutable std::recursive_mutex m_controlMutex;
};

} // namespace devices
} // namespace vard::research
