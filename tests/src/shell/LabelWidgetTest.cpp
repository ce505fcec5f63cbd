// The label tool on a replayed recording: labels from right clicks on tracked
// objects, from rectangles and from segments, the panel in both unit
// systems, class and id edits with their refusals, single deletion, moves and
// the keys.
#include "LabelingFixtures.hpp"
#include "ScriptedDialogs.hpp"
#include "shell/LabelWidget.hpp"
#include "ui_LabelWidget.h"

#include "support/TraceCapture.hpp"

#include "research/recording/Frame.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Segment.hpp"
#include "research/recording/UMRStreamOut.hpp"
#include "ShotFile.hpp"

#include <boost/make_shared.hpp>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace vard::research;
using testsupport::LabelingPlayer;
using testsupport::LabelingRecording;
using testsupport::ScriptedDialogs;
using testsupport::TrackedObject;

namespace {

// Object 7 at (10, 0), 4 m long and 2 m wide, heading 0.25 rad, a car, in
// every frame; object 8 at (20, 5) in every frame after the first.
LabelingRecording labelToolRecording()
{
    LabelingRecording recording;
    recording.frames = 6;
    recording.objects = [](int k) {
        std::vector<TrackedObject> objects;
        TrackedObject seven;
        seven.id = 7;
        seven.age = static_cast<unsigned>(10 + k);
        // Object 7 moves 0.5 m a frame: x is 10.5 in frame 1 and 11.0 in frame 2. The expected
        // values of the move and prediction checks rest on these positions.
        seven.x = 10.0f + 0.5f * static_cast<float>(k);
        seven.course = 0.25f;
        objects.push_back(seven);
        // Frame 0 lacks object 8, so a test that needs it has to seek to frame 1 first.
        if (k > 0) {
            TrackedObject eight;
            eight.id = 8;
            eight.age = static_cast<unsigned>(k);
            eight.x = 20;
            eight.y = 5;
            eight.classification = Object::Pedestrian;
            objects.push_back(eight);
        }
        return objects;
    };
    return recording;
}

class LabelWidgetTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Labelling is switched on in the window; the box factor comes with
        // the next broadcast of the settings.
        form().enableLabelingCheck->setChecked(true);
        EXPECT_EQ(m_shell.settings->value(QStringLiteral("labelingEnabled")).toInt(), 1);
        m_shell.settings->setValue(QStringLiteral("labeling/boxFactor"), 1.5);
        m_shell.player->settingsUpdated();
        // The edit field shows that the tool has taken the factor before any label is made; the
        // sizes expected below are those of the object or segment times 1.5.
        EXPECT_EQ(form().boxFactorEdit->text(), QStringLiteral("1.5"));
        ASSERT_TRUE(m_shell.open(labelToolRecording()));
        ASSERT_NE(map(), nullptr);
        m_dialogs->boxes.clear();
    }

    Player& player() { return *m_shell.player; }
    LabelWidget& tool() { return *m_shell.player->getLabelWidget(); }
    Ui_LabelWidget& form() { return tool().getForm(); }
    // The labels of the frame shown at the time of the call. Call it again after a seek, as a
    // pointer kept from before still belongs to the earlier frame.
    LabeledObjectMap* map() { return m_shell.player->getCurrentLabeledObjectMap(); }

    // What a right click in a 3D view at the scene point wrote: its reasons
    // on standard error, its Note lines in the trace.
    struct ClickOutput {
        std::string err;
        std::string traced;
    };
    // Sends mouse button 3 straight to the player and collects both outputs of that one click. The
    // captures start before the click and end within this call, so that successive clicks do not
    // mix.
    ClickOutput rightClick(double x, double y)
    {
        testing::internal::CaptureStderr();
        ClickOutput out;
        {
            testsupport::TraceCapture trace(vard::research::TLDebug);
            player().posClicked(3, x, y, 0);
            out.traced = trace.text();
        }
        out.err = testing::internal::GetCapturedStderr();
        // The reasons why a click made nothing, or went on searching, belong on standard error.
        // Checking here that the trace has none of them covers each test that clicks through this
        // helper.
        EXPECT_EQ(out.traced.find("No Segment stored"), std::string::npos) << out.traced;
        EXPECT_EQ(out.traced.find("object at this position"), std::string::npos) << out.traced;
        return out;
    }

    void drawRectangle(double x1, double y1, double x2, double y2)
    {
        // The button has to be down or leaveRectPlacementMode makes no label, and a finished
        // rectangle lets it up again; hence it is pressed anew for each rectangle.
        form().freehandPlacementButton->setChecked(true);
        player().leaveRectPlacementMode(false, x1, y1, x2, y2);
    }

    LabelingPlayer m_shell;
    ScriptedDialogs::Guard m_dialogs;
};

} // namespace

