/*
 * Checks how the PLT71 layer and its PLT76 variant turn scanner telegrams into published messages,
 * and which requests their commands send. The decoding tests hand built telegrams straight to the
 * decoders under a manual clock, and a capture on the bus keeps what was published, in order. The
 * command tests connect a layer to a scripted scanner and compare the recorded request texts with
 * the expected sequence. Either way init must set the layer's flags first, and the records are
 * cleared before a step whose output is to be compared alone.
 */
#include "research/devices/tavir/PLT71TavirLayer.hpp"
#include "research/devices/tavir/PLT76_TesseraTavirLayer.hpp"

#include "research/measurements/InertialMeasurement.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include "support/BusCapture.hpp"
#include "support/FakePltScanner.hpp"
#include "support/ManualClock.hpp"
#include "support/PollWait.hpp"
#include "support/TelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace vard::research;
using namespace std::chrono_literals;
using testsupport::PltLandmarkLayout;
using testsupport::PltPoseLayout;
using testsupport::PltScanLayout;
using testsupport::RequestMatch;

namespace {

const boost::asio::ip::address kPltLoopback = boost::asio::ip::make_address("127.0.0.1");

// Finds the dynamic type by trying the casts in turn. A MeasurementList is called Temperature
// whatever it holds, and "other" keeps an unexpected message visible in a comparison of types.
std::string pltKindOf(const Serializable& m)
{
    if (dynamic_cast<const Scan*>(&m) != nullptr) {
        return "Scan";
    }
    if (dynamic_cast<const ObjectList*>(&m) != nullptr) {
        return "ObjectList";
    }
    if (dynamic_cast<const VehicleStateBasic*>(&m) != nullptr) {
        return "VehicleState";
    }
    if (dynamic_cast<const MeasurementList*>(&m) != nullptr) {
        return "Temperature";
    }
    if (dynamic_cast<const InertialMeasurementList*>(&m) != nullptr) {
        return "Inertial";
    }
    return "other";
}

// Decoding without a connection: telegrams are fed to the decoders directly.
class PltDecodeTest : public ::testing::Test
{
protected:
    // Tests that never call useLayer themselves run on a PLT71 with dewarped reflectors, no pose
    // data and scan data wanted.
    PltDecodeTest() { useLayer(false); }

    // Replaces the layer, so the scan counter and the pending landmarks start afresh. init only
    // stores the settings here: connect is never called, so nothing has to listen on port 1.
    void useLayer(bool tessera, bool dewarped = true, bool poseData = false, bool scanData = true)
    {
        // The old layer is destroyed before its successor is built, so two of them never share the
        // bus.
        layer.reset();
        if (tessera) {
            auto l = std::make_unique<PLT76_TesseraTavirLayer>(bus, 7);
            // Called through the derived type because this init takes one more flag than the
            // PLT71's, the one that allows state changes. Afterwards the base pointer is enough.
            l->init(kPltLoopback, 1, scanData, false, {}, mounting, dewarped, poseData, false);
            layer = std::move(l);
        } else {
            layer = std::make_unique<PLT71TavirLayer>(bus, 0x107); // low byte 7
            layer->init(kPltLoopback, 1, scanData, false, {}, mounting, dewarped, poseData);
        }
        layer->setClock(clock.function());
    }

    static testsupport::Bytes frame(const std::string& payload) { return testsupport::TelegramBuilder(payload).mavoA(); }

    // Chooses the decoder by the start of the payload. Whatever is neither inertial data nor an
    // answer goes to decoder_NLMD, including empty and cut payloads.
    void event(const std::string& payload)
    {
        // The message gets only a pointer and a length, so the frame is kept in a local until the
        // decoder has returned.
        testsupport::Bytes bytes = frame(payload);
        TavirEventMessage message(bytes.data(), TavirBase::MaVo_A, static_cast<UINT32>(bytes.size()));
        if (payload.rfind("SN GSENGData", 0) == 0) {
            layer->decoder_GSENGData(message);
        } else if (payload.rfind("AN ", 0) == 0) {
            layer->decoder_mNLMDGetData(message);
        } else {
            layer->decoder_NLMD(message);
        }
    }

    // What each published message is, in order.
    std::vector<std::string> types() const
    {
        std::vector<std::string> out;
        for (const auto& r : recorder.records()) {
            out.push_back(pltKindOf(*r.message));
        }
        return out;
    }

    // The order of the members matters: the recorder and the layer refer to the bus, and the layer
    // uses the clock. Being declared last, the layer is destroyed first, while both still exist.
    Serializer bus;
    testsupport::BusCapture recorder{bus};
    testsupport::ManualClock clock{boost::posix_time::time_from_string("2026-03-01 12:00:00")};
    MountingPosition mounting{0.1f, 0.0f, 0.0f, 1.5f, -0.5f, 0.8f};
    std::unique_ptr<PLT71TavirLayer> layer;
};

// A full circle: 1440 points at 0.25 degree steps make 360 degrees. The distances rise by 1 mm per
// point from 2000, so a shifted or swapped point is noticed.
PltScanLayout pltFullScan(std::int32_t timestamp = 10000)
{
    PltScanLayout scan;
    scan.distances = testsupport::pltDistances(1440, 2000);
    scan.timestamp = timestamp;
    return scan;
}

} // namespace

