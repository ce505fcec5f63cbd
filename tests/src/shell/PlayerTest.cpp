// The controller: its modes with a scripted live worker, the live hand-over
// to catchers and viewers, opening a recording, replay timing and controls,
// recorded labels, and the replay tool bar.
#include "FakeLiveWorker.hpp"
#include "ScriptedDialogs.hpp"
#include "ShellRecordings.hpp"
#include "TestViewers.hpp"
#include "shell/FrameCatcher.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerToolBar.hpp"
#include "support/RecordingBuilder.hpp"
#include "viewers/StatusBarViewer.hpp"

#include "research/data/LabeledObject.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace vard::research;
using testsupport::FakeLiveWorker;
using testsupport::RecordingViewer;
using testsupport::ScriptedDialogs;
using testsupport::ShellRecording;

namespace {

// Records frames (with the time they came) and the single messages of the
// types it asks for; can take a while for each frame.
class PlayerTestViewer : public RecordingViewer
{
public:
    // With the default type the viewer asks for no single messages and records frames only.
    PlayerTestViewer(QSettings* settings, PlayerAbstract* player, DataType wanted = DataTypeUndefined)
        : RecordingViewer(settings, QStringLiteral("test"), player), m_wanted(wanted)
    {
        clock.start();
    }
    void newFrame(ConstFramePtr frame, ViewerHint hint) override
    {
        // Taken before anything slow happens, so arrivals tell when the frame was handed over, not
        // when the viewer was done with it.
        arrivals.push_back(clock.elapsed());
        RecordingViewer::newFrame(std::move(frame), hint);
        // Holds up the caller, as a viewer does that needs this long inside newFrame. The drawing
        // further down costs its time later, in the event loop.
        if (drawMs > 0) {
            QThread::msleep(static_cast<unsigned long>(drawMs));
        }
        // Drawing in the event loop after the frame was handed over, as a
        // widget's paint event: once for any number of frames handed over
        // meanwhile, and while the replay is behind at most every
        // behindDrawIntervalMs.
        if (eventLoopDrawMs > 0 && !m_drawPending &&
            (hint == HintDrawNow || clock.elapsed() - m_lastDraw >= behindDrawIntervalMs)) {
            m_drawPending = true;
            // The viewer is given as the timer's context, so Qt drops the call if the viewer is
            // deleted first.
            QTimer::singleShot(0, this, [this] {
                m_drawPending = false;
                // Set when the drawing starts, so the interval runs from start to start and
                // includes the drawing time.
                m_lastDraw = clock.elapsed();
                QElapsedTimer busy;
                busy.start();
                // Spins until the time is used up, which keeps the event loop as busy as a real
                // drawing would.
                while (busy.elapsed() < eventLoopDrawMs) {
                }
                ++draws;
            });
        }
    }
    void newMessage(ConstSerializablePtr message, UINT8 deviceId) override
    {
        messages.emplace_back(std::move(message), deviceId);
    }
    // The controller asks this before it passes on single messages; types nobody wants are not
    // even copied.
    bool isInterestedInType(DataType type) const override { return type == m_wanted; }

    int framesWithHint(ViewerHint hint) const
    {
        return static_cast<int>(std::count_if(frames.begin(), frames.end(),
                                              [hint](const auto& f) { return f.second == hint; }));
    }

    QElapsedTimer clock;
    // One entry for each frame, in milliseconds since the viewer was made. arrivals[i] belongs to
    // frames[i] as long as both are cleared together.
    std::vector<qint64> arrivals;
    std::vector<std::pair<ConstSerializablePtr, UINT8>> messages;
    int drawMs = 0;
    int eventLoopDrawMs = 0;
    int behindDrawIntervalMs = 100;
    int draws = 0;

private:
    DataType m_wanted;
    bool m_drawPending = false;
    qint64 m_lastDraw = 0;
};

class PlayerTest : public ::testing::Test
{
protected:
    // Runs before each test and again for each case of a table. The order matters: the old
    // controller points to the old store, so it must be gone before the store is replaced.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Table tests set the fixture up again: the old controller goes first.
        m_statusSpy.reset();
        m_player.reset();
        // The same file every time: values stored by an earlier case of a table are still there
        // after another SetUp, so a case that depends on a key has to set it.
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        // No 3D view (it needs OpenGL, which the offscreen tests leave out).
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
        // The controller calls this when it needs its live worker and owns the result. m_worker is
        // only a view of it, valid as long as that controller keeps the worker, and is renewed
        // with the next one.
        m_player = std::make_unique<Player>(nullptr, m_settings.get(), [this](LiveWorker::StatusCallback callback) {
            auto worker = std::make_unique<FakeLiveWorker>(std::move(callback));
            m_worker = worker.get();
            return worker;
        });
        m_player->resize(400, 300);
        // Made after the controller, so mode signals sent during its construction are not
        // recorded.
        m_statusSpy = std::make_unique<QSignalSpy>(m_player.get(), &Player::sig_guiEnterStatus);
    }

    PlayerTestViewer* addTestViewer(DataType wanted = DataTypeUndefined)
    {
        auto* viewer = new PlayerTestViewer(m_settings.get(), m_player.get(), wanted);
        m_player->addViewer(viewer);
        return viewer;
    }

    QString writeRecording(const ShellRecording& recording, const QString& name = QStringLiteral("rec.umr"))
    {
        const QString path = m_dir.filePath(name);
        // EXPECT and not ASSERT, since an ASSERT can only be used in a function that returns
        // nothing.
        EXPECT_TRUE(recording.write(path.toStdString()));
        return path;
    }

    // Gives the signals since the last call and clears them. Calling it without using the result
    // drops what the preparation of a test has caused.
    std::vector<std::pair<int, int>> statusPairs()
    {
        std::vector<std::pair<int, int>> pairs;
        for (const QList<QVariant>& args : *m_statusSpy) {
            pairs.emplace_back(args.at(0).toInt(), args.at(1).toInt());
        }
        m_statusSpy->clear();
        return pairs;
    }

    // Runs events until the condition holds or the time is up. Running out of time is not reported
    // here, so callers check the outcome themselves.
    static void waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    }

    // The x of the first point serves as the mark of a frame: each recording gives its frames
    // known distances. -1 stands for no frame, no scan or no points.
    static float pointX(const ConstFramePtr& frame)
    {
        const Scan* scan = frame ? frame->getScan() : nullptr;
        return scan != nullptr && scan->getNumPoints() > 0 ? scan->getPointListBegin()->getX() : -1.0f;
    }

    // The order is needed for the destruction, which runs backwards: spy, controller, settings,
    // dialogs, folder.
    QTemporaryDir m_dir;
    ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    FakeLiveWorker* m_worker = nullptr;
    std::unique_ptr<Player> m_player;
    std::unique_ptr<QSignalSpy> m_statusSpy;
};

