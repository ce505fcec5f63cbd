/*
 * Converts between vehicle coordinates and image pixels for one mounted camera. The constructor
 * fixes the half-angle tangents and the vehicle-to-camera matrix, which project applies to each
 * point before scaling to pixels. castToStreetPlane goes the other way: it turns a pixel into a
 * ray, moves it into vehicle coordinates with the inverse transformation and intersects it with z
 * = 0.
 */
#include "research/geometry/CameraProjection.hpp"

#include "research/runtime/MathUtil.hpp"

#include <cmath>
#include <limits>

namespace vard::research {

namespace {
constexpr double kPi = 3.14159265358979323846;
} // namespace

CameraProjection::CameraProjection(UINT16 width, UINT16 height, const MountingPosition& camMountingPosition,
                                   double horizontalOpeningAngle, double verticalOpeningAngle)
    : m_width(width),
      m_height(height),
      m_tanHalfH(std::tan(horizontalOpeningAngle / 2.0)),
      m_tanHalfV(std::tan(verticalOpeningAngle / 2.0)),
      m_pose(camMountingPosition),
      m_vehicleToCamera(geom3d::vehicle2Scanner(camMountingPosition))
{
}

bool CameraProjection::project(double x, double y, double z, double& column, double& row) const
{
    const auto& m = m_vehicleToCamera;
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    const float fz = static_cast<float>(z);
    const double px = m(0, 0) * fx + m(0, 1) * fy + m(0, 2) * fz + m(0, 3);
    const double py = m(1, 0) * fx + m(1, 1) * fy + m(1, 2) * fz + m(1, 3);
    const double pz = m(2, 0) * fx + m(2, 1) * fy + m(2, 2) * fz + m(2, 3);
    // Behind the camera the formulas mirror the point through the image
    // centre; such points are not seen.
    if (!(px > 0.0)) {
        // The negated test also catches a NaN px; column and row are left untouched here.
        return false;
    }
    // For px > 0 the tangent equals py / px, so with width 640 a point straight ahead gives column
    // 320 and one on the left edge of the view gives 0.
    column = (m_width / 2.0) * (1.0 - std::tan(std::atan2(py, px)) / m_tanHalfH);
    row = (m_height / 2.0) * (std::tan(std::atan2(px, pz) - kPi / 2.0) / m_tanHalfV + 1.0);
    // A zero opening angle divides by zero above and is rejected here, after column and row have
    // been written.
    return std::isfinite(column) && std::isfinite(row);
}

bool CameraProjection::castToStreetPlane(UINT16 x, UINT16 y, Point3D& result) const
{
    // Inverts the column formula of project: x = 0 gives +m_tanHalfH, x = width / 2 gives 0.
    const double dy = (1.0 - x / (m_width / 2.0)) * m_tanHalfH;
    const double dz = (1.0 - y / (m_height / 2.0)) * m_tanHalfV;
    const geom3d::HMatrix s = geom3d::scanner2Vehicle(m_pose);
    const float fdy = static_cast<float>(dy);
    const float fdz = static_cast<float>(dz);
    const Point3D q(s(0, 0) * 1.0f + s(0, 1) * fdy + s(0, 2) * fdz + s(0, 3),
                    s(1, 0) * 1.0f + s(1, 1) * fdy + s(1, 2) * fdz + s(1, 3),
                    s(2, 0) * 1.0f + s(2, 1) * fdy + s(2, 2) * fdz + s(2, 3));
    const Point3D camera = m_pose.toPoint3D();
    // q is the image of the camera-frame point (1, dy, dz), so subtracting the camera position
    // leaves the pure ray direction.
    const Point3D direction = q - camera;
    const Point3D hit = Point3D::calcIntersectionPointOfVectorWithPlane(Point3D(0.0, 0.0, 0.0),
                                                                        Point3D(0.0, 0.0, 1.0), camera, direction);
    if (std::isnan(hit.getX()) || std::isnan(hit.getY()) || std::isnan(hit.getZ())) {
        result = hit;
        return false;
    }
    // A ray that climbs meets the plane behind the camera.
    if (!((hit - camera) * direction > 0.0)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        result = Point3D(nan, nan, nan);
        return false;
    }
    result = hit;
    return true;
}

} // namespace vard::research
