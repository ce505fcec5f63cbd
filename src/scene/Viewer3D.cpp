/*
 * Stands between the player and the GL scene widget. Frames enter through newFrame, which hands
 * them to the scene and then either rebuilds it at once or arms a timer to do so later; both paths
 * record the time in m_lastRedraw, from which the next frame is measured. Scene signals go to the
 * active tool or to the player, and player signals come back as calls on the scene. The labelling
 * switch is worked out both when settings arrive and on each frame, from the wish kept in
 * m_labelingWanted. m_fullScreen also decides who must delete the scene widget.
 */
#include "scene/Viewer3D.hpp"

#include "common/SettingsKeys.hpp"
#include "scene/GLToolPointer.hpp"
#include "scene/GLWidget2.hpp"

#include "research/data/Scan.hpp"

#include <QColor>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QVariant>

#include <chrono>

namespace {

// The steady clock does not jump when the system time is changed, so the throttle cannot stall or
// run ahead. Its zero point is arbitrary: only differences between two readings mean anything.
qint64 viewer3DSteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value is read as a number, so 1 or 2 is on and 0 is off. Text that is not a number, such as
// "true", converts to 0 and is off too. The fallback counts only when the key is missing.
bool viewer3DFlag(QSettings* settings, const char* key, int fallback)
{
    return settings->value(QLatin1String(key), fallback).toInt() != 0;
}

// Both values serve twice in newFrame: as the least time since the last redraw, and as the delay
// of the timer that draws a frame kept back.
constexpr qint64 kViewer3DMinRedrawMs = 20;
constexpr qint64 kViewer3DBehindRedrawMs = 240;

} // namespace

// The order of the body matters. The scene widget must exist before the tools, the settings and
// the relays, because all three use m_glWidget without a check. The player may be null; the scene
// then gets no colour mapper and the relays from the player are left out.
Viewer3D::Viewer3D(QSettings* settings, const QString& name, PlayerAbstract* player, QWidget* parent,
                   Qt::WindowFlags flags)
    : Viewer(settings, name, 0x3F, player, parent, flags & ~Qt::WindowSystemMenuHint),
      m_glWidget(nullptr),
      m_layout(new QHBoxLayout(this)),
      m_clock(viewer3DSteadyMs)
{
    m_lastRedraw = m_clock();
    m_keptBackRedraw.setSingleShot(true);
    // Runs once per arming. It records the redraw time just as newFrame does, so a frame arriving
    // right after it is throttled against this redraw and not against an older one.
    connect(&m_keptBackRedraw, &QTimer::timeout, this, [this] {
        m_lastRedraw = m_clock();
        m_glWidget->rebuild(false, true);
    });
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_glWidget = new GLWidget2(player != nullptr ? player->getColorMapper() : nullptr, this);
    m_layout->addWidget(m_glWidget);
    // ID 0 stands for no device filter: newFrame checks a frame's device only when the active ID
    // is not 0.
    addAndCheckDeviceID(0);
    createPaintersAndTools();
    sl_settingsUpdated(settings);
    connectRelays();
    setWindowTitle(name);
    resize(640, 400);
}

Viewer3D::~Viewer3D()
{
    // The tools were given the scene widget's pointer, so they go while it still exists. With
    // m_activeTool null, the tool event slots do nothing if the scene still emits during teardown.
    qDeleteAll(m_tools);
    m_tools.clear();
    m_activeTool = nullptr;
    if (m_fullScreen) {
        // A full-screen scene is a window of its own; it goes with the viewer.
        delete m_glWidget;
    }
}

// Creates the tools but activates none: m_activeTool stays null, and tool input is dropped, until
// activatedTool is called with a known name. The viewer owns the tools and deletes them in its
// destructor.
void Viewer3D::createPaintersAndTools()
{
    m_tools.append(new GLToolPointer(this, m_glWidget));
}

