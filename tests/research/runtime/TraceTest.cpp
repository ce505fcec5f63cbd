/*
 * Exercises the trace output end to end: which lines are printed, how their prefix and values are
 * formatted, and how streams are replaced, shared between threads and protected from floods and
 * huge texts. The trace state is global to the process, so the fixture saves it, points the trace
 * at a string stream and restores it afterwards. Tests write lines and compare what take() returns
 * since its last call. The default set-up needs a process in which the trace is still untouched,
 * so it is checked in a death test.
 */
#include "research/runtime/Trace.hpp"
#include "research/runtime/Time.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;

namespace {

#ifdef RANGORAM_CONVERTER_BUILD
// The prefix expectations below are built from this value, so it has to match the revision the
// library reports in the same build configuration.
const std::string kRevision = "44669";
#else
const std::string kRevision = "42325";
#endif

// Installs a trace stream over a string for one test and puts back whatever
// was installed before. File lists cannot be emptied, so every test uses file
// names of its own.
class TraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Asked for first because this call sets up a trace that is still untouched; level, flags
        // and format read afterwards are then the ones that belong to that stream.
        m_prevStream = &getTraceStream();
        m_prevLevel = getTraceLevel();
        m_prevFlags = getTraceFlags();
        m_prevFormat = getDateTimeFormat();
        traceInit(m_stream, TLNote, TraceFieldLevel, "%X.%f");
    }

    // Runs before the members are destroyed, so the global trace no longer refers to m_stream when
    // it goes away.
    void TearDown() override { traceInit(*m_prevStream, m_prevLevel, m_prevFlags, m_prevFormat.c_str()); }

    // Empties the buffer as well, so each expectation sees just the output written since the
    // previous call.
    std::string take()
    {
        std::string s = m_out.str();
        m_out.str("");
        return s;
    }

    std::ostringstream m_out;
    // Has to stay below m_out: it is built over that stream and must be destroyed before it.
    TraceOStream m_stream{m_out};

private:
    TraceOStream* m_prevStream = nullptr;
    TraceLevel m_prevLevel = TLOff;
    unsigned m_prevFlags = 0;
    std::string m_prevFormat;
};

