// The bookmark strip with its buttons below it: "New Bookmark", then
// "Load Bookmarks" and "Save Bookmarks" at the right.
#pragma once

#include <QWidget>

class BookmarkWidget;
class PlayerAbstract;
class QPushButton;

class BookmarkWithButtons : public QWidget
{
    Q_OBJECT

public:
    BookmarkWithButtons(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags, int frameCount);

    BookmarkWidget* getBookmarkWidget() const { return m_strip; }
    void setCurrentFrameIdx(int frame);
    void setFrameCount(int count);
    void reset();

    // The bookmark file proposed for a recording: its path without the part
    // from the last "." on, and ".bookmarks"; empty for an empty path.
    static QString proposedBookmarkFile(const QString& recording);

public slots:
    void sl_create();
    void sl_load();
    void sl_save();

private:
    PlayerAbstract* m_player;
    BookmarkWidget* m_strip;
    QPushButton* m_newButton;
    QPushButton* m_loadButton;
    QPushButton* m_saveButton;
};
