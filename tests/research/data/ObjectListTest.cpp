/*
 * Checks how ObjectList writes, reads, compares and transforms lists of objects across several
 * message forms. Writing follows a serialization version shared by the whole class, while reading
 * follows the data type in the message header, so the two are tested separately. Expected objects
 * come from decoding the same sample bytes with Object alone, which leaves the list's own part,
 * its head and count, as the thing under test. A failed read must empty the list yet leave its
 * device ID and timestamp as they were.
 */
#include "research/data/ObjectList.hpp"
#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include "support/Hex.hpp"
#include "support/ObjectFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// Seconds since 1900 in the first four bytes, a binary fraction in the last four: 80 00 00 00 is
// half a second, so this is 2000-01-01 00:00:00.5.
const std::string kListTime = "BC 17 C2 00 80 00 00 00 ";

// The serialization version is static and outlives a test, so it is put back to 5 on both sides of
// each one. Without that, a test that ends on version 6 would make the next one throw as soon as
// it asks for a size or writes.
class ObjectListTest : public ::testing::Test
{
protected:
    void SetUp() override { ObjectList::internal_setSerializationVersion(5); }
    void TearDown() override
    {
        // Must exist before the call below, because changing the version emits a note.
        TraceCapture quiet;
        ObjectList::internal_setSerializationVersion(5);
    }
};

ObjectList sampleObjectList()
{
    ObjectList list;
    list.setTimestamp(testsupport::sampleObjectTime());
    list.setDeviceID(7);
    list.push_back(testsupport::sampleObject());
    return list;
}

// Decodes one object without a list around it. Older versions carry fewer fields, so this result,
// and not the full sample object, is what a list read from the same bytes has to match.
Object objectFromHex(const char* hex, UINT32 version)
{
    const std::vector<UINT8> bytes = fromHex(hex);
    BodyReader in(bytes);
    Object o;
    o.read(in, version);
    return o;
}

// Also holds getSerializedSize() to the number of bytes really written, for every list that passes
// through here.
std::string writeHex(const ObjectList& list)
{
    std::ostringstream os;
    list.write(os);
    EXPECT_TRUE(os.good());
    EXPECT_EQ(os.str().size(), list.getSerializedSize());
    return toHex(os.str());
}

// Reads `bytes` as the body of a message of `type` whose header announces
// `announced` bytes; true when the stream did not fail.
bool readList(ObjectList& list, UINT16 type, const std::vector<UINT8>& bytes, UINT32 announced)
{
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    // The announced size is passed separately from the bytes, so a test can let the header claim
    // more than the stream holds.
    list.read(is, UmboDataHeader(0, announced, 1, type));
    // tellg() gives -1 on a failed stream, so the position is compared only after success. A good
    // read must stop exactly at the announced end, or the next message in a stream would start at
    // the wrong place.
    if (!is.fail()) {
        EXPECT_EQ(is.tellg(), static_cast<std::streamoff>(announced));
    }
    return !is.fail();
}

bool readList(ObjectList& list, UINT16 type, const std::vector<UINT8>& bytes)
{
    return readList(list, type, bytes, static_cast<UINT32>(bytes.size()));
}

// The head shrinks with the version: 5 has time, device ID and count (11 bytes), 4 has time and
// count (10), 3 has the count alone (2).
TEST_F(ObjectListTest, WritesTheFormOfTheSerializationVersion)
{
    struct Case
    {
        UINT32 version;
        DataType type;
        std::string prefix;
        const char* objectHex;
    };
    const Case cases[] = {
        {5, DataTypeObjectList, kListTime + "07 00 01 ", testsupport::kSampleObjectV5},
        {4, DataTypeObjectListObsolete5, kListTime + "00 01 ", testsupport::kSampleObjectV4},
        {3, DataTypeObjectListObsolete3, "00 01 ", testsupport::kSampleObjectV3},
    };
    // Takes up the notes that the version changes in the loop emit.
    TraceCapture trace;
    for (const Case& c : cases) {
        ObjectList::internal_setSerializationVersion(c.version);
        const ObjectList list = sampleObjectList();
        EXPECT_EQ(list.getDataType(), c.type);
        const std::string golden = c.prefix + c.objectHex;
        EXPECT_EQ(writeHex(list), golden) << c.version;

        // Read back: what the form carries, and the list time from the first
        // object where the form has none.
        ObjectList back;
        ASSERT_TRUE(readList(back, static_cast<UINT16>(c.type), fromHex(golden))) << c.version;
        EXPECT_EQ(back.getTimestamp(), testsupport::sampleObjectTime());
        // Only version 5 carries the device ID; a fresh list read from the other forms stays at 0.
        EXPECT_EQ(back.getDeviceID(), c.version == 5 ? 7 : 0);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], objectFromHex(c.objectHex, c.version));
    }
}

