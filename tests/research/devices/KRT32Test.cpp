/*
 * Runs the KRT32 driver at two levels: static telegram functions on plain buffers, and whole
 * devices talking to a scripted peer over a serial line. The telegram tests compare built bytes
 * and checksums with fixed values, then feed damaged input to the search routine and follow what
 * stays in the buffer. The device tests share one fixture, where commands travel from driver to
 * peer and decoded scans come back through the bus to a recorder. Scripted answers have to be in
 * place before the call that sends the matching command. The last tests number their scans through
 * the first distance, so that lost or repeated ones can be told apart.
 */
#include "research/devices/KRT32.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/DriverFixtures.hpp"
#include "support/Hex.hpp"
#include "support/PollWait.hpp"
#include "support/SerialPeer.hpp"
#include "support/SerialTelegrams.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace vard::research;
using vard::research::devices::KRT32;
using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// A whole telegram: start byte 02, address 00, data length 2 with its low byte first, data 20 24,
// then checksum 0x0834, also low byte first.
const Bytes kKrt32ScanMode = fromHex("02 00 02 00 20 24 34 08");

// The field bytes come from the driver, but the frame around them comes from the test support
// builder. Comparing the result with krt32Built() therefore checks the driver's framing against a
// second implementation.
Bytes krt32RangeTelegram(bool range)
{
    UINT8 field[KRT32::kRangeFieldSize];
    KRT32::KRT_buildRangeField(range, field);
    return testsupport::krt32Telegram(0x00, Bytes(field, field + sizeof field));
}

// The telegram the driver builds for a data field.
Bytes krt32Built(const Bytes& data)
{
    // Six bytes surround the data: start, address, two for the length and two for the checksum.
    // The final resize follows the returned length, so data the driver refuses with 0 gives an
    // empty vector.
    std::vector<UINT8> out(data.size() + 6);
    const UINT16 n = KRT32::KRT_buildCommand(data.data(), static_cast<UINT16>(data.size()), out.data());
    out.resize(n);
    return out;
}

// The context refers to the bus and the system state, so both are declared before it. Devices are
// locals of the test bodies and are gone before these members are destroyed.
struct KRT32Fixture : ::testing::Test
{
    Serializer bus;
    SystemStateMutexed systemState;
    BasicDeviceContext context{bus, &systemState};
    testsupport::SerialPeer peer;

    KRT32::Ptr make(const std::map<std::string, std::string>& entries = {})
    {
        const testsupport::DriverEntries defaults = {
            {"DeviceID", "9"},
            {"ComPort", peer.path()},
        };
        auto device = testsupport::makeDriver<KRT32>(context, "KRT32", "k", defaults, entries);
        // A fatal ASSERT is not possible in a function that returns a value, so a failed
        // construction is recorded here and the null pointer still goes back to the caller.
        EXPECT_NE(device, nullptr);
        return device;
    }
};

} // namespace

TEST(KRT32TelegramTest, ChecksumGoldenValuesAndReference)
{
    const std::string abc = "abc";
    EXPECT_EQ(KRT32::KRT_calcChecksum(reinterpret_cast<const UINT8*>(abc.data()), 3), 0xA123);
    const Bytes scanMode = fromHex("02 00 02 00 20 24");
    EXPECT_EQ(KRT32::KRT_calcChecksum(scanMode.data(), 6), 0x0834);
    EXPECT_EQ(KRT32::KRT_calcChecksum(nullptr, 0), 0);
    // The fixed seed makes a failing round repeatable. Lengths run from 0 to 1099, so empty input
    // can also come up, and the ASSERT stops at the first mismatch.
    std::mt19937 random(32);
    for (int round = 0; round < 100; ++round) {
        Bytes bytes(random() % 1100);
        for (auto& b : bytes) {
            b = static_cast<UINT8>(random());
        }
        ASSERT_EQ(KRT32::KRT_calcChecksum(bytes.data(), static_cast<UINT16>(bytes.size())),
                  testsupport::referenceKrt32Checksum(bytes.data(), bytes.size()));
    }
    UINT8 two[2];
    // The low byte goes first: 0xA1B2 is stored as B2 A1, and reading the pair back must restore
    // the same value. Length and checksum in the telegrams use this order too.
    KRT32::KRT_convertUINT16toBuffer(0xA1B2, two);
    EXPECT_EQ(two[0], 0xB2);
    EXPECT_EQ(KRT32::KRT_convertBufferToUINT16(two), 0xA1B2);
}

