#include "research/recording/FrameReader.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/DataType.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/data/Scan.hpp"
#include "research/data/Segment.hpp"
#include "research/runtime/Trace.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

std::string typeText(DataType type)
{
    return hex(static_cast<UINT16>(type), 4, true) + " (" + dataTypeToString(type) + ")";
}

} // namespace

const time_duration FrameReader::kMaxFrameAge = boost::posix_time::seconds(2);

FrameReader::HandlerProperties::HandlerProperties(const FrameHandler& handler, UINT8 device,
                                                  const std::string& name)
    : m_handler(handler), m_device(device), m_name(name), m_id(HandlerId::next())
{
}

FrameReader::FrameReader(Serializer* bus) : m_bus(bus), m_clock(&universalTime)
{
    if (m_bus != nullptr) {
        m_busAlive = m_bus->getAliveToken();
        m_busHandle = m_bus->registerMessageHandler(
            [this](const Serializable& msg, UINT8 deviceId) { return messageHandler(msg, deviceId); },
            DataTypeFilter::allTypes(), "FrameReader");
    }
}

FrameReader::~FrameReader()
{
    // First, so that no delivery runs into the parts destroyed below: the bus
    // unregisters under the lock it holds while delivering.
    if (m_bus != nullptr && m_busHandle.isValid() && !m_busAlive.expired()) {
        m_bus->unregisterMessageHandler(m_busHandle);
    }
    // Destroyed outside the locks: destructors of messages and of what the
    // handlers are bound to may trace.
    Frame::Ptr frame;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        frame.swap(m_currentFrame);
    }
    frame.reset();
    std::list<std::unique_ptr<HandlerProperties>> handlers;
    {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        handlers.swap(m_handlers);
    }
}

FrameReader::HandlerId FrameReader::registerFrameHandler(const FrameHandler& handler, UINT8 device,
                                                         const std::string& name)
{
    auto record = std::make_unique<HandlerProperties>(handler, device, name);
    const HandlerId id = record->getId();
    {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        m_handlers.push_back(std::move(record));
    }
    VARD_TRACE(TLDebug) << "FrameReader has registered a frame handler for " << name << std::endl;
    return id;
}

void FrameReader::unregisterFrameHandler(HandlerId id)
{
    std::unique_ptr<HandlerProperties> removed;
    {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
            if ((*it)->getId() == id) {
                removed = std::move(*it);
                m_handlers.erase(it);
                break;
            }
        }
    }
}

bool FrameReader::isRegistered(HandlerId id) const
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    for (const auto& record : m_handlers) {
        if (record->getId() == id) {
            return true;
        }
    }
    return false;
}

void FrameReader::setClock(UtcClock clock)
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    m_clock = clock ? std::move(clock) : UtcClock(&universalTime);
}

ptime FrameReader::now() const
{
    return m_clock();
}

Frame::Ptr FrameReader::currentFrameLocked(UINT8 deviceId)
{
    if (!m_currentFrame) {
        m_currentFrame = Frame::Ptr(new Frame());
        m_currentFrame->setFromDeviceID(deviceId);
        m_frameStart = now();
    }
    return m_currentFrame;
}

bool FrameReader::messageHandler(const Serializable& msg, UINT8 deviceId)
{
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        currentFrameLocked(deviceId);
    }

    // The frame owns copies, never the bus's message. The copy runs without a
    // lock of this reader: the factory may trace.
    Frame::SerializablePtr copy;
    DataType type = DataTypeUndefined;
    std::string failure;
    try {
        type = msg.getDataType();
        copy.reset(m_factory.copyObject(msg));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (!copy) {
        // A null copy has been traced by the factory; an exception would
        // reach the publishing device thread, so it ends here.
        if (!failure.empty()) {
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(m_frameMutex);
                first = !m_copyFailureTraced.test(static_cast<UINT16>(type));
                m_copyFailureTraced.set(static_cast<UINT16>(type));
            }
            if (first) {
                VARD_TRACE(TLError) << "FrameReader cannot copy a message of data type " << typeText(type)
                                    << ": " << failure << "; such messages are left out of the frames."
                                    << std::endl;
            }
        }
        return true;
    }

    // Nothing may reach the publishing device thread (a scan that cannot be
    // converted, a full memory).
    try {
        addToFrame(copy, deviceId);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "FrameReader could not put a message of data type " << typeText(type)
                            << " into its frame: " << e.what() << std::endl;
    }
    return true;
}

