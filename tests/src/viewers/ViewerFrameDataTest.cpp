/*
 * Tests the tree of ViewerFrameData, which keeps one top item for each pair of device ID and data
 * type, with a message count and the rows of the last message below it. The fixture puts the
 * viewer into a FakePlayer; the tests pass frames to newFrame and read the tree back as text.
 * Message builders supply fixed times and values, so that expected strings can be written out in
 * full. Several tests send a type twice, because a refresh may leave the rows in another order
 * than the first message did. The tree carries over from one show() to the next until reset()
 * clears it.
 */
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "TreeRows.hpp"

#include "viewers/ViewerFrameData.hpp"

#include "research/measurements/CANMessage.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/data/Image.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/Object.hpp"
#include "research/data/Object3D.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/Segment.hpp"
#include "research/data/SensorNoiseMap.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QMdiSubWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <memory>

using testsupport::FakePlayer;
using testsupport::findRow;
using testsupport::makeGuiFrame;
using testsupport::shownLabels;
using testsupport::shownRows;
using testsupport::TypedMessage;
using namespace vard::research;

namespace {

// Built from the code point, so the expected strings do not depend on the encoding of this source
// file.
const QString kDeg = QString(QChar(0x00B0));

// The time of day is 12:34:56 plus the given milliseconds. With 250 a row reads "12:34:56.250000";
// with 0 the fraction disappears and it reads "12:34:56", so both forms can be tested.
ptime frameDataTestTime(int milliseconds = 250)
{
    return ptime(boost::gregorian::date(2020, 5, 6),
                 boost::posix_time::hours(12) + boost::posix_time::minutes(34) + boost::posix_time::seconds(56) +
                     boost::posix_time::milliseconds(milliseconds));
}

// Pairs a fixed duration of 1000 microseconds with the wall-clock time. The timestamp rows show
// the wall-clock part, so the duration can stay the same throughout.
DeviceSpecificTime frameDataDeviceTime(int milliseconds = 250)
{
    return DeviceSpecificTime(boost::posix_time::microseconds(1000), frameDataTestTime(milliseconds));
}

// The device ID selects the top item, while the CAN ID is what its child row shows, so a test can
// change one without the other.
boost::shared_ptr<CANMessage> frameDataCan(UINT32 id, UINT8 deviceId)
{
    auto can = boost::make_shared<CANMessage>(id, CANMessage::TypeStandard, 1);
    can->setDeviceID(deviceId);
    return can;
}

// Ten scan rows; scanner information as asked.
template <class S = Scan>
boost::shared_ptr<S> frameDataScan(std::initializer_list<ScannerInfo> infos, UINT32 type = 0)
{
    boost::shared_ptr<S> scan;
    // A plain Scan brings its own data type and ignores the type argument; another S, such as
    // TypedMessage<Scan>, is constructed with the type it should claim. The branch not taken is
    // discarded, so S needs only the constructor used for it.
    if constexpr (std::is_same_v<S, Scan>) {
        scan = boost::make_shared<S>();
    } else {
        scan = boost::make_shared<S>(type);
    }
    Scan::Attributes attributes;
    attributes.setDeviceID(3);
    attributes.setScanNumber(4711);
    // Angles are set in radians and shown in degrees: 1.0 becomes 57.30.
    attributes.setStartScanAngle(1.0f);
    attributes.setEndScanAngle(-1.0f);
    attributes.setStartTimestamp(frameDataDeviceTime(250));
    attributes.setEndTimestamp(frameDataDeviceTime(290));
    attributes.setSyncTimestamp(frameDataTestTime(0));
    // Has to follow the start and end timestamps: halfway between .250 and .290 is the .270
    // expected in both the "Mid timestamp" and the "Timestamp" row.
    attributes.calculateMidTimestamp();
    scan->setAttributes(attributes);
    scan->setScannerInfos(ScannerInfoVector(infos.begin(), infos.end()));
    scan->resize(3, ScanPoint());
    return scan;
}

// Empty resolution map, a beam tilt below the shown limit, the unknown markers.
ScannerInfo frameDataFrontInfo()
{
    ScannerInfo info;
    info.setDeviceID(3);
    info.setScanFrequency(12.5f);
    // With no resolution map and this tilt, the "Angular Resolution" and "Beam Tilt" rows are
    // absent, which leaves eight rows for this scanner against ten for the rear one.
    info.setBeamTilt(0.0000005f);
    // The row lists the angles in another order than the constructor takes them: 0.1, 0.2 and 0.3
    // rad appear as 5.73 (yaw), 17.19 (roll) and 11.46 (pitch) degrees, so the third argument
    // comes before the second.
    info.setMountingPosition(MountingPosition(0.1f, 0.2f, 0.3f, 1.5f, -0.25f, 0.75f));
    // The highest value of the field shows as "n/a". The known reduction of 12 right after it
    // proves that voltage and reduction are judged separately; the rear scanner has them the other
    // way round.
    info.setApdVoltage(0xFFFF);
    info.setApdReduction(12);
    info.setTemperature(0x7FFF);
    info.setOperatingHours(0xFFFFFFFFu);
    info.setAdditionalDescriptionText("front");
    return info;
}

// Complements the front scanner: resolution and tilt are present, and temperature and hours are
// known. Mounting position and description stay at their defaults, which the tree shows as zeros
// and an empty text.
ScannerInfo frameDataRearInfo()
{
    ScannerInfo info;
    info.setDeviceID(4);
    // One third has no exact float. The row prints nine significant digits, 0.333333343, which are
    // enough to tell neighbouring floats apart.
    info.setScanFrequency(1.0f / 3.0f);
    ScannerInfo::ResolutionMap map;
    // The second value is the resolution, 0.25 degrees given in radians; it is the one that the
    // "Angular Resolution" row shows.
    map.emplace_back(-1.0f, 0.25f * static_cast<float>(M_PI) / 180.0f);
    info.setResolutionMap(map);
    info.setBeamTilt(static_cast<float>(M_PI) / 180.0f);
    info.setApdVoltage(200);
    info.setApdReduction(0xFFFF);
    info.setTemperature(-5);
    info.setOperatingHours(1234);
    return info;
}

// The order of the members matters: they are destroyed from the last to the first, so the player
// goes before the settings it was given, and the settings go before the directory that holds their
// file.
class FrameDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A file in the temporary directory keeps stored user settings out of the tests and lets
        // each test start from defaults.
        m_settings = std::make_unique<QSettings>(m_dir.filePath("framedata.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(900, 600);
        m_viewer = new ViewerFrameData(m_settings.get(), "FrameData", m_player.get());
        m_player->addViewer(m_viewer);
        m_player->getViewerWindow(m_viewer)->resize(880, 560);
        m_player->show();
    }

    QTreeWidget* tree() const { return m_viewer->getTreeWidget(); }

    // Hands the frame to the viewer without the player's delivery in between. Pending events are
    // processed before returning, so the caller reads a settled tree.
    void show(std::initializer_list<boost::shared_ptr<Serializable>> messages)
    {
        m_viewer->newFrame(makeGuiFrame(messages), Viewer::HintNormal);
        QCoreApplication::processEvents();
    }

    // The top item showing the pair, or null.
    QTreeWidgetItem* topItem(int deviceId, const QString& type) const
    {
        // Searches by content because the position of an item depends on the current sorting. An
        // item found here stays the same one while further frames arrive, but reset() empties the
        // tree, so it has to be looked up again after that.
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tree()->topLevelItem(i);
            if (item->data(0, Qt::DisplayRole).toInt() == deviceId && item->text(2) == type) {
                return item;
            }
        }
        return nullptr;
    }

