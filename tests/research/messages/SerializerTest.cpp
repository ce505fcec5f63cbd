/*
 * Drives a message bus on which handlers register with a type filter and a name, and each
 * publication calls the matching ones in order of registration before it returns. The fixture's
 * handlers append to a shared call log, which the tests take and compare together with the
 * captured trace text. The tests cover handlers that leave by handle or by their return value,
 * changes to the list and nested publications during a pass, exceptions, forwarding to a second
 * bus and the end of the bus. The last two publish from other threads and depend on the bus to
 * keep passes apart and to let a running call finish before unregistering returns.
 */
#include "research/messages/Serializer.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace serializertest {

// A message that only carries its type and a sequence number.
class Msg : public Serializable
{
public:
    explicit Msg(DataType type, UINT32 seq = 0) : m_type(type), m_seq(seq) {}
    // Reading and writing do nothing because the bus hands the message object itself to the
    // handlers; none of these tests turns it into bytes.
    std::istream& read(std::istream& is, const UmboDataHeader&) override { return is; }
    std::ostream& write(std::ostream& os) const override { return os; }
    UINT32 getSerializedSize() const override { return 0; }
    DataType getDataType() const override { return m_type; }
    UINT32 getSeq() const { return m_seq; }

private:
    DataType m_type;
    UINT32 m_seq;
};

} // namespace serializertest

using serializertest::Msg;

namespace {

// Compared against the whole captured text, so the level, the tab and the final newline are part
// of it.
const std::string kEmptyNote = "Note\tList of message handlers in serializer is empty. Data from "
                               "UmboAPI is currently not sent anywhere.\n";

class SerializerTest : public ::testing::Test
{
protected:
    // Appends its name to the call log and returns `result`.
    Serializer::Handler logging(const std::string& name, bool result = true)
    {
        // The name and result are copied since the parameters are gone when the handler runs. The
        // fixture is captured by pointer, so such a handler may run only while the fixture exists.
        return [this, name, result](const Serializable&, UINT8) {
            calls.push_back(name);
            return result;
        };
    }

    Serializer::HandlerId add(const std::string& name, bool result = true,
                                       const DataTypeFilter& filter = DataTypeFilter::allTypes())
    {
        return bus.registerMessageHandler(logging(name, result), filter, name);
    }

    // The message is a temporary that lives until the call returns, so a handler must not keep a
    // reference to it. The device number 3 is arbitrary here.
    void publish(DataType type = DataTypeScanPointList) { bus.notifyMessageHandlers(Msg(type), 3); }

