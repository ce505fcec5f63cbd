// What a reader of a recording had to pass over: the bytes that went into no
// record, in how many separate stretches, the records whose header was found
// but whose body could not be read, the copies of records read before, the
// places where neighbouring records do not link up, and end markers that
// stand before the end. Readers keep one and hand it out, so that whoever
// shows or converts a recording can say what was lost.
#pragma once

#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research {

struct RecordingDamage
{
    // Bytes that went into no record (garbage, the rest of a record whose
    // body could not be delimited, bytes before a header found by searching).
    INT64 skippedBytes = 0;
    // Separate stretches of such bytes.
    UINT32 places = 0;
    // Records whose header was found but whose body could not be read.
    UINT32 lostRecords = 0;
    // Records passed over because they repeat, byte for byte, a record read
    // shortly before (a range of the file written twice).
    UINT32 repeatedRecords = 0;
    // Places where a record follows the one before without linking back to
    // it (its previous size is not that record's size), with no bytes
    // between them: records are missing there, or a size field is damaged.
    UINT32 brokenLinks = 0;
    // End markers read past because records follow them (recordings joined
    // one after the other, a copied range that holds an end marker).
    UINT32 strayEndMarkers = 0;
    // File offset where the first damage begins; -1 without damage.
    INT64 firstPlace = -1;

    bool any() const
    {
        return skippedBytes > 0 || places > 0 || lostRecords > 0 || repeatedRecords > 0 || brokenLinks > 0 ||
               strayEndMarkers > 0;
    }

    // One stretch of `bytes` skipped at `pos` (a stretch of 0 bytes, as
    // where a lost record's successor follows right after its header, still
    // counts as a place).
    void addSkipped(INT64 pos, INT64 bytes);
    // One record, its header at `pos`, whose body could not be read.
    void addLostRecord(INT64 pos);
    // One copy of an earlier record, at `pos`, passed over.
    void addRepeatedRecord(INT64 pos);
    // The record at `pos` does not link back to the record before it.
    void addBrokenLink(INT64 pos);
    // An end marker at `pos` that records follow.
    void addStrayEndMarker(INT64 pos);
    // The damage of another pass over the same recording added to this one.
    RecordingDamage& operator+=(const RecordingDamage& other);
    // The part of this damage that `earlier` (an earlier state of the same
    // count) does not hold yet; the first place stays this count's.
    RecordingDamage since(const RecordingDamage& earlier) const;

    // E.g. "13 bytes at 3 places were skipped; 1 record could not be read",
    // with only the parts that apply; "no damage" when there is none.
    std::string describe() const;

    bool operator==(const RecordingDamage&) const = default;

private:
    void countAt(UINT32& counter, INT64 pos);
};

} // namespace vard::research
