/*
 * Feeds built telegrams straight into K47FullDecoder, without a network, and checks what reaches
 * the bus. An accepted telegram yields a vehicle state, a scan and a measurement list in that
 * order; from the second one on, a log message with interval statistics follows the state. The
 * decoder remembers the last counter and the timing between calls, so tests must number telegrams
 * consecutively from 1 unless they want a gap warning. A manual clock makes the intervals exact.
 */
#include "research/devices/K47FullDecoder.hpp"

#include "research/messages/DataType.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "support/BusCapture.hpp"
#include "support/K47TelegramBuilder.hpp"
#include "support/ManualClock.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

using namespace vard::research;
using vard::research::devices::K47FullDecoder;
using testsupport::K47FullLayout;

namespace {

double k47Rad(double degrees) { return degrees * std::numbers::pi / 180.0; }

// A decoder over its own bus and a clock that moves 125 ms per telegram.
struct K47FullDecoderFixture : ::testing::Test
{
    // The order matters: the recorder and decoder are built on the bus, and the decoder also takes
    // its time from the clock, so both must exist before it.
    Serializer bus;
    testsupport::BusCapture recorder{bus};
    testsupport::ManualClock clock;
    K47FullDecoder decoder{bus, "K47DataListener", clock.function()};

    K47FullDecoderFixture()
    {
        decoder.setDeviceID(7);
        decoder.setLongName("K47DataListener \"listener\"");
        decoder.setDumpOutput(nullptr);
    }
    void decode(const K47FullLayout& layout)
    {
        const std::string t = testsupport::k47FullTelegram(layout);
        // The length is passed as 16 bits, so a built telegram must not exceed 65535 bytes.
        decoder.readAndDecodeMessage(reinterpret_cast<const UINT8*>(t.data()), static_cast<UINT16>(t.size()));
        // Advancing after the call lets the first telegram see the clock's initial time and the
        // next one a time 125 ms later.
        clock.advance(boost::posix_time::milliseconds(125));
    }
    // Expects exactly one message of type T. With none it records the failure and returns a
    // default T, so the caller's checks still run; with several it returns the first.
    template <class T>
    T only() const
    {
        const std::vector<T> all = recorder.messages<T>();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? T() : all.front();
    }
};

// Counts the writes that reach an unbuffered stream.
struct K47WriteCounter
{
    std::string text;
    int writes = 0;
    // Callback for fopencookie; self is the pointer given to open(). Returning n reports all bytes
    // as accepted, since a smaller value would count as a write error.
    static ssize_t write(void* self, const char* data, size_t n)
    {
        auto* counter = static_cast<K47WriteCounter*>(self);
        counter->text.append(data, n);
        ++counter->writes;
        return static_cast<ssize_t>(n);
    }
    // The stream keeps a pointer to this object, so the object must stay in place until the stream
    // is closed.
    std::FILE* open()
    {
        cookie_io_functions_t io{};
        io.write = &K47WriteCounter::write;
        std::FILE* f = fopencookie(this, "w", io);
        // With a buffer, stdio could merge several writes into one callback and falsify the count.
        // The mode has to be set before the first output.
        setvbuf(f, nullptr, _IONBF, 0);
        return f;
    }
};

} // namespace

