/*
 * Connects a device manager to one address by trying the device kinds in turn on a worker thread,
 * and forwards the manager's messages to the application's bus. Callers store the address and
 * status under m_mutex and raise bits in m_events; the worker waits for these bits, writes a
 * configuration text for each kind, starts the manager with it and answers with EventConnected or
 * EventDone. Without a connection the worker ends after an idle time-out, and the next request
 * starts a new one. On a disconnect it waits for announced device users before the devices are
 * shut down.
 */
#include "shell/DevicePlayer.hpp"

#include "research/config/AllConfigValues.hpp"
#include "research/device/ConfigManager.hpp"
#include "research/messages/DataType.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/device/InterfaceFactory.hpp"
#include "research/device/DisconnectEventSource.hpp"
#include "research/runtime/Error.hpp"
#include "research/config/FileConfigValues.hpp"
#include "research/device/Laserscanner.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/config/ParamEndPoint.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "research/devices/DummyDevice.hpp"
#include "research/devices/ECU.hpp"
#include "research/devices/KRT21.hpp"
#include "research/devices/KRT65.hpp"
#include "research/devices/Opal.hpp"
#include "research/devices/PLT71.hpp"
#include "research/zel/UmboZEL.hpp"
#include "research/zel/UmboZEL3.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <sstream>
#include <vector>

namespace vard::research {

namespace {

const char* const kModuleVersion = "1.0.3";

// Written into the remote manager's block and used again to look the device up after the start, so
// both uses must share this name.
const char* const kDevicePlayerEcuName = "MyECU";
// Stands in when the address names no port, both for the version probe and for the check whether
// the host accepts connections.
constexpr UINT16 kDevicePlayerZelPort = 12002;

// Joins one configuration block. The name and the lines go in as they are, without escaping, and
// the lines must end with a line break, or END would be glued to the last parameter.
std::string devicePlayerBlock(const std::string& type, const std::string& name, const std::string& lines)
{
    return "BEGIN " + type + " \"" + name + "\"\n" + lines + "END\n";
}

// Whether the text is a port number from 1 to 65535 in decimal.
bool devicePlayerReadPort(const std::string& text, UINT16& port)
{
    // Five digits at most keep the value below 100000, so the sum cannot overflow. Leading zeros
    // count as digits: "00080" is port 80, while "000080" is refused.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 0xFFFF) {
        return false;
    }
    // The port is written on success only; th_connectKind() relies on this to keep its default
    // when the text is empty.
    port = static_cast<UINT16>(value);
    return true;
}

// Tells which messages managerMsgHandler() prints as log text, instead of reporting them as
// discarded, when they arrive during forwarding.
bool devicePlayerIsLogType(DataType type)
{
    const auto t = static_cast<UINT16>(type);
    return t == 0x6400 || t == 0x6410 || t == 0x6420 || t == 0x6430;
}

void devicePlayerTraceLastError(const Device& device)
{
    const Error error = device.getLastError();
    if (error.code() != 0) {
        VARD_TRACE(TLError) << error.mnemonic() << error.longDesc() << std::endl;
    }
}

} // namespace

DevicePlayer::DevicePlayer(Serializer* applicationBus, std::function<void(PlayerStatus)> statusCallback)
    : DevicePlayer(applicationBus, std::move(statusCallback), Options())
{
}

DevicePlayer::DevicePlayer(Serializer* applicationBus, std::function<void(PlayerStatus)> statusCallback,
                           const Options& options)
    : m_manager(std::make_unique<Manager>(nullptr, options.deviceFactory ? options.deviceFactory() : nullptr, 0)),
      m_applicationBus(applicationBus), m_statusCallback(std::move(statusCallback)), m_options(options)
{
    // th_connectKind() calls the probe without testing it, so an empty one is replaced here by a
    // query of the sensor itself.
    if (!m_options.versionProbe) {
        m_options.versionProbe = [](const std::string& host, UINT16 port) {
            return zel::UmboZEL::getZELVersion(host, port);
        };
    }
}

DevicePlayer::~DevicePlayer()
{
    if (isConnected()) {
        disconnect();
    }
    if (isThreadRunning()) {
        stopThread();
    }
    // A worker that ended for idleness is no longer running but still joinable, and destroying a
    // joinable std::thread ends the program.
    joinThread();
    // The redirected trace stream writes to the manager's serializer, so it has to be put back
    // before the manager is deleted.
    restoreTrace();
    // The manager goes last: its destructor shuts down and deletes the devices.
    m_manager.reset();
}

// ------------------------------------------------------------------ callers

