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

#include "support/DamagedRecording.hpp"

#include "research/config/FileConfigValues.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/recording/UMRFileIn.hpp"

#include <QAction>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

using namespace vard::research;
using testsupport::ScriptedDialogs;
using testsupport::ShellRecording;

namespace {

// Reads the whole file in binary mode. A file that cannot be opened gives an empty vector and no
// error, so an empty result does not tell a missing file from an empty one.
std::vector<char> cutFileBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The notice of a copy of a damaged recording.
QString damagedText(const RecordingDamage& damage)
{
    // The first arg call fills %1, and the second fills the lowest marker left, which is %2. The
    // tests compare this text with the box word for word, so a change in the notice has to be made
    // here too.
    return QStringLiteral("The recording is damaged from byte %1 on: %2. The copy holds every record that could be "
                          "read.")
        .arg(damage.firstPlace)
        .arg(QString::fromStdString(damage.describe()));
}

// What a copy holds, read past any damage by the library's reader: scans by
// number, log texts, and the label lists with the scan before each.
struct CopyContent {
    // One label list as it was found in the copy. scanNumber is what the list says of itself and
    // afterScan is what its place in the file says; a label sits on the right scan only when the
    // two agree.
    struct List {
        UINT32 scanNumber = 0;
        std::vector<UINT16> ids;
        int afterScan = -1; // the number of the last scan before it, -1 for none
    };
    std::vector<UINT16> scans;
    std::vector<std::string> texts;
    std::vector<List> lists;
    RecordingDamage damage;
};

// Walks the records up to the end marker and picks the object to read into by the type in the
// current header. Records are sorted into the content by their dynamic type; any other readable
// message is passed over without a trace in the result.
CopyContent readCopyContent(const std::string& name)
{
    CopyContent content;
    UMRFileIn in(name, false);
    // Set before the walk, because a direct cut of a damaged recording is read through here as
    // well, and the records behind the damage have to be reached.
    in.setPassBrokenChain(true);
    const SerializableFactory factory;
    while (!in.isAtTrailer()) {
        const DataType type = static_cast<DataType>(in.getHeader().getDataType());
        std::unique_ptr<Serializable> message(factory.getNewObject(type));
        // Without an object for the type the record is skipped and reported as not read. It then
        // adds nothing to the content, while the walk still goes on from the next header.
        const UMRFileIn::IntactRead read =
            message ? in.readIntactMsg(*message) : UMRFileIn::IntactRead{false, in.skipIntactMsg()};
        if (read.bodyRead) {
            if (const auto* scan = dynamic_cast<const Scan*>(message.get())) {
                content.scans.push_back(scan->getScanNumber());
            } else if (const auto* log = dynamic_cast<const LogMsg*>(message.get())) {
                content.texts.push_back(log->getMsg());
            } else if (const auto* list = dynamic_cast<const LabeledObjectList*>(message.get())) {
                CopyContent::List entry;
                entry.scanNumber = list->getScanNumber();
                for (const LabeledObject& label : *list) {
                    entry.ids.push_back(label.tracking_id);
                }
                // Lists are matched to scans by order alone: after scans 0, 1 and 2 a list gets 2,
                // and a list ahead of any scan gets -1.
                entry.afterScan = content.scans.empty() ? -1 : content.scans.back();
                content.lists.push_back(entry);
            }
        }
        // No next header means the walk cannot advance, even if the end marker was not reached.
        // Without this break the loop could run on forever.
        if (read.next == nullptr) {
            break;
        }
    }
    // Taken after the walk, so that it covers all that was passed over on the way.
    content.damage = in.getDamage();
    return content;
}

// Gives a test its own temporary folder, scripted dialogs, settings and player. A test queues file
// names and answers in m_dialogs, calls a slot, and then reads m_dialogs->boxes to see what was
// shown, file dialogs included. The order of the members matters: they are destroyed in reverse,
// so the player goes before the settings it points to, and the folder goes last.
class PlayerCutTest : public ::testing::Test
{
public:
    // Also called again by the damage test for each of its cases, to get a new player on the same
    // temporary folder.
    void SetUp() override
    {
        m_settings = std::make_unique<QSettings>(QString::fromStdString(m_dir.file("s.ini").string()),
                                                 QSettings::IniFormat);
        // Has to be stored before the player is made from these settings.
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
        m_player = std::make_unique<Player>(nullptr, m_settings.get());
        // Boxes shown while the player was built do not count for the test.
        m_dialogs->boxes.clear();
    }

