/*
 * Moves byte-swapped values and length-prefixed texts between memory and streams or raw byte
 * pointers. The detail functions work directly on the stream buffer and turn a short transfer into
 * eof and fail on the stream. The stream string functions send or fetch the length through the
 * read and write templates, and go on to the characters only while the stream is good. The
 * byte-pointer string functions move the caller's pointer past length and text without checking
 * bounds, so the caller must ensure that the bytes or the room are there.
 */
#include "research/runtime/ByteOrder.hpp"

#include <cassert>
#include <stdexcept>

namespace vard::research {

namespace detail {

namespace {
// Also keeps n within the 8-byte local arrays of the swapped forms.
void checkWidth(std::size_t n)
{
    if (n != 2 && n != 4 && n != 8) {
        throw std::invalid_argument("byte-order primitive called for a width other than 2, 4 or 8");
    }
}
} // namespace

void readByte(std::istream& is, char* out)
{
    // Kept as the wider int_type until the eof test, so a 0xFF byte is not mistaken for the end of
    // the input.
    const auto c = is.rdbuf()->sbumpc();
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
        is.setstate(std::ios::eofbit | std::ios::failbit);
        return;
    }
    *out = std::char_traits<char>::to_char_type(c);
}

void readBytesLinear(std::istream& is, char* out, std::size_t n)
{
    checkWidth(n);
    const auto got = is.rdbuf()->sgetn(out, static_cast<std::streamsize>(n));
    if (got != static_cast<std::streamsize>(n)) {
        is.setstate(std::ios::eofbit | std::ios::failbit);
    }
}

void readBytesSwapped(std::istream& is, char* out, std::size_t n)
{
    checkWidth(n);
    // Collected here first, so a short read leaves out untouched. The bytes 12 34 end up in out as
    // 34 12.
    char local[8];
    const auto got = is.rdbuf()->sgetn(local, static_cast<std::streamsize>(n));
    if (got != static_cast<std::streamsize>(n)) {
        is.setstate(std::ios::eofbit | std::ios::failbit);
        return;
    }
    std::reverse_copy(local, local + n, out);
}

void writeByte(std::ostream& os, const char* in)
{
    const auto r = os.rdbuf()->sputc(*in);
    if (std::char_traits<char>::eq_int_type(r, std::char_traits<char>::eof())) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
}

void writeBytesLinear(std::ostream& os, const char* in, std::size_t n)
{
    checkWidth(n);
    if (os.rdbuf()->sputn(in, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n)) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
}

void writeBytesSwapped(std::ostream& os, const char* in, std::size_t n)
{
    checkWidth(n);
    char local[8];
    std::reverse_copy(in, in + n, local);
    if (os.rdbuf()->sputn(local, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n)) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
}

} // namespace detail

void memreadString8(const UINT8*& p, std::string& s)
{
    const UINT8 n = memread<UINT8>(p);
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n;
}

std::string memreadString8(const UINT8*& p)
{
    std::string s;
    memreadString8(p, s);
    return s;
}

void memreadString32(const UINT8*& p, std::string& s)
{
    const UINT32 n = memread<UINT32>(p);
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n;
}

std::string memreadString32(const UINT8*& p)
{
    std::string s;
    memreadString32(p, s);
    return s;
}

void memwriteString8(UINT8*& p, const std::string& s)
{
    // The cast keeps the length modulo 256: a text of 300 bytes is written as length 44 followed
    // by its first 44 bytes.
    const UINT8 n = static_cast<UINT8>(s.size());
    memwrite<UINT8>(p, n);
    std::memcpy(p, s.data(), n);
    p += n;
}

void memwriteString32(UINT8*& p, const std::string& s)
{
    const UINT32 n = static_cast<UINT32>(s.size());
    memwrite<UINT32>(p, n);
    std::memcpy(p, s.data(), n);
    p += n;
}

namespace {
// Clearing first matters because readGrowing does not shrink a larger buffer after a full read: an
// old text of 10 bytes would keep its last 6 behind a new one of 4.
void readText(std::istream& is, std::string& s, std::size_t n)
{
    // Texts are small: a damaged length costs at most 64 KiB before the
    // stream runs out.
    s.clear();
    readGrowing(is, s, n, 64u * 1024u);
}
} // namespace

std::istream& readString8(std::istream& is, std::string& s)
{
    UINT8 n = 0;
    read(is, n);
    // If the length itself is missing, s keeps its old value; if the text is cut short, s holds
    // the characters that arrived.
    if (is.good()) {
        readText(is, s, n);
    }
    return is;
}

std::istream& readString32(std::istream& is, std::string& s)
{
    UINT32 n = 0;
    read(is, n);
    if (is.good()) {
        readText(is, s, n);
    }
    return is;
}

std::ostream& writeString8(std::ostream& os, const std::string& s)
{
    const UINT8 n = static_cast<UINT8>(s.size());
    write(os, n);
    if (os.good() && os.rdbuf()->sputn(s.data(), n) != n) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

std::ostream& writeString32(std::ostream& os, const std::string& s)
{
    const UINT32 n = static_cast<UINT32>(s.size());
    write(os, n);
    // An empty text passes, since sputn then returns 0, equal to n.
    if (os.good() && os.rdbuf()->sputn(s.data(), n) != static_cast<std::streamsize>(n)) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

} // namespace vard::research
