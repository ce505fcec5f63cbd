#include "shell/BookmarkEntry.hpp"

#include "research/runtime/BoundedTextReader.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace vard::research {

namespace {

const char* const kBookmarkEmpty = "<empty>";
const char* const kBookmarkKeyword = "BOOKMARK";

bool bookmarkExpect(BoundedTextReader& in, const char* keyword)
{
    std::string_view word;
    return in.readWord(word) && word == keyword;
}

std::string_view bookmarkStripCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// A value that one plain line cannot hold as it is (a line break, a carriage
// return, or a text that would read back as something else) is written
// quoted, with backslash escapes.
bool bookmarkNeedsQuotes(const std::string& text)
{
    return text.find_first_of("\n\r") != std::string::npos || (!text.empty() && text.front() == '"') ||
           text == kBookmarkEmpty;
}

std::string bookmarkQuoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + '"';
}

// The text of a quoted value; false when LINE is no quoted value (a plain
// one, as every file of the older form holds, may begin with a quote too).
bool bookmarkUnquote(std::string_view line, std::string& text)
{
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') {
        return false;
    }
    text.clear();
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            return false;
        }
        if (c == '\\') {
            if (i + 2 >= line.size()) {
                return false;
            }
            switch (line[++i]) {
            case '\\': c = '\\'; break;
            case '"': c = '"'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            default: return false;
            }
        }
        text += c;
    }
    return true;
}

std::string bookmarkValueText(const QString& value)
{
    if (value.isEmpty()) {
        return kBookmarkEmpty;
    }
    const std::string text = value.toStdString();
    return bookmarkNeedsQuotes(text) ? bookmarkQuoted(text) : text;
}

// The value line after a keyword: the rest of the keyword's line is passed
// over, then the next line without its two leading blanks. QUOTED tells
// whether it was a quoted value. False at the end of the input.
bool bookmarkValue(BoundedTextReader& in, QString& value, bool& quoted)
{
    quoted = false;
    in.restOfLine();
    std::string_view line;
    if (!in.readLine(line)) {
        return false;
    }
    line = bookmarkStripCr(line);
    std::size_t blanks = 0;
    while (blanks < 2 && blanks < line.size() && line[blanks] == ' ') {
        ++blanks;
    }
    line.remove_prefix(blanks);
    std::string text;
    if (bookmarkUnquote(line, text)) {
        quoted = true;
        value = QString::fromStdString(text);
    } else {
        value = line == kBookmarkEmpty ? QString() : QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    }
    return true;
}

bool bookmarkNumber(BoundedTextReader& in, unsigned& number)
{
    std::string_view word;
    if (!in.readWord(word) || word.empty() || word.size() > 10 ||
        word.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const unsigned long long value = std::stoull(std::string(word));
    if (value > 0xFFFFFFFFull) {
        return false;
    }
    number = static_cast<unsigned>(value);
    return true;
}

} // namespace

BookmarkEntry::BookmarkEntry(const QString& title, unsigned start, unsigned end)
    : m_title(title), m_startFrame(start), m_endFrame(end)
{
}

bool BookmarkEntry::read(BoundedTextReader& in)
{
    QString title;
    unsigned start = 0;
    unsigned end = 0;
    QString description;
    bool quoted = false;
    if (!bookmarkExpect(in, kBookmarkKeyword) || !bookmarkExpect(in, "title") || !bookmarkValue(in, title, quoted) ||
        !bookmarkExpect(in, "startFrame") || !bookmarkNumber(in, start) || !bookmarkExpect(in, "endFrame") ||
        !bookmarkNumber(in, end) || !bookmarkExpect(in, "descr") || !bookmarkValue(in, description, quoted)) {
        return false;
    }
    if (!quoted) {
        // Files of the older form continue a description on the lines after
        // it, up to the next entry; a quoted one is whole. The lines are
        // gathered first and turned into text once.
        std::string more;
        std::string_view line;
        while (in.readLine(line)) {
            line = bookmarkStripCr(line);
            if (line == kBookmarkKeyword) {
                in.unreadLine();
                break;
            }
            more += '\n';
            more += line;
        }
        if (!more.empty()) {
            description += QString::fromStdString(more);
        }
    }
    m_title = title;
    m_startFrame = start;
    m_endFrame = end;
    m_description = description;
    return true;
}

std::size_t BookmarkEntry::getLongestFileLine() const
{
    // The value lines: two blanks and the value as written.
    return 2 + std::max(bookmarkValueText(m_title).size(), bookmarkValueText(m_description).size());
}

void BookmarkEntry::write(std::ostream& os) const
{
    const std::string title = bookmarkValueText(m_title);
    const std::string description = bookmarkValueText(m_description);
    os << kBookmarkKeyword << "\n title\n  " << title << "\n startFrame\n  " << m_startFrame << "\n endFrame\n  "
       << m_endFrame << "\n descr\n  " << description << "\n";
}

void BookmarkEntry::loadEntries(std::istream& is, std::list<BookmarkEntry>& entries)
{
    BoundedTextReader in(is, BoundedTextReader::kBookmarkLineBytes);
    loadEntries(in, entries);
}

void BookmarkEntry::loadEntries(BoundedTextReader& in, std::list<BookmarkEntry>& entries)
{
    unsigned id = 0;
    for (;;) {
        BookmarkEntry entry;
        if (!entry.read(in)) {
            return;
        }
        entry.setId(id++);
        entries.push_back(entry);
    }
}

void BookmarkEntry::saveEntries(std::ostream& os, const std::list<BookmarkEntry>& entries)
{
    for (const BookmarkEntry& entry : entries) {
        entry.write(os);
    }
}

bool BookmarkEntry::lessCenterFn(const BookmarkEntry& a, const BookmarkEntry& b)
{
    // In 64 bits, rounded down also for an end before the start (the dialog
    // allows it).
    auto centre = [](const BookmarkEntry& e) {
        const long long d = static_cast<long long>(e.m_endFrame) - static_cast<long long>(e.m_startFrame);
        return static_cast<long long>(e.m_startFrame) + (d >= 0 ? d / 2 : -((-d + 1) / 2));
    };
    const long long ca = centre(a);
    const long long cb = centre(b);
    if (ca != cb) {
        return ca < cb;
    }
    return a.m_startFrame < b.m_startFrame;
}

} // namespace vard::research
