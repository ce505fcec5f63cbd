// Bookmarks: the entry file format, the strip's order and columns, its
// layout and painting as a user sees it, dragging a bar's ends, creating by
// double click, loading and saving, and the bookmark viewer.
#include "EventPump.hpp"
#include "FakePlayer.hpp"
#include "ScriptedDialogs.hpp"
#include "ShellRecordings.hpp"
#include "TextFit.hpp"
#include "shell/BookmarkEdit.hpp"
#include "shell/BookmarkEntry.hpp"
#include "shell/BookmarkWidget.hpp"
#include "shell/BookmarkWithButtons.hpp"
#include "shell/Player.hpp"
#include "shell/ViewerBookmark.hpp"
#include "support/InputDeadline.hpp"
#include "support/RecordingBuilder.hpp"
#include "viewers/ViewerSpec.hpp"
#include "ShotFile.hpp"

#include "research/runtime/BoundedTextReader.hpp"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

using vard::research::BookmarkEntry;
using testsupport::ScriptedDialogs;

namespace {

// Parses entry-file text from memory. A broken entry ends the reading quietly and shows up as a
// shorter list, while a line over the length bound leaves here as an exception, so tests of that
// bound call loadEntries themselves.
std::list<BookmarkEntry> bookmarksFrom(const std::string& text)
{
    std::istringstream in(text);
    std::list<BookmarkEntry> entries;
    BookmarkEntry::loadEntries(in, entries);
    return entries;
}

// The counterpart of bookmarksFrom: it gives the exact bytes a save would write, so tests can
// compare whole files as strings.
std::string bookmarksText(const std::list<BookmarkEntry>& entries)
{
    std::ostringstream out;
    BookmarkEntry::saveEntries(out, entries);
    return out.str();
}

// A strip of `frames` frames, 410 x 240 pixels: 4 pixels a frame for 100.
struct BookmarkStrip {
    // A margin of 5 pixels on each side leaves 400 of the 410 for frames, so with 100 frames frame
    // f starts at x = 5 + 4 * f; with 200 frames it is 2 pixels a frame. The wait comes last
    // because tests read bar rectangles and send mouse events at once. The check is an EXPECT
    // since ASSERT macros cannot be used in a constructor.
    explicit BookmarkStrip(int frames) : widget(nullptr, nullptr, Qt::WindowFlags(), frames)
    {
        widget.resize(410, 240);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    // The index is a position in the strip's list, not a bookmark id, and is not checked: i must
    // be below the number of entries.
    const BookmarkEntry& entry(std::size_t i) const { return *std::next(widget.getEntries().begin(), static_cast<long>(i)); }
    BookmarkWidget widget;
};

// Answers the edit dialogs of a test and records what they offered.
class BookmarkEditScript
{
public:
    // Installs a callback that holds this object's address, so the object must stay where it was
    // built and live as long as dialogs may open. ok is the answer given to each dialog; an empty
    // title leaves the dialog's own title alone.
    BookmarkEditScript(bool ok, QString title = QString()) : m_ok(ok), m_title(std::move(title))
    {
        BookmarkEdit::setScript([this](BookmarkEdit& dialog) {
            // The offered range is read before anything is changed, so tests see what the widget
            // proposed.
            offeredStart = dialog.startFrameSpin->value();
            offeredEnd = dialog.endFrameSpin->value();
            ++calls;
            if (!m_title.isEmpty()) {
                dialog.titleEdit->setText(m_title);
            }
            return m_ok;
        });
    }
    // The script is shared by all edit dialogs and points to this object; without the reset a
    // later dialog would call into a destroyed script.
    ~BookmarkEditScript() { BookmarkEdit::setScript({}); }
    // No offered frame is negative, so -1 means that no dialog has opened yet.
    int offeredStart = -1;
    int offeredEnd = -1;
    int calls = 0;

private:
    bool m_ok;
    QString m_title;
};

} // namespace

TEST(BookmarkFileTest, EntriesRoundTripWithEmptyValuesAndMultiLineDescriptions)
{
    BookmarkEntry empty;
    BookmarkEntry named(QStringLiteral("overtaking"), 12, 40);
    named.setDescription(QStringLiteral("truck on the left\nrain"));
    const std::string text = bookmarksText({empty, named});
    // The first 73 bytes are the whole empty entry, nine lines from BOOKMARK to the second
    // <empty>. Comparing them fixes the indentation, one blank before a keyword and two before a
    // value, and not just the round trip.
    EXPECT_EQ(text.substr(0, 73), std::string("BOOKMARK\n title\n  <empty>\n startFrame\n  0\n endFrame\n  0\n descr\n  "
                                              "<empty>\n"));
    const auto back = bookmarksFrom(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back.front().getTitle().isEmpty());
    EXPECT_TRUE(back.front().getDescription().isEmpty());
    // Ids are not in the file; reading numbers the entries by position from 0, so the second entry
    // below gets 1.
    EXPECT_EQ(back.front().getId(), 0u);
    EXPECT_EQ(back.back().getTitle(), QStringLiteral("overtaking"));
    EXPECT_EQ(back.back().getStartFrame(), 12u);
    EXPECT_EQ(back.back().getEndFrame(), 40u);
    EXPECT_EQ(back.back().getDescription(), QStringLiteral("truck on the left\nrain"));
    EXPECT_EQ(back.back().getId(), 1u);
    // The column belongs to the strip's layout and not to the file, so an entry fresh from reading
    // still has -1.
    EXPECT_EQ(back.back().getColumn(), -1);
}

// Any text of a title or description reads back unchanged, and a save, load
// and save gives the same bytes.
TEST(BookmarkFileTest, EveryTextReadsBackUnchanged)
{
    // Each text collides with some part of the format: an entry keyword, the line ends, the quotes
    // and backslashes, the <empty> word that stands for no text, or the two blanks before a value.
    // The last one checks characters outside ASCII.
    const QString texts[] = {
        QStringLiteral("line one\nBOOKMARK\nline three"), // a line that looks like the next entry
        QStringLiteral("ends in CR\r"),
        QStringLiteral("CR\r\nLF pairs\r\n"),
        QStringLiteral("\"quoted\" and a \\ backslash"),
        QStringLiteral("<empty>"),
        QStringLiteral("\n"),
        QStringLiteral("  two leading blanks"),
        QStringLiteral("trailing \\"),
        QStringLiteral("\"\""),
        QString::fromUtf8("Stra\u00dfe, \u00b5s"),
    };
    std::list<BookmarkEntry> entries;
    unsigned frame = 0;
    for (const QString& text : texts) {
        // The ranges 0 to 3, 10 to 13 and so on up to 90 to 93 rise with the index, so the n-th
        // entry belongs to the n-th text when the results are compared below.
        BookmarkEntry e(text, frame, frame + 3);
        e.setDescription(text);
        entries.push_back(e);
        frame += 10;
    }
    const std::string saved = bookmarksText(entries);
    const auto back = bookmarksFrom(saved);
    ASSERT_EQ(back.size(), entries.size());
    auto it = back.begin();
    for (const QString& text : texts) {
        EXPECT_EQ(it->getTitle(), text);
        EXPECT_EQ(it->getDescription(), text);
        ++it;
    }
    // Equal texts would not be enough here: this also requires that reading loses nothing the
    // writer needs to choose the same form again.
    EXPECT_EQ(bookmarksText(back), saved);
    // Plain texts keep the plain nine-line form.
    EXPECT_EQ(bookmarksText({BookmarkEntry(QStringLiteral("overtaking"), 1, 2)}),
              "BOOKMARK\n title\n  overtaking\n startFrame\n  1\n endFrame\n  2\n descr\n  <empty>\n");
}

// Files of the older form: multi-line descriptions up to the next entry, a
// last entry without a final line feed, and line ends of CR LF.
TEST(BookmarkFileTest, FilesOfTheOlderFormStillRead)
{
    // The first description runs on in a line without indentation and ends where the next BOOKMARK
    // line begins. The second title starts with a quote that is never closed, so it must be taken
    // as plain text, quote included.
    const std::string older = "BOOKMARK\n title\n  a\n startFrame\n  1\n endFrame\n  2\n descr\n  first\nsecond\n"
                              "BOOKMARK\n title\n  \"b\n startFrame\n  3\n endFrame\n  4\n descr\n  no line feed";
    auto entries = bookmarksFrom(older);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().getDescription(), QStringLiteral("first\nsecond"));
    EXPECT_EQ(entries.back().getTitle(), QStringLiteral("\"b"));
    EXPECT_EQ(entries.back().getDescription(), QStringLiteral("no line feed"));

