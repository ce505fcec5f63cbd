// The ruler window: the values after a series of left clicks, the units, the
// clicks it ignores, and the line it asks every 3D view to draw.
#include "scene/Ruler.hpp"
#include "shell/Player.hpp"
#include "ui_Ruler.h"

#include "support/RecordingBuilder.hpp"
#include "ShotFile.hpp"

#include <QAction>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives each test a player of its own with a visible ruler and settings in a temporary directory.
// The tests click through the player's posClicked rather than on the ruler, and read the results
// from the ruler's labels, its points or the player's signal.
class RulerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        m_settings = std::make_unique<QSettings>(QString::fromStdString(m_dir.file("s.ini").string()),
                                                 QSettings::IniFormat);
        // Written before the player is made, so that the value is in place from the player's
        // construction on.
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
        m_player = std::make_unique<Player>(nullptr, m_settings.get());
        // sl_ruler toggles the window. It is shown here, so a test that calls it once hides the
        // ruler and a second call shows it again.
        m_player->sl_ruler();
        ASSERT_TRUE(ruler().isVisible());
    }

    Ruler& ruler() { return *m_player->getRuler(); }
    Ui_Ruler& form() { return ruler().getForm(); }

    struct Shown {
        QString currentX, currentY, lastX, lastY, distOrigin, distLast, angleOrigin, angleLast;
    };
    Shown shown()
    {
        // The struct is filled by position and its members are all strings, so a swapped pair
        // would still compile. Keep this order equal to the order in Shown.
        return {form().currentXValueLabel->text(),   form().currentYValueLabel->text(),
                form().lastXValueLabel->text(),      form().lastYValueLabel->text(),
                form().distOriginValueLabel->text(), form().distLastValueLabel->text(),
                form().angleOriginValueLabel->text(), form().angleLastPosValueLabel->text()};
    }

    // The order matters at destruction, which runs backwards: the player goes before the settings
    // it was given as a raw pointer, and the settings go before the directory that holds their
    // file.
    testsupport::TempDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Player> m_player;
};

} // namespace

TEST_F(RulerTest, LeftClicksGivePositionsDistancesAndAngles)
{
    struct Case {
        double lastX, lastY, x, y;
        Shown expected;
    };
    // In the first row the last point is the origin, so both distances are 5 and both angles
    // 53.13. In the third, the angle from the origin uses the quadrant of (-1, 1) and is 135,
    // while the one from the last point uses the slope 1 / -2 and is -26.57. In the fourth, -0.5 /
    // -0.6234 gives a positive slope and 38.73, though the move goes down and left.
    const Case cases[] = {
        {0, 0, 3, 4, {"3.00", "4.00", "0.00", "0.00", "5.00", "5.00", "53.13", "53.13"}},
        // Equal x values: the angle to the last point is 0.
        {3, 4, 3, -4, {"3.00", "-4.00", "3.00", "4.00", "5.00", "8.00", "-53.13", "0.00"}},
        // The arc tangent of the slope stays within +-90 degrees.
        {1, 0, -1, 1, {"-1.00", "1.00", "1.00", "0.00", "1.41", "2.24", "135.00", "-26.57"}},
        {0.5, 0.5, -0.1234, 0, {"-0.12", "0.00", "0.50", "0.50", "0.12", "0.80", "180.00", "38.73"}},
    };
    for (const Case& c : cases) {
        // Two clicks replace both points the ruler keeps, so nothing of the previous case reaches
        // this one's values.
        m_player->posClicked(1, c.lastX, c.lastY, 0);
        m_player->posClicked(1, c.x, c.y, 7);
        const Shown s = shown();
        const Shown& e = c.expected;
        EXPECT_EQ(s.currentX, e.currentX) << c.x << "," << c.y;
        EXPECT_EQ(s.currentY, e.currentY) << c.x << "," << c.y;
        EXPECT_EQ(s.lastX, e.lastX) << c.x << "," << c.y;
        EXPECT_EQ(s.lastY, e.lastY) << c.x << "," << c.y;
        EXPECT_EQ(s.distOrigin, e.distOrigin) << c.x << "," << c.y;
        EXPECT_EQ(s.distLast, e.distLast) << c.x << "," << c.y;
        EXPECT_EQ(s.angleOrigin, e.angleOrigin) << c.x << "," << c.y;
        EXPECT_EQ(s.angleLast, e.angleLast) << c.x << "," << c.y;
    }
    ruler().grab().save(testsupport::shotPath(QStringLiteral("ruler-window")));
}

