// The OpenGL scene of the 3D view (compatibility profile, OpenGL 1.x display
// lists). A frame handed to the widget is compiled into a fixed block of 23
// display lists when the widget is rebuilt; a paint only sets up the camera
// and calls the lists in a fixed order, then lets the painters draw.
//
// The camera: a scene point p is drawn at
// scale(s) . translate(transX, transY, -10) . Rx . Ry . Rz . p under an
// orthographic projection of half height 1 (the aspect ratio widens it), so
// at the start (view from above, transY -100, scale 0.01) a point 100 m
// ahead is at the centre of the view.
//
// Every list and texture lives in the widget's current context: a widget
// moved into another top-level window gets a new context, and initializeGL
// then makes all of them anew. GL calls outside initializeGL, resizeGL and
// paintGL make the context current first.
#pragma once

#include "research/Frame.hpp"
#include "research/Point2D.hpp"
#include "research/Scan.hpp"
#include "research/VehicleStateBasic.hpp"

#include <QColor>
#include <QList>
#include <QOpenGLWidget>
#include <QString>
#include <QStringList>

#include <boost/circular_buffer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <vector>

class LabeledObjectMap;
class Painter;
class QSettings;

namespace vard::research {
class ColorMapper;
class ScanPoint;
class Serializable;
} // namespace vard::research

class GLWidget2 : public QOpenGLWidget
{
    Q_OBJECT

public:
    enum PlaneMode { PlaneTop = 0, PlaneSide = 1, PlaneBottom = 2 };
    enum GridMode { GridNone = 0, GridPolar = 1, GridPolarWithLabels = 2, GridCartesian = 3, GridCartesianWithLabels = 4 };
    enum ScanEPWMode { EPWFull = 0, EPWHalf = 1 };
    enum ObjectVelVectorsMode { VelVectorsOff = 0, VelVectorsAbsolute = 1, VelVectorsRelative = 2 };
    enum ListOffset {
        ListScan = 1,
        ListObjects = 2,
        ListRuler = 4,
        ListGrid = 5,
        ListAxes = 6,
        ListSegments = 7,
        ListDebug = 8,
        ListLabeledObjects = 10,
        ListSelectedLabeledObjects = 11,
        ListPlacementRect = 12,
        ListGridMap0 = 13,
        ListGridMap1 = 14,
        ListGridMap2 = 15,
        ListScannerAngleLines = 16,
        ListOnlineMap = 17,
        ListVehicle = 18,
        ListTrajectory = 19,
        ListAfterGlow = 20,
        ListPointCloud = 21,
        ListCount = 23
    };
    static constexpr int kTextureCount = 3;
    static constexpr double m_footFactor = 0.3048;
    static constexpr double m_mileFactor = 1609.344;

    using FramePtr = boost::shared_ptr<const vard::research::Frame>;
    using SerializablePtr = boost::shared_ptr<const vard::research::Serializable>;

    // The 2D extent of the drawn points.
    class PointArea
    {
    public:
        explicit PointArea(float r);
        void update(float x, float y);
        void normalize();
        bool hasUpdated() const { return m_updated; }
        const vard::research::Point2D& getViewMin() const { return m_viewMin; }
        const vard::research::Point2D& getViewMax() const { return m_viewMax; }

    private:
        vard::research::Point2D m_viewMin;
        vard::research::Point2D m_viewMax;
        bool m_updated = false;
    };

    // One record of the after-glow: the vehicle state and a copy of the scan.
    struct AfterGlowData {
        AfterGlowData();
        AfterGlowData(const vard::research::VehicleStateBasic& state, const vard::research::Scan& scanCopy);
        vard::research::VehicleStateBasic vehicleState;
        vard::research::Scan scan;
    };
    using AfterGlowBuffer = boost::circular_buffer<AfterGlowData>;

    // A text gathered while the lists are compiled; window position in
    // pixels, drawn in its colour.
    struct SceneText {
        int x;
        int y;
        QString text;
        QColor color;
    };

