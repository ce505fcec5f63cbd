/*
 * Validates, transforms, compares and converts a tracked object, and moves it to and from five
 * big-endian wire forms. Each form is a fixed block holding the contour count, followed by a rest
 * part whose length depends on that count. The three readers differ in how they obtain the bytes,
 * then share one decoder; forms 1 and 2 are read only, while 3 to 5 are also written. The setters
 * refuse bad values by tracing and throwing before they assign, whereas the decoder fills the
 * members directly. The size functions and the field order of decoder and writer describe the same
 * layouts and have to change together.
 */
#include "research/data/Object.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/ObjectList.hpp"
#include "research/runtime/Trace.hpp"

#include "research/config/ConfigValues.hpp"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.3.0";

// Largest fixed part of the five forms (version 5).
constexpr std::size_t kLargestFixedPart = 148;

// Uses the stream's default format, so a float keeps six significant digits: 0.123456789 becomes
// "0.123457".
template <class T>
std::string text(const T& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

// The line is a parameter because __LINE__ written here would name this helper; callers pass their
// own so that the trace points at the refusing check. Being noreturn lets the switches below end
// in a refusing default without a return value.
[[noreturn]] void refuse(int line, const std::string& message)
{
    exception::traceErrorAndThrow<exception::InvalidArgumentException>(__FILE__, line, message);
}

// NaN fails every ordered comparison, so v >= 0 alone would turn it away; the second test admits
// it explicitly.
bool nonNegativeOrNaN(float v)
{
    return v >= 0.0f || isNaN(v);
}

bool nonNegativeOrNaN(const Point2D& p)
{
    return nonNegativeOrNaN(p.getX()) && nonNegativeOrNaN(p.getY());
}

void requireNonNegativeOrNaN(const Point2D& p, const char* setter, int line)
{
    if (!nonNegativeOrNaN(p)) {
        refuse(line, std::string(setter) + " called with " + p.toString() +
                         ", but each coordinate must be non-negative or NaN.");
    }
}

// Stricter than the Point2D check above: NaN is refused as well.
void requireNonNegative(float v, const char* setter, int line)
{
    // The negated form matters: v < 0 would be false for NaN and let it through.
    if (!(v >= 0.0f)) {
        refuse(line, std::string(setter) + " called with " + text(v) + ", but must be non-negative.");
    }
}

// The word passed in what, "read" or "write", completes the message, since the versions accepted
// for the two directions differ.
[[noreturn]] void refuseVersion(int line, const char* what, UINT32 version)
{
    refuse(line, std::string("Object: cannot ") + what + " serialization version " + std::to_string(version));
}

// Point version 1 is the compressed form with 16 bits per coordinate. The cursor is taken by
// reference and moves on 4 bytes, so successive calls walk through the fields.
Point2D readP16(const UINT8*& p)
{
    Point2D point;
    point.read(p, 1);
    return point;
}

// Point version 2 takes 8 bytes, 32 bits per coordinate.
Point2D readP32(const UINT8*& p)
{
    Point2D point;
    point.read(p, 2);
    return point;
}

// The 16-bit compressed angle of forms 1 and 2; later forms carry a plain float.
float readA16(const UINT8*& p)
{
    return decompressRadians(memread<INT16>(p));
}

void writeP32(UINT8*& p, const Point2D& point)
{
    point.write(p, 2);
}

// Quality in hundredths and mass in whole units; the wire keeps the low bits
// of the rounded value.
UINT8 qualityByte(float quality)
{
    // A quality of 0.876 becomes 88 and reads back as 0.88, so a round trip keeps two decimals.
    // Byte values above 100 taken over by decode are written back unchanged.
    return static_cast<UINT8>(round<INT64>(quality * 100.0f));
}

// Rounding goes through INT64 because converting a float directly to UINT16 is undefined when the
// value does not fit. This way the result wraps: 70000 is written as 4464.
UINT16 massWord(float mass)
{
    return static_cast<UINT16>(round<INT64>(mass));
}

// Ties a class value to its long and short text; the table serves both directions, value to text
// and text to value.
struct ClassificationName
{
    Object::ObjectClassification value;
    const char* name;
    const char* shortName;
};

// A class without a row here prints as "<unknown>" and cannot be parsed from text. Long and short
// names share one search, so a new name must not repeat one that belongs to another class.
constexpr ClassificationName kClassificationNames[] = {
    {Object::Unclassified, "Unclassified", "Unclass"},
    {Object::UnknownSmall, "UnknownSmall", "us"},
    {Object::UnknownBig, "UnknownBig", "UB"},
    {Object::Pedestrian, "Pedestrian", "Ped"},
    {Object::Bike, "Bike", "Bike"},
    {Object::Car, "Car", "Car"},
    {Object::Truck, "Truck", "Truck"},
    {Object::Structure_Pylon, "Structure_Pylon", "Pylon"},
    {Object::Structure_Beacon, "Structure_Beacon", "Bcn"},
    {Object::Structure_GuardRail, "Structure_GuardRail", "GrdRl"},
    {Object::Structure_ConcreteBarrier, "Structure_ConcreteBarrier", "CBar"},
    {Object::Structure_Beacon_Flat, "Structure_Beacon_Flat", "Bcnf"},
    {Object::NumClasses, "NumClasses", "#Classes"},
    {Object::Unknown, "Unknown", "Unknown"},
    {Object::AGV, "AGV", "AGV"},
    {Object::ManualForklift, "Manual Forklift", "MForkl"},
};

// Gives null for a value without a row, which can happen because decode casts the class byte
// without checking it. The pointer refers to the static table and stays valid.
const ClassificationName* findClassification(Object::ObjectClassification c)
{
    for (const ClassificationName& entry : kClassificationNames) {
        if (entry.value == c) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

Object::Object() = default;

// The owner's class name is passed in only for the warning text. An angle outside the range is
// corrected and traced rather than refused.
float detail::normalizedCourseAngle(float angle, const char* owner)
{
    const float normalized = normalizeRadians(angle);
    // An angle already in range is returned as it came, so rounding inside the normalization
    // cannot alter its last digits.
    if (fuzzyCompare(normalized, angle)) {
        return angle;
    }
    VARD_TRACE(TLWarning) << owner << "::setCourseAngle was called with angle " << angle
                          << " which is outside of its [-pi,pi] definition range (but the calling "
                             "function should have ensured to normalize into that interval) - "
                             "normalizing it back into that range now ("
                          << normalized << ")." << std::endl;
    return normalized;
}

// --- setters ----------------------------------------------------------------------

void Object::setCourseAngle(float angle)
{
    m_courseAngle = detail::normalizedCourseAngle(angle, "Object");
}

// Also keeps the running maximum speed up to date: it is raised when the new speed exceeds it, or
// set when it is still NaN. With a maximum of 10, the velocity (3, 4) has speed 5 and leaves it
// alone, while (12, 5) raises it to 13. Slower velocities never lower it.
void Object::setAbsoluteVelocity(const Point2D& v)
{
    m_absoluteVelocity = v;
    const float speed = v.dist();
    if (isNaN(m_maxAbsoluteVelocity) || speed > m_maxAbsoluteVelocity) {
        setMaxAbsoluteVelocity(speed);
    }
}

void Object::setClassificationQuality(float quality)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(quality >= 0.0f && quality <= 1.0f)) {
        refuse(__LINE__, "setClassificationQuality called with " + text(quality) + ", but must be between 0 and 1.");
    }
    m_classificationQuality = quality;
}

void Object::setCenterPointSigma(const Point2D& sigma)
{
    requireNonNegativeOrNaN(sigma, "setCenterPointSigma", __LINE__);
    m_centerPointSigma = sigma;
}

void Object::setAbsoluteVelocitySigma(const Point2D& sigma)
{
    requireNonNegativeOrNaN(sigma, "setAbsoluteVelocitySigma", __LINE__);
    m_absoluteVelocitySigma = sigma;
}

void Object::setObjectBox(const Point2D& size)
{
    requireNonNegativeOrNaN(size, "setObjectBox", __LINE__);
    m_objectBox = size;
}

void Object::setObjectBoxSigma(const Point2D& sigma)
{
    requireNonNegativeOrNaN(sigma, "setObjectBoxSigma", __LINE__);
    m_objectBoxSigma = sigma;
}

void Object::setBoundingBox(const Point2D& size)
{
    requireNonNegativeOrNaN(size, "setBoundingBox", __LINE__);
    m_boundingBox = size;
}

void Object::setCourseAngleSigma(float sigma)
{
    requireNonNegative(sigma, "setCourseAngleSigma", __LINE__);
    m_courseAngleSigma = sigma;
}

void Object::setObjectHeightSigma(float sigma)
{
    requireNonNegative(sigma, "setObjectHeightSigma", __LINE__);
    m_objectHeightSigma = sigma;
}

void Object::setObjectMass(float mass)
{
    requireNonNegative(mass, "setObjectMass", __LINE__);
    m_objectMass = mass;
}

// The limit comes from forms 4 and 5, which count the contour in a single byte. The closest point
// is a separate member and is not adjusted here.
void Object::setContourPoints(const Polygon2D& contour)
{
    if (contour.size() > kMaxContourPoints) {
        refuse(__LINE__, "setContourPoints called with " + std::to_string(contour.size()) +
                             " points, but an object holds at most 255.");
    }
    m_contourPoints = contour;
}

void Object::addContourPoint(const Point2D& p)
{
    // Tested before the insertion, so the 256th point is refused and the contour stays as it was.
    if (m_contourPoints.size() >= kMaxContourPoints) {
        refuse(__LINE__, "addContourPoint called on an object that already holds 255 contour points.");
    }
    m_contourPoints.push_back(p);
}

// NaN is accepted, and setAbsoluteVelocity then treats the maximum as not yet set.
void Object::setMaxAbsoluteVelocity(float v)
{
    if (!nonNegativeOrNaN(v)) {
        refuse(__LINE__, "setMaxAbsoluteVelocity called with negative argument " + text(v) +
                             ", but must be non-negative.");
    }
    m_maxAbsoluteVelocity = v;
}

void Object::setNormalizedMeanPointDist(float d)
{
    if (!nonNegativeOrNaN(d)) {
        refuse(__LINE__, "setNormalizedMeanPointDist called with negative argument " + text(d) +
                             ", but must be non-negative.");
    }
    m_normalizedMeanPointDist = d;
}

// --- geometry -----------------------------------------------------------------------

float Object::getMeanAbsoluteVelocity() const
{
    // Guards the division: a duration that is zero, negative or NaN gives 0. A path of 50 tracked
    // over 4 gives 12.5.
    return m_totalTrackingDuration > 0.0f ? m_totalTrackedPathLength / m_totalTrackingDuration : 0.0f;
}

// Uses the object box, which is turned by the course angle, and not the bounding box, which has a
// center of its own.
Box2D Object::getBox() const
{
    return Box2D(m_centerPoint, m_objectBox, m_courseAngle);
}

// The sigmas are given along the object's own axes, and the variances are turned into the axes of
// the surrounding frame. With sigmas (2, 1) and a course angle of 0, varX is 4 and varY is 1; at a
// quarter turn the two swap.
void Object::getObjectBoxVarCovar(float& varX, float& varY, float& covXY) const
{
    const float c = std::cos(m_courseAngle);
    const float s = std::sin(m_courseAngle);
    const float sx2 = sqr(m_objectBoxSigma.getX());
    const float sy2 = sqr(m_objectBoxSigma.getY());
    varX = c * c * sx2 + s * s * sy2;
    varY = s * s * sx2 + c * c * sy2;
    covXY = c * s * (sy2 - sx2);
}

// Re-expresses the object in the frame of a sensor platform that has moved by translation and
// turned by rotation. Positions are shifted first and then turned back, an order that must stay
// because translation is given in the old frame. With counterclockwise angles, the point (10, 0)
// after a move of (2, 0) and a left quarter turn becomes (0, -8). Velocities are directions, so
// they are turned but not shifted.
void Object::compensateEgoMovement(const Point2D& translation, float rotation)
{
    const float back = -rotation;
    m_centerPoint = (m_centerPoint - translation).rotated(back);
    m_centerPointSigma = m_centerPointSigma.rotated(back);
    m_courseAngle -= rotation;
    m_relativeVelocity = m_relativeVelocity.rotated(back);
    m_relativeVelocitySigma = m_relativeVelocitySigma.rotated(back);
    m_absoluteVelocity = m_absoluteVelocity.rotated(back);
    m_absoluteVelocitySigma = m_absoluteVelocitySigma.rotated(back);
    m_boundingBoxCenter = (m_boundingBoxCenter - translation).rotated(back);
    m_closestPoint = (m_closestPoint - translation).rotated(back);
    for (Point2D& p : m_contourPoints) {
        p = (p - translation).rotated(back);
    }
}

// --- wire forms ---------------------------------------------------------------------

std::size_t Object::fixedSize(UINT32 version)
{
    switch (version) {
    case 1:
    case 2:
        return 74;
    case 3:
        return 136;
    case 4:
        return 132;
    case 5:
        return 148;
    default:
        refuseVersion(__LINE__, "read", version);
    }
}

// The size of an object with an empty contour. For form 2 that is 74 + 10 = 84, because its
// trailer is present even without points.
std::size_t Object::getMinSerializedSize(UINT32 version)
{
    return fixedSize(version) + restSize(0, version);
}

// Looks up the count without moving a cursor, so that readers can work out the full length before
// decoding. The whole fixed block must be available. The count is the last UINT16 of the block in
// forms 1 to 3, and the second-to-last byte in forms 4 and 5, where the index byte follows it.
std::size_t Object::contourCountAt(const UINT8* fixed, UINT32 version)
{
    switch (version) {
    case 1:
    case 2:
        return detail::memreadc<UINT16>(fixed + 72);
    case 3:
        return detail::memreadc<UINT16>(fixed + 134);
    case 4:
        return fixed[130];
    case 5:
        return fixed[146];
    default:
        refuseVersion(__LINE__, "read", version);
    }
}

// Bytes after the fixed block: 4 per point in the compressed forms and 8 in the later ones. Form 2
// appends 10 bytes after the points for a UINT32 id, two INT16 heights and a UINT16 mass, so three
// points take 22 bytes.
std::size_t Object::restSize(std::size_t n, UINT32 version)
{
    switch (version) {
    case 1:
        return 4 * n;
    case 2:
        return 4 * n + 10;
    case 3:
    case 4:
    case 5:
        return 8 * n;
    default:
        refuseVersion(__LINE__, "read", version);
    }
}

// Stands for writing, so it refuses forms 1 and 2 although they can be read. An object with 10
// contour points takes 148 + 80 = 228 bytes in form 5.
std::size_t Object::getSerializedSize(UINT32 version) const
{
    if (version < 3 || version > 5) {
        refuseVersion(__LINE__, "write", version);
    }
    return fixedSize(version) + restSize(m_contourPoints.size(), version);
}

// Fills the object from a fixed block and its rest part, which must both be complete, since no
// lengths are checked here. Members that a form does not carry keep their former values; reading
// form 4, for instance, leaves the four tracking statistics of form 5 untouched.
void Object::decode(const UINT8* fixed, const UINT8* rest, UINT32 version, bool strictClosestIndex)
{
    const std::size_t n = contourCountAt(fixed, version);
    // From form 4 on the closest point is stored as an index into the contour instead of as
    // coordinates, so it can be resolved only after the points have been read.
    const bool indexed = version >= 4;
    const std::size_t closestIndex = indexed ? fixed[version == 4 ? 131 : 147] : 0;
    const bool badIndex = indexed && n > 0 && closestIndex >= n;
    // Thrown before the first member is assigned, so a refused object remains unchanged. The
    // lenient readers go on and get a warning and the point (0, 0) instead.
    if (badIndex && strictClosestIndex) {
        throw std::out_of_range("Object: closest point index " + std::to_string(closestIndex) +
                                " beyond the contour of " + std::to_string(n) + " points");
    }

    // From here on each read advances p, so the order of the statements is the layout. It must
    // mirror the order in write for forms 3 to 5.
    const UINT8* p = fixed;
    m_objectId = memread<UINT16>(p);
    m_flags = memread<UINT16>(p);
    m_objectAge = memread<UINT32>(p);
    if (version <= 3) {
        m_hiddenStatusAge = memread<UINT16>(p);
        m_timestamp.read(p);
        m_classification = static_cast<ObjectClassification>(memread<UINT8>(p));
        m_classificationAge = memread<UINT32>(p);
        m_classificationQuality = memread<UINT8>(p) / 100.0f;
        if (version <= 2) {
            m_centerPoint = readP16(p);
            m_centerPointSigma = readP16(p);
            m_courseAngle = readA16(p);
            m_courseAngleSigma = readA16(p);
            m_relativeVelocity = readP16(p);
            m_relativeVelocitySigma = readP16(p);
            m_absoluteVelocity = readP16(p);
            m_absoluteVelocitySigma = readP16(p);
            m_objectBox = readP16(p);
            m_objectBoxSigma = readP16(p);
            m_boundingBox = readP16(p);
            m_closestPoint = readP16(p);
            // The count was already fetched through contourCountAt; the cursor just passes over
            // it.
            p += 2; // contour point count
        } else {
            m_centerPoint = readP32(p);
            m_centerPointSigma = readP32(p);
            m_courseAngle = memread<float>(p);
            m_courseAngleSigma = memread<float>(p);
            m_relativeVelocity = readP32(p);
            m_relativeVelocitySigma = readP32(p);
            m_absoluteVelocity = readP32(p);
            m_absoluteVelocitySigma = readP32(p);
            m_objectBox = readP32(p);
            m_objectBoxSigma = readP32(p);
            m_boundingBox = readP32(p);
            m_closestPoint = readP32(p);
            m_vehicleWLANid = memread<UINT64>(p);
            m_objectHeight = memread<float>(p);
            m_objectHeightSigma = memread<float>(p);
            m_objectMass = memread<UINT16>(p);
            p += 2; // contour point count
        }
    } else {
        // Forms 4 and 5 carry only the UTC part of the time, as NTP64, so the device time is
        // marked as not available.
        m_timestamp = DeviceSpecificTime(time_duration(boost::date_time::not_a_date_time),
                                         NTPTime::readNTP64(p));
        // The order differs from form 3 here: the time comes before the hidden status age, and the
        // quality before the classification age.
        m_hiddenStatusAge = memread<UINT16>(p);
        m_classification = static_cast<ObjectClassification>(memread<UINT8>(p));
        m_classificationQuality = memread<UINT8>(p) / 100.0f;
        m_classificationAge = memread<UINT32>(p);
        m_boundingBoxCenter = readP32(p);
        m_boundingBox = readP32(p);
        m_centerPoint = readP32(p);
        m_centerPointSigma = readP32(p);
        m_objectBox = readP32(p);
        m_objectBoxSigma = readP32(p);
        m_courseAngle = memread<float>(p);
        m_courseAngleSigma = memread<float>(p);
        m_relativeVelocity = readP32(p);
        m_relativeVelocitySigma = readP32(p);
        m_absoluteVelocity = readP32(p);
        m_absoluteVelocitySigma = readP32(p);
        m_vehicleWLANid = memread<UINT64>(p);
        m_objectHeight = memread<float>(p);
        m_objectHeightSigma = memread<float>(p);
        m_objectMass = memread<UINT16>(p);
        if (version == 5) {
            m_maxAbsoluteVelocity = memread<float>(p);
            m_normalizedMeanPointDist = memread<float>(p);
            m_totalTrackingDuration = memread<float>(p);
            m_totalTrackedPathLength = memread<float>(p);
        }
        p += 2; // contour point count and closest point index
    }

    // Older forms count the contour in 16 bits; an object keeps at most 255
    // points, the others are passed over.
    const std::size_t kept = std::min(n, kMaxContourPoints);
    if (kept < n) {
        VARD_TRACE(TLWarning) << "Object " << m_objectId << " has " << n
                              << " contour points, but an object holds at most " << kMaxContourPoints
                              << "; keeping the first " << kMaxContourPoints << "." << std::endl;
    }
    // Forms 1 and 2 store contour points compressed in 4 bytes, the others in 8.
    const UINT32 pointVersion = version <= 2 ? 1 : 2;
    const std::size_t pointSize = Point2D::getSerializedSize(pointVersion);
    const UINT8* q = rest;
    m_contourPoints.clear();
    m_contourPoints.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        Point2D point;
        point.read(q, pointVersion);
        m_contourPoints.push_back(point);
    }
    // Moves past the whole contour as sent, not just the kept points, because the form 2 trailer
    // follows the last point. With 300 points the trailer starts at byte 1200, while the loop
    // stopped at 1020.
    q = rest + n * pointSize;

    // Form 2 is form 1 with these fields added behind the contour; here the id has 32 bits,
    // against 64 in the later forms.
    if (version == 2) {
        m_vehicleWLANid = memread<UINT32>(q);
        m_objectHeight = decompressMeters(memread<INT16>(q));
        m_objectHeightSigma = decompressMeters(memread<INT16>(q));
        m_objectMass = memread<UINT16>(q);
    }

    if (indexed) {
        // Without contour points the index byte has no meaning and is ignored, whatever its value.
        if (n == 0) {
            m_closestPoint = Point2D();
        } else if (badIndex) {
            VARD_TRACE(TLWarning) << "Closest point index " << closestIndex << " of object " << m_objectId
                                  << " names none of its " << n << " contour points; using (0, 0)."
                                  << std::endl;
            m_closestPoint = Point2D();
        } else {
            // Within the kept points: a count byte cannot exceed 255.
            m_closestPoint = m_contourPoints[closestIndex];
        }
    }
}

