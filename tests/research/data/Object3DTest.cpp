/*
 * Pins down the binary form, equality and text output of Object3D and Object3DList against byte
 * strings written out by hand. Two builders supply a known record and a list holding it, and the
 * tests stream these out, read them back or damage the bytes first. A body is an 11-byte head
 * (eight bytes of time, one of device ID, two of count) followed by 44 bytes per record, so the
 * expected sizes and cut points follow from those two numbers.
 */
#include "research/data/Object3D.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// Position (1, 2, 3) with fourth component 0.5, the identity quaternion,
// diameters 2, 4, 8.
const char* const kSampleRecord = "3F 80 00 00 40 00 00 00 40 40 00 00 3F 00 00 00 "
                                  "3F 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                  "40 00 00 00 40 80 00 00 41 00 00 00";

Object3D sampleRecord()
{
    Object3D r;
    Object3D::Position position;
    position.setVector({1, 2, 3, 0.5f});
    r.setPosition(position);
    r.setOrientation(Object3D::Orientation(1, 0, 0, 0));
    r.setDiameterX(2);
    r.setDiameterY(4);
    r.setDiameterZ(8);
    return r;
}

// Midnight on 2000-01-01 has no fraction of a second, so the last four of the eight time bytes are
// zero.
Object3DList sampleList()
{
    Object3DList list;
    list.setTimestamp(ptime(boost::gregorian::date(2000, 1, 1)));
    list.setDeviceID(7);
    list.push_back(sampleRecord());
    return list;
}

TEST(Object3DTest, EmptyAndDefaultListsHaveTheirGoldenBytes)
{
    const Object3DList empty;
    // An unset time is written as eight FF bytes, followed by device ID 0 and count 0.
    EXPECT_EQ(toHex(testsupport::streamBody(empty)), "FF FF FF FF FF FF FF FF 00 00 00");
    EXPECT_EQ(empty.getDataType(), 0x2320);

    Object3DList three;
    three.resize(3);
    const std::vector<UINT8> body = testsupport::streamBody(three);
    EXPECT_EQ(body.size(), 143u);
    EXPECT_EQ(three.getSerializedSize(), 143u);
    // Default records are all zero bytes, orientation included: 3 * 44 = 132, and 11 + 132 = 143.
    EXPECT_EQ(toHex(body), "FF FF FF FF FF FF FF FF 00 00 03 " + toHex(std::vector<UINT8>(132, 0)));
    EXPECT_EQ(Object3D::getSerializedSize(), 44u);
}

TEST(Object3DTest, ListWritesEveryComponentAndReadsBack)
{
    const Object3DList list = sampleList();
    const std::vector<UINT8> body = testsupport::streamBody(list);
    EXPECT_EQ(toHex(body), "BC 17 C2 00 00 00 00 00 07 00 01 " + toHex(fromHex(kSampleRecord)));

    Object3DList back;
    // Five stale entries go in first, so the read has to replace the old content: one record must
    // remain, not five or six.
    back.resize(5);
    ASSERT_TRUE(testsupport::streamRead(back, body, 0x2320));
    EXPECT_EQ(back, list);
    EXPECT_EQ(back.getDeviceID(), 7);
    ASSERT_EQ(back.size(), 1u);
    // List equality skips the fourth component, so its trip through the bytes needs a check of its
    // own.
    EXPECT_EQ(back[0].getPositon().getVector()[3], 0.5f);
    EXPECT_EQ(back[0].getDiameterZ(), 8.0f);
}

TEST(Object3DTest, EqualityIgnoresTheFourthComponentAndNeverMatchesNaN)
{
    const Object3D a = sampleRecord();
    Object3D fourth = a;
    Object3D::Position p = fourth.getPositon();
    p.setVector({1, 2, 3, 99});
    fourth.setPosition(p);
    EXPECT_EQ(fourth, a);

    Object3D y = a;
    y.setDiameterY(4.0001f);
    EXPECT_NE(y, a);

    Object3DList withNaN = sampleList();
    // NaN is unequal to itself, so even a plain copy of this list differs from its source.
    withNaN[0].setDiameterX(NaN);
    const Object3DList copy = withNaN;
    EXPECT_NE(copy, withNaN);

    Object3DList otherDevice = sampleList();
    otherDevice.setDeviceID(8);
    EXPECT_NE(otherDevice, sampleList());
}

TEST(Object3DTest, TextFormsSpanTwoLinesPerRecord)
{
    const std::string record = "Position: (1,2,3), orientation: Yaw: 0 deg, Pitch: 0 deg, Roll: 0 deg\n"
                               ", Diameter: (2,4,8)\n";
    EXPECT_EQ(sampleRecord().toString(), record);
    // The record text already ends in a newline and the list adds another, which leaves a blank
    // line after each entry.
    EXPECT_EQ(sampleList().toString(), "DevId: 7, TS: 2000-Jan-01 00:00:00\nObj3D#0: " + record + "\n");
}

// Counts that do not fit the body are refused before anything is reserved,
// and the list keeps what it held.
TEST(Object3DTest, DamagedBodiesFailCleanly)
{
    const std::string head = "BC 17 C2 00 00 00 00 00 07 ";
    const std::string record = toHex(fromHex(kSampleRecord));
    const struct
    {
        const char* name;
        std::string body;
    } cases[] = {
        {"count far beyond the body", head + "FF FF " + record},
        {"half a record", head + "00 01 " + record.substr(0, 3 * 22)},
        {"bytes after the records", head + "00 01 " + record + " 00"},
        {"head cut short", "BC 17 C2 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        Object3DList list = sampleList();
        list.setDeviceID(3);
        EXPECT_FALSE(testsupport::streamRead(list, fromHex(c.body), 0x2320));
        EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], sampleRecord());
    }

    // One byte less than a record. The zeros differ from the sample's values, so a read that
    // stored some fields before throwing would show in the last comparison.
    const std::vector<UINT8> shortRecord(43, 0);
    BodyReader in(shortRecord);
    Object3D r = sampleRecord();
    EXPECT_THROW(r.read(in), exception::TruncatedDataException);
    EXPECT_EQ(r, sampleRecord());
}

} // namespace
