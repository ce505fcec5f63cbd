// Parameters bound to an integer of 8 to 64 bits, with a range. The text is
// a number in C notation: "0x" hexadecimal, a leading 0 octal, else decimal.
#pragma once

#include "research/config/Param.hpp"

#include <limits>
#include <string>

namespace vard::research {

template <class T, Param::ParamType type>
class ParamInteger : public Param
{
public:
    using value_type = T;

    ParamInteger(const std::string& name, T& value, const std::string& description, const std::string& defaultValue,
                 int accessLevel = Maintainer, const std::string& groupName = "",
                 T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max());
    ParamInteger(unsigned int flags, const std::string& name, T& value, T min = std::numeric_limits<T>::min(),
                 T max = std::numeric_limits<T>::max());
    explicit ParamInteger(T& value, T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max());
    ~ParamInteger() override;

    // min <= value <= max; text input itself does not test the range, except
    // for the 8-bit kinds, which refuse numbers outside their type.
    bool validate() const override;
    std::istream& operator>>(std::istream& is) override;
    // Decimal; 8-bit values as numbers, not characters.
    std::ostream& operator<<(std::ostream& os) const override;

    T getValue() const { return m_value; }
    T getMin() const { return m_min; }
    T getMax() const { return m_max; }

private:
    T& m_value;
    T m_min;
    T m_max;
};

extern template class ParamInteger<signed char, Param::IntegerINT8>;
extern template class ParamInteger<unsigned char, Param::IntegerUINT8>;
extern template class ParamInteger<short, Param::IntegerINT16>;
extern template class ParamInteger<unsigned short, Param::IntegerUINT16>;
extern template class ParamInteger<int, Param::IntegerINT32>;
extern template class ParamInteger<unsigned int, Param::IntegerUINT32>;
extern template class ParamInteger<long long, Param::IntegerINT64>;
extern template class ParamInteger<unsigned long long, Param::IntegerUINT64>;

} // namespace vard::research
