/*
 * Checks how a viewer settles on the device it shows, builds its device menu, toggles full screen
 * and drops frames when painting is slow. The fixture supplies a settings file and a visible
 * player; a test then builds a viewer directly or through a kind registered with the player, and a
 * viewer needs such a kind to open siblings. Device IDs go straight into the viewer, while frames
 * come through the player or a direct newFrame call. Toggling and painting happen later in the
 * event loop, so those tests pump events before they look at counters. Two tests without the
 * fixture cover fixed program texts and byte-to-text conversion.
 */
#include "EventPump.hpp"
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "TestViewers.hpp"

#include "common/ProgramIdentity.hpp"
#include "common/TextConversion.hpp"
#include "viewers/ViewerSpecTemplate.hpp"

#include "research/messages/LogMsg.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using testsupport::FakePlayer;
using testsupport::RecordingViewer;
using vard::research::UINT32;
using vard::research::UINT8;

namespace {

using RecordingKind = ViewerSpecTemplate<RecordingViewer>;

// Members are destroyed in reverse order of declaration, and that order matters here: the player
// goes first, then the settings it points to, then the directory holding the settings file.
class ViewerTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The directory is created by the member's constructor, which reports failure only through
        // isValid(). A fatal assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("viewer.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(800, 600);
        m_player->show();
    }

    // The group name also supplies the texts: "viewimage" gives the title "viewimage title" and
    // the label "Enable viewimage". The fixture neither keeps nor deletes the kind; the returned
    // pointer is for calls such as addNewViewer().
    RecordingKind* addKind(const QString& group, int maximum)
    {
        auto* kind = new RecordingKind(m_player.get(), group, maximum, QString(), group + " title", "Enable " + group,
                                       "Enable " + group, QString());
        m_player->addViewerSpec(kind);
        return kind;
    }

    // Compares the whole text, so "Device ID 5" does not find "Open Viewer for Device ID 5". The
    // result is null when nothing matches.
    QAction* findAction(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
};

using ViewerFilterTest = ViewerTestBase;

TEST_F(ViewerFilterTest, FirstDeviceBecomesActiveAndResetLetsTheNextOneIn)
{
    RecordingViewer viewer(m_settings.get(), "v", m_player.get());
    EXPECT_TRUE(viewer.addAndCheckDeviceID(7));
    EXPECT_EQ(viewer.getActiveDeviceID(), 7);
    // Device 7 holds the slot, so 9 is refused, yet it still enters the seen set from which the
    // menu is built.
    EXPECT_FALSE(viewer.addAndCheckDeviceID(9));
    EXPECT_TRUE(viewer.addAndCheckDeviceID(7));
    EXPECT_EQ(viewer.getSeenDeviceIDs(), (Viewer::DeviceIdSet{7, 9}));

    // After the reset 7 is still reported as active but no longer defends its place: the next
    // device to arrive, 9, takes over, and from then on 7 is the one refused.
    viewer.reset();
    EXPECT_TRUE(viewer.getSeenDeviceIDs().empty());
    EXPECT_EQ(viewer.getActiveDeviceID(), 7) << "reset keeps the active ID";
    EXPECT_TRUE(viewer.addAndCheckDeviceID(9));
    EXPECT_EQ(viewer.getActiveDeviceID(), 9);
    EXPECT_FALSE(viewer.addAndCheckDeviceID(7));
}

