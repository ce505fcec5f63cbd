/*
 * Checks a value that pairs a device's own clock reading with a UTC time, through its setters,
 * comparisons, wire form and text form. Either part can be unset on its own, and the pair counts
 * as set only when both are valid. Writing and reading are tested through a raw pointer, a
 * standard stream and a BodyReader, which must agree on the same 12 bytes. The simulation start
 * time is static state shared by the whole process, so the test that changes it puts the old value
 * back.
 */
#include "research/runtime/DeviceSpecificTime.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "support/Hex.hpp"

#include "support/TimeFixtures.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sstream>

using namespace vard::research;
using testsupport::at;
using testsupport::kUnset;
using testsupport::kUnsetDuration;
using testsupport::fromHex;
using testsupport::toHex;
namespace pt = boost::posix_time;
namespace greg = boost::gregorian;


TEST(DeviceSpecificTimeTest, DefaultAndClearAreUnset)
{
    DeviceSpecificTime t;
    EXPECT_FALSE(t.isSet());
    EXPECT_TRUE(t.deviceSpecificTime().is_not_a_date_time());
    EXPECT_TRUE(t.equivalentUTC().is_not_a_date_time());

    // The value is filled first so that clear() has something to erase; afterwards it must equal a
    // default-constructed object in both parts.
    t.set(pt::seconds(2), at(2012, 3, 4, 12, 13, 14));
    EXPECT_TRUE(t.isSet());
    t.clear();
    EXPECT_FALSE(t.isSet());
    EXPECT_EQ(t, DeviceSpecificTime());
}

TEST(DeviceSpecificTimeTest, SetOnlyWhenBothPartsAreValid)
{
    // A zero duration is a real device time and not a marker for unset, so this pair counts as
    // set.
    EXPECT_TRUE(DeviceSpecificTime(pt::seconds(0), at(2012, 3, 4, 0, 0, 0)).isSet());
    EXPECT_FALSE(DeviceSpecificTime(kUnsetDuration, at(2012, 3, 4, 0, 0, 0)).isSet());
    EXPECT_FALSE(DeviceSpecificTime(pt::seconds(1), kUnset).isSet());
}

TEST(DeviceSpecificTimeTest, DeviceTimeAlonePairsWithCurrentUtc)
{
    // The UTC part comes from the clock at call time and cannot be predicted, so two clock
    // readings bracket the three calls and each result must lie between them, ends included.
    const ptime before = universalTime();
    const DeviceSpecificTime constructed(pt::milliseconds(7));
    const DeviceSpecificTime current = DeviceSpecificTime::fromCurrentTime(pt::milliseconds(8));
    DeviceSpecificTime set;
    set.set(pt::milliseconds(9));
    const ptime after = universalTime();

    struct Case {
        // A reference is enough here because the three objects live until the end of the test,
        // longer than the case list.
        const DeviceSpecificTime& t;
        time_duration device;
    };
    for (const Case& c : {Case{constructed, pt::milliseconds(7)}, Case{current, pt::milliseconds(8)},
                          Case{set, pt::milliseconds(9)}}) {
        EXPECT_EQ(c.t.deviceSpecificTime(), c.device);
        EXPECT_GE(c.t.equivalentUTC(), before);
        EXPECT_LE(c.t.equivalentUTC(), after);
    }
}

TEST(DeviceSpecificTimeTest, TimePointIsTheUtcPart)
{
    // The half second shows that the accessors and both conversions to ptime keep the fraction.
    const ptime utc = at(2012, 3, 4, 12, 13, 14, 500000);
    const DeviceSpecificTime t(pt::seconds(5), utc);
    EXPECT_EQ(t.equivalentUTC(), utc);
    EXPECT_EQ(t.getEquivalentUTC(), utc);
    EXPECT_EQ(t.toPtime(), utc);
    EXPECT_EQ(static_cast<ptime>(t), utc);
    EXPECT_EQ(t.deviceSpecificTime(), pt::seconds(5));
}

