/*
 * Builds a car from three vertex files and draws it with rolling, steered wheels. createCar
 * measures the meshes, passes their centres to fixVertexOffset and keeps the wheel centres as
 * positions. draw places the wheels at those positions and derives their rotation from the pose it
 * stored at the call before. Both make OpenGL calls, so a context must be current.
 */
#include "scene/CarAnimatedModel.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/geometry/Point2D.hpp"

// Must come before the GL headers, or they do not declare buffer functions such as glBindBuffer.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>

namespace vard::research {

std::unique_ptr<CarAnimatedModel> CarAnimatedModel::createCar(const QString& body, const QString& wheelRight,
                                                              const QString& wheelLeft, const QColor& color)
{
    auto car = std::make_unique<CarAnimatedModel>();
    readBufferListFromXml(car->m_body, body);
    readBufferListFromXml(car->m_wheelRight, wheelRight);
    readBufferListFromXml(car->m_wheelLeft, wheelLeft);
    VBOBufferList& b = car->m_body;
    VBOBufferList& r = car->m_wheelRight;
    VBOBufferList& l = car->m_wheelLeft;
    b.calcMinMax();
    const float yc = (b.m_maxY + b.m_minY) * 0.5f;
    b.fixVertexOffset(0, yc, 0);
    r.calcMinMax();
    l.calcMinMax();
    // The x extent of the left wheel serves as the diameter for all four wheels: 0.6 gives a
    // circumference of about 1.885.
    car->m_wheelCircumference = (l.m_maxX - l.m_minX) * static_cast<float>(PI);
    car->m_frontAxleX = (r.m_maxX + r.m_minX) * 0.5f;
    r.fixVertexOffset(car->m_frontAxleX, yc, 0);
    l.fixVertexOffset((l.m_maxX + l.m_minX) * 0.5f, yc, 0);
    car->m_wheelY = (l.m_maxY + l.m_minY) * 0.5f;
    car->m_wheelRightZ = (r.m_maxZ + r.m_minZ) * 0.5f;
    // The right wheel takes the left one's y with the sign changed, matching the mirrored
    // positions that draw uses.
    r.fixVertexOffset(0, -car->m_wheelY, car->m_wheelRightZ);
    car->m_wheelLeftZ = (l.m_maxZ + l.m_minZ) * 0.5f;
    l.fixVertexOffset(0, car->m_wheelY, car->m_wheelLeftZ);
    if (color.isValid()) {
        // Stored as the default too, so that getDefaultColor returns this colour after a later
        // setColor.
        b.setDefaultColor(color.toRgb());
        b.setColor(color.toRgb());
    }
    car->m_sizeX = b.getSizeX();
    car->m_sizeY = b.getSizeY();
    car->m_sizeZ = b.getSizeZ();
    car->m_rearAxleToVehicleRear = -b.m_minX;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    return car;
}

void CarAnimatedModel::draw(const QColor& color, float steerAngle, double x, double y, float courseAngle)
{
    // Subtracted as doubles first, so that small steps survive at large coordinates.
    Point2D d(static_cast<float>(x - m_lastX), static_cast<float>(y - m_lastY));
    if (!std::isnan(m_lastCourse)) {
        d.rotate(-m_lastCourse);
    }
    // A wheel of zero length (no wheel parts) does not turn.
    if (m_wheelCircumference > 0) {
        // Only the forward part of the displacement counts: with a circumference of 2, moving 0.5
        // ahead adds a quarter turn, and reversing turns the wheels back.
        m_wheelAngle = normalizeRadians(m_wheelAngle + d.getX() * 2.0f * static_cast<float>(PI) / m_wheelCircumference);
    }
    const float wheelDegrees = m_wheelAngle / static_cast<float>(PI) * 180.0f;
    m_body.drawElements(color);
    const QColor own;
    const auto wheel = [&](float ax, float wy, float wz, const VBOBufferList& model, bool steered) {
        glPushMatrix();
        glTranslatef(ax, wy, wz);
        if (steered && !std::isnan(steerAngle)) {
            glRotatef(steerAngle * 180.0f / static_cast<float>(PI), 0, 0, 1);
        }
        // OpenGL applies the last transform first: the wheel spins about its axle, is then steered
        // about z and moved into place last. Steering after the spin would tilt the steering axis
        // with the wheel.
        glRotatef(wheelDegrees, 0, 1, 0);
        model.drawElements(own);
        glPopMatrix();
    };
    wheel(0, m_wheelY, m_wheelLeftZ, m_wheelLeft, false);
    wheel(0, -m_wheelY, m_wheelRightZ, m_wheelRight, false);
    wheel(m_frontAxleX, m_wheelY, m_wheelLeftZ, m_wheelLeft, true);
    wheel(m_frontAxleX, -m_wheelY, m_wheelRightZ, m_wheelRight, true);
    m_lastX = x;
    m_lastY = y;
    m_lastCourse = courseAngle;
}

} // namespace vard::research
