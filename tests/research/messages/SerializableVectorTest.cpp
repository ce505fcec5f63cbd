/*
 * Tests a list message whose body is a 16-bit record count followed, for each record, by a 32-bit
 * size and that many bytes. The record types differ in how they use their bytes: taking all of
 * them, taking only the first, insisting on an exact fit, or choosing a layout from the header's
 * data type. When reading, the list passes each record a header made from its own, with the size
 * replaced by the record's. Counts and sizes that do not fit in the body are refused, and a list
 * too long for the count field is cut when written.
 */
#include "research/messages/SerializableVector.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TimeFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// A plain record of any length that reads through a bounded reader and keeps
// the header it was read with.
struct BytesRecord
{
    std::vector<UINT8> bytes;
    UmboDataHeader header;
    int reads = 0;

    UINT32 getSerializedSize() const { return static_cast<UINT32>(bytes.size()); }
    void write(UINT8*& p) const
    {
        for (UINT8 b : bytes) {
            *p++ = b;
        }
    }
    void read(BodyReader& in, const UmboDataHeader& h)
    {
        header = h;
        ++reads;
        // The size in h is that of this record, not of the whole list, so this takes exactly the
        // record's own bytes.
        const UINT8* p = in.take(h.getSizeOfThisMsg());
        bytes.assign(p, p + h.getSizeOfThisMsg());
    }
};

// A record that only reads its first byte, whatever its size.
struct FirstByteRecord
{
    UINT8 value = 0;
    UINT32 getSerializedSize() const { return 1; }
    void write(UINT8*& p) const { *p++ = value; }
    // Leaves any further bytes of the record unread, so the list itself has to find the start of
    // the next record.
    void read(BodyReader& in, const UmboDataHeader&) { value = in.read<UINT8>(); }
};

// A message record: its pointer form is bounded by the header's size.
class MessageRecord : public SerializableMembuf
{
public:
    UINT16 value = 0;
    UINT32 getSerializedSize() const override { return 2; }
    // The list writes only a size in front of each record, never its type, so this value does not
    // appear in the bytes.
    DataType getDataType() const override { return DataTypeUndefined; }

protected:
    void readBody(BodyReader& in, const UmboDataHeader&) override { value = in.read<UINT16>(); }
    void writeBody(UINT8*& p) const override { memwrite<UINT16>(p, value); }
};

using BytesList = SerializableVector<BytesRecord, 0x6815>;

TEST(SerializableVectorTest, GoldenBodies)
{
    EXPECT_EQ(toHex(streamBody(BytesList())), "00 00");
    EXPECT_EQ(BytesList().getSerializedSize(), 2u);

    BytesList list;
    list.push_back({std::vector<UINT8>(10, 0xAA), {}, 0});
    // An empty record still takes up its four size bytes, and so keeps its place in the list.
    list.push_back({{}, {}, 0});
    list.push_back({{1, 2, 3, 4, 5}, {}, 0});
    // 2 for the count, then 4 + 10, 4 + 0 and 4 + 5 for the three records: 29 bytes.
    EXPECT_EQ(list.getSerializedSize(), 29u);
    EXPECT_EQ(toHex(streamBody(list)), "00 03 00 00 00 0A AA AA AA AA AA AA AA AA AA AA 00 00 00 00 "
                                       "00 00 00 05 01 02 03 04 05");
}

