/*
 * Converts a scan point between its Cartesian and polar views and reads and writes it in several
 * byte forms. Both views are stored, and m_polarState says how far the polar one can be used:
 * stale, valid with the vertical angle still to be computed, or valid. Changes to x, y and z go
 * through updatePolar, changes to distance or angles through updateCartesian, so the two views
 * stay in step. Decoding fills in the Cartesian view first; the polar getters throw while the
 * polar view is stale. The export form is write-only and is built from the polar view.
 */
#include "research/data/ScanPoint.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "2.0.0";

// The sizes must match the fields that read and write handle. The first form is four 16-bit
// lengths, four single bytes and two 16-bit fields, 8 + 4 + 4 = 16; the second has four floats and
// a 16-bit segment identifier more, 16 + 4 + 6 = 26.
constexpr std::size_t kSizeV1 = 16;
constexpr std::size_t kSizeV2 = 26;
constexpr std::size_t kSizeV3 = 28;
constexpr std::size_t kSizeV31 = 24;
// Size of the stack buffers in the stream read and write, so it has to stay the largest of the
// forms that pass through them.
constexpr std::size_t kMaxSize = kSizeV3;

// Angle ticks of the export form: 11520 per turn.
constexpr double kTicksPerRadian = 5760.0 / detail::kPiDouble;
constexpr float kTwoPi = 2.0f * PI;

[[noreturn]] void throwInvalidReadVersion()
{
    throw std::out_of_range("Invalid version field (!= 0x01) of ScanPointList.");
}

// Reached when the state is PolarStale: the stored distance and angles may then belong to an
// earlier position, so the getter named in the message refuses to return them.
[[noreturn]] void throwStalePolar(const char* getter)
{
    throw std::runtime_error(std::string("ScanPoint::") + getter +
                             "(): Polar coordinates are not valid. Scan was stored or transformed without update "
                             "of polar coordinates.");
}

// A length in centimetres for the export form's 16-bit fields. Values the
// field cannot hold (NaN, negative, beyond 655.35 m) are clamped, never
// converted out of range.
UINT16 toCentimetres(float meters, const char* what)
{
    const double cm = static_cast<double>(meters) * 100.0;
    // Written as a negated comparison because every comparison with NaN is false, so NaN ends up
    // here together with the negative values.
    if (!(cm >= 0.0)) { // negative or NaN
        VARD_TRACE(TLWarning) << what << " of " << meters << " m cannot be exported; writing 0 cm." << std::endl;
        return 0;
    }
    // From 65534.5 on the result is 65535 in either case, but only a value that would round to
    // 65536 or more is reported. So 655.35 m is written as 65535 silently, while 656 m gives the
    // same field with a warning.
    if (cm >= 65534.5) { // rounds beyond the field
        if (cm >= 65535.5) {
            VARD_TRACE(TLWarning) << what << " of " << meters << " m cannot be exported; writing 65535 cm."
                                  << std::endl;
        }
        return 0xFFFF;
    }
    return round<UINT16>(cm);
}
} // namespace

// --- views ------------------------------------------------------------------------

void ScanPoint::setPoint3D(const Point3D& p, bool updatePolarView)
{
    setCartesian(static_cast<float>(p.getX()), static_cast<float>(p.getY()), static_cast<float>(p.getZ()),
                 updatePolarView);
}

// Only x, y and z are needed here, so this also works on a point with a stale polar view and
// leaves it fully valid.
void ScanPoint::addCartesianOffset(float dx, float dy, float dz)
{
    m_x += dx;
    m_y += dy;
    m_z += dz;
    updatePolar();
}

float ScanPoint::getDist() const
{
    if (m_polarState == PolarStale) {
        throwStalePolar("getDist");
    }
    return m_dist;
}

float ScanPoint::getHAngle() const
{
    if (m_polarState == PolarStale) {
        throwStalePolar("getHAngle");
    }
    return m_hAngle;
}

float ScanPoint::getVAngle() const
{
    if (m_polarState == PolarStale) {
        throwStalePolar("getVAngle");
    }
    // A deferred vertical angle is computed anew on each call and not stored, so the getter leaves
    // the point unmodified. updatePolar stores it when many calls are expected.
    return m_polarState == PolarValidVAngleDeferred ? computeVAngle() : m_vAngle;
}

