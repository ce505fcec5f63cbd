// What a new user meets on a virtual display: the program starts as root with
// its street map, and the main window of a first start
// (empty settings) shows the 3D view largest and in front with the other
// viewers tiled beside it, the connection wizard beside the main window and
// the tool windows beside or over the main window, never over its menu. Any
// viewer brought to the front is drawn over all the others.
#include "EventPump.hpp"
#include "ProgramPath.hpp"
#include "ShotFile.hpp"
#include "TextFit.hpp"
#include "ShellRecordings.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "dialogs/Preferences.hpp"
#include "scene/GLWidget2.hpp"
#include "scene/Ruler.hpp"
#include "scene/Viewer3D.hpp"
#include "shell/LabelWidget.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"
#include "shell/PlayerToolBar.hpp"
#include "viewers/VehicleWidget.hpp"
#include "viewers/Viewer.hpp"
#include "viewers/ViewerObjectGraph.hpp"
#include "viewers/ViewerVStateBasic.hpp"
#include "ui_ObjectGraph.h"
#include "viewers/ViewerSpec.hpp"
#include "ShotFile.hpp"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

using testsupport::ShellRecording;

namespace {

// The upper limit for a wait, in milliseconds. The waits end as soon as their condition holds, so
// only a failing run takes this long.
constexpr int kWaitMs = 60000;

// Points the program's home and configuration at a temporary directory, so that neither the user's
// settings influence the run nor the run changes them. The sanitizer options turn off leak and
// allocation mismatch reports in the started program; a build without the sanitizer ignores them.
QProcessEnvironment programEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:new_delete_type_mismatch=0:"
                                                              "alloc_dealloc_mismatch=0"));
    return env;
}

// The street map's web engine refuses to run as root with its sandbox: the
// program turns the sandbox off itself, says so, and the map's page loads.
TEST(RangoramStartTest, AsRootTheProgramStartsWithItsStreetMap)
{
    // The effective user decides, as the program started below inherits it.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    QTemporaryDir home;
    // The viewers, the street map among them, show with a recording.
    ShellRecording recording;
    recording.timesMs = ShellRecording::evenTimes(5, 40);
    const QString path = home.filePath(QStringLiteral("points.umr"));
    ASSERT_TRUE(recording.write(path.toStdString()));
    QProcess process;
    QProcessEnvironment env = programEnvironment(home.path());
    // Both variables could turn the sandbox off from outside. Without them the test passes only if
    // the program does it by itself.
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    // No tiles: the page loads from the program's resources alone.
    env.insert(QStringLiteral("RANGORAM_STREETMAP_TILESOURCE"), QString());
    process.setProcessEnvironment(env);
    // The messages looked for are expected on standard error, which is read apart from standard
    // output.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(rangoramProgramPath(), {QStringLiteral("--trace"), QStringLiteral("debug"), path});
    ASSERT_TRUE(process.waitForStarted(kWaitMs));
    QByteArray err;
    QElapsedTimer timer;
    timer.start();
    // Ends when the page has loaded, when the program has exited or after two minutes, whichever
    // comes first. The text is searched in everything gathered so far, since one read may end in
    // the middle of a line.
    while (process.state() == QProcess::Running && timer.elapsed() < 2 * kWaitMs &&
           !err.contains("Street map: the map page has loaded.")) {
        // A short wait, so that the loop looks at the process state and the time again even when
        // the program prints nothing.
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    // Has to be noted before terminate(), after which the program is expected to be gone.
    const bool running = process.state() == QProcess::Running;
    process.terminate();
    // The program first gets the chance to exit in good order and is killed only if it does not.
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished(kWaitMs);
    }
    // Picks up what was printed after the last read, including during the shutdown, so that a
    // failure shows the whole output.
    err += process.readAllStandardError();
    EXPECT_TRUE(running) << err.toStdString();
    EXPECT_TRUE(err.contains("Running as root: the street map's web engine runs without its sandbox")) << err.toStdString();
    EXPECT_TRUE(err.contains("Street map: the map page has loaded.")) << err.toStdString();
    // This is the web engine's own refusal, which would appear if the sandbox were still on for
    // root.
    EXPECT_FALSE(err.contains("Running as root without --no-sandbox is not supported")) << err.toStdString();
}

