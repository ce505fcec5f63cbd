/*
 * Pins down the byte form of RFIDTagData by writing objects with streamBody and reading them back
 * with streamRead. A body is a one-byte length with the small block, then a two-byte length, high
 * byte first, with the large block. The tests cover exact bytes, the largest lengths, random
 * contents and bodies that must be refused.
 */
#include "research/measurements/RFIDTagData.hpp"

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

TEST(RFIDTagDataTest, GoldenBytesAndRoundTrip)
{
    const RFIDTagData empty;
    EXPECT_EQ(empty.getDataType(), DataTypeRFIDTagData);
    EXPECT_EQ(toHex(streamBody(empty)), "00 00 00");

    const RFIDTagData data({1, 2}, {3});
    const std::vector<UINT8> body = streamBody(data);
    EXPECT_EQ(toHex(body), "02 01 02 00 01 03");
    RFIDTagData back;
    ASSERT_TRUE(streamRead(back, body, DataTypeRFIDTagData));
    EXPECT_EQ(back, data);
    EXPECT_NE(back, RFIDTagData({1, 2}, {}));
}

TEST(RFIDTagDataTest, LargestBlocksRoundTrip)
{
    const RFIDTagData data(std::vector<UINT8>(255, 0xAB), std::vector<UINT8>(65535, 0xCD));
    // 1 length byte + 255 + 2 length bytes + 65535 = 65793.
    EXPECT_EQ(data.getSerializedSize(), 65793u);
    const std::vector<UINT8> body = streamBody(data);
    ASSERT_EQ(body.size(), 65793u);
    // Index 0 holds the small length, so 255 is the last small byte, 256 and 257 the large length
    // and 258 the first large byte.
    EXPECT_EQ(toHex(std::vector<UINT8>(body.begin() + 255, body.begin() + 259)), "AB FF FF CD");
    RFIDTagData back;
    ASSERT_TRUE(streamRead(back, body, DataTypeRFIDTagData));
    EXPECT_EQ(back, data);
}

TEST(RFIDTagDataTest, RandomBlocksStayWithinTheirBounds)
{
    for (int i = 0; i < 20; ++i) {
        RFIDTagData data;
        RFIDTagData::createRandom(data);
        EXPECT_LE(data.getSmallBlock().size(), 63u);
        EXPECT_LE(data.getLargeBlock().size(), 4095u);
        RFIDTagData back;
        ASSERT_TRUE(streamRead(back, streamBody(data), DataTypeRFIDTagData));
        EXPECT_EQ(back, data);
    }
}

TEST(RFIDTagDataTest, DamagedBodiesFailCleanly)
{
    struct Case {
        const char* what;
        std::string body;
    };
    // Each body breaks one length rule: "05 01 02" announces five bytes but carries two, and "00
    // 00 01 03 04" leaves 04 unread, which must also fail.
    const std::vector<Case> cases = {
        {"empty body", ""},
        {"small block beyond the body", "05 01 02"},
        {"large length cut", "01 01 00"},
        {"large block beyond the body", "00 FF FF 01 02"},
        {"bytes after the large block", "00 00 01 03 04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        RFIDTagData data({9}, {9});
        EXPECT_FALSE(streamRead(data, fromHex(c.body), DataTypeRFIDTagData));
        EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
    }
}
