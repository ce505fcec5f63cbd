// A parameter bound to a bit rate in bits per second; read and written with
// the baud-rate units ("115200 Baud", "115.2 kBaud").
#pragma once

#include "research/config/Param.hpp"
#include "research/runtime/UnitMap.hpp"

#include <limits>
#include <string>

namespace vard::research {

class ParamBaudRate : public Param
{
public:
    using value_type = unsigned int;

    ParamBaudRate(const std::string& name, unsigned int& value, const std::string& description,
                  const std::string& defaultValue, int accessLevel = Maintainer, const std::string& groupName = "",
                  UINT32 min = 0, UINT32 max = std::numeric_limits<UINT32>::max());
    explicit ParamBaudRate(unsigned int& value, UINT32 min = 0, UINT32 max = std::numeric_limits<UINT32>::max());
    ~ParamBaudRate() override;

    bool validate() const override;
    // A number and a unit, rounded to whole bits per second; a rate beyond
    // 32 bits or below 0 is refused.
    std::istream& operator>>(std::istream& is) override;
    // In "Bit/s" with six digits after the point.
    std::ostream& operator<<(std::ostream& os) const override;
    const units::UnitMap& getUnitConverterMap() const override;

    using Param::get;
    std::string get(const std::string& unit, int width, int precision) const;

    unsigned int getValue() const { return m_value; }

    static const units::UnitMap& unitConverterMap();

private:
    unsigned int& m_value;
    UINT32 m_min;
    UINT32 m_max;
};

} // namespace vard::research
