/*
 * Reads the library's configuration from three forms, text blocks between BEGIN and END, XML with
 * a quorelconf root and CAN databases, and writes the first two. read(fileName) picks the form and
 * adds the place of an error to its message, while messages from a stream go through readBody. The
 * readers add to the block lists already present; only the two message reads clear them first.
 * Syntax errors travel as ConfigSyntaxError with a stream position, or -1 where none is known,
 * until the file readers turn them into runtime_error.
 */
#include "research/FileConfigValues.hpp"

#include "research/ByteOrder.hpp"
#include "research/ConfigInfos.hpp"
#include "research/ConfigSyntaxError.hpp"
#include "research/Exception.hpp"
#include "research/Trace.hpp"
#include "research/ticpp.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";
} // namespace

namespace dbcparser {

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";
// Lines quoted in an error message are cut to this length.
constexpr std::size_t kQuotedLineLength = 120;

// A run of separators counts as one, so no word is empty: "BO_ 500 Motor: 8" split at blanks and
// colons gives "BO_", "500", "Motor" and "8". The words are views into line and must not outlive
// it.
std::vector<std::string_view> splitWords(std::string_view line, std::string_view separators)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t begin = line.find_first_not_of(separators, pos);
        if (begin == std::string_view::npos) {
            break;
        }
        std::size_t end = line.find_first_of(separators, begin);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        words.push_back(line.substr(begin, end - begin));
        pos = end;
    }
    return words;
}

// Text of blanks alone gives an empty view; without that case substr would throw for a begin of
// npos. The result points into the caller's text.
std::string_view trimBlanks(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// Does not depend on the locale and, unlike std::isdigit, is defined for negative char values too.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Checks the characters only, not the range: the digits are passed on as text, so a number of any
// length is accepted.
bool isUnsigned(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

// A decimal number as DBC tools write them: "-40", "0.125", "1E-005", ".5".
bool isDecimal(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Counts the digits on both sides of the point together, so that "5." and ".5" pass while "."
    // and "-" do not.
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    // An exponent needs a digit of its own: "1E-005" passes, "1E-" and "1E" fail.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (i == text.size() || !isDigit(text[i])) {
            return false;
        }
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
    }
    // Characters left over, as in "1.2.3" or "10 km", make the text no number.
    return i == text.size();
}

// Double quotes not escaped by a backslash.
std::size_t countQuotes(std::string_view line)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) {
            ++count;
        }
    }
    return count;
}

// Turns a CAN database into config blocks line by line. Each signal line becomes a CANSignalCodec
// block at once, while its name and start bit are collected for the message it belongs to. The
// message itself becomes a CANWorkerBase block only when its signals are over, since it lists them
// all. An object reads one database: the result is moved out at the end.
class DbcReader
{
public:
    AllConfigValues read(std::istream& in)
    {
        std::string line;
        for (;;) {
            try {
                if (!detail::getBoundedLine(in, line)) {
                    break;
                }
            } catch (const ConfigSyntaxError&) {
                // The line that was too long has not been counted yet; without this step the
                // message would name the line before it.
                ++m_lineNumber;
                fail("line is longer than " + std::to_string(detail::kMaxConfigLineBytes) + " bytes", "");
            }
            ++m_lineNumber;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            readLine(line);
        }
        // All lines since the opening quote were skipped as text, so the result would lack their
        // statements; that is an error and not an early end.
        if (m_textStartLine != 0) {
            fail("quoted text from line " + std::to_string(m_textStartLine) + " does not end", "");
        }
        // A message is otherwise completed by the statement after its signals, which the last one
        // in the database may not have.
        if (m_collecting) {
            emitMessage();
        }
        return std::move(m_result);
    }

private:
    void readLine(const std::string& line)
    {
        // Inside a quoted text (a comment over several lines) nothing is a
        // statement, even a line beginning with "SG_" or "BO_".
        if (m_textStartLine != 0) {
            // An odd number of quotes closes the text. What follows the closing quote on the same
            // line is skipped as well.
            if (countQuotes(line) % 2 == 1) {
                m_textStartLine = 0;
            }
            return;
        }
        const std::vector<std::string_view> words = splitWords(line, kBlanks);
        if (words.empty()) {
            return;
        }
        const bool signal = words.front() == "SG_";
        // The first statement that is no signal completes the message. Blank lines return above
        // and do not separate signals, and a message without any signal gives no block, since only
        // signal lines set m_collecting.
        if (!signal && m_collecting) {
            emitMessage();
        }
        m_collecting = false;
        if (words.front() == "BO_") {
            readMessageLine(line);
        } else if (signal) {
            readSignalLine(line);
            // An unpaired quote on any other statement opens a text that runs over the following
            // lines. Signal lines are not examined for this: readSignalLine demands both quotes of
            // the unit on the same line.
            m_collecting = true;
        } else if (countQuotes(line) % 2 == 1) {
            m_textStartLine = m_lineNumber;
        }
    }

    // Expects a line such as "BO_ 500 Motor: 8 ECU". The colon separates like a blank, so it may
    // touch the name or stand apart; words after the length are ignored.
    void readMessageLine(const std::string& line)
    {
        m_identifier.clear();
        m_messageName.clear();
        m_messageLength.clear();
        const std::vector<std::string_view> words = splitWords(line, " \t\n\v\f\r:");
        if (words.size() < 4) {
            fail("message line without identifier, name and length", line);
        }
        if (!isUnsigned(words[1])) {
            fail("message identifier is not a decimal number", line);
        }
        if (!isUnsigned(words[3])) {
            fail("message length is not a decimal number", line);
        }
        m_identifier = words[1];
        m_messageName = words[2];
        m_messageLength = words[3];
    }