TEST_F(LabelWidgetTest, ARightClickOnATrackedObjectMakesItsLabelScaledByTheBoxFactor)
{
    QSignalSpy selected(&player(), &Player::sig_labeledObjectSelected);
    // The click is off the centre of object 7 but inside its 4 x 2 m box. The label still gets the
    // object's centre (10, 0), not the point clicked.
    const ClickOutput out = rightClick(10.5, 0.2);
    EXPECT_EQ(out.err, "No Segment stored with object, searching\n");
    EXPECT_NE(out.traced.find("Note\tCreated new labeled object from object with id 7"), std::string::npos)
        << out.traced;
    const LabeledObject* label = map()->findObject(7);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(map()->size(), 1u);
    EXPECT_EQ(label->tracking_id, 7);
    EXPECT_FLOAT_EQ(label->x, 10.0f);
    EXPECT_FLOAT_EQ(label->y, 0.0f);
    // A label's height runs along its heading and its width across it, so the object's length
    // becomes the height.
    EXPECT_FLOAT_EQ(label->height, 6.0f) << "length 4 x box factor 1.5";
    EXPECT_FLOAT_EQ(label->width, 3.0f) << "width 2 x box factor 1.5";
    EXPECT_FLOAT_EQ(label->rotation, 0.25f);
    EXPECT_EQ(label->classification, 3) << "Car";
    EXPECT_EQ(player().getSelectedObjects(), QList<int>{7});
    ASSERT_GE(selected.size(), 1);
    // A true second argument means that the selection is replaced and not added to.
    EXPECT_EQ(selected.first().at(0).toInt(), 7);
    EXPECT_TRUE(selected.first().at(1).toBool());
    EXPECT_EQ(tool().getCurrentLabelId(), 7);
    EXPECT_EQ(form().idEdit->text(), QStringLiteral("7"));
    EXPECT_EQ(form().classCombo->currentText(), QStringLiteral("Car"));
    EXPECT_EQ(form().heightValueLabel->text(), QStringLiteral("6.00"));
    EXPECT_EQ(form().widthValueLabel->text(), QStringLiteral("3.00"));
    // The panel shows degrees: 0.25 x 180 / pi = 14.32.
    EXPECT_EQ(form().rotationValueLabel->text(), QStringLiteral("14.32"));
    EXPECT_EQ(form().xValueLabel->text(), QStringLiteral("10.00"));
    EXPECT_TRUE(player().isModified());

    // The box factor applies to labels made later; "Use Object Dimensions"
    // without a segment changes nothing.
    form().boxFactorEdit->setText(QStringLiteral("2"));
    tool().sl_boxFactorChanged();
    EXPECT_DOUBLE_EQ(m_shell.settings->value(QStringLiteral("labeling/boxFactor")).toDouble(), 2.0);
    // Still 4 x 1.5 = 6; had the label followed the new factor, it would be 8.
    EXPECT_FLOAT_EQ(label->height, 6.0f);
}

TEST_F(LabelWidgetTest, ClosingTheRecordingEmptiesThePanel)
{
    rightClick(10.5, 0.2);
    ASSERT_EQ(tool().getCurrentLabelId(), 7);
    ASSERT_EQ(form().xValueLabel->text(), QStringLiteral("10.00"));
    // The new label has set the modified flag, so closing asks first. Discard is queued as the
    // answer before the slot runs, which lets the close go through to the idle state.
    m_dialogs->answers = {QMessageBox::Discard};
    player().sl_fileClose();
    ASSERT_EQ(player().getStatus(), Player::StatusIdle);
    EXPECT_EQ(tool().getCurrentLabelId(), 0);
    EXPECT_EQ(form().idEdit->text(), QStringLiteral("0"));
    EXPECT_FALSE(form().idEdit->isEnabled());
    EXPECT_FALSE(form().classCombo->isEnabled());
    for (const QLabel* value : {form().xValueLabel, form().yValueLabel, form().widthValueLabel,
                                form().heightValueLabel, form().rotationValueLabel}) {
        EXPECT_EQ(value->text(), QStringLiteral("---")) << value->objectName().toStdString();
    }
}