TEST_F(PltDecodeTest, NlmdDataGivesScanLandmarksAndPoseValueByValue)
{
    PltScanLayout scan = pltFullScan(10000);
    scan.remissions.assign(1440, 0);
    for (std::size_t i = 0; i < 1440; ++i) {
        // The largest value is 1439 * 40 = 57560, which still fits into 16 bits.
        scan.remissions[i] = static_cast<std::uint16_t>(i * 40);
    }
    PltPoseLayout pose;
    pose.x = -1500;
    pose.y = 2000;
    // In thousandths of a degree: 270000 is 270 degrees, which the course angle check below
    // expects as -90 degrees, or -pi/2.
    pose.heading = 270000;
    pose.time = 9990;
    PltLandmarkLayout beacon;
    beacon.x = 3000;
    beacon.y = -4000;
    beacon.id = 12;
    beacon.size = 500;
    beacon.time = 9995;
    // A scan 125 ms earlier on both clocks settles the time filter.
    event(testsupport::pltNlmdEvent("NLMDData", std::nullopt, std::nullopt, pltFullScan(9875)));
    // The scanner times also differ by 125 ms (9875 and 10000), so both scans give the same offset
    // between the two clocks. The messages of the first scan are then dropped.
    clock.advance(boost::posix_time::milliseconds(125));
    recorder.clear();
    event(testsupport::pltNlmdEvent("NLMDData", pose, std::vector<PltLandmarkLayout>{beacon}, scan));

    // The telegram carries the pose and the landmarks before the scan, but the scan is published
    // first, and the other two share one list.
    ASSERT_EQ(types(), (std::vector<std::string>{"Scan", "ObjectList"}));
    const Scan s = recorder.messages<Scan>().at(0);
    ASSERT_EQ(s.getNumPoints(), 1440u);
    // Both ends and the two points around the half circle: 720 * 0.25 is 180 degrees, where the
    // normalised angle wraps.
    for (UINT32 i : {0u, 1u, 719u, 720u, 1439u}) {
        SCOPED_TRACE(i);
        const ScanPoint& p = s.getPoint(i);
        // Millimetres become metres: point 719 has 2719 mm and is expected at 2.719.
        EXPECT_FLOAT_EQ(p.getDist(), static_cast<float>((2000 + i) / 1000.0));
        EXPECT_NEAR(p.getHAngle(), normalizeRadians(static_cast<float>(degToRad(i * 0.25))), 1e-5);
        // A remission of 4096 counts as an echo width of 1.0, so point 720 with 28800 gives
        // 7.03125.
        EXPECT_FLOAT_EQ(p.getEchoWidth(), static_cast<float>(i * 40 / 4096.0));
        EXPECT_EQ(p.getDeviceID(), 7);
    }
    EXPECT_EQ(recorder.records()[0].deviceId, 7);
    ASSERT_EQ(s.getScannerInfos().size(), 1u);
    const ScannerInfo& info = s.getScannerInfos()[0];
    EXPECT_EQ(info.getScannerType(), 84);
    EXPECT_FLOAT_EQ(info.getScanFrequency(), 8.0f);
    EXPECT_EQ(info.getMountingPosition(), mounting);
    // The end of a scan is "now" on a settled filter.
    const ptime now = clock.now();
    EXPECT_EQ(s.getEndTimestamp().getEquivalentUTC(), now);
    // At 8 Hz a scan lasts 125 ms. The scanner time 10000 belongs to its start, so the end is
    // 10125 on the scanner's clock and "now" on the host's.
    EXPECT_EQ(s.getStartTimestamp().getEquivalentUTC(), now - boost::posix_time::milliseconds(125));
    EXPECT_EQ(s.getStartTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(10000));
    EXPECT_EQ(info.getDeviceEndTimestamp(), now);

    const ObjectList list = recorder.messages<ObjectList>().at(0);
    ASSERT_EQ(list.size(), 2u);
    const Object& lm = list[0];
    EXPECT_FLOAT_EQ(lm.getCenterPoint().getX(), 3.0f);
    EXPECT_FLOAT_EQ(lm.getCenterPoint().getY(), -4.0f);
    EXPECT_EQ(lm.getObjectId(), 12);
    // The end of the scan, 10125, is "now"; a landmark seen at 9995 is therefore 130 ms older.
    EXPECT_EQ(lm.getTimestamp().getEquivalentUTC(), now - boost::posix_time::milliseconds(10125 - 9995));
    // The pose comes as an additional object behind the landmarks, marked by the identifier 0xFFFF
    // and the class Car.
    const Object& p = list[1];
    EXPECT_FLOAT_EQ(p.getCenterPoint().getX(), -1.5f);
    EXPECT_FLOAT_EQ(p.getCenterPoint().getY(), 2.0f);
    EXPECT_NEAR(p.getCourseAngle(), -std::numbers::pi / 2, 1e-6);
    EXPECT_EQ(p.getObjectId(), 0xFFFF);
    EXPECT_EQ(p.getClassification(), Object::Car);
    EXPECT_FLOAT_EQ(p.getObjectBox().getX(), 0.1f);
    EXPECT_EQ(p.getTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(9990));
}

TEST_F(PltDecodeTest, AngleChannelAndShortChannelsUseDefaultsForMissingValues)
{
    PltScanLayout scan;
    scan.distances = {1000, 2000, 3000};
    scan.angles = {90000, 180500}; // the third point falls back to 2 x 0.25 degree
    scan.remissions = {4096};
    event(testsupport::pltNlmdEvent("NLMDData", std::nullopt, std::nullopt, scan));
    const Scan s = recorder.messages<Scan>().at(0);
    ASSERT_EQ(s.getNumPoints(), 3u);
    EXPECT_NEAR(s.getPoint(0).getHAngle(), std::numbers::pi / 2, 1e-6);
    // 180.5 degrees lies past the half circle and is normalised to -179.5.
    EXPECT_NEAR(s.getPoint(1).getHAngle(), normalizeRadians(degToRad(180.5)), 1e-6);
    EXPECT_NEAR(s.getPoint(2).getHAngle(), degToRad(0.5), 1e-6);
    // The only remission, 4096, gives 4096 / 4096 = 1.0. The points behind it have none and count
    // as 0.
    EXPECT_FLOAT_EQ(s.getPoint(0).getEchoWidth(), 1.0f);
    EXPECT_FLOAT_EQ(s.getPoint(1).getEchoWidth(), 0.0f);
    // Flags with only a scan: an empty landmark list follows the scan.
    ASSERT_EQ(types(), (std::vector<std::string>{"Scan", "ObjectList"}));
    EXPECT_TRUE(recorder.messages<ObjectList>().at(0).empty());
}

TEST_F(PltDecodeTest, ScanNumbersCountLostScansAndABackwardClockJumpStartsAfresh)
{
    // Scanner times and the number each scan gets.
    const std::vector<std::pair<std::int32_t, UINT16>> steps = {
        {1000, 0}, {1125, 1}, {1250, 2}, {1500, 4}, {1630, 5}, {1761, 7}, {500, 8}, {625, 9}, {1000, 12},
    };
    // One layer sees all steps, as each number builds on the scan before. Steps of 125 and 130 ms
    // count as one scan, 131 and 250 ms as two and 375 ms as three. The jump back from 1761 to 500
    // adds one, so numbers do not repeat, and the next differences are taken from 500.
    for (const auto& [t, number] : steps) {
        PltScanLayout scan;
        scan.distances = {1000};
        scan.timestamp = t;
        recorder.clear();
        event(testsupport::pltNlmdEvent("NLMDData", std::nullopt, std::nullopt, scan));
        const Scan s = recorder.messages<Scan>().at(0);
        EXPECT_EQ(s.getScanNumber(), number) << "t=" << t;
        // The number is stored in the scan and again in its scanner info, and the two must agree.
        EXPECT_EQ(s.getScannerInfos().at(0).getScanNumber(), number);
    }
}

