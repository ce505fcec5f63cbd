#include "research/recording/UMRStreamOut.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/Error.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kTraceSource = "UMRFile";
constexpr const char* kModuleVersion = "1.1.2";

#define UMR_TRACE(level) ::vard::research::TraceBuf((level), kTraceSource, kModuleVersion, __LINE__)

constexpr INT64 kHeaderBytes = 24;
// From this body size on, copying the body costs more than handing the
// kernel two pieces instead of one.
constexpr UINT32 kBodyBytesPassedOn = 16 * 1024;

ptime stampOrNow(const ptime& time)
{
    return time.is_not_a_date_time() ? universalTime() : time;
}

} // namespace

// Collects a record, header and body, before anything of it is written, so
// a message that refuses to encode leaves no header without a body in the
// recording. Its storage is kept from record to record.
//
// A large body that a message encodes in memory (SerializableMembuf) arrives
// whole in one piece, as the message's last act; such a body is not copied
// but goes to the output at once, behind the header, in the same call.
class UMRStreamOut::RecordBuffer : public std::streambuf
{
public:
    enum class Body { Kept, Written, OutputFailed };

    // `passTo`: the writer that takes the body in one piece, or null.
    void start(std::size_t expected, UMRStreamOut* passTo)
    {
        m_bytes.clear();
        m_expected = expected;
        m_passTo = passTo;
        m_body = Body::Kept;
        if (passTo == nullptr) {
            m_bytes.reserve(expected);
        }
    }
    const char* data() const { return m_bytes.data(); }
    INT64 count() const { return static_cast<INT64>(m_bytes.size()); }
    Body body() const { return m_body; }
    // errno of the failed output.
    int outputError() const { return m_outputError; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (m_passTo != nullptr && m_body == Body::Kept && m_bytes.size() == kHeaderBytes &&
            kHeaderBytes + static_cast<std::size_t>(n) == m_expected) {
            errno = 0;
            const bool written = m_passTo->put(m_bytes.data(), m_bytes.size(), s, static_cast<std::size_t>(n));
            m_outputError = errno;
            m_body = written ? Body::Written : Body::OutputFailed;
            return written ? n : 0;
        }
        m_bytes.insert(m_bytes.end(), s, s + n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            m_bytes.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

private:
    std::vector<char> m_bytes;
    std::size_t m_expected = 0;
    UMRStreamOut* m_passTo = nullptr;
    Body m_body = Body::Kept;
    int m_outputError = 0;
};

class UMRStreamOut::Entry
{
public:
    explicit Entry(UMRStreamOut& writer) : m_writer(writer), m_lock(writer.m_mutex) { ++m_writer.m_depth; }
    ~Entry() { --m_writer.m_depth; }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    UMRStreamOut& m_writer;
    std::lock_guard<std::recursive_mutex> m_lock;
};

UMRStreamOut::UMRStreamOut()
    : m_indexer(std::make_unique<FrameIndexer>()), m_recordBuffer(std::make_unique<RecordBuffer>()),
      m_recordStream(std::make_unique<std::ostream>(m_recordBuffer.get()))
{
}

UMRStreamOut::UMRStreamOut(std::ostream& out)
    : m_out(&out), m_indexer(std::make_unique<FrameIndexer>()),
      m_outputIsFile(dynamic_cast<std::filebuf*>(out.rdbuf()) != nullptr),
      m_recordBuffer(std::make_unique<RecordBuffer>()),
      m_recordStream(std::make_unique<std::ostream>(m_recordBuffer.get()))
{
}

UMRStreamOut::UMRStreamOut(const std::string& fileName) : UMRStreamOut()
{
    open(fileName);
}

bool UMRStreamOut::open(const std::string& fileName)
{
    Entry entry(*this);
    if (hasOutput() || m_closed) {
        m_lastError = OKZ_IF_FILE_IO_ERROR;
        UMR_TRACE(TLError) << "Cannot open UMR file '" << fileName << "': the writer has an output already"
                           << std::endl;
        return false;
    }
    errno = 0;
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        fail(OKZ_IF_FILE_IO_ERROR, "Could not open UMR file '" + fileName + "' for writing" +
                                       (error != 0 ? ": " + std::system_category().message(error) : std::string()));
        return false;
    }
    m_fd = fd;
    m_outputIsFile = true;
    m_fileName = fileName;
    m_lastError.clear();
    return true;
}

UMRStreamOut::~UMRStreamOut()
{
    {
        Lock lock(m_mutex);
        if (!m_closed && hasOutput()) {
            close(ptime(boost::posix_time::not_a_date_time));
        }
        if (m_numRefused > 1) {
            UMR_TRACE(TLWarning) << m_numRefused << " writes to the UMR stream were refused"
                                 << std::endl;
        }
    }
    m_indexer.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void UMRStreamOut::cutOwnedFileAfterFailure()
{
    // A write that failed may have left part of its record in the file; should
    // the disk have room later, a repair would take that fragment for the start
    // of a record. Cut the file back to its last complete record at once, so
    // that it holds whole records also when the program ends without closing.
    if (m_fd < 0 || m_startPos < 0 || m_endOfLastRecord < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= m_endOfLastRecord) {
        return;
    }
    if (::ftruncate(m_fd, m_endOfLastRecord) != 0) {
        const int error = errno;
        UMR_TRACE(TLError) << "Could not cut UMR file '" << m_fileName
                           << "' back to its last complete record at " << m_endOfLastRecord
                           << ": " << std::system_category().message(error) << std::endl;
    }
}

bool UMRStreamOut::messageHandler(const Serializable& msg, UINT8 deviceId)
{
    if (write(msg, deviceId, ptime(boost::posix_time::not_a_date_time))) {
        return true;
    }
    // A message left out alone does not end the recording.
    return !isClosed();
}

bool UMRStreamOut::write(const Serializable& msg, UINT8 deviceId, const ptime& time)
{
    bool written = false;
    bool failureDue = false;
    {
        Entry entry(*this);
        if (m_closed) {
            refuse(!m_failed);
        } else if (outputHasFailed()) {
            fail(OKZ_IF_FILE_IO_ERROR, "Attempted to write to an erroneous UMR stream");
            m_refusedFailedTraced = true;
            ++m_numRefused;
        } else {
            try {
                written = writeRecord(msg, deviceId, time);
            } catch (const std::exception& e) {
                // The message's own encoding failed; nothing of it was written.
                UMR_TRACE(TLError) << "Not recording a message of type " << hex(msg.getDataType(), 4, true)
                                   << ": " << e.what() << std::endl;
            }
        }
        failureDue = m_failureDue;
    }
    // A failure that becomes due later is reported by the call that causes it.
    if (failureDue) {
        reportFailure();
    }
    return written;
}

void UMRStreamOut::fail(ErrorCode code, const std::string& what)
{
    m_failed = true;
    m_closed = true;
    m_lastError = code;
    m_failureDue = true;
    UMR_TRACE(TLError) << what << std::endl;
}

void UMRStreamOut::reportFailure()
{
    FailureCallback callback;
    Error error;
    {
        Lock lock(m_mutex);
        if (!m_failureDue || !m_failureCallback || m_depth != 0) {
            return;
        }
        m_failureDue = false;
        callback = m_failureCallback;
        error = m_lastError;
    }
    try {
        callback(error);
    } catch (const std::exception& e) {
        UMR_TRACE(TLError) << "The failure callback of the UMR stream threw: " << e.what() << std::endl;
    } catch (...) {
        UMR_TRACE(TLError) << "The failure callback of the UMR stream threw an unknown exception" << std::endl;
    }
}

void UMRStreamOut::refuse(bool becauseClosed)
{
    // A refused write happens once per message after a failure; trace the
    // first of each kind only, so that a trace line that is itself recorded
    // cannot feed an endless stream of refusals.
    ++m_numRefused;
    bool& traced = becauseClosed ? m_refusedClosedTraced : m_refusedFailedTraced;
    if (traced) {
        return;
    }
    traced = true;
    if (becauseClosed) {
        UMR_TRACE(TLError) << "Attempted to write to an UMR stream after it has been closed"
                           << std::endl;
    } else {
        UMR_TRACE(TLError) << "Attempted to write to an erroneous UMR stream" << std::endl;
    }
}

INT64 UMRStreamOut::currentPosition() const
{
    return m_startPos + m_bytesWritten;
}

bool UMRStreamOut::put(const char* head, std::size_t headBytes, const char* tail, std::size_t tailBytes)
{
    if (m_fd < 0) {
        // Straight into the stream's buffer, which hands a piece of 1 KB or
        // more to the kernel without copying it, then flushed.
        std::streambuf& buffer = *m_out->rdbuf();
        if (buffer.sputn(head, static_cast<std::streamsize>(headBytes)) != static_cast<std::streamsize>(headBytes) ||
            (tailBytes != 0 &&
             buffer.sputn(tail, static_cast<std::streamsize>(tailBytes)) != static_cast<std::streamsize>(tailBytes))) {
            m_out->setstate(std::ios::eofbit | std::ios::failbit);
            return false;
        }
        if (buffer.pubsync() != 0) {
            m_out->setstate(std::ios::badbit);
            return false;
        }
        return true;
    }
    iovec pieces[2] = {{const_cast<char*>(head), headBytes}, {const_cast<char*>(tail), tailBytes}};
    iovec* next = pieces;
    int left = tailBytes != 0 ? 2 : 1;
    while (left > 0) {
        const ssize_t k = left == 1 ? ::write(m_fd, next->iov_base, next->iov_len) : ::writev(m_fd, next, left);
        if (k < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (k == 0) {
            errno = EIO;
            return false;
        }
        // The kernel took part of the record: go on after it.
        auto done = static_cast<std::size_t>(k);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}

void UMRStreamOut::onOutputFailure()
{
    const int error = errno;
    cutOwnedFileAfterFailure();
    errno = error;
    if (errno == ENOSPC) {
        fail(OKZ_IF_FILE_NOSPC, "Writing to the UMR stream failed: No space left on device");
    } else {
        const int error = errno;
        fail(OKZ_IF_FILE_IO_ERROR, "Writing to the UMR stream failed: Error on writing into file" +
                                       (error != 0 ? ": " + std::system_category().message(error) : std::string()));
    }
}

bool UMRStreamOut::putKeptRecord(const Serializable& msg, UINT32 size)
{
    const DataType type = msg.getDataType();
    if (m_recordStream->fail()) {
        // The message traced why it cannot be encoded; nothing of it reached
        // the recording, which stays good for the messages that follow.
        UMR_TRACE(TLError) << "Not recording a message of type " << hex(type, 4, true) << " ("
                           << dataTypeToString(type) << "): it could not be encoded" << std::endl;
        return false;
    }
    const INT64 bodyBytes = m_recordBuffer->count() - kHeaderBytes;
    if (bodyBytes != static_cast<INT64>(size)) {
        // Nothing of the record has reached the output: the message is left
        // out alone, and the recording goes on with the chain of sizes as if
        // it had never been offered.
        UMR_TRACE(TLError) << "Inconsistent message sizes: Header says " << size << " bytes but " << bodyBytes
                           << " bytes have been written of type " << hex(type, 4, true) << "("
                           << dataTypeToString(type) << ")"
                           << "; Serializable::getSerializedSize=" << msg.getSerializedSize()
                           << "; possible error: std::ofstream is not in binary mode" << std::endl;
        return false;
    }
    errno = 0;
    if (!put(m_recordBuffer->data(), static_cast<std::size_t>(m_recordBuffer->count()))) {
        onOutputFailure();
        return false;
    }
    return true;
}

bool UMRStreamOut::writeRecord(const Serializable& msg, UINT8 deviceId, const ptime& time)
{
    const UINT32 size = msg.getSerializedSize();
    const DataType type = msg.getDataType();
    if (size == 0) {
        // Every reader takes a record with an empty body for the end of the
        // recording, which would hide all that follows it.
        if (!m_emptyBodyWarned.test(type & 0xFFFFu)) {
            m_emptyBodyWarned.set(type & 0xFFFFu);
            UMR_TRACE(TLWarning) << "Not recording messages of type " << hex(type, 4, true) << " ("
                                 << dataTypeToString(type)
                                 << ") with an empty body: a record of size 0 marks the end of "
                                    "an UMR file"
                                 << std::endl;
        }
        return true;
    }

    if (m_startPos < 0) {
        // A pipe behind a file buffer has no position: count from 0 there.
        // A file of the writer's own was created empty.
        const std::streamoff pos = m_out != nullptr && m_outputIsFile ? std::streamoff(m_out->tellp()) : 0;
        m_startPos = pos > 0 ? static_cast<INT64>(pos) : 0;
        m_endOfLastRecord = m_startPos;
    }
    const UmboDataHeader header(m_sizeOfPrevMsg, size, deviceId, static_cast<UINT16>(type),
                                stampOrNow(time));
    const bool passBody = size >= kBodyBytesPassedOn && dynamic_cast<const SerializableMembuf*>(&msg) != nullptr;
    m_recordBuffer->start(static_cast<std::size_t>(kHeaderBytes) + size, passBody ? this : nullptr);
    m_recordStream->clear();
    header.write(*m_recordStream);
    msg.write(*m_recordStream);
    if (m_recordBuffer->body() == RecordBuffer::Body::OutputFailed) {
        errno = m_recordBuffer->outputError();
        onOutputFailure();
        return false;
    }
    if (m_recordBuffer->body() == RecordBuffer::Body::Kept && !putKeptRecord(msg, size)) {
        return false;
    }
    const INT64 recordStart = currentPosition();
    m_bytesWritten += kHeaderBytes + size;
    const INT64 afterBody = currentPosition();

    m_indexer->msgHeaderHandler(header, recordStart);
    m_sizeOfPrevMsg = size;
    m_endOfLastRecord = afterBody;
    if (m_sizeCallback && afterBody >= m_sizeThreshold) {
        m_sizeCallback(*this, afterBody);
    }
    return true;
}

bool UMRStreamOut::close(const ptime& time)
{
    Entry entry(*this);
    if (!hasOutput() && !m_closed) {
        // Never opened: there is no recording to complete.
        m_closed = true;
        return true;
    }
    if (m_closed) {
        if (m_failed) {
            // Closed by a failed write: the recording has neither index nor
            // trailer, which is no successful close.
            UMR_TRACE(TLError)
                << "Error during writing the final messages (FrameIndex) of the UMR stream."
                << std::endl;
            return false;
        }
        UMR_TRACE(TLWarning) << "Closing an UMR stream that is closed already -- ignoring"
                             << std::endl;
        return true;
    }

    bool indexWritten = false;
    try {
        if (outputHasFailed()) {
            refuse(false);
        } else {
            indexWritten = writeRecord(m_indexer->getFrameIndex(), 0, time);
        }
    } catch (const std::exception& e) {
        UMR_TRACE(TLError) << "Writing the frame index failed: " << e.what() << std::endl;
    }
    // Reported by the result: the caller is closing the recording.
    m_failureDue = false;
    m_closed = true;
    if (!indexWritten) {
        m_failed = true;
        if (!m_lastError) {
            m_lastError = OKZ_IF_FILE_IO_ERROR;
        }
        UMR_TRACE(TLError)
            << "Error during writing the final messages (FrameIndex) of the UMR stream."
            << std::endl;
        return false;
    }

    const UmboDataHeader trailer(m_sizeOfPrevMsg, 0, 0, static_cast<UINT16>(DataTypeUMRTrailer),
                                 stampOrNow(time));
    m_recordBuffer->start(static_cast<std::size_t>(kHeaderBytes), nullptr);
    m_recordStream->clear();
    trailer.write(*m_recordStream);
    // Flushed here so that a trailer the disk cannot take is reported now
    // rather than lost when the stream is closed.
    errno = 0;
    if (!put(m_recordBuffer->data(), static_cast<std::size_t>(m_recordBuffer->count()))) {
        const int error = errno;
        cutOwnedFileAfterFailure();
        errno = error;
        m_failed = true;
        m_lastError = errno == ENOSPC ? OKZ_IF_FILE_NOSPC : OKZ_IF_FILE_IO_ERROR;
        UMR_TRACE(TLError) << "Error during writing the final trailer of the UMR stream."
                           << std::endl;
        return false;
    }
    m_endOfLastRecord = currentPosition() + kHeaderBytes;
    return true;
}

void UMRStreamOut::setSizeCallback(INT64 threshold, SizeCallback callback)
{
    Lock lock(m_mutex);
    m_sizeThreshold = threshold;
    m_sizeCallback = std::move(callback);
}

void UMRStreamOut::setFailureCallback(FailureCallback callback)
{
    {
        Lock lock(m_mutex);
        m_failureCallback = std::move(callback);
    }
    reportFailure();
}

bool UMRStreamOut::isClosed() const
{
    Lock lock(m_mutex);
    return m_closed;
}

bool UMRStreamOut::hasFailed() const
{
    Lock lock(m_mutex);
    return m_failed;
}

Error UMRStreamOut::getLastError() const
{
    Lock lock(m_mutex);
    return m_lastError;
}

INT64 UMRStreamOut::getBytesWritten() const
{
    Lock lock(m_mutex);
    return m_bytesWritten;
}

UINT64 UMRStreamOut::getNumRefusedWrites() const
{
    Lock lock(m_mutex);
    return m_numRefused;
}

const FrameIndexer& UMRStreamOut::getFrameIndexer() const
{
    return *m_indexer;
}

} // namespace vard::research
