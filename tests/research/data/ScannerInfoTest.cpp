/*
 * Checks how ScannerInfo records are written, read, compared and aggregated, mostly against
 * hand-written big-endian byte strings. Two helpers carry most of the work: writeRecord serialises
 * into a buffer of exactly the announced size, and readRecord parses one and requires that nothing
 * is left over. Five layout versions are covered, and several tests patch bytes of the 0x2209
 * string at fixed offsets, so a change of layout means changing the strings, the sizes and those
 * offsets together. The count of irregular beam tilts is shared by all records, so the test that
 * uses it resets it before and after.
 */
#include "research/device/Laserscanner.hpp"
#include "research/data/ScannerInfo.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vard::research;
using boost::posix_time::microseconds;
using boost::posix_time::seconds;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Zero point of the 64-bit wire timestamps: whole seconds since 1900 in the upper 32 bits, binary
// fraction of a second in the lower 32. So 1.5 s is 00 00 00 01 80 00 00 00, because 0x80000000 is
// half of 2^32.
const ptime kEpoch1900(boost::gregorian::date(1900, 1, 1));

// 0x2209 record of sampleInfo(), 168 bytes.
const std::string kGolden2209 =
    "05 06 12 34 DE AD BE EF "         // device 5, type 6, scan 0x1234, status
    "3F 00 00 00 BE 4C CC CD "         // start 0.5, end -0.2
    "00 00 00 01 00 00 00 00 "         // start 1900-01-01 00:00:01
    "00 00 00 01 80 00 00 00 "         // end 00:00:01.5
    "00 00 00 02 00 00 00 00 "         // device start 00:00:02
    "00 00 00 03 00 00 00 00 "         // device end 00:00:03
    "41 48 00 00 3C 23 D7 0A "         // 12.5 Hz, tilt 0.01
    "00 00 05 01 "                     // flags
    "3D CC CC CD BE 4C CC CD 3E 99 99 9A 3F C0 00 00 C0 00 00 00 3E 80 00 00 " // mounting
    "BF 80 00 00 3E 80 00 00 00 00 00 00 00 00 00 00 40 00 00 00 3F 00 00 00 " // 3 map pairs
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 " // 5 zero pairs
    "3E CC CC CD "                     // sync 0.4
    "01 02 03 04 FF FB 00 01 00 00 "   // APD 0x102 / 0x304, -5 C, 65536 h
    "00 00 00 02 61 62";               // "ab"

// The oldest layout is not a prefix of 0x2209. After the first 16 bytes it goes straight to the 24
// mounting bytes, which sit at offset 60 in the newer record, giving 16 + 24 = 40 bytes.
const std::string kGolden2204 =
    "05 06 12 34 DE AD BE EF 3F 00 00 00 BE 4C CC CD "
    "3D CC CC CD BE 4C CC CD 3E 99 99 9A 3F C0 00 00 C0 00 00 00 3E 80 00 00";

// A default record in 0x2209: eight zero pairs, every marker value.
const std::string kDefault2209 =
    "00 00 00 00 00 00 00 00 7F C0 00 00 7F C0 00 00 "
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
    "7F C0 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "7F C0 00 00 FF FF FF FF 7F FF FF FF FF FF 00 00 00 00";

// The zero pair sits in the middle on purpose. Only zero pairs at the end of a map count as
// padding, so this one has to survive both the setter and a round trip, and the map keeps size 3.
ScannerInfo::ResolutionMap sampleMap()
{
    ScannerInfo::ResolutionMap map;
    map.push_back({-1.0f, 0.25f});
    map.push_back({0.0f, 0.0f});
    map.push_back({2.0f, 0.5f});
    return map;
}

