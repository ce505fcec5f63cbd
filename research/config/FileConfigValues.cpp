/*
 * Loads and stores a whole configuration (three special sections, the ordinary blocks and the
 * graph connections) as XML or BEGIN/END text, and loads blocks from CAN database files. Reading
 * by file name picks the form from suffix or first line; reading a message takes it from the
 * header. For XML, XmlDocumentText cuts one document out of the stream, the parser builds the tree
 * and importXML fills the sections; DbcReader turns database lines into blocks. Syntax errors
 * travel as ConfigSyntaxError, which the file-name readers turn into std::runtime_error. The
 * stream and message reads clear the object first; the file-name readers add to it.
 */
#include "research/config/FileConfigValues.hpp"

#include "research/config/AllConfigValues.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/config/ConfigInfos.hpp"
#include "research/config/ConfigSyntaxError.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"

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

// Runs of separators count as one, so there are no empty words, and a line of separators alone
// gives an empty vector. The words are views into `line` and become invalid with the text behind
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

// The characters from `begin` up to `end` (exclusive) as they stand. A
// missing end (npos) runs to the end of the line; a begin past the line or
// past the end gives nothing, so no character outside the line is read.
std::string_view cut(std::string_view line, std::size_t begin, std::size_t end)
{
    end = std::min(end, line.size());
    if (begin == std::string_view::npos || begin >= end) {
        return {};
    }
    return line.substr(begin, end - begin);
}

// One past a position found, npos for a position not found.
std::size_t after(std::size_t pos, std::size_t skip = 1)
{
    return pos == std::string_view::npos ? pos : pos + skip;
}

// Gives '\0' for a position past the line, npos included, so that a signal line cut short matches
// none of the characters tested by the caller.
char charAt(std::string_view line, std::size_t pos)
{
    return pos < line.size() ? line[pos] : '\0';
}

// Reads a database line by line; only message ("BO_") and signal ("SG_")
// lines are understood, every value is the text cut from its line.
class DbcReader
{
public:
    // Moves the result out at the end, so one reader serves one stream; readDBC() creates a new
    // one for each call.
    AllConfigValues read(std::istream& in)
    {
        std::string line;
        for (;;) {
            try {
                if (!detail::getBoundedLine(in, line)) {
                    break;
                }
            } catch (const ConfigSyntaxError& e) {
                // A line beyond the bound is not read whole into memory.
                const std::string text = "CAN database line " + std::to_string(m_lineNumber + 1) + ": " + e.what();
                VARD_TRACE(TLError) << text << std::endl;
                throw exception::FormatException(text);
            }
            ++m_lineNumber;
            readLine(line);
        }
        // A message is emitted when a later line shows that its signals are complete. At the end
        // of the input no such line comes, so the last message is still waiting.
        if (m_collecting) {
            emitMessage();
        }
        return std::move(m_result);
    }

private:
    // Signal lines add to the message named last, and the first non-blank line of another kind
    // emits it. That has to happen before readMessageLine() overwrites the identifier, name and
    // length. Blank lines return early and so do not end a message. A message line without signal
    // lines after it gives no worker block.
    void readLine(std::string_view line)
    {
        const std::vector<std::string_view> words = splitWords(line, kBlanks);
        if (words.empty()) {
            return;
        }
        const bool signal = words.front() == "SG_";
        if (!signal && m_collecting) {
            emitMessage();
        }
        m_collecting = false;
        if (words.front() == "BO_") {
            readMessageLine(line);
        } else if (signal) {
            readSignalLine(line);
            m_collecting = true;
        }
    }

    // The colon is a separator here because it sticks to the message name: "BO_ 100 Motion: 8 ECU"
    // gives identifier "100", name "Motion" and length "8". Missing words become empty texts.
    void readMessageLine(std::string_view line)
    {
        const std::vector<std::string_view> words = splitWords(line, " \t\n\v\f\r:");
        m_identifier = words.size() > 1 ? words[1] : std::string_view();
        m_messageName = words.size() > 2 ? words[2] : std::string_view();
        m_messageLength = words.size() > 3 ? words[3] : std::string_view();
    }

