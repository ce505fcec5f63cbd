/*
 * Checks the counters that RecordingDamage keeps and the sentence describe() makes of them. The
 * counters are set directly or grow through the add functions and +=, and since() gives the
 * difference between two states.
 */
#include "research/recording/RecordingDamage.hpp"

#include <gtest/gtest.h>

#include <string>

using vard::research::RecordingDamage;

namespace {

// Sets the counters without the add functions, which allows combinations such as one place with 0
// bytes.
RecordingDamage damage(long long bytes, unsigned places, unsigned lost)
{
    RecordingDamage d;
    d.skippedBytes = bytes;
    d.places = places;
    d.lostRecords = lost;
    return d;
}

} // namespace

TEST(RecordingDamageTest, DescribesOnlyThePartsThatApplyInSingularAndPlural)
{
    // The verb follows the number of bytes, not of places: "0 bytes at 1 place were", but "1 byte
    // at 1 place was".
    const struct
    {
        RecordingDamage d;
        const char* text;
    } cases[] = {
        {damage(0, 0, 0), "no damage"},
        {damage(13, 3, 1), "13 bytes at 3 places were skipped; 1 record could not be read"},
        {damage(1, 1, 0), "1 byte at 1 place was skipped"},
        {damage(0, 0, 2), "2 records could not be read"},
        {damage(0, 1, 0), "0 bytes at 1 place were skipped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.d.describe(), c.text);
        EXPECT_EQ(c.d.any(), std::string(c.text) != "no damage");
    }
}

TEST(RecordingDamageTest, NamesRepeatsStrayEndMarkersAndBrokenLinks)
{
    RecordingDamage d;
    d.addRepeatedRecord(900);
    EXPECT_EQ(d.describe(), "1 repeated record was passed over");
    d.addRepeatedRecord(950);
    d.addStrayEndMarker(700);
    d.addBrokenLink(1200);
    d.addSkipped(1300, 7);
    EXPECT_EQ(d.describe(), "7 bytes at 1 place were skipped; 2 repeated records were passed over; 1 end marker "
                            "before the end was read past; the records do not link up at 1 place");
    // The smallest position of any kind of damage counts, whatever the order of the calls: 700
    // came third.
    EXPECT_EQ(d.firstPlace, 700);
    EXPECT_TRUE(d.any());
    RecordingDamage links;
    links.addBrokenLink(10);
    links.addBrokenLink(20);
    links.addStrayEndMarker(30);
    links.addStrayEndMarker(40);
    EXPECT_EQ(links.describe(), "2 end markers before the end were read past; the records do not link up at 2 places");

    // What a later pass adds, apart from what an earlier one had found.
    const RecordingDamage earlier = d;
    d.addBrokenLink(1500);
    d.addLostRecord(1600);
    const RecordingDamage added = d.since(earlier);
    EXPECT_EQ(added.describe(), "1 record could not be read; the records do not link up at 1 place");
    // Counts are subtracted (2 - 1 broken links, 1 - 0 lost records), but the first place remains
    // that of the whole, not 1500.
    EXPECT_EQ(added.firstPlace, 700);
    EXPECT_FALSE(d.since(d).any());
}

TEST(RecordingDamageTest, AddsPlacesAndKeepsTheFirstPosition)
{
    RecordingDamage d;
    d.addSkipped(500, 13);
    d.addLostRecord(120);
    d.addSkipped(144, 40);
    // 13 + 40 bytes make 53 at 2 places; the lost record adds no place, though its position 120 is
    // the first.
    EXPECT_EQ(d.describe(), "53 bytes at 2 places were skipped; 1 record could not be read");
    EXPECT_EQ(d.firstPlace, 120);
    RecordingDamage more;
    more.addSkipped(80, 2);
    d += more;
    // += adds the counts, 53 + 2 and 2 + 1, and keeps the smaller first position, 80.
    EXPECT_EQ(d.skippedBytes, 55);
    EXPECT_EQ(d.places, 3u);
    EXPECT_EQ(d.firstPlace, 80);
}
