/*
 * Checks a vehicle state's byte forms, comparison, setters, text and relative motion. fullState()
 * and kCurrentHex describe the same state once as values and once as bytes, and many tests compare
 * against one or the other. Bodies are read by a type number that selects the layout, while
 * writing uses the current 143-byte form, so a state read from an older form grows when written.
 * Unset floats are NaN, which makes a default state unequal even to itself, so such states are
 * compared by bytes or field by field.
 */
#include "research/measurements/VehicleStateBasic.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Trajectory.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TimeFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

const ptime kT0 = testsupport::at(2020, 1, 1, 0, 0, 0);

// Every field set, with values that are exact in float and double.
VehicleStateBasic fullState()
{
    // The four bytes of the scan number differ, so a wrong byte order would show in the hex. The
    // prediction age 0x0102 below serves the same end.
    VehicleStateBasic s(7, 0x01020304);
    // After the position come the course, velocity, yaw rate, steering wheel angle and cross
    // acceleration. This is the overload with z; the one without it leaves z alone.
    s.set(kT0, 1.0, -2.0, 0.5, 0.0f, 10.0f, 0.5f, 0.25f, -1.0f);
    s.setSteerAngle(0.125f);
    s.setBlindPredictionAge(0x0102);
    s.setVehicleWidth(2.0f);
    s.setMinTurningCircle(11.0f);
    s.setVehicleFrontToFrontAxle(1.0f);
    s.setFrontAxleToRearAxle(2.5f);
    s.setRearAxleToVehicleRear(0.75f);
    s.setRearAxleToOrigin(1.5f);
    s.setSteerRatioCoeff(0.0f, 0.0625f, 0.0f, 0.0f);
    return s;
}

// fullState() in the current form.
const std::string kCurrentHex =
    "FF FF FF FF E1 B6 5F 80 00 00 00 00 "                   // no device time, 2020-01-01 00:00:00
    "07 "                                                    // device ID
    "3F F0 00 00 00 00 00 00 C0 00 00 00 00 00 00 00 "       // x 1, y -2
    "3F E0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "       // z 0.5, fourth component 0
    "3F F0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "       // qw 1, qx 0
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "       // qy 0, qz 0
    "41 20 00 00 3F 00 00 00 3E 80 00 00 BF 80 00 00 "       // velocity, yaw rate, wheel angle, cross acc.
    "3E 00 00 00 01 02 "                                     // steer angle, blind prediction age
    "40 00 00 00 41 30 00 00 3F 80 00 00 40 20 00 00 "       // width, turning circle, front, wheelbase
    "3F 40 00 00 3F C0 00 00 "                               // rear, rear axle to origin
    "00 00 00 00 3D 80 00 00 00 00 00 00 00 00 00 00 "       // steer ratio coefficients
    "01 02 03 04";                                           // corresponding scan number

// The fields of the older forms, after the timestamp "00 00 00 64 E1 B6 5F 80
// 80 00 00 00" (device time 100 us, 2020-01-01 00:00:00.5).
const std::string kTimestampHex = "00 00 00 64 E1 B6 5F 80 80 00 00 00 ";
const std::string kXYHex = "00 00 30 39 FF FF D8 F0 ";                      // 12345, -10000 x 0.0001 m
// After the course 0.5 come velocity 10, yaw rate 0.5, wheel angle 0.25 and cross acceleration -1,
// the same motion values as in fullState().
const std::string kMotionHex = "3F 00 00 00 41 20 00 00 3F 00 00 00 3E 80 00 00 BF 80 00 00 "; // course 0.5 ...
// Steer angle 0.125 as a float, then the prediction age 0x0102 in two bytes.
const std::string kSteerHex = "3E 00 00 00 01 02 ";
// Six lengths and four steer ratio coefficients, ten floats or 40 bytes, laid out as in the
// current form.
const std::string kGeometryHex = "40 00 00 00 41 30 00 00 3F 80 00 00 40 20 00 00 3F 40 00 00 3F C0 00 00 "
                                 "00 00 00 00 3D 80 00 00 00 00 00 00 00 00 00 00 ";

