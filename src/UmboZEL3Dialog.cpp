/*
 * Holds a borrowed scanner pointer and reports whether one is set. The owner sets it with
 * setZEL3Ptr and then calls updateStatus, which alone turns the label to Connected; reset drops
 * the pointer and restores the label.
 */
#include "UmboZEL3Dialog.hpp"

#include "UserDialogs.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

UmboZEL3Dialog::UmboZEL3Dialog(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(tr("No device"), this);
    layout->addWidget(m_status);
    hide();
}

UmboZEL3Dialog::~UmboZEL3Dialog() = default;

void UmboZEL3Dialog::setZEL3Ptr(vard::research::zel::UmboZEL3* scanner)
{
    m_scanner = scanner;
}

void UmboZEL3Dialog::reset()
{
    m_scanner = nullptr;
    m_status->setText(tr("No device"));
}

bool UmboZEL3Dialog::updateStatus()
{
    if (m_scanner != nullptr) {
        m_status->setText(tr("Connected"));
        return true;
    }
    UserDialogs::get().critical(this, tr("No Connection to device"),
                                tr("Connection to device has been lost. Please reconnect."));
    // Sent after the message box call. The window does not close itself here; whoever receives the
    // signal has to act on it.
    emit sig_closing();
    return false;
}

void UmboZEL3Dialog::closeEvent(QCloseEvent* event)
{
    emit sig_closing();
    QWidget::closeEvent(event);
}
