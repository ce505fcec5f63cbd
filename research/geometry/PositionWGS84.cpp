/*
 * Holds one geodetic fix in radians and metres, converts it to and from a metric frame around an
 * origin, and moves it in and out of a binary message body. Frame conversions go through
 * earth-centred coordinates: both positions are turned into such points and their difference is
 * rotated into the origin's axes, while the way back solves for the height iteratively. Reading
 * picks one of three body readers by the header's data type, and writing has a single layout that
 * has to stay in step with the reader for the current type and with the size calculation. NaN
 * stands for an absent value and passes through the arithmetic, so comparisons are arranged with
 * it in mind.
 */
#include "research/geometry/PositionWGS84.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.3.0";

constexpr double kPi = 3.141592653589793;
// One full turn, added in setCourseAngleInRad to move a course that is zero or negative into the
// positive range.
constexpr double kTwoPiDouble = 2.0 * kPi;

// Sphere of the haversine distance.
constexpr double kEarthRadius = 6372797.560856;

// WGS84 ellipsoid: semi-major axis and squared eccentricity.
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.006694380004260835;
// Equals 1 - kE2, written out as its own literal. The two must change together, or toEcef and
// toGeodetic stop being inverses of each other.
constexpr double kOneMinusE2 = 0.9933056199957392;

// The body layouts that readBody still accepts besides the current one. Their numeric order
// matters, because readBody compares with kObsolete3 by size.
constexpr UINT16 kObsolete1 = DataTypePositionWGS84Obsolete1;
constexpr UINT16 kObsolete2 = DataTypePositionWGS84Obsolete2;
constexpr UINT16 kObsolete3 = DataTypePositionWGS84Obsolete3;

// Earth-centred, earth-fixed point in metres: x leaves the earth at latitude 0, longitude 0, y at
// latitude 0, longitude 90 degrees east, and z along the polar axis to the north.
struct Ecef
{
    double x;
    double y;
    double z;
};

// The altitude above mean sea level serves as the ellipsoidal height.
Ecef toEcef(double lat, double lon, double h)
{
    // n is the ellipsoid's radius of curvature in the prime vertical. At the equator s is 0 and n
    // equals kA; at a pole n grows to about 6399594 m, and n * kOneMinusE2 brings z there to about
    // 6356752 m, the semi-minor axis.
    const double s = std::sin(lat);
    const double n = kA / std::sqrt(1.0 - kE2 * s * s);
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * kOneMinusE2 + h) * s};
}

// Geodetic latitude, longitude and ellipsoidal height of an earth-centred
// point, by the fixed-point iteration on the latitude. This form has the
// fixed point of tan(lat) = (Z / p) / (1 - e2 N / (N + h)) but stays finite on
// the polar axis, where p is 0. It stops once the latitude repeats, at most
// after 200 steps.
void toGeodetic(const Ecef& e, double& lat, double& lon, double& h)
{
    const double p = std::sqrt(e.x * e.x + e.y * e.y);
    // This start value is already exact for a point on the ellipsoid, where tan(lat) = z / (p * (1
    // - e2)), so only the height is left for the loop to correct.
    double phi = std::atan2(e.z, p * kOneMinusE2);
    for (int i = 0; i < 200; ++i) {
        const double s = std::sin(phi);
        const double n = kA / std::sqrt(1.0 - kE2 * s * s);
        const double next = std::atan2(e.z + kE2 * n * s, p);
        // An exact comparison is intended: the loop ends when another step no longer changes the
        // double. NaN never equals itself, so NaN input runs through all 200 steps and comes out
        // as NaN.
        if (next == phi) {
            break;
        }
        phi = next;
    }
    const double s = std::sin(phi);
    lat = phi;
    lon = std::atan2(e.y, e.x);
    // Does not divide by cos(phi), so it also holds at the poles. With phi 0 it reduces to p - kA,
    // and at the north pole to z minus the semi-minor axis.
    h = p * std::cos(phi) + e.z * s - kA * std::sqrt(1.0 - kE2 * s * s);
}

// Plain == would make a position with an absent value unequal to its own copy, since NaN == NaN is
// false.
bool sameOrBothNaN(double a, double b)
{
    return a == b || (isNaN(a) && isNaN(b));
}

// Takes two bytes from the body, so the order of calls in the obsolete readers is the order of the
// fields in the record.
double compressedMeters(BodyReader& in)
{
    return static_cast<double>(decompressMeters(in.read<INT16>()));
}

