// The preferences form as a user meets it: every widget with its class, tab,
// texts, ranges and states, the form's own connections driven by clicks,
// the focus chain, the mnemonic buddies and the spin box limits.
#include "dialogs/Preferences.hpp"
#include "ui_preferences.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QSet>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>

namespace {

// One expected widget. The strings of a row are compared literally with what prefsFormText() and
// prefsFormState() return, so a change in either function's output format means changing the rows
// as well.
struct PrefsFormWidget
{
    // The object name, which has to be unique within the form because the test looks the widget up
    // by it.
    const char* name;
    // The exact class name from the meta object; a derived class would not match.
    const char* cls;
    int tab; // -1: outside the pages
    // A null pointer skips the text comparison, as for label_15, whose rich text has a test of its
    // own. An empty string is different: it demands that the widget shows no text.
    const char* text; // text, title, tab title, or combo items joined by '|'
    const char* toolTip;
    // The effective state, which includes disabled ancestors. label_23 is off because its group
    // box CameraParameters_4 is, and scansEPWCombo because the checkable group around it starts
    // unchecked.
    bool enabled;
    const char* state; // see prefsFormState
};

// Shared by the label and the combo box of the deinterlace setting on both the Scans and the
// Objects tab, four rows in total.
const char kPrefsDeintTip[] = "Selection has no effect when visualizing scans with 4 layers or less";

// Every named widget of the form but the 32 + 12 + 1 matrix boxes and their 8
// row labels, which prefsFormMatrixRows() adds.
const PrefsFormWidget kPrefsFormWidgets[] = {
    {"tabWidget", "QTabWidget", -1, "", "", true, ""},
    {"tab", "QWidget", 0, "General", "", true, ""},
    {"tab_2", "QWidget", 1, "Scans", "", true, ""},
    {"tabPageObjects", "QWidget", 2, "Objects", "", true, ""},
    {"tabPageCamera", "QWidget", 3, "Live Camera", "", true, ""},
    {"tabPageVideoOverlay", "QWidget", 4, "Video Overlay", "", true, ""},
    {"tabPageCAN", "QWidget", 5, "CAN", "", true, ""},
    {"tabPageLog", "QWidget", 6, "Log", "", true, ""},
    {"tabPageAdvanced", "QWidget", 7, "Advanced", "", true, ""},
    // General
    {"generalLangLabel", "QLabel", 0, "Language", "", true, ""},
    {"generalLangCombo", "QComboBox", 0, "German|English", "", true, ""},
    {"label_2", "QLabel", 0, "Units", "", true, ""},
    {"generalUnitsCombo", "QComboBox", 0, "Metric|Imperial", "", true, ""},
    {"label_11", "QLabel", 0, "Font Size", "", true, ""},
    {"scansFontSizeSpin", "QSpinBox", 0, "", "", true, "1..99/1=1"},
    {"label_3", "QLabel", 0, "Background Color", "", true, ""},
    {"scansBgColorLabel", "QLabel", 0, "", "", true, "swatch"},
    {"scansBgColorButton", "QPushButton", 0, "Choose", "", true, ""},
    {"label_7", "QLabel", 0, "Grid Color", "", true, ""},
    {"scansGridColorLabel", "QLabel", 0, "", "", true, "swatch"},
    {"scansGridColorButton", "QPushButton", 0, "Choose", "", true, ""},
    {"generalGlobalView", "QCheckBox", 0, "Global view", "Display scan points and objects in a global coordinate system", true, "off"},
    {"generalShowLayerLegend", "QCheckBox", 0, "Show Scan Point Legend",
     "Whether the scan point legend should be displayed in the lower right of the scan window", true, "off"},
    {"generalAbsTimestampCheck", "QCheckBox", 0, "Show Absolute Timestamps (replay mode)",
     "File replay mode: If active, show the absolute time of the recorded time stamps from the file data. Otherwise show the "
     "elapsed time of the file.",
     true, "off"},
    {"generalShowTimestampsInWidgets", "QCheckBox", 0, "Show Time Stamps in Widgets", "", true, "off"},
    {"generalEnableSpeedWarningCheck", "QCheckBox", 0, "Show Replay Speed Warning",
     "File replay mode: Show a MessageBox, if the machine is not fast enough for the desired replay speed.", true, "off"},
    {"generalEnableScannerAngleLinesCheck", "QCheckBox", 0, "Show Scanner Angle Lines", "", true, "on"},
    {"groupBoxCapture", "QGroupBox", 0, "Capture", "", true, ""},
    {"label_10", "QLabel", 0, "Snapshot/Movie &Folder", "", true, "buddy=movieFolderEdit"},
    {"movieFolderEdit", "QLineEdit", 0, "", "Folder where movie files or movie snapshots will be saved", true, ""},
    {"movieFolderButton", "QPushButton", 0, "Choose", "", true, ""},
    {"label_6", "QLabel", 0, "&Movie Codec", "", true, "buddy=movieCodecCombo"},
    {"movieCodecCombo", "QComboBox", 0, "", "Choose the codec for creating a movie", true, ""},
    {"label_12", "QLabel", 0, "&Bitrate [kbit/s]", "", true, "buddy=movieBitrateSpin"},
    {"movieBitrateSpin", "QSpinBox", 0, "",
     "The bit rate [kbit/second] for the movie. A good value is e.g. 4000 (4 MBit/sec) which results in approx. 30 MByte "
     "per minute. ",
     true, "1..100000/100=4000"},
    {"label_13", "QLabel", 0, "Logo &Position", "", true, "buddy=movieLogoPosCombo"},
    {"movieLogoPosCombo", "QComboBox", 0, "No Logo|Top Left Corner|Top Right Corner|Bottom Left Corner|Bottom Right Corner",
     "If the movie should contain a Logo, choose the position here. Otherwise choose \"No Logo\" here.", true, ""},
    {"movieTransparentCheck", "QCheckBox", 0, "Transparent Logo", "Whether the logo should be displayed transparently", true,
     "off"},
    {"labelFPS", "QLabel", 0, "Frame Rate (FPS)", "", true, "buddy=spinBoxFPS"},
    {"spinBoxFPS", "QDoubleSpinBox", 0, "",
     "Frame rate of the movie (Frames Per Second, FPS); no step size finer than 0,5 fps is supported, though.", true,
     "0.00..99.99/0.5=12.50"},
    // Scans
    {"label_4", "QLabel", 1, "Point Size", "", true, ""},
    {"scansPointSizeSpin", "QSpinBox", 1, "", "", true, "1..99/1=1"},
    {"labelScansDeinterlaceMethod", "QLabel", 1, "Deinterlace Method", kPrefsDeintTip, true, ""},
    {"scansDeinterlaceMethod", "QComboBox", 1, "None|Deinterlace", kPrefsDeintTip, true, ""},
    {"hideTransparentEchoesCheck", "QCheckBox", 1, "Show last echo only", "", true, "off"},
    {"scansEPW", "QGroupBox", 1, "Echo pulse width", "", true, "off"},
    {"scansEPWCombo", "QComboBox", 1, "Full|Half", "", false, ""},
    {"scansAfterGlow", "QGroupBox", 1, "Afterglow Effect", "", true, "off"},
    {"label_14", "QLabel", 1, "Buffer size", "", false, ""},
    {"scansAfterGlowSize", "QSpinBox", 1, "", "", false, "1..10000/1=15"},
    {"scansGeneralGroupBox", "QGroupBox", 1, "Preprocessing Labels", "", true, ""},
    {"scansValidCheck", "QCheckBox", 1, "Show Valid", "", true, "off"},
    {"scansRainCheck", "QCheckBox", 1, "Show Rain", "", true, "off"},
    {"scansDirtCheck", "QCheckBox", 1, "Show Dirt", "", true, "off"},
    {"scansGroundCheck", "QCheckBox", 1, "Show Ground", "", true, "off"},
    {"scansBackgroundCheck", "QCheckBox", 1, "Show Background", "", true, "off"},
    {"scansReflectorCheck", "QCheckBox", 1, "Show Reflector", "", true, "off"},
    {"scansClutterCheck", "QCheckBox", 1, "Show Clutter", "", true, "off"},
    {"scansColorGroupBox", "QGroupBox", 1, "Color", "", true, ""},
    {"scansLayerRadio", "QRadioButton", 1, "Layer Color", "", true, "off"},
    {"scansPreProcessingRadio", "QRadioButton", 1, "Preprocessing Color", "", true, "off"},
    {"scansSegmentRadio", "QRadioButton", 1, "Segment Color", "", true, "off"},
    {"scansDeviceIdRadio", "QRadioButton", 1, "Device ID", "", true, "off"},
    {"scansThresholdRadio", "QRadioButton", 1, "Threshold", "", true, "off"},
    {"scansPointTransparencyRadio", "QRadioButton", 1, "Point Transparency", "", true, "off"},
    {"scansMirrorSideRadio", "QRadioButton", 1, "Mirror Side", "Lower layers (green) / upper layers (red)", true, "off"},
    {"scansEnableLayerEchoMatrix", "QCheckBox", 1, "Layer-Echo-Matrix", "", true, "off"},
    {"scansLayerEchoMatrix", "QGroupBox", 1, "Show Layers / Echos", "", true, ""},
    {"scansLayerLabelAllEchos", "QLabel", 1, "All Echoes", "", true, ""},
    {"frame_2", "QFrame", 1, "", "", true, "vline"},
    {"scansLabelEcho1", "QLabel", 1, "Echo 1", "", true, ""},
    {"scansLabellEcho2", "QLabel", 1, "Echo 2", "", true, ""},
    {"scansLabelEcho3", "QLabel", 1, "Echo 3", "", true, ""},
    {"scansLabelEcho4", "QLabel", 1, "Echo 4", "", true, ""},
    {"scansLayerLabelAllLayers", "QLabel", 1, "All Layers", "", true, ""},
    {"LayerEchoFrame", "QFrame", 1, "", "", true, "hline"},
    {"scansLayer5To8", "QGroupBox", 1, "", "", true, ""},
    // Objects
    {"groupBox", "QGroupBox", 2, "General", "", true, ""},
    {"objectShowObjectBoxCheck", "QCheckBox", 2, "Show Object Boxes", "", true, "off"},
    {"objectShowContourCheck", "QCheckBox", 2, "Show Contours", "", true, "off"},
    {"objectShowObjectBoxDirectionCheck", "QCheckBox", 2, "Show direction", "", false, "off"},
    {"objectShowBoundingBoxCheck", "QCheckBox", 2, "Show Bounding Boxes", "", true, "off"},
    {"objectShow3DModels", "QCheckBox", 2, "Show Objects in 3D", "", true, "off"},
    {"objectColorFromClassCheck", "QCheckBox", 2, "Colorize by classification", "", true, "off"},
    {"label_5", "QLabel", 2, "Minimum Age", "", true, ""},
    {"objectMinimumAgeSpin", "QSpinBox", 2, "", "", true, "0..99/1=0"},
    {"label_8", "QLabel", 2, "Velocity Vectors", "", true, ""},
    {"objectVelocityVectCombo", "QComboBox", 2, "off|absolute|relative", "", true, ""},
    {"labelObjectsDeinterlaceMethod", "QLabel", 2, "Deinterlace Method", kPrefsDeintTip, true, ""},
    {"objectsDeinterlaceMethod", "QComboBox", 2, "None|Last/Previous mirror side", kPrefsDeintTip, true, ""},
    {"groupBox_2", "QGroupBox", 2, "Annotations", "", true, ""},
    {"objectShowIdCheck", "QCheckBox", 2, "Id", "", true, "off"},
    {"objectShowVAbsCheck", "QCheckBox", 2, "Absolute Velocity (km/h)", "", true, "off"},
    {"objectShowClassificationCheck", "QCheckBox", 2, "Classification", "", true, "off"},
    {"objectShowVXCheck", "QCheckBox", 2, "X-Velocity (km/h)", "", true, "off"},
    {"objectShowClassificationQualityCheck", "QCheckBox", 2, "Classification Quality", "", false, "off"},
    {"objectShowVYCheck", "QCheckBox", 2, "Y-Velocity (km/h)", "", true, "off"},
    {"objectShowAgeCheck", "QCheckBox", 2, "Age", "", true, "off"},
    {"groupBox_5", "QGroupBox", 2, "Object Filter", "", true, ""},
    {"objectFilterEnableCheck", "QCheckBox", 2, "Enable Filter", "", true, "off"},
    {"objectFilterUnclassCheck", "QCheckBox", 2, "Show unclassified", "", true, "off"},
    {"objectFilterUnknSmallCheck", "QCheckBox", 2, "Show unknown small", "", true, "off"},
    {"objectFilterBikeCheck", "QCheckBox", 2, "Show bikes", "", true, "off"},
    {"objectFilterUnknBigCheck", "QCheckBox", 2, "Show unknown big", "", true, "off"},
    {"objectFilterPedCheck", "QCheckBox", 2, "Show pedestrians", "", true, "off"},
    {"objectFilterCarCheck", "QCheckBox", 2, "Show cars", "", true, "off"},
    {"objectFilterTruckCheck", "QCheckBox", 2, "Show trucks", "", true, "off"},
    {"objectFilterPylonCheck", "QCheckBox", 2, "Show pylons", "", true, "off"},
    {"objectFilterBeaconCheck", "QCheckBox", 2, "Show beacon", "", true, "off"},
    {"objectFilterGuardRailCheck", "QCheckBox", 2, "Show guard rail", "", true, "off"},
    {"objectFilterConcreteBarrierCheck", "QCheckBox", 2, "Show concrete barrier", "", true, "off"},
    // Live Camera
    {"groupBox_7", "QGroupBox", 3, "General", "", true, ""},
    {"extraCameraEnableCheck", "QCheckBox", 3, "Enable direct camera support", "", true, "off"},
    {"CameraParameters_4", "QGroupBox", 3, "Camera device parameters", "", false, ""},
    {"label_23", "QLabel", 3, "Device", "", false, ""},
    {"extraCameraDeviceEdit", "QLineEdit", 3, "", "", false, ""},
    {"label_22", "QLabel", 3, "Resolution", "", false, ""},
    {"extraCameraResolutionCombo", "QComboBox", 3, "320x240|640x480|800x600", "", false, ""},
    {"CameraParameters_2", "QGroupBox", 3, "Camera field of view", "", false, ""},
    {"label_26", "QLabel", 3, "Horizontal Opening Angle", "", false, ""},
    {"extraCameraHOpenAngleDoubleSpinBox", "QDoubleSpinBox", 3, "", "", false, "0.00..180.00/0.1=65.24°"},
    {"label_27", "QLabel", 3, "Vertical Opening Angle", "", false, ""},
    {"extraCameraVOpenAngleDoubleSpinBox", "QDoubleSpinBox", 3, "", "", false, "0.00..180.00/0.1=51.28°"},
    {"CameraParameters_3", "QGroupBox", 3, "Camera mounting position", "", false, ""},
    {"label_36", "QLabel", 3, "Angle Yaw", "", false, ""},
    {"cameraMountingAngleYaw", "QDoubleSpinBox", 3, "", "", false, "-180.00..180.00/0.1=0.00° plusminus right"},
    {"label_37", "QLabel", 3, "Angle Pitch", "", false, ""},
    {"cameraMountingAnglePitch", "QDoubleSpinBox", 3, "", "", false, "-180.00..180.00/0.1=0.00° plusminus right"},
    {"label_38", "QLabel", 3, "Angle Roll", "", false, ""},
    {"cameraMountingAngleRoll", "QDoubleSpinBox", 3, "", "", false, "-180.00..180.00/0.1=0.00° plusminus right"},
    {"label_39", "QLabel", 3, "Offset X", "", false, ""},
    {"cameraMountingOffsetX", "QDoubleSpinBox", 3, "", "", false, "-300.00..300.00/0.1=0.00m plusminus right"},
    {"label_40", "QLabel", 3, "Offset Y", "", false, ""},
    {"cameraMountingOffsetY", "QDoubleSpinBox", 3, "", "", false, "-300.00..300.00/0.1=0.00m plusminus right"},
    {"label_41", "QLabel", 3, "Offset Z", "", false, ""},
    {"cameraMountingOffsetZ", "QDoubleSpinBox", 3, "", "", false, "-300.00..300.00/0.1=0.00m plusminus right"},
    {"ReconnectHintLabel", "QLabel", 3,
     "Changes become active after (re-)connect. If already connected please disconnect and reconnect.", "", false, ""},
    // Video Overlay
    {"groupBox_6", "QGroupBox", 4, "General", "", true, ""},
    {"enableScanToVideoOverlay", "QCheckBox", 4, "Enable scan data overlay", "", true, "off"},
    {"useLiveCameraMounting", "QCheckBox", 4, "Use live camera mounting position and field of view. This affects", "", true,
     "off"},
    {"label_15", "QLabel", 4, nullptr, "", true, ""},
    // CAN
    {"groupBox_10", "QGroupBox", 5, "General", "", true, ""},
    {"extraCANEnableCheck", "QCheckBox", 5, "Enable direct CAN support", "", true, "off"},
    {"extraCANGroup", "QGroupBox", 5, "CAN device parameters", "", false, ""},
    {"label_24", "QLabel", 5, "Device", "", false, ""},
    {"extraCANDeviceEdit", "QLineEdit", 5, "", "", false, ""},
    {"label_25", "QLabel", 5, "BaudRate", "", false, ""},
    {"extraCANBaudRateCombo", "QComboBox", 5, "100 kBaud|250 kBaud|500 kBaud|1 MBaud", "", false, ""},
    // Log
    {"logAnyGroupCheck", "QCheckBox", 6, "Show all groups", "", true, "off"},
    {"groupBox_3", "QGroupBox", 6, "Available Groups", "", true, ""},
    {"availableGroupsList", "QListView", 6, "", "", true, "list"},
    {"logAddGroupButton", "QPushButton", 6, ">>", "", true, ""},
    {"logDelGroupButton", "QPushButton", 6, "<<", "", true, ""},
    {"groupBox_4", "QGroupBox", 6, "Shown Groups", "", true, ""},
    {"shownGroupsList", "QListView", 6, "", "", true, "list"},
    // Advanced
    {"groupBox_13", "QGroupBox", 7, "Online Map", "", true, ""},
    {"showOccupancyGridCheck", "QCheckBox", 7, "Show Occupancy Grid", "", true, "off"},
    {"showGroundMapCheck", "QCheckBox", 7, "Show Ground Map", "", true, "off"},
    {"showFreeSpaceMapCheck", "QCheckBox", 7, "Show Free Space Map", "", true, "off"},
    {"groupBox_12", "QGroupBox", 7, "Labeled Objects", "", true, ""},
    {"labeledObjectsEnableCheck", "QCheckBox", 7, "Show Labeled Objects", "", true, "off"},
    {"groupBox_11", "QGroupBox", 7, "Segments", "", true, ""},
    {"segmentsEnableCheck", "QCheckBox", 7, "Show Segment Boxes", "", true, "off"},
    {"groupBoxStreetMap", "QGroupBox", 7, "Street Map", "", true, ""},
    {"streetMapTileSourceLabel", "QLabel", 7, "Tile source", "", true, ""},
    {"streetMapTileSourceEdit", "QLineEdit", 7, "",
     "Address of the map tiles, with ${z}, ${x} and ${y} for zoom level and tile column and row (http or https). "
     "The street map loads them from the internet. Empty: no map tiles.",
     true, ""},
    {"groupBox_8", "QGroupBox", 7, "Open Stree Map Cartography", "", true, ""},
    {"label", "QLabel", 7, "OSM Database file", "", true, ""},
    {"generalOsmFileNameEdit", "QLineEdit", 7, "", "", true, ""},
    {"generalOsmFileNameButton", "QPushButton", 7, "Select File", "", true, ""},
    // The installation's access-code file of the scanners (its place only).
    {"groupBoxAccessCodes", "QGroupBox", 7, "Scanner Access Codes", "", true, ""},
    {"labelAccessCodeFile", "QLabel", 7, "Access-code file", "", true, ""},
    {"generalAccessCodeFileEdit", "QLineEdit", 7, "",
     "The installation's file of scanner login codes; it must be readable by its owner only.", true, ""},
    {"generalAccessCodeFileButton", "QPushButton", 7, "Select File", "", true, ""},
};

// The same columns as PrefsFormWidget, but owning their strings, so that rows with names generated
// at run time can stand beside the fixed ones. A null text still means "do not compare".
struct PrefsFormRow
{
    QString name, cls;
    int tab;
    QString text, toolTip;
    bool enabled;
    QString state;
};

// Joins the fixed table with the generated matrix rows. These come to 53: 1 box for LAEA, 4 for
// LAE1 to LAE4, and for each of 8 layers one label, one layer box and 4 echo boxes, 1 + 4 + 8 * 6.
std::vector<PrefsFormRow> prefsFormRows()
{
    std::vector<PrefsFormRow> rows;
    // The null pointer has to become a null QString, not an empty one, because the test decides by
    // isNull() whether to compare the text at all.
    for (const auto& w : kPrefsFormWidgets)
        rows.push_back({w.name, w.cls, w.tab, w.text ? QString::fromUtf8(w.text) : QString(), QString::fromUtf8(w.toolTip),
                        w.enabled, QString::fromUtf8(w.state)});
    rows.push_back({"scansLayerCheckLAEA", "QCheckBox", 1, "", "", true, "off"});
    // These four have a third state, unlike the LAEA box above.
    for (int e = 1; e <= 4; ++e)
        rows.push_back({QString("scansLayerCheckLAE%1").arg(e), "QCheckBox", 1, "", "", true, "off tristate"});
    for (int l = 1; l <= 8; ++l) {
        rows.push_back({QString("scansLayerLabelLayer%1").arg(l), "QLabel", 1, QString("Layer %1").arg(l), "", true, ""});
        // The layer boxes 1 to 4 can show a partial state, while those of layers 5 to 8 are plain
        // two-state boxes.
        rows.push_back({QString("scansLayerCheckL%1").arg(l), "QCheckBox", 1, "", "", true, l <= 4 ? "off tristate" : "off"});
        // Names run from scansLayerCheckL1E1 to scansLayerCheckL8E4, 32 boxes in all.
        for (int e = 1; e <= 4; ++e)
            rows.push_back({QString("scansLayerCheckL%1E%2").arg(l).arg(e), "QCheckBox", 1, "", "", true, "off"});
    }
    return rows;
}

// Tries the widget kinds in turn and returns the text of the first that fits. Spin boxes, line
// edits and other kinds end at the null string, which compares equal to the empty text in their
// rows.
QString prefsFormText(QWidget* w)
{
    // Joining all items checks their number, order and wording at once, for example
    // "off|absolute|relative".
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items.join('|');
    }
    // The raw text keeps its ampersands, which is why the table writes "&Movie Codec".
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    // The common base class covers push buttons, check boxes and radio buttons.
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    // A page's parent is the stacked widget inside the QTabWidget, so the tab widget is the
    // grandparent. A widget placed on a page is one level too deep for this and falls through. The
    // parent is tested first because a widget without one has no grandparent to ask for.
    if (auto* tabs = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr))
        return tabs->tabText(tabs->indexOf(w));
    return {};
}

