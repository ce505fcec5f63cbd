// Byte-order primitives: single values into and out of byte streams and byte
// buffers. The system's own formats are big-endian; the device-native message
// types use the little-endian forms. Both give the same bytes on every host.
//
// Stream forms report failure through the stream's state and never throw.
// Byte-pointer forms trust the caller that the bytes are there; decoders of
// bytes that come from outside read through BodyReader (BodyReader.hpp).
#pragma once

#include "research/runtime/Types.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

namespace vard::research {

namespace detail {

template <class T>
inline constexpr bool IsWireInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Unsigned integer of the same size, the carrier of a value's bit pattern.
template <std::size_t N>
struct BitsOf;
template <>
struct BitsOf<1> { using type = UINT8; };
template <>
struct BitsOf<2> { using type = UINT16; };
template <>
struct BitsOf<4> { using type = UINT32; };
template <>
struct BitsOf<8> { using type = UINT64; };
template <class T>
using BitsOfT = typename BitsOf<sizeof(T)>::type;

template <class U>
constexpr U byteSwap(U v) noexcept
{
    if constexpr (sizeof(U) == 1) {
        return v;
    } else if constexpr (sizeof(U) == 2) {
        return static_cast<U>(__builtin_bswap16(v));
    } else if constexpr (sizeof(U) == 4) {
        return static_cast<U>(__builtin_bswap32(v));
    } else {
        return static_cast<U>(__builtin_bswap64(v));
    }
}

template <class U>
constexpr U toBigEndian(U v) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        return byteSwap(v);
    } else {
        return v;
    }
}

template <class U>
constexpr U toLittleEndian(U v) noexcept
{
    if constexpr (std::endian::native == std::endian::big) {
        return byteSwap(v);
    } else {
        return v;
    }
}

// Loads and stores of arithmetic values (integers, float, double) through
// their bit pattern.
template <class T>
inline T loadBE(const UINT8* p) noexcept
{
    static_assert(std::is_arithmetic_v<T>);
    BitsOfT<T> bits;
    std::memcpy(&bits, p, sizeof(bits));
    return std::bit_cast<T>(toBigEndian(bits));
}

template <class T>
inline void storeBE(UINT8* p, T value) noexcept
{
    static_assert(std::is_arithmetic_v<T>);
    const BitsOfT<T> bits = toBigEndian(std::bit_cast<BitsOfT<T>>(value));
    std::memcpy(p, &bits, sizeof(bits));
}

template <class T>
inline T loadLE(const UINT8* p) noexcept
{
    static_assert(std::is_arithmetic_v<T>);
    BitsOfT<T> bits;
    std::memcpy(&bits, p, sizeof(bits));
    return std::bit_cast<T>(toLittleEndian(bits));
}

template <class T>
inline void storeLE(UINT8* p, T value) noexcept
{
    static_assert(std::is_arithmetic_v<T>);
    const BitsOfT<T> bits = toLittleEndian(std::bit_cast<BitsOfT<T>>(value));
    std::memcpy(p, &bits, sizeof(bits));
}

// Big-endian byte-pointer forms, not advancing.
template <class T>
inline T memreadc(const UINT8* p) noexcept
{
    if constexpr (std::is_same_v<T, bool>) {
        return *p != 0;
    } else {
        return loadBE<T>(p);
    }
}

template <class T>
inline void memwritec(UINT8* p, T value) noexcept
{
    if constexpr (std::is_same_v<T, bool>) {
        *p = value ? 1 : 0;
    } else {
        storeBE<T>(p, value);
    }
}

inline float memreadc_float(const UINT8* p) noexcept { return loadBE<float>(p); }
inline double memreadc_double(const UINT8* p) noexcept { return loadBE<double>(p); }
inline void memwritec_float(UINT8* p, float v) noexcept { storeBE<float>(p, v); }
inline void memwritec_double(UINT8* p, double v) noexcept { storeBE<double>(p, v); }

// Little-endian byte-pointer forms, not advancing.
template <class T>
inline T memreadcLE(const UINT8* p) noexcept
{
    return loadLE<T>(p);
}