// Gives each test a main window of its own, built on settings that hold nothing, and waits until
// the first start's layout is done. The tests open the recording themselves, since one of them
// does without it.
class FirstStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The file does not exist in the fresh directory, so every value read is missing, as for a
        // new user.
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
        m_recording.timesMs = ShellRecording::evenTimes(5, 40);
        m_path = m_dir.filePath(QStringLiteral("points.umr"));
        ASSERT_TRUE(m_recording.write(m_path.toStdString()));
        // The window gets a bare pointer to the settings, which therefore have to live longer than
        // the window.
        m_window = std::make_unique<PlayerMain>(nullptr, m_settings.get());
        m_player = m_window->getPlayerWidget();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_player->settingsUpdated();
        // The layout is finished from the event loop and not within settingsUpdated(), so events
        // must be pumped until it is no longer pending.
        ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return !m_player->isFirstStartLayoutPending(); }, kWaitMs))
            << "the first start's layout is still pending";
        settle();
    }

    // Destroys the window while the settings and the temporary directory still exist. m_player
    // points into the window and must not be used afterwards.
    void TearDown() override { m_window.reset(); }

    // Lets at least 200 ms pass while handling events. One round would not do, as handling an
    // event can post others, and the display needs time of its own to show what was drawn.
    static void settle()
    {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }

    // Takes the first viewer of the group and returns null if there is none, so callers check the
    // result before using it.
    QMdiSubWindow* windowOf(const char* group) const
    {
        const std::vector<Viewer*> viewers = m_player->getViewersForSpecName(QLatin1String(group));
        return viewers.empty() ? nullptr : m_player->getViewerWindow(viewers.front());
    }

    // Viewers without a window in the MDI area are left out, so the result can be shorter than the
    // list of viewers.
    std::vector<QMdiSubWindow*> viewerWindows() const
    {
        std::vector<QMdiSubWindow*> windows;
        for (Viewer* viewer : m_player->getViewers()) {
            if (QMdiSubWindow* window = m_player->getViewerWindow(viewer)) {
                windows.push_back(window);
            }
        }
        return windows;
    }

    // The area of the MDI area's viewport on the screen, as the X server
    // shows it.
    QImage screenOf(const QRect& local) const
    {
        QWidget* viewport = m_player->getMdiArea()->viewport();
        // The grab below takes places on the screen, while the tests give theirs relative to the
        // viewport.
        const QPoint global = viewport->mapToGlobal(local.topLeft());
        QScreen* screen = m_window->screen();
        // Window id 0 grabs the screen itself, with whatever lies on top at that place. A wizard
        // standing over the area would be in the picture too, so the test using this closes it
        // first. The common format makes two grabs comparable pixel by pixel.
        return screen->grabWindow(0, global.x(), global.y(), local.width(), local.height()).toImage().convertToFormat(
            QImage::Format_RGB32);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    ShellRecording m_recording;
    QString m_path;
    std::unique_ptr<PlayerMain> m_window;
    Player* m_player = nullptr;
};

// Returns the share of pixels, from 0 to 1, that look alike in both images. Images of different
// size, or null ones, give 0, which also avoids a division by zero.
double matchingShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull()) {
        return 0.0;
    }
    long same = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // The differences of the three channels are added up: 8 + 8 + 7 = 23 still counts as
            // the same colour, 8 + 8 + 8 = 24 does not. Slight differences in shading thus do not
            // matter.
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) < 24) {
                ++same;
            }
        }
    }
    return static_cast<double>(same) / (static_cast<double>(a.width()) * a.height());
}

