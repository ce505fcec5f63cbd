/*
 * Compares the bounded line and word reader with std::getline and stream extraction on about a
 * megabyte of generated text, read once from a stream and once from a file descriptor. Further
 * tests cover the limit on line length, the ways to hand back a line or part of a word, and read
 * errors. Lines and words share one position and one line number, so the mixed calls in a test
 * only make sense in the order given.
 */
#include "research/runtime/BoundedTextReader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

using namespace vard::research;
namespace fs = std::filesystem;

namespace {

// Lines of 0 to `bound` bytes of words, blanks, tabs and carriage returns,
// the last one without its line feed: about a megabyte, so that lines cross
// the reader's blocks everywhere.
std::string boundedTextSample(std::size_t bound)
{
    std::mt19937 random(7);
    // A vertical tab and a carriage return separate words as blanks do, but neither ends a line.
    const std::string pieces[] = {"a", "word", " ", "\t", "\r", "FRAME", "  ", "12.5", "\v"};
    std::string text;
    while (text.size() < 1024 * 1024) {
        // The remainder is taken by bound + 1 so that empty lines and lines of exactly the bound
        // both occur.
        const std::size_t length = random() % (bound + 1);
        std::string line;
        while (line.size() < length) {
            line += pieces[random() % std::size(pieces)];
        }
        // The last piece may overshoot, for example FRAME added at length - 1, so the line is cut
        // back to keep within the bound.
        line.resize(length);
        text += line + "\n";
    }
    return text + "last line";
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline keeps carriage returns and also returns a last line that has no line feed, which
    // sets the same rule for the reader.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Owns a file in the temporary folder for the length of a scope: the constructor creates and fills
// it, the destructor removes it.
struct TempFile {
    explicit TempFile(const std::string& bytes)
    {
        // mkstemp replaces the X characters in place, so it needs a writable string, and the final
        // name is only known after the call.
        std::string pattern = (fs::temp_directory_path() / "bounded-text-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        EXPECT_GE(fd, 0);
        ::close(fd);
        path = pattern;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone opens it for reading.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    ~TempFile() { fs::remove(path); }
    std::string path;
};

} // namespace

TEST(BoundedTextReaderTest, LinesAndWordsReadAsGetlineAndTheStreamGiveThemFromAStreamAndAFile)
{
    constexpr std::size_t kBound = 300;
    const std::string text = boundedTextSample(kBound);
    const std::vector<std::string> lines = linesOf(text);
    const std::vector<std::string> words = wordsOf(text);
    const TempFile file(text);

    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "stream");
        std::istringstream stream(text);
        const int fd = fromFile ? ::open(file.path.c_str(), O_RDONLY) : -1;
        // A reader from the start of the input.
        const auto fromStart = [&] {
            // Both readers of a round use the same descriptor, whose offset stays where the first
            // one stopped, so it is set back before a new reader is made.
            if (fromFile) {
                EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
                return std::make_unique<BoundedTextReader>(fd, kBound);
            }
            // The flags have to be cleared first: seekg does nothing on a stream whose failbit is
            // set.
            stream.clear();
            stream.seekg(0);
            return std::make_unique<BoundedTextReader>(stream, kBound);
        };
        {
            auto reader = fromStart();
            std::vector<std::string> read;
            std::string_view line;
            while (reader->readLine(line)) {
                // The view is copied into a string at once, so the collected lines do not depend
                // on what later reads do to the reader's storage.
                read.emplace_back(line);
                ASSERT_EQ(reader->getLineNumber(), read.size());
            }
            EXPECT_EQ(read, lines);
            EXPECT_FALSE(reader->readLine(line)) << "the end stays the end";
        }
        auto reader = fromStart();
        std::vector<std::string> read;
        std::string_view word;
        while (reader->readWord(word)) {
            read.emplace_back(word);
        }
        EXPECT_EQ(read, words);
        // Running out of words leaves the number at the last line; the failed attempt at the end
        // does not count as a line.
        EXPECT_EQ(reader->getLineNumber(), lines.size());
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

TEST(BoundedTextReaderTest, ALineBeyondTheBoundIsRefusedWithItsNumber)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t goodLines;  // read before the refusal; 0 with none
        bool refused;
    };
    const std::size_t bound = 100;
    const std::string full(bound, 'x');
    const Case cases[] = {
        {"a line of the bound", "a\n" + full + "\nb\n", 3, false},
        {"a last line of the bound without its feed", "a\n" + full, 2, false},
        {"one byte more", "a\nb\n" + full + "y\nc\n", 2, true},
        {"no line feed at all", std::string(10 * 1024 * 1024, '\0'), 0, true},
        {"empty lines", "\n\n\n", 3, false},
        {"nothing", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        BoundedTextReader reader(in, bound);
        std::size_t lines = 0;
        std::string_view line;
        try {
            while (reader.readLine(line)) {
                ++lines;
                EXPECT_LE(line.size(), bound);
            }
            EXPECT_FALSE(c.refused);
        } catch (const TextLineTooLongException& e) {
            // Reaching this handler in a case that should pass is a failure, just as finishing the
            // loop is for a refused one.
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(e.getLineNumber(), c.goodLines + 1);
            EXPECT_EQ(std::string(e.what()),
                      "line " + std::to_string(c.goodLines + 1) + " is longer than 100 bytes");
            // The bound, a line feed and a block at most: not the whole input.
            EXPECT_LT(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in), 200 * 1024);
        }
        // Checked after either outcome, so the lines before a refused one must still have been
        // delivered.
        EXPECT_EQ(lines, c.goodLines);
    }
    // Words come from lines: an endless word is an endless line.
    std::istringstream in("FRAME " + std::string(1000, 'w'));
    BoundedTextReader reader(in, bound);
    EXPECT_THROW(
        {
            std::string_view word;
            while (reader.readWord(word)) {
            }
        },
        TextLineTooLongException);
}

TEST(BoundedTextReaderTest, TheRestOfALineAndALineGivenAgain)
{
    std::istringstream in("descr  more text\r\n  value line\nBOOKMARK\n title\n");
    BoundedTextReader reader(in, 64);
    std::string_view word;
    ASSERT_TRUE(reader.readWord(word));
    EXPECT_EQ(word, "descr");
    // The rest starts directly behind the word, so the blanks and the carriage return are kept. A
    // second call gives an empty text and does not go on to the next line.
    EXPECT_EQ(reader.restOfLine(), "  more text\r");
    EXPECT_EQ(reader.restOfLine(), "");
    std::string_view line;
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(line, "  value line");
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(line, "BOOKMARK");
    EXPECT_EQ(reader.getLineNumber(), 3u);
    // The line is handed out again under its old number: it is 3 before the call and 3 after the
    // word is read from it.
    reader.unreadLine();
    ASSERT_TRUE(reader.readWord(word));
    EXPECT_EQ(word, "BOOKMARK");
    EXPECT_EQ(reader.getLineNumber(), 3u);
    ASSERT_TRUE(reader.readWord(word));
    EXPECT_EQ(word, "title");
    EXPECT_FALSE(reader.readWord(word));
}

TEST(BoundedTextReaderTest, TheTailOfAWordGivenBackIsTheNextWord)
{
    std::istringstream in("3.0 17abc\n1.5m\nnext\n");
    BoundedTextReader reader(in, 64);
    std::string_view word;
    ASSERT_TRUE(reader.readWord(word));
    // Giving back two characters of "3.0" leaves ".0" to be read as a word of its own, before
    // "17abc".
    reader.giveBack(2);
    ASSERT_TRUE(reader.readWord(word));
    EXPECT_EQ(word, ".0");
    ASSERT_TRUE(reader.readWord(word));
    EXPECT_EQ(word, "17abc");
    reader.giveBack(3);
    ASSERT_TRUE(reader.readWord(word));
    EXPECT_EQ(word, "abc");
    // The last word of its line: its tail comes before the next line.
    ASSERT_TRUE(reader.readWord(word));
    EXPECT_EQ(word, "1.5m");
    reader.giveBack(1);
    ASSERT_TRUE(reader.readWord(word));
    EXPECT_EQ(word, "m");
    EXPECT_EQ(reader.getLineNumber(), 2u);
    // The last word is now "m", one character long, so two cannot be given back. Zero is accepted
    // and changes nothing.
    EXPECT_THROW(reader.giveBack(2), std::logic_error);
    reader.giveBack(0);
    ASSERT_TRUE(reader.readWord(word));
    EXPECT_EQ(word, "next");
    // Nothing of a word is left to give once a line was read after it.
    std::string_view line;
    // Nothing follows "next", so this read finds the end, and even a failed line read ends the
    // right to give back part of the word.
    EXPECT_FALSE(reader.readLine(line));
    EXPECT_THROW(reader.giveBack(1), std::logic_error);
}

TEST(BoundedTextReaderTest, AReadErrorOfTheFileIsASystemError)
{
    // A folder opens, but gives no bytes.
    const int fd = ::open(fs::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Built outside the try block: the error is expected from the first read, not from the
    // constructor.
    BoundedTextReader reader(fd, 64);
    std::string_view line;
    try {
        reader.readLine(line);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EISDIR);
    }
    ::close(fd);
}
