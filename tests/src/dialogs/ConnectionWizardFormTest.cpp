// The connection wizard's designer form: its 60 members in their order, where
// each one sits, its texts, masks and states, and the keyboard behaviour of
// the masks and the default button.
#include "dialogs/ConnectionWizard.hpp"
#include "ui_connectionwizard.h"

#include "support/FakeNetscanDevice.hpp"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace {

// One member of the form. `in` is the layout (or, for a layout set on a
// widget, that widget; for a page, the tab widget) that holds it; a box
// layout's item has row = its index and col = -1.
struct WizardFormRow
{
    const char* name; // "" for a spacer
    const char* cls;
    const char* in;
    // A grid row or a box index when not negative; kOnWidget or kPage turns the entry into another
    // kind, which the test checks along a different path.
    int row;
    // For a page this holds the tab index, because `row` is taken by kPage: TabIP has 1 here.
    int col;
    const char* text; // nullptr: not checked (no text)
    // Written as in the form, with the blank character after the semicolon; compared for line
    // edits only.
    const char* mask;
    // Compared for widgets only, so layouts and spacers just carry true.
    bool enabled;
};

// Both markers are negative, so they cannot be mistaken for a real grid row or box index.
constexpr int kOnWidget = -2; // a layout set on the widget `in`
constexpr int kPage = -3;     // a page of the tab widget `in`, `row` its index

