// The WiFi scan message. Its bytes are the same in both library variants; only
// the converter's registry (RANGORAM_CONVERTER_BUILD) knows the type, the
// workbench keeps such messages as blobs.
#include "research/measurements/WiFiScan.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/messages/UmrBlobMessage.hpp"
#include "research/recording/UntimedReplay.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

using namespace vard::research;
using vard::research::vardwifi::Beacon;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

constexpr UINT16 kWiFiScanType = 0x8000;

// A beacon with nothing set, 47 bytes, high byte first. Bytes 0 to 3 hold the number, 4 to 15 the
// three values (-1 each), 16 the kind, 17 to 24 the real as an IEEE double (BF F0 and zeros is
// -1.0), 25 the flag. Four two-byte text lengths start at 26, the number count is at 34, the text
// count at 35, the four-byte extension size at 36 and its 7 bytes at 40. Text and list content
// follows its length or count directly and shifts the rest.
const char* const kDefaultBeacon = "00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF 00 BF F0 00 00 00 00 00 00 00 "
                                   "00 00 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00";

// Every field off its default; kind and code wider than their byte.
Beacon fullBeacon()
{
    Beacon b;
    b.setNumber(0x01020304);
    b.setValue1(-2);
    b.setValue2(0x7FFFFFFF);
    b.setValue3(0);
    b.setKind(0x1FF);
    b.setReal(1.5);
    b.setFlag(true);
    b.setText1("ab");
    b.setText3("c");
    b.getNumbers() = {1, 0xFFFFFFFF};
    b.getTexts() = {"x", ""};
    b.getExtension().setByte1(0x11);
    b.getExtension().setByte2(0x22);
    b.getExtension().setWord(0xA1B2C3D4);
    b.getExtension().setCode(0x1AB);
    return b;
}

// 63 bytes: the fixed 47, texts 2 + 1, numbers 2 x 4, list texts (2 + 1) + 2.
const char* const kFullBeacon = "01 02 03 04 FF FF FF FE 7F FF FF FF 00 00 00 00 FF 3F F8 00 00 00 00 00 00 01 "
                                "00 02 61 62 00 00 00 01 63 00 00 02 00 00 00 01 FF FF FF FF 02 00 01 78 00 00 "
                                "00 00 00 07 11 22 A1 B2 C3 D4 AB";

// 2024-03-01 12:00:00.5 UTC: NTP seconds E98C41C0, fraction one half.
ptime scanTime()
{
    return ptime(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12) + boost::posix_time::milliseconds(500));
}
const char* const kScanTime = "E9 8C 41 C0 80 00 00 00";

// The buffer is sized from getSerializedSize because write gets a pointer and no length. The
// pointer has to stop exactly at the buffer's end, so each call also checks that announced size
// and written bytes agree.
std::vector<UINT8> bodyOf(const WiFiScan& scan)
{
    std::vector<UINT8> body(scan.getSerializedSize());
    UINT8* p = body.data();
    scan.write(p);
    EXPECT_EQ(p, body.data() + body.size());
    return body;
}

// The header carries the body length, which the bare pointer cannot. Exceptions pass through to
// the caller; the test of refused bodies relies on that.
void readFrom(WiFiScan& scan, const std::vector<UINT8>& body)
{
    const UmboDataHeader header(0, static_cast<UINT32>(body.size()), 3, kWiFiScanType);
    const UINT8* p = body.data();
    scan.read(p, header);
}

// One blank between parts and none in front, because GoldenBytes compares the result with toHex
// output as text.
std::string join(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const std::string& part : parts) {
        s += (s.empty() ? "" : " ") + part;
    }
    return s;
}

TEST(WiFiScanTest, GoldenBytes)
{
    const WiFiScan empty;
    WiFiScan oneDefault;
    oneDefault.push_back(Beacon());
    WiFiScan full;
    full.push_back(fullBeacon());
    full.push_back(Beacon());
    full.setTimestamp(scanTime());

    struct Case
    {
        const char* name;
        const WiFiScan& scan;
        std::string hex;
    };
    // A body is a two-byte beacon count, a four-byte size ahead of each beacon, and eight bytes of
    // time, all FF while unset. One default beacon gives 2 + 4 + 47 + 8 = 61 bytes; its size field
    // 2F is 47, and 3F is the 63 of the full one.
    const Case cases[] = {
        {"empty scan, unset time", empty, "00 00 FF FF FF FF FF FF FF FF"},
        {"one default beacon", oneDefault, join({"00 01 00 00 00 2F", kDefaultBeacon, "FF FF FF FF FF FF FF FF"})},
        {"full and default beacon, set time",
         full, join({"00 02 00 00 00 3F", kFullBeacon, "00 00 00 2F", kDefaultBeacon, kScanTime})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(bodyOf(c.scan)), c.hex);
        EXPECT_EQ(c.scan.getSerializedSize(), fromHex(c.hex).size());
    }
    EXPECT_EQ(Beacon().getSerializedSize(), 47u);
    EXPECT_EQ(fullBeacon().getSerializedSize(), 63u);
    EXPECT_EQ(oneDefault.getSerializedSize(), 61u);
    EXPECT_EQ(WiFiScan().getDataType(), kWiFiScanType);
    EXPECT_TRUE(WiFiScan().getTimestamp().is_not_a_date_time());
}

