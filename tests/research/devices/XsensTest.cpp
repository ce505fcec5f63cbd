/*
 * Tests the Xsens driver from single frames up to whole runs, against a scripted unit on a pseudo
 * terminal or against a plain pipe. Frame building and number decoding are checked without a
 * device, reading is checked by calling readMessage directly on an open line, and the rest goes
 * through init, run, stop and shutdown. Those tests look at what the unit was sent, what was
 * traced and what reached the bus. Each test gets its own bus and system state, through which
 * driver and assertions meet. Init must succeed before run can, and after shutdown run is refused.
 */
#include "research/devices/Xsens.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Time.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/DriverFixtures.hpp"
#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"
#include "support/XsensUnit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

using namespace vard::research;
using vard::research::devices::Xsens;
using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

struct XsensFixture : ::testing::Test
{
    Serializer bus;
    SystemStateMutexed systemState;
    // Declared after bus and systemState because it is built from both: members are constructed in
    // this order and destroyed in reverse, so the context never outlives what it refers to.
    BasicDeviceContext context{bus, &systemState};

    Xsens::Ptr make(const std::string& path, const std::map<std::string, std::string>& entries = {})
    {
        // Device is handed over with quotation marks around the path, as a string value, while
        // DeviceID stays a bare number. PublishesValidMeasurements expects this 5 again in the
        // published position.
        const testsupport::DriverEntries defaults = {
            {"DeviceID", "5"},
            {"Device", "\"" + path + "\""},
        };
        auto device = testsupport::makeDriver<Xsens>(context, "Xsens", "imu", defaults, entries);
        // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
        // function that returns a pointer. A null device therefore still reaches the caller.
        EXPECT_NE(device, nullptr);
        return device;
    }
};

// Returns the frame that the driver itself builds, so it can be compared with fixed bytes and with
// the support code's own xsensFrame. The payload size is narrowed to UINT16, so data must not
// exceed 65535 bytes.
Bytes xsensBuilt(UINT8 id, const Bytes& data)
{
    // Seven extra bytes cover the long form: FA FF, id, the FF marker, two length bytes and the
    // checksum. The short form needs only five, so the length returned by buildFrame cuts off the
    // rest.
    Bytes out(data.size() + 7);
    out.resize(Xsens::buildFrame(data.data(), static_cast<UINT16>(data.size()), id, out.data()));
    return out;
}

} // namespace

TEST(XsensFrameTest, FramesAndFixedPoint)
{
    EXPECT_EQ(toHex(xsensBuilt(0x30, {})), "FA FF 30 00 D1");
    EXPECT_EQ(toHex(xsensBuilt(0x10, {})), "FA FF 10 00 F1");
    EXPECT_EQ(toHex(xsensBuilt(0xD2, {0x00, 0x00, 0x0E, 0x46})), "FA FF D2 04 00 00 0E 46 D7");
    EXPECT_EQ(toHex(xsensBuilt(0xD0, {0x08, 0x16})), "FA FF D0 02 08 16 11");
    // 300 does not fit the one-byte length, so the frame takes the long form: the length byte
    // becomes FF and the real length follows, high byte first, 300 = 0x012C. The total is 300 + 7
    // = 307 bytes.
    const Bytes big(300, 0x11);
    const Bytes longForm = xsensBuilt(0x42, big);
    ASSERT_EQ(longForm.size(), 307u);
    EXPECT_EQ(toHex(Bytes(longForm.begin(), longForm.begin() + 6)), "FA FF 42 FF 01 2C");
    EXPECT_EQ(longForm, testsupport::xsensFrame(0x42, big));
    unsigned sum = 0;
    // Starts at 1 because the leading FA is not part of the checksum. The checksum byte itself is
    // summed too and must bring the total to a multiple of 256: in the first frame above, FF + 30
    // + 00 + D1 = 0x200.
    for (std::size_t i = 1; i < longForm.size(); ++i) {
        sum += longForm[i];
    }
    EXPECT_EQ(sum % 256, 0u);

    struct Case
    {
        const char* hex;
        double value;
    };
    // The fraction comes first, as 32 bits in units of 2^-32, then the signed 16-bit integer part.
    // The fraction is always added, even below zero: 80 00 00 00 FF FF is 0.5 + (-1) = -0.5, not
    // -1.5.
    const Case cases[] = {{"80 00 00 00 00 01", 1.5},
                          {"00 00 00 00 FF FF", -1.0},
                          {"80 00 00 00 FF FF", -0.5},
                          {"40 00 00 00 00 FE", 254.25},
                          {"00 00 00 00 00 5A", 90.0}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Xsens::readFP1632(fromHex(c.hex).data()), c.value) << c.hex;
        // The same table checks the support code's encoder in the other direction, because the
        // measurements sent in later tests depend on it.
        EXPECT_EQ(toHex(testsupport::xsensFP1632(c.value)), c.hex);
    }
}

