/*
 * Builds recordings of alternating scans and log messages, applies one kind of damage to them, and
 * works out what a reader should still find and report. The data records are made first and laid
 * out by a RecordingBuilder, where most damage is done; cuts follow once offsets are known, and
 * header overwrites are done on the finished bytes. The expected damage is then derived from the
 * final offsets, first for a reader of headers, then for one that also reads bodies. Joined
 * recordings take a shorter path of their own. Offsets and sizes rest on a 24-byte record header.
 */
#include "support/DamagedRecording.hpp"

#include "research/messages/LogMsg.hpp"

#include "support/ConverterFixtures.hpp"
#include "support/RecordingBuilder.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace testsupport {

using vard::research::INT64;
using vard::research::RecordingDamage;
using vard::research::UINT16;
using vard::research::UINT32;

namespace {

constexpr UINT16 kScanType = 0x2209;
constexpr UINT16 kLogType = 0x6420;
// Must match the default deviceId of FixtureScan, since the record header and stored index entries
// use this value while the scan body carries the fixture's.
constexpr std::uint8_t kScanDevice = 1;

// The point count cycles through 3, 4, 5 and 6, so neighbouring scans differ in content as well as
// in number.
FixtureScan frameScan(std::size_t i)
{
    return steppedFixtureScan(static_cast<UINT16>(100 + i), 3 + i % 4, static_cast<long>(80 * i),
                              5.0f + static_cast<float>(i));
}

Bytes logBytes(const std::string& text)
{
    const vard::research::LogMsg msg(text, vard::research::TLNote);
    return messageBytes(msg);
}

// Records are 10 ms apart, so a frame of two records takes 20 ms. The scans' own start times, 80
// ms apart, are independent of this.
vard::research::ptime recordTime(std::size_t n)
{
    return fixtureTime(static_cast<long>(10 * n));
}

// These kinds damage the stored index itself or what it says, so they have no meaning in a
// recording without one.
bool alwaysStoredIndex(Damage damage)
{
    return damage == Damage::CutInStoredIndex || damage == Damage::LyingIndex ||
           damage == Damage::IndexAtEndMarker || damage == Damage::IndexAtFirst;
}

// One data record as written before any damage.
struct Original
{
    UINT16 type = 0;
    std::uint8_t deviceId = 0;
    Bytes body;
    vard::research::ptime time;
    UINT16 scanNumber = 0;
    std::string text;
};

// Even n gives a scan, odd n the log message of the same frame. `frameOffset` counts frames, not
// records: n = 3 with an offset of 2 is "message 3", at recordTime(7), 70 ms after the fixture
// time.
Original original(std::size_t n, std::size_t frameOffset)
{
    Original o;
    const std::size_t i = n / 2 + frameOffset;
    o.time = recordTime(n + 2 * frameOffset);
    if (n % 2 == 0) {
        o.type = kScanType;
        o.deviceId = kScanDevice;
        o.scanNumber = static_cast<UINT16>(100 + i);
        o.body = messageBytes(makeFixtureScan(frameScan(i)));
    } else {
        o.type = kLogType;
        o.text = "message " + std::to_string(i);
        o.body = logBytes(o.text);
    }
    return o;
}

// A closed recording of frames [first, first + frames), undamaged, with
// its records (offsets from `at` on) appended to `records`.
Bytes plainRecording(std::size_t first, std::size_t frames, bool storedIndex, INT64 at,
                     std::vector<DamagedRecording::Record>& records)
{
    RecordingBuilder b(recordTime(2 * first));
    for (std::size_t n = 0; n < 2 * frames; ++n) {
        const Original o = original(n, first);
        b.add(o.type, o.body, o.deviceId, o.time);
        DamagedRecording::Record r;
        // Numbering goes on from what `records` already holds, so two joined recordings share one
        // sequence.
        r.number = records.size();
        r.dataType = o.type;
        r.scanNumber = o.scanNumber;
        r.text = o.text;
        r.offset = at + b.offsetOf(b.recordCount() - 1);
        r.bodySize = static_cast<UINT32>(o.body.size());
        records.push_back(r);
    }
    const vard::research::ptime end = recordTime(2 * (first + frames));
    if (storedIndex) {
        const auto entries = b.defaultFrames();
        // The index has to be added before the trailer, which ends the recording.
        b.addFrameIndex(RecordingBuilder::frameIndexBody(entries, entries.empty() ? 0 : entries.back().milliseconds),
                        end);
    }
    b.addTrailer(end);
    return b.bytes();
}

} // namespace

