/*
 * Tests geographic positions from setter to bytes and back, and their conversion to local metres.
 * The serialization tests build the expected bytes by hand with Body, then compare them with what
 * serialize() produces or feed them to readBody() under the current or an older data type
 * identifier. The metric tests create positions with at() and check distances, east/north/up
 * offsets and the way back from offsets to a position. TraceCapture collects the warnings that
 * out-of-range or NaN values cause, either to check their text or to keep an expected one out of
 * the way. Unset floating-point fields hold NaN throughout, so whole-object comparisons depend on
 * the class's own equality.
 */
#include "research/geometry/PositionWGS84.hpp"

#include "research/runtime/MathUtil.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// NaN stands for a value that is not set. It never compares equal to itself, so single fields are
// checked with std::isnan, not EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both parts differ from a default time, so tests can see whether a time was kept or lost. The UTC
// part has whole seconds, which makes its printed form exactly 2020-01-02T03:04:05.
const DeviceSpecificTime kTime(boost::posix_time::milliseconds(123456),
                               ptime(boost::gregorian::date(2020, 1, 2), boost::posix_time::time_duration(3, 4, 5)));

// Big-endian body bytes in wire order.
class Body
{
public:
    // Lets the time serialize itself into a buffer that must hold all 12 bytes it takes in a body.
    // The insert starts from raw, not from p, because p was handed to write().
    Body& time(const DeviceSpecificTime& t)
    {
        UINT8 raw[12];
        UINT8* p = raw;
        t.write(p);
        m_bytes.insert(m_bytes.end(), raw, raw + 12);
        return *this;
    }
    // The type of the argument decides how many bytes are appended: put(0.84) adds 8, put(519.5f)
    // adds 4. Integers need an explicit type, since put(7) would deduce int and add 4 bytes where
    // the layout has 1.
    template <class T>
    Body& put(T v)
    {
        UINT8 raw[sizeof(T)];
        UINT8* p = raw;
        memwrite<T>(p, v);
        m_bytes.insert(m_bytes.end(), raw, raw + sizeof(T));
        return *this;
    }
    // Returns a reference into the builder. The tests chain calls on a temporary Body, so they
    // must copy the result into a vector; a reference kept beyond that statement would dangle.
    const std::vector<UINT8>& bytes() const { return m_bytes; }

private:
    std::vector<UINT8> m_bytes;
};

// Gives each field a different value, so that two swapped fields show up in the byte comparison
// and in equality. The course of 1.0 rad needs no normalisation and therefore reads back as it was
// set.
PositionWGS84 sample()
{
    PositionWGS84 p;
    p.setDeviceSpecificTime(kTime);
    p.setDeviceID(7);
    p.setLatitudeInRad(0.84);
    p.setLongitudeInRad(0.2);
    p.setAltitudeInMeterMSL(519.5);
    p.setLatitudeSigmaInMeter(0.25);
    p.setLongitudeSigmaInMeter(0.5);
    p.setAltitudeSigmaInMeterMSL(1.5);
    p.setCourseAngleInRad(1.0);
    p.setCourseAngleSigmaInRad(0.125);
    p.setYawAngleInRad(-0.75);
    p.setYawAngleSigmaInRad(0.0625);
    p.setPitchAngleInRad(0.03125);
    p.setPitchAngleSigmaInRad(0.015625);
    p.setRollAngleInRad(-0.5);
    p.setRollAngleSigmaInRad(2.0);
    p.setSource(PositionWGS84::GPS_RTK_INTEGER);
    return p;
}

// Yields the body alone, without a data header: 127 bytes that start with the device time. Callers
// that read it back have to supply the header themselves, which readBody() does.
std::string serialize(const PositionWGS84& p)
{
    std::ostringstream os;
    p.write(os);
    return os.str();
}

// Reads a body under the given data type; false when the stream failed.
bool readBody(PositionWGS84& p, const std::vector<UINT8>& body, UINT16 dataType)
{
    // A new stream for each call means that a failed read leaves no error state behind for the
    // next one.
    std::istringstream is(std::string(body.begin(), body.end()));
    // The header announces the real length of the given bytes, whatever the data type expects.
    // This is how a body that is too long can be rejected although the stream holds enough data.
    p.read(is, UmboDataHeader(0, static_cast<UINT32>(body.size()), 1, dataType));
    // Checks fail() and not good(), because reaching the end of the stream is no error when the
    // body has been consumed completely.
    return !is.fail();
}

