/*
 * Pins the byte form of a Fields list and the polygons its geometry kinds yield, along with lookup
 * by number, deep copies and the handling of older, unknown and damaged input. One sample list and
 * its expected bytes feed most of the tests. Geometry is filled first, then computePolygon() turns
 * it into corner points; reading a body leaves the polygons ready without that call. The damage
 * tests count offsets from the sample string, so a layout change shifts them.
 */
#include "research/data/Fields.hpp"

#include "research/data/FieldDynamic.hpp"
#include "research/data/FieldRadial.hpp"
#include "research/data/FieldRectangle.hpp"
#include "research/data/FieldSegmented.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// Marks a distance that a segmented point does not have.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHalfPi = 1.5707963267948966;

std::string z(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += " 00";
    }
    return s;
}

// 1.0, 2.0 and 3.0 as big-endian doubles. They must stay above kSampleHex: objects at namespace
// scope in one source file are initialised in the order of their definitions, and kSampleHex is
// put together from them.
const std::string kOne = " 3F F0 00 00 00 00 00 00";
const std::string kTwo = " 40 00 00 00 00 00 00 00";
const std::string kThree = " 40 08 00 00 00 00 00 00";

// The polygon is computed here, so the geometry must be complete before the call; a setter used
// later needs another computePolygon(). A null description gives a field without geometry.
boost::shared_ptr<FieldParameter> field(UINT16 number, boost::shared_ptr<FieldDescription> description)
{
    auto f = boost::make_shared<FieldParameter>();
    f->setFieldNumber(number);
    if (description) {
        description->computePolygon();
        f->setField(description);
    }
    return f;
}

boost::shared_ptr<FieldSegmented> segmented()
{
    auto s = boost::make_shared<FieldSegmented>();
    s->addPoint(FieldSegmentedPoint(0.0, 1.0, 2.0));
    s->addPoint(FieldSegmentedPoint(kHalfPi, kNaN, 3.0));
    return s;
}

boost::shared_ptr<FieldRectangle> rectangle()
{
    auto r = boost::make_shared<FieldRectangle>();
    r->setRefPointDist(1.0);
    r->setWidth(1.0);
    r->setLength(2.0);
    return r;
}

// One field of each kind and one without geometry.
Fields sampleFields()
{
    Fields fields;
    auto f1 = field(3, segmented());
    f1->setAngleScaleFactor(1);
    f1->setAngleScaleOffset(-2);
    f1->setDistScaleFactor(1.0);
    f1->setFieldTypeIntern(5);
    f1->setVersionNumber(1);
    f1->setFieldName("F");
    f1->setLastKnownInfringementState(FieldParameter::CaseResult(2));
    f1->setEnableLayerFilter(true);
    f1->setLayerFilterBitmap(0x0F);
    fields.add(f1);
    auto f2 = field(4, rectangle());
    f2->setComment("c");
    fields.add(f2);
    auto d = boost::make_shared<FieldDynamic>();
    d->setLength(1.0);
    d->setSpeedMax(2.0);
    d->setMaxLength(3.0);
    fields.add(field(5, d));
    auto radial = boost::make_shared<FieldRadial>();
    radial->setFirstAngle(10);
    radial->setMaxDist(2000);
    fields.add(field(6, radial));
    fields.add(field(7, nullptr));
    return fields;
}

// Version word 2, field count 5, then per field: 24 bytes that begin with the scale values, one
// byte each for setFieldTypeIntern() and the version number, the field number, name and comment
// with a zero byte each, a 2-byte geometry type, the geometry, and 3 closing bytes for
// infringement state, filter flag and bitmap. Segmented geometry is a 4-byte point count and three
// doubles per point. A rectangle has five doubles, the dynamic kind seven; radial and no geometry
// add nothing.
const std::string kSampleHex =
    "00 02 00 05"
    // segmented
    " 00 00 00 01 FF FF FF FE" + kOne + z(8) + " 05 01 00 03 46 00 00 00 01 00 00 00 02" + z(8) + kOne + kTwo +
    " 3F F9 21 FB 54 44 2D 18 7F F8 00 00 00 00 00 00" + kThree + " 02 01 0F"
    // rectangle
    + z(24) + " 00 00 00 04 00 63 00 00 02" + z(8) + kOne + z(8) + kOne + kTwo + z(3)
    // dynamic
    + z(24) + " 00 00 00 05 00 00 00 04" + z(32) + kOne + kTwo + kThree + z(3)
    // radial
    + z(24) + " 00 00 00 06 00 00 00 03" + z(3)
    // no geometry
    + z(24) + " 00 00 00 07 00 00 00 00" + z(3);

