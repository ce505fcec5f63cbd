// Label files from the controller: the blocks written per frame map entry
// with the frames' index times, reading them back onto the frames by time,
// files outside the format, write failures, and hand-made ids after reading.
#include "LabelingFixtures.hpp"
#include "ScriptedDialogs.hpp"
#include "shell/LabelWidget.hpp"
#include "ui_LabelWidget.h"

#include "support/InputDeadline.hpp"
#include "support/TraceCapture.hpp"

#include "research/data/LabeledObject.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

using namespace vard::research;
using testsupport::LabelingPlayer;
using testsupport::LabelingRecording;
using testsupport::ScriptedDialogs;

namespace {

// Frame k lies at k x 40 ms, so 510 frames reach 509 x 40 = 20360 ms. The tests below count on
// this: they seek frame 500 at 20000 ms and use 20361 ms as a time just past the end.
constexpr int kLabelFileFrames = 510;

// Reads in binary so that line ends are compared byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string labelFileText(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode writes the text unchanged, NUL bytes and all. The stream closes on return, so a load
// that follows finds the whole file.
void writeLabelFileText(const std::string& name, const std::string& text)
{
    std::ofstream out(name, std::ios::binary);
    out << text;
}

// The id is cut to 16 bits, so 65535 is the largest that survives. Rotation, weight and alias keep
// their defaults; a test that needs them sets them itself.
LabeledObject labelFileLabel(int id, float x)
{
    LabeledObject label;
    label.tracking_id = static_cast<UINT16>(id);
    label.x = x;
    label.y = -2.5f;
    label.height = 4;
    label.width = 1.5f;
    label.classification = 3;
    return label;
}

class LabelFileTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        m_recording.frames = kLabelFileFrames;
        ASSERT_TRUE(m_shell.open(m_recording, "drive.umr"));
        // Drops whatever boxes opening the recording may have brought up, as the tests count boxes
        // from zero.
        m_dialogs->boxes.clear();
    }

    Player& player() { return *m_shell.player; }
    LabeledObjectFrameMap& frames() { return m_shell.player->getLabeledObjectFrameMap(); }
    std::string file(const char* name) const { return m_shell.dir.file(name).string(); }

    // The name is queued before the slot runs because the slot asks for it through the scripted
    // file dialog; with no name queued the dialog counts as cancelled. Box 0 is then the file
    // dialog itself, and an error box would be box 1.
    void save(const std::string& name)
    {
        m_dialogs->fileNames.push_back(QString::fromStdString(name));
        player().sl_labelSave();
    }
    void load(const std::string& name)
    {
        m_dialogs->fileNames.push_back(QString::fromStdString(name));
        player().sl_labelLoad();
    }
    // The recording opened anew: an empty frame map.
    void reopen()
    {
        ASSERT_TRUE(player().openUMRFile(QString::fromStdString(file("drive.umr"))));
        // Frame 0 without label 7 shows that the labels in memory are gone, so what a later load
        // finds there has come from the file.
        ASSERT_EQ(frames().findObject(0, 7), nullptr);
    }

    LabelingRecording m_recording;
    LabelingPlayer m_shell;
    ScriptedDialogs::Guard m_dialogs;
};

} // namespace

