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
    // after it, whatever lies between: a record is intact when its size
    // leads to the next header (or bytes that belong to no record lie
    // between it and the next header that links back to it) and its body
    // decodes in exactly that size. A body that fails to decode, or whose
    // size does not lead to the next header, is not handed out: the reader
    // goes on at the next intact header and counts the record as lost. A
    // record repeated right after itself is read once. At the trailer:
    // nothing read, null. Failures of the file itself still throw.
    IntactRead readIntactMsg(Serializable& msg);
    // Steps over the current record as readIntactMsg does, without reading
    // its body: a record whose size does not lead to the next header is
    // counted as lost. Null at the trailer, or when nothing follows.
    const UmboDataHeader* skipIntactMsg();
    // The end of the recording: the trailer (an empty record of type
    // 0x6120), or an empty record that ends the file. An empty record of
    // another type in the middle is a record like any other for the intact
    // reads above.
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
    // damage: where no header lies where the current record's size points,
    // the reader goes on at the next header that the chain vouches for, as
    // skipIntactMsg does, and counts what it passed over (getDamage), with a
    // Warning each time. Off, such a step fails as any read failure.
    void setPassBrokenChain(bool on);
    // The stretches passed over so far, and their bytes (see getDamage).
    UINT32 getNumChainBreaks() const;
    INT64 getNumSkippedBytes() const;

    // Makes current the first header at or after `from` that the chain
    // vouches for: the header after its record links back to it (its magic
    // word and previous size), or it is the trailer that ends the file. A
    // magic word inside a body is thereby passed over. Null when there is
    // none; the current header is then undefined, as after any failed read.
    const UmboDataHeader* seekLinkedHeader(INT64 from);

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
    // lock and from the reader's block buffer, while a header with the
    // current one's magic word lies where the current one's size points.
    // Each header reached becomes current and goes to `visit`. A record with
    // an empty body, or one without such a header where its size points,
    // stays current for the caller to judge: skipMsg there gives what it
    // always gives. Recordings of the legacy header form are not walked.
    // Returns the number of headers reached.
    std::size_t walkChain(const ChainVisitor& visit);

    INT64 getFileSize() const;
    time_duration getTotalDuration() const;
    // Bytes fetched from the file so far (every read of the file counted).
    UINT64 getBytesFetched() const;
    const std::string& getFileName() const { return m_fileName; }

    using UMRStreamIn::readMsg;
    using UMRStreamIn::skipMsg;

private:
    // Reads the header at `pos`, clearing an earlier failure first.
    const UmboDataHeader* readHeaderAt(INT64 pos, bool autoSync);
    // To the record before the one at `from`; refuses to land at or after it.
    const UmboDataHeader* stepBack(INT64 from);
    INT64 measureFileSize();
    // Whether the header at `pos` is vouched for by the record chain.
    bool isLinked(INT64 pos, const UmboDataHeader& header) const;
    // The header where the current record's size points; with the broken
    // chain passed, the next linked one when none lies there.
    const UmboDataHeader* stepForwardTo(INT64 next);

    // Where the record after the current one begins, and whether the current
    // record's size delimits its body; pos -1 when no record follows.
    struct NextRecord
    {
        INT64 pos = -1;
        bool delimited = false;
    };
    NextRecord locateNext();
    // The first header at or after `from` that the chain vouches for, -1 if none.
    INT64 findSoundHeader(INT64 from) const;
    // Whether the header at `pos` gives `size` as its previous size.
    bool linksBackTo(INT64 pos, UINT32 size) const;
    // Whether the record at `pos` is the same record as the current one.
    bool isCopyOfCurrent(INT64 pos) const;
    // Goes on at `next` after the current record, counting what was skipped
    // (and the current record as lost unless `kept`).
    const UmboDataHeader* goOnAt(const NextRecord& next, bool kept);
    void traceSkipped(INT64 from, INT64 bytes) const;

    std::string m_fileName;
    ptime m_firstTime;
    ptime m_lastTime;
    time_duration m_totalDuration;
    INT64 m_fileSize = 0;
    bool m_passBrokenChain = false;
    bool m_openedDamaged = false;
    UINT32 m_numChainBreaks = 0;
    INT64 m_numSkippedBytes = 0;
};

} // namespace vard::research
