// The mounting position of a sensor in the vehicle coordinate system as the
// scanner drivers declare it: six parameters, "OffsetX", "OffsetY" and
// "OffsetZ" (metres) and "YawAngle", "PitchAngle" and "RollAngle" (radians),
// each 0 by default.
#pragma once

#include "research/MountingPosition.hpp"

namespace vard::research {
class Configurable;
}

namespace vard::research::devices {

struct SensorMounting
{
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float offsetZ = 0.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;

    // Declares the six parameters on `object`, in the order above, bound to
    // these members.
    void defineParameters(Configurable& object);
    MountingPosition toMountingPosition() const;
};

} // namespace vard::research::devices
