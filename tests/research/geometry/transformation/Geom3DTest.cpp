/*
 * Checks 4x4 homogeneous transformations in single and double precision: elementary rotations,
 * translations, mounting poses with their inverses, poses from quaternions, and the recovery of
 * Euler angles from a matrix. Most tests push a point through a matrix with apply() and compare
 * the result, while the random test multiplies a pose by its inverse and measures the distance
 * from the identity. Vectors from polar and rectangular coordinates and triangle normals are
 * covered as well. The random generators have fixed seeds, so a failure can be repeated.
 */
#include "research/geometry/transformation/Geom3D.hpp"

#include <gtest/gtest.h>

#include <boost/numeric/ublas/io.hpp>

#include <cmath>
#include <random>

using namespace vard::research;
using namespace vard::research::geom3d;
namespace ublas = boost::numeric::ublas;

namespace {

// Holds results as double, so the same checks serve float and double matrices.
struct Vec3
{
    double x, y, z;
};

// Calculates in the element type of the matrix, so float matrices are tested with float rounding.
// The fourth component is 1, which makes the translation column take effect; with 0 the point
// would only be rotated.
template <class Matrix>
Vec3 apply(const Matrix& m, double x, double y, double z)
{
    using T = typename Matrix::value_type;
    ublas::bounded_vector<T, 4> v;
    v(0) = static_cast<T>(x);
    v(1) = static_cast<T>(y);
    v(2) = static_cast<T>(z);
    v(3) = 1;
    const ublas::bounded_vector<T, 4> r = ublas::prod(m, v);
    EXPECT_EQ(r(3), 1) << "last row must stay (0, 0, 0, 1)";
    return {r(0), r(1), r(2)};
}

// A macro and not a function, so that a failure is reported at the line of the calling test. The
// argument is evaluated once, and the do/while makes the whole a single statement.
#define EXPECT_VEC_NEAR(v, ex, ey, ez, tol)                                                                       \
    do {                                                                                                          \
        const Vec3 got_ = (v);                                                                                    \
        EXPECT_NEAR(got_.x, (ex), (tol));                                                                         \
        EXPECT_NEAR(got_.y, (ey), (tol));                                                                         \
        EXPECT_NEAR(got_.z, (ez), (tol));                                                                         \
    } while (0)

// Returns the largest absolute difference of a single element from the identity, so one bad
// element cannot be hidden by many good ones.
template <class Matrix>
double maxDeviationFromIdentity(const Matrix& m)
{
    double worst = 0;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            worst = std::max(worst, std::fabs(double(m(r, c)) - (r == c ? 1.0 : 0.0)));
        }
    }
    return worst;
}

// Yaw turns x towards y, pitch turns z towards x, and roll turns y towards z. A positive pitch
// therefore tips the x axis down to -z. The float tolerance is needed because pi/2 as a float is
// slightly off and its cosine is about -4.4e-8, not 0.
TEST(Geom3DTest, ElementaryRotationsAreRightHanded)
{
    const float q = static_cast<float>(M_PI / 2);
    EXPECT_VEC_NEAR(apply(rotationYaw(q), 1, 0, 0), 0, 1, 0, 1e-7);
    EXPECT_VEC_NEAR(apply(rotationYaw(q), 0, 1, 0), -1, 0, 0, 1e-7);
    EXPECT_VEC_NEAR(apply(rotationPitch(q), 0, 0, 1), 1, 0, 0, 1e-7);
    EXPECT_VEC_NEAR(apply(rotationPitch(q), 1, 0, 0), 0, 0, -1, 1e-7);
    EXPECT_VEC_NEAR(apply(rotationRoll(q), 0, 1, 0), 0, 0, 1, 1e-7);
    EXPECT_VEC_NEAR(apply(rotationRoll(q), 0, 0, 1), 0, -1, 0, 1e-7);

    EXPECT_VEC_NEAR(apply(rotationYawDouble(M_PI / 2), 1, 0, 0), 0, 1, 0, 1e-15);
    EXPECT_VEC_NEAR(apply(rotationPitchDouble(M_PI / 2), 0, 0, 1), 1, 0, 0, 1e-15);
    EXPECT_VEC_NEAR(apply(rotationRollDouble(M_PI / 2), 0, 1, 0), 0, 0, 1, 1e-15);
}

