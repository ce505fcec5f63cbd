/*
 * Checks the random test data generators in three ways: drawn values stay within the ranges of
 * their types, generated messages survive being written and read back, and equal seeds give equal
 * bytes. The fixture seeds std::rand and replaces the generators' clock before each test, because
 * both are process-wide state that the draws depend on. Range checks run from a table of small
 * lambdas, while round trips go through templates that serialize a message, read it into a new
 * object and serialize that again. Count limits passed to randgen() are exclusive, so a limit of
 * 50 gives at most 49 elements.
 */
#include "research/testdata/RandomGenerators.hpp"
#include "research/measurements/InventoryResponseExtended.hpp"
#include "research/measurements/RapidgoInventory.hpp"

#include "research/recording/SerializableFactory.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace vard::research::unittests {
namespace {

using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

const ptime kNow(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(10));
constexpr double kPi = std::numbers::pi;

// A fixed seed and a fixed clock, so that every case sees the same data; the
// trace is captured because setters report some drawn values as Warnings.
class RandomGeneratorsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::srand(20240301);
        setRandgenClock([] { return kNow; });
    }
    // The clock outlives the fixture, so it has to be put back; nullptr selects the host's clock
    // again. Without this, later tests in the same process would draw times around kNow.
    void TearDown() override { setRandgenClock(nullptr); }

    testsupport::TraceCapture m_trace{TLError};
};

// Quantizing a value that already lies on the grid must return it unchanged, so exact float
// comparison is intended here. Both ends of the range, -pi and pi, are allowed.
bool isQuantizedAngle(float a)
{
    return quantizeRadians(a) == a && a >= -std::numbers::pi_v<float> && a <= std::numbers::pi_v<float>;
}

// The range is half-open: low may occur, high may not. A NaN fails both comparisons and so cannot
// slip through.
void expectInRange(double v, double low, double high, const std::string& what)
{
    EXPECT_GE(v, low) << what;
    EXPECT_LT(v, high) << what;
}

void expectNearNow(const ptime& t, const std::string& what)
{
    // 10^7 s either way plus up to a second of milliseconds.
    EXPECT_LE(std::abs((t - kNow).total_seconds()), 10000001) << what;
}

// The device time has to be unset, not merely zero; only the UTC part carries a value.
void expectUtcOnly(const DeviceSpecificTime& t, const std::string& what)
{
    EXPECT_TRUE(t.deviceSpecificTime().is_not_a_date_time()) << what;
    expectNearNow(t.getEquivalentUTC(), what);
}

void checkObject(const Object& o)
{
    const float q = o.getClassificationQuality();
    EXPECT_GE(q, 0.0f);
    EXPECT_LE(q, 1.0f);
    // The quality is drawn in steps of 0.01, so a hundred times its value is a whole number up to
    // float rounding: 0.37 gives about 37, while 0.375 gives 37.5 and fails.
    EXPECT_NEAR(q * 100.0f, std::round(q * 100.0f), 1e-3f) << "quality " << q;
    EXPECT_LT(static_cast<UINT32>(o.getClassification()), 12u);
    EXPECT_LT(o.getContourPoints().size(), 20u);
    const auto& contour = o.getContourPoints();
    // The closest point is one of the contour points, compared exactly. An empty contour has none
    // to offer, and the point is then the origin.
    if (contour.empty()) {
        EXPECT_EQ(o.getClosestPoint(), Point2D(0.0f, 0.0f));
    } else {
        EXPECT_NE(std::find(contour.begin(), contour.end(), o.getClosestPoint()), contour.end());
    }
    expectInRange(o.getObjectHeight(), 0, 1000, "height");
    expectInRange(o.getObjectHeightSigma(), 0, 10000, "height sigma");
    expectInRange(o.getCourseAngleSigma(), 0, 100, "course sigma");
    expectInRange(o.getObjectBox().getX(), 0, 10000, "box");
    expectInRange(o.getCenterPoint().getX(), -10000, 10000, "centre");
    expectUtcOnly(o.getTimestamp(), "object time");
}

// One row of the range table: the label shown with a failure, the number of repetitions, and a
// function that draws new values and checks them on each call.
struct RangeCase
{
    const char* what;
    int draws;
    std::function<void()> drawAndCheck;
};