TEST_F(ViewerFilterTest, MaybeSetSkipsDevicesShownByAnotherViewerOfTheKind)
{
    RecordingKind* kind = addKind("viewimage", 16);
    // Without a kind nothing is ever taken.
    RecordingViewer loose(m_settings.get(), "v", m_player.get());
    EXPECT_FALSE(loose.addCheckAndMaybeSetDeviceID(5));
    EXPECT_EQ(loose.getActiveDeviceID(), 0);
    EXPECT_EQ(loose.getSeenDeviceIDs().count(5), 1u);

    QMdiSubWindow* first = kind->addNewViewer();
    ASSERT_NE(first, nullptr);
    auto* shown = static_cast<Viewer*>(first->widget());
    // Occupies device 5 in the first viewer, so the second one has to leave it alone and stay at
    // 0, which means that no device is chosen yet.
    shown->setActiveDeviceID(5);

    QMdiSubWindow* second = kind->addNewViewer();
    ASSERT_NE(second, nullptr);
    auto* other = static_cast<Viewer*>(second->widget());
    EXPECT_FALSE(other->addCheckAndMaybeSetDeviceID(5));
    EXPECT_EQ(other->getActiveDeviceID(), 0);
    // Nobody shows 6, so it is taken. The following 8 is refused although it is free as well,
    // because this viewer now has an active device. All three IDs count as seen, refused or not.
    EXPECT_TRUE(other->addCheckAndMaybeSetDeviceID(6));
    EXPECT_EQ(other->getActiveDeviceID(), 6);
    EXPECT_FALSE(other->addCheckAndMaybeSetDeviceID(8));
    EXPECT_EQ(other->getSeenDeviceIDs(), (Viewer::DeviceIdSet{5, 6, 8}));
}

using ViewerMenuTest = ViewerTestBase;

TEST_F(ViewerMenuTest, NoMenuBeforeAnyDevice)
{
    RecordingViewer viewer(m_settings.get(), "v", m_player.get());
    // Callers get null rather than an empty menu, so they have to test the pointer before showing
    // it.
    EXPECT_EQ(viewer.createDeviceMenu(), nullptr);
}

TEST_F(ViewerMenuTest, MenuListsSeenDevicesAndItsEntriesChooseAndOpen)
{
    RecordingKind* kind = addKind("viewimage", 16);
    QMdiSubWindow* window = kind->addNewViewer();
    auto* viewer = static_cast<RecordingViewer*>(window->widget());
    // 3 comes first and becomes the active device. 0 is recorded as seen but must not produce a
    // "Device ID 0" entry.
    for (UINT8 id : {UINT8(3), UINT8(0), UINT8(5)}) {
        viewer->addAndCheckDeviceID(id);
    }
    ASSERT_EQ(viewer->getActiveDeviceID(), 3);
    const auto frame = testsupport::makeGuiFrame({}, 42);
    m_player->deliverFrame(frame);
    // Forgets the frame just delivered, so that the count of one further down can come only from
    // choosing a device.
    viewer->frames.clear();

    std::unique_ptr<QMenu> menu = viewer->createDeviceMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions()) {
        // Separators are written as "-", so a single list comparison covers texts, order and
        // grouping.
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(texts, (QStringList{"All Device IDs", "Device ID 3", "Device ID 5", "-",
                                  "Open Viewer for all Device IDs", "Open Viewer for Device ID 3",
                                  "Open Viewer for Device ID 5"}));
    QAction* device5 = findAction(*menu, "Device ID 5");
    ASSERT_NE(device5, nullptr);
    EXPECT_TRUE(findAction(*menu, "Device ID 3")->isChecked());
    EXPECT_FALSE(device5->isChecked());
    EXPECT_FALSE(findAction(*menu, "Open Viewer for Device ID 5")->isCheckable());

    // Choosing a device also reaches the menu-wide handler, which opens nothing.
    device5->trigger();
    EXPECT_EQ(viewer->getActiveDeviceID(), 5);
    // Choosing a device has to redraw at once with the frame already delivered instead of waiting
    // for the next one, and it must do so exactly once.
    ASSERT_EQ(viewer->frames.size(), 1u);
    EXPECT_EQ(viewer->frames[0].first, frame);
    EXPECT_EQ(viewer->frames[0].second, Viewer::HintDrawNow);
    EXPECT_EQ(m_player->getViewers().size(), 1u);
    EXPECT_TRUE(device5->isChecked());

    // The opened viewer starts on device 3 and takes over the seen set {0, 3, 5}, so its own menu
    // is complete before any further frame arrives. The viewer the menu belongs to stays on 5.
    findAction(*menu, "Open Viewer for Device ID 3")->trigger();
    ASSERT_EQ(m_player->getViewers().size(), 2u);
    auto* opened = static_cast<RecordingViewer*>(m_player->getViewers()[1]);
    EXPECT_EQ(opened->getViewerSpec(), kind);
    EXPECT_EQ(opened->getActiveDeviceID(), 3);
    EXPECT_EQ(opened->getSeenDeviceIDs(), (Viewer::DeviceIdSet{0, 3, 5}));
    // Only the last recorded frame is compared, because the new viewer may be handed more than one
    // while it is being opened.
    ASSERT_FALSE(opened->frames.empty());
    EXPECT_EQ(opened->frames.back().first, frame);
    EXPECT_EQ(opened->frames.back().second, Viewer::HintDrawNow);
    EXPECT_EQ(viewer->getActiveDeviceID(), 5);
}