    // Every drawing option with its value after construction.
    struct Options {
        bool showEPW = false;
        ScanEPWMode epwMode = EPWFull;
        bool laserBeams = false;
        bool scannerAngleLines = true;
        bool timestamps = false;
        bool afterGlow = false;
        unsigned short afterGlowSize = 15;
        ObjectVelVectorsMode objectVelVectors = VelVectorsAbsolute;
        bool objectContours = false;
        bool objectBoundingBox = false;
        bool objectBox = false;
        bool objectBoxDirection = false;
        bool annotationsId = false;
        bool annotationsVabs = false;
        bool annotationsVx = false;
        bool annotationsVy = false;
        bool annotationsClassification = false;
        bool annotationsClassificationQuality = false;
        bool annotationsAge = false;
        unsigned int minObjectAge = 0;
        bool object3DModels = false;
        bool segmentBoxes = false;
        bool labeledObjects = false;
        bool debugElements = false;
        bool logAllGroups = true;
        bool occupancyGrid = false;
        bool freeSpaceMap = false;
        bool groundMap = false;
        bool onlineMap3D = false;
        bool layerLegend = false;
        bool globalView = false;
        GridMode gridMode = GridPolarWithLabels;
        PlaneMode planeMode = PlaneTop;
        bool metricUnits = true;
        QString unitSuffix = QStringLiteral("m");
        int fontSize = 11;
        bool labelingEnabled = false;
        QColor backgroundColor = Qt::black;
        QColor gridColor = QColor::fromCmykF(0, 0, 0, 0.44921875f);
        QColor rulerColor = QColor(202, 3, 3);
        double rulerX1 = 0;
        double rulerY1 = 0;
        double rulerX2 = 0;
        double rulerY2 = 0;
        double drawingRange = 400;
    };

