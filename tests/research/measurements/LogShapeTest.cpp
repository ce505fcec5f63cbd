/*
 * Checks how drawable log shapes are written, read and described, for single shapes and for lists.
 * Hex text goes through readHex into an object and comes back through shapeBodyHex, while the data
 * type passed along selects the current or an obsolete layout. Obsolete layouts are only read;
 * writing yields the current one. Properties such as colour and group have no fields of their own
 * in the body: they travel inside the message text behind "###", so the text tests and the byte
 * tests depend on each other.
 */
#include "research/measurements/LogShape.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// The polygon [(1, 0, 0)]: count, version byte, three doubles.
const std::string kPolygon3DOnePoint = "00 00 00 01 01 3F F0 00 00 00 00 00 00 "
                                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Only the body is produced. The data type is not part of it and has to be handed to readHex
// separately.
std::string shapeBodyHex(const Serializable& m)
{
    std::ostringstream os;
    m.write(os);
    return toHex(os.str());
}

// Reads a body through the stream form, as the recording readers do.
bool readHex(Serializable& m, DataType type, const std::string& hex)
{
    // The header announces exactly the bytes supplied, so a failing read is due to the body's
    // content or the type, not to a wrong header size.
    const std::vector<UINT8> bytes = fromHex(hex);
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    m.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, type));
    return !is.fail();
}

// Shape must be the concrete class, since a default-constructed one receives the data. Value and
// text are compared through toString; the level is not, because current bodies do not carry it.
template <class Shape>
void expectRoundTrip(const Shape& shape)
{
    const std::string body = shapeBodyHex(shape);
    // The announced size is checked against the bytes really written, as the two are obtained by
    // separate calls.
    EXPECT_EQ(fromHex(body).size(), shape.getSerializedSize());
    Shape back;
    ASSERT_TRUE(readHex(back, shape.getDataType(), body));
    EXPECT_EQ(back.getMsg(), shape.getMsg());
    EXPECT_EQ(back.toString(), shape.toString());
}

Polygon2D polygon2D(std::initializer_list<Point2D> points)
{
    Polygon2D p;
    for (const Point2D& q : points) {
        p.push_back(q);
    }
    return p;
}

Polygon3D polygon3D(std::initializer_list<Point3D> points)
{
    Polygon3D p;
    for (const Point3D& q : points) {
        p.push_back(q);
    }
    return p;
}

} // namespace

