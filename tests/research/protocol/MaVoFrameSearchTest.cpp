/*
 * Runs the frame searches of two protocols over byte streams and checks that the result does not
 * depend on how the stream was cut into deliveries. A small receiver appends each delivery to a
 * buffer, calls the search until it asks for more, removes bytes according to the status and notes
 * frames and errors as text events. Each stream is delivered whole, in two parts and, if short,
 * byte by byte, and the outcomes must be equal. A last table checks status, start and length of
 * single calls.
 */
#include "research/protocol/MaVoFrameSearch.hpp"
#include "research/protocol/mavoa.hpp"
#include "research/protocol/mavob.hpp"

#include "support/Hex.hpp"
#include "support/TelegramBuilder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::Bytes;
using testsupport::concat;
using testsupport::fromHex;
using testsupport::TelegramBuilder;
using testsupport::textBytes;
using testsupport::toHex;

namespace {

using FrameFinder = std::function<MaVoFrameSearch(std::span<const UINT8>)>;

// What a receiver made of a stream: the frames and findings in order, and
// the bytes it still holds at the end.
struct FrameSearchOutcome {
    std::vector<std::string> events;
    // Counts the bytes of an unfinished frame, or of a possible start, that the receiver must keep
    // for the next delivery.
    std::size_t leftOver = 0;

    // Compares the events in order as well as the remainder, so frames found in another order
    // count as a difference.
    bool operator==(const FrameSearchOutcome&) const = default;
};

// Lets GoogleTest print an outcome readably when a comparison fails.
std::ostream& operator<<(std::ostream& os, const FrameSearchOutcome& o)
{
    for (const auto& e : o.events) {
        os << "[" << e << "] ";
    }
    return os << "left " << o.leftOver;
}

// A receiver with simple rules: frames and bad frames are removed whole,
// a frame too long loses its first byte (to search for the next start),
// dropped bytes go.
FrameSearchOutcome receiveInChunks(const FrameFinder& find, const Bytes& stream, const std::vector<std::size_t>& cuts,
                                   bool tooLongLength)
{
    FrameSearchOutcome outcome;
    Bytes buffer;
    std::size_t from = 0;
    // The end of the stream is the last cut, so an empty list means a single delivery. The cuts
    // must ascend and stay within the stream, as each delivery begins where the one before ended.
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (std::size_t to : ends) {
        buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(from),
                      stream.begin() + static_cast<std::ptrdiff_t>(to));
        from = to;
        // One delivery can complete several frames, so the search is repeated until it needs more
        // bytes or the buffer is empty.
        for (bool more = true; more;) {
            const MaVoFrameSearch r = find(buffer);
            auto eraseTo = [&](std::size_t n) {
                // The count is limited to the buffer size, so erasing cannot run past its end.
                buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(n, buffer.size())));
            };
            switch (r.status) {
            case MaVoFrameStatus::Frame:
                // The frame is copied into the event as hex text before its bytes are erased.
                outcome.events.push_back("F " + toHex(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(r.start),
                                                             buffer.begin() + static_cast<std::ptrdiff_t>(r.end()))));
                eraseTo(r.end());
                break;
            case MaVoFrameStatus::BadChecksum:
                outcome.events.push_back("checksum " + std::to_string(r.length));
                eraseTo(r.end());
                break;
            case MaVoFrameStatus::TooLong:
                // The length can be left out of the event, for a stream where it may depend on how
                // many bytes had arrived when the limit was passed.
                outcome.events.push_back(tooLongLength ? "too long " + std::to_string(r.length) : "too long");
                // Only the false start and what lies before it go. A real frame that begins within
                // the rejected bytes can then still be found.
                eraseTo(r.start + 1);
                break;
            case MaVoFrameStatus::Drop:
                // Dropped bytes must lie at the front and there must be at least one, otherwise
                // the loop would see the same buffer again without end.
                EXPECT_EQ(r.start, 0u);
                EXPECT_GT(r.length, 0u);
                eraseTo(r.length);
                break;
            case MaVoFrameStatus::NeedMore:
                // Bytes in front of a possible start are removed, while the start and all behind
                // it wait for the next delivery.
                eraseTo(r.start);
                more = false;
                break;
            }
            if (buffer.empty()) {
                more = false;
            }
        }
    }
    outcome.leftOver = buffer.size();
    return outcome;
}

