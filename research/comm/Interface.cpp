/*
 * Gives the derived connections a time-out parameter for their resource mutex, a last error behind
 * its own mutex, and one event from the interface's own monitor. The destructor settles the
 * reception thread first and returns the event last, so the thread is joined or handed over before
 * the monitor goes. A static helper turns seconds into absolute deadlines for waits.
 */
#include "research/comm/Interface.hpp"

#include "research/config/ParamTime.hpp"
#include "research/runtime/ThreadReaper.hpp"
#include "research/runtime/Trace.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
}

Interface::Interface(const std::string& typeName, const std::string& objectName)
    : Configurable(typeName, objectName), m_event(m_eventMonitor.newEvent())
{
    auto timeOutParam = std::make_unique<ParamTime>("MutexTimeOut", m_mutexTimeOut,
                         "Time-out interval for resource acquisition. If a resource of this interface (e.g. a "
                         "device driver) is not acquired within this time-out, there is a real-time-violation. In "
                         "this case, derived classes should increase #m_realTimeErrCnt.",
                         "50 ms", Param::Maintainer, "", 0.0f, std::numeric_limits<float>::infinity());
    // The unique_ptr still owns the parameter while define runs, so an exception there frees it;
    // release follows only once the registration has it.
    define(timeOutParam.get()).setConstFlag();
    timeOutParam.release();
}

Interface::~Interface()
{
    if (m_receptionThread && m_receptionThread->joinable()) {
        if (m_receptionThread->get_id() == std::this_thread::get_id()) {
            // Destroyed by its own reception thread, which cannot wait for
            // itself; it ends right after this and is joined by the reaper.
            VARD_TRACE(TLDebug) << getLongName() << ": interface destroyed on its own reception thread"
                                << std::endl;
            ThreadReaper::instance().adopt(std::move(*m_receptionThread));
        } else {
            VARD_TRACE(TLWarning) << getLongName()
                                  << ": reception thread still running at destruction; waiting for it"
                                  << std::endl;
            m_receptionThread->join();
        }
    }
    // Destroying a std::thread that is still joinable ends the process; both branches above leave
    // it joined or moved from.
    m_receptionThread.reset();
    m_eventMonitor.releaseEvent(m_event);
}

Error Interface::getLastError() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_lastError;
}

void Interface::setLastError(ErrorCode code)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_lastError.set(code);
}

void Interface::setLastError(const Error& error)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_lastError.set(error);
}

void Interface::setLastError(const boost::system::error_code& error)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_lastError.set(error);
}

Deadline Interface::timeOut(float seconds)
{
    Deadline deadline = vard::research::timeOut(boost::posix_time::time_duration(0, 0, 0, 0));
    // Rounded because floats hold few decimal fractions exactly: 0.009f lies just below 0.009 and
    // gives 8.9999996 ms, which the cast alone would cut to 8 instead of 9.
    const double ms = std::round(static_cast<double>(seconds) * 1000.0);
    deadline += boost::posix_time::milliseconds(static_cast<long long>(ms));
    return deadline;
}

} // namespace vard::research
