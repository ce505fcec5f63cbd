// The solid 3D models of the scene: the models of the object classes drawn at
// the objects' places, and the model of the own vehicle.
#include "scene/GLWidget2.hpp"

#include "common/ColorMapper.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"
#include "research/runtime/Trace.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const char* const kModuleVersion = "1.0.0";

// Saturation 0 makes the hue irrelevant. Both uses of the simple car are loaded with this grey,
// the other models with an invalid colour.
const QColor kSceneModelGrey = QColor::fromHsvF(0.0f, 0.0f, 0.22745098f);

// A light from above for the solid models; their colours follow the
// current colour.
void beginModelLighting()
{
    const GLfloat ambient[] = {0.45f, 0.45f, 0.45f, 1.0f};
    const GLfloat diffuse[] = {0.6f, 0.6f, 0.6f, 1.0f};
    const GLfloat black[] = {0.0f, 0.0f, 0.0f, 1.0f};
    // Directional, in scene coordinates: from the front left above.
    const GLfloat direction[] = {0.3f, 0.2f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    // OpenGL transforms the light's direction by the modelview matrix current at this call. It
    // must therefore run while the scene's camera matrix is loaded and before any object's own
    // matrix is pushed, or the light would turn with the object. The fourth component 0 makes it a
    // direction instead of a place.
    glLightfv(GL_LIGHT0, GL_POSITION, direction);
    glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 180.0f);
    glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1.0f);
    glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 0.0f);
    glEnable(GL_LIGHT0);
    // The tracked parameters are chosen before GL_COLOR_MATERIAL is enabled, because enabling it
    // copies the current colour into whatever is tracked at that moment.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    // The models are drawn under glScalef, which also changes the length of their normals. Without
    // renormalising, the brightness would depend on the scale.
    glEnable(GL_NORMALIZE);
    // endModelLighting does not turn blending on again, so a later pass that blends has to enable
    // it itself.
    glDisable(GL_BLEND);
}

void endModelLighting()
{
    glDisable(GL_NORMALIZE);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
}

// A box value over a model size; 1 when either is unusable.
float sceneModelScale(float value, float modelSize)
{
    // Written as !(modelSize > 0) so that a NaN size is caught along with zero and negative ones.
    // A box length of 4.5 over a model size of 3 gives 1.5; a NaN length gives 1, the model's own
    // size.
    return std::isnan(value) || !(modelSize > 0) ? 1.0f : value / modelSize;
}

} // namespace

void GLWidget2::loadModels()
{
    using vard::research::VBOBufferList;
    // Old models go first, so after a failed read the pointers not yet reached are null instead of
    // stale. The drawing methods skip null models.
    releaseModels();
    try {
        // One try block covers all reads: the first failure also leaves out the models after it,
        // while those already read stay usable.
        m_carModel = VBOBufferList::readFromXml(QStringLiteral(":Resources/3dmodels/simple_car.xml"), true, true,
                                                kSceneModelGrey);
        m_truckModel =
            VBOBufferList::readFromXml(QStringLiteral(":Resources/3dmodels/simple_truck.xml"), true, true, QColor());
        m_pedestrianModel = VBOBufferList::readFromXml(QStringLiteral(":Resources/3dmodels/Fussgaenger_gehend.xml"),
                                                       true, true, QColor());
        m_bushModel = VBOBufferList::readFromXml(QStringLiteral(":Resources/3dmodels/bush.xml"), false, false, QColor());
        m_ownVehicleModel = VBOBufferList::readFromXml(QStringLiteral(":Resources/3dmodels/simple_car.xml"), false,
                                                       true, kSceneModelGrey);
    } catch (const std::runtime_error& e) {
        // Only the program's own resources are read; a broken build draws
        // no models rather than ending the program.
        VARD_TRACE(vard::research::TLError) << "GLWidget2: a 3D model cannot be loaded: " << e.what() << std::endl;
    }
    // A model chosen for the own vehicle stays chosen in a context made anew.
    if (m_selectedModel == nullptr) {
        m_selectedModel = m_ownVehicleModel.get();
    }
}

void GLWidget2::releaseModels()
{
    // The chooser's model stays the selection; only the widget's own go.
    if (m_selectedModel == m_ownVehicleModel.get()) {
        // The comparison has to come before the resets. Afterwards m_ownVehicleModel would be null
        // and the selection would point to a destroyed model.
        m_selectedModel = nullptr;
    }
    m_carModel.reset();
    m_truckModel.reset();
    m_pedestrianModel.reset();
    m_bushModel.reset();
    m_ownVehicleModel.reset();
}