TEST_F(PltDecodeTest, AScanBlockThatDoesNotDecodeGivesNoScanAndTheRestOfItsTelegramGoesOn)
{
    // A scan block that the scan decoder refuses (too many channels or
    // values, an unknown channel) gives one Warning and no scan, and the rest
    // of its telegram is handled as usual: the pose and landmarks read before
    // it are published. A block cut short by a token that is no number (a 'Z'
    // among hexadecimal digits) ends its telegram with one Warning: nothing
    // of it reaches the bus. Either way the scan counter does not move.
    struct MalformedCase {
        const char* name;
        // Changes the layout before the telegram is built, for faults that the layout can express.
        // The others are put into the finished text through token and by.
        std::function<void(PltScanLayout&)> shape;
        std::string token, by; // a token of the telegram and what replaces it
        std::string warning;
        bool refused; // by the scan decoder itself, else by the telegram's decoder
    };
    const std::function<void(PltScanLayout&)> asIs = [](PltScanLayout&) {};
    // The limits are 1440 values per channel, two 32-bit channels and one 16-bit channel, and each
    // limit is passed by exactly one. The rows with a 'Z' cover a value and a count in both kinds
    // of channel.
    const std::vector<MalformedCase> cases = {
        {"three 32-bit channels", [](PltScanLayout& s) { s.extra32BitChannels = 2; }, "", "",
         "decode_PLTScanAndRemssion : We have more then 2 32-bit data channels: stop decode", true},
        {"1441 values", [](PltScanLayout& s) { s.distances.push_back(1); }, "", "",
         "decode_PLTScanAndRemssion : We have more then 1440 ScanPionts: stop decode", true},
        {"unknown channel", [](PltScanLayout& s) { s.distanceName = "DIST2"; }, "", "",
         "decode_PLTScanAndRemssion We have a unkown channel: stop decode", true},
        {"two 16-bit channels", asIs, "1 RSSI1", "2 RSSI1",
         "decode_PLTScanAndRemssion : We have more then 1 16-bit data channels: stop decode", true},
        {"1441 remissions", [](PltScanLayout& s) { s.remissions.assign(1441, 1); }, "", "",
         "We have more then 1440 ScanPionts: stop decode", true},
        {"unknown 16-bit channel", asIs, "RSSI1", "RSSI2", "decode_PLTScanAndRemssion We have a unkown channel: stop decode",
         true},
        {"a 'Z' in a distance", asIs, "ABC", "ABZ", "Unknown character where 0..9 or A..F was expected: 'Z'", false},
        {"a 'Z' in a remission", asIs, "123", "1Z3", "Unknown character where 0..9 or A..F was expected: 'Z'", false},
        {"a 'Z' in the count of 16-bit channels", asIs, "1 RSSI1", "Z RSSI1",
         "Unknown character where 0..9 or A..F was expected: 'Z'", false},
        {"a 'Z' in the channel's value count", asIs, "5A0 7D0", "5Z0 7D0",
         "Unknown character where 0..9 or A..F was expected: 'Z'", false},
    };
    // Replaces the last occurrence that has a blank on both sides, so the token cannot match
    // inside a longer one. Adding 1 to the position keeps the leading blank. An empty token leaves
    // the text as it is.
    auto spoil = [](std::string text, const std::string& token, const std::string& by) {
        if (token.empty()) {
            return text;
        }
        const std::size_t at = text.rfind(" " + token + " ");
        EXPECT_NE(at, std::string::npos) << token;
        return text.replace(at + 1, token.size(), by);
    };
    // Supplies the tokens that the table looks for. The value count 1440 is 5A0 in hexadecimal and
    // the first distance 2000 is 7D0, which gives "5A0 7D0"; 0xABC is a distance and 0x123 is
    // every remission.
    auto goodScan = [] {
        PltScanLayout scan = pltFullScan();
        scan.distances[700] = 0xABC;
        scan.remissions.assign(1440, 0x123);
        return scan;
    };
    PltLandmarkLayout l;
    l.id = 3;
    for (bool tessera : {false, true}) {
        const std::string prefix = tessera ? "PLT76_TesseraTavirLayer::" : "PLT71TavirLayer::";
        for (bool answer : {false, true}) {
            for (const MalformedCase& c : cases) {
                SCOPED_TRACE(std::string(tessera ? "PLT76, " : "PLT71, ") + (answer ? "answer, " : "event, ") + c.name);
                const PltScanLayout good = goodScan();
                // The fault goes into a copy, because the undamaged layout is sent to the same
                // layer afterwards.
                PltScanLayout bad = good;
                c.shape(bad);
                // An answer has no pose block, only landmarks and scan; the event has all three.
                // This is why the expected remainders differ below.
                auto telegram = [&](const PltScanLayout& scan) {
                    return answer ? testsupport::pltGetDataAnswer(std::vector<PltLandmarkLayout>{l}, scan)
                                  : testsupport::pltNlmdEvent("NPOSData", PltPoseLayout{},
                                                              std::vector<PltLandmarkLayout>{l}, scan);
                };
                // A new layer for each case, so that the scan counter has to be 0 after the
                // damaged telegram and the whole one gets number 0.
                useLayer(tessera);
                recorder.clear();
                {
                    // The capture ends with this block and so does not see the undamaged telegram
                    // that follows.
                    testsupport::TraceCapture trace(TLWarning);
                    event(spoil(telegram(bad), c.token, c.by));
                    // The rest of a refused block's telegram: the answer's
                    // landmarks; the event's pose (the PLT76 as a vehicle
                    // state) with the landmarks, to which the PLT71 adds its
                    // pose object.
                    std::vector<std::string> rest;
                    if (c.refused) {
                        rest = answer || !tessera ? std::vector<std::string>{"ObjectList"}
                                                  : std::vector<std::string>{"VehicleState", "ObjectList"};
                    }
                    EXPECT_EQ(types(), rest);
                    if (c.refused) {
                        const ObjectList list = recorder.messages<ObjectList>().at(0);
                        // The landmark is always there. Only the PLT71's event adds the pose
                        // object to it, which makes 2.
                        ASSERT_EQ(list.size(), answer || tessera ? 1u : 2u);
                        EXPECT_EQ(list[0].getObjectId(), 3);
                    }
                    // (A token that is no number also leaves the library's own Error line.)
                    const std::vector<std::string> lines = trace.lines();
                    // Lines are counted by how they begin, because the capture also holds lines of
                    // other levels.
                    const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                        return line.rfind("Warning", 0) == 0;
                    });
                    EXPECT_EQ(warnings, 1) << trace.text();
                    EXPECT_TRUE(trace.contains(c.warning)) << trace.text();
                    // The warning names the function that gave up: the scan decoder for a refused
                    // block, otherwise the decoder of the whole telegram.
                    EXPECT_TRUE(trace.contains(prefix + (c.refused ? "decode_PLTScanAndRemssion"
                                                                   : (answer ? "decoder_mNLMDGetData"
                                                                             : "decoder_NLMD"))))
                        << trace.text();
                }
                EXPECT_EQ(layer->getScanCounter(), 0);
                // The same telegram whole is published in full, as the first scan.
                recorder.clear();
                event(telegram(good));
                const std::vector<Scan> scans = recorder.messages<Scan>();
                EXPECT_EQ(scans.size(), 1u);
                // EXPECT_EQ does not leave the test, so an empty vector must be kept away from
                // back().
                if (!scans.empty()) {
                    EXPECT_EQ(scans.back().getNumPoints(), 1440u);
                    EXPECT_EQ(scans.back().getScanNumber(), 0);
                }
                EXPECT_EQ(recorder.messages<ObjectList>().size(), 1u);
            }
        }
        // In pose mode the landmarks of a telegram whose scan block was
        // refused become the pending ones that the next pose publishes; those
        // of a telegram that ended on a token that is no number do not.
        for (const MalformedCase& c : cases) {
            SCOPED_TRACE(std::string(tessera ? "PLT76, pending, " : "PLT71, pending, ") + c.name);
            // Reflectors not dewarped but pose data wanted: in this mode landmarks wait for the
            // next pose instead of being published.
            useLayer(tessera, false, true);
            PltScanLayout bad = goodScan();
            c.shape(bad);
            recorder.clear();
            testsupport::TraceCapture trace(TLWarning);
            event(spoil(testsupport::pltNlmdEvent("NLMDData", std::nullopt, std::vector<PltLandmarkLayout>{l}, bad),
                        c.token, c.by));
            // Holds for both kinds of failure; whether the landmarks were kept shows only with the
            // pose below.
            EXPECT_EQ(recorder.size(), 0u) << testing::PrintToString(types());
            // A pose without landmarks or a scan of its own, so a landmark in the list can only be
            // the pending one.
            event(testsupport::pltNlmdEvent("NPOSData", PltPoseLayout{}, std::nullopt, std::nullopt));
            // PLT71 appends its pose object to the pending list; PLT76 publishes the pose apart.
            const std::vector<ObjectList> lists = recorder.messages<ObjectList>();
            ASSERT_FALSE(lists.empty());
            // A refused scan block leaves 1 + 1 = 2 objects on the PLT71 and 1 on the PLT76. After
            // a bad token it is 0 + 1 = 1 and 0, and the PLT76 still publishes its list, empty.
            EXPECT_EQ(lists.back().size(), (c.refused ? 1u : 0u) + (tessera ? 0u : 1u));
        }
    }
}

