/*
 * Fills points, shapes, times, scan and object data and messages with random values for the tests,
 * one randgen overload per type. The larger overloads build on the smaller ones, and the values
 * come one after another from the getrand functions, so the order of the draws decides which value
 * lands in which field: moving or adding a field changes what follows it in a seeded run. An n
 * passed to a list overload is an exclusive upper limit, not a length, and the list may come out
 * empty. Dates are spread around the clock set with setRandgenClock.
 */
#include "research/testdata/RandomGenerators.hpp"
#include "research/measurements/InventoryResponseExtended.hpp"
#include "research/measurements/RapidgoInventory.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/recording/SerializableFactory.hpp"

#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace vard::research::unittests {

namespace {

// Kept inside a function so that it exists whenever it is first asked for. It has no lock, so it
// is to be set before other threads draw dates.
UtcClock& randgenClock()
{
    static UtcClock clock;
    return clock;
}

// With no clock set the real UTC time is used, and dates then differ from run to run even with the
// same seed.
ptime now()
{
    const UtcClock& clock = randgenClock();
    return clock ? clock() : universalTime();
}

// Uniform in [-s/2, s/2).
double span(double s)
{
    return (getrand() - 0.5) * s;
}

// 0 to n - 1; 0 when n is 0.
UINT32 count(UINT32 n)
{
    // The cast cuts the fraction off: with n = 12 a draw of 0.99 gives 11.88 and so 11.
    return static_cast<UINT32>(getrand() * n);
}

// A random angle in single precision. Draws just below pi would round up to
// the float pi, which the [-pi, pi) setters refuse; those keep the largest
// float below it.
float angleF()
{
    float a = static_cast<float>(getrandRadians());
    constexpr float pi = std::numbers::pi_v<float>;
    if (a >= pi) {
        a = std::nextafter(pi, 0.0f);
    }
    return a;
}

float quantizedAngle()
{
    return quantizeRadians(angleF());
}

// A duration of at least 1 ms: setters want an end strictly after the start.
time_duration positiveMilliseconds(UINT16 ms)
{
    return boost::posix_time::milliseconds(ms == 0 ? 1 : ms);
}

// The device part is not_a_date_time, so only UTC is given. That part goes through NTPTime and
// back and has thus already taken the rounding of the conversion.
DeviceSpecificTime utcOnlyTime()
{
    const ptime utc = randgenT<NTPTime>().toPtime();
    return DeviceSpecificTime(time_duration(boost::posix_time::not_a_date_time), utc);
}

// Here n is the exact length; callers that want a random one pass count(n). Elements already in
// the list are overwritten too.
template <class List>
void resizeAndFill(List& list, UINT32 n)
{
    list.resize(n);
    for (auto& element : list) {
        randgen(element);
    }
}

} // namespace

// A fixed clock together with a seeded generator repeats the dates as well; an empty clock brings
// the real time back.
void setRandgenClock(UtcClock clock)
{
    randgenClock() = std::move(clock);
}

// --- points and vectors ----------------------------------------------------------

void randgen(Point2D& p, bool unsignedValues)
{
    // Unsigned values lie in [0, 10000), the others in [-10000, 10000). The cast to float may
    // round a draw near the top up to 10000 itself.
    if (unsignedValues) {
        const auto x = static_cast<float>(getrand() * 10000.0);
        const auto y = static_cast<float>(getrand() * 10000.0);
        p.setXY(x, y);
    } else {
        const auto x = static_cast<float>(span(20000.0));
        const auto y = static_cast<float>(span(20000.0));
        p.setXY(x, y);
    }
}

namespace {
double coordinate(bool unsignedValues)
{
    return unsignedValues ? getrand() * 10000.0 : span(20000.0);
}
} // namespace

void randgen(Point3D& p, bool unsignedValues)
{
    // Three statements rather than three constructor arguments, whose order of evaluation the
    // language leaves open.
    const double x = coordinate(unsignedValues);
    const double y = coordinate(unsignedValues);
    const double z = coordinate(unsignedValues);
    p = Point3D(x, y, z);
}

void randgen(Point3DFloat& p, bool unsignedValues)
{
    const auto x = static_cast<float>(coordinate(unsignedValues));
    const auto y = static_cast<float>(coordinate(unsignedValues));
    const auto z = static_cast<float>(coordinate(unsignedValues));
    p = Point3DFloat(x, y, z);
}