TEST_F(RandomGeneratorsTest, ValuesStayInTheRangesOfTheirTypes)
{
    const std::vector<RangeCase> cases = {
        {"Point2D signed", 100,
         [] {
             const Point2D p = randgenT<Point2D>();
             expectInRange(p.getX(), -10000, 10000, "x");
             expectInRange(p.getY(), -10000, 10000, "y");
         }},
        {"Point2D unsigned", 100,
         [] {
             const Point2D p = randgenU<Point2D>();
             expectInRange(p.getX(), 0, 10000, "x");
             expectInRange(p.getY(), 0, 10000, "y");
         }},
        {"Point3D", 100,
         [] {
             const Point3D p = randgenT<Point3D>();
             expectInRange(p.getZ(), -10000, 10000, "z");
         }},
        {"Point3DFloat unsigned", 100,
         [] {
             const Point3DFloat p = randgenU<Point3DFloat>();
             expectInRange(p.getZ(), 0, 10000, "z");
         }},
        {"vector of doubles", 50,
         [] {
             std::vector<double> v;
             // The limit of 10 is exclusive, and the last argument chooses between values from 0
             // upwards and values of either sign.
             randgen(v, 10, true);
             EXPECT_LT(v.size(), 10u);
             for (double d : v) {
                 expectInRange(d, 0, 1e6, "unsigned");
             }
             randgen(v, 10, false);
             for (double d : v) {
                 expectInRange(d, -1e6, 1e6, "signed");
             }
         }},
        {"point vectors and polygons", 50,
         [] {
             std::vector<Point2D> p2;
             randgen(p2, 7);
             EXPECT_LT(p2.size(), 7u);
             Polygon2D poly;
             // Below a limit of 1 only the count 0 is left, so the polygon must be empty on each
             // draw.
             randgen(poly, 1);
             EXPECT_TRUE(poly.empty());
             std::vector<Point3D> p3;
             randgen(p3, 5);
             EXPECT_LT(p3.size(), 5u);
             EXPECT_LT(randgenT<Polygon3D>().size(), 300u);
         }},
        {"Box2D and Ellipse2D", 100,
         [] {
             const Box2D b = randgenT<Box2D>();
             expectInRange(b.getSize().getX(), 0, 10000, "box size");
             EXPECT_TRUE(isQuantizedAngle(b.getRotation())) << b.getRotation();
             const Ellipse2D e = randgenT<Ellipse2D>();
             expectInRange(e.getRadius().getY(), 0, 10000, "radius");
             EXPECT_TRUE(isQuantizedAngle(e.getRotation())) << e.getRotation();
         }},
        {"Position3D", 100,
         [] {
             const Position3D p = randgenT<Position3D>();
             expectInRange(p.getYawAngle(), -kPi, kPi, "yaw");
             expectInRange(p.getPoint().getX(), -10000, 10000, "x");
         }},
        {"PositionWGS84", 50,
         [] {
             const PositionWGS84 p = randgenT<PositionWGS84>();
             expectInRange(p.getLatitudeInRad(), -kPi / 2, kPi / 2, "latitude");
             expectInRange(p.getLatitudeSigmaInMeter(), 0, 100, "latitude sigma");
             expectInRange(p.getAltitudeInMeterMSL(), -100000, 100000, "altitude");
             EXPECT_LT(static_cast<UINT32>(p.getSource()), 12u);
         }},
        {"times", 100,
         [] {
             expectNearNow(randgenT<ptime>(), "ptime");
             expectNearNow(randgenT<NTPTime>().toPtime(), "NTP time");
             const time_duration d = randgenT<time_duration>();
             EXPECT_LE(std::abs(d.total_seconds()), 50001000) << d.total_seconds();
             const DeviceSpecificTime t = randgenT<DeviceSpecificTime>();
             expectNearNow(t.getEquivalentUTC(), "device-specific UTC");
             // The upper bound is 2^31 microseconds, about 2147 s, so the device time fits a
             // signed 32-bit count.
             expectInRange(static_cast<double>(t.deviceSpecificTime().total_microseconds()), 0, 2147483648.0,
                           "device time");
         }},
        {"string", 30,
         [] {
             const std::string s = randgenT<std::string>();
             EXPECT_LT(s.size(), 10000u);
             for (char c : s) {
                 // Excludes 0, which would end a C string early, and values above 126. ASSERT
                 // leaves the lambda at the first bad character; EXPECT could report thousands for
                 // one string.
                 ASSERT_TRUE(c >= 1 && c <= 126) << static_cast<int>(c);
             }
         }},
        {"ScannerInfo", 50,
         [] {
             const ScannerInfo i = randgenT<ScannerInfo>();
             EXPECT_LE(i.getScannerType(), 0x3F);
             EXPECT_EQ(i.getOperatingHours(), 0x01020304u);
             // Start and end must differ, and by no more than 65535 ms, the largest value of an
             // unsigned 16-bit number.
             EXPECT_GT(i.getEndTimestamp(), i.getStartTimestamp());
             EXPECT_LE(i.getEndTimestamp() - i.getStartTimestamp(), milliseconds(65535));
             EXPECT_GT(i.getDeviceEndTimestamp(), i.getDeviceStartTimestamp());
             expectInRange(i.getScanFrequency(), 0, 50, "frequency");
         }},
        {"Scan with at most 0 or 1 points", 40,
         [] {
             // Both limits must give an empty scan: below 1 there is only 0, and a limit of 0,
             // with no count below it, has to be accepted too. The scanner infos are still filled,
             // with 1 to 5 entries.
             for (UINT32 n : {0u, 1u}) {
                 Scan scan;
                 randgen(scan, n);
                 EXPECT_EQ(scan.getNumPoints(), 0u);
                 const auto& infos = scan.getScannerInfos();
                 EXPECT_GE(infos.size(), 1u);
                 EXPECT_LE(infos.size(), 5u);
                 // A set keeps one copy of each ID, so a repeated ID makes it smaller than the
                 // list of infos.
                 std::set<UINT8> ids;
                 for (const ScannerInfo& i : infos) {
                     ids.insert(i.getDeviceID());
                 }
                 EXPECT_EQ(ids.size(), infos.size()) << "device IDs must differ";
                 expectUtcOnly(scan.getStartTimestamp(), "scan start");
                 EXPECT_TRUE(scan.getEndTimestamp().deviceSpecificTime().is_not_a_date_time());
                 const time_duration d =
                     scan.getEndTimestamp().getEquivalentUTC() - scan.getStartTimestamp().getEquivalentUTC();
                 EXPECT_GE(d, milliseconds(1));
                 EXPECT_LE(d, milliseconds(1999));
             }
         }},
        {"Scan points", 5,
         [] {
             Scan scan;
             randgen(scan, 50);
             EXPECT_LT(scan.getNumPoints(), 50u);
             for (const ScanPoint& p : scan) {
                 expectInRange(p.getX(), -10000, 10000, "point x");
                 expectInRange(p.getEchoWidth(), 0, 1, "echo width");
                 EXPECT_TRUE(p.isPolarValid());
             }
         }},
        {"Object", 50, [] { checkObject(randgenT<Object>()); }},
        {"ObjectList of at most 119", 4,
         [] {
             ObjectList list;
             randgen(list, 120);
             EXPECT_LE(list.size(), 119u);
             for (const Object& o : list) {
                 checkObject(o);
             }
             expectNearNow(list.getTimestamp(), "list time");
         }},
        {"tracked and 3D objects", 20,
         [] {
             TrackedObject3DList tracked;
             randgen(tracked, 4);
             EXPECT_LT(tracked.size(), 4u);
             const TrackedObject3D t = randgenT<TrackedObject3D>();
             expectInRange(t.getObjectBox().getZ(), 0, 10000, "tracked box");
             Object3DList objects;
             randgen(objects, 6);
             EXPECT_LT(objects.size(), 6u);
             const Object3D o = randgenT<Object3D>();
             expectInRange(o.getPosition().getX(), 0, 1000, "position");
             expectInRange(o.getDiameterZ(), 0, 1000, "diameter");
         }},
        {"LabeledObject class", 200,
         [] {
             const LabeledObject l = randgenT<LabeledObject>();
             // Up to 20, the checks leave 0 to 6, 10 to 14 and 20. If all 21 values were equally
             // likely, 8 of them would fail, so 200 draws would hardly miss the gaps.
             EXPECT_LE(l.classification, 20);
             EXPECT_FALSE(l.classification >= 7 && l.classification <= 9) << int(l.classification);
             EXPECT_FALSE(l.classification >= 15 && l.classification <= 19) << int(l.classification);
             EXPECT_LE(std::fabs(l.x), 100.0f);
             EXPECT_GE(l.width, 0.0f);
             EXPECT_EQ(l.alias, 0);
         }},
        {"Image", 2,
         [] {
             const Image image = randgenT<Image>();
             // Sizes are multiples of 4, up to 4 * 199 = 796 by 4 * 149 = 596. Zero passes as
             // well, which is why the round trip of images has to draw again.
             EXPECT_EQ(image.getWidth() % 4, 0);
             EXPECT_EQ(image.getHeight() % 4, 0);
             EXPECT_LE(image.getWidth(), 796);
             EXPECT_LE(image.getHeight(), 596);
         }},
        {"CANMessage", 100,
         [] {
             const CANMessage m = randgenT<CANMessage>();
             // A standard CAN identifier has 11 bits, so 0x7FF is the largest one.
             EXPECT_LT(m.getCANId(), 0x800u);
             EXPECT_LE(m.getLength(), 7);
             EXPECT_EQ(m.getMsgType(), CANMessage::TypeStandard);
         }},
        {"Trajectory", 20,
         [] {
             Trajectory t;
             randgen(t, 5);
             EXPECT_LT(t.size(), 5u);
             expectNearNow(t.getTimestamp(), "trajectory time");
         }},
        {"RFID", 20,
         [] {
             const TagStruct tag = randgenT<TagStruct>();
             EXPECT_LE(tag.getEPC().size(), 127u);
             EXPECT_EQ(tag.getAntennaMask(), 1);
             EXPECT_LE(randgenT<RapidgoInventory>().size(), 255u);
             EXPECT_LE(randgenT<InventoryResponseExtended>().getEPC().size(), 255u);
         }},
        {"log shapes", 20,
         [] {
             EXPECT_LT(randgenT<LogBox2D>().getMsg().size(), 10000u);
             EXPECT_LT(randgenT<LogPolygon2D>().getValue().size(), 20u);
             EXPECT_LT(randgenT<LogPolygon3DList>().size(), 15u);
             const LogPoint2D p = randgenT<LogPoint2D>();
             EXPECT_LE(std::fabs(p.getValue().getX()), 1000.0f);
         }},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed ASSERT leaves only the lambda, so the loop asks for it explicitly.
        // HasFatalFailure() stays true for the rest of the test, which means that the cases after
        // a fatal failure are not drawn at all; failed EXPECTs stop nothing.
        for (int i = 0; i < c.draws && !HasFatalFailure(); ++i) {
            c.drawAndCheck();
        }
    }
}