    // The CR has to go from keywords and numbers as well as from texts, otherwise the first
    // keyword would already fail to match.
    entries = bookmarksFrom("BOOKMARK\r\n title\r\n  c\r\n startFrame\r\n  5\r\n endFrame\r\n  6\r\n descr\r\n"
                            "  x\r\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().getTitle(), QStringLiteral("c"));
    EXPECT_EQ(entries.front().getDescription(), QStringLiteral("x"));
}

// Each case puts a complete entry before a second piece that cannot be read as an entry. The
// reader reports nothing: the broken entry is dropped whole, and the good one must come back
// untouched, with no part of the broken text added to its description.
TEST(BookmarkFileTest, ReadingEndsAtTheFirstBrokenEntryAndKeepsTheOnesBefore)
{
    const std::string first = "BOOKMARK\n title\n  a\n startFrame\n  1\n endFrame\n  2\n descr\n  x\n";
    // The frame number 4294967296 is 2^32, one more than a 32-bit unsigned value can hold; it must
    // end the reading and not wrap round to 0. The empty second piece is the plain case in which
    // nothing is wrong.
    struct Case {
        const char* what;
        std::string second;
    } cases[] = {
        {"no descr line", "BOOKMARK\n title\n  b\n startFrame\n  3\n endFrame\n  4\n"},
        {"wrong keyword", "BOOKMARK\n name\n  b\n startFrame\n  3\n endFrame\n  4\n descr\n  y\n"},
        {"negative frame", "BOOKMARK\n title\n  b\n startFrame\n  -3\n endFrame\n  4\n descr\n  y\n"},
        {"number too large", "BOOKMARK\n title\n  b\n startFrame\n  4294967296\n endFrame\n  4\n descr\n  y\n"},
        {"cut off", "BOOKMARK\n title\n  b\n startFr"},
        {"nothing more", ""},
    };
    for (const Case& c : cases) {
        const auto entries = bookmarksFrom(first + c.second);
        // This must stop the test on a mismatch, because front() on an empty list is undefined.
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries.front().getTitle(), QStringLiteral("a")) << c.what;
        EXPECT_EQ(entries.front().getDescription(), QStringLiteral("x")) << c.what;
    }
}

