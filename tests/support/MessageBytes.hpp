// Byte fixtures for message bodies: a builder of big-endian (and
// little-endian) fields, and the stream round trip of a message through a
// header that announces the body's size.
#pragma once

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class ByteBuilder
{
public:
    template <class T>
    ByteBuilder& put(T value)
    {
        vard::research::UINT8 raw[sizeof(T)];
        vard::research::UINT8* p = raw;
        vard::research::memwrite<T>(p, value);
        append(raw, sizeof(T));
        return *this;
    }
    template <class T>
    ByteBuilder& putLE(T value)
    {
        vard::research::UINT8 raw[sizeof(T)];
        vard::research::UINT8* p = raw;
        vard::research::memwriteLE<T>(p, value);
        append(raw, sizeof(T));
        return *this;
    }
    ByteBuilder& bytes(const std::vector<std::uint8_t>& more)
    {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    ByteBuilder& fill(std::size_t n, std::uint8_t value)
    {
        m_bytes.insert(m_bytes.end(), n, value);
        return *this;
    }
    const std::vector<std::uint8_t>& get() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }

private:
    // Byte by byte: g++ 12 takes a range insert of a small array at -O3 for
    // a write past a fresh vector's end.
    void append(const vard::research::UINT8* raw, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            m_bytes.push_back(raw[i]);
        }
    }

    std::vector<std::uint8_t> m_bytes;
};

// The body as the message's stream write gives it.
template <class Message>
std::vector<std::uint8_t> streamBody(const Message& m)
{
    std::ostringstream os;
    m.write(os);
    const std::string s = os.str();
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Reads the body through the message's stream read with a header of that
// size and data type; true when the stream has not failed. `consumed`
// receives the bytes taken from the stream.
template <class Message>
bool streamRead(Message& m, const std::vector<std::uint8_t>& body, vard::research::UINT16 dataType,
                std::size_t* consumed = nullptr)
{
    std::istringstream is(std::string(body.begin(), body.end()));
    const vard::research::UmboDataHeader header(0, static_cast<vard::research::UINT32>(body.size()), 0, dataType);
    m.read(is, header);
    const bool ok = !is.fail();
    if (consumed != nullptr) {
        is.clear();
        *consumed = static_cast<std::size_t>(is.tellg());
    }
    return ok;
}

} // namespace testsupport