    GLWidget2(vard::research::ColorMapper* colorMapper, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~GLWidget2() override;

    // Before the QApplication: every context a compatibility-profile one
    // with a depth buffer, all of them shared.
    static void setDefaultSurfaceFormat();

    QSize sizeHint() const override { return {640, 400}; }
    QSize minimumSizeHint() const override { return {100, 100}; }

    // --- frames, messages, settings ----------------------------------------------
    void newFrame(const FramePtr& frame);
    void setCurrentFrame(const FramePtr& frame);
    FramePtr getCurrentFrame() const;
    void newMessage(const SerializablePtr& message, unsigned char deviceId);
    bool isInterestedInType(vard::research::DataType type) const;
    void settingsUpdated(QSettings* settings);
    // Compiles the static (option) and dynamic (frame) lists under the frame
    // lock, then schedules a paint. Before the first initializeGL the lists
    // are compiled there.
    void rebuild(bool staticLists, bool dynamicLists);
    void reset();
    void addPainter(Painter* painter);

    // --- options ----------------------------------------------------------------------
    const Options& getOptions() const { return m_options; }
    void setShowEPW(bool on) { m_options.showEPW = on; }
    void setEPWMode(ScanEPWMode mode) { m_options.epwMode = mode; }
    void setShowScannerAngleLines(bool on) { m_options.scannerAngleLines = on; }
    void setShowTimestamp(bool on) { m_options.timestamps = on; }
    void setShowGlobalView(bool on) { m_options.globalView = on; }
    void setShowObjectContours(bool on) { m_options.objectContours = on; }
    void setShowObjectBoundingBox(bool on) { m_options.objectBoundingBox = on; }
    void setShowObjectBox(bool on) { m_options.objectBox = on; }
    void setShowObjectBoxDirection(bool on) { m_options.objectBoxDirection = on; }
    void setShowObjectVelVectors(ObjectVelVectorsMode mode) { m_options.objectVelVectors = mode; }
    void setShowObjectAnnotationsId(bool on) { m_options.annotationsId = on; }
    void setShowObjectAnnotationsVabs(bool on) { m_options.annotationsVabs = on; }
    void setShowObjectAnnotationsVx(bool on) { m_options.annotationsVx = on; }
    void setShowObjectAnnotationsVy(bool on) { m_options.annotationsVy = on; }
    void setShowObjectAnnotationsClassification(bool on) { m_options.annotationsClassification = on; }
    void setShowObjectAnnotationsClassificationQuality(bool on) { m_options.annotationsClassificationQuality = on; }
    void setShowObjectAnnotationsAge(bool on) { m_options.annotationsAge = on; }
    void setShowDebugElements(bool on) { m_options.debugElements = on; }
    void setShowLabeledObjects(bool on) { m_options.labeledObjects = on; }
    void setShowLayerLegend(bool on) { m_options.layerLegend = on; }
    void setMinObjectAge(unsigned int age) { m_options.minObjectAge = age; }
    void setGridMode(GridMode mode) { m_options.gridMode = mode; }
    void setGridColor(const QColor& color) { m_options.gridColor = color; }
    void setLogAllGroups(bool on) { m_options.logAllGroups = on; }
    void setShowSegmentBoxes(bool on);
    void setShowOnlineMap3D(bool on);
    void showOccupancyGrid(bool on);
    void showFreeSpaceMap(bool on);
    void showGroundMap(bool on);
    void setShowAfterGlow(bool on);
    void setAfterGlowSize(unsigned short size);
    void setBackgroundColor(const QColor& color);
    const QColor& getBackgroundColor() const { return m_options.backgroundColor; }
    void setPlaneMode(PlaneMode mode);
    void setRuler(double x1, double y1, double x2, double y2);
    void setUnitMetricFlag(bool metric);
    // Takes effect for the scene font at the next initialisation.
    void setFontSize(int size) { m_options.fontSize = size; }
    void setLabelingEnabled(bool on) { m_options.labelingEnabled = on; }
    bool isLabelingEnabled() const { return m_options.labelingEnabled; }
    void setCurrentLabeledObjectMap(LabeledObjectMap* map) { m_labeledObjectMap = map; }

    void addLoggedGroup(const QString& group);
    void delLoggedGroup(const QString& group);
    void clearLoggedGroups() { m_loggedGroups.clear(); }
    const QStringList& getLoggedGroups() const { return m_loggedGroups; }
    void addSeenGroup(const QString& group);

    // --- camera -----------------------------------------------------------------------
    bool zoomin();
    bool zoomout();
    void autofocus();
    void setScale(double scale) { m_scale = scale; }
    double getScale() const { return m_scale; }
    void refocus();

    // --- inspection -------------------------------------------------------------------
    // How often the dynamic lists were compiled.
    int getDynamicRebuilds() const { return m_dynamicRebuilds; }
    int getScanListCompilations() const { return m_scanCompilations; }
    const AfterGlowBuffer& getAfterGlowBuffer() const { return m_afterGlow; }
    PointArea getPointArea() const;
    const QList<SceneText>& getSceneTexts() const { return m_sceneTexts; }
    // The first GL error seen since the last call (GL_NO_ERROR when none).
    unsigned int takeGlError();

signals:
    void sig_encounteredGroup(QString group);

public slots:
    void sl_laser(bool on) { m_options.laserBeams = on; }
    void sl_refocus() { refocus(); }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void releaseGL();
    void deleteList(int offset);
    void switchGridMap(bool& option, bool on, int layer);
    void rebuildStaticLists();
    void rebuildDynamicLists(bool appendAfterGlow);
    void generateScanGlList(unsigned int list, const vard::research::Scan* scan);
    void generateScannerAngleLines(const vard::research::Scan* scan);
    void generateAfterglowGlList(const vard::research::VehicleStateBasic* current);
    void compileEmpty(int offset);
    void addText(int x, int y, const QString& text, const QColor& color);
    void pushColor(std::vector<unsigned char>& colors, const QColor& color);
    void drawArrays(unsigned int primitive, const std::vector<float>& vertices,
                    const std::vector<unsigned char>& colors);
    void traceNoScannerInfoForBeam(const vard::research::ScanPoint& point);
    void noteGlError();

    vard::research::ColorMapper* m_colorMapper;
    mutable std::mutex m_frameMutex;
    FramePtr m_currentFrame;
    Options m_options;
    double m_rotX = 0;
    double m_rotY = 0;
    double m_rotZ = 90;
    double m_transX = 0;
    double m_transY = -100;
    double m_scale = 0.01;
    double m_aspect = 1.0;
    double m_viewHalfHeight = 1.0;
    unsigned int m_listBase = 0;
    unsigned int m_textures[kTextureCount] = {0, 0, 0};
    bool m_textureDefined[kTextureCount] = {false, false, false};
    bool m_glInitialized = false;
    int m_contextsMade = 0;
    QMetaObject::Connection m_contextConnection;
    QList<SceneText> m_sceneTexts;
    QList<SceneText> m_localTexts;
    AfterGlowBuffer m_afterGlow;
    vard::research::VehicleStateBasic m_referenceState;
    bool m_referenceSet = false;
    mutable std::mutex m_pointAreaMutex;
    PointArea m_pointArea;
    // The previous scan of an 8-layer scanner, merged with the next one.
    std::unique_ptr<vard::research::Scan> m_previousScan;
    vard::research::Scan m_incomingScan;
    boost::posix_time::ptime m_noScannerInfoTraced;
    unsigned short m_highlightedObject = 0;
    QStringList m_loggedGroups;
    QStringList m_seenGroups;
    LabeledObjectMap* m_labeledObjectMap = nullptr;
    QList<Painter*> m_painters;
    unsigned char m_onlineMapValues[100];
    // Reused arrays: points and lines are filled here and drawn with one
    // glDrawArrays, nothing allocated per point.
    std::vector<float> m_pointVertices;
    std::vector<unsigned char> m_pointColors;
    std::vector<float> m_lineVertices;
    std::vector<unsigned char> m_lineColors;
    int m_dynamicRebuilds = 0;
    int m_scanCompilations = 0;
    unsigned int m_glError = 0;
};
