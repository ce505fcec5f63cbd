// The viewer window that shows frames in the OpenGL scene: it maps the view
// settings onto its scene widget, decides per frame whether the scene is
// rebuilt (at most 50 times a second, every 240 ms while the system is
// behind), keeps to its active device, moves the scene into and out of full
// screen and owns the input tools.
#pragma once

#include "viewers/Viewer.hpp"

#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>
#include <QString>
#include <QTimer>

#include <functional>

class GLTool;
class GLWidget2;
class LabeledObjectMap;
class QHBoxLayout;

namespace vard::research {
class GL3DModel;
} // namespace vard::research

class Viewer3D : public Viewer
{
    Q_OBJECT

public:
    // Milliseconds on a steady clock; tests set their own.
    using Clock = std::function<qint64()>;

    Viewer3D(QSettings* settings, const QString& name, PlayerAbstract* player, QWidget* parent = nullptr,
             Qt::WindowFlags flags = {});
    ~Viewer3D() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    void refocus() override;
    void zoomIn() override;
    void zoomOut() override;
    void zoomAuto() override;
    void showFullScreen(bool on) override;
    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    void newMessage(ConstSerializablePtr message, vard::research::UINT8 deviceId) override;
    bool isInterestedInType(vard::research::DataType type) const override;
    void reset() override;

    void activatedTool(const QString& toolName);
    GLTool* getActiveTool() const { return m_activeTool; }
    const QList<GLTool*>& getTools() const { return m_tools; }
    void setCurrentLabeledObjectMap(LabeledObjectMap* map);
    GLWidget2* getGLWidget() const { return m_glWidget; }
    QImage grabFrameBuffer();

    // The clock of the redraw throttle; the last redraw becomes its now.
    void setClock(Clock clock);

public slots:
    void sl_settingsUpdated(QSettings* settings) override;
    // The scene's input, to the active tool.
    void sl_toolMouseEvent(QMouseEvent* ev);
    void sl_toolKeyEvent(QKeyEvent* ev);
    // From the scene to the controller.
    void sl_glwidgetObjectClicked(int objId);
    void sl_glWidgetMouseClicked(int button, double x, double y, double z);
    void sl_glwidgetSegmentClicked(int objId);
    void sl_glwidgetEncounteredGroup(const QString& group);
    // Then marks the labels changed.
    void sl_glwidgetLabeledObjectUpdated(int objId);
    // Then signals the label as updated.
    void sl_glwidgetLabeledObjectSelected(int objId, bool replace);
    void sl_glwidgetLeaveObjectPlacementMode();
    void sl_labelWidget_keyPressed(int key);
    void sl_glWidgetLeaveRectPlacementMode(bool aborted, double x1, double y1, double x2, double y2);
    void sl_glWidgetLabeledObjectMoved(int objId, double dx, double dy);
    // From the controller to the scene.
    void sl_rulerPlaced(double x1, double y1, double x2, double y2);
    void sl_playerEnterObjectPlacementMode();
    void sl_playerLeaveObjectPlacementMode();
    void sl_playerLabeledObjectUpdated(int objId);
    void sl_playerLabeledObjectSelected(int objId, bool replace);
    void sl_playerEnterRectPlacementMode();
    void sl_playerLeaveRectPlacementMode(bool aborted, double x1, double y1, double x2, double y2);
    // The vehicle model chooser's choice, to the scene.
    void sl_setSelectedModel(vard::research::GL3DModel* model);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void createPaintersAndTools();
    void connectRelays();
    // The labelling, placement, ruler and click relays in both directions.
    void connectLabelRelays();

    GLWidget2* m_glWidget;
    QHBoxLayout* m_layout;
    Clock m_clock;
    qint64 m_lastRedraw = 0;
    // Draws a frame that the throttle kept back when no later frame comes
    // to draw it (a pause, a step, the end of a replay).
    QTimer m_keptBackRedraw;
    QList<GLTool*> m_tools;
    GLTool* m_activeTool = nullptr;
    bool m_fullScreen = false;
    // "labelingEnabled" as last broadcast; the scene labels only while the
    // controller is not live.
    bool m_labelingWanted = false;
};
