// Where the controller's windows go: the viewers of a first start tiled
// around the 3D view, and the tool windows and the connection wizard beside
// the main window.
#include "shell/Player.hpp"

#include "dialogs/ConnectionWizard.hpp"
#include "dialogs/Preferences.hpp"
#include "scene/Ruler.hpp"
#include "shell/LabelWidget.hpp"
#include "viewers/ViewerSpec.hpp"

#include "research/runtime/Trace.hpp"

#include <QGuiApplication>
#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVariant>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

const char* const kModuleVersion = "1.0.0";

// The shares of the MDI area's width and height that the 3D view may take on
// a first start, in the order of preference; the other viewers share the
// column right of it and the strip below it. The first shares whose tiles
// all keep a usable size are taken.
constexpr std::array<std::pair<double, double>, 7> kFirstStartViewShares{
    {{0.6, 0.64}, {0.55, 0.6}, {0.5, 0.55}, {1.0, 0.55}, {1.0, 0.5}, {0.6, 1.0}, {0.5, 1.0}}};
// The smallest viewer window of a first start; on an area too small for the
// tiles, the tiles keep this size and overlap each other (never the 3D view).
constexpr int kFirstStartMinWidth = 180;
constexpr int kFirstStartMinHeight = 120;
// Gap between a window and the one it is put beside, in pixels.
constexpr int kBesideGap = 8;
// How long the window system may take to add its frame to a new window.
constexpr int kFrameSettleMs = 400;
// The height of a window's title bar while the window system has not told
// it.
constexpr int kAssumedTitleHeight = 30;
// Marks a tool window that has been given a place.
const char* const kPlacedProperty = "rangoramPlaced";
// A viewer window's geometry while neither maximised nor minimised, and the
// mark of a window that is coming back from maximised.
const char* const kNormalGeometryProperty = "rangoramNormalGeometry";
const char* const kRestoringProperty = "rangoramRestoring";
// Marks a tool window to be shown once the main window is.
const char* const kShowWithMainProperty = "rangoramShowWithMain";

// `count` tiles in `region`, in rows from the top left, with the columns
// chosen so that the tiles come nearest to a 4:3 shape; the last row's tiles
// share its whole width.
// Returns false when a tile had to be made larger than its share.
bool tileRegion(const QRect& region, int count, QList<QRect>& out)
{
    bool fits = true;
    if (count <= 0) {
        return fits;
    }
    int bestColumns = 1;
    double bestScore = 1e300;
    for (int columns = 1; columns <= count; ++columns) {
        const int rows = (count + columns - 1) / columns;
        const double width = static_cast<double>(region.width()) / columns;
        const double height = static_cast<double>(region.height()) / rows;
        if (width <= 0.0 || height <= 0.0) {
            continue;
        }
        // Grids whose tiles keep a usable size come first.
        const bool usable = width >= kFirstStartMinWidth && height >= kFirstStartMinHeight;
        const double score = std::fabs(std::log((width / height) / (4.0 / 3.0))) + (usable ? 0.0 : 1000.0);
        if (score < bestScore) {
            bestScore = score;
            bestColumns = columns;
        }
    }
    const int rows = (count + bestColumns - 1) / bestColumns;
    int index = 0;
    for (int row = 0; row < rows; ++row) {
        const int inRow = std::min(bestColumns, count - index);
        const int top = region.top() + row * region.height() / rows;
        const int bottom = region.top() + (row + 1) * region.height() / rows;
        for (int column = 0; column < inRow; ++column, ++index) {
            const int left = region.left() + column * region.width() / inRow;
            const int right = region.left() + (column + 1) * region.width() / inRow;
            QRect tile(left, top, right - left, bottom - top);
            if (tile.width() < kFirstStartMinWidth || tile.height() < kFirstStartMinHeight) {
                fits = false;
                // Too small: a usable size, overlapping the next tiles but
                // kept inside the region as far as it reaches.
                tile.setSize(QSize(std::max(tile.width(), kFirstStartMinWidth),
                                   std::max(tile.height(), kFirstStartMinHeight)));
                if (tile.right() > region.right()) {
                    tile.moveRight(region.right());
                }
                if (tile.left() < region.left()) {
                    tile.moveLeft(region.left());
                }
                if (tile.bottom() > region.bottom()) {
                    tile.moveBottom(region.bottom());
                }
                if (tile.top() < region.top()) {
                    tile.moveTop(region.top());
                }
            }
            out.append(tile);
        }
    }
    return fits;
}

