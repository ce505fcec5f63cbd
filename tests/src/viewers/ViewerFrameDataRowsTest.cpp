// The inspector's rows of measurement lists, CAN messages, vehicle states,
// positions, inertial lists, log shapes, system states, device lists and
// application texts, as the tree shows them.
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "TreeRows.hpp"

#include "viewers/ViewerFrameData.hpp"

#include "research/messages/ApplicationOutputText.hpp"
#include "research/measurements/CANMessage.hpp"
#include "research/measurements/DeviceInfoSource.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/InertialMeasurement.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "ShotFile.hpp"

#include <QColor>
#include <QCoreApplication>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

using testsupport::FakePlayer;
using testsupport::makeGuiFrame;
using testsupport::shownLabels;
using testsupport::shownRows;
using testsupport::TypedMessage;
using namespace vard::research;

namespace {

// Built from code points, so the expected strings do not depend on the encoding of the source
// file.
const QString kRowsDeg = QString(QChar(0x00B0));
const QString kRowsSquared = QString(QChar(0x00B2));
const QString kRowsPlusMinus = QString(QChar(0x00B1));

// A fixed time whose rows show only the time of day with six decimals: 40 milliseconds become
// "07:08:09.040000".
ptime rowsTestTime(int milliseconds = 0)
{
    return ptime(boost::gregorian::date(2021, 3, 4), boost::posix_time::hours(7) + boost::posix_time::minutes(8) +
                                                         boost::posix_time::seconds(9) +
                                                         boost::posix_time::milliseconds(milliseconds));
}

// Pairs a device time of 500 microseconds with the test time. The rows show the second one, so 125
// gives "07:08:09.125000" and the 500 microseconds must not appear.
DeviceSpecificTime rowsDeviceTime(int milliseconds = 0)
{
    return DeviceSpecificTime(boost::posix_time::microseconds(500), rowsTestTime(milliseconds));
}

// A log shape whose colour cannot be read.
class BrokenColorPolygon : public LogPolygon2D
{
public:
    using LogPolygon2D::LogPolygon2D;
    // The same words are expected in the Error row of the last test, so change both together.
    std::string getColor() const override { throw std::runtime_error("no colour in this shape"); }
};

// Gives every shape type the same property values, so one list of expected rows serves all of
// them. Shape needs a default constructor. A change to a value here has to be repeated in
// rowsOfShape.
template <class Shape>
boost::shared_ptr<Shape> rowsShape(const std::string& text, const std::string& color = "red")
{
    auto shape = boost::make_shared<Shape>();
    shape->setText(text);
    shape->setColor(color).setGroup("lanes").setAlpha(128).setWidth(3).setFilled(false);
    shape->setzIndex(2);
    return shape;
}

// The rows in the order in which a fresh tree creates them. "Level = 4" has no matching setter in
// rowsShape, so it depends on what a newly made shape reports.
QStringList rowsOfShape(const QString& text, const QString& color = "red")
{
    return {"Alpha = 128", "Color = " + color, "Group = lanes", "Filled = false", "Level = 4",
            "Text = " + text, "Width = 3",     "Z index = 2"};
}

// The rows of a refreshed shape, in re-attach order.
QStringList reattachedRowsOfShape(const QString& text, const QString& color = "red")
{
    const QStringList rows = rowsOfShape(text, color);
    // Reorders the created rows to Text, Group, Color, Alpha, Level, Width, Z index, Filled. Each
    // of the eight indices occurs once, so a refresh may move rows but not lose or repeat them.
    return {rows[5], rows[2], rows[1], rows[0], rows[4], rows[6], rows[7], rows[3]};
}

// Runs the frame inspector inside a fake player and reads its tree widget. Reverse destruction
// order takes the player down before the settings it was given, and the settings before their
// directory.
class FrameDataRowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("rows.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(900, 700);
        m_viewer = new ViewerFrameData(m_settings.get(), "FrameData", m_player.get());
        m_player->addViewer(m_viewer);
        m_player->show();
    }

    QTreeWidget* tree() const { return m_viewer->getTreeWidget(); }

