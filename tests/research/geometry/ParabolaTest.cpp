/*
 * Checks a parabola y = A x^2 + B x + C: fitting it to points, with or without a fixed apex, its
 * smallest distance to a point, and its byte form. Fits use points taken from known curves, so the
 * coefficients can be compared directly, and the distances are also compared with a slow sampling
 * search. The coefficients live in a list whose length can change on reading, which is why access
 * after a short read has its own test.
 */
#include "research/geometry/Parabola.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;

namespace {

Parabola parabola(double a, double b, double c)
{
    Parabola p;
    p.setA(a);
    p.setB(b);
    p.setC(c);
    return p;
}

// The distance by dense sampling around the nearest sample, as an oracle.
double bruteForceDistance(const Parabola& p, const Point2D& q)
{
    double best = std::numeric_limits<double>::infinity();
    double bestX = 0.0;
    // The coarse pass covers x from -50 to 50 in steps of 0.001, and the second pass refines one
    // step to either side of the best sample. The result only holds if the nearest curve point
    // lies within that range.
    for (double x = -50.0; x <= 50.0; x += 0.001) {
        const double d = std::hypot(x - q.getX(), p.getYAt(x) - q.getY());
        if (d < best) {
            best = d;
            bestX = x;
        }
    }
    for (double x = bestX - 0.001; x <= bestX + 0.001; x += 1e-7) {
        best = std::min(best, std::hypot(x - q.getX(), p.getYAt(x) - q.getY()));
    }
    return best;
}

TEST(ParabolaTest, Fit)
{
    Parabola p = parabola(5, 6, 7);
    // Three points are refused although they would fix a parabola; a fit needs at least four. A
    // refused fit keeps the old coefficients, here A = 5.
    EXPECT_FALSE(p.fit({{-1, 1}, {0, 0}, {1, 1}}));
    EXPECT_DOUBLE_EQ(p.getA(), 5.0);
    ASSERT_TRUE(p.fit({{-1, 1}, {0, 0}, {1, 1}, {2, 4}}));
    EXPECT_NEAR(p.getA(), 1.0, 1e-12);
    EXPECT_NEAR(p.getB(), 0.0, 1e-12);
    EXPECT_NEAR(p.getC(), 0.0, 1e-12);

    // Samples of y = 0.5 x^2 - x + 1; at x = 3 that is 4.5 - 3 + 1 = 2.5.
    ASSERT_TRUE(p.fit({{0, 1}, {1, 0.5}, {2, 1}, {3, 2.5}, {4, 5}}));
    EXPECT_NEAR(p.getA(), 0.5, 1e-9);
    EXPECT_NEAR(p.getB(), -1.0, 1e-9);
    EXPECT_NEAR(p.getC(), 1.0, 1e-9);

    // All x equal: finite nonsense, but no crash and three coefficients.
    Parabola degenerate;
    degenerate.fit({{1, 0}, {1, 1}, {1, 2}, {1, 3}});
    EXPECT_EQ(degenerate.getCoefficients().size(), 3u);
}

TEST(ParabolaTest, FitWithFixedApex)
{
    std::vector<Point2D> points;
    for (int x = -2; x <= 4; ++x) {
        // The curve 2 (x - 1)^2 + 3 expands to 2x^2 - 4x + 5, and its apex at x = 1 is the value
        // handed to the fit.
        points.push_back(Point2D(float(x), float(2 * (x - 1) * (x - 1) + 3)));
    }
    double rms = -1.0;
    const Parabola p = Parabola::fitWithFixedK(points, 1.0, &rms);
    EXPECT_NEAR(p.getA(), 2.0, 1e-9);
    EXPECT_NEAR(p.getB(), -4.0, 1e-9);
    EXPECT_NEAR(p.getC(), 5.0, 1e-9);
    EXPECT_NEAR(rms, 0.0, 1e-9);

    rms = -1.0;
    const Parabola none = Parabola::fitWithFixedK({{0, 1}, {1, 2}}, 1.0, &rms);
    EXPECT_EQ(none.getCoefficients(), (std::vector<double>{0, 0, 0}));
    // With too few points the error output is not written, so the caller's -1 remains and the
    // result is all zeros.
    EXPECT_DOUBLE_EQ(rms, -1.0);
}

TEST(ParabolaTest, MinDistance)
{
    const Parabola unit = parabola(1, 0, 0);
    EXPECT_NEAR(unit.getMinDistance(Point2D(0, 0)), 0.0, 1e-9);
    EXPECT_NEAR(unit.getMinDistance(Point2D(0, -1)), 1.0, 1e-9);
    // With t = x^2 the squared distance is t + (t - 2)^2, smallest at t = 1.5. The nearest points
    // are therefore off the axis, at x = +-sqrt(1.5) and 0.5 below the given point.
    EXPECT_NEAR(unit.getMinDistance(Point2D(0, 2)), std::hypot(std::sqrt(1.5), 0.5), 1e-6);

    // The three branches of the cubic, against sampling.
    const Parabola shifted = parabola(0.5, -1, 1);
    const Parabola down = parabola(-2, 1, 0.5);
    for (const Parabola* p : {&unit, &shifted, &down}) {
        for (const Point2D q : {Point2D(3, 0), Point2D(-2, 5), Point2D(1, 4), Point2D(0.5f, -3), Point2D(4, 1)}) {
            EXPECT_NEAR(p->getMinDistance(q), bruteForceDistance(*p, q), 1e-5)
                << p->toString() << " from " << q.toString();
        }
    }
    // A = 0: the distance to the line y = x + 1.
    EXPECT_NEAR(parabola(0, 1, 1).getMinDistance(Point2D(0, 0)), std::sqrt(0.5), 1e-9);
}

TEST(ParabolaTest, CoefficientAccessAfterAShortRead)
{
    Parabola p;
    // The leading count 1 announces a single double, 3.0. As C is stored first, only C exists
    // afterwards.
    ASSERT_TRUE(streamRead(p, fromHex("00 01 40 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                           DataTypeParabola));
    EXPECT_DOUBLE_EQ(p.getC(), 3.0);
    EXPECT_DOUBLE_EQ(p.getA(), 0.0);
    // Reading a missing coefficient yields 0, but setting one throws instead of growing the list.
    // A successful fit brings back all three.
    EXPECT_THROW(p.setA(1.0), std::out_of_range);
    EXPECT_TRUE(std::isfinite(p.getMinDistance(Point2D(1, 1))));
    ASSERT_TRUE(p.fit({{-1, 1}, {0, 0}, {1, 1}, {2, 4}}));
    EXPECT_EQ(p.getCoefficients().size(), 3u);
}

TEST(ParabolaTest, Bytes)
{
    const Parabola p = parabola(1, 2, 3);
    EXPECT_EQ(p.getDataType(), DataTypeParabola);
    // After the 16 bit count come the coefficients as big-endian doubles in the order C, B, A: 3,
    // 2, 1.
    EXPECT_EQ(toHex(streamBody(p)), "00 03 40 08 00 00 00 00 00 00 40 00 00 00 00 00 00 00 "
                                    "3F F0 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00");
}

} // namespace
