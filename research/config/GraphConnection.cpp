/*
 * Converts graph connections between static C tables, in-memory objects and XML elements. A list
 * is filled from a table or from a `connectionlist` element, and each entry is built by the
 * matching single-connection constructor. Export runs the other way: the list makes its own
 * element and has every connection append itself to it, and the text form is printed from that
 * same export. Import and export must agree on attribute names and on what a missing attribute
 * means.
 */
#include "research/config/GraphConnection.hpp"

#include "research/config/ConfigInfos.hpp"
#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <memory>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// The whole text must be a decimal integer (blanks around it allowed); a
// stream read would take "3x" as 3.
int parseOrdering(const std::string& text)
{
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t')) {
        ++begin;
    }
    while (end != begin && (end[-1] == ' ' || end[-1] == '\t')) {
        --end;
    }
    // std::from_chars takes a minus sign but no plus, so a leading plus is skipped here: "+7"
    // gives 7.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    int value = 0;
    const auto result = std::from_chars(begin, end, value, 10);
    // Blank text, a number outside the range of int, and leftover characters all throw; "12 5"
    // stops at the inner blank, short of `end`.
    if (begin == end || result.ec != std::errc() || result.ptr != end) {
        TICPPTHROW("Could not convert \"" << text << "\" to target type");
    }
    return value;
}

} // namespace

GraphConnection::GraphConnection(const ConnStruct& row)
{
    assert(row.source != nullptr && row.type_string != nullptr && row.drain != nullptr);
    m_from = row.source;
    m_type = row.type_string;
    m_to = row.drain;
}

GraphConnection::GraphConnection(ticpp::Element* elem)
{
    importXML(elem);
}

void GraphConnection::importXML(ticpp::Element* elem)
{
    assert(elem != nullptr && elem->Value() == "connection");
    elem->GetAttribute("type", &m_type);
    std::string text;
    // Only the exact text "false" switches a connection off; a missing attribute or any other text
    // leaves it on.
    m_active = !(elem->GetAttributeImp("active", &text) && text == "false");
    m_from = elem->GetAttribute("from");
    m_to = elem->GetAttribute("to");
    // Read last, so a bad ordering throws after the other fields have already been replaced.
    m_ordering = elem->GetAttributeImp("ordering", &text) ? parseOrdering(text) : 0;
}

ticpp::Element* GraphConnection::exportXML(ticpp::Element* parent) const
{
    auto connection = std::make_unique<ticpp::Element>("connection");
    connection->SetAttribute("from", m_from);
    connection->SetAttribute("type", m_type);
    // Written only for inactive connections, since importXML takes a missing attribute as active.
    if (!m_active) {
        connection->SetAttribute("active", std::string("false"));
    }
    connection->SetAttribute("to", m_to);
    connection->SetAttribute("ordering", m_ordering);
    if (parent != nullptr) {
        parent->LinkEndChild(connection.get());
    }
    return connection.release();
}

GraphConnectionList::GraphConnectionList(const GraphConnection::ConnStruct* table)
{
    if (table == nullptr) {
        return;
    }
    for (const GraphConnection::ConnStruct* row = table; row->source != nullptr; ++row) {
        VARD_TRACE(TLDebug) << "Adding source line " << row->source << std::endl;
        m_connections.emplace_back(*row);
    }
}

GraphConnectionList::GraphConnectionList(ticpp::Element* elem)
{
    importXML(elem);
}

void GraphConnectionList::importXML(ticpp::Element* elem)
{
    assert(elem != nullptr && elem->Value() == "connectionlist");
    for (ticpp::Element* child = elem->FirstChildElement("connection", false); child != nullptr;
         child = child->NextSiblingElement("connection", false)) {
        m_connections.emplace_back(child);
    }
}

ticpp::Element* GraphConnectionList::exportXML(ticpp::Element* parent) const
{
    auto list = std::make_unique<ticpp::Element>("connectionlist");
    if (parent != nullptr) {
        parent->LinkEndChild(list.get());
    }
    for (const GraphConnection& connection : m_connections) {
        std::unique_ptr<ticpp::Element> child(connection.exportXML(list.get()));
    }
    return list.release();
}

void GraphConnectionList::sortByOrdering()
{
    // Connections without an ordering count as 0, so they come after negative orderings and before
    // positive ones.
    std::stable_sort(m_connections.begin(), m_connections.end(),
                     [](const GraphConnection& a, const GraphConnection& b) { return a.getOrdering() < b.getOrdering(); });
}

std::string GraphConnectionList::toString() const
{
    // With no parent the exported element belongs to this function, which must keep it alive until
    // it is printed.
    std::unique_ptr<ticpp::Element> list(exportXML(nullptr));
    return detail::printXml(*list);
}

} // namespace vard::research
