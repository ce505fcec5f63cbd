#include "shell/BookmarkEntry.hpp"

#include <istream>
#include <ostream>
#include <string>

namespace vard::research {

namespace {

const char* const kBookmarkEmpty = "<empty>";
const char* const kBookmarkKeyword = "BOOKMARK";

void bookmarkExpect(std::istream& is, const char* keyword)
{
    std::string word;
    if (!(is >> word) || word != keyword) {
        is.setstate(std::ios::failbit);
    }
}

void bookmarkStripCr(std::string& line)
{
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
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
bool bookmarkUnquote(const std::string& line, std::string& text)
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
// whether it was a quoted value.
QString bookmarkValue(std::istream& is, bool& quoted)
{
    quoted = false;
    std::string rest;
    std::string line;
    if (!std::getline(is, rest) || !std::getline(is, line)) {
        is.setstate(std::ios::failbit);
        return QString();
    }
    bookmarkStripCr(line);
    std::size_t blanks = 0;
    while (blanks < 2 && blanks < line.size() && line[blanks] == ' ') {
        ++blanks;
    }
    line.erase(0, blanks);
    std::string text;
    if (bookmarkUnquote(line, text)) {
        quoted = true;
        return QString::fromStdString(text);
    }
    return line == kBookmarkEmpty ? QString() : QString::fromStdString(line);
}

QString bookmarkValue(std::istream& is)
{
    bool quoted = false;
    return bookmarkValue(is, quoted);
}

unsigned bookmarkNumber(std::istream& is)
{
    std::string word;
    if (!(is >> word) || word.empty() || word.size() > 10 ||
        word.find_first_not_of("0123456789") != std::string::npos) {
        is.setstate(std::ios::failbit);
        return 0;
    }
    const unsigned long long value = std::stoull(word);
    if (value > 0xFFFFFFFFull) {
        is.setstate(std::ios::failbit);
        return 0;
    }
    return static_cast<unsigned>(value);
}

} // namespace

BookmarkEntry::BookmarkEntry(const QString& title, unsigned start, unsigned end)
    : m_title(title), m_startFrame(start), m_endFrame(end)
{
}

void BookmarkEntry::read(std::istream& is)
{
    bookmarkExpect(is, kBookmarkKeyword);
    bookmarkExpect(is, "title");
    const QString title = is ? bookmarkValue(is) : QString();
    bookmarkExpect(is, "startFrame");
    const unsigned start = is ? bookmarkNumber(is) : 0;
    bookmarkExpect(is, "endFrame");
    const unsigned end = is ? bookmarkNumber(is) : 0;
    bookmarkExpect(is, "descr");
    bool quoted = false;
    QString description = is ? bookmarkValue(is, quoted) : QString();
    if (!is) {
        return;
    }
    // Files of the older form continue a description on the lines after it,
    // up to the next entry; a quoted one is whole. A last line without its
    // line feed ends the input.
    while (!quoted && !is.eof() && is.peek() != std::char_traits<char>::eof()) {
        const std::streampos mark = is.tellg();
        std::string line;
        std::getline(is, line);
        bookmarkStripCr(line);
        if (line == kBookmarkKeyword || !is) {
            is.clear();
            is.seekg(mark);
            break;
        }
        description += QLatin1Char('\n') + QString::fromStdString(line);
    }
    is.clear(is.rdstate() & ~(std::ios::eofbit | std::ios::failbit));
    m_title = title;
    m_startFrame = start;
    m_endFrame = end;
    m_description = description;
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
    unsigned id = 0;
    for (;;) {
        BookmarkEntry entry;
        entry.read(is);
        if (!is) {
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
