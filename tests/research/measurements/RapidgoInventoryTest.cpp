// The workbench and the converter (RANGORAM_CONVERTER_BUILD) write different
// forms of the inventory; both read both.
#include "research/measurements/RapidgoInventory.hpp"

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

// The data type alone tells a reader which form follows: 0x3200 ends after the timestamp, 0x3201
// carries one more byte.
constexpr UINT16 kOldFormInventory = 0x3200;
constexpr UINT16 kNewFormInventory = 0x3201;

#ifdef RANGORAM_CONVERTER_BUILD
// Starts with a space because it is appended to space-separated hex text; 00 is the trailing byte
// of an inventory on which none was set.
const std::string kWrittenTrailerInventory = " 00";
constexpr UINT16 kWrittenTypeInventory = kNewFormInventory;
#else
const std::string kWrittenTrailerInventory = "";
constexpr UINT16 kWrittenTypeInventory = kOldFormInventory;
#endif

const ptime kY2000(boost::gregorian::date(2000, 1, 1));
// NTP seconds 0xBC17C200, fraction 0.
const std::string kY2000Bytes = "BC 17 C2 00 00 00 00 00";

// The values exercise the encoding: -2 must come out as FF FE and 0x7FFF as 7F FF, high byte
// first. The second text stays empty and still takes one length byte.
TagStruct sampleTag()
{
    TagStruct tag;
    tag.setEPC({0xE2, 0x00});
    tag.m_text1 = "a";
    tag.setRSSIs({1, -2, 3, 0x7FFF});
    tag.setAntennaMask(5);
    return tag;
}
// EPC, texts "a" and "", four RSSIs, antenna mask: 15 bytes.
const std::string kSampleTagBytes = "02 E2 00 01 61 00 00 01 FF FE 00 03 7F FF 05";

// The trailing byte is left unset here, so tests that need a value set it themselves.
RapidgoInventory sampleInventory()
{
    RapidgoInventory inventory;
    inventory.push_back(sampleTag());
    inventory.setTimestamp(kY2000);
    return inventory;
}
// Tag count 1 in two bytes, tag size 0x0F = 15 in four, the tag, then the timestamp: 2 + 4 + 15 +
// 8 = 29 bytes.
const std::string kSampleListBytes = "00 01 00 00 00 0F " + kSampleTagBytes + " " + kY2000Bytes;

} // namespace

TEST(TagStructTest, DefaultsGoldenBytesAndPointerRoundTrip)
{
    const TagStruct empty;
    EXPECT_EQ(empty.getRSSIs(), std::vector<INT16>(4, 0));
    // Three length bytes (EPC and two texts), four RSSIs of two bytes and the mask: 3 + 8 + 1 =
    // 12.
    EXPECT_EQ(empty.getSerializedSize(), 12u);

    const TagStruct tag = sampleTag();
    ASSERT_EQ(tag.getSerializedSize(), 15u);
    std::vector<UINT8> bytes(tag.getSerializedSize());
    UINT8* p = bytes.data();
    tag.write(p);
    // write moves the caller's pointer past what it wrote, so ending exactly at the buffer's end
    // proves that getSerializedSize and write agree.
    EXPECT_EQ(p, bytes.data() + bytes.size());
    EXPECT_EQ(toHex(bytes), kSampleTagBytes);

    TagStruct back;
    const UINT8* q = bytes.data();
    // The 15 in the header is the tag's size in bytes, matching the buffer.
    back.read(q, UmboDataHeader(0, 15, 0, kWrittenTypeInventory));
    EXPECT_EQ(q, bytes.data() + bytes.size());
    EXPECT_EQ(back, tag);
    back.m_text2 = "x";
    EXPECT_NE(back, tag);
}

TEST(TagStructTest, RSSIsAlwaysFourAndLongFieldsStayConsistent)
{
    TagStruct tag;
    // Short lists are filled up with zeros and long ones lose their tail, which keeps the RSSI
    // part of a tag at eight bytes.
    tag.setRSSIs({7});
    EXPECT_EQ(tag.getRSSIs(), (std::vector<INT16>{7, 0, 0, 0}));
    tag.setRSSIs({1, 2, 3, 4, 5});
    EXPECT_EQ(tag.getRSSIs(), (std::vector<INT16>{1, 2, 3, 4}));

    // Beyond the one-byte length the text is cut, and size and bytes agree.
    tag.m_text1 = std::string(300, 'x');
    // The 12 bytes of an empty tag already include the text's length byte, so 300 characters add
    // only the 255 that are kept.
    ASSERT_EQ(tag.getSerializedSize(), 255u + 12u);
    std::vector<UINT8> bytes(tag.getSerializedSize());
    UINT8* p = bytes.data();
    tag.write(p);
    EXPECT_EQ(p, bytes.data() + bytes.size());
    TagStruct back;
    const UINT8* q = bytes.data();
    back.read(q, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, kWrittenTypeInventory));
    EXPECT_EQ(back.m_text1, std::string(255, 'x'));
}

