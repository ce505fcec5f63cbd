#include "research/recording/UMRFileIn.hpp"

#include "research/messages/DataType.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/InputFile.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.1.2";

// A read-only file read with pread. Scanning a recording jumps from header to
// header; a seek inside the buffered bytes costs nothing, and the first fill
// after a far jump reads only a little more than a header, so a skipped body
// is never read. Short jumps forward (small records), reading on, and large
// reads go in big blocks.
class PreadFileBuf : public std::streambuf
{
public:
    // Reading on through the stream fills this much (replaying a recording
    // reads on through many bodies: a system call costs more than copying
    // the bytes); a walk along the chain fills a block of its own.
    static constexpr std::size_t kBufferBytes = 1024 * 1024;
    static constexpr std::size_t kWalkBlockBytes = UMRFileIn::ReadBlockBytes;
    static constexpr std::size_t kJumpFillBytes = 64;
    // Forward jumps of less than this past the buffered bytes fill a whole
    // block: reading the few bytes skipped costs less than another call.
    static constexpr INT64 kNearJumpBytes = 2048;
    // The same for a walk along the chain, which reads on from each header:
    // skipping this many bytes costs about as much as one more call.
    static constexpr INT64 kNearWalkBytes = 8 * 1024;

    // Not zero-filled: only bytes read from the file are ever handed out, and
    // a recording is opened many times (each index check, each cut).
    PreadFileBuf() : m_buffer(std::make_unique_for_overwrite<char[]>(std::max(kBufferBytes, kWalkBlockBytes)))
    {
        setg(base(), base(), base());
    }
    ~PreadFileBuf() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    PreadFileBuf(const PreadFileBuf&) = delete;
    PreadFileBuf& operator=(const PreadFileBuf&) = delete;

    // Refuses at once, without blocking, what is not a readable regular
    // file (a FIFO without a writer, a device, a directory): `reason` says why.
    // An empty file opens: reading its first header fails.
    bool open(const std::string& fileName, std::string& reason)
    {
        InputFileCheck check;
        int error = 0;
        m_fd = openInputFile(fileName, check, true, &error);
        if (m_fd < 0) {
            reason = describeInputFileProblem(check.problem, error);
            return false;
        }
        return true;
    }

    // While reading on from a position before `end`, the file is fetched up
    // to `end` and the header there, not in whole blocks; -1: no limit.
    void setSpanEnd(INT64 end) { m_spanEnd = end; }

    UINT64 getBytesFetched() const { return m_bytesFetched; }

    // The `n` bytes at `pos`, from the buffer, with the get position just
    // after them; null when the file holds fewer. Bytes that lie ahead of
    // the buffered ones, and not far, are fetched in a whole block from
    // `pos` on, so that walking a chain of small records reads the file
    // once; a far jump fetches a little more than a header.
    const char* peek(INT64 pos, std::size_t n)
    {
        const INT64 have = egptr() - eback();
        if (pos < m_bufStart || pos + static_cast<INT64>(n) > m_bufStart + have) {
            const INT64 gap = pos - (m_bufStart + have);
            const std::size_t want =
                limited(pos, (pos >= m_bufStart && gap < kNearWalkBytes) ? kWalkBlockBytes : kJumpFillBytes, n);
            const ssize_t got = preadAll(base(), want, pos);
            m_bufStart = pos;
            m_nextFill = kBufferBytes;
            setg(base(), base(), base() + (got > 0 ? got : 0));
            if (got < static_cast<ssize_t>(n)) {
                return nullptr;
            }
        }
        char* at = eback() + (pos - m_bufStart);
        setg(eback(), at + n, egptr());
        return at;
    }

    // The `n` bytes at `pos`, straight from the file: the buffer and the get
    // position stay as they are. False when the file holds fewer.
    bool readAt(INT64 pos, UINT8* out, std::size_t n) const
    {
        return preadAll(reinterpret_cast<char*>(out), n, pos) == static_cast<ssize_t>(n);
    }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        const INT64 pos = position();
        const std::size_t want = limited(pos, m_nextFill, 1);
        m_nextFill = kBufferBytes;
        const ssize_t got = preadAll(base(), want, pos);
        m_bufStart = pos;
        setg(base(), base(), base() + (got > 0 ? got : 0));
        return got > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        std::streamsize done = 0;
        while (done < n) {
            const std::streamsize buffered = egptr() - gptr();
            if (buffered > 0) {
                const std::streamsize take = std::min(buffered, n - done);
                std::memcpy(s + done, gptr(), static_cast<std::size_t>(take));
                gbump(static_cast<int>(take));
                done += take;
                continue;
            }
            const std::streamsize rest = n - done;
            if (rest >= static_cast<std::streamsize>(kBufferBytes) && m_spanEnd < 0) {
                // Large reads go straight to the caller's memory.
                const INT64 pos = position();
                const ssize_t got = preadAll(s + done, static_cast<std::size_t>(rest), pos);
                if (got <= 0) {
                    break;
                }
                done += got;
                m_bufStart = pos + got;
                setg(base(), base(), base());
                m_nextFill = kBufferBytes;
                continue;
            }
            if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
                break;
            }
        }
        return done;
    }

    std::streamsize showmanyc() override
    {
        const INT64 left = fileSize() - position();
        return left > 0 ? static_cast<std::streamsize>(left) : -1;
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if ((which & std::ios_base::in) == 0 || m_fd < 0) {
            return pos_type(off_type(-1));
        }
        INT64 origin = 0;
        if (dir == std::ios_base::cur) {
            origin = position();
        } else if (dir == std::ios_base::end) {
            origin = fileSize();
            if (origin < 0) {
                return pos_type(off_type(-1));
            }
        }
        INT64 target = 0;
        if (__builtin_add_overflow(origin, static_cast<INT64>(off), &target) || target < 0) {
            return pos_type(off_type(-1));
        }
        moveTo(target);
        return pos_type(off_type(target));
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    char* base() { return m_buffer.get(); }

    // What a fill at `pos` fetches instead of `want` while a span is set: the
    // rest of the span and the header after it, at least `need` bytes.
    std::size_t limited(INT64 pos, std::size_t want, std::size_t need)
    {
        if (m_spanEnd < 0) {
            return want;
        }
        const INT64 rest = m_spanEnd + UMRStreamIn::HeaderLength - pos;
        if (rest <= 0) {
            m_spanEnd = -1;
            return want;
        }
        const INT64 most = static_cast<INT64>(std::max(kBufferBytes, kWalkBlockBytes));
        return static_cast<std::size_t>(std::clamp<INT64>(rest, static_cast<INT64>(need), most));
    }

    INT64 position() const { return m_bufStart + (gptr() - eback()); }

    INT64 fileSize() const
    {
        struct stat st {};
        return ::fstat(m_fd, &st) == 0 ? static_cast<INT64>(st.st_size) : -1;
    }

    void moveTo(INT64 target)
    {
        const INT64 have = egptr() - eback();
        if (target >= m_bufStart && target <= m_bufStart + have) {
            setg(eback(), eback() + (target - m_bufStart), egptr());
            return;
        }
        const INT64 gap = target - (m_bufStart + have);
        m_nextFill = (gap >= 0 && gap < kNearJumpBytes) ? kBufferBytes : kJumpFillBytes;
        m_bufStart = target;
        setg(base(), base(), base());
    }

    // Reads until `n` bytes, the end of the file or an error; bytes read or -1.
    ssize_t preadAll(char* out, std::size_t n, INT64 pos) const
    {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(m_fd, out + done, n - done, static_cast<off_t>(pos + done));
            if (got > 0) {
                m_bytesFetched += static_cast<UINT64>(got);
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return done > 0 ? static_cast<ssize_t>(done) : -1;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return static_cast<ssize_t>(done);
    }

    int m_fd = -1;
    INT64 m_spanEnd = -1;
    mutable UINT64 m_bytesFetched = 0;
    std::unique_ptr<char[]> m_buffer;
    INT64 m_bufStart = 0; // file offset of eback()
    std::size_t m_nextFill = kJumpFillBytes;
};

std::string iso(const ptime& t)
{
    return vard::research::to_iso_extended_string(t);
}

namespace {

constexpr std::size_t kSearchBlockBytes = 64 * 1024;

} // namespace

} // namespace

