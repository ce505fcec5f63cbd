/*
 * Checks how single NMEA lines turn into a position, a measurement list and a return value. The
 * tests feed RMC, GGA or GSV lines to a parser and then read back what changed in the objects
 * passed along. The parser carries state from line to line, so order matters where one instance
 * gets several sentences; the table-driven loops build a new one for each case. The return value
 * and the list are separate results: a call can return false and still fill the list.
 */
#include "research/devices/NMEAParser.hpp"

#include "research/measurements/MeasurementList.hpp"
#include "research/runtime/Time.hpp"
#include "support/NmeaWriter.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::nmeaSentence;

namespace {

// Both lines keep the carriage return but not the line feed, the same form that nmeaLine()
// produces. Their checksums are written out, so they do not depend on the sentence writer.
const std::string kNmeaSpecRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r";
const std::string kNmeaSpecGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";

// Collects the texts stored under one key, in list order. Comparing the result with a one-element
// vector checks the number of entries as well as the text, since a missing or doubled entry
// changes the size.
std::vector<std::string> nmeaTexts(const MeasurementList& list, Measurement::Key key)
{
    std::vector<std::string> out;
    for (const Measurement& m : list.getList()) {
        if (m.getKey() == key) {
            out.push_back(m.getAs<std::string>());
        }
    }
    return out;
}

// Body without "$" and "*hh"; the sentence gets its checksum.
std::string nmeaLine(const std::string& body)
{
    std::string s = nmeaSentence(body);
    s.pop_back(); // the line feed ends the line on the wire
    return s;
}

} // namespace

// One parser gets RMC, GGA, RMC, GGA, and the calls return true, false, true, false. The first
// sentence of a fresh parser already returns true.
TEST(NMEAParserTest, RmcThenGgaGiveTheStatedValues)
{
    NMEAParser parser(false);
    PositionWGS84 position;
    MeasurementList list;

    EXPECT_TRUE(parser.parseNMEAString(kNmeaSpecRmc, position, list));
    // 4807.038 is degrees and minutes: 48 + 7.038 / 60 = 48.1173. The longitude 01131.000 likewise
    // gives 11 + 31 / 60 = 11.51667.
    EXPECT_NEAR(position.getLatitudeInDeg(), 48.1173, 1e-9);
    EXPECT_NEAR(position.getLatitudeInRad(), 0.83981, 1e-5);
    EXPECT_NEAR(position.getLongitudeInDeg(), 11.51667, 1e-5);
    EXPECT_NEAR(position.getLongitudeInRad(), 0.20100, 1e-5);
    EXPECT_NEAR(position.getCourseAngleInDeg(), 360.0 - 84.4, 1e-9) << "-84.4 degrees, normalised";
    EXPECT_EQ(position.getSource(), PositionWGS84::GPS_SPS);
    // An assertion rather than an expectation, because the next lines index into the list. RMC
    // brings no satellite count, yet the entry is present with 0.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.getList()[0].getKey(), Measurement::NumSatellites);
    EXPECT_EQ(list.getList()[0].getAs<INT16>(), 0);
    EXPECT_EQ(nmeaTexts(list, Measurement::DateAndTime), std::vector<std::string>{"20940323T123519"});
    // 22.4 knots times 0.51444 gives 11.523456 m/s; the tolerance is tight enough to tell this
    // factor from a more precise one.
    EXPECT_NEAR(list.getValue(Measurement::SpeedOverGround), 11.523456, 1e-6);
    EXPECT_EQ(vard::research::to_iso_string(position.getTimestamp()), "20940323T123519");
    EXPECT_EQ(position.getDeviceSpecificTime().deviceSpecificTime(), boost::posix_time::time_duration(12, 35, 19));

    // Emptied so that entry 0 below can only come from the GGA, whose satellite field is 08.
    list.clear();
    EXPECT_FALSE(parser.parseNMEAString(kNmeaSpecGga, position, list));
    EXPECT_NEAR(position.getAltitudeInMeterMSL(), 545.4, 1e-9);
    EXPECT_EQ(position.getSource(), PositionWGS84::GPS_SPS);
    EXPECT_EQ(list.getList().at(0).getAs<INT16>(), 8);

    EXPECT_TRUE(parser.parseNMEAString(kNmeaSpecRmc, position, list)) << "the pair completes an epoch";
    EXPECT_FALSE(parser.parseNMEAString(kNmeaSpecGga, position, list)) << "the counts were reset";
}

