/*
 * Decodes seven body layouts of a vehicle state into one object, encodes only the current layout,
 * and derives lengths, steer angles and the motion between two states. The pointer read limits the
 * byte count and hands over to readBody, which checks type and size before it takes the fields in
 * wire order. Fields that a form lacks keep the values they had. The course exists only as the yaw
 * of the orientation. A flag set by the 0x2801 form influences two getters and the comparison.
 */
#include "research/measurements/VehicleStateBasic.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

constexpr UINT16 kForm1 = DataTypeVehicleStateBasicObsolete1; // 0x2801, compressed
constexpr UINT16 kForm2 = DataTypeVehicleStateBasicObsolete2; // 0x2803
constexpr UINT16 kForm3 = DataTypeVehicleStateBasicObsolete3; // 0x2804
constexpr UINT16 kForm4 = DataTypeVehicleStateBasicObsolete4; // 0x2806
constexpr UINT16 kForm5 = DataTypeVehicleStateBasicObsolete5; // 0x2807
constexpr UINT16 kForm6 = DataTypeVehicleStateBasicObsolete6; // 0x2808
constexpr UINT16 kCurrent = DataTypeVehicleStateBasic;        // 0x2809

std::string typeText(UINT16 type)
{
    return hex(static_cast<UINT32>(type), 8, true);
}

// Positions of the older forms travel in units of 0.0001 m.
double readTenthMillimetres(BodyReader& in)
{
    // Widened to double before scaling: 123456 becomes 12.3456 m, and the 32-bit range ends near
    // 214748 m on either side.
    return static_cast<double>(in.read<INT32>()) * 0.0001;
}

float readCompressedMetres(BodyReader& in)
{
    return decompressMeters(in.read<INT16>());
}

float readCompressedRadiansValue(BodyReader& in)
{
    return decompressRadians(in.read<INT16>());
}

} // namespace

// NaN marks floats that have not been set, so derived lengths and steer angles come out as NaN
// until their inputs exist. The integers have no such marker and start at 0.
VehicleStateBasic::VehicleStateBasic()
    : m_velocity(NaN),
      m_yawRate(NaN),
      m_steeringWheelAngle(NaN),
      m_steerAngle(NaN),
      m_crossAcceleration(NaN),
      m_blindPredictionAge(0),
      m_vehicleWidth(NaN),
      m_minTurningCircle(NaN),
      m_vehicleFrontToFrontAxle(NaN),
      m_frontAxleToRearAxle(NaN),
      m_rearAxleToVehicleRear(NaN),
      m_rearAxleToOrigin(NaN),
      m_steerRatioCoeff{NaN, NaN, NaN, NaN},
      m_obsoleteForm(false),
      m_deviceId(0),
      m_correspondingScanNumber(0)
{
    setOrientation(0.0f, 0.0f, 0.0f);
}

VehicleStateBasic::VehicleStateBasic(UINT8 deviceId, UINT32 correspondingScanNumber) : VehicleStateBasic()
{
    m_deviceId = deviceId;
    m_correspondingScanNumber = correspondingScanNumber;
}

void VehicleStateBasic::set(const ptime& t, double x, double y, float courseAngle, float velocity, float yawRate,
                            float steeringWheelAngle, float crossAcceleration)
{
    set(t, x, y, 0.0, courseAngle, velocity, yawRate, steeringWheelAngle, crossAcceleration);
}

void VehicleStateBasic::set(const ptime& t, double x, double y, double z, float courseAngle, float velocity,
                            float yawRate, float steeringWheelAngle, float crossAcceleration)
{
    setTimestamp(t);
    setX(x);
    setY(y);
    setZ(z);
    setCourseAngle(courseAngle);
    m_velocity = velocity;
    m_yawRate = yawRate;
    m_steeringWheelAngle = steeringWheelAngle;
    m_crossAcceleration = crossAcceleration;
}

void VehicleStateBasic::setTimestamp(const ptime& t)
{
    // The device time is explicitly undefined, which also discards the device time of an earlier
    // read.
    m_timestamp.set(time_duration(boost::posix_time::not_a_date_time), t);
}

void VehicleStateBasic::setOrientation(float roll, float pitch, float yaw)
{
    m_orientation.setFromEulerAngles(roll, pitch, yaw);
}

void VehicleStateBasic::setCourseAngle(float courseAngle)
{
    setOrientation(getRollAngle(), getPitchAngle(), courseAngle);
}

// The value comes back unaltered despite the warning. Setting a new yaw rate does not end the
// warnings; successfully reading another form does.
float VehicleStateBasic::getYawRate() const
{
    if (m_obsoleteForm) {
        VARD_TRACE(TLWarning) << "Obsolete VehicleStateBasic data type used. Yaw rate can be erroneous!"
                              << std::endl;
    }
    return m_yawRate;
}

