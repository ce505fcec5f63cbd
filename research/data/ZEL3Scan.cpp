/*
 * Reads and writes a scanner's raw scan as a fixed 44-byte little-endian header followed by its
 * points, and turns it into the generic Scan. Values stay in device units, angle ticks and
 * centimetres, from read through storage to write; radians and metres are computed when a getter
 * or toScan asks for them. The angle conversions use the ticks per rotation held in the same
 * header, so that field has to be set before angles are asked for. The point count is stored
 * beside the point list, and write refuses a list shorter than the count.
 */
#include "research/data/ZEL3Scan.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/Scan.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";
constexpr float kTwoPiTurn = 2.0f * PI;

time_duration sinceNtpEpoch(const NTPTime& t)
{
    return t.toTimeDurationSinceEpoch();
}

} // namespace

// Stores raw ticks without a range check. The radian getters convert at the time of the call, so a
// later change of the ticks per rotation changes the angles they return.
void ZEL3Scan::setMountingAngleTicks(INT16 yaw, INT16 pitch, INT16 roll)
{
    m_mountingYaw = yaw;
    m_mountingPitch = pitch;
    m_mountingRoll = roll;
}

// Whole centimetres, so an INT16 reaches from -327.68 m to 327.67 m and finer offsets cannot be
// held.
void ZEL3Scan::setMountingOffsetCm(INT16 x, INT16 y, INT16 z)
{
    m_mountingX = x;
    m_mountingY = y;
    m_mountingZ = z;
}

void ZEL3Scan::setRearMirrorSide(bool rear)
{
    // Touches one bit and keeps the others: 0x0101 becomes 0x0501 when set. The bit operations
    // yield int, hence the cast back to UINT16.
    m_flags = static_cast<UINT16>(rear ? (m_flags | FlagRearMirrorSide) : (m_flags & ~FlagRearMirrorSide));
}

// Tests each native bit by itself, since the generic flags have their own values and a plain copy
// of the word would not do. A native word of 0x0404 yields rain, dirt and rear mirror side.
UINT32 ZEL3Scan::getGenericScanFlags() const
{
    UINT32 flags = 0;
    if (m_flags & FlagGroundLabeled) {
        flags |= Scan::FlagGroundLabeled;
    }
    if (m_flags & FlagDirtLabeled) {
        flags |= Scan::FlagDirtLabeled;
    }
    if (m_flags & FlagRainLabeled) {
        flags |= Scan::FlagRainLabeled | Scan::FlagDirtLabeled;
    }
    if (m_flags & FlagUpsideDown) {
        flags |= Scan::FlagUpsideDown;
    }
    if (m_flags & FlagRearMirrorSide) {
        flags |= Scan::FlagRearMirrorSide;
    }
    return flags;
}

// Scales ticks to a turn in [0, 2 pi), then moves the upper half down by one turn. With 3600 ticks
// per rotation, 900 gives pi/2, while 2700 gives 1.5 pi and so -pi/2.
float ZEL3Scan::angleTicks2rad(INT16 ticks) const
{
    const float turns = 2.0f * static_cast<float>(ticks) * PI / static_cast<float>(m_angleTicksPerRotation);
    // modulo(turns, 2 pi), without its division where the whole turns it
    // takes off are known: none within [0, 1.5 pi], -1 within [-1.5 pi, 0).
    float a;
    if (turns >= 0.0f && turns <= 1.5f * PI) {
        a = turns;
    } else if (turns < 0.0f && turns >= -1.5f * PI) {
        // The sum is formed in double and rounded to float once. For -900 of 3600 ticks it is 1.5
        // pi, which the return line turns back into -pi/2.
        a = static_cast<float>(static_cast<double>(turns) + static_cast<double>(kTwoPiTurn));
    } else {
        // Also takes the NaN or infinite quotient of zero ticks per rotation, because such values
        // fail both range tests above.
        a = modulo(turns, kTwoPiTurn);
    }
    return a >= PI ? a - kTwoPiTurn : a;
}