TEST_F(LabelFileTest, LabelsOfTwoShownFramesGiveTwoBlocksWithTheirIndexTimesAndComeBack)
{
    LabeledObject turned = labelFileLabel(7, 12.5f);
    // The label keeps radians and the file degrees: pi/2 is written as 90, and reading turns it
    // back to pi/2 within 1e-6.
    turned.rotation = static_cast<float>(M_PI / 2);
    turned.weight = 7;
    turned.alias = 300;
    // Label 7 goes in before label 3, yet the file is expected to list 3 first: a block follows
    // the order of the ids, not of insertion.
    player().getCurrentLabeledObjectMap()->addObject(7, turned);
    player().getCurrentLabeledObjectMap()->addObject(3, labelFileLabel(3, 1));
    ASSERT_TRUE(player().seekFrame(500u));
    player().getCurrentLabeledObjectMap()->addObject(65535, labelFileLabel(65535, -4));
    player().setModified(false);
    QSignalSpy messages(&player(), &Player::sig_guiStatusMessage);
    QSignalSpy broadcasts(&player(), &PlayerAbstract::sig_settingsUpdated);

    const std::string name = file("drive.lab");
    save(name);
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].kind, QStringLiteral("save"));
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Save Labeled Objects"));
    ASSERT_GE(messages.size(), 1);
    EXPECT_EQ(messages.last().at(0).toString(), QStringLiteral("Labeled Objects Saved"));
    EXPECT_EQ(broadcasts.size(), 1);
    EXPECT_FALSE(player().isModified()) << "saving a label file leaves the modified flag";

    // The label bodies come from the labels' own writer, so this comparison checks the block
    // heads, the times and the order. Frame 500 gives 500 x 40 = 20000. The text of one field is
    // checked apart, by the ROTATION search below.
    std::ostringstream expected;
    expected << "FRAME\n  TIMESTAMP\n    0\n";
    labelFileLabel(3, 1).writeToLabTxt(expected);
    turned.writeToLabTxt(expected);
    expected << "FRAME\n  TIMESTAMP\n    20000\n";
    labelFileLabel(65535, -4).writeToLabTxt(expected);
    const std::string text = labelFileText(name);
    EXPECT_EQ(text, expected.str());
    EXPECT_NE(text.find("      ROTATION\n        90\n"), std::string::npos) << text;

    reopen();
    load(name);
    EXPECT_EQ(m_dialogs->boxes.back().kind, QStringLiteral("open"));
    EXPECT_EQ(m_dialogs->boxes.back().title, QStringLiteral("Load File"));
    EXPECT_EQ(messages.last().at(0).toString(), QStringLiteral("Labeled Objects Loaded"));
    const LabeledObject* back = frames().findObject(0, 7);
    ASSERT_NE(back, nullptr);
    EXPECT_NEAR(back->rotation, M_PI / 2, 1e-6);
    EXPECT_FLOAT_EQ(back->x, 12.5f);
    EXPECT_EQ(back->alias, 300);
    // The reader keeps every field it knows, the weight among them.
    EXPECT_EQ(back->weight, 7);
    EXPECT_NE(frames().findObject(0, 3), nullptr);
    EXPECT_NE(frames().findObject(500, 65535), nullptr);
    EXPECT_EQ(frames().findObject(500, 7), nullptr);
    EXPECT_FALSE(player().isModified());
}

TEST_F(LabelFileTest, AnEmptyFrameMapEntryStillWritesItsBlock)
{
    // Showing a frame gives it an entry in the frame map, even with no label in it. Frame 0 was
    // shown on opening and frame 2 now, at 2 x 40 = 80 ms; frame 1 was passed over and so gets no
    // block.
    ASSERT_TRUE(player().seekFrame(2u));
    save(file("empty.lab"));
    EXPECT_EQ(labelFileText(file("empty.lab")), "FRAME\n  TIMESTAMP\n    0\nFRAME\n  TIMESTAMP\n    80\n");
}

TEST_F(LabelFileTest, BlocksGoToTheFirstFrameAtOrAfterTheirTime)
{
    std::ostringstream text;
    // One label per block, with an id of its own, so the frame where an id turns up tells where
    // its block went.
    struct Block {
        unsigned timeMs;
        int id;
    };
    // Frames are 40 ms apart; the last one is at 20360 ms.
    for (const Block& b : {Block{20, 1}, Block{40, 2}, Block{20360, 3}, Block{20361, 4}}) {
        text << "FRAME\n  TIMESTAMP\n    " << b.timeMs << "\n";
        labelFileLabel(b.id, 50).writeToLabTxt(text);
    }
    // A block without a time belongs to time 0.
    text << "FRAME\n";
    labelFileLabel(5, 60).writeToLabTxt(text);
    writeLabelFileText(file("times.lab"), text.str());
    testsupport::TraceCapture trace;
    load(file("times.lab"));
    EXPECT_NE(frames().findObject(1, 1), nullptr) << "20 ms lies between frames 0 and 1";
    EXPECT_NE(frames().findObject(1, 2), nullptr);
    EXPECT_NE(frames().findObject(kLabelFileFrames - 1, 3), nullptr);
    EXPECT_NE(frames().findObject(0, 5), nullptr);
    EXPECT_TRUE(trace.contains("No matching frame for timestamp")) << trace.text();
    // 20361 ms is 1 ms past the last frame, so no frame lies at or after it. The block is dropped
    // rather than moved back to frame 509.
    for (const auto& [frame, map] : frames()) {
        EXPECT_EQ(map.findObject(4), nullptr) << frame;
    }
}

