// Bounded reading of a message body or record that came from a file, a socket
// or a serial line. The reader knows where the body ends; every read checks the
// bytes left, and a body that ends too early throws TruncatedDataException
// instead of reading past its end. Counts read from a body are checked with
// requireCount before anything is reserved from them.
#pragma once

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace vard::research {

class BodyReader
{
public:
    BodyReader(const UINT8* begin, std::size_t size) noexcept
        : m_begin(begin), m_pos(begin), m_end(begin + size)
    {
    }
    explicit BodyReader(const std::vector<UINT8>& bytes) noexcept
        : BodyReader(bytes.data(), bytes.size())
    {
    }

    std::size_t size() const { return static_cast<std::size_t>(m_end - m_begin); }
    std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_pos); }
    std::size_t consumed() const { return static_cast<std::size_t>(m_pos - m_begin); }
    bool atEnd() const { return m_pos == m_end; }
    const UINT8* position() const { return m_pos; }
    const UINT8* begin() const { return m_begin; }
    const UINT8* end() const { return m_end; }

    // Throws TruncatedDataException unless n more bytes are there.
    void require(std::size_t n) const
    {
        if (n > remaining()) {
            throwTruncated(n);
        }
    }

    // Throws FormatException unless `count` elements of at least
    // `minElementSize` bytes each can still follow; call it before reserving
    // or resizing anything from a count read out of the body.
    void requireCount(UINT64 count, std::size_t minElementSize, const char* what = "elements") const;

    // Big-endian values (integers, bool, float, double).
    template <class T>
    T read()
    {
        require(sizeof(T));
        const T value = detail::memreadc<T>(m_pos);
        m_pos += sizeof(T);
        return value;
    }

    template <class T>
    void read(T& value)
    {
        value = read<T>();
    }

    // Little-endian values, for the device-native bodies.
    template <class T>
    T readLE()
    {
        require(sizeof(T));
        const T value = detail::memreadcLE<T>(m_pos);
        m_pos += sizeof(T);
        return value;
    }

    template <class T>
    void readLE(T& value)
    {
        value = readLE<T>();
    }

    // Length-prefixed texts: a UINT8 or big-endian UINT32 length, then the bytes.
    std::string readString8();
    std::string readString32();
    void readString8(std::string& s) { s = readString8(); }
    void readString32(std::string& s) { s = readString32(); }
    // Exactly n bytes of text.
    std::string readFixedString(std::size_t n);

    void readBytes(void* out, std::size_t n);
    // The next n bytes, in place; the reader moves past them.
    const UINT8* take(std::size_t n)
    {
        require(n);
        const UINT8* p = m_pos;
        m_pos += n;
        return p;
    }
    void skip(std::size_t n) { take(n); }
    // A reader over the next n bytes (a record with its own size); this reader
    // moves past them.
    BodyReader sub(std::size_t n) { return BodyReader(take(n), n); }

private:
    [[noreturn]] void throwTruncated(std::size_t needed) const;

    const UINT8* m_begin;
    const UINT8* m_pos;
    const UINT8* m_end;
};

} // namespace vard::research
