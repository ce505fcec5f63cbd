/*
 * Keeps a list of handler records and calls them for each published message, with the list touched
 * only under the bus lock. Registration appends a record, and its handle is later found by a
 * linear search. A pass may run nested inside a handler's call, so while m_passDepth is above zero
 * a removal only marks the record and raises m_removedPending; the outermost pass deletes marked
 * records as it ends. Lookups, interest queries and the handler count treat a marked record as
 * gone.
 */
#include "research/messages/Serializer.hpp"

#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <exception>
#include <memory>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "2.4.0";
constexpr std::size_t npos = static_cast<std::size_t>(-1);
} // namespace

// Precomputes the single-range test of isPassing(). Two boundaries form a half-open range: {0x10,
// 0x12} gives m_first 0x10 and m_span 2, so 0x11 passes, 0x12 does not, and 0x0F wraps to
// 0xFFFFFFFF in the unsigned subtraction and fails too. An empty list leaves the span 0, which
// passes nothing.
void Serializer::HandlerProperties::setFilter(const DataTypeFilter& f)
{
    m_filter = f;
    const std::vector<DataType>& b = f.getBoundaries();
    m_oneRange = b.size() <= 2;
    m_first = b.size() == 2 ? static_cast<UINT32>(b[0]) : 0;
    m_span = b.size() == 2 ? static_cast<UINT32>(b[1]) - static_cast<UINT32>(b[0]) : 0;
    // Data types are 16-bit identifiers.
    m_passesAll = m_oneRange && m_first == 0 && m_span == 0x10000;
}

Serializer::~Serializer()
{
    Lock lock(m_mutex);
    for (HandlerProperties* h : m_handlers) {
        delete h;
    }
    m_handlers.clear();
}

Serializer::HandlerId Serializer::registerMessageHandler(const Handler& handler, const DataTypeFilter& filter,
                                                         const std::string& name)
{
    auto record = std::make_unique<HandlerProperties>(handler, filter, name);
    const HandlerId handle = record->m_id;
    Lock lock(m_mutex);
    // If push_back throws, the unique_ptr still owns the record and deletes it; ownership passes
    // to the list only with release().
    m_handlers.push_back(record.get());
    record.release();
    VARD_TRACE(TLDebug) << "Serializer has registered a message handler for " << name
                        << std::endl;
    return handle;
}

Serializer::HandlerId Serializer::registerMessageHandler(const Handler& handler, const DataTypeFilter& filter)
{
    return registerMessageHandler(handler, filter, "<unknown>");
}

void Serializer::registerMessageHandler_void(const Handler& handler, const DataTypeFilter& filter,
                                             const std::string& name)
{
    registerMessageHandler(handler, filter, name);
}

// The caller holds the lock. Identifiers are unique, so the first match settles the search. A
// marked record yields npos, which keeps a second removal in the same pass from counting it twice
// in m_removedPending.
std::size_t Serializer::findRegistered(HandlerId handle) const
{
    if (!handle.isValid()) {
        return npos;
    }
    for (std::size_t i = 0; i < m_handlers.size(); ++i) {
        if (m_handlers[i]->m_id == handle) {
            return m_handlers[i]->m_removed ? npos : i;
        }
    }
    return npos;
}

void Serializer::removeAt(std::size_t index)
{
    HandlerProperties* h = m_handlers[index];
    if (m_passDepth > 0) {
        // A pass on this thread may be inside this very handler's call, or
        // still hold the record; it is deleted when the outermost pass ends.
        h->m_removed = true;
        ++m_removedPending;
        return;
    }
    m_handlers.erase(m_handlers.begin() + static_cast<std::ptrdiff_t>(index));
    delete h;
}

// Runs under the lock with no pass active. remove_if tests each record once, so each marked one is
// deleted once; the tail it leaves may hold stale pointers, which erase() drops without following
// them.
void Serializer::eraseRemoved()
{
    auto kept = std::remove_if(m_handlers.begin(), m_handlers.end(), [](HandlerProperties* h) {
        if (h->m_removed) {
            delete h;
            return true;
        }
        return false;
    });
    m_handlers.erase(kept, m_handlers.end());
    m_removedPending = 0;
}

void Serializer::unregisterMessageHandler(HandlerId handle)
{
    Lock lock(m_mutex);
    const std::size_t index = findRegistered(handle);
    if (index == npos) {
        VARD_TRACE(TLWarning)
            << "unregisterMessageHandler(): The given message handler is not found (anymore) in "
               "list of message handlers, probably it was already unregistered and deleted before."
            << std::endl;
        return;
    }
    VARD_TRACE(TLDebug) << "Serializer unregisters message handler for "
                        << m_handlers[index]->m_name << std::endl;
    removeAt(index);
}

bool Serializer::unregisterIfRegistered(HandlerId handle)
{
    Lock lock(m_mutex);
    const std::size_t index = findRegistered(handle);
    if (index == npos) {
        return false;
    }
    VARD_TRACE(TLDebug) << "Serializer unregisters message handler for " << m_handlers[index]->m_name
                        << std::endl;
    removeAt(index);
    return true;
}

bool Serializer::isRegistered(HandlerId handle) const
{
    Lock lock(m_mutex);
    return findRegistered(handle) != npos;
}

