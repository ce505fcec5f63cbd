/*
 * Checks the G420 laser scanner driver in layers: the CRC and the message classes on bytes alone,
 * then the parsing loop on a string stream, and at last the device on a pseudo terminal.
 * g420Telegram() makes the telegrams, and expectScanOf() derives from the same telegram what the
 * published scan must hold. The stream tests use the fixture's parse(), which hands parseInput a
 * private bus; the serial tests go through callInit, callRun and callStop and record the fixture's
 * bus. Much turns on the scan interval: the device clock is the scan counter times the configured
 * interval, while the reported frequency follows what is measured.
 */
#include "research/devices/G420.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/messages/Serializable.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/devices/G420_Message.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/Hex.hpp"
#include "support/PollWait.hpp"
#include "support/SerialPeer.hpp"
#include "support/SerialTelegrams.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using vard::research::devices::G420;
using testsupport::Bytes;
using testsupport::G420TelegramBuilder;

namespace {

// Device id 7 decides which telegrams are accepted: the parsing loop then expects the address
// 0xFF07 and rejects 0xFF08. The entries come last and can replace a value set here.
ConfigValues g420Block(const std::string& type, const std::map<std::string, std::string>& entries)
{
    ConfigValues values(type, "g");
    values["DeviceID"] = "7";
    for (const auto& [name, value] : entries) {
        values[name] = value;
    }
    return values;
}

// The bus and the system state are declared before the context that refers to them, so they are
// built before it and destroyed after it. The devices, which the tests keep in local variables,
// are gone before these members.
struct G420Fixture : ::testing::Test
{
    Serializer bus;
    SystemStateMutexed systemState;
    BasicDeviceContext context{bus, &systemState};
    DeviceFactory factory;

    // The factory hands out a plain Device pointer. The cast makes the G420 methods reachable and
    // fails the test if the type name gave another class; the returned pointer takes the
    // ownership.
    G420::Ptr make(const std::string& type = "G420", const std::map<std::string, std::string>& entries = {})
    {
        const ConfigValues values = g420Block(type, entries);
        auto* device = dynamic_cast<G420*>(factory.create(type, values.getName(), context, values));
        EXPECT_NE(device, nullptr);
        return G420::Ptr(device);
    }

    // The scans and lists that parseInput publishes for `bytes`.
    struct Parsed
    {
        std::vector<Scan> scans;
        std::vector<MeasurementList> lists;
        std::string trace;
    };
    Parsed parse(const G420& device, const Bytes& bytes)
    {
        // The messages go to a bus of their own, apart from the fixture's. The recorder and the
        // trace capture have to exist before parseInput, which returns once the string is used up,
        // and the results are copied out before both are gone.
        Serializer out;
        testsupport::BusCapture recorder(out);
        testsupport::TraceCapture trace;
        std::istringstream stream(testsupport::asString(bytes));
        device.parseInput(stream, out);
        return {recorder.messages<Scan>(), recorder.messages<MeasurementList>(), trace.text()};
    }
};

// The default of 541 values spans 270 degrees at steps of 0.5 degrees, both ends included.
G420TelegramBuilder g420Telegram(std::uint32_t counter, std::uint16_t scanNumber, std::size_t n = 541)
{
    G420TelegramBuilder t;
    t.scanCounter = counter;
    t.scanNumber = scanNumber;
    for (std::size_t i = 0; i < n; ++i) {
        // The values stay between 1 and 3000: i = 0 gives 101, i = 414 gives 2999 and i = 415
        // wraps to 6. Neighbours differ, so a shifted point shows, and the three mark bits above
        // the 13-bit distance stay clear.
        t.values.push_back(static_cast<std::uint16_t>((100 + 7 * i) % 3000 + 1));
    }
    return t;
}

// Every point of `scan` against the telegram it came from.
void expectScanOf(const Scan& scan, const G420TelegramBuilder& t, UINT8 deviceId, float start, float step)
{
    // This must be fatal, because the loop below indexes the scan by the telegram's values and
    // would read past the end of a shorter scan.
    ASSERT_EQ(scan.getNumPoints(), t.values.size());
    EXPECT_EQ(scan.getScanNumber(), t.scanNumber);
    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    EXPECT_EQ(scan.getScannerInfos()[0].getScanNumber(), t.scanNumber);
    for (std::size_t i = 0; i < t.values.size(); ++i) {
        SCOPED_TRACE(i);
        const ScanPoint& p = scan[static_cast<UINT32>(i)];
        // The low 13 bits are the distance in centimetres, so the word 101 must come out as 1.01
        // m. With a start of -90 degrees and steps of 0.5, point 180 must lie at 0 degrees.
        EXPECT_FLOAT_EQ(p.getDist(), static_cast<float>(t.values[i] & 0x1FFF) * 0.01f);
        EXPECT_NEAR(p.getHAngle(), start + static_cast<float>(i) * step, 1e-4f);
        EXPECT_EQ(p.getDeviceID(), deviceId);
    }
}

} // namespace

