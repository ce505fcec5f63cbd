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

    bool openFile(const std::string& fileName);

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
    ~UMRFileIn();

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

    // Whether forward steps (skipMsg, readMsg and seekMsg forwards) get past a
    // break in the chain of record sizes: where no header lies where the
    // current record's size points, the reader goes on at the next header
    // that the chain vouches for (seekLinkedHeader from the current body on),
    // with a Warning per break. Off, such a step fails as any read failure.
    void setPassBrokenChain(bool on);
    // Breaks passed over so far, and the bytes between where each broken
    // record's size pointed and the header found after it.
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

    std::string m_fileName;
    ptime m_firstTime;
    ptime m_lastTime;
    time_duration m_totalDuration;
    INT64 m_fileSize = 0;
    bool m_passBrokenChain = false;
    UINT32 m_numChainBreaks = 0;
    INT64 m_numSkippedBytes = 0;
};

} // namespace vard::research
