#include "research/config/ConfigSyntaxError.hpp"

#include <algorithm>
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
    // Lines are measured whole but kept only up to a bounded length: the
    // message quotes the start of the line, however long the line is.
    constexpr std::size_t kQuotedBytes = 200;
    std::string line;
    std::streamoff lineStart = 0;
    std::streambuf* sb = in.rdbuf();
    for (unsigned long lineNumber = 1;; ++lineNumber) {
        line.clear();
        std::streamoff length = 0;
        bool ended = false;
        int c;
        while ((c = sb->sbumpc()) != std::char_traits<char>::eof()) {
            if (c == '\n') {
                ended = true;
                break;
            }
            if (line.size() < kQuotedBytes) {
                line.push_back(static_cast<char>(c));
            }
            ++length;
        }
        if (!ended && length == 0) {
            break;
        }
        // The start of the next line; the last line may end without a break.
        const std::streamoff next = lineStart + length + (ended ? 1 : 0);
        if (next > target) {
            const std::streamoff column = target - lineStart;
            std::ostringstream msg;
            msg << "Error in line " << lineNumber << " at column " << column << ":\n" << line
                << (length > static_cast<std::streamoff>(line.size()) ? "\u2026" : "") << "\n"
                << std::string(static_cast<std::size_t>(std::min<std::streamoff>(column, kQuotedBytes)), ' ')
                << "^ error\n";
            return msg.str();
        }
        lineStart = next;
        if (!ended) {
            break;
        }
    }
    return "";
}

} // namespace vard::research