TEST_F(RandomGeneratorsTest, MemsetRandLeavesEveryFourthByteBelow128)
{
    std::vector<char> buffer(64, 0);
    memset_rand(buffer.data(), buffer.size());
    for (std::size_t i = 0; i < buffer.size(); i += 4) {
        // Each group of four bytes is copied into an integer, which avoids a misaligned or wrongly
        // typed read. On a little-endian host the top bit belongs to the fourth byte: 10 20 30 7F
        // reads as 0x7F302010 and passes, 10 20 30 80 does not.
        UINT32 value = 0;
        std::memcpy(&value, buffer.data() + i, 4);
        EXPECT_EQ(value & 0x80000000u, 0u);
    }
    // The buffer starts as zeros, which would pass the loop above. This check fails if nothing was
    // written.
    EXPECT_NE(std::count(buffer.begin(), buffer.end(), 0), 64);
}

TEST_F(RandomGeneratorsTest, GeneratorsLeaveOtherFieldsAlone)
{
    LabeledObject label;
    // A value other than the default 0, so that a generator resetting the field would be noticed
    // too.
    label.alias = 77;
    randgen(label);
    EXPECT_EQ(label.alias, 77);

    TagStruct tag;
    tag.setRSSIs({1, 2, 3, 4});
    randgen(tag);
    ASSERT_EQ(tag.getRSSIs().size(), 4u);
    // Only the elements at index 1 and 3 are required to keep their values; the test says nothing
    // of those at 0 and 2.
    EXPECT_EQ(tag.getRSSIs()[1], 2);
    EXPECT_EQ(tag.getRSSIs()[3], 4);
}