    // The configuration values, then five scans 40 ms apart.
    std::string writeRecording(const char* name)
    {
        const std::string file = m_dir.file(name).string();
        UMRStreamOut out(file);
        const ptime start = ShellRecording::startTime();
        // EXPECT is used and not ASSERT, since ASSERT returns without a value and would not
        // compile in a function that returns the file name.
        EXPECT_TRUE(out.write(FileConfigValues(), 0, start));
        for (int k = 0; k < 5; ++k) {
            // Scan k has the number k, so scan numbers equal frame numbers in this recording. Scan
            // 3, for example, lies 120 ms after the start.
            const ptime t = start + boost::posix_time::milliseconds(40 * k);
            EXPECT_TRUE(out.write(ShellRecording::makePointScan(static_cast<UINT16>(k), 10.0f + k, 0.0f, t), 1, t));
        }
        EXPECT_TRUE(out.close(start + boost::posix_time::milliseconds(400)));
        return file;
    }

    // The message boxes shown so far, without the file dialogs.
    std::vector<ScriptedDialogs::Box> messageBoxes() const
    {
        std::vector<ScriptedDialogs::Box> boxes;
        for (const ScriptedDialogs::Box& box : m_dialogs->boxes) {
            if (box.kind != QStringLiteral("save")) {
                boxes.push_back(box);
            }
        }
        return boxes;
    }

    // Marks a range by seeking to a frame and letting the slot take the current position. The
    // range is half open: marking 1 and 3 selects scans 1 and 2. A failed ASSERT leaves only this
    // helper, so the calling test goes on. The boxes are cleared last, so that a test counts from
    // its own first action.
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

// Goes through the three states of a range: no recording open, start before end, and start equal
// to end. The last is an empty range, which must not be saved.
TEST_F(PlayerCutTest, TheRangeEnablesSavingOnlyWhenItsStartLiesBeforeItsEnd)
{
    QAction* save = m_player->getCutSaveAction();
    // Marking with no recording open has to be accepted and to leave the start at 0. The next mark
    // relies on it, as 0 lies before frame 3.
    m_player->sl_cutStart();
    EXPECT_EQ(m_player->getCutStart(), 0);
    const std::string file = writeRecording("range.umr");
    ASSERT_TRUE(m_player->openUMRFile(QString::fromStdString(file)));
    EXPECT_FALSE(save->isEnabled());
    ASSERT_TRUE(m_player->seekFrame(3u));
    m_player->sl_cutEnd();
    EXPECT_TRUE(save->isEnabled()) << "the start is still 0";
    // Seeks to the same frame again, so that the start lands exactly on the end.
    ASSERT_TRUE(m_player->seekFrame(3u));
    m_player->sl_cutStart();
    EXPECT_FALSE(save->isEnabled());
    // The slot is called directly because a disabled action ignores trigger. The slot has to guard
    // against the empty range itself, and does so before any file dialog opens.
    m_player->sl_cutSave();
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Nothing Selected"));
    EXPECT_EQ(m_dialogs->boxes[0].text, QStringLiteral("Please select the start and endpoint of the file to save"));
}

// The cut runs from frame 1 to frame 2, so the range holds exactly one scan record. That keeps the
// expected file small enough to be compared byte by byte.
TEST_F(PlayerCutTest, DirectCopyOfNeighbouringFramesIsConfigurationStartFrameAndEndMarker)
{
    const std::string file = writeRecording("drive.umr");
    openAndMark(file, 1, 2);
    const std::string target = m_dir.file("cut.umr").string();
    m_dialogs->fileNames.push_back(QString::fromStdString(target));
    m_player->sl_cutSave();
    // One box means the file dialog alone: the target does not exist yet, so there is no overwrite
    // question, and a direct copy that succeeds shows no notice.
    ASSERT_EQ(m_dialogs->boxes.size(), 1u) << m_dialogs->boxes.back().title.toStdString();
    EXPECT_EQ(m_dialogs->boxes[0].kind, QStringLiteral("save"));
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Save Partial File"));
    // After a direct cut the action is disabled; after a cut through the writer window it stays
    // enabled, as the smooth test checks.
    EXPECT_FALSE(m_player->getCutSaveAction()->isEnabled());

    const std::vector<char> in = cutFileBytes(file);
    const std::vector<char> out = cutFileBytes(target);
    UMRFileIn source(file, false);
    // The size in the header counts the body only, so the 24 bytes of the header are added for the
    // whole record.
    const UINT32 configSize = source.firstMsg()->getSizeOfThisMsg();
    const INT64 start = m_player->getCutStart();
    const INT64 end = m_player->getCutEnd();
    const std::size_t configRecord = 24 + configSize;
    // The cut positions are byte offsets. A configuration body of 100 bytes and a range of 500
    // bytes would give 124 + 500 + 24 = 648, the last 24 being the end marker, which is a header
    // without a body.
    ASSERT_EQ(out.size(), configRecord + static_cast<std::size_t>(end - start) + 24);
    // The configuration record unchanged, then the start frame's body as it
    // was, behind a header that chains to the configuration.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(configRecord), in.begin()));
    // Compares end - start - 24 bytes. The first header of the range is left out because its
    // previous size has to change: another record now stands before it.
    EXPECT_TRUE(std::equal(out.begin() + static_cast<long>(configRecord) + 24,
                           out.end() - 24, in.begin() + start + 24));

    // Walked backwards from the end marker, the chain of previous sizes holds.
    UMRFileIn copy(target, false);
    std::vector<UINT16> types;
    const UmboDataHeader* h = copy.lastMsg();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->getDataType(), DataTypeUMRTrailer);
    EXPECT_EQ(h->getDeviceID(), 0);
    // isAtBeginning is asked before each step back, so the walk ends on the first record and does
    // not try to go before it. The types are therefore collected last to first.
    for (; h != nullptr; h = copy.isAtBeginning() ? nullptr : copy.skipMsg(false)) {
        types.push_back(h->getDataType());
    }
    EXPECT_EQ(types, (std::vector<UINT16>{DataTypeUMRTrailer, 0x2209, DataTypeConfigUmbo}));
    Scan scan;
    // Reads forwards this time: the configuration is skipped, and the scan behind it must be the
    // one of the start frame, number 1.
    copy.firstMsg();
    copy.skipMsg(true);
    copy.readMsg(scan, true);
    EXPECT_EQ(scan.getScanNumber(), 1);
}

// A hard link has another name but the same data, so a comparison of paths would miss it and the
// copy would overwrite the recording it is reading from.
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
        // Yes to the overwrite question, so that the save gets as far as the refusal.
        m_dialogs->answers.push_back(QMessageBox::Yes);
        m_player->sl_cutSave();
        // File dialog, overwrite question and refusal, in this order.
        ASSERT_EQ(m_dialogs->boxes.size(), 3u);
        EXPECT_EQ(m_dialogs->boxes[1].title, QStringLiteral("File Exists"));
        EXPECT_EQ(m_dialogs->boxes[2].title, QStringLiteral("Cannot Write to Input File"));
        // Compares the recording even when the target was the link, since writing through either
        // name would change it.
        EXPECT_EQ(cutFileBytes(file), before);
    }
    // A refused save must not leave a partly written file beside the recording either.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    }
}

