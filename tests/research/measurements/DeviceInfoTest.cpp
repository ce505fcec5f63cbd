/*
 * Checks a device record and the list that carries it, in the current byte form and two older
 * ones. A list body is a two-byte record count, then for each record a four-byte size and its
 * fields. The data type passed to the read selects the field layout, while writing uses the
 * current form. The damaged bodies are built by listOf(), which puts a correct size in front of an
 * element so that the fault lies inside the record.
 */
#include "research/measurements/DeviceInfo.hpp"

#include "research/measurements/DeviceInfoSource.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// kScannerBody spells out this record byte by byte, so the two have to change together.
DeviceInfo scanner()
{
    DeviceInfo info(7, "KRT21", "front", "V1", "S9", DeviceInfo::DEVICE_RUNNING, 0xFFFF);
    info.setMeasurements({Measurement(Measurement::VelocityX, static_cast<UINT16>(0x1234))});
    return info;
}

// The element of scanner() in the 0x6303 form: identifier, four texts, status,
// spare value, one UINT16 measurement.
const char* const kScannerBody =
    "07 00 00 00 05 4B 52 54 32 31 00 00 00 05 66 72 6F 6E 74 00 00 00 02 56 31 "
    "00 00 00 02 53 39 04 00 00 FF FF 00 01 00 01 06 12 34";

TEST(DeviceInfoTest, DefaultRecordAndItsBytes)
{
    const DeviceInfo info;
    EXPECT_EQ(info.getDeviceID(), 0);
    EXPECT_EQ(info.getDeviceStatus(), DeviceInfo::DEVICE_NONE);
    EXPECT_EQ(info.getSpareValue(), 0xFFFFFFFFu);
    EXPECT_EQ(info.getDataType(), DataTypeUndefined);
    // One byte of identifier, four text lengths of 4 bytes, one status byte, 4 bytes of spare
    // value and 2 of measurement count: 1 + 16 + 1 + 4 + 2 = 24.
    EXPECT_EQ(info.getSerializedSize(), 24u);
    EXPECT_EQ(toHex(streamBody(info)), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF 00 00");
}

TEST(DeviceInfoTest, ListGoldenBytesAndRoundTrip)
{
    DeviceInfoList list;
    EXPECT_EQ(toHex(streamBody(list)), "00 00");
    EXPECT_EQ(list.getDataType(), DataTypeSystemState2);

    list.push_back(scanner());
    list.push_back(DeviceInfo(1, "Dummy", "d", "", "", DeviceInfo::DEVICE_INITIALIZED, 0xFFFF));
    const std::string second = "01 00 00 00 05 44 75 6D 6D 79 00 00 00 01 64 00 00 00 00 00 00 00 00 03 00 00 FF FF 00 00";
    const std::vector<UINT8> body = streamBody(list);
    // 2B is 43, the 24 fixed bytes plus 14 of text and 5 of measurement. 1E is 30, the 24 fixed
    // bytes plus the 6 letters of "Dummy" and "d".
    EXPECT_EQ(toHex(body), "00 02 00 00 00 2B " + std::string(kScannerBody) + " 00 00 00 1E " + second);
    EXPECT_EQ(list.getSerializedSize(), body.size());
    EXPECT_EQ(scanner().getSerializedSize(), 24u + 5 + 5 + 2 + 2 + 5);

    DeviceInfoList back;
    ASSERT_TRUE(streamRead(back, body, DataTypeSystemState2));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], list[0]);
    EXPECT_EQ(back[1], list[1]);
    EXPECT_EQ(back[0].getMeasurements().at(0).getAs<UINT16>(), 0x1234);
}