// Decodes one default telegram and follows its values through all three published messages,
// including unit conversion, timestamps and the stored types.
TEST_F(K47FullDecoderFixture, DecodesVehicleStateScanAndList)
{
    K47FullLayout layout; // start angle 0, timestamp 1000, wall clock 0 s + 500 ms
    const std::string bytes = testsupport::k47FullTelegram(layout);
    decode(layout);

    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, DataTypeVehicleStateBasic);
    EXPECT_TRUE(dynamic_cast<const Scan*>(records[1].message.get()) != nullptr);
    EXPECT_TRUE(dynamic_cast<const MeasurementList*>(records[2].message.get()) != nullptr);
    for (const auto& r : records) {
        EXPECT_EQ(r.deviceId, 7);
    }

    const Scan scan = only<Scan>();
    // The telegram's timestamp of 1000 ms is the middle of the 125 ms scan. Half a scan is 62.5
    // ms, giving 937.5 and 1062.5, of which the whole milliseconds remain.
    EXPECT_EQ(scan.getStartTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(937));
    EXPECT_EQ(scan.getEndTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(1062));
    EXPECT_EQ((scan.getEndTimestamp().getEquivalentUTC() - scan.getStartTimestamp().getEquivalentUTC()),
              boost::posix_time::milliseconds(125));
    EXPECT_EQ(scan.getScanNumber(), 1);
    ASSERT_EQ(scan.getNumPoints(), 1440u);
    const struct
    {
        UINT32 index;
        UINT32 offsetUs;
    } points[] = {{0, 0}, {1, 86}, {36, 3125}, {720, 62500}, {1439, 124913}};
    // A scan's 125000 us are spread over 1440 points and fractions are cut off: point 1 lies at
    // 86.8 us and gets 86, point 1439 at 124913.2 and gets 124913.
    for (const auto& p : points) {
        const ScanPoint& point = scan.getPoint(p.index);
        EXPECT_EQ(point.getTimeOffsetTotalMicroseconds(), p.offsetUs) << p.index;
        // Points keep their angle in [-pi, pi).
        EXPECT_NEAR(std::remainder(point.getHAngle() - k47Rad(p.index * 0.25), 2 * std::numbers::pi), 0.0, 1e-5)
            << p.index;
        // Distances arrive in millimetres and are published in metres: point 36 has 1036 mm, so
        // 1.036 m.
        EXPECT_NEAR(point.getDist(), (1000 + p.index) * 0.001, 1e-5) << p.index;
        EXPECT_FLOAT_EQ(point.getEchoWidth(), static_cast<float>(p.index % 4096) / 4096.0f) << p.index;
        EXPECT_EQ(point.getDeviceID(), 7);
        EXPECT_EQ(point.getChannel(), 0);
    }
    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    const ScannerInfo& info = scan.getScannerInfos().front();
    EXPECT_EQ(info.getScannerType(), 84);
    // One turn in 125 ms is 8 turns per second.
    EXPECT_FLOAT_EQ(info.getScanFrequency(), 8.0f);
    EXPECT_FLOAT_EQ(info.getStartAngle(), 0.0f);
    // Unlike the point angles, the end angle is not wrapped: it stays at 359.75 degrees.
    EXPECT_NEAR(info.getEndAngle(), k47Rad(1439 * 0.25), 1e-5);
    EXPECT_EQ(info.getScanNumber(), 1);
    EXPECT_EQ(info.getDeviceID(), 7);
    ASSERT_EQ(info.getResolutionMap().size(), 1u);
    EXPECT_NEAR(info.getResolutionMap().front().second, k47Rad(0.25), 1e-7);
    EXPECT_EQ(info.getStartTimestamp(), scan.getStartTimestamp().getEquivalentUTC());
    EXPECT_EQ(info.getDeviceEndTimestamp(), scan.getEndTimestamp().getEquivalentUTC());

    const VehicleStateBasic state = only<VehicleStateBasic>();
    EXPECT_DOUBLE_EQ(state.getX(), 2.5);
    EXPECT_DOUBLE_EQ(state.getY(), -1.5);
    EXPECT_DOUBLE_EQ(state.getZ(), 1.75);
    EXPECT_NEAR(state.getCourseAngle(), k47Rad(90.0), 1e-5);
    EXPECT_NEAR(state.getSteerAngle(), k47Rad(-4.5), 1e-6);
    EXPECT_FLOAT_EQ(state.getVelocity(), 5.0f);
    EXPECT_NEAR(state.getYawRate(), k47Rad(18.0), 1e-6);
    // State and scan from one telegram carry the same time and scan number, which lets a receiver
    // pair them.
    EXPECT_EQ(state.getTimestamp(), scan.getTimestamp());
    EXPECT_EQ(state.getCorrespondingScanNumber(), 1u);

    const MeasurementList list = only<MeasurementList>();
    EXPECT_EQ(list.getGroupName(), "K47ECU");
    EXPECT_EQ(list.getListName(), "K47ECU");
    ASSERT_EQ(list.size(), 7u);
    const Measurement::Key keys[] = {Measurement::BLOB,         Measurement::Altitude,        Measurement::SystemCountScan,
                                     Measurement::ScanNumber,   Measurement::NTPSeconds,      Measurement::NTPMilliseconds,
                                     Measurement::DateAndTime};
    // The position of the entries is part of the check, not just their presence.
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(list.getList()[i].getKey(), keys[i]) << i;
    }
    EXPECT_TRUE(list.get(Measurement::BLOB).getAs<std::string>() == bytes);
    EXPECT_DOUBLE_EQ(list.get(Measurement::Altitude).getAs<double>(), 1.75);
    EXPECT_EQ(list.get(Measurement::SystemCountScan).getAs<UINT32>(), 1000u);
    EXPECT_TRUE(list.get(Measurement::SystemCountScan).isOfType<UINT32>());
    EXPECT_TRUE(list.get(Measurement::ScanNumber).isOfType<UINT16>());
    EXPECT_TRUE(list.get(Measurement::NTPMilliseconds).isOfType<UINT16>());
    EXPECT_EQ(list.get(Measurement::ScanNumber).getAs<UINT16>(), 1);
    EXPECT_EQ(list.get(Measurement::NTPSeconds).getAs<UINT32>(), 0u);
    EXPECT_EQ(list.get(Measurement::NTPMilliseconds).getAs<UINT16>(), 500);
    // The date is derived from the two NTP fields. NTP counts from 1 January 1900, so 0 s and 500
    // ms give half a second after that midnight.
    EXPECT_EQ(list.get(Measurement::DateAndTime).getAs<std::string>(), "19000101T000000.500000");
    // The list carries the telegram's own 1000 ms, not the start of the scan at 937 ms.
    EXPECT_EQ(list.getTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(1000));
    EXPECT_EQ(list.getTimestamp().getEquivalentUTC(), scan.getTimestamp());
    EXPECT_EQ(list.getDeviceID(), 7);
}