// Builds the record that kGolden2209 spells out byte by byte. The two must change together, and
// sizes and offsets used in later tests also depend on these values, such as the two-character
// text that makes the record 168 bytes long.
ScannerInfo sampleInfo()
{
    ScannerInfo info;
    info.setDeviceID(5);
    info.setScannerType(Laserscanner::TypeUmboZEL3);
    info.setScanNumber(0x1234);
    info.setScannerStatus(0xDEADBEEF);
    info.setStartAngle(0.5f);
    info.setEndAngle(-0.2f);
    info.setTimestamps(kEpoch1900 + seconds(1), kEpoch1900 + microseconds(1500000));
    info.setDeviceTimestamps(kEpoch1900 + seconds(2), kEpoch1900 + seconds(3));
    info.setScanFrequency(12.5f);
    info.setBeamTilt(0.01f);
    info.setScanFlags(0x501);
    info.setMountingPosition(MountingPosition(0.1f, -0.2f, 0.3f, 1.5f, -2.0f, 0.25f));
    info.setResolutionMap(sampleMap());
    info.setSyncAngle(0.4f);
    info.setApdVoltage(0x102);
    info.setApdReduction(0x304);
    // Stored as a signed 16-bit value, so -5 becomes FF FB in two's complement. The 65536
    // operating hours below need more than 16 bits and therefore prove the four-byte field 00 01
    // 00 00.
    info.setTemperature(-5);
    info.setOperatingHours(65536);
    info.setAdditionalDescriptionText("ab");
    return info;
}

// The buffer is prefilled with 0xEE, so a byte that write() skips shows up in a golden comparison
// instead of passing as a zero. write() advances p, and the check on p ties the number of bytes
// written to what getSerializedSize() promised for the same version.
std::vector<UINT8> writeRecord(const ScannerInfo& info, UINT16 version)
{
    std::vector<UINT8> bytes(info.getSerializedSize(version), 0xEE);
    UINT8* p = bytes.data();
    EXPECT_TRUE(info.write(p, version));
    EXPECT_EQ(p, bytes.data() + bytes.size());
    return bytes;
}

// The target is taken by value: a caller can pass a prepared record to see which of its fields
// survive the read, and its own copy stays as it was for the next call. The bytes must hold
// exactly one record, since leftover input fails the atEnd() check.
ScannerInfo readRecord(const std::vector<UINT8>& bytes, UINT16 version, ScannerInfo into = ScannerInfo())
{
    BodyReader in(bytes);
    EXPECT_TRUE(into.read(in, version));
    EXPECT_TRUE(in.atEnd());
    return into;
}

// Every field, the ones equality ignores included.
void expectSameFields(const ScannerInfo& a, const ScannerInfo& b)
{
    // Equality accepts NaN angles and a NaN frequency on both sides, so this also works for
    // default records. It skips the status block, which is why those five fields are compared one
    // by one below.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.getApdVoltage(), b.getApdVoltage());
    EXPECT_EQ(a.getApdReduction(), b.getApdReduction());
    EXPECT_EQ(a.getTemperature(), b.getTemperature());
    EXPECT_EQ(a.getOperatingHours(), b.getOperatingHours());
    EXPECT_EQ(a.getAdditionalDescriptionText(), b.getAdditionalDescriptionText());
}

} // namespace

// The resolution map takes eight 8-byte slots on the wire however many pairs are set, so only the
// text changes the size of a 0x2209 record: 166 bytes with no text, 168 with "ab". From 0x2205 to
// 0x2207 the 4-byte sync angle is added, 148 + 4 = 152.
TEST(ScannerInfoTest, SizesOfTheFiveLayouts)
{
    const ScannerInfo info = sampleInfo();
    EXPECT_EQ(info.getSerializedSize(0x2204), 40u);
    EXPECT_EQ(info.getSerializedSize(0x2205), 148u);
    EXPECT_EQ(info.getSerializedSize(0x2207), 152u);
    EXPECT_EQ(info.getSerializedSize(0x2208), 152u);
    EXPECT_EQ(info.getSerializedSize(0x2209), 168u);
    EXPECT_EQ(ScannerInfo().getSerializedSize(0x2209), 166u);
    for (UINT16 notAForm : {0x2200, 0x2203, 0x2206, 0x220A}) {
        EXPECT_FALSE(ScannerInfo::isValidVersion(notAForm));
        EXPECT_EQ(ScannerInfo::getFixedSerializedSize(notAForm), 0u);
    }
}