    // The fields are cut by the positions of their delimiters in the whole
    // line, as a signal line " SG_ name : start|length@order sign (factor,
    // offset) [min|max] "unit" receivers" has them.
    void readSignalLine(std::string_view line)
    {
        // Example: the line " SG_ Speed : 8|16@1+ (0.01,0) [0|250] "km/h" ECU" gives name Speed,
        // start bit 8, length 16, little endian, unsigned, factor 0.01, offset 0, range 0 to 250
        // and unit km/h.
        const std::size_t colon = line.find(" :");
        const std::size_t bar = line.find('|');
        const std::size_t at = line.find('@');
        const std::size_t open = line.find('(');
        const std::size_t comma = line.find(',');
        const std::size_t close = line.find(')');
        const std::size_t rangeOpen = line.find('[');
        // The bar occurs twice in a full line: the first one separates start bit and length, the
        // last one minimum and maximum. Hence one search from the left and one from the right.
        const std::size_t lastBar = line.rfind('|');
        const std::size_t rangeClose = line.find(']');
        const std::size_t quote = line.find('"');
        const std::size_t lastQuote = line.rfind('"');

        // The name starts at index 5, after the leading blank, "SG_" and one more blank.
        const std::string_view name = cut(line, 5, colon);
        const std::string_view startBit = cut(line, after(colon, 3), bar);
        const char byteOrder = charAt(line, after(at));
        const char sign = charAt(line, after(at, 2));

        ConfigValues codec("CANSignalCodec", std::string(name));
        codec["BitLength"] = cut(line, after(bar), at);
        // Both choices have a default: a character other than '0' means little endian and one
        // other than '+' means signed, a missing character included.
        codec["Endianess"] = byteOrder == '0' ? "BigEndian" : "LittleEndian";
        codec["Signed"] = sign == '+' ? "false" : "true";
        codec["Factor"] = cut(line, after(open), comma);
        codec["Offset"] = cut(line, after(comma), close);
        codec["MinValue"] = cut(line, after(rangeOpen), lastBar);
        codec["MaxValue"] = cut(line, after(lastBar), rangeClose);
        codec["Unit"] = cut(line, after(quote), lastQuote);

        // Both lists grow together, so the n-th name belongs to the n-th start bit. Each entry
        // brings a trailing comma, and emitMessage() removes the last one.
        m_signalNames.append(name).push_back(',');
        m_startBits.append(startBit).push_back(',');
        m_result.insert(codec);
    }

    // The worker block names its signals in CANSignalNames, and those names are the object names
    // of the codec blocks inserted before. Clearing the lists at the end keeps these signals out
    // of the next message.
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

