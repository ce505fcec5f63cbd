// The preferences window over a settings store in a file the test makes: what
// an empty store shows and leaves, every key set by the user and read back
// from the file, the conversions between store and widgets, the layer-echo
// mask, the change handler, the log-group lists, the choosers and closing.
#include "FakePlayer.hpp"
#include "QtPrinters.hpp"
#include "ScriptedDialogs.hpp"
#include "common/ColorMapper.hpp"
#include "common/SaveFolder.hpp"
#include "common/SettingsKeys.hpp"
#include "dialogs/Preferences.hpp"
#include "shell/Player.hpp"
#include "ui_preferences.h"

#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/data/ScannerInfo.hpp"
#include "ShotFile.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

using testsupport::FakePlayer;
using testsupport::ScriptedDialogs;

// The store keeps the camera angles in radians while the widgets show degrees, so expected stored
// values go through this conversion. For example 65.54 degrees becomes about 1.1439.
double prefsRadians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

// The keys missing from `actual` and those it has in excess, as text.
std::string prefsKeyDifference(const std::set<std::string>& actual, const std::set<std::string>& expected)
{
    // The result is empty when both sets are equal, so a test compares it with "" and a failure
    // names the keys instead of printing two long sets. With {a, c} stored and {a, b} expected the
    // text is " -b +c".
    std::string text;
    for (const std::string& key : expected)
        if (actual.count(key) == 0)
            text += " -" + key;
    for (const std::string& key : actual)
        if (expected.count(key) == 0)
            text += " +" + key;
    return text;
}

// What a user sees of one widget, as text.
QString prefsShown(QWidget* w)
{
    // The casts are tried in turn and the first that fits decides. Check boxes, radio buttons and
    // group boxes share the texts "1" and "0", so one table can hold the expected state of widgets
    // of different kinds.
    if (auto* box = qobject_cast<QCheckBox*>(w))
        return box->isChecked() ? "1" : "0";
    if (auto* radio = qobject_cast<QRadioButton*>(w))
        return radio->isChecked() ? "1" : "0";
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->isChecked() ? "1" : "0";
    if (auto* spin = qobject_cast<QSpinBox*>(w))
        return QString::number(spin->value());
    // Printed with as many decimals as the box itself uses, so trailing zeros count: a frame rate
    // of 12.5 in a box with two decimals is "12.50".
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
        return QString::number(spin->value(), 'f', spin->decimals());
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    // The rows are joined in model order, so a comparison also checks the order of the groups. An
    // empty list gives "".
    if (auto* view = qobject_cast<QListView*>(w)) {
        QStringList rows;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            rows << view->model()->index(row, 0).data().toString();
        return rows.join('|');
    }
    // A label is read as a colour swatch: what counts is the window colour of its palette as
    // "#rrggbb", not its text.
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->palette().color(QPalette::Window).name();
    // Reached for a null pointer too, since qobject_cast passes null through. No expected value in
    // this file is "?", so a widget of another kind fails its comparison instead of passing
    // unnoticed.
    return "?";
}

// Fixture with a store in a temporary directory, a fake player that owns the store, and the
// preferences window under test. SetUp makes no window: a test first puts its values into store()
// and then calls newWindow(), because the window reads the store while it is being built. The
// helpers below act through mouse and key events, so visibility, enabled state and signal
// connections are tested along with the values.
class PreferencesSettingsTest : public ::testing::Test
{
protected:
    // Declared first and so destroyed last: the directory is still there when the player and its
    // store go.
    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<FakePlayer> m_player;
    // Holds a plain pointer to the player, so it has to be destroyed before m_player is destroyed
    // or replaced.
    std::unique_ptr<Preferences> m_window;
    // Answers the choosers from queues that a test fills, colours and fileNames, and records each
    // opened dialog in boxes. An empty queue counts as the user cancelling.
    ScriptedDialogs::Guard m_dialogs;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath("workbench.ini");
        m_player = std::make_unique<FakePlayer>(m_file);
    }

    void TearDown() override
    {
        // The window goes before the player it points to. Both are gone before the members are
        // destroyed, so the dialog guard is still in place while they are torn down.
        m_window.reset();
        m_player.reset();
    }

    // Refers to the settings of the current player. A reference kept across a replacement of
    // m_player would dangle, so call this again each time.
    QSettings& store() const { return *m_player->getSettings(); }

    // A second store on the same file, as the next start finds it.
    std::unique_ptr<QSettings> reread() const
    {
        // QSettings writes its changes to the file with a delay. Without the sync a check could
        // pass or fail on a value that had not reached the file yet.
        store().sync();
        return std::make_unique<QSettings>(m_file, QSettings::IniFormat);
    }

    void newWindow()
    {
        // The old window is destroyed before the new one is built, so two windows never listen to
        // the same player. A repeated call in one test therefore acts like opening the preferences
        // anew.
        m_window.reset();
        m_window = std::make_unique<Preferences>(m_player.get(), nullptr, Qt::Tool);
        m_window->show();
        // Events sent to a window that is not exposed yet may find widgets without their final
        // geometry or visibility, and the click helpers assert visibility.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    Preferences& prefs() const { return *m_window; }
    // The generated form gives typed access to the widgets; widget() below finds the same ones by
    // object name for the tables that hold names as text.
    Ui_Preferences& ui() const { return *m_window->getUi(); }

    QWidget* widget(const char* name) const
    {
        auto* found = prefs().findChild<QWidget*>(QString::fromLatin1(name));
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions work only in functions that
        // return void. The name is printed, so a misspelt table row is easy to find.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Widgets on a tab page that is not current are not visible and would fail the visibility
    // checks of the helpers, so the page containing the widget is raised first. A widget outside
    // the tab widget changes nothing.
    void showTabOf(QWidget* w) const
    {
        for (int tab = 0; tab < ui().tabWidget->count(); ++tab)
            if (ui().tabWidget->widget(tab)->isAncestorOf(w))
                ui().tabWidget->setCurrentIndex(tab);
    }

    // Clicks on the box or circle itself. A check box in a layout can be much wider than its text,
    // and Qt ignores clicks beyond the indicator and label, so the centre of the widget may do
    // nothing.
    static void clickIndicator(QAbstractButton* button)
    {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
        QStyleOptionButton opt;
        opt.initFrom(button);
        const QStyle::SubElement indicator =
            qobject_cast<QRadioButton*>(button) ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator;
        // The style decides where the indicator is drawn, so its position is asked for rather than
        // assumed; the test then holds for other styles and font sizes.
        const QRect r = button->style()->subElementRect(indicator, &opt, button);
        QTest::mouseClick(button, Qt::LeftButton, {}, r.center());
    }

    // A user's click on a box, a radio button or a checkable group box.
    void click(const char* name) const
    {
        QWidget* w = widget(name);
        showTabOf(w);
        // The kinds need different events: check boxes and radio buttons a click on the indicator,
        // push buttons a click in their centre, and anything else is taken to be a checkable group
        // box.
        if (qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr) {
            clickIndicator(static_cast<QAbstractButton*>(w));
        } else if (qobject_cast<QPushButton*>(w) != nullptr) {
            ASSERT_TRUE(w->isVisible() && w->isEnabled()) << name;
            QTest::mouseClick(w, Qt::LeftButton);
        } else {
            ASSERT_TRUE(w->isVisible() && w->isEnabled()) << name;
            // The centre of a group box belongs to its content, so a mouse click there would not
            // toggle it. The space key does, as it does for a user working with the keyboard.
            QTest::keyClick(w, Qt::Key_Space);
        }
    }

    // Presses one key the given number of times, which steps a spin box or moves through a combo
    // box one item at a time. With times 0 it only raises the tab and checks that the widget can
    // be used.
    void keys(const char* name, Qt::Key key, int times) const
    {
        QWidget* w = widget(name);
        showTabOf(w);
        ASSERT_TRUE(w->isVisible() && w->isEnabled()) << name;
        for (int i = 0; i < times; ++i)
            QTest::keyClick(w, key);
    }

    void type(const char* name, const QString& text) const
    {
        QWidget* w = widget(name);
        showTabOf(w);
        ASSERT_TRUE(w->isVisible() && w->isEnabled()) << name;
        w->setFocus();
        // Selects the old text so that the typed text replaces it. Without this the new text would
        // be inserted into the stored or default one.
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w, text);
        // Return ends the editing, which makes a line edit emit its finishing signals as it does
        // for a user.
        QTest::keyClick(w, Qt::Key_Return);
    }

    void doubleClickGroup(QListView* list, const QString& group) const
    {
        showTabOf(list);
        // The case has to match, because "tracker" and "Tracker" are two groups. The search stops
        // at the first hit, so the size check below tells found from not found, not unique from
        // duplicate.
        const QModelIndexList found = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, group, 1,
                                                           Qt::MatchExactly | Qt::MatchCaseSensitive);
        ASSERT_EQ(found.size(), 1) << group.toStdString();
        ASSERT_TRUE(list->isEnabled());
        // visualRect is in viewport coordinates, which is why both clicks go to the viewport and
        // not to the list.
        const QPoint at = list->visualRect(found.front()).center();
        // The first click makes the row current, the second one is the double click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    // The keys currently in the store as sorted text. Entries of an array appear with their index,
    // which QSettings counts from 1 in the key, plus one size key: "view3d/showGroups/1/group" and
    // "view3d/showGroups/size".
    std::set<std::string> storedKeys() const
    {
        std::set<std::string> keys;
        for (const QString& key : store().allKeys())
            keys.insert(key.toStdString());
        return keys;
    }
};

