/*
 * Pins down the byte order helpers for streams and raw pointers, first against fixed byte
 * sequences and then by round trips. It also covers the failure rules for short or already failed
 * streams, the length-prefixed texts and the hex formatting. The fixed sequences matter because a
 * round trip alone would also pass if writer and reader shared the same wrong order.
 */
#include "research/runtime/ByteOrder.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Callers name T explicitly, since the type alone decides how many bytes are written; a plain
// literal would be deduced as int or double.
template <class T>
std::string streamBytesBE(T v)
{
    std::ostringstream os;
    write(os, v);
    return toHex(os.str());
}

template <class T>
std::string streamBytesLE(T v)
{
    std::ostringstream os;
    writeLE(os, v);
    return toHex(os.str());
}

// The buffer has exactly the size of T, and the check on p shows that memwrite moves the caller's
// pointer by that size.
template <class T>
std::string memBytesBE(T v)
{
    std::vector<UINT8> buf(sizeof(T));
    UINT8* p = buf.data();
    memwrite(p, v);
    EXPECT_EQ(p, buf.data() + sizeof(T));
    return toHex(buf);
}

} // namespace

TEST(ByteOrderTest, GoldenBigAndLittleEndianBytes)
{
    // 258 is 0x00000102, so its two low bytes differ and a swapped order is visible.
    EXPECT_EQ(streamBytesBE<UINT32>(258), "00 00 01 02");
    EXPECT_EQ(streamBytesLE<UINT32>(258), "02 01 00 00");
    EXPECT_EQ(streamBytesBE<UINT16>(0x2209), "22 09");
    EXPECT_EQ(streamBytesLE<UINT16>(0x2209), "09 22");
    EXPECT_EQ(streamBytesBE<INT16>(-2), "FF FE");
    EXPECT_EQ(streamBytesBE<UINT64>(0x0102030405060708ULL), "01 02 03 04 05 06 07 08");
    EXPECT_EQ(streamBytesLE<UINT64>(0x0102030405060708ULL), "08 07 06 05 04 03 02 01");
    EXPECT_EQ(streamBytesBE<float>(1.0f), "3F 80 00 00");
    EXPECT_EQ(streamBytesBE<double>(1.0), "3F F0 00 00 00 00 00 00");
    EXPECT_EQ(streamBytesLE<float>(1.0f), "00 00 80 3F");
    EXPECT_EQ(streamBytesBE<bool>(true), "01");
    EXPECT_EQ(streamBytesBE<INT8>(-1), "FF");

    EXPECT_EQ(memBytesBE<UINT32>(258), "00 00 01 02");
    EXPECT_EQ(memBytesBE<float>(1.0f), "3F 80 00 00");
    EXPECT_EQ(memBytesBE<double>(1.0), "3F F0 00 00 00 00 00 00");
    EXPECT_EQ(memBytesBE<INT64>(-1), "FF FF FF FF FF FF FF FF");
}

TEST(ByteOrderTest, RoundTripsEveryTypeThroughStreamsAndPointers)
{
    // The two decoding passes below must follow this sequence of types exactly, because the bytes
    // carry no tags: one wrong width would shift every later value.
    std::ostringstream os;
    write<UINT8>(os, 0xAB);
    write<INT8>(os, -5);
    write<bool>(os, true);
    write<UINT16>(os, 0xBEEF);
    write<INT16>(os, -12345);
    write<UINT32>(os, 0xDEADBEEF);
    write<INT32>(os, std::numeric_limits<INT32>::min());
    write<UINT64>(os, 0x1122334455667788ULL);
    write<INT64>(os, -1234567890123LL);
    write<float>(os, -3.25f);
    write<double>(os, 6.02214076e23);
    writeLE<UINT16>(os, 0x1234);
    writeLE<UINT32>(os, 0x89ABCDEF);
    writeLE<float>(os, 2.5f);
    const std::string bytes = os.str();

    std::istringstream is(bytes);
    EXPECT_EQ(read<UINT8>(is), 0xAB);
    EXPECT_EQ(read<INT8>(is), -5);
    EXPECT_EQ(read<bool>(is), true);
    EXPECT_EQ(read<UINT16>(is), 0xBEEF);
    EXPECT_EQ(read<INT16>(is), -12345);
    EXPECT_EQ(read<UINT32>(is), 0xDEADBEEFu);
    EXPECT_EQ(read<INT32>(is), std::numeric_limits<INT32>::min());
    EXPECT_EQ(read<UINT64>(is), 0x1122334455667788ULL);
    EXPECT_EQ(read<INT64>(is), -1234567890123LL);
    EXPECT_EQ(read<float>(is), -3.25f);
    EXPECT_EQ(read<double>(is), 6.02214076e23);
    // The little-endian values are read through the form that fills a variable, which deduces the
    // width from its argument.
    UINT16 le16 = 0;
    UINT32 le32 = 0;
    float lef = 0;
    readLE(is, le16);
    readLE(is, le32);
    readLE(is, lef);
    EXPECT_EQ(le16, 0x1234);
    EXPECT_EQ(le32, 0x89ABCDEFu);
    EXPECT_EQ(lef, 2.5f);
    // Still good after the last byte: reading exactly to the end does not set eofbit, so no read
    // asked for more than was written.
    EXPECT_TRUE(is.good());

    // The same bytes are decoded again from memory. memread moves p on by itself.
    const UINT8* p = reinterpret_cast<const UINT8*>(bytes.data());
    EXPECT_EQ(memread<UINT8>(p), 0xAB);
    EXPECT_EQ(memread<INT8>(p), -5);
    EXPECT_EQ(memread<bool>(p), true);
    EXPECT_EQ(memread<UINT16>(p), 0xBEEF);
    INT16 s16 = 0;
    memread(p, s16);
    EXPECT_EQ(s16, -12345);
    EXPECT_EQ(memread<UINT32>(p), 0xDEADBEEFu);
    EXPECT_EQ(memread<INT32>(p), std::numeric_limits<INT32>::min());
    EXPECT_EQ(memread<UINT64>(p), 0x1122334455667788ULL);
    EXPECT_EQ(memread<INT64>(p), -1234567890123LL);
    EXPECT_EQ(detail::memreadc_float(p), -3.25f);
    // The memreadc functions take the pointer without moving it, so p is stepped by hand over the
    // 4 bytes of the float and then the 8 of the double.
    p += 4;
    EXPECT_EQ(detail::memreadc_double(p), 6.02214076e23);
    p += 8;
    EXPECT_EQ(memreadLE<UINT16>(p), 0x1234);
    EXPECT_EQ(memreadLE<UINT32>(p), 0x89ABCDEFu);
    EXPECT_EQ(detail::memreadcLE_float(p), 2.5f);
}