// Condenses the properties that matter for each kind of widget into one string. The order of the
// casts counts: QLabel and QListView derive from QFrame, so both have to be handled before the
// frame branch near the end.
QString prefsFormState(QWidget* w)
{
    // Minimum, maximum, step and value: the bitrate box gives "1..100000/100=4000".
    if (auto* spin = qobject_cast<QSpinBox*>(w))
        return QString("%1..%2/%3=%4").arg(spin->minimum()).arg(spin->maximum()).arg(spin->singleStep()).arg(spin->value());
    // Limits and value are printed with the box's own number of decimals, the step in its short
    // form, and the suffix comes straight after the value. The frame rate box gives
    // "0.00..99.99/0.5=12.50" and the horizontal opening angle "0.00..180.00/0.1=65.24°".
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
        QString s = QString("%1..%2/%3=%4%5")
                        .arg(spin->minimum(), 0, 'f', spin->decimals())
                        .arg(spin->maximum(), 0, 'f', spin->decimals())
                        .arg(spin->singleStep())
                        .arg(spin->value(), 0, 'f', spin->decimals())
                        .arg(spin->suffix());
        // Two decimals are the expected case and stay silent, so a box with another precision
        // shows up as a mismatch with its row.
        if (spin->decimals() != 2)
            s += " decimals";
        // The plus/minus buttons and the right alignment are what set the mounting fields apart
        // from the other double spin boxes.
        if (spin->buttonSymbols() == QAbstractSpinBox::PlusMinus)
            s += " plusminus";
        if (spin->alignment() == (Qt::AlignRight | Qt::AlignVCenter))
            s += " right";
        return s;
    }
    // The check state comes first and the third-state ability second, so a cleared layer box with
    // three states reads "off tristate".
    if (auto* box = qobject_cast<QCheckBox*>(w))
        return QString(box->checkState() == Qt::Checked ? "on" : box->checkState() == Qt::Unchecked ? "off" : "partial") +
               (box->isTristate() ? " tristate" : "");
    if (auto* radio = qobject_cast<QRadioButton*>(w))
        return radio->isChecked() ? "on" : "off";
    // A group box without a check box of its own yields an empty string, to tell it from a
    // checkable one that is off.
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->isCheckable() ? (group->isChecked() ? "on" : "off") : "";
    if (auto* view = qobject_cast<QListView*>(w)) {
        // Both log lists have to be read-only, single-selection and row-wise; if one of the three
        // differs, the returned text no longer fits the table.
        const bool ok = view->editTriggers() == QAbstractItemView::NoEditTriggers &&
                        view->selectionMode() == QAbstractItemView::SingleSelection &&
                        view->selectionBehavior() == QAbstractItemView::SelectRows;
        return ok ? "list" : "list with other modes";
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // The buddy is checked before the colour swatch, so a label that has a buddy is not
        // examined for its frame.
        if (label->buddy())
            return "buddy=" + label->buddy()->objectName();
        // A raised panel at least 50 pixels wide marks the two labels that show a chosen colour.
        if (label->frameShape() == QFrame::Panel && label->frameShadow() == QFrame::Raised && label->minimumWidth() == 50)
            return "swatch";
        return {};
    }
    // The cast accepts subclasses too, so the class name is compared as well, to leave just plain
    // QFrame objects such as the separator lines.
    if (auto* frame = qobject_cast<QFrame*>(w); frame && QByteArray(w->metaObject()->className()) == "QFrame") {
        if (frame->frameShadow() != QFrame::Raised)
            return "not raised";
        return frame->frameShape() == QFrame::VLine ? "vline" : frame->frameShape() == QFrame::HLine ? "hline" : "frame";
    }
    return {};
}

