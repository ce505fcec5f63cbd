/*
 * Runs the FrameGrabber device against an image file in a temporary directory and watches the bus
 * it publishes on. The fixture writes a small JPEG there, and its make() builds a device through
 * the factory from default entries that a test can override. A test attaches its recorder before
 * it runs the device, so that no early frame is missed, and then checks the timing and content of
 * the images. Further tests cover input that must fail the init, settings changed while the device
 * runs, and the shared lifecycle check.
 */
#include "research/devices/FrameGrabber.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/data/Image.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace vard::research;
using devices::FrameGrabber;
using testsupport::TraceCapture;
namespace pt = boost::posix_time;

namespace {

// A JPEG made by the library's own coding, 32 x 24 pixels.
std::vector<UINT8> libraryJpeg()
{
    std::vector<UINT8> rgb(32 * 24 * 3);
    // The 2304 bytes count up in steps of five and wrap at 256, so the picture is not one flat
    // colour and is the same in each run.
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<UINT8>(i * 5);
    }
    Image image;
    image.setRGB24(rgb.data(), 32, 24, DeviceSpecificTime());
    EXPECT_TRUE(image.compress());
    UINT8* data = nullptr;
    UINT32 size = 0;
    EXPECT_TRUE(image.getCompressedBuffer(data, size));
    // The bytes are copied before `image` goes out of scope, so the result does not depend on who
    // owns the buffer.
    return std::vector<UINT8>(data, data + size);
}

struct FrameGrabberFixture : ::testing::Test
{
    FrameGrabberFixture()
        : dir(std::filesystem::temp_directory_path() / ("framegrabber-test-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir);
        jpeg = libraryJpeg();
        jpegPath = (dir / "frame.jpg").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a device opens it.
        std::ofstream(jpegPath, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                         static_cast<std::streamsize>(jpeg.size()));
    }
    ~FrameGrabberFixture() override { std::filesystem::remove_all(dir); }

    // The test's entries are applied last and replace a default of the same name, so an InputImage
    // entry takes the place of the good file. The returned pointer owns the device.
    FrameGrabber::Ptr make(const std::map<std::string, std::string>& entries)
    {
        ConfigValues values("FrameGrabber", "grabber");
        values["DeviceID"] = "31";
        values["InputImage"] = jpegPath;
        for (const auto& [name, value] : entries) {
            values[name] = value;
        }
        Device* device = factory.create("FrameGrabber", "grabber", context, values);
        return FrameGrabber::Ptr(dynamic_cast<FrameGrabber*>(device));
    }

    std::filesystem::path dir;
    std::vector<UINT8> jpeg;
    std::string jpegPath;
    Serializer bus;
    BasicDeviceContext context{bus};
    DeviceFactory factory;
};

std::vector<UINT8> bytesOf(const Image& image)
{
    UINT8* data = nullptr;
    UINT32 size = 0;
    image.getCompressedBuffer(data, size);
    return std::vector<UINT8>(data, data + size);
}

} // namespace

TEST_F(FrameGrabberFixture, PublishesTheFileAtMaxFpsWithRisingUtcAndDeviceTimeZero)
{
    auto grabber = make({{"HOpeningAngle", "0 deg"}, {"VOpeningAngle", "45 deg"}, {"OffsetX", "120 cm"}});
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(grabber->callInit());
    EXPECT_EQ(grabber->getFramePeriodMs(), 66);
    const pt::ptime started = universalTime();
    ASSERT_TRUE(grabber->callRun());
    ASSERT_TRUE(recorder.waitForCount(4));
    // Stopping first fixes what was recorded: records and images are two separate snapshots that
    // are compared index by index below.
    ASSERT_TRUE(grabber->callStop());
    EXPECT_FALSE(grabber->isPublishing());

    const auto records = recorder.records();
    const auto images = recorder.messages<Image>();
    ASSERT_GE(images.size(), 4u);
    // The first frame follows one period after run.
    EXPECT_GE(records[0].arrival - started, pt::milliseconds(60));
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].type, DataTypeImage);
        EXPECT_EQ(records[i].deviceId, 31);
        EXPECT_EQ(images[i].getFormat(), Image::MJPEG);
        // The size is not that of the file, which is 32 x 24, although the file's bytes are passed
        // on unchanged.
        EXPECT_EQ(images[i].getWidth(), 640);
        EXPECT_EQ(images[i].getHeight(), 480);
        EXPECT_EQ(bytesOf(images[i]), jpeg);
        EXPECT_EQ(images[i].getTimestamp().deviceSpecificTime(), pt::time_duration(0, 0, 0));
        // An opening angle configured as 0 degrees is published as NaN, while 45 degrees arrive as
        // pi/4 and the offset of 120 cm as 1.2 m.
        EXPECT_TRUE(std::isnan(images[i].getCamHorizontalOpeningAngle()));
        EXPECT_NEAR(images[i].getCamVerticalOpeningAngle(), M_PI / 4, 1e-6);
        EXPECT_NEAR(images[i].getCamMountingPosition().getX(), 1.2f, 1e-6);
        if (i > 0) {
            EXPECT_GT(images[i].getTimestamp().toPtime(), images[i - 1].getTimestamp().toPtime());
            const pt::time_duration gap = records[i].arrival - records[i - 1].arrival;
            EXPECT_GE(gap, pt::milliseconds(60));
        }
    }
    // The mean gap, which a loaded machine stretches far less than a single
    // one: a period of several times the asked one shows.
    EXPECT_LT(records[images.size() - 1].arrival - records[0].arrival,
              pt::milliseconds(500) * static_cast<int>(images.size() - 1));
    // Stopped: nothing more arrives; run again continues with the same data.
    const std::size_t count = recorder.size();
    // The count was taken after the stop, so one more record must come from this second run, which
    // needs no new init.
    ASSERT_TRUE(grabber->callRun());
    ASSERT_TRUE(recorder.waitForCount(count + 1));
    grabber->callShutdown();
}