// ---- an empty store

struct PrefsDefaultShown
{
    // Object name in the form, looked up by widget().
    const char* widget;
    // Text as prefsShown() gives it, so "1" means checked and numbers carry the decimals of their
    // box.
    const char* shown;
};

// What a window over an empty store shows. The texts are those of the widgets, not of the store:
// the default vertical opening angle of 0.895 rad appears as 51.28 degrees, and the layer mode as
// a checked radio button.
const PrefsDefaultShown kPrefsDefaults[] = {
    {"generalLangCombo", "German"},
    {"generalUnitsCombo", "Metric"},
    {"scansFontSizeSpin", "11"},
    {"scansBgColorLabel", "#000000"},
    {"scansGridColorLabel", "#a0a0a4"},
    {"generalGlobalView", "0"},
    {"generalShowLayerLegend", "0"},
    {"generalAbsTimestampCheck", "0"},
    {"generalShowTimestampsInWidgets", "0"},
    {"generalEnableSpeedWarningCheck", "0"},
    {"generalEnableScannerAngleLinesCheck", "0"},
    {"movieFolderEdit", ""},
    {"spinBoxFPS", "12.50"},
    {"scansPointSizeSpin", "4"},
    {"scansDeinterlaceMethod", "None"},
    {"hideTransparentEchoesCheck", "0"},
    {"scansEPW", "0"},
    {"scansEPWCombo", "Full"},
    {"scansAfterGlow", "0"},
    {"scansAfterGlowSize", "15"},
    {"scansValidCheck", "1"},
    {"scansRainCheck", "0"},
    {"scansDirtCheck", "0"},
    {"scansGroundCheck", "0"},
    {"scansBackgroundCheck", "0"},
    {"scansReflectorCheck", "0"},
    {"scansClutterCheck", "1"},
    {"scansLayerRadio", "1"},
    {"scansPreProcessingRadio", "0"},
    {"scansMirrorSideRadio", "0"},
    {"scansEnableLayerEchoMatrix", "0"},
    {"objectShowObjectBoxCheck", "0"},
    {"objectShowContourCheck", "0"},
    {"objectShowObjectBoxDirectionCheck", "0"},
    {"objectShowBoundingBoxCheck", "0"},
    {"objectShow3DModels", "0"},
    {"objectColorFromClassCheck", "0"},
    {"objectMinimumAgeSpin", "0"},
    {"objectVelocityVectCombo", "off"},
    {"objectsDeinterlaceMethod", "None"},
    {"objectShowVXCheck", "0"},
    {"objectShowAgeCheck", "0"},
    {"objectShowVAbsCheck", "0"},
    {"objectShowClassificationCheck", "0"},
    {"objectShowIdCheck", "0"},
    {"objectShowClassificationQualityCheck", "0"},
    {"objectShowVYCheck", "0"},
    {"objectFilterEnableCheck", "0"},
    {"objectFilterUnclassCheck", "1"},
    {"objectFilterUnknSmallCheck", "1"},
    {"objectFilterUnknBigCheck", "1"},
    {"objectFilterPedCheck", "1"},
    {"objectFilterBikeCheck", "1"},
    {"objectFilterCarCheck", "1"},
    {"objectFilterTruckCheck", "1"},
    {"objectFilterPylonCheck", "1"},
    {"objectFilterBeaconCheck", "1"},
    {"objectFilterGuardRailCheck", "1"},
    {"objectFilterConcreteBarrierCheck", "1"},
    {"extraCameraEnableCheck", "0"},
    {"extraCameraDeviceEdit", "/dev/video0"},
    {"extraCameraResolutionCombo", "640x480"},
    {"extraCameraHOpenAngleDoubleSpinBox", "65.24"},
    {"extraCameraVOpenAngleDoubleSpinBox", "51.28"},
    {"cameraMountingAngleYaw", "0.00"},
    {"cameraMountingAnglePitch", "0.00"},
    {"cameraMountingAngleRoll", "0.00"},
    {"cameraMountingOffsetX", "0.00"},
    {"cameraMountingOffsetY", "0.00"},
    {"cameraMountingOffsetZ", "0.00"},
    {"enableScanToVideoOverlay", "0"},
    {"useLiveCameraMounting", "0"},
    {"extraCANEnableCheck", "0"},
    {"extraCANDeviceEdit", "/dev/pcan0"},
    {"extraCANBaudRateCombo", "500 kBaud"},
    {"logAnyGroupCheck", "1"},
    {"availableGroupsList", ""},
    {"shownGroupsList", ""},
    {"showOccupancyGridCheck", "0"},
    {"showGroundMapCheck", "0"},
    {"showFreeSpaceMapCheck", "0"},
    {"labeledObjectsEnableCheck", "1"},
    {"segmentsEnableCheck", "0"},
    {"generalOsmFileNameEdit", ""},
};

TEST_F(PreferencesSettingsTest, EmptyStoreShowsTheDefaultsAndKeepsThreeKeys)
{
    newWindow();
    for (const PrefsDefaultShown& row : kPrefsDefaults) {
        // Adds the widget's name to a failure; without it the message would show only two short
        // texts such as "0" and "1".
        SCOPED_TRACE(row.widget);
        EXPECT_EQ(prefsShown(widget(row.widget)), row.shown);
    }
    // Classes are checked but cannot be changed while the filter is off.
    EXPECT_FALSE(ui().objectFilterCarCheck->isEnabled());
    // No movie folder stored: the field names the folder the shell then
    // uses, and nothing is stored in its place.
    EXPECT_EQ(ui().movieFolderEdit->placeholderText(), defaultMovieFolder());
    // Only these keys are in the store after a window has read an empty one. All other defaults
    // are shown but not stored, so a reader still takes them from the key table. Any further key
    // means that reading has triggered a write.
    EXPECT_EQ(storedKeys(), (std::set<std::string>{"view3d/backGroundColor", "view3d/gridColor",
                                               "view3d/scanLayerEchoMatrixEnabled"}));
    const auto file = reread();
    // Read through a second settings object after a sync, so the colours are checked as stored and
    // not only as shown.
    EXPECT_EQ(file->value("view3d/backGroundColor").value<QColor>(), QColor(Qt::black));
    EXPECT_EQ(file->value("view3d/gridColor").value<QColor>(), QColor(Qt::gray));
    EXPECT_EQ(file->value("view3d/scanLayerEchoMatrixEnabled").toString(), "0");
}

