/*
 * Checks rigid and scaling transformations in double and float, applied to 2D points, 3D points
 * and scan points, singly, in vectors and in place. Factories build a matrix, append and prepend
 * chain matrices, and transform writes into an output the caller provides. Expected values come
 * from small cases that can be worked out by hand, mostly quarter turns and whole-number shifts.
 * For scan points the tests also follow the attributes that are not coordinates, which belong to
 * the output element and not to the input.
 */
#include "research/geometry/transformation/Transformation.hpp"

#include "support/FakeScan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vard::research;
using namespace vard::research::transformation;
using testsupport::FakeScanPoint;

namespace {

const double kQuarter = M_PI / 2;

// Gives each attribute a value that expectAttributesKept looks for again; the two functions must
// be changed together. The constructor's 42 is the segment id.
FakeScanPoint attributedPoint(float x, float y, float z)
{
    FakeScanPoint p(x, y, z, 42);
    p.echoWidth = 0.75f;
    p.flags = 0x0102;
    p.deviceId = 3;
    p.channel = 2;
    p.subchannel = 1;
    p.measurementQuality = 9;
    return p;
}

void expectAttributesKept(const FakeScanPoint& p)
{
    EXPECT_EQ(p.segmentId, 42);
    EXPECT_EQ(p.echoWidth, 0.75f);
    EXPECT_EQ(p.flags, 0x0102);
    EXPECT_EQ(p.deviceId, 3);
    EXPECT_EQ(p.channel, 2);
    EXPECT_EQ(p.subchannel, 1);
    EXPECT_EQ(p.measurementQuality, 9);
}

// Returns the result by value so that an expectation fits into one expression.
Point3D apply(const Transformation& t, const Point3D& p)
{
    Point3D out;
    t.transform(p, out);
    return out;
}

TEST(TransformationTest, AppendActsAfterAndPrependActsBefore)
{
    const Point3D p(1, 0, 0);

    // The quarter turn takes (1, 0, 0) to (0, 1, 0), and the shift then gives (10, 1, 0).
    Transformation appended = Transformation::rotationYaw(kQuarter);
    appended.append(Transformation::translation(10, 0, 0));
    // T * Rz * p
    EXPECT_EQ(apply(appended, p), Point3D(10, 1, 0));

    // Here the shift comes first and gives (11, 0, 0), which the quarter turn takes to (0, 11, 0).
    Transformation prepended = Transformation::rotationYaw(kQuarter);
    // prepend returns the object itself, so calls can be chained.
    EXPECT_EQ(&prepended.prepend(Transformation::translation(10, 0, 0)), &prepended);
    // Rz * T * p
    EXPECT_EQ(apply(prepended, p), Point3D(0, 11, 0));
}

TEST(TransformationTest, CopiesAreIndependent)
{
    const Transformation original = Transformation::translation(Point3D(1, 2, 3));
    Transformation copy = original;
    // The origin goes to (1, 2, 3) and is then scaled to (2, 6, 12). The original must not see the
    // scaling.
    copy.append(Transformation::scale(2, 3, 4));
    EXPECT_EQ(apply(original, Point3D(0, 0, 0)), Point3D(1, 2, 3));
    EXPECT_EQ(apply(copy, Point3D(0, 0, 0)), Point3D(2, 6, 12));

    Transformation assigned = Transformation::rotationRoll(1.0);
    assigned = copy;
    // Replacing the source after the assignment shows that the target holds its own matrix.
    copy = Transformation::rotationPitch(0.5);
    // (1, 1, 1) is shifted to (2, 3, 4) and scaled by the same factors to (4, 9, 16).
    EXPECT_EQ(apply(assigned, Point3D(1, 1, 1)), Point3D(4, 9, 16));
    // Self-assignment must leave the matrix intact.
    assigned = assigned;
    EXPECT_EQ(apply(assigned, Point3D(1, 1, 1)), Point3D(4, 9, 16));
}

TEST(TransformationTest, PoseFactoriesAndTheirInverse)
{
    // The arguments are x, y, z, then yaw, pitch, roll. The rotation acts before the shift: (1, 0,
    // 0) turns to (0, 1, 0) and moves to (1.5, 1, 0.5).
    const Transformation toVehicle = Transformation::scannerToVehicle(1.5, 0, 0.5, kQuarter, 0, 0);
    EXPECT_EQ(apply(toVehicle, Point3D(1, 0, 0)), Point3D(1.5, 1, 0.5));
    const Transformation world = Transformation::vehicleToWorld(1.5, 0, 0.5, kQuarter, 0, 0);
    EXPECT_EQ(apply(world, Point3D(1, 0, 0)), Point3D(1.5, 1, 0.5));

    Transformation roundTrip = Transformation::vehicleToScanner(3, -2, 1, 0.3, -0.7, 2.9);
    // The prepended pose acts first, so the point goes from scanner to vehicle and back, and the
    // product must be the identity apart from rounding.
    roundTrip.prepend(Transformation::scannerToVehicle(3, -2, 1, 0.3, -0.7, 2.9));
    const Point3D q = apply(roundTrip, Point3D(4, 5, 6));
    EXPECT_NEAR(q.getX(), 4, 1e-13);
    EXPECT_NEAR(q.getY(), 5, 1e-13);
    EXPECT_NEAR(q.getZ(), 6, 1e-13);

    double x, y, z;
    Transformation::scannerToVehicle(3, -2, 1, 0.3, -0.7, 2.9).getTranslation(x, y, z);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(z, 1);
    // (0, 1, 0) turns to (-1, 0, 0) and moves to (0.5, 0, 0.5). The tolerance absorbs the cosine
    // of the rounded pi / 2, which is about 6e-17 and not 0.
    toVehicle.transform(0, 1, 0, x, y, z);
    EXPECT_NEAR(x, 0.5, 1e-15);
    EXPECT_NEAR(y, 0, 1e-15);
    EXPECT_NEAR(z, 0.5, 1e-15);
}

TEST(TransformationTest, VehicleToWorldOfAVehicleState)
{
    // A local type is enough here: vehicleToWorld accepts a state that offers getOrientation,
    // getX, getY and getZ.
    struct State
    {
        Quaternion<double> orientation;
        const Quaternion<double>& getOrientation() const { return orientation; }
        double getX() const { return 100; }
        double getY() const { return 200; }
        double getZ() const { return 1; }
    } state;
    // The quaternion takes roll, pitch, yaw and the pose factory takes yaw, pitch, roll, so the
    // same three angles appear in reverse order below.
    state.orientation.setFromEulerAngles(0.1, 0.2, 0.3);
    const Point3D fromState = apply(Transformation::vehicleToWorld(state), Point3D(1, 2, 3));
    const Point3D fromPose = apply(Transformation::vehicleToWorld(100, 200, 1, 0.3, 0.2, 0.1), Point3D(1, 2, 3));
    EXPECT_NEAR(fromState.getX(), fromPose.getX(), 1e-12);
    EXPECT_NEAR(fromState.getY(), fromPose.getY(), 1e-12);
    EXPECT_NEAR(fromState.getZ(), fromPose.getZ(), 1e-12);
}

TEST(TransformationTest, MountingPositionRoundTripsThroughTheFloatMatrix)
{
    // Angles come first, in the order yaw, pitch, roll, then the position. The second case has a
    // pitch of 1.5, close to a quarter turn, where recovering angles from a float matrix loses the
    // most digits; hence 2e-4 for angles against 1e-6 for positions.
    const MountingPosition cases[] = {
        {0.3f, -0.7f, 2.9f, 1.5f, -0.25f, 0.75f},
        {-3.1f, 1.5f, -0.2f, 0, 0, 0},
        {0, 0, 0, 10, 20, 30},
    };
    for (const MountingPosition& m : cases) {
        SCOPED_TRACE(m.toString());
        const MountingPosition back = TransformationFloat::scannerToVehicle(m).toMountingPosition();
        EXPECT_NEAR(back.getYawAngle(), m.getYawAngle(), 2e-4);
        EXPECT_NEAR(back.getPitchAngle(), m.getPitchAngle(), 2e-4);
        EXPECT_NEAR(back.getRollAngle(), m.getRollAngle(), 2e-4);
        EXPECT_NEAR(back.getX(), m.getX(), 1e-6);
        EXPECT_NEAR(back.getY(), m.getY(), 1e-6);
        EXPECT_NEAR(back.getZ(), m.getZ(), 1e-6);

        MountingPosition filled;
        // The form with an output argument returns a reference to that argument.
        EXPECT_EQ(&TransformationFloat::scannerToVehicle(m).toMountingPosition(filled), &filled);
        EXPECT_EQ(filled, back);
    }
}

TEST(TransformationTest, PrecisionConversionsAgree)
{
    const Transformation d = Transformation::scannerToVehicle(1, 2, 3, 0.3, -0.7, 2.9);
    const TransformationFloat f(d);
    double yaw, pitch, roll;
    float fyaw, fpitch, froll;
    d.getEulerAngles(yaw, pitch, roll);
    f.getEulerAngles(fyaw, fpitch, froll);
    // Both are computed in float.
    EXPECT_EQ(yaw, double(fyaw));
    EXPECT_EQ(pitch, double(fpitch));
    EXPECT_EQ(roll, double(froll));

    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            // Narrowing converts element by element, so the match is exact and needs no tolerance.
            EXPECT_EQ(f.getMatrix()(r, c), static_cast<float>(d.getMatrix()(r, c)));
        }
    }

    const TransformationFloat narrow = TransformationFloat::rotationYaw(0.5f);
    const Transformation widened(narrow);
    // Each float has an exact double counterpart, so widening loses nothing.
    EXPECT_EQ(widened.getMatrix()(0, 1), double(narrow.getMatrix()(0, 1)));
    TransformationFloat assignedFloat = TransformationFloat::translation(0, 0, 0);
    // Assignment across precisions has to replace the old matrix as construction does. The x shift
    // of 1 is exact in both types and survives both steps.
    assignedFloat = d;
    Transformation assignedDouble = Transformation::translation(0, 0, 0);
    assignedDouble = assignedFloat;
    EXPECT_EQ(assignedDouble.getMatrix()(0, 3), 1.0);
}