// The targets fail at different points: a folder that does not exist, a device that opens but
// takes no data, and a folder without write permission. All three have to end in the same message.
TEST_F(PlayerCutTest, FailingTargetsShowWriteErrorAndLeaveNoFile)
{
    const std::string file = writeRecording("source.umr");
    openAndMark(file, 1, 3);
    std::vector<std::string> targets{m_dir.file("missing/cut.umr").string()};
    // /dev/full is a Linux device that can be opened but fails each write for lack of space, so
    // this error comes up only while data is written. Other systems may not have it.
    if (std::filesystem::exists("/dev/full")) {
        targets.push_back("/dev/full");
    }
    const auto readOnly = m_dir.file("readonly");
    std::filesystem::create_directory(readOnly);
    // These permissions replace the old ones, so the write bit is gone while the folder can still
    // be listed for the check below.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() != 0) {
        // Root writes into a read-only folder all the same.
        targets.push_back((readOnly / "cut.umr").string());
    }
    for (const std::string& target : targets) {
        m_dialogs->boxes.clear();
        // Called without the file dialog, so the error message is the only box.
        EXPECT_FALSE(m_player->copyPartialFile(target)) << target;
        ASSERT_EQ(m_dialogs->boxes.size(), 1u) << target;
        EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Write Error")) << target;
        EXPECT_EQ(m_dialogs->boxes[0].text,
                  QStringLiteral("Could not write to the file \"%1\".").arg(QString::fromStdString(target)));
    }
    // The copy must not create the missing folder to get its way.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("missing")));
    EXPECT_TRUE(std::filesystem::is_empty(readOnly));
    // The device itself has to survive: a copy that cleans up by deleting its target, or renames a
    // file over it, would destroy it when run with enough rights.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
    // Gives the rights back, so that the folder can be emptied and removed whatever it holds.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

