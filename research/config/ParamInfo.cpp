/*
 * Takes a snapshot of a parameter as plain texts and flags, and converts it to and from a `param`
 * XML element. The child and attribute names written by exportXML are the ones the XML constructor
 * looks up, so the two must change together. The stream operator at the end turns a type name back
 * into its enumerator.
 */
#include "research/config/ParamInfo.hpp"

#include "research/config/ticpp.hpp"

#include <cassert>
#include <istream>
#include <memory>

namespace vard::research {

namespace {

std::string childText(const ticpp::Element& xml, const char* name)
{
    // The false arguments ask ticpp not to throw, so a missing child and a child without text both
    // read as an empty string.
    const ticpp::Element* child = xml.FirstChildElement(name, false);
    return child != nullptr ? child->GetText(false) : std::string();
}

void appendChild(ticpp::Element& parent, const char* name, const std::string& text)
{
    ticpp::Element child(name);
    child.SetText(text);
    parent.LinkEndChild(&child);
}

} // namespace

ParamInfo::ParamInfo()
    : m_type(Param::NotSet), m_accessLevel(Param::Maintainer), m_isConst(false), m_isEnabled(true)
{
}

ParamInfo::ParamInfo(const Param& param)
    : m_type(param.getType()), m_name(param.getName()), m_description(param.getDescription()),
      m_defaultValue(param.getDefaultValue()), m_value(param.get()),
      m_accessLevel(static_cast<Param::AccessLevel>(param.getAccessLevel())), m_groupName(param.getGroupName()),
      m_isConst(param.isConst()), m_isEnabled(param.isEnabled())
{
}

ParamInfo::ParamInfo(const ticpp::Element& xml) : ParamInfo()
{
    assert(xml.Value() == "param");
    xml.GetAttribute("name", &m_name);
    xml.GetAttribute("type", &m_type);
    // A text default: a missing attribute means enabled.
    std::string disabled;
    xml.GetAttributeOrDefault("disabled", &disabled, std::string("false"));
    // Only the exact text "false" means enabled; "False" or "0" would disable the parameter.
    m_isEnabled = disabled == "false";
    m_description = childText(xml, "description");
    m_defaultValue = childText(xml, "default");
    m_value = childText(xml, "value");
    const std::string level = childText(xml, "accesslevel");
    m_accessLevel = level.empty() ? Param::Maintainer
                                  : static_cast<Param::AccessLevel>(Param::stringToAccessLevel(level));
    m_groupName = childText(xml, "groupname");
    m_isConst = false;
}

ticpp::Element* ParamInfo::exportXML() const
{
    // Held by a smart pointer until the final release(), so an exception while children are added
    // does not leak the element.
    auto param = std::make_unique<ticpp::Element>("param");
    param->SetAttribute("name", m_name);
    param->SetAttribute("type", std::string(Param::paramTypeToString(m_type)));
    param->SetAttribute("disabled", std::string(m_isEnabled ? "false" : "true"));
    appendChild(*param, "description", m_description);
    appendChild(*param, "default", m_defaultValue);
    appendChild(*param, "value", m_value);
    appendChild(*param, "accesslevel", Param::accessLevelToString(m_accessLevel));
    appendChild(*param, "groupname", m_groupName);
    return param.release();
}

bool ParamInfo::operator==(const ParamInfo& other) const
{
    // Values are compared as text: "1.0" and "1.00" differ, while a changed description or access
    // level goes unnoticed.
    return m_type == other.m_type && m_name == other.m_name && m_value == other.m_value;
}

std::istream& operator>>(std::istream& is, Param::ParamType& type)
{
    std::string word;
    // With no word to read, `type` keeps its former value.
    if (is >> word) {
        type = Param::stringToParamType(word);
    }
    return is;
}

} // namespace vard::research