TEST_F(PreferencesSettingsTest, KeyTableGivesTypedDefaultsAndTheReadersDifferences)
{
    // The variants are compared with their type in mind: the number, the unsigned mask and the
    // boolean each have to come out of the table as the reader expects them.
    EXPECT_EQ(getSettingsDefault("view3d/scanPointSize"), QVariant(4));
    // All 32 bits set, although the window has only eleven class boxes. Once the window writes the
    // mask it shrinks to 2047, as the conversion table below shows.
    EXPECT_EQ(getSettingsDefault("view3d/objectFilterFlags"), QVariant(0xFFFFFFFFu));
    EXPECT_EQ(getSettingsDefault("view/showObject3DModel"), QVariant(false));
    EXPECT_EQ(getSettingsDefault("view3d/gridColor").value<QColor>(), QColor(Qt::gray));
    EXPECT_DOUBLE_EQ(getSettingsDefault("extraCamera/extraCameraVOpenAngle").toDouble(), 0.895);
    EXPECT_FALSE(getSettingsDefault("movieFps").isValid()) << "never read by the window";
    // A misspelt key is reported by an exception and does not fall back to some empty default.
    EXPECT_THROW(getSettingsKey("view3d/noSuchKey"), std::out_of_range);
    // Every reader takes the row's default and reading; these rows say more.
    for (const char* key : {"view3d/gridColor", "view/scan", "view3d/objectFilterFlags"})
        EXPECT_NE(getSettingsKey(key).readerDifference, nullptr) << key;
    for (const char* key : {"showSpeedWarning", "view3d/scanClutter", "view3d/scanLayerEchoMatrix"})
        EXPECT_EQ(getSettingsKey(key).readerDifference, nullptr) << key;
    std::set<std::string> keys;
    for (const SettingsKey& row : getSettingsKeys())
        EXPECT_TRUE(keys.insert(row.key).second) << "twice: " << row.key;
    // Has to be changed together with the table: a key added to it or taken away makes this fail
    // on purpose.
    EXPECT_EQ(keys.size(), 75u);
}

// ---- every key set by the user, stored, and shown again

enum class PrefsAction { Preset, Click, Up, Down, Type, Colour, File, Group };

// One user action and the value it should leave in the file. Steps run in table order against one
// window, so a step can rely on what the earlier ones have enabled.
struct PrefsUserStep
{
    const char* key; // null: a step that only enables others
    const char* widget;
    // Decides which of the next two fields counts: Up and Down use times, while Preset, Type,
    // Colour, File and Group use text. Click uses neither.
    PrefsAction action;
    int times;
    const char* text;
    QVariant stored; // as a second store on the file reads it; a double is compared as a number
    bool shownAgain; // false where a new window does not show the stored value
};

std::vector<PrefsUserStep> prefsUserSteps()
{
    using A = PrefsAction;
    // Order matters in several places. The object filter is enabled before its class boxes, the
    // matrix before its mask, and the any-group box is switched off before a group is moved. The
    // class boxes share one key: all eleven set give 2047, and clearing unclassified (bit 0, 1)
    // and car (bit 5, 32) leaves 2014. Number steps follow from the defaults: 12.50 plus two steps
    // of 0.5 is 13.5, and 65.24 plus three steps of 0.1 is 65.54.
    return {
        // General
        {"language", "generalLangCombo", A::Preset, 0, "English", "English", true},
        {"units", "generalUnitsCombo", A::Down, 1, "", "imperial", true},
        {"view3d/fontSize", "scansFontSizeSpin", A::Up, 3, "", "14", true},
        {"view3d/backGroundColor", "scansBgColorButton", A::Colour, 0, "#ff0000", QColor(Qt::red), true},
        {"view3d/gridColor", "scansGridColorButton", A::Colour, 0, "#0000ff", QColor(Qt::blue), true},
        {"general/globalView", "generalGlobalView", A::Click, 0, "", "1", true},
        {"view3d/showLayerLegend", "generalShowLayerLegend", A::Click, 0, "", "1", true},
        {"showAbsTimeStamps", "generalAbsTimestampCheck", A::Click, 0, "", "1", true},
        {"showTimestampsInWidgets", "generalShowTimestampsInWidgets", A::Click, 0, "", "1", true},
        {"showSpeedWarning", "generalEnableSpeedWarningCheck", A::Click, 0, "", "1", true},
        {"showScannerAngleLines", "generalEnableScannerAngleLinesCheck", A::Click, 0, "", "1", true},
        {"movieFolder", "movieFolderEdit", A::Type, 0, "/data/movies", "/data/movies", true},
        {"streetmap/tileSource", "streetMapTileSourceEdit", A::Type, 0, "http://127.0.0.1:9/${z}/${x}/${y}.png",
         "http://127.0.0.1:9/${z}/${x}/${y}.png", true},
        {"movieFps", "spinBoxFPS", A::Up, 2, "", 13.5, false},
        {"smoothVideoOnSave", nullptr, A::Preset, 0, "", "0", true},
        // Scans
        {"view3d/scanPointSize", "scansPointSizeSpin", A::Up, 2, "", "6", true},
        {"view/deinterlaceMethod", "scansDeinterlaceMethod", A::Down, 1, "", "Deinterlace", true},
        {"view3d/hideTransparentEchoes", "hideTransparentEchoesCheck", A::Click, 0, "", "1", true},
        {"view/scanEPW", "scansEPW", A::Click, 0, "", "1", true},
        {"view/scanEPW/mode", "scansEPWCombo", A::Down, 1, "", "half", true},
        {"view/scanAfterGlow", "scansAfterGlow", A::Click, 0, "", "1", true},
        {"view/scanAfterGlow/size", "scansAfterGlowSize", A::Up, 5, "", "20", true},
        {"view3d/scanValid", "scansValidCheck", A::Click, 0, "", "0", true},
        {"view3d/scanRain", "scansRainCheck", A::Click, 0, "", "1", true},
        {"view3d/scanDirt", "scansDirtCheck", A::Click, 0, "", "1", true},
        {"view3d/scanGround", "scansGroundCheck", A::Click, 0, "", "1", true},
        {"view3d/scanBackground", "scansBackgroundCheck", A::Click, 0, "", "1", true},
        {"view3d/scanReflector", "scansReflectorCheck", A::Click, 0, "", "1", true},
        {"view3d/scanClutter", "scansClutterCheck", A::Click, 0, "", "0", true},
        {"view/scan", "scansMirrorSideRadio", A::Click, 0, "", "mirrorside", true},
        {"view3d/scanLayerEchoMatrixEnabled", "scansEnableLayerEchoMatrix", A::Click, 0, "", "1", false},
        {"view3d/scanLayerEchoMatrix", "scansLayerCheckL8", A::Click, 0, "", "4026531840", false},
        // Objects
        {"view/objectBoxes", "objectShowObjectBoxCheck", A::Click, 0, "", "1", true},
        {"view/objectContours", "objectShowContourCheck", A::Click, 0, "", "1", true},
        {"view/objectBoxes/direction", "objectShowObjectBoxDirectionCheck", A::Click, 0, "", "1", true},
        {"view/objectBoundingBoxes", "objectShowBoundingBoxCheck", A::Click, 0, "", "1", true},
        {"view/showObject3DModel", "objectShow3DModels", A::Click, 0, "", "true", true},
        {"view3d/objectColorFromClassification", "objectColorFromClassCheck", A::Click, 0, "", "1", true},
        {"view/objectMinimumAge", "objectMinimumAgeSpin", A::Up, 7, "", "7", true},
        {"view/objectVelVectors", "objectVelocityVectCombo", A::Down, 2, "", "relative", true},
        {"viewobject/deinterlaceMethod", "objectsDeinterlaceMethod", A::Down, 1, "", "Last/Previous mirror side", true},
        {"view/objectAnnotationsVx", "objectShowVXCheck", A::Click, 0, "", "1", true},
        {"view/objectAnnotationsAge", "objectShowAgeCheck", A::Click, 0, "", "1", true},
        {"view/objectAnnotationsVAbs", "objectShowVAbsCheck", A::Click, 0, "", "1", true},
        {"view/objectAnnotationsClassification", "objectShowClassificationCheck", A::Click, 0, "", "1", true},
        {"view/objectAnnotationsId", "objectShowIdCheck", A::Click, 0, "", "1", true},
        {"view/objectAnnotationsClassificationQuality", "objectShowClassificationQualityCheck", A::Click, 0, "", "1",
         true},
        {"view/objectAnnotationsVy", "objectShowVYCheck", A::Click, 0, "", "1", true},
        {"view3d/enableObjectFilter", "objectFilterEnableCheck", A::Click, 0, "", "1", true},
        {nullptr, "objectFilterUnclassCheck", A::Click, 0, "", {}, true},
        {"view3d/objectFilterFlags", "objectFilterCarCheck", A::Click, 0, "", "2014", true},
        // Live Camera
        {"extraCamera/enable", "extraCameraEnableCheck", A::Click, 0, "", "1", true},
        {"extraCamera/device", "extraCameraDeviceEdit", A::Type, 0, "/dev/video2", "/dev/video2", true},
        {"extraCamera/resolution", "extraCameraResolutionCombo", A::Down, 1, "", "800x600", true},
        {"extraCamera/extraCameraHOpenAngle", "extraCameraHOpenAngleDoubleSpinBox", A::Up, 3, "", prefsRadians(65.54),
         true},
        {"extraCamera/extraCameraVOpenAngle", "extraCameraVOpenAngleDoubleSpinBox", A::Up, 2, "", prefsRadians(51.48),
         true},
        {"extraCamera/mountingAngleYaw", "cameraMountingAngleYaw", A::Up, 1, "", prefsRadians(0.1), true},
        {"extraCamera/mountingAnglePitch", "cameraMountingAnglePitch", A::Up, 2, "", prefsRadians(0.2), true},
        {"extraCamera/mountingAngleRoll", "cameraMountingAngleRoll", A::Down, 3, "", prefsRadians(-0.3), true},
        {"extraCamera/mountingOffsetX", "cameraMountingOffsetX", A::Up, 1, "", 0.1, true},
        {"extraCamera/mountingOffsetY", "cameraMountingOffsetY", A::Up, 2, "", 0.2, true},
        {"extraCamera/mountingOffsetZ", "cameraMountingOffsetZ", A::Down, 3, "", -0.3, true},
        // Video Overlay
        {"videoOverlay/showScanData", "enableScanToVideoOverlay", A::Click, 0, "", "1", true},
        {"videoOverlay/useLiveCameraMounting", "useLiveCameraMounting", A::Click, 0, "", "1", true},
        // CAN
        {"extraCAN/enable", "extraCANEnableCheck", A::Click, 0, "", "1", true},
        {"extraCAN/device", "extraCANDeviceEdit", A::Type, 0, "/dev/pcan1", "/dev/pcan1", true},
        {"extraCAN/baudrate", "extraCANBaudRateCombo", A::Down, 1, "", "1 MBaud", true},
        // Log: the lists take clicks only while any group is shown off.
        {"view3d/showAllGroups", "logAnyGroupCheck", A::Click, 0, "", "0", true},
        {"view3d/showGroups", "availableGroupsList", A::Group, 0, "tracker", "tracker", true},
        // Advanced
        {"view/showOccupancyGrid", "showOccupancyGridCheck", A::Click, 0, "", "1", true},
        {"view/showGroundMap", "showGroundMapCheck", A::Click, 0, "", "1", true},
        {"view/showFreeSpaceMap", "showFreeSpaceMapCheck", A::Click, 0, "", "1", true},
        {"view/labeledObjects", "labeledObjectsEnableCheck", A::Click, 0, "", "0", true},
        {"view/showSegmentBoxes", "segmentsEnableCheck", A::Click, 0, "", "1", true},
        {"osmDbFilename", "generalOsmFileNameButton", A::File, 0, "/maps/region.sqlite", "/maps/region.sqlite", false},
    };
}

