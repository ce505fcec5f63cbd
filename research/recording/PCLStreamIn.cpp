/*
 * Holds the stream, flag and mutex that the point-cloud file reader builds on; its own read and
 * skip calls take the lock and report failure.
 */
#include "research/recording/PCLStreamIn.hpp"

#include "research/runtime/Trace.hpp"

#include <cassert>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";
} // namespace

PCLStreamIn::PCLStreamIn(std::istream& in, bool flag) : m_input(in), m_flag(flag) {}

// Only binds the reference: PCLFileIn passes its own member, which is constructed after this base,
// so nothing may be read here.
PCLStreamIn::PCLStreamIn(std::ifstream& in, bool flag) : m_input(in), m_flag(flag) {}

INT64 PCLStreamIn::getPos() const
{
    // On a failed stream tellg gives -1, which is no position.
    assert(!m_input.fail() && "getPos on a failed stream");
    return static_cast<INT64>(static_cast<std::streamoff>(m_input.tellg()));
}

bool PCLStreamIn::readMsg(Serializable& /*msg*/)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    VARD_TRACE(TLError) << "PCLStreamIn::readMsg: Nor implemented yet, aborting!" << std::endl;
    return false;
}

bool PCLStreamIn::readBody(Serializable& /*msg*/)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return false;
}

bool PCLStreamIn::skipMsg()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return false;
}

} // namespace vard::research