float VehicleStateBasic::getSteeringWheelAngle() const
{
    if (m_obsoleteForm) {
        VARD_TRACE(TLWarning)
            << "Obsolete VehicleStateBasic data type used. Steering wheel angle can be erroneous!" << std::endl;
    }
    return m_steeringWheelAngle;
}

float VehicleStateBasic::getVehicleLength() const
{
    return m_vehicleFrontToFrontAxle + m_frontAxleToRearAxle + m_rearAxleToVehicleRear;
}

// The origin's offset cancels against getOriginToVehicleRear: with 0.9, 2.8, 1.0 and an offset of
// 0.5 the results are 3.2 m and 1.5 m, together the length of 4.7 m.
float VehicleStateBasic::getOriginToVehicleFront() const
{
    return m_vehicleFrontToFrontAxle + m_frontAxleToRearAxle - m_rearAxleToOrigin;
}

float VehicleStateBasic::getOriginToVehicleRear() const
{
    return m_rearAxleToOrigin + m_rearAxleToVehicleRear;
}

void VehicleStateBasic::setSteerRatioCoeff(float c0, float c1, float c2, float c3)
{
    m_steerRatioCoeff[0] = c0;
    m_steerRatioCoeff[1] = c1;
    m_steerRatioCoeff[2] = c2;
    m_steerRatioCoeff[3] = c3;
}

// Horner's scheme works from the innermost bracket outwards. For c0 = 0, c1 = 0.5, c2 = 0, c3 =
// 0.25 and w = 2 the steps give 0.5, 1.5 and 3.
float VehicleStateBasic::calcSteerAngleFromSteeringWheelAngle(float steeringWheelAngle) const
{
    const double w = steeringWheelAngle;
    const double c0 = m_steerRatioCoeff[0];
    const double c1 = m_steerRatioCoeff[1];
    const double c2 = m_steerRatioCoeff[2];
    const double c3 = m_steerRatioCoeff[3];
    return static_cast<float>(c0 + w * (c1 + w * (c2 + w * c3)));
}

// The sizes follow from the fields readBody takes, so a changed field list needs a changed size
// here. The 0 for unknown types is what read and readBody test for.
std::size_t VehicleStateBasic::getFormSize(UINT16 dataType)
{
    switch (dataType) {
    case kForm1:
        return 30;
    case kForm2:
        return 40;
    case kForm3:
        return 46;
    case kForm4:
        return 86;
    case kForm5:
        return 87;
    case kForm6:
        return 139;
    case kCurrent:
        return kSerializedSize;
    default:
        return 0;
    }
}

void VehicleStateBasic::read(const UINT8*& p, const UmboDataHeader& header)
{
    const UINT16 type = header.getDataType();
    const std::size_t formSize = getFormSize(type);
    std::size_t size = header.getSizeOfThisMsg();
    // A 0x2801 body keeps its announced size, because readBody skips one of the wrong size whole.
    // For 0x2809 a size of 200 is cut to 143, while 100 stays and is refused there.
    if (formSize != 0 && type != kForm1) {
        size = std::min(size, formSize);
    }
    BodyReader in(p, size);
    readBody(in, header);
    // Reached only when readBody returns, so an exception leaves p at the start of the body.
    p += in.consumed();
}