TEST_F(XsensFixture, ReadsFramesFromTheLine)
{
    testsupport::XsensUnit unit;
    ASSERT_TRUE(unit.valid());
    auto device = make(unit.path(), {{"BaudRate", "230400"}});
    // The capture has to exist before open, which is where the fallback for the rejected 230400 is
    // traced.
    testsupport::TraceCapture trace;
    ASSERT_TRUE(device->open());
    EXPECT_TRUE(trace.contains("No or unsupported baudrate given. Setting baudrate to 115200."));
    EXPECT_EQ(unit.pty().outputSpeed(), static_cast<speed_t>(B115200));
    termios settings{};
    // Reads the settings back from the terminal itself, so it sees what open really applied: two
    // stop bits, eight data bits, and a VTIME of 5, which counts tenths of a second and so means
    // half a second.
    ASSERT_EQ(::tcgetattr(unit.pty().slave(), &settings), 0);
    EXPECT_TRUE(settings.c_cflag & CSTOPB);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cc[VTIME], 5);

    // Noise, then a long-form frame of 256 bytes, then a bad checksum, then
    // a frame too long for the buffer, then a good one.
    Bytes stream = {0x00, 0xFA, 0x12, 0xFF};
    const Bytes data256(256, 0x5A);
    const Bytes longFrame = testsupport::xsensFrame(0x77, data256);
    ASSERT_EQ(toHex(Bytes(longFrame.begin(), longFrame.begin() + 6)), "FA FF 77 FF 01 00");
    stream.insert(stream.end(), longFrame.begin(), longFrame.end());
    Bytes bad = testsupport::xsensFrame(0x78, {0x01, 0x02});
    // Raising only the checksum byte by one leaves length and payload intact, so the frame is read
    // to its end and fails on the comparison alone.
    bad.back() = static_cast<UINT8>(bad.back() + 1);
    stream.insert(stream.end(), bad.begin(), bad.end());
    const Bytes tooLong = testsupport::xsensFrame(0x79, Bytes(5000, 0x33));
    stream.insert(stream.end(), tooLong.begin(), tooLong.end());
    const Bytes last = testsupport::xsensFrame(0x7A, {0x09});
    stream.insert(stream.end(), last.begin(), last.end());
    unit.send(stream);

    std::vector<UINT8> buffer(Xsens::kBufferSize);
    UINT16 length = 0;
    UINT8 id = 0;
    ASSERT_TRUE(device->readMessage(buffer.data(), length, id));
    EXPECT_EQ(id, 0x77);
    EXPECT_EQ(length, 256);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 256), data256);
    EXPECT_FALSE(device->readMessage(buffer.data(), length, id));
    // The last byte of the bad frame is the checksum as received, which the trace must show. The
    // calculated value follows it in the message and is left open here.
    const Bytes wrong(bad.end() - 1, bad.end());
    EXPECT_TRUE(trace.contains("Checksum mismatch. Checksum: 0x" + toHex(wrong) + " - Calculated: 0x"))
        << trace.text();
    EXPECT_FALSE(device->readMessage(buffer.data(), length, id)) << "5000 bytes do not fit";
    // Succeeds only if the 5000 payload bytes of the rejected frame have been passed over. A
    // rejected frame costs its own call but must not take the following frame with it.
    ASSERT_TRUE(device->readMessage(buffer.data(), length, id));
    EXPECT_EQ(id, 0x7A);

    unit.send(Bytes(101, 0x00));
    EXPECT_FALSE(device->readMessage(buffer.data(), length, id));
    EXPECT_TRUE(trace.contains("Couldn't find magic word!"));

    // A silent line ends a direct read within a step's bound (shortened).
    constexpr auto kBound = std::chrono::milliseconds(300);
    device->setStepBound(kBound);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device->readMessage(buffer.data(), length, id));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower limit shows that a silent but open line is waited on for the whole bound. The two
    // seconds on top are slack for a slow machine, not part of the driver's promise.
    EXPECT_GE(took, kBound);
    EXPECT_LT(took, kBound + std::chrono::seconds(2));
}

