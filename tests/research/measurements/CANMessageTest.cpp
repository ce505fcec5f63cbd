/*
 * Checks a CAN message as a value and as a message body. Bodies are hex text: streamRead fills a
 * message from them and streamBody writes one back, with a trace capture showing what was reported
 * on the way. The setters and the constructor refuse bad values by throwing, whereas reading from
 * a stream turns problems into Error lines, and the tests cover both paths. The later tests cover
 * equality, update, bit and byte fields and the text forms.
 */
#include "research/measurements/CANMessage.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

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

using BN = CANMessage::ByteNumber;
using Bit = CANMessage::BitNumber;

// Only std::invalid_argument is turned into text; another exception type leaves the function and
// fails the test. The fallback text matches none of the expected messages, so a missing throw
// fails the comparison too.
std::string errorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no exception)";
}

// 2021-03-04 05:06:07 UTC: NTP seconds 0xE3EAE93F, fraction 0.
const ptime kUtc(boost::gregorian::date(2021, 3, 4), boost::posix_time::time_duration(5, 6, 7));

// The length is fixed by the constructor, since setData() fills bytes without extending it.
// Passing 9 bytes therefore throws before one is stored.
CANMessage withData(UINT32 id, CANMessage::Type type, std::vector<UINT8> data)
{
    CANMessage m(id, type, static_cast<UINT8>(data.size()));
    for (std::size_t i = 0; i < data.size(); ++i) {
        m.setData(static_cast<BN>(i), data[i]);
    }
    return m;
}

// Golden bodies of the written form 0x1002, and the same bytes read back.
struct GoldenCase
{
    const char* name;
    CANMessage message;
    const char* body;
};

TEST(CANMessageTest, WritesGoldenBodiesAndReadsThemBack)
{
    CANMessage stamped = withData(0x540, CANMessage::TypeStandard, {0xFF, 0xFF, 0xFF, 0x0F});
    // Four different byte values make the order of the device time visible in the golden body: 01
    // 02 03 04.
    stamped.setDeviceSpecificTime(DeviceSpecificTime(boost::posix_time::microseconds(0x01020304), kUtc));
    stamped.setDeviceID(9);
    CANMessage extended = withData(0x1FFFFFFF, CANMessage::TypeExtended, {0xAB});
    extended.setDeviceID(3);
    CANMessage extendedStamped(0x12345, CANMessage::TypeExtended, 0);
    extendedStamped.setDeviceSpecificTime(DeviceSpecificTime(boost::posix_time::microseconds(1), kUtc));

    // The first byte holds the data length in its upper four bits. The data, the type byte and the
    // identifier follow, the latter in two bytes, or four for an extended one. The identifier's
    // top bit announces a time: 0x540 is written as 85 40, and 0x12345 as 80 01 23 45. In that
    // case 4 bytes of device time and 8 of NTP time come before the device byte, which is last.
    const std::vector<GoldenCase> cases = {
        {"default", CANMessage(), "00 00 00 00 00"},
        {"standard 8 bytes", withData(0x7FF, CANMessage::TypeStandard, {1, 2, 3, 4, 5, 6, 7, 8}),
         "80 01 02 03 04 05 06 07 08 00 07 FF 00"},
        {"standard with time", stamped, "40 FF FF FF 0F 00 85 40 01 02 03 04 E3 EA E9 3F 00 00 00 00 09"},
        {"extended", extended, "10 AB 02 1F FF FF FF 03"},
        {"extended with time", extendedStamped, "00 02 80 01 23 45 00 00 00 01 E3 EA E9 3F 00 00 00 00 00"},
        {"remote request", CANMessage(0x123, CANMessage::TypeRemoteRequest, 0), "00 01 01 23 00"},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(streamBody(c.message)), c.body);
        EXPECT_EQ(c.message.getSerializedSize(), fromHex(c.body).size());
        CANMessage back;
        TraceCapture trace;
        ASSERT_TRUE(streamRead(back, fromHex(c.body), DataTypeCANMessage));
        EXPECT_EQ(back, c.message);
        // A sound body must read without leaving a trace line.
        EXPECT_EQ(trace.text(), "");
    }
}