bool DevicePlayer::isConfigValueSafe(const std::string& text)
{
    // Addresses are copied into the configuration text unescaped, where a line break would begin a
    // line of its own. The cast keeps bytes from 0x80 on from comparing as negative numbers, so
    // they are accepted.
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || u < 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

namespace {

// The extra text consists of whole configuration lines, so unlike an address it may hold double
// quotes, line feeds and tabs. A carriage return is refused.
bool devicePlayerIsLayoutSafe(const std::string& text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

// Returns true when the request has been handed to the worker, not when the device is connected.
// The outcome comes later through the status callback, and for a failed attempt through
// getFailureReason().
bool DevicePlayer::startConnect(const std::string& address, const std::string& extraText)
{
    if (!isConfigValueSafe(address) || !devicePlayerIsLayoutSafe(extraText)) {
        VARD_TRACE(TLError) << "Refusing to connect: the address holds a double quote or a control character, or "
                               "the extra configuration a control character"
                            << std::endl;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status != NotConnected) {
            return false;
        }
        m_address = address;
        m_extraText = extraText;
        // Otherwise the reason of an earlier attempt would still be reported during this one.
        m_failureReason.clear();
    }
    // setStatus() locks m_mutex itself, and a std::mutex cannot be locked twice by one thread, so
    // the block above has to end first.
    setStatus(Connecting);
    bool running = false;
    {
        // A worker that is about to end for idleness either sees this request
        // or has cleared its running flag already.
        std::lock_guard<std::mutex> lock(m_mutex);
        running = m_running;
        if (running) {
            m_events.signal(EventConnect);
        }
    }
    if (!running) {
        // Raised first: a new worker that would end for idleness before a
        // later signal finds it pending.
        m_events.signal(EventConnect);
        startThread();
    }
    return true;
}

// Blocks until the worker answers or the time-out passes, and returns false only when there is
// nothing to disconnect. It must not be called on the worker's thread, for instance from the
// status callback, because the worker would then wait for its own answer.
bool DevicePlayer::disconnect()
{
    // Carries the bad status out of the locked block. Trace output can be redirected to the
    // application's handlers, and one that asks for the status would lock m_mutex a second time.
    int badStatus = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status != Connecting && m_status != Connected) {
            badStatus = m_status;
        } else {
            // Set directly and not through setStatus(), so that test and change happen under one
            // lock; the callback is not told of this status. The worker's connect loop reads it
            // and leaves out the kinds not yet tried.
            m_status = Disconnecting;
        }
    }
    if (badStatus >= 0) {
        VARD_TRACE(TLWarning) << "Bad status " << badStatus << std::endl;
        return false;
    }
    if (!isThreadRunning()) {
        VARD_TRACE(TLWarning) << "DevicePlayer thread is not running" << std::endl;
        // No worker is there to answer with EventDone, so the status is put right here.
        setStatus(NotConnected);
        return true;
    }
    VARD_TRACE(TLWarning) << "DevicePlayer thread is running, sending signal" << std::endl;
    // A bit left from an earlier attempt must not end this wait early.
    m_events.wait(boost::posix_time::time_duration(0, 0, 0), EventConnected | EventDone);
    m_events.signal(EventDisconnect);
    if (m_events.wait(m_options.disconnectTimeout, EventDone) != 0) {
        return true;
    }
    VARD_TRACE(TLWarning) << "DevicePlayer thread did not respond, "
                          << "killing it (system might become unstable!)" << std::endl;
    // stopThread() raises EventStop and joins, so this call lasts until the worker has finished
    // its present step.
    stopThread();
    setStatus(NotConnected);
    return true;
}

bool DevicePlayer::isConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status == Connected;
}

std::string DevicePlayer::getFailureReason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failureReason;
}

void DevicePlayer::setFailureReason(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failureReason = reason;
}

// Words the reason for an attempt in which the address passed its check but no kind connected. The
// time is rounded up to whole seconds and is at least 1, so 2100 ms reads as "3 s".
std::string DevicePlayer::th_failureReason(std::chrono::steady_clock::duration tried) const
{
    const std::string address = getAddress();
    // Asked first, because an attempt that was cut short says nothing about the device.
    if (getStatus() == Disconnecting) {
        return "the attempt was cancelled";
    }
    if (address == "DummyDevice") {
        return "the dummy device could not be started";
    }
    if (address.find("CAN") != std::string::npos) {
        return "no CAN source could be set up";
    }
    // The host accepted the connection (th_checkAddress): something listens
    // there, but it is none of the kinds, or it stays silent.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(tried).count();
    const std::string port = getPortText();
    return (port.empty() ? getHost() + " accepts connections" : getHost() + ":" + port + " accepts connections") +
           ", but no known device answered there within " + std::to_string(std::max<long long>(1, seconds)) +
           " s (tried a multi-layer scanner, a remote manager and the KRT21, KRT65, Opal and PLT71 scanners); "
           "the trace log holds the errors of each attempt";
}

bool DevicePlayer::isThreadRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

DevicePlayer::PlayerStatus DevicePlayer::getStatus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

void DevicePlayer::setAddress(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_address = address;
}

std::string DevicePlayer::getAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_address;
}

// Takes the part before the first colon: "scanner:2111" gives "scanner". Without a colon find()
// returns npos, and substr() then takes the whole address.
std::string DevicePlayer::getHost() const
{
    const std::string address = getAddress();
    return address.substr(0, address.find(':'));
}

// Empty both without a colon and with nothing behind it; th_checkAddress() looks for the colon
// itself to tell the two apart.
std::string DevicePlayer::getPortText() const
{
    const std::string address = getAddress();
    const std::size_t colon = address.find(':');
    return colon == std::string::npos ? std::string() : address.substr(colon + 1);
}

// Copies the values into the caller's objects, so nothing handed out points into a device. A
// connected remote manager's values take precedence over those of the local manager.
bool DevicePlayer::readSystemState(FileConfigValues& config, SystemState& state)
{
    if (!m_manager) {
        return false;
    }
    // Under the device list's lock, so the worker cannot delete the remote
    // manager device meanwhile.
    const bool remote = m_manager->withFirst<devices::ECU>([&](devices::ECU& ecu) {
        config = ecu.getFileConfigValues();
        state = ecu.getSystemState();
    });
    if (!remote) {
        config = m_manager->getConfigManager().getFileConfigValues();
        state = static_cast<const Manager&>(*m_manager).getSystemState();
    }
    return true;
}