// The event relays pass raw pointers to Qt events, which are valid only while the event is being
// handled. The direct connection keeps the slot inside the emit; a queued one would receive a
// dangling pointer.
void Viewer3D::connectRelays()
{
    connect(m_glWidget, &GLWidget2::sig_toolMouseEvent, this, &Viewer3D::sl_toolMouseEvent, Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_toolKeyEvent, this, &Viewer3D::sl_toolKeyEvent, Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_objectClicked, this, &Viewer3D::sl_glwidgetObjectClicked,
            Qt::DirectConnection);
    connectLabelRelays();
}

void Viewer3D::connectLabelRelays()
{
    m_glWidget->setLabelToolKeys(&PlayerAbstract::labelToolListensToKey);
    connect(m_glWidget, &GLWidget2::sig_mouseClicked, this, &Viewer3D::sl_glWidgetMouseClicked, Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_segmentClicked, this, &Viewer3D::sl_glwidgetSegmentClicked,
            Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_encounteredGroup, this, &Viewer3D::sl_glwidgetEncounteredGroup,
            Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_labeledObjectUpdated, this, &Viewer3D::sl_glwidgetLabeledObjectUpdated,
            Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_labeledObjectSelected, this, &Viewer3D::sl_glwidgetLabeledObjectSelected,
            Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_leaveObjectPlacementMode, this,
            &Viewer3D::sl_glwidgetLeaveObjectPlacementMode, Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_labelWidget_keyPressed, this, &Viewer3D::sl_labelWidget_keyPressed,
            Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_leaveRectPlacementMode, this, &Viewer3D::sl_glWidgetLeaveRectPlacementMode,
            Qt::DirectConnection);
    connect(m_glWidget, &GLWidget2::sig_labeledObjectMoved, this, &Viewer3D::sl_glWidgetLabeledObjectMoved,
            Qt::DirectConnection);
    // Without a player only the scene's half is connected. Those slots fetch the player on each
    // call and do nothing when it is null.
    auto* player = getPlayer();
    if (player == nullptr) {
        return;
    }
    connect(player, &PlayerAbstract::sig_rulerPlaced, this, &Viewer3D::sl_rulerPlaced);
    connect(player, &PlayerAbstract::sig_enterObjectPlacementMode, this, &Viewer3D::sl_playerEnterObjectPlacementMode);
    connect(player, &PlayerAbstract::sig_leaveObjectPlacementMode, this, &Viewer3D::sl_playerLeaveObjectPlacementMode);
    connect(player, &PlayerAbstract::sig_labeledObjectUpdated, this, &Viewer3D::sl_playerLabeledObjectUpdated);
    connect(player, &PlayerAbstract::sig_labeledObjectSelected, this, &Viewer3D::sl_playerLabeledObjectSelected);
    connect(player, &PlayerAbstract::sig_enterRectPlacementMode, this, &Viewer3D::sl_playerEnterRectPlacementMode);
    connect(player, &PlayerAbstract::sig_leaveRectPlacementMode, this, &Viewer3D::sl_playerLeaveRectPlacementMode);
}

void Viewer3D::sl_glWidgetMouseClicked(int button, double x, double y, double z)
{
    if (auto* player = getPlayer()) {
        player->posClicked(button, x, y, z);
    }
}

void Viewer3D::sl_glwidgetSegmentClicked(int objId)
{
    if (auto* player = getPlayer()) {
        player->segmentClicked(objId);
    }
}

void Viewer3D::sl_glwidgetEncounteredGroup(const QString& group)
{
    if (auto* player = getPlayer()) {
        player->encounteredLogGroup(group);
    }
}

void Viewer3D::sl_glwidgetLabeledObjectUpdated(int objId)
{
    if (auto* player = getPlayer()) {
        player->labeledObjectUpdated(objId);
        player->setModified(true);
    }
}

void Viewer3D::sl_glwidgetLabeledObjectSelected(int objId, bool replace)
{
    if (auto* player = getPlayer()) {
        player->labeledObjectSelected(objId, replace);
        player->labeledObjectUpdated(objId);
    }
}

void Viewer3D::sl_glwidgetLeaveObjectPlacementMode()
{
    if (auto* player = getPlayer()) {
        player->leaveObjectPlacementMode();
    }
}

