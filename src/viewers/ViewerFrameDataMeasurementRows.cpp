// The inspector's rows of measurement lists, CAN messages, vehicle states,
// WGS84 positions and inertial measurement lists.
#include "viewers/ViewerFrameData.hpp"

#include "common/TextConversion.hpp"

#include "research/measurements/CANMessage.hpp"
#include "research/runtime/Exception.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include <QTreeWidgetItem>

#include <cmath>

using namespace vard::research;

namespace {

// Given as Unicode code points, so the signs do not depend on the encoding in which the source is
// read.
const QChar kFrameDataDegree(0x00B0);
const QChar kFrameDataSquared(0x00B2);
const QChar kFrameDataPlusMinus(0x00B1);

// The general form of a C formatter with precision 2.
QString frameDataTwoDigits(double value)
{
    // With 'g' the precision counts significant digits, not decimals: 0.01234 becomes "0.012" and
    // 1234 becomes "1.2e+03". NaN is caught first, so that the reader sees the text for an unset
    // value instead of "nan".
    return std::isnan(value) ? ViewerFrameData::notSetText() : QString::number(value, 'g', 2);
}

} // namespace

// Builds one group row for the list and hangs the timestamp, the group name and one row per
// measurement under it. Only the group row is appended to result. Each measurement goes through
// three steps: its value is read as a number, its unit is looked up by key, and radians are turned
// into degrees.
void ViewerFrameData::addMeasurementListItemChildren(RowList& result, QTreeWidgetItem* parent,
                                                     const MeasurementList& list)
{
    QTreeWidgetItem* group = addRow(parent, tr("List Name"), bytesToQString(list.getListName()));
    addRow(group, tr("Timestamp"), timeOfDayText(list.getTimestamp()));
    addRow(group, tr("Group"), bytesToQString(list.getGroupName()));
    const QString valueText = tr("%1 %2");
    std::size_t listed = 0;
    for (const Measurement& measurement : list.getList()) {
        // The counter is compared before it is raised, so exactly kMaxListedElements measurements
        // get a row and the loop ends at the next one.
        if (listed++ == kMaxListedElements) {
            break;
        }
        bool isNumber = false;
        double number = QString::fromStdString(measurement.valueToString()).toDouble(&isNumber);
        if (!isNumber) {
            number = 0.0;
        }
        QString unit;
        // The lookup throws for a key whose unit it cannot resolve. Catching it inside the loop
        // keeps the rest of the list; the placeholder does not contain "rad", so such a number is
        // not converted below.
        try {
            unit = QString::fromStdString(Measurement::keyToUnit(measurement.getKey()));
        } catch (const exception::MeasurementKeyToUnitException&) {
            unit = QStringLiteral("<unresolvable Unit>");
        }
        // Number and unit have to change together. A value of 0.5 with the unit "rad/s" becomes
        // about 28.6479 with "°/s", since only the "rad" part of the unit is replaced. Units
        // without "rad" pass through unchanged.
        if (unit.contains(QStringLiteral("rad"))) {
            number = number * 180.0 / M_PI;
            unit.replace(QStringLiteral("rad"), QString(kFrameDataDegree));
        }
        addRow(group, QString::fromStdString(Measurement::keyToString(measurement.getKey())),
               valueText.arg(fixedText(number, 4), unit));
    }
    // The row goes under the group, which is itself in result, so the returned pointer is not
    // needed here.
    addNotListedRow(group, list.getList().size());
    result << group;
}

