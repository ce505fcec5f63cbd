/*
 * Writes each telegram twice into one reused text buffer, first as hexadecimal of the whole input,
 * then as a field dump if the length allows, and passes the raw bytes to the bus in either case.
 * m_lastCounter moves on at the very end, after reportFields() has been given the new counter.
 */
#include "research/devices/K47CompactDecoder.hpp"

#include "research/measurements/Measurement.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"

#include <utility>

namespace vard::research::devices {

#define K47_TRACE(level) ::vard::research::TraceBuf((level), m_traceFile, "", __LINE__)

K47CompactDecoder::K47CompactDecoder(MessagePublisher& bus, std::string traceFile)
    : K47Decoder(bus, std::move(traceFile))
{
    // The hexadecimal trace takes three characters per byte after a heading of 10, so 49 bytes
    // need 157.
    m_text.reserve(1024);
}

void K47CompactDecoder::readAndDecodeMessage(const UINT8* data, UINT16 length)
{
    K47_TRACE(TLNote) << "Reached readAndDecodeMessage() with message length: " << length << std::endl;
    static const char kHexDigits[] = "0123456789ABCDEF";
    m_text.assign("Message: \n");
    for (UINT32 i = 0; i < length; ++i) {
        // High half first: the byte 0x4B becomes "4B ".
        m_text.push_back(kHexDigits[data[i] >> 4]);
        m_text.push_back(kHexDigits[data[i] & 0x0F]);
        m_text.push_back(' ');
    }
    K47_TRACE(TLNote) << m_text << std::endl;

    const bool hasFields = length >= k47::kCompactFieldsSize;
    if (hasFields) {
        m_record.read(data, length);
        m_text.clear();
        m_record.appendDump(m_text);
        reportFields(length, k47::kCompactFieldsSize, m_text, m_record.message_counter);
    } else {
        K47_TRACE(TLDebug) << "K47 telegram of " << length << " bytes is shorter than its "
                           << k47::kCompactFieldsSize << " bytes of fields; publishing it undecoded." << std::endl;
    }

    m_list.clear();
    m_list.add(Measurement::BLOB, std::string(reinterpret_cast<const char*>(data), length));
    K47_TRACE(TLDebug) << "Signalling MeasurementList..." << std::endl;
    m_bus.notifyMessageHandlers(m_list, m_deviceId);

    // A short telegram leaves m_lastCounter at the last telegram that had fields.
    if (hasFields) {
        m_lastCounter = m_record.message_counter;
    }
}

#undef K47_TRACE

} // namespace vard::research::devices
