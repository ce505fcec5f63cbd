/*
 * Keeps a list of devices and offers it to a view through named roles. Each report is merged into
 * the rows and the rows are sorted again, all inside one model reset, so a view does not see a
 * half-merged list.
 */
#include "viewers/SystemStateModel.hpp"

#include "common/TextConversion.hpp"

#include <algorithm>

namespace vard::research {

ModelDeviceInfo::ModelDeviceInfo(int id, const QString& name, const QString& firmware, const QString& serialNumber,
                                 bool okay)
    : m_id(id), m_name(name), m_firmware(firmware), m_serialNumber(serialNumber), m_okay(okay)
{
}

bool ModelDeviceInfo::operator==(const ModelDeviceInfo& other) const
{
    // Firmware, serial number and status are left out on purpose of the lookup in
    // updateSystemState: a report that differs just in these finds its old row and replaces it.
    return m_id == other.m_id && m_name == other.m_name;
}

bool ModelDeviceInfo::operator<(const ModelDeviceInfo& other) const
{
    return m_id < other.m_id;
}

SystemStateModel::SystemStateModel(QObject* parent) : QAbstractListModel(parent) {}

void SystemStateModel::updateSystemState(const DeviceInfoList& devices)
{
    beginResetModel();
    for (const DeviceInfo& device : devices) {
        ModelDeviceInfo row(device.getDeviceID(), bytesToQString(device.getDeviceName()),
                            bytesToQString(device.getDeviceFirmware()), bytesToQString(device.getDeviceSerialNumber()),
                            device.getDeviceStatus() == DeviceInfo::DEVICE_RUNNING);
        const auto known = std::find(m_rows.begin(), m_rows.end(), row);
        if (known != m_rows.end()) {
            *known = row;
        } else {
            m_rows.append(row);
        }
    }
    // A stable sort keeps devices that share an ID in the order they were first reported: 2 B, 1
    // A, 2 C becomes 1 A, 2 B, 2 C.
    std::stable_sort(m_rows.begin(), m_rows.end());
    endResetModel();
}

int SystemStateModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent, which is a row, has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SystemStateModel::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1 and ends here too.
    if (index.row() < 0 || index.row() >= m_rows.size()) {
        return {};
    }
    const ModelDeviceInfo& row = m_rows[index.row()];
    switch (role) {
    case DeviceIdRole:
        return row.getID();
    case NameRole:
        return row.getName();
    case FirmwareRole:
        return row.getFirmware();
    case SerialNumberRole:
        return row.getSerialNumber();
    case OkayRole:
        return row.getOkay();
    default:
        return {};
    }
}

QHash<int, QByteArray> SystemStateModel::roleNames() const
{
    // QML delegates read the values under these names, so renaming one breaks them.
    return {{DeviceIdRole, "deviceID"},
            {NameRole, "name"},
            {FirmwareRole, "firmware"},
            {SerialNumberRole, "serialNumber"},
            {OkayRole, "okay"}};
}

} // namespace vard::research
