// The inspector's rows of log shapes and lists of polygon log shapes, system
// states and device lists.
#include "viewers/ViewerFrameData.hpp"

#include "common/TextConversion.hpp"

#include "research/measurements/DeviceInfo.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/measurements/SystemState.hpp"

#include <QBrush>
#include <QColor>
#include <QTreeWidgetItem>

#include <algorithm>

using namespace vard::research;

// Makes the rows that the point, box and polygon methods below have in common, so a change here
// shows up in all of them and in the polygon lists. Eight rows are added with parent, and the same
// eight are appended to result.
void ViewerFrameData::addLogShapeItemChildren(RowList& result, QTreeWidgetItem* parent, const LogShape& shape)
{
    QTreeWidgetItem* alpha = addRow(parent, tr("Alpha"), QString::number(shape.getAlpha()));
    const QString colorName = bytesToQString(shape.getColor());
    QTreeWidgetItem* color = addRow(parent, tr("Color"), colorName);
    // The colour's own name drawn in that colour; a name the toolkit does not
    // know keeps the normal text colour.
    const QColor shown(colorName);
    if (shown.isValid()) {
        color->setForeground(ColumnValue, QBrush(shown));
    }
    QTreeWidgetItem* group = addRow(parent, tr("Group"), bytesToQString(shape.getGroup()));
    QTreeWidgetItem* filled =
        addRow(parent, tr("Filled"), shape.isFilled() ? QStringLiteral("true") : QStringLiteral("false"));
    QTreeWidgetItem* level = addRow(parent, tr("Level"), QString::number(static_cast<int>(shape.getLevel())));
    QTreeWidgetItem* text = addRow(parent, tr("Text"), bytesToQString(shape.getText()));
    QTreeWidgetItem* width = addRow(parent, tr("Width"), QString::number(shape.getWidth()));
    QTreeWidgetItem* zIndex = addRow(parent, tr("Z index"), QString::number(shape.getzIndex()));
    // The order in result is set by this line, from text to filled, and not by the order of the
    // addRow calls above. A new row must be named here as well, or it does not reach result.
    result << text << group << color << alpha << level << width << zIndex << filled;
}

void ViewerFrameData::addLogPoint2DItemChildren(RowList& result, QTreeWidgetItem* parent, const LogPoint2D& shape)
{
    // Only the common shape rows are given; the coordinates of the point get no row of their own.
    addLogShapeItemChildren(result, parent, shape);
}

void ViewerFrameData::addLogPolygon2DItemChildren(RowList& result, QTreeWidgetItem* parent, const LogPolygon2D& shape)
{
    addLogShapeItemChildren(result, parent, shape);
}

void ViewerFrameData::addLogPolygon3DItemChildren(RowList& result, QTreeWidgetItem* parent, const LogPolygon3D& shape)
{
    addLogShapeItemChildren(result, parent, shape);
}

void ViewerFrameData::addLogBox2DItemChildren(RowList& result, QTreeWidgetItem* parent, const LogBox2D& shape)
{
    addLogShapeItemChildren(result, parent, shape);
}

void ViewerFrameData::addLogPoint3DItemChildren(RowList& result, QTreeWidgetItem* parent, const LogPoint3D& shape)
{
    addLogShapeItemChildren(result, parent, shape);
}

// The polygons get no group row: each adds its eight shape rows straight to parent. Three polygons
// within the limit therefore append 1 + 3 * 8 = 25 rows to result.
void ViewerFrameData::addLogPolygon2DListItemChildren(RowList& result, QTreeWidgetItem* parent,
                                                      const LogPolygon2DList& list)
{
    // Carries the full size of the list, even when the loop stops earlier at the limit.
    result << addRow(parent, tr("Number of polygons"), QString::number(list.size()));
    // std::min takes two arguments of one type, so list.size() and kMaxListedElements have to keep
    // the same type.
    for (std::size_t i = 0; i < std::min(list.size(), kMaxListedElements); ++i) {
        addLogPolygon2DItemChildren(result, parent, list[i]);
    }
    // The returned row can be null, and a null pointer must not get into result.
    if (QTreeWidgetItem* notListed = addNotListedRow(parent, list.size())) {
        result << notListed;
    }
}

void ViewerFrameData::addLogPolygon3DListItemChildren(RowList& result, QTreeWidgetItem* parent,
                                                      const LogPolygon3DList& list)
{
    // Same layout as the 2D list: the full count first, then the ungrouped rows of each polygon up
    // to the limit.
    result << addRow(parent, tr("Number of polygons"), QString::number(list.size()));
    for (std::size_t i = 0; i < std::min(list.size(), kMaxListedElements); ++i) {
        addLogPolygon3DItemChildren(result, parent, list[i]);
    }
    if (QTreeWidgetItem* notListed = addNotListedRow(parent, list.size())) {
        result << notListed;
    }
}

void ViewerFrameData::addSystemStateItemChildren(RowList& result, QTreeWidgetItem* parent, const SystemState& state)
{
    result << addRow(parent, tr("Number of devices"), QString::number(state.getNumDevices()));
}

void ViewerFrameData::addSystemState2ItemChildren(RowList& result, QTreeWidgetItem* parent,
                                                  const DeviceInfoList& devices)
{
    // Status 4 alone reads as running; every other value gives the second text. The lambda needs
    // no capture because tr is a static function.
    const auto stateText = [](const DeviceInfo& device) {
        return device.getDeviceStatus() == 4 ? tr("Running") : tr("Not running");
    };
    // With several devices, each gets a row headed by its id, so that rows with equal labels can
    // be told apart. Only these head rows go into result; their four children are reached through
    // them.
    if (devices.size() > 1) {
        for (const DeviceInfo& device : devices) {
            QTreeWidgetItem* group = addRow(parent, tr("Device id"), QString::number(device.getDeviceID()));
            addRow(group, tr("Firmware"), bytesToQString(device.getDeviceFirmware()));
            addRow(group, tr("Serial number"), bytesToQString(device.getDeviceSerialNumber()));
            addRow(group, tr("State"), stateText(device));
            addRow(group, tr("Name"), bytesToQString(device.getDeviceName()));
            result << group;
        }
    }
    // Runs whatever the number of devices, so a single device is shown by four plain rows without
    // its id.
    for (const DeviceInfo& device : devices) {
        result << addRow(parent, tr("State"), stateText(device));
        result << addRow(parent, tr("Serial number"), bytesToQString(device.getDeviceSerialNumber()));
        result << addRow(parent, tr("Firmware"), bytesToQString(device.getDeviceFirmware()));
        result << addRow(parent, tr("Name"), bytesToQString(device.getDeviceName()));
    }
    // Without devices both loops add nothing, and the info text of the list is the only row.
    if (devices.empty()) {
        result << addRow(parent, tr("Info"), bytesToQString(devices.getInfo()));
    }
}
