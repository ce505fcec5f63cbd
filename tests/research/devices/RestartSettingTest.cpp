// The setting WithAutomaticRestart of every scanner family that has a
// restart watchdog: a device whose init failed, started up by its manager
// and asked to run, restarts itself only when the setting is true. With the
// setting false it never gets a restart thread, so it can never restart.
#include "research/config/ConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/messages/Serializer.hpp"
#include "support/DriverFixtures.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vard::research;

namespace {

// A loopback port nobody listens on: every connect is refused at once.
unsigned short refusedPort()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short port = acceptor.local_endpoint().port();
    acceptor.close();
    return port;
}

struct RestartFamily
{
    const char* type;
    std::vector<const char*> portKeys;
};

} // namespace

TEST(RestartSettingTest, AFailedDeviceRestartsItselfOnlyWithAutomaticRestart)
{
    const std::vector<RestartFamily> families = {
        {"KRT21", {"PortNumber"}},   {"KRT65", {"PortNumber"}},
        {"KRT65raw", {"PortNumber"}}, {"Opal", {"PortNumber"}},
        {"VUK8xx", {"PortNumber"}},  {"PLT71", {"TavirPortNumber"}},
        {"PLT76_Tessera", {"TavirPortNumber"}}, {"TXW2", {"PortNumber"}},
        {"TXQ8", {"ZelPortNumber", "TavirPortNumber"}}, {"KQD7000", {"TCPPort"}},
    };
    const std::string port = std::to_string(refusedPort());
    for (const RestartFamily& family : families) {
        for (const bool automatic : {false, true}) {
            SCOPED_TRACE(std::string(family.type) + (automatic ? ", automatic restart" : ", no automatic restart"));
            Serializer bus;
            SystemStateMutexed state;
            BasicDeviceContext context(bus, &state);
            testsupport::DriverEntries entries = {{"DeviceID", "4"},
                                                  {"IPAddress", "127.0.0.1"},
                                                  {"WithAutomaticRestart", automatic ? "true" : "false"}};
            for (const char* key : family.portKeys) {
                entries[key] = port;
            }
            testsupport::TraceCapture trace(TLNote);
            Device::Ptr device(
                DeviceFactory().create(family.type, "x", context, testsupport::driverBlock(family.type, "x", entries)));
            ASSERT_NE(device, nullptr);
            auto* watchdog = dynamic_cast<DeviceStateWatchdog*>(device.get());
            ASSERT_NE(watchdog, nullptr);
            watchdog->setSleepTimeMilliseconds(20);
            EXPECT_FALSE(device->callInit());
            watchdog->signalStartupCompleted(); // as the manager does for an optional device
            device->callRun(); // fails, but for the KRT65raw, whose run only sets the status
            if (automatic) {
                EXPECT_TRUE(testsupport::waitFor([&] { return trace.contains("Note\tTrying to restart device"); }));
            } else {
                EXPECT_FALSE(watchdog->isWatchdogThreadActive()) << "a restart thread was started";
                EXPECT_FALSE(trace.contains("Trying to restart device"));
            }
            watchdog->shutdownWatchdog();
            device->callShutdown();
        }
    }
}
