// The multi-layer scanner's tool window, in its first form: it keeps the
// scanner it works on and checks, before it is shown, that the scanner is
// still there; without one it reports the lost connection and asks to be
// closed. The service pages replace its body.
#pragma once

#include <QWidget>

namespace vard::research::zel {
class UmboZEL3;
} // namespace vard::research::zel

class QLabel;

class UmboZEL3Dialog : public QWidget
{
    Q_OBJECT

public:
    UmboZEL3Dialog(QWidget* parent, Qt::WindowFlags flags);
    ~UmboZEL3Dialog() override;

    // The scanner to work on; not owned.
    void setZEL3Ptr(vard::research::zel::UmboZEL3* scanner);
    vard::research::zel::UmboZEL3* getZEL3Ptr() const { return m_scanner; }
    // Forgets the scanner.
    void reset();
    // True with a scanner set; otherwise the box "No Connection to device",
    // sig_closing and false.
    bool updateStatus();

signals:
    void sig_closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    vard::research::zel::UmboZEL3* m_scanner = nullptr;
    QLabel* m_status = nullptr;
};