// Inverse of angleTicks2rad. With 3600 ticks per rotation, -pi/2 becomes 1.5 pi, then 2700, and is
// returned as -900.
INT16 ZEL3Scan::rad2angleTicks(float radians) const
{
    const float x = modulo(radians, kTwoPiTurn);
    const INT32 perRotation = m_angleTicksPerRotation;
    const INT32 t = round<INT32>(static_cast<float>(perRotation) * x / kTwoPiTurn);
    // The upper half wraps to negative ticks, so pi gives -1800 and not 1800. An angle just below
    // a full turn can round up to 3600 and ends as 0. The wrap happens in INT32, before the
    // narrowing: at 65535 ticks per rotation t can exceed the INT16 range, but the wrapped result
    // lies in [-32768, 32766].
    return static_cast<INT16>(t >= perRotation / 2 ? t - perRotation : t);
}

void ZEL3Scan::setNumberOfPoints(UINT16 n)
{
    // List and count change together, because getSerializedSize and the written header go by the
    // count while the points come from the list.
    m_points.resize(n);
    m_numberOfPoints = n;
}

void ZEL3Scan::addPoint(const ZEL3ScanPoint& point)
{
    m_points.push_back(point);
    m_numberOfPoints = static_cast<UINT16>(m_points.size());
}