TEST(G420ChecksumTest, MatchesTheStandardCheckValuesAndBoostCrc)
{
    const std::string check = "123456789";
    // 0x29B1 is the well-known check value of the CRC-16 with polynomial 0x1021 and start value
    // 0xFFFF. Without bytes the start value comes back unchanged, as the next line checks with a
    // null pointer and length 0.
    EXPECT_EQ(G420::calcChecksumCRC16(reinterpret_cast<const UINT8*>(check.data()), 9), 0x29B1);
    EXPECT_EQ(G420::calcChecksumCRC16(nullptr, 0), 0xFFFF);
    // The fixed seed gives the same 200 buffers in each run. Their lengths of 0 to 2999 fit the
    // UINT16 length argument and go beyond the 1096 bytes that a body of 541 values takes with its
    // checksum.
    std::mt19937 random(420);
    for (int round = 0; round < 200; ++round) {
        std::vector<UINT8> bytes(random() % 3000);
        for (UINT8& b : bytes) {
            b = static_cast<UINT8>(random());
        }
        ASSERT_EQ(G420::calcChecksumCRC16(bytes.data(), static_cast<UINT16>(bytes.size())),
                  testsupport::referenceCrc16(bytes.data(), bytes.size()))
            << bytes.size();
    }
}

TEST(G420MessageTest, HeaderLayoutAndBodyLengthPerVersion)
{
    // The header mixes byte orders: the size (02 28 is 552) and the address have the high byte
    // first, the version (02 01 is 0x0102) the low byte. Writing must give the same eight bytes
    // back.
    const Bytes golden = testsupport::fromHex("00 00 02 28 FF 07 02 01");
    G420_Header header;
    header.read(golden.data());
    EXPECT_EQ(header.dataBlockNumber, 0);
    EXPECT_EQ(header.sizeTelegramWithHeaderInWords, 552);
    EXPECT_EQ(header.coordinationFlagDeviceAddress, 0xFF07);
    EXPECT_EQ(header.protocolVersion, 0x0102);
    Bytes written(8);
    header.write(written.data());
    EXPECT_EQ(written, golden);

    struct Case
    {
        UINT16 version;
        UINT16 size;
        int body;
        bool traced;
    };
    // The size word counts differently per version. Under 0x0102 it includes 10 further bytes, so
    // 552 words give 2 * 552 - 10 = 1094, and a size below 5 gives a negative length that a caller
    // has to expect. Under 0x0103 it covers the body alone, 2 * 547 = 1094. The unknown 0x0104 is
    // counted like 0x0103 but leaves an error in the trace.
    const Case cases[] = {{0x0102, 552, 1094, false}, {0x0103, 547, 1094, false}, {0x0102, 4, -2, false},
                          {0x0102, 0, -10, false},    {0x0104, 547, 1094, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        testsupport::TraceCapture trace;
        header.protocolVersion = c.version;
        header.sizeTelegramWithHeaderInWords = c.size;
        EXPECT_EQ(header.getNumBodyBytes(), c.body);
        EXPECT_EQ(trace.contains("Error\tWrong G420/G4200 protocol version: Expected 0x0102 or 0x0103, got 0x0104 "
                                 "(skipping this message)"),
                  c.traced)
            << trace.text();
    }
    // Twelve bytes of the body come before the values, which take two bytes each: (1094 - 12) / 2
    // = 541. Half a value, as with 13 bytes, does not count, and a body shorter than the twelve
    // bytes gives 0 instead of wrapping around.
    EXPECT_EQ(G420_Message::getNumMeasurements(1094), 541u);
    EXPECT_EQ(G420_Message::getNumMeasurements(13), 0u);
    EXPECT_EQ(G420_Message::getNumMeasurements(14), 1u);
    EXPECT_EQ(G420_Message::getNumMeasurements(4), 0u);
}

TEST(G420MessageTest, WritingMirrorsReadingAndShortBodiesGiveNothing)
{
    G420_Message m;
    m.headWord0 = 0xA1B2;
    m.scanCounter = 0x01020304;
    m.scanNumber = 0xBEEF;
    m.headWord8 = 8;
    m.headWord10 = 10;
    m.values = {1, 0x1FFF, 0xE000};
    const std::string bytes = m.write();
    // The body is written low byte first throughout. The scan counter takes 4 bytes and the other
    // fields 2, so headWord8 and headWord10 stand at byte offsets 8 and 10 and the values start at
    // 12.
    EXPECT_EQ(testsupport::toHex(bytes), "B2 A1 04 03 02 01 EF BE 08 00 0A 00 01 00 FF 1F 00 E0");
    G420_Message back;
    ASSERT_TRUE(back.read(bytes + "\x55")); // an odd last byte is ignored
    EXPECT_EQ(back.scanCounter, m.scanCounter);
    EXPECT_EQ(back.scanNumber, m.scanNumber);
    EXPECT_EQ(back.headWord0, m.headWord0);
    EXPECT_EQ(back.values, m.values);
    EXPECT_EQ(back.write(), bytes);
    G420_Message untouched;
    // Eleven bytes are one short of the fixed part, so read() must report false and add no values.
    EXPECT_FALSE(untouched.read(bytes.substr(0, 11)));
    EXPECT_TRUE(untouched.values.empty());
}

TEST(G420MessageTest, MeasurementWordsGiveDistancesAndMarks)
{
    struct Case
    {
        UINT16 word;
        float metres;
        bool reflector, left, right, dirt;
    };
    // Bit 13 marks a reflector, bit 14 left covered and bit 15 right covered; 0xE000 sets the
    // three of them with distance 0. Dirt has no bit of its own but follows from the distance:
    // 0x0BAE is 2990 cm and still good, 0x0BAF is 2991 cm and counts as dirt, as does the largest
    // distance 0x1FFF, 8191 cm.
    const Case cases[] = {
        {0x1FFF, 81.91f, false, false, false, true}, {0xE000, 0.0f, true, true, true, false},
        {0x0BAE, 29.90f, false, false, false, false}, {0x0BAF, 29.91f, false, false, false, true},
        {0x2064, 1.0f, true, false, false, false},    {0x8001, 0.01f, false, false, true, false},
    };
    G420_Message m;
    for (const Case& c : cases) {
        m.values.push_back(c.word);
    }
    m.scanNumber = 12;
    Scan scan;
    m.toScan(scan, 9, -1.0f, 0.25f);
    ASSERT_EQ(scan.getNumPoints(), std::size(cases));
    EXPECT_EQ(scan.getScanNumber(), 12);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ScanPoint& p = scan[static_cast<UINT32>(i)];
        SCOPED_TRACE(c.word);
        EXPECT_FLOAT_EQ(p.getDist(), c.metres);
        EXPECT_FLOAT_EQ(p.getHAngle(), -1.0f + 0.25f * static_cast<float>(i));
        EXPECT_EQ(p.isReflector(), c.reflector);
        EXPECT_EQ(p.isLeftCovered(), c.left);
        EXPECT_EQ(p.isRightCovered(), c.right);
        EXPECT_EQ(p.isDirt(), c.dirt);
        EXPECT_EQ(p.getDeviceID(), 9);
    }
}

