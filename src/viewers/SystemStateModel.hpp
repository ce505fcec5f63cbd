// The devices the device manager reported, one row each, for the system state
// view. Rows are kept sorted by ID and never removed; a report under a known
// ID and name replaces that row, a new name under a known ID adds a row.
#pragma once

#include "research/measurements/DeviceInfoSource.hpp"

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace vard::research {

// One row: a device's ID, name, firmware, serial number and whether it runs.
class ModelDeviceInfo
{
public:
    ModelDeviceInfo(int id, const QString& name, const QString& firmware, const QString& serialNumber, bool okay);

    int getID() const { return m_id; }
    const QString& getName() const { return m_name; }
    const QString& getFirmware() const { return m_firmware; }
    const QString& getSerialNumber() const { return m_serialNumber; }
    bool getOkay() const { return m_okay; }

    // Same ID and name.
    bool operator==(const ModelDeviceInfo& other) const;
    // By ID.
    bool operator<(const ModelDeviceInfo& other) const;

private:
    int m_id;
    QString m_name;
    QString m_firmware;
    QString m_serialNumber;
    bool m_okay;
};

class SystemStateModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        DeviceIdRole = Qt::UserRole + 1,
        NameRole,
        FirmwareRole,
        SerialNumberRole,
        OkayRole
    };

    explicit SystemStateModel(QObject* parent = nullptr);

    void updateSystemState(const DeviceInfoList& devices);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ModelDeviceInfo>& getRows() const { return m_rows; }

private:
    QList<ModelDeviceInfo> m_rows;
};

} // namespace vard::research
