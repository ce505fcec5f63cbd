/*
 * Checks a list of timed vehicle states: parsing it from text lines and files, printing it as
 * text, and writing and reading its byte body. The template is filled with FakeVehicleState, which
 * keeps the last header it was given, so the tests see what the trajectory passes down to its
 * states. Text goes line by line through lineToVSB(), which readFromFile() shares, while bytes go
 * through streamBody() and back through read(). Reads that must fail start from a filled
 * trajectory, to show that it stays as it was.
 */
#include "research/measurements/Trajectory.hpp"

#include "support/FakeVehicleState.hpp"
#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TimeFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace vard::research;
using testsupport::FakeVehicleState;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using FakeTrajectory = BasicTrajectory<FakeVehicleState>;
namespace fs = std::filesystem;

// Times in the text lines are seconds counted from this base, so \"12.7\" lands at 12:00:12.
const ptime kBase = testsupport::at(2020, 1, 1, 12, 0, 0);

// Owns a directory that is deleted with its content when the object goes out of scope. The process
// ID and test name keep parallel runs apart. It must be created inside a running test, since
// current_test_info() is null outside one.
class TempDir
{
public:
    TempDir()
    {
        m_path = fs::temp_directory_path() / ("rangoram-trajectory-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    std::string file(const std::string& name, const std::string& content) const
    {
        const fs::path p = m_path / name;
        // Binary mode keeps \"\\r\\n\" and \"\\n\" as given on each platform. The unnamed stream
        // is closed at the end of this statement, so the content is on disk before the path is
        // returned.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string missing() const { return (m_path / "missing.txt").string(); }

private:
    fs::path m_path;
};

TEST(TrajectoryTest, LineToState)
{
    struct Case
    {
        const char* line;
        ptime time;
        double x, y, z;
        float yaw, pitch, roll, velocity, yawRate;
        UINT32 scanNumber;
    };
    // The columns are time, x, y, z, yaw, then optionally pitch, roll, velocity, yaw rate and scan
    // number; missing ones become 0 and words after the tenth are ignored. Seconds are cut toward
    // zero: 12.7 gives 12 and -1.9 gives -1, not -2.
    const Case cases[] = {
        {"12.7 1 2 3 0.5", kBase + boost::posix_time::seconds(12), 1, 2, 3, 0.5f, 0, 0, 0, 0, 0},
        {"-1.9 0 0 0 0", kBase - boost::posix_time::seconds(1), 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"5 1 2 3 0.1 0.2 0.3 4 0.05 77 word", kBase + boost::posix_time::seconds(5), 1, 2, 3, 0.1f, 0.2f, 0.3f, 4,
         0.05f, 77},
        {"  7   1.25  -2 3e2 1e-3  ", kBase + boost::posix_time::seconds(7), 1.25, -2, 300, 0.001f, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The device ID is not part of the line. It comes from the second argument and is the same
        // for each case.
        const FakeVehicleState s = FakeTrajectory::lineToVSB(c.line, 9, kBase);
        EXPECT_EQ(s.getTimestamp(), c.time);
        EXPECT_EQ(s.getX(), c.x);
        EXPECT_EQ(s.getY(), c.y);
        EXPECT_EQ(s.getZ(), c.z);
        EXPECT_EQ(s.getYawAngle(), c.yaw);
        EXPECT_EQ(s.getPitchAngle(), c.pitch);
        EXPECT_EQ(s.getRollAngle(), c.roll);
        EXPECT_EQ(s.getVelocity(), c.velocity);
        EXPECT_EQ(s.getYawRate(), c.yawRate);
        EXPECT_EQ(s.getCorrespondingScanNumber(), c.scanNumber);
        EXPECT_EQ(s.getDeviceID(), 9);
    }
}

TEST(TrajectoryTest, BadLinesFailTheConversion)
{
    // Five columns are the minimum, so four fail just like text that is no number. A carriage
    // return stays attached to the last token and spoils it, and the scan number must be a whole
    // number, so 1.5 is refused.
    for (const char* line : {"", "  ", "1 2 3 4", "1 2 3 4 x", "1 2 3 4 0.5\r", "1 2 3 4 5 6 7 8 9 77\r",
                             "1,5 2 3 4 5", "1 2 3 4 5 6 7 8 9 1.5"}) {
        SCOPED_TRACE(line);
        try {
            FakeTrajectory::lineToVSB(line, 0, kBase);
            // ADD_FAILURE() records the error and lets the loop go on, whereas FAIL() would leave
            // the test at the first bad line.
            ADD_FAILURE() << "converted";
        } catch (const boost::bad_lexical_cast& e) {
            EXPECT_STREQ(e.what(), "bad lexical cast: source type value could not be interpreted as target");
        }
    }
}

TEST(TrajectoryTest, ReadFromFile)
{
    TempDir dir;
    TraceCapture trace;
    const std::string path =
        dir.file("three.txt", "0 1 2 3 0.1\n\nx\n1.5 2 3 4 0.2 0 0 5\n3 3 4 5 0.3 0 0 0 0 12");
    const FakeTrajectory t = FakeTrajectory::readFromFile(path, 4, kBase);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].getVelocity(), 5.0f);
    EXPECT_EQ(t[2].getCorrespondingScanNumber(), 12u);
    // The trajectory takes the time of its last state, 3 seconds after the base.
    EXPECT_EQ(t.getTimestamp(), kBase + boost::posix_time::seconds(3));
    EXPECT_EQ(t.getDeviceID(), 4);
    EXPECT_EQ(t[0].getDeviceID(), 4);
    // One debug line is traced for each state, and none for the skipped lines.
    EXPECT_EQ(trace.lines().size(), 3u);
    EXPECT_TRUE(trace.contains("Debug\tVSB: x: 1 y: 2 z: 3 "));

    const FakeTrajectory none = FakeTrajectory::readFromFile(dir.file("empty.txt", "\n\n"), 4, kBase);
    EXPECT_TRUE(none.empty());
    // Without a last state there is no time to take, so it stays undefined, while the device ID is
    // still set.
    EXPECT_TRUE(none.getTimestamp().is_not_a_date_time());
    EXPECT_EQ(none.getDeviceID(), 4);
}

TEST(TrajectoryTest, ReadFromFileErrors)
{
    TempDir dir;
    // Carriage returns stay part of the last token.
    EXPECT_THROW(FakeTrajectory::readFromFile(dir.file("crlf.txt", "0 1 2 3 0.1\r\n1 1 2 3 0.1\r\n"), 0, kBase),
                 boost::bad_lexical_cast);
    // Two blanks are not skipped like an empty line. They reach lineToVSB(), which finds no
    // tokens, and the exception ends the whole read.
    EXPECT_THROW(FakeTrajectory::readFromFile(dir.file("blanks.txt", "0 1 2 3 0.1\n  \n"), 0, kBase),
                 boost::bad_lexical_cast);
    try {
        FakeTrajectory::readFromFile(dir.missing(), 0, kBase);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Trajectory::readFromFile(): Unable to open file: " + dir.missing());
    }
}

TEST(TrajectoryTest, TextForm)
{
    FakeTrajectory t;
    {
        TraceCapture trace;
        EXPECT_EQ(FakeTrajectory::toString(t), "");
        EXPECT_TRUE(trace.contains("Error\tTrajectory has no elements!"));
    }
    t.push_back(FakeTrajectory::lineToVSB("10 1.5 0.1 -3 0.1 0.2 0.3 4 0.05 77", 0, kBase));
    FakeVehicleState second = t[0];
    // The first column is the time since the first state: 11.5 s - 10 s gives 000001.500000. The
    // fraction is left out when it is zero, as in the first row.
    second.setTimestamp(kBase + boost::posix_time::milliseconds(11500));
    second.setX(1e20);
    t.push_back(second);
    // Doubles are printed with 17 significant digits and floats with 9, enough to get the same
    // value back. That is why 0.1 appears as 0.10000000000000001 and 0.100000001.
    EXPECT_EQ(FakeTrajectory::toString(t),
              "000000 1.5 0.10000000000000001 -3 0.100000001 0.200000003 0.300000012 4 0.0500000007 77\n"
              "000001.500000 1e+20 0.10000000000000001 -3 0.100000001 0.200000003 0.300000012 4 0.0500000007 77\n");
}

FakeTrajectory twoStates()
{
    FakeTrajectory t;
    t.push_back(FakeTrajectory::lineToVSB("1 1 2 3 0.5 0 0 2 0.1 7", 3, kBase));
    t.push_back(FakeTrajectory::lineToVSB("2 4 5 6 0.6", 3, kBase));
    t.setTimestamp(kBase + boost::posix_time::seconds(2));
    t.setDeviceID(3);
    return t;
}

TEST(TrajectoryTest, WriteAndReadBack)
{
    const FakeTrajectory t = twoStates();
    EXPECT_EQ(t.getDataType(), DataTypeTrajectory);
    // The 13 bytes in front of the states are 8 for the time, 1 for the device ID and 4 for the
    // state count.
    EXPECT_EQ(t.getSerializedSize(), 13u + 2u * FakeVehicleState::kSize);
    const auto body = streamBody(t);
    ASSERT_EQ(body.size(), t.getSerializedSize());
    // Byte 8 is the device ID 3, and the next four hold the count 2 with the highest byte first.
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(body.begin() + 8, body.begin() + 13)), "03 00 00 00 02");