// NaN is unequal to each value, itself included, so unset fields have to be tested with isnan()
// instead of being compared.
bool allNaN(std::initializer_list<float> values)
{
    for (float v : values) {
        if (!std::isnan(v)) {
            return false;
        }
    }
    return true;
}

// Comparing bytes covers what operator== leaves out, the device ID and the scan number, and also
// works for states with NaN fields.
std::vector<std::uint8_t> bytesOf(const VehicleStateBasic& s)
{
    return streamBody(s);
}

TEST(VehicleStateBasicTest, Defaults)
{
    const VehicleStateBasic s;
    EXPECT_FALSE(s.hasValidTimestamp());
    EXPECT_EQ(s.getX(), 0.0);
    // The default orientation is the unit quaternion, which stands for no rotation, so the angles
    // of a fresh state are 0 and not NaN.
    EXPECT_EQ(s.getOrientation().getQw(), 1.0);
    EXPECT_EQ(s.getOrientation().getQz(), 0.0);
    EXPECT_TRUE(allNaN({s.getVelocity(), s.getYawRate(), s.getSteeringWheelAngle(), s.getSteerAngle(),
                        s.getCrossAcceleration(), s.getVehicleWidth(), s.getMinTurningCircle(),
                        s.getVehicleFrontToFrontAxle(), s.getWheelbase(), s.getRearAxleToVehicleRear(),
                        s.getRearAxleToOrigin(), s.getSteerRatioCoeff0(), s.getSteerRatioCoeff3()}));
    EXPECT_EQ(s.getBlindPredictionAge(), 0);
    EXPECT_EQ(s.getDataType(), DataTypeVehicleStateBasic);
    // The sum of the current form: 12 bytes of time, 1 device ID, 64 for position and orientation,
    // 16 motion, 6 steering, 40 geometry and 4 scan number.
    EXPECT_EQ(s.getSerializedSize(), 143u);
    const VehicleStateBasic t(5, 77);
    EXPECT_EQ(t.getDeviceID(), 5);
    EXPECT_EQ(t.getCorrespondingScanNumber(), 77u);
}

