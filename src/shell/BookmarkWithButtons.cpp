/*
 * Shows a bookmark strip above three buttons and passes frame numbers, resets and file names on to
 * the strip, which does the bookmark work. The buttons stand in a grid that is rearranged on
 * resize: the widget's width is compared with the width one row wants. The button slots use the
 * player to pause it around a new bookmark and to derive a proposed file name from the recording,
 * and they test it for null each time.
 */
#include "shell/BookmarkWithButtons.hpp"

#include "common/SaveFolder.hpp"
#include "common/UserDialogs.hpp"
#include "shell/BookmarkWidget.hpp"
#include "shell/PlayerAbstract.hpp"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Only marked for translation here; the slots translate it with tr(), so the context given must
// stay the class name.
const char* const kBookmarkFilter = QT_TRANSLATE_NOOP("BookmarkWithButtons", "Bookmark Files (*.bookmarks);;All Files (*)");
} // namespace

BookmarkWithButtons::BookmarkWithButtons(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags, int frameCount)
    : QWidget(parent, flags), m_player(player)
{
    auto* layout = new QVBoxLayout(this);
    m_strip = new BookmarkWidget(player, this, Qt::WindowFlags(), frameCount);
    layout->addWidget(m_strip, 1);
    m_newButton = new QPushButton(tr("New Bookmark"), this);
    m_loadButton = new QPushButton(tr("Load Bookmarks"), this);
    m_saveButton = new QPushButton(tr("Save Bookmarks"), this);
    m_buttons = new QGridLayout();
    layout->addLayout(m_buttons);
    arrangeButtons(true);
    connect(m_newButton, &QPushButton::clicked, this, &BookmarkWithButtons::sl_create);
    connect(m_loadButton, &QPushButton::clicked, this, &BookmarkWithButtons::sl_load);
    connect(m_saveButton, &QPushButton::clicked, this, &BookmarkWithButtons::sl_save);
}

// Adds up the buttons' own size hints and not the layout's, so the answer is the same in both
// arrangements and a resize cannot make them alternate. With margins of 9 and 9, buttons of 100,
// 110 and 105 and a spacing of 6 it is 18 + 315 + 12 = 345.
int BookmarkWithButtons::oneRowWidth() const
{
    const QMargins margins = layout()->contentsMargins();
    const int spacing = std::max(0, m_buttons->horizontalSpacing());
    return margins.left() + margins.right() + m_newButton->sizeHint().width() + m_loadButton->sizeHint().width() +
           m_saveButton->sizeHint().width() + 2 * spacing;
}

// The base class's width is not used: in one row it would be the wider minimum of that row, and
// the widget could not shrink to where resizeEvent() changes to two rows.
QSize BookmarkWithButtons::minimumSizeHint() const
{
    const QSize laidOut = QWidget::minimumSizeHint();
    const QMargins margins = layout()->contentsMargins();
    const int spacing = std::max(0, m_buttons->horizontalSpacing());
    const int twoRowWidth = margins.left() + margins.right() +
                            std::max(m_newButton->minimumSizeHint().width(), m_loadButton->minimumSizeHint().width()) +
                            spacing + m_saveButton->minimumSizeHint().width();
    // Room for the second row is asked for while there is still one, so that the change does not
    // cut it off.
    const int extraRow = m_oneRow ? m_loadButton->minimumSizeHint().height() + std::max(0, m_buttons->verticalSpacing()) : 0;
    return {twoRowWidth, laidOut.height() + extraRow};
}

void BookmarkWithButtons::arrangeButtons(bool oneRow)
{
    // The count lets the first call through while the grid is still empty, whatever m_oneRow says.
    if (oneRow == m_oneRow && m_buttons->count() > 0) {
        return;
    }
    m_oneRow = oneRow;
    for (QPushButton* button : {m_newButton, m_loadButton, m_saveButton}) {
        m_buttons->removeWidget(button);
    }
    // Stretch factors stay with the grid when its items are removed, so the factor of the earlier
    // arrangement (column 1 or 2) has to be cleared.
    for (int column = 0; column < 4; ++column) {
        m_buttons->setColumnStretch(column, 0);
    }
    if (oneRow) {
        m_buttons->addWidget(m_newButton, 0, 0);
        // The empty column takes the spare width and pushes the other two buttons to the right.
        m_buttons->setColumnStretch(1, 1);
        m_buttons->addWidget(m_loadButton, 0, 2);
        m_buttons->addWidget(m_saveButton, 0, 3);
    } else {
        m_buttons->addWidget(m_newButton, 0, 0);
        m_buttons->addWidget(m_loadButton, 1, 0);
        m_buttons->addWidget(m_saveButton, 1, 1);
        m_buttons->setColumnStretch(2, 1);
    }
}

void BookmarkWithButtons::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeButtons(width() >= oneRowWidth());
}

void BookmarkWithButtons::setCurrentFrameIdx(int frame)
{
    m_strip->setCurrentFrameIdx(frame);
}

void BookmarkWithButtons::setFrameCount(int count)
{
    m_strip->setFrameCount(count);
}

void BookmarkWithButtons::reset()
{
    m_strip->reset();
}

QString BookmarkWithButtons::proposedBookmarkFile(const QString& recording)
{
    if (recording.isEmpty()) {
        return QString();
    }
    const int dot = recording.lastIndexOf(QLatin1Char('.'));
    return (dot >= 0 ? recording.left(dot) : recording) + QStringLiteral(".bookmarks");
}

void BookmarkWithButtons::sl_create()
{
    // Read before pausing, so that a recording that stood still already is not started afterwards.
    const bool wasPlaying = m_player != nullptr && m_player->isPlaying();
    if (m_player != nullptr) {
        m_player->pause(true);
    }
    m_strip->createBookmarkForCurrentFrame();
    if (wasPlaying && m_player != nullptr) {
        m_player->pause(false);
    }
}

void BookmarkWithButtons::sl_load()
{
    const QString proposed = proposedBookmarkFile(m_player != nullptr ? m_player->getCurrentFileName() : QString());
    const QString name = UserDialogs::get().getOpenFileName(this, tr("Load Bookmarks"), proposed, tr(kBookmarkFilter));
    if (!name.isEmpty()) {
        m_strip->loadBookmarkFile(name);
    }
}

void BookmarkWithButtons::sl_save()
{
    QString proposed = proposedBookmarkFile(m_player != nullptr ? m_player->getCurrentFileName() : QString());
    if (proposed.isEmpty()) {
        // Bookmarks belong beside their recording; without one, in the save folder.
        proposed = proposedSaveFile(m_player != nullptr ? m_player->getSettings() : nullptr, QString(),
                                    QStringLiteral("bookmarks.bookmarks"));
    }
    const QString name = UserDialogs::get().getSaveFileName(this, tr("Save Bookmarks"), proposed, tr(kBookmarkFilter));
    if (!name.isEmpty()) {
        m_strip->saveBookmarkFile(name);
    }
}
