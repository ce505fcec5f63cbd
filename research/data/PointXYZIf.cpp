/*
 * Moves a cloud point to and from its fixed record through a cursor that each field advances, so
 * read and write must handle the fields in the same order.
 */
#include "research/data/PointXYZIf.hpp"

#include "research/runtime/ByteOrder.hpp"

#include <cmath>
#include <sstream>

namespace vard::research {

void PointXYZIf::read(const BYTE*& buf, UINT32 /*version*/)
{
    x = memread<float>(buf);
    y = memread<float>(buf);
    z = memread<float>(buf);
    m_echoWidth = memread<float>(buf);
    m_flags = memread<UINT16>(buf);
    m_deviceId = memread<UINT8>(buf);
    m_channel = memread<UINT8>(buf);
    m_subchannel = memread<UINT8>(buf);
    m_segmentId = memread<UINT16>(buf);
}

void PointXYZIf::read(BodyReader& in, UINT32 version)
{
    // Taking all 23 bytes at once (four floats, then 2 + 1 + 1 + 1 + 2) bounds the read, because
    // the pointer form has no end to check against.
    const BYTE* p = in.take(getSerializedSize(version));
    read(p, version);
}

void PointXYZIf::write(BYTE*& buf, UINT32 /*version*/) const
{
    memwrite(buf, x);
    memwrite(buf, y);
    memwrite(buf, z);
    memwrite(buf, m_echoWidth);
    memwrite(buf, m_flags);
    memwrite(buf, m_deviceId);
    memwrite(buf, m_channel);
    memwrite(buf, m_subchannel);
    memwrite(buf, m_segmentId);
}

std::string PointXYZIf::toString() const
{
    std::ostringstream os;
    os << "[" << x << "," << y << "," << z << ":" << m_segmentId << "]";
    return os.str();
}

} // namespace vard::research
