// Point-cloud files opened from the main window: a PCD file with line feeds,
// carriage returns or both as line ends shows the same points, and a file
// that holds no points is refused with its reason while the recording open
// before stays open.
#include "MainWindowFixture.hpp"
#include "ShellRecordings.hpp"

#include "research/data/Scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::ScriptedDialogs;

namespace {

// Coordinates in metres, the unit of both the expected list and the points read back from the
// shown scan, so the two compare without conversion.
struct CloudPoint {
    float x, y, z;
};

class PlayerPointCloudTest : public testsupport::MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        makeWindow();
    }

    // Binary mode keeps the bytes as given; text mode could turn a line feed into another line end
    // on some platforms and spoil the three cases. The stream is a temporary, so the file is
    // written out and closed before the path is returned.
    QString write(const char* name, const std::string& bytes)
    {
        const QString file = m_dir.filePath(QLatin1String(name));
        std::ofstream(file.toStdString(), std::ios::binary) << bytes;
        return file;
    }

    // Gives an empty list when there is no frame or the frame has no scan, so a failed opening
    // shows up as a size mismatch and not as a null access.
    std::vector<CloudPoint> shownPoints() const
    {
        std::vector<CloudPoint> points;
        const Player::FramePtr frame = m_player->getCurrentFrame();
        if (frame && frame->getScan() != nullptr) {
            for (const ScanPoint& p : *frame->getScan()) {
                points.push_back({p.getX(), p.getY(), p.getZ()});
            }
        }
        return points;
    }
};

// A PCD v0.7 ASCII file of 2,000 points (x y z, as most tools write it) with
// the given line end, and its points in metres read from its own lines.
std::string pointCloudText(const char* end, std::vector<CloudPoint>& points)
{
    std::string text;
    for (const char* header : {"# .PCD v0.7 - Point Cloud Data file format", "VERSION 0.7", "FIELDS x y z",
                               "SIZE 4 4 4", "TYPE F F F", "COUNT 1 1 1", "WIDTH 2000", "HEIGHT 1",
                               "VIEWPOINT 0 0 0 1 0 0 0", "POINTS 2000", "DATA ascii"}) {
        // The header takes the same line end as the points, so the carriage-return file holds no
        // line feed at all.
        text += std::string(header) + end;
    }
    points.clear();
    for (int i = 0; i < 2000; ++i) {
        std::ostringstream line;
        // In millimetres: i = 0 gives "20000 -3000 0" and i = 1999 gives "33993 2997 800". x grows
        // by 7 with each point and so never repeats, which the comparison relies on for its
        // sorting.
        line << 20000 + 7 * i << ' ' << -3000 + 3 * i << ' ' << (i % 11) * 100;
        text += line.str() + end;
        std::istringstream numbers(line.str());
        float x = 0, y = 0, z = 0;
        numbers >> x >> y >> z;
        // Text in millimetres, expectation in metres: "20007 -2997 100" becomes 20.007, -2.997,
        // 0.1.
        points.push_back({x / 1000.0f, y / 1000.0f, z / 1000.0f});
    }
    return text;
}

} // namespace

TEST_F(PlayerPointCloudTest, LfCrLfAndCrFilesShowTheSamePoints)
{
    // Naming std::pair once is enough: the loop's list takes its element type from the first
    // entry, and the other braces convert to it.
    for (const auto& [name, end] : {std::pair{"lf.pcd", "\n"}, {"crlf.pcd", "\r\n"}, {"cr.pcd", "\r"}}) {
        SCOPED_TRACE(name);
        std::vector<CloudPoint> expected;
        const QString file = write(name, pointCloudText(end, expected));
        // Boxes pile up over the three files, so each round starts with an empty list.
        m_dialogs->boxes.clear();
        openFromMenu(file);
        for (const ScriptedDialogs::Box& box : m_dialogs->boxes) {
            EXPECT_NE(box.kind, QStringLiteral("critical")) << box.text.toStdString();
        }
        ASSERT_EQ(m_player->getStatus(), Player::StatusStopped);
        EXPECT_EQ(m_player->getCurrentFileName(), file);
        EXPECT_EQ(m_player->getFrameCount(), 1);
        // The scan shown is in vehicle coordinates, its points in the order of
        // their angles: compared as sets.
        std::vector<CloudPoint> shown = shownPoints();
        // Must be an ASSERT: the loop below indexes both lists up to the size of the shown one.
        ASSERT_EQ(shown.size(), expected.size());
        // x alone is a sufficient key. Neighbours lie 7 mm apart and the tolerance is 0.1 mm, so
        // small rounding differences cannot change the order, and a point paired with the wrong
        // partner fails.
        const auto byX = [](const CloudPoint& a, const CloudPoint& b) { return a.x < b.x; };
        std::sort(shown.begin(), shown.end(), byX);
        std::sort(expected.begin(), expected.end(), byX);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            ASSERT_NEAR(shown[i].x, expected[i].x, 1e-4) << i;
            ASSERT_NEAR(shown[i].y, expected[i].y, 1e-4) << i;
            ASSERT_NEAR(shown[i].z, expected[i].z, 1e-4) << i;
        }
    }
}

TEST_F(PlayerPointCloudTest, AFileWithoutPointsIsRefusedAndTheRecordingStaysOpen)
{
    testsupport::ShellRecording recording;
    recording.timesMs = testsupport::ShellRecording::evenTimes(4, 40);
    const QString drive = m_dir.filePath(QStringLiteral("drive.umr"));
    ASSERT_TRUE(recording.write(drive.toStdString()));
    openFromMenu(drive);
    ASSERT_EQ(m_player->getStatus(), Player::StatusStopped);
    // Frame 2 of 0 to 3 is neither the start nor the end: a position reset to 0 would be noticed,
    // and one step forward is still possible at the end.
    ASSERT_TRUE(m_player->seekFrame(2u));
    const QString title = m_window->windowTitle();

    const QString empty = write("header-only.pcd", "# .PCD v0.7\nFIELDS x y z\nDATA ascii\n");
    m_dialogs->boxes.clear();
    openFromMenu(empty);
    // Two boxes are expected, and the refusal is the second. The ASSERT keeps index 1 valid.
    ASSERT_EQ(m_dialogs->boxes.size(), 2u);
    EXPECT_EQ(m_dialogs->boxes[1].kind, QStringLiteral("critical"));
    EXPECT_EQ(m_dialogs->boxes[1].title, QStringLiteral("File Error"));
    EXPECT_EQ(m_dialogs->boxes[1].text,
              QStringLiteral("Error opening file %1: It holds no points: no line of it begins with a number (x y z "
                             "in millimetres, one point per line).")
                  .arg(empty));
    EXPECT_EQ(m_player->getStatus(), Player::StatusStopped);
    EXPECT_EQ(m_player->getCurrentFileName(), drive);
    EXPECT_EQ(m_player->getFrameCount(), 4);
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 2);
    EXPECT_EQ(m_window->windowTitle(), title);
    // Unchanged numbers alone would not show that the old file can still be read, so one more
    // frame is loaded from it, 2 to 3.
    m_player->getStepForwardAction()->trigger();
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 3) << "the recording replays on";
}
