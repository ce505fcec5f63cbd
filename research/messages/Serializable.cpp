/*
 * Moves message bodies between streams or memory and the message types' own decoders and writers.
 * The stream paths go through a buffer borrowed from the current thread: a body is read whole,
 * decoded within its announced size, and refused if bytes are missing or left over. There,
 * refusals set the failbit, so later reads on that stream stop at once. The memory versions work
 * on the caller's bytes directly, and reading reports errors by exception instead.
 */
#include "research/messages/Serializable.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>
#include <ostream>
#include <utility>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.2.6";

// One body buffer per thread, reused from message to message; moved out while
// in use so that a nested read on the same thread gets a buffer of its own.
thread_local std::vector<UINT8> t_bodyBuffer;
// 16 MiB, or 16,777,216 bytes. A larger buffer is freed after use, so one huge body does not hold
// its memory for the rest of the thread's life.
constexpr std::size_t kKeepBufferBytes = 16u * 1024u * 1024u;

class BorrowedBuffer
{
public:
    // The bytes keep their old size and content: every user overwrites what it
    // uses, and growing only when needed saves zero-filling each body.
    BorrowedBuffer() : m_bytes(std::move(t_bodyBuffer)) {}
    // Runs on early returns and exceptions as well, so the buffer finds its way back from each
    // exit. After a nested read the inner buffer is returned first, and the outer one then
    // replaces it if it is within the limit.
    ~BorrowedBuffer()
    {
        if (m_bytes.capacity() <= kKeepBufferBytes) {
            t_bodyBuffer = std::move(m_bytes);
        }
    }
    BorrowedBuffer(const BorrowedBuffer&) = delete;
    BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
    std::vector<UINT8>& bytes() { return m_bytes; }

private:
    std::vector<UINT8> m_bytes;
};

// A read-only stream buffer over the bytes of one body.
class BodyStreamBuf : public std::streambuf
{
public:
    // The bytes are not copied, so they must outlive this object. setg wants non-const pointers,
    // though nothing is written through them here.
    BodyStreamBuf(UINT8* begin, std::size_t n)
    {
        char* b = reinterpret_cast<char*>(begin);
        setg(b, b, b + n);
    }
    std::size_t left() const { return static_cast<std::size_t>(egptr() - gptr()); }

protected:
    // The base class refuses every seek, so without this override tellg and seekg would fail
    // inside a decoder. In a 10-byte body with 4 bytes read, +3 from the current position leads to
    // 7 and -2 from the end to 8. Position 10, the end itself, is allowed; 11 is refused and the
    // position stays.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if ((which & std::ios_base::in) == 0) {
            return pos_type(off_type(-1));
        }
        off_type base = 0;
        if (dir == std::ios_base::cur) {
            base = gptr() - eback();
        } else if (dir == std::ios_base::end) {
            base = egptr() - eback();
        }
        const off_type target = base + off;
        if (target < 0 || target > egptr() - eback()) {
            return pos_type(off_type(-1));
        }
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

} // namespace

