/*
 * Ties the floats of a mounting record, and a camera's two opening angles, to named configuration
 * parameters of a Configurable. Each function hands over references to storage owned by the
 * caller, together with a default written as text with its unit. A driver calls them while it is
 * being constructed, before it applies its configured values: Opal binds its own m_mounting member
 * first and then calls fillValuesValidateOrExcept.
 */
#include "research/devices/MountingParameters.hpp"

#include "research/config/Configurable.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/runtime/UnitMap.hpp"

namespace vard::research::devices {

namespace {
using MountingParamAngle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
using MountingParamLength = ParamFloatT<Param::Length, units::LengthUnitMap>;
} // namespace

// Shares the names OffsetX, OffsetY and OffsetZ with defineVehicleMountingParameters, so the two
// are alternatives for one object. Here the angles come before the shifts; there the shifts come
// first.
void defineOffsetMountingParameters(Configurable& object, MountingParameters& mounting)
{
    object.define<MountingParamAngle>("HAngleOffset", mounting.yaw,
                                      "Mounting position offset: Horizontal angle offset (yaw angle).", "0 deg");
    object.define<MountingParamAngle>("VAngleOffset", mounting.pitch,
                                      "Mounting position offset: Vertical angle offset (pitch angle).", "0 deg");
    object.define<MountingParamAngle>("RAngleOffset", mounting.roll, "Mounting position offset: Roll angle offset.",
                                      "0 deg");
    object.define<MountingParamLength>("OffsetX", mounting.x, "Mounting position offset: Shift in x-direction", "0 cm");
    object.define<MountingParamLength>("OffsetY", mounting.y, "Mounting position offset: Shift in y-direction", "0 cm");
    object.define<MountingParamLength>("OffsetZ", mounting.z, "Mounting position offset: Shift in z-direction", "0 cm");
}

// Takes two loose floats, because opening angles are not part of MountingParameters. Both hold the
// full angle: a camera that sees 60 degrees from left to right is configured with 60 deg, not with
// 30.
void defineOpeningAngleParameters(Configurable& object, float& horizontal, float& vertical,
                                  const std::string& defaultAngle)
{
    object.define<MountingParamAngle>(
        "HOpeningAngle", horizontal,
        "Horizontal opening angle of the camera. This is the full angle from left to right.", defaultAngle);
    object.define<MountingParamAngle>(
        "VOpeningAngle", vertical,
        "Vertical opening angle of the camera. This is the full angle from top to bottom.", defaultAngle);
}

// The record receives the plain configured values. Corrections that depend on the device belong
// where the values are used, as in Opal::decodeScan, which derives its own pitch from
// mounting.pitch for each decoded scan.
void defineVehicleMountingParameters(Configurable& object, MountingParameters& mounting)
{
    object.define<MountingParamLength>(
        "OffsetX", mounting.x, "x-coordinate of sensor mounting position in the vehicle coordinate system", "0 m");
    object.define<MountingParamLength>(
        "OffsetY", mounting.y, "y-coordinate of sensor mounting position in the vehicle coordinate system", "0 m");
    object.define<MountingParamLength>(
        "OffsetZ", mounting.z, "z-coordinate of sensor mounting position in the vehicle coordinate system", "0 m");
    object.define<MountingParamAngle>(
        "YawAngle", mounting.yaw, "Yaw angle of sensor mounting position in the vehicle coordinate system", "0 deg");
    object.define<MountingParamAngle>("PitchAngle", mounting.pitch,
                                      "Pitch angle of sensor mounting position in the vehicle coordinate system",
                                      "0 deg");
    object.define<MountingParamAngle>("RollAngle", mounting.roll,
                                      "Roll angle of sensor mounting position in the vehicle coordinate system",
                                      "0 deg");
}

} // namespace vard::research::devices