TEST_F(LabelWidgetTest, ARightClickOnAnExistingLabelOrWithoutLabellingCreatesNothing)
{
    // The label made here reaches 3 m from its centre along the heading of 0.25 rad and 1.5 m
    // across it. The point (12.6, 0.6) clicked next lies 2.67 m along and 0.06 m across: within
    // the label, but past the 2 m that the object reaches.
    rightClick(10.0, 0.0);
    ASSERT_EQ(map()->size(), 1u);
    // Inside the label (6 x 3) but off the object (4 x 2).
    EXPECT_EQ(rightClick(12.6, 0.6).err, "There already is an object at this position\n");
    EXPECT_EQ(map()->size(), 1u);

    // Off everything: nothing.
    rightClick(-30, -30);
    EXPECT_EQ(map()->size(), 1u);

    // Another button, or labelling off: nothing, not even a trace.
    player().posClicked(1, 20, 5, 0);
    player().posClicked(2, 20, 5, 0);
    form().enableLabelingCheck->setChecked(false);
    EXPECT_EQ(m_shell.settings->value(QStringLiteral("labelingEnabled")).toInt(), 0);
    EXPECT_FALSE(form().freehandPlacementButton->isEnabled());
    // Frame 0 has no object 8, so the unchanged map says little here. The two empty outputs are
    // what show that the click was not looked at.
    const ClickOutput off = rightClick(20, 5);
    EXPECT_TRUE(off.err.empty()) << off.err;
    EXPECT_TRUE(off.traced.empty()) << off.traced;
    EXPECT_EQ(map()->size(), 1u);
    form().enableLabelingCheck->setChecked(true);
    EXPECT_EQ(m_shell.settings->value(QStringLiteral("view/labeledObjects")).toInt(), 1);

    // Without the frame's label map, or without a frame: the reason.
    player().resetLabeledObjectFrameMap();
    EXPECT_EQ(rightClick(10, 0).err, "No map.\n");
    LabelingPlayer idle;
    // A click with labelling off is ignored without a word, so labelling has to be on in this
    // second player for the click to get as far as the check for a frame.
    idle.player->getLabelWidget()->getForm().enableLabelingCheck->setChecked(true);
    testing::internal::CaptureStderr();
    idle.player->posClicked(3, 10, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No frame\n");
}

TEST_F(LabelWidgetTest, ARightClickOnATrackedObjectThatIsLabelledAlreadyOnlyMakesThatLabelCurrent)
{
    ASSERT_TRUE(player().seekFrame(1u));
    rightClick(20, 5);
    LabeledObject* eight = map()->findObject(8);
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight->classification, 1) << "Pedestrian";
    // The label moved off the object; a click on the object reuses it.
    eight->x = 40;
    rightClick(10.5, 0);
    ASSERT_EQ(tool().getCurrentLabelId(), 7);
    map()->findObject(7)->x = 60;
    rightClick(20, 5);
    EXPECT_EQ(map()->size(), 2u);
    EXPECT_EQ(tool().getCurrentLabelId(), 8);
    // The click finds object 8 at (20, 5) and then its label by the id, although the label lies
    // elsewhere. The label becomes current and stays at x = 40; it is neither moved back nor made
    // twice.
    EXPECT_FLOAT_EQ(map()->findObject(8)->x, 40.0f);
}

TEST_F(LabelWidgetTest, ARectangleDrawnEitherWayGivesTheSameLabel)
{
    // The combo row is not the class number: row 2 is Truck, which is class 4.
    form().freehandClassCombo->setCurrentIndex(2);
    ASSERT_EQ(form().freehandClassCombo->currentText(), QStringLiteral("Truck"));
    // The centre is (3, 2.5). The 4 m along x become the height and the 1 m along y the width, as
    // the label's rotation is 0.
    drawRectangle(1, 2, 5, 3);
    EXPECT_FALSE(form().freehandPlacementButton->isChecked());
    // Dragged from the far corner to the near one: both differences are negative, and the sizes
    // must still come out as 4 and 1.
    drawRectangle(35, 43, 31, 42);
    ASSERT_EQ(map()->size(), 2u);
    // The map is ordered by id and hand-made ids count down, so the first entry is the rectangle
    // drawn last.
    const LabeledObject& first = map()->begin()->second;
    const LabeledObject& second = std::next(map()->begin())->second;
    for (const LabeledObject* label : {&first, &second}) {
        EXPECT_FLOAT_EQ(label->height, 4.0f);
        EXPECT_FLOAT_EQ(label->width, 1.0f);
        EXPECT_FLOAT_EQ(label->rotation, 0.0f);
        EXPECT_EQ(label->classification, 4);
    }
    // Both ids come from the hand-made range, counting down.
    EXPECT_EQ(first.tracking_id + 1, second.tracking_id);
    EXPECT_GE(first.tracking_id, 65000);
    const LabeledObject& later = first;
    const LabeledObject& earlier = second;
    EXPECT_FLOAT_EQ(earlier.x, 3.0f);
    EXPECT_FLOAT_EQ(earlier.y, 2.5f);
    EXPECT_FLOAT_EQ(later.x, 33.0f);
    EXPECT_FLOAT_EQ(later.y, 42.5f);
    EXPECT_EQ(player().getSelectedObjects(), QList<int>{later.tracking_id});
    EXPECT_EQ(tool().getCurrentLabelId(), later.tracking_id);

    // An aborted drag or one that the button did not start makes nothing.
    form().freehandPlacementButton->setChecked(true);
    // The aborted drag also lets the button up, so the next call comes with no placement begun.
    player().leaveRectPlacementMode(true, 0, 0, 0, 0);
    player().leaveRectPlacementMode(false, 50, 50, 52, 52);
    EXPECT_EQ(map()->size(), 2u);
}

TEST_F(LabelWidgetTest, ThePanelShowsFeetUnlessTheUnitsAreMetricInAnyCase)
{
    // 3.048 m are 10 ft. The x side of 10 ft is the height and the y side of 20 ft the width, so a
    // panel that swapped the two would show it.
    drawRectangle(0, 0, 3.048, 3.048 * 2);
    const int id = tool().getCurrentLabelId();
    struct Case {
        const char* units;
        const char* width;
        const char* height;
        const char* unit;
    };
    const Case cases[] = {{"imperial", "20.00", "10.00", "ft"},
                          {"Metric", "6.10", "3.05", "m"},
                          {"metric", "6.10", "3.05", "m"},
                          {"furlongs", "20.00", "10.00", "ft"}};
    for (const Case& c : cases) {
        m_shell.settings->setValue(QStringLiteral("units"), QString::fromLatin1(c.units));
        // The broadcast brings the new units to the panel. The current label has to outlast it, or
        // the value fields would have nothing to show.
        player().settingsUpdated();
        EXPECT_EQ(tool().getCurrentLabelId(), id);
        EXPECT_EQ(form().widthValueLabel->text(), QString::fromLatin1(c.width)) << c.units;
        EXPECT_EQ(form().heightValueLabel->text(), QString::fromLatin1(c.height)) << c.units;
        for (QLabel* unit : {form().widthUnitsLabel, form().heightUnitsLabel, form().xUnitsLabel, form().yUnitsLabel}) {
            EXPECT_EQ(unit->text(), QString::fromLatin1(c.unit)) << c.units;
        }
        EXPECT_EQ(form().rotationUnitsLabel->text(), QString(QChar(0x00B0)));
    }
}