namespace detail {

UMRFileHolder::UMRFileHolder() : m_fileBuf(std::make_unique<PreadFileBuf>()), m_file(m_fileBuf.get())
{
}

UMRFileHolder::~UMRFileHolder() = default;

bool UMRFileHolder::openFile(const std::string& fileName, std::string& reason)
{
    return static_cast<PreadFileBuf*>(m_fileBuf.get())->open(fileName, reason);
}

} // namespace detail

UMRFileIn::UMRFileIn(const std::string& fileName, bool autoSync)
    : UMRStreamIn(m_file, autoSync, DeferFirstRead{}), m_fileName(fileName),
      m_firstTime(boost::posix_time::not_a_date_time), m_lastTime(boost::posix_time::not_a_date_time),
      m_totalDuration(0, 0, 0, 0)
{
    Lock lock(m_mutex);
    std::string reason;
    if (!openFile(fileName, reason)) {
        // Callers say why, where they report the failure.
        VARD_TRACE(TLError) << "Failed to open UMR file '" << fileName << "'" << std::endl;
        throw Error(OKZ_IF_FILE_IO_ERROR);
    }
    if (readHeader(m_autoSync) == nullptr) {
        throw Error(OKZ_IF_FILE_IO_ERROR);
    }
    m_fileSize = measureFileSize();
    setEndOfInput(m_fileSize);

    const UmboDataHeader* last = lastMsg();
    if (last == nullptr || last->getSizeOfThisMsg() != 0) {
        VARD_TRACE(TLError) << "Unexpected end of UMR file '" << fileName << "'" << std::endl;
        throw Error(OKZ_IF_INVALID_UMR_FILE);
    }
    m_lastTime = last->getTimestamp();

    const UmboDataHeader* first = firstMsg();
    if (first == nullptr || first->getSizeOfPrevMsg() != 0) {
        VARD_TRACE(TLError) << "Unexpected beginning of UMR file '" << fileName << "'" << std::endl;
        throw Error(OKZ_IF_INVALID_UMR_FILE);
    }
    m_firstTime = first->getTimestamp();

    if (m_lastTime < m_firstTime) {
        // A trailer stamped by a clock that had jumped back; the record
        // before it may still carry a sound time.
        lastMsg();
        const UmboDataHeader* beforeTrailer = skipMsg(false);
        if (beforeTrailer != nullptr) {
            const ptime t = beforeTrailer->getTimestamp();
            if (t > m_firstTime && t > m_lastTime) {
                VARD_TRACE(TLWarning)
                    << "UMR file has first timestamp " << iso(m_firstTime) << " but the last timestamp "
                    << iso(m_lastTime) << " is smaller; nevertheless, the second-to-last timestamp "
                    << iso(t)
                    << " seems fine again, so we will silently use this as last timestamp instead. "
                    << "This is UMR file '" << fileName << "'" << std::endl;
                m_lastTime = t;
            }
        }
        if (firstMsg() == nullptr) {
            throw Error(OKZ_IF_FILE_IO_ERROR);
        }
    }
    if (m_lastTime < m_firstTime) {
        VARD_TRACE(TLError) << "UMR file has first timestamp " << iso(m_firstTime)
                            << " but the last timestamp " << iso(m_lastTime)
                            << " is smaller, in UMR file '" << fileName << "'" << std::endl;
        throw Error(OKZ_IF_INVALID_UMR_FILE);
    }
    m_totalDuration = m_lastTime - m_firstTime;
    setFailuresThrow(true);
}

