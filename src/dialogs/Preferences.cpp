/*
 * Ties the widgets of the preferences form to the QSettings store that the player supplies, in
 * both directions. readSettings fills the form from the store; a later change by the user reaches
 * sl_changed, which writes the whole form back and then emits sig_settingsChanged, so receivers
 * find the new values already stored. m_readingSettings blocks that path during loading, because a
 * half-loaded form would otherwise overwrite the store. A few keys, such as the two colours, are
 * stored by their own slots instead. Two item models hold the log groups offered and shown, and a
 * matrix of check boxes holds the layer and echo selection, whose row, column and total boxes are
 * derived from it.
 */
#include "dialogs/Preferences.hpp"

#include "common/SaveFolder.hpp"
#include "common/SettingsKeys.hpp"
#include "common/UserDialogs.hpp"
#include "shell/PlayerAbstract.hpp"
#include "ui_preferences.h"
#include "viewers/StreetMapWidget.hpp"

#include <QCloseEvent>
#include <QSettings>
#include <QStandardItemModel>

#include <numbers>
#include <span>

namespace {

// State of a summary box from the boxes it covers: 0 of 4 gives unchecked, 3 of 4 partially
// checked, 4 of 4 checked.
Qt::CheckState summaryState(int checkedCount, int coveredCount)
{
    // Tested first, so that a summary covering no boxes at all shows unchecked and not checked.
    if (checkedCount == 0)
        return Qt::Unchecked;
    return checkedCount == coveredCount ? Qt::Checked : Qt::PartiallyChecked;
}

// Combo boxes stored by keyword: the keyword of each item index.
const char* const kPrefsLanguageWords[] = {"German", "English"};
const char* const kPrefsUnitsWords[] = {"metric", "imperial"};
const char* const kPrefsEpwWords[] = {"full", "half"};
const char* const kPrefsVelocityWords[] = {"off", "absolute", "relative"};

// Combo boxes stored by item text: the untranslated texts of the form's items,
// kept as item data.
const char* const kPrefsScanDeinterlaceItems[] = {"None", "Deinterlace"};
const char* const kPrefsObjectDeinterlaceItems[] = {"None", "Last/Previous mirror side"};
const char* const kPrefsResolutionItems[] = {"320x240", "640x480", "800x600"};
const char* const kPrefsBaudRateItems[] = {"100 kBaud", "250 kBaud", "500 kBaud", "1 MBaud"};

// The colour modes of "view/scan", in the order of the radio buttons.
const char* const kPrefsColourModeWords[] = {"layers",       "preprocessing", "segments",  "deviceid",
                                             "threshold",    "transparency",  "mirrorside"};

// The text that isDeinterlaced and getLayerEchoMask compare with. It has to equal the first entry
// of kPrefsScanDeinterlaceItems, or both would take the plain mode for a deinterlacing one.
const char kPrefsNoDeinterlace[] = "None";

QVariant prefsValue(const QSettings& settings, const char* key)
{
    return readSetting(settings, key);
}

// Flags are numbers: a nonzero number is on, while text that is no number converts to 0 and reads
// as off. That includes the text "true", so a key stored as a bool needs toBool instead.
bool prefsFlag(const QSettings& settings, const char* key)
{
    return prefsValue(settings, key).toInt() != 0;
}

// A template because QCheckBox and QGroupBox both have setChecked but share no base class that
// declares it.
template <class Box>
void prefsReadCheck(const QSettings& settings, Box* box, const char* key)
{
    box->setChecked(prefsFlag(settings, key));
}

// Writes 1 or 0 and not a bool, to match prefsFlag: an INI store hands a bool back as the text
// "true", which toInt turns into 0.
template <class Box>
void prefsWriteCheck(QSettings& settings, const Box* box, const char* key)
{
    settings.setValue(key, box->isChecked() ? 1 : 0);
}

// The spin box clamps the number to its own range, so a stored value outside it is shown, and
// stored by the next write, as the nearest limit. Text that is no number counts as 0 before the
// clamping.
template <class Spin>
void prefsReadSpin(const QSettings& settings, Spin* spin, const char* key)
{
    spin->setValue(prefsValue(settings, key).toInt());
}

// The keyword's index, 0 for a text that is none of them.
void prefsReadKeyword(const QSettings& settings, QComboBox* combo, const char* key, std::span<const char* const> words)
{
    // The comparison is case-sensitive: with the unit words, "imperial" selects index 1, but
    // "Imperial" matches nothing and selects index 0.
    const QString text = prefsValue(settings, key).toString();
    int index = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (text == QLatin1String(words[i])) {
            index = static_cast<int>(i);
            break;
        }
    }
    combo->setCurrentIndex(index);
}

// The word of the current item; the first word for any other index.
void prefsWriteKeyword(QSettings& settings, const QComboBox* combo, const char* key, std::span<const char* const> words)
{
    const int index = combo->currentIndex();
    // The sign is tested before the cast, since the index -1 of a combo box without a current item
    // would become a huge unsigned number. Index 0 may fail the test too, because the fallback is
    // word 0 anyway.
    const bool known = index > 0 && static_cast<std::size_t>(index) < words.size();
    settings.setValue(key, QLatin1String(words[known ? static_cast<std::size_t>(index) : 0]));
}

// Stores the texts under Qt::UserRole, the role that prefsReadItemText searches and currentData
// returns. A translation changes only the display texts, so the stored settings do not depend on
// the language of the form. The shorter of the two lists ends the loop.
void prefsSetItemTexts(QComboBox* combo, std::span<const char* const> texts)
{
    for (std::size_t i = 0; i < texts.size() && static_cast<int>(i) < combo->count(); ++i)
        combo->setItemData(static_cast<int>(i), QString::fromLatin1(texts[i]));
}

// The item whose untranslated text equals the stored text exactly; with a
// fallback, index 0 when none does, else no current item.
void prefsReadItemText(const QSettings& settings, QComboBox* combo, const char* key, bool fallBackToFirst)
{
    const int index = combo->findData(prefsValue(settings, key).toString(), Qt::UserRole,
                                      Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index < 0 && fallBackToFirst ? 0 : index);
}

// The current item's untranslated text; empty without a current item.
void prefsWriteItemText(QSettings& settings, const QComboBox* combo, const char* key)
{
    settings.setValue(key, combo->currentIndex() < 0 ? QString() : combo->currentData().toString());
}

// The store holds radians and the form shows degrees: a stored 1.5708 appears as about 90. The
// spin box rounds to its number of decimals.
void prefsReadDegrees(const QSettings& settings, QDoubleSpinBox* spin, const char* key)
{
    spin->setValue(prefsValue(settings, key).toDouble() * 180.0 / std::numbers::pi);
}

// Inverse of prefsReadDegrees: 45 degrees are stored as about 0.7854.
void prefsWriteRadians(QSettings& settings, const QDoubleSpinBox* spin, const char* key)
{
    settings.setValue(key, spin->value() * std::numbers::pi / 180.0);
}