TEST_F(LabelWidgetTest, TheIdEditRefusesKeysAndAliasesInUseAndOtherwiseSetsTheAlias)
{
    rightClick(10, 0);
    drawRectangle(30, 30, 32, 32);
    const int handMade = tool().getCurrentLabelId();
    // Drawing made the hand-made label current, and the id field edits the current one, so label 7
    // is made current again.
    player().labeledObjectUpdated(7);
    ASSERT_EQ(tool().getCurrentLabelId(), 7);

    auto typeId = [this](const QString& text) {
        form().idEdit->setText(text);
        tool().sl_idChanged();
    };
    // Another label's key.
    typeId(QString::number(handMade));
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Bad Id"));
    EXPECT_EQ(m_dialogs->boxes[0].text, QStringLiteral("There already is a labeled object of this id"));
    EXPECT_EQ(map()->findObject(7)->alias, 0);

    // Not a positive number: the current id comes back.
    for (const char* text : {"0", "-4", "abc", ""}) {
        typeId(QString::fromLatin1(text));
        EXPECT_EQ(form().idEdit->text(), QStringLiteral("7")) << text;
    }
    EXPECT_EQ(m_dialogs->boxes.size(), 1u);

    // A free id becomes the alias; key and tracking id stay.
    typeId(QStringLiteral("100"));
    EXPECT_EQ(m_dialogs->boxes.size(), 1u);
    // Looked up under 7 on purpose: an edited id changes what is shown, not the key under which
    // the map holds the label.
    ASSERT_NE(map()->findObject(7), nullptr);
    EXPECT_EQ(map()->findObject(7)->alias, 100);
    EXPECT_EQ(map()->findObject(7)->tracking_id, 7);
    // The field shows the alias once there is one, and the key otherwise.
    EXPECT_EQ(form().idEdit->text(), QStringLiteral("100"));

    // The other label may not take that alias, nor the first label's key.
    player().labeledObjectUpdated(handMade);
    typeId(QStringLiteral("100"));
    // Label 7 now shows as 100, but its key stays taken all the same. Together with the refused
    // 100 this gives boxes 1 and 2.
    typeId(QStringLiteral("7"));
    ASSERT_EQ(m_dialogs->boxes.size(), 3u);
    EXPECT_EQ(m_dialogs->boxes[1].title, QStringLiteral("Bad Id"));
    EXPECT_EQ(m_dialogs->boxes[2].title, QStringLiteral("Bad Id"));
    EXPECT_EQ(map()->findObject(static_cast<unsigned>(handMade))->alias, 0);
}

TEST_F(LabelWidgetTest, TheIdEditRefusesIdsBeyondSixteenBits)
{
    // Label 7 without an alias, and one with the alias 100.
    rightClick(10, 0);
    drawRectangle(30, 30, 32, 32);
    const int handMade = tool().getCurrentLabelId();
    // The hand-made label is current after drawing, so this alias goes to it. It is the number
    // that 65636 would turn into when cut to 16 bits: 65636 - 65536 = 100.
    form().idEdit->setText(QStringLiteral("100"));
    tool().sl_idChanged();
    ASSERT_EQ(map()->findObject(static_cast<unsigned>(handMade))->alias, 100);
    player().labeledObjectUpdated(7);
    ASSERT_EQ(tool().getCurrentLabelId(), 7);
    player().setModified(false);

    // 65536 would be alias 0 (every label without an alias), 65543 the key
    // 7 of this label and 65636 the alias 100 of the other.
    for (const char* text : {"65536", "65543", "65636", "131072", "4294967296"}) {
        // 131072 is 2 x 65536 and leaves 0 in its low 16 bits as well; 4294967296 is 2 to the 32nd
        // and does not fit a 32-bit number at all. The range has to be checked before the number
        // is narrowed.
        SCOPED_TRACE(text);
        m_dialogs->boxes.clear();
        form().idEdit->setText(QString::fromLatin1(text));
        tool().sl_idChanged();
        ASSERT_EQ(m_dialogs->boxes.size(), 1u);
        EXPECT_EQ(m_dialogs->boxes[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Bad Id"));
        EXPECT_EQ(m_dialogs->boxes[0].text, QStringLiteral("An id is a number from 1 to 65535"));
        EXPECT_EQ(map()->findObject(7)->alias, 0);
        EXPECT_EQ(map()->findObject(7)->tracking_id, 7);
        EXPECT_EQ(form().idEdit->text(), QStringLiteral("7"));
        EXPECT_FALSE(player().isModified());
    }
    // 65535 is an id like any other: the hand-made label's key (the first
    // reserved id, -1 in 16 bits), and 65534 is free.
    ASSERT_EQ(handMade, 65535);
    m_dialogs->boxes.clear();
    form().idEdit->setText(QStringLiteral("65535"));
    tool().sl_idChanged();
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].text, QStringLiteral("There already is a labeled object of this id"));
    form().idEdit->setText(QStringLiteral("65534"));
    tool().sl_idChanged();
    EXPECT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(map()->findObject(7)->alias, 65534);
}