UMRFileIn::UMRFileIn(const std::string& fileName, OpenDamaged)
    : UMRStreamIn(m_file, false, DeferFirstRead{}), m_fileName(fileName),
      m_firstTime(boost::posix_time::not_a_date_time), m_lastTime(boost::posix_time::not_a_date_time),
      m_totalDuration(0, 0, 0, 0), m_openedDamaged(true)
{
    Lock lock(m_mutex);
    std::string reason;
    if (!openFile(fileName, reason)) {
        // Callers say why, where they report the failure.
        VARD_TRACE(TLError) << "Failed to open UMR file '" << fileName << "'" << std::endl;
        throw Error(OKZ_IF_FILE_IO_ERROR);
    }
    m_fileSize = measureFileSize();
    setEndOfInput(m_fileSize);
    // The first sound header wherever it is; the bytes before it belong to
    // no record. Without one, the first magic word, so that the repair can
    // say what it found.
    const INT64 first = findSoundHeader(0, m_fileSize);
    const UmboDataHeader* header = first >= 0 ? readHeaderAt(first, false) : readHeaderAt(0, true);
    if (header == nullptr) {
        throw Error(OKZ_IF_FILE_IO_ERROR);
    }
    if (first > 0) {
        m_damage.addSkipped(0, first);
    } else if (first == 0 && header->getSizeOfPrevMsg() != 0) {
        // The first record of a recording links back to nothing.
        m_damage.addBrokenLink(0);
    }
    setFailuresThrow(true);
}

UMRFileIn::~UMRFileIn() = default;

INT64 UMRFileIn::measureFileSize()
{
#ifdef RANGORAM_CONVERTER_BUILD
    // The converter takes the length from the file system, not by seeking.
    const int fd = ::open(m_fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VARD_TRACE(TLError) << "Failed to _open() UMR file '" << m_fileName << "'" << std::endl;
        throw Error(OKZ_IF_FILE_IO_ERROR);
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok) {
        VARD_TRACE(TLError) << "Failed to _open() UMR file '" << m_fileName << "'" << std::endl;
        throw Error(OKZ_IF_FILE_IO_ERROR);
    }
    return static_cast<INT64>(st.st_size);
#else
    const auto end = m_fileBuf->pubseekoff(0, std::ios::end, std::ios::in);
    if (end == std::streampos(-1)) {
        throw Error(OKZ_IF_FILE_IO_ERROR);
    }
    return static_cast<std::streamoff>(end);
#endif
}

const UmboDataHeader* UMRFileIn::readHeaderAt(INT64 pos, bool autoSync)
{
    Lock lock(m_mutex);
    m_file.clear();
    seekg64(m_file, pos);
    return readHeader(autoSync);
}

const UmboDataHeader* UMRFileIn::firstMsg()
{
    Lock lock(m_mutex);
    return readHeaderAt(0, m_autoSync);
}

const UmboDataHeader* UMRFileIn::lastMsg()
{
    Lock lock(m_mutex);
    return readHeaderAt(m_fileSize - HeaderLength, m_autoSync);
}

const UmboDataHeader* UMRFileIn::skipMsg(bool forward)
{
    Lock lock(m_mutex);
    if (forward) {
        if (isAtEnd()) {
            VARD_TRACE(TLWarning) << "Attempt to skip beyond end of UMR file '" << m_fileName << "'"
                                  << std::endl;
            return nullptr;
        }
        return stepForwardTo(getBodyPos() + m_header.getSizeOfThisMsg());
    }
    if (isAtBeginning()) {
        VARD_TRACE(TLWarning) << "Attempt to skip before beginning of UMR file '" << m_fileName << "'"
                              << std::endl;
        return nullptr;
    }
    return stepBack(getPos());
}

const UmboDataHeader* UMRFileIn::stepBack(INT64 from)
{
    Lock lock(m_mutex);
    const UmboDataHeader* h = readHeaderAt(from - HeaderLength - m_header.getSizeOfPrevMsg(), m_autoSync);
    if (h != nullptr && getPos() >= from) {
        // Resynchronisation found no header before `from`: the previous size
        // is damaged. Stay on the record stepping started from.
        readHeaderAt(from, false);
        if (getFailuresThrow()) {
            throw std::ios_base::failure("No message header before position " + std::to_string(from) +
                                         " where its previous size points");
        }
        return nullptr;
    }
    return h;
}

const UmboDataHeader* UMRFileIn::readMsg(Serializable& msg, bool forward)
{
    Lock lock(m_mutex);
    if (isAtEnd()) {
        VARD_TRACE(TLError) << "Attempt to read beyond end of UMR file '" << m_fileName << "'"
                            << std::endl;
        return nullptr;
    }
    const INT64 pos = getPos();
    const INT64 bodyPos = getBodyPos();
    m_file.clear();
    seekg64(m_file, bodyPos);
    try {
        readBody(msg);
    } catch (const std::runtime_error& e) {
        VARD_TRACE(TLError) << "Exception during reading the file at position " << pos << ": "
                            << e.what() << std::endl;
        throw;
    }
    if (forward) {
        // The next record is where the chain says, also after a body whose
        // type read another number of bytes than its header gave.
        return stepForwardTo(bodyPos + m_header.getSizeOfThisMsg());
    }
    if (isAtBeginning()) {
        m_file.clear();
        seekg64(m_file, bodyPos);
        return nullptr;
    }
    return stepBack(pos);
}

const UmboDataHeader* UMRFileIn::seekMsg(DataType type, bool forward)
{
    Lock lock(m_mutex);
    if ((forward && isAtEnd()) || (!forward && isAtBeginning())) {
        return nullptr;
    }
    const INT64 start = getPos();
    const UmboDataHeader* h = nullptr;
    try {
        h = skipMsg(forward);
        while (h != nullptr && type != DataTypeUndefined && h->getDataType() != type) {
            h = skipMsg(forward);
        }
    } catch (const std::ios_base::failure&) {
        // Back where the search began, so the reader stays usable.
        readHeaderAt(start, m_autoSync);
        throw;
    }
    if (h == nullptr) {
        setPos(start);
    }
    return h;
}

