// Recordings damaged in one way each, with a record of what was written and
// of what a sound reader must make of it.
//
// A recording holds `frames` frames; each frame is a scan (type 0x2209, of a
// ZEL3 scanner with the same angles in every scan, so the converter turns
// every one into CSV rows) followed by a log message (type 0x6420, a Note, text
// "message <i>"). Scan i has number 100 + i and 3 + i % 4 points, so no two
// neighbouring records have the same size. With `storedIndex` the recording
// ends, as the recording writer ends it, in a frame index record and the
// trailer.
//
// Usage:
//     const DamagedRecording rec = makeDamagedRecording(Damage::SizeTooLarge);
//     rec.writeFile(dir / "rec.umr");
//     ... read it, then compare with rec.intactScanNumbers(), rec.intactTexts()
//     and rec.expectedDamage(Depth::Bodies).
#pragma once

#include "research/recording/RecordingDamage.hpp"
#include "research/runtime/Types.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

enum class Damage {
    None,
    GarbledMagic,     // the damaged record's magic word is wrong
    SizeTooLarge,     // its body size is 100 bytes too large
    SizeTooSmall,     // 10 bytes too small
    SizePastEnd,      // 0x7FFFFFFF
    SizeZeroed,       // 0
    GarbageBetween,   // 13 bytes without a magic word follow it
    DamagedBody,      // its body no longer decodes (size and header intact)
    CutTail,          // the file ends 5 bytes before the end of the last data record
    CutInStoredIndex, // the file ends inside the stored frame index
    DuplicatedRecord, // it is repeated right after itself
    LyingIndex,       // the stored index points 30 bytes into each frame's scan
    // The kinds below are in everyDamage() only.
    JoinedRecordings, // two closed recordings one after the other (cat a.umr b.umr)
    JoinedCopies,     // a closed recording twice (cat a.umr a.umr): the second one repeats the first
    CopiedEndMarker,  // an end marker stands after the damaged record, the chain goes on
    RepeatedRun,      // it and the log message after it are repeated after themselves
    PartialCopy,      // its header and the head of its body are copied in right after it, cut
                      // so that the copy's size leads past the log message after it to a header
    DeletedRecord,    // it is cut out whole
    ShortenedBody,    // its body lost as many bytes as the record after it has
    OverwrittenHeader,     // the header of the record after it is overwritten
    TwoHeadersOverwritten, // the headers of the two records after it are overwritten
    DamagedEndMarker, // the end marker's magic word is wrong
    IndexAtEndMarker, // every stored entry names the end marker
    IndexAtFirst,     // every stored entry names the first record
    SwappedRecords,   // it and the log message before it have changed places
    BadFirstPrevSize, // the first record's previous size is not 0
    BadFirstTime,     // the first record's time lies after the end
    EndMarkerPrevZero, // the end marker's previous size is 0
};

// "garbled magic", "size too large", ...
std::string damageName(Damage damage);
// The kinds of the first round, None first.
std::vector<Damage> allDamages();
// Every kind, None first: allDamages(), then the later kinds.
std::vector<Damage> everyDamage();
// Whether the kind applies to a recording without a stored index.
bool appliesWithoutStoredIndex(Damage damage);

// How deep a reader looks: at headers only (the indexer, the repair), or at
// the bodies too (the replays, the frame loader). A body that does not decode
// is only found by the second kind.
enum class Depth { Headers, Bodies };

struct DamagedRecording
{
    struct Record
    {
        std::size_t number = 0;     // in writing order, data records only
        vard::research::UINT16 dataType = 0;
        vard::research::UINT16 scanNumber = 0; // scans
        std::string text;           // log messages
        vard::research::INT64 offset = 0; // of its header in the damaged file
        vard::research::UINT32 bodySize = 0; // as written, before the damage
        bool headerIntact = true;   // header and size sound: a header reader keeps it
        bool intact = true;         // body decodes too: a body reader keeps it
        bool isScan() const { return dataType == 0x2209; }
    };

    Damage damage = Damage::None;
    bool storedIndex = false;
    // Data records (the frame index and the trailer are not among them).
    std::vector<Record> records;
    // The damaged record's number, or -1 (cuts, the stored index, the end
    // marker, the first record, None).
    int damagedRecord = -1;
    std::vector<std::uint8_t> bytes;
    // The readers open the file without a repair: it ends in its trailer
    // and begins as a recording begins.
    bool hasTrailer = true;
    // The indexer finds the stored index (the record before the end marker),
    // and it holds for the damaged file (every entry names its frame's
    // scan, no frame is missing): the indexer takes it without a scan and
    // reports no damage. Found but not holding, it is built anew by a scan.
    bool storedIndexFound = false;
    bool storedIndexHolds = false;

    // What a reader that reads every record reports.
    vard::research::RecordingDamage expectedDamage(Depth depth) const;
    // The scans and log texts a reader of that depth must yield, in order.
    std::vector<vard::research::UINT16> intactScanNumbers(Depth depth = Depth::Bodies) const;
    std::vector<std::string> intactTexts(Depth depth = Depth::Bodies) const;
    // Positions of the headers of the scans a header reader must index (a
    // scan that is in the file twice, twice).
    std::vector<vard::research::INT64> intactScanOffsets() const;

    void writeFile(const std::filesystem::path& path) const;

private:
    friend DamagedRecording makeDamagedRecording(Damage, bool, std::size_t);
    vard::research::RecordingDamage m_headers;
    vard::research::RecordingDamage m_bodies;
};

// The recording of `frames` frames with `damage` applied to the scan of frame
// frames / 2 (its record number is frames / 2 * 2). Cuts and the kinds of the
// stored index, the end marker and the first record apply there; the kinds
// of the stored index always have one.
DamagedRecording makeDamagedRecording(Damage damage, bool storedIndex = true, std::size_t frames = 8);

// One recording of a damage matrix: a kind, with or without a stored index.
struct DamageCase
{
    Damage damage = Damage::None;
    bool storedIndex = true;
    // "size zeroed, stored index", "size zeroed"
    std::string name() const;
};
// Every kind with and without a stored index, but for the kinds that damage
// the stored index, which always have one.
std::vector<DamageCase> allDamageCases();

} // namespace testsupport