// An empty map is written as eight zero pairs, and reading drops them all as trailing padding, so
// it comes back empty. Unset values travel as markers: NaN for the angles and the frequency, all
// bits set for the timestamps.
TEST(ScannerInfoTest, DefaultRecordGoldenBytesReadBackWithAnEmptyMap)
{
    const ScannerInfo info;
    // Passing the golden string through fromHex and toHex gives both sides the same spacing, and a
    // mismatch is then printed as readable hex.
    EXPECT_EQ(toHex(writeRecord(info, 0x2209)), toHex(fromHex(kDefault2209)));
    const ScannerInfo back = readRecord(fromHex(kDefault2209), 0x2209);
    EXPECT_TRUE(back.getResolutionMap().empty());
    expectSameFields(back, info);
    EXPECT_EQ(back.getScannerProperties().getScannerType(), 0);
    EXPECT_TRUE(back.getStartTimestamp().is_not_a_date_time());
}

TEST(ScannerInfoTest, CurrentFormGoldenBytesWriteAndReadBack)
{
    const ScannerInfo info = sampleInfo();
    const std::vector<UINT8> golden = fromHex(kGolden2209);
    EXPECT_EQ(toHex(writeRecord(info, 0x2209)), toHex(golden));

    const ScannerInfo back = readRecord(golden, 0x2209);
    expectSameFields(back, info);
    // The interior zero pair stays.
    EXPECT_EQ(back.getResolutionMap().size(), 3u);
    // The properties are not on the wire. Reading type 6 has to select them again, and the four
    // layers show that it did.
    EXPECT_EQ(back.getScannerProperties().getNumLayers(), 4);
    EXPECT_TRUE(back.isGroundLabeled() && back.isUpsideDown() && back.isRearMirrorSide());
    EXPECT_FALSE(back.isDirtLabeled());

    // The pointer form reads the same and moves past the record only.
    std::vector<UINT8> twice = golden;
    // Two records back to back show that the pointer form stops at the right byte: p is the
    // caller's only way to find the next record. The first read must end at offset 168, where the
    // second one starts.
    twice.insert(twice.end(), golden.begin(), golden.end());
    const UINT8* p = twice.data();
    ScannerInfo first, second;
    EXPECT_TRUE(first.read(p, 0x2209));
    EXPECT_EQ(p, twice.data() + golden.size());
    EXPECT_TRUE(second.read(p, 0x2209));
    EXPECT_EQ(p, twice.data() + twice.size());
    expectSameFields(second, info);
}

// From 0x2205 on, each layout only appends to the one before, so its bytes are the start of the
// 0x2209 record. 0x2204 lacks the fields between the end angle and the mounting position and is
// compared with its own string.
TEST(ScannerInfoTest, OlderLayoutsAreLeadingPartsOfTheCurrentOne)
{
    const ScannerInfo info = sampleInfo();
    const std::string golden = toHex(fromHex(kGolden2209));
    EXPECT_EQ(toHex(writeRecord(info, 0x2204)), toHex(fromHex(kGolden2204)));
    // In the hex text n bytes take 3n - 1 characters, two digits each with a space between
    // neighbours. For 148 bytes that is 443 characters.
    EXPECT_EQ(toHex(writeRecord(info, 0x2205)), golden.substr(0, 148 * 3 - 1));
    EXPECT_EQ(toHex(writeRecord(info, 0x2207)), golden.substr(0, 152 * 3 - 1));
    EXPECT_EQ(toHex(writeRecord(info, 0x2208)), golden.substr(0, 152 * 3 - 1));
}

