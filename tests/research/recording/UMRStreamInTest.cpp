// Also built into the converter's test program: RANGORAM_CONVERTER_BUILD
// changes code under test here.
#include "research/recording/UMRStreamIn.hpp"

#include "research/runtime/Error.hpp"

#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

using namespace vard::research;
using testsupport::BlobMessage;
using testsupport::Bytes;
using testsupport::RecordingBuilder;
using testsupport::TraceCapture;

namespace {

// Copies the built recording into a string for the string streams. The range constructor takes
// zero bytes along as ordinary characters.
std::string text(const RecordingBuilder& b)
{
    const Bytes bytes = b.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// A stream buffer without positions, as a pipe gives.
class PipeBuf : public std::streambuf
{
public:
    explicit PipeBuf(std::string bytes) : m_bytes(std::move(bytes))
    {
        // The get area spans the member, since the parameter has been moved from by now. No
        // underflow() is overridden, so the end of the area is the end of input, and the inherited
        // seek functions give -1, which tellg() passes on.
        setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + m_bytes.size());
    }

private:
    std::string m_bytes;
};

} // namespace

TEST(UMRStreamInTest, ReadsAndSkipsForward)
{
    RecordingBuilder b;
    // close() appends the frame index and the trailer, so five records follow each other here.
    b.add(0x6140, Bytes(8, 1), 0).add(0x2209, Bytes(16, 2), 5).add(0x2227, Bytes(4, 3), 5).close();
    std::istringstream is(text(b));
    UMRStreamIn in(is, false);
    EXPECT_EQ(in.getPos(), 0);
    EXPECT_TRUE(in.isAtBeginning());
    EXPECT_EQ(in.getHeader().getDataType(), 0x6140);

    // skipMsg() passes over the current body and returns the header after it, so device 5 belongs
    // to the second record.
    const UmboDataHeader* h = in.skipMsg();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->getDeviceID(), 5);
    EXPECT_EQ(in.getPos(), b.offsetOf(1));

    BlobMessage m;
    h = in.readMsg(m);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(m.body(), Bytes(16, 2));
    EXPECT_EQ(in.getPos(), b.offsetOf(2));
    // Unlike readMsg(), readBody() returns the body size and leaves the next header to a separate
    // readHeader().
    EXPECT_EQ(in.readBody(m), 4);
    EXPECT_EQ(m.body(), Bytes(4, 3));
    h = in.readHeader();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->getDataType(), DataTypeFrameIndex);
    ASSERT_NE(in.skipMsg(), nullptr);
    EXPECT_TRUE(in.isAtEnd());

    TraceCapture trace;
    EXPECT_EQ(in.skipMsg(), nullptr);
    EXPECT_TRUE(trace.contains("Error\tAttempt to skip beyond end of UMR file\n"));
    EXPECT_EQ(in.readMsg(m), nullptr);
    EXPECT_TRUE(trace.contains("Error\tAttempt to read beyond end of UMR file\n"));
    // The input ends after the trailer.
    EXPECT_EQ(in.readHeader(), nullptr);
}

TEST(UMRStreamInTest, UnreadableFirstHeaderThrowsError)
{
    // Empty input, 30 bytes without a header, and five bytes whose explicit length keeps the final
    // zero. None is long enough or fit to give a first header, even with synchronising switched
    // on.
    for (const std::string& bytes : {std::string(), std::string(30, 'x'), std::string("\xAF\xFE\xC0\xC2\x00", 5)}) {
        std::istringstream is(bytes);
        try {
            UMRStreamIn in(is, true);
            ADD_FAILURE() << "opened " << bytes.size() << " bytes";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), OKZ_IF_FILE_IO_ERROR);
        }
    }
}

TEST(UMRStreamInTest, RefusesABodyBeyondTheInput)
{
    RecordingBuilder b;
    b.add(0x2209, Bytes(16, 2)).add(0x2209, Bytes(16, 3));
    // The header now claims one byte more than the 16 that end the input. The first readMsg()
    // still succeeds, as it needs only this header and not its body.
    b.record(1).size = 17;
    std::istringstream is(text(b));
    UMRStreamIn in(is, false);
    BlobMessage m;
    ASSERT_NE(in.readMsg(m), nullptr);
    TraceCapture trace;
    EXPECT_THROW(in.readMsg(m), std::ios_base::failure);
    EXPECT_TRUE(trace.contains("reaches past the end of the input"));
    // The refused read leaves the message with the body of the record before.
    EXPECT_EQ(m.body(), Bytes(16, 2));
}

