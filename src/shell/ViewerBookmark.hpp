// The bookmark window: the bookmark strip with its buttons as a viewer. It
// follows the frame being shown (redrawn at most every 40 ms, every 160 ms
// when the shell is behind), jumps to a bookmark's first frame when one is
// clicked, and loses its bookmarks when the viewers are reset.
#pragma once

#include "viewers/Viewer.hpp"

#include <QDateTime>

class BookmarkWithButtons;
class QHBoxLayout;

class ViewerBookmark : public Viewer
{
    Q_OBJECT

public:
    ViewerBookmark(QSettings* settings, const QString& name, PlayerAbstract* player, QWidget* parent = nullptr,
                   Qt::WindowFlags flags = {});
    ~ViewerBookmark() override;

    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    void reset() override;
    void showFullScreen(bool on) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    BookmarkWithButtons* getContent() const { return m_content; }
    const QDateTime& getLastRedraw() const { return m_lastRedraw; }

public slots:
    void sl_settingsUpdated(QSettings* settings) override;
    void sl_aboutToActivate() override {}
    void sl_windowStateChanged(Qt::WindowStates, Qt::WindowStates) override {}
    void sl_seekFrame(int frame);

private:
    PlayerAbstract* shell() const;

    BookmarkWithButtons* m_content;
    QHBoxLayout* m_layout;
    QDateTime m_lastRedraw;
};
