/*
 * Checks how PCLFileIn turns text lines of three millimetre numbers into the points of a Scan in
 * metres, and that PCLStreamIn gives no points. For the reading rules, the fixture writes a text
 * into its temporary directory, opens it with PCLFileIn, calls readMsg and compares the scan with
 * a list of expected points. Other tests look at what the reader throws, returns or traces, and at
 * its position in the file. Where trace text is checked, the TraceCapture is created before the
 * call it watches.
 */
#include "research/recording/PCLFileIn.hpp"

#include "research/runtime/Error.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerType.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vard::research {
namespace {

using testsupport::TempDir;
using testsupport::TraceCapture;

struct Xyz
{
    float x, y, z;
};

// The space after \0 ends the octal escape; a digit there would become part of it. The size is
// passed because a string made from the pointer alone would end after "4000"; the -1 leaves out
// the literal's own terminator.
std::string withZero()
{
    static const char text[] = "1000 2000 3000\r\n4000\0 5 6\r\n7000 8000 9000\r\n";
    return std::string(text, sizeof(text) - 1);
}

class PCLFileInTest : public testing::Test
{
protected:
    std::string write(const std::string& content, const std::string& name = "cloud.pcl")
    {
        const std::string path = m_dir.file(name).string();
        // Binary mode keeps each CR and LF as given, which the line end tests depend on. Opening
        // truncates, so a test may write cloud.pcl again and again, and the stream is closed on
        // return, before a reader opens the path.
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path;
    }

    static std::vector<Xyz> points(const Scan& scan)
    {
        std::vector<Xyz> out;
        for (const ScanPoint& p : scan) {
            out.push_back({p.getX(), p.getY(), p.getZ()});
        }
        return out;
    }

    Scan readFile(const std::string& content)
    {
        PCLFileIn in(write(content), false);
        Scan scan;
        // A file without points must give true as well. EXPECT is used because ASSERT can't stand
        // in a function that returns a value.
        EXPECT_TRUE(in.readMsg(scan, false));
        return scan;
    }

