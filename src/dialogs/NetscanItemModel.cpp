/*
 * Collects the devices reported by a network scan into rows for a table view. The device-found
 * handler copies the controller's entry under the controller's mutex and queues the copy to the
 * model's thread, where it is checked again and appended. The row list has no lock of its own, so
 * whatever touches it must run on the model's thread. Both lookups in the controller's table need
 * its mutex.
 */
#include "dialogs/NetscanItemModel.hpp"

#include <QMetaObject>

#include <algorithm>
#include <mutex>

using vard::research::DeviceIPConfig;

NetscanItemModel::NetscanItemModel(vard::research::NetscanController& controller) : m_controller(&controller) {}

void NetscanItemModel::netScanEventHandlerDeviceFound(const std::string& serialNumber)
{
    // Declared outside the locked block so that the mutex is already released when the call is
    // queued; the copy stays usable even if the table is cleared afterwards.
    DeviceIPConfig copy;
    {
        std::lock_guard<std::mutex> lock(m_controller->getMutex());
        const auto found = m_controller->find(serialNumber);
        if (found == m_controller->end()) {
            return; // a new scan has cleared the table meanwhile
        }
        copy = found->second;
    }
    // Queued to the model: a call still pending when the model goes is
    // dropped with it.
    QMetaObject::invokeMethod(this, [this, copy] { appendDevice(copy); }, Qt::QueuedConnection);
}

// The signal leaves on the calling thread; with Qt's default connection type a receiver living in
// another thread gets it queued.
void NetscanItemModel::netScanEventHandlerScanFinished(int /*deviceCount*/)
{
    emit sig_scanFinished();
}

// If a device is found, the table cleared and the device found again at another address, two
// copies may be waiting: the first differs from the table and is dropped, the second is appended.
// Had they been equal, the first would be appended and the second dropped by its serial number. A
// listed serial keeps its row until removeRows() takes it out.
void NetscanItemModel::appendDevice(const DeviceIPConfig& device)
{
    const std::string& serial = device.getSerialNumber();
    if (std::any_of(m_devices.begin(), m_devices.end(),
                    [&](const DeviceIPConfig& row) { return row.getSerialNumber() == serial; })) {
        return;
    }
    {
        // A copy left over from an earlier scan: the table no longer holds
        // the device, or holds what the device answered since.
        std::lock_guard<std::mutex> lock(m_controller->getMutex());
        const auto found = m_controller->find(serial);
        if (found == m_controller->end() || found->second != device) {
            return;
        }
    }
    // The mutex is released by now, so slots reacting to the insertion may lock it themselves. The
    // old size is both first and last new row.
    const int row = static_cast<int>(m_devices.size());
    beginInsertRows(QModelIndex(), row, row);
    m_devices.push_back(device);
    endInsertRows();
}

int NetscanItemModel::rowCount(const QModelIndex& parent) const
{
    // A table: rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_devices.size());
}

int NetscanItemModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant NetscanItemModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 ||
        index.row() >= static_cast<int>(m_devices.size())) {
        return QVariant();
    }
    const DeviceIPConfig& device = m_devices[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case ColumnDeviceType:
        return QString::fromStdString(device.getDeviceType());
    case ColumnSerialNumber:
        return QString::fromStdString(device.getSerialNumber());
    case ColumnFirmwareVersion:
        return firmwareShortForm(device.getFirmwareVersion());
    case ColumnIPAddress:
        return QString::fromStdString(device.getIpAddress().address().to_string());
    default:
        return QVariant();
    }
}

QVariant NetscanItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) {
        return QVariant();
    }
    if (orientation == Qt::Vertical) {
        return QString(" %1 ").arg(section + 1);
    }
    switch (section) {
    case ColumnDeviceType:
        return tr("Device Type");
    case ColumnSerialNumber:
        return tr("Serial Number");
    case ColumnFirmwareVersion:
        return tr("Firmware Version");
    case ColumnIPAddress:
        return tr("IP Address");
    default:
        return QVariant();
    }
}

bool NetscanItemModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // Subtracting count from the size avoids the overflow that row + count could have. With 5
    // rows, row 3 and count 2 pass (3 > 3 is false), while count 3 is refused (3 > 2).
    if (parent.isValid() || row < 0 || count < 0 || row > static_cast<int>(m_devices.size()) - count) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    // Qt wants the last row inclusive: row 3 and count 2 announce rows 3 to 4.
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_devices.erase(m_devices.begin() + row, m_devices.begin() + row + count);
    endRemoveRows();
    return true;
}

QString NetscanItemModel::firmwareShortForm(const std::string& firmware)
{
    // Empty pieces are kept, so two blanks in a row shift the result: "A B C D" gives "B C", but
    // "A  B" splits into "A", "" and "B" and gives " B".
    const QStringList pieces = QString::fromStdString(firmware).split(' ', Qt::KeepEmptyParts);
    if (pieces.size() < 3) {
        return QString::fromStdString(firmware);
    }
    return pieces[1] + ' ' + pieces[2];
}