    // Shows the message alone in a fresh tree and returns its top item.
    QTreeWidgetItem* showOnly(const boost::shared_ptr<Serializable>& message)
    {
        // Without the reset the viewer would refresh rows of an earlier message, and the rows
        // could come in refreshed rather than created order.
        m_viewer->reset();
        return showAgain(message);
    }

    // Sends the message without clearing the tree, which exercises the refresh path when the same
    // message was shown before. Returns null unless exactly one top-level item exists. Several
    // tests go on using the item they got from showOnly after this call, so the refresh must keep
    // that item alive.
    QTreeWidgetItem* showAgain(const boost::shared_ptr<Serializable>& message)
    {
        m_viewer->newFrame(makeGuiFrame({message}), Viewer::HintNormal);
        QCoreApplication::processEvents();
        return tree()->topLevelItemCount() == 1 ? tree()->topLevelItem(0) : nullptr;
    }

    // Expands and widens the tree first so that the picture shows complete rows, then lets the
    // layout settle before grabbing the window.
    void saveShot(const QString& name)
    {
        m_player->getViewerWindow(m_viewer)->resize(880, 680);
        tree()->expandAll();
        tree()->resizeColumnToContents(1);
        tree()->resizeColumnToContents(2);
        QCoreApplication::processEvents();
        m_player->grab().save(testsupport::shotPath(name));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
    ViewerFrameData* m_viewer = nullptr;
};

// The expected rows carry two spaces per tree level, so everything after the list name sits below
// the list name's row.
TEST_F(FrameDataRowsTest, MeasurementListShowsValuesWithUnitsAndDegrees)
{
    auto list = boost::make_shared<MeasurementList>();
    list->setDeviceID(7);
    list->setListName("ego motion");
    list->setGroupName("vehicle");
    list->setTimestamp(rowsDeviceTime(125));
    list->add(Measurement::VelocityX, 12.0);
    // Angles and rates go in as radians and come out in degrees where the key has a known unit:
    // the yaw rate of 1.0 shows as 57.2958 degrees per second.
    list->add(Measurement::SteeringWheelAngle, 1.5707963);
    list->add(Measurement::YawRate, 1.0f);
    // This key has no unit the viewer can resolve, so the number stays unconverted at 0.5000 and
    // the row says so.
    list->add(Measurement::YawAngle, 0.5);
    // A text under a numeric key shows as 0.0000 with the unit. It also repeats a key already in
    // the list, and both entries must keep their own row.
    list->add(Measurement::VelocityX, "fast");
    QTreeWidgetItem* item = showOnly(list);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), "7");
    const QStringList expected = {
        "List Name = ego motion",
        "  Timestamp = 07:08:09.125000",
        "  Group = vehicle",
        "  VelocityX = 12.0000 m/s",
        "  SteeringWheelAngle = 90.0002 " + kRowsDeg,
        "  YawRate = 57.2958 " + kRowsDeg + "/s",
        "  YawAngle = 0.5000 <unresolvable Unit>",
        "  VelocityX = 0.0000 m/s",
    };
    EXPECT_EQ(shownRows(item), expected);

    // The three head rows appear even when nothing was measured; the unset time and group show as
    // "not-a-date-time" and as an empty value.
    auto empty = boost::make_shared<MeasurementList>();
    empty->setListName("none");
    EXPECT_EQ(shownRows(showOnly(empty)),
              QStringList({"List Name = none", "  Timestamp = not-a-date-time", "  Group = "}));
}