TEST_F(FirstStartTest, TheThreeDViewIsLargestAndInFrontWithTheOthersTiledBesideIt)
{
    ASSERT_TRUE(m_player->openUMRFile(m_path));
    settle();
    // The window opens at a usable size on the screen.
    const QRect available = m_window->screen()->availableGeometry();
    // On a small screen less is asked for: 1600 pixels of width demand 760, but 780 demand only
    // 740.
    EXPECT_GE(m_window->width(), std::min(760, available.width() - 40)) << m_window->width();
    EXPECT_GE(m_window->height(), available.height() * 3 / 4) << m_window->height();
    // The frame is shrunk by one pixel on each side, so reaching over the edge by a single pixel
    // is tolerated.
    EXPECT_TRUE(available.contains(m_window->frameGeometry().adjusted(1, 1, -1, -1)));

    // One viewer of each kind.
    const std::vector<QMdiSubWindow*> windows = viewerWindows();
    // Equal counts also show that every viewer has its window, because viewerWindows() leaves out
    // those without one.
    EXPECT_EQ(windows.size(), m_player->getViewerSpecs().size());
    QMdiSubWindow* view3d = windowOf("view3d");
    ASSERT_NE(view3d, nullptr);
    EXPECT_EQ(m_player->getMdiArea()->activeSubWindow(), view3d);
    // In stacking order the last window is the topmost. Being active is checked apart from that,
    // since the two are separate properties.
    EXPECT_EQ(m_player->getMdiArea()->subWindowList(QMdiArea::StackingOrder).last(), view3d);
    const QRect area = m_player->getMdiArea()->viewport()->rect();
    EXPECT_TRUE(area.contains(view3d->geometry())) << view3d->geometry().width() << "x" << view3d->geometry().height();
    const int viewArea = view3d->width() * view3d->height();
    for (QMdiSubWindow* window : windows) {
        if (window == view3d) {
            continue;
        }
        SCOPED_TRACE(window->windowTitle().toStdString());
        EXPECT_FALSE(window->geometry().intersects(view3d->geometry()));
        EXPECT_LT(window->width() * window->height(), viewArea);
        // The same smallest tile size that the test of the computed geometries demands, here
        // measured on the real windows.
        EXPECT_GE(window->width(), 180);
        EXPECT_GE(window->height(), 120);
    }
    QImage shot = m_window->screen()->grabWindow(0).toImage();
    shot.save(testsupport::shotPath(QStringLiteral("first-start")));

    // The start's connection wizard holds the main window (window-modal)
    // and stands beside it where the screen has room for both.
    ConnectionWizard* wizard = m_player->getConnectionWizard();
    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(available.contains(wizard->frameGeometry().adjusted(1, 1, -1, -1)));
    // Brought to screen coordinates, in which the wizard's frame is given as well.
    const QRect mdiOnScreen(m_player->getMdiArea()->mapToGlobal(QPoint(0, 0)), m_player->getMdiArea()->size());
    // Keeping clear of the MDI area is demanded only if both frames fit side by side across the
    // screen; otherwise the wizard has to stand over the main window.
    if (available.width() >= m_window->frameGeometry().width() + wizard->frameGeometry().width()) {
        EXPECT_FALSE(wizard->frameGeometry().intersects(mdiOnScreen));
    }
    // Over the main window it leaves the replay bar, with the time display
    // at its right, in view.
    const PlayerToolBar* replay = m_window->getPlayerToolBar();
    ASSERT_NE(replay, nullptr);
    const QRect replayOnScreen(replay->mapToGlobal(QPoint(0, 0)), replay->size());
    EXPECT_FALSE(wizard->frameGeometry().intersects(replayOnScreen));
}