using PairList = std::vector<std::pair<int, int>>;

} // namespace

// ---------------------------------------------------------------- modes

TEST_F(PlayerTest, ConnectRequestsThroughTheWorkerTable)
{
    // What the worker reports after the request, then what must follow: the mode, the mode
    // signals, the calls that reached the worker and the boxes shown.
    struct Case {
        const char* name;
        QString address;
        std::vector<int> reports; // worker reports after the request, from the event loop
        int mode;
        PairList pairs;
        int workerCalls;
        QStringList boxes;
    };
    // The first two addresses never reach the worker; of these, only the refused one brings up a
    // box. In the other two the worker's report decides: 2 ends in mode 5, 0 leads back to mode 0
    // with a box.
    const Case cases[] = {
        {"empty address", QString(), {}, 0, {{0, 4}}, 0, {}},
        {"refused address", QStringLiteral("10.255.0.1"), {}, 0, {{0, 4}}, 0, {QStringLiteral("Connect")}},
        {"connected", QStringLiteral("DummyDevice"), {2}, 5, {{0, 4}, {0, 4}, {4, 5}}, 1, {}},
        {"no device found", QStringLiteral("10.1.2.3:12002"), {0}, 0, {{0, 4}, {0, 4}, {4, 0}}, 1,
         {QStringLiteral("Connect")}},
    };
    for (const Case& c : cases) {
        SetUp();
        m_player->toggleConnect(c.address);
        for (int status : c.reports) {
            m_worker->report(status);
        }
        EXPECT_EQ(m_player->getStatus(), c.mode) << c.name;
        EXPECT_EQ(statusPairs(), c.pairs) << c.name;
        EXPECT_EQ(static_cast<int>(m_worker->connects.size()), c.workerCalls) << c.name;
        EXPECT_EQ(m_dialogs->titles(), c.boxes) << c.name;
        // Stored as 1 in all four cases: it keeps the wish to run live, not the success.
        // Disconnecting sets it to 0.
        EXPECT_EQ(m_settings->value(QStringLiteral("runningLive")).toInt(), 1) << c.name;
        // The list is empty when no call was made, and front() must not be used on it then.
        if (c.workerCalls > 0) {
            EXPECT_EQ(m_worker->connects.front(), c.address.toStdString()) << "passed as typed";
        }
        // SetUp renews the controller but not the scripted dialogs, so their boxes would carry
        // over into the next case.
        m_dialogs->boxes.clear();
    }
}