TEST_F(FrameDataRowsTest, CanMessagesShowIdentifierTypeLengthAndData)
{
    // 418 is 1 * 256 + 10 * 16 + 2, hence 0x1A2 in the identifier row, which gives both forms.
    auto can = boost::make_shared<CANMessage>(418, CANMessage::TypeStandard, 3);
    can->setData(CANMessage::Byte0, 0x01);
    can->setData(CANMessage::Byte1, 0xAB);
    can->setData(CANMessage::Byte2, 0xFF);
    QTreeWidgetItem* item = showOnly(can);
    ASSERT_NE(item, nullptr);
    // A CAN message without a time reads "unknown" here, unlike the measurement list with its
    // "not-a-date-time". Data bytes are padded to two hex digits, so 0x01 keeps its zero.
    EXPECT_EQ(shownRows(item), QStringList({"CAN ID = 0x1A2 (418)", "  Timestamp = unknown",
                                            "  Type = Standard Data frame (11-bit ID)", "  Length = 3 bytes",
                                            "  Data = 0x01 0xAB 0xFF"}));

    struct TypeCase {
        UINT8 type;
        const char* text;
    };
    // The last entry, 3, has no description of its own and stands for the fallback text.
    const TypeCase types[] = {{1, "Remote Request frame"},
                              {2, "Extended Data frame (CAN 2.0B, 29-bit ID)"},
                              {0x40, "Error frame"},
                              {0x80, "Status information"},
                              {3, "Unknown"}};
    for (const TypeCase& c : types) {
        SCOPED_TRACE(c.text);
        // A length of 0 still produces a Data row, with nothing after the equals sign. The type is
        // replaced after construction, so each case differs from the others in that field alone.
        auto other = boost::make_shared<CANMessage>(0x7F, CANMessage::TypeStandard, 0);
        other->setMsgType(c.type);
        other->setDeviceSpecificTime(rowsDeviceTime(1));
        EXPECT_EQ(shownRows(showOnly(other)),
                  QStringList({"CAN ID = 0x7F (127)", "  Timestamp = 07:08:09.001000", QString("  Type = ") + c.text,
                               "  Length = 0 bytes", "  Data = "}));
    }
}

// A fresh tree lists the plain values alphabetically with the two groups behind them; a refresh
// puts the values into another order but keeps the groups last.
TEST_F(FrameDataRowsTest, VehicleStateRowsAndTheirRefreshedOrder)
{
    auto state = boost::make_shared<VehicleStateBasic>();
    state->setDeviceID(2);
    state->setTimestamp(rowsTestTime(40));
    state->setVelocity(13.5f);
    state->setYawRate(0.1f);
    state->setCrossAcceleration(1.25f);
    state->setSteerAngle(0.05f);
    state->setSteeringWheelAngle(0.5f);
    state->setCourseAngle(0.25f);
    state->setX(100.5);
    state->setY(-20.25);
    state->setBlindPredictionAge(3);
    state->setVehicleFrontToFrontAxle(1.0f);
    state->setFrontAxleToRearAxle(2.75f);
    state->setRearAxleToVehicleRear(0.5f);
    state->setRearAxleToOrigin(0.25f);
    state->setVehicleWidth(1.8f);
    state->setMinTurningCircle(11.5f);
    // Coefficients are shown with two significant digits, so 123 turns into "1.2e+02" and 0.00001
    // into "1e-05".
    state->setSteerRatioCoeff(0.5f, 123.0f, 0.00001f, -3.0f);
    QTreeWidgetItem* item = showOnly(state);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), "2");
    // Several geometry rows are computed from the four lengths set above. Origin to front is 1.00
    // + 2.75 - 0.25 = 3.50, origin to rear is 0.25 + 0.50 = 0.75, and the vehicle length is 1.00 +
    // 2.75 + 0.50 = 4.25. Angles are converted from radians, so 0.25 becomes 14.32 degrees.
    const QStringList created = {
        "Blind prediction age = 3",
        "Course angle = 14.32" + kRowsDeg,
        "Cross Acceleration = 1.25 m/s" + kRowsSquared,
        "Steer angle = 2.86" + kRowsDeg,
        "Steering wheel angle = 28.65" + kRowsDeg,
        "Timestamp = 07:08:09.040000",
        "Velocity = 13.50 m/s",
        "X displacement = 100.50 m",
        "Y displacement = -20.25 m",
        "Yaw rate = 5.73" + kRowsDeg + "/s",
        "Geometry = ",
        "  Front axle to rear axle = 2.75 m",
        "  Minimum turning diameter = 11.50 m",
        "  Origin to vehicle front = 3.50 m",
        "  Origin to vehicle rear = 0.75 m",
        "  Rear axle to origin = 0.25 m",
        "  Rear axle to vehicle rear = 0.50 m",
        "  Vehicle front to front axle = 1.00 m",
        "  Vehicle length = 4.25 m",
        "  Vehicle width = 1.80 m",
        "  Wheel base = 2.75 m",
        "Steering = ",
        "  Steer ratio coefficient 0 = 0.5",
        "  Steer ratio coefficient 1 = 1.2e+02",
        "  Steer ratio coefficient 2 = 1e-05",
        "  Steer ratio coefficient 3 = -3",
    };
    EXPECT_EQ(shownRows(item), created);
    showAgain(state);
    EXPECT_EQ(shownLabels(item),
              QStringList({"Timestamp", "Velocity", "Yaw rate", "Cross Acceleration", "Steer angle",
                           "Steering wheel angle", "Course angle", "X displacement", "Y displacement",
                           "Blind prediction age", "Geometry", "Steering"}));
    // After the refresh Geometry is child 10, behind ten plain values. In the created list its ten
    // children occupy entries 11 to 20, and their indentation is stripped because shownRows now
    // starts one level deeper. The order inside the group must survive the refresh.
    EXPECT_EQ(shownRows(item->child(10)), created.mid(11, 10).replaceInStrings(QRegularExpression("^  "), ""));
}

