// The object-list and row-distance events of a KRT21 with object firmware:
// object telegrams decoded into ObjectLists (counts, sigma and size rules,
// hidden age limit, contours), refusals and truncated telegrams that publish
// nothing, the row-distance trace line, and both streams end to end from the
// scripted fake scanner after the subscriptions.
#include "research/devices/KRT21.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/ObjectList.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/StartedDrivers.hpp"
#include "support/KrtScripts.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"
#include "support/TavirTestDevice.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>

using namespace vard::research;
using namespace std::chrono_literals;
using testsupport::ContourPointLayout;
using testsupport::ObjectRecordLayout;
using testsupport::ObjectTelegramLayout;

namespace {

using Krt21ObjectsPtr = std::unique_ptr<devices::KRT21, Device::Deleter>;

// Checks how a KRT21 turns object and row-distance telegrams into published ObjectLists and trace
// lines. Most tests take a driver from started(), push hand-built telegram bytes into its receive
// path with feed(), and then read what reached the bus through lists(). The bus, state and context
// are shared by the drivers of a test, and the recorder listens on that same bus, so it must be
// cleared wherever a test counts lists afresh. The last test uses make() instead, which points the
// driver at m_fake and leaves init, run and stop to the test.
class KRT21ObjectsTest : public ::testing::Test
{
protected:
    KRT21ObjectsTest() : m_context(m_bus, &m_state) {}

    // Unlike started(), this gives a driver that has not been initialised and whose peer port is
    // that of m_fake, so a test can script the fake before the first connection.
    Krt21ObjectsPtr make(std::map<std::string, std::string> entries = {})
    {
        const auto defaults = testsupport::loopbackPeerEntries("12", m_fake.getPort());
        auto krt = testsupport::makeDriver<devices::KRT21>(m_context, "KRT21", "objects", defaults, entries);
        EXPECT_NE(krt, nullptr);
        return krt;
    }

    // A started KRT21 (against a fake of its own); the recorder is empty.
    Krt21ObjectsPtr started(const std::map<std::string, std::string>& entries = {})
    {
        auto krt = m_started.start<devices::KRT21>(m_context, "KRT21", "objects",
                                                   testsupport::loopbackPeerEntries("12", 1), entries);
        EXPECT_NE(krt, nullptr);
        // Whatever the start published is thrown away here, so the counts in a test cover only the
        // telegrams it feeds itself.
        m_recorder.clear();
        return krt;
    }

    // The bytes enter the driver without a socket and are handled before the call returns, so a
    // test can check lists() and the trace directly afterwards without waiting.
    static void feed(devices::TavirDevice& device, testsupport::Bytes bytes)
    {
        testsupport::feedReceivePath(device, std::move(bytes));
    }

    // Each call returns a new vector. Copy an element before keeping a reference into it, since
    // the temporary vector is gone at the end of the statement.
    std::vector<ObjectList> lists() const { return m_recorder.messages<ObjectList>(); }

