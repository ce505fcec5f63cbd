// The devices a network scan found, one row each in the order they answered:
// device type, serial number, firmware short form and IP address. The
// controller reports devices on its receive thread; the model copies the
// entry there and appends it on the GUI thread only.
#pragma once

#include "research/comm/NetscanController.hpp"

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>

#include <string>
#include <vector>

class NetscanItemModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { ColumnDeviceType = 0, ColumnSerialNumber, ColumnFirmwareVersion, ColumnIPAddress, ColumnCount };

    explicit NetscanItemModel(vard::research::NetscanController& controller);

    // The controller's device-found handler (its receive thread): hands a
    // copy of the device's entry to the GUI thread.
    void netScanEventHandlerDeviceFound(const std::string& serialNumber);
    // The controller's scan-finished handler: emits sig_scanFinished().
    void netScanEventHandlerScanFinished(int deviceCount);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // False, changing nothing, for a negative row or count or a range past
    // the last row.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // The row's device; row must exist.
    const vard::research::DeviceIPConfig& getDevice(int row) const { return m_devices.at(static_cast<std::size_t>(row)); }

    // The second and third blank-separated pieces of a firmware text joined
    // by a blank (empty pieces count), or the whole text when it has fewer
    // than three pieces.
    static QString firmwareShortForm(const std::string& firmware);

signals:
    void sig_scanFinished();

private:
    // GUI thread: appends the copy unless it is stale.
    void appendDevice(const vard::research::DeviceIPConfig& device);

    vard::research::NetscanController* m_controller;
    std::vector<vard::research::DeviceIPConfig> m_devices;
};