// The table amounts to this rule: a line is shown if its level is not Off, its file is not on the
// ignored list, and either its level is within the global level or its file is on the printed
// list.
TEST_F(TraceTest, PrintRuleCombinesLevelPrintedAndIgnoredLists)
{
    struct Case
    {
        TraceLevel global;
        TraceLevel line;
        bool printed;
        bool ignored;
        bool shown;
    };
    const Case cases[] = {
        {TLWarning, TLError, false, false, true},
        {TLWarning, TLWarning, false, false, true},
        {TLWarning, TLNote, false, false, false},
        {TLWarning, TLNote, true, false, true}, // printed list lifts the level
        {TLOff, TLError, false, false, false},
        {TLOff, TLDebug, true, false, true},
        {TLDebug, TLOff, true, false, false}, // level 0 is never printed
        {TLDebug, TLError, false, true, false},
        {TLDebug, TLError, true, true, false}, // ignored wins over printed
        {TLWarning, TLDebug, true, true, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        const std::string base = "printRule" + std::to_string(i++) + ".cpp";
        if (c.printed) {
            addTracePrintedFile(base);
        }
        if (c.ignored) {
            addTraceIgnoredFile(base);
        }
        setTraceLevel(c.global);
        // The lists hold the bare file name while the line carries a directory, so the lookup has
        // to go by base name.
        TraceBuf line(c.line, "src/" + base, "1.0", 10);
        EXPECT_EQ(line.isEnabled(), c.shown);
        line << "x" << std::endl;
        EXPECT_EQ(take(), c.shown ? traceLevelToString(c.line) + "\tx\n" : "");
    }
}

// The name starts after the last separator of either kind, provided at least two characters
// follow. In "a/b\cd" the last separator is the backslash, giving "cd"; "dir/a" leaves one
// character and therefore stays whole.
TEST_F(TraceTest, BaseNameOfSourcePath)
{
    const std::pair<std::string, std::string> cases[] = {
        {"dir/abcd", "abcd"},
        {"abcd", "abcd"},
        {"/src/research/Trace.cpp", "Trace.cpp"},
        {"dir/a", "dir/a"}, // fewer than two characters after the separator
        {"dir/", "dir/"},
        {"C:\\src\\Base.cpp", "Base.cpp"},
        {"a/b\\cd", "cd"},
        {"a\\b/cd", "cd"},
        {"", ""},
    };
    setTraceFlags(TraceFieldFile);
    for (const auto& [path, base] : cases) {
        trace("t", TLError, path, 1);
        EXPECT_EQ(take(), base + "\tt\n") << path;
        trace("t", TLError, path, 1); // second use comes from the cache
        EXPECT_EQ(take(), base + "\tt\n") << path;
    }
}

TEST_F(TraceTest, FieldMaskSelectsPrefixFields)
{
    const std::pair<unsigned, std::string> cases[] = {
        {0, "text\n"},
        {TraceFieldFile, "fields.cpp\ttext\n"},
        {TraceFieldRevision, "r" + kRevision + " (2.0.1)\ttext\n"},
        {TraceFieldLine, "44\ttext\n"},
        {TraceFieldLevel, "Warning\ttext\n"},
        {TraceFieldFile | TraceFieldLine, "fields.cpp\t44\ttext\n"},
    };
    // Selected fields come in a fixed order, each followed by a tab, and the text comes last. With
    // mask 0 the text stands alone.
    for (const auto& [mask, expected] : cases) {
        setTraceFlags(mask);
        TraceBuf(TLWarning, "x/fields.cpp", "2.0.1", 44) << "text" << std::endl;
        EXPECT_EQ(take(), expected) << mask;
    }

    setTraceFlags(TraceFieldsAll);
    TraceBuf(TLWarning, "x/fields.cpp", "2.0.1", 44) << "text" << std::endl;
    // The order with every field on is time, file, library revision with the module version in
    // brackets, source line, level, text. The tabs are real characters in the pattern, while the
    // digits, dots and brackets are escaped for the regex.
    const std::regex all("\\d\\d:\\d\\d:\\d\\d\\.\\d{6}\tfields\\.cpp\tr" + kRevision +
                         " \\(2\\.0\\.1\\)\t44\tWarning\ttext\n");
    const std::string line = take();
    EXPECT_TRUE(std::regex_match(line, all)) << line;

    // Lines made by trace() carry no module version.
    setTraceFlags(TraceFieldRevision);
    trace("plain", TLError, "x/fields.cpp", 1);
    EXPECT_EQ(take(), "r" + kRevision + " ()\tplain\n");
}

TEST_F(TraceTest, LibraryRevisionOfTheBuild)
{
    EXPECT_EQ(getLibraryRevision(), kRevision);
    EXPECT_STREQ(getLibraryRevisionBranch(), "unknown");
}

TEST_F(TraceTest, TimeFieldIsCurrentUtcInTheStoredFormat)
{
    setTraceFlags(TraceFieldTime);
    trace("t", TLError, "x/time.cpp", 1);
    const std::string line = take();
    EXPECT_TRUE(std::regex_match(line, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{6}\tt\n"))) << line;

    const char* fmt = "%Y%m%d%H%M%S";
    setDateTimeFormat(fmt);
    EXPECT_EQ(getDateTimeFormat(), fmt);
    // The ISO form is YYYYMMDDTHHMMSS plus an optional fraction; 15 characters keep it to whole
    // seconds, the resolution of the format set above.
    auto stamp = [](const ptime& t) { return boost::posix_time::to_iso_string(t).substr(0, 15); };
    const std::string before = stamp(universalTime());
    trace("t", TLError, "x/time.cpp", 1);
    const std::string after = stamp(universalTime());
    std::string got = take();
    // 14 digits of time, then a tab, the letter t and the newline.
    ASSERT_EQ(got.size(), 14u + 3u) << got;
    // Puts the T between date and time so that the string has the same form as the two stamps.
    // With equal widths, comparing text is comparing time, and the traced time must lie between
    // the readings taken before and after it.
    got = got.substr(0, 8) + "T" + got.substr(8, 6);
    EXPECT_LE(before, got);
    EXPECT_LE(got, after);
}

TEST_F(TraceTest, EachEndlWritesOneLineAndLeftoverTextIsWrittenAtTheEnd)
{
    setTraceFlags(TraceFieldFile | TraceFieldLine);
    // One object writes two lines, so the prefix has to be written again for the text after the
    // first std::endl.
    TraceBuf(TLNote, "x/ends.cpp", 5) << "one" << std::endl << "two" << std::endl;
    EXPECT_EQ(take(), "ends.cpp\t5\tone\nends.cpp\t5\ttwo\n");

    { TraceBuf(TLNote, "x/ends.cpp", 6) << "partial"; }
    // The text left in the buffer is written when the object is destroyed, with its prefix but
    // without a newline, since none was streamed.
    EXPECT_EQ(take(), "ends.cpp\t6\tpartial");

    { TraceBuf silent(TLNote, "x/ends.cpp", 7); }
    EXPECT_EQ(take(), "");

    TraceBuf(TLNote, "x/ends.cpp", 8) << std::endl;
    EXPECT_EQ(take(), "ends.cpp\t8\t\n");

    // A flush with nothing collected writes no bare prefix.
    TraceBuf(TLNote, "x/ends.cpp", 9) << std::flush;
    EXPECT_EQ(take(), "");

    {
        TraceBuf first(TLNote, "x/ends.cpp", 10);
        first << std::hex << "abc";
        // The copy takes over the collected text and the number base, which is why 255 appears as
        // ff after "abc". From then on the two are separate: writing the copy leaves "abc" in the
        // first, which still prints its own line.
        TraceBuf copy(first);
        copy << 255 << std::endl;
        EXPECT_EQ(take(), "ends.cpp\t10\tabcff\n");
        first << std::endl;
        EXPECT_EQ(take(), "ends.cpp\t10\tabc\n");
    }
}

// A line needs both checks to succeed. One that was enabled when built is dropped if the level
// falls or its file becomes ignored before std::endl, and one that was disabled when built stays
// silent even if the level rises in time.
TEST_F(TraceTest, PrintDecisionIsTakenAtConstructionAndCheckedAgainWhenWritten)
{
    setTraceLevel(TLNote);
    {
        TraceBuf line(TLNote, "x/decide1.cpp", 1);
        line << "dropped";
        setTraceLevel(TLWarning);
        line << std::endl;
    }
    EXPECT_EQ(take(), "");

    {
        TraceBuf line(TLDebug, "x/decide2.cpp", 1);
        setTraceLevel(TLDebug);
        line << "never enabled" << std::endl;
    }
    EXPECT_EQ(take(), "");

    {
        TraceBuf line(TLError, "x/decide3.cpp", 1);
        addTraceIgnoredFile("decide3.cpp");
        line << "ignored meanwhile" << std::endl;
    }
    EXPECT_EQ(take(), "");
}

// Counts how often its output operator runs, which tells formatting that was skipped from text
// that was formatted and then thrown away. The counter is shared by all instances, so a test
// resets it before use.
struct Counted
{
    static inline int s_written = 0;
};
std::ostream& operator<<(std::ostream& os, const Counted&)
{
    ++Counted::s_written;
    return os << "counted";
}

TEST_F(TraceTest, DisabledLineFormatsNothing)
{
    setTraceLevel(TLNote);
    Counted::s_written = 0;
    TraceBuf line(TLDebug, "x/disabled.cpp", 1);
    EXPECT_FALSE(line.isEnabled());
    line << Counted{} << 42 << std::hex << std::endl;
    EXPECT_EQ(Counted::s_written, 0);
    // Writing to the underlying stream directly must be harmless too: on a disabled line the text
    // goes nowhere.
    line.getOStream() << "swallowed";
    EXPECT_EQ(take(), "");

    TraceBuf(TLNote, "x/disabled.cpp", 1) << Counted{} << std::endl;
    EXPECT_EQ(Counted::s_written, 1);
    EXPECT_EQ(take(), "Note\tcounted\n");
}

enum class Colour { Red = 3 };
enum Plain { PlainSeven = 7 };

TEST_F(TraceTest, ValuesUseTheirTraceForms)
{
    setTraceFlags(0);
    // Fills the array to its last element with no terminating zero, so the array size is what has
    // to end the output.
    const char name16[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
    // The x after the zero byte must not appear; the elements that follow are zero-initialised.
    const UINT8 name32[32] = {'v', '4', 'l', '\0', 'x'};
    const ptime t(boost::gregorian::date(2024, 1, 2), boost::posix_time::time_duration(3, 4, 5) +
                                                         boost::posix_time::microseconds(6));
    // A scoped enum has no stream output of its own, and the trace prints its number; a trace
    // level prints its name instead.
    TraceBuf(TLError, "x/values.cpp", 1) << Colour::Red << ' ' << PlainSeven << ' ' << TLWarning << std::endl;
    EXPECT_EQ(take(), "3 7 Warning\n");

    // UINT8 is written as a character, not as 65. The base set by std::hex holds until std::dec,
    // so the same 255 gives ff and then 255.
    TraceBuf(TLError, "x/values.cpp", 1) << UINT8('A') << 'b' << std::hex << 255 << ' ' << std::dec << 255 << ' '
                                         << true << ' ' << 1.5f << std::endl;
    EXPECT_EQ(take(), "Abff 255 1 1.5\n");

    // Fixed-size name fields: never read past their end, stop at a zero byte.
    TraceBuf(TLError, "x/values.cpp", 1) << name16 << '|' << name32 << std::endl;
    EXPECT_EQ(take(), "abcdefghijklmnop|v4l\n");

    TraceBuf(TLError, "x/values.cpp", 1) << std::streampos(12345) << ' ' << t << ' '
                                         << boost::system::error_code(111, boost::system::system_category())
                                         << std::endl;
    EXPECT_EQ(take(), "12345 " + boost::posix_time::to_simple_string(t) + " system:111\n");
}

TEST_F(TraceTest, LevelNamesBothWays)
{
    const std::pair<TraceLevel, std::string> names[] = {
        {TLOff, "Off"}, {TLError, "Error"}, {TLWarning, "Warning"},
        {TLNote, "Note"}, {TLDebug, "Debug"}, {static_cast<TraceLevel>(5), "Unknown level?"},
    };
    for (const auto& [level, name] : names) {
        EXPECT_EQ(traceLevelToString(level), name);
        // Streaming into a temporary gives back the string stream type itself, so str() can be
        // called on the result.
        EXPECT_EQ((std::ostringstream() << level).str(), name);
    }

    const std::pair<std::string, TraceLevel> parsed[] = {
        {"off", TLOff}, {"ERROR", TLError}, {"Warning", TLWarning}, {"nOtE", TLNote}, {"DEBUG", TLDebug},
    };
    for (const auto& [text, level] : parsed) {
        EXPECT_EQ(traceLevelFromString(text), level) << text;
    }
    // None of the known names, in whatever case, may have traced a complaint.
    EXPECT_EQ(take(), "");

    // The source line field is left out so that the expected text does not depend on where in
    // Trace.cpp the message is written.
    setTraceFlags(TraceFieldFile | TraceFieldRevision | TraceFieldLevel);
    EXPECT_EQ(traceLevelFromString("VerBose"), TLWarning);
    EXPECT_EQ(take(), "Trace.cpp\tr" + kRevision +
                          " (1.3.2)\tError\tUnknown trace level \"VerBose\", setting to \"warning\"\n");
}

TEST_F(TraceTest, TraceInternalWritesThePrefixOnlyForPrintedLines)
{
    setTraceFlags(TraceFieldFile | TraceFieldRevision);
    // The prefix is written by the call itself; the caller adds the text and its own newline to
    // the stream it gets back.
    trace_internal(TLNote, "x/internal.cpp", "3.1", 1) << "tail\n";
    EXPECT_EQ(take(), "internal.cpp\tr" + kRevision + " (3.1)\ttail\n");

    // For a line that is not printed the result is still a usable stream, but a disabled one that
    // writes neither prefix nor text.
    TraceOStream& none = trace_internal(TLDebug, "x/internal.cpp", "3.1", 1);
    EXPECT_FALSE(none.isEnabled());
    none << "must not appear" << std::endl;
    EXPECT_EQ(take(), "");
}

TEST_F(TraceTest, StreamMadeByTheTraceStaysUsableAfterReplacement)
{
    // The trace-to-bus redirection installs its own stream and later puts the
    // previous one back; that one must still exist then.
    std::ostringstream target;
    // Given a plain std::ostream, the trace makes its own wrapping stream, and this is the object
    // whose lifetime is tested here.
    traceInit(target, TLNote, TraceFieldLevel, "%X.%f");
    TraceOStream& made = getTraceStream();
    setTraceStream(m_stream);
    trace("elsewhere", TLError, "x/replace.cpp", 1);
    traceInit(made, TLNote, TraceFieldLevel, "%X.%f");
    trace("back", TLError, "x/replace.cpp", 1);
    EXPECT_EQ(take(), "Error\telsewhere\n");
    EXPECT_EQ(target.str(), "Error\tback\n");

    // Initialising on the same target again reuses its stream.
    traceInit(target, TLNote, TraceFieldLevel, "%X.%f");
    // The same address means that no second wrapper was made for the same target.
    EXPECT_EQ(&getTraceStream(), &made);
    setTraceStream(m_stream);
}

// Eight threads write 1500 lines each while another thread keeps changing the installed stream.
// Afterwards both outputs are read line by line, and together they must hold 8 * 1500 = 12000
// intact lines, so a torn, lost or doubled line makes the test fail.
TEST_F(TraceTest, LinesOfManyThreadsNeverInterleave)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 1500;
    setTraceFlags(TraceFieldsAll);
    setTraceLevel(TLNote);

    // A second stream swapped in and out while the writers run: a line goes
    // whole to one of them.
    std::ostringstream otherOut;
    TraceOStream other(otherOut);
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        bool flip = false;
        while (!done.load()) {
            setTraceStream(flip ? m_stream : other);
            flip = !flip;
            std::this_thread::yield();
        }
        // Ends on the fixture's stream, because the other one is local to this test.
        setTraceStream(m_stream);
    });

    std::vector<std::thread> writers;
    const std::string padding(40, '.');
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i) {
                TraceBuf(TLNote, "mt/threads.cpp", "1.0", 100 + t) << "T" << t << " L" << i << ' ' << padding
                                                                   << std::endl;
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // Set after the writers have been joined, so streams can change during the whole time they
    // write. The outputs are read once the switcher has ended as well.
    done = true;
    switcher.join();

    int total = 0;
    const std::string head = "threads.cpp\tr" + kRevision + " (1.0)\t";
    for (const std::string& text : {m_out.str(), otherOut.str()}) {
        // Starts afresh for each stream. A thread's lines are split between the two, so its
        // numbers may have gaps in one stream but must still rise.
        std::vector<int> last(kThreads, -1);
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // The time field has a fixed width: "HH:MM:SS.ffffff\t".
            ASSERT_GT(line.size(), 16u + head.size()) << line;
            ASSERT_EQ(line[15], '\t') << line;
            ASSERT_EQ(line.compare(16, head.size(), head), 0) << line;
            std::istringstream fields(line.substr(16 + head.size()));
            int sourceLine = 0;
            std::string level;
            char tab = 0, letter = 0;
            int t = -1, i = -1;
            // The tab is read with white space kept, because skipping it would put the first
            // letter of the level into that variable. The ignore(2) that follows drops the blank
            // and the L before the line number.
            fields >> sourceLine >> std::noskipws >> tab >> std::skipws >> level >> letter >> t;
            fields.ignore(2);
            fields >> i;
            // Takes the thread from the source line field; the whole rest of the line is then
            // rebuilt from it and compared, including the T number in the text.
            t = sourceLine - 100;
            ASSERT_TRUE(t >= 0 && t < kThreads) << line;
            const std::string expected = std::to_string(100 + t) + "\tNote\tT" + std::to_string(t) + " L" +
                                         std::to_string(i) + " " + padding;
            ASSERT_EQ(line.substr(16 + head.size()), expected) << line;
            ASSERT_GT(i, last[t]) << line; // in order within each stream
            last[t] = i;
            ++total;
        }
    }
    EXPECT_EQ(total, kThreads * kLines);
}