TEST_F(PlayerTest, ALateNotConnectedReportLeavesARecordingOpenedMeanwhileOpen)
{
    // The worker's report of its disconnection is queued; the user has
    // opened a recording before it arrives.
    ShellRecording recording;
    recording.timesMs = {0, 40, 80};
    ASSERT_TRUE(m_player->openUMRFile(writeRecording(recording)));
    ASSERT_EQ(m_player->getStatus(), Player::StatusStopped);
    // Called directly in place of the queued report. With a recording open, "not connected" must
    // neither close it nor show a box.
    m_player->sl_devicePlayerStatusChanged(0);
    EXPECT_EQ(m_player->getStatus(), Player::StatusStopped);
    EXPECT_TRUE(m_player->isInputFileOpen());
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(PlayerTest, DisconnectingFromConnectedEndsIdleWithTheInfoPage)
{
    m_player->toggleConnect(QStringLiteral("DummyDevice"));
    m_worker->report(2);
    ASSERT_EQ(m_player->getStatus(), 5);
    EXPECT_FALSE(m_player->isInfoPageShown());
    // Drops the signals of connecting, so the check below sees those of the disconnection alone.
    statusPairs();
    // The same call again, made while connected, ends the connection.
    m_player->toggleConnect(QStringLiteral("DummyDevice"));
    EXPECT_EQ(m_player->getStatus(), 0);
    EXPECT_EQ(m_worker->disconnects, 1);
    EXPECT_TRUE(m_player->isInfoPageShown());
    // The worker's report 0 comes inside the disconnect.
    EXPECT_EQ(statusPairs(), (PairList{{5, 0}, {0, 0}, {5, 6}}));
    EXPECT_EQ(m_settings->value(QStringLiteral("runningLive")).toInt(), 0);
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(PlayerTest, ControllerWithoutStoreMakesAndDeletesItsOwn)
{
    // Neither a store nor a worker factory is given; the controller then makes its own settings
    // under its organisation and application names.
    Player player(nullptr, nullptr);
    ASSERT_NE(player.getSettings(), nullptr);
    EXPECT_EQ(player.getSettings()->organizationName(), QStringLiteral("Umbo"));
    EXPECT_EQ(player.getSettings()->applicationName(), QStringLiteral("VARDRangoramFieldLumoEdition"));
}

// ---------------------------------------------------------------- dispatch

TEST_F(PlayerTest, LiveFramesFromAnotherThreadGiveHintZeroForFiveAndThreeForSix)
{
    PlayerTestViewer* viewer = addTestViewer();
    // The limit lies between the two: of 5 stored frames the newest is delivered with HintNormal,
    // of 6 with HintBehind.
    for (int burst : {5, 6}) {
        viewer->frames.clear();
        std::thread publisher([this, burst] {
            for (int i = 0; i < burst; ++i) {
                auto frame = boost::make_shared<Frame>();
                frame->setFrameNumber(static_cast<UINT32>(i));
                m_player->frameHandler(frame);
            }
        });
        // All frames are stored before this thread runs its events, so the size of the burst does
        // not depend on how the threads are scheduled.
        publisher.join();
        QCoreApplication::processEvents();
        // A second round, in which a superfluous further delivery would arrive.
        QCoreApplication::processEvents();
        ASSERT_EQ(viewer->frames.size(), 1u) << "one delivery per burst, not one per stored frame";
        EXPECT_EQ(viewer->frames[0].second, burst == 5 ? Viewer::HintNormal : Viewer::HintBehind);
        EXPECT_EQ(viewer->frames[0].first->getFrameNumber(), static_cast<UINT32>(burst - 1));
    }
    // Summed over both bursts: of 5 frames 4 are replaced, of 6 frames 5, together 9.
    EXPECT_EQ(m_player->getLiveDispatch().getCounters().framesReplaced, 9u);
}

TEST_F(PlayerTest, WantedLiveMessagesReachCatchersAndViewersOthersAreNeverCopied)
{
    PlayerTestViewer* viewer = addTestViewer(DataTypeLogNote);
    const Scan scan;
    std::thread publisher([this, &scan] {
        // One more than is kept: with 101 notes the oldest, "note 0", is dropped and counted as an
        // overflow, and "note 1" to "note 100" arrive.
        for (int i = 0; i < 101; ++i) {
            m_player->getSerializer().notifyMessageHandlers(LogMsg("note " + std::to_string(i), TLNote), 3);
        }
        // No viewer here wants scans, so this one must not raise the count of stored messages
        // above 101.
        m_player->getSerializer().notifyMessageHandlers(scan, 3);
    });
    publisher.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(viewer->messages.size(), 100u);
    EXPECT_EQ(dynamic_cast<const LogMsg&>(*viewer->messages.front().first).getText(), "note 1");
    EXPECT_EQ(dynamic_cast<const LogMsg&>(*viewer->messages.back().first).getText(), "note 100");
    EXPECT_EQ(viewer->messages.front().second, 3);
    const LiveDispatch::Counters counters = m_player->getLiveDispatch().getCounters();
    EXPECT_EQ(counters.ringOverflows, 1u);
    EXPECT_EQ(counters.messagesStored, 101u) << "the scan was not copied";
    // The log-text catcher collected them too.
    const auto* catcher = m_player->findFrameCatcher(0);
    ASSERT_NE(catcher, nullptr);
}

// One frame of the merging table: its scan (none, a 4-layer one, or an
// 8-layer one of either mirror side), its object identifiers (none: no
// object list), and the identifiers the viewers must see.
struct PlayerMergeFrame {
    enum ScanKind { NoScan, FourLayer, EightFront, EightRear } scan;
    // Two kinds of nothing: no value means a frame without an object list, an empty vector means a
    // list that holds no objects.
    std::optional<std::vector<UINT16>> objects;
    // In the order shown: the frame's own objects first, then those taken over.
    std::vector<UINT16> shown;
};

static boost::shared_ptr<Frame> playerMergeFrame(const PlayerMergeFrame& f)
{
    auto frame = boost::make_shared<Frame>();
    if (f.scan != PlayerMergeFrame::NoScan) {
        ScannerInfo info;
        info.setDeviceID(1);
        info.setScannerType(f.scan == PlayerMergeFrame::FourLayer ? 6 : 8); // ZEL3 of 4 or 8 layers
        info.setScanFlags(f.scan == PlayerMergeFrame::EightRear ? ScannerInfo::FlagRearMirrorSide : 0u);
        auto scan = boost::make_shared<Scan>(4);
        scan->setScannerInfos(ScannerInfoVector{info});
        frame->addSerializable(scan);
    }
    // An empty vector passes this test too and gives the frame an empty list.
    if (f.objects) {
        auto list = boost::make_shared<ObjectList>();
        for (UINT16 id : *f.objects) {
            Object object;
            object.setObjectId(id);
            list->push_back(object);
        }
        frame->addSerializable(list);
    }
    return frame;
}

TEST_F(PlayerTest, EightLayerObjectsAreShownWithThoseOfThePreviousFrame)
{
    using F = PlayerMergeFrame;
    using Ids = std::vector<UINT16>;
    struct Case {
        const char* name;
        const char* method;
        std::vector<F> frames;
    };
    // In the first case frame 2 shows its own 3, then 1 and 2 from frame 1. Frame 3 shows 4 and
    // then just 3: what is taken over are the objects the previous frame was received with, not
    // the ones it was shown with, so nothing piles up.
    const Case cases[] = {
        {"alternating mirror sides, distinct objects", "Last/Previous mirror side",
         {{F::EightFront, Ids{1, 2}, {1, 2}}, {F::EightRear, Ids{3}, {3, 1, 2}}, {F::EightFront, Ids{4}, {4, 3}}}},
        // Nothing is matched by identifier: an object in both frames is shown twice.
        {"an identifier in both frames", "Last/Previous mirror side",
         {{F::EightRear, Ids{5, 6}, {5, 6}}, {F::EightFront, Ids{6, 7}, {6, 7, 5, 6}}}},
        {"an identifier only in the previous frame", "Last/Previous mirror side",
         {{F::EightFront, Ids{8}, {8}}, {F::EightRear, Ids{}, {8}}, {F::EightFront, Ids{9}, {9}}}},
        // Without an object list the frame gets one holding the previous
        // objects, and the frame after it gets nothing appended.
        {"a frame without an object list", "Last/Previous mirror side",
         {{F::EightFront, Ids{1}, {1}}, {F::EightRear, std::nullopt, {1}}, {F::EightFront, Ids{2}, {2}}}},
        // Frames of other scanners pass unchanged and do not become the previous frame.
        {"4-layer and scanless frames in between", "Last/Previous mirror side",
         {{F::EightFront, Ids{1}, {1}}, {F::FourLayer, Ids{2}, {2}}, {F::NoScan, Ids{3}, {3}},
          {F::EightRear, Ids{4}, {4, 1}}}},
        {"the setting off", "None", {{F::EightFront, Ids{1}, {1}}, {F::EightRear, Ids{2}, {2}}}},
    };
    for (const Case& c : cases) {
        SetUp();
        // Stored anew for each case, as the value of the case before is still in the file;
        // settingsUpdated makes the controller read it.
        m_settings->setValue(QStringLiteral("viewobject/deinterlaceMethod"), QString::fromLatin1(c.method));
        m_player->settingsUpdated();
        PlayerTestViewer* viewer = addTestViewer();
        for (std::size_t k = 0; k < c.frames.size(); ++k) {
            const F& f = c.frames[k];
            const boost::shared_ptr<const Frame> received = playerMergeFrame(f);
            // Noted before the call, to find out afterwards whether the merging has changed the
            // received frame.
            const std::size_t objectsBefore = received->getObjects() ? received->getObjects()->size() : 0;
            m_player->newFrame(received, Viewer::HintDrawNow);
            // Called directly, the controller passes the frame on before it returns; no events
            // need to run.
            ASSERT_EQ(viewer->frames.size(), k + 1) << c.name;
            const auto shown = viewer->frames.back().first;
            Ids ids;
            if (shown->getObjects() != nullptr) {
                for (const Object& object : *shown->getObjects()) {
                    ids.push_back(object.getObjectId());
                }
            }
            EXPECT_EQ(ids, f.shown) << c.name << ", frame " << k;
            // The controller keeps the merged frame as the current one, so a later refresh shows
            // the same objects.
            EXPECT_EQ(m_player->getCurrentFrame(), shown) << c.name;
            // The frame as received stays as it was: other threads may read it.
            EXPECT_EQ(received->getObjects() ? received->getObjects()->size() : 0, objectsBefore) << c.name;
            // The same scan object, not a copy: merging touches the object list alone.
            EXPECT_EQ(shown->getScan(), received->getScan()) << c.name;
        }
    }
}

TEST_F(PlayerTest, RefreshingTheViewersRedrawsTheCurrentFrameInEveryWindow)
{
    PlayerTestViewer* first = addTestViewer();
    PlayerTestViewer* second = addTestViewer();
    // Without a current frame a refresh must send nothing, neither a null nor an empty frame.
    m_player->refreshViewers();
    EXPECT_TRUE(first->frames.empty()) << "no frame yet";
    const boost::shared_ptr<const Frame> frame = boost::make_shared<Frame>();
    m_player->newFrame(frame, Viewer::HintNormal);
    m_player->refreshViewers();
    for (PlayerTestViewer* viewer : {first, second}) {
        // One from newFrame and one from the refresh. The frame first came with HintNormal; the
        // refresh sends the same object again with HintDrawNow, so that a viewer does not put the
        // drawing off.
        ASSERT_EQ(viewer->frames.size(), 2u);
        EXPECT_EQ(viewer->frames.back().first, frame);
        EXPECT_EQ(viewer->frames.back().second, Viewer::HintDrawNow);
    }
}

TEST_F(PlayerTest, ASecondCatcherOfATypeIsRefused)
{
    // A local object: had the controller taken it in, it would be left with a pointer to a catcher
    // that ends with this test.
    FrameCatcher second(m_settings.get(), FrameCatcher::FrameCatcherLogTextType, m_player.get(), nullptr);
    FrameCatcher* first = m_player->findFrameCatcher(0);
    m_player->addFrameCatcher(&second);
    EXPECT_EQ(m_player->findFrameCatcher(0), first);
}

// ---------------------------------------------------------------- labels

TEST_F(PlayerTest, RecordedLabelsAreMergedOncePerMapSkippingIdZeroAndKnownIds)
{
    // The map of frame 4, the number given to the frame below; the labels are kept per frame
    // number.
    LabeledObjectMap* map = m_player->getLabeledObjectFrameMap().getMap(4);
    LabeledObject mine;
    mine.tracking_id = 7;
    mine.x = 1.0f;
    map->addObject(7, mine);

    auto list = boost::make_shared<LabeledObjectList>();
    LabeledObject recorded;
    recorded.tracking_id = 7;
    recorded.x = 99.0f;
    // push_back stores a copy, so one object can be changed and added three times, as 7, 0 and 8.
    list->labels.push_back(recorded);
    recorded.tracking_id = 0;
    list->labels.push_back(recorded);
    recorded.tracking_id = 8;
    list->labels.push_back(recorded);
    auto frame = boost::make_shared<Frame>();
    frame->setFrameNumber(4);
    frame->addSerializable(list);

    m_player->postProcLoadedFrame(*frame);
    // Of the three recorded labels, 7 is known already and 0 is skipped, so only 8 joins the
    // user's own.
    EXPECT_EQ(map->size(), 2u);
    EXPECT_FLOAT_EQ(map->findObject(7)->x, 1.0f) << "the user's label stays";
    EXPECT_NE(map->findObject(8), nullptr);
    EXPECT_TRUE(map->alreadyMerged());
    // Loading a frame again must not bring back a label the user has deleted; the map's merged
    // mark prevents it.
    map->delObject(8);
    m_player->postProcLoadedFrame(*frame);
    EXPECT_EQ(map->findObject(8), nullptr) << "a reload merges nothing";
    // Reserved identifiers count down from -1, apart from the positive ones used for the recorded
    // labels here.
    EXPECT_EQ(m_player->reserveLabeledObjectId(), -1);
    EXPECT_EQ(m_player->reserveLabeledObjectId(), -2);
}

// ---------------------------------------------------------------- opening and replay

TEST_F(PlayerTest, OpeningShowsFrameZeroStoppedAndStepsMoveByOne)
{
    ShellRecording recording;
    recording.timesMs = ShellRecording::evenTimes(5, 40);
    PlayerTestViewer* viewer = addTestViewer();
    // A file that is not there returns false and shows one box; the checks after it show that the
    // next opening works normally.
    EXPECT_FALSE(m_player->openUMRFile(m_dir.filePath(QStringLiteral("missing.umr"))));
    EXPECT_EQ(m_dialogs->titles(), QStringList{"File Error"}) << "a missing file says so";
    m_dialogs->boxes.clear();
    const QString path = writeRecording(recording);
    ASSERT_TRUE(m_player->openUMRFile(path));
    EXPECT_EQ(m_player->getStatus(), 1);
    EXPECT_EQ(m_player->getFrameCount(), 5);
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 0);
    EXPECT_FLOAT_EQ(pointX(m_player->getCurrentFrame()), recording.distanceOf(0));
    // An index kept beside the recording would be named after it with an x added, "rec.umrx".
    EXPECT_FALSE(QFileInfo::exists(path + QLatin1Char('x'))) << "the recording stores its index";

    m_player->sl_stepForward();
    m_player->sl_stepForward();
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 2);
    EXPECT_FLOAT_EQ(pointX(viewer->frames.back().first), recording.distanceOf(2));
    m_player->sl_stepBackward();
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 1);
    // The last of five frames: a step forward stays there, and with the loop on it goes to 0, from
    // where a step back returns to 4.
    m_player->seekFrame(4u);
    m_player->sl_stepForward();
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 4) << "the last frame without loop";
    m_player->sl_loop();
    m_player->sl_stepForward();
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 0);
    m_player->sl_stepBackward();
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 4);
    // Past the end the call only returns false; the box list checked next must still be empty.
    EXPECT_FALSE(m_player->seekFrame(5u));
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(PlayerTest, ReplayTimingTable)
{
    // expectedFrames begins with the start frame, which Play shows again, so there is one gap
    // fewer than there are frames.
    struct Case {
        const char* name;
        std::vector<int> timesMs;
        float speed;
        bool loop;
        bool reverse;
        int startFrame;
        std::vector<int> expectedFrames; // frames shown after Play
        std::vector<int> expectedGapsMs;
        int endMode;
    };
    // The speed divides the gaps: 40 ms become 20 at 2x and 80 at 0.5x. A long gap is first cut to
    // 100 ms of recording time and then divided, so 5 s take 100 ms at 1x and 200 ms at 0.5x.
    const Case cases[] = {
        {"1x", {0, 40, 80, 120}, 1.0f, false, false, 0, {0, 1, 2, 3}, {40, 40, 40}, 3},
        {"2x", {0, 40, 80, 120}, 2.0f, false, false, 0, {0, 1, 2, 3}, {20, 20, 20}, 3},
        {"0.5x", {0, 40, 80, 120}, 0.5f, false, false, 0, {0, 1, 2, 3}, {80, 80, 80}, 3},
        {"5 s gap capped", {0, 5000, 5040}, 1.0f, false, false, 0, {0, 1, 2}, {100, 40}, 3},
        {"5 s gap at 0.5x", {0, 5000, 5040}, 0.5f, false, false, 0, {0, 1, 2}, {200, 80}, 3},
        {"loop", {0, 40, 80}, 1.0f, true, false, 1, {1, 2, 0, 1}, {40, 80, 40}, 3},
        {"reverse", {0, 40, 80}, 1.0f, false, true, 2, {2, 1, 0}, {80, 40}, 3},
    };
    // The player shows no frame before its time: frame i comes at least the
    // sum of the gaps before it after Play (less a few milliseconds for each
    // gap: a frame at most 4 ms early is shown at once). A loaded machine can
    // only delay frames, and a delayed frame makes the gap behind it shorter
    // (the player keeps to the recording's times), so single gaps have no
    // bound and the upper bounds are left to the benchmarks; only the cap of
    // a long gap is checked, far below the gap it shortens.
    for (const Case& c : cases) {
        SetUp();
        ShellRecording recording;
        recording.timesMs = c.timesMs;
        ASSERT_TRUE(m_player->openUMRFile(writeRecording(recording)));
        PlayerTestViewer* viewer = addTestViewer();
        m_player->setPlayerSpeed(c.speed);
        if (c.loop) {
            m_player->sl_loop();
        }
        if (c.reverse) {
            m_player->sl_reverse();
        }
        m_player->seekFrame(static_cast<unsigned>(c.startFrame));
        // Seeking has shown a frame already; it is dropped so that index 0 is the first frame Play
        // shows.
        viewer->frames.clear();
        viewer->arrivals.clear();
        const qint64 playedAt = viewer->clock.elapsed();
        m_player->sl_playPause();
        // Ends with enough frames or when the replay leaves mode 2, playing. The second condition
        // is met if the replay stops too early, which would otherwise cost the full minute.
        waitFor([&] { return viewer->frames.size() >= c.expectedFrames.size() || m_player->getStatus() != 2; },
                60000);
        // With the loop on the replay never ends by itself; the same slot pauses it, which also
        // gives mode 3.
        if (c.loop) {
            m_player->sl_playPause();
        }
        ASSERT_GE(viewer->frames.size(), c.expectedFrames.size()) << c.name;
        for (std::size_t i = 0; i < c.expectedFrames.size(); ++i) {
            EXPECT_EQ(static_cast<int>(viewer->frames[i].first->getFrameNumber()), c.expectedFrames[i])
                << c.name << " #" << i;
            // A frame the loaded machine made late may be marked so.
            const int hint = viewer->frames[i].second;
            EXPECT_TRUE(hint == Viewer::HintDrawNow || (i > 0 && hint == Viewer::HintBehind)) << c.name << " #" << i;
        }
        qint64 due = 0;
        for (std::size_t i = 0; i < c.expectedGapsMs.size(); ++i) {
            // The 5 ms allowed for each gap add up with the gaps: at 1x the frames after the first
            // are due 35, 70 and 105 ms after Play at the earliest.
            due += c.expectedGapsMs[i] - 5;
            EXPECT_GE(viewer->arrivals[i + 1] - playedAt, due) << c.name << " frame " << i + 1;
        }
        if (c.timesMs.back() >= 5000) {
            EXPECT_LT(viewer->arrivals[1] - viewer->arrivals[0], 2500) << c.name << ": the 5 s gap is capped";
        }
        EXPECT_EQ(m_player->getStatus(), c.endMode) << c.name;
        EXPECT_TRUE(m_dialogs->boxes.empty()) << c.name;
    }
}