TEST_F(ViewerMenuTest, ViewerWithoutKindOffersNoOpenEntries)
{
    RecordingViewer viewer(m_settings.get(), "v", m_player.get());
    viewer.addAndCheckDeviceID(2);
    std::unique_ptr<QMenu> menu = viewer.createDeviceMenu();
    ASSERT_NE(menu, nullptr);
    // With one device seen and no kind, that device's entry stands alone: no "All Device IDs", no
    // separator, no open entries.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Device ID 2");
}

// A viewer whose display widget leaves full screen on F11 or Escape.
class DisplayViewer : public RecordingViewer
{
public:
    DisplayViewer(QSettings* settings, PlayerAbstract* player) : RecordingViewer(settings, "display", player)
    {
        // The viewer is the label's parent and so deletes it. It is also the label's event filter
        // and sees the events before the label does.
        display = new QLabel("display", this);
        // A QLabel accepts no keyboard focus by default; this lets it take focus by Tab or click.
        display->setFocusPolicy(Qt::StrongFocus);
        display->installEventFilter(this);
    }
    // Runs the toggle handler once for each event of the label and reuses the stored answer;
    // returning true keeps the event from the label. Key presses and releases are recorded a
    // second time in keyResults, because paint, focus and other events would make the contents of
    // consumed unpredictable.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == display) {
            consumed.push_back(handleFullScreenToggleEvent(event));
            if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
                keyResults.push_back(consumed.back());
            }
            return consumed.back();
        }
        return RecordingViewer::eventFilter(watched, event);
    }
    QLabel* display;
    std::vector<bool> consumed;
    std::vector<bool> keyResults;
};

using ViewerKeyTest = ViewerTestBase;

TEST_F(ViewerKeyTest, EscapePressAndReleaseToggleOnceAndAReleaseAloneNothing)
{
    DisplayViewer viewer(m_settings.get(), m_player.get());
    viewer.show();

    QTest::keyPress(viewer.display, Qt::Key_Escape);
    QTest::keyRelease(viewer.display, Qt::Key_Escape);
    // The count is read before any event processing, so it proves that the key handler merely
    // schedules the toggle.
    EXPECT_EQ(m_player->getFullscreenToggles(), 0) << "the toggle runs after the key event";
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return m_player->getFullscreenToggles() == 1; }, 5000))
        << "full-screen toggles: " << m_player->getFullscreenToggles();
    EXPECT_EQ(viewer.keyResults, (std::vector<bool>{true, true}));

    // A release without a press, and a release of another key after F11.
    viewer.keyResults.clear();
    // The five results expected below belong to these events in order: lone Escape release true,
    // F11 press true, A press false, A release true, F11 release true. No toggle follows, since
    // the first release has no press and the A key comes between the F11 press and its release.
    QTest::keyRelease(viewer.display, Qt::Key_Escape);
    QTest::keyPress(viewer.display, Qt::Key_F11);
    QTest::keyPress(viewer.display, Qt::Key_A);
    QTest::keyRelease(viewer.display, Qt::Key_A);
    QTest::keyRelease(viewer.display, Qt::Key_F11);
    QCoreApplication::processEvents();
    // A toggle that must not happen cannot be waited for, so the test gives a late one 50 ms to
    // show up before it checks that the count is still 1.
    QTest::qWait(50);
    EXPECT_EQ(m_player->getFullscreenToggles(), 1);
    EXPECT_EQ(viewer.keyResults, (std::vector<bool>{true, true, false, true, true}));

    // A complete pair works again, so the interrupted F11 sequence leaves nothing behind that
    // blocks later toggles.
    QTest::keyPress(viewer.display, Qt::Key_F11);
    QTest::keyRelease(viewer.display, Qt::Key_F11);
    EXPECT_TRUE(testsupport::pumpEventsUntil([&] { return m_player->getFullscreenToggles() == 2; }, 5000))
        << "full-screen toggles: " << m_player->getFullscreenToggles();
}

