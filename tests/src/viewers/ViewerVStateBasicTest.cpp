/*
 * Checks how the vehicle state viewer turns successive states into the texts, units and colours of
 * its table. Each test opens a viewer inside a FakePlayer, hands it frames through newFrame and
 * reads the labels of its VehicleWidget. Values appear only once a state has a usable predecessor,
 * so the tests feed a baseline state first, and again after a reset. Units come from the settings
 * and must be set before the viewer is opened. The last test resizes the window and looks for cut
 * or overlapping texts.
 */
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "QtPrinters.hpp"
#include "TextFit.hpp"

#include "viewers/VehicleWidget.hpp"
#include "viewers/ViewerVStateBasic.hpp"

#include "research/measurements/VehicleStateBasic.hpp"
#include "ShotFile.hpp"

#include <QLabel>
#include <QMdiSubWindow>
#include <QPalette>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using testsupport::FakePlayer;
using testsupport::makeGuiFrame;
using vard::research::VehicleStateBasic;

namespace {

// The tests give courses in degrees while the state takes radians: 179 becomes about 3.124.
constexpr double kVehicleDegToRad = 3.14159265358979323846 / 180.0;

// The date is arbitrary, as the tests look at differences only: vehicleTime(100) minus
// vehicleTime(0) is the 100.000 shown as DeltaT.
boost::posix_time::ptime vehicleTime(int milliseconds)
{
    return boost::posix_time::ptime(boost::gregorian::date(2022, 6, 1), boost::posix_time::hours(10)) +
           boost::posix_time::milliseconds(milliseconds);
}

// The defaults lead to known texts: position 1, 2, 3, a velocity of 10 m/s shown as 36.0 km/h, and
// a last argument of 0.5 that shows up as AccelerationY. Tests override just what they are about.
boost::shared_ptr<VehicleStateBasic> vehicleState(int milliseconds, double courseDeg = 0.0, float velocity = 10.0f,
                                                  vard::research::UINT16 bpa = 0, vard::research::UINT8 device = 1)
{
    auto state = boost::make_shared<VehicleStateBasic>(device, 0);
    state->set(vehicleTime(milliseconds), 1.0, 2.0, 3.0, static_cast<float>(courseDeg * kVehicleDegToRad), velocity,
               0.0f, 0.0f, 0.5f);
    state->setBlindPredictionAge(bpa);
    return state;
}

class VehicleStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("vehicle.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(800, 600);
        m_player->show();
    }

    // Every call creates another viewer and hands it to the player, whose getViewerWindow() finds
    // its window afterwards. The unit system is already fixed on return.
    ViewerVStateBasic* open()
    {
        auto* viewer = new ViewerVStateBasic(m_settings.get(), "Vehicle Status", m_player.get());
        m_player->addViewer(viewer);
        return viewer;
    }

    // Gives the text as displayed, so an empty value reads as a dash and not as an empty string.
    static QString value(ViewerVStateBasic* viewer, VehicleWidget::Value v)
    {
        return viewer->getVehicleWidget()->valueLabel(v)->text();
    }

    // The declaration order keeps the directory and the settings alive until the player, destroyed
    // first, is gone.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
};

TEST_F(VehicleStateTest, FirstStateOnlyStoredThenValuesWithDifferences)
{
    ViewerVStateBasic* viewer = open();
    const QString dash(QChar(0x2014));
    // The first state serves as predecessor only. Even the velocity, which needs no difference,
    // stays a dash.
    viewer->newFrame(makeGuiFrame({vehicleState(0, 179.0)}), Viewer::HintNormal);
    EXPECT_EQ(value(viewer, VehicleWidget::Velocity), dash);
    EXPECT_EQ(value(viewer, VehicleWidget::DeltaT), dash);
    viewer->newFrame(makeGuiFrame({vehicleState(100, -179.0)}), Viewer::HintNormal);
    // 10 m/s * 3.6 = 36.0 km/h.
    EXPECT_EQ(value(viewer, VehicleWidget::Velocity), QStringLiteral("36.0"));
    EXPECT_EQ(viewer->getVehicleWidget()->velocityUnitLabel()->text(), QStringLiteral("km/h"));
    EXPECT_EQ(value(viewer, VehicleWidget::DeltaT), QStringLiteral("100.000"));
    EXPECT_EQ(value(viewer, VehicleWidget::X), QStringLiteral("1.000"));
    EXPECT_EQ(value(viewer, VehicleWidget::Z), QStringLiteral("3.000"));
    EXPECT_EQ(value(viewer, VehicleWidget::AccelerationY), QStringLiteral("0.500"));
    // The course difference is normalised: about 2 degrees, not -358.
    const double deltaYaw = value(viewer, VehicleWidget::DeltaYaw).toDouble();
    EXPECT_NEAR(deltaYaw, 2.0, 0.01);
    // Values without a source keep their dashes.
    EXPECT_EQ(value(viewer, VehicleWidget::AccelerationX), dash);
    EXPECT_EQ(value(viewer, VehicleWidget::PitchRate), dash);
    // The picture is for looking at; whether it could be saved is not checked.
    viewer->grab().save(testsupport::shotPath(QStringLiteral("vehicle-state")));
}