// The fixed block is required first because the contour count lies inside it; only then is the
// total length known and taken in one piece. An index beyond the contour is repaired with a
// warning, not refused.
void Object::read(BodyReader& in, UINT32 version)
{
    const std::size_t fixed = fixedSize(version);
    in.require(fixed);
    const std::size_t n = contourCountAt(in.position(), version);
    const UINT8* p = in.take(fixed + restSize(n, version));
    decode(p, p + fixed, version, false);
}

// No length is passed, so the caller must guarantee that the complete object, contour included,
// lies at buffer. The pointer is moved behind the object only after decoding.
void Object::read(const UINT8*& buffer, UINT32 version)
{
    const std::size_t fixed = fixedSize(version);
    const std::size_t n = contourCountAt(buffer, version);
    decode(buffer, buffer + fixed, version, false);
    buffer += fixed + restSize(n, version);
}

// Collects all bytes before decoding, so a stream that ends early leaves the object as it was.
// Unlike the other two readers it is strict about the closest point index: std::out_of_range is
// thrown, by which time the object's bytes have been consumed.
std::istream& Object::read(std::istream& is, UINT32 version)
{
    const std::size_t fixed = fixedSize(version);
    // A stream that has only reached its end has eofbit but not failbit set; adding failbit lets a
    // caller that tests the stream see that no object was read.
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    // Only traces: istream::read has already set eofbit and failbit when it came up short.
    const auto endsEarly = [&is, version]() -> std::istream& {
        VARD_TRACE(TLError) << "Object of version " << version << " ends early in the stream." << std::endl;
        return is;
    };
    UINT8 fixedBytes[kLargestFixedPart];
    if (!is.read(reinterpret_cast<char*>(fixedBytes), static_cast<std::streamsize>(fixed))) {
        return endsEarly();
    }
    const std::size_t n = contourCountAt(fixedBytes, version);
    // At most 65535 points of 8 bytes: the buffer stays small.
    std::vector<UINT8> rest(restSize(n, version));
    // Length of the points alone. Form 1 has the same 4-byte points as form 2 but no trailer, so
    // its size serves to leave out the 10 trailing bytes, which are read separately below.
    const std::size_t contourBytes = restSize(n, version == 2 ? 1 : version);
    if (contourBytes > 0 &&
        !is.read(reinterpret_cast<char*>(rest.data()), static_cast<std::streamsize>(contourBytes))) {
        return endsEarly();
    }
    if (rest.size() > contourBytes &&
        !is.read(reinterpret_cast<char*>(rest.data() + contourBytes),
                 static_cast<std::streamsize>(rest.size() - contourBytes))) {
        return endsEarly();
    }
    decode(fixedBytes, rest.data(), version, true);
    return is;
}

