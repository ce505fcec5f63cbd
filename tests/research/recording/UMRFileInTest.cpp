// Also built into the converter's test program: RANGORAM_CONVERTER_BUILD
// changes code under test here.
#include "research/recording/UMRFileIn.hpp"

#include "research/runtime/Error.hpp"

#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>

using namespace vard::research;
using testsupport::BlobMessage;
using testsupport::Bytes;
using testsupport::RecordingBuilder;
using testsupport::TempDir;
using testsupport::TraceCapture;
namespace pt = boost::posix_time;

namespace {

// Turns the result of opening into a value that can be compared: the code of the Error thrown by
// the constructor, or OKZ_SUCCESS. The reader is destroyed on leaving the try block, so the file
// is not kept open. Exceptions of other types pass through and fail the test.
ErrorCode openError(const std::string& path, bool autoSync = false)
{
    try {
        UMRFileIn in(path, autoSync);
    } catch (const Error& e) {
        return e.code();
    }
    return OKZ_SUCCESS;
}

// Configuration, system state, scan, object list, scan, then index and trailer.
RecordingBuilder typicalRecording()
{
    // Headers take 24 bytes, so the five records start at 0, 54, 90, 154 and 198, and the index
    // follows at 266. The two scans differ in size, fill byte and device ID, which lets the tests
    // tell which of them was reached.
    RecordingBuilder b;
    b.add(0x6140, Bytes(30, 0x11), 0)
        .add(0x6300, Bytes(12, 0x22), 0)
        .add(0x2209, Bytes(40, 0x33), 3)
        .add(0x2227, Bytes(20, 0x44), 3)
        .add(0x2209, Bytes(44, 0x55), 4)
        .close();
    return b;
}

// A message whose decoder would take whatever size its header names.
class GreedyMessage : public Serializable
{
public:
    bool readCalled = false;
    std::istream& read(std::istream& is, const UmboDataHeader& header) override
    {
        // Set before the allocation, so the flag shows that the decoder was entered even if the
        // vector then throws for lack of memory.
        readCalled = true;
        std::vector<char> all(header.getSizeOfThisMsg());
        is.read(all.data(), static_cast<std::streamsize>(all.size()));
        return is;
    }
    std::ostream& write(std::ostream& os) const override { return os; }
    UINT32 getSerializedSize() const override { return 0; }
    DataType getDataType() const override { return DataTypeUndefined; }
};

// Reads only the first two bytes of its body.
class ShortReader : public Serializable
{
public:
    std::istream& read(std::istream& is, const UmboDataHeader&) override
    {
        char two[2];
        return is.read(two, 2);
    }
    std::ostream& write(std::ostream& os) const override { return os; }
    UINT32 getSerializedSize() const override { return 2; }
    DataType getDataType() const override { return DataTypeObjectList; }
};

class UMRFileInTest : public ::testing::Test
{
protected:
    // Writes the builder's current state into this test's own directory and returns the path.
    // Calls without a name share rec.umr, so a second call in one test replaces the file; tests
    // that need several files side by side pass names.
    std::string write(const RecordingBuilder& b, const std::string& name = "rec.umr")
    {
        const auto path = dir.file(name);
        b.writeFile(path);
        return path.string();
    }

    TempDir dir;
};

} // namespace