// Gives the remote manager's configuration while one is connected, otherwise the local one. The
// pointer is used after withFirst() has returned, so the caller has to bracket that use with
// beginDeviceUse() and endDeviceUse() to keep a disconnect from removing the device meanwhile.
ConfigManagerAbstract* DevicePlayer::getConfigManager()
{
    ConfigManagerAbstract* result = &m_manager->getConfigManager();
    m_manager->withFirst<devices::ECU>([&](devices::ECU& ecu) { result = &ecu; });
    return result;
}

// Chooses between remote and local manager as getConfigManager() does, and the pointer needs the
// same bracket.
DeviceManagerAbstract* DevicePlayer::getDeviceManager()
{
    DeviceManagerAbstract* result = m_manager.get();
    m_manager->withFirst<devices::ECU>([&](devices::ECU& ecu) { result = &ecu; });
    return result;
}

Serializable* DevicePlayer::getBuffer(DataType type)
{
    return m_factory.getNewObject(type);
}

Serializable* DevicePlayer::copyBuffer(const Serializable& message)
{
    return m_factory.copyObject(message);
}

// Returns null both when there is no scanner and when the scanner refuses the mode; the two flags
// only serve to trace which it was. The serializer comes from the scanner and is used outside
// withFirst(), so it must not be kept beyond a disconnect.
Serializer* DevicePlayer::activateZEL3ReplayMode(UINT32 value)
{
    Serializer* result = nullptr;
    bool activated = false;
    const bool found = m_manager->withFirst<Laserscanner>([&](Laserscanner& scanner) {
        activated = scanner.activateReplayMode(value);
        if (activated) {
            result = scanner.getReplaySerializer();
        }
    });
    if (!found) {
        VARD_TRACE(TLError) << "There is no valid connection to ZEL3 to activate Replay Mode" << std::endl;
    } else if (!activated) {
        VARD_TRACE(TLError) << "Setting ZEL3 to replay mode failed." << std::endl;
    }
    return result;
}

void DevicePlayer::deactivateZEL3ReplayMode(UINT32 value)
{
    const bool found =
        m_manager->withFirst<Laserscanner>([&](Laserscanner& scanner) { scanner.deactivateReplayMode(value); });
    if (!found) {
        VARD_TRACE(TLError) << ": No valid connection to ZEL3, to deactivate Replay Mode" << std::endl;
    }
}

// ------------------------------------------------------------------ texts

std::string DevicePlayer::getECUConfigString() const
{
    // The remote manager's address parameter takes host and port.
    return devicePlayerBlock("ECU", kDevicePlayerEcuName,
                             "    DeviceID = 119\n    IPAddress = " + getAddress() +
                                 "\n    WithAutomaticRestart = false\n");
}

namespace {

// The address lines of a driver whose address parameter takes a bare host:
// the host, then the port (when the address names one) in the driver's own
// port parameter.
std::string devicePlayerHostLines(const std::string& host, const std::string& port, const char* portParameter)
{
    std::string lines = "    IPAddress = " + host + "\n";
    // Without a port the line is left out entirely, and the driver falls back on its own default.
    // With port "2111" and the parameter "PortNumber" the line is "PortNumber = 2111".
    if (!port.empty()) {
        lines += std::string("    ") + portParameter + " = " + port + "\n";
    }
    return lines;
}

} // namespace

std::string DevicePlayer::getKRT21ConfigString() const
{
    return devicePlayerBlock("KRT21", "vardKRT21",
                             "    DeviceID = 120\n" + devicePlayerHostLines(getHost(), getPortText(), "PortNumber") +
                                 "    ReadOnlyMode = true\n");
}

std::string DevicePlayer::getKRT65ConfigString() const
{
    return devicePlayerBlock("KRT65", "vardKRT65",
                             "    DeviceID = 120\n" + devicePlayerHostLines(getHost(), getPortText(), "PortNumber") +
                                 "    ReadOnlyMode = true\n");
}

std::string DevicePlayer::getOPALConfigString() const
{
    return devicePlayerBlock("Opal", "vardOPAL",
                             "    DeviceID = 120\n" + devicePlayerHostLines(getHost(), getPortText(), "PortNumber"));
}

std::string DevicePlayer::getPLT71ConfigString() const
{
    // This driver's port parameter has another name than that of the KRT21, KRT65 and Opal
    // drivers.
    return devicePlayerBlock("PLT71", "vardPLT71",
                             "    DeviceID = 120\n" +
                                 devicePlayerHostLines(getHost(), getPortText(), "TavirPortNumber"));
}

std::string DevicePlayer::getZEL3ConfigString() const
{
    // Both multi-layer drivers take host and port in their address.
    return devicePlayerBlock("UmboZEL3", "TX-Q8",
                             "    DeviceID = 120\n    IPAddress = " + getAddress() +
                                 "\n\tScanHasVehicleCoords = true\n\tSubscribeSensorInfos = false\n"
                                 "\tWithAutomaticRestart = false\n");
}

std::string DevicePlayer::getZEL1ConfigString() const
{
    return devicePlayerBlock("UmboZEL1", "UmboZEL",
                             "    DeviceID = 120\n    IPAddress = " + getAddress() +
                                 "\n    ScanFrequency = 12.5 Hz\n    IsUpsideDown = false\n"
                                 "    HAngleOffset = 0deg\n    VAngleOffset = 0deg\n    IsSyncMaster = false\n"
                                 "    ScanStartAngle = 50deg\n    ScanEndAngle = -50deg\n    SyncAngle = 0deg\n");
}