// Reading an older layout overwrites only the fields it carries. The others keep what the target
// held before, be it defaults or values set earlier, so reading into a used record mixes old and
// new data.
TEST(ScannerInfoTest, ReadingAnObsoleteFormKeepsWhatItDoesNotCarry)
{
    const ScannerInfo info = sampleInfo();

    // 0x2204 into a fresh record: times, frequency, tilt, flags, map and sync
    // angle stay at their defaults.
    const ScannerInfo old = readRecord(fromHex(kGolden2204), 0x2204);
    EXPECT_EQ(old.getDeviceID(), 5);
    EXPECT_EQ(old.getScannerType(), 6);
    EXPECT_EQ(old.getScanNumber(), 0x1234);
    EXPECT_EQ(old.getScannerStatus(), 0xDEADBEEF);
    EXPECT_FLOAT_EQ(old.getStartAngle(), 0.5f);
    EXPECT_FLOAT_EQ(old.getEndAngle(), -0.2f);
    EXPECT_EQ(old.getMountingPosition(), info.getMountingPosition());
    EXPECT_TRUE(old.getStartTimestamp().is_not_a_date_time());
    EXPECT_TRUE(old.getDeviceEndTimestamp().is_not_a_date_time());
    EXPECT_TRUE(std::isnan(old.getScanFrequency()));
    EXPECT_EQ(old.getBeamTilt(), 0.0f);
    EXPECT_EQ(old.getScanFlags(), 0u);
    EXPECT_TRUE(old.getResolutionMap().empty());
    EXPECT_TRUE(std::isnan(old.getSyncAngle()));
    EXPECT_EQ(old.getScannerProperties().getScannerType(), Laserscanner::TypeUmboZEL3);

    // 0x2205 carries no sync angle; the one already held stays.
    ScannerInfo target;
    target.setSyncAngle(-0.5f);
    target.setTemperature(20);
    const std::vector<UINT8> golden = fromHex(kGolden2209);
    // Cutting the 0x2209 bytes after 148 gives a valid 0x2205 record. The target already has a
    // sync angle and a temperature, so a read that reset missing fields to defaults would be
    // noticed.
    const ScannerInfo v5 = readRecord(std::vector<UINT8>(golden.begin(), golden.begin() + 148), 0x2205, target);
    EXPECT_FLOAT_EQ(v5.getSyncAngle(), -0.5f);
    EXPECT_EQ(v5.getTemperature(), 20);
    EXPECT_EQ(v5.getResolutionMap(), info.getResolutionMap());
    EXPECT_EQ(v5.getEndTimestamp(), info.getEndTimestamp());

    // 0x2207 and 0x2208 bring the sync angle but not the APD block.
    for (UINT16 version : {0x2207, 0x2208}) {
        const ScannerInfo r = readRecord(std::vector<UINT8>(golden.begin(), golden.begin() + 152), version, target);
        // Equal although the temperature is 20 here and -5 in info, because equality ignores the
        // status block. The sync angle now comes from the record and replaces the -0.5 of the
        // target.
        EXPECT_EQ(r, info) << version;
        EXPECT_EQ(r.getTemperature(), 20);
        EXPECT_EQ(r.getApdVoltage(), 0xFFFF);
        EXPECT_EQ(r.getAdditionalDescriptionText(), "");
    }
}

// Zero is judged with a tolerance: 1e-7 and -5e-7 count as zero, whatever the sign. Trimming works
// from the end and stops at the first pair that is not zero, so the zero pair inside sampleMap()
// stays.
TEST(ScannerInfoTest, TrailingZeroPairsAreDroppedOnSetAndRead)
{
    ScannerInfo info;
    ScannerInfo::ResolutionMap map = sampleMap();
    map.push_back({1e-7f, 0.0f});
    map.push_back({0.0f, -5e-7f});
    info.setResolutionMap(map);
    EXPECT_EQ(info.getResolutionMap(), sampleMap());

    // On the wire: the fourth pair (1e-7, 0) after the three pairs.
    std::vector<UINT8> bytes = fromHex(kGolden2209);
    const std::vector<UINT8> tiny = fromHex("33 D6 BF 95 00 00 00 00");
    // The map starts at offset 84 with 8 bytes per pair, so the fourth pair is at 84 + 24 = 108.
    std::copy(tiny.begin(), tiny.end(), bytes.begin() + 84 + 3 * 8);
    EXPECT_EQ(readRecord(bytes, 0x2209).getResolutionMap(), sampleMap());
    // A non-zero pair last keeps every pair before it.
    bytes[84 + 7 * 8] = 0x3F;
    EXPECT_EQ(readRecord(bytes, 0x2209).getResolutionMap().size(), 8u);

    // Eight pairs are the capacity, matching the eight slots on the wire. A ninth is refused with
    // an exception.
    ScannerInfo::ResolutionMap full(8, {0.5f, 0.5f});
    EXPECT_THROW(full.push_back({1.0f, 1.0f}), std::length_error);
}

