// The configuration value blocks of a whole system, one per long name, kept
// and written in byte order of the long names. Also the lookups by type name
// that value sets and description sets share.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>

namespace vard::research {

namespace detail {
// The next block header of a configuration text: true with the type name and
// the object name for "BEGIN type "name"", true with an empty type for a
// stray "END" line; false at the end of the input or for a first word that
// begins no block (an Error trace line). Comment lines (";") and blank lines
// are skipped.
bool findNextBlock(std::istream& in, std::string& type, std::string& name, std::string& firstWord);
// Lines of a configuration text are at most this long.
constexpr std::size_t kMaxConfigLineBytes = 64u * 1024u;
// std::getline for configuration texts: a line longer than
// kMaxConfigLineBytes fails the stream and throws ConfigSyntaxError at the
// line's start (its text cut for the message), so a damaged file never
// becomes one huge string.
bool getBoundedLine(std::istream& in, std::string& line);
// Fails the stream and throws that ConfigSyntaxError for a line that begins
// with `start` (cut for the message), at the position `pos`.
// The position without touching the stream's state (tellg fails a stream
// that is only at its end); -1 without a buffer or on a bad stream.
std::streampos positionOf(std::istream& is);
[[noreturn]] void throwLineTooLong(std::istream& in, const std::string& start, std::streampos pos);
} // namespace detail

// Lookups over a set keyed by long name (AllConfigValues, AllConfigInfos).
// Type and object names compare exactly.
template <class C>
bool existsByType(const C& set, const std::string& type)
{
    for (const auto& entry : set) {
        if (entry.second.getType() == type) {
            return true;
        }
    }
    return false;
}

template <class C>
bool isUniqueByType(const C& set, const std::string& type)
{
    int found = 0;
    for (const auto& entry : set) {
        if (entry.second.getType() == type && ++found > 1) {
            return false;
        }
    }
    return true;
}

// The set's empty value when there is none; std::invalid_argument for several.
template <class C>
const typename C::mapped_type& findUniqueByType(const C& set, const std::string& type)
{
    const typename C::mapped_type* first = nullptr;
    const typename C::mapped_type* last = nullptr;
    for (const auto& entry : set) {
        if (entry.second.getType() == type) {
            if (first == nullptr) {
                first = &entry.second;
            }
            last = &entry.second;
        }
    }
    if (first == nullptr) {
        return set.getEmptyValue();
    }
    if (first != last) {
        throw std::invalid_argument(
            "More than one Configurable entry exists in the AllConfig object for the typeName '" + type +
            "'; first entry has long name '" + first->getLongName() + "', last entry has long name '" +
            last->getLongName() + "'");
    }
    return *first;
}

template <class C>
C findAllByType(const C& set, const std::string& type)
{
    C result;
    for (const auto& entry : set) {
        if (entry.second.getType() == type) {
            result.emplace(entry.first, entry.second);
        }
    }
    return result;
}

template <class C>
typename C::const_iterator findByTypeAndName(const C& set, const std::string& type, const std::string& name)
{
    for (auto it = set.begin(); it != set.end(); ++it) {
        if (it->second.getType() == type && it->second.getName() == name) {
            return it;
        }
    }
    return set.end();
}

class AllConfigValues : public std::map<std::string, ConfigValues>
{
public:
    using Map = std::map<std::string, ConfigValues>;

    AllConfigValues();
    AllConfigValues(const AllConfigValues& other);
    AllConfigValues& operator=(const AllConfigValues& other);
    ~AllConfigValues();

    // Under the block's long name; a present block stays.
    std::pair<iterator, bool> insert(const ConfigValues& block);

    // Adds the blocks of a text; ConfigSyntaxError on bad text (the blocks
    // completed before stay). A first word other than "BEGIN" between blocks
    // ends the reading quietly. `version` must be 1.
    std::istream& read(std::istream& is, UINT32 version);
    // The blocks in long-name order, one empty line between two.
    std::ostream& write(std::ostream& os, const std::string& indent, UINT32 version) const;
    std::string toString() const;
    UINT32 getSerializedSize() const;

    const ConfigValues& getEmptyValue() const { return m_emptyValue; }

    bool existsByType(const std::string& type) const { return ::vard::research::existsByType(*this, type); }
    bool isUniqueByType(const std::string& type) const { return ::vard::research::isUniqueByType(*this, type); }
    const ConfigValues& findUniqueByType(const std::string& type) const
    {
        return ::vard::research::findUniqueByType(*this, type);
    }
    AllConfigValues findAllByType(const std::string& type) const
    {
        return ::vard::research::findAllByType(*this, type);
    }
    const_iterator findByTypeAndName(const std::string& type, const std::string& name) const
    {
        return ::vard::research::findByTypeAndName(*this, type, name);
    }

private:
    ConfigValues m_emptyValue;
};

std::ostream& operator<<(std::ostream& os, const AllConfigValues& values);

} // namespace vard::research