void ScanPoint::setPolar(float distance, float hAngle, float vAngle)
{
    m_dist = distance;
    m_hAngle = normalizeRadians(hAngle);
    m_vAngle = normalizeRadians(vAngle);
    // Must come before updateCartesian: in the deferred state that method would replace the new
    // vertical angle with one computed from the old x, y and z.
    m_polarState = PolarValid;
    updateCartesian();
}

// Takes the sine and cosine in double precision from the already normalised float angle, the same
// way updateCartesian does for the stored angles.
ScanPoint::Direction ScanPoint::Direction::of(float angle)
{
    Direction d;
    d.angle = normalizeRadians(angle);
    d.cos = std::cos(static_cast<double>(d.angle));
    d.sin = std::sin(static_cast<double>(d.angle));
    return d;
}

void ScanPoint::addPolarOffset(float dDistance, float dHAngle, float dVAngle)
{
    // In the deferred state m_vAngle holds no usable value, so it is computed from the still
    // unchanged x, y and z before the offset is added to it.
    if (m_polarState == PolarValidVAngleDeferred) {
        m_vAngle = computeVAngle();
        m_polarState = PolarValid;
    }
    m_dist += dDistance;
    m_hAngle = normalizeRadians(m_hAngle + dHAngle);
    m_vAngle = normalizeRadians(m_vAngle + dVAngle);
    updateCartesian();
}

float ScanPoint::horizontalAngleOf(float x, float y)
{
    // Normalised after narrowing, so an angle just below pi in double
    // precision cannot become pi in single precision.
    return normalizeRadians(static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x))));
}

// The sign is inverted: a point above the xy plane has a negative vertical angle. For (1, 0, 1)
// the result is -pi/4.
float ScanPoint::computeVAngle() const
{
    const float r2 = m_x * m_x + m_y * m_y;
    return normalizeRadians(
        static_cast<float>(-std::atan2(static_cast<double>(m_z), std::sqrt(static_cast<double>(r2)))));
}

// Leaves out the second arc tangent and marks the vertical angle as owed; m_vAngle keeps its old
// content until then. For (3, 4, 12), r2 is 25 and the distance is sqrt(25 + 144) = 13.
void ScanPoint::updatePolarDeferVAngle()
{
    const float r2 = m_x * m_x + m_y * m_y;
    const double z = static_cast<double>(m_z);
    m_dist = static_cast<float>(std::sqrt(static_cast<double>(r2) + z * z));
    m_hAngle = horizontalAngleOf(m_x, m_y);
    m_polarState = PolarValidVAngleDeferred;
}

void ScanPoint::updatePolar()
{
    updatePolarDeferVAngle();
    m_vAngle = computeVAngle();
    m_polarState = PolarValid;
}

void ScanPoint::updateCartesian()
{
    // The last moment to settle a deferred vertical angle, since the x, y and z it depends on are
    // overwritten below.
    if (m_polarState == PolarValidVAngleDeferred) {
        m_vAngle = computeVAngle();
        m_polarState = PolarValid;
    }
    const double h = static_cast<double>(m_hAngle);
    const double v = static_cast<double>(m_vAngle);
    // Most points of single-layer scanners lie in the scan plane: sin(+-0) is
    // +-0 and cos(+-0) is 1 exactly, so skipping the two calls gives the same
    // bits.
    const bool inPlane = v == 0.0;
    // In the plane v itself is passed as the sine, not 0.0, so that a negative zero keeps its
    // sign.
    setCartesianFromTrig(std::cos(h), std::sin(h), inPlane ? 1.0 : std::cos(v), inPlane ? v : std::sin(v));
}

// Uses x, y and z only, so unlike getDist() without arguments it does not depend on the polar
// state.
float ScanPoint::getDist(const ScanPoint& other) const
{
    return hypot(m_x - other.m_x, m_y - other.m_y, m_z - other.m_z);
}

float ScanPoint::getDist2D(const ScanPoint& other) const
{
    return hypot(m_x - other.m_x, m_y - other.m_y);
}

// --- time offset ------------------------------------------------------------------

void ScanPoint::throwNegativeTimeOffset()
{
    exception::traceErrorAndThrow<std::invalid_argument>(
        __FILE__, __LINE__, "ScanPoint::setTimeOffset(): the offset must be a time of 0 or more.");
}

time_duration ScanPoint::getTimeOffset() const
{
    return boost::posix_time::microseconds(static_cast<INT64>(getTimeOffsetTotalMicroseconds()));
}