TEST_F(PlayerTest, LateFramesGetHintThreeAndOneSpeedWarningUntilTheSpeedChanges)
{
    ShellRecording recording;
    recording.timesMs = ShellRecording::evenTimes(130, 40);
    ASSERT_TRUE(m_player->openUMRFile(writeRecording(recording)));
    PlayerTestViewer* viewer = addTestViewer();
    // 6 ms for each frame against the 3.3 ms that 40 ms leave at 12x, so the delay grows steadily.
    viewer->drawMs = 6;
    // At 12x a gap of 40 ms leaves 3 ms: every frame is late.
    m_player->setPlayerSpeed(12.0f);
    m_player->sl_playPause();
    waitFor([&] { return m_player->getStatus() != 2; }, 30000);
    EXPECT_EQ(m_player->getStatus(), 3) << "the end was reached";
    EXPECT_GT(viewer->framesWithHint(Viewer::HintBehind), 100);
    ASSERT_EQ(m_dialogs->boxes.size(), 1u) << "the warning once per speed setting";
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Warning"));

    // 11x leaves 3.6 ms for a frame, still less than the 6 ms needed, so the replay falls behind
    // again and the second warning can come.
    m_player->setPlayerSpeed(11.0f);
    // The first run has ended on the last frame, so the second one needs a start of its own.
    m_player->seekFrame(0u);
    m_player->sl_playPause();
    waitFor([&] { return m_player->getStatus() != 2; }, 30000);
    EXPECT_EQ(m_dialogs->boxes.size(), 2u) << "a new speed re-arms the warning";
}

