#include "research/data/ZEL3ScanPoint.hpp"

#include "research/runtime/ByteOrder.hpp"

#include <istream>
#include <ostream>

namespace vard::research {

std::istream& ZEL3ScanPoint::read(std::istream& is)
{
    if (!is.good()) {
        return is;
    }
    char raw[kSerializedSize];
    if (is.rdbuf()->sgetn(raw, kSerializedSize) != static_cast<std::streamsize>(kSerializedSize)) {
        is.setstate(std::ios::eofbit | std::ios::failbit);
    } else {
        const UINT8* p = reinterpret_cast<const UINT8*>(raw);
        memread(p);
    }
    return is;
}

void ZEL3ScanPoint::memread(const UINT8*& p)
{
    m_layerEcho = memreadLE<UINT8>(p);
    m_flags = memreadLE<UINT8>(p);
    m_hAngle = memreadLE<INT16>(p);
    m_radialDist = memreadLE<UINT16>(p);
    m_pulseWidth = memreadLE<UINT16>(p);
    m_segmentId = memreadLE<UINT8>(p);
    m_spare = memreadLE<UINT8>(p);
}

std::ostream& ZEL3ScanPoint::write(std::ostream& os) const
{
    if (!os.good()) {
        return os;
    }
    UINT8 raw[kSerializedSize];
    UINT8* p = raw;
    memwrite(p);
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(raw), kSerializedSize) !=
        static_cast<std::streamsize>(kSerializedSize)) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

void ZEL3ScanPoint::memwrite(UINT8*& p) const
{
    memwriteLE<UINT8>(p, m_layerEcho);
    memwriteLE<UINT8>(p, m_flags);
    memwriteLE<INT16>(p, m_hAngle);
    memwriteLE<UINT16>(p, m_radialDist);
    memwriteLE<UINT16>(p, m_pulseWidth);
    memwriteLE<UINT8>(p, m_segmentId);
    memwriteLE<UINT8>(p, m_spare);
}

} // namespace vard::research
