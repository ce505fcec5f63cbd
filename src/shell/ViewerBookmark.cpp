/*
 * Shows the bookmark widget as a viewer: incoming frames move its current index, and a seek in the
 * widget goes back to the player as a frame request. Index and frame count follow each non-null
 * frame, while explicit repaints are limited by time. In full screen the content widget leaves
 * this viewer's layout and becomes a window of its own.
 */
#include "shell/ViewerBookmark.hpp"

#include "shell/BookmarkWidget.hpp"
#include "shell/BookmarkWithButtons.hpp"

#include <QHBoxLayout>

ViewerBookmark::ViewerBookmark(QSettings* settings, const QString& name, PlayerAbstract* player, QWidget* parent,
                               Qt::WindowFlags flags)
    : Viewer(settings, name, FlagFullScreen, player, parent, flags)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    PlayerAbstract* controller = shell();
    m_content = new BookmarkWithButtons(controller, this, Qt::WindowFlags(),
                                        controller != nullptr ? controller->getFrameCount() : 0);
    m_layout->addWidget(m_content);
    sl_settingsUpdated(settings);
    connect(m_content->getBookmarkWidget(), &BookmarkWidget::sig_seekFrame, this, &ViewerBookmark::sl_seekFrame);
}

ViewerBookmark::~ViewerBookmark() = default;

PlayerAbstract* ViewerBookmark::shell() const
{
    return getPlayer();
}

void ViewerBookmark::newFrame(ConstFramePtr frame, ViewerHint hint)
{
    if (!frame) {
        return;
    }
    m_content->setCurrentFrameIdx(static_cast<int>(frame->getFrameNumber()));
    if (PlayerAbstract* controller = shell()) {
        m_content->setFrameCount(controller->getFrameCount());
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // -1 stands for "never drawn"; a clock set back also gives a negative value. Both lead to a
    // redraw.
    const qint64 since = m_lastRedraw.isValid() ? m_lastRedraw.msecsTo(now) : -1;
    bool redraw = true;
    if (hint == HintBehind) {
        redraw = since < 0 || since > 160;
    } else if (hint != HintDrawNow) {
        // With a frame every 33 ms, 33 is too early and 66 is enough, so every second frame
        // repaints.
        redraw = since < 0 || since >= 40;
    }
    if (redraw) {
        m_content->getBookmarkWidget()->update();
        m_lastRedraw = now;
    }
}

void ViewerBookmark::reset()
{
    Viewer::reset();
    m_content->reset();
}

void ViewerBookmark::sl_seekFrame(int frame)
{
    if (PlayerAbstract* controller = shell()) {
        controller->requestFrame(frame, false, -1);
    }
}

void ViewerBookmark::sl_settingsUpdated(QSettings*)
{
}

void ViewerBookmark::showFullScreen(bool on)
{
    if (on) {
        m_layout->removeWidget(m_content);
        // Only a widget without a parent is a window and can fill the screen. Its events then no
        // longer pass through this viewer, hence the event filter.
        m_content->setParent(nullptr);
        m_content->installEventFilter(this);
        sl_settingsUpdated(m_settings);
        m_content->show();
        m_content->showFullScreen();
        return;
    }
    m_content->showNormal();
    m_content->removeEventFilter(this);
    m_content->setParent(this);
    m_layout->addWidget(m_content);
    sl_settingsUpdated(m_settings);
    m_content->show();
}

bool ViewerBookmark::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content) {
        return handleFullScreenToggleEvent(event);
    }
    return Viewer::eventFilter(watched, event);
}
