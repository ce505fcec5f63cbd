#include "research/recording/QueuedHandler.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/messages/Serializer.hpp"
#include "research/messages/UmrBlobMessage.hpp"

#include "support/PollWait.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::BlobMessage;
using testsupport::TraceCapture;

namespace {

constexpr auto kQueuedWait = std::chrono::seconds(10);

// A gate the real handler waits at until the test opens it (or a bound
// passes, so that a failing test cannot hang).
class QueuedGate
{
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void waitOpen(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait_for(lock, bound, [this] { return m_open; });
    }
    bool waitUntilWaiting(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_waiting != 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

struct QueuedSeen {
    std::string text;
    UINT8 deviceId;
    std::thread::id thread;
};

// On the heap: the thread sanitizer forgets a freed lock, but not one on
// the stack, which it would confuse with the next test's lock there.
std::unique_ptr<Serializer> queuedTestBus()
{
    return std::make_unique<Serializer>();
}

} // namespace

TEST(QueuedHandlerTest, MessagesArriveInOrderAsCopiesOnTheConsumerThread)
{
    TraceCapture trace(TLWarning);
    for (QueuedHandler::Copy copy : {QueuedHandler::Copy::Typed, QueuedHandler::Copy::Bytes}) {
        SCOPED_TRACE(copy == QueuedHandler::Copy::Typed ? "typed" : "bytes");
        const auto busOwner = queuedTestBus();
        Serializer& bus = *busOwner;
        std::mutex mutex;
        std::vector<QueuedSeen> seen;
        std::vector<DataType> types;
        QueuedHandler queued(
            bus,
            [&](const Serializable& msg, UINT8 deviceId) {
                std::lock_guard<std::mutex> lock(mutex);
                const auto* log = dynamic_cast<const LogMsg*>(&msg);
                const auto* blob = dynamic_cast<const UmrBlobMessage*>(&msg);
                seen.push_back({log != nullptr ? log->getMsg() : blob != nullptr ? "blob" : "other", deviceId,
                                std::this_thread::get_id()});
                types.push_back(msg.getDataType());
                return true;
            },
            DataTypeFilter::allTypes(), "viewer bridge", 64, copy);
        for (int i = 0; i < 20; ++i) {
            bus.notifyMessageHandlers(LogMsg("line " + std::to_string(i), TLNote), static_cast<UINT8>(i));
        }
        // A class the factory does not know travels as its bytes.
        bus.notifyMessageHandlers(BlobMessage(DataTypeScanPointList, {1, 2, 3}), 7);
        ASSERT_TRUE(queued.waitUntilIdle(kQueuedWait));
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(seen.size(), 21u);
        for (int i = 0; i < 20; ++i) {
            if (copy == QueuedHandler::Copy::Typed) {
                EXPECT_EQ(seen[i].text, "line " + std::to_string(i));
            } else {
                EXPECT_EQ(seen[i].text, "blob");
            }
            EXPECT_EQ(seen[i].deviceId, i);
            EXPECT_NE(seen[i].thread, std::this_thread::get_id());
            EXPECT_EQ(types[i], DataTypeLogNote);
        }
        EXPECT_EQ(seen[20].text, "blob");
        EXPECT_EQ(types[20], DataTypeScanPointList);
        EXPECT_EQ(queued.getNumDropped(), 0u);
    }
    EXPECT_TRUE(trace.text().empty()) << trace.text();
}

// A full queue drops what comes, counts it, and says so once per burst.
TEST(QueuedHandlerTest, FullQueueDropsCountsAndTracesOncePerBurst)
{
    TraceCapture trace(TLWarning);
    const auto busOwner = queuedTestBus();
    Serializer& bus = *busOwner;
    QueuedGate gate;
    QueuedHandler queued(
        bus,
        [&](const Serializable&, UINT8) {
            gate.waitOpen(kQueuedWait);
            return true;
        },
        DataTypeFilter::allTypes(), "slow disk", 4);
    bus.notifyMessageHandlers(BlobMessage(DataTypeScanPointList, {1}), 1);
    ASSERT_TRUE(gate.waitUntilWaiting(kQueuedWait)); // the first is taken out and held
    for (int i = 0; i < 10; ++i) {
        bus.notifyMessageHandlers(BlobMessage(DataTypeScanPointList, {1}), 1);
    }
    EXPECT_EQ(queued.getQueueSize(), 4u);
    EXPECT_EQ(queued.getNumDropped(), 6u);
    const std::string warning =
        "Warning\tQueued handler slow disk is behind: its queue of 4 messages is full, messages are dropped\n";
    EXPECT_EQ(trace.text(), warning);

    gate.open();
    ASSERT_TRUE(queued.waitUntilIdle(kQueuedWait));
    // A new burst is traced again.
    for (int i = 0; i < 2; ++i) {
        bus.notifyMessageHandlers(BlobMessage(DataTypeScanPointList, {1}), 1);
    }
    ASSERT_TRUE(queued.waitUntilIdle(kQueuedWait));
    EXPECT_EQ(queued.getNumDropped(), 6u);
    EXPECT_EQ(trace.text(), warning);
}

TEST(QueuedHandlerTest, FalseUnregistersThrowingStaysAndStopDrainsOrDrops)
{
    TraceCapture trace(TLError);
    const auto busOwner = queuedTestBus();
    Serializer& bus = *busOwner;
    int calls = 0;
    QueuedHandler refusing(
        bus,
        [&](const Serializable&, UINT8) {
            ++calls;
            return false;
        },
        DataTypeFilter::allTypes(), "refusing");
    int thrown = 0;
    QueuedHandler throwing(
        bus,
        [&](const Serializable&, UINT8) -> bool {
            ++thrown;
            throw std::runtime_error("window gone");
        },
        DataTypeFilter::allTypes(), "throwing");
    for (int i = 0; i < 3; ++i) {
        bus.notifyMessageHandlers(BlobMessage(DataTypeScanPointList, {1}), 1);
    }
    ASSERT_TRUE(refusing.waitUntilIdle(kQueuedWait));
    ASSERT_TRUE(throwing.waitUntilIdle(kQueuedWait));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(refusing.isRegistered());
    EXPECT_EQ(thrown, 3);
    EXPECT_TRUE(throwing.isRegistered());
    EXPECT_TRUE(trace.contains("Error\tQueued handler throwing threw an exception and stays registered: window gone"));

    // stop(true) hands over what is queued; stop(false) drops it.
    for (bool drain : {true, false}) {
        QueuedGate gate;
        int handled = 0;
        auto queued = std::make_unique<QueuedHandler>(
            bus,
            [&](const Serializable&, UINT8) {
                gate.waitOpen(kQueuedWait);
                ++handled;
                return true;
            },
            DataTypeFilter::allTypes(), "stopped");
        for (int i = 0; i < 5; ++i) {
            bus.notifyMessageHandlers(BlobMessage(DataTypeScanPointList, {1}), 1);
        }
        ASSERT_TRUE(gate.waitUntilWaiting(kQueuedWait));
        auto stopped = std::async(std::launch::async, [&] { queued->stop(drain); });
        // The stop has unregistered before the gate opens.
        while (queued->isRegistered()) {
            std::this_thread::yield();
        }
        bus.notifyMessageHandlers(BlobMessage(DataTypeScanPointList, {1}), 1);
        gate.open();
        ASSERT_EQ(stopped.wait_for(kQueuedWait), std::future_status::ready);
        // Not drained: what was still queued when the stop began is dropped
        // (the handler may have taken one more before it).
        if (drain) {
            EXPECT_EQ(handled, 5);
        } else {
            EXPECT_LT(handled, 5);
        }
    }
}

// Behind the queued subscriber, a handler blocked for 200 ms adds no more
// than a few milliseconds to another device's publication; as a plain bus
// handler it makes that publication wait for it.
TEST(QueuedHandlerTest, BlockedHandlerDoesNotHoldUpOtherPublishers)
{
    // The handler stays blocked until the test lets it go, so what is
    // observed is order, not time: the queued handler's publisher returns
    // while the handler is blocked, the plain one's only after.
    for (bool queuedHandler : {true, false}) {
        SCOPED_TRACE(queuedHandler ? "queued" : "plain");
        const auto busOwner = queuedTestBus();
        Serializer& bus = *busOwner;
        QueuedGate entered;
        QueuedGate release;
        const auto slow = [&](const Serializable& msg, UINT8 deviceId) {
            if (deviceId == 1 && msg.getDataType() == DataTypeScanPointList) {
                entered.open();
                release.waitOpen(std::chrono::seconds(60));
            }
            return true;
        };
        std::unique_ptr<QueuedHandler> queued;
        if (queuedHandler) {
            queued = std::make_unique<QueuedHandler>(bus, slow, DataTypeFilter::allTypes(), "recorder");
        } else {
            bus.registerMessageHandler(slow, DataTypeFilter::allTypes(), "recorder");
        }
        std::thread first([&] { bus.notifyMessageHandlers(BlobMessage(DataTypeScanPointList, {1}), 1); });
        entered.waitOpen(std::chrono::seconds(10));
        std::atomic<bool> returned{false};
        std::thread second([&] {
            bus.notifyMessageHandlers(BlobMessage(DataTypeObjectList, {2}), 2);
            returned = true;
        });
        if (queuedHandler) {
            EXPECT_TRUE(testsupport::waitFor([&] { return returned.load(); }));
        } else {
            // Nothing returns within this time while the handler is blocked.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(returned.load());
        }
        release.open();
        second.join();
        first.join();
        EXPECT_TRUE(returned.load());
    }
}
