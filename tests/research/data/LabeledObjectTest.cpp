/*
 * Tests labelled objects in their two outside forms, the compact binary list body and the keyword
 * text of a label file. Labels built by makeLabel are written, read back and compared, and damaged
 * or extreme input is fed in to see what is repaired, what is refused and what is traced. The
 * binary form rounds values and leaves out the alias, while the text form keeps the alias and
 * gives rotation in degrees. A second, simple reader built on formatted stream input serves as the
 * yardstick for the file loader. The last tests give the loader streams that fail or do not end.
 */
#include "research/data/LabeledObject.hpp"

#include "research/runtime/BoundedTextReader.hpp"
#include "research/runtime/MathUtil.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <ios>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// Height comes before width here, whereas the label file writes WIDTH first. Both are floats, so
// swapped arguments compile without complaint.
LabeledObject makeLabel(float x, float y, float height, float width, float rotation, UINT8 weight, UINT8 cls,
                        UINT16 trackingId, UINT16 alias = 0)
{
    LabeledObject o;
    o.x = x;
    o.y = y;
    o.height = height;
    o.width = width;
    o.rotation = rotation;
    o.weight = weight;
    o.classification = cls;
    o.tracking_id = trackingId;
    o.alias = alias;
    return o;
}

// Does not report the stream's state: a list that refuses to be written gives an empty string.
// Tests of refusal therefore use a stream of their own.
std::string labeledBodyOf(const LabeledObjectList& list)
{
    std::ostringstream os;
    list.write(os);
    return os.str();
}

// The header always announces exactly the bytes given, so a failure stems from the contents of the
// body and not from a wrong size in the header.
bool readBody(LabeledObjectList& list, DataType type, const std::string& bytes)
{
    std::istringstream is(bytes);
    list.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, type));
    return !is.fail();
}

std::string hexOf(const std::string& bytes, std::size_t from, std::size_t n = std::string::npos)
{
    return toHex(bytes.substr(from, n));
}

// What the application writes around the entries.
std::string labelFile(const std::vector<LabeledObjectList>& frames)
{
    std::ostringstream os;
    for (const LabeledObjectList& frame : frames) {
        // Indentation and line breaks are for the human reader; the loader goes by words separated
        // by white space.
        os << "FRAME\n  TIMESTAMP\n    " << frame.timestamp << "\n";
        for (const LabeledObject& label : frame) {
            label.writeToLabTxt(os);
        }
    }
    return os.str();
}

LabelFrames load(const std::string& text)
{
    std::istringstream is(text);
    return LabeledObjectList::loadLabfile(is);
}

// Hands out its text, then fails as a disk read error does.
class FailingBuf : public std::streambuf
{
public:
    explicit FailingBuf(std::string text) : m_text(std::move(text))
    {
        // The whole text becomes the read area at once, so underflow is first called when the text
        // is used up. The pointers lead into m_text, which must not change from then on.
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

protected:
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string m_text;
};

} // namespace

TEST(LabeledObjectTest, ListBodiesOfBothForms)
{
    LabeledObjectList list;
    list.timestamp = 400;
    list.labels.push_back(makeLabel(1, 2, 3, 4, 0, 5, 3, 17, 9));
    list.setScanNumber(9);
    const std::string body = labeledBodyOf(list);
    // 12 bytes time, 2 label count, 14 per label, 4 scan number, 8 mid time: 40 with one label.
    ASSERT_EQ(body.size(), 40u);
    EXPECT_EQ(list.getSerializedSize(), 40u);
    EXPECT_EQ(list.getDataType(), DataTypeLabeledObject);
    // The device time is 400000 us; the host time of writing follows.
    EXPECT_EQ(hexOf(body, 0, 4), "00 06 1A 80");
    // Starts behind the times, since the host time differs from run to run. 00 01 is the count,
    // then x, y, height and width in centimetres (0x012C = 300 for 3 m), rotation, weight 5, class
    // 3 and ID 0x0011 = 17. The scan number 9 follows, and eight FF bytes stand for a mid time
    // that is not set.
    EXPECT_EQ(hexOf(body, 12),
              "00 01 00 64 00 C8 01 2C 01 90 00 00 05 03 00 11 00 00 00 09 FF FF FF FF FF FF FF FF");

    LabeledObjectList back;
    ASSERT_TRUE(readBody(back, DataTypeLabeledObject, body));
    EXPECT_EQ(back.timestamp, 400u);
    EXPECT_EQ(back.getScanNumber(), 9u);
    EXPECT_TRUE(back.getScanMidTimestamp().is_not_a_date_time());
    ASSERT_EQ(back.labels.size(), 1u);
    // The alias is not on the wire.
    EXPECT_EQ(back.labels[0], makeLabel(1, 2, 3, 4, 0, 5, 3, 17, 0));

    // The obsolete form ends after the labels; scan number and mid time stay.
    LabeledObjectList old;
    const ptime mid = boost::posix_time::time_from_string("2026-01-02 03:04:05.5");
    old.setScanNumber(77);
    old.setScanMidTimestamp(mid);
    // 28 bytes are the times, the count and one label. The scan number and mid time set before are
    // not part of this form, so the reader must leave them alone.
    ASSERT_TRUE(readBody(old, DataTypeLabeledObjectObsolete1, body.substr(0, 28)));
    EXPECT_EQ(old.timestamp, 400u);
    EXPECT_EQ(old.labels.size(), 1u);
    EXPECT_EQ(old.getScanNumber(), 77u);
    EXPECT_EQ(old.getScanMidTimestamp(), mid);
}