// Unlike a broken entry, an overlong line raises an exception that carries the line number,
// counted from 1 over the whole input. The bound covers the line with its two leading blanks but
// without the line feed, which is why the longest text that fits is kBound - 2 characters.
TEST(BookmarkFileTest, ALineBeyondTheBoundEndsTheReadingWithItsNumber)
{
    constexpr std::size_t kBound = vard::research::BoundedTextReader::kBookmarkLineBytes;
    const std::string first = "BOOKMARK\n title\n  a\n startFrame\n  1\n endFrame\n  2\n descr\n  x\n";
    // A description line of the bound (two blanks and the text) reads.
    const std::string longest(kBound - 2, 'd');
    auto entries = bookmarksFrom(first + "BOOKMARK\n title\n  b\n startFrame\n  3\n endFrame\n  4\n descr\n  " +
                                 longest + "\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.back().getDescription().size(), static_cast<qsizetype>(longest.size()));

    // One byte more, in a title, a description or a line of the older form's
    // description, ends the reading there; the entries before it stay, the
    // one it belongs to does not.
    const struct {
        const char* what;
        std::string second;
        std::size_t line;
    } cases[] = {
        {"title", "BOOKMARK\n title\n  " + longest + "t\n startFrame\n  3\n", 12},
        {"description", "BOOKMARK\n title\n  b\n startFrame\n  3\n endFrame\n  4\n descr\n  " + longest + "d\n", 18},
        {"description's next line", "BOOKMARK\n title\n  b\n startFrame\n  3\n endFrame\n  4\n descr\n  c\n" +
                                        std::string(kBound + 1, 'n') + "\n",
         19},
        {"no line feed at all", "BOOKMARK\n" + std::string(20 * kBound, '\0'), 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(first + c.second);
        std::list<BookmarkEntry> read;
        // The list is filled while reading, so the entries finished before the exception are still
        // in it afterwards and can be checked below.
        try {
            BookmarkEntry::loadEntries(in, read);
            ADD_FAILURE() << "no refusal";
        } catch (const vard::research::TextLineTooLongException& e) {
            EXPECT_EQ(e.getLineNumber(), c.line);
        }
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read.front().getTitle(), QStringLiteral("a"));
    }
}

// The comparison looks at the centre first and at the start when the centres are equal: a goes
// before b because 10 < 15, and c before a because 0 < 10. The last check shows that the centre
// outranks the start: the range 30 to 10 has centre 20 and goes before 21 to 21, although it
// starts later.
TEST(BookmarkFileTest, TheStripOrderIsByCentreThenByStart)
{
    const BookmarkEntry a(QString(), 10, 30);  // centre 20
    const BookmarkEntry b(QString(), 15, 25);  // centre 20
    const BookmarkEntry c(QString(), 0, 41);   // centre 20 (rounded down)
    const BookmarkEntry d(QString(), 21, 21);
    EXPECT_TRUE(BookmarkEntry::lessCenterFn(a, b));
    EXPECT_FALSE(BookmarkEntry::lessCenterFn(b, a));
    EXPECT_TRUE(BookmarkEntry::lessCenterFn(c, a));
    EXPECT_TRUE(BookmarkEntry::lessCenterFn(b, d));
    // An end before the start (the dialog allows it) gives a centre before it.
    EXPECT_TRUE(BookmarkEntry::lessCenterFn(BookmarkEntry(QString(), 30, 10), BookmarkEntry(QString(), 21, 21)));
}

TEST(BookmarkStripTest, ColumnsFollowWhetherAnEndFallsIntoTheOtherRange)
{
    // The order of adding matters. With 0 to 100 first and 40 to 60 second, neither 0 nor 100 lies
    // in 40 to 60, and one column is enough. Added the other way round, 40 and 60 both lie in 0 to
    // 100, and there are two. In the third case 100 lies in 90 to 120; in the fourth the ranges
    // are apart.
    struct Case {
        unsigned s1, e1, s2, e2;
        int columns;
    } cases[] = {
        {0, 100, 40, 60, 1},
        {40, 60, 0, 100, 2},
        {0, 100, 90, 120, 2},
        {0, 10, 20, 30, 1},
    };
    for (const Case& c : cases) {
        // A new strip for each case, with 200 frames so that the end frame 120 exists.
        BookmarkStrip strip(200);
        strip.widget.addBookmark(QStringLiteral("one"), c.s1, c.e1, QString());
        strip.widget.addBookmark(QStringLiteral("two"), c.s2, c.e2, QString());
        EXPECT_EQ(strip.widget.getColumnCount(), c.columns) << c.s1 << " " << c.s2;
        // A second column makes the bars thinner, 12 pixels in place of 22, so the height shows
        // that the column count has reached the layout.
        const int barHeight = strip.entry(0).getBarRect().height();
        EXPECT_EQ(barHeight, c.columns == 1 ? 22 : 12) << c.s1 << " " << c.s2;
    }
}

TEST(BookmarkStripTest, AGrabShowsTheBarColoursTitlesAndTheBlueMarkerOfTheCurrentFrame)
{
    BookmarkStrip strip(100);
    strip.widget.addBookmark(QStringLiteral("first"), 10, 30, QString());
    strip.widget.addBookmark(QStringLiteral("second"), 60, 90, QString());
    strip.widget.setCurrentFrameIdx(50);
    const QImage shot = strip.widget.grab().toImage();
    // The picture is stored for a person to look at; the checks below read single pixels and
    // compare nothing with a stored image.
    shot.save(testsupport::shotPath(QStringLiteral("bookmark-strip")));
    const int baseline = strip.widget.getBarBaseline();
    // This gives 218, so the bar colours are sampled at y = 208, halfway up the band.
    EXPECT_EQ(baseline, 240 - 5 - 15 - 2);
    // Bars at 5 + 4 x frame, one band of 20 pixels over the baseline.
    EXPECT_EQ(shot.pixelColor(5 + 4 * 20, baseline - 10), QColor(QStringLiteral("green")));
    // Frame 75 is the middle of the second bar, at x = 305. The next check takes frame 45, at x =
    // 185, in the gap between the bars, so a strip painted green all over would not pass.
    EXPECT_EQ(shot.pixelColor(5 + 4 * 75, baseline - 10), QColor(QStringLiteral("red")));
    EXPECT_NE(shot.pixelColor(5 + 4 * 45, baseline - 10), QColor(QStringLiteral("green")));
    // The marker: a triangle on the bottom margin with its tip over frame 50.
    EXPECT_EQ(shot.pixelColor(5 + 4 * 50, 240 - 8), QColor(QStringLiteral("blue")));
    EXPECT_NE(shot.pixelColor(5 + 4 * 40, 240 - 8), QColor(QStringLiteral("blue")));
    // Some title text is drawn in black above the bars.
    bool black = false;
    const QRect label = strip.entry(0).getLabelRect();
    // The exact place of the letters depends on the font, so the whole label rectangle is
    // searched, up to the first dark pixel. The limit of 80 out of 255 also accepts the greyish
    // edge pixels of smoothed text.
    for (int x = label.left(); x <= label.right() && !black; ++x) {
        for (int y = label.top(); y <= label.bottom() && !black; ++y) {
            black = shot.pixelColor(x, y).value() < 80;
        }
    }
    EXPECT_TRUE(black);
}

// Three drags in a row on one bookmark, each building on the range the last one left: 20 to 40
// becomes 10 to 10, is widened to 10 to 50 by hand, then grows to 10 to 99 and at last to 0 to 99.
TEST(BookmarkStripTest, DraggingABarsEndsMovesThemAndStopsAtTheFirstAndLastFrame)
{
    BookmarkStrip strip(100);
    strip.widget.addBookmark(QStringLiteral("range"), 20, 40, QString());
    const QRect bar = strip.entry(0).getBarRect();
    // 85 is 5 + 4 * 20 and 165 is 5 + 4 * 40. QRect::right() is the last pixel inside the
    // rectangle, so a press on it still hits the bar.
    ASSERT_EQ(bar.left(), 85);
    ASSERT_EQ(bar.right(), 165);
    const int y = bar.center().y();
    // Within 3 pixels of the right end, dragged left past the start.
    QTest::mousePress(&strip.widget, Qt::LeftButton, {}, QPoint(bar.right() - 3, y));
    QTest::mouseMove(&strip.widget, QPoint(5 + 4 * 10, y));
    QTest::mouseRelease(&strip.widget, Qt::LeftButton, {}, QPoint(5 + 4 * 10, y));
    // The end was pulled to frame 10, before the start at 20. The start goes along with it, so
    // dragging never leaves this range reversed.
    EXPECT_EQ(strip.entry(0).getStartFrame(), 10u);
    EXPECT_EQ(strip.entry(0).getEndFrame(), 10u);

    // Changing the entry directly does not move its bar; updateEntries must run before the
    // rectangle is read again, or the next press would aim at the old place.
    strip.widget.getEntryById(strip.entry(0).getId())->setEndFrame(50);
    strip.widget.updateEntries();
    const QRect wide = strip.entry(0).getBarRect();
    QTest::mousePress(&strip.widget, Qt::LeftButton, {}, QPoint(wide.right(), y));
    // x = 409 already stands for frame (409 - 5) / 4 = 101, past the last frame 99, and x = 2000
    // is far outside the widget. Both must be held at 99, also on release.
    QTest::mouseMove(&strip.widget, QPoint(409, y));
    QTest::mouseMove(&strip.widget, QPoint(2000, y));
    QTest::mouseRelease(&strip.widget, Qt::LeftButton, {}, QPoint(2000, y));
    EXPECT_EQ(strip.entry(0).getEndFrame(), 99u);
    const QRect longer = strip.entry(0).getBarRect();
    QTest::mousePress(&strip.widget, Qt::LeftButton, {}, QPoint(longer.left() + 2, y));
    // The same at the other side: x = 1 lies in the left margin and -300 outside the widget, and
    // either would give a frame below 0.
    QTest::mouseMove(&strip.widget, QPoint(1, y));
    QTest::mouseMove(&strip.widget, QPoint(-300, y));
    QTest::mouseRelease(&strip.widget, Qt::LeftButton, {}, QPoint(-300, y));
    EXPECT_EQ(strip.entry(0).getStartFrame(), 0u);
    EXPECT_EQ(strip.entry(0).getEndFrame(), 99u);
}

TEST(BookmarkStripTest, ClickingABarsMiddleSeeksItsFirstFrame)
{
    BookmarkStrip strip(100);
    strip.widget.addBookmark(QStringLiteral("range"), 20, 40, QString());
    QSignalSpy seek(&strip.widget, &BookmarkWidget::sig_seekFrame);
    // The centre is far enough from both ends not to count as a grip. It lies over frame 30, so
    // the expected 20 shows that the bar's start is sought and not the frame under the pointer.
    QTest::mouseClick(&strip.widget, Qt::LeftButton, {}, strip.entry(0).getBarRect().center());
    ASSERT_EQ(seek.count(), 1);
    EXPECT_EQ(seek.front().front().toInt(), 20);
    EXPECT_EQ(strip.entry(0).getEndFrame(), 40u);
}

TEST(BookmarkStripTest, ADoubleClickOnTheFreeStripOffersTwelveFramesUpToTheLast)
{
    BookmarkStrip strip(100);
    BookmarkEditScript dialog(true, QStringLiteral("new"));
    // x = 366 lies one pixel into frame 90, as (366 - 5) / 4 rounds down to 90. The strip has no
    // bars yet, so every place on it is free.
    QTest::mouseDClick(&strip.widget, Qt::LeftButton, {}, QPoint(5 + 4 * 90 + 1, 100));
    EXPECT_EQ(dialog.offeredStart, 90);
    // The proposed range would run past the end of the recording, so its end is cut to the last
    // frame, 99.
    EXPECT_EQ(dialog.offeredEnd, 99);
    ASSERT_EQ(strip.widget.getEntries().size(), 1u);
    EXPECT_EQ(strip.entry(0).getTitle(), QStringLiteral("new"));
    // Bookmarks made in the strip are numbered from 1, while BookmarkEntry::loadEntries numbers
    // from 0.
    EXPECT_EQ(strip.entry(0).getId(), 1u);

    strip.widget.setCurrentFrameIdx(30);
    strip.widget.createBookmarkForCurrentFrame();
    EXPECT_EQ(dialog.offeredStart, 30);
    // Here nothing is cut: the range offered for the current frame 30 ends 24 frames later, at 54.
    EXPECT_EQ(dialog.offeredEnd, 54);
    EXPECT_EQ(strip.widget.getEntries().size(), 2u);
}

TEST(BookmarkStripTest, WithoutFramesTheStripDrawsNoMarkerAndIgnoresTheMouse)
{
    // Both -1 and 0 mean that there is nothing to mark. A current frame index is set all the same,
    // because it must not bring the marker back.
    for (int frames : {-1, 0}) {
        BookmarkStrip strip(frames);
        BookmarkEditScript dialog(true);
        strip.widget.setCurrentFrameIdx(7);
        // The script would accept a dialog at once, so one opened by mistake would show up in
        // dialog.calls and not block the test.
        QTest::mouseDClick(&strip.widget, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mousePress(&strip.widget, Qt::LeftButton, {}, QPoint(100, 210));
        QTest::mouseMove(&strip.widget, QPoint(200, 210));
        strip.widget.createBookmarkForCurrentFrame();
        EXPECT_EQ(dialog.calls, 0) << frames;
        const QImage shot = strip.widget.grab().toImage();
        // This is the pixel row in which the grab test finds the marker. With no frames there is
        // no x to expect it at, so the whole row is searched.
        for (int x = 0; x < shot.width(); ++x) {
            ASSERT_NE(shot.pixelColor(x, 240 - 8), QColor(QStringLiteral("blue"))) << frames << " " << x;
        }
    }
}

TEST(BookmarkStripTest, LoadingAnUnopenableFileKeepsTheBookmarksAndSavingRoundTrips)
{
    ScriptedDialogs::Guard dialogs;
    testsupport::TempDir dir;
    BookmarkStrip strip(100);
    strip.widget.addBookmark(QStringLiteral("keep"), 1, 5, QStringLiteral("note"));
    strip.widget.addBookmark(QString(), 50, 70, QString());
    const QString missing = QString::fromStdString(dir.file("missing.bookmarks").string());
    EXPECT_FALSE(strip.widget.loadBookmarkFile(missing));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("File Error"));
    // Just the beginning is compared, as the reason after the bracket comes from the failed
    // opening and may differ between systems.
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(
        QStringLiteral("<qt><p>An error occurred while reading file \"%1\"(").arg(missing)));
    EXPECT_EQ(strip.widget.getEntries().size(), 2u);

    const QString file = QString::fromStdString(dir.file("drive.bookmarks").string());
    EXPECT_TRUE(strip.widget.saveBookmarkFile(file));
    BookmarkStrip other(100);
    // Loading replaces the strip's bookmarks and does not add to them: a merge would give three
    // entries below.
    other.widget.addBookmark(QStringLiteral("replaced"), 3, 4, QString());
    EXPECT_TRUE(other.widget.loadBookmarkFile(file));
    ASSERT_EQ(other.widget.getEntries().size(), 2u);
    EXPECT_EQ(other.entry(0).getTitle(), QStringLiteral("keep"));
    EXPECT_EQ(other.entry(0).getDescription(), QStringLiteral("note"));
    EXPECT_TRUE(other.entry(1).getTitle().isEmpty());

    // Without this the box from the failed load would be counted again for the failed save.
    dialogs->boxes.clear();
    EXPECT_FALSE(strip.widget.saveBookmarkFile(QString::fromStdString(dir.file("no/such/folder.bookmarks").string())));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(QStringLiteral("<qt><p>An error occurred while writing file")));
}