TEST(UMRStreamInTest, StreamWithoutPositions)
{
    RecordingBuilder b;
    b.add(0x2209, Bytes(16, 2)).add(0x2227, Bytes(3, 3)).close();
    PipeBuf buf(text(b));
    std::istream is(&buf);
    UMRStreamIn in(is, false);
    EXPECT_EQ(in.getPos(), -1);
    BlobMessage m;
    // The skip has to get by without seeking, because PipeBuf refuses positions.
    ASSERT_NE(in.skipMsg(), nullptr);
    ASSERT_NE(in.readMsg(m), nullptr);
    EXPECT_EQ(m.body(), Bytes(3, 3));
    EXPECT_EQ(in.getHeader().getDataType(), DataTypeFrameIndex);

    // A size beyond the limit of a stream of unknown length is refused.
    RecordingBuilder huge;
    huge.add(0x2209, Bytes(4, 1));
    // One byte above the limit. Without a known end of input, the limit is what refuses this size
    // before the four real bytes are read.
    huge.record(0).size = UmboDataHeader::MaxBodySize + 1;
    PipeBuf hugeBuf(text(huge));
    std::istream hugeIs(&hugeBuf);
    UMRStreamIn hugeIn(hugeIs, false);
    TraceCapture trace;
    EXPECT_THROW(hugeIn.readBody(m), std::ios_base::failure);
    EXPECT_TRUE(trace.contains("exceeds the limit of"));
}

TEST(UMRStreamInTest, FailedStreamDoesNotEndTheProgram)
{
    RecordingBuilder b;
    b.add(0x2209, Bytes(16, 2)).add(0x2209, Bytes(16, 3)).close();
    std::istringstream is(text(b));
    UMRStreamIn in(is, false);
    is.setstate(std::ios::failbit);
    // tellg() gives -1 on a failed stream, so position 0 must have been remembered from the first
    // header.
    EXPECT_EQ(in.getPos(), 0);
    BlobMessage m;
    EXPECT_THROW(in.readBody(m), std::ios_base::failure);
    EXPECT_THROW(in.readMsg(m), std::ios_base::failure);
    EXPECT_EQ(in.readHeader(), nullptr);
    EXPECT_EQ(in.skipMsg(), nullptr);
    EXPECT_EQ(in.getHeader().getSizeOfThisMsg(), 16u);
}

TEST(UMRStreamInTest, AutoSyncSkipsGarbageBetweenRecords)
{
    RecordingBuilder b;
    b.add(0x2209, Bytes(16, 2)).addRaw(Bytes(9, 0x42)).add(0x2209, Bytes(16, 3)).close();
    // With 16 body bytes claimed, the nine raw bytes behind them belong to no record.
    b.record(0).size = 16;
    std::istringstream is(text(b));
    UMRStreamIn in(is, true);
    TraceCapture trace;
    const UmboDataHeader* h = in.skipMsg();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->getNumLostBytes(), 9u);
    EXPECT_EQ(in.getPos(), b.offsetOf(1));
    EXPECT_TRUE(trace.contains("9 bytes lost"));
    EXPECT_EQ(in.getDamage().describe(), "9 bytes at 1 place were skipped");
    // The damage starts where the garbage starts, nine bytes before the second header.
    EXPECT_EQ(in.getDamage().firstPlace, b.offsetOf(1) - 9);
}

TEST(UMRStreamInTest, Seekg64)
{
    std::istringstream is(std::string(100, 'a') + "b");
    EXPECT_TRUE(seekg64(is, 100).good());
    EXPECT_EQ(is.get(), 'b');
    // Cleared flags make sure that the failure below comes from the negative target alone.
    is.clear();
    EXPECT_TRUE(seekg64(is, -5).fail());
}