// No file name is queued, so the save goes no further than the proposal, which is found in the
// text of the dialog's box.
TEST_F(PlayerCutTest, WithoutAStoredSaveFolderTheCutIsProposedBesideTheRecording)
{
    const std::string file = writeRecording("beside.umr");
    openAndMark(file, 1, 3);
    // The proposal depends on this key being absent, so opening and marking must not have stored
    // it.
    ASSERT_FALSE(m_settings->contains(QStringLiteral("savepath")));
    // Goes through the action and not the slot, which also shows that the action is enabled and
    // connected.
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
    // This folder need not exist, as it only has to appear in the proposal.
    m_settings->setValue(QStringLiteral("savepath"), QStringLiteral("/data/cuts"));
    const std::string existing = m_dir.file("existing.umr").string();
    std::ofstream(existing) << "x";
    // One name for two dialogs: the first gets the existing file, the second finds no name left,
    // and that ends the save.
    m_dialogs->fileNames = {QString::fromStdString(existing)};
    // Abort stands for any answer other than Yes.
    m_dialogs->answers = {QMessageBox::Abort};
    m_player->sl_cutSave();
    ASSERT_EQ(m_dialogs->boxes.size(), 3u);
    EXPECT_EQ(m_dialogs->boxes[0].kind, QStringLiteral("save"));
    EXPECT_EQ(m_dialogs->boxes[1].kind, QStringLiteral("question"));
    EXPECT_EQ(m_dialogs->boxes[2].kind, QStringLiteral("save"));
    EXPECT_EQ(m_dialogs->boxes[0].text, m_dialogs->boxes[2].text);
    EXPECT_TRUE(m_dialogs->boxes[0].text.startsWith(QStringLiteral("/data/cuts/")));
    EXPECT_TRUE(m_dialogs->boxes[0].text.endsWith(QStringLiteral(".umr")));
    // The file still holds its single byte, so nothing was written before the question was
    // answered.
    EXPECT_EQ(cutFileBytes(existing), std::vector<char>{'x'});
}

// The same slot as for the direct cut, but the setting sends it through the writer window. That
// one finishes later, so the result is taken from the status message and not from the return of
// the slot.
TEST_F(PlayerCutTest, SmoothSavingGoesThroughTheWriterWindowAndReportsInTheStatusBar)
{
    const std::string file = writeRecording("smooth.umr");
    openAndMark(file, 1, 3);
    m_settings->setValue(QStringLiteral("smoothVideoOnSave"), 1);
    const std::string target = m_dir.file("out/smooth-cut.umr").string();
    std::filesystem::create_directory(m_dir.file("out"));
    m_dialogs->fileNames.push_back(QString::fromStdString(target));
    // The spy has to exist before the save starts, or the message could be missed.
    QSignalSpy status(m_player.get(), &Player::sig_guiStatusMessage);
    m_player->sl_cutSave();
    // wait counts only signals that arrive while it runs the event loop, so this relies on the
    // message coming after sl_cutSave has returned.
    ASSERT_TRUE(status.wait(10000));
    EXPECT_EQ(status.front().at(0).toString(), QStringLiteral("File Saved"));
    EXPECT_EQ(status.front().at(1).toInt(), 2000);
    EXPECT_TRUE(m_player->getCutSaveAction()->isEnabled());
    EXPECT_EQ(m_settings->value(QStringLiteral("savepath")).toString(),
              QString::fromStdString(m_dir.file("out").string()));
    // Scans 1 and 2; the scan of the end frame 3 is not part of the cut.
    EXPECT_EQ(ShellRecording::scanPositions(target).size(), 2u);
}