// A line that has hung up (an unplugged adapter; here a pipe whose writer
// closed) answers every read at once with nothing: the read fails at once
// with one Error instead of spinning through a step's bound.
TEST_F(XsensFixture, HungUpLineFailsReadsAtOnce)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    auto device = make("/dev/null");
    device->adoptLine(pipeEnds[0]);
    const Bytes frame = testsupport::xsensFrame(0x7A, {0x01, 0x02});
    ASSERT_EQ(::write(pipeEnds[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    ::close(pipeEnds[1]);

    testsupport::TraceCapture trace;
    std::vector<UINT8> buffer(Xsens::kBufferSize);
    UINT16 length = 0;
    UINT8 id = 0;
    // Closing the writer does not discard what is already in the pipe, so the frame written before
    // the close must still be delivered before the end of the line counts as an error.
    ASSERT_TRUE(device->readMessage(buffer.data(), length, id));
    EXPECT_EQ(id, 0x7A);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device->readMessage(buffer.data(), length, id));
    EXPECT_FALSE(device->readMessage(buffer.data(), length, id));
    // Half of two step bounds, which reads that waited at the ended line would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Xsens::kStepBound);
    // Two reads have failed by now, yet the message appears once: the hang-up is reported for the
    // line and not for each read.
    EXPECT_EQ(trace.count("Error reading from RS232 device: the line has hung up"), 1u) << trace.text();
    device->callShutdown();
    EXPECT_EQ(device->getFd(), -1) << "the adopted line is closed";
}

// The line is read in blocks: what was read ahead of a message goes with
// its line, and a line handed in later starts with its own bytes.
TEST_F(XsensFixture, BytesReadAheadGoWithTheirLine)
{
    int first[2];
    int second[2];
    ASSERT_EQ(::pipe(first), 0);
    ASSERT_EQ(::pipe(second), 0);
    auto device = make("/dev/null");
    device->adoptLine(first[0]);
    Bytes two = testsupport::xsensFrame(0x7A, {0x01});
    const Bytes next = testsupport::xsensFrame(0x7B, {0x02});
    // Both frames go out in one write, so reading the first can already pull in the second. Frame
    // 0x7B is then pending when the line is replaced, and the next message must be 0x7C from the
    // new line.
    two.insert(two.end(), next.begin(), next.end());
    ASSERT_EQ(::write(first[1], two.data(), two.size()), static_cast<ssize_t>(two.size()));
    ::close(first[1]);

    std::vector<UINT8> buffer(Xsens::kBufferSize);
    UINT16 length = 0;
    UINT8 id = 0;
    ASSERT_TRUE(device->readMessage(buffer.data(), length, id));
    EXPECT_EQ(id, 0x7A);
    device->adoptLine(second[0]);
    const Bytes other = testsupport::xsensFrame(0x7C, {0x03});
    ASSERT_EQ(::write(second[1], other.data(), other.size()), static_cast<ssize_t>(other.size()));
    ::close(second[1]);
    ASSERT_TRUE(device->readMessage(buffer.data(), length, id));
    EXPECT_EQ(id, 0x7C);
    // The caller's buffer starts with the payload; the header and checksum are not stored in it.
    EXPECT_EQ(buffer[0], 0x03);
    device->callShutdown();
}

TEST_F(XsensFixture, ConfigurationSequence)
{
    struct Case
    {
        const char* name;
        testsupport::XsensScript script;
        std::map<std::string, std::string> entries;
        bool ok;
        std::string traced;
    };
    // Named scripts, not braces: g++ 12 takes an aggregate's default members
    // built inside the table for uninitialised in optimised builds.
    const testsupport::XsensScript standard;
    testsupport::XsensScript ack30;
    // With 29 other messages first, the acknowledgement is the 30th and still accepted. One more
    // makes it the 31st and init fails, so the pair pins the limit exactly.
    ack30.messagesBeforeConfigAck = 29;
    testsupport::XsensScript ack31;
    ack31.messagesBeforeConfigAck = 30;
    const Case cases[] = {
        {"plain", standard, {}, true, "Found Xsens: MTi-G-28A53G35, Firmware v2.3.10, S/N 00500ABC"},
        {"ack as the 30th message", ack30, {}, true, "Read message successfully."},
        {"ack as the 31st message", ack31, {}, false, "Couldn't read acknowledge byte."},
        {"scenario listed", standard, {{"XKFScenarioId", "2"}}, true, "XKF scenario Id#2 set."},
        {"scenario missing", standard, {{"XKFScenarioId", "7"}}, false, "Requested scenario Id#7 is not available. Aborting!"},
        {"two lever arms", standard, {{"LeverArmGPSX", "1.0 m"}, {"LeverArmGPSY", "2.0 m"}}, true,
         "Entering measurement mode..."},
    };
    for (const Case& c : cases) {
        testsupport::XsensUnit unit(c.script);
        ASSERT_TRUE(unit.valid());
        auto device = make(unit.path(), c.entries);
        testsupport::TraceCapture trace(TLDebug);
        EXPECT_EQ(device->callInit(), c.ok) << c.name << trace.text();
        EXPECT_TRUE(trace.contains(c.traced)) << c.name;
        // No case may send 0x68, not even the one with two lever arms: a partial lever arm is left
        // out and init still succeeds.
        EXPECT_EQ(unit.countSent(0x68), 0u) << c.name;
        // The condition groups as (scenario given and init ok) ? 1 : 0. Scenario 7 is refused
        // before anything is sent, so it expects 0 just like the cases without a scenario.
        EXPECT_EQ(unit.countSent(0x64), c.entries.count("XKFScenarioId") && c.ok ? 1u : 0u) << c.name;
        // 0x10 starts measurement mode and ends the sequence, so a failed init must not have
        // reached it.
        EXPECT_EQ(unit.countSent(0x10), c.ok ? 1u : 0u) << c.name;
        if (!c.ok) {
            EXPECT_FALSE(device->callRun()) << c.name;
        }
    }
}

TEST_F(XsensFixture, LeverArmIsSentWhenAllThreeAreGiven)
{
    testsupport::XsensUnit unit;
    ASSERT_TRUE(unit.valid());
    // Each group of four bytes is a big-endian 32-bit float, in the order X, Y, Z. The reply
    // registered below carries the same payload under the next id, 0x69.
    const Bytes arm = fromHex("3F 80 00 00 C0 00 00 00 3E 80 00 00"); // 1, -2, 0.25
    unit.answer(testsupport::xsensFrame(0x68, arm), testsupport::xsensFrame(0x69, arm));
    auto device = make(unit.path(), {{"LeverArmGPSX", "1 m"}, {"LeverArmGPSY", "-2 m"}, {"LeverArmGPSZ", "0.25 m"}});
    testsupport::TraceCapture trace(TLDebug);
    ASSERT_TRUE(device->callInit()) << trace.text();
    EXPECT_EQ(unit.countSent(0x68), 1u);
    EXPECT_TRUE(trace.contains(" - Lever arm Y : -2 m"));
}

TEST_F(XsensFixture, SilentUnitFailsTheStepInItsBound)
{
    testsupport::XsensScript script;
    script.silentOn = 0x30;
    testsupport::XsensUnit unit(script);
    ASSERT_TRUE(unit.valid());
    auto device = make(unit.path());
    constexpr auto kBound = std::chrono::milliseconds(300);
    // Must be set before callInit, since the waiting under test happens inside it.
    device->setStepBound(kBound);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device->callInit());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kBound);
    EXPECT_LT(took, kBound + std::chrono::seconds(2));
}