void VehicleStateBasic::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const UINT16 type = header.getDataType();
    const std::size_t formSize = getFormSize(type);
    // An unknown type must be caught here: with a form size of 0, the size check below would
    // accept an empty body.
    if (formSize == 0) {
        const std::string text =
            "Unknown data type version for VehicleStateBasic: " + typeText(type) + ". Terminating.";
        VARD_TRACE(TLWarning) << text << std::endl;
        throw std::runtime_error(text);
    }
    // A 0x2801 body of another length is tolerated: its bytes are consumed so the caller moves
    // past it, and no member changes.
    if (type == kForm1 && in.remaining() != formSize) {
        in.skip(in.remaining());
        VARD_TRACE(TLWarning) << "Ignoring obsolete VehicleStateBasic data type " << typeText(type) << "!"
                              << std::endl;
        return;
    }
    // Every form has a fixed size: a body of another size is damaged, and is
    // refused before anything changes.
    if (in.remaining() != formSize) {
        throw exception::FormatException("a VehicleStateBasic body of data type " + typeText(type) + " is " +
                                         std::to_string(formSize) + " bytes long, but " +
                                         std::to_string(in.remaining()) + " bytes were given");
    }

    m_timestamp.read(in);
    // Two 4-byte positions and five 16-bit values follow the 12-byte timestamp: 12 + 8 + 10 = 30.
    // Height, roll and pitch are not transmitted here.
    if (type == kForm1) {
        setX(readTenthMillimetres(in));
        setY(readTenthMillimetres(in));
        setCourseAngle(readCompressedRadiansValue(in));
        m_velocity = readCompressedMetres(in);
        m_yawRate = readCompressedRadiansValue(in);
        m_steeringWheelAngle = readCompressedRadiansValue(in);
        m_crossAcceleration = readCompressedMetres(in);
        m_obsoleteForm = true;
        return;
    }

    // These two forms replace the whole position and quaternion. They differ only in the trailing
    // scan number, 139 + 4 = 143 bytes, which 0x2808 leaves untouched.
    if (type == kForm6 || type == kCurrent) {
        m_deviceId = in.read<UINT8>();
        m_position.read(in);
        m_orientation.read(in);
        readMotion(in);
        m_steerAngle = in.read<float>();
        m_blindPredictionAge = in.read<UINT16>();
        readGeometry(in);
        if (type == kCurrent) {
            m_correspondingScanNumber = in.read<UINT32>();
        }
        m_obsoleteForm = false;
        return;
    }

    if (type == kForm5) {
        m_deviceId = in.read<UINT8>();
    }
    setX(readTenthMillimetres(in));
    setY(readTenthMillimetres(in));
    setCourseAngle(in.read<float>());
    readMotion(in);
    // 0x2803 ends after the motion values: 12 + 8 + 4 + 16 = 40 bytes. The later forms add a float
    // and a 16-bit age, which makes 46 for 0x2804.
    if (type != kForm2) {
        m_steerAngle = in.read<float>();
        m_blindPredictionAge = in.read<UINT16>();
    }
    if (type == kForm4 || type == kForm5) {
        readGeometry(in);
    }
    m_obsoleteForm = false;
}

void VehicleStateBasic::readMotion(BodyReader& in)
{
    m_velocity = in.read<float>();
    m_yawRate = in.read<float>();
    m_steeringWheelAngle = in.read<float>();
    m_crossAcceleration = in.read<float>();
}

void VehicleStateBasic::readGeometry(BodyReader& in)
{
    m_vehicleWidth = in.read<float>();
    m_minTurningCircle = in.read<float>();
    m_vehicleFrontToFrontAxle = in.read<float>();
    m_frontAxleToRearAxle = in.read<float>();
    m_rearAxleToVehicleRear = in.read<float>();
    m_rearAxleToOrigin = in.read<float>();
    for (float& c : m_steerRatioCoeff) {
        c = in.read<float>();
    }
}

// The field order must match the 0x2809 branch of readBody, and the caller must provide room for
// 12 + 1 + 64 + 16 + 6 + 40 + 4 = 143 bytes. A state read from an older form also goes out in this
// layout.
void VehicleStateBasic::writeBody(UINT8*& p) const
{
    m_timestamp.write(p);
    memwrite<UINT8>(p, m_deviceId);
    m_position.write(p);
    m_orientation.write(p);
    memwrite<float>(p, m_velocity);
    memwrite<float>(p, m_yawRate);
    memwrite<float>(p, m_steeringWheelAngle);
    memwrite<float>(p, m_crossAcceleration);
    memwrite<float>(p, m_steerAngle);
    memwrite<UINT16>(p, m_blindPredictionAge);
    memwrite<float>(p, m_vehicleWidth);
    memwrite<float>(p, m_minTurningCircle);
    memwrite<float>(p, m_vehicleFrontToFrontAxle);
    memwrite<float>(p, m_frontAxleToRearAxle);
    memwrite<float>(p, m_rearAxleToVehicleRear);
    memwrite<float>(p, m_rearAxleToOrigin);
    for (float c : m_steerRatioCoeff) {
        memwrite<float>(p, c);
    }
    memwrite<UINT32>(p, m_correspondingScanNumber);
}

