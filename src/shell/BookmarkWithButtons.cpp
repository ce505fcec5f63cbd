#include "shell/BookmarkWithButtons.hpp"

#include "common/SaveFolder.hpp"
#include "common/UserDialogs.hpp"
#include "shell/BookmarkWidget.hpp"
#include "shell/PlayerAbstract.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char* const kBookmarkFilter = QT_TRANSLATE_NOOP("BookmarkWithButtons", "Bookmark Files (*.bookmarks);;All Files (*)");
} // namespace

BookmarkWithButtons::BookmarkWithButtons(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags, int frameCount)
    : QWidget(parent, flags), m_player(player)
{
    auto* layout = new QVBoxLayout(this);
    m_strip = new BookmarkWidget(player, this, Qt::WindowFlags(), frameCount);
    layout->addWidget(m_strip, 1);
    auto* row = new QHBoxLayout();
    m_newButton = new QPushButton(tr("New Bookmark"), this);
    m_loadButton = new QPushButton(tr("Load Bookmarks"), this);
    m_saveButton = new QPushButton(tr("Save Bookmarks"), this);
    row->addWidget(m_newButton);
    row->addStretch();
    row->addWidget(m_loadButton);
    row->addWidget(m_saveButton);
    layout->addLayout(row);
    connect(m_newButton, &QPushButton::clicked, this, &BookmarkWithButtons::sl_create);
    connect(m_loadButton, &QPushButton::clicked, this, &BookmarkWithButtons::sl_load);
    connect(m_saveButton, &QPushButton::clicked, this, &BookmarkWithButtons::sl_save);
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