void ViewerFrameData::addCANMessageItemChildren(RowList& result, QTreeWidgetItem* parent, const CANMessage& message)
{
    // The identifier is shown in both bases: 419 gives "0x1A3 (419)". Only the digits are put in
    // upper case, which keeps the "x" of the prefix small.
    QTreeWidgetItem* group =
        addRow(parent, tr("CAN ID"),
               tr("0x%1 (%2)").arg(QString::number(message.getCANId(), 16).toUpper(), QString::number(message.getCANId())));
    // A message need not carry a receive time, so hasRecvTimestamp is asked before the time is
    // read.
    addRow(group, tr("Timestamp"),
           message.hasRecvTimestamp() ? timeOfDayText(message.getRecvTimestamp()) : tr("unknown"));
    QString type;
    // The message type is compared as a plain number; a value without a case of its own still gets
    // a row, with the text of the default branch.
    switch (message.getMsgType()) {
    case 0:
        type = tr("Standard Data frame (11-bit ID)");
        break;
    case 1:
        type = tr("Remote Request frame");
        break;
    case 2:
        type = tr("Extended Data frame (CAN 2.0B, 29-bit ID)");
        break;
    case 0x40:
        type = tr("Error frame");
        break;
    case 0x80:
        type = tr("Status information");
        break;
    default:
        type = tr("Unknown");
        break;
    }
    addRow(group, tr("Type"), type);
    addRow(group, tr("Length"), tr("%1 bytes").arg(message.getLength()));
    QStringList bytes;
    // Two bounds apply: the length of the message, so that unused bytes are not shown, and 8, so
    // that a larger length cannot lead to a byte number above 7. A length of 0 leaves the data
    // text empty.
    for (unsigned n = 0; n < message.getLength() && n < 8; ++n) {
        const unsigned byte = message.getData(static_cast<CANMessage::ByteNumber>(n), CANMessage::Bit0, CANMessage::Bit7);
        // Two hexadecimal digits padded with zero, so 10 gives "0x0A". toUpper binds to the digits
        // alone, before the prefix is joined on.
        bytes << QStringLiteral("0x") + QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    addRow(group, tr("Data"), bytes.join(QLatin1Char(' ')));
    result << group;
}

// Adds the motion values as rows of their own and gathers the vehicle's dimensions and the
// steering coefficients under two head rows with empty values. The local names are needed because
// result takes the rows in another order than they are made.
void ViewerFrameData::addVehicleStateBasicItemChildren(RowList& result, QTreeWidgetItem* parent,
                                                       const VehicleStateBasic& state)
{
    const QString metres = tr("%1 m");
    QTreeWidgetItem* age = addRow(parent, tr("Blind prediction age"), QString::number(state.getBlindPredictionAge()));
    QTreeWidgetItem* course = addRow(parent, tr("Course angle"), degreesText(state.getCourseAngle()));
    QTreeWidgetItem* cross =
        addRow(parent, tr("Cross Acceleration"),
               tr("%1 m/s%2").arg(fixedText(state.getCrossAcceleration(), 2), QString(kFrameDataSquared)));
    QTreeWidgetItem* steer = addRow(parent, tr("Steer angle"), degreesText(state.getSteerAngle()));
    QTreeWidgetItem* wheel = addRow(parent, tr("Steering wheel angle"), degreesText(state.getSteeringWheelAngle()));
    QTreeWidgetItem* timestamp = addRow(parent, tr("Timestamp"), timeOfDayText(state.getTimestamp()));
    QTreeWidgetItem* velocity = addRow(parent, tr("Velocity"), tr("%1 m/s").arg(fixedText(state.getVelocity(), 2)));
    QTreeWidgetItem* x = addRow(parent, tr("X displacement"), metres.arg(fixedText(state.getX(), 2)));
    QTreeWidgetItem* y = addRow(parent, tr("Y displacement"), metres.arg(fixedText(state.getY(), 2)));
    // The yaw rate is treated as radians per second and converted here: 0.1 is shown as about 5.73
    // degrees per second.
    QTreeWidgetItem* yawRate =
        addRow(parent, tr("Yaw rate"),
               tr("%1%2/s").arg(fixedText(state.getYawRate() * 180.0 / M_PI, 2), QString(kFrameDataDegree)));
    QTreeWidgetItem* geometry = addRow(parent, tr("Geometry"), QString());
    addRow(geometry, tr("Front axle to rear axle"), metres.arg(fixedText(state.getFrontAxleToRearAxle(), 2)));
    addRow(geometry, tr("Minimum turning diameter"), metres.arg(fixedText(state.getMinTurningCircle(), 2)));
    addRow(geometry, tr("Origin to vehicle front"), metres.arg(fixedText(state.getOriginToVehicleFront(), 2)));
    addRow(geometry, tr("Origin to vehicle rear"), metres.arg(fixedText(state.getOriginToVehicleRear(), 2)));
    addRow(geometry, tr("Rear axle to origin"), metres.arg(fixedText(state.getRearAxleToOrigin(), 2)));
    addRow(geometry, tr("Rear axle to vehicle rear"), metres.arg(fixedText(state.getRearAxleToVehicleRear(), 2)));
    addRow(geometry, tr("Vehicle front to front axle"), metres.arg(fixedText(state.getVehicleFrontToFrontAxle(), 2)));
    addRow(geometry, tr("Vehicle length"), metres.arg(fixedText(state.getVehicleLength(), 2)));
    addRow(geometry, tr("Vehicle width"), metres.arg(fixedText(state.getVehicleWidth(), 2)));
    addRow(geometry, tr("Wheel base"), metres.arg(fixedText(state.getWheelbase(), 2)));
    QTreeWidgetItem* steering = addRow(parent, tr("Steering"), QString());
    // The coefficients are shown by significant digits instead of fixed decimals, so a very small
    // one does not shrink to 0.00.
    addRow(steering, tr("Steer ratio coefficient 0"), frameDataTwoDigits(state.getSteerRatioCoeff0()));
    addRow(steering, tr("Steer ratio coefficient 1"), frameDataTwoDigits(state.getSteerRatioCoeff1()));
    addRow(steering, tr("Steer ratio coefficient 2"), frameDataTwoDigits(state.getSteerRatioCoeff2()));
    addRow(steering, tr("Steer ratio coefficient 3"), frameDataTwoDigits(state.getSteerRatioCoeff3()));
    // Sets the order in result, with time and motion first and the two groups last. The children
    // of geometry and steering are left out, as they hang under rows that are in it.
    result << timestamp << velocity << yawRate << cross << steer << wheel << course << x << y << age << geometry
           << steering;
}

// Lists the position with each value next to its sigma. The getters deliver degrees and metres
// already, so nothing is converted here, unlike the yaw rate of the vehicle state.
void ViewerFrameData::addPositionWGS84ItemChildren(RowList& result, QTreeWidgetItem* parent,
                                                   const PositionWGS84& position)
{
    const QString degree(kFrameDataDegree);
    const QString plusMinus(kFrameDataPlusMinus);
    const QString angleText = tr("%1%2 (%3%4%5)");
    // Latitude and longitude are in degrees but their sigma is in metres, which is why they need a
    // pattern other than that of the angles.
    const QString latLonText = tr("%1%2 (%3%4 m)");
    // The five places are filled by one arg call; a value of 12.5 with sigma 0.1 gives a text of
    // the form "12.50° (±0.10°)".
    const auto angle = [&](double value, double sigma) {
        return angleText.arg(fixedText(value, 2), degree, plusMinus, fixedText(sigma, 2), degree);
    };
    result << addRow(parent, tr("Source"), bytesToQString(position.getSourceString()));
    result << addRow(parent, tr("Timestamp"), timeOfDayText(position.getTimestamp()));
    result << addRow(parent, tr("Altitude (MSL)"),
                     tr("%1 m (%2%3 m)")
                         .arg(fixedText(position.getAltitudeInMeterMSL(), 3), plusMinus,
                              fixedText(position.getAltitudeSigmaInMeterMSL(), 2)));
    result << addRow(parent, tr("Course Angle"),
                     angle(position.getCourseAngleInDeg(), position.getCourseAngleSigmaInDeg()));
    // Seven decimals, because a degree of latitude is about 111 km: the last digit stands for
    // roughly 1 cm, while two decimals would only resolve about 1 km.
    result << addRow(parent, tr("Latitude"),
                     latLonText.arg(fixedText(position.getLatitudeInDeg(), 7), degree, plusMinus,
                                    fixedText(position.getLatitudeSigmaInMeter(), 2)));
    result << addRow(parent, tr("Longitude"),
                     latLonText.arg(fixedText(position.getLongitudeInDeg(), 7), degree, plusMinus,
                                    fixedText(position.getLongitudeSigmaInMeter(), 2)));
    result << addRow(parent, tr("Pitch Angle"),
                     angle(position.getPitchAngleInDeg(), position.getPitchAngleSigmaInDeg()));
    result << addRow(parent, tr("Roll Angle"), angle(position.getRollAngleInDeg(), position.getRollAngleSigmaInDeg()));
    result << addRow(parent, tr("Yaw Angle"), angle(position.getYawAngleInDeg(), position.getYawAngleSigmaInDeg()));
}

void ViewerFrameData::addInertialMeasurementListChildren(RowList& result, QTreeWidgetItem* parent,
                                                         const InertialMeasurementList& list)
{
    const QString acceleration = tr("%1 m/s%2");
    const QString gyro = tr("%1 %2");
    const QString squared(kFrameDataSquared);
    std::size_t index = 0;
    for (const InertialMeasurement& measurement : list) {
        // Checked before the group is made, so a list of exactly kMaxListedElements entries is
        // shown whole. The index also serves as the row label, starting at [0].
        if (index == kMaxListedElements) {
            break;
        }
        QTreeWidgetItem* group = addRow(parent, tr("[%1]").arg(static_cast<qulonglong>(index++)), QString());
        addRow(group, tr("Timestamp"), timeOfDayText(measurement.getTimestamp()));
        addRow(group, tr("Acceleration x"), acceleration.arg(fixedText(measurement.getAccelIncrementX(), 2), squared));
        addRow(group, tr("Acceleration y"), acceleration.arg(fixedText(measurement.getAccelIncrementY(), 2), squared));
        addRow(group, tr("Acceleration z"), acceleration.arg(fixedText(measurement.getAccelIncrementZ(), 2), squared));
        // The gyro values are shown as delivered: no factor is applied to them and no unit is
        // given.
        addRow(group, tr("Gyro Increment x"), gyro.arg(fixedText(measurement.getGyroIncrementX(), 2), QString()));
        addRow(group, tr("Gyro Increment y"), gyro.arg(fixedText(measurement.getGyroIncrementY(), 2), QString()));
        addRow(group, tr("Gyro Increment z"), gyro.arg(fixedText(measurement.getGyroIncrementZ(), 2), QString()));
        result << group;
    }
    // Here the row stands beside the groups and not inside one, so it has to be appended to
    // result, unless it is null.
    if (QTreeWidgetItem* notListed = addNotListedRow(parent, list.size())) {
        result << notListed;
    }
}
