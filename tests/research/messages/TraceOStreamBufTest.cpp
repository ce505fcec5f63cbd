/*
 * Sends trace lines through a stream buffer and checks both places they end up: an echo stream,
 * and LogMsg messages handed to a Serializer bus or a callback. A TraceCapture sets the level and
 * the fields first, then the buffer is built and a ScopedTraceStream puts it in place of the
 * previous stream. That order matters, because the installation is undone before the buffer it
 * points to is destroyed. Lines are published on a thread other than the one that traces, so a
 * test calls waitUntilPublished() before it reads what the bus carried.
 */
#include "research/messages/TraceOStreamBuf.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/runtime/ScopedTraceStream.hpp"
#include "research/messages/Serializer.hpp"

#include "support/BusCapture.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::BusCapture;
using testsupport::TraceCapture;

namespace {

// The pattern for a complete line in the first test expects this text in parentheses, so change
// both together.
constexpr const char* kModuleVersion = "0.0.1";
// Upper limit for one wait. The tests assert the result, so running into the limit is a failure
// and not just a slow run.
constexpr std::chrono::seconds kWait{10};

struct Received
{
    LogMsg msg;
    UINT8 deviceId;
};

// The log messages a bus carried, in order.
std::vector<Received> received(const BusCapture& bus)
{
    std::vector<Received> out;
    for (const BusCapture::Record& r : bus.records()) {
        // The cast is to a reference, so a message of another type throws std::bad_cast and fails
        // the test. The message is copied into the result, which therefore does not depend on the
        // recorder's storage.
        out.push_back({dynamic_cast<const LogMsg&>(*r.message), r.deviceId});
    }
    return out;
}

// Counts matches by resuming one character behind the start of the last one, so overlapping
// matches count too: "aa" is found twice in "aaa". An empty part matches at every position and
// gives the length of the text plus one.
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

} // namespace

TEST(TraceOStreamBufTest, WarningIsEchoedOnceAndPublishedAsDebugMessage)
{
    // All fields are switched on here because the pattern below checks the complete line; the
    // other tests choose the level field alone to get short, fixed texts.
    TraceCapture previous(TLWarning, TraceFieldsAll);
    Serializer bus;
    BusCapture recorder(bus);
    std::ostringstream echo;
    {
        // Buffer and installation live in an inner block, so both are gone before the echo and the
        // recorded messages are examined.
        TraceOStreamBuf buffer(bus, 0, echo);
        ScopedTraceStream installed(buffer);
        VARD_TRACE(TLWarning) << "disk almost full: " << 93 << "%" << std::endl;
        ASSERT_TRUE(buffer.waitUntilPublished(kWait));
    }

    const std::string line = echo.str();
    EXPECT_EQ(countOf(line, "\n"), 1u);
    // The fields are separated by tabs: time with six decimals, source file, revision with
    // version, a number, level and text. The parts that change from run to run are matched by
    // digit patterns only.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d\d:\d\d:\d\d\.\d{6}\tTraceOStreamBufTest\.cpp\t)"
                                                  R"(r\d+ \(0\.0\.1\)\t\d+\tWarning\tdisk almost full: 93%\n)")))
        << line;
    const std::vector<Received> got = received(recorder);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].deviceId, 0);
    // The message goes out at debug level although the line was traced as a warning. The line's
    // own level survives only in the text.
    EXPECT_EQ(got[0].msg.getLevel(), TLDebug);
    EXPECT_EQ(got[0].msg.getDataType(), DataTypeLogDebug);
    // The text on the bus is the whole echoed line, with its fields and the final newline.
    EXPECT_EQ(got[0].msg.getMsg(), line);
    // The previous stream sees nothing while the buffer is installed.
    EXPECT_EQ(previous.text(), "");
}

TEST(TraceOStreamBufTest, PublishesUnderItsDeviceIdentifier)
{
    TraceCapture previous(TLWarning, TraceFieldLevel);
    Serializer bus;
    BusCapture recorder(bus);
    std::ostringstream echo;
    // An identifier other than 0 shows that the value given here reaches the messages and is not
    // just a default.
    TraceOStreamBuf buffer(bus, 42, echo);
    ScopedTraceStream installed(buffer);
    VARD_TRACE(TLError) << "first" << std::endl;
    VARD_TRACE(TLWarning) << "second" << std::endl;
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));

    const std::vector<Received> got = received(recorder);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msg.getMsg(), "Error\tfirst\n");
    EXPECT_EQ(got[1].msg.getMsg(), "Warning\tsecond\n");
    EXPECT_EQ(got[0].deviceId, 42);
    EXPECT_EQ(got[1].deviceId, 42);
    EXPECT_EQ(echo.str(), "Error\tfirst\nWarning\tsecond\n");
}