// kHalfPi is only close to pi/2, so corners meant to lie on an axis may miss it slightly; hence
// the tolerance. The size check returns from this helper alone: it keeps the loop within the
// polygon, while the calling test goes on.
void expectPolygon(const Polygon2D& actual, const std::vector<Point2D>& expected)
{
    ASSERT_EQ(actual.size(), expected.size()) << actual.toString();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].getX(), expected[i].getX(), 1e-5) << i;
        EXPECT_NEAR(actual[i].getY(), expected[i].getY(), 1e-5) << i;
    }
}

} // namespace

TEST(FieldsTest, EmptyList)
{
    const Fields empty;
    EXPECT_EQ(toHex(streamBody(empty)), "00 02 00 00");
    EXPECT_EQ(empty.getSerializedSize(), 4u);
    EXPECT_EQ(empty.getDataType(), 0x7020);
}

TEST(FieldsTest, GoldenBytesOfEveryKind)
{
    const Fields fields = sampleFields();
    // A field without texts or geometry takes 35 bytes. Segmented adds 1 for F, 4 for the point
    // count and 2 x 24 for the points: 88. The rectangle adds 1 for c and 5 x 8: 76. Dynamic adds
    // 7 x 8: 91.
    EXPECT_EQ(fields.getSerializedSize(), 4u + 88u + 76u + 91u + 35u + 35u);
    EXPECT_EQ(toHex(streamBody(fields)), toHex(fromHex(kSampleHex)));
}

TEST(FieldsTest, RoundTripKeepsKindsAndPolygons)
{
    Fields back;
    ASSERT_TRUE(streamRead(back, fromHex(kSampleHex), 0x7020));
    ASSERT_EQ(back.getFields().size(), 5u);
    const auto& f = back.getFields();

    EXPECT_EQ(f[0]->getFieldNumber(), 3);
    EXPECT_EQ(f[0]->getAngleScaleFactor(), 1u);
    EXPECT_EQ(f[0]->getAngleScaleOffset(), -2);
    EXPECT_EQ(f[0]->getDistScaleFactor(), 1.0);
    EXPECT_EQ(f[0]->getFieldTypeIntern(), 5);
    EXPECT_EQ(f[0]->getVersionNumber(), 1);
    EXPECT_EQ(f[0]->getFieldName(), "F");
    EXPECT_EQ(f[0]->getLastKnownInfringementState(), 2);
    EXPECT_TRUE(f[0]->isLayerFilterEnabled());
    EXPECT_EQ(f[0]->getLayerFilterBitmap(), 0x0F);
    EXPECT_EQ(f[0]->getFieldType(), FieldDescription::FieldTypeSegmented);
    auto seg = boost::dynamic_pointer_cast<FieldSegmented>(f[0]->getField());
    ASSERT_TRUE(seg);
    ASSERT_EQ(seg->getPoints().size(), 2u);
    // NaN is not equal to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(seg->getPoints()[1].getStartDist()));
    expectPolygon(f[0]->getPolygon(), {{2, 0}, {0, 3}, {1, 0}});

    EXPECT_EQ(f[1]->getComment(), "c");
    EXPECT_EQ(f[1]->getFieldType(), FieldDescription::FieldTypeRectangle);
    expectPolygon(f[1]->getPolygon(), {{1, 0}, {3, 0}, {3, -1}, {1, -1}});

    auto dyn = boost::dynamic_pointer_cast<FieldDynamic>(f[2]->getField());
    ASSERT_TRUE(dyn);
    EXPECT_EQ(dyn->getFieldType(), FieldDescription::FieldTypeDynamic);
    EXPECT_EQ(dyn->getSpeedMax(), 2.0);
    EXPECT_EQ(dyn->getMaxLength(), 3.0);
    // Length 1 and width 0 fold the rectangle into a line that runs out to (1, 0) and back.
    expectPolygon(dyn->getFieldAsPolygon(), {{0, 0}, {1, 0}, {1, 0}, {0, 0}});

    auto radial = boost::dynamic_pointer_cast<FieldRadial>(f[3]->getField());
    ASSERT_TRUE(radial);
    EXPECT_TRUE(radial->getFieldAsPolygon().empty());
    EXPECT_EQ(radial->getFirstAngle(), 0); // not carried
    EXPECT_EQ(radial->getMaxDist(), 0u);

    EXPECT_TRUE(f[4]->empty());
    EXPECT_EQ(streamBody(back), fromHex(kSampleHex));
}