// Typed as a user types: Enter on the id shown changes nothing and shows no
// box; after a refused id the focus leaving the field (a click on Place
// Object) shows no second box, and the click takes effect.
TEST_F(LabelWidgetTest, AConfirmedIdOrTheFocusLeavingARefusedOneShowsNoBox)
{
    rightClick(10, 0);
    ASSERT_EQ(tool().getCurrentLabelId(), 7);
    player().setModified(false);
    // Focus and key events need a window that is shown and active; without the wait below the
    // field might not have the focus yet.
    tool().show();
    tool().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tool()));
    QLineEdit* id = form().idEdit;
    id->setFocus();
    ASSERT_TRUE(id->hasFocus());

    // The field holds 7, the label's own key. The check for ids in use must not count the label
    // itself, or Enter alone would be refused.
    QTest::keyClick(id, Qt::Key_Return);
    // What follows << is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(m_dialogs->boxes.empty()) << m_dialogs->boxes.front().text.toStdString();
    EXPECT_FALSE(player().isModified());

    for (const char* refused : {"70000", "8"}) {
        SCOPED_TRACE(refused);
        if (std::string(refused) == "8") {
            // Label 8 of the next frame, carried here: its id is taken.
            ASSERT_TRUE(player().seekFrame(1u));
            rightClick(20, 5);
            ASSERT_TRUE(player().seekFrame(0u));
            // The map of frame 0 needs a label under key 8, but the tracker has no object 8 there.
            // So the label is made in frame 1 and copied across.
            map()->addObject(8, *player().getLabeledObjectFrameMap().findObject(1, 8));
            player().labeledObjectUpdated(7);
            player().setModified(false);
        }
        m_dialogs->boxes.clear();
        id->setFocus();
        id->selectAll();
        QTest::keyClicks(id, QString::fromLatin1(refused));
        QTest::keyClick(id, Qt::Key_Return);
        ASSERT_EQ(m_dialogs->boxes.size(), 1u);
        EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Bad Id"));
        EXPECT_EQ(id->text(), QStringLiteral("7"));
        // QLineEdit signals a finished edit on Enter and again when it loses the focus. The
        // refused id has been put back to 7 by then, so the second signal must find nothing to
        // refuse; a box at this point could also swallow the click on the button.
        QTest::mouseClick(form().freehandPlacementButton, Qt::LeftButton);
        EXPECT_FALSE(id->hasFocus());
        EXPECT_EQ(m_dialogs->boxes.size(), 1u) << m_dialogs->boxes.back().text.toStdString();
        EXPECT_TRUE(form().freehandPlacementButton->isChecked());
        form().freehandPlacementButton->setChecked(false);
        EXPECT_EQ(map()->findObject(7)->alias, 0);
        EXPECT_FALSE(player().isModified());
    }
}

