// The workbench's central controller: the main window's central widget. It
// owns the application's data bus with the frame reader on it, the live
// worker, the colour mapper, the open recording with its frame index, the
// viewer kinds and the frame catchers, and it is in one of seven modes:
//
//   0 Idle, 1 Stopped, 2 Playing, 3 Paused (a recording is open),
//   4 Connecting, 5 Connected, 6 Disconnecting (live mode).
//
// Live frames and single messages reach the GUI thread through LiveDispatch;
// replayed frames are loaded and shown on the GUI thread, paced by a precise
// single-shot timer. Viewers cannot tell the two apart.
#pragma once

#include "common/ColorMapper.hpp"
#include "common/LabeledObjectMap.hpp"
#include "shell/FrameCatcher.hpp"
#include "shell/LiveDispatch.hpp"
#include "shell/LiveRecorder.hpp"
#include "shell/LiveWorker.hpp"
#include "shell/PlayerAbstract.hpp"
#include "shell/RecentFiles.hpp"
#include "viewers/Viewer.hpp"

#include "research/recording/Frame.hpp"
#include "research/recording/FrameIndex.hpp"
#include "research/recording/FrameReader.hpp"
#include "research/recording/RecordingDamage.hpp"
#include "research/data/ObjectList.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/InputFile.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QMdiSubWindow>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

#include <boost/shared_ptr.hpp>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class ConnectionWizard;
class LabelWidget;
class PlayerUndo;
class Preferences;
class QAction;
class QActionGroup;
class QContextMenuEvent;
class QDialog;
class QFileInfo;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QShortcut;
class QStackedWidget;
class QUndoStack;
class Ruler;
class DeviceConfigDialog;
class UmboAboutDialog;
class UmboZEL3Dialog;
class UmboZEL3ServiceAdapter;
#include "viewers/StatusBarViewer.hpp"

namespace vard::research {
class Chooser3DModel;
class PCLFileIn;
class UMRFileIn;
} // namespace vard::research

// A numeric IPv4 address, given alone or with a decimal ":port", in its
// normal dotted form without the port; empty for any other text. Host names
// give empty too: no name server is asked here (the address check runs on
// the GUI thread).
QString normalizeIPAddress(const QString& text);

class Player : public PlayerAbstract
{
    Q_OBJECT
    Q_PROPERTY(bool isLiveMode READ isLiveMode)
    Q_PROPERTY(QString currentFileName READ getCurrentFileName WRITE setCurrentFile RESET sl_fileClose)
    Q_PROPERTY(QString IPAddress READ getIpAddress WRITE setIpAddress)

public:
    enum Status {
        StatusIdle = 0,
        StatusStopped = 1,
        StatusPlaying = 2,
        StatusPaused = 3,
        StatusConnecting = 4,
        StatusConnected = 5,
        StatusDisconnecting = 6
    };

    static constexpr int kFrameTimeCount = 120;

    // Grid modes, stored under "view/gridmode" by their texts.
    enum GridMode { GridNone = 0, GridPolar = 1, GridPolarWithLabels = 2, GridCartesian = 3, GridCartesianWithLabels = 4 };
    static QString gridModeText(int mode);
    static int gridModeFromText(const QString& text);

    using FramePtr = boost::shared_ptr<const vard::research::Frame>;
    using MsgAndId = LiveDispatch::MsgAndId;
    // Makes the live worker, given the status callback it must report to.
    using LiveWorkerFactory = std::function<std::unique_ptr<LiveWorker>(LiveWorker::StatusCallback)>;

    // `settings` may be null: the controller then makes and later deletes its
    // own store. Without a factory the controller's worker is a DevicePlayer
    // forwarding into the controller's bus.
    Player(QWidget* parent, QSettings* settings, const LiveWorkerFactory& workerFactory = {});
    ~Player() override;

    // PlayerAbstract.
    QSettings* getSettings() const override { return m_settings; }
    QMdiSubWindow* addViewer(Viewer* viewer) override;
    QMdiSubWindow* getViewerWindow(const Viewer* viewer) const override;
    const std::vector<Viewer*>& getViewers() const override { return m_viewers; }
    int countViewersForSpec(const ViewerSpec* kind) const override;
    void delViewersForSpec(ViewerSpec* kind) override;
    ViewerSpec* findViewerSpecByName(const QString& name) const override;
    std::vector<Viewer*> getViewersForSpecName(const QString& name) const override;
    Viewer* getViewerForSpecAndDeviceId(const ViewerSpec* kind, vard::research::UINT8 deviceId) const override;
    ConstFramePtr getCurrentFrame() const override { return m_currentFrame; }
    void refreshViewer(Viewer* viewer) override;
    // refreshViewer for every viewer in a window of the MDI area.
    void refreshViewers();
    Viewer* getCurrentFullscreenViewer() const override { return m_fullscreenViewer; }
    void leaveFullScreenMode() override;
    void validateWindowGeometry(int& x, int& y, int& width, int& height) const override;
    // The same against a given available area.
    static void validateWindowGeometry(int& x, int& y, int& width, int& height, const QRect& area);
    // Removes the viewer from the open viewers and closes its window.
    void delViewer(Viewer* viewer);
    void objectClicked(int id) override;
    int getLastClickedObjectId() const override { return m_lastClickedObjectId; }
    vard::research::ColorMapper* getColorMapper() const override { return m_colorMapper.get(); }
    bool isProfiling() const override { return m_profiling; }
    FrameCatcher* findFrameCatcher(int type) const override;