std::string damageName(Damage damage)
{
    switch (damage) {
    case Damage::None: return "none";
    case Damage::GarbledMagic: return "garbled magic";
    case Damage::SizeTooLarge: return "size too large";
    case Damage::SizeTooSmall: return "size too small";
    case Damage::SizePastEnd: return "size past the end";
    case Damage::SizeZeroed: return "size zeroed";
    case Damage::GarbageBetween: return "garbage between";
    case Damage::DamagedBody: return "damaged body";
    case Damage::CutTail: return "cut tail";
    case Damage::CutInStoredIndex: return "cut in stored index";
    case Damage::DuplicatedRecord: return "duplicated record";
    case Damage::LyingIndex: return "lying index";
    case Damage::JoinedRecordings: return "joined recordings";
    case Damage::JoinedCopies: return "joined copies";
    case Damage::CopiedEndMarker: return "copied end marker";
    case Damage::RepeatedRun: return "repeated run";
    case Damage::PartialCopy: return "partial copy";
    case Damage::DeletedRecord: return "deleted record";
    case Damage::ShortenedBody: return "shortened body";
    case Damage::OverwrittenHeader: return "overwritten header";
    case Damage::TwoHeadersOverwritten: return "two headers overwritten";
    case Damage::DamagedEndMarker: return "damaged end marker";
    case Damage::IndexAtEndMarker: return "index at end marker";
    case Damage::IndexAtFirst: return "index at first record";
    case Damage::SwappedRecords: return "swapped records";
    case Damage::BadFirstPrevSize: return "bad first previous size";
    case Damage::BadFirstTime: return "bad first time";
    case Damage::EndMarkerPrevZero: return "end marker previous size 0";
    }
    return "?";
}

// A new kind of damage has to be entered by hand here or in everyDamage, and in damageName, or the
// case lists will not contain it.
std::vector<Damage> allDamages()
{
    return {Damage::None,          Damage::GarbledMagic,   Damage::SizeTooLarge,     Damage::SizeTooSmall,
            Damage::SizePastEnd,   Damage::SizeZeroed,     Damage::GarbageBetween,   Damage::DamagedBody,
            Damage::CutTail,       Damage::CutInStoredIndex, Damage::DuplicatedRecord, Damage::LyingIndex};
}

std::vector<Damage> everyDamage()
{
    std::vector<Damage> all = allDamages();
    for (Damage d : {Damage::JoinedRecordings, Damage::JoinedCopies, Damage::CopiedEndMarker, Damage::RepeatedRun,
                     Damage::PartialCopy, Damage::DeletedRecord, Damage::ShortenedBody, Damage::OverwrittenHeader,
                     Damage::TwoHeadersOverwritten, Damage::DamagedEndMarker, Damage::IndexAtEndMarker,
                     Damage::IndexAtFirst, Damage::SwappedRecords, Damage::BadFirstPrevSize, Damage::BadFirstTime,
                     Damage::EndMarkerPrevZero}) {
        all.push_back(d);
    }
    return all;
}

bool appliesWithoutStoredIndex(Damage damage)
{
    return !alwaysStoredIndex(damage);
}

RecordingDamage DamagedRecording::expectedDamage(Depth depth) const
{
    // The two differ for DamagedBody alone, where the headers look sound and the fault shows only
    // when the body is read.
    return depth == Depth::Headers ? m_headers : m_bodies;
}