TEST_F(RulerTest, OtherButtonsAndClicksWhileHiddenChangeNothing)
{
    m_player->posClicked(1, 3, 4, 0);
    m_player->posClicked(3, 10, 10, 0);
    m_player->posClicked(2, 10, 10, 0);
    EXPECT_EQ(form().currentXValueLabel->text(), QStringLiteral("3.00"));
    m_player->sl_ruler();
    ASSERT_FALSE(ruler().isVisible());
    // Had the hidden ruler taken this click, the current x would be 10 and the last x 3. The
    // points are read directly, since they show the state whatever the labels do.
    m_player->posClicked(1, 10, 10, 0);
    EXPECT_FLOAT_EQ(ruler().getCurrentPoint().getX(), 3.0f);
    EXPECT_FLOAT_EQ(ruler().getLastPoint().getX(), 0.0f);
}

TEST_F(RulerTest, LengthsShowInFeetUnlessTheUnitsAreExactlyMetric)
{
    m_player->posClicked(1, 1, 0, 0);
    // The comparison is case-sensitive: "Metric" counts as not metric. One metre then reads 1 /
    // 0.3048 = 3.28.
    for (const char* units : {"imperial", "Metric", "feet"}) {
        m_settings->setValue(QStringLiteral("units"), QString::fromLatin1(units));
        // No new click follows the change, so settingsUpdated itself has to rewrite the values and
        // units from the stored points.
        m_player->settingsUpdated();
        EXPECT_EQ(form().currentXValueLabel->text(), QStringLiteral("3.28")) << units;
        EXPECT_EQ(form().distOriginValueLabel->text(), QStringLiteral("3.28")) << units;
        for (QLabel* unit : {form().currentXUnitsLabel, form().currentYUnitsLabel, form().lastXUnitsLabel,
                             form().lastYUnitsLabel, form().distOriginUnitsLabel, form().distLastUnitsLabel}) {
            EXPECT_EQ(unit->text(), QStringLiteral("ft")) << units;
        }
        EXPECT_EQ(form().angleOriginUnitsLabel->text(), QString(QChar(0x00B0)));
        EXPECT_EQ(form().angleLastUnitsLabel->text(), QString(QChar(0x00B0)));
    }
    m_settings->setValue(QStringLiteral("units"), QStringLiteral("metric"));
    m_player->settingsUpdated();
    // Back at exactly 1.00 after three rounds in feet: the conversion applies to the text and
    // leaves the stored point alone.
    EXPECT_EQ(form().currentXValueLabel->text(), QStringLiteral("1.00"));
    EXPECT_EQ(form().distLastUnitsLabel->text(), QStringLiteral("m"));
}

TEST_F(RulerTest, TheLineFollowsTheClicksAndGoesWithTheWindow)
{
    // Made after SetUp has shown the ruler, so the spy counts the signals from here on.
    QSignalSpy placed(m_player.get(), &Player::sig_rulerPlaced);
    // The four arguments are x and y of the last point, then x and y of the current one. It needs
    // at least one recorded signal, since last() on an empty list is not allowed.
    auto lastLine = [&placed]() {
        const QList<QVariant> args = placed.last();
        return std::vector<double>{args[0].toDouble(), args[1].toDouble(), args[2].toDouble(), args[3].toDouble()};
    };
    m_player->posClicked(1, 3, 4, 0);
    m_player->posClicked(1, -2, 1, 0);
    ASSERT_EQ(placed.size(), 2);
    EXPECT_EQ(lastLine(), (std::vector<double>{3, 4, -2, 1}));
    // Hidden through the action: the line goes and the check mark too.
    m_player->sl_ruler();
    // Four zeros are the message for no line; the signal has no separate flag for it.
    EXPECT_EQ(lastLine(), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_FALSE(m_player->getRulerAction()->isChecked());
    EXPECT_EQ(m_settings->value(QStringLiteral("ruler/enabled")).toInt(), 0);
    // Shown again: the same line comes back.
    m_player->sl_ruler();
    EXPECT_EQ(lastLine(), (std::vector<double>{3, 4, -2, 1}));
    EXPECT_TRUE(m_player->getRulerAction()->isChecked());
    EXPECT_EQ(m_settings->value(QStringLiteral("ruler/enabled")).toInt(), 1);
    // Closed by its window's close button.
    ruler().close();
    // Closing the window directly bypasses sl_ruler, yet has to withdraw the line and clear the
    // check mark in the same way.
    EXPECT_EQ(lastLine(), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_FALSE(m_player->getRulerAction()->isChecked());
    EXPECT_EQ(ruler().windowTitle(), QStringLiteral("Ruler"));
}
