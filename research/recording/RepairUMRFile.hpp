// Repair of a recording that was not closed properly (the program ended, the
// disk ran full, the file was copied while being written).
#pragma once

#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research {

// What a repair of a file would do, found by reading its headers only; the
// file is not changed.
struct UMRRepairPlan
{
    enum class Verdict {
        Valid,               // ends in a trailer at the end of the file
        CutAfterTrailer,     // bytes after the trailer are cut
        CutAndAppendTrailer, // cut to the last complete record, a trailer appended
        CannotOpen,          // the file cannot be opened for reading
        NoHeader,            // not a single message header: no recording
        OneHeaderOnly,       // one header at the beginning and nothing after it
        BytesBeforeFirst,    // the first header does not begin the file
        LegacyHeaders,       // a trailer of the current form could not be read
    };

    Verdict verdict = Verdict::CannotOpen;
    INT64 fileSize = 0;
    // The length the file is cut to (before a trailer is appended).
    INT64 cutLength = 0;
    // The header fields of the trailer to append.
    UINT32 trailerPrevSize = 0;
    ptime trailerTime;
    // Places where the chain of record sizes breaks and the next record was
    // found by searching; the bytes found there outside any record; the
    // position where the first break begins (-1 without breaks). Readers
    // that pass broken chains read every record on both sides.
    UINT32 chainBreaks = 0;
    INT64 bytesOutsideChain = 0;
    INT64 firstBreak = -1;
    // Only the last 8,000,000 bytes of a larger file were walked.
    bool tailOnly = false;

    // Whether the repair can make the file valid.
    bool isRepairable() const
    {
        return verdict == Verdict::Valid || verdict == Verdict::CutAfterTrailer ||
               verdict == Verdict::CutAndAppendTrailer;
    }
    bool changesFile() const
    {
        return verdict == Verdict::CutAfterTrailer || verdict == Verdict::CutAndAppendTrailer;
    }
    bool appendsTrailer() const { return verdict == Verdict::CutAndAppendTrailer; }
    // Bytes cut from the end (before any trailer is appended).
    INT64 bytesCut() const { return changesFile() ? fileSize - cutLength : 0; }
};

// Walks the chain of records as the repair does: from the first header (or,
// in a file of more than 8,000,000 bytes, from the first sound header in its
// last 8,000,000 bytes), past bytes that belong to no record, up to the
// trailer or the end of the file.
UMRRepairPlan planUMRRepair(const std::string& fileName);

// Makes the recording readable again in place, as planUMRRepair plans it:
// cuts the file after the trailer, or after its last complete record (or
// before an incomplete one) and appends a trailer. Bytes between records
// stay where they are; readers that pass broken chains pass over them.
// Returns true when the file is valid afterwards; every outcome is traced.
bool repairUMRFile(const std::string& fileName);

} // namespace vard::research
