// The about box: the program's name, the maker's logo and the versions and
// revisions of the program and its library. All texts are set once when the
// box is built; the form makes it window-modal.
#pragma once

#include "ui_rangoramaboutdialog.h"

#include <QDialog>

class UmboAboutDialog : public QDialog
{
    Q_OBJECT

public:
    UmboAboutDialog(QWidget* parent, Qt::WindowFlags flags);
    ~UmboAboutDialog() override;

    // The form, for those who read what the box shows.
    const Ui_UmboAboutDialog& getForm() const { return m_ui; }
    // The name line and the program's version and revision, one per line.
    QString getText() const;

private:
    Ui_UmboAboutDialog m_ui;
};