TEST(Geom3DTest, TranslationAndEmptyMatrix)
{
    EXPECT_VEC_NEAR(apply(translation(1, 2, 3), 0.5, 0.5, 0.5), 1.5, 2.5, 3.5, 1e-7);
    EXPECT_VEC_NEAR(apply(translationDouble(1, 2, 3), 0, 0, 0), 1, 2, 3, 0);

    // The fresh matrix is not the identity: its rotation part is zero and only the corner element
    // is 1. Used as it is, it would map each point to the origin.
    const HMatrix m = makeHMatrix();
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(m(r, c), (r == 3 && c == 3) ? 1.0f : 0.0f);
        }
    }
}

TEST(Geom3DTest, MountingPoseRollsThenPitchesThenYawsThenTranslates)
{
    const float q = static_cast<float>(M_PI / 2);
    struct Case
    {
        float yaw, pitch, roll;
        Vec3 in, out;
    };
    // The offset (1.5, 0, 0.5) is added after the turns. In the second row the pitch takes (1, 0,
    // 0) to (0, 0, -1), which ends at (1.5, 0, -0.5).
    const Case cases[] = {
        {q, 0, 0, {1, 0, 0}, {1.5, 1, 0.5}},
        {0, q, 0, {1, 0, 0}, {1.5, 0, -0.5}},
        {0, 0, q, {0, 1, 0}, {1.5, 0, 1.5}},
        // Roll first: y turns to z, pitch turns z to x, yaw turns x to y.
        {q, q, q, {0, 1, 0}, {1.5, 1, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch << " " << c.roll);
        const HMatrix m = scanner2Vehicle(1.5f, 0, 0.5f, c.yaw, c.pitch, c.roll);
        EXPECT_VEC_NEAR(apply(m, c.in.x, c.in.y, c.in.z), c.out.x, c.out.y, c.out.z, 1e-6);
        EXPECT_VEC_NEAR(apply(scanner2VehicleDouble(1.5, 0, 0.5, c.yaw, c.pitch, c.roll), c.in.x, c.in.y, c.in.z),
                        c.out.x, c.out.y, c.out.z, 1e-6);
        // The mounting position takes the angles first and the offsets last, the reverse of the
        // function with six numbers.
        const MountingPosition mp(c.yaw, c.pitch, c.roll, 1.5f, 0, 0.5f);
        EXPECT_VEC_NEAR(apply(scanner2Vehicle(mp), c.in.x, c.in.y, c.in.z), c.out.x, c.out.y, c.out.z, 1e-6);
        // And back.
        EXPECT_VEC_NEAR(apply(vehicle2Scanner(mp), c.out.x, c.out.y, c.out.z), c.in.x, c.in.y, c.in.z, 1e-6);
    }
    EXPECT_VEC_NEAR(apply(scanner2Vehicle(1, 2, 3, 0, 0, 0), 0, 0, 0), 1, 2, 3, 0);
    EXPECT_VEC_NEAR(apply(vehicle2Scanner(1, 2, 3, 0, 0, 0), 1, 2, 3), 0, 0, 0, 0);
}

TEST(Geom3DTest, PoseTimesItsInverseIsIdentityForRandomPoses)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    std::uniform_real_distribution<double> offset(-10, 10);
    for (int i = 0; i < 1000; ++i) {
        const double x = offset(rng), y = offset(rng), z = offset(rng);
        const double yaw = angle(rng), pitch = angle(rng), roll = angle(rng);
        // The product must be stored in a real matrix. With auto it would stay an unevaluated
        // uBLAS expression that refers to temporaries already destroyed.
        const HMatrixDouble d = ublas::prod(scanner2VehicleDouble(x, y, z, yaw, pitch, roll),
                                            vehicle2ScannerDouble(x, y, z, yaw, pitch, roll));
        ASSERT_LT(maxDeviationFromIdentity(d), 1e-13) << d;
        // The product in the other order is checked too, since matrix multiplication does not
        // commute.
        const HMatrixDouble e = ublas::prod(vehicle2ScannerDouble(x, y, z, yaw, pitch, roll),
                                            scanner2VehicleDouble(x, y, z, yaw, pitch, roll));
        ASSERT_LT(maxDeviationFromIdentity(e), 1e-13) << e;
        const HMatrix f = ublas::prod(scanner2Vehicle(float(x), float(y), float(z), float(yaw), float(pitch),
                                                      float(roll)),
                                      vehicle2Scanner(float(x), float(y), float(z), float(yaw), float(pitch),
                                                      float(roll)));
        ASSERT_LT(maxDeviationFromIdentity(f), 1e-5) << f;
    }
}

