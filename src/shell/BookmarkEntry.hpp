// One bookmark: a titled range of frames of the open recording, with a
// description, and its place on the bookmark strip. Bookmark files hold the
// entries one after another, nine lines each:
//
//   BOOKMARK / " title" / "  <title>" / " startFrame" / "  <n>" /
//   " endFrame" / "  <n>" / " descr" / "  <description>"
//
// with "<empty>" for an empty title or description. Keywords and numbers are
// read as words; a value is the rest of its line after the two leading
// blanks. A value that one plain line cannot hold (line breaks, carriage
// returns, a leading quote, the text "<empty>") is written in double quotes
// with the escapes \\, \", \n and \r, so every text reads back unchanged.
// Files of the older form, whose multi-line descriptions go on up to the next
// "BOOKMARK" line, still read as written.
#pragma once

#include <QRect>
#include <QString>

#include <cstddef>
#include <iosfwd>
#include <list>

namespace vard::research {

class BoundedTextReader;

class BookmarkEntry
{
public:
    explicit BookmarkEntry(const QString& title = QString(), unsigned start = 0, unsigned end = 0);

    // Reads one entry; false, leaving the entry as it was, when a keyword
    // does not match, a number cannot be read or the input ends.
    bool read(BoundedTextReader& in);
    void write(std::ostream& os) const;
    // The length of the longest line write gives, without its line feed.
    std::size_t getLongestFileLine() const;
    // Appends entries until reading fails; each gets its position among the
    // entries read as id. A line longer than
    // BoundedTextReader::kBookmarkLineBytes ends the reading with
    // TextLineTooLongException (its number), the entries before it appended.
    static void loadEntries(std::istream& is, std::list<BookmarkEntry>& entries);
    static void loadEntries(BoundedTextReader& in, std::list<BookmarkEntry>& entries);
    static void saveEntries(std::ostream& os, const std::list<BookmarkEntry>& entries);
    // The strip's order: by centre frame, start + (end - start) / 2 rounded
    // down, then by start frame.
    static bool lessCenterFn(const BookmarkEntry& a, const BookmarkEntry& b);

    const QString& getTitle() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    unsigned getStartFrame() const { return m_startFrame; }
    void setStartFrame(unsigned frame) { m_startFrame = frame; }
    unsigned getEndFrame() const { return m_endFrame; }
    void setEndFrame(unsigned frame) { m_endFrame = frame; }
    const QString& getDescription() const { return m_description; }
    void setDescription(const QString& description) { m_description = description; }
    int getColumn() const { return m_column; }
    void setColumn(int column) { m_column = column; }
    unsigned getId() const { return m_id; }
    void setId(unsigned id) { m_id = id; }
    const QRect& getLabelRect() const { return m_labelRect; }
    void setLabelRect(const QRect& rect) { m_labelRect = rect; }
    const QRect& getBarRect() const { return m_barRect; }
    void setBarRect(const QRect& rect) { m_barRect = rect; }

private:
    QString m_title;
    unsigned m_startFrame;
    unsigned m_endFrame;
    QString m_description;
    int m_column = -1;
    unsigned m_id = 0;
    QRect m_labelRect;
    QRect m_barRect;
};

} // namespace vard::research