// Finds the index that forms 4 and 5 store in place of the closest point. Among equal points the
// last one wins. An empty contour or a closest point that is not part of it gives 0, so in the
// latter case reading back yields the first contour point. The cast fits because write admits at
// most 255 points.
UINT8 Object::closestPointIndex() const
{
    std::size_t index = 0;
    for (std::size_t i = 0; i < m_contourPoints.size(); ++i) {
        if (m_contourPoints[i] == m_closestPoint) {
            index = i;
        }
    }
    return static_cast<UINT8>(index);
}

// Advances the caller's pointer past the object; the buffer must have room for
// getSerializedSize(version) bytes. An unsupported version or an oversized contour is refused
// before the first byte is written.
void Object::write(UINT8*& buffer, UINT32 version) const
{
    const std::size_t size = getSerializedSize(version);
    if (m_contourPoints.size() > kMaxContourPoints) {
        // The setters and readers keep this bound; a count byte must match the points.
        refuse(__LINE__, "Object holds more than 255 contour points and cannot be written.");
    }
    UINT8* const start = buffer;
    // A reference to the caller's pointer, so every memwrite moves it directly; start keeps the
    // origin for the size check at the end.
    UINT8*& p = buffer;
    memwrite(p, m_objectId);
    memwrite(p, m_flags);
    memwrite(p, m_objectAge);
    if (version == 3) {
        memwrite(p, m_hiddenStatusAge);
        m_timestamp.write(p);
        memwrite(p, static_cast<UINT8>(m_classification));
        memwrite(p, m_classificationAge);
        memwrite(p, qualityByte(m_classificationQuality));
        writeP32(p, m_centerPoint);
        writeP32(p, m_centerPointSigma);
        memwrite(p, m_courseAngle);
        memwrite(p, m_courseAngleSigma);
        writeP32(p, m_relativeVelocity);
        writeP32(p, m_relativeVelocitySigma);
        writeP32(p, m_absoluteVelocity);
        writeP32(p, m_absoluteVelocitySigma);
        writeP32(p, m_objectBox);
        writeP32(p, m_objectBoxSigma);
        writeP32(p, m_boundingBox);
        writeP32(p, m_closestPoint);
        memwrite(p, m_vehicleWLANid);
        memwrite(p, m_objectHeight);
        memwrite(p, m_objectHeightSigma);
        memwrite(p, massWord(m_objectMass));
        memwrite(p, static_cast<UINT16>(m_contourPoints.size()));
    } else {
        // Only the UTC part of the time goes into forms 4 and 5, while form 3 above writes the
        // full timestamp.
        NTPTime::writeNTP64(p, m_timestamp.getEquivalentUTC());
        memwrite(p, m_hiddenStatusAge);
        memwrite(p, static_cast<UINT8>(m_classification));
        memwrite(p, qualityByte(m_classificationQuality));
        memwrite(p, m_classificationAge);
        writeP32(p, m_boundingBoxCenter);
        writeP32(p, m_boundingBox);
        writeP32(p, m_centerPoint);
        writeP32(p, m_centerPointSigma);
        writeP32(p, m_objectBox);
        writeP32(p, m_objectBoxSigma);
        memwrite(p, m_courseAngle);
        memwrite(p, m_courseAngleSigma);
        writeP32(p, m_relativeVelocity);
        writeP32(p, m_relativeVelocitySigma);
        writeP32(p, m_absoluteVelocity);
        writeP32(p, m_absoluteVelocitySigma);
        memwrite(p, m_vehicleWLANid);
        memwrite(p, m_objectHeight);
        memwrite(p, m_objectHeightSigma);
        memwrite(p, massWord(m_objectMass));
        if (version == 5) {
            memwrite(p, m_maxAbsoluteVelocity);
            memwrite(p, m_normalizedMeanPointDist);
            memwrite(p, m_totalTrackingDuration);
            memwrite(p, m_totalTrackedPathLength);
        }
        memwrite(p, static_cast<UINT8>(m_contourPoints.size()));
        memwrite(p, closestPointIndex());
    }
    for (const Point2D& point : m_contourPoints) {
        writeP32(p, point);
    }
    // Catches a layout edited here without the matching change in fixedSize or restSize. It runs
    // after the bytes are written and the pointer has moved.
    if (static_cast<std::size_t>(p - start) != size) {
        refuse(__LINE__, "Object: wrote " + std::to_string(p - start) + " bytes instead of " + std::to_string(size));
    }
}

