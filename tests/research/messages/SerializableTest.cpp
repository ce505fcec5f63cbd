/*
 * Exercises the stream and pointer forms of SerializableMembuf with a small message type that
 * holds a counted list of 32-bit values. The inherited read and write functions call the readBody
 * and writeBody overrides below and check the result against the announced sizes. The tests pair a
 * body with a header whose size is right, zero, too small or too large, then look at the data, the
 * error and the position left behind. A refused stream read sets the stream's fail state, while a
 * refused pointer read throws.
 */
#include "research/messages/Serializable.hpp"

#include "research/runtime/Exception.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

// A UINT16 count and that many UINT32 values.
class CountedValues : public SerializableMembuf
{
public:
    std::vector<UINT32> values;
    int extraBytesWritten = 0;

    // Must equal what writeBody emits, because the base compares the two after writing. Three
    // values give 2 + 4 * 3 = 14 bytes.
    UINT32 getSerializedSize() const override { return 2 + 4 * static_cast<UINT32>(values.size()); }
    DataType getDataType() const override { return DataTypeScanPointList; }

protected:
    void readBody(BodyReader& in, const UmboDataHeader&) override
    {
        const UINT16 count = in.read<UINT16>();
        // Has to come before reserve and the loop: it refuses a count whose values, at 4 bytes
        // each, cannot fit in the rest of the body. The last argument is the name used in the
        // error text.
        in.requireCount(count, 4, "values");
        // The object may already hold values from earlier use; without this the new ones would be
        // appended to them.
        values.clear();
        values.reserve(count);
        for (UINT16 i = 0; i < count; ++i) {
            values.push_back(in.read<UINT32>());
        }
    }
    void writeBody(UINT8*& p) const override
    {
        memwrite<UINT16>(p, static_cast<UINT16>(values.size()));
        for (UINT32 v : values) {
            memwrite<UINT32>(p, v);
        }
    }
};

std::string serialize(const CountedValues& m)
{
    std::ostringstream os;
    m.write(os);
    return os.str();
}

UmboDataHeader headerFor(UINT32 size)
{
    return UmboDataHeader(0, size, 1, DataTypeScanPointList);
}

} // namespace

TEST(SerializableTest, MembufRoundTripThroughStream)
{
    CountedValues m;
    m.values = {1, 0xDEADBEEF, 42};
    const std::string body = serialize(m);
    ASSERT_EQ(body.size(), m.getSerializedSize());

    // The extra text shows that the read takes exactly the 14 bytes the header announces and
    // leaves the rest to the next reader.
    std::istringstream is(body + "tail");
    CountedValues back;
    back.read(is, headerFor(static_cast<UINT32>(body.size())));
    ASSERT_FALSE(is.fail());
    EXPECT_EQ(back.values, m.values);
    // The stream stands right after the body.
    std::string rest;
    is >> rest;
    EXPECT_EQ(rest, "tail");
}

TEST(SerializableTest, BodySizeMismatchFailsTheRead)
{
    CountedValues m;
    m.values = {7};
    // One value needs 2 + 4 = 6 bytes, so the extra character makes 7. The header says 7 as well,
    // but readBody uses only 6, and a leftover byte counts as an error.
    const std::string body = serialize(m) + "X";
    TraceCapture trace;
    std::istringstream is(body);
    CountedValues back;
    back.read(is, headerFor(static_cast<UINT32>(body.size())));
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(trace.text(),
              "Error\tactual buf-buffer.get()=6 != planned hdr.getSizeOfThisMsg=7 (but future "
              "getSerializedSize=6)\n");
}

TEST(SerializableTest, EmptyHeaderSizeIsRefused)
{
    TraceCapture trace;
    // The two-byte body of an empty list is valid in itself, so the failure comes from the zero
    // size in the header alone.
    std::istringstream is(serialize(CountedValues()));
    CountedValues back;
    back.read(is, headerFor(0));
    EXPECT_TRUE(is.fail());
    EXPECT_TRUE(trace.contains("Error\tThe UmboDataHeader which was passed to SerializableMembuf::read"));
}

