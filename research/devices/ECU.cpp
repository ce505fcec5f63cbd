/*
 * Connects to a manager on another host over TCP, puts the data messages it receives on the local
 * bus and turns local configuration and control calls into manager commands. init builds the
 * connection, installs onReceive as its handler, opens it and, with the handshake, sends the
 * data-type filter. From then on the reception thread reads messages and publishes them only while
 * the device runs, so stopping it leaves the connection open. Commands come from other threads and
 * take their own connection pointer under m_connectionMutex. The parameters and the filter are
 * read and changed under the configuration mutex instead.
 */
#include "research/devices/ECU.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/DataType.hpp"
#include "research/measurements/DeviceInfo.hpp"
#include "research/messages/Notification.hpp"
#include "research/config/ParamEndPoint.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/tokenizer.hpp>

#include <stdexcept>
#include <utility>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.8";

using M = Manager;
using ConfigLock = std::lock_guard<std::recursive_mutex>;

// A set pairs ValueCommand with EmptyReply, a get pairs EmptyCommand with ValueReply. Command and
// reply are separate template arguments of sendSet and sendGet, so nothing at compile time checks
// that both carry the same id; keep them equal when adding a command.
template <CommandID id>
using EmptyCommand = M::ManagerCmdReplyEmpty<M::ManagerCommand, id>;
template <CommandID id>
using EmptyReply = M::ManagerCmdReplyEmpty<M::ManagerReply, id>;
template <CommandID id, class ValueT>
using ValueCommand = M::ManagerCmdReplyValue<M::ManagerCommand, id, ValueT>;
template <CommandID id, class ValueT>
using ValueReply = M::ManagerCmdReplyValue<M::ManagerReply, id, ValueT>;

const char* const kEndPointDescription =
    "The IP address (and optional port number) where the physical ECU device is located. "
    "Examples: 192.168.1.60 or 192.168.1.60:12002";
const char* const kHandshakeDescription =
    "true (default) wait for handshake to start, false: directly accepts streaming data when connection is "
    "established.";
const char* const kAcceptedDescription = "Comma seperated list of datatypes that will send from the ECU";
} // namespace

namespace detail {
// Called by the setValueCmd template in the header. As the body stands here, the header itself
// needs no trace include.
void traceSetCommandFailed(const Command& command)
{
    VARD_TRACE(TLError) << ": SET command " << command.getName() << " (" << hex(command.getID(), 2, true)
                        << ") failed" << std::endl;
}

void traceGetCommandFailed(const Command& command)
{
    VARD_TRACE(TLError) << ": GET command " << command.getName() << " (" << hex(command.getID(), 2, true)
                        << ") failed" << std::endl;
}
} // namespace detail

