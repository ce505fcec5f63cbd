/*
 * Pins how connections and connection lists are read from XML, written back, sorted and built from
 * a static table. Tests parse a literal through the Xml helper, construct the object from the root
 * element, then compare getters or the exact printed text. That text is compared byte for byte, so
 * attribute order, indentation and the final newline all count. Round trips feed exported elements
 * back into the constructors and compare for equality.
 */
#include "research/config/GraphConnection.hpp"

#include "research/config/ticpp.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vard::research::GraphConnection;
using vard::research::GraphConnectionList;

namespace {

// A parsed document and its root element.
struct Xml
{
    explicit Xml(const std::string& text) { doc.Parse(text); }
    // The element belongs to doc, so use the pointer while this Xml object is still alive.
    ticpp::Element* root() { return doc.FirstChildElement(); }
    ticpp::Document doc;
};

std::string printed(const GraphConnection& connection)
{
    // Printing goes through a one-entry list, so the expected text includes the surrounding
    // connectionlist element.
    GraphConnectionList list;
    list.push_back(connection);
    return list.toString();
}

std::vector<int> orderings(const GraphConnectionList& list)
{
    // Keeps list order, so comparing the result checks positions as well as values.
    std::vector<int> result;
    for (const auto& connection : list.getConnections()) {
        result.push_back(connection.getOrdering());
    }
    return result;
}

} // namespace

TEST(GraphConnectionTest, OnlyTypeGivesDefaultsAndWritesBackWithoutActive)
{
    // The type attribute alone is enough; the other four fall back to defaults.
    Xml xml("<connection type=\"CAN\"/>");
    const GraphConnection connection(xml.root());
    EXPECT_EQ(connection.getFrom(), "");
    EXPECT_EQ(connection.getTo(), "");
    EXPECT_EQ(connection.getType(), "CAN");
    EXPECT_TRUE(connection.isActive());
    EXPECT_EQ(connection.getOrdering(), 0);

    // Empty from and to and a zero ordering are still written, while active is left out because
    // the connection is active.
    EXPECT_EQ(printed(connection), "<connectionlist>\n"
                                   "  <connection from=\"\" type=\"CAN\" to=\"\" ordering=\"0\"/>\n"
                                   "</connectionlist>\n");
}

TEST(GraphConnectionTest, OnlyTheExactTextFalseSwitchesOff)
{
    // The match is case-sensitive and untrimmed: "False" and " false" both leave the connection
    // active, as do "0" and the empty text.
    const struct
    {
        const char* value;
        bool active;
    } cases[] = {{"false", false}, {"False", true}, {"FALSE", true}, {"0", true},
                 {"true", true},   {"", true},      {" false", true}, {"no", true}};
    for (const auto& c : cases) {
        Xml xml(std::string("<connection type=\"t\" active=\"") + c.value + "\"/>");
        EXPECT_EQ(GraphConnection(xml.root()).isActive(), c.active) << c.value;
    }
}

TEST(GraphConnectionTest, InactiveConnectionWritesActiveFalseBetweenTypeAndTo)
{
    // The attributes are shuffled here to show that the output order is fixed and does not follow
    // the input.
    Xml xml("<connection to=\"b\" ordering=\"-7\" active=\"false\" type=\"t\" from=\"a\"/>");
    const GraphConnection connection(xml.root());
    EXPECT_FALSE(connection.isActive());
    EXPECT_EQ(connection.getOrdering(), -7);
    EXPECT_EQ(printed(connection), "<connectionlist>\n"
                                   "  <connection from=\"a\" type=\"t\" active=\"false\" to=\"b\" ordering=\"-7\"/>\n"
                                   "</connectionlist>\n");
}

TEST(GraphConnectionTest, MissingTypeOrBadOrderingThrowsTheXmlException)
{
    // The first entry lacks type. The others have one, so ordering must cause the throw: trailing
    // characters, fractions, and a number too large even for 64 bits are refused. An empty
    // ordering also throws, although an absent one means 0.
    const char* const bad[] = {
        "<connection from=\"a\" to=\"b\"/>",
        "<connection type=\"t\" ordering=\"x\"/>",
        "<connection type=\"t\" ordering=\"3x\"/>",
        "<connection type=\"t\" ordering=\"\"/>",
        "<connection type=\"t\" ordering=\"1.5\"/>",
        "<connection type=\"t\" ordering=\"99999999999999999999\"/>",
    };
    for (const char* text : bad) {
        Xml xml(text);
        EXPECT_THROW(GraphConnection{xml.root()}, ticpp::Exception) << text;
    }
}

TEST(GraphConnectionTest, ExportLinksAsLastChildOfTheParent)
{
    Xml xml("<connection from=\"a\" type=\"t\" to=\"b\" ordering=\"2\"/>");
    const GraphConnection connection(xml.root());
    ticpp::Element parent("parent");
    // With a child already in place, an export that linked at the front would fail the LastChild
    // check.
    ticpp::Element first("first");
    parent.LinkEndChild(&first);
    // The test owns the returned element. Since parent is declared earlier, it is destroyed after
    // this pointer.
    std::unique_ptr<ticpp::Element> exported(connection.exportXML(&parent));
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(parent.LastChild()->Value(), "connection");
    EXPECT_EQ(GraphConnection(exported.get()), connection);
}