TEST(SerializableTest, DamagedCountFailsWithClearError)
{
    // Count 1000, but only two values follow.
    const std::string body("\x03\xE8" "\0\0\0\1" "\0\0\0\2", 10);
    TraceCapture trace;
    std::istringstream is(body);
    CountedValues back;
    back.values = {9};
    // 0x03E8 is 1000, which would need 4000 bytes of values, while 10 - 2 = 8 remain after the
    // count.
    back.read(is, headerFor(10));
    EXPECT_TRUE(is.fail());
    EXPECT_TRUE(trace.contains("Error\tCannot decode DataTypeScanPointList (0x2209): count of values too large"))
        << trace.text();
}

TEST(SerializableTest, HeaderSizeBeyondTheStreamFailsWithoutReadingFurther)
{
    std::istringstream is(std::string(100, '\0'));
    CountedValues back;
    back.read(is, headerFor(0xF0000000u));
    EXPECT_TRUE(is.fail());

    // A new stream is needed because the first one is already in the fail state. The size is now
    // modest, but still twice the 100 bytes present.
    std::istringstream is2(std::string(100, '\0'));
    back.read(is2, headerFor(200));
    EXPECT_TRUE(is2.fail());
}

TEST(SerializableTest, PointerFormsAreBoundedByTheHeader)
{
    CountedValues m;
    m.values = {5, 6};
    std::vector<UINT8> buf(m.getSerializedSize());
    UINT8* w = buf.data();
    // The pointer form advances the caller's pointer past the body, here by 2 + 4 * 2 = 10 bytes,
    // so the buffer must hold at least getSerializedSize() bytes.
    m.write(w);
    EXPECT_EQ(w, buf.data() + buf.size());

    const UINT8* r = buf.data();
    CountedValues back;
    back.read(r, headerFor(static_cast<UINT32>(buf.size())));
    EXPECT_EQ(r, buf.data() + buf.size());
    EXPECT_EQ(back.values, m.values);

    r = buf.data();
    // With a size of 9, only 7 bytes follow the count where two values need 8. The caller's
    // pointer moves only on success, so it still marks the start of the body.
    EXPECT_THROW(back.read(r, headerFor(static_cast<UINT32>(buf.size() - 1))),
                 exception::FormatException);
    EXPECT_EQ(r, buf.data());
}

TEST(SerializableTest, InfoNamesTheDataType)
{
    EXPECT_EQ(CountedValues().getInfo(), "DataType: DataTypeScanPointList (0x00002209) ");
}

TEST(SerializableTest, FailedStreamsAreLeftAlone)
{
    CountedValues m;
    m.values = {1};
    std::ostringstream os;
    os.setstate(std::ios::failbit);
    m.write(os);
    EXPECT_EQ(os.str(), "");
}

namespace {
// Announces one byte more than its body writer fills.
class ShortWriter : public CountedValues
{
public:
    // The inherited writeBody is unchanged: two values fill 10 bytes while this reports 11.
    UINT32 getSerializedSize() const override { return CountedValues::getSerializedSize() + 1; }
};
} // namespace

// A body writer that breaks its own size is a programming error of the
// message type: traced and thrown, nothing written, the program goes on.
TEST(SerializableTest, BodyWriterOfTheWrongSizeThrowsAndWritesNothing)
{
    ShortWriter m;
    m.values = {1, 2};
    TraceCapture trace;
    std::ostringstream os;
    EXPECT_THROW(m.write(os), exception::Exception);
    // The size check happens before any byte reaches the stream, so no partial body is left in it.
    EXPECT_EQ(os.str(), "");
    EXPECT_TRUE(trace.contains("Error\tBody writer of DataTypeScanPointList wrote 10 bytes, but its serialized size "
                               "is 11"));
    // The stream stays usable for the next message.
    CountedValues good;
    good.values = {3};
    EXPECT_EQ(serialize(good).size(), 6u);
}
