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

#include "research/recording/Frame.hpp"
#include "research/gridmap/OnlineMap3D.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/data/Scan.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include "scene/GL3DModel.hpp"
#include "scene/SceneFont.hpp"

#include <QColor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QList>
#include <QMatrix4x4>
#include <QOpenGLWidget>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <boost/circular_buffer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class LabeledObjectMap;
class Painter;
class QSettings;
class QShortcut;
class QWheelEvent;

namespace vard::research {
class ColorMapper;
class GL3DModel;
class LabeledObject;
class LabeledObjectList;
class LogMsg;
class ObjectList;
class Polygon2D;
class ScanPoint;
class SegmentList;
class Serializable;
namespace gridmap {
class FreeSpaceMap;
class GridMapChar;
class GroundMap;
class OccupancyGridMap;
class OnlineMap3D;
} // namespace gridmap
} // namespace vard::research

class GLWidget2 : public QOpenGLWidget
{
    Q_OBJECT

public:
    enum PlaneMode { PlaneTop = 0, PlaneSide = 1, PlaneBottom = 2 };
    enum GridMode { GridNone = 0, GridPolar = 1, GridPolarWithLabels = 2, GridCartesian = 3, GridCartesianWithLabels = 4 };
    enum ScanEPWMode { EPWFull = 0, EPWHalf = 1 };
    enum ObjectVelVectorsMode { VelVectorsOff = 0, VelVectorsAbsolute = 1, VelVectorsRelative = 2 };
    enum MoveMode {
        MoveIdle = 0,
        MoveView = 1,
        MoveObject = 2,
        ResizeObjectHeight = 3,
        ResizeObjectWidth = 4,
        ResizeObjectCorner = 5,
        RotateObject = 6,
        PlaceObject = 7,
        PlaceRect = 8
    };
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
        // The beam and echo-width lines of the scan and of the point cloud,
        // drawn after the points of their vertex buffers.
        ListScanLines = 22,
        ListPointCloudLines = 23,
        ListCount = 24
    };
    static constexpr int kTextureCount = 3;
    static constexpr double m_footFactor = 0.3048;
    static constexpr double m_mileFactor = 1609.344;
    // The largest grid-map row that is drawn; larger maps are refused.
    static constexpr int kMaxGridMapCells = 4096;
    // The path of the scene font in the program's resources.
    static const char* const kFontResource;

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

    // One text to draw: at a window position in pixels (x to the right, y
    // downwards) or at a scene position in metres, in its own colour.
    class Text
    {
    public:
        Text(int x, int y, const QString& text, const QColor& color);
        Text(double x, double y, double z, const QString& text, const QColor& color);
        Text(const Text&) = default;
        Text& operator=(const Text&) = default;

        int getWidgetX() const { return m_widgetX; }
        int getWidgetY() const { return m_widgetY; }
        double getSceneX() const { return m_sceneX; }
        double getSceneY() const { return m_sceneY; }
        double getSceneZ() const { return m_sceneZ; }
        bool useSceneCoords() const { return m_useSceneCoords; }
        const QString& getString() const { return m_string; }
        const QColor& getColor() const { return m_color; }

    private:
        bool m_useSceneCoords;
        int m_widgetX = 0;
        int m_widgetY = 0;
        double m_sceneX = 0;
        double m_sceneY = 0;
        double m_sceneZ = 0;
        QString m_string;
        QColor m_color;
    };

    // Triangles of the online 3D map, batched for vertex arrays: up to 100
    // triangles, each with its normal and colour repeated for its three
    // vertices. A flush draws the batch (into the list being compiled).
    class TriangleCache
    {
    public:
        static constexpr int kCapacity = 100;
        void reset() { count = 0; }
        void addTriangle(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy, float cz,
                         float nx, float ny, float nz, const QColor& colour);
        void flush();

        float vertices[kCapacity][9];
        float normals[kCapacity][9];
        float colours[kCapacity][9];
        int count = 0;
        // Triangles added and draw calls made since the last resetCounters.
        int trianglesAdded = 0;
        int drawCalls = 0;
        void resetCounters() { trianglesAdded = drawCalls = 0; }
    };

    // One text of a legend as it was drawn last, at its window position.
    struct LegendText {
        int x;
        int y;
        QString text;
        QColor color;
    };
    // The legend swatch: a filled square (END OF PROOF).
    static const QChar kLegendSwatch;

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
    // Before the first initialisation only stored; after it the glyphs are
    // made anew at once.
    void setFontSize(int size);
    void setLabelingEnabled(bool on);
    bool isLabelingEnabled() const { return m_options.labelingEnabled; }
    // Without a map (the labels were reset) the label being edited is
    // forgotten: it lived in a map that may be gone.
    void setCurrentLabeledObjectMap(LabeledObjectMap* map)
    {
        if (map == nullptr) {
            m_currentLabeledObject = nullptr;
            m_pendingLabeledObjectId = 0;
        }
        m_labeledObjectMap = map;
    }
    LabeledObjectMap* getCurrentLabeledObjectMap() const { return m_labeledObjectMap; }

    void addLoggedGroup(const QString& group);
    void delLoggedGroup(const QString& group);
    void clearLoggedGroups() { m_loggedGroups.clear(); }
    const QStringList& getLoggedGroups() const { return m_loggedGroups; }
    void addSeenGroup(const QString& group);
    // Whether a debug shape is drawn by its group; a group seen for the
    // first time is reported (sig_encounteredGroup).
    bool acceptDebugShape(const vard::research::LogMsg& shape);

    // --- texts ------------------------------------------------------------------------
    void addText(int x, int y, const QString& text, const QColor& color);
    void addText(double x, double y, double z, const QString& text, const QColor& color);
    void addTextLocal(double x, double y, double z, const QString& text, const QColor& color);
    void addTextLocal(int x, int y, const QString& text, const QColor& color);
    void clearTextList();
    // A length for the scene: no decimals when it is whole, else one, with
    // the unit suffix; a decimal comma in metric mode.
    QString num(double v) const;
    // Draws an 8-bit text with the scene font at a scene position, in the
    // current colour. Bytes of 128 and above draw nothing. GL context current.
    void print(double x, double y, double z, const char* text);
    bool isFontInitialized() const { return m_fontInitialized; }
    const freetype::font_data& getFont() const { return m_font; }

    // --- step sizes and drawing primitives -------------------------------------------
    double getStepSize() const;
    double getLocalizedStepSize() const;
    void plotLabeledObject(const vard::research::LabeledObject* object, bool unused, const QColor& fill,
                           const QColor& nose);
    void plotCylinder(double x, double y, double angle, double rx, double ry, double height);
    // A line strip around (cx, cy) from `start` through `arc` radians.
    void drawArc(double cx, double cy, double r, double z, double start, double arc, int segments);

    // --- camera -----------------------------------------------------------------------
    bool zoomin();
    bool zoomout();
    void autofocus();
    void setScale(double scale) { m_scale = scale; }
    double getScale() const { return m_scale; }
    void refocus();
    double getRotX() const { return m_rotX; }
    double getRotY() const { return m_rotY; }
    double getRotZ() const { return m_rotZ; }
    double getTransX() const { return m_transX; }
    double getTransY() const { return m_transY; }
    // The camera as the paint applies it, computed here (not read back from GL).
    QMatrix4x4 getModelViewMatrix() const;
    QMatrix4x4 getProjectionMatrix() const;
    // The viewport in device pixels.
    QRect getDeviceViewport() const;
    // The scene point under a window position (logical pixels): (x, y) on the
    // plane z = 0 in plane modes 0 and 2, (z, y) on the plane x = 0 in mode 1.
    void translateWinCoords(int x, int y, double& sx, double& sy) const;

    // --- interaction ------------------------------------------------------------------
    void handleMousePressEvent(QMouseEvent* event);
    void handleMouseMoveEvent(QMouseEvent* event);
    void handleMouseReleaseEvent(QMouseEvent* event);
    void handleKeyPressEvent(QKeyEvent* event);
    void handleKeyReleaseEvent(QKeyEvent* event);
    void setMoveMode(MoveMode mode);
    MoveMode getMoveMode() const { return m_moveMode; }
    void enterObjectPlacementMode(int id);
    void leaveObjectPlacementMode();
    void enterRectPlacementMode();
    void leaveRectPlacementMode();
    void setCurrentLabeledObject(vard::research::LabeledObject* object, bool force);
    vard::research::LabeledObject* getCurrentLabeledObject() const { return m_currentLabeledObject; }
    void labeledObjectUpdated(int id);
    void labeledObjectSelected(int id, bool replace);
    const QList<int>& getSelectedLabeledObjectIds() const { return m_selectedLabeledObjectIds; }
    void determineCursorType(QMouseEvent* event);
    void calculateDistanceFromCenterOfLabeledObject(const vard::research::LabeledObject* object, double x, double y,
                                                    double& lx, double& ly) const;
    void moveLabeledObjectAlongXBy(vard::research::LabeledObject* object, double d);
    QRectF getViewport() const;
    unsigned short getClickedObjectId() const { return m_highlightedObject; }
    // The keys the label tool takes over while labelling (none until one is set).
    void setLabelToolKeys(std::function<bool(int)> listensToKey) { m_labelToolKeys = std::move(listensToKey); }
    // Of all scenes, the one whose label keys act: the one focused or used last.
    bool hasActiveLabelKeys() const;
    // Makes this scene's label keys the ones that act.
    void activateLabelKeys();

    // --- inspection -------------------------------------------------------------------
    // How often the dynamic lists were compiled.
    int getDynamicRebuilds() const { return m_dynamicRebuilds; }
    int getScanListCompilations() const { return m_scanCompilations; }
    const AfterGlowBuffer& getAfterGlowBuffer() const { return m_afterGlow; }
    PointArea getPointArea() const;
    const QList<Text>& getSceneTexts() const { return m_sceneTexts; }
    const QList<Text>& getLocalTexts() const { return m_localTexts; }
    // The display list of a block offset (0 before the first initialisation).
    unsigned int getListName(int offset) const { return m_listBase != 0 ? m_listBase + offset : 0; }
    unsigned int getTextureName(int layer) const { return m_textures[layer]; }
    // The first GL error seen since the last call (GL_NO_ERROR when none).
    unsigned int takeGlError();
    // The triangle batches of the last online-map list.
    const TriangleCache& getTriangleCache() const { return m_triangleCache; }
    // The texts of the legend drawn by the last paint (none when no legend).
    const std::vector<LegendText>& getLegendTexts() const { return m_legendTexts; }
    // The model drawn for the own vehicle, and the widget's own models.
    vard::research::GL3DModel* getSelectedModel() const { return m_selectedModel; }
    vard::research::GL3DModel* getOwnVehicleModel() const { return m_ownVehicleModel.get(); }

    // --- online 3D map and legends (SceneOnlineMap.cpp, SceneLegends.cpp) ------------
    // Compiles the online-map list; null or a map without cells compiles it empty.
    void generateOnlineMap3D(const vard::research::gridmap::OnlineMap3D* map);
    static QColor calcQColorFrom3Cells(const vard::research::gridmap::OnlineMap3D::CellValType* c1,
                                       const vard::research::gridmap::OnlineMap3D::CellValType* c2,
                                       const vard::research::gridmap::OnlineMap3D::CellValType* c3,
                                       bool byAttributes, const vard::research::gridmap::OnlineMap3D* map);
    void printLayerLegend();
    void printTransparencyLegend();
    void printProcessingLegend();
    void printMirrorSideLegend();

