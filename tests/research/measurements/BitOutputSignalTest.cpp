/*
 * Checks the output signal's duty cycle rules and the byte form of its list. A signal stores a
 * duty cycle, but its level decides whether getDutyCycle() reports that value or a fixed one, so
 * tests of the stored value first select level 5 or 14. List bodies travel through streamBody and
 * streamRead and are compared with hex text. Writing puts the reported value in the body and
 * reading stores it, so a fixed value can become the stored one after a round trip.
 */
#include "research/measurements/BitOutputSignal.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {
// NTP form of 2000-01-01 00:00:00 UTC: seconds 0xBC17C200, then a fraction of 0.
const std::string kOutputY2000Bytes = "BC 17 C2 00 00 00 00 00";
}

TEST(BitOutputSignalTest, DefaultsAndInit)
{
    const BitOutputSignal signal;
    EXPECT_EQ(signal.getName(), "(undefined)");
    EXPECT_EQ(signal.getLevel(), 10u);
    EXPECT_FLOAT_EQ(signal.getDutyCycle(), 0.0f);
    EXPECT_FALSE(signal.isBeeper());
    EXPECT_FALSE(signal.isInverseLogic());

    BitOutputSignal other(4, "horn", BitOutputSignal::Level5, true);
    other.setDutyCycle(0.7f);
    // Level 14 reports the stored duty cycle, so the 0 expected below shows that init() discards
    // the 0.7 set before. The mask follows the new bit: 1 << 6 = 0x40.
    other.init(6, "lamp", BitOutputSignal::Level14, false);
    EXPECT_EQ(other.getMask(), 0x40u);
    EXPECT_EQ(other.getName(), "lamp");
    EXPECT_FLOAT_EQ(other.getDutyCycle(), 0.0f);
}

TEST(BitOutputSignalTest, LevelTableOfDutyCycleAndBeeper)
{
    struct Row {
        UINT32 level;
        float dutyCycle;
        bool beeper;
    };
    // The stored duty cycle is 0.75 throughout: levels 5 and 14 report it.
    const Row rows[] = {{0, 0.0f, true},   {1, 1.0f, true},   {2, 0.0f, true},   {3, 0.4f, true},
                        {4, 1.0f, true},   {5, 0.75f, false}, {6, 0.2f, true},   {7, 0.2f, true},
                        {8, 0.5f, true},   {9, 0.0f, false},  {10, 0.0f, false}, {11, 1.0f, false},
                        {12, 0.2f, false}, {13, 0.5f, false}, {14, 0.75f, false}, {15, 0.0f, false},
                        {0xFFFF, 0.0f, false}};
    BitOutputSignal signal;
    // 0.75 equals none of the fixed values in the table, so a row that yields it must be reading
    // the stored value. Level 14 comes after several fixed levels and still yields it, which shows
    // that setLevel() leaves the stored value alone.
    signal.setDutyCycle(0.75f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        signal.setLevel(static_cast<BitOutputSignal::SignalLevel>(row.level));
        EXPECT_FLOAT_EQ(signal.getDutyCycle(), row.dutyCycle);
        EXPECT_EQ(signal.isBeeper(), row.beeper);
    }
}

TEST(BitOutputSignalTest, DutyCycleIsClamped)
{
    // Level 5 is needed here: at a level with a fixed duty cycle the clamped value could not be
    // seen.
    BitOutputSignal signal(0, "x", BitOutputSignal::Level5, false);
    signal.setDutyCycle(1.5f);
    EXPECT_FLOAT_EQ(signal.getDutyCycle(), 1.0f);
    signal.setDutyCycle(-0.1f);
    EXPECT_FLOAT_EQ(signal.getDutyCycle(), 0.0f);
}

TEST(BitOutputSignalTest, GoldenBytesRoundTripAndReplacement)
{
    BitOutputSignalList list;
    EXPECT_EQ(list.getDataType(), DataTypeBitOutputList);
    EXPECT_EQ(list.getSerializedSize(), 13u);
    list.setTimestamp(DeviceSpecificTime(boost::posix_time::seconds(1), ptime(boost::gregorian::date(2000, 1, 1))));
    list.push_back(BitOutputSignal(1, "h", BitOutputSignal::Level3, true));
    const std::vector<UINT8> body = streamBody(list);
    // Level 3 writes its fixed 0.4 (3E CC CC CD).
    const std::string bytes = kOutputY2000Bytes + " 00 00 00 00 01 00 00 00 01 68 01 00 03 3E CC CC CD 01";
    // After the 13 bytes of time, carried value and count come the name length and "h" (5 bytes),
    // bit 1, level 3 in two bytes, the duty cycle as a four-byte float and the inverse flag, 26
    // bytes in total.
    EXPECT_EQ(toHex(body), bytes);
    EXPECT_EQ(list.getSerializedSize(), body.size());

    BitOutputSignalList back;
    // Two signals are held beforehand, so a size of 1 after the read shows replacement rather than
    // appending.
    back.push_back(BitOutputSignal());
    back.push_back(BitOutputSignal());
    ASSERT_TRUE(streamRead(back, body, DataTypeBitOutputList));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].getLevel(), 3u);
    EXPECT_TRUE(back[0].isInverseLogic());
    EXPECT_EQ(back[0].getMask(), 2u);
    // The fixed value read back became the stored one.
    back[0].setLevel(BitOutputSignal::Level5);
    EXPECT_FLOAT_EQ(back[0].getDutyCycle(), 0.4f);

    // A duty cycle beyond 1 in a body is clamped; an input-list header reads nothing.
    const std::string high = kOutputY2000Bytes + " 00 00 00 00 01 00 00 00 00 00 00 05 40 00 00 00 00";
    // The body carries 40 00 00 00, the float 2.0, at level 5, where the stored value is visible.
    ASSERT_TRUE(streamRead(back, fromHex(high), DataTypeBitOutputList));
    EXPECT_FLOAT_EQ(back[0].getDutyCycle(), 1.0f);
    EXPECT_TRUE(streamRead(back, fromHex(bytes), DataTypeBitInputList));
    // Level 5 is from the previous body; the body just offered holds level 3, so the list was left
    // untouched.
    EXPECT_EQ(back[0].getLevel(), 5u);
}

// A damaged body fails the stream and keeps the signals read before the
// damage.
TEST(BitOutputSignalTest, DamagedBodiesFailAndKeepTheSignalsReadBefore)
{
    struct Case {
        std::string body;
        std::size_t signals;
    };
    // The second body claims 0x00FFFFFF signals but has 12 bytes after the count, exactly one
    // signal with an empty name. The third stops after two of the four duty cycle bytes, and the
    // last gives a name length of 0x7FFFFFFF.
    const std::vector<Case> cases = {
        {"", 0},
        // A count far beyond the body: the one signal the body holds.
        {kOutputY2000Bytes + " 00 00 FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00", 1},
        {kOutputY2000Bytes + " 00 00 00 00 01 00 00 00 01 68 01 00 03 3E CC", 0},
        {kOutputY2000Bytes + " 00 00 00 00 01 7F FF FF FF 68 01 00 03 3E CC CC CD 01", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TraceCapture trace;
        BitOutputSignalList list;
        EXPECT_FALSE(streamRead(list, fromHex(c.body), DataTypeBitOutputList));
        EXPECT_TRUE(trace.contains("Error\t"));
        EXPECT_EQ(list.size(), c.signals);
    }
}
