// Command-protocol scanner drivers started as the manager starts them
// (callInit, then callRun), each against a fake scanner of its own that
// answers as a scanner its type accepts. Decoding tests feed their telegrams
// to such a device: only a started device publishes what it receives.
//
// The fakes live as long as this object; declare it before the drivers.
#pragma once

#include "research/device/DeviceContext.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/KrtScripts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class StartedDrivers
{
public:
    template <class Driver>
    using Ptr = std::unique_ptr<Driver, vard::research::Device::Deleter>;

    // The driver of `type` made from `defaults` with `entries` over them,
    // pointed at a new fake, given `prepare` (a clock, a pulse source) and
    // started; null when the factory makes none.
    template <class Driver>
    Ptr<Driver> start(vard::research::DeviceContext& context, const std::string& type, const std::string& name,
                      DriverEntries defaults, const DriverEntries& entries,
                      const std::function<void(Driver&)>& prepare = {})
    {
        FakeScanner& peer = *m_peers.emplace_back(std::make_unique<FakeScanner>());
        addStartableAnswers(peer, type);
        defaults["IPAddress"] = "127.0.0.1";
        defaults["PortNumber"] = std::to_string(peer.getPort());
        Ptr<Driver> driver = makeDriver<Driver>(context, type, name, defaults, entries);
        if (!driver) {
            ADD_FAILURE() << "no " << type << " made";
            return driver;
        }
        if (prepare) {
            prepare(*driver);
        }
        EXPECT_TRUE(driver->callInit()) << type << " did not initialise";
        EXPECT_TRUE(driver->callRun()) << type << " did not run";
        return driver;
    }

    // The fake of the driver started last.
    FakeScanner& lastPeer() { return *m_peers.back(); }

private:
    std::vector<std::unique_ptr<FakeScanner>> m_peers;
};

} // namespace testsupport