// A failed read must leave the target as it was. Fields decoded before the data ran out may not
// show up in it, so a read has to finish decoding before it changes the record.
TEST(ScannerInfoTest, DamagedRecordsFailWithoutChangingTheRecord)
{
    const std::vector<UINT8> golden = fromHex(kGolden2209);
    for (UINT16 version : {0x2204, 0x2205, 0x2207, 0x2208, 0x2209}) {
        const std::size_t full = version == 0x2204 ? 40 : sampleInfo().getSerializedSize(version);
        const std::vector<UINT8> record = version == 0x2204 ? fromHex(kGolden2204) : golden;
        // Tries each possible cut, from no bytes at all to one byte short. For 0x2209 the last two
        // cuts leave the fixed 166 bytes or one more, so there the missing part is the text
        // itself.
        for (std::size_t n = 0; n < full; ++n) {
            SCOPED_TRACE(testing::Message() << std::hex << version << std::dec << ", " << n << " bytes");
            ScannerInfo target;
            target.setSyncAngle(0.25f);
            BodyReader in(record.data(), n);
            EXPECT_THROW(target.read(in, version), exception::TruncatedDataException);
            EXPECT_EQ(target.getDeviceID(), 0);
            EXPECT_FLOAT_EQ(target.getSyncAngle(), 0.25f);
            EXPECT_TRUE(target.getResolutionMap().empty());
        }
    }

    // A text length far beyond the record is refused before any text is made.
    for (const char* length : {"FF FF FF FF", "00 00 00 03", "80 00 00 00"}) {
        std::vector<UINT8> bad = golden;
        const std::vector<UINT8> l = fromHex(length);
        // The text length is at offset 162, with two text bytes behind it. A length of 3 is the
        // smallest that does not fit; 0x80000000 and 0xFFFFFFFF would turn negative or wrap around
        // in careless 32-bit arithmetic.
        std::copy(l.begin(), l.end(), bad.begin() + 162);
        ScannerInfo target;
        BodyReader in(bad);
        EXPECT_THROW(target.read(in, 0x2209), exception::TruncatedDataException) << length;
        // The reader is also back at the start of the record, so a failed read consumes no input.
        EXPECT_EQ(in.consumed(), 0u);
        EXPECT_EQ(target, ScannerInfo());
    }
}

// The ranges differ between the setters: 7.0 is accepted as an end angle but refused as a start
// angle. -PI itself is a legal start angle, and the largest float below PI is a legal sync angle.
TEST(ScannerInfoTest, CheckedSettersAcceptTheirRanges)
{
    ScannerInfo info;
    info.setEndAngle(7.0f);
    EXPECT_FLOAT_EQ(info.getEndAngle(), 7.0f);
    info.setStartAngle(-PI);
    EXPECT_FLOAT_EQ(info.getStartAngle(), -PI);
    info.setScanFrequency(0.0f);
    EXPECT_EQ(info.getScanFrequency(), 0.0f);
    info.setSyncAngle(std::nextafter(PI, 0.0f));
    EXPECT_LT(info.getSyncAngle(), PI);

    // Each refusal forks a process; a few stand for all of them.

    EXPECT_DEBUG_DEATH(info.setStartAngle(7.0f), "");
    EXPECT_DEBUG_DEATH(info.setScanFrequency(NaN), "");
    // The end must be later than the start; equal times are refused too. In a debug build the
    // statement has to end the child process, while with NDEBUG it simply runs here.
    EXPECT_DEBUG_DEATH(info.setTimestamps(kEpoch1900 + seconds(2), kEpoch1900 + seconds(2)), "");
#ifdef NDEBUG
    // With NDEBUG the refused setters ran in this process and returned, so the record must still
    // hold its earlier values: -PI from above and the unset timestamps.
    EXPECT_FLOAT_EQ(info.getStartAngle(), -PI);
    EXPECT_TRUE(info.getStartTimestamp().is_not_a_date_time());
#endif
}

