// Reading a recording file: checked when it is opened (a first record and an
// end-of-recording trailer must be there), stepped forwards and backwards
// along the chain of body sizes, and positioned by byte offset, fraction of
// the file, time or data type.
//
// After opening, every failed read throws std::ios_base::failure, so an
// operation on a truncated or damaged file never yields a stale record.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/recording/UMRStreamIn.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace vard::research {

namespace detail {
// The file of a UMRFileIn, a base of it so that the stream exists before the
// reader that refers to it.
class UMRFileHolder
{
protected:
    UMRFileHolder();
    ~UMRFileHolder();
    UMRFileHolder(const UMRFileHolder&) = delete;
    UMRFileHolder& operator=(const UMRFileHolder&) = delete;

    // False, with the reason in words, for what is not a readable regular file.
    bool openFile(const std::string& fileName, std::string& reason);

    std::unique_ptr<std::streambuf> m_fileBuf;
    std::istream m_file;
};
} // namespace detail

class UMRFileIn : private detail::UMRFileHolder, public UMRStreamIn
{
public:
    // Opens and checks the recording; the first record is then current.
    // Throws Error OKZ_IF_FILE_IO_ERROR when the file cannot be opened or its
    // first header read, OKZ_IF_INVALID_UMR_FILE when it lacks its trailer or
    // its beginning, or ends earlier than it begins.
    UMRFileIn(const std::string& fileName, bool autoSync);
    // Opens a recording that may be damaged anywhere, as the repair reads it:
    // neither the trailer nor the beginning is required. The file must be a
    // readable regular file with a header somewhere (which then is current);
    // otherwise Error OKZ_IF_FILE_IO_ERROR. Times and duration stay unset.
    struct OpenDamaged {};
    UMRFileIn(const std::string& fileName, OpenDamaged);
    ~UMRFileIn();

    // The result of reading one record as far as it is intact.
    struct IntactRead
    {
        // The body was read into the message, which the caller can use.
        bool bodyRead = false;
        // The record now current, or null at the end of the recording (or
        // when no record follows that the chain vouches for).
        const UmboDataHeader* next = nullptr;
    };
    // Reads the current record when it is intact and steps to the record
    // after it, whatever lies between. Every link between two records is
    // checked both ways (the size forward, the previous size back): a record
    // is intact when its size leads to the next sound header (see the
    // source for what the walk takes as sound) and its body decodes in
    // exactly that size. A record that is not is not handed out: the reader
    // goes on at the next sound header and counts the record as lost. End
    // markers that records follow and copies of records read shortly before
    // are passed over and counted; a record that does not link back to the
    // one before it is counted as a broken link. At the end: nothing read,
    // null. Failures of the file itself still throw.
    IntactRead readIntactMsg(Serializable& msg);
    // Steps over the current record as readIntactMsg does, without reading
    // its body: a record whose size does not lead to the next header is
    // counted as lost. Null at the trailer, or when nothing follows.
    // `kept`, when given, says whether the record stepped over was intact.
    const UmboDataHeader* skipIntactMsg(bool* kept = nullptr);
    // The end of the recording: an empty record that ends the file (the
    // trailer), the end marker after which a damaged file holds nothing
    // sound, or the record at which an intact read found nothing to follow.
    // An end marker or an empty record of another type in the middle is no
    // end for the intact reads above.
    bool isAtTrailer() const;

    const UmboDataHeader* firstMsg();
    // The trailer: the header one header length before the end of the file.
    const UmboDataHeader* lastMsg();

    // Null (with a Warning) at either end; the position is then unchanged.
    const UmboDataHeader* skipMsg(bool forward);
    // Reads the current body, then steps. Backwards from the first record the
    // first record stays current, its body unread, and the result is null.
    const UmboDataHeader* readMsg(Serializable& msg, bool forward);
    // The next (or previous) record of `type`; DataTypeUndefined matches any
    // record. Without one, the reader returns to where it was: null.
    const UmboDataHeader* seekMsg(DataType type, bool forward);

    // Whether forward steps (skipMsg, readMsg and seekMsg forwards) get past
    // damage: they take the walk of the intact reads below and count what
    // they passed over (getDamage), with a Warning each time. Off, such a
    // step fails as any read failure.
    void setPassBrokenChain(bool on);
    // The stretches passed over so far, and their bytes (see getDamage).
    UINT32 getNumChainBreaks() const;
    INT64 getNumSkippedBytes() const;

    // Makes current the first sound header at or after `from`, as the intact
    // reads take it. A magic word inside a body is thereby passed over. Null
    // when there is none; the current header is then undefined, as after
    // any failed read.
    const UmboDataHeader* seekLinkedHeader(INT64 from);

    // The positions of the copies the walks so far passed over (in the order
    // met), and positions to pass over as copies in any walk, whatever was
    // read before: what a walk over the whole file found, for a reader
    // that then reads parts of it in any order.
    const std::vector<INT64>& getCopiesPassedOver() const { return m_copiesPassed; }
    void setKnownCopies(std::vector<INT64> ascending);
    const std::vector<INT64>& getKnownCopies() const { return m_knownCopies; }

    // The header of the current form at `pos`, read without moving the
    // reader and without counting anything; false where no whole header
    // with the magic word lies.
    bool peekHeader(INT64 pos, UmboDataHeader& out) const;
    // The header at `pos` as peekHeader gives it, true only when the header
    // after its record links back to it (or the record ends the file as the
    // trailer does); read through the reader's buffer, so that ascending
    // positions close to each other cost one read per block. The reader's
    // position is undefined afterwards (position it anew before reading on).
    bool peekLinkedHeader(INT64 pos, UmboDataHeader& out);

