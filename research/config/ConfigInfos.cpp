/*
 * Turns the description of one configurable object into a `configinfo` XML element and back, and
 * derives a value block from it. Reading takes the whole rest of a stream, parses it and checks
 * the root before importXML fills the object, so text that fails either check leaves the object as
 * it was. Writing goes through exportXML and printXml, and the serialized size is measured on that
 * same text. Empty descriptions and signal lists are left out on export and stay empty on import.
 */
#include "research/config/ConfigInfos.hpp"

#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"

#include <cassert>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// tinyxml2 indents by four blanks; the description texts use two.
class TwoBlankPrinter : public tinyxml2::XMLPrinter
{
public:
    // Without a FILE the printer collects the text in memory for CStr; not being compact, it
    // writes line breaks and indentation.
    TwoBlankPrinter() : tinyxml2::XMLPrinter(nullptr, false, 0) {}

protected:
    void PrintSpace(int depth) override
    {
        for (int i = 0; i < depth; ++i) {
            Write("  ");
        }
    }
};

// A missing child gives an empty string and no error, so callers can treat the element as
// optional.
std::string childText(const ticpp::Element& parent, const char* name)
{
    const ticpp::Element* child = parent.FirstChildElement(name, false);
    return child != nullptr ? child->GetText(false) : std::string();
}

} // namespace

std::string detail::printXml(const ticpp::Node& node)
{
    TwoBlankPrinter printer;
    node.Accept(&printer);
    // CStrSize counts the terminating zero, which must not become part of the string.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

std::string detail::readRest(std::istream& is)
{
    // Stream buffer iterators keep blanks and line breaks, which reading with >> would skip.
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

ConfigInfos::ConfigInfos() = default;

ConfigInfos::ConfigInfos(const std::string& type, const std::string& name) : m_type(type), m_name(name) {}

ConfigInfos::ConfigInfos(ticpp::Element* elem)
{
    importXML(elem);
}

std::string ConfigInfos::getLongName() const
{
    return detail::toLongName(m_type, m_name);
}

bool ConfigInfos::operator==(const ConfigInfos& other) const
{
    // The casts pick the vector's comparison; comparing *this with other directly would call this
    // operator again without end.
    return static_cast<const std::vector<ParamInfo>&>(*this) == static_cast<const std::vector<ParamInfo>&>(other) &&
           m_type == other.m_type && m_name == other.m_name && m_libraryName == other.m_libraryName &&
           m_slotList == other.m_slotList && m_signalList == other.m_signalList;
}

// Replaces the library name and the description but appends parameters, slots and signals, since
// nothing is cleared first. Only a fresh object ends up with exactly what the element holds.
void ConfigInfos::importXML(ticpp::Element* elem)
{
    assert(elem != nullptr && (elem->Value() == "configinfo" || elem->Value() == "configinfos"));
    elem->GetAttribute("type", &m_type);
    elem->GetAttribute("name", &m_name);
    m_libraryName = elem->GetAttributeOrDefault("libraryname", "");
    m_description = childText(*elem, "description");
    if (const ticpp::Element* slotList = elem->FirstChildElement("slotlist", false)) {
        importSignalInfo(slotList, m_slotList);
    }
    if (const ticpp::Element* signalList = elem->FirstChildElement("signallist", false)) {
        importSignalInfo(signalList, m_signalList);
    }
    for (ticpp::Element* param = elem->FirstChildElement("param", false); param != nullptr;
         param = param->NextSiblingElement("param", false)) {
        push_back(ParamInfo(*param));
    }
}

ticpp::Element* ConfigInfos::exportXML(ticpp::Element* parent) const
{
    // Held by the unique_ptr until release hands it to the caller, so an exception on the way does
    // not leak it.
    auto info = std::make_unique<ticpp::Element>("configinfo");
    if (parent != nullptr) {
        parent->LinkEndChild(info.get());
    }
    info->SetAttribute("type", m_type);
    info->SetAttribute("name", m_name);
    info->SetAttribute("libraryname", m_libraryName);
    if (!m_description.empty()) {
        ticpp::Element description("description");
        description.SetText(m_description);
        info->LinkEndChild(&description);
    }
    if (!m_slotList.empty()) {
        ticpp::Element slotList("slotlist");
        exportSignalInfo(slotList, m_slotList);
        info->LinkEndChild(&slotList);
    }
    if (!m_signalList.empty()) {
        ticpp::Element signalList("signallist");
        exportSignalInfo(signalList, m_signalList);
        info->LinkEndChild(&signalList);
    }
    for (const ParamInfo& param : *this) {
        std::unique_ptr<ticpp::Element> element(param.exportXML());
        info->LinkEndChild(element.get());
    }
    return info.release();
}

std::istream& ConfigInfos::read(std::istream& is, UINT32 version)
{
    assert(version == 1);
    (void)version;
    ticpp::Document document;
    // A parse error is looked up below in the tinyxml2 document, where it can be traced and turned
    // into a failed stream.
    document.Parse(detail::readRest(is), false);
    const tinyxml2::XMLDocument* parsed = document.getPtr();
    if (parsed->Error()) {
        // tinyxml2 reports the line of an error, not its column.
        VARD_TRACE(TLError) << "Error on parsing ConfigInfos XML document at row " << parsed->ErrorLineNum()
                            << " column " << 0 << ": " << parsed->ErrorStr() << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    ticpp::Element* root = document.FirstChildElement(false);
    // Stricter than importXML, which also takes `configinfos`: here such a root is refused.
    if (root == nullptr || root->Value() != "configinfo") {
        VARD_TRACE(TLError) << "Error on parsing ConfigInfos XML document: No configinfo root element!" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    importXML(root);
    return is;
}

std::ostream& ConfigInfos::write(std::ostream& os, UINT32 version) const
{
    assert(version == 1);
    (void)version;
    std::unique_ptr<ticpp::Element> element(exportXML(nullptr));
    return os << detail::printXml(*element);
}

std::string ConfigInfos::toString() const
{
    std::ostringstream os;
    write(os, 1);
    return os.str();
}

UINT32 ConfigInfos::getSerializedSize() const
{
    // The size in bytes costs a full export, as the text is built and dropped.
    return static_cast<UINT32>(toString().size());
}

ConfigValues ConfigInfos::toConfigValues() const
{
    ConfigValues values(m_type, m_name);
    for (const ParamInfo& param : *this) {
        // Of several parameters with the same name, the last value stays.
        values[param.m_name] = param.m_value;
    }
    return values;
}

void importSignalInfo(const ticpp::Element* parent, ConfigInfos::SignalInfoList& list)
{
    assert(parent != nullptr);
    for (const ticpp::Element* signal = parent->FirstChildElement("signal", false); signal != nullptr;
         signal = signal->NextSiblingElement("signal", false)) {
        std::string type;
        signal->GetAttribute("type", &type);
        list.emplace_back(type, childText(*signal, "description"));
    }
}

void exportSignalInfo(ticpp::Element& parent, const ConfigInfos::SignalInfoList& list)
{
    for (const auto& [type, description] : list) {
        ticpp::Element signal("signal");
        signal.SetAttribute("type", type);
        // An empty text gets no child; childText returns an empty string for the missing child on
        // import, so the entry comes back equal.
        if (!description.empty()) {
            ticpp::Element text("description");
            text.SetText(description);
            signal.LinkEndChild(&text);
        }
        parent.LinkEndChild(&signal);
    }
}

} // namespace vard::research
