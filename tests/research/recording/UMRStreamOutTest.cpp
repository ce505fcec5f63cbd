/*
 * Exercises the recording writer against files, string streams, full disks and dying processes,
 * then reads the results back. Messages enter through write() or through the handler on a bus, and
 * close() adds the frame index and the trailer. Most results come back through readRecords(),
 * which gives header, position and body of every record, so the tests can check the size chain and
 * the stored index. Sizes in the checks build on a 24 byte header and an index body of 128 bytes
 * plus 17 per scan. Failure tests also check what the writer reports and that it stays closed
 * afterwards.
 */
#include "research/recording/UMRStreamOut.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/runtime/Error.hpp"
#include "research/recording/FrameIndex.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/RepairUMRFile.hpp"
#include "research/messages/Serializer.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UMRStreamIn.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using namespace boost::posix_time;
using boost::gregorian::date;
using testsupport::BlobMessage;
using testsupport::Bytes;
using testsupport::TempDir;
using testsupport::TraceCapture;
namespace fs = std::filesystem;

namespace {

const ptime kT0(date(2024, 3, 1), hours(12));

// Fills the body with a pattern that depends on the seed, modulo 256: seed 1 gives 1, 8, 15 and so
// on. Different seeds let a test tell bodies of one type apart.
BlobMessage blob(DataType type, std::size_t size, std::uint8_t seed = 1)
{
    Bytes body(size);
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return BlobMessage(type, std::move(body));
}

// A message type whose stream write emits one byte fewer than it announces.
class ShortWritingMessage : public Serializable
{
public:
    std::istream& read(std::istream& is, const UmboDataHeader&) override { return is; }
    std::ostream& write(std::ostream& os) const override
    {
        // Announces 10 bytes and writes 9 while the stream stays good, so only a comparison of the
        // sizes can reveal the mismatch.
        return os.write(std::string(getSerializedSize() - 1, 's').data(), getSerializedSize() - 1);
    }
    UINT32 getSerializedSize() const override { return 10; }
    DataType getDataType() const override { return DataTypeScanPointList; }
};

// A message that writes part of its body and then refuses, as a message
// does that finds it cannot be encoded.
class RefusingMessage : public Serializable
{
public:
    std::istream& read(std::istream& is, const UmboDataHeader&) override { return is; }
    std::ostream& write(std::ostream& os) const override
    {
        // Four bytes are out before the refusal, so a writer that passed them straight on would
        // leave a fragment in the recording.
        os.write("half", 4);
        os.setstate(std::ios::failbit);
        return os;
    }
    UINT32 getSerializedSize() const override { return 10; }
    DataType getDataType() const override { return DataTypeScanPointList; }
};

// Reads in binary mode so that sizes and contents compare byte for byte. A file that cannot be
// opened gives an empty string.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // The search goes on one character after each hit, so overlapping occurrences count as well.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

struct Rec {
    UmboDataHeader header;
    // Offset of the record's header in the file, not of its body.
    INT64 pos;
    Bytes body;
};

// Every record of a recording, read with the recording file reader.
std::vector<Rec> readRecords(const fs::path& p)
{
    std::vector<Rec> out;
    UMRFileIn in(p.string(), false);
    // The pointer follows the reader from header to header and ends the loop when readMsg() finds
    // no further one.
    for (const UmboDataHeader* h = &in.getHeader(); h != nullptr;) {
        // Header and position are copied before readMsg(), which moves the reader on to the next
        // record.
        Rec r{*h, in.getPos(), {}};
        // A header without a body is taken for the trailer and ends the list. This holds because
        // the writer leaves out messages with empty bodies.
        if (h->getSizeOfThisMsg() == 0) {
            out.push_back(r);
            break;
        }
        BlobMessage m;
        h = in.readMsg(m, true);
        r.body = m.body();
        out.push_back(r);
    }
    return out;
}

TEST(UMRStreamOutTest, EmptyRecordingHoldsAnEmptyIndexAndTheTrailer)
{
    TempDir dir;
    const fs::path p = dir.file("empty.umr");
    {
        UMRStreamOut out(p.string());
        EXPECT_TRUE(out.close(kT0));
        EXPECT_TRUE(out.isClosed());
    }
    // Header 24, empty index 128 and trailer 24 add up to 176 bytes. The trailer therefore starts
    // at 24 + 128 = 152.
    ASSERT_EQ(fs::file_size(p), 176u);
    const auto recs = readRecords(p);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].header.getDataType(), 0x6130);
    // The first record has no predecessor, which the chain expresses as size 0.
    EXPECT_EQ(recs[0].header.getSizeOfPrevMsg(), 0u);
    EXPECT_EQ(recs[0].header.getSizeOfThisMsg(), 128u);
    EXPECT_EQ(recs[0].header.getDeviceID(), 0);
    EXPECT_EQ(recs[0].header.getTimestamp(), kT0);
    EXPECT_EQ(recs[1].pos, 152);
    EXPECT_EQ(recs[1].header.getDataType(), 0x6120);
    EXPECT_EQ(recs[1].header.getSizeOfPrevMsg(), 128u);
    EXPECT_EQ(recs[1].header.getTimestamp(), kT0);
    EXPECT_EQ(Bytes(recs[0].body.begin(), recs[0].body.end()),
              testsupport::RecordingBuilder::frameIndexBody({}, 0));
}