    // Also null for an empty tree and for several items, so a pair wrongly split over two items
    // fails the test instead of having its first half checked.
    QTreeWidgetItem* onlyTopItem() const { return tree()->topLevelItemCount() == 1 ? tree()->topLevelItem(0) : nullptr; }

    // Expands the whole tree and so overwrites the expansion states that some tests check; call it
    // after those checks.
    void saveShot(const QString& name)
    {
        tree()->expandAll();
        QCoreApplication::processEvents();
        m_player->grab().save(testsupport::shotPath(name));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
    ViewerFrameData* m_viewer = nullptr;
};

TEST_F(FrameDataTest, FormShowsFourColumnsAndIsAFullScreenViewer)
{
    EXPECT_EQ(m_viewer->objectName(), "FrameData");
    EXPECT_EQ(m_viewer->getViewerFlags(), 0x10u);
    EXPECT_TRUE(m_viewer->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QTreeWidgetItem* header = tree()->headerItem();
    ASSERT_EQ(tree()->columnCount(), 4);
    EXPECT_EQ(header->text(0), "Device ID");
    EXPECT_EQ(header->text(1), "Property");
    EXPECT_EQ(header->text(2), "Value");
    EXPECT_EQ(header->text(3), "Count");
    EXPECT_TRUE(tree()->isSortingEnabled());
    EXPECT_EQ(tree()->indentation(), 15);
    EXPECT_FALSE(tree()->header()->stretchLastSection());
    // The viewer says no when asked about CAN messages, but show() does not ask. Given to newFrame
    // directly they still get items, which makes them handy test messages below.
    EXPECT_FALSE(m_viewer->isInterestedInType(DataTypeCANMessage));
}

TEST_F(FrameDataTest, MessagesOfOnePairShareATopItemThatCountsAndShowsTheLast)
{
    // Two CAN IDs but one pair of device and type: the count rises to 2, while the row of 0x100
    // gives way to that of 418, which is 0x1A2 (256 + 160 + 2).
    show({frameDataCan(0x100, 2), frameDataCan(418, 2)});
    QTreeWidgetItem* item = onlyTopItem();
    ASSERT_NE(item, nullptr);
    // The ID has to be stored as a number because sorting compares the stored data; as texts, "10"
    // would come before "2".
    EXPECT_EQ(item->data(0, Qt::DisplayRole).typeId(), QMetaType::Int);
    EXPECT_EQ(item->text(0), "2");
    EXPECT_EQ(item->text(1), "CANMessage");
    EXPECT_EQ(item->text(2), "0x1002");
    EXPECT_EQ(item->text(3), "2");
    EXPECT_EQ(item->textAlignment(0) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(item->textAlignment(3) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    ASSERT_EQ(item->childCount(), 1);
    EXPECT_EQ(item->child(0)->text(2), "0x1A2 (418)");

    // Another device: its own item. A pair missing from a frame keeps its rows.
    show({frameDataCan(0x22, 5)});
    ASSERT_EQ(tree()->topLevelItemCount(), 2);
    ASSERT_NE(topItem(5, "0x1002"), nullptr);
    EXPECT_EQ(topItem(5, "0x1002")->text(3), "1");
    EXPECT_EQ(topItem(2, "0x1002")->text(3), "2");
    EXPECT_EQ(topItem(2, "0x1002")->child(0)->text(2), "0x1A2 (418)");
}

TEST_F(FrameDataTest, TypesWithoutRowsOrWithAWrongClassGetTheirTopItemOnly)
{
    auto noiseMap = boost::make_shared<SensorNoiseMap>();
    auto objects3d = boost::make_shared<Object3DList>();
    // A message that claims the vehicle-state type without being one.
    auto stray = boost::make_shared<TypedMessage<CANMessage>>(0x2809, 0x12u, CANMessage::TypeStandard, UINT8(2));
    // The ID is set to 9, yet the item is looked up under 0 below: no device ID is taken from a
    // message whose class does not match its type.
    stray->setDeviceID(9);
    show({noiseMap, objects3d, stray});

    QTreeWidgetItem* noise = topItem(0, "0x2251");
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->text(1), "SensorNoiseMap");
    EXPECT_EQ(noise->text(3), "1");
    EXPECT_EQ(noise->childCount(), 0);

    QTreeWidgetItem* list3d = topItem(0, "0x2320");
    ASSERT_NE(list3d, nullptr);
    EXPECT_EQ(list3d->text(1), "Object3DList");

    QTreeWidgetItem* vehicle = topItem(0, "0x2809");
    ASSERT_NE(vehicle, nullptr);
    EXPECT_EQ(vehicle->text(1), "VehicleStateBasic");
    EXPECT_EQ(vehicle->childCount(), 0);
    // A second mismatched message is counted on the same item and still adds no rows. The pointer
    // from the first frame remains valid because the item is reused.
    show({stray});
    EXPECT_EQ(vehicle->text(3), "2");
    EXPECT_EQ(vehicle->childCount(), 0);
}

TEST_F(FrameDataTest, NamesAndTypeTextsOfTheTopItems)
{
    EXPECT_EQ(ViewerFrameData::dataTypeName(0x2209), "ScanPointList");
    EXPECT_EQ(ViewerFrameData::dataTypeName(0x1002), "CANMessage");
    // A type without a name falls back to its hexadecimal text. That text has upper-case digits
    // and no padding, so 0x0042 becomes "0x42".
    EXPECT_EQ(ViewerFrameData::dataTypeName(0x1234), "0x1234");
    EXPECT_EQ(ViewerFrameData::dataTypeText(0x6A00), "0x6A00");
    EXPECT_EQ(ViewerFrameData::dataTypeText(0x1002), "0x1002");
    EXPECT_EQ(ViewerFrameData::dataTypeText(0x0042), "0x42");
}

TEST_F(FrameDataTest, DeviceIdsSortAsNumbersAndAUserSortStays)
{
    // The messages arrive in descending order, so the ascending result can only come from the
    // sort.
    show({frameDataCan(1, 10), frameDataCan(1, 9), frameDataCan(1, 2)});
    tree()->sortByColumn(0, Qt::AscendingOrder);
    QCoreApplication::processEvents();
    ASSERT_EQ(tree()->topLevelItemCount(), 3);
    EXPECT_EQ(tree()->topLevelItem(0)->text(0), "2");
    EXPECT_EQ(tree()->topLevelItem(1)->text(0), "9");
    EXPECT_EQ(tree()->topLevelItem(2)->text(0), "10");

    // The user sorts by name: new items and rebuilt rows take their places in
    // that order.
    tree()->sortByColumn(1, Qt::AscendingOrder);
    auto segments = boost::make_shared<SegmentList>();
    auto image = boost::make_shared<Image>();
    image->setDeviceID(1);
    // The CAN message of device 9 updates an existing item. Three CAN items, the image and the
    // segment list therefore make five, not six.
    show({segments, image, frameDataCan(7, 9)});
    EXPECT_EQ(tree()->header()->sortIndicatorSection(), 1);
    QStringList names;
    for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
        names << tree()->topLevelItem(i)->text(1);
    }
    EXPECT_EQ(names, QStringList({"CANMessage", "CANMessage", "CANMessage", "Image", "SegmentList"}));
    // Sorting by name reaches the child rows too. Without a user sort, a first segment list shows
    // "Timestamp", "Scan number" and "Number of segments" in that order.
    EXPECT_EQ(shownLabels(topItem(0, "0x2213")), QStringList({"Number of segments", "Scan number", "Timestamp"}));
}

TEST_F(FrameDataTest, ResetEmptiesTheTreeAndCountsStartAgain)
{
    show({frameDataCan(1, 2), frameDataCan(2, 2)});
    show({frameDataCan(3, 2)});
    // Two messages in the first frame and one in the second: the count runs over messages, not
    // frames.
    EXPECT_EQ(onlyTopItem()->text(3), "3");
    m_viewer->reset();
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    show({frameDataCan(4, 2), boost::make_shared<SensorNoiseMap>()});
    ASSERT_EQ(tree()->topLevelItemCount(), 2);
    EXPECT_EQ(topItem(2, "0x1002")->text(3), "1");
    EXPECT_EQ(topItem(0, "0x2251")->text(3), "1");
    // A null frame changes nothing.
    m_viewer->newFrame(ConstFramePtr(), Viewer::HintNormal);
    EXPECT_EQ(tree()->topLevelItemCount(), 2);
}

TEST_F(FrameDataTest, ScanRowsWithScannerInformation)
{
    const auto fused = frameDataScan({frameDataFrontInfo(), frameDataRearInfo()});
    show({fused});
    // Building the frame converts this scan, so the device ID is read back from the message
    // instead of being assumed to be 3.
    QTreeWidgetItem* item = topItem(fused->getDeviceID(), "0x2209");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(1), "ScanPointList");
    // Indexes 0 to 9 are the scan's own rows, and 10 and 11 are the two scanner entries; two
    // leading spaces mark a row one level deeper. Code below relies on these positions for
    // child(10) and for mid().
    const QStringList expected = {
        "Start scan angle = 57.30" + kDeg,
        "End scan angle = -57.30" + kDeg,
        "Start timestamp = 12:34:56.250000",
        "Mid timestamp = 12:34:56.270000",
        "End timestamp = 12:34:56.290000",
        "Sync timestamp = 12:34:56",
        "Timestamp = 12:34:56.270000",
        "Number of points = 3",
        "Scan number = 4711",
        "Version = " + QString::number(Scan::getVersion()),
        "Scanner Info = 0",
        "  Scan Frequency = 12.5 Hz",
        "  Mounting XYZ = (1.50 m, -0.25 m, 0.75 m)",
        "  Mounting yaw, roll, pitch = (5.73" + kDeg + ", 17.19" + kDeg + ", 11.46" + kDeg + ")",
        "  APD voltage = n/a",
        "  APD reduction = 12 V",
        "  Temperature = n/a " + kDeg + "C",
        "  Operating hours = n/a",
        "  Info = front",
        "Scanner Info = 1",
        "  Scan Frequency = 0.333333343 Hz",
        "  Angular Resolution = 0.25" + kDeg,
        "  Beam Tilt = 1.00" + kDeg,
        "  Mounting XYZ = (0.00 m, 0.00 m, 0.00 m)",
        "  Mounting yaw, roll, pitch = (0.00" + kDeg + ", 0.00" + kDeg + ", 0.00" + kDeg + ")",
        "  APD voltage = 200 V",
        "  APD reduction = n/a",
        "  Temperature = -5 " + kDeg + "C",
        "  Operating hours = 1234 h",
        "  Info = ",
    };
    // The frame turns a scan of two scanners into vehicle coordinates, which
    // changes its scan angles; they are checked on a single scan below.
    EXPECT_EQ(shownRows(item).mid(2), expected.mid(2));
    EXPECT_FALSE(item->child(10)->isExpanded());

    // The scan type keeps the order of creation and opens the first scanner
    // information from the second message on.
    show({frameDataScan({frameDataFrontInfo(), frameDataRearInfo()})});
    EXPECT_EQ(item->text(3), "2");
    EXPECT_EQ(shownRows(item).mid(2), expected.mid(2));
    EXPECT_TRUE(item->child(10)->isExpanded());
    EXPECT_FALSE(item->child(11)->isExpanded());

    // Without scanner information: the ten scan rows only.
    m_viewer->reset();
    // With no scanner information the scan is not converted, so the angles keep 57.30 and -57.30
    // and all ten rows can be compared. The old item went away with reset(), hence the fresh
    // lookup.
    show({frameDataScan({})});
    EXPECT_EQ(shownRows(tree()->topLevelItem(0)), expected.mid(0, 10));
    saveShot("framedata-scan");
}

TEST_F(FrameDataTest, OlderScanTypesAreReattachedInResultOrder)
{
    // The wrapper lets an ordinary scan claim the older type 0x2207. Its first message lists rows
    // in order of creation, starting with the scan angle; from the second on, the scan number
    // leads.
    show({frameDataScan<TypedMessage<Scan>>({frameDataFrontInfo()}, 0x2207)});
    QTreeWidgetItem* item = topItem(3, "0x2207");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(shownLabels(item).first(), "Start scan angle");
    show({frameDataScan<TypedMessage<Scan>>({frameDataFrontInfo()}, 0x2207)});
    EXPECT_EQ(shownLabels(item),
              QStringList({"Scan number", "Number of points", "Timestamp", "Start timestamp", "Mid timestamp",
                           "End timestamp", "Sync timestamp", "Start scan angle", "End scan angle", "Version",
                           "Scanner Info"}));
    // The rows of a scanner information stay with it, unexpanded.
    EXPECT_EQ(item->child(10)->childCount(), 8);
    EXPECT_FALSE(item->child(10)->isExpanded());
}

TEST_F(FrameDataTest, PointCloudRowsListEveryPoint)
{
    auto empty = boost::make_shared<PointXYZCloud>();
    show({empty});
    EXPECT_EQ(shownRows(onlyTopItem()), QStringList({"Number of Points = 0"}));

    // Makes a new message with the same content on each call, so the second show() is a refresh by
    // another message and not the same object again.
    const auto cloud = [] {
        auto c = boost::make_shared<PointXYZCloud>();
        for (int i = 0; i < 3; ++i) {
            PointXYZIf point;
            point.setXYZ(1.5f + i, -2.0f, 0.25f);
            point.setSegmentId(static_cast<UINT16>(90 + i));
            // The echo width has no place in the row text: "p[0] = [1.5,-2,0.25:90]" holds the
            // coordinates and, after the colon, the segment ID.
            point.setEchoWidth(7.5f + static_cast<float>(i));
            c->addPoint(point);
        }
        return c;
    };
    m_viewer->reset();
    show({cloud()});
    const QStringList created = {"Number of Points = 3", "p[0] = [1.5,-2,0.25:90]", "p[1] = [2.5,-2,0.25:91]",
                                 "p[2] = [3.5,-2,0.25:92]"};
    EXPECT_EQ(shownRows(onlyTopItem()), created);
    show({cloud()});
    // A refresh moves the count from the first row to the last, behind the points.
    EXPECT_EQ(shownRows(onlyTopItem()), QStringList({created[1], created[2], created[3], created[0]}));

    // A large cloud: the first 1,000 points and the number of those left out,
    // so that the frame is shown within the frame period.
    auto large = boost::make_shared<PointXYZCloud>();
    for (int i = 0; i < 10000; ++i) {
        PointXYZIf point;
        point.setXYZ(static_cast<float>(i), 0.0f, 0.0f);
        large->addPoint(point);
    }
    m_viewer->reset();
    show({large});
    QStringList rows = shownRows(onlyTopItem());
    // One count row, 1000 points and one row for the remaining 9000 make 1002. With the count in
    // front, p[999] stands at index 1000.
    ASSERT_EQ(rows.size(), 1002);
    EXPECT_EQ(rows.front(), "Number of Points = 10000");
    EXPECT_EQ(rows[1000], "p[999] = [999,0,0:0]");
    EXPECT_EQ(rows.back(), "Not listed = 9000 more");
    show({large});
    rows = shownRows(onlyTopItem());
    ASSERT_EQ(rows.size(), 1002);
    EXPECT_EQ(rows[0], "p[0] = [0,0,0:0]");
    // After the refresh the points begin at index 0, so the remainder follows at 1000 and the
    // count at 1001.
    EXPECT_EQ(rows[1000], "Not listed = 9000 more");
    EXPECT_EQ(rows.back(), "Number of Points = 10000");
}

TEST_F(FrameDataTest, SegmentObjectImageAndSensorStateRows)
{
    Scan scan;
    scan.setScanNumber(88);
    auto segments = boost::make_shared<SegmentList>();
    segments->setTimestamp(frameDataTestTime());
    // The list receives the address of a local scan, which lives until the end of the test. The
    // expected "Scan number = 88" comes from it.
    segments->setScan(&scan);

    auto objects = boost::make_shared<ObjectList>();
    objects->setDeviceID(4);
    objects->setTimestamp(frameDataTestTime(0));
    for (UINT16 id : {7, 9}) {
        Object object;
        object.setObjectId(id);
        // The objects carry .500 while the list carries a whole second, so a row that took the
        // time from the wrong level would be noticed.
        object.setTimestamp(frameDataDeviceTime(500));
        object.setAbsoluteVelocity(Point2D(1.5f, -2.25f));
        object.setCenterPoint(Point2D(10.0f, -3.333f));
        object.setClassification(Object::Car);
        object.addContourPoint(Point2D(1, 2));
        object.addContourPoint(Point2D(3, 4));
        objects->push_back(object);
    }

    auto image = boost::make_shared<Image>();
    // Four bytes cannot hold a picture of 640 x 480, so the width and height rows must come from
    // the values passed to setJPEG and not from decoding.
    const UINT8 jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    image->setJPEG(jpeg, 4, 640, 480, frameDataDeviceTime());
    image->setDeviceID(6);

    auto sensor = boost::make_shared<SensorStateInfo>();
    sensor->setDeviceID(8);
    sensor->getMeasurementList().setListName("sensor state");

    show({segments, objects, image, sensor});

    EXPECT_EQ(shownRows(topItem(0, "0x2213")),
              QStringList({"Timestamp = 12:34:56.250000", "Scan number = 88", "Number of segments = 0"}));
    // Four spaces put these rows two levels down: the objects hang below "Number of objects", and
    // their properties below each "Object ID". Both objects have the same properties apart from
    // the ID.
    const QString objectRows[] = {"    Timestamp = 12:34:56.500000", "    Velocity X = 1.50 m/s",
                                  "    Velocity Y = -2.25 m/s",       "    Center point X = 10.00 m",
                                  "    Center point Y = -3.33 m",     "    Classification = Car (5)",
                                  "    Number of Contour points = 2"};
    QStringList expectedObjects = {"Timestamp = 12:34:56", "Number of objects = 2", "  Object ID = 7"};
    for (const QString& row : objectRows) {
        expectedObjects << row;
    }
    expectedObjects << "  Object ID = 9";
    for (const QString& row : objectRows) {
        expectedObjects << row;
    }
    // Asks the list for its type, so the test does not depend on which object list type the class
    // reports.
    const QString objectType = ViewerFrameData::dataTypeText(objects->getDataType());
    EXPECT_EQ(shownRows(topItem(4, objectType)), expectedObjects);

    const QString format = QString::fromStdString(Image::formatToString(Image::JPEG));
    EXPECT_EQ(shownRows(topItem(6, "0x2403")),
              QStringList({"Timestamp = 12:34:56.250000", "Width = 640 px", "Height = 480 px", "Format = " + format}));
    EXPECT_EQ(shownRows(topItem(8, "0x7040")), QStringList({"MeasurementList = sensor state"}));

    // Refreshed: the result orders.
    show({segments, objects, image});
    // The order for object lists is the same after a refresh, and the two objects still hang below
    // the second row. For images, "Format" moves ahead of "Width" and "Height".
    EXPECT_EQ(shownLabels(topItem(4, objectType)), QStringList({"Timestamp", "Number of objects"}));
    EXPECT_EQ(topItem(4, objectType)->child(1)->childCount(), 2);
    EXPECT_EQ(shownLabels(topItem(6, "0x2403")), QStringList({"Timestamp", "Format", "Width", "Height"}));

    // An empty object list: nothing below "Number of objects".
    auto none = boost::make_shared<ObjectList>();
    none->setDeviceID(5);
    show({none});
    // A timestamp that was not set is still shown, in the text that boost prints for an invalid
    // time.
    EXPECT_EQ(shownRows(topItem(5, objectType)), QStringList({"Timestamp = not-a-date-time", "Number of objects = 0"}));
    saveShot("framedata-objects");
}

} // namespace
