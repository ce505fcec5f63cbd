/*
 * Walks a recording as a chain of records: a header is read and kept as the current one, then its
 * body is decoded or passed over, which leads to the next header. After a successful header read
 * the stream stands at the body, and the body calls rely on that. Sizes and positions come from
 * the kept header, and positions fall back to -1 where the input has none. One recursive mutex
 * guards this state, so the methods can call each other while holding it.
 */
#include "research/recording/UMRStreamIn.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/Trace.hpp"

#include <ios>
#include <istream>
#include <limits>
#include <string>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.1.2";

} // namespace

std::istream& seekg64(std::istream& in, INT64 pos)
{
    // Failing the stream here makes the following header read return null or throw, instead of
    // reading from the old position.
    if (pos < 0) {
        in.setstate(std::ios::failbit);
        return in;
    }
    in.seekg(std::streampos(static_cast<std::streamoff>(pos)));
    return in;
}

UMRStreamIn::UMRStreamIn(std::istream& in, bool autoSync) : m_in(in), m_autoSync(autoSync)
{
    // A seekable input tells its end, so that no body can claim more bytes
    // than the input still holds.
    if (std::streambuf* sb = m_in.rdbuf()) {
        // Asked of the buffer and not of the stream, so an input that cannot seek keeps its good
        // state and m_endOfInput stays -1.
        const auto here = sb->pubseekoff(0, std::ios::cur, std::ios::in);
        if (here != std::streampos(-1)) {
            const auto end = sb->pubseekoff(0, std::ios::end, std::ios::in);
            // Back to where the caller had the stream, or the first header would be read at the
            // end.
            sb->pubseekpos(here, std::ios::in);
            if (end != std::streampos(-1)) {
                m_endOfInput = static_cast<std::streamoff>(end);
            }
        }
    }
    if (readHeader(m_autoSync) == nullptr) {
        throw Error(OKZ_IF_FILE_IO_ERROR);
    }
}

UMRStreamIn::UMRStreamIn(std::istream& in, bool autoSync, DeferFirstRead)
    : m_in(in), m_autoSync(autoSync)
{
}

UMRStreamIn::~UMRStreamIn() = default;

const UmboDataHeader& UMRStreamIn::getHeader() const
{
    // The lock ends with the return, but the reference stays bound to m_header, which the next
    // header read overwrites. Callers sharing the reader hold getMutex() while they use it.
    Lock lock(m_mutex);
    return m_header;
}

INT64 UMRStreamIn::getPos() const
{
    Lock lock(m_mutex);
    return m_headerPos;
}

INT64 UMRStreamIn::streamPos() const
{
    // Straight on the buffer: no sentry, so a failed stream still answers.
    std::streambuf* sb = m_in.rdbuf();
    if (sb == nullptr) {
        return -1;
    }
    const auto pos = sb->pubseekoff(0, std::ios::cur, std::ios::in);
    return pos == std::streampos(-1) ? -1 : static_cast<INT64>(static_cast<std::streamoff>(pos));
}

const UmboDataHeader* UMRStreamIn::readHeader()
{
    Lock lock(m_mutex);
    return readHeader(m_autoSync);
}

const UmboDataHeader* UMRStreamIn::readHeader(bool autoSync)
{
    Lock lock(m_mutex);
    if (m_in.rdbuf() == nullptr) {
        m_in.setstate(std::ios::badbit);
    }
    // Taken before the read, because a resynchronising read moves on from here and the damage
    // entry needs the place where the skipping began.
    const INT64 from = autoSync ? streamPos() : -1;
    if (!m_in.fail()) {
        m_header.read(m_in, autoSync);
    }
    if (autoSync && m_header.getNumLostBytes() > 0) {
        m_damage.addSkipped(from, m_header.getNumLostBytes());
    }
    if (m_in.fail()) {
        if (m_failuresThrow) {
            throw std::ios_base::failure("Error on reading message header after position " +
                                         std::to_string(m_headerPos));
        }
        return nullptr;
    }
    const INT64 end = streamPos();
    // Counted back from the end of the header, since skipped bytes may precede it: reading from 90
    // with 10 bytes lost ends at 124 and gives 100. getBodyPos() adds the same length again.
    m_headerPos = end < 0 ? -1 : end - HeaderLength;
    return &m_header;
}