// Finds the page that is the widget or contains it at any depth. The tab widget itself lies on no
// page and gives -1, which is what its row expects.
int prefsFormTabOf(QTabWidget* tabs, QWidget* w)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i) == w || tabs->widget(i)->isAncestorOf(w))
            return i;
    return -1;
}

// Form-made widgets: named, and not one of Qt's inner parts.
QList<QWidget*> prefsFormNamedWidgets(QWidget* root)
{
    QList<QWidget*> named;
    // The search is recursive and therefore also returns the helper widgets that Qt creates inside
    // compound widgets.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        // Qt gives parts such as the stack inside a tab widget names starting with "qt_". Children
        // of a tab bar, like its scroll buttons, are recognised by their parent instead.
        if (name.isEmpty() || name.startsWith("qt_") || qobject_cast<QTabBar*>(w->parentWidget()))
            continue;
        named << w;
    }
    return named;
}

class PreferencesFormTest : public ::testing::Test
{
protected:
    // The host owns the widgets of the form as their parent, while m_ui merely holds pointers to
    // them. GoogleTest builds a new fixture for each test, so clicks in one test do not change the
    // starting state of another.
    QWidget m_host;
    Ui_Preferences m_ui;

    void SetUp() override { m_ui.setupUi(&m_host); }

    QCheckBox* check(const char* name) const { return m_host.findChild<QCheckBox*>(name); }