// Mixed messages published on the bus reach the file in order, chained by
// their sizes, with the stored index of the scans; empty bodies are skipped
// with one Warning per type, and the writer stays registered.
TEST(UMRStreamOutTest, RoundTripThroughTheBus)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    // Three of the ten messages are empty, two of type DataTypeLogNote and one of type
    // DataTypeLogError. Seven records and two warnings are therefore expected.
    const std::vector<std::pair<BlobMessage, UINT8>> published = {
        {blob(DataTypeConfigUmbo, 300), 0},   {blob(DataTypeSystemState, 40), 0},
        {blob(DataTypeScanPointList, 1000), 3}, {blob(DataTypeObjectList, 1), 3},
        {BlobMessage(DataTypeLogNote, {}), 0}, {blob(DataTypeVehicleStateBasic, 77), 5},
        {BlobMessage(DataTypeLogNote, {}), 0}, {BlobMessage(DataTypeLogError, {}), 0},
        {blob(DataTypeScanPointList, 2000, 9), 4}, {blob(DataTypeLogNote, 12), 0},
    };
    Serializer bus;
    TraceCapture trace;
    const ptime before = universalTime();
    {
        UMRStreamOut out(p.string());
        // The handler refers to the writer, which is destroyed before the bus, so nothing may be
        // published after this block. Its return value decides whether the bus keeps the handler.
        bus.registerMessageHandler(
            [&out](const Serializable& m, UINT8 dev) { return out.messageHandler(m, dev); },
            DataTypeFilter::allTypes(), "writer");
        for (const auto& [msg, dev] : published) {
            bus.notifyMessageHandlers(msg, dev);
        }
        // The handler answered true for the skipped empty messages too, otherwise the bus would
        // have dropped it.
        EXPECT_EQ(bus.getNumberOfHandlers(), 1u);
        EXPECT_TRUE(out.close(ptime(not_a_date_time)));
    }
    const ptime after = universalTime();
    EXPECT_EQ(countOf(trace.text(), "with an empty body"), 2u) << trace.text();
    EXPECT_TRUE(trace.contains("0x6420 (DataTypeLogNote)")) << trace.text();
    EXPECT_TRUE(trace.contains("0x6400 (DataTypeLogError)")) << trace.text();

    std::vector<std::pair<BlobMessage, UINT8>> expected;
    for (const auto& m : published) {
        if (m.first.getSerializedSize() != 0) {
            expected.push_back(m);
        }
    }
    const auto recs = readRecords(p);
    // The two extra records are the frame index and the trailer.
    ASSERT_EQ(recs.size(), expected.size() + 2);
    // Body size of the record before, which each header must repeat; skipped messages leave no gap
    // in this chain.
    UINT32 prev = 0;
    std::vector<INT64> scanPositions;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const UmboDataHeader& h = recs[i].header;
        EXPECT_EQ(h.getDataType(), expected[i].first.getDataType());
        EXPECT_EQ(h.getDeviceID(), expected[i].second);
        EXPECT_EQ(h.getSizeOfPrevMsg(), prev);
        EXPECT_EQ(recs[i].body, expected[i].first.body());
        // The bus passes no time, so the writer stamps the record itself. One microsecond of slack
        // on each side allows for rounding in the stored time.
        EXPECT_GE(h.getTimestamp(), before - microseconds(1));
        EXPECT_LE(h.getTimestamp(), after + microseconds(1));
        if (i > 0) {
            EXPECT_GE(h.getTimestamp(), recs[i - 1].header.getTimestamp());
        }
        if (h.getDataType() == DataTypeScanPointList) {
            scanPositions.push_back(recs[i].pos);
        }
        prev = h.getSizeOfThisMsg();
    }
    EXPECT_EQ(recs[expected.size()].header.getDataType(), 0x6130);
    EXPECT_EQ(recs[expected.size()].header.getSizeOfPrevMsg(), prev);
    // The index body grows by 17 bytes per scan, so two scans give 128 + 34 = 162.
    EXPECT_EQ(recs.back().header.getSizeOfPrevMsg(), 128u + 17u * 2u);
    // The trailer is a bare header of 24 bytes and nothing may follow it.
    EXPECT_EQ(static_cast<INT64>(fs::file_size(p)), recs.back().pos + 24);

    // The stored index is taken and equals a rescan of the headers.
    FrameIndexer stored;
    ASSERT_TRUE(stored.readFile(p.string().c_str(), true));
    EXPECT_TRUE(stored.getIndexIsInUMR());
    const FrameIndex& index = stored.getFrameIndex();
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0].getFilePos(), scanPositions[0]);
    EXPECT_EQ(index[1].getFilePos(), scanPositions[1]);
    EXPECT_EQ(index[0].getFromDeviceID(), 3);
    EXPECT_EQ(index[1].getFromDeviceID(), 4);
    // Index times count from the first record of the file, not from the first scan. Record 5 is
    // the second scan, since the empty messages are missing from the list.
    EXPECT_EQ(index[1].getTimestamp().total_milliseconds(),
              (recs[5].header.getTimestamp() - recs[0].header.getTimestamp()).total_milliseconds());

    // Builds a second index from the headers alone. The stored index and the trailer are left out
    // because the writer indexed the messages before it added those two.
    FrameIndexer rescan;
    for (const auto& r : recs) {
        if (r.header.getDataType() != 0x6120 && r.header.getDataType() != 0x6130) {
            rescan.msgHeaderHandler(r.header, r.pos);
        }
    }
    ASSERT_EQ(rescan.getFrameIndex().size(), index.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(rescan.getFrameIndex()[i].getFilePos(), index[i].getFilePos());
        EXPECT_EQ(rescan.getFrameIndex()[i].getTimestamp().total_milliseconds(),
                  index[i].getTimestamp().total_milliseconds());
    }
}