    // Lands on the first header at or after `pos`, whatever the reader's own
    // resynchronisation setting; skipped bytes are counted and traced.
    void setPos(INT64 pos);
    // Lands on the header at `pos` as above and fetches from the file only
    // the bytes up to `spanEnd` (and the header there) while reading on, as
    // when loading a frame whose extent the frame index gives; reading past
    // `spanEnd` fetches as usual. A `spanEnd` at or before `pos` means no
    // limit.
    void setPos(INT64 pos, INT64 spanEnd);
    // Fraction of the file, in [0, 1]; std::invalid_argument outside.
    void setPos(float fraction);
    // Time since the first record, as the proportional byte position.
    void setPos(const time_duration& offset);
    void setPos(const ptime& time);

    // The bytes fetched from the file at a time when reading on.
    static constexpr std::size_t ReadBlockBytes = 256 * 1024;

    // Called with each header a walk along the chain reaches and its
    // position; false ends the walk there.
    using ChainVisitor = std::function<bool(const UmboDataHeader& header, INT64 pos)>;
    // Steps forwards along the chain of body sizes, under one hold of the
    // lock and from the reader's block buffer, while the header where the
    // current one's size points links back to it. Each header reached
    // becomes current and goes to `visit`; the records walked past count as
    // kept, as skipIntactMsg counts them. Where a link breaks, where an
    // empty record stands before the end, and where a record is not later
    // than the one before it (it may be a copy), the walk stops for the
    // caller to step with skipIntactMsg. Recordings of the legacy header
    // form are not walked. Returns the number of headers reached.
    std::size_t walkChain(const ChainVisitor& visit);

    INT64 getFileSize() const;
    time_duration getTotalDuration() const;
    // Bytes fetched from the file so far (every read of the file counted).
    UINT64 getBytesFetched() const;
    const std::string& getFileName() const { return m_fileName; }

    using UMRStreamIn::readMsg;
    using UMRStreamIn::skipMsg;

private:
    struct Fields;
    class History;
    // The record kept last by a forward walk.
    struct Kept
    {
        bool valid = false;
        UINT32 size = 0;
        UINT64 time = 0; // NTP time as 64 bits
    };
    // Where the record after the current one begins, and whether the current
    // record's size delimits its body; pos -1 when no record follows.
    struct NextRecord
    {
        INT64 pos = -1;
        bool delimited = false;
    };

    // Reads the header at `pos`, clearing an earlier failure first.
    const UmboDataHeader* readHeaderAt(INT64 pos, bool autoSync);
    // To the record before the one at `from`; refuses to land at or after it.
    const UmboDataHeader* stepBack(INT64 from);
    INT64 measureFileSize();
    // The header where the current record's size points; with the broken
    // chain passed, the next sound one when none lies there.
    const UmboDataHeader* stepForwardTo(INT64 next);

    // The walk along the chain (see the source for its rules).
    NextRecord locateNext();
    bool fieldsAt(INT64 pos, Fields& out) const;
    bool isLinkedForward(INT64 pos, const Fields& f) const;
    bool isSound(INT64 pos, const Fields& f) const;
    // The first header in [from, limit) that `accept` takes, -1 if none.
    INT64 findHeader(INT64 from, INT64 limit, bool (UMRFileIn::*accept)(INT64, const Fields&) const) const;
    INT64 findSoundHeader(INT64 from, INT64 limit) const;
    // A new walk when the reader was positioned elsewhere since the last step.
    void beginStep();
    // The current record is taken: copies of it are recognised from now on.
    void keepCurrent();
    void keepRecord(INT64 pos, const Fields& f);
    // Whether the record at `pos` is a copy to pass over; `linksBack`: it
    // follows the record kept last and links back to it.
    bool isRepeat(INT64 pos, const Fields& f, bool linksBack);
    bool sameBody(INT64 a, INT64 b, UINT32 size) const;
    // An empty end marker that is not known to end the file.
    bool isMarkerBeforeEnd() const;
    // Goes on at `next` after the current record, counting what was skipped
    // (and the current record as lost unless `kept`).
    const UmboDataHeader* goOnAt(const NextRecord& next, bool kept);
    // Makes the record at `pos` current, passing over end markers that
    // records follow and copies of records kept before; `adjoining`: it
    // follows a kept record with nothing between.
    const UmboDataHeader* land(INT64 pos, bool adjoining);
    void traceSkipped(INT64 from, INT64 bytes) const;

    std::string m_fileName;
    ptime m_firstTime;
    ptime m_lastTime;
    time_duration m_totalDuration;
    INT64 m_fileSize = 0;
    bool m_passBrokenChain = false;
    bool m_openedDamaged = false;
    std::unique_ptr<History> m_history;
    Kept m_lastKept;
    // The header the last forward step landed on, and the one a walk found
    // to end the recording (nothing to read follows it).
    INT64 m_walkAt = -1;
    INT64 m_endPos = -1;
    // The history entry of the record whose copy was passed over last.
    UINT64 m_copyRunSeq = 0;
    std::vector<INT64> m_copiesPassed;
    std::vector<INT64> m_knownCopies;
};

} // namespace vard::research