// Takes a writable store, unlike the other read helpers, because a missing or invalid colour is
// replaced by the default and written back at once. The swatch's palette then holds the colour,
// and chooseColour takes its starting colour from there.
void prefsReadSwatch(QSettings& settings, QLabel* swatch, const char* key)
{
    QColor colour = settings.value(key).value<QColor>();
    if (!colour.isValid()) {
        colour = getSettingsDefault(key).value<QColor>();
        settings.setValue(key, colour);
    }
    QPalette palette;
    palette.setColor(QPalette::Window, colour);
    swatch->setPalette(palette);
}

// Removing the rows deletes their items but keeps the model's single column, which clear() would
// drop as well.
void prefsClearRows(QStandardItemModel* model)
{
    model->removeRows(0, model->rowCount());
}

// Exact, case-sensitive search in column 0. A cell without an item yields a null pointer and is
// passed over.
bool prefsModelHasText(const QStandardItemModel* model, const QString& text)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        const QStandardItem* item = model->item(row, 0);
        if (item != nullptr && item->text() == text)
            return true;
    }
    return false;
}

// Moves the row of `index` from one group list to the other; false when the
// index is not valid or the row held no item.
bool prefsMoveGroup(QStandardItemModel* from, QStandardItemModel* to, const QModelIndex& index)
{
    // An index that belongs to another model is refused too, since its row number would pick an
    // unrelated group here.
    if (!index.isValid() || index.model() != from)
        return false;
    // takeRow hands the items over to the caller, so from here on each one must be given to a
    // model or deleted.
    const QList<QStandardItem*> row = from->takeRow(index.row());
    if (row.isEmpty() || row.front() == nullptr) {
        qDeleteAll(row);
        return false;
    }
    // The target model takes ownership of the first cell, which carries the group name; further
    // cells of the row are deleted below.
    to->appendRow(row.front());
    for (qsizetype i = 1; i < row.size(); ++i)
        delete row[i];
    return true;
}

} // namespace

