/*
 * Keeps the bookmarks in a list and turns their frame ranges into pixel rectangles, which painting
 * and mouse handling then share. A changed range goes through relayout: columns first, because
 * their number sets the height of a bar, then sorting and rectangles, then a repaint. A left press
 * seeks or begins a drag, moves alter the dragged entry, and a release ends the drag. Sorting
 * changes the order of the list, so a drag and the edit dialog remember an entry by its id, not by
 * its place.
 */
#include "shell/BookmarkWidget.hpp"

#include "common/UserDialogs.hpp"
#include "shell/BookmarkEdit.hpp"
#include "shell/PlayerAbstract.hpp"

#include "research/runtime/BoundedTextReader.hpp"
#include "research/runtime/InputFile.hpp"

#include <QFile>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QResizeEvent>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <unistd.h>

using vard::research::BookmarkEntry;
using vard::research::BoundedTextReader;
using vard::research::InputFileCheck;
using vard::research::describeInputFileProblem;
using vard::research::openInputFile;

BookmarkWidget::BookmarkWidget(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags, int frameCount)
    : QWidget(parent, flags), m_player(player), m_frameCount(frameCount)
{
    // Without tracking, move events come only while a button is held, which is all that dragging
    // needs.
    setMouseTracking(false);
}

const std::array<QColor, 4>& BookmarkWidget::getColors()
{
    static const std::array<QColor, 4> colors{QColor(QStringLiteral("green")), QColor(QStringLiteral("red")),
                                              QColor(QStringLiteral("blue")), QColor(QStringLiteral("orange"))};
    return colors;
}

// Columns compare frame numbers and do not depend on the count, so only the rectangles are worked
// out again.
void BookmarkWidget::setFrameCount(int count)
{
    if (count == m_frameCount) {
        return;
    }
    m_frameCount = count;
    updateEntries();
}

void BookmarkWidget::reset()
{
    m_entries.clear();
    m_columns = 1;
    // Ends a drag in progress, whose entry has just been removed.
    m_dragEnd = 0;
    update();
}

// Both ends of the range count as taken: 10-20 and 20-30 cannot share a column. Entries in other
// columns, or with column -1, are passed over.
bool BookmarkWidget::isAreaFree(int column, unsigned start, unsigned end) const
{
    for (const BookmarkEntry& e : m_entries) {
        if (e.getColumn() != column) {
            continue;
        }
        const bool startInside = e.getStartFrame() >= start && e.getStartFrame() <= end;
        const bool endInside = e.getEndFrame() >= start && e.getEndFrame() <= end;
        if (startInside || endInside) {
            return false;
        }
    }
    return true;
}

// First fit from column 0. When no column is free a new one is opened: with two columns the result
// is 2 and the count becomes 3. The count grows only here; reassignColumns brings it down again.
int BookmarkWidget::getColumnWithFreeArea(unsigned start, unsigned end)
{
    for (int column = 0; column < m_columns; ++column) {
        if (isAreaFree(column, start, end)) {
            return column;
        }
    }
    return m_columns++;
}

void BookmarkWidget::reassignColumns()
{
    // All columns are cleared before the first is given out, so that entries still waiting do not
    // block a place with their old column.
    for (BookmarkEntry& e : m_entries) {
        e.setColumn(-1);
    }
    m_columns = 1;
    // Placed in list order, so the result depends on it: 0-10, 5-15 and 12-20 get columns 0, 1 and
    // 0.
    for (BookmarkEntry& e : m_entries) {
        e.setColumn(getColumnWithFreeArea(e.getStartFrame(), e.getEndFrame()));
    }
}

BookmarkEntry* BookmarkWidget::getEntryById(unsigned id)
{
    for (BookmarkEntry& e : m_entries) {
        if (e.getId() == id) {
            return &e;
        }
    }
    return nullptr;
}

// Pixels per frame between the side margins: a width of 410 with 100 frames gives 4. The result is
// 0 without frames, which avoids the division.
float BookmarkWidget::scaleX() const
{
    return hasFrames() ? static_cast<float>(width() - 2 * kSideMargin) / static_cast<float>(m_frameCount) : 0.0f;
}

int BookmarkWidget::frameAt(int x) const
{
    const float sx = scaleX();
    // Covers a strip no wider than its margins as well as one without frames; going on would
    // divide by zero or clamp to an upper bound of -1.
    if (sx <= 0.0f) {
        return 0;
    }
    const int frame = static_cast<int>(static_cast<float>(x - kSideMargin) / sx);
    // With 4 pixels per frame, x = 45 gives frame 10. A drag can leave the widget, so positions
    // beyond either end are held at the first or last frame.
    return std::clamp(frame, 0, m_frameCount - 1);
}