void randgen(std::vector<double>& values, UINT32 n, bool unsignedValues)
{
    // With n = 10 there are 0 to 9 values, and with n = 1 the result is always empty.
    values.resize(count(n));
    for (double& v : values) {
        v = unsignedValues ? getrand() * 1000000.0 : span(2000000.0);
    }
}

void randgen(std::vector<Point2D>& points, UINT32 n)
{
    points.resize(count(n));
    for (Point2D& p : points) {
        randgen(p, false);
    }
}

void randgen(Polygon2D& polygon, UINT32 n)
{
    polygon.resize(count(n));
    for (Point2D& p : polygon) {
        randgen(p, false);
    }
}

void randgen(std::vector<Point3D>& points, UINT32 n)
{
    points.resize(count(n));
    for (Point3D& p : points) {
        randgen(p, false);
    }
}

void randgen(Polygon3D& polygon, UINT32 n)
{
    // The cast selects the overload for the plain vector; without it this function would call
    // itself without end.
    randgen(static_cast<std::vector<Point3D>&>(polygon), n);
}

// --- shapes, poses and positions -------------------------------------------------

void randgen(Box2D& box)
{
    box.setCenter(randgenT<Point2D>());
    box.setSize(randgenU<Point2D>());
    box.setRotation(quantizedAngle());
}

void randgen(Ellipse2D& ellipse)
{
    ellipse.setCenter(randgenT<Point2D>());
    ellipse.setRadius(randgenU<Point2D>());
    ellipse.setRotation(quantizedAngle());
}

void randgen(Position3D& pose)
{
    const double yaw = getrandRadians();
    const double pitch = getrandRadians();
    const double roll = getrandRadians();
    pose.setYawAngle(yaw);
    pose.setPitchAngle(pitch);
    pose.setRollAngle(roll);
    pose.setPoint(randgenT<Point3D>());
}

void randgen(MountingPosition& pose)
{
    pose = MountingPosition(randgenT<Position3D>());
}

void randgen(PositionWGS84& position)
{
    position.setDeviceID(getrandUINT8());
    position.setDeviceSpecificTime(randgenT<DeviceSpecificTime>());
    // Latitude covers half a turn, [-pi/2, pi/2), while longitude covers a full one.
    position.setLatitudeInRad(span(std::numbers::pi));
    position.setLatitudeSigmaInMeter(getrand() * 100.0);
    position.setLongitudeInRad(getrandRadians());
    position.setLongitudeSigmaInMeter(getrand() * 100.0);
    position.setAltitudeInMeterMSL(span(200000.0));
    position.setAltitudeSigmaInMeterMSL(getrand() * 100.0);
    position.setCourseAngleInRad(getrandRadians());
    position.setCourseAngleSigmaInRad(getrand() * 10.0);
    position.setYawAngleInRad(getrandRadians());
    position.setYawAngleSigmaInRad(getrand() * 10.0);
    position.setPitchAngleInRad(getrandRadians());
    position.setPitchAngleSigmaInRad(getrand() * 10.0);
    position.setRollAngleInRad(getrandRadians());
    position.setRollAngleSigmaInRad(getrand() * 10.0);
    // Gives 0 to 11. The cast checks nothing, so the 12 has to follow the enum if its values
    // change.
    position.setSource(static_cast<PositionWGS84::SourceType>(count(12)));
}

// --- times and text --------------------------------------------------------------

void randgen(ptime& t)
{
    // Each draw on its own line: the order of the draws must not depend on
    // the compiler's order of evaluation.
    const UINT32 plusSeconds = count(10000000);
    const UINT32 minusSeconds = count(10000000);
    const UINT32 plusMs = count(1000);
    const UINT32 minusMs = count(1000);
    // Adding one draw and taking off another spreads the time to both sides of now, by up to about
    // 115.7 days (10000000 s), with small distances more likely than large ones. Adding 3 s and
    // taking off 5 s gives 2 s before now.
    t = now() + boost::posix_time::seconds(plusSeconds) - boost::posix_time::seconds(minusSeconds) +
        boost::posix_time::milliseconds(plusMs) - boost::posix_time::milliseconds(minusMs);
}

void randgen(time_duration& d)
{
    // Just under 1000 s at most, in microseconds, added to whole seconds of either sign: -5 s and
    // 2000000 ticks give -3 s. The sum runs from -50000000 s to about 50001000 s.
    const UINT32 ticks = count(1000000000);
    const auto seconds = static_cast<long>(std::trunc(span(100000000.0)));
    d = boost::posix_time::seconds(seconds) + boost::posix_time::microseconds(ticks);
}

