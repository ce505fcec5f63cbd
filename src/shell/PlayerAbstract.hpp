// What the viewers, the viewer kinds and the frame catchers ask of the
// workbench's central controller. The controller (`Player`) implements it; the
// viewers and kinds hold a pointer to this class only, so they can be built and
// tested over any implementation (the tests use one over a plain MDI area).
//
// It is a QWidget because the controller is the main window's central widget;
// everything here runs on the GUI thread.
#pragma once

#include "research/recording/Frame.hpp"
#include "research/runtime/Types.hpp"

#include <QSettings>
#include <QString>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <vector>

class QMdiSubWindow;
class Viewer;
class ViewerSpec;
class FrameCatcher;
class LabeledObjectMap;

namespace vard::research {
class ColorMapper;
} // namespace vard::research

// Frames are shared by the shell, the frame catchers and every viewer, and only
// read once built.
using ConstFramePtr = boost::shared_ptr<const vard::research::Frame>;

class PlayerAbstract : public QWidget
{
    Q_OBJECT

public:
    explicit PlayerAbstract(QWidget* parent = nullptr) : QWidget(parent) {}
    ~PlayerAbstract() override = default;

    // The workbench's settings store; not owned.
    virtual QSettings* getSettings() const = 0;

    // Wraps the viewer in a new MDI sub-window (the viewer's window flags, its
    // title, the program icon), connects the sub-window's aboutToActivate and
    // windowStateChanged and the settings broadcast to the viewer, shows the
    // sub-window, gives the viewer the current frame with hint 1 when there is
    // one, and appends it to the open viewers. Never null.
    virtual QMdiSubWindow* addViewer(Viewer* viewer) = 0;
    // The sub-window whose widget is `viewer`, or null.
    virtual QMdiSubWindow* getViewerWindow(const Viewer* viewer) const = 0;
    // The open viewers in the order they were added.
    virtual const std::vector<Viewer*>& getViewers() const = 0;
    virtual int countViewersForSpec(const ViewerSpec* kind) const = 0;
    // Closes the sub-window of every open viewer of the kind, one after the other.
    virtual void delViewersForSpec(ViewerSpec* kind) = 0;
    // The kind whose settings group name equals `name` without regard to case.
    virtual ViewerSpec* findViewerSpecByName(const QString& name) const = 0;
    virtual std::vector<Viewer*> getViewersForSpecName(const QString& name) const = 0;
    // The first open viewer of `kind` whose active device ID is `deviceId`.
    virtual Viewer* getViewerForSpecAndDeviceId(const ViewerSpec* kind, vard::research::UINT8 deviceId) const = 0;

    // The frame shown now; null before the first one.
    virtual ConstFramePtr getCurrentFrame() const = 0;
    // Gives `viewer` the current frame again with hint 1, when there is one.
    virtual void refreshViewer(Viewer* viewer) = 0;

    virtual Viewer* getCurrentFullscreenViewer() const = 0;
    // Runs the full-screen toggle; only while a viewer is full screen.
    virtual void leaveFullScreenMode() = 0;
    // Pulls a stored window rectangle onto the default screen's available
    // area; leaves all four alone when any of them is -1.
    virtual void validateWindowGeometry(int& x, int& y, int& width, int& height) const = 0;

    // Stores the clicked object's ID and emits sig_objectClicked.
    virtual void objectClicked(int id) = 0;
    virtual int getLastClickedObjectId() const = 0;

    // The one colour mapper of the workbench.
    virtual vard::research::ColorMapper* getColorMapper() const = 0;
    virtual bool isProfiling() const = 0;
    // The first registered frame catcher of `type` (0: the log-text catcher),
    // or null.
    virtual FrameCatcher* findFrameCatcher(int type) const = 0;

    // The replay as the bookmark window sees it. A shell without recordings
    // (the tests' stand-in) keeps these: no file, no frames, never playing.
    virtual bool isLiveMode() const { return false; }
    virtual bool isPlaying() const { return false; }
    virtual void pause(bool /*on*/) {}
    virtual QString getCurrentFileName() const { return {}; }
    virtual int getFrameCount() const { return 0; }
    // Shows frame `frameNumber`: at once, or after `afterMSec` (-1: the
    // replay's own pace).
    virtual void requestFrame(int /*frameNumber*/, bool /*showNow*/, int /*afterMSec*/) {}

    // The label tool and the ruler as the 3D views and the ruler window see
    // them: the label map of the shown frame and the relays between the views
    // and the tools. Each relay emits the signal of the same name with the
    // prefix sig_. A shell without a label tool keeps these, which do nothing.
    virtual LabeledObjectMap* getCurrentLabeledObjectMap() const { return nullptr; }
    // A fresh id for a label placed by hand.
    virtual vard::research::INT32 reserveLabeledObjectId() { return 0; }
    // Marks the labels as changed since they were last saved.
    virtual void setModified(bool /*modified*/) {}
    virtual void posClicked(int /*button*/, double /*x*/, double /*y*/, double /*z*/) {}
    virtual void segmentClicked(int /*objId*/) {}
    virtual void encounteredLogGroup(const QString& /*group*/) {}
    virtual void rulerPlaced(double /*x1*/, double /*y1*/, double /*x2*/, double /*y2*/) {}
    virtual void labeledObjectSelected(int /*objId*/, bool /*replace*/) {}
    virtual void labeledObjectUpdated(int /*objId*/) {}
    virtual void leaveObjectPlacementMode() {}
    virtual void leaveRectPlacementMode(bool /*aborted*/, double /*x1*/, double /*y1*/, double /*x2*/, double /*y2*/) {}
    virtual void labelWidgetKeyPressed(int /*key*/) {}
    virtual void labeledObjectMoved(int /*objId*/, double /*dx*/, double /*dy*/) {}
    // The keys a 3D view hands to the label tool while labelling is on: the
    // digits, B, F, G, V, N and Delete.
    static bool labelToolListensToKey(int key)
    {
        return (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_B || key == Qt::Key_F || key == Qt::Key_G ||
               key == Qt::Key_V || key == Qt::Key_N || key == Qt::Key_Delete;
    }

public slots:
    // The full-screen toggle: leaves full-screen mode when a viewer is full
    // screen, else enters it for the viewer of the active sub-window when its
    // flags hold 0x10.
    virtual void sl_fullscreen() = 0;
    // The settings store was changed outside the preferences window: every
    // reader is told.
    virtual void sl_preferencesChanged() { emit sig_settingsUpdated(getSettings()); }

signals:
    void sig_objectClicked(int id);
    void sig_settingsUpdated(QSettings* settings);
    // A log-message group met for the first time by the 3D view, once per name.
    void sig_encounteredLogGroup(const QString& group);
    void sig_posClicked(int button, double x, double y, double z);
    void sig_segmentClicked(int objId);
    void sig_rulerPlaced(double x1, double y1, double x2, double y2);
    void sig_labeledObjectSelected(int objId, bool replace);
    void sig_labeledObjectUpdated(int objId);
    void sig_enterObjectPlacementMode();
    void sig_leaveObjectPlacementMode();
    void sig_enterRectPlacementMode();
    void sig_leaveRectPlacementMode(bool aborted, double x1, double y1, double x2, double y2);
    void sig_labelWidgetKeyPressed(int key);
    void sig_labeledObjectMoved(int objId, double dx, double dy);
};
