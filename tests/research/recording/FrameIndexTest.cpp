/*
 * Checks a frame index on its own, without a recording around it: looking up frames by time or
 * file position, its serialized form, and its files. The form is a prefix of 128 bytes, holding
 * the entry count, the duration and the framing policy, followed by 17 bytes per entry. Most tests
 * build such a body with RecordingBuilder or serialize, change some bytes, and read it back
 * through a header that states the body's size. Reading must fail on damage without trusting the
 * stored count, and what was read before the failure stays in the index.
 */
#include "research/recording/FrameIndex.hpp"

#include "support/Hex.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fstream>
#include <sstream>

using namespace vard::research;
using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::RecordingBuilder;
using testsupport::TempDir;
using testsupport::toHex;
using testsupport::TraceCapture;
namespace pt = boost::posix_time;

namespace {

std::string serialize(const FrameIndex& index)
{
    std::ostringstream os;
    index.write(os);
    EXPECT_FALSE(os.fail());
    return os.str();
}

// Copies by range, so zero bytes in the middle do not end the string.
std::string str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// Reads a policy from its stored form: one byte telling whether the trigger belongs to the new
// frame, a count of two bytes, then three bytes per entry (a data type of two bytes and a device
// byte). "00 00 01 22 09 02" is one entry, type 0x2209 from device 2.
FramingPolicy policyFrom(const std::string& hexText)
{
    const Bytes bytes = fromHex(hexText);
    BodyReader in(bytes.data(), bytes.size());
    FramingPolicy p;
    p.read(in);
    return p;
}

// Positions and times both rise and leave gaps, so that lookups can also fall between two frames.
FrameIndex threeFrames()
{
    FrameIndex index;
    index.addFrame(100, pt::milliseconds(0), 1);
    index.addFrame(2000, pt::milliseconds(100), 2);
    index.addFrame(30000, pt::milliseconds(200), 3);
    return index;
}

} // namespace

TEST(FrameIndexTest, LooksUpByTimeAndPosition)
{
    // With `before` false the result is the first frame at or after the key, with true the last
    // frame strictly before it, and -1 if there is none. For 150 ms these are frames 2 and 1; for
    // exactly 100 ms they are 1 and 0. A key ahead of the first frame still gives 0 when `before`
    // is false.
    const FrameIndex index = threeFrames();
    struct Case {
        int ms;
        bool before;
        int expected;
    } cases[] = {
        {150, false, 2}, {150, true, 1}, {100, false, 1}, {100, true, 0}, {0, true, -1},
        {0, false, 0},   {-5, false, 0}, {250, false, -1}, {250, true, 2}, {200, false, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(index.getFrameIndex(pt::milliseconds(c.ms), c.before), c.expected) << c.ms << " " << c.before;
        // The same over positions 100, 2000, 30000 (ms scaled to the positions).
        const INT64 pos = c.ms <= 0 ? 100 + c.ms : (c.ms == 100 ? 2000 : c.ms == 200 ? 30000 : c.ms == 150 ? 2500 : 40000);
        // Each position lies among the positions as its time lies among the times, so one expected
        // value serves both: 150 ms becomes 2500, between 2000 and 30000, and -5 ms becomes 95,
        // just ahead of 100.
        EXPECT_EQ(index.getFrameIndex(pos, c.before), c.expected) << pos << " " << c.before;
    }

    const FrameIndex empty;
    for (bool before : {false, true}) {
        EXPECT_EQ(empty.getFrameIndex(pt::milliseconds(0), before), -1);
        // The cast selects the lookup by position instead of the one by time.
        EXPECT_EQ(empty.getFrameIndex(INT64(0), before), -1);
    }
}

TEST(FrameIndexTest, EqualTimesResolveToTheFirstFrame)
{
    FrameIndex index;
    index.addFrame(0, pt::milliseconds(0), 1);
    index.addFrame(50, pt::milliseconds(40), 1);
    index.addFrame(90, pt::milliseconds(40), 2);
    index.addFrame(130, pt::milliseconds(80), 1);
    // Frames 1 and 2 share 40 ms. The search from 40 on stops at the earlier one, the search
    // before 40 skips both and gives 0, and the search before 41 gives the later one.
    EXPECT_EQ(index.getFrameIndex(pt::milliseconds(40), false), 1);
    EXPECT_EQ(index.getFrameIndex(pt::milliseconds(40), true), 0);
    EXPECT_EQ(index.getFrameIndex(pt::milliseconds(41), true), 2);
}

TEST(FrameIndexTest, EntriesAndDuration)
{
    FrameIndex index;
    EXPECT_EQ(index.getFirstFrame(), nullptr);
    EXPECT_EQ(index.getLastFrame(), nullptr);
    EXPECT_EQ(index.getFrame(0), nullptr);
    EXPECT_EQ(index.getDuration(), pt::milliseconds(0));
    EXPECT_EQ(index.getDataType(), DataTypeFrameIndex);
    // The prefix alone; it has its full length even without entries.
    EXPECT_EQ(index.getSerializedSize(), 128u);

    index = threeFrames();
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index.getFrame(1)->getFilePos(), 2000);
    // An index equal to the size gives null, not the last entry.
    EXPECT_EQ(index.getFrame(3), nullptr);
    EXPECT_EQ(index.getFirstFrame()->getFromDeviceID(), 1);
    EXPECT_EQ(index.getLastFrame()->getTimestamp(), pt::milliseconds(200));
    EXPECT_EQ(index.getDuration(), pt::milliseconds(200));
    EXPECT_EQ(index.getSerializedSize(), 128u + 3 * 17);

    const FrameIndexEntry def;
    EXPECT_EQ(def.getFilePos(), 0);
    EXPECT_EQ(def.getTimestamp(), pt::milliseconds(0));
    EXPECT_EQ(def.getFromDeviceID(), 0);
}