    AllConfigValues m_result;
    std::string m_identifier;
    std::string m_messageName;
    std::string m_messageLength;
    std::string m_signalNames;
    std::string m_startBits;
    // True while the last non-blank line was a signal line, that is, while a message with signals
    // waits to be emitted.
    bool m_collecting = false;
    // Counts lines read completely; the line on which getBoundedLine() throws is therefore this
    // number plus one.
    std::size_t m_lineNumber = 0;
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

using detail::positionOf;

// The length test also keeps the subtraction from wrapping around. With the four-character
// suffixes passed here it requires at least one character before the suffix, so a text of just
// ".xml" does not match. Case matters: "a.XML" does not match either.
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
    file.getline(line.data(), kFirstLineLimit);
    // gcount() tells how many characters were taken even if the line did not fit and the stream
    // has failed; the resize drops the unused rest of the buffer from the search.
    line.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    for (const char* mark : marks) {
        if (line.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void throwCannotOpen(const std::string& fileName)
{
    const std::string text = "Could not open config file \"" + fileName + "\" for reading";
    VARD_TRACE(TLError) << text << std::endl;
    throw std::invalid_argument(text);
}

// Failure at the end of the input is normal, because readers notice the end by trying to read past
// it. Only a stream that failed earlier counts as an error.
void checkStreamAfterReading(const std::istream& is, const std::string& fileName)
{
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
    // Works on the stream buffer directly, so `is` must have one; readXML() checks that before it
    // creates the reader.
    XmlDocumentText(std::istream& is, std::size_t limit) : m_buf(*is.rdbuf()), m_limit(limit) {}

    // Whether the stream ended while reading.
    bool atEnd() const { return m_atEnd; }

    // False when the document would exceed the limit.
    bool read(std::string& text)
    {
        // `depth` counts the open elements. For a root that holds one empty element it goes to 1,
        // stays there and returns to 0 at the root's end tag, where the reading stops. A root that
        // is itself empty leaves it at 0, so rootSeen is needed to tell that case from the text
        // before the root.
        int depth = 0;
        bool rootSeen = false;
        while (!(rootSeen && depth == 0)) {
            int c = next(text);
            if (c == kEnd) {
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
                // With the root closed the method returns at once, before another character leaves
                // the stream.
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

    // Takes one character and adds it to the text. The limit is tested first, so a document of
    // exactly that length still passes and nothing beyond it is consumed. The result lies between
    // 0 and 255 and cannot be confused with kEnd, which a plain char of value 0xFF could be.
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

    // Compares the tail of the text after each character, so the mark is also found when its first
    // character is repeated: "]]]>" ends a CDATA section like "]]>".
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
        // Marks the place just after "<!", so that `seen` below holds what this markup consists of
        // so far.
        const std::size_t start = text.size();
        int bracketDepth = 0;
        char quote = 0;
        while (true) {
            const int c = next(text);
            if (c == kEnd) {
                return false;
            }
            // Each comparison can hold only at the moment when exactly these characters have been
            // read. From there quotes and brackets have no meaning, so the rest is left to
            // skipPast() and does not reach the checks below.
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
                // A '>' within the brackets of a DOCTYPE closes an inner declaration, not the
                // DOCTYPE itself; only one met after the matching ']' ends the markup.
                --bracketDepth;
            } else if (c == '>' && bracketDepth <= 0) {
                return true;
            }
        }
    }

    // Up to the closing '>' of a tag whose first character was `first`;
    // `first` becomes '/' for an empty element.
    bool skipTag(std::string& text, int& first)
    {
        char quote = 0;
        // Remembers the character before the current one, because an empty element shows itself by
        // a '/' right before the '>'. After a quoted value it holds the quote, so an attribute
        // value that ends in '/' does not make the element empty.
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
                // An end tag already came in with '/', so the change concerns start tags only;
                // read() then leaves its depth as it was.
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
    // Tells the two reasons for kEnd apart: set when the limit was reached, not when the stream
    // ended.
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
    // The base class gets -1, the mark for an unknown position, because only readXML() knows where
    // the document starts in the stream.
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
    // Cuts only if the part after the last "; " looks like file:number. "Value missing;
    // element.cpp:120" becomes "Value missing", while "Value missing; see row:12" stays whole
    // because of the blank.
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
        // Such an error passes through unchanged, so it is neither traced nor given an element
        // name a second time.
        throw;
    } catch (const std::exception& e) {
        const int line = element->GetTiXmlPointer()->GetLineNum();
        const std::string text = std::string(kXmlParseError) + ": element \"" + element->Value() + "\" in line " +
                                 std::to_string(line) + ": " + withoutSourcePlace(e.what());
        VARD_TRACE(TLError) << text << std::endl;
        throw XmlElementError(text, line);
    }
}

// Adds the config children of `list` to `values`. Blocks that were there before the call count as
// earlier ones too, so a second file may repeat a block as long as its entries are equal.
// Different entries under one long name end the import, since either choice would lose a block.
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
        // The casts select the comparison of the plain maps, that is, of the entries alone. Type
        // and object name already agree through the long name.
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
        throw ConfigSyntaxError("Config block " + longName + " appears twice during reading the config files!",
                                std::streampos(-1));
    }
}

void exportConfigValuesList(ticpp::Element& list, const AllConfigValues& values)
{
    for (const auto& entry : values) {
        // exportXML() appends the element to `list` and leaves the returned object to the caller,
        // so it is released here after each block.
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
    const auto sameBlocks = [](const AllConfigValues& a, const AllConfigValues& b) {
        return static_cast<const AllConfigValues::Map&>(a) == static_cast<const AllConfigValues::Map&>(b);
    };
    return sameBlocks(m_systemValues, other.m_systemValues) &&
           sameBlocks(m_canParserCollection, other.m_canParserCollection) &&
           sameBlocks(m_canParserList, other.m_canParserList) && sameBlocks(m_configValues, other.m_configValues) &&
           m_graphConnections.getConnections() == other.m_graphConnections.getConnections();
}

bool FileConfigValues::isXMLFile(const std::string& fileName)
{
    // The suffix is tested first, so the file is opened only when its name does not settle the
    // question.
    return endsWith(fileName, ".xml") || firstLineHolds(fileName, {"<?xml", "<?XML"});
}

bool FileConfigValues::isDBCFile(const std::string& fileName)
{
    return endsWith(fileName, ".dbc") || firstLineHolds(fileName, {"VERSION"});
}

// XML takes precedence: a file recognised as such is not examined for the database form. Blocks
// are added to those the object already holds, because nothing is cleared here.
void FileConfigValues::read(const std::string& fileName)
{
    const bool xml = isXMLFile(fileName);
    const bool dbc = !xml && isDBCFile(fileName);
    // Binary mode keeps line ends untranslated, so that stream positions used in error messages
    // count the bytes of the file.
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
            // A first word other than BEGIN ends the reading with an Error
            // trace line, and what was read stays: no exception.
            readTxt(file);
        }
    } catch (const ConfigSyntaxError& e) {
        const std::streampos pos = e.getLastGoodPos();
        // A negative position means that the reader could not name a place; only a real one is
        // handed on to be described.
        const std::string where =
            pos < 0 ? std::string("unknown error position") : ConfigSyntaxError::generateErrorMsg(fileName, pos);
        throw std::runtime_error(std::string(e.what()) + " during reading config from file \"" + fileName + "\":\n" +
                                 where);
    }
    checkStreamAfterReading(file, fileName);
}

// Takes the file as XML whatever its name or first line says. Unlike read(), it gives no place in
// the file when it reports a syntax error.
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

// `state` keeps the order of the special sections: 0 at the start, 1 after System, 2 after a CAN
// parser section. System may be missing, as the parser sections are accepted in state 0 too. A
// special name that comes after its turn, such as System in state 1, is read as an ordinary block.
// The first ordinary block ends the loop, because m_configValues.read() takes what follows.
std::istream& FileConfigValues::readTxt(std::istream& is)
{
    int state = 0;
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
            // findNextBlock() has already consumed the BEGIN line of this block, so it must be
            // read on its own with the type and name found there, before the remaining blocks can
            // be read together.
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
            // Ordinary blocks come last in this form, so anything left in the stream after them is
            // an error.
            if (!is.eof()) {
                throw ConfigSyntaxError("Syntax error 3 while reading the blocks after \"" + type + "\"", lastGood);
            }
            return is;
        }
    }
    // Reached when no ordinary block was met. The end of the input comes first because it is the
    // normal case, an empty text included; the tests after it tell a failure behind a section, a
    // BEGIN without a type and a foreign first word apart.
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

