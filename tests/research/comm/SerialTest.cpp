#include "research/comm/Serial.hpp"

#include "support/PollWait.hpp"
#include "support/PtyPair.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::waitFor;

using testsupport::PtyPair;

class SerialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.valid());
        ASSERT_TRUE(serial.open(pty.path(), 115200, false));
    }

    // Sends `bytes` and waits until the receive buffer holds them all.
    void feed(const std::string& bytes)
    {
        const UINT32 before = serial.getNumReadableBytes();
        pty.send(bytes);
        ASSERT_TRUE(waitFor([&] { return serial.getNumReadableBytes() >= before + bytes.size(); }))
            << serial.getNumReadableBytes();
    }

    PtyPair pty;
    Serial serial;
};

} // namespace

TEST_F(SerialTest, ExchangesDataBothWaysOnARawLine)
{
    termios settings{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & PARENB, 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);

    const std::string command = "$PING\r\n";
    EXPECT_TRUE(serial.write(reinterpret_cast<const UINT8*>(command.data()), static_cast<UINT32>(command.size())));
    EXPECT_EQ(pty.receive(command.size()), command);

    feed("ABCDEFGH\r\n");
    EXPECT_EQ(serial.readString(), "ABCDEFGH");
    EXPECT_EQ(serial.readString(), ""); // the line feed alone is no line
    EXPECT_EQ(serial.getNumReadableBytes(), 0u);

    feed("\x01\xFF z");
    UINT8 bytes[8] = {};
    EXPECT_EQ(serial.read(bytes, sizeof bytes), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "\x01\xFF z");
    EXPECT_EQ(serial.getNumDroppedBytes(), 0u);
}

TEST_F(SerialTest, LineReadingWithoutTerminatorSplitsAtControlCodes)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines; // what successive calls return, then ""
    };
    const Case cases[] = {
        {"0x13 ends a line", "abc\x13"
                             "def\x13",
         {"abc", "def"}},
        {"0x14 belongs to the line", "a\x14"
                                     "b\r",
         {"a\x14"
          "b"}},
        {"bytes above 0x7F belong to the line", "\x80\xFE\xFF\n", {"\x80\xFE\xFF"}},
        {"empty lines are skipped", std::string("\r\n\r\n\0x\r", 7), {"x"}},
        {"unfinished line is kept", "abc", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.bytes);
        for (const std::string& line : c.lines) {
            EXPECT_EQ(serial.readString(), line);
        }
        EXPECT_EQ(serial.readString(), "");
    }
    // The start kept by the last case is completed now.
    feed("\x7F!\r"); // 0x7F is above 0x14 and part of a line
    EXPECT_EQ(serial.readString(), "abc\x7F!");
}

TEST_F(SerialTest, ReadingUpToATerminatorKeepsControlCodes)
{
    feed(std::string("a\rb\0", 4));
    EXPECT_EQ(serial.readString('\n'), "");
    feed(std::string("c\nd", 3));
    EXPECT_EQ(serial.readString('\n'), std::string("a\rb\0c", 5));
    EXPECT_EQ(serial.readString('\n'), "");
    feed("\n");
    EXPECT_EQ(serial.readString('\n'), "d");
}

TEST_F(SerialTest, FullReceiveBufferKeepsTheNewestBytesAndReportsTheLoss)
{
    testsupport::TraceCapture trace(TLWarning);
    std::string bytes(2100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    pty.send(bytes);
    ASSERT_TRUE(waitFor([&] { return serial.getNumDroppedBytes() == 2100 - Serial::kReceiveBufferSize; }))
        << serial.getNumDroppedBytes();
    EXPECT_EQ(serial.getNumReadableBytes(), Serial::kReceiveBufferSize);
    std::vector<UINT8> out(4096);
    const UINT32 n = serial.read(out.data(), static_cast<UINT32>(out.size()));
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), bytes.substr(2100 - Serial::kReceiveBufferSize));
    serial.close(); // the I/O thread has written its lines

    // The first drop at once, and what followed it in the same burst summed
    // up when the port closes.
    const std::size_t told = trace.count("Receive buffer full");
    EXPECT_GE(told, 1u);
    EXPECT_LE(told, 2u) << trace.text();
}

// Drops that go on (input faster than its reader: every store after a read
// drops, every read makes room again) take one line at first and one sum per
// interval, not a line per store.
TEST(DropSummaryTest, ADropPerStoreIsSummedUp)
{
    DropSummary drops;
    const auto t0 = DropSummary::Clock::now();
    std::size_t firsts = 0;
    std::size_t sums = 0;
    UINT64 dropped = 0;
    UINT64 told = 0;
    const auto take = [&](const DropSummary::Report& r) {
        firsts += r.kind == DropSummary::Report::FirstDrop ? 1 : 0;
        sums += r.kind == DropSummary::Report::Sum ? 1 : 0;
        told += r.bytes;
    };
    // 25 s of a store every millisecond, every second one dropping 1024 bytes.
    for (int ms = 0; ms < 25000; ++ms) {
        const std::size_t d = ms % 2 == 0 ? 1024 : 0;
        dropped += d;
        take(drops.note(d, t0 + std::chrono::milliseconds(ms)));
    }
    EXPECT_EQ(firsts, 1u);
    EXPECT_EQ(sums, 2u); // after 10 s and 20 s
    // The burst ends after a quiet second: the rest is told then.
    take(drops.note(0, t0 + std::chrono::milliseconds(26500)));
    EXPECT_EQ(sums, 3u);
    EXPECT_EQ(told, dropped);
    EXPECT_FALSE(drops.flush());
    // A new burst starts with its first drop again.
    const auto t1 = t0 + std::chrono::seconds(60);
    EXPECT_EQ(drops.note(5, t1).kind, DropSummary::Report::FirstDrop);
    EXPECT_FALSE(drops.note(7, t1 + std::chrono::milliseconds(1)));
    const DropSummary::Report rest = drops.flush();
    EXPECT_EQ(rest.kind, DropSummary::Report::Sum);
    EXPECT_EQ(rest.bytes, 7u);
}

