/*
 * Classifies one received telegram at construction and cuts its code, index, name or text out of
 * the buffer on request. The accessors work from a payload start and length derived from protocol
 * and size on each call, while encoding and message type are determined once and do not follow
 * later changes to the buffer.
 */
#include "research/protocol/TavirEventMessage.hpp"

#include "research/runtime/ByteOrder.hpp"

namespace vard::research {

namespace {
// Framing bytes around the payload: STX and ETX; four 0x02, the length and the checksum.
constexpr UINT32 kEventMessageOverheadA = 2;
constexpr UINT32 kEventMessageOverheadB = 9;
constexpr UINT32 kEventMessagePayloadOffsetA = 1;
// Eight framing bytes precede the payload, so one of the nine, the checksum, follows it.
constexpr UINT32 kEventMessagePayloadOffsetB = 8;
} // namespace

// A null buffer forces the size to 0, so the payload is empty and no accessor reads through the
// pointer.
TavirEventMessage::TavirEventMessage(UINT8* buffer, TavirBase::TavirProtocol protocol, UINT32 size)
    : m_buffer(buffer), m_protocol(protocol), m_size(buffer != nullptr ? size : 0)
{
    detectEncoding();
    detectMessageType();
}

UINT8* TavirEventMessage::getPayLoad() const
{
    if (getPayLoadLength() == 0) {
        return nullptr;
    }
    return m_buffer + (m_protocol == TavirBase::MaVo_A ? kEventMessagePayloadOffsetA : kEventMessagePayloadOffsetB);
}

UINT32 TavirEventMessage::getPayLoadLength() const
{
    UINT32 overhead;
    switch (m_protocol) {
    case TavirBase::MaVo_A:
        overhead = kEventMessageOverheadA;
        break;
    case TavirBase::MaVo_B:
        overhead = kEventMessageOverheadB;
        break;
    default:
        return 0;
    }
    // The comparison keeps the unsigned subtraction from wrapping: 12 bytes of MaVo-B give 3, 9 or
    // fewer give 0.
    return m_size > overhead ? m_size - overhead : 0;
}

std::string TavirEventMessage::getCommandString() const
{
    const UINT8* payload = getPayLoad();
    if (payload == nullptr || getPayLoadLength() < 3) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(payload + 1), 2);
}

INT32 TavirEventMessage::getVariableIndex() const
{
    // Three bytes for letter and code plus two for the index: 0x01 0x02 gives 258. A 16-bit value
    // is never negative in INT32, so -1 stays unambiguous.
    if (m_encodingType != ByIndex || getPayLoadLength() < 5) {
        return -1;
    }
    return static_cast<INT32>(detail::memreadc<UINT16>(getPayLoad() + 3));
}

std::string TavirEventMessage::getVariableName() const
{
    if (m_protocol != TavirBase::MaVo_B || m_encodingType != ByName) {
        return std::string();
    }
    const UINT32 length = getPayLoadLength();
    if (length <= 4) {
        return std::string();
    }
    const char* payload = reinterpret_cast<const char*>(getPayLoad());
    // Offset 3 is skipped unchecked. For "sRA Abc 1" the scan stops at offset 7 and yields "Abc";
    // a blank at offset 4 yields an empty name.
    UINT32 end = 4;
    while (end < length && payload[end] != ' ') {
        ++end;
    }
    return std::string(payload + 4, end - 4);
}

std::string TavirEventMessage::toString() const
{
    const UINT32 length = getPayLoadLength();
    if (length == 0) {
        return std::string();
    }
    if (m_protocol == TavirBase::MaVo_B) {
        return "(Frame is in MaVo-B format and cannot be converted yet!)";
    }
    return std::string(reinterpret_cast<const char*>(getPayLoad()), length);
}

void TavirEventMessage::detectEncoding()
{
    m_encodingType = ByName;
    // The second code letter decides, so "sRI" is by index; a payload under three bytes stays by
    // name.
    if (getPayLoadLength() >= 3 && getPayLoad()[2] == 'I') {
        m_encodingType = ByIndex;
    }
}

void TavirEventMessage::detectMessageType()
{
    const std::string code = getCommandString();
    if (code == TavirBase::COMMAND_Event_Acknowledge) {
        m_messageType = EventAcknowledge;
    } else if (code == TavirBase::COMMAND_Invoke_Method_Answer) {
        m_messageType = InvokeMethodAnswer;
    } else if (code == TavirBase::COMMAND_Method_Result_Answer) {
        m_messageType = MethodResultAnswer;
    } else if (code == TavirBase::COMMAND_Send_Event_ByIndex || code == TavirBase::COMMAND_Send_Event_ByName) {
        m_messageType = Event;
    } else if (code == TavirBase::COMMAND_Read_Variable_Answer) {
        m_messageType = ReadAnswer;
    } else if (code == TavirBase::COMMAND_Write_Variable_Answer) {
        m_messageType = WriteAnswer;
    } else {
        m_messageType = Other;
    }
}

} // namespace vard::research
