// The about box: the program's name and version. Built hidden.
#pragma once

#include <QDialog>

class QLabel;

class UmboAboutDialog : public QDialog
{
    Q_OBJECT

public:
    UmboAboutDialog(QWidget* parent, Qt::WindowFlags flags);
    ~UmboAboutDialog() override;

    QString getText() const;

private:
    QLabel* m_text = nullptr;
};
