// Records what a data bus carries: each message copied (through the
// SerializableFactory) with its device identifier and arrival time, in
// arrival order. Safe to read while publishers run; tests wait for a count
// with a bound instead of sleeping. (Not to be confused with the library's
// BusRecorder device, which writes a bus to a recording.)
#pragma once

#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/Serializable.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timer.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class BusCapture
{
public:
    struct Record
    {
        vard::research::DataType type;
        vard::research::UINT8 deviceId;
        boost::posix_time::ptime arrival;
        // Null when copies are not kept.
        std::shared_ptr<const vard::research::Serializable> message;
    };

    // Registers on `bus` for the types of `filter`; the arrival time comes
    // from `clock` (null: the host's UTC clock).
    explicit BusCapture(vard::research::Serializer& bus,
                         const vard::research::DataTypeFilter& filter = vard::research::DataTypeFilter::allTypes(),
                         vard::research::UtcClock clock = {})
        : m_bus(bus), m_clock(std::move(clock))
    {
        m_handle = bus.registerMessageHandler(
            [this](const vard::research::Serializable& m, vard::research::UINT8 id) { return take(m, id); }, filter,
            "bus capture");
    }
    ~BusCapture() { m_bus.unregisterMessageHandler(m_handle); }
    BusCapture(const BusCapture&) = delete;
    BusCapture& operator=(const BusCapture&) = delete;

    // Runs on the publishing thread before the message is recorded; set it
    // before anything is published.
    std::function<void(const vard::research::Serializable&, vard::research::UINT8)> onMessage;
    // Messages of this device identifier are not recorded (-1: none skipped).
    int skipDeviceId = -1;
    // Without copies only types, identifiers and times are kept.
    bool keepCopies = true;

    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records.size();
    }
    // Copies of the recorded messages of class T, in order.
    template <class T>
    std::vector<T> messages() const
    {
        std::vector<T> out;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Record& r : m_records) {
            if (const auto* m = dynamic_cast<const T*>(r.message.get())) {
                out.push_back(*m);
            }
        }
        return out;
    }
    std::size_t count(vard::research::DataType type) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t n = 0;
        for (const Record& r : m_records) {
            n += r.type == type ? 1 : 0;
        }
        return n;
    }
    // Recorded messages of class T (copies must be kept).
    template <class T>
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked<T>();
    }
    bool waitForCount(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, bound, [&] { return m_records.size() >= n; });
    }
    // Waits until n messages of class T are recorded (copies must be kept).
    template <class T>
    bool waitForCount(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, bound, [&] { return countLocked<T>() >= n; });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }

private:
    template <class T>
    std::size_t countLocked() const
    {
        std::size_t n = 0;
        for (const Record& r : m_records) {
            n += dynamic_cast<const T*>(r.message.get()) != nullptr ? 1 : 0;
        }
        return n;
    }

    bool take(const vard::research::Serializable& m, vard::research::UINT8 id)
    {
        if (skipDeviceId >= 0 && id == skipDeviceId) {
            return true;
        }
        if (onMessage) {
            onMessage(m, id);
        }
        Record record{m.getDataType(), id, m_clock ? m_clock() : vard::research::universalTime(), nullptr};
        if (keepCopies) {
            record.message.reset(m_factory.copyObject(m));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(std::move(record));
        }
        m_arrived.notify_all();
        return true;
    }

    vard::research::Serializer& m_bus;
    vard::research::UtcClock m_clock;
    vard::research::SerializableFactory m_factory;
    vard::research::Serializer::HandlerId m_handle;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Record> m_records;
};

} // namespace testsupport
