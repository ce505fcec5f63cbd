// The geometry of a camera: projection of points in vehicle coordinates into
// pixel coordinates, and the cast of a pixel onto the street plane. The
// camera looks along its x axis (y to the left, z up); the opening angles are
// the full horizontal and vertical fields of view in radians.
#pragma once

#include "research/geometry/MountingPosition.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/runtime/Types.hpp"
#include "research/geometry/transformation/Geom3D.hpp"

namespace vard::research {

class CameraProjection
{
public:
    // Builds the vehicle-to-camera transformation once, for many points.
    CameraProjection(UINT16 width, UINT16 height, const MountingPosition& camMountingPosition,
                     double horizontalOpeningAngle, double verticalOpeningAngle);

    // The unrounded pixel position of a point in vehicle coordinates; false
    // for a point on or behind the camera's image plane or a position that is
    // not finite (NaN coordinates or opening angles). The transformation runs
    // in single precision.
    bool project(double x, double y, double z, double& column, double& row) const;

    // Whether a projected position lies inside the image.
    bool isInside(double column, double row) const
    {
        return column >= 0.0 && column < m_width && row >= 0.0 && row < m_height;
    }

    // Where the ray from the camera through pixel (x, y) meets the plane
    // z = 0; false (and NaN coordinates) when it runs parallel to the plane or
    // meets it behind the camera.
    bool castToStreetPlane(UINT16 x, UINT16 y, Point3D& result) const;

private:
    double m_width;
    double m_height;
    double m_tanHalfH;
    double m_tanHalfV;
    MountingPosition m_pose;
    geom3d::HMatrix m_vehicleToCamera;
};

} // namespace vard::research
