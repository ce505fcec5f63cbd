/*
 * Drives a real DeviceConfigDialog with Qt mouse and key events and checks both what its widgets
 * show and what reaches the configuration manager. Most tests fill the fake manager's block list
 * first, then open the dialog, which builds its pages from that list, and afterwards compare the
 * recorded apply calls. Editors and buttons are found by their visible text, through helpers that
 * know the page grid: labels in column 0, editors in column 2. Two later tests replace the fake
 * with a local registry and with an ECU that talks to a fake server.
 */
#include "dialogs/DeviceConfigDialog.hpp"

#include "ConfigFixtures.hpp"
#include "ScriptedDialogs.hpp"
#include "ShotFile.hpp"
#include "dialogs/ParamEditors.hpp"

#include "research/device/ConfigManager.hpp"
#include "research/config/Configurable.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/devices/ECU.hpp"
#include "support/FakeManagerServer.hpp"
#include "support/TraceCapture.hpp"
#include "ShotFile.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using testsupport::addBlock;
using testsupport::FakeConfigManager;
using testsupport::paramInfo;
using testsupport::ScriptedDialogs;
using vard::research::AllConfigInfos;
using vard::research::AllConfigValues;
using vard::research::ConfigValues;
using vard::research::Param;
using vard::research::ParamInfo;

namespace {

// Returns the titles from left to right, so one comparison covers the number, the order and the
// text of the tabs. No tabs gives an empty list.
QStringList tabTitles(const DeviceConfigDialog& dialog)
{
    QStringList titles;
    for (int i = 0; i < dialog.getTabWidget()->count(); ++i) {
        titles << dialog.getTabWidget()->tabText(i);
    }
    return titles;
}

// Each page sits inside a scroll area, so the tab's own widget is not the page. The cast is
// unchecked: `tab` must be an existing index, because QTabWidget::widget() returns null for any
// other.
QWidget* pageAt(const DeviceConfigDialog& dialog, int tab)
{
    return static_cast<QScrollArea*>(dialog.getTabWidget()->widget(tab))->widget();
}

// The editor in the row whose label is `name`, on page `tab`.
QWidget* editorFor(const DeviceConfigDialog& dialog, const QString& name, int tab = 0)
{
    // The lookups depend on the page using a QGridLayout; another layout has to be matched here
    // and in pageRows.
    auto* grid = static_cast<QGridLayout*>(pageAt(dialog, tab)->layout());
    for (int row = 0; row < grid->rowCount(); ++row) {
        // itemAtPosition() returns null for an empty cell, and the cast gives null for a
        // separator, so both are passed over. The first label with the text wins, and group
        // headings are labels in this column too, so a heading must not share a parameter's name.
        QLayoutItem* label = grid->itemAtPosition(row, 0);
        auto* text = label != nullptr ? qobject_cast<QLabel*>(label->widget()) : nullptr;
        if (text != nullptr && text->text() == name) {
            QLayoutItem* editor = grid->itemAtPosition(row, 2);
            return editor != nullptr ? editor->widget() : nullptr;
        }
    }
    // Null means either that no row has this label or, from the return above, that the row has
    // nothing in its editor column.
    return nullptr;
}

// The texts of column 0 on page `tab`, top to bottom ("-" for a separator).
QStringList pageRows(const DeviceConfigDialog& dialog, int tab)
{
    auto* grid = static_cast<QGridLayout*>(pageAt(dialog, tab)->layout());
    QStringList rows;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem* item = grid->itemAtPosition(row, 0);
        // A grid can count rows that hold nothing in this column; they leave no entry in the
        // result.
        if (item == nullptr || item->widget() == nullptr) {
            continue;
        }
        auto* label = qobject_cast<QLabel*>(item->widget());
        // Whatever widget is not a label counts as a separator here, whatever its class.
        rows << (label != nullptr ? label->text() : QStringLiteral("-"));
    }
    return rows;
}