TEST(VehicleStateBasicTest, Equality)
{
    // Unset floats are NaN, and NaN compares unequal even to itself.
    const VehicleStateBasic fresh;
    EXPECT_FALSE(fresh == fresh);
    EXPECT_FALSE(VehicleStateBasic() == VehicleStateBasic());

    const VehicleStateBasic base = fullState();
    EXPECT_TRUE(base == base);

    // Each case alters one field of a fully set state; staysEqual tells whether operator== is
    // expected to overlook it. The device ID and the scan number are the two that it overlooks.
    struct Case
    {
        const char* what;
        std::function<void(VehicleStateBasic&)> change;
        bool staysEqual;
    };
    const std::vector<Case> cases = {
        {"device ID", [](VehicleStateBasic& s) { s.setDeviceID(99); }, true},
        {"scan number", [](VehicleStateBasic& s) { s.setCorrespondingScanNumber(1); }, true},
        {"orientation", [](VehicleStateBasic& s) { s.setOrientation(0.0f, 0.0f, 0.5f); }, false},
        {"roll only", [](VehicleStateBasic& s) { s.setOrientation(0.1f, 0.0f, 0.0f); }, false},
        {"time", [](VehicleStateBasic& s) { s.setTimestamp(kT0 + boost::posix_time::microseconds(1)); }, false},
        {"z", [](VehicleStateBasic& s) { s.setZ(0.25); }, false},
        {"velocity", [](VehicleStateBasic& s) { s.setVelocity(11.0f); }, false},
        {"steer angle NaN", [](VehicleStateBasic& s) { s.setSteerAngle(NaN); }, false},
        {"cross acceleration", [](VehicleStateBasic& s) { s.setCrossAcceleration(0.0f); }, false},
        {"blind prediction age", [](VehicleStateBasic& s) { s.setBlindPredictionAge(3); }, false},
        {"rear axle to origin", [](VehicleStateBasic& s) { s.setRearAxleToOrigin(1.25f); }, false},
        {"coefficient 3", [](VehicleStateBasic& s) { s.setSteerRatioCoeff(0.0f, 0.0625f, 0.0f, 1.0f); }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from hiding another.
        VehicleStateBasic other = base;
        c.change(other);
        EXPECT_EQ(other == base, c.staysEqual) << c.what;
        EXPECT_EQ(other != base, !c.staysEqual) << c.what;
    }
}

TEST(VehicleStateBasicTest, CurrentFormRoundTrip)
{
    const VehicleStateBasic s = fullState();
    const auto body = bytesOf(s);
    // Passing the expected text through fromHex() and toHex() evens out its spacing, so just the
    // byte values are compared.
    EXPECT_EQ(toHex(body), toHex(fromHex(kCurrentHex)));

    VehicleStateBasic back;
    ASSERT_TRUE(streamRead(back, body, 0x2809));
    EXPECT_TRUE(back == s);
    EXPECT_EQ(back.getDeviceID(), 7);
    EXPECT_EQ(back.getCorrespondingScanNumber(), 0x01020304u);
    EXPECT_EQ(toHex(bytesOf(back)), toHex(body));

    // The 0x2808 form is the same without the scan number, which then stays.
    VehicleStateBasic older(0, 55);
    const std::vector<std::uint8_t> body2808(body.begin(), body.end() - 4);
    ASSERT_TRUE(streamRead(older, body2808, 0x2808));
    EXPECT_TRUE(older == s);
    EXPECT_EQ(older.getDeviceID(), 7);
    EXPECT_EQ(older.getCorrespondingScanNumber(), 55u);

    // The pointer forms advance by the form's size.
    std::vector<UINT8> buffer(143);
    UINT8* w = buffer.data();
    s.write(w);
    EXPECT_EQ(w, buffer.data() + 143);
    const UINT8* r = buffer.data();
    VehicleStateBasic viaPointer;
    viaPointer.read(r, UmboDataHeader(0, 143, 0, 0x2809));
    EXPECT_EQ(r, buffer.data() + 143);
    EXPECT_TRUE(viaPointer == s);
}

TEST(VehicleStateBasicTest, OlderForms)
{
    // The fraction of a second is counted in units of 2^-32 s, so 80 00 00 00 is one half. The
    // device time 0x64 is 100 microseconds.
    const ptime kT05 = kT0 + boost::posix_time::milliseconds(500);
    // The flags tell which groups of fields a form carries; groups it lacks must still hold the
    // defaults of a fresh state.
    struct Case
    {
        UINT16 type;
        std::string hex;
        UINT8 deviceId;
        bool hasSteer;
        bool hasGeometry;
    };
    const std::vector<Case> cases = {
        {0x2803, kTimestampHex + kXYHex + kMotionHex, 0, false, false},
        {0x2804, kTimestampHex + kXYHex + kMotionHex + kSteerHex, 0, true, false},
        {0x2806, kTimestampHex + kXYHex + kMotionHex + kSteerHex + kGeometryHex, 0, true, true},
        {0x2807, kTimestampHex + "09 " + kXYHex + kMotionHex + kSteerHex + kGeometryHex, 9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.type, 4, true));
        const auto body = fromHex(c.hex);
        // Checks the test data itself. The forms add up to 40, 46, 86 and 87 bytes: 12 + 8 + 20
        // for the first, then 6 for steering, 40 for geometry and 1 for the device ID.
        ASSERT_EQ(body.size(), VehicleStateBasic::getFormSize(c.type));
        VehicleStateBasic s;
        ASSERT_TRUE(streamRead(s, body, c.type));
        EXPECT_EQ(s.getTimestamp(), kT05);
        EXPECT_EQ(s.getDeviceSpecificTimestamp().deviceSpecificTime(), boost::posix_time::microseconds(100));
        // The expected value repeats the scaling by 0.0001 m in double, so the exact comparison
        // holds without rounding trouble.
        EXPECT_EQ(s.getX(), 12345 * 0.0001);
        EXPECT_EQ(s.getY(), -1.0);
        EXPECT_EQ(s.getZ(), 0.0);
        // The angle is stored in a quaternion and computed back from it, so it is compared with a
        // tolerance, unlike the plain floats below.
        EXPECT_FLOAT_EQ(s.getCourseAngle(), 0.5f);
        EXPECT_EQ(s.getRollAngle(), 0.0f);
        EXPECT_EQ(s.getPitchAngle(), 0.0f);
        EXPECT_EQ(s.getVelocity(), 10.0f);
        EXPECT_EQ(s.getYawRate(), 0.5f);
        EXPECT_EQ(s.getSteeringWheelAngle(), 0.25f);
        EXPECT_EQ(s.getCrossAcceleration(), -1.0f);
        // Only 0x2807 among these forms has a device ID byte, placed right after the timestamp.
        // The others leave the fresh state's 0.
        EXPECT_EQ(s.getDeviceID(), c.deviceId);
        if (c.hasSteer) {
            EXPECT_EQ(s.getSteerAngle(), 0.125f);
            EXPECT_EQ(s.getBlindPredictionAge(), 0x0102);
        } else {
            EXPECT_TRUE(std::isnan(s.getSteerAngle()));
            EXPECT_EQ(s.getBlindPredictionAge(), 0);
        }
        if (c.hasGeometry) {
            EXPECT_EQ(s.getVehicleWidth(), 2.0f);
            EXPECT_EQ(s.getRearAxleToOrigin(), 1.5f);
            EXPECT_EQ(s.getSteerRatioCoeff1(), 0.0625f);
            EXPECT_EQ(s.getSteerRatioCoeff3(), 0.0f);
        } else {
            EXPECT_TRUE(allNaN({s.getVehicleWidth(), s.getMinTurningCircle(), s.getSteerRatioCoeff0()}));
        }
        // Read again, it is written in the current form.
        EXPECT_EQ(bytesOf(s).size(), 143u);
    }

    // The older forms set only x, y and the course: z and roll stay.
    VehicleStateBasic kept;
    kept.setZ(3.0);
    // The arguments are roll, pitch and yaw, so this sets a roll of 0.1 that the course read from
    // the body must not wipe out.
    kept.setOrientation(0.1f, 0.0f, 0.0f);
    ASSERT_TRUE(streamRead(kept, fromHex(kTimestampHex + kXYHex + kMotionHex), 0x2803));
    EXPECT_EQ(kept.getZ(), 3.0);
    EXPECT_NEAR(kept.getRollAngle(), 0.1f, 1e-6);
    EXPECT_NEAR(kept.getCourseAngle(), 0.5f, 1e-6);
}