TEST(KRT32TelegramTest, CommandTelegramsByteForByte)
{
    // The five commands differ only in the second data byte and the checksum. Going from 24 to 42
    // raises that byte by 0x1E, and the low checksum byte rises equally, from 34 to 52.
    EXPECT_EQ(toHex(krt32Built(fromHex("20 24"))), "02 00 02 00 20 24 34 08");
    EXPECT_EQ(toHex(krt32Built(fromHex("20 42"))), "02 00 02 00 20 42 52 08");
    EXPECT_EQ(toHex(krt32Built(fromHex("20 41"))), "02 00 02 00 20 41 51 08");
    EXPECT_EQ(toHex(krt32Built(fromHex("20 40"))), "02 00 02 00 20 40 50 08");
    EXPECT_EQ(toHex(krt32Built(fromHex("20 48"))), "02 00 02 00 20 48 58 08");
    const char* field = "77 00 00 46 00 00 00 %s 00 00 02 02 02 00 00 0A 0A 50 64 00 0A 0A 50 80 00 0A 0A 50 64 00 00 "
                        "00 00 02 00";
    // The flag changes just the eighth byte of the field: 00 for true, 01 for false. The header
    // length must then read 23 00, that is 0x23 = 35 field bytes without the six framing bytes.
    for (const bool range : {true, false}) {
        UINT8 built[KRT32::kRangeFieldSize];
        KRT32::KRT_buildRangeField(range, built);
        char expected[200];
        std::snprintf(expected, sizeof expected, field, range ? "00" : "01");
        EXPECT_EQ(toHex(Bytes(built, built + sizeof built)), expected);
        const Bytes whole = krt32Built(Bytes(built, built + sizeof built));
        EXPECT_EQ(whole, krt32RangeTelegram(range));
        EXPECT_EQ(toHex(Bytes(whole.begin(), whole.begin() + 4)), "02 00 23 00");
    }
    // The limit is 100 data bytes. With 101 the builder returns 0, and with 100 it returns 106,
    // the data plus six framing bytes, which fits into out.
    const Bytes tooLong(101, 0x11);
    UINT8 out[120];
    EXPECT_EQ(KRT32::KRT_buildCommand(tooLong.data(), 101, out), 0);
    EXPECT_EQ(KRT32::KRT_buildCommand(tooLong.data(), 100, out), 106);
}

