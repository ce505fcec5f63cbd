/*
 * Passes frames and messages between threads under one mutex, while the table of wanted types is
 * read through atomics without it. A store returns true only when it sets the pending flag of its
 * kind, and the caller must then get the receiver to take. takeFrame clears its flag on every
 * call, but takeMessage does so only on an empty ring, so the receiver has to call it until it
 * returns false, or no further message notification comes.
 */
#include "shell/LiveDispatch.hpp"

#include <utility>

LiveDispatch::LiveDispatch() : m_ring(kRingCapacity)
{
    // Relaxed is enough, as no other thread can know the object during construction.
    for (auto& word : m_wanted) {
        word.store(0, std::memory_order_relaxed);
    }
}

bool LiveDispatch::storeFrame(FrameEntry entry)
{
    FramePtr replaced;
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_slotFull) {
            ++m_counters.framesReplaced;
            replaced = std::move(m_slot.frame);
        }
        m_slot = std::move(entry);
        m_slotFull = true;
        ++m_framesSinceShown;
        ++m_counters.framesStored;
        if (!m_frameNotificationPending) {
            m_frameNotificationPending = true;
            ++m_counters.frameNotifications;
            notify = true;
        }
    }
    // A replaced frame is released outside the lock.
    replaced.reset();
    return notify;
}

bool LiveDispatch::takeFrame(FrameEntry& out, int& framesSinceShown)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameNotificationPending = false;
    // After three stores without a take, the first store alone returned true, framesReplaced grew
    // by 2, and this take gives the third frame and the number 3.
    framesSinceShown = m_framesSinceShown;
    m_framesSinceShown = 0;
    if (!m_slotFull) {
        return false;
    }
    out = std::move(m_slot);
    m_slot = FrameEntry();
    m_slotFull = false;
    ++m_counters.framesTaken;
    return true;
}

void LiveDispatch::setWantedTypes(const TypeSet& types)
{
    for (std::size_t word = 0; word < m_wanted.size(); ++word) {
        std::uint64_t bits = 0;
        for (std::size_t bit = 0; bit < 64; ++bit) {
            // Must match the split in isWanted: type 130 is bit 2 of word 2, as 2 * 64 + 2 = 130.
            if (types.test(word * 64 + bit)) {
                bits |= std::uint64_t{1} << bit;
            }
        }
        m_wanted[word].store(bits, std::memory_order_release);
    }
}

bool LiveDispatch::appendMessage(MessagePtr message, vard::research::UINT8 deviceId)
{
    // Declared ahead of the lock so that a message pushed out of the ring is released after the
    // mutex.
    MsgAndId dropped;
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!message) {
            ++m_counters.copyFailures;
            return false;
        }
        // push_back on a full circular_buffer would overwrite the oldest element by itself;
        // removing it first lets the loss be counted.
        if (m_ring.full()) {
            ++m_counters.ringOverflows;
            dropped = std::move(m_ring.front());
            m_ring.pop_front();
        }
        m_ring.push_back(MsgAndId{std::move(message), deviceId});
        ++m_counters.messagesStored;
        if (!m_messageNotificationPending) {
            m_messageNotificationPending = true;
            ++m_counters.messageNotifications;
            notify = true;
        }
    }
    return notify;
}

bool LiveDispatch::takeMessage(MsgAndId& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ring.empty()) {
        m_messageNotificationPending = false;
        return false;
    }
    out = std::move(m_ring.front());
    m_ring.pop_front();
    ++m_counters.messagesTaken;
    return true;
}

LiveDispatch::Counters LiveDispatch::getCounters() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counters;
}