TEST_F(PltDecodeTest, LandmarkSubtypesTypesAndOptionalFields)
{
    struct LandmarkCase {
        std::uint8_t type;
        std::uint16_t subtype;
        bool optional;
        float length, width;
        Object::ObjectClassification classification;
        UINT16 id;
    };
    // The size of 500 mm becomes 0.5 m. Subtype 2 fills length and width, subtype 1 the length
    // only. Type 1 is classified as a beacon, while type 2 keeps the default class. Without the
    // optional fields box, class and identifier stay those of a new Object, which is why the last
    // row takes its expected values from one.
    const std::vector<LandmarkCase> cases = {
        {1, 2, true, 0.5f, 0.5f, Object::Structure_Beacon, 21},
        {1, 1, true, 0.5f, 0.0f, Object::Structure_Beacon, 21},
        {2, 2, true, 0.5f, 0.5f, Object().getClassification(), 21},
        {1, 2, false, Object().getObjectBox().getX(), Object().getObjectBox().getY(), Object().getClassification(),
         Object().getObjectId()},
    };
    std::vector<PltLandmarkLayout> layouts;
    for (const LandmarkCase& c : cases) {
        PltLandmarkLayout l;
        l.type = c.type;
        l.subtype = c.subtype;
        l.optional = c.optional;
        l.size = 500;
        l.id = 21;
        l.x = -250;
        l.y = 125;
        layouts.push_back(l);
    }
    // A landmark with polar coordinates only is not left out: it becomes an object whose centre
    // keeps the default value.
    PltLandmarkLayout polarOnly;
    polarOnly.cartesian = false;
    polarOnly.polar = true;
    polarOnly.optional = false;
    layouts.push_back(polarOnly);
    event(testsupport::pltNlmdEvent("NLMDLandmarks", std::nullopt, layouts, std::nullopt));
    ASSERT_EQ(types(), (std::vector<std::string>{"ObjectList"}));
    const ObjectList list = recorder.messages<ObjectList>().at(0);
    ASSERT_EQ(list.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(list[i].getObjectBox().getX(), cases[i].length);
        EXPECT_FLOAT_EQ(list[i].getObjectBox().getY(), cases[i].width);
        EXPECT_EQ(list[i].getClassification(), cases[i].classification);
        EXPECT_EQ(list[i].getObjectId(), cases[i].id);
        EXPECT_FLOAT_EQ(list[i].getCenterPoint().getX(), -0.25f);
        EXPECT_FLOAT_EQ(list[i].getCenterPoint().getY(), 0.125f);
    }
    EXPECT_EQ(list.back().getCenterPoint(), Object().getCenterPoint());
    EXPECT_EQ(list.getDeviceID(), 0); // the PLT71 leaves the list's identifier
}

