#include "research/ConfigSyntaxError.hpp"

#include <fstream>
#include <sstream>

namespace vard::research {

ConfigSyntaxError::ConfigSyntaxError(const std::string& message, std::streampos lastGoodPos)
    : std::runtime_error(message), m_lastGoodPos(lastGoodPos)
{
}

ConfigSyntaxError::~ConfigSyntaxError() = default;

std::string ConfigSyntaxError::generateErrorMsg(const std::string& fileName, std::streampos lastGoodPos)
{
    // A stream that cannot tell positions (a socket) leaves -1 here.
    const std::streamoff target = lastGoodPos;
    if (target < 0) {
        return "";
    }
    std::ifstream in(fileName.c_str(), std::ios::in | std::ios::binary);
    if (!in) {
        return "";
    }
    std::string line;
    std::streamoff lineStart = 0;
    for (unsigned long lineNumber = 1; std::getline(in, line); ++lineNumber) {
        // The start of the next line; the last line may end without a break.
        const std::streamoff next = lineStart + static_cast<std::streamoff>(line.size()) + (in.eof() ? 0 : 1);
        if (next > target) {
            const std::streamoff column = target - lineStart;
            std::ostringstream msg;
            msg << "Error in line " << lineNumber << " at column " << column << ":\n"
                << line << "\n"
                << std::string(static_cast<std::size_t>(column), ' ') << "^ error\n";
            return msg.str();
        }
        lineStart = next;
    }
    return "";
}

} // namespace vard::research
