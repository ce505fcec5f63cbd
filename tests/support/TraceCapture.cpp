#include "support/TraceCapture.hpp"

#include <iostream>

namespace testsupport {

using namespace vard::research;

TraceCapture::TraceCapture(TraceLevel level, unsigned flags) : m_stream(m_out)
{
    traceInit(m_stream, level, flags, "%X.%f");
}

TraceCapture::~TraceCapture()
{
    traceInit(std::cerr, TLNote, TraceFieldsAll, "%X.%f");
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