TEST_F(UMRFileInTest, EmptyClosedRecordingOpens)
{
    RecordingBuilder b;
    const ptime t0 = RecordingBuilder::defaultStartTime();
    b.addFrameIndex(RecordingBuilder::frameIndexBody({}, 0), t0)
        .addTrailer(t0 + pt::milliseconds(40));
    // The sum is 24 bytes of index header, 128 of index body and 24 of trailer header. The trailer
    // therefore starts at 152, the position expected after the first read.
    ASSERT_EQ(b.size(), 176);
    UMRFileIn in(write(b), false);
    EXPECT_EQ(in.getFileSize(), 176);
    EXPECT_EQ(in.getPos(), 0);
    EXPECT_EQ(in.getHeader().getDataType(), DataTypeFrameIndex);
    EXPECT_EQ(in.getTotalDuration(), pt::milliseconds(40));
    EXPECT_TRUE(in.isAtBeginning());

    BlobMessage index;
    // A forward read decodes the body of the current record, moves on and returns the header it
    // has reached. So the body in the message belongs to the index, while the returned header is
    // already the trailer's.
    const UmboDataHeader* h = in.readMsg(index, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->getDataType(), DataTypeUMRTrailer);
    EXPECT_EQ(in.getPos(), 152);
    EXPECT_EQ(index.body().size(), 128u);

    TraceCapture trace;
    EXPECT_EQ(in.readMsg(index, true), nullptr);
    EXPECT_TRUE(trace.contains("Error\tAttempt to read beyond end of UMR file '"));
    EXPECT_EQ(in.getPos(), 152);
}

TEST_F(UMRFileInTest, DamagedFilesAreRefusedWithTheirErrors)
{
    struct Case {
        const char* name;
        std::function<void(RecordingBuilder&)> make;
        ErrorCode code;
        const char* trace; // expected trace text, or empty
    };
    const ptime t0 = RecordingBuilder::defaultStartTime();
    // The cuts are counted from the 24-byte header. Half a header leaves 12 of 34 bytes, the
    // partial trailer keeps 14 of 24, and the short last record keeps 40 of the 50 body bytes its
    // header names. Damage to the first header gives the file error; damage further back gives the
    // invalid-file error with a trace.
    const Case cases[] = {
        {"no trailer", [](RecordingBuilder& b) { b.add(0x2209, Bytes(10, 1)).add(0x2209, Bytes(10, 2)); },
         OKZ_IF_INVALID_UMR_FILE, "Unexpected end of UMR file '"},
        {"partial trailer", [](RecordingBuilder& b) { b.add(0x2209, Bytes(10, 1)).close().cutEnd(10); },
         OKZ_IF_INVALID_UMR_FILE, "Unexpected end of UMR file '"},
        {"short last record", [](RecordingBuilder& b) { b.add(0x2209, Bytes(10, 1)).add(0x2209, Bytes(50, 2)).cutEnd(10); },
         OKZ_IF_INVALID_UMR_FILE, "Unexpected end of UMR file '"},
        {"trailing bytes", [](RecordingBuilder& b) { b.add(0x2209, Bytes(10, 1)).close().addRaw(Bytes(100, 0x5A)); },
         OKZ_IF_INVALID_UMR_FILE, "Unexpected end of UMR file '"},
        {"trailer with a body", [](RecordingBuilder& b) { b.add(0x2209, Bytes(10, 1)).add(0x6120, Bytes(0)).record(1).size = 5; },
         OKZ_IF_INVALID_UMR_FILE, "Unexpected end of UMR file '"},
        {"first record not a beginning", [](RecordingBuilder& b) { b.add(0x2209, Bytes(10, 1)).close().record(0).prevSize = 7; },
         OKZ_IF_INVALID_UMR_FILE, "Unexpected beginning of UMR file '"},
        {"garbage only", [](RecordingBuilder& b) { b.addRaw(Bytes(500, 0x3C)); }, OKZ_IF_FILE_IO_ERROR, ""},
        {"empty file", [](RecordingBuilder&) {}, OKZ_IF_FILE_IO_ERROR, ""},
        {"half a header", [](RecordingBuilder& b) { b.add(0x2209, Bytes(10, 1)).cutEnd(22); }, OKZ_IF_FILE_IO_ERROR, ""},
        {"time runs backwards", [t0](RecordingBuilder& b) {
             // Both the trailer, at minus 9 seconds, and the record before it, at minus 5, are
             // earlier than the first record. The fallback to the second-to-last time therefore
             // finds nothing usable, unlike in TrailerTimeMendedFromTheRecordBefore.
             b.add(0x2209, Bytes(10, 1), 1, t0).add(0x2209, Bytes(10, 1), 1, t0 - pt::seconds(5)).addTrailer(t0 - pt::seconds(9));
         }, OKZ_IF_INVALID_UMR_FILE, "UMR file has first timestamp 2024-03-01T12:00:00 but the last timestamp 2024-03-01T11:59:51 is smaller, in UMR file '"},
    };
    int n = 0;
    for (const auto& c : cases) {
        RecordingBuilder b;
        c.make(b);
        const std::string path = write(b, "case" + std::to_string(n++) + ".umr");
        // Automatic resynchronisation must not rescue these files: each one is refused with the
        // same code in both modes.
        for (bool autoSync : {false, true}) {
            TraceCapture trace;
            EXPECT_EQ(openError(path, autoSync), c.code) << c.name << " autoSync " << autoSync;
            if (*c.trace != '\0') {
                EXPECT_TRUE(trace.contains(c.trace)) << c.name << "\n" << trace.text();
                EXPECT_TRUE(trace.contains(path)) << c.name;
            }
        }
    }
}

