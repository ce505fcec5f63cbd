/*
 * Least-squares fitting of a parabola and the shortest distance from a point to it, both in closed
 * form without iteration. Both fits gather power sums in one pass over the points, solve for the
 * coefficients in double and store them through setA, setB and setC. The distance reads the
 * coefficients back, moves the point into apex coordinates and solves a cubic.
 */
#include "research/geometry/Parabola.hpp"

#include "research/runtime/MathUtil.hpp"

#include <algorithm>
#include <cmath>

namespace vard::research {

namespace {

// Keeps a denominator away from zero.
double reg(double v)
{
    // Keeps the sign, so -0.00005 becomes -0.0001, while 0 becomes 0.0001.
    if (std::fabs(v) > 0.0001) {
        return v;
    }
    return v < 0.0 ? -0.0001 : 0.0001;
}

} // namespace

bool Parabola::fit(const std::vector<Point2D>& points)
{
    if (points.size() < 4) {
        return false;
    }
    const double n = double(points.size());
    double sx = 0.0, sx2 = 0.0, sx3 = 0.0, sx4 = 0.0, sy = 0.0, sxy = 0.0, sx2y = 0.0;
    for (const Point2D& p : points) {
        const double x = p.getX();
        const double y = p.getY();
        const double x2 = x * x;
        sx += x;
        sx2 += x2;
        sx3 += x2 * x;
        sx4 += x2 * x2;
        sy += y;
        sxy += x * y;
        sx2y += x2 * y;
    }
    // The normal equations solved by elimination: d is their determinant with the sign reversed, a
    // comes first, then b from a, then c from both. For y = x^2 at x = -1, 0, 1, 2, d is -80 and a
    // is 1; then g is 20, b is 0 and c is 0.
    const double d = reg(sx2 * sx2 * sx2 + n * sx3 * sx3 + sx4 * sx * sx - n * sx2 * sx4 - 2.0 * sx * sx2 * sx3);
    const double a =
        -(sy * sx * sx3 - n * sx3 * sxy + sxy * sx * sx2 - sy * sx2 * sx2 + n * sx2 * sx2y - sx2y * sx * sx) / d;
    const double g = reg(n * sx2 - sx * sx);
    const double b = (n * sxy - sx * sy - a * (n * sx3 - sx * sx2)) / g;
    const double c = (sy - a * sx2 - b * sx) / n;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) {
        return false;
    }
    // A read may have left fewer than three coefficients, and the setters would then throw.
    // Resizing only after the finite check keeps a failed fit from touching the old curve.
    m_coefficients.assign(3, 0.0);
    setA(a);
    setB(b);
    setC(c);
    return true;
}

Parabola Parabola::fitWithFixedK(const std::vector<Point2D>& points, double k, double* rmsError)
{
    Parabola result;
    if (points.size() < 3) {
        return result;
    }
    const double n = double(points.size());
    double su = 0.0, su2 = 0.0, sy = 0.0, suy = 0.0;
    for (const Point2D& p : points) {
        // With u = (x - k)^2 the curve is a straight line in u, so this is a linear regression of
        // y on u. For k = 1 and (0, 3), (1, 1), (2, 3), a is 2 and c0 is 1, which expands to 2 x^2
        // - 4 x + 3.
        const double u = sqr(double(p.getX()) - k);
        const double y = p.getY();
        su += u;
        su2 += u * u;
        sy += y;
        suy += u * y;
    }
    const double a = (suy - su * sy / n) / reg(su2 - su * su / n);
    result.setA(a);
    result.setB(-2.0 * a * k);
    result.setC(a * k * k + (sy - su * a) / n);
    if (rmsError != nullptr) {
        *rmsError = result.getRMSError(points, nullptr);
    }
    return result;
}

double Parabola::getMinDistance(const Point2D& p) const
{
    const double a = getA();
    const double b = getB();
    const double c = getC();
    if (a == 0.0) {
        return std::fabs(b * p.getX() - p.getY() + c) / std::sqrt(b * b + 1.0);
    }
    // In apex coordinates the parabola is y = A x^2; the nearest point's x
    // solves x^3 + 3 P x + 2 Q = 0.
    const Point2D apex(static_cast<float>(-b / (2.0 * a)), static_cast<float>(c - b * b / (4.0 * a)));
    const double qx = double(p.getX()) - double(apex.getX());
    const double qy = double(p.getY()) - double(apex.getY());
    const double P = (1.0 - 2.0 * a * qy) / (3.0 * 2.0 * a * a);
    const double Q = -qx / (4.0 * a * a);
    const auto distanceAt = [&](double x) { return std::hypot(qx - x, qy - a * x * x); };

    if (P == 0.0) {
        return distanceAt(std::cbrt(-2.0 * Q));
    }
    const double t = (P > 0.0 ? 1.0 : -1.0) * std::sqrt(std::fabs(P));
    const double discriminant = Q * Q + P * P * P;
    // For y = x^2 and p = (0, 2), P is -0.5 and Q is 0, so the roots are about 1.225, -1.225 and
    // 0. One root can be a local maximum of the distance, here 2 at x = 0, so all three are
    // compared and 1.323 wins. The clamp stops rounding from pushing acos out of its domain.
    if (P < 0.0 && discriminant <= 0.0) {
        // Three real roots.
        const double phi = std::acos(std::clamp(Q / (t * t * t), -1.0, 1.0));
        const double pi = detail::kPiDouble;
        const double r1 = -2.0 * t * std::cos(phi / 3.0);
        const double r2 = 2.0 * t * std::cos(pi / 3.0 - phi / 3.0);
        const double r3 = 2.0 * t * std::cos(pi / 3.0 + phi / 3.0);
        return std::min({distanceAt(r1), distanceAt(r2), distanceAt(r3)});
    }
    double x = 0.0;
    // One real root is left: Cardano's formula for negative P, the hyperbolic sine form for
    // positive P.
    if (P < 0.0) {
        const double u = std::cbrt(std::sqrt(discriminant) - Q);
        x = u - P / u;
    } else {
        x = -2.0 * t * std::sinh(std::asinh(Q / (t * t * t)) / 3.0);
    }
    return distanceAt(x);
}

} // namespace vard::research
