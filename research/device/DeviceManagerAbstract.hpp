// The interface of a device system that can be run and stopped as a whole
// and reports its system state: the local Manager, and the remote-manager
// device that drives a Manager elsewhere.
#pragma once

#include "research/measurements/SystemState.hpp"

namespace vard::research {

class DeviceManagerAbstract
{
public:
    virtual bool runDevices() = 0;
    virtual bool stopDevices() = 0;
    virtual ~DeviceManagerAbstract() = default;
    virtual SystemState getSystemState() const = 0;
};

} // namespace vard::research
