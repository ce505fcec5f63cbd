// Also built into the converter's test program: RANGORAM_CONVERTER_BUILD
// changes code under test here.
#include "research/messages/UmboDataHeader.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <random>
#include <sstream>
#include <streambuf>

using namespace vard::research;
using namespace boost::posix_time;
using boost::gregorian::date;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// NTP seconds 1, fraction 0x80000000.
const ptime kStamp(date(1900, 1, 1), seconds(1) + milliseconds(500));
const char* kCurrentHeader = "AF FE C0 C2 00 00 00 0A 00 00 00 14 00 07 22 09 00 00 00 01 80 00 00 00";
// 20 bytes: the same fields behind another magic word, but the time is a single 32-bit count of
// milliseconds, here 0x3E8 = 1000.
const char* kLegacyHeader = "AF FE C0 C1 00 00 00 0A 00 00 00 14 00 07 22 09 00 00 03 E8";

std::string bytes(const std::string& hexText)
{
    const auto v = fromHex(hexText);
    return std::string(v.begin(), v.end());
}

// A stream buffer over a string that hands out its bytes in small get areas,
// or one character at a time without any get area, so that searches cross
// buffer boundaries.
class ChunkedBuf : public std::streambuf
{
public:
    // A chunk size of 0 selects the mode without a get area. The data is held by value because the
    // get areas point straight into it.
    ChunkedBuf(std::string data, std::size_t chunk) : m_data(std::move(data)), m_chunk(chunk) {}

protected:
    int_type underflow() override
    {
        // xsgetn() comes through here for each character by way of uflow(). Without this check
        // every call would set up the next get area and skip the rest of the current one.
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (m_pos >= m_data.size()) {
            return traits_type::eof();
        }
        if (m_chunk == 0) {
            // Without a get area this only looks at the character and leaves the position alone;
            // uflow() is what consumes it.
            return traits_type::to_int_type(m_data[m_pos]);
        }
        const std::size_t n = std::min(m_chunk, m_data.size() - m_pos);
        char* b = m_data.data() + m_pos;
        // The get area is a window into the string itself, and the position moves to its end. With
        // 10 bytes and a chunk size of 3 the windows hold 3, 3, 3 and 1 bytes.
        setg(b, b, b + n);
        m_pos += n;
        return traits_type::to_int_type(*b);
    }
    int_type uflow() override
    {
        if (m_chunk != 0) {
            // With a get area the base class does the work: it calls underflow() and then moves
            // the get pointer on by one.
            return std::streambuf::uflow();
        }
        if (m_pos >= m_data.size()) {
            return traits_type::eof();
        }
        return traits_type::to_int_type(m_data[m_pos++]);
    }
    // Fetches one character at a time, so a block read crosses the chunk borders too. At the end
    // of the data it returns a short count, from which std::istream::read() sets eofbit and
    // failbit.
    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        std::streamsize got = 0;
        while (got < n) {
            const int_type c = uflow();
            if (traits_type::eq_int_type(c, traits_type::eof())) {
                break;
            }
            s[got++] = traits_type::to_char_type(c);
        }
        return got;
    }

private:
    std::string m_data;
    std::size_t m_chunk;
    // Start of the data not yet handed out in a get area or, without get areas, the next character
    // to read.
    std::size_t m_pos = 0;
};

} // namespace

TEST(UmboDataHeaderTest, WritesTheCurrentFormGolden)
{
    const UmboDataHeader h(10, 20, 7, 0x2209, kStamp, UmboDataHeader::MagicWordCurrent);
    std::ostringstream os;
    h.write(os);
    EXPECT_EQ(toHex(os.str()), kCurrentHeader);
    EXPECT_EQ(UmboDataHeader::getSerializedSize(), 24u);
}