TEST(DeviceSpecificTimeTest, EqualityUsesBothPartsOrderOnlyUtc)
{
    const ptime utc = at(2012, 3, 4, 12, 13, 14);
    const DeviceSpecificTime a(pt::seconds(1), utc);
    const DeviceSpecificTime sameUtc(pt::seconds(2), utc);
    // This value has the smaller device time, 0 s against 1 s, but a UTC one microsecond later. It
    // must still sort after a, which proves that the device time has no say in the order.
    const DeviceSpecificTime later(pt::seconds(0), utc + pt::microseconds(1));

    EXPECT_TRUE(a == DeviceSpecificTime(pt::seconds(1), utc));
    EXPECT_FALSE(a == sameUtc);
    // Neither value is less than the other, yet they are not equal. Code that derives equality
    // from the order, as std::set does, would treat these two as duplicates.
    EXPECT_FALSE(a < sameUtc);
    EXPECT_FALSE(a > sameUtc);
    EXPECT_TRUE(a < later);
    EXPECT_TRUE(later > a);
    EXPECT_FALSE(later < a);
}

TEST(DeviceSpecificTimeTest, SimulationTimeLine)
{
    // The start time outlives this test, so it is kept here and restored in the last line. The
    // EXPECT checks in between do not leave the function on failure, so the restore is still
    // reached.
    const ptime saved = DeviceSpecificTime::getSimulationStartTime();
    EXPECT_LE(saved, universalTime());

    const ptime start = at(2012, 3, 4, 12, 0, 0);
    DeviceSpecificTime::setSimulationStartTime(start);
    // The UTC part is the start time plus the device time: 12:00:00 plus 2500 ms gives 12:00:02.5.
    const DeviceSpecificTime t = DeviceSpecificTime::fromSimulationTime(pt::milliseconds(2500));
    EXPECT_EQ(t.deviceSpecificTime(), pt::milliseconds(2500));
    EXPECT_EQ(t.equivalentUTC(), start + pt::milliseconds(2500));

    const ptime before = universalTime();
    // Without an argument the start time becomes the current time, which again can only be checked
    // against a bracket of clock readings.
    DeviceSpecificTime::setSimulationStartTime();
    EXPECT_GE(DeviceSpecificTime::getSimulationStartTime(), before);
    EXPECT_LE(DeviceSpecificTime::getSimulationStartTime(), universalTime());

    DeviceSpecificTime::setSimulationStartTime(saved);
}

