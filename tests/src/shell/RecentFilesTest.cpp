// The recent-files list: order, the limit of seven, the menu entries and
// what is stored.
#include "shell/RecentFiles.hpp"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Only visible entries count here: the menu holds its seven actions even when the list is empty,
// so an unused slot is hidden, not missing.
QStringList recentMenuTexts(const RecentFiles& recent)
{
    QStringList texts;
    for (QAction* entry : recent.getMenu()->actions()) {
        if (entry->isVisible()) {
            texts.append(entry->text());
        }
    }
    return texts;
}

} // namespace

TEST(RecentFilesTest, EightFilesGiveSevenEntriesAndAUsedFileMovesUp)
{
    RecentFiles recent;
    EXPECT_TRUE(recentMenuTexts(recent).isEmpty());
    EXPECT_EQ(recent.getMenu()->actions().size(), 7);
    for (int i = 1; i <= 8; ++i) {
        recent.usingFile(QStringLiteral("/r/%1.umr").arg(i));
    }
    // The newest file takes &1, and the eighth use pushes out /r/1.umr, the oldest.
    EXPECT_EQ(recentMenuTexts(recent), (QStringList{"&1 /r/8.umr", "&2 /r/7.umr", "&3 /r/6.umr", "&4 /r/5.umr",
                                                    "&5 /r/4.umr", "&6 /r/3.umr", "&7 /r/2.umr"}));
    recent.usingFile(QStringLiteral("/r/5.umr"));
    // Names are compared by case. After /r/5.umr has moved to the front, /r/5.UMR counts as an
    // eighth name, goes before it and pushes out /r/2.umr.
    recent.usingFile(QStringLiteral("/r/5.UMR"));
    EXPECT_EQ(recent.getFiles(), (QStringList{"/r/5.UMR", "/r/5.umr", "/r/8.umr", "/r/7.umr", "/r/6.umr",
                                              "/r/4.umr", "/r/3.umr"}));

    QSignalSpy chosen(&recent, &RecentFiles::sig_selectedFile);
    // Entries are numbered from zero, so entry 1 is the menu's second line, /r/5.umr.
    recent.getEntry(1)->trigger();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.front().at(0).toString(), QString("/r/5.umr"));
    recent.sl_openRecentFile(); // not from an entry
    EXPECT_EQ(chosen.count(), 1);
}

TEST(RecentFilesTest, EmptyNamesAreSkippedWhenReadAndNeverWritten)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    settings.beginWriteArray(QStringLiteral("recentFiles"));
    // Nine stored values with one empty leave eight names, one more than the menu can show.
    const QStringList stored{"/a.umr", "", "/b.umr", "/1", "/2", "/3", "/4", "/5", "/6"};
    for (int i = 0; i < stored.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("filename"), stored[i]);
    }
    settings.endArray();
    RecentFiles recent;
    recent.readSettings(&settings, QStringLiteral("recentFiles"));
    EXPECT_EQ(recent.getFiles().size(), 8) << "read whole, without the empty name";
    EXPECT_EQ(recentMenuTexts(recent).size(), 7);
    recent.writeSettings(&settings, QStringLiteral("recentFiles"));
    // The array is written back without a gap, so index 1 now holds /b.umr where the empty name
    // was.
    EXPECT_EQ(settings.beginReadArray(QStringLiteral("recentFiles")), 8);
    settings.setArrayIndex(1);
    EXPECT_EQ(settings.value(QStringLiteral("filename")).toString(), QString("/b.umr"));
    settings.endArray();
    // Using a file is what cuts the list: eight names and a new one come down to seven.
    recent.usingFile(QStringLiteral("/new.umr"));
    EXPECT_EQ(recent.getFiles().size(), 7);
}