TEST_F(PlayerTest, DrawingInTheEventLoopDoesNotSlowTheReplayBelowTheAskedSpeed)
{
    // 80 frames 40 ms apart at 4x: one every 10 ms, 790 ms for the run. Each
    // drawing takes 15 ms in the event loop, longer than the gap: a replay
    // that added the drawing to each wait would need at least 79 x 25 ms.
    constexpr int kFrames = 80;
    // In milliseconds, for the 79 gaps between 80 frames: 79 x 40 / 4 = 790 as asked, against 79 x
    // 25 = 1975 if the drawing were added to each wait. The limit used below, 0.7 of the latter,
    // is about 1382.
    constexpr double kAsked = 79 * 40 / 4.0;
    constexpr double kAddedUp = 79 * (10 + 15);
    qint64 took = 0;
    // Up to three runs, the first good one ends the loop. The checks inside hold for every run;
    // the upper bound is judged after the loop, on the last run made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SetUp();
        ShellRecording recording;
        recording.timesMs = ShellRecording::evenTimes(kFrames, 40);
        ASSERT_TRUE(m_player->openUMRFile(writeRecording(recording)));
        PlayerTestViewer* viewer = addTestViewer();
        viewer->eventLoopDrawMs = 15;
        m_player->setPlayerSpeed(4.0f);
        viewer->frames.clear();
        viewer->arrivals.clear();
        m_player->sl_playPause();
        waitFor([&] { return m_player->getStatus() != 2; }, 30000);
        ASSERT_EQ(m_player->getStatus(), 3) << "the end was reached";
        // Late frames may go undrawn, but each of the 80 must still be handed to the viewer.
        ASSERT_EQ(viewer->arrivals.size(), static_cast<std::size_t>(kFrames));
        took = viewer->arrivals.back() - viewer->arrivals.front();
        EXPECT_GE(static_cast<double>(took), kAsked - 25.0) << "never faster than asked";
        // Makes sure that the viewer did spend time on drawing; without it a fast run would say
        // nothing.
        EXPECT_GT(viewer->draws, 5);
        // Far below the added-up time, near the asked one; a loaded machine
        // gets another try.
        if (static_cast<double>(took) < 0.7 * kAddedUp) {
            break;
        }
    }
    EXPECT_LT(static_cast<double>(took), 0.7 * kAddedUp) << "the replay took " << took << " ms";
}

