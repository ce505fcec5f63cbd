/*
 * Checks the binary form of the protocol: frames with length field and checksum, integers and
 * strings in a buffer, and the fields of received frames. Writers and readers of fields advance a
 * position that the caller holds, as an index or as a pointer, so calls must follow the layout of
 * the data. Field readers also take the end of the data and throw std::out_of_range when a field
 * would cross it. The identifier reader answers a limit that is too small with an empty name and
 * data position 0.
 */
#include "research/protocol/mavob.hpp"

#include "support/Hex.hpp"
#include "support/TelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::TelegramBuilder;
using testsupport::toHex;

namespace {

TEST(MavobWriterTest, FramesRnAWithItsChecksum)
{
    const UINT8 payload[] = {'R', 'N', 0x20, 'A'};
    UINT8 frame[32];
    // Goes in as the payload size and comes back as the frame size: 4 STX + 4 length bytes + the
    // letter 's' + 4 payload bytes + 1 checksum = 14.
    UINT16 length = sizeof(payload);
    mavob::addFrameToBuffer(frame, payload, &length);
    EXPECT_EQ(length, 14);
    // The length field counts the letter and the payload but not the checksum, hence 5. The
    // checksum is the XOR of those five bytes: 73 ^ 52 ^ 4E ^ 20 ^ 41 = 0E.
    EXPECT_EQ(toHex(std::vector<UINT8>(frame, frame + length)), "02 02 02 02 00 00 00 05 73 52 4E 20 41 0E");
    // Ties the test helper to the real writer, since the reader tests below take their frames from
    // it.
    EXPECT_EQ(std::vector<UINT8>(frame, frame + length), TelegramBuilder("RN A").mavoB());
}

TEST(MavobWriterTest, EmptyPayloadIsTheLetterAlone)
{
    UINT8 frame[16];
    UINT16 length = 0;
    // A null payload is accepted with length 0. The XOR then covers the letter alone, so the
    // checksum equals it.
    mavob::addFrameToBuffer(frame, nullptr, &length);
    EXPECT_EQ(toHex(std::vector<UINT8>(frame, frame + length)), "02 02 02 02 00 00 00 01 73 73");
}

TEST(MavobWriterTest, IntegersAndStringsAdvanceThePosition)
{
    UINT8 buf[32] = {};
    UINT16 pos = 0;
    mavob::addIntegerToBuffer<UINT8>(buf, pos, 0xAB);
    mavob::addIntegerToBuffer<UINT16>(buf, pos, 0x1234);
    mavob::addIntegerToBuffer<UINT32>(buf, pos, 0xDEADBEEF);
    mavob::addStringToBuffer(buf, pos, "MI");
    // 1 + 2 + 4 bytes of integers, high byte first, and 2 characters. The NUL is not counted, so
    // the next write starts on it.
    EXPECT_EQ(pos, 9);
    EXPECT_EQ(buf[9], 0) << "a NUL behind the string";
    UINT8* p = buf + pos;
    mavob::addStringToBuffer(p, "xy");
    // The pointer form moves the caller's pointer itself.
    EXPECT_EQ(p, buf + 11);
    EXPECT_EQ(toHex(std::vector<UINT8>(buf, buf + 11)), "AB 12 34 DE AD BE EF 4D 49 78 79");

    UINT16 readPos = 0;
    // The limit 11 is the end of the data counted from the start of the buffer, not the number of
    // bytes left.
    EXPECT_EQ(mavob::getIntegerFromBuffer<UINT8>(buf, readPos, 11), 0xAB);
    EXPECT_EQ(mavob::getIntegerFromBuffer<UINT16>(buf, readPos, 11), 0x1234);
    EXPECT_EQ(mavob::getIntegerFromBuffer<UINT32>(buf, readPos, 11), 0xDEADBEEFu);
    EXPECT_EQ(mavob::getStringFromBuffer(buf, readPos, 2, 11), "MI");
    EXPECT_EQ(readPos, 9);
    const UINT8* q = buf + readPos;
    EXPECT_EQ(mavob::getStringFromBuffer(q, 2, buf + 11), "xy");
    EXPECT_EQ(q, buf + 11);
    // Zero characters at the very end are within the limit.
    EXPECT_EQ(mavob::getStringFromBuffer(q, 0, buf + 11), "");
}

// A length or field from the peer that runs past the data is refused.
TEST(MavobReaderTest, ReadsPastTheDataAreRefused)
{
    testsupport::TraceCapture trace;
    const auto data = fromHex("00 05 41 42 43");
    struct Case {
        const char* what;
        // Each case sets up its own position, so no case depends on what an earlier one left
        // behind.
        std::function<void()> read;
    };
    const Case cases[] = {
        {"u32 over 3 bytes",
         [&] {
             // Starts inside the data but ends outside: 2 + 4 is 6, and there are 5 bytes.
             UINT16 pos = 2;
             mavob::getIntegerFromBuffer<UINT32>(data.data(), pos, data.size());
         }},
        {"u16 at the end",
         [&] {
             UINT16 pos = 4;
             mavob::getIntegerFromBuffer<UINT16>(data.data(), pos, data.size());
         }},
        {"position behind the end",
         [&] {
             // The position already lies behind the end. A check on the remaining size alone would
             // compute 5 - 9, which wraps to a huge unsigned number.
             UINT16 pos = 9;
             mavob::getIntegerFromBuffer<UINT8>(data.data(), pos, data.size());
         }},
        {"counted string longer than the data",
         [&] {
             // The count in the data says 5, but behind the two count bytes just 3 are left.
             UINT16 pos = 0;
             const UINT16 n = mavob::getIntegerFromBuffer<UINT16>(data.data(), pos, data.size());
             mavob::getStringFromBuffer(data.data(), pos, n, data.size());
         }},
        {"string length 0xFFFF, pointer form",
         [&] {
             // The length has to be compared with the bytes left; forming p + 0xFFFF would already
             // leave the array.
             const UINT8* p = data.data() + 2;
             mavob::getStringFromBuffer(p, 0xFFFF, data.data() + data.size());
         }},
        {"command code of a short frame", [&] { mavob::getCommandStringFromBuffer(data.data(), data.size()); }},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(c.read(), std::out_of_range) << c.what;
    }
    UINT16 pos = 1;
    // 1 + 4 reaches exactly the end, which is allowed. The literal is split because A, B and C are
    // hex digits and would otherwise become part of the \x05 escape.
    EXPECT_EQ(mavob::getStringFromBuffer(data.data(), pos, 4, data.size()), std::string("\x05" "ABC"));
    EXPECT_TRUE(trace.contains("runs past the end of the data"));
}

TEST(MavobReaderTest, CommandAndIdentifierOfReceivedFrames)
{
    // RA, blank, name, blank, data
    const auto byName = TelegramBuilder("RA LCMstate ").hex("01 02").mavoB();
    EXPECT_EQ(mavob::getCommandStringFromBuffer(byName.data(), byName.size()), "RA");
    UINT16 dataPos = 99;
    EXPECT_EQ(mavob::getIdentifierFromBuffer(byName.data(), dataPos, static_cast<UINT16>(byName.size())), "LCMstate");
    // The name takes bytes 12 to 19 and the blank byte 20, so the data begin at 21.
    EXPECT_EQ(dataPos, 21);
    EXPECT_EQ(byName[dataPos], 0x01);

    // byte 11 not a blank: the name starts at offset 11
    const auto noBlank = TelegramBuilder("SNevent ").hex("07").mavoB();
    EXPECT_EQ(mavob::getIdentifierFromBuffer(noBlank.data(), dataPos, static_cast<UINT16>(noBlank.size())), "event");
    EXPECT_EQ(dataPos, 17);

    // no blank behind the name: it runs to limit - 2, no data
    UINT8 buffer[1024] = {};
    const auto noEnd = TelegramBuilder("RA name").mavoB();
    std::copy(noEnd.begin(), noEnd.end(), buffer);
    // Filled with 'x' so that no blank behind the frame ends the name by chance.
    std::fill(buffer + noEnd.size(), buffer + sizeof(buffer), 'x');
    const std::string name = mavob::getIdentifierFromBuffer(buffer, dataPos, sizeof(buffer));
    EXPECT_EQ(dataPos, 0);
    // The name runs from offset 12 up to limit - 2, which is 1010 characters. A data position of 0
    // means that no data follow.
    EXPECT_EQ(name.size(), 1024u - 2 - 12);
    EXPECT_EQ(name.substr(0, 4), "name");

    // limits that leave no room for a name
    EXPECT_EQ(mavob::getIdentifierFromBuffer(byName.data(), dataPos, 11), "");
    EXPECT_EQ(dataPos, 0);
    // The name would start at 12 and end before 13 - 2 = 11, so it is empty.
    EXPECT_EQ(mavob::getIdentifierFromBuffer(byName.data(), dataPos, 13), "");
    EXPECT_EQ(dataPos, 0);
}

TEST(MavobWriterTest, TooLargePayloadIsRefused)
{
    testsupport::TraceCapture trace;
    std::vector<UINT8> frame(10);
    // With the 10 bytes of framing this makes 65540, which a UINT16 would wrap to 4. The refusal
    // has to come before copying, as the buffer holds 10 bytes, and it leaves the length
    // unchanged.
    UINT16 length = 65530;
    EXPECT_THROW(mavob::addFrameToBuffer(frame.data(), frame.data(), &length), std::out_of_range);
    EXPECT_EQ(length, 65530);
}

} // namespace
