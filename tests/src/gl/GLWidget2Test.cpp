// The 3D scene on a real OpenGL context: the camera puts a point 100 m ahead
// at the view's centre in its layer colour, and an empty scene shows the
// background only.
#include "ColorMapper.hpp"
#include "GLWidget2.hpp"
#include "GuiFrames.hpp"
#include "ShellRecordings.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace vard::research;

namespace {

// Gives the window at least 100 ms, in ten rounds, to handle pending show and paint events before
// the framebuffer is read. The picture is also stored under /tmp with the given name, as in
// rangoram-shot-layer0.png; a failed save does not fail the test.
QImage glSceneImage(GLWidget2& widget, const char* name)
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    QImage image = widget.grabFramebuffer();
    image.save(QStringLiteral("/tmp/rangoram-shot-%1.png").arg(QLatin1String(name)));
    return image;
}

// The masks drop the alpha byte, so only red, green and blue are compared. A background of (10,
// 20, 30) is compared as 0x0A141E, whatever alpha the framebuffer returns.
int glSceneCountNonBackground(const QImage& image, QRgb background)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += (image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF) ? 1 : 0;
        }
    }
    return count;
}

// A mapper that has read a store without any key: every default applies.
struct GlSceneMapper {
    GlSceneMapper()
    {
        QSettings settings(dir.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
        mapper.sl_settingsUpdated(&settings);
    }
    QTemporaryDir dir;
    ColorMapper mapper;
};

} // namespace

TEST(GLWidget2Test, APointHundredMetresAheadIsAtTheCentreInItsLayerColour)
{
    // The name goes into the picture's file name and the failure messages; channel and echo are
    // set on the point, and colour is what the default settings must give for them.
    struct Case {
        const char* name;
        int channel;
        int echo;
        QRgb colour;
    };
    const Case cases[] = {
        {"layer0", 0, 0, qRgb(255, 0, 0)},
        {"layer1", 1, 0, qRgb(0, 0, 255)},
        {"layer2-echo1", 2, 1, qRgb(77, 255, 77)},
    };
    GlSceneMapper scene;
    ColorMapper& mapper = scene.mapper;
    for (const Case& c : cases) {
        // A new widget for each case, so no point of an earlier case can be counted. The mapper is
        // shared and outlives them all.
        GLWidget2 widget(&mapper);
        widget.resize(400, 300);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        Scan scan = testsupport::ShellRecording::makePointScan(1, 100.0f, 0.0f, testsupport::ShellRecording::startTime());
        // Channel and echo must be set before the frame is made, since make_shared copies the scan
        // and later changes would not reach the copy.
        scan.getPointListBegin()->setChannel(static_cast<UINT8>(c.channel));
        scan.getPointListBegin()->setSubchannel(static_cast<UINT8>(c.echo));
        widget.newFrame(testsupport::makeGuiFrame({boost::make_shared<Scan>(scan)}));
        widget.rebuild(false, true);
        const QImage image = glSceneImage(widget, c.name);
        ASSERT_FALSE(image.isNull());
        // Taken from the image, not from the widget's 400 x 300, because the framebuffer is larger
        // on a display with a scale factor.
        const QPoint centre(image.width() / 2, image.height() / 2);
        bool found = false;
        // Searches the 5 x 5 pixels around the centre and stops at the first match, so a rounding
        // shift of a pixel or two does no harm.
        for (int dy = -2; dy <= 2 && !found; ++dy) {
            for (int dx = -2; dx <= 2 && !found; ++dx) {
                found = (image.pixel(centre + QPoint(dx, dy)) & 0xFFFFFF) == (c.colour & 0xFFFFFF);
            }
        }
        EXPECT_TRUE(found) << c.name << ": centre pixel " << std::hex << image.pixel(centre);
        // Point size 4: a few pixels, nothing else drawn.
        const int drawn = glSceneCountNonBackground(image, qRgb(0, 0, 0));
        // A square of 4 x 4 would be 16 pixels; the limits, 2 x 2 and 6 x 6, leave room for
        // differences in how the point is rasterised.
        EXPECT_GE(drawn, 4) << c.name;
        EXPECT_LE(drawn, 36) << c.name;
    }
}

TEST(GLWidget2Test, NoFrameShowsTheBackgroundOnlyAndAFrameGoneClearsTheScan)
{
    GlSceneMapper scene;
    GLWidget2 widget(&scene.mapper);
    widget.resize(320, 240);
    // Unlike the black expected in the other test, this colour shows that the setting reaches the
    // picture.
    widget.setBackgroundColor(QColor(10, 20, 30));
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    EXPECT_EQ(glSceneCountNonBackground(glSceneImage(widget, "empty"), qRgb(10, 20, 30)), 0);

    Scan scan = testsupport::ShellRecording::makePointScan(1, 100.0f, 0.0f, testsupport::ShellRecording::startTime());
    widget.newFrame(testsupport::makeGuiFrame({boost::make_shared<Scan>(scan)}));
    widget.rebuild(false, true);
    // Without this step the last check would prove little: zero pixels after clearing counts only
    // if the point was drawn before.
    EXPECT_GT(glSceneCountNonBackground(glSceneImage(widget, "one-point"), qRgb(10, 20, 30)), 0);
    // A null frame stands for no frame at all; as with a real one, rebuild follows before the
    // picture is taken.
    widget.newFrame(nullptr);
    widget.rebuild(false, true);
    EXPECT_EQ(glSceneCountNonBackground(glSceneImage(widget, "cleared"), qRgb(10, 20, 30)), 0);
}
