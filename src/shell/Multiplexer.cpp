/*
 * Keeps a locked list of callbacks and passes a message to those whose filter lets its type
 * through. Registering appends a shared entry and returns a weak handle; unregistering, filter
 * changes and queries look the entry up through that handle under the same recursive mutex. While
 * a delivery runs, a removal only marks the entry inactive, and the outermost delivery erases the
 * marked ones at its end, so callbacks may register, unregister or deliver again from inside.
 */
#include "shell/Multiplexer.hpp"

#include "research/runtime/Trace.hpp"

using namespace vard::research;

namespace {
const char* const kModuleVersion = "3.0.0";
} // namespace

Multiplexer::~Multiplexer()
{
    // Waits for a delivery on another thread, which holds this lock around its callbacks.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_registrations.clear();
}

Multiplexer::Handle Multiplexer::registerMessageHandler(Callback callback, const DataTypeFilter& filter,
                                                        const std::string& name)
{
    auto properties = std::make_shared<Entry>();
    properties->callback = std::move(callback);
    properties->filter = filter;
    properties->name = name;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_registrations.push_back(properties);
    }
    VARD_TRACE(TLDebug) << "Multiplexer has registered a message handler for " << name << std::endl;
    return properties;
}

Multiplexer::Handle Multiplexer::registerMessageHandler(Callback callback, const DataTypeFilter& filter)
{
    return registerMessageHandler(std::move(callback), filter, "<unknown>");
}

void Multiplexer::registerMessageHandler_void(Callback callback, const DataTypeFilter& filter,
                                              const std::string& name)
{
    registerMessageHandler(std::move(callback), filter, name);
}

Multiplexer::Registrations::iterator Multiplexer::find(const Handle& handle)
{
    // The shared pointer keeps the entry alive during the search. An entry marked inactive counts
    // as gone, so unregistering twice within one delivery finds nothing the second time.
    const std::shared_ptr<HandlerProperties> wanted = handle.lock();
    if (!wanted) {
        return m_registrations.end();
    }
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
        if ((*it)->active && it->get() == wanted.get()) {
            return it;
        }
    }
    return m_registrations.end();
}

Multiplexer::Registrations::iterator Multiplexer::remove(Registrations::iterator it)
{
    // The lock is recursive: the trace may run while it is held.
    VARD_TRACE(TLDebug) << "Multiplexer unregisters message handler for " << (*it)->name << std::endl;
    // The node must stay while notifyMessageHandlers holds an iterator to it; the flag asks the
    // outermost delivery to erase it.
    if (m_depth > 0) {
        (*it)->active = false;
        m_erasePending = true;
        return std::next(it);
    }
    return m_registrations.erase(it);
}

Multiplexer::const_iterator Multiplexer::unregisterMessageHandler(const Handle& handle)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = find(handle);
    if (it == m_registrations.end()) {
        return m_registrations.end();
    }
    return remove(it);
}

bool Multiplexer::isRegistered(const Handle& handle) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return const_cast<Multiplexer*>(this)->find(handle) != m_registrations.end();
}

void Multiplexer::setFilter(const Handle& handle, const DataTypeFilter& filter)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = find(handle);
        if (it != m_registrations.end()) {
            (*it)->filter = filter;
            return;
        }
    }
    VARD_TRACE(TLWarning) << "Multiplexer cannot set filter of a message handler that has been removed"
                          << std::endl;
}

std::size_t Multiplexer::size() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const auto& entry : m_registrations) {
        n += entry->active ? 1 : 0;
    }
    return n;
}

void Multiplexer::notifyMessageHandlers(const SerializablePtr& message, UINT8 deviceId, INT64 filePos,
                                        const time_duration& offset)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // size() locks again, which the recursive mutex permits. The warning comes once per empty
    // spell: the flag is cleared as soon as a delivery finds a handler.
    if (size() == 0) {
        if (!m_emptyWarned) {
            m_emptyWarned = true;
            VARD_TRACE(TLWarning)
                << "List of message handlers in serializer is empty. No data output from Umbo API possible."
                << std::endl;
        }
        return;
    }
    m_emptyWarned = false;
    const DataType type = message->getDataType();
    ++m_depth;
    // Entries are only marked while a delivery runs, so the iterators stay
    // valid whatever the callbacks register or unregister.
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
        Entry& entry = **it;
        if (!entry.active || !entry.filter.isPassing(type)) {
            continue;
        }
        bool keep = true;
        try {
            keep = entry.callback(message, deviceId, filePos, offset);
        } catch (const std::exception& e) {
            // A handler that throws stays registered, since keep is still true, and the handlers
            // after it still get the message.
            VARD_TRACE(TLError) << "Message handler " << entry.name << " failed: " << e.what() << std::endl;
        }
        // A callback may have unregistered itself already; then nothing is left to remove.
        if (!keep && entry.active) {
            remove(it);
        }
    }
    // With two deliveries on the stack the inner one leaves the depth at 1 and skips the sweep, as
    // the outer loop may stand on a marked entry; the outer one reaches 0 and erases.
    if (--m_depth == 0 && m_erasePending) {
        m_erasePending = false;
        m_registrations.remove_if([](const std::shared_ptr<Entry>& e) { return !e->active; });
    }
}