TEST(TransformationTest, Point2DKeepsOnlyXAndY)
{
    Point2D out;
    Transformation::translation(1, 2, 3).transform(Point2D(1, 1), out);
    EXPECT_EQ(out, Point2D(2, 3));

    // A roll moves y into z; the 2D result loses that part.
    TransformationFloat::rotationRoll(static_cast<float>(kQuarter)).transform(Point2D(1, 1), out);
    // The missing z counts as 0 on the way in: (1, 1, 0) turns to (1, 0, 1), and dropping z leaves
    // (1, 0).
    EXPECT_EQ(out, Point2D(1, 0));

    std::vector<Point2D> many;
    TransformationFloat::scale(2, 3, 4).transform(std::vector<Point2D>{{1, 1}, {-1, 2}}, many);
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[0], Point2D(2, 3));
    EXPECT_EQ(many[1], Point2D(-2, 6));
}

TEST(TransformationTest, ScanPointOutputKeepsItsAttributesAndGetsValidPolarValues)
{
    const TransformationFloat t = TransformationFloat::translation(1, 2, 3);
    const FakeScanPoint in(1, 1, 1);

    // The output starts with attributes and foreign coordinates; the transformation must replace
    // the coordinates and leave the rest.
    FakeScanPoint out = attributedPoint(9, 9, 9);
    t.transform(in, out);
    EXPECT_EQ(out.x, 2.0f);
    EXPECT_EQ(out.y, 3.0f);
    EXPECT_EQ(out.z, 4.0f);
    EXPECT_TRUE(out.polarValid);
    expectAttributesKept(out);

    FakeScanPoint inPlace = attributedPoint(1, 1, 1);
    t.transformInPlace(inPlace);
    EXPECT_EQ(inPlace.x, 2.0f);
    // A count of one means that x, y and z are stored together in a single call, not axis by axis.
    EXPECT_EQ(inPlace.setCartesianCalls, 1);
    expectAttributesKept(inPlace);

    Point3D asPoint;
    Transformation::rotationYaw(kQuarter).transform(in, asPoint);
    EXPECT_EQ(asPoint, Point3D(-1, 1, 1));
}

