/*
 * Builds and reads the homogeneous matrices that carry points between scanner, vehicle and world.
 * Templates in the unnamed namespace hold each formula once, and the public float and double
 * functions are thin instantiations of them. A pose is assembled by starting from one elementary
 * matrix and multiplying further ones on from the left, so code order is the order in which they
 * act on a point. getEulerAngles goes the other way and recovers the angles from a finished float
 * matrix.
 */
#include "research/geometry/transformation/Geom3D.hpp"

#include "research/runtime/MathUtil.hpp"

#include <cmath>

namespace vard::research::geom3d {

namespace ublas = boost::numeric::ublas;

namespace {

// uBLAS leaves the elements of a new bounded matrix unset, so all sixteen are written here; the
// builders below then overwrite only the entries that differ.
template <class Matrix>
Matrix identity()
{
    Matrix m;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            m(r, c) = (r == c) ? 1 : 0;
        }
    }
    return m;
}

// T is deduced from all three arguments, so mixing float and double in one call does not compile.
template <class Matrix, class T>
Matrix makeTranslation(T x, T y, T z)
{
    Matrix m = identity<Matrix>();
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

// Rotations of T from sines and cosines in double.
template <class Matrix, class T>
Matrix makeYaw(T angle)
{
    const T c = static_cast<T>(std::cos(static_cast<double>(angle)));
    const T s = static_cast<T>(std::sin(static_cast<double>(angle)));
    Matrix m = identity<Matrix>();
    m(0, 0) = c;
    m(0, 1) = -s;
    m(1, 0) = s;
    m(1, 1) = c;
    return m;
}

// The minus sign sits at (2, 0), not (0, 2) as the yaw pattern might suggest: (1, 0, 0) becomes
// (c, 0, -s), so a positive pitch tips +x towards -z.
template <class Matrix, class T>
Matrix makePitch(T angle)
{
    const T c = static_cast<T>(std::cos(static_cast<double>(angle)));
    const T s = static_cast<T>(std::sin(static_cast<double>(angle)));
    Matrix m = identity<Matrix>();
    m(0, 0) = c;
    m(0, 2) = s;
    m(2, 0) = -s;
    m(2, 2) = c;
    return m;
}

// Positive roll carries +y towards +z and leaves x alone.
template <class Matrix, class T>
Matrix makeRoll(T angle)
{
    const T c = static_cast<T>(std::cos(static_cast<double>(angle)));
    const T s = static_cast<T>(std::sin(static_cast<double>(angle)));
    Matrix m = identity<Matrix>();
    m(1, 1) = c;
    m(1, 2) = -s;
    m(2, 1) = s;
    m(2, 2) = c;
    return m;
}

// Successive left products, starting from the rightmost factor.
template <class Matrix, class T>
Matrix makeScanner2Vehicle(T x, T y, T z, T yaw, T pitch, T roll)
{
    Matrix m = makeRoll<Matrix>(roll);
    // The plain assignment evaluates the product into a temporary before storing it, which is what
    // allows m on both sides. Wrapping the target in noalias would overwrite elements still being
    // read.
    m = ublas::prod(makePitch<Matrix>(pitch), m);
    m = ublas::prod(makeYaw<Matrix>(yaw), m);
    m = ublas::prod(makeTranslation<Matrix>(x, y, z), m);
    return m;
}

// Inverts the pose without a general matrix inversion: each factor is negated and the order is
// reversed. With x = 2 and yaw = pi/2, the vehicle point (2, 1, 0) is shifted to (0, 1, 0) and
// turned back to (1, 0, 0); makeScanner2Vehicle takes that to (2, 1, 0) again.
template <class Matrix, class T>
Matrix makeVehicle2Scanner(T x, T y, T z, T yaw, T pitch, T roll)
{
    Matrix m = makeTranslation<Matrix>(-x, -y, -z);
    m = ublas::prod(makeYaw<Matrix>(-yaw), m);
    m = ublas::prod(makePitch<Matrix>(-pitch), m);
    m = ublas::prod(makeRoll<Matrix>(-roll), m);
    return m;
}

} // namespace

HVector makeHVectorRect(float x, float y, float z)
{
    HVector v;
    v(0) = x;
    v(1) = y;
    v(2) = z;
    v(3) = 1.0f;
    return v;
}

HVector makeHVectorRect(double x, double y, double z)
{
    // The casts select the float overload; without them this call would resolve to itself and
    // recurse without end.
    return makeHVectorRect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

// Equals Rz(horizontalAngle) * Ry(verticalAngle) applied to (distance, 0, 0), so the sign of z
// agrees with rotationPitch.
HVector makeHVectorPolar(float distance, float horizontalAngle, float verticalAngle)
{
    const double d = distance;
    const float r = static_cast<float>(d * std::cos(static_cast<double>(verticalAngle)));
    HVector v;
    v(0) = static_cast<float>(r * std::cos(static_cast<double>(horizontalAngle)));
    v(1) = static_cast<float>(r * std::sin(static_cast<double>(horizontalAngle)));
    v(2) = static_cast<float>(-d * std::sin(static_cast<double>(verticalAngle)));
    v(3) = 1.0f;
    return v;
}

// Not an identity: with the upper 3x3 block zero, every point maps to the origin until the caller
// fills the diagonal.
HMatrix makeHMatrix()
{
    HMatrix m;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            m(r, c) = 0.0f;
        }
    }
    m(3, 3) = 1.0f;
    return m;
}

HMatrix translation(float x, float y, float z)
{
    return makeTranslation<HMatrix>(x, y, z);
}

