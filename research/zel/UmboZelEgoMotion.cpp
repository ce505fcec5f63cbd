/*
 * Writes the motion record field by field in wire order, and consumes an incoming body undecoded.
 */
#include "research/zel/UmboZelEgoMotion.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"

namespace vard::research::zel {

void UmboZelEgoMotion::readBody(BodyReader& in, const UmboDataHeader&)
{
    in.skip(in.remaining());
}

void UmboZelEgoMotion::writeBody(UINT8*& p) const
{
    // Each write moves p on, so the order here is the layout.
    memwriteLE(p, m_version);
    memwriteLE(p, m_velocity);
    memwriteLE(p, m_crossAcceleration);
    memwriteLE(p, m_steeringWheelAngle);
    memwriteLE(p, m_yawRate);
}

} // namespace vard::research::zel