TEST(DeviceInfoTest, ReadsTheOlderListForms)
{
    struct Case
    {
        const char* name;
        UINT16 type;
        const char* body;
        const char* firmware;
        const char* serial;
    };
    const Case cases[] = {
        // identifier, type name, name, status, spare value: 1 + 4+2 + 4+1 + 1 + 4 = 17 bytes
        {"0x6301", DataTypeSystemState2Obsolete0,
         "00 01 00 00 00 11 05 00 00 00 02 47 50 00 00 00 01 67 04 00 00 00 2A", "", ""},
        // also firmware and serial number, no measurement count
        {"0x6302", DataTypeSystemState2Obsolete1,
         "00 01 00 00 00 1C 05 00 00 00 02 47 50 00 00 00 01 67 00 00 00 01 46 00 00 00 02 53 4E 04 00 00 00 2A",
         "F", "SN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceInfoList list;
        // Both bodies describe the same device. Fields that the older form lacks must come out
        // empty, and the spare value 2A reads as 42.
        ASSERT_TRUE(streamRead(list, fromHex(c.body), static_cast<DataType>(c.type)));
        ASSERT_EQ(list.size(), 1u);
        const DeviceInfo& info = list[0];
        EXPECT_EQ(info.getDeviceID(), 5);
        EXPECT_EQ(info.getTypeName(), "GP");
        EXPECT_EQ(info.getDeviceName(), "g");
        EXPECT_EQ(info.getDeviceFirmware(), c.firmware);
        EXPECT_EQ(info.getDeviceSerialNumber(), c.serial);
        EXPECT_EQ(info.getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
        EXPECT_EQ(info.getSpareValue(), 42u);
        EXPECT_TRUE(info.getMeasurements().empty());
        // Always written in the current form.
        EXPECT_EQ(list.getDataType(), DataTypeSystemState2);
    }
}

TEST(DeviceInfoTest, TextsAreReducedToSevenBits)
{
    // Type name "\xC1" reads as "A".
    DeviceInfoList list;
    // 0xC1 & 0x7F is 0x41, the letter A. The record size 0F covers 1 + 5 + 4 + 1 + 4 = 15 bytes.
    ASSERT_TRUE(streamRead(list, fromHex("00 01 00 00 00 0F 01 00 00 00 01 C1 00 00 00 00 00 00 00 00 2A"),
                           DataTypeSystemState2Obsolete0));
    EXPECT_EQ(list.at(0).getTypeName(), "A");
}

// A list of one record holding these element bytes.
std::string listOf(const std::string& element)
{
    // Counts bytes, not characters of the hex text. Only the lower two of the four size bytes are
    // filled in, so an element may have at most 0xFFFF bytes; the 24-byte default gives 00 18.
    const std::size_t n = fromHex(element).size();
    char size[16];
    std::snprintf(size, sizeof size, "%02X %02X", static_cast<unsigned>(n >> 8), static_cast<unsigned>(n & 0xFF));
    return "00 01 00 00 " + std::string(size) + " " + element;
}

// The default element up to its measurement count.
const std::string kFieldsWithoutCount = "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Damaged bodies fail the read without reading past their end or reserving
// what their counts claim.
TEST(DeviceInfoTest, DamagedBodiesFailCleanly)
{
    struct Case
    {
        const char* name;
        std::string body;
    };
    // The second case announces 0x1000 bytes and has 5. In the last one the size covers 25 bytes
    // but the fields use 24, so a left-over byte inside a record is an error as well.
    const Case cases[] = {
        {"text length beyond the record", listOf("01 FF FF FF F0 41 41 41 41")},
        {"record size beyond the list", "00 01 00 00 10 00 01 00 00 00 00"},
        {"measurement count beyond the record", listOf(kFieldsWithoutCount + " FF FF")},
        {"measurement cut", listOf(kFieldsWithoutCount + " 00 01 00 01")},
        {"unknown measurement type", listOf(kFieldsWithoutCount + " 00 01 00 01 63")},
        {"record count beyond the list", "FF FF 00 00"},
        {"record longer than its fields", listOf(kFieldsWithoutCount + " 00 00 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceInfoList list;
        TraceCapture trace;
        EXPECT_FALSE(streamRead(list, fromHex(c.body), DataTypeSystemState2));
        EXPECT_TRUE(trace.contains("Error\t"));
    }
    // The sound element of the same bytes reads.
    DeviceInfoList list;
    // The counterpart to the cases above: with a measurement count of 0 the same fields read well,
    // so those failures come from the damage and not from the shared part.
    EXPECT_TRUE(streamRead(list, fromHex(listOf(kFieldsWithoutCount + " 00 00")), DataTypeSystemState2));
    EXPECT_EQ(list.at(0).getDeviceID(), 1);
}

} // namespace
