/*
 * Checks how a list of bit input signals is written to bytes and read back. Lists go out through
 * streamBody and come in through streamRead, and the bytes are compared with hand-written hex
 * text. sampleList() and kSampleBytes describe the same list, one as an object and one as its
 * body, so a change to either needs the matching change in the other. Two of the damaged bodies
 * are cut from that text by character count, so its spacing matters too.
 */
#include "research/measurements/BitInputSignal.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

const ptime kY2000(boost::gregorian::date(2000, 1, 1));
// Seconds since 1900-01-01 in NTP form: 36524 days of 86400 s make 3155673600, which is
// 0xBC17C200. Four zero bytes of fraction follow.
const std::string kY2000Bytes = "BC 17 C2 00 00 00 00 00";

BitInputSignalList sampleList()
{
    BitInputSignalList list;
    // The 5 ms device time has no place in kSampleBytes; it is set so that the round trip can show
    // it is lost.
    list.setTimestamp(DeviceSpecificTime(boost::posix_time::milliseconds(5), kY2000));
    list.push_back(BitInputSignal(2, "ab", true));
    list.push_back(BitInputSignal(9, "", false));
    return list;
}
// Time, carried value, count 2, then "ab" bit 2 set and "" bit 9 clear.
const std::string kSampleBytes =
    kY2000Bytes + " 00 00 00 00 02 00 00 00 02 61 62 02 01 00 00 00 00 09 00";

} // namespace

TEST(BitInputSignalTest, DefaultSignalAndEmptyListBytes)
{
    BitInputSignalList list;
    EXPECT_EQ(list.getDataType(), DataTypeBitInputList);
    // An unset time is written as eight FF bytes. With one byte for the carried value and four for
    // the count, an empty list takes 8 + 1 + 4 = 13 bytes.
    EXPECT_EQ(toHex(streamBody(list)), "FF FF FF FF FF FF FF FF 00 00 00 00 00");
    list.push_back(BitInputSignal());
    EXPECT_EQ(toHex(streamBody(list)),
              "FF FF FF FF FF FF FF FF 00 00 00 00 01 00 00 00 10 75 6E 6E 61 6D 65 64 42 69 74 53 69 67 6E "
              "61 6C 00 00");
    // The default signal adds 4 bytes of name length, 16 of name, 1 for the bit and 1 for the
    // state, 22 in all.
    EXPECT_EQ(list.getSerializedSize(), 13u + 22u);
}

TEST(BitInputSignalTest, GoldenBytesAndRoundTrip)
{
    const BitInputSignalList list = sampleList();
    const std::vector<UINT8> body = streamBody(list);
    EXPECT_EQ(toHex(body), kSampleBytes);
    EXPECT_EQ(list.getSerializedSize(), body.size());

    BitInputSignalList back;
    ASSERT_TRUE(streamRead(back, fromHex(kSampleBytes), DataTypeBitInputList));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].getName(), "ab");
    EXPECT_EQ(back[0].getMask(), 4u);
    EXPECT_TRUE(back[0].getState());
    EXPECT_EQ(back[1].getBit(), 9);
    EXPECT_FALSE(back[1].getState());
    // Only the UTC part travels.
    EXPECT_EQ(back.getTimestamp().equivalentUTC(), kY2000);
    EXPECT_TRUE(back.getTimestamp().deviceSpecificTime().is_not_a_date_time());
    EXPECT_EQ(toHex(streamBody(back)), kSampleBytes);

    // Any non-zero state byte is set.
    std::string seven = kSampleBytes;
    // The match covers bit 2, its state and the first byte of the next name length. Eight
    // characters replace eight, so the rest of the body keeps its place.
    seven.replace(seven.find("02 01 00"), 8, "02 7F 00");
    ASSERT_TRUE(streamRead(back, fromHex(seven), DataTypeBitInputList));
    EXPECT_TRUE(back[0].getState());
}

