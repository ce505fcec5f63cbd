// The system state view: one row per device the device manager reported, with
// a green (running) or red lamp, its ID, name, firmware and serial number,
// drawn by the QML document SystemState.qml over a SystemStateModel. It reads
// the device list (0x6303) of every frame it is shown.
#pragma once

#include "viewers/SystemStateModel.hpp"
#include "viewers/Viewer.hpp"

class QQuickWidget;

namespace vard::research {

class SystemStateViewer : public Viewer
{
    Q_OBJECT

public:
    SystemStateViewer(QSettings* settings, const QString& title, PlayerAbstract* player);
    ~SystemStateViewer() override;

    // The frame's last device list goes to the model; nothing without one.
    void newFrame(ConstFramePtr frame, ViewerHint hint) override;

    SystemStateModel* getModel() const { return m_model; }
    QQuickWidget* getView() const { return m_view; }

private:
    SystemStateModel* m_model = nullptr;
    QQuickWidget* m_view = nullptr;
};

} // namespace vard::research