TEST(KRT32TelegramTest, ReceivingFindsTelegramsAndResynchronises)
{
    // Three data bytes plus six framing bytes make this telegram 9 bytes long, the number that the
    // expected returns and traces below refer to.
    const Bytes small = testsupport::krt32Telegram(0x80, {0xB0, 0x01, 0x00});
    const Bytes other = testsupport::krt32MeasuredValues(2, {10, 20}, 5);
    // One row is a whole receive history: the bytes in the buffer, the result of each successive
    // search, what remains afterwards, and the warnings that must appear on the way.
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::vector<UINT16> returns; // successive calls, each followed by the caller's shift
        Bytes left;                  // valid bytes after the last call
        std::vector<std::string> traces;
    };
    // With a leading 0x55 the search drops one byte, returns 9, and returns 0 once the caller has
    // removed the telegram. Incomplete input stays in the buffer, because the rest may arrive with
    // the next read. An impossible length, such as E3 03 = 995, or a wrong checksum empties the
    // buffer. When no start is found, the last byte is kept whatever its value, since a start
    // could begin there and continue in the next read.
    const Case cases[] = {
        {"leading 0x55", testsupport::concat({{0x55}, small}), {9, 0}, {}, {"Warning\tShifting input buffer. Skip=1 , Remaining=9"}},
        {"lone trailing start byte", {0x11, 0x22, 0x02}, {0}, {0x02}, {}},
        {"no start at all", {0x11, 0x22, 0x33}, {0}, {0x33}, {}},
        {"length 995", fromHex("02 80 E3 03 B0 00 00 00"), {0}, {}, {"Warning\tSync failure!"}},
        {"length 0xFFFF", fromHex("02 80 FF FF B0 00"), {0}, {}, {"Warning\tSync failure!"}},
        {"incomplete length", fromHex("02 80 03 00 B0"), {0}, fromHex("02 80 03 00 B0"), {}},
        {"incomplete telegram", Bytes(small.begin(), small.end() - 1), {0}, Bytes(small.begin(), small.end() - 1), {}},
        {"wrong checksum", testsupport::krt32Telegram(0x80, {0xB0, 0x01, 0x00}, true), {0}, {}, {"Warning\tChecksum failure!"}},
        {"two in one read", testsupport::concat({small, other}), {9, static_cast<UINT16>(other.size()), 0}, {},
         {"Warning\tShifting input buffer. Skip=9 , Remaining=" + std::to_string(other.size())}},
        {"sent address is not accepted", testsupport::krt32Telegram(0x00, {0xB0}), {0}, {0xAE /* last crc byte */}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own capture, so a warning from an earlier row cannot satisfy a later
        // one.
        testsupport::TraceCapture trace;
        UINT8 buffer[KRT32::kReceiveBufferSize];
        std::copy(c.bytes.begin(), c.bytes.end(), buffer);
        UINT16 valid = static_cast<UINT16>(c.bytes.size());
        for (const UINT16 expected : c.returns) {
            // The search moves a telegram it finds to the front of the buffer and corrects valid
            // for the skipped bytes. The caller has to shift the telegram out before searching
            // again, or the next call would start on the same bytes.
            const UINT16 total = KRT32::KRT_findTelegram(buffer, &valid);
            EXPECT_EQ(total, expected);
            if (total > 0) {
                KRT32::KRT_shiftInputBuffer(buffer, total, &valid);
            }
        }
        if (std::string(c.name) != "sent address is not accepted") {
            EXPECT_EQ(toHex(Bytes(buffer, buffer + valid)), toHex(c.left));
        } else {
            EXPECT_EQ(valid, 1);
        }
        for (const std::string& line : c.traces) {
            EXPECT_TRUE(trace.contains(line)) << trace.text();
        }
    }
}