TEST_F(LabelWidgetTest, TheKeysChangeTheClassPlaceRectanglesDeleteAndCarryLabels)
{
    rightClick(10, 0);
    ASSERT_EQ(player().getSelectedObjects(), QList<int>{7});

    // Digits pick the class of the selected labels: 1 "Car" ... 9 "Small
    // Roadside Structure", 0 "Unclassified".
    const std::pair<int, int> classes[] = {{Qt::Key_9, 13}, {Qt::Key_1, 3}, {Qt::Key_5, 2}, {Qt::Key_0, 0}};
    for (const auto& [key, labelClass] : classes) {
        // The digits follow a table of their own, not the class numbers: 9 gives 13 and 5 gives 2.
        // Ending on 0 leaves the label unclassified for the combo check below.
        QTest::keyClick(&tool(), static_cast<Qt::Key>(key));
        EXPECT_EQ(map()->findObject(7)->classification, labelClass) << key;
    }
    EXPECT_EQ(form().classCombo->currentText(), QStringLiteral("Unclassified"));
    // The player's own entry for the same keys, with no key event on the tool window. Class 13,
    // set here, is the one that the copy to frame 1 is expected to carry.
    player().labelWidgetKeyPressed(Qt::Key_9);
    EXPECT_EQ(form().classCombo->currentText(), QStringLiteral("Small Roadside Structure"));

    // N enters and leaves the rectangle placement.
    QSignalSpy enter(&player(), &Player::sig_enterRectPlacementMode);
    QSignalSpy leave(&player(), &Player::sig_leaveRectPlacementMode);
    player().labelWidgetKeyPressed(Qt::Key_N);
    EXPECT_TRUE(form().freehandPlacementButton->isChecked());
    EXPECT_EQ(enter.size(), 1);
    player().labelWidgetKeyPressed(Qt::Key_N);
    EXPECT_FALSE(form().freehandPlacementButton->isChecked());
    ASSERT_EQ(leave.size(), 1);
    EXPECT_TRUE(leave.first().at(0).toBool()) << "left as aborted";

    // G copies forward and shows the next frame, V copies back.
    player().labelWidgetKeyPressed(Qt::Key_G);
    ASSERT_EQ(player().getCurrentFrameNumber(), 1);
    ASSERT_NE(map()->findObject(7), nullptr);
    EXPECT_EQ(map()->findObject(7)->classification, 13);
    // F predicts one frame on, B one frame back.
    player().labelWidgetKeyPressed(Qt::Key_F);
    ASSERT_EQ(player().getCurrentFrameNumber(), 2);
    ASSERT_NE(map()->findObject(7), nullptr);
    // 10 + 2 x 0.5 = 11. A plain copy of the label from frame 1 would stand at 10.
    EXPECT_FLOAT_EQ(map()->findObject(7)->x, 11.0f) << "where the tracker puts object 7 in frame 2";
    // Frame 2 is emptied of label 7 and frame 3 has not been given one, so V pressed in frame 3
    // has nothing to copy. It still goes back to frame 2.
    map()->delObject(7);
    ASSERT_TRUE(player().seekFrame(3u));
    player().labeledObjectSelected(7, true);
    player().labelWidgetKeyPressed(Qt::Key_V);
    EXPECT_EQ(player().getCurrentFrameNumber(), 2);
    EXPECT_EQ(map()->findObject(7), nullptr) << "frame 3 has no label to copy";
    ASSERT_TRUE(player().seekFrame(1u));
    player().labeledObjectSelected(7, true);
    player().labelWidgetKeyPressed(Qt::Key_B);
    ASSERT_EQ(player().getCurrentFrameNumber(), 0);
    ASSERT_NE(map()->findObject(7), nullptr) << "frame 0 kept its label";

    // Delete removes the current label and empties the selection.
    player().labeledObjectUpdated(7);
    QTest::keyClick(&tool(), Qt::Key_Delete);
    EXPECT_EQ(map()->findObject(7), nullptr);
    EXPECT_TRUE(player().getSelectedObjects().isEmpty());
    EXPECT_EQ(tool().getCurrentLabelId(), 0);
    EXPECT_EQ(form().xValueLabel->text(), QStringLiteral("---"));
    EXPECT_FALSE(form().idEdit->isEnabled());

    EXPECT_FALSE(LabelWidget::listensToKey(Qt::Key_A));
    EXPECT_FALSE(LabelWidget::listensToKey(Qt::Key_Up));
}

TEST_F(LabelWidgetTest, AMoveShiftsEverySelectedLabel)
{
    ASSERT_TRUE(player().seekFrame(1u));
    rightClick(10.5, 0);
    // A click on object 8 makes it the whole selection, so label 7 has to be added afterwards,
    // with a false second argument. The list comes back in the order of the ids, not of selection.
    rightClick(20, 5);
    player().labeledObjectSelected(7, false);
    ASSERT_EQ(player().getSelectedObjects(), (QList<int>{7, 8}));
    player().setModified(false);
    // Label 8 is the one dragged, by (1, -2), and label 7 goes along: 10.5 + 1 = 11.5 and 0 - 2 =
    // -2 for label 7, 20 + 1 = 21 and 5 - 2 = 3 for label 8.
    player().labeledObjectMoved(8, 1.0, -2.0);
    EXPECT_FLOAT_EQ(map()->findObject(7)->x, 11.5f);
    EXPECT_FLOAT_EQ(map()->findObject(7)->y, -2.0f);
    EXPECT_FLOAT_EQ(map()->findObject(8)->x, 21.0f);
    EXPECT_FLOAT_EQ(map()->findObject(8)->y, 3.0f);
    EXPECT_TRUE(player().isModified());
}

TEST_F(LabelWidgetTest, TheWindowIsToggledByItsActionAndClosingClearsTheCheckMark)
{
    EXPECT_FALSE(tool().isVisible());
    player().sl_labelWidget();
    EXPECT_TRUE(tool().isVisible());
    EXPECT_TRUE(player().getLabelWidgetAction()->isChecked());
    rightClick(10, 0);
    tool().grab().save(testsupport::shotPath(QStringLiteral("label-tool")));
    EXPECT_EQ(m_shell.settings->value(QStringLiteral("labelWidget/enabled")).toInt(), 1);
    // Closed through the window and not through the action, so the action's check mark and the
    // stored setting have to follow the window.
    tool().close();
    EXPECT_FALSE(player().getLabelWidgetAction()->isChecked());
    EXPECT_EQ(m_shell.settings->value(QStringLiteral("labelWidget/enabled")).toInt(), 0) << "stored as closed at once";
    EXPECT_EQ(tool().windowTitle(), QStringLiteral("Labeling"));
    // There are twelve rows, yet the last carries class 20: the class number is in the item data
    // and cannot be had from the row.
    ASSERT_EQ(form().classCombo->count(), 12);
    EXPECT_EQ(form().classCombo->itemText(11), QStringLiteral("Ground"));
    EXPECT_EQ(form().classCombo->itemData(11).toInt(), 20);
}

