/*
 * Each accepted click moves the current point into the last one and replaces the current point.
 * The pair then goes two ways: as text into the labels of the form and as coordinates to the
 * player through rulerPlaced. The points are held in metres, and only the label text is converted
 * to feet. They outlive hiding the window, so showing it sends the stored pair again. Without a
 * player no signal is connected and the labels use metric units.
 */
#include "scene/Ruler.hpp"

#include "shell/PlayerAbstract.hpp"
#include "ui_Ruler.h"

#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHideEvent>
#include <QSettings>
#include <QShowEvent>

#include <cmath>

namespace {

const char* const kModuleVersion = "1.0.0";
// One foot is 0.3048 m, so 10 m is shown as 32.81 ft.
constexpr double kRulerFeetPerMetre = 1.0 / 0.3048;

QString rulerValueText(double value)
{
    return QStringLiteral("%1").arg(value, 3, 'f', 2);
}

} // namespace

Ruler::Ruler(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_player(player), m_form(std::make_unique<Ui_Ruler>())
{
    m_form->setupUi(this);
    // Measured with the label's own font, so the columns keep their width while values change, up
    // to a sign, four digits and two decimals. It is only a minimum: longer text can still widen a
    // label.
    const int width = QFontMetrics(m_form->currentXValueLabel->font()).horizontalAdvance(QStringLiteral("+-0000.00"));
    for (QLabel* label : {m_form->currentXValueLabel, m_form->currentYValueLabel, m_form->lastXValueLabel,
                          m_form->lastYValueLabel}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setMinimumWidth(width);
    }
    // The distances and angles get the same room, so that no value is cut.
    for (QLabel* label : {m_form->distOriginValueLabel, m_form->distLastValueLabel, m_form->angleOriginValueLabel,
                          m_form->angleLastPosValueLabel}) {
        label->setMinimumWidth(width);
    }
    for (QLabel* label : {m_form->angleOriginUnitsLabel, m_form->angleLastUnitsLabel}) {
        label->setMinimumWidth(width);
        // Set once here, because angles are in degrees under both unit settings and showPositions
        // leaves these two labels alone.
        label->setText(QString(QChar(0x00B0)));
    }
    if (m_player != nullptr) {
        connect(m_player, &PlayerAbstract::sig_posClicked, this, &Ruler::sl_posClicked);
        connect(m_player, &PlayerAbstract::sig_settingsUpdated, this, &Ruler::sl_settingsUpdated);
    }
}

// Defined here because the header only forward-declares Ui_Ruler, and unique_ptr needs the
// complete type to delete it.
Ruler::~Ruler() = default;

void Ruler::sl_posClicked(int button, double x, double y, double /*z*/)
{
    if (isHidden() || button != 1) {
        return;
    }
    // The shift must come before the overwrite. Clicks at (1, 2) and then (4, 6) leave m_last at
    // (1, 2) and m_current at (4, 6), a distance of 5.
    m_last = m_current;
    m_current = vard::research::Point2D(static_cast<float>(x), static_cast<float>(y));
    showPositions();
    if (m_player != nullptr) {
        m_player->rulerPlaced(m_last.getX(), m_last.getY(), m_current.getX(), m_current.getY());
    }
    VARD_TRACE(vard::research::TLDebug) << "Clicked on point (" << m_current.getX() << ", " << m_current.getY()
                                        << ")" << std::endl;
}

void Ruler::sl_settingsUpdated(QSettings* /*settings*/)
{
    showPositions();
}

void Ruler::showPositions()
{
    QSettings* settings = m_player != nullptr ? m_player->getSettings() : nullptr;
    const QString units =
        settings != nullptr ? settings->value(QStringLiteral("units"), QStringLiteral("metric")).toString()
                            : QStringLiteral("metric");
    // Any stored value other than "metric" selects feet.
    const bool metric = units == QLatin1String("metric");
    const QString unitText = metric ? QStringLiteral("m") : QStringLiteral("ft");
    for (QLabel* label : {m_form->currentXUnitsLabel, m_form->currentYUnitsLabel, m_form->lastXUnitsLabel,
                          m_form->lastYUnitsLabel, m_form->distOriginUnitsLabel, m_form->distLastUnitsLabel}) {
        label->setText(unitText);
    }

    const double cx = m_current.getX();
    const double cy = m_current.getY();
    const double lx = m_last.getX();
    const double ly = m_last.getY();
    const double distOrigin = std::hypot(cx, cy);
    const double angleOrigin = std::atan2(cy, cx);
    const double distLast = std::hypot(cx - lx, cy - ly);
    // The arc tangent of the slope keeps the angle within +-90 degrees; a
    // vertical line counts as 0.
    const double angleLast = cx == lx ? 0.0 : std::atan((cy - ly) / (cx - lx));
    const double scale = metric ? 1.0 : kRulerFeetPerMetre;

    m_form->currentXValueLabel->setText(rulerValueText(cx * scale));
    m_form->currentYValueLabel->setText(rulerValueText(cy * scale));
    m_form->lastXValueLabel->setText(rulerValueText(lx * scale));
    m_form->lastYValueLabel->setText(rulerValueText(ly * scale));
    m_form->distOriginValueLabel->setText(rulerValueText(distOrigin * scale));
    m_form->distLastValueLabel->setText(rulerValueText(distLast * scale));
    m_form->angleOriginValueLabel->setText(rulerValueText(vard::research::radToDeg(angleOrigin)));
    m_form->angleLastPosValueLabel->setText(rulerValueText(vard::research::radToDeg(angleLast)));
}

void Ruler::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_player != nullptr) {
        m_player->rulerPlaced(m_last.getX(), m_last.getY(), m_current.getX(), m_current.getY());
    }
}

void Ruler::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_player != nullptr) {
        // Only the player is told zeros. m_current and m_last stay as they are, which lets
        // showEvent restore the line.
        m_player->rulerPlaced(0, 0, 0, 0);
    }
}

void Ruler::closeEvent(QCloseEvent* event)
{
    // Emitted before the event is accepted, so directly connected slots run while the window is
    // not yet hidden; hideEvent follows later.
    emit sig_closing();
    event->accept();
}