void Viewer3D::sl_labelWidget_keyPressed(int key)
{
    if (auto* player = getPlayer()) {
        player->labelWidgetKeyPressed(key);
    }
}

void Viewer3D::sl_glWidgetLeaveRectPlacementMode(bool aborted, double x1, double y1, double x2, double y2)
{
    if (auto* player = getPlayer()) {
        player->leaveRectPlacementMode(aborted, x1, y1, x2, y2);
    }
}

void Viewer3D::sl_glWidgetLabeledObjectMoved(int objId, double dx, double dy)
{
    if (auto* player = getPlayer()) {
        player->labeledObjectMoved(objId, dx, dy);
    }
}

void Viewer3D::sl_toolMouseEvent(QMouseEvent* ev)
{
    if (m_activeTool != nullptr && ev != nullptr) {
        m_activeTool->handleMouseEvent(ev);
    }
}

void Viewer3D::sl_toolKeyEvent(QKeyEvent* ev)
{
    if (m_activeTool != nullptr && ev != nullptr) {
        m_activeTool->handleKeyEvent(ev);
    }
}

void Viewer3D::sl_glwidgetObjectClicked(int objId)
{
    if (PlayerAbstract* player = getPlayer()) {
        player->objectClicked(objId);
    }
}

void Viewer3D::sl_rulerPlaced(double x1, double y1, double x2, double y2)
{
    m_glWidget->setRuler(x1, y1, x2, y2);
}

// The player hands out the ID before the scene enters the mode, so the object about to be placed
// has its number from the start. Without a player there is no ID and the mode is not entered.
void Viewer3D::sl_playerEnterObjectPlacementMode()
{
    if (auto* player = getPlayer()) {
        m_glWidget->enterObjectPlacementMode(player->reserveLabeledObjectId());
    }
}

void Viewer3D::sl_playerLeaveObjectPlacementMode()
{
    m_glWidget->leaveObjectPlacementMode();
}

void Viewer3D::sl_playerLabeledObjectUpdated(int objId)
{
    m_glWidget->labeledObjectUpdated(objId);
}

void Viewer3D::sl_playerLabeledObjectSelected(int objId, bool replace)
{
    m_glWidget->labeledObjectSelected(objId, replace);
}

void Viewer3D::sl_playerEnterRectPlacementMode()
{
    m_glWidget->enterRectPlacementMode();
}

// The result of the rectangle is of no use to the scene, which only has to leave the mode, whether
// it was aborted or not.
void Viewer3D::sl_playerLeaveRectPlacementMode(bool /*aborted*/, double /*x1*/, double /*y1*/, double /*x2*/,
                                               double /*y2*/)
{
    m_glWidget->leaveRectPlacementMode();
}

// An empty function falls back to the steady clock, since calling an empty std::function throws.
// The last redraw is taken anew because readings of two clocks cannot be compared. If the new
// clock says 1000, an ordinary frame at 1010 is kept back and one at 1020 is drawn.
void Viewer3D::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(viewer3DSteadyMs);
    m_lastRedraw = m_clock();
}

// An empty name switches the tools off. An unknown name changes nothing, so the current tool stays
// active. The old tool is deactivated before the new one is activated; choosing the current tool
// again only calls its activate() once more.
void Viewer3D::activatedTool(const QString& toolName)
{
    if (toolName.isEmpty()) {
        if (m_activeTool != nullptr) {
            m_activeTool->deactivate();
        }
        m_activeTool = nullptr;
        return;
    }
    GLTool* found = nullptr;
    for (GLTool* tool : m_tools) {
        if (tool->getName() == toolName) {
            found = tool;
            break;
        }
    }
    if (found == nullptr) {
        return;
    }
    if (m_activeTool != nullptr && m_activeTool != found) {
        m_activeTool->deactivate();
    }
    m_activeTool = found;
    m_activeTool->activate();
}

void Viewer3D::refocus()
{
    m_glWidget->refocus();
}

// The zoom methods rebuild with the flags the other way round from a frame's redraw, as the view
// has changed and not the frame. They bypass the throttle and leave m_lastRedraw alone, so zooming
// does not delay the next frame.
void Viewer3D::zoomIn()
{
    m_glWidget->zoomin();
    m_glWidget->rebuild(true, false);
}

