// The preferences tool window: the eight tabs of its form, built into this
// widget, and the layer-echo matrix of the "Scans" tab with its row, column
// and all boxes as tristate summaries.
//
// It edits the workbench's settings store (the shell's getSettings()). The
// store is read into the widgets once, when the window is built; from then on
// every change of a widget writes every key (SettingsKeys.hpp lists them) and
// emits sig_settingsChanged(), on which the shell makes every window re-read
// the store. A window built without a shell reads and writes nothing.
//
// Combo boxes whose items are stored by text keep the untranslated text as
// item data and store that, so a translated build stores what the readers know.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class PlayerAbstract;
class QSettings;
class QCheckBox;
class QLabel;
class QRadioButton;
class QModelIndex;
class QStandardItemModel;
class Ui_Preferences;

class Preferences : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::uint16_t kMaxLayers = 8;
    static constexpr std::uint16_t kMaxEchoes = 4;

    Preferences(PlayerAbstract* player, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Preferences() override;

    // The form, for the windows that read its widgets.
    Ui_Preferences* getUi() const { return m_ui; }

    // Runs the form's translation again. The combo boxes with form items are
    // put back on their first item, as the form's own refill did before.
    void retranslateForm();

    // Copies the store into the widgets; true. Ignored while already reading.
    bool readSettings();
    // Copies the widgets into the store (all keys but the two colours,
    // "movieFps" and "osmDbFilename"; the layer-echo mask only while the
    // matrix is enabled).
    void writeSettings();
    // True when a group of that exact name is in either group list.
    bool isKnownLogMsgGroup(const QString& name) const;

    // True when the scan deinterlace method is other than "None".
    bool isDeinterlaced() const;
    // Hides the part for layers 5 to 8 while the method is "None", shows it
    // otherwise, then recomputes the summary boxes.
    void showHideLayer5To8();
    // Recomputes the row, column and all boxes from the matrix boxes in use.
    void updateLayerEchoTristates();
    // Sets the four boxes of a layer (isLayer) or the eight boxes of an echo.
    void setCheckedInRow(bool isLayer, std::uint16_t index, bool checked);

    std::uint16_t getLayerCount() const { return m_layerCount; }
    std::uint16_t getEchoCount() const { return m_echoCount; }

signals:
    void sig_settingsChanged();
    void sig_debugElementsChecked(bool on);
    void sig_closing();

public slots:
    void sl_encounteredLogGroup(const QString& name);
    void sl_changed();
    void sl_changed(int);
    void on_scansBgColorButton_clicked();
    void on_scansGridColorButton_clicked();
    void on_logAddGroupButton_clicked();
    void on_logDelGroupButton_clicked();
    void on_logAnyGroupCheck_toggled(bool on);
    void on_availableGroupsList_doubleClicked(const QModelIndex& index);
    void on_shownGroupsList_doubleClicked(const QModelIndex& index);
    void on_movieFolderButton_clicked();
    void on_spinBoxFPS_valueChanged(double value);
    void on_generalOsmFileNameButton_clicked();
    void on_generalAccessCodeFileButton_clicked();

    void sl_changedLayerEchoMatrix();
    void sl_tristateBoxesClicked(bool isLayer, int index);
    void on_scansLayerCheckL1_clicked();
    void on_scansLayerCheckL2_clicked();
    void on_scansLayerCheckL3_clicked();
    void on_scansLayerCheckL4_clicked();
    void on_scansLayerCheckL5_clicked();
    void on_scansLayerCheckL6_clicked();
    void on_scansLayerCheckL7_clicked();
    void on_scansLayerCheckL8_clicked();
    void on_scansLayerCheckLAE1_clicked();
    void on_scansLayerCheckLAE2_clicked();
    void on_scansLayerCheckLAE3_clicked();
    void on_scansLayerCheckLAE4_clicked();
    void sl_tristateBoxesClickedAll();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QSettings* getSettings() const;
    void makeChangeConnections();
    std::array<QCheckBox*, 11> getClassBoxes() const;
    std::array<QRadioButton*, 7> getColourModeRadios() const;
    void chooseColour(QLabel* swatch, const char* key);
    std::uint32_t getLayerEchoMask(QSettings& settings) const;
    void initLayerEchoMatrix();

    PlayerAbstract* const m_player;
    Ui_Preferences* m_ui = nullptr;
    QStandardItemModel* m_availableGroupsModel = nullptr;
    QStandardItemModel* m_shownGroupsModel = nullptr;
    bool m_readingSettings = false;

    std::uint16_t m_layerCount = 4;
    std::uint16_t m_echoCount = 4;
    std::array<QCheckBox*, kMaxLayers> m_layerBoxes{};
    std::array<QCheckBox*, kMaxEchoes> m_echoBoxes{};
    std::array<std::array<QCheckBox*, kMaxEchoes>, kMaxLayers> m_matrixBoxes{};
};