TEST(WiFiScanTest, ReadBackGivesEqualBeaconsAndTime)
{
    WiFiScan written;
    written.push_back(fullBeacon());
    written.push_back(Beacon());
    written.setTimestamp(scanTime());

    // Read over a scan that already holds content: lists are replaced, not
    // appended to, and surplus beacons go.
    WiFiScan read;
    // Three full beacons stand against the two in the body. The second must end up equal to a
    // default one, so the read has to store default values too and not skip them.
    read.resize(3, fullBeacon());
    read[0].getNumbers() = {7, 8, 9};
    read[0].getTexts() = {"old"};
    read.setTimestamp(ptime(boost::gregorian::date(2000, 1, 1)));
    readFrom(read, bodyOf(written));

    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1], Beacon());
    EXPECT_EQ(read.getTimestamp(), scanTime());
    const Beacon& b = read[0];
    // Kind and code come back as their byte, without sign extension.
    EXPECT_EQ(b.getKind(), 0xFFu);
    EXPECT_EQ(b.getExtension().getCode(), 0xABu);
    // Writing keeps only the low byte, so 0x1FF returns as 0xFF and 0x1AB as 0xAB; the other
    // fields must match what went in.
    Beacon expected = fullBeacon();
    expected.setKind(0xFF);
    expected.getExtension().setCode(0xAB);
    EXPECT_EQ(b, expected);

    // The same bytes through the stream form.
    WiFiScan streamed;
    ASSERT_TRUE(testsupport::streamRead(streamed, bodyOf(written), kWiFiScanType));
    EXPECT_EQ(toHex(bodyOf(streamed)), toHex(bodyOf(read)));
}

TEST(WiFiScanTest, AnyNonZeroFlagReadsTrueAndWritesOne)
{
    std::vector<UINT8> body = fromHex(join({"00 01 00 00 00 2F", kDefaultBeacon, kScanTime}));
    // 6 skips the beacon count (2) and beacon size (4); 25 skips number (4), three values (12),
    // kind (1) and real (8).
    body[6 + 25] = 0x02; // the flag byte of the beacon
    WiFiScan scan;
    readFrom(scan, body);
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_TRUE(scan[0].getFlag());
    EXPECT_EQ(bodyOf(scan)[6 + 25], 0x01);
}