TEST_F(LabelFileTest, LoadingReplacesLabelsOfTheSameIdAndKeepsTheOthers)
{
    // This pointer is used again after the load, so the load has to change the map in place and
    // not put a new one there.
    LabeledObjectMap* map = player().getCurrentLabeledObjectMap();
    map->addObject(4, labelFileLabel(4, 0));
    map->addObject(6, labelFileLabel(6, 0));
    std::ostringstream text;
    text << "FRAME\n  TIMESTAMP\n    0\n";
    LabeledObject replacement = labelFileLabel(4, 77);
    replacement.classification = 12;
    replacement.writeToLabTxt(text);
    writeLabelFileText(file("replace.lab"), text.str());
    testsupport::TraceCapture trace;
    load(file("replace.lab"));
    EXPECT_TRUE(trace.contains("Overwriting labeled object")) << trace.text();
    ASSERT_EQ(map->size(), 2u);
    EXPECT_FLOAT_EQ(map->findObject(4)->x, 77.0f);
    EXPECT_EQ(map->findObject(4)->classification, 12);
    EXPECT_FLOAT_EQ(map->findObject(6)->x, 0.0f);
}

TEST_F(LabelFileTest, FilesOutsideTheFormatAreSkippedWithATraceAndCancelledDialogsChangeNothing)
{
    // Id 9 stands where no label may come of it and id 8 in a proper object, so the two ids tell
    // skipped text from text that was read.
    struct Case {
        const char* name;
        const char* text;
        bool labelLoaded;
    };
    const Case cases[] = {
        {"words before the first frame", "OBJECT X 1 TRACKING_ID 9 FRAME TIMESTAMP 0 OBJECT TRACKING_ID 8 X 3", true},
        {"fields before the first object", "FRAME TIMESTAMP 0 X 4 TRACKING_ID 9 OBJECT TRACKING_ID 8 X 3", true},
        {"a number that does not parse", "FRAME TIMESTAMP 0 OBJECT TRACKING_ID 8 X three", true},
        {"no frame at all", "hello world 42", false},
    };
    for (const Case& c : cases) {
        // Without this, label 8 of one case would still be there in the next and hide a failed
        // load.
        frames().clear();
        writeLabelFileText(file("odd.lab"), c.text);
        testsupport::TraceCapture trace;
        load(file("odd.lab"));
        EXPECT_EQ(frames().findObject(0, 9), nullptr) << c.name;
        EXPECT_EQ(frames().findObject(0, 8) != nullptr, c.labelLoaded) << c.name;
        EXPECT_TRUE(m_dialogs->boxes.back().kind == QStringLiteral("open")) << c.name;
        if (const LabeledObject* label = frames().findObject(0, 8)) {
            // A value that does not parse leaves x at 0 and the label in place: "X three" gives 0,
            // the other loaded cases give 3.
            EXPECT_FLOAT_EQ(label->x, c.labelLoaded && std::string(c.text).find("three") == std::string::npos ? 3.0f : 0.0f)
                << c.name;
        }
    }

    // Cancelled dialogs, a missing file and an empty file change nothing.
    frames().clear();
    QSignalSpy messages(&player(), &Player::sig_guiStatusMessage);
    player().sl_labelLoad();
    player().sl_labelSave();
    load(file("missing.lab"));
    writeLabelFileText(file("empty.lab"), "");
    load(file("empty.lab"));
    EXPECT_EQ(frames().size(), 0u);
    EXPECT_EQ(messages.size(), 0);
    EXPECT_FALSE(std::filesystem::exists(file("missing.lab")));
}

