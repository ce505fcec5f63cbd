/*
 * Drives one templated field list through the archives that count, write and read, and checks that
 * they agree on a single 44 byte record. The same serialize call works on raw memory, standard
 * streams and a body reader, with the archive type deciding the direction. Further tests damage
 * the contour count to show how reading and writing refuse it: the body reader and the writer
 * throw, while an input stream only goes into its fail state.
 */
#include "research/geometry/MembufWrapper.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/geometry/Polygon2D.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// A record written once as a field list, as the message types do.
struct Record
{
    UINT8 kind = 0;
    UINT16 id = 0;
    float value = 0;
    Point2D position;
    Point3DFloat box;
    UINT8 contourCount = 0;
    Polygon2D contour;

    // The order of these lines is the byte order of the record, for reading as well as writing.
    // The method cannot be const because a reading archive assigns to the fields.
    template <class Archive>
    void serialize(Archive& ar, unsigned int /*version*/)
    {
        ar & kind;
        ar & id;
        ar & value;
        ar & position;
        ar & box;
        // Count and contour travel as a pair: on reading, the count just taken sets the number of
        // points, and on writing it has to match the contour.
        ar & CountedPolygon2D(&contourCount, &contour);
    }
};

Record sample()
{
    Record r;
    r.kind = 7;
    r.id = 0x1234;
    r.value = 1.5f;
    r.position = Point2D(-2, 1.5f);
    r.box = Point3DFloat(1, 2, 0.5f);
    r.contour = Polygon2D(Point2D(1, 2), Point2D(3, 4));
    r.contourCount = 2;
    return r;
}

// Big-endian fields: 1 byte kind, 2 id, 4 value, 8 position, 12 box, 1 count and 2 points of 8
// bytes, 44 in all.
const char* const kRecordHex =
    "07 12 34 3F C0 00 00 C0 00 00 00 3F C0 00 00 3F 80 00 00 40 00 00 00 3F 00 00 00 "
    "02 3F 80 00 00 40 00 00 00 40 40 00 00 40 80 00 00";

void expectSame(const Record& a, const Record& b)
{
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.value, b.value);
    EXPECT_TRUE(a.position == b.position);
    EXPECT_TRUE(a.box == b.box);
    EXPECT_EQ(a.contourCount, b.contourCount);
    EXPECT_EQ(a.contour.toString(), b.contour.toString());
}

TEST(MembufWrapperTest, OneFieldListWritesReadsAndCounts)
{
    Record r = sample();
    MembufCounter counter;
    r.serialize(counter, 0);
    const std::vector<UINT8> golden = fromHex(kRecordHex);
    EXPECT_EQ(counter.totalBytes(), golden.size());

    std::vector<UINT8> buf(counter.totalBytes());
    BYTE* w = buf.data();
    MembufWrapper out(w);
    r.serialize(out, 0);
    // The wrapper advances the caller's own pointer, so its final place shows that as many bytes
    // were written as were counted.
    EXPECT_EQ(w, buf.data() + buf.size());
    EXPECT_EQ(toHex(buf), kRecordHex);

    std::ostringstream os;
    r.serialize(os, 0);
    EXPECT_EQ(toHex(os.str()), kRecordHex);

    Record fromPointer;
    const BYTE* rp = golden.data();
    MembufWrapper in(rp);
    fromPointer.serialize(in, 0);
    EXPECT_EQ(rp, golden.data() + golden.size());
    expectSame(fromPointer, r);

    Record fromStream;
    std::istringstream is(std::string(golden.begin(), golden.end()));
    fromStream.serialize(is, 0);
    EXPECT_FALSE(is.fail());
    expectSame(fromStream, r);

    Record fromBody;
    BodyReader body(golden);
    fromBody.serialize(body, 0);
    EXPECT_TRUE(body.atEnd());
    expectSame(fromBody, r);
}

TEST(MembufWrapperTest, ContourCountBeyondTheBodyIsRefusedBeforeResizing)
{
    std::vector<UINT8> bytes = fromHex(kRecordHex);
    // The count sits at offset 1 + 2 + 4 + 8 + 12 = 27, and only 16 bytes follow it.
    bytes[27] = 200; // the count byte: 200 points would need 1600 bytes
    Record r;
    BodyReader body(bytes);
    EXPECT_THROW(r.serialize(body, 0), exception::FormatException);
    // An empty contour shows that the count was checked against the remaining bytes before memory
    // was taken for 200 points.
    EXPECT_TRUE(r.contour.empty());

    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    Record s;
    s.serialize(is, 0);
    EXPECT_TRUE(is.fail());
}

TEST(MembufWrapperTest, WritingAContourWhoseCountDisagreesIsRefused)
{
    Record r = sample();
    // The contour still holds two points, so a count of 3 would promise bytes that never follow.
    r.contourCount = 3;
    std::ostringstream os;
    EXPECT_THROW(r.serialize(os, 0), exception::InvalidArgumentException);
}

} // namespace
