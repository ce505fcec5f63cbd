#include "research/recording/RecordingDamage.hpp"

#include <algorithm>
#include <sstream>

namespace vard::research {

namespace {

void notePlace(INT64& first, INT64 pos)
{
    if (pos >= 0 && (first < 0 || pos < first)) {
        first = pos;
    }
}

} // namespace

void RecordingDamage::addSkipped(INT64 pos, INT64 bytes)
{
    skippedBytes += std::max<INT64>(bytes, 0);
    ++places;
    notePlace(firstPlace, pos);
}

void RecordingDamage::addLostRecord(INT64 pos)
{
    ++lostRecords;
    notePlace(firstPlace, pos);
}

RecordingDamage& RecordingDamage::operator+=(const RecordingDamage& other)
{
    skippedBytes += other.skippedBytes;
    places += other.places;
    lostRecords += other.lostRecords;
    notePlace(firstPlace, other.firstPlace);
    return *this;
}

std::string RecordingDamage::describe() const
{
    if (!any()) {
        return "no damage";
    }
    std::ostringstream text;
    if (skippedBytes > 0 || places > 0) {
        text << skippedBytes << (skippedBytes == 1 ? " byte" : " bytes");
        text << " at " << places << (places == 1 ? " place" : " places");
        text << (skippedBytes == 1 ? " was" : " were") << " skipped";
    }
    if (lostRecords > 0) {
        if (skippedBytes > 0 || places > 0) {
            text << "; ";
        }
        text << lostRecords << (lostRecords == 1 ? " record" : " records") << " could not be read";
    }
    return text.str();
}

} // namespace vard::research