TEST_F(FrameGrabberFixture, UnusableInputFailsInitAndPublishesNothing)
{
    const std::string empty = (dir / "empty.jpg").string();
    std::ofstream(empty).close();
    struct Case
    {
        std::map<std::string, std::string> entries;
        std::string trace;
    };
    // The directory case gives just the words that both messages above it begin with, so it does
    // not matter whether the directory fails at the opening or at the loading.
    const Case cases[] = {
        {{{"InputImage", (dir / "missing.jpg").string()}},
         "Error\tFailed to open image file " + (dir / "missing.jpg").string()},
        {{{"InputImage", empty}}, "Error\tFailed to load image file " + empty + " (Size: 0 Bytes)"},
        {{{"InputImage", dir.string()}}, "Error\tFailed to"},
        {{{"MaxFPS", "0"}}, "Error\tFrameGrabber::init: MaxFPS must be at least 1 frame per second."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        auto grabber = make(c.entries);
        testsupport::BusCapture recorder(bus);
        TraceCapture trace;
        EXPECT_FALSE(grabber->callInit());
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        EXPECT_FALSE(grabber->callRun());
        EXPECT_EQ(recorder.size(), 0u);
    }
}

TEST_F(FrameGrabberFixture, SetValuesStopsAndTakesEffectAtTheNextInit)
{
    auto grabber = make({{"MaxFPS", "100"}});
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(grabber->callInit());
    ASSERT_TRUE(grabber->callRun());
    ASSERT_TRUE(recorder.waitForCount(1));
    ConfigValues changed("FrameGrabber", "grabber");
    // The change holds MaxFPS alone; the init further down must still succeed although no
    // InputImage comes with it.
    changed["MaxFPS"] = "1";
    {
        TraceCapture trace;
        EXPECT_TRUE(grabber->setValues(changed, true));
        EXPECT_TRUE(trace.contains("Warning\tCamera parameters cannot be saved permanently."));
    }
    EXPECT_FALSE(grabber->isPublishing());
    // The old period of 1000 / 100 = 10 ms stays in force until the next init, which makes it 1000
    // / 1 = 1000 ms.
    EXPECT_EQ(grabber->getFramePeriodMs(), 10);
    ASSERT_TRUE(grabber->callInit());
    EXPECT_EQ(grabber->getFramePeriodMs(), 1000);
    grabber->callShutdown();
}

TEST_F(FrameGrabberFixture, SurvivesEveryLifecycle)
{
    testsupport::LifecycleOptions options;
    options.make = [this] { return Device::Ptr(make({{"MaxFPS", "200"}}).release()); };
    auto recorder = std::make_shared<testsupport::BusCapture>(bus);
    options.whileRunning = [recorder](Device&) {
        // The recorder is not cleared between calls, so waiting for one record beyond the present
        // count proves a frame of this run and not of an earlier one.
        const std::size_t n = recorder->size();
        ASSERT_TRUE(recorder->waitForCount(n + 1));
    };
    testsupport::checkLifecycle(options);
}