TEST(LabeledObjectTest, WireRoundTripAndReusedList)
{
    LabeledObjectList list;
    list.timestamp = 123456;
    list.setScanNumber(4711);
    list.setScanMidTimestamp(boost::posix_time::time_from_string("2026-12-15 11:00:00.25"));
    // Rotation is stored in steps of 1e-4 rad, so a full half turn is about 31416 and fits a
    // signed 16-bit field.
    list.labels.push_back(makeLabel(-3.25f, 12.5f, 4.5f, 1.75f, 1.2f, 1, 4, 65535, 0));
    list.labels.push_back(makeLabel(0.5f, -0.5f, 0.25f, 0.5f, -3.0f, 200, 20, 2, 0));

    // A reused list holding more labels, with aliases, keeps none of them.
    LabeledObjectList reused;
    // More labels than the body has, with aliases that the wire cannot overwrite. If the reader
    // merely assigned to existing labels, the aliases 100 and 101 would survive.
    for (int i = 0; i < 3; ++i) {
        reused.labels.push_back(makeLabel(9, 9, 1, 1, 0, 0, 0, 0, static_cast<UINT16>(100 + i)));
    }
    ASSERT_TRUE(readBody(reused, DataTypeLabeledObject, labeledBodyOf(list)));
    EXPECT_EQ(reused.timestamp, list.timestamp);
    EXPECT_EQ(reused.getScanNumber(), list.getScanNumber());
    EXPECT_EQ(reused.getScanMidTimestamp(), list.getScanMidTimestamp());
    ASSERT_EQ(reused.labels.size(), 2u);
    // Compressed: centimetres, 1e-4 rad.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const LabeledObject& a = reused.labels[i];
        const LabeledObject& b = list.labels[i];
        // Rounding to whole centimetres is off by at most half of one, 0.005 m.
        EXPECT_NEAR(a.x, b.x, 0.005);
        EXPECT_NEAR(a.y, b.y, 0.005);
        EXPECT_NEAR(a.height, b.height, 0.005);
        EXPECT_NEAR(a.width, b.width, 0.005);
        EXPECT_NEAR(a.rotation, b.rotation, 1e-4);
        EXPECT_EQ(a.weight, b.weight);
        EXPECT_EQ(a.classification, b.classification);
        EXPECT_EQ(a.tracking_id, b.tracking_id);
        EXPECT_EQ(a.alias, 0);
    }

    // A single label read over one with an alias.
    LabeledObject single = makeLabel(1, 1, 1, 1, 0, 0, 0, 0, 55);
    std::ostringstream os;
    makeLabel(2, 2, 2, 2, 0, 0, 3, 8, 0).write(os, 0);
    std::istringstream is(os.str());
    single.read(is, 0);
    EXPECT_EQ(single, makeLabel(2, 2, 2, 2, 0, 0, 3, 8, 0));
}

TEST(LabeledObjectTest, FrameTimeBeyondTheDeviceFieldIsReported)
{
    TraceCapture trace;
    LabeledObjectList list;
    // The largest frame time that still fits is written without an error; the limit itself is
    // included.
    list.timestamp = LabeledObjectList::kMaxWireTimestamp;
    labeledBodyOf(list);
    EXPECT_FALSE(trace.contains("Error"));

    list.timestamp = 5000000;
    const std::string body = labeledBodyOf(list);
    EXPECT_TRUE(trace.contains("Error\tLabel frame time 5000000 ms does not fit"));
    // 5e9 us modulo 2^32; the format stays as it is.
    EXPECT_EQ(hexOf(body, 0, 4), "2A 05 F2 00");
    LabeledObjectList back;
    ASSERT_TRUE(readBody(back, DataTypeLabeledObject, body));
    EXPECT_EQ(back.timestamp, 705032u);
}