double compressedRadians(BodyReader& in)
{
    return static_cast<double>(decompressRadians(in.read<INT16>()));
}

} // namespace

// The double members have no initializers in the class, so this call is what gives them a defined
// value.
PositionWGS84::PositionWGS84()
{
    resetToDefault();
}

void PositionWGS84::resetToDefault()
{
    m_deviceId = 0;
    m_latitude = NaN_double;
    m_latitudeSigma = NaN_double;
    m_longitude = NaN_double;
    m_longitudeSigma = NaN_double;
    m_altitudeMSL = NaN_double;
    m_altitudeMSLSigma = NaN_double;
    m_courseAngle = NaN_double;
    m_courseAngleSigma = NaN_double;
    m_yawAngle = NaN_double;
    m_yawAngleSigma = NaN_double;
    m_pitchAngle = NaN_double;
    m_pitchAngleSigma = NaN_double;
    m_rollAngle = NaN_double;
    m_rollAngleSigma = NaN_double;
    m_source = NOT_SET;
}

UINT32 PositionWGS84::getSerializedSize() const
{
    // The 115 bytes after the time are 1 for the device ID, 14 * 8 = 112 for the doubles and 2 for
    // the source. A field added to writeBody has to be counted here too.
    return static_cast<UINT32>(DeviceSpecificTime::getSerializedSize()) + 115;
}

std::string PositionWGS84::getInfo() const
{
    return Serializable::getInfo() + toString();
}

// --- setters -------------------------------------------------------------------

void PositionWGS84::setLatitudeInRad(double v)
{
    // Stored before the check, so the value is kept whatever the outcome. NaN fails both
    // comparisons and therefore gives no warning, which lets absent values through quietly when a
    // body is read.
    m_latitude = v;
    if (v < -kPi / 2.0 || v > kPi / 2.0) {
        VARD_TRACE(TLWarning) << "PositionWGS84::setLatitude: The given latitude, " << v / kPi * 180.0
                              << " degree, is outside the definition range for this value which is [-90,90]. "
                              << "Ignoring this error condition here - hopefully this value isn't used anywhere."
                              << std::endl;
    }
}

void PositionWGS84::setLongitudeInRad(double v)
{
    m_longitude = v;
    if (v < -kPi || v > kPi) {
        VARD_TRACE(TLWarning) << "PositionWGS84::setLongitude: The given longitude, " << v / kPi * 180.0
                              << " degree, is outside the definition range for this value which is [-180,180]. "
                              << "Ignoring this error condition here - hopefully this value isn't used anywhere."
                              << std::endl;
    }
}

void PositionWGS84::setLatitudeInDeg(double v)
{
    setLatitudeInRad(degToRad(v));
}

void PositionWGS84::setLongitudeInDeg(double v)
{
    setLongitudeInRad(degToRad(v));
}

void PositionWGS84::setLatitudeInNMEA(double v, char hemisphere)
{
    // Only S or s changes the sign; any other character leaves it as it is. 4807.038 with 'S'
    // becomes -48.1173 degrees, held in radians.
    double rad = NMEA2rad(v);
    if (hemisphere == 'S' || hemisphere == 's') {
        rad = -rad;
    }
    setLatitudeInRad(rad);
}

void PositionWGS84::setLongitudeInNMEA(double v, char hemisphere)
{
    // As for the latitude, a character other than W or w leaves the sign untouched, so an already
    // negative v with 'W' would turn positive.
    double rad = NMEA2rad(v);
    if (hemisphere == 'W' || hemisphere == 'w') {
        rad = -rad;
    }
    setLongitudeInRad(rad);
}

void PositionWGS84::setCourseAngleInRad(double v)
{
    double c = normalizeRadians(v);
    // The test includes 0, which puts north at 2pi rather than 0, and a course of -pi/2 is stored
    // as 3pi/2. NaN fails the test and is stored unchanged.
    if (c <= 0.0) {
        c += kTwoPiDouble;
    }
    m_courseAngle = c;
}

void PositionWGS84::setCourseAngleInDeg(double v)
{
    setCourseAngleInRad(degToRad(v));
}

void PositionWGS84::setYawAngleInDeg(double v)
{
    setYawAngleInRad(degToRad(v));
}

void PositionWGS84::setPitchAngleInDeg(double v)
{
    setPitchAngleInRad(degToRad(v));
}

void PositionWGS84::setRollAngleInDeg(double v)
{
    setRollAngleInRad(degToRad(v));
}