// Numbers come in the order the scans were written. At header depth a scan with a damaged body is
// still listed; at the other depth it is not.
std::vector<UINT16> DamagedRecording::intactScanNumbers(Depth depth) const
{
    std::vector<UINT16> out;
    for (const Record& r : records) {
        if (r.isScan() && (depth == Depth::Headers ? r.headerIntact : r.intact)) {
            out.push_back(r.scanNumber);
        }
    }
    return out;
}

std::vector<std::string> DamagedRecording::intactTexts(Depth depth) const
{
    std::vector<std::string> out;
    for (const Record& r : records) {
        if (!r.isScan() && (depth == Depth::Headers ? r.headerIntact : r.intact)) {
            out.push_back(r.text);
        }
    }
    return out;
}

std::vector<INT64> DamagedRecording::intactScanOffsets() const
{
    // Judged by headers only, so a scan with a damaged body is included. A deleted scan, whose
    // offset stays -1, is left out because its headerIntact is false.
    std::vector<INT64> out;
    for (const Record& r : records) {
        if (r.isScan() && r.headerIntact) {
            out.push_back(r.offset);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

void DamagedRecording::writeFile(const std::filesystem::path& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well, because writing to a stream in a failed state leaves it
    // failed.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

DamagedRecording makeDamagedRecording(Damage damage, bool storedIndex, std::size_t frames)
{
    // The damage is done around record d, and TwoHeadersOverwritten needs the offset of record d +
    // 3. With 3 frames d is 2 and the last record is 5, which just suffices; with 2 frames record
    // 5 would not exist.
    if (frames < 3) {
        throw std::invalid_argument("makeDamagedRecording: at least 3 frames");
    }
    if (alwaysStoredIndex(damage)) {
        storedIndex = true;
    }
    DamagedRecording rec;
    rec.damage = damage;
    rec.storedIndex = storedIndex;
    // The end marker's previous size leads the indexer to the stored index.
    rec.storedIndexFound = storedIndex && damage != Damage::EndMarkerPrevZero;
    // In these two cases no record moves and each scan header stays readable, so the entries still
    // point at the right records.
    rec.storedIndexHolds = rec.storedIndexFound && (damage == Damage::None || damage == Damage::DamagedBody);

    if (damage == Damage::JoinedRecordings || damage == Damage::JoinedCopies) {
        // The second recording begins where the first one ends; copies
        // repeat the first one's records and times.
        const std::size_t half = frames / 2;
        // With an odd count the first recording gets the smaller half: 5 frames are split into 2
        // and 3. JoinedCopies uses the smaller half twice.
        rec.bytes = plainRecording(0, half, storedIndex, 0, rec.records);
        const INT64 firstEnd = static_cast<INT64>(rec.bytes.size());
        const Bytes second = damage == Damage::JoinedCopies
                                 ? plainRecording(0, half, storedIndex, firstEnd, rec.records)
                                 : plainRecording(half, frames - half, storedIndex, firstEnd, rec.records);
        rec.bytes.insert(rec.bytes.end(), second.begin(), second.end());
        // The first recording's end marker is a bare header in its last 24 bytes; data follows it,
        // so it counts as stray.
        rec.m_headers.addStrayEndMarker(firstEnd - 24);
        if (damage == Damage::JoinedCopies) {
            // Every record of the copy repeats one read before (its stored
            // index too): each is passed over, and nothing is missing.
            for (std::size_t n = 2 * half; n < rec.records.size(); ++n) {
                // The first recording contributed 2 * half records, so the copy's records start at
                // that index.
                rec.records[n].headerIntact = rec.records[n].intact = false;
                rec.m_headers.addRepeatedRecord(rec.records[n].offset);
            }
            if (storedIndex) {
                // Steps back over the end marker and the index record, which takes 128 bytes plus
                // 17 per scan. With half = 2 that is 162 bytes, so the index starts 186 bytes
                // before the end.
                rec.m_headers.addRepeatedRecord(static_cast<INT64>(rec.bytes.size()) - 24 -
                                                (128 + 17 * static_cast<INT64>(half)));
            }
        }
        // Whole recordings were joined and no body was touched, so both depths expect the same.
        rec.m_bodies = rec.m_headers;
        return rec;
    }

    const std::size_t count = 2 * frames;
    // Integer division makes d even, and therefore a scan: 5 frames give d = 4, the scan of frame
    // 2. Records d - 1 and d + 1 are then log messages.
    const std::size_t d = frames / 2 * 2; // the scan of the middle frame
    std::vector<Original> originals;
    for (std::size_t n = 0; n < count; ++n) {
        originals.push_back(original(n, 0));
        DamagedRecording::Record r;
        r.number = n;
        r.dataType = originals[n].type;
        r.scanNumber = originals[n].scanNumber;
        r.text = originals[n].text;
        r.bodySize = static_cast<UINT32>(originals[n].body.size());
        // Unknown until everything is laid out; a deleted record keeps -1.
        r.offset = -1;
        rec.records.push_back(r);
    }
    // The previous size counts the body without its 24-byte header, and is 0 for the first record.
    const auto prevOf = [&](std::size_t n) { return n == 0 ? 0u : rec.records[n - 1].bodySize; };

    // The records in file order; every data record keeps the previous size
    // it was written with, as when bytes of a file are moved, copied or cut.
    RecordingBuilder b(recordTime(0));
    std::vector<std::size_t> builderIndex(count, SIZE_MAX); // data record -> builder record
    std::vector<std::size_t> copies;                        // builder records that are copies
    Bytes raw; // the bytes that went in between records
    const auto emit = [&](std::size_t n) {
        const Original& o = originals[n];
        b.add(o.type, o.body, o.deviceId, o.time);
        // Replaces the builder's value with the one from the original order. After a deletion,
        // record d + 1 therefore still states the size of the missing d.
        b.record(b.recordCount() - 1).prevSize = prevOf(n);
        builderIndex[n] = b.recordCount() - 1;
    };
    // Unlike emit, this leaves builderIndex alone, so a record's offset remains that of its first
    // appearance.
    const auto emitCopy = [&](std::size_t n) {
        const Original& o = originals[n];
        b.add(o.type, o.body, o.deviceId, o.time);
        b.record(b.recordCount() - 1).prevSize = prevOf(n);
        copies.push_back(b.recordCount() - 1);
    };
    const auto emitRaw = [&](Bytes bytes) {
        // Kept because PartialCopy later needs the length to find where the copy began.
        raw = bytes;
        b.addRaw(std::move(bytes));
    };
    for (std::size_t n = 0; n < count; ++n) {
        if (damage == Damage::DeletedRecord && n == d) {
            continue;
        }
        // Both records are written at this step, the later one first; the next check then passes
        // over d so that it is not written twice.
        if (damage == Damage::SwappedRecords && n == d - 1) {
            emit(d);
            emit(d - 1);
            continue;
        }
        if (damage == Damage::SwappedRecords && n == d) {
            continue;
        }
        emit(n);
        if (n == d) {
            RecordingBuilder::Record& w = b.record(builderIndex[d]);
            switch (damage) {
            case Damage::GarbledMagic: w.magic = 0xAFFEC0C3; break;
            // In the four size cases only the header's claim changes. The body is written at full
            // length, so the claim no longer leads to the next header.
            case Damage::SizeTooLarge: w.size += 100; break;
            case Damage::SizeTooSmall: w.size -= 10; break;
            case Damage::SizePastEnd: w.size = 0x7FFFFFFF; break;
            case Damage::SizeZeroed: w.size = 0; break;
            // Follows the scan directly, so the gap lies between two sound records.
            case Damage::GarbageBetween: emitRaw(Bytes(13, 0x47)); break;
            case Damage::DamagedBody:
                // Every count and length becomes huge: the bounded reader refuses it.
                std::fill(w.body.begin(), w.body.end(), 0xFF);
                break;
            case Damage::DuplicatedRecord: emitCopy(d); break;
            case Damage::CopiedEndMarker: {
                // No size or body is set: the marker is just a header, carrying the time of the
                // last data record.
                RecordingBuilder::Record marker;
                marker.prevSize = 128;
                marker.dataType = 0x6120;
                marker.time = originals[count - 1].time;
                emitRaw(RecordingBuilder::headerBytes(marker));
                break;
            }
            case Damage::ShortenedBody: {
                // Cuts exactly the length of the next record while the header keeps the old size.
                // That size then leads past the log message to the header of d + 2. For a 400-byte
                // body and a 30-byte message, 54 bytes go and 346 remain, and the message record
                // fills the 54.
                const UINT32 cut = 24 + rec.records[d + 1].bodySize;
                w.bodyBytes -= cut;
                w.body.resize(w.bodyBytes);
                break;
            }
            // The remaining kinds are handled outside this switch, before, after or beyond the
            // loop.
            default: break;
            }
        }
        // Waits until d + 1 is written, so the file holds d, d + 1, d, d + 1.
        if (n == d + 1 && damage == Damage::RepeatedRun) {
            emitCopy(d);
            emitCopy(d + 1);
        }
        if (n == d && damage == Damage::PartialCopy) {
            // Cut so that the copy's size leads past the log message after it
            // to the header of the record after that.
            const RecordingBuilder::Record& scan = b.record(builderIndex[d]);
            // For a scan size of 400 and a 30-byte message, 346 body bytes are copied. With its
            // header the copy is 370 bytes long, the message record ends 54 bytes later at 424,
            // and 24 + 400 leads to the same place.
            const std::size_t head = scan.size - 24 - rec.records[d + 1].bodySize;
            Bytes copy = RecordingBuilder::headerBytes(scan);
            copy.insert(copy.end(), scan.body.begin(), scan.body.begin() + static_cast<std::ptrdiff_t>(head));
            emitRaw(std::move(copy));
        }
    }
    if (damage == Damage::BadFirstPrevSize) {
        // No record precedes the first one, whose previous size is otherwise 0.
        b.record(0).prevSize = 77;
    }
    if (damage == Damage::BadFirstTime) {
        // recordTime(count) is the end marker's time, so the first record claims to be an hour
        // later than the end.
        b.record(0).time = recordTime(count) + boost::posix_time::hours(1);
    }

    const vard::research::ptime end = recordTime(count);
    if (storedIndex) {
        // Written with the recording, before the damage: the entries name
        // the scans where they were written.
        std::vector<RecordingBuilder::IndexEntry> entries;
        // Offset in the original layout, advanced by header and body of each record. It cannot
        // come from the builder, whose positions already include insertions and deletions.
        INT64 undamaged = 0;
        for (std::size_t n = 0; n < count; ++n) {
            if (rec.records[n].isScan()) {
                // The added 30 bytes exceed the 24-byte header, so a lying entry points 6 bytes
                // into the scan's body instead of at its start.
                entries.push_back({undamaged + (damage == Damage::LyingIndex ? 30 : 0),
                                   static_cast<std::int64_t>(10 * n), kScanDevice});
            }
            undamaged += 24 + rec.records[n].bodySize;
        }
        const std::int64_t last = entries.empty() ? 0 : entries.back().milliseconds;
        // Taken before the index is added, when the record count equals the number the index
        // record will get.
        const std::size_t indexRecord = b.recordCount();
        b.addFrameIndex(RecordingBuilder::frameIndexBody(entries, last), end);
        if (damage == Damage::IndexAtEndMarker || damage == Damage::IndexAtFirst) {
            // The end marker follows the index record.
            const INT64 to = damage == Damage::IndexAtFirst ? 0 : b.size();
            for (auto& e : entries) {
                e.filePos = to;
            }
            // The new body has the same number of entries as the old one, so its length, and with
            // it the end marker's position, stays as computed.
            b.record(indexRecord).body = RecordingBuilder::frameIndexBody(entries, last);
        }
    }
    b.addTrailer(end);
    const std::size_t trailer = b.recordCount() - 1;
    if (damage == Damage::DamagedEndMarker) {
        b.record(trailer).magic = 0xAFFEC0C3;
    }
    if (damage == Damage::EndMarkerPrevZero) {
        b.record(trailer).prevSize = 0;
    }

    // Offsets are read after the last record is added and before any cut, while the builder still
    // holds the full layout.
    for (std::size_t n = 0; n < count; ++n) {
        if (builderIndex[n] != SIZE_MAX) {
            rec.records[n].offset = b.offsetOf(builderIndex[n]);
        }
    }
    const INT64 total = b.size();
    if (damage == Damage::CutTail) {
        const auto& last = rec.records.back();
        // The cut falls 5 bytes before the end of the last log message's body. A message at 1000
        // with a 30-byte body is cut at 1049, and the stored index and end marker behind it go
        // too.
        const INT64 cutAt = last.offset + 24 + last.bodySize - 5;
        b.cutEnd(static_cast<std::uint64_t>(total - cutAt));
        rec.records.back().headerIntact = false;
        rec.records.back().intact = false;
    } else if (damage == Damage::CutInStoredIndex) {
        // The index is the last record but one, before the end marker. Its header and the first 40
        // bytes of its body remain; the end marker is lost with the rest, while the data records
        // are untouched.
        const INT64 index = b.offsetOf(b.recordCount() - 2);
        b.cutEnd(static_cast<std::uint64_t>(total - (index + 24 + 40)));
    }
    rec.bytes = b.bytes();
    // Works on the finished bytes, so the length of the recording and the other records' offsets
    // stay the same.
    const auto overwriteHeader = [&](std::size_t n) {
        std::fill_n(rec.bytes.begin() + rec.records[n].offset, 24, 0x47);
    };
    if (damage == Damage::OverwrittenHeader || damage == Damage::TwoHeadersOverwritten) {
        overwriteHeader(d + 1);
    }
    if (damage == Damage::TwoHeadersOverwritten) {
        overwriteHeader(d + 2);
    }
    // The flag does not just tell whether marker bytes are present: for BadFirstPrevSize and
    // BadFirstTime they are written as usual, yet it is false.
    rec.hasTrailer = damage != Damage::CutTail && damage != Damage::CutInStoredIndex &&
                     damage != Damage::DamagedEndMarker && damage != Damage::BadFirstPrevSize &&
                     damage != Damage::BadFirstTime;

    // What the damage makes a reader skip.
    RecordingDamage& h = rec.m_headers;
    DamagedRecording::Record& r = rec.records[d];
    // For DeletedRecord this is -1, so that case has to use the offset of the next record.
    const INT64 at = r.offset;
    const auto lose = [&](std::size_t n) { rec.records[n].headerIntact = rec.records[n].intact = false; };
    switch (damage) {
    case Damage::GarbledMagic:
        lose(d);
        // Without its magic the header is not recognised as one, so header and body are skipped as
        // a single run and no lost record is reported.
        h.addSkipped(at, 24 + r.bodySize);
        break;
    case Damage::SizeTooLarge:
    case Damage::SizeTooSmall:
    case Damage::SizePastEnd:
    case Damage::SizeZeroed:
        // Its body cannot be delimited: the record is lost, the bytes after
        // its header go into no record.
        lose(d);
        h.addLostRecord(at);
        h.addSkipped(at + 24, r.bodySize);
        break;
    case Damage::GarbageBetween:
        // The scan itself stays intact; only the 13 foreign bytes behind its body are skipped.
        h.addSkipped(at + 24 + r.bodySize, 13);
        break;
    case Damage::DamagedBody:
        // headerIntact stays true, which keeps the scan in the header-depth lists. The loss is
        // added to m_bodies at the end.
        r.intact = false;
        break;
    case Damage::DuplicatedRecord:
        // The first appearance counts as the record, so the original stays intact and the copy is
        // what gets reported.
        h.addRepeatedRecord(b.offsetOf(copies[0]));
        break;
    case Damage::RepeatedRun:
        h.addRepeatedRecord(b.offsetOf(copies[0]));
        h.addRepeatedRecord(b.offsetOf(copies[1]));
        break;
    case Damage::CopiedEndMarker:
        h.addStrayEndMarker(b.offsetOf(builderIndex[d]) + 24 + r.bodySize);
        break;
    case Damage::PartialCopy: {
        // The copy repeats the scan's header right after it: a copy, cut
        // short, passed over; the log message after it lies inside what its
        // size claims, so the head of its body is skipped.
        const INT64 copyAt = rec.records[d + 1].offset - static_cast<INT64>(raw.size());
        h.addRepeatedRecord(copyAt);
        h.addSkipped(copyAt + 24, static_cast<INT64>(raw.size()) - 24);
        break;
    }
    case Damage::DeletedRecord:
        lose(d);
        // Nothing is skipped, as no stray bytes are left. The gap shows only in record d + 1,
        // whose previous size describes the deleted scan and not the message now before it.
        h.addBrokenLink(rec.records[d + 1].offset);
        break;
    case Damage::ShortenedBody:
        lose(d);
        h.addLostRecord(at);
        // Skips what is left of the body, up to the log message, which is still expected to be
        // read although the scan's size claims its bytes.
        h.addSkipped(at + 24, rec.records[d + 1].offset - (at + 24));
        break;
    case Damage::OverwrittenHeader:
        lose(d + 1);
        // Runs from one record's start to the next, covering the overwritten header and the body
        // that can no longer be assigned to it.
        h.addSkipped(rec.records[d + 1].offset, rec.records[d + 2].offset - rec.records[d + 1].offset);
        break;
    case Damage::TwoHeadersOverwritten:
        lose(d + 1);
        lose(d + 2);
        h.addSkipped(rec.records[d + 1].offset, rec.records[d + 3].offset - rec.records[d + 1].offset);
        break;
    case Damage::SwappedRecords:
        // Each of the three links around the two does not link back.
        h.addBrokenLink(rec.records[d].offset);
        h.addBrokenLink(rec.records[d - 1].offset);
        h.addBrokenLink(rec.records[d + 1].offset);
        break;
    case Damage::BadFirstPrevSize:
        // Only the link is reported: the first record itself stays intact, unlike with
        // BadFirstTime.
        h.addBrokenLink(0);
        break;
    case Damage::BadFirstTime:
        // The repair cannot begin the recording with a record that is later
        // than its end.
        lose(0);
        h.addLostRecord(0);
        h.addSkipped(0, 24 + rec.records[0].bodySize);
        break;
    case Damage::EndMarkerPrevZero:
        h.addBrokenLink(b.offsetOf(trailer));
        break;
    default: break;
    }
    // The kinds listed here do not touch the middle of the recording, so damagedRecord keeps its
    // default. For the others it names d, even where the record lost is d + 1, as with
    // OverwrittenHeader.
    if (damage != Damage::None && damage != Damage::CutTail && damage != Damage::CutInStoredIndex &&
        damage != Damage::LyingIndex && damage != Damage::IndexAtEndMarker && damage != Damage::IndexAtFirst &&
        damage != Damage::DamagedEndMarker && damage != Damage::BadFirstPrevSize &&
        damage != Damage::BadFirstTime && damage != Damage::EndMarkerPrevZero) {
        rec.damagedRecord = static_cast<int>(d);
    }
    // Must come after the switch, so that the deeper reading starts from all that the headers
    // already reveal.
    rec.m_bodies = rec.m_headers;
    if (damage == Damage::DamagedBody) {
        rec.m_bodies.addLostRecord(at);
        rec.m_bodies.addSkipped(at + 24, r.bodySize);
    }
    return rec;
}

std::string DamageCase::name() const
{
    return damageName(damage) + (storedIndex ? ", stored index" : "");
}

std::vector<DamageCase> allDamageCases()
{
    std::vector<DamageCase> cases;
    for (const Damage damage : everyDamage()) {
        for (const bool storedIndex : {true, false}) {
            // A kind that forces a stored index would give the same recording for both values, so
            // it is entered once. The 28 kinds, 4 of them forced, make 52 cases.
            if (storedIndex || appliesWithoutStoredIndex(damage)) {
                cases.push_back({damage, storedIndex});
            }
        }
    }
    return cases;
}

} // namespace testsupport
