// Cutting a range of the open recording and writing labelled copies from the
// controller: the range, the direct byte copy with its rebuilt first header
// and end marker, the refused and failing targets, the overwrite question,
// the untimed writer path, the labelled copy's proposed name and which saves
// set the folder proposed for the next recording.
#include "ScriptedDialogs.hpp"
#include "ShellRecordings.hpp"
#include "shell/BookmarkWithButtons.hpp"
#include "shell/Player.hpp"
#include "support/RecordingBuilder.hpp"
#include "viewers/ViewerObjectGraph.hpp"

#include "research/config/FileConfigValues.hpp"
#include "research/recording/UMRFileIn.hpp"

#include <QAction>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace vard::research;
using testsupport::ScriptedDialogs;
using testsupport::ShellRecording;

namespace {

std::vector<char> cutFileBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlayerCutTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        m_settings = std::make_unique<QSettings>(QString::fromStdString(m_dir.file("s.ini").string()),
                                                 QSettings::IniFormat);
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
        m_player = std::make_unique<Player>(nullptr, m_settings.get());
        m_dialogs->boxes.clear();
    }

    // The configuration values, then five scans 40 ms apart.
    std::string writeRecording(const char* name)
    {
        const std::string file = m_dir.file(name).string();
        UMRStreamOut out(file);
        const ptime start = ShellRecording::startTime();
        EXPECT_TRUE(out.write(FileConfigValues(), 0, start));
        for (int k = 0; k < 5; ++k) {
            const ptime t = start + boost::posix_time::milliseconds(40 * k);
            EXPECT_TRUE(out.write(ShellRecording::makePointScan(static_cast<UINT16>(k), 10.0f + k, 0.0f, t), 1, t));
        }
        EXPECT_TRUE(out.close(start + boost::posix_time::milliseconds(400)));
        return file;
    }

    void openAndMark(const std::string& file, unsigned from, unsigned to)
    {
        ASSERT_TRUE(m_player->openUMRFile(QString::fromStdString(file)));
        ASSERT_TRUE(m_player->seekFrame(from));
        m_player->sl_cutStart();
        ASSERT_TRUE(m_player->seekFrame(to));
        m_player->sl_cutEnd();
        m_dialogs->boxes.clear();
    }

    testsupport::TempDir m_dir;
    ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Player> m_player;
};

} // namespace

TEST_F(PlayerCutTest, TheRangeEnablesSavingOnlyWhenItsStartLiesBeforeItsEnd)
{
    QAction* save = m_player->getCutSaveAction();
    m_player->sl_cutStart();
    EXPECT_EQ(m_player->getCutStart(), 0);
    const std::string file = writeRecording("range.umr");
    ASSERT_TRUE(m_player->openUMRFile(QString::fromStdString(file)));
    EXPECT_FALSE(save->isEnabled());
    ASSERT_TRUE(m_player->seekFrame(3u));
    m_player->sl_cutEnd();
    EXPECT_TRUE(save->isEnabled()) << "the start is still 0";
    ASSERT_TRUE(m_player->seekFrame(3u));
    m_player->sl_cutStart();
    EXPECT_FALSE(save->isEnabled());
    m_player->sl_cutSave();
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Nothing Selected"));
    EXPECT_EQ(m_dialogs->boxes[0].text, QStringLiteral("Please select the start and endpoint of the file to save"));
}