TEST_F(VehicleStateTest, UnitSettingIgnoresCase)
{
    // "si" and the missing key, written as nullptr, show that metric is the fallback for unknown
    // and absent values.
    const struct {
        const char* units;
        bool metric;
    } cases[] = {{"IMPERIAL", false}, {"Imperial", false}, {"metric", true}, {"si", true}, {nullptr, true}};
    for (const auto& c : cases) {
        if (c.units != nullptr) {
            m_settings->setValue("units", c.units);
        } else {
            // The settings object is shared by all cases, so without the removal the previous "si"
            // would still be there and the missing key would go untested.
            m_settings->remove("units");
        }
        // Each case needs a new viewer, as the unit system is checked straight after opening,
        // before any frame arrives.
        ViewerVStateBasic* viewer = open();
        VehicleWidget* widget = viewer->getVehicleWidget();
        EXPECT_EQ(widget->isMetric(), c.metric) << (c.units ? c.units : "(none)");
        viewer->newFrame(makeGuiFrame({vehicleState(0)}), Viewer::HintNormal);
        viewer->newFrame(makeGuiFrame({vehicleState(100)}), Viewer::HintNormal);
        if (c.metric) {
            EXPECT_EQ(widget->velocityUnitLabel()->text(), QStringLiteral("km/h"));
            EXPECT_EQ(widget->lengthUnitLabel(0)->text(), QStringLiteral("m"));
        } else {
            // 10 m/s / 0.44704 = 22.37, shown with one decimal as 22.4 mph.
            EXPECT_EQ(value(viewer, VehicleWidget::Velocity), QStringLiteral("22.4"));
            EXPECT_EQ(widget->velocityUnitLabel()->text(), QStringLiteral("mph"));
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(widget->lengthUnitLabel(i)->text(), QStringLiteral("ft"));
            }
            EXPECT_EQ(widget->accelerationUnitLabel(1)->text(), QStringLiteral("ft/s%1").arg(QChar(0x00B2)));
            // 1 m / 0.3048 = 3.281 ft. The acceleration below converts with the same factor: 0.5
            // gives 1.640.
            EXPECT_EQ(value(viewer, VehicleWidget::X), QString::number(1.0 / 0.3048, 'f', 3));
            EXPECT_EQ(value(viewer, VehicleWidget::AccelerationY), QString::number(0.5 / 0.3048, 'f', 3));
        }
        EXPECT_TRUE(widget->accelerationUnitLabel(2)->text().isEmpty());
        // Closes this case's window before the next case opens its own.
        m_player->getViewerWindow(viewer)->close();
    }
}

TEST_F(VehicleStateTest, BlindPredictionAgeColours)
{
    ViewerVStateBasic* viewer = open();
    VehicleWidget* widget = viewer->getVehicleWidget();
    // Read before the first frame, so it is the colour the table starts with.
    const QColor normal = widget->getDefaultTextColor();
    const struct {
        vard::research::UINT16 age;
        QColor colour;
    } cases[] = {{3, normal}, {4, QColor(Qt::red)}, {0, normal}};
    viewer->newFrame(makeGuiFrame({vehicleState(0)}), Viewer::HintNormal);
    int t = 100;
    for (const auto& c : cases) {
        viewer->newFrame(makeGuiFrame({vehicleState(t, 0.0, 10.0f, c.age)}), Viewer::HintNormal);
        // Each state has to be later than its predecessor, or there would be no time difference to
        // show.
        t += 100;
        EXPECT_EQ(widget->valueLabel(VehicleWidget::BlindPredictionAge)->text(), QString::number(c.age));
        EXPECT_EQ(widget->valueLabel(VehicleWidget::BlindPredictionAge)->palette().color(QPalette::WindowText),
                  c.colour)
            << c.age;
        EXPECT_EQ(widget->blindPredictionAgeCaption()->palette().color(QPalette::WindowText), c.colour) << c.age;
    }
}

