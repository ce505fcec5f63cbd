// What a reader of a recording had to pass over: the bytes that went into no
// record, in how many separate stretches, and the records whose header was
// found but whose body could not be read. Readers keep one and hand it out,
// so that whoever shows or converts a recording can say what was lost.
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
    // File offset where the first damage begins; -1 without damage.
    INT64 firstPlace = -1;

    bool any() const { return skippedBytes > 0 || places > 0 || lostRecords > 0; }

    // One stretch of `bytes` skipped at `pos` (a stretch of 0 bytes, as
    // where a lost record's successor follows right after its header, still
    // counts as a place).
    void addSkipped(INT64 pos, INT64 bytes);
    // One record, its header at `pos`, whose body could not be read.
    void addLostRecord(INT64 pos);
    // The damage of another pass over the same recording added to this one.
    RecordingDamage& operator+=(const RecordingDamage& other);

    // E.g. "13 bytes at 3 places were skipped; 1 record could not be read",
    // with only the parts that apply; "no damage" when there is none.
    std::string describe() const;

    bool operator==(const RecordingDamage&) const = default;
};

} // namespace vard::research