TEST(LogShapeTest, CurrentBodiesOfEveryKind)
{
    struct Case
    {
        const char* name;
        std::string body;
        DataType type;
        std::string expected;
    };
    // In these bodies the value comes first and the text, closed by a zero byte, last. 2D
    // coordinates are four-byte floats, and the rotation of box and ellipse takes two bytes.
    // Polygon2D has a two-byte count and one more byte after its points. The 3D kinds use doubles
    // behind a version byte, with a four-byte count in front for the polygon, so the 3D point with
    // empty text has 1 + 24 + 1 = 26 bytes.
    const Case cases[] = {
        {"point2D", shapeBodyHex(LogPoint2D(Point2D(1.5f, -2.0f), "a")), DataTypeLogPoint2D,
         "3F C0 00 00 C0 00 00 00 61 00"},
        {"point3D", shapeBodyHex(LogPoint3D(Point3D(0, 0, 0), "")), DataTypeLogPoint3D,
         "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"box", shapeBodyHex(LogBox2D(Box2D(Point2D(1, 2), Point2D(3, 4), 0.0f), "b")), DataTypeLogBox2D,
         "3F 80 00 00 40 00 00 00 40 40 00 00 40 80 00 00 00 00 62 00"},
        {"ellipse", shapeBodyHex(LogEllipse2D(Ellipse2D(Point2D(0, 0), Point2D(1, 0.5f), 0.0f), "")),
         DataTypeLogEllipse2D, "00 00 00 00 00 00 00 00 3F 80 00 00 3F 00 00 00 00 00 00"},
        {"polygon2D", shapeBodyHex(LogPolygon2D(polygon2D({Point2D(1, 0)}), "p")), DataTypeLogPolygon2D,
         "00 01 3F 80 00 00 00 00 00 00 70 00"},
        {"polygon3D", shapeBodyHex(LogPolygon3D(polygon3D({Point3D(1, 0, 0)}), "")), DataTypeLogPolygon3D,
         kPolygon3DOnePoint + " 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.body, c.expected);
    }
    // The type belongs to the class and does not depend on a value having been set.
    EXPECT_EQ(LogPoint2D().getDataType(), DataTypeLogPoint2D);
    EXPECT_EQ(LogPolygon3D().getDataType(), DataTypeLogPolygon3D);
    EXPECT_EQ(LogEllipse2D().getDataType(), DataTypeLogEllipse2D);
    // A plain shape has no value and travels as a Debug log message text.
    LogShape plain("x", TLDebug);
    EXPECT_EQ(shapeBodyHex(plain), "78 00");
    EXPECT_EQ(plain.getDataType(), DataTypeLogDebug);
}

TEST(LogShapeTest, EveryKindRoundTripsWithItsProperties)
{
    // Properties are part of the text, so comparing getMsg() after the round trip covers them too.
    LogPoint2D point(Point2D(1.5f, -2.0f), "pt");
    point.setColor("red").setAlpha(12);
    expectRoundTrip(point);
    LogBox2D box(Box2D(Point2D(-1, 2), Point2D(3, 0.5f), 0.25f), "box");
    box.setGroup("g").setFilled(true);
    expectRoundTrip(box);
    expectRoundTrip(LogEllipse2D(Ellipse2D(Point2D(1, 1), Point2D(2, 3), -1.0f), "e"));
    expectRoundTrip(LogPolygon2D(polygon2D({Point2D(1, 2), Point2D(3, 4), Point2D(-5, 6)}), "poly"));
    expectRoundTrip(LogPolygon3D(polygon3D({Point3D(1, 2, 3), Point3D(-4, 5.5, 6)}), "p3"));
    expectRoundTrip(LogPoint3D(Point3D(0.125, -7, 1e6), "z"));
    // The smallest polygon body, with no points and no text, must be accepted and not be taken for
    // a truncated one.
    expectRoundTrip(LogPolygon2D(Polygon2D(), ""));
}

TEST(LogShapeTest, ReadingKeepsTheLevelAndDropsOneTrailingZero)
{
    LogPoint2D shape;
    // The current form has no level byte, so a level set before the read has to survive it.
    shape.setLevel(TLWarning);
    // The text bytes 61 62 have no closing zero here. Both characters must remain, because only a
    // zero at the end is dropped.
    ASSERT_TRUE(readHex(shape, DataTypeLogPoint2D, "3F C0 00 00 C0 00 00 00 61 62"));
    EXPECT_EQ(shape.getMsg(), "ab");
    EXPECT_EQ(shape.getLevel(), TLWarning);
    EXPECT_EQ(shape.getValue(), Point2D(1.5f, -2.0f));
}

TEST(LogShapeTest, ObsoleteFormsAndLevelByte)
{
    // Obsolete point bodies hold two-byte centimetres: 0x0096 = 150 gives 1.5 and 0xFF38 = -200
    // gives -2. A level byte follows, where 1 is error, 2 warning and 3 note, and then the text.
    // If the body ends after the value, the level becomes TLDebug and the text empty.
    struct Case
    {
        const char* name;
        DataType type;
        std::string body;
        std::string value;
        std::string text;
        TraceLevel level;
    };
    // Point (1.5, -2) in compressed metres is 00 96 FF 38.
    const Case cases[] = {
        {"point with level", DataTypeLogPoint2DObsolete1, "00 96 FF 38 02 61 00", "(1.5, -2)", "a", TLWarning},
        {"point without rest", DataTypeLogPoint2DObsolete1, "00 96 FF 38", "(1.5, -2)", "", TLDebug},
        {"point in list form", DataTypeLogPoint2DListObsolete1, "00 96 FF 38 01 00", "(1.5, -2)", "", TLError},
        {"current point", DataTypeLogPoint2D, "3F C0 00 00 C0 00 00 00 61 00", "(1.5, -2)", "a", TLNote},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPoint2D shape;
        // Level and text are preset so that a leftover can be told from a value that was read.
        // Only the current form may leave TLNote in place; "old" must vanish in each case, even
        // when the body has no text.
        shape.setLevel(TLNote);
        shape.setMsg("old");
        ASSERT_TRUE(readHex(shape, c.type, c.body));
        EXPECT_EQ(shape.getValue().toString(), c.value);
        EXPECT_EQ(shape.getMsg(), c.text);
        EXPECT_EQ(shape.getLevel(), c.level);
    }

    LogPolygon2D polygon;
    // Count 1, the compressed point, level byte 3 and the text "q".
    ASSERT_TRUE(readHex(polygon, DataTypeLogPolygon2DObsolete1, "00 01 00 96 FF 38 03 71 00"));
    EXPECT_EQ(polygon.toString(), "[ (1.5, -2) ]: \"q\"");
    EXPECT_EQ(polygon.getLevel(), TLNote);

    LogPolygon3D polygon3;
    // The polygon's value bytes are the same in the obsolete and the current form; the difference
    // is the level byte 01 before the text. Writing the shape again therefore drops that byte and
    // keeps the rest.
    ASSERT_TRUE(readHex(polygon3, DataTypeLogPolygon3DObsolete1,
                        kPolygon3DOnePoint + " 01 72 00"));
    EXPECT_EQ(polygon3.getMsg(), "r");
    EXPECT_EQ(polygon3.getLevel(), TLError);
    EXPECT_EQ(shapeBodyHex(polygon3),
              kPolygon3DOnePoint + " 72 00");

    // The old box form has no level byte, only a form-1 value.
    LogBox2D box;
    // Centre and size are centimetres again: 0x64 = 100, 0xC8 = 200, 0x012C = 300 and 0x0190 = 400
    // give (1, 2) and (3, 4). Two rotation bytes follow and then the text at once.
    ASSERT_TRUE(readHex(box, DataTypeLogBox2DObsolete1, "00 64 00 C8 01 2C 01 90 00 00 62 00"));
    EXPECT_EQ(box.getValue().getCenter(), Point2D(1, 2));
    EXPECT_EQ(box.getValue().getSize(), Point2D(3, 4));
    EXPECT_EQ(box.getMsg(), "b");
}

TEST(LogShapeTest, InvalidLevelByteBecomesDebugWithNote)
{
    TraceCapture trace;
    LogPoint2D shape;
    // Level byte 9 is out of range. The read still succeeds and goes on to the text, so a bad
    // level costs neither the value nor the message.
    ASSERT_TRUE(readHex(shape, DataTypeLogPoint2DObsolete1, "00 96 FF 38 09 61 00"));
    EXPECT_EQ(shape.getLevel(), TLDebug);
    EXPECT_EQ(shape.getMsg(), "a");
    EXPECT_TRUE(trace.contains("Note\tNo valid trace level read. Set to TLDebug."));
}

TEST(LogShapeTest, ListIdentifierSelectsTheElementForm)
{
    LogPoint2DList old;
    // The list's type decides how its elements are parsed. The element size is 7 here: 4 bytes of
    // compressed point, 1 level byte and 2 bytes of text.
    ASSERT_TRUE(readHex(old, DataTypeLogPoint2DListObsolete1, "00 01 00 00 00 07 00 96 FF 38 03 61 00"));
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].getLevel(), TLNote);
    EXPECT_EQ(old[0].getMsg(), "a");
    // Written again, the list and its elements take the current form.
    EXPECT_EQ(old.getDataType(), DataTypeLogPoint2DList);
    // The element grows from 7 to 10 bytes, two floats plus text, and its level is no longer
    // written.
    EXPECT_EQ(shapeBodyHex(old), "00 01 00 00 00 0A 3F C0 00 00 C0 00 00 00 61 00");

    LogPoint2DList current;
    ASSERT_TRUE(readHex(current, DataTypeLogPoint2DList, "00 01 00 00 00 0A 3F C0 00 00 C0 00 00 00 61 00"));
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].getValue(), Point2D(1.5f, -2.0f));
    // With no level byte in the body, a new element keeps the TLDebug it was created with.
    EXPECT_EQ(current[0].getLevel(), TLDebug);
}

