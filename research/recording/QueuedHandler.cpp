#include "research/recording/QueuedHandler.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmrBlobMessage.hpp"

#include <exception>
#include <ostream>
#include <streambuf>
#include <vector>
#include <utility>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

// Collects what a message writes, straight into the body of its copy.
class QueuedBodyBuffer : public std::streambuf
{
public:
    void start(std::size_t expected)
    {
        m_bytes.clear();
        m_bytes.reserve(expected);
    }
    std::vector<UINT8> take() { return std::move(m_bytes); }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        m_bytes.insert(m_bytes.end(), reinterpret_cast<const UINT8*>(s), reinterpret_cast<const UINT8*>(s) + n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            m_bytes.push_back(static_cast<UINT8>(traits_type::to_char_type(c)));
        }
        return traits_type::not_eof(c);
    }

private:
    std::vector<UINT8> m_bytes;
};

// The message as its bytes under its own data type; null when it cannot be
// encoded.
std::unique_ptr<const Serializable> encodeInto(const Serializable& msg, QueuedBodyBuffer& buffer, std::ostream& body)
{
    buffer.start(msg.getSerializedSize());
    body.clear();
    msg.write(body);
    if (body.fail()) {
        return nullptr;
    }
    return std::make_unique<UmrBlobMessage>(static_cast<UINT16>(msg.getDataType()), buffer.take());
}

std::unique_ptr<const Serializable> bytesOf(const Serializable& msg)
{
    // Making a stream costs more than copying a small body: each thread keeps
    // one. A message that publishes while it is written (a trace line on the
    // bus) gets a stream of its own.
    thread_local QueuedBodyBuffer t_buffer;
    thread_local std::ostream t_body(&t_buffer);
    thread_local bool t_inUse = false;
    if (t_inUse) {
        QueuedBodyBuffer buffer;
        std::ostream body(&buffer);
        return encodeInto(msg, buffer, body);
    }
    t_inUse = true;
    struct Release {
        ~Release() { t_inUse = false; }
    } release;
    return encodeInto(msg, t_buffer, t_body);
}

} // namespace

QueuedHandler::QueuedHandler(Serializer& bus, Serializer::Handler handler, const DataTypeFilter& filter,
                             const std::string& name, std::size_t capacity, Copy copy)
    : QueuedHandler(
          bus,
          TimedHandler([handler = std::move(handler)](const Serializable& msg, UINT8 deviceId, const ptime&) {
              return handler(msg, deviceId);
          }),
          filter, name, capacity, copy)
{
}

QueuedHandler::QueuedHandler(Serializer& bus, TimedHandler handler, const DataTypeFilter& filter,
                             const std::string& name, std::size_t capacity, Copy copy)
    : m_bus(bus), m_busAlive(bus.getAliveToken()), m_handler(std::move(handler)), m_name(name),
      m_capacity(capacity == 0 ? 1 : capacity), m_copy(copy)
{
    // Registered first, so that the consumer only ever sees the final
    // identifier; what arrives before it runs waits in the queue.
    m_id = m_bus.registerMessageHandler(
        [this](const Serializable& msg, UINT8 deviceId) { return enqueue(msg, deviceId); }, filter, name);
    try {
        m_consumer = std::thread([this] { run(); });
    } catch (...) {
        m_bus.unregisterIfRegistered(m_id);
        throw;
    }
}

QueuedHandler::~QueuedHandler()
{
    stop(true);
}

void QueuedHandler::unregisterFromBus()
{
    if (!m_busAlive.expired()) {
        m_bus.unregisterIfRegistered(m_id);
    }
}

void QueuedHandler::stop(bool drain)
{
    // The flag first: from here on enqueue takes nothing and, without
    // draining, the consumer takes nothing more, so a caller that sees the
    // handler unregistered knows both. Once the unregistration returns, no
    // publication is inside enqueue any more.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_drain = m_drain && drain;
    }
    m_changed.notify_all();
    unregisterFromBus();
    if (m_consumer.joinable()) {
        m_consumer.join();
    }
}

