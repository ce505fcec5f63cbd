// Also built into the converter's test program: RANGORAM_CONVERTER_BUILD
// changes code under test here.
#include "research/recording/RepairUMRFile.hpp"

#include "research/recording/FrameIndexer.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UMRStreamOut.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>

using namespace vard::research;
using namespace boost::posix_time;
using testsupport::BlobMessage;
using testsupport::Bytes;
using testsupport::RecordingBuilder;
using testsupport::TempDir;
using testsupport::TraceCapture;
namespace fs = std::filesystem;

namespace {

// Bodies hold no 0xAF, so no magic word appears inside them unless a test
// puts one there.
Bytes body(std::size_t size, std::uint8_t fill = 1)
{
    return Bytes(size, fill);
}

Bytes trailerBytes(std::uint32_t prev, const ptime& t)
{
    RecordingBuilder::Record r;
    r.prevSize = prev;
    r.dataType = 0x6120;
    r.time = t;
    return RecordingBuilder::headerBytes(r);
}

Bytes readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    Bytes bytes(fs::file_size(p));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes prefix(const Bytes& a, std::int64_t n)
{
    return Bytes(a.begin(), a.begin() + n);
}

// The file begins with `kept`; what follows is what the repair appended: a
// frame index of the records kept (unless the last kept one is one) and the
// trailer, so the readers open the file and find the index.
void expectKeptThenClosed(const fs::path& p, const Bytes& kept)
{
    const Bytes after = readAll(p);
    ASSERT_GE(after.size(), kept.size());
    EXPECT_EQ(prefix(after, static_cast<std::int64_t>(kept.size())), kept);
    if (after.size() > kept.size() + 24) {
        FrameIndexer indexer;
        EXPECT_TRUE(indexer.readFile(p.string().c_str(), true));
        EXPECT_TRUE(indexer.getUMRContainsAnyIndex());
    }
}

// The bodies of the data records (neither frame index nor trailer) of a file
// the reader opens.
std::vector<Bytes> dataBodies(const fs::path& p)
{
    std::vector<Bytes> bodies;
    UMRFileIn in(p.string(), false);
    for (const UmboDataHeader* h = in.firstMsg(); h != nullptr && !in.isAtEnd();) {
        const UINT16 type = h->getDataType();
        BlobMessage m;
        h = in.readMsg(m, true);
        if (type != DataTypeFrameIndex) {
            bodies.push_back(m.body());
        }
    }
    return bodies;
}

// The repair run while files may grow to `bytes` only, as on a disk that
// runs full.
bool repairWithFilesUpTo(const fs::path& p, std::int64_t bytes)
{
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) {
        ADD_FAILURE() << "getrlimit";
        return true;
    }
    rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ADD_FAILURE() << "setrlimit";
        return true;
    }
    const bool repaired = repairUMRFile(p.string());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    return repaired;
}

struct RepairCase {
    const char* name;
    std::function<RecordingBuilder()> build;
    bool result;
    // The file expected afterwards; null: unchanged.
    std::function<Bytes(const RecordingBuilder&)> expected;
    const char* trace;
};

