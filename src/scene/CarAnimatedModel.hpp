// A car of three model files: a body and two wheel models. The right wheel
// file, as exported, sits at the front right wheel: its x centre gives the
// front axle. The car draws the wheel models four times, turns them by the
// distance travelled along the vehicle's course and steers the front pair.
#pragma once

#include "scene/GL3DModel.hpp"

#include <memory>

namespace vard::research {

class CarAnimatedModel : public GL3DModel
{
public:
    CarAnimatedModel() = default;

    // Throws std::runtime_error for a malformed file (see the reader).
    static std::unique_ptr<CarAnimatedModel> createCar(const QString& body, const QString& wheelRight,
                                                       const QString& wheelLeft, const QColor& color);

    // Draws the car and advances the wheel rotation by the displacement
    // since the last draw (from (0, 0) at the first), measured in the vehicle
    // frame of the last draw. A NaN steering angle leaves the front wheels
    // straight.
    void draw(const QColor& color, float steerAngle, double x, double y, float courseAngle) override;
    QColor getColor() const override { return m_body.getColor(); }
    QColor getDefaultColor() const override { return m_body.getDefaultColor(); }
    void setColor(const QColor& color) override { m_body.setColor(color); }

    float getWheelAngle() const { return m_wheelAngle; }
    float getWheelCircumference() const { return m_wheelCircumference; }
    float getFrontAxleX() const { return m_frontAxleX; }
    float getWheelY() const { return m_wheelY; }
    const VBOBufferList& getBody() const { return m_body; }

private:
    VBOBufferList m_body;
    VBOBufferList m_wheelRight;
    VBOBufferList m_wheelLeft;
    float m_wheelAngle = 0;
    float m_frontAxleX = 0;
    float m_wheelY = 0;
    float m_wheelLeftZ = 0;
    float m_wheelRightZ = 0;
    float m_wheelCircumference = 0;
    double m_lastX = 0;
    double m_lastY = 0;
    float m_lastCourse = 0;
};

} // namespace vard::research
