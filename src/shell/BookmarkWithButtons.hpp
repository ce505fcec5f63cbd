// The bookmark strip with its buttons below it: "New Bookmark", then
// "Load Bookmarks" and "Save Bookmarks" at the right; in a window too narrow
// for one row, "Load Bookmarks" and "Save Bookmarks" go to a second row, so
// that no button text is cut.
#pragma once

#include <QWidget>

class BookmarkWidget;
class PlayerAbstract;
class QGridLayout;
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

    // Whether the buttons stand in one row.
    bool hasButtonsInOneRow() const { return m_oneRow; }
    QPushButton* getNewButton() const { return m_newButton; }
    QPushButton* getLoadButton() const { return m_loadButton; }
    QPushButton* getSaveButton() const { return m_saveButton; }

public slots:
    void sl_create();
    void sl_load();
    void sl_save();

    // As narrow as the two-row arrangement, so that the window can be made
    // that narrow.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrangeButtons(bool oneRow);
    int oneRowWidth() const;

    PlayerAbstract* m_player;
    BookmarkWidget* m_strip;
    QPushButton* m_newButton;
    QPushButton* m_loadButton;
    QPushButton* m_saveButton;
    QGridLayout* m_buttons;
    bool m_oneRow = false;
};
