// Coordinate transformations as 4x4 homogeneous matrices: Transformation in
// double precision, TransformationFloat in single precision. Each wraps one
// matrix behind a private object; there is no empty transformation, every one
// comes from a factory, a copy or a conversion. Conventions as in Geom3D.hpp.
//
// Chains are built by composing: a.prepend(b) makes b act first and a after
// it; a.append(b) makes b act after a.
#pragma once

#include "research/geometry/MountingPosition.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/geometry/transformation/ForEach.hpp"
#include "research/geometry/transformation/Geom3D.hpp"
#include "research/geometry/transformation/TransformPrivate.hpp"

#include <memory>
#include <vector>

namespace vard::research::transformation {

class TransformationFloat;

class Transformation
{
public:
    class TransformationDoublePrivate;
    using Matrix = geom3d::HMatrixDouble;

    // Takes ownership; a null pointer is a programming error.
    explicit Transformation(TransformationDoublePrivate* impl);
    Transformation(const Transformation& other);
    // Widens every element.
    explicit Transformation(const TransformationFloat& other);
    Transformation& operator=(const Transformation& other);
    Transformation& operator=(const TransformationFloat& other);
    ~Transformation();

    static Transformation translation(double x, double y, double z);
    static Transformation translation(const Point3D& offset);
    static Transformation scale(double sx, double sy, double sz);
    static Transformation rotationYaw(double angle);
    static Transformation rotationPitch(double angle);
    static Transformation rotationRoll(double angle);
    static Transformation scannerToVehicle(double x, double y, double z, double yaw, double pitch, double roll);
    static Transformation vehicleToScanner(double x, double y, double z, double yaw, double pitch, double roll);
    // The same pose composition as scannerToVehicle.
    static Transformation vehicleToWorld(double x, double y, double z, double yaw, double pitch, double roll);
    // From the vehicle state's orientation quaternion and position.
    template <geom3d::VehicleStateLike VehicleState>
    static Transformation vehicleToWorld(const VehicleState& state);

    // M := M * other; returns this transformation.
    Transformation& prepend(const Transformation& other);
    // M := other * M.
    void append(const Transformation& other);

    const Matrix& getMatrix() const;

    // The first three components of M * (x, y, z, 1).
    void transform(double x, double y, double z, double& outX, double& outY, double& outZ) const;
    // Computed from the matrix narrowed to float, so single precision.
    void getEulerAngles(double& yaw, double& pitch, double& roll) const;
    void getTranslation(double& x, double& y, double& z) const;

    void transform(const Point3D& in, Point3D& out) const;
    // (x, y, 0, 1) in; the z result is dropped.
    void transform(const Point2D& in, Point2D& out) const;
    template <ScanPointLike SP>
    void transform(const SP& in, Point3D& out) const;

    // The output is resized to the input's length, element i receives the
    // transform of input element i.
    void transform(const std::vector<Point3D>& in, std::vector<Point3D>& out) const;
    template <ScanPointLike SP, class InAlloc, class OutAlloc>
    void transform(const std::vector<SP, InAlloc>& in, std::vector<Point3D, OutAlloc>& out) const;
    // Rewrites only the coordinates of each point (polar values recomputed).
    template <WritableScanPoint SP, class Alloc>
    void transformInPlace(std::vector<SP, Alloc>& points) const;

private:
    std::unique_ptr<TransformationDoublePrivate> m_impl;
};

class TransformationFloat
{
public:
    class TransformationFloatPrivate;
    using Matrix = geom3d::HMatrix;

    // Takes ownership; a null pointer is a programming error.
    explicit TransformationFloat(TransformationFloatPrivate* impl);
    TransformationFloat(const TransformationFloat& other);
    // Narrows every element.
    explicit TransformationFloat(const Transformation& other);
    TransformationFloat& operator=(const TransformationFloat& other);
    TransformationFloat& operator=(const Transformation& other);
    ~TransformationFloat();

    static TransformationFloat translation(float x, float y, float z);
    static TransformationFloat scale(float sx, float sy, float sz);
    static TransformationFloat rotationYaw(float angle);
    static TransformationFloat rotationPitch(float angle);
    static TransformationFloat rotationRoll(float angle);
    static TransformationFloat scannerToVehicle(const MountingPosition& m);
    static TransformationFloat vehicleToScanner(const MountingPosition& m);

