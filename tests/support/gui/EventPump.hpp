// Runs the GUI thread's event loop until a condition holds, for tests that
// wait for queued signals of other threads.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace testsupport {

// True once `done` holds; false when `milliseconds` passed first.
inline bool pumpEventsUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace testsupport