TEST(VehicleStateBasicTest, CompressedForm)
{
    // x 1.2345, y -1, course 15708, velocity 1000 (10 m/s), yaw rate 1000,
    // wheel angle -5000, cross acceleration 50 (0.5).
    const std::string head = "FF FF FF FF FF FF FF FF FF FF FF FF 00 00 30 39 FF FF D8 F0 ";
    // Five signed 16-bit values follow the position. 3D 5C is 15708 and at 0.0001 per step gives
    // 1.5708; the yaw rate and wheel angle use the same step, so 03 E8 gives 0.1 and EC 78 gives
    // -0.5. Velocity and cross acceleration use 0.01.
    const auto body = fromHex(head + "3D 5C 03 E8 03 E8 EC 78 00 32");
    VehicleStateBasic s;
    ASSERT_TRUE(streamRead(s, body, 0x2801));
    // A timestamp whose bytes are FF throughout means that no time is known.
    EXPECT_FALSE(s.hasValidTimestamp());
    EXPECT_EQ(s.getX(), 12345 * 0.0001);
    EXPECT_NEAR(s.getCourseAngle(), 1.5708f, 1e-6);
    EXPECT_FLOAT_EQ(s.getVelocity(), 10.0f);
    EXPECT_FLOAT_EQ(s.getCrossAcceleration(), 0.5f);
    EXPECT_TRUE(std::isnan(s.getSteerAngle()));
    {
        // Both getters warn because the state remembers that it was read from 0x2801. The values
        // are still returned.
        TraceCapture trace;
        EXPECT_FLOAT_EQ(s.getYawRate(), 0.1f);
        EXPECT_FLOAT_EQ(s.getSteeringWheelAngle(), -0.5f);
        EXPECT_EQ(trace.text(), "Warning\tObsolete VehicleStateBasic data type used. Yaw rate can be erroneous!\n"
                                "Warning\tObsolete VehicleStateBasic data type used. Steering wheel angle can be "
                                "erroneous!\n");
        // The text form reads the yaw rate without the warning.
        trace.clear();
        s.toString();
        EXPECT_EQ(trace.text(), "");
    }
    // The flag takes part in the comparison and is cleared by other forms.
    VehicleStateBasic copy = s;
    // The steer angle and geometry are NaN after this form, so operator== would call even an exact
    // copy unequal. The bytes are compared instead.
    EXPECT_EQ(toHex(bytesOf(copy)), toHex(bytesOf(s)));
    ASSERT_TRUE(streamRead(copy, fromHex(kTimestampHex + kXYHex + kMotionHex), 0x2803));
    // Created after the read, so the empty text speaks for getYawRate() alone.
    TraceCapture quiet;
    copy.getYawRate();
    EXPECT_EQ(quiet.text(), "");

    // Codes: +-31416 is -pi (a course of -pi, held in the orientation),
    // 0x7FFF is +infinity.
    for (const char* course : {"7A B8", "85 48"}) {
        VehicleStateBasic c;
        ASSERT_TRUE(streamRead(c, fromHex(head + course + " 7F FF 00 00 00 00 00 00"), 0x2801));
        VehicleStateBasic minusPi;
        minusPi.setCourseAngle(-PI);
        EXPECT_TRUE(c.getOrientation() == minusPi.getOrientation()) << course;
        // A heading of pi and one of -pi are the same direction, and the way back from the
        // quaternion may yield either sign, so the magnitude is compared.
        EXPECT_NEAR(std::fabs(c.getCourseAngle()), PI, 1e-6);
        EXPECT_EQ(c.getVelocity(), std::numeric_limits<float>::infinity());
    }
}