TEST_F(RandomGeneratorsTest, FactoryInfoIsThatOfANewFactory)
{
    SerializableFactoryInfo info;
    randgen(info);
    EXPECT_FALSE(info.getNames().empty());
    // Compares the serialized bytes, so the names and whatever else is written must agree with
    // those of a newly built factory.
    EXPECT_EQ(testsupport::streamBody(info), testsupport::streamBody(SerializableFactory().getFactoryInfo()));
}

// --- round trips -------------------------------------------------------------------

// std::vector's operator== is declared for every element type; a list is
// comparable only when its elements are.
template <class M>
constexpr bool isComparable()
{
    // The two conditions are nested because the inner one names M::value_type, which would not
    // compile for a type without it. For a list derived from std::vector the element decides:
    // asking for m == m would say yes even if the elements have no operator==, and the comparison
    // itself would then fail to compile. Only one level of elements is looked at.
    if constexpr (requires { typename M::value_type; }) {
        if constexpr (std::is_base_of_v<std::vector<typename M::value_type>, M>) {
            return requires(const typename M::value_type& e) { e == e; };
        }
    }
    return requires(const M& m) { m == m; };
}

// Writes the message, reads the bytes back into a new object and compares
// both with operator==, and the bytes written again.
template <class Message>
void expectRoundTrip(const Message& m, const std::string& what)
{
    SCOPED_TRACE(what);
    const std::vector<std::uint8_t> body = testsupport::streamBody(m);
    // The announced size must match the bytes really written. A mismatch ends this helper, but
    // roundTripDraws() goes on with its next draw.
    ASSERT_EQ(body.size(), m.getSerializedSize());
    Message back;
    ASSERT_TRUE(testsupport::streamRead(back, body, static_cast<UINT16>(m.getDataType())));
    if constexpr (isComparable<Message>()) {
        EXPECT_TRUE(back == m);
    }
    // Runs for types without operator== as well, and also catches a written field that operator==
    // does not compare.
    EXPECT_EQ(testsupport::streamBody(back), body);
}

