/*
 * Builds a small dialog from the program identity functions, with a text label above an OK button
 * that accepts it.
 */
#include "UmboAboutDialog.hpp"

#include "ProgramIdentity.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

using namespace vard::research;

UmboAboutDialog::UmboAboutDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setWindowTitle(tr("About %1").arg(QString::fromLatin1(getApplicationName())));
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    // The three values are filled in by one arg call, which replaces all markers in a single pass;
    // a percent sign within the name or version is not taken for a marker.
    m_text->setText(tr("%1\nVersion %2 (revision %3)")
                        .arg(QString::fromLatin1(getApplicationName()), QString::fromLatin1(getKSZversion()),
                             QString::fromLatin1(getKSZRevision())));
    layout->addWidget(m_text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    hide();
}

UmboAboutDialog::~UmboAboutDialog() = default;

QString UmboAboutDialog::getText() const
{
    return m_text->text();
}
