// Cuts the stream of single messages on a data bus into frames: every message
// is copied into the frame being built, and the frame is closed when a trigger
// of the framing policy arrives or when it has grown old without one. Each
// closed frame is handed to the registered frame handlers, on the thread that
// published the message which closed it.
//
// Locks: the bus calls in under its own lock; the frame lock guards the
// current frame pointer only for the moments it is swapped, and the handler
// lock guards the handler list and is held while frame handlers run. The
// reader never holds both, and writes no trace line under either: with trace
// lines published on the bus, such a line comes straight back to this reader
// on the same thread.
#pragma once

#include "research/recording/Frame.hpp"
#include "research/recording/FramingPolicy.hpp"
#include "research/messages/Serializable.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/messages/SubscriptionId.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"

#include <boost/shared_ptr.hpp>

#include <bitset>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace vard::research {

class FrameReader
{
public:
    // Handed-out frames are const: shared by every handler and read on
    // several threads.
    using FramePtr = Frame::ConstPtr;
    // Returns false to report a failure; the handler stays registered.
    using FrameHandler = std::function<bool(FramePtr)>;

    // Device value of a handler that receives the frames of every device.
    static constexpr UINT8 deviceTypeAny = 0xFF;
    // A frame without a trigger is closed when it holds more than this many
    // messages (or a system state) and is older than kMaxFrameAge.
    static constexpr std::size_t kMaxMessagesWithoutTrigger = 10;
    static const time_duration kMaxFrameAge;

    // The identity of one frame handler's registration; never given out
    // twice (the bus's handles come from the same counter), so a stale one
    // cannot unregister a later handler.
    using HandlerId = SubscriptionId;

    class HandlerProperties
    {
    public:
        // Takes a fresh identifier.
        HandlerProperties(const FrameHandler& handler, UINT8 device, const std::string& name);

        HandlerId getId() const { return m_id; }
        UINT8 getDevice() const { return m_device; }
        const std::string& getName() const { return m_name; }
        const FrameHandler& getHandler() const { return m_handler; }

    private:
        FrameHandler m_handler;
        UINT8 m_device;
        std::string m_name;
        HandlerId m_id;
    };

    // Registers on `bus` for all data types under the name "FrameReader". A
    // null bus gives a reader fed only through messageHandler.
    explicit FrameReader(Serializer* bus);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;
    // Unregisters from the bus unless the bus is gone; the frame being built
    // is dropped without being handed out.
    ~FrameReader();

    HandlerId registerFrameHandler(const FrameHandler& handler, UINT8 device, const std::string& name);
    // An identifier not registered does nothing.
    void unregisterFrameHandler(HandlerId id);
    bool isRegistered(HandlerId id) const;

    const FramingPolicy& getFramingPolicy() const { return m_policy; }

    // The host clock that ages frames; for tests, set before messages arrive.
    void setClock(UtcClock clock);

    // The bus callback. Always true: the reader stays registered. A message
    // the factory cannot copy is skipped: the factory traces a null copy; an
    // exception of the copy is traced here as an Error, once per data type,
    // and never reaches the publisher.
    bool messageHandler(const Serializable& msg, UINT8 deviceId);
    // Closes the current frame (linking its segment list to its scan and
    // stamping it with the scan's time since the first scan seen) and hands
    // it to the handlers; their combined result.
    bool flushCurrentFrame();
    // Calls every handler of the frame's device (or of any device) in
    // registration order; false when one of them returned false or threw.
    bool notifyFrameHandlers(const FramePtr& frame);

private:
    // Under the frame lock: the current frame, made first when there is none.
    Frame::Ptr currentFrameLocked(UINT8 deviceId);
    // Closes the frame when the copy triggers or forces it, then adds the copy.
    void addToFrame(const Frame::SerializablePtr& copy, UINT8 deviceId);
    ptime now() const;

    mutable std::mutex m_frameMutex;
    bool m_emptyListWarned = false;
    Serializer* m_bus;
    std::weak_ptr<void> m_busAlive;
    Serializer::HandlerId m_busHandle;
    Frame::Ptr m_currentFrame;
    ptime m_frameStart;
    mutable std::mutex m_handlerMutex;
    std::list<std::unique_ptr<HandlerProperties>> m_handlers;
    bool m_timeBaseSet = false;
    ptime m_timeBase;
    SerializableFactory m_factory;
    const FramingPolicy m_policy;
    UtcClock m_clock;
    // Data types whose copy failed; each is traced once. Under the frame lock.
    std::bitset<0x10000> m_copyFailureTraced;
};

} // namespace vard::research