TEST(CANMessageTest, ReadsTheFormWithoutDeviceIdentifier)
{
    CANMessage m;
    // The older form carries no device byte. Starting from 7 shows that reading resets the
    // identifier to 0 instead of keeping the old one.
    m.setDeviceID(7);
    std::size_t consumed = 0;
    // 20 means two data bytes; 11 22 are the data, 00 the type and 01 23 the identifier, 6 bytes
    // in all.
    ASSERT_TRUE(streamRead(m, fromHex("20 11 22 00 01 23"), DataTypeCANMessageObsolete0, &consumed));
    EXPECT_EQ(consumed, 6u);
    EXPECT_EQ(m.getDeviceID(), 0);
    EXPECT_EQ(m.getCANId(), 0x123u);
    EXPECT_EQ(m.getLength(), 2);
    EXPECT_EQ(m.getData(CANMessage::Byte1), 0x22);
    EXPECT_FALSE(m.hasRecvTimestamp());
    // Written again in the current form, with the device byte.
    EXPECT_EQ(toHex(streamBody(m)), "20 11 22 00 01 23 00");
}

TEST(CANMessageTest, RefusedBodiesAreTracedAndKeepTheLength)
{
    struct Case
    {
        const char* body;
        const char* trace;
    };
    // The first byte alone decides both cases: the lower four bits of 81 give version 1, and the
    // upper four bits of 90 give length 9, above the limit of 8.
    const Case cases[] = {
        {"81 00 00 00 00", "Error\tException while reading CAN message (ID 0x00000540): Invalid version number\n"},
        {"90 00 00 00 00", "Error\tException while reading CAN message (ID 0x00000540): Invalid data length\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The trace texts name 0x540, the identifier set here, because the refusal comes before
        // the body's own identifier is read.
        CANMessage m(0x540, CANMessage::TypeStandard, 4);
        TraceCapture trace;
        // The rest of the body is not consumed, so the stream read fails.
        EXPECT_FALSE(streamRead(m, fromHex(c.body), DataTypeCANMessage));
        // Compares the first line only; at() throws, and so fails the test, when nothing was
        // traced.
        EXPECT_EQ(trace.lines().at(0) + "\n", c.trace);
        EXPECT_EQ(m.getLength(), 4);
    }
}

TEST(CANMessageTest, TooLargeIdentifierFromTheWireIsReportedAndKept)
{
    // Standard frame, 15-bit identifier 0x0800.
    CANMessage m;
    TraceCapture trace;
    // 0x0800 is one above the standard limit of 0x7FF but fits below the time flag. A setter would
    // throw for it; the read reports it, keeps it and goes on to the device byte, 05.
    EXPECT_TRUE(streamRead(m, fromHex("00 00 08 00 05"), DataTypeCANMessage));
    EXPECT_EQ(trace.text(), "Error\tException while reading CAN message (ID 0x00000800): CANMessage was set "
                            "to too large CAN id=0x00000800 where maximum allowed id is 0x000007FF\n");
    EXPECT_EQ(m.getCANId(), 0x800u);
    EXPECT_EQ(m.getDeviceID(), 5);
}

TEST(CANMessageTest, ShortBodiesFailWithoutReadingPastTheirEnd)
{
    const char* bodies[] = {
        "",                                  // nothing
        "80 01 02 03",                       // 8 data bytes announced, 3 there
        "00 02 00 00",                       // extended identifier cut
        "00 00 80 01 00 00 00 00 E3 EA",     // timestamp flag, time cut
        "10 AA 00 01 23",                    // device byte missing
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const std::vector<UINT8> bytes = fromHex(body);
        CANMessage m;
        TraceCapture trace;
        EXPECT_FALSE(streamRead(m, bytes, DataTypeCANMessage));
        EXPECT_TRUE(trace.contains("Error\t"));
        // The pointer form throws for the same bytes, bounded by the header.
        const UINT8* p = bytes.data();
        CANMessage n;
        // The pointer has no end of its own, so the size in the header is the only limit. For the
        // empty body that size is 0 and data() may be null, yet the call has to throw before
        // reading a byte.
        EXPECT_THROW(n.read(p, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, DataTypeCANMessage)),
                     exception::FormatException);
    }
}

