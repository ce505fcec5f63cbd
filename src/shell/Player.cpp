/*
 * Runs the workbench's central widget: it opens recordings and point clouds, replays them, holds
 * the live connection and hands frames and messages to the viewer windows and frame catchers.
 * enterStatus is the hub, and the status it leaves in m_status decides what may act: files open
 * and frames are requested only outside live mode. A replay runs in a circle from requestFrame,
 * which loads a frame through m_frameIndex, over the timer to sl_replayFrameReady, which shows it
 * and requests the next. Live data take another way: bus callbacks store them in m_live and emit a
 * signal, and slots fetch and deliver them. Both ways end in newFrame and newMessage. Settings
 * changes go round by sig_settingsUpdated.
 */
#include "shell/Player.hpp"

#include "common/ProgramIdentity.hpp"
#include "common/SaveFolder.hpp"
#include "common/SettingsKeys.hpp"
#include "common/UserDialogs.hpp"
#include "common/WorkbenchIcons.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "dialogs/Preferences.hpp"
#include "dialogs/UmboAboutDialog.hpp"
#include "dialogs/UmboZEL3Dialog.hpp"
#include "scene/Ruler.hpp"
#include "scene/Viewer3D.hpp"
#include "scene/ViewerSpec3D.hpp"
#include "shell/DevicePlayer.hpp"
#include "shell/FileWriter.hpp"
#include "shell/FrameIndexerWidget.hpp"
#include "shell/LabelWidget.hpp"
#include "shell/LabeledFileWriter.hpp"
#include "shell/PlayerUndo.hpp"
#include "shell/UmboZEL3LiveScanner.hpp"
#include "shell/ViewerBookmark.hpp"
#include "viewers/FrameCatcherLogText.hpp"
#include "viewers/LogObjectViewer.hpp"
#include "viewers/LogTextViewer.hpp"
#include "viewers/StatusBarViewer.hpp"
#include "viewers/SystemStateViewer.hpp"
#include "viewers/ViewerFrameData.hpp"
#include "viewers/ViewerImage.hpp"
#include "viewers/ViewerObjectGraph.hpp"
#include "viewers/ViewerObjectWithUnits.hpp"
#include "viewers/ViewerPosition.hpp"
#include "viewers/ViewerSensorNoiseGraph.hpp"
#include "viewers/ViewerSpec.hpp"
#include "viewers/ViewerSpecTemplate.hpp"
#include "viewers/ViewerStreetMap.hpp"
#include "viewers/ViewerVStateBasic.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/InputFile.hpp"
#include "research/config/FileConfigValues.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/FrameLoader.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/recording/PCLFileIn.hpp"
#include "research/config/Param.hpp"
#include "research/data/Scan.hpp"
#include "research/data/Segment.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/protocol/TavirAccessCodes.hpp"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPixmap>
#include <QProgressDialog>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUndoStack>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

using namespace vard::research;

namespace {

const char* const kModuleVersion = "1.0.0";

// Shown when a press would start the replay; enterStatus_Playing swaps it for kPauseIcon, and the
// Stopped and Paused handlers bring it back.
constexpr const char* kPlayIcon = ":/Resources/new/player_play.png";
// The lines on standard error when labels changed since their last save are
// about to be dropped.
constexpr const char* kLabelsModifiedEnteringIdle = "File modified while entering stats IDLE, TODO: Ask user to save\n";
constexpr const char* kLabelsModifiedOpening = "File modified while opening file, TODO: Ask user to save\n";
constexpr const char* kLabelsModifiedClosingApp = "File modified while closing app, TODO: Ask user to save\n";
// A replay keeps at most this much behind its schedule: after a dialog held
// it or the machine stalled it catches up no more than that, and one whose
// frames take longer than their gaps stays this far behind, so that its
// frames stay late and the viewers may draw less often.
constexpr double kMaxReplayDebtMs = 250.0;
// A frame shown more than this after it was due is late.
constexpr double kReplayLateMs = 4.0;
// The reached replay speed is measured over windows of about this length;
// below this share of the asked speed the status bar says so.
constexpr double kReachedWindowMs = 1000.0;
// At an asked speed of 4, the status bar speaks up when less than 3.6 is reached.
constexpr double kReachedSlowShare = 0.9;
constexpr const char* kPauseIcon = ":/Resources/new/player_pause.png";
// The start's connection wizard waits for the main window's showing.
constexpr const char* kWizardWaitsForMainProperty = "rangoramWaitsForMainWindow";
// How often the start's wizard looks again whether a message box still waits.
constexpr int kWizardRetryMs = 100;

// Runs of white space shrink to one blank and the blanks are then removed, so "A  B" becomes "AB"
// and the settings name holds no blank.
QString settingsApplicationName()
{
    return QString::fromLatin1(getApplicationName()).simplified().remove(QLatin1Char(' '));
}

// The scan colourings of the colour-mode group: action text and the text
// stored under "view/scan".
struct PlayerColorMode {
    const char* action;
    const char* key;
};
// The position counts: entry i belongs to m_colorModeActs[i], so the keys F5 to F9 in setShortCuts
// and the index found by checkStoredColorMode follow this order. The second text is what the
// settings hold; after a change there, values stored before are no longer recognised.
constexpr std::array<PlayerColorMode, 5> kPlayerColorModes{{{QT_TR_NOOP("Layer color"), "layers"},
                                                           {QT_TR_NOOP("Preprocessing color"), "preprocessing"},
                                                           {QT_TR_NOOP("Segment color"), "segments"},
                                                           {QT_TR_NOOP("Device ID"), "deviceid"},
                                                           {QT_TR_NOOP("Threshold"), "threshold"}}};

// The position is the number of the grid mode: gridModeText and gridModeFromText convert by index,
// and sl_grid steps through the modes in this order.
constexpr std::array<const char*, 5> kPlayerGridModeTexts{"none", "polar", "polarWithLabels", "cartesian",
                                                         "cartesianWithLabels"};

// One viewer kind of the workbench: settings group, most windows restored,
// icon, window title, action text (also the status tip), shortcut, and how
// its descriptor is made.
struct PlayerViewerKind {
    const char* group;
    int maxWindows;
    const char* icon;
    const char* title;
    const char* actionText;
    // Null for a kind without a key; makePlayerViewerKind turns that into an empty text.
    const char* shortcut;
    // Lets one table hold viewers of different classes: an entry names the function made for its
    // class, and createViewerSpecs calls it with the entry itself.
    ViewerSpec* (*make)(Player* player, const PlayerViewerKind& kind);
};

// The table holds its texts only marked for translation by QT_TR_NOOP, so they are translated
// here, when the descriptor is made.
template <class V>
ViewerSpec* makePlayerViewerKind(Player* player, const PlayerViewerKind& kind)
{
    const QString shortcut = kind.shortcut != nullptr ? Player::tr(kind.shortcut) : QString();
    return new ViewerSpecTemplate<V>(player, QLatin1String(kind.group), kind.maxWindows, QLatin1String(kind.icon),
                                     Player::tr(kind.title), Player::tr(kind.actionText),
                                     Player::tr(kind.actionText), shortcut);
}

ViewerSpec* makePlayer3DKind(Player* player, const PlayerViewerKind& kind)
{
    return new ViewerSpec3DOf<Viewer3D>(player, QLatin1String(kind.group), kind.maxWindows, QLatin1String(kind.icon),
                                        Player::tr(kind.title), Player::tr(kind.actionText),
                                        Player::tr(kind.actionText), Player::tr(kind.shortcut));
}

// The viewer kinds in registration order. The workbench's other kinds (video
// view, vehicle state, WGS84 position, street map, bookmarks) take their
// places in this order as their viewers come.
const PlayerViewerKind kPlayerViewerKinds[] = {
    {"view3d", 1, ":/Resources/new/3d.png", QT_TR_NOOP("3D View"), QT_TR_NOOP("Enable 3D View"),
     QT_TR_NOOP("Shift+1"), &makePlayer3DKind},
    {"viewimage", 16, ":/Resources/new/frame_image.png", QT_TR_NOOP("Video View"), QT_TR_NOOP("Enable Video View"),
     QT_TR_NOOP("Shift+2"), &makePlayerViewerKind<vard::research::ViewerImage>},
    {"viewvsb", 1, ":/Resources/new/vehiclebasic.png", QT_TR_NOOP("Vehicle Status"),
     QT_TR_NOOP("Enable Vehicle State View"), QT_TR_NOOP("Shift+3"), &makePlayerViewerKind<ViewerVStateBasic>},
    {"viewposition", 16, ":/Resources/new/icon_compass.png", QT_TR_NOOP("WGS84 Position"),
     QT_TR_NOOP("Enable WGS84 Position View"), QT_TR_NOOP("Shift+4"), &makePlayerViewerKind<ViewerPosition>},
    {"viewobjectwithunits", 16, ":/Resources/new/objectviewer.png", QT_TR_NOOP("Object Inspector"),
     QT_TR_NOOP("Enable Object Inspector"), QT_TR_NOOP("Shift+5"), &makePlayerViewerKind<ViewerObjectWithUnits>},
    {"objectgraph", 16, ":/Resources/new/objectgraph.png", QT_TR_NOOP("Object Graph"),
     QT_TR_NOOP("Enable Object Graph"), QT_TR_NOOP("Shift+6"), &makePlayerViewerKind<ViewerObjectGraph>},
    {"systemstate", 1, ":/Resources/icons/system-help.png", QT_TR_NOOP("System State"),
     QT_TR_NOOP("Enable System State Viewer"), QT_TR_NOOP("Shift+7"),
     &makePlayerViewerKind<vard::research::SystemStateViewer>},
    {"streetmap", 16, ":/Resources/new/streetmap.png", QT_TR_NOOP("Street Map"), QT_TR_NOOP("Enable Street Map"),
     nullptr, &makePlayerViewerKind<ViewerStreetMap>},
    {"sensornoisegraph", 16, ":/Resources/new/noisegraph.png", QT_TR_NOOP("Sensor Noise Graph"),
     QT_TR_NOOP("Enable Sensor Noise Graph"), QT_TR_NOOP("Shift+8"), &makePlayerViewerKind<ViewerSensorNoiseGraph>},
    {"bookmark", 1, ":/Resources/bookmark_toolbar.png", QT_TR_NOOP("Bookmark Window"),
     QT_TR_NOOP("Enable Bookmark Window"), nullptr, &makePlayerViewerKind<ViewerBookmark>},
    {"tracelog", 1, ":/Resources/new/traceviewer.png", QT_TR_NOOP("Trace Log"), QT_TR_NOOP("Enable Trace Log"),
     nullptr, &makePlayerViewerKind<LogTextViewer>},
    {"objectlog", 1, ":/Resources/new/objectlogviewer.png", QT_TR_NOOP("Object Log"), QT_TR_NOOP("Enable Object Log"),
     nullptr, &makePlayerViewerKind<LogObjectViewer>},
    {"framedata", 1, ":/Resources/new/framedata.png", QT_TR_NOOP("FrameData"),
     QT_TR_NOOP("Enable FrameData Viewer"), nullptr, &makePlayerViewerKind<ViewerFrameData>},
};

// A reader of the file, or null (with a warning line) when it cannot be made.
template <class Reader>
std::unique_ptr<Reader> makePlayerReader(const QString& name, const char* what)
{
    try {
        return std::make_unique<Reader>(name.toLocal8Bit().toStdString(), false);
    } catch (const Error& e) {
        // Error offers a longer description than what(), so it is caught before the general case.
        qWarning() << what << name << ":" << QString::fromStdString(e.longDesc());
    } catch (const std::exception& e) {
        qWarning() << what << name << ":" << e.what();
    }
    return nullptr;
}

// Only the ending counts, in any letter case: "A.UMR" is a recording, "a.umrx" is not.
bool playerNameIsRecording(const QString& name)
{
    return name.endsWith(QLatin1String(".umr"), Qt::CaseInsensitive);
}

// A frame without a scan gives not_a_date_time, which the callers store as it is.
ptime scanEndTime(const Frame& frame)
{
    const Scan* scan = frame.getScan();
    return scan != nullptr ? scan->getEndTimestamp().equivalentUTC() : ptime(boost::posix_time::not_a_date_time);
}

// The address check runs on the GUI thread and never asks a name server: a
// numeric IPv4 address is checked here; a host name only for its form, since
// the worker resolves it on its own thread while it connects. A ":port" part
// must be a decimal port.
bool isDecimalPortText(const QString& port)
{
    // Five digits at most keep the conversion below from overflowing: 99999 still converts and is
    // then refused by the range check, as 65536 is. A colon with nothing after it is refused here.
    if (port.isEmpty() || port.size() > 5) {
        return false;
    }
    // Only the ASCII digits pass, so blanks, signs and digits of other scripts are refused before
    // the conversion.
    for (const QChar c : port) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return port.toUInt() <= 65535;
}

// Labels of letters, digits and hyphens joined by dots, with a letter
// somewhere: a text of digits and dots is meant as a numeric address.
bool isHostNameText(const QString& host)
{
    // 253 characters for a whole name and 63 for one label are the limits of the domain name
    // system.
    if (host.isEmpty() || host.size() > 253) {
        return false;
    }
    bool letter = false;
    // split keeps empty parts, so two dots in a row or a dot at the end give an empty label, which
    // refuses the name.
    for (const QString& label : host.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-'))) {
            return false;
        }
        for (const QChar c : label) {
            const bool isLetter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                  (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
            const bool isDigit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            if (!isLetter && !isDigit && c != QLatin1Char('-')) {
                return false;
            }
            letter = letter || isLetter;
        }
    }
    // "scanner-1" returns true; "12.5" holds no letter and returns false, which sends
    // addressPassesCheck on to the numeric check.
    return letter;
}

// The checks run from the cheapest on: the form of the port, then a host name without the port,
// then a numeric address. A numeric one is refused when it cannot be normalised, is all zero or
// holds the digits 255 in its normalised text.
bool addressPassesCheck(const QString& address)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    if (colon >= 0 && !isDecimalPortText(address.mid(colon + 1))) {
        return false;
    }
    if (isHostNameText(colon < 0 ? address : address.left(colon))) {
        return true;
    }
    const QString normal = normalizeIPAddress(address);
    return !normal.isEmpty() && normal != QLatin1String("0.0.0.0") && !normal.contains(QLatin1String("255"));
}

} // namespace

// Gives an empty text for whatever is not a numeric IPv4 address with an optional decimal port, so
// callers can test the result with isEmpty().
QString normalizeIPAddress(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0 && !isDecimalPortText(text.mid(colon + 1))) {
        return QString();
    }
    // Only a numeric address reaches the parameter's normalisation, which
    // would look a name up.
    boost::system::error_code ec;
    // Used as a parser only: its result is dropped, and ec tells whether the part before the colon
    // is a numeric IPv4 address.
    boost::asio::ip::make_address_v4((colon < 0 ? text : text.left(colon)).toStdString(), ec);
    if (ec) {
        return QString();
    }
    return QString::fromStdString(Param::normalizeIP(text.toStdString()));
}

// The order of the steps matters. The worker and the frame reader come first, then the pages,
// actions and viewer kinds, then the tool windows. readSettings needs all of these, since it
// checks actions, opens viewers and places windows. Idle is entered last, because its handler
// switches actions and uses the pages and timers made before.
Player::Player(QWidget* parent, QSettings* settings, const LiveWorkerFactory& workerFactory)
    : PlayerAbstract(parent), m_settings(settings), m_colorMapper(std::make_unique<ColorMapper>())
{
    m_currentScanTime = universalTime();
    // The worker may call this from its own thread, so it goes through a signal. A report made
    // before that signal is connected, near the end of the constructor, reaches no slot.
    auto statusCallback = [this](int status) { onDevicePlayerStatusChanged(status); };
    if (workerFactory) {
        m_devicePlayer = workerFactory(statusCallback);
    }
    // The factory may be missing or return null; in both cases a DevicePlayer on this object's own
    // bus does the work.
    if (!m_devicePlayer) {
        m_devicePlayer = std::make_unique<DevicePlayer>(
            &m_serializer, [statusCallback](DevicePlayer::PlayerStatus status) { statusCallback(status); });
    }
    m_zel3Scanner = makeLiveZEL3Scanner(*m_devicePlayer);
    m_frameReader = std::make_unique<FrameReader>(&m_serializer);
    m_undoStack = std::make_unique<QUndoStack>();

    // Without settings from the caller the widget makes its own and notes that, so that the
    // destructor deletes only what was made here.
    if (m_settings == nullptr) {
        const QString name = settingsApplicationName();
        m_settings = new QSettings(QStringLiteral("Umbo"), name, this);
        m_ownsSettings = true;
        VARD_TRACE(TLNote) << "Creating new m_settings for " << name.toStdString() << std::endl;
    }

    m_centralStack = new QStackedWidget(this);
    m_centralStack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_infoPage = new QLabel(m_centralStack);
    m_infoPage->setPixmap(QPixmap(QStringLiteral(":/Resources/splashscreen-kestrel.png")));
    m_infoPage->setAlignment(Qt::AlignCenter);
    m_infoPage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_infoPage->setScaledContents(true);
    m_infoPage->setAcceptDrops(true);
    // The connection wizard opens at every start.
    sl_connectionWizard();
    m_centralStack->addWidget(m_infoPage);
    m_mdiArea = new QMdiArea(m_centralStack);
    m_mdiArea->setOption(QMdiArea::DontMaximizeSubWindowOnActivation, true);
    m_mdiArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_mdiArea->setAcceptDrops(true);
    m_centralStack->addWidget(m_mdiArea);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_centralStack);
    m_centralStack->setCurrentWidget(m_infoPage);
    m_centralStack->show();

    createActions();
    createViewerSpecs();
    // No sub-window is active yet: called with null, the slot finds no viewer flags and turns the
    // zoom and refocus actions off.
    sl_subWindowActivated(nullptr);

    // Single shot, because the wait differs from frame to frame and is worked out anew after each
    // one. Qt's default timer type may be off by some five percent; the precise one keeps to
    // milliseconds.
    m_replayTimer.setSingleShot(true);
    m_replayTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_replayTimer, &QTimer::timeout, this, &Player::sl_replayFrameReady);
    m_replaySpeedHideTimer.setSingleShot(true);
    connect(&m_replaySpeedHideTimer, &QTimer::timeout, this, [this] { setReplaySpeedText(QString()); });
    m_recordingStateTimer.setInterval(1000);
    connect(&m_recordingStateTimer, &QTimer::timeout, this, &Player::sl_updateRecordingState);

    // This callback and the message listener below only store into m_live and emit a signal. The
    // showing is left to sl_changeFrame and sl_changeMessage, which are connected a few lines
    // further down.
    m_frameHandlerId = m_frameReader->registerFrameHandler(
        [this](const FrameReader::FramePtr& frame) { return frameHandler(frame); }, FrameReader::deviceTypeAny,
        "Player::frameHandler");
    m_messageListenerHandle = m_serializer.registerMessageHandler(
        [this](const Serializable& message, UINT8 deviceId) { return messageListener(message, deviceId); },
        DataTypeFilter::allTypes(), "Player::messageListener");

    connect(this, &PlayerAbstract::sig_settingsUpdated, m_colorMapper.get(), &ColorMapper::sl_settingsUpdated);
    connect(m_mdiArea, &QMdiArea::subWindowActivated, this, &Player::sl_subWindowActivated);
    connect(this, &Player::sig_changeFrame, this, &Player::sl_changeFrame);
    connect(this, &Player::sig_changeMessage, this, &Player::sl_changeMessage);

    m_preferences = new Preferences(this, this, Qt::Tool);
    m_preferences->hide();
    connect(m_preferences, &Preferences::sig_closing, this, &Player::sl_preferencesClosing);
    connect(m_preferences, &Preferences::sig_settingsChanged, this, &Player::sl_preferencesChanged);
    // The order of these two connections matters, as Qt calls slots in the order of connecting.
    // setChecked brings the action's mark in line but does not emit triggered; the second
    // connection then emits it, and sl_menuPreFilter stores the new mark.
    connect(m_preferences, &Preferences::sig_debugElementsChecked, m_debugElementsAct, &QAction::setChecked);
    connect(m_preferences, &Preferences::sig_debugElementsChecked, m_debugElementsAct, &QAction::triggered);
    connect(&m_recentFiles, &RecentFiles::sig_selectedFile, this, &Player::sl_selectedFile);
    createLabelTools();
    m_zel3Dialog = new UmboZEL3Dialog(this, Qt::Tool);
    m_zel3Dialog->setWindowTitle(tr("TX-Q8 Dialog"));
    m_zel3Dialog->hide();

    // Needs the actions, the viewer kinds and the preferences window made above: it sets check
    // marks, opens the stored viewers and places the tool windows.
    readSettings();
    m_recentFiles.readSettings(m_settings, QStringLiteral("recentFiles"));
    addFrameCatcher(new FrameCatcherLogText(m_settings, this, this));

    connect(this, &Player::sig_devicePlayerStatusChanged, this, &Player::sl_devicePlayerStatusChanged);
    connect(this, &PlayerAbstract::sig_settingsUpdated, this, &Player::sl_settingsUpdated);
    connect(m_recordAct, &QAction::triggered, this, &Player::sl_record);
    // Queued in every case: the failure callback runs inside the recorder, and stopping that
    // recorder or opening a message box from there would happen in the middle of its own work.
    connect(this, &Player::sig_abortRecording, this, &Player::sl_abortRecording, Qt::QueuedConnection);
    enterStatus(StatusIdle, false);
}

