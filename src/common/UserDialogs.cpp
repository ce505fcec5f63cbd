/*
 * Keeps one process-wide dialog object in a function-local slot and hands it out by reference; the
 * built-in one forwards requests to Qt's modal boxes and non-native pickers. The base class's own
 * information, folder and colour dialogs also open Qt windows, so a replacement that must not
 * block has to override those as well. The slot has no lock, so install() and get() belong on one
 * thread.
 */
#include "common/UserDialogs.hpp"

#include <QColorDialog>
#include <QFileDialog>

namespace {

class QtUserDialogs final : public UserDialogs
{
public:
    void critical(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    }
    using UserDialogs::question;
    // An icon other than Question needs a box built by hand, because the static
    // QMessageBox::question shows the question icon. The using-declaration above keeps the shorter
    // overloads of the base visible, which this override would otherwise hide.
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon) override
    {
        if (icon == QMessageBox::Question) {
            return QMessageBox::question(parent, title, text, buttons, defaultButton);
        }
        QMessageBox box(icon, title, text, buttons, parent);
        box.setDefaultButton(defaultButton);
        const int answer = box.exec();
        // Escape or the close button: the box's escape button, or none.
        return box.clickedButton() != nullptr ? box.standardButton(box.clickedButton())
                                              : static_cast<QMessageBox::StandardButton>(answer);
    }
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override
    {
        // Qt's own dialog: the same on every desktop, and no portal process.
        return QFileDialog::getOpenFileName(parent, caption, dir, filter, nullptr,
                                            QFileDialog::DontUseNativeDialog);
    }
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                            const QString& filter) override
    {
        return QFileDialog::getSaveFileName(parent, caption, proposed, filter, nullptr,
                                            QFileDialog::DontUseNativeDialog);
    }
};

// Created on first use, so even a very early caller finds it ready; install() keeps the pointer
// non-null, which get() relies on.
std::unique_ptr<UserDialogs>& userDialogsSlot()
{
    static std::unique_ptr<UserDialogs> dialogs = std::make_unique<QtUserDialogs>();
    return dialogs;
}

} // namespace

void UserDialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QString UserDialogs::getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

QColor UserDialogs::getColor(const QColor& initial, QWidget* parent, const QString& title)
{
    return QColorDialog::getColor(initial, parent, title, QColorDialog::DontUseNativeDialog);
}

UserDialogs& UserDialogs::get()
{
    return *userDialogsSlot();
}

std::unique_ptr<UserDialogs> UserDialogs::install(std::unique_ptr<UserDialogs> dialogs)
{
    if (!dialogs) {
        dialogs = std::make_unique<QtUserDialogs>();
    }
    // After the swap `dialogs` holds the previous object, which the caller then owns:
    // install(fake) returns the Qt dialogs, and a later install(nullptr) returns fake. A reference
    // taken from get() earlier is valid only while that returned pointer is kept.
    userDialogsSlot().swap(dialogs);
    return dialogs;
}
