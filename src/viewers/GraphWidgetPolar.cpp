/*
 * Draws values as rays from a centre at the bottom of the widget, with angle as direction and
 * value as length, over a half circle of rings and spokes. Each paint derives the geometry from
 * the widget size and passes it to drawCoords and drawValues. rings and rayLength use the same
 * linear or logarithmic scale, so a change to one needs the same change in the other. The layer
 * mask decides which values become rays, and of rays that share a rim pixel only the longest is
 * drawn.
 */
#include "viewers/GraphWidgetPolar.hpp"

#include <QLine>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

using vard::research::UINT16;

GraphWidgetPolar::GraphWidgetPolar(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setMinimumSize(200, 200);
}

void GraphWidgetPolar::setValues(const std::list<ValuePair>& values)
{
    m_values = values;
    update();
}

void GraphWidgetPolar::setRange(int minimum, int maximum)
{
    // A minimum of 0 selects the linear scale, any other the logarithmic one. No repaint is
    // requested here, so set the range before setValues.
    m_rangeMinimum = minimum;
    m_rangeMaximum = maximum;
}

void GraphWidgetPolar::setStartEndAngle(float start, float end)
{
    m_startAngle = start;
    m_endAngle = end;
}

void GraphWidgetPolar::selectLayer(UINT16 layer)
{
    // The mask has 16 bits; a higher layer is ignored, and the shift stays within range.
    if (layer < 16) {
        m_layerMask = static_cast<UINT16>(m_layerMask | (1u << layer));
    }
}

void GraphWidgetPolar::deselectLayer(UINT16 layer)
{
    if (layer < 16) {
        m_layerMask = static_cast<UINT16>(m_layerMask & ~(1u << layer));
    }
}

void GraphWidgetPolar::selectLayer(UINT16 layer, bool on) { on ? selectLayer(layer) : deselectLayer(layer); }

bool GraphWidgetPolar::selectedLayer(UINT16 layer) const { return layer < 16 && (m_layerMask & (1u << layer)) != 0; }

QString GraphWidgetPolar::num(double value)
{
    const bool whole = std::fabs(value - std::round(value)) < 1e-6;
    return QStringLiteral("%1").arg(value, 0, 'f', whole ? 0 : 2);
}

// The centre sits 20 pixels above the bottom edge, and the radius is limited by height or half
// width, whichever is tighter. 600 x 400 gives the centre (300, 380) and min(310, 255) = 255; the
// minimum size of 200 x 200 still gives 55.
GraphWidgetPolar::Geometry GraphWidgetPolar::geometry(int width, int height)
{
    Geometry g;
    g.centreX = width / 2;
    g.centreY = height - 20;
    g.radius = std::min(height - 90, width - g.centreX - 45);
    return g;
}

std::vector<GraphWidgetPolar::Ring> GraphWidgetPolar::rings(double rangeMinimum, double rangeMaximum, int radius)
{
    std::vector<Ring> result;
    if (!(rangeMaximum > 0)) {
        return result;
    }
    if (rangeMinimum == 0) {
        const int n = rangeMaximum == 30000 ? 6 : 5;
        // The step is cut to a whole number, so the outermost ring may lie inside the rim: a
        // maximum of 12 gives rings at 2, 4, 6, 8 and 10.
        const int step = static_cast<int>(rangeMaximum / n);
        for (int i = 1; i <= n; ++i) {
            const double v = static_cast<double>(i) * step;
            if (v > rangeMaximum) {
                break;
            }
            result.push_back({static_cast<int>(v / rangeMaximum * radius), num(v)});
        }
        return result;
    }
    if (rangeMaximum <= 1) {
        return result; // no logarithmic scale below one
    }
    // One ring per power of ten: a maximum of 1000 puts them at a third, two thirds and the full
    // radius. Nine are enough for a maximum set as an int, which stays below 10^10.
    for (int i = 1; i <= 9; ++i) {
        const float v = std::pow(10.0f, static_cast<float>(i));
        if (v > rangeMaximum) {
            break;
        }
        result.push_back({static_cast<int>(std::log10(v) / std::log10(rangeMaximum) * radius),
                          QStringLiteral("10^") + num(i)});
    }
    return result;
}

int GraphWidgetPolar::rayLength(double rangeMinimum, double rangeMaximum, double value, int radius)
{
    // -1 means no ray. The negated comparisons also catch NaN, and a logarithmic maximum of 1 or
    // less would divide by zero or turn the scale round.
    if (!(rangeMaximum > 0) || !(value > 0) || (rangeMinimum != 0 && rangeMaximum <= 1)) {
        return -1;
    }
    // On the logarithmic scale the centre stands for 1. A smaller value gives a negative length,
    // which the caller drops: 0.5 with a maximum of 1000 and a radius of 255 gives -25.
    double r = rangeMinimum == 0 ? value / rangeMaximum * radius
                                 : std::log10(value) / std::log10(rangeMaximum) * radius;
    if (!(r <= radius)) {
        r = radius; // beyond the maximum (or infinite): full length
    }
    return static_cast<int>(r);
}

void GraphWidgetPolar::paintEvent(QPaintEvent* event)
{
    if (m_values.empty() || width() == 0 || height() == 0) {
        return;
    }
    QPainter painter(this);
    // With a rectangular clip of its own the raster engine writes the
    // pixels of a thin opaque line straight into an RGB32 or ARGB32 target;
    // without one each run of pixels goes through the clipping span
    // blender, three times slower for the same pixels.
    painter.setClipRect(event->rect());
    const Geometry g = geometry(width(), height());
    drawCoords(&painter, g);
    drawValues(&painter, g);
}