    // Modes.
    void enterStatus(int status, bool force);
    int getStatus() const { return m_status; }
    bool isLiveMode() const override;
    bool isPaused() const { return m_status == StatusPaused; }
    bool isPlaying() const override { return !isLiveMode() && m_status == StatusPlaying; }
    void closeAllInputFiles();
    void showInfoPage(bool show);
    bool isInfoPageShown() const;
    void resetViewers();
    QString windowTitleWithText(const QString& text) const;
    void setProfiling(bool on);
    void settingsUpdated();
    bool isModified() const { return m_modified; }
    void setModified(bool modified) override { m_modified = modified; }
    const QString& getIpAddress() const { return m_ipAddress; }
    void setIpAddress(const QString& address) { m_ipAddress = address; }
    // The main window's status bar; the window owns it. Shown or hidden by
    // "Show Status Bar", whose state is written to "view/showStatusBar".
    void setStatusbarViewer(StatusBarViewer* viewer);
    StatusBarViewer* getStatusbarViewer() const { return m_statusBarViewer; }
    void showStatusMessage(const QString& text, int milliseconds);

    // Live connection requests.
    void toggleConnect(const QString& address);
    std::string getAdditionalConfig() const;
    // The first setting of an enabled extra device whose value cannot stand in
    // a configuration text (a double quote, a control character), or empty.
    QString unsafeExtraDeviceSetting() const;
    void onDevicePlayerStatusChanged(int status);
    LiveWorker* getLiveWorker() const { return m_devicePlayer.get(); }

    // Live recording.
    bool startRecording(const QString& name);
    bool stopRecording(bool flag);
    bool messageWriter(const vard::research::Serializable& message, vard::research::UINT8 deviceId);
    bool isRecording() const { return m_liveRecorder != nullptr; }
    const QString& getRecordFileName() const { return m_recordFileName; }
    // The writer of the running (or last) recording, or null.
    const LiveRecorder* getLiveRecorder() const { return m_liveRecorder.get(); }
    // What the status bar shows of the running recording: file name, size
    // and duration; empty while none runs.
    QString recordingStateText() const;

    // Frame and message dispatch.
    bool frameHandler(const FramePtr& frame);
    void newFrameFromLiveSystem(const FramePtr& frame);
    void newFrame(const FramePtr& frame, Viewer::ViewerHint hint);
    // With "Last/Previous mirror side" and a frame of an 8-layer scanner: the
    // frame (a copy of it) whose object list holds its own objects followed by
    // those of the frame before; else the frame itself.
    FramePtr deinterlaceLastPreviousObjectList(const FramePtr& frame);
    bool messageListener(const vard::research::Serializable& message, vard::research::UINT8 deviceId);
    void newLiveMessage(const vard::research::Serializable& message, vard::research::UINT8 deviceId);
    void newMessage(const ConstSerializablePtr& message, vard::research::UINT8 deviceId);
    // The types some catcher or viewer wants, joined from their own sets.
    DataTypeSet combinedInterestingTypes() const;
    bool checkInterestInType(vard::research::DataType type) const;
    // Computes the wanted-type table anew (catchers or viewers changed).
    void updateWantedTypes();
    void postProcLoadedFrame(const vard::research::Frame& frame);
    void addFrameCatcher(FrameCatcher* catcher);
    void delFrameCatcher(FrameCatcher* catcher);
    const LiveDispatch& getLiveDispatch() const { return m_live; }
    vard::research::Serializer& getSerializer() { return m_serializer; }
    vard::research::FrameReader& getFrameReader() { return *m_frameReader; }

