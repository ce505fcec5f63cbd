// The client-side device of the K47 vehicle unit (type name "K47ECU"): it
// connects to the unit at IPAddress:TCPPort, publishes every compact
// telegram that arrives as a MeasurementList with the raw telegram, and,
// while running, writes the data-request telegram to the unit every 125 ms.
//
// The request sender is a thread of the device: stop(), shutdown() and the
// destructor end and join it whenever it exists. The connection stays open
// after stop(), so telegrams that still arrive are published; the next run()
// connects again. When the connection is lost the device traces it once,
// falls back to status 1 and stops sending; the next run() reconnects.
//
// The request counter is one for all K47ECU devices of the process.
// Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/comm/Tcp.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/K47CompactDecoder.hpp"
#include "research/devices/K47ReceiveBuffer.hpp"
#include "research/devices/K47Telegram.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {
class ConfigValues;
class VehicleStateBasic;
} // namespace vard::research

namespace vard::research::devices {

class K47ECU : public Device
{
public:
    using Ptr = std::unique_ptr<K47ECU, Device::Deleter>;
    static constexpr std::chrono::milliseconds kRequestInterval{125};

    K47ECU(const std::string& typeName, const std::string& objectName, DeviceContext& context,
           const ConfigValues& values);

    static std::string getDefaultTypeName() { return "K47ECU"; }

    bool init() override;
    void shutdown() override;
    bool run() override;
    bool stop() override;
    // True exactly while the status is 2 (during init, between connecting
    // and finishing).
    virtual bool isConnected() const;

    // Closes the connection; status 1.
    bool disconnect();
    // Traces the state; nothing is written to the unit.
    void sendVehicleState(const VehicleStateBasic& state);

    // Whether the request sender thread exists (tests).
    bool isSending() const;
    // Where each telegram's dump goes (standard output unless changed).
    void setDumpOutput(std::FILE* out) { m_decoder.setDumpOutput(out); }
    // The shared request counter: the value the next request takes.
    static UINT32 getRequestCounter() { return s_requestCounter.load(); }

protected:
    ~K47ECU() override;

private:
    void readCallbackFunction(UINT8* data, UINT32& length);
    void callbackDisconnectedFromK47ECU();
    void sendRequests();
    // Ends and joins the sender thread, when there is one.
    void stopSender();

    static std::atomic<UINT32> s_requestCounter;

    boost::asio::ip::address m_ipAddress;
    UINT16 m_tcpPort = 40000;
    // The decoding state goes after the transport, whose read thread uses it.
    K47CompactDecoder m_decoder;
    K47ReceiveBuffer m_receiveBuffer;
    K47DataRequest::Bytes m_request;
    Tcp m_tcp;
    // Set while a connection made by init stands; the first disconnect
    // report clears it.
    std::atomic<bool> m_connected{false};

    std::thread m_sender;
    mutable std::mutex m_senderMutex;
    std::condition_variable m_senderWake;
    bool m_senderEnd = false;       // guarded by m_senderMutex
    bool m_firstAttemptDone = false; // guarded by m_senderMutex
};

} // namespace vard::research::devices