std::string DevicePlayer::getDDConfigString()
{
    return devicePlayerBlock("DummyDevice", "DummyDevice", "\tDeviceID = 140\n");
}

// Reads optional fields behind the first colon, in either order, and tells them apart by their
// content. "CAN:0x600:250k" gives the base ID 0x600 and the baud rate "250kBaud"; fields that are
// absent leave 0x500 and 500 kBaud. A field with neither mark is skipped, and of two fields of one
// sort the later one counts.
std::string DevicePlayer::getCANObjectInterpreterConfigString() const
{
    const std::string address = getAddress();
    std::string baseId = "0x500";
    std::string baudRate = "500 kBaud";
    std::size_t colon = address.find(':');
    while (colon != std::string::npos) {
        const std::size_t next = address.find(':', colon + 1);
        const std::string field =
            address.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        // Tested before the letter k, so a field holding "0x" is taken as the base ID in any case.
        if (field.find("0x") != std::string::npos) {
            baseId = field;
        } else if (field.find('k') != std::string::npos) {
            baudRate = field + "Baud";
        }
        colon = next;
    }
    return devicePlayerBlock("CANObjectInterpreter", "CANObjectInterpreter",
                             "\tDeviceID = 2\n   CanBaseID = " + baseId + "\n   BaudRate = " + baudRate + "\n");
}

// ------------------------------------------------------------------ worker

void DevicePlayer::joinThread()
{
    // False for a worker that was never started or has been joined, so joining repeatedly does no
    // harm.
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void DevicePlayer::startThread()
{
    if (isThreadRunning()) {
        VARD_TRACE(TLWarning) << "DevicePlayer is running already" << std::endl;
        return;
    }
    // A worker that ended for idleness has cleared its flag and returns now.
    joinThread();
    m_worker = std::thread([this] { thread(); });
    // The worker sets m_running itself. Waiting for its signal makes sure that a disconnect() or
    // stopThread() directly after this call does not find the flag still false.
    m_events.wait(boost::posix_time::pos_infin, EventStarted);
}

void DevicePlayer::stopThread()
{
    if (!isThreadRunning()) {
        VARD_TRACE(TLWarning) << "DevicePlayer is stopped already" << std::endl;
        // A worker that ended by itself still has to be joined.
        joinThread();
        return;
    }
    // The worker looks at this bit only between requests, so a connection attempt under way runs
    // to its end before the join returns.
    m_events.signal(EventStop);
    joinThread();
}

// The worker's loop. Each turn takes the raised bits and serves one request, with a stop before a
// connect and a connect before a disconnect. Every end of the loop leaves m_running false and the
// message handler unregistered.
void DevicePlayer::thread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
    }
    m_events.signal(EventStarted);
    Manager& manager = *m_manager;
    manager.shutdownSystem();
    m_managerHandler = manager.getSerializer().registerMessageHandler(
        [this](const Serializable& message, UINT8 deviceId) { return managerMsgHandler(message, deviceId); },
        DataTypeFilter::allTypes(), "DevicePlayer::managerMsgHandler");

    // Kept across the turns of the loop, because th_disconnect() needs to know which kind the
    // connection was made with.
    DevicesToConnectTo lastKind = ZEL;
    bool ended = false;
    while (!ended) {
        EventMonitor::Mask bits = m_events.wait(m_options.idleTimeout, EventStop | EventConnect | EventDisconnect);
        // No bit means that the idle time-out has passed. A connected worker goes on waiting,
        // since it has to serve the later disconnect.
        if (bits == 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_status == Connected) {
                continue;
            }
            // Ending for idleness must not lose a request made just now.
            bits = m_events.wait(boost::posix_time::time_duration(0, 0, 0), EventStop | EventConnect | EventDisconnect);
            if (bits == 0) {
                // Cleared under the same lock as the second look at the events. startConnect()
                // reads the flag and signals under that lock too, so it has either been noticed
                // above or will start a new worker.
                m_running = false;
                ended = true;
                break;
            }
        }
        if ((bits & EventStop) != 0) {
            break;
        }
        // A disconnect that follows closely can arrive in the same wait. This branch then finds
        // the status Disconnecting, tries no kind, and answers the disconnect with EventDone.
        if ((bits & EventConnect) != 0) {
            bool connected = false;
            // A host that accepts no connection on the port fails at once,
            // with its reason, instead of after every device kind's
            // time-out.
            const bool reachable = th_checkAddress();
            const auto begun = std::chrono::steady_clock::now();
            // A disconnect asked for meanwhile cancels the attempt: the kinds
            // not yet tried are left out.
            for (int kind = ZEL; reachable && kind < NumDevicesToConnectTo && !connected && getStatus() != Disconnecting;
                 ++kind) {
                lastKind = static_cast<DevicesToConnectTo>(kind);
                connected = th_connect(manager, lastKind);
            }
            // An address that failed its check has its reason already, and this more general one
            // must not replace it.
            if (!connected && reachable) {
                setFailureReason(th_failureReason(std::chrono::steady_clock::now() - begun));
            }
            if (connected) {
                // A disconnect asked for during the last try has its status overwritten here, but
                // its bit is still raised and is served in the next turn.
                setStatus(Connected);
                m_events.signal(EventConnected);
            } else {
                // Nothing of a failed attempt stays: no redirection, no devices.
                restoreTrace();
                manager.shutdownSystem();
                // A disconnect asked for meanwhile is served by this end.
                if (getStatus() == Disconnecting) {
                    m_events.wait(boost::posix_time::time_duration(0, 0, 0), EventDisconnect);
                }
                // The status changes before the signal, so a caller whose disconnect() returns on
                // EventDone can start a new connection at once.
                setStatus(NotConnected);
                m_events.signal(EventDone);
            }
        } else if ((bits & EventDisconnect) != 0) {
            VARD_TRACE(TLWarning) << "Received disconnect signal" << std::endl;
            th_disconnect(manager, lastKind);
            setStatus(NotConnected);
            m_events.signal(EventDone);
        }
    }
    manager.getSerializer().unregisterMessageHandler(m_managerHandler);
    m_managerHandler = {};
    if (!ended) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
}

