// Watches what one device publishes on a bus: the number of its messages and
// the longest pause between two of its scans. A publisher that had to wait
// for a slow receiver shows that wait as a pause. Counting can be switched
// on and off; read the figures after the watch is gone from the bus or
// while it counts, under its lock.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/Serializable.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Types.hpp"

#include <chrono>
#include <mutex>

namespace testsupport {

class PublicationWatch
{
public:
    PublicationWatch(vard::research::Serializer& bus, vard::research::UINT8 deviceId, bool counting = true)
        : m_bus(bus), m_deviceId(deviceId), m_counting(counting)
    {
        m_handle = bus.registerMessageHandler(
            [this](const vard::research::Serializable& m, vard::research::UINT8 id) { return take(m, id); },
            vard::research::DataTypeFilter::allTypes(), "publication watch");
    }
    ~PublicationWatch() { m_bus.unregisterIfRegistered(m_handle); }
    PublicationWatch(const PublicationWatch&) = delete;
    PublicationWatch& operator=(const PublicationWatch&) = delete;

    void setCounting(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_counting = on;
    }
    // Leaves the bus; the figures stay.
    void stop() { m_bus.unregisterIfRegistered(m_handle); }

    int published() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_published;
    }
    std::chrono::steady_clock::duration longestScanGap() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_longestGap;
    }
    long long longestScanGapMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(longestScanGap()).count();
    }

private:
    bool take(const vard::research::Serializable& m, vard::research::UINT8 id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_counting || id != m_deviceId) {
            return true;
        }
        ++m_published;
        if (m.getDataType() == vard::research::DataTypeScanPointList) {
            const auto now = std::chrono::steady_clock::now();
            if (m_lastScan != std::chrono::steady_clock::time_point{} && now - m_lastScan > m_longestGap) {
                m_longestGap = now - m_lastScan;
            }
            m_lastScan = now;
        }
        return true;
    }

    vard::research::Serializer& m_bus;
    vard::research::UINT8 m_deviceId;
    vard::research::Serializer::HandlerId m_handle;
    mutable std::mutex m_mutex;
    bool m_counting;
    int m_published = 0;
    std::chrono::steady_clock::time_point m_lastScan{};
    std::chrono::steady_clock::duration m_longestGap{};
};

} // namespace testsupport