// Leaves live mode and ends a recording while all members still exist. The handlers leave the bus
// and the frame reader before the worker is destroyed, so a message it publishes on its way out no
// longer arrives here. The viewer kinds belong to this object and are deleted here.
Player::~Player()
{
    enterStatus(StatusIdle, false);
    stopRecording(true);
    for (ViewerSpec* kind : m_viewerSpecs) {
        delete kind;
    }
    m_viewerSpecs.clear();
    setTraceLevel(TLError);
    m_serializer.unregisterMessageHandler(m_messageListenerHandle);
    m_messageListenerHandle = {};
    m_frameReader->unregisterFrameHandler(m_frameHandlerId);
    // The worker goes while every other member still exists.
    m_devicePlayer.reset();
    // The sub-windows go with the MDI area; none of them reports back now.
    for (QMdiSubWindow* window : m_mdiArea->subWindowList()) {
        window->removeEventFilter(this);
    }
    m_viewers.clear();
    m_fullscreenViewer = nullptr;
    if (m_ownsSettings) {
        VARD_TRACE(TLNote) << "Deleting m_settings" << std::endl;
        delete m_settings;
        m_settings = nullptr;
    }
}

// ---------------------------------------------------------------- modes

bool Player::isLiveMode() const
{
    // While this holds, no file is opened, no frame is requested and getCurrentFileName gives an
    // empty text.
    return m_status == StatusConnecting || m_status == StatusConnected || m_status == StatusDisconnecting;
}

// Passes the change to the handler of the wanted status; an unknown value leads to Idle. With
// force the change has been decided or reported already: Connecting then does not ask the worker
// to connect, and Idle does not disconnect first. A handler may enter a further status itself, so
// after the switch m_status can differ from the argument, and the checks below read m_status.
void Player::enterStatus(int status, bool force)
{
    const int old = m_status;
    switch (status) {
    case StatusStopped:
        enterStatus_Stopped(old, force);
        break;
    case StatusPlaying:
        enterStatus_Playing(old, force);
        break;
    case StatusPaused:
        enterStatus_Paused(old, force);
        break;
    case StatusConnecting:
        enterStatus_Connecting(old, force);
        break;
    case StatusConnected:
        enterStatus_Connected(old, force);
        break;
    case StatusDisconnecting:
        enterStatus_Disconnecting(old, force);
        break;
    default:
        enterStatus_Idle(old, force);
        break;
    }
    // Nothing is opened while live: the recent files wait for Idle.
    m_recentFiles.getMenu()->setEnabled(!isLiveMode());
    // With nothing open, or live, there is nothing to replay: the replay
    // actions (tool bar, menus, keys) are off, not enabled doing nothing.
    // Nor is there a recording to label: a labelled copy or a label file
    // would be made of the recording closed before.
    if (m_status == StatusIdle || isLiveMode()) {
        setReplayActionsEnabled(false);
        setFileDependentActionsEnabled(false);
    }
    // Carries the status asked for. When a handler entered another status on its way, the signal
    // for that inner change has gone out before this one.
    emit sig_guiEnterStatus(old, status);
}

void Player::enterStatus_Idle(int oldStatus, bool force)
{
    // Without force a connection is closed in order first: Disconnecting ends the recording, asks
    // the worker to disconnect and then enters Idle again with force, which passes this check.
    if (!force && (oldStatus == StatusConnecting || oldStatus == StatusConnected)) {
        enterStatus(StatusDisconnecting, false);
        return;
    }
    if (oldStatus == StatusConnecting || oldStatus == StatusConnected) {
        // The worker ended the connection itself (a device lost it): the
        // devices are gone, and so must be every way to reach them.
        releaseDeviceTools();
    }
    if (!force && m_modified) {
        // Not asked before (the controller goes): the changes are dropped.
        std::cerr << kLabelsModifiedEnteringIdle << std::flush;
    }
    if (isRecording()) {
        // A device that lost its connection ended it.
        stopRecording(true);
        m_recordAct->setChecked(false);
        showStatusMessage(tr("Recording stopped"), 2000);
    }
    // The timer and the waiting frame go before the readers are closed, so no tick shows a frame
    // of a closed file.
    m_replayTimer.stop();
    m_pendingFrame.reset();
    closeAllInputFiles();
    setModified(false);
    emit sig_guiSetWindowTitle(windowTitleWithText(QString()));
    emit sig_guiEnablePlayerControls(false);
    emit sig_guiSetTimeIndicator(QStringLiteral("00:00:00.00"));
    emit sig_guiSetPlayerPos(0);
    // The cut marks are byte positions in the file just closed and mean nothing in another one.
    m_cutStart = 0;
    m_cutEnd = 0;
    emit sig_guiEnableNetworkControls(true);
    showInfoPage(true);
    m_status = StatusIdle;
    m_zoomInAct->setEnabled(false);
    m_zoomOutAct->setEnabled(false);
    m_recordAct->setEnabled(false);
    update();
}

void Player::enterStatus_Stopped(int /*oldStatus*/, bool /*force*/)
{
    // Loads frame 0 and shows it at once. requestFrame also stops a running replay timer, so
    // nothing is scheduled after it.
    requestFrame(0, true, 0);
    emit sig_guiEnablePlayerControls(true);
    emit sig_guiSetTimeIndicator(QStringLiteral("00:00:00.00"));
    emit sig_guiSetPlayerPos(0);
    m_stopAct->setEnabled(false);
    m_playAct->setIcon(workbenchIcon(QLatin1String(kPlayIcon)));
    m_playAct->setEnabled(true);
    m_reverseAct->setEnabled(true);
    m_rewindAct->setEnabled(true);
    m_loopAct->setEnabled(true);
    m_stepForwardAct->setEnabled(true);
    m_stepBackwardAct->setEnabled(true);
    // Only live data can be recorded, so the action is off in Stopped, Playing and Paused alike;
    // enterStatus_Connected turns it on.
    m_recordAct->setEnabled(false);
    showInfoPage(false);
    m_status = StatusStopped;
    update();
}

void Player::enterStatus_Playing(int /*oldStatus*/, bool /*force*/)
{
    emit sig_guiEnablePlayerControls(true);
    m_stopAct->setEnabled(true);
    m_playAct->setIcon(workbenchIcon(QLatin1String(kPauseIcon)));
    m_playAct->setEnabled(true);
    m_reverseAct->setEnabled(true);
    m_rewindAct->setEnabled(true);
    m_loopAct->setEnabled(true);
    m_stepForwardAct->setEnabled(false);
    m_stepBackwardAct->setEnabled(false);
    m_recordAct->setEnabled(false);
    showInfoPage(false);
    // sl_replayFrameReady requests a further frame only in this status, so it must stand before
    // the first frame comes from the timer.
    m_status = StatusPlaying;
    m_lateness = 0;
    // The negative wait starts a new run: the current frame comes once more through the timer, and
    // the schedule and the speed measurement begin with it.
    requestFrame(m_currentFrameNumber, false, -1);
    update();
}

void Player::enterStatus_Paused(int /*oldStatus*/, bool /*force*/)
{
    // The frame loaded for the next tick is not shown any more: the view
    // stays on the frame shown when the pause came.
    m_replayTimer.stop();
    m_pendingFrame.reset();
    emit sig_guiEnablePlayerControls(true);
    m_stopAct->setEnabled(true);
    m_playAct->setIcon(workbenchIcon(QLatin1String(kPlayIcon)));
    m_playAct->setEnabled(true);
    m_reverseAct->setEnabled(true);
    m_rewindAct->setEnabled(true);
    m_loopAct->setEnabled(true);
    m_stepForwardAct->setEnabled(true);
    m_stepBackwardAct->setEnabled(true);
    m_recordAct->setEnabled(false);
    showInfoPage(false);
    m_status = StatusPaused;
    update();
}

// With force the worker has reported an attempt, and only the status and the title follow. Without
// it this is the user's request: the address and the extra device settings are checked, a running
// replay is halted, and only then is the worker asked to connect.
void Player::enterStatus_Connecting(int /*oldStatus*/, bool force)
{
    if (force) {
        m_status = StatusConnecting;
        emit sig_guiSetWindowTitle(connectingTitle());
        update();
    } else if (!m_ipAddress.isEmpty()) {
        const QString address = m_ipAddress;
        // A name with CAN in it and the text DummyDevice are no network addresses and skip the
        // address check, but not the check for unsafe characters below.
        bool accepted = address.contains(QLatin1String("CAN")) || address == QLatin1String("DummyDevice");
        if (!accepted) {
            accepted = addressPassesCheck(address);
        }
        // The address goes into configuration text: a quote or a control
        // character would change what that text says.
        if (accepted && !DevicePlayer::isConfigValueSafe(address.toStdString())) {
            accepted = false;
        }
        // Looked up only for an accepted address, so that the user gets one message at a time, the
        // one about the address first.
        const QString unsafeSetting = accepted ? unsafeExtraDeviceSetting() : QString();
        if (!accepted) {
            UserDialogs::get().critical(
                this, tr("Connect"),
                tr("The specified IP address \"%1\" is not valid.\nPlease specify a valid IPv4 address.")
                    .arg(address));
        } else if (!unsafeSetting.isEmpty()) {
            UserDialogs::get().critical(this, tr("Connect"),
                                        tr("The setting \"%1\" holds a double quote or a control character.\n"
                                           "Please correct it in the preferences.")
                                            .arg(unsafeSetting));
        } else {
            // Replay of an open recording ends before the live data come.
            m_replayTimer.stop();
            m_pendingFrame.reset();
            // A refused request (a connection is being made or held) shows
            // no Connecting of its own.
            const bool started = m_devicePlayer->startConnect(address.toStdString(), getAdditionalConfig());
            // The worker's report may have ended the attempt already.
            if (started && (m_status != StatusIdle || isLiveMode())) {
                m_status = StatusConnecting;
                emit sig_guiSetWindowTitle(connectingTitle());
            }
            update();
        }
    }
    m_settings->setValue(QStringLiteral("runningLive"), 1);
}

void Player::enterStatus_Connected(int /*oldStatus*/, bool /*force*/)
{
    emit sig_guiEnablePlayerControls(false);
    m_recordAct->setEnabled(true);
    emit sig_guiEnableNetworkControls(true);
    showInfoPage(false);
    m_status = StatusConnected;
    m_deviceConfigAct->setEnabled(true);
    m_deviceConfigCANAct->setEnabled(true);
    m_deviceConfigZEL3InternAct->setEnabled(true);
    updateFlashActions();
    settingsUpdated();
    // The dialog gets the scanner only when the connection has a driver for it; releaseDeviceTools
    // resets the dialog and turns the action off again.
    if (m_zel3Scanner->hasDriver()) {
        m_zel3Dialog->setZEL3Ptr(m_zel3Scanner.get());
        m_zel3DialogAct->setEnabled(true);
    }
    // Puts the configuration and the system state of the new connection on the bus, so that the
    // listeners have them from the start.
    sl_querySystemState();
    update();
}

QString Player::connectingTitle() const
{
    return windowTitleWithText(tr("%1 (connecting)").arg(m_ipAddress));
}

// The order keeps the devices usable as long as something uses them: the recording ends first,
// then the tools that reach into devices are closed, and only then is the worker asked to
// disconnect. With force it is not asked, since the report came from the worker. Either way the
// method ends in Idle.
void Player::enterStatus_Disconnecting(int oldStatus, bool force)
{
    m_settings->setValue(QStringLiteral("runningLive"), 0);
    if (isRecording()) {
        stopRecording(true);
        m_recordAct->setChecked(false);
        showStatusMessage(tr("Recording stopped"), 2000);
    }
    releaseDeviceTools();
    if (!force && (oldStatus == StatusConnected || oldStatus == StatusConnecting)) {
        // The worker's reports during the user's own disconnect are no
        // failure to show.
        m_leavingLive = true;
        m_devicePlayer->disconnect();
        m_leavingLive = false;
    }
    enterStatus(StatusIdle, true);
}

// Turns off and closes what could still call a device. One disconnection may run it twice, once
// from enterStatus_Disconnecting and again from enterStatus_Idle while the old status is still
// Connected, so a step added here must stand repetition.
void Player::releaseDeviceTools()
{
    m_updateDSPAct->setEnabled(false);
    m_updateFPGAAct->setEnabled(false);
    m_deviceConfigAct->setEnabled(false);
    m_deviceConfigCANAct->setEnabled(false);
    m_deviceConfigZEL3InternAct->setEnabled(false);
    closeDeviceConfigWindows();
    m_zel3Dialog->reset();
    m_zel3DialogAct->setEnabled(false);
    m_zel3Dialog->close();
}

void Player::toggleConnect(const QString& address)
{
    // While connecting the command cancels the attempt: otherwise the user
    // would wait out the time-out of every device kind.
    if (m_status == StatusConnected || m_status == StatusConnecting) {
        enterStatus(StatusDisconnecting, false);
        return;
    }
    // The open recording is left for the live data, and its labels with it.
    if (!offerToSaveLabels(nullptr, tr("connecting to %1").arg(address))) {
        return;
    }
    // enterStatus_Connecting reads the address from m_ipAddress, so it is set first. The viewers
    // are emptied so that nothing of the replay stays beside the live data.
    setIpAddress(address);
    resetViewers();
    enterStatus(StatusConnecting, false);
}

// Builds configuration text for an extra camera (device 200) and a CAN interpreter (device 210)
// from the settings; a group that is switched off adds nothing, so the text can be empty. The
// values go in as they are stored, which is why enterStatus_Connecting calls
// unsafeExtraDeviceSetting beforehand.
std::string Player::getAdditionalConfig() const
{
    std::string text;
    if (m_settings->value(QStringLiteral("extraCamera/enable"), 0).toBool()) {
        const QString resolution =
            m_settings->value(QStringLiteral("extraCamera/resolution"), QStringLiteral("640x480")).toString();
        // "640x480" gives the width 640 and the height 480; a text without an x is used for both.
        const qsizetype x = resolution.indexOf(QLatin1Char('x'));
        const QString width = x < 0 ? resolution : resolution.left(x);
        const QString height = x < 0 ? resolution : resolution.mid(x + 1);
        auto value = [this](const char* key) {
            return m_settings->value(QLatin1String(key), 0).toString().toStdString();
        };
        text += "BEGIN Camera \"Camera\"\nDeviceID = 200\n";
        text += "Device = " + value("extraCamera/device") + "\n";
        text += "Width = " + width.toStdString() + "\nHeight = " + height.toStdString() + "\n";
        text += "HOpeningAngle = " + value("extraCamera/extraCameraHOpenAngle") + " rad\n";
        text += "VOpeningAngle = " + value("extraCamera/extraCameraVOpenAngle") + " rad\n";
        text += "OffsetX = " + value("extraCamera/mountingOffsetX") + " m\n";
        text += "OffsetY = " + value("extraCamera/mountingOffsetY") + " m\n";
        text += "OffsetZ = " + value("extraCamera/mountingOffsetZ") + " m\n";
        text += "HAngleOffset = " + value("extraCamera/mountingAngleYaw") + " rad\n";
        text += "VAngleOffset = " + value("extraCamera/mountingAnglePitch") + " rad\n";
        text += "RAngleOffset = " + value("extraCamera/mountingAngleRoll") + " rad\nEND\n";
    }
    if (m_settings->value(QStringLiteral("extraCAN/enable"), 0).toBool()) {
        text += "BEGIN CANObjectInterpreter \"CANObjectInterpreter\"\nDeviceID = 210\n";
        text += "CanDevice = " + m_settings->value(QStringLiteral("extraCAN/device"), 0).toString().toStdString() +
                "\n";
        text += "BaudRate = " +
                m_settings->value(QStringLiteral("extraCAN/baudrate"), QStringLiteral("500 kBaud"))
                    .toString()
                    .toStdString() +
                "\n";
        text += "CanBaseID = 0x500\nEND\n";
    }
    return text;
}