bool DevicePlayer::initWithText(Manager& manager, const std::string& text)
{
    AllConfigValues values;
    std::istringstream in(text);
    values.read(in, 1);
    return manager.initSystem(values, false);
}

// Replaces a host name in the stored address by its IPv4 number and keeps the port part, so that
// the check and the configuration texts that follow all use the number. A numeric host is left as
// it is.
bool DevicePlayer::th_resolveAddress()
{
    const std::string address = getAddress();
    const std::size_t colon = address.find(':');
    const std::string host = address.substr(0, colon);
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(host, ec);
    if (!ec) {
        return true;
    }
    // The name server may take its time: this is the worker's thread, the
    // window goes on meanwhile.
    boost::asio::ip::tcp::endpoint endPoint;
    // The port "0" is only a filler: of the resulting end point just the address is used.
    ec = resolveParamEndPoint(host, "0", true, endPoint);
    if (ec) {
        VARD_TRACE(TLError) << "Unable to resolve the host name '" << host << "': " << ec.message() << std::endl;
        setFailureReason("the host name '" + host + "' could not be resolved (" + ec.message() + ")");
        return false;
    }
    const std::string numeric = endPoint.address().to_string();
    VARD_TRACE(TLNote) << "Host name '" << host << "' is " << numeric << std::endl;
    setAddress(colon == std::string::npos ? numeric : numeric + address.substr(colon));
    return true;
}

namespace {

enum class DevicePlayerPortOutcome { Open, Refused, NoAnswer, Failed };

struct DevicePlayerPortCheck
{
    UINT16 port = 0;
    // Also the final outcome of an attempt that was given up or timed out, since the handler
    // records nothing for these two errors.
    DevicePlayerPortOutcome outcome = DevicePlayerPortOutcome::NoAnswer;
    std::string message;
};

// Tries a TCP connection to each port of the host at once and closes each
// one that is made: which ports accept, which refuse, and which give no
// answer within the time-out.
std::vector<DevicePlayerPortCheck> devicePlayerCheckPorts(const boost::asio::ip::address& host,
                                                          const std::vector<UINT16>& ports, time_duration timeout)
{
    using boost::asio::ip::tcp;
    // The context is local and runs only inside this function, so the handlers work on the calling
    // thread and can write to the results without a lock.
    boost::asio::io_context io;
    // Sized once and not changed afterwards, because the handlers keep a reference to it and an
    // index into it.
    std::vector<DevicePlayerPortCheck> checks(ports.size());
    // Declared after the context, so the sockets are destroyed before the context they belong to.
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        checks[i].port = ports[i];
        sockets.push_back(std::make_unique<tcp::socket>(io));
        sockets.back()->async_connect(tcp::endpoint(host, ports[i]), [&checks, i](const boost::system::error_code& ec) {
            if (!ec) {
                checks[i].outcome = DevicePlayerPortOutcome::Open;
            } else if (ec == boost::asio::error::connection_refused) {
                checks[i].outcome = DevicePlayerPortOutcome::Refused;
            } else if (ec != boost::asio::error::operation_aborted && ec != boost::asio::error::timed_out) {
                checks[i].outcome = DevicePlayerPortOutcome::Failed;
                checks[i].message = ec.message();
            }
        });
    }
    // Returns early once every connection has been decided. A negative time-out counts as zero.
    io.run_for(std::chrono::microseconds(std::max<std::int64_t>(0, timeout.total_microseconds())));
    // Connections still under way are given up; their handlers run now.
    for (const auto& socket : sockets) {
        boost::system::error_code ignored;
        socket->close(ignored);
    }
    // When run_for() has run out of work the context is stopped, and run() would return at once
    // without this call. The last run delivers the handlers of the closed sockets while the
    // results they refer to still exist.
    io.restart();
    io.run();
    return checks;
}

// Lists ports for a message: one gives "port 2111", three give "ports 12002, 2111 and 2112".
std::string devicePlayerPortList(const std::vector<UINT16>& ports)
{
    std::string text = ports.size() == 1 ? "port " : "ports ";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) {
            text += i + 1 == ports.size() ? " and " : ", ";
        }
        text += std::to_string(ports[i]);
    }
    return text;
}

} // namespace

