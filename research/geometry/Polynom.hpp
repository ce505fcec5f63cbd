// Polynomials y(x) = sum of c_i x^i with least-squares fitting, evaluation,
// derivatives and curvature. A plain Polynom has no data type of its own;
// its kinds Line and Parabola travel as messages. Byte form, big-endian:
//     UINT16 n, n doubles c_0 .. c_{n-1}, UINT16 degree (ignored on reading),
//     a reserved double (0.0, ignored on reading).
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class Polynom : public Serializable
{
public:
    using Point2DCollection = std::vector<Point2D>;

    // The least-squares fit solves at most 25 coefficients.
    static constexpr UINT16 kMaxFitDegree = 24;

    // degree + 1 zero coefficients.
    explicit Polynom(UINT16 degree);
    // Fitted through the points; throws std::runtime_error when the fit fails.
    Polynom(UINT16 degree, const std::vector<Point2D>& points);
    Polynom(const Polynom&) = default;
    Polynom& operator=(const Polynom&) = default;
    ~Polynom() override = default;

    // The header is not consulted. A short stream fails it and leaves the
    // polynomial unchanged.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    // A plain polynomial throws std::runtime_error: it cannot be serialised.
    DataType getDataType() const override;

    // Least squares through the points. False (coefficients unchanged) for a
    // degree above 24, fewer than 2 points, or points that determine no
    // finite solution (all x equal, overflowing powers). A degree not below
    // the number of points is lowered to one less than that number.
    virtual bool fit(const std::vector<Point2D>& points);
    // y'' / (1 + y'^2)^(3/2), signed.
    virtual double getCurvature(double x) const;

    // The number of coefficients minus 1; 0 without coefficients.
    UINT16 getDegree() const;
    const std::vector<double>& getCoefficients() const { return m_coefficients; }
    void setCoefficients(const std::vector<double>& coefficients) { m_coefficients = coefficients; }

    // 0 without coefficients.
    double getYAt(double x) const;
    double getDerivative(double x) const;
    double get2ndDerivative(double x) const;

    // (x, y(x)) for x = xFrom, xFrom + step, ... while x <= xTo (by repeated
    // addition). Empty for a step that is not positive and finite; ends where
    // adding the step no longer moves x.
    Point2DCollection getSamplingPoints(double xFrom, double xTo, double step) const;
    Point2DCollection getSupportPointCollection(double xFrom, double xTo, double step) const
    {
        return getSamplingPoints(xFrom, xTo, step);
    }

    // Sum of squared errors, divided by the number of points from 2 points
    // on; maxError (when given) becomes the largest single squared error.
    double squaredError(const std::vector<Point2D>& points, double* maxError = nullptr) const;
    // The square root of squaredError; maxError the root of the largest one.
    double getRMSError(const std::vector<Point2D>& points, double* maxError = nullptr) const;
    // 1 - mean squared error / largest squared error; 1 when every point lies
    // on the curve.
    double fittingConfidence(const std::vector<Point2D>& points) const;

    // "[" then each coefficient from c_0 up followed by a blank, then "]".
    std::string toString() const;

    // The byte form as a record inside other bodies.
    void read(BodyReader& in);
    std::istream& read(std::istream& is);
    void write(UINT8*& p) const;

protected:
    double coefficient(std::size_t i) const { return i < m_coefficients.size() ? m_coefficients[i] : 0.0; }

    std::vector<double> m_coefficients;
};

} // namespace vard::research
