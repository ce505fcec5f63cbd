// Archives for one field-list routine per record: a type writes
//     template <class Archive> void serialize(Archive& ar, unsigned int version)
//     { ar & m_a; ar & m_b; }
// once, and the same routine reads from a stream, a bounded body reader or a
// byte pointer, writes to a stream or a byte pointer, and counts the bytes.
//
// Scalars travel big-endian. Records travel in their own byte forms: a class
// type T takes part through read(std::istream&), write(std::ostream&) const,
// read(BodyReader&), read(const BYTE*&), write(BYTE*&) const and
// getSerializedSize(); Point2D always in its two-float form (version 2).
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <istream>
#include <ostream>
#include <type_traits>
#include <utility>

namespace vard::research {

// Adds up the bytes a record's fields take.
class MembufCounter
{
public:
    void add(std::size_t n) { m_total += n; }
    std::size_t totalBytes() const { return m_total; }

private:
    std::size_t m_total = 0;
};

namespace detail {
// The version in which a record travels inside these archives; Point2D has
// two forms and goes as its two floats.
inline constexpr UINT32 kArchivePoint2DVersion = 2;

template <class T>
inline constexpr bool IsArchiveScalar = std::is_arithmetic_v<T>;

template <class T>
struct IsStdPair : std::false_type {};
template <class A, class B>
struct IsStdPair<std::pair<A, B>> : std::true_type {};

// Pairs are left to the overloads of the types that travel as pairs (a count
// field and its sequence).
template <class T>
concept ArchiveRecord = std::is_class_v<T> && !IsStdPair<std::remove_const_t<T>>::value;
} // namespace detail

// A byte pointer as an archive: reading when built from a const pointer,
// writing when built from a mutable one. The pointer advances with every
// field. It trusts the caller that the bytes are there, like memread.
class MembufWrapper
{
public:
    explicit MembufWrapper(const BYTE*& readPosition) : m_read(&readPosition) {}
    explicit MembufWrapper(BYTE*& writePosition) : m_write(&writePosition) {}

    bool isReading() const { return m_read != nullptr; }

    template <class T>
        requires detail::IsArchiveScalar<std::remove_const_t<T>> || detail::ArchiveRecord<T>
    MembufWrapper& operator&(T& value);

private:
    const BYTE** m_read = nullptr;
    BYTE** m_write = nullptr;
};


// --- reading from a stream -------------------------------------------------------
template <class T>
    requires detail::IsArchiveScalar<T> || detail::ArchiveRecord<T>
std::istream& operator&(std::istream& is, T& value)
{
    if constexpr (detail::IsArchiveScalar<T>) {
        read(is, value);
    } else if constexpr (std::is_same_v<T, Point2D>) {
        value.read(is, detail::kArchivePoint2DVersion);
    } else {
        value.read(is);
    }
    return is;
}

// --- writing to a stream ---------------------------------------------------------
template <class T>
    requires detail::IsArchiveScalar<T> || detail::ArchiveRecord<T>
std::ostream& operator&(std::ostream& os, const T& value)
{
    if constexpr (detail::IsArchiveScalar<T>) {
        write(os, value);
    } else if constexpr (std::is_same_v<T, Point2D>) {
        value.write(os, detail::kArchivePoint2DVersion);
    } else {
        value.write(os);
    }
    return os;
}

// --- counting --------------------------------------------------------------------
template <class T>
    requires detail::IsArchiveScalar<T> || detail::ArchiveRecord<T>
MembufCounter& operator&(MembufCounter& counter, const T& value)
{
    if constexpr (detail::IsArchiveScalar<T>) {
        counter.add(sizeof(T));
    } else if constexpr (std::is_same_v<T, Point2D>) {
        counter.add(Point2D::getSerializedSize(detail::kArchivePoint2DVersion));
    } else {
        counter.add(value.getSerializedSize());
    }
    return counter;
}

// --- reading a bounded body --------------------------------------------------------
template <class T>
    requires detail::IsArchiveScalar<T> || detail::ArchiveRecord<T>
BodyReader& operator&(BodyReader& in, T& value)
{
    if constexpr (detail::IsArchiveScalar<T>) {
        value = in.read<T>();
    } else if constexpr (std::is_same_v<T, Point2D>) {
        value.read(in, detail::kArchivePoint2DVersion);
    } else {
        value.read(in);
    }
    return in;
}

// --- byte pointer ------------------------------------------------------------------
template <class T>
    requires detail::IsArchiveScalar<std::remove_const_t<T>> || detail::ArchiveRecord<T>
MembufWrapper& MembufWrapper::operator&(T& value)
{
    using V = std::remove_const_t<T>;
    if constexpr (!std::is_const_v<T>) {
        if (m_read != nullptr) {
            if constexpr (detail::IsArchiveScalar<V>) {
                memread(*m_read, value);
            } else if constexpr (std::is_same_v<V, Point2D>) {
                value.read(*m_read, detail::kArchivePoint2DVersion);
            } else {
                value.read(*m_read);
            }
            return *this;
        }
    }
    // A const field can only be written; a reading wrapper leaves it alone.
    if (m_write != nullptr) {
        if constexpr (detail::IsArchiveScalar<V>) {
            memwrite(*m_write, static_cast<V>(value));
        } else if constexpr (std::is_same_v<V, Point2D>) {
            value.write(*m_write, detail::kArchivePoint2DVersion);
        } else {
            value.write(*m_write);
        }
    }
    return *this;
}

} // namespace vard::research
