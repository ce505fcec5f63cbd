// One measured point of a scan: one echo of one shot in one layer of one
// scanner. A plain fixed-size value (no base class, no owned memory), stored
// contiguously in the scan and copied in bulk.
//
// The point always holds Cartesian coordinates; the polar view (distance,
// horizontal and vertical angle) is a second view of the same position that
// is either valid or stale. Every setter says which view it updates.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/data/RGBColor.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace vard::research {

class ScanPoint
{
public:
    // Bits of the flag word. Other bits are kept and travel as they come.
    enum Flags : UINT16 {
        FlagGround = 0x0001,
        FlagDirt = 0x0002,
        FlagRain = 0x0004,
        FlagThresholdSwitching = 0x0010,
        FlagReflector = 0x0020,
        FlagLeftCovered = 0x0100,
        FlagRightCovered = 0x0200,
        FlagBackground = 0x0400,
        FlagTransparent = 0x1000,
        // Points with any of these bits are not valid measurements.
        MaskInvalid = 0x0407
    };

    // Wire forms; the enclosing scan chooses one.
    static constexpr UINT32 kVersionCompressed = 1; // 16 bytes, compressed metres
    static constexpr UINT32 kVersionFloat = 2;      // 26 bytes
    static constexpr UINT32 kVersionCurrent = 3;    // 28 bytes
    static constexpr UINT32 kVersionExport = 31;    // 24 bytes, stream write only

    static constexpr UINT16 kNoSegment = 0xFFFF;
    static constexpr INT16 kNotInImage = -1;

    ScanPoint() = default;
    // Back to the defaults.
    void clear() { *this = ScanPoint(); }

    // --- Cartesian view ----------------------------------------------------
    float getX() const { return m_x; }
    float getY() const { return m_y; }
    float getZ() const { return m_z; }
    // updatePolar false leaves the polar view stale.
    void setCartesian(float x, float y, float z, bool updatePolarView)
    {
        m_x = x;
        m_y = y;
        m_z = z;
        if (updatePolarView) {
            updatePolar();
        } else {
            m_polarState = PolarStale;
        }
    }
    void setPoint3D(const Point3D& p, bool updatePolar);
    // Adds the offsets and always brings the polar view up to date.
    void addCartesianOffset(float dx, float dy, float dz);

    // --- polar view --------------------------------------------------------
    // Throw std::runtime_error while the polar view is stale.
    float getDist() const;
    float getHAngle() const;
    float getVAngle() const;
    bool isPolarValid() const { return m_polarState != PolarStale; }
    // Angles normalised into [-pi, pi); the polar view becomes valid and the
    // Cartesian one follows it.
    void setPolar(float distance, float hAngle, float vAngle);
    // An angle normalised as setPolar does, with its cosine and sine, for
    // setting many points of the same angles. The default is the angle +0.
    struct Direction
    {
        float angle = 0.0f;
        double cos = 1.0;
        double sin = 0.0;
        static Direction of(float angle);
    };
    // The same as setPolar(distance, h, 0) for the angle the direction was
    // made of, without computing its cosine and sine again.
    void setPolarInPlane(float distance, const Direction& h) { setPolar(distance, h, Direction()); }
    // The same as setPolar(distance, h, v) for the angles the directions were
    // made of, for points that share their directions.
    void setPolar(float distance, const Direction& h, const Direction& v)
    {
        m_dist = distance;
        m_hAngle = h.angle;
        m_vAngle = v.angle;
        m_polarState = PolarValid;
        setCartesianFromTrig(h.cos, h.sin, v.cos, v.sin);
    }
    // Changes the polar values and the Cartesian ones from them; the validity
    // of the polar view stays as it was.
    void addPolarOffset(float dDistance, float dHAngle, float dVAngle);
    void updatePolar();
    // The polar view made valid with distance and horizontal angle computed
    // now and the vertical angle computed from x, y and z when it is read
    // (the same value updatePolar stores), for bulk passes whose readers
    // mostly never ask for it.
    void updatePolarDeferVAngle();
    void updateCartesian();
    // x, y and z of the distance from the angles' cosines and sines.
    void setCartesianFromTrig(double cosH, double sinH, double cosV, double sinV)
    {
        const float r = static_cast<float>(static_cast<double>(m_dist) * cosV);
        m_x = static_cast<float>(cosH * r);
        m_y = static_cast<float>(r * sinH);
        m_z = static_cast<float>(-sinV * static_cast<double>(m_dist));
    }

    // The horizontal angle updatePolar gives a point at (x, y).
    static float horizontalAngleOf(float x, float y);

    // --- geometry on x, y, z (the polar view is ignored) --------------------
    float getDist(const ScanPoint& other) const;
    float getDist2D(const ScanPoint& other) const;
    static float getDistanceBetweenScanpoints(const ScanPoint& a, const ScanPoint& b) { return a.getDist(b); }
    Point2D toPoint2D() const { return Point2D(m_x, m_y); }
    Point3D toPoint3D() const { return Point3D(m_x, m_y, m_z); }
    Point3D getPoint3D() const { return toPoint3D(); }

