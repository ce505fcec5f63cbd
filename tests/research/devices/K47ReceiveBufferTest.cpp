/*
 * Checks how a byte stream cut at arbitrary places is put back together into K47 telegrams.
 * K47Frames owns a receive buffer and copies each frame the buffer hands out, and feed() cuts a
 * stream into chunks for the buffer's read callback. A table of streams and expected frames runs
 * at several chunk sizes; separate tests cover overflow, garbage and an empty chunk. Under both
 * rules a telegram is held until something follows it, so an expected list can lack the last
 * telegram of its stream.
 */
#include "research/devices/K47ReceiveBuffer.hpp"

#include "support/K47TelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace vard::research;
using vard::research::devices::K47ReceiveBuffer;
using testsupport::K47CompactLayout;
using testsupport::K47FullLayout;

namespace {

using K47Rule = K47ReceiveBuffer::Rule;

std::string k47Full(std::uint32_t counter)
{
    K47FullLayout layout;
    layout.counter = counter;
    return testsupport::k47FullTelegram(layout);
}

std::string k47Compact(std::uint32_t counter, std::uint16_t length = 49)
{
    K47CompactLayout layout;
    layout.counter = counter;
    layout.length = length;
    return testsupport::k47CompactTelegram(layout);
}

// A buffer of the device's capacity that keeps a copy of every frame.
struct K47Frames
{
    explicit K47Frames(K47Rule rule)
        : buffer(rule,
                 rule == K47Rule::FullTelegram ? K47ReceiveBuffer::kListenerCapacity : K47ReceiveBuffer::kClientCapacity,
                 "K47ReceiveBufferTest", [this](const UINT8* data, UINT32 length) {
                     frames.emplace_back(reinterpret_cast<const char*>(data), length);
                 })
    {
    }
    void feed(const std::string& bytes, std::size_t chunk)
    {
        // A chunk of 0 stands for the whole string in one call. An empty string makes no call at
        // all, which is why the test of the empty chunk calls the callback directly.
        const std::size_t step = chunk == 0 ? std::max<std::size_t>(bytes.size(), 1) : chunk;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            const std::string part = bytes.substr(at, step);
            buffer.readCallbackFunction(reinterpret_cast<const UINT8*>(part.data()), static_cast<UINT32>(part.size()));
        }
    }
    // Declared before buffer because the buffer's callback appends to it: members are built in
    // this order and destroyed in reverse, so the list exists for as long as the buffer does.
    std::vector<std::string> frames;
    K47ReceiveBuffer buffer;
};

struct K47ReassemblyCase
{
    const char* name;
    K47Rule rule;
    std::string stream;
    std::vector<std::string> expected;
};

std::vector<K47ReassemblyCase> k47ReassemblyCases()
{
    const std::string f1 = k47Full(1), f2 = k47Full(2), f3 = k47Full(3);
    K47FullLayout badLength;
    badLength.length = 14000;
    const std::string bad = testsupport::k47FullTelegram(badLength);
    const std::string c1 = k47Compact(1), c2 = k47Compact(2, 80), c3 = k47Compact(3);
    // In the case of the false length, C8 00 is 200 in little-endian order. Five telegrams of 49
    // bytes follow one another, and offset 200 is byte 4 of the fifth (4 * 49 = 196), where no
    // marker stands, so the first is given up and the fifth stays waiting. The explicit sizes 13
    // and 2 of the string literals matter where a literal holds a zero byte, which would otherwise
    // end it.
    return {
        {"full: one telegram waits for the next byte", K47Rule::FullTelegram, f1, {}},
        {"full: exactly 14460 bytes, then one more", K47Rule::FullTelegram, f1 + "T", {f1}},
        {"full: stream begins in the middle of a telegram", K47Rule::FullTelegram,
         f1.substr(9000) + f2 + f3 + "T", {f2, f3}},
        {"full: garbage with a false marker before a telegram", K47Rule::FullTelegram,
         std::string("xyTESTzz\x01\x02TES", 13) + f1 + f2.substr(0, 1), {f1}},
        {"full: a bad length field is skipped", K47Rule::FullTelegram, bad + f2 + f3 + "T", {f2, f3}},
        {"full: a marker split at the end of a chunk of garbage", K47Rule::FullTelegram,
         std::string(5000, 'x') + f1 + f2 + "T", {f1, f2}},
        {"compact: two telegrams, the second waits for the next marker", K47Rule::CompactTelegram, c1 + c2, {c1}},
        {"compact: the next marker releases the second", K47Rule::CompactTelegram, c1 + c2 + "TEST", {c1, c2}},
        {"compact: garbage before a telegram", K47Rule::CompactTelegram, std::string(300, '\x55') + c1 + c3,
         {c1}},
        {"compact: stream begins in the middle of a telegram", K47Rule::CompactTelegram,
         c2.substr(30) + c1 + c3 + "TEST", {c1, c3}},
        // Known to be false once the bytes at its length have arrived.
        {"compact: a length not followed by a marker is skipped", K47Rule::CompactTelegram,
         k47Compact(9, 49).replace(4, 2, std::string("\xC8\x00", 2)) + c1 + c3 + k47Compact(4) + k47Compact(5),
         {c1, c3, k47Compact(4)}},
        {"compact: a length below the head is skipped", K47Rule::CompactTelegram,
         k47Compact(9, 49).replace(4, 2, std::string("\x03\x00", 2)) + c1 + c3, {c1}},
        {"compact: a telegram shorter than its fields", K47Rule::CompactTelegram, k47Compact(1, 20) + c3 + "TEST",
         {k47Compact(1, 20), c3}},
    };
}

} // namespace

