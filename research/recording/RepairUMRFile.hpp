// Repair of a recording that was not closed properly (the program ended, the
// disk ran full, the file was copied while being written).
#pragma once

#include "research/recording/RecordingDamage.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research {

// What a repair of a file would do, found by reading its headers only; the
// file is not changed. The survey the workbench shows before it asks whether
// to repair.
struct UMRRepairPlan
{
    enum class Verdict {
        Valid,               // ends in a trailer at the end of the file, no damage
        CutAfterTrailer,     // bytes after the trailer are cut
        CutAndAppendTrailer, // cut to the last complete record (or rewritten, see
                             // `rewrite`), a frame index and a trailer appended
        CannotOpen,          // the file cannot be opened for reading
        NoHeader,            // not a single message header: no recording
        OneHeaderOnly,       // one header at the beginning and nothing after it
        BytesBeforeFirst,    // (no longer given: such bytes are left out by a rewrite)
        LegacyHeaders,       // a trailer of the current form could not be read
    };

    Verdict verdict = Verdict::CannotOpen;
    // Why the file cannot be opened (CannotOpen), e.g. "is a directory, not a file".
    std::string reason;
    INT64 fileSize = 0;
    // The length the file is cut to (before a frame index and a trailer are
    // appended); for a rewrite, the bytes of the records kept.
    INT64 cutLength = 0;
    // The header fields of the trailer to append.
    UINT32 trailerPrevSize = 0;
    ptime trailerTime;
    // The records the repaired file keeps (the frame index and the trailer
    // appended not counted), and what the walk passed over.
    UINT32 keptRecords = 0;
    RecordingDamage damage;
    // Damage lies before the end: the intact records are copied into a new
    // file that replaces the old one (the bytes between them left out).
    bool rewrite = false;
    // No trailer ends the records kept (the recording was cut off), and
    // whether the end time was set to the latest record's, since the time
    // at the end lies before the first record's.
    bool truncated = false;
    bool endTimeMended = false;
    // Bytes the repair appends: a frame index of the kept records (unless the
    // last kept record is one) and the trailer.
    INT64 appendedBytes = 0;
    // The same as damage.places, damage.skippedBytes and damage.firstPlace.
    UINT32 chainBreaks = 0;
    INT64 bytesOutsideChain = 0;
    INT64 firstBreak = -1;
    // Kept for callers of the earlier form; the whole file is walked.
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
    // Bytes cut from the end (before anything is appended); for a rewrite,
    // every byte of the file that the repaired file does not keep.
    INT64 bytesCut() const { return changesFile() ? fileSize - cutLength : 0; }
    // The bytes of the file the repaired file keeps, and its size.
    INT64 keptBytes() const { return changesFile() ? cutLength : fileSize; }
    INT64 repairedSize() const { return keptBytes() + (appendsTrailer() ? appendedBytes : 0); }
    // Why a rewrite is made: the damage, and what it mends besides.
    std::string rewriteReasons() const;
};

// Walks every record of the file as the readers do (past bytes that belong
// to no record and records whose size leads to no header) and says what a
// repair would keep and drop.
UMRRepairPlan planUMRRepair(const std::string& fileName);

// Makes the recording readable again, as planUMRRepair plans it: cuts the
// bytes after the trailer; or cuts the incomplete last record and appends a
// frame index of the records kept and a trailer; or, when damage lies before
// the end, copies every intact record into a new file with a frame index and
// a trailer, which then replaces the old one. Returns true when the file is
// valid afterwards; every outcome is traced.
bool repairUMRFile(const std::string& fileName);

} // namespace vard::research