    // Splits a line such as SG_ Speed : 8|16@1+ (0.1,-40) [0|250] "km/h" ECU from left to right.
    // It gives a codec block "Speed" with bit length 16, factor 0.1, offset -40, range 0 to 250
    // and unit km/h. The start bit 8 is not part of that block: it goes into the list of the
    // message.
    void readSignalLine(const std::string& line)
    {
        const std::string_view view(line);
        // The name begins after "SG_" and its blanks however the line is
        // indented; a multiplexer indicator stays part of it.
        const std::size_t keyword = view.find("SG_");
        const std::size_t nameBegin = view.find_first_not_of(kBlanks, keyword + 3);
        const std::size_t colon = nameBegin == std::string_view::npos ? nameBegin : view.find(':', nameBegin);
        if (colon == std::string_view::npos) {
            fail("signal line without \":\" after the name", line);
        }
        const std::string_view name = trimBlanks(view.substr(nameBegin, colon - nameBegin));
        if (name.empty()) {
            fail("signal line without a name", line);
        }
        const std::size_t bar = view.find('|', colon);
        // A mark that is missing is handed on as npos through the searches after it, so testing
        // the last one covers the chain. The groups further down work the same way.
        const std::size_t at = bar == std::string_view::npos ? bar : view.find('@', bar);
        // Two characters after the '@' are read below. The test for npos has to come first, since
        // npos + 2 wraps round to 1 and would pass the length test.
        if (at == std::string_view::npos || at + 2 >= view.size()) {
            fail("signal line ends before its byte order and sign", line);
        }
        const std::string_view startBit = trimBlanks(view.substr(colon + 1, bar - colon - 1));
        const std::string_view bitLength = trimBlanks(view.substr(bar + 1, at - bar - 1));
        if (!isUnsigned(startBit)) {
            fail("start bit is not a decimal number", line);
        }
        if (!isUnsigned(bitLength)) {
            fail("bit length is not a decimal number", line);
        }
        const char byteOrder = view[at + 1];
        const char sign = view[at + 2];
        if (byteOrder != '0' && byteOrder != '1') {
            fail("byte order is neither 0 nor 1", line);
        }
        if (sign != '+' && sign != '-') {
            fail("sign is neither + nor -", line);
        }
        const std::size_t open = view.find('(', at);
        const std::size_t comma = open == std::string_view::npos ? open : view.find(',', open);
        const std::size_t close = comma == std::string_view::npos ? comma : view.find(')', comma);
        if (close == std::string_view::npos) {
            fail("signal line ends before its (factor,offset)", line);
        }
        const std::size_t rangeOpen = view.find('[', close);
        const std::size_t rangeClose = rangeOpen == std::string_view::npos ? rangeOpen : view.find(']', rangeOpen);
        // Searches backwards from the "]", so in a line whose range has no bar it finds the one
        // between start bit and length; the comparison with rangeOpen rejects that.
        const std::size_t rangeBar = rangeClose == std::string_view::npos ? rangeClose : view.rfind('|', rangeClose);
        if (rangeClose == std::string_view::npos || rangeBar == std::string_view::npos || rangeBar < rangeOpen) {
            fail("signal line ends before its [minimum|maximum]", line);
        }
        const std::size_t unitOpen = view.find('"', rangeClose);
        // The last quote of the line ends the unit, so escaped quotes within it are kept. A line
        // with a single quote finds the same one twice and fails; "" is accepted as an empty unit.
        const std::size_t unitClose = view.rfind('"');
        if (unitOpen == std::string_view::npos || unitClose == unitOpen) {
            fail("signal line ends before its unit in double quotes", line);
        }
        // Pairs each parameter of the codec block with the word for it in error messages. All four
        // are checked before the block is built.
        const struct
        {
            const char* parameter;
            const char* what;
            std::string_view text;
        } numbers[] = {
            {"Factor", "factor", trimBlanks(view.substr(open + 1, comma - open - 1))},
            {"Offset", "offset", trimBlanks(view.substr(comma + 1, close - comma - 1))},
            {"MinValue", "minimum", trimBlanks(view.substr(rangeOpen + 1, rangeBar - rangeOpen - 1))},
            {"MaxValue", "maximum", trimBlanks(view.substr(rangeBar + 1, rangeClose - rangeBar - 1))},
        };
        for (const auto& number : numbers) {
            if (!isDecimal(number.text)) {
                fail(std::string(number.what) + " is not a decimal number", line);
            }
        }

        ConfigValues codec("CANSignalCodec", std::string(name));
        codec["BitLength"] = bitLength;
        // In the database 0 stands for big endian and "+" for unsigned, so "@1-" gives
        // LittleEndian and Signed "true".
        codec["Endianess"] = byteOrder == '0' ? "BigEndian" : "LittleEndian";
        codec["Signed"] = sign == '+' ? "false" : "true";
        for (const auto& number : numbers) {
            codec[number.parameter] = number.text;
        }
        codec["Unit"] = view.substr(unitOpen + 1, unitClose - unitOpen - 1);

        // The two lists grow together, so that the n-th start bit belongs to the n-th name. Each
        // entry leaves a comma behind it, and emitMessage removes the last one.
        m_signalNames.append(name).push_back(',');
        m_startBits.append(startBit).push_back(',');
        m_result.insert(codec);
    }