void Viewer3D::zoomOut()
{
    m_glWidget->zoomout();
    m_glWidget->rebuild(true, false);
}

void Viewer3D::zoomAuto()
{
    m_glWidget->autofocus();
    m_glWidget->rebuild(true, false);
}

// Delivery and drawing are decided apart: a throttled frame still reaches the scene, so a later
// rebuild shows the newest one. Say the last redraw was at 1000 ms. An ordinary frame at 1012 is
// only 12 ms later, so it is delivered and the timer is armed for 20 ms. Another at 1024 is 24 ms
// later, so it is drawn and the timer stopped. With HintBehind the frame at 1024 would be kept
// back too, as 24 is below 240.
void Viewer3D::newFrame(ConstFramePtr frame, ViewerHint hint)
{
    if (!frame) {
        return;
    }
    auto* player = getPlayer();
    const bool live = player != nullptr && player->isLiveMode();
    m_glWidget->setCurrentLabeledObjectMap(live || player == nullptr ? nullptr : player->getCurrentLabeledObjectMap());
    // Labelling follows the mode as well as the setting: a connection ended
    // broadcasts no settings, and the replayed frames that follow it must
    // be labelled again.
    m_glWidget->setLabelingEnabled(m_labelingWanted && !live);

    const qint64 now = m_clock();
    bool redraw = true;
    bool deliver = true;
    if (hint == HintBehind) {
        redraw = now - m_lastRedraw >= kViewer3DBehindRedrawMs;
    } else if (hint != HintDrawNow) {
        redraw = now - m_lastRedraw >= kViewer3DMinRedrawMs;
    }
    // With a device chosen, a frame from another device, or one without a scan, is neither
    // delivered nor drawn. This comes after the hint is weighed, so it overrules HintDrawNow as
    // well.
    if (getActiveDeviceID() != 0) {
        const vard::research::Scan* scan = frame->getScan();
        if (scan == nullptr || scan->getDeviceID() != getActiveDeviceID()) {
            redraw = false;
            deliver = false;
        }
    }
    if (deliver) {
        m_glWidget->newFrame(frame);
    }
    if (redraw) {
        m_keptBackRedraw.stop();
        m_lastRedraw = now;
        m_glWidget->rebuild(false, true);
    } else if (deliver && !m_keptBackRedraw.isActive()) {
        // Without this, the last frame of a burst stays undrawn, and a
        // paused replay shows an earlier frame than its number says.
        m_keptBackRedraw.start(static_cast<int>(hint == HintBehind ? kViewer3DBehindRedrawMs : kViewer3DMinRedrawMs));
    }
    // Runs for filtered frames too, so a device that is not the active one still becomes known and
    // can be chosen.
    for (const auto& message : frame->getMessages(vard::research::DataTypeScanPointList)) {
        if (const auto* scan = dynamic_cast<const vard::research::Scan*>(&message)) {
            addAndCheckDeviceID(scan->getDeviceID());
        }
    }
}

// Messages pass straight through: neither the device filter nor the throttle of newFrame applies,
// and no rebuild is asked for here.
void Viewer3D::newMessage(ConstSerializablePtr message, vard::research::UINT8 deviceId)
{
    m_glWidget->newMessage(message, deviceId);
}

bool Viewer3D::isInterestedInType(vard::research::DataType type) const
{
    return m_glWidget->isInterestedInType(type);
}

void Viewer3D::reset()
{
    m_glWidget->reset();
    Viewer::reset();
    addAndCheckDeviceID(0);
}

// Holds only until the next frame, when newFrame sets the map again from the player, or null in
// live mode.
void Viewer3D::setCurrentLabeledObjectMap(LabeledObjectMap* map)
{
    m_glWidget->setCurrentLabeledObjectMap(map);
}