    // Empties the log while returning it, so each comparison sees only the calls made since the
    // previous one.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    // Declared ahead of the bus, so it exists before the bus is built and, as members are
    // destroyed in reverse order, until after the bus is gone.
    TraceCapture trace;
    Serializer bus;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

} // namespace

TEST_F(SerializerTest, EmptyListNoteIsGivenOncePerEmptyPeriod)
{
    publish();
    EXPECT_EQ(trace.text(), kEmptyNote);
    trace.clear();
    // The list is still empty, but the note was already given for this period.
    publish();
    EXPECT_EQ(trace.text(), "");

    // Registering a handler ends the empty period, so the note is due again once that handler has
    // gone.
    Serializer::HandlerId a = add("A");
    publish();
    bus.unregisterMessageHandler(a);
    trace.clear();
    publish();
    EXPECT_EQ(trace.text(), kEmptyNote);
}

TEST_F(SerializerTest, HandlerOutsideItsFilterIsCountedButNotCalled)
{
    add("scans", true, DataTypeFilter::single(DataTypeScanPointList));
    trace.clear();
    publish(DataTypeLogDebug);
    EXPECT_TRUE(takeCalls().empty());
    // The empty-list note depends on whether handlers exist, not on whether one matched: a
    // filtered-out message is dropped silently.
    EXPECT_EQ(trace.text(), "");
    publish(DataTypeScanPointList);
    EXPECT_EQ(takeCalls(), Calls{"scans"});
}

TEST_F(SerializerTest, HandlersRunInOrderAndOneReturningFalseIsRemoved)
{
    Serializer::HandlerId a = add("A");
    Serializer::HandlerId b = add("B", false);
    Serializer::HandlerId c = add("C");
    EXPECT_EQ(bus.getNumberOfHandlers(), 3u);
    trace.clear();

    publish();
    // B is called once before its false result takes effect, and removing it in the middle of the
    // pass does not make the bus skip C.
    EXPECT_EQ(takeCalls(), (Calls{"A", "B", "C"}));
    EXPECT_EQ(trace.text(),
              "Debug\tMessage handler for B returned an error and will be unregistered now\n");
    EXPECT_FALSE(bus.isRegistered(b));
    EXPECT_TRUE(bus.isRegistered(a));
    EXPECT_TRUE(bus.isRegistered(c));
    EXPECT_EQ(bus.getNumberOfHandlers(), 2u);

    publish();
    EXPECT_EQ(takeCalls(), (Calls{"A", "C"}));
}

// A recorder whose handler gave up (disk full) keeps its stale handle; a viewer
// registered afterwards may get the very record memory the recorder had.
// "Stop recording" with the stale handle must not remove the viewer.
TEST_F(SerializerTest, StaleHandleNeverNamesALaterRegistration)
{
    for (bool removedDuringPass : {true, false}) {
        SCOPED_TRACE(removedDuringPass ? "removed by returning false" : "unregistered");
        // In the first round the handler returns false and is dropped by the publication below; in
        // the second it returns true and is removed by its handle.
        const Serializer::HandlerId recorder = add("recorder", !removedDuringPass);
        if (removedDuringPass) {
            publish();
        } else {
            bus.unregisterMessageHandler(recorder);
        }
        ASSERT_FALSE(bus.isRegistered(recorder));
        const Serializer::HandlerId viewer = add("viewer");
        EXPECT_NE(viewer, recorder);
        // Discards the recorder's own call from the first round, so that only the viewer's can
        // appear below.
        takeCalls();
        trace.clear();

        // All three calls use the stale handle. The first two leave a warning in the trace, while
        // unregisterIfRegistered answers with false.
        bus.unregisterMessageHandler(recorder);
        bus.setFilter(recorder, DataTypeFilter());
        EXPECT_FALSE(bus.unregisterIfRegistered(recorder));
        EXPECT_TRUE(bus.isRegistered(viewer));
        // The viewer still gets this message, so neither the removal nor the filter change above
        // landed on it.
        publish();
        EXPECT_EQ(takeCalls(), Calls{"viewer"});
        EXPECT_TRUE(trace.contains("Warning\tunregisterMessageHandler(): The given message handler is not found"));
        EXPECT_TRUE(trace.contains("Warning\tsetFilter(): The given message handler is not found"));

        // Also leaves the bus empty, so the second round starts under the same conditions as the
        // first.
        EXPECT_TRUE(bus.unregisterIfRegistered(viewer));
        EXPECT_FALSE(bus.isRegistered(viewer));
    }
    // An empty handle names nothing.
    EXPECT_FALSE(bus.isRegistered(Serializer::HandlerId()));
}

TEST_F(SerializerTest, RegistrationMessagesAndDefaultName)
{
    // Without a name argument the handler appears in the trace as <unknown>.
    const Serializer::HandlerId h = bus.registerMessageHandler(logging("x"), DataTypeFilter::allTypes());
    EXPECT_TRUE(h.isValid());
    bus.registerMessageHandler_void(logging("y"), DataTypeFilter::allTypes(), "named");
    EXPECT_EQ(trace.text(), "Debug\tSerializer has registered a message handler for <unknown>\n"
                            "Debug\tSerializer has registered a message handler for named\n");
    publish();
    EXPECT_EQ(takeCalls(), (Calls{"x", "y"}));
}

TEST_F(SerializerTest, HandlerRegisteredDuringAPassIsCalledInThatPass)
{
    bool registered = false;
    bus.registerMessageHandler(
        [&](const Serializable&, UINT8) {
            calls.push_back("A");
            // Keeps A from adding D and E again on the second publication. Registering from inside
            // a handler also requires that the bus lets the publishing thread call back into it.
            if (!registered) {
                registered = true;
                add("D");
                add("E", true, DataTypeFilter::single(DataTypeLogDebug));
            }
            return true;
        },
        DataTypeFilter::allTypes(), "A");
    add("B");

    publish(DataTypeScanPointList);
    // D joins the end of the list and is reached by the pass already under way. E is passed over
    // only because its filter does not accept this type; the next publication reaches it.
    EXPECT_EQ(takeCalls(), (Calls{"A", "B", "D"}));
    publish(DataTypeLogDebug);
    EXPECT_EQ(takeCalls(), (Calls{"A", "B", "D", "E"}));
}

TEST_F(SerializerTest, HandlerUnregisteredDuringAPassBeforeItsTurnIsNotCalled)
{
    // Declared first because B's handler captures it by reference; it stays an empty handle until
    // C is registered after B.
    Serializer::HandlerId c;
    Serializer::HandlerId a = add("A");
    bus.registerMessageHandler(
        [&](const Serializable&, UINT8) {
            calls.push_back("B");
            // True only in the first pass. In the second, the handle is stale and B does nothing
            // but log its call.
            if (bus.isRegistered(c)) {
                bus.unregisterMessageHandler(c);
                bus.unregisterMessageHandler(a); // already called in this pass
                // The count falls from 4 to 2 at once, while the pass is still running, rather
                // than when it ends.
                EXPECT_EQ(bus.getNumberOfHandlers(), 2u);
                EXPECT_FALSE(bus.isRegistered(c));
            }
            return true;
        },
        DataTypeFilter::allTypes(), "B");
    c = add("C");
    add("D");

    publish();
    // C is dropped before its turn, yet D behind it is still reached. A had already run, so its
    // removal shows only in the next pass.
    EXPECT_EQ(takeCalls(), (Calls{"A", "B", "D"}));
    EXPECT_EQ(bus.getNumberOfHandlers(), 2u);
    publish();
    EXPECT_EQ(takeCalls(), (Calls{"B", "D"}));
}

TEST_F(SerializerTest, HandlerPublishesOnItsOwnBus)
{
    bool nested = false;
    bus.registerMessageHandler(
        [&](const Serializable& msg, UINT8 deviceId) {
            // The cast is valid because only Msg objects are published here. Entries read
            // handler:sequence/device, so A:2/9 is A receiving message 2 from device 9.
            calls.push_back("A:" + std::to_string(static_cast<const Msg&>(msg).getSeq()) + "/" +
                            std::to_string(deviceId));
            if (!nested) {
                // Set before publishing, because the nested pass calls this same handler again and
                // would otherwise recurse without end.
                nested = true;
                bus.notifyMessageHandlers(Msg(DataTypeLogNote, 2), 9);
            }
            return true;
        },
        DataTypeFilter::allTypes(), "A");
    bus.registerMessageHandler(
        [&](const Serializable& msg, UINT8 deviceId) {
            calls.push_back("B:" + std::to_string(static_cast<const Msg&>(msg).getSeq()) + "/" +
                            std::to_string(deviceId));
            return true;
        },
        DataTypeFilter::allTypes(), "B");

    bus.notifyMessageHandlers(Msg(DataTypeScanPointList, 1), 4);
    // The nested message reaches every handler before the outer one goes on.
    EXPECT_EQ(takeCalls(), (Calls{"A:1/4", "A:2/9", "B:2/9", "B:1/4"}));
}

TEST_F(SerializerTest, HandlerRemovedInANestedPassSurvivesItsOuterCall)
{
    // The handler asks for removal in its nested call while its outer call is
    // still running; its state must stay valid until that call returns.
    int depth = 0;
    // Shared ownership lets the test see when the bus lets go of the handler: this pointer is one
    // owner and the copy inside the handler is another.
    auto state = std::make_shared<std::vector<int>>(100, 1);
    bus.registerMessageHandler(
        [&, state](const Serializable&, UINT8) {
            ++depth;
            bool keep = true;
            if (depth == 1) {
                bus.notifyMessageHandlers(Msg(DataTypeLogNote), 0);
                // Uses the captured data after the nested call has already asked for removal. If
                // the bus destroyed the handler at that point, this would read freed memory.
                calls.push_back("outer:" + std::to_string(state->at(99)));
            } else {
                calls.push_back("inner");
                keep = false;
            }
            --depth;
            return keep;
        },
        DataTypeFilter::allTypes(), "X");
    add("Y");

    publish();
    // The nested pass gives inner and Y, then the outer call ends with outer:1 and the outer pass
    // goes on to Y.
    EXPECT_EQ(takeCalls(), (Calls{"inner", "Y", "outer:1", "Y"}));
    // The outer call returned true, but that does not undo the removal requested by the nested
    // one.
    EXPECT_EQ(bus.getNumberOfHandlers(), 1u);
    EXPECT_EQ(state.use_count(), 1); // the record is gone once the pass ended
    publish();
    EXPECT_EQ(takeCalls(), Calls{"Y"});
}

TEST_F(SerializerTest, StaleHandlesOnlyDrawWarnings)
{
    Serializer::HandlerId a = add("A");
    Serializer::HandlerId b = add("B");
    trace.clear();

    // A change of filter through a valid handle applies from the next publication and leaves no
    // trace line; the exact comparison further down would show one.
    bus.setFilter(b, DataTypeFilter::single(DataTypeLogNote));
    publish(DataTypeScanPointList);
    EXPECT_EQ(takeCalls(), Calls{"A"});
    publish(DataTypeLogNote);
    EXPECT_EQ(takeCalls(), (Calls{"A", "B"}));

    bus.unregisterMessageHandler(a);
    // Unregistering twice is harmless: the second call only adds a warning and does not touch the
    // other handler.
    bus.unregisterMessageHandler(a);
    bus.setFilter(a, DataTypeFilter::allTypes());
    EXPECT_EQ(trace.text(),
              "Debug\tSerializer unregisters message handler for A\n"
              "Warning\tunregisterMessageHandler(): The given message handler is not found "
              "(anymore) in list of message handlers, probably it was already unregistered and "
              "deleted before.\n"
              "Warning\tsetFilter(): The given message handler is not found (anymore) in list of "
              "message handlers, probably it was already unregistered and deleted before.\n");
    EXPECT_EQ(bus.getNumberOfHandlers(), 1u);
}

TEST_F(SerializerTest, InterestFollowsTheRegisteredFilters)
{
    // With no handlers there is no interest in the type; afterwards the answer is true as soon as
    // one registered filter accepts it.
    EXPECT_FALSE(bus.isAnybodyInterestedInDataType(DataTypeScanPointList));
    Serializer::HandlerId scans =
        add("scans", true, DataTypeFilter::single(DataTypeScanPointList));
    EXPECT_TRUE(bus.isAnybodyInterestedInDataType(DataTypeScanPointList));
    EXPECT_FALSE(bus.isAnybodyInterestedInDataType(DataTypeLogNote));
    add("all");
    // Includes both ends of the 16-bit range, 0x0000 and 0xFFFF, where an off-by-one in a range
    // check would show.
    for (UINT32 t : {0x0000u, 0x2209u, 0x6430u, 0xFFFFu}) {
        EXPECT_TRUE(bus.isAnybodyInterestedInDataType(static_cast<DataType>(t)));
    }
    bus.unregisterMessageHandler(scans);
    // Interest is worked out from the handlers that remain: the specific one has gone, but the one
    // for all types still accepts this type.
    EXPECT_TRUE(bus.isAnybodyInterestedInDataType(DataTypeScanPointList));
}

TEST_F(SerializerTest, ThrowingHandlerNeitherStopsThePassNorEscapes)
{
    int thrown = 0;
    bus.registerMessageHandler(
        [&](const Serializable&, UINT8) -> bool {
            calls.push_back("A");
            // The first call throws a standard exception, whose text can be traced, and later
            // calls throw an int, which has none. The two cases take different paths in the bus
            // and give different messages.
            if (thrown++ == 0) {
                throw std::runtime_error("disk gone");
            }
            throw 42;
        },
        DataTypeFilter::allTypes(), "A");
    add("B");
    trace.clear();

    EXPECT_NO_THROW(publish());
    EXPECT_NO_THROW(publish());
    // B runs after A has thrown, both times, and A is called again: unlike a false result, an
    // exception does not remove a handler.
    EXPECT_EQ(takeCalls(), (Calls{"A", "B", "A", "B"}));
    EXPECT_EQ(bus.getNumberOfHandlers(), 2u);
    EXPECT_EQ(trace.text(),
              "Error\tMessage handler for A threw an exception and stays registered: disk gone\n"
              "Error\tMessage handler for A threw an unknown exception and stays registered\n");

    // The lock was released: another thread can still publish.
    std::thread other([this] { publish(); });
    // A throws here too. An exception that got out of publish() would end the whole program, as
    // nothing in this thread catches it, and a lock still held would make this join wait forever.
    other.join();
    EXPECT_EQ(takeCalls(), (Calls{"A", "B"}));
}

TEST_F(SerializerTest, BusForwardsToAnotherBus)
{
    Serializer application;
    std::vector<int> devices;
    application.registerMessageHandler(
        [&](const Serializable&, UINT8 deviceId) {
            devices.push_back(deviceId);
            return true;
        },
        DataTypeFilter::allTypes(), "app");
    // The second bus is attached as an ordinary handler. Messages pass through with their device
    // number unchanged, and since the handler is still registered after two messages, forwarding
    // did not report failure.
    bus.registerMessageHandler(application.getHandler(), DataTypeFilter::allTypes(), "forward");

    bus.notifyMessageHandlers(Msg(DataTypeScanPointList), 5);
    bus.notifyMessageHandlers(Msg(DataTypeLogNote), 6);
    EXPECT_EQ(devices, (std::vector<int>{5, 6}));
    EXPECT_EQ(bus.getNumberOfHandlers(), 1u);
}

TEST(SerializerLifetimeTest, DestroyingTheBusDeletesRecordsAndExpiresItsToken)
{
    TraceCapture trace;
    // The use count tells whether the bus still holds the handler: 2 while it is registered, 1
    // once its record has been deleted.
    auto captured = std::make_shared<int>(0);
    auto bus = std::make_unique<Serializer>();
    Serializer::HandlerId handle = bus->registerMessageHandler(
        [captured](const Serializable&, UINT8) { return true; }, DataTypeFilter::allTypes(),
        "listener");
    // Held weakly, so that watching the bus does not itself keep the token alive.
    const std::weak_ptr<void> busAlive = bus->getAliveToken();
    EXPECT_TRUE(bus->isAlive());
    EXPECT_EQ(captured.use_count(), 2);

    bus.reset();
    EXPECT_EQ(captured.use_count(), 1);
    // A registrant that outlived its bus skips unregistering.
    ASSERT_TRUE(busAlive.expired());
    (void)handle;
}

TEST(SerializerThreadTest, PublicationsOfSeveralThreadsArriveCompleteAndNeverOverlap)
{
    constexpr int kThreads = 4;
    constexpr UINT32 kMessages = 100000;
    TraceCapture trace(TLWarning);
    Serializer bus;

    // Plain counters: the bus lock is what keeps them consistent.
    std::vector<UINT32> received(kThreads, 0);
    // Needs the bus lock even though each thread has its own entry: vector<bool> packs its flags
    // into shared words, so unguarded writes to neighbouring entries would race.
    std::vector<bool> inOrder(kThreads, true);
    UINT32 logsSeen = 0;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    bus.registerMessageHandler(
        [&](const Serializable& msg, UINT8 deviceId) {
            // exchange returns the previous value, so true means another call of this handler had
            // not yet finished. Both variables are atomic so that the check still works if the bus
            // lock does not.
            if (inside.exchange(true)) {
                ++overlaps;
            }
            const UINT32 seq = static_cast<const Msg&>(msg).getSeq();
            if (seq != received[deviceId]) {
                inOrder[deviceId] = false;
            }
            ++received[deviceId];
            inside.store(false);
            return true;
        },
        DataTypeFilter::allTypes(), "counter");
    bus.registerMessageHandler(
        [&](const Serializable&, UINT8) {
            ++logsSeen;
            return true;
        },
        DataTypeFilter::single(DataTypeLogNote), "logs");

    std::atomic<bool> publishing{true};
    // Registration and removal from another thread while messages flow.
    std::thread churn([&] {
        // Stops after 5000 rounds or when the publishers are done, whichever comes first, so the
        // test's length does not depend on this thread.
        for (int i = 0; i < 5000 && publishing.load(); ++i) {
            Serializer::HandlerId h = bus.registerMessageHandler(
                [](const Serializable&, UINT8) { return true; }, DataTypeFilter::allTypes(),
                "churn");
            bus.unregisterMessageHandler(h);
        }
    });

    std::vector<std::thread> publishers;
    for (int t = 0; t < kThreads; ++t) {
        publishers.emplace_back([&bus, t] {
            // Only thread 0 sends the type the second handler accepts, so that handler must see
            // exactly 100000 of the 400000 messages.
            const DataType type = (t == 0) ? DataTypeLogNote : DataTypeScanPointList;
            for (UINT32 i = 0; i < kMessages; ++i) {
                bus.notifyMessageHandlers(Msg(type, i), static_cast<UINT8>(t));
            }
        });
    }
    // Joining first makes the plain counters readable below without the bus lock, since everything
    // the publishers wrote is visible after the join.
    for (auto& p : publishers) {
        p.join();
    }
    publishing.store(false);
    churn.join();

    EXPECT_EQ(overlaps.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(received[t], kMessages) << "thread " << t;
        EXPECT_TRUE(inOrder[t]) << "thread " << t;
    }
    EXPECT_EQ(logsSeen, kMessages);
    // The counter and logs handlers remain; each churn registration was matched by a removal.
    EXPECT_EQ(bus.getNumberOfHandlers(), 2u);
}

// One thread publishes without pause (the bus is then reserved for it); another
// registers handlers and unregisters them again. When unregistering returns,
// the handler's call has ended and no later call comes: what it captured is
// destroyed right away, as owners do (the sanitizers report any later touch).
TEST(SerializerThreadTest, UnregisteringFromAnotherThreadEndsTheCallsOfABusyPublisher)
{
    constexpr int kRounds = 12;
    constexpr UINT64 kPublicationsPerRound = 20000;
    TraceCapture trace(TLWarning);
    Serializer bus;
    // Keeps the bus from being empty between the rounds.
    bus.registerMessageHandler([](const Serializable&, UINT8) { return true; },
                               DataTypeFilter::allTypes(), "steady");

    std::atomic<bool> publishing{true};
    std::atomic<UINT64> published{0};
    std::thread publisher([&] {
        UINT32 seq = 0;
        while (publishing.load(std::memory_order_relaxed)) {
            bus.notifyMessageHandlers(Msg(DataTypeScanPointList, seq++), 1);
            published.fetch_add(1, std::memory_order_relaxed);
        }
    });

    struct Sink {
        // A plain counter, since calls never overlap and the test reads it only after
        // unregistering. The flag below is atomic because the test polls it while the handler
        // runs.
        UINT64 calls = 0;
        std::atomic<bool> called{false};
    };
    // Polls until the condition holds, giving up after 60 seconds so that a starved thread becomes
    // a test failure and not an endless wait. The condition is evaluated once more at the end, so
    // success right at the deadline still counts.
    const auto waitFor = [](const auto& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        return done();
    };
    for (int round = 0; round < kRounds; ++round) {
        // Owned by the test through a plain pointer, so its memory is really released at the end
        // of the round and a late call would touch freed memory.
        auto* sink = new Sink;
        const Serializer::HandlerId h = bus.registerMessageHandler(
            [sink](const Serializable&, UINT8) {
                ++sink->calls;
                sink->called.store(true);
                return true;
            },
            DataTypeFilter::allTypes(), "sink");
        const UINT64 start = published.load();
        ASSERT_TRUE(waitFor([&] { return sink->called.load(); })) << round;
        // Lets the publisher complete 20000 more publications with the sink registered, so the
        // removal below meets a bus that is in constant use by the other thread.
        ASSERT_TRUE(waitFor([&] { return published.load() >= start + kPublicationsPerRound; }))
            << round;
        // Has to wait for a call of the sink that may be running at this moment. Only because of
        // that can the count be read and the sink deleted straight afterwards.
        bus.unregisterMessageHandler(h);
        EXPECT_FALSE(bus.isRegistered(h));
        EXPECT_GT(sink->calls, 0u);
        delete sink;
    }
    publishing.store(false);
    publisher.join();
    // Only the steady handler is left, so every round's sink was removed.
    EXPECT_EQ(bus.getNumberOfHandlers(), 1u);
}
