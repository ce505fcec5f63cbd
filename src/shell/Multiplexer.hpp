// Hands every message of an untimed or timed replay, with its device
// identifier, its byte position in the recording and its time offset from the
// recording's first message, to the handlers registered on it, in
// registration order. A handler that returns false is removed.
//
// Delivery holds the multiplexer's recursive lock around every callback, so
// unregistering from another thread waits until a running callback has
// returned; after that the handler is never called again.
#pragma once

#include "research/runtime/AliveCheck.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class Multiplexer : public vard::research::AliveCheck<Multiplexer>
{
public:
    using SerializablePtr = boost::shared_ptr<vard::research::Serializable>;
    using Callback = std::function<bool(SerializablePtr message, vard::research::UINT8 deviceId,
                                        vard::research::INT64 filePos, const vard::research::time_duration& offset)>;

    struct HandlerProperties {
        Callback callback;
        vard::research::DataTypeFilter filter;
        std::string name;
    };

private:
    // A registration removed during a delivery stays in the list, inactive,
    // until the outermost delivery has ended.
    struct Entry : HandlerProperties {
        bool active = true;
    };
    using Registrations = std::list<std::shared_ptr<Entry>>;

public:
    // Names one registration; stays safe to use after the registration went.
    using Handle = std::weak_ptr<HandlerProperties>;
    using const_iterator = Registrations::const_iterator;

    Multiplexer() = default;
    Multiplexer(const Multiplexer&) = delete;
    Multiplexer& operator=(const Multiplexer&) = delete;
    virtual ~Multiplexer();

    Handle registerMessageHandler(Callback callback, const vard::research::DataTypeFilter& filter,
                                  const std::string& name);
    Handle registerMessageHandler(Callback callback, const vard::research::DataTypeFilter& filter);
    void registerMessageHandler_void(Callback callback, const vard::research::DataTypeFilter& filter,
                                     const std::string& name);
    // The position after the removed registration, or end() when the handle
    // names none.
    const_iterator unregisterMessageHandler(const Handle& handle);
    bool isRegistered(const Handle& handle) const;
    void setFilter(const Handle& handle, const vard::research::DataTypeFilter& filter);
    // Active registrations.
    std::size_t size() const;
    const_iterator end() const { return m_registrations.end(); }

    void notifyMessageHandlers(const SerializablePtr& message, vard::research::UINT8 deviceId,
                               vard::research::INT64 filePos, const vard::research::time_duration& offset);

private:
    Registrations::iterator find(const Handle& handle);
    Registrations::iterator remove(Registrations::iterator it);

    Registrations m_registrations;
    mutable std::recursive_mutex m_mutex;
    bool m_emptyWarned = false;
    unsigned m_depth = 0;
    bool m_erasePending = false;
};