TEST(UmboDataHeaderTest, ReadsBackWithoutTraceOrLoss)
{
    TraceCapture trace;
    std::istringstream is(bytes(kCurrentHeader));
    UmboDataHeader h;
    ASSERT_TRUE(h.init(is, true));
    EXPECT_EQ(h.getSizeOfPrevMsg(), 10u);
    EXPECT_EQ(h.getSizeOfThisMsg(), 20u);
    EXPECT_EQ(h.getDeviceID(), 7);
    EXPECT_EQ(h.getDataType(), 0x2209);
    EXPECT_EQ(h.getTimestamp(), kStamp);
    EXPECT_EQ(h.getMagicWordIn(), 0xAFFEC0C2u);
    EXPECT_EQ(h.getNumLostBytes(), 0u);
    EXPECT_EQ(trace.text(), "");
    // Equality holds against a header built from the field values alone, without naming a magic
    // word.
    EXPECT_TRUE(h == UmboDataHeader(10, 20, 7, 0x2209, kStamp));
}

TEST(UmboDataHeaderTest, LegacyFormReadsRelativeToProcessStartAndWritesBack)
{
    std::istringstream is(bytes(kLegacyHeader));
    UmboDataHeader h;
    ASSERT_TRUE(h.init(is, false));
    EXPECT_EQ(h.getMagicWordIn(), 0xAFFEC0C1u);
    // The stored 1000 ms are added to the start time of the reading process, so the same bytes
    // give another time in another process.
    EXPECT_EQ(h.getTimestamp(), startTime() + milliseconds(1000));
    // The size is still given as 24 after reading the legacy form, while write() below puts out 20
    // bytes.
    EXPECT_EQ(h.getSerializedSize(), 24u);

    std::ostringstream os;
    h.write(os);
    ASSERT_EQ(os.str().size(), 20u);
    // The same fields; the time is the writing process's age in milliseconds.
    EXPECT_EQ(toHex(os.str().substr(0, 16)), toHex(bytes(kLegacyHeader).substr(0, 16)));
}

TEST(UmboDataHeaderTest, ResynchronisesOverGarbage)
{
    struct Case {
        const char* name;
        std::string input;
        bool found;
        UINT64 lost;
        const char* warning; // empty: no line
    };
    const std::string current = bytes(kCurrentHeader);
    const std::string legacy = bytes(kLegacyHeader);
    // Every byte in front of the magic word counts as lost, and all input counts when there is
    // none. In the third case a search that breaks off must take the byte at hand as a possible
    // new start: in AF AF FE the second AF begins the next attempt. Its 3 + 3 + 4 bytes make the
    // 10 lost ones.
    const Case cases[] = {
        {"three garbage bytes", bytes("01 02 03") + current, true, 3,
         "Warning\tMagic word mismatch. Resynced automatically. 3 bytes lost.\n"},
        {"garbage before legacy is silent", bytes("01 02 03") + legacy, true, 3, ""},
        {"partial magic words first", bytes("AF AF FE AF FE C0 AF FE C0 00") + current, true, 10,
         "Warning\tMagic word mismatch. Resynced automatically. 10 bytes lost.\n"},
        {"no magic at all", bytes("01 02 03 04 05"), false, 5,
         "Warning\tMagic word mismatch. Resynced automatically. 5 bytes lost.\n"},
        {"empty input", "", false, 0, ""},
    };
    // Chunks of 1, 3 and 7 bytes split the magic word and the fields in different places, 0 gives
    // no get area at all, and 4096 holds each of these inputs whole.
    for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(7),
                              std::size_t(4096)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            // A new capture for each case keeps the warning of one from showing up in the next.
            TraceCapture trace;
            ChunkedBuf buf(c.input, chunk);
            std::istream is(&buf);
            UmboDataHeader h;
            h.init(is, true);
            // Success is read from the stream state: the search leaves the stream failed when it
            // meets the end without a magic word.
            EXPECT_EQ(!is.fail(), c.found);
            EXPECT_EQ(static_cast<UINT64>(h.getNumLostBytes()), c.lost);
            EXPECT_EQ(trace.text(), c.warning);
            if (c.found) {
                EXPECT_EQ(h.getSizeOfThisMsg(), 20u);
                EXPECT_EQ(h.getDeviceID(), 7);
            }
        }
    }
}

