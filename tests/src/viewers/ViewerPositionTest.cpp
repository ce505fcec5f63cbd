/*
 * Tests the compass widget alone and then the position viewer that feeds it. Compass tests check
 * the stored heading and its texts, and sample pixels of rendered pictures to see which way the
 * rose turned. Viewer tests hand frames with WGS84 positions to newFrame and read the labels of
 * the position widget, whose heading selector decides whether course or yaw reaches the compass,
 * with its sign reversed. The last test repeats the layout checks at several window sizes.
 */
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "QtPrinters.hpp"
#include "TextFit.hpp"

#include "viewers/CompassWidget.hpp"
#include "viewers/PositionWidget.hpp"
#include "viewers/ViewerPosition.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMdiSubWindow>
#include <QSettings>
#include <QTemporaryDir>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using testsupport::FakePlayer;
using testsupport::makeGuiFrame;
using vard::research::DeviceSpecificTime;
using vard::research::NaN_double;
using vard::research::PositionWGS84;

namespace {

const QChar kPositionTestDegree(0x00B0);
const double kPositionTestInf = std::numeric_limits<double>::infinity();
const QChar kPositionTestPlusMinus(0x00B1);

// Course (10) and yaw (30) differ, so the compass heading reveals which one was selected: 350 or
// 330. With timed set to false the time is never assigned, which lets a test see the texts for an
// invalid date and time.
boost::shared_ptr<PositionWGS84> positionFixture(vard::research::UINT8 device, double latitude = 48.5,
                                                 bool timed = true)
{
    auto position = boost::make_shared<PositionWGS84>();
    position->setDeviceID(device);
    position->setLatitudeInDeg(latitude);
    position->setLongitudeInDeg(11.25);
    position->setAltitudeInMeterMSL(3.5);
    position->setLatitudeSigmaInMeter(0.25);
    position->setLongitudeSigmaInMeter(0.5);
    position->setAltitudeSigmaInMeterMSL(1.0);
    position->setPitchAngleInDeg(1.5);
    position->setRollAngleInDeg(-2.25);
    position->setCourseAngleInDeg(10.0);
    position->setYawAngleInDeg(30.0);
    if (timed) {
        // The 500 microseconds check that the time text keeps six decimals with leading zeros:
        // 09:10:11.000500.
        position->setDeviceSpecificTime(DeviceSpecificTime(
            boost::posix_time::microseconds(0),
            boost::posix_time::ptime(boost::gregorian::date(2023, 7, 8),
                                     boost::posix_time::time_duration(9, 10, 11) + boost::posix_time::microseconds(500))));
    }
    return position;
}

// The number of pixels that differ between two pictures of the same size.
int differingPixels(const QImage& a, const QImage& b)
{
    // Both loops run over the size of the first picture, so the second must not be smaller.
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return count;
}

TEST(CompassTest, HeadingTextsAndStoredValues)
{
    // A negative heading gets one full turn added, and no more: -30 becomes 330, but -400 becomes
    // -40 and -360.4 becomes -0.4. The text drops the decimals instead of rounding, so 359.9 reads
    // 359, and -0.4 reads 0 without a minus sign. NaN and the infinities are stored as they are,
    // show dashes and have an empty deviation text.
    const struct {
        double heading;
        double deviation;
        double stored;
        QString headingText;
        QString deviationText;
    } cases[] = {
        {-30.0, 2.0, 330.0, QStringLiteral(" 330%1").arg(kPositionTestDegree),
         QStringLiteral("%1 2.00 %2").arg(kPositionTestPlusMinus).arg(kPositionTestDegree)},
        {359.9, 0.5, 359.9, QStringLiteral(" 359%1").arg(kPositionTestDegree),
         QStringLiteral("%1 0.50 %2").arg(kPositionTestPlusMinus).arg(kPositionTestDegree)},
        {-400.0, 1.0, -40.0, QStringLiteral(" -40%1").arg(kPositionTestDegree),
         QStringLiteral("%1 1.00 %2").arg(kPositionTestPlusMinus).arg(kPositionTestDegree)},
        {NaN_double, NaN_double, NaN_double, QStringLiteral(" ---%1").arg(kPositionTestDegree), QString()},
        // An infinite heading is no direction either, and never an integer.
        {kPositionTestInf, 1.0, kPositionTestInf, QStringLiteral(" ---%1").arg(kPositionTestDegree), QString()},
        {-kPositionTestInf, 1.0, -kPositionTestInf, QStringLiteral(" ---%1").arg(kPositionTestDegree), QString()},
        {-360.4, 0.0, -0.4, QStringLiteral(" 0%1").arg(kPositionTestDegree),
         QStringLiteral("%1 0.00 %2").arg(kPositionTestPlusMinus).arg(kPositionTestDegree)},
    };
    CompassWidget compass;
    for (const auto& c : cases) {
        compass.setHeading(c.heading, c.deviation);
        // Each kind of number needs its own comparison: NaN is unequal even to itself, and the
        // difference of two infinities is NaN, which is no distance to test against a tolerance.
        if (std::isnan(c.stored)) {
            EXPECT_TRUE(std::isnan(compass.getHeading()));
        } else if (std::isinf(c.stored)) {
            EXPECT_EQ(compass.getHeading(), c.stored);
        } else {
            EXPECT_NEAR(compass.getHeading(), c.stored, 1e-9);
        }
        EXPECT_EQ(compass.headingText(), c.headingText) << c.heading;
        EXPECT_EQ(compass.deviationText(), c.deviationText) << c.heading;
    }
}

TEST(CompassTest, RoseTurnsWithTheHeading)
{
    CompassWidget compass;
    // Lets the widget be laid out and rendered without a window appearing on the screen.
    compass.setAttribute(Qt::WA_DontShowOnScreen);
    compass.resize(compass.sizeHint());
    // The pixel positions below are fixed for a 150 x 150 picture, so a different size hint has to
    // stop the test before they are used.
    ASSERT_EQ(compass.sizeHint(), QSize(150, 150));
    compass.setHeading(NaN_double, NaN_double);
    const QImage unturned = compass.grab().toImage();
    compass.setHeading(0.0, 0.0);
    const QImage north = compass.grab().toImage();
    compass.setHeading(-30.0, 2.0);
    const QImage turned = compass.grab().toImage();
    turned.save(testsupport::shotPath(QStringLiteral("compass-330")));
    unturned.save(testsupport::shotPath(QStringLiteral("compass-nan")));
    // The red needle of the rose points north at 0 and turns away at 330:
    // at 330 the rose is turned counter-clockwise by 330 degrees, so north
    // lies 30 degrees clockwise of up.
    auto isRed = [](QRgb p) { return qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90; };
    // This point lies about 20 pixels above the centre at 74.5, on the needle when it points
    // straight up.
    const QPoint needleUp(75, 55);
    EXPECT_TRUE(isRed(north.pixel(needleUp)));
    EXPECT_FALSE(isRed(turned.pixel(needleUp)));
    const double angle = 30.0 * 3.14159265358979323846 / 180.0;
    // The same distance of 20 pixels from the centre, but 30 degrees clockwise: x = 74.5 + 10 =
    // 84.5 and y = 74.5 - 17.3 = 57.2, which truncate to (84, 57). The cosine is subtracted
    // because y grows downwards in a picture.
    const QPoint needleTurned(static_cast<int>(74.5 + 20.0 * std::sin(angle)),
                              static_cast<int>(74.5 - 20.0 * std::cos(angle)));
    EXPECT_TRUE(isRed(turned.pixel(needleTurned))) << needleTurned.x() << "," << needleTurned.y();
    EXPECT_GT(differingPixels(north, turned), 500);
    // An infinite heading leaves the rose as it is without a heading.
    compass.setHeading(kPositionTestInf, 1.0);
    EXPECT_EQ(differingPixels(unturned, compass.grab().toImage()), 0);
    // The fixed marker stays at the top in every picture.
    EXPECT_TRUE(isRed(turned.pixel(75, 36)));
}

class PositionViewTest : public ::testing::Test
{
protected:
    // Builds settings, player and viewer in that order, since each receives the one before it. The
    // viewer goes into one of the player's windows, so m_viewer is a plain pointer that is valid
    // as long as m_player is.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("position.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(800, 700);
        m_player->show();
        m_viewer = new ViewerPosition(m_settings.get(), "WGS84 Position", m_player.get());
        m_player->addViewer(m_viewer);
    }