TEST(FrameIndexTest, SerializedForm)
{
    FrameIndex index = threeFrames();
    // Chosen for the edges of the form: a position that needs more than 32 bits and a time with a
    // fraction of a millisecond, 300.999 ms.
    index.addFrame(INT64(5000000000), pt::microseconds(300999), 0xFE);
    const std::string bytes = serialize(index);
    ASSERT_EQ(bytes.size(), 128u + 4 * 17);
    // The last 16 bytes are two big-endian numbers of 8 bytes each: the count 4 at offset 19 and
    // the duration 0x12C = 300 ms at offset 27.
    EXPECT_EQ(toHex(bytes.substr(0, 35)),
              "02 01 46 52 41 4D 45 49 4E 44 45 58 5F 48 45 41 44 45 52 "
              "00 00 00 00 00 00 00 04 00 00 00 00 00 00 01 2C");
    // 27 bytes are a policy of eight entries, 3 + 8 * 3. It ends at 62, and 66 zero bytes fill the
    // prefix up to 128.
    EXPECT_EQ(bytes.substr(35, 27), str(RecordingBuilder::defaultPolicyBytes()));
    EXPECT_EQ(bytes.substr(62, 66), std::string(66, '\0'));
    // Eight bytes of position, eight of time, one of device. The time is cut to 300 ms, not
    // rounded to 301.
    EXPECT_EQ(toHex(bytes.substr(128 + 3 * 17)), "00 00 00 01 2A 05 F2 00 00 00 00 00 00 00 01 2C FE");
    EXPECT_EQ(bytes, str(RecordingBuilder::frameIndexBody(
                         {{100, 0, 1}, {2000, 100, 2}, {30000, 200, 3}, {5000000000, 300, 0xFE}}, 300)));

    FrameIndex back;
    std::istringstream is(bytes);
    back.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, DataTypeFrameIndex));
    ASSERT_FALSE(is.fail());
    ASSERT_EQ(back.size(), 4u);
    // The fourth entry is left out because it lost its 999 microseconds in writing and no longer
    // equals the original; it is checked by itself below.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i], index[i]) << i;
    }
    EXPECT_EQ(back[3].getFilePos(), INT64(5000000000));
    EXPECT_EQ(back[3].getTimestamp(), pt::milliseconds(300));
    EXPECT_EQ(back.getDuration(), pt::milliseconds(300));
    EXPECT_TRUE(back.getFramingPolicy() == FramingPolicy());
}

