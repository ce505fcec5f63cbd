/*
 * Guards the way to the bus with an open flag and a count of publications under way, both under
 * one mutex that is released before a message is handed over. A second, per-thread record of the
 * same publications lets a close leave out those of its own thread and lets a batch bypass the
 * flag. An enter that returns true must be matched by one leave on the same thread.
 */
#include "research/device/DevicePublisher.hpp"

#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <vector>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

// What the calling thread has under way with one publisher: admitted
// publications and batches (a bus handler may publish again), and the
// batches inside which it publishes or drops without asking the gate.
struct ThreadPublications
{
    const DevicePublisher* publisher = nullptr;
    std::size_t underWay = 0;
    std::size_t admittedBatches = 0;
    std::size_t refusedBatches = 0;
};

// Pointers and references into this vector go stale when an entry is added or erased, so look an
// entry up again after entryFor, enter, leave or dropIfIdle.
std::vector<ThreadPublications>& publicationsOfThisThread()
{
    thread_local std::vector<ThreadPublications> entries;
    return entries;
}

ThreadPublications* findEntry(const DevicePublisher* publisher)
{
    auto& entries = publicationsOfThisThread();
    const auto it =
        std::find_if(entries.begin(), entries.end(), [publisher](const auto& e) { return e.publisher == publisher; });
    return it == entries.end() ? nullptr : &*it;
}

ThreadPublications& entryFor(const DevicePublisher* publisher)
{
    if (ThreadPublications* entry = findEntry(publisher)) {
        return *entry;
    }
    auto& entries = publicationsOfThisThread();
    entries.push_back(ThreadPublications{publisher, 0, 0, 0});
    return entries.back();
}

// Removing idle entries keeps the vector short and stops a later publisher at the same address
// from inheriting old counts.
void dropIfIdle(const DevicePublisher* publisher)
{
    auto& entries = publicationsOfThisThread();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [publisher](const auto& e) {
                                     return e.publisher == publisher && e.underWay == 0 && e.admittedBatches == 0 &&
                                            e.refusedBatches == 0;
                                 }),
                  entries.end());
}
} // namespace

DevicePublisher::DevicePublisher(Serializer& bus) : m_bus(bus) {}

bool DevicePublisher::enter()
{
    {
        // Testing the flag and counting under one lock means a close either sees this publication
        // in the count or has already turned it away.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open) {
            return false;
        }
        ++m_underWay;
    }
    ++entryFor(this).underWay;
    return true;
}

void DevicePublisher::leave()
{
    if (ThreadPublications* entry = findEntry(this)) {
        --entry->underWay;
        dropIfIdle(this);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_underWay;
    }
    m_drained.notify_all();
}

std::size_t DevicePublisher::ownPublications() const
{
    const ThreadPublications* entry = findEntry(this);
    return entry == nullptr ? 0 : entry->underWay;
}

void DevicePublisher::notifyMessageHandlers(const Serializable& msg, UINT8 deviceId)
{
    publish(msg, deviceId);
}

bool DevicePublisher::publish(const Serializable& msg, UINT8 deviceId)
{
    // The batch is looked up before the gate, so an admitted batch continues after a close and a
    // refused one stays silent after a reopening.
    if (const ThreadPublications* entry = findEntry(this)) {
        if (entry->refusedBatches > 0) {
            return false; // inside a batch the gate refused
        }
        if (entry->admittedBatches > 0) {
            m_bus.notifyMessageHandlers(msg, deviceId); // admitted with its batch
            return true;
        }
    }
    if (!enter()) {
        return false;
    }
    // Leaves on an exception from the bus too; otherwise the count would stay raised and later
    // closes would wait their full bound.
    struct Leave
    {
        DevicePublisher& publisher;
        ~Leave() { publisher.leave(); }
    } leaveAfter{*this};
    m_bus.notifyMessageHandlers(msg, deviceId);
    return true;
}

void DevicePublisher::startPublishing()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
}

bool DevicePublisher::stopPublishing(std::chrono::milliseconds bound)
{
    const std::size_t own = ownPublications();
    bool drained = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_open = false;
        // Waiting for zero would block a bus handler that closes its own publisher. With own = 1
        // and one other thread publishing, the count is 2 and the wait ends when it falls to 1.
        drained = m_drained.wait_for(lock, bound, [&] { return m_underWay <= own; });
    }
    if (!drained) {
        VARD_TRACE(TLWarning) << "Publications of a device were still under way " << bound.count()
                              << " ms after its publishing was stopped." << std::endl;
    }
    return drained;
}

bool DevicePublisher::isPublishing() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

bool DevicePublisher::isPublishing(const MessagePublisher& publisher)
{
    const auto* gate = dynamic_cast<const DevicePublisher*>(&publisher);
    return gate == nullptr || gate->isPublishing();
}

DevicePublisher::Batch::Batch(MessagePublisher& publisher) : m_publisher(dynamic_cast<DevicePublisher*>(&publisher))
{
    if (m_publisher == nullptr) {
        return;
    }
    const ThreadPublications* outer = findEntry(m_publisher);
    // A publication under way without a batch does not count as an outer batch, so a batch opened
    // from its handler asks the gate itself.
    if (outer != nullptr && (outer->admittedBatches > 0 || outer->refusedBatches > 0)) {
        // Inside a batch of the same publisher: part of it.
        m_admitted = outer->refusedBatches == 0;
    } else {
        m_admitted = m_publisher->enter();
        m_entered = m_admitted;
    }
    // Looked up afresh, because enter may have added an entry and moved the others.
    ThreadPublications& entry = entryFor(m_publisher);
    if (m_admitted) {
        ++entry.admittedBatches;
    } else {
        ++entry.refusedBatches;
    }
}

DevicePublisher::Batch::~Batch()
{
    if (m_publisher == nullptr) {
        return;
    }
    if (ThreadPublications* entry = findEntry(m_publisher)) {
        if (m_admitted) {
            --entry->admittedBatches;
        } else {
            --entry->refusedBatches;
        }
        dropIfIdle(m_publisher);
    }
    // Only the batch that entered leaves. Its underWay count has kept the thread's entry alive
    // through dropIfIdle, so leave still finds it.
    if (m_entered) {
        m_publisher->leave();
    }
}

} // namespace vard::research