// Decides whether trying the device kinds is worthwhile: one accepting port is enough. Every
// return of false has stored a failure reason before, which the worker relies on. The dummy device
// and CAN sources have no host to test and pass at once.
bool DevicePlayer::th_checkAddress()
{
    const std::string address = getAddress();
    if (address == "DummyDevice" || address.find("CAN") != std::string::npos) {
        return true;
    }
    const std::string portText = getPortText();
    const bool hasPort = address.find(':') != std::string::npos;
    UINT16 port = 0;
    // Comes before the name is resolved, so a mistyped port fails without waiting for a name
    // server.
    if (hasPort && !devicePlayerReadPort(portText, port)) {
        VARD_TRACE(TLError) << "The port '" << portText << "' of the address '" << address
                            << "' is not a port number" << std::endl;
        setFailureReason("'" + portText + "' is not a port number (give one from 1 to 65535)");
        return false;
    }
    if (!th_resolveAddress()) {
        return false;
    }
    boost::system::error_code ec;
    const boost::asio::ip::address host = boost::asio::ip::make_address(getHost(), ec);
    if (ec) {
        setFailureReason("'" + getHost() + "' is not an IP address");
        return false;
    }
    // Without a port each kind uses its own default: the multi-layer scanner
    // and the remote manager 12002, the KRT21, KRT65 and Opal 2111, the
    // PLT71 2112.
    const std::vector<UINT16> ports = hasPort ? std::vector<UINT16>{port} : std::vector<UINT16>{kDevicePlayerZelPort, 2111, 2112};
    const std::vector<DevicePlayerPortCheck> checks = devicePlayerCheckPorts(host, ports, m_options.portCheckTimeout);
    std::vector<UINT16> refused;
    std::vector<UINT16> silent;
    std::string failure;
    for (const DevicePlayerPortCheck& check : checks) {
        switch (check.outcome) {
        case DevicePlayerPortOutcome::Open:
            VARD_TRACE(TLDebug) << getHost() << " accepts connections on port " << check.port << std::endl;
            // The kinds find out for themselves which port they need, so the remaining results do
            // not matter.
            return true;
        case DevicePlayerPortOutcome::Refused:
            refused.push_back(check.port);
            break;
        case DevicePlayerPortOutcome::NoAnswer:
            silent.push_back(check.port);
            break;
        case DevicePlayerPortOutcome::Failed:
            // Only the first such error is kept for the message.
            if (failure.empty()) {
                failure = getHost() + " cannot be reached on port " + std::to_string(check.port) + " (" +
                          check.message + ")";
            }
            break;
        }
    }
    std::string reason;
    // With no port open, silence outranks other errors, and these outrank refusals. In the last
    // case every port was refused, so the list in the message cannot be empty.
    if (!silent.empty()) {
        // Rounds up to whole seconds with a minimum of 1: 1500 ms gives 2499 / 1000 = 2, and 0 ms
        // gives 1.
        const auto seconds = std::max<std::int64_t>(1, (m_options.portCheckTimeout.total_milliseconds() + 999) / 1000);
        reason = getHost() + " gave no answer on " + devicePlayerPortList(silent) + " within " +
                 std::to_string(seconds) + " s: check that the device is switched on and its network reachable";
    } else if (!failure.empty()) {
        reason = failure;
    } else {
        reason = getHost() + " refused the connection on " + devicePlayerPortList(refused) +
                 (hasPort ? ": nothing listens there; check the port and that the device is running"
                          : " (the known devices' default ports): nothing listens there; give the device's port "
                            "as HOST:PORT");
    }
    VARD_TRACE(TLError) << "Not connecting to '" << address << "': " << reason << std::endl;
    setFailureReason(reason);
    return false;
}

// Turns exceptions into a plain failure, so that the worker goes on with the next kind. An
// exception leaving the thread's function would end the program.
bool DevicePlayer::th_connect(Manager& manager, DevicesToConnectTo kind)
{
    try {
        return th_connectKind(manager, kind);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Connecting failed: " << e.what() << std::endl;
    } catch (...) {
        VARD_TRACE(TLError) << "Connecting failed with an unknown exception" << std::endl;
    }
    try {
        // The exception may have come halfway through a start, so devices already set up are
        // removed before the next kind is tried.
        manager.shutdownSystem();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Shutting the system down failed: " << e.what() << std::endl;
    }
    return false;
}

