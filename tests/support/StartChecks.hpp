// Checks of what a driver publishes from the start of its run on, as the
// manager drives it (callInit, callRun, callStop, callShutdown): whatever
// the peer sends once the run has begun reaches the bus exactly once, over
// many starts, and nothing comes after a failed init, a failed run or a
// shutdown.
//
// The peer numbers its messages (a scan number, a counter of its own); the
// checks compare what was published with those numbers, so they work from
// what the peer sent, not from the driver under test.
#pragma once

#include "research/data/Scan.hpp"
#include "research/device/Device.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/Serializable.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Types.hpp"
#include "support/PollWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testsupport {

// Counts the messages one device publishes on a bus by the number each
// carries; messages of other devices, and those `number` gives no number
// for, are not counted.
class NumberedPublications
{
public:
    using Numbering = std::function<std::optional<std::uint64_t>(const vard::research::Serializable&)>;

    NumberedPublications(vard::research::Serializer& bus, vard::research::UINT8 deviceId, Numbering number,
                         const vard::research::DataTypeFilter& filter = vard::research::DataTypeFilter::allTypes())
        : m_bus(bus), m_deviceId(deviceId), m_number(std::move(number))
    {
        m_handle = bus.registerMessageHandler(
            [this](const vard::research::Serializable& m, vard::research::UINT8 id) {
                take(m, id);
                return true;
            },
            filter, "numbered publications");
    }
    ~NumberedPublications() { m_bus.unregisterIfRegistered(m_handle); }
    NumberedPublications(const NumberedPublications&) = delete;
    NumberedPublications& operator=(const NumberedPublications&) = delete;

    // How often `n` was published.
    int count(std::uint64_t n) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_counts.find(n);
        return it == m_counts.end() ? 0 : it->second;
    }
    // All numbered messages so far.
    std::size_t total() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_total;
    }
    // The highest number published so far (0 when none).
    std::uint64_t highest() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts.empty() ? 0 : m_counts.rbegin()->first;
    }
    // The numbers published more than once.
    std::vector<std::uint64_t> repeated() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::uint64_t> out;
        for (const auto& [n, c] : m_counts) {
            if (c > 1) {
                out.push_back(n);
            }
        }
        return out;
    }
    // Waits until `enough` holds of the published numbers (bounded).
    bool waitUntil(const std::function<bool(const NumberedPublications&)>& enough,
                   std::chrono::milliseconds bound = std::chrono::seconds(20)) const
    {
        return waitFor([&] { return enough(*this); }, bound);
    }
    // Waits until at least `n` numbers above `after` have been published.
    bool waitForNumbersAbove(std::uint64_t after, std::size_t n,
                             std::chrono::milliseconds bound = std::chrono::seconds(20)) const
    {
        return waitFor(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                std::size_t above = 0;
                for (auto it = m_counts.upper_bound(after); it != m_counts.end(); ++it) {
                    ++above;
                }
                return above >= n;
            },
            bound);
    }

private:
    void take(const vard::research::Serializable& m, vard::research::UINT8 id)
    {
        if (id != m_deviceId) {
            return;
        }
        const std::optional<std::uint64_t> n = m_number(m);
        if (!n) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts[*n];
        ++m_total;
    }

    vard::research::Serializer& m_bus;
    vard::research::UINT8 m_deviceId;
    Numbering m_number;
    vard::research::Serializer::HandlerId m_handle;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, int> m_counts;
    std::size_t m_total = 0;
};

// The number of a scan whose peer numbers its scans (none for any other
// message).
inline std::optional<std::uint64_t> scanNumberOf(const vard::research::Serializable& m)
{
    if (const auto* scan = dynamic_cast<const vard::research::Scan*>(&m)) {
        return scan->getScanNumber();
    }
    return std::nullopt;
}

// The number of a position whose peer gives the n-th one an altitude of n m
// (none for any other message).
inline std::optional<std::uint64_t> altitudeNumberOf(const vard::research::Serializable& m)
{
    if (const auto* p = dynamic_cast<const vard::research::PositionWGS84*>(&m)) {
        return static_cast<std::uint64_t>(std::lround(p->getAltitudeInMeterMSL()));
    }
    return std::nullopt;
}