    // Writes the collected message under its name with "_Base" appended, so "Motor" becomes
    // "Motor_Base" and "Speed,Rpm," is stored as "Speed,Rpm". The lists must be empty afterwards,
    // or the next message would inherit these signals.
    void emitMessage()
    {
        if (!m_signalNames.empty()) {
            m_signalNames.pop_back();
        }
        if (!m_startBits.empty()) {
            m_startBits.pop_back();
        }
        ConfigValues worker("CANWorkerBase", m_messageName + "_Base");
        worker["Identifier"] = m_identifier;
        worker["CANMessageLength"] = m_messageLength;
        worker["CANSignalNames"] = m_signalNames;
        worker["StartBits"] = m_startBits;
        m_result.insert(worker);
        m_signalNames.clear();
        m_startBits.clear();
    }

    // The line is left empty by callers whose error has no single line to quote, such as a text
    // that never ends. Longer lines are cut and marked with "...".
    [[noreturn]] void fail(const std::string& what, const std::string& line) const
    {
        std::string text = "CAN database line " + std::to_string(m_lineNumber) + ": " + what;
        if (!line.empty()) {
            text += ": \"" + line.substr(0, kQuotedLineLength) + (line.size() > kQuotedLineLength ? "...\"" : "\"");
        }
        // The line of the database is the place to name, not this source's.
        VARD_TRACE(TLError) << text << std::endl;
        throw exception::FormatException(text);
    }

    AllConfigValues m_result;
    std::string m_identifier;
    std::string m_messageName;
    std::string m_messageLength;
    std::string m_signalNames;
    std::string m_startBits;
    // True while the last statement read was a signal line, that is, while a message waits for
    // emitMessage.
    bool m_collecting = false;
    std::size_t m_lineNumber = 0;
    // The line where an unfinished quoted text began; 0 outside one.
    std::size_t m_textStartLine = 0;
};

} // namespace

AllConfigValues readDBC(std::istream& in)
{
    return DbcReader().read(in);
}

} // namespace dbcparser

} // namespace vard::research