TEST(RapidgoInventoryTest, GoldenBytesOfTheWrittenForm)
{
    const RapidgoInventory empty;
    EXPECT_EQ(empty.getDataType(), static_cast<DataType>(kWrittenTypeInventory));
    // Count 0, then a timestamp that was never set, which is written as eight FF bytes.
    EXPECT_EQ(toHex(streamBody(empty)), "00 00 FF FF FF FF FF FF FF FF" + kWrittenTrailerInventory);
    EXPECT_EQ(empty.getSerializedSize(), RapidgoInventory::kWritesTrailingByte ? 11u : 10u);

    RapidgoInventory inventory = sampleInventory();
    inventory.setTrailingByte(0x2A);
    const std::vector<UINT8> body = streamBody(inventory);
#ifdef RANGORAM_CONVERTER_BUILD
    EXPECT_EQ(toHex(body), kSampleListBytes + " 2A");
#else
    EXPECT_EQ(toHex(body), kSampleListBytes);
#endif
    EXPECT_EQ(inventory.getSerializedSize(), body.size());

    RapidgoInventory back;
    ASSERT_TRUE(streamRead(back, body, kWrittenTypeInventory));
    // In the workbench build the trailing byte is not written, so back holds 0 and inventory 0x2A,
    // yet they compare equal: equality leaves that byte out.
    EXPECT_EQ(back, inventory);
    EXPECT_EQ(back.getTrailingByte(), RapidgoInventory::kWritesTrailingByte ? 0x2A : 0);
}

TEST(RapidgoInventoryTest, ReadsBothFormsAndKeepsOrTakesTheTrailingByte)
{
    // The newer form's trailing byte is read in both builds.
    RapidgoInventory fromNew;
    std::size_t consumed = 0;
    ASSERT_TRUE(streamRead(fromNew, fromHex(kSampleListBytes + " 2A"), kNewFormInventory, &consumed));
    // The 29 bytes of the list plus the trailing byte.
    EXPECT_EQ(consumed, 30u);
    EXPECT_EQ(fromNew, sampleInventory());
    EXPECT_EQ(fromNew.getTrailingByte(), 0x2A);

    // The older form leaves the byte as it was.
    RapidgoInventory fresh;
    ASSERT_TRUE(streamRead(fresh, fromHex(kSampleListBytes), kOldFormInventory));
    EXPECT_EQ(fresh.getTrailingByte(), 0);
    // Writing follows the build and not the form that was read, so an inventory read from the
    // older form gains the trailing 00 in the converter.
    EXPECT_EQ(toHex(streamBody(fresh)), kSampleListBytes + kWrittenTrailerInventory);

    // fromNew is reused on purpose: it still holds 0x2A from the newer form, so a read that reset
    // the byte would show here.
    ASSERT_TRUE(streamRead(fromNew, fromHex(kSampleListBytes), kOldFormInventory));
    EXPECT_EQ(fromNew.getTrailingByte(), 0x2A);

    // A reused object holds only the tags of the last body.
    ASSERT_TRUE(streamRead(fromNew, fromHex("00 00 " + kY2000Bytes), kOldFormInventory));
    EXPECT_TRUE(fromNew.empty());
}

TEST(RapidgoInventoryTest, EqualityNeedsEqualTagsAndTimes)
{
    RapidgoInventory a = sampleInventory();
    RapidgoInventory b = sampleInventory();
    EXPECT_EQ(a, b);
    b.setTimestamp(kY2000 + boost::posix_time::seconds(1));
    EXPECT_NE(a, b);
    b = sampleInventory();
    b.front().setAntennaMask(6);
    EXPECT_NE(a, b);
    b = sampleInventory();
    // The added tag is a default one, so the lists differ in length while the first tags and the
    // times match.
    b.push_back(TagStruct());
    EXPECT_NE(a, b);
}

TEST(RapidgoInventoryTest, DamagedBodiesFailCleanly)
{
    struct Case {
        const char* what;
        UINT16 type;
        std::string body;
    };
    // The sizes must fit exactly at every level. With tag size 0x0E the 15-byte tag lacks its last
    // byte; with 0x10 an extra 00 pads the body, so the outer lengths add up and only the byte
    // left over inside the tag gives the damage away. An EPC length of 0x20 asks for 32 bytes
    // where 14 remain in the tag. The last two cases swap type and length, 29 bytes as the newer
    // form and 30 as the older, so the type must decide and not the body's length.
    const std::vector<Case> cases = {
        {"empty body", kOldFormInventory, ""},
        {"count beyond the body", kOldFormInventory, "FF FF 00 00 00 0F " + kSampleTagBytes + " " + kY2000Bytes},
        {"tag size beyond the body", kOldFormInventory, "00 01 FF FF FF F0 " + kSampleTagBytes + " " + kY2000Bytes},
        {"tag size one byte short", kOldFormInventory, "00 01 00 00 00 0E " + kSampleTagBytes + " " + kY2000Bytes},
        {"tag size one byte long", kOldFormInventory, "00 01 00 00 00 10 " + kSampleTagBytes + " 00 " + kY2000Bytes},
        {"EPC length beyond the tag", kOldFormInventory,
         "00 01 00 00 00 0F 20 E2 00 01 61 00 00 01 FF FE 00 03 7F FF 05 " + kY2000Bytes},
        {"text length beyond the tag", kOldFormInventory,
         "00 01 00 00 00 0F 02 E2 00 FF 61 00 00 01 FF FE 00 03 7F FF 05 " + kY2000Bytes},
        {"timestamp cut", kOldFormInventory, "00 00 BC 17 C2"},
        {"newer form without its trailing byte", kNewFormInventory, kSampleListBytes},
        {"older form with a byte too many", kOldFormInventory, kSampleListBytes + " 2A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        RapidgoInventory inventory;
        EXPECT_FALSE(streamRead(inventory, fromHex(c.body), c.type));
        // A refused body must also leave an error in the trace, not just return false.
        EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
    }
}
