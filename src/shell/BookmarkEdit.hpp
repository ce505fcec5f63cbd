// The dialog that edits one bookmark: title, start and end frame, and a
// description. Its widgets carry the object names of the form (titleEdit,
// startFrameSpin, endFrameSpin, descriptionEdit, buttonBox).
#pragma once

#include <QDialog>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTextEdit;

class BookmarkEdit : public QDialog
{
    Q_OBJECT

public:
    explicit BookmarkEdit(QWidget* parent = nullptr);

    // Opens the dialog modally on the values; with OK they are written back
    // and the result is true, with Cancel nothing changes. Start and end are
    // limited to 0 ... frameCount - 1; the end may lie before the start.
    static bool edit(QString& title, unsigned& start, unsigned& end, unsigned frameCount, QString& description,
                     QWidget* parent);

    // Runs in place of the modal loop while set (tests): it gets the filled
    // dialog and gives OK (true) or Cancel (false).
    using Script = std::function<bool(BookmarkEdit& dialog)>;
    static void setScript(Script script);

    QLabel* label = nullptr;
    QLineEdit* titleEdit = nullptr;
    QLabel* label_2 = nullptr;
    QSpinBox* startFrameSpin = nullptr;
    QLabel* label_3 = nullptr;
    QSpinBox* endFrameSpin = nullptr;
    QLabel* label_4 = nullptr;
    QTextEdit* descriptionEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};
