// The online 3D map's triangles, batches, colours and pixels, and the colour
// legends at their window positions with their swatches' pixels.
#include "GlScene.hpp"
#include "GuiFrames.hpp"
#include "common/ColorMapper.hpp"
#include "scene/GLWidget2.hpp"

#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/gridmap/OnlineMap3D.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace vard::research;
using gridmap::OnlineMap3D;
using Cell = OnlineMap3D::CellValType;

namespace {

// n x n cells of `cluster` metres, every cell set at height 0 unless `unset`.
// The map lies ahead of the vehicle, or around it when `around`.
boost::shared_ptr<OnlineMap3D> mapLegendMap(int n, double cluster = 1.0,
                                            const std::vector<std::pair<int, int>>& unset = {}, bool around = false)
{
    // The map is a square of n * cluster metres a side, and `around` splits that length in half.
    // With n = 30 and 0.1 m cells, reach is 3, so the map runs from 1.5 m behind to 1.5 m ahead.
    const auto reach = static_cast<float>(n * cluster);
    auto map = boost::make_shared<OnlineMap3D>(cluster, around ? reach / 2 : reach, around ? reach / 2 : 0.0f);
    // The loops below index up to n - 1, so the map's own count has to agree with n. EXPECT is
    // used because gtest's ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_EQ(map->getNumOfCellsPerRow(), static_cast<UINT32>(n));
    Cell cell;
    cell.setHeight(0.0f);
    cell.setAttrib(Cell::HeightValid);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            map->setCell(static_cast<UINT32>(i), static_cast<UINT32>(j), cell);
        }
    }
    // These cells are overwritten with default-constructed ones, so this has to follow the fill
    // above, which would otherwise set them again.
    for (const auto& [i, j] : unset) {
        map->setCell(static_cast<UINT32>(i), static_cast<UINT32>(j), Cell());
    }
    return map;
}

// Requests a repaint, lets the event loop run for about 50 ms, then renders and reads back the
// frame. RGB32 pixels read as opaque, so they can be compared directly with qRgb() and
// QColor::rgb() values. The saved file is only for looking at; no check reads it.
QImage mapLegendGrab(GLWidget2& widget, const QString& name)
{
    widget.update();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    QImage image = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    image.save(testsupport::shotPath(name));
    return image;
}

// A quad needs the cell after it in both directions, and the last row and column are left out, so
// n cells give (n - 2) * (n - 2) quads. For n = 4 that is 4 quads or 8 triangles, for n = 9 it is
// 49 or 98, and below n = 3 there are none.
TEST(GLWidget2OnlineMapTest, QuadsUpToTheThirdLastCellGiveTwoTrianglesEach)
{
    // One scene serves all the cases. The expected numbers are those of a single frame, so the
    // counters have to start again with each new frame: the second case expects 8, not 2 + 8.
    testsupport::GlScene scene;
    ASSERT_TRUE(scene.exposed);
    struct Case {
        int n;
        std::vector<std::pair<int, int>> unset;
        int triangles;
        int drawCalls;
    };
    const Case cases[] = {
        {3, {}, 2, 1},
        {4, {}, 8, 1},
        {2, {}, 0, 0},
        {1, {}, 0, 0},
        // Corner B (1, 0) unset: only the triangle A, D, C of the quad.
        {3, {{1, 0}}, 1, 1},
        // Corner C unset: the quad is skipped.
        {3, {{1, 1}}, 0, 0},
        // The last row and column are never used.
        {4, {{3, 0}, {0, 3}, {3, 3}}, 8, 1},
        {9, {}, 98, 1},
        // The 101st triangle flushes the first hundred: two draw calls.
        {10, {}, 128, 2},
    };
    for (const Case& c : cases) {
        scene.show(testsupport::makeGuiFrame({mapLegendMap(c.n, 1.0, c.unset)}));
        EXPECT_EQ(scene.widget->getTriangleCache().trianglesAdded, c.triangles) << c.n;
        EXPECT_EQ(scene.widget->getTriangleCache().drawCalls, c.drawCalls) << c.n;
        // The last batch may be only partly full, such as the 28 triangles left of 128 after the
        // first hundred, and must still be drawn.
        EXPECT_EQ(scene.widget->getTriangleCache().count, 0) << "flushed at the end";
    }
    // A frame without a map compiles the list empty.
    scene.show(testsupport::makeGuiFrame({}));
    EXPECT_EQ(scene.widget->getTriangleCache().trianglesAdded, 0);
    EXPECT_EQ(scene.widget->takeGlError(), 0U);
}