TEST(LogShapeTest, EveryListRoundTrips)
{
    // Both arguments are taken by value, so the lambda works on its own copies and decltype(list)
    // names a plain list type for the second object. A failing ASSERT leaves only the lambda, and
    // the remaining list kinds are still tested.
    const auto roundTrip = [](auto list, auto element) {
        list.push_back(element);
        list.push_back(element);
        const std::string body = shapeBodyHex(list);
        EXPECT_EQ(fromHex(body).size(), list.getSerializedSize());
        decltype(list) back;
        ASSERT_TRUE(readHex(back, list.getDataType(), body));
        ASSERT_EQ(back.size(), 2u);
        // The second element comes out right only if reading the first consumed exactly its
        // announced size.
        EXPECT_EQ(back[1].toString(), element.toString());
        EXPECT_EQ(shapeBodyHex(back), body);
    };
    // This shape serves only to build a text with properties, "t###group=lanes,zIndex=3", which
    // the elements below share.
    LogShape props("t", TLDebug);
    props.setGroup("lanes").setzIndex(3);
    const std::string text = props.getMsg();
    roundTrip(LogEllipse2DList(), LogEllipse2D(Ellipse2D(Point2D(1, 2), Point2D(3, 4), 0.5f), text));
    roundTrip(LogBox2DList(), LogBox2D(Box2D(Point2D(1, 2), Point2D(3, 4), 0.5f), text));
    roundTrip(LogPoint2DList(), LogPoint2D(Point2D(1, 2), text));
    roundTrip(LogPolygon2DList(), LogPolygon2D(polygon2D({Point2D(1, 2), Point2D(2, 1)}), text));
    roundTrip(LogPolygon3DList(), LogPolygon3D(polygon3D({Point3D(1, 2, 3)}), text));
    roundTrip(LogPoint3DList(), LogPoint3D(Point3D(1, 2, 3), text));
    EXPECT_EQ(LogEllipse2DList().getDataType(), DataTypeLogEllipse2DList);
    EXPECT_EQ(LogPoint3DList().getDataType(), DataTypeLogPoint3DList);
    EXPECT_EQ(LogPolygon3DList().getDataType(), DataTypeLogPolygon3DList);
}

