// What a device driver needs of the system it runs in: the data bus it
// publishes on and the shared system state it reports into. The Manager
// provides it for the drivers it creates; a test or a tool builds a driver
// with a BasicDeviceContext over a bus and a state of its own.
#pragma once

namespace vard::research {

class Serializer;
class SystemStateMutexed;

class DeviceContext
{
public:
    virtual ~DeviceContext() = default;

    // The bus; it outlives every driver built with this context.
    virtual Serializer& getSerializer() = 0;
    // The shared system state, or null when the driver reports into none.
    virtual SystemStateMutexed* getSystemState() = 0;
};

// A context over a bus and an optional system state owned elsewhere.
class BasicDeviceContext : public DeviceContext
{
public:
    explicit BasicDeviceContext(Serializer& serializer, SystemStateMutexed* systemState = nullptr)
        : m_serializer(serializer), m_systemState(systemState)
    {
    }

    Serializer& getSerializer() override { return m_serializer; }
    SystemStateMutexed* getSystemState() override { return m_systemState; }

private:
    Serializer& m_serializer;
    SystemStateMutexed* m_systemState;
};

} // namespace vard::research
