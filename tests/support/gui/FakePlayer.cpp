/*
 * Viewers are kept in two places here: as widgets of MDI sub-windows, and in m_viewers in the
 * order they were added, which the lookups and deliveries walk. addViewer fills both and installs
 * this object as event filter on the sub-window. When the user or a test closes that window,
 * eventFilter takes the viewer off the list. deliverFrame stores the frame first, so viewers
 * added, refreshed or returning from full screen later can be given it again.
 */
#include "FakePlayer.hpp"

#include "shell/FrameCatcher.hpp"
#include "viewers/ViewerSpec.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace testsupport {

FakePlayer::FakePlayer(QSettings* settings, QWidget* parent)
    : PlayerAbstract(parent), m_settings(settings), m_mdiArea(new QMdiArea(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mdiArea);
}

// Delegates with a null store, so getSettings() returns null until the body has opened the INI
// file.
FakePlayer::FakePlayer(const QString& settingsFile, QWidget* parent)
    : FakePlayer(static_cast<QSettings*>(nullptr), parent)
{
    m_ownSettings = std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
    m_settings = m_ownSettings.get();
}

FakePlayer::~FakePlayer()
{
    // The sub-windows go with the MDI area; none of them reports back now.
    for (QMdiSubWindow* window : m_mdiArea->subWindowList()) {
        window->removeEventFilter(this);
    }
    m_viewers.clear();
}

QMdiSubWindow* FakePlayer::addViewer(Viewer* viewer)
{
    QMdiSubWindow* window = m_mdiArea->addSubWindow(viewer, viewer->windowFlags());
    // Closing destroys the sub-window together with its viewer, so the list entry has to be gone
    // by then; eventFilter and delViewersForSpec see to that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(viewer->getViewerTitle());
    window->installEventFilter(this);
    connect(window, &QMdiSubWindow::aboutToActivate, viewer, &Viewer::sl_aboutToActivate);
    connect(window, &QMdiSubWindow::windowStateChanged, viewer, &Viewer::sl_windowStateChanged);
    connect(this, &PlayerAbstract::sig_settingsUpdated, viewer, &Viewer::sl_settingsUpdated);
    if (QMenu* menu = window->systemMenu()) {
        for (QAction* action : menu->actions()) {
            // The action is found by comparing with Qt's own translation of its text, so the match
            // holds in any language. Only the key is taken away; the menu entry still closes the
            // window.
            if (action->text() == QMdiSubWindow::tr("&Close")) {
                action->setShortcut(QKeySequence());
            }
        }
    }
    window->show();
    if (m_currentFrame) {
        viewer->newFrame(m_currentFrame, Viewer::HintDrawNow);
    }
    // Listed last: while show() and the first newFrame() run, counts and lookups don't include
    // this viewer yet.
    m_viewers.push_back(viewer);
    return window;
}

QMdiSubWindow* FakePlayer::getViewerWindow(const Viewer* viewer) const
{
    for (QMdiSubWindow* window : m_mdiArea->subWindowList()) {
        if (window->widget() == viewer) {
            return window;
        }
    }
    return nullptr;
}

int FakePlayer::countViewersForSpec(const ViewerSpec* kind) const
{
    return static_cast<int>(std::count_if(m_viewers.begin(), m_viewers.end(),
                                          [kind](const Viewer* v) { return v->getViewerSpec() == kind; }));
}

void FakePlayer::delViewersForSpec(ViewerSpec* kind)
{
    // Each round searches afresh, because closing a window can change m_viewers. The entry is
    // erased before close(), so eventFilter still saves the viewer's GUI state but doesn't find it
    // listed and doesn't call closingViewer() on the kind.
    for (;;) {
        const auto it = std::find_if(m_viewers.begin(), m_viewers.end(),
                                     [kind](const Viewer* v) { return v->getViewerSpec() == kind; });
        if (it == m_viewers.end()) {
            return;
        }
        Viewer* viewer = *it;
        m_viewers.erase(it);
        if (QMdiSubWindow* window = getViewerWindow(viewer)) {
            window->close();
        }
    }
}

ViewerSpec* FakePlayer::findViewerSpecByName(const QString& name) const
{
    for (ViewerSpec* kind : m_viewerSpecs) {
        if (kind->getSettingsGroupName().compare(name, Qt::CaseInsensitive) == 0) {
            return kind;
        }
    }
    return nullptr;
}