template <class T>
inline void memwritecLE(UINT8* p, T value) noexcept
{
    storeLE<T>(p, value);
}

inline float memreadcLE_float(const UINT8* p) noexcept { return loadLE<float>(p); }
inline double memreadcLE_double(const UINT8* p) noexcept { return loadLE<double>(p); }

// Low-level stream operations: straight on the stream buffer, no sentry and
// no whitespace skipping. A short read or refused write sets eof and fail.
void readByte(std::istream& is, char* out);
void readBytesLinear(std::istream& is, char* out, std::size_t n);
void readBytesSwapped(std::istream& is, char* out, std::size_t n);
void writeByte(std::ostream& os, const char* in);
void writeBytesLinear(std::ostream& os, const char* in, std::size_t n);
void writeBytesSwapped(std::ostream& os, const char* in, std::size_t n);

} // namespace detail

// --- byte-pointer forms, advancing -------------------------------------------

template <class T>
inline void memread(const UINT8*& p, T& value) noexcept
{
    value = detail::memreadc<T>(p);
    p += sizeof(T);
}

template <class T>
inline T memread(const UINT8*& p) noexcept
{
    T value = detail::memreadc<T>(p);
    p += sizeof(T);
    return value;
}

template <class T>
inline void memwrite(UINT8*& p, T value) noexcept
{
    detail::memwritec<T>(p, value);
    p += sizeof(T);
}

template <class T>
inline void memreadLE(const UINT8*& p, T& value) noexcept
{
    value = detail::memreadcLE<T>(p);
    p += sizeof(T);
}

template <class T>
inline T memreadLE(const UINT8*& p) noexcept
{
    T value = detail::memreadcLE<T>(p);
    p += sizeof(T);
    return value;
}

template <class T>
inline void memwriteLE(UINT8*& p, T value) noexcept
{
    detail::memwritecLE<T>(p, value);
    p += sizeof(T);
}

void memreadString8(const UINT8*& p, std::string& s);
std::string memreadString8(const UINT8*& p);
void memreadString32(const UINT8*& p, std::string& s);
std::string memreadString32(const UINT8*& p);
// Writes the low 8 bits of the length and exactly that many leading bytes, so
// the record always reads back consistently.
void memwriteString8(UINT8*& p, const std::string& s);
void memwriteString32(UINT8*& p, const std::string& s);

// --- stream forms, big-endian -------------------------------------------------

// Reads sizeof(T) bytes when the stream is good; a short read leaves the target
// unchanged. Class types read themselves through their own read(std::istream&).
template <class T>
std::istream& read(std::istream& is, T& value)
{
    if constexpr (std::is_arithmetic_v<T>) {
        if (!is.good()) {
            return is;
        }
        if constexpr (sizeof(T) == 1) {
            char c = 0;
            detail::readByte(is, &c);
            if (!is.fail()) {
                if constexpr (std::is_same_v<T, bool>) {
                    value = (c != 0);
                } else {
                    value = static_cast<T>(static_cast<UINT8>(c));
                }
            }
        } else {
            detail::readBytesSwapped(is, reinterpret_cast<char*>(&value), sizeof(T));
        }
    } else {
        value.read(is);
    }
    return is;
}

template <class T>
T read(std::istream& is)
{
    T value{};
    if (!is.good()) {
        return T{};
    }
    read(is, value);
    if (is.fail()) {
        return T{};
    }
    return value;
}

template <class T>
std::ostream& write(std::ostream& os, const T& value)
{
    if constexpr (std::is_arithmetic_v<T>) {
        if (!os.good()) {
            return os;
        }
        if constexpr (sizeof(T) == 1) {
            const char c = std::is_same_v<T, bool> ? (value ? 1 : 0) : static_cast<char>(value);
            detail::writeByte(os, &c);
        } else {
            detail::writeBytesSwapped(os, reinterpret_cast<const char*>(&value), sizeof(T));
        }
    } else {
        value.write(os);
    }
    return os;
}

// --- stream forms, little-endian ---------------------------------------------