TEST(VehicleStateBasicTest, CompressedFormOfAnotherSizeIsSkipped)
{
    const auto body = fromHex("FF FF FF FF FF FF FF FF FF FF FF FF 00 00 30 39 FF FF D8 F0 3D 5C 03 E8 03 E8 EC 78 00 32");
    // The form is 30 bytes long, so these are one too few and one too many.
    for (std::size_t size : {29u, 31u}) {
        // min() keeps the copy inside the 30 bytes available; resize() then supplies the extra
        // byte for size 31.
        std::vector<std::uint8_t> damaged(body.begin(), body.begin() + std::min<std::size_t>(size, 30));
        damaged.resize(size, 0xAB);
        VehicleStateBasic s = fullState();
        TraceCapture trace;
        std::size_t consumed = 0;
        // Unlike an unknown type, this counts as a successful read. The body is consumed in full,
        // so the next message in the stream starts at the right place.
        EXPECT_TRUE(streamRead(s, damaged, 0x2801, &consumed)) << size;
        EXPECT_EQ(consumed, size);
        EXPECT_EQ(trace.text(), "Warning\tIgnoring obsolete VehicleStateBasic data type 0x00002801!\n");
        // Starting from a full state and comparing its bytes shows that no field was touched, the
        // device ID and scan number included.
        EXPECT_EQ(toHex(bytesOf(s)), toHex(fromHex(kCurrentHex)));

        // The pointer form skips the body too.
        const UINT8* p = damaged.data();
        s.read(p, UmboDataHeader(0, UINT32(size), 0, 0x2801));
        EXPECT_EQ(p, damaged.data() + size);
    }
}