// The 3D view with the shares given, then the tiles; `fits` tells whether
// every tile kept its share.
QList<QRect> firstStartLayout(int width, int height, int others, double shareX, double shareY, bool& fits)
{
    QList<QRect> result;
    const int viewWidth = std::max(kFirstStartMinWidth, static_cast<int>(width * shareX));
    const int viewHeight = std::max(kFirstStartMinHeight, static_cast<int>(height * shareY));
    result.append(QRect(0, 0, viewWidth, viewHeight));
    const QRect column(viewWidth, 0, width - viewWidth, height);
    const QRect strip(0, viewHeight, viewWidth, height - viewHeight);
    // The tiles go to the two regions in the ratio of their areas.
    const double columnArea = column.width() >= kFirstStartMinWidth ? static_cast<double>(column.width()) * column.height() : 0.0;
    const double stripArea = strip.height() >= kFirstStartMinHeight ? static_cast<double>(strip.width()) * strip.height() : 0.0;
    int inColumn = others;
    if (columnArea + stripArea > 0.0) {
        inColumn = static_cast<int>(std::lround(others * columnArea / (columnArea + stripArea)));
    }
    if (stripArea == 0.0) {
        inColumn = others;
    }
    inColumn = std::clamp(inColumn, 0, others);
    fits = columnArea + stripArea > 0.0;
    fits = tileRegion(column, inColumn, result) && fits;
    fits = tileRegion(strip, others - inColumn, result) && fits;
    return result;
}

} // namespace

QList<QRect> Player::firstStartGeometries(const QSize& area, int others)
{
    const int width = std::max(area.width(), 2 * kFirstStartMinWidth);
    const int height = std::max(area.height(), 2 * kFirstStartMinHeight);
    if (others <= 0) {
        return {QRect(0, 0, width, height)};
    }
    for (const auto& [shareX, shareY] : kFirstStartViewShares) {
        bool fits = false;
        QList<QRect> rects = firstStartLayout(width, height, others, shareX, shareY, fits);
        if (fits) {
            return rects;
        }
    }
    bool fits = false;
    return firstStartLayout(width, height, others, kFirstStartViewShares.front().first,
                            kFirstStartViewShares.front().second, fits);
}

bool Player::isFirstStartLayoutPending() const
{
    return m_firstStartLayout;
}

void Player::arrangeFirstStartViewers()
{
    const ViewerSpec* kind3d = findViewerSpecByName(QStringLiteral("view3d"));
    QMdiSubWindow* view3d = nullptr;
    std::vector<QMdiSubWindow*> others;
    for (Viewer* viewer : m_viewers) {
        QMdiSubWindow* window = getViewerWindow(viewer);
        if (window == nullptr) {
            continue;
        }
        if (view3d == nullptr && kind3d != nullptr && viewer->getViewerSpec() == kind3d) {
            view3d = window;
        } else {
            others.push_back(window);
        }
    }
    m_firstStartRects.clear();
    if (view3d == nullptr) {
        return;
    }
    // The MDI area may be hidden behind the start page; it takes the stack's
    // size when it is shown.
    const int frame = m_mdiArea->frameWidth();
    const QSize area = m_centralStack->size() - QSize(2 * frame, 2 * frame);
    const QList<QRect> rects = firstStartGeometries(area, static_cast<int>(others.size()));
    view3d->setGeometry(rects.front());
    m_firstStartRects.emplace_back(view3d, rects.front());
    for (std::size_t i = 0; i < others.size(); ++i) {
        const QRect& rect = rects[static_cast<qsizetype>(i) + 1];
        others[i]->setGeometry(rect);
        m_firstStartRects.emplace_back(others[i], rect);
    }
    m_mdiArea->setActiveSubWindow(view3d);
    view3d->raise();
}

