#include "research/recording/UntimedReplay.hpp"

#include "research/runtime/Trace.hpp"

#include <ios>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "3.0.0";

// Passes a read on to the storage object and notes whether its body was read
// without failure. The reader throws the same exception type for a body it
// cannot read and for a next header it cannot read; only the first may leave
// the replay, the second ends it normally.
class BodyReadProbe : public Serializable
{
public:
    explicit BodyReadProbe(Serializable& target) : m_target(target) {}

    std::istream& read(std::istream& is, const UmboDataHeader& header) override
    {
        m_target.read(is, header);
        m_bodyRead = !is.fail();
        return is;
    }
    std::ostream& write(std::ostream& os) const override { return m_target.write(os); }
    UINT32 getSerializedSize() const override { return m_target.getSerializedSize(); }
    DataType getDataType() const override { return m_target.getDataType(); }
    std::string getInfo() const override { return m_target.getInfo(); }

    bool isBodyRead() const { return m_bodyRead; }

private:
    Serializable& m_target;
    bool m_bodyRead = false;
};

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
    m_running = m_file != nullptr && !m_file->isAtEnd();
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
        if (!m_file || m_file->isAtEnd()) {
            m_running = false;
        }
    }

    VARD_TRACE(TLDebug) << " notification callback function onStop" << std::endl;
    if (m_onStop) {
        m_onStop();
    }
}

bool UntimedReplay::readAndPublish(Serializable& buffer)
{
    BodyReadProbe probe(buffer);
    const UmboDataHeader* next = nullptr;
    try {
        next = m_file->readMsg(probe, true);
    } catch (const std::ios_base::failure&) {
        if (!probe.isBodyRead()) {
            throw;
        }
        next = nullptr;
    }
    if (next == nullptr) {
        return false;
    }
    m_serializer.notifyMessageHandlers(buffer, 0);
    if (m_serializer.getNumberOfHandlers() == 0) {
        m_running = false;
    }
    return true;
}

bool UntimedReplay::skip()
{
    try {
        return m_file->skipMsg(true) != nullptr;
    } catch (const std::ios_base::failure&) {
        // The reader has traced why the next header could not be read.
        return false;
    }
}

} // namespace vard::research