// The widget that shows a step's value (the swatch of a colour button, the
// shown list of a group move).
const char* prefsShownBy(const PrefsUserStep& step)
{
    // Buttons and the list of available groups do not show the value they set, so the comparison
    // before and after the restart has to look at another widget.
    const QString name = QString::fromLatin1(step.widget);
    if (name == "scansBgColorButton")
        return "scansBgColorLabel";
    if (name == "scansGridColorButton")
        return "scansGridColorLabel";
    if (name == "availableGroupsList")
        return "shownGroupsList";
    if (name == "generalOsmFileNameButton")
        return "generalOsmFileNameEdit";
    return step.widget;
}

QString prefsStoredKey(const PrefsUserStep& step)
{
    // Groups are stored as an array, so the plain key holds no value of its own. The one group
    // moved by the steps is the first entry, and QSettings numbers it 1.
    return QString::fromLatin1(step.key) == "view3d/showGroups" ? "view3d/showGroups/1/group"
                                                                 : QString::fromLatin1(step.key);
}

TEST_F(PreferencesSettingsTest, EveryKeySetByTheUserIsStoredAndShownAgain)
{
    const std::vector<PrefsUserStep> steps = prefsUserSteps();
    // Presets go in before the window is built, so that it reads them. The preset row without a
    // widget is skipped: its key has to get into the store through the window's own writing.
    for (const PrefsUserStep& step : steps)
        if (step.action == PrefsAction::Preset && step.widget != nullptr)
            store().setValue(step.key, QString::fromLatin1(step.text));
    newWindow();
    // Layers 5 to 8 are in use once the scans are deinterlaced; the matrix
    // steps come after that one.
    for (const PrefsUserStep& step : steps) {
        // SCOPED_TRACE needs a text, and a step has either a widget or a key, so one of the two is
        // there to name it.
        SCOPED_TRACE(step.widget != nullptr ? step.widget : step.key);
        switch (step.action) {
        case PrefsAction::Preset:
            break;
        case PrefsAction::Click:
            click(step.widget);
            break;
        case PrefsAction::Up:
            keys(step.widget, Qt::Key_Up, step.times);
            break;
        case PrefsAction::Down:
            keys(step.widget, Qt::Key_Down, step.times);
            break;
        case PrefsAction::Type:
            type(step.widget, QString::fromLatin1(step.text));
            break;
        case PrefsAction::Colour:
            // The answer is queued before the click, because the chooser is opened and answered
            // while the click is being handled. Queued later, the dialog would count as cancelled.
            m_dialogs->colours.push_back(QColor(QString::fromLatin1(step.text)));
            click(step.widget);
            break;
        case PrefsAction::File:
            // As with the colours, the file name has to be waiting before the button is clicked.
            m_dialogs->fileNames.push_back(QString::fromLatin1(step.text));
            click(step.widget);
            break;
        case PrefsAction::Group:
            // The list starts empty and learns groups only when the player announces them, so the
            // group is announced first and can then be double-clicked.
            emit m_player->sig_encounteredLogGroup(QString::fromLatin1(step.text));
            doubleClickGroup(ui().availableGroupsList, QString::fromLatin1(step.text));
            break;
        }
    }

    // Every key of the table is in the store now.
    std::set<std::string> expectedKeys;
    for (const SettingsKey& row : getSettingsKeys())
        expectedKeys.insert(std::string(row.key) == "view3d/showGroups" ? "view3d/showGroups/1/group" : row.key);
    // QSettings adds this key for each array it writes. It is no row of the table, so it is added
    // by hand.
    expectedKeys.insert("view3d/showGroups/size");
    EXPECT_EQ(prefsKeyDifference(storedKeys(), expectedKeys), "");

    // One entry per step, empty for a step without a widget, so that index i below still belongs
    // to steps[i]. The texts are taken after the last step, so they show the final state even
    // where a later step changed a widget again.
    std::vector<QString> shownBefore;
    for (const PrefsUserStep& step : steps)
        shownBefore.push_back(step.widget != nullptr ? prefsShown(widget(prefsShownBy(step))) : QString());

    const auto file = reread();
    for (const PrefsUserStep& step : steps) {
        // The unclassified box has no row of its own for the store: its effect is part of the 2014
        // expected at the car box.
        if (step.key == nullptr)
            continue;
        SCOPED_TRACE(step.key);
        const QVariant stored = file->value(prefsStoredKey(step));
        ASSERT_TRUE(stored.isValid());
        // The type of the expected value picks the comparison. Radians come from a multiplication
        // and would not match digit by digit as text, and colours are compared as colours;
        // everything else is compared as text.
        if (step.stored.typeId() == QMetaType::Double)
            EXPECT_NEAR(stored.toDouble(), step.stored.toDouble(), 1e-9) << stored.toString().toStdString();
        else if (step.stored.typeId() == QMetaType::QColor)
            EXPECT_EQ(stored.value<QColor>(), step.stored.value<QColor>());
        else
            EXPECT_EQ(stored.toString(), step.stored.toString());
    }
    // The four echoes of layer 8 are bits 28 to 31, which is 4026531840. Such a value does not fit
    // a signed 32-bit integer, so it is read as unsigned.
    EXPECT_EQ(file->value("view3d/scanLayerEchoMatrix").toUInt(), 0xF0000000u);

    // The next start: a new window over the same file.
    m_window.reset();
    // Player and store are made anew over the same file, as at a restart. The window has been
    // destroyed just before because it points to the old player.
    m_player = std::make_unique<FakePlayer>(m_file);
    newWindow();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const PrefsUserStep& step = steps[i];
        if (step.widget == nullptr)
            continue;
        SCOPED_TRACE(step.widget);
        const QString shown = prefsShown(widget(prefsShownBy(step)));
        // The second branch checks a real difference. After 13.50 was set, for instance, a new
        // window shows the default frame rate of 12.50 again, although 13.5 is in the file.
        if (step.shownAgain)
            EXPECT_EQ(shown, shownBefore[i]);
        else
            EXPECT_NE(shown, shownBefore[i]);
    }
    EXPECT_FALSE(ui().scansEnableLayerEchoMatrix->isChecked());
    EXPECT_EQ(store().value("view3d/scanLayerEchoMatrixEnabled").toInt(), 0) << "the matrix is off after a read";
}

