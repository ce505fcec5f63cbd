/*
 * Converts directions with start and end distances into one closed outline, and serializes them as
 * a 32-bit count followed by three doubles per point. Reading replaces the points and rebuilds the
 * polygon, whereas addPoint() leaves the polygon as it was until computePolygon() is called.
 */
#include "research/data/FieldSegmented.hpp"

#include "research/runtime/ByteOrder.hpp"

#include <boost/make_shared.hpp>

#include <cmath>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr std::size_t kPointSize = 24;
}

void FieldSegmented::computePolygon()
{
    Polygon2D outline;
    Polygon2D inner;
    for (const auto& pt : m_points) {
        const auto angle = static_cast<float>(pt.getAngle());
        // Each boundary is tested on its own, so the two lists can differ in length.
        if (!std::isnan(pt.getEndDist())) {
            outline.push_back(Point2D::fromPolar(static_cast<float>(pt.getEndDist()), angle));
        }
        if (!std::isnan(pt.getStartDist())) {
            inner.push_back(Point2D::fromPolar(static_cast<float>(pt.getStartDist()), angle));
        }
    }
    if (inner.empty()) {
        outline.push_back(Point2D(0.0f, 0.0f));
    } else {
        if (outline.size() + inner.size() > Polygon2D::kMaxPoints) {
            throw std::length_error("FieldSegmented: the outline exceeds the polygon's 65535 points.");
        }
        // Going back along the inner boundary keeps the ring from crossing itself: ends E1, E2 and
        // starts S1, S2 give E1, E2, S2, S1.
        outline.insert(outline.end(), inner.rbegin(), inner.rend());
    }
    m_fieldAsPolygon.swap(outline);
}

UINT32 FieldSegmented::getSerializedSize() const
{
    return static_cast<UINT32>(4 + kPointSize * m_points.size());
}

void FieldSegmented::read(BodyReader& in)
{
    m_points.clear();
    const UINT32 count = in.read<UINT32>();
    // Must come before reserve(), which would otherwise allocate for whatever count the body
    // claims.
    in.requireCount(count, kPointSize, "segmented field points");
    m_points.reserve(count);
    for (UINT32 i = 0; i < count; ++i) {
        const double angle = in.read<double>();
        const double start = in.read<double>();
        const double end = in.read<double>();
        m_points.emplace_back(angle, start, end);
    }
    computePolygon();
    m_fieldType = FieldTypeSegmented;
}

void FieldSegmented::write(UINT8*& p) const
{
    memwrite(p, static_cast<UINT32>(m_points.size()));
    for (const auto& pt : m_points) {
        memwrite(p, pt.getAngle());
        memwrite(p, pt.getStartDist());
        memwrite(p, pt.getEndDist());
    }
}

boost::shared_ptr<FieldDescription> FieldSegmented::clone() const
{
    return boost::make_shared<FieldSegmented>(*this);
}

} // namespace vard::research
