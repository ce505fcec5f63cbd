// The ruler tool window: while it is shown, each left click in a 3D view sets
// a new point. It shows that point and the one before it, their distances
// from the origin and from each other and their angles, in the units of the
// "units" setting, and has the controller draw the two points as a line in
// every 3D scene (none while the window is hidden).
#pragma once

#include "research/geometry/Point2D.hpp"

#include <QWidget>

#include <memory>

class PlayerAbstract;
class QSettings;
class Ui_Ruler;

class Ruler : public QWidget
{
    Q_OBJECT

public:
    Ruler(PlayerAbstract* player, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Ruler() override;

    Ui_Ruler& getForm() { return *m_form; }
    const vard::research::Point2D& getCurrentPoint() const { return m_current; }
    const vard::research::Point2D& getLastPoint() const { return m_last; }
    // Refreshes every value and unit label.
    void showPositions();

signals:
    void sig_closing();

public slots:
    void sl_posClicked(int button, double x, double y, double z);
    void sl_settingsUpdated(QSettings* settings);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    PlayerAbstract* m_player;
    std::unique_ptr<Ui_Ruler> m_form;
    vard::research::Point2D m_current;
    vard::research::Point2D m_last;
};
