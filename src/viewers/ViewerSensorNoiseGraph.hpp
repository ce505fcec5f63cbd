// The sensor noise map of the current frame in a polar graph: for each
// horizontal angle the noise factors of up to two layers as rays, the scan's
// angular range as boundary lines, and the map's thresholds and reserved
// values as numbers. The user picks the scale maximum, a logarithmic scale
// and which of layers 1 to 4 are drawn; nothing is stored.
#pragma once

#include "viewers/GraphWidgetPolar.hpp"
#include "viewers/Viewer.hpp"

#include <list>
#include <memory>

class QHBoxLayout;
namespace Ui {
class SensorNoiseGraph;
}

class ViewerSensorNoiseGraph : public Viewer
{
    Q_OBJECT

public:
    ViewerSensorNoiseGraph(QSettings* settings, const QString& title, PlayerAbstract* player,
                           QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ViewerSensorNoiseGraph() override;

    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    void sl_aboutToActivate() override {}
    void sl_windowStateChanged(Qt::WindowStates, Qt::WindowStates) override {}

    GraphWidgetPolar* getGraph() const { return m_graph; }
    Ui::SensorNoiseGraph& form() const { return *m_form; }

    using Viewer::sl_settingsUpdated; // the settings broadcast does not affect the graph

public slots:
    virtual void sl_setScale();
    virtual void sl_settingsUpdated();

private:
    void drawValues();

    std::unique_ptr<Ui::SensorNoiseGraph> m_form;
    GraphWidgetPolar* m_graph;
    QHBoxLayout* m_graphLayout;
    std::list<GraphWidgetPolar::ValuePair> m_values;
};