void randgen(NTPTime& t)
{
    t = NTPTime(randgenT<ptime>());
}

void randgen(DeviceSpecificTime& t)
{
    const ptime utc = randgenT<NTPTime>().toPtime();
    // As microseconds, 32 bits reach about 4295 s, so the device time stays below 72 minutes.
    const UINT32 deviceUs = getrandUINT32();
    t = DeviceSpecificTime(boost::posix_time::microseconds(deviceUs), utc);
}

void randgen(std::string& text)
{
    text.resize(count(10000));
    for (char& c : text) {
        // Gives the codes 1 to 126: a draw of 0 gives 1, and one just below 1 gives 126.99, cut to
        // 126. The text thus holds no zero byte that would end it early as a C string and nothing
        // outside ASCII, but control characters such as line breaks do occur.
        c = static_cast<char>(static_cast<int>(getrand() * 126.0 + 1.0));
    }
}

// --- scan and object data --------------------------------------------------------

void randgen(ScanPoint& point)
{
    point.setPoint3D(randgenT<Point3D>(), true);
    point.setEchoWidth(static_cast<float>(getrand()));
    point.setDeviceID(getrandUINT8());
    point.setChannel(getrandUINT8());
    point.setSubchannel(getrandUINT8());
    point.setTimeOffset(boost::posix_time::milliseconds(getrandUINT32()));
    point.setSegmentId(getrandUINT16());
    point.setFlags(getrandUINT16());
}

void randgen(ScannerInfo& info)
{
    info.setDeviceID(getrandUINT8());
    info.setScannerType(static_cast<UINT8>(getrandUINT8() & 0x3F));
    info.setScanNumber(getrandUINT16());
    info.setScannerStatus(getrandUINT32());
    // The two angles are drawn independently, so the end may lie below the start.
    info.setStartAngle(angleF());
    info.setEndAngle(angleF());
    const ptime start = randgenT<ptime>();
    // The end is built from the start, 1 to 65535 ms later, and cannot come before it.
    info.setTimestamps(start, start + positiveMilliseconds(getrandUINT16()));
    const ptime deviceStart = randgenT<ptime>();
    info.setDeviceTimestamps(deviceStart, deviceStart + positiveMilliseconds(getrandUINT16()));
    info.setScanFrequency(static_cast<float>(getrand() * 50.0));
    info.setBeamTilt(angleF());
    info.setScanFlags(getrandUINT32());
    info.setOperatingHours(0x01020304);
    info.setMountingPosition(randgenT<MountingPosition>());
}

void randgen(Scan& scan, UINT32 n)
{
    scan.setFlags(getrandUINT32());
    scan.setScanNumber(getrandUINT16());
    const DeviceSpecificTime start = utcOnlyTime();
    scan.setStartTimestamp(start);
    // Gives 1 to 1999 ms; the + 1 keeps the end after the start.
    const UINT32 durationMs = count(1999) + 1;
    scan.setEndTimestamp(DeviceSpecificTime(time_duration(boost::posix_time::not_a_date_time),
                                            start.getEquivalentUTC() + boost::posix_time::milliseconds(durationMs)));

    Scan::PointList& points = scan.getPointList();
    points.resize(count(n));
    for (ScanPoint& p : points) {
        randgen(p);
    }

    // One to five scanners, never none.
    ScannerInfoVector infos(count(5) + 1);
    std::vector<UINT8> ids;
    for (ScannerInfo& info : infos) {
        // An info whose device ID is already taken is drawn again as a whole, which keeps the IDs
        // within a scan distinct. At most four of 256 IDs are taken, so repeats are rare, but each
        // one uses up further draws.
        do {
            randgen(info);
        } while (std::find(ids.begin(), ids.end(), info.getDeviceID()) != ids.end());
        ids.push_back(info.getDeviceID());
    }
    scan.setScannerInfos(infos);
}