    // Labelled objects.
    LabeledObjectFrameMap& getLabeledObjectFrameMap() { return m_labeledObjectFrameMap; }
    LabeledObjectMap* getCurrentLabeledObjectMap() const override { return m_currentLabeledObjectMap; }
    // Gives the counter's value and lowers it, skipping the values whose low
    // 16 bits are 0 or already a key of the current map, so a hand-made label
    // never takes the id of a label that its frame holds (labels loaded from
    // a file keep the ids of an earlier run of the workbench).
    vard::research::INT32 reserveLabeledObjectId() override;
    void resetLabeledObjectFrameMap();

    // Labelling and the ruler: the label tool and the ruler window, the
    // selected labels (most recent first, no 0, no repeats), and the relays
    // between the 3D views and the tools. Each relay emits the signal of the
    // same name with the prefix sig_.
    LabelWidget* getLabelWidget() const { return m_labelWidget; }
    Ruler* getRuler() const { return m_ruler; }
    const QList<int>& getSelectedObjects() const { return m_selectedObjects; }
    void posClicked(int button, double x, double y, double z) override;
    void segmentClicked(int objId) override;
    void encounteredLogGroup(const QString& group) override;
    void rulerPlaced(double x1, double y1, double x2, double y2) override;
    // replace empties the selection first; then objId, when not 0 and not yet
    // selected, goes in front.
    void labeledObjectSelected(int objId, bool replace) override;
    void labeledObjectUpdated(int objId) override;
    void enterObjectPlacementMode();
    void leaveObjectPlacementMode() override;
    void enterRectPlacementMode();
    void leaveRectPlacementMode(bool aborted, double x1, double y1, double x2, double y2) override;
    void labelWidgetKeyPressed(int key) override;
    void labeledObjectMoved(int objId, double dx, double dy) override;
    QAction* getRulerAction() const { return m_rulerAct; }
    QAction* getLabelWidgetAction() const { return m_labelWidgetAct; }
    QAction* getLabelLoadAction() const { return m_labelLoadAct; }
    QAction* getLabelSaveAction() const { return m_labelSaveAct; }
    // Writes the frame map as a label file; false, after its message box,
    // when the file could not be written.
    bool writeLabelFile(const QString& fileName);
    // Adds the labels of a label file to the frame map by the frames' times;
    // false, after its message box, when the file could not be read.
    bool readLabelFile(const QString& fileName);
    // Labels of the open recording changed since they were last saved are
    // about to be dropped by what the user asked for (`doing`, "closing
    // it", "exiting", ...): writes `traceLine` (when given) to standard
    // error and asks whether to save them first: Save (the label file save
    // of "Save Labeled Objects"), Discard, and, when `cancellable`, Cancel.
    // True when the caller may go on: nothing to save, saved, or let go;
    // false when the user cancelled (the question or the file dialog) and
    // nothing must change. Without Cancel it asks until saved or let go.
    bool offerToSaveLabels(const char* traceLine, const QString& doing, bool cancellable = true);

    // Opening recordings. Both refuse (with a status message) while live.
    bool openUMRFile(const QString& name);
    bool openPCLFile(const QString& name);
    // The index file beside a recording: the name and "x" for a name ending
    // in ".umr" (any case); empty for every other name.
    static QString indexFileNameFor(const QString& name);
    // "The recording is damaged from byte <first place> on: <what was
    // passed over>."
    static QString damageText(const vard::research::RecordingDamage& damage);
    // How long a notice about the open recording stays in the status bar.
    static constexpr int kRecordingNoticeMs = 20000;
    const QString& getIndexFileName() const { return m_indexFileName; }
    RecentFiles& getRecentFilesManager() { return m_recentFiles; }
    void setCurrentFile(const QString& name);
    QString getCurrentFileName() const override;
    bool isInputFileOpen() const;
    bool ensurePlayability() const;
    const vard::research::FrameIndex& getFrameIndex() const { return m_frameIndex; }

    // Replay.
    void requestFrame(int frameNumber, bool showNow, int afterMSec) override;
    bool loadFrame(int frameNumber, FramePtr& out);
    // The frame, or when it holds nothing readable (its records were lost to
    // damage) the nearest one that does; false when none can be loaded.
    bool loadIntactFrame(int frameNumber, FramePtr& out);
    bool loadFrameFpos(vard::research::INT64 start, vard::research::INT64 end, FramePtr& out);
    void showFrameWithHint(Viewer::ViewerHint hint, const FramePtr& frame);
    void showVideoTime();
    // The time indicator's text of a frame time: hours, minutes and seconds
    // with two decimals cut off (not rounded), "??:??:??.??" when invalid.
    static QString formatFrameTime(const vard::research::time_duration& t);
    void beginPlayerPosChange();
    void updatePlayerPosChange(int frame);
    void endPlayerPosChange(int frame);
    // The slider handle moved other than by a drag: that frame is shown, and
    // a running replay goes on from it.
    void jumpToPlayerPos(int frame);
    void setPlayerSpeed(float speed);
    float getPlayerSpeed() const { return m_speed; }
    void pause(bool on) override;
    bool seekFrame(unsigned frame);
    bool seekFrame(vard::research::INT64 filePos, bool before);
    bool seekFrame(const vard::research::time_duration& t, bool before);
    vard::research::time_duration getTotalDuration() const;
    void showFirstFrame();
    int getFrameCount() const override;
    int getCurrentFrameNumber() const { return m_currentFrameNumber; }
    bool isLooping() const { return m_loop; }
    bool isReverse() const { return m_reverse; }
    int getLateness() const { return m_lateness; }
    // The speed the replay reached over its last measured window (0 before
    // one), and the status-bar text that says it runs slower than asked
    // (empty when it does not).
    double getReachedSpeed() const { return m_reachedSpeed; }
    const QString& getReplaySpeedText() const { return m_replaySpeedText; }
    const QTimer& getReplayTimer() const { return m_replayTimer; }