TEST_F(VehicleStateTest, ResetShowsDashesAndKeepsTheDevice)
{
    ViewerVStateBasic* viewer = open();
    // Both devices arrive in one frame. The first in it, 5, becomes the active one, which the
    // check after the reset confirms.
    viewer->newFrame(makeGuiFrame({vehicleState(0, 0.0, 10.0f, 0, 5), vehicleState(0, 0.0, 10.0f, 0, 6)}),
                     Viewer::HintNormal);
    viewer->newFrame(makeGuiFrame({vehicleState(100, 0.0, 10.0f, 0, 5)}), Viewer::HintNormal);
    EXPECT_EQ(value(viewer, VehicleWidget::Velocity), QStringLiteral("36.0"));
    viewer->reset();
    const QString dash(QChar(0x2014));
    for (int v = 0; v < VehicleWidget::ValueCount; ++v) {
        EXPECT_EQ(value(viewer, static_cast<VehicleWidget::Value>(v)), dash) << v;
    }
    EXPECT_EQ(viewer->getActiveDeviceID(), 5);
    // The reset has also dropped the stored predecessor, so this state is a new baseline and the
    // dashes remain.
    viewer->newFrame(makeGuiFrame({vehicleState(200, 0.0, 10.0f, 0, 5)}), Viewer::HintNormal);
    EXPECT_EQ(value(viewer, VehicleWidget::Velocity), dash);
    // A state of the other device is not shown.
    viewer->newFrame(makeGuiFrame({vehicleState(300, 0.0, 20.0f, 0, 6)}), Viewer::HintNormal);
    EXPECT_EQ(value(viewer, VehicleWidget::Velocity), dash);
    viewer->newFrame(makeGuiFrame({vehicleState(300, 0.0, 10.0f, 0, 5)}), Viewer::HintNormal);
    // 300 - 200 = 100 ms. Had the state of device 6, also stamped 300, been stored as predecessor,
    // the difference would be 0.
    EXPECT_EQ(value(viewer, VehicleWidget::DeltaT), QStringLiteral("100.000"));
}

TEST_F(VehicleStateTest, StateWithoutValidTimeIsStoredButNotShown)
{
    ViewerVStateBasic* viewer = open();
    // No set() call follows, so this state carries no valid time.
    auto untimed = boost::make_shared<VehicleStateBasic>(1, 0);
    viewer->newFrame(makeGuiFrame({vehicleState(0)}), Viewer::HintNormal);
    viewer->newFrame(makeGuiFrame({untimed}), Viewer::HintNormal);
    EXPECT_EQ(value(viewer, VehicleWidget::Velocity), QString(QChar(0x2014)));
    // The untimed state has replaced the one at 0 ms as predecessor, so there is nothing to
    // subtract from and the dash stays. Had it been skipped instead, this frame would already show
    // 100 ms. The next one does, from 200 - 100.
    viewer->newFrame(makeGuiFrame({vehicleState(100)}), Viewer::HintNormal);
    EXPECT_EQ(value(viewer, VehicleWidget::Velocity), QString(QChar(0x2014)));
    viewer->newFrame(makeGuiFrame({vehicleState(200)}), Viewer::HintNormal);
    EXPECT_EQ(value(viewer, VehicleWidget::DeltaT), QStringLiteral("100.000"));
}

} // namespace

namespace {

TEST_F(VehicleStateTest, TextsFitAndNeverOverlapInTheSmallWindowOfAFirstStart)
{
    ViewerVStateBasic* viewer = open();
    QMdiSubWindow* window = m_player->getViewerWindow(viewer);
    ASSERT_NE(window, nullptr);
    // Long numbers: far from the start, turning fast, a large time step.
    auto far = [](int milliseconds, double x) {
        auto state = boost::make_shared<VehicleStateBasic>(1, 0);
        state->set(vehicleTime(milliseconds), x, -x / 2, -1234.5, -3.0f, 61.0f, -2.5f, -9.8f, -0.6f);
        state->setBlindPredictionAge(12345);
        return state;
    };
    viewer->newFrame(makeGuiFrame({far(0, -12000.0)}), Viewer::HintNormal);
    viewer->newFrame(makeGuiFrame({far(99999, -12345.678)}), Viewer::HintNormal);
    // Makes sure the long texts are really on display; with dashes alone the layout checks below
    // would prove little.
    ASSERT_EQ(value(viewer, VehicleWidget::X), QStringLiteral("-12345.678"));
    // The first start's tile on a 1600 x 1000 screen, a wide low one and a
    // large one.
    for (const QSize size : {QSize(316, 205), QSize(560, 150), QSize(700, 420)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->setGeometry(QRect(QPoint(0, 0), size));
        // Lets the resize reach the layouts before any label is measured.
        QCoreApplication::processEvents();
        VehicleWidget* table = viewer->getVehicleWidget();
        // The offending texts are joined and compared with an empty string, so a failure names
        // them instead of reporting a mere count.
        EXPECT_EQ(testsupport::cutTexts(table).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(testsupport::overlappingTexts(table).join(QLatin1Char('\n')).toStdString(), "");
        // Never squeezed below what it needs; a smaller window scrolls.
        EXPECT_GE(table->width(), table->minimumSizeHint().width());
        EXPECT_GE(table->height(), table->minimumSizeHint().height());
        m_player->grab().save(testsupport::shotPath(QStringLiteral("vehicle-%1x%2").arg(size.width()).arg(size.height())));
    }
}

} // namespace
