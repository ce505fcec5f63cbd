/*
 * Keeps what a viewer window needs besides its picture: the device IDs met, the active one, and a
 * slot for the newest undrawn frame. The two add functions fill the set as data comes in. The
 * context menu is built from that set, and a choice there changes the active ID or opens a further
 * viewer that inherits the set. Frames enter the slot through setPendingFrame and leave it through
 * takePendingFrame, so a slow paint skips frames instead of queuing them.
 */
#include "viewers/Viewer.hpp"

#include "viewers/ViewerSpec.hpp"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QTimer>

using vard::research::UINT8;

namespace {

// Lies just above the largest UINT8, so one integer tells the two kinds of menu action apart: 5
// selects device 5, 261 opens a viewer for it.
constexpr int kOpenViewerDataOffset = 256;

bool isFullScreenKey(const QEvent* event)
{
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_F11 || key == Qt::Key_Escape;
}

} // namespace

Viewer::Viewer(QSettings* settings, const QString& title, unsigned viewerFlags, PlayerAbstract* player,
               QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
      m_viewerFlags(viewerFlags),
      m_title(title),
      m_settings(settings),
      m_player(player)
{
}

Viewer::~Viewer() = default;

void Viewer::reset()
{
    // With the set empty, the next ID given to addAndCheckDeviceID becomes active, even if another
    // one was active before.
    m_seenDeviceIds.clear();
}

QWidget* Viewer::getViewerWindow() const
{
    return m_player != nullptr ? m_player->getViewerWindow(this) : nullptr;
}

bool Viewer::addAndCheckDeviceID(UINT8 id)
{
    if (m_seenDeviceIds.count(id) == 0) {
        // Tested before the insert, since afterwards the set is never empty. With IDs 4 and then
        // 7, 4 becomes active and 7 returns false.
        if (m_seenDeviceIds.empty()) {
            m_activeDeviceId = id;
        }
        m_seenDeviceIds.insert(id);
    }
    return m_activeDeviceId == id;
}

bool Viewer::addCheckAndMaybeSetDeviceID(UINT8 id)
{
    m_seenDeviceIds.insert(id);
    // An active ID of 0 counts as none chosen yet. An ID already shown by another viewer of the
    // kind is left to that viewer.
    if (m_activeDeviceId == 0 && m_viewerSpec != nullptr && m_player != nullptr &&
        m_player->getViewerForSpecAndDeviceId(m_viewerSpec, id) == nullptr) {
        m_activeDeviceId = id;
    }
    return m_activeDeviceId == id;
}

bool Viewer::handleFullScreenToggleEvent(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // Another key pressed in between clears the flag, so F11 down, A down, F11 up toggles
        // nothing.
        m_fullScreenKeyPressed = isFullScreenKey(event);
        return m_fullScreenKeyPressed;
    }
    if (event->type() == QEvent::KeyRelease) {
        if (m_fullScreenKeyPressed && isFullScreenKey(event)) {
            m_fullScreenKeyPressed = false;
            if (m_player != nullptr) {
                // Runs from the event loop once the current event has been handled, not inside the
                // event filter.
                QTimer::singleShot(0, m_player, &PlayerAbstract::sl_fullscreen);
            }
        }
        return true;
    }
    return false;
}

std::unique_ptr<QMenu> Viewer::createDeviceMenu()
{
    if (m_seenDeviceIds.empty()) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(this);
    auto* group = new QActionGroup(menu.get());
    group->setExclusive(true);
    for (UINT8 id : m_seenDeviceIds) {
        const QString text = id == 0 ? tr("All Device IDs") : tr("Device ID %1").arg(id);
        QAction* action = menu->addAction(text);
        action->setData(static_cast<int>(id));
        action->setCheckable(true);
        action->setChecked(id == m_activeDeviceId);
        group->addAction(action);
    }
    connect(group, &QActionGroup::triggered, this, &Viewer::sl_deviceIDChanged);
    if (m_viewerSpec != nullptr) {
        menu->addSeparator();
        for (UINT8 id : m_seenDeviceIds) {
            const QString text =
                id == 0 ? tr("Open Viewer for all Device IDs") : tr("Open Viewer for Device ID %1").arg(id);
            QAction* action = menu->addAction(text);
            action->setData(static_cast<int>(id) + kOpenViewerDataOffset);
        }
        // QMenu::triggered fires for the device choices too; sl_openViewerWithDeviceId drops those
        // because their data is below the offset.
        connect(menu.get(), &QMenu::triggered, this, &Viewer::sl_openViewerWithDeviceId);
    }
    return menu;
}

void Viewer::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu = createDeviceMenu();
    if (!menu) {
        return;
    }
    // The menu's handlers may open viewers; a guard keeps the destruction safe
    // should the menu's parent go first.
    QPointer<QMenu> guard(menu.get());
    menu->exec(event->globalPos());
    if (guard.isNull()) {
        // The menu has already been deleted, so the pointer is given up to avoid a second delete.
        menu.release();
    }
}

void Viewer::sl_deviceIDChanged(QAction* action)
{
    if (action == nullptr) {
        return;
    }
    m_activeDeviceId = static_cast<UINT8>(action->data().toInt());
    if (m_player != nullptr) {
        m_player->refreshViewer(this);
    }
}

void Viewer::sl_openViewerWithDeviceId(QAction* action)
{
    if (action == nullptr || m_viewerSpec == nullptr || m_player == nullptr) {
        return;
    }
    const int data = action->data().toInt();
    if (data < kOpenViewerDataOffset) {
        return;
    }
    const auto id = static_cast<UINT8>(data - kOpenViewerDataOffset);
    QMdiSubWindow* window = m_viewerSpec->addNewViewer();
    if (window == nullptr) {
        return;
    }
    auto* viewer = qobject_cast<Viewer*>(window->widget());
    if (viewer == nullptr) {
        return;
    }
    // A filled set keeps addAndCheckDeviceID from replacing the chosen ID with the first one the
    // new viewer meets.
    viewer->setSeenDeviceIDs(m_seenDeviceIds);
    viewer->setActiveDeviceID(id);
    m_player->refreshViewer(viewer);
}

void Viewer::setPendingFrame(ConstFramePtr frame)
{
    if (!frame) {
        return;
    }
    ++m_framesReceived;
    if (m_pendingFrame) {
        // Received equals drawn plus dropped, plus one while the slot is filled: three frames
        // before one paint give 3 received, 2 dropped and 1 drawn.
        ++m_framesDropped;
    }
    m_pendingFrame = std::move(frame);
    update();
}

ConstFramePtr Viewer::takePendingFrame()
{
    if (m_pendingFrame) {
        ++m_framesDrawn;
    }
    ConstFramePtr frame;
    frame.swap(m_pendingFrame);
    return frame;
}