TEST(GraphConnectionListTest, ReadsConnectionChildrenInOrderAndRoundTrips)
{
    // The orderings run 1 then 0, so the checks below also show that import keeps document order
    // and does not sort. The comment element is skipped and is missing from the output.
    const std::string text = "<connectionlist>\n"
                             "  <connection from=\"scan\" type=\"Scan\" to=\"tracker\" ordering=\"1\"/>\n"
                             "  <comment>ignored</comment>\n"
                             "  <connection from=\"tracker\" type=\"Objects\" active=\"false\" to=\"out\" "
                             "ordering=\"0\"/>\n"
                             "</connectionlist>\n";
    Xml xml(text);
    const GraphConnectionList list(xml.root());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.getConnections()[0].getFrom(), "scan");
    EXPECT_EQ(list.getConnections()[1].getTo(), "out");
    EXPECT_FALSE(list.getConnections()[1].isActive());
    EXPECT_EQ(list.toString(), "<connectionlist>\n"
                               "  <connection from=\"scan\" type=\"Scan\" to=\"tracker\" ordering=\"1\"/>\n"
                               "  <connection from=\"tracker\" type=\"Objects\" active=\"false\" to=\"out\" "
                               "ordering=\"0\"/>\n"
                               "</connectionlist>\n");

    ticpp::Element parent("processinggraph");
    std::unique_ptr<ticpp::Element> exported(list.exportXML(&parent));
    EXPECT_EQ(parent.FirstChildElement()->Value(), "connectionlist");
    const GraphConnectionList back(exported.get());
    EXPECT_EQ(back.getConnections(), list.getConnections());
}

TEST(GraphConnectionListTest, SecondImportAppendsAndABadChildKeepsTheEarlierOnes)
{
    Xml first("<connectionlist><connection type=\"a\"/></connectionlist>");
    Xml second("<connectionlist><connection type=\"b\"/><connection type=\"c\"/></connectionlist>");
    GraphConnectionList list(first.root());
    // Import adds to what the list already holds: one entry plus two gives three.
    list.importXML(second.root());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.getConnections()[0].getType(), "a");
    EXPECT_EQ(list.getConnections()[2].getType(), "c");

    // The middle child has no type, so import throws there, after "d" and before "e".
    Xml bad("<connectionlist><connection type=\"d\"/><connection from=\"x\"/>"
            "<connection type=\"e\"/></connectionlist>");
    EXPECT_THROW(list.importXML(bad.root()), ticpp::Exception);
    // There is no rollback: "d" stays as the fourth entry, and "e" was not reached.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.getConnections()[3].getType(), "d");
}

TEST(GraphConnectionListTest, SortByOrderingIsStable)
{
    // The entry "zero" has no ordering, so it counts as 0 and moves from last to first.
    Xml xml("<connectionlist>"
            "<connection type=\"first2\" ordering=\"2\"/><connection type=\"one\" ordering=\"1\"/>"
            "<connection type=\"second2\" ordering=\"2\"/><connection type=\"zero\"/>"
            "</connectionlist>");
    GraphConnectionList list(xml.root());
    list.sortByOrdering();
    EXPECT_EQ(orderings(list), (std::vector<int>{0, 1, 2, 2}));
    // The numbers cannot tell the two entries with ordering 2 apart, so their types show that they
    // kept their relative order.
    EXPECT_EQ(list.getConnections()[2].getType(), "first2");
    EXPECT_EQ(list.getConnections()[3].getType(), "second2");
}

TEST(GraphConnectionListTest, StaticTableUpToTheNullRowWithDebugTraces)
{
    // Columns are from, type and to. The row of nulls ends the table; without such a row the
    // constructor has no length to stop at.
    const GraphConnection::ConnStruct table[] = {
        {"scan", "Scan", "tracker"}, {"tracker", "Objects", "out"}, {nullptr, nullptr, nullptr}};
    // Must exist before the list, because the constructor writes the traces.
    testsupport::TraceCapture trace;
    const GraphConnectionList list(table);
    // One line per row, naming its from column; the closing row leaves no trace.
    EXPECT_EQ(trace.text(), "Debug\tAdding source line scan\nDebug\tAdding source line tracker\n");
    ASSERT_EQ(list.size(), 2u);
    const GraphConnection& second = list.getConnections()[1];
    EXPECT_EQ(second.getFrom(), "tracker");
    EXPECT_EQ(second.getType(), "Objects");
    EXPECT_EQ(second.getTo(), "out");
    EXPECT_TRUE(second.isActive());
    EXPECT_EQ(second.getOrdering(), 0);

    // A null first column ends the table even when the other columns are filled.
    const GraphConnection::ConnStruct empty[] = {{nullptr, "x", "y"}};
    EXPECT_TRUE(GraphConnectionList(empty).empty());
    // The cast picks the table constructor, since a bare nullptr would also fit the one taking an
    // XML element.
    EXPECT_TRUE(GraphConnectionList(static_cast<const GraphConnection::ConnStruct*>(nullptr)).empty());
    EXPECT_EQ(GraphConnectionList().toString(), "<connectionlist/>\n");
}
