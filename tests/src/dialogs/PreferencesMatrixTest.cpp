// The layer-echo matrix of the preferences window, driven by mouse clicks on
// the real boxes, and pictures of the window's eight tabs.
#include "dialogs/Preferences.hpp"
#include "ui_preferences.h"
#include "ShotFile.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// One user step and the matrix after it: the layer-echo mask (bit 4 x layer
// + echo), the row boxes of layers 1 to 8, the column boxes of echoes 1 to 4
// and the all box, as '0' unchecked, '1' partially checked, '2' checked.
struct MatrixStep
{
    const char* action; // "L2": row box, "E1": column box, "A": all box, "L3E2": a matrix box, "deinterlace", "none"
    // One hex digit per layer, with layer 1 in the lowest: L3E2 is bit 4 x 2 + 1 = 9, or 0x200,
    // and the whole of layer 2 is 0xF0.
    std::uint32_t mask;
    // Reads left to right from layer 1, the reverse of the hex mask: layer 2 full is 0x000000F0
    // there but "02000000" here.
    const char* rows;
    // Judged over the layers in use only, four or eight: the mask 0x0000FFFF gives "2222" with
    // four layers and "1111" once eight are in use.
    const char* columns;
    char all;
    bool upperPartShown;
};

// The steps of a case run in order on one window, so each expected state builds on the clicks
// before it.
struct MatrixCase
{
    const char* name;
    std::vector<MatrixStep> steps;
};

// Each case starts from an empty matrix that has just been enabled. Row boxes of layers 5 to 8 are
// not refreshed while hidden: "E1" sets 0x11111111 but the rows read "11110000" until
// "deinterlace" brings them up to date. In the other direction, "none" leaves the bits 0x008F0000
// and their row boxes alone, while the columns and the all box drop to unchecked because layers 1
// to 4 are empty. A click on a partial summary box completes it; the next click clears it.
const MatrixCase kMatrixCases[] = {
    {"row box on and off again",
     {{"L2", 0x000000F0, "02000000", "1111", '1', false}, {"L2", 0, "00000000", "0000", '0', false}}},
    {"partial row completed by its row box",
     {{"L3E1", 0x00000100, "00100000", "1000", '1', false},
      {"L3E2", 0x00000300, "00100000", "1100", '1', false},
      {"L3", 0x00000F00, "00200000", "1111", '1', false},
      {"L3", 0, "00000000", "0000", '0', false}}},
    {"column box sets the hidden layers too",
     {{"E1", 0x11111111, "11110000", "2000", '1', false},
      {"deinterlace", 0x11111111, "11111111", "2000", '1', true},
      {"E1", 0, "00000000", "0000", '0', true}}},
    {"four layers full, then eight in use",
     {{"L1", 0x0000000F, "20000000", "1111", '1', false},
      {"L2", 0x000000FF, "22000000", "1111", '1', false},
      {"L3", 0x00000FFF, "22200000", "1111", '1', false},
      {"L4", 0x0000FFFF, "22220000", "2222", '2', false},
      {"deinterlace", 0x0000FFFF, "22220000", "1111", '1', true},
      {"L8", 0xF000FFFF, "22220002", "1111", '1', true}}},
    {"all box from partial to checked and back",
     {{"L1E1", 0x00000001, "10000000", "1000", '1', false},
      {"A", 0xFFFFFFFF, "22220000", "2222", '2', false},
      {"A", 0, "00000000", "0000", '0', false},
      {"A", 0xFFFFFFFF, "22220000", "2222", '2', false},
      {"deinterlace", 0xFFFFFFFF, "22222222", "2222", '2', true}}},
    {"upper layers follow the method both ways",
     {{"deinterlace", 0, "00000000", "0000", '0', true},
      {"L5", 0x000F0000, "00002000", "1111", '1', true},
      {"L6E4", 0x008F0000, "00002100", "1111", '1', true},
      {"none", 0x008F0000, "00002100", "0000", '0', false}}},
};

// Holds one live window per test and turns the short action names of the table into real clicks,
// then reads the boxes back as a mask and strings for comparison.
class PreferencesMatrixTest : public ::testing::Test
{
protected:
    std::unique_ptr<Preferences> m_window;
    // Non-owning, like m_uiPtr; both go stale when m_window is replaced, so newWindow() sets all
    // three together.
    Preferences* m_prefsPtr = nullptr;
    Ui_Preferences* m_uiPtr = nullptr;

    void SetUp() override { newWindow(); }

    // Also called in mid-test to get fresh state. It returns void because the ASSERT macros
    // require that.
    void newWindow()
    {
        // The new window is built before the assignment destroys the old one, so two exist for a
        // moment.
        m_window = std::make_unique<Preferences>(nullptr);
        m_prefsPtr = m_window.get();
        m_uiPtr = m_window->getUi();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // The matrix is on tab 1, and widgets on a page that is not current are not visible, so
        // clickBox() would refuse them.
        m_uiPtr->tabWidget->setCurrentIndex(1);
    }

    Preferences& prefs() const { return *m_prefsPtr; }
    Ui_Preferences& ui() const { return *m_uiPtr; }