// With the flag true the colour comes from the attribute bits of the three cells; with false it is
// the own colour of the highest one. The cells are passed by pointer and are never stored in the
// map, which is only an argument of the call.
TEST(GLWidget2OnlineMapTest, TriangleColoursByAttributesOrByTheHighestCell)
{
    OnlineMap3D map(1.0, 3.0f, 0.0f);
    // The colour defaults to white, so in the attribute checks a red, dark red or yellow result
    // cannot come from a cell's own colour.
    const auto cell = [](float h, UINT8 attrib, RGBColor colour = RGBColor(255, 255, 255)) {
        Cell c;
        c.setHeight(h);
        c.setAttrib(attrib);
        c.setColor(colour);
        return c;
    };
    const Cell flat = cell(0, Cell::HeightValid);
    const Cell falling = cell(0, Cell::HeightValid | Cell::FallingSlope);
    // Carries both slope bits to pin the precedence: a falling slope wins over a rising one,
    // whether both lie in one cell or in two different cells of the triangle.
    const Cell both = cell(0, Cell::HeightValid | Cell::FallingSlope | Cell::RisingSlope);
    const Cell rising = cell(0, Cell::HeightValid | Cell::RisingSlope);
    const Cell invalid = cell(0, 0);
    EXPECT_EQ(GLWidget2::calcQColorFrom3Cells(&flat, &flat, &flat, true, &map), QColor(Qt::white));
    EXPECT_EQ(GLWidget2::calcQColorFrom3Cells(&flat, &both, &flat, true, &map), QColor(Qt::red));
    EXPECT_EQ(GLWidget2::calcQColorFrom3Cells(&rising, &flat, &falling, true, &map), QColor(Qt::red));
    EXPECT_EQ(GLWidget2::calcQColorFrom3Cells(&flat, &flat, &rising, true, &map), QColor(Qt::darkRed));
    EXPECT_EQ(GLWidget2::calcQColorFrom3Cells(&invalid, &flat, &flat, true, &map), QColor(Qt::yellow));

    // Three cells of equal height but different colours show which one wins a tie. The comparison
    // has to let a later cell of the same height replace an earlier one, while the 5 m cell keeps
    // its place against later cells of 1 m.
    const Cell a = cell(1, Cell::HeightValid, RGBColor(255, 0, 0));
    const Cell b = cell(1, Cell::HeightValid, RGBColor(0, 255, 0));
    const Cell c = cell(1, Cell::HeightValid, RGBColor(0, 0, 255));
    const Cell high = cell(5, Cell::HeightValid, RGBColor(10, 20, 30));
    EXPECT_EQ(GLWidget2::calcQColorFrom3Cells(&a, &b, &c, false, &map), QColor(0, 0, 255)) << "ties: the third";
    EXPECT_EQ(GLWidget2::calcQColorFrom3Cells(&high, &b, &c, false, &map), QColor(10, 20, 30));
    EXPECT_EQ(GLWidget2::calcQColorFrom3Cells(&a, &high, &c, false, &map), QColor(10, 20, 30));
}

// Checks the lit map at two sizes by the pixel in the middle of the view. The exact brightness is
// left open, since it depends on the lighting; only a minimum and equal red, green and blue are
// required.
TEST(GLWidget2OnlineMapTest, AFlatLitMapColoursItsPixels)
{
    for (const double cluster : {10.0, 0.1}) {
        testsupport::GlScene scene;
        ASSERT_TRUE(scene.exposed);
        scene.widget->setShowOnlineMap3D(true);
        // Far: 300 m of map ahead (the far light); near: 3 m around the origin.
        const bool near = cluster < 1;
        scene.show(testsupport::makeGuiFrame({mapLegendMap(30, cluster, {}, near)}));
        if (near) {
            // The origin at the view's centre, 3.3 m above and below it.
            scene.widget->setScale(0.3);
            // Ten steps bring the vehicle's origin to the middle of the view. The small map
            // reaches only 1.5 m from the origin, so without them the centre pixel could miss it.
            for (int i = 0; i < 10; ++i) {
                scene.widget->sl_cdown();
            }
        }
        const QImage image = mapLegendGrab(*scene.widget, cluster > 1 ? QStringLiteral("onlinemap-far")
                                                                      : QStringLiteral("onlinemap-near"));
        const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
        EXPECT_GT(qRed(centre), 20) << cluster;
        EXPECT_EQ(qRed(centre), qGreen(centre)) << "a white map is grey when lit";
        EXPECT_EQ(qRed(centre), qBlue(centre));
        // Switching the map off must leave the black background at the same pixel, which shows
        // that the grey measured before came from the map.
        scene.widget->setShowOnlineMap3D(false);
        const QImage off = mapLegendGrab(*scene.widget, QStringLiteral("onlinemap-off"));
        EXPECT_EQ(off.pixel(off.width() / 2, off.height() / 2), qRgb(0, 0, 0));
    }
}

