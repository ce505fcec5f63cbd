// The colour legends of the scan-point colouring modes, drawn in the lower
// right corner with the window texts of the paint (QPainter, after the GL
// pass). Positions are window pixels where a text's baseline starts.
#include "scene/GLWidget2.hpp"

#include "common/ColorMapper.hpp"

// One character serves as the colour patch, so a swatch is drawn as text and its position is a
// baseline like that of the labels.
const QChar GLWidget2::kLegendSwatch = QChar(0x220E);

// Each entry goes into two lists: m_legendTexts holds the legend alone, while m_paintTexts is the
// list shared with other texts of the paint.
void GLWidget2::addLegendText(int x, int y, const QString& text, const QColor& color)
{
    m_legendTexts.push_back({x, y, text, color});
    m_paintTexts.emplace_back(x, y, text, color);
}

void GLWidget2::printLegend()
{
    // Cleared before the early return, so a legend that is switched off leaves no old entries
    // behind. m_paintTexts is not cleared here.
    m_legendTexts.clear();
    if (!m_options.layerLegend || m_colorMapper == nullptr) {
        return;
    }
    switch (m_colorMapper->getScanMode()) {
    case vard::research::ColorMapper::ScanLayers:
        printLayerLegend();
        break;
    case vard::research::ColorMapper::ScanPreprocessing:
        printProcessingLegend();
        break;
    case vard::research::ColorMapper::ScanTransparency:
        printTransparencyLegend();
        break;
    case vard::research::ColorMapper::ScanMirrorSide:
        printMirrorSideLegend();
        break;
    default:
        break;
    }
}

void GLWidget2::printLayerLegend()
{
    const int layers = m_colorMapper->getShow8LayerScanner() ? 8 : 4;
    const int x0 = width() - 100;
    // The block grows upwards from a fixed bottom: with 4 layers y0 is height - 70, with 8 it is
    // height - 130, and the last row's baseline is at height - 10 in both cases.
    const int y0 = height() - 15 * layers - 10;
    const QColor& grid = m_options.gridColor;
    const QString swatch(kLegendSwatch);
    addLegendText(x0, y0, QStringLiteral("Echo       1   2   3"), grid);
    for (int i = 0; i < layers; ++i) {
        // Rows run from the highest layer down: with 4 layers, i = 0 writes "Layer 4:" at y0 + 15
        // and i = 3 writes "Layer 1:" at y0 + 60.
        addLegendText(x0, y0 + 15 * (i + 1), QStringLiteral("Layer %1:").arg(layers - i), grid);
        for (int j = 0; j < 3; ++j) {
            // Here i is the layer index counted from 0, so the row is mirrored against the label
            // loop. For 4 layers, i = 0 gives y0 + 59, one pixel above the baseline of "Layer 1:".
            addLegendText(x0 + 44 + 15 * j, y0 + 14 + 15 * (layers - 1 - i), swatch,
                          m_colorMapper->getScanPointColor(static_cast<vard::research::UINT16>(i),
                                                           static_cast<vard::research::UINT16>(j)));
        }
    }
}

void GLWidget2::printTransparencyLegend()
{
    const int x0 = width() - 100;
    const int y0 = height() - 70;
    const QColor& grid = m_options.gridColor;
    const QString swatch(kLegendSwatch);
    addLegendText(x0, y0, QStringLiteral("Echo       V   T"), grid);
    for (int k = 0; k < 4; ++k) {
        addLegendText(x0, y0 + 15 * (k + 1), QStringLiteral("Layer %1:").arg(4 - k), grid);
    }
    for (int i = 0; i < 4; ++i) {
        const auto layer = static_cast<vard::research::UINT16>(i);
        // The same mirrored placement as in printLayerLegend, with 59 = 14 + 15 * 3. The opaque
        // colour stands under V and the transparent one under T.
        addLegendText(x0 + 44, y0 + 59 - 15 * i, swatch, m_colorMapper->getScanPointTransparentColor(layer, false));
        addLegendText(x0 + 59, y0 + 59 - 15 * i, swatch, m_colorMapper->getScanPointTransparentColor(layer, true));
    }
}

void GLWidget2::printProcessingLegend()
{
    // The rows follow the colour mapper's processing switches, which decide
    // which flagged points are drawn at all.
    const std::array<bool, 7> shown = m_colorMapper->getProcessingSwitches();
    const vard::research::ColorMapper& m = *m_colorMapper;
    // The order must match that of getProcessingSwitches(), since shown[k] decides about rows[k].
    // The pointers refer to colours held by the mapper and are used within this call only.
    const std::pair<const char*, const QColor*> rows[7] = {
        {"Valid:", &m.getRelevantColor()},       {"Rain:", &m.getRainColor()},
        {"Dirt:", &m.getDirtColor()},            {"Ground:", &m.getGroundColor()},
        {"Background:", &m.getScanBackgroundColor()}, {"Reflector:", &m.getReflectorColor()},
        {"Clutter:", &m.getClutterColor()}};
    const int x0 = width() - 100;
    int y = height() - 100;
    for (std::size_t k = 0; k < 7; ++k) {
        if (!shown[k]) {
            continue;
        }
        // y advances for shown rows only, so a hidden one leaves no gap. The first shown row is at
        // height - 85, the next at height - 70.
        y += 15;
        addLegendText(x0, y, QLatin1String(rows[k].first), *rows[k].second);
        addLegendText(x0 + 65, y - 1, QString(kLegendSwatch), *rows[k].second);
    }
}

void GLWidget2::printMirrorSideLegend()
{
    const int x0 = width() - 100;
    const int h = height();
    const QColor& rear = m_colorMapper->getRelevantColor();
    const QColor& front = m_colorMapper->getMirrorFrontColor();
    addLegendText(x0, h - 85, QStringLiteral("Rear Mirror:"), rear);
    // Swatches sit one pixel higher than their label, as in the other legends.
    addLegendText(x0 + 65, h - 86, QString(kLegendSwatch), rear);
    addLegendText(x0, h - 70, QStringLiteral("FrontMirror:"), front);
    addLegendText(x0 + 65, h - 71, QString(kLegendSwatch), front);
}
