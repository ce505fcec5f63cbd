// Driver tests make their device as the manager does: the device factory
// builds it from a configuration block. The block holds the test's defaults
// (identifier, peer address and port, ...) with the entries a case sets
// over them.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"

#include <map>
#include <memory>
#include <string>

namespace testsupport {

using DriverEntries = std::map<std::string, std::string>;

// A network driver's entries against a fake peer on loopback: its
// identifier, the peer's port under `portKey`, and no automatic restart (the
// tests start every attempt themselves).
inline DriverEntries loopbackPeerEntries(const std::string& deviceId, unsigned short port,
                                         const std::string& portKey = "PortNumber")
{
    return {{"DeviceID", deviceId},
            {"IPAddress", "127.0.0.1"},
            {portKey, std::to_string(port)},
            {"WithAutomaticRestart", "false"}};
}

// The block of `type` named `name`: `defaults`, with `entries` over them.
inline vard::research::ConfigValues driverBlock(const std::string& type, const std::string& name,
                                                const DriverEntries& defaults, const DriverEntries& entries = {})
{
    vard::research::ConfigValues values(type, name);
    for (const auto& [key, value] : defaults) {
        values.insert_or_assign(key, value);
    }
    for (const auto& [key, value] : entries) {
        values.insert_or_assign(key, value);
    }
    return values;
}

// The device the factory makes from that block, as class Driver; null when
// it makes none or one of another class.
template <class Driver>
std::unique_ptr<Driver, vard::research::Device::Deleter>
makeDriver(vard::research::DeviceContext& context, const std::string& type, const std::string& name,
           const DriverEntries& defaults, const DriverEntries& entries = {})
{
    vard::research::Device::Ptr device(
        vard::research::DeviceFactory().create(type, name, context, driverBlock(type, name, defaults, entries)));
    auto* driver = dynamic_cast<Driver*>(device.get());
    if (driver == nullptr) {
        return nullptr;
    }
    device.release();
    return std::unique_ptr<Driver, vard::research::Device::Deleter>(driver);
}

} // namespace testsupport
