/*
 * Checks the table that lists one object's properties as text in the chosen units. Frames holding
 * nearly identical objects go through a fake player, which passes them to the viewer it hosts; the
 * tests then read the table cells, the class label and the class picture. Selection comes from a
 * click on the player or from an ID typed into the viewer, and units come from shared settings
 * plus a check box. Settings must exist before the player, and the player before a viewer, since
 * each is handed to the next.
 */
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "QtPrinters.hpp"

#include "viewers/ViewerObjectWithUnits.hpp"

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"
#include "ShotFile.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

using testsupport::FakePlayer;
using testsupport::makeGuiFrame;
using vard::research::DeviceSpecificTime;
using vard::research::Object;
using vard::research::ObjectList;
using vard::research::Point2D;
using vard::research::Polygon2D;

namespace {

Object inspectorObject(vard::research::UINT16 id)
{
    Object object;
    object.setObjectId(id);
    object.setClassification(Object::Car);
    object.setTimestamp(DeviceSpecificTime(
        boost::posix_time::microseconds(10),
        boost::posix_time::ptime(boost::gregorian::date(2020, 5, 6), boost::posix_time::hours(12))));
    object.setObjectHeight(1.0f);
    object.setAbsoluteVelocity(Point2D(3.0f, 4.0f));
    object.setCourseAngle(0.5f);
    object.addContourPoint(Point2D(1, 2));
    object.addContourPoint(Point2D(3, 4));
    return object;
}

// Puts the objects into a single list in the order of the IDs. An ID left out is how a test makes
// the selected object disappear from a frame.
ConstFramePtr inspectorFrame(std::initializer_list<vard::research::UINT16> ids)
{
    auto list = boost::make_shared<ObjectList>();
    for (auto id : ids) {
        list->push_back(inspectorObject(id));
    }
    return makeGuiFrame({list});
}

class ObjectInspectorTest : public ::testing::Test
{
protected:
    // The setup lives here and not in a constructor because a failed ASSERT can end SetUp early.
    // The settings are created before the player, which keeps a pointer to them.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("inspector.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(700, 800);
        m_player->show();
    }

    ViewerObjectWithUnits* open()
    {
        // The viewer is handed to the player's window and never deleted by the tests. The returned
        // pointer is therefore good only while m_player lives.
        auto* viewer = new ViewerObjectWithUnits(m_settings.get(), "Object Inspector", m_player.get());
        m_player->addViewer(viewer)->resize(520, 760);
        return viewer;
    }

    // Returns the first row whose name matches. "Closest Point" names two rows, 8 and 18, so the
    // second can only be reached by its row number. A missing label gives a telling text instead
    // of a null item, so the failed comparison says which row was sought.
    static QString value(const ViewerObjectWithUnits* viewer, const QString& label)
    {
        const QTableWidget* table = viewer->getTable();
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->text() == label) {
                return table->item(row, 1)->text();
            }
        }
        return "<no row " + label + ">";
    }

    // The value column in row order, so that a test can count a text over the whole table or
    // compare two complete fillings.
    static QStringList values(const ViewerObjectWithUnits* viewer)
    {
        QStringList texts;
        for (int row = 0; row < viewer->getTable()->rowCount(); ++row) {
            texts << viewer->getTable()->item(row, 1)->text();
        }
        return texts;
    }

    // Writing to QSettings notifies nobody, so the viewer has to be told through its slot before
    // the new units take effect.
    void setUnits(ViewerObjectWithUnits* viewer, const QString& units)
    {
        m_settings->setValue("units", units);
        viewer->sl_settingsUpdated(m_settings.get());
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
};

