// The bookmark strip: every bookmark in memory as a coloured bar over the
// frames it spans, in rows (columns) so that bars whose ends fall into each
// other's range do not overlap, the titles written upright above the bars,
// and a blue marker at the frame being shown. Clicking a bookmark jumps to
// its first frame, dragging a bar's end changes its range, a double click
// edits a bookmark or creates one. Without frames (none yet, or live mode,
// where the frame count is -1) the strip shows its base lines only and
// ignores the mouse.
#pragma once

#include "shell/BookmarkEntry.hpp"

#include <QColor>
#include <QWidget>

#include <array>
#include <list>

class PlayerAbstract;

class BookmarkWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSideMargin = 5;
    static constexpr int kBottomMargin = 5;
    static constexpr int kTitleGap = 20;
    static constexpr int kMarkerHeight = 15;
    static constexpr int kMarkerWidth = 20;
    static constexpr int kBandHeight = 20;

    BookmarkWidget(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags, int frameCount);

    QSize sizeHint() const override { return QSize(400, 240); }

    void setCurrentFrameIdx(int frame) { m_currentFrame = frame; }
    int getCurrentFrameIdx() const { return m_currentFrame; }
    void setFrameCount(int count);
    int getFrameCount() const { return m_frameCount; }
    void reset();
    void createBookmarkForCurrentFrame();
    bool loadBookmarkFile(const QString& path);
    bool saveBookmarkFile(const QString& path);

    bool isAreaFree(int column, unsigned start, unsigned end) const;
    int getColumnWithFreeArea(unsigned start, unsigned end);
    void reassignColumns();
    void updateEntries();
    vard::research::BookmarkEntry* getEntryById(unsigned id);

    // Appends an entry with the next id in the first free column.
    void addBookmark(const QString& title, unsigned start, unsigned end, const QString& description);
    const std::list<vard::research::BookmarkEntry>& getEntries() const { return m_entries; }
    int getColumnCount() const { return m_columns; }
    int getBarBaseline() const { return m_barBaseline; }
    static const std::array<QColor, 4>& getColors();

signals:
    void sig_seekFrame(int frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool hasFrames() const { return m_frameCount > 0; }
    float scaleX() const;
    // The frame under x, within 0 ... frame count - 1.
    int frameAt(int x) const;
    // Offers a new bookmark in the edit dialog and adds it with OK.
    void offerBookmark(unsigned start, unsigned end);
    void relayout();

    PlayerAbstract* m_player;
    std::list<vard::research::BookmarkEntry> m_entries;
    int m_columns = 1;
    int m_frameCount;
    int m_currentFrame = 0;
    int m_barBaseline = 0;
    int m_titleBaseline = 0;
    unsigned m_idCounter = 0;
    unsigned m_dragId = 0;
    int m_dragEnd = 0;
};