TEST(CANMessageTest, ValidationTexts)
{
    // The limits themselves are valid: 11 bits for a standard identifier, 29 for an extended one,
    // and 8 data bytes. The refused values below are each one higher.
    EXPECT_NO_THROW(CANMessage(0x7FF, CANMessage::TypeStandard, 8));
    EXPECT_NO_THROW(CANMessage(0x1FFFFFFF, CANMessage::TypeExtended, 0));
    EXPECT_EQ(errorText([] { CANMessage(0x800, CANMessage::TypeStandard, 0); }),
              "CANMessage was set to too large CAN id=0x00000800 where maximum allowed id is 0x000007FF");
    EXPECT_EQ(errorText([] { CANMessage(0x20000000, CANMessage::TypeExtended, 0); }),
              "CANMessage was set to too large CAN id=0x20000000 where maximum allowed id is 0x1FFFFFFF");
    EXPECT_EQ(errorText([] { CANMessage(0x10, CANMessage::TypeStandard, 9); }),
              "CANMessage was set to too large length=9 where maximum allowed length is 8");

    CANMessage m(0x10, CANMessage::TypeStandard, 3);
    // setLength() has its own wording, different from the constructor's, and a refused call keeps
    // the old length of 3.
    EXPECT_EQ(errorText([&] { m.setLength(9); }),
              "CANMessage::setLength with too large length=9 where maximum allowed length is 8");
    EXPECT_EQ(m.getLength(), 3);

    // Identifier and type change together or not at all.
    EXPECT_THROW(m.setCANId(0x800, CANMessage::TypeStandard), std::invalid_argument);
    EXPECT_EQ(m.getCANId(), 0x10u);
    m.setCANId(0x12345, CANMessage::TypeExtended);
    EXPECT_TRUE(m.hasExtendedCANId());
    // The identifier is 0x12345 at this point, too large for a standard frame, so the type cannot
    // be changed back on its own.
    EXPECT_THROW(m.setMsgType(CANMessage::TypeStandard), std::invalid_argument);
    EXPECT_EQ(m.getMsgType(), CANMessage::TypeExtended);
    // The type is a set of flags: extended (2) and remote request (1) combine to 3.
    m.setMsgType(CANMessage::TypeExtended | CANMessage::TypeRemoteRequest);
    EXPECT_EQ(m.getMsgType(), 3);
}

TEST(CANMessageTest, EqualityIgnoresBytesBehindTheLengthAndUpdateNeedsTheSameId)
{
    CANMessage a = withData(0x100, CANMessage::TypeStandard, {1, 2});
    CANMessage b = a;
    // The length is 2, so byte 5 lies behind it and does not count, while byte 1, changed next,
    // does.
    b.setData(CANMessage::Byte5, 0x55);
    EXPECT_EQ(a, b);
    b.setData(CANMessage::Byte1, 0x99);
    EXPECT_NE(a, b);

    CANMessage other = withData(0x101, CANMessage::TypeStandard, {9, 9, 9});
    const CANMessage before = a;
    // Identifiers 0x101 and 0x100 differ, so nothing may be taken over, neither the three data
    // bytes nor the length.
    EXPECT_FALSE(a.update(other));
    EXPECT_EQ(a, before);

    CANMessage same = withData(0x100, CANMessage::TypeStandard, {7, 8, 9});
    same.setDeviceID(4);
    same.setDeviceSpecificTime(DeviceSpecificTime(boost::posix_time::microseconds(5), kUtc));
    // With equal identifiers the length, the data and the receive time are taken over: the length
    // grows from 2 to 3 and byte 2 becomes 9.
    EXPECT_TRUE(a.update(same));
    EXPECT_EQ(a.getLength(), 3);
    EXPECT_EQ(a.getData(CANMessage::Byte2), 9);
    EXPECT_EQ(a.getRecvTimestamp(), same.getRecvTimestamp());
    EXPECT_EQ(a.getDeviceID(), 0); // never taken
}