void randgen(Object& object)
{
    object.setObjectId(getrandUINT16());
    object.setFlags(getrandUINT16());
    object.setObjectAge(getrandUINT32());
    object.setHiddenStatusAge(getrandUINT16());
    object.setTimestamp(utcOnlyTime());
    object.setClassification(static_cast<Object::ObjectClassification>(count(12)));
    object.setClassificationAge(getrandUINT32());
    // Whole hundredths from 0 to 1, both ends included: 0.567 becomes 56.7, rounds to 57 and is
    // stored as 0.57.
    object.setClassificationQuality(static_cast<float>(std::round(getrand() * 100.0) * 0.01));
    object.setCenterPoint(randgenT<Point2D>());
    object.setCenterPointSigma(randgenU<Point2D>());
    object.setCourseAngle(angleF());
    object.setCourseAngleSigma(static_cast<float>(getrand() * 100.0));
    object.setRelativeVelocity(randgenT<Point2D>());
    object.setRelativeVelocitySigma(randgenU<Point2D>());
    object.setAbsoluteVelocity(randgenT<Point2D>());
    object.setAbsoluteVelocitySigma(randgenU<Point2D>());
    object.setObjectBox(randgenU<Point2D>());
    object.setObjectBoxSigma(randgenU<Point2D>());
    object.setBoundingBox(randgenU<Point2D>());
    object.setBoundingBoxCenter(randgenT<Point2D>());
    Polygon2D contour;
    // Limited twice: count(20) gives a limit of 0 to 19, and the overload draws a length below
    // that, so 18 points are the most and short contours are frequent.
    randgen(contour, count(20));
    object.setContourPoints(contour);
    // An empty contour has no point to pick, and indexing it would read out of bounds. Otherwise
    // the closest point is one of the contour's own.
    if (contour.empty()) {
        object.setClosestPoint(Point2D(0.0f, 0.0f));
    } else {
        object.setClosestPoint(contour[count(static_cast<UINT32>(contour.size()))]);
    }
    object.setVehicleWLANid(getrandUINT32());
    object.setObjectHeight(static_cast<float>(getrand() * 1000.0));
    object.setObjectHeightSigma(static_cast<float>(getrand() * 10000.0));
    object.setObjectMass(getrandUINT16());
}

void randgen(ObjectList& list, UINT32 n)
{
    resizeAndFill(list, count(n));
    list.setTimestamp(randgenT<ptime>());
    list.setDeviceID(getrandUINT8());
}

void randgen(TrackedObject3D& object)
{
    // Starts from a complete random Object; the centre and the box are then drawn again in three
    // dimensions.
    object = TrackedObject3D(randgenT<Object>());
    object.setCenterPoint(randgenT<Point3DFloat>());
    object.setObjectBox(randgenU<Point3DFloat>());
}

void randgen(TrackedObject3DList& list, UINT32 n)
{
    resizeAndFill(list, count(n));
    list.setTimestamp(randgenT<ptime>());
    list.setDeviceID(getrandUINT8());
}

void randgen(Object3D& object)
{
    const auto x = static_cast<float>(getrand() * 1000.0);
    const auto y = static_cast<float>(getrand() * 1000.0);
    const auto z = static_cast<float>(getrand() * 1000.0);
    object.setPosition(Object3D::Position(x, y, z));
    const float a1 = angleF();
    const float a2 = angleF();
    const float a3 = angleF();
    Object3D::Orientation orientation;
    orientation.setFromEulerAngles(a1, a2, a3);
    object.setOrientation(orientation);
    const auto dx = static_cast<float>(getrand() * 1000.0);
    const auto dy = static_cast<float>(getrand() * 1000.0);
    const auto dz = static_cast<float>(getrand() * 1000.0);
    object.setDiameterX(dx);
    object.setDiameterY(dy);
    object.setDiameterZ(dz);
}

void randgen(Object3DList& list, UINT32 n)
{
    list.setTimestamp(randgenT<ptime>());
    list.setDeviceID(getrandUINT8());
    resizeAndFill(list, count(n));
}

void randgen(LabeledObject& label)
{
    label.x = normalizeMeters(static_cast<float>(span(200.0)));
    label.y = normalizeMeters(static_cast<float>(span(200.0)));
    label.height = normalizeMeters(static_cast<float>(getrand() * 100.0));
    label.width = normalizeMeters(static_cast<float>(getrand() * 100.0));
    label.rotation = quantizedAngle();
    label.weight = getrandUINT8();
    label.tracking_id = getrandUINT16();
    UINT32 labelClass = count(21);
    // A draw of 7 to 9 or 15 to 19 is replaced by one from 0 to 4, so those low classes come up
    // more often. A 16 may become 3, while 14 and 20 stay.
    if ((labelClass >= 7 && labelClass <= 9) || (labelClass >= 15 && labelClass <= 19)) {
        labelClass = count(5);
    }
    label.classification = static_cast<UINT8>(labelClass);
}