// Properties follow the label after "###" as name=value pairs separated by commas. The getters
// parse this text, and an absent property yields a default, such as "unnamed" for the group.
TEST(LogShapeTest, PropertiesAreChainedIntoTheText)
{
    LogShape shape("label", TLDebug);
    shape.setColor("red").setAlpha(128);
    EXPECT_EQ(shape.getMsg(), "label###color=red,alpha=128");
    EXPECT_EQ(shape.getColor(), "red");
    EXPECT_EQ(shape.getAlpha(), 128);
    EXPECT_EQ(shape.getGroup(), "unnamed");
    EXPECT_EQ(shape.getzIndex(), 0);
    EXPECT_FALSE(shape.isFilled());
    EXPECT_EQ(shape.getWidth(), 0);

    // New properties are appended in the order of the calls, which the exact text comparison
    // relies on.
    shape.setFilled(true).setWidth(3).setzIndex(-2).setGroup("objects");
    EXPECT_EQ(shape.getMsg(), "label###color=red,alpha=128,filled=true,width=3,zIndex=-2,group=objects");
    EXPECT_TRUE(shape.isFilled());
    EXPECT_EQ(shape.getWidth(), 3);
    EXPECT_EQ(shape.getzIndex(), -2);
    EXPECT_EQ(shape.getGroup(), "objects");

    // Through the log message the shape's own reading answers.
    const LogMsg& asMsg = shape;
    // The shape's getters override those of the log message, so the call through the base
    // reference still parses the text.
    EXPECT_EQ(asMsg.getColor(), "red");
    EXPECT_EQ(asMsg.getAlpha(), 128);
    // A plain log message answers the defaults whatever its text says.
    const LogMsg plain("x###color=red,alpha=3", TLDebug);
    EXPECT_EQ(plain.getColor(), "white");
    EXPECT_EQ(plain.getAlpha(), 255);
}

