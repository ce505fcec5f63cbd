#include "research/UMRStreamOut.hpp"

#include "research/ByteOrder.hpp"
#include "research/DataType.hpp"
#include "research/Error.hpp"
#include "research/FrameIndexer.hpp"
#include "research/Trace.hpp"
#include "research/UmboDataHeader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kTraceSource = "UMRFile";
constexpr const char* kModuleVersion = "1.1.2";

#define UMR_TRACE(level) ::vard::research::TraceBuf((level), kTraceSource, kModuleVersion, __LINE__)

constexpr INT64 kHeaderBytes = 24;

ptime stampOrNow(const ptime& time)
{
    return time.is_not_a_date_time() ? universalTime() : time;
}

} // namespace

// Collects a body before anything of its record is written, so a message
// that refuses to encode leaves no header without a body in the recording.
// Its storage is kept from record to record.
class UMRStreamOut::BodyBuffer : public std::streambuf
{
public:
    void start() { m_bytes.clear(); }
    const char* data() const { return m_bytes.data(); }
    INT64 count() const { return static_cast<INT64>(m_bytes.size()); }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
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
    : m_indexer(std::make_unique<FrameIndexer>()), m_bodyBuffer(std::make_unique<BodyBuffer>()),
      m_bodyStream(std::make_unique<std::ostream>(m_bodyBuffer.get()))
{
}

UMRStreamOut::UMRStreamOut(std::ostream& out)
    : m_out(&out), m_indexer(std::make_unique<FrameIndexer>()),
      m_outputIsFile(dynamic_cast<std::filebuf*>(out.rdbuf()) != nullptr),
      m_bodyBuffer(std::make_unique<BodyBuffer>()),
      m_bodyStream(std::make_unique<std::ostream>(m_bodyBuffer.get()))
{
}

UMRStreamOut::UMRStreamOut(const std::string& fileName) : UMRStreamOut()
{
    open(fileName);
}

bool UMRStreamOut::open(const std::string& fileName)
{
    Entry entry(*this);
    if (m_out != nullptr || m_closed) {
        m_lastError = OKZ_IF_FILE_IO_ERROR;
        UMR_TRACE(TLError) << "Cannot open UMR file '" << fileName << "': the writer has an output already"
                           << std::endl;
        return false;
    }
    errno = 0;
    auto file = std::make_unique<std::ofstream>(fileName, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file->is_open() || file->fail()) {
        const int error = errno;
        fail(OKZ_IF_FILE_IO_ERROR, "Could not open UMR file '" + fileName + "' for writing" +
                                       (error != 0 ? ": " + std::system_category().message(error) : std::string()));
        return false;
    }
    m_file = std::move(file);
    m_out = m_file.get();
    m_outputIsFile = true;
    m_fileName = fileName;
    m_lastError.clear();
    return true;
}

UMRStreamOut::~UMRStreamOut()
{
    {
        Lock lock(m_mutex);
        if (!m_closed && m_out != nullptr) {
            close(ptime(boost::posix_time::not_a_date_time));
        }
        if (m_numRefused > 1) {
            UMR_TRACE(TLWarning) << m_numRefused << " writes to the UMR stream were refused"
                                 << std::endl;
        }
    }
    m_indexer.reset();
    if (m_file) {
        m_file->close();
        cutOwnedFileAfterFailure();
        m_file.reset();
    }
}

void UMRStreamOut::cutOwnedFileAfterFailure()
{
    // A file stream that failed keeps the unwritten rest of its buffer and
    // sends it again when it is closed; should the disk have room by then,
    // that fragment would follow a partial record and be taken for part of
    // it. Cut the file back to its last complete record instead.
    if (!m_failed || m_fileName.empty() || m_startPos < 0 || m_endOfLastRecord < 0) {
        return;
    }
    struct stat st {};
    if (::stat(m_fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= m_endOfLastRecord) {
        return;
    }
    if (::truncate(m_fileName.c_str(), m_endOfLastRecord) != 0) {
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
    {
        Entry entry(*this);
        if (m_closed) {
            refuse(!m_failed);
        } else if (m_out == nullptr || m_out->fail()) {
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
    }
    reportFailure();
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

void UMRStreamOut::onOutputFailure()
{
    if (errno == ENOSPC) {
        fail(OKZ_IF_FILE_NOSPC, "Writing to the UMR stream failed: No space left on device");
    } else {
        const int error = errno;
        fail(OKZ_IF_FILE_IO_ERROR, "Writing to the UMR stream failed: Error on writing into file" +
                                       (error != 0 ? ": " + std::system_category().message(error) : std::string()));
    }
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
        const std::streamoff pos = m_outputIsFile ? std::streamoff(m_out->tellp()) : 0;
        m_startPos = pos > 0 ? static_cast<INT64>(pos) : 0;
        m_endOfLastRecord = m_startPos;
    }
    m_bodyBuffer->start();
    m_bodyStream->clear();
    msg.write(*m_bodyStream);
    if (m_bodyStream->fail()) {
        // The message traced why it cannot be encoded; nothing of it reached
        // the recording, which stays good for the messages that follow.
        UMR_TRACE(TLError) << "Not recording a message of type " << hex(type, 4, true) << " ("
                           << dataTypeToString(type) << "): it could not be encoded" << std::endl;
        return false;
    }
    const INT64 bodyBytes = m_bodyBuffer->count();
    if (bodyBytes != static_cast<INT64>(size)) {
        // A header with this size could not be chained to what follows: the
        // writer stops here, and the recording ends at the last good record.
        std::ostringstream text;
        text << "Inconsistent message sizes: Header says " << size << " bytes but " << bodyBytes
             << " bytes have been written of type " << hex(type, 4, true) << "(" << dataTypeToString(type) << ")"
             << "; Serializable::getSerializedSize=" << msg.getSerializedSize()
             << "; possible error: std::ofstream is not in binary mode";
        fail(OKZ_IF_FILE_IO_ERROR, text.str());
        return false;
    }

    const UmboDataHeader header(m_sizeOfPrevMsg, size, deviceId, static_cast<UINT16>(type),
                                stampOrNow(time));
    errno = 0;
    header.write(*m_out);
    if (m_out->fail()) {
        onOutputFailure();
        return false;
    }
    m_bytesWritten += kHeaderBytes;
    const INT64 afterHeader = currentPosition();
    m_out->write(m_bodyBuffer->data(), bodyBytes);
    if (m_out->fail()) {
        onOutputFailure();
        return false;
    }
    m_bytesWritten += size;
    m_out->flush();
    if (m_out->fail()) {
        onOutputFailure();
        return false;
    }
    const INT64 afterBody = currentPosition();

    m_indexer->msgHeaderHandler(header, afterHeader - kHeaderBytes);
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
    if (m_out == nullptr && !m_closed) {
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
        if (m_out->fail()) {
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
    trailer.write(*m_out);
    // Flushed here so that a trailer the disk cannot take is reported now
    // rather than lost when the stream is closed.
    m_out->flush();
    if (m_out->fail()) {
        m_failed = true;
        m_lastError = errno == ENOSPC ? OKZ_IF_FILE_NOSPC : OKZ_IF_FILE_IO_ERROR;
        UMR_TRACE(TLError) << "Error during writing the final trailer of the UMR stream."
                           << std::endl;
        return false;
    }
    m_endOfLastRecord = currentPosition();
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
