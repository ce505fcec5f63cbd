/*
 * Turns a rectangle kept as five doubles into a four-corner polygon and moves those doubles to and
 * from the wire. Reading recomputes the polygon, while the setters leave the old one in place
 * until computePolygon() runs again.
 */
#include "research/data/FieldRectangle.hpp"

#include "research/runtime/ByteOrder.hpp"

#include <boost/make_shared.hpp>

namespace vard::research {

void FieldRectangle::computePolygon()
{
    constexpr float kQuarterTurn = 1.5707963267948966f;
    const Point2D p0 = Point2D::fromPolar(static_cast<float>(m_refPointDist), static_cast<float>(m_refPointAngle));
    const auto rot = static_cast<float>(m_rotAngle);
    const Point2D a = Point2D::fromPolar(static_cast<float>(m_length), rot);
    // With rotation 0, length 2 and width 1, a is (2, 0) and b is (0, -1), so the corners run
    // clockwise from p0.
    const Point2D b = Point2D::fromPolar(static_cast<float>(m_width), rot - kQuarterTurn);
    m_fieldAsPolygon = Polygon2D(p0, p0 + a, p0 + a + b, p0 + b);
}

void FieldRectangle::readRectangle(BodyReader& in)
{
    in.read(m_refPointAngle);
    in.read(m_refPointDist);
    in.read(m_rotAngle);
    in.read(m_width);
    in.read(m_length);
}

void FieldRectangle::writeRectangle(UINT8*& p) const
{
    memwrite(p, m_refPointAngle);
    memwrite(p, m_refPointDist);
    memwrite(p, m_rotAngle);
    memwrite(p, m_width);
    memwrite(p, m_length);
}

void FieldRectangle::read(BodyReader& in)
{
    readRectangle(in);
    computePolygon();
    m_fieldType = FieldTypeRectangle;
}

void FieldRectangle::write(UINT8*& p) const
{
    writeRectangle(p);
}

boost::shared_ptr<FieldDescription> FieldRectangle::clone() const
{
    return boost::make_shared<FieldRectangle>(*this);
}

} // namespace vard::research