    // Finds hidden boxes as well, which lets mask() and rows() read layers 5 to 8 at any time.
    QCheckBox* box(const QString& name) const
    {
        auto* found = prefs().findChild<QCheckBox*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // A failed assertion here leaves only this function; the calling test records the failure and
    // carries on.
    static void clickBox(QCheckBox* box)
    {
        ASSERT_TRUE(box->isVisible()) << box->objectName().toStdString() << " cannot be clicked";
        QStyleOptionButton opt;
        opt.initFrom(box);
        // Aims at the indicator itself, since the centre of a wide box may lie beyond its text,
        // where a click does not toggle it.
        const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
        QTest::mouseClick(box, Qt::LeftButton, {}, r.center());
    }

    void setMethod(int index)
    {
        // The window reacts to the change of the current item.
        ui().scansDeinterlaceMethod->setCurrentIndex(index);
    }

    // The exact words are tested before the prefix "E". "E1" becomes scansLayerCheckLAE1, while
    // "L2" and "L3E2" are appended whole, giving scansLayerCheckL2 and scansLayerCheckL3E2.
    void act(const QString& action)
    {
        if (action == "deinterlace")
            setMethod(1);
        else if (action == "none")
            setMethod(0);
        else if (action == "A")
            clickBox(ui().scansLayerCheckLAEA);
        else if (action.startsWith('E'))
            clickBox(box("scansLayerCheckLAE" + action.mid(1)));
        else
            clickBox(box("scansLayerCheck" + action));
    }

    std::uint32_t mask() const
    {
        std::uint32_t bits = 0;
        for (int l = 0; l < 8; ++l)
            for (int e = 0; e < 4; ++e)
                if (box(QString("scansLayerCheckL%1E%2").arg(l + 1).arg(e + 1))->isChecked())
                    bits |= 1u << (4 * l + e);
        return bits;
    }

    // Relies on the Qt::CheckState values: unchecked 0, partially checked 1, checked 2.
    static char state(const QCheckBox* b) { return static_cast<char>('0' + static_cast<int>(b->checkState())); }

    std::string rows() const
    {
        std::string s;
        for (int l = 1; l <= 8; ++l)
            s += state(box(QString("scansLayerCheckL%1").arg(l)));
        return s;
    }

    std::string columns() const
    {
        std::string s;
        for (int e = 1; e <= 4; ++e)
            s += state(box(QString("scansLayerCheckLAE%1").arg(e)));
        return s;
    }
};

// The upper layers are tested with isHidden(), which looks at the widget's own flag; isVisible()
// would be false anyway while the enclosing matrix is hidden.
TEST_F(PreferencesMatrixTest, NewWindowMatrixOffAndHidden)
{
    EXPECT_FALSE(ui().scansEnableLayerEchoMatrix->isChecked());
    EXPECT_FALSE(ui().scansLayerEchoMatrix->isVisible());
    EXPECT_FALSE(ui().generalLangCombo->isVisible());
    EXPECT_FALSE(ui().generalLangLabel->isVisibleTo(&prefs()));
    EXPECT_FALSE(ui().movieCodecCombo->isEnabled());
    EXPECT_FALSE(ui().movieLogoPosCombo->isEnabled());
    EXPECT_EQ(ui().availableGroupsList->model()->rowCount(), 0);
    EXPECT_EQ(ui().shownGroupsList->model()->columnCount(), 1);
    EXPECT_EQ(prefs().getLayerCount(), 4);
    EXPECT_EQ(prefs().getEchoCount(), 4);
    EXPECT_FALSE(prefs().isDeinterlaced());
    // Until the first change the upper layers stay shown, whatever the method.
    EXPECT_FALSE(ui().scansLayer5To8->isHidden());
}

TEST_F(PreferencesMatrixTest, ClicksKeepTheSummariesTrue)
{
    for (const auto& c : kMatrixCases) {
        SCOPED_TRACE(c.name);
        newWindow();
        clickBox(ui().scansEnableLayerEchoMatrix);
        ASSERT_TRUE(ui().scansLayerEchoMatrix->isVisible());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const MatrixStep& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + " " + step.action);
            // Created anew for each step, after the enabling click, so it counts this action
            // alone. Even a column click that sets eight boxes must announce a single change.
            QSignalSpy changed(&prefs(), &Preferences::sig_settingsChanged);
            act(step.action);
            EXPECT_EQ(mask(), step.mask) << std::hex << mask();
            EXPECT_EQ(rows(), step.rows);
            EXPECT_EQ(columns(), step.columns);
            EXPECT_EQ(state(ui().scansLayerCheckLAEA), step.all);
            EXPECT_EQ(ui().scansLayer5To8->isVisible(), step.upperPartShown);
            EXPECT_EQ(changed.count(), 1) << "one change announced";
        }
    }
}

