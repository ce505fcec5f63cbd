#include "research/FileConfigValues.hpp"

#include "research/Exception.hpp"

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace vard::research {

namespace dbcparser {

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";
// Lines quoted in an error message are cut to this length.
constexpr std::size_t kQuotedLineLength = 120;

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

std::string_view trimBlanks(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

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

class DbcReader
{
public:
    AllConfigValues read(std::istream& in)
    {
        std::string line;
        while (std::getline(in, line)) {
            ++m_lineNumber;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            readLine(line);
        }
        if (m_textStartLine != 0) {
            fail("quoted text from line " + std::to_string(m_textStartLine) + " does not end", "");
        }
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
        if (!signal && m_collecting) {
            emitMessage();
        }
        m_collecting = false;
        if (words.front() == "BO_") {
            readMessageLine(line);
        } else if (signal) {
            readSignalLine(line);
            m_collecting = true;
        } else if (countQuotes(line) % 2 == 1) {
            m_textStartLine = m_lineNumber;
        }
    }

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
        const std::size_t at = bar == std::string_view::npos ? bar : view.find('@', bar);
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
        const std::size_t rangeBar = rangeClose == std::string_view::npos ? rangeClose : view.rfind('|', rangeClose);
        if (rangeClose == std::string_view::npos || rangeBar == std::string_view::npos || rangeBar < rangeOpen) {
            fail("signal line ends before its [minimum|maximum]", line);
        }
        const std::size_t unitOpen = view.find('"', rangeClose);
        const std::size_t unitClose = view.rfind('"');
        if (unitOpen == std::string_view::npos || unitClose == unitOpen) {
            fail("signal line ends before its unit in double quotes", line);
        }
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
        codec["Endianess"] = byteOrder == '0' ? "BigEndian" : "LittleEndian";
        codec["Signed"] = sign == '+' ? "false" : "true";
        for (const auto& number : numbers) {
            codec[number.parameter] = number.text;
        }
        codec["Unit"] = view.substr(unitOpen + 1, unitClose - unitOpen - 1);

        m_signalNames.append(name).push_back(',');
        m_startBits.append(startBit).push_back(',');
        m_result.insert(codec);
    }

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

    [[noreturn]] void fail(const std::string& what, const std::string& line) const
    {
        std::string text = "CAN database line " + std::to_string(m_lineNumber) + ": " + what;
        if (!line.empty()) {
            text += ": \"" + line.substr(0, kQuotedLineLength) + (line.size() > kQuotedLineLength ? "...\"" : "\"");
        }
        exception::traceErrorAndThrow<exception::FormatException>(__FILE__, __LINE__, text);
    }

    AllConfigValues m_result;
    std::string m_identifier;
    std::string m_messageName;
    std::string m_messageLength;
    std::string m_signalNames;
    std::string m_startBits;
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
