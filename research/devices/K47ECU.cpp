/*
 * Runs the client side of a K47 connection with one sender thread of its own beside the
 * transport's callbacks. Received bytes go from the transport callback into the receive buffer,
 * which cuts out telegrams and hands each one to the decoder. init() opens the connection, run()
 * starts the thread that writes the requests, and stopSender() ends that thread on every path that
 * stops or closes the device. m_senderMutex guards the two sender flags and orders the sender's
 * status change against that of a lost connection. m_connected tells a lost connection from one
 * closed by the device itself.
 */
#include "research/devices/K47ECU.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/K47RunStart.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "";
// How long run() waits for the first request to be written.
constexpr auto kK47FirstRequestWait = std::chrono::seconds(5);
} // namespace

std::atomic<UINT32> K47ECU::s_requestCounter{0};

K47ECU::K47ECU(const std::string& typeName, const std::string& objectName, DeviceContext& context,
               const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      m_decoder(getPublisher(), __FILE__),
      m_receiveBuffer(K47ReceiveBuffer::Rule::CompactTelegram, K47ReceiveBuffer::kClientCapacity, __FILE__,
                      [this](const UINT8* data, UINT32 length) {
                          // The cast loses nothing, because the buffer takes the frame length from
                          // a 16-bit field of the telegram.
                          m_decoder.readAndDecodeMessage(data, static_cast<UINT16>(length));
                      }),
      m_request(K47DataRequest::build(0))
{
    define<ParamIPAddress>("IPAddress", m_ipAddress, "Network IP address where the K47 ECU is located.",
                           "192.168.1.100");
    defineParam("TCPPort", m_tcpPort, "Port number on which the K47 ECU listens to connection requests.", "40000");
    fillValuesValidateOrExcept(values);
    // init() passes both values on again after Device::init(), so the decoder then publishes under
    // the values that hold at that time.
    m_decoder.setDeviceID(getDeviceID());
    m_decoder.setLongName(getLongName());
    // What arrives on the connection is decoded and published from a
    // successful init until the connection closes, also after a stop.
    setPublishingByDriver();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    VARD_TRACE(TLNote) << "Constructed an K47 ECU object connecting with TCP/IP: " << m_ipAddress.to_string() << ":"
                       << m_tcpPort << std::endl;
}

K47ECU::~K47ECU()
{
    if (isRunning()) {
        stop();
    }
    VARD_TRACE(TLDebug) << "destructor: Done, device is deleted." << std::endl;
    // The sender writes through m_tcp, so it is joined before the connection closes. After stop()
    // this second call finds no joinable thread and does nothing more.
    stopSender();
    m_connected = false;
    m_tcp.close();
}

bool K47ECU::init()
{
    VARD_TRACE(TLNote) << "Reached init()" << std::endl;
    stopSender();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    // An earlier connection goes quietly before the buffer is emptied.
    m_connected = false;
    m_tcp.close();
    stopPublishing();
    // Drops a partial telegram of the earlier connection, which would otherwise be joined to the
    // first bytes of the new one.
    m_receiveBuffer.reset();
    const bool result = Device::init();
    VARD_TRACE(TLNote) << "Device::init() returned " << result << std::endl;
    if (!result) {
        VARD_TRACE(TLError) << "Initialization of " << getLongName() << " failed" << std::endl;
        return false;
    }
    m_decoder.setDeviceID(getDeviceID());
    m_decoder.setLongName(getLongName());
    VARD_TRACE(TLDebug) << "Connecting TCP/IP connection to " << m_ipAddress.to_string() << ":" << m_tcpPort << " ..."
                        << std::endl;
    // The callbacks stand before the connection does: no first chunk is lost.
    m_tcp.setReadCallbackFunction([this](UINT8* data, UINT32& length) { readCallbackFunction(data, length); });
    m_tcp.setDisconnectCallbackFunction([this] { callbackDisconnectedFromK47ECU(); });
    if (!m_tcp.open(m_ipAddress, m_tcpPort, false, "")) {
        VARD_TRACE(TLWarning) << "Failed to connect to " << getLongName() << ", aborting." << std::endl;
        return false;
    }
    // A loss reported between open() and this line finds the mark still false and is ignored by
    // the callback. The isOpen() check below catches that case, and the exchange in the callback
    // keeps the loss from being handled twice.
    m_connected = true;
    if (!m_tcp.isOpen()) {
        // Lost before the mark was set: the report was not taken.
        callbackDisconnectedFromK47ECU();
        return false;
    }
    VARD_TRACE(TLNote) << "Connected to " << getLongName() << "." << std::endl;
    setDeviceStatus(DeviceInfo::DEVICE_CONNECTED);
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    startPublishing();
    return true;
}

bool K47ECU::run()
{
    // A value means that run() is already decided and is returned as it stands. Only an empty
    // optional leads on to starting the sender.
    if (const std::optional<bool> done = k47::beginRun(*this, __FILE__)) {
        return *done;
    }
    VARD_TRACE(TLNote) << "Beginning K47 data start sequence." << std::endl;
    // The old thread has to be joined first: assigning to a std::thread that is still joinable
    // terminates the process. The flags are then reset before the new thread starts, since a
    // leftover m_senderEnd would make it leave at once.
    stopSender();
    {
        std::lock_guard<std::mutex> lock(m_senderMutex);
        m_senderEnd = false;
        m_firstAttemptDone = false;
    }
    m_sender = std::thread([this] { sendRequests(); });
    // Returns once the first request has been tried, so the status tells
    // whether it was written.
    std::unique_lock<std::mutex> lock(m_senderMutex);
    // The predicate also covers an attempt that finished before the wait began. A timeout or a
    // failed write still leads to true below, so callers have to look at the status to learn
    // whether requests go out.
    m_senderWake.wait_for(lock, kK47FirstRequestWait, [this] { return m_firstAttemptDone || m_senderEnd; });
    return true;
}

void K47ECU::sendRequests()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_senderMutex);
            if (m_senderEnd) {
                break;
            }
        }
        // The number is used up even when the write fails. Only its low byte goes into the
        // telegram, so 255 is sent as 255 and 256 as 0, while the trace below shows the full count
        // starting from 1.
        const UINT32 counter = s_requestCounter.fetch_add(1);
        K47DataRequest::setCounter(m_request, static_cast<UINT8>(counter & 0xFF));
        // Written without holding m_senderMutex, so a stop or a disconnect report can set
        // m_senderEnd while the write is still in progress.
        const bool written = m_tcp.write(m_request.data(), static_cast<UINT32>(m_request.size()));
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(m_senderMutex);
            ended = m_senderEnd;
            // A lost connection or a stop that came meanwhile keeps its status.
            if (written && !ended) {
                // Set under the same lock as the status in the disconnect callback. Either the
                // loss came first and ended is true, or it comes later and replaces RUNNING; a
                // lost connection can't end up shown as running.
                setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
            }
            // Set after a failed write too, so run() does not sit out its full wait.
            m_firstAttemptDone = true;
        }
        m_senderWake.notify_all();
        if (written) {
            VARD_TRACE(TLNote) << "Successfully wrote K47 ECU data request message on TCP socket: " << counter + 1
                               << std::endl;
        } else {
            VARD_TRACE(TLError) << "Writing start request on TCP socket failed!" << std::endl;
        }
        std::unique_lock<std::mutex> lock(m_senderMutex);
        // Returns true only when the end was requested; a timeout starts the next request. The
        // interval counts from the end of one attempt, and a failed write is tried again at the
        // same pace.
        if (m_senderWake.wait_for(lock, kRequestInterval, [this] { return m_senderEnd; })) {
            break;
        }
    }
}

