// Also built into the converter's test program: RANGORAM_CONVERTER_BUILD
// changes code under test here.
#include "research/recording/FrameIndexer.hpp"

#include "research/recording/UMRFileIn.hpp"

#include "support/Hex.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

using namespace vard::research;
using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::RecordingBuilder;
using testsupport::TempDir;
using testsupport::TraceCapture;
namespace pt = boost::posix_time;

namespace {

using Entries = std::vector<RecordingBuilder::IndexEntry>;

FramingPolicy indexerPolicyFrom(const std::string& hexText)
{
    const Bytes bytes = fromHex(hexText);
    BodyReader in(bytes.data(), bytes.size());
    FramingPolicy p;
    p.read(in);
    return p;
}

Entries entriesOf(const FrameIndex& index)
{
    Entries out;
    for (const auto& e : index) {
        out.push_back({e.getFilePos(), e.getTimestamp().total_milliseconds(), e.getFromDeviceID()});
    }
    return out;
}

// Configuration, system state, scan, object list, scan: the example of the
// header rule.
RecordingBuilder exampleRecords()
{
    RecordingBuilder b;
    b.add(0x6140, Bytes(30, 1), 0).add(0x6300, Bytes(10, 2), 0).add(0x2209, Bytes(40, 3), 3)
        .add(0x2227, Bytes(20, 4), 3).add(0x2209, Bytes(40, 5), 4);
    return b;
}

// Eight scans of two devices with an object list after each.
RecordingBuilder scansRecording()
{
    RecordingBuilder b;
    b.add(0x6140, Bytes(30, 1), 0).add(0x6300, Bytes(10, 2), 0);
    for (int i = 0; i < 8; ++i) {
        b.add(0x2209, Bytes(60 + i, static_cast<UINT8>(i)), static_cast<UINT8>(1 + i % 2));
        b.add(0x2227, Bytes(25, 0x99), static_cast<UINT8>(1 + i % 2));
    }
    return b;
}

void feed(FrameIndexer& indexer, const RecordingBuilder& b)
{
    for (std::size_t i = 0; i < b.recordCount(); ++i) {
        UmboDataHeader h(b.record(i).prevSize, b.record(i).size, b.record(i).deviceId, b.record(i).dataType,
                         b.record(i).time);
        indexer.msgHeaderHandler(h, b.offsetOf(i));
    }
}

class CountingIndexer : public FrameIndexer
{
public:
    using FrameIndexer::FrameIndexer;
    bool checkAbort(float fraction) override
    {
        fractions.push_back(fraction);
        return abort;
    }
    bool abort = false;
    std::vector<float> fractions;
};

class FrameIndexerTest : public ::testing::Test
{
protected:
    std::string write(const RecordingBuilder& b, const std::string& name = "rec.umr")
    {
        const auto path = dir.file(name);
        b.writeFile(path);
        return path.string();
    }

    // What a scan of `b` must give: the frames of its records up to the
    // trailer, without the stored index record.
    static Entries scanned(const RecordingBuilder& b) { return b.defaultFrames(); }

    TempDir dir;
};

} // namespace

TEST_F(FrameIndexerTest, HeaderRuleTriggerOpensTheFrame)
{
    const RecordingBuilder b = exampleRecords();
    FrameIndexer indexer;
    feed(indexer, b);
    const Entries expected = {{b.offsetOf(2), 20, 3}, {b.offsetOf(4), 40, 4}};
    EXPECT_EQ(entriesOf(indexer.getFrameIndex()), expected);
    EXPECT_EQ(indexer.getFrameIndex().getLastFrameTime(), pt::milliseconds(40));
}

TEST_F(FrameIndexerTest, HeaderRuleTriggerClosesTheFrame)
{
    const RecordingBuilder b = exampleRecords();
    FrameIndex index;
    index.setFramingPolicy(indexerPolicyFrom("00 00 02 22 09 FF 61 20 FF"));
    FrameIndexer indexer(index);
    feed(indexer, b);
    // The messages after the second scan form no entry.
    const Entries expected = {{b.offsetOf(0), 0, 3}, {b.offsetOf(3), 30, 4}};
    EXPECT_EQ(entriesOf(index), expected);
    EXPECT_EQ(&indexer.getFrameIndex(), &index);

    // reset starts afresh but keeps the entries.
    indexer.reset();
    EXPECT_EQ(index.size(), 2u);
    feed(indexer, b);
    EXPECT_EQ(index.size(), 4u);
}