// Positions come from the file for file outputs and from the byte counter
// for other streams; both give the same recording.
TEST(UMRStreamOutTest, HeadersChainSizesAndCarryTheirTimes)
{
    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "file" : "string stream");
        TempDir dir;
        std::ostringstream memory;
        std::ofstream file;
        if (toFile) {
            file.open(dir.file("rec.umr"), std::ios::binary);
        }
        // The cast gives both branches the common type std::ostream&, as the two stream classes do
        // not convert to each other.
        std::ostream& os = toFile ? static_cast<std::ostream&>(file) : memory;
        const ptime t1 = kT0 + milliseconds(5), t2 = kT0 + milliseconds(40), t3 = kT0 + milliseconds(1234);
        ptime before, after;
        {
            UMRStreamOut out(os);
            ASSERT_TRUE(out.write(blob(DataTypeConfigUmbo, 10), 7, t1));
            ASSERT_TRUE(out.write(blob(DataTypeSystemState, 20), 8, t2));
            ASSERT_TRUE(out.write(blob(DataTypeScanPointList, 5), 9, t3));
            before = universalTime();
            ASSERT_TRUE(out.write(blob(DataTypeObjectList, 3), 9, ptime(not_a_date_time)));
            after = universalTime();
            // Four headers of 24 bytes and bodies of 10 + 20 + 5 + 3 = 38 bytes make 134.
            EXPECT_EQ(out.getBytesWritten(), 4 * 24 + 38);
            ASSERT_TRUE(out.close(kT0 + seconds(2)));
        }
        // The writer only borrowed the stream, so the test closes the file, which puts all bytes
        // in place before they are read back. For the string stream case the file was never opened
        // and this has no effect on the result.
        file.close();
        std::istringstream in(toFile ? readAll(dir.file("rec.umr")) : memory.str());
        UMRStreamIn reader(in, false);
        // Pairs of previous and own body size. The index with its one scan takes 128 + 17 = 145
        // bytes, and the trailer repeats that as its previous size.
        const std::vector<std::pair<UINT32, UINT32>> sizes = {{0, 10}, {10, 20}, {20, 5}, {5, 3}, {3, 145}, {145, 0}};
        const std::vector<ptime> times = {t1, t2, t3};
        FrameIndex index;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(i);
            const UmboDataHeader& h = reader.getHeader();
            EXPECT_EQ(h.getSizeOfPrevMsg(), sizes[i].first);
            EXPECT_EQ(h.getSizeOfThisMsg(), sizes[i].second);
            if (i < times.size()) {
                EXPECT_EQ(h.getTimestamp(), times[i]);
            } else if (i == 3) {
                EXPECT_GE(h.getTimestamp(), before - microseconds(1));
                EXPECT_LE(h.getTimestamp(), after + microseconds(1));
            } else {
                // Index and trailer carry the time given to close().
                EXPECT_EQ(h.getTimestamp(), kT0 + seconds(2));
            }
            // Only the index body is decoded; the other bodies are skipped, and at the trailer
            // there is nothing left to move on to.
            if (i == 4) {
                ASSERT_NE(reader.readMsg(index), nullptr);
            } else if (i + 1 < sizes.size()) {
                ASSERT_NE(reader.skipMsg(), nullptr);
            }
        }
        ASSERT_EQ(index.size(), 1u);
        // The scan is the third record, so its header starts at 34 + 44 = 78.
        EXPECT_EQ(index[0].getFilePos(), 24 + 10 + 24 + 20);
        // Relative to the first record: 1234 - 5 = 1229 milliseconds.
        EXPECT_EQ(index[0].getTimestamp(), milliseconds(1229));
        EXPECT_EQ(index[0].getFromDeviceID(), 9);
    }
}