bool Player::firstStartLayoutUntouched() const
{
    if (m_firstStartRects.empty() || static_cast<qsizetype>(m_firstStartRects.size()) != m_mdiArea->subWindowList().size()) {
        return false;
    }
    return std::all_of(m_firstStartRects.begin(), m_firstStartRects.end(), [](const auto& entry) {
        return !entry.first.isNull() && entry.first->geometry() == entry.second;
    });
}

QPoint Player::besidePosition(const QRect& mainFrame, const QRect& centreArea, const QSize& frameSize,
                              const QRect& screen, bool centreWhenNoRoom)
{
    const int top = std::clamp(mainFrame.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - frameSize.height()));
    const int right = mainFrame.right() + 1 + kBesideGap;
    if (right + frameSize.width() <= screen.right() + 1) {
        return {right, top};
    }
    const int left = mainFrame.left() - kBesideGap - frameSize.width();
    if (left >= screen.left()) {
        return {left, top};
    }
    QPoint position;
    if (centreWhenNoRoom) {
        // Centred over the area below the menu and tool bars; a window
        // taller than it starts at its top.
        position = centreArea.center() - QPoint(frameSize.width() / 2, frameSize.height() / 2);
        position.setY(std::max(position.y(), centreArea.top()));
    } else {
        // In the bottom right corner of the area below the menu and tool
        // bars, over the small viewers tiled there and away from the 3D view
        // at the top left; the replay bar below the area (with its time
        // display at the right) stays in view.
        position = QPoint(centreArea.right() + 1 - frameSize.width(), centreArea.bottom() + 1 - frameSize.height());
    }
    position.setX(std::clamp(position.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - frameSize.width())));
    position.setY(std::clamp(position.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - frameSize.height())));
    return position;
}

namespace {

// Moves a top-level window so that its frame lies on its screen's available
// area (as far as it fits).
void keepOnScreen(QWidget* top)
{
    if (top == nullptr || !top->isWindow()) {
        return;
    }
    const QScreen* screen = top->screen() != nullptr ? top->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    QRect frame = top->frameGeometry();
    if (frame == top->geometry()) {
        // The window system has not told its frame (yet): a title bar above
        // the window is taken for granted.
        frame.setTop(frame.top() - kAssumedTitleHeight);
    }
    QPoint position = frame.topLeft();
    position.setX(std::clamp(position.x(), available.left(), std::max(available.left(), available.right() + 1 - frame.width())));
    position.setY(std::clamp(position.y(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height())));
    if (position != frame.topLeft()) {
        top->move(top->pos() + (position - frame.topLeft()));
    }
}

} // namespace

void Player::placeBesideMainWindow(QWidget* tool, bool centreWhenNoRoom)
{
    if (tool == nullptr) {
        return;
    }
    QWidget* main = window();
    QScreen* screen = main->screen() != nullptr ? main->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // Before its first showing a window has no frame yet: its frame is taken
    // as wide as the main window's.
    const QRect mainFrame = main->isVisible() ? main->frameGeometry() : main->geometry();
    const QMargins margins(main->geometry().left() - mainFrame.left(), main->geometry().top() - mainFrame.top(),
                           mainFrame.right() - main->geometry().right(), mainFrame.bottom() - main->geometry().bottom());
    const QSize frameSize = tool->isVisible() && tool->frameGeometry().size() != tool->size()
                                ? tool->frameGeometry().size()
                                : tool->size().grownBy(margins);
    const QRect centreArea(mapToGlobal(QPoint(0, 0)), size());
    const QPoint frameTopLeft =
        besidePosition(mainFrame, centreArea, frameSize, screen->availableGeometry(), centreWhenNoRoom);
    VARD_TRACE(vard::research::TLDebug) << "Placing " << tool->windowTitle().toStdString() << " of "
                                        << frameSize.width() << "x" << frameSize.height() << " beside the main window at "
                                        << mainFrame.x() << "," << mainFrame.y() << " " << mainFrame.width() << "x"
                                        << mainFrame.height() << ": " << frameTopLeft.x() << "," << frameTopLeft.y()
                                        << std::endl;
    tool->move(frameTopLeft);
    tool->setProperty(kPlacedProperty, true);
    if (tool->isVisible()) {
        keepOnScreen(tool);
        // A message box waiting for an answer (one the start opened, say)
        // stays in front of the tool.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == tool) {
            tool->raise();
        }
    }
}

