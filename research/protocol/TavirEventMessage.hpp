// A view of one complete received telegram of the scanner command protocol,
// in either encoding (MaVo-A text, MaVo-B binary). It points into a buffer it
// does not own, which must outlive it: a message handed to an event callback
// is valid only during the call.
//
// The payload is the telegram from the letter 's' on, without the framing;
// the two-letter command code is payload bytes 1 and 2. A telegram shorter
// than its framing has an empty payload and no command code.
#pragma once

#include "research/protocol/TavirBase.hpp"
#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research {

class TavirEventMessage
{
public:
    enum EncodingType { ByName = 0, ByIndex = 1 };
    enum MessageType {
        Other = 0,
        Event = 1,
        ReadAnswer = 2,
        WriteAnswer = 3,
        InvokeMethodAnswer = 4,
        MethodResultAnswer = 5,
        EventAcknowledge = 7,
    };

    // An empty message: no buffer, MaVo-A, size 0, by name.
    TavirEventMessage() = default;
    TavirEventMessage(UINT8* buffer, TavirBase::TavirProtocol protocol, UINT32 size);

    // Start of the payload (the letter 's'); null when the telegram has none
    // or the encoding is unknown.
    UINT8* getPayLoad() const;
    UINT32 getPayLoadLength() const;
    // The two-letter command code; empty when the telegram is too short for one.
    std::string getCommandString() const;
    // For a telegram by index: the 16-bit big-endian value behind the code; otherwise -1.
    INT32 getVariableIndex() const;
    // For a MaVo-B telegram by name: the name behind the code and one blank,
    // up to the next blank or the payload's end; otherwise empty.
    std::string getVariableName() const;
    // MaVo-A: the payload as text; MaVo-B: a fixed note; empty payload: empty.
    std::string toString() const;

    INT32 getProtocolType() const { return static_cast<INT32>(m_protocol); }
    INT32 getEncodingType() const { return m_encodingType; }
    INT32 getMessageType() const { return m_messageType; }
    UINT32 size() const { return m_size; }
    const UINT8* getBuffer() const { return m_buffer; }

private:
    void detectEncoding();
    void detectMessageType();

    UINT8* m_buffer = nullptr;
    TavirBase::TavirProtocol m_protocol = TavirBase::MaVo_A;
    UINT32 m_size = 0;
    INT32 m_encodingType = ByName;
    INT32 m_messageType = Other;
};

} // namespace vard::research