void UMRFileIn::setPassBrokenChain(bool on)
{
    Lock lock(m_mutex);
    m_passBrokenChain = on;
}

UINT32 UMRFileIn::getNumChainBreaks() const
{
    Lock lock(m_mutex);
    return m_damage.places;
}

INT64 UMRFileIn::getNumSkippedBytes() const
{
    Lock lock(m_mutex);
    return m_damage.skippedBytes;
}

// ---------------------------------------------------------------------------
// The walk along the chain of records that every intact read takes.
//
// A record links forward when a header lies where its size points, and back
// when that header's previous size is its size. Where a link does not hold
// both ways the walk decides, from the bytes alone, which of the records
// around the break are sound:
// - the next header lies where the size points but does not link back: the
//   record is kept unless a sound header lies inside what its size claims
//   as body (then the size is wrong); records between the two are missing,
//   or a size field is damaged, and the break is counted;
// - no header lies where the size points: the walk goes on at the next sound
//   header; the record is lost when a sound header lies inside what its size
//   claims as body, or when the next one names a record at its position
//   with another size (its size is wrong); otherwise it is kept (the damage
//   lies after it: a damaged header, bytes cut out or put in).
// A header is sound when a header lies where its size points, when it ends
// the file as a recording ends, or when no header that links forward lies
// inside it and the next one does not say that it has another size.
//
// On landing, an end marker that records follow and a copy of a record kept
// shortly before are passed over and counted; after an end marker, a record
// whose previous size is 0 begins a recording joined to this one (no broken
// link).
// ---------------------------------------------------------------------------

// The fields of a header of the current form, as they lie in the file.
struct UMRFileIn::Fields
{
    UINT32 magic = 0;
    UINT32 prevSize = 0;
    UINT32 size = 0;
    UINT8 reserved = 0;
    UINT8 deviceId = 0;
    UINT16 dataType = 0;
    UINT64 time = 0;

    static Fields from(const UINT8* bytes)
    {
        Fields f;
        const UINT8* p = bytes;
        f.magic = memread<UINT32>(p);
        f.prevSize = memread<UINT32>(p);
        f.size = memread<UINT32>(p);
        f.reserved = memread<UINT8>(p);
        f.deviceId = memread<UINT8>(p);
        f.dataType = memread<UINT16>(p);
        f.time = memread<UINT64>(p);
        return f;
    }

    static Fields of(const UmboDataHeader& h)
    {
        Fields f;
        f.magic = h.getMagicWordIn();
        f.prevSize = h.getSizeOfPrevMsg();
        f.size = h.getSizeOfThisMsg();
        f.reserved = h.getReserved();
        f.deviceId = h.getDeviceID();
        f.dataType = h.getDataType();
        f.time = h.getNTPTimestamp().toUINT64();
        return f;
    }

    bool operator==(const Fields&) const = default;
};

// The records a forward walk kept lately, found again by their header
// fields. A copy of a range of the file repeats the headers of the range
// together with their times and bodies; a record with the header and body of
// a record kept shortly before is taken for a copy of it when
// - the walk goes back in time with it (the common case: the copy follows
//   the range it repeats; also a recording joined to a copy of itself), or
// - it goes on a run of such copies (the record before it was one, of the
//   record kept before that one), or
// - a record kept after the earlier one is earlier in time than it: the copy
//   stood in front of the range it repeats and was met first, and this is
//   the record in its place, which is passed over in its turn.
// In the first case a record that does not link back to the one kept before
// it is a copy even when its body differs (a copy cut short, or damaged
// after it was made); otherwise a record is only a copy with the same body,
// so that records of one instant written one after the other are all read,
// and a record in its place is not passed over for a damaged copy of it. Two records of one instant with the same contents cannot be
// told from a copy, and carry nothing the first one does not.
class UMRFileIn::History
{
public:
    // How far back copies are recognised.
    static constexpr std::size_t kRecords = 4096;

    struct Entry
    {
        UINT64 seq = 0;
        INT64 pos = -1;
        Fields fields;
    };

    void clear()
    {
        m_clearedAt = m_count;
        m_latestTime = 0;
    }

    void add(INT64 pos, const Fields& fields)
    {
        const UINT64 seq = ++m_count;
        Entry& e = m_ring[seq % kRecords];
        e = {seq, pos, fields};
        m_buckets[bucketOf(fields)] = seq;
        m_latestTime = std::max(m_latestTime, fields.time);
    }

    // Whether a record kept after `e` is earlier in time than it.
    bool keptLaterIsEarlier(const Entry& e) const
    {
        for (UINT64 seq = e.seq + 1; seq <= m_count; ++seq) {
            if (m_ring[seq % kRecords].fields.time < e.fields.time) {
                return true;
            }
        }
        return false;
    }

    // The latest kept record with these fields, or null.
    const Entry* find(const Fields& fields) const
    {
        // A record later than every kept one repeats none of them: records
        // read in time order are never looked up in the table.
        if (fields.time > m_latestTime) {
            return nullptr;
        }
        const UINT64 seq = m_buckets[bucketOf(fields)];
        if (seq == 0 || seq <= m_clearedAt || seq + kRecords <= m_count) {
            return nullptr;
        }
        const Entry& e = m_ring[seq % kRecords];
        return (e.seq == seq && e.fields == fields) ? &e : nullptr;
    }

private:
    static std::size_t bucketOf(const Fields& f)
    {
        UINT64 h = f.time * 0x9E3779B97F4A7C15ULL;
        h ^= ((static_cast<UINT64>(f.size) << 32) | f.prevSize) * 0xC2B2AE3D27D4EB4FULL;
        h ^= (static_cast<UINT64>(f.dataType) << 8) | f.deviceId;
        h ^= h >> 29;
        return static_cast<std::size_t>(h & (2 * kRecords - 1));
    }