// Takes degrees, latitude first, and metres. Sigmas, angles, device ID and source keep their
// defaults, which the metric conversions do not need.
PositionWGS84 at(double latDeg, double lonDeg, double altitude)
{
    PositionWGS84 p;
    p.setLatitudeInDeg(latDeg);
    p.setLongitudeInDeg(lonDeg);
    p.setAltitudeInMeterMSL(altitude);
    return p;
}

// The size of 127 is the sum of 12 bytes of time, 1 of device ID, 14 doubles of 8 bytes each and 2
// of source: 12 + 1 + 112 + 2.
TEST(PositionWGS84Test, DefaultIsUnsetEverywhere)
{
    const PositionWGS84 p;
    EXPECT_EQ(p.getDataType(), DataTypePositionWGS84);
    EXPECT_EQ(p.getSerializedSize(), 127u);
    EXPECT_EQ(p.getDeviceID(), 0);
    EXPECT_TRUE(std::isnan(p.getLatitudeInRad()));
    EXPECT_TRUE(std::isnan(p.getRollAngleSigmaInDeg()));
    EXPECT_EQ(p.getSource(), PositionWGS84::NOT_SET);
    EXPECT_EQ(p, PositionWGS84());

    const std::string text = p.toString();
    // rfind() with start position 0 can match only at the beginning, so this is a prefix test. The
    // text of the default time is left out of both checks.
    EXPECT_EQ(text.rfind("DeviceID: 0 Source: Unknown (0) Timestamp: ", 0), 0u) << text;
    EXPECT_NE(text.find(" Latitude: nan deg Longitude: nan deg Heading: nan deg Altitude: nan m YawAngle: nan deg "
                        "PitchAngle: nan deg RollAngle: nan deg "),
              std::string::npos)
        << text;
    // The info text is the plain text with the data type's name and its eight-digit hexadecimal
    // number in front.
    EXPECT_EQ(p.getInfo(), "DataType: DataTypePositionWGS84 (0x00002604) " + text);
}

// The inputs have more digits than the six a stream prints by default: 48.1234567891 would shrink
// to 48.1235. One third shows the limit from the other side, being cut to twelve threes. The blank
// at the end belongs to the expected text.
TEST(PositionWGS84Test, TextUsesTwelveDigitsFromTheLatitudeOn)
{
    PositionWGS84 p;
    p.setDeviceSpecificTime(kTime);
    p.setDeviceID(200);
    p.setSource(PositionWGS84::IMU);
    p.setLatitudeInDeg(48.1234567891);
    p.setLongitudeInDeg(-11.5);
    p.setCourseAngleInDeg(90);
    p.setAltitudeInMeterMSL(519.123456789);
    p.setYawAngleInDeg(1.0 / 3.0);
    p.setPitchAngleInDeg(-2);
    p.setRollAngleInDeg(0);
    EXPECT_EQ(p.toString(), "DeviceID: 200 Source: IMU Timestamp: 2020-01-02T03:04:05 Latitude: 48.1234567891 deg "
                            "Longitude: -11.5 deg Heading: 90 deg Altitude: 519.123456789 m "
                            "YawAngle: 0.333333333333 deg PitchAngle: -2 deg RollAngle: 0 deg ");
    EXPECT_EQ(p.getTimestamp(), kTime.getEquivalentUTC());
}

// Numbers without a name, such as 13, still have to be kept and printed with their value. 65535 is
// the largest number the 16-bit source field of the body can carry. The static function and the
// member must give the same text.
TEST(PositionWGS84Test, SourceTexts)
{
    const std::pair<UINT32, const char*> cases[] = {
        {0, "Unknown (0)"},
        {1, "GPS (SPS)"},
        {2, "GPS (PPS)"},
        {3, "GPS (SBAS)"},
        {4, "GPS (Omnistar VBS)"},
        {5, "GPS (Omnistar HP)"},
        {6, "GPS (GBAS)"},
        {7, "GPS (RTK float)"},
        {8, "GPS (RTK integer)"},
        {9, "IMU"},
        {10, "Landmark positioning"},
        {11, "Manual"},
        {12, "CAN"},
        {13, "Unknown (13)"},
        {65535, "Unknown (65535)"},
    };
    for (const auto& [value, text] : cases) {
        const auto source = static_cast<PositionWGS84::SourceType>(value);
        EXPECT_EQ(PositionWGS84::toString(source), text);
        PositionWGS84 p;
        p.setSource(source);
        EXPECT_EQ(p.getSourceString(), text);
    }
}