TEST(ProgramIdentityTest, Texts)
{
    EXPECT_STREQ(vard::research::getKSZRevision(), "42300");
    EXPECT_STREQ(vard::research::getKSZversion(), "1.13.3");
    EXPECT_STREQ(vard::research::getApplicationName(), "VARD Rangoram FieldLumo Edition");
    EXPECT_STREQ(vard::research::getKSZIconFilename(), ":/Resources/program-icon-lumo.png");
    EXPECT_STREQ(vard::research::getBuildVariant(), "vardfieldlumo");
    // Unlike EXPECT_STREQ, this compares the two pointers: repeated calls must return the same
    // address, not merely equal text.
    EXPECT_EQ(vard::research::getApplicationName(), vard::research::getApplicationName());
}

TEST(TextConversionTest, Utf8AsUtf8AndAnythingElseAsLatin1)
{
    using vard::research::bytesToQString;
    struct Case {
        std::string bytes;
        QString expected;
    };
    // The literals are split after the hex escapes because a following "e" or "b" would be read as
    // another hex digit. "\xFC\xDF" and the lone lead byte "\xC3" are not valid UTF-8, so the
    // whole text is taken as Latin-1. The text with a zero byte needs its explicit length of 3, or
    // it would end after "a". The byte order mark must survive as U+FEFF.
    const Case cases[] = {
        {"plain", "plain"},
        {"Gr\xC3\xBC\xC3\x9F" "e", QString::fromUtf8("Grüße")},
        {"Gr\xFC\xDF" "e", QString::fromUtf8("Grüße")},
        {"cut \xC3", QString::fromLatin1("cut \xC3")},
        {std::string("a\0b", 3), QString::fromLatin1("a\0b", 3)},
        {"\xEF\xBB\xBF" "bom", QString(QChar(0xFEFF)) + "bom"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytesToQString(c.bytes), c.expected) << c.bytes;
    }
}

// A viewer whose paint takes 50 ms and draws only the newest frame.
class SlowPaintViewer : public Viewer
{
public:
    SlowPaintViewer(QSettings* settings, PlayerAbstract* player) : Viewer(settings, "slow", 0, player) {}

    // Does no drawing: the frame goes into the pending slot and is painted later from the event
    // loop. A frame still waiting there is replaced, which is how older frames get dropped.
    void newFrame(ConstFramePtr frame, ViewerHint /*hint*/) override
    {
        ++collected;
        // Moving hands over this function's reference instead of adding one, which matters because
        // the test counts the frames still alive.
        setPendingFrame(std::move(frame));
    }
    std::uint64_t getPaints() const { return paints; }
    // The test numbers its frames from 1, so 0 means that nothing has been drawn.
    UINT32 lastDrawn = 0;
    int collected = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Taking the frame empties the slot. A paint caused by something else, such as a resize,
        // then finds null and is not counted, which keeps getPaints() comparable with
        // getFramesDrawn().
        ConstFramePtr frame = takePendingFrame();
        if (!frame) {
            return;
        }
        lastDrawn = frame->getFrameNumber();
        ++paints;
        QElapsedTimer busy;
        busy.start();
        // Spins instead of running an event loop, so the thread is blocked as it would be by
        // costly drawing and frames fall due meanwhile.
        while (busy.elapsed() < 50) {
        }
    }