void BookmarkWidget::updateEntries()
{
    if (!hasFrames()) {
        return;
    }
    const float sx = scaleX();
    // The band has a fixed height that the columns share, so more columns make thinner bars: 20
    // pixels for one column, 10 each for two.
    const float sy = static_cast<float>(kBandHeight) / static_cast<float>(m_columns);
    // The pass over the labels below needs this left-to-right order. A list sort relinks its
    // nodes, so pointers to entries stay valid.
    m_entries.sort(&BookmarkEntry::lessCenterFn);
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const BookmarkEntry& e : m_entries) {
        widest = std::max(widest, metrics.horizontalAdvance(e.getTitle()));
    }
    for (BookmarkEntry& e : m_entries) {
        const int left = static_cast<int>(kSideMargin + static_cast<float>(e.getStartFrame()) * sx);
        const int right = static_cast<int>(kSideMargin + static_cast<float>(e.getEndFrame()) * sx);
        // Column 0 lies lowest. With the base line at 200 and two columns, column 0 spans 189 to
        // 200 and column 1 spans 179 to 190.
        const int top = static_cast<int>(static_cast<float>(m_barBaseline) -
                                         static_cast<float>(e.getColumn() + 1) * sy - 1.0f);
        const int bottom =
            static_cast<int>(static_cast<float>(m_barBaseline) - static_cast<float>(e.getColumn()) * sy);
        e.setBarRect(QRect(QPoint(left, top), QPoint(right, bottom)));
        // The label starts at the middle of its bar; halving the difference also works for an end
        // before the start.
        const int labelLeft = left + (right - left) / 2;
        // All titles start at the same height, chosen so that the widest one ends at the title
        // base line.
        const int labelTop = m_titleBaseline - widest;
        // Titles are drawn turned by 90 degrees, so the font height is the width of the rectangle
        // and the text's advance its height. The corners given to QRect are inclusive, hence the -
        // 1.
        e.setLabelRect(QRect(QPoint(labelLeft, labelTop),
                             QPoint(labelLeft + metrics.height() - 1,
                                    labelTop + metrics.horizontalAdvance(e.getTitle()) - 1)));
    }
    // Pushes labels to the right until none starts before the previous one ends. With labels 16
    // pixels wide at 10 and 12, the first covers 10 to 25 and the second moves to 25. Bars stay in
    // place; the line drawn in paintEvent still ties each label to its bar.
    int cursor = kSideMargin;
    for (BookmarkEntry& e : m_entries) {
        QRect label = e.getLabelRect();
        if (label.left() < cursor) {
            label.moveLeft(cursor);
            e.setLabelRect(label);
        }
        cursor = label.right();
    }
}

// Columns must come first: updateEntries divides the band by their number and places each bar by
// its column.
void BookmarkWidget::relayout()
{
    reassignColumns();
    updateEntries();
    update();
}

void BookmarkWidget::resizeEvent(QResizeEvent* event)
{
    // Measured up from the lower edge: a height of 240 puts the bars' base line at 218 and that of
    // the titles at 176. Both must be set before updateEntries, which reads them.
    m_barBaseline = height() - kBottomMargin - kMarkerHeight - 2;
    m_titleBaseline = m_barBaseline - kBandHeight - 2 - kTitleGap;
    if (event->size() != event->oldSize()) {
        updateEntries();
        update();
    }
}

void BookmarkWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QColor(QStringLiteral("gray")));
    painter.drawLine(kSideMargin, m_barBaseline, width() - kSideMargin, m_barBaseline);
    painter.drawLine(kSideMargin, m_barBaseline - kBandHeight, width() - kSideMargin, m_barBaseline - kBandHeight);
    if (!hasFrames()) {
        return;
    }
    const QFontMetrics metrics(font());
    std::size_t i = 0;
    for (const BookmarkEntry& e : m_entries) {
        // The colour follows the place in the sorted list, not the entry, so a bookmark can change
        // colour when the order changes. The fifth takes the first colour again.
        const QColor& color = getColors()[i++ % getColors().size()];
        const QRect& bar = e.getBarRect();
        const QRect& label = e.getLabelRect();
        painter.setPen(color);
        painter.setBrush(color);
        painter.fillRect(bar, color);
        painter.drawRect(bar);
        painter.drawLine(QPoint(label.left() + label.width() / 2, label.bottom()),
                         QPoint(bar.left() + bar.width() / 2, bar.top()));
        // The shift and rotation apply to this title alone; restore brings back widget coordinates
        // for the next bar and the marker.
        painter.save();
        painter.setPen(QColor(QStringLiteral("black")));
        painter.translate(label.topLeft());
        painter.rotate(90.0);
        // After the clockwise turn, x runs down the widget and y to the left, so a negative y
        // moves the text's base line right by the descent and keeps descenders inside the label.
        painter.drawText(QPoint(0, -metrics.descent()), e.getTitle());
        painter.restore();
    }
    // The marker is drawn last and so lies over the bars. Its position is taken from the current
    // frame at each paint, not stored with the rectangles.
    const int x = static_cast<int>(kSideMargin + static_cast<float>(m_currentFrame) * scaleX());
    const int h = height();
    const QColor blue(QStringLiteral("blue"));
    painter.setPen(blue);
    painter.setBrush(blue);
    painter.drawPolygon(QPolygon({QPoint(x - kMarkerWidth / 2, h - kBottomMargin),
                                  QPoint(x + kMarkerWidth / 2, h - kBottomMargin),
                                  QPoint(x, h - kBottomMargin - kMarkerHeight)}));
}

void BookmarkWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !hasFrames()) {
        return;
    }
    const QPoint p = event->position().toPoint();
    for (const BookmarkEntry& e : m_entries) {
        const QRect& bar = e.getBarRect();
        if (!e.getLabelRect().contains(p) && !bar.contains(p)) {
            continue;
        }
        if (p.y() >= bar.top() && p.y() <= bar.bottom()) {
            // The right end is tested first, so it wins where both ends are within 3 pixels: on a
            // bar from 45 to 50, a press at 47 drags the end frame. A press near an end does not
            // seek.
            if (bar.right() - p.x() <= 3) {
                m_dragId = e.getId();
                m_dragEnd = 2;
            } else if (p.x() - bar.left() <= 3) {
                m_dragId = e.getId();
                m_dragEnd = 1;
            } else {
                emit sig_seekFrame(static_cast<int>(e.getStartFrame()));
            }
            return;
        }
        emit sig_seekFrame(static_cast<int>(e.getStartFrame()));
    }
}

void BookmarkWidget::mouseReleaseEvent(QMouseEvent*)
{
    m_dragEnd = 0;
}

void BookmarkWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragEnd == 0 || !hasFrames()) {
        return;
    }
    // Looked up on each move, because the entry may have gone since the press; the drag is then
    // dropped.
    BookmarkEntry* e = getEntryById(m_dragId);
    if (e == nullptr) {
        m_dragEnd = 0;
        return;
    }
    const unsigned frame = static_cast<unsigned>(frameAt(event->position().toPoint().x()));
    // 1 drags the start and 2 the end. The dragged end pushes the other along: with 10-20, moving
    // the start to 25 gives 25-25, and moving back to 22 gives 22-25.
    if (m_dragEnd == 1) {
        e->setStartFrame(frame);
        if (e->getEndFrame() < frame) {
            e->setEndFrame(frame);
        }
    } else {
        e->setEndFrame(frame);
        if (e->getStartFrame() > frame) {
            e->setStartFrame(frame);
        }
    }
    relayout();
}

void BookmarkWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !hasFrames()) {
        return;
    }
    const QPoint p = event->position().toPoint();
    for (BookmarkEntry& e : m_entries) {
        if (!e.getLabelRect().contains(p) && !e.getBarRect().contains(p)) {
            continue;
        }
        // Noted before pausing, so that playback resumes only if it was running; this holds for
        // Cancel too.
        const bool wasPlaying = m_player != nullptr && m_player->isPlaying();
        if (m_player != nullptr) {
            m_player->pause(true);
        }
        // The dialog works on copies, and the id is kept to find the entry afterwards, since e may
        // no longer exist by then.
        QString title = e.getTitle();
        QString description = e.getDescription();
        unsigned start = e.getStartFrame();
        unsigned end = e.getEndFrame();
        const unsigned id = e.getId();
        if (BookmarkEdit::edit(title, start, end, static_cast<unsigned>(m_frameCount), description, this)) {
            // Found again: the list may have changed while the dialog ran.
            if (BookmarkEntry* entry = getEntryById(id)) {
                entry->setTitle(title);
                entry->setStartFrame(start);
                entry->setEndFrame(end);
                entry->setDescription(description);
            }
            relayout();
        }
        if (wasPlaying && m_player != nullptr) {
            m_player->pause(false);
        }
        // The loop must not go on here: relayout may have reordered the list, or the dialog's time
        // changed it.
        return;
    }
    if (p.x() >= kSideMargin && p.x() <= width() - kSideMargin) {
        const int frame = frameAt(p.x());
        // Offers 12 frames onward, cut at the last one: with 100 frames, a double click on frame
        // 95 gives 95-99.
        offerBookmark(static_cast<unsigned>(frame), static_cast<unsigned>(std::min(frame + 12, m_frameCount - 1)));
    }
}