TEST_F(FrameDataRowsTest, PositionRows)
{
    auto position = boost::make_shared<PositionWGS84>();
    position->setDeviceID(11);
    position->setSource(PositionWGS84::GPS_SPS);
    position->setDeviceSpecificTime(rowsDeviceTime(500));
    position->setLatitudeInDeg(48.1234567);
    position->setLongitudeInDeg(11.7654321);
    position->setLatitudeSigmaInMeter(1.5);
    position->setLongitudeSigmaInMeter(2.25);
    position->setAltitudeInMeterMSL(512.375);
    position->setAltitudeSigmaInMeterMSL(0.75);
    position->setCourseAngleInDeg(90.0);
    // The angle deviations are set in radians but shown in degrees: pi/180 gives 1.00, pi/360
    // gives 0.50 and pi/90 gives 2.00.
    position->setCourseAngleSigmaInRad(M_PI / 180.0);
    position->setYawAngleInDeg(10.0);
    position->setYawAngleSigmaInRad(M_PI / 360.0);
    position->setPitchAngleInDeg(-2.5);
    position->setPitchAngleSigmaInRad(0.0);
    position->setRollAngleInDeg(1.25);
    position->setRollAngleSigmaInRad(M_PI / 90.0);
    QTreeWidgetItem* item = showOnly(position);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), "11");
    const QString deg = kRowsDeg;
    // Precision differs by quantity: seven decimals for latitude and longitude, three for
    // altitude, two for angles and deviations. The deviation of a position is in metres even
    // though the position itself is in degrees.
    const QStringList expected = {
        "Source = GPS (SPS)",
        "Timestamp = 07:08:09.500000",
        "Altitude (MSL) = 512.375 m (" + kRowsPlusMinus + "0.75 m)",
        "Course Angle = 90.00" + deg + " (" + kRowsPlusMinus + "1.00" + deg + ")",
        "Latitude = 48.1234567" + deg + " (" + kRowsPlusMinus + "1.50 m)",
        "Longitude = 11.7654321" + deg + " (" + kRowsPlusMinus + "2.25 m)",
        "Pitch Angle = -2.50" + deg + " (" + kRowsPlusMinus + "0.00" + deg + ")",
        "Roll Angle = 1.25" + deg + " (" + kRowsPlusMinus + "2.00" + deg + ")",
        "Yaw Angle = 10.00" + deg + " (" + kRowsPlusMinus + "0.50" + deg + ")",
    };
    EXPECT_EQ(shownRows(item), expected);
    // Unlike the vehicle state, a position keeps its row order when refreshed.
    showAgain(position);
    EXPECT_EQ(shownRows(item), expected);
}