    // Actions.
    void createActions();
    void setShortCuts();
    void createViewerSpecs();
    // Appends a kind to the registry, which owns it.
    void addViewerSpec(ViewerSpec* kind);
    // Every action of the controller in creation order.
    const std::vector<QAction*>& getActions() const { return m_actions; }
    // The action whose (translated) text is `text`, or null.
    QAction* getAction(const char* text) const;
    QActionGroup* getColorModeGroup() const { return m_colorModeGroup; }
    UmboAboutDialog* getAboutDialog() const { return m_aboutDialog; }
    QUndoStack* getUndoStack() const { return m_undoStack.get(); }
    // Pushes the command on the undo stack, which owns it and runs its redo.
    void addUndoCommand(PlayerUndo* command);
    // The pop-up menu of the controller's context menu.
    QMenu* createContextMenu();
    // The introduction dialog of the Help menu (not yet run).
    QDialog* createIntroDialog();

    // Settings. readSettings reopens the viewers stored under the kinds'
    // groups (on a first start, nothing stored for the 3D view, one 3D
    // view) and restores check marks, tool windows, colour and grid modes.
    virtual void readSettings();
    virtual void writeSettings();

    // Windows (PlayerWindows.cpp). On a first start (no viewer window has a
    // stored place) the viewers are tiled when the controller is first shown:
    // the 3D view at the top left, largest and in front, the others in the
    // column right of it and the strip below it, never over it. The layout
    // follows the main window's size until a viewer window is moved.
    static QList<QRect> firstStartGeometries(const QSize& area, int others);
    bool isFirstStartLayoutPending() const;
    void arrangeFirstStartViewers();
    // The top left of a window frame of `frameSize` beside `mainFrame`: right
    // of it, else left of it, else centred over `centreArea` (when
    // `centreWhenNoRoom`; never above its top) or in its bottom right
    // corner; always on `screen` as far as it fits.
    static QPoint besidePosition(const QRect& mainFrame, const QRect& centreArea, const QSize& frameSize,
                                 const QRect& screen, bool centreWhenNoRoom);
    void placeBesideMainWindow(QWidget* tool, bool centreWhenNoRoom);
    // Shows a tool window in front of the main window; one that has no place
    // yet goes beside the main window (or centred over it).
    void showToolWindow(QWidget* tool);
    // The main window closes: the settings are written.
    void aboutToClose();
    // Whether the main window may close: unsaved labels are offered to be
    // saved first (the save question); false when the user cancelled.
    bool mayClose();
    int getGridMode() const { return m_gridMode; }
    bool isDeinterlacingObjects() const { return m_deinterlaceObjects; }
    bool isShowingAbsTimestamps() const { return m_showAbsTimestamps; }
    bool isShowingSpeedWarning() const { return m_showSpeedWarning; }
    Preferences* getPreferences() const { return m_preferences; }
    ConnectionWizard* getConnectionWizard() const;
    UmboZEL3Dialog* getZEL3Dialog() const { return m_zel3Dialog; }
    const std::vector<ViewerSpec*>& getViewerSpecs() const { return m_viewerSpecs; }
    QMdiArea* getMdiArea() const { return m_mdiArea; }
    // The session ends (the main window closes): the tool windows it closes
    // keep their stored state, so they come back at the next start.
    void setSessionEnding() { m_sessionEnding = true; }