    // googletest makes a new fixture object for each test, so one test's cloud.pcl is not seen by
    // the next.
    TempDir m_dir;
};

void expectPoints(const Scan& scan, const std::vector<Xyz>& expected, const std::string& what)
{
    // The sizes must agree before points are fetched by index. A failed ASSERT leaves this
    // function only; the calling test goes on.
    ASSERT_EQ(scan.getNumPoints(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ScanPoint& p = scan.getPoint(static_cast<UINT32>(i));
        EXPECT_FLOAT_EQ(p.getX(), expected[i].x) << what << " point " << i;
        EXPECT_FLOAT_EQ(p.getY(), expected[i].y) << what << " point " << i;
        EXPECT_FLOAT_EQ(p.getZ(), expected[i].z) << what << " point " << i;
    }
}

TEST_F(PCLFileInTest, CrLfFileWithHeaderGivesPointsInMetres)
{
    // Both lines before the numbers are header. The empty line ends the points, so "7 8 9" must
    // not appear in the scan, and -500 mm becomes -0.5 m.
    const Scan scan = readFile("# cloud\r\nFIELDS x y z\r\n1000 2000 3000\r\n-500 0 250\r\n\r\n7 8 9\r\n");
    expectPoints(scan, {{1, 2, 3}, {-0.5f, 0, 0.25f}}, "crlf");
    for (const ScanPoint& p : scan) {
        EXPECT_EQ(p.getDeviceID(), 1);
        EXPECT_FLOAT_EQ(p.getEchoWidth(), 100.0f);
        EXPECT_EQ(p.getChannel(), 0);
        EXPECT_EQ(p.getSubchannel(), 0);
        EXPECT_TRUE(p.isValid());
        ASSERT_TRUE(p.isPolarValid());
    }
    // The distance is derived from x, y and z: 1 + 4 + 9 = 14 for the point (1, 2, 3).
    EXPECT_FLOAT_EQ(scan.getPoint(0).getDist(), std::sqrt(14.0f));
}

TEST_F(PCLFileInTest, LineRulesTable)
{
    struct Case
    {
        const char* what;
        std::string content;
        std::vector<Xyz> expected;
    };
    // A line that doesn't give three finite numbers adds no point, but reading goes on after it.
    // 1e60 is such a case, being too large for a float. An empty or blank line is passed over in
    // the header and ends the points once data has begun. Numbers are divided by 1000, so "1 2 3"
    // gives 0.001, 0.002 and 0.003.
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"header only", "header\r\nmore header\r\n", {}},
        {"two numbers add no point", "1000 2000\r\n3000 4000 5000\r\n", {{3, 4, 5}}},
        {"garbage line adds no point", "1 2 3\r\n-x y z\r\n4000 5000 6000\r\n", {{0.001f, 0.002f, 0.003f}, {4, 5, 6}}},
        {"last line without line end", "1000 1000 1000\r\n2000 2000 2000", {{1, 1, 1}, {2, 2, 2}}},
        {"header line with a digit is data", "3 dimensional cloud\r\n1000 0 0\r\n", {{1, 0, 0}}},
        {"leading blanks", "   hdr\r\n   1000 0 0\r\n  -1000 0 0\r\n   \r\n5 5 5", {{1, 0, 0}, {-1, 0, 0}}},
        {"CR only", "h\r1000 2000 3000\r", {{1, 2, 3}}},
        {"an empty LF line ends the points", "1000 0 0\n\n2000 0 0\n", {{1, 0, 0}}},
        {"an empty line between CR LF pairs ends them", "1000 0 0\r\n\r\n2000 0 0\r\n", {{1, 0, 0}}},
        {"empty header lines are header", "h\n\n\nh\r\n\r\n1000 0 0\n", {{1, 0, 0}}},
        {"line ends mixed in one file", "h\r\n1000 0 0\n2000 0 0\r3000 0 0\r\n", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {"overflowing and nan numbers add no point",
         "1e60 0 0\r\n-nan 1 1\r\n0 inf 0\r\n1000 0 0\r\n",
         {{1, 0, 0}}},
        {"embedded zero byte", withZero(),
         {{1, 2, 3}, {7, 8, 9}}},
    };
    for (const Case& c : cases) {
        expectPoints(readFile(c.content), c.expected, c.what);
    }
}

// A PCD v0.7 ASCII file as most tools write it, with each kind of line end:
// every one gives the points of its data lines, in order.
TEST_F(PCLFileInTest, LfCrLfAndCrLineEndsReadAlike)
{
    // Several header lines hold numbers, but each begins with a letter or '#', so none may be
    // taken for a point; compare "3 dimensional cloud" in the table above, which begins with a
    // digit.
    std::vector<std::string> lines = {"# .PCD v0.7 - Point Cloud Data file format",
                                      "VERSION 0.7",
                                      "FIELDS x y z",
                                      "SIZE 4 4 4",
                                      "TYPE F F F",
                                      "COUNT 1 1 1",
                                      "WIDTH 2000",
                                      "HEIGHT 1",
                                      "VIEWPOINT 0 0 0 1 0 0 0",
                                      "POINTS 2000",
                                      "DATA ascii"};
    std::vector<Xyz> expected;
    for (int i = 0; i < 2000; ++i) {
        std::ostringstream line;
        // Multiples of 1.5 need one decimal at most, so the text loses nothing. For i = 999 the
        // line is "-1.5 2997 -13", which gives the point (-0.0015, 2.997, -0.013).
        line << std::fixed << std::setprecision(1) << (i - 1000) * 1.5 << ' ' << 3 * i << ' ' << -(i % 17);
        lines.push_back(line.str());
        // The points are the numbers of the line, in millimetres.
        std::istringstream numbers(line.str());
        float x = 0, y = 0, z = 0;
        numbers >> x >> y >> z;
        expected.push_back({x / 1000.0f, y / 1000.0f, z / 1000.0f});
    }
    for (const char* end : {"\n", "\r\n", "\r"}) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + end;
        }
        const Scan scan = readFile(text);
        // The message shows the code of the first character only: 10 for LF, 13 for both CR LF and
        // CR.
        ASSERT_EQ(scan.getNumPoints(), expected.size()) << "line end " << static_cast<int>(end[0]);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const ScanPoint& p = scan.getPoint(static_cast<UINT32>(i));
            // ASSERT stops at the first wrong point instead of reporting thousands. The largest
            // coordinate is 5.997 m, where neighbouring floats lie about 5e-7 apart, so 1e-6
            // allows for rounding only.
            ASSERT_NEAR(p.getX(), expected[i].x, 1e-6) << i;
            ASSERT_NEAR(p.getY(), expected[i].y, 1e-6) << i;
            ASSERT_NEAR(p.getZ(), expected[i].z, 1e-6) << i;
        }
    }
}

TEST_F(PCLFileInTest, VeryLongLinesAreCutNotKept)
{
    // A long data line still gives its point; a long header line is skipped.
    const std::string longHeader(200000, 'h');
    // The nines lie far behind the third number and must not change the point. What is cut off
    // must not count as a line of its own either: a remainder of blanks would end the points
    // before "4000 5000 6000" is reached.
    const std::string longData = "1000 2000 3000" + std::string(200000, ' ') + std::string(10000, '9');
    const std::string manyBlanks = std::string(100000, ' ') + "4000 5000 6000";
    expectPoints(readFile(longHeader + "\r\n" + longData + "\r\n" + manyBlanks + "\r\n"), {{1, 2, 3}, {4, 5, 6}},
                 "long lines");
}

