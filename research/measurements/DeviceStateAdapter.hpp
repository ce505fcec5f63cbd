// The mixin through which a device reports its state into the shared system
// state, for its device category. A laser scanner adapter takes the next free
// scanner slot when it is connected.
#pragma once

#include "research/measurements/SystemState.hpp"
#include "research/runtime/Types.hpp"

namespace vard::research {

class DeviceStateAdapter
{
public:
    // `state` may be null (reports are then dropped with a Warning).
    DeviceStateAdapter(SystemState* state, SystemState::DeviceCategory category);
    DeviceStateAdapter(const DeviceStateAdapter&) = delete;
    DeviceStateAdapter& operator=(const DeviceStateAdapter&) = delete;
    virtual ~DeviceStateAdapter();

    virtual void setUnused();
    virtual void setNotConnected();
    virtual void setTemporaryMissingData();
    virtual void setRunning();

    // Connects to `state` (null disconnects). The first laser scanner slot
    // moves to the next unused one. The state recorded in the previous
    // system state is carried over; a first connection reports NOT_CONNECTED.
    // Called before the device's threads run.
    void setSystemState(SystemState* state);
    SystemState* getSystemState() const { return m_systemState; }
    SystemState::DeviceCategory getCategory() const { return m_category; }

    void set(SystemState::StateValue value) const;
    void setStateDeviceID(UINT8 deviceId) const;
    // UNUSED (with a Note) when no system state is connected.
    SystemState::StateValue get() const;

private:
    SystemState* m_systemState;
    SystemState::DeviceCategory m_category;
};

} // namespace vard::research