    QString value(PositionWidget::Field f) const { return m_viewer->getPositionWidget()->valueLabel(f)->text(); }
    QString deviation(PositionWidget::Deviation d) const
    {
        return m_viewer->getPositionWidget()->deviationLabel(d)->text();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
    ViewerPosition* m_viewer = nullptr;
};

TEST_F(PositionViewTest, FieldsAreFormattedAsSpecified)
{
    // The viewer is called directly here, without going through the player's current frame.
    m_viewer->newFrame(makeGuiFrame({positionFixture(7)}), Viewer::HintNormal);
    EXPECT_EQ(value(PositionWidget::DeviceId), QStringLiteral("7"));
    EXPECT_EQ(value(PositionWidget::Date), QStringLiteral("2023-07-08"));
    EXPECT_EQ(value(PositionWidget::Time), QStringLiteral("09:10:11.000500"));
    EXPECT_EQ(value(PositionWidget::Latitude), QStringLiteral("48.50000000 %1").arg(kPositionTestDegree));
    EXPECT_EQ(value(PositionWidget::Longitude), QStringLiteral("11.25000000 %1").arg(kPositionTestDegree));
    EXPECT_EQ(deviation(PositionWidget::LatitudeSigma), QStringLiteral("%1 0.25 m").arg(kPositionTestPlusMinus));
    // The leading space belongs to the expected text, unlike the angles, which start with their
    // first digit or sign.
    EXPECT_EQ(value(PositionWidget::Altitude), QStringLiteral(" 3.50 m"));
    EXPECT_EQ(value(PositionWidget::Pitch), QStringLiteral("1.50 %1").arg(kPositionTestDegree));
    EXPECT_EQ(value(PositionWidget::Roll), QStringLiteral("-2.25 %1").arg(kPositionTestDegree));
    // Course selected: the compass gets the negated course angle.
    EXPECT_DOUBLE_EQ(m_viewer->getPositionWidget()->getCompass()->getHeading(), 350.0);
    m_player->getViewerWindow(m_viewer)->resize(360, 520);
    m_viewer->grab().save(testsupport::shotPath(QStringLiteral("position")));
}

TEST_F(PositionViewTest, InvalidTimeTextsAndYawSelection)
{
    // Index 1 selects yaw. It is chosen before the first frame, so the heading checked at the end
    // does not depend on a switch while data is shown.
    m_viewer->getPositionWidget()->getHeadingSelector()->setCurrentIndex(1);
    m_viewer->newFrame(makeGuiFrame({positionFixture(7, 48.5, false)}), Viewer::HintNormal);
    // A time never set names itself; numbers never set show the dash, no
    // "nan".
    const QString notSet(QChar(0x2013));
    EXPECT_EQ(value(PositionWidget::Date), QStringLiteral("<not_a_date>"));
    EXPECT_EQ(value(PositionWidget::Time), QStringLiteral("not-a-date-time"));
    EXPECT_EQ(value(PositionWidget::Latitude), QStringLiteral("48.50000000 %1").arg(kPositionTestDegree));
    auto unset = positionFixture(7, 48.5, false);
    // Only some of the numbers are made NaN; roll keeps its value, which shows that one unknown
    // field does not blank its neighbours.
    unset->setPitchAngleInDeg(NaN_double);
    unset->setAltitudeInMeterMSL(NaN_double);
    unset->setRollAngleSigmaInRad(NaN_double);
    m_viewer->newFrame(makeGuiFrame({unset}), Viewer::HintNormal);
    EXPECT_EQ(value(PositionWidget::Pitch), notSet);
    EXPECT_EQ(value(PositionWidget::Altitude), notSet);
    EXPECT_EQ(deviation(PositionWidget::RollSigma), notSet);
    EXPECT_EQ(value(PositionWidget::Roll), QStringLiteral("-2.25 %1").arg(kPositionTestDegree));
    // Yaw 30 goes to the compass as -30, which it shows as 330.
    EXPECT_DOUBLE_EQ(m_viewer->getPositionWidget()->getCompass()->getHeading(), 330.0);
}

TEST_F(PositionViewTest, OnlyTheActiveDeviceAndTheLastPositionShow)
{
    // Three positions in one frame, two of them from device 3. The latitude shown is 30, from the
    // last entry, and not the 10 that device 3 sent first. Device 4 is still recorded among the
    // seen IDs even though its 20 is not what ends up in the field.
    m_viewer->newFrame(makeGuiFrame({positionFixture(3, 10.0), positionFixture(4, 20.0), positionFixture(3, 30.0)}),
                       Viewer::HintNormal);
    EXPECT_EQ(value(PositionWidget::Latitude), QStringLiteral("30.00000000 %1").arg(kPositionTestDegree));
    EXPECT_EQ(m_viewer->getSeenDeviceIDs(), (Viewer::DeviceIdSet{3, 4}));
    // A null frame and a frame without positions change nothing.
    m_viewer->newFrame(ConstFramePtr(), Viewer::HintNormal);
    m_viewer->newFrame(makeGuiFrame({}), Viewer::HintNormal);
    EXPECT_EQ(value(PositionWidget::Latitude), QStringLiteral("30.00000000 %1").arg(kPositionTestDegree));
}

TEST_F(PositionViewTest, ResetClearsFieldsAndForgetsDevices)
{
    m_viewer->newFrame(makeGuiFrame({positionFixture(3)}), Viewer::HintNormal);
    // Reset has to clear the compass and the set of seen devices as well as the texts. The
    // deviation labels become empty instead of showing hyphens.
    m_viewer->reset();
    EXPECT_EQ(value(PositionWidget::Latitude), QStringLiteral("---"));
    EXPECT_EQ(value(PositionWidget::DeviceId), QStringLiteral("---"));
    EXPECT_TRUE(deviation(PositionWidget::LatitudeSigma).isEmpty());
    EXPECT_TRUE(std::isnan(m_viewer->getPositionWidget()->getCompass()->getHeading()));
    EXPECT_TRUE(m_viewer->getSeenDeviceIDs().empty());
    // Device 3 was shown before the reset. That device 9 now appears at once shows that the
    // earlier device no longer holds the display.
    m_viewer->newFrame(makeGuiFrame({positionFixture(9)}), Viewer::HintNormal);
    EXPECT_EQ(value(PositionWidget::DeviceId), QStringLiteral("9"));
}

} // namespace

