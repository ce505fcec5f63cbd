// The root of a running device system: it owns the data bus on which every
// device publishes, the devices (in the order of their creation, guarded by
// the device-list lock) and the shared system state.
#pragma once

#include "research/Serializer.hpp"
#include "research/SystemState.hpp"
#include "research/SystemStateMutexed.hpp"
#include "research/Types.hpp"

#include <list>
#include <memory>
#include <mutex>

namespace vard::research {

class Device;

class Manager
{
public:
    using DeviceList = std::list<Device*>;

    explicit Manager(UINT16 port);
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    // Deletes the devices left in the list (Device::destroy).
    virtual ~Manager();

    Serializer& getSerializer() { return m_serializer; }

    // A copy of the system state, taken under its own lock.
    SystemState getSystemState() const;
    // The owned system state, for the arrival watchdog.
    SystemStateMutexed* getSystemState() { return m_systemState.get(); }

    // Walk it only while holding getDeviceListMutex().
    const DeviceList& getDeviceList() const { return m_deviceList; }
    std::recursive_mutex& getDeviceListMutex() const { return m_deviceListMutex; }

protected:
    Serializer m_serializer;
    // Owned devices.
    DeviceList m_deviceList;
    std::unique_ptr<SystemStateMutexed> m_systemState;
    mutable std::recursive_mutex m_deviceListMutex;
};

} // namespace vard::research