// The object is encoded completely in memory before the stream is touched, so a refusal while
// encoding leaves no partial output. An unsupported version throws even when the stream has
// already failed, as the size is asked for first.
std::ostream& Object::write(std::ostream& os, UINT32 version) const
{
    const std::size_t size = getSerializedSize(version);
    if (!os.good()) {
        return os;
    }
    // Room for 404 bytes: a form 5 object with up to 32 contour points is encoded on the stack,
    // and one with 33 needs 412 and takes the vector.
    UINT8 small[kLargestFixedPart + 8 * 32];
    std::vector<UINT8> large;
    UINT8* start = small;
    if (size > sizeof(small)) {
        large.resize(size);
        start = large.data();
    }
    UINT8* p = start;
    write(p, version);
    // Writes straight to the stream buffer as one block; a short count is reported through the
    // stream state.
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(start), static_cast<std::streamsize>(size)) !=
        static_cast<std::streamsize>(size)) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

// --- comparison and text --------------------------------------------------------------

bool Object::operator==(const Object& other) const
{
    const bool same = m_objectId == other.m_objectId && m_flags == other.m_flags &&
                      m_objectAge == other.m_objectAge && m_hiddenStatusAge == other.m_hiddenStatusAge &&
                      m_classification == other.m_classification &&
                      m_classificationAge == other.m_classificationAge && m_timestamp == other.m_timestamp &&
                      m_classificationQuality == other.m_classificationQuality &&
                      m_courseAngle == other.m_courseAngle && m_courseAngleSigma == other.m_courseAngleSigma &&
                      m_objectHeight == other.m_objectHeight &&
                      m_objectHeightSigma == other.m_objectHeightSigma && m_objectMass == other.m_objectMass &&
                      m_centerPoint == other.m_centerPoint && m_centerPointSigma == other.m_centerPointSigma &&
                      m_relativeVelocity == other.m_relativeVelocity &&
                      m_relativeVelocitySigma == other.m_relativeVelocitySigma &&
                      m_absoluteVelocity == other.m_absoluteVelocity &&
                      m_absoluteVelocitySigma == other.m_absoluteVelocitySigma &&
                      m_objectBox == other.m_objectBox && m_objectBoxSigma == other.m_objectBoxSigma &&
                      m_boundingBoxCenter == other.m_boundingBoxCenter &&
                      m_boundingBox == other.m_boundingBox && m_closestPoint == other.m_closestPoint &&
                      m_contourPoints.size() == other.m_contourPoints.size();
    if (!same) {
        return false;
    }
    // The sizes were found equal above, so one index serves both contours.
    for (std::size_t i = 0; i < m_contourPoints.size(); ++i) {
        if (!(m_contourPoints[i] == other.m_contourPoints[i])) {
            return false;
        }
    }
    // The four statistics exist only in form 5. Whether they count therefore depends on the
    // serialization version currently set for object lists, and the same two objects can compare
    // equal under version 4 and different under version 5.
    if (ObjectList::internal_getSerializationVersion() >= 5) {
        // NaN is unequal to itself, so two maxima that are both unset need the explicit test to
        // count as the same.
        const bool sameMax = m_maxAbsoluteVelocity == other.m_maxAbsoluteVelocity ||
                             (isNaN(m_maxAbsoluteVelocity) && isNaN(other.m_maxAbsoluteVelocity));
        return sameMax && m_normalizedMeanPointDist == other.m_normalizedMeanPointDist &&
               m_totalTrackingDuration == other.m_totalTrackingDuration &&
               m_totalTrackedPathLength == other.m_totalTrackedPathLength;
    }
    return true;
}