// Searches all descendants for the exact text and returns null when none matches, so a changed
// caption has to be changed in the tests as well.
QPushButton* button(const DeviceConfigDialog& dialog, const QString& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// Every test gets its own fixture object, so changes to the manager do not carry over. Dialogs
// live in the test bodies and end before the fixture's members, which keeps the plain pointer
// given to setConfig valid.
class DeviceConfigDialogTest : public ::testing::Test
{
protected:
    // Objects released with deleteLater() wait for an event loop, and none runs between tests.
    // Delivering the deletions here frees them while the manager still exists.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Fill manager.infos before calling this: the pages are built during setConfig. The default
    // mask leaves out parameters of the Manufacturing level.
    std::unique_ptr<DeviceConfigDialog> open(unsigned short mask = Param::Enduser)
    {
        auto dialog = std::make_unique<DeviceConfigDialog>(mask, nullptr);
        // With the attribute on, closing the window would delete an object that the unique_ptr
        // deletes again.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false); // owned by the test
        dialog->setConfig(&manager);
        return dialog;
    }

    ScriptedDialogs::Guard boxes;
    // The dialog reads `infos`; each apply is recorded in `calls` with its values and save flag;
    // `accept` set to false makes applies fail. Applied values are not written back to `infos`,
    // which several tests use as the unchanged reference.
    FakeConfigManager manager;
};

// A lone block carries just the device name, while several blocks of one device get a number each.
TEST_F(DeviceConfigDialogTest, TabsAreNumberedByBlockPositionAndEmptyBlocksHaveNone)
{
    addBlock(manager.infos, "TXQ8", "a", {paramInfo(Param::String, "p", "1")});
    EXPECT_EQ(tabTitles(*open()), QStringList({"TX-Q8"}));

    // Block b holds only a parameter that the mask hides, so it gets no tab but still uses up
    // number 2. That is why c is expected as 3 and not as the second tab.
    addBlock(manager.infos, "TXQ8", "b", {paramInfo(Param::String, "hidden", "1", "", "", Param::Manufacturing)});
    addBlock(manager.infos, "TXQ8", "c", {paramInfo(Param::String, "q", "1")});
    EXPECT_EQ(tabTitles(*open()), QStringList({"TX-Q8(1)", "TX-Q8(3)"}));
}

// A group stands where its first member stands and draws in the later ones: the block order first,
// g1, middle, g2 becomes first, the group with g1 and g2, then middle.
TEST_F(DeviceConfigDialogTest, PageShowsGroupsBetweenUngroupedParametersInBlockOrder)
{
    addBlock(manager.infos, "TXQ8", "a",
             {paramInfo(Param::String, "first", "1"), paramInfo(Param::String, "g1", "1", "", "Scan"),
              paramInfo(Param::String, "middle", "1"), paramInfo(Param::String, "g2", "1", "", "Scan")});
    auto dialog = open();
    EXPECT_EQ(pageRows(*dialog, 0), QStringList({"first", "-", "Scan Parameters", "-", "g1", "g2", "middle"}));
    // The accessible name carries the block's key, device name plus quoted instance name, the same
    // form that indexes the value sets.
    EXPECT_EQ(pageAt(*dialog, 0)->accessibleName(), "TXQ8 \"a\"");
}

// One row of the table: a parameter kind and its description hint, with the class name the
// editor's meta-object must report.
struct EditorCase {
    Param::ParamType type;
    const char* description;
    const char* editorClass;
};

TEST_F(DeviceConfigDialogTest, EditorFollowsKindAndHint)
{
    // A hint counts only for a kind that supports it: BaudRate follows "choose" but gets a plain
    // line edit for "check". Where the UINT16 parameter has both hints, the check boxes win.
    const std::vector<EditorCase> cases = {
        {Param::Bool, "check[a=1]", "MyQBoolBox"},
        {Param::Frequency, "choose[a=25Hz]", "MyQComboBox"},
        {Param::Frequency, "", "MyQLineEdit"},
        {Param::BaudRate, "choose[a=500000]", "MyQComboBox"},
        {Param::BaudRate, "check[a=1]", "MyQLineEdit"},
        {Param::EndPoint, "choose[a=1]", "MyQLineEdit"},
        {Param::IntegerUINT8, "check[a=1]", "MyBitFieldBoxes"},
        {Param::IntegerUINT16, "choose[a=1] check[b=2]", "MyBitFieldBoxes"},
        {Param::IntegerUINT32, "choose[a=1]", "MyQComboBox"},
        {Param::IntegerUINT32, "", "MyQLineEdit"},
        {Param::IntegerINT32, "choose[a=1]", "MyQLineEdit"},
        {Param::IPAddress, "choose[a=1]", "MyQLineEdit"},
        {Param::String, "check[a=1]", "MyQLineEdit"},
    };
    std::vector<ParamInfo> params;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index becomes the name, p0 to p12, so the loop below can find the editor that
        // belongs to each case.
        params.push_back(paramInfo(cases[i].type, "p" + std::to_string(i), "1", cases[i].description));
    }
    params.push_back(paramInfo(Param::String, "off", "x"));
    // A disabled parameter still gets its row; only its editor is switched off.
    params.back().m_isEnabled = false;
    addBlock(manager.infos, "TXQ8", "a", params);
    // The capture has to start before the dialog opens, or messages from building the pages would
    // be missed.
    testsupport::TraceCapture trace;
    auto dialog = open();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QWidget* editor = editorFor(*dialog, QString::fromStdString("p" + std::to_string(i)));
        ASSERT_NE(editor, nullptr) << i;
        EXPECT_STREQ(editor->metaObject()->className(), cases[i].editorClass) << i;
        EXPECT_TRUE(editor->isEnabled()) << i;
    }
    EXPECT_FALSE(editorFor(*dialog, "off")->isEnabled());
    // Several parameters hold "1" although their choices do not offer it, such as the Frequency
    // with only 25Hz. Setting up such an editor must not be taken for a user's edit, or the next
    // apply would send a value nobody chose.
    EXPECT_TRUE(dialog->getValues() == manager.infos.toConfigValues()) << "building reported a change";
    EXPECT_FALSE(trace.contains("Warning"));
}