// A FIFO without a writer blocks whoever opens it for reading, and /dev/zero delivers bytes for
// ever without a line feed. The first three paths must be turned down before any reading, and
// leave the strip as it was. The endless line is noticed during reading, and there the entries
// read before it take the strip's place although the load reports failure.
TEST(BookmarkStripTest, WhatIsNotARegularFileIsRefusedAtOnceAndAnEndlessLineWithItsNumber)
{
    ScriptedDialogs::Guard dialogs;
    testsupport::TempDir dir;
    const std::string fifo = dir.file("marks.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.bookmarks"));
    // Two entries, then a line without end.
    {
        std::ofstream out(dir.file("endless.bookmarks"), std::ios::binary);
        out << "BOOKMARK\n title\n  one\n startFrame\n  1\n endFrame\n  2\n descr\n  x\n"
            << "BOOKMARK\n title\n  two\n startFrame\n  3\n endFrame\n  4\n descr\n  y\n"
            << "BOOKMARK\n" << std::string(8 * 1024 * 1024, '\0');
    }
    const char* const notRegular = "is not a regular file (a FIFO, a device or a socket)";
    const struct {
        std::string path;
        std::string reason;
        std::size_t kept;  // bookmarks in the strip afterwards
    } cases[] = {
        {fifo, notRegular, 1},
        {"/dev/zero", notRegular, 1},
        {dir.file("folder.bookmarks").string(), "is a directory, not a file", 1},
        {dir.file("endless.bookmarks").string(), "line 20 is longer than 1048576 bytes", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        BookmarkStrip strip(100);
        strip.widget.addBookmark(QStringLiteral("keep"), 1, 5, QString());
        dialogs->boxes.clear();
        // Starts as true so that the false checked below must come from the load itself.
        bool loaded = true;
        // A load that hangs is reported as a failure after 20 seconds and does not stall the whole
        // test run.
        ASSERT_TRUE(testsupport::returnsWithin(std::chrono::seconds(20), fifo, [&] {
            loaded = strip.widget.loadBookmarkFile(QString::fromStdString(c.path));
        })) << "refused at once";
        EXPECT_FALSE(loaded);
        ASSERT_EQ(dialogs->boxes.size(), 1u);
        EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("File Error"));
        EXPECT_EQ(dialogs->boxes[0].text,
                  QStringLiteral("<qt><p>An error occurred while reading file \"%1\"(%2)</p></qt>")
                      .arg(QString::fromStdString(c.path), QString::fromStdString(c.reason)));
        // A count of 1 is the strip's own "keep", still there after a refusal; a count of 2 is
        // "one" and "two" from the file, with "keep" gone.
        ASSERT_EQ(strip.widget.getEntries().size(), c.kept);
        EXPECT_EQ(strip.entry(0).getTitle(), QString::fromLatin1(c.kept == 1 ? "keep" : "one"));
    }
}

