/*
 * Pins the numeric identifiers of the data types and the table that ties them to names and to
 * their obsolete state. Names are checked in both directions, from identifier to text and back,
 * over the whole 16-bit range, and the places where the two directions differ are tested on their
 * own. A parse that fails returns DataTypeUndefined and leaves one error line, so the tests
 * capture the trace to tell success from failure. Some identifiers, names and counts depend on
 * RANGORAM_CONVERTER_BUILD, and both variants are spelled out.
 */
#include "research/messages/DataType.hpp"
#include "research/messages/DataTypeVariant.hpp"

#include "research/runtime/Trace.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool isHexFallback(const std::string& name)
{
    return name.rfind("0x", 0) == 0;
}

} // namespace

TEST(DataTypeTest, EnumeratorsCarryTheWireIdentifiers)
{
    static_assert(sizeof(DataType) >= 4, "must hold the exclusive bound 0x10000");
    EXPECT_EQ(DataTypeUndefined, 0x0000u);
    EXPECT_EQ(DataTypeScanPointList, 0x2209u);
    EXPECT_EQ(DataTypeOccupancyGrid, 0x2231u);
    EXPECT_EQ(DataTypeApplicationOutputText, 0x6A00u);
    EXPECT_EQ(DataTypeUMRTrailer, 0x6120u);
    EXPECT_EQ(DataTypeFrameIndex, 0x6130u);
    EXPECT_EQ(DataTypeSensorStateInfo, 0x7040u);
#ifdef RANGORAM_CONVERTER_BUILD
    // In this build 0x3200 and 0x3220 belong to the obsolete forms and the current types sit one
    // higher. In the other build the current types have 0x3200 and 0x3220 themselves, so the same
    // number means different types.
    EXPECT_EQ(DataTypeRapidgoInventoryObsolete1, 0x3200u);
    EXPECT_EQ(DataTypeRapidgoInventory, 0x3201u);
    EXPECT_EQ(DataTypeInventoryResponseExtendedObsolete1, 0x3220u);
    EXPECT_EQ(DataTypeInventoryResponseExtended, 0x3221u);
    EXPECT_EQ(DataTypeWiFiScan, 0x8000u);
#else
    EXPECT_EQ(DataTypeRapidgoInventory, 0x3200u);
    EXPECT_EQ(DataTypeInventoryResponseExtended, 0x3220u);
#endif
}

TEST(DataTypeTest, ToStringGivesTableNameOrHexText)
{
    struct Case {
        UINT32 id;
        const char* text;
    };
    const Case cases[] = {
        {0x0000, "DataTypeUndefined"},
        {0x1000, "DataTypeCANMessageObsolete0"},
        {0x2209, "DataTypeScanPointList"},
        {0x2231, "DataTypeOccupancyGrid"},
        {0x2600, "DataTypePositionWGS84Obsolete0"},
        {0x6A00, "DataTypeApplicationOutputText"},
        {0x7040, "DataTypeSensorStateInfo"},
        {0x1234, "0x1234"},
        {0x000A, "0x000A"},
        {0x2211, "0x2211"},
        {0xFFFF, "0xFFFF"},
        {0x10000, "0x10000"},
#ifdef RANGORAM_CONVERTER_BUILD
        {0x3200, "DataTypeRapidgoInventoryObsolete1"},
        {0x3201, "DataTypeRapidgoInventory"},
        {0x3220, "DataTypeInventoryResponseExtendedObsolete1"},
        {0x3221, "DataTypeInventoryResponseExtended"},
        {0x8000, "DataTypeWiFiScan"},
#else
        {0x3200, "DataTypeRapidgoInventory"},
        {0x3201, "0x3201"},
        {0x3220, "DataTypeInventoryResponseExtended"},
        {0x3221, "0x3221"},
        {0x8000, "0x8000"},
#endif
    };
    // An identifier without a name gives upper-case hex digits padded to at least four, such as
    // 0x000A. The value 0x10000 gets five digits and is not cut.
    for (const auto& c : cases) {
        EXPECT_EQ(dataTypeToString(static_cast<DataType>(c.id)), c.text) << std::hex << c.id;
    }
}

// Every printed name parses back to its identifier, except the two the parser
// refuses; this also checks that each row is found by the lookups.
TEST(DataTypeTest, EveryNamedIdentifierParsesBack)
{
    testsupport::TraceCapture trace(TLDebug, TraceFieldFile | TraceFieldRevision);
    int named = 0;
    // The counter is wider than 16 bits, so it can step past 0xFFFF and end the loop.
    for (UINT32 id = 0; id <= 0xFFFF; ++id) {
        const std::string name = dataTypeToString(static_cast<DataType>(id));
        if (isHexFallback(name)) {
            continue;
        }
        // Counted before the two exceptions are skipped, so the totals below include them.
        ++named;
        if (id == DataTypeUndefined || id == DataTypeOccupancyGrid) {
            continue;
        }
        EXPECT_EQ(stringToDataType(name), id) << name;
    }
#ifdef RANGORAM_CONVERTER_BUILD
    // Three more than in the other build: the two obsolete types and DataTypeWiFiScan. A row added
    // to or removed from the table changes these totals.
    EXPECT_EQ(named, 118);
#else
    EXPECT_EQ(named, 115);
#endif
    // A name the parser did not know would have left an error line here.
    EXPECT_EQ(trace.text(), "");
}