// What the pose and landmark events publish, by the dewarped-reflectors and
// pose-data flags and the event kind, for both layers.
TEST_F(PltDecodeTest, PendingLandmarkTable)
{
    // One telegram and what has to be on the bus right after it. No lists at all means that
    // nothing is published, whereas one empty inner list means an ObjectList without objects.
    struct Step {
        const char* event;
        bool pose;
        std::vector<std::uint16_t> landmarkIds; // empty: no landmark block
        // Published: object identifiers of each ObjectList, in order ("V" for
        // the PLT76's VehicleStateBasic in front of its list).
        std::vector<std::vector<UINT16>> lists;
    };
    struct PendingCase {
        const char* name;
        bool dewarped;
        bool poseData;
        std::vector<Step> steps;
    };
    const UINT16 P = 0xFFFF; // the PLT71's pose object
    // The third case shows the pending rules. Landmarks 1 and 2 wait and go out with the next
    // pose, whose own landmark 3 is ignored. They are used once, so the following pose stands
    // alone. Newer landmarks replace waiting ones: 4 is gone when 5 and 6 arrive. In the last case
    // landmarks are published at once, so none wait for the pose, and its own landmark 2 is still
    // left out.
    const std::vector<PendingCase> cases = {
        {"landmark-and-scan mode", true, false,
         {{"NLMDData", false, {1, 2}, {{1, 2}}}, {"NLMDData", false, {}, {{}}}}},
        {"pose mode, dewarped", true, true,
         {{"NPOSData", true, {1, 2}, {{1, 2, P}}}, {"NPOSData", true, {}, {{P}}}}},
        {"pose mode, not dewarped", false, true,
         {{"NLMDLandmarks", false, {1, 2}, {}},
          {"NPOSData", true, {3}, {{1, 2, P}}},
          {"NPOSData", true, {}, {{P}}},
          {"NLMDLandmarks", false, {4}, {}},
          {"NLMDLandmarks", false, {5, 6}, {}},
          {"NPOSData", true, {}, {{5, 6, P}}}}},
        {"pose without pose data, not dewarped", false, false,
         {{"NLMDLandmarks", false, {1}, {{1}}}, {"NPOSData", true, {2}, {{P}}}}},
    };
    for (const bool tessera : {false, true}) {
        for (const PendingCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tessera ? " (PLT76)" : " (PLT71)"));
            // Created once per case and not per step, because the pending landmarks have to
            // survive from one step to the next.
            useLayer(tessera, c.dewarped, c.poseData);
            for (const Step& step : c.steps) {
                SCOPED_TRACE(step.event);
                recorder.clear();
                std::optional<std::vector<PltLandmarkLayout>> landmarks;
                // With no identifiers the block is left out of the telegram altogether, which is
                // not the same as a block with zero landmarks.
                if (!step.landmarkIds.empty()) {
                    landmarks.emplace();
                    for (std::uint16_t id : step.landmarkIds) {
                        PltLandmarkLayout l;
                        l.id = id;
                        landmarks->push_back(l);
                    }
                }
                std::optional<PltPoseLayout> pose;
                if (step.pose) {
                    pose.emplace();
                    // 100 mm, checked below as 0.1 m in the vehicle state.
                    pose->x = 100;
                }
                event(testsupport::pltNlmdEvent(step.event, pose, landmarks, std::nullopt));
                const auto records = recorder.records();
                std::vector<std::vector<UINT16>> lists;
                bool sawVehicleState = false;
                for (const auto& r : records) {
                    if (pltKindOf(*r.message) == "VehicleState") {
                        sawVehicleState = true;
                        const auto& v = dynamic_cast<const VehicleStateBasic&>(*r.message);
                        EXPECT_DOUBLE_EQ(v.getX(), 0.1);
                        EXPECT_EQ(v.getDeviceID(), 7);
                        // The PLT76 sends the pose as a message of its own, and it must come
                        // before the object list of the same telegram.
                        EXPECT_TRUE(lists.empty()) << "the pose comes before its list";
                        continue;
                    }
                    ASSERT_EQ(pltKindOf(*r.message), "ObjectList");
                    const auto& list = dynamic_cast<const ObjectList&>(*r.message);
                    // The PLT76 puts its device number into the list, while the PLT71 leaves it at
                    // 0.
                    EXPECT_EQ(list.getDeviceID(), tessera ? 7 : 0);
                    std::vector<UINT16> ids;
                    for (const Object& o : list) {
                        ids.push_back(o.getObjectId());
                    }
                    lists.push_back(ids);
                }
                std::vector<std::vector<UINT16>> expected = step.lists;
                // The table is written for the PLT71. For the PLT76 {1, 2, P} becomes {1, 2}, and
                // {P} becomes an empty list that is still expected, since a list follows the
                // vehicle state in any case.
                if (tessera) {
                    for (auto& list : expected) {
                        std::erase(list, P); // the pose goes as its own message
                    }
                }
                EXPECT_EQ(lists, expected);
                EXPECT_EQ(sawVehicleState, tessera && step.pose);
            }
        }
    }
}

TEST_F(PltDecodeTest, ErrorCodeUnwantedDataAndShortTelegramsPublishNothingFurther)
{
    PltLandmarkLayout l;
    const std::string full = testsupport::pltNlmdEvent("NLMDData", PltPoseLayout{}, std::vector<PltLandmarkLayout>{l},
                                                       pltFullScan());
    // The last argument sets an error code other than 0. It suppresses everything, although pose,
    // landmarks and scan are all present and well formed.
    event(testsupport::pltNlmdEvent("NLMDData", PltPoseLayout{}, std::vector<PltLandmarkLayout>{l}, pltFullScan(), 1));
    EXPECT_EQ(recorder.size(), 0u);

    // Every cut of the telegram ends without reading past its last token.
    testsupport::TraceCapture trace(TLWarning);
    // Starts with an empty payload and then cuts every 7 characters, so the end falls into
    // different blocks and also into the middle of tokens.
    for (std::size_t cut = 0; cut < full.size(); cut += 7) {
        event(full.substr(0, cut));
    }
    event("SN NLMDData 1 0 2 7 1 ZZZ");
    event("SN NLMDData");
    EXPECT_TRUE(trace.contains("PLT71TavirLayer::decoder_NLMD: malformed telegram, decoding stopped"));
    // Only object lists are ruled out. They are published at the end of a telegram, which a cut
    // one does not reach.
    for (const auto& r : recorder.records()) {
        EXPECT_NE(pltKindOf(*r.message), "ObjectList") << "a cut telegram ended before its pose handling";
    }
}

TEST_F(PltDecodeTest, GsengDataGivesTemperatureAndInertialSamples)
{
    // Samples are paired by position, and the first pair only supplies the starting time. Three
    // accelerometer and five gyro samples thus give 3 - 1 = 2 results, and the last two gyro
    // samples are left over.
    std::vector<testsupport::PltInertialSample> accel = {{1, 2, 3, 1000}, {100, -100, 1000, 1010}, {-1, 0, 1, 1030}};
    std::vector<testsupport::PltInertialSample> gyro = {
        {9, 9, 9, 1000}, {800, -800, 8, 1010}, {-8, 16, 0, 1030}, {7, 7, 7, 1040}, {6, 6, 6, 1050}};
    for (const bool tessera : {false, true}) {
        SCOPED_TRACE(tessera ? "PLT76" : "PLT71");
        useLayer(tessera);
        recorder.clear();
        event(testsupport::pltGsengEvent(42, accel, gyro));
        ASSERT_EQ(types(), (std::vector<std::string>{"Temperature", "Inertial"}));
        const MeasurementList temperature = recorder.messages<MeasurementList>().at(0);
        EXPECT_DOUBLE_EQ(temperature.getValue(Measurement::Temperature), 42.0);
        // 1030 is the time of the last pair used, not 1050, the time of the last gyro sample.
        EXPECT_EQ(temperature.getTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(1030));
        EXPECT_EQ(temperature.getListName(), tessera ? "Temperature" : MeasurementList().getListName());
        EXPECT_EQ(temperature.getDeviceID(), tessera ? 7 : MeasurementList().getDeviceID());
        const InertialMeasurementList samples = recorder.messages<InertialMeasurementList>().at(0);
        ASSERT_EQ(samples.size(), 2u);
        // One gyro count is 0.00875 degrees, converted to radians. One accelerometer count is a
        // thousandth of standard gravity, hence the factor 0.00980665 below.
        const double g = degToRad(0.00875);
        EXPECT_DOUBLE_EQ(samples[0].getGyroIncrementX(), 800 * g);
        EXPECT_DOUBLE_EQ(samples[0].getGyroIncrementY(), -800 * g);
        EXPECT_DOUBLE_EQ(samples[0].getAccelIncrementY(), -100 * 0.00980665);
        EXPECT_DOUBLE_EQ(samples[0].getAccelIncrementZ(), 1000 * 0.00980665);
        // The time since the previous sample, in seconds: 1010 - 1000 ms here, and 1030 - 1010 ms
        // for the second sample.
        EXPECT_DOUBLE_EQ(samples[0].getAccelIntegrationTime(), 0.010);
        EXPECT_DOUBLE_EQ(samples[1].getAccelIntegrationTime(), 0.020);
        EXPECT_DOUBLE_EQ(samples[1].getGyroIncrementY(), 16 * g);
        // The gyro's integration time is 1.0 and not the 0.020 s between the samples, unlike the
        // accelerometer's.
        EXPECT_DOUBLE_EQ(samples[1].getGyroIntegrationTime(), 1.0);
        EXPECT_EQ(samples[1].getDeviceID(), 7);
        EXPECT_EQ(samples[1].getMountingPosition(), mounting);
    }

    // More than 155 samples of a kind: refused whole.
    recorder.clear();
    testsupport::TraceCapture trace(TLWarning);
    // One sample above the limit. The whole event is dropped, the temperature included, although
    // the gyro samples are few enough.
    std::vector<testsupport::PltInertialSample> many(156);
    event(testsupport::pltGsengEvent(1, many, gyro));
    EXPECT_EQ(recorder.size(), 0u);
    EXPECT_TRUE(trace.contains("156 accelerometer samples, more than 155: event ignored.")) << trace.text();
    // Fewer than two samples: an empty list and device time 0.
    event(testsupport::pltGsengEvent(1, {accel[0]}, gyro));
    ASSERT_EQ(types(), (std::vector<std::string>{"Temperature", "Inertial"}));
    // A single accelerometer sample has no predecessor to measure an interval from, so the five
    // gyro samples find no partner.
    EXPECT_TRUE(recorder.messages<InertialMeasurementList>().at(0).empty());
    EXPECT_EQ(recorder.messages<MeasurementList>().at(0).getTimestamp().deviceSpecificTime(),
              boost::posix_time::milliseconds(0));
}

