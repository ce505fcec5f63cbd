// What the controller asks of the live-connection worker: start a connection
// to an address, close it, and report every status change through the
// callback given at construction (0 not connected, 1 connecting, 2
// connected, 3 disconnecting). Reports may come from the worker's own thread
// or, for 1 from startConnect and 0 from disconnect, from the caller's.
#pragma once

#include <functional>
#include <string>

namespace vard::research {
class ConfigManagerAbstract;
class FileConfigValues;
class SystemState;
namespace zel {
class ZelFlashTarget;
} // namespace zel
} // namespace vard::research

class LiveWorker
{
public:
    using StatusCallback = std::function<void(int status)>;

    virtual ~LiveWorker() = default;

    // GUI thread: false when a connection is being made or held already, or
    // when the request cannot be served (nothing changes then).
    virtual bool startConnect(const std::string& address, const std::string& extraText) = 0;
    // GUI thread: closes the connection; false when there is none.
    virtual bool disconnect() = 0;
    virtual bool isConnected() const = 0;
    // Why the last connection attempt failed, for the user (lower case, no
    // full stop); empty when unknown.
    virtual std::string getFailureReason() const { return {}; }
    // GUI thread: the whole configuration and the system state of the live
    // system (of the remote manager when the connection goes through one);
    // false when there is no system to ask.
    virtual bool readSystemState(vard::research::FileConfigValues& /*config*/,
                                 vard::research::SystemState& /*state*/)
    {
        return false;
    }

    // A device called from the GUI thread must outlive the call: between
    // beginDeviceUse and endDeviceUse the worker does not shut the devices
    // down (a disconnection, also one the driver raised, waits). False when
    // the devices are going already: then none may be used.
    virtual bool beginDeviceUse() { return true; }
    virtual void endDeviceUse() {}
    // The connection's first second-generation multi-layer scanner, or null;
    // to be used only inside a device use.
    virtual vard::research::zel::ZelFlashTarget* getFlashTarget() { return nullptr; }
    // The configuration manager of the live system (of the remote manager
    // when the connection goes through one), or null; valid while connected.
    virtual vard::research::ConfigManagerAbstract* getConfigManager() { return nullptr; }

    // A device use for a scope; release() ends it early.
    class DeviceUse
    {
    public:
        explicit DeviceUse(LiveWorker& worker) : m_worker(&worker), m_held(worker.beginDeviceUse()) {}
        ~DeviceUse() { release(); }
        DeviceUse(const DeviceUse&) = delete;
        DeviceUse& operator=(const DeviceUse&) = delete;
        explicit operator bool() const { return m_held; }
        void release()
        {
            if (m_held) {
                m_held = false;
                m_worker->endDeviceUse();
            }
        }

    private:
        LiveWorker* m_worker;
        bool m_held;
    };
};
