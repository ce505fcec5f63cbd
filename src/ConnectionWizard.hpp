// The connection dialog in its first form: the user types an address and a
// port and connects; the dialog reports "address:port" through sig_connectTo
// followed by sig_closed, and sig_closed alone when it is closed otherwise.
// It searches the network for nothing.
#pragma once

#include <QDialog>

class Player;
class QLineEdit;
class QPushButton;
class QSpinBox;

class ConnectionWizard : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kDefaultPort = 12002;

    ConnectionWizard(Player* player, QWidget* parent, Qt::WindowFlags flags);
    ~ConnectionWizard() override;

    QLineEdit* getAddressEdit() const { return m_address; }
    QSpinBox* getPortBox() const { return m_port; }
    QPushButton* getConnectButton() const { return m_connect; }

signals:
    void sig_connectTo(const QString& address);
    void sig_closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void sl_connectClicked();

private:
    void finish();

    Player* const m_player;
    QLineEdit* m_address = nullptr;
    QSpinBox* m_port = nullptr;
    QPushButton* m_connect = nullptr;
    bool m_closedReported = false;
};