    // Clicks a check box on its indicator, where a user's click lands.
    static void clickBox(QAbstractButton* box)
    {
        // The indicator's place depends on the style and the current size of the box, so the style
        // is asked for it. The box has to be laid out already; the connections test shows the
        // window and selects the tab before it clicks.
        QStyleOptionButton opt;
        opt.initFrom(box);
        const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
        QTest::mouseClick(box, Qt::LeftButton, {}, r.center());
    }
};

// Compares form and tables in both directions: each row must have exactly one widget with the
// given properties, and each named widget of the form must have a row. A widget added to the form
// therefore fails here until it gets its row.
TEST_F(PreferencesFormTest, EveryWidgetAsTheTablesGiveIt)
{
    const auto rows = prefsFormRows();
    QSet<QString> expected;
    for (const auto& row : rows) {
        // Adds the widget's name to any failure below, since the comparisons alone would not tell
        // which row they belong to.
        SCOPED_TRACE(row.name.toStdString());
        expected.insert(row.name);
        const auto found = m_host.findChildren<QWidget*>(row.name);
        // This has to stop the test, because front() on an empty list is undefined. A size of 2
        // would mean that a name is used twice.
        ASSERT_EQ(found.size(), 1) << "missing or twice";
        QWidget* w = found.front();
        EXPECT_EQ(QString(w->metaObject()->className()), row.cls);
        EXPECT_EQ(prefsFormTabOf(m_ui.tabWidget, w), row.tab);
        // Only a null text is skipped; an empty one is compared.
        if (!row.text.isNull()) {
            EXPECT_EQ(prefsFormText(w), row.text);
        }
        EXPECT_EQ(w->toolTip(), row.toolTip);
        // No widget of the form has a status tip, so there is no column for it.
        EXPECT_EQ(w->statusTip(), QString());
        EXPECT_EQ(w->isEnabled(), row.enabled);
        EXPECT_EQ(prefsFormState(w), row.state);
    }
    // The reverse direction: whatever is left after filtering out Qt's inner parts has to occur
    // among the rows.
    for (QWidget* w : prefsFormNamedWidgets(&m_host))
        EXPECT_TRUE(expected.contains(w->objectName())) << "extra widget " << w->objectName().toStdString();
}