TEST_F(XsensFixture, PublishesValidMeasurements)
{
    testsupport::XsensUnit unit;
    ASSERT_TRUE(unit.valid());
    auto device = make(unit.path());
    ASSERT_TRUE(device->callInit());
    EXPECT_TRUE(device->callStop()) << "stop without run";
    // Attached before run, so that the very first measurement cannot slip past it.
    testsupport::BusCapture recorder(bus);
    testsupport::TraceCapture trace(TLDebug);
    ASSERT_TRUE(device->callRun());
    // A second run while running reports success and only traces the duplicate; callers need not
    // track the state themselves.
    ASSERT_TRUE(device->callRun());
    EXPECT_TRUE(trace.contains("Duplicate RUN command: "));

    testsupport::XsensSample valid;
    testsupport::XsensSample invalid;
    invalid.status = 0x00;
    testsupport::XsensSample badDate;
    badDate.month = 0;
    Bytes stream;
    const auto append = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    append(testsupport::xsensMeasurement(valid));                                          // published
    append(testsupport::xsensFrame(0x32, Bytes(84, 0)));                                    // wrong size
    append(testsupport::xsensFrame(0x42, {0x01}));                                          // other id
    append(testsupport::xsensMeasurement(invalid));                                        // filter invalid
    append(testsupport::xsensMeasurement(badDate));                                        // dropped
    valid.nanoseconds = 999;
    // A good frame comes last on purpose: the line is read in order, so once its messages arrive,
    // all the rejected frames before it have been handled too.
    append(testsupport::xsensMeasurement(valid)); // published, filter initialised again
    unit.send(stream);
    // Each accepted measurement yields one PositionWGS84 and one MeasurementList, so two good
    // frames make four messages.
    ASSERT_TRUE(recorder.waitForCount(4));
    ASSERT_TRUE(device->callStop());
    EXPECT_TRUE(trace.contains("Xsens reception thread terminated."));
    EXPECT_EQ(systemState.get(SystemState::GPS), SystemState::NOT_CONNECTED);

    const auto positions = recorder.messages<PositionWGS84>();
    const auto lists = recorder.messages<MeasurementList>();
    ASSERT_EQ(positions.size(), 2u);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(trace.contains("Data frame of Xsens has an invalid size of 84 bytes. Expected 85 bytes."));
    EXPECT_TRUE(trace.contains("Extended Kalman Filter is invalid!"));
    EXPECT_TRUE(trace.contains("Extended Kalman Filter is initialized!"));

    const PositionWGS84& p = positions[0];
    EXPECT_NEAR(p.getRollAngleInRad(), 1.5707963, 1e-7);
    EXPECT_NEAR(p.getPitchAngleInDeg(), -2.5, 1e-9);
    EXPECT_NEAR(p.getYawAngleInDeg(), 45.0, 1e-9);
    EXPECT_NEAR(p.getLatitudeInDeg(), 48.125, 1e-9);
    EXPECT_NEAR(p.getLongitudeInDeg(), 11.5, 1e-9);
    EXPECT_NEAR(p.getAltitudeInMeterMSL(), 512.25, 1e-9);
    EXPECT_EQ(p.getSource(), PositionWGS84::IMU);
    EXPECT_EQ(p.getDeviceID(), 5);
    // The course is published as NaN, meaning not known, so it cannot be mistaken for a heading of
    // 0.
    EXPECT_TRUE(std::isnan(p.getCourseAngleInRad()));
    EXPECT_EQ(vard::research::to_iso_string(p.getTimestamp()), "20260316T103507.123456");
    // 999 ns is less than one microsecond and is cut off rather than rounded up, so the time
    // prints with no fraction at all.
    EXPECT_EQ(vard::research::to_iso_string(positions[1].getTimestamp()), "20260316T103507");

    const MeasurementList& list = lists[0];
    ASSERT_EQ(list.size(), 8u);
    const Measurement::Key keys[] = {Measurement::LongitudinalAcceleration, Measurement::CrossAcceleration,
                                     Measurement::VerticalAcceleration,     Measurement::RollRate,
                                     Measurement::PitchRate,                Measurement::YawRate,
                                     Measurement::RollAngle,                Measurement::PitchAngle};
    // Pairs with keys by index, so both arrays must keep the order of the published list. Angles
    // are in radians here: -2.5 degrees is about -0.0436.
    const double values[] = {0.5, -1.25, 9.8125, 0.0625, -0.125, 0.25, 1.5707963267948966, -2.5 * M_PI / 180.0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(list.getList()[i].getKey(), keys[i]) << i;
        EXPECT_NEAR(list.getList()[i].getValue(), values[i], 1e-9) << i;
    }
    // Both messages of one measurement carry the same time, which lets a receiver match them.
    EXPECT_EQ(list.getTimestamp().getEquivalentUTC(), p.getTimestamp());
}