    QAction* getZoomInAction() const { return m_zoomInAct; }
    QAction* getZoomOutAction() const { return m_zoomOutAct; }
    QAction* getZoomAutoAction() const { return m_zoomAutoAct; }
    QAction* getRefocusAction() const { return m_refocusAct; }
    QAction* getFullscreenAction() const { return m_fullscreenAct; }
    QAction* getPlayAction() const { return m_playAct; }
    QAction* getStopAction() const { return m_stopAct; }
    QAction* getReverseAction() const { return m_reverseAct; }
    QAction* getRewindAction() const { return m_rewindAct; }
    QAction* getStepBackwardAction() const { return m_stepBackwardAct; }
    QAction* getStepForwardAction() const { return m_stepForwardAct; }
    QAction* getLoopAction() const { return m_loopAct; }
    QAction* getRecordAction() const { return m_recordAct; }
    QAction* getCutStartAction() const { return m_cutStartAct; }
    QAction* getCutEndAction() const { return m_cutEndAct; }
    QAction* getCutSaveAction() const { return m_cutSaveAct; }
    QAction* getSaveLabeledFileAction() const { return m_saveLabeledFileAct; }

    // Cutting and labelled copies.
    vard::research::INT64 getCutStart() const { return m_cutStart; }
    vard::research::INT64 getCutEnd() const { return m_cutEnd; }
    // The direct byte copy of the cut range into target; false, after its
    // message box, when nothing was written (a cancelled copy stays).
    bool copyPartialFile(const std::string& target);