TEST_F(PlayerCutTest, DirectCopyOfNeighbouringFramesIsConfigurationStartFrameAndEndMarker)
{
    const std::string file = writeRecording("drive.umr");
    openAndMark(file, 1, 2);
    const std::string target = m_dir.file("cut.umr").string();
    m_dialogs->fileNames.push_back(QString::fromStdString(target));
    m_player->sl_cutSave();
    ASSERT_EQ(m_dialogs->boxes.size(), 1u) << m_dialogs->boxes.back().title.toStdString();
    EXPECT_EQ(m_dialogs->boxes[0].kind, QStringLiteral("save"));
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Save Partial File"));
    EXPECT_FALSE(m_player->getCutSaveAction()->isEnabled());

    const std::vector<char> in = cutFileBytes(file);
    const std::vector<char> out = cutFileBytes(target);
    UMRFileIn source(file, false);
    const UINT32 configSize = source.firstMsg()->getSizeOfThisMsg();
    const INT64 start = m_player->getCutStart();
    const INT64 end = m_player->getCutEnd();
    const std::size_t configRecord = 24 + configSize;
    ASSERT_EQ(out.size(), configRecord + static_cast<std::size_t>(end - start) + 24);
    // The configuration record unchanged, then the start frame's body as it
    // was, behind a header that chains to the configuration.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(configRecord), in.begin()));
    EXPECT_TRUE(std::equal(out.begin() + static_cast<long>(configRecord) + 24,
                           out.end() - 24, in.begin() + start + 24));

    // Walked backwards from the end marker, the chain of previous sizes holds.
    UMRFileIn copy(target, false);
    std::vector<UINT16> types;
    const UmboDataHeader* h = copy.lastMsg();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->getDataType(), DataTypeUMRTrailer);
    EXPECT_EQ(h->getDeviceID(), 0);
    for (; h != nullptr; h = copy.isAtBeginning() ? nullptr : copy.skipMsg(false)) {
        types.push_back(h->getDataType());
    }
    EXPECT_EQ(types, (std::vector<UINT16>{DataTypeUMRTrailer, 0x2209, DataTypeConfigUmbo}));
    Scan scan;
    copy.firstMsg();
    copy.skipMsg(true);
    copy.readMsg(scan, true);
    EXPECT_EQ(scan.getScanNumber(), 1);
}

TEST_F(PlayerCutTest, TheOpenRecordingIsRefusedAsTargetAlsoThroughAHardLink)
{
    const std::string file = writeRecording("open.umr");
    const std::string link = m_dir.file("link.umr").string();
    std::filesystem::create_hard_link(file, link);
    openAndMark(file, 1, 3);
    const std::vector<char> before = cutFileBytes(file);
    for (const std::string& target : {file, link}) {
        m_dialogs->boxes.clear();
        m_dialogs->fileNames.push_back(QString::fromStdString(target));
        m_dialogs->answers.push_back(QMessageBox::Yes);
        m_player->sl_cutSave();
        ASSERT_EQ(m_dialogs->boxes.size(), 3u);
        EXPECT_EQ(m_dialogs->boxes[1].title, QStringLiteral("File Exists"));
        EXPECT_EQ(m_dialogs->boxes[2].title, QStringLiteral("Cannot Write to Input File"));
        EXPECT_EQ(cutFileBytes(file), before);
    }
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    }
}

TEST_F(PlayerCutTest, FailingTargetsShowWriteErrorAndLeaveNoFile)
{
    const std::string file = writeRecording("source.umr");
    openAndMark(file, 1, 3);
    std::vector<std::string> targets{m_dir.file("missing/cut.umr").string()};
    if (std::filesystem::exists("/dev/full")) {
        targets.push_back("/dev/full");
    }
    const auto readOnly = m_dir.file("readonly");
    std::filesystem::create_directory(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() != 0) {
        // Root writes into a read-only folder all the same.
        targets.push_back((readOnly / "cut.umr").string());
    }
    for (const std::string& target : targets) {
        m_dialogs->boxes.clear();
        EXPECT_FALSE(m_player->copyPartialFile(target)) << target;
        ASSERT_EQ(m_dialogs->boxes.size(), 1u) << target;
        EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Write Error")) << target;
        EXPECT_EQ(m_dialogs->boxes[0].text,
                  QStringLiteral("Could not write to the file \"%1\".").arg(QString::fromStdString(target)));
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("missing")));
    EXPECT_TRUE(std::filesystem::is_empty(readOnly));
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

