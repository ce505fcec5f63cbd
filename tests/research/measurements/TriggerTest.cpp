/*
 * Checks the six-byte body of a trigger: device ID, a reserved byte, then a four-byte number with
 * the highest byte first. The stream and pointer forms are tested side by side because they treat
 * short bodies differently. The stream form stores what it can and fails the stream, while the
 * pointer form throws and changes nothing.
 */
#include "research/measurements/Trigger.hpp"

#include "research/runtime/Exception.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

TEST(TriggerTest, WritesDeviceReservedZeroAndNumber)
{
    // 258 is 0x0102, so the two lowest bytes differ and a swapped byte order would show.
    const Trigger t(258, 7);
    EXPECT_EQ(toHex(testsupport::streamBody(t)), "07 00 00 00 01 02");
    EXPECT_EQ(t.toString(), "DeviceID=7, Number=258");
    EXPECT_EQ(t.getSerializedSize(), 6u);
    EXPECT_EQ(t.getDataType(), 0x7000);

    UINT8 buffer[6] = {};
    UINT8* p = buffer;
    t.write(p);
    EXPECT_EQ(p, buffer + 6);
    EXPECT_EQ(toHex(std::vector<UINT8>(buffer, buffer + 6)), "07 00 00 00 01 02");
}

TEST(TriggerTest, ReservedByteIsIgnoredWhenRead)
{
    Trigger t;
    ASSERT_TRUE(testsupport::streamRead(t, fromHex("07 FF 00 00 01 02"), 0x7000));
    EXPECT_EQ(t.getDeviceID(), 7);
    EXPECT_EQ(t.getNumber(), 258u);
    EXPECT_EQ(toHex(testsupport::streamBody(t)), "07 00 00 00 01 02");

    // FF FF FF FE must come out as 4294967294, which shows that the number is unsigned. AA is the
    // reserved byte and leaves no trace.
    const std::vector<UINT8> bytes = fromHex("09 AA FF FF FF FE");
    const UINT8* p = bytes.data();
    Trigger fromBuffer;
    fromBuffer.read(p, UmboDataHeader(0, 6, 0, 0x7000));
    EXPECT_EQ(p, bytes.data() + 6);
    EXPECT_EQ(fromBuffer.toString(), "DeviceID=9, Number=4294967294");
}

TEST(TriggerTest, ShortBodiesGiveWhatTheyHoldAndZeroForTheRest)
{
    {
        // The header announces too little: the body's bytes are read, 0
        // for the rest, and the next message's bytes are left alone.
        TraceCapture trace;
        // Non-zero start values make it visible that the read itself writes the zeros.
        Trigger t(5, 3);
        std::istringstream is(std::string("\x07\x00\x00\x00\x01\x02", 6));
        t.read(is, UmboDataHeader(0, 2, 0, 0x7000));
        EXPECT_TRUE(is.fail());
        EXPECT_EQ(t.toString(), "DeviceID=7, Number=0");
        EXPECT_TRUE(trace.contains("Error\t"));
        // tellg() returns -1 while the stream is failed, so the flag must be cleared before the
        // position can be checked.
        is.clear();
        EXPECT_EQ(is.tellg(), 2);

        Trigger empty(5, 3);
        std::istringstream none(std::string("\x07", 1));
        empty.read(none, UmboDataHeader(0, 0, 0, 0x7000));
        EXPECT_TRUE(none.fail());
        EXPECT_EQ(empty.toString(), "DeviceID=0, Number=0");
    }
    {
        // The stream ends early: what was not read comes out as 0.
        Trigger t(5, 3);
        std::istringstream is(std::string("\x07\x00\x00", 3));
        t.read(is, UmboDataHeader(0, 6, 0, 0x7000));
        EXPECT_TRUE(is.fail());
        EXPECT_EQ(t.getDeviceID(), 7);
        EXPECT_EQ(t.getNumber(), 0u);
    }
    {
        const std::vector<UINT8> bytes = fromHex("07 00 00 00 01 02");
        const UINT8* p = bytes.data();
        Trigger t(5, 3);
        // Five bytes can't hold the body, so the size is refused before the pointer or the trigger
        // changes.
        EXPECT_THROW(t.read(p, UmboDataHeader(0, 5, 0, 0x7000)), exception::TruncatedDataException);
        EXPECT_EQ(p, bytes.data());
        EXPECT_EQ(t.toString(), "DeviceID=3, Number=5");
    }
}

} // namespace