void randgen(Image& image)
{
    // Both sides are multiples of 4, the width 0 to 796 and the height 0 to 596, so the pixel
    // count divides by 4 as memset_rand requires. Either may be 0, which gives an image without
    // pixels.
    const auto width = static_cast<UINT16>(4 * count(200));
    const auto height = static_cast<UINT16>(4 * count(150));
    std::vector<char> pixels(static_cast<std::size_t>(width) * height);
    memset_rand(pixels.data(), pixels.size());
    const DeviceSpecificTime time = randgenT<DeviceSpecificTime>();
    image.setGRAY8(reinterpret_cast<const UINT8*>(pixels.data()), width, height, time);
    image.setCamMountingPosition(randgenT<MountingPosition>());
    image.setCamHorizontalOpeningAngle(getrandRadians());
    image.setCamVerticalOpeningAngle(getrandRadians());
    image.setDeviceID(getrandUINT8());
}

// --- measurement and auxiliary data ----------------------------------------------

void randgen(CANMessage& message)
{
    message.setCANId(getrandUINT32() & 0x7FF, CANMessage::TypeStandard);
    message.setDeviceSpecificTime(randgenT<DeviceSpecificTime>());
    // Gives 0 to 7 bytes, and only the bytes within that length are set.
    const UINT32 length = count(8);
    message.setLength(length);
    message.setDeviceID(getrandUINT8());
    for (UINT32 i = 0; i < length; ++i) {
        message.setData(static_cast<CANMessage::ByteNumber>(i), getrandUINT8());
    }
}

void randgen(VehicleStateBasic& state)
{
    state.setX(span(20000.0));
    state.setY(span(20000.0));
    state.setZ(span(20000.0));
    state.setCourseAngle(angleF());
    state.setVelocity(static_cast<float>(span(100.0)));
    state.setYawRate(static_cast<float>(span(10.0)));
    state.setSteeringWheelAngle(static_cast<float>(span(10.0)));
    state.setSteerAngle(angleF());
    state.setCrossAcceleration(static_cast<float>(span(10.0)));
    state.setBlindPredictionAge(getrandUINT16());
    state.setTimestamp(randgenT<ptime>());
    state.setVehicleWidth(static_cast<float>(getrand() * 50.0));
    state.setMinTurningCircle(static_cast<float>(getrand() * 50.0));
    state.setVehicleFrontToFrontAxle(static_cast<float>(getrand() * 5.0));
    state.setFrontAxleToRearAxle(static_cast<float>(getrand() * 5.0));
    state.setRearAxleToVehicleRear(static_cast<float>(getrand() * 5.0));
    state.setRearAxleToOrigin(static_cast<float>(getrand() * 5.0));
    const auto c0 = static_cast<float>(getrand());
    const auto c1 = static_cast<float>(getrand());
    const auto c2 = static_cast<float>(getrand());
    const auto c3 = static_cast<float>(getrand());
    state.setSteerRatioCoeff(c0, c1, c2, c3);
    state.setCorrespondingScanNumber(getrandUINT32());
}

void randgen(Trajectory& trajectory, UINT32 n)
{
    trajectory.setTimestamp(randgenT<ptime>());
    trajectory.setDeviceID(getrandUINT8());
    resizeAndFill(trajectory, count(n));
}

void randgen(SystemState& state)
{
    for (std::size_t i = 0; i < state.size(); ++i) {
        // The mask limits each state to the values 0 to 3.
        state.set(static_cast<SystemState::DeviceCategory>(i),
                  static_cast<SystemState::StateValue>(getrandUINT8() & 3));
    }
}

void randgen(TagStruct& tag)
{
    // Gives 0 to 127 bytes: the shift turns a draw of 255 into 127.
    std::vector<UINT8> epc((getrandUINT8() >> 1) & 0x7F);
    for (UINT8& b : epc) {
        b = getrandUINT8();
    }
    tag.setEPC(epc);
    // Starts from the list the tag already holds and replaces only entry 0, so the other entries
    // of a reused tag keep their values.
    std::vector<INT16> rssis = tag.getRSSIs();
    if (rssis.empty()) {
        rssis.resize(TagStruct::kNumRSSIs, 0);
    }
    rssis[0] = static_cast<INT16>(getrandUINT16());
    tag.setRSSIs(rssis);
    tag.setAntennaMask(1);
}