TEST_F(FrameDataRowsTest, InertialListShowsOneGroupPerMeasurement)
{
    auto list = boost::make_shared<InertialMeasurementList>();
    for (int i = 0; i < 3; ++i) {
        InertialMeasurement m;
        // The entries lie 10 milliseconds apart, so the time in group [1] proves that the group
        // shows its own measurement and not the first one.
        m.setTimestamp(rowsTestTime(10 * i));
        m.setAccelIncrementX(0.5);
        m.setAccelIncrementY(-1.0);
        m.setAccelIncrementZ(9.81);
        m.setGyroIncrementX(0.5);
        m.setGyroIncrementY(0.25);
        m.setGyroIncrementZ(-0.75);
        list->push_back(m);
    }
    QTreeWidgetItem* item = showOnly(list);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), "0");
    EXPECT_EQ(shownLabels(item), QStringList({"[0]", "[1]", "[2]"}));
    // The gyro rows end in a space because no unit follows the number; the expected strings need
    // that space.
    EXPECT_EQ(shownRows(item->child(1)),
              QStringList({"Timestamp = 07:08:09.010000", "Acceleration x = 0.50 m/s" + kRowsSquared,
                           "Acceleration y = -1.00 m/s" + kRowsSquared, "Acceleration z = 9.81 m/s" + kRowsSquared,
                           "Gyro Increment x = 0.50 ", "Gyro Increment y = 0.25 ", "Gyro Increment z = -0.75 "}));
    // The row of a group is a mere heading, so its value column stays empty.
    EXPECT_EQ(item->child(0)->text(2), "");
}

TEST_F(FrameDataRowsTest, LogShapesShowTheirDrawingProperties)
{
    const QStringList created = rowsOfShape("left lane");
    const QStringList refreshed = reattachedRowsOfShape("left lane");
    // Pairs each shape with the type number the tree shows in column 2. The number also labels the
    // trace, so a failure names the shape concerned.
    const std::vector<std::pair<const char*, boost::shared_ptr<Serializable>>> shapes = {
        {"0x6806", rowsShape<LogPoint2D>("left lane")},   {"0x6807", rowsShape<LogPolygon2D>("left lane")},
        {"0x6808", rowsShape<LogPolygon3D>("left lane")}, {"0x6805", rowsShape<LogBox2D>("left lane")},
        {"0x6809", rowsShape<LogPoint3D>("left lane")},
    };
    for (const auto& [type, shape] : shapes) {
        SCOPED_TRACE(type);
        QTreeWidgetItem* item = showOnly(shape);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(2), type);
        EXPECT_EQ(shownRows(item), created);
        // The second showing must reuse the same rows, since the item fetched before is read
        // again: same values, other order.
        showAgain(shape);
        EXPECT_EQ(shownRows(item), refreshed);
    }
    // The colour's name is drawn in that colour.
    QTreeWidgetItem* item = showOnly(rowsShape<LogPolygon2D>("left lane"));
    QTreeWidgetItem* color = testsupport::findRow(item, "Color");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->foreground(2).color(), QColor(Qt::red));
    // A colour the toolkit does not know keeps the normal text colour.
    item = showOnly(rowsShape<LogPolygon2D>("x", "notacolour"));
    // NoBrush means that no foreground was set on the row, so the tree falls back to its default
    // text colour.
    EXPECT_EQ(testsupport::findRow(item, "Color")->foreground(2).style(), Qt::NoBrush);
}

