/*
 * Fills a form with one bookmark's values and runs it to a yes or no. The static edit builds the
 * dialog on the stack, limits and fills its fields, then takes the answer from the modal loop or
 * from a stored script. The caller's references are written after a yes only. The script is shared
 * by the whole process, so it answers each later call until it is replaced.
 */
#include "shell/BookmarkEdit.hpp"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The function-local static is built on first use, so setScript and edit reach the same object
// whatever the order of static initialisation.
BookmarkEdit::Script& bookmarkEditScript()
{
    static BookmarkEdit::Script script;
    return script;
}

QSpinBox* bookmarkFrameSpin(QWidget* parent, const char* name)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    // Fits an int, the value type of QSpinBox; edit caps its range at the same number.
    spin->setMaximum(2000000000);
    return spin;
}

} // namespace

BookmarkEdit::BookmarkEdit(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("BookmarkEdit"));
    setWindowTitle(tr("Edit Bookmark"));
    resize(440, 398);
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    label = new QLabel(tr("Title"), this);
    label->setObjectName(QStringLiteral("label"));
    titleEdit = new QLineEdit(this);
    titleEdit->setObjectName(QStringLiteral("titleEdit"));
    label_2 = new QLabel(tr("Start Frame"), this);
    label_2->setObjectName(QStringLiteral("label_2"));
    startFrameSpin = bookmarkFrameSpin(this, "startFrameSpin");
    label_3 = new QLabel(tr("End Frame"), this);
    label_3->setObjectName(QStringLiteral("label_3"));
    endFrameSpin = bookmarkFrameSpin(this, "endFrameSpin");
    label_4 = new QLabel(tr("Description"), this);
    label_4->setObjectName(QStringLiteral("label_4"));
    descriptionEdit = new QTextEdit(this);
    descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    grid->addWidget(label, 0, 0);
    grid->addWidget(titleEdit, 0, 1);
    grid->addWidget(label_2, 1, 0);
    // The stretch takes up the spare width, so the spin box keeps its natural size instead of
    // filling the grid column.
    auto* startRow = new QHBoxLayout();
    startRow->addWidget(startFrameSpin);
    startRow->addStretch();
    grid->addLayout(startRow, 1, 1);
    grid->addWidget(label_3, 2, 0);
    auto* endRow = new QHBoxLayout();
    endRow->addWidget(endFrameSpin);
    endRow->addStretch();
    grid->addLayout(endRow, 2, 1);
    grid->addWidget(label_4, 3, 0, Qt::AlignTop);
    grid->addWidget(descriptionEdit, 3, 1);
    outer->addLayout(grid);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    outer->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Each call starts from the widget the one before ended on, which makes a single chain from
    // the title to the buttons.
    setTabOrder(titleEdit, startFrameSpin);
    setTabOrder(startFrameSpin, endFrameSpin);
    setTabOrder(endFrameSpin, descriptionEdit);
    setTabOrder(descriptionEdit, buttonBox);
}

// An empty function brings the modal loop back, because edit tests the stored script before it
// calls it.
void BookmarkEdit::setScript(Script script)
{
    bookmarkEditScript() = std::move(script);
}

bool BookmarkEdit::edit(QString& title, unsigned& start, unsigned& end, unsigned frameCount, QString& description,
                        QWidget* parent)
{
    BookmarkEdit dialog(parent);
    // The last valid frame: 100 frames give 99. Zero is handled apart, since frameCount - 1 would
    // wrap round to the largest unsigned value.
    const int last = frameCount > 0 ? static_cast<int>(std::min<unsigned>(frameCount - 1, 2000000000u)) : 0;
    dialog.titleEdit->setText(title);
    dialog.startFrameSpin->setRange(0, last);
    dialog.endFrameSpin->setRange(0, last);
    // Compared as unsigned before the cast: with 100 frames a start of 4000000000 becomes 99,
    // while casting first would make it negative and the spin box would show 0.
    dialog.startFrameSpin->setValue(static_cast<int>(std::min<unsigned>(start, static_cast<unsigned>(last))));
    dialog.endFrameSpin->setValue(static_cast<int>(std::min<unsigned>(end, static_cast<unsigned>(last))));
    dialog.descriptionEdit->setPlainText(description);
    const bool ok = bookmarkEditScript() ? bookmarkEditScript()(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok) {
        return false;
    }
    title = dialog.titleEdit->text();
    start = static_cast<unsigned>(dialog.startFrameSpin->value());
    end = static_cast<unsigned>(dialog.endFrameSpin->value());
    description = dialog.descriptionEdit->toPlainText();
    return true;
}
