// Raw serial input (type name "SerialInput"): whatever bytes the port
// "SerialPort" receives are published unchanged, in blocks of 1 to
// "ReceiveBufferSize" bytes, as MeasurementLists of one "BLOB" measurement.
// The device only reads. parseInput runs the same block loop over any input
// stream, publishing blocks of exactly "ReceiveBufferSize" bytes.
//
// Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/comm/Serial.hpp"
#include "research/runtime/Types.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class ConfigValues;

namespace devices {

class SerialInput : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<SerialInput, Device::Deleter>;

    // The largest "ReceiveBufferSize" accepted.
    static constexpr UINT32 kMaxReceiveBufferSize = 1024 * 1024;

    // Throws as Configurable does, also for a "ReceiveBufferSize" above
    // kMaxReceiveBufferSize.
    SerialInput(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                const ConfigValues& values);

    static std::string getDefaultTypeName() { return "SerialInput"; }

    bool hasValidConfiguration() const override;

    bool init() override;
    void shutdown() override;
    bool run() override;
    bool stop() override;

    // The block loop over `input` on the calling thread, publishing on `bus`
    // until the stream is no longer good; a last short block is not published.
    void parseInput(std::istream& input, MessagePublisher& bus) const;

    bool shouldContinue() const { return m_continue.load(); }

protected:
    ~SerialInput() override;

private:
    // One read of at most `size` bytes into `buffer`; the number read.
    using BlockReader = std::function<UINT32(UINT8* buffer, UINT32 size)>;
    // False when the loop could not start (no buffer).
    bool innerParsingLoop(const BlockReader& read, MessagePublisher& bus, const std::function<bool()>& predicate,
                          UINT32 size) const;
    void receptionThread(UINT32 size);

    std::string m_serialPort;
    UINT32 m_baudRate = 500000;
    UINT32 m_receiveBufferSize = 256;

    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_continue{false};
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // Serialises init, run, stop and shutdown.
    std::recursive_mutex m_controlMutex;
    Serial m_serial;
};

} // namespace devices
} // namespace vard::research