TEST(RepairUMRFileTest, DamagedFixtures)
{
    const RepairCase cases[] = {
        {"closed recording",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).close()); }, true,
         nullptr, "' is valid and does not have to be repaired."},
        {"100 bytes after the trailer",
         [] { return std::move(RecordingBuilder().add(0x2209, body(10)).close().addRaw(Bytes(100, 'x'))); }, true,
         [](const RecordingBuilder& b) { return prefix(b.bytes(), b.size() - 100); },
         "contained 100 extra bytes after the valid UMR trailer - truncated those successfully."},
        {"last record 10 bytes short",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).add(0x2209, body(30)).cutEnd(10)); },
         true,
         [](const RecordingBuilder& b) { return prefix(b.bytes(), b.offsetOf(2)); },
         "needed to be truncated to 78 out of 122 bytes, i.e. 44 bytes were removed successfully. A frame index "
         "and the trailer were appended (193 bytes; the repaired file has 271 bytes)."},
        {"no trailer after a complete record",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20))); }, true,
         [](const RecordingBuilder& b) { return b.bytes(); },
         "needed to be truncated to 78 out of 78 bytes, i.e. 0 bytes were removed successfully. A frame index and "
         "the trailer were appended (193 bytes; the repaired file has 271 bytes)."},
        {"partial trailer after the frame index",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).close().cutEnd(5)); },
         true,
         [](const RecordingBuilder& b) {
             return concat(prefix(b.bytes(), b.offsetOf(3)), trailerBytes(145, b.record(2).time));
         },
         "needed to be truncated to 247 out of 266 bytes, i.e. 19 bytes were removed successfully. The trailer was "
         "appended (24 bytes; the repaired file has 271 bytes)."},
        {"garbage after the last complete record",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).addRaw(Bytes(21, 'g'))); },
         true, [](const RecordingBuilder& b) { return prefix(b.bytes(), 78); },
         "needed to be truncated to 78 out of 99 bytes, i.e. 21 bytes"},
        // One complete record, cut where the next header would begin or
        // inside that header: the record is kept.
        {"one record alone",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).cutEnd(44)); }, true,
         [](const RecordingBuilder& b) { return prefix(b.bytes(), 34); },
         "needed to be truncated to 34 out of 34 bytes, i.e. 0 bytes were removed successfully."},
        {"one record and a byte of the next header",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).cutEnd(43)); }, true,
         [](const RecordingBuilder& b) { return prefix(b.bytes(), 34); },
         "needed to be truncated to 34 out of 35 bytes"},
        {"one record and 23 bytes of the next header",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).cutEnd(21)); }, true,
         [](const RecordingBuilder& b) { return prefix(b.bytes(), 34); },
         "needed to be truncated to 34 out of 57 bytes"},
        {"garbage only", [] { return std::move(RecordingBuilder().addRaw(Bytes(5000, 'g'))); }, false, nullptr,
         "Error\tNo UMR header found in file '"},
        {"one header followed by garbage",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).addRaw(Bytes(300, 'g'))); }, false, nullptr,
         "contains one valid UMR header at the beginning, but no further valid header was found. This is weird. "
         "Aborting."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path p = dir.file("rec.umr");
        const RecordingBuilder b = c.build();
        b.writeFile(p);
        TraceCapture trace;
        EXPECT_EQ(repairUMRFile(p.string()), c.result);
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        expectKeptThenClosed(p, c.expected ? c.expected(b) : b.bytes());
        if (c.result) {
            // The reader opens what the repair left, and a second repair has
            // nothing to do.
            EXPECT_NO_THROW(UMRFileIn(p.string(), false));
            TraceCapture again;
            EXPECT_TRUE(repairUMRFile(p.string()));
            EXPECT_TRUE(again.contains("' is valid and does not have to be repaired.")) << again.text();
        }
    }
}

TEST(RepairUMRFileTest, RepairedRecordingsOpenAsTheirHeadersSay)
{
    TempDir dir;
    // The dropped record's time becomes the recording's last time.
    {
        const fs::path p = dir.file("short.umr");
        RecordingBuilder b;
        b.add(0x6201, body(10)).add(0x2209, body(20)).add(0x2209, body(30), 1, b.defaultStartTime() + seconds(3));
        b.cutEnd(10).writeFile(p);
        ASSERT_TRUE(repairUMRFile(p.string()));
        UMRFileIn in(p.string(), false);
        EXPECT_EQ(in.getTotalDuration(), seconds(3));
    }
    // A stored index behind a partial trailer is found again.
    {
        const fs::path p = dir.file("index.umr");
        RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).add(0x2209, body(30)).close().cutEnd(7).writeFile(p);
        ASSERT_TRUE(repairUMRFile(p.string()));
        FrameIndexer indexer;
        EXPECT_TRUE(indexer.readFile(p.string().c_str(), true));
        EXPECT_TRUE(indexer.getIndexIsInUMR());
        EXPECT_EQ(indexer.getFrameIndex().size(), 2u);
    }
    // A recording the writer did not close (the program died after its last
    // record): every record written has reached the file, and the repair
    // gives it a trailer.
    {
        const fs::path p = dir.file("written.umr");
        {
            std::ofstream file(p, std::ios::binary);
            UMRStreamOut out(file);
            for (int i = 0; i < 5; ++i) {
                ASSERT_TRUE(out.write(BlobMessage(DataTypeScanPointList, body(100 + static_cast<std::size_t>(i))), 1,
                                      ptime(not_a_date_time)));
            }
            fs::copy_file(p, dir.file("copy.umr"));
            EXPECT_EQ(fs::file_size(dir.file("copy.umr")), 5u * 24u + 510u);
        }
        ASSERT_TRUE(repairUMRFile(dir.file("copy.umr").string()));
        FrameIndexer indexer;
        EXPECT_TRUE(indexer.readFile(dir.file("copy.umr").string().c_str(), true));
        EXPECT_EQ(indexer.getFrameIndex().size(), 5u);
    }
}