// Runs in a process of its own in which nothing has touched the trace yet.
[[noreturn]] void checkDefaultTraceInFreshProcess()
{
    // Each failure leaves with a code other than 0, which is the code the death test expects: 3
    // for a trace already set up, 4 for a file that cannot be opened, 1 for wrong output or
    // settings.
    if (getTraceFlags() != 0 || getTraceLevel() != TLOff) {
        std::fprintf(stderr, "trace already initialised at start\n");
        std::_Exit(3);
    }
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("rangoram_trace_" + std::to_string(::getpid()));
    std::FILE* sink = std::fopen(file.c_str(), "w+");
    if (!sink) {
        std::_Exit(4);
    }
    // Flushed before descriptor 2 is redirected, so that earlier text does not end up in the file,
    // and again before it is restored, so that the traced line does.
    std::cerr.flush();
    const int savedErr = ::dup(2);
    ::dup2(::fileno(sink), 2);

    TraceBuf(TLDebug, "fresh/uninit.cpp", "0.1", 3) << "hidden" << std::endl;
    TraceBuf(TLError, "fresh/uninit.cpp", "0.1", 4) << "hidden too" << std::endl;
    // Called for its effect: the first request for the stream sets up the default trace, with
    // standard error, level Note, all fields and the format "%X.%f".
    getTraceStream();
    TraceBuf(TLError, "fresh/uninit.cpp", "0.1", 5) << "shown" << std::endl;
    std::cerr.flush();

    ::dup2(savedErr, 2);
    std::fclose(sink);
    std::ifstream in(file);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    const std::regex expected("\\d\\d:\\d\\d:\\d\\d\\.\\d{6}\tuninit\\.cpp\tr" + kRevision +
                              " \\(0\\.1\\)\t5\tError\tshown\n");
    if (!std::regex_match(got, expected) || getTraceLevel() != TLNote || getTraceFlags() != TraceFieldsAll ||
        getDateTimeFormat() != "%X.%f") {
        std::fprintf(stderr, "unexpected standard error output: [%s]\n", got.c_str());
        std::_Exit(1);
    }
    // Leaves at once, without running exit handlers or static destructors in the child.
    std::_Exit(0);
}