// --- getters -------------------------------------------------------------------

double PositionWGS84::getLatitudeInDeg() const
{
    return radToDeg(m_latitude);
}

double PositionWGS84::getLongitudeInDeg() const
{
    return radToDeg(m_longitude);
}

double PositionWGS84::getCourseAngleInDeg() const
{
    return radToDeg(m_courseAngle);
}

double PositionWGS84::getCourseAngleSigmaInDeg() const
{
    return radToDeg(m_courseAngleSigma);
}

double PositionWGS84::getYawAngleInDeg() const
{
    return radToDeg(m_yawAngle);
}

double PositionWGS84::getYawAngleSigmaInDeg() const
{
    // The sigma of -1 rad that readObsolete1 sets comes out here as about -57.3, so a test for -1
    // has to use the value in radians.
    return radToDeg(m_yawAngleSigma);
}

double PositionWGS84::getPitchAngleInDeg() const
{
    return radToDeg(m_pitchAngle);
}

double PositionWGS84::getPitchAngleSigmaInDeg() const
{
    return radToDeg(m_pitchAngleSigma);
}

double PositionWGS84::getRollAngleInDeg() const
{
    return radToDeg(m_rollAngle);
}

double PositionWGS84::getRollAngleSigmaInDeg() const
{
    return radToDeg(m_rollAngleSigma);
}

bool PositionWGS84::operator==(const PositionWGS84& other) const
{
    // The doubles are compared without a tolerance and angles are not normalized first: courses of
    // 0 and 2pi count as different.
    return m_deviceSpecificTime == other.m_deviceSpecificTime && m_deviceId == other.m_deviceId &&
           sameOrBothNaN(m_latitude, other.m_latitude) && sameOrBothNaN(m_latitudeSigma, other.m_latitudeSigma) &&
           sameOrBothNaN(m_longitude, other.m_longitude) &&
           sameOrBothNaN(m_longitudeSigma, other.m_longitudeSigma) &&
           sameOrBothNaN(m_altitudeMSL, other.m_altitudeMSL) &&
           sameOrBothNaN(m_altitudeMSLSigma, other.m_altitudeMSLSigma) &&
           sameOrBothNaN(m_courseAngle, other.m_courseAngle) &&
           sameOrBothNaN(m_courseAngleSigma, other.m_courseAngleSigma) &&
           sameOrBothNaN(m_yawAngle, other.m_yawAngle) && sameOrBothNaN(m_yawAngleSigma, other.m_yawAngleSigma) &&
           sameOrBothNaN(m_pitchAngle, other.m_pitchAngle) &&
           sameOrBothNaN(m_pitchAngleSigma, other.m_pitchAngleSigma) &&
           sameOrBothNaN(m_rollAngle, other.m_rollAngle) &&
           sameOrBothNaN(m_rollAngleSigma, other.m_rollAngleSigma) && m_source == other.m_source;
}

// --- conversions ---------------------------------------------------------------

double PositionWGS84::NMEA2rad(double v)
{
    // Whole degrees, truncated towards zero. Kept in double: a value beyond
    // the 16 bits that real NMEA degrees need must not be undefined, and NaN
    // stays NaN.
    const double degrees = std::trunc(v / 100.0);
    // 4807.038 gives 48 degrees and 7.038 minutes, hence 48.1173 degrees. Because of the
    // truncation towards zero, -4807.038 gives -48 and -7.038, so both parts carry the sign and
    // the sum is the exact mirror image.
    const double minutes = v - 100.0 * degrees;
    return degToRad(degrees + minutes / 60.0);
}

double PositionWGS84::dist(const PositionWGS84& other) const
{
    // Altitudes play no part here, unlike in distanceToPos. A NaN latitude or longitude on either
    // side runs through to the result without a warning.
    const double s = std::sin((m_latitude - other.m_latitude) / 2.0);
    const double t = std::sin((m_longitude - other.m_longitude) / 2.0);
    // Rounding can carry the haversine of (nearly) antipodal points past 1.
    double h = std::cos(other.m_latitude) * std::cos(m_latitude) * t * t + s * s;
    // Without the limit, asin would get an argument above 1 and return NaN for points on opposite
    // sides of the earth. NaN itself fails this test and is kept.
    if (h > 1.0) {
        h = 1.0;
    }
    return 2.0 * std::asin(std::sqrt(h)) * kEarthRadius;
}