TEST_F(G420Fixture, ParsingLoopCases)
{
    // The raw lists are switched on so that a case can tell how far a telegram got: a list appears
    // once the telegram was read whole, a scan once it has passed the checks too.
    auto device = make("G420", {{"OutputMeasurementList", "true"}, {"ScanStartAngle", "-90 deg"}});
    const float start = degToRad(-90.0f);
    const float step = degToRad(0.5f);
    const G420TelegramBuilder first = g420Telegram(10, 0x0101);
    const G420TelegramBuilder second = g420Telegram(11, 0x0102);
    G420TelegramBuilder otherAddress = g420Telegram(12, 0x0103, 20);
    otherAddress.address = 0xFF08;
    G420TelegramBuilder badCrc = g420Telegram(13, 0x0104, 20);
    badCrc.badCrc = true;
    G420TelegramBuilder version0104 = g420Telegram(14, 0x0105, 20);
    version0104.version = 0x0104;
    G420TelegramBuilder tiny = g420Telegram(15, 0x0106, 0);
    tiny.sizeWord = 4; // body length -2: header alone
    G420TelegramBuilder version0103 = g420Telegram(16, 0x0107, 30);
    version0103.version = 0x0103;
    const Bytes whole = first.build();
    // 200 bytes hold the header and part of the body, so the loop gives up while reading the body.
    // The 1096 bytes in its message are the 1094 of the body and 2 of checksum.
    const Bytes cut(whole.begin(), whole.begin() + 200);

    struct Case
    {
        const char* name;
        Bytes stream;
        std::vector<G420TelegramBuilder> scans; // expected, in order
        std::size_t lists;
        std::vector<std::string> traces;
    };
    // The list counts separate the rejections. A wrong address is dropped at the header, so two
    // telegrams leave one list; a wrong CRC, version 0x0104 and size word 4 are dropped later and
    // leave two. A good telegram follows each of these and must still come through. In the noise
    // case the loop looks at four bytes at a time and moves on by one: after AA BB CC 00 it finds
    // the header three bytes later.
    const std::vector<Case> cases = {
        {"good telegram", first.build(), {first}, 1,
         {"Error\tCould not read expected 4 bytes for RK512 header, only 0 bytes (tries=0). The connection is probably "
          "broken. Terminating receive loop."}},
        {"three noise bytes between two", testsupport::concat({first.build(), {0xAA, 0xBB, 0xCC}, second.build()}),
         {first, second}, 2,
         {"Warning\tNo rk512 header:  AA BB CC 00. Will now search for header...",
          "Note\tOk, found new rk512 header after skipping 3 bytes in 3 tries."}},
        {"address 0xFF08", testsupport::concat({otherAddress.build(), second.build()}), {second}, 1,
         {"Error\tInvalid G420 message header.  dataBlockNumber=0x0000 (expected 0x0000), "
          "sizeTelegramWithHeaderInWords=0x001F coordinationFlagDeviceAddress=0xFF08 (expected by config: 0xFF07). "
          "Skipping to new rk512 synchronization again."}},
        {"wrong CRC", testsupport::concat({badCrc.build(), second.build()}), {second}, 2,
         {"Error\tWrong CRC16 checksum; expected=0x"}},
        {"version 0x0104", testsupport::concat({version0104.build(), second.build()}), {second}, 2,
         {"Error\tWrong G420/G4200 protocol version: Expected 0x0102 or 0x0103, got 0x0104"}},
        {"version 0x0103", version0103.build(), {version0103}, 1, {}},
        {"size word 4", testsupport::concat({tiny.build(), second.build()}), {second}, 2, {}},
        {"stream ends inside a body", cut, {}, 0,
         {"Error\tCould not read expected 1096 bytes for body of telegram, only 0 bytes (tries=0). The connection is "
          "probably broken. Terminating receive loop."}},
        {"empty stream", {}, {}, 0, {"Could not read expected 4 bytes for RK512 header, only 0 bytes (tries=0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One device serves the whole table, so anything kept from an earlier stream would show in
        // a later case.
        const Parsed parsed = parse(*device, c.stream);
        ASSERT_EQ(parsed.scans.size(), c.scans.size()) << parsed.trace;
        for (std::size_t i = 0; i < c.scans.size(); ++i) {
            expectScanOf(parsed.scans[i], c.scans[i], 7, start, step);
        }
        EXPECT_EQ(parsed.lists.size(), c.lists) << parsed.trace;
        for (const std::string& line : c.traces) {
            EXPECT_NE(parsed.trace.find(line), std::string::npos) << line << "\n" << parsed.trace;
        }
    }
}

TEST_F(G420Fixture, RawTelegramsAreListedBeforeTheirCheck)
{
    auto device = make("G420", {{"OutputMeasurementList", "true"}, {"OutputScan", "false"}});
    G420TelegramBuilder bad = g420Telegram(1, 1, 10);
    bad.badCrc = true;
    const G420TelegramBuilder good = g420Telegram(2, 2, 10);
    const Parsed parsed = parse(*device, testsupport::concat({bad.build(), good.build()}));
    // Even the good telegram gives no scan, as OutputScan is off; the lists do not depend on that
    // switch.
    EXPECT_TRUE(parsed.scans.empty());
    ASSERT_EQ(parsed.lists.size(), 2u);
    const Bytes expected[] = {bad.build(), good.build()};
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(parsed.lists[i].size(), 1u);
        const Measurement& m = parsed.lists[i].getList()[0];
        EXPECT_EQ(m.getKey(), Measurement::BLOB);
        // The blob is the whole telegram byte for byte, also for the one with the wrong checksum.
        EXPECT_EQ(m.getAs<std::string>(), testsupport::asString(expected[i]));
    }
}

TEST_F(G420Fixture, OverlongSizeWordIsReadAsTwoThousandBytes)
{
    auto device = make();
    G420TelegramBuilder huge = g420Telegram(1, 1, 4);
    huge.sizeWord = 0xFFFF; // 131060 body bytes
    // The filler and the first telegram's own 20 body bytes exceed the forced 2000, so that read
    // cannot reach the second telegram. The filler left over is skipped until the next header is
    // found.
    const Bytes bytes = testsupport::concat({huge.build(), Bytes(2000, 0x11), g420Telegram(2, 2, 4).build()});
    const Parsed parsed = parse(*device, bytes);
    EXPECT_NE(parsed.trace.find("Error\tRead non-plausible telegram size, sizeTelegramWithHeaderInWords=0xFFFF "
                                "(forcing down to 2000 to prevent data runaway.)"),
              std::string::npos)
        << parsed.trace;
    ASSERT_EQ(parsed.scans.size(), 1u);
    EXPECT_EQ(parsed.scans[0].getScanNumber(), 2);
}

TEST_F(G420Fixture, ADroppedTelegramChangesTheFrequencyButNotTheDeviceClock)
{
    auto device = make();
    // Counter 12 is missing, so the scans 11 and 13 lie 80 ms apart at 25 Hz.
    const UINT32 counters[] = {10, 11, 13, 14};
    Bytes stream;
    for (const UINT32 c : counters) {
        stream = testsupport::concat({stream, g420Telegram(c, static_cast<UINT16>(c), 5).build()});
    }
    const Parsed parsed = parse(*device, stream);
    ASSERT_EQ(parsed.scans.size(), 4u);
    // The device clock keeps the interval the loop began with.
    for (std::size_t i = 0; i < 4; ++i) {
        const Scan& s = parsed.scans[i];
        // The clock is the counter times 40 ms: scan 13 ends at 520 ms and starts at 480 ms,
        // although the scan before it ended at 440 ms. The gap does not stretch the scan.
        EXPECT_EQ(s.getEndTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(counters[i] * 40));
        EXPECT_EQ(s.getStartTimestamp().deviceSpecificTime(),
                  boost::posix_time::milliseconds(counters[i] * 40 - 40));
        EXPECT_EQ(s.getSyncTimestamp(), s.getEndTimestamp().getEquivalentUTC());
    }
    // The filter moves its offset a little with each sample.
    EXPECT_NEAR((parsed.scans[1].getEndTimestamp().getEquivalentUTC() -
                 parsed.scans[0].getEndTimestamp().getEquivalentUTC())
                    .total_microseconds(),
                40000, 500);
    // Each scan carries the parameter as it stands after its check: the
    // dropped telegram halves it, the next scan brings it back.
    const auto frequencyOf = [&](std::size_t i) { return parsed.scans[i].getScannerInfos()[0].getScanFrequency(); };
    EXPECT_FLOAT_EQ(frequencyOf(0), 25.0f);
    EXPECT_FLOAT_EQ(frequencyOf(1), 25.0f);
    EXPECT_NEAR(frequencyOf(2), 12.5f, 0.2f);
    EXPECT_NEAR(frequencyOf(3), 25.0f, 1.0f);
    const std::string prefix = "Warning\tThe actual scan interval in device G420 \"g\" is different than what we "
                               "expected from the parameters. Parameter ScanFrequency = ";
    const std::string changing = " Hz. Changing the parameter to the actually measured frequency.";
    // Returns the rest of the line from `at`, so that the warnings can be checked one by one.
    const auto lineAt = [&](std::size_t at) { return parsed.trace.substr(at, parsed.trace.find('\n', at) - at); };
    const auto endsChanging = [&](const std::string& line) {
        return line.size() > changing.size() && line.compare(line.size() - changing.size(), changing.size(), changing) == 0;
    };
    const auto first = parsed.trace.find(prefix + "25 Hz, but the measured frequency = 12.");
    ASSERT_NE(first, std::string::npos) << parsed.trace;
    EXPECT_TRUE(endsChanging(lineAt(first))) << lineAt(first);
    // The search starts behind the first hit, so it must find a second warning, from about 12.5 Hz
    // back to about 25 Hz. Just the leading digits are compared, because the filter shifts the
    // measured value a little. A third warning must not follow.
    const auto second = parsed.trace.find(prefix + "12.", first + prefix.size());
    ASSERT_NE(second, std::string::npos) << parsed.trace;
    EXPECT_NE(lineAt(second).find("but the measured frequency = 2"), std::string::npos) << lineAt(second);
    EXPECT_TRUE(endsChanging(lineAt(second))) << lineAt(second);
    EXPECT_EQ(parsed.trace.find("The actual scan interval", second + prefix.size()), std::string::npos)
        << parsed.trace;
    // Over a stream the loop changes only its own copy, and the next
    // stream begins afresh.
    EXPECT_FLOAT_EQ(device->getScanFrequency(), 25.0f);
    // The counter jumps from 14 to 5000, yet no warning may appear, as the earlier stream is not
    // compared with. The end time below is 5000 * 40 ms = 200000 ms.
    const Parsed again = parse(*device, g420Telegram(5000, 1, 5).build());
    ASSERT_EQ(again.scans.size(), 1u);
    EXPECT_EQ(again.trace.find("The actual scan interval"), std::string::npos) << again.trace;
    EXPECT_EQ(again.scans[0].getEndTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(200000));
    EXPECT_FLOAT_EQ(again.scans[0].getScannerInfos()[0].getScanFrequency(), 25.0f);
}

TEST_F(G420Fixture, VariantRulesAndFrequencyRange)
{
    struct Good
    {
        std::map<std::string, std::string> entries;
        float frequency;
        float resolutionDeg;
        UINT32 intervalMs;
    };
    // For a G4200 one parameter gives the other: 0.25 degrees mean 16.67 Hz and 60 ms per scan,
    // 0.5 degrees mean 33.33 Hz and 30 ms. When both are set, as in the last row, they are taken
    // as they stand, even 1 degree with 33.33 Hz.
    const Good goods[] = {{{{"ScanAngleResolution", "0.25 deg"}}, 16.666666f, 0.25f, 60},
                          {{{"ScanAngleResolution", "0.5 deg"}}, 33.333332f, 0.5f, 30},
                          {{{"ScanFrequency", "16.666666 Hz"}}, 16.666666f, 0.25f, 60},
                          {{{"ScanFrequency", "33.333332 Hz"}, {"ScanAngleResolution", "1 deg"}}, 33.333332f, 1.0f, 30}};
    for (const Good& g : goods) {
        auto device = make("G4200", g.entries);
        EXPECT_EQ(device->getVariant(), G420::VariantG4200);
        EXPECT_FLOAT_EQ(device->getScanFrequency(), g.frequency);
        EXPECT_NEAR(device->getScanAngleResolution(), degToRad(g.resolutionDeg), 1e-6f);
        EXPECT_NEAR(device->getScanStartAngle(), degToRad(-95.0f), 1e-6f);
        EXPECT_NEAR(device->getScanEndAngle(), degToRad(95.0f), 1e-6f);
        // Counter 3 brings out the interval the device derived: the scan ends at 3 * 60 = 180 ms
        // or at 3 * 30 = 90 ms.
        const Parsed parsed = parse(*device, g420Telegram(3, 1, 3).build());
        ASSERT_EQ(parsed.scans.size(), 1u);
        EXPECT_EQ(parsed.scans[0].getEndTimestamp().deviceSpecificTime(),
                  boost::posix_time::milliseconds(3 * g.intervalMs));
        EXPECT_EQ(parsed.scans[0].getScannerInfos()[0].getScannerType(), 89);
    }

    struct Bad
    {
        std::string type;
        std::map<std::string, std::string> entries;
        std::string text; // empty: std::invalid_argument
    };
    const Bad bads[] = {
        {"G4200", {}, "For G4200, either the ScanAngleResolution (0.5 or 0.25) or the ScanFrequency must be set to "
                      "the configured value, because this cannot be guessed by the device driver!"},
        {"G4200", {{"ScanAngleResolution", "0.3 deg"}}, "Unknown ScanAngleResolution: 0.3 deg"},
        {"G4200", {{"ScanFrequency", "20 Hz"}}, "Unknown ScanFrequency: 20 Hz"},
        {"G42", {}, "Unknown device type string in class G420:G42"},
        {"G420", {{"ScanFrequency", "0 Hz"}}, ""},
        {"G420", {{"ScanFrequency", "-5 Hz"}}, ""},
        {"G420", {{"ScanFrequency", "1001 Hz"}}, ""},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.text);
        testsupport::TraceCapture quiet;
        const ConfigValues values = g420Block(b.type, b.entries);
        try {
            // The constructor is called directly, so its exception reaches the test without the
            // factory in between. Should the construction succeed, the pointer frees the device.
            G420::Ptr device(new G420(b.type, "g", context, values));
            ADD_FAILURE() << "constructed";
        } catch (const exception::ParameterException& e) {
            EXPECT_FALSE(b.text.empty());
            const std::string what = e.what();
            // The message may begin with other text, so its end is compared. The min() keeps the
            // start position at 0 for a message shorter than the expected text, where the
            // subtraction would wrap and substr would throw.
            EXPECT_EQ(what.substr(what.size() - std::min(what.size(), b.text.size())), b.text) << what;
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(b.text.empty()) << e.what();
        }
    }
    // 1000 Hz is the fastest accepted.
    EXPECT_NO_THROW(make("G420", {{"ScanFrequency", "1000 Hz"}}));
}

