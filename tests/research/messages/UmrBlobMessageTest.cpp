/*
 * Reads message bodies of various data types into a UmrBlobMessage and checks that they come out
 * again unchanged. The body length is taken from the UmboDataHeader passed to read(), not from the
 * stream, so the tests vary the announced size and the bytes present separately. Failures show in
 * the state of the stream used: a body that ends early fails the input, and writing such a body
 * fails the output.
 */
#include "research/messages/UmrBlobMessage.hpp"

#include "support/Hex.hpp"
#include "support/TimeFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace vard::research;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// A pattern that shows up missing, doubled or shifted bytes: it starts with 11, 48, 85, and byte 7
// is 270 & 0xFF = 14. As 37 is odd, all 256 values occur before the pattern repeats.
std::string someBytes(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return bytes;
}

TEST(UmrBlobMessageTest, KeepsAndRewritesTheBodyByteForByte)
{
    const std::string body = someBytes(100);
    // The extra text behind the body shows whether read() stops at the announced size.
    std::istringstream is(body + "next");
    const ptime t = testsupport::at(2022, 5, 6, 7, 8, 9);
    const UmboDataHeader header(40, 100, 3, 0x1234, t);
    UmrBlobMessage blob;
    blob.read(is, header);
    ASSERT_FALSE(is.fail());
    EXPECT_EQ(is.tellg(), 100); // nothing beyond the body is taken
    EXPECT_EQ(blob.getDataType(), 0x1234);
    EXPECT_EQ(blob.getSerializedSize(), 100u);
    EXPECT_TRUE(blob.getHeader() == header);
    EXPECT_EQ(blob.getInfo(), "DataType: 0x1234 (0x00001234) ");

    std::ostringstream os;
    blob.write(os);
    ASSERT_FALSE(os.fail());
    EXPECT_EQ(toHex(os.str()), toHex(body));

    // A copy carries header and bytes; a new read replaces both.
    const UmrBlobMessage copy = blob;
    std::istringstream second("\x01\x02");
    blob.read(second, UmboDataHeader(0, 2, 0, 0x7777));
    EXPECT_EQ(blob.getDataType(), 0x7777);
    EXPECT_EQ(toHex(std::string(blob.getBody().begin(), blob.getBody().end())), "01 02");
    std::ostringstream again;
    copy.write(again);
    EXPECT_EQ(copy.getDataType(), 0x1234);
    EXPECT_EQ(again.str(), body);
}

TEST(UmrBlobMessageTest, EmptyBody)
{
    std::istringstream is("");
    UmrBlobMessage blob;
    blob.read(is, UmboDataHeader(0, 0, 0, 0x6120));
    EXPECT_FALSE(is.fail());
    std::ostringstream os;
    blob.write(os);
    EXPECT_FALSE(os.fail());
    EXPECT_EQ(os.str(), "");
}

TEST(UmrBlobMessageTest, BodiesThatEndEarly)
{
    // The first number goes into the header, the second is the count of bytes the stream really
    // holds.
    struct Case
    {
        std::size_t announced;
        std::size_t present;
    };
    // Small bodies are read in one transfer, large ones as their bytes arrive.
    for (const Case c : {Case{100, 60}, Case{3u * 1024u * 1024u, 1024u * 1024u + 5}}) {
        SCOPED_TRACE(c.announced);
        std::istringstream is(someBytes(c.present));
        UmrBlobMessage blob;
        blob.read(is, UmboDataHeader(0, UINT32(c.announced), 0, 0x4321));
        EXPECT_TRUE(is.fail());
        EXPECT_TRUE(is.eof());
        // The size still follows the header, while the body keeps only what arrived: 100 against
        // 60 bytes in the first case.
        EXPECT_EQ(blob.getSerializedSize(), c.announced);
        EXPECT_EQ(blob.getBody().size(), c.present);
        // Such a body is not written in part.
        std::ostringstream os;
        blob.write(os);
        EXPECT_TRUE(os.fail());
        EXPECT_EQ(os.str().size(), 0u);
    }

    // A size beyond the body limit allocates nothing and fails.
    TraceCapture trace;
    std::istringstream is(someBytes(10));
    UmrBlobMessage blob;
    // 0xFFFFFFF0 is the 4294967280 named in the error line. The 10 bytes present are not kept
    // either.
    blob.read(is, UmboDataHeader(0, 0xFFFFFFF0u, 0, 0x4321));
    EXPECT_TRUE(is.fail());
    EXPECT_TRUE(blob.getBody().empty());
    EXPECT_TRUE(trace.contains("Error\tMessage body of 4294967280 bytes for data type 0x4321 exceeds the limit"));
}

TEST(UmrBlobMessageTest, LargeBodyRoundTrip)
{
    // 17 bytes more than 1 MiB, so the body does not end on a round size.
    const std::string body = someBytes(1024u * 1024u + 17);
    std::istringstream is(body);
    UmrBlobMessage blob;
    blob.read(is, UmboDataHeader(0, UINT32(body.size()), 0, 0x4321));
    ASSERT_FALSE(is.fail());
    std::ostringstream os;
    blob.write(os);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of a megabyte each.
    EXPECT_TRUE(os.str() == body);
}

} // namespace
