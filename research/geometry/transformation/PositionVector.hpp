// A position of three coordinates and a fourth component, T = float or
// double: the position fields of the vehicle state (double) and of the 3D
// objects (float). The fourth component travels with the others but takes
// part in no comparison; only setVector and the read forms change it.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Types.hpp"

#include <array>
#include <cstddef>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace vard::research::transformation {

template <class T>
class PositionVector
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);

public:
    using value_type = T;

    PositionVector() = default;
    PositionVector(T x, T y, T z) : m_v{x, y, z, T(0)} {}

    T getX() const { return m_v[0]; }
    T getY() const { return m_v[1]; }
    T getZ() const { return m_v[2]; }
    void setX(T x) { m_v[0] = x; }
    void setY(T y) { m_v[1] = y; }
    void setZ(T z) { m_v[2] = z; }

    // x, y, z and the fourth component.
    const std::array<T, 4>& getVector() const { return m_v; }
    void setVector(const std::array<T, 4>& v) { m_v = v; }

    // x, y and z exactly equal; NaN is never equal.
    bool operator==(const PositionVector& other) const
    {
        return m_v[0] == other.m_v[0] && m_v[1] == other.m_v[1] && m_v[2] == other.m_v[2];
    }

    // The four components big-endian, 16 bytes for float, 32 for double.
    static constexpr std::size_t getSerializedSize() { return 4 * sizeof(T); }

    void read(const BYTE*& buf)
    {
        for (T& c : m_v) {
            c = memread<T>(buf);
        }
    }
    // Throws TruncatedDataException, changing nothing, when the record is short.
    void read(BodyReader& in)
    {
        const BYTE* p = in.take(getSerializedSize());
        read(p);
    }
    // A failed read leaves the vector unchanged.
    std::istream& read(std::istream& is)
    {
        std::array<T, 4> v{};
        for (T& c : v) {
            vard::research::read(is, c);
        }
        if (!is.fail()) {
            m_v = v;
        }
        return is;
    }
    void write(BYTE*& buf) const
    {
        for (T c : m_v) {
            memwrite<T>(buf, c);
        }
    }
    std::ostream& write(std::ostream& os) const
    {
        for (T c : m_v) {
            vard::research::write(os, c);
        }
        return os;
    }

    // "(x,y,z)" in default formatting; the fourth component is not shown.
    std::string toString() const
    {
        std::ostringstream os;
        os << "(" << m_v[0] << "," << m_v[1] << "," << m_v[2] << ")";
        return os.str();
    }

private:
    std::array<T, 4> m_v{};
};

} // namespace vard::research::transformation
