#include "research/Manager.hpp"

#include "research/Device.hpp"

namespace vard::research {

Manager::Manager(UINT16 port) : m_systemState(std::make_unique<SystemStateMutexed>())
{
    (void)port; // the command server is not part of this manager yet
}

Manager::~Manager()
{
    DeviceList devices;
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
        devices.swap(m_deviceList);
    }
    for (Device* device : devices) {
        Device::destroy(device);
    }
    m_systemState->setSerializer(nullptr);
}

SystemState Manager::getSystemState() const
{
    return SystemState(*m_systemState);
}

} // namespace vard::research