TEST(FieldsTest, SegmentedPolygons)
{
    // The outer distances come first, in the order of the points, then the inner ones backwards,
    // so the outline closes. A NaN distance adds no corner: after (2, 0) and (0, 3) only (1, 0)
    // follows, since the second point has no start distance.
    expectPolygon(field(1, segmented())->getPolygon(), {{2, 0}, {0, 3}, {1, 0}});

    auto noInner = boost::make_shared<FieldSegmented>();
    noInner->addPoint(FieldSegmentedPoint(0.0, kNaN, 2.0));
    noInner->addPoint(FieldSegmentedPoint(kHalfPi, kNaN, 3.0));
    // Without any start distance the origin takes the place of the inner edge. An empty point list
    // is left with the origin alone.
    expectPolygon(field(1, noInner)->getPolygon(), {{2, 0}, {0, 3}, {0, 0}});

    expectPolygon(field(1, boost::make_shared<FieldSegmented>())->getPolygon(), {{0, 0}});

    auto innerOnly = boost::make_shared<FieldSegmented>();
    innerOnly->addPoint(FieldSegmentedPoint(0.0, 1.0, kNaN));
    innerOnly->addPoint(FieldSegmentedPoint(kHalfPi, 2.0, kNaN));
    expectPolygon(field(1, innerOnly)->getPolygon(), {{0, 2}, {1, 0}});
}

TEST(FieldsTest, RotatedRectanglePutsWidthToTheRight)
{
    auto r = rectangle();
    r->setRotAngle(kHalfPi);
    r->computePolygon();
    // Length along +y, width towards +x.
    expectPolygon(r->getFieldAsPolygon(), {{1, 0}, {1, 2}, {2, 2}, {2, 0}});
}

TEST(FieldsTest, VersionOneWithoutLayerFilterBytes)
{
    // After geometry type 3 comes only the state byte 02, where a version 1 field ends. Filter
    // flag and bitmap then stay off and 0, and appear as two zero bytes when the field is written
    // again as version 2.
    const std::string v1 = "00 01 00 01" + z(24) + " 00 00 00 09 41 00 00 00 03 02";
    Fields back;
    ASSERT_TRUE(streamRead(back, fromHex(v1), 0x7020));
    ASSERT_EQ(back.getFields().size(), 1u);
    const auto& f = *back.getFields()[0];
    EXPECT_EQ(f.getFieldNumber(), 9);
    EXPECT_EQ(f.getFieldName(), "A");
    EXPECT_EQ(f.getFieldType(), FieldDescription::FieldTypeRadial);
    EXPECT_EQ(f.getLastKnownInfringementState(), 2);
    EXPECT_FALSE(f.isLayerFilterEnabled());
    EXPECT_EQ(f.getLayerFilterBitmap(), 0);
    EXPECT_EQ(toHex(streamBody(back)), toHex(fromHex("00 02 00 01" + z(24) + " 00 00 00 09 41 00 00 00 03 02 00 00")));
}

TEST(FieldsTest, OtherVersionsReadAsEmptyList)
{
    // The versions just below and above the decoded 1 and 2. The list starts filled, so the read
    // must also drop the old fields, and it does so without a trace.
    for (const char* version : {"00 00", "00 03"}) {
        Fields fields = sampleFields();
        TraceCapture trace;
        EXPECT_TRUE(streamRead(fields, fromHex(std::string(version) + " 00 01" + z(40)), 0x7020));
        EXPECT_TRUE(fields.getFields().empty());
        EXPECT_EQ(trace.text(), "");
    }
}

TEST(FieldsTest, UnknownFieldTypeLeavesNoDescription)
{
    // Type 9; the bytes after it are the rest of the record.
    const std::string body = "00 02 00 01" + z(24) + " 00 00 00 01 00 00 00 09 04 01 07";
    // For a type it does not know the reader takes no geometry bytes and goes on with 04 01 07 as
    // state, filter flag and bitmap.
    Fields back;
    ASSERT_TRUE(streamRead(back, fromHex(body), 0x7020));
    const auto& f = *back.getFields()[0];
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(f.getLastKnownInfringementState(), 4);
    EXPECT_TRUE(f.isLayerFilterEnabled());
    EXPECT_EQ(f.getLayerFilterBitmap(), 7);
}

