#include "research/recording/UntimedReplay.hpp"

#include "research/runtime/Trace.hpp"

#include <ios>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "3.0.0";

} // namespace

UntimedReplay::UntimedReplay(EventMonitor& eventMonitor, EventMonitor::Mask shutdownEvent, StopCallback onStop)
    : m_eventMonitor(eventMonitor), m_shutdownEvent(shutdownEvent), m_onStop(std::move(onStop))
{
}

UntimedReplay::~UntimedReplay()
{
    if (m_file) {
        closeFile();
    }
}

void UntimedReplay::stop()
{
    m_running = false;
}

bool UntimedReplay::isRunning() const
{
    return m_running;
}

void UntimedReplay::run(DataType stopAt)
{
    m_endedByReadError = false;
    // At the end marker there is nothing left; the reader would refuse to
    // read past it, which is no I/O error.
    m_running = m_file != nullptr && !m_file->isAtTrailer();
    while (m_running) {
        // Only the shutdown bits are taken off the monitor: the monitor is the
        // caller's and may carry other threads' events.
        const time_duration noWait = boost::posix_time::seconds(0);
        if ((m_eventMonitor.wait(noWait, m_shutdownEvent) & m_shutdownEvent) != 0) {
            VARD_TRACE(TLNote) << "Shutdown requested. Stopping replay." << std::endl;
            m_running = false;
            break;
        }

        const DataType type = static_cast<DataType>(m_file->getHeader().getDataType());
        if (stopAt != DataTypeUndefined && type == stopAt) {
            m_running = false;
        }

        Serializable* buffer = getBuffer(type);
        // A stored object reports its type's current identifier, so one filter
        // entry covers the obsolete forms too. Some objects report another type
        // until they have read a message (the blob reports the last blob's
        // type, a log message its level's), so the header's type counts too.
        const bool wanted = buffer != nullptr && (m_serializer.isAnybodyInterestedInDataType(type) ||
                                                  m_serializer.isAnybodyInterestedInDataType(buffer->getDataType()));
        if (wanted) {
            if (!readAndPublish(*buffer)) {
                VARD_TRACE(TLError) << "Replay stopping because of an file I/O error" << std::endl;
                m_endedByReadError = true;
                m_running = false;
            }
        } else if (!skip()) {
            m_endedByReadError = true;
            m_running = false;
        }

        // A handler may have closed the file.
        if (!m_file || m_file->isAtTrailer()) {
            m_running = false;
        }
    }

    VARD_TRACE(TLDebug) << " notification callback function onStop" << std::endl;
    if (m_onStop) {
        m_onStop();
    }
}

RecordingDamage UntimedReplay::getDamage() const
{
    return m_file ? m_file->getDamage() : RecordingDamage();
}

bool UntimedReplay::readAndPublish(Serializable& buffer)
{
    UMRFileIn::IntactRead read;
    try {
        // A record that cannot be read is passed over and counted; the
        // replay goes on with the next intact one.
        read = m_file->readIntactMsg(buffer);
    } catch (const std::ios_base::failure&) {
        // The reader has traced why the file could not be read on.
        return false;
    }
    if (read.bodyRead) {
        m_serializer.notifyMessageHandlers(buffer, 0);
        if (m_serializer.getNumberOfHandlers() == 0) {
            m_running = false;
        }
    }
    return read.next != nullptr || (m_file && m_file->isAtTrailer());
}

bool UntimedReplay::skip()
{
    try {
        return m_file->skipIntactMsg() != nullptr;
    } catch (const std::ios_base::failure&) {
        // The reader has traced why the next header could not be read.
        return false;
    }
}

} // namespace vard::research