TEST(UmboDataHeaderTest, LockedOnCurrentFormSkipsLegacyHeaders)
{
    TraceCapture trace;
    const std::string input = bytes(kCurrentHeader) + bytes(kLegacyHeader) + bytes(kCurrentHeader);
    std::istringstream is(input);
    UmboDataHeader h;
    ASSERT_TRUE(h.init(is, true));
    // Reads on with the same header object. After a header in the current form, the 20 legacy
    // bytes are passed over as lost data and the third header is the one returned.
    h.read(is, true);
    ASSERT_FALSE(is.fail());
    EXPECT_EQ(h.getNumLostBytes(), 20u);
    EXPECT_EQ(h.getMagicWordIn(), 0xAFFEC0C2u);
    EXPECT_TRUE(trace.contains("20 bytes lost."));
}

TEST(UmboDataHeaderTest, WithoutAutoSyncAWrongMagicFails)
{
    // A wrong first byte, a magic word cut short and an empty stream all give the same error line.
    // With auto-sync an empty stream is silent.
    for (const std::string& input : {bytes("01") + bytes(kCurrentHeader), bytes("AF FE"), std::string()}) {
        TraceCapture trace;
        std::istringstream is(input);
        UmboDataHeader h;
        EXPECT_FALSE(h.init(is, false));
        EXPECT_EQ(trace.text(), "Error\tMagic word mismatch (auto-sync disabled)\n");
    }
}

TEST(UmboDataHeaderTest, TruncatedHeaderFailsAndFailedStreamStaysFailed)
{
    // One byte short: the magic word is complete, but the last byte of the time is missing.
    std::istringstream is(bytes(kCurrentHeader).substr(0, 23));
    UmboDataHeader h;
    EXPECT_FALSE(h.init(is, true));

    std::ostringstream os;
    os.setstate(std::ios::failbit);
    UmboDataHeader(0, 0, 0, 0x2209, kStamp).write(os);
    EXPECT_EQ(os.str(), "");
}

TEST(UmboDataHeaderTest, FindsHeadersHiddenInRandomBytes)
{
    // The seed is fixed and the output of std::mt19937 is defined by the standard, so the input is
    // the same on each run and platform.
    std::mt19937 rng(42);
    std::string input;
    std::vector<std::size_t> garbage;
    const std::string header = bytes(kCurrentHeader);
    for (int i = 0; i < 50; ++i) {
        const std::size_t n = rng() % 3000;
        // The length of each gap, from 0 to 2999 bytes, is the number of lost bytes expected for
        // the header behind it.
        garbage.push_back(n);
        for (std::size_t k = 0; k < n; ++k) {
            // Plenty of 0xAF bytes so that near misses are common.
            input += (rng() % 8 == 0) ? '\xAF' : static_cast<char>(rng());
        }
        input += header;
    }
    for (std::size_t chunk : {std::size_t(0), std::size_t(5), std::size_t(1000)}) {
        ChunkedBuf buf(input, chunk);
        std::istream is(&buf);
        // One object reads all 50 headers, so the number of lost bytes must start again with each
        // read and not add up.
        UmboDataHeader h;
        for (int i = 0; i < 50; ++i) {
            h.read(is, true);
            ASSERT_FALSE(is.fail()) << "header " << i << ", chunk " << chunk;
            // Random bytes can hide a magic word of their own; none does with this seed.
            EXPECT_EQ(h.getNumLostBytes(), garbage[static_cast<std::size_t>(i)]);
            EXPECT_EQ(h.getDataType(), 0x2209);
        }
    }
}
