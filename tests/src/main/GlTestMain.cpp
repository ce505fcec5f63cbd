// The OpenGL tests run on a real (virtual) X display: the default surface
// format and shared contexts are set as the workbench's main does, before
// the one QApplication is made.
#include "common/WorkbenchResources.hpp"
#include "scene/GLWidget2.hpp"

#include <QApplication>

#include <dlfcn.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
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
    const int result = RUN_ALL_TESTS();
    // Mesa unloads its driver when the display closes; kept loaded, what the
    // driver still holds at exit is reported under its own name, which the
    // leak suppressions of the system's GL libraries cover.
    for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                               "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"}) {
        (void)dlopen(driver, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return result;
}