double PositionWGS84::distanceToPos(const PositionWGS84& other) const
{
    // The plane touches the earth at the other position, so swapping the two can change the result
    // slightly. The up component is dropped, but both altitudes are still needed to place the
    // points.
    double east, north;
    transformToTangentialPlane(other, east, north);
    return hypot(east, north);
}

void PositionWGS84::transformToTangentialPlane(const PositionWGS84& origin, double& east, double& north,
                                               double& up) const
{
    // Checked before any trigonometry, so that all three outputs are set on this path as well, and
    // the trace line tells which side was incomplete.
    if (isNaN(m_latitude) || isNaN(m_longitude) || isNaN(m_altitudeMSL)) {
        VARD_TRACE(TLWarning) << "transformToTangentPlan(): At least one of the values latitude, longitude or "
                                 "altitude is NaN. Can't perform transformation! Returning NaN values!"
                              << std::endl;
        east = north = up = NaN_double;
        return;
    }
    if (isNaN(origin.m_latitude) || isNaN(origin.m_longitude) || isNaN(origin.m_altitudeMSL)) {
        VARD_TRACE(TLWarning) << "transformToTangentPlan(): At least one of the origin's values latitude, "
                                 "longitude or altitude is NaN. Can't perform transformation! Returning NaN values!"
                              << std::endl;
        east = north = up = NaN_double;
        return;
    }
    // Subtracting the earth-centred points gives the straight line between them, which the lines
    // below turn into the origin's axes.
    const Ecef p = toEcef(m_latitude, m_longitude, m_altitudeMSL);
    const Ecef o = toEcef(origin.m_latitude, origin.m_longitude, origin.m_altitudeMSL);
    const double dX = p.x - o.x;
    const double dY = p.y - o.y;
    const double dZ = p.z - o.z;
    const double sinLat = std::sin(origin.m_latitude);
    const double cosLat = std::cos(origin.m_latitude);
    const double sinLon = std::sin(origin.m_longitude);
    const double cosLon = std::cos(origin.m_longitude);
    // Each line is the dot product of the difference with one unit axis of the origin. For an
    // origin at latitude 0, longitude 0 this leaves east = dY, north = dZ and up = dX.
    east = -sinLon * dX + cosLon * dY;
    north = -sinLat * cosLon * dX - sinLat * sinLon * dY + cosLat * dZ;
    up = cosLat * cosLon * dX + cosLat * sinLon * dY + sinLat * dZ;
}

void PositionWGS84::transformToTangentialPlane(const PositionWGS84& origin, double& east, double& north) const
{
    double up;
    transformToTangentialPlane(origin, east, north, up);
}

void PositionWGS84::transformFromTangentialPlane(double dn, double de, double du, const PositionWGS84& origin)
{
    // What is needed from the origin is copied into locals before the reset further down, so the
    // origin may be this very object.
    const double lat0 = origin.m_latitude;
    const double lon0 = origin.m_longitude;
    const Ecef o = toEcef(lat0, lon0, origin.m_altitudeMSL);
    const double sinLat = std::sin(lat0);
    const double cosLat = std::cos(lat0);
    const double sinLon = std::sin(lon0);
    const double cosLon = std::cos(lon0);
    const double targetAltitude = origin.m_altitudeMSL + du;

    // The point of the tangent frame at (de, dn) whose height above the
    // ellipsoid is the target altitude: the plane curves away from the
    // ground, so the offset along the origin's up axis (u) is solved for, not
    // taken as du. Leaving it out misplaces the result by about
    // u * distance / earth radius (3.5 cm at 10 km) and spoils the altitude
    // of a point found through the up axis.
    double lat = NaN_double;
    double lon = NaN_double;
    // For dn = 10000, de = 0 and du = 0 the first point lies about 7.8 m above the target
    // altitude, because the ground falls away below the plane. u then moves to about -7.8, and the
    // next rounds only refine it.
    double u = du;
    for (int i = 0; i < 10; ++i) {
        const Ecef p{o.x - sinLon * de - sinLat * cosLon * dn + cosLat * cosLon * u,
                     o.y + cosLon * de - sinLat * sinLon * dn + cosLat * sinLon * u,
                     o.z + cosLat * dn + sinLat * u};
        double h;
        toGeodetic(p, lat, lon, h);
        const double miss = targetAltitude - h;
        // Written as a negation so that NaN, which makes every comparison false, ends the loop at
        // once. Otherwise it stops when the height is within a micrometre, or after ten rounds.
        if (!(std::fabs(miss) > 1e-6)) {
            break;
        }
        u += miss;
    }

    // Has to come before the setters, since it would wipe the new coordinates. It leaves the
    // sigmas, course and attitude as NaN, as they do not follow from the origin.
    resetToDefault();
    setLongitudeInRad(lon);
    setLatitudeInRad(lat);
    // The target is stored rather than the last computed height, so the remaining miss of the
    // iteration does not enter the altitude.
    m_altitudeMSL = targetAltitude;
}