TEST_F(ObjectListTest, SizeIsElevenPlusTheObjects)
{
    ObjectList list = sampleObjectList();
    list.push_back(Object());
    // A default object takes 148 bytes and the sample object 16 more, so the whole list is 11 +
    // 164 + 148 = 323 bytes.
    EXPECT_EQ(list.getSerializedSize(), 11u + (148u + 16u) + 148u);
    EXPECT_EQ(ObjectList().getSerializedSize(), 11u);
    EXPECT_EQ(writeHex(ObjectList()), "FF FF FF FF FF FF FF FF 00 00 00");
}

// Types 0x2220 to 0x2224 have no list time and take it from their first object, which is why the
// same timestamp is expected in every row. The object version does not simply follow the type:
// 0x2224 and 0x2225 both hold version 4, and 0x2226 and 0x2227 both hold version 5.
TEST_F(ObjectListTest, ReadsEveryListType)
{
    struct Case
    {
        UINT16 type;
        std::string prefix;
        const char* objectHex;
        UINT32 objectVersion;
        UINT8 deviceId;
    };
    const Case cases[] = {
        {0x2220, "00 01 ", testsupport::kSampleObjectV1, 1, 0},
        {0x2222, "00 01 ", testsupport::kSampleObjectV2, 2, 0},
        {0x2223, "00 01 ", testsupport::kSampleObjectV3, 3, 0},
        {0x2224, "00 01 ", testsupport::kSampleObjectV4, 4, 0},
        {0x2225, kListTime + "00 01 ", testsupport::kSampleObjectV4, 4, 0},
        {0x2226, kListTime + "00 01 ", testsupport::kSampleObjectV5, 5, 0},
        {0x2227, kListTime + "07 00 01 ", testsupport::kSampleObjectV5, 5, 7},
    };
    for (const Case& c : cases) {
        ObjectList list;
        ASSERT_TRUE(readList(list, c.type, fromHex(c.prefix + c.objectHex))) << hex(c.type, 4, true);
        EXPECT_EQ(list.getTimestamp(), testsupport::sampleObjectTime()) << hex(c.type, 4, true);
        EXPECT_EQ(list.getDeviceID(), c.deviceId) << hex(c.type, 4, true);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], objectFromHex(c.objectHex, c.objectVersion)) << hex(c.type, 4, true);
        EXPECT_EQ(list[0].getObjectId(), 0x0102);
    }
}

TEST_F(ObjectListTest, EmptyListsAndTheirTimestamp)
{
    {
        TraceCapture trace;
        ObjectList list;
        // There is no list time in this form and no first object to borrow one from. The read
        // still succeeds, with an unset time and a warning.
        ASSERT_TRUE(readList(list, 0x2224, fromHex("00 00")));
        EXPECT_TRUE(list.getTimestamp().is_not_a_date_time());
        EXPECT_EQ(trace.text(), "Warning\tCould not read time stamp for this ObjectList because list is empty.\n");
    }
    {
        TraceCapture trace;
        ObjectList list;
        // This form has its own time, so an empty list is nothing unusual and the trace stays
        // empty.
        ASSERT_TRUE(readList(list, 0x2225, fromHex(kListTime + "00 00")));
        EXPECT_EQ(list.getTimestamp(), testsupport::sampleObjectTime());
        EXPECT_EQ(trace.text(), "");
    }
}

