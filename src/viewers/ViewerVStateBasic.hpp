// The vehicle state view: the latest basic vehicle state of one device as a
// table (VehicleWidget), in the workbench's units (setting "units": "metric"
// or "imperial" without regard to case; anything else is metric). Several
// states of the active device in one frame are shown in turn, each against
// the one before. Its reset clears the table but keeps the device filter.
// GUI thread only.
#pragma once

#include "viewers/Viewer.hpp"

class QHBoxLayout;
class VehicleWidget;

class ViewerVStateBasic : public Viewer
{
    Q_OBJECT

public:
    ViewerVStateBasic(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent = nullptr,
                      Qt::WindowFlags flags = {});
    ~ViewerVStateBasic() override;

    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    void reset() override;

    VehicleWidget* getVehicleWidget() const { return m_vehicleWidget; }

public slots:
    void sl_settingsUpdated(QSettings* settings) override;
    void sl_aboutToActivate() override {}
    void sl_windowStateChanged(Qt::WindowStates, Qt::WindowStates) override {}

protected:
    // The table's texts shrink (a little) to fit the window before it scrolls.
    void resizeEvent(QResizeEvent* event) override;

private:
    VehicleWidget* m_vehicleWidget;
    QHBoxLayout* m_layout;
};
