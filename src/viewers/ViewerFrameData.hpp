// The frame-data inspector: lists what the shown frames hold as a tree. Each
// pair of device ID and data type met since the last reset has one top item
// with the type's name, its identifier and the number of messages of the pair
// seen so far; below it, label-value rows show the fields of the pair's newest
// message. The rows of each message class are made by one builder; a message
// whose class has no builder, or whose object is not of the class its data
// type names, gets its top item and count without rows.
//
// The inspector only reads frames and writes no settings. GUI thread only.
#pragma once

#include "viewers/Viewer.hpp"

#include "research/messages/DataType.hpp"
#include "research/measurements/DeviceInfoSource.hpp"
#include "research/measurements/InertialMeasurement.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <QList>
#include <QString>

#include <cstddef>
#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class FrameData;
} // namespace Ui

namespace vard::research {
class Serializable;
class Scan;
class SegmentList;
class ObjectList;
class Image;
class SensorStateInfo;
class CANMessage;
class PositionWGS84;
class VehicleStateBasic;
class MeasurementList;
class SystemState;
class DeviceSpecificTime;
template <class ScanT>
class BasicPointXYZCloud;
} // namespace vard::research

class ViewerFrameData : public Viewer
{
    Q_OBJECT

public:
    using RowList = QList<QTreeWidgetItem*>;
    using PointCloud = vard::research::BasicPointXYZCloud<vard::research::Scan>;
    using InertialMeasurementList = vard::research::InertialMeasurementList;
    using DeviceInfoList = vard::research::DeviceInfoList;
    using LogPolygon2DList = vard::research::LogPolygon2DList;
    using LogPolygon3DList = vard::research::LogPolygon3DList;
    using LogBox2D = vard::research::LogBox2D;
    using LogPoint3D = vard::research::LogPoint3D;

    // Of a message's list (points, objects, measurements, polygons, ...) the
    // first this many elements get rows; one further row gives the number of
    // those left out, so that every frame is shown within the frame period.
    static constexpr std::size_t kMaxListedElements = 1000;

    // Columns of the tree.
    enum Column { ColumnDeviceId = 0, ColumnProperty = 1, ColumnValue = 2, ColumnCount = 3 };

    ViewerFrameData(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = {});
    ~ViewerFrameData() override;

    // Updates the tree from every message of the frame; a null frame changes
    // nothing. The hint is not used.
    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    // Removes every item. The inspector records no device IDs.
    void reset() override;

    QTreeWidget* getTreeWidget() const;

    // The device ID under which a message is shown: the message's own for the
    // classes that carry one, 0 for all others.
    static vard::research::UINT8 getDeviceIdOfSerializable(const vard::research::Serializable& message);
    // "0x" and the data type in upper-case hexadecimal digits.
    static QString dataTypeText(vard::research::UINT32 type);
    // The type's name without "DataType".
    static QString dataTypeName(vard::research::UINT32 type);

    void createAndAddNewTopItem(const vard::research::Serializable& message);
    void updateTopLevelItem(unsigned index, const vard::research::Serializable& message);
    // Builds the message's rows below `parent` by its data type. A builder that
    // fails leaves the rows it made and adds one "Error" row with the reason.
    void createItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::Serializable& message);

    // Scan and object data.
    void addScanItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::Scan& scan);
    void addScannerInfoItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::Scan& scan);
    void addPointCloudItemChildren(RowList& result, QTreeWidgetItem* parent, const PointCloud& cloud);
    void addSegmentListItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::SegmentList& list);
    void addObjectListItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::ObjectList& list);
    void addImageItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::Image& image);
    void addSensorStateInfoItemChildren(RowList& result, QTreeWidgetItem* parent,
                                        const vard::research::SensorStateInfo& info);

    // Measurement, CAN, vehicle, position and inertial data.
    void addMeasurementListItemChildren(RowList& result, QTreeWidgetItem* parent,
                                        const vard::research::MeasurementList& list);
    void addCANMessageItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::CANMessage& message);
    void addVehicleStateBasicItemChildren(RowList& result, QTreeWidgetItem* parent,
                                          const vard::research::VehicleStateBasic& state);
    void addPositionWGS84ItemChildren(RowList& result, QTreeWidgetItem* parent,
                                      const vard::research::PositionWGS84& position);
    void addInertialMeasurementListChildren(RowList& result, QTreeWidgetItem* parent,
                                            const InertialMeasurementList& list);

    // Log shapes, system state, device lists.
    void addLogPoint2DItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::LogPoint2D& shape);
    void addLogPolygon2DItemChildren(RowList& result, QTreeWidgetItem* parent,
                                     const vard::research::LogPolygon2D& shape);
    void addLogPolygon3DItemChildren(RowList& result, QTreeWidgetItem* parent,
                                     const vard::research::LogPolygon3D& shape);
    void addLogBox2DItemChildren(RowList& result, QTreeWidgetItem* parent, const LogBox2D& shape);
    void addLogPoint3DItemChildren(RowList& result, QTreeWidgetItem* parent, const LogPoint3D& shape);
    void addLogPolygon2DListItemChildren(RowList& result, QTreeWidgetItem* parent, const LogPolygon2DList& list);
    void addLogPolygon3DListItemChildren(RowList& result, QTreeWidgetItem* parent, const LogPolygon3DList& list);
    void addSystemStateItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::SystemState& state);
    void addSystemState2ItemChildren(RowList& result, QTreeWidgetItem* parent, const DeviceInfoList& devices);

    // Value texts shared by the builders. A number that is not one (NaN) and
    // a time never set give the not-set form, "–".
    static QString notSetText();
    static QString fixedText(double value, int digits);
    // Radians as degrees, fixed 2, with the degree sign.
    static QString degreesText(double radians);
    // The time of day of a UTC time ("hh:mm:ss" and ".ffffff" when there is a
    // fraction).
    static QString timeOfDayText(const vard::research::ptime& time);
    static QString timeOfDayText(const vard::research::DeviceSpecificTime& time);
    // 9 significant digits, trailing zeros dropped.
    static QString floatText(double value);

private:
    // A new row below `parent` with the label (translated by the caller) and
    // the value text, shown as given.
    static QTreeWidgetItem* addRow(QTreeWidgetItem* parent, const QString& label, const QString& value);
    // The row that says how many elements of a list of `total` got no row, or
    // null when all of them got one.
    static QTreeWidgetItem* addNotListedRow(QTreeWidgetItem* parent, std::size_t total);
    void addLogShapeItemChildren(RowList& result, QTreeWidgetItem* parent, const vard::research::LogShape& shape);
    // The index of the top item of the pair, or -1.
    int findTopItem(vard::research::UINT8 deviceId, const QString& typeText) const;

    std::unique_ptr<Ui::FrameData> m_ui;
};
