// The one way the workbench asks the user something: message boxes, the file
// and folder dialogs and the colour dialog. The program uses the Qt dialogs; a test installs its own
// implementation that records what was asked and answers from a script, so
// no modal window ever blocks a test.
#pragma once

#include <QColor>
#include <QMessageBox>
#include <QString>

#include <memory>

class QWidget;

class UserDialogs
{
public:
    virtual ~UserDialogs() = default;

    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // An information box with a single OK button.
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    // The button pressed (one of `buttons`, or NoButton when cancelled).
    // `defaultButton` is the one Enter presses; NoButton leaves the choice to
    // the box. A question whose Yes changes a device names No here. `icon`
    // is the kind of box: a question, or a warning that asks before a risky
    // step.
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton,
                                                 QMessageBox::Icon icon) = 0;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
    {
        return question(parent, title, text, buttons, defaultButton, QMessageBox::Question);
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons)
    {
        return question(parent, title, text, buttons, QMessageBox::NoButton, QMessageBox::Question);
    }
    // The chosen file, or empty when cancelled.
    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    // The file to write, `proposed` offered; empty when cancelled.
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                                    const QString& filter) = 0;
    // The chosen folder (only folders are shown), or empty when cancelled.
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);
    // The chosen colour, `initial` offered; an invalid colour when cancelled.
    virtual QColor getColor(const QColor& initial, QWidget* parent, const QString& title);

    // The dialogs in use (the Qt ones unless a test installed others).
    static UserDialogs& get();
    // Installs `dialogs` and gives back the ones in use before; null restores
    // the Qt dialogs.
    static std::unique_ptr<UserDialogs> install(std::unique_ptr<UserDialogs> dialogs);
};