ECU::ECU(const std::string& typeName, const std::string& objectName, DeviceContext& context,
         const ConfigValues& configValues)
    : Device(typeName, objectName, context.getSerializer()), DeviceStateWatchdog(SystemState::ECU, this)
{
    // The define calls bind the members to their parameter names and defaults, so they come before
    // fillValuesValidateOrExcept, which writes the block's values through these bindings. If that
    // call throws, construction ends there and the destructor of ECU does not run.
    define<ParamEndPoint>("IPAddress", m_remoteEndPoint, kEndPointDescription, "").setConstFlag();
    defineParam<bool>("UseConnectHandshake", m_useConnectHandshake, kHandshakeDescription, "true");
    defineParam<std::string>("AcceptedDataTypes", m_acceptedDataTypes, kAcceptedDescription, "all");
    fillValuesValidateOrExcept(configValues);
    // The context may have no system state; the device is then built all the same, without one set
    // here.
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

ECU::~ECU()
{
    // An exception that leaves a destructor ends the program, so each one is caught and traced
    // here. The call runs ECU's own shutdown: an override in a derived class is no longer
    // reachable at this point.
    try {
        shutdown();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Exception while shutting down " << getLongName() << ": " << e.what() << std::endl;
    } catch (...) {
        VARD_TRACE(TLError) << "Unknown exception while shutting down " << getLongName() << std::endl;
    }
}

// --- lifecycle -------------------------------------------------------------------

bool ECU::init()
{
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    // A connection of an earlier init is not left open behind the new one.
    releaseConnection(false);

    // The connection gets this device as its watchdog, so that a loss is reported there and can
    // lead to a restart.
    ResearchTcpIpInterface::pointer connection =
        ResearchTcpIpInterface::create(static_cast<DeviceStateWatchdog*>(this), getName());
    EventMonitor* monitor = nullptr;
    EventMonitor::Mask mask = 0;
    {
        // Stored before it is opened because setFilter below fetches the connection through
        // getConnection and would fail on a null one. The monitor is copied in the same locked
        // step and used after the lock is released.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_connection = connection;
        monitor = m_disconnectMonitor;
        mask = m_disconnectMask;
    }

    // When the base init fails, the new connection stays stored but unopened; run then refuses to
    // start, and the next init or shutdown takes it out.
    bool ok = Device::init();
    if (!ok) {
        VARD_TRACE(TLError) << "Initialization of " << getLongName() << " failed" << std::endl;
    } else {
        const UINT8 deviceId = getDeviceID();
        // onReceive reads the identifier on the reception thread, hence the atomic. It is set
        // before the connection opens, so the first message received already carries it.
        m_publishId.store(deviceId);
        // The values of this connection, taken at once: a dialog may change
        // them on another thread meanwhile.
        const ConnectSettings settings = takeSnapshot([this] {
            return ConnectSettings{m_useConnectHandshake, m_acceptedDataTypes, m_remoteEndPoint};
        });
        const bool handshake = settings.handshake;
        const std::string& accepted = settings.acceptedDataTypes;
        const boost::asio::ip::tcp::endpoint& endpoint = settings.endpoint;
        // Built before connecting: a list that cannot be read throws without
        // leaving an open connection behind.
        if (handshake) {
            generateDataTypeFilterObject(accepted);
        }
        // Handler and disconnect event are installed before open, so that neither a message nor a
        // loss right after connecting is missed.
        connection->setMessageHandler([this](const Error& error, const UmboDataHeader* header, isockstream& in,
                                             ResearchTcpIpInterface::pointer, bool&) {
            return onReceive(error, header, in);
        });
        if (monitor != nullptr) {
            connection->setDisconnectedEvent(monitor, mask);
        }
        ok = connection->open(deviceId, endpoint);
        // Without the handshake no filter is sent and the open connection alone decides the
        // result. With it, a filter command that fails or times out makes the whole init fail.
        if (ok && handshake) {
            ok = setFilter(getDataTypeFilter());
        }
    }

    if (ok) {
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        setRunning();
    } else {
        VARD_TRACE(TLError) << "Initialization of " << getLongName() << " failed" << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        // Unlike the qualified DeviceStateAdapter call in stop, this one goes through the
        // watchdog, so a failed init can lead to a restart.
        setNotConnected();
    }
    return ok;
}

bool ECU::run()
{
    const ResearchTcpIpInterface::pointer connection = getConnection();
    // An existing connection object is not enough: it may have been closed by the other side or
    // never opened by a failed init.
    if (!connection || !connection->isOpen()) {
        VARD_TRACE(TLError) << "TCP connection is not established. Device could not set to \"running\"."
                            << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        setNotConnected();
        return false;
    }
    // A duplicate run is only traced: the code goes on, sets both states again and returns true.
    // stop treats a duplicate the same way.
    if (isRunning()) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    setRunning();
    return true;
}

bool ECU::stop()
{
    if (!isRunning()) {
        VARD_TRACE(TLDebug) << "Duplicate STOP command: " << getLongName()
                            << " has stopped already. Ignoring command." << std::endl;
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    // Recorded without asking the watchdog for a restart: a stopped device
    // stays stopped. A restart already requested (a lost connection) stays
    // requested.
    DeviceStateAdapter::setNotConnected();
    return true;
}

void ECU::shutdown()
{
    if (isRunning()) {
        stop();
    }
    // With no connection stored this returns early without touching the state, which is why the
    // state is also recorded below.
    releaseConnection(true);
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    DeviceStateAdapter::setNotConnected();
}

void ECU::releaseConnection(bool sendDisconnect)
{
    ResearchTcpIpInterface::pointer connection;
    {
        // The swap hands the connection to exactly one caller: a second release running at the
        // same time finds null and returns. A command already under way holds its own pointer, so
        // the object outlives the swap.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        connection.swap(m_connection);
    }
    if (!connection) {
        return;
    }
    // Before the connection ends: closing reports the loss to the watchdog,
    // which must not take an intended disconnect for one.
    DeviceStateAdapter::setNotConnected();
    if (sendDisconnect) {
        if (!connection->isOpen()) {
            VARD_TRACE(TLNote) << "Duplicate DISCONNECT command: " << getLongName() << " is disconnected already"
                               << std::endl;
        } else if (getUseConnectHandshake()) {
            // Sent without waiting for a reply. A failure is only traced, as the connection is
            // closed in either case.
            if (!connection->command(EmptyCommand<CmdZelReset>())) {
                VARD_TRACE(TLError) << getLongName() << ": Failed to send DISCONNECT command" << std::endl;
            }
        }
    }
    // The handler captures this device, so it is removed first and the close cannot call back into
    // onReceive.
    connection->unregisterMessageHandler();
    connection->close();
}

// --- the remote devices ------------------------------------------------------------

template <CommandID Id>
bool ECU::commandRemoteDevices(const char* call, const char* commandName)
{
    // Checked before the handshake setting, so a device that is not running fails here even when
    // no command would be sent.
    if (!isRunning()) {
        VARD_TRACE(TLError) << "Local ECU object not yet running. Cannot send " << call << "() command." << std::endl;
        return false;
    }
    // Without the handshake the remote side is taken to stream by itself: nothing is sent and the
    // call counts as done.
    if (!getUseConnectHandshake()) {
        return true;
    }
    const ResearchTcpIpInterface::pointer connection = getConnection();
    EmptyReply<Id> reply;
    // Waits for the empty reply up to the longer device time-out, 10 s by default. A missing
    // connection ends in the same trace line as a refused or late command.
    if (!connection || !connection->command(EmptyCommand<Id>(), reply, getDeviceCommandTimeout())) {
        VARD_TRACE(TLError) << getLongName() << ": " << commandName << " command failed" << std::endl;
        return false;
    }
    return true;
}

bool ECU::runDevices()
{
    return commandRemoteDevices<CmdManagerRun>("runDevices", "RunDevices");
}

bool ECU::stopDevices()
{
    return commandRemoteDevices<CmdManagerStop>("stopDevices", "StopDevices");
}

// --- commands ------------------------------------------------------------------------

template <class ValueT, class CommandT, class ReplyT>
bool ECU::sendSet(const ValueT& value) const
{
    // The pointer is copied and the mutex released before the command goes out. getCommandTimeout
    // below locks the same mutex, which is not recursive, so holding it here would deadlock.
    const ResearchTcpIpInterface::pointer connection = getConnection();
    if (!connection) {
        // This command is built only to get its name for the trace line.
        traceNoConnection(CommandT(value).getName());
        return false;
    }
    return setValueCmd<ValueT, CommandT, ReplyT>(*connection, value, getCommandTimeout());
}

template <class ValueT, class CommandT, class ReplyT>
ValueT ECU::sendGet(bool* ok) const
{
    // Failure gives a default ValueT, which can look like a real answer; only `ok` tells them
    // apart. Callers that pass null, such as getSystemState, leave the trace as the only sign.
    const ResearchTcpIpInterface::pointer connection = getConnection();
    if (!connection) {
        traceNoConnection(CommandT().getName());
        if (ok != nullptr) {
            *ok = false;
        }
        return ValueT();
    }
    return getValueCmd<ValueT, CommandT, ReplyT>(*connection, ok, getCommandTimeout());
}

void ECU::traceNoConnection(const std::string& what) const
{
    VARD_TRACE(TLError) << getLongName() << ": " << what << " command failed: no connection to the remote manager"
                        << std::endl;
}

bool ECU::setFilter(const DataTypeFilter& filter)
{
    // Does not ask whether the device runs, since init calls it before the running state is set.
    VARD_TRACE(TLDebug) << getLongName() << ": SET_FILTER command for these Umbo data types: " << filter.toString()
                        << std::endl;
    return sendSet<DataTypeFilter, ValueCommand<CmdManagerSetFilter, DataTypeFilter>,
                   EmptyReply<CmdManagerSetFilter>>(filter);
}

bool ECU::setConfigValues(const AllConfigValues& values) const
{
    return sendSet<AllConfigValues, ValueCommand<CmdManagerSetConfigValues, AllConfigValues>,
                   EmptyReply<CmdManagerSetConfigValues>>(values);
}

AllConfigValues ECU::getConfigValues(bool* ok) const
{
    return sendGet<AllConfigValues, EmptyCommand<CmdManagerGetConfigValues>,
                   ValueReply<CmdManagerGetConfigValues, AllConfigValues>>(ok);
}

AllConfigInfos ECU::getConfigInfos(bool* ok) const
{
    return sendGet<AllConfigInfos, EmptyCommand<CmdManagerGetConfigInfos>,
                   ValueReply<CmdManagerGetConfigInfos, AllConfigInfos>>(ok);
}

FileConfigValues ECU::getFileConfigValues(bool* ok) const
{
    return sendGet<FileConfigValues, EmptyCommand<CmdManagerGetFileConfig>,
                   ValueReply<CmdManagerGetFileConfig, FileConfigValues>>(ok);
}

SystemState ECU::getSystemState() const
{
    return sendGet<SystemState, EmptyCommand<CmdManagerGetSystemState>,
                   ValueReply<CmdManagerGetSystemState, SystemState>>(nullptr);
}

SerializableFactoryInfo ECU::getSerializableInfo() const
{
    return sendGet<SerializableFactoryInfo, EmptyCommand<CmdManagerGetSerializableInfo>,
                   ValueReply<CmdManagerGetSerializableInfo, SerializableFactoryInfo>>(nullptr);
}

AllConfigInfos ECU::getAllInfos() const
{
    return getConfigInfos(nullptr);
}

AllConfigValues ECU::getAllValues() const
{
    return getConfigValues(nullptr);
}

FileConfigValues ECU::getFileConfigValues() const
{
    bool ok = false;
    FileConfigValues result = getFileConfigValues(&ok);
    // Any failure leads here, a missing connection or a time-out as well as an unknown command.
    // The second request has its own time-out, so with the default of 2 s a silent remote side can
    // hold the caller for about 4 s.
    if (!ok) {
        TraceBuf(TLNote, __FILE__, "", __LINE__)
            << "GetFileConfig: The connected ECU does not yet support this command, so we retrieve at least the "
               "worker configuration separately."
            << std::endl;
        result = FileConfigValues();
        result.setConfigValues(getAllValues());
    }
    return result;
}

bool ECU::setValues(const std::string& longName, const ConfigValues& values, bool save) const
{
    // The map holds this one entry, so the command names no other object's values.
    AllConfigValues set;
    set[longName] = values;
    return setAllValues(set, save);
}

bool ECU::setAllValues(const AllConfigValues& values, bool save) const
{
    if (save) {
        return sendSet<AllConfigValues, ValueCommand<CmdManagerSetAndSaveConfigValues, AllConfigValues>,
                       EmptyReply<CmdManagerSetAndSaveConfigValues>>(values);
    }
    return setConfigValues(values);
}

// --- receiving -------------------------------------------------------------------------

bool ECU::onReceive(const Error& error, const UmboDataHeader* header, isockstream& stream)
{
    // Checked before the header, so an error that comes with a null header is still reported.
    if (!!error) {
        // Receive errors reach the user always, also while the start gate
        // keeps the data back.
        const Notification notification(error, TLError);
        getPublisher().getBus().notifyMessageHandlers(notification, m_publishId.load());
        return true;
    }
    if (header == nullptr) {
        return false;
    }
    // The object belongs to m_receiveBuffer and is not deleted here. That buffer has no lock, so
    // this method must stay on the reception thread.
    Serializable* object = m_receiveBuffer.getBuffer(static_cast<DataType>(header->getDataType()));
    if (object == nullptr) {
        return false;
    }
    bool readOk = false;
    try {
        object->read(stream, *header);
        readOk = !stream.fail();
    } catch (const std::exception&) {
        // A body that its reader refuses is a failed read like a short one;
        // it must not end the connection.
        readOk = false;
    }
    // Asked after the read, because the device's state can change on another thread while the body
    // is being read.
    if (!isAlive()) {
        return false;
    }
    // A failed read is traced even while the device is stopped, and the possibly half-filled
    // object is not published. While stopped, a good message is still read in full and then
    // dropped.
    if (!readOk) {
        VARD_TRACE(TLError) << getLongName() << " failed to receive data type "
                            << hex(header->getDataType(), 4, true) << std::endl;
    } else if (isRunning()) {
        getSerializer().notifyMessageHandlers(*object, m_publishId.load());
    }
    return true;
}

// --- the accepted data types --------------------------------------------------------------

void ECU::generateDataTypeFilterObject(const std::string& text)
{
    // Filled locally and stored under the lock at the end: a field that throws leaves the previous
    // filter in place, and getDataTypeFilter never sees a half-built one.
    DataTypeFilter filter;
    // The comparison is exact: "all" within a longer list is treated as an ordinary field.
    if (text.empty() || text == "all") {
        filter.addAllTypes();
    } else {
        using Tokenizer = boost::tokenizer<boost::escaped_list_separator<char>>;
        // The default separator splits at commas, with the backslash as escape and double quotes
        // around fields that contain commas. Blanks are kept: "A, B" gives "A" and " B".
        const Tokenizer fields(text, boost::escaped_list_separator<char>());
        for (const std::string& field : fields) {
            filter.add(stringToDataType(field));
        }
    }
    ConfigLock lock(getConfigMutex());
    m_filter = filter;
}

DataTypeFilter ECU::getDataTypeFilter() const
{
    ConfigLock lock(getConfigMutex());
    return m_filter;
}

// --- small accessors -------------------------------------------------------------------------

void ECU::setDisconnectedEvent(EventMonitor* monitor, EventMonitor::Mask mask)
{
    ResearchTcpIpInterface::pointer connection;
    {
        // Storing the event and copying the connection in one locked step serves both cases: a
        // present connection gets the event below, and a later init picks it up from the members.
        // The connection itself is called after the lock is released.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_disconnectMonitor = monitor;
        m_disconnectMask = mask;
        connection = m_connection;
    }
    if (connection) {
        connection->setDisconnectedEvent(monitor, mask);
    }
}

ResearchTcpIpInterface::pointer ECU::getConnection() const
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    return m_connection;
}

bool ECU::isConnected() const
{
    const ResearchTcpIpInterface::pointer connection = getConnection();
    // A momentary answer: the connection can close right after it, so a command must still handle
    // its own failure.
    return connection && connection->isOpen();
}

boost::asio::ip::tcp::endpoint ECU::getRemoteEndPoint() const
{
    return getLocked(m_remoteEndPoint);
}

bool ECU::getUseConnectHandshake() const
{
    return getLocked(m_useConnectHandshake);
}

void ECU::setCommandTimeouts(const time_duration& command, const time_duration& deviceCommand)
{
    // Applies to commands started afterwards; one that is already waiting keeps the time-out it
    // was given.
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    m_commandTimeout = command;
    m_deviceCommandTimeout = deviceCommand;
}

time_duration ECU::getCommandTimeout() const
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    return m_commandTimeout;
}

time_duration ECU::getDeviceCommandTimeout() const
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    return m_deviceCommandTimeout;
}

} // namespace vard::research::devices
