/*
 * Reads, checks and prints integers of eight widths with one template. Input takes its base from
 * the text, and one-byte types make a detour through a wider number because streams treat them as
 * characters. Reading and range checking are separate steps: operator>> does not look at m_min and
 * m_max, so the constructor calls validate() after reading a default.
 */
#include "research/config/ParamInteger.hpp"

#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>
#include <type_traits>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.9.1";

// Reads with the base taken from the text, then puts the stream's base back.
template <class N>
bool readAutoBase(std::istream& is, N& number)
{
    const std::ios_base::fmtflags flags = is.flags();
    // With no base flag set, the stream goes by the prefix: "0x1F" gives 31, "010" gives 8 and
    // "10" gives 10.
    is.unsetf(std::ios::basefield);
    is >> number;
    is.flags(flags);
    return !is.fail();
}

} // namespace

template <class T, Param::ParamType type>
ParamInteger<T, type>::ParamInteger(const std::string& name, T& value, const std::string& description,
                                    const std::string& defaultValue, int accessLevel, const std::string& groupName,
                                    T min, T max)
    : Param(type, name, description, defaultValue, accessLevel, groupName), m_value(value), m_min(min), m_max(max)
{
    if (!defaultValue.empty()) {
        // The added space gives the number reader a character to stop at before the text ends. A
        // default of 300 with a maximum of 100 reads well for an int but fails validate(), and so
        // throws.
        if (!set(defaultValue + " ") || !validate()) {
            throwBadDefault(name, defaultValue);
        }
        setGivenFlag(false);
    }
}

template <class T, Param::ParamType type>
ParamInteger<T, type>::ParamInteger(unsigned int flags, const std::string& name, T& value, T min, T max)
    : Param(flags, type, name), m_value(value), m_min(min), m_max(max)
{
}

template <class T, Param::ParamType type>
ParamInteger<T, type>::ParamInteger(T& value, T min, T max)
    : Param(0, type, "<unnamed>"), m_value(value), m_min(min), m_max(max)
{
}

template <class T, Param::ParamType type>
ParamInteger<T, type>::~ParamInteger() = default;

template <class T, Param::ParamType type>
bool ParamInteger<T, type>::validate() const
{
    return m_min <= m_value && m_value <= m_max;
}

template <class T, Param::ParamType type>
std::istream& ParamInteger<T, type>::operator>>(std::istream& is)
{
    if (refusesModification(&is)) {
        return is;
    }
    if constexpr (sizeof(T) == 1) {
        // Through a 32-bit number, so that the text is not taken as a character.
        using Wide = std::conditional_t<std::is_signed_v<T>, INT32, UINT32>;
        const char* kindName = std::is_signed_v<T> ? "INT8" : "UINT8";
        // The bound value is assigned only after both tests, so refused text leaves it unchanged.
        // For INT8, "200" reads as 200 and is refused as above 127; for UINT8, "-1" wraps to a
        // huge number and is refused as above 255.
        Wide number = 0;
        if (!readAutoBase(is, number)) {
            VARD_TRACE(TLError) << "Cannot parse value for " << kindName << " parameter '" << getName() << "'"
                                << std::endl;
            is.setstate(std::ios::failbit);
            return is;
        }
        if (number < static_cast<Wide>(std::numeric_limits<T>::min()) ||
            number > static_cast<Wide>(std::numeric_limits<T>::max())) {
            VARD_TRACE(TLError) << "Value out of range for " << kindName << " parameter '" << getName() << "'"
                                << std::endl;
            is.setstate(std::ios::failbit);
            return is;
        }
        m_value = static_cast<T>(number);
        setGivenFlag(true);
    } else {
        // Here the stream itself detects numbers too large for T, such as 40000 for a short, so no
        // separate type limit test is needed.
        const bool ok = readAutoBase(is, m_value);
        setGivenFlag(true);
        if (!ok) {
            VARD_TRACE(TLError) << "Cannot parse value for " << typeName() << " integer parameter '" << getName()
                                << "'" << std::endl;
            is.setstate(std::ios::failbit);
        }
    }
    return is;
}

template <class T, Param::ParamType type>
std::ostream& ParamInteger<T, type>::operator<<(std::ostream& os) const
{
    // Without the cast to int, a value of 65 could print as "A". std::to_string also keeps the
    // text decimal when the stream is set to hexadecimal.
    if constexpr (sizeof(T) == 1) {
        return os << std::to_string(static_cast<int>(m_value));
    } else {
        return os << std::to_string(m_value);
    }
}

// The member bodies exist only in this file, so a new width needs a line here and a matching
// extern line in the header, or its users fail to link.
template class ParamInteger<signed char, Param::IntegerINT8>;
template class ParamInteger<unsigned char, Param::IntegerUINT8>;
template class ParamInteger<short, Param::IntegerINT16>;
template class ParamInteger<unsigned short, Param::IntegerUINT16>;
template class ParamInteger<int, Param::IntegerINT32>;
template class ParamInteger<unsigned int, Param::IntegerUINT32>;
template class ParamInteger<long long, Param::IntegerINT64>;
template class ParamInteger<unsigned long long, Param::IntegerUINT64>;

} // namespace vard::research