// Bytes that belong to no record: a header that magic words in them seem
// to begin, with a size that reaches past the end of the file.
Bytes garbageWithAFakeHeader(std::size_t n)
{
    RecordingBuilder::Record fake;
    fake.size = 0x00100000;
    fake.prevSize = 30;
    fake.dataType = 0x2209;
    fake.time = RecordingBuilder::defaultStartTime();
    Bytes bytes(n, 'g');
    const Bytes header = RecordingBuilder::headerBytes(fake);
    std::copy(header.begin(), header.end(), bytes.begin() + 5);
    return bytes;
}

// Where the chain of sizes breaks, the walk searches on for the next record
// that the chain vouches for: the records on both sides stay, and only the
// end of the file is cut. A file that does not begin with its first header
// cannot be mended by cutting its end.
TEST(RepairUMRFileTest, BrokenChainsAreWalkedPast)
{
    struct BreakCase {
        const char* name;
        std::function<RecordingBuilder()> build;
        // The bodies of the records the repaired file holds.
        std::vector<Bytes> bodies;
        std::vector<const char*> traces;
    };
    const BreakCase cases[] = {
        {"the second record's size is 10 bytes short",
         [] {
             RecordingBuilder b;
             b.add(0x6201, body(10)).add(0x2209, body(30)).add(0x2209, body(30, 3)).close();
             b.record(1).size = 20;
             return b;
         },
         {body(10), body(30, 3)},
         {"could not be read; 30 bytes after its header were skipped",
          "' was rewritten with its 2 intact records: 88 out of 352 bytes were kept"}},
        {"garbage in the middle and a cut tail",
         [] {
             return std::move(RecordingBuilder()
                                  .add(0x6201, body(10))
                                  .add(0x2209, body(30))
                                  .addRaw(garbageWithAFakeHeader(37))
                                  .add(0x2209, body(30, 2))
                                  .add(0x2209, body(40))
                                  .cutEnd(5));
         },
         {body(10), body(30), body(30, 2)},
         {"' is damaged: 37 bytes at 1 place were skipped, the first at byte 88.",
          "' was rewritten with its 3 intact records: 142 out of 238 bytes were kept, i.e. 96 bytes were removed "
          "successfully (37 bytes at 1 place were skipped)."}},
        {"garbage before the first header",
         [] { return std::move(RecordingBuilder().addRaw(Bytes(5, 'j')).add(0x2209, body(10)).close()); },
         {body(10)}, {"' is damaged: 5 bytes at 1 place were skipped, the first at byte 0."}},
        // A copied range that ends one byte short of a record, put in front
        // of that record's original: the copy links back, its header is the
        // original's, its body differs in the last byte, garbage follows it.
        // The original, which links on, is the record kept.
        {"a copy cut short in front of its original",
         [] {
             RecordingBuilder b;
             b.add(0x6201, body(10, 1)).add(0x6201, body(12, 2));
             RecordingBuilder::Record copy;
             copy.prevSize = 12;
             copy.size = 14;
             copy.deviceId = 1;
             copy.dataType = 0x6201;
             copy.time = b.record(1).time + RecordingBuilder::defaultStep();
             Bytes copied = concat(RecordingBuilder::headerBytes(copy), body(13, 3));
             copied.push_back(9);
             b.addRaw(concat(copied, Bytes(5, 'j')));
             b.add(0x6201, body(14, 3), 1, copy.time).add(0x6201, body(16, 4)).close();
             return b;
         },
         {body(10, 1), body(12, 2), body(14, 3), body(16, 4)},
         {"The record of type 0x6201 at position 70 of UMR file '",
          "' is damaged: 19 bytes at 1 place were skipped; 1 record could not be read, the first at byte 70."}},
        // The trailer lost, and the last record earlier than the one before
        // it by less than a recording lasts: records out of order, all kept,
        // and the repaired file ends at the latest time so that it opens.
        {"records out of order in a file cut off after a record",
         [] {
             const ptime start = RecordingBuilder::defaultStartTime();
             return std::move(RecordingBuilder()
                                  .add(0x6201, body(10), 1, start + milliseconds(20))
                                  .add(0x2209, body(30), 1, start));
         },
         {body(10), body(30)},
         {"(the recording was truncated after its last complete record; the time at its end lay before its first "
          "record's and was set to its latest record's)."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path p = dir.file("rec.umr");
        const RecordingBuilder b = c.build();
        b.writeFile(p);
        TraceCapture trace;
        EXPECT_TRUE(repairUMRFile(p.string()));
        for (const char* line : c.traces) {
            EXPECT_TRUE(trace.contains(line)) << line << "\n" << trace.text();
        }
        // Read without passing any damage: the copy holds none.
        EXPECT_EQ(dataBodies(p), c.bodies);
        EXPECT_FALSE(fs::exists(p.string() + ".repairing"));
    }
}

// A recording damaged in the middle and cut off before its trailer: the
// repair keeps every intact record on both sides of the damage, and the
// survey before it says what it keeps and drops.
TEST(RepairUMRFileTest, RepairedRecordingDamagedInTheMiddleYieldsEveryIntactRecord)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    RecordingBuilder b;
    b.add(0x6201, body(10));
    for (int i = 0; i < 3; ++i) {
        b.add(0x2209, body(30, static_cast<std::uint8_t>(i + 1)));
    }
    b.addRaw(garbageWithAFakeHeader(200));
    for (int i = 3; i < 7; ++i) {
        b.add(0x2209, body(30, static_cast<std::uint8_t>(i + 1)));
    }
    b.cutEnd(12);
    b.writeFile(p);
    const std::size_t intact = b.recordCount() - 1;

    const UMRRepairPlan plan = planUMRRepair(p.string());
    EXPECT_EQ(plan.verdict, UMRRepairPlan::Verdict::CutAndAppendTrailer);
    EXPECT_TRUE(plan.rewrite);
    EXPECT_EQ(plan.keptRecords, intact);
    EXPECT_EQ(plan.keptBytes(), static_cast<INT64>(34 + 6 * 54));
    EXPECT_EQ(plan.bytesCut(), 242);
    EXPECT_EQ(plan.damage.describe(), "200 bytes at 1 place were skipped");
    EXPECT_EQ(plan.bytesOutsideChain, 200);
    EXPECT_EQ(fs::file_size(p), static_cast<std::uintmax_t>(b.size())) << "planning changes nothing";
    ASSERT_TRUE(repairUMRFile(p.string()));
    EXPECT_EQ(static_cast<INT64>(fs::file_size(p)), plan.repairedSize());

    FrameIndexer indexer;
    ASSERT_TRUE(indexer.readFile(p.string().c_str(), true));
    EXPECT_TRUE(indexer.getIndexIsInUMR());
    std::vector<INT64> framePositions;
    for (const auto& entry : indexer.getFrameIndex()) {
        framePositions.push_back(entry.getFilePos());
    }
    std::vector<INT64> scanPositions;
    for (std::size_t i = 1; i < intact; ++i) {
        scanPositions.push_back(34 + static_cast<INT64>(i - 1) * 54);
    }
    EXPECT_EQ(framePositions, scanPositions);

    std::vector<Bytes> expected;
    for (std::size_t i = 0; i < intact; ++i) {
        expected.push_back(b.record(i).body);
    }
    EXPECT_EQ(dataBodies(p), expected);
}

// One header in the middle whose size points past the end of the file, in a
// recording without a trailer: the records after it are kept too. The record
// whose size is wrong is lost, since its body cannot be delimited.
TEST(RepairUMRFileTest, BadSizeInTheMiddleKeepsTheIntactRecordsAfterIt)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    RecordingBuilder b;
    for (int i = 0; i < 8; ++i) {
        b.add(0x2209, body(static_cast<std::size_t>(30 + i), static_cast<std::uint8_t>(i + 1)));
    }
    b.record(3).size = 0x7FFFFFFF;
    b.cutEnd(5);
    b.writeFile(p);
    ASSERT_EQ(b.size(), 24 * 8 + 8 * 30 + 28 - 5);

    const UMRRepairPlan plan = planUMRRepair(p.string());
    EXPECT_EQ(plan.keptRecords, 6u);
    EXPECT_EQ(plan.damage.lostRecords, 1u);
    TraceCapture trace;
    ASSERT_TRUE(repairUMRFile(p.string())) << trace.text();
    EXPECT_FALSE(trace.contains(" -")) << "no negative figures\n" << trace.text();

    FrameIndexer indexer;
    ASSERT_TRUE(indexer.readFile(p.string().c_str(), true));
    EXPECT_EQ(indexer.getFrameIndex().size(), 6u);
    std::vector<Bytes> expected;
    for (int i : {0, 1, 2, 4, 5, 6}) {
        expected.push_back(b.record(static_cast<std::size_t>(i)).body);
    }
    EXPECT_EQ(dataBodies(p), expected);
}