// The order matters: entry i is compared with the i-th pointer of Ui_ConnectionWizard. An element
// added to the form needs its entry at the same position as its member, and the count of 60 raised
// in the assertions.
const WizardFormRow kWizardForm[] = {
    {"horizontalLayout", "QHBoxLayout", "ConnectionWizard", kOnWidget, 0, nullptr, "", true},
    {"WizardTabWidget", "QTabWidget", "horizontalLayout", 0, -1, nullptr, "", true},
    {"TabScan", "QWidget", "WizardTabWidget", kPage, 0, "Scan", "", true},
    {"verticalLayout", "QVBoxLayout", "TabScan", kOnWidget, 0, nullptr, "", true},
    {"tableView", "QTableView", "verticalLayout", 0, -1, nullptr, "", true},
    {"gridLayout", "QGridLayout", "verticalLayout", 1, -1, nullptr, "", true},
    {"labelDeviceType", "QLabel", "gridLayout", 0, 1, "<DeviceType>", "", true},
    {"label", "QLabel", "gridLayout", 0, 0, "Device Type:", "", true},
    {"label_3", "QLabel", "gridLayout", 1, 0, "Serial Number:", "", true},
    {"labelSN", "QLabel", "gridLayout", 1, 1, "<SerialNumber>", "", true},
    {"labelFW", "QLabel", "gridLayout", 2, 1, "<FWVersion>", "", true},
    {"label_4", "QLabel", "gridLayout", 2, 0, "FW Version: ", "", true},
    {"label_2", "QLabel", "gridLayout", 0, 3, "IP Address:", "", true},
    {"label_5", "QLabel", "gridLayout", 2, 3, "Net Mask:", "", true},
    {"lineEditCurrentIP", "QLineEdit", "gridLayout", 0, 4, "000.000.000.000", "", false},
    {"lineEditCurrentNetmask", "QLineEdit", "gridLayout", 2, 4, "255.255.255.0", "", false},
    {"lineEditNewIP", "QLineEdit", "gridLayout", 0, 7, "...", "000.000.000.000; ", true},
    {"label_7", "QLabel", "gridLayout", 0, 6, "New IP:", "", true},
    {"label_9", "QLabel", "gridLayout", 2, 6, "New Mask:", "", true},
    {"lineEditNewMask", "QLineEdit", "gridLayout", 2, 7, "...", "000.000.000.000; ", true},
    {"lineEditNewPort", "QLineEdit", "gridLayout", 1, 7, "12002", "00000; ", true},
    {"lineEditCurrentPort", "QLineEdit", "gridLayout", 1, 4, "", "", false},
    {"label_10", "QLabel", "gridLayout", 3, 0, "MAC Address:", "", true},
    {"labelMAC", "QLabel", "gridLayout", 3, 1, "<MAC>", "", true},
    {"", "QSpacerItem", "gridLayout", 3, 2, nullptr, "", true},
    {"", "QSpacerItem", "gridLayout", 3, 5, nullptr, "", true},
    {"pushButtonChangeIP", "QPushButton", "gridLayout", 3, 7, "Change", "", false},
    {"label_8", "QLabel", "gridLayout", 1, 6, "New Port:", "", true},
    {"label_6", "QLabel", "gridLayout", 1, 3, "Port:", "", true},
    {"horizontalLayout_3", "QHBoxLayout", "verticalLayout", 2, -1, nullptr, "", true},
    {"pushButtonScan", "QPushButton", "horizontalLayout_3", 0, -1, "Scan", "", true},
    {"labelStatus", "QLabel", "horizontalLayout_3", 1, -1, "Current Status", "", true},
    {"", "QSpacerItem", "horizontalLayout_3", 2, -1, nullptr, "", true},
    {"pushButtonConnect", "QPushButton", "horizontalLayout_3", 3, -1, "Connect", "", false},
    {"pushButton", "QPushButton", "horizontalLayout_3", 4, -1, "Close", "", true},
    {"TabIP", "QWidget", "WizardTabWidget", kPage, 1, "Change IP config", "", true},
    {"verticalLayout_2", "QVBoxLayout", "TabIP", kOnWidget, 0, nullptr, "", true},
    {"horizontalLayout_4", "QHBoxLayout", "verticalLayout_2", 0, -1, nullptr, "", true},
    {"verticalLayout_4", "QVBoxLayout", "horizontalLayout_4", 0, -1, nullptr, "", true},
    {"label_35", "QLabel", "verticalLayout_4", 0, -1, "Configuration to set to device:", "", true},
    {"frame_2", "QFrame", "verticalLayout_4", 1, -1, nullptr, "", true},
    {"gridLayout_5", "QGridLayout", "frame_2", kOnWidget, 0, nullptr, "", true},
    {"label_33", "QLabel", "gridLayout_5", 3, 0, "IP:", "", true},
    {"lineEditIP_IP", "QLineEdit", "gridLayout_5", 3, 1, "...", "000.000.000.000; ", false},
    {"label_32", "QLabel", "gridLayout_5", 3, 2, "Port:", "", true},
    {"lineEditPort_IP", "QLineEdit", "gridLayout_5", 3, 3, "12002", "00000; ", false},
    {"label_34", "QLabel", "gridLayout_5", 4, 0, "Net mask:", "", true},
    {"lineEditMask_IP", "QLineEdit", "gridLayout_5", 4, 1, "...", "000.000.000.000; ", false},
    {"label_11", "QLabel", "gridLayout_5", 0, 0, "Device Type:", "", true},
    {"labelDeviceType_IP", "QLabel", "gridLayout_5", 0, 1, "<DeviceType>", "", true},
    {"label_36", "QLabel", "gridLayout_5", 1, 0, "Serial Number:", "", true},
    {"labelSN_IP", "QLabel", "gridLayout_5", 1, 1, "<SerialNumber>", "", true},
    {"label_37", "QLabel", "gridLayout_5", 2, 0, "FW Version:", "", true},
    {"labelFW_IP", "QLabel", "gridLayout_5", 2, 1, "<FWVersion>", "", true},
    {"", "QSpacerItem", "verticalLayout_4", 2, -1, nullptr, "", true},
    {"textEditIPProgress", "QTextEdit", "horizontalLayout_4", 1, -1, nullptr, "", true},
    {"frame", "QFrame", "verticalLayout_2", 1, -1, nullptr, "", true},
    {"horizontalLayout_2", "QHBoxLayout", "frame", kOnWidget, 0, nullptr, "", true},
    {"", "QSpacerItem", "horizontalLayout_2", 0, -1, nullptr, "", true},
    {"pushButtonIPCancel", "QPushButton", "horizontalLayout_2", 1, -1, "Cancel", "", true},
};

// Standard layout puts the first member at the address of the struct and the later ones after it
// in declaration order. The test's view of the struct as an array of pointers rests on this.
static_assert(std::is_standard_layout_v<Ui_ConnectionWizard>);
// With exactly 60 pointers' worth of bytes there is no room for another member or for padding, so
// index i reaches member i. A form that gains or loses an element stops the build here.
static_assert(sizeof(Ui_ConnectionWizard) == 60 * sizeof(void*), "one pointer member per widget, layout and spacer");