    std::vector<Entry> m_ring = std::vector<Entry>(kRecords);
    std::vector<UINT64> m_buckets = std::vector<UINT64>(2 * kRecords, 0);
    UINT64 m_count = 0;
    UINT64 m_clearedAt = 0;
    // The latest time of the records kept since the last clear.
    UINT64 m_latestTime = 0;
};

bool UMRFileIn::fieldsAt(INT64 pos, Fields& out) const
{
    if (pos < 0 || pos + HeaderLength > m_fileSize) {
        return false;
    }
    UINT8 bytes[HeaderLength];
    if (!static_cast<const PreadFileBuf&>(*m_fileBuf).readAt(pos, bytes, sizeof bytes)) {
        return false;
    }
    out = Fields::from(bytes);
    return true;
}

bool UMRFileIn::isLinkedForward(INT64 pos, const Fields& f) const
{
    const INT64 end = pos + HeaderLength + f.size;
    if (end == m_fileSize) {
        // Only the trailer ends a closed recording; a damaged file may end
        // after any complete record.
        return f.size == 0 || m_openedDamaged;
    }
    if (end > m_fileSize) {
        return false;
    }
    UINT8 expected[8];
    detail::memwritec<UINT32>(expected, UmboDataHeader::MagicWordCurrent);
    detail::memwritec<UINT32>(expected + 4, f.size);
    std::size_t want = sizeof expected;
    if (end + HeaderLength > m_fileSize) {
        // A header cut off by the end of a damaged file still vouches for
        // the record before it with the bytes it has.
        if (!m_openedDamaged) {
            return false;
        }
        want = static_cast<std::size_t>(std::min<INT64>(8, m_fileSize - end));
    }
    UINT8 bytes[8];
    if (!static_cast<const PreadFileBuf&>(*m_fileBuf).readAt(end, bytes, want)) {
        return false;
    }
    return std::equal(bytes, bytes + want, expected);
}

bool UMRFileIn::isSound(INT64 pos, const Fields& f) const
{
    if (isLinkedForward(pos, f)) {
        return true;
    }
    const INT64 end = pos + HeaderLength + f.size;
    if (end > m_fileSize) {
        return false;
    }
    if (end + HeaderLength <= m_fileSize) {
        Fields there;
        if (fieldsAt(end, there) && there.magic == UmboDataHeader::MagicWordCurrent) {
            // A header where the size points, whether or not it links back.
            return true;
        }
    }
    // The header after it is damaged: no header that links forward lies
    // inside it, and the next one does not name a record at its position
    // with another size (as the walk judges a record it comes to).
    const INT64 next = findHeader(pos + 4, m_fileSize, &UMRFileIn::isLinkedForward);
    Fields n;
    if (next < end || !fieldsAt(next, n)) {
        return false;
    }
    return n.prevSize == f.size || next - HeaderLength - static_cast<INT64>(n.prevSize) != pos;
}

INT64 UMRFileIn::findHeader(INT64 from, INT64 limit, bool (UMRFileIn::*accept)(INT64, const Fields&) const) const
{
    const auto& file = static_cast<const PreadFileBuf&>(*m_fileBuf);
    const UINT32 magic = UmboDataHeader::MagicWordCurrent;
    const UINT8 lead = static_cast<UINT8>(magic >> 24);
    limit = std::min(limit, m_fileSize - HeaderLength + 1);
    std::vector<UINT8> block(kSearchBlockBytes + 3);
    from = std::max<INT64>(from, 0);
    while (from < limit) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<INT64>(static_cast<INT64>(block.size()), limit - from + 3));
        const std::size_t got = std::min<std::size_t>(n, static_cast<std::size_t>(m_fileSize - from));
        if (got < 4 || !file.readAt(from, block.data(), got)) {
            return -1;
        }
        for (std::size_t i = 0; i + 4 <= got && from + static_cast<INT64>(i) < limit; ++i) {
            if (block[i] != lead) {
                continue;
            }
            const UINT8* p = block.data() + i;
            if (memread<UINT32>(p) != magic) {
                continue;
            }
            const INT64 pos = from + static_cast<INT64>(i);
            Fields f;
            if (fieldsAt(pos, f) && (this->*accept)(pos, f)) {
                return pos;
            }
        }
        // The last three bytes may begin a magic word that the next block completes.
        from += static_cast<INT64>(got > 3 ? got - 3 : got);
    }
    return -1;
}

INT64 UMRFileIn::findSoundHeader(INT64 from, INT64 limit) const
{
    return findHeader(from, limit, &UMRFileIn::isSound);
}

bool UMRFileIn::peekHeader(INT64 pos, UmboDataHeader& out) const
{
    Lock lock(m_mutex);
    UINT8 bytes[HeaderLength];
    if (pos < 0 || pos + HeaderLength > m_fileSize ||
        !static_cast<const PreadFileBuf&>(*m_fileBuf).readAt(pos, bytes, sizeof bytes)) {
        return false;
    }
    if (Fields::from(bytes).magic != UmboDataHeader::MagicWordCurrent) {
        return false;
    }
    out.takeCurrentForm(bytes);
    return true;
}

bool UMRFileIn::peekLinkedHeader(INT64 pos, UmboDataHeader& out)
{
    Lock lock(m_mutex);
    if (pos < 0 || pos + HeaderLength > m_fileSize) {
        return false;
    }
    auto& file = static_cast<PreadFileBuf&>(*m_fileBuf);
    m_file.clear();
    const auto* bytes = reinterpret_cast<const UINT8*>(file.peek(pos, HeaderLength));
    if (bytes == nullptr) {
        return false;
    }
    const Fields f = Fields::from(bytes);
    if (f.magic != UmboDataHeader::MagicWordCurrent) {
        return false;
    }
    out.takeCurrentForm(bytes);
    const INT64 end = pos + HeaderLength + f.size;
    if (end + HeaderLength <= m_fileSize) {
        const auto* next = reinterpret_cast<const UINT8*>(file.peek(end, 8));
        if (next != nullptr) {
            const UINT8* p = next;
            const UINT32 magic = memread<UINT32>(p);
            return magic == UmboDataHeader::MagicWordCurrent && memread<UINT32>(p) == f.size;
        }
    }
    return isLinkedForward(pos, f);
}

