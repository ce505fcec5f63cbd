// The files opened last, most recent first, at most seven after each use,
// offered as a menu of seven entries "&1 name" .. "&7 name". Choosing an
// entry asks for that file through sig_selectedFile. Names are kept as given
// and compared exactly. Stored as an array of entries with the key
// "filename" under a key the caller chooses.
#pragma once

#include <QObject>
#include <QStringList>

#include <array>
#include <memory>

class QAction;
class QMenu;
class QSettings;

class RecentFiles : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxEntries = 7;

    RecentFiles();
    ~RecentFiles() override;

    QMenu* getMenu() const { return m_menu.get(); }
    const QStringList& getFiles() const { return m_files; }
    QAction* getEntry(int i) const { return m_entries.at(static_cast<std::size_t>(i)); }

    // Moves or inserts `name` at the top and keeps at most seven names.
    void usingFile(const QString& name);
    // Appends the non-empty names stored under `key`.
    void readSettings(QSettings* settings, const QString& key);
    // Replaces everything under `key` by the non-empty names.
    void writeSettings(QSettings* settings, const QString& key) const;

signals:
    void sig_selectedFile(const QString& fileName);

public slots:
    void sl_openRecentFile();

private:
    void updateMenu();

    QStringList m_files;
    std::unique_ptr<QMenu> m_menu;
    std::array<QAction*, kMaxEntries> m_entries{};
};