TEST(TraceOStreamBufTest, LineBelowTheGlobalLevelGivesNoMessage)
{
    TraceCapture previous(TLWarning, TraceFieldLevel);
    Serializer bus;
    BusCapture recorder(bus);
    std::ostringstream echo;
    TraceOStreamBuf buffer(bus, 0, echo);
    ScopedTraceStream installed(buffer);
    VARD_TRACE(TLNote) << "not printed" << std::endl;
    VARD_TRACE(TLDebug) << "not printed either" << std::endl;
    // The printed line comes last. Once it has been published, the two lines before it can no
    // longer be merely late, so a single message proves that they were filtered.
    VARD_TRACE(TLWarning) << "printed" << std::endl;
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));

    const std::vector<Received> got = received(recorder);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg.getMsg(), "Warning\tprinted\n");
    EXPECT_EQ(echo.str(), "Warning\tprinted\n");
}

TEST(TraceOStreamBufTest, NothingIsPublishedAfterThePreviousStreamIsBack)
{
    TraceCapture previous(TLWarning, TraceFieldLevel);
    Serializer bus;
    BusCapture recorder(bus);
    std::ostringstream echo;
    {
        TraceOStreamBuf buffer(bus, 0, echo);
        ScopedTraceStream installed(buffer);
        VARD_TRACE(TLWarning) << "connected" << std::endl;
        ASSERT_TRUE(buffer.waitUntilPublished(kWait));
        // Restoring by hand lets a line be traced while the buffer still exists but is no longer
        // installed. The destructor of the installation still runs at the end of the block, after
        // this call.
        installed.restore();
        VARD_TRACE(TLWarning) << "disconnected" << std::endl;
        // The destructor publishes whatever is still waiting.
    }
    const std::vector<Received> got = received(recorder);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg.getMsg(), "Warning\tconnected\n");
    EXPECT_EQ(echo.str(), "Warning\tconnected\n");
    EXPECT_TRUE(previous.contains("Warning\tdisconnected\n"));
    // The settings in force before the buffer are in force again.
    EXPECT_EQ(getTraceLevel(), TLWarning);
    EXPECT_EQ(getTraceFlags(), static_cast<unsigned>(TraceFieldLevel));
}

// A handler that traces for every message it gets (as a recorder whose writes
// fail does) would otherwise be fed its own lines without end.
TEST(TraceOStreamBufTest, LinesMadeWhilePublishingAreEchoedOnly)
{
    TraceCapture previous(TLWarning, TraceFieldLevel);
    Serializer bus;
    BusCapture recorder(bus);
    recorder.onMessage = [](const Serializable&, UINT8) {
        VARD_TRACE(TLError) << "Error on writing into file" << std::endl;
    };
    // This handler fails for each message. The bus reports that in a trace line of its own, made
    // during publication, so it must be echoed without being published again.
    bus.registerMessageHandler(
        [](const Serializable&, UINT8) -> bool { throw std::runtime_error("handler fails"); },
        DataTypeFilter::allTypes(), "failing handler");
    std::ostringstream echo;
    TraceOStreamBuf buffer(bus, 0, echo);
    ScopedTraceStream installed(buffer);

    VARD_TRACE(TLWarning) << "start recording" << std::endl;
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));
    // A second round shows that the buffer still publishes after handlers have traced and thrown
    // in the first one.
    VARD_TRACE(TLWarning) << "still running" << std::endl;
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));

    const std::vector<Received> got = received(recorder);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msg.getMsg(), "Warning\tstart recording\n");
    EXPECT_EQ(got[1].msg.getMsg(), "Warning\tstill running\n");
    const std::string echoed = echo.str();
    // Two published messages, each passed once to both handlers, give two lines of each kind. A
    // larger count would mean that lines made during publication had been published in turn.
    EXPECT_EQ(countOf(echoed, "Error\tError on writing into file\n"), 2u);
    EXPECT_EQ(countOf(echoed, "threw an exception and stays registered: handler fails"), 2u);
}

TEST(TraceOStreamBufTest, CallbackThatTracesOrThrowsEndsPromptly)
{
    TraceCapture previous(TLWarning, TraceFieldLevel);
    std::vector<std::string> handed;
    std::ostringstream echo;
    // This form takes a callback in place of a bus and a device identifier. The callback refers to
    // the vector, which is declared before the buffer and so outlives it.
    TraceOStreamBuf buffer(
        [&handed](const Serializable& msg) {
            handed.push_back(dynamic_cast<const LogMsg&>(msg).getMsg());
            VARD_TRACE(TLError) << "callback traces" << std::endl;
            throw std::runtime_error("callback fails");
        },
        echo);
    ScopedTraceStream installed(buffer);
    VARD_TRACE(TLWarning) << "line" << std::endl;
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));

    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], "Warning\tline\n");
    // The order is fixed: the line itself, what the callback traced, then the report of its
    // exception. The last two appear in the echo only, since the callback was called just once.
    EXPECT_EQ(echo.str(),
              "Warning\tline\nError\tcallback traces\nError\tPublishing a trace line failed: callback fails\n");
}