TEST(BitInputSignalTest, ReadingIntoAReusedListReplacesItsSignals)
{
    BitInputSignalList list = sampleList();
    ASSERT_TRUE(streamRead(list, fromHex(kSampleBytes), DataTypeBitInputList));
    // If reading appended to the list, this second pass would leave four signals.
    ASSERT_TRUE(streamRead(list, fromHex(kSampleBytes), DataTypeBitInputList));
    EXPECT_EQ(list.size(), 2u);
    // A count of 0 must still drop the signals already held.
    ASSERT_TRUE(streamRead(list, fromHex(kY2000Bytes + " 00 00 00 00 00"), DataTypeBitInputList));
    EXPECT_TRUE(list.empty());
}

TEST(BitInputSignalTest, AnotherDataTypeReadsNothing)
{
    BitInputSignalList list = sampleList();
    // Starts at a value other than 0, so that the 0 checked below must have been stored by the
    // call.
    std::size_t consumed = 99;
    EXPECT_TRUE(streamRead(list, fromHex(kSampleBytes), DataTypeBitOutputList, &consumed));
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(list.size(), 2u);
}

// A damaged body fails the stream with an Error line; the signals read
// before the damage replace those held, and a signal cut short is left out.
TEST(BitInputSignalTest, DamagedBodiesFailAndKeepTheSignalsReadBefore)
{
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> names;
    };
    // In the hex text a byte takes three characters with its space. Cutting 3 characters drops the
    // second signal's state; cutting 9 drops its state, its bit and the last byte of its name
    // length.
    const std::vector<Case> cases = {
        {"empty body", "", {}},
        {"cut in the count", kY2000Bytes + " 00 00 00", {}},
        {"count 0xFFFFFFFF", kY2000Bytes + " 00 FF FF FF FF 00 00 00 00 00 00", {""}},
        {"name length beyond the body", kY2000Bytes + " 00 00 00 00 01 FF FF FF FF 61 00 00", {}},
        {"state missing", kY2000Bytes + " 00 00 00 00 01 00 00 00 01 61 00", {}},
        {"cut in the second signal", kSampleBytes.substr(0, kSampleBytes.size() - 3), {"ab"}},
        {"cut in the second signal's name length", kSampleBytes.substr(0, kSampleBytes.size() - 9), {"ab"}},
        {"byte after the last signal", kSampleBytes + " 00", {"ab", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        BitInputSignalList list = sampleList();
        // No body contains this name, so a signal left over from before the read would show up in
        // the comparison of names.
        list.push_back(BitInputSignal(4, "old", true));
        std::size_t consumed = 0;
        const std::vector<UINT8> body = fromHex(c.body);
        EXPECT_FALSE(streamRead(list, body, DataTypeBitInputList, &consumed));
        // The damaged body is still used up to its end, including the case whose only damage is
        // one extra byte.
        EXPECT_EQ(consumed, body.size());
        EXPECT_EQ(trace.lines().size(), 1u) << trace.text();
        EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
        std::vector<std::string> names;
        for (const BitInputSignal& s : list) {
            names.push_back(s.getName());
        }
        EXPECT_EQ(names, c.names);
        // Cases without signals must not reach list[0]. A first name of "ab" marks the bodies
        // built from kSampleBytes, whose time and first signal are intact.
        if (!names.empty() && names[0] == "ab") {
            EXPECT_TRUE(list[0].getState());
            EXPECT_EQ(list[0].getBit(), 2);
            EXPECT_EQ(list.getTimestamp().equivalentUTC(), kY2000);
        }
    }

    // A header announcing more than the stream holds fails without waiting
    // for the missing bytes, and keeps the signals that came.
    TraceCapture trace;
    BitInputSignalList list;
    const std::vector<UINT8> sample = fromHex(kSampleBytes);
    std::istringstream is(std::string(sample.begin(), sample.end()));
    // The body holds 13 + 8 + 6 = 27 bytes while the header announces 0x10000000. The call goes
    // straight to read() because the announced size has to differ from the real one.
    list.read(is, UmboDataHeader(0, 0x10000000, 0, DataTypeBitInputList));
    EXPECT_TRUE(is.fail());
    EXPECT_TRUE(trace.contains("Error\t"));
    EXPECT_EQ(list.size(), 2u);
}