TEST_F(DeviceConfigDialogTest, BadMasksNeverStopTheBuild)
{
    // Neither entry of allBad gives a usable check box, so that row falls back to a line edit. The
    // row named after shows that building went on past it.
    addBlock(manager.infos, "TXQ8", "a",
             {paramInfo(Param::IntegerUINT32, "allBad", "1", "check[x=zz|y=123456789]"),
              paramInfo(Param::IntegerUINT32, "top", "0", "check[bit31=0x80000000]"),
              paramInfo(Param::String, "after", "ok")});
    testsupport::TraceCapture trace;
    auto dialog = open();
    EXPECT_STREQ(editorFor(*dialog, "allBad")->metaObject()->className(), "MyQLineEdit");
    EXPECT_TRUE(trace.contains("Tried creating checkbox list with definition x=zz!! Please fix the parameter definition !"));
    auto* top = qobject_cast<MyBitFieldBoxes*>(editorFor(*dialog, "top"));
    ASSERT_NE(top, nullptr);
    QTest::mouseClick(top->getCheckBoxes()[0], Qt::LeftButton);
    // Ticking the box turns 0 into 0x80000000, which is 2147483648. That is one more than a signed
    // 32-bit integer can hold, so the value has to be handled as unsigned.
    EXPECT_EQ(dialog->getValues().at("TXQ8 \"a\"").at("top"), "2147483648");
    EXPECT_NE(editorFor(*dialog, "after"), nullptr);
}

