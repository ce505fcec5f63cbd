/*
 * Carries message bodies between streams and memory, with the field layout supplied by the caller
 * as a callback. Reading collects the whole announced body before decoding starts, and writing
 * encodes into a buffer before the stream is touched, so an encoder that throws sends nothing.
 * Failures become a trace line and a stream state instead of an exception from the callback.
 */
#include "research/data/ProtectiveFieldWire.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

namespace vard::research::detail {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
}

std::size_t zeroTextLength(const std::string& s)
{
    const auto zero = s.find('\0');
    return zero == std::string::npos ? s.size() : zero;
}

// Advances p by the text length plus one, so a buffer sized with zeroTextLength needs one more
// byte per text. Anything after an embedded zero is lost.
void writeZeroText(UINT8*& p, const std::string& s)
{
    const std::size_t n = zeroTextLength(s);
    if (n > 0) {
        std::memcpy(p, s.data(), n);
    }
    p += n;
    *p++ = 0;
}

std::string readZeroText(BodyReader& in)
{
    const UINT8* begin = in.position();
    // The search stops at the end of the body, and an empty body is not searched at all.
    const auto* zero = in.remaining() == 0
                           ? nullptr
                           : static_cast<const UINT8*>(std::memchr(begin, 0, in.remaining()));
    if (zero == nullptr) {
        throw exception::TruncatedDataException("text without its terminating zero byte at offset " +
                                                std::to_string(in.consumed()));
    }
    const auto n = static_cast<std::size_t>(zero - begin);
    // For the bytes 'A', 'B', 0 this takes n = 2 and then skips the zero, consuming three bytes.
    std::string s(reinterpret_cast<const char*>(in.take(n)), n);
    in.skip(1);
    return s;
}

namespace {

bool readStreamBody(std::istream& is, const UmboDataHeader& header, std::vector<UINT8>& bytes, const char* what)
{
    bytes.clear();
    if (is.fail()) {
        return false;
    }
    const UINT32 n = header.getSizeOfThisMsg();
    // The announced size comes from the stream, so it is checked before any body byte is read.
    if (n > UmboDataHeader::MaxBodySize) {
        VARD_TRACE(TLError) << what << " body of " << n << " bytes exceeds the limit of "
                            << UmboDataHeader::MaxBodySize << " bytes; refusing to read it." << std::endl;
        is.setstate(std::ios::failbit);
        return false;
    }
    if (!readGrowing(is, bytes, n)) {
        VARD_TRACE(TLError) << what << " body of " << n << " bytes ends early." << std::endl;
        return false;
    }
    return true;
}

void writeStreamBody(std::ostream& os, const std::vector<UINT8>& bytes)
{
    const auto n = static_cast<std::streamsize>(bytes.size());
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(bytes.data()), n) != n) {
        os.setstate(std::ios::badbit);
    }
}

} // namespace

bool decodeStreamBody(std::istream& is, const UmboDataHeader& header, const char* what,
                      const std::function<void(BodyReader&)>& decode)
{
    std::vector<UINT8> bytes;
    if (!readStreamBody(is, header, bytes, what)) {
        return false;
    }
    BodyReader in(bytes);
    try {
        decode(in);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Cannot decode " << what << ": " << e.what() << std::endl;
        is.setstate(std::ios::failbit);
    }
    // True means that the body arrived, not that it decoded: after an exception from decode only
    // the stream's failbit tells the caller.
    return true;
}

void encodeStreamBody(std::ostream& os, std::size_t size, const std::string& refusal,
                      const std::function<void(UINT8*&)>& encode, const std::string& refusalPrefix)
{
    if (!os.good()) {
        return;
    }
    if (!refusal.empty()) {
        VARD_TRACE(TLError) << refusalPrefix << refusal << std::endl;
        os.setstate(std::ios::failbit);
        return;
    }
    // The size must cover everything encode writes, since the bare pointer carries no limit; bytes
    // it leaves unwritten go out as zeros.
    std::vector<UINT8> bytes(size);
    UINT8* p = bytes.data();
    try {
        encode(p);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << refusalPrefix << e.what() << std::endl;
        os.setstate(std::ios::failbit);
        return;
    }
    writeStreamBody(os, bytes);
}

} // namespace vard::research::detail