TEST_F(PreferencesFormTest, WindowTabsAndFirstState)
{
    EXPECT_EQ(m_host.objectName(), "Preferences");
    // The size that the form sets for itself, read before the window is shown and a layout could
    // change it.
    EXPECT_EQ(m_host.size(), QSize(547, 633));
    EXPECT_EQ(m_host.windowTitle(), "Preferences");
    ASSERT_EQ(m_ui.tabWidget->count(), 8);
    const char* titles[] = {"General", "Scans", "Objects", "Live Camera", "Video Overlay", "CAN", "Log", "Advanced"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(m_ui.tabWidget->tabText(i), titles[i]);
    EXPECT_EQ(m_ui.tabWidget->currentIndex(), 0);
    ASSERT_NE(m_host.layout(), nullptr);
    // The tab widget is the single item of the outer layout.
    EXPECT_EQ(m_host.layout()->count(), 1);
    EXPECT_EQ(m_host.layout()->itemAt(0)->widget(), m_ui.tabWidget);

    // The codec list is left out because the form gives it no items, and an empty combo box has
    // the index -1 rather than 0.
    for (QComboBox* combo : m_host.findChildren<QComboBox*>())
        if (combo != m_ui.movieCodecCombo) {
            EXPECT_EQ(combo->currentIndex(), 0) << combo->objectName().toStdString();
        }
    EXPECT_EQ(m_ui.movieCodecCombo->count(), 0);
    EXPECT_EQ(m_ui.movieCodecCombo->currentText(), QString());
    EXPECT_EQ(m_ui.scansEPWCombo->currentText(), "Full");
    EXPECT_EQ(m_ui.movieLogoPosCombo->currentText(), "No Logo");

    // The form leaves the matrix group as it is: visible to its window although
    // its check box is off.
    EXPECT_FALSE(m_ui.scansEnableLayerEchoMatrix->isChecked());
    // The host is not shown in this test, so isVisible() would be false for any widget. isHidden()
    // tells whether the group itself was explicitly hidden.
    EXPECT_FALSE(m_ui.scansLayerEchoMatrix->isHidden());
}

// setupUi() names the host "Preferences" only if it has no name yet. The fixture covers the
// unnamed case; here the name must be set before setupUi() runs, so this test builds its own host.
TEST(PreferencesFormNameTest, PresetObjectNameStays)
{
    QWidget host;
    host.setObjectName("mine");
    Ui_Preferences ui;
    ui.setupUi(&host);
    EXPECT_EQ(host.objectName(), "mine");
}

TEST_F(PreferencesFormTest, RichTextWhatsThisAndFixedPart)
{
    // Parsing the rich text lets the checks below look at the words, tabs and line breaks a reader
    // sees instead of at the markup.
    QTextDocument doc;
    doc.setHtml(m_ui.label_15->text());
    const QString plain = doc.toPlainText();
    EXPECT_TRUE(plain.contains("replay:\tParameters from Live Camera tab are used instead of stored ones in the replay file"))
        << plain.toStdString();
    EXPECT_TRUE(plain.contains("and live data:\tParameter changes immediately affect displayed data\n- but changes since "
                               "last connect are not recorded."))
        << plain.toStdString();
    // The document writes its HTML anew, and two list items must have survived the parsing.
    EXPECT_EQ(doc.toHtml().count("<li"), 2);
    EXPECT_EQ(m_ui.useLiveCameraMounting->whatsThis(),
              "For overly camera mounting and field of view parameters are usually taken from camera device info, which "
              "is updated after reconnect. If this checkbox is checked these parameters are directly taken from \"Live "
              "Camera\"-Tab.");

    QGroupBox* part = m_ui.scansLayer5To8;
    // This group box has no layout, so its children keep the fixed geometry they are given, and
    // the test can compare exact pixels. The neighbouring numbers belong together: a changed
    // column means changing the positions and widths alike.
    EXPECT_EQ(part->layout(), nullptr);
    EXPECT_EQ(part->styleSheet(), "border: 0px;");
    EXPECT_EQ(part->minimumHeight(), 68);
    EXPECT_FALSE(part->isCheckable());
    // Six columns: the layer's label, the box for the whole layer and one box for each of the four
    // echoes.
    const int xs[] = {0, 80, 170, 250, 330, 411};
    const int widths[] = {74, 75, 74, 74, 75, 74};
    // The rows run upwards: layer 8 is at the top with y = 0 and layer 5 at the bottom with y =
    // 52. With a height of 13 the last row ends at 65, inside the minimum height of 68.
    const int ys[] = {52, 35, 17, 0}; // layers 5 to 8
    int children = 0;
    for (QObject* o : part->children())
        children += o->isWidgetType() ? 1 : 0;
    // Four layers with six widgets each. Direct children that are not widgets are not counted.
    EXPECT_EQ(children, 24);
    for (int l = 5; l <= 8; ++l) {
        // The order of the names has to match the columns in xs and widths, since the same index
        // is used for all three.
        QStringList names{QString("scansLayerLabelLayer%1").arg(l), QString("scansLayerCheckL%1").arg(l)};
        for (int e = 1; e <= 4; ++e)
            names << QString("scansLayerCheckL%1E%2").arg(l).arg(e);
        for (int c = 0; c < 6; ++c) {
            QWidget* w = part->findChild<QWidget*>(names[c], Qt::FindDirectChildrenOnly);
            ASSERT_NE(w, nullptr) << names[c].toStdString();
            // Traced for scansLayerCheckL6E2: it is names[3] in layer 6, so x = 250, y = ys[1] =
            // 35 and the width is 74.
            EXPECT_EQ(w->geometry(), QRect(xs[c], ys[l - 5], widths[c], 13)) << names[c].toStdString();
        }
    }
}

// Drives the connections made inside the form itself, without the Preferences class. Most steps
// switch to a tab, click a box on and off again, and look at the widgets that should follow. The
// steps share one form, so each starts from the state the earlier ones left.
TEST_F(PreferencesFormTest, FormConnectionsFollowClicks)
{
    m_host.show();
    // Clicks need a window that is on screen and laid out, and the isVisible() checks further down
    // depend on it too.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host));
    // A box on a page in the background is hidden, so its tab has to be selected before the click.
    auto onTab = [&](int index) { m_ui.tabWidget->setCurrentIndex(index); };

    onTab(3);
    const QList<QWidget*> camera{m_ui.CameraParameters_4, m_ui.CameraParameters_2, m_ui.CameraParameters_3,
                                 m_ui.ReconnectHintLabel};
    // The loop variable is the state expected after the click: the first click turns the box on
    // and the second one off again.
    for (bool on : {true, false}) {
        clickBox(m_ui.extraCameraEnableCheck);
        for (QWidget* w : camera)
            EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
    }

    onTab(5);
    clickBox(m_ui.extraCANEnableCheck);
    EXPECT_TRUE(m_ui.extraCANGroup->isEnabled());
    // The combo box is enabled through its group; its own row in the table is disabled for the
    // same reason.
    EXPECT_TRUE(m_ui.extraCANBaudRateCombo->isEnabled());
    clickBox(m_ui.extraCANEnableCheck);
    EXPECT_FALSE(m_ui.extraCANGroup->isEnabled());

    onTab(2);
    const QList<QCheckBox*> classes = m_ui.groupBox_5->findChildren<QCheckBox*>();
    // The enabling box itself and the 11 class filters, all inside the same group box.
    ASSERT_EQ(classes.size(), 12);
    // At the start the class boxes are enabled although the filter is off. It takes one click on
    // and one click off before the connection has disabled them, hence the two clicks before the
    // first check.
    clickBox(m_ui.objectFilterEnableCheck);
    clickBox(m_ui.objectFilterEnableCheck);
    // The enabling box sits in the same group but must stay usable, or the filter could not be
    // switched on again.
    for (QCheckBox* box : classes)
        if (box != m_ui.objectFilterEnableCheck) {
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        }
    clickBox(m_ui.objectFilterEnableCheck);
    for (QCheckBox* box : classes)
        EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();

    clickBox(m_ui.objectShowObjectBoxCheck);
    EXPECT_TRUE(m_ui.objectShowObjectBoxDirectionCheck->isEnabled());
    clickBox(m_ui.objectShowObjectBoxCheck);
    EXPECT_FALSE(m_ui.objectShowObjectBoxDirectionCheck->isEnabled());

    // setChecked() emits toggled but not clicked, and the quality box stays disabled, so the form
    // follows the user's clicks alone. Code that sets this box itself has to enable the quality
    // box on its own.
    m_ui.objectShowClassificationCheck->setChecked(true); // from code: no click
    EXPECT_FALSE(m_ui.objectShowClassificationQualityCheck->isEnabled());
    // Back to off, so that the click that follows turns the box on.
    m_ui.objectShowClassificationCheck->setChecked(false);
    clickBox(m_ui.objectShowClassificationCheck);
    EXPECT_TRUE(m_ui.objectShowClassificationQualityCheck->isEnabled());
    clickBox(m_ui.objectShowClassificationCheck);
    EXPECT_FALSE(m_ui.objectShowClassificationQualityCheck->isEnabled());

    onTab(6);
    // The direction is inverted here: showing all groups makes choosing them pointless, so
    // switching the box on disables both lists.
    clickBox(m_ui.logAnyGroupCheck);
    EXPECT_FALSE(m_ui.availableGroupsList->isEnabled());
    EXPECT_FALSE(m_ui.shownGroupsList->isEnabled());
    clickBox(m_ui.logAnyGroupCheck);
    EXPECT_TRUE(m_ui.availableGroupsList->isEnabled());
    EXPECT_TRUE(m_ui.shownGroupsList->isEnabled());

    onTab(1);
    // The indicator of a checkable group box is a sub-control, so clickBox() does not fit. The
    // option is filled by hand because the place of the indicator is computed from the title, the
    // features and the listed sub-controls.
    for (QGroupBox* group : {m_ui.scansEPW, m_ui.scansAfterGlow}) {
        QStyleOptionGroupBox opt;
        opt.initFrom(group);
        opt.subControls = QStyle::SC_All;
        opt.text = group->title();
        opt.features = QStyleOptionFrame::None;
        opt.state |= QStyle::State_Off;
        const QRect r = group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox, group);
        QTest::mouseClick(group, Qt::LeftButton, {}, r.center());
        EXPECT_TRUE(group->isChecked()) << group->objectName().toStdString();
        // On, off and on again: the third click leaves the group switched on, which the checks
        // after the loop need.
        QTest::mouseClick(group, Qt::LeftButton, {}, r.center());
        EXPECT_FALSE(group->isChecked());
        QTest::mouseClick(group, Qt::LeftButton, {}, r.center());
    }
    // The widgets inside a checkable group box are enabled along with its check mark; all three
    // start out disabled.
    EXPECT_TRUE(m_ui.scansEPWCombo->isEnabled());
    EXPECT_TRUE(m_ui.scansAfterGlowSize->isEnabled());
    EXPECT_TRUE(m_ui.label_14->isEnabled());

    // The group is visible at first although the box is off. The first click therefore brings box
    // and group into step, and the second one is the first to hide the group.
    clickBox(m_ui.scansEnableLayerEchoMatrix);
    EXPECT_TRUE(m_ui.scansLayerEchoMatrix->isVisible());
    clickBox(m_ui.scansEnableLayerEchoMatrix);
    EXPECT_FALSE(m_ui.scansLayerEchoMatrix->isVisible());

    m_ui.scansSegmentRadio->click();
    // The second radio button has to clear the first one, which shows that both belong to the same
    // exclusive set.
    m_ui.scansMirrorSideRadio->click();
    EXPECT_FALSE(m_ui.scansSegmentRadio->isChecked());
    EXPECT_TRUE(m_ui.scansMirrorSideRadio->isChecked());
}