// Names the first setting whose value would change what the configuration text says, or gives an
// empty text when there is none. The two key lists must cover what getAdditionalConfig inserts
// from the settings: a key added there but not here would go into the text unchecked.
QString Player::unsafeExtraDeviceSetting() const
{
    static const char* const cameraKeys[] = {"extraCamera/device",          "extraCamera/resolution",
                                             "extraCamera/extraCameraHOpenAngle", "extraCamera/extraCameraVOpenAngle",
                                             "extraCamera/mountingOffsetX",    "extraCamera/mountingOffsetY",
                                             "extraCamera/mountingOffsetZ",    "extraCamera/mountingAngleYaw",
                                             "extraCamera/mountingAnglePitch", "extraCamera/mountingAngleRoll"};
    static const char* const canKeys[] = {"extraCAN/device", "extraCAN/baudrate"};
    auto firstUnsafe = [this](const char* group, const auto& keys) {
        // A group that is switched off adds no text, so a bad value in it must not block the
        // connection.
        if (!m_settings->value(QLatin1String(group), 0).toBool()) {
            return QString();
        }
        for (const char* key : keys) {
            const QString name = QLatin1String(key);
            if (!DevicePlayer::isConfigValueSafe(m_settings->value(name, 0).toString().toStdString())) {
                return name;
            }
        }
        return QString();
    };
    const QString camera = firstUnsafe("extraCamera/enable", cameraKeys);
    return camera.isEmpty() ? firstUnsafe("extraCAN/enable", canKeys) : camera;
}

// May run on the worker's thread, so it touches no member and only emits. The receiver lives on
// the GUI thread, and Qt queues the call when the emitting thread is another one.
void Player::onDevicePlayerStatusChanged(int status)
{
    emit sig_devicePlayerStatusChanged(status);
}

void Player::sl_devicePlayerStatusChanged(int status)
{
    switch (status) {
    case 0: {
        // A report queued by the worker while it disconnected can arrive
        // after the user has left live mode and opened a recording: it must
        // not close that.
        if (!isLiveMode()) {
            VARD_TRACE(TLDebug) << "Ignoring the live worker's report 'not connected' outside live mode"
                                << std::endl;
            break;
        }
        // Read before enterStatus changes the status. Only an attempt that failed by itself gets a
        // message box; the end of an established connection or the user's own disconnect does not.
        const bool failed = m_status == StatusConnecting && !m_leavingLive;
        enterStatus(StatusIdle, true);
        if (failed) {
            // The reason the worker found, when it found one, on a line of its own.
            QString text = tr("Unable to connect to device");
            const QString reason = QString::fromStdString(m_devicePlayer->getFailureReason());
            if (!reason.isEmpty()) {
                text += QLatin1Char('\n') + reason;
            }
            UserDialogs::get().critical(this, tr("Connect"), text);
        }
        break;
    }
    case 1:
        // Forced, so that the report only sets the status and the title and does not ask the
        // worker to connect a second time.
        enterStatus(StatusConnecting, true);
        break;
    case 2:
        // A connection made after the user cancelled the attempt is being
        // closed again by the worker: the window stays Idle.
        if (m_status != StatusConnecting) {
            VARD_TRACE(TLDebug) << "Ignoring the live worker's report 'connected' outside Connecting" << std::endl;
            break;
        }
        enterStatus(StatusConnected, true);
        break;
    case 3:
        // Forced: the worker is closing the connection already and is not asked to do it again.
        enterStatus(StatusDisconnecting, true);
        break;
    default:
        break;
    }
}

// At most one of the two readers is set, because leaveOpenFile calls this before the reader of a
// new file is stored.
void Player::closeAllInputFiles()
{
    m_umrFileIn.reset();
    m_pclFileIn.reset();
}

void Player::showInfoPage(bool show)
{
    QWidget* page = show ? static_cast<QWidget*>(m_infoPage) : static_cast<QWidget*>(m_mdiArea);
    if (m_centralStack->currentWidget() != page) {
        m_centralStack->setCurrentWidget(page);
    }
}

bool Player::isInfoPageShown() const
{
    return m_centralStack->currentWidget() == m_infoPage;
}

// Drops what belongs to the recording or connection being left: the clicked object, the selection,
// the label panel and the contents of the viewers. It has to run before the first new data arrive,
// since it would clear those as well.
void Player::resetViewers()
{
    m_lastClickedObjectId = 0;
    m_selectedObjects.clear();
    // The label window's panel shows no label of the recording left.
    if (m_labelWidget != nullptr) {
        m_labelWidget->sl_labeledObjectUpdated(0);
    }
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (auto* viewer = qobject_cast<Viewer*>(window->widget())) {
            viewer->reset();
        }
    }
}

QString Player::windowTitleWithText(const QString& text) const
{
    QString title = QString::fromLatin1(getApplicationName()) + QStringLiteral(" V") +
                    QString::fromLatin1(getKSZversion());
    if (!text.isEmpty()) {
        title += QStringLiteral(" - %1").arg(text);
    }
    return title;
}

// An unchanged value returns early and spares the listeners a round of settings updates.
void Player::setProfiling(bool on)
{
    if (on == m_profiling) {
        return;
    }
    m_profiling = on;
    settingsUpdated();
}

// Reaches this object, the colour mapper and the viewers, which addViewer connects to the signal.
// Code that stores a setting calls this afterwards, or the listeners keep the old value.
void Player::settingsUpdated()
{
    emit sig_settingsUpdated(m_settings);
}

void Player::showStatusMessage(const QString& text, int milliseconds)
{
    emit sig_guiStatusMessage(text, milliseconds);
}

void Player::sl_showCriticalMessageBox(const QString& title, const QString& text)
{
    UserDialogs::get().critical(this, title, text);
}

// ---------------------------------------------------------------- live recording

void Player::sl_record()
{
    if (m_status != StatusConnected) {
        // The action's check mark follows only what really records.
        m_recordAct->setChecked(isRecording());
        return;
    }
    sl_querySystemState();
    if (isRecording()) {
        stopRecording(false);
        m_recordAct->setChecked(false);
        showStatusMessage(tr("Recording stopped"), 2000);
        return;
    }
    const QString proposed =
        proposedSaveFile(m_settings, m_fileName,
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) + QStringLiteral(".umr"));
    // The click has set the mark already. It is taken back until a recording really runs, so it is
    // right while the file dialog is open and after it was cancelled.
    m_recordAct->setChecked(false);
    const QString name = UserDialogs::get().getSaveFileName(this, tr("Save File"), proposed,
                                                            tr("Umbo-Data Files (*.umr);;All Files (*)"));
    if (name.isEmpty()) {
        return;
    }
    rememberSaveFolder(m_settings, name);
    if (startRecording(name)) {
        showStatusMessage(tr("Recording started"), 2000);
        m_recordAct->setChecked(true);
    } else {
        m_recordAct->setChecked(false);
        showStatusMessage(tr("Recording not started"), 2000);
    }
}

// Creates the file, writes the configuration and the system state and only then joins the bus as a
// writer. It returns false and leaves things as they are when a recording runs already, and
// returns false after a message box when the file cannot be created.
bool Player::startRecording(const QString& name)
{
    if (isRecording()) {
        return false;
    }
    m_recordFileName = name;
    auto recorder = std::make_unique<LiveRecorder>();
    auto onFailure = [this](LiveRecorder::Failure failure) {
        // The recorder's thread: only the queued signal goes back.
        if (failure == LiveRecorder::Failure::NoSpace) {
            emit sig_abortRecording(
                tr("No Space Left on Device"),
                tr("<qt><p>There is no more space left on the output device for writing the data file. Recording "
                   "is stopped for now.</p><p>You need to remove files from the current hard disc, or choose a "
                   "new file location where there is enough space for writing a file.</p></qt>"));
        } else {
            emit sig_abortRecording(tr("Write Error"), tr("Error on writing into file"));
        }
    };
    if (!recorder->start(name.toLocal8Bit().toStdString(), onFailure)) {
        VARD_TRACE(TLError) << "Error on writing into file" << std::endl;
        UserDialogs::get().critical(this, tr("Write Error"),
                                    tr("The file \"%1\" could not be created.").arg(name));
        return false;
    }
    m_liveRecorder = std::move(recorder);
    // The configuration and the system state lead the recording: they go in
    // before the writer takes what the devices publish.
    FileConfigValues config;
    SystemState state;
    // With no system to ask, the two leading messages are left out and the recording starts all
    // the same.
    if (m_devicePlayer->readSystemState(config, state)) {
        m_liveRecorder->messageWriter(config, 0);
        m_liveRecorder->messageWriter(state, 0);
        // The other receivers get them as well, before the writer is on the bus.
        m_serializer.notifyMessageHandlers(config, 0);
        m_serializer.notifyMessageHandlers(state, 0);
    }
    m_messageWriterHandle = m_serializer.registerMessageHandler(
        [this](const Serializable& message, UINT8 deviceId) { return messageWriter(message, deviceId); },
        DataTypeFilter::allTypes(), "Player::messageWriter");
    // The clock gives the duration in recordingStateText; the timer renews that text once a
    // second. The direct call afterwards shows it without waiting for the first second.
    m_recordingClock.start();
    m_recordingStateTimer.start();
    sl_updateRecordingState();
    return true;
}

// Returns true when nothing is being recorded, otherwise the result of closing the recorder.
// Callers may therefore use it without asking isRecording() first, as the destructor does.
bool Player::stopRecording(bool /*flag*/)
{
    if (!isRecording()) {
        return true;
    }
    // Removed under the bus's lock: no publication is inside the writer
    // after this returns.
    m_serializer.unregisterIfRegistered(m_messageWriterHandle);
    m_messageWriterHandle = {};
    // Once the pointer has been moved out, messageWriter finds no recorder. The local one lives
    // until stop() has given its result and is then destroyed.
    std::unique_ptr<LiveRecorder> recorder = std::move(m_liveRecorder);
    m_recordingStateTimer.stop();
    sl_updateRecordingState();
    return recorder->stop();
}

QString Player::recordingStateText() const
{
    if (!isRecording()) {
        return QString();
    }
    const QFileInfo file(m_recordFileName);
    const qint64 seconds = m_recordingClock.isValid() ? m_recordingClock.elapsed() / 1000 : 0;
    // 3725 seconds read 1:02:05: the hours are not padded, minutes and seconds are padded to two
    // digits.
    const QString duration = QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600)
                                 .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return tr("Recording %1: %2, %3").arg(file.fileName(), locale().formattedDataSize(file.size()), duration);
}

void Player::sl_updateRecordingState()
{
    if (m_statusBarViewer != nullptr) {
        m_statusBarViewer->setRecordingState(recordingStateText());
    }
}

// Called by the bus for the messages published while a recording is registered. Without a recorder
// it writes nothing and returns false.
bool Player::messageWriter(const Serializable& message, UINT8 deviceId)
{
    LiveRecorder* recorder = m_liveRecorder.get();
    return recorder != nullptr && recorder->messageWriter(message, deviceId);
}

// Publishes the configuration and the system state under device 0, as startRecording does. When
// the worker has no system to ask, nothing is sent. sl_record calls this at a start as well as at
// a stop.
void Player::sl_querySystemState()
{
    FileConfigValues config;
    SystemState state;
    if (!m_devicePlayer || !m_devicePlayer->readSystemState(config, state)) {
        return;
    }
    m_serializer.notifyMessageHandlers(config, 0);
    m_serializer.notifyMessageHandlers(state, 0);
}

void Player::sl_abortRecording(const QString& title, const QString& text)
{
    // Only the recording that failed is stopped: a newer one that runs well
    // goes on, and none is started here.
    if (isRecording() && m_liveRecorder->hasFailed()) {
        stopRecording(false);
        m_recordAct->setChecked(false);
        showStatusMessage(tr("Recording stopped"), 2000);
    }
    // The box comes after the recording has been stopped, as it waits for the user's answer.
    UserDialogs::get().critical(this, title, text);
}

// ---------------------------------------------------------------- dispatch

bool Player::frameHandler(const FramePtr& frame)
{
    newFrameFromLiveSystem(frame);
    return true;
}

// Stores the frame together with its position and times in m_live. The signal follows only when
// storeFrame returns true, and sl_changeFrame then takes the frame out again. A null frame is
// ignored.
void Player::newFrameFromLiveSystem(const FramePtr& frame)
{
    if (!frame) {
        return;
    }
    LiveDispatch::FrameEntry entry;
    entry.filePos = frame->getFilePos();
    entry.time = frame->getTimestamp();
    entry.scanTime = scanEndTime(*frame);
    entry.frame = frame;
    if (m_live.storeFrame(std::move(entry))) {
        emit sig_changeFrame();
    }
}

void Player::sl_changeFrame()
{
    if (m_deliveringFrame) {
        // Come from within the delivery of the frame before (a movie image
        // delivers the pending events): shown once that delivery returned,
        // so the viewers end on the newest frame and the stored time and
        // position stay theirs. The frame stays in the slot meanwhile.
        m_liveFrameWaiting = true;
        return;
    }
    LiveDispatch::FrameEntry entry;
    int stored = 0;
    // An earlier call may have taken the frame already; then there is nothing to show and the
    // stored position and times stay as they are.
    if (!m_live.takeFrame(entry, stored)) {
        return;
    }
    m_currentFilePos = entry.filePos;
    m_currentFrameTime = entry.time;
    m_currentScanTime = entry.scanTime;
    // A count above 5 from takeFrame means that showing falls behind receiving, so the viewers get
    // the hint that lets them draw less.
    newFrame(entry.frame, stored > 5 ? Viewer::HintBehind : Viewer::HintNormal);
}

// Adds the objects of the frame before to the present frame. For received lists A, B and C the
// frames show A, B with A, and C with B, because m_previousObjects keeps the list as received and
// not the merged one. With the setting off, or for a frame without a scan that has the 8-layer
// scanner information, the frame is returned unchanged.
Player::FramePtr Player::deinterlaceLastPreviousObjectList(const FramePtr& frame)
{
    if (!m_deinterlaceObjects || !frame) {
        return frame;
    }
    const Scan* scan = frame->getScan();
    if (scan == nullptr || !scan->contains8LScannerInfo()) {
        return frame;
    }
    // A frame that is handed out is read by other threads too: the merged
    // list goes into a copy, which shares every other message.
    auto merged = boost::make_shared<Frame>(*frame);
    const ObjectList* received = frame->getObjects();
    auto list = boost::make_shared<ObjectList>();
    if (received != nullptr) {
        *list = *received;
        // Only the copy loses its list. The original frame still holds it, so the pointer may be
        // read again further down.
        merged->remove(received);
    }
    list->insert(list->end(), m_previousObjects.begin(), m_previousObjects.end());
    merged->addSerializable(list);
    if (received != nullptr) {
        m_previousObjects = *received;
    } else {
        m_previousObjects = ObjectList();
    }
    return merged;
}

// Hands one frame, live or replayed, to the frame catchers and then either to the fullscreen
// viewer alone or to the viewers in the MDI area in the order of their creation. A null frame only
// clears the current frame and its label map.
void Player::newFrame(const FramePtr& received, Viewer::ViewerHint hint)
{
    Timer watch;
    // The outermost delivery hands on a live frame that came meanwhile, once
    // it has returned (also when a viewer throws).
    struct Delivery {
        Player& player;
        // Worked out after player is bound and before the constructor body sets the flag, so only
        // the first newFrame on the stack is outermost. A nested one finds the flag set and leaves
        // it alone.
        const bool outermost = !player.m_deliveringFrame;
        explicit Delivery(Player& p) : player(p) { player.m_deliveringFrame = true; }
        ~Delivery()
        {
            if (!outermost) {
                return;
            }
            player.m_deliveringFrame = false;
            if (std::exchange(player.m_liveFrameWaiting, false)) {
                // Queued, so that the waiting frame is taken from the event loop and not inside
                // this destructor, which may run while an exception is passing.
                QMetaObject::invokeMethod(&player, &Player::sl_changeFrame, Qt::QueuedConnection);
            }
        }
    } delivery(*this);
    // Taken before the viewers get the new frame, so the picture shows the frame before it.
    if (m_makingMovie && m_fullscreenViewer == nullptr) {
        makeSnapShot();
    }
    if (received) {
        const FramePtr frame = deinterlaceLastPreviousObjectList(received);
        m_currentLabeledObjectMap = m_labeledObjectFrameMap.getMap(frame->getFrameNumber());
        m_currentFrame = frame;
        // Walks over a copy, so that a catcher that changes m_frameCatchers while it handles the
        // frame does not upset the loop.
        for (FrameCatcher* catcher : std::vector<FrameCatcher*>(m_frameCatchers)) {
            catcher->newFrame(frame);
        }
        if (m_fullscreenViewer != nullptr) {
            m_fullscreenViewer->newFrame(frame, hint);
        } else {
            for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
                if (auto* viewer = qobject_cast<Viewer*>(window->widget())) {
                    viewer->newFrame(frame, hint);
                }
            }
        }
    } else {
        m_currentFrame.reset();
        m_currentLabeledObjectMap = nullptr;
    }
    // The times are collected until the array is full, then averaged once, and the index starts at
    // 0 again. The figure therefore appears once in kFrameTimeCount deliveries, and deliveries of
    // a null frame count too.
    m_frameTimes[m_frameTimeIndex] = watch.elapsedDuration().total_microseconds();
    ++m_frameTimeIndex;
    if (m_frameTimeIndex >= kFrameTimeCount) {
        m_frameTimeIndex = 0;
        INT64 sum = 0;
        for (INT64 t : m_frameTimes) {
            sum += t;
        }
        const INT64 average = sum / kFrameTimeCount;
        if (m_profiling) {
            std::fprintf(stderr, "Time per frame in microseconds: %d\n", static_cast<int>(average));
            std::fflush(stderr);
        }
        // A figure for the curious: it never covers a message for the user.
        if (m_statusBarViewer != nullptr) {
            m_statusBarViewer->showInfoMessage(tr("Time per frame in microseconds: %1").arg(average), 2000);
        }
    }
}

bool Player::messageListener(const Serializable& message, UINT8 deviceId)
{
    newLiveMessage(message, deviceId);
    return true;
}

// The message is only lent for the length of this call, so storeMessage gets the factory's copy
// function to make one that can wait for the GUI thread. The signal follows only when it returns
// true.
void Player::newLiveMessage(const Serializable& message, UINT8 deviceId)
{
    if (m_live.storeMessage(message, deviceId,
                            [this](const Serializable& m) { return m_factory.copyObject(m); })) {
        emit sig_changeMessage();
    }
}

void Player::sl_changeMessage()
{
    MsgAndId entry;
    // One signal empties the queue, so a later one may find nothing left. Setting entry back after
    // each message releases that message before the next is taken.
    while (m_live.takeMessage(entry)) {
        if (entry.message) {
            newMessage(entry.message, entry.deviceId);
        }
        entry = MsgAndId();
    }
}

// Serves live messages and also the messages of a recording, which the loading methods pass here
// one by one before their frame is shown. Unlike newFrame it reaches the viewers in the MDI area
// even while one of them is in fullscreen mode.
void Player::newMessage(const ConstSerializablePtr& message, UINT8 deviceId)
{
    for (FrameCatcher* catcher : std::vector<FrameCatcher*>(m_frameCatchers)) {
        catcher->newMessage(message, deviceId);
    }
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (auto* viewer = qobject_cast<Viewer*>(window->widget())) {
            viewer->newMessage(message, deviceId);
        }
    }
    if (m_statusBarViewer != nullptr && message) {
        m_statusBarViewer->onNewLogMessage(*message, deviceId);
    }
}