TEST_F(FirstStartTest, EveryViewerBroughtToTheFrontIsDrawnOverTheOthers)
{
    ASSERT_TRUE(m_player->openUMRFile(m_path));
    if (ConnectionWizard* wizard = m_player->getConnectionWizard()) {
        wizard->close();
    }
    settle();
    const std::vector<QMdiSubWindow*> windows = viewerWindows();
    // With a single window nothing could cover anything and the comparison would prove nothing.
    ASSERT_GE(windows.size(), 2u);
    // All on one place: only the front one can be seen there.
    const QRect place(20, 20, 420, 300);
    for (QMdiSubWindow* window : windows) {
        window->setGeometry(place);
    }
    // Leaves out the frame and the title bar, so that the viewer's content is compared: 400 x 250
    // pixels at (30, 60).
    const QRect body = place.adjusted(10, 40, -10, -10);
    for (QMdiSubWindow* raised : windows) {
        SCOPED_TRACE(raised->windowTitle().toStdString());
        // What the viewer looks like alone.
        for (QMdiSubWindow* window : windows) {
            // With all others hidden, the grab gives the reference picture that the raised window
            // must match later.
            window->setVisible(window == raised);
        }
        m_player->getMdiArea()->setActiveSubWindow(raised);
        settle();
        const QImage alone = screenOf(body);
        for (QMdiSubWindow* window : windows) {
            window->show();
        }
        settle();
        // Brought to the front as a click on it does.
        m_player->getMdiArea()->setActiveSubWindow(nullptr);
        // The window may still be active from the reference picture, and activating it again would
        // then change nothing. That is why the activation was cleared just before.
        m_player->getMdiArea()->setActiveSubWindow(raised);
        raised->raise();
        settle();
        const QImage shown = screenOf(body);
        const double share = matchingShare(alone, shown);
        // A picture is kept only for a failure; spaces in the title are dropped for the file name.
        if (share < 0.9) {
            shown.save(testsupport::shotPath(QStringLiteral("raise-%1").arg(raised->windowTitle().remove(QLatin1Char(' ')))));
        }
        // A tenth of the pixels may differ, which leaves room for content that changes between the
        // two grabs. Another viewer drawn on top would have to look nearly the same to pass.
        EXPECT_GE(share, 0.9);
        EXPECT_EQ(m_player->getMdiArea()->subWindowList(QMdiArea::StackingOrder).last(), raised);
        // The window must come to the front by the stacking order alone. With this flag it would
        // stay above the windows raised after it.
        EXPECT_FALSE(raised->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
}

// The 3D view made full screen as the user does it shows the red hint at
// the top left, its baseline at (10, 40).
TEST_F(FirstStartTest, TheFullScreenHintShowsAtTheTopLeft)
{
    ASSERT_TRUE(m_player->openUMRFile(m_path));
    if (ConnectionWizard* wizard = m_player->getConnectionWizard()) {
        wizard->close();
    }
    QMdiSubWindow* view3d = windowOf("view3d");
    ASSERT_NE(view3d, nullptr);
    // sl_fullscreen() is not told which window to take, so the 3D view is made the active one
    // first.
    m_player->getMdiArea()->setActiveSubWindow(view3d);
    auto* viewer = dynamic_cast<Viewer3D*>(view3d->widget());
    ASSERT_NE(viewer, nullptr);
    m_player->sl_fullscreen();
    GLWidget2* gl = viewer->getGLWidget();
    // The switch to full screen is not complete when the call returns, so events are pumped until
    // the widget reports it.
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return gl->isFullScreen(); }, kWaitMs)) << "the 3D view is not full screen";
    settle();
    // Reads the view's own framebuffer and not the screen, so other windows cannot get into the
    // picture. Its size is in device pixels.
    const QImage image = gl->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    image.save(testsupport::shotPath(QStringLiteral("fullscreen-hint")));
    // Counts clearly red pixels in the given area. The area is cut to the image first, as the
    // hint's rectangle may reach beyond it when the font is wide.
    auto redIn = [&image](const QRect& area) {
        int red = 0;
        for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y) {
            for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80) {
                    ++red;
                }
            }
        }
        return red;
    };
    const QFontMetrics metrics(gl->font());
    const qreal dpr = image.devicePixelRatio();
    // The text's box around its baseline, with a pixel to spare, scaled to device pixels. With an
    // ascent of 12 the top lies at 39 - 12 = 27, which is 54 in the image at a ratio of 2.
    const QRect hint(QPoint(static_cast<int>(9 * dpr), static_cast<int>((39 - metrics.ascent()) * dpr)),
                     QSize(static_cast<int>((metrics.horizontalAdvance(QStringLiteral("Press F11 to leave fullscreen mode")) + 2) * dpr),
                           static_cast<int>((metrics.height() + 2) * dpr)));
    // The strokes of the letters cover only a small part of the box, so a modest count is enough
    // to tell the hint from an empty background.
    EXPECT_GT(redIn(hint), 20) << "no hint at (10, 40)";
    // The same call leaves full screen again, which is checked so that the test ends with the view
    // back in its window.
    m_player->sl_fullscreen();
    EXPECT_TRUE(testsupport::pumpEventsUntil([&] { return !gl->isFullScreen(); }, kWaitMs))
        << "the 3D view stays full screen";
}