// --- wire forms -------------------------------------------------------------------

std::size_t ScanPoint::getSerializedSize(UINT32 version)
{
    // Returns 0 for an unknown version. The export form has a size here although readWithoutPolar
    // cannot decode it, so a nonzero size does not mean that a version is readable.
    switch (version) {
    case kVersionCompressed: return kSizeV1;
    case kVersionFloat: return kSizeV2;
    case kVersionCurrent: return kSizeV3;
    case kVersionExport: return kSizeV31;
    default: return 0;
    }
}

void ScanPoint::read(const BYTE*& buf, UINT32 version)
{
    readWithoutPolar(buf, version);
    updatePolar();
}

// Does no bounds check: the caller must provide getSerializedSize(version) bytes. The work is done
// on a copy of the cursor, so buf moves only after a successful decode and stays put when the
// version is rejected.
void ScanPoint::readWithoutPolar(const BYTE*& buf, UINT32 version)
{
    const BYTE* p = buf;
    switch (version) {
    case kVersionCompressed: {
        m_x = decompressMeters(memread<INT16>(p));
        m_y = decompressMeters(memread<INT16>(p));
        m_z = decompressMeters(memread<INT16>(p));
        m_echoWidth = decompressMeters(memread<INT16>(p));
        m_deviceId = memread<UINT8>(p);
        m_channel = memread<UINT8>(p);
        m_subchannel = memread<UINT8>(p);
        m_timeOffsetMs = memread<UINT8>(p);
        m_timeOffsetUs = memread<UINT16>(p);
        m_flags = memread<UINT16>(p);
        // This form carries no segment identifier, so m_segmentId keeps its earlier value. The
        // stale mark makes the polar getters throw until updatePolar has run.
        m_polarState = PolarStale;
        break;
    }
    case kVersionFloat: {
        m_x = memread<float>(p);
        m_y = memread<float>(p);
        m_z = memread<float>(p);
        m_echoWidth = memread<float>(p);
        m_deviceId = memread<UINT8>(p);
        m_channel = memread<UINT8>(p);
        m_subchannel = memread<UINT8>(p);
        m_timeOffsetMs = memread<UINT8>(p);
        m_timeOffsetUs = memread<UINT16>(p);
        m_flags = memread<UINT16>(p);
        m_segmentId = memread<UINT16>(p);
        m_polarState = PolarStale;
        break;
    }
    case kVersionCurrent:
        readCurrentForm(p);
        // readCurrentForm leaves the cursor where it is, so it is advanced here; writeCurrentForm,
        // in contrast, returns the new position.
        p += kSizeV3;
        break;
    default:
        throwInvalidReadVersion();
    }
    buf = p;
}

void ScanPoint::read(BodyReader& in, UINT32 version)
{
    // Checked before take, so that an unreadable version consumes nothing from the body.
    if (!isReadableVersion(version)) {
        throwInvalidReadVersion();
    }
    const BYTE* p = in.take(getSerializedSize(version));
    read(p, version);
}

std::istream& ScanPoint::read(std::istream& is, UINT32 version)
{
    if (!isReadableVersion(version)) {
        throwInvalidReadVersion();
    }
    const std::size_t size = getSerializedSize(version);
    BYTE buffer[kMaxSize] = {};
    is.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
    // A short read decodes nothing: the point keeps its values and the
    // stream's failed state tells the caller.
    if (is && static_cast<std::size_t>(is.gcount()) == size) {
        const BYTE* p = buffer;
        read(p, version);
    }
    return is;
}