void GraphWidgetPolar::drawCoords(QPainter* painter, const Geometry& g)
{
    const QPoint centre(g.centreX, g.centreY);
    painter->setPen(QPen(QColor(QStringLiteral("blue")), 1, Qt::SolidLine));
    for (float angle : {m_startAngle, m_endAngle}) {
        painter->drawLine(centre, QPoint(static_cast<int>(g.centreX - g.radius * std::sin(angle)),
                                         static_cast<int>(g.centreY - g.radius * std::cos(angle))));
    }
    painter->setPen(QPen(QColor(QStringLiteral("gray")), 1, Qt::DotLine));
    for (const Ring& ring : rings(m_rangeMinimum, m_rangeMaximum, g.radius)) {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right, so this is
        // the upper half of the circle.
        painter->drawArc(g.centreX - ring.radius, g.centreY - ring.radius, 2 * ring.radius, 2 * ring.radius, 0,
                         180 * 16);
        painter->drawText(g.centreX - ring.radius - 10, g.centreY + 20, ring.label);
    }
    // Angles are measured from straight up, positive to the right, hence sine for x and cosine for
    // y.
    for (int d = 90; d >= -90; d -= 10) {
        const float a = static_cast<float>(d) * static_cast<float>(M_PI) / 180.0f;
        painter->drawLine(centre, QPoint(static_cast<int>(g.centreX + g.radius * std::sin(a)),
                                         static_cast<int>(g.centreY - g.radius * std::cos(a))));
    }
}

void GraphWidgetPolar::drawValues(QPainter* painter, const Geometry& g)
{
    // Rays of one layer that fall on the same pixel of the rim lie on top
    // of each other: only the longest of them is drawn (the others add at
    // most a pixel here and there), in the order the values come. The rays
    // of a pixel are found in an open-addressing table of ray indices.
    std::vector<Ray>& rays = m_rays;
    rays.clear();
    rays.reserve(m_values.size());
    unsigned bits = 4;
    // The table has a power of two slots, at least twice the number of values: 1000 values get
    // 2048. It stays at most half full, so every probe ends at an empty slot or its own key.
    while ((std::size_t{1} << bits) < 2 * m_values.size()) {
        ++bits;
    }
    constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::uint32_t>& rimSlots = m_raySlots;
    rimSlots.assign(std::size_t{1} << bits, kEmpty);
    const std::size_t slotMask = rimSlots.size() - 1;
    const double pixelsPerRadian = std::max(1, g.radius);
    for (const ValuePair& value : m_values) {
        if (!selectedLayer(value.getLayer())) {
            continue;
        }
        const int r = rayLength(m_rangeMinimum, m_rangeMaximum, value.getValue(), g.radius);
        if (r < 0 || !std::isfinite(value.getAngle())) {
            continue;
        }
        // The arc length in pixels at the rim: with a radius of 255, angles of 0.5 and 0.501 both
        // fall on pixel 127, and 0.503 on 128.
        const double arcPixel = std::floor(static_cast<double>(value.getAngle()) * pixelsPerRadian);
        // The layer sits above bit 47 and the clamped pixel stays below it, so equal pixels of
        // different layers keep different keys. A negative pixel inverts the layer bits, which for
        // layers below 16 still collides with no other key.
        const auto key = (static_cast<std::uint64_t>(value.getLayer()) << 48) ^
                         static_cast<std::uint64_t>(static_cast<std::int64_t>(
                             std::clamp(arcPixel, -1e12, 1e12)));
        // The multiplication spreads neighbouring pixels, and the top bits of the product pick the
        // slot.
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
        while (rimSlots[slot] != kEmpty && rays[rimSlots[slot]].key != key) {
            slot = (slot + 1) & slotMask;
        }
        if (rimSlots[slot] != kEmpty) {
            Ray& best = rays[rimSlots[slot]];
            if (r <= best.length) {
                continue;
            }
            // The shorter ray is only marked, not erased, because the slots hold indices into
            // rays. The longer one is appended, keeping its own place in the order of the values.
            best.drawn = false;
        }
        // The size before the push is the index the new ray will get.
        rimSlots[slot] = static_cast<std::uint32_t>(rays.size());
        rays.push_back({key, value.getAngle(), r, value.getLayer(), true});
    }

    // One pen per layer, made once: a pen changed in place would be copied
    // on every change of layer.
    std::array<QPen, 16> pens;
    std::array<bool, 16> penMade{};
    std::vector<QLine>& run = m_rayLines;
    run.clear();
    UINT16 runLayer = 0;
    // Draws the collected lines in one call. Only consecutive rays of one layer are grouped, so
    // layers overlap in the order of the values.
    const auto flush = [&] {
        if (!run.empty()) {
            if (!penMade[runLayer]) {
                pens[runLayer] = QPen(m_colorMapper.getScanPointColor(runLayer, 0), 1, Qt::SolidLine);
                penMade[runLayer] = true;
            }
            painter->setPen(pens[runLayer]);
            painter->drawLines(run.data(), static_cast<int>(run.size()));
            run.clear();
        }
    };
    for (const Ray& ray : rays) {
        if (!ray.drawn) {
            continue;
        }
        if (ray.layer != runLayer) {
            // Has to come before runLayer changes, since flush takes the pen of the run it ends.
            flush();
            runLayer = ray.layer;
        }
        // The offset is cut to whole pixels before the centre is added, so rays at opposite angles
        // end symmetrically.
        run.emplace_back(g.centreX, g.centreY, g.centreX + static_cast<int>(ray.length * std::sin(ray.angle)),
                         g.centreY - static_cast<int>(ray.length * std::cos(ray.angle)));
    }
    // No change of layer follows the last run, so it would otherwise stay undrawn.
    flush();
}
