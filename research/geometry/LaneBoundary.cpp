/*
 * Compares lane boundaries through their parabolas and converts a boundary to and from its byte
 * form. The pointer write defines the field order that both readers follow, and the stream write
 * builds on it by filling a buffer first. Readers decode into a fresh object and assign it at the
 * end, so a partly read record does not reach the members.
 */
#include "research/geometry/LaneBoundary.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/Serializable.hpp"

#include <istream>
#include <ostream>
#include <vector>

namespace vard::research {

namespace {
constexpr UINT32 kPointVersion = 2;
} // namespace

double LaneBoundary::getDistance(const LaneBoundary& other, double x) const
{
    // Swapping the boundaries flips the sign: parabolas at y = 1.75 and -1.75 give 3.5 one way and
    // -3.5 the other.
    return m_parabolaApproximation.getYAt(x) - other.m_parabolaApproximation.getYAt(x);
}

UINT32 LaneBoundary::getSerializedSize() const
{
    // The 13 is four bytes of code, eight of value and one of flag; the points add a size that
    // depends on kPointVersion, so writing must use the same version.
    return static_cast<UINT32>(13 + m_parabolaApproximation.getSerializedSize() +
                               m_boundaryPoints.getSerializedSize(kPointVersion));
}

void LaneBoundary::write(UINT8*& p) const
{
    memwrite<UINT32>(p, m_boundaryCode);
    m_parabolaApproximation.write(p);
    m_boundaryPoints.write(p, kPointVersion);
    memwrite<double>(p, m_boundaryValue);
    memwrite<bool>(p, m_boundaryFlag);
}

void LaneBoundary::read(BodyReader& in)
{
    LaneBoundary b;
    b.m_boundaryCode = in.read<UINT32>();
    b.m_parabolaApproximation.read(in);
    b.m_boundaryPoints.read(in, kPointVersion);
    b.m_boundaryValue = in.read<double>();
    b.m_boundaryFlag = in.read<bool>();
    *this = b;
}

std::istream& LaneBoundary::read(std::istream& is)
{
    LaneBoundary b;
    vard::research::read(is, b.m_boundaryCode);
    b.m_parabolaApproximation.read(is);
    b.m_boundaryPoints.read(is, kPointVersion);
    vard::research::read(is, b.m_boundaryValue);
    vard::research::read(is, b.m_boundaryFlag);
    // A failure in any field leaves the stream failed, so this single test decides whether the new
    // values are taken over.
    if (!is.fail()) {
        *this = b;
    }
    return is;
}

std::istream& LaneBoundary::read(std::istream& is, const UmboDataHeader& header)
{
    return readBoundedBody(is, header, "LaneBoundary", [this](std::istream& body) { read(body); });
}

std::ostream& LaneBoundary::write(std::ostream& os) const
{
    if (!os.good()) {
        return os;
    }
    std::vector<UINT8> bytes(getSerializedSize());
    UINT8* p = bytes.data();
    write(p);
    const auto n = static_cast<std::streamsize>(bytes.size());
    // A short put is reported through the stream state, though some bytes may already have gone
    // out.
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(bytes.data()), n) != n) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

} // namespace vard::research
