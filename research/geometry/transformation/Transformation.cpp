/*
 * Implements two handles on a 4x4 matrix, one in double and one in float, each holding its matrix
 * in a separately allocated private object. The static factories get a matrix from geom3d and wrap
 * it in such an object, and the other methods forward to it. Copying, assigning and converting
 * between the precisions allocate a new private object, so two handles do not share a matrix.
 * prepend and append change the matrix in place and decide which transform reaches a point first.
 */
#include "research/geometry/transformation/Transformation.hpp"

#include <cassert>

namespace vard::research::transformation {

using DoublePrivate = Transformation::TransformationDoublePrivate;
using FloatPrivate = TransformationFloat::TransformationFloatPrivate;

// --- private classes ---------------------------------------------------------

void DoublePrivate::getEulerAngles(double& yaw, double& pitch, double& roll) const
{
    // geom3d extracts angles from a float matrix only, so the double results carry float
    // precision. A pitch 1e-4 below pi/2 has the sine 1 - 5e-9, which narrows to 1.0f and reads
    // back as pi/2.
    const TransformPrivateT<float> narrowed(*this);
    float y, p, r;
    geom3d::getEulerAngles(narrowed.getMatrix(), y, p, r);
    yaw = y;
    pitch = p;
    roll = r;
}

void FloatPrivate::getEulerAngles(float& yaw, float& pitch, float& roll) const
{
    geom3d::getEulerAngles(m_matrix, yaw, pitch, roll);
}

// --- Transformation ----------------------------------------------------------

Transformation::Transformation(TransformationDoublePrivate* impl) : m_impl(impl)
{
    // Takes ownership of impl. The check vanishes when NDEBUG is defined, and the methods below
    // dereference m_impl without testing it, so callers must pass a real object.
    assert(impl && "pimpl");
}

Transformation::Transformation(const Transformation& other) : m_impl(new DoublePrivate(*other.m_impl)) {}

// Widening is exact but restores no digits: an entry of 0.1f becomes about 0.10000000149, not 0.1.
Transformation::Transformation(const TransformationFloat& other)
    : m_impl(new DoublePrivate(TransformPrivateT<float>(other.getMatrix())))
{
}

Transformation& Transformation::operator=(const Transformation& other)
{
    if (this != &other) {
        // The copy is complete before reset deletes the old object, so a throwing allocation
        // leaves this transformation as it was.
        m_impl.reset(new DoublePrivate(*other.m_impl));
    }
    return *this;
}

Transformation& Transformation::operator=(const TransformationFloat& other)
{
    m_impl.reset(new DoublePrivate(TransformPrivateT<float>(other.getMatrix())));
    return *this;
}

Transformation::~Transformation() = default;

Transformation Transformation::translation(double x, double y, double z)
{
    return Transformation(new DoublePrivate(geom3d::translationDouble(x, y, z)));
}

Transformation Transformation::translation(const Point3D& offset)
{
    return translation(offset.getX(), offset.getY(), offset.getZ());
}

// A scaled matrix is no longer a pure rotation, so getEulerAngles does not apply to it: scale 2
// combined with a pitch of 45 degrees puts about -1.41 at (2, 0), and pitch comes out NaN.
Transformation Transformation::scale(double sx, double sy, double sz)
{
    // A zero translation serves as the identity, of which only the diagonal is then replaced.
    Matrix m = geom3d::translationDouble(0.0, 0.0, 0.0);
    m(0, 0) = sx;
    m(1, 1) = sy;
    m(2, 2) = sz;
    return Transformation(new DoublePrivate(m));
}

Transformation Transformation::rotationYaw(double angle)
{
    return Transformation(new DoublePrivate(geom3d::rotationYawDouble(angle)));
}

Transformation Transformation::rotationPitch(double angle)
{
    return Transformation(new DoublePrivate(geom3d::rotationPitchDouble(angle)));
}

Transformation Transformation::rotationRoll(double angle)
{
    return Transformation(new DoublePrivate(geom3d::rotationRollDouble(angle)));
}

Transformation Transformation::scannerToVehicle(double x, double y, double z, double yaw, double pitch,
                                                double roll)
{
    return Transformation(new DoublePrivate(geom3d::scanner2VehicleDouble(x, y, z, yaw, pitch, roll)));
}

Transformation Transformation::vehicleToScanner(double x, double y, double z, double yaw, double pitch,
                                                double roll)
{
    return Transformation(new DoublePrivate(geom3d::vehicle2ScannerDouble(x, y, z, yaw, pitch, roll)));
}

Transformation Transformation::vehicleToWorld(double x, double y, double z, double yaw, double pitch, double roll)
{
    // A vehicle pose in the world composes exactly like a scanner pose on the vehicle, hence the
    // shared builder.
    return Transformation(new DoublePrivate(geom3d::scanner2VehicleDouble(x, y, z, yaw, pitch, roll)));
}

// Makes other act before the current transform. If this is a translation by (1, 0, 0) and other a
// yaw of pi/2, the point (1, 0, 0) turns to (0, 1, 0) and ends at (1, 1, 0). Likewise
// vehicleToWorld prepended with scannerToVehicle maps scanner to world.
Transformation& Transformation::prepend(const Transformation& other)
{
    m_impl->prod_right(other.getMatrix());
    return *this;
}

// Makes other act after the current transform. With the matrices of the prepend example, (1, 0, 0)
// moves to (2, 0, 0) first and then turns to (0, 2, 0).
void Transformation::append(const Transformation& other)
{
    m_impl->prod_left(other.getMatrix());
}

// The reference points into the private object: prepend and append show through it, while
// assigning another transformation to this one deletes that object and leaves the reference
// dangling.
const Transformation::Matrix& Transformation::getMatrix() const
{
    return m_impl->getMatrix();
}

// Inputs arrive by value and the results are stored last, so the same variables may serve as input
// and output.
void Transformation::transform(double x, double y, double z, double& outX, double& outY, double& outZ) const
{
    m_impl->transform(x, y, z, outX, outY, outZ);
}

void Transformation::getEulerAngles(double& yaw, double& pitch, double& roll) const
{
    m_impl->getEulerAngles(yaw, pitch, roll);
}

void Transformation::getTranslation(double& x, double& y, double& z) const
{
    m_impl->getTranslation(x, y, z);
}

void Transformation::transform(const Point3D& in, Point3D& out) const
{
    m_impl->transform(in, out);
}

void Transformation::transform(const Point2D& in, Point2D& out) const
{
    m_impl->transform(in, out);
}

void Transformation::transform(const std::vector<Point3D>& in, std::vector<Point3D>& out) const
{
    // The loop writes through iterators and inserts nothing, so out needs its full length first.
    // An empty input empties out. Passing one vector as both arguments works, since the resize
    // then changes nothing and each point is read before it is written.
    out.resize(in.size());
    const DoublePrivate& impl = *m_impl;
    algorithm::forEach(in.begin(), in.end(), out.begin(),
                       [&impl](const Point3D& p, Point3D& o) { impl.transform(p, o); });
}

// --- TransformationFloat -----------------------------------------------------

TransformationFloat::TransformationFloat(TransformationFloatPrivate* impl) : m_impl(impl)
{
    assert(impl && "pimpl");
}

TransformationFloat::TransformationFloat(const TransformationFloat& other)
    : m_impl(new FloatPrivate(*other.m_impl))
{
}

// Narrowing rounds each entry to the nearest float. Large translations suffer most: near 1000000
// floats are 0.0625 apart, so 1000000.02 becomes 1000000.0.
TransformationFloat::TransformationFloat(const Transformation& other)
    : m_impl(new FloatPrivate(TransformPrivateT<double>(other.getMatrix())))
{
}

TransformationFloat& TransformationFloat::operator=(const TransformationFloat& other)
{
    if (this != &other) {
        m_impl.reset(new FloatPrivate(*other.m_impl));
    }
    return *this;
}

TransformationFloat& TransformationFloat::operator=(const Transformation& other)
{
    m_impl.reset(new FloatPrivate(TransformPrivateT<double>(other.getMatrix())));
    return *this;
}

TransformationFloat::~TransformationFloat() = default;

TransformationFloat TransformationFloat::translation(float x, float y, float z)
{
    return TransformationFloat(new FloatPrivate(geom3d::translation(x, y, z)));
}

TransformationFloat TransformationFloat::scale(float sx, float sy, float sz)
{
    // This start matrix has zeros on its diagonal, unlike the one in Transformation::scale, so all
    // three factors must be set.
    Matrix m = geom3d::makeHMatrix();
    m(0, 0) = sx;
    m(1, 1) = sy;
    m(2, 2) = sz;
    return TransformationFloat(new FloatPrivate(m));
}

TransformationFloat TransformationFloat::rotationYaw(float angle)
{
    return TransformationFloat(new FloatPrivate(geom3d::rotationYaw(angle)));
}

TransformationFloat TransformationFloat::rotationPitch(float angle)
{
    return TransformationFloat(new FloatPrivate(geom3d::rotationPitch(angle)));
}

TransformationFloat TransformationFloat::rotationRoll(float angle)
{
    return TransformationFloat(new FloatPrivate(geom3d::rotationRoll(angle)));
}

TransformationFloat TransformationFloat::scannerToVehicle(const MountingPosition& m)
{
    return TransformationFloat(new FloatPrivate(geom3d::scanner2Vehicle(m)));
}

TransformationFloat TransformationFloat::vehicleToScanner(const MountingPosition& m)
{
    return TransformationFloat(new FloatPrivate(geom3d::vehicle2Scanner(m)));
}

// Same order rule as Transformation::prepend; returning the object allows chained calls, where the
// last one prepended acts first.
TransformationFloat& TransformationFloat::prepend(const TransformationFloat& other)
{
    m_impl->prod_right(other.getMatrix());
    return *this;
}

void TransformationFloat::append(const TransformationFloat& other)
{
    m_impl->prod_left(other.getMatrix());
}

// Valid until this object is assigned to or destroyed, as for the double class.
const TransformationFloat::Matrix& TransformationFloat::getMatrix() const
{
    return m_impl->getMatrix();
}

void TransformationFloat::transform(float x, float y, float z, float& outX, float& outY, float& outZ) const
{
    m_impl->transform(x, y, z, outX, outY, outZ);
}

void TransformationFloat::getEulerAngles(float& yaw, float& pitch, float& roll) const
{
    m_impl->getEulerAngles(yaw, pitch, roll);
}

void TransformationFloat::getTranslation(float& x, float& y, float& z) const
{
    m_impl->getTranslation(x, y, z);
}

MountingPosition TransformationFloat::toMountingPosition() const
{
    MountingPosition m;
    // The overload returns a reference to the local m, which the by-value return type copies out
    // before m goes away.
    return toMountingPosition(m);
}

// Reverses scannerToVehicle up to rounding while |pitch| < pi/2. Angles come from atan2, so a yaw
// of 3*pi/2 returns as -pi/2.
MountingPosition& TransformationFloat::toMountingPosition(MountingPosition& m) const
{
    float yaw, pitch, roll, x, y, z;
    getEulerAngles(yaw, pitch, roll);
    getTranslation(x, y, z);
    // All six arguments are floats, so a swapped order would still compile; angles come before the
    // position here.
    return m.set(yaw, pitch, roll, x, y, z);
}

// The result is a projection onto the x-y plane: under a pitch of 60 degrees (2, 0) becomes (1,
// 0).
void TransformationFloat::transform(const Point2D& in, Point2D& out) const
{
    m_impl->transform(in, out);
}

void TransformationFloat::transform(const std::vector<Point2D>& in, std::vector<Point2D>& out) const
{
    out.resize(in.size());
    const FloatPrivate& impl = *m_impl;
    algorithm::forEach(in.begin(), in.end(), out.begin(),
                       [&impl](const Point2D& p, Point2D& o) { impl.transform(p, o); });
}

} // namespace vard::research::transformation
