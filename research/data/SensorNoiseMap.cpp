/*
 * Reads and writes the noise items of one scan as a fixed header followed by fixed-size items.
 * Both directions go through a local byte array: a block is fetched whole before its fields are
 * decoded, and encoded whole before it is put out. Errors are reported through the stream state,
 * which each step tests before it goes on. The map checks the announced item count against the
 * bytes left in the body before it makes room for items, then lets each item read itself.
 */
#include "research/data/SensorNoiseMap.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Trace.hpp"

#include <cassert>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// Takes the bytes straight from the stream buffer, which leaves the stream's state untouched, so a
// short count has to be turned into eofbit and failbit here. Callers decode only after true, so
// their fields never come from a partly filled array.
bool readBlock(std::istream& is, UINT8* out, std::size_t n)
{
    if (is.rdbuf()->sgetn(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)) !=
        static_cast<std::streamsize>(n)) {
        is.setstate(std::ios::eofbit | std::ios::failbit);
        return false;
    }
    return true;
}

void writeBlock(std::ostream& os, const UINT8* in, std::size_t n)
{
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(in), static_cast<std::streamsize>(n)) !=
        static_cast<std::streamsize>(n)) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
}

} // namespace

void SensorNoiseMapItem::setNoiseFactors(float hAngle, UINT16 factorA, UINT16 factorB, UINT8 layerA, UINT8 layerB)
{
    m_hAngle = hAngle;
    m_noiseFactorA = factorA;
    m_noiseFactorB = factorB;
    m_nfLayerA = layerA;
    m_nfLayerB = layerB;
}

std::istream& SensorNoiseMapItem::read(std::istream& is, UINT32 version)
{
    assert(version == 1);
    (void)version;
    if (!is.good()) {
        return is;
    }
    UINT8 raw[kSerializedSize];
    if (!readBlock(is, raw, kSerializedSize)) {
        return is;
    }
    const UINT8* p = raw;
    m_hAngle = memread<float>(p);
    // Factor B comes before factor A, although the layers below run A then B; write() keeps the
    // same order, and the two must change together.
    m_noiseFactorB = memread<UINT16>(p);
    m_noiseFactorA = memread<UINT16>(p);
    m_nfLayerA = memread<UINT8>(p);
    m_nfLayerB = memread<UINT8>(p);
    m_reserved = memread<UINT16>(p);
    return is;
}

std::ostream& SensorNoiseMapItem::write(std::ostream& os, UINT32 version) const
{
    assert(version == 1);
    (void)version;
    if (!os.good()) {
        return os;
    }
    UINT8 raw[kSerializedSize];
    UINT8* p = raw;
    memwrite<float>(p, m_hAngle);
    memwrite<UINT16>(p, m_noiseFactorB);
    memwrite<UINT16>(p, m_noiseFactorA);
    memwrite<UINT8>(p, m_nfLayerA);
    memwrite<UINT8>(p, m_nfLayerB);
    memwrite<UINT16>(p, m_reserved);
    writeBlock(os, raw, kSerializedSize);
    return os;
}

std::istream& SensorNoiseMap::read(std::istream& is, const UmboDataHeader& header)
{
    const DataType type = static_cast<DataType>(header.getDataType());
    // Tested before any body byte is taken, so a mismatch leaves the map as it was.
    if (type != DataTypeSensorNoiseMap) {
        VARD_TRACE(TLError) << "UmboDataHeader claimed a mismatching datatype for SensorNoiseMap: "
                            << hex(header.getDataType(), 4, true) << " = " << dataTypeToString(type) << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    return readBoundedBody(is, header, "SensorNoiseMap", [this](std::istream& body) { readContent(body); });
}

void SensorNoiseMap::readContent(std::istream& is)
{
    if (!is.good()) {
        return;
    }
    UINT8 raw[kHeaderSize];
    if (!readBlock(is, raw, kHeaderSize)) {
        return;
    }
    const UINT8* p = raw;
    m_scanNumber = memread<UINT16>(p);
    m_deviceId = memread<UINT8>(p);
    m_reserved0 = memread<UINT16>(p);
    m_thresholdNoise = memread<float>(p);
    m_thresholdDefault = memread<float>(p);
    m_thresholdNearRange = memread<float>(p);
    p += 4; // the two reserved words
    const UINT16 count = memread<UINT16>(p);
    // Computed in 64 bits and compared with the whole body, header included: 3 items need 23 + 3 *
    // 12 = 59 bytes. A refused count leaves the old items in place, while the header fields above
    // already hold the new values.
    const UINT64 needed = kHeaderSize + UINT64(SensorNoiseMapItem::kSerializedSize) * count;
    const auto held = static_cast<UINT64>(is.rdbuf()->in_avail()) + kHeaderSize;
    if (needed > held) {
        VARD_TRACE(TLError) << "SensorNoiseMap: " << count << " items need " << needed
                            << " bytes, but the body holds " << held << std::endl;
        is.setstate(std::ios::failbit);
        return;
    }
    // Drops earlier items and creates all new ones with default values; if the loop stops early,
    // the rest keep those defaults.
    assign(count, SensorNoiseMapItem());
    for (SensorNoiseMapItem& item : *this) {
        item.read(is, 1);
        if (is.fail()) {
            break;
        }
    }
}

std::ostream& SensorNoiseMap::write(std::ostream& os) const
{
    if (!os.good()) {
        return os;
    }
    // The count field has 16 bits, so 65536 items would be written as 0. Refusing here comes
    // before the first byte goes out.
    if (size() > 0xFFFF) {
        VARD_TRACE(TLError) << "SensorNoiseMap: cannot write " << size() << " items (at most 65535)" << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    UINT8 raw[kHeaderSize];
    UINT8* p = raw;
    memwrite<UINT16>(p, m_scanNumber);
    memwrite<UINT8>(p, m_deviceId);
    memwrite<UINT16>(p, m_reserved0);
    memwrite<float>(p, m_thresholdNoise);
    memwrite<float>(p, m_thresholdDefault);
    memwrite<float>(p, m_thresholdNearRange);
    memwrite<UINT16>(p, 0);
    memwrite<UINT16>(p, 0);
    memwrite<UINT16>(p, static_cast<UINT16>(size()));
    writeBlock(os, raw, kHeaderSize);
    // After a failed block the remaining items write nothing, since each one tests the stream
    // first.
    for (const SensorNoiseMapItem& item : *this) {
        item.write(os, 1);
    }
    return os;
}

} // namespace vard::research