// The upper end of the range is the one in use: a course of 0 is stored as 2 pi, so code that sets
// 0 must not expect to read 0 back. Other values are moved by full turns, for example 7.0 to about
// 0.717 and -pi/2 to 3 pi/2.
TEST(PositionWGS84Test, CourseAngleIsStoredInZeroToTwoPi)
{
    const std::pair<double, double> cases[] = {
        {0.0, 2 * M_PI},
        {-M_PI / 2, 3 * M_PI / 2},
        {7.0, 7.0 - 2 * M_PI},
        {M_PI, M_PI},
        {-M_PI, M_PI},
        {1.0, 1.0},
    };
    for (const auto& [in, stored] : cases) {
        PositionWGS84 p;
        p.setCourseAngleInRad(in);
        EXPECT_NEAR(p.getCourseAngleInRad(), stored, 1e-15) << in;
    }
    PositionWGS84 p;
    // NaN has to survive the normalisation, since it marks the course as unset.
    p.setCourseAngleInRad(kNaN);
    EXPECT_TRUE(std::isnan(p.getCourseAngleInRad()));
    p.setCourseAngleInDeg(-90);
    EXPECT_NEAR(p.getCourseAngleInDeg(), 270, 1e-12);
}

// The setters do not reject or clamp; they store the value and write one warning. The message is
// in degrees even when the value came in radians: 2.0 rad appears as 114.592 and -4.0 rad as
// -229.183.
TEST(PositionWGS84Test, OutOfRangeLatitudeAndLongitudeAreKeptAndReported)
{
    TraceCapture trace;
    PositionWGS84 p;
    p.setLatitudeInRad(2.0);
    EXPECT_EQ(p.getLatitudeInRad(), 2.0);
    EXPECT_EQ(trace.text(), "Warning\tPositionWGS84::setLatitude: The given latitude, 114.592 degree, is "
                            "outside the definition range for this value which is [-90,90]. Ignoring this error "
                            "condition here - hopefully this value isn't used anywhere.\n");
    EXPECT_EQ(trace.lines().size(), 1u);

    trace.clear();
    p.setLongitudeInRad(-4.0);
    EXPECT_EQ(p.getLongitudeInRad(), -4.0);
    EXPECT_EQ(trace.text(), "Warning\tPositionWGS84::setLongitude: The given longitude, -229.183 degree, is "
                            "outside the definition range for this value which is [-180,180]. Ignoring this error "
                            "condition here - hopefully this value isn't used anywhere.\n");

    // None of these may warn. NaN means unset, and the limits themselves belong to the range. The
    // -90 degrees also check that converting between degrees and radians does not push a limit
    // value outside by rounding.
    trace.clear();
    p.setLatitudeInRad(kNaN);
    p.setLongitudeInRad(kNaN);
    p.setLatitudeInRad(M_PI / 2);
    p.setLongitudeInRad(-M_PI);
    p.setLatitudeInDeg(-90);
    EXPECT_EQ(trace.text(), "");
}

// NMEA packs degrees and minutes into one number: 4807.038 is 48 degrees and 7.038 minutes, which
// makes 48 + 7.038 / 60 = 48.1173 degrees. Latitude is negated for S or s, longitude for W or w.
// The other letters tried here leave the value positive, including the letter that belongs to the
// other axis.
TEST(PositionWGS84Test, NmeaValuesAndHemispheres)
{
    const double expected = degToRad(48 + 7.038 / 60);
    PositionWGS84 p;
    p.setLatitudeInNMEA(4807.038, 'S');
    EXPECT_DOUBLE_EQ(p.getLatitudeInRad(), -expected);
    p.setLatitudeInNMEA(4807.038, 's');
    EXPECT_DOUBLE_EQ(p.getLatitudeInRad(), -expected);
    p.setLatitudeInNMEA(4807.038, 'x');
    EXPECT_DOUBLE_EQ(p.getLatitudeInRad(), expected);
    p.setLatitudeInNMEA(4807.038, 'W');
    EXPECT_DOUBLE_EQ(p.getLatitudeInRad(), expected);

    p.setLongitudeInNMEA(1131.000, 'W');
    EXPECT_DOUBLE_EQ(p.getLongitudeInRad(), -degToRad(11 + 31.0 / 60));
    p.setLongitudeInNMEA(1131.000, 'w');
    EXPECT_DOUBLE_EQ(p.getLongitudeInRad(), -degToRad(11 + 31.0 / 60));
    p.setLongitudeInNMEA(1131.000, 'S');
    EXPECT_DOUBLE_EQ(p.getLongitudeInRad(), degToRad(11 + 31.0 / 60));

    // The sign has to apply to degrees and minutes together. Rounding -48.07038 down would give
    // -49 whole degrees and a wrong rest. In the large value below, 1e7 + 30 splits into 100000
    // degrees and 30 minutes, hence the 0.5.
    EXPECT_DOUBLE_EQ(PositionWGS84::NMEA2rad(-4807.038), -expected);
    EXPECT_TRUE(std::isnan(PositionWGS84::NMEA2rad(kNaN)));
    // Beyond 16-bit degrees: whole degrees are still whole degrees.
    EXPECT_DOUBLE_EQ(PositionWGS84::NMEA2rad(1e7 + 30), degToRad(100000 + 0.5));
}