    FakeTrajectory back;
    std::istringstream is(std::string(body.begin(), body.end()));
    // The header's device 5 differs from the body's 3, so the checks below show which of the two
    // ends up where: the trajectory keeps 3 and the states are handed 5.
    const UmboDataHeader header(77, UINT32(body.size()), 5, DataTypeTrajectory);
    back.read(is, header);
    ASSERT_FALSE(is.fail());
    EXPECT_TRUE(back == t);
    EXPECT_EQ(back.getTimestamp(), t.getTimestamp());
    // Each state is read as the current vehicle-state form, with the trajectory's sizes and device.
    const UmboDataHeader& stateHeader = back[1].lastHeader();
    EXPECT_EQ(stateHeader.getDataType(), DataTypeVehicleStateBasic);
    EXPECT_EQ(stateHeader.getMagicWordOut(), UmboDataHeader::MagicWordCurrent);
    EXPECT_EQ(stateHeader.getSizeOfPrevMsg(), 77u);
    EXPECT_EQ(stateHeader.getSizeOfThisMsg(), body.size());
    EXPECT_EQ(stateHeader.getDeviceID(), 5);

    FakeTrajectory other = t;
    EXPECT_TRUE(other == t);
    other.setDeviceID(4);
    EXPECT_FALSE(other == t);
    // Assigning t again undoes the previous change, so each comparison differs in a single
    // property.
    other = t;
    other.pop_back();
    EXPECT_FALSE(other == t);
    other = t;
    other[1].setX(0.0);
    EXPECT_FALSE(other == t);
    other = t;
    other.setTimestamp(kBase);
    EXPECT_FALSE(other == t);
}