signals:
    void sig_toolMouseEvent(QMouseEvent* ev);
    void sig_toolKeyEvent(QKeyEvent* ev);
    void sig_mouseClicked(int button, double x, double y, double z);
    void sig_objectClicked(int objId);
    void sig_segmentClicked(int objId);
    void sig_encounteredGroup(QString gr);
    void sig_labeledObjectUpdated(int objId);
    void sig_labeledObjectSelected(int objId, bool replace);
    void sig_leaveObjectPlacementMode();
    void sig_labelWidget_keyPressed(int key);
    void sig_leaveRectPlacementMode(bool aborted, double x1, double y1, double x2, double y2);
    void sig_labeledObjectMoved(int objId, double dx, double dy);

public slots:
    void sl_cup() { m_transY -= 10; }
    void sl_cdown() { m_transY += 10; }
    void sl_cleft() { m_transX += 10; }
    void sl_cright() { m_transX -= 10; }
    void sl_cesc() {}
    void sl_laser(bool on) { m_options.laserBeams = on; }
    void sl_refocus() { refocus(); }
    void sl_labelKey_WidthIncr();
    void sl_labelKey_WidthDecr();
    void sl_labelKey_HeightIncr();
    void sl_labelKey_HeightDecr();
    void sl_labelKey_RotIncr();
    void sl_labelKey_RotDecr();
    void sl_labelKeys(int key);
    void sl_setSelectedModel(vard::research::GL3DModel* model);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // --- texts and font (SceneTexts.cpp) ---
    void initFont();
    void finiFont();
    void redrawTexts();
    void redrawTextsLocal();
    void drawText(const Text& text);
    // The GL state of scene texts, set once for a run of texts.
    void beginTextState();
    void endTextState();
    void drawGridLabels();
    void paintWindowTexts();
    // --- objects, segments, labels (SceneObjects.cpp) ---
    void generateObjectGlList(const vard::research::ObjectList* list);
    void generateSegmentsGlList(const vard::research::SegmentList* list);
    void generateLabeledObjectGlList(LabeledObjectMap* map);
    void generateLabeledObjectGlList(const vard::research::LabeledObjectList* list);
    void generateCurrentLabeledObjectGlList();
    void plotLabel(const vard::research::LabeledObject& object, bool selected);
    // Both label lists and their texts, from the map or else the frame's labels.
    void regenerateLabelLists(const FramePtr& frame);
    void drawWireBox(double x, double y, double angle, double length, double width, double height, bool direction);
    void drawPrism(double x, double y, double angle, const vard::research::Polygon2D& polygon, double height,
                   unsigned int mode);
    // --- grid, axes, vehicle, debug shapes, grid maps (SceneGrid.cpp) ---
    void generateAxesGlList();
    void generateGridGlList();
    void generateRulerGlList();
    void generateVehicleStateGlList(const vard::research::VehicleStateBasic* state);
    void generateTrajectoryGlList(const vard::research::VehicleStateBasic* state);
    void generateDebugElementsGlList(const std::vector<const vard::research::LogMsg*>& messages);
    void generateGridMaps(const vard::research::gridmap::OccupancyGridMap* occupancy,
                          const vard::research::gridmap::GroundMap* ground,
                          const vard::research::gridmap::FreeSpaceMap* freeSpace);
    void generateGridMap(const vard::research::gridmap::GridMapChar* map, unsigned int list, unsigned int texture,
                         double z, bool& textureDefined, const QColor& colour, bool luminance);
    void checkGlError(const char* where);
    // --- navigation (SceneNavigation.cpp) ---
    void generateRectGlList();
    void createLabelKeys();
    void releaseLabelKeys();
    // What QPainter leaves behind is undone before fixed-function drawing.
    void restoreFixedFunctionState();
    bool labelKeysAct() const;
    void labelKeyChanged();
    void paintLabeledObjects();

    // --- 3D models (SceneModels.cpp) ---
    void loadModels();
    void releaseModels();
    void drawObjectModels();
    void drawOwnVehicleModel();
    // The legend of the colour mapper's mode, during the text pass.
    void printLegend();
    void addLegendText(int x, int y, const QString& text, const QColor& color);

    void releaseGL();
    void deleteList(int offset);
    void rebuildStaticLists();
    void rebuildDynamicLists(bool appendAfterGlow);
    void generateScanGlList(int listOffset, const vard::research::Scan* scan);
    void generateScannerAngleLines(const vard::research::Scan* scan);
    void generateAfterglowGlList(const vard::research::VehicleStateBasic* current);
    void compileEmpty(int offset);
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
    QList<Text> m_sceneTexts;
    QList<Text> m_localTexts;
    // The label texts, made with the label lists.
    QList<Text> m_labelTexts;
    // Window-position texts of one paint, drawn with QPainter after the GL pass.
    std::vector<Text> m_paintTexts;
    freetype::font_data m_font;
    bool m_fontInitialized = false;
    bool m_textStateSet = false;
    std::vector<char> m_printBuffer;
    std::vector<unsigned char> m_gridMapImage;
    std::vector<char> m_gridMapCells;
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
    vard::research::LabeledObject* m_currentLabeledObject = nullptr;
    unsigned int m_pendingLabeledObjectId = 0;
    QList<int> m_selectedLabeledObjectIds;
    MoveMode m_moveMode = MoveIdle;
    QPoint m_lastMousePos;
    double m_grabOffsetX = 0;
    double m_grabOffsetY = 0;
    int m_placementId = 0;
    bool m_rectActive = false;
    double m_rectX1 = 0;
    double m_rectY1 = 0;
    double m_rectX2 = 0;
    double m_rectY2 = 0;
    std::function<bool(int)> m_labelToolKeys;
    QList<QShortcut*> m_labelKeys;
    vard::research::GL3DModel* m_selectedModel = nullptr;
    std::unique_ptr<vard::research::GL3DModel> m_carModel;
    std::unique_ptr<vard::research::GL3DModel> m_truckModel;
    std::unique_ptr<vard::research::GL3DModel> m_pedestrianModel;
    std::unique_ptr<vard::research::GL3DModel> m_bushModel;
    std::unique_ptr<vard::research::GL3DModel> m_ownVehicleModel;
    TriangleCache m_triangleCache;
    std::vector<LegendText> m_legendTexts;
    QList<Painter*> m_painters;
    unsigned char m_onlineMapValues[100];
    // Reused arrays: points and lines are filled here and drawn with one
    // glDrawArrays, nothing allocated per point.
    std::vector<float> m_pointVertices;
    std::vector<unsigned char> m_pointColors;
    // The points of the scan and of the point cloud: positions and colours
    // uploaded into a vertex buffer once per new scan and drawn from it by
    // every paint, between the scan's list (its state) and its line list.
    struct PointBuffer {
        unsigned int buffer = 0;
        int count = 0;
    };
    PointBuffer m_scanPoints;
    PointBuffer m_cloudPoints;
    void uploadPoints(PointBuffer& target);
    void drawPoints(const PointBuffer& points);
    void releasePointBuffers();
    std::vector<float> m_lineVertices;
    std::vector<unsigned char> m_lineColors;
    int m_dynamicRebuilds = 0;
    int m_scanCompilations = 0;
    unsigned int m_glError = 0;
};
