/*
 * Acts as the far end of a serial line on the master side of m_pty. One thread, in run(), does all
 * reading and writing; the public calls only change rules, queue and playback under m_mutex, or
 * wait on what the thread reports. Replies, sent bytes and played telegrams all pass through
 * m_pending, ordered by due time, and writeDue() writes them once their time has come.
 */
#include "support/SerialPeer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testsupport {

SerialPeer::SerialPeer()
{
    // Without a valid m_pty no thread starts, so queued bytes stay where they are. The descriptor
    // is non-blocking because writeDue() writes with m_mutex held, and a full line would otherwise
    // block every other call.
    if (m_pty.valid()) {
        const int flags = ::fcntl(m_pty.master(), F_GETFL);
        ::fcntl(m_pty.master(), F_SETFL, flags | O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
}

SerialPeer::~SerialPeer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// A rule is not used up: it answers each time its command is matched. An empty reply matches the
// command but sends nothing.
void SerialPeer::answer(const Bytes& command, const Bytes& reply, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back({command, reply, delay});
}

// The caller must hold m_mutex.
void SerialPeer::queueLocked(Clock::time_point due, Bytes bytes)
{
    // Kept in order of their due time; equal times keep their order.
    auto it = std::upper_bound(m_pending.begin(), m_pending.end(), due,
                               [](Clock::time_point t, const Pending& p) { return t < p.due; });
    m_pending.insert(it, Pending{due, std::move(bytes)});
}

void SerialPeer::send(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    queueLocked(Clock::now(), bytes);
}

// `chunk` must be above 0, or the loop would not advance. Ten bytes with chunk 4 and gap 5 ms are
// due as 4 now, 4 after 5 ms and 2 after 10 ms.
void SerialPeer::sendSplit(const Bytes& bytes, std::size_t chunk, std::chrono::milliseconds gap)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto due = Clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::size_t n = std::min(chunk, bytes.size() - at);
        queueLocked(due, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
        due += gap;
    }
}

// Starts counting from 0 again, with the first telegram due at once. `make` is called on the
// peer's thread with m_mutex held, so it must not call this object's locking methods.
void SerialPeer::play(std::function<Bytes(std::size_t)> make, std::chrono::milliseconds period, std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_make = std::move(make);
    m_period = period;
    m_playCount = count;
    m_played = 0;
    m_nextPlay = Clock::now();
}

// Telegrams already queued still go out, and the played count is kept.
void SerialPeer::stopPlaying()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_make = nullptr;
}

std::size_t SerialPeer::getPlayed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_played;
}

// Played means made and queued; waitForWritten() tells when the bytes have left.
bool SerialPeer::waitForPlayed(std::size_t n, std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_played >= n; });
}

bool SerialPeer::waitForWritten(std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A delayed reply that is not yet due counts as pending, but a telegram still to be made does
    // not.
    return m_changed.wait_for(lock, bound, [&] { return m_pending.empty(); });
}

Bytes SerialPeer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<SerialPeer::Arrival> SerialPeer::arrivals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
}

bool SerialPeer::waitForReceived(std::size_t n, std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_received.size() >= n; });
}

// `n` counts from 1: after arrivals of 3 and 4 bytes, byte 4 has the time of the second. The
// maximum time stands for a byte that has not come.
SerialPeer::Clock::time_point SerialPeer::timeOfByte(std::size_t n) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t seen = 0;
    for (const Arrival& a : m_arrivals) {
        seen += a.bytes.size();
        if (seen >= n) {
            return a.at;
        }
    }
    return Clock::time_point::max();
}

void SerialPeer::clearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_arrivals.clear();
    // An index into m_received, so it has to go back to 0 together with the buffer.
    m_matchFrom = 0;
}

void SerialPeer::takeInput(Clock::time_point now)
{
    std::uint8_t block[1024];
    const ssize_t n = ::read(m_pty.master(), block, sizeof block);
    if (n <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.insert(m_received.end(), block, block + n);
    m_arrivals.push_back({now, Bytes(block, block + n)});
    // Commands are matched in the bytes not yet matched, at their end or
    // anywhere in what just came.
    bool matched = true;
    // Each match moves m_matchFrom behind the command and starts over with the first rule, so one
    // block can trigger several replies. Earlier rules go first, even when a later rule's command
    // came sooner in the bytes. A command received in part stays unmatched until the rest arrives.
    while (matched) {
        matched = false;
        for (const Rule& rule : m_rules) {
            // An empty command would match at the same place again and again, and the loop would
            // not end.
            if (rule.command.empty()) {
                continue;
            }
            const auto from = m_received.begin() + static_cast<std::ptrdiff_t>(m_matchFrom);
            const auto it = std::search(from, m_received.end(), rule.command.begin(), rule.command.end());
            if (it != m_received.end()) {
                m_matchFrom = static_cast<std::size_t>(it - m_received.begin()) + rule.command.size();
                if (!rule.reply.empty()) {
                    queueLocked(now + rule.delay, rule.reply);
                }
                matched = true;
                break;
            }
        }
    }
    m_changed.notify_all();
}

void SerialPeer::writeDue(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_make) {
        // The schedule advances from the planned time, not from `now`, so delays do not add up.
        // With a 10 ms period, a first round 25 ms after the start makes three telegrams, due at
        // 0, 10 and 20 ms.
        while (m_played < m_playCount && now >= m_nextPlay) {
            Bytes telegram = m_make(m_played);
            // An empty telegram sends nothing but uses up its turn, leaving a pause in the
            // playback.
            if (!telegram.empty()) {
                queueLocked(m_nextPlay, std::move(telegram));
            }
            ++m_played;
            m_nextPlay += m_period;
            m_changed.notify_all();
        }
    }
    while (!m_pending.empty() && m_pending.front().due <= now) {
        Bytes& bytes = m_pending.front().bytes;
        const ssize_t n = ::write(m_pty.master(), bytes.data(), bytes.size());
        if (n < 0) {
            return; // the line is full: again next round
        }
        // Only the unwritten tail is kept, to be continued in a later round.
        if (static_cast<std::size_t>(n) < bytes.size()) {
            bytes.erase(bytes.begin(), bytes.begin() + n);
            return;
        }
        m_pending.pop_front();
        if (m_pending.empty()) {
            m_changed.notify_all();
        }
    }
}

void SerialPeer::run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                return;
            }
        }
        pollfd p{m_pty.master(), POLLIN, 0};
        ::poll(&p, 1, 1);
        const auto now = Clock::now();
        if ((p.revents & POLLIN) != 0) {
            takeInput(now);
        }
        // The time is read again so that a reply without delay, queued by takeInput() just now, is
        // already due in this round.
        writeDue(Clock::now());
    }
}

} // namespace testsupport
