/*
 * Checks helpers for unit tests: random draws, trace setup, comparisons that print a message, and
 * a call that runs another program. The random cases reseed std::rand and compare with the raw
 * sequence, so the number of draws a helper takes is fixed here. The comparison cases capture
 * standard output, check the printed text and read the outcome through returnValue(), which
 * follows the global g_testSuccess. The program cases pass an argv whose entries after the first
 * reach the named program.
 */
#include "research/testdata/UnitTestHelpers.hpp"

#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/runtime/Trace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <numbers>
#include <string>
#include <vector>

namespace vard::research::unittests {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each case starts with a passing run and leaves one behind.
class AssertionHelpers : public testing::Test
{
protected:
    void SetUp() override { g_testSuccess = true; }
    void TearDown() override { g_testSuccess = true; }
};

TEST(RandomNumbers, StayInTheirRanges)
{
    std::srand(7);
    for (int i = 0; i < 2000; ++i) {
        const double r = getrand();
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
        const double a = getrandRadians();
        EXPECT_GE(a, -std::numbers::pi);
        EXPECT_LT(a, std::numbers::pi);
        EXPECT_EQ(getrandUINT32() & 0x80000000u, 0u);
    }
}

TEST(RandomNumbers, FixedWidthsCutTheSameDraw)
{
    std::srand(11);
    // Each declarator is evaluated before the next, so r1 to r5 hold the draws in order. The
    // checks below must keep that order too: the narrow helpers take one draw each and the 64-bit
    // one takes two.
    const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand(), r4 = std::rand(), r5 = std::rand();
    std::srand(11);
    EXPECT_EQ(getrandUINT8(), static_cast<UINT8>(r1 & 0xFF));
    EXPECT_EQ(getrandUINT16(), static_cast<UINT16>(r2 & 0xFFFF));
    EXPECT_EQ(getrandUINT32(), static_cast<UINT32>(r3));
    // The first draw is the high half.
    EXPECT_EQ(getrandUINT64(), (static_cast<UINT64>(r4) << 32) | static_cast<UINT64>(r5));
}

TEST(RandomNumbers, SameSeedSameSequence)
{
    std::srand(3);
    std::vector<double> first;
    for (int i = 0; i < 10; ++i) {
        first.push_back(getrand());
    }
    std::srand(3);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(getrand(), first[static_cast<std::size_t>(i)]);
    }
}

TEST(TestStart, InitTracesOnStandardOutputAtDebug)
{
    init();
    EXPECT_EQ(getTraceLevel(), TLDebug);
    EXPECT_EQ(getTraceFlags(), static_cast<unsigned>(TraceFieldsAll));
    EXPECT_EQ(getDateTimeFormat(), "%X.%f");
    CaptureStdout();
    trace("init check", TLDebug, "x.cpp", 1);
    const std::string out = GetCapturedStdout();
    // Moves tracing off standard output before later cases run, since several of them compare the
    // captured output with an exact text.
    traceInit(std::cerr, TLNote, TraceFieldsAll, "%X.%f");
    EXPECT_NE(out.find("init check"), std::string::npos) << out;
}

TEST_F(AssertionHelpers, AssertEqualPrintsOnlyOnDifference)
{
    CaptureStdout();
    testAssertEqual(std::string("ab"), std::string("ab"), UmboSourceLine("t.cpp", 12));
    testAssertEqual(std::string("ab"), "ab", UmboSourceLine("t.cpp", 13));
    testAssertEqual("ab", std::string("ab"), UmboSourceLine("t.cpp", 14));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(returnValue(), 0);

    CaptureStdout();
    testAssertEqual(std::string("ab"), "ac", UmboSourceLine("t.cpp", 42));
    EXPECT_EQ(GetCapturedStdout(), "t.cpp: Failed test_assert_equal (\"ab\" != \"ac\")  in line 42\n");
    EXPECT_FALSE(g_testSuccess);
    EXPECT_EQ(returnValue(), -1);
}

TEST_F(AssertionHelpers, AssertEqualOtherOverloadsFailToo)
{
    CaptureStdout();
    testAssertEqual("x", std::string("y"), UmboSourceLine("u.cpp", 7));
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("\"x\" != \"y\""), std::string::npos) << out;
    EXPECT_EQ(returnValue(), -1);
}

