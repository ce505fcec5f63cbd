// What a device offers whose connection can be lost: it raises the given bits
// on an event monitor when its connection closes, so that a thread waiting on
// that monitor (the live-connection worker) can shut the system down.
#pragma once

#include "research/runtime/EventMonitor.hpp"

namespace vard::research {

class DisconnectEventSource
{
public:
    // `monitor` must outlive the device's connections; a null monitor or an
    // empty mask ends the notification.
    virtual void setDisconnectedEvent(EventMonitor* monitor, EventMonitor::Mask mask) = 0;

protected:
    ~DisconnectEventSource() = default;
};

} // namespace vard::research