// Counts from the next test of this record: called within a handler, it already decides whether a
// later handler gets the current message.
void Serializer::setFilter(HandlerId handle, const DataTypeFilter& filter)
{
    Lock lock(m_mutex);
    const std::size_t index = findRegistered(handle);
    if (index == npos) {
        VARD_TRACE(TLWarning)
            << "setFilter(): The given message handler is not found (anymore) in list of message "
               "handlers, probably it was already unregistered and deleted before."
            << std::endl;
        return;
    }
    m_handlers[index]->setFilter(filter);
}

void Serializer::reportException(const HandlerProperties& h, const std::exception* e)
{
    // The publisher is a device or replay thread that cannot deal with a
    // listener's failure; the handler keeps its place for later messages.
    if (e != nullptr) {
        VARD_TRACE(TLError) << "Message handler for " << h.m_name
                            << " threw an exception and stays registered: " << e->what()
                            << std::endl;
    } else {
        VARD_TRACE(TLError) << "Message handler for " << h.m_name
                            << " threw an unknown exception and stays registered" << std::endl;
    }
}

// The calling pass is still running, so removeAt() only marks the record and the loop's indices
// stay valid.
void Serializer::removeAfterFalse(std::size_t index)
{
    HandlerProperties* h = m_handlers[index];
    // The handler may have been unregistered by a nested call meanwhile.
    if (h->m_removed) {
        return;
    }
    VARD_TRACE(TLDebug) << "Message handler for " << h->m_name
                        << " returned an error and will be unregistered now" << std::endl;
    removeAt(index);
}

void Serializer::noteEmptiness(bool empty)
{
    if (empty) {
        VARD_TRACE(TLNote) << "List of message handlers in serializer is empty. Data from "
                              "UmboAPI is currently not sent anywhere."
                           << std::endl;
    }
    m_emptyListWarningGiven = empty;
}

void Serializer::notifyMessageHandlers(const Serializable& msg, UINT8 deviceId)
{
    Lock lock(m_mutex);

    // Declared after the lock, so it is destroyed first: marked records are deleted while the lock
    // is still held, also when an exception leaves the pass.
    struct PassGuard {
        Serializer& bus;
        explicit PassGuard(Serializer& b) : bus(b) { ++bus.m_passDepth; }
        ~PassGuard()
        {
            if (--bus.m_passDepth == 0 && bus.m_removedPending != 0) [[unlikely]] {
                bus.eraseRemoved();
            }
        }
    } pass(*this);

    // Asked for only when a filter needs it: most handlers take every type.
    DataType type = DataTypeUndefined;
    bool typeKnown = false;
    std::size_t counted = 0;
    // The size is read again on every step: records appended during the pass
    // (also by nested passes) are visited in this pass. Records are never
    // erased while a pass runs, so the indices stay valid.
    for (std::size_t i = 0; i < m_handlers.size(); ++i) {
        // Each record is allocated on its own, so h stays good even if a handler registers another
        // one and the vector reallocates.
        HandlerProperties* h = m_handlers[i];
        if (h->m_removed) [[unlikely]] {
            continue;
        }
        // Counted before the filter test: a bus whose handlers all reject this type is not empty
        // and draws no Note.
        ++counted;
        if (!h->m_passesAll) {
            if (!typeKnown) {
                type = msg.getDataType();
                typeKnown = true;
            }
            if (!h->isPassing(type)) {
                continue;
            }
        }
        // Stays true when the handler throws, since the assignment then never happens; only a
        // returned false removes the handler.
        bool keep = true;
        try {
            keep = h->m_handler(msg, deviceId);
        } catch (const std::exception& e) {
            reportException(*h, &e);
        } catch (...) {
            reportException(*h, nullptr);
        }
        if (!keep) [[unlikely]] {
            removeAfterFalse(i);
        }
    }

    // The Note once when a pass finds nobody, again only after somebody was
    // found in between.
    if ((counted == 0) != m_emptyListWarningGiven) [[unlikely]] {
        // If the sole handler returns false on message 1, that pass has still counted it; message
        // 2 counts 0 and writes the Note, message 3 stays silent.
        noteEmptiness(counted == 0);
    }
}

bool Serializer::notifyMessageHandlers_bool(const Serializable& msg, UINT8 deviceId)
{
    notifyMessageHandlers(msg, deviceId);
    return true;
}

// The returned function holds a plain pointer to this bus, so the bus must outlive every call made
// through it.
Serializer::Handler Serializer::getHandler()
{
    return [this](const Serializable& msg, UINT8 deviceId) {
        return notifyMessageHandlers_bool(msg, deviceId);
    };
}

bool Serializer::isAnybodyInterestedInDataType(DataType t) const
{
    Lock lock(m_mutex);
    return std::any_of(m_handlers.begin(), m_handlers.end(), [t](const HandlerProperties* h) {
        return !h->m_removed && h->isPassing(t);
    });
}

// Subtracts marked records that are still in the list: with 3 records and 1 marked, the answer is
// 2.
std::size_t Serializer::getNumberOfHandlers() const
{
    Lock lock(m_mutex);
    return m_handlers.size() - m_removedPending;
}

} // namespace vard::research