// The buffer must have room for getSerializedSize(version) bytes. The export version is rejected
// here like an unknown one; only the stream overload writes it. On a throw buf is unchanged.
void ScanPoint::write(BYTE*& buf, UINT32 version) const
{
    BYTE* p = buf;
    switch (version) {
    case kVersionCompressed:
        memwrite<INT16>(p, compressMeters(m_x));
        memwrite<INT16>(p, compressMeters(m_y));
        memwrite<INT16>(p, compressMeters(m_z));
        memwrite<INT16>(p, compressMeters(m_echoWidth));
        memwrite<UINT8>(p, m_deviceId);
        memwrite<UINT8>(p, m_channel);
        memwrite<UINT8>(p, m_subchannel);
        memwrite<UINT8>(p, m_timeOffsetMs);
        memwrite<UINT16>(p, m_timeOffsetUs);
        memwrite<UINT16>(p, m_flags);
        break;
    case kVersionFloat:
        memwrite<float>(p, m_x);
        memwrite<float>(p, m_y);
        memwrite<float>(p, m_z);
        memwrite<float>(p, m_echoWidth);
        memwrite<UINT8>(p, m_deviceId);
        memwrite<UINT8>(p, m_channel);
        memwrite<UINT8>(p, m_subchannel);
        memwrite<UINT8>(p, m_timeOffsetMs);
        memwrite<UINT16>(p, m_timeOffsetUs);
        memwrite<UINT16>(p, m_flags);
        memwrite<UINT16>(p, m_segmentId);
        break;
    case kVersionCurrent:
        p = writeCurrentForm(p);
        break;
    default:
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, __LINE__, "ScanPoint::write(): invalid version " + std::to_string(version) + ".");
    }
    buf = p;
}

std::ostream& ScanPoint::write(std::ostream& os, UINT32 version) const
{
    if (version == kVersionExport) {
        writeExport(os);
        return os;
    }
    BYTE buffer[kMaxSize];
    BYTE* p = buffer;
    write(p, version); // throws for an unknown version before the stream sees a byte
    os.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(p - buffer));
    return os;
}

void ScanPoint::writeExport(std::ostream& os) const
{
    // The export angle runs opposite to the horizontal angle and starts at pi/2: a horizontal
    // angle of 0 gives a = pi/2, which is 2880 ticks.
    const float a = PI / 2.0f - m_hAngle;
    // Limiting a to one turn either way also keeps the scaled value, with or without the shift
    // below, well inside INT16 before it is rounded. The throw comes before anything is written to
    // the stream.
    if (!(a >= -kTwoPi && a <= kTwoPi)) { // NaN fails too
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, __LINE__,
            "ScanPoint::write(): horizontal angle " + toS(m_hAngle) + " cannot be written as angle ticks.");
    }
    const double scaled = static_cast<double>(a) * kTicksPerRadian;
    const INT16 ticks = a > 0.0f ? round<INT16>(scaled) : round<INT16>(scaled + 11519.0);
    if (ticks < 0 || ticks > 11519) {
        VARD_TRACE(TLError) << "Angle: " << a << "; " << ticks << std::endl;
    }
    const UINT16 distanceCm = toCentimetres(m_dist, "Distance");
    const UINT16 echoWidthCm = toCentimetres(m_echoWidth, "Echo width");

    // The fields below fill 10 of the 24 bytes; the zero initialisation supplies the other 14.
    BYTE buffer[kSizeV31] = {};
    BYTE* p = buffer;
    memwrite<UINT8>(p, m_deviceId);
    memwrite<UINT8>(p, 0);
    memwrite<UINT8>(p, m_channel);
    memwrite<UINT8>(p, m_subchannel);
    memwrite<INT16>(p, ticks);
    memwrite<UINT16>(p, distanceCm);
    memwrite<UINT16>(p, echoWidthCm);
    // The rest is reserved and stays 0.
    os.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(kSizeV31));
}

// --- text and comparison --------------------------------------------------------------

std::string ScanPoint::toString() const
{
    std::ostringstream os;
    os << *this;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const ScanPoint& p)
{
    // The one-byte fields are cast because a stream would print them as characters instead of
    // numbers.
    os << "[(" << p.getX() << ", " << p.getY() << ", " << p.getZ() << ")"
       << " channel " << static_cast<unsigned>(p.getChannel()) << " subch " << static_cast<unsigned>(p.getSubchannel())
       << " devID " << static_cast<unsigned>(p.getDeviceID()) << "]";
    return os;
}

// Compares device, channel, subchannel and position only. Points that differ just in echo width,
// flags, time offset or segment identifier are equal.
bool operator==(const ScanPoint& a, const ScanPoint& b)
{
    // NaN counts as equal to NaN, so a point with undefined coordinates still equals its own copy.
    const auto same = [](float u, float v) { return u == v || (isNaN(u) && isNaN(v)); };
    return a.getDeviceID() == b.getDeviceID() && a.getChannel() == b.getChannel() &&
           a.getSubchannel() == b.getSubchannel() && same(a.getX(), b.getX()) && same(a.getY(), b.getY()) &&
           same(a.getZ(), b.getZ());
}

} // namespace vard::research