TEST(Geom3DTest, HomogeneousVectors)
{
    // The arguments are distance, horizontal angle and vertical angle. A positive vertical angle
    // points downwards, so a quarter turn gives z = -10.
    const HVector polar = makeHVectorPolar(10, 0, static_cast<float>(M_PI / 2));
    EXPECT_NEAR(polar(0), 0, 1e-6);
    EXPECT_NEAR(polar(1), 0, 1e-6);
    EXPECT_NEAR(polar(2), -10, 1e-6);
    EXPECT_EQ(polar(3), 1.0f);

    // The horizontal share is 2 * cos(60 degrees) = 1 and lies on y; the height is -2 * sin(60
    // degrees) = -1.732.
    const HVector slanted = makeHVectorPolar(2, static_cast<float>(M_PI / 2), static_cast<float>(M_PI / 3));
    EXPECT_NEAR(slanted(0), 0, 1e-6);
    EXPECT_NEAR(slanted(1), 1, 1e-6);
    EXPECT_NEAR(slanted(2), -std::sqrt(3.0), 1e-6);

    const HVector rect = makeHVectorRect(0.1, 2.0, -3.0);
    EXPECT_EQ(rect(0), 0.1f);
    EXPECT_EQ(rect(1), 2.0f);
    EXPECT_EQ(rect(2), -3.0f);
    EXPECT_EQ(rect(3), 1.0f);
}

TEST(Geom3DTest, EulerAnglesRoundTripAwayFromTheQuarterPitch)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    // The pitch stays below pi/2, where yaw and roll could no longer be told apart. The other
    // angles stay clear of pi, where rounding could flip the result to the opposite sign.
    std::uniform_real_distribution<float> pitchAngle(-1.5f, 1.5f);
    for (int i = 0; i < 500; ++i) {
        const float yaw = angle(rng), pitch = pitchAngle(rng), roll = angle(rng);
        float y, p, r;
        getEulerAngles(scanner2Vehicle(1, 2, 3, yaw, pitch, roll), y, p, r);
        // The tolerance is wide because recovering a pitch near 1.5 from its sine magnifies
        // rounding errors about 14 times.
        ASSERT_NEAR(y, yaw, 2e-4);
        ASSERT_NEAR(p, pitch, 2e-4);
        ASSERT_NEAR(r, roll, 2e-4);
    }
}

// With the pitch at a quarter turn, yaw and roll act about the same axis and only their
// combination can be recovered. The convention is to report a roll of 0 and put the turn into yaw,
// so yaw 0.3 and roll 0.2 come back as 0.3 - 0.2 = 0.1.
TEST(Geom3DTest, EulerAnglesAtQuarterPitchGiveTheTurnToYaw)
{
    const float q = static_cast<float>(M_PI / 2);
    float y, p, r;
    getEulerAngles(rotationPitch(q), y, p, r);
    EXPECT_FLOAT_EQ(p, q);
    EXPECT_EQ(r, 0.0f);
    EXPECT_NEAR(y, 0.0f, 1e-7);

    // Yaw 0.3 and roll 0.2 at pitch pi/2 are one turn of 0.1 about the vertical.
    getEulerAngles(scanner2Vehicle(0, 0, 0, 0.3f, q, 0.2f), y, p, r);
    EXPECT_FLOAT_EQ(p, q);
    EXPECT_EQ(r, 0.0f);
    EXPECT_NEAR(y, 0.1f, 1e-6);

    getEulerAngles(rotationPitch(-q), y, p, r);
    EXPECT_FLOAT_EQ(p, -q);
}