TEST(UMRStreamOutTest, WritesAfterCloseAreRefusedAndTracedOnce)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    UMRStreamOut out(p.string());
    ASSERT_TRUE(out.write(blob(DataTypeScanPointList, 10), 1, kT0));
    ASSERT_TRUE(out.close(kT0));
    const std::string closed = readAll(p);
    // One scan record of 34 bytes, the index with 24 + 145 and the trailer with 24 make 227.
    ASSERT_EQ(closed.size(), 34u + 24u + 145u + 24u);

    TraceCapture trace;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(out.write(blob(DataTypeScanPointList, 10), 1, kT0));
    }
    // Five refusals give one trace line, while the counter below takes in each of them.
    EXPECT_EQ(countOf(trace.text(), "Attempted to write to an UMR stream after it has been closed"), 1u)
        << trace.text();
    EXPECT_EQ(out.getNumRefusedWrites(), 5u);
    // Closing again is a success with a Warning, and the comparison below shows that it adds no
    // second index or trailer.
    EXPECT_TRUE(out.close(kT0));
    EXPECT_TRUE(trace.contains("Warning\tClosing an UMR stream that is closed already -- ignoring"))
        << trace.text();
    EXPECT_EQ(readAll(p), closed);
}

TEST(UMRStreamOutTest, FailedOutputRefusesWritesAndClose)
{
    TempDir dir;
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<UMRStreamOut>()> make;
    };
    // Each case holds a factory, so the writer is made only after the trace capture of its round
    // has started and messages from the constructor are caught.
    const Case cases[] = {
        {"stream already failed", [&] { return std::make_unique<UMRStreamOut>(failed); }},
        {"file that cannot be created",
         [&] { return std::make_unique<UMRStreamOut>(dir.file("no/such/dir.umr").string()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        auto out = c.make();
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(out->write(blob(DataTypeScanPointList, 10), 1, kT0));
        }
        EXPECT_EQ(countOf(trace.text(), "Error\tAttempted to write to an erroneous UMR stream"), 1u)
            << trace.text();
        EXPECT_FALSE(out->close(kT0));
        EXPECT_TRUE(trace.contains("Error during writing the final messages (FrameIndex) of the UMR stream."))
            << trace.text();
        // Destroying the writer here puts its destructor before the checks that the failed stream
        // got no byte and that no directory was created.
        out.reset();
    }
    EXPECT_TRUE(failed.str().empty());
    EXPECT_FALSE(fs::exists(dir.file("no")));
}

// A body that does not match its header is refused alone: the recording
// keeps everything written before and after it, and closes with its index
// and trailer, on a file and on any stream.
TEST(UMRStreamOutTest, SizeMismatchRefusesOnlyThatMessage)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    TraceCapture trace;
    {
        UMRStreamOut out(p.string());
        ASSERT_TRUE(out.write(blob(DataTypeConfigUmbo, 10), 1, kT0));
        ASSERT_TRUE(out.write(blob(DataTypeSystemState, 20), 1, kT0));
        EXPECT_FALSE(out.write(ShortWritingMessage(), 2, kT0));
        EXPECT_TRUE(trace.contains(
            "Error\tInconsistent message sizes: Header says 10 bytes but 9 bytes have been written of type "
            "0x2209(DataTypeScanPointList); Serializable::getSerializedSize=10; possible error: std::ofstream is not "
            "in binary mode"))
            << trace.text();
        EXPECT_FALSE(out.hasFailed());
        EXPECT_FALSE(out.isClosed());
        // An Error that converts to false means that nothing has failed; the mismatch shows up in
        // the return value and the trace only.
        EXPECT_FALSE(out.getLastError());
        // Only the two complete records count, 24 + 10 and 24 + 20 bytes. Neither the header nor
        // the nine body bytes of the refused message are included.
        EXPECT_EQ(out.getBytesWritten(), 34 + 44);
        // The bus keeps the writer registered.
        EXPECT_TRUE(out.messageHandler(ShortWritingMessage(), 2));
        ASSERT_TRUE(out.write(blob(DataTypeSystemState, 5), 1, kT0));
        EXPECT_TRUE(out.close(kT0));
    }
    const auto recs = readRecords(p);
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].header.getDataType(), DataTypeConfigUmbo);
    EXPECT_EQ(recs[0].body, blob(DataTypeConfigUmbo, 10).body());
    EXPECT_EQ(recs[1].body, blob(DataTypeSystemState, 20).body());
    // The chain goes from the 20 byte record straight to this one, past both refused messages.
    EXPECT_EQ(recs[2].header.getSizeOfPrevMsg(), 20u);
    EXPECT_EQ(recs[2].body, blob(DataTypeSystemState, 5).body());
    EXPECT_EQ(recs[3].header.getDataType(), DataTypeFrameIndex);
    EXPECT_EQ(recs[4].header.getDataType(), DataTypeUMRTrailer);
    FrameIndexer indexer;
    EXPECT_TRUE(indexer.readFile(p.string().c_str(), true));

    std::ostringstream memory;
    {
        UMRStreamOut toMemory(memory);
        EXPECT_FALSE(toMemory.write(ShortWritingMessage(), 2, kT0));
        EXPECT_FALSE(toMemory.isClosed());
        EXPECT_TRUE(toMemory.close(kT0));
    }
    // The same 176 bytes as a recording to which no message was ever offered.
    EXPECT_EQ(memory.str().size(), 176u);
}

