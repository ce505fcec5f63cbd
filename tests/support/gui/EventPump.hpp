// Runs the GUI thread's event loop until a condition holds, for tests that
// wait for queued signals of other threads.
//
// The GUI tests are GoogleTest tests: they wait with
//     ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return ...; }, 5000)) << ...;
// and never with Qt Test's QTRY_*, QVERIFY or QCOMPARE. Those record a Qt
// Test failure, which GoogleTest does not see, and return from the function,
// so the test passes although its check failed.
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