TEST(CANMessageTest, BitFields)
{
    CANMessage m(0x1, CANMessage::TypeStandard, 8);
    m.setData(CANMessage::Byte3, 0x81);
    // The field is two bits wide, so 7 is cut to 3. Shifted to bit 2 that is 0x0C, and 0x81 | 0x0C
    // gives 0x8D.
    m.setData(CANMessage::Byte3, CANMessage::Bit2, CANMessage::Bit3, 7);
    EXPECT_EQ(m.getData(CANMessage::Byte3), 0x8D); // only bits 2 and 3 set, the others kept
    EXPECT_EQ(m.getData(CANMessage::Byte3, CANMessage::Bit2, CANMessage::Bit3), 3);
    EXPECT_EQ(m.getData(CANMessage::Byte3, CANMessage::Bit7, CANMessage::Bit7), 1);
    EXPECT_EQ(m.getData(CANMessage::Byte3, CANMessage::Bit0, CANMessage::Bit7), 0x8D);

    m.setData(CANMessage::Byte0, CANMessage::Bit6, true);
    EXPECT_TRUE(m.getData(CANMessage::Byte0, CANMessage::Bit6));
    m.setData(CANMessage::Byte0, CANMessage::Bit6, false);
    EXPECT_EQ(m.getData(CANMessage::Byte0), 0);

    // Two-byte field: bits 0..3 of byte 1 above bits 4..7 of byte 2.
    m.setData(CANMessage::Byte1, 0xAB);
    m.setData(CANMessage::Byte2, 0xCD);
    EXPECT_EQ(m.getData(CANMessage::Byte1, CANMessage::Byte2, CANMessage::Bit3, CANMessage::Bit4), 0xBCu);
    EXPECT_EQ(m.getData(CANMessage::Byte1, CANMessage::Byte2, CANMessage::Bit7, CANMessage::Bit0), 0xABCDu);
    // Its signed forms: 0xBC as an 8-bit field is -68 in two's complement,
    // -0x3C with a sign flag.
    EXPECT_EQ(m.getData(CANMessage::Byte1, CANMessage::Byte2, CANMessage::Bit3, CANMessage::Bit4, true), -68);
    EXPECT_EQ(m.getData(CANMessage::Byte1, CANMessage::Byte2, CANMessage::Bit3, CANMessage::Bit4, false), -0x3C);

    m.clearData();
    // The first byte named takes the lowest part of the value, and the rest follows towards the
    // second: bytes 2 to 5 become 44 33 22 11. The range may be wider than four bytes; bytes 6 and
    // 7 read 0 here.
    m.setData32(0x11223344u, CANMessage::Byte2, CANMessage::Byte7);
    EXPECT_EQ(m.getData64BigEndian(), 0x0000443322110000ull);
    EXPECT_EQ(m.getData32(CANMessage::Byte2, CANMessage::Byte5), 0x11223344u);
    // Swapping the two bytes reverses the significance: byte 5 (11) is now the lowest part and
    // byte 2 (44) the highest.
    EXPECT_EQ(m.getData32(CANMessage::Byte5, CANMessage::Byte2), 0x44332211u);
    m.setData32(CANMessage::Byte4, CANMessage::Byte7, 0xA1B2C3D4u); // = setData32(value, Byte7, Byte4)
    EXPECT_EQ(m.getData64BigEndian(), 0x00004433A1B2C3D4ull);
    EXPECT_EQ(m.getData(CANMessage::Byte7), 0xD4);
    EXPECT_EQ(m.getData(CANMessage::Byte4), 0xA1);
    EXPECT_EQ(m.getData64LittleEndian(), 0xD4C3B2A133440000ull);
    // Byte 6 (C3) is the low part and byte 7 (D4) the high one. 0xD4C3 has its top bit set, so it
    // is sign-extended to 32 bits, giving -11069. The 0x3344 below has that bit clear and stays
    // positive.
    EXPECT_EQ(m.getDataInt32(CANMessage::Byte6, CANMessage::Byte7), static_cast<INT32>(0xFFFFD4C3));
    EXPECT_EQ(m.getDataInt32(CANMessage::Byte2, CANMessage::Byte3), 0x3344);

    UINT8 all[8];
    // Copies all 8 bytes whatever the length, so the array must have room for 8.
    m.getData(all);
    EXPECT_EQ(all[7], 0xD4);

    // Programming errors never touch memory outside the 8 bytes.
    EXPECT_THROW(m.getData(static_cast<BN>(8)), std::out_of_range);
    EXPECT_THROW(m.setData(static_cast<BN>(8), 1), std::out_of_range);
    // A range of two bytes, or of three in the next line, cannot take 32 bits. It is refused even
    // though the value 1 would fit into one byte.
    EXPECT_THROW(m.setData32(1u, CANMessage::Byte6, CANMessage::Byte7), std::out_of_range);
    EXPECT_THROW(m.setData32(1u, CANMessage::Byte2, CANMessage::Byte0), std::out_of_range);
    // Five bytes do not fit into a 32-bit result. The next two calls are refused for a start bit
    // above the end bit and for two bytes that are not neighbours.
    EXPECT_THROW(m.getData32(CANMessage::Byte0, CANMessage::Byte4), std::invalid_argument);
    EXPECT_THROW(m.getData(CANMessage::Byte0, CANMessage::Bit4, CANMessage::Bit3), std::invalid_argument);
    EXPECT_THROW(m.getData(CANMessage::Byte0, CANMessage::Byte2, CANMessage::Bit3, CANMessage::Bit4),
                 std::invalid_argument);
}