std::istream& ZEL3Scan::read(std::istream& is, const UmboDataHeader& header)
{
    if (!is.good()) {
        return is;
    }
    // Checked before the stream is touched, so a body that is too short leaves the stream position
    // as it was.
    const UINT32 bodySize = header.getSizeOfThisMsg();
    if (bodySize < kHeaderSize) {
        VARD_TRACE(TLError) << "ZEL3Scan: a body of " << bodySize << " bytes is shorter than the "
                            << kHeaderSize << " bytes of the scan header" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    UINT8 raw[kHeaderSize];
    // Reading through rdbuf() bypasses the stream's own error handling, so a short read has to set
    // the state bits by hand here and below.
    if (is.rdbuf()->sgetn(reinterpret_cast<char*>(raw), kHeaderSize) != static_cast<std::streamsize>(kHeaderSize)) {
        is.setstate(std::ios::eofbit | std::ios::failbit);
        return is;
    }
    BodyReader in(raw, kHeaderSize);
    // Each readLE moves the reader on, so these calls must stay in wire order. The values go into
    // locals first, which leaves the scan unchanged when the point count is refused.
    const UINT16 scanNumber = in.readLE<UINT16>();
    const UINT16 status = in.readLE<UINT16>();
    const UINT16 thirdWord = in.readLE<UINT16>();
    const NTPTime startTime(in.readLE<UINT64>());
    const NTPTime endTime(in.readLE<UINT64>());
    const UINT16 ticksPerRotation = in.readLE<UINT16>();
    const INT16 startAngle = in.readLE<INT16>();
    const INT16 endAngle = in.readLE<INT16>();
    const UINT16 n = in.readLE<UINT16>();
    // A body of 3 points needs 44 + 30 = 74 bytes. A longer body passes, and its surplus bytes
    // stay unread in the stream.
    if (n >= kMaxPoints || kHeaderSize + UINT64(ZEL3ScanPoint::kSerializedSize) * n > bodySize) {
        VARD_TRACE(TLError) << "ZEL3Scan: refusing a scan of " << n << " points in a body of " << bodySize
                            << " bytes (at most " << (kMaxPoints - 1) << " points of "
                            << ZEL3ScanPoint::kSerializedSize << " bytes after the " << kHeaderSize
                            << "-byte header)" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    m_scanNumber = scanNumber;
    m_scannerStatus = status;
    m_thirdHeaderWord = thirdWord;
    m_startTime = startTime;
    m_endTime = endTime;
    m_angleTicksPerRotation = ticksPerRotation;
    m_startAngle = startAngle;
    m_endAngle = endAngle;
    // The remaining fields can go straight into the members, as no check after this point rejects
    // the header.
    m_mountingYaw = in.readLE<INT16>();
    m_mountingPitch = in.readLE<INT16>();
    m_mountingRoll = in.readLE<INT16>();
    m_mountingX = in.readLE<INT16>();
    m_mountingY = in.readLE<INT16>();
    m_mountingZ = in.readLE<INT16>();
    m_flags = in.readLE<UINT16>();

    m_numberOfPoints = n;
    // Chosen at compile time: when a point's memory layout equals its wire form the bytes need no
    // decoding. Both branches leave the same result, also for a stream that ends early.
    if constexpr (ZEL3ScanPoint::hasWireLayout()) {
        // The points' bytes straight into place, in one call into the
        // stream. Of a stream that ends early every whole point is kept and
        // the rest, a point cut short among them, is zero.
        m_points.resize(n);
        const std::size_t wanted = std::size_t(n) * ZEL3ScanPoint::kSerializedSize;
        const std::size_t got = static_cast<std::size_t>(
            is.rdbuf()->sgetn(reinterpret_cast<char*>(m_points.data()), static_cast<std::streamsize>(wanted)));
        if (got != wanted) {
            // With 3 points wanted and 25 of 30 bytes received, 25 / 10 = 2 points are kept. The
            // third already holds 5 received bytes and is therefore overwritten.
            std::fill(m_points.begin() + static_cast<std::ptrdiff_t>(got / ZEL3ScanPoint::kSerializedSize),
                      m_points.end(), ZEL3ScanPoint());
            is.setstate(std::ios::eofbit | std::ios::failbit);
        }
    } else {
        // assign clears points of an earlier scan too, so those not reached by a short stream are
        // zero and not stale.
        m_points.assign(n, ZEL3ScanPoint());
        // The points in blocks of many: one call into the stream per block,
        // not per point. Of a stream that ends early every whole point is
        // kept.
        constexpr std::size_t kBlockPoints = 128;
        char block[kBlockPoints * ZEL3ScanPoint::kSerializedSize];
        for (std::size_t done = 0; done < n;) {
            // The last block asks for just the points left, which keeps the read from running into
            // the data after them: 300 points come as 128, 128 and 44.
            const std::size_t wanted = std::min<std::size_t>(kBlockPoints, n - done) * ZEL3ScanPoint::kSerializedSize;
            const std::size_t got =
                static_cast<std::size_t>(is.rdbuf()->sgetn(block, static_cast<std::streamsize>(wanted)));
            const UINT8* p = reinterpret_cast<const UINT8*>(block);
            // The division drops a point cut short at the end. The loop relies on memread to
            // advance p.
            for (std::size_t i = 0; i < got / ZEL3ScanPoint::kSerializedSize; ++i) {
                m_points[done + i].memread(p);
            }
            if (got != wanted) {
                is.setstate(std::ios::eofbit | std::ios::failbit);
                break;
            }
            done += got / ZEL3ScanPoint::kSerializedSize;
        }
    }
    return is;
}

std::ostream& ZEL3Scan::write(std::ostream& os) const
{
    if (!os.good()) {
        return os;
    }
    // The second test guards the indexing in the point loop below.
    if (m_numberOfPoints >= kMaxPoints || m_points.size() < m_numberOfPoints) {
        VARD_TRACE(TLError) << "ZEL3Scan: cannot write " << m_numberOfPoints << " points (at most "
                            << (kMaxPoints - 1) << ")" << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    UINT8 raw[kHeaderSize];
    UINT8* p = raw;
    // Must mirror the field order in read; together the fields fill kHeaderSize exactly.
    memwriteLE<UINT16>(p, m_scanNumber);
    memwriteLE<UINT16>(p, m_scannerStatus);
    memwriteLE<UINT16>(p, m_thirdHeaderWord);
    memwriteLE<UINT64>(p, m_startTime.toUINT64());
    memwriteLE<UINT64>(p, m_endTime.toUINT64());
    memwriteLE<UINT16>(p, m_angleTicksPerRotation);
    memwriteLE<INT16>(p, m_startAngle);
    memwriteLE<INT16>(p, m_endAngle);
    memwriteLE<UINT16>(p, m_numberOfPoints);
    memwriteLE<INT16>(p, m_mountingYaw);
    memwriteLE<INT16>(p, m_mountingPitch);
    memwriteLE<INT16>(p, m_mountingRoll);
    memwriteLE<INT16>(p, m_mountingX);
    memwriteLE<INT16>(p, m_mountingY);
    memwriteLE<INT16>(p, m_mountingZ);
    memwriteLE<UINT16>(p, m_flags);
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(raw), kHeaderSize) != static_cast<std::streamsize>(kHeaderSize)) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
        return os;
    }
    for (UINT16 i = 0; i < m_numberOfPoints; ++i) {
        m_points[i].write(os);
        if (os.fail()) {
            break;
        }
    }
    return os;
}