TEST(RepairUMRFileTest, MissingFileFails)
{
    TempDir dir;
    TraceCapture trace;
    EXPECT_FALSE(repairUMRFile(dir.file("none.umr").string()));
    EXPECT_TRUE(trace.contains("Error\tFailed to open UMR file '")) << trace.text();
}

// Files over 8,000,000 bytes are walked whole: a break in the front part is
// found, the damaged end is cut, and every intact record is kept.
TEST(RepairUMRFileTest, WalksTheWholeOfALargeFile)
{
    // About 20,000,000 bytes of records with 1,000,000-byte bodies, written
    // as a sparse file. The second record's size is 100 bytes short; the last
    // record is cut short.
    TempDir dir;
    const fs::path p = dir.file("large.umr");
    RecordingBuilder b;
    while (b.size() < 20000000) {
        b.addZeros(0x2209, 1000000);
    }
    b.record(1).size = 999900;
    b.cutEnd(10);
    b.writeFile(p);

    TraceCapture trace;
    EXPECT_TRUE(repairUMRFile(p.string())) << trace.text();
    EXPECT_TRUE(trace.contains("1 record could not be read")) << trace.text();
    FrameIndexer indexer;
    ASSERT_TRUE(indexer.readFile(p.string().c_str(), true));
    EXPECT_TRUE(indexer.getUMRContainsAnyIndex());
    EXPECT_EQ(indexer.getFrameIndex().size(), b.recordCount() - 2);
}

