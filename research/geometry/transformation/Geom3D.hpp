// Homogeneous 4-vectors and 4x4 matrices for 3D coordinate changes, on
// column vectors: a point (x, y, z) is (x, y, z, 1) and a matrix M maps it to
// M * v; the fourth component is never divided out. Every matrix built here
// has the last row (0, 0, 0, 1) and its translation in column 3. Angles are
// radians, rotations right-handed (yaw carries +x towards +y).
//
// A pose (x, y, z, yaw, pitch, roll) stands for T(x, y, z) * Rz(yaw) *
// Ry(pitch) * Rx(roll): roll first, then pitch, yaw and the translation. It is
// the scanner-to-vehicle transform of a mounting position and the
// vehicle-to-world transform of a vehicle pose.
//
// The float forms take their sines and cosines in double and store them as
// float.
#pragma once

#include "research/geometry/MountingPosition.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/geometry/transformation/PositionVector.hpp"
#include "research/geometry/transformation/Quaternion.hpp"

#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include <concepts>

namespace vard::research::geom3d {

using HVector = boost::numeric::ublas::bounded_vector<float, 4>;
using HMatrix = boost::numeric::ublas::bounded_matrix<float, 4, 4, boost::numeric::ublas::basic_row_major<>>;
using HMatrixDouble =
    boost::numeric::ublas::bounded_matrix<double, 4, 4, boost::numeric::ublas::basic_row_major<>>;

// (x, y, z, 1); the double twin narrows its arguments to float.
HVector makeHVectorRect(float x, float y, float z);
HVector makeHVectorRect(double x, double y, double z);
// (d cos v cos h, d cos v sin h, -d sin v, 1): a positive vertical angle
// points below the x-y plane.
HVector makeHVectorPolar(float distance, float horizontalAngle, float verticalAngle);

// All zero except (3, 3) = 1.
HMatrix makeHMatrix();

HMatrix translation(float x, float y, float z);
HMatrixDouble translationDouble(double x, double y, double z);
HMatrix rotationYaw(float angle);
HMatrixDouble rotationYawDouble(double angle);
HMatrix rotationPitch(float angle);
HMatrixDouble rotationPitchDouble(double angle);
HMatrix rotationRoll(float angle);
HMatrixDouble rotationRollDouble(double angle);

// T(x, y, z) * Rz(yaw) * Ry(pitch) * Rx(roll).
HMatrix scanner2Vehicle(float x, float y, float z, float yaw, float pitch, float roll);
HMatrixDouble scanner2VehicleDouble(double x, double y, double z, double yaw, double pitch, double roll);
HMatrix scanner2Vehicle(const MountingPosition& m);

// Rx(-roll) * Ry(-pitch) * Rz(-yaw) * T(-x, -y, -z), the inverse of the pose.
HMatrix vehicle2Scanner(float x, float y, float z, float yaw, float pitch, float roll);
HMatrixDouble vehicle2ScannerDouble(double x, double y, double z, double yaw, double pitch, double roll);
HMatrix vehicle2Scanner(const MountingPosition& m);

// The rotation of the orientation quaternion as stored (not normalised, so an
// unnormalised one gives a scaled matrix) and the translation of the position.
HMatrixDouble vehicle2WorldDouble(const transformation::Quaternion<double>& orientation, double x, double y,
                                  double z);

// A vehicle state: its orientation quaternion and its x, y, z.
template <class VehicleState>
concept VehicleStateLike = requires(const VehicleState& s) {
    { s.getOrientation() } -> std::convertible_to<transformation::Quaternion<double>>;
    { s.getX() } -> std::convertible_to<double>;
    { s.getY() } -> std::convertible_to<double>;
    { s.getZ() } -> std::convertible_to<double>;
};

template <VehicleStateLike VehicleState>
HMatrixDouble vehicle2WorldDouble(const VehicleState& state)
{
    return vehicle2WorldDouble(state.getOrientation(), state.getX(), state.getY(), state.getZ());
}

// Yaw, pitch and roll of the rotation part of a matrix built as
// Rz(yaw) * Ry(pitch) * Rx(roll) with |pitch| < pi/2. At pitch +-pi/2 yaw and
// roll cannot be told apart; the whole turn about the vertical goes to yaw.
void getEulerAngles(const HMatrix& m, float& yaw, float& pitch, float& roll);

// The unit normal (p1 - p0) x (p2 - p0), right-handed over p0, p1, p2; points
// on one line give (0, 0, 0).
Point3D calcTriangleNormale(const Point3D& p0, const Point3D& p1, const Point3D& p2);

} // namespace vard::research::geom3d