TEST(SerializableVectorTest, RecordsSeeTheListsHeader)
{
    BytesList list;
    list.push_back({{9, 8, 7}, {}, 0});
    list.push_back({{6}, {}, 0});
    const auto body = streamBody(list);

    BytesList back;
    back.push_back({{1}, {}, 0}); // read over, not replaced
    std::istringstream is(std::string(body.begin(), body.end()));
    const ptime t = testsupport::at(2021, 2, 3, 4, 5, 6);
    // The previous size, device, type and time are all distinctive values, so the checks below can
    // tell whether each was carried over into the record's header.
    back.read(is, UmboDataHeader(123, UINT32(body.size()), 17, 0x6810, t));
    ASSERT_FALSE(is.fail());
    // The list's type comes from its template argument; the identifier it was read under is passed
    // on to the records but not kept by the list.
    EXPECT_EQ(back.getDataType(), 0x6815); // also after a read under the obsolete identifier
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].reads, 1);
    EXPECT_EQ(back[0].bytes, (std::vector<UINT8>{9, 8, 7}));
    EXPECT_EQ(back[1].bytes, (std::vector<UINT8>{6}));
    const UmboDataHeader& h = back[0].header;
    EXPECT_EQ(h.getDataType(), 0x6810);
    // The one field that differs from the list's header: the list's body is 2 + 4 + 3 + 4 + 1 = 14
    // bytes, this record's is 3.
    EXPECT_EQ(h.getSizeOfThisMsg(), 3u);
    EXPECT_EQ(h.getSizeOfPrevMsg(), 123u);
    EXPECT_EQ(h.getDeviceID(), 17);
    EXPECT_EQ(h.getTimestamp(), t);
    EXPECT_EQ(h.getMagicWordOut(), UmboDataHeader::MagicWordCurrent);
}

TEST(SerializableVectorTest, ReaderContinuesAfterEachRecordsSize)
{
    // Records of 3 bytes whose reader takes only the first.
    const auto body = fromHex("00 02 00 00 00 03 0A FF FF 00 00 00 03 0B FF FF");
    SerializableVector<FirstByteRecord, 0x3010> list;
    // The next record is found from the size field, not from where the record's reader stopped.
    // The first record starts at offset 6 with size 3, so the second size field is at offset 9,
    // although only the byte at offset 6 was used.
    ASSERT_TRUE(streamRead(list, body, 0x3010));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].value, 0x0A);
    EXPECT_EQ(list[1].value, 0x0B);
}

TEST(SerializableVectorTest, MessageRecords)
{
    SerializableVector<MessageRecord, 0x6303> list;
    list.resize(2);
    list[0].value = 0x1234;
    list[1].value = 0xABCD;
    const auto body = streamBody(list);
    EXPECT_EQ(toHex(body), "00 02 00 00 00 02 12 34 00 00 00 02 AB CD");
    SerializableVector<MessageRecord, 0x6303> back;
    // The identifier in the header differs from the list's own, and the body is accepted all the
    // same.
    ASSERT_TRUE(streamRead(back, body, 0x6302));
    EXPECT_EQ(back[1].value, 0xABCD);
    // A record whose size does not match its body fails the read.
    EXPECT_FALSE(streamRead(back, fromHex("00 01 00 00 00 03 12 34 56"), 0x6303));
}

// A record with two forms, chosen by the data type in its header: the
// obsolete list identifier 0x6811 selects a 2-byte form, anything else the
// current 4-byte form.
struct TwoFormRecord
{
    UINT32 value = 0;
    UINT16 readUnder = 0;
    UINT32 getSerializedSize() const { return 4; }
    void write(UINT8*& p) const { memwrite<UINT32>(p, value); }
    void read(BodyReader& in, const UmboDataHeader& h)
    {
        // Kept so that the test can see which identifier reached the record, independently of the
        // value decoded.
        readUnder = h.getDataType();
        value = h.getDataType() == 0x6811 ? in.read<UINT16>() : in.read<UINT32>();
    }
};

TEST(SerializableVectorTest, TheListsIdentifierSelectsTheRecordForm)
{
    using List = SerializableVector<TwoFormRecord, 0x6816>;
    List list;
    // Under 0x6811 each record has 2 bytes: 00 07 gives 7 and 01 00 gives 0x100. Reading 4 bytes
    // would run past the record.
    ASSERT_TRUE(streamRead(list, fromHex("00 02 00 00 00 02 00 07 00 00 00 02 01 00"), 0x6811));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].value, 7u);
    EXPECT_EQ(list[1].value, 0x100u);
    EXPECT_EQ(list[1].readUnder, 0x6811);
    // Written again under the current identifier, in the current form.
    EXPECT_EQ(list.getDataType(), 0x6816);
    const auto body = streamBody(list);
    // The records grow from 2 to 4 bytes on writing, and their size fields follow
    // getSerializedSize(), not the size they were read with.
    EXPECT_EQ(toHex(body), "00 02 00 00 00 04 00 00 00 07 00 00 00 04 00 00 01 00");
    List back;
    ASSERT_TRUE(streamRead(back, body, 0x6816));
    EXPECT_EQ(back[1].value, 0x100u);
    EXPECT_EQ(back[1].readUnder, 0x6816);
}