TEST(LogShapeTest, ReceivedFilledIsCaseInsensitive)
{
    LogShape shape;
    // The length 16 counts the 15 visible characters plus the literal's closing zero, so this body
    // ends like a written one. The next body has no such zero and is accepted too.
    ASSERT_TRUE(readHex(shape, DataTypeLogDebug, toHex(std::string("s###filled=TRUE", 16))));
    EXPECT_TRUE(shape.isFilled());
    // Anything readable other than "true" must not count as filled; "yes" gives false and also
    // replaces the value from the previous read.
    ASSERT_TRUE(readHex(shape, DataTypeLogDebug, toHex(std::string("s###filled=yes"))));
    EXPECT_FALSE(shape.isFilled());
}

TEST(LogShapeTest, SettingAPresentPropertyReplacesItsValue)
{
    LogShape shape("label", TLDebug);
    // The second pair of calls changes the values in place: colour stays before alpha and no
    // second entry is added.
    shape.setColor("red").setAlpha(128).setColor("blue").setAlpha(7);
    EXPECT_EQ(shape.getMsg(), "label###color=blue,alpha=7");
    EXPECT_EQ(shape.getColor(), "blue");
    EXPECT_EQ(shape.getAlpha(), 7);

    // Reading trims blanks around the value and takes the first of several equal names. Setting
    // replaces what stands between "=" and the next comma and leaves the name's spacing alone. It
    // changes all duplicates, so the first-occurrence reading finds the new value. A missing
    // property is appended, with "###" added if the text has none.
    struct Case
    {
        const char* stored;
        const char* readBefore;
        const char* afterSet;
    };
    // Stored texts keep the first-occurrence reading; a set value wins.
    const Case cases[] = {
        {"x### color = red ,alpha=1", "red", "x### color =green,alpha=1"},
        {"x###color=red,color=blue", "red", "x###color=green,color=green"},
        {"x###alpha=1", "", "x###alpha=1,color=green"},
        {"x", "", "x###color=green"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        LogShape s;
        s.setMsg(std::string(c.stored));
        // getPropertyValue returns an empty string for an absent property, where a getter such as
        // getGroup answers a default.
        EXPECT_EQ(s.getPropertyValue(LogMsg::PropertyColor), c.readBefore);
        s.setColor("green");
        EXPECT_EQ(s.getMsg(), c.afterSet);
        EXPECT_EQ(s.getColor(), "green");
    }
}

TEST(LogShapeTest, EmptyGroupIsRefused)
{
    TraceCapture trace;
    LogShape shape("label", TLDebug);
    // An existing property makes it visible if the refused call changed the text before throwing.
    shape.setColor("red");
    try {
        shape.setGroup("");
        // Reached only if setGroup returns normally.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Empty group string is not allowed.");
    }
    EXPECT_EQ(shape.getMsg(), "label###color=red");
    EXPECT_TRUE(trace.contains("Error\tEmpty group string is not allowed."));
}

TEST(LogShapeTest, InfoAndTextForms)
{
    LogPoint2D point(Point2D(1.5f, -2.0f), "a");
    // toString quotes the raw text with its properties, while getInfo extracts the group name from
    // it. The blank at the end of the getInfo line is part of the expected output.
    EXPECT_EQ(point.toString(), "(1.5, -2): \"a\"");
    EXPECT_EQ(point.getInfo(), "DataType: DataTypeLogPoint2D (0x00006806) GroupName: unnamed ");
    point.setGroup("lanes");
    EXPECT_EQ(point.getInfo(), "DataType: DataTypeLogPoint2D (0x00006806) GroupName: lanes ");
    EXPECT_EQ(point.toString(), "(1.5, -2): \"a###group=lanes\"");

    // The level is compared on its own, since toString does not show it.
    const LogPoint2D copy(point);
    EXPECT_EQ(copy.toString(), point.toString());
    EXPECT_EQ(copy.getLevel(), point.getLevel());
}

TEST(LogShapeTest, ValueVersions)
{
    // Version 1 covers the obsolete types and also the current 3D point and polygon, single and as
    // lists. This fits the 3D polygon, whose value bytes did not change between its two forms.
    const DataType form1[] = {DataTypeLogBox2DObsolete1, DataTypeLogPoint2DObsolete1,
                              DataTypeLogPolygon2DObsolete1, DataTypeLogPolygon3DObsolete1,
                              DataTypeLogPolygon3D, DataTypeLogPoint3D,
                              DataTypeLogBox2DListObsolete1, DataTypeLogPoint2DListObsolete1,
                              DataTypeLogPolygon2DListObsolete1, DataTypeLogPolygon3DListObsolete1,
                              DataTypeLogPolygon3DList, DataTypeLogPoint3DList};
    // Version 2 is for the current 2D kinds, which store floats in place of centimetres.
    const DataType form2[] = {DataTypeLogEllipse2D, DataTypeLogBox2D, DataTypeLogPoint2D,
                              DataTypeLogPolygon2D, DataTypeLogEllipse2DList, DataTypeLogBox2DList,
                              DataTypeLogPoint2DList, DataTypeLogPolygon2DList};
    for (DataType t : form1) {
        EXPECT_EQ(LogShape::getValueVersion(t), 1u) << t;
    }
    for (DataType t : form2) {
        EXPECT_EQ(LogShape::getValueVersion(t), 2u) << t;
    }
    TraceCapture trace;
    // A plain log message has no value and so no version. The call throws and does not return a
    // fallback number.
    EXPECT_THROW(LogShape::getValueVersion(DataTypeLogDebug), std::invalid_argument);
}

TEST(LogShapeTest, DamagedBodiesFailTheReadWithoutCrash)
{
    TraceCapture trace;
    struct Case
    {
        const char* name;
        DataType type;
        std::string body;
    };
    // The counts announce far more points than the few bytes that follow, and the short point ends
    // inside its first float. The last body would be a valid point; only its data type makes the
    // read fail.
    const Case cases[] = {
        {"polygon count beyond the body", DataTypeLogPolygon2D, "FF FF 3F 80 00 00"},
        {"polygon3D count beyond the body", DataTypeLogPolygon3D, "FF FF FF FF 01"},
        {"short point", DataTypeLogPoint2D, "3F C0"},
        {"foreign data type", DataTypeLogDebug, "3F C0 00 00 C0 00 00 00 61 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPolygon2D polygon;
        LogPolygon3D polygon3;
        LogPoint2D point;
        // The branches name unrelated concrete types, so each is cast to the common base for the
        // conditional to yield one reference. Types other than the two polygons, including the
        // foreign one, go to the point.
        Serializable& target = c.type == DataTypeLogPolygon2D   ? static_cast<Serializable&>(polygon)
                               : c.type == DataTypeLogPolygon3D ? static_cast<Serializable&>(polygon3)
                                                                : static_cast<Serializable&>(point);
        EXPECT_FALSE(readHex(target, c.type, c.body));
    }
    // A list element that announces more bytes than the list holds.
    LogPoint2DList list;
    // The element claims 0xFFFF = 65535 bytes and two follow. The next line claims 65535 elements
    // and ends after the first element's size.
    EXPECT_FALSE(readHex(list, DataTypeLogPoint2DList, "00 01 00 00 FF FF 3F C0"));
    EXPECT_FALSE(readHex(list, DataTypeLogPoint2DList, "FF FF 00 00 00 0A"));
}
