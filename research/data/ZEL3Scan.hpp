// One scan of the second-generation multi-layer scanner in the scanner's own
// layout (DataTypeScanPointsZEL3, 0x2202): little-endian, as the device sends
// it, with angles in the scanner's angle ticks and lengths in centimetres.
//
// Body: UINT16 scan number, UINT16 scanner status, UINT16 third header word,
// start and end time (each one little-endian UINT64: NTP seconds in the upper
// and fraction in the lower half), UINT16 ticks per rotation, INT16 start and
// end angle, UINT16 number of points, INT16 mounting yaw, pitch, roll (ticks)
// and x, y, z (cm), UINT16 flags, then the points of 10 bytes each.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"
#include "research/data/ZEL3ScanPoint.hpp"

#include <vector>

namespace vard::research {

class Scan;

class ZEL3Scan : public Serializable
{
public:
    static constexpr UINT32 kHeaderSize = 44;
    // The format holds fewer points than this.
    static constexpr UINT16 kMaxPoints = 4500;

    // Native scan flags.
    enum Flags : UINT16 {
        FlagGroundLabeled = 0x0001,
        FlagDirtLabeled = 0x0002,
        FlagRainLabeled = 0x0004,
        FlagUpsideDown = 0x0100,
        FlagRearMirrorSide = 0x0400
    };

    ZEL3Scan() = default;
    ZEL3Scan(const ZEL3Scan&) = default;
    ZEL3Scan& operator=(const ZEL3Scan&) = default;
    ~ZEL3Scan() override = default;

    // The header's data type is not consulted; its body size is. A body that
    // is shorter than its header fields and points, or that announces 4500 or
    // more points, fails the stream with an Error line before any point is
    // read. A stream that ends early stops the point loop; the points not
    // read stay zero.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // A scan of 4500 or more points is refused with an Error line and a
    // failed stream before anything is written.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return kHeaderSize + ZEL3ScanPoint::kSerializedSize * m_numberOfPoints; }
    DataType getDataType() const override { return DataTypeScanPointsZEL3; }

    // --- header fields ---------------------------------------------------------
    UINT16 getScanNumber() const { return m_scanNumber; }
    void setScanNumber(UINT16 number) { m_scanNumber = number; }
    UINT16 getScannerStatus() const { return m_scannerStatus; }
    void setScannerStatus(UINT16 status) { m_scannerStatus = status; }
    UINT16 getThirdHeaderWord() const { return m_thirdHeaderWord; }
    void setThirdHeaderWord(UINT16 word) { m_thirdHeaderWord = word; }
    const NTPTime& getStartTime() const { return m_startTime; }
    void setStartTime(const NTPTime& t) { m_startTime = t; }
    const NTPTime& getEndTime() const { return m_endTime; }
    void setEndTime(const NTPTime& t) { m_endTime = t; }
    UINT16 getAngleTicksPerRotation() const { return m_angleTicksPerRotation; }
    void setAngleTicksPerRotation(UINT16 ticks) { m_angleTicksPerRotation = ticks; }
    INT16 getStartAngleTicks() const { return m_startAngle; }
    void setStartAngleTicks(INT16 ticks) { m_startAngle = ticks; }
    INT16 getEndAngleTicks() const { return m_endAngle; }
    void setEndAngleTicks(INT16 ticks) { m_endAngle = ticks; }
    INT16 getYawAngleTicks() const { return m_mountingYaw; }
    INT16 getPitchAngleTicks() const { return m_mountingPitch; }
    INT16 getRollAngleTicks() const { return m_mountingRoll; }
    void setMountingAngleTicks(INT16 yaw, INT16 pitch, INT16 roll);
    INT16 getXOffsetCm() const { return m_mountingX; }
    INT16 getYOffsetCm() const { return m_mountingY; }
    INT16 getZOffsetCm() const { return m_mountingZ; }
    void setMountingOffsetCm(INT16 x, INT16 y, INT16 z);
    UINT16 getFlags() const { return m_flags; }
    void setFlags(UINT16 flags) { m_flags = flags; }

    // Radians, through angleTicks2rad.
    float getStartAngle() const { return angleTicks2rad(m_startAngle); }
    float getEndAngle() const { return angleTicks2rad(m_endAngle); }
    float getYawAngle() const { return angleTicks2rad(m_mountingYaw); }
    float getPitchAngle() const { return angleTicks2rad(m_mountingPitch); }
    float getRollAngle() const { return angleTicks2rad(m_mountingRoll); }
    // Metres.
    float getXOffset() const { return cm2Meter(m_mountingX); }
    float getYOffset() const { return cm2Meter(m_mountingY); }
    float getZOffset() const { return cm2Meter(m_mountingZ); }

    bool isRearMirrorSide() const { return (m_flags & FlagRearMirrorSide) != 0; }
    void setRearMirrorSide(bool rear);
    // The native flags as Scan::ScanFlags; rain labelled also sets dirt
    // labelled, and bits without a generic meaning are dropped.
    UINT32 getGenericScanFlags() const;

    // Ticks to radians in [-pi, pi); NaN when the ticks per rotation are 0.
    float angleTicks2rad(INT16 ticks) const;
    // Radians to ticks in [-ticksPerRotation / 2, ticksPerRotation / 2);
    // 0 when the ticks per rotation are 0.
    INT16 rad2angleTicks(float radians) const;
    static float cm2Meter(INT16 cm) { return cm * 0.01f; }
    static float cm2Meter(UINT16 cm) { return cm * 0.01f; }

    // --- points ------------------------------------------------------------------
    UINT16 getNumberOfPoints() const { return m_numberOfPoints; }
    // Resizes the point list; new points are zero.
    void setNumberOfPoints(UINT16 n);
    void addPoint(const ZEL3ScanPoint& point);
    const std::vector<ZEL3ScanPoint>& getPoints() const { return m_points; }
    const ZEL3ScanPoint& getPoint(UINT16 i) const { return m_points[i]; }
    ZEL3ScanPoint& getPoint(UINT16 i) { return m_points[i]; }

    // The scan in the system's generic form, as a recording replays it: one
    // scanner information record for `deviceId` and `scannerType`, the NTP
    // times taken as UTC, one point per raw point with its polar distance and
    // horizontal angle, layer as channel, echo as subchannel, pulse width,
    // generic flags and segment. The raw scan knows no beam geometry, so the
    // vertical angles are 0; a driver that knows it sets them.
    void toScan(Scan& scan, UINT8 deviceId, UINT8 scannerType) const;

    // Every field and point.
    bool operator==(const ZEL3Scan& other) const;
    bool operator!=(const ZEL3Scan& other) const { return !(*this == other); }

private:
    UINT16 m_scanNumber = 0;
    UINT16 m_scannerStatus = 0;
    UINT16 m_thirdHeaderWord = 0;
    NTPTime m_startTime;
    NTPTime m_endTime;
    UINT16 m_angleTicksPerRotation = 0;
    INT16 m_startAngle = 0;
    INT16 m_endAngle = 0;
    UINT16 m_numberOfPoints = 0;
    INT16 m_mountingYaw = 0;
    INT16 m_mountingPitch = 0;
    INT16 m_mountingRoll = 0;
    INT16 m_mountingX = 0;
    INT16 m_mountingY = 0;
    INT16 m_mountingZ = 0;
    UINT16 m_flags = 0;
    std::vector<ZEL3ScanPoint> m_points;
};

} // namespace vard::research
