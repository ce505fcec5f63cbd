// The live hand-over: one-frame slot, message ring, wanted types, pending
// notification and counters, on one thread and under a fast publisher with a
// slow consumer (the ThreadSanitizer build runs the latter too).
#include "shell/LiveDispatch.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/data/Scan.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using vard::research::DataType;
using vard::research::Frame;
using vard::research::LogMsg;
using vard::research::Serializable;

namespace {

// Frame number and file position both carry the same value, so a taken entry shows which store it
// came from.
LiveDispatch::FrameEntry liveDispatchFrame(vard::research::UINT32 number)
{
    auto frame = boost::make_shared<Frame>();
    frame->setFrameNumber(number);
    LiveDispatch::FrameEntry entry;
    entry.frame = frame;
    entry.filePos = number;
    return entry;
}

// One bit is set per listed type; an empty list yields a set that wants nothing.
LiveDispatch::TypeSet liveDispatchTypes(std::initializer_list<unsigned> types)
{
    LiveDispatch::TypeSet set;
    for (unsigned t : types) {
        set.set(t);
    }
    return set;
}

} // namespace

TEST(LiveDispatchTest, BurstsOfFramesNotifyOnceAndCountWhatWasStoredAndReplaced)
{
    struct Case {
        int stored;
    };
    // One store replaces nothing; five and six stores replace four and five frames, so the
    // counters are checked with and without replacement.
    for (const Case c : {Case{1}, Case{5}, Case{6}}) {
        LiveDispatch dispatch;
        int notifications = 0;
        for (int i = 0; i < c.stored; ++i) {
            // Only the store into an empty slot returns true. Later stores find a notification
            // already pending, so the sum stays at 1 for six stores as well.
            notifications += dispatch.storeFrame(liveDispatchFrame(static_cast<unsigned>(i))) ? 1 : 0;
        }
        EXPECT_EQ(notifications, 1) << c.stored;
        LiveDispatch::FrameEntry entry;
        int count = 0;
        ASSERT_TRUE(dispatch.takeFrame(entry, count));
        // The count covers all stores since the last take, including replaced frames. Numbering
        // starts at 0, so five stores give a count of 5 and frame number 4.
        EXPECT_EQ(count, c.stored);
        EXPECT_EQ(entry.frame->getFrameNumber(), static_cast<unsigned>(c.stored - 1)) << "the newest frame";
        // The frame is delivered once: a second take finds the slot empty.
        EXPECT_FALSE(dispatch.takeFrame(entry, count));
        // count still held the value from the first take, so this shows that a failed take resets
        // it to 0.
        EXPECT_EQ(count, 0);
        const LiveDispatch::Counters counters = dispatch.getCounters();
        EXPECT_EQ(counters.framesStored, static_cast<std::uint64_t>(c.stored));
        EXPECT_EQ(counters.framesReplaced, static_cast<std::uint64_t>(c.stored - 1));
        EXPECT_EQ(counters.framesTaken, 1u);
        // After the take the next store asks for a notification again.
        EXPECT_TRUE(dispatch.storeFrame(liveDispatchFrame(99)));
    }
}

TEST(LiveDispatchTest, RingKeepsTheNewestHundredAndCountsTheOverflow)
{
    LiveDispatch dispatch;
    dispatch.setWantedTypes(liveDispatchTypes({vard::research::DataTypeLogNote}));
    int copies = 0;
    // The copy function returns a new object through a raw pointer. The cast to a reference throws
    // if the message is not a LogMsg, so a wrong type cannot pass unnoticed.
    auto copy = [&copies](const Serializable& m) {
        ++copies;
        return new LogMsg(dynamic_cast<const LogMsg&>(m));
    };
    int notifications = 0;
    // One message more than the ring holds: storing "message 100" pushes out "message 0", which
    // leaves 1 to 100.
    for (int i = 0; i < 101; ++i) {
        const LogMsg message("message " + std::to_string(i), vard::research::TLNote);
        notifications += dispatch.storeMessage(message, 7, copy) ? 1 : 0;
    }
    EXPECT_EQ(notifications, 1);
    // The message that overflows the ring is copied like the others; a full ring drops its oldest
    // entry, not the new one.
    EXPECT_EQ(copies, 101);
    LiveDispatch::MsgAndId entry;
    std::vector<std::string> texts;
    // The loop has to run into the take that fails, because that take ends the pending
    // notification, which the last check relies on.
    while (dispatch.takeMessage(entry)) {
        EXPECT_EQ(entry.deviceId, 7);
        texts.push_back(dynamic_cast<const LogMsg&>(*entry.message).getText());
    }
    // This must stop the test on a mismatch, since front() and back() are undefined on an empty
    // vector.
    ASSERT_EQ(texts.size(), 100u);
    EXPECT_EQ(texts.front(), "message 1");
    EXPECT_EQ(texts.back(), "message 100");
    const LiveDispatch::Counters counters = dispatch.getCounters();
    EXPECT_EQ(counters.ringOverflows, 1u);
    EXPECT_EQ(counters.messagesStored, 101u);
    // The empty take ended the pending notification.
    const LogMsg later("later", vard::research::TLNote);
    EXPECT_TRUE(dispatch.storeMessage(later, 1, copy));
}

