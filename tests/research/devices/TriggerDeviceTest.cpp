/*
 * Runs a trigger device on a local bus and checks which triggers it publishes and when. The
 * numbering tests build the device from a wait time given as text, attach a recorder to the same
 * bus before callRun so that trigger 0 is not missed, and wait for a count of messages instead of
 * sleeping. Trigger numbers are compared with their place in the recording, so a lost, repeated or
 * reordered trigger shows. Gaps are held to a lower limit slightly below the wait, which a slow
 * machine does not break.
 */
#include "research/devices/TriggerDevice.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/Trigger.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/DriverFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace vard::research;
using devices::TriggerDevice;
namespace pt = boost::posix_time;

namespace {

struct TriggerDeviceFixture : ::testing::Test
{
    Serializer bus;
    BasicDeviceContext context{bus};

    TriggerDevice::Ptr make(const std::string& waitTime)
    {
        const testsupport::DriverEntries entries = {
            {"DeviceID", "12"},
            {"WaitTime", waitTime},
        };
        return testsupport::makeDriver<TriggerDevice>(context, "TriggerDevice", "trigger", entries);
    }
};

std::vector<UINT32> triggerNumbers(const testsupport::BusCapture& recorder)
{
    std::vector<UINT32> numbers;
    for (const Trigger& t : recorder.messages<Trigger>()) {
        numbers.push_back(t.getNumber());
    }
    return numbers;
}

} // namespace

TEST_F(TriggerDeviceFixture, AWaitInSecondsGivesNumberedTriggersTheFirstAfterOneWait)
{
    // Must stay equal to the text given to make below, since the time limits in this test are
    // worked out from it.
    constexpr long kWaitMs = 300;
    auto device = make("0.3 s");
    ASSERT_TRUE(device);
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    // Taken before callRun, so the measured time to the first trigger can come out longer than the
    // real wait but not shorter.
    const pt::ptime started = universalTime();
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(recorder.waitForCount(3, std::chrono::seconds(10)));
    ASSERT_TRUE(device->callStop());
    const auto records = recorder.records();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(triggerNumbers(recorder)[0], 0u);
    EXPECT_EQ(triggerNumbers(recorder)[1], 1u);
    EXPECT_EQ(triggerNumbers(recorder)[2], 2u);
    EXPECT_GE(records[0].arrival - started, pt::milliseconds(kWaitMs - 10));
    // On average below one and a half waits a trigger: a doubled wait takes
    // two, while a loaded machine delays single triggers, not all.
    const pt::time_duration span = records.back().arrival - started;
    // The limit is 450 ms a trigger: with three records 1350 ms, while doubled waits would need
    // 1800 ms. The count is taken from the recording because more than three may have arrived
    // before the stop.
    EXPECT_LT(span, pt::milliseconds(kWaitMs * 3 / 2 * static_cast<long>(records.size())));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, DataTypeTrigger);
        EXPECT_EQ(records[i].deviceId, 12);
        EXPECT_EQ(recorder.messages<Trigger>()[i].getDeviceID(), 12);
        if (i > 0) {
            const pt::time_duration gap = records[i].arrival - records[i - 1].arrival;
            EXPECT_GE(gap, pt::milliseconds(kWaitMs - 10));
        }
    }
}

TEST_F(TriggerDeviceFixture, StopAndRunGoOnNumberingAndASecondRunChangesNothing)
{
    auto device = make("50 ms");
    ASSERT_TRUE(device);
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(recorder.waitForCount(2));
    {
        testsupport::TraceCapture trace;
        // Neither restarts the wait nor starts a second thread.
        EXPECT_TRUE(device->callRun());
        EXPECT_TRUE(trace.contains("Debug\tDuplicate RUN command: TriggerDevice \"trigger\" is running already. "
                                   "Ignoring command."));
    }
    ASSERT_TRUE(device->callStop());
    EXPECT_FALSE(device->isTriggering());
    EXPECT_TRUE(device->callStop()); // a second stop does nothing
    // Marks the end of the first run. It is the base for the next wait count, as the recorder is
    // not cleared, and the end of the gap check below.
    const std::size_t before = recorder.size();
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(recorder.waitForCount(before + 2));
    device->callStop();
    const std::vector<UINT32> numbers = triggerNumbers(recorder);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], i) << "no number repeated or skipped";
    }
    // One thread: consecutive triggers are at least one wait time apart.
    const auto records = recorder.records();
    // Ends before the first trigger of the second run, whose gap also holds the time the device
    // stood still. 45 ms is the 50 ms wait less some slack.
    for (std::size_t i = 1; i < before; ++i) {
        EXPECT_GE(records[i].arrival - records[i - 1].arrival, pt::milliseconds(45));
    }
}

TEST_F(TriggerDeviceFixture, AWaitBelowTheStepGivesOneTriggerPerStep)
{
    auto device = make("1 ms");
    ASSERT_TRUE(device);
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(recorder.waitForCount(6));
    device->callStop();
    const auto records = recorder.records();
    for (std::size_t i = 1; i < records.size(); ++i) {
        // The gap must not shrink to the configured 1 ms; it is held to at least 9 ms.
        EXPECT_GE(records[i].arrival - records[i - 1].arrival, pt::milliseconds(9)) << i;
    }
}

TEST_F(TriggerDeviceFixture, SurvivesTheLifecycle)
{
    testsupport::LifecycleOptions options;
    options.make = [this] { return Device::Ptr(make("20 ms").release()); };
    options.whileRunning = [this](Device&) {
        // A new recorder counts from zero, so a trigger published before it was attached does not
        // satisfy the wait.
        testsupport::BusCapture recorder(bus);
        EXPECT_TRUE(recorder.waitForCount(1));
    };
    testsupport::checkLifecycle(options);
}

// Over twenty starts the numbering goes on: no trigger that was counted is
// lost at a start or a stop, none is published twice.
TEST_F(TriggerDeviceFixture, TwentyStartsGoOnNumberingWithoutAGapOrARepeat)
{
    auto device = make("20 ms");
    ASSERT_TRUE(device);
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    for (int start = 0; start < 20; ++start) {
        SCOPED_TRACE(::testing::Message() << "start " << start + 1);
        // Taken anew for each start: the wait must be met by two triggers of this run, so twenty
        // starts give at least the 40 numbers asked for below.
        const std::size_t before = recorder.size();
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(recorder.waitForCount(before + 2));
        ASSERT_TRUE(device->callStop());
    }
    device->callShutdown();
    const std::vector<UINT32> numbers = triggerNumbers(recorder);
    ASSERT_GE(numbers.size(), 40u);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], i) << "no number repeated or skipped";
    }
}
