#include "research/measurements/SystemStateMutexed.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/messages/Serializer.hpp"

#include "support/ManualClock.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::ManualClock;
using testsupport::TraceCapture;

namespace {

using SS = SystemState;
using boost::posix_time::milliseconds;

// Keeps a copy of every system state published on a bus.
class StateListener
{
public:
    explicit StateListener(Serializer& bus)
    {
        DataTypeFilter filter;
        filter.add(DataTypeSystemState);
        bus.registerMessageHandler(
            [this](const Serializable& msg, UINT8 deviceId) {
                const auto* state = dynamic_cast<const SystemState*>(&msg);
                std::lock_guard<std::mutex> lock(m_mutex);
                if (state != nullptr && deviceId == 0) {
                    m_states.push_back(*state);
                } else {
                    ++m_unexpected;
                }
                return true;
            },
            filter, "StateListener");
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states.size();
    }
    SystemState last() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states.back();
    }
    int unexpected() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unexpected;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SystemState> m_states;
    int m_unexpected = 0;
};

// A message as a device publishes it.
const LogMsg kDeviceMessage("x", TLNote);

TEST(SystemStateMutexedTest, AttachingPublishesOnceAndDetachingUnregisters)
{
    Serializer bus;
    StateListener listener(bus);
    const std::size_t handlersBefore = bus.getNumberOfHandlers();
    {
        SystemStateMutexed state;
        state.set(SS::GPS, SS::RUNNING); // detached: nothing to publish on
        state.setSerializer(&bus);
        EXPECT_EQ(listener.count(), 1u);
        EXPECT_EQ(listener.last().get(SS::GPS), SS::RUNNING);
        EXPECT_EQ(bus.getNumberOfHandlers(), handlersBefore + 1);
        // The same bus again keeps the one registration.
        state.setSerializer(&bus);
        EXPECT_EQ(bus.getNumberOfHandlers(), handlersBefore + 1);
        EXPECT_EQ(listener.count(), 2u);

        state.reset();
        state.setSerializer(nullptr);
        EXPECT_EQ(bus.getNumberOfHandlers(), handlersBefore);
        state.set(SS::GPS, SS::RUNNING);
        EXPECT_EQ(listener.count(), 2u);

        state.setSerializer(&bus);
        EXPECT_EQ(listener.count(), 3u);
    }
    // The destructor detached.
    EXPECT_EQ(bus.getNumberOfHandlers(), handlersBefore);
    EXPECT_EQ(listener.unexpected(), 0);
}

// A table of arrivals, silences and arrival-watchdog checks, with the
// category states and publications each step gives.
TEST(SystemStateMutexedTest, ArrivalsAndTimeOutsDriveTheCategories)
{
    enum Action { Arrival, Advance, Check };
    struct Step
    {
        const char* what;
        Action action;
        int value; // device for Arrival, milliseconds for Advance
        SS::StateValue scanner0; // device 3, time-out 300 ms
        SS::StateValue gps;      // device 7, time-out 1000 ms
        SS::StateValue canBus;   // unassigned
        std::size_t publications;
    };
    const SS::StateValue U = SS::UNUSED, N = SS::NOT_CONNECTED, R = SS::RUNNING;
    const Step steps[] = {
        {"attached", Check, 0, N, U, U, 1},
        {"first message of 3", Arrival, 3, R, U, U, 2},
        {"again: no change, no publication", Arrival, 3, R, U, U, 2},
        {"the system's own message", Arrival, 0, R, U, U, 2},
        {"device 255 is no category", Arrival, 255, R, U, U, 2},
        {"device without category", Arrival, 9, R, U, U, 2},
        {"gps", Arrival, 7, R, R, U, 3},
        {"200 ms", Advance, 200, R, R, U, 3},
        {"within the time-out", Check, 0, R, R, U, 3},
        {"400 ms since 3 spoke", Advance, 200, R, R, U, 3},
        {"3 timed out", Check, 0, N, R, U, 4},
        {"once per silence", Advance, 1000, N, R, U, 4},
        {"gps timed out too, 3 not again", Check, 0, N, N, U, 5},
        {"3 is back", Arrival, 3, R, N, U, 6},
        {"gps is back", Arrival, 7, R, R, U, 7},
    };
    const std::map<UINT8, time_duration> timeouts = {{3, milliseconds(300)}, {7, milliseconds(1000)}, {9, milliseconds(10)}};

    ManualClock clock;
    Serializer bus;
    StateListener listener(bus);
    SystemStateMutexed state;
    state.setClock(clock.function());
    state.setDeviceIDOfCategory(SS::LASERSCANNER, 3);
    state.setDeviceIDOfCategory(SS::GPS, 7);
    state.set(SS::LASERSCANNER, SS::NOT_CONNECTED); // as a newly connected scanner
    state.setSerializer(&bus);

    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.action) {
        case Arrival:
            bus.notifyMessageHandlers(kDeviceMessage, static_cast<UINT8>(step.value));
            if (step.value != 0) {
                ptime t;
                ASSERT_TRUE(state.getDeviceArrival(static_cast<UINT8>(step.value), t));
                EXPECT_EQ(t, clock.now());
            }
            break;
        case Advance:
            clock.advance(milliseconds(step.value));
            break;
        case Check:
            // What the arrival watchdog does for each device with a time-out.
            for (const auto& [id, timeout] : timeouts) {
                time_duration elapsed;
                if (state.getByDeviceID(id) == SS::RUNNING &&
                    state.takeTimedOutArrival(id, clock.now(), timeout, elapsed)) {
                    EXPECT_GT(elapsed, timeout);
                    state.setByDeviceID(id, SS::NOT_CONNECTED);
                }
            }
            break;
        }
        EXPECT_EQ(state.getLaserscanner(0), step.scanner0);
        EXPECT_EQ(state.get(SS::GPS), step.gps);
        EXPECT_EQ(state.get(SS::CANBUS), step.canBus);
        EXPECT_EQ(listener.count(), step.publications);
        EXPECT_EQ(listener.last(), state);
    }
    // Device 9 has no category: its arrival stays until the watchdog skips
    // it for not being RUNNING.
    auto arrivals = state.getDeviceArrivals();
    EXPECT_EQ(arrivals->count(9), 1u);
    EXPECT_EQ(arrivals->count(0), 0u);
    EXPECT_EQ(arrivals->count(255), 1u);
    arrivals->erase(9);
    EXPECT_EQ(arrivals->count(9), 0u);
}