// The limit lies between 15 and 16 mm: 15 is left out, 16 is kept. A scan without points is still
// published together with its scanner info.
TEST_F(K47FullDecoderFixture, PointsOfFifteenMillimetresAreLeftOutButTheScanIsPublished)
{
    K47FullLayout layout;
    layout.distance.assign(1440, 15);
    layout.distance[10] = 16;
    decode(layout);
    const Scan scan = only<Scan>();
    ASSERT_EQ(scan.getNumPoints(), 1u);
    // The surviving point moves to index 0 but keeps the angle of its beam: beam 10 at 0.25
    // degrees per step is 2.5 degrees.
    EXPECT_NEAR(scan.getPoint(0).getHAngle(), k47Rad(2.5), 1e-5);

    recorder.clear();
    layout.distance.assign(1440, 15);
    // The next consecutive number avoids a gap warning.
    layout.counter = 2;
    decode(layout);
    const Scan empty = recorder.messages<Scan>().at(0);
    EXPECT_EQ(empty.getNumPoints(), 0u);
    EXPECT_EQ(empty.getScannerInfos().size(), 1u);
}

TEST_F(K47FullDecoderFixture, StatisticsFromTheSecondTelegramInPublicationOrder)
{
    testsupport::TraceCapture trace(TLWarning);
    for (UINT32 counter : {1u, 2u, 3u}) {
        K47FullLayout layout;
        layout.counter = counter;
        // Device timestamps advance by the same 125 ms as the manual clock: 1000, 1125, 1250.
        layout.timestamp = 1000 + 125 * (counter - 1);
        decode(layout);
    }
    std::vector<std::string> order;
    for (const auto& r : recorder.records()) {
        order.push_back(dataTypeToString(r.type));
    }
    const std::vector<LogMsg> logs = recorder.messages<LogMsg>();
    ASSERT_EQ(logs.size(), 2u);
    // Records 0 to 2 belong to the first telegram and record 3 is the second one's state, so the
    // log message comes directly after the state.
    EXPECT_EQ(recorder.records()[4].type, logs[0].getDataType()) << ::testing::PrintToString(order);
    EXPECT_EQ(recorder.records()[0].type, DataTypeVehicleStateBasic);
    EXPECT_EQ(recorder.records()[3].type, DataTypeVehicleStateBasic);
    // The first telegram has no predecessor to measure an interval from and yields 3 messages; the
    // other two yield 4 each, 11 in total.
    EXPECT_EQ(recorder.size(), 11u);
    EXPECT_EQ(logs[0].getMsg(), "Min: 0.125s, avg: 0.125s, max: 0.125s.\n");
    EXPECT_EQ(logs[0].getLevel(), TLDebug);
    EXPECT_EQ(trace.text(), "");
    EXPECT_EQ(decoder.getLastCounter(), 3u);
}