TEST(K47ReceiveBufferTest, ReassemblyAtEveryChunkSize)
{
    testsupport::TraceCapture quiet(TLError);
    for (const K47ReassemblyCase& c : k47ReassemblyCases()) {
        // Chunk size 1 splits each marker and length field over several calls, while 0 delivers
        // the stream at once. The frames must be the same whatever the cut.
        for (const std::size_t chunk : {std::size_t(1), std::size_t(1460), std::size_t(4096), std::size_t(0)}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + (chunk == 0 ? "whole" : std::to_string(chunk)));
            K47Frames f(c.rule);
            f.feed(c.stream, chunk);
            ASSERT_EQ(f.frames.size(), c.expected.size());
            for (std::size_t i = 0; i < c.expected.size(); ++i) {
                // Compared inside EXPECT_TRUE so that a failure names the frame and does not print
                // thousands of raw bytes.
                EXPECT_TRUE(f.frames[i] == c.expected[i]) << "frame " << i;
            }
        }
    }
}

TEST(K47ReceiveBufferTest, ChunkLargerThanTheFreeSpaceIsTakenInParts)
{
    // 75 telegrams (more than the 1,000,000 bytes of the buffer) in one
    // chunk: the part that fits is parsed before the rest is taken.
    std::string stream = testsupport::k47FullStream(75) + "T";
    testsupport::TraceCapture trace(TLWarning);
    K47Frames f(K47Rule::FullTelegram);
    // The stream has 75 * 14460 + 1 = 1,084,501 bytes. The first 1,000,000 hold 69 whole telegrams
    // (997,740 bytes) and 2,260 bytes of the next, which has to be joined with the part taken
    // later. The closing T releases telegram 75 and is the one byte left over.
    f.feed(stream, 0);
    ASSERT_EQ(f.frames.size(), 75u);
    EXPECT_EQ(f.frames.back(), stream.substr(74 * 14460, 14460));
    EXPECT_TRUE(trace.contains("readCallbackFunction(): Input buffer space is to small, transferring only 1000000 "
                               "from " +
                               std::to_string(stream.size()) + " bytes."));
    EXPECT_EQ(f.buffer.getFillLevel(), 1u);
    EXPECT_EQ(f.buffer.getSkippedBytes(), 0u);
}

TEST(K47ReceiveBufferTest, GarbageKeepsOnlyAPossibleMarkerStart)
{
    K47Frames f(K47Rule::CompactTelegram);
    // Of these 70,003 bytes just the final TES can still become a marker, so 3 bytes stay. The
    // next feed supplies the missing T and the rest of the telegram, and its trailing TEST
    // releases it.
    f.feed(std::string(70000, 'x') + "TES", 4096);
    EXPECT_EQ(f.buffer.getFillLevel(), 3u);
    f.feed("T" + k47Compact(1).substr(4) + "TEST", 0);
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frames[0], k47Compact(1));
}

TEST(K47ReceiveBufferTest, EmptyChunkKeepsTheBufferedBytes)
{
    K47Frames f(K47Rule::FullTelegram);
    f.feed(k47Full(1).substr(0, 100), 0);
    f.buffer.readCallbackFunction(nullptr, 0);
    EXPECT_EQ(f.buffer.getFillLevel(), 100u);
}