// ---- conversions between store and widgets

struct PrefsConversion
{
    // Appears in the trace of a failure and has no other use.
    const char* name;
    // Fills the store, which the test has emptied, before the window is built.
    std::function<void(QSettings&)> stored;
    // Reads the widgets after the window has read the store. It gets the form as an argument
    // because each row has a window of its own.
    std::function<QString(Ui_Preferences&)> shown;
    const char* expectedShown;
    const char* key; // read back after one change
    // Where this differs from what was stored, the window has normalised the value, as with
    // "Imperial" becoming "metric".
    QVariant writtenBack;
};

// One digit per class box, lowest bit first. The mask 0x5 has bits 0 and 2 set and so gives
// "10100000000". The order of the list has to follow the bits of the mask.
QString prefsClassBoxes(Ui_Preferences& ui)
{
    QString bits;
    for (QCheckBox* box : {ui.objectFilterUnclassCheck, ui.objectFilterUnknSmallCheck, ui.objectFilterUnknBigCheck,
                           ui.objectFilterPedCheck, ui.objectFilterBikeCheck, ui.objectFilterCarCheck,
                           ui.objectFilterTruckCheck, ui.objectFilterPylonCheck, ui.objectFilterBeaconCheck,
                           ui.objectFilterGuardRailCheck, ui.objectFilterConcreteBarrierCheck})
        bits += box->isChecked() ? '1' : '0';
    return bits;
}

// One digit per colour mode. All zeros means that no radio button is checked, which a check of a
// single button could not show.
QString prefsColourRadios(Ui_Preferences& ui)
{
    QString radios;
    for (QRadioButton* radio : {ui.scansLayerRadio, ui.scansPreProcessingRadio, ui.scansSegmentRadio,
                                ui.scansDeviceIdRadio, ui.scansThresholdRadio, ui.scansPointTransparencyRadio,
                                ui.scansMirrorSideRadio})
        radios += radio->isChecked() ? '1' : '0';
    return radios;
}

std::function<void(QSettings&)> prefsStore(const char* key, QVariant value)
{
    // The key is captured as a pointer and used later, so it has to be a string literal or
    // otherwise outlive the returned function. The value is copied into the function.
    return [key, value](QSettings& s) { s.setValue(key, value); };
}

template <class W>
std::function<QString(Ui_Preferences&)> prefsShow(W* Ui_Preferences::*member)
{
    // Keeps the pointer to member and not the widget, since the window does not exist yet when the
    // table is built.
    return [member](Ui_Preferences& ui) { return prefsShown(ui.*member); };
}

std::vector<PrefsConversion> prefsConversions()
{
    // Unknown texts are treated by kind. A language falls back to German and units to Metric,
    // while an unknown resolution or baud rate leaves its combo box empty and is written back as
    // an empty text. An unknown colour mode checks no radio button and the stored text stays. Flag
    // bits beyond the eleven boxes are dropped: 0xFFFF comes back as 2047.
    return {
        {"language other", prefsStore("language", "other"), prefsShow(&Ui_Preferences::generalLangCombo), "German",
         "language", "German"},
        {"language German", prefsStore("language", "German"), prefsShow(&Ui_Preferences::generalLangCombo), "German",
         "language", "German"},
        {"language English", prefsStore("language", "English"), prefsShow(&Ui_Preferences::generalLangCombo),
         "English", "language", "English"},
        {"units imperial", prefsStore("units", "imperial"), prefsShow(&Ui_Preferences::generalUnitsCombo),
         "Imperial", "units", "imperial"},
        {"units in capitals", prefsStore("units", "Imperial"), prefsShow(&Ui_Preferences::generalUnitsCombo),
         "Metric", "units", "metric"},
        {"deinterlace none", prefsStore("view/deinterlaceMethod", "none"),
         prefsShow(&Ui_Preferences::scansDeinterlaceMethod), "None", "view/deinterlaceMethod", "None"},
        {"resolution 1024x768", prefsStore("extraCamera/resolution", "1024x768"),
         prefsShow(&Ui_Preferences::extraCameraResolutionCombo), "", "extraCamera/resolution", ""},
        {"baud rate unknown", prefsStore("extraCAN/baudrate", "125 kBaud"),
         prefsShow(&Ui_Preferences::extraCANBaudRateCombo), "", "extraCAN/baudrate", ""},
        {"flags 0x5", prefsStore("view3d/objectFilterFlags", 0x5u), prefsClassBoxes, "10100000000",
         "view3d/objectFilterFlags", "5"},
        {"flags 0xFFFF", prefsStore("view3d/objectFilterFlags", 0xFFFFu), prefsClassBoxes, "11111111111",
         "view3d/objectFilterFlags", "2047"},
        // As another start of the program finds an unsigned set with bit 31.
        {"flags all, as text", prefsStore("view3d/objectFilterFlags", "4294967295"), prefsClassBoxes, "11111111111",
         "view3d/objectFilterFlags", "2047"},
        {"groups with any, empty and a duplicate",
         [](QSettings& s) {
             s.beginWriteArray("view3d/showGroups");
             // Only "radar" is to survive, and once: "any", the empty name and the second "radar"
             // are left out, so the size written back is 1.
             const char* const groups[] = {"any", "", "radar", "radar"};
             for (int i = 0; i < 4; ++i) {
                 s.setArrayIndex(i);
                 s.setValue("group", groups[i]);
             }
             s.endArray();
         },
         prefsShow(&Ui_Preferences::shownGroupsList), "radar", "view3d/showGroups/size", "1"},
        {"opening angle in radians", prefsStore("extraCamera/extraCameraHOpenAngle", 1.1386528),
         prefsShow(&Ui_Preferences::extraCameraHOpenAngleDoubleSpinBox), "65.24", "extraCamera/extraCameraHOpenAngle",
         prefsRadians(65.24)},
        {"annotation Vy without Vx",
         [](QSettings& s) {
             // Only Vy is set, so a mix-up of the two boxes would give "01" instead of "10".
             s.setValue("view/objectAnnotationsVy", 1);
             s.setValue("view/objectAnnotationsVx", 0);
         },
         [](Ui_Preferences& ui) { return prefsShown(ui.objectShowVYCheck) + prefsShown(ui.objectShowVXCheck); }, "10",
         "view/objectAnnotationsVy", "1"},
        {"any non-zero flag is checked", prefsStore("view/showGroundMap", 7),
         prefsShow(&Ui_Preferences::showGroundMapCheck), "1", "view/showGroundMap", "1"},
        {"colour mode that is no keyword", prefsStore("view/scan", "LAYERS"), prefsColourRadios, "0000000",
         "view/scan", "LAYERS"},
        {"3D models as a boolean", prefsStore("view/showObject3DModel", true),
         prefsShow(&Ui_Preferences::objectShow3DModels), "1", "view/showObject3DModel", "true"},
    };
}

TEST_F(PreferencesSettingsTest, StoredValuesAreShownAndWrittenBackConverted)
{
    for (const PrefsConversion& c : prefsConversions()) {
        SCOPED_TRACE(c.name);
        // The previous row's window is gone before the store is cleared, and the next one is built
        // after the row's own values are in, so no row sees anything of the one before.
        m_window.reset();
        store().clear();
        c.stored(store());
        newWindow();
        EXPECT_EQ(c.shown(ui()), c.expectedShown);
        // Runs the change handler without touching a widget. What is written is therefore just
        // what the window made of the stored value, with no user change mixed in.
        prefs().sl_changed();
        const QVariant written = reread()->value(c.key);
        // The tolerance is tight enough to tell the two angles apart. The stored 1.1386528 is
        // shown as 65.24, and 65.24 degrees converts to about 1.138652804, so the value written
        // back comes from the rounded display.
        if (c.writtenBack.typeId() == QMetaType::Double)
            EXPECT_NEAR(written.toDouble(), c.writtenBack.toDouble(), 1e-12);
        else
            EXPECT_EQ(written.toString(), c.writtenBack.toString());
    }
}

