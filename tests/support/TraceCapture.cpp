#include "support/TraceCapture.hpp"

#include <sstream>

namespace testsupport {

using namespace vard::research;

TraceCapture::TraceCapture(TraceLevel level, unsigned flags)
    : m_stream(m_out), m_installed(m_stream, level, flags)
{
}

std::vector<std::string> TraceCapture::lines() const
{
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

bool TraceCapture::contains(const std::string& part) const
{
    return text().find(part) != std::string::npos;
}

} // namespace testsupport