template <class T>
std::istream& readLE(std::istream& is, T& value)
{
    static_assert(std::is_arithmetic_v<T>);
    if (!is.good()) {
        return is;
    }
    if constexpr (sizeof(T) == 1) {
        char c = 0;
        detail::readByte(is, &c);
        if (!is.fail()) {
            value = static_cast<T>(static_cast<UINT8>(c));
        }
    } else if constexpr (std::endian::native == std::endian::little) {
        detail::readBytesLinear(is, reinterpret_cast<char*>(&value), sizeof(T));
    } else {
        detail::readBytesSwapped(is, reinterpret_cast<char*>(&value), sizeof(T));
    }
    return is;
}

template <class T>
std::ostream& writeLE(std::ostream& os, T value)
{
    static_assert(std::is_arithmetic_v<T>);
    if (!os.good()) {
        return os;
    }
    if constexpr (sizeof(T) == 1) {
        const char c = static_cast<char>(value);
        detail::writeByte(os, &c);
    } else if constexpr (std::endian::native == std::endian::little) {
        detail::writeBytesLinear(os, reinterpret_cast<const char*>(&value), sizeof(T));
    } else {
        detail::writeBytesSwapped(os, reinterpret_cast<const char*>(&value), sizeof(T));
    }
    return os;
}

// --- length-prefixed texts on streams ----------------------------------------

// Reads n bytes into the front of `buffer` (a std::vector<UINT8> or a
// std::string), growing it as the bytes arrive (`firstChunk` first, then
// doubling), so a damaged size never reserves more than the stream really
// holds. A buffer
// that held more already keeps its size, so a reused one is not filled again;
// a smaller one ends at n. A short stream sets eof and fail, leaves the bytes
// that arrived at the front with the buffer cut to them, and gives false.
template <class Buffer>
bool readGrowing(std::istream& is, Buffer& buffer, std::size_t n, std::size_t firstChunk = 1024u * 1024u)
{
    std::size_t have = 0;
    while (have < n) {
        const std::size_t target = have + std::min(n - have, std::max(firstChunk, have));
        if (buffer.size() < target) {
            buffer.resize(target);
        }
        const auto want = static_cast<std::streamsize>(target - have);
        const std::streamsize got = is.rdbuf()->sgetn(reinterpret_cast<char*>(buffer.data()) + have, want);
        if (got != want) {
            buffer.resize(have + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
            is.setstate(std::ios::eofbit | std::ios::failbit);
            return false;
        }
        have = target;
    }
    return true;
}

std::istream& readString8(std::istream& is, std::string& s);
// The text grows as its bytes arrive, so a damaged length never reserves more
// memory than the stream really holds.
std::istream& readString32(std::istream& is, std::string& s);
std::ostream& writeString8(std::ostream& os, const std::string& s);
std::ostream& writeString32(std::ostream& os, const std::string& s);

// --- hexadecimal text ---------------------------------------------------------

// Upper-case hexadecimal digits of `value`, padded with '0' to `width` digits;
// width 0 means twice the size of T in bytes (8 for enumerations); `prefix`
// puts "0x" in front. Values narrower than int are widened to int first, and
// negative values give their two's-complement digits.
template <class T>
std::string hex(T value, int width = 0, bool prefix = false)
{
    unsigned long long bits;
    int defaultWidth;
    if constexpr (std::is_enum_v<T>) {
        bits = static_cast<UINT32>(static_cast<long long>(value));
        defaultWidth = 8;
    } else if constexpr (sizeof(T) < sizeof(int)) {
        bits = static_cast<unsigned int>(static_cast<int>(value));
        defaultWidth = static_cast<int>(2 * sizeof(T));
    } else {
        bits = static_cast<std::make_unsigned_t<T>>(value);
        defaultWidth = static_cast<int>(2 * sizeof(T));
    }
    if (width == 0) {
        width = defaultWidth;
    }
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[bits & 0xF];
        bits >>= 4;
    } while (bits != 0);
    std::string out;
    out.reserve(static_cast<std::size_t>(std::max(width, n)) + 2);
    if (prefix) {
        out += "0x";
    }
    for (int i = n; i < width; ++i) {
        out += '0';
    }
    while (n > 0) {
        out += digits[--n];
    }
    return out;
}

} // namespace vard::research
