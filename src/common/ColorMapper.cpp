/*
 * Turns scan points, segments, objects and devices into colours and decides which of them pass the
 * display filters. Two inputs steer it: sl_settingsUpdated() stores the switches, masks and mode,
 * and setScan() stores the scan and selects one of two layer tables. Point colouring then branches
 * on the mode and usually ends in a table lookup or a fixed colour. The filters are separate from
 * the colouring, so a caller has to ask them itself.
 */
#include "common/ColorMapper.hpp"

#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/data/ScannerInfo.hpp"

#include "common/SettingsKeys.hpp"

#include <QSettings>
#include <QStringList>

namespace vard::research {

namespace {

struct Rgbf {
    float r, g, b, a;
};

// Rows are layers and columns are echoes. The first four rows fade towards white with later
// echoes, while the last four lower the alpha from 1 to 0.25.
constexpr Rgbf kColorMapperTable4[ColorMapper::kLayers][ColorMapper::kEchoes] = {
    {{1, 0, 0, 1}, {1, 0.3f, 0.3f, 1}, {1, 0.6f, 0.6f, 1}, {1, 0.9f, 0.9f, 1}},
    {{0, 0, 1, 1}, {0.3f, 0.3f, 1, 1}, {0.6f, 0.6f, 1, 1}, {0.9f, 0.9f, 1, 1}},
    {{0, 1, 0, 1}, {0.3f, 1, 0.3f, 1}, {0.6f, 1, 0.6f, 1}, {0.9f, 1, 0.9f, 1}},
    {{1, 1, 0, 1}, {1, 1, 0.3f, 1}, {1, 1, 0.6f, 1}, {1, 1, 0.9f, 1}},
    {{1, 0.5f, 0, 1}, {1, 0.5f, 0, 0.75f}, {1, 0.5f, 0, 0.5f}, {1, 0.5f, 0, 0.25f}},
    {{0, 0.5f, 1, 1}, {0, 0.5f, 1, 0.75f}, {0, 0.5f, 1, 0.5f}, {0, 0.5f, 1, 0.25f}},
    {{0, 0.5f, 0, 1}, {0.3f, 0.5f, 0, 0.75f}, {0.6f, 0.5f, 0, 0.5f}, {0.9f, 0.5f, 0, 0.25f}},
    {{0.5f, 0.39f, 0.64f, 1}, {0.5f, 0.39f, 0.64f, 0.75f}, {0.5f, 0.39f, 0.64f, 0.5f}, {0.5f, 0.39f, 0.64f, 0.25f}},
};

// One colour per layer; the constructor combines it with the echo's alpha below, so layer 1, echo
// 2 becomes orange at alpha 0.5.
constexpr Rgbf kColorMapperBase8[ColorMapper::kLayers] = {
    {1, 0, 0, 1}, {1, 0.5f, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1},
    {0, 0.5f, 0, 1}, {0, 0.5f, 1, 1}, {0, 0, 0.5f, 1}, {0.5f, 0.39f, 0.64f, 1},
};

constexpr float kColorMapperEchoAlpha8[ColorMapper::kEchoes] = {1.0f, 0.75f, 0.5f, 0.25f};

// The position of a word is stored directly as the scan mode, so the order must match ScanMode:
// "segments" is at index 3, which is ScanSegments.
const char* const kColorMapperModeWords[] = {"off",      "layers",    "preprocessing", "segments",
                                             "deviceid", "threshold", "transparency",  "mirrorside"};

} // namespace

// The clutter colour copies the scan background colour, which works because that member is
// declared, and so initialised, earlier.
ColorMapper::ColorMapper()
    : m_relevantColor(QColor::fromCmykF(0, 1, 1, 0)),
      m_mirrorFrontColor(QColor::fromRgbF(0, 1, 0)),
      m_rainColor(QColor::fromCmykF(1, 0, 0, 0.4f)),
      m_dirtColor(QColor::fromCmykF(0, 0, 0, 0.44921875f)),
      m_groundColor(171, 109, 36, 255),
      m_scanBackgroundColor(255, 220, 0, 255),
      m_reflectorColor(255, 255, 255, 255),
      m_clutterColor(m_scanBackgroundColor),
      m_thresholdNormalColor(QColor::fromCmykF(0, 0, 0, 0.44921875f)),
      m_thresholdSwitchingColor(QColor::fromCmykF(0, 1, 1, 0))
{
    for (int layer = 0; layer < kLayers; ++layer) {
        for (int echo = 0; echo < kEchoes; ++echo) {
            const Rgbf& c4 = kColorMapperTable4[layer][echo];
            m_layerEchoColors4[layer][echo] = QColor::fromRgbF(c4.r, c4.g, c4.b, c4.a);
            const Rgbf& c8 = kColorMapperBase8[layer];
            m_layerEchoColors8[layer][echo] = QColor::fromRgbF(c8.r, c8.g, c8.b, kColorMapperEchoAlpha8[echo]);
        }
    }
}

// Only the pointer is kept, so the scan must stay alive until another scan or null is set. Null
// leaves the table and both 8-layer flags as the previous scan set them.
void ColorMapper::setScan(const Scan* scan)
{
    m_scan = scan;
    if (scan == nullptr) {
        return;
    }
    m_show8LayerScanner = scan->contains8LScannerInfo();
    m_currentLayerEchoColors = m_show8LayerScanner ? &m_layerEchoColors8 : &m_layerEchoColors4;
    m_scanHas8Layers = scan->contains8Layers();
}

const QColor& ColorMapper::tableEntry(int layer, int echo) const
{
    // Channels and echoes outside the tables come from ordinary recordings
    // too; they get the ground colour rather than a read past the table.
    if (layer < 0 || layer >= kLayers || echo < 0 || echo >= kEchoes) {
        return m_groundColor;
    }
    return (*m_currentLayerEchoColors)[layer][echo];
}

const QColor& ColorMapper::getScanPointColor(UINT16 layer, UINT16 echo) const
{
    return tableEntry(layer, echo);
}

// Borrows two columns of the layer table: echo 2 for transparent points and echo 0 for the others.
const QColor& ColorMapper::getScanPointTransparentColor(UINT16 layer, bool transparent) const
{
    return tableEntry(layer, transparent ? 2 : 0);
}

const QColor& ColorMapper::getScanPointMirrorSideColor(const ScanPoint& point) const
{
    const ScannerInfo* info = m_scan != nullptr ? m_scan->getScannerInfoByScanPoint(point) : nullptr;
    if (info == nullptr) {
        // No scanner information, no known mirror side.
        return m_groundColor;
    }
    return info->isRearMirrorSide() ? m_relevantColor : m_mirrorFrontColor;
}

QColor ColorMapper::getScanPointColor(const ScanPoint& point)
{
    switch (m_scanMode) {
    case ScanLayers: {
        // Without a scan there is no scanner information to choose a row by, so segment colours
        // stand in. Segment ID 0xFFFF gets the ground colour instead of a hue.
        if (m_scan == nullptr) {
            return point.getSegmentId() == 0xFFFF ? m_groundColor : getSegmentIdColor(point.getSegmentId());
        }
        int layer = point.getChannel();
        // The scanner has eight layers but this scan does not hold all eight, so channels are
        // moved by mirror side: channel 2 uses row 2 on the front side and row 6 on the rear side.
        if (m_show8LayerScanner && !m_scanHas8Layers) {
            // The row depends on the mirror side, which a point without
            // scanner information does not tell.
            const ScannerInfo* info = m_scan->getScannerInfoByScanPoint(point);
            if (info == nullptr) {
                return m_groundColor;
            }
            if (info->isRearMirrorSide()) {
                layer += 4;
            }
        }
        return tableEntry(layer, point.getSubchannel());
    }
    case ScanPreprocessing:
        // The order of these tests is the priority, and a flag counts only while its switch is on.
        // A point marked as both ground and dirt is drawn as dirt when ground is switched off and
        // dirt is on.
        if (point.isGround() && m_showGround) {
            return m_groundColor;
        }
        if (point.isBackground() && m_showBackground) {
            return m_scanBackgroundColor;
        }
        if (point.isReflector() && m_showReflector) {
            return m_reflectorColor;
        }
        if (point.isDirt() && m_showDirt) {
            return m_dirtColor;
        }
        if (point.isRain() && m_showRain) {
            return m_rainColor;
        }
        // Reached only when no enabled flag above matched. Ground points are excluded, so with
        // their switch off they can end in the relevant colour, but not in the clutter colour.
        if (!point.isGround() && !point.isValid() && m_showClutter) {
            return m_clutterColor;
        }
        return m_relevantColor;
    case ScanSegments:
        return point.getSegmentId() == 0xFFFF ? m_groundColor : getSegmentIdColor(point.getSegmentId());
    case ScanDeviceId:
        return getDeviceIDColor(point.getDeviceID());
    case ScanThreshold:
        return point.isThresholdSwitching() ? m_thresholdSwitchingColor : m_thresholdNormalColor;
    case ScanTransparency:
        return getScanPointTransparentColor(point.getChannel(), point.isTransparent());
    case ScanMirrorSide:
        return getScanPointMirrorSideColor(point);
    // ScanOff has no case of its own and ends here.
    default:
        return m_groundColor;
    }
}

// The low three bits choose one of eight hues in steps of 45 degrees, so IDs 3 and 11 both get hue
// 135.
QColor ColorMapper::getSegmentIdColor(UINT16 segmentId) const
{
    return QColor::fromHsv(((segmentId & 7) * 360) / 8, 170, 170, 255);
}

// Classes are spread over twelve hues, 30 degrees apart, and IDs over eight, 45 degrees apart:
// class 5 gives hue 150, object ID 5 gives 225.
QColor ColorMapper::getObjectIdColor(UINT16 objectId, Object::ObjectClassification classification) const
{
    const int hue = m_objectColorFromClassification ? ((static_cast<int>(classification) % 12) * 360) / 12
                                                    : ((objectId & 7) * 360) / 8;
    return QColor::fromHsv(hue, 255, 255, 255);
}

bool ColorMapper::isPassingObjectFilter(Object::ObjectClassification classification) const
{
    if (!m_objectFilterEnabled) {
        return true;
    }
    // Classes outside 0 to 11 share bit 0 with class 0, which also keeps the shift below within
    // the 32-bit mask.
    int value = static_cast<int>(classification);
    if (value > 11 || value < 0) {
        value = 0;
    }
    return (m_objectFilterFlags & (1u << value)) != 0;
}

// Numbers devices from 1 in the order they are first seen, so a device's colour depends on that
// order and on resetDeviceIdHash(). The first device takes row 1, the eighth wraps to row 0 and
// the ninth shares row 1.
const QColor& ColorMapper::getDeviceIDColor(UINT8 deviceId)
{
    auto it = m_deviceIdHash.find(deviceId);
    if (it == m_deviceIdHash.end()) {
        it = m_deviceIdHash.insert(deviceId, static_cast<int>(m_deviceIdHash.size()) + 1);
    }
    return (*m_currentLayerEchoColors)[it.value() % kLayers][0];
}

bool ColorMapper::isPassingLayerEchoFilter(const ScanPoint& point) const
{
    if (!m_layerEchoFilterEnabled) {
        return true;
    }
    const int limit = m_show8LayerScanner ? 8 : 4;
    if (point.getChannel() >= limit || point.getSubchannel() > 3) {
        return false;
    }
    // Four bits per layer, one for each echo: channel 5 with subchannel 2 tests bit 22. The limits
    // above keep the highest bit at 31, the last one in the mask.
    const int bit = point.getChannel() * 4 + point.getSubchannel();
    return (m_layerEchoMask >> bit & 1u) != 0;
}

// One matching switch is enough, so a point that is both ground and valid passes if either is on.
// The rain, dirt, background and reflector switches affect colours only, not this filter.
bool ColorMapper::isPassingProcessingFlagFilter(const ScanPoint& point) const
{
    return (point.isGround() && m_showGround) || (point.isValid() && m_showValid) ||
           (!point.isGround() && !point.isValid() && m_showClutter);
}

bool ColorMapper::isPassingFilters(const ScanPoint& point) const
{
    if (point.isTransparent() && m_hideTransparentEchoes) {
        return false;
    }
    return isPassingProcessingFlagFilter(point) && isPassingLayerEchoFilter(point);
}

void ColorMapper::sl_settingsUpdated(QSettings* settings)
{
    if (settings == nullptr) {
        return;
    }
    const QSettings& store = *settings;
    m_showValid = readSettingsFlag(store, "view3d/scanValid");
    m_showRain = readSettingsFlag(store, "view3d/scanRain");
    m_showDirt = readSettingsFlag(store, "view3d/scanDirt");
    m_showGround = readSettingsFlag(store, "view3d/scanGround");
    m_showBackground = readSettingsFlag(store, "view3d/scanBackground");
    m_showReflector = readSettingsFlag(store, "view3d/scanReflector");
    m_showClutter = readSettingsFlag(store, "view3d/scanClutter");
    m_hideTransparentEchoes = readSettingsFlag(store, "view3d/hideTransparentEchoes");
    m_layerEchoFilterEnabled = readSettingsFlag(store, "view3d/scanLayerEchoMatrixEnabled");
    m_layerEchoMask = readSettingsBits(store, "view3d/scanLayerEchoMatrix");
    const int mode = readSettingsKeyword(store, "view/scan", kColorMapperModeWords);
    // An unknown word gives -1 and keeps the previous mode.
    if (mode >= 0) {
        m_scanMode = mode;
    }
    m_scanPointSize = readSetting(store, "view3d/scanPointSize").toInt();
    m_objectColorFromClassification = readSettingsFlag(store, "view3d/objectColorFromClassification");
    m_objectFilterEnabled = readSettingsFlag(store, "view3d/enableObjectFilter");
    m_objectFilterFlags = readSettingsBits(store, "view3d/objectFilterFlags");
    // Taken with the 8-layer state that the last scan left.
    m_deinterlace =
        readSetting(store, "view/deinterlaceMethod").toString() != QLatin1String("None") && m_show8LayerScanner;
}

} // namespace vard::research
