// A bus handler that only enqueues: registered on a data bus, it copies each
// message that passes its filter into a bounded queue and returns at once;
// its own consumer thread takes the messages out in order and runs the real
// handler on them. A slow handler (a disk, a window) then never holds the
// bus lock that every publisher waits for.
//
// When the queue is full, messages are dropped: counted, and traced with one
// Warning at the start of each burst of drops. The real handler runs on the
// consumer thread only, one message at a time, never under a lock of this
// class; one that throws is traced as an Error and keeps running, one that
// returns false is unregistered from the bus and gets no more messages.
//
// The bus's message is valid during its publication only, so the queue holds
// copies: typed copies through the library's factory (a message whose class
// the factory cannot copy is kept as its bytes, an UmrBlobMessage of the same
// data type), or always the bytes, for handlers that only store them.
#pragma once

#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/Serializable.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class QueuedHandler
{
public:
    // Gets the host UTC time at which the message was queued.
    using TimedHandler = std::function<bool(const Serializable& msg, UINT8 deviceId, const ptime& queuedAt)>;
    enum class Copy {
        Typed, // through the factory; messages it cannot copy as bytes
        Bytes, // always as UmrBlobMessage
    };
    static constexpr std::size_t kDefaultCapacity = 1024;

    // Registers on `bus` under `name` and starts the consumer thread. A
    // capacity of 0 is taken as 1.
    QueuedHandler(Serializer& bus, Serializer::Handler handler, const DataTypeFilter& filter,
                  const std::string& name, std::size_t capacity = kDefaultCapacity, Copy copy = Copy::Typed);
    QueuedHandler(Serializer& bus, TimedHandler handler, const DataTypeFilter& filter, const std::string& name,
                  std::size_t capacity = kDefaultCapacity, Copy copy = Copy::Typed);
    QueuedHandler(const QueuedHandler&) = delete;
    QueuedHandler& operator=(const QueuedHandler&) = delete;
    // stop(true).
    ~QueuedHandler();

    // Unregisters from the bus (unless the bus is gone), runs the handler on
    // what is queued (or drops it when `drain` is false) and joins the
    // consumer thread. Not from within the handler. Later calls do nothing.
    void stop(bool drain = true);

    // Waits until everything queued so far has been handled; false when
    // `timeout` passed first.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    // Whether the handler is still registered on the bus.
    bool isRegistered() const;
    Serializer::HandlerId getHandlerId() const { return m_id; }
    const std::string& getName() const { return m_name; }
    std::size_t getCapacity() const { return m_capacity; }
    std::size_t getQueueSize() const;
    // Messages dropped because the queue was full, since construction.
    UINT64 getNumDropped() const;

private:
    struct Entry {
        std::unique_ptr<const Serializable> msg;
        UINT8 deviceId = 0;
        ptime queuedAt;
    };

    bool enqueue(const Serializable& msg, UINT8 deviceId);
    std::unique_ptr<const Serializable> copyOf(const Serializable& msg) const;
    void run();
    void unregisterFromBus();
    void traceDropBurst() const;

    Serializer& m_bus;
    std::weak_ptr<void> m_busAlive;
    TimedHandler m_handler;
    const std::string m_name;
    const std::size_t m_capacity;
    const Copy m_copy;
    SerializableFactory m_factory;
    Serializer::HandlerId m_id;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Entry> m_queue;
    bool m_busy = false;      // the handler runs on a taken entry
    bool m_stopping = false;
    bool m_drain = true;
    bool m_inDropBurst = false;
    UINT64 m_dropped = 0;
    UINT64 m_queued = 0;      // entries queued since construction
    UINT64 m_handled = 0;     // entries taken out and done with

    std::thread m_consumer;   // started once registered
};

} // namespace vard::research