TEST_F(PCLFileInTest, ScanGetsOneSyntheticScannerInfo)
{
    // The scan's start is taken while reading, so it must lie between these two times. Both are
    // local time, and the value from getEquivalentUTC() is compared with them directly.
    const ptime before = localTime();
    const Scan scan = readFile("");
    const ptime after = localTime();
    EXPECT_EQ(scan.getNumPoints(), 0u);
    EXPECT_EQ(scan.getFlags(), 0u);
    EXPECT_EQ(scan.getScanNumber(), 0);
    const ptime start = scan.getStartTimestamp().getEquivalentUTC();
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    // The 1000 ms agree with the scan frequency of 1.0 expected below.
    EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC() - start, boost::posix_time::milliseconds(1000));

    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    const ScannerInfo& info = scan.getScannerInfos()[0];
    EXPECT_FLOAT_EQ(info.getStartAngle(), -3.1415927f);
    EXPECT_FLOAT_EQ(info.getEndAngle(), 3.1415927f);
    ASSERT_EQ(info.getResolutionMap().size(), 1u);
    EXPECT_FLOAT_EQ(info.getResolutionMap()[0].first, -3.1415927f);
    // The angles are in radians: pi / 360 is half a degree, so the circle from -pi to pi has 720
    // steps.
    EXPECT_FLOAT_EQ(info.getResolutionMap()[0].second, 0.008726646f);
    EXPECT_EQ(info.getStartTimestamp(), start);
    EXPECT_EQ(info.getEndTimestamp(), start + boost::posix_time::milliseconds(1000));
    EXPECT_EQ(info.getDeviceStartTimestamp(), start);
    EXPECT_EQ(info.getDeviceEndTimestamp(), start + boost::posix_time::milliseconds(1000));
    EXPECT_FLOAT_EQ(info.getScanFrequency(), 1.0f);
    EXPECT_FLOAT_EQ(info.getBeamTilt(), 0.0f);
    EXPECT_EQ(info.getScannerStatus(), 0u);
    EXPECT_EQ(info.getScanFlags(), 0u);
    EXPECT_EQ(info.getScanNumber(), 0);
    EXPECT_EQ(info.getDeviceID(), 1);
    EXPECT_EQ(info.getScannerType(), detail::TypeVardKRT65);
    EXPECT_EQ(info.getMountingPosition(), MountingPosition());
}

TEST_F(PCLFileInTest, EveryReadStartsAgainAndAddsToTheScan)
{
    PCLFileIn in(write("h\r\n1000 0 0\r\n2000 0 0\r\n"), false);
    Scan first, second;
    in.readMsg(first, false);
    in.readMsg(second, false);
    EXPECT_EQ(points(first).size(), 2u);
    expectPoints(second, {{1, 0, 0}, {2, 0, 0}}, "second read");
    // readMsg begins at the start of the file but doesn't clear the scan, so the two points
    // already there become four. A caller who wants just the file's points has to pass an empty
    // scan.
    in.readMsg(second, false);
    EXPECT_EQ(second.getNumPoints(), 4u);
}

TEST_F(PCLFileInTest, MissingFileThrowsFileIoError)
{
    TraceCapture trace;
    const std::string name = m_dir.file("absent.pcl").string();
    try {
        PCLFileIn in(name, false);
        // The constructor itself must throw, so that a missing file shows before the first
        // readMsg.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), OKZ_IF_FILE_IO_ERROR);
    }
    EXPECT_TRUE(trace.contains("Error\tPCLFileIn::PCLFileIn: Failed to open PCL file '" + name + "'"))
        << trace.text();
}

TEST_F(PCLFileInTest, DirectoryIsRefusedLikeAMissingFile)
{
    TraceCapture trace;
    // On Linux a directory can be opened for reading and fails only when read, so a successful
    // open alone doesn't show that the path is a file.
    EXPECT_THROW(PCLFileIn(m_dir.path().string(), false), Error);
    EXPECT_TRUE(trace.contains("Failed to open PCL file")) << trace.text();
}