// Message has to be named at the call, as in roundTripDraws<Scan>, because it cannot be deduced
// from a lambda passed for a std::function. Each draw starts from a new object, and its number
// goes into the label, so the first one reads "Scan #0".
template <class Message>
void roundTripDraws(int draws, const std::string& what, const std::function<void(Message&)>& generate)
{
    for (int i = 0; i < draws; ++i) {
        Message m;
        generate(m);
        expectRoundTrip(m, what + " #" + std::to_string(i));
    }
}

// For types whose randgen() needs no limit, or whose default limit will do.
template <class Message>
void roundTripDraws(int draws, const std::string& what)
{
    roundTripDraws<Message>(draws, what, [](Message& m) { randgen(m); });
}

TEST_F(RandomGeneratorsTest, GeneratedScanAndObjectDataReadBackEqual)
{
    // The limit keeps a scan to at most 39 points, and the lists below to at most 5 entries.
    roundTripDraws<Scan>(5, "Scan", [](Scan& s) { randgen(s, 40); });
    roundTripDraws<ObjectList>(5, "ObjectList", [](ObjectList& l) { randgen(l, 6); });
    roundTripDraws<TrackedObject3DList>(5, "TrackedObject3DList", [](TrackedObject3DList& l) { randgen(l, 6); });
    roundTripDraws<Object3DList>(5, "Object3DList", [](Object3DList& l) { randgen(l, 6); });
    // An image without pixels cannot be written at all: draw again then.
    roundTripDraws<Image>(2, "Image", [](Image& image) {
        do {
            randgen(image);
        } while (image.getWidth() == 0 || image.getHeight() == 0);
    });

    for (int i = 0; i < 20; ++i) {
        const LabeledObject label = randgenT<LabeledObject>();
        // LabeledObject goes through its own write() and read() on string streams, both with 0 as
        // second argument. The stream state is checked before the comparison, since a read that
        // ran out of bytes would leave fields unfilled.
        std::ostringstream os;
        label.write(os, 0);
        std::istringstream is(os.str());
        LabeledObject back;
        back.read(is, 0);
        ASSERT_FALSE(is.fail());
        EXPECT_TRUE(back == label) << "label #" << i;
    }
}