namespace vard::research {

namespace {

constexpr const char* kXmlParseError = "Error on parsing FileConfigInfos XML document";
// Only the first line decides the form; a file without line breaks is not
// read whole for that.
constexpr std::streamsize kFirstLineLimit = 4096;

// Asks the buffer instead of tellg(), which gives -1 once failbit is set; after a read that ran
// into the end the position is still needed for the error message. A buffer that cannot seek gives
// -1.
std::streampos positionOf(std::istream& is)
{
    if (is.rdbuf() == nullptr || is.bad()) {
        return std::streampos(-1);
    }
    return is.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
}

// The callers' suffixes have four characters, so asking for five requires a name before the
// suffix, and the subtraction cannot go below zero. Case matters: "a.XML" does not end with
// ".xml".
bool endsWith(const std::string& text, const char* suffix)
{
    const std::string_view tail(suffix);
    return text.size() >= 5 && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the first line of the file holds one of the marks.
bool firstLineHolds(const std::string& fileName, std::initializer_list<const char*> marks)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        return false;
    }
    std::string line(static_cast<std::size_t>(kFirstLineLimit), '\0');
    // Stores at most 4095 characters, as getline adds a null. A longer line sets failbit, but the
    // part that was read is still searched.
    file.getline(line.data(), kFirstLineLimit);
    // Cuts off the zeros that getline did not fill.
    line.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    for (const char* mark : marks) {
        if (line.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Whether the file holds a line that is neither blank nor a comment.
bool holdsMoreThanComments(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    std::string line;
    try {
        while (detail::getBoundedLine(file, line)) {
            const std::size_t first = line.find_first_not_of(" \t\r\v\f");
            if (first != std::string::npos && line[first] != ';') {
                return true;
            }
        }
    } catch (const ConfigSyntaxError&) {
        // A line beyond the length limit counts as content without a look at what it holds.
        return true;
    }
    return false;
}

// The exception type tells a file that cannot be opened (invalid_argument) from one whose content
// is wrong (runtime_error).
[[noreturn]] void throwCannotOpen(const std::string& fileName)
{
    const std::string text = "Could not open config file \"" + fileName + "\" for reading";
    VARD_TRACE(TLError) << text << std::endl;
    throw std::invalid_argument(text);
}

void checkStreamAfterReading(const std::istream& is, const std::string& fileName)
{
    // Reading up to the end commonly leaves failbit beside eofbit, so failbit alone is what shows
    // an error.
    if (is.fail() && !is.eof()) {
        throw std::runtime_error("Error during reading config from file \"" + fileName + "\":\nunknown error");
    }
}

// Reads the text of one XML document from the stream, up to the end of its
// root element, so that what follows stays in the stream. Knows enough of
// XML to find that end: declarations, processing instructions, comments,
// CDATA sections, quoted attribute values and empty elements. Malformed
// text is returned as far as it goes, for the parser to report.
class XmlDocumentText
{
public:
    // Dereferences the buffer, so the caller must first rule out a stream without one, as readXML
    // does. Reading past the stream object leaves its state flags alone, which is why the caller
    // has to ask atEnd().
    XmlDocumentText(std::istream& is, std::size_t limit) : m_buf(*is.rdbuf()), m_limit(limit) {}

    // Whether the stream ended while reading.
    bool atEnd() const { return m_atEnd; }

    // False when the document would exceed the limit.
    bool read(std::string& text)
    {
        // Counts open elements: in "<a><b/>x</a>" the tag <a> raises the depth to 1, <b/> leaves
        // it there and </a> brings it back to 0, where reading stops. No character beyond that
        // last '>' is taken.
        int depth = 0;
        bool rootSeen = false;
        while (!(rootSeen && depth == 0)) {
            int c = next(text);
            if (c == kEnd) {
                // The end of the stream is no failure here, as the parser will judge the partial
                // text; only the limit gives false.
                return !m_tooLong;
            }
            if (c != '<') {
                continue;
            }
            c = next(text);
            if (c == kEnd) {
                return !m_tooLong;
            }
            if (c == '?') {
                if (!skipPast(text, "?>")) {
                    return !m_tooLong;
                }
            } else if (c == '!') {
                if (!readMarkup(text)) {
                    return !m_tooLong;
                }
            } else if (c == '/') {
                if (!skipTag(text, c)) {
                    return !m_tooLong;
                }
                --depth;
                if (depth <= 0) {
                    // A stray end tag before any element ends the document
                    // as well; the parser reports it.
                    return true;
                }
            } else {
                if (!skipTag(text, c)) {
                    return !m_tooLong;
                }
                // An empty element adds no level. If it is the root, as in "<a/>", the depth is
                // still 0 and the loop ends here.
                rootSeen = true;
                if (c != '/') {
                    ++depth;
                }
            }
        }
        return true;
    }

private:
    static constexpr int kEnd = -1;

    // The parser's text grows only here, so the limit holds for all the skipping methods. The
    // character is returned as unsigned, or the byte 0xFF would look like kEnd.
    int next(std::string& text)
    {
        if (text.size() >= m_limit) {
            m_tooLong = true;
            return kEnd;
        }
        const int c = m_buf.sbumpc();
        if (c == std::char_traits<char>::eof()) {
            m_atEnd = true;
            return kEnd;
        }
        text.push_back(static_cast<char>(c));
        return static_cast<unsigned char>(c);
    }

    // Compares the last characters of the text after each one read, so the mark is also found
    // behind a repeat of its own characters, as in "]]]>".
    bool skipPast(std::string& text, std::string_view end)
    {
        while (true) {
            if (next(text) == kEnd) {
                return false;
            }
            if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
                return true;
            }
        }
    }

    // After "<!": a comment, a CDATA section or a declaration such as
    // DOCTYPE with its internal subset in brackets.
    bool readMarkup(std::string& text)
    {
        const std::size_t start = text.size();
        int bracketDepth = 0;
        char quote = 0;
        while (true) {
            const int c = next(text);
            if (c == kEnd) {
                return false;
            }
            // Made anew for each character, since appending may move the text. As it grows from
            // "<!" on, it can equal "--" only at the second character and "[CDATA[" only at the
            // seventh; the same marks further on do not match.
            const std::string_view seen(text.data() + start, text.size() - start);
            if (seen == "--") {
                return skipPast(text, "-->");
            }
            if (seen == "[CDATA[") {
                return skipPast(text, "]]>");
            }
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '"' || c == '\'') {
                quote = static_cast<char>(c);
            } else if (c == '[') {
                ++bracketDepth;
            } else if (c == ']') {
                --bracketDepth;
            } else if (c == '>' && bracketDepth <= 0) {
                // A '>' inside the brackets ends a declaration of the internal subset only: in
                // "<!DOCTYPE a [<!ELEMENT b ANY>]>" the second one closes the markup.
                return true;
            }
        }
    }

    // Up to the closing '>' of a tag whose first character was `first`;
    // `first` becomes '/' for an empty element.
    bool skipTag(std::string& text, int& first)
    {
        // A '>' within quotes does not end the tag, as in <a b="x>y">. For the tag <a/> the
        // character before the '>' is a slash and first becomes '/'; for </a> it is '/' from the
        // start.
        char quote = 0;
        int previous = first;
        while (true) {
            const int c = next(text);
            if (c == kEnd) {
                return false;
            }
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '"' || c == '\'') {
                quote = static_cast<char>(c);
            } else if (c == '>') {
                if (first != '/' && previous == '/') {
                    first = '/';
                }
                return true;
            }
            previous = c;
        }
    }

