// The service window of the second-generation multi-layer scanner: status
// fields, measuring, the measurement mode with its four options, the time
// stamp, the sensor-info output, and the backup and restore of the scanner's
// configuration. It works on at most one scanner, which it does not own;
// every action is a synchronous call on the GUI thread.
#pragma once

#include "ui_umboZEL3Dialog.h"

#include <QString>
#include <QWidget>

#include <string>

class ZEL3ServiceScanner;

class UmboZEL3Dialog : public QWidget
{
    Q_OBJECT

public:
    UmboZEL3Dialog(QWidget* parent, Qt::WindowFlags flags);
    ~UmboZEL3Dialog() override;

    // The scanner to work on; not owned. Shows the sensor-info buttons only
    // for a usable scanner with firmware above 3.0.24.
    void setZEL3Ptr(ZEL3ServiceScanner* scanner);
    ZEL3ServiceScanner* getZEL3Ptr() const { return m_scanner; }
    // Forgets the scanner; the fields keep their texts.
    void reset();
    // Refreshes every status field; without a usable scanner the box "No
    // Connection to device", sig_closing and false.
    bool updateStatus();

    const Ui_umboZEL3Dialog& getForm() const { return m_ui; }

public slots:
    void sl_update();
    void sl_startMeasure();
    void sl_stopMeasure();
    void sl_startMeasModeOption();
    void sl_setTimestamp();
    void sl_startSendingSensorInfo();
    void sl_stopSendingSensorInfo();
    void sl_backupConfig();
    void sl_restoreConfig();

signals:
    void sig_closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool isUsable() const;
    QString getDefaultFilePath() const;
    bool restoreFrom(const std::string& path);

    Ui_umboZEL3Dialog m_ui;
    ZEL3ServiceScanner* m_scanner = nullptr;
};