TEST(DeviceSpecificTimeTest, WireForm)
{
    // The value read back is listed separately because writing can lose information: a device time
    // beyond 32 bits returns reduced.
    struct Case {
        const char* what;
        DeviceSpecificTime value;
        const char* hex;
        DeviceSpecificTime readBack;
    };
    const ptime utc = at(1970, 1, 1, 0, 0, 0, 500000);
    // The first four bytes are the device time in microseconds, high byte first: 2 s is 2000000,
    // or 00 1E 84 80. The other eight are an NTP time: seconds since 1900, then a binary fraction
    // in which 80 00 00 00 is half a second. A part with all bits set means unset, so 4294967294
    // is the largest device time that can be told apart from it.
    const Case cases[] = {
        {"device 2 s, UTC unset", DeviceSpecificTime(pt::seconds(2), kUnset),
         "00 1E 84 80 FF FF FF FF FF FF FF FF", DeviceSpecificTime(pt::seconds(2), kUnset)},
        {"device unset", DeviceSpecificTime(kUnsetDuration, utc), "FF FF FF FF 83 AA 7E 80 80 00 00 00",
         DeviceSpecificTime(kUnsetDuration, utc)},
        {"both unset", DeviceSpecificTime(), "FF FF FF FF FF FF FF FF FF FF FF FF", DeviceSpecificTime()},
        // Device clocks travel modulo 2^32 microseconds.
        {"wrapped device time", DeviceSpecificTime(pt::microseconds(4294967296LL + 5), utc),
         "00 00 00 05 83 AA 7E 80 80 00 00 00", DeviceSpecificTime(pt::microseconds(5), utc)},
        {"largest device time", DeviceSpecificTime(pt::microseconds(4294967294LL), utc),
         "FF FF FF FE 83 AA 7E 80 80 00 00 00", DeviceSpecificTime(pt::microseconds(4294967294LL), utc)},
    };
    for (const Case& c : cases) {
        // The buffer has exactly the announced size, so the pointer check below proves that
        // write() advances by that size and no other.
        std::vector<UINT8> buf(DeviceSpecificTime::getSerializedSize());
        UINT8* w = buf.data();
        c.value.write(w);
        EXPECT_EQ(w, buf.data() + buf.size()) << c.what;
        EXPECT_EQ(toHex(buf), c.hex) << c.what;

        std::ostringstream os;
        c.value.write(os);
        EXPECT_EQ(toHex(os.str()), c.hex) << c.what;

        const auto bytes = fromHex(c.hex);
        // Starting from a different, fully set value shows that read() replaces both parts, also
        // when the incoming part is unset.
        DeviceSpecificTime viaPointer(pt::seconds(99), at(2000, 1, 1, 0, 0, 0));
        const UINT8* r = bytes.data();
        viaPointer.read(r);
        EXPECT_EQ(r, bytes.data() + bytes.size()) << c.what;
        EXPECT_EQ(viaPointer, c.readBack) << c.what;

        DeviceSpecificTime viaStream;
        std::istringstream is(std::string(bytes.begin(), bytes.end()));
        viaStream.read(is);
        EXPECT_FALSE(is.fail()) << c.what;
        EXPECT_EQ(viaStream, c.readBack) << c.what;

        DeviceSpecificTime viaBody;
        BodyReader reader(bytes);
        viaBody.read(reader);
        // The reader must be used up exactly; a leftover byte would shift whatever is read after
        // this value.
        EXPECT_TRUE(reader.atEnd()) << c.what;
        EXPECT_EQ(viaBody, c.readBack) << c.what;
    }
}

TEST(DeviceSpecificTimeTest, ShortInputFailsWithoutChangingTheValue)
{
    // Eleven bytes, one too few. The device time is complete and only the UTC part is cut, so a
    // read() that stored the first part before checking the second would be noticed.
    const auto bytes = fromHex("00 1E 84 80 FF FF FF FF FF FF FF");
    const DeviceSpecificTime original(pt::seconds(99), at(2000, 1, 1, 0, 0, 0));

    DeviceSpecificTime fromBody = original;
    BodyReader reader(bytes);
    EXPECT_THROW(fromBody.read(reader), exception::TruncatedDataException);
    EXPECT_EQ(fromBody, original);
    // The failed read consumes nothing from the reader, not even the four complete bytes of the
    // device time.
    EXPECT_EQ(reader.consumed(), 0u);

    DeviceSpecificTime fromStream = original;
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    // The stream variant does not throw for short input: the caller has to look at the stream
    // state, while the target keeps its old value.
    fromStream.read(is);
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(fromStream, original);
}

TEST(DeviceSpecificTimeTest, Text)
{
    struct Case {
        DeviceSpecificTime t;
        const char* text;
    };
    // The device time is cut to whole milliseconds and not rounded, so 1999 microseconds print as
    // 1 ms. The fraction of the UTC part appears only when it is not zero.
    const Case cases[] = {
        {DeviceSpecificTime(pt::seconds(5), at(2012, 3, 4, 12, 13, 14, 500000)),
         "2012-03-04T12:13:14.500000 (5000 ms)"},
        {DeviceSpecificTime(pt::microseconds(1999), at(2012, 3, 4, 12, 13, 14)),
         "2012-03-04T12:13:14 (1 ms)"},
        {DeviceSpecificTime(), "not_a_date_time (not_a_date_time ms)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.t.toString(), c.text);
    }
}
