// The matrix holder behind Transformation and TransformationFloat: one 4x4
// homogeneous matrix of T with its products and the point operations.
#pragma once

#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"

#include <boost/numeric/ublas/matrix.hpp>

#include <concepts>

namespace vard::research::transformation {

// A scan point whose Cartesian coordinates can be written back, with its polar
// values recomputed or marked stale.
template <class P>
concept WritableScanPoint = ScanPointLike<P> && requires(P& p, float v) { p.setCartesian(v, v, v, true); };

template <class T>
class TransformPrivateT
{
public:
    using Matrix = boost::numeric::ublas::bounded_matrix<T, 4, 4, boost::numeric::ublas::basic_row_major<>>;

    explicit TransformPrivateT(const Matrix& m) : m_matrix(m) {}
    // Element by element, widening or narrowing.
    template <class U>
    explicit TransformPrivateT(const TransformPrivateT<U>& other)
    {
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t c = 0; c < 4; ++c) {
                m_matrix(r, c) = static_cast<T>(other.getMatrix()(r, c));
            }
        }
    }

    const Matrix& getMatrix() const { return m_matrix; }

    // M := M * other: other acts first.
    void prod_right(const Matrix& other) { m_matrix = boost::numeric::ublas::prod(m_matrix, other); }
    // M := other * M: other acts afterwards.
    void prod_left(const Matrix& other) { m_matrix = boost::numeric::ublas::prod(other, m_matrix); }

    // The first three components of M * (x, y, z, 1), summed in column order
    // as the matrix-vector product does.
    void transform(T x, T y, T z, T& ox, T& oy, T& oz) const
    {
        const Matrix& m = m_matrix;
        const T rx = m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3);
        const T ry = m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3);
        const T rz = m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3);
        ox = rx;
        oy = ry;
        oz = rz;
    }

    void getTranslation(T& x, T& y, T& z) const
    {
        x = m_matrix(0, 3);
        y = m_matrix(1, 3);
        z = m_matrix(2, 3);
    }

    void transform(const Point3D& in, Point3D& out) const
    {
        T x, y, z;
        transform(static_cast<T>(in.getX()), static_cast<T>(in.getY()), static_cast<T>(in.getZ()), x, y, z);
        out.setXYZ(x, y, z);
    }

    // z = 0 in, the z result is dropped.
    void transform(const Point2D& in, Point2D& out) const
    {
        T x, y, z;
        transform(static_cast<T>(in.getX()), static_cast<T>(in.getY()), T(0), x, y, z);
        out.setXY(static_cast<float>(x), static_cast<float>(y));
    }

    template <ScanPointLike SP>
    void transform(const SP& in, Point3D& out) const
    {
        T x, y, z;
        transform(static_cast<T>(in.getX()), static_cast<T>(in.getY()), static_cast<T>(in.getZ()), x, y, z);
        out.setXYZ(x, y, z);
    }

    // Only the coordinates of out are written (polar values recomputed); its
    // other attributes stay.
    template <ScanPointLike SP, WritableScanPoint Out>
    void transform(const SP& in, Out& out) const
    {
        T x, y, z;
        transform(static_cast<T>(in.getX()), static_cast<T>(in.getY()), static_cast<T>(in.getZ()), x, y, z);
        out.setCartesian(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), true);
    }

    template <WritableScanPoint SP>
    void transformInPlace(SP& p) const
    {
        transform(p, p);
    }

protected:
    Matrix m_matrix;
};

} // namespace vard::research::transformation
