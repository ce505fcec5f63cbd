#include "research/recording/UMRFileIn.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Error.hpp"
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

    bool open(const std::string& fileName)
    {
        m_fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            return false;
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        return true;
    }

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
            const std::size_t want = (pos >= m_bufStart && gap < kNearWalkBytes) ? kWalkBlockBytes : kJumpFillBytes;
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
        const std::size_t want = m_nextFill;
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
            if (rest >= static_cast<std::streamsize>(kBufferBytes)) {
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
    std::unique_ptr<char[]> m_buffer;
    INT64 m_bufStart = 0; // file offset of eback()
    std::size_t m_nextFill = kJumpFillBytes;
};

std::string iso(const ptime& t)
{
    return vard::research::to_iso_extended_string(t);
}

} // namespace

namespace detail {

UMRFileHolder::UMRFileHolder() : m_fileBuf(std::make_unique<PreadFileBuf>()), m_file(m_fileBuf.get())
{
}

UMRFileHolder::~UMRFileHolder() = default;

bool UMRFileHolder::openFile(const std::string& fileName)
{
    return static_cast<PreadFileBuf*>(m_fileBuf.get())->open(fileName);
}

} // namespace detail

UMRFileIn::UMRFileIn(const std::string& fileName, bool autoSync)
    : UMRStreamIn(m_file, autoSync, DeferFirstRead{}), m_fileName(fileName),
      m_firstTime(boost::posix_time::not_a_date_time), m_lastTime(boost::posix_time::not_a_date_time),
      m_totalDuration(0, 0, 0, 0)
{
    Lock lock(m_mutex);
    if (!openFile(fileName)) {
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
    return m_numChainBreaks;
}

INT64 UMRFileIn::getNumSkippedBytes() const
{
    Lock lock(m_mutex);
    return m_numSkippedBytes;
}

bool UMRFileIn::isLinked(INT64 pos, const UmboDataHeader& header) const
{
    const INT64 end = pos + HeaderLength + header.getSizeOfThisMsg();
    if (end == m_fileSize) {
        // Only the trailer ends at the end of the file: opening found it there.
        return header.getSizeOfThisMsg() == 0;
    }
    if (end + HeaderLength > m_fileSize) {
        return false;
    }
    UINT8 bytes[8];
    if (!static_cast<const PreadFileBuf&>(*m_fileBuf).readAt(end, bytes, sizeof bytes)) {
        return false;
    }
    const UINT8* p = bytes;
    const UINT32 magic = memread<UINT32>(p);
    const UINT32 prevSize = memread<UINT32>(p);
    return magic == header.getMagicWordIn() && prevSize == header.getSizeOfThisMsg();
}

const UmboDataHeader* UMRFileIn::seekLinkedHeader(INT64 from)
{
    Lock lock(m_mutex);
    const INT64 lastHeaderPos = m_fileSize - HeaderLength;
    while (from <= lastHeaderPos) {
        const UmboDataHeader* h = nullptr;
        try {
            h = readHeaderAt(from, true);
        } catch (const std::ios_base::failure&) {
            return nullptr;
        }
        if (h == nullptr) {
            return nullptr;
        }
        const INT64 found = getPos();
        if (isLinked(found, *h)) {
            return h;
        }
        from = found + 1;
    }
    return nullptr;
}

const UmboDataHeader* UMRFileIn::stepForwardTo(INT64 next)
{
    Lock lock(m_mutex);
    if (!m_passBrokenChain) {
        return readHeaderAt(next, m_autoSync);
    }
    const INT64 pos = getPos();
    const UINT32 size = m_header.getSizeOfThisMsg();
    // Looked at through the read buffer: replaying steps here once a record,
    // and the header read next takes the same bytes from it.
    if (next + HeaderLength <= m_fileSize) {
        const char* magic = static_cast<PreadFileBuf&>(*m_fileBuf).peek(next, 4);
        const UINT8* p = reinterpret_cast<const UINT8*>(magic);
        if (magic != nullptr && memread<UINT32>(p) == m_header.getMagicWordIn()) {
            return readHeaderAt(next, m_autoSync);
        }
    }
    // Bytes that belong to no record (a damaged copy, a size that leads
    // astray): the records after them are still worth reading.
    const UmboDataHeader* found = seekLinkedHeader(getBodyPos());
    if (found == nullptr) {
        readHeaderAt(pos, false);
        if (getFailuresThrow()) {
            throw std::ios_base::failure("No message header after the record at position " + std::to_string(pos) +
                                         " of UMR file '" + m_fileName + "'");
        }
        return nullptr;
    }
    const INT64 at = getPos();
    ++m_numChainBreaks;
    if (at > next) {
        m_numSkippedBytes += at - next;
    }
    VARD_TRACE(TLWarning) << "Chain of record sizes broken in UMR file '" << m_fileName << "': the record at position "
                          << pos << " announces " << size << " body bytes, but no header follows at position " << next
                          << "; reading goes on at position " << at << std::endl;
    return found;
}

void UMRFileIn::setPos(INT64 pos)
{
    Lock lock(m_mutex);
    readHeaderAt(pos, true);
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
    auto& file = static_cast<PreadFileBuf&>(*m_fileBuf);
    m_file.clear();
    std::size_t reached = 0;
    while (m_header.getSizeOfThisMsg() != 0) {
        const INT64 next = getBodyPos() + m_header.getSizeOfThisMsg();
        const auto* bytes = reinterpret_cast<const UINT8*>(file.peek(next, HeaderLength));
        if (bytes == nullptr) {
            break;
        }
        const UINT8* p = bytes;
        if (memread<UINT32>(p) != UmboDataHeader::MagicWordCurrent) {
            break;
        }
        takeCurrentHeader(bytes, next);
        ++reached;
        if (!visit(m_header, next)) {
            break;
        }
    }
    // On the body of the current record, as after reading its header.
    seekg64(m_file, getBodyPos());
    return reached;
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