// A translated build shows other item texts; the store keeps the ones the
// readers know.
TEST_F(PreferencesSettingsTest, TranslatedItemTextsStoreTheUntranslatedOnes)
{
    // Stored before the window opens so that the baud rate is already on the item under test when
    // its text changes.
    store().setValue("extraCAN/baudrate", "1 MBaud");
    newWindow();
    struct Translation
    {
        QComboBox* combo;
        int item;
        const char* shown;
        const char* key;
        const char* stored;
    };
    // The item numbers are positions in the form's combo boxes and have to be adapted if items are
    // inserted or reordered there.
    const Translation translations[] = {
        {ui().scansDeinterlaceMethod, 1, "Entflechten", "view/deinterlaceMethod", "Deinterlace"},
        {ui().objectsDeinterlaceMethod, 0, "Keine", "viewobject/deinterlaceMethod", "None"},
        {ui().extraCameraResolutionCombo, 2, "800 x 600", "extraCamera/resolution", "800x600"},
        {ui().extraCANBaudRateCombo, 3, "1 MBd", "extraCAN/baudrate", "1 MBaud"},
    };
    EXPECT_EQ(ui().extraCANBaudRateCombo->currentIndex(), 3);
    // All texts are replaced before the first write, because each run of the handler writes every
    // one of these keys.
    for (const Translation& t : translations)
        t.combo->setItemText(t.item, QString::fromUtf8(t.shown));
    for (const Translation& t : translations) {
        SCOPED_TRACE(t.key);
        t.combo->setCurrentIndex(t.item);
        // Called directly, because setting an index that is already current emits no signal. That
        // is the case for the second and the last row.
        prefs().sl_changed();
        EXPECT_EQ(store().value(t.key).toString(), t.stored);
    }
    EXPECT_TRUE(prefs().isDeinterlaced()) << "the method is known by its untranslated text";
    // Asks whether the layers would be visible if their parent were shown. Plain isVisible() would
    // also depend on which tab is current.
    EXPECT_TRUE(ui().scansLayer5To8->isVisibleTo(ui().scansLayerEchoMatrix));

    // Stored texts find their items again whatever is shown.
    m_window.reset();
    // The new window has the original item texts again and reads what the renamed one has stored.
    newWindow();
    ui().scansDeinterlaceMethod->setItemText(1, "Entflechten");
    // A lookup by the shown text would no longer find "Deinterlace" here, so keeping index 1 shows
    // that the search uses the untranslated text.
    EXPECT_TRUE(prefs().readSettings());
    EXPECT_EQ(ui().scansDeinterlaceMethod->currentIndex(), 1);
    EXPECT_EQ(ui().extraCameraResolutionCombo->currentIndex(), 2);
}

// ---- the layer-echo mask

struct PrefsMaskCase
{
    const char* name;
    // Number of Down presses in the deinterlace combo box, starting from None: 0 keeps None, 1
    // selects Deinterlace.
    int deinterlaceSteps;
    std::vector<const char*> clicks;
    std::uint32_t mask;
};

TEST_F(PreferencesSettingsTest, MaskOfTheCheckedBoxesIsStoredUnsigned)
{
    // Each layer takes four bits, one per echo, from layer 1 upwards. Layers 1 and 2 fill bits 0
    // to 7, which is 0xFF. Layer 8 echo 4 is bit 7 * 4 + 3 = 31. The LAE1 box sets the lowest bit
    // of each layer's group, and with None only the four lower layers count, so 0x1111 results.
    const PrefsMaskCase cases[] = {
        {"layers 1 and 2 with None", 0, {"scansLayerCheckL1", "scansLayerCheckL2"}, 0xFF},
        {"layer 8 echo 4 deinterlaced", 1, {"scansLayerCheckL8E4"}, 0x80000000u},
        {"layer 5 hidden with None", 0, {"scansLayerCheckLAE1"}, 0x1111},
    };
    for (const PrefsMaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_window.reset();
        store().clear();
        newWindow();
        keys("scansDeinterlaceMethod", Qt::Key_Down, c.deinterlaceSteps);
        // The mask is written only while the matrix is on, so this comes before the boxes.
        click("scansEnableLayerEchoMatrix");
        for (const char* box : c.clicks)
            click(box);
        const auto file = reread();
        EXPECT_EQ(file->value("view3d/scanLayerEchoMatrix").toUInt(), c.mask);
        // As text the top bit has to give 2147483648. Written through a signed integer it would be
        // -2147483648, which another reader might not turn back into the same mask.
        EXPECT_EQ(file->value("view3d/scanLayerEchoMatrix").toString(), QString::number(c.mask)) << "no sign";
        EXPECT_EQ(file->value("view3d/scanLayerEchoMatrixEnabled").toString(), "1");
    }
}

TEST_F(PreferencesSettingsTest, MatrixOffLeavesTheMaskAndStoresDisabled)
{
    store().setValue("view3d/scanLayerEchoMatrix", 0x1234u);
    store().setValue("view3d/scanLayerEchoMatrixEnabled", 1);
    newWindow();
    EXPECT_EQ(store().value("view3d/scanLayerEchoMatrixEnabled").toInt(), 0) << "reading switches it off";
    EXPECT_EQ(prefsShown(ui().scansLayerCheckL3E3), "0") << "the mask is not read";
    // Any change makes the window write its settings. A box that has nothing to do with the matrix
    // shows that this write leaves the mask key alone while the matrix is off.
    click("generalGlobalView");
    const auto file = reread();
    EXPECT_EQ(file->value("view3d/scanLayerEchoMatrix").toUInt(), 0x1234u);
    EXPECT_EQ(file->value("view3d/scanLayerEchoMatrixEnabled").toString(), "0");
}

// ---- the change handler

TEST_F(PreferencesSettingsTest, OneDeinterlaceChangeWritesEveryKeyAndShowsTheUpperLayers)
{
    newWindow();
    QSignalSpy changed(&prefs(), &Preferences::sig_settingsChanged);
    keys("scansDeinterlaceMethod", Qt::Key_Down, 1);
    // One key press gives one signal, even though showing the upper layers changes other widgets
    // as well.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store().value("view/deinterlaceMethod").toString(), "Deinterlace");
    // isHidden() looks at the widget's own flag, so the result does not depend on the current tab
    // or on the state of its parents.
    EXPECT_FALSE(ui().scansLayer5To8->isHidden());
    std::set<std::string> expected;
    for (const SettingsKey& row : getSettingsKeys())
        expected.insert(row.key);
    // Written elsewhere or only while the matrix is on; no group is shown.
    for (const char* absent : {"movieFps", "osmDbFilename", "view3d/scanLayerEchoMatrix", "view3d/showGroups"})
        expected.erase(absent);
    // An empty array leaves only its size key, so the plain key is taken out above and the size
    // key is put in here.
    expected.insert("view3d/showGroups/size");
    EXPECT_EQ(prefsKeyDifference(storedKeys(), expected), "");
}

TEST_F(PreferencesSettingsTest, ChangesWhileReadingAreIgnored)
{
    store().setValue("view/deinterlaceMethod", "Deinterlace");
    store().setValue("view3d/fontSize", 20);
    newWindow();
    // Reading set the method and font size through the widgets without a write.
    EXPECT_EQ(storedKeys().size(), 5u);
    // A second read on the open window is to be just as quiet as the one during construction.
    EXPECT_TRUE(prefs().readSettings());
    EXPECT_EQ(storedKeys().size(), 5u);
    EXPECT_EQ(prefsShown(ui().scansFontSizeSpin), "20");
}

// ---- log-message groups