TEST_F(FrameIndexerTest, TakesTheStoredIndex)
{
    RecordingBuilder b = scansRecording();
    // A stored index that differs from what a scan finds shows it was taken:
    // one that lacks frames in the middle (their scans join the frame
    // before) names only frames that are there.
    const Entries stored = {{b.offsetOf(2), 20, 1}, {b.offsetOf(6), 60, 1}, {b.offsetOf(16), 160, 2}};
    b.addFrameIndex(RecordingBuilder::frameIndexBody(stored, 160)).addTrailer();
    const std::string path = write(b);
    for (bool require : {false, true}) {
        FrameIndexer indexer;
        ASSERT_TRUE(indexer.readFile(path.c_str(), require));
        EXPECT_EQ(entriesOf(indexer.getFrameIndex()), stored);
        EXPECT_TRUE(indexer.getIndexIsInUMR());
        EXPECT_TRUE(indexer.getUMRContainsAnyIndex());
    }
}

TEST_F(FrameIndexerTest, StoredIndexMatchesAScan)
{
    RecordingBuilder b = scansRecording();
    const std::string unclosed = write(RecordingBuilder(b).addTrailer(), "unclosed.umr");
    b.close();
    const std::string closed = write(b, "closed.umr");

    FrameIndexer stored;
    ASSERT_TRUE(stored.readFile(closed.c_str(), true));
    FrameIndexer scan;
    ASSERT_TRUE(scan.readFile(unclosed.c_str(), true));
    EXPECT_FALSE(scan.getUMRContainsAnyIndex());
    EXPECT_FALSE(scan.getIndexIsInUMR());
    EXPECT_EQ(entriesOf(scan.getFrameIndex()), entriesOf(stored.getFrameIndex()));
    EXPECT_EQ(entriesOf(scan.getFrameIndex()).size(), 8u);
    EXPECT_EQ(scan.getFrameIndex().getLastFrameTime(), stored.getFrameIndex().getLastFrameTime());

    ASSERT_TRUE(scan.writeFile(dir.file("unclosed.umrx").string().c_str()));
    FrameIndex fromFile;
    ASSERT_TRUE(fromFile.readFile(dir.file("unclosed.umrx").string().c_str()));
    EXPECT_EQ(entriesOf(fromFile), entriesOf(scan.getFrameIndex()));
}

TEST_F(FrameIndexerTest, StoredIndexUnderAnotherPolicy)
{
    RecordingBuilder b = scansRecording();
    struct Case {
        const char* policy;
        bool equal;
    } cases[] = {
        {"01 00 05 22 00 FF 22 03 FF 22 04 FF 22 05 FF 61 20 FF", true}, // lacks 0x2207-0x2209
        {"01 00 02 22 09 02 61 20 FF", false},
        {"00 00 02 22 09 FF 61 20 FF", false},
    };
    for (const auto& c : cases) {
        // The frames as the writer cut them under that policy as it is read
        // (one that lacks the scan types is read as the default one).
        FrameIndex written;
        written.setFramingPolicy(c.equal ? FramingPolicy() : indexerPolicyFrom(c.policy));
        FrameIndexer cutter(written);
        feed(cutter, b);
        const Entries stored = entriesOf(written);
        RecordingBuilder rec = b;
        rec.addFrameIndex(RecordingBuilder::frameIndexBody(stored, stored.back().milliseconds, fromHex(c.policy)))
            .addTrailer();
        const std::string path = write(rec);
        {
            FrameIndexer indexer;
            ASSERT_TRUE(indexer.readFile(path.c_str(), false)) << c.policy;
            EXPECT_EQ(entriesOf(indexer.getFrameIndex()), stored) << c.policy;
            EXPECT_EQ(indexer.getIndexIsInUMR(), c.equal) << c.policy;
            EXPECT_TRUE(indexer.getUMRContainsAnyIndex());
        }
        FrameIndexer indexer;
        ASSERT_TRUE(indexer.readFile(path.c_str(), true)) << c.policy;
        EXPECT_EQ(indexer.getIndexIsInUMR(), c.equal) << c.policy;
        EXPECT_TRUE(indexer.getUMRContainsAnyIndex());
        EXPECT_EQ(entriesOf(indexer.getFrameIndex()), c.equal ? stored : scanned(b)) << c.policy;
        if (!c.equal) {
            EXPECT_TRUE(indexer.getFrameIndex().getFramingPolicy() == FramingPolicy());
            EXPECT_TRUE(indexer.getFrameIndex().getFramingPolicy().getTriggerTypeSet() ==
                        FramingPolicy().getTriggerTypeSet());
        }
    }
}

