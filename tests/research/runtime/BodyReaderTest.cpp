/*
 * Exercises the bounds-checked reader over a byte body: typed reads in both byte orders,
 * length-prefixed texts, record counts and sub-readers. Reads move a shared position forward, so
 * the expectations in a test depend on their order. The failing cases check the position as well
 * as the exception, because a refused read must not consume the bytes it asked for.
 */
#include "research/runtime/BodyReader.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace vard::research;
using testsupport::fromHex;

TEST(BodyReaderTest, ReadsFieldsInBothByteOrders)
{
    // The groups follow the reads below: a big-endian 258, a little-endian 0x0102, the float 1.0,
    // a text with a one-byte length, a text with a four-byte length, and one spare byte that is
    // read as a bool.
    const auto bytes = fromHex("00 00 01 02  02 01  3F 80 00 00  03 61 62 63  00 00 00 02 68 69  FF");
    BodyReader in(bytes);
    EXPECT_EQ(in.read<UINT32>(), 258u);
    EXPECT_EQ(in.readLE<UINT16>(), 0x0102);
    EXPECT_EQ(in.read<float>(), 1.0f);
    EXPECT_EQ(in.readString8(), "abc");
    EXPECT_EQ(in.readString32(), "hi");
    EXPECT_EQ(in.remaining(), 1u);
    EXPECT_TRUE(in.read<bool>());
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(in.consumed(), bytes.size());
}

TEST(BodyReaderTest, ShortBodyThrowsAndDoesNotMove)
{
    // For texts the length prefix is a read of its own and stays consumed when the characters are
    // missing, hence 1 and 4 instead of 0.
    struct Case {
        const char* what;
        const char* bytes;
        std::function<void(BodyReader&)> read;
        std::size_t consumedAfter;
    };
    const Case cases[] = {
        {"UINT32", "00 01 02", [](BodyReader& in) { in.read<UINT32>(); }, 0},
        {"UINT64 LE", "00 01 02", [](BodyReader& in) { in.readLE<UINT64>(); }, 0},
        {"text longer than body", "05 61 62", [](BodyReader& in) { in.readString8(); }, 1},
        {"text32 of 4 GB", "FF FF FF F0 61", [](BodyReader& in) { in.readString32(); }, 4},
        {"bytes", "00 01 02", [](BodyReader& in) { UINT8 out[4]; in.readBytes(out, 4); }, 0},
        {"skip", "00 01 02", [](BodyReader& in) { in.skip(4); }, 0},
    };
    for (const auto& c : cases) {
        const auto bytes = fromHex(c.bytes);
        BodyReader in(bytes);
        EXPECT_THROW(c.read(in), exception::TruncatedDataException) << c.what;
        EXPECT_EQ(in.consumed(), c.consumedAfter) << c.what;
    }
}

TEST(BodyReaderTest, ErrorTextNamesOffsetAndSizes)
{
    const auto bytes = fromHex("00 01 02 03 04");
    BodyReader in(bytes);
    in.read<UINT32>();
    try {
        in.read<UINT16>();
        FAIL() << "no exception";
    } catch (const exception::TruncatedDataException& e) {
        EXPECT_STREQ(e.what(),
                     "body too short: 2 bytes needed at offset 4, but the body of 5 bytes has only 1 left");
    }
}

TEST(BodyReaderTest, RequireCountRefusesCountsThatCannotFit)
{
    const auto bytes = fromHex("00 00 00 00 00 00 00 00");
    BodyReader in(bytes);
    // Two items of 4 bytes fill the 8 remaining bytes exactly; three would need 12. The check
    // consumes nothing, so the calls can follow each other on one reader.
    EXPECT_NO_THROW(in.requireCount(2, 4));
    EXPECT_NO_THROW(in.requireCount(0, 100));
    EXPECT_THROW(in.requireCount(3, 4, "points"), exception::FormatException);
    // A product that would overflow 64 bits is refused too.
    EXPECT_THROW(in.requireCount(0xFFFFFFFFFFFFFFFFULL, 16), exception::FormatException);
}

TEST(BodyReaderTest, SubReaderIsBoundedToItsRecord)
{
    const auto bytes = fromHex("00 02  AA BB  CC");
    BodyReader in(bytes);
    const UINT16 recordSize = in.read<UINT16>();
    // Taking the sub-reader also moves the parent past the record, which is why the parent's next
    // byte is CC whatever was read from the record.
    BodyReader record = in.sub(recordSize);
    EXPECT_EQ(record.read<UINT8>(), 0xAA);
    EXPECT_EQ(record.read<UINT8>(), 0xBB);
    EXPECT_THROW(record.read<UINT8>(), exception::TruncatedDataException);
    EXPECT_EQ(in.read<UINT8>(), 0xCC);
    EXPECT_THROW(in.sub(1), exception::TruncatedDataException);
}

TEST(BodyReaderTest, EmptyBody)
{
    // A null pointer is a valid body when its size is 0, and a fixed text of length 0 can still be
    // read from it.
    BodyReader in(nullptr, 0);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(in.readFixedString(0), "");
    EXPECT_THROW(in.read<UINT8>(), exception::TruncatedDataException);
}