TEST_F(PltDecodeTest, RecordedGetDataAnswers)
{
    PltLandmarkLayout l;
    l.id = 5;
    event("AN " + testsupport::pltGetDataAnswer(std::vector<PltLandmarkLayout>{l}, pltFullScan()).substr(3));
    ASSERT_EQ(types(), (std::vector<std::string>{"Scan", "ObjectList"}));
    EXPECT_EQ(recorder.messages<Scan>().at(0).getNumPoints(), 1440u);
    EXPECT_EQ(recorder.messages<ObjectList>().at(0).at(0).getObjectId(), 5);
    recorder.clear();
    // An answer with neither landmarks nor a scan is still valid and gives one object list.
    event(testsupport::pltGetDataAnswer(std::nullopt, std::nullopt));
    ASSERT_EQ(types(), (std::vector<std::string>{"ObjectList"}));
    recorder.clear();
    // The error code 3 suppresses the answer as a whole, as it does for events.
    event(testsupport::pltGetDataAnswer(std::nullopt, pltFullScan(), 3));
    EXPECT_EQ(recorder.size(), 0u);
    useLayer(false, true, false, false); // scan data not wanted
    event(testsupport::pltGetDataAnswer(std::nullopt, pltFullScan()));
    // Not even an object list comes out, unlike for the answer without any blocks above.
    EXPECT_EQ(recorder.size(), 0u);
}

TEST_F(PltDecodeTest, TesseraScannerInfoCarriesIdentifierResolutionAndAngles)
{
    useLayer(true);
    event(testsupport::pltNlmdEvent("NLMDData", std::nullopt, std::nullopt, pltFullScan()));
    const Scan s = recorder.messages<Scan>().at(0);
    const ScannerInfo& info = s.getScannerInfos().at(0);
    EXPECT_EQ(info.getDeviceID(), 7);
    // One entry is enough for an even resolution: from angle 0 on, the step is 0.25 degree.
    ASSERT_EQ(info.getResolutionMap().size(), 1u);
    EXPECT_FLOAT_EQ(info.getResolutionMap()[0].first, 0.0f);
    EXPECT_FLOAT_EQ(info.getResolutionMap()[0].second, degToRad(0.25f));
    EXPECT_FLOAT_EQ(info.getStartAngle(), 0.0f);
    // The angle of the last point, 1439 * 0.25 = 359.75 degrees, neither rounded up to the full
    // circle nor normalised.
    EXPECT_FLOAT_EQ(info.getEndAngle(), 1439 * degToRad(0.25f));
}

// --- The command layer against the fake scanner

namespace {

class PltCommandTest : public ::testing::Test
{
protected:
    // Scripts the scanner, then initialises and connects the layer. The records are cleared last,
    // so requests sent while connecting do not show up in the tests. A rule that a test adds
    // before calling this stands ahead of the usual answers and so takes precedence over them.
    void start(bool tessera = false, bool readOnly = false, bool dewarped = true, bool changeMode = false,
               bool scanData = true)
    {
        testsupport::addPltAnswers(fake, persona);
        if (tessera) {
            auto l = std::make_unique<PLT76_TesseraTavirLayer>(bus, 4);
            ASSERT_TRUE(l->init(kPltLoopback, fake.getPort(), scanData, readOnly, {}, MountingPosition(), dewarped,
                                true, changeMode));
            layer = std::move(l);
        } else {
            layer = std::make_unique<PLT71TavirLayer>(bus, 4);
            ASSERT_TRUE(layer->init(kPltLoopback, fake.getPort(), scanData, readOnly, {}, MountingPosition(), dewarped,
                                    true));
        }
        ASSERT_TRUE(layer->connect());
        fake.clearRecords();
    }
    // Disconnects while the fake is still alive. The layer is null when a test has already
    // released it.
    void TearDown() override
    {
        if (layer) {
            layer->disconnect();
        }
    }
    std::vector<std::string> requests() const { return testsupport::requestTexts(fake); }

    // The layer is declared last and so is destroyed before the bus and the fake that it works
    // with.
    Serializer bus;
    testsupport::FakeScanner fake;
    // start passes this to the script, so a test that wants other answers changes it before
    // calling start.
    testsupport::PltPersona persona;
    std::unique_ptr<PLT71TavirLayer> layer;
};

} // namespace

