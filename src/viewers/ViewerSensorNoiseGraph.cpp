/*
 * Turns the noise factors of a frame's sensor noise map into angle, value and layer entries for a
 * polar graph. newFrame rebuilds the shared list m_values and ends in drawValues, while the form's
 * controls reach the graph through sl_settingsUpdated. The two paths meet in the graph widget, so
 * a changed scale or layer choice is applied without a new frame.
 */
#include "viewers/ViewerSensorNoiseGraph.hpp"

#include "ui_SensorNoiseGraph.h"

#include "research/recording/Frame.hpp"
#include "research/data/Scan.hpp"
#include "research/data/SensorNoiseMap.hpp"

#include <QHBoxLayout>

#include <cmath>

ViewerSensorNoiseGraph::ViewerSensorNoiseGraph(QSettings* settings, const QString& title, PlayerAbstract* player,
                                               QWidget* parent, Qt::WindowFlags flags)
    : Viewer(settings, title, 0x10, player, parent, flags | Qt::WindowStaysOnTopHint),
      m_form(std::make_unique<Ui::SensorNoiseGraph>())
{
    m_form->setupUi(this);
    m_graphLayout = new QHBoxLayout(m_form->graphFrame);
    m_graphLayout->setContentsMargins(0, 0, 0, 0);
    m_graph = new GraphWidgetPolar(this);
    m_graphLayout->addWidget(m_graph);
    // Needs m_graph, so it runs after the graph is built. It applies the form's initial state
    // without waiting for a signal.
    sl_settingsUpdated();
    connect(m_form->checkBoxLogScale, &QCheckBox::stateChanged, this, [this] { sl_settingsUpdated(); });
    connect(m_form->comboBoxMaxValue, &QComboBox::currentIndexChanged, this, [this] { sl_settingsUpdated(); });
    for (QCheckBox* box : {m_form->checkBoxL1, m_form->checkBoxL2, m_form->checkBoxL3, m_form->checkBoxL4}) {
        connect(box, &QCheckBox::stateChanged, this, [this] { sl_settingsUpdated(); });
    }
    adjustSize();
}

// Defaulted here because unique_ptr needs the complete Ui type to delete the form, and the header
// only declares that type.
ViewerSensorNoiseGraph::~ViewerSensorNoiseGraph() = default;

void ViewerSensorNoiseGraph::sl_setScale()
{
    // A logarithmic axis cannot start at 0, so it begins at 10.
    const int minimum = m_form->checkBoxLogScale->isChecked() ? 10 : 0;
    const int maximum = m_form->comboBoxMaxValue->currentText().toInt();
    m_graph->setRange(minimum, maximum);
    update();
}

void ViewerSensorNoiseGraph::sl_settingsUpdated()
{
    sl_setScale();
    const QCheckBox* boxes[] = {m_form->checkBoxL1, m_form->checkBoxL2, m_form->checkBoxL3, m_form->checkBoxL4};
    // Layers count from 0 here: checkBoxL1 switches layer 0, checkBoxL4 layer 3.
    for (vard::research::UINT16 n = 0; n < 4; ++n) {
        m_graph->selectLayer(n, boxes[n]->isChecked());
    }
    m_graph->update();
}

void ViewerSensorNoiseGraph::newFrame(ConstFramePtr frame, ViewerHint)
{
    m_values.clear();
    if (frame) {
        if (const vard::research::Scan* scan = frame->getScan()) {
            // Without scanner infos the range falls back to the half circle from +90 to -90
            // degrees. Otherwise the first scanner's angles count, even if there are several.
            float start = static_cast<float>(M_PI / 2);
            float end = static_cast<float>(-M_PI / 2);
            if (!scan->getScannerInfos().empty()) {
                start = static_cast<float>(scan->getScannerInfos().front().getStartAngle());
                end = static_cast<float>(scan->getScannerInfos().front().getEndAngle());
            }
            m_graph->setStartEndAngle(start, end);
        }
        if (const vard::research::SensorNoiseMap* map = frame->getSensorNoiseMap()) {
            // The map's first reserved value is the upper bound for both factors. With a limit of
            // 50, a factor of 50 is kept, while 0 and 50.1 are dropped.
            const double limit = map->getReserved0();
            for (const auto& item : *map) {
                if (item.getNoiseFactorA() > 0 && item.getNoiseFactorA() <= limit) {
                    m_values.emplace_back(item.getHAngle(), item.getNoiseFactorA(), item.getNFLayerA());
                }
                if (item.getNoiseFactorB() > 0 && item.getNoiseFactorB() <= limit) {
                    m_values.emplace_back(item.getHAngle(), item.getNoiseFactorB(), item.getNFLayerB());
                }
            }
            // Thresholds are shown times 1000 with six significant digits, so 0.0125 reads 12.5.
            const auto shown = [](double value) { return QString::number(value * 1000, 'g', 6); };
            m_form->label_thrDefault->setText(shown(map->getThresholdDefault()));
            m_form->label_thrHigh->setText(shown(map->getThresholdNearRange()));
            m_form->label_thrNoise->setText(shown(map->getThresholdNoise()));
            m_form->label_Res0->setText(QString::number(map->getReserved0()));
            m_form->label_Res1->setText(QString::number(map->getReserved1()));
            m_form->label_Res2->setText(QString::number(map->getReserved2()));
        }
    }
    drawValues();
}

void ViewerSensorNoiseGraph::drawValues()
{
    // setValues is called only with at least one entry.
    if (!m_values.empty()) {
        m_graph->setValues(m_values);
    }
}