    // The declaration order matters: m_context is built from m_bus and m_state, and m_recorder
    // from m_bus, so both must exist before them and outlive them.
    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    testsupport::FakeScanner m_fake;
    testsupport::BusCapture m_recorder{m_bus};
    testsupport::StartedDrivers m_started;
};

TEST_F(KRT21ObjectsTest, ObjectCountsFromNoneToTheLimit)
{
    auto krt = started();
    struct ObjectCountCase
    {
        std::size_t objects;
        // Left empty, the count in the telegram follows the records it holds. A value overrides
        // it, as in the last case, where two records are sent under a count of 3.
        std::optional<std::uint32_t> declared;
        bool published;
        const char* trace;
    } cases[] = {
        {0, std::nullopt, true, ""},
        {256, std::nullopt, true, ""},
        {257, std::nullopt, false, "Too many objects in datastream (257), max is 256. Ignoring this data."},
        // Announced but missing objects: nothing read past the end.
        {2, 3, false, "Dropped a malformed object telegram"},
    };
    for (const ObjectCountCase& c : cases) {
        SCOPED_TRACE(c.objects);
        m_recorder.clear();
        ObjectTelegramLayout layout;
        for (std::size_t i = 0; i < c.objects; ++i) {
            ObjectRecordLayout record;
            // Identifiers run from 1 to the number of objects, so no two records share one and the
            // list size alone tells whether all were taken.
            record.id = static_cast<std::uint16_t>(i + 1);
            layout.objects.push_back(record);
        }
        layout.declaredCount = c.declared;
        testsupport::TraceCapture trace(TLWarning);
        feed(*krt, layout.frame());
        // This must stop the test on a mismatch, because the published branch goes on to index
        // element 0.
        ASSERT_EQ(lists().size(), c.published ? 1u : 0u);
        if (c.published) {
            EXPECT_EQ(lists()[0].getDeviceID(), 12);
            EXPECT_EQ(lists()[0].size(), c.objects);
        } else {
            EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        }
    }
}

TEST_F(KRT21ObjectsTest, ObjectFieldsSigmaRulesAndHiddenAge)
{
    auto krt = started();
    ObjectTelegramLayout layout;
    ObjectRecordLayout plain;
    plain.id = 7;
    ObjectRecordLayout negative;
    negative.id = 8;
    // 0x10000 is 65536, one more than 16 bits can hold. Cutting it to 16 bits would give 0, so the
    // check for 0xFFFF below tells limiting from wrapping.
    negative.hiddenAge = 0x10000;
    // The bad member is the first of the pair in some fields and the second in others, which shows
    // that one bad member on either side is enough to reject the whole pair.
    negative.centerSigma = {-1.0f, 0.5f};
    negative.absoluteVelocitySigma = {0.5f, -1.0f};
    negative.relativeVelocitySigma = {-1.0f, 0.5f};
    negative.boundingBox = {-1.0f, 0.5f};
    negative.objectBox = {0.5f, NAN};
    layout.objects = {plain, negative};
    testsupport::TraceCapture trace(TLWarning);
    feed(*krt, layout.frame());
    ASSERT_EQ(lists().size(), 1u);
    // The copy keeps the objects alive for the references a and b, which would dangle if they
    // pointed into the vector returned by lists().
    const ObjectList list = lists()[0];
    ASSERT_EQ(list.size(), 2u);
    const Object& a = list[0];
    // Only the identifier of this record was set, so the values from here on are those
    // ObjectRecordLayout starts with, each read back through its own getter.
    EXPECT_EQ(a.getObjectId(), 7);
    EXPECT_EQ(a.getObjectAge(), 10u);
    EXPECT_EQ(a.getHiddenStatusAge(), 0);
    EXPECT_FLOAT_EQ(a.getCenterPoint().getX(), 1.0f);
    EXPECT_FLOAT_EQ(a.getCenterPoint().getY(), 2.0f);
    EXPECT_FLOAT_EQ(a.getCenterPointSigma().getY(), 0.2f);
    EXPECT_FLOAT_EQ(a.getAbsoluteVelocity().getX(), 0.5f);
    EXPECT_FLOAT_EQ(a.getAbsoluteVelocitySigma().getX(), 0.05f);
    EXPECT_FLOAT_EQ(a.getRelativeVelocity().getX(), 0.25f);
    EXPECT_FLOAT_EQ(a.getBoundingBox().getX(), 0.8f);
    EXPECT_FLOAT_EQ(a.getObjectBox().getY(), 0.5f);
    EXPECT_FLOAT_EQ(a.getCourseAngle(), 0.5f);
    EXPECT_FLOAT_EQ(a.getClosestPoint().getY(), 1.8f);
    EXPECT_EQ(a.getClassification(), Object::Unknown);

    // A default-constructed Object supplies the expected values, so the checks hold whatever those
    // defaults are.
    const Object defaults;
    const Object& b = list[1];
    EXPECT_EQ(b.getHiddenStatusAge(), 0xFFFF);
    EXPECT_TRUE(trace.contains("KRT21::mavoA_decodeObjects: Obj 8 exceeds limits of hiddenStatusAge, setting its age "
                               "to 0xFFFF."));
    // Pairs with a negative or NaN member keep the defaults, except the
    // relative velocity sigma, which is always set.
    EXPECT_EQ(b.getCenterPointSigma(), defaults.getCenterPointSigma());
    EXPECT_EQ(b.getAbsoluteVelocitySigma(), defaults.getAbsoluteVelocitySigma());
    EXPECT_EQ(b.getBoundingBox(), defaults.getBoundingBox());
    EXPECT_EQ(b.getObjectBox(), defaults.getObjectBox());
    EXPECT_FLOAT_EQ(b.getRelativeVelocitySigma().getX(), -1.0f);
    EXPECT_FLOAT_EQ(b.getRelativeVelocitySigma().getY(), 0.5f);
}

TEST_F(KRT21ObjectsTest, ContoursGoToTheLastObjectOfTheirIdentifier)
{
    auto krt = started();
    ObjectTelegramLayout layout;
    ObjectRecordLayout first;
    first.id = 3;
    ObjectRecordLayout other;
    other.id = 4;
    ObjectRecordLayout again = first; // same identifier: gets the contour
    layout.objects = {first, other, again};
    // The points of object 3 are split by others, so the decoder has to sort by identifier and
    // keep the order of arrival. Identifiers 0 and 99 belong to no object in this telegram, and
    // their points must turn up nowhere.
    layout.contour = {{3, {1.0f, 1.0f}}, {0, {9.0f, 9.0f}}, {99, {5.0f, 5.0f}}, {3, {2.0f, 2.0f}}, {4, {7.0f, 7.0f}}};
    // Together with the point at x = 7 this offers 301 points to object 4, well past the 255 that
    // are kept.
    for (int i = 0; i < 300; ++i) {
        layout.contour.push_back({4, {static_cast<float>(i), 0.0f}});
    }
    testsupport::TraceCapture trace(TLWarning);
    feed(*krt, layout.frame());
    ASSERT_EQ(lists().size(), 1u);
    const ObjectList list = lists()[0];
    ASSERT_EQ(list.size(), 3u);
    // The first object with identifier 3 stays without points, because the later one with the same
    // identifier takes them all.
    EXPECT_TRUE(list[0].getContourPoints().empty());
    const Polygon2D& contour = list[2].getContourPoints();
    ASSERT_EQ(contour.size(), 2u);
    EXPECT_FLOAT_EQ(contour[0].getX(), 1.0f);
    EXPECT_FLOAT_EQ(contour[1].getX(), 2.0f);
    // More than 255 points: the first 255 are kept, with a warning.
    const Polygon2D& cut = list[1].getContourPoints();
    ASSERT_EQ(cut.size(), 255u);
    EXPECT_FLOAT_EQ(cut[0].getX(), 7.0f);
    // Index 0 holds the point at x = 7, so index n holds the loop point n - 1, and the last kept
    // index 254 holds x = 253.
    EXPECT_FLOAT_EQ(cut[254].getX(), 253.0f);
    EXPECT_TRUE(trace.contains("has more than 255 points; keeping the first 255."));
}

TEST_F(KRT21ObjectsTest, RefusedAndDamagedObjectTelegramsPublishNothing)
{
    auto krt = started();
    ObjectTelegramLayout layout;
    layout.objects = {ObjectRecordLayout{}};
    layout.contour = {{1, {1.0f, 1.0f}}};
    const std::string text = layout.text();
    // The first two cases swap the head of a good telegram and must be refused for their kind. The
    // others keep the head, so they reach the decoding of the records and fail there with a
    // different trace.
    struct DamagedObjectCase
    {
        const char* name;
        std::string text;
        const char* trace;
    } cases[] = {
        {"read answer data", "RA ObjectList " + text.substr(10), "that is not object data"},
        {"other event", "SN OTlisX" + text.substr(9), "that is not object data"},
        {"truncated in a record", text.substr(0, text.size() / 2), "Dropped a malformed object telegram"},
        {"truncated in the contour", text.substr(0, text.rfind(' ')), "Dropped a malformed object telegram"},
        {"bad hex", "SN OTlist 0 1G 0 0", "Dropped a malformed object telegram"},
    };
    for (const DamagedObjectCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TraceCapture trace(TLWarning);
        // The decoder is called directly here to see its return value, which the receive path does
        // not hand back.
        EXPECT_FALSE(krt->mavoA_decodeObjects(c.text));
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
    }
    // The same kind of damage now comes through the receive path: the text is cut by 20 characters
    // first and framed afterwards, so the frame is whole and only its content is short.
    feed(*krt, testsupport::TelegramBuilder(text.substr(0, text.size() - 20)).mavoA());
    // The recorder was not cleared since the start, so this covers the direct calls in the loop as
    // well as the fed telegram.
    EXPECT_TRUE(lists().empty());
    // The next whole telegram decodes afresh.
    feed(*krt, layout.frame());
    EXPECT_EQ(lists().size(), 1u);
}

TEST_F(KRT21ObjectsTest, RowDistancesGiveOneTraceLine)
{
    auto krt = started({{"RowDist", "true"}});
    {
        testsupport::TraceCapture trace(TLNote);
        // The values are millimetres and the trace shows metres with two decimals: 0x10 is 16,
        // which gives 0.016 and prints as 0.02. The five given values are followed by zeros up to
        // the full count.
        feed(*krt, testsupport::TelegramBuilder(testsupport::rowDistanceText({1000, 2500, 0, 0x10, 7250})).mavoA());
        EXPECT_TRUE(trace.contains("mavoA_decodeRowDist: Decoded values are: 0= 1.00 m, 1= 2.50 m, 2= 0.00 m, "
                                   "3= 0.02 m, 4= 7.25 m, 5= 0.00 m, 6= 0.00 m, 7= 0.00 m"))
            << trace.text();
    }
    // One value too few (73) and one too many (75) must both be refused, since the decoder asks
    // for exactly 74.
    for (int extra : {-1, 1}) {
        SCOPED_TRACE(extra);
        testsupport::TraceCapture trace(TLError);
        feed(*krt, testsupport::TelegramBuilder(testsupport::rowDistanceText({1000}, extra)).mavoA());
        EXPECT_TRUE(trace.contains("mavoA_decodeRowDist: Received string should have 74 values, but has " +
                                   std::to_string(74 + extra) + ", so it cannot be decoded. Ignoring this data!"))
            << trace.text();
    }
    // Without "RowDist" the telegram is ignored.
    auto quiet = started();
    // This captures at the same level as the first block, where the line did appear, so its
    // absence here means the telegram was not decoded.
    testsupport::TraceCapture trace(TLNote);
    feed(*quiet, testsupport::TelegramBuilder(testsupport::rowDistanceText({1000})).mavoA());
    EXPECT_FALSE(trace.contains("Decoded values are"));
}

TEST_F(KRT21ObjectsTest, ObjectAndRowDistanceStreamsArriveAfterTheSubscriptions)
{
    testsupport::addKrtAnswers(m_fake);
    ObjectTelegramLayout layout;
    layout.objects = {ObjectRecordLayout{}};
    // The pattern is anchored at the start and leaves the argument open. The telegram goes out
    // only once the driver has subscribed, so its arrival also proves that the subscription was
    // sent.
    m_fake.whileRegistered(testsupport::RequestMatch::byPattern("^EN OTlist"), layout.frame(), 20ms);
    m_fake.whileRegistered(testsupport::RequestMatch::byPattern("^EN DLrowdistres"),
                           testsupport::TelegramBuilder(testsupport::rowDistanceText({1500})).mavoA(), 20ms);
    auto krt = make({{"ObjectData", "true"}, {"RowDist", "true"}});
    testsupport::TraceCapture trace(TLNote);
    ASSERT_TRUE(krt->callInit());
    ASSERT_TRUE(krt->callRun());
    EXPECT_TRUE(krt->isRowDistEventSubscribed());
    // Waiting for three lists rather than one shows that the stream keeps being decoded, not just
    // its first telegram.
    ASSERT_TRUE(testsupport::waitFor([&] { return lists().size() >= 3; }, 10s));
    EXPECT_EQ(lists()[0].getDeviceID(), 12);
    EXPECT_EQ(lists()[0].size(), 1u);
    // Row distances come in a stream of their own, so they need a separate wait: three object
    // lists say nothing about whether a row-distance telegram has arrived yet.
    ASSERT_TRUE(testsupport::waitFor([&] { return trace.contains("Decoded values are: 0= 1.50 m"); }, 10s));
    EXPECT_TRUE(krt->callStop());
}

} // namespace