// Saving applies the same bound as reading, so that a file the strip has written can be loaded
// again. The bound is 1048576 bytes with the two blanks counted in: a text of 1048574 characters
// fits exactly, one of 1048575 does not.
TEST(BookmarkStripTest, ABookmarkTooLongToReadBackIsNotSaved)
{
    ScriptedDialogs::Guard dialogs;
    testsupport::TempDir dir;
    BookmarkStrip strip(100);
    const std::size_t bound = vard::research::BoundedTextReader::kBookmarkLineBytes;
    // A description of the bound (two blanks and the text) is saved and reads back.
    strip.widget.addBookmark(QStringLiteral("long"), 1, 5, QString(static_cast<qsizetype>(bound - 2), QLatin1Char('d')));
    const QString file = QString::fromStdString(dir.file("long.bookmarks").string());
    ASSERT_TRUE(strip.widget.saveBookmarkFile(file));
    BookmarkStrip other(100);
    ASSERT_TRUE(other.widget.loadBookmarkFile(file));
    ASSERT_EQ(other.widget.getEntries().size(), 1u);
    EXPECT_EQ(other.entry(0).getDescription().size(), static_cast<qsizetype>(bound - 2));

    // One more (a pasted text, say) would give a file the reader refuses:
    // nothing is written and the earlier file stays.
    strip.widget.addBookmark(QStringLiteral("longer"), 6, 9, QString(static_cast<qsizetype>(bound - 1), QLatin1Char('e')));
    // One bookmark that does not fit refuses the whole save, the good one included, and the
    // message names it by its title so that the user can find it.
    EXPECT_FALSE(strip.widget.saveBookmarkFile(file));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("File Error"));
    EXPECT_EQ(dialogs->boxes[0].text,
              QStringLiteral("<qt><p>An error occurred while writing file \"%1\"(the bookmark \"longer\" has a line "
                             "longer than 1048576 bytes)</p></qt>")
                  .arg(file));
    // The file still holds the single bookmark of the first save, which shows that the refusal
    // came before the file was touched.
    EXPECT_TRUE(other.widget.loadBookmarkFile(file));
    EXPECT_EQ(other.widget.getEntries().size(), 1u);
}

