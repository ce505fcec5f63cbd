// A parameter bound to a bool; text "true" or "false".
#pragma once

#include "research/config/Param.hpp"

#include <string>

namespace vard::research {

class ParamBool : public Param
{
public:
    using value_type = bool;

    // Applies a non-empty default; one that cannot be read throws std::runtime_error.
    ParamBool(const std::string& name, bool& value, const std::string& description, const std::string& defaultValue,
              int accessLevel = Maintainer, const std::string& groupName = "");
    ParamBool(unsigned int flags, const std::string& name, bool& value);
    explicit ParamBool(bool& value);
    ~ParamBool() override;

    bool validate() const override { return true; }
    std::istream& operator>>(std::istream& is) override;
    std::ostream& operator<<(std::ostream& os) const override;

    bool getValue() const { return m_value; }

private:
    bool& m_value;
};

} // namespace vard::research