void Player::showToolWindow(QWidget* tool)
{
    if (tool == nullptr) {
        return;
    }
    tool->setProperty(kShowWithMainProperty, false);
    if (!tool->property(kPlacedProperty).toBool()) {
        placeBesideMainWindow(tool, true);
    }
    tool->show();
    tool->raise();
    tool->activateWindow();
}

void Player::restoreToolWindow(QWidget* tool)
{
    if (window()->isVisible()) {
        showToolWindow(tool);
    } else {
        // Restored at start, the window waits for the main window: shown
        // before it, it would end up behind it.
        tool->setProperty(kShowWithMainProperty, true);
    }
}

void Player::showWaitingToolWindows()
{
    for (QWidget* tool : {static_cast<QWidget*>(m_preferences), static_cast<QWidget*>(m_ruler),
                          static_cast<QWidget*>(m_labelWidget)}) {
        if (tool != nullptr && tool->property(kShowWithMainProperty).toBool()) {
            showToolWindow(tool);
        }
    }
}

void Player::toolWindowClosed(const QString& group, QAction* action)
{
    if (m_sessionEnding) {
        return; // closed with the main window: the stored layout holds
    }
    // Stored at once: the window stays closed at the next start even when
    // this run does not end through the main window's close.
    action->setChecked(false);
    m_settings->setValue(group + QStringLiteral("/enabled"), 0);
    m_settings->sync();
}

void Player::keepToolWindowPlaced(QWidget* tool, bool stored)
{
    if (tool != nullptr && stored) {
        tool->setProperty(kPlacedProperty, true);
    }
}

void Player::keepNormalGeometry(QMdiSubWindow* window, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // While restoring, the MDI area first gives the window at least its
        // content's minimum size; that is not the user's geometry.
        if ((window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) == 0 &&
            !window->property(kRestoringProperty).toBool()) {
            window->setProperty(kNormalGeometryProperty, window->geometry());
        }
        break;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const Qt::WindowStates now = window->windowState();
        const QRect normal = window->property(kNormalGeometryProperty).toRect();
        if ((old & Qt::WindowMaximized) != 0 && (now & (Qt::WindowMaximized | Qt::WindowMinimized)) == 0 &&
            normal.isValid()) {
            window->setProperty(kRestoringProperty, true);
            // After the sub-window has done its own restoring.
            QPointer<QMdiSubWindow> guarded(window);
            QTimer::singleShot(0, this, [guarded, normal] {
                if (guarded == nullptr) {
                    return;
                }
                guarded->setProperty(kRestoringProperty, false);
                if ((guarded->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) == 0) {
                    guarded->setGeometry(normal);
                }
            });
        }
        break;
    }
    default: break;
    }
}

void Player::showEvent(QShowEvent* event)
{
    PlayerAbstract::showEvent(event);
    if (m_shownOnce) {
        return;
    }
    m_shownOnce = true;
    // After the window system has placed the main window.
    QTimer::singleShot(0, this, [this] {
        keepOnScreen(window());
        if (m_firstStartLayout) {
            m_firstStartLayout = false;
            arrangeFirstStartViewers();
        }
        showStartConnectionWizard();
        showWaitingToolWindows();
    });
    // The window system may add its frame only later: once more when it has.
    QTimer::singleShot(kFrameSettleMs, this, [this] {
        keepOnScreen(window());
        if (m_connectionWizard != nullptr && m_connectionWizard->isVisible() &&
            m_connectionWizard->frameGeometry().intersects(window()->frameGeometry())) {
            placeBesideMainWindow(m_connectionWizard, false);
        }
    });
}



void Player::resizeEvent(QResizeEvent* event)
{
    PlayerAbstract::resizeEvent(event);
    if (m_firstStartRects.empty()) {
        return;
    }
    // The window system may size the main window after its first showing:
    // the first-start layout follows until a viewer window is moved.
    if (firstStartLayoutUntouched()) {
        arrangeFirstStartViewers();
    } else {
        m_firstStartRects.clear();
    }
}