TEST_F(PreferencesMatrixTest, RowOperationsIgnoreIndexesOutOfRange)
{
    // The first argument picks layers (true, indexes 0 to 7) or echoes (false, indexes 0 to 3), so
    // 8 and 4 are each the first index past the end.
    prefs().setCheckedInRow(true, 8, true);
    prefs().setCheckedInRow(false, 4, true);
    EXPECT_EQ(mask(), 0u);
    QSignalSpy changed(&prefs(), &Preferences::sig_settingsChanged);
    prefs().sl_tristateBoxesClicked(false, 4);
    prefs().sl_tristateBoxesClicked(true, 8);
    prefs().sl_tristateBoxesClicked(true, -1);
    EXPECT_EQ(mask(), 0u);
    EXPECT_EQ(changed.count(), 0);
    prefs().setCheckedInRow(false, 3, true);
    // Echo 4 is bit 3 of every layer's digit, hence 8 eight times, hidden layers included.
    EXPECT_EQ(mask(), 0x88888888u);
}

TEST_F(PreferencesMatrixTest, EnableBoxShowsTheMatrixAndClosingIsAnnounced)
{
    QSignalSpy changed(&prefs(), &Preferences::sig_settingsChanged);
    clickBox(ui().scansEnableLayerEchoMatrix);
    EXPECT_TRUE(ui().scansLayerEchoMatrix->isVisible());
    EXPECT_EQ(changed.count(), 1);
    // The first change aligns the upper layers with the method "None".
    EXPECT_FALSE(ui().scansLayer5To8->isVisible());
    clickBox(ui().scansEnableLayerEchoMatrix);
    EXPECT_FALSE(ui().scansLayerEchoMatrix->isVisible());
    EXPECT_EQ(changed.count(), 2);

    QSignalSpy closing(&prefs(), &Preferences::sig_closing);
    // Closing only hides the window, as m_window still owns it, so it can be shown again below.
    prefs().close();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(prefs().isVisible());
    prefs().show();
    EXPECT_FALSE(ui().scansEnableLayerEchoMatrix->isChecked()) << "states kept";
}

TEST_F(PreferencesMatrixTest, AnyGroupBoxTurnsDebugElementsOn)
{
    QSignalSpy debug(&prefs(), &Preferences::sig_debugElementsChecked);
    ui().tabWidget->setCurrentIndex(6);
    clickBox(ui().logAnyGroupCheck);
    clickBox(ui().logAnyGroupCheck);
    // Two clicks yield one signal, carrying true: the other click announces nothing, not even
    // false.
    ASSERT_EQ(debug.count(), 1);
    EXPECT_TRUE(debug.front().front().toBool());
}

TEST_F(PreferencesMatrixTest, PicturesOfTheEightTabs)
{
    const QColor swatch(200, 40, 160);
    QPalette palette;
    palette.setColor(QPalette::Window, swatch);
    // Set before any picture is taken, so that the pixel check on tab 0 has a known colour to
    // find.
    ui().scansBgColorLabel->setPalette(palette);
    for (int tab = 0; tab < 8; ++tab) {
        SCOPED_TRACE(tab);
        ui().tabWidget->setCurrentIndex(tab);
        if (tab == 1) {
            const QImage before = prefs().grab().toImage();
            EXPECT_FALSE(ui().scansLayerEchoMatrix->isVisible());
            clickBox(ui().scansEnableLayerEchoMatrix);
            ASSERT_TRUE(ui().scansLayerEchoMatrix->isVisible());
            // Lets pending events run, so the layout has settled before the second picture and
            // before the area is measured.
            QTest::qWait(0);
            const QImage after = prefs().grab().toImage();
            const QRect area(ui().scansLayerEchoMatrix->mapTo(&prefs(), QPoint(0, 0)), ui().scansLayerEchoMatrix->size());
            EXPECT_NE(before.copy(area), after.copy(area)) << "the matrix group appears once enabled";
        }
        const QImage image = prefs().grab().toImage();
        image.save(testsupport::shotPath(QStringLiteral("prefs-tab-%1").arg(tab)));
        if (tab == 0) {
            const QPoint centre = ui().scansBgColorLabel->mapTo(&prefs(), ui().scansBgColorLabel->rect().center());
            // The grabbed image is in device pixels, so widget coordinates are scaled: at ratio 2,
            // (10, 20) is read at (20, 40).
            EXPECT_EQ(image.pixelColor(centre * image.devicePixelRatio()), swatch);
            const QPoint grid = ui().scansGridColorLabel->mapTo(&prefs(), ui().scansGridColorLabel->rect().center());
            // The grid label serves as a control: the swatch must show on the one label it was
            // given to.
            EXPECT_NE(image.pixelColor(grid * image.devicePixelRatio()), swatch);
        }
    }
    // The eight-layer matrix, with its fixed-position upper part.
    ui().tabWidget->setCurrentIndex(1);
    // Depends on the loop having left the matrix enabled on tab 1; the method change then shows
    // layers 5 to 8.
    setMethod(1);
    clickBox(ui().scansLayerCheckLAE2);
    ASSERT_TRUE(ui().scansLayer5To8->isVisible());
    prefs().grab().save(testsupport::shotPath(QStringLiteral("prefs-matrix-8-layers")));
}

} // namespace