TEST_F(ObjectInspectorTest, FormatsInTheChosenUnits)
{
    ViewerObjectWithUnits* viewer = open();
    const Point2D velocity(3, 4);
    Polygon2D contour;
    contour.push_back(Point2D(1, 2));
    contour.push_back(Point2D(3, 4));
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // The upper-case spelling must work like the lower-case one used elsewhere. Imperial affects
    // lengths and speeds only among the values checked here: angles stay in rad and masses in kg.
    // The second argument limits the significant digits, so 5 m/s with 4 digits gives 11.18 mph.
    setUnits(viewer, "IMPERIAL");
    EXPECT_EQ(viewer->getUnitSystem(), 1);
    EXPECT_EQ(viewer->lengthToString(1.0f, 6), "3.28084 ft");
    EXPECT_EQ(viewer->velocityToString(velocity, 4), "11.18 mph");
    EXPECT_EQ(viewer->angleToString(1.0f, 4), "1 rad");
    EXPECT_EQ(viewer->massToString(1500.0f, 6), "1500 kg");

    // An unknown unit name must behave exactly like metric, so both names run through the same
    // expectations.
    for (const char* metric : {"metric", "furlong"}) {
        SCOPED_TRACE(metric);
        setUnits(viewer, metric);
        EXPECT_EQ(viewer->getUnitSystem(), 0);
        EXPECT_EQ(viewer->velocityToString(velocity, 4), "18 km/h");
        EXPECT_EQ(viewer->angleToString(0.5f, 4), "28.65 deg");
        EXPECT_EQ(viewer->pointsToString(contour, 6), "(1 m, 2 m) (3 m, 4 m) ");
        EXPECT_EQ(viewer->pointsToString(Polygon2D(), 6), "");
        // One NaN component is enough to make a speed unknown, whichever of the two it is, hence
        // the check in both positions.
        EXPECT_EQ(viewer->velocityToString(Point2D(nan, 1), 4), "--");
        EXPECT_EQ(viewer->velocityToString(Point2D(1, nan), 4), "--");
        EXPECT_EQ(viewer->velocityNumberToString(nan, 4), "--");
        EXPECT_EQ(viewer->massToString(2.5f, 6), "2.5 kg");
    }

    // Internal units take precedence over the chosen system. The last name set was "furlong",
    // which counts as metric, yet speeds now stay in m/s and angles in rad.
    m_settings->setValue("viewerObjectWithUnits/useInternalUnits", 1);
    viewer->sl_settingsUpdated(m_settings.get());
    EXPECT_TRUE(viewer->getInternalUnitsBox()->isChecked());
    EXPECT_EQ(viewer->lengthToString(1.0f, 6), "1 m");
    EXPECT_EQ(viewer->angleToString(0.5f, 4), "0.5 rad");
    EXPECT_EQ(viewer->velocityToString(velocity, 4), "5 m/s");
}