const UmboDataHeader* UMRFileIn::seekLinkedHeader(INT64 from)
{
    Lock lock(m_mutex);
    // Searched without the header reader's resynchronisation, whose count
    // would hold the bytes from `from` on, not those that belong to no record.
    const INT64 found = findSoundHeader(std::max<INT64>(from, 0), m_fileSize);
    if (found < 0) {
        return nullptr;
    }
    return readHeaderAt(found, false);
}

UMRFileIn::NextRecord UMRFileIn::locateNext()
{
    const UINT32 size = m_header.getSizeOfThisMsg();
    const INT64 body = getBodyPos();
    const INT64 end = body + size;

    if (end + HeaderLength <= m_fileSize) {
        // Looked at through the read buffer, since reading on takes the
        // same bytes from it.
        const char* bytes = static_cast<PreadFileBuf&>(*m_fileBuf).peek(end, 8);
        const UINT8* p = reinterpret_cast<const UINT8*>(bytes);
        if (bytes != nullptr && memread<UINT32>(p) == m_header.getMagicWordIn()) {
            if (memread<UINT32>(p) == size) {
                return {end, true};
            }
            // A header where the size points that does not link back. A
            // sound header inside what the size claims as body shows the
            // size wrong; otherwise the record stands and the break lies
            // between the two.
            const INT64 inside = findSoundHeader(body - HeaderLength + 4, end);
            if (inside >= 0) {
                return {inside, false};
            }
            return {end, true};
        }
    }
    if (end == m_fileSize && (size == 0 || m_openedDamaged)) {
        return {-1, true};
    }
    // Searched from after the magic word: a header that lies where this
    // one's fields are would make this one no header at all.
    const INT64 found = findSoundHeader(body - HeaderLength + 4, m_fileSize);
    if (found < 0) {
        // Nothing sound after it: a complete record is the last one of a
        // damaged file (whose end marker is damaged or missing).
        return {-1, m_openedDamaged && end <= m_fileSize};
    }
    if (found < end) {
        // A header inside what the size claims as body: the size is wrong.
        return {found, false};
    }
    Fields f;
    if (!fieldsAt(found, f)) {
        return {found, false};
    }
    // No header inside the body, and the next sound header does not say
    // that this record has another size (its previous size names a record
    // at this position): the record stands, and the damage lies after it
    // (a damaged header where the size points, bytes cut out or put in).
    const bool contradicts = f.prevSize != size &&
                             found - HeaderLength - static_cast<INT64>(f.prevSize) == body - HeaderLength;
    // The next sound header repeats this one, links on where this one does
    // not, and its body differs: of two takes of one record, this is the one
    // the damage after it reached into (a copy cut off in front of its
    // original, or an original whose copy follows the damage whole).
    const Fields here = Fields::of(m_header);
    if (!contradicts && f == here && isLinkedForward(found, f) &&
        !sameBody(body - HeaderLength, found, size)) {
        return {found, false};
    }
    return {found, !contradicts};
}

void UMRFileIn::traceSkipped(INT64 from, INT64 bytes) const
{
    VARD_TRACE(TLWarning) << "Magic word mismatch. Resynced automatically. " << bytes << " bytes lost."
                          << " (UMR file '" << m_fileName << "', position " << from << ")" << std::endl;
}

void UMRFileIn::beginStep()
{
    if (getPos() == m_walkAt) {
        return;
    }
    // Positioned elsewhere since the last step: a new walk.
    if (m_history) {
        m_history->clear();
    }
    m_lastKept = Kept();
    m_copyRunSeq = 0;
    m_endPos = -1;
    m_walkAt = getPos();
}

void UMRFileIn::keepCurrent()
{
    keepRecord(getPos(), Fields::of(m_header));
}

void UMRFileIn::keepRecord(INT64 pos, const Fields& f)
{
    if (!m_history) {
        m_history = std::make_unique<History>();
    }
    m_history->add(pos, f);
    m_lastKept = {true, f.size, f.time};
    m_copyRunSeq = 0;
}

void UMRFileIn::setKnownCopies(std::vector<INT64> ascending)
{
    Lock lock(m_mutex);
    m_knownCopies = std::move(ascending);
}

bool UMRFileIn::isRepeat(INT64 pos, const Fields& f, bool linksBack)
{
    if (std::binary_search(m_knownCopies.begin(), m_knownCopies.end(), pos)) {
        return true;
    }
    if (!m_history || !m_lastKept.valid) {
        return false;
    }
    const History::Entry* original = m_history->find(f);
    if (original == nullptr || original->pos == pos || pos + HeaderLength + f.size > m_fileSize) {
        return false;
    }
    const bool backInTime = f.time <= m_lastKept.time;
    const bool goesOnARun = m_copyRunSeq != 0 && original->seq == m_copyRunSeq + 1;
    if (!backInTime && !goesOnARun && !m_history->keptLaterIsEarlier(*original)) {
        return false;
    }
    // Out of place and back in time, a header that repeats a kept one is a
    // copy even when its body differs (a copy cut short or damaged): the
    // record itself was read before.
    if (backInTime && !linksBack) {
        m_copyRunSeq = original->seq;
        return true;
    }
    if (!sameBody(original->pos, pos, f.size)) {
        return false;
    }
    m_copyRunSeq = original->seq;
    return true;
}

bool UMRFileIn::sameBody(INT64 a, INT64 b, UINT32 size) const
{
    const auto& file = static_cast<const PreadFileBuf&>(*m_fileBuf);
    std::vector<UINT8> x(std::min<std::size_t>(size, kSearchBlockBytes));
    std::vector<UINT8> y(x.size());
    for (INT64 done = 0; done < static_cast<INT64>(size);) {
        const std::size_t n = static_cast<std::size_t>(std::min<INT64>(static_cast<INT64>(x.size()), size - done));
        if (!file.readAt(a + HeaderLength + done, x.data(), n) || !file.readAt(b + HeaderLength + done, y.data(), n) ||
            !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin())) {
            return false;
        }
        done += static_cast<INT64>(n);
    }
    return true;
}