void PositionWGS84::transformFromTangentialPlane(double dn, double de, const PositionWGS84& origin)
{
    // An offset of 0 gives the result the origin's own altitude, not a place in the flat plane.
    transformFromTangentialPlane(dn, de, 0.0, origin);
}

Point3D PositionWGS84::getCartesianRelPos(const PositionWGS84& origin) const
{
    double east, north;
    transformToTangentialPlane(origin, east, north);
    // The third value is the difference in altitude, not the up component: a point 10 km away at
    // the same altitude has 0 here, while its up is about -7.8 m. This matches what
    // transformFromTangentialPlane takes as du, though that method wants north before east.
    return Point3D(east, north, m_altitudeMSL - origin.m_altitudeMSL);
}

// --- text ----------------------------------------------------------------------

std::string PositionWGS84::toString(SourceType source)
{
    switch (source) {
    case GPS_SPS:
        return "GPS (SPS)";
    case GPS_PPS:
        return "GPS (PPS)";
    case GPS_SBAS:
        return "GPS (SBAS)";
    case GPS_OMNISTAR_VBS:
        return "GPS (Omnistar VBS)";
    case GPS_OMNISTAR_HP:
        return "GPS (Omnistar HP)";
    case GPS_GBAS:
        return "GPS (GBAS)";
    case GPS_RTK_FLOAT:
        return "GPS (RTK float)";
    case GPS_RTK_INTEGER:
        return "GPS (RTK integer)";
    case IMU:
        return "IMU";
    case LANDMARK_POSITIONING:
        return "Landmark positioning";
    case MANUAL:
        return "Manual";
    case CAN:
        return "CAN";
    // Leaves the switch for the common fallback, so an unset source reads "Unknown (0)", and a
    // number beyond the table, such as 13, reads "Unknown (13)".
    case NOT_SET:
        break;
    }
    return "Unknown (" + std::to_string(static_cast<UINT32>(source)) + ")";
}

std::string PositionWGS84::toString() const
{
    std::ostringstream os;
    os << "DeviceID: " << static_cast<unsigned>(m_deviceId) << " "
       << "Source: " << getSourceString() << " "
       << "Timestamp: " << vard::research::to_iso_extended_string(getTimestamp()) << " ";
    // Twelve significant digits leave ten decimals for a latitude such as 48.1173 degrees, well
    // below a millimetre on the ground; the stream's default of six would round to some metres.
    os << std::setprecision(12);
    os << "Latitude: " << getLatitudeInDeg() << " deg "
       << "Longitude: " << getLongitudeInDeg() << " deg "
       << "Heading: " << getCourseAngleInDeg() << " deg "
       << "Altitude: " << getAltitudeInMeterMSL() << " m "
       << "YawAngle: " << getYawAngleInDeg() << " deg "
       << "PitchAngle: " << getPitchAngleInDeg() << " deg "
       << "RollAngle: " << getRollAngleInDeg() << " deg ";
    return os.str();
}

// --- bodies --------------------------------------------------------------------

void PositionWGS84::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const UINT16 type = header.getDataType();
    if (type == kObsolete1) {
        readObsolete1(in);
    } else if (type == kObsolete2) {
        readObsolete2(in);
    } else {
        // Takes the third obsolete layout and every type not named above. The flag is false for
        // kObsolete3, whose body differs from the current one only in lacking the device ID byte.
        readCurrent(in, type > kObsolete3);
    }
}

