/*
 * Reads and writes the text form of a configuration, a sequence of blocks that each open with a
 * BEGIN line. AllConfigValues::read loops over findNextBlock, which uses getBoundedLine to find
 * the next BEGIN or END, and leaves the rest of each block to ConfigValues::read. The stream state
 * and the last word read tell the loop why a search ended, and the last known position goes into
 * the syntax errors it throws.
 */
#include "research/config/AllConfigValues.hpp"

#include "research/config/ConfigSyntaxError.hpp"
#include "research/config/ParamString.hpp"
#include "research/runtime/Trace.hpp"

#include <cassert>
#include <istream>
#include <ostream>
#include <sstream>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

} // namespace

// Asks the buffer directly, because tellg fails once eofbit is set, and the position is still
// wanted at the end of input.
std::streampos detail::positionOf(std::istream& is)
{
    if (is.rdbuf() == nullptr || is.bad()) {
        return std::streampos(-1);
    }
    return is.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
}

using detail::positionOf;

void detail::throwLineTooLong(std::istream& in, const std::string& start, std::streampos pos)
{
    in.setstate(std::ios::failbit);
    throw ConfigSyntaxError("A line of the configuration is longer than " + std::to_string(kMaxConfigLineBytes) +
                                " bytes: \"" + quoteForTrace(start) + "\"",
                            pos);
}

// Returns true for a last line without a newline, with eofbit set; false means that nothing was
// left or the stream was not good.
bool detail::getBoundedLine(std::istream& in, std::string& line)
{
    line.clear();
    const std::streampos start = positionOf(in);
    std::streambuf* sb = in.rdbuf();
    if (!in.good() || sb == nullptr) {
        in.setstate(std::ios::failbit);
        return false;
    }
    for (;;) {
        const int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(line.empty() ? (std::ios::eofbit | std::ios::failbit) : std::ios::eofbit);
            return !line.empty();
        }
        if (c == '\n') {
            return true;
        }
        // Tested after the newline, so a line of exactly kMaxConfigLineBytes is still accepted.
        if (line.size() >= kMaxConfigLineBytes) {
            throwLineTooLong(in, line, start);
        }
        line.push_back(static_cast<char>(c));
    }
}

// Has three outcomes: true with a type for a BEGIN line, true with an empty type for END, and
// false at the end of input or on an error. After an error firstWord holds the offending word, or
// BEGIN when the type is missing.
bool detail::findNextBlock(std::istream& in, std::string& type, std::string& name, std::string& firstWord)
{
    type.clear();
    name.clear();
    std::string line;
    while (!in.eof() && detail::getBoundedLine(in, line)) {
        firstWord.clear();
        std::istringstream words(line);
        words >> firstWord;
        if (firstWord.empty() || firstWord[0] == ';') {
            continue;
        }
        if (firstWord == "BEGIN") {
            words >> type;
            if (type.empty()) {
                return false;
            }
            words >> std::ws;
            if (words.peek() == '"') {
                std::string quoted;
                ParamString reader(quoted);
                if (words >> reader) {
                    name = quoted;
                }
            }
            return true;
        }
        if (firstWord == "END") {
            type.clear();
            return true;
        }
        VARD_TRACE(TLError) << "Expected 'BEGIN' instead of '" << quoteForTrace(firstWord) << "'" << std::endl;
        return false;
    }
    if (in.eof() && !in.bad()) {
        // Removes the failbit that getBoundedLine sets when no line is left, so that a normal end
        // of input does not look like a failed read.
        in.clear(std::ios::eofbit);
    }
    return false;
}

AllConfigValues::AllConfigValues() = default;
AllConfigValues::AllConfigValues(const AllConfigValues& other) : Map(other) {}
AllConfigValues& AllConfigValues::operator=(const AllConfigValues& other)
{
    Map::operator=(other);
    return *this;
}
AllConfigValues::~AllConfigValues() = default;

// A block whose long name is already present is not replaced; the returned bool is then false.
std::pair<AllConfigValues::iterator, bool> AllConfigValues::insert(const ConfigValues& block)
{
    return Map::insert(value_type(block.getLongName(), block));
}

std::istream& AllConfigValues::read(std::istream& is, UINT32 version)
{
    assert(version == 1);
    (void)version;
    std::streampos lastGood = positionOf(is);
    bool moreBlocks = true;
    std::string type;
    std::string name;
    std::string firstWord;
    while (true) {
        const bool found = moreBlocks && detail::findNextBlock(is, type, name, firstWord);
        if (!found) {
            // Reached after END, at the end of input or on an error. Only the error case goes
            // further: a BEGIN without a type throws, any other word is traced and the blocks read
            // so far are kept.
            if (moreBlocks && !is.eof()) {
                if (firstWord == "BEGIN") {
                    throw ConfigSyntaxError("The BEGIN line is missing the block type name", lastGood);
                }
                VARD_TRACE(TLError) << "Expected 'BEGIN' instead of '" << quoteForTrace(firstWord)
                                    << "' - ignoring because this might be an erroneous network stream."
                                    << std::endl;
            }
            return is;
        }
        lastGood = positionOf(is);
        if (type.empty()) {
            // END stops the search, so whatever follows it stays unread in the stream.
            moreBlocks = false;
            continue;
        }
        ConfigValues block(type, name);
        block.read(is, 1);
        if (is.fail()) {
            throw ConfigSyntaxError("Syntax error 1 while reading block \"" + type + "\"", lastGood);
        }
        const std::string longName = block.getLongName();
        // Checked explicitly because insert would silently keep the first block. Blocks added
        // before the throw stay in the map.
        if (find(longName) != end()) {
            throw ConfigSyntaxError("Duplicate block name '" + longName +
                                        "'. You must change at least the objectName (the part in quotation marks).",
                                    lastGood);
        }
        Map::insert(value_type(longName, block));
        lastGood = positionOf(is);
    }
}

// Blocks come out in the map's key order, with a newline written between them but not after the
// last.
std::ostream& AllConfigValues::write(std::ostream& os, const std::string& indent, UINT32 version) const
{
    assert(version == 1);
    (void)version;
    bool first = true;
    for (const auto& entry : *this) {
        if (!first) {
            os << '\n';
        }
        first = false;
        entry.second.write(os, indent, 1);
    }
    return os;
}

std::string AllConfigValues::toString() const
{
    std::ostringstream os;
    write(os, "", 1);
    return os.str();
}

UINT32 AllConfigValues::getSerializedSize() const
{
    return static_cast<UINT32>(toString().size());
}

std::ostream& operator<<(std::ostream& os, const AllConfigValues& values)
{
    return values.write(os, "", 1);
}

} // namespace vard::research