TEST_F(KRT32Fixture, UnsupportedBitrateIsRefusedAtConstruction)
{
    testsupport::TraceCapture trace;
    ConfigValues values("KRT32", "k");
    values["DeviceID"] = "9";
    values["ComPort"] = peer.path();
    values["ComPortBitrate"] = "57600";
    try {
        // The rate must be refused before the port is used, so the constructor itself has to
        // throw. Reaching the next line is a failure, and an exception of another type passes the
        // catch and fails the test too.
        KRT32::Ptr device(new KRT32("KRT32", "k", context, values));
        ADD_FAILURE() << "constructed";
    } catch (const exception::ParameterException& e) {
        EXPECT_NE(std::string(e.what()).find("ComPortBitrate 57600 of KRT32 \"k\" is not supported"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
}

TEST_F(KRT32Fixture, InitSwitchesTheScannerToTheConfiguredRate)
{
    ASSERT_TRUE(peer.valid());
    const Bytes range = krt32RangeTelegram(true);
    const Bytes bitrate = fromHex("02 00 02 00 20 40 50 08");
    // Only the range command has a scripted answer. The bitrate command gets none, yet the check
    // further down allows no trace about an acknowledgement, so init must not warn about the
    // missing one.
    peer.answer(range, {KRT32::kAck});
    // Stale bytes on the line are drained before the command. They must be
    // on the line before init: an acknowledgement that came only after the
    // drain would answer the range command before the scanner saw it.
    peer.send({0x06, 0x06, 0x15});
    ASSERT_TRUE(peer.waitForWritten());
    ASSERT_TRUE(testsupport::waitFor([&] { return peer.pty().outputSpeed() != 0; }));
    auto device = make({{"ComPortBitrate", "38400"}});
    testsupport::TraceCapture trace;
    ASSERT_TRUE(device->callInit());
    EXPECT_EQ(device->getState(), KRT32::CONNECTED);
    ASSERT_TRUE(peer.waitForReceived(range.size() + bitrate.size()));
    EXPECT_EQ(toHex(peer.received()), toHex(testsupport::concat({range, bitrate})));
    // The range command is 35 + 6 = 41 bytes long and the bitrate command 8. The two times belong
    // to bytes 41 and 49, so the difference runs from the end of one command to the end of the
    // next.
    const auto rangeAt = peer.timeOfByte(range.size());
    const auto bitrateAt = peer.timeOfByte(range.size() + bitrate.size());
    // The pause is 100 ms from the acknowledgement. The serial port fetches
    // on its own thread: a stale acknowledgement it hands over only after the
    // drain starts the pause when the range command goes out, and under load
    // the peer may record that command some tens of milliseconds later.
    EXPECT_GE(bitrateAt - rangeAt, std::chrono::milliseconds(50));
    // Sending the command is only half of the switch: the driver's own port must run at the new
    // rate as well, which the peer can read from its end of the line.
    EXPECT_EQ(peer.pty().outputSpeed(), static_cast<speed_t>(B38400));
    EXPECT_FALSE(trace.contains("acknowledgement")) << trace.text();
    EXPECT_FALSE(device->callInit()); // only from CONSTRUCTED
}

TEST_F(KRT32Fixture, MissingOrWrongAcknowledgementIsTracedAndTheFlowGoesOn)
{
    ASSERT_TRUE(peer.valid());
    auto device = make();
    ASSERT_TRUE(device->callInit()); // 9600: no command
    EXPECT_TRUE(peer.received().empty());
    testsupport::TraceCapture trace;
    // Measured around the whole call, because nothing is scripted yet and the driver has to wait
    // out its 500 ms. The bound of 450 ms leaves some tolerance.
    const auto start = std::chrono::steady_clock::now();
    device->KRT_setScanMode(); // silence
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_TRUE(trace.contains("Warning\tNo acknowledgement from KRT32 \"k\" within 500 ms")) << trace.text();
    // Scripted only after the silent call, so the same command now meets the second kind of
    // failure: an answer that arrives but has the wrong value.
    peer.answer(kKrt32ScanMode, {0x15});
    device->KRT_setScanMode();
    EXPECT_TRUE(trace.contains("Warning\tUnexpected acknowledgement from KRT32 \"k\": 0x15 instead of 0x06"))
        << trace.text();
    EXPECT_TRUE(device->KRT_setBitrate(19200));
    EXPECT_FALSE(device->KRT_setBitrate(57600));
    // Three telegrams of 8 bytes are expected: scan mode twice and the 19200 command once. The
    // refused 57600 must leave no bytes on the line, which the comparison of the whole record
    // confirms.
    ASSERT_TRUE(peer.waitForReceived(3 * 8));
    EXPECT_EQ(toHex(peer.received()), toHex(testsupport::concat({kKrt32ScanMode, kKrt32ScanMode,
                                                                  fromHex("02 00 02 00 20 41 51 08")})));
}

TEST_F(KRT32Fixture, RunDecodesScansUntilStop)
{
    ASSERT_TRUE(peer.valid());
    peer.answer(kKrt32ScanMode, {KRT32::kAck});
    auto device = make();
    testsupport::BusCapture recorder(bus);
    recorder.skipDeviceId = 0;
    testsupport::TraceCapture trace;
    // Both commands need an initialised device. They return false here, unlike the duplicate calls
    // further down, which return true and leave only a debug trace.
    EXPECT_FALSE(device->callRun()); // not initialised
    EXPECT_FALSE(device->callStop());
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    EXPECT_TRUE(device->isRunning());
    EXPECT_TRUE(device->callRun());
    EXPECT_TRUE(trace.contains("Debug\tDuplicate RUN command: KRT32 \"k\" is running already. Ignoring command."));
    // The record still holds a single scan-mode command, so the second run did not start the
    // scanner again.
    EXPECT_EQ(toHex(peer.received()), toHex(kKrt32ScanMode));
    EXPECT_TRUE(testsupport::waitFor([&] { return systemState.get(SystemState::LASERSCANNER) == SystemState::RUNNING; }));

    // A dropped telegram, another reply, garbage, a split telegram and two joined ones.
    peer.send(testsupport::krt32Telegram(0x80, {0xB0, 0x01, 0x00}));
    peer.send(testsupport::krt32Telegram(0x80, {0xA0, 0x01}));
    peer.send({0x55, 0x66});
    // Count word 0x00B5 stands for 181 values, and with bit 14 clear they are centimetres: 500
    // becomes 5.0 m. Sending it in pieces makes the driver keep the first part until the rest has
    // come.
    peer.sendSplit(testsupport::krt32MeasuredValues(0x00B5, std::vector<std::uint16_t>(181, 500), 1), 50,
                   std::chrono::milliseconds(5));
    ASSERT_TRUE(recorder.waitForCount(1)) << trace.text();
    // Count word 0x4002 means two values with bit 14 set, so they are millimetres and 1234 becomes
    // 1.234 m. Joining two telegrams checks that the second is not lost behind the first.
    peer.send(testsupport::concat({testsupport::krt32MeasuredValues(0x4002, {1234, 2000}, 2),
                                   testsupport::krt32MeasuredValues(0x4002, {1, 2}, 3)}));
    ASSERT_TRUE(recorder.waitForCount(2)) << trace.text();
    ASSERT_TRUE(device->callStop());
    // Read only after stop has returned, so the comparison at the end can show that later
    // telegrams add nothing.
    const std::size_t published = recorder.size();
    EXPECT_FALSE(device->isRunning());
    EXPECT_EQ(device->getState(), KRT32::CONNECTED);
    // The two states part here: the device stays CONNECTED and can run again, while the shared
    // system state no longer reports the scanner as running.
    EXPECT_EQ(systemState.get(SystemState::LASERSCANNER), SystemState::NOT_CONNECTED);

    const auto scans = recorder.messages<Scan>();
    ASSERT_GE(scans.size(), 2u);
    EXPECT_EQ(scans[0].getNumPoints(), 181u);
    EXPECT_FLOAT_EQ(scans[0][0].getDist(), 5.0f);
    EXPECT_EQ(scans[0].getScanNumber(), 1);
    for (const auto& r : recorder.records()) {
        EXPECT_EQ(r.deviceId, 9);
    }
    // The joined pair may share one poll: then their points are in one scan.
    std::vector<float> rest;
    for (std::size_t i = 1; i < scans.size(); ++i) {
        for (const ScanPoint& p : scans[i]) {
            rest.push_back(p.getDist());
        }
    }
    // Two points mean that stop came before the second telegram of the pair was published, four
    // that both got through. Either is correct, because the wait above asks for just one more
    // message.
    ASSERT_TRUE(rest.size() == 2 || rest.size() == 4) << rest.size();
    EXPECT_FLOAT_EQ(rest[0], 1.234f);
    EXPECT_TRUE(trace.contains("Warning\tDropping a measured-values telegram of KRT32 \"k\": its count word 0x0001 "
                               "does not fit its data length 3"))
        << trace.text();

    EXPECT_TRUE(device->callStop());
    EXPECT_TRUE(trace.contains("Debug\tDuplicate STOP command: KRT32 \"k\" has stopped already. Ignoring command."));
    peer.send(testsupport::krt32MeasuredValues(1, {1}, 4));
    // Nothing can be polled for when the expectation is that nothing happens, so the test allows a
    // fixed time for a wrong publication to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.size(), published); // nothing read after stop
}

TEST_F(KRT32Fixture, StopRightAfterRunReturnsOnceTheThreadEnded)
{
    ASSERT_TRUE(peer.valid());
    peer.answer(kKrt32ScanMode, {KRT32::kAck});
    auto device = make();
    ASSERT_TRUE(device->callInit());
    // Counted after a first round, so that threads a runtime starts once
    // (a sanitizer's background thread) do not count as the driver's.
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(device->callStop());
    const int before = testsupport::processThreadCount();
    // Stop follows run at once, with no scan in between. A thread left behind by one round would
    // raise the count above the baseline taken before the loop.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(device->callStop());
        EXPECT_LE(testsupport::processThreadCount(), before);
    }
    // Shutdown while running joins the reading thread before the port closes.
    ASSERT_TRUE(device->callRun());
    device->callShutdown();
    EXPECT_EQ(device->getState(), KRT32::CONSTRUCTED);
    EXPECT_LE(testsupport::processThreadCount(), before);
    // Shutdown takes the device back to CONSTRUCTED, where run is refused until init has opened
    // the port again. disconnect() ends in the same state.
    EXPECT_FALSE(device->callRun());
    ASSERT_TRUE(device->callInit()); // the port opens again
    EXPECT_TRUE(device->disconnect());
    EXPECT_EQ(device->getState(), KRT32::CONSTRUCTED);
}

TEST_F(KRT32Fixture, PassesTheLifecycleCheck)
{
    ASSERT_TRUE(peer.valid());
    peer.answer(kKrt32ScanMode, {KRT32::kAck});
    peer.play([](std::size_t i) { return testsupport::krt32MeasuredValues(0x00B5, std::vector<std::uint16_t>(181, 100), static_cast<std::uint8_t>(i)); },
              std::chrono::milliseconds(20), 100000);
    testsupport::TraceCapture quiet(TLError);
    testsupport::LifecycleOptions options;
    // make() returns the driver's own pointer type, while the lifecycle check works with the base
    // class. Ownership is released from one pointer and handed straight to the other.
    options.make = [&] { return Device::Ptr(make({{"ComPortBitrate", "500000"}}).release()); };
    options.whileRunning = [&](Device&) {
        // Created inside the hook, so only a scan published during the present run can satisfy the
        // wait.
        testsupport::BusCapture recorder(bus);
        EXPECT_TRUE(recorder.waitForCount(1));
    };
    testsupport::checkLifecycle(options);
}

// --- The start: what the scanner sends from its scan mode on -------------

namespace {

// A scan of two points whose first lies 1 m + n mm away (count word bit
// 14: millimetres).
Bytes krt32NumberedScan(std::uint64_t n)
{
    // For n = 3 the first value is 1003 mm. The telegram's own scan number has only 8 bits and
    // repeats after 256 scans, so the distance carries the number instead, up to n = 64535.
    return testsupport::krt32MeasuredValues(0x4002, {static_cast<std::uint16_t>(1000 + n), 100},
                                            static_cast<std::uint8_t>(n));
}

// Reverses krt32NumberedScan(): 1.003 m times 1000 gives 1003, less 1000 gives 3. Rounding is
// needed because the float may lie just below the whole number. Other messages and empty scans
// have no number.
std::optional<std::uint64_t> krt32ScanNumber(const Serializable& m)
{
    const auto* scan = dynamic_cast<const Scan*>(&m);
    if (scan == nullptr || scan->getNumPoints() == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(std::lround((*scan)[0].getDist() * 1000.0f) - 1000);
}

} // namespace

TEST_F(KRT32Fixture, AScanInTheWriteOfTheScanModeAcknowledgementIsPublishedOnce)
{
    ASSERT_TRUE(peer.valid());
    // The scanner's first scan follows its acknowledgement at once, while
    // run() is starting its reading.
    peer.answer(kKrt32ScanMode, testsupport::concat({{KRT32::kAck}, krt32NumberedScan(1)}));
    auto device = make();
    testsupport::NumberedPublications published(bus, 9, krt32ScanNumber);
    ASSERT_TRUE(device->callInit());
    for (int start = 0; start < 5; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(device->callRun());
        // The scripted answer carries scan 1 at each start, so its count must go up by one per
        // round. A lower count would mean that run discarded bytes which came together with the
        // acknowledgement.
        ASSERT_TRUE(published.waitUntil([&](const auto& p) { return p.count(1) == start + 1; }));
        // A fresh number in each round, 2 in the first and 6 in the last, shows that reading goes
        // on after the scan that arrived with the acknowledgement.
        peer.send(krt32NumberedScan(2 + start));
        ASSERT_TRUE(published.waitForNumbersAbove(1 + start, 1));
        ASSERT_TRUE(device->callStop());
    }
    EXPECT_EQ(published.count(1), 5) << "once for each start";
    // Number 1 is the only one allowed to appear more than once. A repeat of 2 to 6 would mean
    // that a telegram was published twice or survived a restart.
    EXPECT_TRUE(published.repeated() == std::vector<std::uint64_t>{1});
    device->callShutdown();
}

TEST_F(KRT32Fixture, TwentyStartsOfAFiftyHertzScannerLoseNothingFromTheStartOn)
{
    ASSERT_TRUE(peer.valid());
    peer.answer(kKrt32ScanMode, {KRT32::kAck});
    auto device = make();
    testsupport::NumberedPublications published(bus, 9, krt32ScanNumber);
    ASSERT_TRUE(device->callInit());
    // A period of 20 ms gives the 50 scans per second. The sender works on its own clock, so scans
    // also arrive while the driver is starting or stopped.
    testsupport::PeriodicSender scanner(std::chrono::milliseconds(20),
                                        [this](std::uint64_t n) { peer.send(krt32NumberedScan(n)); });
    // Run drops what came before its scan-mode command: counted from there.
    testsupport::checkStartsLoseNothing(*device, scanner, published, {.countFromRunReturn = true});
    device->callShutdown();
}
