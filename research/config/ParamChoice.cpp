/*
 * Maps a word to its position in a list that is fixed at construction and stores that position in
 * the bound int. Reading searches the list and stores -1 for a word it does not find; validate()
 * and currentChoice() both judge the stored index, so a bad word stays visible until another one
 * is read. The list must be filled before a default is applied.
 */
#include "research/config/ParamChoice.hpp"

#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>
#include <sstream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.9.1";
}

const std::string ParamChoice::m_invalidChoice = "???";

ParamChoice::ParamChoice(const std::string& name, int& value, const std::string& choices,
                         const std::string& description, const std::string& defaultValue, int accessLevel,
                         const std::string& groupName)
    : Param(Choice, name, description, defaultValue, accessLevel, groupName), m_value(value)
{
    readChoices(choices);
    // The result of set() is not needed here: an unknown word leaves -1 in the bound variable,
    // which validate() rejects.
    if (!defaultValue.empty()) {
        set(defaultValue);
        if (!validate()) {
            throwBadDefault(name, defaultValue);
        }
    }
}

ParamChoice::ParamChoice(unsigned int flags, const std::string& name, int& value, const std::string& choices)
    : Param(flags, Choice, name), m_value(value)
{
    readChoices(choices);
}

ParamChoice::ParamChoice(int& value, const std::string& choices) : Param(0, Choice, "<unnamed>"), m_value(value)
{
    readChoices(choices);
}

ParamChoice::~ParamChoice() = default;

void ParamChoice::readChoices(const std::string& choices)
{
    std::istringstream is(choices);
    for (std::string word; is >> word;) {
        m_choices.push_back(word);
    }
}

bool ParamChoice::validate() const
{
    return m_value >= 0 && static_cast<std::size_t>(m_value) < m_choices.size();
}

const std::string& ParamChoice::currentChoice() const
{
    // A reference is returned, so the fallback has to be a static object rather than a temporary.
    return validate() ? m_choices[static_cast<std::size_t>(m_value)] : m_invalidChoice;
}

std::istream& ParamChoice::operator>>(std::istream& is)
{
    if (refusesModification(&is)) {
        return is;
    }
    std::string word;
    is >> word;
    // The length test keeps a lone quote from counting as both opening and closing quote.
    // Extraction stops at white space, so quotes cannot hold a choice of two words together.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
        word = word.substr(1, word.size() - 2);
    }
    // The comparison is exact, including case, and the first match wins. With the choices "off
    // slow fast", the word "fast" gives 2.
    std::size_t index = 0;
    while (index < m_choices.size() && m_choices[index] != word) {
        ++index;
    }
    setGivenFlag(true);
    if (index < m_choices.size()) {
        m_value = static_cast<int>(index);
        return is;
    }
    std::string list;
    for (std::size_t i = 0; i < m_choices.size(); ++i) {
        list += (i == 0 ? "" : ", ") + m_choices[i];
    }
    VARD_TRACE(TLError) << "Invalid choice '" << word << "' for parameter '" << getName()
                        << "'. Valid choices are: " << list << std::endl;
    m_value = -1;
    is.setstate(std::ios::failbit);
    return is;
}

std::ostream& ParamChoice::operator<<(std::ostream& os) const
{
    return os << currentChoice();
}

} // namespace vard::research
