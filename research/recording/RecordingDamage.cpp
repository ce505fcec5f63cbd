/*
 * Tallies the damage met while reading a recording and words it for people. Each add method raises
 * its counters and passes its position to notePlace, so firstPlace ends as the lowest offset
 * reported, whatever the order of calls. Tallies can be summed or subtracted, and describe joins
 * the nonzero parts into one text.
 */
#include "research/recording/RecordingDamage.hpp"

#include <algorithm>
#include <sstream>

namespace vard::research {

namespace {

// A negative pos stands for no place, so merging an undamaged tally leaves first alone. With first
// at 40, a pos of 13 replaces it and 90 does not.
void notePlace(INT64& first, INT64 pos)
{
    if (pos >= 0 && (first < 0 || pos < first)) {
        first = pos;
    }
}

// "1 record could not be read", "2 records could not be read".
void count(std::ostringstream& text, UINT32 n, const char* one, const char* many, const char* isWord,
           const char* areWord, const char* rest)
{
    if (n == 0) {
        return;
    }
    if (text.tellp() > 0) {
        text << "; ";
    }
    text << n << (n == 1 ? one : many) << (n == 1 ? isWord : areWord) << rest;
}

} // namespace

void RecordingDamage::addSkipped(INT64 pos, INT64 bytes)
{
    // A negative length counts as 0 bytes, yet the place is still counted.
    skippedBytes += std::max<INT64>(bytes, 0);
    ++places;
    notePlace(firstPlace, pos);
}

void RecordingDamage::addLostRecord(INT64 pos)
{
    countAt(lostRecords, pos);
}

void RecordingDamage::addRepeatedRecord(INT64 pos)
{
    countAt(repeatedRecords, pos);
}

void RecordingDamage::addBrokenLink(INT64 pos)
{
    countAt(brokenLinks, pos);
}

void RecordingDamage::addStrayEndMarker(INT64 pos)
{
    countAt(strayEndMarkers, pos);
}

void RecordingDamage::countAt(UINT32& counter, INT64 pos)
{
    ++counter;
    notePlace(firstPlace, pos);
}

RecordingDamage& RecordingDamage::operator+=(const RecordingDamage& other)
{
    skippedBytes += other.skippedBytes;
    places += other.places;
    lostRecords += other.lostRecords;
    repeatedRecords += other.repeatedRecords;
    brokenLinks += other.brokenLinks;
    strayEndMarkers += other.strayEndMarkers;
    notePlace(firstPlace, other.firstPlace);
    return *this;
}

RecordingDamage RecordingDamage::since(const RecordingDamage& earlier) const
{
    RecordingDamage d;
    d.skippedBytes = skippedBytes - earlier.skippedBytes;
    // The counters are unsigned: if earlier held more than this tally, they would wrap round to
    // huge values.
    d.places = places - earlier.places;
    d.lostRecords = lostRecords - earlier.lostRecords;
    d.repeatedRecords = repeatedRecords - earlier.repeatedRecords;
    d.brokenLinks = brokenLinks - earlier.brokenLinks;
    d.strayEndMarkers = strayEndMarkers - earlier.strayEndMarkers;
    // Must follow the subtractions, since any() reads their results.
    d.firstPlace = d.any() ? firstPlace : -1;
    return d;
}

std::string RecordingDamage::describe() const
{
    if (!any()) {
        return "no damage";
    }
    std::ostringstream text;
    // An empty stretch still shows, as "0 bytes at 1 place were skipped"; the verb follows the
    // bytes.
    if (skippedBytes > 0 || places > 0) {
        text << skippedBytes << (skippedBytes == 1 ? " byte" : " bytes");
        text << " at " << places << (places == 1 ? " place" : " places");
        text << (skippedBytes == 1 ? " was" : " were") << " skipped";
    }
    count(text, lostRecords, " record", " records", " could", " could", " not be read");
    count(text, repeatedRecords, " repeated record", " repeated records", " was", " were", " passed over");
    count(text, strayEndMarkers, " end marker", " end markers", " before the end was", " before the end were",
          " read past");
    // The number comes last here, so count, which writes it first, cannot be used.
    if (brokenLinks > 0) {
        text << (text.tellp() > 0 ? "; " : "") << "the records do not link up at " << brokenLinks
             << (brokenLinks == 1 ? " place" : " places");
    }
    return text.str();
}

} // namespace vard::research