bool UMRFileIn::isMarkerBeforeEnd() const
{
    return m_header.getSizeOfThisMsg() == 0 && m_header.getDataType() == DataTypeUMRTrailer &&
           getPos() + HeaderLength < m_fileSize && getPos() != m_endPos;
}

const UmboDataHeader* UMRFileIn::goOnAt(const NextRecord& next, bool kept)
{
    const INT64 pos = getPos();
    const INT64 body = getBodyPos();
    const INT64 end = body + m_header.getSizeOfThisMsg();
    if (kept) {
        keepCurrent();
        if (next.pos > end) {
            m_damage.addSkipped(end, next.pos - end);
            traceSkipped(end, next.pos - end);
        }
    } else {
        m_damage.addLostRecord(pos);
        m_damage.addSkipped(body, next.pos - body);
        VARD_TRACE(TLWarning) << "The record of type " << hex(m_header.getDataType(), 4, true) << " at position "
                              << pos << " of UMR file '" << m_fileName << "' could not be read; "
                              << (next.pos - body) << " bytes after its header were skipped, reading goes on at "
                              << "position " << next.pos << std::endl;
    }
    return land(next.pos, kept && next.pos == end);
}

const UmboDataHeader* UMRFileIn::land(INT64 pos, bool adjoining)
{
    for (;;) {
        const UmboDataHeader* h = readHeaderAt(pos, false);
        m_walkAt = pos;
        if (h == nullptr) {
            return nullptr;
        }
        const Fields f = Fields::of(*h);
        const bool marker = f.size == 0 && f.dataType == DataTypeUMRTrailer && pos + HeaderLength < m_fileSize;
        const bool linksBack = adjoining && m_lastKept.valid && f.prevSize == m_lastKept.size;
        const bool repeat = !marker && isRepeat(pos, f, linksBack);
        if (!repeat) {
            m_copyRunSeq = 0;
        }
        if (!marker && !repeat) {
            if (adjoining && m_lastKept.valid && f.prevSize != m_lastKept.size) {
                m_damage.addBrokenLink(pos);
                VARD_TRACE(TLWarning) << "The record at position " << pos << " of UMR file '" << m_fileName
                                      << "' does not link back to the record before it (previous size "
                                      << f.prevSize << " instead of " << m_lastKept.size << ")" << std::endl;
            }
            return h;
        }
        const NextRecord next = locateNext();
        if (next.pos < 0 && marker) {
            // Nothing follows: the end marker of a damaged file.
            m_endPos = pos;
            return h;
        }
        if (marker) {
            m_damage.addStrayEndMarker(pos);
            VARD_TRACE(TLWarning) << "End marker at position " << pos << " of UMR file '" << m_fileName
                                  << "' is not the end of the file; reading goes on after it" << std::endl;
        } else {
            m_damage.addRepeatedRecord(pos);
            m_copiesPassed.push_back(pos);
            VARD_TRACE(TLWarning) << "The record of type " << hex(f.dataType, 4, true) << " at position " << pos
                                  << " of UMR file '" << m_fileName
                                  << "' repeats a record read before; it is passed over" << std::endl;
        }
        if (next.pos < 0) {
            // A copy that ends a damaged file: nothing more to read.
            m_endPos = pos;
            return h;
        }
        const INT64 from = pos + HeaderLength + (next.delimited ? static_cast<INT64>(f.size) : 0);
        if (next.pos > from) {
            m_damage.addSkipped(from, next.pos - from);
            traceSkipped(from, next.pos - from);
        }
        Fields following;
        if (marker && next.pos == from && fieldsAt(next.pos, following) && following.prevSize == 0) {
            // A recording joined after this one begins: it does not link
            // back to the records before.
            m_lastKept.size = 0;
            adjoining = true;
        } else {
            adjoining = false;
        }
        pos = next.pos;
    }
}

const UmboDataHeader* UMRFileIn::stepForwardTo(INT64 next)
{
    Lock lock(m_mutex);
    if (!m_passBrokenChain) {
        return readHeaderAt(next, m_autoSync);
    }
    beginStep();
    const NextRecord found = locateNext();
    if (found.pos < 0) {
        const INT64 pos = getPos();
        readHeaderAt(pos, false);
        if (getFailuresThrow()) {
            throw std::ios_base::failure("No message header after the record at position " + std::to_string(pos) +
                                         " of UMR file '" + m_fileName + "'");
        }
        return nullptr;
    }
    return goOnAt(found, found.delimited);
}

bool UMRFileIn::isAtTrailer() const
{
    Lock lock(m_mutex);
    if (m_endPos >= 0 && getPos() == m_endPos) {
        return true;
    }
    return m_header.getSizeOfThisMsg() == 0 && getPos() + HeaderLength >= m_fileSize;
}

UMRFileIn::IntactRead UMRFileIn::readIntactMsg(Serializable& msg)
{
    Lock lock(m_mutex);
    beginStep();
    IntactRead result;
    if (isAtTrailer()) {
        return result;
    }
    if (isMarkerBeforeEnd()) {
        const UmboDataHeader* h = land(getPos(), false);
        result.next = isAtTrailer() ? nullptr : h;
        return result;
    }
    const NextRecord next = locateNext();
    if (next.pos < 0 && !next.delimited) {
        VARD_TRACE(TLError) << "No further record found in UMR file '" << m_fileName << "' after position "
                            << getPos() << std::endl;
        m_endPos = getPos();
        return result;
    }
    bool read = false;
    if (next.delimited) {
        m_file.clear();
        seekg64(m_file, getBodyPos());
        try {
            read = readBody(msg) == static_cast<INT64>(m_header.getSizeOfThisMsg());
        } catch (const std::ios_base::failure& e) {
            VARD_TRACE(TLWarning) << "Exception during reading the file at position " << getPos() << ": "
                                  << e.what() << std::endl;
            m_file.clear();
        }
    }
    result.bodyRead = read;
    if (next.pos < 0) {
        // The last record of a damaged file without an end marker.
        if (read) {
            keepCurrent();
        } else {
            m_damage.addLostRecord(getPos());
        }
        m_endPos = getPos();
        return result;
    }
    result.next = goOnAt(next, read);
    return result;
}