TEST_F(FrameIndexerTest, UnreadableStoredIndexFallsBackToTheScan)
{
    const RecordingBuilder b = scansRecording();
    const Bytes good = RecordingBuilder::frameIndexBody({{b.offsetOf(2), 20, 1}}, 20);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"version", [](Bytes& x) { x[0] = 3; }},
        {"magic", [](Bytes& x) { x[5] = '_'; }},
        {"count beyond the body", [](Bytes& x) { x[26] = 9; }},
        {"count of fewer entries than the body", [](Bytes& x) { x[26] = 0; }},
        {"entry past the file", [](Bytes& x) { x[128 + 3] = 0x40; }},
        {"entries out of order", [&b](Bytes& x) {
             const Bytes second = RecordingBuilder::frameIndexBody({{b.offsetOf(4), 40, 1}, {b.offsetOf(2), 20, 1}}, 40);
             x = second;
         }},
        {"policy past the prefix", [](Bytes& x) { x[36] = 40; }},
        {"policy repeats a type", [](Bytes& x) { x[35 + 3 + 3] = 0x22; x[35 + 3 + 4] = 0x00; }},
    };
    for (const auto& c : cases) {
        Bytes body = good;
        c.damage(body);
        RecordingBuilder rec = b;
        rec.addFrameIndex(body).addTrailer();
        const std::string path = write(rec);
        FrameIndex index;
        index.addFrame(1, pt::milliseconds(1), 1);
        const FramingPolicy inUse = indexerPolicyFrom("01 00 08 22 00 FF 22 03 FF 22 04 FF 22 05 FF 22 07 FF 22 08 FF 22 09 FF 61 20 FF");
        index.setFramingPolicy(inUse);
        FrameIndexer indexer(index);
        TraceCapture trace;
        ASSERT_TRUE(indexer.readFile(path.c_str(), true)) << c.name << "\n" << trace.text();
        EXPECT_EQ(entriesOf(index), scanned(b)) << c.name;
        EXPECT_FALSE(indexer.getUMRContainsAnyIndex()) << c.name;
        EXPECT_FALSE(indexer.getIndexIsInUMR()) << c.name;
        EXPECT_TRUE(indexer.hasRebuiltStoredIndex()) << c.name;
        EXPECT_TRUE(index.getFramingPolicy() == inUse) << c.name;
        EXPECT_TRUE(trace.contains("Warning\tThe frame index stored in UMR file '" + path + "' cannot be used"))
            << c.name << "\n" << trace.text();
    }
}