TEST(NMEAParserTest, FixQualityAndStatusGiveTheSourceType)
{
    struct Case
    {
        std::string fix;
        UINT32 source;
        bool error;
    };
    // The source number is not the fix digit: 2 gives 3 and 3 gives 2, while 7 and 9 share 11.
    // Both "0" and "x" end at source 0, so only the trace message tells an unreadable fix from a
    // missing one.
    const Case cases[] = {{"0", 0, false}, {"1", 1, false}, {"2", 3, false}, {"3", 2, false}, {"4", 8, false},
                          {"5", 7, false}, {"6", 13, false}, {"7", 11, false}, {"9", 11, false}, {"x", 0, true}};
    for (const Case& c : cases) {
        testsupport::TraceCapture trace;
        NMEAParser parser(false);
        PositionWGS84 position;
        parser.parseNMEAString(nmeaLine("GPGGA,123519,4807.038,N,01131.000,E," + c.fix + ",08,0.9,545.4,M,46.9,M,,"),
                               position);
        EXPECT_EQ(static_cast<UINT32>(position.getSource()), c.source) << c.fix;
        EXPECT_EQ(trace.contains("GPS fix value is not a number: x"), c.error) << c.fix;
    }

    // From here one parser and one position are reused on purpose, since the checks are about what
    // a later sentence keeps or overwrites.
    NMEAParser parser(false);
    PositionWGS84 position;
    parser.parseNMEAString(nmeaLine("GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,,"), position);
    EXPECT_EQ(position.getSource(), PositionWGS84::GPS_SBAS);
    parser.parseNMEAString(nmeaLine("GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,,"), position);
    EXPECT_EQ(position.getSource(), PositionWGS84::GPS_SBAS) << "a valid RMC keeps the GGA's source";
    parser.parseNMEAString(nmeaLine("GPRMC,123521,V,4807.038,N,01131.000,E,022.4,084.4,230394,,"), position);
    EXPECT_EQ(position.getSource(), PositionWGS84::NOT_SET);

    // Satellites beyond INT16 are unreadable: -1, not exported.
    MeasurementList list;
    // 70000 exceeds the INT16 maximum of 32767.
    parser.parseNMEAString(nmeaLine("GPGGA,123519,4807.038,N,01131.000,E,2,70000,0.9,545.4,M,46.9,M,,"), position,
                           list);
    EXPECT_FALSE(list.contains(Measurement::NumSatellites));

    // Empty latitude and longitude keep the previous ones; fix 0 sets source 0.
    parser.parseNMEAString(nmeaLine("GPGGA,123522,,,,,0,08,0.9,545.4,M,46.9,M,,"), position);
    EXPECT_NEAR(position.getLatitudeInDeg(), 48.1173, 1e-9);
    EXPECT_EQ(position.getSource(), PositionWGS84::NOT_SET);
}

TEST(NMEAParserTest, DateAndTimeTexts)
{
    struct Case
    {
        std::string time;
        std::string date;
        std::string iso;
    };
    // Two-digit years count from 2000, so 94 becomes 2094 and 00 becomes 2000. Day 32, 30 February
    // or a stray character in either field turns the whole stamp into 1999-01-01 midnight, even
    // when the other field is good. A fraction of .123 appears as microseconds, while .50 does not
    // show in the text.
    const Case cases[] = {
        {"123519.50", "230394", "20940323T123519"},
        {"123519.123", "230394", "20940323T123519.123000"},
        {"123519", "320194", "19990101T000000"},
        {"123519", "300294", "19990101T000000"},
        {"12x519", "230394", "19990101T000000"},
        {"-12519", "230394", "19990101T000000"},
        {"123519", "23-394", "19990101T000000"},
        {"235959", "010100", "20000101T235959"},
    };
    for (const Case& c : cases) {
        NMEAParser parser(false);
        PositionWGS84 position;
        MeasurementList list;
        parser.parseNMEAString(nmeaLine("GPRMC," + c.time + ",A,4807.038,N,01131.000,E,022.4,084.4," + c.date + ",,"),
                               position, list);
        EXPECT_EQ(nmeaTexts(list, Measurement::DateAndTime), std::vector<std::string>{c.iso}) << c.time << " " << c.date;
        EXPECT_EQ(vard::research::to_iso_string(position.getTimestamp()), c.iso);
    }
}

