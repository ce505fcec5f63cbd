// Base of the communication interfaces (the protocol connections): a
// configurable object that can be opened and closed, with a recursive timed
// mutex that guards its resource, a count of real-time violations, a last
// error and an event monitor for the derived class's waits.
#pragma once

#include "research/config/Configurable.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class Interface : public Configurable
{
public:
    using Mutex = std::recursive_timed_mutex;

    // Defines MutexTimeOut (50 ms, constant once given).
    Interface(const std::string& typeName, const std::string& objectName);
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;
    // Gives the own event back. A derived class ends its reception thread
    // before; one still running is waited for here, and when this runs on
    // that thread itself, the thread is handed to the ThreadReaper.
    ~Interface() override;

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    Error getLastError() const;
    void setLastError(ErrorCode code);
    void setLastError(const Error& error);
    // Through the error table's mapping of I/O library codes.
    void setLastError(const boost::system::error_code& error);

    // Recursive, so a derived class may lock it again on the thread that
    // holds it. Lock it with the deadline timeOut(getMutexTimeOut()); when
    // the lock is not obtained by then, count a real-time violation, set the
    // last error and give the operation up.
    Mutex& getMutex() const { return m_mutex; }
    // Seconds.
    float getMutexTimeOut() const { return m_mutexTimeOut; }
    EventMonitor& getEventMonitor() { return m_eventMonitor; }
    // The event taken from the monitor for this interface.
    EventMonitor::Mask getEvent() const { return m_event; }

    UINT32 getRealTimeErrorCount() const { return m_realTimeErrCnt.load(); }

    // The host's current UTC time plus `seconds` rounded to whole
    // milliseconds.
    static Deadline timeOut(float seconds);

protected:
    // For the derived class's receiving thread; absent after construction.
    std::unique_ptr<std::thread> m_receptionThread;
    // Real-time violations: failures to take the mutex within MutexTimeOut.
    std::atomic<UINT32> m_realTimeErrCnt{0};

private:
    mutable std::mutex m_errorMutex; // the last error is set and read on several threads
    Error m_lastError;
    mutable Mutex m_mutex;
    float m_mutexTimeOut = 0.05f;
    EventMonitor m_eventMonitor;
    EventMonitor::Mask m_event;
};

} // namespace vard::research