TEST_F(AssertionHelpers, PointCompareToleranceIsInclusive)
{
    CaptureStdout();
    // The difference equals the tolerance exactly, as 0.1f minus 0.0f is 0.1f again; the 3D line
    // uses 0.25, which binary floating point holds without rounding.
    testPointCmp(Point2D(0.0f, 0.0f), Point2D(0.1f, 0.0f), UmboSourceLine("p.cpp", 5), 0.1f);
    testPointCmp(Point3D(1.0, 2.0, 3.0), Point3D(1.0, 2.0, 3.25), UmboSourceLine("p.cpp", 6), 0.25f);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(returnValue(), 0);
}

TEST_F(AssertionHelpers, PointCompareFailurePrintsValuesAndDifference)
{
    std::ostringstream expected2;
    expected2 << "p.cpp: Failed Point2D comparison in line 9; values were " << Point2D(0.0f, 0.0f) << ", "
              << Point2D(0.1f, 0.0f) << ", difference was " << Point2D(0.1f, 0.0f) << "\n";
    CaptureStdout();
    testPointCmp(Point2D(0.0f, 0.0f), Point2D(0.1f, 0.0f), UmboSourceLine("p.cpp", 9), 0.05f);
    EXPECT_EQ(GetCapturedStdout(), expected2.str());
    EXPECT_EQ(returnValue(), -1);

    // Without this reset the flag would still be false from the 2D failure, and the last check
    // would prove nothing about the 3D comparison.
    g_testSuccess = true;
    std::ostringstream expected3;
    expected3 << "q.cpp: Failed Point3D comparison in line 3; values were " << Point3D(1, 2, 3) << ", "
              << Point3D(1, 2, 5) << ", difference was " << Point3D(0, 0, 2) << "\n";
    CaptureStdout();
    testPointCmp(Point3D(1, 2, 3), Point3D(1, 2, 5), UmboSourceLine("q.cpp", 3), 1.0f);
    EXPECT_EQ(GetCapturedStdout(), expected3.str());
    EXPECT_EQ(returnValue(), -1);
}

// Builds an argv whose first entry stands for the test's own name.
struct Args
{
    // The pointers refer to the buffers of this object's own strings, so the strings must not
    // change afterwards and the object has to outlive the use of argv().
    explicit Args(std::vector<std::string> a) : strings(std::move(a))
    {
        for (auto& s : strings) {
            pointers.push_back(s.data());
        }
        // The closing null pointer is not counted by argc(): one string gives argc() 1 and two
        // pointers.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

TEST(CallSystemCmd, ReturnsTheExitStatus)
{
    struct Case
    {
        const char* script;
        int status;
    };
    // A child ended by a signal is reported as a shell does it, 128 plus the signal number: the
    // last script kills itself with signal 9, giving 137.
    for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"exit 255", 255}, Case{"kill -9 $$", 128 + 9}}) {
        Args args({"selftest", "-c", c.script});
        EXPECT_EQ(callSystemCmd(args.argc(), args.argv(), "/bin/sh", "ignored"), c.status) << c.script;
    }
}

TEST(CallSystemCmd, ArgumentsArriveUnchangedAndOneEach)
{
    const std::string tricky = "a \"quoted\" 'word' $HOME; exit 9 *";
    // $# counts what arrived; the first argument after the script is $0.
    Args count({"selftest", "-c", "exit $#", "sh", tricky});
    EXPECT_EQ(callSystemCmd(count.argc(), count.argv(), "sh", ""), 1);

    // The printf program reuses its format until the arguments run out, so two arguments give two
    // bracketed lines, and the empty one shows up as [] instead of vanishing.
    Args echo({"selftest", "[%s]\\n", tricky, ""});
    CaptureStdout();
    const int status = callSystemCmd(echo.argc(), echo.argv(), "printf", "");
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "[" + tricky + "]\n[]\n");
}

TEST(CallSystemCmdDeathTest, MissingProgramEndsTheTestProgram)
{
    Args args({"selftest"});
    // The statement runs in a child process, so neither the exit nor the changed trace settings
    // reach other cases. Tracing goes to standard error because the pattern is matched there, and
    // with the level as sole field the line begins with Warning and a tab.
    EXPECT_EXIT(
        {
            traceInit(std::cerr, TLNote, TraceFieldLevel, "%X.%f");
            callSystemCmd(args.argc(), args.argv(), "/nonexistent/rangoram-no-such-program", "");
        },
        testing::ExitedWithCode(1), "Warning\tCannot create process, aborting unit test\\.");
}

} // namespace
} // namespace vard::research::unittests