INT64 UMRStreamIn::readBody(Serializable& msg)
{
    Lock lock(m_mutex);
    const INT64 bodyPos = getBodyPos();
    const UINT32 size = m_header.getSizeOfThisMsg();
    // Refused before the message sees the header, so no decoder reserves
    // memory for a size that a damaged header made up.
    const bool endKnown = m_endOfInput >= 0 && bodyPos >= 0;
    // With the input ending at 1000 and the body at 924, 76 bytes are left, so a size of 80 is
    // refused. Without a known end only the general limit applies.
    const INT64 left = endKnown ? m_endOfInput - bodyPos : INT64(UmboDataHeader::MaxBodySize);
    if (static_cast<INT64>(size) > left) {
        VARD_TRACE(TLError) << "Message body of " << size << " bytes of type "
                            << hex(m_header.getDataType(), 4, true) << " at position " << bodyPos
                            << (endKnown ? " reaches past the end of the input, which has only "
                                         : " exceeds the limit of ")
                            << left << " bytes" << (endKnown ? " left" : "") << std::endl;
        throw std::ios_base::failure("Error on reading message body");
    }
    if (!m_in.fail()) {
        msg.read(m_in, m_header);
    }
    if (m_in.fail()) {
        throw std::ios_base::failure("Error on reading message body");
    }
    const INT64 after = streamPos();
    // Without positions the size from the header is assumed, so a mismatch goes unnoticed there.
    const INT64 consumed = (after >= 0 && bodyPos >= 0) ? after - bodyPos : INT64(size);
    if (consumed != static_cast<INT64>(size)) {
        VARD_TRACE(TLError) << "Inconsistent message sizes: Header says " << size << " bytes but "
                            << consumed << " bytes have been read of type "
                            << hex(m_header.getDataType(), 4, true)
                            << "; Received Serializable::getSerializedSize="
                            << msg.getSerializedSize() << std::endl;
    }
    return consumed;
}

const UmboDataHeader* UMRStreamIn::skipMsg()
{
    Lock lock(m_mutex);
    if (isAtEnd()) {
        VARD_TRACE(TLError) << "Attempt to skip beyond end of UMR file" << std::endl;
        return nullptr;
    }
    const UINT32 size = m_header.getSizeOfThisMsg();
    const INT64 bodyPos = getBodyPos();
    if (m_endOfInput >= 0 && bodyPos >= 0) {
        // Counted from the header and not from the current position, so a body already read in
        // part or whole does no harm.
        seekg64(m_in, bodyPos + size);
    } else if (!m_in.fail()) {
        // Relative to the current position, so on such an input the body must still be unread.
        m_in.ignore(static_cast<std::streamsize>(size));
        if (m_in.gcount() != static_cast<std::streamsize>(size)) {
            // ignore() sets only eofbit when the input ends early; failbit makes readHeader give
            // up.
            m_in.setstate(std::ios::failbit);
        }
    }
    return readHeader(m_autoSync);
}

const UmboDataHeader* UMRStreamIn::readMsg(Serializable& msg)
{
    Lock lock(m_mutex);
    if (isAtEnd()) {
        VARD_TRACE(TLError) << "Attempt to read beyond end of UMR file" << std::endl;
        return nullptr;
    }
    const INT64 next = getBodyPos() < 0 ? -1 : getBodyPos() + m_header.getSizeOfThisMsg();
    // If this throws, no further header is read and the current one stays.
    const INT64 consumed = readBody(msg);
    // A type that reads another number of bytes than its header gives must
    // not cost the records after it: the next one is where the chain says.
    if (next >= 0 && m_endOfInput >= 0 && getBodyPos() + consumed != next) {
        seekg64(m_in, next);
    }
    return readHeader(m_autoSync);
}

RecordingDamage UMRStreamIn::getDamage() const
{
    Lock lock(m_mutex);
    return m_damage;
}

bool UMRStreamIn::isAtBeginning() const
{
    Lock lock(m_mutex);
    return m_header.getSizeOfPrevMsg() == 0;
}

bool UMRStreamIn::isAtEnd() const
{
    Lock lock(m_mutex);
    return m_header.getSizeOfThisMsg() == 0;
}

} // namespace vard::research