namespace {

// A frame of a scan with four points of segment 3 around (51, 11.5), 2 m
// along x and 3 m across, its segment list attached to the scan, and the
// tracked objects given.
Player::FramePtr labelToolSegmentFrame(UINT32 number, const std::vector<TrackedObject>& tracked)
{
    Scan scan = testsupport::ShellRecording::makePointScan(static_cast<UINT16>(number), 5, 5,
                                                           testsupport::ShellRecording::startTime());
    for (const auto& [x, y] : {std::pair{50.0f, 10.0f}, {52.0f, 10.0f}, {50.0f, 13.0f}, {52.0f, 13.0f}}) {
        ScanPoint& p = scan.addNewPoint();
        p.setCartesian(x, y, 0.0f, true);
        p.setDeviceID(1);
        p.setSegmentId(3);
    }
    // The scan goes to its shared pointer first and the segments are extracted from that object,
    // so that the list refers to the very scan the frame holds and not to the local one.
    auto scanPtr = boost::make_shared<Scan>(scan);
    auto segments = boost::make_shared<SegmentList>(SegmentList::extractFromScan(*scanPtr));
    auto objects = boost::make_shared<ObjectList>();
    for (const TrackedObject& t : tracked) {
        objects->push_back(testsupport::makeTrackedObject(t));
    }
    auto frame = boost::make_shared<Frame>();
    // Label maps are kept by frame number, so a caller that wants an empty map passes a number not
    // used before.
    frame->setFrameNumber(number);
    frame->addSerializable(scanPtr);
    frame->addSerializable(segments);
    frame->addSerializable(objects);
    return frame;
}

} // namespace

TEST_F(LabelWidgetTest, ARightClickOnASegmentMakesALabelOfItsBoxOrOfTheObjectsBox)
{
    // A segment alone: its axis-parallel box times the box factor, a
    // hand-made id.
    player().newFrame(labelToolSegmentFrame(3, {}), Viewer::HintDrawNow);
    ASSERT_NE(map(), nullptr);
    const ClickOutput out = rightClick(51, 11.5);
    EXPECT_EQ(out.err, "No Segment stored with object, searching\nAdded object from segment\n");
    EXPECT_NE(out.traced.find("Note\tHit on segment 3"), std::string::npos) << out.traced;
    ASSERT_EQ(map()->size(), 1u);
    const LabeledObject& fromSegment = map()->begin()->second;
    EXPECT_GE(fromSegment.tracking_id, 65000);
    EXPECT_FLOAT_EQ(fromSegment.x, 51.0f);
    EXPECT_FLOAT_EQ(fromSegment.y, 11.5f);
    // 2 m along x times 1.5 is 3.0 for the height, 3 m across times 1.5 is 4.5 for the width.
    EXPECT_FLOAT_EQ(fromSegment.height, 3.0f);
    EXPECT_FLOAT_EQ(fromSegment.width, 4.5f);
    EXPECT_EQ(fromSegment.classification, 0);
    EXPECT_EQ(player().getSelectedObjects(), QList<int>{fromSegment.tracking_id});

    // A tracked object over the segment: the segment's box, unless the
    // object's own dimensions are asked for.
    TrackedObject small;
    small.id = 30;
    small.x = 51;
    small.y = 11.5f;
    // A box of 1 x 1 m differs from the segment's 2 x 3 m on both sides. With the factor that is
    // 1.5 x 1.5 against 3.0 x 4.5, so the label tells which box was taken.
    small.length = 1;
    small.width = 1;
    for (const bool objectDims : {false, true}) {
        form().useObjectDimsCheck->setChecked(objectDims);
        EXPECT_EQ(m_shell.settings->value(QStringLiteral("labeling/useObjectDims")).toInt(), objectDims ? 1 : 0);
        // Frames 4 and 5, one for each round: in the same frame the second click would find label
        // 30 in place and not make it anew.
        player().newFrame(labelToolSegmentFrame(objectDims ? 5 : 4, {small}), Viewer::HintDrawNow);
        rightClick(51, 11.5);
        const LabeledObject* label = map()->findObject(30);
        ASSERT_NE(label, nullptr) << objectDims;
        EXPECT_FLOAT_EQ(label->height, objectDims ? 1.5f : 3.0f) << objectDims;
        EXPECT_FLOAT_EQ(label->width, objectDims ? 1.5f : 4.5f) << objectDims;
        EXPECT_NEAR(label->x, 51.0f, 1e-4) << objectDims;
    }
}