std::vector<Viewer*> FakePlayer::getViewersForSpecName(const QString& name) const
{
    std::vector<Viewer*> result;
    const ViewerSpec* kind = findViewerSpecByName(name);
    // Without this return, an unknown name would match the viewers that have no kind, since both
    // pointers are null.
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

Viewer* FakePlayer::getViewerForSpecAndDeviceId(const ViewerSpec* kind, vard::research::UINT8 deviceId) const
{
    for (Viewer* viewer : m_viewers) {
        if (viewer->getViewerSpec() == kind && viewer->getActiveDeviceID() == deviceId) {
            return viewer;
        }
    }
    return nullptr;
}

void FakePlayer::refreshViewer(Viewer* viewer)
{
    if (m_currentFrame) {
        viewer->newFrame(m_currentFrame, Viewer::HintDrawNow);
    }
}

void FakePlayer::validateWindowGeometry(int& x, int& y, int& width, int& height) const
{
    // A single -1 leaves all four values as they are.
    if (x == -1 || y == -1 || width == -1 || height == -1) {
        return;
    }
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Moves the window but never resizes it. With an area whose right() is 1919, x = 1500 and
    // width = 600 give 2100, so x becomes 1319; a width of 2500 gives -581, which the next step
    // raises to 0.
    if (x + width >= area.right()) {
        x = area.right() - width;
    }
    x = std::max(x, 0);
    if (y + height >= area.bottom()) {
        y = area.bottom() - height;
    }
    y = std::max(y, 0);
}

void FakePlayer::objectClicked(int id)
{
    // Stored before the signal, so a slot that asks for the last clicked id gets the new one.
    m_lastClickedObjectId = id;
    emit sig_objectClicked(id);
}

FrameCatcher* FakePlayer::findFrameCatcher(int type) const
{
    for (FrameCatcher* catcher : m_frameCatchers) {
        if (catcher->getFrameCatcherType() == type) {
            return catcher;
        }
    }
    return nullptr;
}

void FakePlayer::deliverFrame(const ConstFramePtr& frame, Viewer::ViewerHint hint)
{
    m_currentFrame = frame;
    // A null frame clears the current one and reaches neither catchers nor viewers.
    if (!frame) {
        return;
    }
    for (FrameCatcher* catcher : m_frameCatchers) {
        catcher->newFrame(frame);
    }
    if (m_fullscreenViewer != nullptr) {
        m_fullscreenViewer->newFrame(frame, hint);
        return;
    }
    // Walks a copy, as a viewer may open or close others while it handles the frame, which would
    // invalidate the iterators of m_viewers.
    for (Viewer* viewer : std::vector<Viewer*>(m_viewers)) {
        viewer->newFrame(frame, hint);
    }
}

void FakePlayer::deliverMessage(const ConstSerializablePtr& message, vard::research::UINT8 deviceId)
{
    for (FrameCatcher* catcher : m_frameCatchers) {
        catcher->newMessage(message, deviceId);
    }
    for (Viewer* viewer : std::vector<Viewer*>(m_viewers)) {
        viewer->newMessage(message, deviceId);
    }
}

void FakePlayer::sl_fullscreen()
{
    ++m_fullscreenToggles;
    if (m_fullscreenViewer != nullptr) {
        Viewer* viewer = m_fullscreenViewer;
        // Cleared before the call, so code run by showFullScreen() already finds no full-screen
        // viewer. The redraw below brings the others up to date, as deliverFrame passed them over
        // meanwhile.
        m_fullscreenViewer = nullptr;
        viewer->showFullScreen(false);
        if (m_currentFrame) {
            for (Viewer* v : std::vector<Viewer*>(m_viewers)) {
                v->newFrame(m_currentFrame, Viewer::HintDrawNow);
            }
        }
        return;
    }
    QMdiSubWindow* active = m_mdiArea->activeSubWindow();
    auto* viewer = active != nullptr ? qobject_cast<Viewer*>(active->widget()) : nullptr;
    // With no active window, or a viewer lacking the flag, nothing changes, though the toggle has
    // been counted.
    if (viewer != nullptr && (viewer->getViewerFlags() & Viewer::FlagFullScreen) != 0) {
        m_fullscreenViewer = viewer;
        viewer->showFullScreen(true);
    }
}

bool FakePlayer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        auto* window = qobject_cast<QMdiSubWindow*>(watched);
        auto* viewer = window != nullptr ? qobject_cast<Viewer*>(window->widget()) : nullptr;
        if (viewer != nullptr) {
            viewer->saveGui();
            const auto it = std::find(m_viewers.begin(), m_viewers.end(), viewer);
            if (it != m_viewers.end()) {
                // Erased before closingViewer(), so a kind that counts its viewers there no longer
                // sees this one. The event is then passed on and the close goes ahead.
                m_viewers.erase(it);
                if (viewer->getViewerSpec() != nullptr) {
                    viewer->getViewerSpec()->closingViewer(viewer);
                }
            }
        }
    }
    return PlayerAbstract::eventFilter(watched, event);
}

} // namespace testsupport