TEST_F(PltCommandTest, LoginAndLogoutWithMaskedAccessCodes)
{
    start();
    // Captures down to the debug level, so that the search for access codes also covers the most
    // detailed lines.
    testsupport::TraceCapture trace(TLDebug);
    EXPECT_TRUE(layer->action_login());
    EXPECT_TRUE(layer->isLoggedIn());
    // A logout is itself a SetAccessMode request, to level 2 instead of 3 and with a code of its
    // own. A code set later replaces the one for the login.
    EXPECT_TRUE(layer->action_logout()); // true: the logout was accepted
    EXPECT_FALSE(layer->isLoggedIn());
    layer->setLoginAccessCode(0xABCDEF01);
    EXPECT_TRUE(layer->action_login());
    EXPECT_EQ(requests(), (std::vector<std::string>{"MN SetAccessMode 3 1D09E35B", "MN SetAccessMode 2 58E0D913",
                                                    "MN SetAccessMode 3 ABCDEF01"}));
    for (const char* code : {"1D09E35B", "58E0D913", "ABCDEF01"}) {
        EXPECT_FALSE(trace.contains(code)) << trace.text();
    }
    // Shows that the request was traced at all; otherwise the search for the codes would also
    // succeed on an empty trace.
    EXPECT_TRUE(trace.contains("SetAccessMode 3 ********"));
}

TEST_F(PltCommandTest, RefusedLoginAndLogout)
{
    // Makes the scanner refuse every change of the access level, logout included.
    persona.loginStatus = "0";
    start();
    EXPECT_FALSE(layer->action_login());
    EXPECT_FALSE(layer->isLoggedIn());
    EXPECT_FALSE(layer->action_logout()); // refused: still counted as logged in
    EXPECT_TRUE(layer->isLoggedIn());
    // Logged in by the flag: only the logout is sent.
    fake.clearRecords();
    // Returns true although the scanner refuses this logout as well: the result does not depend on
    // it.
    EXPECT_TRUE(layer->action_conifgRefDedekt());
    EXPECT_EQ(requests(), (std::vector<std::string>{"MN SetAccessMode 2 58E0D913"}));
}

TEST_F(PltCommandTest, SubscriptionStepTables)
{
    struct StepCase {
        const char* name;
        std::function<bool(PLT71TavirLayer&)> operation;
        std::vector<std::string> requests;
    };
    // The order within a row is part of the check: data formats are written first, then the state
    // is changed, and the event is registered last. Unsubscribing goes the other way, first the
    // event and then state 1. In PLTScanDataFormat the first flag of a subscription selects 2 or 1
    // and the second gives the last digit: (true, false) becomes "2 0" and (false, true) becomes
    // "1 1".
    const std::vector<StepCase> cases = {
        {"landmarks", [](PLT71TavirLayer& l) { return l.action_subscribeNLMDLandmarks(); },
         {"WN NLMDLandmarkDataFormat 0 1 1", "MN mNEVAChangeState 3", "EN NLMDLandmarks 1"}},
        {"landmarks off", [](PLT71TavirLayer& l) { return l.action_unSubscribeNLMDLandmarks(); },
         {"EN NLMDLandmarks 0", "MN mNEVAChangeState 1"}},
        {"pose", [](PLT71TavirLayer& l) { return l.action_subscribeNPOSData(true, false, 1); },
         {"WN NLMDLandmarkDataFormat 0 1 1", "WN NPOSPoseDataFormat 0 1", "WN PLTScanDataFormat 2 0",
          "MN mNEVAChangeState 4", "EN NPOSData 1"}},
        {"pose off", [](PLT71TavirLayer& l) { return l.action_unSubscribeNPOSData(); },
         {"EN NPOSData 0", "EN NLMDLandmarks 0", "MN mNEVAChangeState 1"}},
        {"landmarks and scans", [](PLT71TavirLayer& l) { return l.action_subscribeNLMDData(false, true); },
         {"WN NLMDLandmarkDataFormat 0 1 1", "WN PLTScanDataFormat 1 1", "MN mNEVAChangeState 3",
          "EN NLMDData 1"}},
        {"landmarks and scans off", [](PLT71TavirLayer& l) { return l.action_unSubscribeNLMDData(); },
         {"EN NLMDData 0", "MN mNEVAChangeState 1"}},
        {"inertial", [](PLT71TavirLayer& l) { return l.action_subscribeGSENGData(0); },
         {"WN GSENConfig 0 0 F2 14", "EN GSENGData 1"}},
        {"inertial 240", [](PLT71TavirLayer& l) { return l.action_subscribeGSENGData(240); },
         {"WN GSENConfig 0 0 F2 4", "EN GSENGData 1"}},
        {"inertial off", [](PLT71TavirLayer& l) { return l.action_unSubscribeGSENGData(); }, {"EN GSENGData 0"}},
    };
    start();
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run on one connected layer, so the requests of the case before must go first.
        fake.clearRecords();
        EXPECT_TRUE(c.operation(*layer));
        EXPECT_EQ(requests(), c.requests);
    }
    // A failed step: the rest is still sent and the result is false.
    fake.clearScript();
    // A status of 1 means that the state change failed. This rule has to be added before the usual
    // answers, or theirs would be found first.
    fake.answer(RequestMatch::byName("MN", "mNEVAChangeState"), "AN mNEVAChangeState 1");
    testsupport::addPltAnswers(fake, persona);
    fake.clearRecords();
    EXPECT_FALSE(layer->action_subscribeNLMDData(true, true));
    // Two formats, the state change and the registration: the event is still requested after the
    // state change was refused.
    EXPECT_EQ(requests().size(), 4u);
}

TEST_F(PltCommandTest, PoseSubscriptionWithoutDewarpedReflectorsIgnoresTheLandmarkRegistration)
{
    // Added before start, so that the error is found ahead of the usual answer to this
    // registration.
    fake.answer(RequestMatch::byName("EN", "NLMDLandmarks"), "FA 5");
    start(false, false, false);
    EXPECT_TRUE(layer->action_subscribeNPOSData(true, true, 1));
    // The additional "EN NLMDLandmarks 1" comes from the dewarped flag being false: the landmarks
    // then arrive in events of their own and have to be registered before the pose. Its error
    // answer does not make the subscription fail.
    EXPECT_EQ(requests(), (std::vector<std::string>{"WN NLMDLandmarkDataFormat 0 1 1", "WN NPOSPoseDataFormat 0 1",
                                                    "WN PLTScanDataFormat 2 1", "MN mNEVAChangeState 4",
                                                    "EN NLMDLandmarks 1", "EN NPOSData 1"}));
}

TEST_F(PltCommandTest, ReadOnlySkipsWritesButSendsMethodsAndEvents)
{
    start(false, true);
    testsupport::TraceCapture trace(TLNote);
    // A skipped write counts as a success, so the subscription goes on to the state change and the
    // registration and returns true.
    EXPECT_TRUE(layer->action_subscribeNLMDData(true, true));
    EXPECT_TRUE(layer->write_NLMDActionRadius(0x100, 0x2000));
    EXPECT_EQ(requests(), (std::vector<std::string>{"MN mNEVAChangeState 3", "EN NLMDData 1"}));
    EXPECT_TRUE(trace.contains("writeVariable: ReadOnly Modus - ignore writing to variable 'PLTScanDataFormat'"));
}