TEST(WiFiScanTest, BodiesThatDisagreeWithTheirCountsAreRefused)
{
    // Offsets into a default beacon.
    constexpr std::size_t kText1Length = 26, kNumberCount = 34, kTextCount = 35, kExtensionSize = 39;
    // Patches a fresh copy of the default beacon and returns hex, ready for join. The length stays
    // 47, whatever the patched counts claim. kExtensionSize is the lowest byte of its four-byte
    // field.
    const auto beacon = [](std::initializer_list<std::pair<std::size_t, UINT8>> patches) {
        std::vector<UINT8> bytes = fromHex(kDefaultBeacon);
        for (const auto& [offset, value] : patches) {
            bytes[offset] = value;
        }
        return toHex(bytes);
    };
    struct Case
    {
        const char* name;
        std::string hex;
    };
    // Where an inner size is wrong, added bytes keep the outer ones right. Extension size 08 comes
    // with one more byte and beacon size 30 (48), so only the extension, whose fields take 7
    // bytes, disagrees. Beacon size 2E (46) leaves the last byte of a 47-byte beacon outside.
    const Case cases[] = {
        {"beacon count beyond the body", "FF FF 00 00 00 2F FF FF FF FF FF FF FF FF"},
        {"beacon size beyond the body", join({"00 01 00 00 10 00", kDefaultBeacon, kScanTime})},
        {"text length beyond the beacon",
         join({"00 01 00 00 00 2F", beacon({{kText1Length, 0xFF}, {kText1Length + 1, 0xFF}}), kScanTime})},
        {"number count beyond the beacon", join({"00 01 00 00 00 2F", beacon({{kNumberCount, 0xFF}}), kScanTime})},
        {"text count beyond the beacon", join({"00 01 00 00 00 2F", beacon({{kTextCount, 0xFF}}), kScanTime})},
        {"beacon size larger than its fields", join({"00 01 00 00 00 30", kDefaultBeacon, "00", kScanTime})},
        {"beacon size smaller than its fields",
         join({"00 02 00 00 00 2E", kDefaultBeacon, "00 00 00 2F", kDefaultBeacon, kScanTime})},
        {"extension size larger than its fields",
         join({"00 01 00 00 00 30", beacon({{kExtensionSize, 0x08}}), "00", kScanTime})},
        {"extension size smaller than its fields",
         join({"00 01 00 00 00 2F", beacon({{kExtensionSize, 0x06}}), kScanTime})},
        {"time stamp missing", join({"00 01 00 00 00 2F", kDefaultBeacon, "E9 8C 41"})},
        {"bytes after the time stamp", join({"00 00", kScanTime, "00"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiScan scan;
        EXPECT_THROW(readFrom(scan, fromHex(c.hex)), exception::FormatException);

        // The stream form reports it as a failed read with an Error line.
        testsupport::TraceCapture trace;
        WiFiScan streamed;
        EXPECT_FALSE(testsupport::streamRead(streamed, fromHex(c.hex), kWiFiScanType));
        EXPECT_TRUE(trace.contains("Error\t"));
    }
}

TEST(WiFiScanTest, ContentBeyondTheFormatIsWrittenCutAndSizesAgree)
{
    testsupport::TraceCapture trace(TLWarning);
    Beacon b;
    // A two-byte text length ends at 65535 and a one-byte count at 255. The low byte of 256 is 0,
    // so a count merely narrowed to a byte would announce no texts at all.
    b.setText2(std::string(70000, 'w'));
    b.getNumbers().assign(300, 5);
    b.getTexts().assign(256, "t");
    WiFiScan scan;
    scan.push_back(b);

    const std::vector<UINT8> body = bodyOf(scan);
    // Beacon count, beacon size, fixed part, cut text, 255 numbers of 4 bytes, 255 texts of 2 + 1
    // bytes and the time: 67381. The beacon size has to describe the cut content too, or the read
    // below would refuse the body.
    EXPECT_EQ(body.size(), 2u + 4 + 47 + 65535 + 255 * 4 + 255 * 3 + 8);
    WiFiScan read;
    readFrom(read, body);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].getText2(), std::string(65535, 'w'));
    EXPECT_EQ(read[0].getNumbers().size(), 255u);
    EXPECT_EQ(read[0].getTexts().size(), 255u);
    EXPECT_TRUE(trace.contains("Warning\tWiFi beacon text of 70000 bytes is written cut to 65535 bytes"));
}

// A recording of one WiFi scan.
std::string writeRecordingWithScan(const testsupport::TempDir& dir, const WiFiScan& scan)
{
    testsupport::RecordingBuilder b;
    b.add(kWiFiScanType, bodyOf(scan)).close();
    const std::string path = dir.file("wifi.umr").string();
    b.writeFile(path);
    return path;
}

TEST(WiFiScanTest, RegistryAndReplayByVariant)
{
    WiFiScan scan;
    scan.push_back(fullBeacon());
    scan.setTimestamp(scanTime());
    const std::vector<UINT8> body = bodyOf(scan);

    testsupport::TempDir dir;
    EventMonitor monitor;
    UntimedReplay replay(monitor, monitor.newEvent());
    std::vector<std::string> published;
    // The handler is registered before the replay starts, and the list is checked without waiting,
    // so the message must have been delivered when start returns. The prefix records which class
    // arrived; a WiFiScan is serialized again, a blob shows its stored body.
    replay.getSerializer().registerMessageHandler(
        [&](const Serializable& msg, UINT8) {
            if (const auto* wifi = dynamic_cast<const WiFiScan*>(&msg)) {
                published.push_back("WiFiScan " + toHex(bodyOf(*wifi)));
            } else if (const auto* blob = dynamic_cast<const UmrBlobMessage*>(&msg)) {
                published.push_back("blob " + hex(blob->getDataType(), 4, true) + " " + toHex(blob->getBody()));
            }
            return true;
        },
        DataTypeFilter::single(static_cast<DataType>(kWiFiScanType)));
    ASSERT_TRUE(replay.openFile(writeRecordingWithScan(dir, scan)));
    replay.start(DataTypeUndefined);

    SerializableFactory factory;
    std::unique_ptr<Serializable> made(factory.getNewObject(static_cast<DataType>(kWiFiScanType)));
#ifdef RANGORAM_CONVERTER_BUILD
    EXPECT_EQ(published, std::vector<std::string>{"WiFiScan " + toHex(body)});
    auto* empty = dynamic_cast<WiFiScan*>(made.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(dataTypeToString(static_cast<DataType>(kWiFiScanType)), "DataTypeWiFiScan");
    EXPECT_EQ(scan.getInfo(), "DataType: DataTypeWiFiScan (0x00008000) ");

    // Comparing bytes rather than beacons means kind and code count by their low byte only.
    std::unique_ptr<Serializable> copy(factory.copyObject(scan));
    auto* copied = dynamic_cast<WiFiScan*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->getTimestamp(), scanTime());
    EXPECT_EQ(toHex(bodyOf(*copied)), toHex(body));
#else
    EXPECT_EQ(published, std::vector<std::string>{"blob 0x8000 " + toHex(body)});
    EXPECT_NE(dynamic_cast<UmrBlobMessage*>(made.get()), nullptr);
#endif
}

} // namespace