// Empty sections are left out, and sectionWritten sees to it that a blank line appears only
// between parts that were written. The graph connections have no place in this form.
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

std::istream& FileConfigValues::readXML(std::istream& is)
{
    if (is.rdbuf() == nullptr || !is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    // Taken before the first character is read, because rows of the document are later converted
    // to stream positions relative to it. If it is negative, the errors carry -1 as well.
    const std::streampos start = positionOf(is);
    std::string text;
    XmlDocumentText reader(is, UmboDataHeader::MaxBodySize);
    const bool complete = reader.read(text);
    // The reader takes characters from the stream buffer, which does not touch the stream's state,
    // so the end of the input has to be noted here by hand.
    if (reader.atEnd()) {
        is.setstate(std::ios::eofbit);
    }
    // False stands for the size limit only. A document cut off by the end of the stream counts as
    // complete here and is left for the parser to report.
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
        // A document that starts at byte 100 and whose faulty row starts at offset 5 gives
        // position 105.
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
        importXML(root);
    } catch (const XmlElementError& e) {
        is.setstate(std::ios::failbit);
        // The element's line counts from the start of the document, like the parser's row above,
        // and is converted in the same way.
        const std::streampos pos =
            start < 0 ? std::streampos(-1) : std::streampos(start + lineStart(text, e.line()));
        throw ConfigSyntaxError(e.what(), pos);
    }
    return is;
}