TEST(SystemStateMutexedTest, SetPublishesOnlyRealChanges)
{
    Serializer bus;
    StateListener listener(bus);
    SystemStateMutexed state;
    state.setSerializer(&bus);
    ASSERT_EQ(listener.count(), 1u);

    state.set(SS::ECU, SS::UNUSED);
    EXPECT_EQ(listener.count(), 1u);
    {
        TraceCapture trace;
        state.set(SS::ECU, SS::RUNNING);
        EXPECT_EQ(trace.text(), "Debug\tComponent ECU is now in state RUNNING\n");
        state.set(SS::ECU, SS::RUNNING);
        EXPECT_EQ(trace.text(), "Debug\tComponent ECU is now in state RUNNING\n");
    }
    EXPECT_EQ(listener.count(), 2u);

    {
        TraceCapture trace;
        EXPECT_THROW(state.set(SS::ECU, static_cast<SS::StateValue>(9)), std::runtime_error);
        EXPECT_EQ(trace.text(), "Error\tInvalid StateValue (should not be reached)\n");
    }
    EXPECT_EQ(state.get(SS::ECU), SS::RUNNING);
    try {
        state.set(SS::DeviceCategory(14), SS::RUNNING);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "SystemState::get with device index out of range");
    }
    EXPECT_EQ(listener.count(), 2u);
}

// A handler that changes the record while the record is being published:
// the change goes out after that publication, and the last record on the bus
// is the current one.
TEST(SystemStateMutexedTest, ChangesDuringAPublicationAreSentAfterIt)
{
    Serializer bus;
    SystemStateMutexed state;
    std::vector<SS::StateValue> seenCamera;
    DataTypeFilter filter;
    filter.add(DataTypeSystemState);
    bus.registerMessageHandler(
        [&](const Serializable& msg, UINT8) {
            const auto& published = dynamic_cast<const SystemState&>(msg);
            seenCamera.push_back(published.get(SS::CAMERA));
            if (published.get(SS::CAMERA) == SS::NOT_CONNECTED) {
                state.set(SS::CAMERA, SS::TEMPORARY_MISSING_DATA);
            }
            return true;
        },
        filter, "reacting");
    state.setSerializer(&bus);
    state.set(SS::CAMERA, SS::NOT_CONNECTED);
    EXPECT_EQ(seenCamera, (std::vector<SS::StateValue>{SS::UNUSED, SS::NOT_CONNECTED, SS::TEMPORARY_MISSING_DATA}));
    EXPECT_EQ(state.get(SS::CAMERA), SS::TEMPORARY_MISSING_DATA);
    state.setSerializer(nullptr);
}

