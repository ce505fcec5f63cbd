// The real program on the sample drive, as a new user starts it: it replays
// the recording at once, and the screen shows its scans moving. The check
// looks at the X screen only, as a user does: it finds the 3D view as the
// part of the screen with the scene's black background in which coloured
// scan points change from one grab to the next.
#include "ProgramPath.hpp"
#include "SampleDrive.hpp"
#include "ShotFile.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int kBlock = 32;

bool isSceneBackground(QRgb p)
{
    return qRed(p) < 24 && qGreen(p) < 24 && qBlue(p) < 24;
}

bool isScanColoured(QRgb p)
{
    const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
    const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
    return hi - lo > 60 && hi > 90;
}

struct SceneChange
{
    int blocks = 0;       // blocks of the scene's background with changed scan points
    int scanPixels = 0;   // scan-coloured pixels in those blocks that changed
    int earlierScan = 0;  // scan-coloured pixels in scene blocks of the earlier grab
};

// Blocks of the screen that are mostly the 3D scene's black background in
// both grabs and in which scan-coloured pixels of `later` differ from
// `earlier`; the earlier grab must show scan points there too, so that a
// scene being drawn for the first time does not count as moving.
SceneChange sceneChange(const QImage& earlier, const QImage& later)
{
    SceneChange change;
    if (earlier.size() != later.size()) {
        return change;
    }
    for (int by = 0; by + kBlock <= later.height(); by += kBlock) {
        for (int bx = 0; bx + kBlock <= later.width(); bx += kBlock) {
            int background = 0;
            int earlierBackground = 0;
            int changedScan = 0;
            int earlierScan = 0;
            for (int y = by; y < by + kBlock; ++y) {
                for (int x = bx; x < bx + kBlock; ++x) {
                    const QRgb p = later.pixel(x, y);
                    const QRgb q = earlier.pixel(x, y);
                    background += isSceneBackground(p);
                    earlierBackground += isSceneBackground(q);
                    changedScan += isScanColoured(p) && p != q;
                    earlierScan += isScanColoured(q);
                }
            }
            const int half = kBlock * kBlock / 2;
            if (background > half && earlierBackground > half) {
                change.earlierScan += earlierScan;
                if (changedScan >= 3) {
                    ++change.blocks;
                    change.scanPixels += changedScan;
                }
            }
        }
    }
    return change;
}

QImage grabScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen == nullptr ? QImage() : screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(RangoramSampleProgramTest, TheSampleDriveReplaysWithMovingScansOnTheScreen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sample = dir.filePath(QStringLiteral("sample.umr"));
    // 24 s of replay: time enough for the start under the sanitizers.
    ASSERT_TRUE(SampleDrive::write(sample.toStdString(), 300, 2000));

    // A home of its own: the program starts as a new user's does, with empty
    // settings, so the first-start layout must show the 3D view in front.
    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("RANGORAM_NETSCAN_TARGET"), QStringLiteral("127.0.0.1:30718"));
    env.insert(QStringLiteral("RANGORAM_NETSCAN_INTERFACES"), QStringLiteral("lo"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // As the README's run command does: the program itself copes with root.
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(rangoramProgramPath(), {QStringLiteral("--play"), sample});
    ASSERT_TRUE(program.waitForStarted(30000));

    // Grabs a second apart until the scene's area shows scan points that
    // move; the program starts slowly under the sanitizers.
    QImage earlier = grabScreen();
    QImage later;
    SceneChange change;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 180000 && program.state() == QProcess::Running) {
        QTest::qWait(1000);
        later = grabScreen();
        change = sceneChange(earlier, later);
        if (change.blocks >= 4 && change.scanPixels >= 50 && change.earlierScan >= 50) {
            break;
        }
        earlier = later;
    }
    earlier.save(testsupport::shotPath(QStringLiteral("program-sample-1")));
    later.save(testsupport::shotPath(QStringLiteral("program-sample-2")));
    EXPECT_EQ(program.state(), QProcess::Running) << "the program runs";
    EXPECT_GE(change.blocks, 4) << "the 3D view's area changes between the grabs";
    EXPECT_GE(change.scanPixels, 50) << "with scan points";
    EXPECT_GE(change.earlierScan, 50) << "shown in both grabs";

    program.terminate();
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished(10000);
    }
}