void FrameReader::addToFrame(const Frame::SerializablePtr& copy, UINT8 deviceId)
{
    Frame::Ptr frame;
    ptime frameStart;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        frame = currentFrameLocked(deviceId);
        frameStart = m_frameStart;
    }
    const bool forced = (frame->size() > kMaxMessagesWithoutTrigger || frame->count(DataTypeSystemState) != 0) &&
                        now() - frameStart > kMaxFrameAge;

    // A trigger opens the frame it finds empty (the first message after
    // construction): an empty frame is never handed out.
    const bool trigger = m_policy.isTrigger(copy->getDataType(), deviceId) &&
                         !(frame->empty() && m_policy.getTriggerBelongsToNewFrame());
    bool added = false;
    if (forced || trigger) {
        if (!m_policy.getTriggerBelongsToNewFrame()) {
            frame->addSerializable(copy);
            added = true;
        }
        flushCurrentFrame();
        std::lock_guard<std::mutex> lock(m_frameMutex);
        // Messages published while the old frame was handed out (trace lines
        // on the bus) may have opened the new frame already; they stay in it.
        frame = currentFrameLocked(deviceId);
        frame->setFromDeviceID(deviceId);
    }
    if (!added) {
        frame->addSerializable(copy);
    }
}

bool FrameReader::flushCurrentFrame()
{
    Frame::Ptr frame;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        frame.swap(m_currentFrame);
    }
    if (!frame) {
        return true;
    }

    // Trace texts are collected and written once no lock is held.
    std::string warning;
    std::string error;
    const Scan* scan = frame->getScan();
    if (scan != nullptr) {
        SegmentList* segments = frame->getLastForUpdate<SegmentList>(DataTypeSegmentList);
        if (segments != nullptr) {
            const UINT32 listNumber = segments->getScanNumber();
            if (static_cast<UINT16>(listNumber) == 0 || static_cast<UINT16>(listNumber) == scan->getScanNumber()) {
                try {
                    segments->setScan(scan);
                } catch (const std::exception& e) {
                    // A list that does not fit its scan is half attached: it
                    // is not left in the frame for viewers to draw.
                    error = std::string("Error: SegmentList does not fit Scan's scanNumber=") +
                            std::to_string(scan->getScanNumber()) + ": " + e.what() + "; discarding SegmentList.";
                    frame->remove(segments);
                }
            } else {
                warning = "Error: Got mismatching SegmentList's scanNumber=" + std::to_string(listNumber) +
                          " and Scan's scanNumber=" + std::to_string(scan->getScanNumber()) +
                          "; discarding SegmentList.";
            }
        }

        // A scan without a time says nothing about the frame's time, and must
        // not become the base of all later frames.
        const ptime mid = scan->getMidTimestamp();
        if (!mid.is_special()) {
            ptime base;
            {
                std::lock_guard<std::mutex> lock(m_frameMutex);
                if (!m_timeBaseSet) {
                    m_timeBase = mid;
                    m_timeBaseSet = true;
                }
                base = m_timeBase;
            }
            frame->setTimestamp(mid - base);
        }
    }

    if (!error.empty()) {
        VARD_TRACE(TLError) << error << std::endl;
    }
    if (!warning.empty()) {
        VARD_TRACE(TLWarning) << warning << std::endl;
    }
    if (scan == nullptr) {
        VARD_TRACE(TLDebug) << "Frame has no scan data but is used anyway" << std::endl;
    }

    return notifyFrameHandlers(frame);
}

bool FrameReader::notifyFrameHandlers(const FramePtr& frame)
{
    if (!frame) {
        return true;
    }
    bool result = true;
    bool warnEmpty = false;
    std::vector<std::string> failures;
    {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        for (const auto& record : m_handlers) {
            if (record->getDevice() != deviceTypeAny && record->getDevice() != frame->getFromDeviceID()) {
                continue;
            }
            try {
                if (!record->getHandler()(frame)) {
                    result = false;
                }
            } catch (const std::exception& e) {
                result = false;
                failures.push_back(record->getName() + ": " + e.what());
            } catch (...) {
                result = false;
                failures.push_back(record->getName() + ": unknown exception");
            }
        }
        if (m_handlers.empty()) {
            warnEmpty = !m_emptyListWarned;
            m_emptyListWarned = true;
        } else {
            m_emptyListWarned = false;
        }
    }

    for (const std::string& failure : failures) {
        VARD_TRACE(TLError) << "FrameReader: frame handler failed with an exception: " << failure << std::endl;
    }
    if (warnEmpty) {
        VARD_TRACE(TLWarning) << "List of message handlers in FrameReader is empty. No data output from Umbo API "
                                 "possible."
                              << std::endl;
    }
    return result;
}

} // namespace vard::research