TEST_F(PlayerCutTest, WithoutAStoredSaveFolderTheCutIsProposedBesideTheRecording)
{
    const std::string file = writeRecording("beside.umr");
    openAndMark(file, 1, 3);
    ASSERT_FALSE(m_settings->contains(QStringLiteral("savepath")));
    m_player->getCutSaveAction()->trigger();
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Save Partial File"));
    const QFileInfo proposed(m_dialogs->boxes[0].text);
    EXPECT_EQ(proposed.path(), QFileInfo(QString::fromStdString(file)).absolutePath());
    EXPECT_TRUE(proposed.fileName().endsWith(QStringLiteral(".umr")));
}

TEST_F(PlayerCutTest, AnythingButYesToFileExistsAsksAgainWithTheSameProposal)
{
    const std::string file = writeRecording("again.umr");
    openAndMark(file, 1, 3);
    m_settings->setValue(QStringLiteral("savepath"), QStringLiteral("/data/cuts"));
    const std::string existing = m_dir.file("existing.umr").string();
    std::ofstream(existing) << "x";
    m_dialogs->fileNames = {QString::fromStdString(existing)};
    m_dialogs->answers = {QMessageBox::Abort};
    m_player->sl_cutSave();
    ASSERT_EQ(m_dialogs->boxes.size(), 3u);
    EXPECT_EQ(m_dialogs->boxes[0].kind, QStringLiteral("save"));
    EXPECT_EQ(m_dialogs->boxes[1].kind, QStringLiteral("question"));
    EXPECT_EQ(m_dialogs->boxes[2].kind, QStringLiteral("save"));
    EXPECT_EQ(m_dialogs->boxes[0].text, m_dialogs->boxes[2].text);
    EXPECT_TRUE(m_dialogs->boxes[0].text.startsWith(QStringLiteral("/data/cuts/")));
    EXPECT_TRUE(m_dialogs->boxes[0].text.endsWith(QStringLiteral(".umr")));
    EXPECT_EQ(cutFileBytes(existing), std::vector<char>{'x'});
}

TEST_F(PlayerCutTest, SmoothSavingGoesThroughTheWriterWindowAndReportsInTheStatusBar)
{
    const std::string file = writeRecording("smooth.umr");
    openAndMark(file, 1, 3);
    m_settings->setValue(QStringLiteral("smoothVideoOnSave"), 1);
    const std::string target = m_dir.file("out/smooth-cut.umr").string();
    std::filesystem::create_directory(m_dir.file("out"));
    m_dialogs->fileNames.push_back(QString::fromStdString(target));
    QSignalSpy status(m_player.get(), &Player::sig_guiStatusMessage);
    m_player->sl_cutSave();
    ASSERT_TRUE(status.wait(10000));
    EXPECT_EQ(status.front().at(0).toString(), QStringLiteral("File Saved"));
    EXPECT_EQ(status.front().at(1).toInt(), 2000);
    EXPECT_TRUE(m_player->getCutSaveAction()->isEnabled());
    EXPECT_EQ(m_settings->value(QStringLiteral("savepath")).toString(),
              QString::fromStdString(m_dir.file("out").string()));
    EXPECT_EQ(ShellRecording::scanPositions(target).size(), 2u);
}

