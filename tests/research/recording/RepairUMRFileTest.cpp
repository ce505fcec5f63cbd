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

#include <filesystem>
#include <fstream>
#include <functional>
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
         [](const RecordingBuilder& b) {
             return concat(prefix(b.bytes(), b.offsetOf(2)), trailerBytes(20, b.record(2).time));
         },
         "needed to be truncated to 102 out of 122 bytes, i.e. 20 bytes were removed successfully."},
        {"no trailer after a complete record",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20))); }, true,
         [](const RecordingBuilder& b) { return concat(b.bytes(), trailerBytes(20, b.record(1).time)); },
         "needed to be truncated to 102 out of 78 bytes, i.e. -24 bytes were removed successfully."},
        {"partial trailer after the frame index",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).close().cutEnd(5)); },
         true,
         [](const RecordingBuilder& b) {
             return concat(prefix(b.bytes(), b.offsetOf(3)), trailerBytes(145, b.record(2).time));
         },
         "needed to be truncated to 271 out of 266 bytes, i.e. -5 bytes were removed successfully."},
        {"garbage after the last complete record",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).addRaw(Bytes(21, 'g'))); },
         true, [](const RecordingBuilder& b) { return concat(prefix(b.bytes(), 78), trailerBytes(20, b.record(1).time)); },
         "needed to be truncated to 102 out of 99 bytes"},
        // One complete record, cut where the next header would begin or
        // inside that header: the record is kept.
        {"one record alone",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).cutEnd(44)); }, true,
         [](const RecordingBuilder& b) { return concat(prefix(b.bytes(), 34), trailerBytes(10, b.record(0).time)); },
         "needed to be truncated to 58 out of 34 bytes, i.e. -24 bytes were removed successfully."},
        {"one record and a byte of the next header",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).cutEnd(43)); }, true,
         [](const RecordingBuilder& b) { return concat(prefix(b.bytes(), 34), trailerBytes(10, b.record(0).time)); },
         "needed to be truncated to 58 out of 35 bytes"},
        {"one record and 23 bytes of the next header",
         [] { return std::move(RecordingBuilder().add(0x6201, body(10)).add(0x2209, body(20)).cutEnd(21)); }, true,
         [](const RecordingBuilder& b) { return concat(prefix(b.bytes(), 34), trailerBytes(10, b.record(0).time)); },
         "needed to be truncated to 58 out of 57 bytes"},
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
        EXPECT_EQ(readAll(p), c.expected ? c.expected(b) : b.bytes());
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
        bool result;
        // The file expected afterwards; null: unchanged.
        std::function<Bytes(const RecordingBuilder&)> expected;
        std::vector<const char*> traces;
    };
    const BreakCase cases[] = {
        {"the second record's body is 10 bytes longer than its size says",
         [] {
             RecordingBuilder b;
             b.add(0x6201, body(10)).add(0x2209, body(30)).add(0x2209, body(30)).close();
             b.record(1).size = 20;
             return b;
         },
         true, nullptr,
         {"' has 10 bytes in 1 place(s) outside its chain of message sizes, the first at byte 78;",
          "' is valid and does not have to be repaired."}},
        {"garbage in the middle and a cut tail",
         [] {
             return std::move(RecordingBuilder()
                                  .add(0x6201, body(10))
                                  .add(0x2209, body(30))
                                  .addRaw(garbageWithAFakeHeader(37))
                                  .add(0x2209, body(30))
                                  .add(0x2209, body(40))
                                  .cutEnd(5));
         },
         true,
         [](const RecordingBuilder& b) {
             return concat(prefix(b.bytes(), b.offsetOf(3)), trailerBytes(30, b.record(3).time));
         },
         {"' has 37 bytes in 1 place(s) outside its chain of message sizes, the first at byte 88;",
          "needed to be truncated to 203 out of 238 bytes, i.e. 35 bytes were removed successfully."}},
        {"garbage before the first header",
         [] { return std::move(RecordingBuilder().addRaw(Bytes(5, 'j')).add(0x2209, body(10)).close()); }, false,
         nullptr, {"' begins with 5 bytes before its first UMR header"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path p = dir.file("rec.umr");
        const RecordingBuilder b = c.build();
        b.writeFile(p);
        TraceCapture trace;
        EXPECT_EQ(repairUMRFile(p.string()), c.result);
        for (const char* line : c.traces) {
            EXPECT_TRUE(trace.contains(line)) << line << "\n" << trace.text();
        }
        EXPECT_EQ(readAll(p), c.expected ? c.expected(b) : b.bytes());
    }
}

// A recording damaged in the middle and cut off before its trailer: after
// the repair the indexer finds every scan, and a reader that passes broken
// chains reads every intact record on both sides of the damage.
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
    EXPECT_EQ(plan.bytesCut(), 42);
    EXPECT_EQ(plan.bytesOutsideChain, 200);
    EXPECT_EQ(fs::file_size(p), static_cast<std::uintmax_t>(b.size())) << "planning changes nothing";
    ASSERT_TRUE(repairUMRFile(p.string()));

    FrameIndexer indexer;
    ASSERT_TRUE(indexer.readFile(p.string().c_str(), true));
    std::vector<INT64> framePositions;
    for (const auto& entry : indexer.getFrameIndex()) {
        framePositions.push_back(entry.getFilePos());
    }
    std::vector<INT64> scanPositions;
    for (std::size_t i = 1; i < intact; ++i) {
        scanPositions.push_back(b.offsetOf(i));
    }
    EXPECT_EQ(framePositions, scanPositions);

    UMRFileIn in(p.string(), false);
    in.setPassBrokenChain(true);
    std::vector<Bytes> bodies;
    TraceCapture trace;
    for (const UmboDataHeader* h = in.firstMsg(); h != nullptr && !in.isAtEnd();) {
        BlobMessage m;
        h = in.readMsg(m, true);
        bodies.push_back(m.body());
    }
    ASSERT_EQ(bodies.size(), intact);
    for (std::size_t i = 0; i < intact; ++i) {
        EXPECT_EQ(bodies[i], b.record(i).body) << "record " << i;
    }
    EXPECT_EQ(in.getNumChainBreaks(), 1u);
    EXPECT_EQ(in.getNumSkippedBytes(), 200);
    EXPECT_TRUE(trace.contains("Magic word mismatch. Resynced automatically. 200 bytes lost.")) << trace.text();

    // Without passing broken chains, reading fails at the damage.
    UMRFileIn strict(p.string(), false);
    BlobMessage m;
    EXPECT_THROW(
        {
            for (const UmboDataHeader* h = strict.firstMsg(); h != nullptr && !strict.isAtEnd();) {
                h = strict.readMsg(m, true);
            }
        },
        std::ios_base::failure);
}