TEST(NMEAParserTest, GgaOnlyTakesTheDateFromTheClock)
{
    NMEAParser parser(false);
    // The fixed clock makes the result repeatable. Its hour, 23, differs from the sentence's
    // 12:35:19, so the expected text shows that only the date is taken from it.
    parser.setClock([] { return ptime(boost::gregorian::date(2031, 7, 4), boost::posix_time::hours(23)); });
    PositionWGS84 position;
    MeasurementList list;
    EXPECT_TRUE(parser.parseNMEAString(kNmeaSpecGga, position, list));
    EXPECT_EQ(nmeaTexts(list, Measurement::DateAndTime), std::vector<std::string>{"20310704T123519"});
}

TEST(NMEAParserTest, TalkersAndOtherTypes)
{
    // The loop variable is a std::string, not a character pointer, so that talker + "GGA" below
    // concatenates.
    for (const std::string talker : {"GP", "GN", "GL"}) {
        NMEAParser parser(false);
        PositionWGS84 position;
        EXPECT_TRUE(parser.parseNMEAString(
            nmeaLine(talker + "GGA,101010,5000.000,S,00030.000,W,4,12,0.9,100.5,M,46.9,M,,"), position))
            << talker;
        // South and west make the values negative: 5000.000,S is -50, and 00030.000,W is 0 degrees
        // 30 minutes, hence -0.5.
        EXPECT_NEAR(position.getLatitudeInDeg(), -50.0, 1e-9) << talker;
        EXPECT_NEAR(position.getLongitudeInDeg(), -0.5, 1e-9) << talker;
        EXPECT_EQ(position.getSource(), PositionWGS84::GPS_RTK_INTEGER) << talker;
    }
    NMEAParser parser(false);
    PositionWGS84 position;
    MeasurementList list;
    parser.parseNMEAString(kNmeaSpecRmc, position, list);
    list.clear();
    // A GSV line returns false but still refills the cleared list.
    EXPECT_FALSE(parser.parseNMEAString(nmeaLine("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"),
                                        position, list));
    EXPECT_EQ(list.size(), 3u) << "another type exports again";
}

TEST(NMEAParserTest, ChecksumsAndDamagedLines)
{
    const std::string good = kNmeaSpecRmc;
    std::string wrong = good;
    // Turns the checksum 6A into 6B and leaves the fields intact.
    wrong[good.find('*') + 2] = 'B';
    std::string damaged = good;
    // Index 20 is the decimal point of the latitude, so 4807.038 becomes 48079038 under the old
    // checksum.
    damaged[20] = '9';
    const std::string noChecksum = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r";
    struct Case
    {
        const char* name;
        std::string line;
        bool parsed;
    };
    // A line without a star is accepted, but a star must be followed by matching digits in either
    // case. In the joined line the second sentence is complete, yet nothing is recovered from it.
    // The first escape case carries a correct checksum, so the checksum cannot be the reason for
    // its rejection.
    const Case cases[] = {
        {"right checksum", good, true},
        {"lower-case digits", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a", true},
        {"no checksum", noChecksum, true},
        {"wrong checksum", wrong, false},
        {"damaged field", damaged, false},
        {"star without digits", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*", false},
        {"five characters", "$GPRM", false},
        {"cut at the start", good.substr(9), false},
        {"joined to the next", good.substr(0, 30) + kNmeaSpecGga, false},
        {"escape the splitter rejects", nmeaLine("GPRMC,123519,A,48\\07.038,N,01131.000,E,022.4,084.4,230394,,"),
         false},
        {"escape at the end", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,\\", false},
    };
    for (const Case& c : cases) {
        NMEAParser parser(false);
        PositionWGS84 position;
        MeasurementList list;
        EXPECT_EQ(parser.parseNMEAString(c.line, position, list), c.parsed) << c.name;
        EXPECT_EQ(list.size() > 0, c.parsed) << c.name;
        // A fresh position has a NaN latitude, so this shows that a rejected line left it
        // untouched.
        EXPECT_EQ(std::isnan(position.getLatitudeInRad()), !c.parsed) << c.name;
        // Lines of five characters or fewer are ignored without being counted; here that is only
        // "$GPRM". Longer rejected lines count once each.
        const bool counted = !c.parsed && c.line.size() > 5;
        EXPECT_EQ(parser.getNumDroppedSentences(), counted ? 1u : 0u) << c.name;
    }
}