// A stored index that reads well but names records that are not its frames
// (one of another recording, one shifted by a byte copy of a part, one entry
// whose record was damaged later) is dropped and built anew, with one
// Warning, as an index that cannot be read is: a frame loaded through it
// would lose records. The entries the target held before are none of the
// stored index's business.
TEST_F(FrameIndexerTest, StoredIndexThatLiesIsRebuiltWithOneWarning)
{
    RecordingBuilder b;
    b.add(0x6140, Bytes(30, 1), 0);
    for (int i = 0; i < 60; ++i) {
        b.add(0x2209, Bytes(50 + i % 7, static_cast<UINT8>(i)), 1);
        b.add(0x2227, Bytes(25, 0x99), 1);
    }
    const Entries truth = scanned(b);
    ASSERT_EQ(truth.size(), 60u);
    const auto shifted = [&truth](INT64 by) {
        Entries e = truth;
        for (auto& entry : e) {
            entry.filePos += by;
        }
        return e;
    };
    // A record damaged after the index was written.
    Entries oneWrong = truth;
    oneWrong[5].filePos += 3;
    // Every other entry wrong: half of them.
    Entries halfWrong = truth;
    for (std::size_t i = 1; i < halfWrong.size(); i += 2) {
        halfWrong[i].filePos += 3;
    }
    struct Case {
        const char* name;
        Entries stored;
        bool lies;
    };
    const Case cases[] = {
        {"every entry inside a body", shifted(10), true},
        // The first entry lands on the first record, the others do not.
        {"shifted as by a byte copy", shifted(-truth.front().filePos), true},
        {"every other entry", halfWrong, true},
        {"true", truth, false},
        {"one entry", oneWrong, true},
    };
    for (const Case& c : cases) {
        RecordingBuilder rec = b;
        rec.addFrameIndex(RecordingBuilder::frameIndexBody(c.stored, 60)).addTrailer();
        const std::string path = write(rec);
        FrameIndex index;
        // Held before, from another recording: position 1 begins no record here.
        index.addFrame(1, pt::milliseconds(1), 1);
        FrameIndexer indexer(index);
        TraceCapture trace;
        ASSERT_TRUE(indexer.readFile(path.c_str(), true)) << c.name << "\n" << trace.text();
        Entries expected = {{1, 1, 1}};
        if (c.lies) {
            // Emptied and rebuilt, as any stored index that cannot be used.
            expected = truth;
        } else {
            expected.insert(expected.end(), c.stored.begin(), c.stored.end());
        }
        EXPECT_EQ(entriesOf(index), expected) << c.name;
        EXPECT_EQ(indexer.hasRebuiltStoredIndex(), c.lies) << c.name;
        EXPECT_EQ(indexer.getUMRContainsAnyIndex(), !c.lies) << c.name;
        EXPECT_EQ(indexer.getIndexIsInUMR(), !c.lies) << c.name;
        EXPECT_TRUE(index.getFramingPolicy() == FramingPolicy()) << c.name;
        EXPECT_EQ(trace.count("Warning\t"), c.lies ? 1u : 0u) << c.name << "\n" << trace.text();
        EXPECT_EQ(trace.count("Warning\tThe frame index stored in UMR file '" + path +
                              "' did not fit the recording ("),
                  c.lies ? 1u : 0u)
            << c.name << "\n" << trace.text();
    }
}

TEST_F(FrameIndexerTest, ProgressAndAbort)
{
    RecordingBuilder b;
    b.add(0x6140, Bytes(30, 1), 0);
    for (int i = 0; i < 10; ++i) {
        b.addZeros(0x2209, 300000, 1);
    }
    b.addTrailer();
    const std::string path = write(b);
    {
        CountingIndexer indexer;
        ASSERT_TRUE(indexer.readFile(path.c_str(), true));
        EXPECT_EQ(indexer.getFrameIndex().size(), 10u);
        // Called whenever the frame start has moved more than 1,000,000 bytes.
        ASSERT_EQ(indexer.fractions.size(), 2u);
        EXPECT_FLOAT_EQ(indexer.fractions[0], float(b.offsetOf(5)) / float(b.size()));
        EXPECT_FLOAT_EQ(indexer.fractions[1], float(b.offsetOf(9)) / float(b.size()));
    }
    {
        CountingIndexer indexer;
        indexer.abort = true;
        EXPECT_FALSE(indexer.readFile(path.c_str(), true));
        EXPECT_EQ(indexer.fractions.size(), 1u);
        EXPECT_EQ(indexer.getFrameIndex().size(), 5u); // the frames found so far stay
    }
    {
        CountingIndexer indexer;
        ASSERT_TRUE(indexer.readFile(write(RecordingBuilder(scansRecording()).addTrailer(), "small.umr").c_str(), true));
        EXPECT_TRUE(indexer.fractions.empty());
    }
}

TEST_F(FrameIndexerTest, RecordingsThatCannotBeOpened)
{
    struct Case {
        const char* name;
        RecordingBuilder rec;
        const char* trace;
    };
    RecordingBuilder noTrailer = scansRecording();
    RecordingBuilder partialTrailer = scansRecording();
    partialTrailer.close().cutEnd(5);
    RecordingBuilder trailing = scansRecording();
    trailing.close().addRaw(Bytes(100, 7));
    RecordingBuilder garbage;
    garbage.addRaw(Bytes(1000, 0xAF));
    const Case cases[] = {
        {"no trailer", noTrailer, "Error\tError exception in Indexer: "},
        {"partial trailer", partialTrailer, "Error\tError exception in Indexer: "},
        {"trailing bytes", trailing, "Error\tError exception in Indexer: "},
        {"garbage only", garbage, "Error\tError exception in Indexer: "},
    };
    for (const auto& c : cases) {
        TraceCapture trace;
        FrameIndexer indexer;
        EXPECT_FALSE(indexer.readFile(write(c.rec).c_str(), true)) << c.name;
        EXPECT_TRUE(trace.contains(c.trace)) << c.name << "\n" << trace.text();
    }
    TraceCapture trace;
    FrameIndexer indexer;
    EXPECT_FALSE(indexer.readFile(dir.file("missing.umr").string().c_str(), true));
    EXPECT_FALSE(indexer.readFile(nullptr, true));
}

