// One point of a native multi-layer scan, in the scanner's own little-endian
// layout of 10 bytes: layer (bits 0-3) and echo (bits 4-7), point flags,
// INT16 horizontal angle in ticks, UINT16 radial distance and echo pulse
// width in centimetres, segment identifier, spare byte.
#pragma once

#include "research/data/ScanPoint.hpp"
#include "research/runtime/Types.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <iosfwd>
#include <type_traits>

namespace vard::research {

class ZEL3ScanPoint
{
public:
    static constexpr UINT32 kSerializedSize = 10;

    // Native point flags.
    enum Flags : UINT8 {
        FlagTransparent = 0x01,
        FlagRain = 0x02,
        FlagGround = 0x04,
        FlagDirt = 0x08,
        FlagThresholdSwitching = 0x10
    };

    UINT8 getLayerNum() const { return m_layerEcho & 0x0F; }
    UINT8 getEchoNum() const { return static_cast<UINT8>(m_layerEcho >> 4); }
    // Both take the low four bits of v and keep the other half of the byte.
    void setLayerNum(UINT8 v) { m_layerEcho = static_cast<UINT8>((m_layerEcho & 0xF0) | (v & 0x0F)); }
    void setEchoNum(UINT8 v) { m_layerEcho = static_cast<UINT8>((m_layerEcho & 0x0F) | ((v & 0x0F) << 4)); }
    UINT8 getLayerAndEcho() const { return m_layerEcho; }
    void setLayerAndEcho(UINT8 v) { m_layerEcho = v; }

    UINT8 getFlags() const { return m_flags; }
    void setFlags(UINT8 flags) { m_flags = flags; }
    // The native flags as ScanPoint flag bits; native bits 5-7 are dropped.
    inline UINT16 getGenericPointFlags() const;

    INT16 getHAngleTicks() const { return m_hAngle; }
    void setHAngleTicks(INT16 ticks) { m_hAngle = ticks; }
    UINT16 getRadialDistCm() const { return m_radialDist; }
    void setRadialDistCm(UINT16 cm) { m_radialDist = cm; }
    UINT16 getPulseWidthCm() const { return m_pulseWidth; }
    void setPulseWidthCm(UINT16 cm) { m_pulseWidth = cm; }
    // Metres.
    float getRadialDist() const { return m_radialDist * 0.01f; }
    float getPulseWidth() const { return m_pulseWidth * 0.01f; }
    UINT8 getSegmentId() const { return m_segmentId; }
    void setSegmentId(UINT8 id) { m_segmentId = id; }
    UINT8 getSpare() const { return m_spare; }
    void setSpare(UINT8 spare) { m_spare = spare; }

    // A short stream leaves the point unchanged and the stream failed.
    std::istream& read(std::istream& is);
    // Trusts the caller that 10 bytes are there; advances p by 10.
    void memread(const UINT8*& p);
    std::ostream& write(std::ostream& os) const;
    void memwrite(UINT8*& p) const;
    static UINT32 getSerializedSize() { return kSerializedSize; }

    bool operator==(const ZEL3ScanPoint& other) const = default;

    // Whether a point in memory has the bytes of its wire form (a
    // little-endian host), so that points are read into place as they come.
    static constexpr bool hasWireLayout();

private:
    UINT8 m_layerEcho = 0;
    UINT8 m_flags = 0;
    INT16 m_hAngle = 0;
    UINT16 m_radialDist = 0;
    UINT16 m_pulseWidth = 0;
    UINT8 m_segmentId = 0;
    UINT8 m_spare = 0;
};

namespace detail {
// The generic flags of each value of the native bits 0-4: a look-up, since
// it is asked once for every point of every scan.
inline constexpr std::array<UINT16, 32> kZel3GenericPointFlags = [] {
    std::array<UINT16, 32> flags{};
    for (unsigned native = 0; native < flags.size(); ++native) {
        flags[native] = static_cast<UINT16>(
            ((native & ZEL3ScanPoint::FlagTransparent) != 0 ? ScanPoint::FlagTransparent : 0) |
            ((native & ZEL3ScanPoint::FlagRain) != 0 ? ScanPoint::FlagRain : 0) |
            ((native & ZEL3ScanPoint::FlagGround) != 0 ? ScanPoint::FlagGround : 0) |
            ((native & ZEL3ScanPoint::FlagDirt) != 0 ? ScanPoint::FlagDirt : 0) |
            ((native & ZEL3ScanPoint::FlagThresholdSwitching) != 0 ? ScanPoint::FlagThresholdSwitching : 0));
    }
    return flags;
}();
} // namespace detail

inline UINT16 ZEL3ScanPoint::getGenericPointFlags() const
{
    return detail::kZel3GenericPointFlags[m_flags & 0x1F];
}

constexpr bool ZEL3ScanPoint::hasWireLayout()
{
    return std::endian::native == std::endian::little && std::is_trivially_copyable_v<ZEL3ScanPoint> &&
           sizeof(ZEL3ScanPoint) == kSerializedSize && offsetof(ZEL3ScanPoint, m_layerEcho) == 0 &&
           offsetof(ZEL3ScanPoint, m_flags) == 1 && offsetof(ZEL3ScanPoint, m_hAngle) == 2 &&
           offsetof(ZEL3ScanPoint, m_radialDist) == 4 && offsetof(ZEL3ScanPoint, m_pulseWidth) == 6 &&
           offsetof(ZEL3ScanPoint, m_segmentId) == 8 && offsetof(ZEL3ScanPoint, m_spare) == 9;
}

} // namespace vard::research