DataTypeSet Player::combinedInterestingTypes() const
{
    // Each consumer's set is worked out once; joining them is a few OR
    // passes over 8 KiB.
    DataTypeSet wanted;
    for (const FrameCatcher* catcher : m_frameCatchers) {
        wanted |= catcher->getInterestingTypes();
    }
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (const auto* viewer = qobject_cast<const Viewer*>(window->widget())) {
            wanted |= viewer->getInterestingTypes();
        }
    }
    return wanted;
}

// Asks the consumers one after the other and stops at the first that wants the type, without
// building the joined set of combinedInterestingTypes.
bool Player::checkInterestInType(DataType type) const
{
    for (const FrameCatcher* catcher : m_frameCatchers) {
        if (catcher->isInterestedInType(type)) {
            return true;
        }
    }
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (auto* viewer = qobject_cast<Viewer*>(window->widget()); viewer != nullptr && viewer->isInterestedInType(type)) {
            return true;
        }
    }
    return false;
}

// Gives m_live the joined set of the catchers and viewer windows present now. The set is not
// worked out anywhere else, so this must be called after each catcher or viewer that comes or
// goes.
void Player::updateWantedTypes()
{
    m_live.setWantedTypes(combinedInterestingTypes());
}

// Takes the labels stored in the recording into the label map of the frame, once per frame. The
// mark set at the end keeps a second visit to the frame from bringing back labels that were
// removed from the map meanwhile.
void Player::postProcLoadedFrame(const Frame& frame)
{
    LabeledObjectMap* map = m_labeledObjectFrameMap.getMap(frame.getFrameNumber());
    if (map->alreadyMerged()) {
        return;
    }
    if (const LabeledObjectList* list = frame.getLabeledObjectList()) {
        for (const LabeledObject& label : *list) {
            // A label with tracking number 0 is skipped. One whose number is in the map already is
            // skipped too, so a label edited or loaded before wins over the stored one.
            if (label.tracking_id != 0 && map->findObject(label.tracking_id) == nullptr) {
                map->addObject(label.tracking_id, label);
            }
        }
    }
    map->setAlreadyMerged(true);
}

// Allows one catcher per type: a second one of the same type is reported in the trace and not
// added. A null pointer is a programming error and throws.
void Player::addFrameCatcher(FrameCatcher* catcher)
{
    if (catcher == nullptr) {
        throw std::invalid_argument("Player::addFrameCatcher called without a catcher");
    }
    if (findFrameCatcher(catcher->getFrameCatcherType()) != nullptr) {
        VARD_TRACE(TLError) << "There already is a frame catcher of type "
                            << static_cast<int>(catcher->getFrameCatcherType()) << std::endl;
        return;
    }
    m_frameCatchers.push_back(catcher);
    updateWantedTypes();
}

// Takes the catcher out of the list but does not delete it.
void Player::delFrameCatcher(FrameCatcher* catcher)
{
    m_frameCatchers.erase(std::remove(m_frameCatchers.begin(), m_frameCatchers.end(), catcher),
                          m_frameCatchers.end());
    updateWantedTypes();
}

