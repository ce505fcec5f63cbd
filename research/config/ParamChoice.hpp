// A parameter that selects one of a fixed list of words, bound to the index
// of the chosen word.
#pragma once

#include "research/config/Param.hpp"

#include <string>
#include <vector>

namespace vard::research {

class ParamChoice : public Param
{
public:
    using value_type = int;

    // The choices are the words of `choices`, split at white space. A default
    // is read like any value and, unlike other kinds, leaves the parameter Given.
    ParamChoice(const std::string& name, int& value, const std::string& choices, const std::string& description,
                const std::string& defaultValue, int accessLevel = Maintainer, const std::string& groupName = "");
    ParamChoice(unsigned int flags, const std::string& name, int& value, const std::string& choices);
    ParamChoice(int& value, const std::string& choices);
    ~ParamChoice() override;

    // 0 <= index < number of choices.
    bool validate() const override;
    // One word, optionally in double quotes; an unknown word sets the index to -1.
    std::istream& operator>>(std::istream& is) override;
    // The chosen word, without quotes.
    std::ostream& operator<<(std::ostream& os) const override;

    int getValue() const { return m_value; }
    const std::vector<std::string>& getChoices() const { return m_choices; }
    // The chosen word, or m_invalidChoice when the index is not valid.
    const std::string& currentChoice() const;

    static const std::string m_invalidChoice;

private:
    void readChoices(const std::string& choices);

    std::vector<std::string> m_choices;
    int& m_value;
};

} // namespace vard::research