TEST(RepairUMRFileTest, MissingFileFails)
{
    TempDir dir;
    TraceCapture trace;
    EXPECT_FALSE(repairUMRFile(dir.file("none.umr").string()));
    EXPECT_TRUE(trace.contains("Error\tFailed to open UMR file '")) << trace.text();
}

// Files over 8,000,000 bytes are walked over their tail only: a break in the
// front part goes unseen (and the verdict says so), the damaged end is cut.
TEST(RepairUMRFileTest, WalksOnlyTheTailOfALargeFile)
{
    // About 20,000,000 bytes of records with 1,000,000-byte bodies, written
    // as a sparse file. The second record's size is 100 bytes short, a break
    // that only a walk from the start would find; the last record is cut short.
    TempDir dir;
    const fs::path p = dir.file("large.umr");
    RecordingBuilder b;
    while (b.size() < 20000000) {
        b.addZeros(0x2209, 1000000);
    }
    b.record(1).size = 999900;
    b.cutEnd(10);
    // A magic word inside a body just after the jump point that links back
    // to no record: taken for a header, it would cut real records.
    const std::int64_t fakeAt = b.size() - 8000000 + 8;
    std::size_t holder = 0;
    while (b.offsetOf(holder + 1) <= fakeAt) {
        ++holder;
    }
    RecordingBuilder::Record fake;
    fake.prevSize = 77;
    fake.size = 5;
    fake.dataType = 0x2209;
    fake.time = b.defaultStartTime();
    Bytes holderBody(static_cast<std::size_t>(fakeAt - b.offsetOf(holder) - 24), 0);
    const Bytes fakeHeader = RecordingBuilder::headerBytes(fake);
    holderBody.insert(holderBody.end(), fakeHeader.begin(), fakeHeader.end());
    b.record(holder).body = holderBody;
    b.writeFile(p);

    TraceCapture trace;
    EXPECT_TRUE(repairUMRFile(p.string())) << trace.text();
    EXPECT_TRUE(trace.contains("Only the last 8000000 bytes of UMR file '")) << trace.text();
    const std::size_t last = b.recordCount() - 1;
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(p)), b.offsetOf(last) + 24);
    std::ifstream in(p, std::ios::binary);
    UmboDataHeader h;
    in.seekg(b.offsetOf(holder));
    ASSERT_TRUE(h.init(in, false));
    EXPECT_EQ(h.getSizeOfThisMsg(), 1000000u);
    in.seekg(b.offsetOf(last));
    ASSERT_TRUE(h.init(in, false));
    EXPECT_EQ(h.getDataType(), 0x6120);
    EXPECT_EQ(h.getSizeOfPrevMsg(), 1000000u);
    EXPECT_EQ(h.getTimestamp(), b.readTime(last));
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
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limit = saved;
        limit.rlim_cur = static_cast<rlim_t>(records + 14);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        TraceCapture trace(TLError);
        const bool repaired = repairUMRFile(p.string());
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_FALSE(repaired);
        EXPECT_TRUE(trace.contains("Could not write correct UMRTrailer to UMR file '")) << trace.text();
    }
    EXPECT_EQ(readAll(p), prefix(b.bytes(), records));

    // With room on the disk again, the same file is repaired.
    TraceCapture trace;
    EXPECT_TRUE(repairUMRFile(p.string()));
    EXPECT_EQ(readAll(p), concat(prefix(b.bytes(), records), trailerBytes(20, b.record(1).time)));
}

} // namespace