namespace {

// Plays the open recording (frames `gapMs` apart) from its start at each
// speed and gives the speed reached from the first frame shown to the last.
std::vector<double> reachedSpeeds(PlayerTestViewer& viewer, Player& player, int gapMs, const std::vector<float>& speeds)
{
    std::vector<double> reached;
    for (float speed : speeds) {
        // Returns to the start of the recording, so each speed plays the same frames.
        player.sl_stop();
        player.setPlayerSpeed(speed);
        viewer.frames.clear();
        viewer.arrivals.clear();
        player.sl_playPause();
        QElapsedTimer limit;
        limit.start();
        while (player.getStatus() == 2 && limit.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // With fewer than two frames, or all of them within one millisecond, there is no time span
        // to divide by. The 0.0 keeps the results in step with the list of speeds.
        if (viewer.arrivals.size() < 2 || viewer.arrivals.back() == viewer.arrivals.front()) {
            reached.push_back(0.0);
            continue;
        }
        // Recorded time over elapsed time: 80 frames 80 ms apart span 79 x 80 = 6320 ms, and shown
        // within 790 ms they give 8.0.
        reached.push_back(gapMs * static_cast<double>(viewer.arrivals.size() - 1) /
                          static_cast<double>(viewer.arrivals.back() - viewer.arrivals.front()));
    }
    return reached;
}

} // namespace

TEST_F(PlayerTest, ASlowReplayDrawsLessAndShowsItsSpeedInTheStatusBarWithoutStopping)
{
    // Each frame takes 8 ms to show, each drawing 20 ms more in the event
    // loop: at 12x (a frame every 3.3 ms) the replay cannot keep up.
    ShellRecording recording;
    recording.timesMs = ShellRecording::evenTimes(300, 40);
    ASSERT_TRUE(m_player->openUMRFile(writeRecording(recording)));
    // Turns off the warning box, so the label in the status bar is what tells of the slow replay.
    m_settings->setValue(QStringLiteral("showSpeedWarning"), 0);
    m_player->settingsUpdated();
    auto statusBar = std::make_unique<StatusBarViewer>(m_player.get());
    m_player->setStatusbarViewer(statusBar.get());
    statusBar->resize(600, 30);
    statusBar->show();
    PlayerTestViewer* viewer = addTestViewer();
    viewer->drawMs = 8;
    viewer->eventLoopDrawMs = 20;
    m_player->setPlayerSpeed(12.0f);
    viewer->frames.clear();
    m_player->sl_playPause();
    QLabel* label = statusBar->findChild<QLabel*>(QStringLiteral("replaySpeed"));
    ASSERT_NE(label, nullptr);
    // Also ends when the replay does, so that a label that never appears fails at the next check
    // and not after a long wait.
    waitFor([&] { return label->isVisible() || m_player->getStatus() != 2; }, 30000);
    ASSERT_TRUE(label->isVisible()) << "no word of the slow replay before its end";
    EXPECT_EQ(m_player->getStatus(), 2) << "the replay goes on";
    const QRegularExpression text(QStringLiteral("^Replay at ([0-9.]+)x of 12x$"));
    const QRegularExpressionMatch match = text.match(label->text());
    ASSERT_TRUE(match.hasMatch()) << label->text().toStdString();
    // At most one frame every 8 ms: 5x.
    EXPECT_LT(match.captured(1).toDouble(), 6.0);
    EXPECT_GT(match.captured(1).toDouble(), 0.0);
    // The slack is half a step of one decimal, 0.05, and a little more for rounding.
    EXPECT_NEAR(match.captured(1).toDouble(), m_player->getReachedSpeed(), 0.051);
    // The text is drawn at the right-hand end of the bar.
    const QImage shot = statusBar->grab().toImage();
    const QRect area = label->geometry();
    EXPECT_GT(area.left(), statusBar->width() / 2);
    // The corner pixel of the label is taken as the background; pixels of another colour count as
    // text.
    const QRgb background = shot.pixel(area.left(), area.top());
    int inked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            inked += shot.pixel(x, y) != background ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 20) << "the text is drawn";

    waitFor([&] { return m_player->getStatus() != 2; }, 60000);
    EXPECT_EQ(m_player->getStatus(), 3) << "the end was reached";
    EXPECT_TRUE(m_dialogs->boxes.empty()) << "no box with the warning turned off";
    // The late frames leave the viewer free to skip its drawing.
    EXPECT_GT(viewer->framesWithHint(Viewer::HintBehind), 250);
    EXPECT_LT(viewer->draws, 100);
    EXPECT_FALSE(label->isVisible()) << "the text goes with the replay";
    // The status bar is a local and ends with this function, while the fixture's controller would
    // live on with a pointer to it. So the controller goes first.
    m_player.reset();
}