TEST(ScannerInfoTest, RotationDurationInTheDescriptionText)
{
    ScannerInfo info;
    // 0xFFFFFFFF stands for an unknown duration. Adding it leaves the text alone, and the getter
    // returns the same value when it finds no duration.
    info.addRotationDurationToAdditionalDescriptionText(0xFFFFFFFF);
    EXPECT_EQ(info.getAdditionalDescriptionText(), "");
    EXPECT_EQ(info.getRotationDurationFromAdditionalDescriptionText(), 0xFFFFFFFFu);
    info.addRotationDurationToAdditionalDescriptionText(12345);
    EXPECT_EQ(info.getAdditionalDescriptionText(), " Rot.duration= 12345 us.");
    EXPECT_EQ(info.getRotationDurationFromAdditionalDescriptionText(), 12345u);

    struct Case
    {
        const char* text;
        UINT32 expected;
    };
    // The number is looked for between "Rot.duration= ", with its blank, and the next " us." after
    // it. Eight digits are accepted and nine are not. Extra blanks before the number and
    // characters after it are tolerated, so "  42x" gives 42. A minus sign wraps around in 32
    // bits: -5 becomes 2^32 - 5, or 0xFFFFFFFB. With two entries the first one counts.
    const Case cases[] = {
        {"Rot.duration= 12345678 us.", 12345678u},
        {" Rot.duration= 123456789 us.", 0xFFFFFFFFu}, // nine digits
        {"Rot.duration=  42x us.", 42u},
        {"Rot.duration= -5 us.", 0xFFFFFFFBu},
        {"Rot.duration= x1 us.", 0xFFFFFFFFu},
        {"Rot.duration= us.", 0xFFFFFFFFu}, // the unit overlaps the marker
        {"Rot.duration= 7", 0xFFFFFFFFu},
        {"Rot.duration=7 us.", 0xFFFFFFFFu},
        {"1 us. then Rot.duration= 42 us.", 42u},
        {"Rot.duration= 1 us. Rot.duration= 2 us.", 1u},
    };
    for (const Case& c : cases) {
        info.setAdditionalDescriptionText(c.text);
        EXPECT_EQ(info.getRotationDurationFromAdditionalDescriptionText(), c.expected) << c.text;
    }
    info.setAdditionalDescriptionText("a");
    info.addAdditionalDescriptionText("b");
    EXPECT_EQ(info.getAdditionalDescriptionText(), "ab");
}

