/*
 * Lets the user enter an address and a port and reports the outcome through signals. Connecting
 * emits sig_connectTo and then accepts the dialog, whose finished signal leads to finish() and
 * sig_closed. Dismissing the dialog or closing the window ends in finish() as well, and
 * m_closedReported keeps the second route from reporting again.
 */
#include "ConnectionWizard.hpp"

#include "Player.hpp"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

ConnectionWizard::ConnectionWizard(Player* player, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_player(player)
{
    setWindowTitle(tr("Connection Wizard"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    m_address = new QLineEdit(this);
    QString address = QStringLiteral("127.0.0.1");
    // Without a player or its settings the loopback default stays; it is also the fallback when
    // the key scannerIP is not stored.
    if (m_player != nullptr && m_player->getSettings() != nullptr) {
        address = m_player->getSettings()->value(QStringLiteral("scannerIP"), address).toString();
    }
    m_address->setText(address);
    form->addRow(tr("Address:"), m_address);
    m_port = new QSpinBox(this);
    m_port->setRange(1, 65535);
    m_port->setValue(kDefaultPort);
    form->addRow(tr("Port:"), m_port);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    m_connect = buttons->addButton(tr("Connect"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(m_connect, &QPushButton::clicked, this, &ConnectionWizard::sl_connectClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::finished, this, [this](int) { finish(); });
}

ConnectionWizard::~ConnectionWizard() = default;

void ConnectionWizard::sl_connectClicked()
{
    const QString address = m_address->text().trimmed();
    if (address.isEmpty()) {
        return;
    }
    // Emitted before accept(), because accept() triggers sig_closed and listeners expect the
    // address first.
    emit sig_connectTo(address + QLatin1Char(':') + QString::number(m_port->value()));
    accept();
}

void ConnectionWizard::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    if (event->isAccepted()) {
        finish();
    }
}

void ConnectionWizard::finish()
{
    // Closing the window can arrive here twice, from finished and from closeEvent().
    if (m_closedReported) {
        return;
    }
    m_closedReported = true;
    emit sig_closed();
}
