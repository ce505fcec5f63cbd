/*
 * Checks how a SensorNoiseMap turns into body bytes and back. The two hex strings hold one 23-byte
 * head and one 12-byte item, and the tests join, cut or patch them to make whole and damaged
 * bodies, which streamRead or a plain string stream feeds to the map. A map built through its
 * setters is compared with bytes written out by hand, while a mismatching data type and bodies
 * that end too early have to be refused.
 */
#include "research/data/SensorNoiseMap.hpp"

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

// Scan 7, device 3, reserved0 0x1234, thresholds 1.0, 2.0 and 0.5, the two
// reserved words, one item: angle 0.5, factor B 9, factor A 5, layers 1 and 2,
// reserved 0xABCD.
const std::string kMapBytes = "00 07 03 12 34 3F 80 00 00 40 00 00 00 3F 00 00 00 00 00 00 00 00 01";
const std::string kItemBytes = "3F 00 00 00 00 09 00 05 01 02 AB CD";

} // namespace

TEST(SensorNoiseMapTest, SizesAndGoldenBytes)
{
    SensorNoiseMap map;
    EXPECT_EQ(map.getDataType(), DataTypeSensorNoiseMap);
    // 2 scan number + 1 device + 2 reserved + 3 x 4 thresholds + 2 x 2 reserved + 2 item count =
    // 23 bytes for an empty map.
    EXPECT_EQ(map.getSerializedSize(), 23u);
    EXPECT_EQ(toHex(streamBody(map)), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

    map.setScanNumber(7);
    map.setDeviceID(3);
    map.setReserved0(0x1234);
    map.setThresholdDefault(2.0f);
    map.setThresholdNearRange(0.5f);
    SensorNoiseMapItem item;
    // The arguments run angle, factor A, factor B, then the layers, but factor B goes first on the
    // wire, so 5 and 9 come out as 00 09 00 05.
    item.setNoiseFactors(0.5f, 5, 9, 1, 2);
    map.push_back(item);
    // The noise threshold has no setter; 0 is written.
    const std::string written = "00 07 03 12 34 00 00 00 00 40 00 00 00 3F 00 00 00 00 00 00 00 00 01 "
                                "3F 00 00 00 00 09 00 05 01 02 00 00";
    EXPECT_EQ(toHex(streamBody(map)), written);
    map.resize(100);
    // 23 + 100 x 12 = 1223, since an item takes 12 bytes.
    EXPECT_EQ(map.getSerializedSize(), 1223u);
    EXPECT_EQ(streamBody(map).size(), 1223u);
}

TEST(SensorNoiseMapTest, ReadsEveryFieldBack)
{
    SensorNoiseMap map;
    const std::vector<UINT8> body = fromHex(kMapBytes + " " + kItemBytes);
    ASSERT_TRUE(streamRead(map, body, DataTypeSensorNoiseMap));
    EXPECT_EQ(map.getScanNumber(), 7);
    EXPECT_EQ(map.getDeviceID(), 3);
    EXPECT_EQ(map.getReserved0(), 0x1234);
    EXPECT_EQ(map.getReserved1(), 0);
    EXPECT_EQ(map.getReserved2(), 0);
    EXPECT_FLOAT_EQ(map.getThresholdNoise(), 1.0f);
    EXPECT_FLOAT_EQ(map.getThresholdDefault(), 2.0f);
    EXPECT_FLOAT_EQ(map.getThresholdNearRange(), 0.5f);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_FLOAT_EQ(map[0].getHAngle(), 0.5f);
    EXPECT_FLOAT_EQ(map[0].getNoiseFactorA(), 5.0f);
    EXPECT_FLOAT_EQ(map[0].getNoiseFactorB(), 9.0f);
    EXPECT_EQ(map[0].getNFLayerA(), 1);
    EXPECT_EQ(map[0].getNFLayerB(), 2);
    EXPECT_EQ(map[0].getReserved(), 0xABCD);
    EXPECT_EQ(toHex(streamBody(map)), kMapBytes + " " + kItemBytes);

    // A reused map holds the items of the last body only.
    ASSERT_TRUE(streamRead(map, fromHex(kMapBytes.substr(0, kMapBytes.size() - 2) + "00"), DataTypeSensorNoiseMap));
    // The last head byte, 01, was replaced by 00, so the count is 0 and the item from the first
    // read has to go.
    EXPECT_TRUE(map.empty());
}

TEST(SensorNoiseMapTest, MismatchingDataTypeIsRefused)
{
    TraceCapture trace;
    SensorNoiseMap map;
    EXPECT_FALSE(streamRead(map, fromHex(kMapBytes + " " + kItemBytes), DataTypeSensorNoiseMapZEL3));
    EXPECT_EQ(trace.text(), "Error\tUmboDataHeader claimed a mismatching datatype for SensorNoiseMap: 0x2250 = "
                            "DataTypeSensorNoiseMapZEL3\n");
    EXPECT_TRUE(map.empty());
}

TEST(SensorNoiseMapTest, DamagedBodiesFailCleanly)
{
    struct Case {
        const char* what;
        std::string body;
        UINT32 headerSize;
    };
    // Dropping the last five characters removes the count 00 01; FF FF then announces 65535 items
    // where only 12 bytes follow.
    const std::string manyItems = kMapBytes.substr(0, kMapBytes.size() - 5) + "FF FF " + kItemBytes;
    // The header size 47 is 23 + 2 x 12 and so agrees with the count of 2; only the end of the
    // stream shows that the second item is not there.
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"cut in the map fields", kMapBytes.substr(0, 20), 23},
        {"count beyond the body", manyItems, 35},
        {"stream ends inside the items", kMapBytes.substr(0, kMapBytes.size() - 2) + "02 " + kItemBytes, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<UINT8> bytes = fromHex(c.body);
        std::istringstream is(std::string(bytes.begin(), bytes.end()));
        SensorNoiseMap map;
        map.read(is, UmboDataHeader(0, c.headerSize, 0, DataTypeSensorNoiseMap));
        EXPECT_TRUE(is.fail());
        // Bounds the items held after a failure: an announced 65535 must not leave a map of that
        // size behind.
        EXPECT_LE(map.size(), 2u);
    }
}