TEST(SystemStateMutexedTest, ABusDestroyedWhileAttachedIsNotTouched)
{
    SystemStateMutexed state;
    {
        Serializer bus;
        state.setSerializer(&bus);
    }
    // Under the address sanitizer: neither publishing nor detaching reads the
    // destroyed bus.
    state.set(SS::GPS, SS::RUNNING);
    state.setSerializer(nullptr);
    EXPECT_EQ(state.getSerializer(), nullptr);
}

TEST(SystemStateMutexedTest, MovingToAnotherBus)
{
    Serializer first;
    Serializer second;
    StateListener one(first);
    StateListener two(second);
    SystemStateMutexed state;
    state.setDeviceIDOfCategory(SS::CAMERA, 4);
    state.setSerializer(&first);
    state.setSerializer(&second);
    EXPECT_EQ(one.count(), 1u);
    EXPECT_EQ(two.count(), 1u);
    first.notifyMessageHandlers(kDeviceMessage, 4); // no longer listened to
    EXPECT_EQ(state.get(SS::CAMERA), SS::UNUSED);
    second.notifyMessageHandlers(kDeviceMessage, 4);
    EXPECT_EQ(state.get(SS::CAMERA), SS::RUNNING);
    EXPECT_EQ(one.count(), 1u);
    EXPECT_EQ(two.count(), 2u);
}

// The plain recorder records arrivals and states but publishes only when it
// is attached; its set has no publication of its own.
TEST(SystemStateMutexedTest, PlainRecorderPublishesOnAttachOnly)
{
    Serializer bus;
    StateListener listener(bus);
    SystemStateArrivalRecorder recorder;
    recorder.setDeviceIDOfCategory(SS::GPS, 2);
    recorder.setSerializer(&bus);
    EXPECT_EQ(listener.count(), 1u);
    bus.notifyMessageHandlers(kDeviceMessage, 2);
    EXPECT_EQ(recorder.get(SS::GPS), SS::RUNNING);
    EXPECT_EQ(listener.count(), 1u);
    EXPECT_EQ(recorder.getDeviceArrivals()->count(2), 1u);
}

// Device threads publish on the bus while the record is read, copied,
// serialised and changed elsewhere, and a handler reads the record from
// inside the bus's notification. Under the thread sanitizer this shows that
// no data race and no lock-order inversion exists between the record's mutex
// and the bus's lock.
TEST(SystemStateMutexedTest, ConcurrentUseHasNoRaceAndNoDeadlock)
{
    constexpr int kDevices = 4;
    constexpr int kMessages = 1500;
    Serializer bus;
    StateListener listener(bus);
    SystemStateMutexed state;
    for (int d = 0; d < kDevices; ++d) {
        state.setDeviceIDOfCategory(static_cast<SS::DeviceCategory>(SS::LASERSCANNER + d), static_cast<UINT8>(10 + d));
    }
    std::atomic<long> readsInHandler{0};
    bus.registerMessageHandler(
        [&](const Serializable&, UINT8) {
            if (state.allOk() || state.size() == 14) {
                ++readsInHandler;
            }
            return true;
        },
        DataTypeFilter::allTypes(), "reader");
    state.setSerializer(&bus);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int d = 0; d < kDevices; ++d) {
        threads.emplace_back([&, d] {
            for (int i = 0; i < kMessages; ++i) {
                bus.notifyMessageHandlers(kDeviceMessage, static_cast<UINT8>(10 + d));
            }
        });
    }
    // The arrival watchdog's part: declare devices silent now and then.
    std::thread watchdog([&] {
        while (!stop.load()) {
            for (int d = 0; d < kDevices; ++d) {
                time_duration elapsed;
                const UINT8 id = static_cast<UINT8>(10 + d);
                if (state.takeTimedOutArrival(id, universalTime() + boost::posix_time::hours(1),
                                              milliseconds(0), elapsed)) {
                    state.setByDeviceID(id, SS::NOT_CONNECTED);
                }
            }
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            const SystemState copy(state);
            std::ostringstream os;
            state.write(os);
            EXPECT_EQ(os.str().size(), 28u);
            (void)copy.toCANMessage();
            (void)state.getNumLaserscannerUsed();
            std::this_thread::yield();
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    stop = true;
    watchdog.join();
    reader.join();

    // One more message of every device: all of them run at the end, and the
    // last record on the bus says so.
    for (int d = 0; d < kDevices; ++d) {
        bus.notifyMessageHandlers(kDeviceMessage, static_cast<UINT8>(10 + d));
    }
    for (int d = 0; d < kDevices; ++d) {
        EXPECT_EQ(state.getLaserscanner(static_cast<unsigned>(d)), SS::RUNNING);
    }
    EXPECT_EQ(listener.last(), state);
    EXPECT_GT(readsInHandler.load(), 0);
    state.setSerializer(nullptr);
}

} // namespace