TEST_F(FrameIndexerTest, ScanGetsPastBreaksInTheChain)
{
    const RecordingBuilder base = scansRecording();
    struct Case {
        const char* name;
        std::function<void(RecordingBuilder&)> damage;
        INT64 skipped; // bytes that went into no record
        UINT32 lost;   // records whose size leads to no header
    };
    const std::size_t k = 5; // a scan's object list in the middle
    const INT64 body = base.record(k).size;
    const Case cases[] = {
        {"size too large", [](RecordingBuilder& b) { b.record(k).size += 7; }, body, 1},
        {"size too small", [](RecordingBuilder& b) { b.record(k).size -= 7; }, body, 1},
        {"size past the end", [](RecordingBuilder& b) { b.record(k).size = 0x7FFFFFFF; }, body, 1},
        {"next magic damaged", [](RecordingBuilder& b) { b.record(k + 1).magic = 0xAFFEC0C3; }, 24 + base.record(k + 1).size, 0},
        {"garbage between records", [](RecordingBuilder& b) {
             // Rebuilt with 11 bytes outside the chain after record k.
             RecordingBuilder r;
             for (std::size_t i = 0; i < b.recordCount(); ++i) {
                 r.add(b.record(i).dataType, b.record(i).body, b.record(i).deviceId, b.record(i).time);
                 if (i == k) {
                     r.addRaw(Bytes(11, 0x42));
                 }
             }
             b = r;
         }, 11, 0},
    };
    for (const auto& c : cases) {
        RecordingBuilder rec = base;
        c.damage(rec);
        rec.addTrailer();
        TraceCapture trace;
        FrameIndexer indexer;
        ASSERT_TRUE(indexer.readFile(write(rec).c_str(), true)) << c.name << "\n" << trace.text();
        Entries expected = scanned(rec);
        if (std::string(c.name) == "next magic damaged") {
            // The scan behind the damaged header is lost; the rest are found.
            expected.erase(std::remove_if(expected.begin(), expected.end(),
                                          [&](const auto& e) { return e.filePos == rec.offsetOf(k + 1); }),
                           expected.end());
        }
        EXPECT_EQ(entriesOf(indexer.getFrameIndex()), expected) << c.name;
        EXPECT_EQ(indexer.getNumChainBreaks(), 1u) << c.name;
        EXPECT_EQ(indexer.getNumSkippedBytes(), c.skipped) << c.name;
        EXPECT_EQ(indexer.getDamage().lostRecords, c.lost) << c.name;
        const std::string said = c.lost > 0 ? "could not be read; " + std::to_string(c.skipped) + " bytes after its header"
                                            : "Resynced automatically. " + std::to_string(c.skipped) + " bytes lost.";
        EXPECT_TRUE(trace.contains(said)) << c.name << "\n" << trace.text();
        EXPECT_TRUE(trace.contains("was indexed past damage: " + indexer.getDamage().describe())) << c.name;
    }
}

TEST_F(FrameIndexerTest, MagicWordInsideABodyIsPassedOver)
{
    RecordingBuilder rec = scansRecording();
    // The object list after the third scan carries a header-like pattern;
    // the size of the scan before it is damaged, so the search runs over it.
    UmboDataHeader fake(0, 1000, 1, 0x2209);
    std::ostringstream os;
    fake.write(os);
    const std::string fakeBytes = os.str();
    auto& list = rec.record(7);
    list.body.assign(fakeBytes.begin(), fakeBytes.end());
    list.body.resize(list.size, 0);
    rec.record(6).size += 1;
    rec.addTrailer();
    FrameIndexer indexer;
    TraceCapture trace;
    ASSERT_TRUE(indexer.readFile(write(rec).c_str(), true));
    // The scan whose size is damaged cannot be delimited: it is lost, its
    // frame with it; the header-like bytes in the list after it are no frame.
    Entries expected = scanned(rec);
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [&](const auto& e) { return e.filePos == rec.offsetOf(6); }),
                   expected.end());
    EXPECT_EQ(entriesOf(indexer.getFrameIndex()), expected);
    EXPECT_EQ(indexer.getDamage().lostRecords, 1u);
}

