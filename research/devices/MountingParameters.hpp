// The six mounting-position parameters of a sensor driver, bound to one
// record, in the two spellings the drivers' configurations use.
#pragma once

#include "research/geometry/MountingPosition.hpp"

#include <string>

namespace vard::research {

class Configurable;

namespace devices {

// Angles in radians, shifts in metres, as the parameters store them.
struct MountingParameters
{
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    MountingPosition toMountingPosition() const { return MountingPosition(yaw, pitch, roll, x, y, z); }
};

// "HAngleOffset", "VAngleOffset", "RAngleOffset" (default 0 deg) and
// "OffsetX", "OffsetY", "OffsetZ" (default 0 cm), in this order: the cameras
// and the dummy scanner.
void defineOffsetMountingParameters(Configurable& object, MountingParameters& mounting);

// A camera's "HOpeningAngle" and "VOpeningAngle", both with the default
// `defaultAngle`.
void defineOpeningAngleParameters(Configurable& object, float& horizontal, float& vertical,
                                  const std::string& defaultAngle);

// "OffsetX", "OffsetY", "OffsetZ" (default 0 m) and "YawAngle",
// "PitchAngle", "RollAngle" (default 0 deg), in this order, described in the
// vehicle coordinate system: the laser scanners.
void defineVehicleMountingParameters(Configurable& object, MountingParameters& mounting);

} // namespace devices
} // namespace vard::research
