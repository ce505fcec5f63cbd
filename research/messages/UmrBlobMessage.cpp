/*
 * Carries a message body as plain bytes beside its header, without interpreting either. The
 * header's body size governs both directions: it says how many bytes read asks for and how many
 * write must find in m_body.
 */
#include "research/messages/UmrBlobMessage.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <utility>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

} // namespace

// m_header is declared before m_body and so initialised first; body.size() is therefore taken
// before the vector is moved from.
UmrBlobMessage::UmrBlobMessage(UINT16 dataType, std::vector<UINT8> body)
    : m_header(0, static_cast<UINT32>(body.size()), 0, dataType, ptime(boost::posix_time::not_a_date_time)),
      m_body(std::move(body))
{
}

std::istream& UmrBlobMessage::read(std::istream& is, const UmboDataHeader& header)
{
    // Header and body are replaced before the stream is tested, so a failed read never leaves the
    // previous message's bytes under the new header.
    m_header = header;
    m_body.clear();
    if (is.fail()) {
        return is;
    }
    const std::size_t n = header.getSizeOfThisMsg();
    if (n > UmboDataHeader::MaxBodySize) {
        VARD_TRACE(TLError) << "Message body of " << n << " bytes for data type "
                            << hex(header.getDataType(), 4, true) << " exceeds the limit of "
                            << UmboDataHeader::MaxBodySize << " bytes; refusing to read it." << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    readGrowing(is, m_body, n);
    return is;
}

std::ostream& UmrBlobMessage::write(std::ostream& os) const
{
    if (os.fail()) {
        return os;
    }
    const std::size_t n = m_header.getSizeOfThisMsg();
    // A body cut short by a failed read is neither padded nor written in
    // part: the message would not match its header.
    if (m_body.size() < n) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
        return os;
    }
    const auto put = os.rdbuf()->sputn(reinterpret_cast<const char*>(m_body.data()), static_cast<std::streamsize>(n));
    // sputn reports a short write only through its count, so the stream's state is set here.
    if (put != static_cast<std::streamsize>(n)) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

} // namespace vard::research
