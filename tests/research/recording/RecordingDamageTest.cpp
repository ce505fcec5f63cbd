#include "research/recording/RecordingDamage.hpp"

#include <gtest/gtest.h>

#include <string>

using vard::research::RecordingDamage;

namespace {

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

TEST(RecordingDamageTest, AddsPlacesAndKeepsTheFirstPosition)
{
    RecordingDamage d;
    d.addSkipped(500, 13);
    d.addLostRecord(120);
    d.addSkipped(144, 40);
    EXPECT_EQ(d.describe(), "53 bytes at 2 places were skipped; 1 record could not be read");
    EXPECT_EQ(d.firstPlace, 120);
    RecordingDamage more;
    more.addSkipped(80, 2);
    d += more;
    EXPECT_EQ(d.skippedBytes, 55);
    EXPECT_EQ(d.places, 3u);
    EXPECT_EQ(d.firstPlace, 80);
}
