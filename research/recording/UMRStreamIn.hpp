// Forward reading of a recording from any input stream: record by record,
// reading or skipping each body by the size in its header.
//
// A record with body size 0 is the end of the recording for every reading
// operation (the trailer has it, and recordings rely on it); a record whose
// previous-body size is 0 is the beginning.
#pragma once

#include "research/messages/Serializable.hpp"
#include "research/recording/RecordingDamage.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <iosfwd>
#include <mutex>

namespace vard::research {

// Positions `in` at the absolute byte offset `pos` (64 bits, so recordings
// beyond 2 GiB work); a negative offset or a failed seek fails the stream.
std::istream& seekg64(std::istream& in, INT64 pos);

class UMRStreamIn
{
public:
    // Length of the header form the recording writer produces; the position
    // arithmetic of the readers is based on it.
    static constexpr INT64 HeaderLength = 24;

    // Reads the first header at once; throws Error OKZ_IF_FILE_IO_ERROR when
    // that fails.
    UMRStreamIn(std::istream& in, bool autoSync);
    UMRStreamIn(const UMRStreamIn&) = delete;
    UMRStreamIn& operator=(const UMRStreamIn&) = delete;
    ~UMRStreamIn();

    // The header of the current record (the last header read).
    const UmboDataHeader& getHeader() const;
    // Held by callers across several calls that must not be interleaved.
    std::recursive_mutex& getMutex() const { return m_mutex; }
    // Byte position of the current header; -1 on a stream without positions.
    INT64 getPos() const;

    // Reads the next header at the stream's position; null when that fails.
    const UmboDataHeader* readHeader();
    // Reads the current body into `msg` and returns the bytes it consumed.
    // Throws std::ios_base::failure "Error on reading message body" when the
    // read fails, and refuses (the same way, before anything is read) a body
    // that reaches past the end of the input.
    INT64 readBody(Serializable& msg);
    // Next header, or null at the end of the recording or on a failed read.
    const UmboDataHeader* skipMsg();
    const UmboDataHeader* readMsg(Serializable& msg);

    bool isAtBeginning() const;
    bool isAtEnd() const;

    // What reading has passed over since the reader was made: the bytes that
    // resynchronising header reads skipped (and, for files, the records
    // whose body could not be read).
    RecordingDamage getDamage() const;

protected:
    struct DeferFirstRead {};
    // Reads nothing; for readers that open their input first.
    UMRStreamIn(std::istream& in, bool autoSync, DeferFirstRead);

    // Reads a header at the stream's position with the given resynchronisation.
    const UmboDataHeader* readHeader(bool autoSync);
    // After this, a failed header read throws std::ios_base::failure instead
    // of giving null.
    void setFailuresThrow(bool on) { m_failuresThrow = on; }
    bool getFailuresThrow() const { return m_failuresThrow; }
    // Bytes from the start of the input to its end; -1 when unknown.
    void setEndOfInput(INT64 end) { m_endOfInput = end; }
    INT64 getEndOfInput() const { return m_endOfInput; }
    // Makes the current-form header in `bytes`, found at `pos`, the current
    // one, as reading it from the input there would.
    void takeCurrentHeader(const UINT8* bytes, INT64 pos)
    {
        m_header.takeCurrentForm(bytes);
        m_headerPos = pos;
    }
    // Position just after the current header; -1 when unknown.
    INT64 getBodyPos() const { return m_headerPos < 0 ? -1 : m_headerPos + HeaderLength; }

    using Lock = std::lock_guard<std::recursive_mutex>;

    std::istream& m_in;
    UmboDataHeader m_header;
    bool m_autoSync;
    mutable std::recursive_mutex m_mutex;
    RecordingDamage m_damage;

private:
    INT64 streamPos() const;

    INT64 m_headerPos = -1;
    INT64 m_endOfInput = -1;
    bool m_failuresThrow = false;
};

} // namespace vard::research