// Must not be called from the sender thread, which would then wait for itself, nor with
// m_senderMutex held. Repeated calls are harmless, as a joined thread is no longer joinable.
void K47ECU::stopSender()
{
    {
        std::lock_guard<std::mutex> lock(m_senderMutex);
        m_senderEnd = true;
    }
    m_senderWake.notify_all();
    if (m_sender.joinable()) {
        m_sender.join();
    }
}

bool K47ECU::isSending() const
{
    std::lock_guard<std::mutex> lock(m_senderMutex);
    // False as soon as the end is requested, even if the thread has not been joined yet.
    return m_sender.joinable() && !m_senderEnd;
}

bool K47ECU::stop()
{
    if (!isRunning()) {
        // A sender whose writes failed may still exist.
        stopSender();
        return true;
    }
    VARD_TRACE(TLNote) << "Stopping device." << std::endl;
    stopSender();
    VARD_TRACE(TLDebug) << "STOP command: Read thread is not working anymore. Falling back to state CONSTRUCTED."
                        << std::endl;
    // Comes after the join, so a RUNNING set by the last request can't overwrite it. The
    // connection and publishing are left as they are.
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    return true;
}

void K47ECU::shutdown()
{
    stopSender();
    disconnect();
}

bool K47ECU::disconnect()
{
    stopSender();
    // Cleared before close(), so that a disconnect report caused by this close is not taken for a
    // loss.
    m_connected = false;
    m_tcp.close();
    stopPublishing();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    return true;
}

bool K47ECU::isConnected() const
{
    return getDeviceStatus() == DeviceInfo::DEVICE_CONNECTED;
}

void K47ECU::sendVehicleState(const VehicleStateBasic& state)
{
    VARD_TRACE(TLDebug) << "Received " << state.toString() << std::endl;
}

void K47ECU::readCallbackFunction(UINT8* data, UINT32& length)
{
    m_receiveBuffer.readCallbackFunction(data, length);
}

void K47ECU::callbackDisconnectedFromK47ECU()
{
    // The transport reports from two threads; a close of our own is no loss.
    if (!m_connected.exchange(false)) {
        return;
    }
    VARD_TRACE(TLNote) << "We were disconnected by K47ECU" << std::endl;
    {
        std::lock_guard<std::mutex> lock(m_senderMutex);
        // The thread is only told to end here; joining it is left to the next stopSender() call.
        m_senderEnd = true;
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
    m_senderWake.notify_all();
}

} // namespace vard::research::devices