TEST(TransformationTest, VectorFormsSizeTheOutputToTheInput)
{
    const TransformationFloat t = TransformationFloat::translation(1, 0, 0);

    // Three leftover elements must disappear when the input is empty.
    std::vector<FakeScanPoint> out(3, attributedPoint(0, 0, 0));
    t.transform(std::vector<FakeScanPoint>{}, out);
    EXPECT_TRUE(out.empty());

    const std::vector<FakeScanPoint> in = {attributedPoint(1, 2, 3), attributedPoint(4, 5, 6)};
    // The output is empty at this point, so both elements are created by the call. That is why the
    // segment id 42 of the input does not reach them.
    t.transform(in, out);
    ASSERT_EQ(out.size(), 2u);
    // New elements are default points that only received coordinates.
    EXPECT_EQ(out[1].x, 5.0f);
    EXPECT_EQ(out[1].y, 5.0f);
    EXPECT_EQ(out[1].z, 6.0f);
    EXPECT_TRUE(out[1].polarValid);
    EXPECT_EQ(out[1].segmentId, 0);
    EXPECT_EQ(out[1].deviceId, 0);

    // In-place work changes existing elements, so their attributes stay, unlike in the form above.
    std::vector<FakeScanPoint> points = in;
    t.transformInPlace(points);
    EXPECT_EQ(points[0].x, 2.0f);
    EXPECT_EQ(points[1].x, 5.0f);
    expectAttributesKept(points[0]);

    const Transformation d = Transformation::scale(2, 2, 2);
    std::vector<Point3D> fromScan;
    d.transform(in, fromScan);
    ASSERT_EQ(fromScan.size(), 2u);
    EXPECT_EQ(fromScan[1], Point3D(8, 10, 12));

    // Starts longer than the input, so the output has to shrink from five elements to one.
    std::vector<Point3D> fromPoints(5);
    d.transform(std::vector<Point3D>{{1, 1, 1}}, fromPoints);
    ASSERT_EQ(fromPoints.size(), 1u);
    EXPECT_EQ(fromPoints[0], Point3D(2, 2, 2));

    std::vector<FakeScanPoint> doubled = in;
    d.transformInPlace(doubled);
    EXPECT_EQ(doubled[0].z, 6.0f);
    expectAttributesKept(doubled[0]);
}

TEST(TransformationTest, DoubleWrapperComputesFloatInputsInDouble)
{
    // 16777217 is not a float; a float product would lose the +1.
    const Transformation t = Transformation::translation(1, 0, 0);
    Point3D out;
    // 16777216 is 2 to the power of 24; from there on neighbouring floats are 2 apart.
    t.transform(FakeScanPoint(16777216.0f, 0, 0), out);
    EXPECT_EQ(out.getX(), 16777217.0);
}

} // namespace
