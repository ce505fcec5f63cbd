/*
 * Runs the preferences form and keeps the layer-echo matrix consistent with its summary boxes. A
 * click on a matrix box leads to a recount; a click on a row, column or all box first writes its
 * new state into the matrix, and the summaries are then computed back from it. The matrix boxes
 * are thus the source of truth and the summaries are derived. These paths end in sl_changed, which
 * adapts the visible layers and emits sig_settingsChanged. The box arrays must be filled before
 * any of this runs.
 */
#include "Preferences.hpp"

#include "ui_preferences.h"

#include <QCloseEvent>
#include <QStandardItemModel>

namespace {

// Maps a count to a tristate: of 4 boxes, 0 checked gives Unchecked, 2 gives PartiallyChecked and
// 4 gives Checked. Zero is tested first, so an empty range would count as Unchecked.
Qt::CheckState summaryState(int checkedCount, int coveredCount)
{
    if (checkedCount == 0)
        return Qt::Unchecked;
    return checkedCount == coveredCount ? Qt::Checked : Qt::PartiallyChecked;
}

} // namespace

Preferences::Preferences(Player* player, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_player(player), m_ui(new Ui_Preferences)
{
    m_ui->setupUi(this);

    m_ui->generalLangLabel->hide();
    m_ui->generalLangCombo->hide();

    // A label does not paint its background by default. With auto-fill and the Window role, the
    // Window colour of its palette becomes visible as the swatch.
    for (QLabel* swatch : {m_ui->scansBgColorLabel, m_ui->scansGridColorLabel}) {
        swatch->setAutoFillBackground(true);
        swatch->setBackgroundRole(QPalette::Window);
    }

    // The models get no parent, so this class owns them and the destructor has to delete them.
    m_availableGroupsModel = new QStandardItemModel(0, 1);
    m_shownGroupsModel = new QStandardItemModel(0, 1);
    m_ui->availableGroupsList->setModel(m_availableGroupsModel);
    m_ui->shownGroupsList->setModel(m_shownGroupsModel);

    m_ui->movieCodecCombo->setEnabled(false);
    m_ui->movieLogoPosCombo->setEnabled(false);

    // Must come after setupUi, which creates the boxes, and before the setChecked below: if that
    // changes the box, toggled calls sl_changed, which reads the arrays filled here.
    initLayerEchoMatrix();

    m_ui->scansEnableLayerEchoMatrix->setChecked(false);
    m_ui->scansLayerEchoMatrix->hide();
}

Preferences::~Preferences()
{
    // The views keep pointers to their models: detach them before the models go.
    m_ui->availableGroupsList->setModel(nullptr);
    m_ui->shownGroupsList->setModel(nullptr);
    delete m_availableGroupsModel;
    delete m_shownGroupsModel;
    delete m_ui;
}

void Preferences::retranslateForm()
{
    m_ui->retranslateUi(this);
    for (QComboBox* combo : {m_ui->generalLangCombo, m_ui->generalUnitsCombo, m_ui->movieLogoPosCombo,
                             m_ui->scansDeinterlaceMethod, m_ui->scansEPWCombo, m_ui->objectVelocityVectCombo,
                             m_ui->objectsDeinterlaceMethod, m_ui->extraCameraResolutionCombo,
                             m_ui->extraCANBaudRateCombo})
        combo->setCurrentIndex(0);
}

void Preferences::closeEvent(QCloseEvent* event)
{
    emit sig_closing();
    event->accept();
}

// Layer visibility and summaries are brought up to date before the signal goes out, so a listener
// that reads the form sees matching boxes.
void Preferences::sl_changed()
{
    if (m_readingSettings)
        return;
    showHideLayer5To8();
    emit sig_settingsChanged();
}

void Preferences::sl_changed(int)
{
    sl_changed();
}

// Only switching on is reported; switching off emits nothing.
void Preferences::on_logAnyGroupCheck_toggled(bool on)
{
    if (on)
        emit sig_debugElementsChecked(true);
}

// ---- layer-echo matrix

void Preferences::initLayerEchoMatrix()
{
    Ui_Preferences& ui = *m_ui;
    // The position in these arrays is the zero-based layer or echo number, and the matrix is
    // indexed by layer first: scansLayerCheckL3E2 is m_matrixBoxes[2][1]. The click slots rely on
    // this order.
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

    // clicked comes only from the user, not from setChecked or setCheckState. Code can therefore
    // write whole rows without calling these slots again, and one click gives one change report;
    // with toggled, each box written would report.
    for (const auto& row : m_matrixBoxes)
        for (QCheckBox* box : row)
            connect(box, &QCheckBox::clicked, this, &Preferences::sl_changedLayerEchoMatrix);
    connect(ui.scansEnableLayerEchoMatrix, &QCheckBox::toggled, this, qOverload<>(&Preferences::sl_changed));
    connect(ui.scansLayerCheckLAEA, &QCheckBox::clicked, this, &Preferences::sl_tristateBoxesClickedAll);
}

// Goes by the visible text of the selected item, so only the exact text None counts as off. With
// nothing selected the text is empty and the result is true.
bool Preferences::isDeinterlaced() const
{
    return m_ui->scansDeinterlaceMethod->currentText() != QLatin1String("None");
}

void Preferences::showHideLayer5To8()
{
    m_ui->scansLayer5To8->setVisible(isDeinterlaced());
    updateLayerEchoTristates();
}

void Preferences::updateLayerEchoTristates()
{
    // With the method None only layers 1 to 4 count, and a checked box in layers 5 to 8 has no
    // effect on the summaries. Example: only the four boxes of layer 1 are checked; its row box is
    // Checked, each echo box has 1 of 4 and is partial, and the all box has 4 of 16 and is
    // partial.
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

// Works on the full matrix whatever m_layerCount is: an echo is also written to layers 5 to 8
// while they are hidden, so they already agree when they are shown. An index out of range changes
// nothing.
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
        for (auto& row : m_matrixBoxes)
            row[index]->setChecked(checked);
    }
}