TEST_F(PlayerCutTest, LabelledCopyIsProposedBesideTheRecordingAndClearsTheModifiedState)
{
    const std::string file = writeRecording("drive.part.umr");
    ASSERT_TRUE(m_player->openUMRFile(QString::fromStdString(file)));
    // Beside the recording, whatever folder a recording was last saved in.
    m_settings->setValue(QStringLiteral("savepath"), QStringLiteral("/data/cuts"));
    m_player->setModified(true);
    m_player->sl_saveLabeledFile();
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Save File With Labeled Objects"));
    const QString proposed = m_dialogs->boxes[0].text;
    const QString folder = QString::fromStdString(m_dir.path().string());
    EXPECT_TRUE(proposed.startsWith(folder + QStringLiteral("/drive-"))) << proposed.toStdString();
    EXPECT_TRUE(proposed.endsWith(QStringLiteral(".part.umr"))) << proposed.toStdString();
    EXPECT_EQ(proposed.size(), folder.size() + QStringLiteral("/drive-yyyyMMdd-hhmmss.part.umr").size());

    const std::string target = m_dir.file("labelled.umr").string();
    m_dialogs->fileNames.push_back(QString::fromStdString(target));
    QSignalSpy status(m_player.get(), &Player::sig_guiStatusMessage);
    m_player->sl_saveLabeledFile();
    ASSERT_TRUE(status.wait(10000));
    EXPECT_EQ(status.front().at(0).toString(), QStringLiteral("File Saved"));
    EXPECT_FALSE(m_player->isModified());
    // Every frame of the recording, the last one too.
    EXPECT_EQ(ShellRecording::scanPositions(target).size(), 5u);
}

// The folder proposed for new recordings ("savepath") is set by the saves
// of a recording that go through the writer window: a cut written message
// by message and the labelled copy. The direct cut and the saves of other
// files (labels, bookmarks, object statistics) leave it as it was.
TEST_F(PlayerCutTest, OnlyTheSmoothCutAndTheLabelledCopySetTheSaveFolder)
{
    const std::string file = writeRecording("folders.umr");
    openAndMark(file, 1, 3);
    BookmarkWithButtons bookmarks(m_player.get(), nullptr, Qt::WindowFlags(), 5);
    ViewerObjectGraph graph(m_settings.get(), QStringLiteral("Object Graph"), m_player.get());
    struct Save {
        const char* folder;
        const char* file;
        bool setsFolder;
        bool smooth;
        std::function<void()> run;
    };
    const Save saves[] = {
        {"labels", "drive.lab", false, false, [this] { m_player->sl_labelSave(); }},
        {"bookmarks", "drive.bookmarks", false, false, [&bookmarks] { bookmarks.sl_save(); }},
        {"graph", "object.csv", false, false, [&graph] { graph.sl_exportClicked(); }},
        {"direct-cut", "part.umr", false, false, [this] { m_player->sl_cutSave(); }},
        {"smooth-cut", "part.umr", true, true, [this] { m_player->sl_cutSave(); }},
        {"labelled", "labelled.umr", true, false, [this] { m_player->sl_saveLabeledFile(); }},
    };
    const QString before = QString::fromStdString(m_dir.file("before").string());
    for (const Save& save : saves) {
        SCOPED_TRACE(save.folder);
        m_settings->setValue(QStringLiteral("savepath"), before);
        m_settings->setValue(QStringLiteral("smoothVideoOnSave"), save.smooth ? 1 : 0);
        const std::filesystem::path folder = m_dir.file(save.folder);
        std::filesystem::create_directories(folder);
        const QString target = QString::fromStdString(folder.string());
        const QString saved = target + QLatin1Char('/') + QLatin1String(save.file);
        m_dialogs->boxes.clear();
        m_dialogs->fileNames = {saved};
        QSignalSpy status(m_player.get(), &Player::sig_guiStatusMessage);
        save.run();
        ASSERT_FALSE(m_dialogs->boxes.empty());
        EXPECT_EQ(m_dialogs->boxes.front().kind, QStringLiteral("save"));
        if (std::string(save.folder) == "smooth-cut" || std::string(save.folder) == "labelled") {
            // The writer window's thread is done before the next save.
            ASSERT_TRUE(status.wait(10000));
            EXPECT_EQ(status.back().at(0).toString(), QStringLiteral("File Saved"));
        }
        EXPECT_TRUE(QFileInfo::exists(saved));
        EXPECT_EQ(m_settings->value(QStringLiteral("savepath")).toString(), save.setsFolder ? target : before);
        if (!m_player->getCutSaveAction()->isEnabled()) {
            openAndMark(file, 1, 3);
        }
    }
}