TEST_F(PreferencesSettingsTest, GroupsAreListedOnceAndMovedWithTheirSignals)
{
    newWindow();
    // Both signals go into one list so that their order can be checked; two separate spies would
    // only give counts.
    QStringList signalsSeen;
    QObject::connect(&prefs(), &Preferences::sig_settingsChanged, [&] { signalsSeen << "changed"; });
    QObject::connect(&prefs(), &Preferences::sig_debugElementsChecked,
            [&](bool on) { signalsSeen << (on ? "debug on" : "debug off"); });

    // "tracker" comes twice and is listed once, while "Tracker" counts as a group of its own. The
    // list keeps the order of arrival and is not sorted.
    for (const char* name : {"tracker", "radar", "tracker", "Tracker"})
        emit m_player->sig_encounteredLogGroup(name);
    EXPECT_EQ(prefsShown(ui().availableGroupsList), "tracker|radar|Tracker");
    EXPECT_TRUE(signalsSeen.isEmpty()) << "announcing writes nothing";
    EXPECT_TRUE(storedKeys().count("view3d/showAllGroups") == 0);

    click("logAnyGroupCheck");
    EXPECT_EQ(signalsSeen, QStringList{"changed"}) << "switched off: no debug signal";
    // The lists take clicks only after the any-group box has been switched off, so the moves below
    // depend on the click above.
    ASSERT_TRUE(ui().availableGroupsList->isEnabled());

    signalsSeen.clear();
    doubleClickGroup(ui().availableGroupsList, "tracker");
    // The settings are written and announced first, then the debug signal follows. A receiver of
    // the second signal finds the group in the store already.
    EXPECT_EQ(signalsSeen, (QStringList{"changed", "debug on"}));
    EXPECT_EQ(prefsShown(ui().shownGroupsList), "tracker");
    EXPECT_EQ(store().value("view3d/showGroups/1/group").toString(), "tracker");

    // The ">>" button moves the current available group.
    signalsSeen.clear();
    // With "tracker" moved, row 0 of the available list is "radar". The current row is set
    // explicitly so that the button does not depend on what the double click has left selected.
    ui().availableGroupsList->setCurrentIndex(ui().availableGroupsList->model()->index(0, 0));
    QTest::mouseClick(ui().logAddGroupButton, Qt::LeftButton);
    EXPECT_EQ(signalsSeen, (QStringList{"changed", "debug on"}));
    EXPECT_EQ(prefsShown(ui().shownGroupsList), "tracker|radar");
    EXPECT_EQ(prefsShown(ui().availableGroupsList), "Tracker");

    // A shown group announced again stays where it is.
    emit m_player->sig_encounteredLogGroup("radar");
    EXPECT_EQ(prefsShown(ui().availableGroupsList), "Tracker");

    signalsSeen.clear();
    doubleClickGroup(ui().shownGroupsList, "tracker");
    // Taking a group away sends no debug signal, in contrast to adding one.
    EXPECT_EQ(signalsSeen, QStringList{"changed"});
    EXPECT_EQ(prefsShown(ui().shownGroupsList), "radar");
    EXPECT_EQ(store().value("view3d/showGroups/size").toInt(), 1);
    // The array is written anew and closes the gap: "radar" was entry 2 and becomes entry 1.
    EXPECT_EQ(store().value("view3d/showGroups/1/group").toString(), "radar");

    // Without a current row the buttons do nothing.
    signalsSeen.clear();
    ui().shownGroupsList->setCurrentIndex(QModelIndex());
    QTest::mouseClick(ui().logDelGroupButton, Qt::LeftButton);
    EXPECT_TRUE(signalsSeen.isEmpty());

    click("logAnyGroupCheck");
    // Switching the box on sends the debug signal before the change signal, the reverse of the
    // order when a group is added.
    EXPECT_EQ(signalsSeen, (QStringList{"debug on", "changed"}));
}

// ---- choosers

TEST_F(PreferencesSettingsTest, ColourChooserStoresTheColourAndCancelChangesNothing)
{
    newWindow();
    QSignalSpy changed(&prefs(), &Preferences::sig_settingsChanged);
    m_dialogs->colours.push_back(QColor(0, 200, 0));
    click("scansGridColorButton");
    // Exactly one dialog was opened; the size is asserted because the next lines index into the
    // list.
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].kind, "colour");
    EXPECT_EQ(m_dialogs->boxes[0].text, QColor(Qt::gray).name()) << "offered the swatch's colour";
    EXPECT_EQ(m_dialogs->colourParents[0], nullptr);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(prefsShown(ui().scansGridColorLabel), "#00c800");
    EXPECT_EQ(reread()->value("view3d/gridColor").value<QColor>(), QColor(0, 200, 0));
    // The "units" key was never touched by the test, so its presence shows that a chosen colour
    // runs the full write and not just that of its own key.
    EXPECT_TRUE(store().contains("units")) << "all settings written";

    click("scansBgColorButton"); // cancelled: no colour queued
    // The count stays at one, so a cancelled chooser neither writes nor announces anything.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(prefsShown(ui().scansBgColorLabel), "#000000");
    EXPECT_EQ(store().value("view3d/backGroundColor").value<QColor>(), QColor(Qt::black));
}

TEST_F(PreferencesSettingsTest, FolderAndFileChoosersStoreTheirKeysWithOneSignal)
{
    // A stored folder gives the chooser a known starting point, which is checked below through the
    // text of the recorded dialog.
    store().setValue("movieFolder", "/data/start");
    newWindow();
    QSignalSpy changed(&prefs(), &Preferences::sig_settingsChanged);
    m_dialogs->fileNames.push_back("/data/snapshots");
    click("movieFolderButton");
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].kind, "directory");
    EXPECT_EQ(m_dialogs->boxes[0].title, "Directory for Snapshots or Movies");
    EXPECT_EQ(m_dialogs->boxes[0].text, "/data/start");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store().value("movieFolder").toString(), "/data/snapshots");
    EXPECT_EQ(ui().movieFolderEdit->text(), "/data/snapshots");
    // Unlike the colour choosers, the folder chooser writes its own key alone.
    EXPECT_FALSE(store().contains("units")) << "the other settings are not written";

    click("movieFolderButton"); // cancelled
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store().value("movieFolder").toString(), "/data/snapshots");

    m_dialogs->fileNames.push_back("/maps/osm.sqlite");
    click("generalOsmFileNameButton");
    EXPECT_EQ(m_dialogs->boxes.back().kind, "open");
    EXPECT_EQ(m_dialogs->boxes.back().title, "SQLite3 File for OSM Data");
    // Counted from the start of the test: one signal for the folder, one for the map file, none
    // for the cancelled dialog in between.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(store().value("osmDbFilename").toString(), "/maps/osm.sqlite");
    EXPECT_EQ(ui().generalOsmFileNameEdit->text(), "/maps/osm.sqlite");

    keys("spinBoxFPS", Qt::Key_Up, 1);
    EXPECT_EQ(changed.count(), 2) << "the frame rate is stored silently";
    // One step of 0.5 up from the default 12.5, which the window showed because the store held no
    // frame rate.
    EXPECT_DOUBLE_EQ(store().value("movieFps").toDouble(), 13.0);
}

// ---- closing, and what the user sees

TEST_F(PreferencesSettingsTest, CloseHidesAndKeepsTheStates)
{
    newWindow();
    click("scansRainCheck");
    keys("objectVelocityVectCombo", Qt::Key_Down, 1);
    QSignalSpy closing(&prefs(), &Preferences::sig_closing);
    // Closing only hides the window; the same object is shown again below, so the fixture's
    // pointer has to stay valid.
    prefs().close();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(prefs().isVisible());
    prefs().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prefs()));
    EXPECT_TRUE(ui().scansRainCheck->isChecked());
    // One step down from "off".
    EXPECT_EQ(ui().objectVelocityVectCombo->currentText(), "absolute");
}

TEST_F(PreferencesSettingsTest, StoredBackgroundColourFillsItsSwatch)
{
    store().setValue("view3d/backGroundColor", QColor(Qt::red));
    newWindow();
    // The picture shows only the current tab, so the page with the swatches is brought to the
    // front before the grab.
    ui().tabWidget->setCurrentIndex(0);
    const QImage image = prefs().grab().toImage();
    image.save(testsupport::shotPath(QStringLiteral("prefs-red-background")));
    QLabel* swatch = ui().scansBgColorLabel;
    // Widget coordinates are logical pixels while the grabbed image has device pixels. Both
    // position and size are scaled, so the area is also right on a screen with a ratio of 2.
    const QRect area(swatch->mapTo(&prefs(), QPoint(0, 0)) * image.devicePixelRatio(),
                     swatch->size() * image.devicePixelRatio());
    ASSERT_FALSE(area.isEmpty());
    int red = 0;
    // Leaves out a margin at each edge, where a frame may be drawn. QRect::bottom() is top +
    // height - 1, so the loop visits height - 5 rows, and likewise width - 5 columns.
    for (int y = area.top() + 2; y < area.bottom() - 2; ++y)
        for (int x = area.left() + 2; x < area.right() - 2; ++x)
            red += image.pixelColor(x, y) == QColor(Qt::red) ? 1 : 0;
    // The product is the number of pixels visited above, and nine tenths of them have to be red.
    // For a swatch of 45 by 25 device pixels that is 40 * 20 * 9 / 10 = 720.
    EXPECT_GE(red, (area.width() - 5) * (area.height() - 5) * 9 / 10) << "the swatch is red";
    EXPECT_EQ(image.pixelColor(area.center()), QColor(Qt::red));
    const QPoint grid = ui().scansGridColorLabel->mapTo(&prefs(), ui().scansGridColorLabel->rect().center());
    // The neighbouring swatch keeps its default grey, so the red has filled its own label and
    // nothing beyond it.
    EXPECT_EQ(image.pixelColor(grid * image.devicePixelRatio()), QColor(Qt::gray));
}