void ZEL3Scan::toScan(Scan& scan, UINT8 deviceId, UINT8 scannerType) const
{
    scan.clear();
    const UINT32 flags = getGenericScanFlags();
    scan.setScanNumber(m_scanNumber);
    scan.setFlags(flags);

    const ptime start = m_startTime.toPtime();
    const ptime end = m_endTime.toPtime();
    // An unset time is left out of the scan. Start and end are treated separately here, while the
    // scanner information below needs both, in ascending order.
    if (!start.is_special()) {
        scan.setStartTimestamp(DeviceSpecificTime(sinceNtpEpoch(m_startTime), start));
    }
    if (!end.is_special()) {
        scan.setEndTimestamp(DeviceSpecificTime(sinceNtpEpoch(m_endTime), end));
    }

    ScannerInfo info;
    info.setDeviceID(deviceId);
    info.setScannerType(scannerType);
    info.setScanNumber(m_scanNumber);
    // Status fills the lower 16 bits and the third header word the upper: 0x0012 and 0x0003 give
    // 0x00030012.
    info.setScannerStatus(static_cast<UINT32>(m_scannerStatus) | (static_cast<UINT32>(m_thirdHeaderWord) << 16));
    info.setScanFlags(flags);
    // The setters refuse values out of their range (no ticks per rotation,
    // unset or equal times); those fields keep their defaults.
    const float startAngle = getStartAngle();
    const float endAngle = getEndAngle();
    if (std::isfinite(startAngle) && std::isfinite(endAngle)) {
        info.setStartAngle(startAngle);
        info.setEndAngle(endAngle);
    }
    if (!start.is_special() && !end.is_special() && start < end) {
        info.setTimestamps(start, end);
        info.setDeviceTimestamps(start, end);
    }
    const float yaw = getYawAngle();
    const float pitch = getPitchAngle();
    const float roll = getRollAngle();
    // With zero ticks per rotation the angles are NaN, and the whole mounting position is left
    // out, offsets included.
    if (std::isfinite(yaw) && std::isfinite(pitch) && std::isfinite(roll)) {
        info.setMountingPosition(MountingPosition(yaw, pitch, roll, getXOffset(), getYOffset(), getZOffset()));
    }
    ScannerInfoVector infos;
    infos.push_back(info);
    scan.setScannerInfos(infos);

    scan.reserve(m_numberOfPoints);
    // Bounded by count and list size, so a count larger than the list cannot index past its end.
    for (UINT16 i = 0; i < m_numberOfPoints && i < m_points.size(); ++i) {
        const ZEL3ScanPoint& raw = m_points[i];
        ScanPoint& point = scan.addNewPoint();
        point.setPolar(raw.getRadialDist(), angleTicks2rad(raw.getHAngleTicks()), 0.0f);
        point.setEchoWidth(raw.getPulseWidth());
        point.setFlags(raw.getGenericPointFlags());
        point.setDeviceID(deviceId);
        point.setChannel(raw.getLayerNum());
        point.setSubchannel(raw.getEchoNum());
        point.setSegmentId(raw.getSegmentId());
    }
}

// Compares raw stored values, not converted ones: 900 ticks at 3600 per rotation differs from 1800
// at 7200, though both are pi/2.
bool ZEL3Scan::operator==(const ZEL3Scan& other) const
{
    return m_scanNumber == other.m_scanNumber && m_scannerStatus == other.m_scannerStatus &&
           m_thirdHeaderWord == other.m_thirdHeaderWord && m_startTime.toUINT64() == other.m_startTime.toUINT64() &&
           m_endTime.toUINT64() == other.m_endTime.toUINT64() &&
           m_angleTicksPerRotation == other.m_angleTicksPerRotation && m_startAngle == other.m_startAngle &&
           m_endAngle == other.m_endAngle && m_numberOfPoints == other.m_numberOfPoints &&
           m_mountingYaw == other.m_mountingYaw && m_mountingPitch == other.m_mountingPitch &&
           m_mountingRoll == other.m_mountingRoll && m_mountingX == other.m_mountingX &&
           m_mountingY == other.m_mountingY && m_mountingZ == other.m_mountingZ && m_flags == other.m_flags &&
           m_points == other.m_points;
}

} // namespace vard::research