TEST(PositionWGS84Test, EqualityComparesEveryFieldWithNaNEqualToNaN)
{
    const PositionWGS84 base = sample();
    EXPECT_EQ(base, sample());
    using Change = void (*)(PositionWGS84&);
    // One entry for each field, every one altering just that field of the sample. A new field
    // needs its own entry, or a forgotten comparison would go unnoticed. The latitude sigma is set
    // to NaN to show that NaN against a number counts as different.
    const Change changes[] = {
        [](PositionWGS84& p) { p.setDeviceID(8); },
        [](PositionWGS84& p) { p.setDeviceSpecificTime(DeviceSpecificTime()); },
        [](PositionWGS84& p) { p.setLatitudeInRad(0.841); },
        [](PositionWGS84& p) { p.setLatitudeSigmaInMeter(kNaN); },
        [](PositionWGS84& p) { p.setLongitudeInRad(0.21); },
        [](PositionWGS84& p) { p.setLongitudeSigmaInMeter(1); },
        [](PositionWGS84& p) { p.setAltitudeInMeterMSL(519); },
        [](PositionWGS84& p) { p.setAltitudeSigmaInMeterMSL(1); },
        [](PositionWGS84& p) { p.setCourseAngleInRad(2); },
        [](PositionWGS84& p) { p.setCourseAngleSigmaInRad(1); },
        [](PositionWGS84& p) { p.setYawAngleInRad(1); },
        [](PositionWGS84& p) { p.setYawAngleSigmaInRad(1); },
        [](PositionWGS84& p) { p.setPitchAngleInRad(1); },
        [](PositionWGS84& p) { p.setPitchAngleSigmaInRad(1); },
        [](PositionWGS84& p) { p.setRollAngleInRad(1); },
        [](PositionWGS84& p) { p.setRollAngleSigmaInRad(1); },
        [](PositionWGS84& p) { p.setSource(PositionWGS84::CAN); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        PositionWGS84 changed = base;
        changes[i](changed);
        // Uses operator== directly, as that is the operator under test.
        EXPECT_FALSE(changed == base) << "change " << i;
    }
}

// Starts from a fully filled object, so a field that the reset leaves out makes the comparison
// fail. The expected object is a default one with the time added, and the comparison works because
// unset NaN fields count as equal.
TEST(PositionWGS84Test, ResetKeepsTheTime)
{
    PositionWGS84 p = sample();
    p.resetToDefault();
    EXPECT_EQ(p.getDeviceSpecificTime(), kTime);
    PositionWGS84 expected;
    expected.setDeviceSpecificTime(kTime);
    EXPECT_EQ(p, expected);
}

TEST(PositionWGS84Test, CurrentLayoutRoundTripsEveryField)
{
    const PositionWGS84 p = sample();
    const std::string body = serialize(p);
    // Spells out the wire order: time, device ID, latitude, longitude, altitude, their three
    // sigmas, then course, yaw, pitch and roll, each followed by its sigma, and the source as 16
    // bits. Changing this order would make existing recordings unreadable.
    const std::vector<UINT8> expected = Body()
                                            .time(kTime)
                                            .put<UINT8>(7)
                                            .put(0.84)
                                            .put(0.2)
                                            .put(519.5)
                                            .put(0.25)
                                            .put(0.5)
                                            .put(1.5)
                                            .put(1.0)
                                            .put(0.125)
                                            .put(-0.75)
                                            .put(0.0625)
                                            .put(0.03125)
                                            .put(0.015625)
                                            .put(-0.5)
                                            .put(2.0)
                                            .put<UINT16>(8)
                                            .bytes();
    ASSERT_EQ(body.size(), 127u);
    // Compared as hex text so that a failure shows the differing bytes in readable form.
    EXPECT_EQ(toHex(body), toHex(expected));

    PositionWGS84 back;
    // Reads the bytes built by hand and not the output of write(), so a mistake made the same way
    // in writer and reader cannot cancel out.
    ASSERT_TRUE(readBody(back, expected, DataTypePositionWGS84));
    EXPECT_EQ(back, p);

    // The pointer forms give and take the same bytes.
    std::vector<UINT8> raw(127);
    UINT8* w = raw.data();
    p.write(w);
    EXPECT_EQ(raw, expected);
    PositionWGS84 fromPointer;
    const UINT8* r = raw.data();
    fromPointer.read(r, UmboDataHeader(0, 127, 1, DataTypePositionWGS84));
    EXPECT_EQ(fromPointer, p);
}

TEST(PositionWGS84Test, Obsolete3LayoutHasNoDeviceId)
{
    const std::string body = serialize(sample());
    std::vector<UINT8> old(body.begin(), body.end());
    // The device ID sits right behind the 12 bytes of time, at offset 12. Removing that byte turns
    // the current body of 127 bytes into the older one of 126.
    old.erase(old.begin() + 12);

    PositionWGS84 back;
    // A value set beforehand proves that the read puts the ID back to 0 and does not leave a stale
    // one when the layout has none.
    back.setDeviceID(99);
    ASSERT_TRUE(readBody(back, old, DataTypePositionWGS84Obsolete3));
    PositionWGS84 expected = sample();
    expected.setDeviceID(0);
    EXPECT_EQ(back, expected);

    // The current body under the old identifier does not fit.
    TraceCapture trace;
    PositionWGS84 wrong;
    EXPECT_FALSE(readBody(wrong, std::vector<UINT8>(body.begin(), body.end()), DataTypePositionWGS84Obsolete3));
}

TEST(PositionWGS84Test, Obsolete2LayoutDecodesCompressedValues)
{
    const std::vector<UINT8> body = Body()
                                        .time(kTime)
                                        .put(0.84)
                                        .put(0.2)
                                        .put(519.5f)
                                        .put<INT16>(25)     // 0.25 m
                                        .put<INT16>(50)     // 0.5 m
                                        .put<INT16>(10500)  // 150 m
                                        .put<INT16>(15000)  // course 1.5 rad
                                        .put<INT16>(1250)   // 0.125 rad
                                        .put<INT16>(-31416) // yaw -pi
                                        .put<INT16>(625)
                                        .put<INT16>(-5000)
                                        .put<INT16>(100)
                                        .put<INT16>(7854)
                                        .put<INT16>(20000)
                                        .put<UINT16>(3)
                                        .bytes();
    ASSERT_EQ(body.size(), 56u);
    PositionWGS84 p;
    p.setDeviceID(5);
    ASSERT_TRUE(readBody(p, body, DataTypePositionWGS84Obsolete2));
    EXPECT_EQ(p.getDeviceSpecificTime(), kTime);
    EXPECT_EQ(p.getDeviceID(), 0);
    EXPECT_EQ(p.getLatitudeInRad(), 0.84);
    EXPECT_EQ(p.getLongitudeInRad(), 0.2);
    // Exact comparison is possible although the altitude travels as a float, because 519.5 has an
    // exact binary form.
    EXPECT_EQ(p.getAltitudeInMeterMSL(), 519.5);
    EXPECT_NEAR(p.getLatitudeSigmaInMeter(), 0.25, 1e-6);
    EXPECT_NEAR(p.getLongitudeSigmaInMeter(), 0.5, 1e-6);
    // The tolerance is wider than for the small values since neighbouring floats near 150 are
    // already about 1.5e-5 apart.
    EXPECT_NEAR(p.getAltitudeSigmaInMeterMSL(), 150, 1e-4);
    EXPECT_NEAR(p.getCourseAngleInRad(), 1.5, 1e-6);
    EXPECT_NEAR(p.getCourseAngleSigmaInRad(), 0.125, 1e-6);
    // The raw value divided by 10000 would be about 7e-6 beyond -pi, more than this comparison
    // allows, so the decoder has to deliver -pi itself.
    EXPECT_FLOAT_EQ(static_cast<float>(p.getYawAngleInRad()), -PI);
    EXPECT_NEAR(p.getYawAngleSigmaInRad(), 0.0625, 1e-6);
    EXPECT_NEAR(p.getPitchAngleInRad(), -0.5, 1e-6);
    EXPECT_NEAR(p.getPitchAngleSigmaInRad(), 0.01, 1e-6);
    EXPECT_NEAR(p.getRollAngleInRad(), 0.7854, 1e-6);
    EXPECT_NEAR(p.getRollAngleSigmaInRad(), 2.0, 1e-6);
    EXPECT_EQ(p.getSource(), PositionWGS84::GPS_SBAS);
}

// The body has 12 + 8 + 8 + 4 + 5 * 2 + 8 + 2 = 52 bytes. Its 8 reserved bytes are all ones to
// show that they are skipped: taken as 16-bit angles they would give -0.0001 rad and not 0. The
// course of -1.5 rad goes through the same normalisation as in the setter and becomes about 4.783.
TEST(PositionWGS84Test, Obsolete1LayoutSetsAttitudeToZeroAndNormalisesTheCourse)
{
    const std::vector<UINT8> body = Body()
                                        .time(kTime)
                                        .put(-0.5)
                                        .put(-0.2)
                                        .put(-10.0f)
                                        .put<INT16>(100)
                                        .put<INT16>(200)
                                        .put<INT16>(300)
                                        .put<INT16>(-15000) // course -1.5 rad
                                        .put<INT16>(500)
                                        .put<UINT64>(0xFFFFFFFFFFFFFFFFull) // reserved
                                        .put<UINT16>(12)
                                        .bytes();
    ASSERT_EQ(body.size(), 52u);
    PositionWGS84 p;
    ASSERT_TRUE(readBody(p, body, DataTypePositionWGS84Obsolete1));
    EXPECT_EQ(p.getLatitudeInRad(), -0.5);
    EXPECT_EQ(p.getLongitudeInRad(), -0.2);
    EXPECT_EQ(p.getAltitudeInMeterMSL(), -10.0);
    EXPECT_NEAR(p.getLatitudeSigmaInMeter(), 1, 1e-6);
    EXPECT_NEAR(p.getLongitudeSigmaInMeter(), 2, 1e-6);
    EXPECT_NEAR(p.getAltitudeSigmaInMeterMSL(), 3, 1e-6);
    EXPECT_NEAR(p.getCourseAngleInRad(), 2 * M_PI - 1.5, 1e-6);
    EXPECT_NEAR(p.getCourseAngleSigmaInRad(), 0.05, 1e-6);
    // This layout carries no attitude, yet the angles come back as 0 and not as NaN. A test with
    // isnan therefore does not recognise them as missing; the sigmas of -1 checked below set them
    // apart.
    EXPECT_EQ(p.getYawAngleInRad(), 0.0);
    EXPECT_EQ(p.getPitchAngleInRad(), 0.0);
    EXPECT_EQ(p.getRollAngleInRad(), 0.0);
    EXPECT_EQ(p.getYawAngleSigmaInRad(), -1.0);
    EXPECT_EQ(p.getPitchAngleSigmaInRad(), -1.0);
    EXPECT_EQ(p.getRollAngleSigmaInRad(), -1.0);
    EXPECT_EQ(p.getSource(), PositionWGS84::CAN);
    EXPECT_EQ(p.getDeviceID(), 0);
}

TEST(PositionWGS84Test, OutOfRangeLatitudeFromARecordingWarnsAndStays)
{
    PositionWGS84 src = sample();
    {
        // Swallows the warning of the setter. The inner scope ends this capture before the next
        // one starts, so the later check sees only what the read itself reports.
        TraceCapture quiet;
        src.setLatitudeInRad(3.0);
    }
    const std::string body = serialize(src);
    TraceCapture trace;
    PositionWGS84 back;
    ASSERT_TRUE(readBody(back, std::vector<UINT8>(body.begin(), body.end()), DataTypePositionWGS84));
    // An out-of-range value in a body does not fail the read; it is kept and reported with the
    // same message the setter uses.
    EXPECT_EQ(back.getLatitudeInRad(), 3.0);
    EXPECT_TRUE(trace.contains("PositionWGS84::setLatitude: The given latitude, "));
}

TEST(PositionWGS84Test, ShortOrLongBodiesFailTheRead)
{
    const std::string body = serialize(sample());
    TraceCapture trace;
    // An empty body, one that ends after the time, and one that lacks just the last byte of the
    // source.
    for (std::size_t size : {0u, 12u, 126u}) {
        PositionWGS84 p;
        EXPECT_FALSE(readBody(p, std::vector<UINT8>(body.begin(), body.begin() + size), DataTypePositionWGS84))
            << size;
    }
    PositionWGS84 p;
    std::vector<UINT8> longer(body.begin(), body.end());
    longer.push_back(0);
    EXPECT_FALSE(readBody(p, longer, DataTypePositionWGS84));
    // One byte less than the 56 and 52 bytes these older layouts need.
    EXPECT_FALSE(readBody(p, std::vector<UINT8>(55, 0), DataTypePositionWGS84Obsolete2));
    EXPECT_FALSE(readBody(p, std::vector<UINT8>(51, 0), DataTypePositionWGS84Obsolete1));
}

// --- local metric conversions ---------------------------------------------------

TEST(PositionWGS84Test, HaversineDistance)
{
    // Both points share a longitude, so the distance is the arc along the meridian: radius times
    // latitude difference, 6372797.560856 m * 0.001.
    PositionWGS84 a, b;
    a.setLatitudeInRad(0.5);
    a.setLongitudeInRad(0.1);
    b.setLatitudeInRad(0.501);
    b.setLongitudeInRad(0.1);
    EXPECT_NEAR(a.dist(b), 6372.797560856, 1e-6);
    EXPECT_NEAR(b.dist(a), 6372.797560856, 1e-6);
    EXPECT_EQ(a.dist(a), 0.0);

    // Antipodes: half the circumference, not NaN.
    PositionWGS84 c, d;
    // For opposite points the haversine term is 1, and rounding may lift it slightly higher, where
    // the arc sine would return NaN.
    c.setLatitudeInRad(0.3);
    c.setLongitudeInRad(-2.5);
    d.setLatitudeInRad(-0.3);
    d.setLongitudeInRad(-2.5 + M_PI);
    EXPECT_NEAR(c.dist(d), M_PI * 6372797.560856, 1e-3);

    EXPECT_TRUE(std::isnan(PositionWGS84().dist(a)));
}

TEST(PositionWGS84Test, TangentPlaneOffsets)
{
    // The offsets are east, north and up in metres, seen from the origin. The position mapped onto
    // itself must give exact zeros.
    const PositionWGS84 origin = at(48.1, 11.5, 500);
    double e, n, u;
    origin.transformToTangentialPlane(origin, e, n, u);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(n, 0.0);
    EXPECT_EQ(u, 0.0);

    at(48.1, 11.5, 600).transformToTangentialPlane(origin, e, n, u);
    EXPECT_NEAR(e, 0, 1e-9);
    EXPECT_NEAR(n, 0, 1e-9);
    EXPECT_NEAR(u, 100, 1e-9);

    // On the equator, due east by 0.001 rad: a chord of the equator circle.
    PositionWGS84 equator, east;
    equator.setLatitudeInRad(0);
    equator.setLongitudeInRad(0);
    equator.setAltitudeInMeterMSL(0);
    east = equator;
    east.setLongitudeInRad(0.001);
    east.transformToTangentialPlane(equator, e, n, u);
    // The radius here is the equatorial 6378137 m, not the one used by dist(). The point lies
    // 6378.136 m east and, because the surface curves away from the plane, about 3.19 m below it.
    EXPECT_NEAR(e, 6378137.0 * std::sin(0.001), 1e-6);
    EXPECT_NEAR(n, 0, 1e-6);
    EXPECT_NEAR(u, 6378137.0 * (std::cos(0.001) - 1), 1e-6);

    const PositionWGS84 north = at(48.11, 11.5, 500);
    north.transformToTangentialPlane(origin, e, n);
    EXPECT_NEAR(e, 0, 1e-6);
    // A hundredth of a degree of latitude is roughly 1112 m; the bounds leave room for the exact
    // shape of the earth model.
    EXPECT_GT(n, 1100);
    EXPECT_LT(n, 1120);
    // distanceToPos() covers the horizontal part only; a difference in height does not enter.
    EXPECT_DOUBLE_EQ(north.distanceToPos(origin), std::hypot(e, n));
    const PositionWGS84 lower = at(48.11, 11.5, 450);
    lower.transformToTangentialPlane(origin, e, n);
    const Point3D rel = lower.getCartesianRelPos(origin);
    EXPECT_NEAR(rel.getX(), e, 1e-6);
    EXPECT_NEAR(rel.getY(), n, 1e-6);
    // The z value is the plain altitude difference, 450 - 500. The up value of the tangent plane
    // would also contain the curvature, about 0.1 m at this distance.
    EXPECT_EQ(rel.getZ(), -50.0);
}

// One warning is expected per call, whatever number of results turns into NaN. The text tells
// whether the position itself or the origin lacks a coordinate, so both directions are tried.
TEST(PositionWGS84Test, NaNInputsGiveNaNAndOneWarning)
{
    const PositionWGS84 origin = at(48.1, 11.5, 500);
    PositionWGS84 noAltitude = at(48.2, 11.5, 500);
    noAltitude.setAltitudeInMeterMSL(kNaN);

    TraceCapture trace;
    double e = 0, n = 0, u = 0;
    noAltitude.transformToTangentialPlane(origin, e, n, u);
    EXPECT_TRUE(std::isnan(e) && std::isnan(n) && std::isnan(u));
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.text(), "Warning\ttransformToTangentPlan(): At least one of the values latitude, longitude or "
                            "altitude is NaN. Can't perform transformation! Returning NaN values!\n");

    trace.clear();
    origin.transformToTangentialPlane(noAltitude, e, n, u);
    EXPECT_TRUE(std::isnan(e) && std::isnan(n) && std::isnan(u));
    EXPECT_EQ(trace.text(),
              "Warning\ttransformToTangentPlan(): At least one of the origin's values latitude, longitude or "
              "altitude is NaN. Can't perform transformation! Returning NaN values!\n");

    trace.clear();
    // The distance goes through the same conversion and must not add a second warning of its own.
    EXPECT_TRUE(std::isnan(origin.distanceToPos(noAltitude)));
    EXPECT_EQ(trace.lines().size(), 1u);
}