    // --- attributes --------------------------------------------------------
    float getEchoWidth() const { return m_echoWidth; }
    void setEchoWidth(float width) { m_echoWidth = width; }
    UINT16 getFlags() const { return m_flags; }
    void setFlags(UINT16 flags) { m_flags = flags; }
    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }
    UINT8 getChannel() const { return m_channel; }
    void setChannel(UINT8 channel) { m_channel = channel; }
    UINT8 getSubchannel() const { return m_subchannel; }
    void setSubchannel(UINT8 subchannel) { m_subchannel = subchannel; }
    UINT16 getSegmentId() const { return m_segmentId; }
    void setSegmentId(UINT16 id) { m_segmentId = id; }
    UINT8 getMeasurementQuality() const { return m_measurementQuality; }
    void setMeasurementQuality(UINT8 quality) { m_measurementQuality = quality; }
    const RGBColor& getColor() const { return m_color; }
    void setColor(const RGBColor& color)
    {
        m_color = color;
        m_colorSet = true;
    }
    bool isColorSet() const { return m_colorSet; }
    // Position in a camera image; column -1 means not in the image.
    INT16 getImageColumn() const { return m_imageColumn; }
    INT16 getImageRow() const { return m_imageRow; }
    void setImageColumn(INT16 column) { m_imageColumn = column; }
    void setImageRow(INT16 row) { m_imageRow = row; }
    void setImagePosition(INT16 column, INT16 row)
    {
        m_imageColumn = column;
        m_imageRow = row;
    }

    // --- time after the scan's start ---------------------------------------
    // At most 255 ms 999 us; longer offsets are stored as that. A negative or
    // unset offset is a caller error (std::invalid_argument, point unchanged).
    inline void setTimeOffset(const time_duration& offset);
    time_duration getTimeOffset() const;
    UINT8 getTimeOffsetMilliseconds() const { return m_timeOffsetMs; }
    UINT16 getTimeOffsetMicroseconds() const { return m_timeOffsetUs; }
    // Milliseconds x 1000 + microseconds.
    UINT32 getTimeOffsetTotalMicroseconds() const { return m_timeOffsetMs * 1000u + m_timeOffsetUs; }

    // --- flags ---------------------------------------------------------------
    bool isGround() const { return (m_flags & FlagGround) != 0; }
    bool isDirt() const { return (m_flags & FlagDirt) != 0; }
    bool isRain() const { return (m_flags & FlagRain) != 0; }
    bool isThresholdSwitching() const { return (m_flags & FlagThresholdSwitching) != 0; }
    bool isReflector() const { return (m_flags & FlagReflector) != 0; }
    bool isBackground() const { return (m_flags & FlagBackground) != 0; }
    bool isTransparent() const { return (m_flags & FlagTransparent) != 0; }
    bool isLeftCovered() const { return (m_flags & FlagLeftCovered) != 0; }
    bool isRightCovered() const { return (m_flags & FlagRightCovered) != 0; }
    void setDirt(bool on) { setFlag(FlagDirt, on); }
    void setReflector(bool on) { setFlag(FlagReflector, on); }
    void setLeftCovered(bool on) { setFlag(FlagLeftCovered, on); }
    void setRightCovered(bool on) { setFlag(FlagRightCovered, on); }
    // None of ground, dirt, rain, background.
    bool isValid() const { return (m_flags & MaskInvalid) == 0; }
    // Clears exactly those four bits.
    void setValid() { m_flags = static_cast<UINT16>(m_flags & ~MaskInvalid); }

    // --- wire forms --------------------------------------------------------
    // 16 (version 1), 26 (2), 28 (3), 24 (31); 0 for any other version.
    static std::size_t getSerializedSize(UINT32 version);
    // Whether the readers accept the version (1, 2 and 3).
    static bool isReadableVersion(UINT32 version) { return version >= 1 && version <= 3; }

    // Readers: versions 1, 2 and 3; any other throws std::out_of_range before
    // anything is consumed. The point gets x, y, z, a valid polar view and the
    // fields of the form; fields the form does not carry keep their values.
    //
    // The pointer form trusts the caller that getSerializedSize(version)
    // bytes are there (a block the caller took from a BodyReader).
    void read(const BYTE*& buf, UINT32 version);
    // The same fields with the polar view left stale, for readers that fill
    // in the polar views of many points in one later pass (updatePolar).
    void readWithoutPolar(const BYTE*& buf, UINT32 version);
    // Bounded: throws exception::TruncatedDataException, point unchanged, when
    // fewer bytes are left than the form needs.
    void read(BodyReader& in, UINT32 version);
    // A short stream leaves the point unchanged and the stream failed.
    std::istream& read(std::istream& is, UINT32 version);

    // Writers: the pointer form takes versions 1, 2 and 3, the stream form
    // also 31. Another version (or, for 31, a horizontal angle that is NaN or
    // outside the form's range) is a caller error: std::invalid_argument
    // before anything is written.
    void write(BYTE*& buf, UINT32 version) const;
    std::ostream& write(std::ostream& os, UINT32 version) const;

    // The current form (28 bytes, big-endian), the one layout of it that the
    // point's reader and writer and the scan's bulk loops share:
    //   0 x, 4 y, 8 z, 12 echo width (float); 16 device ID, 17 channel,
    //   18 subchannel, 19 measurement quality; 20 time offset in
    //   microseconds (32 bits); 24 flags, 26 segment ID (16 bits).
    // The reader leaves the polar view stale; the writer loads every field
    // before its first store, since the bytes may alias the point.
    inline void readCurrentForm(const BYTE* p);
    inline BYTE* writeCurrentForm(BYTE* p) const;

    // "[(1.5, -2, 0) channel 2 subch 0 devID 3]"
    std::string toString() const;

