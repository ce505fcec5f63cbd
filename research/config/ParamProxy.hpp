// A parameter kind that owns its value: ParamProxy<P> is the kind P bound to
// a value of its own. Used where no member variable exists: parameters
// declared at run time from a type number, the temporary parameter of
// normalisation, editable copies built from descriptions. Param::newProxy
// makes the right one for a ParamType.
#pragma once

#include "research/config/Param.hpp"

#include <limits>
#include <string>
#include <type_traits>

namespace vard::research {

namespace detail {

// The owned value, a base of its own so that it exists (value-initialised)
// before the kind is bound to it.
template <class V>
struct ProxyValue
{
    V m_ownedValue{};
};

// Kinds of a number take the whole range of that number.
template <class V>
inline constexpr bool kProxyHasRange = std::is_arithmetic_v<V> && !std::is_same_v<V, bool>;

template <class V>
constexpr V proxyRangeMin()
{
    if constexpr (std::is_floating_point_v<V>) {
        return -std::numeric_limits<V>::infinity();
    } else {
        return std::numeric_limits<V>::min();
    }
}

template <class V>
constexpr V proxyRangeMax()
{
    if constexpr (std::is_floating_point_v<V>) {
        return std::numeric_limits<V>::infinity();
    } else {
        return std::numeric_limits<V>::max();
    }
}

} // namespace detail

template <class P>
class ParamProxy : private detail::ProxyValue<typename P::value_type>, public P
{
    using Value = typename P::value_type;
    using Holder = detail::ProxyValue<Value>;

public:
    // The kind is built with an empty default (so Required and an empty
    // default text); a non-empty default is then applied through setByString
    // and leaves the proxy Given. One that does not read or validate throws
    // std::runtime_error.
    ParamProxy(const std::string& name, const std::string& description, const std::string& defaultValue,
               int accessLevel, const std::string& groupName)
        requires detail::kProxyHasRange<Value>
        : Holder(),
          P(name, this->m_ownedValue, description, "", accessLevel, groupName, detail::proxyRangeMin<Value>(),
            detail::proxyRangeMax<Value>())
    {
        applyDefault(name, defaultValue);
    }

    ParamProxy(const std::string& name, const std::string& description, const std::string& defaultValue,
               int accessLevel, const std::string& groupName)
        requires(!detail::kProxyHasRange<Value>)
        : Holder(), P(name, this->m_ownedValue, description, "", accessLevel, groupName)
    {
        applyDefault(name, defaultValue);
    }

    ~ParamProxy() override = default;

private:
    void applyDefault(const std::string& name, const std::string& defaultValue)
    {
        this->m_ownedValue = Value{};
        if (!defaultValue.empty()) {
            if (!this->setByString(defaultValue) || !this->validate()) {
                Param::throwBadDefault(name, defaultValue);
            }
        }
    }
};

} // namespace vard::research