void PositionWGS84::readCurrent(BodyReader& in, bool withDeviceId)
{
    // The sequence of reads is the wire format and must mirror writeBody. Latitude and longitude
    // go through their setters to get the range warning; the course is assigned directly, so a
    // stored 0 stays 0 and a record survives reading and writing unchanged.
    m_deviceSpecificTime.read(in);
    // Cleared explicitly when the body has none, so that an object being reused does not keep the
    // ID of an earlier record.
    m_deviceId = withDeviceId ? in.read<UINT8>() : 0;
    setLatitudeInRad(in.read<double>());
    setLongitudeInRad(in.read<double>());
    m_altitudeMSL = in.read<double>();
    m_latitudeSigma = in.read<double>();
    m_longitudeSigma = in.read<double>();
    m_altitudeMSLSigma = in.read<double>();
    m_courseAngle = in.read<double>();
    m_courseAngleSigma = in.read<double>();
    m_yawAngle = in.read<double>();
    m_yawAngleSigma = in.read<double>();
    m_pitchAngle = in.read<double>();
    m_pitchAngleSigma = in.read<double>();
    m_rollAngle = in.read<double>();
    m_rollAngleSigma = in.read<double>();
    // Widened from 16 bits without a check against the table, so an unknown number is kept and can
    // be written back.
    m_source = static_cast<SourceType>(in.read<UINT16>());
}

void PositionWGS84::readObsolete2(BodyReader& in)
{
    // After the time this layout takes 44 bytes: two doubles, a float altitude, eleven 16-bit
    // compressed values and the source. The compressed values are coarser than doubles, so a
    // position read from here need not equal its full-precision counterpart.
    m_deviceSpecificTime.read(in);
    m_deviceId = 0;
    setLatitudeInRad(in.read<double>());
    setLongitudeInRad(in.read<double>());
    m_altitudeMSL = static_cast<double>(in.read<float>());
    m_latitudeSigma = compressedMeters(in);
    m_longitudeSigma = compressedMeters(in);
    m_altitudeMSLSigma = compressedMeters(in);
    m_courseAngle = compressedRadians(in);
    m_courseAngleSigma = compressedRadians(in);
    m_yawAngle = compressedRadians(in);
    m_yawAngleSigma = compressedRadians(in);
    m_pitchAngle = compressedRadians(in);
    m_pitchAngleSigma = compressedRadians(in);
    m_rollAngle = compressedRadians(in);
    m_rollAngleSigma = compressedRadians(in);
    m_source = static_cast<SourceType>(in.read<UINT16>());
}

void PositionWGS84::readObsolete1(BodyReader& in)
{
    m_deviceSpecificTime.read(in);
    m_deviceId = 0;
    setLatitudeInRad(in.read<double>());
    setLongitudeInRad(in.read<double>());
    m_altitudeMSL = static_cast<double>(in.read<float>());
    m_latitudeSigma = compressedMeters(in);
    m_longitudeSigma = compressedMeters(in);
    m_altitudeMSLSigma = compressedMeters(in);
    // Held back in a local because it is stored through the setter, which moves it into (0, 2pi];
    // the other two readers store the course as it arrives.
    const double course = compressedRadians(in);
    m_courseAngleSigma = compressedRadians(in);
    in.skip(8); // reserved
    m_source = static_cast<SourceType>(in.read<UINT16>());
    setCourseAngleInRad(course);
    // This layout carries no attitude. The angles become 0 and their sigmas -1, a value no real
    // deviation can have, so a test for NaN does not reveal that they are absent.
    m_yawAngle = 0.0;
    m_pitchAngle = 0.0;
    m_rollAngle = 0.0;
    m_yawAngleSigma = -1.0;
    m_pitchAngleSigma = -1.0;
    m_rollAngleSigma = -1.0;
}

void PositionWGS84::writeBody(UINT8*& p) const
{
    // The order is that of readCurrent with a device ID, and the bytes written must add up to
    // getSerializedSize.
    m_deviceSpecificTime.write(p);
    memwrite<UINT8>(p, m_deviceId);
    memwrite<double>(p, m_latitude);
    memwrite<double>(p, m_longitude);
    memwrite<double>(p, m_altitudeMSL);
    memwrite<double>(p, m_latitudeSigma);
    memwrite<double>(p, m_longitudeSigma);
    memwrite<double>(p, m_altitudeMSLSigma);
    memwrite<double>(p, m_courseAngle);
    memwrite<double>(p, m_courseAngleSigma);
    memwrite<double>(p, m_yawAngle);
    memwrite<double>(p, m_yawAngleSigma);
    memwrite<double>(p, m_pitchAngle);
    memwrite<double>(p, m_pitchAngleSigma);
    memwrite<double>(p, m_rollAngle);
    memwrite<double>(p, m_rollAngleSigma);
    // Only the low 16 bits go out: a source number above 65535 would come back as a different one,
    // for example 65537 as 1.
    memwrite<UINT16>(p, static_cast<UINT16>(m_source));
}

} // namespace vard::research
