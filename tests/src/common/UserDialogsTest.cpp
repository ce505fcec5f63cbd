// The program's own dialogs (not a test's): Enter in a question presses the
// default button the caller named.
#include "common/UserDialogs.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers the next question box with Enter once it is up; closes whatever
// modal window is still open after the deadline, so no test hangs.
QMessageBox::StandardButton askAndPressEnter(QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll, &waited] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->isVisible()) {
            poll.stop();
            QTest::keyClick(box, Qt::Key_Return);
        } else if (waited.elapsed() > 20000) {
            poll.stop();
            if (modal != nullptr) {
                modal->close();
            }
        }
    });
    poll.start(10);
    return UserDialogs::get().question(nullptr, QStringLiteral("Update"), QStringLiteral("Continue?"), buttons,
                                       defaultButton);
}

} // namespace

TEST(UserDialogsTest, EnterPressesTheNamedDefaultButtonOfAQuestion)
{
    // A test before may have left its scripted dialogs: the program's own.
    auto previous = UserDialogs::install(nullptr);
    EXPECT_EQ(askAndPressEnter(QMessageBox::Yes | QMessageBox::No, QMessageBox::No), QMessageBox::No);
    EXPECT_EQ(askAndPressEnter(QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes), QMessageBox::Yes);
    UserDialogs::install(std::move(previous));
}