// The layout item of `layout` that is `object` (a widget or a layout) or the
// spacer `spacer`; its index, or -1.
int wizardItemIndex(QLayout* layout, QObject* object, QSpacerItem* spacer)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // The null checks are needed because an item returns null for the kinds it is not. Looking
        // for a spacer in horizontalLayout_3 without them, the null `object` would equal the null
        // `layout()` of the button at index 0 and give a false match.
        if ((spacer != nullptr && item->spacerItem() == spacer) ||
            (object != nullptr && (item->widget() == object || item->layout() == object))) {
            return i;
        }
    }
    // Callers assert that the index is not negative before they use it on the layout.
    return -1;
}

// Sets up a fresh form on a plain QWidget for each test. No ConnectionWizard is built, so what the
// tests see comes from the designer form alone. The pointers in `m_ui` refer to children that
// `m_widget` owns.
class ConnectionWizardFormTest : public ::testing::Test
{
protected:
    void SetUp() override { m_ui.setupUi(&m_widget); }

    QWidget m_widget;
    Ui_ConnectionWizard m_ui;
};

} // namespace

TEST_F(ConnectionWizardFormTest, TheSixtyMembersInOrderWithPlaceTextMaskAndState)
{
    // Reads the struct as an array of 60 untyped pointers; the two static assertions above the
    // fixture are what make this work.
    void* const* members = reinterpret_cast<void* const*>(&m_ui);
    // Checked before the loop, since the loop uses the table's size to index the members.
    ASSERT_EQ(std::size(kWizardForm), 60u);
    for (std::size_t i = 0; i < std::size(kWizardForm); ++i) {
        const WizardFormRow& row = kWizardForm[i];
        SCOPED_TRACE(std::to_string(i + 1) + " " + row.name + " in " + row.in);
        const QString container = QString::fromLatin1(row.in);
        // `findChild` looks at descendants, not at the widget it is called on, so the outermost
        // widget has to be picked by hand.
        QObject* holder = container == "ConnectionWizard" ? &m_widget
                                                          : m_widget.findChild<QObject*>(container);
        ASSERT_NE(holder, nullptr);

        if (std::string(row.cls) == "QSpacerItem") {
            // A spacer is no QObject and has no name to look up, so its position in the struct is
            // the one way to reach it. The pointer is merely compared until it is found in the
            // layout, and is used as a spacer after that.
            auto* spacer = static_cast<QSpacerItem*>(members[i]);
            auto* layout = qobject_cast<QLayout*>(holder);
            ASSERT_NE(layout, nullptr);
            const int index = wizardItemIndex(layout, nullptr, spacer);
            ASSERT_GE(index, 0) << "the spacer is not in its layout";
            if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
                int r = 0, c = 0, rs = 0, cs = 0;
                grid->getItemPosition(index, &r, &c, &rs, &cs);
                EXPECT_EQ(std::make_pair(r, c), std::make_pair(row.row, row.col));
            } else {
                EXPECT_EQ(index, row.row);
            }
            // The spacer in verticalLayout_4 is the one that pushes vertically; it swaps both the
            // size hint, 20x40 for 40x20, and the two policies.
            const bool horizontal = row.in != std::string("verticalLayout_4");
            EXPECT_EQ(spacer->sizeHint(), horizontal ? QSize(40, 20) : QSize(20, 40));
            EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(),
                      horizontal ? QSizePolicy::Expanding : QSizePolicy::Minimum);
            EXPECT_EQ(spacer->sizePolicy().verticalPolicy(),
                      horizontal ? QSizePolicy::Minimum : QSizePolicy::Expanding);
            // The remaining checks need an object name and a meta object, which a spacer lacks.
            continue;
        }

        QObject* object = m_widget.findChild<QObject*>(QString::fromLatin1(row.name));
        ASSERT_NE(object, nullptr);
        // The object was found by name and the pointer by position, so both must agree. Comparing
        // plain addresses works because QObject is the first base of both QWidget and QLayout.
        EXPECT_EQ(members[i], static_cast<void*>(object)) << "member out of order";
        // The exact class name is compared, so a subclass put in place of the listed class fails
        // too.
        EXPECT_STREQ(object->metaObject()->className(), row.cls);

        if (row.row == kOnWidget) {
            auto* widget = qobject_cast<QWidget*>(holder);
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->layout(), object);
        } else if (row.row == kPage) {
            auto* tabs = qobject_cast<QTabWidget*>(holder);
            ASSERT_NE(tabs, nullptr);
            // The page index comes from `col`, see WizardFormRow.
            EXPECT_EQ(tabs->widget(row.col), object);
            EXPECT_EQ(tabs->tabText(row.col), QString::fromUtf8(row.text));
            // A tab widget keeps its pages in an inner stacked widget, which becomes their parent
            // in place of the tab widget itself.
            EXPECT_EQ(object->parent(), tabs->findChild<QStackedWidget*>());
        } else {
            auto* layout = qobject_cast<QLayout*>(holder);
            ASSERT_NE(layout, nullptr);
            const int index = wizardItemIndex(layout, object, nullptr);
            ASSERT_GE(index, 0) << "not in its layout";
            if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
                int r = 0, c = 0, rs = 0, cs = 0;
                grid->getItemPosition(index, &r, &c, &rs, &cs);
                EXPECT_EQ(std::make_pair(r, c), std::make_pair(row.row, row.col));
                // The table has no field for spans: a form element covering more than one cell
                // would need one.
                EXPECT_EQ(std::make_pair(rs, cs), std::make_pair(1, 1));
            } else {
                EXPECT_EQ(index, row.row);
                // An empty alignment means the item fills the space its box gives it.
                EXPECT_EQ(layout->itemAt(index)->alignment(), Qt::Alignment());
            }
        }

        if (auto* widget = qobject_cast<QWidget*>(object)) {
            // `isEnabled` is also false when a parent is disabled, so this checks the parents'
            // state along with the widget's own.
            EXPECT_EQ(widget->isEnabled(), row.enabled);
        }
        if (auto* label = qobject_cast<QLabel*>(object)) {
            EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
        } else if (auto* edit = qobject_cast<QLineEdit*>(object)) {
            EXPECT_EQ(edit->text(), QString::fromUtf8(row.text));
            // Qt gives a mask back without its blank when that is the
            // default blank, a space.
            QString mask = QString::fromUtf8(row.mask);
            mask.remove(QStringLiteral("; "));
            EXPECT_EQ(edit->inputMask(), mask);
        } else if (auto* button = qobject_cast<QPushButton*>(object)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(row.text));
        }
    }
}

