/*
 * Follows log messages from the player to the places that show them: the trace log viewer, the
 * catcher that keeps text for viewers opened later, and the status bar. The fixture builds a
 * player with the catcher and the trace log's viewer kind registered; tests then deliver messages
 * and read the display through shownLines, which first runs the event loop because the display may
 * lag behind delivery. The status bar tests call the bar directly, except for the double click,
 * which opens and closes a viewer in the player.
 */
#include "EventPump.hpp"
#include "FakePlayer.hpp"
#include "ShotFile.hpp"

#include "viewers/FrameCatcherLogText.hpp"
#include "viewers/LogTableViewer.hpp"
#include "viewers/LogTextViewer.hpp"
#include "viewers/StatusBarViewer.hpp"
#include "viewers/ViewerSpecTemplate.hpp"

#include "research/messages/ApplicationOutputText.hpp"
#include "research/measurements/DeviceInfoSource.hpp"
#include "research/messages/LogMsg.hpp"
#include "ShotFile.hpp"

#include <QAction>
#include <QImage>
#include <QLayout>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <memory>

using testsupport::FakePlayer;
using vard::research::ApplicationOutputText;
using vard::research::LogMsg;

namespace {

boost::shared_ptr<LogMsg> logMessage(const std::string& text, vard::research::TraceLevel level = vard::research::TLNote)
{
    return boost::make_shared<LogMsg>(text, level);
}

// What the display shows once the event loop has run.
QStringList shownLines(LogTextViewer& viewer)
{
    QCoreApplication::processEvents();
    QStringList lines;
    const QTextDocument* doc = viewer.getTextDisplay()->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    // An empty QTextDocument still holds one empty block, so a single blank line counts as nothing
    // shown.
    if (lines.size() == 1 && lines[0].isEmpty()) {
        lines.clear();
    }
    return lines;
}

class TraceLogTest : public ::testing::Test
{
protected:
    // Setup is here and not in a constructor because ASSERT_TRUE returns from the function on
    // failure, which a constructor doesn't allow.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("log.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(700, 500);
        m_catcher = new FrameCatcherLogText(m_settings.get(), m_player.get(), m_player.get());
        // The catcher is registered before any viewer exists, so it collects messages from the
        // start and can fill a viewer opened later.
        m_player->addFrameCatcher(m_catcher);
        m_kind = new ViewerSpecTemplate<LogTextViewer>(m_player.get(), "tracelog", 1, ":/Resources/new/traceviewer.png",
                                                       "Trace Log", "Enable Trace Log", "Enable Trace Log", QString());
        m_player->addViewerSpec(m_kind);
        m_player->show();
    }

    // Returns null if no window was made or it holds another kind of widget, so callers assert on
    // the result before using it.
    LogTextViewer* openTraceLog()
    {
        QMdiSubWindow* window = m_kind->addNewViewer();
        return window != nullptr ? dynamic_cast<LogTextViewer*>(window->widget()) : nullptr;
    }

    // Members are destroyed in reverse, so the player goes before the settings it was given, and
    // the directory holding the settings file goes last.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
    FrameCatcherLogText* m_catcher = nullptr;
    ViewerSpecTemplate<LogTextViewer>* m_kind = nullptr;
};

TEST_F(TraceLogTest, ShortTextsAreLeftOutNulsRemovedAndTextsTrimmed)
{
    LogTextViewer* viewer = openTraceLog();
    ASSERT_NE(viewer, nullptr);
    // The explicit length keeps the embedded NULs, where a plain literal would end at the first
    // one. The text has 17 characters, so 18 takes in the closing NUL too: trimming before the
    // NULs are removed would stop at it and leave the blank and tab in front. Of the others, three
    // characters are too few and four are enough.
    for (const std::string& text : {std::string("ab"), std::string("abc"), std::string("abcd"),
                                    std::string("  pad\0ded\0 text \t", 18)}) {
        m_player->deliverMessage(logMessage(text), 1);
    }
    EXPECT_EQ(shownLines(*viewer), (QStringList{"abcd", "padded text"}));
}

