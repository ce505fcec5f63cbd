// The in-process data bus: publishers hand a message and the identifier of the
// device it came from; every registered handler whose filter passes the
// message's type is called on the publisher's thread, in registration order.
// Despite its name the class does no serialization.
#pragma once

#include "research/runtime/AliveCheck.hpp"
#include "research/messages/BusLock.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/MessagePublisher.hpp"
#include "research/messages/Serializable.hpp"
#include "research/messages/SubscriptionId.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vard::research {

class Serializer : public AliveCheck<Serializer>, public MessagePublisher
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
    ~Serializer() override;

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

    // Publishes on the calling thread while holding the bus lock, so that the
    // handlers of one bus are called one at a time. A handler
    // that throws is reported by an Error line and stays registered; the
    // exception never reaches the publisher, and later handlers still receive
    // the message.
    void notifyMessageHandlers(const Serializable& msg, UINT8 deviceId) final;
    bool notifyMessageHandlers_bool(const Serializable& msg, UINT8 deviceId);

    // Publishes on this bus; for registering one bus on another. Never asks
    // for removal.
    Handler getHandler();

    bool isAnybodyInterestedInDataType(DataType t) const;
    // The number of registered handlers.
    std::size_t getNumberOfHandlers() const;

private:
    using Lock = BusLock::Guard;

    // One registered handler; what a pass reads comes first.
    struct HandlerProperties {
        HandlerProperties(const Handler& h, const DataTypeFilter& f, const std::string& n)
            : m_handler(h), m_name(n), m_id(HandlerId::next())
        {
            setFilter(f);
        }
        void setFilter(const DataTypeFilter& f);
        bool isPassing(DataType t) const
        {
            // Most filters are one range (all types, or one type): tested here
            // without reading the filter's list.
            if (m_oneRange) {
                return static_cast<UINT32>(t) - m_first < m_span;
            }
            return m_filter.isPassing(t);
        }
        Handler m_handler;
        UINT32 m_first = 0;
        UINT32 m_span = 0;
        bool m_oneRange = false;
        bool m_passesAll = false;
        // Unregistered during a pass; deleted when the outermost pass ends, so
        // that no handler is destroyed while one of its calls is still running.
        bool m_removed = false;
        std::string m_name;
        HandlerId m_id;
        DataTypeFilter m_filter;
    };

    // The position of a registered (not removed) record, or npos.
    std::size_t findRegistered(HandlerId handle) const;
    // Takes the record out of the list, or marks it during a pass.
    void removeAt(std::size_t index);
    // Cold paths of a pass, kept out of its loop.
    [[gnu::cold]] void eraseRemoved();
    [[gnu::cold]] void reportException(const HandlerProperties& h, const std::exception* e);
    [[gnu::cold]] void removeAfterFalse(std::size_t index);
    [[gnu::cold]] void noteEmptiness(bool empty);

    // In registration order, owned by the bus.
    std::vector<HandlerProperties*> m_handlers;
    mutable BusLock m_mutex;
    bool m_emptyListWarningGiven = false;
    // Nesting depth of passes on the thread that holds the lock.
    unsigned m_passDepth = 0;
    std::size_t m_removedPending = 0;
};

} // namespace vard::research