TEST_F(K47FullDecoderFixture, CounterGapWarnsAndDecodesAsUsual)
{
    testsupport::TraceCapture trace(TLWarning);
    K47FullLayout layout;
    layout.counter = 3;
    decode(layout);
    // The last counter starts at 0, so a first telegram numbered 3 already counts as a gap.
    EXPECT_TRUE(trace.contains("Did we miss something? 0, current message number 3"));
    trace.clear();
    layout.counter = 5;
    decode(layout);
    // Comparing the whole list of lines also proves that the gap is reported once.
    EXPECT_EQ(trace.lines(), std::vector<std::string>{"Warning\tDid we miss something? 3, current message number 5"});
    EXPECT_EQ(recorder.messages<Scan>().size(), 2u);
    EXPECT_EQ(recorder.messages<Scan>().back().getScanNumber(), 5);
}

TEST_F(K47FullDecoderFixture, StartAngleOutsideTheScannerRangesDropsTheTelegram)
{
    testsupport::TraceCapture trace(TLWarning);
    K47FullLayout layout;
    // Angles are in thousandths of a degree. Starting at 180 degrees, the last of 1440 points lies
    // 359.75 degrees further on.
    layout.scanStartAngle = 180000; // ends at 539.75 degrees: still valid
    decode(layout);
    ASSERT_EQ(recorder.messages<Scan>().size(), 1u);
    EXPECT_NEAR(recorder.messages<Scan>()[0].getScannerInfos()[0].getStartAngle(), std::numbers::pi, 1e-5);
    EXPECT_EQ(trace.text(), "");

    // 180.25 degrees is the first quarter-degree step beyond the accepted start, with its end at
    // 540. The last value exceeds the signed 32-bit range and must be dropped too, not turn into a
    // negative angle.
    for (UINT32 angle : {180250u, 359999u, 4000000000u}) {
        recorder.clear();
        trace.clear();
        layout.scanStartAngle = angle;
        ++layout.counter;
        decode(layout);
        EXPECT_EQ(recorder.size(), 0u) << angle;
        EXPECT_TRUE(trace.contains("dropped")) << angle;
    }
    // The three bad angles are counted; the valid telegram before them is not.
    EXPECT_EQ(decoder.getDroppedCount(), 3u);
}

TEST_F(K47FullDecoderFixture, DumpIsOneWritePerTelegram)
{
    K47WriteCounter counter;
    std::FILE* out = counter.open();
    ASSERT_NE(out, nullptr);
    decoder.setDumpOutput(out);
    decode(K47FullLayout());
    K47FullLayout second;
    second.counter = 2;
    decode(second);
    // The stream must be closed while counter still exists, because it writes through a pointer to
    // it.
    std::fclose(out);
    EXPECT_EQ(counter.writes, 2);
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Splits at line feeds; text after the last one would not be counted as a line.
    for (std::size_t end; (end = counter.text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(counter.text.substr(at, end - at));
    }
    // 42 lines are 21 per telegram: index 20 ends the first dump, and index 23 is the third line
    // of the second, matching index 2 in the first.
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0], "header: 1414743380");
    EXPECT_EQ(lines[2], "message_counter: 1");
    EXPECT_EQ(lines[20], "sensors_height: 1750");
    EXPECT_EQ(lines[23], "message_counter: 2");
}
