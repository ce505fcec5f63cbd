// A device without hardware (type name "TriggerDevice") that publishes a
// numbered Trigger on its bus every "WaitTime": the first one a wait time
// after run, then one at the first 10 ms step at which the wait time has
// passed since the previous one. Numbers run 0, 1, 2 ... over the life of the
// object, across stop and run.
//
// Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/TimerTimeout.hpp"
#include "research/runtime/Types.hpp"
#include "research/runtime/VardThread.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace vard::research {

class ConfigValues;
class ParamTime;

namespace devices {

class TriggerDevice : public Device
{
public:
    using Ptr = std::unique_ptr<TriggerDevice, Device::Deleter>;

    TriggerDevice(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                  const ConfigValues& values);

    static std::string getDefaultTypeName() { return "TriggerDevice"; }

    bool init() override;
    // Does nothing.
    void shutdown() override;
    // Starts the trigger thread with the current "WaitTime"; a second run
    // while it runs changes nothing.
    bool run() override;
    bool stop() override;
    // Whether the trigger thread runs.
    virtual bool isTriggering() const;

    // One step of the trigger thread.
    void triggerThreadFunction(bool& end, UINT16& sleepMilliseconds);
    // Publishes the next numbered trigger.
    void sendTriggerMsg();

protected:
    ~TriggerDevice() override;

private:
    ParamTime* m_paramTriggerTime = nullptr;
    TimerTimeout m_timeout;     // trigger thread only, once it runs
    UINT32 m_triggerCounter = 0; // trigger thread only, once it runs
    VardThread m_triggerThread;
    // Serialises run and stop.
    mutable std::recursive_mutex m_controlMutex;
};

} // namespace devices
} // namespace vard::research