// The filter takes the deviation as 16-bit milliseconds: a configured value
// beyond them is refused, not cast.
TEST_F(G420Fixture, TimeOffsetFilterDeviationMustFitSixteenBitsOfMilliseconds)
{
    // 65536 is the first value that 16 bits cannot hold, and -1 lies just below the range. The
    // refusal must come from the constructor, before a filter sees the value.
    for (const char* text : {"65536", "1e9", "-1", "inf"}) {
        SCOPED_TRACE(text);
        testsupport::TraceCapture quiet;
        const ConfigValues values = g420Block("G420", {{"TimeOffsetFilterMaxDeviation", text}});
        EXPECT_THROW(G420::Ptr(new G420("G420", "g", context, values)), std::invalid_argument);
    }
    // A float parameter takes "nan" as it stands; the filter then gets 0.
    for (const char* text : {"0", "65535", "nan"}) {
        SCOPED_TRACE(text);
        auto device = make("G420", {{"TimeOffsetFilterMaxDeviation", text}});
        ASSERT_TRUE(device);
        // Constructing the device is not enough: a telegram is parsed as well, to show that scans
        // still come out with the accepted value.
        const Parsed parsed = parse(*device, g420Telegram(10, 1, 5).build());
        EXPECT_EQ(parsed.scans.size(), 1u);
    }
}