// The small tiles of a first start show Vehicle Status's whole table (no
// scroll bar hides a column) and the object graph's lists with their chosen
// entries whole.
TEST_F(FirstStartTest, VehicleStatusAndTheObjectGraphShowTheirTextsWholeInTheirTiles)
{
    // The tiles shrink with the screen, so whole texts can only be demanded from a certain size
    // on.
    const QSize screen = m_window->screen()->size();
    if (screen.width() < 1600 || screen.height() < 1000) {
        GTEST_SKIP() << "the tiles of a first start on a 1600 x 1000 screen; this one is " << screen.width() << "x"
                     << screen.height();
    }
    ASSERT_TRUE(m_player->openUMRFile(m_path));
    if (ConnectionWizard* wizard = m_player->getConnectionWizard()) {
        wizard->close();
    }
    settle();
    QMdiSubWindow* vehicleWindow = windowOf("viewvsb");
    ASSERT_NE(vehicleWindow, nullptr);
    auto* vehicle = dynamic_cast<ViewerVStateBasic*>(vehicleWindow->widget());
    ASSERT_NE(vehicle, nullptr);
    auto* scroll = vehicle->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A hidden scroll bar alone does not prove that everything is in view, so each label's place
    // is checked as well.
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << vehicle->width() << "x" << vehicle->height();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << vehicle->width() << "x" << vehicle->height();
    VehicleWidget* table = vehicle->getVehicleWidget();
    const QRect shown = scroll->viewport()->rect();
    for (const QLabel* label : table->findChildren<QLabel*>()) {
        // Placed relative to the viewport, so a label that is scrolled or laid out even partly
        // outside it fails.
        const QRect inViewport(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
        EXPECT_TRUE(shown.contains(inViewport)) << label->text().toStdString();
    }
    // The texts found are joined and compared with an empty string, so a failure prints which ones
    // are cut.
    EXPECT_EQ(testsupport::cutTexts(table).join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(testsupport::overlappingTexts(table).join(QLatin1Char('\n')).toStdString(), "");

    QMdiSubWindow* graphWindow = windowOf("objectgraph");
    ASSERT_NE(graphWindow, nullptr);
    auto* graph = dynamic_cast<ViewerObjectGraph*>(graphWindow->widget());
    ASSERT_NE(graph, nullptr);
    for (const QComboBox* combo : {graph->form().typeComboObject, graph->form().typeComboHost,
                                   graph->form().typeComboMeasurement}) {
        SCOPED_TRACE(combo->objectName().toStdString());
        const QFontMetrics metrics(combo->font());
        QStyleOptionComboBox option;
        option.initFrom(combo);
        // Asks the style for the width of a whole combo box around the current text, so its frame
        // and arrow are included. The text's width alone would be too small a demand.
        const int needed = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                            QSize(metrics.horizontalAdvance(combo->currentText()),
                                                                  metrics.height()), combo).width();
        EXPECT_LE(needed, combo->width()) << combo->currentText().toStdString();
        const QRect inViewer(combo->mapTo(graph, QPoint(0, 0)), combo->size());
        // Wide enough is not sufficient: the box must also lie within the viewer, or its edge
        // would be cut off there.
        EXPECT_TRUE(graph->rect().contains(inViewer));
    }
    EXPECT_EQ(testsupport::cutTexts(graph).join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(testsupport::overlappingTexts(graph).join(QLatin1Char('\n')).toStdString(), "");
    // The graph lies inside its frame: nothing of it (its labels) is cut.
    const QRect frame(graph->form().graphFrame->mapTo(graph, QPoint(0, 0)), graph->form().graphFrame->size());
    // Both rectangles are mapped to the viewer, because the frame and the graph may have different
    // parents and their own positions could not be compared.
    const QRect drawn(graph->getGraph()->mapTo(graph, QPoint(0, 0)), graph->getGraph()->size());
    EXPECT_TRUE(frame.contains(drawn));
    m_window->screen()->grabWindow(0).save(testsupport::shotPath(QStringLiteral("first-start-small-tiles")));
}

TEST_F(FirstStartTest, ToolWindowsOpenBesideOrOverTheMainWindowButNotOverItsMenu)
{
    if (ConnectionWizard* wizard = m_player->getConnectionWizard()) {
        wizard->close();
    }
    // In screen coordinates, like the frames of the tool windows, which are windows of their own.
    const QRect menu(m_window->menuBar()->mapToGlobal(QPoint(0, 0)), m_window->menuBar()->size());
    const QRect available = m_window->screen()->availableGeometry();
    for (const char* name : {"Preferences", "Ruler", "Label Window"}) {
        SCOPED_TRACE(name);
        QAction* action = m_player->getAction(name);
        ASSERT_NE(action, nullptr);
        action->trigger();
        settle();
        // The name is compared as a std::string, because comparing the pointers would not compare
        // the text. The getters return different classes, so each result is cast to their common
        // base for the conditional expression.
        QWidget* tool = name == std::string("Preferences") ? static_cast<QWidget*>(m_player->getPreferences())
                        : name == std::string("Ruler")     ? static_cast<QWidget*>(m_player->getRuler())
                                                           : static_cast<QWidget*>(m_player->getLabelWidget());
        ASSERT_TRUE(tool->isVisible());
        // The frame includes the title bar, which must not lie over the menu either.
        const QRect frame = tool->frameGeometry();
        // Only some part of the tool window has to be on the screen; lying wholly inside is not
        // demanded here.
        EXPECT_TRUE(available.intersects(frame));
        EXPECT_FALSE(frame.intersects(menu)) << frame.x() << "," << frame.y();
        // A second trigger puts the tool window away again, so that the next one is opened without
        // it.
        action->trigger();
    }
}

} // namespace
