// A polynomial of degree 2, y = A x^2 + B x + C: the message DataTypeParabola
// (0x6930), fitted in closed form.
#pragma once

#include "research/geometry/Polynom.hpp"

namespace vard::research {

class Parabola : public Polynom
{
public:
    // Three zero coefficients.
    Parabola() : Polynom(2) {}
    Parabola(const Parabola&) = default;
    Parabola& operator=(const Parabola&) = default;
    ~Parabola() override = default;

    DataType getDataType() const override { return DataTypeParabola; }

    // Coefficients 2, 1 and 0; 0 when a read left fewer coefficients.
    double getA() const { return coefficient(2); }
    double getB() const { return coefficient(1); }
    double getC() const { return coefficient(0); }
    // std::out_of_range when the parabola holds fewer coefficients.
    void setA(double a) { m_coefficients.at(2) = a; }
    void setB(double b) { m_coefficients.at(1) = b; }
    void setC(double c) { m_coefficients.at(0) = c; }

    // The closed-form least squares; false (unchanged) for fewer than 4
    // points or a non-finite result. A fitted parabola has three coefficients.
    bool fit(const std::vector<Point2D>& points) override;

    // The least-squares parabola y = A (x - k)^2 + c0 with its apex at x = k;
    // the zero parabola for fewer than 3 points (rmsError then untouched).
    static Parabola fitWithFixedK(const std::vector<Point2D>& points, double k, double* rmsError = nullptr);

    // The shortest distance from p to the curve; for A = 0 the distance to
    // the line y = B x + C.
    double getMinDistance(const Point2D& p) const;
};

} // namespace vard::research
