// The in-process data bus: publishers hand a message and the identifier of the
// device it came from; every registered handler whose filter passes the
// message's type is called on the publisher's thread, in registration order.
// Despite its name the class does no serialization.
#pragma once

#include "research/AliveCheck.hpp"
#include "research/DataTypeFilter.hpp"
#include "research/Serializable.hpp"
#include "research/SubscriptionId.hpp"
#include "research/Types.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vard::research {

class Serializer : public AliveCheck<Serializer>
{
public:
    // Returns false to be removed. The message is valid only during the call;
    // a handler that keeps it copies it.
    using Handler = std::function<bool(const Serializable& msg, UINT8 deviceId)>;

    // The handle the caller keeps: the identity of one registration, never
    // given out again (also not by another bus), so a handle kept after its
    // registration ended can never name a later one. It names a registration
    // until it is unregistered, until its handler returns false or until the
    // bus is destroyed; after that every call with it finds nothing.
    using HandlerId = SubscriptionId;

    Serializer() = default;
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;
    // Deletes every handler record; handles held by callers become invalid.
    virtual ~Serializer();

    HandlerId registerMessageHandler(const Handler& handler, const DataTypeFilter& filter,
                                     const std::string& name);
    HandlerId registerMessageHandler(const Handler& handler, const DataTypeFilter& filter);
    void registerMessageHandler_void(const Handler& handler, const DataTypeFilter& filter,
                                     const std::string& name);

    // A handler must not unregister itself from within its own call: it
    // returns false instead. A handle that names no registration draws a
    // Warning and changes nothing.
    void unregisterMessageHandler(HandlerId handle);
    // The same without the Warning, for owners that cannot know whether their
    // handler has asked for removal meanwhile; true when it was registered.
    bool unregisterIfRegistered(HandlerId handle);
    bool isRegistered(HandlerId handle) const;
    void setFilter(HandlerId handle, const DataTypeFilter& filter);

    // Publishes on the calling thread while holding the bus lock. A handler
    // that throws is reported by an Error line and stays registered; the
    // exception never reaches the publisher, and later handlers still receive
    // the message.
    void notifyMessageHandlers(const Serializable& msg, UINT8 deviceId);
    bool notifyMessageHandlers_bool(const Serializable& msg, UINT8 deviceId);

    // Publishes on this bus; for registering one bus on another. Never asks
    // for removal.
    Handler getHandler();

    bool isAnybodyInterestedInDataType(DataType t) const;
    // The number of registered handlers.
    std::size_t getNumberOfHandlers() const;

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    // One registered handler.
    struct HandlerProperties {
        HandlerProperties(const Handler& h, const DataTypeFilter& f, const std::string& n)
            : m_handler(h), m_filter(f), m_name(n), m_id(HandlerId::next())
        {
        }
        Handler m_handler;
        DataTypeFilter m_filter;
        std::string m_name;
        HandlerId m_id;
        // Unregistered during a pass; deleted when the outermost pass ends, so
        // that no handler is destroyed while one of its calls is still running.
        bool m_removed = false;
    };

    // The position of a registered (not removed) record, or npos.
    std::size_t findRegistered(HandlerId handle) const;
    // Takes the record out of the list, or marks it during a pass.
    void removeAt(std::size_t index);
    void eraseRemoved();
    // Cold paths of a pass, kept out of its loop.
    void reportException(const HandlerProperties& h, const std::exception* e);
    void removeAfterFalse(std::size_t index);

    // In registration order, owned by the bus.
    std::vector<HandlerProperties*> m_handlers;
    mutable std::recursive_mutex m_mutex;
    bool m_emptyListWarningGiven = false;
    // Nesting depth of passes on the thread that holds the lock.
    unsigned m_passDepth = 0;
    std::size_t m_removedPending = 0;
};

} // namespace vard::research