TEST(TraceDefaultTest, UninitialisedTraceStartsOnStandardErrorWithAllFields)
{
    // This style runs the test program anew for the child instead of continuing from a fork of
    // this process, so the child does not inherit a trace that earlier tests have set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkDefaultTraceInFreshProcess(), ::testing::ExitedWithCode(0), "");
}

// A line repeated without pause is written kTraceRepeatBurst times a second;
// the further repeats are counted and their number written once the second
// is over, or before the next other line.
TEST_F(TraceTest, RepeatedIdenticalLinesAreCountedAndSummarised)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point now{};
    setTraceRepeatClock([&now] { return now; });
    // The clock function refers to the local variable now, so it must be removed however the test
    // ends. Declared later than now, this guard is destroyed earlier.
    struct ClockReset
    {
        ~ClockReset() { setTraceRepeatClock({}); }
    } reset;
    setTraceFlags(TraceFieldFile | TraceFieldLine | TraceFieldLevel);
    const auto error = [] { TraceBuf(TLError, "x/repeat.cpp", 40) << "handler failed" << std::endl; };
    const std::string line = "repeat.cpp\t40\tError\thandler failed\n";
    std::string burst;
    for (std::size_t i = 0; i < kTraceRepeatBurst; ++i) {
        burst += line;
    }

    // 1000 steps of 500 microseconds stay within the second that began with the first line, so
    // just the burst comes out and the remainder is counted.
    for (int i = 0; i < 1000; ++i) {
        error();
        now += std::chrono::microseconds(500); // 0.5 s in all
    }
    EXPECT_EQ(take(), burst);
    // Past the second: the count of the repeats left out, then a new burst.
    now += std::chrono::milliseconds(600);
    // The clock now stands at 0.5 + 0.6 = 1.1 s. The summary precedes the new line and carries the
    // prefix of the line it counts.
    error();
    EXPECT_EQ(take(), "repeat.cpp\t40\tError\t\u2026 repeated " + std::to_string(1000 - kTraceRepeatBurst) +
                          " times\n" + line);
    // Another line ends a count at once.
    now += std::chrono::seconds(2);
    for (std::size_t i = 0; i < kTraceRepeatBurst + 2; ++i) {
        error();
    }
    TraceBuf(TLError, "x/repeat.cpp", 41) << "other" << std::endl;
    EXPECT_EQ(take(), burst + "repeat.cpp\t40\tError\t\u2026 repeated 2 times\nrepeat.cpp\t41\tError\tother\n");
    // Lines that differ in text, level or source line are all written.
    for (int i = 0; i < 20; ++i) {
        // The text alternates between 0 and 1, so no line equals the one before it. Both texts
        // have the same length, which lets the check below compare sizes alone.
        TraceBuf(TLError, "x/repeat.cpp", 41) << "other " << i % 2 << std::endl;
    }
    EXPECT_EQ(take().size(), 20 * std::string("repeat.cpp\t41\tError\tother 0\n").size());
    // Installing a stream ends a count: it goes to the stream it belongs to,
    // and the new stream sees the line again.
    for (std::size_t i = 0; i < kTraceRepeatBurst + 1; ++i) {
        error();
    }
    std::ostringstream second;
    TraceOStream secondStream(second);
    // The pending count of 1 goes to the old stream with the old fields. The new stream starts
    // without a count and, with just the line field set, writes "40" and the text.
    traceInit(secondStream, TLNote, TraceFieldLine, "%X.%f");
    EXPECT_EQ(take(), burst + "repeat.cpp\t40\tError\t\u2026 repeated 1 times\n");
    error();
    EXPECT_EQ(second.str(), "40\thandler failed\n");
    traceInit(m_stream, TLNote, TraceFieldLevel, "%X.%f");
}