TEST(LabeledObjectTest, WireRepairsAndRefusals)
{
    TraceCapture trace;
    // Height -3 m, width NaN (0x8000) in the compressed form.
    const std::string label = std::string("\x00\x64\x00\xC8\xFE\xD4\x80\x00\x00\x00\x01\x02\x00\x03", 14);
    LabeledObject o;
    std::istringstream is(label);
    o.read(is, 0);
    ASSERT_FALSE(is.fail());
    EXPECT_FLOAT_EQ(o.height, 3.0f);
    EXPECT_FLOAT_EQ(o.width, 0.0f);
    EXPECT_TRUE(o.hasValidSize());

    // A short label stream leaves the label as it was.
    std::istringstream shortStream(label.substr(0, 10));
    o.read(shortStream, 0);
    EXPECT_TRUE(shortStream.fail());
    EXPECT_FLOAT_EQ(o.height, 3.0f);

    // A list with a size no label may have is not written at all.
    LabeledObjectList list;
    // Reading repairs a bad size, writing refuses it. The labels have to be checked before the
    // first byte goes out, since the stream must stay empty and not end up with times and a count.
    list.labels.push_back(makeLabel(0, 0, 1, -1, 0, 0, 0, 1));
    std::ostringstream os;
    list.write(os);
    EXPECT_TRUE(os.fail());
    EXPECT_TRUE(os.str().empty());
    EXPECT_TRUE(trace.contains("Error\tLabel 0 of the label list has height 1 and width -1"));
    list.labels[0].width = std::numeric_limits<float>::quiet_NaN();
    std::ostringstream os2;
    list.write(os2);
    EXPECT_TRUE(os2.fail());

    UINT8 bytes[14];
    UINT8* p = bytes;
    // Unlike the list, which traces and sets the fail state, a single label written into raw
    // memory throws. The second call has a valid label and is refused because of its second
    // argument, 1.
    EXPECT_THROW(list.labels[0].write(p, 0), std::invalid_argument);
    EXPECT_THROW(makeLabel(0, 0, 1, 1, 0, 0, 0, 0).write(p, 1), std::invalid_argument);
}

TEST(LabeledObjectTest, DamagedListBodiesFail)
{
    TraceCapture trace;
    LabeledObjectList list;
    list.labels.push_back(makeLabel(1, 1, 1, 1, 0, 0, 0, 1));
    const std::string good = labeledBodyOf(list);
    struct Case
    {
        const char* name;
        std::string body;
    };
    // The count stands at bytes 12 and 13; 0xFFFF claims 65535 labels where one follows. Cutting
    // at 20 ends 6 bytes into the first label. A surplus byte is an error too and is not skipped,
    // because it means count and size disagree.
    const Case cases[] = {
        {"huge count", good.substr(0, 12) + std::string("\xFF\xFF", 2) + good.substr(14)},
        {"truncated label", good.substr(0, 20)},
        {"trailing byte", good + std::string(1, '\0')},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LabeledObjectList target;
        target.timestamp = 5;
        EXPECT_FALSE(readBody(target, DataTypeLabeledObject, c.body));
    }
}

TEST(LabeledObjectTest, BoxAndObjectConversion)
{
    LabeledObject o;
    // The box's first size component becomes the height and the second the width, so height runs
    // along the label's own x axis.
    o.setBox(Box2D(Point2D(1, 2), Point2D(4, 1.5f), 0.5f));
    EXPECT_FLOAT_EQ(o.x, 1);
    EXPECT_FLOAT_EQ(o.y, 2);
    EXPECT_FLOAT_EQ(o.height, 4);
    EXPECT_FLOAT_EQ(o.width, 1.5f);
    EXPECT_FLOAT_EQ(o.rotation, 0.5f);
    EXPECT_EQ(o.getBox().getSize(), Point2D(4, 1.5f));

    Box2D negative;
    negative.setSize(-1.0f, 2.0f);
    TraceCapture trace;
    // The size is checked before anything is assigned: the height is still 4 afterwards.
    EXPECT_THROW(o.setBox(negative), std::invalid_argument);
    EXPECT_FLOAT_EQ(o.height, 4);

    o.tracking_id = 17;
    o.classification = 5;
    // Above pi, so the conversion has to wrap it: 4 - 2 pi is about -2.283. The label itself may
    // hold such an angle; the object brings it into range and traces a warning.
    o.rotation = 4.0f;
    const Object obj = o.toObject();
    EXPECT_EQ(obj.getObjectId(), 17);
    EXPECT_EQ(obj.getCenterPoint(), Point2D(1, 2));
    EXPECT_NEAR(obj.getCourseAngle(), 4.0f - 2 * PI, 1e-5);
    EXPECT_TRUE(trace.contains("Warning\tObject::setCourseAngle was called with angle 4"));
    EXPECT_EQ(obj.getClassification(), Object::Pedestrian);
    EXPECT_FLOAT_EQ(obj.getClassificationQuality(), 1.0f);
    EXPECT_EQ(obj.getObjectBox(), Point2D(4, 1.5f));
    EXPECT_EQ(obj.getBoundingBox(), Point2D(4, 1.5f));
}