    // M := M * other; returns this transformation.
    TransformationFloat& prepend(const TransformationFloat& other);
    // M := other * M.
    void append(const TransformationFloat& other);

    const Matrix& getMatrix() const;

    void transform(float x, float y, float z, float& outX, float& outY, float& outZ) const;
    void getEulerAngles(float& yaw, float& pitch, float& roll) const;
    void getTranslation(float& x, float& y, float& z) const;

    // The pose of this transformation (exact for |pitch| < pi/2).
    MountingPosition toMountingPosition() const;
    MountingPosition& toMountingPosition(MountingPosition& m) const;

    // (x, y, 0, 1) in; the z result is dropped.
    void transform(const Point2D& in, Point2D& out) const;
    // Only the coordinates of out are written (polar values recomputed).
    template <ScanPointLike SP, WritableScanPoint Out>
    void transform(const SP& in, Out& out) const;
    template <WritableScanPoint SP>
    void transformInPlace(SP& point) const;

    // The output is resized to the input's length, element i receives the
    // transform of input element i.
    template <ScanPointLike SP, WritableScanPoint Out, class InAlloc, class OutAlloc>
    void transform(const std::vector<SP, InAlloc>& in, std::vector<Out, OutAlloc>& out) const;
    void transform(const std::vector<Point2D>& in, std::vector<Point2D>& out) const;
    template <WritableScanPoint SP, class Alloc>
    void transformInPlace(std::vector<SP, Alloc>& points) const;

private:
    std::unique_ptr<TransformationFloatPrivate> m_impl;
};

class Transformation::TransformationDoublePrivate : public TransformPrivateT<double>
{
public:
    using TransformPrivateT<double>::TransformPrivateT;
    void getEulerAngles(double& yaw, double& pitch, double& roll) const;
};

class TransformationFloat::TransformationFloatPrivate : public TransformPrivateT<float>
{
public:
    using TransformPrivateT<float>::TransformPrivateT;
    void getEulerAngles(float& yaw, float& pitch, float& roll) const;
};

// --- templates ---------------------------------------------------------------

template <geom3d::VehicleStateLike VehicleState>
Transformation Transformation::vehicleToWorld(const VehicleState& state)
{
    return Transformation(new TransformationDoublePrivate(geom3d::vehicle2WorldDouble(state)));
}

template <ScanPointLike SP>
void Transformation::transform(const SP& in, Point3D& out) const
{
    m_impl->transform(in, out);
}

template <ScanPointLike SP, class InAlloc, class OutAlloc>
void Transformation::transform(const std::vector<SP, InAlloc>& in, std::vector<Point3D, OutAlloc>& out) const
{
    out.resize(in.size());
    const TransformationDoublePrivate& impl = *m_impl;
    algorithm::forEach(in.begin(), in.end(), out.begin(),
                       [&impl](const SP& p, Point3D& o) { impl.transform(p, o); });
}

template <WritableScanPoint SP, class Alloc>
void Transformation::transformInPlace(std::vector<SP, Alloc>& points) const
{
    for (SP& p : points) {
        m_impl->transformInPlace(p);
    }
}

template <ScanPointLike SP, WritableScanPoint Out>
void TransformationFloat::transform(const SP& in, Out& out) const
{
    m_impl->transform(in, out);
}

template <WritableScanPoint SP>
void TransformationFloat::transformInPlace(SP& point) const
{
    m_impl->transformInPlace(point);
}

template <ScanPointLike SP, WritableScanPoint Out, class InAlloc, class OutAlloc>
void TransformationFloat::transform(const std::vector<SP, InAlloc>& in, std::vector<Out, OutAlloc>& out) const
{
    out.resize(in.size());
    const TransformationFloatPrivate& impl = *m_impl;
    algorithm::forEach(in.begin(), in.end(), out.begin(), [&impl](const SP& p, Out& o) { impl.transform(p, o); });
}

template <WritableScanPoint SP, class Alloc>
void TransformationFloat::transformInPlace(std::vector<SP, Alloc>& points) const
{
    for (SP& p : points) {
        m_impl->transformInPlace(p);
    }
}

} // namespace vard::research::transformation
