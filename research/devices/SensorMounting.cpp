/*
 * Declares six floats as named configuration parameters and hands them on together as one
 * MountingPosition.
 */
#include "research/devices/SensorMounting.hpp"

#include "research/Configurable.hpp"
#include "research/ParamFloat.hpp"
#include "research/UnitMap.hpp"

#include <string>

namespace vard::research::devices {

void SensorMounting::defineParameters(Configurable& object)
{
    using Angle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
    using Length = ParamFloatT<Param::Length, units::LengthUnitMap>;
    // Shared end of the six descriptions; it opens with a space because it is appended straight to
    // texts such as "x-coordinate".
    const char* const kPlace = " of sensor mounting position in the vehicle coordinate system";
    object.define<Length>("OffsetX", offsetX, std::string("x-coordinate") + kPlace, "0 m");
    object.define<Length>("OffsetY", offsetY, std::string("y-coordinate") + kPlace, "0 m");
    object.define<Length>("OffsetZ", offsetZ, std::string("z-coordinate") + kPlace, "0 m");
    object.define<Angle>("YawAngle", yaw, std::string("Yaw angle") + kPlace, "0 deg");
    object.define<Angle>("PitchAngle", pitch, std::string("Pitch angle") + kPlace, "0 deg");
    object.define<Angle>("RollAngle", roll, std::string("Roll angle") + kPlace, "0 deg");
}

MountingPosition SensorMounting::toMountingPosition() const
{
    // Angles come before offsets here, the reverse of the declaration order; all six are floats,
    // so the compiler would not notice a swap.
    return MountingPosition(yaw, pitch, roll, offsetX, offsetY, offsetZ);
}

} // namespace vard::research::devices