// Polygons get no group row of their own: their rows follow the count directly, one block of eight
// after the other.
TEST_F(FrameDataRowsTest, PolygonListsShowTheCountAndEveryPolygonsRows)
{
    auto empty = boost::make_shared<LogPolygon2DList>();
    EXPECT_EQ(shownRows(showOnly(empty)), QStringList({"Number of polygons = 0"}));

    auto two = boost::make_shared<LogPolygon2DList>();
    two->push_back(*rowsShape<LogPolygon2D>("first"));
    // The second polygon differs in text and colour, so mixed-up blocks would show. A colour given
    // as a hex code is displayed as written, not turned into a name.
    two->push_back(*rowsShape<LogPolygon2D>("second", "#00ff00"));
    QTreeWidgetItem* item = showOnly(two);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(2), "0x6817");
    EXPECT_EQ(shownRows(item), QStringList("Number of polygons = 2") + rowsOfShape("first") +
                                   rowsOfShape("second", "#00ff00"));
    // On a refresh the count stays on top, and each block is reordered within itself instead of
    // being mixed with its neighbour.
    showAgain(two);
    EXPECT_EQ(shownRows(item), QStringList("Number of polygons = 2") + reattachedRowsOfShape("first") +
                                   reattachedRowsOfShape("second", "#00ff00"));

    auto three = boost::make_shared<LogPolygon3DList>();
    three->push_back(*rowsShape<LogPolygon3D>("only"));
    EXPECT_EQ(shownRows(showOnly(three)), QStringList("Number of polygons = 1") + rowsOfShape("only"));
}

TEST_F(FrameDataRowsTest, SystemStateDeviceListsAndApplicationText)
{
    // The expected number is taken from a default SystemState, so the test does not fix how many
    // devices that has.
    EXPECT_EQ(shownRows(showOnly(boost::make_shared<SystemState>())),
              QStringList({"Number of devices = " + QString::number(SystemState().getNumDevices())}));

    // With no device to list, a single Info row carries the list's own summary text.
    auto none = boost::make_shared<DeviceInfoList>();
    EXPECT_EQ(shownRows(showOnly(none)), QStringList({"Info = " + QString::fromStdString(none->getInfo())}));

    const DeviceInfo scanner(3, "Scanner", "front scanner", "V1.2", "S-001", DeviceInfo::DEVICE_RUNNING, 0);
    // A device that is connected but not running must read "Not running", so the row tells running
    // from everything else tried here.
    const DeviceInfo camera(5, "Camera", "roof camera", "2.0", "C-9", DeviceInfo::DEVICE_CONNECTED, 0);
    auto one = boost::make_shared<DeviceInfoList>();
    one->push_back(scanner);
    const QStringList scannerRows = {"State = Running", "Serial number = S-001", "Firmware = V1.2",
                                     "Name = front scanner"};
    const QStringList cameraRows = {"State = Not running", "Serial number = C-9", "Firmware = 2.0",
                                    "Name = roof camera"};
    // A list with one device shows the four flat rows alone, without a "Device id" group.
    EXPECT_EQ(shownRows(showOnly(one)), scannerRows);

    auto two = boost::make_shared<DeviceInfoList>();
    two->push_back(scanner);
    two->push_back(camera);
    QTreeWidgetItem* item = showOnly(two);
    // From two devices on, a group per device comes first, and the flat rows of both devices
    // follow. The groups start with the firmware while the flat rows start with the state, so the
    // two parts cannot share one expected list.
    const QStringList expected = QStringList({"Device id = 3", "  Firmware = V1.2", "  Serial number = S-001",
                                              "  State = Running", "  Name = front scanner", "Device id = 5",
                                              "  Firmware = 2.0", "  Serial number = C-9", "  State = Not running",
                                              "  Name = roof camera"}) +
                                 scannerRows + cameraRows;
    EXPECT_EQ(shownRows(item), expected);
    // Device lists keep their order on a refresh, both in the groups and in the flat rows.
    showAgain(two);
    EXPECT_EQ(shownRows(item), expected);

    auto text = boost::make_shared<ApplicationOutputText>();
    text->setText("calibration done");
    EXPECT_EQ(shownRows(showOnly(text)), QStringList({"Text = calibration done"}));
    auto can = boost::make_shared<CANMessage>(418, CANMessage::TypeStandard, 2);
    can->setDeviceID(4);
    // No reset precedes this frame, so the tree still holds what was shown before. The mixture
    // serves the picture only; nothing is checked after it.
    m_viewer->newFrame(makeGuiFrame({two, can, rowsShape<LogPolygon2D>("left lane")}), Viewer::HintNormal);
    saveShot("framedata-devices");
}