// The legend's texts by their text, with their positions.
std::multimap<QString, QPoint> legendPositions(const GLWidget2& widget)
{
    // A multimap, because the swatch text occurs once per swatch and a plain map would keep only
    // one. count() therefore gives the number of swatches, while find() is used for labels that
    // occur once.
    std::multimap<QString, QPoint> out;
    for (const GLWidget2::LegendText& t : widget.getLegendTexts()) {
        out.emplace(t.text, QPoint(t.x, t.y));
    }
    return out;
}

// A pixel of the colour in the glyph box above a text's start (x, y).
bool legendSwatchShows(const QImage& image, int x, int y, const QColor& colour)
{
    // The match is exact, so one fully covered pixel of the glyph is enough and blended edge
    // pixels do not count. The box is 11 pixels wide and 13 high; y grows downwards, so it reaches
    // up from the text's baseline.
    const QRgb want = colour.rgb();
    for (int py = y - 12; py <= y; ++py) {
        for (int px = x; px <= x + 10; ++px) {
            if (image.rect().contains(px, py) && image.pixel(px, py) == want) {
                return true;
            }
        }
    }
    return false;
}

// Rows stand 15 pixels apart and are counted up from Layer 1 at h - 10. Layer 4 is then at h - 10
// - 45 = h - 55 and the header one row above it at h - 70. With three echoes for each layer there
// are 4 * 3 = 12 swatches.
TEST(GLWidget2LegendTest, TheLayerLegendStandsAboveTheLowerRightCorner)
{
    testsupport::GlScene scene({{"view/scan", "layers"}});
    ASSERT_TRUE(scene.exposed);
    scene.widget->setShowLayerLegend(true);
    const int w = scene.widget->width();
    const int h = scene.widget->height();
    QImage image = mapLegendGrab(*scene.widget, QStringLiteral("legend-layers-4"));
    auto texts = legendPositions(*scene.widget);
    // Asserted before the lookups, because find() gives end() for a text that is absent and end()
    // must not be dereferenced. The positions are read after the grab, so that they belong to the
    // frame in the image.
    ASSERT_EQ(texts.count(QStringLiteral("Echo       1   2   3")), 1U);
    EXPECT_EQ(texts.find(QStringLiteral("Echo       1   2   3"))->second, QPoint(w - 100, h - 70));
    EXPECT_EQ(texts.find(QStringLiteral("Layer 1:"))->second, QPoint(w - 100, h - 10));
    EXPECT_EQ(texts.find(QStringLiteral("Layer 4:"))->second, QPoint(w - 100, h - 55));
    EXPECT_EQ(texts.count(QString(GLWidget2::kLegendSwatch)), 12U);
    // Layer 1's swatches one pixel above its label, in the table's colours.
    for (int j = 0; j < 3; ++j) {
        EXPECT_TRUE(legendSwatchShows(image, w - 100 + 44 + 15 * j, h - 11, scene.mapper.getScanPointColor(0, j)))
            << j;
    }

    // An 8-layer scanner's table moves the header up.
    ScannerInfo info;
    info.setDeviceID(1);
    info.setScannerType(detail::TypeUmboZEL3_8Lines);
    Scan scan(4);
    scan.setScannerInfos(ScannerInfoVector{info});
    scene.mapper.setScan(&scan);
    // The positions below hold only for eight rows: Layer 8 at h - 10 - 7 * 15 = h - 115, the
    // header at h - 130 and 8 * 3 = 24 swatches.
    ASSERT_TRUE(scene.mapper.getShow8LayerScanner());
    image = mapLegendGrab(*scene.widget, QStringLiteral("legend-layers-8"));
    texts = legendPositions(*scene.widget);
    EXPECT_EQ(texts.find(QStringLiteral("Echo       1   2   3"))->second, QPoint(w - 100, h - 130));
    EXPECT_EQ(texts.find(QStringLiteral("Layer 8:"))->second, QPoint(w - 100, h - 115));
    EXPECT_EQ(texts.find(QStringLiteral("Layer 1:"))->second, QPoint(w - 100, h - 10));
    EXPECT_EQ(texts.count(QString(GLWidget2::kLegendSwatch)), 24U);
    // The scan is a local declared after the scene, so it is destroyed first. Passing nullptr here
    // leaves the scene's mapper without a pointer to it.
    scene.mapper.setScan(nullptr);
}