TEST_F(LabelFileTest, WhatIsNotARegularFileOrHasAnEndlessLineIsRefusedAtOnceWithItsReason)
{
    // Nothing writes to this FIFO, so a plain blocking open for reading would wait for ever.
    const std::string fifo = file("labels.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(file("folder.lab"));
    // A valid start, then a line without end (a gigabyte of NUL bytes has
    // none either).
    writeLabelFileText(file("endless.lab"), "FRAME\n  TIMESTAMP\n    0\n" + std::string(8 * 1024 * 1024, '\0'));
    const char* const notRegular = "is not a regular file (a FIFO, a device or a socket)";
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo, notRegular},
        {"/dev/zero", notRegular},
        {file("folder.lab"), "is a directory, not a file"},
        {file("endless.lab"), "line 4 is longer than 65536 bytes"},
    };
    QSignalSpy messages(&player(), &Player::sig_guiStatusMessage);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        m_dialogs->boxes.clear();
        // The deadline turns a load that hangs on the FIFO, or reads /dev/zero without end, into a
        // failed check.
        ASSERT_TRUE(testsupport::returnsWithin(std::chrono::seconds(20), fifo, [&] { load(c.path); }))
            << "refused at once";
        ASSERT_EQ(m_dialogs->boxes.size(), 2u);
        EXPECT_EQ(m_dialogs->boxes[1].kind, QStringLiteral("critical"));
        EXPECT_EQ(m_dialogs->boxes[1].title, QStringLiteral("File Error"));
        EXPECT_EQ(m_dialogs->boxes[1].text,
                  QStringLiteral("<qt><p>An error occurred while reading file \"%1\"(%2)</p></qt>")
                      .arg(QString::fromStdString(c.path), QString::fromStdString(c.reason)));
    }
    // Labels are counted, not map entries: the frame shown has an empty entry of its own.
    std::size_t labels = 0;
    for (const auto& entry : frames()) {
        labels += entry.second.size();
    }
    EXPECT_EQ(labels, 0u);
    EXPECT_EQ(messages.size(), 0) << "nothing loaded";
}

TEST_F(LabelFileTest, AFileThatCannotBeWrittenShowsFileError)
{
    const std::string name = file("no-such-folder/x.lab");
    QSignalSpy messages(&player(), &Player::sig_guiStatusMessage);
    save(name);
    ASSERT_EQ(m_dialogs->boxes.size(), 2u);
    EXPECT_EQ(m_dialogs->boxes[1].kind, QStringLiteral("critical"));
    EXPECT_EQ(m_dialogs->boxes[1].title, QStringLiteral("File Error"));
    // Compared up to the opening bracket, which leaves the reason that follows it free to differ
    // between systems.
    EXPECT_TRUE(m_dialogs->boxes[1].text.startsWith(
        QStringLiteral("<qt><p>An error occurred while writing file \"%1\"(").arg(QString::fromStdString(name))))
        << m_dialogs->boxes[1].text.toStdString();
    EXPECT_EQ(messages.size(), 0);
}

TEST_F(LabelFileTest, AHandMadeLabelAfterReadingAFileNeverTakesAnIdTheFrameHolds)
{
    // A label file of an earlier run of the workbench: hand-made ids 65535 and 65534.
    std::ostringstream text;
    text << "FRAME\n  TIMESTAMP\n    0\n";
    labelFileLabel(65534, 1).writeToLabTxt(text);
    labelFileLabel(65535, 2).writeToLabTxt(text);
    writeLabelFileText(file("earlier.lab"), text.str());

    // A new run: its id counter starts again.
    LabelingPlayer session;
    session.settings->setValue(QStringLiteral("labelingEnabled"), 1);
    ASSERT_TRUE(session.open(m_recording, "again.umr"));
    m_dialogs->fileNames.push_back(QString::fromStdString(file("earlier.lab")));
    session.player->sl_labelLoad();
    LabeledObjectMap* map = session.player->getCurrentLabeledObjectMap();
    ASSERT_EQ(map->size(), 2u);

    Ui_LabelWidget& form = session.player->getLabelWidget()->getForm();
    form.freehandPlacementButton->setChecked(true);
    // The rectangle from (10, 10) to (12, 11) has its centre at x = 11, which tells the new label
    // from the loaded ones at x = 1 and x = 2. The button has to be down, or the call makes
    // nothing.
    session.player->leaveRectPlacementMode(false, 10, 10, 12, 11);
    ASSERT_EQ(map->size(), 3u);
    EXPECT_FLOAT_EQ(map->findObject(65535)->x, 2.0f);
    EXPECT_FLOAT_EQ(map->findObject(65534)->x, 1.0f);
    // Hand-made ids count down from 65535. Here 65535 and 65534 came from the file, so both are
    // passed over and 65533 is the first free one; taking 65535 again would overwrite a loaded
    // label.
    ASSERT_NE(map->findObject(65533), nullptr);
    EXPECT_FLOAT_EQ(map->findObject(65533)->x, 11.0f);
    EXPECT_EQ(session.player->getSelectedObjects(), QList<int>{65533});
}