void Preferences::sl_changedLayerEchoMatrix()
{
    updateLayerEchoTristates();
    sl_changed();
}

// Runs after the click has moved the box to its next state, so checkState is the new one. A
// tristate box goes from Unchecked to PartiallyChecked, which is no sensible order for a whole row
// and is raised to Checked. For a row with 2 of 4 set, the first click therefore sets all four and
// the next clears them.
void Preferences::sl_tristateBoxesClicked(bool isLayer, int index)
{
    if (index < 0 || index >= kMaxLayers || (!isLayer && index >= kMaxEchoes))
        return;
    const auto row = static_cast<std::uint16_t>(index);
    QCheckBox* box = isLayer ? m_layerBoxes[row] : m_echoBoxes[row];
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

// Layer and echo numbers in the names start at 1, the index passed on at 0. The names follow the
// on_object_signal pattern that Qt's connectSlotsByName looks up, so slot and form box must be
// renamed together.
void Preferences::on_scansLayerCheckL1_clicked() { sl_tristateBoxesClicked(true, 0); }
void Preferences::on_scansLayerCheckL2_clicked() { sl_tristateBoxesClicked(true, 1); }
void Preferences::on_scansLayerCheckL3_clicked() { sl_tristateBoxesClicked(true, 2); }
void Preferences::on_scansLayerCheckL4_clicked() { sl_tristateBoxesClicked(true, 3); }
void Preferences::on_scansLayerCheckL5_clicked() { sl_tristateBoxesClicked(true, 4); }
void Preferences::on_scansLayerCheckL6_clicked() { sl_tristateBoxesClicked(true, 5); }
void Preferences::on_scansLayerCheckL7_clicked() { sl_tristateBoxesClicked(true, 6); }
void Preferences::on_scansLayerCheckL8_clicked() { sl_tristateBoxesClicked(true, 7); }
void Preferences::on_scansLayerCheckLAE1_clicked() { sl_tristateBoxesClicked(false, 0); }
void Preferences::on_scansLayerCheckLAE2_clicked() { sl_tristateBoxesClicked(false, 1); }
void Preferences::on_scansLayerCheckLAE3_clicked() { sl_tristateBoxesClicked(false, 2); }
void Preferences::on_scansLayerCheckLAE4_clicked() { sl_tristateBoxesClicked(false, 3); }

void Preferences::sl_tristateBoxesClickedAll()
{
    QCheckBox* all = m_ui->scansLayerCheckLAEA;
    // As for a single row, a click that lands on partial means everything on. The state is then
    // written to all 32 boxes, including those of hidden layers.
    if (all->checkState() == Qt::PartiallyChecked)
        all->setCheckState(Qt::Checked);
    const bool checked = all->checkState() == Qt::Checked;
    for (std::uint16_t e = 0; e < kMaxEchoes; ++e)
        setCheckedInRow(false, e, checked);
    for (std::uint16_t l = 0; l < kMaxLayers; ++l)
        setCheckedInRow(true, l, checked);
    updateLayerEchoTristates();
    sl_changed();
}
