/*
 * Extends the rectangle's body with two doubles, 16 of the 56 bytes, and copies itself for clone.
 */
#include "research/data/FieldDynamic.hpp"

#include "research/runtime/ByteOrder.hpp"

#include <boost/make_shared.hpp>

namespace vard::research {

void FieldDynamic::read(BodyReader& in)
{
    readRectangle(in);
    // Speed precedes length in the body, the reverse of the member order; write must match.
    in.read(m_speedMax);
    in.read(m_maxLength);
    computePolygon();
    m_fieldType = FieldTypeDynamic;
}

void FieldDynamic::write(UINT8*& p) const
{
    writeRectangle(p);
    memwrite(p, m_speedMax);
    memwrite(p, m_maxLength);
}

boost::shared_ptr<FieldDescription> FieldDynamic::clone() const
{
    return boost::make_shared<FieldDynamic>(*this);
}

} // namespace vard::research
