/*
 * Fills the about box's form once, in the constructor, from the functions that name the program,
 * its library and their revisions. getText() reads the labels back instead of asking those
 * functions again, so it matches what the box shows.
 */
#include "dialogs/UmboAboutDialog.hpp"

#include "common/ProgramIdentity.hpp"
#include "research/runtime/Trace.hpp"

#include <QIcon>
#include <QPixmap>

using namespace vard::research;

UmboAboutDialog::UmboAboutDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    // The form has to be set up first, since the lines below write into its labels.
    m_ui.setupUi(this);
    const QString name = QString::fromUtf8(getApplicationName());
    setWindowTitle(tr("About %1").arg(name));
    setWindowIcon(QIcon(QString::fromUtf8(getKSZIconFilename())));
    m_ui.label->setText(tr("This is %1").arg(name));
    m_ui.logoLabel->setPixmap(QPixmap(QStringLiteral(":/Resources/VARD_Logo.png")));
    m_ui.labelAPIversion->setText(QStringLiteral("-"));
    m_ui.labelAPIrevision->setText(tr("r%1").arg(QString::fromUtf8(getLibraryRevision())));
    m_ui.labelKSZversion->setText(
        tr("v%1 \"%2\"").arg(QString::fromUtf8(getKSZversion())).arg(QString::fromUtf8(getBuildVariant())));
    m_ui.labelKSZrevision->setText(tr("r%1").arg(QString::fromUtf8(getKSZRevision())));
}

UmboAboutDialog::~UmboAboutDialog() = default;

QString UmboAboutDialog::getText() const
{
    // The prefixes belong to the labels' texts, so untranslated a revision 12 comes out as "r12".
    return m_ui.label->text() + QLatin1Char('\n') + m_ui.labelKSZversion->text() + QLatin1Char('\n') +
           m_ui.labelKSZrevision->text();
}
