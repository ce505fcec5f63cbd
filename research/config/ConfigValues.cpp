/*
 * Reads, writes and checks one block of named values, as text between BEGIN and END lines or as a
 * `config` XML element. The text reader takes the first word of a line, then the rest of it
 * through the bounded line reader, and tracks the last good position so that a ConfigSyntaxError
 * can point into the text. Names from text or XML go through insert, which keeps them unique with
 * case ignored. Reading adds to the values already held; nothing is cleared first.
 */
#include "research/config/ConfigValues.hpp"

#include "research/config/AllConfigValues.hpp"
#include "research/config/ConfigSyntaxError.hpp"
#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"

#include <cassert>
#include <cctype>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// Only the ASCII letters have another case here, whatever the locale. Getting the same character
// back tells findIgnoringCase that there is nothing to branch on.
char otherCase(char c)
{
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

using detail::positionOf;

std::size_t skipBlanks(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    return pos;
}

// The mark need only begin the word, so ";note" starts a comment as well as "; note". A parameter
// name in a text therefore cannot begin with one of these marks.
bool isCommentWord(const std::string& word)
{
    return word[0] == ';' || word[0] == '#' || word.compare(0, 2, "//") == 0;
}

// `is >> word` for words of at most kMaxConfigLineBytes bytes: a longer one
// is refused as a line beyond the bound, not read whole.
void readBoundedWord(std::istream& is, std::string& word, std::streampos pos)
{
    // The extraction resets the width to zero, so it has to be set anew for each word.
    is.width(static_cast<std::streamsize>(detail::kMaxConfigLineBytes));
    is >> word;
    // A word of full length may be complete or cut short. Peeking without consuming tells which:
    // 65536 bytes followed by a blank are accepted, followed by another letter they are refused.
    if (word.size() >= detail::kMaxConfigLineBytes && !is.eof()) {
        const int next = is.rdbuf()->sgetc();
        if (next != std::char_traits<char>::eof() && !std::isspace(next)) {
            detail::throwLineTooLong(is, word, pos);
        }
    }
}

} // namespace

std::string detail::toLongName(const std::string& type, const std::string& name)
{
    return type + " \"" + name + "\"";
}

ConfigValues::ConfigValues() : m_hasBeenAccessed(false) {}

ConfigValues::ConfigValues(const std::string& type, const std::string& name)
    : m_type(type), m_name(name), m_hasBeenAccessed(false)
{
}

ConfigValues::ConfigValues(ticpp::Element* elem) : m_hasBeenAccessed(false)
{
    importXML(elem);
}

// With "Gain" in the map, looking for "GAIN" keeps "G" and drops "g", then drops "GA" and keeps
// "Ga", and so arrives at "Gain". Looking for "ga" also reaches "Ga", but the final find misses,
// as that is only a prefix.
ConfigValues::const_iterator ConfigValues::findIgnoringCase(const std::string& name) const
{
    // The spellings of a name that equal it ignoring case differ only in the
    // case of its letters, and the map keeps names of one prefix together: at
    // each letter a spelling of the prefix that no name begins with is not
    // followed further. So a letter costs one lookup per spelling still
    // present, and the other characters none.
    std::vector<std::string> prefixes{std::string()};
    std::vector<std::string> next;
    for (const char c : name) {
        const char other = otherCase(c);
        if (other == c) {
            for (std::string& prefix : prefixes) {
                prefix.push_back(c);
            }
            continue;
        }
        next.clear();
        for (const std::string& prefix : prefixes) {
            // The spelling asked for is tried first at each letter, so it stays first in the list
            // and an exact match wins over other spellings.
            for (const char spelling : {c, other}) {
                std::string candidate = prefix + spelling;
                const auto at = lower_bound(candidate);
                if (at != end() && at->first.compare(0, candidate.size(), candidate) == 0) {
                    next.push_back(std::move(candidate));
                }
            }
        }
        if (next.empty()) {
            return end();
        }
        prefixes.swap(next);
    }
    for (const std::string& spelling : prefixes) {
        const auto at = find(spelling);
        if (at != end()) {
            return at;
        }
    }
    return end();
}