// The listed part of the tab order. The matrix boxes go column by column, first the layer boxes
// and then one echo after the other, each from layer 4 down to layer 1. Named widgets that are
// missing here are passed over by the walk below.
const char* const kPrefsFocusChain[] = {
    "generalUnitsCombo", "scansBgColorButton", "scansGridColorButton", "generalShowLayerLegend", "generalAbsTimestampCheck",
    "generalEnableSpeedWarningCheck", "movieFolderEdit", "movieFolderButton", "movieCodecCombo", "movieBitrateSpin",
    "scansPointSizeSpin", "scansValidCheck", "scansRainCheck", "scansDirtCheck", "scansGroundCheck", "scansBackgroundCheck",
    "scansClutterCheck", "scansLayerRadio", "scansSegmentRadio", "scansDeviceIdRadio", "scansThresholdRadio",
    "scansPointTransparencyRadio", "scansEnableLayerEchoMatrix", "scansLayerCheckLAE1", "scansLayerCheckLAE2",
    "scansLayerCheckLAE3", "scansLayerCheckLAE4", "scansLayerCheckL4", "scansLayerCheckL3", "scansLayerCheckL2",
    "scansLayerCheckL1", "scansLayerCheckL4E1", "scansLayerCheckL3E1", "scansLayerCheckL2E1", "scansLayerCheckL1E1",
    "scansLayerCheckL4E2", "scansLayerCheckL3E2", "scansLayerCheckL2E2", "scansLayerCheckL1E2", "scansLayerCheckL4E3",
    "scansLayerCheckL3E3", "scansLayerCheckL2E3", "scansLayerCheckL1E3", "scansLayerCheckL4E4", "scansLayerCheckL3E4",
    "scansLayerCheckL2E4", "scansLayerCheckL1E4", "objectShowContourCheck", "objectShowObjectBoxCheck",
    "objectShowObjectBoxDirectionCheck", "objectShowBoundingBoxCheck", "objectShowIdCheck", "objectShowClassificationCheck",
    "objectShowAgeCheck", "objectShowVAbsCheck", "objectShowVXCheck", "availableGroupsList", "shownGroupsList",
    "logAddGroupButton", "logDelGroupButton"};

