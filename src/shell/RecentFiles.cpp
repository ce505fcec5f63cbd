/*
 * Keeps the list of names in m_files and mirrors it into a fixed set of menu actions. The
 * constructor creates the actions once, hidden; after that updateMenu() only changes their text,
 * data and visibility, so usingFile() and readSettings() end by calling it. A chosen action
 * carries its file name as data, which the slot reads back and emits.
 */
#include "shell/RecentFiles.hpp"

#include <QAction>
#include <QMenu>
#include <QSettings>

RecentFiles::RecentFiles() : m_menu(std::make_unique<QMenu>())
{
    for (QAction*& entry : m_entries) {
        entry = new QAction(this);
        entry->setVisible(false);
        connect(entry, &QAction::triggered, this, &RecentFiles::sl_openRecentFile);
        m_menu->addAction(entry);
    }
}

RecentFiles::~RecentFiles() = default;

void RecentFiles::usingFile(const QString& name)
{
    m_files.removeAll(name);
    // Trims to six so that the prepend makes seven: with eight other names, indexes 6 and 7 go.
    while (m_files.size() > kMaxEntries - 1) {
        m_files.removeAt(kMaxEntries - 1);
    }
    m_files.prepend(name);
    updateMenu();
}

void RecentFiles::readSettings(QSettings* settings, const QString& key)
{
    const int count = settings->beginReadArray(key);
    for (int i = 0; i < count; ++i) {
        settings->setArrayIndex(i);
        const QString name = settings->value(QStringLiteral("filename")).toString();
        if (!name.isEmpty()) {
            m_files.append(name);
        }
    }
    settings->endArray();
    updateMenu();
}

void RecentFiles::writeSettings(QSettings* settings, const QString& key) const
{
    // Clears the old array first, or a shorter list would leave stale entries behind.
    settings->remove(key);
    settings->beginWriteArray(key);
    int index = 0;
    for (const QString& name : m_files) {
        if (name.isEmpty()) {
            continue;
        }
        settings->setArrayIndex(index++);
        settings->setValue(QStringLiteral("filename"), name);
    }
    settings->endArray();
}

void RecentFiles::sl_openRecentFile()
{
    // sender() is null when the slot is called directly instead of through a signal.
    auto* entry = qobject_cast<QAction*>(sender());
    if (entry == nullptr) {
        return;
    }
    const QString name = entry->data().toString();
    if (!name.isEmpty()) {
        emit sig_selectedFile(name);
    }
}

void RecentFiles::updateMenu()
{
    const int shown = std::min<int>(kMaxEntries, static_cast<int>(m_files.size()));
    for (int i = 0; i < kMaxEntries; ++i) {
        QAction* entry = m_entries[static_cast<std::size_t>(i)];
        if (i < shown) {
            entry->setText(QStringLiteral("&%1 %2").arg(QString::number(i + 1), m_files.at(i)));
            entry->setData(m_files.at(i));
            entry->setVisible(true);
        } else {
            entry->setData(QString());
            entry->setVisible(false);
        }
    }
}