// Gathers the members as text under fixed keys; toString prints the result. Floats pass through
// text and are therefore rounded to six significant digits, so the values are meant for display
// and not for an exact round trip.
ConfigValues Object::toConfigValues() const
{
    ConfigValues values;
    values["objectId"] = text(m_objectId);
    values["flags"] = text(m_flags);
    values["objectAge"] = text(m_objectAge);
    values["hiddenStatusAge"] = text(m_hiddenStatusAge);
    values["timestamp"] = m_timestamp.toString();
    values["classification"] = objectClassificationToString(m_classification);
    values["classificationAge"] = text(m_classificationAge);
    values["classificationQuality"] = text(m_classificationQuality);
    values["centerPoint"] = m_centerPoint.toString();
    values["centerPointSigma"] = m_centerPointSigma.toString();
    values["courseAngle"] = text(m_courseAngle);
    values["courseAngleSigma"] = text(m_courseAngleSigma);
    values["relativeVelocity"] = m_relativeVelocity.toString();
    values["relativeVelocitySigma"] = m_relativeVelocitySigma.toString();
    values["absoluteVelocity"] = m_absoluteVelocity.toString();
    values["absoluteVelocitySigma"] = m_absoluteVelocitySigma.toString();
    values["objectBox"] = m_objectBox.toString();
    values["objectBoxSigma"] = m_objectBoxSigma.toString();
    values["boundingBox"] = m_boundingBox.toString();
    values["closestPoint"] = m_closestPoint.toString();
    values["contourPointsNum"] = std::to_string(m_contourPoints.size());
    values["contourPoints"] = m_contourPoints.toString(6);
    values["vehicleWLANid"] = text(m_vehicleWLANid);
    values["objectHeight"] = text(m_objectHeight);
    values["objectHeightSigma"] = text(m_objectHeightSigma);
    values["objectMass"] = text(m_objectMass);
    values["maxAbsoluteVelocity"] = text(m_maxAbsoluteVelocity);
    values["normalizedMeanPointDist"] = text(m_normalizedMeanPointDist);
    values["totalTrackingDuration"] = text(m_totalTrackingDuration);
    values["totalTrackedPathLength"] = text(m_totalTrackedPathLength);
    return values;
}