TEST(VehicleStateBasicTest, IdentifiersItDoesNotReadAreRefused)
{
    const auto body = fromHex(kCurrentHex);
    // The first three lie between identifiers that are read, so a plain range check on the type
    // would let them through.
    for (UINT16 type : {0x2800, 0x2802, 0x2805, 0x1234}) {
        SCOPED_TRACE(hex(type, 4, true));
        // The type is printed with eight digits, for example 0x00002800, while the trajectory's
        // message uses four.
        const std::string text =
            "Unknown data type version for VehicleStateBasic: " + hex(UINT32(type), 8, true) + ". Terminating.";
        VehicleStateBasic s = fullState();
        TraceCapture trace;
        EXPECT_FALSE(streamRead(s, body, type));
        EXPECT_TRUE(trace.contains("Warning\t" + text));
        const UINT8* p = body.data();
        try {
            s.read(p, UmboDataHeader(0, 143, 0, type));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        // The refusal comes before anything is consumed, so the caller's pointer and the state are
        // both as before.
        EXPECT_EQ(p, body.data());
        EXPECT_TRUE(s == fullState());
    }
}

TEST(VehicleStateBasicTest, DamagedBodiesFailCleanly)
{
    // Each form one byte short and one byte long; the short bodies sit at the
    // end of their own heap block, so a read past them is caught.
    const VehicleStateBasic before = fullState();
    const auto beforeBytes = bytesOf(before);
    for (UINT16 type : {0x2803, 0x2804, 0x2806, 0x2807, 0x2808, 0x2809}) {
        const std::size_t formSize = VehicleStateBasic::getFormSize(type);
        // 0 bytes hold nothing and 12 bytes hold just the timestamp, so a reader that stored
        // fields as it went would already have changed the time when it failed.
        for (std::size_t size : {std::size_t(0), std::size_t(12), formSize - 1, formSize + 1}) {
            SCOPED_TRACE(hex(type, 4, true) + " size " + std::to_string(size));
            std::vector<std::uint8_t> body(size, 0x41);
            VehicleStateBasic s = before;
            TraceCapture trace;
            // The stream form wants the exact size, so one byte too many fails as well.
            EXPECT_FALSE(streamRead(s, body, type));
            EXPECT_TRUE(trace.contains("Error\t"));
            // Bytes are compared so that a changed device ID or scan number is noticed too.
            EXPECT_EQ(bytesOf(s), beforeBytes);
            // The pointer form accepts a larger body and takes what it needs, so just the short
            // sizes are expected to throw.
            if (size < formSize) {
                auto heap = std::make_unique<UINT8[]>(size + 1); // +1: a zero size still has a block
                const UINT8* p = heap.get();
                EXPECT_THROW(s.read(p, UmboDataHeader(0, UINT32(size), 0, type)), exception::Exception);
                EXPECT_EQ(p, heap.get());
                EXPECT_EQ(bytesOf(s), beforeBytes);
            }
        }
    }
}

TEST(VehicleStateBasicTest, PointerFormTakesOnlyTheFormFromALargerBody)
{
    // A trajectory hands each state the size of its whole body.
    auto bytes = fromHex(kCurrentHex);
    // The filler EE stands where a second state would be. The pointer must stop in front of it, or
    // the next state of a trajectory would be read from the wrong place.
    bytes.resize(143 * 2, 0xEE);
    VehicleStateBasic s;
    const UINT8* p = bytes.data();
    s.read(p, UmboDataHeader(0, UINT32(bytes.size()), 0, 0x2809));
    EXPECT_EQ(p, bytes.data() + 143);
    EXPECT_TRUE(s == fullState());
}

TEST(VehicleStateBasicTest, SettersAndDerivedValues)
{
    VehicleStateBasic s;
    s.setOrientation(0.1f, 0.2f, 0.3f);
    // Replaces the yaw part alone. Roll and pitch are taken out of the quaternion and put back,
    // hence the tolerance in the checks.
    s.setCourseAngle(-1.0f);
    EXPECT_NEAR(s.getRollAngle(), 0.1f, 1e-6);
    EXPECT_NEAR(s.getPitchAngle(), 0.2f, 1e-6);
    EXPECT_NEAR(s.getCourseAngle(), -1.0f, 1e-6);
    EXPECT_EQ(s.getYawAngle(), s.getCourseAngle());

    s.setVehicleFrontToFrontAxle(1.0f);
    s.setFrontAxleToRearAxle(2.5f);
    s.setRearAxleToVehicleRear(0.8f);
    s.setRearAxleToOrigin(1.0f);
    // The length is 1.0 + 2.5 + 0.8 = 4.3. With the origin 1.0 in front of the rear axle, the
    // front is 2.5 - 1.0 + 1.0 = 2.5 away and the rear 0.8 + 1.0 = 1.8, which again add up to 4.3.
    EXPECT_FLOAT_EQ(s.getVehicleLength(), 4.3f);
    EXPECT_FLOAT_EQ(s.getOriginToVehicleFront(), 2.5f);
    EXPECT_FLOAT_EQ(s.getOriginToVehicleRear(), 1.8f);
    EXPECT_EQ(s.getWheelbase(), 2.5f);

    s.setSteerRatioCoeff(0.0f, 0.0625f, 0.0f, 0.0f);
    // With just the linear coefficient set, the result is 0.0625 * 1.6 = 0.1.
    EXPECT_FLOAT_EQ(s.calcSteerAngleFromSteeringWheelAngle(1.6f), 0.1f);
    s.setSteerRatioCoeff(1.0f, 2.0f, 3.0f, 4.0f);
    // The coefficients belong to rising powers of the wheel angle: 1 + 2 * 2 + 3 * 4 + 4 * 8 = 49.
    EXPECT_FLOAT_EQ(s.calcSteerAngleFromSteeringWheelAngle(2.0f), 1.0f + 4.0f + 12.0f + 32.0f);

    // A second name for the steer angle: it writes the field that getSteerAngle() reads, not the
    // steering wheel angle.
    s.setSteeringAngle(0.3f);
    EXPECT_EQ(s.getSteerAngle(), 0.3f);

    // set() changes time, position, course and motion, and keeps the rest.
    s.setDeviceID(4);
    s.set(kT0, 5.0, 6.0, 0.25f, 1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(s.getTimestamp(), kT0);
    EXPECT_TRUE(s.getDeviceSpecificTimestamp().deviceSpecificTime().is_not_a_date_time());
    // This overload takes no z, and the state has not been given one, so the default 0 remains.
    EXPECT_EQ(s.getZ(), 0.0);
    EXPECT_NEAR(s.getRollAngle(), 0.1f, 1e-6);
    EXPECT_NEAR(s.getCourseAngle(), 0.25f, 1e-6);
    EXPECT_EQ(s.getCrossAcceleration(), 4.0f);
    EXPECT_EQ(s.getSteerAngle(), 0.3f);
    EXPECT_EQ(s.getDeviceID(), 4);
    // The timestamp travels without device time.
    const auto written = bytesOf(s);
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(written.begin(), written.begin() + 12)),
              "FF FF FF FF E1 B6 5F 80 00 00 00 00");
}