namespace {

// Scan `number`: one point at (5, 5), `filler` points at (80, 0), then four
// points of segment 3 around (51, 11.5).
Scan labelToolReplayScan(UINT16 number, int filler, const ptime& time)
{
    Scan scan = testsupport::ShellRecording::makePointScan(number, 5, 5, time);
    // The filler moves the segment's points back in the scan. Without it they are at positions 1
    // to 4 of 5 points, with 6 fillers at 7 to 10 of 11.
    for (int i = 0; i < filler; ++i) {
        ScanPoint& p = scan.addNewPoint();
        p.setCartesian(80.0f, 0.0f, 0.0f, true);
        p.setDeviceID(1);
    }
    for (const auto& [x, y] : {std::pair{50.0f, 10.0f}, {52.0f, 10.0f}, {50.0f, 13.0f}, {52.0f, 13.0f}}) {
        ScanPoint& p = scan.addNewPoint();
        p.setCartesian(x, y, 0.0f, true);
        p.setDeviceID(1);
        p.setSegmentId(3);
    }
    return scan;
}

} // namespace

TEST_F(LabelWidgetTest, ReplayedSegmentListsAreBoundToTheirScanSoARightClickOnOneMakesALabel)
{
    // Frame 0: a scan and its own segments. Frame 1: segments of another
    // scan. Frame 2: segments of a scan of that number with more points.
    // Frame 3: segments of scan number 0, which stands for any scan.
    const std::string file = m_shell.dir.file("segments.umr").string();
    {
        UMRStreamOut out(file);
        ptime t = testsupport::ShellRecording::startTime();
        const auto step = boost::posix_time::milliseconds(40);
        const Scan own = labelToolReplayScan(10, 0, t);
        ASSERT_TRUE(out.write(own, 1, t));
        ASSERT_TRUE(out.write(SegmentList::extractFromScan(own), 1, t));
        t += step;
        ASSERT_TRUE(out.write(labelToolReplayScan(11, 0, t), 1, t));
        ASSERT_TRUE(out.write(SegmentList::extractFromScan(labelToolReplayScan(12, 0, t)), 1, t));
        t += step;
        ASSERT_TRUE(out.write(labelToolReplayScan(13, 0, t), 1, t));
        // Both scans carry number 13, so the numbers agree, but the segment's points are at
        // positions 7 to 10 while the recorded scan ends at position 4.
        ASSERT_TRUE(out.write(SegmentList::extractFromScan(labelToolReplayScan(13, 6, t)), 1, t));
        t += step;
        ASSERT_TRUE(out.write(labelToolReplayScan(14, 0, t), 1, t));
        ASSERT_TRUE(out.write(SegmentList::extractFromScan(labelToolReplayScan(0, 0, t)), 1, t));
        ASSERT_TRUE(out.close(t + boost::posix_time::milliseconds(1)));
    }
    testsupport::TraceCapture trace;
    ASSERT_TRUE(player().openUMRFile(QString::fromStdString(file)));
    ASSERT_EQ(player().getFrameIndex().size(), 4u);

    // The recorded segments are those of the scan shown: a right click on one
    // makes its label.
    const Player::FramePtr shown = player().getCurrentFrame();
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->getSegments(), nullptr);
    ASSERT_EQ(shown->getSegments()->size(), 1u);
    // The list and its segment have to refer to the scan object of this very frame, or the
    // segment's points could not be looked up for the click.
    EXPECT_EQ(shown->getSegments()->getScan(), shown->getScan());
    EXPECT_EQ(shown->getSegments()->front().getScan(), shown->getScan());
    const ClickOutput out = rightClick(51, 11.5);
    EXPECT_NE(out.err.find("Added object from segment\n"), std::string::npos) << out.err;
    EXPECT_NE(out.traced.find("Hit on segment 3"), std::string::npos) << out.traced;
    EXPECT_EQ(map()->size(), 1u);
    EXPECT_FALSE(trace.contains("Ignoring segment")) << trace.text();
    EXPECT_FALSE(trace.contains("mismatching")) << trace.text();

    Player::FramePtr frame;
    ASSERT_TRUE(player().loadFrame(1, frame));
    ASSERT_NE(frame->getSegments(), nullptr);
    // The list stays in the frame with its one segment but is bound to no scan, so code that uses
    // it has to expect a null scan.
    EXPECT_EQ(frame->getSegments()->getScan(), nullptr);
    EXPECT_EQ(frame->getSegments()->size(), 1u);
    EXPECT_TRUE(trace.contains("Error: Got mismatching SegmentList's scanNumber=12 and Scan's scanNumber=11; "
                               "discarding SegmentList."))
        << trace.text();

    ASSERT_TRUE(player().loadFrame(2, frame));
    ASSERT_NE(frame->getSegments(), nullptr);
    // The scan numbers match here, so the list is not turned away as a whole: its one segment is
    // dropped and an empty list remains.
    EXPECT_TRUE(frame->getSegments()->empty());
    EXPECT_TRUE(trace.contains("Ignoring segment: ")) << trace.text();

    // A list of scan number 0 belongs to any scan.
    trace.clear();
    ASSERT_TRUE(player().loadFrame(3, frame));
    ASSERT_NE(frame->getSegments(), nullptr);
    EXPECT_EQ(frame->getSegments()->size(), 1u);
    // With number 0 the differing scan numbers do not matter: the frame of scan 14 takes the list
    // as its own, and the trace has neither complaint.
    EXPECT_EQ(frame->getSegments()->getScan(), frame->getScan());
    EXPECT_FALSE(trace.contains("SegmentList")) << trace.text();
    EXPECT_FALSE(trace.contains("Ignoring segment")) << trace.text();
}
