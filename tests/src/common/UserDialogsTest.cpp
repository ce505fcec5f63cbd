// The program's own dialogs (not a test's): Enter in a question presses the
// default button the caller named.
#include "common/UserDialogs.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// What the box showed before Enter was pressed.
struct ShownBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the next question box with Enter once it is up; closes whatever
// modal window is still open after the deadline, so no test hangs.
QMessageBox::StandardButton askAndPressEnter(QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton,
                                             QMessageBox::Icon icon = QMessageBox::Question, ShownBox* shown = nullptr)
{
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll, &waited, shown] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->isVisible()) {
            poll.stop();
            if (shown != nullptr) {
                shown->icon = box->icon();
                shown->buttons = box->standardButtons();
                shown->defaultButton =
                    box->defaultButton() != nullptr ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            }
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
                                       defaultButton, icon);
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

TEST(UserDialogsTest, AQuestionShowsItsIconAndButtonsAndEnterPressesTheNamedDefault)
{
    auto previous = UserDialogs::install(nullptr);
    struct Case {
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };
    const Case cases[] = {
        {QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
        {QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
        {QMessageBox::Warning, QMessageBox::Yes | QMessageBox::Abort, QMessageBox::Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.icon));
        ShownBox shown;
        EXPECT_EQ(askAndPressEnter(c.buttons, c.defaultButton, c.icon, &shown), c.defaultButton);
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.buttons, c.buttons);
        EXPECT_EQ(shown.defaultButton, c.defaultButton);
    }
    UserDialogs::install(std::move(previous));
}
