// The in-process data bus: publishers hand a message and the identifier of the
// device it came from; every registered handler whose filter passes the
// message's type is called on the publisher's thread, in registration order.
// Despite its name the class does no serialization.
#pragma once

#include "research/AliveCheck.hpp"
#include "research/DataTypeFilter.hpp"
#include "research/Serializable.hpp"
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

    // One registered handler; its address is the handle the caller keeps. A
    // handle is valid until it is unregistered, until its handler returns false
    // or until the bus is destroyed.
    class HandlerProperties
    {
    public:
        const std::string& getName() const { return m_name; }
        const DataTypeFilter& getFilter() const { return m_filter; }
        // Not locked: use Serializer::setFilter on a registered handle.
        void setFilter(const DataTypeFilter& filter) { m_filter = filter; }

    private:
        friend class Serializer;
        HandlerProperties(const Handler& handler, const DataTypeFilter& filter,
                          const std::string& name)
            : m_handler(handler), m_filter(filter), m_name(name)
        {
        }

        Handler m_handler;
        DataTypeFilter m_filter;
        std::string m_name;
        // Unregistered during a pass; deleted when the outermost pass ends, so
        // that no handler is destroyed while one of its calls is still running.
        bool m_removed = false;
    };

    Serializer() = default;
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;
    // Deletes every handler record; handles held by callers become invalid.
    virtual ~Serializer();

    HandlerProperties* registerMessageHandler(const Handler& handler, const DataTypeFilter& filter,
                                              const std::string& name);
    HandlerProperties* registerMessageHandler(const Handler& handler, const DataTypeFilter& filter);
    void registerMessageHandler_void(const Handler& handler, const DataTypeFilter& filter,
                                     const std::string& name);

    // A handler must not unregister itself from within its own call: it
    // returns false instead.
    void unregisterMessageHandler(HandlerProperties* handle);
    bool isRegistered(HandlerProperties* handle) const;
    void setFilter(HandlerProperties* handle, const DataTypeFilter& filter);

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

    // The position of a registered (not removed) record, or npos.
    std::size_t findRegistered(const HandlerProperties* handle) const;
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