namespace {

TEST_F(PositionViewTest, TextsFitAndNeverOverlapInTheSmallWindowOfAFirstStart)
{
    // The fields are filled first so that the layout is judged with real texts, such as latitudes
    // with eight decimals, and not with short placeholders.
    m_viewer->newFrame(makeGuiFrame({positionFixture(7)}), Viewer::HintNormal);
    QMdiSubWindow* window = m_player->getViewerWindow(m_viewer);
    ASSERT_NE(window, nullptr);
    for (const QSize size : {QSize(316, 205), QSize(260, 300), QSize(420, 560)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->setGeometry(QRect(QPoint(0, 0), size));
        // The new window size reaches the inner widgets through Qt's event loop, so all geometry
        // has to be read after this call.
        QCoreApplication::processEvents();
        PositionWidget* fields = m_viewer->getPositionWidget();
        // The texts found are joined and compared with an empty string, so a failure prints the
        // offending labels and not just a count.
        EXPECT_EQ(testsupport::cutTexts(fields).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(testsupport::overlappingTexts(fields).join(QLatin1Char('\n')).toStdString(), "");
        // The compass and the heading selector keep their room below the
        // fields.
        const QRect compass = fields->getCompass()->geometry();
        // geometry() is relative to the parent widget. Comparing these rectangles with each other
        // and with the roll label works only while all of them have the same parent.
        const QRect selector = fields->getHeadingSelector()->geometry();
        EXPECT_GE(compass.height(), fields->getCompass()->minimumHeight());
        EXPECT_FALSE(compass.intersects(selector));
        EXPECT_GE(compass.top(), fields->valueLabel(PositionWidget::Roll)->geometry().bottom());
        // The picture is saved for looking at and is not compared with anything; the size in its
        // name keeps the three runs from overwriting each other.
        m_player->grab().save(
            testsupport::shotPath(QStringLiteral("position-%1x%2").arg(size.width()).arg(size.height())));
    }
}

} // namespace