FrameCatcher* Player::findFrameCatcher(int type) const
{
    for (FrameCatcher* catcher : m_frameCatchers) {
        if (catcher->getFrameCatcherType() == type) {
            return catcher;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- labels

void Player::resetLabeledObjectFrameMap()
{
    // The views drop their references first: the maps they point into go now.
    for (Viewer* viewer : getViewersForSpecName(QStringLiteral("view3d"))) {
        if (auto* view = dynamic_cast<Viewer3D*>(viewer)) {
            view->setCurrentLabeledObjectMap(nullptr);
        }
    }
    m_selectedObjects.clear();
    m_labeledObjectFrameMap.clear();
    m_currentLabeledObjectMap = nullptr;
}

// ---------------------------------------------------------------- opening

int Player::pauseReplayForOpening()
{
    // Handed back to the caller, which passes it to failOpening so that an interrupted replay can
    // go on.
    const int before = m_status;
    // The replay of the open file must not run on while another one opens:
    // the scan and the boxes of an opening let the event loop run.
    m_replayTimer.stop();
    m_pendingFrame.reset();
    if (m_status == StatusPlaying) {
        enterStatus(StatusPaused, true);
    }
    return before;
}

QString Player::indexFileNameFor(const QString& name)
{
    // "a.umr" gives "a.umrx". A name with another ending gives an empty text, and then no stored
    // index is looked for.
    return playerNameIsRecording(name) ? name + QLatin1Char('x') : QString();
}

// Also for a missing or empty file, which would otherwise fail without a
// word: the user is told which file could not be opened and why.
void Player::reportUnopenable(const QString& name, const QString& reason)
{
    VARD_TRACE(TLError) << "Error opening file " << name.toStdString() << ": " << reason.toStdString() << std::endl;
    UserDialogs::get().critical(this, tr("File Error"), tr("Error opening file %1: %2").arg(name, reason));
}

// Gives an empty text when there is no problem. The system error is an errno value and is used
// only for a file that failed to open.
QString Player::unopenableReason(const InputFileCheck& check, int systemError)
{
    switch (check.problem) {
    case InputFileProblem::None:
        break;
    case InputFileProblem::Missing:
        return tr("The file does not exist.");
    case InputFileProblem::NoPermission:
        return tr("No permissions to read the file.");
    case InputFileProblem::Directory:
        return tr("It is a directory, not a file.");
    case InputFileProblem::NotRegular:
        return tr("It is not a regular file (a FIFO, a device or a socket).");
    case InputFileProblem::Empty:
        return tr("The file is empty.");
    case InputFileProblem::OpenFailed:
        return tr("It cannot be opened (%1).").arg(QString::fromLocal8Bit(std::strerror(systemError)));
    }
    return QString();
}

// The common way out of a failed opening; it returns false so that callers can pass that on
// directly. With no file open the status becomes Idle. With one open, a replay that
// pauseReplayForOpening interrupted goes on, and otherwise the file stays as it was.
bool Player::failOpening(int statusBefore)
{
    if (!isInputFileOpen()) {
        // Nothing was open before: nothing to replay, nothing to step.
        if (m_status != StatusIdle) {
            enterStatus(StatusIdle, true);
        }
    } else if (statusBefore == StatusPlaying && m_status == StatusPaused) {
        // The replay goes on where the opening interrupted it.
        enterStatus(StatusPlaying, true);
    }
    return false;
}

// Decides before the open file or its replay is touched. An empty name is refused silently, a file
// that cannot be read with a message box, and an opening while live with a status message only.
bool Player::checkOpenable(const QString& name)
{
    if (name.isEmpty()) {
        // A file dialog that was cancelled.
        return false;
    }
    // Opened without blocking and checked by what the name is, so that a
    // FIFO without a writer or a device is refused at once, not read.
    int systemError = 0;
    const InputFileCheck check = checkInputFile(name.toLocal8Bit().toStdString(), false, &systemError);
    if (!check.ok()) {
        reportUnopenable(name, unopenableReason(check, systemError));
        return false;
    }
    if (isLiveMode()) {
        // The live devices stay connected; a file opens only from Idle.
        showStatusMessage(tr("Disconnect before opening a file."), 2000);
        return false;
    }
    return true;
}

// After this the old file cannot be returned to: its reader, labels, cut range and damage notice
// are gone. It returns false, before changing any of these, when the user wants to keep the old
// file. Callers must have the new file's reader ready and store it right afterwards.
bool Player::leaveOpenFile(const QString& name)
{
    if (!offerToSaveLabels(kLabelsModifiedOpening, tr("opening %1").arg(QFileInfo(name).fileName()))) {
        return false;
    }
    m_replayTimer.stop();
    m_pendingFrame.reset();
    closeAllInputFiles();
    // Makes the first request for the new file count as going forward in loadIntactFrame, since
    // frame 0 lies above -1.
    m_requestedFrameNumber = -1;
    m_requestDirection = 1;
    m_damageNotice.clear();
    m_fileName = name;
    m_indexFileName = indexFileNameFor(name);
    resetLabeledObjectFrameMap();
    setModified(false);
    resetCutRange();
    return true;
}

// Tells whether the place of the index file may be used. True means that there is no such file or
// that it reads as a frame index; an index not newer than the recording is deleted, and
// indexFileNewer says whether one is left to read. False means that something else bears the name:
// it stays untouched, and the caller builds its index without a file name.
bool Player::dropOutdatedIndexFile(const QString& indexFileName, const QFileInfo& recording, bool& indexFileNewer)
{
    indexFileNewer = false;
    if (indexFileName.isEmpty()) {
        return true;
    }
    const QFileInfo indexInfo(indexFileName);
    // exists() is false for a link whose target is missing. The name is taken all the same, so
    // such a link goes on to the check below.
    if (!indexInfo.exists() && !indexInfo.isSymLink()) {
        return true;
    }
    // A FIFO or a device of that name is never read (it could block or
    // read without end), nor deleted or written.
    const InputFileCheck check = checkInputFile(indexFileName.toLocal8Bit().toStdString(), true);
    FrameIndex probe;
    bool readsAsIndex = false;
    if (check.ok()) {
        // Trying a file that is no index may write trace lines. The level is limited to errors for
        // this one attempt and then put back.
        const TraceLevel level = getTraceLevel();
        setTraceLevel(TLError);
        readsAsIndex = probe.readFile(indexFileName.toLocal8Bit().constData());
        setTraceLevel(level);
    }
    if (!readsAsIndex) {
        VARD_TRACE(TLWarning) << "The file " << indexFileName.toStdString()
                              << " is no frame index; it is left as it is" << std::endl;
        return false;
    }
    // Equal times count as outdated, so an index with the same time stamp as its recording is
    // built again.
    indexFileNewer = indexInfo.lastModified() > recording.lastModified();
    if (!indexFileNewer) {
        QFile::remove(indexFileName);
    }
    return true;
}

// The marks are byte positions in the file being left. The file actions stay off until
// finishOpening turns them on for the new file.
void Player::resetCutRange()
{
    m_cutStart = 0;
    m_cutEnd = 0;
    m_cutSaveAct->setEnabled(false);
    setFileDependentActionsEnabled(false);
}

// The last part of both ways to open a file. The reader and m_frameIndex must be in place, because
// entering Stopped loads frame 0. The viewers are emptied before that, or they would lose the new
// frame again.
void Player::finishOpening(int frameCount, const QString& title)
{
    emit sig_guiSetPlayerTotal(frameCount);
    emit sig_guiSetWindowTitle(windowTitleWithText(title));
    setFileDependentActionsEnabled(true);
    resetViewers();
    enterStatus(StatusStopped, true);
    emit sig_guiEnableNetworkControls(false);
    showFirstFrame();
}

void Player::setFileDependentActionsEnabled(bool on)
{
    m_saveLabeledFileAct->setEnabled(on);
    m_labelLoadAct->setEnabled(on);
    m_labelSaveAct->setEnabled(on);
}

void Player::setReplayActionsEnabled(bool on)
{
    for (QAction* action :
         {m_playAct, m_stopAct, m_reverseAct, m_rewindAct, m_stepForwardAct, m_stepBackwardAct, m_loopAct}) {
        action->setEnabled(on);
    }
}

bool Player::openUMRFile(const QString& name)
{
    if (!checkOpenable(name)) {
        return false;
    }
    // Everything of the new file is made aside; the open file stays open,
    // shown and (after the opening) playing until the new one can replace
    // it.
    const int statusBefore = pauseReplayForOpening();
    const QFileInfo info(name);
    const QString indexFileName = indexFileNameFor(name);
    FrameIndex index;
    index.setFramingPolicy(m_frameReader->getFramingPolicy());
    bool indexFileNewer = false;
    const bool indexFileUsable = dropOutdatedIndexFile(indexFileName, info, indexFileNewer);
    bool indexed = false;
    FrameIndexerWidget::IndexingReport indexing;
    // A stored index must have been made under the framing policy now in force; otherwise its
    // frames would be divided differently from those of the reader.
    if (indexFileUsable && indexFileNewer && index.readFile(indexFileName.toLocal8Bit().constData()) &&
        !(index.getFramingPolicy() != m_frameReader->getFramingPolicy())) {
        indexed = true;
    }
    if (!indexed) {
        // An index that was read but does not fit has left its entries and its policy in the
        // object, so both are set anew before the building.
        index.clear();
        index.setFramingPolicy(m_frameReader->getFramingPolicy());
        // An index file name that is taken by something else is passed on as an empty text.
        if (!FrameIndexerWidget::makeIndexFor(this, name, indexFileUsable ? indexFileName : QString(), index,
                                              &indexing)) {
            return failOpening(statusBefore);
        }
    }
    if (index.empty()) {
        UserDialogs::get().critical(this, tr("File Error: No Scans"),
                                    tr("<qt><p>Error opening file %1</p><p>The file does not contain any Scans. "
                                       "The file cannot be opened.</qt>")
                                        .arg(name));
        return failOpening(statusBefore);
    }
    std::unique_ptr<UMRFileIn> reader = makePlayerReader<UMRFileIn>(name, "Error when opening file");
    if (!reader) {
        return failOpening(statusBefore);
    }
    // Frames on both sides of bytes that belong to no record stay readable.
    reader->setPassBrokenChain(true);

    // The index and the reader have been made by now, so a failure of either could still leave the
    // old file open. From here on it is given up, unless the user refuses.
    if (!leaveOpenFile(name)) {
        return failOpening(statusBefore);
    }
    m_frameIndex = std::move(index);
    m_isIndexed = true;
    m_umrFileIn = std::move(reader);
    {
        // The time of the first message is the zero point of the recording: loadFrameFromUMRFile
        // subtracts it from the header time of a scan to get the frame's time.
        std::lock_guard<std::recursive_mutex> lock(m_umrFileIn->getMutex());
        if (const UmboDataHeader* header = m_umrFileIn->firstMsg()) {
            m_fileStartTime = header->getTimestamp();
        }
    }
    // What the indexing found, and damage the first frame comes to, is said
    // once, in one notice, after the first frame.
    m_holdingNotices = true;
    noteDamage(indexing.damage);
    finishOpening(static_cast<int>(m_frameIndex.size()), QDir::toNativeSeparators(name));
    m_holdingNotices = false;
    QStringList notice;
    if (indexing.storedIndexRebuilt) {
        notice.append(tr("The frame index stored with the recording did not fit it; it was built anew from the "
                         "recording."));
    }
    if (!m_damageNotice.isEmpty()) {
        notice.append(m_damageNotice);
    }
    if (!notice.isEmpty()) {
        showRecordingNotice(notice.join(QLatin1Char(' ')));
    }
    return true;
}

bool Player::openPCLFile(const QString& name)
{
    if (!checkOpenable(name)) {
        return false;
    }
    const int statusBefore = pauseReplayForOpening();
    std::unique_ptr<PCLFileIn> reader =
        makePlayerReader<PCLFileIn>(name, "Player::openPCLFile: Error when opening file");
    if (!reader) {
        return failOpening(statusBefore);
    }
    // The points are read before the open file is left: a file without any
    // is refused, and the file open before stays.
    Scan probe;
    try {
        std::lock_guard<std::recursive_mutex> lock(reader->getMutex());
        reader->readMsg(probe);
    } catch (const std::exception& e) {
        reportUnopenable(name, QString::fromLocal8Bit(e.what()));
        return failOpening(statusBefore);
    }
    if (probe.getNumPoints() == 0) {
        reportUnopenable(name, tr("It holds no points: no line of it begins with a number (x y z in "
                                  "millimetres, one point per line)."));
        return failOpening(statusBefore);
    }

    if (!leaveOpenFile(name)) {
        return failOpening(statusBefore);
    }
    // A point cloud is treated as a recording of one frame: a single index entry at position 0 and
    // time 0 lets loading, seeking and counting work the same way for both.
    m_frameIndex.clear();
    m_frameIndex.setFramingPolicy(m_frameReader->getFramingPolicy());
    m_frameIndex.addFrame(0, time_duration(0, 0, 0), 0);
    m_isIndexed = true;
    m_pclFileIn = std::move(reader);
    {
        std::lock_guard<std::recursive_mutex> lock(m_pclFileIn->getMutex());
        m_pclFileIn->firstMsg();
    }
    m_fileStartTime = boost::posix_time::microsec_clock::local_time();
    finishOpening(1, name);
    return true;
}

// Only the last suffix counts, in any letter case: "a.b.PCD" is a point cloud, and other names are
// tried as a recording. Unlike sl_selectedFile it leaves the stored path and the recent files
// alone.
void Player::setCurrentFile(const QString& name)
{
    if (QFileInfo(name).suffix().toLower() == QLatin1String("pcd")) {
        openPCLFile(name);
    } else {
        openUMRFile(name);
    }
}

// m_fileName keeps the name of the last opened recording while live, so it is hidden here.
QString Player::getCurrentFileName() const
{
    return isLiveMode() ? QString() : m_fileName;
}

bool Player::isInputFileOpen() const
{
    return m_umrFileIn || m_pclFileIn;
}

// True for a recording only. A point cloud has a single frame, so playing, stepping, looping and
// moving the slider do nothing with it; stop and rewind ask isInputFileOpen() instead and work for
// both.
bool Player::ensurePlayability() const
{
    return static_cast<bool>(m_umrFileIn);
}

void Player::sl_fileOpen()
{
    const QString path = m_settings->value(QStringLiteral("filepath"), QString()).toString();
    const QString name = UserDialogs::get().getOpenFileName(
        this, tr("Load File"), path, tr("Umbo-Data Files (*.umr);;Point-Cloud files (*.pcd);;All Files (*)"));
    sl_selectedFile(name);
}

void Player::sl_selectedFile(const QString& fileName)
{
    const bool opened = QFileInfo(fileName).suffix().toLower() == QLatin1String("pcd") ? openPCLFile(fileName)
                                                                                       : openUMRFile(fileName);
    if (opened) {
        const QString absolute = QFileInfo(fileName).absoluteFilePath();
        m_settings->setValue(QStringLiteral("filepath"), absolute);
        m_recentFiles.usingFile(absolute);
    }
}

void Player::sl_fileClose()
{
    // While live this ends the connection, since Idle without force goes through Disconnecting. A
    // refused offer to save the labels leaves things open.
    if (m_status != StatusIdle) {
        if (!offerToSaveLabels(kLabelsModifiedEnteringIdle, tr("closing it"))) {
            return;
        }
        enterStatus(StatusIdle, false);
    }
}

// ---------------------------------------------------------------- replay

void Player::requestFrame(int frameNumber, bool showNow, int afterMSec)
{
    // Only a recording has frames to ask for: a request while live (a
    // tool's step) would fail to load and end the connection.
    if (isLiveMode()) {
        return;
    }
    // The time spent on loading is taken off the wait: with 40 ms asked for and 15 ms spent, the
    // timer gets 25 ms.
    Timer watch;
    // At most one frame waits for the timer, so a new request replaces the one before.
    if (m_replayTimer.isActive()) {
        m_replayTimer.stop();
    }
    FramePtr frame;
    if (!loadIntactFrame(frameNumber, frame)) {
        // The file closes whatever the answer; the labels need only the
        // frame index to be saved.
        offerToSaveLabels(kLabelsModifiedEnteringIdle, tr("the recording closes (it cannot be read any more)"),
                          false);
        enterStatus(StatusIdle, false);
        UserDialogs::get().critical(this, tr("File Error"),
                                    tr("There was an error accessing the file. Closing it for now."));
        return;
    }
    // A wait covers at most 100 ms of recorded time: 100 ms at speed 1, 50 ms at speed 2, 200 ms
    // at speed 0.5. A long pause in the recording is shortened that way.
    const int maxWait = static_cast<int>(100.0f / m_speed);
    int wait = afterMSec - static_cast<int>(watch.elapsedMilliseconds());
    if (wait > maxWait) {
        wait = maxWait;
    }
    // Stepping, seeking and the slider end here: the frame is drawn before the call returns, and
    // nothing is scheduled after it.
    if (showNow) {
        showFrameWithHint(Viewer::HintDrawNow, frame);
        return;
    }
    if (afterMSec < 0) {
        // A replay run (re)starts here: its schedule begins with this frame.
        m_replayDueMs = std::numeric_limits<double>::quiet_NaN();
        m_reachedWindowStartMs = std::numeric_limits<double>::quiet_NaN();
        m_pendingFrame = frame;
        m_replayTimer.start(0);
        m_lastYieldTime = universalTime();
        m_directCalls = 0;
        return;
    }
    // Assumed in time at first; a late frame gets the weaker hint further down.
    m_replayHint = Viewer::HintDrawNow;
    m_pendingFrame = frame;
    // With more than 4 ms left the frame counts as in time, and the lateness falls by one. The
    // timer gives the event loop its turn, so the count of direct calls starts again.
    if (wait > 4) {
        m_replayTimer.start(wait);
        m_lastYieldTime = universalTime();
        m_directCalls = 0;
        if (m_lateness > 0) {
            --m_lateness;
        }
        return;
    }
    // A late frame adds 2 and one in time takes 1 away, so the sum grows when more than a third of
    // the frames are late. From zero, 51 late frames in a row pass the limit of 100. The warning
    // is then shown once, until setPlayerSpeed allows it again.
    m_lateness += 2;
    if (m_lateness > 100) {
        m_lateness = 0;
        if (m_showSpeedWarning && !m_speedWarningShown && !m_profiling && !m_makingMovie) {
            m_speedWarningShown = true;
            UserDialogs::get().warning(
                this, tr("Warning"),
                tr("This machine is not fast enough to handle displaying with the current settings, the current "
                   "speed, and the current input data.\n\nYou should either adjust the settings (e.g. disable "
                   "online maps or video) or reduce the speed.\n\nThis warning can be disabled in Preferences -> "
                   "General -> Show Replay Speed Warning."));
        }
    }
    // A movie draws every frame.
    if (!m_profiling && !m_makingMovie) {
        m_replayHint = Viewer::HintBehind;
    }
    // A late frame is shown without the timer, by a direct call that itself requests the next
    // frame and may come back here, one level deeper on the stack. After 25 ms without a turn of
    // the event loop, or more than 100 direct calls, the way goes over the timer instead, which
    // keeps the window responsive and the stack bounded.
    const ptime now = universalTime();
    if (m_lastYieldTime.is_not_a_date_time() || (now - m_lastYieldTime).total_milliseconds() > 25 ||
        m_directCalls > 100) {
        m_replayTimer.start(0);
        m_lastYieldTime = now;
        m_directCalls = 0;
    } else {
        ++m_directCalls;
        sl_replayFrameReady();
    }
}

void Player::sl_replayFrameReady()
{
    if (!m_pendingFrame) {
        return;
    }
    const double shownAt = replayClockMs();
    // Not a number marks the start of a run, set by requestFrame for a negative wait: the first
    // frame is due when it is shown, and the following ones are counted from there.
    if (std::isnan(m_replayDueMs)) {
        m_replayDueMs = shownAt;
    } else if (shownAt - m_replayDueMs > kMaxReplayDebtMs) {
        // Restarting the schedule at this frame would make the next frames
        // come in time, each drawn by every viewer, until the replay is late
        // again: a replay that cannot keep up would be slowed down the more,
        // the faster it was asked to run.
        m_replayDueMs = shownAt - kMaxReplayDebtMs;
    }
    auto hint = static_cast<Viewer::ViewerHint>(m_replayHint);
    if (hint == Viewer::HintDrawNow && shownAt - m_replayDueMs > kReplayLateMs && !m_profiling && !m_makingMovie) {
        // Its timer came late (the event loop was drawing): drawn by every
        // viewer, this frame would make the next ones later still.
        hint = Viewer::HintBehind;
    }
    // The number of the frame really loaded, which differs from the requested one when
    // loadIntactFrame passed over empty frames. Number and frame are kept in locals, as an event
    // handled during the drawing may replace m_pendingFrame.
    const int k = static_cast<int>(m_pendingFrame->getFrameNumber());
    const FramePtr frame = m_pendingFrame;
    showFrameWithHint(hint, frame);
    // An event handled during the drawing may have paused, stopped or closed the replay; then no
    // further frame is scheduled.
    if (m_status != StatusPlaying) {
        return;
    }
    noteReplayedFrame(k);
    const int count = static_cast<int>(m_frameIndex.size());
    // Stays -1 when the run is over. With ten frames, forward replay at frame 9 goes to 0 with the
    // loop on and otherwise ends; reverse replay at frame 0 goes to 9 or ends.
    int next = -1;
    if (!m_reverse) {
        if (k + 1 < count) {
            next = k + 1;
        } else if (m_loop) {
            next = 0;
        }
    } else {
        if (k != 0) {
            next = k - 1;
        } else if (m_loop) {
            next = count - 1;
        }
    }
    // The end of a run becomes Paused, not Stopped, so the last frame stays in view.
    if (next < 0) {
        setReplaySpeedText(QString());
        enterStatus(StatusPaused, true);
        return;
    }
    // The recorded time from this frame to the one after it in the file. The last frame has none
    // after it, and 80 ms are taken.
    INT64 gap = 80;
    if (k + 1 < count) {
        const FrameIndexEntry* a = m_frameIndex.getFrame(static_cast<unsigned>(k));
        const FrameIndexEntry* b = m_frameIndex.getFrame(static_cast<unsigned>(k + 1));
        if (a != nullptr && b != nullptr) {
            gap = (b->getTimestamp() - a->getTimestamp()).total_milliseconds();
        }
    }
    // The next frame is due one scaled gap (at most 100 ms / speed) after
    // this one was due, whatever the viewers took since.
    const double step = std::min(static_cast<double>(gap) / static_cast<double>(m_speed),
                                 static_cast<double>(static_cast<int>(100.0f / m_speed)));
    // Added to the due time and not to the clock, so that small delays do not add up. A gap of 40
    // ms at speed 2 gives a step of 20 ms; if this frame came 8 ms late, the wait for the next is
    // 12 ms, less what the drawing took.
    m_replayDueMs += step;
    const double wait = std::max(0.0, m_replayDueMs - replayClockMs());
    requestFrame(next, false, static_cast<int>(std::lround(wait)));
}

void Player::noteReplayedFrame(int frameNumber)
{
    const double now = replayClockMs();
    const int last = m_reachedLastFrame;
    m_reachedLastFrame = frameNumber;
    // A window begins with the first frame of a run and after a jump (the
    // turn of a loop): only neighbouring frames add their recorded gap.
    if (std::isnan(m_reachedWindowStartMs) || last < 0 || std::abs(frameNumber - last) != 1) {
        m_reachedWindowStartMs = now;
        m_reachedRecordedMs = 0.0;
        return;
    }
    // Smaller number first, so that reverse replay adds a positive gap as well.
    const FrameIndexEntry* a = m_frameIndex.getFrame(static_cast<unsigned>(std::min(frameNumber, last)));
    const FrameIndexEntry* b = m_frameIndex.getFrame(static_cast<unsigned>(std::max(frameNumber, last)));
    if (a != nullptr && b != nullptr) {
        m_reachedRecordedMs +=
            static_cast<double>((b->getTimestamp() - a->getTimestamp()).total_microseconds()) / 1000.0;
    }
    const double wall = now - m_reachedWindowStartMs;
    // Until the window is long enough only the sums grow, and the text of the last measurement
    // stays.
    if (wall < kReachedWindowMs) {
        return;
    }
    // 800 ms of recording shown in 1000 ms give 0.8. At an asked speed of 1 that is below the
    // share of 0.9, and the text reads "Replay at 0.80x of 1x".
    m_reachedSpeed = m_reachedRecordedMs / wall;
    m_reachedWindowStartMs = now;
    m_reachedRecordedMs = 0.0;
    const double asked = static_cast<double>(m_speed);
    if (m_reachedSpeed < kReachedSlowShare * asked) {
        setReplaySpeedText(tr("Replay at %1x of %2x")
                               .arg(QString::number(m_reachedSpeed, 'f', m_reachedSpeed < 1.0 ? 2 : 1),
                                    QString::number(asked)));
    } else {
        setReplaySpeedText(QString());
    }
}

void Player::setReplaySpeedText(const QString& text)
{
    // Kept even while there is no label; setStatusbarViewer shows the stored text once it has made
    // one.
    m_replaySpeedText = text;
    if (text.isEmpty()) {
        m_replaySpeedHideTimer.stop();
    } else {
        // Gone soon after the replay stopped reporting (a pause, a stop).
        m_replaySpeedHideTimer.start(static_cast<int>(2.5 * kReachedWindowMs));
    }
    if (m_replaySpeedLabel != nullptr) {
        m_replaySpeedLabel->setText(text);
        m_replaySpeedLabel->setVisible(!text.isEmpty());
    }
}

// The steady clock does not jump when the system time is set, so the schedule survives such a
// change. Milliseconds with a fraction, counted in microseconds.
double Player::replayClockMs()
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

void Player::showFrameWithHint(Viewer::ViewerHint hint, const FramePtr& frame)
{
    // Every frame of a movie is drawn.
    newFrame(frame, m_makingMovie ? Viewer::HintDrawNow : hint);
    // Taken from the frame that newFrame has made current, so the number, position and times
    // belong to what the viewers show, also when an empty frame was passed over.
    if (m_currentFrame) {
        m_currentFrameNumber = static_cast<int>(m_currentFrame->getFrameNumber());
        m_currentFilePos = m_currentFrame->getFilePos();
        m_currentFrameTime = m_currentFrame->getTimestamp();
        m_currentScanTime = scanEndTime(*m_currentFrame);
    }
    showVideoTime();
    emit sig_guiSetPlayerPos(m_currentFrameNumber);
}

// 3725120 ms read 01:02:05.12. The hundredths are cut off, not rounded, and a time without a value
// gives question marks.
QString Player::formatFrameTime(const time_duration& t)
{
    if (t.is_special()) {
        return QStringLiteral("??:??:??.??");
    }
    const INT64 totalMs = t.total_milliseconds();
    const INT64 hours = totalMs / 3600000;
    const INT64 minutes = totalMs / 60000 % 60;
    const INT64 seconds = totalMs / 1000 % 60;
    const INT64 hundredths = totalMs / 10 % 100;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(hundredths, 2, 10, QLatin1Char('0'));
}

void Player::showVideoTime()
{
    // The absolute display shows the end time of the scan, the other one the frame's time since
    // the start of the recording.
    if (m_showAbsTimestamps) {
        emit sig_guiSetTimeIndicator(QString::fromStdString(to_iso_extended_string(m_currentScanTime)));
    } else {
        emit sig_guiSetTimeIndicator(formatFrameTime(m_currentFrameTime));
    }
}

bool Player::loadIntactFrame(int frameNumber, FramePtr& out)
{
    const int count = static_cast<int>(m_frameIndex.size());
    // Left to loadFrame, which finds no entry, writes the trace line and returns false.
    if (frameNumber < 0 || frameNumber >= count) {
        return loadFrame(frameNumber, out);
    }
    // A frame whose records were overwritten or cut out holds nothing: the
    // nearest intact frame is shown in its place, the way the replay, the
    // step or the slider was going, else the other way.
    if (frameNumber != m_requestedFrameNumber) {
        m_requestDirection = frameNumber < m_requestedFrameNumber ? -1 : 1;
        m_requestedFrameNumber = frameNumber;
    }
    const int away = m_requestDirection;
    // Two passes: first in the direction of travel, then back from the neighbour of the requested
    // frame. For frame 5 going forward they try 5, 6, 7 up to the end and then 4, 3 down to 0.
    for (const int step : {away, -away}) {
        for (int k = step == away ? frameNumber : frameNumber - away; k >= 0 && k < count; k += step) {
            // A reading error ends the search, and requestFrame then closes the file. An empty
            // frame is no error and is only passed over.
            if (!loadFrame(k, out)) {
                return false;
            }
            if (!out->empty()) {
                return true;
            }
            VARD_TRACE(TLDebug) << "Frame " << k << " holds nothing readable; it is passed over" << std::endl;
        }
    }
    VARD_TRACE(TLError) << "No frame of the recording holds anything readable" << std::endl;
    return false;
}

bool Player::loadFrame(int frameNumber, FramePtr& out)
{
    const FrameIndexEntry* entry =
        frameNumber >= 0 ? m_frameIndex.getFrame(static_cast<unsigned>(frameNumber)) : nullptr;
    if (entry == nullptr) {
        if (m_frameIndex.empty()) {
            VARD_TRACE(TLError) << "Error loading frame " << frameNumber << " - file has zero frames!" << std::endl;
        } else {
            VARD_TRACE(TLError) << "Error loading frame " << frameNumber << " of " << m_frameIndex.size()
                                << std::endl;
        }
        return false;
    }
    // The start of the next frame is the end of this one. The last frame has no successor and
    // passes 0.
    const FrameIndexEntry* following = m_frameIndex.getFrame(static_cast<unsigned>(frameNumber) + 1);
    return loadFrameFpos(entry->getFilePos(), following != nullptr ? following->getFilePos() : 0, out);
}

bool Player::loadFrameFpos(INT64 start, INT64 end, FramePtr& out)
{
    boost::shared_ptr<Frame> frame;
    // A recording is preferred to a point cloud; with neither open, loading fails.
    const bool loaded = m_umrFileIn   ? loadFrameFromUMRFile(start, end, frame)
                        : m_pclFileIn ? loadFrameFromPCLFile(start, end, frame)
                                      : false;
    if (!loaded) {
        VARD_TRACE(TLDebug) << "Error loading frame at " << start << std::endl;
        return false;
    }
    // Numbered from the index whatever the reader, so a point cloud's one
    // frame is counted the same way as a recording's.
    if (m_isIndexed) {
        // The index is asked by the position the reader gave the frame. When it knows none there,
        // the frame keeps its number and only a trace line is written.
        const int k = m_frameIndex.getFrameIndex(frame->getFilePos(), false);
        if (k < 0) {
            VARD_TRACE(TLDebug) << "No frame at " << frame->getFilePos() << std::endl;
        } else {
            frame->setFrameNumber(static_cast<UINT32>(k));
            if (frame->getScan() == nullptr && !frame->empty()) {
                // Timed by its scan when it has one; without (its scan was
                // lost), by its index entry, not at the recording's start.
                frame->setTimestamp(m_frameIndex[static_cast<std::size_t>(k)].getTimestamp());
            }
        }
    }
    attachSegmentsToScan(*frame);
    // Finds the label map by frame number, so the number from the index must be set before this.
    postProcLoadedFrame(*frame);
    out = frame;
    return true;
}

// Connects the last segment list of a frame with its scan. Only the low 16 bits of the list's scan
// number are compared, so 65541 fits scan 5, and a value of 0 in them is accepted for any scan. A
// frame without a scan or a list is left as it is.
void Player::attachSegmentsToScan(Frame& frame)
{
    const Scan* scan = frame.getScan();
    SegmentList* segments = frame.getLastForUpdate<SegmentList>(DataTypeSegmentList);
    if (scan == nullptr || segments == nullptr) {
        return;
    }
    const UINT32 listNumber = segments->getScanNumber();
    if (static_cast<UINT16>(listNumber) != 0 && static_cast<UINT16>(listNumber) != scan->getScanNumber()) {
        VARD_TRACE(TLWarning) << "Error: Got mismatching SegmentList's scanNumber=" << listNumber
                              << " and Scan's scanNumber=" << scan->getScanNumber() << "; discarding SegmentList."
                              << std::endl;
        return;
    }
    try {
        // Throws when a segment points outside the scan. The list is then emptied, so that no
        // segment remains with points that do not exist.
        segments->setScan(scan);
    } catch (const exception::OutOfBoundsException& e) {
        VARD_TRACE(TLWarning) << "Ignoring segment: " << e.what() << std::endl;
        segments->clear();
    }
}

bool Player::loadFrameFromPCLFile(INT64 start, INT64 /*end*/, boost::shared_ptr<Frame>& out)
{
    auto frame = boost::make_shared<Frame>();
    frame->setFilePos(start);
    PCLFileIn& reader = *m_pclFileIn;
    auto scan = boost::make_shared<Scan>();
    try {
        std::lock_guard<std::recursive_mutex> lock(reader.getMutex());
        reader.setPos(start);
        reader.setPos(INT64{0});
        reader.readMsg(*scan);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "File I/O error at UMRFileIn::setPos: " << e.what() << std::endl;
        return false;
    }
    // Without points the frame stays empty but counts as loaded.
    if (scan->getNumPoints() > 0) {
        // Transformed before it is handed on, because the message viewers and the frame share this
        // one object.
        scan->transformToVehicleCoordinates();
        newMessage(scan, 1);
        frame->setFromDeviceID(1);
        frame->setTimestamp(time_duration(0, 0, 0));
        frame->addSerializable(scan);
    }
    out = frame;
    return true;
}

bool Player::loadFrameFromUMRFile(INT64 start, INT64 end, boost::shared_ptr<Frame>& out)
{
    auto frame = boost::make_shared<Frame>();
    // Damaged records are passed over; the frame holds every intact one.
    FrameLoader loader(*m_umrFileIn, m_factory);
    // Called by the loader for the messages it reads. A scan is transformed to vehicle coordinates
    // and sets the frame's time before newMessage hands it on, so the message viewers see it in
    // its final form and ahead of the whole frame. The captured local frame outlives the loader's
    // work, which ends with load().
    loader.setMessageHook([this, &frame](const Frame::SerializablePtr& message, const UmboDataHeader& header) {
        if (auto* scan = dynamic_cast<Scan*>(message.get())) {
            scan->transformToVehicleCoordinates();
            if (!m_fileStartTime.is_special()) {
                frame->setTimestamp(header.getTimestamp() - m_fileStartTime);
            }
        }
        newMessage(message, header.getDeviceID());
    });
    const bool loaded = loader.load(start, end, *frame);
    // Noted before the result is looked at, so the user learns of damage also when the frame could
    // not be loaded.
    noteDamage(loader.getDamage());
    if (!loaded) {
        return false;
    }
    out = frame;
    return true;
}

QString Player::damageText(const RecordingDamage& damage)
{
    return tr("The recording is damaged from byte %1 on: %2.")
        .arg(damage.firstPlace)
        .arg(QString::fromStdString(damage.describe()));
}

// Keeps the first damage of a recording only: the notice stays set until leaveOpenFile clears it,
// so a replay over many damaged places reports once. While openUMRFile holds notices back, the
// text is only stored and shown together with what the indexing found.
void Player::noteDamage(const RecordingDamage& damage)
{
    if (!damage.any() || !m_damageNotice.isEmpty()) {
        return;
    }
    m_damageNotice = damageText(damage);
    if (!m_holdingNotices) {
        showRecordingNotice(m_damageNotice);
    }
}

void Player::showRecordingNotice(const QString& text)
{
    VARD_TRACE(TLWarning) << m_fileName.toStdString() << ": " << text.toStdString() << std::endl;
    // Long enough to be read; the replay goes on meanwhile.
    showStatusMessage(text, kRecordingNoticeMs);
}

// From Stopped and from Paused alike this starts playing; only Playing leads to Paused.
void Player::sl_playPause()
{
    if (!ensurePlayability()) {
        return;
    }
    enterStatus(m_status == StatusPlaying ? StatusPaused : StatusPlaying, false);
}

void Player::sl_stop()
{
    if (!isInputFileOpen()) {
        return;
    }
    enterStatus(StatusStopped, false);
    seekFrame(0u);
}

void Player::sl_rewind()
{
    if (!isInputFileOpen()) {
        return;
    }
    enterStatus(StatusStopped, true);
    seekFrame(0u);
    emit sig_guiSetTimeIndicator(QStringLiteral("00:00:00.00"));
    emit sig_guiSetPlayerPos(0);
}

// Takes effect without restarting the replay, because sl_replayFrameReady reads the flag after
// each frame it shows.
void Player::sl_reverse()
{
    m_reverse = !m_reverse;
    m_reverseAct->setIcon(workbenchIcon(m_reverse ? QStringLiteral(":/Resources/new/redo-hmirror.png")
                                                 : QStringLiteral(":/Resources/new/redo.png")));
}

void Player::sl_loop()
{
    if (!ensurePlayability()) {
        return;
    }
    m_loop = !m_loop;
    m_loopAct->setChecked(m_loop);
}

void Player::sl_stepForward()
{
    if (!ensurePlayability()) {
        return;
    }
    // From no frame shown the next frame is frame 0.
    int next = m_currentFrameNumber + 1;
    if (next >= static_cast<int>(m_frameIndex.size())) {
        if (!m_loop) {
            return;
        }
        next = 0;
    }
    requestFrame(next, true, 0);
}

// At frame 0 it goes to the last frame when the loop is on, for example to 9 of ten frames, and
// otherwise does nothing.
void Player::sl_stepBackward()
{
    if (!ensurePlayability()) {
        return;
    }
    int previous;
    if (m_currentFrameNumber > 0) {
        previous = m_currentFrameNumber - 1;
    } else if (m_loop) {
        previous = static_cast<int>(m_frameIndex.size()) - 1;
    } else {
        return;
    }
    requestFrame(previous, true, 0);
}

// The first of three calls for a move of the slider: it notes the status and pauses a replay,
// updatePlayerPosChange shows the positions passed, and endPlayerPosChange resumes. They must come
// in this order, because the last one relies on the status noted here.
void Player::beginPlayerPosChange()
{
    m_statusBeforePosChange = m_status;
    if (m_status == StatusPlaying) {
        enterStatus(StatusPaused, false);
    }
}

void Player::updatePlayerPosChange(int frame)
{
    if (ensurePlayability()) {
        requestFrame(frame, true, 0);
    }
}

void Player::endPlayerPosChange(int frame)
{
    if (!ensurePlayability()) {
        return;
    }
    if (m_statusBeforePosChange == StatusPlaying) {
        enterStatus(StatusPlaying, false);
        // Entering Playing has already requested the frame shown last; this request replaces it
        // with the position where the slider was let go.
        requestFrame(frame, false, -1);
    } else {
        requestFrame(frame, true, 0);
    }
}

// While playing, the negative wait restarts the schedule at the new frame, so the jump does not
// count as lateness. Otherwise the frame is just shown.
void Player::jumpToPlayerPos(int frame)
{
    if (!ensurePlayability()) {
        return;
    }
    if (m_status == StatusPlaying) {
        requestFrame(frame, false, -1);
    } else {
        requestFrame(frame, true, 0);
    }
}

// The replay divides by the speed, so it must be above zero. A frame already waiting keeps its
// time; the new speed counts from the next step on. The warning about a slow machine may appear
// again, as it was about the old speed.
void Player::setPlayerSpeed(float speed)
{
    m_speed = speed;
    m_speedWarningShown = false;
}

void Player::sl_speedUp()
{
    emit sig_guiSpeedUp();
}

void Player::sl_speedDown()
{
    emit sig_guiSpeedDown();
}

// Only switches between Playing and Paused. Stopped and Idle are left alone, so switching the
// pause off does not start a replay that was not running.
void Player::pause(bool on)
{
    if (isLiveMode()) {
        return;
    }
    if (on && m_status == StatusPlaying) {
        enterStatus(StatusPaused, false);
    } else if (!on && m_status == StatusPaused) {
        enterStatus(StatusPlaying, false);
    }
}

// Refuses a number beyond the index here, because requestFrame would treat it as a reading error
// and close the file.
bool Player::seekFrame(unsigned frame)
{
    if (frame >= m_frameIndex.size()) {
        return false;
    }
    requestFrame(static_cast<int>(frame), true, 0);
    return true;
}

// The index answers with a negative number when it has no frame for the position; nothing is
// requested then, and the caller gets false.
bool Player::seekFrame(INT64 filePos, bool before)
{
    const int k = m_frameIndex.getFrameIndex(filePos, before);
    if (k < 0) {
        return false;
    }
    requestFrame(k, true, 0);
    return true;
}

bool Player::seekFrame(const time_duration& t, bool before)
{
    const int k = m_frameIndex.getFrameIndex(t, before);
    if (k < 0) {
        return false;
    }
    requestFrame(k, true, 0);
    return true;
}

time_duration Player::getTotalDuration() const
{
    return m_frameIndex.getDuration();
}

void Player::showFirstFrame()
{
    requestFrame(0, true, 0);
}

// -1 says that there is no count: while live, or before a file has been indexed.
int Player::getFrameCount() const
{
    return !isLiveMode() && m_isIndexed ? static_cast<int>(m_frameIndex.size()) : -1;
}

// ---------------------------------------------------------------- actions

QAction* Player::addAction(const char* text, const char* icon, const char* tip)
{
    // Belongs to this widget as its parent; m_actions only serves the search in getAction. The
    // text arrives untranslated, marked by QT_TR_NOOP at the call.
    auto* action = new QAction(tr(text), this);
    if (icon != nullptr) {
        action->setIcon(workbenchIcon(QLatin1String(icon)));
    }
    if (tip != nullptr) {
        action->setStatusTip(tr(tip));
    }
    m_actions.push_back(action);
    return action;
}

QAction* Player::getAction(const char* text) const
{
    // Compared in translated form, as the actions hold it. If two actions share a text, the first
    // one made is found.
    const QString wanted = tr(text);
    for (QAction* action : m_actions) {
        if (action->text() == wanted) {
            return action;
        }
    }
    return nullptr;
}

// Must run before readSettings and before the first change of status, which use these actions
// without checking for null. Actions that need a connection, a file or a cut range start disabled
// and are turned on when that is there.
void Player::createActions()
{
    m_actions.clear();
    m_zoomInAct = addAction(QT_TR_NOOP("Zoom in"), ":/Resources/new/viewmag+.png", QT_TR_NOOP("Zoom In"));
    connect(m_zoomInAct, &QAction::triggered, this, &Player::sl_zoomIn);
    m_zoomOutAct = addAction(QT_TR_NOOP("Zoom out"), ":/Resources/new/viewmag-.png", QT_TR_NOOP("Zoom out"));
    connect(m_zoomOutAct, &QAction::triggered, this, &Player::sl_zoomOut);
    m_zoomAutoAct = addAction(QT_TR_NOOP("Auto zoom to show all points"), ":/Resources/new/viewmagfit.png",
                              QT_TR_NOOP("Auto zoom to show all points"));
    connect(m_zoomAutoAct, &QAction::triggered, this, &Player::sl_zoomAuto);
    m_refocusAct = addAction(QT_TR_NOOP("Refocus"), ":/Resources/new/gohome.png", QT_TR_NOOP("Refocus"));
    connect(m_refocusAct, &QAction::triggered, this, &Player::sl_refocus);
    m_gridAct = addAction(QT_TR_NOOP("Toggle Grid Mode"), ":/Resources/new/remcol.png",
                          QT_TR_NOOP("Toggle Grid Mode: Polar, Cartesian, Without Labels, or With Labels"));
    connect(m_gridAct, &QAction::triggered, this, &Player::sl_grid);
    m_terrainAct =
        addAction(QT_TR_NOOP("Enable Terrain View"), ":/Resources/new/terrain.png", QT_TR_NOOP("Enable terrain View"));
    m_terrainAct->setCheckable(true);
    connect(m_terrainAct, &QAction::triggered, this, &Player::sl_showTerrain);
    m_raysAct = addAction(QT_TR_NOOP("Show laser rays"), ":/Resources/new/rays.png",
                          QT_TR_NOOP("Show laser rays in 3d view"));
    m_raysAct->setCheckable(true);
    connect(m_raysAct, &QAction::triggered, this, &Player::sl_showRays);
    m_fullscreenAct = addAction(QT_TR_NOOP("Fullscreen Mode"), ":/Resources/new/window_fullscreen.png",
                                QT_TR_NOOP("Change from/to fullscreen mode"));
    connect(m_fullscreenAct, &QAction::triggered, this, &Player::sl_fullscreen);
    m_preferencesAct = addAction(QT_TR_NOOP("Preferences"), ":/Resources/new/configure.png",
                                 QT_TR_NOOP("Open the preferences window"));
    m_preferencesAct->setCheckable(true);
    connect(m_preferencesAct, &QAction::triggered, this, &Player::sl_preferences);
    m_connectionWizardAct = addAction(QT_TR_NOOP("Connection Wizard"), nullptr, nullptr);
    connect(m_connectionWizardAct, &QAction::triggered, this, &Player::sl_connectionWizard);
    // The ruler and the label tool come with their windows.
    m_rulerAct = addAction(QT_TR_NOOP("Ruler"), ":/Resources/new/ruler.png", QT_TR_NOOP("Open the ruler window"));
    m_rulerAct->setCheckable(true);
    m_labelWidgetAct = addAction(QT_TR_NOOP("Label Window"), ":/Resources/new/label.png",
                                 QT_TR_NOOP("Open the object label tool window"));
    m_labelWidgetAct->setCheckable(true);

    m_colorModeGroup = new QActionGroup(this);
    // Checking one colour mode unchecks the others, so sl_menuPreFilter finds a single one to
    // store.
    m_colorModeGroup->setExclusive(true);
    for (std::size_t i = 0; i < kPlayerColorModes.size(); ++i) {
        m_colorModeActs[i] = addAction(kPlayerColorModes[i].action, nullptr, nullptr);
        m_colorModeActs[i]->setCheckable(true);
        m_colorModeGroup->addAction(m_colorModeActs[i]);
    }
    connect(m_colorModeGroup, &QActionGroup::triggered, this, &Player::sl_menuPreFilter);

    m_choose3DAct = addAction(QT_TR_NOOP("Choose 3D Host Vehicle"), nullptr, nullptr);
    m_movieAct = addAction(QT_TR_NOOP("Start/Stop Movie"), ":/Resources/new/ksnapshot.png",
                           QT_TR_NOOP("Start/Stop Recording Movie"));
    m_movieAct->setCheckable(true);
    m_movieAct->setToolTip(
        tr("<qt><p>Start/Stop recording the viewed scene into a movie file.</p><p>The output folder for the newly "
           "created movie file is chosen in the preferences, as well as the movie codec and bit rate. The recorded "
           "area is the inner part of the main window.</p><p>Do not cover the main window by other windows during "
           "recording, as those other windows would show up in the movie as well.</qt>"));
    m_updateDSPAct = addAction(QT_TR_NOOP("Update DSP"), nullptr, QT_TR_NOOP("Update DSP of connected device"));
    m_updateDSPAct->setEnabled(false);
    m_updateFPGAAct = addAction(QT_TR_NOOP("Update FPGA"), nullptr, QT_TR_NOOP("Update FPGA of connected device"));
    m_updateFPGAAct->setEnabled(false);
    m_zel3DialogAct = addAction(QT_TR_NOOP("TX-Q8 Dialog"), nullptr, nullptr);
    m_zel3DialogAct->setStatusTip(tr("Open ") + m_zel3DialogAct->text());
    m_zel3DialogAct->setEnabled(false);
    connect(m_zel3DialogAct, &QAction::triggered, this, &Player::sl_umboZEL3Dialog);
    m_showStatusBarAct = addAction(QT_TR_NOOP("Show Status Bar"), nullptr, nullptr);
    m_showStatusBarAct->setCheckable(true);
    connect(m_showStatusBarAct, &QAction::triggered, this, &Player::sl_showstatusbar);
    m_aboutAct = addAction(QT_TR_NOOP("&About"), nullptr, nullptr);
    m_aboutDialog = new UmboAboutDialog(this, Qt::WindowFlags());
    connect(m_aboutAct, &QAction::triggered, m_aboutDialog, &QWidget::show);

    m_playAct = addAction(QT_TR_NOOP("Play"), kPlayIcon, QT_TR_NOOP("Play"));
    connect(m_playAct, &QAction::triggered, this, &Player::sl_playPause);
    m_stopAct = addAction(QT_TR_NOOP("Stop"), ":/Resources/new/player_stop.png", QT_TR_NOOP("Stop"));
    connect(m_stopAct, &QAction::triggered, this, &Player::sl_stop);
    m_reverseAct = addAction(QT_TR_NOOP("Reverse"), ":/Resources/new/redo.png", QT_TR_NOOP("Reverse"));
    connect(m_reverseAct, &QAction::triggered, this, &Player::sl_reverse);
    m_rewindAct = addAction(QT_TR_NOOP("Rewind"), ":/Resources/new/player_rew2start.png", QT_TR_NOOP("Rewind"));
    connect(m_rewindAct, &QAction::triggered, this, &Player::sl_rewind);
    m_stepBackwardAct =
        addAction(QT_TR_NOOP("Step Backward"), ":/Resources/new/player_start.png", QT_TR_NOOP("Step Backward"));
    connect(m_stepBackwardAct, &QAction::triggered, this, &Player::sl_stepBackward);
    m_stepForwardAct =
        addAction(QT_TR_NOOP("Step Forward"), ":/Resources/new/player_end.png", QT_TR_NOOP("Step Forward"));
    connect(m_stepForwardAct, &QAction::triggered, this, &Player::sl_stepForward);
    m_loopAct = addAction(QT_TR_NOOP("Loop"), ":/Resources/new/reload.png",
                          QT_TR_NOOP("Restart replay when reaching the end"));
    m_loopAct->setCheckable(true);
    connect(m_loopAct, &QAction::triggered, this, &Player::sl_loop);
    m_recordAct = addAction(QT_TR_NOOP("Record"), ":/Resources/new/media-record.png", QT_TR_NOOP("Record"));
    m_recordAct->setCheckable(true);
    m_cutStartAct = addAction(QT_TR_NOOP("Set Start Position"), ":/Resources/new/cut_start.png",
                              QT_TR_NOOP("Set Start Position for Cutting"));
    m_cutEndAct = addAction(QT_TR_NOOP("Set End Position"), ":/Resources/new/cut_end.png",
                            QT_TR_NOOP("Set End Position for Cutting"));
    m_cutSaveAct =
        addAction(QT_TR_NOOP("Save Cut File Parts"), ":/Resources/new/cut_save.png", QT_TR_NOOP("Save Cut File Parts"));
    m_cutSaveAct->setEnabled(false);
    connect(m_cutStartAct, &QAction::triggered, this, &Player::sl_cutStart);
    connect(m_cutEndAct, &QAction::triggered, this, &Player::sl_cutEnd);
    connect(m_cutSaveAct, &QAction::triggered, this, &Player::sl_cutSave);
    m_deviceConfigAct = addAction(QT_TR_NOOP("Device Configuration"), nullptr,
                                  QT_TR_NOOP("Open the device configuration window"));
    m_deviceConfigAct->setEnabled(false);
    m_deviceConfigCANAct = addAction(QT_TR_NOOP("ZEL CAN Data Parser"), nullptr,
                                     QT_TR_NOOP("Open the device configuration window for ZEL CAN Data Parser"));
    m_deviceConfigCANAct->setEnabled(false);
    m_deviceConfigZEL3InternAct =
        addAction(QT_TR_NOOP("Device Configuration Internal"), nullptr,
                  QT_TR_NOOP("Open the device configuration window for internal ZEL3 parameters."));
    m_deviceConfigZEL3InternAct->setEnabled(false);
    m_saveLabeledFileAct = addAction(QT_TR_NOOP("Save with Labeled Objects..."), ":/Resources/new/labelsave.png",
                                     QT_TR_NOOP("Save new File with Labeled Objects"));
    m_saveLabeledFileAct->setEnabled(false);
    connect(m_saveLabeledFileAct, &QAction::triggered, this, &Player::sl_saveLabeledFile);
    m_labelLoadAct =
        addAction(QT_TR_NOOP("Load Labeled Objects"), ":/Resources/new/labelload.png", QT_TR_NOOP("Load Labeled Objects"));
    m_labelLoadAct->setEnabled(false);
    m_labelSaveAct =
        addAction(QT_TR_NOOP("Save Labeled Objects"), ":/Resources/new/labelsave.png", QT_TR_NOOP("Save Labeled Objects"));
    m_labelSaveAct->setEnabled(false);
    m_debugElementsAct = addAction(QT_TR_NOOP("Debug elements"), nullptr, QT_TR_NOOP("Enable debug elements"));
    m_debugElementsAct->setCheckable(true);
    // Shares its slot with the colour modes, since sl_menuPreFilter stores both settings.
    connect(m_debugElementsAct, &QAction::triggered, this, &Player::sl_menuPreFilter);
    connectLauncherActions();
}

void Player::setShortCuts()
{
    m_zoomInAct->setShortcut(QKeySequence(tr("+")));
    m_zoomOutAct->setShortcut(QKeySequence(tr("-")));
    m_refocusAct->setShortcut(QKeySequence(tr("Home")));
    m_zoomAutoAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+Home")));
    m_gridAct->setShortcut(QKeySequence(Qt::Key_F3));
    m_colorModeActs[0]->setShortcut(QKeySequence(Qt::Key_F5));
    m_fullscreenAct->setShortcut(QKeySequence(Qt::Key_F11));
    m_raysAct->setShortcut(QKeySequence(QStringLiteral("l")));
    m_colorModeActs[1]->setShortcut(QKeySequence(Qt::Key_F6));
    m_colorModeActs[2]->setShortcut(QKeySequence(Qt::Key_F7));
    m_colorModeActs[3]->setShortcut(QKeySequence(Qt::Key_F8));
    m_colorModeActs[4]->setShortcut(QKeySequence(Qt::Key_F9));
    m_debugElementsAct->setShortcut(QKeySequence(Qt::Key_F10));
    m_movieAct->setShortcut(QKeySequence(QStringLiteral("m")));
    m_playAct->setShortcut(QKeySequence(Qt::Key_Space));
    m_stepBackwardAct->setShortcut(QKeySequence(Qt::Key_PageUp));
    m_stepForwardAct->setShortcut(QKeySequence(Qt::Key_PageDown));
    // These two are objects of their own and not part of an action, so they are made once. The
    // shortcuts above are merely set again if this runs a second time.
    if (m_speedUpShortcut == nullptr) {
        m_speedUpShortcut = new QShortcut(QKeySequence(tr(".")), this, nullptr, nullptr, Qt::WindowShortcut);
        connect(m_speedUpShortcut, &QShortcut::activated, this, &Player::sl_speedUp);
        m_speedDownShortcut = new QShortcut(QKeySequence(tr(",")), this, nullptr, nullptr, Qt::WindowShortcut);
        connect(m_speedDownShortcut, &QShortcut::activated, this, &Player::sl_speedDown);
    }
}

void Player::addUndoCommand(PlayerUndo* command)
{
    // The stack takes ownership of the command and runs its redo() right away, so the caller must
    // not carry out the change itself as well.
    m_undoStack->push(command);
}

// ---------------------------------------------------------------- viewers

void Player::createViewerSpecs()
{
    // The order of the table is the order of m_viewerSpecs and with it that of the viewer entries
    // in the context menu.
    for (const PlayerViewerKind& kind : kPlayerViewerKinds) {
        addViewerSpec(kind.make(this, kind));
    }
}

void Player::addViewerSpec(ViewerSpec* kind)
{
    m_viewerSpecs.push_back(kind);
}

// ---------------------------------------------------------------- settings

QString Player::gridModeText(int mode)
{
    return mode >= 0 && mode < static_cast<int>(kPlayerGridModeTexts.size())
               ? QLatin1String(kPlayerGridModeTexts[static_cast<std::size_t>(mode)])
               : QString();
}

// Ignores letter case. An unknown text gives GridNone; a missing setting does not come here as
// such, since readSettings then passes "polar".
int Player::gridModeFromText(const QString& text)
{
    for (std::size_t i = 0; i < kPlayerGridModeTexts.size(); ++i) {
        if (text.compare(QLatin1String(kPlayerGridModeTexts[i]), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return GridNone;
}

// Here -1 means not stored: the position is applied only when both x and y are there, the size
// only when both lengths are. A null window returns before that and leaves the geometry alone.
// Otherwise the geometry is read back at the end, so the caller gets where the window really is.
void Player::placeToolWindow(QWidget* window, const QString& group, QAction* action, QRect& geometry)
{
    int x = m_settings->value(group + QStringLiteral("/x"), -1).toInt();
    int y = m_settings->value(group + QStringLiteral("/y"), -1).toInt();
    int width = m_settings->value(group + QStringLiteral("/width"), -1).toInt();
    int height = m_settings->value(group + QStringLiteral("/height"), -1).toInt();
    validateWindowGeometry(x, y, width, height);
    if (window == nullptr) {
        return;
    }
    if (x != -1 && y != -1) {
        window->move(x, y);
    }
    if (width != -1 && height != -1) {
        window->resize(width, height);
    }
    keepToolWindowPlaced(window, x != -1 && y != -1);
    if (action->isChecked()) {
        restoreToolWindow(window);
    }
    geometry = window->geometry();
}

// For a window that does not exist only the enabled flag is cleared, and its stored place stays
// for a later time.
void Player::writeToolWindow(QWidget* window, const QString& group)
{
    if (window == nullptr) {
        m_settings->setValue(group + QStringLiteral("/enabled"), 0);
        return;
    }
    m_settings->setValue(group + QStringLiteral("/enabled"), window->isVisible() ? 1 : 0);
    m_settings->setValue(group + QStringLiteral("/x"), window->pos().x());
    m_settings->setValue(group + QStringLiteral("/y"), window->pos().y());
    m_settings->setValue(group + QStringLiteral("/width"), window->width());
    m_settings->setValue(group + QStringLiteral("/height"), window->height());
}

void Player::readSettings()
{
    if (m_settings == nullptr) {
        return;
    }
    // A first start: no viewer kind has stored anything about its windows.
    const bool firstStart = std::none_of(m_viewerSpecs.begin(), m_viewerSpecs.end(), [this](const ViewerSpec* kind) {
        const QString group = kind->getSettingsGroupName();
        return m_settings->contains(group + QStringLiteral("/count")) || m_settings->contains(group + QStringLiteral("/x"));
    });
    for (ViewerSpec* kind : m_viewerSpecs) {
        kind->readSettings(m_settings);
    }
    // Opens the 3D view when the settings hold neither a count nor an enabled flag for it and none
    // was opened from them. A user who closed the view has a stored count or flag and does not get
    // it back against their will.
    ViewerSpec* view3d = findViewerSpecByName(QStringLiteral("view3d"));
    if (view3d != nullptr && !m_settings->contains(QStringLiteral("view3d/count")) &&
        !m_settings->contains(QStringLiteral("view3d/enabled")) && countViewersForSpec(view3d) == 0) {
        view3d->addNewViewer();
    }
    auto checked = [this](const char* key, int fallback) { return m_settings->value(QLatin1String(key), fallback).toInt() != 0; };
    m_rulerAct->setChecked(checked("ruler/enabled", 0));
    m_raysAct->setChecked(checked("view3d/showRays", 0));
    m_labelWidgetAct->setChecked(checked("labelWidget/enabled", 0));
    m_debugElementsAct->setChecked(checked("view/debugElements", 1));
    m_terrainAct->setChecked(checked("view3d/terrainEnabled", 0));
    m_preferencesAct->setChecked(checked("preferences/enabled", 0));

    QRect unused;
    // Must follow the check marks above, because placeToolWindow reopens a window whose action is
    // checked.
    placeToolWindow(m_preferences, QStringLiteral("preferences"), m_preferencesAct, m_preferencesGeometry);
    placeToolWindow(m_ruler, QStringLiteral("ruler"), m_rulerAct, unused);
    placeToolWindow(m_labelWidget, QStringLiteral("labelWidget"), m_labelWidgetAct, unused);

    checkStoredColorMode();

    if (!m_settings->contains(QStringLiteral("view/showStatusBar"))) {
        m_settings->setValue(QStringLiteral("view/showStatusBar"), 1);
    }
    m_showStatusBarAct->setChecked(checked("view/showStatusBar", 0));
    sl_showstatusbar();

    m_gridMode = gridModeFromText(m_settings->value(QStringLiteral("view/gridmode"), QStringLiteral("polar")).toString());
    m_firstStartLayout = firstStart && !m_shownOnce;
}

void Player::writeSettings()
{
    if (m_settings == nullptr) {
        return;
    }
    for (ViewerSpec* kind : m_viewerSpecs) {
        kind->writeSettings(m_settings);
    }
    // Walks over a copy, so that a change of m_viewers during saveGui does not upset the loop.
    for (Viewer* viewer : std::vector<Viewer*>(m_viewers)) {
        viewer->saveGui();
    }
    writeToolWindow(m_preferences, QStringLiteral("preferences"));
    writeToolWindow(m_ruler, QStringLiteral("ruler"));
    writeToolWindow(m_labelWidget, QStringLiteral("labelWidget"));
    m_recentFiles.writeSettings(m_settings, QStringLiteral("recentFiles"));
    // Writes to the store now; otherwise QSettings waits for a later moment, which may not come
    // when the application is ending.
    m_settings->sync();
}

void Player::aboutToClose()
{
    if (m_modified) {
        std::cerr << kLabelsModifiedClosingApp << std::flush;
    }
    writeSettings();
}

// To be asked before aboutToClose: false means that the user wants to stay, for example because of
// changed labels. aboutToClose does not ask any more and only stores the settings.
bool Player::mayClose()
{
    return offerToSaveLabels(kLabelsModifiedClosingApp, tr("exiting"));
}

void Player::sl_settingsUpdated(QSettings* settings)
{
    if (settings == nullptr) {
        return;
    }
    // Kept in members so that requestFrame, showVideoTime and the frame delivery need not look
    // into the settings for every frame.
    m_showAbsTimestamps = readSettingsFlag(*settings, "showAbsTimeStamps");
    m_showSpeedWarning = readSettingsFlag(*settings, "showSpeedWarning");
    m_deinterlaceObjects =
        readSetting(*settings, "viewobject/deinterlaceMethod").toString() == QLatin1String("Last/Previous mirror side");
    // The scanners' login codes: the installation's file when it is private
    // to its owner, else the built-in ones (the refusal names the file only).
    devices::TavirAccessCodes::useFilePath(
        QFile::encodeName(readSetting(*settings, "accessCodeFile").toString()).toStdString());
    // Renews the time display at once, so a change of its form is seen even when no frame follows.
    showVideoTime();
}

// The colour-mode action whose keyword the store holds is checked, the others
// not; a text that is no keyword checks none.
void Player::checkStoredColorMode()
{
    std::array<const char*, kPlayerColorModes.size()> words{};
    for (std::size_t i = 0; i < kPlayerColorModes.size(); ++i) {
        words[i] = kPlayerColorModes[i].key;
    }
    const int mode = readSettingsKeyword(*m_settings, "view/scan", words);
    for (std::size_t i = 0; i < kPlayerColorModes.size(); ++i) {
        m_colorModeActs[i]->setChecked(static_cast<int>(i) == mode);
    }
}

// The preferences may have stored another colour mode, so the check marks are brought in line
// before the listeners are told.
void Player::sl_preferencesChanged()
{
    checkStoredColorMode();
    settingsUpdated();
}

void Player::sl_grid()
{
    // Goes from none through polar, polarWithLabels and cartesian to cartesianWithLabels and back
    // to none. A value outside this range goes to polar.
    m_gridMode = m_gridMode >= GridNone && m_gridMode < GridCartesianWithLabels ? m_gridMode + 1
                 : m_gridMode == GridCartesianWithLabels                        ? GridNone
                                                                                : GridPolar;
    m_settings->setValue(QStringLiteral("view/gridmode"), gridModeText(m_gridMode));
    settingsUpdated();
}

void Player::sl_menuPreFilter()
{
    // When no colour mode is checked, nothing is written and the stored one stays.
    for (std::size_t i = 0; i < kPlayerColorModes.size(); ++i) {
        if (m_colorModeActs[i]->isChecked()) {
            m_settings->setValue(QStringLiteral("view/scan"), QLatin1String(kPlayerColorModes[i].key));
        }
    }
    m_settings->setValue(QStringLiteral("view/debugElements"), m_debugElementsAct->isChecked() ? 1 : 0);
    settingsUpdated();
}

void Player::sl_showTerrain()
{
    m_settings->setValue(QStringLiteral("view3d/terrainEnabled"), m_terrainAct->isChecked() ? 1 : 0);
    settingsUpdated();
}

void Player::sl_showRays()
{
    m_settings->setValue(QStringLiteral("view3d/showRays"), m_raysAct->isChecked() ? 1 : 0);
    settingsUpdated();
}

void Player::setStatusbarViewer(StatusBarViewer* viewer)
{
    if (viewer == nullptr) {
        throw std::invalid_argument("Player::setStatusbarViewer called without a status-bar viewer");
    }
    m_statusBarViewer = viewer;
    // The replay speed stays beside the messages, which come and go.
    m_replaySpeedLabel = new QLabel(viewer);
    m_replaySpeedLabel->setObjectName(QStringLiteral("replaySpeed"));
    m_replaySpeedLabel->setVisible(false);
    viewer->addPermanentWidget(m_replaySpeedLabel);
    setReplaySpeedText(m_replaySpeedText);
    sl_showstatusbar();
}

void Player::sl_showstatusbar()
{
    // readSettings calls this before the status bar is known and then nothing happens;
    // setStatusbarViewer calls it again to catch up.
    if (m_statusBarViewer == nullptr) {
        return;
    }
    const bool on = m_showStatusBarAct->isChecked();
    m_settings->setValue(QStringLiteral("view/showStatusBar"), on ? 1 : 0);
    m_statusBarViewer->setVisible(on);
}

void Player::sl_preferences()
{
    // The stored flag, the window and the action's mark change together in both branches, so that
    // the next start finds the window as it was left.
    if (m_preferences->isVisible()) {
        m_preferencesGeometry = m_preferences->geometry();
        m_settings->setValue(QStringLiteral("preferences/enabled"), 0);
        m_preferences->hide();
        m_preferencesAct->setChecked(false);
    } else {
        m_settings->setValue(QStringLiteral("preferences/enabled"), 1);
        showToolWindow(m_preferences);
        m_preferencesAct->setChecked(true);
    }
}

void Player::sl_preferencesClosing()
{
    toolWindowClosed(QStringLiteral("preferences"), m_preferencesAct);
}

void Player::sl_umboZEL3Dialog()
{
    if (m_zel3Dialog->isVisible()) {
        m_zel3Dialog->hide();
        return;
    }
    m_zel3Dialog->adjustSize();
    // Shown only when updateStatus succeeds. Otherwise the action is turned off until a connection
    // with a driver enables it again.
    if (m_zel3Dialog->updateStatus()) {
        m_zel3Dialog->show();
    } else {
        m_zel3DialogAct->setEnabled(false);
    }
}

void Player::sl_connectionWizard()
{
    const bool atStart = !window()->isVisible();
    // Made on first use and again after each closing, because sl_connectionWizardClosed deletes
    // it.
    if (m_connectionWizard == nullptr) {
        m_connectionWizard = new ConnectionWizard(this, this, Qt::WindowFlags());
        connect(m_connectionWizard, &ConnectionWizard::sig_closed, this, &Player::sl_connectionWizardClosed);
        connect(m_connectionWizard, &ConnectionWizard::sig_connectTo, this, &Player::sl_connectTo);
        if (atStart) {
            // As narrow as its form allows, to leave the main window room.
            m_connectionWizard->resize(m_connectionWizard->minimumSizeHint().width(), m_connectionWizard->height());
        } else {
            placeBesideMainWindow(m_connectionWizard, false);
        }
    }
    if (atStart) {
        // Shown with the main window (showStartConnectionWizard): a window
        // shown before the main window would end up behind it.
        m_connectionWizard->setProperty(kWizardWaitsForMainProperty, true);
        return;
    }
    m_connectionWizard->setProperty(kWizardWaitsForMainProperty, false);
    m_connectionWizard->show();
    // An open wizard comes to the front with the focus.
    m_connectionWizard->raise();
    m_connectionWizard->activateWindow();
}

void Player::showStartConnectionWizard()
{
    // The mark is cleared once the wizard has been shown, and a closed wizard is gone, so a
    // repeated or late call does nothing.
    if (m_connectionWizard == nullptr || !m_connectionWizard->property(kWizardWaitsForMainProperty).toBool()) {
        return;
    }
    if (QApplication::activeModalWidget() != nullptr) {
        // A message box of the start waits for an answer (a recording that
        // cannot be opened): it stays in front, and the wizard comes once
        // it has been answered.
        QTimer::singleShot(kWizardRetryMs, this, &Player::showStartConnectionWizard);
        return;
    }
    m_connectionWizard->setProperty(kWizardWaitsForMainProperty, false);
    placeBesideMainWindow(m_connectionWizard, false);
    m_connectionWizard->show();
}

ConnectionWizard* Player::getConnectionWizard() const
{
    return m_connectionWizard.data();
}

void Player::sl_connectionWizardClosed()
{
    // The signal comes from the wizard itself, so it must not be deleted before its own code has
    // returned. Clearing the pointer at once lets the next call make a new one.
    if (m_connectionWizard != nullptr) {
        m_connectionWizard->deleteLater();
        m_connectionWizard = nullptr;
    }
}

void Player::sl_connectTo(const QString& address)
{
    emit sig_connectTo(address);
}

QDialog* Player::createIntroDialog()
{
    auto* dialog = new QDialog(this);
    dialog->setModal(true);
    dialog->setWindowTitle(tr("Introduction for ") + QString::fromLatin1(getApplicationName()));
    auto* layout = new QHBoxLayout(dialog);
    auto* browser = new QTextBrowser(dialog);
    browser->setReadOnly(true);
    browser->setTabStopDistance(20.0);
    QFile text(QStringLiteral(":README_VARD_LUMO.txt"));
    if (text.open(QIODevice::ReadOnly | QIODevice::Text)) {
        browser->setPlainText(QString::fromUtf8(text.readAll()));
    }
    layout->addWidget(browser);
    dialog->resize(500, 500);
    return dialog;
}

void Player::sl_helpIntro()
{
    // Owned here although the dialog has a parent, so that repeated showings do not pile up
    // dialogs in the widget.
    std::unique_ptr<QDialog> dialog(createIntroDialog());
    dialog->exec();
}

QMenu* Player::createContextMenu()
{
    auto* menu = new QMenu(this);
    menu->addAction(m_playAct);
    menu->addAction(m_stopAct);
    menu->addSeparator();
    menu->addAction(m_zoomInAct);
    menu->addAction(m_zoomOutAct);
    menu->addAction(m_gridAct);
    menu->addAction(m_raysAct);
    menu->addSeparator();
    menu->addAction(m_preferencesAct);
    menu->addSeparator();
    for (ViewerSpec* kind : m_viewerSpecs) {
        if (kind->getAction() != nullptr) {
            menu->addAction(kind->getAction());
        }
    }
    return menu;
}

void Player::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    // popup() returns while the menu is still open, so the menu has to delete itself when it
    // closes; each right click makes a new one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

QMdiSubWindow* Player::addViewer(Viewer* viewer)
{
    // A viewer window never stays on top: a window kept above the others
    // could hide the viewer the user brings to the front (the 3D view among
    // them), which then has no way to come over it.
    QMdiSubWindow* window = m_mdiArea->addSubWindow(viewer, viewer->windowFlags() & ~Qt::WindowStaysOnTopHint);
    // Closing the window deletes the viewer with it. The event filter installed below sees the
    // close first and takes the viewer out of m_viewers, so no pointer to a deleted viewer stays
    // there.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(viewer->getViewerTitle());
    window->setWindowIcon(QIcon(QLatin1String(getKSZIconFilename())));
    window->installEventFilter(this);
    connect(window, &QMdiSubWindow::aboutToActivate, viewer, &Viewer::sl_aboutToActivate);
    connect(window, &QMdiSubWindow::windowStateChanged, viewer, &Viewer::sl_windowStateChanged);
    connect(this, &PlayerAbstract::sig_settingsUpdated, viewer, &Viewer::sl_settingsUpdated);
    // The close key of MDI windows does not close viewers.
    if (QMenu* menu = window->systemMenu()) {
        const QString closeText = QMdiSubWindow::tr("&Close");
        for (QAction* entry : menu->actions()) {
            if (entry->text() == closeText) {
                entry->setShortcut(QKeySequence());
            }
        }
    }
    window->show();
    // Shown, the window becomes the active one and hands the focus to one of
    // its fields; a field that takes typed text would swallow the viewer
    // keys that follow. The viewer itself holds the focus instead (the
    // sub-window would hand it on to the field again), so the keys keep
    // working until the user clicks a field.
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && focus != viewer && viewer->isAncestorOf(focus)) {
        viewer->setFocus(Qt::OtherFocusReason);
    }
    // The viewer has missed the settings signals and frames sent before it was made, so it gets
    // the settings and the current frame directly.
    viewer->sl_settingsUpdated(m_settings);
    if (m_currentFrame) {
        viewer->newFrame(m_currentFrame, Viewer::HintDrawNow);
    }
    m_viewers.push_back(viewer);
    // The wanted types are read from the windows in the MDI area, so this has to come after
    // addSubWindow.
    updateWantedTypes();
    return window;
}

QMdiSubWindow* Player::getViewerWindow(const Viewer* viewer) const
{
    for (QMdiSubWindow* window : m_mdiArea->subWindowList()) {
        if (window->widget() == viewer) {
            return window;
        }
    }
    return nullptr;
}

int Player::countViewersForSpec(const ViewerSpec* kind) const
{
    return static_cast<int>(std::count_if(m_viewers.begin(), m_viewers.end(),
                                          [kind](const Viewer* v) { return v->getViewerSpec() == kind; }));
}

// Searches from the beginning after each close, because closing a window changes m_viewers through
// the event filter, and an iterator kept over that would be invalid. Each round removes one
// viewer, so the loop ends even when a window refuses to close.
void Player::delViewersForSpec(ViewerSpec* kind)
{
    for (;;) {
        const auto it = std::find_if(m_viewers.begin(), m_viewers.end(),
                                     [kind](const Viewer* v) { return v->getViewerSpec() == kind; });
        if (it == m_viewers.end()) {
            return;
        }
        Viewer* viewer = *it;
        if (QMdiSubWindow* window = getViewerWindow(viewer)) {
            window->close();
            updateWantedTypes();
        }
        // A window that refused to close is dropped from the list all the same.
        const auto again = std::find(m_viewers.begin(), m_viewers.end(), viewer);
        if (again != m_viewers.end()) {
            m_viewers.erase(again);
        }
    }
}

void Player::delViewer(Viewer* viewer)
{
    // Because the viewer leaves the list first, the close below makes removeClosingViewer only
    // save its window state; closingViewer is not called on its kind then.
    const auto it = std::find(m_viewers.begin(), m_viewers.end(), viewer);
    if (it != m_viewers.end()) {
        m_viewers.erase(it);
    }
    if (QMdiSubWindow* window = getViewerWindow(viewer)) {
        // A closed window has left the MDI area: its viewer's types are no
        // longer wanted.
        window->close();
        updateWantedTypes();
    }
}

ViewerSpec* Player::findViewerSpecByName(const QString& name) const
{
    for (ViewerSpec* kind : m_viewerSpecs) {
        if (kind->getSettingsGroupName().compare(name, Qt::CaseInsensitive) == 0) {
            return kind;
        }
    }
    return nullptr;
}

std::vector<Viewer*> Player::getViewersForSpecName(const QString& name) const
{
    std::vector<Viewer*> result;
    const ViewerSpec* kind = findViewerSpecByName(name);
    if (kind == nullptr) {
        return result;
    }
    for (Viewer* viewer : m_viewers) {
        if (viewer->getViewerSpec() == kind) {
            result.push_back(viewer);
        }
    }
    return result;
}

Viewer* Player::getViewerForSpecAndDeviceId(const ViewerSpec* kind, UINT8 deviceId) const
{
    for (Viewer* viewer : m_viewers) {
        if (viewer->getViewerSpec() == kind && viewer->getActiveDeviceID() == deviceId) {
            return viewer;
        }
    }
    return nullptr;
}

void Player::refreshViewer(Viewer* viewer)
{
    if (m_currentFrame && viewer != nullptr) {
        viewer->newFrame(m_currentFrame, Viewer::HintDrawNow);
    }
}

void Player::refreshViewers()
{
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (auto* viewer = qobject_cast<Viewer*>(window->widget())) {
            refreshViewer(viewer);
        }
    }
}

void Player::validateWindowGeometry(int& x, int& y, int& width, int& height) const
{
    if (x == -1 || y == -1 || width == -1 || height == -1) {
        return;
    }
    validateWindowGeometry(x, y, width, height, QGuiApplication::primaryScreen()->availableGeometry());
}

// Moves a window that reaches over the right or lower edge but does not resize it. With the right
// edge at 1919, x 1700 and width 400 give x 1519. The result is not below 0, so of a window larger
// than the screen the left and upper edges stay in view. If one of the four values is -1, nothing
// is changed.
void Player::validateWindowGeometry(int& x, int& y, int& width, int& height, const QRect& area)
{
    if (x == -1 || y == -1 || width == -1 || height == -1) {
        return;
    }
    if (x + width >= area.right()) {
        x = area.right() - width;
    }
    x = std::max(x, 0);
    if (y + height >= area.bottom()) {
        y = area.bottom() - height;
    }
    y = std::max(y, 0);
}

void Player::objectClicked(int id)
{
    m_lastClickedObjectId = id;
    emit sig_objectClicked(id);
}

// Null when no sub-window is active or when the active one holds something other than a viewer.
Viewer* Player::activeViewer() const
{
    QMdiSubWindow* window = m_mdiArea->activeSubWindow();
    return window != nullptr ? qobject_cast<Viewer*>(window->widget()) : nullptr;
}

void Player::sl_zoomIn()
{
    // The flag is asked again, since the action may be enabled while another window is active, or
    // the slot may be called without the action.
    if (Viewer* viewer = activeViewer(); viewer != nullptr && (viewer->getViewerFlags() & Viewer::FlagZoomIn)) {
        viewer->zoomIn();
    }
}

void Player::sl_zoomOut()
{
    if (Viewer* viewer = activeViewer(); viewer != nullptr && (viewer->getViewerFlags() & Viewer::FlagZoomOut)) {
        viewer->zoomOut();
    }
}

void Player::sl_zoomAuto()
{
    if (Viewer* viewer = activeViewer(); viewer != nullptr && (viewer->getViewerFlags() & Viewer::FlagZoomAuto)) {
        viewer->zoomAuto();
    }
}

void Player::sl_refocus()
{
    if (Viewer* viewer = activeViewer(); viewer != nullptr && (viewer->getViewerFlags() & Viewer::FlagRefocus)) {
        viewer->refocus();
    }
}

void Player::sl_subWindowActivated(QMdiSubWindow* window)
{
    const Viewer* viewer = window != nullptr ? qobject_cast<Viewer*>(window->widget()) : nullptr;
    const unsigned flags = viewer != nullptr ? viewer->getViewerFlags() : 0;
    m_zoomInAct->setEnabled((flags & Viewer::FlagZoomIn) != 0);
    m_zoomOutAct->setEnabled((flags & Viewer::FlagZoomOut) != 0);
    m_zoomAutoAct->setEnabled((flags & Viewer::FlagZoomAuto) != 0);
    m_refocusAct->setEnabled((flags & Viewer::FlagRefocus) != 0);
}

void Player::sl_fullscreen()
{
    if (m_fullscreenViewer != nullptr) {
        Viewer* viewer = m_fullscreenViewer;
        // Cleared before the viewer leaves fullscreen mode, so a frame that comes meanwhile goes
        // to the viewers in the MDI area again. They got no frames during the fullscreen time and
        // are brought up to date below.
        m_fullscreenViewer = nullptr;
        viewer->showFullScreen(false);
        if (m_currentFrame) {
            for (Viewer* v : std::vector<Viewer*>(m_viewers)) {
                v->newFrame(m_currentFrame, Viewer::HintDrawNow);
            }
        }
        return;
    }
    Viewer* viewer = activeViewer();
    if (viewer != nullptr && (viewer->getViewerFlags() & Viewer::FlagFullScreen) != 0) {
        m_fullscreenViewer = viewer;
        viewer->showFullScreen(true);
    }
}

void Player::leaveFullScreenMode()
{
    if (m_fullscreenViewer != nullptr) {
        sl_fullscreen();
    }
}

// Runs from the event filter while the closing viewer still exists, which is the last chance to
// store its window state. A viewer that delViewer has already taken from the list is only saved.
void Player::removeClosingViewer(Viewer* viewer)
{
    viewer->saveGui();
    const auto it = std::find(m_viewers.begin(), m_viewers.end(), viewer);
    if (it == m_viewers.end()) {
        return;
    }
    m_viewers.erase(it);
    if (viewer->getViewerSpec() != nullptr) {
        viewer->getViewerSpec()->closingViewer(viewer);
    }
    // Otherwise newFrame would go on sending frames to a viewer that is being deleted.
    if (m_fullscreenViewer == viewer) {
        m_fullscreenViewer = nullptr;
    }
}

bool Player::eventFilter(QObject* watched, QEvent* event)
{
    if (auto* window = qobject_cast<QMdiSubWindow*>(watched)) {
        keepNormalGeometry(window, event);
    }
    if (event->type() == QEvent::Close) {
        auto* window = qobject_cast<QMdiSubWindow*>(watched);
        auto* viewer = window != nullptr ? qobject_cast<Viewer*>(window->widget()) : nullptr;
        if (viewer != nullptr) {
            removeClosingViewer(viewer);
            // The window is still in the MDI area until its close is done:
            // the wanted types are worked out once it has left.
            QMetaObject::invokeMethod(this, [this] { updateWantedTypes(); }, Qt::QueuedConnection);
        }
    }
    // The close is only watched, not held back: the base class decides what becomes of the event.
    return PlayerAbstract::eventFilter(watched, event);
}

// ---------------------------------------------------------------- cutting

namespace {

// Only marked for translation here; the file dialogs translate it when they are opened.
const char* const kCutFileFilter = QT_TRANSLATE_NOOP("Player", "Umbo-Data Files (*.umr);;All Files (*)");

QString cutTimeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
}

} // namespace

// The marks are byte positions of frames. Equal or reversed ones select nothing, so saving stays
// off until the start lies before the end.
void Player::updateCutSaveEnabled()
{
    m_cutSaveAct->setEnabled(m_cutStart < m_cutEnd);
    VARD_TRACE(TLDebug) << "Cut: " << m_cutStart << " - " << m_cutEnd << std::endl;
}

void Player::sl_cutStart()
{
    if (!m_currentFrame) {
        VARD_TRACE(TLDebug) << "No current frame." << std::endl;
        return;
    }
    m_cutStart = m_currentFrame->getFilePos();
    updateCutSaveEnabled();
}

void Player::sl_cutEnd()
{
    if (!m_currentFrame) {
        VARD_TRACE(TLDebug) << "No current frame." << std::endl;
        return;
    }
    m_cutEnd = m_currentFrame->getFilePos();
    updateCutSaveEnabled();
}

void Player::sl_cutSave()
{
    if (!(m_cutStart < m_cutEnd)) {
        UserDialogs::get().critical(this, tr("Nothing Selected"),
                                    tr("Please select the start and endpoint of the file to save"));
        return;
    }
    const bool smooth = m_settings->value(QStringLiteral("smoothVideoOnSave"), 0).toInt() != 0;
    const QString proposed =
        proposedSaveFile(m_settings, m_fileName, cutTimeStamp() + QStringLiteral(".umr"));
    QString target;
    for (;;) {
        // Asked until the name is new or the user agrees to overwrite. Abort in the question leads
        // back to this dialog, and an empty name ends the saving.
        target = UserDialogs::get().getSaveFileName(this, tr("Save Partial File"), proposed, tr(kCutFileFilter));
        if (target.isEmpty()) {
            return;
        }
        if (!QFileInfo::exists(target)) {
            break;
        }
        const QMessageBox::StandardButton answer = UserDialogs::get().question(
            this, tr("File Exists"),
            tr("<qt><p>The file %1 already exists.</p><p>Do you want to overwrite it?</p></qt>").arg(target),
            QMessageBox::Yes | QMessageBox::Abort);
        if (answer == QMessageBox::Yes) {
            break;
        }
    }
    m_cutSaveAct->setEnabled(false);
    // The smooth way runs in a FileWriter window that reports back by signals. The other way
    // copies the range of bytes within this call.
    if (smooth) {
        rememberSaveFolder(m_settings, target);
        auto* writer = new FileWriter(this, Qt::Dialog, true);
        writer->setWindowModality(Qt::ApplicationModal);
        writer->setAttribute(Qt::WA_DeleteOnClose);
        connect(writer, &FileWriter::sig_stopped, this, &Player::sl_cutStopped);
        connect(writer, &FileWriter::sig_aborted, this, &Player::sl_cutAborted);
        if (!writer->startCutFile(m_fileName, target, m_cutStart, m_cutEnd, true)) {
            // A writer that did not start may not get a close event, so deleting on close is not
            // enough to remove it.
            writer->deleteLater();
        }
        return;
    }
    copyPartialFile(target.toLocal8Bit().toStdString());
}

bool Player::copyPartialFile(const std::string& target)
{
    QProgressDialog progress(QStringLiteral("Copying..."), QStringLiteral("Cancel"), 0, 1000, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setValue(0);
    // The callback gets the progress in thousandths, which fits the dialog's range of 0 to 1000,
    // and returns true to cancel the copy.
    const RecordingRangeCopy::Result result = RecordingRangeCopy::copy(
        m_fileName.toLocal8Bit().toStdString(), target, m_cutStart, m_cutEnd, [&progress](int permille) {
            progress.setValue(permille);
            return progress.wasCanceled();
        });
    progress.reset();
    const QString targetName = QString::fromLocal8Bit(target.c_str());
    switch (result) {
    case RecordingRangeCopy::SameFile:
        UserDialogs::get().critical(this, tr("Cannot Write to Input File"),
                                    tr("The output filename \"%1\" is the input file which is currently opened "
                                       "for reading. Writing into the same file is not possible. Please try again "
                                       "with a new filename.")
                                        .arg(targetName));
        return false;
    case RecordingRangeCopy::ReadFailed:
        UserDialogs::get().critical(this, tr("Read Error"),
                                    tr("Could not read the file \"%1\". Nothing was saved.").arg(m_fileName));
        return false;
    case RecordingRangeCopy::WriteFailed:
        UserDialogs::get().critical(this, tr("Write Error"), tr("Could not write to the file \"%1\".").arg(targetName));
        return false;
    // Cancelling is the user's own choice: it shows no message and returns true like a finished
    // copy. Only the three failures above return false.
    case RecordingRangeCopy::Cancelled:
    case RecordingRangeCopy::Copied:
        break;
    }
    return true;
}

void Player::sl_cutStopped(bool finished)
{
    showStatusMessage(finished ? tr("File Saved") : tr("File Not Saved"), 2000);
    m_cutSaveAct->setEnabled(true);
}

void Player::sl_cutAborted()
{
    showStatusMessage(tr("Saving aborted"), 2000);
    m_cutSaveAct->setEnabled(true);
}

// Only a finished copy with its labels clears the modified mark. After a failure the labels still
// count as unsaved, and the user is asked about them when leaving the file.
void Player::sl_saveStopped(bool finished)
{
    if (finished) {
        showStatusMessage(tr("File Saved"), 2000);
        setModified(false);
    } else {
        showStatusMessage(tr("File Not Saved"), 2000);
    }
    m_cutSaveAct->setEnabled(true);
}

void Player::sl_saveLabeledFile()
{
    const bool smooth = m_settings->value(QStringLiteral("smoothVideoOnSave"), 0).toInt() != 0;
    const QString stamp = cutTimeStamp();
    // Beside the recording it copies.
    QString proposed = stamp + QStringLiteral(".umr");
    if (!m_fileName.isEmpty()) {
        // For "run.umr" the proposal is "run-", the time stamp and ".umr" in the same folder. The
        // stamp goes before the first dot, so "a.b.umr" keeps "b.umr" as its ending.
        const QFileInfo info(m_fileName);
        proposed = info.absolutePath() + QLatin1Char('/') + info.baseName() + QLatin1Char('-') + stamp +
                   QLatin1Char('.') + info.completeSuffix();
    } else if (const QString last = m_settings->value(QStringLiteral("filepath")).toString(); !last.isEmpty()) {
        proposed = QFileInfo(last).absolutePath() + QLatin1Char('/') + proposed;
    }
    // Without frames there is nothing to copy, and no file dialog is opened. Otherwise the
    // position of the first frame is where the copy starts.
    const FrameIndexEntry* first = m_frameIndex.getFirstFrame();
    if (m_frameIndex.empty() || first == nullptr) {
        return;
    }
    const QString target =
        UserDialogs::get().getSaveFileName(this, tr("Save File With Labeled Objects"), proposed, tr(kCutFileFilter));
    if (target.isEmpty()) {
        return;
    }
    rememberSaveFolder(m_settings, target);
    m_cutSaveAct->setEnabled(false);
    auto* writer = new LabeledFileWriter(this, Qt::Dialog, true);
    writer->setWindowModality(Qt::ApplicationModal);
    writer->setAttribute(Qt::WA_DeleteOnClose);
    connect(writer, &FileWriter::sig_stopped, this, &Player::sl_saveStopped);
    connect(writer, &FileWriter::sig_aborted, this, &Player::sl_cutAborted);
    // The labels belong to the frames as shown here.
    writer->setFrameIndex(m_frameIndex);
    // The copy runs to the recording's end (end position 0), so its last
    // frame is part of it as every other one.
    if (!writer->startCutFile(m_fileName, target, first->getFilePos(), 0, smooth, 0, &m_labeledObjectFrameMap)) {
        writer->deleteLater();
    }
}