TEST_F(ObjectListTest, AReusedListKeepsNothingOfThePreviousMessage)
{
    ObjectList list;
    ObjectList two = sampleObjectList();
    two.push_back(testsupport::sampleObject());
    std::ostringstream os;
    two.write(os);
    const std::string bytes = os.str();
    // Leaves two fully filled version 5 objects in the list, which the shorter version 1 message
    // below must not let shine through.
    ASSERT_TRUE(readList(list, 0x2227, std::vector<UINT8>(bytes.begin(), bytes.end())));
    ASSERT_EQ(list.size(), 2u);

    // Version 1 carries no bounding box center, WLAN id, height, mass or
    // track statistics: the object shows the defaults, not the last message.
    ASSERT_TRUE(readList(list, 0x2220, fromHex(std::string("00 01 ") + testsupport::kSampleObjectV1)));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].getBoundingBoxCenter(), Point2D(0, 0));
    EXPECT_EQ(list[0].getVehicleWLANid(), 0u);
    EXPECT_EQ(list[0].getObjectHeight(), 0.0f);
    EXPECT_EQ(list[0].getObjectMass(), 0.0f);
    // The default here is NaN, which no equality check can match, hence isnan().
    EXPECT_TRUE(std::isnan(list[0].getMaxAbsoluteVelocity()));
    EXPECT_EQ(list[0].getTotalTrackedPathLength(), 0.0f);
}

TEST_F(ObjectListTest, DamagedBodiesFailCleanly)
{
    const std::string golden = kListTime + "07 00 01 " + testsupport::kSampleObjectV5;
    const std::vector<UINT8> good = fromHex(golden);
    std::vector<UINT8> trailing = good;
    trailing.push_back(0);
    // A version-1 object whose contour count says 65535.
    std::vector<UINT8> hugeContour = fromHex(std::string("00 01 ") + testsupport::kSampleObjectV1);
    // The list count takes the first two bytes, and the contour count sits at bytes 72 and 73 of
    // the object, so these are bytes 74 and 75 of the body.
    hugeContour[2 + 72] = 0xFF;
    hugeContour[2 + 73] = 0xFF;
    // The second of two objects damaged.
    std::vector<UINT8> secondShort = fromHex(kListTime + "07 00 02 " + testsupport::kSampleObjectV5 + " " +
                                             testsupport::kSampleObjectV5);
    // The first object stays whole and decodes, yet the list must end up empty: a failed read
    // gives no partial result.
    secondShort.resize(secondShort.size() - 1);

    struct Case
    {
        const char* name;
        UINT16 type;
        std::vector<UINT8> bytes;
        UINT32 announced;
        const char* trace;
    };
    // The rows cover counts larger than the body, bytes left over, headers that promise more than
    // the stream has, and types that ObjectList does not read. In the last two rows the body
    // itself is good, so the refusal comes from the type alone.
    const std::vector<Case> cases = {
        {"count 65535 in 11 bytes", 0x2227, fromHex(kListTime + "07 FF FF"), 11, "count of objects too large"},
        {"contour count 65535", 0x2220, hugeContour, static_cast<UINT32>(hugeContour.size()), "body too short"},
        {"second object short", 0x2227, secondShort, static_cast<UINT32>(secondShort.size()), "body too short"},
        {"trailing byte", 0x2227, trailing, static_cast<UINT32>(trailing.size()), "1 bytes left after 1 objects"},
        {"header beyond the stream", 0x2227, good, static_cast<UINT32>(good.size() + 100), "ends early"},
        {"header beyond any body", 0x2227, good, 0x7FFFFFFF, "exceeds the limit"},
        {"multi-layer native list", 0x2221, good, static_cast<UINT32>(good.size()),
         "Error\tUmboDataHeader claimed a mismatching datatype for ObjectList: 0x2221 = DataTypeObjectListZEL3\n"},
        {"scan", 0x2209, good, static_cast<UINT32>(good.size()),
         "Error\tUmboDataHeader claimed a mismatching datatype for ObjectList: 0x2209 = DataTypeScanPointList\n"},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        ObjectList list = sampleObjectList();
        // Differs from the 7 in the bodies, so a device ID taken over from a message that later
        // fails would be noticed.
        list.setDeviceID(9);
        EXPECT_FALSE(readList(list, c.type, c.bytes, c.announced)) << c.name;
        // Object3DList behaves differently here: after a failed read it still holds its old
        // records.
        EXPECT_TRUE(list.empty()) << c.name;
        EXPECT_EQ(list.getDeviceID(), 9) << c.name;
        EXPECT_EQ(list.getTimestamp(), testsupport::sampleObjectTime()) << c.name;
        EXPECT_TRUE(trace.contains("Error\t")) << c.name;
        EXPECT_TRUE(trace.contains(c.trace)) << c.name << ": " << trace.text();
    }

    // Every cut of a good body, with the header telling the truth about it.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        TraceCapture trace;
        const std::vector<UINT8> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        ObjectList list;
        EXPECT_FALSE(readList(list, 0x2227, part)) << cut;
        EXPECT_TRUE(list.empty()) << cut;
        EXPECT_TRUE(trace.contains("Error\tCannot decode ObjectList (0x2227): ")) << cut;
    }
}