// A message that refuses to encode is left out whole: no header without its
// body, and the records around it chain as if it had never been offered.
TEST(UMRStreamOutTest, RefusedMessageIsLeftOutAndTheRecordingGoesOn)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    TraceCapture trace;
    {
        UMRStreamOut out(p.string());
        ASSERT_TRUE(out.write(blob(DataTypeConfigUmbo, 10), 1, kT0));
        EXPECT_FALSE(out.write(RefusingMessage(), 2, kT0));
        EXPECT_FALSE(out.isClosed());
        ASSERT_TRUE(out.write(blob(DataTypeSystemState, 20), 1, kT0));
        EXPECT_TRUE(out.close(kT0));
    }
    EXPECT_TRUE(trace.contains("Error\tNot recording a message of type 0x2209 (DataTypeScanPointList): it "
                               "could not be encoded"))
        << trace.text();
    const auto recs = readRecords(p);
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].header.getDataType(), DataTypeConfigUmbo);
    EXPECT_EQ(recs[1].header.getDataType(), DataTypeSystemState);
    EXPECT_EQ(recs[1].header.getSizeOfPrevMsg(), 10u);
    // 24 + 10 = 34, directly behind the first record, so neither the header nor the four bytes of
    // the refused message reached the file.
    EXPECT_EQ(recs[1].pos, 34);
    EXPECT_EQ(recs[2].header.getDataType(), 0x6130);
}

TEST(UMRStreamOutTest, SizeCallbackFollowsEveryWriteFromTheThreshold)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    // Declared before the writer and so destroyed after it, because the callback refers to this
    // list for as long as the writer exists.
    std::vector<std::pair<INT64, std::uintmax_t>> calls;
    UMRStreamOut out(p.string());
    out.setSizeCallback(1000, [&](const UMRStreamOut& w, INT64 pos) {
        EXPECT_EQ(&w, &out);
        calls.emplace_back(pos, fs::file_size(p));
    });
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(out.write(blob(DataTypeScanPointList, 100), 1, kT0));
        SCOPED_TRACE(i);
        // A record takes 124 bytes. Eight of them give 992, below the threshold of 1000, and the
        // ninth gives 1116, so the calls begin at i = 8 and come with every write from then on.
        ASSERT_EQ(calls.size(), i < 8 ? 0u : static_cast<std::size_t>(i - 7));
    }
    for (std::size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k].first, static_cast<INT64>(124 * (9 + k)));
        // The file already has the reported size during the call, so the record must have been
        // flushed before the callback ran.
        EXPECT_EQ(calls[k].second, static_cast<std::uintmax_t>(calls[k].first));
    }
}

TEST(UMRStreamOutTest, FullDiskClosesTheWriter)
{
    // Both a body small enough to wait in a stream buffer and one far larger must fail within
    // write() itself, not at some later flush.
    for (const std::size_t bodySize : {10u, 50000u}) {
        SCOPED_TRACE(bodySize);
        TraceCapture trace;
        // This Linux device can be opened like a file but answers every write with ENOSPC.
        UMRStreamOut out("/dev/full");
        EXPECT_FALSE(out.write(blob(DataTypeScanPointList, bodySize), 1, kT0));
        EXPECT_EQ(out.getLastError().code(), OKZ_IF_FILE_NOSPC);
        EXPECT_TRUE(out.isClosed());
        EXPECT_FALSE(out.write(blob(DataTypeScanPointList, bodySize), 1, kT0));
        EXPECT_TRUE(trace.contains("Error\tWriting to the UMR stream failed: No space left on device")) << trace.text();
        EXPECT_TRUE(trace.contains("Attempted to write to an erroneous UMR stream")) << trace.text();
        EXPECT_FALSE(out.close(kT0));
    }
}