TEST_F(XsensFixture, StopEndsTheThreadOfASilentUnit)
{
    testsupport::XsensUnit unit;
    ASSERT_TRUE(unit.valid());
    auto device = make(unit.path());
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(device->callStop());
    // Half the step bound that a stop waiting for the silent read would sit out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Xsens::kStepBound / 2);
    EXPECT_FALSE(device->isRunning());
    // Stop ends only the reception, so run works again without another init. Shutdown closes the
    // line, and from then on run fails.
    ASSERT_TRUE(device->callRun()) << "the line stays open";
    device->callShutdown();
    EXPECT_EQ(device->getFd(), -1);
    EXPECT_FALSE(device->callRun()) << "shut down";
}

TEST_F(XsensFixture, PassesTheLifecycleCheck)
{
    testsupport::XsensUnit unit;
    ASSERT_TRUE(unit.valid());
    unit.play([](std::size_t) { return testsupport::xsensMeasurement(testsupport::XsensSample()); },
              std::chrono::milliseconds(10), 100000);
    testsupport::LifecycleOptions options;
    // release() gives up ownership before Device::Ptr takes it, so the device has one owner
    // throughout.
    options.make = [&] { return Device::Ptr(make(unit.path()).release()); };
    options.whileRunning = [&](Device&) {
        // Created while the device runs, so it counts only messages of the current run and not
        // leftovers of an earlier one.
        testsupport::BusCapture recorder(bus);
        EXPECT_TRUE(recorder.waitForCount(2));
    };
    testsupport::checkLifecycle(options);
}

