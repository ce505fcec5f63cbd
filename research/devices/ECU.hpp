// The remote manager device: a device whose data come from a Manager on
// another machine (a vehicle unit running this library and serving the
// system's command protocol). It connects to that manager with the protocol
// client, optionally tells it which data types to send (the connect
// handshake), republishes every data message it receives on the local bus
// under its own device identifier while it runs, and forwards configuration
// and device-control requests to the remote manager as manager commands, so
// the remote system can be configured and run like the local one.
//
// The connection lives from init to shutdown. Commands may come from any
// thread (the owner's, the GUI's, the restart watchdog's): each takes its own
// reference to the connection under a lock, so a shutdown on another thread
// never pulls the connection from under a command; that command then fails.
#pragma once

#include "research/config/AllConfigInfos.hpp"
#include "research/config/AllConfigValues.hpp"
#include "research/config/ConfigManagerAbstract.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceManagerAbstract.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/device/DisconnectEventSource.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/config/FileConfigValues.hpp"
#include "research/device/Manager.hpp"
#include "research/comm/ResearchTcpIpInterface.hpp"
#include "research/recording/SerializableBuffer.hpp"
#include "research/recording/SerializableFactoryInfo.hpp"
#include "research/comm/SockStream.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <mutex>
#include <string>

namespace vard::research::devices {

namespace detail {
// The Error lines of a failed set or get command.
void traceSetCommandFailed(const Command& command);
void traceGetCommandFailed(const Command& command);
} // namespace detail

// The time-out of a configuration or state command.
inline const time_duration kEcuCommandTimeout = boost::posix_time::seconds(2);
// The time-out of running or stopping the remote devices.
inline const time_duration kEcuDeviceCommandTimeout = boost::posix_time::seconds(10);

// A set command (CommandT carries a copy of the value) answered by an empty
// reply.
template <class ValueT, class CommandT, class ReplyT>
bool setValueCmd(ResearchTcpIpInterface& connection, const ValueT& value,
                 const time_duration& timeout = kEcuCommandTimeout)
{
    const CommandT command(value);
    ReplyT reply;
    const bool ok = connection.command(command, reply, timeout);
    if (!ok) {
        detail::traceSetCommandFailed(command);
    }
    return ok;
}

// An empty get command answered by a reply with the value; a default value
// when the command fails. `ok` may be null.
template <class ValueT, class CommandT, class ReplyT>
ValueT getValueCmd(ResearchTcpIpInterface& connection, bool* ok, const time_duration& timeout = kEcuCommandTimeout)
{
    const CommandT command;
    ReplyT reply;
    const bool result = connection.command(command, reply, timeout);
    if (!result) {
        detail::traceGetCommandFailed(command);
    }
    if (ok != nullptr) {
        *ok = result;
    }
    return result ? reply.getValue() : ValueT();
}

class ECU : public Device,
            public ConfigManagerAbstract,
            public DeviceManagerAbstract,
            public DeviceStateWatchdog,
            public DisconnectEventSource
{
public:
    // Builds the device on the context's bus, reporting into its system
    // state, and applies the block; a block that does not validate throws.
    ECU(const std::string& typeName, const std::string& objectName, DeviceContext& context,
        const ConfigValues& configValues);
    ~ECU() override;

    static std::string getDefaultTypeName() { return "ECU"; }

    // Connects and, with the handshake, sends the accepted data types.
    bool init() override;
    // Ends the connection; no message reaches the device afterwards.
    void shutdown() override;
    // Opens the gate for republishing (the remote devices run with runDevices).
    bool run() override;
    // Closes the gate; always true.
    bool stop() override;

    // Commands 1 and 2; only while this device runs.
    bool runDevices() override;
    bool stopDevices() override;
    AllConfigInfos getAllInfos() const override;
    AllConfigValues getAllValues() const override;
    // Command 10; a remote manager that does not know it gives at least its
    // configuration values (command 7).
    FileConfigValues getFileConfigValues() const override;
    // Command 11; a default state when it fails.
    SystemState getSystemState() const override;
    bool setValues(const std::string& longName, const ConfigValues& values, bool save) const override;
    // Command 9 with save, else command 6.
    bool setAllValues(const AllConfigValues& values, bool save) const override;

    using Configurable::setValues;

    SerializableFactoryInfo getSerializableInfo() const;
    bool setFilter(const DataTypeFilter& filter);
    bool setConfigValues(const AllConfigValues& values) const;
    AllConfigValues getConfigValues(bool* ok) const;
    AllConfigInfos getConfigInfos(bool* ok) const;
    FileConfigValues getFileConfigValues(bool* ok) const;

    // Signalled whenever the connection closes. Kept, so that a connection
    // made by a later init (a restart) signals it too.
    void setDisconnectedEvent(EventMonitor* monitor, EventMonitor::Mask mask) override;

    // Rebuilds the filter from a list of data-type names ("all" or empty: all
    // types). An escape sequence the list separator does not know throws.
    void generateDataTypeFilterObject(const std::string& text);
    DataTypeFilter getDataTypeFilter() const;

    // The connection's message handler, on its reception thread.
    bool onReceive(const Error& error, const UmboDataHeader* header, isockstream& stream);

    boost::asio::ip::tcp::endpoint getRemoteEndPoint() const;
    bool isConnected() const;

    // Time-outs of the configuration and state commands and of running and
    // stopping the remote devices (2 s and 10 s); for slow links and tests.
    void setCommandTimeouts(const time_duration& command, const time_duration& deviceCommand);

private:
    // The parameters a connection is made with, taken once per init.
    struct ConnectSettings
    {
        bool handshake = true;
        std::string acceptedDataTypes;
        boost::asio::ip::tcp::endpoint endpoint;
    };

    ResearchTcpIpInterface::pointer getConnection() const;
    // Takes the connection out, unregisters its handler and closes it.
    void releaseConnection(bool sendDisconnect);
    bool getUseConnectHandshake() const;
    time_duration getCommandTimeout() const;
    time_duration getDeviceCommandTimeout() const;
    // The failure of a command without a connection.
    void traceNoConnection(const std::string& what) const;

    // runDevices and stopDevices: command `Id` to the remote manager while
    // this device runs, when the connect handshake is in use; `call` and
    // `commandName` name it in the trace lines.
    template <CommandID Id>
    bool commandRemoteDevices(const char* call, const char* commandName);
    template <class ValueT, class CommandT, class ReplyT>
    bool sendSet(const ValueT& value) const;
    template <class ValueT, class CommandT, class ReplyT>
    ValueT sendGet(bool* ok) const;

    boost::asio::ip::tcp::endpoint m_remoteEndPoint;
    // Guards m_connection, the disconnect event and the time-outs; never held
    // across a command or a close.
    mutable std::mutex m_connectionMutex;
    ResearchTcpIpInterface::pointer m_connection;
    EventMonitor* m_disconnectMonitor = nullptr;
    EventMonitor::Mask m_disconnectMask = 0;
    time_duration m_commandTimeout = kEcuCommandTimeout;
    time_duration m_deviceCommandTimeout = kEcuDeviceCommandTimeout;

    // Touched by the reception thread only.
    SerializableBuffer m_receiveBuffer;
    // Bound to their parameters; these three are guarded by the configuration
    // mutex.
    std::string m_acceptedDataTypes;
    bool m_useConnectHandshake = true;
    DataTypeFilter m_filter;
    // The identifier the republished messages carry, fixed at init.
    std::atomic<UINT8> m_publishId{0};
};

} // namespace vard::research::devices