TEST(LabeledObjectTest, ClassNamesAndObjectClasses)
{
    struct Case
    {
        int labelClass;
        const char* name;
        Object::ObjectClassification objectClass;
    };
    const Case cases[] = {
        {0, "Unclassified", Object::Unclassified}, {3, "Car", Object::Car},
        {4, "Truck", Object::Truck},               {6, "Truck", Object::Truck},
        {1, "Pedestrian", Object::Pedestrian},     {5, "PedestrianOther", Object::Pedestrian},
        {2, "Bike", Object::Bike},                 {10, "Big Road Sign", Object::UnknownBig},
        {11, "Small Road Sign", Object::UnknownSmall}, {12, "Big Roadside Structure", Object::UnknownBig},
        {13, "Small Roadside Structure", Object::UnknownSmall}, {14, "Vegetation", Object::UnknownBig},
        {20, "Ground", Object::Unclassified},
    };
    TraceCapture trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labelClass);
        EXPECT_EQ(LabeledObject::classificationToString(c.labelClass), c.name);
        EXPECT_EQ(LabeledObject::toObjectClass(c.labelClass), c.objectClass);
    }
    // Known classes, including those that map to Unclassified, must not trace anything. That
    // separates class 20, which is known, from 7, which falls back to the same result with an
    // error.
    EXPECT_EQ(trace.text(), "");

    EXPECT_EQ(LabeledObject::classificationToString(44), "Unknown");
    EXPECT_EQ(LabeledObject::toObjectClass(7), Object::Unclassified);
    EXPECT_TRUE(trace.contains("Error\tUnknown object class 44 in label file: 44\n"));
    EXPECT_TRUE(trace.contains("Error\tUnknown object class 7 in label file: 7\n"));

    LabeledObject o;
    o.classification = 2;
    EXPECT_EQ(o.getClassificationToString(), "Bike");

    // The way back is not an exact inverse: label classes 1 and 5 both become Pedestrian, but
    // Pedestrian gives 1, and Truck gives 4 and not 6. Object classes without a label class give
    // 0.
    EXPECT_EQ(LabeledObject::fromObjectClass(Object::Pedestrian), 1);
    EXPECT_EQ(LabeledObject::fromObjectClass(Object::Bike), 2);
    EXPECT_EQ(LabeledObject::fromObjectClass(Object::Car), 3);
    EXPECT_EQ(LabeledObject::fromObjectClass(Object::Truck), 4);
    EXPECT_EQ(LabeledObject::fromObjectClass(Object::Structure_Pylon), 0);
    EXPECT_EQ(LabeledObject::fromObjectClass(Object::UnknownBig), 0);
}

TEST(LabeledObjectTest, LookupByIdAndPosition)
{
    LabeledObjectList list;
    // Marker values: a search that finds nothing must leave both outputs as they were.
    double lx = -7;
    double ly = -7;
    EXPECT_EQ(list.findObjectAt(0, 0, lx, ly), nullptr);

    // Height 4 lies along x and width 2 along y, so the label covers -2 to 2 by -1 to 1. The point
    // (1.9, 0.9) is inside, (0.9, 1.9) is not.
    list.labels.push_back(makeLabel(0, 0, 4, 2, 0, 0, 0, 3));
    EXPECT_EQ(list.findObjectAt(1.9, 0.9, lx, ly), &list.labels[0]);
    EXPECT_DOUBLE_EQ(lx, 1.9);
    EXPECT_DOUBLE_EQ(ly, 0.9);
    lx = ly = -7;
    EXPECT_EQ(list.findObjectAt(0.9, 1.9, lx, ly), nullptr);
    EXPECT_EQ(lx, -7);
    EXPECT_EQ(ly, -7);
    // Bounds are included.
    EXPECT_EQ(list.findObjectAt(-2, 1, lx, ly), &list.labels[0]);

    // After a quarter turn the long side lies along y and the result flips. The outputs are the
    // point in the label's own axes: (0.9, 1.9) turned back by 90 degrees is (1.9, -0.9).
    list.labels[0].rotation = static_cast<float>(PI / 2);
    EXPECT_EQ(list.findObjectAt(0.9, 1.9, lx, ly), &list.labels[0]);
    EXPECT_NEAR(lx, 1.9, 1e-6);
    EXPECT_NEAR(ly, -0.9, 1e-6);

    // Offset centre; the first label that holds the point wins.
    list.labels.push_back(makeLabel(10, 5, 2, 2, 0, 0, 0, 4));
    list.labels.push_back(makeLabel(10, 5, 6, 6, 0, 0, 0, 5));
    // Both labels at (10, 5) hold this point and the smaller one wins because it comes earlier in
    // the list, not because of its size. At 12.5 the offset of 2.5 is beyond 1 but within 3, so
    // the larger one is found.
    EXPECT_EQ(list.findObjectAt(10.5, 4.5, lx, ly), &list.labels[1]);
    EXPECT_NEAR(lx, 0.5, 1e-6);
    EXPECT_NEAR(ly, -0.5, 1e-6);
    EXPECT_EQ(list.findObjectAt(12.5, 5, lx, ly), &list.labels[2]);

    EXPECT_EQ(list.findObjectById(4), &list.labels[1]);
    EXPECT_EQ(list.findObjectById(9), nullptr);
    EXPECT_EQ(list.findObjectById(-1), nullptr);

    list.timestamp = 3;
    list.setScanNumber(2);
    list.setScanMidTimestamp(boost::posix_time::time_from_string("2026-01-01 00:00:00"));
    list.clear();
    EXPECT_EQ(list.timestamp, 0u);
    EXPECT_TRUE(list.labels.empty());
    EXPECT_EQ(list.getScanNumber(), 0u);
    EXPECT_TRUE(list.getScanMidTimestamp().is_not_a_date_time());
}