TEST(LiveDispatchTest, UnwantedTypesAreNeitherCopiedNorStoredAndFailedCopiesAreCounted)
{
    LiveDispatch dispatch;
    int copies = 0;
    // The return type is spelled out because a lambda returning only nullptr would otherwise
    // deduce std::nullptr_t, not a pointer to Serializable.
    auto copy = [&copies](const Serializable&) -> Serializable* {
        ++copies;
        return nullptr;
    };
    const vard::research::Scan scan;
    // No type is wanted yet, so the store is refused before the copy function is called.
    EXPECT_FALSE(dispatch.storeMessage(scan, 1, copy));
    EXPECT_EQ(copies, 0);
    dispatch.setWantedTypes(liveDispatchTypes({scan.getDataType()}));
    EXPECT_TRUE(dispatch.isWanted(scan.getDataType()));
    EXPECT_FALSE(dispatch.isWanted(vard::research::DataTypeLogNote));
    // The type is now wanted, so the copy runs once. Its null result makes the store return false
    // and counts as a copy failure, not as a stored message.
    EXPECT_FALSE(dispatch.storeMessage(scan, 1, copy));
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(dispatch.getCounters().copyFailures, 1u);
    EXPECT_EQ(dispatch.getCounters().messagesStored, 0u);
}

// A publisher at about 1 kHz while the consumer takes 100 ms per frame: the
// publisher never waits for the consumer, at most one notification is
// outstanding, and every stored frame is either taken once or counted as
// replaced.
TEST(LiveDispatchTest, FastPublisherSlowConsumerNeverQueuesAndCountsDrops)
{
    using Clock = std::chrono::steady_clock;
    LiveDispatch dispatch;
    dispatch.setWantedTypes(liveDispatchTypes({vard::research::DataTypeLogNote}));
    // Plays the part of the posted notifications: the publisher raises it when a store asks for
    // one, the consumer lowers it when it handles one.
    std::atomic<int> outstanding{0};
    std::atomic<int> maxOutstanding{0};
    std::atomic<bool> stop{false};
    std::atomic<long long> slowestStoreUs{0};
    const int frames = 600;

    std::thread publisher([&] {
        const LogMsg message("tick", vard::research::TLNote);
        auto copy = [](const Serializable& m) { return new LogMsg(dynamic_cast<const LogMsg&>(m)); };
        for (int i = 0; i < frames; ++i) {
            const auto before = Clock::now();
            if (dispatch.storeFrame(liveDispatchFrame(static_cast<unsigned>(i)))) {
                const int now = ++outstanding;
                int seen = maxOutstanding.load();
                // Raises the maximum without a lock. A failed exchange reloads seen, so the loop
                // ends as soon as the recorded maximum is at least now.
                while (now > seen && !maxOutstanding.compare_exchange_weak(seen, now)) {
                }
            }
            (void)dispatch.storeMessage(message, 1, copy);
            const auto spent =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count();
            // A separate check and store suffice because only the publisher writes this value. The
            // measured time covers the frame store and the message store together.
            if (spent > slowestStoreUs.load()) {
                slowestStoreUs = spent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop = true;
    });

    std::uint64_t taken = 0;
    for (;;) {
        // Read before the takes below. If it is already true, every store came earlier and this
        // pass drains the last messages; read afterwards, the loop could end with messages still
        // in the ring and the message sum would not add up.
        const bool last = stop.load();
        LiveDispatch::FrameEntry entry;
        int count = 0;
        if (outstanding.load() > 0) {
            // Lowered before the take. Taking empties the slot, so the publisher may be asked to
            // notify again at once; lowering it afterwards could let the counter reach 2.
            --outstanding;
            if (dispatch.takeFrame(entry, count)) {
                ++taken;
                // The viewer draws for 100 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        LiveDispatch::MsgAndId message;
        // About 100 messages can arrive during one 100 ms draw, roughly what the ring holds.
        // Overflow may or may not happen, and the sum checked below allows for both.
        while (dispatch.takeMessage(message)) {
        }
        if (last && outstanding.load() == 0) {
            break;
        }
    }
    publisher.join();
    LiveDispatch::FrameEntry entry;
    int count = 0;
    // Picks up a frame left in the slot after the loop. Without it that frame would be neither
    // taken nor replaced, and the frame sum would be one short.
    if (dispatch.takeFrame(entry, count)) {
        ++taken;
    }

    const LiveDispatch::Counters counters = dispatch.getCounters();
    EXPECT_EQ(maxOutstanding.load(), 1);
    EXPECT_EQ(counters.framesStored, static_cast<std::uint64_t>(frames));
    EXPECT_EQ(counters.framesTaken, taken);
    // With 600 frames stored and, say, 8 taken, 592 must have been replaced.
    EXPECT_EQ(counters.framesTaken + counters.framesReplaced, counters.framesStored);
    EXPECT_GT(counters.framesReplaced, counters.framesTaken) << "the slow consumer skipped frames";
    EXPECT_EQ(counters.messagesStored, static_cast<std::uint64_t>(frames));
    // Messages leave the ring only by a take or by overflow, and the loop has emptied it, so the
    // two counts add up to the stored ones.
    EXPECT_EQ(counters.messagesTaken + counters.ringOverflows, counters.messagesStored);
    // Generous: the publisher only ever waits for the short lock.
    EXPECT_LT(slowestStoreUs.load(), 50000);
}
