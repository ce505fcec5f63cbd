/*
 * Presents one GLWidget2 as a viewer window and forwards the viewer calls to it. A frame passes
 * the device check, goes to the widget and is followed by a rebuild, while each zoom step is
 * followed by an update. The widget is a child of this window, so Qt deletes it and the destructor
 * needs no code.
 */
#include "Viewer3D.hpp"

#include "GLWidget2.hpp"

#include "research/Scan.hpp"

#include <QVBoxLayout>

Viewer3D::Viewer3D(QSettings* settings, const QString& name, PlayerAbstract* player, QWidget* parent,
                   Qt::WindowFlags flags)
    : Viewer(settings, name, 0x3F, player, parent, flags),
      m_glWidget(new GLWidget2(player != nullptr ? player->getColorMapper() : nullptr, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_glWidget);
    setWindowTitle(name);
    resize(640, 400);
}

Viewer3D::~Viewer3D() = default;

void Viewer3D::refocus()
{
    m_glWidget->refocus();
}

void Viewer3D::zoomIn()
{
    m_glWidget->zoomin();
    m_glWidget->update();
}

void Viewer3D::zoomOut()
{
    m_glWidget->zoomout();
    m_glWidget->update();
}

void Viewer3D::newFrame(ConstFramePtr frame, ViewerHint /*hint*/)
{
    if (!frame) {
        return;
    }
    const vard::research::Scan* scan = frame->getScan();
    const vard::research::UINT8 device = scan != nullptr ? scan->getDeviceID() : frame->getFromDeviceID();
    // The device check stands first so that it runs for each non-null frame, even while the active
    // ID is 0.
    if (!addAndCheckDeviceID(device) && getActiveDeviceID() != 0) {
        return;
    }
    m_glWidget->newFrame(frame);
    m_glWidget->rebuild(false, true);
}

void Viewer3D::reset()
{
    Viewer::reset();
    m_glWidget->reset();
}

void Viewer3D::setCurrentLabeledObjectMap(LabeledObjectMap* map)
{
    m_glWidget->setCurrentLabeledObjectMap(map);
}