TEST(LabeledObjectTest, LabelEntryTextAndFileRoundTrip)
{
    const LabeledObject label = makeLabel(1.5f, -2.0f, 4.0f, 1.8f, static_cast<float>(PI / 2), 0, 3, 17, 0);
    std::ostringstream entry;
    // These settings would turn 1.5 into 1.50. The expected text shows that an entry does not
    // depend on how the caller's stream is formatted.
    entry.precision(2);
    entry.setf(std::ios::fixed, std::ios::floatfield);
    label.writeToLabTxt(entry);
    EXPECT_EQ(entry.str(), "    OBJECT\n"
                           "      X\n        1.5\n"
                           "      Y\n        -2\n"
                           "      WIDTH\n        1.8\n"
                           "      HEIGHT\n        4\n"
                           "      ROTATION\n        90\n"
                           "      WEIGHT\n        0\n"
                           "      CLASS\n        3\n"
                           "      TRACKING_ID\n        17\n"
                           "      ALIAS\n        0\n"
                           "      VIDEO_RESHAPE_ORIENTATION\n        2000\n");

    LabeledObjectList first;
    first.timestamp = 400;
    first.labels.push_back(label);
    first.labels.push_back(makeLabel(-0.125f, 33.25f, 0.5f, 0.75f, -1.0f, 7, 20, 65535, 12));
    LabeledObjectList second;
    second.timestamp = 7000000;
    second.labels.push_back(makeLabel(1e-3f, 123456.7f, 10, 2, 3.0f, 255, 6, 1, 65535));
    // A frame without labels must still appear in the result, as it says that nothing was labelled
    // at that time.
    LabeledObjectList empty;
    empty.timestamp = 800;

    const LabelFrames frames = load(labelFile({first, empty, second}));
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_EQ(frames.count(400), 1u);
    ASSERT_EQ(frames.count(800), 1u);
    ASSERT_EQ(frames.count(7000000), 1u);
    EXPECT_EQ(frames.at(400).labels, first.labels);
    EXPECT_FLOAT_EQ(frames.at(400).labels[0].rotation, label.rotation);
    EXPECT_TRUE(frames.at(800).labels.empty());
    const LabeledObject& big = frames.at(7000000).labels.at(0);
    // Six significant digits.
    EXPECT_FLOAT_EQ(big.y, 123457.0f);
    EXPECT_EQ(big.alias, 65535);
    EXPECT_EQ(big.weight, 255);
}