TEST_F(TraceTest, LongTextsAndQuotedInputAreCut)
{
    // The limit covers the whole text: the 6 bytes of "word '" leave kMaxTraceLineBytes - 6 for
    // the long word. Left out are 5000 + 6 of its bytes and the closing quote, 5007 in all.
    const std::string huge(kMaxTraceLineBytes + 5000, 'w');
    TraceBuf(TLError, "x/cut.cpp", 1) << "word '" << huge << "'" << std::endl;
    const std::string line = take();
    EXPECT_EQ(line, "Error\tword '" + huge.substr(0, kMaxTraceLineBytes - 6) +
                        "\u2026 (5007 more bytes left out)\n");

    // A text of exactly the limit stays unchanged. Beyond it the note gives the full size of the
    // input, not the number of bytes cut, so "abcdef" cut to 3 reports 6 bytes.
    EXPECT_EQ(quoteForTrace("short"), "short");
    EXPECT_EQ(quoteForTrace(std::string(kMaxTraceQuoteBytes, 'a')), std::string(kMaxTraceQuoteBytes, 'a'));
    EXPECT_EQ(quoteForTrace(std::string(1000, 'a')), std::string(kMaxTraceQuoteBytes, 'a') + "\u2026 (1000 bytes)");
    EXPECT_EQ(quoteForTrace("abcdef", 3), "abc\u2026 (6 bytes)");
}

} // namespace
