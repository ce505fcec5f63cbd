/*
 * Shows the basic vehicle state messages of a frame in a table widget inside a scroll area.
 * newFrame passes matching states on as they arrive, and a settings change shows the current
 * frame's state again so that new units appear without waiting for the next frame.
 */
#include "viewers/ViewerVStateBasic.hpp"

#include "viewers/VehicleWidget.hpp"
#include "viewers/ViewerScrollArea.hpp"

#include "research/messages/DataType.hpp"
#include "research/recording/Frame.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QSettings>

using vard::research::VehicleStateBasic;

ViewerVStateBasic::ViewerVStateBasic(QSettings* settings, const QString& title, PlayerAbstract* player,
                                     QWidget* parent, Qt::WindowFlags flags)
    : Viewer(settings, title, 0, player, parent, flags | Qt::WindowStaysOnTopHint),
      m_vehicleWidget(new VehicleWidget(this)),
      m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(makeViewerScrollArea(m_vehicleWidget, this));
    // The table already exists here, as this call sets its units and may fill it.
    sl_settingsUpdated(settings);
}

ViewerVStateBasic::~ViewerVStateBasic() = default;

void ViewerVStateBasic::newFrame(ConstFramePtr frame, ViewerHint /*hint*/)
{
    if (!frame) {
        return;
    }
    for (const auto& message : frame->getMessages(vard::research::DataTypeVehicleStateBasic)) {
        const auto* state = dynamic_cast<const VehicleStateBasic*>(&message);
        // The type test comes first, so a message that is no VehicleStateBasic never reaches the
        // device filter.
        if (state != nullptr && addAndCheckDeviceID(state->getDeviceID())) {
            m_vehicleWidget->setVehicleStateBasic(*state, true);
        }
    }
}

void ViewerVStateBasic::resizeEvent(QResizeEvent* event)
{
    Viewer::resizeEvent(event);
    // Uses the viewer's own size, not that of the table inside the scroll area.
    m_vehicleWidget->fitTo(size());
}

void ViewerVStateBasic::reset()
{
    // Viewer::reset is not called, which is what preserves the device filter.
    m_vehicleWidget->reset();
}

void ViewerVStateBasic::sl_settingsUpdated(QSettings* settings)
{
    if (settings == nullptr) {
        return;
    }
    const QString units = settings->value(QStringLiteral("units"), QStringLiteral("metric")).toString();
    // Only "imperial" in any case turns metric off: "Imperial" does, "us" does not. Units are set
    // before the state is shown again below.
    m_vehicleWidget->setMetricUnits(units.compare(QLatin1String("imperial"), Qt::CaseInsensitive) != 0);
    if (m_player == nullptr) {
        return;
    }
    const ConstFramePtr current = m_player->getCurrentFrame();
    if (current) {
        if (const VehicleStateBasic* state = current->getVehicleStateBasic()) {
            m_vehicleWidget->setVehicleStateBasic(*state, false);
        }
    }
}
