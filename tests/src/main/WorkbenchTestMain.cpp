// The GUI tests need one QApplication for the whole program, made before any
// test runs.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
    }
    // Street maps ask no tile server beyond loopback: without a tile source
    // of a test's own they show no tiles.
    if (!qEnvironmentVariableIsSet("RANGORAM_STREETMAP_TILESOURCE")) {
        qputenv("RANGORAM_STREETMAP_TILESOURCE", "");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
