// Where a producer's messages go out: the data bus itself, or a gate in
// front of it (a device's publisher, which lets messages through only while
// its device is started). Decoders and protocol layers publish through this,
// so the one that owns them decides which of the two they get.
#pragma once

#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

namespace vard::research {

class MessagePublisher
{
public:
    virtual ~MessagePublisher() = default;

    // Hands `msg` of device `deviceId` on; the message is valid only during
    // the call.
    virtual void notifyMessageHandlers(const Serializable& msg, UINT8 deviceId) = 0;

protected:
    MessagePublisher() = default;
    MessagePublisher(const MessagePublisher&) = default;
    MessagePublisher& operator=(const MessagePublisher&) = default;
};

} // namespace vard::research