// The stream whole, split in two at every byte, and byte by byte: the
// receiver must make the same of it every time.
void checkEveryChunking(const char* what, const FrameFinder& find, const Bytes& stream,
                        const FrameSearchOutcome& expected, bool tooLongLength = true)
{
    EXPECT_EQ(receiveInChunks(find, stream, {}, tooLongLength), expected) << what << ": whole";
    // A stream of 25000 bytes is cut at 1, 998, 1995 and so on, 26 places instead of 24999.
    const std::size_t step = stream.size() > 2000 ? 997 : 1; // long streams: a sample of cuts
    for (std::size_t cut = 1; cut < stream.size(); cut += step) {
        // ASSERT_EQ leaves this function at the first bad cut, so one fault does not report itself
        // for each remaining cut; the delivery in single bytes is then skipped too.
        ASSERT_EQ(receiveInChunks(find, stream, {cut}, tooLongLength), expected) << what << ": cut at " << cut;
    }
    if (stream.size() <= 2000) {
        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < stream.size(); ++i) {
            every.push_back(i);
        }
        EXPECT_EQ(receiveInChunks(find, stream, every, tooLongLength), expected) << what << ": single bytes";
    }
}

std::string frameEvent(const Bytes& frame) { return "F " + toHex(frame); }

const FrameFinder kFindMavoA = [](std::span<const UINT8> bytes) { return mavoa::findFrame(bytes); };
// The low limit lets a short stream reach the case of a frame that is too long.
const FrameFinder kFindMavoAUpTo16 = [](std::span<const UINT8> bytes) { return mavoa::findFrame(bytes, 16); };
const FrameFinder kFindMavoB = [](std::span<const UINT8> bytes) { return mavob::findFrame(bytes); };

TEST(MaVoFrameSearchTest, MavoAStreams)
{
    const Bytes one = TelegramBuilder("RA DeviceIdent 5 KRT21").mavoA();
    const Bytes two = TelegramBuilder("SN LMDscandata 1 2 3").mavoA("{ 00 01 82}");
    const Bytes third = TelegramBuilder("AN Run 1").mavoA();
    const Bytes partOfThird(third.begin(), third.begin() + 5);
    // Holds two start bytes but one end byte; the frame expected from it begins at the second
    // start byte.
    const Bytes stxInside = fromHex("02 41 02 73 52 41 03");

    checkEveryChunking("one frame", kFindMavoA, one, {{frameEvent(one)}, 0});
    // The 5 bytes of the unfinished third frame must still be held at the end, without an event.
    checkEveryChunking("two frames and part of a third", kFindMavoA, concat({one, two, partOfThird}),
                       {{frameEvent(one), frameEvent(two)}, partOfThird.size()});
    checkEveryChunking("garbage before the start", kFindMavoA, concat({textBytes("garbage\x03"), one}),
                       {{frameEvent(one)}, 0});
    checkEveryChunking("no start at all", kFindMavoA, textBytes("no frame here\x03"), {{}, 0});
    checkEveryChunking("truncated frame", kFindMavoA, partOfThird, {{}, partOfThird.size()});
    // A second STX before the ETX shows the first a false start.
    checkEveryChunking("a second STX starts the frame", kFindMavoA, stxInside,
                       {{frameEvent(fromHex("02 73 52 41 03"))}, 0});
    checkEveryChunking("a stray STX before two frames", kFindMavoA, concat({fromHex("02"), one, fromHex("02 41"), third}),
                       {{frameEvent(one), frameEvent(third)}, 0});
    checkEveryChunking("no ETX within the limit", kFindMavoAUpTo16,
                       concat({fromHex("02 73"), Bytes(20, 'x'), fromHex("03"), third}),
                       {{"too long", frameEvent(third)}, 0},
                       false);
}

TEST(MaVoFrameSearchTest, MavoBStreams)
{
    const Bytes one = TelegramBuilder("RA ").text("LCMstate").blank().hex("01").mavoB();
    // The payload contains 300 bytes of 0x02, the value the start sequence is made of. The frame
    // must be delimited by its length field and not by a search for the next start.
    const Bytes two = TelegramBuilder("SI").u16(64).fill(300, 0x02).mavoB();
    const Bytes third = TelegramBuilder("AI").u16(0).hex("01").mavoB();
    const Bytes partOfThird(third.begin(), third.begin() + 10);
    // The argument replaces the checksum by a wrong one.
    const Bytes wrongChecksum = TelegramBuilder("RA x").mavoB(0x5A);
    // The fill is 4 bytes short of L because "RA " and one byte added by the builder belong to the
    // payload as well. With 4 start bytes, 4 length bytes and the checksum the frame has 24991 + 9
    // = 25000 bytes, the largest that is accepted.
    const Bytes largest = TelegramBuilder("RA ").fill(24991 - 4, 'x').mavoB();
    const Bytes tooLarge = TelegramBuilder("RA ").fill(24992 - 4, 'x').mavoB();
    ASSERT_EQ(largest.size(), 25000u);

    checkEveryChunking("one frame", kFindMavoB, one, {{frameEvent(one)}, 0});
    checkEveryChunking("two frames and part of a third", kFindMavoB, concat({one, two, partOfThird}),
                       {{frameEvent(one), frameEvent(two)}, partOfThird.size()});
    // The three 0x02 bytes in the garbage are one short of a start sequence, and the 0x42 behind
    // them ends the attempt.
    checkEveryChunking("garbage before the start", kFindMavoB, concat({fromHex("41 02 02 02 42"), one}),
                       {{frameEvent(one)}, 0});
    // The three 0x02 bytes at the end could be the beginning of a start sequence, so they are kept
    // while the letters before them go.
    checkEveryChunking("no start at all", kFindMavoB, fromHex("41 42 43 02 02 02"), {{}, 3});
    checkEveryChunking("truncated frame", kFindMavoB, partOfThird, {{}, partOfThird.size()});
    checkEveryChunking("wrong checksum, then a good frame", kFindMavoB, concat({wrongChecksum, one}),
                       {{"checksum " + std::to_string(wrongChecksum.size()), frameEvent(one)}, 0});
    checkEveryChunking("L = 24991", kFindMavoB, largest, {{frameEvent(largest)}, 0});
    // 4 + 4 + 24992 + 1 = 25001 bytes, one too many. The length field already shows this, so the
    // finding is the same before the payload has arrived.
    checkEveryChunking("L = 24992, then a good frame", kFindMavoB, concat({tooLarge, one}),
                       {{"too long 25001", frameEvent(one)}, 0});
    // A stray 0x02 makes five in a row: the false start is too long, and
    // the search behind it finds the frame.
    checkEveryChunking("a stray 0x02 before a frame", kFindMavoB, concat({fromHex("02"), one, third}),
                       {{"too long " + std::to_string(0x02000000ull + 9 + (one[4] << 16 | one[5] << 8 | one[6])),
                         frameEvent(one), frameEvent(third)},
                        0});
}