// Printing and parsing are not symmetric for this type: the name it prints is refused by the
// parser, and the name the parser accepts is not the one printed.
TEST(DataTypeTest, OccupancyGridParsesOnlyUnderItsLongName)
{
    testsupport::TraceCapture trace(TLDebug, TraceFieldFile | TraceFieldRevision);
    EXPECT_EQ(stringToDataType("DataTypeOccupancyGridMap"), DataTypeOccupancyGrid);
    EXPECT_TRUE(trace.lines().empty());
    EXPECT_EQ(dataTypeToString(DataTypeOccupancyGrid), "DataTypeOccupancyGrid");
    EXPECT_EQ(stringToDataType("DataTypeOccupancyGrid"), DataTypeUndefined);
    EXPECT_EQ(trace.lines().size(), 1u);
}

TEST(DataTypeTest, UnknownNamesGiveUndefinedWithOneErrorLine)
{
    // The match is exact. Other case, blanks at either end, numbers as text and the empty string
    // are refused, and so is a good name followed by a zero byte: the length 22 takes in one byte
    // beyond its 21 letters.
    const std::vector<std::string> names = {
        "DataTypeUndefined",      "DataTypeOccupancyGrid", "datatypescanpointlist", "DATATYPESCANPOINTLIST",
        "DataTypeScanPointList ", " DataTypeScanPointList", "0x2209", "8713", "",
        std::string("DataTypeScanPointList\0", 22),
#ifndef RANGORAM_CONVERTER_BUILD
        "DataTypeWiFiScan",       "DataTypeRapidgoInventoryObsolete1",
#endif
    };
    for (const auto& name : names) {
        // A new capture for each name keeps the line count to that name alone.
        testsupport::TraceCapture trace(TLDebug, TraceFieldFile | TraceFieldRevision);
        EXPECT_EQ(stringToDataType(name), DataTypeUndefined) << '"' << name << '"';
        const std::string text = trace.text();
        EXPECT_EQ(trace.lines().size(), 1u) << text;
        // The line must begin with the file field, which the capture was asked to include.
        EXPECT_EQ(text.rfind("DataType.cpp\t", 0), 0u) << text;
        // Empty module version, then the text.
        EXPECT_NE(text.find(" ()\tUnknown dataType string: " + name + "\n"), std::string::npos) << text;
    }
}

TEST(DataTypeTest, ObsolescencePredicatesMatchTheTable)
{
    std::vector<UINT32> compatibly;
    std::vector<UINT32> incompatibly;
    // Runs one past the last 16-bit type, so the exclusive bound 0x10000 is put to both predicates
    // too.
    for (UINT32 id = 0; id <= 0x10000; ++id) {
        const auto dt = static_cast<DataType>(id);
        if (dataTypeCompatiblyObsolete(dt)) {
            compatibly.push_back(id);
        }
        if (dataTypeIncompatiblyObsolete(dt)) {
            incompatibly.push_back(id);
        }
    }
    EXPECT_EQ(compatibly.size(), 41u);
    EXPECT_EQ(incompatibly, (std::vector<UINT32>{0x2600, 0x2800}));

    for (UINT32 id : {0x1000u, 0x2200u, 0x2208u, 0x2226u, 0x2230u, 0x2401u, 0x2603u, 0x2807u, 0x6302u, 0x6813u}) {
        EXPECT_TRUE(dataTypeCompatiblyObsolete(static_cast<DataType>(id))) << std::hex << id;
    }
    // Named like obsolete or old-looking, but current.
    for (UINT32 id : {0x2808u, 0x2201u, 0x2202u, 0x2206u, 0x2221u, 0x2250u, 0x2805u, 0x2209u, 0x3200u, 0x3220u}) {
        const auto dt = static_cast<DataType>(id);
        EXPECT_FALSE(dataTypeCompatiblyObsolete(dt)) << std::hex << id;
        EXPECT_FALSE(dataTypeIncompatiblyObsolete(dt)) << std::hex << id;
    }
    // The two incompatibly obsolete types must not count as compatibly obsolete as well.
    for (UINT32 id : {0x2600u, 0x2800u}) {
        EXPECT_FALSE(dataTypeCompatiblyObsolete(static_cast<DataType>(id))) << std::hex << id;
    }
}

TEST(DataTypeTest, TraceStreamWritesDecimal)
{
    std::ostringstream out;
    TraceOStream stream(out);
    // A trace stream prints the number, not the name: 0x2209 is 8713 and 0x10000 is 65536.
    stream << DataTypeScanPointList << " " << static_cast<DataType>(0x10000);
    EXPECT_EQ(out.str(), "8713 65536");
}
