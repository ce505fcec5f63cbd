// The workbench and the converter (RANGORAM_CONVERTER_BUILD) write different
// forms of the response; both read both.
#include "research/measurements/InventoryResponseExtended.hpp"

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

// The two type identifiers tell the reader which layout to expect: the newer form ends with one
// extra byte, the older one with the timestamp.
constexpr UINT16 kOldForm = 0x3220;
constexpr UINT16 kNewForm = 0x3221;

#ifdef RANGORAM_CONVERTER_BUILD
constexpr UINT16 kWrittenType = kNewForm;
// The leading space lets the trailer be appended straight to a hex string; in the other build it
// is empty, so the same expectation serves both.
const std::string kWrittenTrailer = " 00";
#else
constexpr UINT16 kWrittenType = kOldForm;
const std::string kWrittenTrailer = "";
#endif

// Flag and trailing byte stay at their defaults, true and 0. Tests that need other values set them
// on the returned copy.
InventoryResponseExtended sampleResponse()
{
    InventoryResponseExtended r;
    r.setEPC("AB");
    r.setRSSIs({-1, 2});
    r.setAntennaId(3);
    r.setIncrement(4);
    r.setFrequency(868000000);
    r.setPhase(-5);
    r.setTimestamp(ptime(boost::gregorian::date(2000, 1, 1)));
    return r;
}
// Flag, EPC "AB", RSSIs -1 and 2, antenna 3, increment 4, 868 MHz, phase -5,
// 2000-01-01 as NTP time.
const std::string kSampleBytes =
    "01 02 41 42 FF FF FF FF 00 00 00 02 00 03 00 00 00 04 00 00 00 00 33 BC A1 00 FF FB "
    "BC 17 C2 00 00 00 00 00";

} // namespace

TEST(InventoryResponseExtendedTest, DefaultsAndGoldenBytesOfTheWrittenForm)
{
    const InventoryResponseExtended empty;
    EXPECT_TRUE(empty.getFlag());
    EXPECT_EQ(empty.getRSSIs(), std::vector<INT32>(2, 0));
    EXPECT_EQ(empty.getDataType(), static_cast<DataType>(kWrittenType));
    // With an empty EPC the body has 1 byte for the flag, 1 for the EPC length, 8 for two RSSIs, 2
    // for the antenna, 4 for the increment, 8 for the frequency, 2 for the phase and 8 for the
    // timestamp, 34 in all. The trailing byte makes it 35.
    EXPECT_EQ(empty.getSerializedSize(), InventoryResponseExtended::kWritesTrailingByte ? 35u : 34u);
    EXPECT_EQ(toHex(streamBody(empty)),
              "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "FF FF FF FF FF FF FF FF" + kWrittenTrailer);

    InventoryResponseExtended r = sampleResponse();
    // A value other than the default shows whether the byte is really written or left out.
    r.setTrailingByte(9);
    const std::vector<UINT8> body = streamBody(r);
#ifdef RANGORAM_CONVERTER_BUILD
    EXPECT_EQ(toHex(body), kSampleBytes + " 09");
#else
    EXPECT_EQ(toHex(body), kSampleBytes);
#endif
    EXPECT_EQ(r.getSerializedSize(), body.size());
    InventoryResponseExtended back;
    ASSERT_TRUE(streamRead(back, body, kWrittenType));
    // This holds in both builds, even where the 9 is not written, because equality ignores the
    // trailing byte.
    EXPECT_EQ(back, r);
}

TEST(InventoryResponseExtendedTest, ReadsBothFormsFlagAndTrailingByte)
{
    InventoryResponseExtended r;
    // substr(2) cuts off the flag's two hex digits so that another flag can be put in front. 7F
    // reads as true and is written back as 01, so the original flag byte is not preserved.
    ASSERT_TRUE(streamRead(r, fromHex("7F" + kSampleBytes.substr(2) + " 09"), kNewForm));
    EXPECT_EQ(r, sampleResponse());
    EXPECT_TRUE(r.getFlag());
    EXPECT_EQ(r.getTrailingByte(), 9);
    EXPECT_EQ(toHex(streamBody(r)).substr(0, 2), "01");

    // The older form leaves the held byte alone.
    ASSERT_TRUE(streamRead(r, fromHex("00" + kSampleBytes.substr(2)), kOldForm));
    EXPECT_FALSE(r.getFlag());
    EXPECT_EQ(r.getTrailingByte(), 9);

    // An object that never received a trailing byte keeps 0, which the converter build then writes
    // as its trailer.
    InventoryResponseExtended fresh;
    ASSERT_TRUE(streamRead(fresh, fromHex(kSampleBytes), kOldForm));
    EXPECT_EQ(fresh.getTrailingByte(), 0);
    EXPECT_EQ(toHex(streamBody(fresh)), kSampleBytes + kWrittenTrailer);
}

TEST(InventoryResponseExtendedTest, EqualityAndSetterLimits)
{
    InventoryResponseExtended a = sampleResponse();
    InventoryResponseExtended b = sampleResponse();
    // The trailing byte does not take part in equality, whereas phase and flag do.
    b.setTrailingByte(1);
    EXPECT_EQ(a, b);
    b.setPhase(0);
    EXPECT_NE(a, b);
    b = sampleResponse();
    b.setFlag(false);
    EXPECT_NE(a, b);

    // There are always two RSSI values; a shorter vector is filled up with 0.
    a.setRSSIs({5});
    EXPECT_EQ(a.getRSSIs(), (std::vector<INT32>{5, 0}));
    // The EPC length is stored in one byte, so 255 characters are the longest that fit.
    a.setEPC(std::string(255, 'e'));
    EXPECT_EQ(a.getSerializedSize(), 255u + (InventoryResponseExtended::kWritesTrailingByte ? 35u : 34u));
#ifndef NDEBUG
    // These limits are assertions, hence the death tests exist only in builds without NDEBUG. The
    // patterns match the asserted expressions, so renaming the setters' parameters breaks them.
    EXPECT_DEATH(a.setEPC(std::string(256, 'e')), "ep.size\\(\\) < 256");
    EXPECT_DEATH(a.setRSSIs({1, 2, 3}), "v.size\\(\\) < 3");
#endif
}

TEST(InventoryResponseExtendedTest, DamagedBodiesFailCleanly)
{
    struct Case {
        const char* what;
        UINT16 type;
        std::string body;
    };
    // Too many bytes are refused as well as too few. With EPC length 1 the second EPC character
    // shifts the following fields and one byte is left over. The last case drops six characters of
    // hex text, which is two bytes, leaving six of the timestamp's eight.
    const std::vector<Case> cases = {
        {"empty body", kOldForm, ""},
        {"flag only", kOldForm, "01"},
        {"EPC length beyond the body", kOldForm, "01 FF 41 42"},
        {"EPC longer than its length", kOldForm, "01 01" + kSampleBytes.substr(5)},
        {"one byte too many", kOldForm, kSampleBytes + " 00"},
        {"newer form without its trailing byte", kNewForm, kSampleBytes},
        {"cut in the timestamp", kNewForm, kSampleBytes.substr(0, kSampleBytes.size() - 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        InventoryResponseExtended r = sampleResponse();
        EXPECT_FALSE(streamRead(r, fromHex(c.body), c.type));
        EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
    }
}
