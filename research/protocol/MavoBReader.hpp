// Bounded reading of the data of a MaVo-B answer or event: big-endian
// integers, REAL (IEEE single precision) and texts behind a UINT16 length,
// over a known (pointer, length). Every read checks the bytes left; a record
// that ends too early throws exception::TruncatedDataException (a
// FormatException), so a decoder fails as a whole instead of reading past
// the telegram.
//
// The data of an answer handed out by TavirBase run to the end of the
// telegram and so end with the telegram's checksum byte; ofAnswer leaves that
// byte out, so a record is accepted only when all of its own bytes arrived.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research {

class MavoBReader : public BodyReader
{
public:
    MavoBReader(const UINT8* data, std::size_t size) noexcept : BodyReader(data, size) {}

    // The value bytes of an answer, without the trailing checksum byte.
    static MavoBReader ofAnswer(const TavirAnswer& answer) noexcept
    {
        const UINT32 size = answer.size();
        return MavoBReader(answer.getBuffer(), size > 0 ? size - 1 : 0);
    }

    // The payload of an event from `offset` on (5: behind the three-letter
    // command and the UINT16 index); empty when the payload is shorter.
    static MavoBReader ofEvent(const TavirEventMessage& event, std::size_t offset) noexcept
    {
        const UINT8* payload = event.getPayLoad();
        const std::size_t length = event.getPayLoadLength();
        if (payload == nullptr || length < offset) {
            return MavoBReader(payload, 0);
        }
        return MavoBReader(payload + offset, length - offset);
    }

    UINT8 u8() { return read<UINT8>(); }
    UINT16 u16() { return read<UINT16>(); }
    UINT32 u32() { return read<UINT32>(); }
    INT8 i8() { return read<INT8>(); }
    INT16 i16() { return read<INT16>(); }
    INT32 i32() { return read<INT32>(); }
    float real() { return read<float>(); }

    // A UINT16 length and that many bytes of text.
    std::string string16() { return readFixedString(u16()); }
};

} // namespace vard::research
