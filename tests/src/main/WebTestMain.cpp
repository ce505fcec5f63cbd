// The street map's web tests run Qt WebEngine on a real (virtual) X display.
// WebEngine needs shared OpenGL contexts before the one QApplication is made,
// as the workbench's main sets them; as root its renderer runs unsandboxed.
#include "common/WorkbenchResources.hpp"
#include "scene/GLWidget2.hpp"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    }
    // Street maps ask no tile server beyond loopback: without a tile source
    // of a test's own they show no tiles.
    if (!qEnvironmentVariableIsSet("RANGORAM_STREETMAP_TILESOURCE")) {
        qputenv("RANGORAM_STREETMAP_TILESOURCE", "");
    }
    GLWidget2::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    vard::research::initWorkbenchResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