TEST(ByteOrderTest, BoolReadsAnyNonZeroAsTrue)
{
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    std::istringstream is(std::string("\x02\x00", 2));
    EXPECT_TRUE(read<bool>(is));
    EXPECT_FALSE(read<bool>(is));
    const UINT8 byte = 0x80;
    EXPECT_TRUE(detail::memreadc<bool>(&byte));
}

TEST(ByteOrderTest, ShortStreamLeavesTargetUnchangedAndStaysFailed)
{
    std::istringstream is(std::string("\x01", 1));
    UINT16 target = 0x5555;
    // One byte is there but two are needed. The target keeps 0x5555 instead of receiving half a
    // value.
    read(is, target);
    EXPECT_EQ(target, 0x5555);
    EXPECT_TRUE(is.fail());
    EXPECT_TRUE(is.eof());

    // Nothing more happens on a failed stream, and the value form gives 0.
    UINT8 next = 7;
    read(is, next);
    EXPECT_EQ(next, 7);
    EXPECT_EQ(read<UINT32>(is), 0u);

    std::ostringstream os;
    // The failure is set by hand to show that a write on a failed stream adds no bytes.
    os.setstate(std::ios::failbit);
    write<UINT32>(os, 1);
    EXPECT_TRUE(os.str().empty());
}

TEST(ByteOrderTest, LengthPrefixedTexts)
{
    std::ostringstream os;
    writeString8(os, "");
    writeString8(os, "abc");
    writeString32(os, "hello");
    EXPECT_EQ(toHex(os.str()), "00 03 61 62 63 00 00 00 05 68 65 6C 6C 6F");

    std::istringstream is(os.str());
    // Starts non-empty so that reading the empty text has to clear it.
    std::string s = "x";
    readString8(is, s);
    EXPECT_EQ(s, "");
    readString8(is, s);
    EXPECT_EQ(s, "abc");
    readString32(is, s);
    EXPECT_EQ(s, "hello");
    EXPECT_TRUE(is.good());

    // A text of 300 bytes is written with length byte 44 and its first 44 bytes.
    const std::string longText(300, 'z');
    std::ostringstream os8;
    writeString8(os8, longText);
    // One length byte and 44 characters: 300 modulo 256 is 44, and the text is cut to match so
    // that whatever follows stays readable.
    EXPECT_EQ(os8.str().size(), 45u);
    EXPECT_EQ(static_cast<UINT8>(os8.str()[0]), 44);
    std::vector<UINT8> buf(301);
    UINT8* w = buf.data();
    memwriteString8(w, longText);
    EXPECT_EQ(w - buf.data(), 45);
    const UINT8* r = buf.data();
    EXPECT_EQ(memreadString8(r), std::string(44, 'z'));
    // The reader stops where the writer stopped, so both agree on the shortened length.
    EXPECT_EQ(r, w);
}

// The literal is split before "abc" because those letters are hex digits and would otherwise be
// taken into the last escape.
TEST(ByteOrderTest, DamagedTextLengthFailsWithoutHugeAllocation)
{
    // A 32-bit length of 4 GB with three bytes behind it.
    std::istringstream is(std::string("\xFF\xFF\xFF\xF0" "abc", 7));
    std::string s;
    readString32(is, s);
    EXPECT_TRUE(is.fail());
    // The string may grow only with the data that arrives, not to the length claimed by the
    // prefix.
    EXPECT_LE(s.capacity(), 128u * 1024u);
}

TEST(ByteOrderTest, HexText)
{
    struct Case {
        std::string got;
        std::string expected;
    };
    enum class Kind : UINT16 { A = 0x2209 };
    // A width of 0 means two digits per byte of the type, as in 0A for a UINT8. Another width is a
    // minimum: 0x12345 keeps its five digits at width 2, and 0 is padded to four. The enum gets
    // eight digits although its underlying type has 16 bits.
    const Case cases[] = {
        {hex<UINT16>(0x2209, 0, true), "0x2209"},
        {hex<UINT32>(255, 0, false), "000000FF"},
        {hex<UINT8>(10), "0A"},
        {hex<int>(-1), "FFFFFFFF"},
        {hex<UINT32>(0x12345, 2, false), "12345"},
        {hex<Kind>(Kind::A, 0, true), "0x00002209"},
        {hex<UINT8>(0, 4, true), "0x0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
}