private:
    enum : UINT8 { PolarStale = 0, PolarValid = 1, PolarValidVAngleDeferred = 2 };
    float computeVAngle() const;
    void setFlag(UINT16 bit, bool on) { m_flags = static_cast<UINT16>(on ? (m_flags | bit) : (m_flags & ~bit)); }
    inline void setTimeOffsetMicroseconds(UINT64 totalMicroseconds);
    [[noreturn]] static void throwNegativeTimeOffset();
    void writeExport(std::ostream& os) const;

    float m_x = NaN;
    float m_y = NaN;
    float m_z = NaN;
    float m_dist = NaN;
    float m_hAngle = NaN;
    float m_vAngle = NaN;
    float m_echoWidth = 0.0f;
    UINT16 m_flags = 0;
    UINT8 m_deviceId = 0;
    UINT8 m_channel = 0;
    UINT8 m_subchannel = 0;
    UINT8 m_timeOffsetMs = 0;
    UINT16 m_timeOffsetUs = 0;
    UINT16 m_segmentId = kNoSegment;
    RGBColor m_color;
    bool m_colorSet = false;
    // PolarStale, PolarValid, or PolarValidVAngleDeferred: valid, with the
    // vertical angle still to be computed from x, y and z.
    UINT8 m_polarState = PolarValid;
    UINT8 m_measurementQuality = 0;
    INT16 m_imageColumn = kNotInImage;
    INT16 m_imageRow = 0;
};

inline void ScanPoint::readCurrentForm(const BYTE* p)
{
    m_x = detail::memreadc<float>(p);
    m_y = detail::memreadc<float>(p + 4);
    m_z = detail::memreadc<float>(p + 8);
    m_echoWidth = detail::memreadc<float>(p + 12);
    m_deviceId = p[16];
    m_channel = p[17];
    m_subchannel = p[18];
    m_measurementQuality = p[19];
    setTimeOffsetMicroseconds(detail::memreadc<UINT32>(p + 20));
    m_flags = detail::memreadc<UINT16>(p + 24);
    m_segmentId = detail::memreadc<UINT16>(p + 26);
    m_polarState = PolarStale;
}

inline BYTE* ScanPoint::writeCurrentForm(BYTE* p) const
{
    const float x = m_x;
    const float y = m_y;
    const float z = m_z;
    const float echoWidth = m_echoWidth;
    const UINT32 ids = (UINT32(m_deviceId) << 24) | (UINT32(m_channel) << 16) | (UINT32(m_subchannel) << 8) |
                       UINT32(m_measurementQuality);
    const UINT32 timeOffset = getTimeOffsetTotalMicroseconds();
    const UINT32 flagsAndSegment = (UINT32(m_flags) << 16) | m_segmentId;
    detail::memwritec<float>(p, x);
    detail::memwritec<float>(p + 4, y);
    detail::memwritec<float>(p + 8, z);
    detail::memwritec<float>(p + 12, echoWidth);
    detail::memwritec<UINT32>(p + 16, ids);
    detail::memwritec<UINT32>(p + 20, timeOffset);
    detail::memwritec<UINT32>(p + 24, flagsAndSegment);
    return p + 28;
}

inline void ScanPoint::setTimeOffset(const time_duration& offset)
{
    if (offset.is_special() || offset.is_negative()) {
        throwNegativeTimeOffset();
    }
    setTimeOffsetMicroseconds(static_cast<UINT64>(offset.total_microseconds()));
}

inline void ScanPoint::setTimeOffsetMicroseconds(UINT64 totalMicroseconds)
{
    // Longest offset the two fields hold: 255 ms 999 us.
    constexpr UINT64 kMaxTimeOffsetUs = 255999;
    if (totalMicroseconds > kMaxTimeOffsetUs) {
        totalMicroseconds = kMaxTimeOffsetUs;
    }
    m_timeOffsetMs = static_cast<UINT8>(totalMicroseconds / 1000);
    m_timeOffsetUs = static_cast<UINT16>(totalMicroseconds % 1000);
}

// Device ID, channel and subchannel equal, and each of x, y, z equal or NaN in
// both; nothing else takes part.
bool operator==(const ScanPoint& a, const ScanPoint& b);
inline bool operator!=(const ScanPoint& a, const ScanPoint& b)
{
    return !(a == b);
}

std::ostream& operator<<(std::ostream& os, const ScanPoint& p);

} // namespace vard::research