TEST(TraceOStreamBufTest, LineFromAnotherThreadDuringPublicationIsItsOwnMessage)
{
    TraceCapture previous(TLWarning, TraceFieldLevel);
    Serializer bus;
    BusCapture recorder(bus);
    // Limits the handler to one worker. The worker's line is published as well and calls the
    // handler again, so without the flag each publication would start the next.
    bool first = true;
    recorder.onMessage = [&first](const Serializable&, UINT8) {
        if (first) {
            first = false;
            // Joining inside the handler works only if tracing from another thread does not wait
            // for the running publication to end; otherwise the two threads would block each
            // other.
            std::thread([] { VARD_TRACE(TLWarning) << "from a worker" << std::endl; }).join();
        }
    };
    std::ostringstream echo;
    TraceOStreamBuf buffer(bus, 0, echo);
    ScopedTraceStream installed(buffer);
    VARD_TRACE(TLWarning) << "from the device" << std::endl;
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));
    // The worker's line was queued before the first publication ended.
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));

    const std::vector<Received> got = received(recorder);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msg.getMsg(), "Warning\tfrom the device\n");
    // A line traced in the handler itself is only echoed, but this one comes from a different
    // thread and so gets its own message.
    EXPECT_EQ(got[1].msg.getMsg(), "Warning\tfrom a worker\n");
}

TEST(TraceOStreamBufTest, LinesOfEachThreadArePublishedInOrder)
{
    TraceCapture previous(TLWarning, TraceFieldLevel);
    Serializer bus;
    BusCapture recorder(bus);
    std::ostringstream echo;
    TraceOStreamBuf buffer(bus, 0, echo);
    ScopedTraceStream installed(buffer);
    constexpr int kThreads = 3;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // The line is put together from several insertions. If threads could mix their
                // parts, the numbers read back below would not fit.
                VARD_TRACE(TLWarning) << t << ' ' << i << std::endl;
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));

    const std::vector<Received> got = received(recorder);
    // 3 threads with 200 lines each make 600 messages, so a single dropped line fails the test.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines));
    // Holds the line number expected next from each thread. Lines of different threads may
    // interleave in any way, but those of one thread must count up from 0.
    std::vector<int> next(kThreads, 0);
    for (const Received& r : got) {
        std::istringstream in(r.msg.getMsg().substr(std::string("Warning\t").size()));
        int t = -1;
        int i = -1;
        in >> t >> i;
        ASSERT_TRUE(t >= 0 && t < kThreads) << r.msg.getMsg();
        EXPECT_EQ(i, next[t]++);
    }
}

TEST(TraceOStreamBufTest, FullQueueDropsLinesFromTheBusOnly)
{
    TraceCapture previous(TLWarning, TraceFieldLevel);
    Serializer bus;
    BusCapture recorder(bus);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    recorder.onMessage = [&](const Serializable&, UINT8) {
        if (first) {
            // Only the first message may block. The flag also keeps the promise from being
            // fulfilled a second time, which would throw.
            first = false;
            entered.set_value();
            released.wait();
        }
    };
    std::ostringstream echo;
    // The last argument allows two lines to wait for publication.
    TraceOStreamBuf buffer(bus, 0, echo, 2);
    ScopedTraceStream installed(buffer);

    VARD_TRACE(TLWarning) << "L1" << std::endl;
    // Waits until L1 is inside the handler and no longer in the queue. Without this, L1 could
    // still occupy a place and L3 would be dropped instead of L4.
    entered.get_future().wait();
    VARD_TRACE(TLWarning) << "L2" << std::endl;
    VARD_TRACE(TLWarning) << "L3" << std::endl;
    // L2 and L3 fill both places while L1 is held in the handler, so this line finds the queue
    // full.
    VARD_TRACE(TLWarning) << "L4" << std::endl;
    release.set_value();
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));
    VARD_TRACE(TLWarning) << "L5" << std::endl;
    ASSERT_TRUE(buffer.waitUntilPublished(kWait));

    std::vector<std::string> texts;
    for (const Received& r : received(recorder)) {
        texts.push_back(r.msg.getMsg());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Warning\tL1\n", "Warning\tL2\n", "Warning\tL3\n",
                                               "Warning\tL5\n"}));
    // L4 is missing from the bus but not from the echo. The notice about the one dropped line
    // stands between L4 and L5 and is not published itself.
    EXPECT_EQ(echo.str(), "Warning\tL1\nWarning\tL2\nWarning\tL3\nWarning\tL4\n"
                          "1 trace line(s) were not published on the data bus: too many lines were "
                          "waiting for publication.\nWarning\tL5\n");
}