TEST_F(ConnectionWizardFormTest, WindowHeadingTableAndButtons)
{
    EXPECT_EQ(m_widget.objectName(), "ConnectionWizard");
    EXPECT_EQ(m_widget.windowTitle(), "Connection Wizard");
    EXPECT_EQ(m_widget.size(), QSize(831, 473));
    EXPECT_EQ(m_ui.WizardTabWidget->currentIndex(), 0);
    EXPECT_TRUE(m_ui.label_35->font().bold());

    // `setupUi` names the widget only if it has no name yet: `m_widget` got the form's name, while
    // this one must keep its own.
    QWidget named;
    named.setObjectName("kept");
    Ui_ConnectionWizard other;
    other.setupUi(&named);
    EXPECT_EQ(named.objectName(), "kept");

    QTableView* table = m_ui.tableView;
    EXPECT_EQ(table->minimumSize(), QSize(690, 0));
    EXPECT_EQ(table->font().pointSize(), 10);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(table->tabKeyNavigation());
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(table->showGrid());
    EXPECT_EQ(table->gridStyle(), Qt::DashLine);
    EXPECT_FALSE(table->isSortingEnabled());
    EXPECT_FALSE(table->wordWrap());
    EXPECT_FALSE(table->isCornerButtonEnabled());
    EXPECT_EQ(table->horizontalHeader()->defaultSectionSize(), 200);
    EXPECT_EQ(table->horizontalHeader()->minimumSectionSize(), 100);
    EXPECT_FALSE(table->horizontalHeader()->highlightSections());
    EXPECT_FALSE(table->horizontalHeader()->cascadingSectionResizes());
    EXPECT_FALSE(table->horizontalHeader()->stretchLastSection());
    // `isHidden` reports the header's own setting. `isVisible` would be false for it in any case,
    // as the window has not been shown yet.
    EXPECT_TRUE(table->verticalHeader()->isHidden());

    // Connect is made the default button explicitly and takes no part in automatic defaults, so
    // focus on it plays no role in this. ConnectionWizardKeysTest shows the effect on the Return
    // key.
    EXPECT_TRUE(m_ui.pushButtonConnect->isDefault());
    EXPECT_FALSE(m_ui.pushButtonConnect->autoDefault());
    EXPECT_TRUE(m_ui.textEditIPProgress->isReadOnly());
    EXPECT_FALSE(m_ui.textEditIPProgress->isUndoRedoEnabled());
    for (QFrame* frame : {m_ui.frame, m_ui.frame_2}) {
        EXPECT_EQ(frame->frameShape(), QFrame::NoFrame);
        EXPECT_EQ(frame->frameShadow(), QFrame::Raised);
    }
    // Equal minimum and maximum fix the width at 75.
    EXPECT_EQ(m_ui.lineEditNewPort->minimumWidth(), 75);
    EXPECT_EQ(m_ui.lineEditNewPort->maximumWidth(), 75);
    EXPECT_EQ(m_ui.lineEditIP_IP->maximumWidth(), 120);
    EXPECT_EQ(m_ui.gridLayout->horizontalSpacing(), 16);
    EXPECT_EQ(m_ui.gridLayout->verticalSpacing(), 12);
    EXPECT_EQ(m_ui.gridLayout->contentsMargins().bottom(), 0);
    EXPECT_EQ(m_ui.gridLayout_5->contentsMargins().left(), 0);
    EXPECT_EQ(m_ui.gridLayout_5->contentsMargins().top(), 6);
    EXPECT_TRUE(m_ui.labelSN->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(m_ui.label_32->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);

    // Only Close does anything by itself: it closes the window.
    m_widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_widget));
    // Scan has no connection in the bare form, so the click leaves the window open.
    QTest::mouseClick(m_ui.pushButtonScan, Qt::LeftButton);
    EXPECT_TRUE(m_widget.isVisible());
    QTest::mouseClick(m_ui.pushButton, Qt::LeftButton);
    EXPECT_FALSE(m_widget.isVisible());
}