// Takes one scene through several colour modes. Each change is written to the settings, handed to
// the mapper with sl_settingsUpdated() and followed by a new grab, and only then are the texts
// read.
TEST(GLWidget2LegendTest, TransparencyProcessingAndMirrorSideLegends)
{
    testsupport::GlScene scene({{"view/scan", "transparency"}});
    ASSERT_TRUE(scene.exposed);
    scene.widget->setShowLayerLegend(true);
    const int w = scene.widget->width();
    const int h = scene.widget->height();
    const int x0 = w - 100;
    QImage image = mapLegendGrab(*scene.widget, QStringLiteral("legend-transparency"));
    auto texts = legendPositions(*scene.widget);
    EXPECT_EQ(texts.find(QStringLiteral("Echo       V   T"))->second, QPoint(x0, h - 70));
    EXPECT_EQ(texts.find(QStringLiteral("Layer 1:"))->second, QPoint(x0, h - 10));
    for (int i = 0; i < 4; ++i) {
        // One pixel above each layer's label: h - 11 for i = 0, then h - 26, h - 41 and h - 56.
        // The V column at x0 + 44 has the plain colour and the T column at x0 + 59 the transparent
        // one.
        const int y = h - 70 + 59 - 15 * i;
        EXPECT_TRUE(legendSwatchShows(image, x0 + 44, y, scene.mapper.getScanPointTransparentColor(i, false))) << i;
        EXPECT_TRUE(legendSwatchShows(image, x0 + 59, y, scene.mapper.getScanPointTransparentColor(i, true))) << i;
    }

    // The processing rows follow the colour mapper's switches, packed upwards
    // from H - 85.
    scene.settings->setValue(QStringLiteral("view/scan"), QStringLiteral("preprocessing"));
    // Valid is switched off while two later rows stay on, so the test sees whether its row leaves
    // a gap. Dirt has to take the first place at h - 85 and Clutter the next at h - 70.
    scene.settings->setValue(QStringLiteral("view3d/scanValid"), 0);
    scene.settings->setValue(QStringLiteral("view3d/scanDirt"), 1);
    scene.settings->setValue(QStringLiteral("view3d/scanClutter"), 1);
    scene.mapper.sl_settingsUpdated(scene.settings.get());
    image = mapLegendGrab(*scene.widget, QStringLiteral("legend-processing"));
    texts = legendPositions(*scene.widget);
    EXPECT_EQ(texts.count(QStringLiteral("Valid:")), 0U);
    EXPECT_EQ(texts.find(QStringLiteral("Dirt:"))->second, QPoint(x0, h - 85));
    EXPECT_EQ(texts.find(QStringLiteral("Clutter:"))->second, QPoint(x0, h - 70));
    EXPECT_TRUE(legendSwatchShows(image, x0 + 65, h - 86, scene.mapper.getDirtColor()));
    EXPECT_TRUE(legendSwatchShows(image, x0 + 65, h - 71, scene.mapper.getClutterColor()));

    scene.settings->setValue(QStringLiteral("view/scan"), QStringLiteral("mirrorside"));
    scene.mapper.sl_settingsUpdated(scene.settings.get());
    image = mapLegendGrab(*scene.widget, QStringLiteral("legend-mirror"));
    texts = legendPositions(*scene.widget);
    EXPECT_EQ(texts.find(QStringLiteral("Rear Mirror:"))->second, QPoint(x0, h - 85));
    EXPECT_EQ(texts.find(QStringLiteral("FrontMirror:"))->second, QPoint(x0, h - 70));
    EXPECT_TRUE(legendSwatchShows(image, x0 + 65, h - 71, scene.mapper.getMirrorFrontColor()));

    // Modes without a legend, and the switch off.
    for (const char* mode : {"segments", "deviceid", "threshold", "off"}) {
        scene.settings->setValue(QStringLiteral("view/scan"), QLatin1String(mode));
        scene.mapper.sl_settingsUpdated(scene.settings.get());
        mapLegendGrab(*scene.widget, QStringLiteral("legend-none"));
        EXPECT_TRUE(scene.widget->getLegendTexts().empty()) << mode;
    }
    // Goes back to a mode that has a legend, so that the empty list below can only be due to the
    // switch and not to the mode.
    scene.settings->setValue(QStringLiteral("view/scan"), QStringLiteral("layers"));
    scene.mapper.sl_settingsUpdated(scene.settings.get());
    scene.widget->setShowLayerLegend(false);
    mapLegendGrab(*scene.widget, QStringLiteral("legend-off"));
    EXPECT_TRUE(scene.widget->getLegendTexts().empty());
}

} // namespace
