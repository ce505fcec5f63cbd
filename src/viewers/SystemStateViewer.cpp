/*
 * Shows the device list in a QML scene: each frame's latest device report goes to the model, and
 * the scene follows the model.
 */
#include "viewers/SystemStateViewer.hpp"

#include "common/WorkbenchResources.hpp"

#include <QQmlContext>
#include <QQuickWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace vard::research {

SystemStateViewer::SystemStateViewer(QSettings* settings, const QString& title, PlayerAbstract* player)
    : Viewer(settings, title, 0, player)
{
    initWorkbenchResources();
    m_model = new SystemStateModel(this);
    m_view = new QQuickWidget(this);
    m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    // Set before the source is loaded, so the scene's bindings find the model when they are first
    // evaluated.
    m_view->rootContext()->setContextProperty(QStringLiteral("systemStateModel"), m_model);
    m_view->setSource(QUrl(QStringLiteral("qrc:/SystemState.qml")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

SystemStateViewer::~SystemStateViewer() = default;

void SystemStateViewer::newFrame(ConstFramePtr frame, ViewerHint /*hint*/)
{
    if (!frame) {
        return;
    }
    // A frame without a device report leaves the rows as they were.
    if (const DeviceInfoList* devices = frame->getLast<DeviceInfoList>(DataTypeSystemState2)) {
        m_model->updateSystemState(*devices);
    }
}

} // namespace vard::research