TEST_F(UMRFileInTest, FilesThatCannotBeOpened)
{
    TraceCapture trace;
    const std::string missing = dir.file("missing.umr").string();
    EXPECT_EQ(openError(missing), OKZ_IF_FILE_IO_ERROR);
    EXPECT_TRUE(trace.contains("Error\tFailed to open UMR file '" + missing + "'"));
    EXPECT_EQ(openError(dir.path().string()), OKZ_IF_FILE_IO_ERROR);
}

TEST_F(UMRFileInTest, OnlyATrailerOpens)
{
    RecordingBuilder b;
    b.addTrailer();
    UMRFileIn in(write(b), false);
    // A single record is first and last at once, so both questions are answered with yes, and the
    // duration is the difference of a time with itself.
    EXPECT_TRUE(in.isAtBeginning());
    EXPECT_TRUE(in.isAtEnd());
    EXPECT_EQ(in.getTotalDuration(), pt::time_duration(0, 0, 0));
}

TEST_F(UMRFileInTest, ReadsForwardAndBackward)
{
    const RecordingBuilder b = typicalRecording();
    UMRFileIn in(write(b), false);
    const std::size_t n = b.recordCount();

    BlobMessage m;
    // The loop stops before the trailer, which is the end position and cannot be read forward. The
    // position is compared before each read because it names the header of the record about to be
    // read, not the one just finished.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        ASSERT_EQ(in.getPos(), b.offsetOf(i));
        const UmboDataHeader* h = in.readMsg(m, true);
        ASSERT_NE(h, nullptr) << i;
        EXPECT_EQ(m.getDataType(), b.record(i).dataType);
        EXPECT_EQ(m.body().size(), b.record(i).size);
        if (!b.record(i).body.empty()) {
            EXPECT_EQ(m.body(), b.record(i).body);
        }
    }
    EXPECT_TRUE(in.isAtEnd());
    EXPECT_EQ(in.getHeader().getDataType(), DataTypeUMRTrailer);

    // From the third record back: records 3, 2 and 1, each read once.
    in.firstMsg();
    in.skipMsg(true);
    in.skipMsg(true);
    ASSERT_EQ(in.getPos(), b.offsetOf(2));
    // A backward read decodes the current body too and only then steps to the previous header.
    // That is why the body is that of record 2 while the position is already that of record 1.
    const UmboDataHeader* h = in.readMsg(m, false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(m.body(), b.record(2).body);
    EXPECT_EQ(in.getPos(), b.offsetOf(1));
    h = in.readMsg(m, false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(m.body(), b.record(1).body);
    EXPECT_EQ(in.getPos(), b.offsetOf(0));
    // Null here means that no earlier header exists, not that nothing was read: the body of record
    // 0 has still been decoded. A caller that looped only while the result is not null would drop
    // the first record.
    EXPECT_EQ(in.readMsg(m, false), nullptr);
    EXPECT_EQ(m.body(), b.record(0).body);
    EXPECT_EQ(in.getPos(), 0);
    // The first record is still current with its body unread.
    ASSERT_NE(in.readMsg(m, true), nullptr);
    EXPECT_EQ(m.body(), b.record(0).body);
    EXPECT_EQ(in.getPos(), b.offsetOf(1));
}

TEST_F(UMRFileInTest, SteppingPastEitherEndWarns)
{
    const RecordingBuilder b = typicalRecording();
    UMRFileIn in(write(b), false);
    TraceCapture trace;
    EXPECT_EQ(in.skipMsg(false), nullptr);
    EXPECT_TRUE(trace.contains("Warning\tAttempt to skip before beginning of UMR file '"));
    EXPECT_EQ(in.getPos(), 0);

    ASSERT_NE(in.lastMsg(), nullptr);
    // The trailer is a header without a body, so the last position is 24 bytes before the end of
    // the file.
    EXPECT_EQ(in.getPos(), b.size() - 24);
    EXPECT_EQ(in.skipMsg(true), nullptr);
    EXPECT_TRUE(trace.contains("Warning\tAttempt to skip beyond end of UMR file '"));
    EXPECT_EQ(in.getPos(), b.size() - 24);

    // Stepping backward from the trailer visits every record.
    std::size_t i = b.recordCount() - 1;
    while (in.skipMsg(false) != nullptr) {
        --i;
        EXPECT_EQ(in.getPos(), b.offsetOf(i));
    }
    EXPECT_EQ(i, 0u);
}

TEST_F(UMRFileInTest, PositionsByFractionAndTime)
{
    const RecordingBuilder b = typicalRecording();
    UMRFileIn in(write(b), false);
    in.setPos(0.0f);
    EXPECT_EQ(in.getPos(), 0);
    in.setPos(1.0f);
    EXPECT_EQ(in.getPos(), b.size() - 24);
    EXPECT_TRUE(in.isAtEnd());

    // NaN needs a check of its own, since it compares false with both limits and would slip
    // through tests for less than 0 or greater than 1.
    for (float bad : {1.5f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_THROW(in.setPos(bad), std::invalid_argument) << bad;
    }
    try {
        in.setPos(-0.1f);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "setPos(float) was called with negative argument, but must be in the "
                               "interval [0..1]");
    }
    try {
        in.setPos(1.5f);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "setPos(float) was called with argument > 1, but must be in the interval [0..1]");
    }

    // Time offsets are taken as proportional byte positions.
    const time_duration total = in.getTotalDuration();
    ASSERT_GT(total.total_milliseconds(), 0);
    in.setPos(total);
    EXPECT_TRUE(in.isAtEnd());
    in.setPos(time_duration(0, 0, 0));
    EXPECT_EQ(in.getPos(), 0);
    in.setPos(b.readTime(0));
    EXPECT_EQ(in.getPos(), 0);
    EXPECT_THROW(in.setPos(total + pt::milliseconds(1)), std::invalid_argument);
    EXPECT_THROW(in.setPos(pt::milliseconds(-1)), std::invalid_argument);
    EXPECT_THROW(in.setPos(ptime(pt::not_a_date_time)), std::invalid_argument);
    in.setPos(total / 2);
    // The fraction applies to the offset of the trailer, not to the file size, and adding 0.5
    // rounds to the nearest byte: 401 would give 201. That byte may lie inside a record, and the
    // reader then goes forward to the next header, hence the comparison with greater or equal.
    const INT64 expected = static_cast<INT64>((b.size() - 24) * 0.5 + 0.5);
    EXPECT_GE(in.getPos(), expected);
}

