// The hand-over of live data from the threads that publish on the
// application's bus to the GUI thread: a one-frame slot, a ring of single
// messages, the table of the message types some receiver wants, and the
// counters of what was stored, replaced and lost. It is free of Qt; the
// controller signals the GUI thread when a store says so.
//
// A store asks for a notification only when none is pending: the pending
// flag is cleared by the take that empties the slot (or the ring), so a slow
// GUI gets at most one queued notification per kind and each stored frame is
// delivered at most once. Messages are copied outside the lock; types that
// nobody wants are neither copied nor counted as stored.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/recording/Frame.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <boost/circular_buffer.hpp>
#include <boost/shared_ptr.hpp>

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class LiveDispatch
{
public:
    static constexpr std::size_t kRingCapacity = 100;

    using FramePtr = boost::shared_ptr<const vard::research::Frame>;
    using MessagePtr = boost::shared_ptr<const vard::research::Serializable>;
    using TypeSet = std::bitset<0x10000>;

    // A live frame with its file position, its time and the UTC end time of
    // its scan (not a date-time when it has none).
    struct FrameEntry {
        FramePtr frame;
        vard::research::INT64 filePos = 0;
        vard::research::time_duration time;
        vard::research::ptime scanTime;
    };

    struct MsgAndId {
        MessagePtr message;
        vard::research::UINT8 deviceId = 0;
    };

    struct Counters {
        std::uint64_t framesStored = 0;
        // Frames replaced in the slot before the GUI thread took them.
        std::uint64_t framesReplaced = 0;
        std::uint64_t framesTaken = 0;
        std::uint64_t frameNotifications = 0;
        std::uint64_t messagesStored = 0;
        // Messages dropped from a full ring (the oldest goes).
        std::uint64_t ringOverflows = 0;
        std::uint64_t messagesTaken = 0;
        std::uint64_t messageNotifications = 0;
        // Wanted messages the copy function could not copy.
        std::uint64_t copyFailures = 0;
    };

    LiveDispatch();
    LiveDispatch(const LiveDispatch&) = delete;
    LiveDispatch& operator=(const LiveDispatch&) = delete;

    // Publishing thread. Puts the frame into the slot (replacing one not yet
    // taken). True when the caller must notify the GUI thread.
    bool storeFrame(FrameEntry entry);
    // GUI thread. Empties the slot into `out` and gives the number of frames
    // stored since the last take; false (and 0) when the slot was empty.
    bool takeFrame(FrameEntry& out, int& framesSinceShown);

    // Any thread: whether single messages of the type are wanted.
    bool isWanted(vard::research::DataType type) const
    {
        const auto t = static_cast<std::uint16_t>(type);
        return (m_wanted[t >> 6].load(std::memory_order_acquire) >> (t & 63) & 1U) != 0;
    }
    // GUI thread: the new table of wanted types.
    void setWantedTypes(const TypeSet& types);

    // Publishing thread. For a wanted type, `copy(message)` makes the copy
    // (a new object the ring then owns, or null) outside the lock, and the
    // copy is appended to the ring. True when the caller must notify.
    template <class CopyFn>
    bool storeMessage(const vard::research::Serializable& message, vard::research::UINT8 deviceId, CopyFn&& copy)
    {
        if (!isWanted(message.getDataType())) {
            return false;
        }
        MessagePtr owned(copy(message));
        return appendMessage(std::move(owned), deviceId);
    }
    // GUI thread. Takes the oldest message; false when the ring was empty,
    // which also ends the pending notification.
    bool takeMessage(MsgAndId& out);

    Counters getCounters() const;

private:
    bool appendMessage(MessagePtr message, vard::research::UINT8 deviceId);

    mutable std::mutex m_mutex;
    FrameEntry m_slot;
    bool m_slotFull = false;
    int m_framesSinceShown = 0;
    bool m_frameNotificationPending = false;
    boost::circular_buffer<MsgAndId> m_ring;
    bool m_messageNotificationPending = false;
    Counters m_counters;
    std::array<std::atomic<std::uint64_t>, 0x10000 / 64> m_wanted;
};