// Gives decode a stream that ends where the body ends, so a wrong count inside the body cannot
// make it read into the next message. Afterwards the result is carried over to the outer stream,
// which decode does not get to see.
std::istream& readBoundedBody(std::istream& is, const UmboDataHeader& header, std::string_view what,
                              const std::function<void(std::istream& body)>& decode)
{
    if (is.fail()) {
        return is;
    }
    const UINT32 n = header.getSizeOfThisMsg();
    // Checked before a byte is read, so a corrupt size field cannot ask for a huge buffer.
    if (n > UmboDataHeader::MaxBodySize) {
        VARD_TRACE(TLError) << what << " body of " << n << " bytes exceeds the limit of "
                            << UmboDataHeader::MaxBodySize << " bytes; refusing to read it." << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    BorrowedBuffer buffer;
    if (!readGrowing(is, buffer.bytes(), n)) {
        VARD_TRACE(TLError) << what << " body of " << n << " bytes ends after " << buffer.bytes().size()
                            << " bytes." << std::endl;
        return is;
    }
    // The length is n and not the buffer's size, since a reused buffer can be longer and still
    // hold bytes of an earlier message.
    BodyStreamBuf bytes(buffer.bytes().data(), n);
    std::istream body(&bytes);
    body.copyfmt(is);
    // copyfmt also copies the exception mask. Clearing it lets a failed extraction show up in
    // body.fail() below instead of being thrown from inside decode.
    body.exceptions(std::ios::goodbit);
    try {
        decode(body);
    } catch (...) {
        is.setstate(std::ios::failbit);
        throw;
    }
    // fail() ignores a lone eofbit, so a decoder may touch the end of the body. Leftover bytes are
    // an error too: 10 bytes decoded out of 12 leave 2 and fail the stream.
    if (body.fail()) {
        VARD_TRACE(TLError) << what << " body of " << n << " bytes does not decode." << std::endl;
        is.setstate(std::ios::failbit);
    } else if (bytes.left() != 0) {
        VARD_TRACE(TLError) << what << " body of " << n << " bytes holds " << bytes.left()
                            << " bytes after its content." << std::endl;
        is.setstate(std::ios::failbit);
    }
    return is;
}

std::string Serializable::getInfo() const
{
    const DataType type = getDataType();
    return "DataType: " + dataTypeToString(type) + " (" + hex(type, 8, true) + ") ";
}

// Exceptions from readBody end here as a log line and a failbit. The object may be partly filled
// by then, so callers have to test the stream before they use it.
std::istream& SerializableMembuf::read(std::istream& is, const UmboDataHeader& header)
{
    if (is.fail()) {
        return is;
    }
    const UINT32 n = header.getSizeOfThisMsg();
    if (n > UmboDataHeader::MaxBodySize) {
        VARD_TRACE(TLError) << "Message body of " << n << " bytes for data type "
                            << hex(header.getDataType(), 4, true) << " exceeds the limit of "
                            << UmboDataHeader::MaxBodySize << " bytes; refusing to read it."
                            << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    BorrowedBuffer buffer;
    if (!readGrowing(is, buffer.bytes(), n)) {
        return is;
    }
    BodyReader in(buffer.bytes().data(), n);
    try {
        readBody(in, header);
    } catch (const exception::TruncatedDataException& e) {
        // A size of 0 is not wrong in itself, as LogMsg accepts an empty body. It is reported only
        // when readBody asked for bytes that the header did not announce.
        if (n == 0) {
            VARD_TRACE(TLError)
                << "The UmboDataHeader which was passed to SerializableMembuf::read did not contain "
                   "the expected size of the data type to be read, but this doesn't work! Instead, "
                   "when using SerializableMembuf::read the given header *must* contain the correct "
                   "buffer size, because that number of bytes needs to be read in one batch. "
                   "Terminating."
                << std::endl;
        } else {
            VARD_TRACE(TLError) << "Cannot decode " << dataTypeToString(getDataType()) << " ("
                                << hex(header.getDataType(), 4, true) << "): " << e.what()
                                << std::endl;
        }
        is.setstate(std::ios::failbit);
        return is;
    } catch (const std::exception& e) {
        // Format errors of the body (bad counts, values out of range).
        VARD_TRACE(TLError) << "Cannot decode " << dataTypeToString(getDataType()) << " ("
                            << hex(header.getDataType(), 4, true) << "): " << e.what() << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    if (in.consumed() != n) {
        VARD_TRACE(TLError) << "actual buf-buffer.get()=" << in.consumed()
                            << " != planned hdr.getSizeOfThisMsg=" << n
                            << " (but future getSerializedSize=" << getSerializedSize() << ")"
                            << std::endl;
        is.setstate(std::ios::failbit);
    }
    return is;
}

// Builds the body in memory first, so that a wrong length is noticed before the stream receives
// anything. writeBody is given no bound, so getSerializedSize must never be smaller than what it
// writes.
std::ostream& SerializableMembuf::write(std::ostream& os) const
{
    if (os.fail()) {
        return os;
    }
    const UINT32 n = getSerializedSize();
    BorrowedBuffer buffer;
    // Grows but never shrinks, so the buffer's size can exceed n; the checks below therefore count
    // with n. For n = 0, as with a LogMsg of level Off, p does not move and nothing is put out.
    if (buffer.bytes().size() < n) {
        buffer.bytes().resize(n);
    }
    UINT8* p = buffer.bytes().data();
    writeBody(p);
    if (p != buffer.bytes().data() + n) {
        // A body writer that fills another number of bytes than it announced
        // is a programming error of its message type: nothing of the body is
        // written, and the caller (a recorder, a connection) gets the
        // library's exception instead of a corrupt record.
        const std::ptrdiff_t written = p - buffer.bytes().data();
        VARD_TRACE(TLError) << "Body writer of " << dataTypeToString(getDataType()) << " wrote " << written
                            << " bytes, but its serialized size is " << n << std::endl;
        throw exception::Exception("Body writer of " + dataTypeToString(getDataType()) + " wrote " +
                                   std::to_string(written) + " bytes, but its serialized size is " +
                                   std::to_string(n));
    }
    // sputn goes straight to the stream buffer and does not touch the stream's state, so a short
    // write has to be recorded by hand.
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(buffer.bytes().data()), n) !=
        static_cast<std::streamsize>(n)) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

// The caller must have all the announced bytes readable at p. Exceptions from readBody pass
// through, and p moves only after the body was consumed exactly, so on failure it still points at
// the body's start.
void SerializableMembuf::read(const UINT8*& p, const UmboDataHeader& header)
{
    const UINT32 n = header.getSizeOfThisMsg();
    BodyReader in(p, n);
    readBody(in, header);
    if (in.consumed() != n) {
        throw exception::FormatException(
            "actual buf-buffer.get()=" + std::to_string(in.consumed()) +
            " != planned hdr.getSizeOfThisMsg=" + std::to_string(n) +
            " (but future getSerializedSize=" + std::to_string(getSerializedSize()) + ")");
    }
    p += n;
}

// The caller provides room for getSerializedSize() bytes; unlike the stream version, this one does
// not compare the count afterwards.
void SerializableMembuf::write(UINT8*& p) const
{
    writeBody(p);
}

} // namespace vard::research