// The voltage, reduction, temperature, operating hours and text do not take part in equality, so
// two records that differ only there compare equal. A new field needs a decision which group it
// belongs to, and a row in the table below if it counts.
TEST(ScannerInfoTest, EqualityIgnoresTheStatusBlockAndTreatsNaNAnglesAsEqual)
{
    const ScannerInfo base = sampleInfo();
    ScannerInfo other = base;
    other.setTemperature(1);
    other.setApdVoltage(1);
    other.setApdReduction(1);
    other.setOperatingHours(1);
    other.setAdditionalDescriptionText("other");
    EXPECT_EQ(other, base);
    EXPECT_EQ(ScannerInfo(), ScannerInfo()); // NaN angles and frequency on both sides

    struct Change
    {
        const char* what;
        void (*apply)(ScannerInfo&);
    };
    const Change changes[] = {
        {"device", [](ScannerInfo& i) { i.setDeviceID(6); }},
        {"type", [](ScannerInfo& i) { i.setScannerType(7); }},
        {"scan number", [](ScannerInfo& i) { i.setScanNumber(1); }},
        {"status", [](ScannerInfo& i) { i.setScannerStatus(1); }},
        {"flags", [](ScannerInfo& i) { i.setScanFlags(0); }},
        {"start angle", [](ScannerInfo& i) { i.setStartAngle(0.6f); }},
        {"sync angle", [](ScannerInfo& i) { i.setSyncAngle(0.0f); }},
        {"frequency", [](ScannerInfo& i) { i.setScanFrequency(25.0f); }},
        {"tilt", [](ScannerInfo& i) { i.setBeamTilt(0.02f); }},
        {"times", [](ScannerInfo& i) { i.setTimestamps(kEpoch1900, kEpoch1900 + seconds(1)); }},
        {"mounting", [](ScannerInfo& i) { i.setMountingPosition(MountingPosition()); }},
        {"map", [](ScannerInfo& i) { i.setResolutionMap(ScannerInfo::ResolutionMap()); }},
    };
    for (const Change& c : changes) {
        // Starting from a fresh copy each time keeps the changes apart, so each row shows on its
        // own that its field matters.
        ScannerInfo changed = base;
        c.apply(changed);
        EXPECT_NE(changed, base) << c.what;
    }

    // A NaN beam tilt is never equal, not even to itself. Reading is the only
    // way to get one.
    std::vector<UINT8> bytes = fromHex(kGolden2209);
    const std::vector<UINT8> nan = fromHex("7F C0 00 00");
    // Offset 52 holds the beam tilt, right behind the scan frequency at 48.
    std::copy(nan.begin(), nan.end(), bytes.begin() + 52);
    const ScannerInfo a = readRecord(bytes, 0x2209);
    EXPECT_TRUE(std::isnan(a.getBeamTilt()));
    EXPECT_NE(a, a);
}

// The count goes up with each occurrence but only some are traced: 126 zero tilts give two
// warnings, and the next one gives none. The count belongs to the class, not to a record, so it
// also runs on across the copies and reads made here.
TEST(ScannerInfoTest, BeamTiltWarningIsThrottled)
{
    ScannerInfo eightLayer = sampleInfo();
    eightLayer.setScannerType(Laserscanner::TypeUmboZEL3_8Lines);
    std::vector<UINT8> zeroTilt = writeRecord(eightLayer, 0x2209);
    const std::vector<UINT8> zero = fromHex("00 00 00 00");
    // The zero is patched into the bytes instead of being set on the record, because the setter
    // would count an occurrence of its own.
    std::copy(zero.begin(), zero.end(), zeroTilt.begin() + 52);
    const std::string warning = "Warning\tIrregular beam tilt in an 8L scanner info . #4660:  Beam tilt is 0, but "
                                "must be a real positive or negative value.  Please fix the scanner configuration.";

    ScannerInfo::resetIrregularBeamTiltCount();
    {
        testsupport::TraceCapture trace;
        for (int i = 0; i < 126; ++i) {
            readRecord(zeroTilt, 0x2209);
        }
        const std::vector<std::string> lines = trace.lines();
        ASSERT_EQ(std::count(lines.begin(), lines.end(), warning), 2) << trace.text();
        EXPECT_EQ(lines.size(), 2u);
        // Exactly one count per read: 126 reads, 126 occurrences.
        EXPECT_EQ(ScannerInfo::getIrregularBeamTiltCount(), 126u);
    }
    {
        // A real tilt, or a scanner that is not 8-layer, says nothing.
        testsupport::TraceCapture trace;
        const std::vector<UINT8> tilted = writeRecord(eightLayer, 0x2209);
        for (int i = 0; i < 130; ++i) {
            readRecord(tilted, 0x2209);
        }
        ScannerInfo single;
        single.setScannerType(Laserscanner::TypeUmboZEL3);
        single.setBeamTilt(0.0f);
        EXPECT_EQ(trace.text(), "");
        // The setter checks as well: the 127th occurrence is not reported.
        eightLayer.setBeamTilt(0.0f);
        EXPECT_EQ(ScannerInfo::getIrregularBeamTiltCount(), 127u);
        EXPECT_EQ(trace.text(), "");
    }
    // Leaves the shared count at zero, so later tests in the same process do not start in the
    // middle of the throttling.
    ScannerInfo::resetIrregularBeamTiltCount();
}

