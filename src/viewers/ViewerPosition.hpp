// The WGS84 position view: the latest position of one device (the base's
// active device ID) as text fields with a compass (PositionWidget). It works
// from frames alone, writes no settings and sends nothing. GUI thread only.
#pragma once

#include "viewers/Viewer.hpp"

class PositionWidget;
class QHBoxLayout;

class ViewerPosition : public Viewer
{
    Q_OBJECT

public:
    ViewerPosition(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent = nullptr,
                   Qt::WindowFlags flags = {});
    ~ViewerPosition() override;

    // Every position of the active device in the frame is shown in turn.
    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    // Forgets the seen device IDs and clears the fields.
    void reset() override;

    PositionWidget* getPositionWidget() const { return m_positionWidget; }

public slots:
    void sl_settingsUpdated(QSettings*) override {}
    void sl_aboutToActivate() override {}
    void sl_windowStateChanged(Qt::WindowStates, Qt::WindowStates) override {}

private:
    PositionWidget* m_positionWidget;
    QHBoxLayout* m_layout;
};
