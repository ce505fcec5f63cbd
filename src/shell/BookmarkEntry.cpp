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

// The value line after a keyword: the rest of the keyword's line is passed
// over, then the next line without its two leading blanks.
QString bookmarkValue(std::istream& is)
{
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
    return line == kBookmarkEmpty ? QString() : QString::fromStdString(line);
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
    QString description = is ? bookmarkValue(is) : QString();
    if (!is) {
        return;
    }
    // Further lines of a description, up to the next entry.
    while (is.peek() != std::char_traits<char>::eof()) {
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
    is.clear(is.rdstate() & ~std::ios::eofbit);
    m_title = title;
    m_startFrame = start;
    m_endFrame = end;
    m_description = description;
}

void BookmarkEntry::write(std::ostream& os) const
{
    const std::string title = m_title.isEmpty() ? std::string(kBookmarkEmpty) : m_title.toStdString();
    const std::string description =
        m_description.isEmpty() ? std::string(kBookmarkEmpty) : m_description.toStdString();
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