// A stream buffer that takes `capacity` bytes and then fails like a full
// disk, counting every attempt to write once it is full.
class FullDiskBuf : public std::streambuf
{
public:
    explicit FullDiskBuf(std::size_t capacity) : m_capacity(capacity) {}
    std::string data;
    int attemptsWhenFull = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // Counts calls that arrive when the buffer is already full. The call that fills it up and
        // is cut short does not count.
        if (data.size() >= m_capacity) {
            ++attemptsWhenFull;
        }
        // Takes what still fits. The data never grows beyond the capacity, so the subtraction
        // cannot wrap around.
        const auto k = std::min<std::size_t>(static_cast<std::size_t>(n), m_capacity - data.size());
        data.append(s, k);
        if (k < static_cast<std::size_t>(n)) {
            // Set as a system call would do it, since a stream buffer has no other way to tell the
            // writer the cause. The tests expect OKZ_IF_FILE_NOSPC from it.
            errno = ENOSPC;
        }
        return static_cast<std::streamsize>(k);
    }
    int_type overflow(int_type c) override
    {
        // An overflow call with eof carries no character to store and must answer with something
        // other than eof to mean success.
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        // There is no put area, so single characters arrive here and go through the same
        // accounting as blocks.
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::size_t m_capacity;
};

TEST(UMRStreamOutTest, NothingIsWrittenAfterTheDiskRanFull)
{
    for (const auto& [throughBus, bodySize] : {std::pair{false, 10u}, std::pair{true, 10u}, std::pair{false, 50000u}}) {
        SCOPED_TRACE(throughBus ? "bus handler" : "write");
        SCOPED_TRACE(bodySize);
        // Room for two records and part of the third.
        const std::size_t capacity = 2 * (24 + bodySize) + 32;
        FullDiskBuf disk(capacity);
        std::ostream os(&disk);
        TraceCapture trace;
        {
            UMRStreamOut out(os);
            // Declared after the writer and so destroyed first, which keeps the handler's
            // reference valid for the whole life of the bus.
            Serializer bus;
            bus.registerMessageHandler(
                [&out](const Serializable& m, UINT8 dev) { return out.messageHandler(m, dev); },
                DataTypeFilter::allTypes(), "writer");
            ASSERT_TRUE(out.write(blob(DataTypeScanPointList, bodySize), 1, kT0));
            ASSERT_TRUE(out.write(blob(DataTypeScanPointList, bodySize), 1, kT0));
            if (throughBus) {
                bus.notifyMessageHandlers(blob(DataTypeScanPointList, bodySize), 1);
                // The handler answered false after the failure, and the bus removed it.
                EXPECT_EQ(bus.getNumberOfHandlers(), 0u);
                EXPECT_TRUE(trace.contains("No space left on device")) << trace.text();
            } else {
                EXPECT_FALSE(out.write(blob(DataTypeScanPointList, bodySize), 1, kT0));
            }
            EXPECT_TRUE(out.isClosed());
            EXPECT_EQ(out.getLastError().code(), OKZ_IF_FILE_NOSPC);
            EXPECT_FALSE(out.write(blob(DataTypeScanPointList, bodySize), 1, kT0));
            EXPECT_FALSE(out.close(kT0));
        }
        // Checked after the writer is destroyed. The part of the third record that fitted is still
        // there, as a plain stream offers no way to cut it off.
        EXPECT_EQ(disk.data.size(), capacity);
        // The second write, close() and the destructor brought no further bytes to the full
        // buffer.
        EXPECT_EQ(disk.attemptsWhenFull, 0);
    }
}

// Every failure takes one path: write gives false and never throws, the
// Error is kept, and the failure callback hears of it once, with no lock of
// the writer held (another thread can ask the writer meanwhile), however
// many writes follow. A message left out alone is no failure.
TEST(UMRStreamOutTest, FailuresReachTheCallbackOnceOutsideTheLock)
{
    TempDir dir;
    struct Case {
        const char* name;
        ErrorCode expected;
        std::function<void(UMRStreamOut&)> provoke;
    };
    // Room for 40 bytes, while the provoking record needs 24 + 30 = 54.
    FullDiskBuf disk(40);
    std::ostream full(&disk);
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    const Case cases[] = {
        {"full disk", OKZ_IF_FILE_NOSPC, [](UMRStreamOut& out) { out.write(blob(DataTypeScanPointList, 30), 1, kT0); }},
        {"failed stream", OKZ_IF_FILE_IO_ERROR, [](UMRStreamOut& out) { out.write(blob(DataTypeScanPointList, 3), 1, kT0); }},
    };
    // Goes with the cases by index, so both arrays must keep the same order.
    std::ostream* outputs[] = {&full, &failed};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        UMRStreamOut out(*outputs[i]);
        std::vector<ErrorCode> reported;
        bool askedFromAnotherThread = false;
        out.setFailureCallback([&](const Error& e) {
            reported.push_back(e.code());
            // Asks from a second thread while the callback is still running. If the callback ran
            // under a lock that isClosed() needs, the answer would not be ready within the ten
            // seconds.
            auto asked = std::async(std::launch::async, [&out] { return out.isClosed(); });
            askedFromAnotherThread = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready && asked.get();
        });
        // Left out for the failed stream, where any write meets the failure of the output and not
        // a refusal of the single message.
        if (outputs[i] != &failed) {
            EXPECT_FALSE(out.write(RefusingMessage(), 2, kT0));
            EXPECT_TRUE(out.messageHandler(RefusingMessage(), 2)) << "a lone message keeps the handler";
            EXPECT_TRUE(reported.empty());
        }

        EXPECT_NO_THROW(c.provoke(out));
        EXPECT_TRUE(out.hasFailed());
        EXPECT_EQ(out.getLastError().code(), c.expected);
        EXPECT_FALSE(out.messageHandler(blob(DataTypeScanPointList, 3), 1)) << "a failed writer leaves the bus";
        EXPECT_FALSE(out.write(blob(DataTypeScanPointList, 3), 1, kT0));
        EXPECT_FALSE(out.close(kT0));
        // One entry, although a handler call, a write and a close() came after the failure.
        EXPECT_EQ(reported, std::vector<ErrorCode>{c.expected});
        EXPECT_TRUE(askedFromAnotherThread);
    }
}