TEST_F(ObjectInspectorTest, FollowsTheClickedObjectFrameByFrame)
{
    ViewerObjectWithUnits* viewer = open();
    ASSERT_EQ(viewer->getTable()->rowCount(), 30);
    EXPECT_EQ(viewer->getTable()->columnCount(), 2);
    EXPECT_EQ(viewer->getTable()->horizontalHeaderItem(0)->text(), "Name");
    EXPECT_EQ(viewer->getTable()->horizontalHeaderItem(1)->text(), "Value");
    EXPECT_EQ(viewer->getTable()->item(8, 0)->text(), "Closest Point");
    EXPECT_EQ(viewer->getTable()->item(18, 0)->text(), "Closest Point");
    EXPECT_FALSE(viewer->getTable()->item(0, 1)->flags().testFlag(Qt::ItemIsEditable));
    // Nothing chosen yet.
    EXPECT_EQ(viewer->getClassNameLabel()->text(), "none");
    EXPECT_EQ(viewer->getClassPicturePath(), ":/Resources/new/object_unknown2.png");

    // The frame arrives before the click, so the click itself has to fill the table from the
    // current frame without waiting for the next one.
    m_player->deliverFrame(inspectorFrame({3, 7}));
    m_player->objectClicked(7);
    EXPECT_EQ(viewer->getObjectId(), 7);
    EXPECT_EQ(viewer->getIdField()->text(), "7");
    EXPECT_EQ(viewer->getClassNameLabel()->text(), "Car");
    EXPECT_EQ(viewer->getClassPicturePath(), ":/Resources/new/object_car2.png");
    EXPECT_FALSE(viewer->getClassPicture()->pixmap().isNull());
    EXPECT_TRUE(viewer->getClassNameLabel()->isEnabled());
    EXPECT_TRUE(viewer->getClassPicture()->isEnabled());
    EXPECT_EQ(value(viewer, "Object Id"), "7");
    // The row shows the absolute part of the timestamp; the 10 microsecond device part does not
    // appear.
    EXPECT_EQ(value(viewer, "Timestamp"), "2020-05-06T12:00:00");
    EXPECT_EQ(value(viewer, "Object Height"), "1 m");
    EXPECT_EQ(value(viewer, "Abs. Velocity"), "18 km/h");
    EXPECT_EQ(value(viewer, "Course Angle"), "28.65 deg");
    EXPECT_EQ(value(viewer, "Contour Points"), "(1 m, 2 m) (3 m, 4 m) ");
    EXPECT_EQ(values(viewer).count("object invisible"), 0);
    EXPECT_EQ(values(viewer).count(""), 0);
    // Kept as the reference for the later steps, which must either bring back exactly these texts
    // or leave them untouched.
    const QStringList shownFor7 = values(viewer);
    QCoreApplication::processEvents();
    m_player->grab().save(testsupport::shotPath(QStringLiteral("objectinspector")));

    // The next frame without object 7: every value invisible, class greyed
    // with its old contents.
    m_player->deliverFrame(inspectorFrame({3}));
    EXPECT_EQ(values(viewer).count("object invisible"), 30);
    EXPECT_EQ(viewer->getClassNameLabel()->text(), "Car");
    EXPECT_FALSE(viewer->getClassNameLabel()->isEnabled());
    EXPECT_FALSE(viewer->getClassPicture()->isEnabled());
    QCoreApplication::processEvents();
    m_player->grab().save(testsupport::shotPath(QStringLiteral("objectinspector-invisible")));

    // Back in the frame; then typed IDs: letters change nothing, 0 shows "none"
    // and keeps the values.
    m_player->deliverFrame(inspectorFrame({7}));
    EXPECT_EQ(values(viewer), shownFor7);
    viewer->getIdField()->setText("abc");
    // Setting the text from code does not count as an entry by the user. The Return key is what
    // makes the viewer take the ID over.
    QTest::keyClick(viewer->getIdField(), Qt::Key_Return);
    EXPECT_EQ(viewer->getObjectId(), 7);
    EXPECT_EQ(viewer->getClassNameLabel()->text(), "Car");
    viewer->getIdField()->setText("0");
    QTest::keyClick(viewer->getIdField(), Qt::Key_Return);
    EXPECT_EQ(viewer->getObjectId(), 0);
    EXPECT_EQ(viewer->getClassNameLabel()->text(), "none");
    EXPECT_EQ(viewer->getClassPicturePath(), ":/Resources/new/object_unknown2.png");
    EXPECT_EQ(values(viewer), shownFor7);
    // A typed ID is followed like a click; a null frame is ignored.
    viewer->getIdField()->setText("3");
    QTest::keyClick(viewer->getIdField(), Qt::Key_Return);
    EXPECT_EQ(viewer->getObjectId(), 3);
    // The current frame holds only object 7, so the typed ID 3 turns all 30 rows invisible at
    // once. Its values appear with the next frame that contains it.
    EXPECT_EQ(values(viewer).count("object invisible"), 30);
    m_player->deliverFrame(inspectorFrame({3}));
    EXPECT_EQ(value(viewer, "Object Id"), "3");
    viewer->newFrame(ConstFramePtr(), Viewer::HintNormal);
    EXPECT_EQ(value(viewer, "Object Id"), "3");
}

TEST_F(ObjectInspectorTest, InternalUnitsBoxWritesTheSettingAndSwitchesAtOnce)
{
    m_settings->setValue("units", "imperial");
    // Both the selection and the frame are in place before the viewer is created, so its first
    // fill has to fetch them from the player.
    m_player->objectClicked(7);
    m_player->deliverFrame(inspectorFrame({7}));
    // Opened while imperial: imperial from the first fill.
    ViewerObjectWithUnits* viewer = open();
    EXPECT_EQ(viewer->getObjectId(), 7);
    EXPECT_EQ(value(viewer, "Object Height"), "3.28084 ft");
    EXPECT_EQ(value(viewer, "Course Angle"), "0.5 rad");

    // No frame is delivered after either click. The changed texts show that the box refills the
    // table itself, and that internal units override imperial while it is checked.
    viewer->getInternalUnitsBox()->click();
    EXPECT_TRUE(viewer->isUsingInternalUnits());
    EXPECT_EQ(m_settings->value("viewerObjectWithUnits/useInternalUnits").toInt(), 1);
    EXPECT_EQ(value(viewer, "Object Height"), "1 m");
    EXPECT_EQ(value(viewer, "Abs. Velocity"), "5 m/s");

    viewer->getInternalUnitsBox()->click();
    EXPECT_FALSE(viewer->isUsingInternalUnits());
    EXPECT_EQ(m_settings->value("viewerObjectWithUnits/useInternalUnits").toInt(), 0);
    EXPECT_EQ(value(viewer, "Object Height"), "3.28084 ft");
    EXPECT_EQ(value(viewer, "Abs. Velocity"), "11.18 mph");
}