TEST_F(PlayerTest, TheReachedSpeedDoesNotFallWhenTheAskedSpeedRises)
{
    // Fake viewers of a fixed cost: showing a frame takes `showMs`, drawing
    // it `drawMs` in the event loop (a frame to be drawn now, or while the
    // replay is behind at most every `behindIntervalMs`). Faster asked speeds
    // reach as much as the slower ones, within a wide margin; a loaded
    // machine gets another try.
    struct Case {
        const char* name;
        int gapMs;
        int frames;
        int showMs;
        int drawMs;
        int behindIntervalMs;
        double minReached; // reached at every speed, however loaded the machine
        double maxReached; // what the frame work allows at most
    };
    // The upper bounds follow from showMs: 80 ms of recording for 3 ms of work allow about 27x,
    // below 30, and 40 ms for 6 ms allow about 6.7x, below 8.
    const Case cases[] = {
        // A drawing takes two gaps at 1x: a replay that drew every frame in
        // time after each catch-up would fall below 1x.
        {"drawing longer than the gaps", 80, 80, 3, 160, 240, 1.0, 30.0},
        // 6 ms a frame allow about 6x.
        {"showing longer than the gaps", 40, 120, 6, 25, 100, 0.0, 8.0},
    };
    const std::vector<float> speeds{2.0f, 4.0f, 8.0f, 12.0f};
    for (const Case& c : cases) {
        std::vector<double> reached;
        auto rising = [&] {
            for (std::size_t i = 1; i < reached.size(); ++i) {
                // Compares with the best of all slower speeds, not just the one before, so a slow
                // decline over several steps is found too. After 2.0 and 4.0 a 3.5 passes, a 3.0
                // does not: the limit is 0.8 x 4.0 = 3.2.
                if (reached[i] < 0.8 * *std::max_element(reached.begin(), reached.begin() + static_cast<long>(i))) {
                    return false;
                }
            }
            return true;
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            SetUp();
            ShellRecording recording;
            recording.timesMs = ShellRecording::evenTimes(c.frames, c.gapMs);
            ASSERT_TRUE(m_player->openUMRFile(writeRecording(recording)));
            m_settings->setValue(QStringLiteral("showSpeedWarning"), 0);
            m_player->settingsUpdated();
            PlayerTestViewer* viewer = addTestViewer();
            viewer->drawMs = c.showMs;
            viewer->eventLoopDrawMs = c.drawMs;
            viewer->behindDrawIntervalMs = c.behindIntervalMs;
            // Overwritten by each attempt, so the checks after the loop judge the last one, either
            // the first good run or the third.
            reached = reachedSpeeds(*viewer, *m_player, c.gapMs, speeds);
            if (rising() && *std::min_element(reached.begin(), reached.end()) > c.minReached) {
                break;
            }
        }
        // Collects the speeds reached for the messages, so a failure shows the whole row and not a
        // single number.
        std::string figures;
        for (std::size_t i = 0; i < speeds.size(); ++i) {
            figures += " " + std::to_string(static_cast<int>(speeds[i])) + "x: " + std::to_string(reached[i]);
        }
        EXPECT_TRUE(rising()) << c.name << figures;
        EXPECT_GT(*std::min_element(reached.begin(), reached.end()), c.minReached) << c.name << figures;
        // Only the result for 12x, the last speed asked for, is held against what the frame work
        // allows.
        EXPECT_LT(reached.back(), c.maxReached) << c.name << figures;
        EXPECT_TRUE(m_dialogs->boxes.empty()) << c.name;
    }
}

TEST_F(PlayerTest, OpeningWhilePlayingStopsTheReplayOfTheFileBeingLeft)
{
    ShellRecording first;
    first.timesMs = ShellRecording::evenTimes(50, 40);
    ShellRecording second;
    second.timesMs = ShellRecording::evenTimes(3, 40);
    // Marks the second recording: a first point at 50 cannot come from a frame of the first one,
    // which keeps the default distance.
    second.firstDistance = 50.0f;
    ASSERT_TRUE(m_player->openUMRFile(writeRecording(first, QStringLiteral("a.umr"))));
    m_player->sl_playPause();
    // The replay must be well under way, with its timer running, when the other file is opened.
    waitFor([&] { return m_player->getCurrentFrameNumber() >= 2; });
    ASSERT_EQ(m_player->getStatus(), 2);
    ASSERT_TRUE(m_player->openUMRFile(writeRecording(second, QStringLiteral("b.umr"))));
    EXPECT_FALSE(m_player->getReplayTimer().isActive());
    // About 100 ms with events running, more than two gaps of the first recording. A timer left
    // over from it would fire in this time and move the new file off frame 0.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(m_player->getStatus(), 1);
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 0);
    EXPECT_FLOAT_EQ(pointX(m_player->getCurrentFrame()), 50.0f);
    EXPECT_TRUE(m_dialogs->boxes.empty()) << "no file error from the old replay";
}

