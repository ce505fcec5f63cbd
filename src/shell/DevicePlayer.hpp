// The workbench's bridge to live devices. It owns the library's device
// Manager (no command listener), runs one worker thread that turns a device
// address into device configuration text and tries the device kinds one
// after the other until one of them comes up, and forwards every message the
// devices publish on the manager's bus to the application's bus.
//
// The controller calls startConnect and disconnect from the GUI thread and
// learns every status change through the callback. While a scanner
// connection is being made or held, every trace line is also published on
// the manager's bus as a Debug log message; the redirected stream hands the
// lines to a thread of its own, so no thread that holds the application
// bus's lock ever waits for the manager bus's lock.
//
// Event bits between the callers, the worker and the drivers:
//   1 worker started, 2 end the worker, 8 connect, 16 disconnect (also
//   raised by a driver whose connection is lost), 32 connect succeeded,
//   64 connect failed or disconnect done.
#pragma once

#include "shell/LiveWorker.hpp"

#include "research/runtime/EventMonitor.hpp"
#include "research/device/Manager.hpp"
#include "research/messages/Serializable.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/TraceOStreamBuf.hpp"
#include "research/runtime/Types.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace vard::research {

class ConfigManagerAbstract;
class DeviceFactory;
class DeviceManagerAbstract;

class DevicePlayer : public LiveWorker
{
public:
    enum PlayerStatus { NotConnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

    enum DevicesToConnectTo {
        ZEL = 0,
        RemoteManager = 1,
        KRT21 = 2,
        KRT65 = 3,
        OPAL = 4,
        PLT71 = 5,
        NumDevicesToConnectTo = 6
    };

    enum Event : EventMonitor::Mask {
        EventStarted = 1,
        EventStop = 2,
        EventConnect = 8,
        EventDisconnect = 16,
        EventConnected = 32,
        EventDone = 64
    };

    // The multi-layer scanner's generation at host and port: 1, 3, or -1.
    using VersionProbe = std::function<int(const std::string& host, UINT16 port)>;

    struct Options
    {
        // Without a request for this long while not connected, the worker ends.
        time_duration idleTimeout = boost::posix_time::seconds(20);
        // How long disconnect waits for the worker before it stops it.
        time_duration disconnectTimeout = boost::posix_time::seconds(30);
        // The pause before a found scanner is asked to measure.
        time_duration scannerSettleTime = boost::posix_time::milliseconds(250);
        // How long the check before the kinds waits for the host to accept
        // or refuse a TCP connection.
        time_duration portCheckTimeout = boost::posix_time::seconds(3);
        // Null: the multi-layer driver's own probe.
        VersionProbe versionProbe;
        // The manager's device factory; null: the system's own.
        std::function<std::unique_ptr<DeviceFactory>()> deviceFactory;
    };

    DevicePlayer(Serializer* applicationBus, std::function<void(PlayerStatus)> statusCallback);
    DevicePlayer(Serializer* applicationBus, std::function<void(PlayerStatus)> statusCallback,
                 const Options& options);
    DevicePlayer(const DevicePlayer&) = delete;
    DevicePlayer& operator=(const DevicePlayer&) = delete;
    // Disconnects, stops the worker, restores the trace output, then the
    // manager goes (it shuts down and deletes every device).
    ~DevicePlayer() override;

    // LiveWorker. An address holding a double quote or a control character,
    // or extra text holding a control character other than line feeds and
    // tabs, is refused (Error trace, false).
    bool startConnect(const std::string& address, const std::string& extraText) override;
    bool disconnect() override;
    bool isConnected() const override;
    std::string getFailureReason() const override;
    bool readSystemState(FileConfigValues& config, SystemState& state) override;
    bool beginDeviceUse() override;
    void endDeviceUse() override;
    zel::ZelFlashTarget* getFlashTarget() override;

    bool isThreadRunning() const;
    PlayerStatus getStatus() const;
    Manager* getManager() { return m_manager.get(); }
    // The remote manager device's interfaces when the manager holds one,
    // else the manager's own. The pointers are valid while connected.
    ConfigManagerAbstract* getConfigManager() override;
    DeviceManagerAbstract* getDeviceManager();

    // New objects that the caller owns.
    Serializable* getBuffer(DataType type);
    Serializable* copyBuffer(const Serializable& message);

    Serializer* activateZEL3ReplayMode(UINT32 value);
    void deactivateZEL3ReplayMode(UINT32 value);

    // Stores the address that the text builders use; startConnect stores
    // the address it is given.
    void setAddress(const std::string& address);
    // The configuration texts, built from the stored address.
    std::string getECUConfigString() const;
    std::string getKRT21ConfigString() const;
    std::string getKRT65ConfigString() const;
    std::string getOPALConfigString() const;
    std::string getPLT71ConfigString() const;
    std::string getZEL3ConfigString() const;
    std::string getZEL1ConfigString() const;
    std::string getCANObjectInterpreterConfigString() const;
    static std::string getDDConfigString();

    // Whether the text can stand as a value in a configuration text: no
    // double quote and no control character.
    static bool isConfigValueSafe(const std::string& text);

private:
    void startThread();
    void stopThread();
    void joinThread();
    void thread();
    // Before any kind is tried: the port is a port number, a host name in
    // the address is resolved (once for the whole attempt, and replaced by
    // its numeric address), and the host accepts a TCP connection on the
    // port (without a port: on one of the kinds' default ports). False, with
    // the reason stored, when one of these fails.
    bool th_checkAddress();
    bool th_resolveAddress();
    bool th_connect(Manager& manager, DevicesToConnectTo kind);
    bool th_connectKind(Manager& manager, DevicesToConnectTo kind);
    void th_disconnect(Manager& manager, DevicesToConnectTo kind);
    bool initWithText(Manager& manager, const std::string& text);
    void setFailureReason(const std::string& reason);
    // Why the attempt that just failed found no device, after the kinds
    // had tried for that long.
    std::string th_failureReason(std::chrono::steady_clock::duration tried) const;
    void setStatus(PlayerStatus status);
    bool managerMsgHandler(const Serializable& message, UINT8 deviceId);
    void redirectTrace();
    void restoreTrace();
    void armDisconnectEvent(Device& device);
    // Waits until no device use is held, then refuses new ones until the
    // devices are shut down (endDevicesGoing).
    void waitForDeviceUsers();
    void endDevicesGoing();
    std::string getAddress() const;
    // The host (the address up to its first colon) and the port text behind
    // the colon, empty when there is none.
    std::string getHost() const;
    std::string getPortText() const;

    std::unique_ptr<Manager> m_manager;
    std::thread m_worker;
    Serializer* m_applicationBus;
    mutable std::mutex m_mutex;
    EventMonitor m_events;
    std::function<void(PlayerStatus)> m_statusCallback;
    SerializableFactory m_factory;
    Options m_options;
    bool m_running = false;
    PlayerStatus m_status = NotConnected;
    std::string m_address;
    std::unique_ptr<TraceOStreamBuf> m_traceRedirector;
    std::ostream* m_rememberedTraceOutput = nullptr;
    unsigned m_rememberedTraceFlags = 31;
    std::string m_extraText;
    std::string m_failureReason;
    // Touched under the manager bus's lock only.
    bool m_forwarding = false;
    Serializer::HandlerId m_managerHandler;
    // Device uses of the GUI thread (beginDeviceUse).
    std::mutex m_useMutex;
    std::condition_variable m_useDone;
    int m_deviceUsers = 0;
    bool m_devicesGoing = false;
};

} // namespace vard::research
