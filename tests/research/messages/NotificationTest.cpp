/*
 * Covers a notification that carries an error code and a trace level. Its body is a level byte
 * followed by the name of the error code as text and a NUL byte. A name that is not known still
 * reads well and gives OKZ_UNKNOWN, while a body without its NUL byte or under a foreign data type
 * fails the read, gives the same code and leaves an error line. The tests therefore look at the
 * stream state and the trace, not only at the code.
 */
#include "research/messages/Notification.hpp"

#include "research/messages/UmboDataHeader.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// The starting values differ from what most bodies hold, so a read that left them in place would
// be noticed.
Notification readBody(const std::string& hex, bool expectOk)
{
    Notification n(Error(OKZ_SUCCESS), TLNote);
    EXPECT_EQ(testsupport::streamRead(n, fromHex(hex), DataTypeNotification), expectOk) << hex;
    return n;
}

TEST(NotificationTest, GoldenBodiesWriteAndReadBack)
{
    const struct
    {
        ErrorCode code;
        TraceLevel level;
        const char* hex;
    } cases[] = {
        // "OKZ_UNKNOWN"
        {OKZ_UNKNOWN, TLError, "01 4F 4B 5A 5F 55 4E 4B 4E 4F 57 4E 00"},
        // "OKZ_SUCCESS"
        {OKZ_SUCCESS, TLOff, "00 4F 4B 5A 5F 53 55 43 43 45 53 53 00"},
    };
    for (const auto& c : cases) {
        const Notification n(Error(c.code), c.level);
        EXPECT_EQ(toHex(testsupport::streamBody(n)), c.hex);
        // One level byte, eleven letters and the NUL byte make 13 for either name.
        EXPECT_EQ(n.getSerializedSize(), 13u);
        TraceCapture trace;
        const Notification back = readBody(c.hex, true);
        EXPECT_EQ(back.getError().code(), c.code);
        EXPECT_EQ(back.getTraceLevel(), c.level);
        EXPECT_EQ(trace.text(), "");
    }
    EXPECT_EQ(Notification().getError().code(), OKZ_SUCCESS);
    EXPECT_EQ(Notification().getTraceLevel(), TLOff);
    EXPECT_EQ(Notification().getDataType(), 0x2030);
}

// The names are the empty text and "NO_SUCH". Both bodies are well formed, so the stream stays
// good and nothing is traced, unlike with damaged bodies.
TEST(NotificationTest, MnemonicWithoutARowReadsAsUnknownSilently)
{
    for (const char* hex : {"01 00", "02 4E 4F 5F 53 55 43 48 00"}) {
        TraceCapture trace;
        const Notification n = readBody(hex, true);
        EXPECT_EQ(n.getError().code(), OKZ_UNKNOWN) << hex;
        EXPECT_EQ(static_cast<int>(OKZ_UNKNOWN), 103);
        EXPECT_EQ(trace.text(), "") << hex;
    }
}

TEST(NotificationTest, TwoNotificationsInOneStreamReadBackInTurn)
{
    const Notification first(Error(OKZ_UNKNOWN), TLError);
    const Notification second(Error(OKZ_SUCCESS), TLWarning);
    std::stringstream s;
    first.write(s);
    second.write(s);
    Notification a;
    Notification b;
    // Each header announces only its own body, 13 bytes. If the first read took more or fewer, the
    // second would start at the wrong byte.
    a.read(s, UmboDataHeader(0, first.getSerializedSize(), 0, DataTypeNotification));
    b.read(s, UmboDataHeader(0, second.getSerializedSize(), 0, DataTypeNotification));
    EXPECT_FALSE(s.fail());
    EXPECT_EQ(a.getError().code(), OKZ_UNKNOWN);
    EXPECT_EQ(b.getError().code(), OKZ_SUCCESS);
    EXPECT_EQ(b.getTraceLevel(), TLWarning);
}

// Bodies that end before the NUL byte: the mnemonic is never looked for past
// the announced size.
TEST(NotificationTest, DamagedBodiesFailWithUnknownAndAnErrorLine)
{
    const struct
    {
        const char* name;
        std::string hex;
        // The size given in the header, which may differ from the number of bytes in the stream.
        // With 5 announced, only the level and "OKZ_" belong to the body, and the NUL byte further
        // on must not be used.
        UINT32 announced;
    } cases[] = {
        {"empty body", "", 0},
        {"level byte only", "01", 1},
        {"no NUL byte", "01 4F 4B 5A", 4},
        {"NUL beyond the announced size", "01 4F 4B 5A 5F 55 4E 4B 4E 4F 57 4E 00", 5},
        {"stream shorter than announced", "01 4F 4B", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<UINT8> bytes = fromHex(c.hex);
        std::istringstream is(std::string(bytes.begin(), bytes.end()));
        TraceCapture trace;
        Notification n(Error(OKZ_SUCCESS), TLNote);
        n.read(is, UmboDataHeader(0, c.announced, 0, DataTypeNotification));
        EXPECT_TRUE(is.fail());
        // The old code OKZ_SUCCESS must not survive a failed read, or the failure would look like
        // a success.
        EXPECT_EQ(n.getError().code(), OKZ_UNKNOWN);
        EXPECT_EQ(trace.text(), "Error\tFailed to read a notification\n");
    }
}

TEST(NotificationTest, ForeignHeaderAndBadLevelAreHandledWithoutStopping)
{
    {
        TraceCapture trace;
        Notification n;
        std::vector<UINT8> body = fromHex("01 00");
        // The body "01 00" reads well under its own type, so only the type 0x2031 in the header
        // makes it fail.
        EXPECT_FALSE(testsupport::streamRead(n, body, 0x2031));
        EXPECT_EQ(n.getError().code(), OKZ_UNKNOWN);
        EXPECT_TRUE(trace.contains("Error\tFailed to read a notification"));
    }
    TraceCapture trace;
    // The level byte C8 is out of range. The read still succeeds, with the level set to Debug and
    // a warning in the trace.
    const Notification n = readBody("C8 00", true);
    EXPECT_EQ(n.getTraceLevel(), TLDebug);
    EXPECT_TRUE(trace.contains("Warning\t"));
}

} // namespace
