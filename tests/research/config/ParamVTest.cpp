/*
 * Checks how a polygon parameter turns text into points, for both the 2D and the 3D form. A
 * parameter object is bound to a polygon owned by the test, so its effect is read back from that
 * polygon after construction, setByString (bare text) or set (text in double quotes). Refused text
 * has to leave the polygon unchanged and put an error into the trace, which a TraceCapture alive
 * during the call collects.
 */
#include "research/config/ParamV.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

using Polygon2DParam = ParamV<Polygon2D>;
using Polygon3DParam = ParamV<Polygon3D>;

TEST(ParamVTest, Polygon2DFromBareText)
{
    struct Case
    {
        std::string text;
        bool ok;
        // For a refused text this is the size of the start polygon, so the 1 in the last two cases
        // is the point (9, 9) and not a parsed one.
        std::size_t points;
        std::string trace;
    };
    // Brackets, commas, semicolons and blanks just separate the numbers: "(1;2)(3,4);(5 6)" gives
    // six numbers, hence three points. Empty text is accepted as a polygon without points.
    const std::vector<Case> cases = {
        {"[ (1, 2), (3, 4) ]", true, 2, ""},
        {"1 2 3 4", true, 2, ""},
        {"(1;2)(3,4);(5 6)", true, 3, ""},
        {"", true, 0, ""},
        {"1 2 3", false, 1,
         "Error during parsing of parameter 'Area': When parsing a Polygon2D string, the last point only has a x "
         "component."},
        {"1 2 x 4", false, 1, "Error during parsing of parameter 'Area': the text \"x\" is not a number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Polygon2D polygon(Point2D(9, 9));
        Polygon2DParam param("Area", polygon, "", "");
        TraceCapture trace;
        EXPECT_EQ(param.setByString(c.text), c.ok);
        EXPECT_EQ(param.isGiven(), c.ok);
        EXPECT_EQ(polygon.size(), c.points);
        if (!c.ok) {
            EXPECT_TRUE(trace.contains("Error\t" + c.trace)) << trace.text();
            // A refused text leaves the polygon as it was.
            EXPECT_EQ(polygon[0], Point2D(9, 9));
        }
    }
}

TEST(ParamVTest, Polygon3DRefusesANonNumberInsteadOfCuttingThePolygon)
{
    Polygon3D polygon;
    Polygon3DParam param("Path", polygon, "", "");
    ASSERT_TRUE(param.setByString("1 2 3 4 5 6"));
    ASSERT_EQ(polygon.size(), 2u);
    TraceCapture trace;
    EXPECT_FALSE(param.setByString("7 8 9 x 1 2"));
    EXPECT_EQ(polygon.size(), 2u);
    EXPECT_TRUE(trace.contains("Error during parsing of parameter 'Path': the text \"x\" is not a number."));
    // Four numbers are one whole 3D point and a lone x; five leave an x and a y.
    EXPECT_FALSE(param.setByString("1 2 3 4"));
    EXPECT_TRUE(trace.contains("the last point only has a x component."));
    EXPECT_FALSE(param.setByString("1 2 3 4 5"));
    EXPECT_TRUE(trace.contains("the last point only has a x and y component."));
    EXPECT_EQ(polygon.size(), 2u);
}

TEST(ParamVTest, QuotedTextFormRoundTrips)
{
    Polygon2D polygon;
    Polygon2DParam param("Area", polygon, "", "");
    ASSERT_TRUE(param.set("\"[ (1.5, -2), (3, 4.25) ]\""));
    const std::string text = param.get();
    EXPECT_EQ(text, "\"" + polygon.toString(6) + "\"");
    const Polygon2D before = polygon;
    // Emptied so that the comparison below can succeed through the second set alone.
    polygon.clear();
    ASSERT_TRUE(param.set(text));
    EXPECT_EQ(polygon, before);

    Polygon3D path;
    Polygon3DParam param3("Path", path, "", "");
    ASSERT_TRUE(param3.set("\"(1, 2, 3) (4, 5, 6)\""));
    const std::string text3 = param3.get();
    const Polygon3D before3 = path;
    path.clear();
    ASSERT_TRUE(param3.set(text3));
    EXPECT_EQ(path, before3);
    EXPECT_EQ(param3.getAs<Polygon3D>(), before3);

    // Without the quotes the stream form fails and the polygon stays.
    TraceCapture trace;
    EXPECT_FALSE(param.set("1 2 3 4"));
    EXPECT_EQ(polygon, before);
    EXPECT_TRUE(trace.contains("Expected a string enclosed by double-quotes for parameter 'Area'."));
    EXPECT_FALSE(param.set("\"1 2 3\""));
    EXPECT_EQ(polygon, before);
}

TEST(ParamVTest, DefaultQuotedOrBare)
{
    Polygon2D polygon;
    Polygon2DParam bare("A", polygon, "", "0 0 1 1");
    EXPECT_EQ(polygon.size(), 2u);
    EXPECT_FALSE(bare.isGiven());
    // Has the same target as bare, so its three points replace the two set before.
    Polygon2DParam quoted("A", polygon, "", "\"0 0 1 1 2 2\"");
    EXPECT_EQ(polygon.size(), 3u);

    // A bad default is traced and ignored.
    TraceCapture trace;
    Polygon2DParam bad("A", polygon, "", "0 0 1");
    EXPECT_EQ(polygon.size(), 3u);
    EXPECT_TRUE(trace.contains("Error during parsing of parameter 'A'"));
}

} // namespace