private:
    std::uint64_t paints = 0;
};

using ViewerDrawingSlotTest = ViewerTestBase;

TEST_F(ViewerDrawingSlotTest, SlowPaintDropsOlderFramesKeepsNoQueueAndDrawsTheNewest)
{
    SlowPaintViewer viewer(m_settings.get(), m_player.get());
    viewer.resize(200, 100);
    viewer.show();
    // A window that is not exposed gets no paint events, and no frame would ever be drawn.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));

    constexpr UINT32 kFrames = 50; // 2 s at 25 Hz
    // Weak pointers show which frames still exist without keeping them alive.
    std::vector<boost::weak_ptr<const vard::research::Frame>> fed;
    UINT32 number = 0;
    std::size_t mostAlive = 0;
    // Frames fall due every 40 ms by the clock, whatever the paints cost, as
    // live frames do.
    QElapsedTimer clock;
    QTimer feeder;
    feeder.setInterval(5);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // A loop, because several frames can fall due during one paint. With number frames already
        // fed, the next is due at number * 40 ms: the first at 0 ms, the fiftieth at 1960 ms. If
        // two are due on the same tick, the second replaces the first before any paint.
        while (number < kFrames && clock.elapsed() >= static_cast<qint64>(number) * 40) {
            auto frame = testsupport::makeGuiFrame({boost::make_shared<vard::research::LogMsg>(
                                                       std::string(1000, 'x'), vard::research::TLNote)},
                                                   ++number);
            fed.emplace_back(frame);
            viewer.newFrame(frame, Viewer::HintNormal);
            // Gives up the local reference before counting, so whatever is still alive is held
            // elsewhere.
            frame.reset();
            std::size_t alive = 0;
            for (const auto& weak : fed) {
                alive += weak.expired() ? 0 : 1;
            }
            mostAlive = std::max(mostAlive, alive);
        }
        if (number == kFrames) {
            feeder.stop();
        }
    });
    // Has to run before the feeder starts, since the timer callback reads it and the elapsed time
    // of an unstarted QElapsedTimer is undefined.
    clock.start();
    feeder.start();
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return !feeder.isActive(); }, 20000))
        << "frames fed: " << number << " of " << kFrames;
    // The last frame may still be waiting when feeding ends. Received equals drawn plus dropped
    // only once the slot is empty.
    ASSERT_TRUE(testsupport::pumpEventsUntil(
        [&] { return viewer.getFramesDrawn() + viewer.getFramesDropped() == viewer.getFramesReceived(); }, 5000))
        << "received " << viewer.getFramesReceived() << ", drawn " << viewer.getFramesDrawn() << ", dropped "
        << viewer.getFramesDropped();

    EXPECT_EQ(viewer.collected, static_cast<int>(kFrames)) << "every frame reaches newFrame";
    EXPECT_EQ(viewer.getFramesReceived(), kFrames);
    EXPECT_EQ(viewer.getFramesDrawn(), viewer.getPaints());
    EXPECT_GT(viewer.getFramesDropped(), 0u) << "a 50 ms paint cannot keep up with 25 Hz";
    // About 40 paints of 50 ms fit into the 2 s of feeding, so some of the 50 frames must be lost.
    // The lower bound is far below 40 to leave room for a busy machine.
    EXPECT_GT(viewer.getFramesDrawn(), 5u);
    EXPECT_EQ(viewer.lastDrawn, kFrames) << "the last frame drawn is the newest";
    EXPECT_LE(mostAlive, 1u) << "only the frame waiting to be drawn is held";
}

} // namespace