TEST(FrameIndexTest, DamagedIndexesFail)
{
    const Bytes good = RecordingBuilder::frameIndexBody({{24, 0, 1}, {200, 40, 1}}, 40);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* trace;
        std::size_t entriesRead;
    };
    Bytes badVersion = good;
    badVersion[0] = 1;
    Bytes badMagic = good;
    badMagic[10] = 'x';
    Bytes duplicatePolicy = RecordingBuilder::frameIndexBody({{24, 0, 1}}, 0, fromHex("01 00 02 22 09 FF 22 09 01"));
    // 31 entries make a policy of 96 bytes, past the 128-byte prefix.
    Bytes longPolicy = {0x01, 0x00, 31};
    for (int i = 0; i < 31; ++i) {
        longPolicy.insert(longPolicy.end(), {0x22, static_cast<UINT8>(i), 0xFF});
    }
    Bytes overrun = RecordingBuilder::frameIndexBody({}, 0);
    // Keeps only the fixed fields, so that the long policy starts at 35 and ends at 35 + 96 = 131,
    // three bytes past the prefix.
    overrun.resize(35);
    overrun.insert(overrun.end(), longPolicy.begin(), longPolicy.end());
    overrun.resize(128 + 17, 0);
    // The lowest byte of the count, to match the one entry's worth of bytes just added.
    overrun[26] = 1;
    Bytes farTime = good;
    farTime[128 + 17 + 8] = 0x7F; // the second entry's time: out of range
    // With the last 3 bytes gone, 31 remain for two entries that need 34, so the index is refused
    // before the first is read. An entry with a bad time is found only when its turn comes, so the
    // one before it has already been added.
    const Case cases[] = {
        {"version 1", badVersion, "Error\tBad version of index file", 0},
        {"magic", badMagic, "Error\tMissing magic bytes in index file", 0},
        {"short prefix", Bytes(good.begin(), good.begin() + 40), "", 0},
        {"in the zero fill", Bytes(good.begin(), good.begin() + 100), "", 0},
        {"short entries", Bytes(good.begin(), good.end() - 3), "cannot hold them", 0},
        {"policy repeats a type", duplicatePolicy, "twice", 0},
        {"policy past the prefix", overrun, "Bad framing policy in index file", 0},
        {"entry time out of range", farTime, "out of range", 1},
    };
    for (const auto& c : cases) {
        // A fresh capture and index for each case, so that neither messages nor entries carry
        // over.
        TraceCapture trace;
        FrameIndex index;
        std::istringstream is(str(c.bytes));
        index.read(is, UmboDataHeader(0, static_cast<UINT32>(c.bytes.size()), 0, DataTypeFrameIndex));
        EXPECT_TRUE(is.fail()) << c.name;
        EXPECT_EQ(index.size(), c.entriesRead) << c.name;
        EXPECT_TRUE(trace.contains(c.trace)) << c.name << "\n" << trace.text();
    }
}

TEST(FrameIndexTest, CountBeyondTheBodyIsRefusedBeforeReading)
{
    Bytes bytes = RecordingBuilder::frameIndexBody({{24, 0, 1}}, 0);
    bytes[23] = 0x7F; // about two billion entries (the count is taken in 32 bits)
    TraceCapture trace;
    FrameIndex index;
    std::istringstream is(str(bytes));
    index.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, DataTypeFrameIndex));
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(index.size(), 0u);
    // Memory must not be reserved from the stored count before it has been checked against the
    // body's size, here 145 bytes.
    EXPECT_LT(index.capacity(), 1000u);
    EXPECT_TRUE(trace.contains("cannot hold them"));
}

TEST(FrameIndexTest, PolicyFlagZeroKeepsThePolicy)
{
    FrameIndex index;
    // Differs from the default policy in its first byte, so the checks below can tell a kept
    // policy from a reset one.
    const FramingPolicy own = policyFrom("00 00 01 22 27 04");
    index.setFramingPolicy(own);
    // The fill after the fixed fields is skipped whatever it holds.
    Bytes bytes = RecordingBuilder::frameIndexBody({{24, 0, 1}}, 0, Bytes(93, 0xEE), 2, 0);
    std::istringstream is(str(bytes));
    index.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, DataTypeFrameIndex));
    ASSERT_FALSE(is.fail());
    EXPECT_EQ(index.size(), 1u);
    EXPECT_TRUE(index.getFramingPolicy() == own);
    EXPECT_FALSE(index.getFramingPolicy().getTriggerBelongsToNewFrame());
}

TEST(FrameIndexTest, StoredPolicyReplacesTheOwn)
{
    FrameIndex index;
    const Bytes bytes = RecordingBuilder::frameIndexBody({}, 0, fromHex("00 00 01 22 09 02"));
    std::istringstream is(str(bytes));
    index.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, DataTypeFrameIndex));
    ASSERT_FALSE(is.fail());
    EXPECT_FALSE(index.getFramingPolicy().getTriggerBelongsToNewFrame());
    // The trigger is bound to device 2, so the same type from device 3 is none.
    EXPECT_TRUE(index.getFramingPolicy().isTrigger(DataTypeScanPointList, 2));
    EXPECT_FALSE(index.getFramingPolicy().isTrigger(DataTypeScanPointList, 3));
    // Written back in the same form.
    EXPECT_EQ(serialize(index), str(bytes));
}

