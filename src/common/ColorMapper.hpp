// The display colours of scan points, segments, objects and devices, and the
// filters that decide which points and objects are drawn. It is configured
// through the settings store only: every settings broadcast re-reads its
// keys. The controller owns one and every view colours with it.
#pragma once

#include "research/data/Object.hpp"
#include "research/runtime/Types.hpp"

#include <QColor>
#include <QHash>
#include <QObject>

#include <array>

class QSettings;

namespace vard::research {

class Scan;
class ScanPoint;

class ColorMapper : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLayers = 8;
    static constexpr int kEchoes = 4;

    enum ScanMode {
        ScanOff = 0,
        ScanLayers = 1,
        ScanPreprocessing = 2,
        ScanSegments = 3,
        ScanDeviceId = 4,
        ScanThreshold = 5,
        ScanTransparency = 6,
        ScanMirrorSide = 7
    };

    ColorMapper();

    // Selects the layer table for the scan's points; null only clears the scan.
    void setScan(const Scan* scan);
    QColor getScanPointColor(const ScanPoint& point);
    // Entries outside the table give the ground colour.
    const QColor& getScanPointColor(UINT16 layer, UINT16 echo) const;
    const QColor& getScanPointTransparentColor(UINT16 layer, bool transparent) const;
    const QColor& getScanPointMirrorSideColor(const ScanPoint& point) const;
    QColor getSegmentIdColor(UINT16 segmentId) const;
    QColor getObjectIdColor(UINT16 objectId, Object::ObjectClassification classification) const;
    bool isPassingObjectFilter(Object::ObjectClassification classification) const;
    const QColor& getDeviceIDColor(UINT8 deviceId);
    void resetDeviceIdHash() { m_deviceIdHash.clear(); }

    bool isPassingLayerEchoFilter(const ScanPoint& point) const;
    bool isPassingProcessingFlagFilter(const ScanPoint& point) const;
    bool isPassingFilters(const ScanPoint& point) const;

    const QColor& getRelevantColor() const { return m_relevantColor; }
    const QColor& getRainColor() const { return m_rainColor; }
    const QColor& getDirtColor() const { return m_dirtColor; }
    const QColor& getGroundColor() const { return m_groundColor; }
    const QColor& getScanBackgroundColor() const { return m_scanBackgroundColor; }
    const QColor& getReflectorColor() const { return m_reflectorColor; }
    const QColor& getClutterColor() const { return m_clutterColor; }
    const QColor& getMirrorFrontColor() const { return m_mirrorFrontColor; }
    int getScanPointSize() const { return m_scanPointSize; }
    int getScanMode() const { return m_scanMode; }
    bool deinterlaceLastPreviousScan() const { return m_deinterlace; }
    bool getShow8LayerScanner() const { return m_show8LayerScanner; }
    bool isObjectColorFromClassification() const { return m_objectColorFromClassification; }
    // The processing-flag switches ("view3d/scanValid" to "view3d/scanClutter"):
    // valid, rain, dirt, ground, background, reflector, clutter.
    std::array<bool, 7> getProcessingSwitches() const
    {
        return {m_showValid, m_showRain, m_showDirt, m_showGround, m_showBackground, m_showReflector, m_showClutter};
    }

public slots:
    void sl_settingsUpdated(QSettings* settings);

private:
    using LayerEchoTable = QColor[kLayers][kEchoes];

    const QColor& tableEntry(int layer, int echo) const;

    QColor m_relevantColor;
    QColor m_mirrorFrontColor;
    QColor m_rainColor;
    QColor m_dirtColor;
    QColor m_groundColor;
    QColor m_scanBackgroundColor;
    QColor m_reflectorColor;
    QColor m_clutterColor;
    QColor m_thresholdNormalColor;
    QColor m_thresholdSwitchingColor;
    LayerEchoTable m_layerEchoColors4;
    LayerEchoTable m_layerEchoColors8;
    bool m_showValid = false;
    bool m_showRain = false;
    bool m_showDirt = false;
    bool m_showGround = false;
    bool m_showBackground = false;
    bool m_showReflector = false;
    bool m_showClutter = false;
    bool m_hideTransparentEchoes = false;
    bool m_layerEchoFilterEnabled = false;
    UINT32 m_layerEchoMask = 0;
    int m_scanPointSize = 4;
    int m_scanMode = ScanLayers;
    bool m_objectColorFromClassification = false;
    bool m_objectFilterEnabled = false;
    UINT32 m_objectFilterFlags = 0xFFFFFFFFu;
    QHash<UINT8, int> m_deviceIdHash;
    const Scan* m_scan = nullptr;
    bool m_deinterlace = false;
    const LayerEchoTable* m_currentLayerEchoColors = &m_layerEchoColors4;
    bool m_show8LayerScanner = false;
    bool m_scanHas8Layers = false;
};

} // namespace vard::research