void GLWidget2::drawObjectModels()
{
    using vard::research::Object;
    if (!m_currentFrame || m_colorMapper == nullptr) {
        return;
    }
    const vard::research::ObjectList* list = m_currentFrame->getObjects();
    if (list == nullptr) {
        return;
    }
    // Set once for the whole list, while the matrix is still the scene's, so every object is lit
    // from the same side.
    beginModelLighting();
    for (const Object& object : *list) {
        if (!m_colorMapper->isPassingObjectFilter(object.getClassification())) {
            continue;
        }
        // An invalid QColor is passed on when the colours come from the classification; otherwise
        // the colour belongs to the object's id.
        const QColor colour = m_colorMapper->isObjectColorFromClassification()
                                  ? QColor()
                                  : m_colorMapper->getObjectIdColor(object.getObjectId(), object.getClassification());
        const vard::research::GL3DModel* model = nullptr;
        switch (object.getClassification()) {
        case Object::UnknownSmall:
        case Object::UnknownBig:
            model = m_bushModel.get();
            break;
        case Object::Pedestrian:
            model = m_pedestrianModel.get();
            break;
        case Object::Car:
            model = m_carModel.get();
            break;
        case Object::Truck:
            model = m_truckModel.get();
            break;
        default:
            break;
        }
        // Classes without a model, and models that failed to load, leave before glPushMatrix, so
        // pushes and pops stay balanced.
        if (model == nullptr) {
            continue;
        }
        glPushMatrix();
        glTranslatef(object.getCenterPoint().getX(), object.getCenterPoint().getY(), 0);
        // Vertices are scaled first, then turned, then moved. The box sizes therefore act along
        // the object's own axes, and x lies along its course. glRotatef takes degrees, hence the
        // conversion.
        glRotatef(vard::research::radToDeg(object.getCourseAngle()), 0, 0, 1);
        float sx = sceneModelScale(object.getObjectBox().getX(), model->getSizeX());
        const float sy = sceneModelScale(object.getObjectBox().getY(), model->getSizeY());
        // Keeps a short but wide box from squashing the model lengthwise: sx is raised to sy, but
        // to no more than 1. With sx 0.2 and sy 0.8 it becomes 0.8, with sx 0.6 and sy 1.5 it
        // becomes 1. A longer sx is left as it is. The model's height is not scaled.
        if (std::min(sy, 1.0f) > sx) {
            sx = std::min(sy, 1.0f);
        }
        glScalef(sx, sy, 1.0f);
        model->drawElements(colour);
        glPopMatrix();
    }
    endModelLighting();
}

void GLWidget2::drawOwnVehicleModel()
{
    if (!m_currentFrame || m_selectedModel == nullptr) {
        return;
    }
    const vard::research::VehicleStateBasic* state = m_currentFrame->getVehicleStateBasic();
    if (state == nullptr) {
        return;
    }
    const float sx = sceneModelScale(state->getVehicleLength(), m_selectedModel->getSizeX());
    // The length leads: width may be scaled less than length but not more, and height is never
    // enlarged beyond the model's own.
    const float sy = std::min(sx, sceneModelScale(state->getVehicleWidth(), m_selectedModel->getSizeY()));
    const float sz = std::min(sx, 1.0f);
    // Brings the model's rear axle onto that of the vehicle. With a model distance of 0.8, sx 1.25
    // and a vehicle distance of 0.9, dx is 1.0 - 0.9 = 0.1. A NaN on either side ends up as no
    // shift.
    float dx = m_selectedModel->getRearAxleToVehicleRear() * sx - state->getRearAxleToVehicleRear();
    if (std::isnan(dx)) {
        dx = 0;
    }
    beginModelLighting();
    glPushMatrix();
    // Issued before the scale, so dx counts in scene units and is not itself scaled. The vehicle's
    // pose is handed to draw() and is not part of this matrix.
    glTranslatef(dx, 0, 0);
    glScalef(sx, sy, sz);
    m_selectedModel->draw(QColor(), state->getSteerAngle(), state->getX(), state->getY(), state->getCourseAngle());
    glPopMatrix();
    endModelLighting();
}