TEST_F(PreferencesFormTest, FocusChainInTheFormsOrder)
{
    // The walk stops at 60 names, so this number and the limit in the loop have to change together
    // with the list.
    ASSERT_EQ(std::size(kPrefsFocusChain), 60u);
    QSet<QString> inChain;
    for (const char* name : kPrefsFocusChain)
        inChain.insert(name);
    // Inner parts of compound widgets (a spin box's line edit, a list's
    // viewport) sit between the chain's widgets; the order of the named ones
    // is the form's.
    QStringList walked;
    // The walk starts at the first name of the list, as the chain is a ring and has no beginning
    // of its own.
    QWidget* w = m_ui.generalUnitsCombo;
    // The limit of 2000 steps ends the loop if a listed widget is not reached, since the ring
    // would otherwise be walked without end. A name met again on a second round is not added
    // twice.
    for (int guard = 0; guard < 2000 && walked.size() < 60; ++guard, w = w->nextInFocusChain())
        if (inChain.contains(w->objectName()) && !walked.contains(w->objectName()))
            walked << w->objectName();
    QStringList expected;
    for (const char* name : kPrefsFocusChain)
        expected << name;
    EXPECT_EQ(walked, expected);
    // No widget outside the chain breaks in between: the chain's last widget
    // follows its first within the chain's own span.
    EXPECT_EQ(m_ui.generalUnitsCombo->nextInFocusChain(), m_ui.scansBgColorButton);
    // The last matrix box on the Scans tab leads straight to the first listed box on the Objects
    // tab: the chain runs on across the pages.
    EXPECT_EQ(m_ui.scansLayerCheckL1E4->nextInFocusChain(), m_ui.objectShowContourCheck);
}