TEST(VehicleStateBasicTest, TextForms)
{
    VehicleStateBasic s = fullState();
    // Changes the course alone, so the expected text shows 90 degrees. The yaw rate is converted
    // to degrees too, 0.5 rad/s giving 28.6479, and the scan number 0x01020304 prints as 16909060.
    s.setCourseAngle(static_cast<float>(M_PI / 2));
    const std::string text = "Timestamp: 2020-01-01T00:00:00 Yaw aka. CourseAngle[deg]: 90 RollAngle[deg]: 0 "
                             "PitchAngle[deg]: 0 Velocity: 10 YawRate[deg/s]: 28.6479 x: 1 y: -2 z: 0.5 "
                             "Corresp. ScanNum.: 16909060 DeviceID: 7 ";
    EXPECT_EQ(s.toString(), text);
    EXPECT_EQ(s.getInfo(), "DataType: DataTypeVehicleStateBasic (0x00002809) DeviceID: 7 " + text);
}

TEST(VehicleStateBasicTest, RelativeMotion)
{
    VehicleStateBasic reference;
    // The courses of 10 and 350 degrees are chosen on either side of north-crossing zero, so a
    // plain subtraction would give 340 instead of the short way round, -20.
    reference.set(kT0, 10.0, 20.0, 1.0, degToRad(10.0f), 0.0f, 0.0f, 0.0f, 0.0f);
    VehicleStateBasic current;
    current.set(kT0 + boost::posix_time::milliseconds(100), 13.0, 24.0, 0.5, degToRad(350.0f), 0.0f, 0.0f, 0.0f,
                0.0f);

    const VehicleStateBasic::RelativeWorld world(current, reference);
    EXPECT_TRUE(world.isValid());
    EXPECT_FLOAT_EQ(world.getDeltaT(), 0.1f);
    // Differences are current minus reference, 13 - 10 and 24 - 20. They stay along the world axes
    // and are not turned by the reference's course.
    EXPECT_FLOAT_EQ(world.getDeltaPos().getX(), 3.0f);
    EXPECT_FLOAT_EQ(world.getDeltaPos().getY(), 4.0f);
    EXPECT_EQ(world.getDeltaZ(), -0.5);
    EXPECT_NEAR(world.getDeltaCourseAngle(), degToRad(-20.0f), 1e-5);
    EXPECT_NEAR(world.getDeltaPitchAngle(), 0.0f, 1e-6);

    // Without a timestamp on one side the time is undefined; the rest stays.
    VehicleStateBasic untimed = current;
    untimed.setTimestamp(testsupport::kUnset);
    const VehicleStateBasic::RelativeWorld noTime(untimed, reference);
    EXPECT_FALSE(noTime.isValid());
    // The 0 is a stand-by for an undefined time. isValid() is what tells it apart from two states
    // with equal times, as in the last case of this test.
    EXPECT_EQ(noTime.getDeltaT(), 0.0f);
    EXPECT_FLOAT_EQ(noTime.getDeltaPos().getX(), 3.0f);
    EXPECT_NEAR(noTime.getDeltaCourseAngle(), degToRad(-20.0f), 1e-5);

    // Going back in time gives a negative difference ...
    const VehicleStateBasic::RelativeWorld backwards(reference, current);
    EXPECT_FLOAT_EQ(backwards.getDeltaT(), -0.1f);
    // ... unless the times of day lie a 32-bit microsecond wrap apart.
    VehicleStateBasic wrapped = reference;
    // The wrap is 2^32 microseconds, about 4295 s. The plain difference is 0.1 s - 4294.967296 s,
    // and adding one wrap gives the expected 0.1 s.
    wrapped.setTimestamp(kT0 + boost::posix_time::microseconds(4294967296LL - 100000));
    const VehicleStateBasic::RelativeWorld afterWrap(reference, wrapped);
    EXPECT_FLOAT_EQ(afterWrap.getDeltaT(), 0.1f);

    // In the reference vehicle's frame: 1 m north of a state heading north
    // is 1 m ahead.
    VehicleStateBasic north;
    north.set(kT0, 0.0, 0.0, static_cast<float>(M_PI / 2), 0.0f, 0.0f, 0.0f, 0.0f);
    VehicleStateBasic ahead = north;
    ahead.setY(1.0);
    // The world difference is (0, 1). Turned back by the reference's course of 90 degrees it
    // becomes (1, 0), with x pointing ahead.
    const VehicleStateBasic::RelativeVehicle vehicle(ahead, north);
    EXPECT_NEAR(vehicle.getDeltaPos().getX(), 1.0f, 1e-6);
    EXPECT_NEAR(vehicle.getDeltaPos().getY(), 0.0f, 1e-6);
    EXPECT_TRUE(vehicle.isValid());
    EXPECT_EQ(vehicle.getDeltaT(), 0.0f);
    EXPECT_EQ(vehicle.getDeltaCourseAngle(), 0.0f);
}

TEST(VehicleStateBasicTest, ServesAsTrajectoryState)
{
    Trajectory trajectory;
    trajectory.setTimestamp(kT0);
    trajectory.setDeviceID(3);
    trajectory.push_back(fullState());
    // The states must have no NaN field, or the comparison of the trajectories below could not
    // succeed. fullState() sets each float.
    VehicleStateBasic second = fullState();
    second.setX(8.0);
    trajectory.push_back(second);
    const auto body = streamBody(trajectory);
    ASSERT_EQ(body.size(), 13u + 2u * 143u);
    // The first state starts after the 13 leading bytes and is stored exactly as it would be on
    // its own, without a header.
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(body.begin() + 13, body.begin() + 13 + 143)),
              toHex(fromHex(kCurrentHex)));

    Trajectory back;
    ASSERT_TRUE(streamRead(back, body, 0x2330));
    EXPECT_TRUE(back == trajectory);
    EXPECT_EQ(back[1].getX(), 8.0);
    // Equality skips the scan number, so it is checked separately. A right value in the second
    // state also shows that the first one took exactly 143 bytes.
    EXPECT_EQ(back[1].getCorrespondingScanNumber(), 0x01020304u);
}

} // namespace