namespace {
// A scanner at 25 Hz on the peer; telegram `dropped` is left out.
void playG420(testsupport::SerialPeer& peer, std::size_t count, std::size_t dropped = SIZE_MAX)
{
    peer.play(
        [dropped](std::size_t i) {
            // A dropped telegram is an empty send: its 40 ms slot passes in silence, and the
            // telegrams behind it keep their counter 100 + i and number i. With the default
            // SIZE_MAX none is left out.
            return i == dropped ? Bytes{} : g420Telegram(static_cast<std::uint32_t>(100 + i), static_cast<std::uint16_t>(i), 181).build();
        },
        std::chrono::milliseconds(40), count);
}
} // namespace

TEST_F(G420Fixture, LiveScansOverTheSerialLine)
{
    testsupport::SerialPeer peer;
    ASSERT_TRUE(peer.valid());
    testsupport::TraceCapture trace;
    auto device = make("G420", {{"SerialPort", peer.path()}, {"ScanStartAngle", "-45 deg"}});
    testsupport::BusCapture recorder(bus);
    // With device id 0 skipped, waiting for seven records is the same as waiting for seven scans,
    // which the checks below confirm.
    recorder.skipDeviceId = 0;
    ASSERT_TRUE(device->callInit());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    // The speed is read at the peer's end of the pseudo terminal, so this sees what the driver set
    // on the port. No baud rate is configured here; 500000 is the default.
    EXPECT_EQ(peer.pty().outputSpeed(), static_cast<speed_t>(B500000));
    ASSERT_TRUE(device->callRun());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    // The state is polled, as it may change a little after callRun has returned.
    EXPECT_TRUE(testsupport::waitFor([&] { return systemState.get(SystemState::LASERSCANNER) == SystemState::RUNNING; }));
    // Eight telegrams without number 5 leave seven scans: scans[4] is number 4, scans[5] is number
    // 6 and scans[6] is number 7.
    playG420(peer, 8, 5);
    ASSERT_TRUE(recorder.waitForCount(7)) << trace.text();
    const auto scans = recorder.messages<Scan>();
    ASSERT_EQ(scans.size(), 7u);
    for (const auto& r : recorder.records()) {
        EXPECT_EQ(r.deviceId, 7);
    }
    expectScanOf(scans[0], g420Telegram(100, 0, 181), 7, degToRad(-45.0f), degToRad(0.5f));
    const auto endOf = [&](std::size_t i) { return scans[i].getEndTimestamp(); };
    EXPECT_EQ(endOf(1).deviceSpecificTime() - endOf(0).deviceSpecificTime(), boost::posix_time::milliseconds(40));
    EXPECT_NEAR((endOf(1).getEquivalentUTC() - endOf(0).getEquivalentUTC()).total_microseconds(), 40000, 500);
    // Scans 4 and 6 of the scanner are 80 ms apart: the parameter follows
    // the measured frequency there and comes back with the next scan.
    EXPECT_FLOAT_EQ(scans[4].getScannerInfos()[0].getScanFrequency(), 25.0f);
    EXPECT_NEAR(scans[5].getScannerInfos()[0].getScanFrequency(), 12.5f, 0.5f);
    EXPECT_NEAR(scans[6].getScannerInfos()[0].getScanFrequency(), 25.0f, 1.0f);
    ASSERT_TRUE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_TRUE(trace.contains("Parameter ScanFrequency = 25 Hz, but the measured frequency = 12.")) << trace.text();
    EXPECT_TRUE(trace.contains("Parameter ScanFrequency = 12.")) << trace.text();
    // A reception loop that callStop ends leaves no error in the trace, unlike one in parse() that
    // runs out of input.
    EXPECT_FALSE(trace.contains("Error\t")) << trace.text();
    EXPECT_TRUE(trace.contains("Reception thread terminating for G420 \"g\""));
    EXPECT_NEAR(device->getScanFrequency(), 25.0f, 1.0f);
    // On the live line the device's own parameter changes, unlike in parse(), and it ends at the
    // value that the last scan carries.
    EXPECT_FLOAT_EQ(device->getScanFrequency(), scans[6].getScannerInfos()[0].getScanFrequency());
}