TEST(PositionWGS84Test, WayBackRestoresTheLocalOffsets)
{
    struct Case
    {
        double latDeg, lonDeg, altitude;
        // Offsets in the order the way back takes them: north, east, up.
        double dn, de, du;
    };
    // The rows cover flat and raised targets, the southern hemisphere, long distances, the date
    // line and the neighbourhood of the pole. In the fifth row 5000 m east is about 0.045 degrees,
    // which takes 179.99 past 180.
    const Case cases[] = {
        {48.1, 11.5, 500, 30, -40, 0},
        {48.1, 11.5, 500, 100, 0, 100},
        {-33.9, 151.2, 20, -2000, 1500, -15},
        {48.1, 11.5, 500, 7000, -7000, 0},
        {0, 179.99, 0, 500, 5000, 250},
        {89.9, 0, 0, 3000, 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latDeg << " " << c.lonDeg << " " << c.dn << " " << c.de << " " << c.du);
        const PositionWGS84 origin = at(c.latDeg, c.lonDeg, c.altitude);
        // Starts with all fields filled, so that the checks at the end can tell a reset field from
        // one that was never set.
        PositionWGS84 p = sample();
        {
            TraceCapture quiet; // across the date line the longitude leaves [-pi, pi]
            p.transformFromTangentialPlane(c.dn, c.de, c.du, origin);
        }
        const Point3D rel = p.getCartesianRelPos(origin);
        EXPECT_NEAR(rel.getX(), c.de, 1e-3);
        EXPECT_NEAR(rel.getY(), c.dn, 1e-3);
        // The third offset is a difference in altitude, not a height above the tangent plane. For
        // 7000 m north and west the two would differ by about 7.7 m, far more than this tolerance.
        EXPECT_NEAR(rel.getZ(), c.du, 1e-9);
        EXPECT_NEAR(p.getAltitudeInMeterMSL(), c.altitude + c.du, 1e-9);
        // Everything but the position and the time is reset.
        EXPECT_EQ(p.getDeviceSpecificTime(), kTime);
        EXPECT_EQ(p.getDeviceID(), 0);
        EXPECT_TRUE(std::isnan(p.getYawAngleInRad()));
        EXPECT_EQ(p.getSource(), PositionWGS84::NOT_SET);
    }
}