TEST(FrameIndexTest, RefusesAPolicyTooLargeToStore)
{
    std::string hexText = "01 00 0A";
    for (int i = 0; i < 10; ++i) {
        // Nine characters per entry, which the shortening to nine entries below relies on.
        hexText += " 22 0" + std::to_string(i) + " FF";
    }
    const FramingPolicy tooLarge = policyFrom(hexText);
    // 3 + 10 * 3 bytes.
    ASSERT_EQ(tooLarge.getSerializedSize(), 33u);
    FrameIndex index;
    TraceCapture trace;
    index.setFramingPolicy(tooLarge);
    EXPECT_TRUE(trace.contains("Error\tToo many entries (10 ) in the FramingPolicy object! Ignoring."));
    // The refused policy leaves the one in use untouched, here the default.
    EXPECT_TRUE(index.getFramingPolicy() == FramingPolicy());

    // Drops the last entry's nine characters and turns the count "0A" into "09"; both must change
    // together, or the count would not match the entries.
    const FramingPolicy nine = policyFrom(hexText.substr(0, hexText.size() - 9).replace(7, 1, "9"));
    ASSERT_EQ(nine.getSerializedSize(), 30u);
    index.setFramingPolicy(nine);
    EXPECT_TRUE(index.getFramingPolicy() == nine);
}

TEST(FrameIndexTest, Files)
{
    TempDir dir;
    const std::string path = dir.file("rec.umrx").string();
    const FrameIndex index = threeFrames();
    ASSERT_TRUE(index.writeFile(path.c_str()));
    // The file is the serialized form and nothing else: 179 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 128u + 3 * 17);

    // Read entries are appended to those present.
    FrameIndex back;
    back.addFrame(1, pt::milliseconds(1), 9);
    ASSERT_TRUE(back.readFile(path.c_str()));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[1], index[0]);
    EXPECT_EQ(back[3], index[2]);

    FrameIndex none;
    EXPECT_FALSE(none.readFile(dir.file("missing.umrx").string().c_str()));
    // A null path is reported as a failure, as a missing file is.
    EXPECT_FALSE(none.readFile(nullptr));
    EXPECT_FALSE(index.writeFile(dir.file("no/such/dir.umrx").string().c_str()));

    // A file cut short, or holding trailing bytes: only the short one fails.
    const std::string bytes = serialize(index);
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the next line reads them.
    std::ofstream(dir.file("short.umrx"), std::ios::binary) << bytes.substr(0, bytes.size() - 1);
    EXPECT_FALSE(none.readFile(dir.file("short.umrx").string().c_str()));
    std::ofstream(dir.file("long.umrx"), std::ios::binary) << bytes << "xyz";
    FrameIndex longer;
    EXPECT_TRUE(longer.readFile(dir.file("long.umrx").string().c_str()));
    EXPECT_EQ(longer.size(), 3u);
}

TEST(FrameIndexTest, EntryForms)
{
    // Eight different bytes in the position reveal the byte order, and a negative time shows that
    // the sign survives: -25 is stored in two's complement, ending in E7.
    const FrameIndexEntry e(INT64(0x0102030405060708), pt::milliseconds(-25), 7);
    std::ostringstream os;
    ASSERT_TRUE(e.write(os));
    EXPECT_EQ(toHex(os.str()), "01 02 03 04 05 06 07 08 FF FF FF FF FF FF FF E7 07");
    FrameIndexEntry back;
    std::istringstream is(os.str());
    ASSERT_TRUE(back.read(is));
    EXPECT_EQ(back, e);
    // The stream held one entry, so a second read finds nothing and must say so.
    EXPECT_FALSE(back.read(is));

    // Unset times are stored as 0 ms, so that they read back.
    std::ostringstream unset;
    ASSERT_TRUE(FrameIndexEntry(5, pt::time_duration(pt::not_a_date_time), 1).write(unset));
    EXPECT_EQ(toHex(unset.str().substr(8, 8)), "00 00 00 00 00 00 00 00");

    std::ostringstream failed;
    // A stream that has already failed must be left alone: the entry reports false, and neither it
    // nor a whole index puts out a byte.
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(e.write(failed));
    threeFrames().write(failed);
    EXPECT_TRUE(failed.str().empty());
}