    std::streambuf& m_buf;
    std::size_t m_limit;
    bool m_atEnd = false;
    bool m_tooLong = false;
};

// Offset of the first character of a line (1-based) in the text.
std::streamoff lineStart(const std::string& text, int line)
{
    std::size_t pos = 0;
    for (int i = 1; i < line; ++i) {
        const std::size_t lineFeed = text.find('\n', pos);
        if (lineFeed == std::string::npos) {
            break;
        }
        pos = lineFeed + 1;
    }
    return static_cast<std::streamoff>(pos);
}

// An element of the document that could not be imported, with the line of
// the document it starts in; the readers turn the line into a position of
// the file.
class XmlElementError : public ConfigSyntaxError
{
public:
    // Passes -1 as the position because the element knows only its line; readXML works out the
    // position, as it knows where the document starts.
    XmlElementError(const std::string& message, int line) : ConfigSyntaxError(message, std::streampos(-1)), m_line(line)
    {
    }
    int line() const { return m_line; }

private:
    int m_line;
};

// The wrapper's messages end in "; <source>:<line>" of this program; the
// user needs the place in the document instead.
std::string withoutSourcePlace(std::string text)
{
    // Cuts "no value; x.cpp:120" to "no value". The tail goes only if digits alone follow its last
    // colon and it has no blank or slash, so that a message with a semicolon of its own stays
    // whole.
    const std::size_t separator = text.rfind("; ");
    if (separator != std::string::npos) {
        const std::string_view place = std::string_view(text).substr(separator + 2);
        const std::size_t colon = place.rfind(':');
        if (colon != std::string_view::npos && colon + 1 < place.size() &&
            place.find_first_not_of("0123456789", colon + 1) == std::string_view::npos &&
            place.find_first_of(" /\\") == std::string_view::npos) {
            text.resize(separator);
        }
    }
    return text;
}

// Runs `import` over one element; a value the element cannot give becomes
// an error naming the element and its line.
template <class Import>
void importElement(ticpp::Element* element, Import&& import)
{
    try {
        import();
    } catch (const ConfigSyntaxError&) {
        // Already carries a message of its own. This handler has to stand first, since
        // ConfigSyntaxError is a std::exception as well and would be wrapped below.
        throw;
    } catch (const std::exception& e) {
        const int line = element->GetTiXmlPointer()->GetLineNum();
        const std::string text = std::string(kXmlParseError) + ": element \"" + element->Value() + "\" in line " +
                                 std::to_string(line) + ": " + withoutSourcePlace(e.what());
        VARD_TRACE(TLError) << text << std::endl;
        throw XmlElementError(text, line);
    }
}

// Adds the blocks to those already in values, which may come from a document read earlier. The
// same block may therefore appear twice if the content is equal; with different content neither
// can be preferred, and reading fails.
void importConfigValuesList(ticpp::Element* list, AllConfigValues& values)
{
    for (ticpp::Element* child = list->FirstChildElement("config", false); child != nullptr;
         child = child->NextSiblingElement("config", false)) {
        ConfigValues block;
        importElement(child, [&] { block = ConfigValues(child); });
        const std::string longName = block.getLongName();
        const auto present = values.find(longName);
        if (present == values.end()) {
            values.insert(block);
            continue;
        }
        // The casts choose the comparison of the underlying maps, that is, of the parameters.
        if (static_cast<const ConfigValues::Map&>(present->second) == static_cast<const ConfigValues::Map&>(block)) {
            VARD_TRACE(TLDebug) << "Config block " << longName
                                << " is inserted twice, but with identical content. This is not a problem for now."
                                << std::endl;
            continue;
        }
        VARD_TRACE(TLError) << "Config block " << longName << " appears twice during reading the config files!! "
                            << "\n*** FIRST content:\n"
                            << present->second.toString() << "\n*** SECOND content:\n"
                            << block.toString() << "\n***" << std::endl;
        // Has no position and is no XmlElementError, so readXML does not add one and
        // read(fileName) reports an unknown error position.
        throw ConfigSyntaxError("Config block " + longName + " appears twice during reading the config files!",
                                std::streampos(-1));
    }
}

void exportConfigValuesList(ticpp::Element& list, const AllConfigValues& values)
{
    for (const auto& entry : values) {
        // The returned element is owned here even though it was given a parent, so the unique_ptr
        // has to release it.
        std::unique_ptr<ticpp::Element> config(entry.second.exportXML(&list));
    }
}

void writeSection(std::ostream& os, const char* name, const AllConfigValues& values)
{
    os << "BEGIN " << name << '\n';
    values.write(os, "  ", 1);
    os << "END" << '\n';
}

} // namespace

FileConfigValues::FileConfigValues() = default;

// Errors of read() leave the constructor as exceptions, so no object with half a file comes into
// being.
FileConfigValues::FileConfigValues(const std::string& fileName)
{
    read(fileName);
}

FileConfigValues::FileConfigValues(ticpp::Element* root)
{
    importXML(root);
}

FileConfigValues::FileConfigValues(const FileConfigValues& other) = default;
FileConfigValues& FileConfigValues::operator=(const FileConfigValues& other) = default;
FileConfigValues::~FileConfigValues() = default;

void FileConfigValues::clear()
{
    m_systemValues.clear();
    m_canParserCollection.clear();
    m_canParserList.clear();
    m_configValues.clear();
    m_graphConnections = GraphConnectionList();
}

bool FileConfigValues::operator==(const FileConfigValues& other) const
{
    // Compares the blocks as plain maps, by name and content.
    const auto sameBlocks = [](const AllConfigValues& a, const AllConfigValues& b) {
        return static_cast<const AllConfigValues::Map&>(a) == static_cast<const AllConfigValues::Map&>(b);
    };
    return sameBlocks(m_systemValues, other.m_systemValues) &&
           sameBlocks(m_canParserCollection, other.m_canParserCollection) &&
           sameBlocks(m_canParserList, other.m_canParserList) && sameBlocks(m_configValues, other.m_configValues) &&
           m_graphConnections.getConnections() == other.m_graphConnections.getConnections();
}