// A body cut inside its second field keeps the first; the stream fails.
TEST(FieldsTest, BodyCutInTheSecondFieldKeepsTheFirst)
{
    const Fields all = sampleFields();
    Fields two;
    two.add(all.getFields()[0]);
    two.add(all.getFields()[1]);
    std::vector<UINT8> body = testsupport::streamBody(two);
    // Removes the 3 closing bytes and one byte of the rectangle's last double, so the second field
    // ends inside its geometry.
    body.resize(body.size() - 4);
    TraceCapture trace;
    Fields back;
    EXPECT_FALSE(streamRead(back, body, 0x7020));
    ASSERT_EQ(back.getFields().size(), 1u);
    EXPECT_EQ(back.getFields()[0]->getFieldName(), "F");
    EXPECT_TRUE(trace.contains("Error\tCannot decode Fields")) << trace.text();
}

TEST(FieldsTest, DamagedBodiesFailWithErrorTrace)
{
    const auto good = fromHex(kSampleHex);
    std::vector<std::pair<std::string, std::vector<UINT8>>> cases;
    // The sample has 329 bytes. Cut 33 falls between F and its zero, 40 inside the point count, 60
    // inside the first point, 91 just before the first field's bitmap, and 328 drops only the very
    // last byte.
    for (std::size_t cut : {1u, 3u, 10u, 33u, 40u, 60u, 91u, 100u, 200u, 300u, 328u}) {
        cases.push_back({"cut " + std::to_string(cut), std::vector<UINT8>(good.begin(), good.begin() + cut)});
    }
    auto count = good;
    count[2] = 0xFF;
    cases.push_back({"field count", count});
    auto points = good;
    for (int i = 0; i < 4; ++i) {
        points[4 + 33 + i] = 0xFF; // segmented point count
    }
    cases.push_back({"point count", points});
    const auto noZero = fromHex("00 02 00 01" + z(24) + " 00 00 00 01 41 42 43");
    cases.push_back({"unterminated name", noZero});

    for (const auto& [name, body] : cases) {
        TraceCapture trace;
        Fields back;
        EXPECT_FALSE(streamRead(back, body, 0x7020)) << name;
        EXPECT_TRUE(trace.contains("Error\tCannot decode Fields")) << name << trace.text();
    }
}

TEST(FieldsTest, CopiesShareNoFieldOrGeometry)
{
    Fields source = sampleFields();
    const Fields copy(source);
    Fields assigned;
    assigned = source;

    auto rect = boost::dynamic_pointer_cast<FieldRectangle>(source.getFields()[1]->getField());
    // Only the rectangle in source grows from width 1 to 5; if a copy shared it, the corners
    // compared below would have moved as well.
    rect->setWidth(5.0);
    rect->computePolygon();
    source.getFields()[1]->setLastKnownInfringementState(FieldParameter::CaseResult(6));
    source.getFields()[1]->setLastKnownInfringementPosition({{1, {Point2D(1, 1)}}});

    for (const Fields* f : std::vector<const Fields*>{&copy, &assigned}) {
        const auto& other = *f->getFields()[1];
        EXPECT_NE(other.getField(), source.getFields()[1]->getField());
        expectPolygon(other.getPolygon(), {{1, 0}, {3, 0}, {3, -1}, {1, -1}});
        EXPECT_EQ(other.getLastKnownInfringementState(), 0);
        EXPECT_TRUE(other.getLastKnownInfringementPosition().empty());
    }
    EXPECT_EQ(streamBody(copy), fromHex(kSampleHex));
}

TEST(FieldsTest, GetFieldByNumber)
{
    Fields fields = sampleFields();
    auto twin = field(4, nullptr);
    fields.add(twin);
    // The twin has number 4 too but was added last: the first match wins.
    EXPECT_EQ(fields.getField(4), fields.getFields()[1]);
    try {
        fields.getField(99);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Fields::getField(): No field available with the given number.");
    }
}

TEST(FieldsTest, FieldWithoutGeometry)
{
    const FieldParameter f;
    TraceCapture trace;
    // Without geometry, asking for the type logs an error and returns 0, the same type number that
    // such a field has in the bytes. Asking for the polygon throws instead.
    EXPECT_EQ(f.getFieldType(), 0);
    EXPECT_EQ(trace.text(), "Error\tFieldDescription::getFieldType(): No field available.\n");
    try {
        f.getPolygon();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FieldDescription::getPolygon(): No field available.");
    }
}

TEST(FieldsTest, FieldTypeTexts)
{
    const std::vector<std::string> names{"undefined", "Segmented", "Rectangle", "Radial", "Dynamic", "undefined"};
    for (UINT16 i = 0; i < names.size(); ++i) {
        EXPECT_EQ(FieldDescription::fieldTypeToString(FieldDescription::FieldType(i)), names[i]);
    }
    EXPECT_EQ(FieldDescription::fieldTypeToString(FieldDescription::FieldType(7)), "undefined");
}