// A disk that runs full while the trailer is written leaves no partial
// trailer behind: the file ends after its last complete record, as before
// the trailer was begun, and the repair reports the failure.
TEST(RepairUMRFileTest, TrailerCutShortByAFullDiskIsRemovedAgain)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    RecordingBuilder b;
    b.add(0x6201, body(10)).add(0x2209, body(20)).addRaw(Bytes(21, 'g'));
    b.writeFile(p);
    const std::int64_t records = 78; // the two complete records
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(p)), records + 21);

    // Files may grow to 14 bytes into the trailer while the repair runs.
    {
        TraceCapture trace(TLError);
        EXPECT_FALSE(repairWithFilesUpTo(p, records + 14));
        EXPECT_TRUE(trace.contains("Could not write correct UMRTrailer to UMR file '")) << trace.text();
    }
    EXPECT_EQ(readAll(p), prefix(b.bytes(), records));

    // With room on the disk again, the same file is repaired.
    TraceCapture trace;
    EXPECT_TRUE(repairUMRFile(p.string()));
    expectKeptThenClosed(p, prefix(b.bytes(), records));
}

// A repair that copies the intact records replaces the recording with a
// copy of the same mode, written under a name of its own: a file named like
// the copy of an earlier repair, or anybody's, stays as it is, and nothing is
// left beside the recording. When the copy cannot be written whole (a full
// disk), the recording stays as it was.
TEST(RepairUMRFileTest, ACopyKeepsTheModeAndOverwritesNoOtherFile)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    RecordingBuilder b;
    b.add(0x6201, body(10)).add(0x2209, body(2000)).addRaw(Bytes(13, 'g')).add(0x2209, body(3000)).close();
    b.writeFile(p);
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path other = dir.file("rec.umr.repairing");
    std::ofstream(other) << "not the repair's";

    const auto names = [&] {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            n.push_back(e.path().filename().string());
        }
        std::sort(n.begin(), n.end());
        return n;
    };
    const std::vector<std::string> before = names();
    const Bytes damaged = readAll(p);

    // Files may only grow to half the recording: the copy fails.
    {
        TraceCapture trace(TLError);
        EXPECT_FALSE(repairWithFilesUpTo(p, static_cast<std::int64_t>(damaged.size() / 2)));
        EXPECT_TRUE(trace.contains("Could not write the repaired copy of UMR file '")) << trace.text();
        EXPECT_TRUE(trace.contains("Aborting; the file was left as it was.")) << trace.text();
    }
    EXPECT_EQ(readAll(p), damaged);
    EXPECT_EQ(names(), before);

    TraceCapture trace;
    ASSERT_TRUE(repairUMRFile(p.string())) << trace.text();
    EXPECT_EQ(names(), before);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::ifstream in(other);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the repair's");
    EXPECT_EQ(dataBodies(p), (std::vector<Bytes>{body(10), body(2000), body(3000)}));
}

} // namespace
