// A Manager whose device factory builds the fake drivers of FakeDevice.hpp:
// type "FakeDevice" (with restart watchdog) and "PlainFakeDevice" (without).
// Every step of every fake is written to one event log ("init a", "run b",
// ...), which outlives the devices, so tests can check order and that a
// device was shut down before it went. A per-object-name setup lets a test
// script a device before the manager initialises it.
#pragma once

#include "research/device/ConfigManager.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/device/InterfaceFactory.hpp"
#include "research/device/Manager.hpp"

#include "support/FakeDevice.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class FakeDeviceLog
{
public:
    using Setup = std::function<void(vard::research::Device&, FakeDeviceScript&)>;

    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // The events that begin with `prefix` ("init ", "run " ...).
    std::vector<std::string> only(const std::string& prefix) const
    {
        std::vector<std::string> result;
        for (const std::string& e : events()) {
            if (e.rfind(prefix, 0) == 0) {
                result.push_back(e);
            }
        }
        return result;
    }
    int count(const std::string& event) const
    {
        const auto all = events();
        return static_cast<int>(std::count(all.begin(), all.end(), event));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    // Applied to the device of that object name when it is created.
    std::map<std::string, Setup> setup;

    template <class Fake>
    Fake* prepare(Fake* device)
    {
        const std::string name = device->getName();
        device->hook = [this, name](FakeDeviceScript::Step step) { add(stepName(step) + " " + name); };
        const auto it = setup.find(name);
        if (it != setup.end()) {
            it->second(*device, *device);
        }
        return device;
    }

    static std::string stepName(FakeDeviceScript::Step step)
    {
        switch (step) {
        case FakeDeviceScript::Init: return "init";
        case FakeDeviceScript::Run: return "run";
        case FakeDeviceScript::Stop: return "stop";
        case FakeDeviceScript::Shutdown: return "shutdown";
        default: return "none";
        }
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A manager publishes its device list every second; a listener keeps its bus
// from tracing, at a moment no test controls, that nobody receives it.
inline void listenToDeviceList(vard::research::Manager& manager)
{
    using namespace vard::research;
    manager.getSerializer().registerMessageHandler([](const Serializable&, UINT8) { return true; },
                                                   DataTypeFilter::single(DataTypeSystemState2), "device list");
}

// The log must outlive the manager.
inline std::unique_ptr<vard::research::Manager> makeFakeManager(FakeDeviceLog& log)
{
    using namespace vard::research;
    auto factory = std::make_unique<DeviceFactory>();
    factory->addClass("FakeDevice", [&log](const std::string&, const std::string& name, DeviceContext& context,
                                           const ConfigValues& block) -> Device* {
        return log.prepare(FakeDevice::create(name, context.getSerializer(), block).release());
    });
    factory->addClass("PlainFakeDevice", [&log](const std::string&, const std::string& name, DeviceContext& context,
                                                const ConfigValues& block) -> Device* {
        return log.prepare(PlainFakeDevice::create(name, context.getSerializer(), block).release());
    });
    auto manager = std::make_unique<Manager>(std::make_unique<InterfaceFactory>(), std::move(factory), 0);
    listenToDeviceList(*manager);
    return manager;
}

// One text block; `extra` holds further "name = value" lines.
inline std::string fakeBlock(const std::string& type, const std::string& name, int deviceId,
                             const std::string& extra = "")
{
    return "BEGIN " + type + " \"" + name + "\"\n  DeviceID = " + std::to_string(deviceId) +
           "\n  WithAutomaticRestart = false\n" + extra + "END\n";
}

} // namespace testsupport