// Refuses an exact repeat as well as a different spelling, by exception and not through the
// returned bool, which is true whenever the call returns.
std::pair<ConfigValues::iterator, bool> ConfigValues::insert(const value_type& entry)
{
    const auto present = findIgnoringCase(entry.first);
    if (present != end()) {
        const std::string text = "Duplicate parameter name in configuration " + getLongName() + ": Name \"" +
                                 entry.first + "\" (= \"" + entry.second + "\") was already used before" +
                                 " but with a different upper/lower case spelling: \"" + present->first +
                                 "\" (= \"" + present->second +
                                 "\"). This is not allowed - parameter names must be case insensitive unique.";
        VARD_TRACE(TLError) << text << std::endl;
        throw std::invalid_argument(text);
    }
    return Map::insert(entry);
}

std::string ConfigValues::getLongName() const
{
    return detail::toLongName(m_type, m_name);
}

// Reads up to and including the END line. BEGIN may be absent, in which case type and name stay as
// they are. Syntax errors throw ConfigSyntaxError, but a name that differs from a present one only
// in case comes out as insert's std::invalid_argument.
std::istream& ConfigValues::read(std::istream& is, UINT32 version)
{
    assert(version == 1);
    (void)version;
    if (is.fail()) {
        return is;
    }
    // Set by BEGIN and by the first parameter, so a BEGIN after either is refused.
    bool started = false;
    std::streampos lastGood = positionOf(is);
    std::string lastWord;
    while (true) {
        std::string word;
        readBoundedWord(is, word, lastGood);
        if (is.fail() || word == "END") {
            if (is.fail()) {
                if (is.eof() && lastWord != "END") {
                    throw ConfigSyntaxError("Unexpected end of file and missing \"END\" in the line after \"" +
                                                lastWord + "\"",
                                            lastGood);
                }
                throw ConfigSyntaxError("Configurable file syntax error in the line after \"" + lastWord + "\"",
                                        lastGood);
            }
            lastGood = positionOf(is);
            std::string rest;
            detail::getBoundedLine(is, rest);
            // When the text stops right after END, the line read finds nothing and sets failbit.
            // Only eofbit is kept, so that the complete block counts as read.
            if (is.fail() && is.eof() && !is.bad()) {
                is.clear(std::ios::eofbit);
            }
            return is;
        }
        lastWord = word;
        lastGood = positionOf(is);

        if (isCommentWord(word)) {
            std::string rest;
            detail::getBoundedLine(is, rest);
            if (is.fail()) {
                throw ConfigSyntaxError("Unexpected end of file in comment line. File must end with an empty line "
                                        "instead.",
                                        lastGood);
            }
        } else if (word == "BEGIN") {
            if (started) {
                throw ConfigSyntaxError("Unexpected BEGIN without END in block '" + getLongName() + "'", lastGood);
            }
            started = true;
            const std::streampos lineStart = lastGood;
            std::string rest;
            if (!detail::getBoundedLine(is, rest)) {
                throw ConfigSyntaxError("Unexpected end of file instead of block name after \"" + word + "\"",
                                        lastGood);
            }
            std::istringstream line(rest);
            std::string type;
            line >> type;
            if (type.empty()) {
                throw ConfigSyntaxError("The BEGIN line is missing the block type name", lastGood);
            }
            // For ` Camera "front"` the type ends at 7. If the type is the last thing on the line,
            // the extraction has hit the end and tellg would give -1, so the line's length is
            // used.
            const std::streamoff afterType = line.eof() ? static_cast<std::streamoff>(rest.size())
                                                        : static_cast<std::streamoff>(line.tellg());
            // A stream that cannot tell positions gives -1; adding an offset would make that look
            // like a real position.
            if (lineStart >= 0) {
                lastGood = lineStart + afterType;
            }
            m_type = type;
            const std::string tail = rest.substr(static_cast<std::size_t>(afterType));
            const std::size_t first = tail.find('"');
            const std::size_t last = tail.rfind('"');
            // The name lies between the first and the last quote, so it may hold quotes itself. In
            // ` "front"` they are at 1 and 7, which gives five characters from 2 on. Without two
            // quotes the name becomes empty.
            if (tail.size() >= 3 && first != std::string::npos && last > first) {
                m_name = tail.substr(first + 1, last - first - 1);
            } else {
                m_name.clear();
            }
        } else {
            // The name ends at the first blank. `Gain = 2 5` gives the value "2 5", `Gain 2` works
            // without the equal sign, and `Gain=2` is a single word without a value and is
            // refused.
            started = true;
            const std::streampos lineStart = lastGood;
            std::string rest;
            if (!detail::getBoundedLine(is, rest)) {
                throw ConfigSyntaxError("Unexpected end of file instead of value at variable \"" + word + "\"",
                                        lastGood);
            }
            std::size_t p = skipBlanks(rest, 0);
            if (p >= rest.size()) {
                throw ConfigSyntaxError("Variable \"" + word + "\" has no value", lastGood);
            }
            if (rest[p] == '=') {
                ++p;
            }
            if (lineStart >= 0) {
                lastGood = lineStart + static_cast<std::streamoff>(p);
            }
            p = skipBlanks(rest, p);
            if (p >= rest.size()) {
                throw ConfigSyntaxError("Variable \"" + word + "\" has no value after the equal sign", lastGood);
            }
            const std::string value = rest.substr(p);
            // Exact repeats are caught here so that the error carries a position; insert would
            // refuse them without one.
            const auto present = find(word);
            if (present != end()) {
                throw ConfigSyntaxError("Duplicate variable name: \"" + word + "\" , new value \"" + value +
                                            "\", old value \"" + present->second + "\"",
                                        lastGood);
            }
            insert(value_type(word, value));
        }
        lastGood = positionOf(is);
    }
}