// ---- every other reader of a key sees what the window shows and stores

// The shell and the scan colouring, reading a store as they do at a settings
// broadcast.
struct PrefsReaders
{
    explicit PrefsReaders(QSettings& store)
    {
        // Has to be in the store before the player is constructed. It adds a key to the store, so
        // a test that compares the full set of keys cannot use these readers on the same store.
        store.setValue("view3d/count", 0); // no 3D view: no OpenGL here
        player = std::make_unique<Player>(nullptr, &store);
    }
    // Takes the store as an argument, so the same readers can be given the window's own store or a
    // second one on the file.
    void read(QSettings& store)
    {
        mapper.sl_settingsUpdated(&store);
        player->sl_settingsUpdated(&store);
        player->sl_preferencesChanged();
    }
    // The checked colour-mode action of the shell's view menu, "" for none.
    std::string checkedColourAction() const
    {
        // The names of all checked actions are joined, so two checked at once give a text that
        // matches neither name and the comparison fails.
        std::string checked;
        for (const char* action : {"Layer color", "Preprocessing color", "Segment color", "Device ID", "Threshold"})
            if (player->getAction(action)->isChecked())
                checked += action;
        return checked;
    }
    vard::research::ColorMapper mapper;
    std::unique_ptr<Player> player;
};

vard::research::ScanPoint prefsPoint(int channel, int echo)
{
    // Channel and echo count from 0 here, while the boxes of the window count from 1: the point
    // (7, 3) belongs to layer 8, echo 4.
    vard::research::ScanPoint p;
    p.setCartesian(10.0f, 0.0f, 0.0f, true);
    p.setChannel(static_cast<vard::research::UINT8>(channel));
    p.setSubchannel(static_cast<vard::research::UINT8>(echo));
    return p;
}

TEST_F(PreferencesSettingsTest, EveryReaderOfAnEmptyStoreSeesWhatTheWindowShows)
{
    newWindow();
    PrefsReaders readers(store());
    readers.read(store());
    // The order follows the array returned by getProcessingSwitches(): valid, rain, dirt, ground,
    // background, reflector, clutter. The two can then be compared as a whole.
    const std::array<bool, 7> shown = {ui().scansValidCheck->isChecked(),      ui().scansRainCheck->isChecked(),
                                       ui().scansDirtCheck->isChecked(),       ui().scansGroundCheck->isChecked(),
                                       ui().scansBackgroundCheck->isChecked(), ui().scansReflectorCheck->isChecked(),
                                       ui().scansClutterCheck->isChecked()};
    // The expected states are also written out, so the test does not pass merely because window
    // and mapper agree on the same wrong defaults.
    EXPECT_EQ(shown, (std::array<bool, 7>{true, false, false, false, false, false, true}));
    EXPECT_EQ(readers.mapper.getProcessingSwitches(), shown);
    EXPECT_TRUE(ui().scansLayerRadio->isChecked());
    EXPECT_EQ(readers.mapper.getScanMode(), vard::research::ColorMapper::ScanLayers);
    EXPECT_EQ(readers.checkedColourAction(), "Layer color");
    EXPECT_EQ(readers.mapper.getScanPointSize(), ui().scansPointSizeSpin->value());
    EXPECT_FALSE(ui().generalEnableSpeedWarningCheck->isChecked());
    EXPECT_FALSE(readers.player->isShowingSpeedWarning());
    // None of these keys is among the three that the window stores by itself, so the value read
    // has to come from the key table.
    for (const char* key : {"showSpeedWarning", "view3d/scanClutter", "view3d/scanLayerEchoMatrix", "view/scan"})
        EXPECT_EQ(readSetting(store(), key), getSettingsDefault(key)) << key;
}

// Each change by the user, read back from the file (as text, as the next
// start reads it) by the window and by every other reader of the key.
TEST_F(PreferencesSettingsTest, EveryKeyTheUserChangesReachesEveryReader)
{
    newWindow();
    PrefsReaders readers(store());
    // Clutter is on by default and goes off, rain is off and goes on. Both directions are covered,
    // and the expected array below differs from the default in just these two places.
    click("scansClutterCheck");
    click("scansRainCheck");
    click("generalEnableSpeedWarningCheck");
    click("scansSegmentRadio");
    // Layer 8, echo 4: bit 31 of the mask.
    keys("scansDeinterlaceMethod", Qt::Key_Down, 1);
    // The upper layers appear only once the scans are deinterlaced, and the mask is written only
    // while the matrix is on, so both come before the click on the box of layer 8.
    click("scansEnableLayerEchoMatrix");
    click("scansLayerCheckL8E4");

    const auto file = reread();
    // The readers get the second store on the file, not the one the window has written to.
    readers.read(*file);
    EXPECT_EQ(readers.mapper.getProcessingSwitches(),
              (std::array<bool, 7>{true, true, false, false, false, false, false}));
    EXPECT_EQ(readers.mapper.getScanMode(), vard::research::ColorMapper::ScanSegments);
    EXPECT_EQ(readers.checkedColourAction(), "Segment color");
    EXPECT_TRUE(readers.player->isShowingSpeedWarning());
    EXPECT_EQ(readSettingsBits(*file, "view3d/scanLayerEchoMatrix"), 0x80000000u);
    // The filter is tried on a scan from an eight-layer scanner, so that channel 7 is a layer the
    // scan really has.
    vard::research::ScannerInfo info;
    info.setDeviceID(1);
    info.setScannerType(vard::research::detail::TypeUmboZEL3_8Lines);
    vard::research::Scan scan8(4);
    scan8.setScannerInfos(vard::research::ScannerInfoVector{info});
    readers.mapper.setScan(&scan8);
    // Channel 7 and echo 3 select bit 7 * 4 + 3 = 31, the only one set. The point (0, 0) selects
    // bit 0 and is turned away.
    EXPECT_TRUE(readers.mapper.isPassingLayerEchoFilter(prefsPoint(7, 3))) << "the mask's top bit is kept";
    EXPECT_FALSE(readers.mapper.isPassingLayerEchoFilter(prefsPoint(0, 0)));
    // The mapper was given the address of scan8, a local declared after the readers and so
    // destroyed before them. It is taken back here, ahead of the next read.
    readers.mapper.setScan(nullptr);

    // The window, built again over the store, shows the same.
    newWindow();
    EXPECT_FALSE(ui().scansClutterCheck->isChecked());
    EXPECT_TRUE(ui().scansRainCheck->isChecked());
    EXPECT_TRUE(ui().generalEnableSpeedWarningCheck->isChecked());
    EXPECT_TRUE(ui().scansSegmentRadio->isChecked());

    // A colour mode that the window does not take (another case) is taken by
    // no reader: each keeps what it had.
    store().setValue("view/scan", "Segments");
    // All bits set is the value most easily damaged by a detour through a signed integer, where it
    // would be -1.
    store().setValue("view3d/scanLayerEchoMatrix", 0xFFFFFFFFu);
    const auto edited = reread();
    readers.read(*edited);
    // The mapper stays with the segment mode it had from the read before, whereas in the shell's
    // menu none of the five actions is checked.
    EXPECT_EQ(readers.mapper.getScanMode(), vard::research::ColorMapper::ScanSegments);
    EXPECT_EQ(readers.checkedColourAction(), "");
    EXPECT_EQ(readSettingsBits(*edited, "view3d/scanLayerEchoMatrix"), 0xFFFFFFFFu);
    newWindow();
    // The new window starts without an earlier mode to keep, so the unknown text leaves the
    // segment button unchecked.
    EXPECT_FALSE(ui().scansSegmentRadio->isChecked());
}

} // namespace
