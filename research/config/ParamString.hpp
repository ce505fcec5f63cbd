// Parameters bound to a string: free text (ParamString, always written in
// double quotes) and file paths (ParamPath, blanks and backslashes escaped).
// Both refuse at input every value that their writer could not write back.
#pragma once

#include "research/config/Param.hpp"

#include <string>

namespace vard::research {

class ParamString : public Param
{
public:
    using value_type = std::string;

    // A default without double quotes around it is taken as the value itself.
    ParamString(const std::string& name, std::string& value, const std::string& description,
                const std::string& defaultValue, int accessLevel = Maintainer, const std::string& groupName = "");
    ParamString(unsigned int flags, const std::string& name, std::string& value);
    explicit ParamString(std::string& value);
    ~ParamString() override;

    // The text itself, or the part between a leading double quote and the
    // last double quote. A value holding a double quote or a line feed is
    // refused: neither text form could carry it.
    bool setByString(const std::string& text) override;
    // Not empty, or the parameter is optional.
    bool validate() const override;
    // A text in double quotes.
    std::istream& operator>>(std::istream& is) override;
    std::ostream& operator<<(std::ostream& os) const override;

    const std::string& getValue() const { return m_value; }

private:
    bool acceptable(const std::string& value) const;

    std::string& m_value;
};

class ParamPath : public Param
{
public:
    using value_type = std::string;

    ParamPath(const std::string& name, std::string& value, const std::string& description,
              const std::string& defaultValue, int accessLevel = Maintainer, const std::string& groupName = "");
    ParamPath(unsigned int flags, const std::string& name, std::string& value);
    explicit ParamPath(std::string& value);
    ~ParamPath() override;

    bool validate() const override;
    // A path in double quotes, or a word in which a backslash takes the next
    // character literally ("\ " a blank, "\\" a backslash). White space other
    // than the blank is refused in either form.
    std::istream& operator>>(std::istream& is) override;
    // Blanks and backslashes escaped (and a leading double quote, so that the
    // text does not read as a quoted path); the empty path as two double quotes.
    std::ostream& operator<<(std::ostream& os) const override;

    std::string getValue() const { return m_value; }

private:
    // Traces and returns false when the path holds white space other than the blank.
    bool writable(const std::string& path) const;

    std::string& m_value;
};

} // namespace vard::research
