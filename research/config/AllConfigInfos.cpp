/*
 * Converts between an XML document and the map of descriptions. Reading parses the text and hands
 * the root element to importXML, which adds to the entries already present, as nothing clears the
 * map first. Writing goes through exportXML, and toString and getSerializedSize build on write, so
 * asking for the size costs a full serialisation.
 */
#include "research/config/AllConfigInfos.hpp"
#include "research/messages/Serializable.hpp"

#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"

#include <cassert>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";
} // namespace

AllConfigInfos::AllConfigInfos() = default;
AllConfigInfos::AllConfigInfos(const AllConfigInfos& other) = default;
AllConfigInfos& AllConfigInfos::operator=(const AllConfigInfos& other) = default;
AllConfigInfos::~AllConfigInfos() = default;

std::istream& AllConfigInfos::read(std::istream& is)
{
    ticpp::Document document;
    document.Parse(detail::readRest(is), false);
    const tinyxml2::XMLDocument* parsed = document.getPtr();
    if (parsed->Error()) {
        // tinyxml2 reports the line of an error, not its column.
        VARD_TRACE(TLError) << "Error on parsing AllConfigInfos XML document at row " << parsed->ErrorLineNum()
                            << " column " << 0 << ": " << parsed->ErrorStr() << std::endl;
        // Returns before importXML, so a document that does not parse leaves the map as it was.
        is.setstate(std::ios::failbit);
        return is;
    }
    importXML(document.FirstChildElement("allconfiginfos"));
    return is;
}

std::istream& AllConfigInfos::read(std::istream& is, const UmboDataHeader& header)
{
    return readBoundedBody(is, header, "AllConfigInfos", [this](std::istream& body) { read(body); });
}

std::ostream& AllConfigInfos::write(std::ostream& os) const
{
    // exportXML hands over ownership, so the element is held here until it is printed.
    std::unique_ptr<ticpp::Element> element(exportXML());
    return os << detail::printXml(*element);
}

std::string AllConfigInfos::toString() const
{
    std::ostringstream os;
    write(os);
    return os.str();
}

UINT32 AllConfigInfos::getSerializedSize() const
{
    return static_cast<UINT32>(toString().size());
}

void AllConfigInfos::importXML(ticpp::Element* elem)
{
    assert(elem != nullptr && elem->Value() == "allconfiginfos");
    // The name is chosen once for the whole element: with one configinfo and two configinfos
    // children, only the configinfo is read.
    const char* name = elem->FirstChildElement("configinfo", false) != nullptr ? "configinfo" : "configinfos";
    for (ticpp::Element* child = elem->FirstChildElement(name, false); child != nullptr;
         child = child->NextSiblingElement(name, false)) {
        ConfigInfos info(child);
        emplace(info.getLongName(), info);
    }
}

ticpp::Element* AllConfigInfos::exportXML() const
{
    auto all = std::make_unique<ticpp::Element>("allconfiginfos");
    for (const auto& entry : *this) {
        std::unique_ptr<ticpp::Element> child(entry.second.exportXML(all.get()));
    }
    // Held by unique_ptr until here, so an exception while a child is exported does not leak the
    // root.
    return all.release();
}

AllConfigValues AllConfigInfos::toConfigValues() const
{
    AllConfigValues values;
    for (const auto& [longName, info] : *this) {
        values.emplace(longName, info.toConfigValues());
    }
    return values;
}

} // namespace vard::research
