// The OpenGL tests run on a real (virtual) X display: the default surface
// format and shared contexts are set as the workbench's main does, before
// the one QApplication is made.
#include "common/WorkbenchResources.hpp"
#include "scene/GLWidget2.hpp"

#include <QApplication>

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::size_t threadCount()
{
    std::size_t n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            n += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return n;
}

// The leak check stops every thread of the process to read its stack; a
// thread that is just ending makes the checker itself fail ("Tracer caught
// signal 11"). The application's end shuts down the web engine's, Qt's and
// the GL driver's threads, some of which end a moment later: the check
// waits until no thread has come or gone for half a second (at most ten
// seconds), and runs then, before the exit handlers end further threads.
void leakCheckOnceTheThreadsHaveSettled()
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    const auto quiet = std::chrono::milliseconds(500);
    std::size_t count = threadCount();
    auto since = Clock::now();
    while (Clock::now() - since < quiet && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t now = threadCount();
        if (now != count) {
            count = now;
            since = Clock::now();
        }
    }
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}

} // namespace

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
    int result = 0;
    {
        QApplication app(argc, argv);
        vard::research::initWorkbenchResources();
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        // Mesa unloads its driver when the display closes; kept loaded, what
        // the driver still holds at exit is reported under its own name,
        // which the leak suppressions of the system's GL libraries cover.
        for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                   "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"}) {
            (void)dlopen(driver, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    }
    leakCheckOnceTheThreadsHaveSettled();
    return result;
}