TEST_F(UMRFileInTest, BytePositionResynchronises)
{
    const RecordingBuilder b = typicalRecording();
    UMRFileIn in(write(b), false);
    {
        TraceCapture trace;
        // Byte 120 lies in the body of the scan at 90, and the next header is at 154. The reader
        // therefore reports 34 lost bytes, counted from the requested position and not from the
        // start of the scan.
        in.setPos(b.offsetOf(2) + 30); // inside the first scan's body
        EXPECT_EQ(in.getPos(), b.offsetOf(3));
        EXPECT_EQ(in.getHeader().getNumLostBytes(), static_cast<UmboDataHeader::LostBytesCount>(b.offsetOf(3) - b.offsetOf(2) - 30));
        EXPECT_TRUE(trace.contains("Resynced automatically"));
    }
    {
        TraceCapture trace;
        in.setPos(b.offsetOf(4));
        EXPECT_EQ(in.getPos(), b.offsetOf(4));
        EXPECT_EQ(in.getHeader().getNumLostBytes(), 0u);
        EXPECT_FALSE(trace.contains("Resynced"));
    }
    // The cast is needed to choose the overload for byte positions, because a plain -1 converts
    // equally well to float.
    EXPECT_THROW(in.setPos(INT64(-1)), std::ios_base::failure);
    EXPECT_THROW(in.setPos(b.size() + 100), std::ios_base::failure);
    // A failed positioning does not spoil the next one.
    EXPECT_NE(in.firstMsg(), nullptr);
}