TEST_F(TraceLogTest, ApplicationTextCarriesItsTypeNameAndOtherTypesNothing)
{
    LogTextViewer* viewer = openTraceLog();
    ASSERT_NE(viewer, nullptr);
    // The text "hi" would be too short as a log message, but here it is shown behind its type
    // name. The device list that follows is delivered the same way and must add no line.
    m_player->deliverMessage(boost::make_shared<ApplicationOutputText>("hi"), 0);
    m_player->deliverMessage(boost::make_shared<vard::research::DeviceInfoList>(), 0);
    EXPECT_EQ(shownLines(*viewer), QStringList{"DataTypeApplicationOutputText: hi"});

    using namespace vard::research;
    for (DataType type : {DataTypeLogError, DataTypeLogWarning, DataTypeLogNote, DataTypeLogDebug,
                          DataTypeApplicationOutputText}) {
        EXPECT_TRUE(viewer->isInterestedInType(type)) << type;
    }
    for (DataType type : {DataTypeScanPointList, DataTypeSystemState2, DataTypeObjectList}) {
        EXPECT_FALSE(viewer->isInterestedInType(type)) << type;
    }
}

TEST_F(TraceLogTest, KeepsTheNewest30LinesAndShowsMarkupLiterally)
{
    LogTextViewer* viewer = openTraceLog();
    ASSERT_NE(viewer, nullptr);
    // One line per pass of the event loop.
    for (int i = 1; i <= 31; ++i) {
        m_player->deliverMessage(logMessage("line " + std::to_string(i)), 1);
        QCoreApplication::processEvents();
    }
    QStringList lines = shownLines(*viewer);
    ASSERT_EQ(lines.size(), 30);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 31");

    // A storm between two passes, with a two-line text among the last ones.
    for (int i = 1; i <= 100; ++i) {
        // The limit counts lines, not messages. Counting back from the end, 100 to 96 make five
        // lines and 95 makes two, which leaves 23 for 94 down to 72; "storm 95a" is therefore at
        // index 23.
        m_player->deliverMessage(logMessage(i == 95 ? "storm 95a\nstorm 95b" : "storm " + std::to_string(i)), 1);
    }
    lines = shownLines(*viewer);
    ASSERT_EQ(lines.size(), 30);
    EXPECT_EQ(lines.front(), "storm 72");
    EXPECT_EQ(lines[23], "storm 95a");
    EXPECT_EQ(lines[24], "storm 95b");
    EXPECT_EQ(lines.back(), "storm 100");

    // Read as HTML, the tags would vanish from the text and &amp; would turn into a single
    // character; the line has to come back unchanged.
    const std::string markup = "<b>bold</b> <img src=\"file:///etc/hostname\"> &amp;";
    m_player->deliverMessage(logMessage(markup, vard::research::TLError), 1);
    lines = shownLines(*viewer);
    EXPECT_EQ(lines.back(), QString::fromStdString(markup));
    EXPECT_TRUE(viewer->getTextDisplay()->toPlainText().contains("<img src="));

    m_player->getViewerWindow(viewer)->resize(600, 420);
    const QImage shot = m_player->grab().toImage();
    shot.save(testsupport::shotPath(QStringLiteral("tracelog")));
    EXPECT_FALSE(shot.isNull());
}

TEST_F(TraceLogTest, OpenedLateItStartsWithTheCatchersText)
{
    // The catcher drops the two-letter text but keeps "one", which a viewer receiving it live
    // would leave out as it does "abc". The length 6 again preserves the NUL inside the last text.
    for (const std::string& text : {std::string("one"), std::string("xy"), std::string(" two\0 ", 6)}) {
        m_player->deliverMessage(logMessage(text), 1);
    }
    EXPECT_EQ(m_catcher->getLogText(), "one\ntwo");
    LogTextViewer* viewer = openTraceLog();
    ASSERT_NE(viewer, nullptr);
    // The viewer takes over the catcher's text as it stands, three-letter lines included, and
    // later messages are added below without repeating it.
    EXPECT_EQ(shownLines(*viewer), (QStringList{"one", "two"}));
    m_player->deliverMessage(logMessage("three"), 1);
    EXPECT_EQ(shownLines(*viewer), (QStringList{"one", "two", "three"}));
}