TEST_F(ObjectInspectorTest, ColumnWidthsComeBackFromTheSettings)
{
    ViewerObjectWithUnits* first = open();
    // Read before the widths are changed, because the third viewer is expected to fall back to
    // this value.
    const int defaultWidth = first->getTable()->columnWidth(1);
    first->getTable()->setColumnWidth(0, 120);
    first->getTable()->setColumnWidth(1, 300);
    first->saveGui();
    m_settings->sync();

    QSettings reread(m_settings->fileName(), QSettings::IniFormat);
    // beginReadArray returns the stored number of entries, one for each of the two columns. It
    // must be paired with endArray, or later keys would be looked up inside the array.
    const int size = reread.beginReadArray("viewerObjectWithUnits/tableColumns");
    EXPECT_EQ(size, 2);
    reread.endArray();

    ViewerObjectWithUnits* second = open();
    EXPECT_EQ(second->getTable()->columnWidth(0), 120);
    EXPECT_EQ(second->getTable()->columnWidth(1), 300);

    // An entry without a width ends the restoring.
    m_settings->remove("viewerObjectWithUnits/tableColumns");
    m_settings->beginWriteArray("viewerObjectWithUnits/tableColumns");
    m_settings->setArrayIndex(0);
    m_settings->setValue("width", 150);
    m_settings->setArrayIndex(1);
    m_settings->setValue("other", 1);
    m_settings->endArray();
    ViewerObjectWithUnits* third = open();
    EXPECT_EQ(third->getTable()->columnWidth(0), 150);
    EXPECT_EQ(third->getTable()->columnWidth(1), defaultWidth);
}

TEST_F(ObjectInspectorTest, AFailingFormatterShowsItsMessageAndTheOthersAreFilled)
{
    m_player->objectClicked(7);
    ViewerObjectWithUnits* viewer = open();
    // The two exceptions come from different branches below std::exception, a logic error and a
    // runtime error, and both must end up as text in their own cell. With the 30 built-in rows the
    // table then has 32.
    viewer->registerRow("Broken", [](const Object&) -> QString { throw std::out_of_range("index 9 of 2"); });
    viewer->registerRow("Also broken", [](const Object&) -> QString { throw std::runtime_error("bad value"); });
    EXPECT_EQ(viewer->getTable()->rowCount(), 32);
    m_player->deliverFrame(inspectorFrame({7}));
    EXPECT_EQ(value(viewer, "Broken"), "index 9 of 2");
    EXPECT_EQ(value(viewer, "Also broken"), "bad value");
    EXPECT_EQ(value(viewer, "Object Id"), "7");
    // The fixture object never sets a duration, so this checks that an ordinary row with a default
    // value is still filled.
    EXPECT_EQ(value(viewer, "Total Duration"), "0");
}

TEST_F(ObjectInspectorTest, ClassPictures)
{
    // The function returns a C string, so the contents are compared and not the pointers. Bike has
    // no picture of its own here and shares the one for unknown objects.
    EXPECT_STREQ(objectClassToPixmapFile(Object::Pedestrian), ":/Resources/new/object_ped2.png");
    EXPECT_STREQ(objectClassToPixmapFile(Object::Car), ":/Resources/new/object_car2.png");
    EXPECT_STREQ(objectClassToPixmapFile(Object::Truck), ":/Resources/new/object_truck2.png");
    EXPECT_STREQ(objectClassToPixmapFile(Object::Bike), ":/Resources/new/object_unknown2.png");
    open(); // registers the resources
    for (const char* path : {":/Resources/new/object_ped2.png", ":/Resources/new/object_car2.png",
                             ":/Resources/new/object_truck2.png", ":/Resources/new/object_unknown2.png"}) {
        SCOPED_TRACE(path);
        const QImage picture(path);
        // A path that cannot be loaded gives a null image of size 0 x 0, so the size check also
        // covers a missing resource.
        EXPECT_EQ(picture.size(), QSize(48, 48));
    }
}

} // namespace
