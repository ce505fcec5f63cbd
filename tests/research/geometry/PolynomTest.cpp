/*
 * Checks the polynomial and the line built on it: least-squares fitting, evaluation, sampling,
 * error measures and the byte form. Coefficients are listed from the constant term upwards, and
 * their number decides the degree. Failed fits and failed reads must leave the coefficients alone,
 * so those tests compare with the values held before the call. The byte test also watches the
 * stream position, because messages follow each other in one stream.
 */
#include "research/geometry/Line.hpp"
#include "research/geometry/Polynom.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;

namespace {

using testsupport::TraceCapture;

// Takes a plain function pointer, which lambdas without captures convert to. The y values are
// narrowed to float, so fits through them are compared within a tolerance.
std::vector<Point2D> sample(double (*f)(double), std::initializer_list<double> xs)
{
    std::vector<Point2D> points;
    for (double x : xs) {
        points.push_back(Point2D(float(x), float(f(x))));
    }
    return points;
}

TEST(PolynomTest, FitTable)
{
    struct Case
    {
        const char* what;
        UINT16 degree;
        std::vector<Point2D> points;
        std::vector<double> coefficients;
    };
    // Two points fix no more than a line, so the requested degree 3 drops to 1. For the
    // least-squares row the means are x = 1 and y = 2/3, the slope is (2/3 + 1/3) / 2 = 0.5 and
    // the constant is 2/3 - 0.5 = 1/6. Degree 0 gives the mean of the y values, (2 + 4) / 2 = 3.
    const Case cases[] = {
        {"line through two points", 1, {{0, 1}, {1, 3}}, {1, 2}},
        {"degree lowered to the points", 3, {{0, 0}, {1, 1}}, {0, 1}},
        {"least-squares line", 1, {{0, 0}, {1, 1}, {2, 1}}, {1.0 / 6.0, 0.5}},
        {"exact quadratic", 2, sample([](double x) { return 1 - 2 * x + 0.5 * x * x; }, {-2, -1, 0, 1, 2}),
         {1, -2, 0.5}},
        {"exact cubic", 3, sample([](double x) { return x * x * x; }, {-2, -1, 0, 1, 2, 3}), {0, 0, 0, 1}},
        {"constant", 0, {{0, 2}, {5, 4}}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Polynom p(c.degree, c.points);
        ASSERT_EQ(p.getCoefficients().size(), c.coefficients.size());
        for (std::size_t i = 0; i < c.coefficients.size(); ++i) {
            EXPECT_NEAR(p.getCoefficients()[i], c.coefficients[i], 1e-6) << i;
        }
    }
}

TEST(PolynomTest, FailedFitsLeaveTheCoefficients)
{
    struct Case
    {
        const char* what;
        UINT16 degree;
        std::vector<Point2D> points;
    };
    // The second row has 26 points, enough for degree 25, so the degree itself is the reason for
    // the refusal. With all x equal no unique line exists.
    const Case cases[] = {
        {"one point", 1, {{0, 0}}},
        {"degree above 24", 25, sample([](double x) { return x; }, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                                    14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25})},
        {"all x equal", 1, {{1, 0}, {1, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polynom p(c.degree);
        // Recognisable values that no fit of these points would produce, so that any write by a
        // failing fit shows.
        std::vector<double> marked(c.degree + 1u, 7.0);
        p.setCoefficients(marked);
        EXPECT_FALSE(p.fit(c.points));
        EXPECT_EQ(p.getCoefficients(), marked);
    }
}

TEST(PolynomTest, ConstructorThrowsWhenTheFitFails)
{
    try {
        // A constructor has no return value to report with, so a failed fit becomes an exception
        // naming the degree and the number of points.
        Polynom p(1, {{0, 0}});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not create a polynom of degree 1through the given list of 1 points.\n");
    }
}

TEST(PolynomTest, EvaluationDerivativesAndCurvature)
{
    Polynom p(2);
    p.setCoefficients({1, -2, 3}); // 3x^2 - 2x + 1
    // At x = 2: 3 * 4 - 2 * 2 + 1 = 9, the slope is 6 * 2 - 2 = 10, and the curvature is 6 / (1 +
    // 10^2)^1.5.
    EXPECT_DOUBLE_EQ(p.getYAt(2.0), 9.0);
    EXPECT_DOUBLE_EQ(p.getDerivative(2.0), 10.0);
    EXPECT_DOUBLE_EQ(p.get2ndDerivative(2.0), 6.0);
    EXPECT_DOUBLE_EQ(p.getCurvature(2.0), 6.0 / std::pow(101.0, 1.5));
    EXPECT_EQ(p.getDegree(), 2);
    EXPECT_EQ(p.toString(), "[1 -2 3 ]");

    Polynom down(1);
    // Three coefficients go into a polynom made with degree 1; the list may be longer than the
    // degree first asked for.
    down.setCoefficients({0, 0, -1}); // -x^2 curves to the right
    // The slope at 0 is zero, so the curvature equals the second derivative, sign included.
    EXPECT_DOUBLE_EQ(down.getCurvature(0.0), -2.0);

    Polynom empty(0);
    empty.setCoefficients({});
    // With no coefficients the degree is reported as 0, not as the count minus one.
    EXPECT_EQ(empty.getDegree(), 0);
    EXPECT_DOUBLE_EQ(empty.getYAt(3.0), 0.0);
    EXPECT_DOUBLE_EQ(empty.getDerivative(3.0), 0.0);
    EXPECT_EQ(empty.toString(), "[]");
}

TEST(PolynomTest, SamplingPoints)
{
    Polynom p(1);
    p.setCoefficients({1, 2});
    // The end is included: 0, 0.25, 0.5, 0.75 and 1. The step is exact in binary, so the last
    // sample lands on 1 without rounding.
    const auto points = p.getSamplingPoints(0.0, 1.0, 0.25);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points[4], Point2D(1.0f, 3.0f));
    EXPECT_EQ(p.getSupportPointCollection(0.0, 1.0, 0.25).size(), 5u);
    EXPECT_TRUE(p.getSamplingPoints(0.0, 1.0, 0.0).empty());
    EXPECT_TRUE(p.getSamplingPoints(0.0, 1.0, -1.0).empty());
    // NaN compares false with everything, so a check for a step of zero or less would let it
    // through.
    EXPECT_TRUE(p.getSamplingPoints(0.0, 1.0, NAN).empty());
    EXPECT_TRUE(p.getSamplingPoints(1.0, 0.0, 0.1).empty());
    // A step too small to move x ends the sampling.
    EXPECT_EQ(p.getSamplingPoints(1.0e20, 2.0e20, 1.0).size(), 1u);
}

TEST(PolynomTest, ErrorsOfAFit)
{
    Polynom p(1); // y = 0
    double maxError = -1.0;
    EXPECT_DOUBLE_EQ(p.squaredError({{0, 3}}, &maxError), 9.0);
    EXPECT_DOUBLE_EQ(maxError, 9.0);
    // The result is the mean of the squares, (1 + 9) / 2 = 5, while the maximum is the largest
    // single square.
    EXPECT_DOUBLE_EQ(p.squaredError({{0, 1}, {1, 3}}, &maxError), 5.0);
    EXPECT_DOUBLE_EQ(maxError, 9.0);
    EXPECT_DOUBLE_EQ(p.squaredError({}, &maxError), 0.0);
    // The output is written for an empty list too; the 9 from the call before does not remain.
    EXPECT_DOUBLE_EQ(maxError, 0.0);
    EXPECT_DOUBLE_EQ(p.getRMSError({{0, 1}, {1, 3}}, &maxError), std::sqrt(5.0));
    // Here the maximum is a plain distance, 3, not its square.
    EXPECT_DOUBLE_EQ(maxError, 3.0);
    // One minus the mean square over the largest square, 5 / 9. A perfect fit would divide zero by
    // zero and is defined as 1.
    EXPECT_DOUBLE_EQ(p.fittingConfidence({{0, 1}, {1, 3}}), 1.0 - 5.0 / 9.0);
    EXPECT_DOUBLE_EQ(p.fittingConfidence({{0, 0}, {1, 0}}), 1.0);
}

TEST(PolynomTest, PlainPolynomHasNoDataType)
{
    const Polynom p(2);
    try {
        p.getDataType();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DataTypePolynom does not exist. Can't serialise polynom");
    }
}

TEST(PolynomTest, LineBytes)
{
    // A 16-bit count of 2, the doubles 1.5 and -2, a 16-bit degree and eight reserved bytes: 2 +
    // 16 + 2 + 8 = 28.
    const auto golden = fromHex("00 02 3F F8 00 00 00 00 00 00 C0 00 00 00 00 00 00 00 00 01 "
                                "00 00 00 00 00 00 00 00");
    ASSERT_EQ(golden.size(), 28u);
    Line line;
    EXPECT_EQ(line.getCoefficients(), (std::vector<double>{0, 0}));
    EXPECT_EQ(line.getDataType(), DataTypeLine);
    // Exactly the body the header announces is read, whatever follows it.
    std::istringstream is(std::string(golden.begin(), golden.end()) + "next");
    line.read(is, UmboDataHeader(0, 28, 0, DataTypeLine));
    ASSERT_FALSE(is.fail());
    EXPECT_EQ(is.tellg(), std::streampos(28));
    // A body of two bytes whose count asks for more fails inside those two
    // bytes; the stream stands at the next message.
    {
        TraceCapture trace(TLError);
        Line cut;
        std::istringstream two(std::string(golden.begin(), golden.end()));
        // The stream still holds all 28 bytes, but the header grants two, and the decoder must not
        // reach beyond them.
        cut.read(two, UmboDataHeader(0, 2, 0, DataTypeLine));
        EXPECT_TRUE(two.fail());
        // On a failed stream tellg returns -1, so the state is cleared before the position is
        // checked.
        two.clear();
        EXPECT_EQ(two.tellg(), std::streampos(2));
        EXPECT_TRUE(trace.contains("Error\tPolynom body of 2 bytes does not decode.")) << trace.text();
    }
    EXPECT_EQ(line.getCoefficients(), (std::vector<double>{1.5, -2.0}));
    EXPECT_EQ(line.getSerializedSize(), 28u);
    EXPECT_EQ(streamBody(line), golden);

    // Reading replaces all coefficients by those read; degree and reserved are ignored.
    Line wide;
    ASSERT_TRUE(streamRead(wide, fromHex("00 03 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00 "
                                         "40 08 00 00 00 00 00 00 00 09 11 22 33 44 55 66 77 88"),
                           DataTypeLine));
    EXPECT_EQ(wide.getCoefficients(), (std::vector<double>{1, 2, 3}));
    const auto wideBody = streamBody(wide);
    // The degree is written from the coefficient count, 2 for three of them, and the reserved
    // bytes are written as zero; neither is carried over from the input.
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(wideBody.end() - 10, wideBody.end())), "00 02 00 00 00 00 00 00 00 00");

    Line cut;
    EXPECT_FALSE(streamRead(cut, std::vector<std::uint8_t>(golden.begin(), golden.end() - 1), DataTypeLine));
    EXPECT_EQ(cut.getCoefficients(), (std::vector<double>{0, 0}));
    BodyReader in(golden.data(), 27);
    EXPECT_THROW(cut.read(in), exception::FormatException);
    // The count asks for 65535 coefficients while two bytes follow.
    const auto claimsMany = fromHex("FF FF 00 00");
    BodyReader many(claimsMany);
    EXPECT_THROW(cut.read(many), exception::FormatException);
    EXPECT_EQ(cut.getCoefficients(), (std::vector<double>{0, 0}));
}

} // namespace