// Each part is optional and is skipped when absent. Blocks are added to those already held, and
// what was imported before a failing element stays. The root is checked by an assert, so in builds
// with NDEBUG the caller has to ensure it.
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
                importElement(child, [&] { m_graphConnections.push_back(GraphConnection(child)); });
            }
        }
    }
}

// Builds the tree from the top, linking each element to its parent before filling it. The elements
// are created for empty sections too, so the structure does not depend on the content. The caller
// owns the returned object, with or without a parent.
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
    const std::unique_ptr<ticpp::Element> root(exportXML(nullptr));
    // exportXML() builds elements only, so the XML declaration and the DOCTYPE are put in front as
    // text; XmlDocumentText skips both when the document is read back.
    os << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       << "<!DOCTYPE quorelconf SYSTEM \"quorelconf.dtd\">\n"
       << detail::printXml(*root);
    return os;
}

std::istream& FileConfigValues::readDBC(std::istream& is)
{
    // Filled completely before m_configValues is touched, so a database that fails midway adds no
    // blocks.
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
        // Trying to read past the last line sets failbit along with eofbit; this leaves eofbit
        // alone, so the stream no longer counts as failed.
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

// Produces the whole XML text to measure it, so a call costs as much as writing the configuration.
// The size matches write(), which uses the same form.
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
    // sgetc() looks at the next character without taking it, so anything but a line break stays
    // for the next reader. If the document ended with the stream, good() is false and the buffer
    // is left alone.
    if (is.good() && is.rdbuf()->sgetc() == '\n') {
        is.rdbuf()->sbumpc();
    }
    return is;
}

std::istream& FileConfigValues::read(std::istream& is, const UmboDataHeader& header)
{
    // Comes before the checks of the header, so the object is empty when one of them refuses the
    // message.
    clear();
    const bool textForm = header.getDataType() == DataTypeConfigUmboObsolete1;
    const UINT32 size = header.getSizeOfThisMsg();
    if (size == 0) {
        // Nothing of the stream belongs to an empty body; what follows is the
        // next message.
        VARD_TRACE(TLError) << "FileConfigValues body is empty" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    // Tested before a byte is read, so a size that is merely announced in the header costs neither
    // memory nor time.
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
    // The body is parsed from its own stream, so a parser that stops early or runs to the end does
    // not move `is`. In return the failure state has to be carried over by hand.
    std::istringstream in(body);
    try {
        readBody(in, textForm);
    } catch (const ConfigSyntaxError&) {
        is.setstate(std::ios::failbit);
        throw;
    }
    // A text body normally ends with failbit and eofbit both set, so only a failure before the end
    // of the body is passed on.
    if (in.fail() && !in.eof()) {
        is.setstate(std::ios::failbit);
    }
    return is;
}

// Gives both forms the same kind of failure: failbit on the stream and a ConfigSyntaxError. One
// thrown by the readers keeps its position; other standard exceptions are converted and carry -1.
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
