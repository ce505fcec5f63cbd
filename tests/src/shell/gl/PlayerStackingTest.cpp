// Which window is in front, as the window manager stacks them on a virtual
// display (run under tests/support/with-openbox.sh; without a window manager
// the tests skip). A message box that the start opens (a recording named on
// the command line that cannot be opened) stays in front of the connection
// wizard of the start, and the wizard keeps in front of the main window,
// which it holds (window-modal) until it is closed; Tools > Connection
// Wizard then opens one in front with the focus.
#include "EventPump.hpp"
#include "ShotFile.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kStackingWaitMs = 60000;

xcb_connection_t* stackingConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t stackingRoot(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The windows of a property of the root window (EWMH), empty when it is not
// set.
std::vector<xcb_window_t> stackingRootWindows(const char* property)
{
    std::vector<xcb_window_t> windows;
    xcb_connection_t* connection = stackingConnection();
    if (connection == nullptr) {
        return windows;
    }
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(property)), property), nullptr);
    if (atom == nullptr) {
        return windows;
    }
    const xcb_atom_t name = atom->atom;
    std::free(atom);
    if (name == XCB_ATOM_NONE) {
        return windows;
    }
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, stackingRoot(connection), name, XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    if (reply != nullptr) {
        const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(xcb_window_t));
        windows.assign(values, values + std::max(0, count));
        std::free(reply);
    }
    return windows;
}

bool windowManagerRuns()
{
    return !stackingRootWindows("_NET_SUPPORTING_WM_CHECK").empty();
}

// The window's place in the window manager's stacking order, bottom first;
// -1 when it does not manage the window.
int stackingPlace(const QWidget* window)
{
    const std::vector<xcb_window_t> order = stackingRootWindows("_NET_CLIENT_LIST_STACKING");
    const auto it = std::find(order.begin(), order.end(), static_cast<xcb_window_t>(window->winId()));
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

bool stackingWaitFor(const std::function<bool()>& done)
{
    return testsupport::pumpEventsUntil(done, kStackingWaitMs);
}

class PlayerStackingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || !windowManagerRuns()) {
            GTEST_SKIP() << "needs an X server with a window manager (tests/support/with-openbox.sh)";
        }
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
    }
    void TearDown() override { m_window.reset(); }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<PlayerMain> m_window;
};

} // namespace

TEST_F(PlayerStackingTest, AMessageBoxWaitingAtTheStartStaysInFrontOfTheConnectionWizard)
{
    // The start as the program makes it: the wizard comes with the
    // controller, the main window is shown, then the recording named on the
    // command line is opened; it does not exist, and its box waits.
    m_window = std::make_unique<PlayerMain>(nullptr, m_settings.get());
    Player* player = m_window->getPlayerWidget();
    QPointer<ConnectionWizard> wizard = player->getConnectionWizard();
    ASSERT_NE(wizard, nullptr);
    m_window->show();
    player->settingsUpdated();

    // Looked at while the box waits, then answered.
    int looks = 0;
    std::vector<std::string> failures;
    bool looked = false;
    QTimer look;
    QElapsedTimer sinceMapped;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || wizard == nullptr || looked) {
            return;
        }
        const int boxPlace = stackingPlace(box);
        if (boxPlace < 0 || stackingPlace(m_window.get()) < 0) {
            return; // not mapped yet
        }
        if (!sinceMapped.isValid()) {
            sinceMapped.start();
        }
        // The wizard may wait for the answer; shown, it is behind the box.
        const int wizardPlace = stackingPlace(wizard);
        if (wizardPlace > boxPlace) {
            failures.push_back("the wizard is in front of the waiting box");
        }
        ++looks;
        // The main window places the wizard beside itself after its
        // showing, and once more when its frame has come: the order must
        // hold over all of that.
        if (sinceMapped.elapsed() > 3000 && looks >= 10) {
            looked = true;
            m_window->screen()->grabWindow(0).save(testsupport::shotPath(QStringLiteral("stacking-start-box")));
            box->close();
        }
    });
    look.start();
    EXPECT_FALSE(player->openUMRFile(m_dir.filePath(QStringLiteral("missing.umr"))));
    look.stop();
    ASSERT_TRUE(looked) << "the box was answered before it could be looked at";
    EXPECT_TRUE(failures.empty()) << failures.front();

    // Answered, the box leaves the wizard beside the main window, in front
    // of it.
    ASSERT_TRUE(stackingWaitFor([&] {
        return wizard != nullptr && wizard->isVisible() && stackingPlace(wizard) > stackingPlace(m_window.get());
    }));
    m_window->screen()->grabWindow(0).save(testsupport::shotPath(QStringLiteral("stacking-start-answered")));
    EXPECT_EQ(QGuiApplication::modalWindow(), wizard->windowHandle()) << "the wizard holds the main window";

    // Closed, the wizard frees the main window; Tools > Connection Wizard
    // opens a new one in front of it, with the focus.
    wizard->close();
    ASSERT_TRUE(stackingWaitFor([&] { return wizard.isNull(); }));
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get(), kStackingWaitMs));
    player->getAction("Connection Wizard")->trigger();
    QPointer<ConnectionWizard> again = player->getConnectionWizard();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(stackingWaitFor([&] {
        return again != nullptr && QApplication::activeWindow() == again &&
               stackingPlace(again) > stackingPlace(m_window.get());
    }));
    m_window->screen()->grabWindow(0).save(testsupport::shotPath(QStringLiteral("stacking-wizard-from-menu")));
}