TEST_F(FrameDataRowsTest, TextsStayAsSentAndOnlyNumbersAndTimesShowNotSet)
{
    // The en dash stands in for a number that was never set.
    const QString notSet(QChar(0x2013));
    // Texts that begin like a number that is not one are shown as sent.
    const QString texts[] = {"nano-probe", "nanometre scale", "nan", "-nan", "not-a-date-time"};
    // Each text passes through an application text, a device's name and firmware, and a shape's
    // text. A check for "nan" that looked at the finished string instead of the number would
    // replace these with the dash.
    for (const QString& t : texts) {
        auto text = boost::make_shared<ApplicationOutputText>();
        text->setText(t.toStdString());
        EXPECT_EQ(shownRows(showOnly(text)), QStringList({"Text = " + t}));
        auto devices = boost::make_shared<DeviceInfoList>();
        devices->push_back(DeviceInfo(3, "Scanner", t.toStdString(), t.toStdString(), "S-1",
                                      DeviceInfo::DEVICE_RUNNING, 0));
        EXPECT_EQ(shownRows(showOnly(devices)),
                  QStringList({"State = Running", "Serial number = S-1", "Firmware = " + t, "Name = " + t}));
        EXPECT_EQ(shownRows(showOnly(rowsShape<LogPolygon2D>(t.toStdString()))), rowsOfShape(t));
    }

    // A value never set: its number or time shows as not set.
    auto state = boost::make_shared<VehicleStateBasic>();
    // NaN is what marks a number as not set. The three fields cover a speed, an angle converted to
    // degrees and a double.
    state->setVelocity(std::numeric_limits<float>::quiet_NaN());
    state->setCourseAngle(std::numeric_limits<float>::quiet_NaN());
    state->setX(std::numeric_limits<double>::quiet_NaN());
    const QStringList rows = shownRows(showOnly(state));
    EXPECT_TRUE(rows.contains("Velocity = " + notSet + " m/s")) << rows.join('\n').toStdString();
    // The angle loses its degree sign along with its number, whereas velocity and displacement
    // keep their units behind the dash.
    EXPECT_TRUE(rows.contains("Course angle = " + notSet)) << rows.join('\n').toStdString();
    EXPECT_TRUE(rows.contains("X displacement = " + notSet + " m")) << rows.join('\n').toStdString();
    // A time never set names itself.
    EXPECT_TRUE(rows.contains("Timestamp = not-a-date-time")) << rows.join('\n').toStdString();
}

// An exception while one message's rows are being built must neither escape from newFrame nor
// disturb the other messages of the frame.
TEST_F(FrameDataRowsTest, ABuilderThatFailsKeepsItsRowsAndShowsTheReason)
{
    auto broken = boost::make_shared<BrokenColorPolygon>();
    // Alpha is the row created before Color, so it is already in the tree when getColor throws. It
    // must stay, followed by the error; the rows that would come after Color are absent.
    broken->setAlpha(128);
    auto can = boost::make_shared<CANMessage>(5, CANMessage::TypeStandard, 0);
    m_viewer->newFrame(makeGuiFrame({broken, can}), Viewer::HintNormal);
    ASSERT_EQ(tree()->topLevelItemCount(), 2);
    // With two messages in the tree the items are looked up by type number in column 2. Without
    // the recursive flag findItems searches top-level items only, and value(0) yields null when
    // nothing matches.
    QTreeWidgetItem* shape = tree()->findItems("0x6807", Qt::MatchExactly, 2).value(0);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shownRows(shape), QStringList({"Alpha = 128", "Error = no colour in this shape"}));
    // The frame's other messages are shown as usual.
    QTreeWidgetItem* canItem = tree()->findItems("0x1002", Qt::MatchExactly, 2).value(0);
    ASSERT_NE(canItem, nullptr);
    // The identifier is not padded, so 5 reads "0x5".
    EXPECT_EQ(canItem->child(0)->text(2), "0x5 (5)");
}

} // namespace
