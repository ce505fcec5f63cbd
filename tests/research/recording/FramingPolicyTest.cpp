/*
 * Checks how a FramingPolicy is read, written, compared and asked whether a data type from a
 * device is a trigger. Most tests write a policy as hex text, turn it into an object with
 * fromBytes and compare behaviour or bytes against the default policy. Reading and writing are
 * covered for streams and raw buffers, and reading also through a BodyReader, with damaged input
 * reported differently by stream and reader.
 */
#include "research/recording/FramingPolicy.hpp"

#include "support/Hex.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// One flag byte, a two-byte count with the high byte first, then three bytes per entry: data type,
// high byte first, and device, where FF matches any device. Eight entries make 3 + 8 * 3 = 27
// bytes.
const char* const kDefaultHex =
    "01 00 08 22 00 FF 22 03 FF 22 04 FF 22 05 FF 22 07 FF 22 08 FF 22 09 FF 61 20 FF";

// Uses the reading form that throws on damaged bytes, so a mistyped hex text fails the test
// instead of giving a half-read policy.
FramingPolicy fromBytes(const std::string& hexText)
{
    FramingPolicy p;
    const auto bytes = fromHex(hexText);
    BodyReader in(bytes.data(), bytes.size());
    p.read(in);
    return p;
}

std::string serialize(const FramingPolicy& p)
{
    std::ostringstream os;
    p.write(os);
    return os.str();
}

} // namespace

TEST(FramingPolicyTest, DefaultPolicyBytesRoundTrip)
{
    const FramingPolicy def;
    EXPECT_EQ(def.getSerializedSize(), 27u);
    EXPECT_EQ(toHex(serialize(def)), toHex(fromHex(kDefaultHex)));
    EXPECT_EQ(testsupport::RecordingBuilder::defaultPolicyBytes(), fromHex(kDefaultHex));

    std::istringstream is(serialize(def));
    // Starts with the flag off and an empty table, so equality with the default afterwards can
    // only come from the read.
    FramingPolicy back = fromBytes("00 00 00");
    back.read(is, UmboDataHeader());
    EXPECT_FALSE(is.fail());
    EXPECT_TRUE(back == def);
    EXPECT_TRUE(back.getTriggerBelongsToNewFrame());
    EXPECT_EQ(def.getDataType(), DataTypeUndefined);
}

TEST(FramingPolicyTest, DefaultTriggers)
{
    const FramingPolicy def;
    // Includes both ends of the device range, as the default entries are tied to no device. 0xFF
    // itself must match too.
    for (int d : {0, 1, 7, 0xFE, 0xFF}) {
        const auto dev = static_cast<UINT8>(d);
        for (UINT32 t : {0x2200u, 0x2203u, 0x2204u, 0x2205u, 0x2207u, 0x2208u, 0x2209u, 0x6120u}) {
            EXPECT_TRUE(def.isTrigger(static_cast<DataType>(t), dev)) << std::hex << t;
        }
        // 0x12209 does not fit into 16 bits. Cut down to them it would be 0x2209, which is a
        // trigger, so the lookup must not truncate the type.
        for (UINT32 t : {0x2201u, 0x2202u, 0x2206u, 0x2227u, 0x6130u, 0x12209u}) {
            EXPECT_FALSE(def.isTrigger(static_cast<DataType>(t), dev)) << std::hex << t;
        }
    }
}

TEST(FramingPolicyTest, EntryTiedToDevice)
{
    const FramingPolicy p = fromBytes("01 00 01 22 09 03");
    EXPECT_TRUE(p.isTrigger(DataTypeScanPointList, 3));
    EXPECT_FALSE(p.isTrigger(DataTypeScanPointList, 4));
    EXPECT_FALSE(p.isTrigger(DataTypeUMRTrailer, 3));
}