TEST_F(ObjectListTest, BadClosestPointIndexIsRepaired)
{
    std::vector<UINT8> bytes = fromHex(kListTime + "07 00 01 " + testsupport::kSampleObjectV5);
    // Byte 147 of the object, behind the 11 bytes of the list head, is the closest point index. A
    // value of 9 does not fail the read: it gives a warning, and the closest point reads as (0,
    // 0). Object 258 in the trace is ID 0x0102.
    bytes[11 + 147] = 9;
    TraceCapture trace;
    ObjectList list;
    ASSERT_TRUE(readList(list, 0x2227, bytes));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].getClosestPoint(), Point2D(0, 0));
    EXPECT_TRUE(trace.contains("Warning\tClosest point index 9 of object 258"));
}

TEST_F(ObjectListTest, Equality)
{
    TraceCapture trace;
    const ObjectList a = sampleObjectList();
    ObjectList b = a;
    EXPECT_EQ(a, b);
    b.setDeviceID(8);
    EXPECT_NE(a, b);

    b = a;
    // One millisecond is enough, so list times are not compared in whole seconds.
    b.setTimestamp(b.getTimestamp() + boost::posix_time::milliseconds(1));
    EXPECT_NE(a, b);

    b = a;
    b[0].setMaxAbsoluteVelocity(9);
    EXPECT_NE(a, b);
    // Equality depends on the serialization version. The same two lists that differ in maximum
    // velocity under version 5 are equal under version 4, so a change of version can change the
    // result of a comparison.
    ObjectList::internal_setSerializationVersion(4);
    EXPECT_EQ(a, b);

    // Still under version 4, where a different number of objects keeps the lists unequal.
    b = a;
    b.push_back(Object());
    EXPECT_NE(a, b);
}

TEST_F(ObjectListTest, EgoMotionAndAgeApplyToEveryObject)
{
    ObjectList list = sampleObjectList();
    Object second = testsupport::sampleObject();
    second.setCenterPoint(Point2D(-2, 3));
    list.push_back(second);
    // The vehicle's own shift is subtracted from each position: x goes from -2 to -3 for the
    // second object, and y stays at 3.
    list.compensateEgoMovement(Point2D(1, 0), 0);
    EXPECT_EQ(list[0].getCenterPoint(), Point2D(9, -5));
    EXPECT_EQ(list[1].getCenterPoint(), Point2D(-3, 3));
    EXPECT_EQ(list[1].getContourPoints()[1], Point2D(10, -6));
    EXPECT_EQ(list[1].getAbsoluteVelocity(), Point2D(3, 4));

    // A turn of the vehicle by +90 degrees turns the objects by -90, so (x, y) becomes (y, -x):
    // (9, -5) gives (-5, -9) and (-3, 3) gives (3, 3). The course angle drops by the same PI / 2.
    // The results pass through floating-point trigonometry, hence the tolerances.
    list.compensateEgoMovement(Point2D(0, 0), PI / 2);
    EXPECT_NEAR(list[0].getCenterPoint().getX(), -5, 1e-5f);
    EXPECT_NEAR(list[0].getCenterPoint().getY(), -9, 1e-5f);
    EXPECT_NEAR(list[1].getCenterPoint().getX(), 3, 1e-5f);
    EXPECT_NEAR(list[1].getCenterPoint().getY(), 3, 1e-5f);
    EXPECT_NEAR(list[1].getCourseAngle(), 1.5f - PI / 2, 1e-6f);

    list.incrementObjectAge();
    EXPECT_EQ(list[0].getObjectAge(), 0x05060709u);
    EXPECT_EQ(list[1].getObjectAge(), 0x05060709u);
    // This is the size in memory, built from sizeof, and has nothing to do with the 11 and 148
    // bytes of the written form.
    EXPECT_EQ(list.getTotalObjectSize(), sizeof(ObjectList) + 2 * sizeof(Object));
}