// Nothing is quoted or escaped: read returns a value unchanged only if it is not empty, does not
// start with a blank and has no line break.
std::ostream& ConfigValues::write(std::ostream& os, const std::string& indent, UINT32 version) const
{
    assert(version == 1);
    (void)version;
    os << indent << "BEGIN " << getLongName() << '\n';
    for (const auto& [name, value] : *this) {
        os << indent << "  " << name << " = " << value << '\n';
    }
    os << indent << "END" << '\n';
    os.flush();
    return os;
}

std::string ConfigValues::toString() const
{
    std::ostringstream os;
    write(os, "", 1);
    return os.str();
}

UINT32 ConfigValues::getSerializedSize() const
{
    return static_cast<UINT32>(toString().size());
}

void ConfigValues::importXML(ticpp::Element* elem)
{
    assert(elem != nullptr && elem->Value() == "config");
    elem->GetAttribute("type", &m_type);
    elem->GetAttribute("name", &m_name);
    // Values go in through insert, so two names that differ only in case throw here too.
    for (ticpp::Element* param = elem->FirstChildElement("param", false); param != nullptr;
         param = param->NextSiblingElement("param", false)) {
        std::string name;
        param->GetAttribute("name", &name);
        insert(value_type(name, param->GetText(false)));
    }
}

ticpp::Element* ConfigValues::exportXML(ticpp::Element* parent) const
{
    auto config = std::make_unique<ticpp::Element>("config");
    config->SetAttribute("type", m_type);
    config->SetAttribute("name", m_name);
    if (parent != nullptr) {
        parent->LinkEndChild(config.get());
    }
    for (const auto& [name, value] : *this) {
        ticpp::Element param("param");
        param.SetAttribute("name", name);
        param.SetText(value);
        config->LinkEndChild(&param);
    }
    return config.release();
}

ConfigValues ConfigValues::create(const std::string& name1, const std::string& value1, const std::string& name2,
                                  const std::string& value2, const std::string& name3, const std::string& value3,
                                  const std::string& name4, const std::string& value4, const std::string& name5,
                                  const std::string& value5, const std::string& name6, const std::string& value6)
{
    // The first pair is stored even with an empty name, each later one only if its name is not
    // empty. A repeated name takes the later value. The block's type and object name remain empty.
    ConfigValues values;
    values[name1] = value1;
    const std::pair<const std::string*, const std::string*> more[] = {
        {&name2, &value2}, {&name3, &value3}, {&name4, &value4}, {&name5, &value5}, {&name6, &value6}};
    for (const auto& [name, value] : more) {
        if (!name->empty()) {
            values[*name] = *value;
        }
    }
    return values;
}

bool ConfigValues::operator==(const ConfigValues& other) const
{
    // Parameter names compare exactly, case included, and m_hasBeenAccessed plays no part. The
    // cast picks the map's comparison instead of this operator.
    return m_type == other.m_type && m_name == other.m_name &&
           static_cast<const Map&>(*this) == static_cast<const Map&>(other);
}

std::ostream& operator<<(std::ostream& os, const ConfigValues& values)
{
    return values.write(os, "", 1);
}

} // namespace vard::research
