// The identity of one registration of a handler (on a data bus, on a frame
// reader): drawn from one process-wide counter, so an identifier is never
// given out twice, not by another registry and not after the registration it
// named has ended. Unregistering with a stale identifier therefore finds
// nothing, instead of removing whoever registered next.
//
// A default-constructed identifier names no registration.
#pragma once

#include "research/runtime/Types.hpp"

#include <atomic>
#include <functional>

namespace vard::research {

class SubscriptionId
{
public:
    SubscriptionId() = default;

    // A fresh identifier, never handed out before.
    static SubscriptionId next()
    {
        static std::atomic<UINT64> s_last{0};
        return SubscriptionId(s_last.fetch_add(1, std::memory_order_relaxed) + 1);
    }

    bool isValid() const { return m_value != 0; }
    explicit operator bool() const { return isValid(); }
    UINT64 getValue() const { return m_value; }

    friend bool operator==(SubscriptionId a, SubscriptionId b) { return a.m_value == b.m_value; }
    friend bool operator!=(SubscriptionId a, SubscriptionId b) { return a.m_value != b.m_value; }
    friend bool operator<(SubscriptionId a, SubscriptionId b) { return a.m_value < b.m_value; }

private:
    explicit SubscriptionId(UINT64 value) : m_value(value) {}

    UINT64 m_value = 0;
};

} // namespace vard::research

template <>
struct std::hash<vard::research::SubscriptionId> {
    std::size_t operator()(vard::research::SubscriptionId id) const noexcept
    {
        return std::hash<vard::research::UINT64>()(id.getValue());
    }
};
