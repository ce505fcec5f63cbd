// Small fake drivers for tests of the device framework: they count the calls
// of init, shutdown, run and stop, answer with results the test sets, and
// can be made to throw. FakeDevice also has a restart watchdog (category
// given, CAMERA by default); PlainFakeDevice has none.
//
// Build them with FakeDevice::create / PlainFakeDevice::create: devices are
// deleted through Device::destroy only.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemState.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace testsupport {

// Counters and scripted answers shared by both fakes.
class FakeDeviceScript
{
public:
    enum Step { None, Init, Run, Stop, Shutdown };

    std::atomic<int> initCalls{0};
    std::atomic<int> shutdownCalls{0};
    std::atomic<int> runCalls{0};
    std::atomic<int> stopCalls{0};

    // Results of the driver's own part of init, and of run and stop.
    std::atomic<bool> initResult{true};
    std::atomic<bool> runResult{true};
    std::atomic<bool> stopResult{true};
    // The step that throws std::runtime_error("fake failure").
    std::atomic<Step> throwIn{None};
    // Called at the start of every step, on the calling thread; set it before
    // any thread may call the device.
    std::function<void(Step)> hook;

    // Waits (bounded) until `condition` holds; re-checked after every call.
    bool waitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds bound = std::chrono::seconds(30)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, condition);
    }

protected:
    void count(std::atomic<int>& counter, Step step)
    {
        if (hook) {
            hook(step);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++counter;
        }
        m_changed.notify_all();
        if (throwIn.load() == step) {
            throw std::runtime_error("fake failure");
        }
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
};

// Without a watchdog.
class PlainFakeDevice : public vard::research::Device, public FakeDeviceScript
{
public:
    using Ptr = std::unique_ptr<PlainFakeDevice, vard::research::Device::Deleter>;

    static Ptr create(const std::string& name, vard::research::Serializer& bus,
                      const vard::research::ConfigValues& block)
    {
        return Ptr(new PlainFakeDevice(name, bus, block));
    }

    // A block of this type with the given entries.
    static vard::research::ConfigValues block(const std::string& name, const std::string& deviceId)
    {
        vard::research::ConfigValues values("FakeDevice", name);
        if (!deviceId.empty()) {
            values["DeviceID"] = deviceId;
        }
        return values;
    }

    bool init() override
    {
        count(initCalls, Init);
        return Device::init() && initResult.load();
    }
    void shutdown() override
    {
        count(shutdownCalls, Shutdown);
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
    bool run() override
    {
        count(runCalls, Run);
        const bool ok = runResult.load();
        if (ok) {
            setDeviceStatus(vard::research::DeviceInfo::DEVICE_RUNNING);
        }
        return ok;
    }
    bool stop() override
    {
        count(stopCalls, Stop);
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_INITIALIZED);
        return stopResult.load();
    }

protected:
    PlainFakeDevice(const std::string& name, vard::research::Serializer& bus,
                    const vard::research::ConfigValues& block)
        : Device("FakeDevice", name, bus)
    {
        fillValuesValidateOrExcept(block);
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
    ~PlainFakeDevice() override { setDeviceStatus(vard::research::DeviceInfo::DEVICE_NONE); }
};

// With a restart watchdog. A successful run reports RUNNING; with
// reportLossOnStop, stop reports NOT_CONNECTED, as a driver does whose
// connection ends with the measuring.
class FakeDevice : public vard::research::Device,
                   public vard::research::DeviceStateWatchdog,
                   public FakeDeviceScript
{
public:
    using Ptr = std::unique_ptr<FakeDevice, vard::research::Device::Deleter>;

    static Ptr create(const std::string& name, vard::research::Serializer& bus,
                      const vard::research::ConfigValues& block,
                      vard::research::SystemState::DeviceCategory category = vard::research::SystemState::CAMERA)
    {
        return Ptr(new FakeDevice(name, bus, block, category));
    }

    std::atomic<bool> reportLossOnStop{false};

    bool init() override
    {
        count(initCalls, Init);
        return Device::init() && initResult.load();
    }
    void shutdown() override
    {
        count(shutdownCalls, Shutdown);
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
    bool run() override
    {
        count(runCalls, Run);
        const bool ok = runResult.load();
        if (ok) {
            setDeviceStatus(vard::research::DeviceInfo::DEVICE_RUNNING);
            setRunning();
        }
        return ok;
    }
    bool stop() override
    {
        count(stopCalls, Stop);
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_INITIALIZED);
        if (reportLossOnStop.load()) {
            setNotConnected();
        }
        return stopResult.load();
    }

protected:
    FakeDevice(const std::string& name, vard::research::Serializer& bus, const vard::research::ConfigValues& block,
               vard::research::SystemState::DeviceCategory category)
        : Device("FakeDevice", name, bus), DeviceStateWatchdog(category, this)
    {
        fillValuesValidateOrExcept(block);
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
    ~FakeDevice() override { setDeviceStatus(vard::research::DeviceInfo::DEVICE_NONE); }
};

} // namespace testsupport