QImage Viewer3D::grabFrameBuffer()
{
    // RGB32 has no alpha channel, so see-through parts of the scene do not end up in the image.
    return m_glWidget->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

// Also called by the constructor and after each move into or out of full screen, so it must be
// repeatable. Null settings leave the scene as it is.
void Viewer3D::sl_settingsUpdated(QSettings* settings)
{
    if (settings == nullptr) {
        return;
    }
    GLWidget2& w = *m_glWidget;
    w.settingsUpdated(settings);
    const auto text = [settings](const char* key, const char* fallback) {
        return settings->value(QLatin1String(key), QLatin1String(fallback)).toString();
    };
    const auto flag = [settings](const char* key, int fallback) { return viewer3DFlag(settings, key, fallback); };

    w.setUnitMetricFlag(text("units", "metric") != QLatin1String("imperial"));
    w.setShowEPW(flag("view/scanEPW", 0));
    w.setShowGlobalView(flag("general/globalView", 0));
    // An unknown mode text sets nothing and the scene keeps its present mode. The velocity vectors
    // below work the same way, whereas an unknown grid mode turns the grid off.
    const QString epw = text("view/scanEPW/mode", "full");
    if (epw == QLatin1String("full")) {
        w.setEPWMode(GLWidget2::EPWFull);
    } else if (epw == QLatin1String("half")) {
        w.setEPWMode(GLWidget2::EPWHalf);
    }
    w.setShowAfterGlow(flag("view/scanAfterGlow", 0));
    w.setAfterGlowSize(static_cast<unsigned short>(settings->value(QStringLiteral("view/scanAfterGlow/size"), 15).toInt()));
    w.setShowScannerAngleLines(flag("showScannerAngleLines", 0));
    w.setShowTimestamp(flag("showTimestampsInWidgets", 0));
    w.setShowSegmentBoxes(flag("view/showSegmentBoxes", 0));
    w.setShowObjectContours(flag("view/objectContours", 0));
    w.setShowObjectBoundingBox(flag("view/objectBoundingBoxes", 0));
    w.setShowObjectBox(flag("view/objectBoxes", 0));
    w.setShowObjectBoxDirection(flag("view/objectBoxes/direction", 0));
    const QString vel = text("view/objectVelVectors", "off");
    if (vel == QLatin1String("off")) {
        w.setShowObjectVelVectors(GLWidget2::VelVectorsOff);
    } else if (vel == QLatin1String("absolute")) {
        w.setShowObjectVelVectors(GLWidget2::VelVectorsAbsolute);
    } else if (vel == QLatin1String("relative")) {
        w.setShowObjectVelVectors(GLWidget2::VelVectorsRelative);
    }
    w.setShowObjectAnnotationsId(flag("view/objectAnnotationsId", 0));
    w.setShowObjectAnnotationsVabs(flag("view/objectAnnotationsVAbs", 0));
    w.setShowObjectAnnotationsVx(flag("view/objectAnnotationsVx", 0));
    w.setShowObjectAnnotationsVy(flag("view/objectAnnotationsVy", 0));
    w.setShowObjectAnnotationsClassification(flag("view/objectAnnotationsClassification", 0));
    w.setShowObjectAnnotationsClassificationQuality(flag("view/objectAnnotationsClassificationQuality", 0));
    w.setShowObjectAnnotationsAge(flag("view/objectAnnotationsAge", 0));
    w.setMinObjectAge(static_cast<unsigned int>(settings->value(QStringLiteral("view/objectMinimumAge"), 0).toInt()));
    w.showOccupancyGrid(flag("view/showOccupancyGrid", 0));
    w.showFreeSpaceMap(flag("view/showFreeSpaceMap", 0));
    w.showGroundMap(flag("view/showGroundMap", 0));
    w.setShowOnlineMap3D(flag("view3d/terrainEnabled", 0));
    w.setShowDebugElements(flag("view/debugElements", 1));
    w.setShowLabeledObjects(flag("view/labeledObjects", 1));
    // Compared with case here: "Polar" turns the grid off.
    const QString grid = text("view/gridmode", "polar");
    GLWidget2::GridMode gridMode = GLWidget2::GridNone;
    if (grid == QLatin1String("polar")) {
        gridMode = GLWidget2::GridPolar;
    } else if (grid == QLatin1String("polarWithLabels")) {
        gridMode = GLWidget2::GridPolarWithLabels;
    } else if (grid == QLatin1String("cartesian")) {
        gridMode = GLWidget2::GridCartesian;
    } else if (grid == QLatin1String("cartesianWithLabels")) {
        gridMode = GLWidget2::GridCartesianWithLabels;
    }
    w.setGridMode(gridMode);
    w.sl_laser(flag("view3d/showRays", 0));
    // A missing or unreadable colour leaves the scene's present background; the grid colour below
    // is likewise set only when valid.
    const QVariant background = settings->value(QStringLiteral("view3d/backGroundColor"));
    if (background.isValid() && background.value<QColor>().isValid()) {
        w.setBackgroundColor(background.value<QColor>());
    }
    const QColor gridColor = readSetting(*settings, "view3d/gridColor").value<QColor>();
    if (gridColor.isValid()) {
        w.setGridColor(gridColor);
    }
    w.setLogAllGroups(flag("view3d/showAllGroups", 1));
    // Emptied first, so that groups taken out of the settings since the last call do not linger in
    // the scene.
    w.clearLoggedGroups();
    const int groups = settings->beginReadArray(QStringLiteral("view3d/showGroups"));
    for (int i = 0; i < groups; ++i) {
        settings->setArrayIndex(i);
        const QString group = settings->value(QStringLiteral("group")).toString();
        if (!group.isEmpty()) {
            w.addLoggedGroup(group);
        }
    }
    // Until the array is closed, QSettings looks up keys below "view3d/showGroups", and the font
    // size and the reads after it would miss their values.
    settings->endArray();
    w.setFontSize(settings->value(QStringLiteral("view3d/fontSize"), 11).toInt());
    // Kept apart from the live check so that newFrame can turn labelling back on when live mode
    // ends.
    m_labelingWanted = flag("labelingEnabled", 0);
    auto* player = getPlayer();
    w.setLabelingEnabled(m_labelingWanted && !(player != nullptr && player->isLiveMode()));
    w.setShowLayerLegend(flag("view3d/showLayerLegend", 0));
    w.rebuild(true, true);
    w.update();
}

void Viewer3D::showFullScreen(bool on)
{
    if (on == m_fullScreen) {
        return;
    }
    if (on) {
        m_layout->removeWidget(m_glWidget);
        // Without a parent the scene becomes a window of its own and Qt no longer deletes it with
        // the viewer, hence the delete in the destructor. Changing the parent also hides a widget,
        // so both branches call show().
        m_glWidget->setParent(nullptr, Qt::Window);
        m_glWidget->installEventFilter(this);
        m_fullScreen = true;
        sl_settingsUpdated(getSettings());
        m_glWidget->show();
        m_glWidget->showFullScreen();
    } else {
        // The full-screen state is dropped while the scene is still a window; only then does it go
        // back under the viewer, which owns it again.
        m_glWidget->showNormal();
        m_glWidget->setParent(this, Qt::Widget);
        m_layout->addWidget(m_glWidget);
        m_fullScreen = false;
        m_glWidget->show();
        sl_settingsUpdated(getSettings());
    }
}

// The filter stays installed after full screen ends, so the flag is what limits it. Returning
// false lets the event go on to its target.
bool Viewer3D::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_glWidget && m_fullScreen) {
        return handleFullScreenToggleEvent(event);
    }
    return false;
}

void Viewer3D::contextMenuEvent(QContextMenuEvent* event)
{
    // ID 0 is in the list besides the real devices, so more than two entries means at least two
    // devices to choose from: 0 and 1 give no menu, 0, 1 and 2 do. With no active tool the cast
    // yields null and the menu stays closed.
    if (getSeenDeviceIDs().size() > 2 && !m_glWidget->isLabelingEnabled() &&
        dynamic_cast<GLToolPointer*>(m_activeTool) != nullptr) {
        Viewer::contextMenuEvent(event);
    }
}

void Viewer3D::sl_setSelectedModel(vard::research::GL3DModel* model)
{
    m_glWidget->sl_setSelectedModel(model);
}