// Copying and assigning a record share one properties object, as the equal addresses show.
// Changing the type of one copy makes that copy point to another object and does not alter the
// shared one, so a still reports four layers after b has changed.
TEST(ScannerInfoTest, PropertiesFollowTheTypeAndAreSharedByCopies)
{
    ScannerInfo a;
    EXPECT_EQ(a.getScannerProperties().getScannerType(), 0);
    EXPECT_EQ(a.getScannerProperties().getNumLayers(), 0);
    a.setScannerType(Laserscanner::TypeUmboZEL3);
    ScannerInfo b = a;
    EXPECT_EQ(&a.getScannerProperties(), &b.getScannerProperties());
    b.setScannerType(Laserscanner::TypeVardKRT65);
    EXPECT_EQ(a.getScannerProperties().getScannerType(), Laserscanner::TypeUmboZEL3);
    EXPECT_EQ(a.getScannerProperties().getNumLayers(), 4);
    EXPECT_EQ(b.getScannerProperties().getMaxNumEchos(), 5);
    ScannerInfo c;
    c = b;
    EXPECT_EQ(&c.getScannerProperties(), &b.getScannerProperties());

    // An unknown type is traced once per change, not per use.
    testsupport::TraceCapture trace;
    c.setScannerType(Laserscanner::TypeECU);
    // Setting the type the record already has does not look up the properties again, which is why
    // the two calls leave a single trace line.
    c.setScannerType(Laserscanner::TypeECU);
    EXPECT_EQ(trace.lines().size(), 1u);
}

TEST(ScannerInfoTest, AggregatesOverTheRecordsOfAScan)
{
    ScannerInfoVector infos;
    EXPECT_EQ(ScannerInfo::meanMountingPosition(infos), MountingPosition());
    EXPECT_EQ(ScannerInfo::getMaxNumLayers(infos), 0);
    EXPECT_EQ(ScannerInfo::getMaxNumEchos(infos), 0);

    ScannerInfo a, b;
    a.setScannerType(Laserscanner::TypeUmboZEL3); // 4 layers, 3 echoes
    b.setScannerType(Laserscanner::TypeVardKRT65); // 1 layer, 5 echoes
    a.setMountingPosition(MountingPosition(3.1f, 0.1f, -0.5f, 1.0f, 0.0f, -1.0f));
    b.setMountingPosition(MountingPosition(3.2f, 0.3f, 0.5f, 2.0f, 4.0f, 1.0f));
    infos.push_back(a);
    infos.push_back(b);
    // The two maxima are taken independently and may come from different scanners: the four layers
    // are from a, the five echoes from b.
    EXPECT_EQ(ScannerInfo::getMaxNumLayers(infos), 4);
    EXPECT_EQ(ScannerInfo::getMaxNumEchos(infos), 5);

    const MountingPosition mean = ScannerInfo::meanMountingPosition(infos);
    // (3.1 + 3.2) / 2 = 3.15 lies just above PI, so a full turn is taken off and the result is
    // about -3.133.
    EXPECT_NEAR(mean.getYawAngle(), 3.15f - 2 * PI, 1e-6); // arithmetic mean, then normalised
    EXPECT_NEAR(mean.getPitchAngle(), 0.2f, 1e-6);
    EXPECT_NEAR(mean.getRollAngle(), 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(mean.getX(), 1.5f);
    EXPECT_FLOAT_EQ(mean.getY(), 2.0f);
    EXPECT_FLOAT_EQ(mean.getZ(), 0.0f);

    // 255 records are the most the vector holds; one more throws.
    infos.resize(255);
    EXPECT_THROW(infos.push_back(a), std::length_error);
}