TEST_F(RandomGeneratorsTest, GeneratedMeasurementDataReadBackEqual)
{
    roundTripDraws<PositionWGS84>(10, "PositionWGS84");
    roundTripDraws<CANMessage>(20, "CANMessage");
    roundTripDraws<VehicleStateBasic>(10, "VehicleStateBasic");
    roundTripDraws<Trajectory>(5, "Trajectory", [](Trajectory& t) { randgen(t, 6); });
    roundTripDraws<SystemState>(10, "SystemState");
    roundTripDraws<RapidgoInventory>(3, "RapidgoInventory");
    roundTripDraws<InventoryResponseExtended>(10, "InventoryResponseExtended");
    // One draw is enough, because the generated info is expected to equal that of a new factory
    // each time.
    roundTripDraws<SerializableFactoryInfo>(1, "SerializableFactoryInfo");
}

TEST_F(RandomGeneratorsTest, GeneratedLogShapesReadBackEqual)
{
    roundTripDraws<LogBox2D>(5, "LogBox2D");
    roundTripDraws<LogEllipse2D>(5, "LogEllipse2D");
    roundTripDraws<LogPoint2D>(5, "LogPoint2D");
    roundTripDraws<LogPolygon2D>(5, "LogPolygon2D");
    roundTripDraws<LogPolygon3D>(3, "LogPolygon3D");
    roundTripDraws<LogBox2DList>(2, "LogBox2DList");
    roundTripDraws<LogEllipse2DList>(2, "LogEllipse2DList");
    roundTripDraws<LogPoint2DList>(2, "LogPoint2DList");
    roundTripDraws<LogPolygon2DList>(2, "LogPolygon2DList");
    roundTripDraws<LogPolygon3DList>(1, "LogPolygon3DList");
}

// --- reproducibility ---------------------------------------------------------------

// The bytes of one message of each kind, drawn in a fixed order.
std::vector<std::vector<std::uint8_t>> drawOneOfEach()
{
    // Each draw advances the one sequence behind std::rand, so the order of these calls is part of
    // the result: a call added or moved changes the data drawn after it.
    std::vector<std::vector<std::uint8_t>> out;
    Scan scan;
    randgen(scan, 30);
    out.push_back(testsupport::streamBody(scan));
    ObjectList objects;
    randgen(objects, 5);
    out.push_back(testsupport::streamBody(objects));
    out.push_back(testsupport::streamBody(randgenT<CANMessage>()));
    out.push_back(testsupport::streamBody(randgenT<VehicleStateBasic>()));
    out.push_back(testsupport::streamBody(randgenT<PositionWGS84>()));
    out.push_back(testsupport::streamBody(randgenT<LogPolygon2D>()));
    const std::string text = randgenT<std::string>();
    // The string is no message, so its characters are taken as bytes directly.
    out.emplace_back(text.begin(), text.end());
    return out;
}

TEST_F(RandomGeneratorsTest, SameSeedGivesTheSameData)
{
    std::srand(99);
    const auto first = drawOneOfEach();
    // Seeding again rewinds the sequence, so the second pass must repeat the first byte for byte.
    // A generator with state of its own outside std::rand would show up here, and the fixed clock
    // keeps the drawn times equal as well.
    std::srand(99);
    const auto second = drawOneOfEach();
    EXPECT_EQ(first, second);
    std::srand(100);
    // The outer vectors differ as soon as one message does, so single messages may coincide under
    // both seeds.
    EXPECT_NE(drawOneOfEach(), first);
}

TEST_F(RandomGeneratorsTest, TimesFollowTheGeneratorsClock)
{
    // The shift of 24 * 365 hours is 31536000 s, more than three times the spread of 10^7 s. A
    // time still drawn around kNow would lie at least about 21.5 million seconds from the new
    // centre and fail the check below.
    setRandgenClock([] { return kNow + boost::posix_time::hours(24 * 365); });
    const ptime t = randgenT<ptime>();
    EXPECT_LE(std::abs((t - (kNow + boost::posix_time::hours(24 * 365))).total_seconds()), 10000001);
    setRandgenClock(nullptr);
    const ptime hostNear = randgenT<ptime>();
    // Allows one second more than the check above, because the host's clock moves on between the
    // draw and this reading.
    EXPECT_LE(std::abs((hostNear - universalTime()).total_seconds()), 10000002);
}

} // namespace
} // namespace vard::research::unittests