TEST_F(DeviceConfigDialogTest, EndPointKeepsItsPortAndBuildingReportsNothing)
{
    addBlock(manager.infos, "ECU", "remote", {paramInfo(Param::EndPoint, "IPAddress", "192.168.0.1:12002")});
    auto dialog = open();
    auto* edit = qobject_cast<QLineEdit*>(editorFor(*dialog, "IPAddress"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "192.168.0.1:12002");
    // An input mask shaped for a bare address would leave no room for the port.
    EXPECT_TRUE(edit->inputMask().isEmpty());
    QTest::mouseClick(button(*dialog, "Apply temporarily"), Qt::LeftButton);
    ASSERT_EQ(manager.calls.size(), 1u);
    // Nothing was typed, so the value must go out exactly as it was loaded, port included.
    EXPECT_EQ(manager.calls[0].values.at("ECU \"remote\"").at("IPAddress"), "192.168.0.1:12002");
}

TEST_F(DeviceConfigDialogTest, ApplySendsTheWholeSetWithTheTypedChange)
{
    // The hidden parameter has no editor, yet it must be part of what is sent, because an apply
    // carries the complete set.
    addBlock(manager.infos, "TXQ8", "a",
             {paramInfo(Param::String, "name", "old"),
              paramInfo(Param::String, "internal", "secret", "", "", Param::Manufacturing)});
    addBlock(manager.infos, "TXQ8", "b", {paramInfo(Param::String, "other", "o")});
    addBlock(manager.infos, "TXQ8", "c", {paramInfo(Param::String, "third", "t")});
    auto dialog = open();
    auto* edit = qobject_cast<QLineEdit*>(editorFor(*dialog, "name"));
    edit->setFocus();
    // Typed keys replace the selection; without it, "new" would be added to the old text.
    edit->selectAll();
    QTest::keyClicks(edit, "new");
    // Leaves the first tab so that the check at the end can tell a kept tab index from a reset
    // one.
    dialog->getTabWidget()->setCurrentIndex(2);

    QTest::mouseClick(button(*dialog, "Apply temporarily"), Qt::LeftButton);
    QTest::mouseClick(button(*dialog, "Save permanently"), Qt::LeftButton);
    ASSERT_EQ(manager.calls.size(), 2u);
    // The fake's data is unchanged, so the expected set is that data plus the one edit.
    AllConfigValues expected = manager.infos.toConfigValues();
    expected["TXQ8 \"a\""]["name"] = "new";
    EXPECT_TRUE(manager.calls[0].values == expected);
    EXPECT_FALSE(manager.calls[0].save);
    EXPECT_TRUE(manager.calls[1].save);
    // Each apply reads everything again; the change did not reach the fake,
    // so the second apply sends its values.
    EXPECT_TRUE(manager.calls[1].values == manager.infos.toConfigValues());
    EXPECT_EQ(dialog->getTabWidget()->currentIndex(), 2);
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(DeviceConfigDialogTest, RefusedApplyShowsTheBoxAndTheManagersValues)
{
    addBlock(manager.infos, "TXQ8", "a", {paramInfo(Param::String, "name", "old")});
    manager.accept = false;
    auto dialog = open();
    // The first round applies temporarily and the second saves; the two differ only in the button
    // and the title of the box.
    for (const bool save : {false, true}) {
        // Looked up anew in each round: an apply reads everything again, so a pointer from before
        // it may no longer be the shown editor.
        auto* edit = qobject_cast<QLineEdit*>(editorFor(*dialog, "name"));
        edit->setText("typed");
        QTest::mouseClick(button(*dialog, save ? "Save permanently" : "Apply temporarily"), Qt::LeftButton);
        // The boxes add up over both rounds, so the newest is at the back. Its title differs
        // between the rounds and so shows which button caused it.
        ASSERT_FALSE(boxes->boxes.empty());
        EXPECT_EQ(boxes->boxes.back().kind, "critical");
        EXPECT_EQ(boxes->boxes.back().title, save ? "Apply and save not successful." : "Apply not successful.");
        EXPECT_EQ(boxes->boxes.back().text,
                  "Operation could not be performed successfully. Please see Trace-Log for further information.");
        // After a refusal the typed text is gone and the manager's value is back.
        EXPECT_EQ(qobject_cast<QLineEdit*>(editorFor(*dialog, "name"))->text(), "old");
    }
}

TEST_F(DeviceConfigDialogTest, ClearedManagerDisablesApplyAndCloseFreesTheDialog)
{
    addBlock(manager.infos, "TXQ8", "a", {paramInfo(Param::String, "name", "old")});
    // Does not use open(), because here the dialog must keep its own delete-on-close setting. The
    // QPointer turns null when the dialog is destroyed.
    QPointer<DeviceConfigDialog> dialog = new DeviceConfigDialog(Param::Enduser, nullptr);
    dialog->setConfig(&manager);
    dialog->clearConfig();
    EXPECT_FALSE(button(*dialog, "Apply temporarily")->isEnabled());
    EXPECT_FALSE(button(*dialog, "Save permanently")->isEnabled());
    // A disabled button ignores clicks, so the slots are called directly to show that they too
    // send nothing without a manager.
    dialog->sl_applyAllConfig();
    dialog->sl_applyAndSaveAllConfig();
    EXPECT_TRUE(manager.calls.empty());
    dialog->show();
    QTest::mouseClick(button(*dialog, "Close"), Qt::LeftButton);
    // Closing only schedules the deletion; without an event loop it has to be delivered by hand
    // before the pointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

// Devices without a parameter that the mask shows (the dummy device has
// none at all): the window has no tab and its three buttons, Apply the
// default; an apply sends the whole set, the hidden values included.
TEST_F(DeviceConfigDialogTest, WithNoParameterToShowTheWindowHasNoTabAndItsButtons)
{
    // `fill` adds its blocks to a manager that the loop has just emptied.
    struct Case {
        const char* name;
        std::function<void(FakeConfigManager&)> fill;
    };
    const Case cases[] = {
        {"no block", [](FakeConfigManager&) {}},
        {"a block without parameters", [](FakeConfigManager& m) { addBlock(m.infos, "DummyDevice", "DummyDevice", {}); }},
        {"parameters the mask hides",
         [](FakeConfigManager& m) {
             addBlock(m.infos, "TXQ8", "a", {paramInfo(Param::String, "hidden", "1", "", "", Param::Manufacturing)});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture's manager, so the blocks and calls of the case before must
        // go; otherwise the count of one call below would not hold.
        manager.infos = AllConfigInfos();
        manager.calls.clear();
        c.fill(manager);
        auto dialog = open();
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_EQ(dialog->getTabWidget()->count(), 0);
        // isVisible() is true only once the window itself is shown, hence the show and the wait
        // above.
        EXPECT_TRUE(dialog->getTabWidget()->isVisible());
        QStringList buttons;
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            buttons << b->text();
            EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
        }
        // Comparing the whole list also catches an extra button or a changed order.
        EXPECT_EQ(buttons, QStringList({"Apply temporarily", "Save permanently", "Close"}));
        EXPECT_TRUE(button(*dialog, "Apply temporarily")->isDefault());
        QTest::mouseClick(button(*dialog, "Apply temporarily"), Qt::LeftButton);
        ASSERT_EQ(manager.calls.size(), 1u);
        EXPECT_FALSE(manager.calls[0].save);
        // With no block this is an empty set, which is still sent as one call; in the last case it
        // contains the hidden parameter.
        EXPECT_TRUE(manager.calls[0].values == manager.infos.toConfigValues());
        if (std::string(c.name) == "no block") {
            dialog->grab().save(testsupport::shotPath(QStringLiteral("device-config-nothing")));
        }
    }
}

TEST_F(DeviceConfigDialogTest, RebuildFreesTheTreeModelItUsed)
{
    addBlock(manager.infos, "TXQ8", "a", {paramInfo(Param::String, "name", "old")});
    auto dialog = open();
    dialog->rebuildDialog();
    dialog->rebuildDialog();
    // By now the dialog has been built three times. No deferred deletions are delivered in
    // between, so the old model and tab widget must be gone from the dialog as soon as
    // rebuildDialog returns.
    EXPECT_EQ(dialog->findChildren<DeviceConfigTreeModel*>().size(), 1);
    EXPECT_EQ(dialog->findChildren<QTabWidget*>().size(), 1);
}

TEST_F(DeviceConfigDialogTest, GrabShowsTabsGroupAndDisabledEditor)
{
    addBlock(manager.infos, "TXQ8", "a",
             {paramInfo(Param::String, "Name", "front"), paramInfo(Param::Bool, "Enabled", "true", "", "Output"),
              paramInfo(Param::String, "Serial", "1234", "", "Output")});
    // The last parameter of the block is Serial. It has to be disabled before the dialog opens,
    // since the editors take their state while being built.
    manager.infos["TXQ8 \"a\""].back().m_isEnabled = false;
    addBlock(manager.infos, "TXQ8", "b", {paramInfo(Param::Frequency, "Frequency", "25Hz", "choose[25 Hz=25Hz|50 Hz=50Hz]")});
    auto dialog = open();
    dialog->resize(420, 300);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // The picture is read below with widget coordinates, which match its pixels at a device pixel
    // ratio of 1.
    const QImage picture = dialog->grab().toImage();
    picture.save(testsupport::shotPath(QStringLiteral("device-config-dialog")));
    EXPECT_EQ(tabTitles(*dialog), QStringList({"TX-Q8(1)", "TX-Q8(2)"}));

    // The sunken separator above the group heading is drawn across the page:
    // a dark line that the page's background does not have.
    QWidget* page = pageAt(*dialog, 0);
    auto* grid = static_cast<QGridLayout*>(page->layout());
    QWidget* line = nullptr;
    for (int row = 0; row < grid->rowCount() && line == nullptr; ++row) {
        QLayoutItem* item = grid->itemAtPosition(row, 0);
        // QLabel derives from QFrame, so the second cast is needed to keep labels out. The first
        // plain frame is the separator above the heading.
        if (item != nullptr && qobject_cast<QFrame*>(item->widget()) != nullptr &&
            qobject_cast<QLabel*>(item->widget()) == nullptr) {
            line = item->widget();
        }
    }
    ASSERT_NE(line, nullptr);
    const QPoint middle = line->mapTo(dialog.get(), line->rect().center());
    // Taken two pixels above the line at its middle, so that the sample is page background and not
    // part of the line.
    const QColor background = picture.pixelColor(line->mapTo(dialog.get(), QPoint(line->width() / 2, -2)));
    bool darker = false;
    // The dark part of a sunken line may lie next to its centre row, so three rows are tried.
    // Lightness runs from 0 to 255: on a background of 240, a pixel must be below 220 to count.
    for (int dy = -1; dy <= 1; ++dy) {
        darker = darker || picture.pixelColor(middle + QPoint(0, dy)).lightness() < background.lightness() - 20;
    }
    EXPECT_TRUE(darker) << "no separator line at " << middle.x() << "," << middle.y();
    EXPECT_FALSE(editorFor(*dialog, "Serial")->isEnabled());
}

// A configurable object with a parameter of several kinds, counting applies.
class EditedObject : public vard::research::Configurable
{
public:
    EditedObject() : Configurable("Edited", "obj")
    {
        defParam(Param::String, "Label", "A label", "front").setAccessLevel(Param::Enduser);
        // The hint stands inside the ordinary description, after its text, and is picked out from
        // there.
        defParam(Param::Frequency, "ScanFrequency", "Scan frequency. choose[12.5Hz=12.5Hz|25Hz=25Hz]", "25Hz")
            .setAccessLevel(Param::Enduser);
        defParam(Param::Bool, "Active", "On or off", "false").setAccessLevel(Param::Enduser);
        defParam(Param::IntegerUINT16, "Outputs", "check[Scans=0x1|Objects=0x2]", "1").setAccessLevel(Param::Enduser);
    }
    bool setValues(const ConfigValues& values, bool save) override
    {
        // Counted before the base class judges the values, so a refused call would count as well.
        // An unchanged counter therefore proves that the object was not asked at all.
        ++applies;
        return Configurable::setValues(values, save);
    }
    int applies = 0;
};

TEST_F(DeviceConfigDialogTest, LocalRegistryTakesOnlyAppliedValues)
{
    EditedObject object;
    vard::research::ConfigManager registry;
    registry.registerConfig(&object);
    auto dialog = std::make_unique<DeviceConfigDialog>(Param::Enduser, nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setConfig(&registry);

    auto* label = qobject_cast<QLineEdit*>(editorFor(*dialog, "Label"));
    // The text includes quotation marks because this object's string values carry them, as the
    // checks show. Until Apply is clicked, the edit stays in the dialog.
    label->setText("\"rear\"");
    EXPECT_EQ(object.getParamValue("Label"), "\"front\"");

    QTest::mouseClick(button(*dialog, "Apply temporarily"), Qt::LeftButton);
    EXPECT_EQ(object.getParamValue("Label"), "\"rear\"");
    EXPECT_EQ(object.applies, 1);
    EXPECT_TRUE(boxes->boxes.empty());

    // A frequency the kind cannot read is refused by the trial: no object
    // takes any value.
    dialog->sl_parameterChanged("Edited \"obj\"", "ScanFrequency", "fast");
    dialog->sl_parameterChanged("Edited \"obj\"", "Label", "\"side\"");
    QTest::mouseClick(button(*dialog, "Apply temporarily"), Qt::LeftButton);
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].title, "Apply not successful.");
    EXPECT_EQ(object.applies, 1);
    EXPECT_EQ(object.getParamValue("Label"), "\"rear\"");
    // The dialog shows the last applied value again, not the pending "side".
    EXPECT_EQ(qobject_cast<QLineEdit*>(editorFor(*dialog, "Label"))->text(), "\"rear\"");
    registry.unregisterConfig(&object);
}

TEST_F(DeviceConfigDialogTest, RemoteManagerGetsOneSetCommandWithTheFullSet)
{
    using vard::research::devices::ECU;
    // The ecu is declared after the server, bus, state and context it works with, so it is
    // destroyed before them.
    testsupport::FakeManagerServer server;
    vard::research::Serializer bus;
    vard::research::SystemStateMutexed state;
    vard::research::BasicDeviceContext context{bus, &state};
    ConfigValues block("ECU", "remote");
    block["DeviceID"] = "7";
    block["IPAddress"] = server.address();
    block["UseConnectHandshake"] = "true";
    block["AcceptedDataTypes"] = "all";
    block["WithAutomaticRestart"] = "false";
    std::unique_ptr<ECU, vard::research::Device::Deleter> ecu(new ECU("ECU", "remote", context, block));
    // Answers that come must not be missed on a loaded machine; only the
    // silent server below is waited out, with a short time-out.
    ecu->setCommandTimeouts(boost::posix_time::seconds(10), boost::posix_time::seconds(10));
    // The pages show blocks that come from the server, such as the worker with Gain, so the
    // connection must be up before setConfig.
    ASSERT_TRUE(ecu->callInit());

    auto dialog = std::make_unique<DeviceConfigDialog>(0xF, nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setConfig(ecu.get());
    auto* gain = qobject_cast<QLineEdit*>(editorFor(*dialog, "Gain"));
    ASSERT_NE(gain, nullptr);
    gain->setText("7");
    // Forgets the commands caused by connecting and opening, so that only those of the click are
    // counted.
    server.clearCommands();
    QTest::mouseClick(button(*dialog, "Apply temporarily"), Qt::LeftButton);
    ASSERT_TRUE(server.waitForCommand(vard::research::CmdManagerSetConfigValues));
    std::size_t sets = 0;
    // Other commands may arrive around an apply, so only the set command is counted; one per block
    // instead of one for all would fail here.
    for (auto id : server.commandIds()) {
        sets += id == vard::research::CmdManagerSetConfigValues ? 1u : 0u;
    }
    EXPECT_EQ(sets, 1u);
    EXPECT_EQ(server.lastSetValues().at("Worker \"w1\"").at("Gain"), "7");
    EXPECT_TRUE(boxes->boxes.empty());

    // Silent comes last because its short time-outs stay in force and would otherwise also limit
    // the wait for the refusal.
    for (auto answer : {testsupport::FakeManagerServer::Refused, testsupport::FakeManagerServer::Silent}) {
        server.setAnswer(vard::research::CmdManagerSetConfigValues, answer);
        if (answer == testsupport::FakeManagerServer::Silent) {
            ecu->setCommandTimeouts(boost::posix_time::milliseconds(300), boost::posix_time::milliseconds(300));
        }
        QTest::mouseClick(button(*dialog, "Apply temporarily"), Qt::LeftButton);
        ASSERT_FALSE(boxes->boxes.empty());
        EXPECT_EQ(boxes->boxes.back().title, "Apply not successful.");
        // Emptied so that the next round has to produce a box of its own.
        boxes->boxes.clear();
    }
    // The dialog holds a pointer to the ecu, so it goes before the device is shut down.
    dialog.reset();
    ecu->callShutdown();
}

} // namespace