// Opening is explicit and answers at once; a callback set on a writer that
// could not open hears of it at once.
TEST(UMRStreamOutTest, OpenReportsItsError)
{
    TempDir dir;
    TraceCapture trace;
    UMRStreamOut out;
    EXPECT_FALSE(out.open(dir.file("no/such/dir.umr").string()));
    EXPECT_TRUE(out.hasFailed());
    EXPECT_EQ(out.getLastError().code(), OKZ_IF_FILE_IO_ERROR);
    EXPECT_TRUE(trace.contains("Error\tCould not open UMR file '" + dir.file("no/such/dir.umr").string() +
                               "' for writing: No such file or directory"))
        << trace.text();
    int calls = 0;
    out.setFailureCallback([&](const Error& e) {
        ++calls;
        EXPECT_EQ(e.code(), OKZ_IF_FILE_IO_ERROR);
    });
    // The failure happened before the callback was set, so setting it delivers the kept Error. The
    // refused write below must not deliver it again.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(out.write(blob(DataTypeScanPointList, 3), 1, kT0));
    EXPECT_EQ(calls, 1);

    UMRStreamOut opened;
    ASSERT_TRUE(opened.open(dir.file("rec.umr").string()));
    EXPECT_FALSE(opened.getLastError());
    // The second open() must neither create its file nor disturb the first output, which goes on
    // to take a record and close normally.
    EXPECT_FALSE(opened.open(dir.file("second.umr").string())) << "one output per writer";
    EXPECT_FALSE(fs::exists(dir.file("second.umr")));
    ASSERT_TRUE(opened.write(blob(DataTypeScanPointList, 3), 1, kT0));
    EXPECT_TRUE(opened.close(kT0));
    // The scan, the frame index and the trailer.
    EXPECT_EQ(readRecords(dir.file("rec.umr")).size(), 3u);
}

TEST(UMRStreamOutTest, WritersOnSeveralThreadsInterleaveWholeRecords)
{
    TempDir dir;
    const fs::path p = dir.file("rec.umr");
    constexpr int kThreads = 4, kPerThread = 200;
    {
        UMRStreamOut out(p.string());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&out, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // Sizes run from 1 to 300: i = 10 and t = 2 give 392 % 300 + 1 = 93. At least
                    // one byte is needed for body[0], and an empty body would be skipped by the
                    // writer. The thread number fills the rest.
                    Bytes body(static_cast<std::size_t>(1 + (i * 37 + t * 11) % 300), static_cast<std::uint8_t>(t));
                    body[0] = static_cast<std::uint8_t>(i);
                    // The device ID carries the thread number plus one, which lets the check below
                    // assign each record to its thread.
                    out.messageHandler(BlobMessage(DataTypeScanPointList, body), static_cast<UINT8>(t + 1));
                }
            });
        }
        // All threads must be done before close(), because the writer refuses messages after it.
        for (auto& th : threads) {
            th.join();
        }
        EXPECT_TRUE(out.close(ptime(not_a_date_time)));
    }
    const auto recs = readRecords(p);
    ASSERT_EQ(recs.size(), static_cast<std::size_t>(kThreads * kPerThread + 2));
    std::vector<int> next(kThreads, 0);
    // Stops before the last two records, the index and the trailer.
    for (std::size_t r = 0; r + 2 < recs.size(); ++r) {
        const int t = recs[r].header.getDeviceID() - 1;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Threads may interleave in any order, but the records of one thread must keep theirs. The
        // counter therefore tells which i must come next for this thread, and size and first byte
        // are checked against it.
        const int i = next[static_cast<std::size_t>(t)]++;
        ASSERT_EQ(recs[r].body.size(), static_cast<std::size_t>(1 + (i * 37 + t * 11) % 300));
        EXPECT_EQ(recs[r].body[0], static_cast<std::uint8_t>(i));
    }
}