TEST_F(TraceLogTest, LongLinesShowTheirStartsWithTheNewestLineInView)
{
    const std::string tail(300, 'x');
    // Delivered before the viewer is open, so these lines reach it through the catcher; the one
    // sent further down arrives live. Both ways must leave the view at the start of the line.
    for (int i = 1; i <= 20; ++i) {
        m_player->deliverMessage(logMessage("early " + std::to_string(i) + " " + tail), 1);
    }
    LogTextViewer* viewer = openTraceLog();
    ASSERT_NE(viewer, nullptr);
    m_player->getViewerWindow(viewer)->setGeometry(0, 0, 300, 160);
    // Positions and scroll ranges mean little until the window has been laid out, so the test
    // waits for it to be exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_player.get()));
    QPlainTextEdit* text = viewer->getTextDisplay();
    // The character at the left edge of the newest line.
    auto firstShownCharacter = [text] {
        QCoreApplication::processEvents();
        const QTextBlock last = text->document()->lastBlock();
        const QTextCursor atLeft =
            text->cursorForPosition(QPoint(2, text->cursorRect(QTextCursor(last)).center().y()));
        // Gives 0 if the line is seen from its first character, a higher number if the view is
        // scrolled to the right, and -1 if another line stands at that height.
        return atLeft.block() == last ? atLeft.positionInBlock() : -1;
    };
    auto newestLineShown = [text] {
        // cursorRect is in viewport coordinates, so contains() fails when the line's start is
        // scrolled out in either direction.
        const QRect line = text->cursorRect(QTextCursor(text->document()->lastBlock()));
        return text->viewport()->rect().contains(line);
    };
    // Checked first because a scroll value of 0 says nothing if there is no room to scroll.
    EXPECT_GT(text->horizontalScrollBar()->maximum(), 0) << "the lines are wider than the window";
    EXPECT_EQ(text->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(firstShownCharacter(), 0);
    EXPECT_TRUE(newestLineShown());

    m_player->deliverMessage(logMessage("late " + tail), 1);
    // The new line may take more than one pass of the event loop to appear, so this polls with a
    // limit of 5000 ms.
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return text->document()->lastBlock().text().startsWith("late "); },
                                             5000))
        << "newest line: " << text->document()->lastBlock().text().left(40).toStdString();
    EXPECT_EQ(text->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(firstShownCharacter(), 0);
    EXPECT_TRUE(newestLineShown());
    m_player->grab().save(testsupport::shotPath(QStringLiteral("tracelog-long")));
}

TEST_F(TraceLogTest, CatcherKeepsABoundedTail)
{
    // Enough messages to pass the upper bound, so trimming must have happened at least once.
    // Anywhere from kMaxLines to twice that may remain, which leaves the catcher free to trim in
    // batches.
    const int total = 2 * FrameCatcherLogText::kMaxLines + 5;
    for (int i = 0; i < total; ++i) {
        // Calls the catcher directly, without the player in between.
        m_catcher->newMessage(logMessage("message " + std::to_string(i)), 1);
    }
    const QStringList lines = m_catcher->getLogText().split('\n');
    EXPECT_LE(lines.size(), 2 * FrameCatcherLogText::kMaxLines);
    EXPECT_GE(lines.size(), FrameCatcherLogText::kMaxLines);
    EXPECT_EQ(lines.back(), QString("message %1").arg(total - 1));
    // Messages count from 0, so if n lines remain, the oldest must be number total - n. With a
    // total of 205 and 150 lines left, that is "message 55".
    EXPECT_EQ(lines.front(), QString("message %1").arg(total - lines.size()));
    m_catcher->reset();
    EXPECT_TRUE(m_catcher->getLogText().isEmpty());
}