TEST_F(PreferencesFormTest, MnemonicsMoveTheFocusToTheBuddies)
{
    m_host.show();
    m_host.activateWindow();
    // Shortcuts are delivered to the active window, and focusWidget() reports a widget only while
    // the application has the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_host));
    // The keys are the letters behind the ampersand in the label texts, such as F in
    // "Snapshot/Movie &Folder". The frame rate label has a buddy as well but no such letter, so it
    // has no case here.
    const std::pair<Qt::Key, QWidget*> cases[] = {{Qt::Key_F, m_ui.movieFolderEdit},
                                                  {Qt::Key_M, m_ui.movieCodecCombo},
                                                  {Qt::Key_B, m_ui.movieBitrateSpin},
                                                  {Qt::Key_P, m_ui.movieLogoPosCombo}};
    for (const auto& [key, buddy] : cases) {
        // Each case starts from a widget that is no buddy in the list, so a key without effect
        // cannot pass on the focus left by the case before it.
        m_ui.generalUnitsCombo->setFocus();
        QTest::keyClick(&m_host, key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), buddy) << buddy->objectName().toStdString();
    }
}

TEST_F(PreferencesFormTest, KeysStopAtTheSpinBoxLimits)
{
    struct
    {
        // The base class lets both kinds of spin box share one table, but it has no value(), which
        // is why the loop below casts.
        QAbstractSpinBox* spin;
        double start;
        Qt::Key key;
        int presses;
        double expected;
    } const cases[] = {
        {m_ui.scansFontSizeSpin, 1, Qt::Key_Down, 3, 1},
        {m_ui.scansFontSizeSpin, 97, Qt::Key_Up, 5, 99},
        {m_ui.scansPointSizeSpin, 2, Qt::Key_Down, 4, 1},
        {m_ui.scansPointSizeSpin, 98, Qt::Key_Up, 3, 99},
        {m_ui.movieBitrateSpin, 4000, Qt::Key_Up, 1, 4100},
        {m_ui.movieBitrateSpin, 4000, Qt::Key_Down, 2, 3800},
        {m_ui.movieBitrateSpin, 99950, Qt::Key_Up, 3, 100000},
        {m_ui.movieBitrateSpin, 150, Qt::Key_Down, 3, 1},
        {m_ui.spinBoxFPS, 12.5, Qt::Key_Up, 1, 13.0},
        {m_ui.spinBoxFPS, 12.5, Qt::Key_Down, 3, 11.0},
        {m_ui.spinBoxFPS, 99.0, Qt::Key_Up, 4, 99.99},
        {m_ui.spinBoxFPS, 0.5, Qt::Key_Down, 3, 0.0},
    };
    // A step that would pass a limit ends on the limit. From 99950 the first press would give
    // 100050 and stops at 100000; from 150 the presses give 50, then 1. For the frame rate, 99.0
    // goes to 99.5 and then to 99.99 instead of 100.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spin->objectName().toStdString() + " from " + std::to_string(c.start));
        // The starting values of the integer boxes are whole numbers, so the conversion from
        // double loses nothing.
        if (auto* spin = qobject_cast<QSpinBox*>(c.spin))
            spin->setValue(static_cast<int>(c.start));
        else
            static_cast<QDoubleSpinBox*>(c.spin)->setValue(c.start);
        for (int i = 0; i < c.presses; ++i)
            QTest::keyClick(c.spin, c.key);
        const double value = qobject_cast<QSpinBox*>(c.spin) ? qobject_cast<QSpinBox*>(c.spin)->value()
                                                              : static_cast<QDoubleSpinBox*>(c.spin)->value();
        EXPECT_DOUBLE_EQ(value, c.expected);
    }
}

// Retranslating fills the combo boxes anew, which drops the user's choice and selects the first
// item. Anyone calling retranslateForm() on a form in use has to set the selections again
// afterwards.
TEST(PreferencesRetranslateTest, CombosBackOnTheirFirstItem)
{
    // The real dialog is used instead of the fixture because retranslateForm() is a member of
    // Preferences.
    Preferences prefs(nullptr);
    Ui_Preferences* ui = prefs.getUi();
    // The three combo boxes are moved off their first item, to "Imperial", "1 MBaud" and
    // "relative"; otherwise the reset could not be seen.
    ui->generalUnitsCombo->setCurrentIndex(1);
    ui->extraCANBaudRateCombo->setCurrentIndex(3);
    ui->objectVelocityVectCombo->setCurrentIndex(2);
    ui->scansFontSizeSpin->setValue(40);
    prefs.retranslateForm();
    EXPECT_EQ(ui->generalUnitsCombo->currentText(), "Metric");
    EXPECT_EQ(ui->extraCANBaudRateCombo->currentText(), "100 kBaud");
    EXPECT_EQ(ui->objectVelocityVectCombo->currentText(), "off");
    EXPECT_EQ(ui->extraCameraHOpenAngleDoubleSpinBox->suffix(), "°");
    // A spin box holds a number and no translated items, so the 40 set above outlives the call.
    EXPECT_EQ(ui->scansFontSizeSpin->value(), 40) << "values stay";
}

} // namespace