TEST_F(PltCommandTest, VariableWritersFormatTheirValues)
{
    start();
    // Only the low byte of 0x1203 is sent, so the scanner gets layer 3.
    EXPECT_TRUE(layer->write_NEVACurrLayer(0x1203));
    EXPECT_TRUE(layer->write_NLMDnClosest(-5));
    // Unsigned values go out in hexadecimal without a prefix or leading zeros, as with the size
    // 80, which becomes 50 below.
    EXPECT_TRUE(layer->write_NLMDActionRadius(0x100, 0xFFFFFFFF));
    // Signed values go out in decimal with their sign, a plus included: 12 becomes +12 and -5
    // stays -5.
    EXPECT_TRUE(layer->write_NLMDReflThreshold(12));
    EXPECT_TRUE(layer->write_NLMDReflSize(80));
    EXPECT_TRUE(layer->write_NLMDReflType(2));
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"WN NEVACurrLayer 3", "WN NLMDnClosest -5", "WN NLMDActionRadius 100 FFFFFFFF",
                                        "WN NLMDReflThreshold +12", "WN NLMDReflSize 50", "WN NLMDReflType 2"}));
}

TEST_F(PltCommandTest, TesseraChangesTheStateOnlyWhenAsked)
{
    for (const bool changeMode : {false, true}) {
        SCOPED_TRACE(changeMode);
        // The fake is shared by both passes and start adds the usual answers again, so those of
        // the first pass are removed.
        fake.clearScript();
        start(true, false, true, changeMode);
        testsupport::TraceCapture trace(TLNote);
        EXPECT_TRUE(layer->action_subscribeNPOSData(true, true, 1));
        const auto sent = requests();
        // Both passes subscribe successfully; the flag decides only whether the state change is
        // among the requests.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "MN mNEVAChangeState 4"), changeMode ? 1 : 0);
        EXPECT_TRUE(trace.contains(changeMode ? "method_ChangeState(PLT76_TesseraTavirLayer::State_NAVIGATION)"
                                              : "Leaving State unchanged when subscribing to NPOSData."));
        // The second pass needs a new connection, and releasing the layer lets TearDown skip it
        // after the last pass.
        layer->disconnect();
        layer.reset();
    }
}

TEST_F(PltCommandTest, UnwantedScanDataIsUnsubscribedFromTheWorker)
{
    start(false, false, true, false, false);
    testsupport::TraceCapture trace(TLWarning);
    // A flood of unwanted events asks for one round of unsubscriptions while one waits.
    for (int i = 0; i < 5; ++i) {
        fake.send(fake.frame(testsupport::pltNlmdEvent("NLMDData", std::nullopt, std::nullopt, pltFullScan())));
    }
    // Three operations one after another: unsubscribing the scan data takes 2 requests, the
    // landmarks 2 and the pose 3, which makes 7. The state is set back by each of them, so that
    // request appears three times.
    const std::vector<std::string> expected = {"EN NLMDData 0",     "MN mNEVAChangeState 1", "EN NLMDLandmarks 0",
                                               "MN mNEVAChangeState 1", "EN NPOSData 0",    "EN NLMDLandmarks 0",
                                               "MN mNEVAChangeState 1"};
    ASSERT_TRUE(testsupport::waitFor([&] { return requests().size() >= expected.size(); }, 10s));
    // The reader may still be on the last events of the flood: each of them
    // can post a job, and a job posted after the wait for idle would send its
    // requests into the silent phase below with the default time-out.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return trace.count("received Scan data, but we do not want to listen to Scan data!") >= 5; }, 10s));
    ASSERT_TRUE(layer->getRequestWorker().waitIdle(5s));
    const auto sent = requests();
    // Events handled after the first round can start another one, so there may be more than 7
    // requests. Only the first round is compared.
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 7), expected);
    EXPECT_TRUE(trace.contains("received Scan data, but we do not want to listen to Scan data!"));
    // The reader thread delivers the answers, so a request made on it would wait for something
    // that only it can bring. The unsubscriptions therefore have to come from the worker.
    EXPECT_FALSE(trace.contains("refused, called on the connection's reader thread"));
    // The reader goes on: a later request gets its answer.
    EXPECT_TRUE(layer->action_login());
    // A request the worker waits for does not hold disconnect beyond its answer
    // time-out. The time-out counts polling passes, which a loaded machine
    // stretches from 1 ms to tens of ms: ten passes stay well below the
    // bound, the default 2000 (two seconds at the least) far above it.
    // The short time-out comes first, so that no request sent before the
    // silence can wait the default time-out.
    layer->setAnswerTimeout(10);
    fake.setSilent(true);
    // An event without any block is enough to start the unsubscriptions again.
    fake.send(fake.frame(testsupport::pltNlmdEvent("NLMDData", std::nullopt, std::nullopt, std::nullopt)));
    // The login above accounts for one request beyond the snapshot. One more than that shows that
    // the worker has sent a request into the silence and is waiting for its answer.
    ASSERT_TRUE(testsupport::waitFor([&] { return requests().size() > sent.size() + 1; }, 5s));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(layer->disconnect());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    // Disconnecting also ends the worker, so no request can follow it.
    EXPECT_FALSE(layer->getRequestWorker().isRunning());
}

TEST_F(PltCommandTest, OwnerRequestsWaitForTheWorkersStepsInsteadOfInterleaving)
{
    // The worker's first unsubscription is answered late; a login of the
    // owner's thread meanwhile waits for that step sequence to end.
    fake.on(RequestMatch::byPattern("^EN NLMDData 0"),
            {testsupport::Answer(fake.frame("EA NLMDData 0")).after(std::chrono::milliseconds(200))});
    // Scan data is not wanted, which makes the event below start the worker. The late answer has
    // been scripted already, as it must stand ahead of the usual one.
    start(false, false, true, false, false);
    testsupport::TraceCapture trace(TLWarning);
    fake.send(fake.frame(testsupport::pltNlmdEvent("NLMDData", std::nullopt, std::nullopt, std::nullopt)));
    // Once the first request is recorded, the worker is waiting for an answer that takes 200 ms,
    // and the login falls into the middle of its steps.
    ASSERT_TRUE(testsupport::waitFor([&] { return !requests().empty(); }, 5s));
    EXPECT_TRUE(layer->action_login());
    ASSERT_TRUE(layer->getRequestWorker().waitIdle(10s));
    const auto sent = requests();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "EN NLMDData 0");
    // The second step follows the first directly, although the login was called between them.
    EXPECT_EQ(sent[1], "MN mNEVAChangeState 1");
    // Only the count is checked and not the position: the login may run after any of the worker's
    // operations.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "MN SetAccessMode 3 1D09E35B"), 1);
    // The worker's 7 requests and the one login, with nothing repeated or lost.
    EXPECT_EQ(sent.size(), 8u);
}
