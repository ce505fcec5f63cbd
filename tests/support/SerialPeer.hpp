// A scripted device on the master side of a pseudo-terminal pair, for
// drivers on a serial line. Its own thread records every byte the driver
// writes (with the time it arrived), answers commands from a table, plays
// telegrams at a rate, and writes what the test queues: garbage, telegrams
// split into pieces or joined, a telegram cut off. Silence is a command
// without an answer, or nothing played. Writes that the line cannot take at
// once (the driver does not read) are kept and retried; what is still queued
// when the peer ends is dropped.
//
//     SerialPeer peer;
//     peer.answer(commandBytes, {0x06});
//     peer.play([](std::size_t i) { return telegram(i); }, std::chrono::milliseconds(40), 10);
#pragma once

#include "support/PtyPair.hpp"
#include "support/SerialTelegrams.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SerialPeer
{
public:
    using Clock = std::chrono::steady_clock;

    struct Arrival
    {
        Clock::time_point at;
        Bytes bytes;
    };

    SerialPeer();
    ~SerialPeer();
    SerialPeer(const SerialPeer&) = delete;
    SerialPeer& operator=(const SerialPeer&) = delete;

    bool valid() const { return m_pty.valid(); }
    const std::string& path() const { return m_pty.path(); }
    PtyPair& pty() { return m_pty; }

    // Each time the bytes received end with `command`, `reply` is written
    // (nothing for an empty reply) after `delay`.
    void answer(const Bytes& command, const Bytes& reply,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Written in one piece, as soon as possible.
    void send(const Bytes& bytes);
    // Until everything sent or answered so far is written to the line.
    bool waitForWritten(std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    // Written in pieces of `chunk` bytes, `gap` apart.
    void sendSplit(const Bytes& bytes, std::size_t chunk, std::chrono::milliseconds gap);
    // Telegram i = make(i) every `period` for i < count; an empty telegram is
    // left out (a dropped one).
    void play(std::function<Bytes(std::size_t)> make, std::chrono::milliseconds period, std::size_t count);
    void stopPlaying();
    // Telegrams written by play so far (left-out ones included).
    std::size_t getPlayed() const;
    bool waitForPlayed(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

    // Everything the driver wrote, and the same by arrival.
    Bytes received() const;
    std::vector<Arrival> arrivals() const;
    bool waitForReceived(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    // The time the bytes received reached `n` in number.
    Clock::time_point timeOfByte(std::size_t n) const;
    void clearReceived();

private:
    struct Rule
    {
        Bytes command;
        Bytes reply;
        std::chrono::milliseconds delay;
    };
    struct Pending
    {
        Clock::time_point due;
        Bytes bytes;
    };

    void run();
    void takeInput(Clock::time_point now);
    void writeDue(Clock::time_point now);
    void queueLocked(Clock::time_point due, Bytes bytes);

    PtyPair m_pty;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stop = false;
    std::vector<Rule> m_rules;
    std::deque<Pending> m_pending;
    Bytes m_received;
    std::size_t m_matchFrom = 0; // where the next command may start
    std::vector<Arrival> m_arrivals;

    std::function<Bytes(std::size_t)> m_make;
    std::chrono::milliseconds m_period{0};
    std::size_t m_playCount = 0;
    std::size_t m_played = 0;
    Clock::time_point m_nextPlay;

    std::thread m_thread; // last: started when everything else exists
};

} // namespace testsupport