// Runs `work` in a child process that is killed as soon as `work` returns
// true, with no destructor, close or exit handler run; false ends the child
// with exit code 1. True when the child was killed.
bool childKilledAfter(const std::function<bool()>& work)
{
    // The child gets a copy of the memory, so changes and failed expectations in `work` stay
    // there. Only files and the way it ended reach the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        if (!work()) {
            ::_exit(1);
        }
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    // A failed fork() or waitpid() counts as not killed, so the caller's assertion fails instead
    // of going on with a missing file.
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return false;
    }
    // An exit code or a different signal, such as one from a crash in `work`, gives false.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every record that write() took is in the file when the program dies right
// after it, whatever its size and whether the writer owns the file or writes
// to a caller's file stream; the repair then makes the recording readable.
TEST(UMRStreamOutTest, RecordingOfAProgramThatDiesHoldsEveryRecordWritten)
{
    // Sizes from 3 to 100000 bytes cover records that would fit into a stream buffer and one that
    // would not. The smallest comes last, where no later write could push it out.
    const std::vector<BlobMessage> messages = {
        blob(DataTypeScanPointList, 10, 1), blob(DataTypeObjectList, 1000, 2),
        blob(DataTypeScanPointList, 100000, 3), blob(DataTypeSystemState, 3, 4)};
    for (const bool ownFile : {true, false}) {
        SCOPED_TRACE(ownFile ? "file of its own" : "caller's file stream");
        TempDir dir;
        const fs::path p = dir.file("rec.umr");
        ASSERT_TRUE(childKilledAfter([&] {
            // Left undestroyed on purpose: the program dies with them.
            UMRStreamOut* out = nullptr;
            if (ownFile) {
                out = new UMRStreamOut(p.string());
            } else {
                out = new UMRStreamOut(*new std::ofstream(p, std::ios::binary | std::ios::trunc));
            }
            for (const auto& m : messages) {
                if (!out->write(m, 1, kT0)) {
                    return false;
                }
            }
            return true;
        }));
        std::uintmax_t expectedSize = 0;
        for (const auto& m : messages) {
            expectedSize += 24 + m.getSerializedSize();
        }
        // Four headers and 101013 body bytes make 101109. No index or trailer is in the file yet,
        // because close() never ran.
        EXPECT_EQ(fs::file_size(p), expectedSize);

        ASSERT_TRUE(repairUMRFile(p.string()));
        const auto recs = readRecords(p);
        // The repair appends a frame index and the trailer.
        ASSERT_EQ(recs.size(), messages.size() + 2);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(recs[i].body, messages[i].body()) << i;
        }
        EXPECT_EQ(recs[messages.size()].header.getDataType(), 0x6130);
        EXPECT_EQ(recs.back().header.getDataType(), 0x6120);
    }
}

// A write the file takes only part of (here: the file size limit) leaves the
// file at its last complete record at once, before the writer is closed, so
// a program that dies after the failure leaves no fragment either.
TEST(UMRStreamOutTest, PartlyWrittenRecordIsCutOffWhenTheWriteFails)
{
    // For 1000 bytes two records take 2048 and the limit is 2548, so the third record gets its
    // header and 476 bytes of its body. For 40000 the numbers are 80048 and 100048.
    for (const UINT32 bodySize : {1000u, 40000u}) {
        SCOPED_TRACE(bodySize);
        TempDir dir;
        const fs::path p = dir.file("rec.umr");
        const std::uintmax_t twoRecords = 2 * (24 + bodySize);
        // Limit and signal setting belong to the child and end with it. SIGXFSZ is ignored there
        // because its default action would end the process, whereas now the write beyond the limit
        // fails with an error the writer can handle.
        ASSERT_TRUE(childKilledAfter([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlim_t limitBytes = twoRecords + bodySize / 2;
            const rlimit limit{limitBytes, limitBytes};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return false;
            }
            auto* out = new UMRStreamOut(p.string());
            int written = 0;
            // The bound of ten ends the loop even if the limit has no effect, and the check of
            // `written` then makes the test fail.
            while (written < 10 && out->write(blob(DataTypeScanPointList, bodySize), 1, kT0)) {
                ++written;
            }
            // The limit is reported as a general I/O error, unlike the full disk with its own
            // code.
            return written == 2 && out->hasFailed() && out->getLastError().code() == OKZ_IF_FILE_IO_ERROR;
        }));
        // The writer was never closed or destroyed, so the cut back from the limit to two whole
        // records happened inside the failing write().
        EXPECT_EQ(fs::file_size(p), twoRecords);
        ASSERT_TRUE(repairUMRFile(p.string()));
        const auto recs = readRecords(p);
        ASSERT_EQ(recs.size(), 4u);
        EXPECT_EQ(recs[2].header.getDataType(), 0x6130);
        // The index added by the repair continues the chain from the second record, as if the
        // third had never been started.
        EXPECT_EQ(recs[2].header.getSizeOfPrevMsg(), bodySize);
        EXPECT_EQ(recs[3].header.getDataType(), 0x6120);
    }
}

} // namespace
