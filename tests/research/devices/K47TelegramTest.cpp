/*
 * Checks the K47 messages byte by byte: the request that is sent, the full and compact telegrams
 * that are read, and the rule that finds gaps in their counters. Requests are compared with
 * literal bytes. Telegrams come from the test builders, are read into their structures and then
 * compared through fields and the text dump, and a length that is too short must throw.
 */
#include "research/devices/K47Telegram.hpp"

#include "research/runtime/Exception.hpp"
#include "support/Hex.hpp"
#include "support/K47TelegramBuilder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vard::research;
using vard::research::devices::K47CompactTelegram;
using vard::research::devices::K47DataRequest;
using vard::research::devices::K47FullTelegram;

namespace {

std::string k47RequestHex(const K47DataRequest::Bytes& t, std::size_t from, std::size_t n)
{
    // The caller keeps from + n within the request, since the iterators are not checked here.
    return testsupport::toHex(std::vector<std::uint8_t>(t.begin() + from, t.begin() + from + n));
}

const UINT8* k47Bytes(const std::string& s) { return reinterpret_cast<const UINT8*>(s.data()); }

} // namespace

TEST(K47DataRequestTest, GoldenBytes)
{
    const K47DataRequest::Bytes t = K47DataRequest::build(0);
    // 47 bytes of head, 1440 records of 10 bytes and 7 closing bytes make 14454. The head carries
    // the same number in bytes 4 and 5: 76 38 is 0x3876 in little-endian order, which is 14454.
    ASSERT_EQ(t.size(), 14454u);
    EXPECT_EQ(k47RequestHex(t, 0, 47), "54 45 53 54 76 38 00 00 00 00 00 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 "
                                       "13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27");
    for (std::size_t k = 0; k < 1440; ++k) {
        // An assertion, so that a shifted table stops at its first wrong record and does not
        // report up to 1440 of them.
        ASSERT_EQ(k47RequestHex(t, 47 + 10 * k, 10), "0F 00 00 00 00 00 00 00 0F 00") << "record " << k;
    }
    EXPECT_EQ(k47RequestHex(t, 14447, 7), "19 00 00 00 B8 0B 00");
}

TEST(K47DataRequestTest, CounterByteIsTheCountersLowByte)
{
    // The counter's value is taken before it is incremented: request n
    // (from 1) carries n - 1, so the 257th carries 0 again.
    const struct
    {
        UINT32 counter;
        UINT8 expected;
    } cases[] = {{0, 0x00}, {1, 0x01}, {255, 0xFF}, {256, 0x00}, {257, 0x01}, {0x12345678, 0x78}};
    // One request is reused for the whole table, so each setCounter() must fully replace the value
    // before it. Comparing it with a freshly built request also shows that no byte other than the
    // counter at offset 6 was touched.
    K47DataRequest::Bytes t = K47DataRequest::build(0);
    for (const auto& c : cases) {
        K47DataRequest::setCounter(t, static_cast<UINT8>(c.counter & 0xFF));
        EXPECT_EQ(t[6], c.expected) << c.counter;
        EXPECT_EQ(K47DataRequest::build(static_cast<UINT8>(c.counter & 0xFF)), t) << c.counter;
    }
}

