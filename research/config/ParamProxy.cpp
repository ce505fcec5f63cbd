/*
 * Creates parameters that own their value, chosen at run time by a ParamType or from a ParamInfo
 * description. The first newProxy maps the type number to a concrete kind and allocates the
 * matching ParamProxy; the second calls it with the description's fields and then applies the
 * current value on top of the default. The caller owns the returned object. Kinds without a proxy
 * throw std::invalid_argument, and a default that cannot be read or validated throws from the
 * proxy's constructor.
 */
#include "research/config/ParamProxy.hpp"

#include "research/config/ParamBaudRate.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamEndPoint.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInfo.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/config/ParamTime.hpp"
#include "research/config/ParamV.hpp"

#include <cassert>
#include <stdexcept>

namespace vard::research {

namespace {

template <class P>
Param* make(const std::string& name, const std::string& description, const std::string& defaultValue,
            int accessLevel, const std::string& groupName)
{
    return new ParamProxy<P>(name, description, defaultValue, accessLevel, groupName);
}

} // namespace

Param* Param::newProxy(ParamType type, const std::string& name, const std::string& description,
                       const std::string& defaultValue, int accessLevel, const std::string& groupName)
{
    // The tag is an empty object that only carries a type, so each case can name its kind without
    // constructing one. The captured references are used before newProxy returns.
    const auto args = [&](auto tag) {
        using P = typename decltype(tag)::type;
        return make<P>(name, description, defaultValue, accessLevel, groupName);
    };
    // There is no default label, which lets compilers warn when an enumerator has no case.
    switch (type) {
    case NotSet:
        throw std::invalid_argument(std::string("No ParamProxy available for Param type ") + "NotSet");
    case Integer:
    case Choice:
        throw std::invalid_argument(std::string("No ParamProxy implemented for Param type ") +
                                    paramTypeToString(type));
    case Bool:
        return args(std::type_identity<ParamBool>());
    case String:
        return args(std::type_identity<ParamString>());
    case Float:
        return args(std::type_identity<ParamFloat>());
    case Double:
        return args(std::type_identity<ParamDouble>());
    case Length:
        // The enumerator in the template argument becomes the kind's own type, so it must match
        // the case label, and the unit map must fit it. The proxy passes an infinite range, which
        // the kind then narrows to that of its map.
        return args(std::type_identity<ParamFloatT<Length, units::LengthUnitMap>>());
    case Velocity:
        return args(std::type_identity<ParamFloatT<Velocity, units::VelocityUnitMap>>());
    case Acceleration:
        return args(std::type_identity<ParamFloatT<Acceleration, units::AccelerationUnitMap>>());
    case Time:
        return args(std::type_identity<ParamTime>());
    case Frequency:
        return args(std::type_identity<ParamFloatT<Frequency, units::FrequencyUnitMap>>());
    case Angle:
        return args(std::type_identity<ParamFloatT<Angle, units::AngleUnitMap>>());
    case BaudRate:
        return args(std::type_identity<ParamBaudRate>());
    case EndPoint:
        return args(std::type_identity<ParamEndPoint>());
    case Path:
        return args(std::type_identity<ParamPath>());
    case Temperature:
        return args(std::type_identity<ParamFloatT<Temperature, units::TemperatureUnitMap>>());
    case Voltage:
        return args(std::type_identity<ParamFloatT<Voltage, units::VoltageUnitMap>>());
    case IntegerINT8:
        return args(std::type_identity<ParamInteger<signed char, IntegerINT8>>());
    case IntegerUINT8:
        return args(std::type_identity<ParamInteger<unsigned char, IntegerUINT8>>());
    case IntegerINT16:
        return args(std::type_identity<ParamInteger<short, IntegerINT16>>());
    case IntegerUINT16:
        return args(std::type_identity<ParamInteger<unsigned short, IntegerUINT16>>());
    case IntegerINT32:
        return args(std::type_identity<ParamInteger<int, IntegerINT32>>());
    case IntegerUINT32:
        return args(std::type_identity<ParamInteger<unsigned int, IntegerUINT32>>());
    case IntegerINT64:
        return args(std::type_identity<ParamInteger<long long, IntegerINT64>>());
    case IntegerUINT64:
        return args(std::type_identity<ParamInteger<unsigned long long, IntegerUINT64>>());
    case Polygon2D:
        // Inside a Param member the bare name Polygon2D means the enumerator, so the value type
        // needs its full qualification.
        return args(std::type_identity<ParamV<::vard::research::Polygon2D>>());
    case Polygon3D:
        return args(std::type_identity<ParamV<::vard::research::Polygon3D>>());
    case IPAddress:
        return args(std::type_identity<ParamIPAddress>());
    case VectorIntegerUINT8:
    case VectorIntegerUINT16:
        throw std::invalid_argument(std::string("No ParamProxy implemented for Param type ") +
                                    paramTypeToString(type));
    }
    // Reached only when `type` holds a number that matches none of the cases, for example after a
    // cast from an integer.
    return nullptr;
}

Param* Param::newProxy(const ParamInfo& info)
{
    // The default goes in first, so a bad default throws before the value is tried. The constant
    // and enabled marks of `info` are not passed on.
    Param* proxy = newProxy(info.m_type, info.m_name, info.m_description, info.m_defaultValue, info.m_accessLevel,
                            info.m_groupName);
    assert(proxy != nullptr);
    if (proxy != nullptr) {
        // A value text that does not read keeps the default (the kind traces it).
        proxy->set(info.m_value);
    }
    return proxy;
}

} // namespace vard::research