TEST(SerializableVectorTest, PointerFormAndReuse)
{
    using List = SerializableVector<FirstByteRecord, 0x3010>;
    List list;
    // Five records of value 9 are there beforehand, so any left over after reading two would show
    // in the size.
    list.resize(5, FirstByteRecord{9});
    const auto body = fromHex("00 02 00 00 00 01 0A 00 00 00 01 0B");
    const UINT8* p = body.data();
    // The size covers the count and both records: 2 + 2 * (4 + 1) = 12 bytes.
    list.read(p, UmboDataHeader(0, UINT32(body.size()), 0, 0x3010));
    EXPECT_EQ(p, body.data() + body.size());
    // A list read into an object that held more keeps only the count read.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].value, 0x0B);

    std::vector<UINT8> out(list.getSerializedSize());
    UINT8* w = out.data();
    list.write(w);
    EXPECT_EQ(w, out.data() + out.size());
    EXPECT_EQ(toHex(out), toHex(body));

    // A record size running past the body is refused.
    EXPECT_FALSE(streamRead(list, fromHex("00 01 00 00 00 02 0A"), 0x3010));
}

TEST(SerializableVectorTest, CountsBeyondTheBodyAreRefused)
{
    TraceCapture trace;
    BytesList list;
    // A count of 65535 with only 4 bytes behind it. Each record needs at least its 4-byte size
    // field, so the count is refused even though empty records would be legal, and the list does
    // not grow.
    const auto manyRecords = fromHex("FF FF 00 00 00 00");
    EXPECT_FALSE(streamRead(list, manyRecords, 0x6815));
    EXPECT_TRUE(list.empty());
    const UINT8* p = manyRecords.data();
    EXPECT_THROW(list.read(p, UmboDataHeader(0, 6, 0, 0x6815)), exception::FormatException);
    EXPECT_TRUE(list.empty());
    // Here the count of 1 is plausible and the record's size is at fault: 0x7FFFFFFF bytes
    // announced, 2 present. That is reported with a different exception than a bad count.
    const auto bigRecord = fromHex("00 01 7F FF FF FF 01 02");
    p = bigRecord.data();
    EXPECT_THROW(list.read(p, UmboDataHeader(0, 8, 0, 0x6815)), exception::TruncatedDataException);
}

TEST(SerializableVectorTest, LongListIsWrittenWithItsFirst65535Records)
{
    SerializableVector<FirstByteRecord, 0x3010> list;
    // Two more than a 16-bit count can hold. Simply cutting the number to 16 bits would write a
    // count of 1.
    list.resize(65537);
    list.back().value = 1;
    // The announced size must already leave out the dropped records, or it would not match the
    // body: 2 + 65535 * 5 = 327677.
    EXPECT_EQ(list.getSerializedSize(), 2u + 65535u * 5u);
    TraceCapture trace;
    const auto body = streamBody(list);
    ASSERT_EQ(body.size(), 2u + 65535u * 5u);
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(body.begin(), body.begin() + 2)), "FF FF");
    EXPECT_TRUE(trace.contains("Warning\tA DataTypeInertialMeasurementList of 65537 records is written with its first 65535 records only"));
    SerializableVector<FirstByteRecord, 0x3010> back;
    ASSERT_TRUE(streamRead(back, body, 0x3010));
    EXPECT_EQ(back.size(), 65535u);
}

} // namespace