TEST(BookmarkStripTest, TheProposedBookmarkFileReplacesTheLastSuffix)
{
    // The part after the last dot is replaced, so "drive.part" stays whole. A name without a
    // suffix gets one added, and an empty name stays empty and does not become a bare
    // ".bookmarks".
    EXPECT_EQ(BookmarkWithButtons::proposedBookmarkFile(QStringLiteral("/d/drive.part.umr")),
              QStringLiteral("/d/drive.part.bookmarks"));
    EXPECT_EQ(BookmarkWithButtons::proposedBookmarkFile(QStringLiteral("/d/drive")), QStringLiteral("/d/drive.bookmarks"));
    EXPECT_EQ(BookmarkWithButtons::proposedBookmarkFile(QString()), QString());
}

TEST(ViewerBookmarkTest, TheBookmarkKindFollowsTheShownFrameAndSeeksOnAClick)
{
    testsupport::TempDir dir;
    QSettings settings(QString::fromStdString(dir.file("s.ini").string()), QSettings::IniFormat);
    settings.setValue(QStringLiteral("view3d/count"), 0);
    Player player(nullptr, &settings);
    testsupport::ShellRecording recording;
    // Ten frames, 0 to 9, which is the frame count the strip must take over from the player when
    // the viewer is created.
    recording.timesMs = testsupport::ShellRecording::evenTimes(10, 40);
    const std::string file = dir.file("drive.umr").string();
    ASSERT_TRUE(recording.write(file));
    ASSERT_TRUE(player.openUMRFile(QString::fromStdString(file)));

    ViewerSpec* kind = player.findViewerSpecByName(QStringLiteral("bookmark"));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->getAction()->text(), QStringLiteral("Enable Bookmark Window"));
    // createViewer hands over a plain pointer that the test owns. Being declared after the player,
    // the viewer is destroyed before it.
    std::unique_ptr<Viewer> created(kind->createViewer());
    auto* viewer = dynamic_cast<ViewerBookmark*>(created.get());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->getViewerFlags(), 16u);
    EXPECT_EQ(viewer->getViewerTitle(), QStringLiteral("Bookmark Window"));
    BookmarkWidget* strip = viewer->getContent()->getBookmarkWidget();
    EXPECT_EQ(strip->getFrameCount(), 10);

    ASSERT_TRUE(player.seekFrame(4u));
    // HintDrawNow asks for a redraw without regard to the time since the last one. HintNormal,
    // used next, is held back while that one is less than 40 ms old, so the redraw time stays the
    // same.
    viewer->newFrame(player.getCurrentFrame(), Viewer::HintDrawNow);
    EXPECT_EQ(strip->getCurrentFrameIdx(), 4);
    EXPECT_TRUE(viewer->getLastRedraw().isValid());
    const QDateTime drawn = viewer->getLastRedraw();
    viewer->newFrame(player.getCurrentFrame(), Viewer::HintNormal);
    EXPECT_EQ(viewer->getLastRedraw(), drawn) << "within 40 ms: no redraw";
    // A null frame is accepted and changes nothing: the strip stays at frame 4.
    viewer->newFrame(ConstFramePtr(), Viewer::HintDrawNow);
    EXPECT_EQ(strip->getCurrentFrameIdx(), 4);

    viewer->sl_seekFrame(7);
    QCoreApplication::processEvents();
    // The player reaches the frame through the event loop and not within the call, so events are
    // handled until frame 7 is current or 5000 ms have passed.
    EXPECT_TRUE(testsupport::pumpEventsUntil([&] { return player.getCurrentFrameNumber() == 7; }, 5000))
        << "current frame: " << player.getCurrentFrameNumber();

    strip->addBookmark(QStringLiteral("overtaking"), 1, 5, QString());
    viewer->resize(500, 300);
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    viewer->grab().save(testsupport::shotPath(QStringLiteral("bookmark-viewer")));
    // A reset empties the strip too, so the bookmark added above must be gone.
    viewer->reset();
    EXPECT_TRUE(strip->getEntries().empty());
}