TEST(K47FullTelegramTest, ReadsEveryFieldAndDumpsTheLabelledLines)
{
    testsupport::K47FullLayout layout;
    layout.counter = 77;
    layout.timestamp = 123456;
    // Above 2147483647, the largest signed 32-bit value, so the dump shows the right number only
    // if the field is read as unsigned. The negative agvH and sensorsHeight check the opposite for
    // signed fields.
    layout.epochTime = 3900000000u;
    layout.millisecs = 999;
    layout.agvH = -13;
    layout.scanStartAngle = 90000;
    layout.sensorsHeight = -20;
    layout.distance.assign(1440, 15);
    layout.distance[1439] = 0xFFFFFFFFu;
    layout.extra.assign(1440, 7);
    layout.echo.assign(1440, 0xFFFF);
    const std::string bytes = testsupport::k47FullTelegram(layout);
    K47FullTelegram t;
    t.read(k47Bytes(bytes), static_cast<UINT32>(bytes.size()));
    EXPECT_EQ(t.message_length, 14460);
    EXPECT_EQ(t.point_distance[0], 15u);
    EXPECT_EQ(t.point_distance[1439], 0xFFFFFFFFu);
    EXPECT_EQ(t.point_extra[700], 7u);
    EXPECT_EQ(t.point_echo[1439], 0xFFFF);

    std::string dump;
    t.appendDump(dump);
    // The header is the marker TEST read as a little-endian number: 54 45 53 54 gives 0x54534554,
    // or 1414743380. The three point arrays do not appear in the dump, so they are checked through
    // the fields above.
    EXPECT_EQ(dump, "header: 1414743380\n"
                    "message_length: 14460\n"
                    "message_counter: 77\n"
                    "timestamp: 123456\n"
                    "agv_epoch_time: 3900000000\n"
                    "agv_millisecs: 999\n"
                    "agv_x: 11\n"
                    "agv_y: 12\n"
                    "agv_h: -13\n"
                    "sensor_x: 2500\n"
                    "sensor_y: -1500\n"
                    "sensor_h: 9000\n"
                    "omega: 1800\n"
                    "v_x_agv: 21\n"
                    "v_y_agv: 22\n"
                    "v_x_sensor: 3000\n"
                    "v_y_sensor: 4000\n"
                    "steering_angle: -450\n"
                    "wheel_speed: 33\n"
                    "scan_start_angle: 90000\n"
                    "sensors_height: -20\n");

    // The bytes are complete and just the stated length is one short, which shows that read() goes
    // by the length it is given.
    EXPECT_THROW(t.read(k47Bytes(bytes), 14459), exception::TruncatedDataException);
}

TEST(K47CompactTelegramTest, ReadsTheFieldsAndDumpsTheCrcInHex)
{
    testsupport::K47CompactLayout layout;
    // Longer than the fields need, so the read must accept bytes after the crc.
    layout.length = 60;
    layout.counter = 4;
    layout.crc = 0x0B;
    const std::string bytes = testsupport::k47CompactTelegram(layout);
    K47CompactTelegram t;
    t.read(k47Bytes(bytes), static_cast<UINT32>(bytes.size()));
    std::string dump;
    t.appendDump(dump);
    EXPECT_EQ(dump, "header: 1414743380\n"
                    "message_length: 60\n"
                    "message_counter: 4\n"
                    "timestamp: 1000\n"
                    "agv_x: 11\n"
                    "agv_y: 12\n"
                    "agv_h: 13\n"
                    "sensor_x: 2500\n"
                    "sensor_y: -1500\n"
                    "sensor_h: 9000\n"
                    "omega: 1800\n"
                    "v_x_agv: 21\n"
                    "v_y_agv: 22\n"
                    "v_x_sensor: 3000\n"
                    "v_y_sensor: 4000\n"
                    "steering_angle: -450\n"
                    "wheel_speed: 33\n"
                    "crc: 0x0B\n");
    // The length passed in decides here, not the 60 in the telegram's own length field: 48 bytes
    // do not hold all the fields.
    EXPECT_THROW(t.read(k47Bytes(bytes), 48), exception::TruncatedDataException);
}

TEST(K47TelegramTest, CounterGaps)
{
    const struct
    {
        UINT32 last;
        UINT32 current;
        bool gap;
    } cases[] = {{0, 1, false}, {0, 2, true}, {3, 4, false}, {3, 5, true}, {3, 3, true},
                 {9, 0, false}, {0xFFFFFFFFu, 0, false}, {0xFFFFFFFEu, 0xFFFFFFFFu, false}};
    // The next number is no gap, and neither is a current value of 0, whether the counter wrapped
    // from 0xFFFFFFFF or began again after 9. A repeated number (3 after 3) counts as a gap just
    // as a skipped one does (5 after 3).
    for (const auto& c : cases) {
        EXPECT_EQ(devices::k47::isCounterGap(c.last, c.current), c.gap) << c.last << " -> " << c.current;
    }
}