TEST_F(FrameIndexerTest, EmptyBodyDoesNotEndTheIndex)
{
    RecordingBuilder rec = scansRecording();
    RecordingBuilder withEmpty;
    for (std::size_t i = 0; i < rec.recordCount(); ++i) {
        withEmpty.add(rec.record(i).dataType, rec.record(i).body, rec.record(i).deviceId);
        if (i == 4 || i == 9) {
            withEmpty.add(0x6400, Bytes(), 0);
        }
    }
    withEmpty.addTrailer();
    TraceCapture trace;
    FrameIndexer indexer;
    ASSERT_TRUE(indexer.readFile(write(withEmpty).c_str(), true));
    EXPECT_EQ(entriesOf(indexer.getFrameIndex()), scanned(withEmpty));
    EXPECT_EQ(indexer.getNumChainBreaks(), 0u);
    EXPECT_EQ(trace.lines().size(), 1u) << trace.text();
    EXPECT_TRUE(trace.contains("has an empty body; readers stop there, indexing goes on after it"));
}

TEST_F(FrameIndexerTest, PositionsBeyondFourGigabytes)
{
    RecordingBuilder b;
    b.add(0x6140, Bytes(30, 1), 0).addZeros(0x2300, 4100000000u).add(0x2209, Bytes(16, 7), 2)
        .addZeros(0x2300, 500000000u).add(0x2209, Bytes(16, 8), 3);
    const std::string unclosed = write(RecordingBuilder(b).addTrailer(), "unclosed.umr");
    b.close();
    const std::string closed = write(b, "closed.umr");
    const Entries expected = {{b.offsetOf(2), 20, 2}, {b.offsetOf(4), 40, 3}};
    ASSERT_GT(expected[1].filePos, INT64(4600000000));
    for (const std::string& path : {closed, unclosed}) {
        FrameIndexer indexer;
        ASSERT_TRUE(indexer.readFile(path.c_str(), true)) << path;
        EXPECT_EQ(entriesOf(indexer.getFrameIndex()), expected) << path;
        EXPECT_EQ(indexer.getUMRContainsAnyIndex(), path == closed);
        // The positions lead a reader to the frames.
        UMRFileIn in(path, false);
        in.setPos(indexer.getFrameIndex()[1].getFilePos());
        EXPECT_EQ(in.getHeader().getDeviceID(), 3);
    }
}

namespace {

// What one way of scanning a recording gives: everything a caller can see.
struct ScanResult {
    bool ok = false;
    Entries entries;
    UINT32 chainBreaks = 0;
    INT64 skippedBytes = 0;
    std::string trace;
};

ScanResult scanFile(const std::string& path, bool inBlocks)
{
    TraceCapture trace;
    FrameIndexer indexer;
    indexer.setReadInBlocks(inBlocks);
    ScanResult r;
    r.ok = indexer.readFile(path.c_str(), true);
    r.entries = entriesOf(indexer.getFrameIndex());
    r.chainBreaks = indexer.getNumChainBreaks();
    r.skippedBytes = indexer.getNumSkippedBytes();
    r.trace = trace.text();
    return r;
}

// Scans alternating with object lists, of the given body sizes, after a
// first record of 100 bytes; the bodies carry a pattern so that no magic
// word turns up by chance.
RecordingBuilder recordsOfSizes(const std::vector<std::size_t>& sizes)
{
    RecordingBuilder b;
    b.add(0x6140, Bytes(100, 1), 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const bool scan = i % 2 == 0;
        b.add(scan ? 0x2209 : 0x2227, Bytes(sizes[i], static_cast<UINT8>(0x10 + i % 64)),
              static_cast<UINT8>(1 + (i / 2) % 3));
    }
    return b;
}

// Body sizes that put the header of the returned record at `before` bytes
// ahead of `edge` (a file position), in steps of about `step` bytes, and then
// go on for `after` bytes more.
std::vector<std::size_t> sizesPlacingAHeaderAt(INT64 edge, INT64 before, INT64 step, INT64 after,
                                               std::size_t& recordAtEdge)
{
    const INT64 stride = step + 24;
    INT64 pos = 124; // the header after the first record
    const INT64 target = edge - before;
    std::vector<std::size_t> sizes;
    while (target - pos >= 2 * stride) {
        sizes.push_back(static_cast<std::size_t>(step));
        pos += stride;
    }
    sizes.push_back(static_cast<std::size_t>(target - pos - 24)); // the filler
    recordAtEdge = sizes.size() + 1;
    for (INT64 rest = 0; rest < after; rest += stride) {
        sizes.push_back(static_cast<std::size_t>(step));
    }
    return sizes;
}

Bytes fakeHeaderBytes(UINT32 size)
{
    UmboDataHeader fake(0, size, 1, 0x2209);
    std::ostringstream os;
    fake.write(os);
    const std::string s = os.str();
    return Bytes(s.begin(), s.end());
}

} // namespace