TEST_F(G420Fixture, TheFirstScanOfANewRunIsComparedWithTheLastOneOfThePreviousRun)
{
    testsupport::SerialPeer peer;
    ASSERT_TRUE(peer.valid());
    testsupport::TraceCapture trace;
    auto device = make("G420", {{"SerialPort", peer.path()}});
    testsupport::BusCapture recorder(bus);
    recorder.skipDeviceId = 0;
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    playG420(peer, 3);
    ASSERT_TRUE(recorder.waitForCount(3)) << trace.text();
    ASSERT_TRUE(device->callStop());
    EXPECT_FALSE(trace.contains("The actual scan interval")) << trace.text();
    EXPECT_FLOAT_EQ(device->getScanFrequency(), 25.0f);
    // A pause of at least 600 ms: far more than 3 Hz below 25 Hz.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(device->callRun());
    // Counters from 200 and scan numbers from 10 tell this run's telegrams from those of the first
    // run, which had the numbers 0 to 2.
    peer.play([](std::size_t i) { return g420Telegram(static_cast<std::uint32_t>(200 + i), static_cast<std::uint16_t>(10 + i), 181).build(); },
              std::chrono::milliseconds(40), 3);
    ASSERT_TRUE(recorder.waitForCount(6)) << trace.text();
    ASSERT_TRUE(device->callStop());
    const auto scans = recorder.messages<Scan>();
    ASSERT_EQ(scans.size(), 6u);
    const auto frequencyOf = [&](std::size_t i) { return scans[i].getScannerInfos()[0].getScanFrequency(); };
    EXPECT_EQ(scans[3].getScanNumber(), 10);
    EXPECT_GT(frequencyOf(3), 0.0f);
    // A gap of at least 600 ms means at most 1000 / 600 = 1.67 Hz; the 0.01 is room for rounding.
    // The next two scans follow at 40 ms again and must bring the value back to about 25 Hz.
    EXPECT_LT(frequencyOf(3), 1000.0f / 600.0f + 0.01f);
    EXPECT_NEAR(frequencyOf(4), 25.0f, 1.0f);
    EXPECT_NEAR(frequencyOf(5), 25.0f, 1.0f);
    EXPECT_TRUE(trace.contains("Parameter ScanFrequency = 25 Hz, but the measured frequency = ")) << trace.text();
    EXPECT_NEAR(device->getScanFrequency(), 25.0f, 1.0f);
    // The second run's device clock kept the interval of 25 Hz.
    EXPECT_EQ(scans[4].getEndTimestamp().deviceSpecificTime() - scans[3].getEndTimestamp().deviceSpecificTime(),
              boost::posix_time::milliseconds(40));
    device->callShutdown();
}