    // Flashing, device configuration windows, the vehicle model chooser and
    // movie frames (PlayerLaunchers.cpp).
    // The version in a driver's version text: "2.5.08" of "V2.5.08 2014-01-01".
    static QString shownVersion(const std::string& versionText);
    // The device configuration windows still open, oldest first.
    QList<DeviceConfigDialog*> getDeviceConfigWindows() const;
    vard::research::Chooser3DModel* getChooser3DModel() const { return m_chooser3DModel; }
    bool isMakingMovie() const { return m_makingMovie; }
    // The next image of the movie series; false (movie stopped, box shown)
    // when it could not be written.
    bool makeSnapShot();
    const QString& getMovieFilePattern() const { return m_movieFilePattern; }
    unsigned int getMovieFrameCount() const { return m_movieFrameCount; }
    // The folder for movie images when "movieFolder" is not set: a private
    // folder of the user under the pictures location.
    static QString defaultMovieFolder();

public slots:
    void sl_fullscreen() override;
    void sl_changeFrame();
    void sl_changeMessage();
    void sl_replayFrameReady();
    void sl_playPause();
    void sl_stop();
    void sl_rewind();
    void sl_reverse();
    void sl_loop();
    void sl_stepForward();
    void sl_stepBackward();
    void sl_speedUp();
    void sl_speedDown();
    void sl_fileOpen();
    void sl_selectedFile(const QString& fileName);
    void sl_fileClose();
    void sl_zoomIn();
    void sl_zoomOut();
    void sl_zoomAuto();
    void sl_refocus();
    void sl_subWindowActivated(QMdiSubWindow* window);
    void sl_devicePlayerStatusChanged(int status);
    void sl_record();
    void sl_querySystemState();
    // A failed recording: stops and unchecks "Record" while that recording
    // runs, then shows the box; never opens a save dialog.
    void sl_abortRecording(const QString& title, const QString& text);
    void sl_showCriticalMessageBox(const QString& title, const QString& text);
    // Shows the running recording's state in the status bar (none: hides it).
    void sl_updateRecordingState();
    void sl_settingsUpdated(QSettings* settings);
    void sl_preferencesChanged() override;
    void sl_grid();
    void sl_menuPreFilter();
    void sl_showTerrain();
    void sl_showRays();
    void sl_showstatusbar();
    void sl_preferences();
    void sl_preferencesClosing();
    void sl_umboZEL3Dialog();
    void sl_connectionWizard();
    void sl_connectionWizardClosed();
    void sl_connectTo(const QString& address);
    void sl_helpIntro();
    void sl_cutStart();
    void sl_cutEnd();
    void sl_cutSave();
    void sl_saveLabeledFile();
    void sl_cutStopped(bool finished);
    void sl_cutAborted();
    void sl_saveStopped(bool finished);
    void sl_ruler();
    void sl_rulerClosing();
    void sl_labelWidget();
    void sl_labelWidgetClosing();
    void sl_labelSave();
    void sl_labelLoad();
    void sl_flashFirmware();
    void sl_flashFPGA();
    void sl_deviceConfig();
    void sl_deviceConfigCAN();
    void sl_deviceConfigZEL3Intern();
    void sl_movie();
    void on_viewChoose3D_triggered();

signals:
    void sig_connectTo(const QString& address);
    void sig_devicePlayerStatusChanged(int status);
    void sig_abortRecording(const QString& title, const QString& text);
    void sig_changeFrame();
    void sig_changeMessage();
    void sig_guiEnterStatus(int oldStatus, int newStatus);
    void sig_guiSetTimeIndicator(const QString& text);
    void sig_guiSetPlayerTotal(int total);
    void sig_guiSetPlayerPos(int pos);
    void sig_guiEnablePlayerControls(bool on);
    void sig_guiEnableNetworkControls(bool on);
    void sig_guiStatusMessage(const QString& text, int timeout);
    void sig_guiSpeedUp();
    void sig_guiSpeedDown();
    void sig_guiSetWindowTitle(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Remembers a viewer window's normal geometry and gives it back when the
    // window leaves the maximised state.
    void keepNormalGeometry(QMdiSubWindow* window, QEvent* event);
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Counts a frame the running replay showed into the reached speed and
    // updates the status-bar text about it.
    void noteReplayedFrame(int frameNumber);
    void setReplaySpeedText(const QString& text);
    // Checks the colour-mode action of the keyword stored under "view/scan".
    void checkStoredColorMode();
    void enterStatus_Idle(int oldStatus, bool force);
    void enterStatus_Stopped(int oldStatus, bool force);
    void enterStatus_Playing(int oldStatus, bool force);
    void enterStatus_Paused(int oldStatus, bool force);
    void enterStatus_Connecting(int oldStatus, bool force);
    void enterStatus_Connected(int oldStatus, bool force);
    void enterStatus_Disconnecting(int oldStatus, bool force);
    // Shows the start's connection wizard beside the main window once that
    // is shown and no message box waits any more.
    void showStartConnectionWizard();
    // The window title while connecting: the address and " (connecting)".
    QString connectingTitle() const;
    // Stops the replay timer, drops the pending frame and leaves Playing, so
    // nothing of the open file runs on while another one opens. Gives the
    // mode before.
    int pauseReplayForOpening();
    // Says once per recording that it is damaged, where and how much was
    // passed over, when the first damage is found (while an opening holds
    // the notices, only at its end).
    void noteDamage(const vard::research::RecordingDamage& damage);
    // A notice about the open recording in the status bar, kept long enough
    // to be read, and in the trace.
    void showRecordingNotice(const QString& text);
    bool loadFrameFromUMRFile(vard::research::INT64 start, vard::research::INT64 end,
                              boost::shared_ptr<vard::research::Frame>& out);
    bool loadFrameFromPCLFile(vard::research::INT64 start, vard::research::INT64 end,
                              boost::shared_ptr<vard::research::Frame>& out);
    // Binds a loaded frame's segment list to the frame's scan when it was made
    // from that scan; a list that does not fit is emptied or left unbound.
    static void attachSegmentsToScan(vard::research::Frame& frame);
    // False (with its box, or a status message while live) for a name that
    // cannot be opened: nothing is changed then. A name that is not a
    // readable regular file is refused without blocking.
    bool checkOpenable(const QString& name);
    static QString unopenableReason(const vard::research::InputFileCheck& check, int systemError);
    // A critical box and an Error trace line naming the file and why it
    // cannot be opened.
    void reportUnopenable(const QString& name, const QString& reason);
    // After a failed opening: the file open before stays open and plays on
    // when it played (`statusBefore`); with none, Idle. Always false.
    bool failOpening(int statusBefore);
    // The file open until now is left for `name`, which is to replace it:
    // readers closed, labels and cut range emptied. False, with nothing
    // changed, when the user keeps unsaved labels (the save question).
    bool leaveOpenFile(const QString& name);
    // The index file beside the recording is deleted when it is not later
    // than the recording and reads as a frame index; false when the file of
    // that name is no frame index (it is then never deleted or written).
    bool dropOutdatedIndexFile(const QString& indexFileName, const QFileInfo& recording, bool& indexFileNewer);
    // Play, Stop, Reverse, Rewind, the steps and Loop: on only while a file
    // is open and nothing is live.
    void setReplayActionsEnabled(bool on);
    void setFileDependentActionsEnabled(bool on);
    void updateCutSaveEnabled();
    // Cut range 0 and the file-dependent actions off, before a reader exists.
    void resetCutRange();
    // The last steps of a successful opening: tool bar total, title, actions,
    // viewers reset, Stopped with frame 0 shown, network controls off.
    void finishOpening(int frameCount, const QString& title);
    QAction* addAction(const char* text, const char* icon, const char* tip);
    void placeToolWindow(QWidget* window, const QString& group, QAction* action, QRect& geometry);
    void keepToolWindowPlaced(QWidget* tool, bool stored);
    // Shows a tool window whose stored state says open, in front of the
    // main window: at once, or once the main window is shown.
    void restoreToolWindow(QWidget* tool);
    // Shows the tool windows restored before the main window was shown.
    void showWaitingToolWindows();
    // A tool window closed by the user: unchecks its action and stores it
    // as closed.
    void toolWindowClosed(const QString& group, QAction* action);
    bool firstStartLayoutUntouched() const;
    void writeToolWindow(QWidget* window, const QString& group);
    Viewer* activeViewer() const;
    void removeClosingViewer(Viewer* viewer);
    // Builds the ruler and the label tool, hidden, and connects their actions.
    void createLabelTools();
    // PlayerLaunchers.cpp.
    void connectLauncherActions();
    // "Update DSP" and "Update FPGA" follow whether the connection has a
    // second-generation multi-layer scanner.
    void updateFlashActions();
    void closeDeviceConfigWindows();
    // Disables the device actions and releases and closes the device windows.
    void releaseDeviceTools();
    void flash(bool fpga);
    void openDeviceConfig(int variant);

    QStackedWidget* m_centralStack = nullptr;
    QMdiArea* m_mdiArea = nullptr;
    QLabel* m_infoPage = nullptr;
    QSettings* m_settings = nullptr;
    bool m_ownsSettings = false;
    QPointer<StatusBarViewer> m_statusBarViewer;
    Viewer* m_fullscreenViewer = nullptr;
    FramePtr m_currentFrame;
    LiveDispatch m_live;
    LabeledObjectFrameMap m_labeledObjectFrameMap;
    LabeledObjectMap* m_currentLabeledObjectMap = nullptr;
    vard::research::INT32 m_labelIdCounter = -1;
    QList<int> m_selectedObjects;
    Ruler* m_ruler = nullptr;
    LabelWidget* m_labelWidget = nullptr;
    bool m_modified = false;
    std::array<vard::research::INT64, kFrameTimeCount> m_frameTimes{};
    int m_frameTimeIndex = 0;
    std::vector<FrameCatcher*> m_frameCatchers;
    vard::research::SerializableFactory m_factory;
    bool m_profiling = false;
    std::unique_ptr<vard::research::ColorMapper> m_colorMapper;
    QString m_fileName;
    QString m_indexFileName;
    vard::research::Serializer m_serializer;
    std::unique_ptr<LiveWorker> m_devicePlayer;
    // The connection's second-generation scanner as the service window sees it.
    std::unique_ptr<UmboZEL3ServiceAdapter> m_zel3Scanner;
    std::unique_ptr<vard::research::FrameReader> m_frameReader;
    vard::research::FrameReader::HandlerId m_frameHandlerId;
    int m_status = StatusIdle;
    int m_statusBeforePosChange = StatusIdle;
    bool m_loop = false;
    bool m_reverse = false;
    bool m_isIndexed = false;
    vard::research::INT64 m_currentFilePos = 0;
    vard::research::time_duration m_currentFrameTime;
    vard::research::ptime m_currentScanTime;
    int m_currentFrameNumber = -1;
    // The frame asked for last and the way the requests went (1 forwards,
    // -1 backwards): a frame that holds nothing is passed over that way.
    // What was said about the open recording's damage (empty: nothing yet),
    // and whether an opening holds the notices back to say them at its end.
    QString m_damageNotice;
    bool m_holdingNotices = false;
    int m_requestedFrameNumber = -1;
    int m_requestDirection = 1;
    vard::research::FrameIndex m_frameIndex;
    vard::research::Serializer::HandlerId m_messageListenerHandle;
    vard::research::INT64 m_cutStart = 0;
    vard::research::INT64 m_cutEnd = 0;
    std::unique_ptr<vard::research::UMRFileIn> m_umrFileIn;
    std::unique_ptr<vard::research::PCLFileIn> m_pclFileIn;
    vard::research::ptime m_fileStartTime;
    FramePtr m_pendingFrame;
    QTimer m_replayTimer;
    int m_replayHint = Viewer::HintDrawNow;
    vard::research::ptime m_lastYieldTime;
    int m_directCalls = 0;
    // The replay's schedule: when the frame shown last was due, in
    // milliseconds of a steady clock; NaN until a replay run shows its first
    // frame. Each next frame is due one scaled gap later, so that the time the
    // event loop spends between frames (the viewers' drawing) is taken from
    // the wait instead of being added to it.
    double m_replayDueMs = std::numeric_limits<double>::quiet_NaN();
    // The steady clock of that schedule.
    static double replayClockMs();
    // The speed the replay reached lately: the recorded time between the
    // frames shown since the window began, over the wall time it took.
    double m_reachedWindowStartMs = std::numeric_limits<double>::quiet_NaN();
    double m_reachedRecordedMs = 0.0;
    int m_reachedLastFrame = -1;
    double m_reachedSpeed = 0.0;
    // "Replay at 4.6x of 12x" while the replay runs slower than asked, at the
    // right-hand end of the status bar; hidden a while after the last report.
    QString m_replaySpeedText;
    QPointer<QLabel> m_replaySpeedLabel;
    QTimer m_replaySpeedHideTimer;
    float m_speed = 1.0f;
    int m_lateness = 0;
    bool m_speedWarningShown = false;
    bool m_showAbsTimestamps = false;
    bool m_showSpeedWarning = true;
    bool m_deinterlaceObjects = false;
    // The objects of the last 8-layer frame as received.
    vard::research::ObjectList m_previousObjects;
    int m_gridMode = GridPolar;
    RecentFiles m_recentFiles;
    std::unique_ptr<QUndoStack> m_undoStack;
    Preferences* m_preferences = nullptr;
    QRect m_preferencesGeometry;
    QPointer<ConnectionWizard> m_connectionWizard;
    bool m_firstStartLayout = false;
    bool m_shownOnce = false;
    bool m_sessionEnding = false;
    std::vector<std::pair<QPointer<QMdiSubWindow>, QRect>> m_firstStartRects;
    UmboZEL3Dialog* m_zel3Dialog = nullptr;
    UmboAboutDialog* m_aboutDialog = nullptr;
    int m_lastClickedObjectId = 0;
    QString m_ipAddress;
    // Set while Disconnecting waits for the worker.
    bool m_leavingLive = false;
    QString m_recordFileName;
    std::unique_ptr<LiveRecorder> m_liveRecorder;
    vard::research::Serializer::HandlerId m_messageWriterHandle;
    // Refreshes the recording state in the status bar while a recording runs.
    QTimer m_recordingStateTimer;
    QElapsedTimer m_recordingClock;

    std::vector<QAction*> m_actions;
    QActionGroup* m_colorModeGroup = nullptr;
    std::array<QAction*, 5> m_colorModeActs{};
    QAction* m_gridAct = nullptr;
    QAction* m_terrainAct = nullptr;
    QAction* m_raysAct = nullptr;
    QAction* m_preferencesAct = nullptr;
    QAction* m_connectionWizardAct = nullptr;
    QAction* m_rulerAct = nullptr;
    QAction* m_labelWidgetAct = nullptr;
    QAction* m_choose3DAct = nullptr;
    QAction* m_movieAct = nullptr;
    QAction* m_updateDSPAct = nullptr;
    QAction* m_updateFPGAAct = nullptr;
    QAction* m_zel3DialogAct = nullptr;
    QAction* m_showStatusBarAct = nullptr;
    QAction* m_aboutAct = nullptr;
    QAction* m_deviceConfigAct = nullptr;
    QAction* m_deviceConfigCANAct = nullptr;
    QAction* m_deviceConfigZEL3InternAct = nullptr;
    QAction* m_saveLabeledFileAct = nullptr;
    QAction* m_labelLoadAct = nullptr;
    QAction* m_labelSaveAct = nullptr;
    QAction* m_debugElementsAct = nullptr;
    QAction* m_zoomInAct = nullptr;
    QAction* m_zoomOutAct = nullptr;
    QAction* m_zoomAutoAct = nullptr;
    QAction* m_refocusAct = nullptr;
    QAction* m_fullscreenAct = nullptr;
    QAction* m_playAct = nullptr;
    QAction* m_stopAct = nullptr;
    QAction* m_reverseAct = nullptr;
    QAction* m_rewindAct = nullptr;
    QAction* m_stepBackwardAct = nullptr;
    QAction* m_stepForwardAct = nullptr;
    QAction* m_loopAct = nullptr;
    QAction* m_recordAct = nullptr;
    QAction* m_cutStartAct = nullptr;
    QAction* m_cutEndAct = nullptr;
    QAction* m_cutSaveAct = nullptr;
    QShortcut* m_speedUpShortcut = nullptr;
    QShortcut* m_speedDownShortcut = nullptr;

    std::vector<ViewerSpec*> m_viewerSpecs;
    std::vector<Viewer*> m_viewers;

    // Every device configuration window opened while connected; all are
    // closed when the connection ends (their configuration manager goes).
    QList<QPointer<DeviceConfigDialog>> m_deviceConfigWindows;
    vard::research::Chooser3DModel* m_chooser3DModel = nullptr;
    bool m_makingMovie = false;
    unsigned int m_movieFrameCount = 0;
    QString m_movieFilePattern;
    // True while newFrame hands a frame out. Taking a movie image delivers
    // the pending events, and with them the next live frame: that one waits
    // until the frame before it has reached every viewer.
    bool m_deliveringFrame = false;
    bool m_liveFrameWaiting = false;
};