TEST_F(TraceLogTest, StatusBarShowsTheLastTraceForItsTimeAndItsDoubleClickTogglesTheTraceLog)
{
    StatusBarViewer bar(m_player.get());
    EXPECT_EQ(bar.getMessageTime(), std::chrono::milliseconds(10000));
    EXPECT_FALSE(bar.isSizeGripEnabled());
    bar.resize(500, 24);
    bar.show();
    // Four seconds a message: the newer one is looked at after 4.5 s, when
    // the first would be gone, and 2 s before its own time ends, room for a
    // loaded machine's late timers.
    bar.setMessageTime(std::chrono::milliseconds(4000));

    // Only log messages belong in the bar, so other text leaves it empty.
    bar.onNewLogMessage(ApplicationOutputText("not a log"), 0);
    EXPECT_TRUE(bar.currentMessage().isEmpty());
    // The shared_ptr is a temporary that lasts until the end of this statement, so the bar can't
    // rely on the message object after the call returns.
    bar.onNewLogMessage(*logMessage("disk <b>full</b>"), 2);
    EXPECT_EQ(bar.currentMessage(), "Last Trace: disk <b>full</b>");
    bar.grab().save(testsupport::shotPath("statusbar"));
    QTest::qWait(2500);
    bar.onNewLogMessage(*logMessage("newer"), 2);
    QTest::qWait(2000);
    EXPECT_EQ(bar.currentMessage(), "Last Trace: newer") << "a newer message restarts the time";
    // The 30 s is an upper limit for slow machines; the wait ends as soon as the message is gone.
    EXPECT_TRUE(testsupport::pumpEventsUntil([&] { return bar.currentMessage().isEmpty(); }, 30000))
        << "still shown: " << bar.currentMessage().toStdString();

    // The double click acts on the player's viewers, so the test starts from none: the first click
    // opens a trace log and checks its menu action, the second undoes both.
    ASSERT_TRUE(m_player->getViewers().empty());
    QTest::mouseDClick(&bar, Qt::LeftButton);
    ASSERT_EQ(m_player->getViewers().size(), 1u);
    EXPECT_NE(dynamic_cast<LogTextViewer*>(m_player->getViewers()[0]), nullptr);
    EXPECT_TRUE(m_kind->getAction()->isChecked());
    QTest::mouseDClick(&bar, Qt::LeftButton);
    // Closing may leave work to the event loop, so it runs before the viewers are counted again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_player->getViewers().empty());
    EXPECT_FALSE(m_kind->getAction()->isChecked());
}

// The bar shows the log text whole: a trace line with its time, source,
// revision, line and level fields, and a log shape with its drawing
// properties.
TEST_F(TraceLogTest, StatusBarShowsTheWholeLogText)
{
    StatusBarViewer bar(m_player.get());
    bar.resize(900, 24);
    bar.show();
    const std::string lines[] = {
        "18:27:08.823673\tDevicePlayer.cpp\tr42325 (1.0.3)\t752\tWarning\tDisconnecting device\n",
        "Error\tNo scanner answered",
        "12:00:00.000001\tShape.cpp\tr1 (1.0)\t9\tDebug\tCircle###color=red",
        "Entering the S-curve",
    };
    for (const std::string& line : lines) {
        bar.onNewLogMessage(*logMessage(line), 1);
        // Compared with tabs and final newline included, so nothing may be trimmed or split off on
        // the way to the bar.
        EXPECT_EQ(bar.currentMessage(), QStringLiteral("Last Trace: ") + QString::fromStdString(line)) << line;
    }
    // Shows the first line once more, because the loop ended on another one and the picture is
    // meant to hold the full trace line.
    bar.onNewLogMessage(*logMessage(lines[0]), 1);
    bar.grab().save(testsupport::shotPath("statusbar-trace-line"));
}

TEST_F(TraceLogTest, LogTableViewerHoldsAnEmptyTable)
{
    // Built straight from its constructor, without a viewer kind or a window in the player. No
    // frame or message is delivered, so the table has no rows.
    LogTableViewer viewer(m_settings.get(), "Log Table", m_player.get());
    EXPECT_EQ(viewer.getViewerFlags(), 0u);
    ASSERT_NE(viewer.getTable(), nullptr);
    EXPECT_EQ(viewer.getTable()->rowCount(), 0);
    EXPECT_EQ(viewer.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
}

} // namespace