TEST_F(PCLFileInTest, UnsupportedOperationsTraceAndPositionAtZero)
{
    PCLFileIn in(write("1000 2000 3000\r\n4000 5000 6000\r\n"), false);
    // Each line has 14 characters and CR LF, 16 bytes in all, so position 16 used below is the
    // start of the second line.
    EXPECT_EQ(in.getFileSize(), 32);
    struct Case
    {
        const char* what;
        // The setPos overloads give no result; their lambdas return false so that one comparison
        // serves all cases.
        std::function<bool()> call; // the result, where there is one
        bool result;
        const char* line;
    };
    // All three unsupported setPos overloads are expected to trace the name setPos(float),
    // whatever their argument.
    const std::vector<Case> cases = {
        {"skipMsg", [&] { return in.skipMsg(false); }, false, "PCLFileIn::skipMsg: Not implemented, aborting!"},
        {"seekMsg", [&] { return in.seekMsg(DataType(0x2209), true); }, false,
         "PCLFileIn::seekMsg: Not implemented, aborting!"},
        {"lastMsg", [&] { return in.lastMsg(); }, false, "PCLFileIn::lastMsg: Not implemented, setting pos to 0!"},
        {"setPos(float)", [&] { in.setPos(0.5f); return false; }, false,
         "PCLFileIn::setPos(float): Not implemented, setting pos to 0!"},
        {"setPos(duration)", [&] { in.setPos(boost::posix_time::seconds(3)); return false; }, false,
         "PCLFileIn::setPos(float): Not implemented, setting pos to 0!"},
        {"setPos(ptime)", [&] { in.setPos(universalTime()); return false; }, false,
         "PCLFileIn::setPos(float): Not implemented, setting pos to 0!"},
    };
    for (const Case& c : cases) {
        // Starting away from 0 makes a move to 0 visible. The cast selects the overload for a file
        // position; a plain int would convert equally well to float and be ambiguous.
        in.setPos(static_cast<INT64>(16));
        ASSERT_EQ(in.getPos(), 16);
        TraceCapture trace;
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_TRUE(trace.contains(std::string("Error\t") + c.line)) << c.what << ": " << trace.text();
        // These two give up without a promise about the position, so it is checked for the other
        // calls only.
        if (std::string(c.what) != "skipMsg" && std::string(c.what) != "seekMsg") {
            EXPECT_EQ(in.getPos(), 0) << c.what;
        }
    }
    in.setPos(static_cast<INT64>(16));
    EXPECT_TRUE(in.firstMsg());
    EXPECT_EQ(in.getPos(), 0);
}

TEST_F(PCLFileInTest, TraceLinesCarryTheirModuleVersions)
{
    PCLFileIn in(write(""), false);
    // The capture begins after the file is opened, so exactly the two lines of skipMsg and lastMsg
    // are counted. The first must carry a version, the second empty brackets.
    TraceCapture trace(TLDebug, TraceFieldRevision | TraceFieldLevel);
    in.skipMsg(false);
    in.lastMsg();
    const std::vector<std::string> lines = trace.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("(0.0.1)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("()"), std::string::npos) << lines[1];
}

TEST_F(PCLFileInTest, OtherMessageTypesAreRefused)
{
    PCLFileIn in(write("1000 2000 3000\r\n"), false);
    VehicleStateBasic notAScan;
    TraceCapture trace;
    EXPECT_FALSE(in.readMsg(notAScan, false));
    EXPECT_TRUE(trace.contains("Error\tPCLFileIn::readMsg:")) << trace.text();
}

TEST_F(PCLFileInTest, NegativePositionIsAStreamFailureAndRewindRecovers)
{
    PCLFileIn in(write("1000 2000 3000\r\n"), false);
    EXPECT_THROW(in.setPos(static_cast<INT64>(-1)), std::ios_base::failure);
    Scan scan;
    // A standard stream in a failed state ignores seeks, so readMsg has to clear the failure
    // before it goes back to the start.
    in.readMsg(scan, false);
    expectPoints(scan, {{1, 2, 3}}, "after failure");
}

TEST_F(PCLFileInTest, LockIsRecursiveAndHeldAcrossCalls)
{
    PCLFileIn in(write("1000 2000 3000\r\n"), false);
    // The test holds the lock while readMsg runs on the same thread; a lock that isn't recursive
    // would block there if readMsg takes it too. Declared after the reader, the guard is released
    // before the reader is destroyed.
    std::lock_guard<std::recursive_mutex> lock(in.getMutex());
    Scan scan;
    in.readMsg(scan, false);
    EXPECT_EQ(scan.getNumPoints(), 1u);
}

TEST(PCLStreamInTest, ReadsNothing)
{
    // PCLFileIn would make a point of this line, so an empty scan shows that the text isn't parsed
    // here.
    std::istringstream text("1000 2000 3000\r\n");
    PCLStreamIn in(text, true);
    Scan scan;
    TraceCapture trace;
    EXPECT_FALSE(in.readMsg(scan));
    EXPECT_TRUE(trace.contains("Error\tPCLStreamIn::readMsg: Nor implemented yet, aborting!")) << trace.text();
    EXPECT_FALSE(in.readBody(scan));
    EXPECT_FALSE(in.skipMsg());
    EXPECT_EQ(scan.getNumPoints(), 0u);
    EXPECT_EQ(in.getPos(), 0);
}

} // namespace
} // namespace vard::research