std::unique_ptr<const Serializable> QueuedHandler::copyOf(const Serializable& msg) const
{
    if (m_copy == Copy::Typed) {
        try {
            std::unique_ptr<const Serializable> copy(m_factory.tryCopyObject(msg));
            if (copy) {
                return copy;
            }
        } catch (const std::exception&) {
            // Kept as its bytes below.
        }
    }
    return bytesOf(msg);
}

bool QueuedHandler::enqueue(const Serializable& msg, UINT8 deviceId)
{
    // A full queue drops the message before it is copied.
    bool dropped = false;
    bool burstStarts = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return true;
        }
        if (m_queue.size() >= m_capacity) {
            ++m_dropped;
            dropped = true;
            burstStarts = !m_inDropBurst;
            m_inDropBurst = true;
        }
    }
    if (dropped) {
        if (burstStarts) {
            traceDropBurst();
        }
        return true;
    }
    // Copied without the lock: the copy may trace.
    std::unique_ptr<const Serializable> copy;
    try {
        copy = copyOf(msg);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Queued handler " << m_name << " cannot copy a message: " << e.what() << std::endl;
        return true;
    }
    if (!copy) {
        VARD_TRACE(TLError) << "Queued handler " << m_name << " cannot copy a message of data type "
                            << hex(static_cast<UINT16>(msg.getDataType()), 4, true) << std::endl;
        return true;
    }
    const ptime now = universalTime();
    bool wake = false;
    bool traceBurst = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return true;
        }
        if (m_queue.size() >= m_capacity) {
            ++m_dropped;
            traceBurst = !m_inDropBurst;
            m_inDropBurst = true;
        } else {
            // The consumer waits only on an empty queue.
            wake = m_queue.empty();
            m_queue.push_back(Entry{std::move(copy), deviceId, now});
            ++m_queued;
            m_inDropBurst = false;
        }
    }
    if (wake) {
        m_changed.notify_one();
    }
    if (traceBurst) {
        traceDropBurst();
    }
    return true;
}

void QueuedHandler::traceDropBurst() const
{
    VARD_TRACE(TLWarning) << "Queued handler " << m_name << " is behind: its queue of " << m_capacity
                          << " messages is full, messages are dropped" << std::endl;
}

void QueuedHandler::run()
{
    bool removed = false;
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty() || (m_stopping && !m_drain)) {
                m_handled += m_queue.size();
                m_queue.clear();
                m_changed.notify_all();
                return;
            }
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
        }
        bool keep = true;
        if (!removed) {
            try {
                keep = m_handler(*entry.msg, entry.deviceId, entry.queuedAt);
            } catch (const std::exception& e) {
                VARD_TRACE(TLError) << "Queued handler " << m_name << " threw an exception and stays registered: "
                                    << e.what() << std::endl;
            } catch (...) {
                VARD_TRACE(TLError) << "Queued handler " << m_name
                                    << " threw an unknown exception and stays registered" << std::endl;
            }
        }
        // Destroyed outside the lock: a message's destructor may trace.
        entry.msg.reset();
        if (!keep && !removed) {
            removed = true;
            VARD_TRACE(TLDebug) << "Queued handler " << m_name
                                << " returned an error and will be unregistered now" << std::endl;
            unregisterFromBus();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
            ++m_handled;
        }
        m_changed.notify_all();
    }
}

bool QueuedHandler::waitUntilIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const UINT64 target = m_queued;
    return m_changed.wait_for(lock, timeout, [this, target] { return m_handled >= target && !m_busy; });
}

bool QueuedHandler::isRegistered() const
{
    return !m_busAlive.expired() && m_bus.isRegistered(m_id);
}

std::size_t QueuedHandler::getQueueSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

UINT64 QueuedHandler::getNumDropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

} // namespace vard::research