void randgen(RapidgoInventory& inventory)
{
    resizeAndFill(inventory, getrandUINT8());
    inventory.setTimestamp(randgenT<ptime>());
}

void randgen(InventoryResponseExtended& response)
{
    std::string epc = randgenT<std::string>();
    // The text generator yields up to 9999 characters, so the cut to 255 is the usual case.
    if (epc.size() > 255) {
        epc.resize(255);
    }
    response.setEPC(epc);
    const auto rssi0 = static_cast<INT32>(getrandUINT32());
    const auto rssi1 = static_cast<INT32>(getrandUINT32());
    response.setRSSIs({rssi0, rssi1});
    response.setAntennaId(static_cast<INT16>(getrandUINT16()));
    response.setIncrement(static_cast<INT32>(getrandUINT32()));
    response.setFrequency(static_cast<INT64>(getrandUINT64()));
    response.setPhase(static_cast<INT16>(getrandUINT16()));
    response.setTimestamp(randgenT<ptime>());
}

namespace {
// Lies in [-1000, 1000) before normalizeMeters, a tenth of the range that Point2D draws from.
float shapeCoordinate()
{
    return normalizeMeters(static_cast<float>(span(2000.0)));
}
} // namespace

void randgen(LogBox2D& shape)
{
    shape.setMsg(randgenT<std::string>());
    const float cx = shapeCoordinate();
    const float cy = shapeCoordinate();
    const float sx = normalizeMeters(static_cast<float>(getrand() * 1000.0));
    const float sy = normalizeMeters(static_cast<float>(getrand() * 1000.0));
    Box2D& box = shape.getValue();
    box.setCenter(cx, cy);
    box.setSize(Point2D(sx, sy));
    box.setRotation(quantizedAngle());
}

void randgen(LogEllipse2D& shape)
{
    shape.setMsg(randgenT<std::string>());
    shape.getValue() = randgenT<Ellipse2D>();
}

void randgen(LogPoint2D& shape)
{
    shape.setMsg(randgenT<std::string>());
    const float x = shapeCoordinate();
    const float y = shapeCoordinate();
    shape.getValue().setXY(x, y);
}

void randgen(LogPolygon2D& shape)
{
    // The polygon is drawn before the message text, the other way round from the neighbouring
    // shapes, and a seeded run depends on that order.
    Polygon2D& polygon = shape.getValue();
    polygon.resize(count(20));
    for (Point2D& p : polygon) {
        const float x = shapeCoordinate();
        const float y = shapeCoordinate();
        p.setXY(x, y);
    }
    shape.setMsg(randgenT<std::string>());
}

void randgen(LogPolygon3D& shape)
{
    shape.setMsg(randgenT<std::string>());
    shape.getValue() = randgenT<Polygon3D>();
}

void randgen(LogBox2DList& list)
{
    randgen_SerializableVector(list);
}

void randgen(LogEllipse2DList& list)
{
    randgen_SerializableVector(list);
}

void randgen(LogPoint2DList& list)
{
    randgen_SerializableVector(list);
}

void randgen(LogPolygon2DList& list)
{
    randgen_SerializableVector(list);
}

void randgen(LogPolygon3DList& list)
{
    randgen_SerializableVector(list);
}

void randgen(SerializableFactoryInfo& info)
{
    // Takes what the factory reports about itself instead of filling the fields with drawn values.
    info = SerializableFactory().getFactoryInfo();
}

void memset_rand(char* buffer, std::size_t bytes)
{
    const std::size_t bytes_per_rand = sizeof(UINT32);
    const std::size_t num_bytes = bytes;
    const std::size_t num_rand_calls = num_bytes / bytes_per_rand;
    // The length has to be a multiple of 4 bytes. Where assert is compiled out, a rest of one to
    // three bytes keeps its old content: 10 bytes get two draws, which fill 8.
    assert(num_rand_calls * bytes_per_rand == num_bytes);
    for (std::size_t i = 0; i < num_rand_calls; ++i) {
        const UINT32 value = getrandUINT32();
        // memcpy copes with a buffer of any alignment, which a store through a UINT32 pointer
        // would not. The bytes land in the machine's own order, so one seed gives other bytes on a
        // machine with a different order.
        std::memcpy(buffer + i * bytes_per_rand, &value, bytes_per_rand);
    }
}

} // namespace vard::research::unittests