TEST_F(SerialTest, LineBrokenByLostBytesIsNotSplicedTogether)
{
    feed("head");
    EXPECT_EQ(serial.readString(), "");
    // Pushes out "head" and the start of the following line.
    const std::string flood = std::string(2100, 'z') + "tail\rnext\r";
    pty.send(flood);
    ASSERT_TRUE(waitFor([&] { return serial.getNumDroppedBytes() == flood.size() - Serial::kReceiveBufferSize; }));
    EXPECT_EQ(serial.readString(), "next");
    EXPECT_EQ(serial.readString(), "");
}

TEST_F(SerialTest, OverlongLineIsDiscardedLongMessageFirstThenShort)
{
    testsupport::TraceCapture trace;
    const std::string chunk(2000, 'x');
    for (int i = 0; i < 10; ++i) { // 20000 bytes: over the limit twice
        feed(chunk);
        EXPECT_EQ(serial.readString('\r'), "");
    }
    feed("ok\r");
    EXPECT_EQ(serial.readString('\r'), "ok");

    const std::string longText = "Serial::readString: Receive-String has excessive length (10000 bytes). Clearing "
                                 "string. Incorrect bitrate settings may cause this behaviour.";
    const std::string shortText =
        "Serial::readString: Receive-String has excessive length (10000 bytes). Clearing string.\n";
    const std::string text = trace.text();
    const auto first = text.find(longText);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(longText, first + 1), std::string::npos);
    EXPECT_NE(text.find(shortText), std::string::npos) << text;
}

TEST_F(SerialTest, CloseEndsTheReadingAndThePortCanBeOpenedAgain)
{
    const auto start = Clock::now();
    serial.close();
    // Half the 5 s that close gives the reading to stop: waiting it out shows.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 2500);
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(serial.getPortName(), "");
    serial.close(); // nothing to do

    const UINT8 byte = 'x';
    testsupport::TraceCapture trace(TLError);
    EXPECT_FALSE(serial.write(&byte, 1));
    EXPECT_FALSE(trace.text().empty());

    ASSERT_TRUE(serial.open(pty.path(), 9600, true));
    feed("again\n");
    EXPECT_EQ(serial.readString(), "again");
}

TEST_F(SerialTest, LostDeviceDoesNotStopCloseOrSpin)
{
    testsupport::TraceCapture trace(TLWarning);
    pty.closeMaster(); // the slave side now fails every read
    ASSERT_TRUE(waitFor([&] { return trace.contains("Read error"); })) << trace.text();
    const auto start = Clock::now();
    serial.close();
    // Half the 5 s that close gives the reading to stop: waiting it out shows.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 2500);
    // One line for the whole run of errors.
    EXPECT_EQ(trace.count("Read error"), 1u) << trace.text();
}

TEST(SerialOpenTest, FailuresAreReportedAndLeaveNothingOpen)
{
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    Serial serial;
    {
        testsupport::TraceCapture trace(TLError);
        EXPECT_FALSE(serial.open("/dev/rangoram-no-such-port", 115200, false));
        EXPECT_TRUE(trace.contains("Serial::open(): Could not open serial port /dev/rangoram-no-such-port. System "
                                   "error message is: No such file or directory."))
            << trace.text();
        EXPECT_FALSE(serial.isOpen());
        EXPECT_EQ(serial.getPortName(), "");
    }

    {
        testsupport::TraceCapture trace(TLError);
        EXPECT_FALSE(serial.open(pty.path(), 12345, false)); // no such line speed
        EXPECT_TRUE(trace.contains("Serial::open(): Could not set baudrate 12345 for port " + pty.path())) << trace.text();
        EXPECT_TRUE(trace.contains(". Closing port.")) << trace.text();
        EXPECT_FALSE(serial.isOpen());
    }

    ASSERT_TRUE(serial.open(pty.path(), 115200, false));
    {
        testsupport::TraceCapture trace(TLError);
        EXPECT_FALSE(serial.open(pty.path(), 115200, false));
        EXPECT_TRUE(trace.contains("Serial::open(): Could not open serial port " + pty.path())) << trace.text();
    }
    EXPECT_TRUE(serial.isOpen()); // the first open stands
    EXPECT_EQ(serial.getPortName(), pty.path());
}