TEST_F(XsensFixture, StopThroughTheManagerRestartsNothing)
{
    testsupport::XsensUnit unit;
    ASSERT_TRUE(unit.valid());
    auto device = make(unit.path(), {{"WithAutomaticRestart", "true"}});
    ASSERT_TRUE(device->callInit());
    device->signalStartupCompleted();
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(device->callStop());
    EXPECT_EQ(systemState.get(SystemState::GPS), SystemState::NOT_CONNECTED);
    // A requested stop must not look like a lost device: even with automatic restart enabled, no
    // restart is asked for and the device falls back to initialised, ready for another run.
    EXPECT_FALSE(device->isRestartRequested());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    device->callShutdown();
}

TEST_F(XsensFixture, TwentyStartsOfAFiftyHertzUnitLoseNothingFromTheStartOn)
{
    testsupport::XsensUnit unit;
    ASSERT_TRUE(unit.valid());
    auto device = make(unit.path());
    // Each measurement's altitude is its number.
    testsupport::NumberedPublications published(bus, 5, testsupport::altitudeNumberOf);
    ASSERT_TRUE(device->callInit());
    testsupport::PeriodicSender sender(std::chrono::milliseconds(20), [&unit](std::uint64_t n) {
        testsupport::XsensSample sample;
        sample.altitude = static_cast<double>(n);
        // Moves the time on by one millisecond per measurement and wraps every 1000, so the value
        // stays below one second: n = 1234 gives 234000000.
        sample.nanoseconds = static_cast<std::uint32_t>((n * 1000000) % 1000000000);
        unit.send(testsupport::xsensMeasurement(sample));
    });
    testsupport::checkStartsLoseNothing(*device, sender, published);
    device->callShutdown();
}