TEST_F(G420Fixture, TwentyStartsOfAFiftyHertzScannerLoseNothingFromTheStartOn)
{
    testsupport::SerialPeer peer;
    ASSERT_TRUE(peer.valid());
    testsupport::TraceCapture quiet(TLError);
    auto device = make("G420", {{"SerialPort", peer.path()}, {"ScanFrequency", "50 Hz"}});
    // Publications are told apart by their scan number. It has 16 bits, so at 20 ms per telegram
    // it repeats after 65536 telegrams, or about 22 minutes of sending.
    testsupport::NumberedPublications published(bus, 7, testsupport::scanNumberOf);
    ASSERT_TRUE(device->callInit());
    // Scan number and counter of each telegram are its number.
    testsupport::PeriodicSender sender(std::chrono::milliseconds(20), [&peer](std::uint64_t n) {
        // The callback uses the peer by reference. The sender is declared after the peer and is
        // therefore destroyed before it.
        peer.send(g420Telegram(static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(n), 181).build());
    });
    testsupport::checkStartsLoseNothing(*device, sender, published);
    device->callShutdown();
}

TEST_F(G420Fixture, StopThroughTheManagerRestartsNothing)
{
    testsupport::SerialPeer peer;
    ASSERT_TRUE(peer.valid());
    auto device = make("G420", {{"SerialPort", peer.path()}, {"WithAutomaticRestart", "true"}});
    // With a period of 20 ms, about 15 of them fit into the 300 ms wait below, enough for an
    // unwanted restart to show.
    device->setSleepTimeMilliseconds(20);
    ASSERT_TRUE(device->callInit());
    device->signalStartupCompleted();
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    // The system state is read at once here: it must have changed by the time callStop returns,
    // whereas the live test above waits for it after the run.
    EXPECT_EQ(systemState.get(SystemState::LASERSCANNER), SystemState::NOT_CONNECTED);
    // Several watchdog periods.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A restart could show as a changed status or as a request still pending, so both are checked.
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_FALSE(device->isRestartRequested());
    device->callShutdown();
}