TEST(TrajectoryTest, ReadRefusals)
{
    const auto body = streamBody(twoStates());
    FakeTrajectory target = twoStates();
    // The body holds device ID 3, so a read that stored anything before refusing would replace
    // this 8.
    target.setDeviceID(8);

    TraceCapture trace;
    const UINT8* p = body.data();
    try {
        target.read(p, UmboDataHeader(0, UINT32(body.size()), 0, 0x2331));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown data type version for Trajectory: 0x2331. Terminating.");
    }
    EXPECT_TRUE(trace.contains("Warning\tUnknown data type version for Trajectory: 0x2331. Terminating."));
    EXPECT_EQ(target.getDeviceID(), 8);
    EXPECT_EQ(target.size(), 2u);
    // The stream form reports the same refusal through a failed stream instead of an exception.
    EXPECT_FALSE(streamRead(target, body, 0x2331));

    // A state count the body cannot hold is refused before the list is sized.
    auto bigCount = body;
    // Byte 9 is the highest byte of the count, so 2 becomes 0xFF000002, over four billion states.
    bigCount[9] = 0xFF;
    p = bigCount.data();
    EXPECT_THROW(target.read(p, UmboDataHeader(0, UINT32(bigCount.size()), 0, DataTypeTrajectory)),
                 exception::FormatException);
    EXPECT_EQ(target.size(), 2u);
    EXPECT_EQ(target.getDeviceID(), 8);
    EXPECT_FALSE(streamRead(target, std::vector<std::uint8_t>(body.begin(), body.end() - 1), DataTypeTrajectory));
    EXPECT_EQ(target.size(), 2u);
}

} // namespace
