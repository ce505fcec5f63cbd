// Labels made in the main window are never dropped without a question: File
// > Close, File > Open of another file, File > Exit and connecting (through
// the connection wizard) with unsaved labels ask to save them. Save writes the
// label file that Load Labeled Objects reads back, Discard drops them, Cancel
// changes nothing. And the label file entries follow the open recording:
// disabled with nothing open and while live.
#include "LabelingFixtures.hpp"
#include "MainWindowFixture.hpp"
#include "shell/LabelWidget.hpp"
#include "ui_LabelWidget.h"

#include "research/data/LabeledObject.hpp"

#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

using namespace vard::research;
using testsupport::LabelingRecording;
using testsupport::ScriptedDialogs;
using testsupport::TrackedObject;

namespace {

// Object 7 a car at (10, 0) in each of 5 frames.
LabelingRecording labelQuestionRecording()
{
    LabelingRecording recording;
    recording.frames = 5;
    recording.objects = [](int k) {
        TrackedObject seven;
        seven.id = 7;
        seven.age = static_cast<unsigned>(k + 1);
        seven.x = 10;
        return std::vector<TrackedObject>{seven};
    };
    return recording;
}

std::string labelQuestionFileText(const QString& name)
{
    std::ifstream in(name.toStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class PlayerLabelQuestionTest : public testsupport::MainWindowFixture
{
public:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        m_settings->setValue(QStringLiteral("labelingEnabled"), 1);
        makeWindow();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_recording = m_dir.filePath(QStringLiteral("drive.umr"));
        m_other = m_dir.filePath(QStringLiteral("other.umr"));
        ASSERT_TRUE(labelQuestionRecording().write(m_recording.toStdString()));
        ASSERT_TRUE(labelQuestionRecording().write(m_other.toStdString()));
        m_labels = m_dir.filePath(QStringLiteral("drive.umr.lab"));
    }

    void TearDown() override
    {
        // The window's own question at the end is no part of the test.
        m_player->setModified(false);
        MainWindowFixture::TearDown();
    }

    // The recording opened and labelled: the label window's right click on
    // object 7 (the path of a right click in a 3D view).
    void openAndLabel()
    {
        openFromMenu(m_recording);
        ASSERT_EQ(m_player->getStatus(), Player::StatusStopped);
        ASSERT_TRUE(m_player->getLabelWidget()->getForm().enableLabelingCheck->isChecked());
        testing::internal::CaptureStderr();
        m_player->posClicked(3, 10.5, 0.2, 0);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(m_player->getCurrentLabeledObjectMap()->findObject(7), nullptr);
        ASSERT_EQ(m_player->getLabelWidget()->getForm().idEdit->text(), QStringLiteral("7"));
        ASSERT_TRUE(m_player->isModified());
        m_dialogs->boxes.clear();
    }

    // The question boxes asked so far.
    std::vector<ScriptedDialogs::Box> questions() const
    {
        std::vector<ScriptedDialogs::Box> found;
        for (const ScriptedDialogs::Box& box : m_dialogs->boxes) {
            if (box.kind == QStringLiteral("question")) {
                found.push_back(box);
            }
        }
        return found;
    }

    QString m_recording;
    QString m_other;
    QString m_labels;
};

struct LeavingCase {
    const char* name;
    // What the user does, the file its own file dialog is answered with
    // (none: it has no dialog), and the line it writes to standard error.
    std::function<void(PlayerLabelQuestionTest&)> act;
    const char* fileChosen;
    const char* line;
    const char* doing;
    // The action went through.
    std::function<bool(PlayerLabelQuestionTest&)> done;
};

void PrintTo(const LeavingCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

class PlayerLabelQuestionTable : public PlayerLabelQuestionTest, public ::testing::WithParamInterface<LeavingCase>
{
public:
    // The user's action; its own file dialog comes before any other.
    void act(const QString& savedAs = QString())
    {
        m_dialogs->fileNames.clear();
        if (GetParam().fileChosen != nullptr) {
            m_dialogs->fileNames.push_back(m_dir.filePath(QLatin1String(GetParam().fileChosen)));
        }
        if (!savedAs.isEmpty()) {
            m_dialogs->fileNames.push_back(savedAs);
        }
        GetParam().act(*this);
    }
    bool done() { return GetParam().done(*this); }
};

TEST_P(PlayerLabelQuestionTable, SaveWritesTheLabelsWhichReadBack)
{
    openAndLabel();
    m_dialogs->answers = {QMessageBox::Save};
    testing::internal::CaptureStderr();
    act(m_labels);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<ScriptedDialogs::Box> asked = questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Unsaved Labels"));
    EXPECT_EQ(asked[0].text, QStringLiteral("The labels of drive.umr were changed and have not been saved.\n"
                                            "Save them to a label file before %1?")
                                 .arg(QLatin1String(GetParam().doing)));
    EXPECT_EQ(asked[0].buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_EQ(asked[0].defaultButton, QMessageBox::Save);
    if (GetParam().line != nullptr) {
        EXPECT_EQ(err, GetParam().line);
    }
    EXPECT_TRUE(done());
    EXPECT_FALSE(m_player->isModified());
    const std::string text = labelQuestionFileText(m_labels);
    ASSERT_NE(text.find("TRACKING_ID\n        7\n"), std::string::npos) << text;

    // Read back into the recording, opened again.
    if (!m_window->isVisible()) {
        m_window->show();
    }
    if (m_player->isLiveMode()) {
        m_player->toggleConnect(QString());
    }
    openFromMenu(m_recording);
    ASSERT_EQ(m_player->getStatus(), Player::StatusStopped);
    ASSERT_EQ(m_player->getCurrentLabeledObjectMap()->findObject(7), nullptr);
    m_dialogs->fileNames.push_back(m_labels);
    m_player->getLabelLoadAction()->trigger();
    const LabeledObject* back = m_player->getLabeledObjectFrameMap().findObject(0, 7);
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->x, 10.0f);
    EXPECT_EQ(back->classification, 3);
}

TEST_P(PlayerLabelQuestionTable, DiscardDropsThem)
{
    openAndLabel();
    m_dialogs->answers = {QMessageBox::Discard};
    testing::internal::CaptureStderr();
    act();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(questions().size(), 1u);
    if (GetParam().line != nullptr) {
        EXPECT_EQ(err, GetParam().line) << "written once";
    }
    EXPECT_TRUE(done());
    EXPECT_FALSE(m_player->isModified());
    EXPECT_FALSE(QFileInfo::exists(m_labels));
    for (const ScriptedDialogs::Box& box : m_dialogs->boxes) {
        EXPECT_NE(box.kind, QStringLiteral("save")) << "no file dialog";
    }
    // The label window shows none of the labels let go.
    const Ui_LabelWidget& form = m_player->getLabelWidget()->getForm();
    EXPECT_EQ(form.idEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(form.xValueLabel->text(), QStringLiteral("---"));
}

TEST_P(PlayerLabelQuestionTable, CancelChangesNothing)
{
    openAndLabel();
    const LabeledObject label = *m_player->getCurrentLabeledObjectMap()->findObject(7);
    for (const bool throughTheFileDialog : {false, true}) {
        SCOPED_TRACE(throughTheFileDialog ? "Save, then the file dialog cancelled" : "Cancel");
        m_dialogs->boxes.clear();
        m_dialogs->answers = {throughTheFileDialog ? QMessageBox::Save : QMessageBox::Cancel};
        act();
        EXPECT_EQ(questions().size(), 1u);
        EXPECT_FALSE(done());
        EXPECT_TRUE(m_window->isVisible());
        EXPECT_EQ(m_player->getStatus(), Player::StatusStopped);
        EXPECT_EQ(m_player->getCurrentFileName(), m_recording);
        EXPECT_TRUE(m_worker->connects.empty());
        EXPECT_TRUE(m_player->isModified());
        const LabeledObject* kept = m_player->getCurrentLabeledObjectMap()->findObject(7);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(*kept, label);
        EXPECT_FALSE(QFileInfo::exists(m_labels));
        EXPECT_TRUE(m_player->getSaveLabeledFileAction()->isEnabled());
    }
    // A box closed without an answer is a Cancel too.
    m_dialogs->boxes.clear();
    m_dialogs->answers.clear();
    act();
    EXPECT_FALSE(done());
    EXPECT_TRUE(m_player->isModified());
}

INSTANTIATE_TEST_SUITE_P(
    Leaving, PlayerLabelQuestionTable,
    ::testing::Values(
        LeavingCase{"Close", [](PlayerLabelQuestionTest& t) { t.m_window->getCloseAction()->trigger(); }, nullptr,
                    "File modified while entering stats IDLE, TODO: Ask user to save\n", "closing it",
                    [](PlayerLabelQuestionTest& t) { return t.m_player->getStatus() == Player::StatusIdle; }},
        LeavingCase{"Open", [](PlayerLabelQuestionTest& t) { t.m_window->getOpenAction()->trigger(); }, "other.umr",
                    "File modified while opening file, TODO: Ask user to save\n", "opening other.umr",
                    [](PlayerLabelQuestionTest& t) { return t.m_player->getCurrentFileName() == t.m_other; }},
        LeavingCase{"Exit", [](PlayerLabelQuestionTest& t) { t.m_window->getExitAction()->trigger(); }, nullptr,
                    "File modified while closing app, TODO: Ask user to save\n", "exiting",
                    [](PlayerLabelQuestionTest& t) { return !t.m_window->isVisible(); }},
        // Through the connection wizard: the address box is off while a
        // recording is open.
        LeavingCase{"Connect",
                    [](PlayerLabelQuestionTest& t) { t.m_player->sl_connectTo(QStringLiteral("DummyDevice")); },
                    nullptr, nullptr, "connecting to DummyDevice",
                    [](PlayerLabelQuestionTest& t) {
                        return t.m_worker->connects == std::vector<std::string>{"DummyDevice"} &&
                               t.m_player->isLiveMode();
                    }}),
    [](const ::testing::TestParamInfo<LeavingCase>& info) { return std::string(info.param.name); });

TEST_F(PlayerLabelQuestionTest, SavedOrUnchangedLabelsAskNothing)
{
    // Nothing labelled: Close asks nothing.
    openFromMenu(m_recording);
    m_window->getCloseAction()->trigger();
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_TRUE(questions().empty());

    // Labels saved with Edit > Save Labeled Objects: opening another file asks
    // nothing, and a change after the save asks again.
    openAndLabel();
    m_dialogs->fileNames.push_back(m_labels);
    m_player->getLabelSaveAction()->trigger();
    EXPECT_FALSE(m_player->isModified());
    openFromMenu(m_other);
    EXPECT_EQ(m_player->getCurrentFileName(), m_other);
    EXPECT_TRUE(questions().empty());
    testing::internal::CaptureStderr();
    m_player->posClicked(3, 10.5, 0.2, 0);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(m_player->isModified());
    m_dialogs->answers = {QMessageBox::Discard};
    m_window->getCloseAction()->trigger();
    EXPECT_EQ(questions().size(), 1u);
}

TEST_F(PlayerLabelQuestionTest, AFileThatCannotBeWrittenKeepsTheLabels)
{
    openAndLabel();
    m_dialogs->answers = {QMessageBox::Save};
    m_dialogs->fileNames.push_back(m_dir.filePath(QStringLiteral("no-such-folder/drive.lab")));
    m_window->getCloseAction()->trigger();
    ASSERT_EQ(m_dialogs->boxes.size(), 3u);
    EXPECT_EQ(m_dialogs->boxes[1].kind, QStringLiteral("save"));
    EXPECT_EQ(m_dialogs->boxes[2].title, QStringLiteral("File Error"));
    EXPECT_EQ(m_player->getStatus(), Player::StatusStopped);
    EXPECT_TRUE(m_player->isModified());
    EXPECT_NE(m_player->getCurrentLabeledObjectMap()->findObject(7), nullptr);
}

// A recording that cannot be read any more closes whatever the answer: the
// question offers no Cancel, and asks again until the labels are saved or
// let go.
TEST_F(PlayerLabelQuestionTest, ARecordingThatCannotBeReadAnyMoreClosesAfterTheQuestion)
{
    openAndLabel();
    {
        // Overwritten while open: no frame of it reads.
        const qint64 size = QFileInfo(m_recording).size();
        std::ofstream(m_recording.toStdString(), std::ios::binary | std::ios::trunc)
            << std::string(static_cast<std::size_t>(size), '\0');
    }
    // Save, the file dialog cancelled: asked again; then saved.
    m_dialogs->answers = {QMessageBox::Save, QMessageBox::Save};
    m_dialogs->fileNames = {QString(), m_labels};
    testing::internal::CaptureStderr();
    m_player->getStepForwardAction()->trigger();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<ScriptedDialogs::Box> asked = questions();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].buttons, QMessageBox::Save | QMessageBox::Discard);
    EXPECT_TRUE(asked[0].text.endsWith(QStringLiteral("before the recording closes (it cannot be read any more)?")))
        << asked[0].text.toStdString();
    // Written once (the read errors' own trace lines may come before it).
    const std::string line = "File modified while entering stats IDLE, TODO: Ask user to save\n";
    const std::size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_EQ(m_dialogs->boxes.back().text, QStringLiteral("There was an error accessing the file. Closing it for now."));
    const std::string text = labelQuestionFileText(m_labels);
    EXPECT_NE(text.find("TRACKING_ID\n        7\n"), std::string::npos) << text;
}

// "Save with Labeled Objects..." and the two label file entries belong to an
// open recording: off at the start, on once one is open, off again after
// File > Close and while live (its recording is left for the live data).
TEST_F(PlayerLabelQuestionTest, TheLabelEntriesAreOffWithNothingOpenAndWhileLive)
{
    const auto entries = [this] {
        return std::vector<QAction*>{m_player->getSaveLabeledFileAction(), m_player->getLabelLoadAction(),
                                     m_player->getLabelSaveAction()};
    };
    const auto expectEntries = [&](bool on, const char* when) {
        for (QAction* action : entries()) {
            EXPECT_EQ(action->isEnabled(), on) << action->text().toStdString() << " " << when;
        }
    };
    expectEntries(false, "at the start");
    openFromMenu(m_recording);
    expectEntries(true, "with a recording open");
    m_window->getCloseAction()->trigger();
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);
    expectEntries(false, "after File > Close");
    // Chosen anyway (a key, a stale menu): nothing is proposed or written.
    m_dialogs->boxes.clear();
    for (QAction* action : entries()) {
        action->trigger();
    }
    EXPECT_TRUE(m_dialogs->boxes.empty());

    openFromMenu(m_recording);
    expectEntries(true, "opened again");
    m_player->sl_connectTo(QStringLiteral("DummyDevice"));
    ASSERT_EQ(m_player->getStatus(), Player::StatusConnecting);
    expectEntries(false, "while connecting");
    m_worker->report(2);
    ASSERT_EQ(m_player->getStatus(), Player::StatusConnected);
    expectEntries(false, "while connected");
    m_player->toggleConnect(QString());
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);
    expectEntries(false, "after disconnecting");
}