// A default-constructed state is unequal even to its own copy, because of its NaN members.
// Matching values are not enough when just one side came from a 0x2801 body.
bool VehicleStateBasic::operator==(const VehicleStateBasic& o) const
{
    return m_timestamp == o.m_timestamp && m_position == o.m_position && m_orientation == o.m_orientation &&
           m_velocity == o.m_velocity && m_yawRate == o.m_yawRate &&
           m_steeringWheelAngle == o.m_steeringWheelAngle && m_steerAngle == o.m_steerAngle &&
           m_crossAcceleration == o.m_crossAcceleration && m_blindPredictionAge == o.m_blindPredictionAge &&
           m_vehicleWidth == o.m_vehicleWidth && m_minTurningCircle == o.m_minTurningCircle &&
           m_vehicleFrontToFrontAxle == o.m_vehicleFrontToFrontAxle &&
           m_frontAxleToRearAxle == o.m_frontAxleToRearAxle &&
           m_rearAxleToVehicleRear == o.m_rearAxleToVehicleRear && m_rearAxleToOrigin == o.m_rearAxleToOrigin &&
           m_steerRatioCoeff[0] == o.m_steerRatioCoeff[0] && m_steerRatioCoeff[1] == o.m_steerRatioCoeff[1] &&
           m_steerRatioCoeff[2] == o.m_steerRatioCoeff[2] && m_steerRatioCoeff[3] == o.m_steerRatioCoeff[3] &&
           m_obsoleteForm == o.m_obsoleteForm;
}

// Uses m_yawRate directly, so printing a state from a 0x2801 body does not set off the warning in
// getYawRate.
std::string VehicleStateBasic::toString() const
{
    std::ostringstream os;
    os << "Timestamp: " << vard::research::to_iso_extended_string(getTimestamp()) << " ";
    os << "Yaw aka. CourseAngle[deg]: " << radToDeg(getCourseAngle()) << " ";
    os << "RollAngle[deg]: " << radToDeg(getRollAngle()) << " ";
    os << "PitchAngle[deg]: " << radToDeg(getPitchAngle()) << " ";
    os << "Velocity: " << m_velocity << " ";
    os << "YawRate[deg/s]: " << radToDeg(m_yawRate) << " ";
    os << "x: " << getX() << " ";
    os << "y: " << getY() << " ";
    os << "z: " << getZ() << " ";
    os << "Corresp. ScanNum.: " << m_correspondingScanNumber << " ";
    os << "DeviceID: " << static_cast<unsigned>(m_deviceId) << " ";
    return os.str();
}

std::string VehicleStateBasic::getInfo() const
{
    return Serializable::getInfo() + "DeviceID: " + std::to_string(static_cast<unsigned>(m_deviceId)) + " " +
           toString();
}

// --- relative motion -------------------------------------------------------------

VehicleStateBasic::RelativeWorld::RelativeWorld(const VehicleStateBasic& current,
                                                const VehicleStateBasic& reference)
    : m_deltaT(boost::posix_time::not_a_date_time),
      m_deltaPos(static_cast<float>(current.getX() - reference.getX()),
                 static_cast<float>(current.getY() - reference.getY())),
      m_deltaZ(current.getZ() - reference.getZ()),
      m_deltaCourse(normalizeRadians(current.getCourseAngle() - reference.getCourseAngle())),
      m_deltaPitch(normalizeRadians(current.getPitchAngle() - reference.getPitchAngle())),
      m_deltaRoll(normalizeRadians(current.getRollAngle() - reference.getRollAngle()))
{
    // Without two valid timestamps the difference stays not_a_date_time, which isValid and
    // getDeltaT test for; the spatial differences are filled either way.
    if (current.hasValidTimestamp() && reference.hasValidTimestamp()) {
        const ptime now = current.getTimestamp();
        const ptime then = reference.getTimestamp();
        m_deltaT = now - then;
        // Only the times of day enter the unwrapping, and its result is taken only if defined and
        // positive; otherwise the negative difference stays.
        if (now < then) {
            // Times that wrapped like a 32-bit microsecond clock.
            const time_duration unwrapped = diff_unwrap(now.time_of_day(), then.time_of_day());
            if (!unwrapped.is_special() && unwrapped > time_duration(0, 0, 0)) {
                m_deltaT = unwrapped;
            }
        }
    }
}

float VehicleStateBasic::RelativeWorld::getDeltaT() const
{
    // A special duration has no usable microsecond count. The 0 returned is the same as for equal
    // timestamps, so isValid has to tell the two apart.
    if (m_deltaT.is_not_a_date_time()) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(m_deltaT.total_microseconds()) * 1e-6);
}

bool VehicleStateBasic::RelativeWorld::isValid() const
{
    return !m_deltaT.is_not_a_date_time();
}

VehicleStateBasic::RelativeVehicle::RelativeVehicle(const VehicleStateBasic& current,
                                                    const VehicleStateBasic& reference)
    : RelativeWorld(current, reference)
{
    // The base class has already stored the world difference, which is turned back by the
    // reference course. With a course of pi/2, a world offset of (0, 5) becomes about (5, 0), five
    // metres ahead.
    m_deltaPos = m_deltaPos.rotated(-reference.getCourseAngle());
}

} // namespace vard::research
