/*
 * Checks how a range scanner's measured-value telegram becomes scan points and a scanner info. The
 * 16-bit count word at the head of the values decides how many there are, their unit, the first
 * angle and the angular step. Telegrams with a count that does not fit must be refused without
 * touching the scan, and the small helpers for angle wrapping and byte order are tested by
 * themselves.
 */
#include "research/data/KRT32Scan.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "support/SerialTelegrams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vard::research;

TEST(KRT32ScanTest, CountWordsGiveUnitsStepsAndAngles)
{
    struct Case
    {
        UINT16 countWord;
        double unit;
        double startDeg;
        double stepDeg;
        double endDeg; // of the ScannerInfo
    };
    // The low 10 bits are the count: 0x0B5 = 181, 0x169 = 361. Rows with 0x4000 use millimetres,
    // those with 0x2000 a step of 1 degree, and 0x0800 and 0x1000 shift the start. The end angle
    // lies one step past the last point, start + count * step. For 0x2969 that is -89.25 + 361 =
    // 271.75, brought into one turn as -88.25.
    const Case cases[] = {
        {0x00B5, 0.01, -90.0, 0.5, 0.5},    {0x0169, 0.01, -90.0, 0.5, 90.5}, {0x4169, 0.001, -90.0, 0.5, 90.5},
        {0x28B5, 0.01, -89.25, 1.0, 91.75}, {0x2969, 0.01, -89.25, 1.0, -88.25}, {0x3000 | 3, 0.01, -89.5, 1.0, -86.5},
        {0x3800 | 3, 0.01, -89.75, 1.0, -86.75}, {0xC000 | 2, 0.001, -90.0, 0.5, -89.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.countWord);
        const unsigned n = c.countWord & 0x3FF;
        std::vector<std::uint16_t> values(n);
        for (unsigned i = 0; i < n; ++i) {
            // Neighbouring values differ, so a reader that is off by one value is noticed.
            values[i] = static_cast<std::uint16_t>(1234 + 3 * i);
        }
        const testsupport::Bytes telegram = testsupport::krt32MeasuredValues(c.countWord, values, 0xA7);
        Scan scan;
        scan.addNewPoint(); // points are appended
        ASSERT_TRUE(KRT32Scan().parseToUmboScan(telegram.data(), scan, 42));
        // The point added beforehand must survive, so the decoded ones start at index 1.
        ASSERT_EQ(scan.getNumPoints(), n + 1);
        for (unsigned i = 0; i < n; ++i) {
            const ScanPoint& p = scan[i + 1];
            EXPECT_NEAR(p.getDist(), values[i] * c.unit, 1e-6);
            // Points keep Cartesian coordinates: their angle comes back within one turn.
            EXPECT_NEAR(std::remainder(p.getHAngle() - degToRad(c.startDeg + i * c.stepDeg), 2 * M_PI), 0.0, 1e-6);
            EXPECT_EQ(p.getDeviceID(), 42);
            EXPECT_EQ(p.getFlags(), 0);
        }
        if (c.countWord == 0x4169) {
            EXPECT_FLOAT_EQ(scan[1].getDist(), 1.234f);
        }
        EXPECT_EQ(scan.getScanNumber(), 0xA7);
        ASSERT_EQ(scan.getScannerInfos().size(), 1u);
        const ScannerInfo& info = scan.getScannerInfos()[0];
        EXPECT_NEAR(info.getStartAngle(), degToRad(c.startDeg), 1e-6);
        EXPECT_NEAR(info.getEndAngle(), degToRad(c.endDeg), 1e-5);
        EXPECT_EQ(info.getScannerType(), 80);
        EXPECT_FLOAT_EQ(info.getScanFrequency(), 10.0f);
        EXPECT_EQ(info.getDeviceID(), 42);
        EXPECT_EQ(info.getScanNumber(), 0xA7);
        EXPECT_EQ((info.getEndTimestamp() - info.getStartTimestamp()).total_microseconds(), 100);
        // One turn at the 10 Hz checked above lasts 100 ms, and the device times start from 0.
        EXPECT_EQ(scan.getEndTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(100));
        EXPECT_EQ(scan.getStartTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(0));
    }
}

TEST(KRT32ScanTest, CountsThatDoNotFitTheLengthAreNotDecoded)
{
    struct Case
    {
        const char* name;
        testsupport::Bytes telegram;
        bool decoded;
    };
    // L counts the bytes in the braces: one command byte, two for the count, two per value. With L
    // = 4 half of the value is missing. The largest count accepted is 361, which is -90 to 90
    // degrees in half-degree steps with both ends. A count of 0 is valid and gives no points.
    const Case cases[] = {
        // L = 3 with one value: the value would come from the checksum.
        {"L = 3, count 1", testsupport::krt32Telegram(0x80, {0xB0, 0x01, 0x00}), false},
        {"L = 4, count 1", testsupport::krt32Telegram(0x80, {0xB0, 0x01, 0x00, 0x05}), false},
        {"L = 6, count 1", testsupport::krt32Telegram(0x80, {0xB0, 0x01, 0x00, 0x05, 0x00, 0x09}), true},
        {"count 362", testsupport::krt32MeasuredValues(362, std::vector<std::uint16_t>(362, 1), 1), false},
        {"count 361", testsupport::krt32MeasuredValues(361, std::vector<std::uint16_t>(361, 1), 1), true},
        {"count 0", testsupport::krt32MeasuredValues(0, {}, 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scan scan;
        EXPECT_EQ(KRT32Scan().parseToUmboScan(c.telegram.data(), scan, 1), c.decoded);
        if (!c.decoded) {
            // Decoding appends to the scan, so the counts must be checked before the first point
            // is added.
            EXPECT_TRUE(scan.empty());
            EXPECT_TRUE(scan.getScannerInfos().empty());
        }
    }
}

TEST(KRT32ScanTest, AnglesAreBroughtIntoOneTurn)
{
    // The float value of pi, widened. The result range includes -pi and excludes pi, so pi itself
    // maps to -pi. Several turns are removed at once: 7 pi + 0.25 less 8 pi is -pi + 0.25.
    const double pi = static_cast<double>(3.1415927f);
    EXPECT_DOUBLE_EQ(KRT32Scan::makeAngleValid(pi), -pi);
    EXPECT_DOUBLE_EQ(KRT32Scan::makeAngleValid(-pi), -pi);
    EXPECT_DOUBLE_EQ(KRT32Scan::makeAngleValid(0.5), 0.5);
    EXPECT_NEAR(KRT32Scan::makeAngleValid(degToRad(271.75)), degToRad(-88.25), 1e-6);
    EXPECT_NEAR(KRT32Scan::makeAngleValid(7 * pi + 0.25), -pi + 0.25, 1e-9);
    EXPECT_NEAR(KRT32Scan::makeAngleValid(-5 * pi - 0.25), pi - 0.25, 1e-9);
    // The low byte comes first.
    const UINT8 bytes[2] = {0x34, 0x12};
    EXPECT_EQ(KRT32Scan::readUINT16FromBuffer(bytes), 0x1234);
}