TEST(MaVoFrameSearchTest, FindingsAtTheFrontOfABuffer)
{
    struct Case {
        const char* what;
        FrameFinder find;
        Bytes bytes;
        MaVoFrameStatus status;
        std::size_t start;
        std::size_t length;
    };
    // 14 bytes: 9 around the payload and 5 in it.
    const Bytes b = TelegramBuilder("RN A").mavoB();
    // For a frame or an error, start and length describe the frame; for NeedMore, the bytes to
    // keep; for Drop, the bytes to remove. "41 02 42" can be dropped whole, while in "41 02 02"
    // the last two bytes may begin a start sequence. The largest L gives 0xFFFFFFFF + 9 =
    // 4294967304, which no longer fits into 32 bits, so the sum must be formed in a wider type.
    const Case cases[] = {
        {"A empty", kFindMavoA, {}, MaVoFrameStatus::NeedMore, 0, 0},
        {"A garbage", kFindMavoA, fromHex("41 42"), MaVoFrameStatus::Drop, 0, 2},
        {"A frame behind garbage", kFindMavoA, fromHex("41 02 73 52 41 03 02"), MaVoFrameStatus::Frame, 1, 5},
        {"A open frame", kFindMavoA, fromHex("41 02 73"), MaVoFrameStatus::NeedMore, 1, 2},
        {"A lone STX", kFindMavoA, fromHex("02"), MaVoFrameStatus::NeedMore, 0, 1},
        {"A frame longer than 4", [](std::span<const UINT8> s) { return mavoa::findFrame(s, 4); },
         fromHex("02 73 52 41 03"), MaVoFrameStatus::TooLong, 0, 5},
        {"B empty", kFindMavoB, {}, MaVoFrameStatus::NeedMore, 0, 0},
        {"B garbage", kFindMavoB, fromHex("41 02 42"), MaVoFrameStatus::Drop, 0, 3},
        {"B partial sync", kFindMavoB, fromHex("41 02 02"), MaVoFrameStatus::NeedMore, 1, 2},
        {"B header only", kFindMavoB, Bytes(b.begin(), b.begin() + 8), MaVoFrameStatus::NeedMore, 0, 8},
        {"B frame", kFindMavoB, concat({fromHex("7F"), b, fromHex("02")}), MaVoFrameStatus::Frame, 1, 14},
        {"B L = 0", kFindMavoB, fromHex("02 02 02 02 00 00 00 00 00"), MaVoFrameStatus::Frame, 0, 9},
        {"B L = 0, bad checksum", kFindMavoB, fromHex("02 02 02 02 00 00 00 00 01"), MaVoFrameStatus::BadChecksum, 0,
         9},
        {"B L = FFFFFFFF", kFindMavoB, fromHex("02 02 02 02 FF FF FF FF"), MaVoFrameStatus::TooLong, 0,
         0xFFFFFFFFull + 9},
    };
    for (const auto& c : cases) {
        // A single call on the whole input, without the receiver, so start and length can be
        // checked directly and garbage in front of a frame shows in the start.
        const MaVoFrameSearch r = c.find(c.bytes);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << getFrameStatusName(r.status);
        EXPECT_EQ(r.start, c.start) << c.what;
        EXPECT_EQ(r.length, c.length) << c.what;
    }
}

} // namespace
