/*
 * Accepts exactly the words "true" and "false" for a bound bool. A non-empty default goes through
 * the same reader as later input, and the constructor then clears Given so that the default does
 * not use up a Const parameter's one assignment.
 */
#include "research/config/ParamBool.hpp"

#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.9.1";
}

ParamBool::ParamBool(const std::string& name, bool& value, const std::string& description,
                     const std::string& defaultValue, int accessLevel, const std::string& groupName)
    : Param(Bool, name, description, defaultValue, accessLevel, groupName), m_value(value)
{
    if (!defaultValue.empty()) {
        if (!set(defaultValue) || !validate()) {
            throwBadDefault(name, defaultValue);
        }
        setGivenFlag(false);
    }
}

ParamBool::ParamBool(unsigned int flags, const std::string& name, bool& value)
    : Param(flags, Bool, name), m_value(value)
{
}

ParamBool::ParamBool(bool& value) : Param(0, Bool, "<unnamed>"), m_value(value) {}

ParamBool::~ParamBool() = default;

std::istream& ParamBool::operator>>(std::istream& is)
{
    if (refusesModification(&is)) {
        return is;
    }
    std::string word;
    // Extraction takes one word, so "True" and "1" are refused. Empty input fails here and leaves
    // the bound value alone, while a wrong word sets it to false; both end in the error below
    // without setting Given.
    if (is >> word) {
        if (word == "true" || word == "false") {
            m_value = (word == "true");
            setGivenFlag(true);
            return is;
        }
        // As the stream's own boolean reader does with a wrong word.
        m_value = false;
    }
    VARD_TRACE(TLError) << "Cannot parse value for bool parameter '" << getName() << "'" << std::endl;
    is.setstate(std::ios::failbit);
    return is;
}

std::ostream& ParamBool::operator<<(std::ostream& os) const
{
    return os << (m_value ? "true" : "false");
}

} // namespace vard::research
