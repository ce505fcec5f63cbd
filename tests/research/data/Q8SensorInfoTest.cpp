/*
 * Checks the sensor's status message from its bytes to its effect on the scanner information.
 * readMessage fills plain fields from 30 little-endian bytes, and applyTo passes them to a
 * ScannerInfo, but only if the message has been filled and its scan number is the one asked for.
 * State bits, range and rotation time end up in the description text, from which the rotation time
 * can be parsed back.
 */
#include "research/data/Q8SensorInfo.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/ScannerInfo.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using testsupport::fromHex;

namespace {

// Version 1, scan 0x0102, four words, 35 degrees, APD 150 V and 20 V,
// rotation 40000 us, 1234 h, state bits 3, range 80 %.
const char* const kMessage = "01 00 02 01 00 00 00 00 00 00 00 00 23 00 96 00 14 00 "
                             "40 9C 00 00 D2 04 00 00 03 00 50 00";

// Decodes the message above for the tests that need a filled one. EXPECT is used since gtest's
// ASSERT macros work only in functions that return void; it makes sure that the 30 bytes are used
// up.
Q8SensorInfo sampleInfo()
{
    const std::vector<UINT8> bytes = fromHex(kMessage);
    BodyReader in(bytes);
    Q8SensorInfo info;
    info.readMessage(in);
    EXPECT_TRUE(in.atEnd());
    return info;
}

TEST(Q8SensorInfoTest, DefaultsMarkEveryValueAsMissing)
{
    const Q8SensorInfo info;
    EXPECT_EQ(info.version, 0);
    EXPECT_EQ(info.scanNumber, 0xFFFF);
    EXPECT_EQ(info.temperature, 0x7FFF);
    EXPECT_EQ(info.apdVoltage, 0xFFFF);
    EXPECT_EQ(info.rotationDuration, 0xFFFFFFFFu);
    // The mark for missing hours is 0xFFFF in a 32-bit field, unlike the rotation time, whose mark
    // has all 32 bits set.
    EXPECT_EQ(info.operatingHours, 0x0000FFFFu);
    EXPECT_EQ(info.estimatedRange, 0xFFFF);
}

TEST(Q8SensorInfoTest, MessageOfVersionOneIsReadLittleEndian)
{
    const Q8SensorInfo info = sampleInfo();
    EXPECT_EQ(info.version, 1);
    EXPECT_EQ(info.scanNumber, 0x0102);
    EXPECT_EQ(info.temperature, 35);
    EXPECT_EQ(info.apdVoltage, 150);
    EXPECT_EQ(info.apdReduction, 20);
    EXPECT_EQ(info.rotationDuration, 40000u);
    EXPECT_EQ(info.operatingHours, 1234u);
    EXPECT_EQ(info.stateBits, 3);
    EXPECT_EQ(info.estimatedRange, 80);

    // One byte less than a message, so just the upper half of the range is absent. The scan number
    // is there as 0, yet the default must stay.
    const std::vector<UINT8> shortMessage(29, 0);
    BodyReader in(shortMessage);
    Q8SensorInfo untouched;
    EXPECT_THROW(untouched.readMessage(in), exception::TruncatedDataException);
    EXPECT_EQ(untouched.scanNumber, 0xFFFF);
}

TEST(Q8SensorInfoTest, AppliesToTheScanWithItsNumberOnly)
{
    const Q8SensorInfo info = sampleInfo();

    ScannerInfo other;
    info.applyTo(other, 0x0103);
    EXPECT_EQ(other.getApdVoltage(), ScannerInfo::kApdNotAvailable);
    EXPECT_EQ(other.getTemperature(), ScannerInfo::kTemperatureNotAvailable);
    EXPECT_EQ(other.getOperatingHours(), ScannerInfo::kOperatingHoursNotAvailable);
    EXPECT_EQ(other.getAdditionalDescriptionText(), "");

    ScannerInfo empty;
    Q8SensorInfo notFilled = info;
    // Version 0 stands for a message that was not filled, so nothing is applied although the scan
    // number matches.
    notFilled.version = 0;
    notFilled.applyTo(empty, 0x0102);
    EXPECT_EQ(empty.getAdditionalDescriptionText(), "");

    ScannerInfo matching;
    info.applyTo(matching, 0x0102);
    EXPECT_EQ(matching.getApdVoltage(), 150);
    EXPECT_EQ(matching.getApdReduction(), 20);
    EXPECT_EQ(matching.getTemperature(), 35);
    EXPECT_EQ(matching.getOperatingHours(), 1234u);
    const std::string text = matching.getAdditionalDescriptionText();
    // rfind from position 0 tests for a prefix, because the rotation time is in the same text.
    // State 3 brings up both the blind and the noise reduction words.
    EXPECT_EQ(text.rfind(" Blind! Noise reduction! Estim. range= 80 %.", 0), 0u) << text;
    EXPECT_EQ(matching.getRotationDurationFromAdditionalDescriptionText(), 40000u);
}

TEST(Q8SensorInfoTest, MissingRangeAndRotationAddNoText)
{
    Q8SensorInfo info;
    info.version = 1;
    info.scanNumber = 5;
    info.stateBits = Q8SensorInfo::kStateNoiseReduction;
    ScannerInfo scannerInfo;
    // Range and rotation time still hold their missing marks, so the state alone adds words.
    info.applyTo(scannerInfo, 5);
    EXPECT_EQ(scannerInfo.getAdditionalDescriptionText(), " Noise reduction!");
}

} // namespace
