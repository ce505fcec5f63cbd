// A replay without timing: start() reads the recording on the calling thread
// as fast as the file allows and publishes every wanted message on the
// replay's own bus, with device identifier 0, before it returns. No clock, no
// thread, no frame assembly.
//
// Handlers run inside start() and get a const reference to the storage object
// of the message's type, valid only during the call: the next message of that
// type overwrites it. A handler may call stop(); another thread ends a replay
// only by signalling the shutdown event.
#pragma once

#include "research/recording/AbstractReplay.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/messages/Serializer.hpp"

#include <functional>

namespace vard::research {

class UntimedReplay : public AbstractReplay
{
public:
    using StopCallback = std::function<void()>;

    // The monitor belongs to the caller and must outlive the replay; it is
    // polled once per message for `shutdownEvent`. `onStop` (may be empty) is
    // called whenever a replay ends normally.
    UntimedReplay(EventMonitor& eventMonitor, EventMonitor::Mask shutdownEvent,
                  StopCallback onStop = StopCallback());
    ~UntimedReplay() override;

    // Register handlers here before start().
    Serializer& getSerializer() { return m_serializer; }

    void stop() override;
    bool isRunning() const override;

    // True when the last replay ended because the recording could not be read
    // on: the header after a message was unreadable, so the replay stopped
    // short of the end marker. Cleared by every start().
    bool hasEndedByReadError() const { return m_endedByReadError; }
    // What the replays of the open file have passed over so far: bytes that
    // went into no record and records that could not be read (each is
    // passed over and the replay goes on with the next intact record).
    RecordingDamage getDamage() const;

protected:
    void run(DataType stopAt) override;

private:
    // Reads the current message into `buffer` and publishes it; false when
    // the replay must end because the next header could not be read.
    bool readAndPublish(Serializable& buffer);
    // Passes over the current message; false when the next header could not
    // be read.
    bool skip();

    Serializer m_serializer;
    bool m_running = false;
    bool m_endedByReadError = false;
    EventMonitor& m_eventMonitor;
    EventMonitor::Mask m_shutdownEvent;
    StopCallback m_onStop;
};

} // namespace vard::research