// The name has two dots on purpose. It is split at the first one, so the time goes between "drive"
// and ".part.umr" and the whole ending is kept.
TEST_F(PlayerCutTest, LabelledCopyIsProposedBesideTheRecordingAndClearsTheModifiedState)
{
    const std::string file = writeRecording("drive.part.umr");
    ASSERT_TRUE(m_player->openUMRFile(QString::fromStdString(file)));
    // Beside the recording, whatever folder a recording was last saved in.
    m_settings->setValue(QStringLiteral("savepath"), QStringLiteral("/data/cuts"));
    m_player->setModified(true);
    // With no file name queued this first call only shows the proposal. The second call below does
    // the saving.
    m_player->sl_saveLabeledFile();
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Save File With Labeled Objects"));
    const QString proposed = m_dialogs->boxes[0].text;
    const QString folder = QString::fromStdString(m_dir.path().string());
    EXPECT_TRUE(proposed.startsWith(folder + QStringLiteral("/drive-"))) << proposed.toStdString();
    EXPECT_TRUE(proposed.endsWith(QStringLiteral(".part.umr"))) << proposed.toStdString();
    // The time itself is not known here, so only its width is checked: eight digits, a hyphen and
    // six digits make 15 characters.
    EXPECT_EQ(proposed.size(), folder.size() + QStringLiteral("/drive-yyyyMMdd-hhmmss.part.umr").size());

    const std::string target = m_dir.file("labelled.umr").string();
    m_dialogs->fileNames.push_back(QString::fromStdString(target));
    QSignalSpy status(m_player.get(), &Player::sig_guiStatusMessage);
    m_player->sl_saveLabeledFile();
    ASSERT_TRUE(status.wait(10000));
    EXPECT_EQ(status.front().at(0).toString(), QStringLiteral("File Saved"));
    // The flag set before the first call is cleared only once a copy has been written.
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
    // One way of saving and what it should do to the stored folder. setsFolder is the expected
    // result, while smooth only chooses the value of the setting; the labelled copy uses the
    // writer window without it.
    struct Save {
        const char* folder;
        const char* file;
        bool setsFolder;
        bool smooth;
        std::function<void()> run;
    };
    // The direct and the smooth cut run the same slot and differ only in the setting, so the
    // difference in the stored folder comes from the path taken.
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
        // Put back before each save, so that a folder stored by the one before cannot be taken for
        // this one's result.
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
        // Only these two finish on another thread. The others have to be complete when run
        // returns, since the file is looked for right after.
        if (std::string(save.folder) == "smooth-cut" || std::string(save.folder) == "labelled") {
            // The writer window's thread is done before the next save.
            ASSERT_TRUE(status.wait(10000));
            EXPECT_EQ(status.back().at(0).toString(), QStringLiteral("File Saved"));
        }
        EXPECT_TRUE(QFileInfo::exists(saved));
        EXPECT_EQ(m_settings->value(QStringLiteral("savepath")).toString(), save.setsFolder ? target : before);
        // A direct cut leaves the action disabled, so the range is marked again for the smooth cut
        // that follows it.
        if (!m_player->getCutSaveAction()->isEnabled()) {
            openAndMark(file, 1, 3);
        }
    }
}