const UmboDataHeader* UMRFileIn::skipIntactMsg(bool* kept)
{
    Lock lock(m_mutex);
    beginStep();
    if (kept != nullptr) {
        *kept = false;
    }
    if (isAtTrailer()) {
        return nullptr;
    }
    if (isMarkerBeforeEnd()) {
        const UmboDataHeader* h = land(getPos(), false);
        return isAtTrailer() ? nullptr : h;
    }
    const NextRecord next = locateNext();
    if (next.pos < 0) {
        if (next.delimited) {
            keepCurrent();
            if (kept != nullptr) {
                *kept = true;
            }
        }
        m_endPos = getPos();
        return nullptr;
    }
    if (kept != nullptr) {
        *kept = next.delimited;
    }
    return goOnAt(next, next.delimited);
}

void UMRFileIn::setPos(INT64 pos)
{
    Lock lock(m_mutex);
    // Landing inside a record on purpose loses nothing.
    const RecordingDamage before = m_damage;
    static_cast<PreadFileBuf&>(*m_fileBuf).setSpanEnd(-1);
    readHeaderAt(pos, true);
    m_damage = before;
}

void UMRFileIn::setPos(INT64 pos, INT64 spanEnd)
{
    Lock lock(m_mutex);
    const RecordingDamage before = m_damage;
    auto& file = static_cast<PreadFileBuf&>(*m_fileBuf);
    file.setSpanEnd(spanEnd > pos ? std::min(spanEnd, m_fileSize) : -1);
    readHeaderAt(pos, true);
    m_damage = before;
}

void UMRFileIn::setPos(float fraction)
{
    Lock lock(m_mutex);
    if (std::isnan(fraction)) {
        throw std::invalid_argument(
            "setPos(float) was called with NaN, but must be in the interval [0..1]");
    }
    if (fraction < 0.0f) {
        throw std::invalid_argument("setPos(float) was called with negative argument, but must be "
                                    "in the interval [0..1]");
    }
    if (fraction > 1.0f) {
        throw std::invalid_argument(
            "setPos(float) was called with argument > 1, but must be in the interval [0..1]");
    }
    // In double: a float product would miss the trailer of a large file.
    const double span = static_cast<double>(m_fileSize - HeaderLength);
    setPos(static_cast<INT64>(std::trunc(span * static_cast<double>(fraction) + 0.5)));
}

void UMRFileIn::setPos(const time_duration& offset)
{
    Lock lock(m_mutex);
    if (offset.is_not_a_date_time()) {
        throw std::invalid_argument("setPos was called with a time that is not set");
    }
    float fraction = 0.0f;
    const INT64 totalMs = m_totalDuration.is_special() ? 0 : m_totalDuration.total_milliseconds();
    if (totalMs > 0) {
        if (offset.is_neg_infinity()) {
            fraction = -1.0f;
        } else if (offset.is_pos_infinity()) {
            fraction = 2.0f;
        } else {
            fraction = static_cast<float>(offset.total_milliseconds()) / static_cast<float>(totalMs);
        }
    }
    setPos(fraction);
}

void UMRFileIn::setPos(const ptime& time)
{
    Lock lock(m_mutex);
    if (time.is_not_a_date_time() || m_firstTime.is_special()) {
        throw std::invalid_argument("setPos was called with a time that is not set");
    }
    setPos(time - m_firstTime);
}

std::size_t UMRFileIn::walkChain(const ChainVisitor& visit)
{
    Lock lock(m_mutex);
    if (m_header.getMagicWordIn() != UmboDataHeader::MagicWordCurrent || getPos() < 0) {
        return 0;
    }
    beginStep();
    auto& file = static_cast<PreadFileBuf&>(*m_fileBuf);
    m_file.clear();
    std::size_t reached = 0;
    // The current record's position and fields, carried from one step to
    // the next; the record at m_endPos ends the recording (isAtTrailer).
    INT64 pos = getPos();
    Fields here = Fields::of(m_header);
    while (here.size != 0 && pos != m_endPos) {
        const INT64 next = pos + HeaderLength + here.size;
        const auto* bytes = reinterpret_cast<const UINT8*>(file.peek(next, HeaderLength));
        if (bytes == nullptr) {
            break;
        }
        const Fields h = Fields::from(bytes);
        if (h.magic != UmboDataHeader::MagicWordCurrent || h.prevSize != here.size) {
            break;
        }
        // An empty record before the end, a record no later than this one,
        // and one whose header was read before (either may be a copy), are
        // judged record by record.
        if ((h.size == 0 && next + HeaderLength != m_fileSize) || h.time <= here.time ||
            (m_history && m_history->find(h) != nullptr) ||
            std::binary_search(m_knownCopies.begin(), m_knownCopies.end(), next)) {
            break;
        }
        keepRecord(pos, here);
        takeCurrentHeader(bytes, next);
        m_walkAt = next;
        pos = next;
        here = h;
        ++reached;
        if (!visit(m_header, next)) {
            break;
        }
    }
    // On the body of the current record, as after reading its header.
    seekg64(m_file, getBodyPos());
    return reached;
}

UINT64 UMRFileIn::getBytesFetched() const
{
    Lock lock(m_mutex);
    return static_cast<const PreadFileBuf&>(*m_fileBuf).getBytesFetched();
}

INT64 UMRFileIn::getFileSize() const
{
    Lock lock(m_mutex);
    return m_fileSize;
}

time_duration UMRFileIn::getTotalDuration() const
{
    Lock lock(m_mutex);
    return m_totalDuration;
}

} // namespace vard::research