// The suffix decides without opening the file; only other names have their first line searched.
// The mark may stand anywhere in that line, so bytes before it do no harm. A file that cannot be
// opened gives false and is reported by read().
bool FileConfigValues::isXMLFile(const std::string& fileName)
{
    return endsWith(fileName, ".xml") || firstLineHolds(fileName, {"<?xml", "<?XML"});
}

bool FileConfigValues::isDBCFile(const std::string& fileName)
{
    return endsWith(fileName, ".dbc") || firstLineHolds(fileName, {"VERSION"});
}

void FileConfigValues::read(const std::string& fileName)
{
    const bool xml = isXMLFile(fileName);
    const bool dbc = !xml && isDBCFile(fileName);
    // Opened as binary so that positions in errors are byte offsets; generateErrorMsg opens the
    // file the same way and counts bytes up to them.
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        throwCannotOpen(fileName);
    }
    try {
        if (xml) {
            readXML(file);
        } else if (dbc) {
            readDBC(file);
        } else {
            readTxt(file);
            // A configuration file holds at least one block: text that is
            // none (any other file, random bytes) is not an empty one.
            if (m_systemValues.empty() && m_canParserCollection.empty() && m_canParserList.empty() &&
                m_configValues.empty() && holdsMoreThanComments(fileName)) {
                const std::string text = "Config file \"" + fileName + "\" holds no configuration block (BEGIN ... END)";
                VARD_TRACE(TLError) << text << std::endl;
                // Not a ConfigSyntaxError, so the handler below lets it pass and its text stays as
                // it is.
                throw std::runtime_error(text);
            }
        }
    } catch (const ConfigSyntaxError& e) {
        const std::streampos pos = e.getLastGoodPos();
        // With a position known, the file is read a second time to quote the faulty line with a
        // mark under the column.
        const std::string where =
            pos < 0 ? std::string("unknown error position") : ConfigSyntaxError::generateErrorMsg(fileName, pos);
        throw std::runtime_error(std::string(e.what()) + " during reading config from file \"" + fileName + "\":\n" +
                                 where);
    }
    checkStreamAfterReading(file, fileName);
}

// Reads the file as XML whatever its name or first line says. Unlike read(fileName) it adds no
// place to the error message.
void FileConfigValues::readXML(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        throwCannotOpen(fileName);
    }
    try {
        readXML(file);
    } catch (const ConfigSyntaxError& e) {
        throw std::runtime_error(std::string(e.what()) + " during reading config from file \"" + fileName + "\"");
    }
    checkStreamAfterReading(file, fileName);
}

void FileConfigValues::readDBC(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        throwCannotOpen(fileName);
    }
    try {
        readDBC(file);
    } catch (const ConfigSyntaxError& e) {
        throw std::runtime_error(std::string(e.what()) + " during reading config from file \"" + fileName + "\"");
    }
    checkStreamAfterReading(file, fileName);
}

// Follows a fixed order by state: 0 before any section, 1 after System, 2 after one of the CAN
// parser sections. A section name that comes out of this order, such as a second System, is read
// as an ordinary block. The first ordinary block ends the loop, as all the rest of the stream is
// then read in one call.
std::istream& FileConfigValues::readTxt(std::istream& is)
{
    int state = 0;
    // Moves forward after each header that was understood, so that an error points at the last
    // place known to be good.
    std::streampos lastGood = positionOf(is);
    std::string type;
    std::string name;
    std::string word;
    std::string sectionType;
    while (is.good()) {
        if (!detail::findNextBlock(is, type, name, word) || type.empty()) {
            break;
        }
        lastGood = positionOf(is);
        sectionType = type;
        if (state == 0 && type == "System") {
            m_systemValues.read(is, 1);
            state = 1;
        } else if (state <= 1 && (type == "CanParserCollection" || type == "CANParserCollection")) {
            m_canParserCollection.read(is, 1);
            state = 2;
        } else if (state <= 1 && type == "CANParserList") {
            m_canParserList.read(is, 1);
            state = 2;
        } else {
            // The header of this block has been consumed already, so it is read on its own here;
            // the blocks after it go to m_configValues.read, which needs their headers still in
            // the stream.
            ConfigValues block(type, name);
            block.read(is, 1);
            if (is.fail()) {
                throw ConfigSyntaxError("Syntax error 2 while reading block \"" + type + "\"", lastGood);
            }
            const std::string longName = block.getLongName();
            if (m_configValues.find(longName) != m_configValues.end()) {
                // Replacing it would lose the block read before.
                throw ConfigSyntaxError("Duplicate block name '" + longName +
                                            "'. You must change at least the objectName (the part in quotation "
                                            "marks).",
                                        lastGood);
            }
            m_configValues.insert(block);
            lastGood = positionOf(is);
            m_configValues.read(is, 1);
            // Only blocks may follow, up to the end of the stream; stopping earlier means that
            // something between them was not understood.
            if (!is.eof()) {
                throw ConfigSyntaxError("Syntax error 3 while reading the blocks after \"" + type + "\"", lastGood);
            }
            return is;
        }
    }
    // The stream held no ordinary block. That is accepted here, even if nothing was read at all;
    // read(fileName) makes its own check for files without blocks.
    if (is.eof()) {
        return is;
    }
    if (is.fail() && !sectionType.empty()) {
        throw ConfigSyntaxError("Unexpected end of file after block \"" + sectionType + "\"", lastGood);
    }
    if (word == "BEGIN") {
        throw ConfigSyntaxError("The BEGIN line is missing the block type name", lastGood);
    }
    VARD_TRACE(TLError) << "Expected 'BEGIN' instead of '" << quoteForTrace(word)
                        << "' - ignoring because this might be an erroneous network stream." << std::endl;
    return is;
}