namespace {

TEST(BookmarkButtonsTest, ButtonTextsFitInOneRowOrTwoAndNeverOverlap)
{
    testsupport::TempDir dir;
    QSettings settings(QString::fromStdString(dir.file("s.ini").string()), QSettings::IniFormat);
    testsupport::FakePlayer player(&settings);
    // Inside a window, as in the viewer.
    QWidget window;
    window.resize(700, 300);
    // The window is the parent and deletes this widget, so there is no delete here. The window is
    // declared after the player and the settings and so goes before them.
    auto* held = new BookmarkWithButtons(&player, &window, Qt::WindowFlags(), 100);
    BookmarkWithButtons& buttons = *held;
    window.show();
    struct Case {
        int width;
        bool oneRow;
    };
    // A wide window, the first start's tile on a 1600 x 1000 screen and a
    // narrower one.
    for (const Case& c : {Case{600, true}, Case{270, false}, Case{250, false}}) {
        SCOPED_TRACE(std::to_string(c.width));
        // No layout of the window manages the widget, so its size is set directly. The events must
        // be handled before the checks, to let the buttons take their new places.
        buttons.resize(c.width, 140);
        QCoreApplication::processEvents();
        EXPECT_EQ(buttons.hasButtonsInOneRow(), c.oneRow);
        // A window can be made as narrow as the two rows need.
        EXPECT_LE(buttons.minimumSizeHint().width(), 270);
        // The offending texts are joined and compared with an empty string, not merely counted, so
        // that a failure prints which ones are cut.
        EXPECT_EQ(testsupport::cutTexts(&buttons).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(testsupport::overlappingTexts(&buttons).join(QLatin1Char('\n')).toStdString(), "");
        for (QPushButton* button : {buttons.getNewButton(), buttons.getLoadButton(), buttons.getSaveButton()}) {
            // geometry() is relative to the parent widget, so these two checks hold as long as the
            // buttons and the strip are direct children of this widget. Together they keep each
            // button inside it and off the strip.
            EXPECT_TRUE(buttons.rect().contains(button->geometry())) << button->text().toStdString();
            EXPECT_FALSE(button->geometry().intersects(buttons.getBookmarkWidget()->geometry()));
        }
        buttons.grab().save(testsupport::shotPath(QStringLiteral("bookmark-buttons-%1").arg(c.width)));
    }
}

} // namespace
