// The wiring of a processing graph: connections from a named source to a
// named destination under a connection type, each with an on/off switch and
// an ordering number. Kept, written and sent as the `connectionlist` part of
// an XML file configuration; the graph itself does not run here.
#pragma once

#include <string>
#include <vector>

namespace ticpp {
class Element;
}

namespace vard::research {

class GraphConnection
{
public:
    // One row of a static connection table; a table ends with a row whose
    // `source` is null.
    struct ConnStruct
    {
        const char* source;
        const char* type_string;
        const char* drain;
    };

    GraphConnection() = default;
    // The three pointers must not be null.
    explicit GraphConnection(const ConnStruct& row);
    // Defaults, then importXML.
    explicit GraphConnection(ticpp::Element* elem);

    // `elem` must be a `connection` element. A missing `type` or an
    // `ordering` that is no integer throws ticpp::Exception.
    void importXML(ticpp::Element* elem);
    // A new `connection` element owned by the caller; appended to `parent`
    // as its last child when one is given.
    ticpp::Element* exportXML(ticpp::Element* parent) const;

    const std::string& getFrom() const { return m_from; }
    const std::string& getType() const { return m_type; }
    const std::string& getTo() const { return m_to; }
    bool isActive() const { return m_active; }
    int getOrdering() const { return m_ordering; }

    bool operator==(const GraphConnection& other) const = default;

private:
    std::string m_from;
    std::string m_type;
    std::string m_to;
    bool m_active = true;
    int m_ordering = 0;
};

class GraphConnectionList
{
public:
    GraphConnectionList() = default;
    // The rows up to the terminating one; null gives an empty list.
    explicit GraphConnectionList(const GraphConnection::ConnStruct* table);
    // Empty, then importXML.
    explicit GraphConnectionList(ticpp::Element* elem);

    // `elem` must be a `connectionlist` element: appends one connection per
    // `connection` child, in document order, after those already held. On a
    // bad child the connections read before it stay.
    void importXML(ticpp::Element* elem);
    // A new `connectionlist` element owned by the caller; appended to
    // `parent` as its last child when one is given.
    ticpp::Element* exportXML(ticpp::Element* parent) const;

    // Stable: equal orderings keep their relative order.
    void sortByOrdering();
    // The `connectionlist` element, two blanks of indentation per level.
    std::string toString() const;

    const std::vector<GraphConnection>& getConnections() const { return m_connections; }
    void push_back(const GraphConnection& connection) { m_connections.push_back(connection); }
    std::size_t size() const { return m_connections.size(); }
    bool empty() const { return m_connections.empty(); }

private:
    std::vector<GraphConnection> m_connections;
};

} // namespace vard::research