// Leaves out empty sections and puts a blank line between the parts written. System goes first,
// since readTxt knows it only there, and the ordinary blocks go last, since readTxt takes
// everything after the first of them as blocks. Graph connections are written by the XML form
// alone.
std::ostream& FileConfigValues::writeTxt(std::ostream& os) const
{
    bool sectionWritten = false;
    const struct
    {
        const char* name;
        const AllConfigValues& values;
    } sections[] = {{"System", m_systemValues},
                    {"CanParserCollection", m_canParserCollection},
                    {"CANParserList", m_canParserList}};
    for (const auto& section : sections) {
        if (section.values.empty()) {
            continue;
        }
        if (sectionWritten) {
            os << '\n';
        }
        writeSection(os, section.name, section.values);
        sectionWritten = true;
    }
    if (!m_configValues.empty()) {
        if (sectionWritten) {
            os << '\n';
        }
        m_configValues.write(os, "", 1);
    }
    return os;
}

// Takes one document off the stream and leaves what follows it in place. The start is noted before
// reading because the parser and the elements give only rows of the text, which have to be turned
// into positions of the stream afterwards.
std::istream& FileConfigValues::readXML(std::istream& is)
{
    if (is.rdbuf() == nullptr || !is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    const std::streampos start = positionOf(is);
    std::string text;
    XmlDocumentText reader(is, UmboDataHeader::MaxBodySize);
    const bool complete = reader.read(text);
    // The reader worked on the buffer, so the stream has not noticed its end yet;
    // checkStreamAfterReading and the callers' tests rely on the flag.
    if (reader.atEnd()) {
        is.setstate(std::ios::eofbit);
    }
    if (!complete) {
        VARD_TRACE(TLError) << kXmlParseError << ": the document is longer than " << UmboDataHeader::MaxBodySize
                            << " bytes" << std::endl;
        is.setstate(std::ios::failbit);
        throw ConfigSyntaxError(std::string(kXmlParseError) + ": the document is too long", start);
    }

    ticpp::Document document;
    document.Parse(text, false);
    const tinyxml2::XMLDocument* parsed = document.getPtr();
    if (parsed->Error()) {
        const int row = parsed->ErrorLineNum();
        // The parser gives the row but no column: the error position is the
        // start of that row.
        VARD_TRACE(TLError) << kXmlParseError << " at row " << row << " column " << 0 << ": "
                            << parsed->ErrorStr() << std::endl;
        is.setstate(std::ios::failbit);
        // A document starting at offset 100 whose first two rows take 30 bytes with their line
        // breaks gives 130 for an error in row 3. Without a start there is nothing to add to, and
        // the position stays unknown.
        const std::streampos pos =
            start < 0 ? std::streampos(-1) : std::streampos(start + lineStart(text, row));
        throw ConfigSyntaxError(std::string(kXmlParseError) + ": " + parsed->ErrorStr(), pos);
    }
    ticpp::Element* root = document.FirstChildElement("quorelconf", false);
    if (root == nullptr) {
        const std::string message = std::string(kXmlParseError) + ": No quorelconf root element!";
        VARD_TRACE(TLError) << message << std::endl;
        is.setstate(std::ios::failbit);
        throw ConfigSyntaxError(message, std::streampos(0));
    }
    try {
        // Only errors tied to an element are given a position here; others pass through with the
        // one they carry.
        importXML(root);
    } catch (const XmlElementError& e) {
        is.setstate(std::ios::failbit);
        const std::streampos pos =
            start < 0 ? std::streampos(-1) : std::streampos(start + lineStart(text, e.line()));
        throw ConfigSyntaxError(e.what(), pos);
    }
    return is;
}

// The root must be a quorelconf element, which only debug builds check; readXML has looked it up
// by that name. Each part is optional, and one that is absent leaves its list as it was.
void FileConfigValues::importXML(ticpp::Element* root)
{
    assert(root != nullptr && root->Value() == "quorelconf");
    if (ticpp::Element* system = root->FirstChildElement("system", false)) {
        importConfigValuesList(system, m_systemValues);
    }
    if (ticpp::Element* list = root->FirstChildElement("canparserlist", false)) {
        importConfigValuesList(list, m_canParserList);
    }
    if (ticpp::Element* graph = root->FirstChildElement("processinggraph", false)) {
        if (ticpp::Element* configs = graph->FirstChildElement("configlist", false)) {
            importConfigValuesList(configs, m_configValues);
        }
        if (ticpp::Element* connections = graph->FirstChildElement("connectionlist", false)) {
            for (ticpp::Element* child = connections->FirstChildElement("connection", false); child != nullptr;
                 child = child->NextSiblingElement("connection", false)) {
                // Wrapped like the config blocks, so that a bad connection is reported with its
                // line.
                importElement(child, [&] { m_graphConnections.push_back(GraphConnection(child)); });
            }
        }
    }
}

// The caller owns the returned element, also when a parent was given and it has been linked there.
// Empty lists still give their elements, without children.
ticpp::Element* FileConfigValues::exportXML(ticpp::Element* parent) const
{
    auto root = std::make_unique<ticpp::Element>("quorelconf");
    root->SetAttribute("libraryrevision", std::string(getLibraryRevision()));
    if (parent != nullptr) {
        parent->LinkEndChild(root.get());
    }
    ticpp::Element system("system");
    root->LinkEndChild(&system);
    exportConfigValuesList(system, m_systemValues);
    ticpp::Element canParsers("canparserlist");
    root->LinkEndChild(&canParsers);
    exportConfigValuesList(canParsers, m_canParserList);
    ticpp::Element graph("processinggraph");
    root->LinkEndChild(&graph);
    ticpp::Element configs("configlist");
    graph.LinkEndChild(&configs);
    exportConfigValuesList(configs, m_configValues);
    std::unique_ptr<ticpp::Element> connections(m_graphConnections.exportXML(&graph));
    return root.release();
}

std::ostream& FileConfigValues::writeXML(std::ostream& os) const
{
    // Exported without a parent, as the declaration and the DOCTYPE line are written by hand in
    // front of it. The unique_ptr takes over the ownership that exportXML hands out.
    const std::unique_ptr<ticpp::Element> root(exportXML(nullptr));
    os << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       << "<!DOCTYPE quorelconf SYSTEM \"quorelconf.dtd\">\n"
       << detail::printXml(*root);
    return os;
}

std::istream& FileConfigValues::readDBC(std::istream& is)
{
    // Collected in a list of their own first, so that an error halfway through the database leaves
    // m_configValues untouched.
    AllConfigValues blocks;
    try {
        blocks = dbcparser::readDBC(is);
    } catch (const exception::FormatException& e) {
        // Already traced by the importer.
        throw ConfigSyntaxError(e.what(), std::streampos(-1));
    }
    for (const auto& entry : blocks) {
        m_configValues.insert(entry.second);
    }
    // The importer reads to the end; only a broken stream stays failed.
    if (is.eof() && !is.bad()) {
        // The read that met the end may have set failbit too. clear() replaces the whole state, so
        // eofbit alone remains.
        is.clear(std::ios::eofbit);
    }
    return is;
}

std::string FileConfigValues::toString() const
{
    std::ostringstream os;
    writeXML(os);
    return os.str();
}

std::ostream& FileConfigValues::write(std::ostream& os) const
{
    return writeXML(os);
}

// Builds the complete XML text just to count its bytes, which costs as much as writing it. The
// size matches write() because both go through writeXML.
UINT32 FileConfigValues::getSerializedSize() const
{
    return static_cast<UINT32>(toString().size());
}

std::istream& FileConfigValues::read(std::istream& is)
{
    clear();
    // No size known: the body is read as it comes; the line break after the
    // XML text, which the reader leaves, is taken as well.
    readBody(is, false);
    // sgetc only looks at the next character, so one that is not a line break stays for the next
    // reader.
    if (is.good() && is.rdbuf()->sgetc() == '\n') {
        is.rdbuf()->sbumpc();
    }
    return is;
}

std::istream& FileConfigValues::read(std::istream& is, const UmboDataHeader& header)
{
    // Comes before the checks, so that a message which fails them leaves the object empty and not
    // with its former content.
    clear();
    // This one data type carries the text form; every other is read as XML.
    const bool textForm = header.getDataType() == DataTypeConfigUmboObsolete1;
    const UINT32 size = header.getSizeOfThisMsg();
    if (size == 0) {
        // Nothing of the stream belongs to an empty body; what follows is the
        // next message.
        VARD_TRACE(TLError) << "FileConfigValues body is empty" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    if (size > UmboDataHeader::MaxBodySize) {
        VARD_TRACE(TLError) << "FileConfigValues body of " << size << " bytes is larger than the limit of "
                            << UmboDataHeader::MaxBodySize << " bytes" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    // Exactly the body, so that the next message stays in place whatever the
    // body holds.
    std::string body;
    if (!readGrowing(is, body, size)) {
        VARD_TRACE(TLError) << "FileConfigValues body truncated: " << body.size() << " of " << size
                            << " bytes" << std::endl;
        return is;
    }
    std::istringstream in(body);
    try {
        readBody(in, textForm);
    } catch (const ConfigSyntaxError&) {
        // readBody has marked only the local stream as failed, so the caller's stream has to be
        // marked here.
        is.setstate(std::ios::failbit);
        throw;
    }
    if (in.fail() && !in.eof()) {
        is.setstate(std::ios::failbit);
    }
    return is;
}

// Gives callers a single exception type for a body that does not parse: a ConfigSyntaxError passes
// unchanged and keeps its position, anything else becomes one without a position. The stream is
// marked as failed in both cases.
void FileConfigValues::readBody(std::istream& is, bool textForm)
{
    try {
        if (textForm) {
            readTxt(is);
        } else {
            readXML(is);
        }
    } catch (const ConfigSyntaxError&) {
        is.setstate(std::ios::failbit);
        throw;
    } catch (const std::exception& e) {
        // A malformed block from outside (a missing attribute, parameter
        // names that differ in case only) is a syntax error of the message.
        VARD_TRACE(TLError) << "Error while reading a FileConfigValues message: " << e.what() << std::endl;
        is.setstate(std::ios::failbit);
        throw ConfigSyntaxError(e.what(), std::streampos(-1));
    }
}

} // namespace vard::research