// A peer's sending at a fixed rate on a thread of its own: `send(n)` with
// n = 1, 2, 3, ... every `period`. It can be held, so that a test knows the
// last number sent before a start and that everything after it is sent
// while the start is under way.
class PeriodicSender
{
public:
    PeriodicSender(std::chrono::milliseconds period, std::function<void(std::uint64_t)> send)
        : m_period(period), m_send(std::move(send)), m_thread([this] { loop(); })
    {
    }
    ~PeriodicSender()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_end = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    PeriodicSender(const PeriodicSender&) = delete;
    PeriodicSender& operator=(const PeriodicSender&) = delete;

    // The number of the last message sent (0: none yet).
    std::uint64_t lastSent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }
    // No message is sent from the return on until release(); a send under
    // way ends first.
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_idle.wait(lock, [this] { return !m_sending; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_wake.notify_all();
    }

private:
    void loop()
    {
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait_until(lock, next, [this] { return m_end; });
            if (m_end) {
                return;
            }
            if (std::chrono::steady_clock::now() < next) {
                continue;
            }
            next += m_period;
            if (m_held) {
                m_wake.wait(lock, [this] { return m_end || !m_held; });
                next = std::chrono::steady_clock::now();
                continue;
            }
            const std::uint64_t n = m_last + 1;
            m_sending = true;
            lock.unlock();
            m_send(n);
            lock.lock();
            m_sending = false;
            m_last = n;
            m_idle.notify_all();
        }
    }

    const std::chrono::milliseconds m_period;
    const std::function<void(std::uint64_t)> m_send;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    bool m_end = false;
    bool m_held = false;
    bool m_sending = false;
    std::uint64_t m_last = 0;
    std::thread m_thread;
};

// Runs `device` as the manager does, while the peer's sending is held
// until the run has opened the device's publishing: every message sent
// after the number returned is sent while the run is under way or later.
// The run's result goes to `ran`.
inline std::uint64_t runWhilePeerHeld(vard::research::Device& device, PeriodicSender& peer, bool& ran)
{
    peer.hold();
    const std::uint64_t before = peer.lastSent();
    auto run = std::async(std::launch::async, [&device] { return device.callRun(); });
    EXPECT_TRUE(waitFor([&] {
        return device.isPublishing() || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    peer.release();
    ran = run.get();
    return before;
}

struct StartCycleOptions
{
    // Messages published from each start on before it is stopped.
    std::size_t perStart = 3;
    int starts = 20;
    std::chrono::milliseconds bound = std::chrono::seconds(20);
    // For a driver whose run drops what came before its start command (the
    // scanner's reply to it is where its messages begin): the peer is held
    // through the whole run, and counting begins once the run returned.
    bool countFromRunReturn = false;
};

// Runs and stops `device` (initialised) `starts` times as the manager does
// while `peer` sends. For each start: every number from the first one sent
// after the run began (or returned, see above) up to the highest published
// before its stop returned is published exactly once; no number is
// published twice.
inline void checkStartsLoseNothing(vard::research::Device& device, PeriodicSender& peer,
                                   const NumberedPublications& published, const StartCycleOptions& options = {})
{
    for (int start = 0; start < options.starts; ++start) {
        SCOPED_TRACE(::testing::Message() << "start " << start + 1);
        bool ran = false;
        std::uint64_t before = 0;
        if (options.countFromRunReturn) {
            peer.hold();
            ran = device.callRun();
            before = peer.lastSent();
            peer.release();
        } else {
            before = runWhilePeerHeld(device, peer, ran);
        }
        ASSERT_TRUE(ran);
        ASSERT_TRUE(published.waitForNumbersAbove(before, options.perStart, options.bound));
        ASSERT_TRUE(device.callStop());
        const std::uint64_t highest = published.highest();
        for (std::uint64_t n = before + 1; n <= highest; ++n) {
            EXPECT_EQ(published.count(n), 1) << "message " << n << " of the peer";
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    EXPECT_TRUE(published.repeated().empty());
}

} // namespace testsupport