TEST(FramingPolicyTest, Equality)
{
    const FramingPolicy def;
    // The allowance covers only missing scan types. An entry for 0x2209 tied to device 1 is
    // present and differs, and a missing 0x6120 is not excused.
    struct Case {
        const char* hexText;
        bool equalsDefault;
    } cases[] = {
        // Lacking the newest scan types counts as holding them for any device.
        {"01 00 05 22 00 FF 22 03 FF 22 04 FF 22 05 FF 61 20 FF", true},
        {"01 00 06 22 00 FF 22 03 FF 22 04 FF 22 05 FF 22 08 FF 61 20 FF", true},
        {"00 00 05 22 00 FF 22 03 FF 22 04 FF 22 05 FF 61 20 FF", false},
        {"01 00 08 22 00 FF 22 03 FF 22 04 FF 22 05 FF 22 07 FF 22 08 FF 22 09 01 61 20 FF", false},
        {"01 00 04 22 00 FF 22 03 FF 22 04 FF 22 05 FF", false},
        {"01 00 00", false},
        {kDefaultHex, true},
    };
    for (const auto& c : cases) {
        const FramingPolicy p = fromBytes(c.hexText);
        EXPECT_EQ(p == def, c.equalsDefault) << c.hexText;
        // Compared both ways round, since the allowance for missing entries must hold whichever
        // side lacks them.
        EXPECT_EQ(def == p, c.equalsDefault) << c.hexText;
        EXPECT_EQ(p != def, !c.equalsDefault) << c.hexText;
    }
}

TEST(FramingPolicyTest, EmptyTableAndFlagValues)
{
    const FramingPolicy empty = fromBytes("01 00 00");
    EXPECT_TRUE(empty.getTriggerTypeSet().empty());
    EXPECT_FALSE(empty.isTrigger(DataTypeScanPointList, 1));
    // Flag and count are written even when there are no entries.
    EXPECT_EQ(empty.getSerializedSize(), 3u);

    // A flag byte of 2 reads as true and is written back as 1, so the bytes are normalised and not
    // kept.
    const FramingPolicy two = fromBytes("02 00 01 22 09 FF");
    EXPECT_TRUE(two.getTriggerBelongsToNewFrame());
    EXPECT_EQ(toHex(serialize(two)), "01 00 01 22 09 FF");

    const FramingPolicy off = fromBytes("00 00 01 22 09 FF");
    EXPECT_FALSE(off.getTriggerBelongsToNewFrame());
}

TEST(FramingPolicyTest, ReadingReplacesTheTable)
{
    FramingPolicy p;
    // The length is given because the second byte is zero, where a plain C string would end.
    std::istringstream is(std::string("\x01\x00\x01\x22\x27\x05", 6));
    p.read(is, UmboDataHeader());
    ASSERT_FALSE(is.fail());
    // The eight default entries must be gone, not merged with the one that was read.
    ASSERT_EQ(p.getTriggerTypeSet().size(), 1u);
    EXPECT_TRUE(p.isTrigger(DataTypeObjectList, 5));
    EXPECT_FALSE(p.isTrigger(DataTypeScanPointList, 5));
}

TEST(FramingPolicyTest, DamagedBytesFail)
{
    // Created before the reads, so that the message checked at the end is captured.
    testsupport::TraceCapture trace;
    // A data type named twice, and a count beyond the bytes.
    for (const char* bad : {"01 00 02 22 09 FF 22 09 01", "01 00 03 22 09 FF", "01 00"}) {
        const auto bytes = fromHex(bad);
        std::istringstream is(std::string(bytes.begin(), bytes.end()));
        FramingPolicy p;
        // The stream form reports damage through the fail state, while the reader form below
        // throws for the same bytes.
        p.read(is, UmboDataHeader());
        EXPECT_TRUE(is.fail()) << bad;

        BodyReader in(bytes.data(), bytes.size());
        EXPECT_THROW(p.read(in), exception::FormatException) << bad;
    }
    EXPECT_TRUE(trace.contains("Framing policy names data type 0x2209 twice"));
}

TEST(FramingPolicyTest, BufferFormsRoundTrip)
{
    const FramingPolicy p = fromBytes("00 00 02 22 09 02 61 20 FF");
    std::vector<UINT8> buf(p.getSerializedSize());
    // Writing advances this pointer to the end of the output, so the start stays in buf. Here that
    // is 3 + 2 * 3 = 9 bytes.
    UINT8* w = buf.data();
    p.write(w);
    EXPECT_EQ(w, buf.data() + buf.size());

    // Starts as the default policy with the flag on, so the flag being off below shows that it was
    // read.
    FramingPolicy back;
    const UINT8* r = buf.data();
    back.read(r, UmboDataHeader());
    EXPECT_EQ(r, buf.data() + buf.size());
    EXPECT_TRUE(back == p);
    EXPECT_FALSE(back.getTriggerBelongsToNewFrame());

    FramingPolicy copy;
    copy = p;
    EXPECT_TRUE(copy == p);
    EXPECT_EQ(copy.getTriggerTypeSet(), p.getTriggerTypeSet());
}
