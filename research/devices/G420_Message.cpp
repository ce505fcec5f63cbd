/*
 * Converts one measurement telegram between raw bytes and fields, and fills a scan from them. The
 * header has to be decoded first, because its getNumBodyBytes gives the length that
 * G420_Message::read needs; toScan then works on the values read. No CRC is checked here, and the
 * raw-pointer functions rely on the caller for buffers that are large enough.
 */
#include "research/devices/G420_Message.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/data/Scan.hpp"
#include "research/runtime/Trace.hpp"

#include <iomanip>

namespace vard::research {

namespace {
// The lines of this file are traced under the driver's name.
constexpr const char* kG420MessageTraceFile = "G420";
} // namespace

void G420_Header::read(const UINT8* data)
{
    dataBlockNumber = research::detail::memreadc<UINT16>(data);
    sizeTelegramWithHeaderInWords = research::detail::memreadc<UINT16>(data + 2);
    coordinationFlagDeviceAddress = research::detail::memreadc<UINT16>(data + 4);
    protocolVersion = research::detail::memreadcLE<UINT16>(data + 6);
}

void G420_Header::write(UINT8* data) const
{
    research::detail::memwritec<UINT16>(data, dataBlockNumber);
    research::detail::memwritec<UINT16>(data + 2, sizeTelegramWithHeaderInWords);
    research::detail::memwritec<UINT16>(data + 4, coordinationFlagDeviceAddress);
    research::detail::memwritecLE<UINT16>(data + 6, protocolVersion);
}

bool G420_Header::hasKnownVersion() const
{
    return protocolVersion == kVersion0102 || protocolVersion == kVersion0103;
}

int G420_Header::getNumBodyBytes() const
{
    // The 10 bytes taken off for version 0x0102 are 8 header bytes and 2 CRC bytes. A size word of
    // 20 then gives 30 body bytes, as a size word of 15 does under 0x0103. The arithmetic is in
    // int, so a size word of 4 gives -2 instead of wrapping.
    const int words = sizeTelegramWithHeaderInWords;
    if (protocolVersion == kVersion0102) {
        return 2 * words - 10;
    }
    if (protocolVersion != kVersion0103) {
        TraceBuf line(TLError, kG420MessageTraceFile, "", __LINE__);
        line << "Wrong G420/G4200 protocol version: Expected 0x0102 or 0x0103, got 0x" << std::hex
             << std::uppercase << std::setw(4) << std::setfill('0') << protocolVersion << std::dec
             << " (skipping this message)" << std::endl;
    }
    return 2 * words;
}

unsigned G420_Message::getNumMeasurements(unsigned length)
{
    // The head takes up six words, so 31 bytes make 15 whole words and 9 measurements. Short
    // lengths are caught first because the unsigned subtraction would wrap to a huge count.
    return length < kHeadSize ? 0u : length / 2 - 6;
}

bool G420_Message::read(const UINT8* data, int length)
{
    // Compared as int, so that a negative length from getNumBodyBytes is refused here and never
    // reaches the unsigned cast below.
    if (length < static_cast<int>(kHeadSize)) {
        return false;
    }
    headWord0 = research::detail::memreadcLE<UINT16>(data);
    scanCounter = research::detail::memreadcLE<UINT32>(data + 2);
    scanNumber = research::detail::memreadcLE<UINT16>(data + 6);
    headWord8 = research::detail::memreadcLE<UINT16>(data + 8);
    headWord10 = research::detail::memreadcLE<UINT16>(data + 10);
    const unsigned n = getNumMeasurements(static_cast<unsigned>(length));
    values.resize(n);
    const UINT8* p = data + kHeadSize;
    for (unsigned i = 0; i < n; ++i, p += 2) {
        values[i] = research::detail::memreadcLE<UINT16>(p);
    }
    return true;
}

bool G420_Message::read(const std::string& bytes)
{
    return read(reinterpret_cast<const UINT8*>(bytes.data()), static_cast<int>(bytes.size()));
}

void G420_Message::write(UINT8* data) const
{
    research::detail::memwritecLE<UINT16>(data, headWord0);
    research::detail::memwritecLE<UINT32>(data + 2, scanCounter);
    research::detail::memwritecLE<UINT16>(data + 6, scanNumber);
    research::detail::memwritecLE<UINT16>(data + 8, headWord8);
    research::detail::memwritecLE<UINT16>(data + 10, headWord10);
    UINT8* p = data + kHeadSize;
    for (const UINT16 v : values) {
        research::detail::memwritecLE<UINT16>(p, v);
        p += 2;
    }
}

const std::string& G420_Message::write() const
{
    m_writeBuffer.resize(getSerializedSize());
    write(reinterpret_cast<UINT8*>(m_writeBuffer.data()));
    return m_writeBuffer;
}

void G420_Message::toScan(Scan& scan, UINT8 deviceId, float startAngle, float angleStep) const
{
    scan.resize(static_cast<UINT32>(values.size()));
    scan.setScanNumber(scanNumber);
    float angle = startAngle;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const UINT16 word = values[i];
        ScanPoint& point = scan[static_cast<UINT32>(i)];
        // The low 13 bits are the distance and the top three are marks: 0x2BB8 is 3000 cm plus the
        // reflector bit, so the point lies at 30 m and is marked both as reflector and, being
        // beyond 29.9 m, as dirt.
        const float distance = static_cast<float>(word & kDistanceMask) * 0.01f;
        point.setDeviceID(deviceId);
        point.setPolar(distance, angle, 0.0f);
        // Marks are set but not reset in this loop, which is why the scan must come in cleared.
        if ((word & kReflectorBit) != 0) {
            point.setReflector(true);
        }
        if ((word & kLeftCoveredBit) != 0) {
            point.setLeftCovered(true);
        }
        if ((word & kRightCoveredBit) != 0) {
            point.setRightCovered(true);
        }
        if (distance > kDirtDistance) {
            point.setDirt(true);
        }
        angle += angleStep;
    }
}

} // namespace vard::research