TEST(CANMessageTest, TextForms)
{
    const CANMessage m = withData(0x540, CANMessage::TypeStandard, {0xFF, 0xFF, 0xFF, 0x0F});
    EXPECT_EQ(m.toString(), "[ ID: 0x540 Length: 4 Data: 0xFF 0xFF 0xFF 0x0F ]");
    // A standard identifier is padded to three hex digits, and a message without data keeps the
    // "Data:" label.
    EXPECT_EQ(CANMessage(0x5, CANMessage::TypeStandard, 0).toString(), "[ ID: 0x005 Length: 0 Data: ]");
    EXPECT_EQ(CANMessage(0x1ABCDEF, CANMessage::TypeExtended, 0).toString(), "[ ID: 0x1ABCDEF Length: 0 Data: ]");

    CANMessage stamped = m;
    stamped.setDeviceID(9);
    stamped.setDeviceSpecificTime(DeviceSpecificTime(boost::posix_time::microseconds(1), kUtc));
    // The identifier appears twice, in decimal (0x540 = 1344) and inside the data part in hex. The
    // time shown is the UTC part, and the text ends with a space.
    EXPECT_EQ(stamped.getInfo(), "DataType: DataTypeCANMessage (0x00001002) DeviceID: 9 Timestamp: "
                                 "2021-03-04T05:06:07 CANId: 1344 CANData: [ ID: 0x540 Length: 4 Data: "
                                 "0xFF 0xFF 0xFF 0x0F ] ");
}

} // namespace
