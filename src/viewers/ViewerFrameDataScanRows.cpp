// The inspector's rows of scans with their scanner information, point clouds,
// segment lists, object lists, images and sensor state information.
#include "viewers/ViewerFrameData.hpp"

#include "common/TextConversion.hpp"

#include "research/data/Image.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/Segment.hpp"
#include "research/data/SensorStateInfo.hpp"

#include <QTreeWidgetItem>

#include <algorithm>
#include <cmath>

using namespace vard::research;

// Adds the values of the scan itself and then hands the same result and parent on for the scanner
// infos, whose rows so follow those of the scan.
void ViewerFrameData::addScanItemChildren(RowList& result, QTreeWidgetItem* parent, const Scan& scan)
{
    QTreeWidgetItem* startAngle = addRow(parent, tr("Start scan angle"), degreesText(scan.getStartScanAngle()));
    QTreeWidgetItem* endAngle = addRow(parent, tr("End scan angle"), degreesText(scan.getEndScanAngle()));
    QTreeWidgetItem* start = addRow(parent, tr("Start timestamp"), timeOfDayText(scan.getStartTimestamp()));
    QTreeWidgetItem* mid = addRow(parent, tr("Mid timestamp"), timeOfDayText(scan.getMidTimestamp()));
    QTreeWidgetItem* end = addRow(parent, tr("End timestamp"), timeOfDayText(scan.getEndTimestamp()));
    QTreeWidgetItem* sync = addRow(parent, tr("Sync timestamp"), timeOfDayText(scan.getSyncTimestamp()));
    QTreeWidgetItem* timestamp = addRow(parent, tr("Timestamp"), timeOfDayText(scan.getTimestamp()));
    QTreeWidgetItem* numPoints = addRow(parent, tr("Number of points"), QString::number(scan.getNumPoints()));
    QTreeWidgetItem* scanNumber = addRow(parent, tr("Scan number"), QString::number(scan.getScanNumber()));
    // Asked of the class and not of this scan, so the number is the same for every scan shown.
    QTreeWidgetItem* version = addRow(parent, tr("Version"), QString::number(Scan::getVersion()));
    // Puts the rows into reading order: number and size of the scan, its times, its angles, then
    // the version. This differs from the order in which they were made.
    result << scanNumber << numPoints << timestamp << start << mid << end << sync << startAngle << endAngle
           << version;
    if (!scan.getScannerInfos().empty()) {
        addScannerInfoItemChildren(result, parent, scan);
    }
}

// Makes one numbered head row per scanner. Unlike the grouped rows of objects, the children are
// appended to result too, and each head row comes after its own children there. Values for which
// the device has a "not available" marker are compared with that marker before they are formatted.
void ViewerFrameData::addScannerInfoItemChildren(RowList& result, QTreeWidgetItem* parent, const Scan& scan)
{
    const QString notAvailable = QStringLiteral("n/a");
    int index = 0;
    for (const ScannerInfo& info : scan.getScannerInfos()) {
        QTreeWidgetItem* group = addRow(parent, tr("Scanner Info"), QString::number(index++));
        result << addRow(group, tr("Scan Frequency"), tr("%1 Hz").arg(floatText(info.getScanFrequency())));
        // front() must not be called on an empty map, so the row is left out then. Of several
        // entries only the second part of the first one is shown.
        if (!info.getResolutionMap().empty()) {
            result << addRow(group, tr("Angular Resolution"), degreesText(info.getResolutionMap().front().second));
        }
        // The row appears only for a tilt that differs from zero by at least 0.000001. fabs lets
        // negative tilts count as well; -0.01 is shown, 0.0 is not.
        if (std::fabs(info.getBeamTilt()) >= 0.000001) {
            result << addRow(group, tr("Beam Tilt"), degreesText(info.getBeamTilt()));
        }
        const MountingPosition& mounting = info.getMountingPosition();
        result << addRow(group, tr("Mounting XYZ"),
                         tr("(%1 m, %2 m, %3 m)")
                             .arg(fixedText(mounting.getX(), 2), fixedText(mounting.getY(), 2),
                                  fixedText(mounting.getZ(), 2)));
        // The order is yaw, roll, pitch, as in the label; the arguments have to follow it.
        result << addRow(group, tr("Mounting yaw, roll, pitch"),
                         tr("(%1, %2, %3)")
                             .arg(degreesText(mounting.getYawAngle()), degreesText(mounting.getRollAngle()),
                                  degreesText(mounting.getPitchAngle())));
        // 0xFFFF marks a missing voltage; without the test it would be shown as 65535 V. The
        // reduction below uses the same marker.
        result << addRow(group, tr("APD voltage"),
                         info.getApdVoltage() == 0xFFFF ? notAvailable
                                                        : tr("%1 V").arg(QString::number(info.getApdVoltage())));
        result << addRow(group, tr("APD reduction"),
                         info.getApdReduction() == 0xFFFF ? notAvailable
                                                          : tr("%1 V").arg(QString::number(info.getApdReduction())));
        // The temperature has a marker of its own, 0x7FFF, the largest signed 16-bit value. It
        // replaces the number alone, so the unit stays in the text.
        result << addRow(group, tr("Temperature"),
                         tr("%1 %2C").arg(info.getTemperature() == 0x7FFF ? notAvailable
                                                                          : QString::number(info.getTemperature()),
                                          QString(QChar(0x00B0))));
        // The marker fills 32 bits here, so a count of 65535 hours is still shown as a number.
        result << addRow(group, tr("Operating hours"),
                         info.getOperatingHours() == 0xFFFFFFFFu
                             ? notAvailable
                             : tr("%1 h").arg(QString::number(info.getOperatingHours())));
        result << addRow(group, tr("Info"), bytesToQString(info.getAdditionalDescriptionText()));
        result << group;
    }
}