TEST_F(PlayerTest, AFrameHoldingTheObsoletePositionTypeLoadsWithoutIt)
{
    ShellRecording recording;
    recording.timesMs = {0, 40};
    // Called while the recording is written; it adds the extra message to frame 0 and leaves frame
    // 1 as it is.
    recording.extras = [](UMRStreamOut& out, int k, const ptime& time) {
        if (k == 0) {
            out.write(testsupport::BlobMessage(DataTypePositionWGS84Obsolete0, testsupport::Bytes(40, 0)), 1, time);
        }
    };
    ASSERT_TRUE(m_player->openUMRFile(writeRecording(recording)));
    const ConstFramePtr frame = m_player->getCurrentFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->count(0x2600), 0u);
    // The scan of the same frame must survive, so the unwanted message alone is left out, and the
    // step after it shows that reading goes on at the right place.
    EXPECT_FLOAT_EQ(pointX(frame), recording.distanceOf(0));
    m_player->sl_stepForward();
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 1);
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(PlayerTest, FileDialogOpensTheChosenRecordingAndRemembersItsFolder)
{
    ShellRecording recording;
    recording.timesMs = {0, 40};
    const QString path = writeRecording(recording);
    // One scripted answer for the file dialog. The first opening uses it up, so the second one
    // finds none and counts as cancelled.
    m_dialogs->fileNames.push_back(path);
    m_player->sl_fileOpen();
    EXPECT_EQ(m_player->getStatus(), 1);
    // The key holds the full path of the file, not just its folder.
    EXPECT_EQ(m_settings->value(QStringLiteral("filepath")).toString(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(m_player->getCurrentFileName(), path);
    m_player->sl_fileClose();
    EXPECT_EQ(m_player->getStatus(), 0);
    EXPECT_FALSE(m_player->isInputFileOpen());
    m_player->sl_fileOpen(); // cancelled
    EXPECT_EQ(m_player->getStatus(), 0);
}

TEST(PlayerTimeTest, TimeIndicatorTexts)
{
    using boost::posix_time::hours;
    using boost::posix_time::microseconds;
    using boost::posix_time::seconds;
    // Hundredths are cut, not rounded: 12.3456 s gives 12.34. Hours may pass 24 and take three
    // digits, and a time without a value shows question marks.
    EXPECT_EQ(Player::formatFrameTime(seconds(12)), QStringLiteral("00:00:12.00"));
    EXPECT_EQ(Player::formatFrameTime(microseconds(12345600)), QStringLiteral("00:00:12.34"));
    EXPECT_EQ(Player::formatFrameTime(hours(100)), QStringLiteral("100:00:00.00"));
    EXPECT_EQ(Player::formatFrameTime(time_duration(boost::posix_time::not_a_date_time)),
              QStringLiteral("??:??:??.??"));
}

// ---------------------------------------------------------------- tool bar

TEST_F(PlayerTest, ToolBarStepsTheSpeedAndSetsThePositionWithoutCallingBack)
{
    PlayerToolBar bar(m_player.get());
    EXPECT_EQ(bar.getSpeedBox()->currentText(), QStringLiteral("1x"));
    m_player->setPlayerSpeed(0.75f);
    // Choosing an entry goes through to the controller: index 2 stands for 0.5x and replaces the
    // 0.75 set just before.
    bar.getSpeedBox()->setCurrentIndex(2);
    EXPECT_FLOAT_EQ(m_player->getPlayerSpeed(), 0.5f);
    // More steps than the box has entries, to show that the speed stays at the last entry and does
    // not wrap round; the loop after it does the same downwards.
    for (int i = 0; i < 20; ++i) {
        m_player->sl_speedUp();
    }
    EXPECT_EQ(bar.getSpeedBox()->currentText(), QStringLiteral("12x"));
    EXPECT_FLOAT_EQ(m_player->getPlayerSpeed(), 12.0f);
    for (int i = 0; i < 20; ++i) {
        m_player->sl_speedDown();
    }
    EXPECT_EQ(bar.getSpeedBox()->currentText(), QStringLiteral("1/8x"));
    // An index beyond the list gives the factor of the last entry.
    EXPECT_FLOAT_EQ(PlayerToolBar::speedFactor(99), 12.0f);

    ShellRecording recording;
    recording.timesMs = ShellRecording::evenTimes(4, 40);
    ASSERT_TRUE(m_player->openUMRFile(writeRecording(recording)));
    EXPECT_EQ(bar.getSlider()->maximum(), 3);
    const int shownBefore = m_player->getCurrentFrameNumber();
    // This is how the controller moves the handle. It must not come back as a seek, or each shown
    // frame would ask for another.
    bar.sl_guiSetPlayerPos(2);
    EXPECT_EQ(bar.getSlider()->value(), 2);
    EXPECT_EQ(m_player->getCurrentFrameNumber(), shownBefore) << "no call back to the controller";
    bar.sl_guiSetPlayerTotal(1);
    EXPECT_EQ(bar.getSlider()->maximum(), 0);
    // The maximum is the number of frames less one, but never below 0: four frames give 3, one
    // gives 0, and none gives 0 as well.
    bar.sl_guiSetPlayerTotal(0);
    EXPECT_EQ(bar.getSlider()->maximum(), 0);
}

TEST_F(PlayerTest, TheShownFrameFollowsTheSliderHandleHoweverItMoves)
{
    ShellRecording recording;
    recording.timesMs = ShellRecording::evenTimes(40, 40);
    // Made after the controller and, as a local, gone before it, so the bar never outlives the
    // object it is connected to.
    auto bar = std::make_unique<PlayerToolBar>(m_player.get());
    bar->resize(1200, 40);
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    ASSERT_TRUE(m_player->openUMRFile(writeRecording(recording)));
    QSlider* slider = bar->getSlider();
    ASSERT_EQ(slider->maximum(), 39);
    struct Move {
        const char* name;
        std::function<void()> move;
    };
    // The moves run in this order and each starts where the one before ended: the page step back
    // needs the click to have moved right, and the arrow key steps left from the end.
    const Move moves[] = {
        {"a click on the groove right of the handle",
         [&] { QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 3, slider->height() / 2)); }},
        {"a page step back", [&] { slider->triggerAction(QAbstractSlider::SliderPageStepSub); }},
        {"the End key", [&] { QTest::keyClick(slider, Qt::Key_End); }},
        {"a step by the arrow key", [&] { QTest::keyClick(slider, Qt::Key_Left); }},
    };
    int before = m_player->getCurrentFrameNumber();
    for (const Move& m : moves) {
        m.move();
        // Without this check a handle that did not move would pass, since frame and handle would
        // still agree at the old place.
        EXPECT_NE(slider->value(), before) << m.name << ": the handle moved";
        EXPECT_EQ(m_player->getCurrentFrameNumber(), slider->value()) << m.name;
        EXPECT_FLOAT_EQ(pointX(m_player->getCurrentFrame()), recording.distanceOf(slider->value())) << m.name;
        EXPECT_EQ(m_player->getStatus(), 1) << m.name;
        before = slider->value();
    }

    // While playing, the replay goes on from where the handle was put.
    m_player->seekFrame(0u);
    m_player->sl_playPause();
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 3, slider->height() / 2));
    const int put = slider->value();
    // The replay has had hardly any time since frame 0, so a value of 5 or more comes from the
    // click.
    EXPECT_GE(put, 5);
    // Waits for a frame past the chosen place: it shows that the replay goes on from there and
    // neither stops nor returns to where it was.
    waitFor([&] { return m_player->getCurrentFrameNumber() > put || m_player->getStatus() != 2; });
    EXPECT_EQ(m_player->getStatus(), 2);
    EXPECT_GT(m_player->getCurrentFrameNumber(), put);
    EXPECT_EQ(slider->value(), m_player->getCurrentFrameNumber()) << "the handle follows the replay";
    m_player->sl_playPause();
    EXPECT_TRUE(m_dialogs->boxes.empty());
}