TEST(PositionWGS84Test, WayBackTakesNorthFirst)
{
    const PositionWGS84 origin = at(48.1, 11.5, 500);
    PositionWGS84 p;
    // The form without a height offset takes over the altitude of the origin.
    p.transformFromTangentialPlane(100, 0, origin);
    EXPECT_GT(p.getLatitudeInRad(), origin.getLatitudeInRad());
    EXPECT_NEAR(p.getLongitudeInRad(), origin.getLongitudeInRad(), 1e-12);
    EXPECT_EQ(p.getAltitudeInMeterMSL(), 500.0);

    double e, n;
    // This direction delivers east before north, here about 0 and 100, while the way back expects
    // north before east.
    p.transformToTangentialPlane(origin, e, n);
    // Passing (east, north) unchanged would swap the directions.
    PositionWGS84 swapped;
    swapped.transformFromTangentialPlane(e, n, origin);
    const Point3D rel = swapped.getCartesianRelPos(origin);
    EXPECT_NEAR(rel.getX(), 100, 1e-6);
    EXPECT_NEAR(rel.getY(), 0, 1e-6);
}

// At the pole all meridians meet and the cosine of the latitude is practically zero, so a division
// by it could yield NaN. Any longitude is acceptable here as long as it is a number.
TEST(PositionWGS84Test, WayBackAtThePoleIsDefined)
{
    PositionWGS84 pole;
    pole.setLatitudeInRad(M_PI / 2);
    pole.setLongitudeInRad(0);
    pole.setAltitudeInMeterMSL(0);
    PositionWGS84 p;
    p.transformFromTangentialPlane(0, 0, pole);
    EXPECT_NEAR(p.getLatitudeInRad(), M_PI / 2, 1e-12);
    EXPECT_FALSE(std::isnan(p.getLongitudeInRad()));
    EXPECT_NEAR(p.getAltitudeInMeterMSL(), 0, 1e-9);
}

} // namespace
