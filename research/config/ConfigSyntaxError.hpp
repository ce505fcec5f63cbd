// A syntax error of the configuration text readers, with the stream position
// up to which the text was read without error.
#pragma once

#include <ios>
#include <stdexcept>
#include <string>

namespace vard::research {

class ConfigSyntaxError : public std::runtime_error
{
public:
    ConfigSyntaxError(const std::string& message, std::streampos lastGoodPos);
    ~ConfigSyntaxError() override;

    std::streampos getLastGoodPos() const { return m_lastGoodPos; }

    // "Error in line N at column C:", the line and a caret under the column;
    // empty when the file cannot be read or holds no such position.
    static std::string generateErrorMsg(const std::string& fileName, std::streampos lastGoodPos);

private:
    std::streampos m_lastGoodPos;
};

} // namespace vard::research