// Lists the points up to the limit, each by its own toString text. The count row is made first but
// appended to result last, after the points and the row for those not listed.
void ViewerFrameData::addPointCloudItemChildren(RowList& result, QTreeWidgetItem* parent, const PointCloud& cloud)
{
    const auto& points = cloud.getPoints();
    QTreeWidgetItem* number = addRow(parent, tr("Number of Points"), QString::number(points.size()));
    // Translated once ahead of the loop, so tr is not called again for each point.
    const QString label = tr("p[%1]");
    const std::size_t listed = std::min(points.size(), kMaxListedElements);
    // Room for the rows already in result, the listed points and at most two more: the one for
    // points not listed and the count. This avoids repeated growth for a large cloud.
    result.reserve(result.size() + static_cast<qsizetype>(listed) + 2);
    for (std::size_t i = 0; i < listed; ++i) {
        result << addRow(parent, label.arg(static_cast<qulonglong>(i)), QString::fromStdString(points[i].toString()));
    }
    if (QTreeWidgetItem* notListed = addNotListedRow(parent, points.size())) {
        result << notListed;
    }
    result << number;
}

// Only the key figures of the list are shown; the segments themselves get no rows.
void ViewerFrameData::addSegmentListItemChildren(RowList& result, QTreeWidgetItem* parent, const SegmentList& list)
{
    result << addRow(parent, tr("Timestamp"), timeOfDayText(list.getTimestamp()));
    result << addRow(parent, tr("Scan number"), QString::number(list.getScanNumber()));
    result << addRow(parent, tr("Number of segments"), QString::number(list.size()));
}

// The objects hang under the count row and not under parent, so they open and close with it. In
// result the timestamp comes first, then the object rows, then the count row; the details of an
// object are reached through its row.
void ViewerFrameData::addObjectListItemChildren(RowList& result, QTreeWidgetItem* parent, const ObjectList& list)
{
    result << addRow(parent, tr("Timestamp"), timeOfDayText(list.getTimestamp()));
    QTreeWidgetItem* number = addRow(parent, tr("Number of objects"), QString::number(list.size()));
    const QString metresPerSecond = tr("%1 m/s");
    const QString metres = tr("%1 m");
    std::size_t listed = 0;
    for (const Object& object : list) {
        // The test uses the count before the increment, so the loop ends at the first object
        // beyond kMaxListedElements.
        if (listed++ == kMaxListedElements) {
            break;
        }
        QTreeWidgetItem* group = addRow(number, tr("Object ID"), QString::number(object.getObjectId()));
        addRow(group, tr("Timestamp"), timeOfDayText(object.getTimestamp()));
        addRow(group, tr("Velocity X"), metresPerSecond.arg(fixedText(object.getAbsoluteVelocity().getX(), 2)));
        addRow(group, tr("Velocity Y"), metresPerSecond.arg(fixedText(object.getAbsoluteVelocity().getY(), 2)));
        addRow(group, tr("Center point X"), metres.arg(fixedText(object.getCenterPoint().getX(), 2)));
        addRow(group, tr("Center point Y"), metres.arg(fixedText(object.getCenterPoint().getY(), 2)));
        addRow(group, tr("Classification"),
               QString::fromStdString(Object::objectClassificationToStringWithNum(object.getClassification())));
        addRow(group, tr("Number of Contour points"), QString::number(object.getContourPoints().size()));
        result << group;
    }
    // Placed under the count row next to the objects. It is not appended to result, so the
    // returned pointer needs no null check.
    addNotListedRow(number, list.size());
    result << number;
}

// Shows only the description of the image; its pixel data is not touched, so the cost does not
// grow with the image size.
void ViewerFrameData::addImageItemChildren(RowList& result, QTreeWidgetItem* parent, const Image& image)
{
    QTreeWidgetItem* timestamp = addRow(parent, tr("Timestamp"), timeOfDayText(image.getTimestamp()));
    QTreeWidgetItem* width = addRow(parent, tr("Width"), tr("%1 px").arg(image.getWidth()));
    QTreeWidgetItem* height = addRow(parent, tr("Height"), tr("%1 px").arg(image.getHeight()));
    QTreeWidgetItem* format =
        addRow(parent, tr("Format"), QString::fromStdString(Image::formatToString(image.getFormat())));
    result << timestamp << format << width << height;
}

void ViewerFrameData::addSensorStateInfoItemChildren(RowList& result, QTreeWidgetItem* parent,
                                                     const SensorStateInfo& info)
{
    // Of the measurement list inside the state information only the name is shown, not its
    // entries.
    result << addRow(parent, tr("MeasurementList"), bytesToQString(info.getMeasurementList().getListName()));
}
