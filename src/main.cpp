// The workbench program: creates the application and the settings store,
// refuses to run without a display or without OpenGL, starts the trace
// stream, shows the main window, reads the command line and runs the event
// loop.
//
//   rangoram [--play] [--trace LEVEL] [--profiling] [RECORDING]
//
// Any other argument, also one that begins with a dash, names the recording
// to open; the last one named wins.
#include "common/ProgramIdentity.hpp"
#include "common/WorkbenchResources.hpp"
#include "scene/GLWidget2.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"
#include "viewers/StreetMapWidget.hpp"

#include "research/runtime/Trace.hpp"

#include <QApplication>
#include <QDir>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSettings>
#include <QTranslator>

#include <cstdlib>
#include <iostream>
#include <memory>

#include <unistd.h>

using namespace vard::research;

namespace {

const char* const kModuleVersion = "1.0.0";

// Qt's xcb and wayland platforms end the process when they find no display;
// say why first, and how to run without one.
bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) {
        return true;
    }
    if (platform.startsWith("wayland")) {
        return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool hasOpenGL()
{
    QOpenGLContext context;
    if (!context.create()) {
        return false;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid()) {
        return false;
    }
    const bool current = context.makeCurrent(&surface);
    if (current) {
        context.doneCurrent();
    }
    return current;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!hasDisplay()) {
        std::cerr << "rangoram: no display (DISPLAY is not set). The workbench needs an X or Wayland display; "
                     "without one, run it under a virtual X server: xvfb-run -a rangoram ..."
                  << std::endl;
        return 1;
    }

    // The 3D view draws with OpenGL 1.x display lists: every context is a
    // compatibility-profile one, shared so that a view moved to another
    // window keeps drawing.
    GLWidget2::setDefaultSurfaceFormat();
    // The street map's web engine refuses to start as root with its sandbox;
    // the choice must be made before the application object exists.
    const bool sandboxTurnedOff = StreetMapWidget::prepareProcessEnvironment(::geteuid() == 0);

    QApplication app(argc, argv);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QDir::separator() +
                                     QStringLiteral("plugins"));
    initWorkbenchResources();

    QTranslator translator;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VARD AG"),
                       QString::fromLatin1(getApplicationName()).simplified().remove(QLatin1Char(' ')));
    settings.setValue(QStringLiteral("runningLive"), 0);
    if (settings.contains(QStringLiteral("translationFile"))) {
        (void)translator.load(settings.value(QStringLiteral("translationFile")).toString(),
                              QCoreApplication::applicationDirPath());
    }
    if (!hasOpenGL()) {
        std::cerr << "This system does not have OpenGL support. Aborting." << std::endl;
        return 1;
    }
    QCoreApplication::installTranslator(&translator);
    traceInit(std::cerr, TLNote, 31, "%X.%f");
    if (sandboxTurnedOff) {
        VARD_TRACE(TLNote) << "Running as root: the street map's web engine runs without its sandbox "
                              "(QTWEBENGINE_DISABLE_SANDBOX=1 set)."
                           << std::endl;
    }

    auto window = std::make_unique<PlayerMain>(nullptr, &settings);
    // Closing the main window (its close button or File > Exit) ends the
    // program, whatever other window is still open.
    QObject::connect(
        window.get(), &PlayerMain::sig_closed, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    window->show();
    Player* player = window->getPlayerWidget();
    player->settingsUpdated();

    QString recording;
    bool play = false;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--play")) {
            play = true;
        } else if (argument == QLatin1String("--trace")) {
            if (i + 1 >= arguments.size()) {
                std::cerr << "Option \"--trace\" needs and argument" << std::endl;
                window.reset();
                return 1;
            }
            setTraceLevel(traceLevelFromString(arguments[++i].toStdString()));
        } else if (argument == QLatin1String("--profiling")) {
            player->setProfiling(true);
        } else {
            recording = argument;
        }
    }
    if (!recording.isEmpty()) {
        if (player->openUMRFile(recording)) {
            window->rememberOpenedFile(recording);
        }
        if (play) {
            player->sl_playPause();
        }
    }
    const int result = app.exec();
    window.reset();
    return result == 0 ? 0 : 1;
}
