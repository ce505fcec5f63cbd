// The preferences tool window: the eight tabs of its form, built into this
// widget, and the layer-echo matrix of the "Scans" tab with its row, column
// and all boxes as tristate summaries.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class Player;
class QCheckBox;
class QModelIndex;
class QStandardItemModel;
class Ui_Preferences;

class Preferences : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::uint16_t kMaxLayers = 8;
    static constexpr std::uint16_t kMaxEchoes = 4;

    Preferences(Player* player, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Preferences() override;

    // The form, for the windows that read its widgets.
    Ui_Preferences* getUi() const { return m_ui; }

    // Runs the form's translation again. The combo boxes with form items are
    // put back on their first item, as the form's own refill did before.
    void retranslateForm();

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
    void sl_changed();
    void sl_changed(int);
    void on_logAnyGroupCheck_toggled(bool on);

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
    void initLayerEchoMatrix();

    Player* const m_player;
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