// Every kind of damage, with and without a stored index: the recording is
// opened as the workbench opens it (repaired when the repair is offered), a
// label is placed on every frame shown, and a labelled copy, an untimed cut
// and a direct cut of frames 0 up to the last frame are saved. The oracle is
// what the generator wrote: the copies hold every intact scan and log message
// once, in order (the cuts those before the last frame's scan), the labelled
// copy holds every label on the scan of the frame it was placed on, the last
// frame's too, and only a copy that holds every labelled frame counts as
// saved.
TEST_F(PlayerCutTest, EveryKindOfDamageCopiesEveryIntactRecordOnceWithEveryLabelOnTheScanOfItsFrame)
{
    using testsupport::DamagedRecording;
    using testsupport::Depth;
    // Collects one row for each case for the reader of the test log. No check depends on it.
    std::ostringstream table;
    table << "| damage | stored index | labelled copy: scans, texts, labels | status | untimed cut | direct cut | "
             "boxes |\n|---|---|---|---|---|---|---|\n";
    for (const testsupport::DamageCase& damageCase : testsupport::allDamageCases()) {
        SCOPED_TRACE(damageCase.name());
        SetUp();
        const DamagedRecording rec = testsupport::makeDamagedRecording(damageCase.damage, damageCase.storedIndex, 8);
        const std::string file = m_dir.file("damaged.umr").string();
        // The cases share one folder and the same file names. A copy left by the case before could
        // pass for this one's result, or bring up an overwrite question.
        for (const char* old : {"damaged.umr", "damaged.umrx", "labelled.umr", "untimed.umr", "direct.umr"}) {
            std::filesystem::remove(m_dir.file(old));
        }
        rec.writeFile(file);
        // Queued ahead, because it depends on the damage whether opening asks anything.
        m_dialogs->answers.assign(4, QMessageBox::Yes);
        ASSERT_TRUE(m_player->openUMRFile(QString::fromStdString(file)));

        // A label on every frame shown, as the label tool makes them; the
        // scan each frame shows (-1: none).
        std::map<int, int> shownScan;
        // Steps until a frame number comes up again, which happens when a step forward at the last
        // frame does not move. The limit of 100 only stops a player that would keep finding new
        // frames.
        for (int steps = 0; steps < 100; ++steps) {
            const int k = m_player->getCurrentFrameNumber();
            if (shownScan.count(k) != 0) {
                break;
            }
            const Scan* scan = m_player->getCurrentFrame()->getScan();
            shownScan[k] = scan != nullptr ? scan->getScanNumber() : -1;
            LabeledObject label;
            // The number ties a label to its frame: frame 5 gets 1005. That is how it is found
            // again in the copy.
            label.tracking_id = static_cast<UINT16>(1000 + k);
            label.x = static_cast<float>(k);
            label.width = label.height = 1.0f;
            m_player->getCurrentLabeledObjectMap()->addObject(label.tracking_id, label);
            m_player->setModified(true);
            // The step comes last, because the label map and the scan belong to the current frame.
            m_player->getAction("Step Forward")->trigger();
        }
        // With fewer than two frames the cut from the first to the last would be empty.
        ASSERT_GE(shownScan.size(), 2u);
        // The map is sorted by frame number, so its last entry is the last frame.
        const int lastFrame = shownScan.rbegin()->first;
        const int lastScan = shownScan.rbegin()->second;
        std::vector<int> framesWithoutScan;
        for (const auto& [k, scan] : shownScan) {
            if (scan < 0) {
                framesWithoutScan.push_back(k);
            }
        }
        // Only what the saves say is checked below, not what opening the damaged file said.
        m_dialogs->boxes.clear();

        // The labelled copy.
        QSignalSpy status(m_player.get(), &Player::sig_guiStatusMessage);
        // Looks through all messages for one of the two final ones, as others may be sent on the
        // way. An empty string means that the save is still running.
        const auto saveResult = [&status] {
            for (const QList<QVariant>& message : status) {
                const QString text = message.at(0).toString();
                if (text == QStringLiteral("File Saved") || text == QStringLiteral("File Not Saved")) {
                    return text;
                }
            }
            return QString();
        };
        const std::string labelled = m_dir.file("labelled.umr").string();
        m_dialogs->fileNames = {QString::fromStdString(labelled)};
        m_player->sl_saveLabeledFile();
        // Polls the collected messages while events are processed, so it also works when the
        // result came before the wait began. The copy must not be read before this.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !saveResult().isEmpty(); }, 20000));
        const QString labelledStatus = saveResult();
        const CopyContent copy = readCopyContent(labelled);
        EXPECT_FALSE(copy.damage.any()) << copy.damage.describe();
        EXPECT_EQ(copy.scans, rec.intactScanNumbers(Depth::Bodies));
        // The copy begins with the first frame, at its scan: what stands
        // before the first intact scan belongs to no frame.
        INT64 firstScanAt = std::numeric_limits<INT64>::max();
        for (const DamagedRecording::Record& r : rec.records) {
            if (r.isScan() && r.intact) {
                firstScanAt = std::min(firstScanAt, r.offset);
            }
        }
        std::vector<std::string> framedTexts;
        for (const DamagedRecording::Record& r : rec.records) {
            if (!r.isScan() && r.intact && r.offset > firstScanAt) {
                framedTexts.push_back(r.text);
            }
        }
        EXPECT_EQ(copy.texts, framedTexts);
        std::size_t labelsOnTheirScan = 0;
        std::size_t labelledWithScan = 0;
        for (const auto& [k, scan] : shownScan) {
            if (scan < 0) {
                continue;
            }
            ++labelledWithScan;
            std::size_t found = 0;
            for (const CopyContent::List& list : copy.lists) {
                // The list has to hold exactly this one label. A list with a second label does not
                // match, and the count below then fails.
                if (list.ids == std::vector<UINT16>{static_cast<UINT16>(1000 + k)}) {
                    ++found;
                    EXPECT_EQ(list.afterScan, scan) << "frame " << k;
                    EXPECT_EQ(list.scanNumber, static_cast<UINT32>(scan)) << "frame " << k;
                    // Adds 1 only when the place in the file and the number in the list both name
                    // the scan; the sum goes into the table.
                    labelsOnTheirScan += list.afterScan == scan && list.scanNumber == static_cast<UINT32>(scan);
                }
            }
            EXPECT_EQ(found, 1u) << "frame " << k;
        }
        // Each labelled frame found its list above, so equal counts rule out empty, doubled or
        // foreign lists.
        EXPECT_EQ(copy.lists.size(), labelledWithScan) << "a list for each frame with a scan, nothing else";
        // The label of a frame without a scan has no scan to be written after. One such frame is
        // enough for the copy to count as not saved and for the recording to stay modified.
        const bool complete = framesWithoutScan.empty();
        EXPECT_EQ(labelledStatus, complete ? QStringLiteral("File Saved") : QStringLiteral("File Not Saved"));
        EXPECT_EQ(m_player->isModified(), !complete);
        const std::vector<ScriptedDialogs::Box> said = messageBoxes();
        QStringList boxes;
        for (const ScriptedDialogs::Box& box : said) {
            boxes.append(box.title);
        }
        EXPECT_FALSE(boxes.contains(QStringLiteral("Read Error"))) << boxes.join(", ").toStdString();
        // Without an end marker the number of boxes is left unchecked; only a read error is ruled
        // out, above.
        if (rec.hasTrailer) {
            // What was passed over is said as the workbench says it.
            const RecordingDamage passed = rec.expectedDamage(Depth::Bodies);
            if (passed.any()) {
                EXPECT_EQ(said.size(), 1u) << boxes.join(", ").toStdString();
                // startsWith and not equality, since the same box may go on with the labels that
                // could not be copied.
                EXPECT_TRUE(!said.empty() && said[0].title == QStringLiteral("Damaged Recording") &&
                            said[0].text.startsWith(damagedText(passed)))
                    << boxes.join(", ").toStdString();
            } else {
                // With no damage to report, the one box that may appear is about labels left out.
                EXPECT_EQ(said.size(), complete ? 0u : 1u) << boxes.join(", ").toStdString();
            }
        }
        if (!complete) {
            // The frames were gathered in ascending order, so front is the lowest one without a
            // scan, and that is the one the text has to name.
            EXPECT_TRUE(!said.empty() && said.back().text.contains(
                QStringLiteral("The labels of frame %1 are not in the copy").arg(framesWithoutScan.front())))
                << boxes.join(", ").toStdString();
        }

        // The cuts of frames 0 up to the last frame: every intact record
        // before the last frame's scan.
        std::vector<UINT16> cutScans;
        std::vector<std::string> cutTexts;
        INT64 cutEndAt = 0;
        for (const DamagedRecording::Record& r : rec.records) {
            // The break comes before the scan is added, so the last frame's scan is not expected
            // in the cut. If no record matches, the loop takes in all intact records and cutEndAt
            // stays 0.
            if (r.isScan() && r.scanNumber == lastScan) {
                cutEndAt = r.offset;
                break;
            }
            // A text ahead of the first intact scan belongs to no frame and is not expected here
            // either. Scans need no such test.
            if (r.intact && (r.isScan() || r.offset > firstScanAt)) {
                (r.isScan() ? static_cast<void>(cutScans.push_back(r.scanNumber))
                            : static_cast<void>(cutTexts.push_back(r.text)));
            }
        }
        ASSERT_TRUE(m_player->seekFrame(static_cast<unsigned>(shownScan.begin()->first)));
        m_player->sl_cutStart();
        ASSERT_TRUE(m_player->seekFrame(static_cast<unsigned>(lastFrame)));
        m_player->sl_cutEnd();
        std::string cutCells[2];
        for (const bool smooth : {true, false}) {
            SCOPED_TRACE(smooth ? "untimed cut" : "direct cut");
            m_settings->setValue(QStringLiteral("smoothVideoOnSave"), smooth ? 1 : 0);
            const std::string cut = m_dir.file(smooth ? "untimed.umr" : "direct.umr").string();
            m_dialogs->fileNames = {QString::fromStdString(cut)};
            m_dialogs->boxes.clear();
            // The result of the save before is still in the spy, and saveResult would return it at
            // once without waiting for this cut.
            status.clear();
            m_player->sl_cutSave();
            // The direct cut is complete when the slot returns, so there is nothing to wait for.
            if (smooth) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !saveResult().isEmpty(); }, 20000));
                EXPECT_EQ(saveResult(), QStringLiteral("File Saved"));
            }
            const std::vector<ScriptedDialogs::Box> cutBoxes = messageBoxes();
            for (const ScriptedDialogs::Box& box : cutBoxes) {
                boxes.append(box.title);
            }
            const RecordingDamage damage = rec.expectedDamage(Depth::Bodies);
            // The notice is due only when the damage starts before the end of the cut. With damage
            // from byte 5000 on and a cut ending at 4000, no box may appear. The direct cut is
            // expected to stay silent in either case.
            if (smooth && rec.hasTrailer && damage.any() && damage.firstPlace < cutEndAt) {
                // All of the damage that lies in the range (for every kind
                // here, the damage lies in it whole or not at all).
                EXPECT_TRUE(cutBoxes.size() == 1 && cutBoxes[0].title == QStringLiteral("Damaged Recording") &&
                            cutBoxes[0].text == damagedText(rec.expectedDamage(Depth::Bodies)))
                    << boxes.join(", ").toStdString();
            } else {
                EXPECT_TRUE(cutBoxes.empty()) << boxes.join(", ").toStdString();
            }
            const CopyContent content = readCopyContent(cut);
            EXPECT_EQ(content.scans, cutScans);
            EXPECT_EQ(content.texts, cutTexts);
            // The direct cut takes its bytes over as they are, so damage may come along with them.
            // Only the copy written message by message has to be free of it.
            if (smooth) {
                EXPECT_FALSE(content.damage.any()) << content.damage.describe();
            }
            // Index 0 is the untimed and 1 the direct cut, in the order of the table's columns.
            cutCells[smooth ? 0 : 1] = std::to_string(content.scans.size()) + "/" +
                                       std::to_string(cutScans.size()) + " scans" +
                                       (content.scans == cutScans && content.texts == cutTexts ? "" : " WRONG");
        }
        // An incomplete labelled copy leaves the recording modified. The flag is cleared before
        // the next case replaces this player.
        m_player->setModified(false);

        // Opened again, the workbench shows every label on the scan it
        // was placed on.
        std::map<int, std::vector<UINT16>> labelsOnScan;
        {
            // A second player reads the copy from the file, so the labels cannot come from the
            // maps filled above. It ends with this block.
            Player reopened(nullptr, m_settings.get());
            EXPECT_TRUE(reopened.openUMRFile(QString::fromStdString(labelled)));
            for (int steps = 0; steps < 100; ++steps) {
                const Scan* scan = reopened.getCurrentFrame()->getScan();
                for (const auto& entry : *reopened.getCurrentLabeledObjectMap()) {
                    // Labels on a frame without a scan go under -1. The expected map has no such
                    // key, so they make the comparison fail.
                    labelsOnScan[scan != nullptr ? scan->getScanNumber() : -1].push_back(entry.second.tracking_id);
                }
                const int before = reopened.getCurrentFrameNumber();
                reopened.getAction("Step Forward")->trigger();
                // A step that does not change the frame number means that the last frame has been
                // reached.
                if (reopened.getCurrentFrameNumber() == before) {
                    break;
                }
            }
        }
        // Built from what was shown when the labels were placed. Frames without a scan are left
        // out, as their labels are not in the copy.
        std::map<int, std::vector<UINT16>> placed;
        for (const auto& [k, scan] : shownScan) {
            if (scan >= 0) {
                placed[scan].push_back(static_cast<UINT16>(1000 + k));
            }
        }
        EXPECT_EQ(labelsOnScan, placed) << "reopened";

        // The labels are counted against all frames shown, so with eight frames of which one has
        // no scan the cell reads 7/8, even though the copy is as expected.
        table << "| " << testsupport::damageName(damageCase.damage) << " | "
              << (damageCase.storedIndex ? "yes" : "no") << " | "
              << copy.scans.size() << "/" << rec.intactScanNumbers(Depth::Bodies).size() << ", "
              << copy.texts.size() << "/" << framedTexts.size() << ", " << labelsOnTheirScan
              << "/" << shownScan.size() << (labelsOnScan == placed ? "" : " (reopened: WRONG)") << " | "
              << labelledStatus.toStdString() << " | " << cutCells[0] << " | " << cutCells[1] << " | "
              << boxes.join(", ").toStdString() << " |\n";
    }
    std::cout << table.str();
}