TEST(Geom3DTest, EulerAnglesOfAComposedQuarterPitchAreNotNaN)
{
    // Two pitches adding up to pi/2 whose float product carries M(2,0) to
    // -1.00000012.
    const HMatrix m = ublas::prod(rotationPitch(0.0185982268f), rotationPitch(1.55219817f));
    // Makes sure the premise holds: the element is the negative sine of the pitch, and beyond -1 a
    // plain arc sine returns NaN. Without this check the test could pass without reaching that
    // case.
    ASSERT_LT(m(2, 0), -1.0f);
    float y, p, r;
    getEulerAngles(m, y, p, r);
    EXPECT_FLOAT_EQ(p, static_cast<float>(M_PI / 2));
}

TEST(Geom3DTest, VehicleToWorldFromQuaternionMatchesThePoseMatrix)
{
    transformation::Quaternion<double> q;
    // The order here is roll, pitch, yaw, the reverse of the pose function two lines below.
    q.setFromEulerAngles(0.2, -0.4, 1.1);
    const HMatrixDouble fromQuaternion = vehicle2WorldDouble(q, 5, -6, 7);
    const HMatrixDouble fromPose = scanner2VehicleDouble(5, -6, 7, 1.1, -0.4, 0.2);
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_NEAR(fromQuaternion(r, c), fromPose(r, c), 1e-14) << r << "," << c;
        }
    }

    // A vehicle state stand-in: orientation quaternion and position.
    struct State
    {
        transformation::Quaternion<double> orientation;
        transformation::Quaternion<double> getOrientation() const { return orientation; }
        double getX() const { return 5; }
        double getY() const { return -6; }
        double getZ() const { return 7; }
    };
    const HMatrixDouble fromState = vehicle2WorldDouble(State{q});
    // Exact equality is intended: taking the pose from a state object must give the same elements
    // as passing its parts.
    EXPECT_TRUE(std::equal(fromState.data().begin(), fromState.data().end(), fromQuaternion.data().begin()));

    // Taken as stored: an unnormalised quaternion is not repaired.
    const HMatrixDouble scaled = vehicle2WorldDouble(transformation::Quaternion<double>(2, 0, 0, 0), 0, 0, 0);
    EXPECT_EQ(scaled(0, 0), 1.0);
    EXPECT_EQ(scaled(0, 1), 0.0);
    const HMatrixDouble zero = vehicle2WorldDouble(transformation::Quaternion<double>(0, 0, 0, 2), 0, 0, 0);
    // The element is 1 - 2 * (2 * 2) = -7; a normalised quaternion would give -1. Callers have to
    // pass unit quaternions to obtain a rotation.
    EXPECT_EQ(zero(0, 0), -7.0);
}

TEST(Geom3DTest, TriangleNormalFollowsTheRightHandRule)
{
    // The normal is the normalised cross product of the edges from the first point to the second
    // and to the third: (2, 0, 0) x (0, 4, 0) = (0, 0, 8) gives (0, 0, 1). Swapping the last two
    // points reverses it.
    const Point3D n = calcTriangleNormale(Point3D(1, 1, 1), Point3D(3, 1, 1), Point3D(1, 5, 1));
    EXPECT_EQ(n, Point3D(0, 0, 1));
    const Point3D flipped = calcTriangleNormale(Point3D(1, 1, 1), Point3D(1, 5, 1), Point3D(3, 1, 1));
    EXPECT_EQ(flipped, Point3D(0, 0, -1));
    // The edges (1, 0, 1) and (0, 1, 0) have the cross product (-1, 0, 1) of length sqrt(2), hence
    // the expected values.
    const Point3D tilted = calcTriangleNormale(Point3D(0, 0, 0), Point3D(1, 0, 1), Point3D(0, 1, 0));
    EXPECT_NEAR(tilted.length(), 1.0, 1e-15);
    EXPECT_EQ(tilted, Point3D(-1 / std::sqrt(2.0), 0, 1 / std::sqrt(2.0)));
    // Collinear points have no normal.
    EXPECT_EQ(calcTriangleNormale(Point3D(0, 0, 0), Point3D(1, 1, 1), Point3D(2, 2, 2)), Point3D(0, 0, 0));
}

} // namespace