std::string Object::toString() const
{
    return toConfigValues().toString();
}

const char* Object::objectClassificationToString(ObjectClassification c)
{
    const ClassificationName* entry = findClassification(c);
    // "<unknown>" marks a value without a table row and differs from "Unknown", the name of a
    // regular class.
    return entry ? entry->name : "<unknown>";
}

const char* Object::objectClassificationToShortString(ObjectClassification c)
{
    const ClassificationName* entry = findClassification(c);
    return entry ? entry->shortName : "<unknown>";
}

// The number keeps values without a name apart: a class byte of 200 without a row gives "<unknown>
// (200)".
std::string Object::objectClassificationToStringWithNum(ObjectClassification c)
{
    return std::string(objectClassificationToString(c)) + " (" + std::to_string(static_cast<UINT32>(c)) + ")";
}

// Accepts the long and the short name, so "Pedestrian" and "Ped" give the same class. The
// comparison is exact, including case and the space in "Manual Forklift". Text that matches
// nothing, the empty string included, gives Unknown without a trace.
Object::ObjectClassification Object::stringToObjectClassification(const std::string& name)
{
    for (const ClassificationName& entry : kClassificationNames) {
        if (name == entry.name || name == entry.shortName) {
            return entry.value;
        }
    }
    return Unknown;
}

} // namespace vard::research