TEST(LabeledObjectTest, LoaderTokenCases)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<UINT32> times;
        // Of the first label of the last frame.
        LabeledObject label;
        std::size_t labels;
    };
    // Numbers are cut to their field's width: 300 becomes 44, 70000 becomes 4464, 257 becomes 1
    // and -1 becomes 65535. Unknown words are skipped one at a time, so in COLOR 5 SHAPE X 3 the X
    // still counts. A word that is no number ends the reading but keeps what was read before it,
    // here X 1, while the frame at 2 is lost.
    const Case cases[] = {
        {"minimal", "FRAME TIMESTAMP 400 OBJECT X 1 Y 2", {400}, makeLabel(1, 2, 0, 0, 0, 0, 0, 0), 1},
        {"same time twice", "FRAME TIMESTAMP 5 OBJECT X 1 OBJECT FRAME TIMESTAMP 5 OBJECT X 2", {5},
         makeLabel(2, 0, 0, 0, 0, 0, 0, 0), 1},
        {"weight and reshape", "FRAME\nTIMESTAMP 1\n OBJECT WEIGHT 7 VIDEO_RESHAPE_ORIENTATION 2000", {1},
         makeLabel(0, 0, 0, 0, 0, 7, 0, 0), 1},
        {"unknown keyword and value", "FRAME OBJECT COLOR 5 SHAPE X 3 TRACKING_ID 9", {0},
         makeLabel(3, 0, 0, 0, 0, 0, 0, 9), 1},
        {"low bits", "FRAME OBJECT CLASS 300 TRACKING_ID 70000 ALIAS -1 WEIGHT 257", {0},
         makeLabel(0, 0, 0, 0, 0, 1, 44, 4464, 65535), 1},
        {"rotation in degrees", "FRAME OBJECT ROTATION -90 HEIGHT 2 WIDTH 3", {0},
         makeLabel(0, 0, 2, 3, degToRad(-90.0f), 0, 0, 0), 1},
        {"no timestamp", "FRAME OBJECT X 1", {0}, makeLabel(1, 0, 0, 0, 0, 0, 0, 0), 1},
        {"bad number stops", "FRAME TIMESTAMP 1 OBJECT X 1 Y abc FRAME TIMESTAMP 2 OBJECT", {1},
         makeLabel(1, 0, 0, 0, 0, 0, 0, 0), 1},
        {"words before the first frame", "X 1 OBJECT TIMESTAMP 3 FRAME TIMESTAMP 2 OBJECT", {2},
         makeLabel(0, 0, 0, 0, 0, 0, 0, 0), 1},
        {"keyword before the first object", "FRAME TIMESTAMP 2 WIDTH 3 CLASS 4 OBJECT", {2},
         makeLabel(0, 0, 0, 0, 0, 0, 0, 0), 1},
        {"lower case is no keyword", "FRAME TIMESTAMP 2 OBJECT x 3", {2}, makeLabel(0, 0, 0, 0, 0, 0, 0, 0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        const LabelFrames frames = load(c.text);
        std::vector<UINT32> times;
        for (const auto& [t, frame] : frames) {
            times.push_back(t);
            EXPECT_EQ(frame.timestamp, t);
        }
        EXPECT_EQ(times, c.times);
        ASSERT_FALSE(frames.empty());
        // Last by frame time, since the result is ordered by time and not by position in the file.
        const LabeledObjectList& last = frames.rbegin()->second;
        ASSERT_EQ(last.labels.size(), c.labels);
        EXPECT_EQ(last.labels[0], c.label);
    }
    TraceCapture trace;
    EXPECT_TRUE(load("").empty());
    EXPECT_TRUE(load("OBJECT X 1").empty());
    load("FRAME TIMESTAMP 5 FRAME TIMESTAMP 5");
    EXPECT_TRUE(
        trace.contains("Warning\tLabel file: a later frame at 5 ms replaces an earlier frame with the same time."));
    load("X 1 FRAME");
    EXPECT_TRUE(trace.contains("Warning\tLabel file: skipped 2 words outside a frame or a label."));
}

namespace {

// The label file read as the format says, with a stream's formatted input:
// words by >>, numbers by >> into the field's type; a number that does not
// parse ends the reading. A field keeps its value when its number fails.
LabelFrames formattedInputReference(const std::string& text)
{
    std::istringstream is(text);
    // Fixes the decimal point, whatever locale the program runs under.
    is.imbue(std::locale::classic());
    std::vector<LabeledObjectList> frames;
    // Reads into a temporary because a failed extraction overwrites its target with 0 or a limit.
    // The failure also stays set in the stream, which ends the outer loop at its next word.
    const auto readInto = [&is](auto& field) {
        std::remove_reference_t<decltype(field)> v{};
        if (is >> v) {
            field = v;
        }
    };
    for (std::string token; is >> token;) {
        if (token == "FRAME") {
            frames.emplace_back();
            continue;
        }
        if (frames.empty()) {
            continue;
        }
        LabeledObjectList& frame = frames.back();
        if (token == "TIMESTAMP") {
            readInto(frame.timestamp);
            continue;
        }
        if (token == "OBJECT") {
            frame.labels.emplace_back();
            continue;
        }
        if (frame.labels.empty()) {
            continue;
        }
        LabeledObject& label = frame.labels.back();
        // Integers are read as int first and narrowed afterwards. Extraction straight into an
        // 8-bit field would take a single character and not a number.
        int n = 0;
        float degrees = 0;
        if (token == "X") {
            readInto(label.x);
        } else if (token == "Y") {
            readInto(label.y);
        } else if (token == "HEIGHT") {
            readInto(label.height);
        } else if (token == "WIDTH") {
            readInto(label.width);
        } else if (token == "ROTATION") {
            if (is >> degrees) {
                label.rotation = degToRad(degrees);
            }
        } else if (token == "CLASS" || token == "WEIGHT" || token == "TRACKING_ID" || token == "ALIAS" ||
                   token == "VIDEO_RESHAPE_ORIENTATION") {
            // The number after VIDEO_RESHAPE_ORIENTATION is read as well but stored nowhere; left
            // in the stream, it would be taken for the next word.
            if (!(is >> n)) {
                continue;
            }
            if (token == "CLASS") {
                label.classification = static_cast<UINT8>(n);
            } else if (token == "WEIGHT") {
                label.weight = static_cast<UINT8>(n);
            } else if (token == "TRACKING_ID") {
                label.tracking_id = static_cast<UINT16>(n);
            } else if (token == "ALIAS") {
                label.alias = static_cast<UINT16>(n);
            }
        }
    }
    LabelFrames result;
    for (LabeledObjectList& frame : frames) {
        // Assigning by time makes a later frame replace an earlier one with the same time, as the
        // loader does.
        result[frame.timestamp] = frame;
    }
    return result;
}

} // namespace

// Numbers that are not whole words: the number at the front of the word, the
// rest of it the next word, as formatted input reads them.
TEST(LabeledObjectTest, NumbersAreReadAsFormattedInputReadsThem)
{
    // An integer field takes the 3 and leaves .0, which is then skipped as an unknown word. X and
    // Y after it are still read.
    const LabelFrames issue = load("FRAME TIMESTAMP 400 OBJECT CLASS 3.0 X 1 Y 2");
    ASSERT_EQ(issue.count(400), 1u);
    ASSERT_EQ(issue.at(400).labels.size(), 1u);
    EXPECT_EQ(issue.at(400).labels[0], makeLabel(1, 2, 0, 0, 0, 0, 3, 0));

    // No expected values are written down, as the reference reader supplies them. In "X 1.5Y 2",
    // for instance, X gets 1.5 and the remaining Y is the next word, a keyword that takes the 2.
    const char* const texts[] = {
        "FRAME TIMESTAMP 400 OBJECT CLASS 3.0 X 1 Y 2",
        "FRAME TIMESTAMP 40 OBJECT X 1.5m Y -2.25m WIDTH 2m HEIGHT 4.5m TRACKING_ID 17abc ALIAS 5x CLASS 4",
        "FRAME TIMESTAMP 80ms OBJECT X 1e2 Y .5 ROTATION 90deg WEIGHT +7 CLASS 2,5 OBJECT X 3",
        "FRAME TIMESTAMP 7 OBJECT X 1.5Y 2 TRACKING_ID 0x1F WIDTH 5.5.5 HEIGHT 1e5e3",
        "FRAME TIMESTAMP 9 OBJECT CLASS 1e5 X 2 FRAME TIMESTAMP 10 OBJECT TRACKING_ID 12.9 ALIAS 3",
        // Words that begin with no number end the reading.
        "FRAME TIMESTAMP 11 OBJECT X 4 Y - FRAME TIMESTAMP 12 OBJECT X 5",
        "FRAME TIMESTAMP 13 OBJECT X 4 CLASS .5 FRAME TIMESTAMP 14 OBJECT X 5",
        "FRAME TIMESTAMP 15 OBJECT X 1.5e FRAME TIMESTAMP 16",
        "FRAME TIMESTAMP 17 OBJECT Y 2 X e5 FRAME TIMESTAMP 18",
        "FRAME TIMESTAMP 19 OBJECT TRACKING_ID 99999999999 FRAME TIMESTAMP 20",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const LabelFrames read = load(text);
        const LabelFrames expected = formattedInputReference(text);
        ASSERT_EQ(read.size(), expected.size());
        for (const auto& [t, frame] : expected) {
            ASSERT_EQ(read.count(t), 1u) << t;
            const LabeledObjectList& got = read.at(t);
            ASSERT_EQ(got.labels.size(), frame.labels.size()) << t;
            for (std::size_t i = 0; i < frame.labels.size(); ++i) {
                EXPECT_EQ(got.labels[i], frame.labels[i]) << "frame " << t << " label " << i;
            }
        }
    }
    // The labels after such numbers are read, in a file as written on disk.
    std::string file = "FRAME\n  TIMESTAMP\n    0\n    OBJECT\n      CLASS\n        3.0\n";
    for (int i = 1; i <= 100; ++i) {
        file += "FRAME\n  TIMESTAMP\n    " + std::to_string(40 * i) + "\n    OBJECT\n      X\n        " +
                std::to_string(i) + ".5m\n      TRACKING_ID\n        " + std::to_string(i) + "abc\n";
    }
    const LabelFrames many = load(file);
    // The frame at 0 and those at 40, 80 and so on up to 4000. The last one has i = 100, hence X
    // 100.5.
    ASSERT_EQ(many.size(), 101u);
    EXPECT_EQ(many.at(0).labels.at(0).classification, 3);
    EXPECT_FLOAT_EQ(many.at(4000).labels.at(0).x, 100.5f);
    EXPECT_EQ(many.at(4000).labels.at(0).tracking_id, 100);
}

TEST(LabeledObjectTest, HostileLabelFileLoadsAndWrites)
{
    TraceCapture trace;
    // The first frame's width is repaired and traced, but the frame is then replaced by the second
    // one, also at time 0. The label found there is therefore the one with X 1e30.
    const LabelFrames frames = load("FRAME TIMESTAMP -5 OBJECT WIDTH -1.5 HEIGHT -2 CLASS -1 "
                                    "FRAME TIMESTAMP 99999999999 OBJECT X 1e30 Y -1e30 ROTATION 1e30 "
                                    "FRAME TIMESTAMP 9 OBJECT WIDTH nan HEIGHT 1");
    // The two out-of-range times leave both frames at 0: the later one wins.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(trace.contains("Warning\tLabel file: TIMESTAMP -5 is not a frame time"));
    EXPECT_TRUE(trace.contains("Warning\tLabel file: label 0 of the frame at 0 ms has the WIDTH -1.5; using 1.5."));
    const LabeledObject& far = frames.at(0).labels.at(0);
    EXPECT_FLOAT_EQ(far.x, 1e30f);
    // "nan" is no number: reading stops, the width stays 0.
    const LabeledObject& stopped = frames.at(9).labels.at(0);
    EXPECT_FLOAT_EQ(stopped.width, 0.0f);
    EXPECT_FLOAT_EQ(stopped.height, 0.0f);

    // 3e38 still fits a float, so reading goes on; the angle is replaced by 0 afterwards. Negative
    // sizes lose their sign here, just as they do when the binary form is read.
    const LabelFrames repaired = load("FRAME OBJECT WIDTH -1.5 HEIGHT -2 CLASS -1 OBJECT ROTATION 3e38");
    const LabeledObject& label = repaired.at(0).labels.at(0);
    EXPECT_FLOAT_EQ(label.width, 1.5f);
    EXPECT_FLOAT_EQ(label.height, 2.0f);
    EXPECT_EQ(label.classification, 255);
    EXPECT_FLOAT_EQ(repaired.at(0).labels.at(1).rotation, 0.0f);
    EXPECT_TRUE(trace.contains("Warning\tLabel file: label 1 of the frame at 0 ms has no valid ROTATION; using 0."));

    // Every loaded label converts and writes without reaching a precondition.
    for (const LabelFrames* set : {&frames, &repaired}) {
        for (const auto& [t, frame] : *set) {
            for (const LabeledObject& o : frame) {
                EXPECT_NO_THROW(o.toObject());
            }
            std::ostringstream os;
            // Writing a list fails for sizes that are negative or NaN, so the repairs made while
            // loading are what lets it pass. The coordinate 1e30 must not make it fail either.
            frame.write(os);
            EXPECT_FALSE(os.fail()) << t;
        }
    }

    // Many labels: bounded by the text itself.
    std::string many = "FRAME TIMESTAMP 1";
    for (int i = 0; i < 5000; ++i) {
        many += "\n OBJECT TRACKING_ID " + std::to_string(i);
    }
    EXPECT_EQ(load(many).at(1).labels.size(), 5000u);
}

TEST(LabeledObjectTest, HardReadErrorRaisesTheStreamFailure)
{
    FailingBuf buf("FRAME TIMESTAMP 1 OBJECT");
    std::istream is(&buf);
    // A standard stream normally swallows an exception from its buffer and just sets its bad
    // state, which would look like the end of the text. The loader must pass the error on, or a
    // file read halfway would be taken for a complete one.
    EXPECT_THROW(LabeledObjectList::loadLabfile(is), std::ios_base::failure);
}

TEST(LabeledObjectTest, AnEndlessWordRefusesTheFileWithItsLineNumber)
{
    // A gigabyte of NUL bytes is one endless word: refused once a line is
    // longer than the bound, with the number of that line, long before the
    // whole file has been read. A stream that gives bytes without end stands
    // for it here.
    class EndlessBuf : public std::streambuf
    {
    public:
        // m_first looks at the member and not at the parameter, which has been moved from by then.
        // This relies on m_start being declared before m_first.
        explicit EndlessBuf(std::string start)
            : m_start(std::move(start)), m_block(4096, '\0'), m_first(!m_start.empty())
        {
        }
        // Bytes handed out so far, which lets the test see how far the loader read before it gave
        // up.
        std::size_t given = 0;

    protected:
        int_type underflow() override
        {
            // An end after 64 MiB, so that a reader without a bound fails
            // the test instead of running out of memory.
            if (given >= 64u * 1024u * 1024u) {
                return traits_type::eof();
            }
            // The start text is given once, and after that the same block of 4096 NUL bytes again
            // and again.
            std::string& next = m_first ? m_start : m_block;
            m_first = false;
            given += next.size();
            setg(next.data(), next.data(), next.data() + next.size());
            return traits_type::to_int_type(next[0]);
        }

    private:
        std::string m_start;
        std::string m_block;
        bool m_first;
    };
    for (const char* start : {"", "FRAME\n  TIMESTAMP\n    40\n    OBJECT\n      X\n        "}) {
        SCOPED_TRACE(start);
        EndlessBuf buf(start);
        std::istream is(&buf);
        try {
            LabeledObjectList::loadLabfile(is);
            FAIL() << "no refusal";
        } catch (const TextLineTooLongException& e) {
            const std::size_t line = std::string(start).empty() ? 1u : 6u;
            EXPECT_EQ(e.getLineNumber(), line);
            EXPECT_EQ(std::string(e.what()), "line " + std::to_string(line) + " is longer than 65536 bytes");
        }
        EXPECT_LT(buf.given, 1024u * 1024u) << "read no further than the bound and a block";
    }
    // The longest line that is allowed still reads.
    const std::string text = "FRAME TIMESTAMP 7 OBJECT X 2" + std::string(65536 - 28, ' ') + "\nOBJECT";
    const LabelFrames frames = load(text);
    ASSERT_EQ(frames.count(7), 1u);
    EXPECT_EQ(frames.at(7).labels.size(), 2u);
    EXPECT_FLOAT_EQ(frames.at(7).labels[0].x, 2.0f);
    EXPECT_THROW(load(text.substr(0, 27) + " " + text.substr(27)), TextLineTooLongException);
}