HMatrixDouble translationDouble(double x, double y, double z)
{
    return makeTranslation<HMatrixDouble>(x, y, z);
}

HMatrix rotationYaw(float angle)
{
    return makeYaw<HMatrix>(angle);
}

HMatrixDouble rotationYawDouble(double angle)
{
    return makeYaw<HMatrixDouble>(angle);
}

HMatrix rotationPitch(float angle)
{
    return makePitch<HMatrix>(angle);
}

HMatrixDouble rotationPitchDouble(double angle)
{
    return makePitch<HMatrixDouble>(angle);
}

HMatrix rotationRoll(float angle)
{
    return makeRoll<HMatrix>(angle);
}

HMatrixDouble rotationRollDouble(double angle)
{
    return makeRoll<HMatrixDouble>(angle);
}

HMatrix scanner2Vehicle(float x, float y, float z, float yaw, float pitch, float roll)
{
    return makeScanner2Vehicle<HMatrix>(x, y, z, yaw, pitch, roll);
}

HMatrixDouble scanner2VehicleDouble(double x, double y, double z, double yaw, double pitch, double roll)
{
    return makeScanner2Vehicle<HMatrixDouble>(x, y, z, yaw, pitch, roll);
}

HMatrix scanner2Vehicle(const MountingPosition& m)
{
    // Position goes first and angles second, the reverse of the order MountingPosition::set is
    // given elsewhere.
    return scanner2Vehicle(m.getX(), m.getY(), m.getZ(), m.getYawAngle(), m.getPitchAngle(), m.getRollAngle());
}

HMatrix vehicle2Scanner(float x, float y, float z, float yaw, float pitch, float roll)
{
    return makeVehicle2Scanner<HMatrix>(x, y, z, yaw, pitch, roll);
}

HMatrixDouble vehicle2ScannerDouble(double x, double y, double z, double yaw, double pitch, double roll)
{
    return makeVehicle2Scanner<HMatrixDouble>(x, y, z, yaw, pitch, roll);
}

HMatrix vehicle2Scanner(const MountingPosition& m)
{
    return vehicle2Scanner(m.getX(), m.getY(), m.getZ(), m.getYawAngle(), m.getPitchAngle(), m.getRollAngle());
}

// For w = qz = sqrt(0.5) and qx = qy = 0 the upper left block is 0, -1, 1, 0, a yaw of pi/2. An
// all-zero quaternion, the default value, leaves ones on the diagonal, so the result only
// translates.
HMatrixDouble vehicle2WorldDouble(const transformation::Quaternion<double>& orientation, double x, double y,
                                  double z)
{
    const double w = orientation.getQw();
    const double qx = orientation.getQx();
    const double qy = orientation.getQy();
    const double qz = orientation.getQz();
    HMatrixDouble m;
    m(0, 0) = 1.0 - 2.0 * (qy * qy + qz * qz);
    m(0, 1) = 2.0 * (qx * qy - w * qz);
    m(0, 2) = 2.0 * (qx * qz + w * qy);
    m(0, 3) = x;
    m(1, 0) = 2.0 * (qx * qy + w * qz);
    m(1, 1) = 1.0 - 2.0 * (qx * qx + qz * qz);
    m(1, 2) = 2.0 * (qy * qz - w * qx);
    m(1, 3) = y;
    m(2, 0) = 2.0 * (qx * qz - w * qy);
    m(2, 1) = 2.0 * (qy * qz + w * qx);
    m(2, 2) = 1.0 - 2.0 * (qx * qx + qy * qy);
    m(2, 3) = z;
    m(3, 0) = 0.0;
    m(3, 1) = 0.0;
    m(3, 2) = 0.0;
    m(3, 3) = 1.0;
    return m;
}

void getEulerAngles(const HMatrix& m, float& yaw, float& pitch, float& roll)
{
    // Products of rotations can carry |M(2,0)| a rounding step past 1, where
    // asin would give NaN for a plain quarter turn of pitch.
    float sinPitch = -m(2, 0);
    // Only a rounding-sized overshoot is clamped; a larger one, as in a scaled matrix, stays and
    // makes pitch NaN.
    if (std::fabs(sinPitch) > 1.0f && std::fabs(sinPitch) <= 1.0f + 1e-5f) {
        sinPitch = std::copysign(1.0f, sinPitch);
    }
    pitch = std::asin(sinPitch);
    // These four entries all carry the factor cos(pitch) and vanish together at +-pi/2, where
    // atan2 of them would return noise. With pitch pi/2, yaw 30 and roll 10 degrees, the other
    // branch's entries give yaw 20 and roll 0, which is the same rotation.
    if (fuzzyCompare(m(0, 0), 0.0f) && fuzzyCompare(m(1, 0), 0.0f) && fuzzyCompare(m(2, 1), 0.0f) &&
        fuzzyCompare(m(2, 2), 0.0f)) {
        roll = 0.0f;
        yaw = std::atan2(-m(0, 1), m(1, 1));
    } else {
        // cos(pitch) is positive inside the allowed range, so it cancels in both atan2 calls
        // without changing the quadrant.
        yaw = std::atan2(m(1, 0), m(0, 0));
        roll = std::atan2(m(2, 1), m(2, 2));
    }
}

// Vertex order sets the side: (0,0,0), (1,0,0), (0,1,0) give (0, 0, 1), and swapping the last two
// flips it.
Point3D calcTriangleNormale(const Point3D& p0, const Point3D& p1, const Point3D& p2)
{
    Point3D n = Point3D::vectorProduct(p1 - p0, p2 - p0);
    n.normalize();
    return n;
}

} // namespace vard::research::geom3d