// The scan through the reader's block buffer and the record-by-record scan
// see the same recording alike, also where damage meets the edges of the
// blocks: a header split across two blocks, a body longer than a block, a
// size that breaks the chain there, a magic word in a body the search runs
// through, and cut-off or lying records.
TEST_F(FrameIndexerTest, ScanInBlocksGivesTheRecordByRecordResult)
{
#ifdef RANGORAM_CONVERTER_BUILD
    // Both scans are the same code in the two variants; what the converter
    // changes (the file length from the file system, the width of the lost
    // byte count) is covered above. This comparison of about a thousand
    // recordings is the longest test of either program: run it once.
    GTEST_SKIP() << "the workbench variant's test program compares the two scans";
#endif
    const INT64 block = static_cast<INT64>(UMRFileIn::ReadBlockBytes);
    // The walk's first block starts at the second header (the first, read
    // at opening, comes in a short read of its own).
    const INT64 firstEdge = 124 + block;
    struct Damage {
        const char* name;
        std::function<void(RecordingBuilder&, std::size_t)> apply; // on the record at the edge
    };
    const Damage damages[] = {
        {"none", [](RecordingBuilder&, std::size_t) {}},
        {"magic damaged", [](RecordingBuilder& b, std::size_t k) { b.record(k).magic = 0xAFFEC0C3; }},
        {"size too large", [](RecordingBuilder& b, std::size_t k) { b.record(k).size += 7; }},
        {"size past the end", [](RecordingBuilder& b, std::size_t k) { b.record(k).size = 0x7FFFFFF0; }},
        {"empty body", [](RecordingBuilder& b, std::size_t k) { b.record(k).size = 0; }},
        {"size before points into it", [](RecordingBuilder& b, std::size_t k) { b.record(k - 1).size += 5; }},
        {"size before points short of it", [](RecordingBuilder& b, std::size_t k) { b.record(k - 1).size -= 30; }},
        {"magic word in the body before", [](RecordingBuilder& b, std::size_t k) {
             // A header-like pattern right before the edge, passed over by
             // the search that the damaged size of the record before starts.
             auto& r = b.record(k - 1);
             const Bytes fake = fakeHeaderBytes(40);
             if (r.body.size() >= fake.size() + 8) {
                 std::copy(fake.begin(), fake.end(), r.body.end() - static_cast<std::ptrdiff_t>(fake.size() + 4));
             }
             b.record(k - 1).size += 3;
         }},
    };
    auto compare = [&](const RecordingBuilder& rec, const std::string& what) {
        const std::string path = write(rec, "edge.umr");
        const ScanResult inBlocks = scanFile(path, true);
        const ScanResult byRecord = scanFile(path, false);
        EXPECT_EQ(inBlocks.ok, byRecord.ok) << what;
        EXPECT_EQ(inBlocks.entries, byRecord.entries) << what;
        EXPECT_EQ(inBlocks.chainBreaks, byRecord.chainBreaks) << what;
        EXPECT_EQ(inBlocks.skippedBytes, byRecord.skippedBytes) << what;
        EXPECT_EQ(inBlocks.trace, byRecord.trace) << what;
        return byRecord;
    };

    // A header at every offset across the end of the first block, and across
    // the end of the second (the records of 1000 bytes put a header right at
    // the end of the first, which starts the second block).
    for (const INT64 edge : {firstEdge, firstEdge + block}) {
        for (INT64 before = -2; before <= 26; before += (before < 24 ? 1 : 2)) {
            std::size_t k = 0;
            const auto sizes = sizesPlacingAHeaderAt(edge, before, 1000, 3000, k);
            for (const auto& d : damages) {
                RecordingBuilder rec = recordsOfSizes(sizes);
                d.apply(rec, k);
                rec.addTrailer();
                const ScanResult r = compare(rec, std::string(d.name) + ", header " + std::to_string(before) +
                                                      " bytes before " + std::to_string(edge));
                if (std::string(d.name) == "none") {
                    ASSERT_TRUE(r.ok);
                    EXPECT_EQ(r.entries, scanned(rec));
                    EXPECT_EQ(r.chainBreaks, 0u);
                }
            }
        }
    }

    // A body longer than a block between small records, damaged in and
    // around it.
    const Damage longDamages[] = {
        {"none", [](RecordingBuilder&, std::size_t) {}},
        {"long size short", [](RecordingBuilder& b, std::size_t k) { b.record(k).size -= 7; }},
        {"long size large", [](RecordingBuilder& b, std::size_t k) { b.record(k).size += 9; }},
        {"header after it damaged", [](RecordingBuilder& b, std::size_t k) { b.record(k + 1).magic = 0; }},
        {"magic word across a block in it", [](RecordingBuilder& b, std::size_t k) {
             // Found by the search the damaged size before it starts, but not
             // credible: nothing links back to it.
             auto& r = b.record(k);
             const Bytes fake = fakeHeaderBytes(1000);
             const auto at = static_cast<std::ptrdiff_t>(UMRFileIn::ReadBlockBytes - 30);
             std::copy(fake.begin(), fake.end(), r.body.begin() + at);
             b.record(k - 1).size += 1;
         }},
        {"record before it lies past it", [](RecordingBuilder& b, std::size_t k) { b.record(k - 1).size += 400000; }},
    };
    for (const std::size_t longSize : {UMRFileIn::ReadBlockBytes + 5, 3 * UMRFileIn::ReadBlockBytes / 2}) {
        for (const auto& d : longDamages) {
            std::vector<std::size_t> sizes(40, 700);
            const std::size_t k = 21; // record 21 is sizes[20]
            sizes[20] = longSize;
            RecordingBuilder rec = recordsOfSizes(sizes);
            d.apply(rec, k);
            rec.addTrailer();
            const ScanResult r = compare(rec, std::string(d.name) + ", long body of " + std::to_string(longSize));
            if (std::string(d.name) == "none") {
                ASSERT_TRUE(r.ok);
                EXPECT_EQ(r.entries, scanned(rec));
            }
        }
    }

    // Recordings of mixed sizes with damage anywhere, and cut off.
    std::mt19937 random(37);
    for (int file = 0; file < 40; ++file) {
        std::vector<std::size_t> sizes(150 + random() % 300);
        for (auto& s : sizes) {
            s = (random() % 20 == 0) ? 8000 + random() % 300000 : random() % 3000;
        }
        RecordingBuilder rec = recordsOfSizes(sizes);
        const std::size_t damaged = 1 + random() % 3;
        for (std::size_t i = 0; i < damaged; ++i) {
            const std::size_t k = 3 + random() % (sizes.size() - 3);
            const auto& d = damages[1 + random() % (std::size(damages) - 1)];
            d.apply(rec, k);
        }
        rec.addTrailer();
        if (file % 10 == 9) {
            rec.cutEnd(1 + random() % 40);
        }
        compare(rec, "mixed recording " + std::to_string(file));
    }
}

// Damaged ends of every kind (bytes of the index record and the trailer
// overwritten, the file cut) are failures the caller handles, or an index:
// no exception leaves readFile.
TEST_F(FrameIndexerTest, DamagedEndsAreReportedNotThrown)
{
    const RecordingBuilder base = std::move(scansRecording().close());
    const Bytes good = base.bytes();
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = good;
        const std::size_t span = 1 + random() % 300;
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int f = 0; f < flips; ++f) {
            bytes[bytes.size() - 1 - random() % span] = static_cast<UINT8>(random());
        }
        if (random() % 4 == 0) {
            bytes.resize(bytes.size() - random() % 40);
        }
        RecordingBuilder damaged;
        damaged.addRaw(bytes);
        TraceCapture trace;
        FrameIndexer indexer;
        bool indexed = false;
        EXPECT_NO_THROW(indexed = indexer.readFile(write(damaged).c_str(), true)) << "round " << round;
        if (!indexed) {
            EXPECT_TRUE(trace.contains("Error\t")) << "round " << round << "\n" << trace.text();
        }
    }
}