// Makes one attempt: write the configuration, initialise the manager, look for the expected
// device, arm its disconnect event and run the devices. Finding the device matters because a
// successful initialisation alone does not show that it is there.
bool DevicePlayer::th_connectKind(Manager& manager, DevicesToConnectTo kind)
{
    const std::string address = getAddress();
    std::string extraText;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        extraText = m_extraText;
    }
    std::string scannerText;
    int version = -1;
    // The text for these two forms of address does not depend on the kind. The dummy device is
    // looked for in the ZEL branch below, which is the first kind the worker tries.
    if (address == "DummyDevice") {
        scannerText = getDDConfigString();
    } else if (address.find("CAN") != std::string::npos) {
        scannerText = getCANObjectInterpreterConfigString();
        // A CAN source that initialises ends the attempt here, with the result of runDevices(): no
        // trace is redirected and no disconnect event armed.
        if (initWithText(manager, scannerText)) {
            return manager.runDevices();
        }
        manager.shutdownSystem();
    } else {
        switch (kind) {
        case ZEL: {
            // Without a port (th_checkAddress passed any port given): 12002.
            UINT16 port = kDevicePlayerZelPort;
            // The result may be ignored, because the default stays in place when there is no port
            // text.
            devicePlayerReadPort(getPortText(), port);
            version = m_options.versionProbe(getHost(), port);
            VARD_TRACE(TLDebug) << "Laserscanner ZEL Version " << version << " detected." << std::endl;
            if (version == 1) {
                scannerText = getZEL1ConfigString();
            } else if (version == 3) {
                scannerText = getZEL3ConfigString();
            } else {
                // Nothing has been initialised yet, so this return needs no shutdown.
                VARD_TRACE(TLError) << "Did not get valid ZEL-Version. Connection Failed. " << std::endl;
                return false;
            }
            break;
        }
        case RemoteManager:
            scannerText = getECUConfigString();
            break;
        case KRT21:
            VARD_TRACE(TLDebug) << "Trying to connect with KRT21 scanner" << std::endl;
            scannerText = getKRT21ConfigString();
            break;
        case KRT65:
            VARD_TRACE(TLDebug) << "Trying to connect with KRT65 scanner" << std::endl;
            scannerText = getKRT65ConfigString();
            break;
        case OPAL:
            VARD_TRACE(TLDebug) << "Trying to connect with OPAL scanner" << std::endl;
            scannerText = getOPALConfigString();
            break;
        case PLT71:
        default:
            VARD_TRACE(TLDebug) << "Trying to connect with PLT71 scanner" << std::endl;
            scannerText = getPLT71ConfigString();
            break;
        }
    }

    if (extraText.empty()) {
        // Nothing to leave out: one try of the kind.
        if (!initWithText(manager, scannerText)) {
            manager.shutdownSystem();
            return false;
        }
    } else {
        bool initialised = false;
        // An exception caused by the extra devices is caught here and not left to th_connect(),
        // because the second try with the scanner alone has to follow.
        try {
            initialised = initWithText(manager, extraText + scannerText);
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "Configuration with the extra devices failed: " << e.what() << std::endl;
        }
        if (!initialised) {
            VARD_TRACE(TLDebug) << "Could not start extra devices; trying again with only the scanners" << std::endl;
            // Clears what the first try may have set up, so that the scanner's block is not added
            // to leftovers.
            manager.shutdownSystem();
            if (!initWithText(manager, scannerText)) {
                manager.shutdownSystem();
                return false;
            }
        }
    }

    // The remote manager is looked up by its name and told to pass messages of all types. Trace
    // output is not redirected for it, so its failure path has nothing to restore.
    if (kind == RemoteManager) {
        const bool found = manager.withDevice<devices::ECU>(kDevicePlayerEcuName, [this](devices::ECU& ecu) {
            ecu.setFilter(DataTypeFilter::allTypes());
            ecu.setDisconnectedEvent(&m_events, EventDisconnect);
        });
        if (!found) {
            manager.shutdownSystem();
            return false;
        }
    } else {
        // From here on a failure has to call restoreTrace() as well as shut the system down.
        redirectTrace();
        bool found = false;
        switch (kind) {
        case KRT21:
            found = manager.withFirst<devices::KRT21>([this](devices::KRT21& d) {
                devicePlayerTraceLastError(d);
                armDisconnectEvent(d);
            });
            break;
        case KRT65:
            found = manager.withFirst<devices::KRT65>([this](devices::KRT65& d) {
                devicePlayerTraceLastError(d);
                armDisconnectEvent(d);
            });
            break;
        case OPAL:
            found = manager.withFirst<devices::Opal>([this](devices::Opal& d) {
                devicePlayerTraceLastError(d);
                armDisconnectEvent(d);
            });
            break;
        case PLT71:
            // The navigation scanner's driver has no disconnection event.
            found = manager.withFirst<devices::PLT71>([](devices::PLT71& d) { devicePlayerTraceLastError(d); });
            break;
        case ZEL:
        default: {
            // The scanner is looked up twice so that the settling time passes between the calls
            // and the device list is not locked during it. The second look-up decides, since the
            // device could have gone meanwhile.
            bool hasScanner = false;
            manager.withFirst<Laserscanner>([&](Laserscanner& scanner) {
                hasScanner = true;
                devicePlayerTraceLastError(scanner);
            });
            if (!hasScanner) {
                // Without a scanner a dummy device counts as a connection too; no disconnect event
                // is set for it.
                found = manager.withFirst<devices::DummyDevice>([](devices::DummyDevice&) {});
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(m_options.scannerSettleTime.total_microseconds()));
            found = manager.withFirst<Laserscanner>([&](Laserscanner& scanner) {
                // Only a version 3 scanner that reports an automatic start is left alone. A failed
                // start of the measurement is traced, but the connection stands.
                if (!(version == 3 && scanner.isAutoStart())) {
                    VARD_TRACE(TLNote) << "Sensor is not measuring yet. So sensor is started automatically!"
                                       << std::endl;
                    if (!scanner.measure()) {
                        VARD_TRACE(TLError) << "Sensor could not be started automatically. Please check sensor "
                                               "status."
                                            << std::endl;
                    }
                }
                armDisconnectEvent(scanner);
            });
            break;
        }
        }
        if (!found) {
            restoreTrace();
            manager.shutdownSystem();
            return false;
        }
    }
    // Its result is not examined: a device that is optional at start may
    // come later.
    manager.runDevices();
    return true;
}

// Gives the device the same event bit that disconnect() raises, so the worker treats a lost
// connection like a requested one. The first matching type is used, and a device of none of the
// three types is left without the event.
void DevicePlayer::armDisconnectEvent(Device& device)
{
    if (auto* source = dynamic_cast<DisconnectEventSource*>(&device)) {
        source->setDisconnectedEvent(&m_events, EventDisconnect);
    } else if (auto* tavir = dynamic_cast<devices::TavirDevice*>(&device)) {
        tavir->setDisconnectedEvent(&m_events, EventDisconnect);
    } else if (auto* zel = dynamic_cast<zel::UmboZEL*>(&device)) {
        zel->setDisconnectedEvent(&m_events, EventDisconnect);
    }
}