TEST_F(G420Fixture, RunWithoutPortAndEndedLoop)
{
    testsupport::TraceCapture trace;
    auto device = make("G420", {{"SerialPort", "/dev/rangoram-no-such-port"}});
    EXPECT_FALSE(device->callInit());
    EXPECT_TRUE(trace.contains("Error\tFailed to open connection at /dev/rangoram-no-such-port with baud rate 500000, "
                               "aborting init()."))
        << trace.text();
    // A run without an open port is refused with a warning, whereas the stop after it still
    // reports success with nothing to stop.
    EXPECT_FALSE(device->callRun());
    EXPECT_TRUE(trace.contains("Warning\tSerial port /dev/rangoram-no-such-port for G420 \"g\" is not open; cannot "
                               "run() device."));
    EXPECT_TRUE(device->callStop());
}

TEST_F(G420Fixture, PassesTheLifecycleCheck)
{
    testsupport::SerialPeer peer;
    ASSERT_TRUE(peer.valid());
    // 100000 telegrams at 40 ms last more than an hour, so the peer keeps sending through the
    // starts and stops of the check.
    playG420(peer, 100000);
    testsupport::TraceCapture quiet(TLError);
    testsupport::LifecycleOptions options;
    options.make = [&] { return Device::Ptr(make("G420", {{"SerialPort", peer.path()}}).release()); };
    options.whileRunning = [&](Device&) {
        // A new recorder in each call counts from zero, so a message published in an earlier run
        // cannot satisfy the wait.
        testsupport::BusCapture recorder(bus);
        EXPECT_TRUE(recorder.waitForCount(1));
    };
    testsupport::checkLifecycle(options);
}