TEST_F(UMRFileInTest, SeeksByDataType)
{
    const RecordingBuilder b = typicalRecording();
    UMRFileIn in(write(b), false);
    const UmboDataHeader* h = in.seekMsg(DataTypeScanPointList, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(in.getPos(), b.offsetOf(2));
    // The search starts behind the current record. Otherwise this second call would return record
    // 2 again and a loop over all scans would never advance.
    h = in.seekMsg(DataTypeScanPointList, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(in.getPos(), b.offsetOf(4));
    EXPECT_EQ(h->getDeviceID(), 4);

    TraceCapture trace;
    // A search without a hit puts the reader back where it was, on record 4, although it has
    // looked at the records up to the end.
    EXPECT_EQ(in.seekMsg(DataTypeScanPointList, true), nullptr);
    EXPECT_EQ(in.getPos(), b.offsetOf(4));

    // DataTypeUndefined matches a record of whatever type, so this is a single step back. At the
    // first record it finds nothing, as the last line of the test shows.
    h = in.seekMsg(DataTypeUndefined, false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(in.getPos(), b.offsetOf(3));
    h = in.seekMsg(static_cast<DataType>(0x6140), false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(in.getPos(), 0);
    EXPECT_EQ(in.seekMsg(DataTypeUndefined, false), nullptr);
}

TEST_F(UMRFileInTest, TrailerTimeMendedFromTheRecordBefore)
{
    const ptime t0 = RecordingBuilder::defaultStartTime();
    RecordingBuilder b;
    // The trailer is one second before the first record, but the index before it is three seconds
    // after. The reader takes the index time as the last one, so the duration is 3 seconds and the
    // file opens with a warning.
    b.add(0x2209, Bytes(10, 1), 1, t0)
        .addFrameIndex(RecordingBuilder::frameIndexBody({}, 0), t0 + pt::seconds(3))
        .addTrailer(t0 - pt::seconds(1));
    TraceCapture trace;
    UMRFileIn in(write(b), false);
    EXPECT_EQ(in.getTotalDuration(), pt::seconds(3));
    EXPECT_TRUE(trace.contains("Warning\tUMR file has first timestamp 2024-03-01T12:00:00 but the last timestamp "
                               "2024-03-01T11:59:59 is smaller; nevertheless, the second-to-last timestamp "
                               "2024-03-01T12:00:03 seems fine again, so we will silently use this as last "
                               "timestamp instead. This is UMR file '"));
    EXPECT_EQ(in.getPos(), 0);
}

TEST_F(UMRFileInTest, EmptyBodyEndsForwardReading)
{
    RecordingBuilder b;
    b.add(0x2209, Bytes(10, 1)).add(0x6400, Bytes()).add(0x2209, Bytes(10, 2)).close();
    UMRFileIn in(write(b), false);
    BlobMessage m;
    ASSERT_NE(in.readMsg(m, true), nullptr);
    // A header with size 0 counts as the end, even though a scan, the index and the trailer still
    // follow. Reading, skipping and seeking forward all stop here and leave the position alone.
    EXPECT_TRUE(in.isAtEnd());
    TraceCapture trace;
    EXPECT_EQ(in.skipMsg(true), nullptr);
    EXPECT_EQ(in.readMsg(m, true), nullptr);
    EXPECT_EQ(in.seekMsg(DataTypeScanPointList, true), nullptr);
    EXPECT_EQ(in.getPos(), b.offsetOf(1));
}

TEST_F(UMRFileInTest, BodyLargerThanTheFileIsRefusedUnread)
{
    RecordingBuilder b;
    b.add(0x2209, Bytes(10, 1)).add(0x2209, Bytes(10, 2)).close();
    // The size field is changed but the bytes stay in place. The value means 4294967280 bytes,
    // which a decoder like GreedyMessage would try to allocate, so the reader has to compare it
    // with the file before it calls the decoder.
    b.record(1).size = 0xFFFFFFF0u;
    UMRFileIn in(write(b), false);
    ASSERT_NE(in.skipMsg(true), nullptr);
    GreedyMessage greedy;
    TraceCapture trace;
    try {
        in.readMsg(greedy, true);
        FAIL() << "no failure";
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string(e.what()).find("Error on reading message body"), std::string::npos);
    }
    EXPECT_FALSE(greedy.readCalled);
    EXPECT_TRUE(trace.contains("reaches past the end of the input"));
    EXPECT_TRUE(trace.contains("Exception during reading the file at position " + std::to_string(b.offsetOf(1)) + ": "));
    EXPECT_EQ(in.getPos(), b.offsetOf(1));
    // Stepping over it fails the same way, and the reader can be positioned again.
    EXPECT_THROW(in.skipMsg(true), std::ios_base::failure);
    // Going back relies on the stored size of the previous record, which is intact, so the bad
    // size of the current record does not get in the way.
    EXPECT_NE(in.skipMsg(false), nullptr);
    EXPECT_EQ(in.getPos(), 0);
}

TEST_F(UMRFileInTest, ReadFailuresAfterOpeningThrow)
{
    RecordingBuilder b;
    b.add(0x2209, Bytes(10, 1)).add(0x2209, Bytes(10, 2)).add(0x2209, Bytes(10, 3)).close();
    // Record 1 starts at 34. With size 13 the next header is expected at 71, but it really starts
    // at 68, so no valid header is found there. The failed step must leave the reader on record 1,
    // from where going back still works.
    b.record(1).size = 13; // points between headers
    UMRFileIn in(write(b), false);
    ASSERT_NE(in.skipMsg(true), nullptr);
    BlobMessage m;
    EXPECT_THROW(in.readMsg(m, true), std::ios_base::failure);
    EXPECT_EQ(in.getPos(), b.offsetOf(1));
    EXPECT_THROW(in.skipMsg(true), std::ios_base::failure);
    EXPECT_EQ(in.getPos(), b.offsetOf(1));
    EXPECT_NE(in.skipMsg(false), nullptr);
}

TEST_F(UMRFileInTest, BodyReadOfAnotherSizeKeepsTheChain)
{
    RecordingBuilder b;
    b.add(0x2227, Bytes(5, 1)).add(0x2209, Bytes(8, 2)).close();
    UMRFileIn in(write(b), false);
    ShortReader m;
    TraceCapture trace;
    ASSERT_NE(in.readMsg(m, true), nullptr);
    EXPECT_TRUE(trace.contains("Error\tInconsistent message sizes: Header says 5 bytes but 2 bytes have been read of "
                               "type 0x2227; Received Serializable::getSerializedSize=2"));
    // The next header is located from the size in the header, 24 + 5 = 29, and not from where the
    // decoder stopped, which would be 26. One decoder that reads too little thus does not spoil
    // the records after it.
    EXPECT_EQ(in.getPos(), b.offsetOf(1));
}

TEST_F(UMRFileInTest, AutoSyncFindsAFirstHeaderAfterGarbage)
{
    RecordingBuilder b;
    b.addRaw(Bytes(7, 0x01)).add(0x2209, Bytes(10, 1)).close();
    const std::string path = write(b);
    EXPECT_EQ(openError(path, false), OKZ_IF_FILE_IO_ERROR);
    // The 7 stray bytes are passed over only when resynchronisation is switched on; without it the
    // same file is refused in the line above. The first record then lies at 7, and positions still
    // count from the start of the file.
    UMRFileIn in(path, true);
    EXPECT_EQ(in.getPos(), 7);
    EXPECT_EQ(in.getHeader().getDataType(), DataTypeScanPointList);
}

// Positions beyond 4 GiB, in a sparse file: two records of zeros holding
// 5 GB, then a scan, the index and the trailer.
TEST_F(UMRFileInTest, SixtyFourBitPositions)
{
    RecordingBuilder b;
    // Each size fits the 32-bit field of a header, yet together they carry the scan to 5000000048,
    // beyond the 4294967296 that 32 bits can address. The test steps over the two zero records and
    // never loads their bodies.
    b.addZeros(0x2300, 4000000000u).addZeros(0x2300, 1000000000u).add(0x2209, Bytes(16, 0x77), 2).close();
    const std::string path = write(b, "big.umr");
    const INT64 scanPos = b.offsetOf(2);
    ASSERT_GT(scanPos, INT64(5000000000));

    UMRFileIn in(path, false);
    EXPECT_EQ(in.getFileSize(), b.size());
    ASSERT_NE(in.lastMsg(), nullptr);
    EXPECT_EQ(in.getPos(), b.size() - 24);
    ASSERT_NE(in.skipMsg(false), nullptr); // the index
    ASSERT_NE(in.skipMsg(false), nullptr);
    EXPECT_EQ(in.getPos(), scanPos);
    BlobMessage m;
    ASSERT_NE(in.readMsg(m, false), nullptr);
    EXPECT_EQ(m.body(), Bytes(16, 0x77));
    EXPECT_EQ(in.getPos(), b.offsetOf(1));
    ASSERT_NE(in.skipMsg(false), nullptr);
    EXPECT_EQ(in.getPos(), 0);
    ASSERT_NE(in.skipMsg(true), nullptr);
    ASSERT_NE(in.skipMsg(true), nullptr);
    EXPECT_EQ(in.getPos(), scanPos);

    in.setPos(scanPos);
    EXPECT_EQ(in.getPos(), scanPos);
    in.setPos(1.0f);
    EXPECT_TRUE(in.isAtEnd());
    // The returned pointer refers to the reader's own current header, not to a separate object.
    // Its content changes with the next move, so a caller who needs it longer has to copy it.
    EXPECT_EQ(in.seekMsg(DataTypeScanPointList, false), &in.getHeader());
    EXPECT_EQ(in.getPos(), scanPos);
}

TEST_F(UMRFileInTest, BackwardStepThatFindsNoEarlierHeaderFails)
{
    RecordingBuilder b;
    b.add(0x2209, Bytes(10, 1)).add(0x2227, Bytes(10, 2)).add(0x2227, Bytes(10, 3)).close();
    // The record before really has 10 body bytes. From 68 the step back leads to 68 - 24 - 5 = 39,
    // five bytes into the header at 34. Resynchronisation does not help backwards, so both modes
    // must throw.
    b.record(2).prevSize = 5; // points into the header before it
    for (bool autoSync : {false, true}) {
        UMRFileIn in(write(b), autoSync);
        in.setPos(b.offsetOf(2));
        TraceCapture trace;
        EXPECT_THROW(in.skipMsg(false), std::ios_base::failure) << autoSync;
        EXPECT_EQ(in.getPos(), b.offsetOf(2)) << autoSync;
        BlobMessage m;
        EXPECT_THROW(in.readMsg(m, false), std::ios_base::failure) << autoSync;
        in.setPos(b.offsetOf(2));
        // The scan sought is record 0, behind the broken link. The search must throw and not
        // return null, because null would claim that there is no such record.
        EXPECT_THROW(in.seekMsg(DataTypeScanPointList, false), std::ios_base::failure) << autoSync;
        EXPECT_EQ(in.getPos(), b.offsetOf(2)) << autoSync;
    }
}

// 13 bytes of garbage after a record of 7,087 body bytes that is read: only
// the 13 bytes are lost, in the trace and in the damage report, not the
// record before them.
TEST_F(UMRFileInTest, ResyncCountsOnlyTheBytesThatWentIntoNoRecord)
{
    RecordingBuilder b;
    b.add(0x6140, Bytes(30, 0x11), 0).add(0x2209, Bytes(7087, 0x33), 3).addRaw(Bytes(13, 0x47));
    b.add(0x2227, Bytes(20, 0x44), 3).add(0x2209, Bytes(44, 0x55), 4).close();
    UMRFileIn in(write(b), false);
    // Without this setting a break in the chain throws, as ReadFailuresAfterOpeningThrow shows.
    // With it, the reader looks for the next header and records what it skipped.
    in.setPassBrokenChain(true);
    TraceCapture trace;
    std::vector<std::size_t> sizes;
    // The loop ends when the trailer becomes current, so the index is the last body read and five
    // sizes are collected. The returned header already belongs to the following record, which is
    // why the size is taken from the message.
    for (const UmboDataHeader* h = in.firstMsg(); h != nullptr && !in.isAtEnd();) {
        BlobMessage m;
        h = in.readMsg(m, true);
        sizes.push_back(m.body().size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{30, 7087, 20, 44, b.record(4).size}));
    EXPECT_TRUE(trace.contains("Warning\tMagic word mismatch. Resynced automatically. 13 bytes lost.")) << trace.text();
    // 7100 is 7087 + 13, the figure that would appear if the record before the garbage were
    // counted as lost too.
    EXPECT_FALSE(trace.contains("7100")) << trace.text();
    EXPECT_EQ(in.getDamage().skippedBytes, 13);
    EXPECT_EQ(in.getDamage().places, 1u);
    EXPECT_EQ(in.getDamage().lostRecords, 0u);
    // The scan ends at 54 + 24 + 7087 = 7165, where the garbage begins, and the next header is at
    // 7178. The reported place is the first lost byte, not the header found after it.
    EXPECT_EQ(in.getDamage().firstPlace, b.offsetOf(2) - 13);
    EXPECT_EQ(in.getDamage().describe(), "13 bytes at 1 place were skipped");
}

// Frames of about 62 kB loaded in any order fetch about what they span from
// the file, not a whole read-ahead block each.
TEST_F(UMRFileInTest, FramesReadOutOfOrderReadWhatTheySpan)
{
    RecordingBuilder b;
    for (int i = 0; i < 24; ++i) {
        // Frame i consists of records 2i and 2i + 1 and spans 62248 + i bytes with both headers.
        // The sizes differ slightly, so no frame's position can be worked out from a fixed length.
        b.add(0x2209, Bytes(62000 + static_cast<std::size_t>(i), 0x33), 3).add(0x2227, Bytes(200, 0x44), 3);
    }
    b.close();
    UMRFileIn in(write(b), false);
    const std::size_t order[] = {17, 3, 22, 9, 0, 14, 5, 20, 11, 1};
    for (std::size_t k : order) {
        const INT64 start = b.offsetOf(2 * k);
        const INT64 end = b.offsetOf(2 * k + 2);
        const UINT64 before = in.getBytesFetched();
        // The second argument tells the reader where the wanted range ends, so it can limit how
        // far it reads ahead. The end is the start of the next frame, which exists for each k used
        // here, as the largest is 22 of 0 to 23.
        in.setPos(start, end);
        std::size_t records = 0;
        while (in.getPos() < end) {
            BlobMessage m;
            ASSERT_NE(in.readMsg(m, true), nullptr);
            ++records;
        }
        EXPECT_EQ(records, 2u);
        const UINT64 fetched = in.getBytesFetched() - before;
        EXPECT_GE(fetched, static_cast<UINT64>(end - start)) << "frame " << k;
        // The span, the header after it, and at most one small first fill.
        EXPECT_LE(fetched, static_cast<UINT64>(end - start) + 24 + 64) << "frame " << k;
    }
}
