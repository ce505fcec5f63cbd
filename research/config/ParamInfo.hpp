// A free-standing description of one parameter with its current value text:
// what a dialog or a remote client needs to edit it. Exchanged as a `param`
// XML element.
#pragma once

#include "research/config/Param.hpp"

#include <iosfwd>
#include <string>

namespace ticpp {
class Element;
}

namespace vard::research {

class ParamInfo
{
public:
    // Kind NotSet, empty texts, access level Maintainer, not constant, enabled.
    ParamInfo();
    explicit ParamInfo(const Param& param);
    // `xml` must be a `param` element. Not constant: the XML form has no such mark.
    explicit ParamInfo(const ticpp::Element& xml);

    // A new `param` element owned by the caller.
    ticpp::Element* exportXML() const;

    // Kind, name and current value text.
    bool operator==(const ParamInfo& other) const;
    bool operator!=(const ParamInfo& other) const { return !(*this == other); }

    Param::ParamType m_type;
    std::string m_name;
    std::string m_description;
    std::string m_defaultValue;
    std::string m_value;
    Param::AccessLevel m_accessLevel;
    std::string m_groupName;
    bool m_isConst;
    bool m_isEnabled;
};

// One word, converted with Param::stringToParamType (std::invalid_argument
// for an unknown name).
std::istream& operator>>(std::istream& is, Param::ParamType& type);

} // namespace vard::research