void BookmarkWidget::createBookmarkForCurrentFrame()
{
    if (!hasFrames()) {
        return;
    }
    // Clamped because setCurrentFrameIdx stores any number it is given.
    const int start = std::clamp(m_currentFrame, 0, m_frameCount - 1);
    offerBookmark(static_cast<unsigned>(start), static_cast<unsigned>(std::min(start + 24, m_frameCount - 1)));
}

// start and end go in as suggestions and come back as chosen in the dialog, so the bookmark gets
// the edited range.
void BookmarkWidget::offerBookmark(unsigned start, unsigned end)
{
    QString title;
    QString description;
    if (BookmarkEdit::edit(title, start, end, static_cast<unsigned>(m_frameCount), description, this)) {
        addBookmark(title, start, end, description);
    }
}

void BookmarkWidget::addBookmark(const QString& title, unsigned start, unsigned end, const QString& description)
{
    BookmarkEntry entry(title, start, end);
    entry.setDescription(description);
    // Raised before use. After loading n entries with ids 0 to n - 1 the counter is n, so the next
    // id is n + 1 and meets no loaded one.
    entry.setId(++m_idCounter);
    entry.setColumn(getColumnWithFreeArea(start, end));
    m_entries.push_back(entry);
    relayout();
}

bool BookmarkWidget::loadBookmarkFile(const QString& path)
{
    // Path and reason go into one arg call, so a "%2" within the path is not taken for a
    // placeholder.
    const auto fileError = [this, &path](const QString& reason) {
        UserDialogs::get().critical(
            this, tr("File Error"),
            tr("<qt><p>An error occurred while reading file \"%1\"(%2)</p></qt>").arg(path, reason));
    };
    // Opened first, without blocking: what cannot be opened or is not a
    // regular file (a FIFO without a writer, a device, a folder) is refused
    // at once and leaves the bookmarks as they are. An empty file holds none.
    InputFileCheck check;
    int systemError = 0;
    const int fd = openInputFile(QFile::encodeName(path).toStdString(), check, true, &systemError);
    if (fd < 0) {
        fileError(QString::fromStdString(describeInputFileProblem(check.problem, systemError)));
        return false;
    }
    m_entries.clear();
    m_columns = 1;
    // The reader lives inside the try block, so it is gone before the descriptor is closed on
    // either way out.
    try {
        // Each line is bounded: one longer ends the reading with its number.
        BoundedTextReader in(fd, BoundedTextReader::kBookmarkLineBytes);
        BookmarkEntry::loadEntries(in, m_entries);
    } catch (const std::exception& e) {
        ::close(fd);
        fileError(QString::fromLocal8Bit(e.what()));
        return false;
    }
    ::close(fd);
    m_idCounter = static_cast<unsigned>(m_entries.size());
    // Loaded entries have neither a column nor rectangles yet; this gives them both.
    relayout();
    return true;
}

bool BookmarkWidget::saveBookmarkFile(const QString& path)
{
    // A file that could not be read back is not written: every line must fit
    // the reader's bound.
    for (const BookmarkEntry& entry : m_entries) {
        if (entry.getLongestFileLine() > BoundedTextReader::kBookmarkLineBytes) {
            UserDialogs::get().critical(
                this, tr("File Error"),
                tr("<qt><p>An error occurred while writing file \"%1\"(%2)</p></qt>")
                    .arg(path, tr("the bookmark \"%1\" has a line longer than %2 bytes")
                                   .arg(entry.getTitle().left(40))
                                   .arg(BoundedTextReader::kBookmarkLineBytes)));
            return false;
        }
    }
    std::ofstream out;
    // Makes a failed open, write or close throw, so one handler covers all three.
    out.exceptions(std::ios::failbit | std::ios::badbit);
    try {
        out.open(path.toLocal8Bit().toStdString(), std::ios::out | std::ios::trunc | std::ios::binary);
        BookmarkEntry::saveEntries(out, m_entries);
        // Closed by hand, because the last buffered bytes are written here and the destructor
        // would not report a failure.
        out.close();
    } catch (const std::ios_base::failure& e) {
        // Copied at once, since the calls that build the message may change errno.
        const int error = errno;
        UserDialogs::get().critical(
            this, tr("File Error"),
            tr("<qt><p>An error occurred while writing file \"%1\"(%2)</p></qt>")
                .arg(path, QString::fromLocal8Bit(error != 0 ? std::strerror(error) : e.what())));
        return false;
    }
    return true;
}