TEST_F(ObjectListTest, SerializationVersion)
{
    {
        TraceCapture trace;
        // SetUp() has already chosen 5, so setting it again changes nothing and leaves no note.
        ObjectList::internal_setSerializationVersion(5);
        EXPECT_EQ(trace.text(), "");
        ObjectList::internal_setSerializationVersion(4);
        EXPECT_EQ(trace.text(), "Note\tSetting ObjectList serialization version from 5 to 4\n");
        EXPECT_EQ(ObjectList::internal_getSerializationVersion(), 4u);
    }
    TraceCapture trace;
    // Versions 1 to 5 each have a data type, but only 3, 4 and 5 can be written, as the next loop
    // shows for 1 and 2.
    const std::pair<UINT32, DataType> types[] = {{1, DataTypeObjectListObsolete1},
                                                 {2, DataTypeObjectListObsolete2},
                                                 {3, DataTypeObjectListObsolete3},
                                                 {4, DataTypeObjectListObsolete5},
                                                 {5, DataTypeObjectList}};
    for (const auto& [version, type] : types) {
        ObjectList::internal_setSerializationVersion(version);
        EXPECT_EQ(ObjectList().getDataType(), type) << version;
    }
    for (UINT32 version : {1u, 2u, 6u}) {
        ObjectList::internal_setSerializationVersion(version);
        const ObjectList list = sampleObjectList();
        EXPECT_THROW(list.getSerializedSize(), exception::InvalidArgumentException) << version;
        std::ostringstream os;
        EXPECT_THROW(list.write(os), exception::InvalidArgumentException) << version;
        // The exception has to come before the first byte, or the receiver would be left with the
        // start of a body that never ends.
        EXPECT_TRUE(os.str().empty());
    }
    // The loop leaves the version at 6, which has no data type at all.
    EXPECT_THROW(ObjectList().getDataType(), exception::InvalidArgumentException);
}

TEST_F(ObjectListTest, CompatibleTypesAndFilter)
{
    const DataTypeFilter filter = ObjectList::getDataTypeFilter();
    // The range reaches past both ends of the list types, so neighbouring types are shown to be
    // refused too. The filter and isCompatibleDataType() must agree on each one.
    for (UINT32 t = 0x2218; t <= 0x2230; ++t) {
        const auto type = static_cast<DataType>(t);
        // This set is narrower than what read() accepts: 0x2226 is expected to be false here,
        // although a list of that type can be decoded.
        const bool expected = t == 0x2220 || t == 0x2222 || t == 0x2223 || t == 0x2224 || t == 0x2225 || t == 0x2227;
        EXPECT_EQ(ObjectList::isCompatibleDataType(type), expected) << hex(t, 4, true);
        EXPECT_EQ(filter.isPassing(type), expected) << hex(t, 4, true);
    }
}

TEST_F(ObjectListTest, InfoText)
{
    ObjectList list = sampleObjectList();
    list.push_back(Object());
    // The text ends with a space, which is part of the expected form.
    EXPECT_EQ(list.getInfo(), "DataType: DataTypeObjectList (0x00002227) DeviceID: 7 Timestamp: "
                              "2000-01-01T00:00:00.500000 NumberOfObjects: 2 ");
}

TEST_F(ObjectListTest, TooManyObjectsAreNotWritten)
{
    ObjectList list;
    // One more than the two-byte count can hold; 65536 would wrap round to 0.
    list.resize(65536);
    TraceCapture trace;
    std::ostringstream os;
    list.write(os);
    // Too many objects set the stream's fail state and leave an error in the trace, whereas an
    // unsupported version throws. In both cases nothing is written.
    EXPECT_TRUE(os.fail());
    EXPECT_TRUE(os.str().empty());
    EXPECT_TRUE(trace.contains("Error\tObjectList with 65536 valid objects cannot be written"));
}

} // namespace