// The order of the steps matters: the item data and the matrix arrays have to exist before
// readSettings uses them, and the change connections follow the load so that loaded values do not
// pass through them. Both the player and its store may be missing; the form then keeps the values
// it was built with.
Preferences::Preferences(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_player(player), m_ui(new Ui_Preferences)
{
    // Also connects the slots named on_<object>_<signal> to the widgets of those names. They have
    // no connect call in this code, so renaming a widget or such a slot cuts the connection
    // without a compile error.
    m_ui->setupUi(this);

    // The language choice is hidden but still loaded and saved with the rest of the form.
    m_ui->generalLangLabel->hide();
    m_ui->generalLangCombo->hide();

    // A label does not fill its background by itself; with this, the Window colour that
    // prefsReadSwatch and chooseColour put into the palette becomes visible.
    for (QLabel* swatch : {m_ui->scansBgColorLabel, m_ui->scansGridColorLabel}) {
        swatch->setAutoFillBackground(true);
        swatch->setBackgroundRole(QPalette::Window);
    }

    // Both models are created without a Qt parent, so the destructor has to delete them.
    m_availableGroupsModel = new QStandardItemModel(0, 1);
    m_shownGroupsModel = new QStandardItemModel(0, 1);
    m_ui->availableGroupsList->setModel(m_availableGroupsModel);
    m_ui->shownGroupsList->setModel(m_shownGroupsModel);

    m_ui->movieCodecCombo->setEnabled(false);
    m_ui->movieLogoPosCombo->setEnabled(false);

    // Must come before readSettings: prefsReadItemText searches this data, and without it no
    // stored text would match an item.
    prefsSetItemTexts(m_ui->scansDeinterlaceMethod, kPrefsScanDeinterlaceItems);
    prefsSetItemTexts(m_ui->objectsDeinterlaceMethod, kPrefsObjectDeinterlaceItems);
    prefsSetItemTexts(m_ui->extraCameraResolutionCombo, kPrefsResolutionItems);
    prefsSetItemTexts(m_ui->extraCANBaudRateCombo, kPrefsBaudRateItems);

    // Must come before readSettings, which reaches the matrix boxes through
    // updateLayerEchoTristates.
    initLayerEchoMatrix();

    readSettings();

    makeChangeConnections();
    if (m_player != nullptr)
        connect(m_player, &PlayerAbstract::sig_encounteredLogGroup, this, &Preferences::sl_encounteredLogGroup);

    // Covers the case without a store, in which readSettings returns before it switches the matrix
    // off. Otherwise the box is already off and this emits no signal.
    m_ui->scansEnableLayerEchoMatrix->setChecked(false);
    m_ui->scansLayerEchoMatrix->hide();
}

Preferences::~Preferences()
{
    // The views keep pointers to their models: detach them before the models go.
    m_ui->availableGroupsList->setModel(nullptr);
    m_ui->shownGroupsList->setModel(nullptr);
    // The groups' items are owned by their model and are deleted with it.
    delete m_availableGroupsModel;
    delete m_shownGroupsModel;
    // Frees only the structure of pointers; the widgets themselves are children of this dialog and
    // are deleted by the QWidget destructor afterwards.
    delete m_ui;
}

// Asks the player anew on each call and may return null, so a caller has to test the result before
// using it.
QSettings* Preferences::getSettings() const
{
    return m_player != nullptr ? m_player->getSettings() : nullptr;
}

// Leads the widgets' change signals to the two sl_changed overloads. Both do the same work, as the
// slot reads the widgets again and needs no argument; Qt lets a slot take fewer arguments than its
// signal sends.
void Preferences::makeChangeConnections()
{
    Ui_Preferences& ui = *m_ui;
    const auto changed = qOverload<>(&Preferences::sl_changed);
    const auto changedInt = qOverload<int>(&Preferences::sl_changed);

    // activated is emitted only when the user picks an item, not when code sets the index.
    for (QComboBox* combo : {ui.generalLangCombo, ui.generalUnitsCombo, ui.scansEPWCombo, ui.objectVelocityVectCombo})
        connect(combo, &QComboBox::activated, this, changedInt);
    // currentIndexChanged is emitted for changes made by code as well, so here it is
    // m_readingSettings that keeps a later readSettings from writing back.
    for (QComboBox* combo : {ui.scansDeinterlaceMethod, ui.objectsDeinterlaceMethod, ui.extraCANBaudRateCombo})
        connect(combo, &QComboBox::currentIndexChanged, this, changedInt);
    connect(ui.extraCameraResolutionCombo, &QComboBox::currentIndexChanged, this, changed);

    for (QCheckBox* box : {ui.generalShowLayerLegend, ui.generalGlobalView})
        connect(box, &QCheckBox::toggled, this, changed);
    for (QGroupBox* group : {ui.scansEPW, ui.scansAfterGlow})
        connect(group, &QGroupBox::toggled, this, changed);
    // Switching the colour mode emits toggled twice, from the button that goes off and from the
    // one that goes on, so the form is written twice. The result is the same, since each write
    // takes whichever button is checked at that moment.
    for (QRadioButton* radio : {ui.scansLayerRadio, ui.scansPreProcessingRadio, ui.scansSegmentRadio,
                                ui.scansDeviceIdRadio, ui.scansThresholdRadio, ui.scansPointTransparencyRadio,
                                ui.scansMirrorSideRadio})
        connect(radio, &QRadioButton::toggled, this, changed);

    // Typing alone triggers nothing; these edits report only on Enter. A change elsewhere in the
    // form still stores what movieFolderEdit, for example, holds at that moment, because
    // writeSettings saves the form as a whole.
    for (QLineEdit* edit : {ui.movieFolderEdit, ui.generalOsmFileNameEdit, ui.generalAccessCodeFileEdit,
                            ui.streetMapTileSourceEdit})
        connect(edit, &QLineEdit::returnPressed, this, changed);
    // editingFinished is emitted on Enter and also when the edit loses the focus, so leaving the
    // field is enough to store a device.
    for (QLineEdit* edit : {ui.extraCameraDeviceEdit, ui.extraCANDeviceEdit})
        connect(edit, &QLineEdit::editingFinished, this, changed);

    // Each step of a spin box counts as a change and writes the whole form.
    for (QSpinBox* spin : {ui.scansPointSizeSpin, ui.scansFontSizeSpin, ui.scansAfterGlowSize, ui.objectMinimumAgeSpin})
        connect(spin, &QSpinBox::valueChanged, this, changedInt);
    for (QDoubleSpinBox* spin : {ui.extraCameraHOpenAngleDoubleSpinBox, ui.extraCameraVOpenAngleDoubleSpinBox,
                                 ui.cameraMountingAngleYaw, ui.cameraMountingAnglePitch, ui.cameraMountingAngleRoll,
                                 ui.cameraMountingOffsetX, ui.cameraMountingOffsetY, ui.cameraMountingOffsetZ})
        connect(spin, &QDoubleSpinBox::valueChanged, this, changed);

    // A new check box needs an entry here besides its lines in readSettings and writeSettings;
    // without it, its state would be stored only when some other widget changes.
    for (QCheckBox* box :
         {ui.generalAbsTimestampCheck, ui.generalShowTimestampsInWidgets, ui.generalEnableSpeedWarningCheck,
          ui.generalEnableScannerAngleLinesCheck, ui.scansValidCheck, ui.scansRainCheck, ui.scansDirtCheck,
          ui.scansGroundCheck, ui.scansBackgroundCheck, ui.scansReflectorCheck, ui.scansClutterCheck,
          ui.segmentsEnableCheck, ui.objectShowContourCheck, ui.objectShowBoundingBoxCheck,
          ui.objectShowObjectBoxCheck, ui.objectShow3DModels, ui.objectShowObjectBoxDirectionCheck,
          ui.objectFilterEnableCheck, ui.objectFilterUnclassCheck, ui.objectFilterUnknSmallCheck,
          ui.objectFilterUnknBigCheck, ui.objectFilterPedCheck, ui.objectFilterBikeCheck, ui.objectFilterCarCheck,
          ui.objectFilterTruckCheck, ui.objectFilterPylonCheck, ui.objectFilterBeaconCheck,
          ui.objectFilterGuardRailCheck, ui.objectFilterConcreteBarrierCheck, ui.objectShowIdCheck,
          ui.objectShowClassificationCheck, ui.objectShowClassificationQualityCheck, ui.objectShowAgeCheck,
          ui.objectShowVAbsCheck, ui.objectShowVXCheck, ui.objectShowVYCheck, ui.objectColorFromClassCheck,
          ui.labeledObjectsEnableCheck, ui.showOccupancyGridCheck, ui.showFreeSpaceMapCheck, ui.showGroundMapCheck,
          ui.logAnyGroupCheck, ui.enableScanToVideoOverlay, ui.useLiveCameraMounting, ui.extraCameraEnableCheck,
          ui.hideTransparentEchoesCheck, ui.extraCANEnableCheck})
        connect(box, &QCheckBox::stateChanged, this, changedInt);
}

// The position in the array is the bit number in "view3d/objectFilterFlags": the unclassified box
// is bit 0, the pedestrian box bit 3, the car box bit 5. The order is therefore part of the stored
// format, and a new class may only be added at the end.
std::array<QCheckBox*, 11> Preferences::getClassBoxes() const
{
    const Ui_Preferences& ui = *m_ui;
    return {ui.objectFilterUnclassCheck, ui.objectFilterUnknSmallCheck, ui.objectFilterUnknBigCheck,
            ui.objectFilterPedCheck,     ui.objectFilterBikeCheck,      ui.objectFilterCarCheck,
            ui.objectFilterTruckCheck,   ui.objectFilterPylonCheck,     ui.objectFilterBeaconCheck,
            ui.objectFilterGuardRailCheck, ui.objectFilterConcreteBarrierCheck};
}

// Runs parallel to kPrefsColourModeWords: the radio button at index 3 stands for the word
// "deviceid". Reading and writing both pair the two by index, so they have to be changed together.
std::array<QRadioButton*, 7> Preferences::getColourModeRadios() const
{
    const Ui_Preferences& ui = *m_ui;
    return {ui.scansLayerRadio,     ui.scansPreProcessingRadio,     ui.scansSegmentRadio, ui.scansDeviceIdRadio,
            ui.scansThresholdRadio, ui.scansPointTransparencyRadio, ui.scansMirrorSideRadio};
}

// Loads the form from the store and returns true on each path, even when nothing was loaded. A
// call made while a load is running returns at once.
bool Preferences::readSettings()
{
    if (m_readingSettings)
        return true;
    QSettings* store = getSettings();
    if (store == nullptr)
        return true;
    // From here to the end of the function sl_changed does nothing, although setting the widgets
    // emits their change signals. Without this, the first changed widget would write the old
    // values of the widgets not yet loaded over the stored ones.
    m_readingSettings = true;
    QSettings& settings = *store;
    Ui_Preferences& ui = *m_ui;

    prefsReadKeyword(settings, ui.generalLangCombo, "language", kPrefsLanguageWords);
    prefsReadKeyword(settings, ui.generalUnitsCombo, "units", kPrefsUnitsWords);
    ui.movieFolderEdit->setText(prefsValue(settings, "movieFolder").toString());
    ui.movieFolderEdit->setPlaceholderText(defaultMovieFolder());
    ui.generalAccessCodeFileEdit->setText(prefsValue(settings, "accessCodeFile").toString());
    // The default is supplied by StreetMapWidget and passed to value() directly, so this key does
    // not go through prefsValue.
    ui.streetMapTileSourceEdit->setText(
        settings.value("streetmap/tileSource", StreetMapWidget::defaultTileSource()).toString());

    prefsReadCheck(settings, ui.generalAbsTimestampCheck, "showAbsTimeStamps");
    prefsReadCheck(settings, ui.generalShowTimestampsInWidgets, "showTimestampsInWidgets");
    prefsReadCheck(settings, ui.generalEnableSpeedWarningCheck, "showSpeedWarning");
    prefsReadCheck(settings, ui.generalEnableScannerAngleLinesCheck, "showScannerAngleLines");
    prefsReadCheck(settings, ui.hideTransparentEchoesCheck, "view3d/hideTransparentEchoes");
    prefsReadCheck(settings, ui.generalGlobalView, "general/globalView");

    // These two calls may write to the store, when a colour is missing or invalid.
    prefsReadSwatch(settings, ui.scansBgColorLabel, "view3d/backGroundColor");
    prefsReadSwatch(settings, ui.scansGridColorLabel, "view3d/gridColor");

    prefsReadSpin(settings, ui.scansPointSizeSpin, "view3d/scanPointSize");
    prefsReadSpin(settings, ui.scansFontSizeSpin, "view3d/fontSize");
    prefsReadCheck(settings, ui.scansEPW, "view/scanEPW");
    prefsReadKeyword(settings, ui.scansEPWCombo, "view/scanEPW/mode", kPrefsEpwWords);
    prefsReadCheck(settings, ui.scansAfterGlow, "view/scanAfterGlow");
    prefsReadSpin(settings, ui.scansAfterGlowSize, "view/scanAfterGlow/size");
    prefsReadCheck(settings, ui.generalShowLayerLegend, "view3d/showLayerLegend");

    // The matrix is off after every read; its boxes keep their states.
    ui.scansEnableLayerEchoMatrix->setChecked(false);
    // Stored directly, because the write that switching the box off would cause is blocked during
    // loading.
    settings.setValue("view3d/scanLayerEchoMatrixEnabled", 0);
    updateLayerEchoTristates();

    prefsReadCheck(settings, ui.scansValidCheck, "view3d/scanValid");
    prefsReadCheck(settings, ui.scansRainCheck, "view3d/scanRain");
    prefsReadCheck(settings, ui.scansDirtCheck, "view3d/scanDirt");
    prefsReadCheck(settings, ui.scansGroundCheck, "view3d/scanGround");
    prefsReadCheck(settings, ui.scansBackgroundCheck, "view3d/scanBackground");
    prefsReadCheck(settings, ui.scansReflectorCheck, "view3d/scanReflector");
    prefsReadCheck(settings, ui.scansClutterCheck, "view3d/scanClutter");
    prefsReadCheck(settings, ui.generalEnableSpeedWarningCheck, "showSpeedWarning");
    prefsReadCheck(settings, ui.generalEnableScannerAngleLinesCheck, "showScannerAngleLines");

    // A text that is no keyword leaves the exclusive radio buttons as they are.
    const int colourMode = readSettingsKeyword(settings, "view/scan", kPrefsColourModeWords);
    const auto radios = getColourModeRadios();
    if (colourMode >= 0)
        radios[static_cast<std::size_t>(colourMode)]->setChecked(true);

    prefsReadCheck(settings, ui.segmentsEnableCheck, "view/showSegmentBoxes");

    prefsReadCheck(settings, ui.objectShowContourCheck, "view/objectContours");
    prefsReadCheck(settings, ui.objectShowBoundingBoxCheck, "view/objectBoundingBoxes");
    prefsReadCheck(settings, ui.objectShowObjectBoxCheck, "view/objectBoxes");
    // writeSettings stores this key as a bool, which an INI store returns as the text "true";
    // toBool understands that text, whereas prefsReadCheck would read it as off.
    ui.objectShow3DModels->setChecked(prefsValue(settings, "view/showObject3DModel").toBool());
    prefsReadCheck(settings, ui.objectShowObjectBoxDirectionCheck, "view/objectBoxes/direction");
    prefsReadSpin(settings, ui.objectMinimumAgeSpin, "view/objectMinimumAge");
    prefsReadCheck(settings, ui.objectShowIdCheck, "view/objectAnnotationsId");
    prefsReadCheck(settings, ui.objectShowClassificationCheck, "view/objectAnnotationsClassification");
    prefsReadCheck(settings, ui.objectShowClassificationQualityCheck, "view/objectAnnotationsClassificationQuality");
    prefsReadCheck(settings, ui.objectShowAgeCheck, "view/objectAnnotationsAge");
    prefsReadCheck(settings, ui.objectShowVAbsCheck, "view/objectAnnotationsVAbs");
    prefsReadCheck(settings, ui.objectShowVXCheck, "view/objectAnnotationsVx");
    prefsReadCheck(settings, ui.objectShowVYCheck, "view/objectAnnotationsVy");
    prefsReadCheck(settings, ui.objectColorFromClassCheck, "view3d/objectColorFromClassification");
    prefsReadCheck(settings, ui.hideTransparentEchoesCheck, "view3d/hideTransparentEchoes");

    // An unknown text selects the first item in both deinterlace boxes, so that a method is still
    // selected.
    prefsReadItemText(settings, ui.scansDeinterlaceMethod, "view/deinterlaceMethod", true);
    prefsReadItemText(settings, ui.objectsDeinterlaceMethod, "viewobject/deinterlaceMethod", true);

    prefsReadKeyword(settings, ui.objectVelocityVectCombo, "view/objectVelVectors", kPrefsVelocityWords);

    prefsReadCheck(settings, ui.objectFilterEnableCheck, "view3d/enableObjectFilter");
    // With the filter off the class boxes are only disabled. Their states are still loaded below
    // and saved later, so the selection survives switching the filter off and on.
    const auto classBoxes = getClassBoxes();
    for (QCheckBox* box : classBoxes)
        box->setEnabled(ui.objectFilterEnableCheck->isChecked());

    // An unsigned set: through the INI backend it comes back as text, and a
    // set with bit 31 converts to no int.
    const std::uint32_t classFlags = prefsValue(settings, "view3d/objectFilterFlags").toUInt();
    for (std::size_t bit = 0; bit < classBoxes.size(); ++bit)
        classBoxes[bit]->setChecked((classFlags & (1u << bit)) != 0);

    prefsReadCheck(settings, ui.labeledObjectsEnableCheck, "view/labeledObjects");
    prefsReadCheck(settings, ui.showOccupancyGridCheck, "view/showOccupancyGrid");
    prefsReadCheck(settings, ui.showFreeSpaceMapCheck, "view/showFreeSpaceMap");
    prefsReadCheck(settings, ui.showGroundMapCheck, "view/showGroundMap");

    // Both lists are emptied before the stored groups are added, as isKnownLogMsgGroup searches
    // both and would otherwise reject groups left from the previous load. Groups that were merely
    // on offer return only when sl_encounteredLogGroup is called for them again.
    prefsClearRows(m_availableGroupsModel);
    prefsClearRows(m_shownGroupsModel);
    prefsReadCheck(settings, ui.logAnyGroupCheck, "view3d/showAllGroups");
    // Until endArray, keys are relative to the array entry: after setArrayIndex(0), "group" means
    // "view3d/showGroups/1/group", as QSettings numbers the entries from 1 in the store.
    const int groups = settings.beginReadArray("view3d/showGroups");
    for (int i = 0; i < groups; ++i) {
        settings.setArrayIndex(i);
        const QString group = settings.value("group").toString();
        // Empty names, the name "any" and names already listed are skipped, so a group stored
        // twice appears once.
        if (!group.isEmpty() && !isKnownLogMsgGroup(group) && group != QLatin1String("any"))
            m_shownGroupsModel->appendRow(new QStandardItem(group));
    }
    // Must come before the next read; "videoOverlay/showScanData" would otherwise be looked up
    // below the array's prefix.
    settings.endArray();

    prefsReadCheck(settings, ui.enableScanToVideoOverlay, "videoOverlay/showScanData");
    prefsReadCheck(settings, ui.useLiveCameraMounting, "videoOverlay/useLiveCameraMounting");

    prefsReadCheck(settings, ui.extraCameraEnableCheck, "extraCamera/enable");
    ui.extraCameraDeviceEdit->setText(prefsValue(settings, "extraCamera/device").toString());
    // Unlike the deinterlace boxes, this one is left without a current item when the stored text
    // is unknown, and prefsWriteItemText then stores an empty text.
    prefsReadItemText(settings, ui.extraCameraResolutionCombo, "extraCamera/resolution", false);
    prefsReadDegrees(settings, ui.extraCameraHOpenAngleDoubleSpinBox, "extraCamera/extraCameraHOpenAngle");
    prefsReadDegrees(settings, ui.extraCameraVOpenAngleDoubleSpinBox, "extraCamera/extraCameraVOpenAngle");
    prefsReadDegrees(settings, ui.cameraMountingAngleYaw, "extraCamera/mountingAngleYaw");
    prefsReadDegrees(settings, ui.cameraMountingAnglePitch, "extraCamera/mountingAnglePitch");
    prefsReadDegrees(settings, ui.cameraMountingAngleRoll, "extraCamera/mountingAngleRoll");
    ui.cameraMountingOffsetX->setValue(prefsValue(settings, "extraCamera/mountingOffsetX").toDouble());
    ui.cameraMountingOffsetY->setValue(prefsValue(settings, "extraCamera/mountingOffsetY").toDouble());
    ui.cameraMountingOffsetZ->setValue(prefsValue(settings, "extraCamera/mountingOffsetZ").toDouble());

    prefsReadCheck(settings, ui.extraCANEnableCheck, "extraCAN/enable");
    ui.extraCANDeviceEdit->setText(prefsValue(settings, "extraCAN/device").toString());
    prefsReadItemText(settings, ui.extraCANBaudRateCombo, "extraCAN/baudrate", false);

    // A new early return added above would have to reset the flag too; left set, it would stop
    // sl_changed from storing anything and readSettings from loading again.
    m_readingSettings = false;
    return true;
}

// Writes the state of the whole form, whichever widget changed, so it relies on the form having
// been loaded before. The two colours, "movieFps" and "osmDbFilename" are not covered; the slots
// that change them store them.
void Preferences::writeSettings()
{
    QSettings* store = getSettings();
    if (store == nullptr)
        return;
    QSettings& settings = *store;
    const Ui_Preferences& ui = *m_ui;

    prefsWriteKeyword(settings, ui.generalLangCombo, "language", kPrefsLanguageWords);
    prefsWriteKeyword(settings, ui.generalUnitsCombo, "units", kPrefsUnitsWords);
    settings.setValue("movieFolder", ui.movieFolderEdit->text());
    settings.setValue("accessCodeFile", ui.generalAccessCodeFileEdit->text());
    // Blanks around a pasted address are removed; an entry of blanks only becomes an empty text.
    settings.setValue("streetmap/tileSource", ui.streetMapTileSourceEdit->text().trimmed());
    // No widget stands behind this key; each write sets it to 0.
    settings.setValue("smoothVideoOnSave", 0);

    prefsWriteCheck(settings, ui.generalAbsTimestampCheck, "showAbsTimeStamps");
    prefsWriteCheck(settings, ui.generalShowTimestampsInWidgets, "showTimestampsInWidgets");
    prefsWriteCheck(settings, ui.generalEnableSpeedWarningCheck, "showSpeedWarning");
    prefsWriteCheck(settings, ui.generalEnableScannerAngleLinesCheck, "showScannerAngleLines");
    prefsWriteCheck(settings, ui.generalGlobalView, "general/globalView");
    settings.setValue("view3d/scanPointSize", ui.scansPointSizeSpin->value());
    settings.setValue("view3d/fontSize", ui.scansFontSizeSpin->value());
    prefsWriteCheck(settings, ui.generalShowLayerLegend, "view3d/showLayerLegend");

    prefsWriteCheck(settings, ui.scansEPW, "view/scanEPW");
    prefsWriteKeyword(settings, ui.scansEPWCombo, "view/scanEPW/mode", kPrefsEpwWords);
    prefsWriteCheck(settings, ui.scansAfterGlow, "view/scanAfterGlow");
    settings.setValue("view/scanAfterGlow/size", ui.scansAfterGlowSize->value());

    prefsWriteCheck(settings, ui.scansValidCheck, "view3d/scanValid");
    prefsWriteCheck(settings, ui.scansRainCheck, "view3d/scanRain");
    prefsWriteCheck(settings, ui.scansDirtCheck, "view3d/scanDirt");
    prefsWriteCheck(settings, ui.scansGroundCheck, "view3d/scanGround");
    prefsWriteCheck(settings, ui.scansBackgroundCheck, "view3d/scanBackground");
    prefsWriteCheck(settings, ui.scansReflectorCheck, "view3d/scanReflector");
    prefsWriteCheck(settings, ui.scansClutterCheck, "view3d/scanClutter");

    // No radio button checked: the stored colour mode stays as it was.
    const auto radios = getColourModeRadios();
    for (std::size_t i = 0; i < radios.size(); ++i)
        if (radios[i]->isChecked())
            settings.setValue("view/scan", QLatin1String(kPrefsColourModeWords[i]));

    // Has to be stored before the layer-echo mask further down, because getLayerEchoMask takes the
    // method from the store and not from the combo box.
    prefsWriteItemText(settings, ui.scansDeinterlaceMethod, "view/deinterlaceMethod");
    prefsWriteItemText(settings, ui.objectsDeinterlaceMethod, "viewobject/deinterlaceMethod");
    prefsWriteCheck(settings, ui.hideTransparentEchoesCheck, "view3d/hideTransparentEchoes");
    prefsWriteCheck(settings, ui.segmentsEnableCheck, "view/showSegmentBoxes");

    prefsWriteCheck(settings, ui.objectShowContourCheck, "view/objectContours");
    prefsWriteCheck(settings, ui.objectShowBoundingBoxCheck, "view/objectBoundingBoxes");
    prefsWriteCheck(settings, ui.objectShowObjectBoxCheck, "view/objectBoxes");
    // Stored as a bool, the counterpart of the toBool in readSettings.
    settings.setValue("view/showObject3DModel", ui.objectShow3DModels->isChecked());
    prefsWriteCheck(settings, ui.objectShowObjectBoxDirectionCheck, "view/objectBoxes/direction");
    settings.setValue("view/objectMinimumAge", ui.objectMinimumAgeSpin->value());
    prefsWriteCheck(settings, ui.objectColorFromClassCheck, "view3d/objectColorFromClassification");
    prefsWriteKeyword(settings, ui.objectVelocityVectCombo, "view/objectVelVectors", kPrefsVelocityWords);
    prefsWriteCheck(settings, ui.objectShowIdCheck, "view/objectAnnotationsId");
    prefsWriteCheck(settings, ui.objectShowClassificationCheck, "view/objectAnnotationsClassification");
    prefsWriteCheck(settings, ui.objectShowClassificationQualityCheck, "view/objectAnnotationsClassificationQuality");
    prefsWriteCheck(settings, ui.objectShowAgeCheck, "view/objectAnnotationsAge");
    prefsWriteCheck(settings, ui.objectShowVAbsCheck, "view/objectAnnotationsVAbs");
    prefsWriteCheck(settings, ui.objectShowVXCheck, "view/objectAnnotationsVx");
    prefsWriteCheck(settings, ui.objectShowVYCheck, "view/objectAnnotationsVy");
    // Collects the class boxes by their position: with only pedestrian and car checked, 1 << 3 and
    // 1 << 5 give 8 + 32 = 40. With all eleven checked the result is 2047.
    std::uint32_t classFlags = 0;
    const auto classBoxes = getClassBoxes();
    for (std::size_t bit = 0; bit < classBoxes.size(); ++bit)
        if (classBoxes[bit]->isChecked())
            classFlags |= 1u << bit;
    settings.setValue("view3d/objectFilterFlags", QVariant::fromValue<std::uint32_t>(classFlags));
    prefsWriteCheck(settings, ui.objectFilterEnableCheck, "view3d/enableObjectFilter");

    prefsWriteCheck(settings, ui.labeledObjectsEnableCheck, "view/labeledObjects");
    prefsWriteCheck(settings, ui.showFreeSpaceMapCheck, "view/showFreeSpaceMap");
    prefsWriteCheck(settings, ui.showGroundMapCheck, "view/showGroundMap");
    prefsWriteCheck(settings, ui.showOccupancyGridCheck, "view/showOccupancyGrid");

    prefsWriteCheck(settings, ui.logAnyGroupCheck, "view3d/showAllGroups");
    // The old array is removed first; if three groups shrank to one, entries 2 and 3 would
    // otherwise stay in the store.
    settings.remove("view3d/showGroups");
    // No size is given, so endArray stores the size that follows from the entries written.
    settings.beginWriteArray("view3d/showGroups");
    // Counts the entries written and not the rows, so a row without an item leaves no gap in the
    // array.
    int entry = 0;
    for (int row = 0; row < m_shownGroupsModel->rowCount(); ++row) {
        const QStandardItem* item = m_shownGroupsModel->item(row, 0);
        if (item == nullptr)
            continue;
        settings.setArrayIndex(entry++);
        settings.setValue("group", item->text());
    }
    settings.endArray();

    // With the matrix off only the flag is cleared, and the mask stored last stays as it is.
    if (!ui.scansEnableLayerEchoMatrix->isChecked()) {
        settings.setValue("view3d/scanLayerEchoMatrixEnabled", 0);
    } else {
        // Uses the deinterlace method stored earlier in this same call, so the mask covers the
        // layers that belong to the method now selected.
        settings.setValue("view3d/scanLayerEchoMatrix", QVariant::fromValue<std::uint32_t>(getLayerEchoMask(settings)));
        settings.setValue("view3d/scanLayerEchoMatrixEnabled", 1);
    }

    prefsWriteCheck(settings, ui.enableScanToVideoOverlay, "videoOverlay/showScanData");
    prefsWriteCheck(settings, ui.useLiveCameraMounting, "videoOverlay/useLiveCameraMounting");
    prefsWriteCheck(settings, ui.extraCameraEnableCheck, "extraCamera/enable");
    settings.setValue("extraCamera/device", ui.extraCameraDeviceEdit->text());
    prefsWriteItemText(settings, ui.extraCameraResolutionCombo, "extraCamera/resolution");
    prefsWriteRadians(settings, ui.extraCameraHOpenAngleDoubleSpinBox, "extraCamera/extraCameraHOpenAngle");
    prefsWriteRadians(settings, ui.extraCameraVOpenAngleDoubleSpinBox, "extraCamera/extraCameraVOpenAngle");
    prefsWriteRadians(settings, ui.cameraMountingAngleYaw, "extraCamera/mountingAngleYaw");
    prefsWriteRadians(settings, ui.cameraMountingAnglePitch, "extraCamera/mountingAnglePitch");
    prefsWriteRadians(settings, ui.cameraMountingAngleRoll, "extraCamera/mountingAngleRoll");
    settings.setValue("extraCamera/mountingOffsetX", ui.cameraMountingOffsetX->value());
    settings.setValue("extraCamera/mountingOffsetY", ui.cameraMountingOffsetY->value());
    settings.setValue("extraCamera/mountingOffsetZ", ui.cameraMountingOffsetZ->value());
    prefsWriteCheck(settings, ui.extraCANEnableCheck, "extraCAN/enable");
    settings.setValue("extraCAN/device", ui.extraCANDeviceEdit->text());
    prefsWriteItemText(settings, ui.extraCANBaudRateCombo, "extraCAN/baudrate");
}

// Layers 1 to 4 in bits 0 to 15, layers 5 to 8 in bits 16 to 31 only when the
// stored scan method deinterlaces; four bits a layer, bit 4 x layer + echo.
std::uint32_t Preferences::getLayerEchoMask(QSettings& settings) const
{
    // Decides by the stored method, whereas isDeinterlaced looks at the combo box; writeSettings
    // stores the one before it calls this.
    const bool deinterlaced =
        prefsValue(settings, "view/deinterlaceMethod").toString() != QLatin1String(kPrefsNoDeinterlace);
    const std::uint16_t layers = deinterlaced ? kMaxLayers : 4;
    std::uint32_t mask = 0;
    // The third layer's second echo has l = 2 and e = 1, hence bit 9 and the value 512. All boxes
    // of four layers give 0xFFFF. Boxes still checked in layers 5 to 8 add nothing while the
    // method does not deinterlace. The unsigned 1u is needed for the last box, which is bit 31.
    for (std::uint16_t l = 0; l < layers; ++l)
        for (std::uint16_t e = 0; e < kMaxEchoes; ++e)
            if (m_matrixBoxes[l][e]->isChecked())
                mask |= 1u << (4 * l + e);
    return mask;
}

void Preferences::retranslateForm()
{
    // Replaces the display texts only; the untranslated texts kept as item data, which are what
    // gets stored, stay unchanged.
    m_ui->retranslateUi(this);
    for (QComboBox* combo : {m_ui->generalLangCombo, m_ui->generalUnitsCombo, m_ui->movieLogoPosCombo,
                             m_ui->scansDeinterlaceMethod, m_ui->scansEPWCombo, m_ui->objectVelocityVectCombo,
                             m_ui->objectsDeinterlaceMethod, m_ui->extraCameraResolutionCombo,
                             m_ui->extraCANBaudRateCombo})
        combo->setCurrentIndex(0);
}

// Tells the listeners before the event is accepted and the window closes. Nothing is written here,
// since changes are stored as they are reported.
void Preferences::closeEvent(QCloseEvent* event)
{
    emit sig_closing();
    event->accept();
}

// Meeting point of the change signals. The store is written before sig_settingsChanged, so a
// receiver that reads the settings finds the new values. Updating the summary boxes in between
// causes no recursion, because those boxes are connected through clicked, which code does not
// trigger by setting a state.
void Preferences::sl_changed()
{
    if (m_readingSettings)
        return;
    writeSettings();
    showHideLayer5To8();
    emit sig_settingsChanged();
}

// For signals that carry an int; the value is dropped, as the whole form is read again.
void Preferences::sl_changed(int)
{
    sl_changed();
}

// Lets the user pick a colour, starting from the one the swatch shows. An invalid colour means
// that the dialog was cancelled, and then nothing changes.
void Preferences::chooseColour(QLabel* swatch, const char* key)
{
    const QColor initial = swatch->palette().color(QPalette::Window);
    const QColor colour = UserDialogs::get().getColor(initial, nullptr, QString());
    if (!colour.isValid())
        return;
    QPalette palette;
    palette.setColor(QPalette::Window, colour);
    swatch->setPalette(palette);
    // The colour is stored here because writeSettings does not include the colour keys.
    if (QSettings* settings = getSettings())
        settings->setValue(key, colour);
    writeSettings();
    emit sig_settingsChanged();
}

void Preferences::on_scansBgColorButton_clicked()
{
    chooseColour(m_ui->scansBgColorLabel, "view3d/backGroundColor");
}

void Preferences::on_scansGridColorButton_clicked()
{
    chooseColour(m_ui->scansGridColorLabel, "view3d/gridColor");
}

// Looks in both lists, which keeps a group from being offered while it is already shown.
bool Preferences::isKnownLogMsgGroup(const QString& name) const
{
    return prefsModelHasText(m_availableGroupsModel, name) || prefsModelHasText(m_shownGroupsModel, name);
}

// The same group may be reported any number of times; only the first report adds a row, and a
// group the user has moved to the shown list is not offered again.
void Preferences::sl_encounteredLogGroup(const QString& name)
{
    if (!isKnownLogMsgGroup(name))
        m_availableGroupsModel->appendRow(new QStandardItem(name));
}

// Moves the group to the shown list, then stores and announces the change. Adding a group also
// asks for the debug elements to be switched on through sig_debugElementsChecked.
void Preferences::on_availableGroupsList_doubleClicked(const QModelIndex& index)
{
    if (!prefsMoveGroup(m_availableGroupsModel, m_shownGroupsModel, index))
        return;
    writeSettings();
    emit sig_settingsChanged();
    emit sig_debugElementsChecked(true);
}

// The way back to the offered list. It emits no sig_debugElementsChecked, so removing a group,
// even the last one, does not switch the debug elements off.
void Preferences::on_shownGroupsList_doubleClicked(const QModelIndex& index)
{
    if (!prefsMoveGroup(m_shownGroupsModel, m_availableGroupsModel, index))
        return;
    m_ui->shownGroupsList->update();
    writeSettings();
    emit sig_settingsChanged();
}

// Works on the list's current row. Without one the index is invalid, prefsMoveGroup refuses it and
// nothing is stored or emitted.
void Preferences::on_logAddGroupButton_clicked()
{
    on_availableGroupsList_doubleClicked(m_ui->availableGroupsList->currentIndex());
}

void Preferences::on_logDelGroupButton_clicked()
{
    on_shownGroupsList_doubleClicked(m_ui->shownGroupsList->currentIndex());
}

// Only announces the switch; storing the box is left to its stateChanged connection. The slot does
// not test m_readingSettings, so it also emits when loading turns the box on. Switching the box
// off emits nothing here.
void Preferences::on_logAnyGroupCheck_toggled(bool on)
{
    if (on)
        emit sig_debugElementsChecked(true);
}

// Starts in the stored folder; an empty result means that the user cancelled, and the old folder
// stays.
void Preferences::on_movieFolderButton_clicked()
{
    QSettings* settings = getSettings();
    const QString start = settings != nullptr ? prefsValue(*settings, "movieFolder").toString() : QString();
    const QString folder =
        UserDialogs::get().getExistingDirectory(this, tr("Directory for Snapshots or Movies"), start);
    if (folder.isEmpty())
        return;
    if (settings != nullptr)
        settings->setValue("movieFolder", folder);
    // setText does not emit returnPressed, so this starts no write through sl_changed; that is why
    // the folder was stored above and the signal is emitted below.
    m_ui->movieFolderEdit->setText(folder);
    emit sig_settingsChanged();
}

// The frame rate is stored here alone: neither readSettings nor writeSettings handles the key, and
// no sig_settingsChanged follows.
void Preferences::on_spinBoxFPS_valueChanged(double value)
{
    if (QSettings* settings = getSettings())
        settings->setValue("movieFps", value);
}

// Works like the movie folder button, but writeSettings does not cover "osmDbFilename", so the
// choice has to be stored in this slot.
void Preferences::on_generalOsmFileNameButton_clicked()
{
    QSettings* settings = getSettings();
    const QString start = settings != nullptr ? settings->value("osmDbFilename", QString()).toString() : QString();
    const QString file = UserDialogs::get().getOpenFileName(this, tr("SQLite3 File for OSM Data"), start, QString());
    if (file.isEmpty())
        return;
    if (settings != nullptr)
        settings->setValue("osmDbFilename", file);
    m_ui->generalOsmFileNameEdit->setText(file);
    emit sig_settingsChanged();
}

void Preferences::on_generalAccessCodeFileButton_clicked()
{
    const QString file = UserDialogs::get().getOpenFileName(this, tr("Access-Code File"),
                                                            m_ui->generalAccessCodeFileEdit->text(), QString());
    if (file.isEmpty())
        return;
    // Set before sl_changed, which stores the text it finds in the edit.
    m_ui->generalAccessCodeFileEdit->setText(file);
    sl_changed();
}

// ---- layer-echo matrix

void Preferences::initLayerEchoMatrix()
{
    Ui_Preferences& ui = *m_ui;
    // The arrays are indexed from 0 while the widget names count from 1: scansLayerCheckL3E2 is
    // m_matrixBoxes[2][1]. getLayerEchoMask derives the bit numbers from these positions, so the
    // order must not change.
    m_layerBoxes = {ui.scansLayerCheckL1, ui.scansLayerCheckL2, ui.scansLayerCheckL3, ui.scansLayerCheckL4,
                    ui.scansLayerCheckL5, ui.scansLayerCheckL6, ui.scansLayerCheckL7, ui.scansLayerCheckL8};
    m_echoBoxes = {ui.scansLayerCheckLAE1, ui.scansLayerCheckLAE2, ui.scansLayerCheckLAE3, ui.scansLayerCheckLAE4};
    m_matrixBoxes = {{{ui.scansLayerCheckL1E1, ui.scansLayerCheckL1E2, ui.scansLayerCheckL1E3, ui.scansLayerCheckL1E4},
                      {ui.scansLayerCheckL2E1, ui.scansLayerCheckL2E2, ui.scansLayerCheckL2E3, ui.scansLayerCheckL2E4},
                      {ui.scansLayerCheckL3E1, ui.scansLayerCheckL3E2, ui.scansLayerCheckL3E3, ui.scansLayerCheckL3E4},
                      {ui.scansLayerCheckL4E1, ui.scansLayerCheckL4E2, ui.scansLayerCheckL4E3, ui.scansLayerCheckL4E4},
                      {ui.scansLayerCheckL5E1, ui.scansLayerCheckL5E2, ui.scansLayerCheckL5E3, ui.scansLayerCheckL5E4},
                      {ui.scansLayerCheckL6E1, ui.scansLayerCheckL6E2, ui.scansLayerCheckL6E3, ui.scansLayerCheckL6E4},
                      {ui.scansLayerCheckL7E1, ui.scansLayerCheckL7E2, ui.scansLayerCheckL7E3, ui.scansLayerCheckL7E4},
                      {ui.scansLayerCheckL8E1, ui.scansLayerCheckL8E2, ui.scansLayerCheckL8E3, ui.scansLayerCheckL8E4}}};
    m_layerCount = 4;
    m_echoCount = 4;

    // clicked and not toggled: it is emitted for the user's clicks only, so setCheckedInRow can
    // change many boxes without a write of the form for each of them.
    for (const auto& row : m_matrixBoxes)
        for (QCheckBox* box : row)
            connect(box, &QCheckBox::clicked, this, &Preferences::sl_changedLayerEchoMatrix);
    // Already connected when the constructor loads the settings; m_readingSettings keeps that load
    // from writing.
    connect(ui.scansEnableLayerEchoMatrix, &QCheckBox::toggled, this, qOverload<>(&Preferences::sl_changed));
    connect(ui.scansLayerCheckLAEA, &QCheckBox::clicked, this, &Preferences::sl_tristateBoxesClickedAll);
}

// Compares the untranslated item data, so the result does not depend on the language. Without a
// current item the text is empty, differs from "None" and counts as deinterlaced.
bool Preferences::isDeinterlaced() const
{
    return m_ui->scansDeinterlaceMethod->currentData().toString() != QLatin1String(kPrefsNoDeinterlace);
}

// Hiding layers 5 to 8 leaves their boxes as they are, so an earlier selection is there again when
// a deinterlacing method returns.
void Preferences::showHideLayer5To8()
{
    m_ui->scansLayer5To8->setVisible(isDeinterlaced());
    updateLayerEchoTristates();
}

// Derives the summary boxes from the matrix, over the layers now in use. With four layers, and
// only layer 1 checked in all its echoes, the box of layer 1 is checked (4 of 4), those of layers
// 2 to 4 are unchecked, each echo box is partially checked (1 of 4) and so is the total box (4 of
// 16).
void Preferences::updateLayerEchoTristates()
{
    // Without deinterlacing the hidden layers must not count; otherwise their unchecked boxes
    // would keep the echo and total boxes from ever showing fully checked.
    m_layerCount = isDeinterlaced() ? kMaxLayers : 4;

    int total = 0;
    for (std::uint16_t l = 0; l < m_layerCount; ++l) {
        int count = 0;
        for (std::uint16_t e = 0; e < m_echoCount; ++e)
            count += m_matrixBoxes[l][e]->isChecked() ? 1 : 0;
        m_layerBoxes[l]->setCheckState(summaryState(count, m_echoCount));
        total += count;
    }
    for (std::uint16_t e = 0; e < m_echoCount; ++e) {
        int count = 0;
        for (std::uint16_t l = 0; l < m_layerCount; ++l)
            count += m_matrixBoxes[l][e]->isChecked() ? 1 : 0;
        m_echoBoxes[e]->setCheckState(summaryState(count, m_layerCount));
    }
    m_ui->scansLayerCheckLAEA->setCheckState(summaryState(total, m_layerCount * m_echoCount));
}

// Sets all echoes of one layer or one echo in all layers; an index outside the matrix is ignored.
// The summary boxes are not touched, so the caller has to run updateLayerEchoTristates afterwards.
void Preferences::setCheckedInRow(bool isLayer, std::uint16_t index, bool checked)
{
    if (isLayer) {
        if (index >= kMaxLayers)
            return;
        for (QCheckBox* box : m_matrixBoxes[index])
            box->setChecked(checked);
    } else {
        if (index >= kMaxEchoes)
            return;
        // Runs over all rows, including layers 5 to 8 while they are hidden.
        for (auto& row : m_matrixBoxes)
            row[index]->setChecked(checked);
    }
}

void Preferences::sl_changedLayerEchoMatrix()
{
    updateLayerEchoTristates();
    sl_changed();
}

// Applies a click on the summary box of a layer or an echo to the boxes it covers, then recomputes
// all summaries, since switching a layer also changes the counts of the echoes and the total.
void Preferences::sl_tristateBoxesClicked(bool isLayer, int index)
{
    // Echoes have the tighter limit: index 5 is a valid layer, but would lie beyond the echo
    // boxes.
    if (index < 0 || index >= kMaxLayers || (!isLayer && index >= kMaxEchoes))
        return;
    const auto row = static_cast<std::uint16_t>(index);
    QCheckBox* box = isLayer ? m_layerBoxes[row] : m_echoBoxes[row];
    // The box has already moved on when clicked arrives, and a tristate box steps from unchecked
    // to partially checked to checked. A click on an empty box therefore arrives as partially
    // checked and is raised to checked, so a user's click selects either the whole row or nothing.
    switch (box->checkState()) {
    case Qt::PartiallyChecked:
        box->setCheckState(Qt::Checked);
        setCheckedInRow(isLayer, row, true);
        break;
    case Qt::Checked:
        setCheckedInRow(isLayer, row, true);
        break;
    case Qt::Unchecked:
        setCheckedInRow(isLayer, row, false);
        break;
    }
    updateLayerEchoTristates();
    sl_changed();
}

// The number in the widget name is one higher than the index passed on: L1 to L8 become layers 0
// to 7.
void Preferences::on_scansLayerCheckL1_clicked() { sl_tristateBoxesClicked(true, 0); }
void Preferences::on_scansLayerCheckL2_clicked() { sl_tristateBoxesClicked(true, 1); }
void Preferences::on_scansLayerCheckL3_clicked() { sl_tristateBoxesClicked(true, 2); }
void Preferences::on_scansLayerCheckL4_clicked() { sl_tristateBoxesClicked(true, 3); }
void Preferences::on_scansLayerCheckL5_clicked() { sl_tristateBoxesClicked(true, 4); }
void Preferences::on_scansLayerCheckL6_clicked() { sl_tristateBoxesClicked(true, 5); }
void Preferences::on_scansLayerCheckL7_clicked() { sl_tristateBoxesClicked(true, 6); }
void Preferences::on_scansLayerCheckL8_clicked() { sl_tristateBoxesClicked(true, 7); }
// The echo boxes LAE1 to LAE4 pass false and the indices 0 to 3.
void Preferences::on_scansLayerCheckLAE1_clicked() { sl_tristateBoxesClicked(false, 0); }
void Preferences::on_scansLayerCheckLAE2_clicked() { sl_tristateBoxesClicked(false, 1); }
void Preferences::on_scansLayerCheckLAE3_clicked() { sl_tristateBoxesClicked(false, 2); }
void Preferences::on_scansLayerCheckLAE4_clicked() { sl_tristateBoxesClicked(false, 3); }

void Preferences::sl_tristateBoxesClickedAll()
{
    QCheckBox* all = m_ui->scansLayerCheckLAEA;
    // Same rule as for the single summary boxes: the middle state of a click counts as selecting
    // everything.
    if (all->checkState() == Qt::PartiallyChecked)
        all->setCheckState(Qt::Checked);
    const bool checked = all->checkState() == Qt::Checked;
    // Covers the matrix up to its full size, so the hidden layers 5 to 8 follow the total box as
    // well.
    for (std::uint16_t e = 0; e < kMaxEchoes; ++e)
        setCheckedInRow(false, e, checked);
    for (std::uint16_t l = 0; l < kMaxLayers; ++l)
        setCheckedInRow(true, l, checked);
    updateLayerEchoTristates();
    // The boxes set above emit no clicked signal, so the whole change is stored and announced
    // once, here.
    sl_changed();
}
