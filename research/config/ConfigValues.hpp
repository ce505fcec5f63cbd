// The configuration values of one configurable object: its type name, its
// object name and, per parameter name, the value as text. Blocks travel as
// text ("BEGIN type "name"" ... "END") and as a `config` XML element.
#pragma once

#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <map>
#include <string>
#include <utility>

namespace ticpp {
class Element;
}

namespace vard::research {

namespace detail {
// The type name, a blank and the object name in double quotes: the key of an
// object, its value block and its description.
std::string toLongName(const std::string& type, const std::string& name);
} // namespace detail

class ConfigValues : public std::map<std::string, std::string>
{
public:
    using Map = std::map<std::string, std::string>;

    ConfigValues();
    ConfigValues(const std::string& type, const std::string& name);
    // Filled by importXML.
    explicit ConfigValues(ticpp::Element* elem);

    // Refuses a name already present in any upper/lower case spelling
    // (trace line at level Error, then std::invalid_argument). Entries set by
    // key (operator[]) skip that check.
    std::pair<iterator, bool> insert(const value_type& entry);
    // The entry whose name equals `name` ignoring ASCII upper/lower case
    // (the exact name first when present), or end(). Takes a few lookups per
    // letter, not a pass over the block.
    const_iterator findIgnoringCase(const std::string& name) const;

    const std::string& getType() const { return m_type; }
    const std::string& getName() const { return m_name; }
    std::string getLongName() const;

    bool hasBeenAccessed() const { return m_hasBeenAccessed; }
    void setHasBeenAccessed(bool accessed) { m_hasBeenAccessed = accessed; }

    // One block's parameter lines up to its "END" (a "BEGIN" line may come
    // first and then names the block); ConfigSyntaxError on bad text.
    // `version` must be 1.
    std::istream& read(std::istream& is, UINT32 version);
    // "BEGIN <long name>", one "  name = value" line per entry, "END"; each
    // line preceded by `indent`. `version` must be 1.
    std::ostream& write(std::ostream& os, const std::string& indent, UINT32 version) const;
    std::string toString() const;
    UINT32 getSerializedSize() const;

    // `elem` must be a `config` element.
    void importXML(ticpp::Element* elem);
    // A new `config` element owned by the caller; appended to `parent` as
    // its last child when one is given.
    ticpp::Element* exportXML(ticpp::Element* parent) const;

    // A block with empty type and name: the first pair always, each further
    // pair when its name is not empty, set by key (a later pair wins).
    static ConfigValues create(const std::string& name1, const std::string& value1,
                               const std::string& name2 = "", const std::string& value2 = "",
                               const std::string& name3 = "", const std::string& value3 = "",
                               const std::string& name4 = "", const std::string& value4 = "",
                               const std::string& name5 = "", const std::string& value5 = "",
                               const std::string& name6 = "", const std::string& value6 = "");

    // Entries, type and object name; the accessed flag is not compared.
    bool operator==(const ConfigValues& other) const;

private:
    std::string m_type;
    std::string m_name;
    bool m_hasBeenAccessed;
};

std::ostream& operator<<(std::ostream& os, const ConfigValues& values);

} // namespace vard::research
