/*
 * Derives width and direction of a lane from its two boundary parabolas and moves the lane through
 * its byte form. Both boundaries serialise themselves, and the lane appends its code and flag, so
 * the field order in write and in both readers has to stay the same. The timestamp is neither
 * written nor changed by reading.
 */
#include "research/geometry/Lane.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/Serializable.hpp"

#include <cmath>
#include <istream>
#include <ostream>
#include <vector>

namespace vard::research {

// Measured along y at one x, not perpendicular to the lane; the absolute value makes the order of
// the boundaries irrelevant.
double Lane::getWidth(double x) const
{
    return std::fabs(m_firstBoundary.getDistance(m_secondBoundary, x));
}

double Lane::getDirection() const
{
    return (m_firstBoundary.getParabolaApproximation().getDerivative(0.0) +
            m_secondBoundary.getParabolaApproximation().getDerivative(0.0)) /
           2.0;
}

UINT32 Lane::getSerializedSize() const
{
    // The 5 is four bytes of lane code plus one byte of flag.
    return 5 + m_firstBoundary.getSerializedSize() + m_secondBoundary.getSerializedSize();
}

void Lane::write(UINT8*& p) const
{
    m_firstBoundary.write(p);
    m_secondBoundary.write(p);
    memwrite<UINT32>(p, m_laneCode);
    memwrite<bool>(p, m_laneFlag);
}

void Lane::read(BodyReader& in)
{
    // Decoding into locals keeps the lane intact if a later read throws.
    LaneBoundary first;
    LaneBoundary second;
    first.read(in);
    second.read(in);
    const UINT32 code = in.read<UINT32>();
    const bool flag = in.read<bool>();
    m_firstBoundary = first;
    m_secondBoundary = second;
    m_laneCode = code;
    m_laneFlag = flag;
}

std::istream& Lane::read(std::istream& is)
{
    LaneBoundary first;
    LaneBoundary second;
    UINT32 code = 0;
    bool flag = false;
    first.read(is);
    second.read(is);
    vard::research::read(is, code);
    vard::research::read(is, flag);
    // Stream failure is sticky, so one check after the last field covers every read above.
    if (is.fail()) {
        return is;
    }
    m_firstBoundary = first;
    m_secondBoundary = second;
    m_laneCode = code;
    m_laneFlag = flag;
    return is;
}

std::istream& Lane::read(std::istream& is, const UmboDataHeader& header)
{
    return readBoundedBody(is, header, "Lane", [this](std::istream& body) { read(body); });
}

std::ostream& Lane::write(std::ostream& os) const
{
    if (!os.good()) {
        return os;
    }
    // The buffer is sized by getSerializedSize, so a field added to write must be counted there
    // too or write runs past the end.
    std::vector<UINT8> bytes(getSerializedSize());
    UINT8* p = bytes.data();
    write(p);
    const auto n = static_cast<std::streamsize>(bytes.size());
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(bytes.data()), n) != n) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

} // namespace vard::research