TEST_F(ConnectionWizardFormTest, MasksTakeDottedAddressesAndRefuseLetters)
{
    m_widget.show();
    // `text` is what the field holds after `typed` was entered key by key into the emptied field.
    struct Case
    {
        QLineEdit* edit;
        const char* typed;
        const char* text;
    };
    // `text()` leaves out unfilled positions but keeps the separators, so an empty address reads
    // "...". In "1x2.3" the x is refused and the dot jumps to the next group, which gives
    // "12.3..". The port mask has five places, so the sixth digit of "654321" is dropped.
    const Case cases[] = {
        {m_ui.lineEditNewIP, "192.168.1.10", "192.168.1.10"},
        {m_ui.lineEditNewIP, "abc", "..."},
        {m_ui.lineEditNewIP, "1x2.3", "12.3.."},
        {m_ui.lineEditNewMask, "255.255.0.0", "255.255.0.0"},
        {m_ui.lineEditNewPort, "654321", "65432"},
        {m_ui.lineEditNewPort, "7a", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        c.edit->setFocus();
        c.edit->clear();
        // In a masked field the cursor position decides which place a digit fills, so typing has
        // to start at the first one.
        c.edit->setCursorPosition(0);
        QTest::keyClicks(c.edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(c.edit->text(), QString::fromLatin1(c.text));
    }
}

TEST(ConnectionWizardKeysTest, EnterPressesConnectOnlyOnceItIsEnabled)
{
    // Scans nothing that answers: a fake with no devices on loopback.
    testsupport::FakeNetscanDevice fake;
    ASSERT_TRUE(fake.ready()) << fake.why();
    ConnectionWizard::Options options;
    options.target = fake.loopbackTarget();
    // Kept short, since nothing will answer.
    options.scanTime = std::chrono::milliseconds(100);
    ConnectionWizard wizard(nullptr, nullptr, Qt::WindowFlags(), options);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    QSignalSpy requests(&wizard, &ConnectionWizard::sig_connectTo);
    // Without a selected device the default button is disabled: Return must neither request a
    // connection nor close the dialog.
    QTest::keyClick(&wizard, Qt::Key_Return);
    EXPECT_EQ(requests.count(), 0);
    EXPECT_TRUE(wizard.isVisible());

    testsupport::FakeNetscanDevice::Device device;
    device.type = "ZEL3";
    device.serial = "SN-KEYS";
    device.address = "127.0.0.1";
    device.portAPI = 12002;
    // Hands the device straight to the details, since the scan finds none. This enables Connect,
    // which the next Return then presses.
    wizard.showDetailIPconfig(testsupport::FakeNetscanDevice::config(device));
    ASSERT_TRUE(wizard.getUi().pushButtonConnect->isEnabled());
    QTest::keyClick(&wizard, Qt::Key_Return);
    ASSERT_EQ(requests.count(), 1);
    // The address is joined with the API port set above, the one a ZEL3 connects at.
    EXPECT_EQ(requests.front().at(0).toString(), "127.0.0.1:12002");
}
