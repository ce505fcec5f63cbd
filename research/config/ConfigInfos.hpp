// The description of one configurable object: type and object name, the
// library that provides it, a description text, its parameters (a sequence of
// ParamInfo) and the signals and slots it offers. Exchanged as a `configinfo`
// XML element.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/config/ParamInfo.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace ticpp {
class Element;
class Node;
}

namespace vard::research {

class ConfigInfos : public std::vector<ParamInfo>
{
public:
    // A signal's or slot's type and its description.
    using SignalInfoList = std::vector<std::pair<std::string, std::string>>;

    ConfigInfos();
    ConfigInfos(const std::string& type, const std::string& name);
    // Filled by importXML.
    explicit ConfigInfos(ticpp::Element* elem);

    const std::string& getType() const { return m_type; }
    const std::string& getName() const { return m_name; }
    const std::string& getLibraryName() const { return m_libraryName; }
    const std::string& getDescription() const { return m_description; }
    std::string getLongName() const;

    // Parameters, names, library name, slots and signals; the description
    // is not compared.
    bool operator==(const ConfigInfos& other) const;
    bool operator!=(const ConfigInfos& other) const { return !(*this == other); }

    // `elem` must be a `configinfo` (or `configinfos`) element.
    void importXML(ticpp::Element* elem);
    // A new `configinfo` element owned by the caller, appended to `parent`
    // when one is given.
    ticpp::Element* exportXML(ticpp::Element* parent) const;

    // One XML document whose root is a `configinfo` element. A document that
    // does not parse, or has another root, is traced and fails the stream.
    // `version` must be 1.
    std::istream& read(std::istream& is, UINT32 version);
    std::ostream& write(std::ostream& os, UINT32 version) const;
    std::string toString() const;
    UINT32 getSerializedSize() const;

    // Type, object name and each parameter's current value text.
    ConfigValues toConfigValues() const;

    std::string m_type;
    std::string m_name;
    std::string m_libraryName;
    std::string m_description;
    SignalInfoList m_slotList;
    SignalInfoList m_signalList;
};

// Appends one entry per `signal` child of `parent`.
void importSignalInfo(const ticpp::Element* parent, ConfigInfos::SignalInfoList& list);
// Appends one `signal` child per entry.
void exportSignalInfo(ticpp::Element& parent, const ConfigInfos::SignalInfoList& list);

namespace detail {
// The XML text of a node: two blanks of indentation per level, no declaration.
std::string printXml(const ticpp::Node& node);
// The rest of the stream, as the text of one XML document.
std::string readRest(std::istream& is);
} // namespace detail

} // namespace vard::research