void DevicePlayer::th_disconnect(Manager& manager, DevicesToConnectTo kind)
{
    VARD_TRACE(TLWarning) << "Disconnecting device" << std::endl;
    restoreTrace();
    try {
        if (kind == RemoteManager) {
            manager.withDevice<devices::ECU>(kDevicePlayerEcuName, [](devices::ECU& ecu) { ecu.shutdown(); });
        }
        // Has to come before the shutdown, which removes devices that another thread may still be
        // calling.
        waitForDeviceUsers();
        manager.shutdownSystem();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Disconnecting failed: " << e.what() << std::endl;
    }
    // Stands outside the try block so that it also runs after an exception; otherwise
    // beginDeviceUse() would go on refusing in the next connection.
    endDevicesGoing();
}

// Announces a call on a device from outside the worker. Each true needs one endDeviceUse()
// afterwards, or the next disconnect waits without end; after false the devices must not be
// touched and no endDeviceUse() is due.
bool DevicePlayer::beginDeviceUse()
{
    std::lock_guard<std::mutex> lock(m_useMutex);
    if (m_devicesGoing) {
        return false;
    }
    ++m_deviceUsers;
    return true;
}

void DevicePlayer::endDeviceUse()
{
    {
        std::lock_guard<std::mutex> lock(m_useMutex);
        // A surplus call leaves the count at zero instead of wrapping or going negative.
        if (m_deviceUsers > 0) {
            --m_deviceUsers;
        }
    }
    m_useDone.notify_all();
}

void DevicePlayer::waitForDeviceUsers()
{
    std::unique_lock<std::mutex> lock(m_useMutex);
    // Raised before the wait, so no new user is admitted and the count can only fall.
    m_devicesGoing = true;
    // A device call of the GUI thread ends by the driver's own time-outs.
    while (m_deviceUsers > 0) {
        // Released while tracing, so that endDeviceUse() is not held up. A user who finishes in
        // this gap is not missed, because wait_for() tests the count before it sleeps.
        lock.unlock();
        VARD_TRACE(TLNote) << "Disconnecting waits for a device call of the workbench" << std::endl;
        lock.lock();
        // The five seconds only set how often the note is repeated; the wait as a whole has no
        // limit.
        m_useDone.wait_for(lock, std::chrono::seconds(5), [this] { return m_deviceUsers == 0; });
    }
}

void DevicePlayer::endDevicesGoing()
{
    std::lock_guard<std::mutex> lock(m_useMutex);
    m_devicesGoing = false;
}

// Null unless a UmboZEL3 is connected. As with getConfigManager(), the pointer is used outside the
// device list's lock and needs beginDeviceUse() around it.
zel::ZelFlashTarget* DevicePlayer::getFlashTarget()
{
    zel::ZelFlashTarget* target = nullptr;
    m_manager->withFirst<zel::UmboZEL3>([&](zel::UmboZEL3& scanner) { target = &scanner; });
    return target;
}

void DevicePlayer::setStatus(PlayerStatus status)
{
    PlayerStatus old = NotConnected;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = m_status;
        m_status = status;
    }
    // Called after the lock is released, so the callback may ask for the status or the failure
    // reason. It runs on the thread that made the change, which is often the worker's, and not at
    // all when the status stays the same.
    if (old != status && m_statusCallback) {
        m_statusCallback(status);
    }
}

// ------------------------------------------------------------------ traces and forwarding

void DevicePlayer::redirectTrace()
{
    // Only the worker thread and the destructor (after the worker) come here.
    if (m_traceRedirector == nullptr) {
        // Remembered only at the first redirection. If a kind fails by an exception, the next one
        // comes here with the trace still redirected, and would otherwise take the redirected
        // stream for the original.
        m_rememberedTraceOutput = &getTraceStream().getOStream();
        m_rememberedTraceFlags = getTraceFlags();
    }
    auto redirector = std::make_unique<TraceOStreamBuf>(m_manager->getSerializer(), 0, *m_rememberedTraceOutput);
    setTraceStream(*redirector);
    // An earlier redirector is deleted by this assignment, so the trace has to be on the new one
    // before.
    m_traceRedirector = std::move(redirector);
}

void DevicePlayer::restoreTrace()
{
    // Makes the call harmless when nothing is redirected, so failure paths and the destructor need
    // not check first.
    if (m_traceRedirector == nullptr) {
        return;
    }
    traceInit(*m_rememberedTraceOutput, getTraceLevel(), m_rememberedTraceFlags, "%X.%f");
    // The redirector may go only after the trace has left it.
    m_traceRedirector.reset();
    m_rememberedTraceOutput = nullptr;
}

bool DevicePlayer::managerMsgHandler(const Serializable& message, UINT8 deviceId)
{
    // Forwarding can lead back here, for instance when an application handler writes a trace that
    // the redirector turns into a message on the manager's bus. The flag breaks this circle: a
    // nested message is not forwarded.
    if (!m_forwarding) {
        m_forwarding = true;
        if (m_applicationBus != nullptr) {
            m_applicationBus->notifyMessageHandlers(message, deviceId);
        }
        m_forwarding = false;
        return true;
    }
    const DataType type = message.getDataType();
    if (devicePlayerIsLogType(type)) {
        // Nested log messages are shown directly if their level is within the trace level. They go
        // to std::cerr because the trace stream could produce yet another message.
        if (const auto* log = dynamic_cast<const LogMsg*>(&message); log != nullptr && log->getLevel() <= getTraceLevel()) {
            std::cerr << log->getText() << std::endl;
        }
    } else {
        std::cerr << "Error\tDevicePlayer::managerMsgHandler() being called recursively; discarding message of type "
                  << dataTypeToString(type) << std::endl;
    }
    return true;
}

} // namespace vard::research
