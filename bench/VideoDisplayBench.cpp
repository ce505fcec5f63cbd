// Images per second through the video display: showFrame (pixels to pixmap)
// and a paint that scales the picture to a 640 x 480 widget, for a 1280 x 960
// JPEG image (decoded in showFrame) and a BGR24BottomUp image; beside, from
// the same run, decoding the same JPEG alone with TurboJPEG and
// QImage::scaled (fast) of the same picture alone.
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "common/ColorMapper.hpp"
#include "viewers/VideoWidgetPixmap.hpp"

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/data/Image.hpp"

#include <QApplication>
#include <QImage>

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

namespace {

using vard::research::Image;
using vard::research::UINT8;

constexpr int kVideoBenchWidth = 1280;
constexpr int kVideoBenchHeight = 960;
const QSize kVideoBenchWidget(640, 480);

const std::vector<UINT8>& videoBenchRgb()
{
    // Built on the first call and kept until the program ends, so pointers into it stay valid. The
    // benchmarks make that first call before their timed loop, which keeps the generation out of
    // the figures.
    static const std::vector<UINT8> rgb = [] {
        std::vector<UINT8> p(static_cast<std::size_t>(kVideoBenchWidth) * kVideoBenchHeight * 3);
        std::uint32_t s = 11;
        std::size_t i = 0;
        for (int y = 0; y < kVideoBenchHeight; ++y) {
            for (int x = 0; x < kVideoBenchWidth; ++x) {
                // Fixed seed and wrap-around of unsigned 32-bit arithmetic: each run gets the same
                // noise and so the same picture.
                s = s * 1664525u + 1013904223u;
                // The top four bits give 0 to 15, shifted to -8 to 7.
                const int texture = static_cast<int>(s >> 28) - 8;
                // The gradients need the limits: at x = 0 noise of -8 would give -8, and at x =
                // 1279 the gradient is 254, so noise of 7 would give 261.
                const auto clamp = [](int v) { return static_cast<UINT8>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
                p[i++] = clamp(x * 255 / kVideoBenchWidth + texture);
                p[i++] = clamp(y * 255 / kVideoBenchHeight + texture);
                // Squares of 64 pixels, alternately 40 and 200 before the noise.
                p[i++] = clamp(((x / 64 + y / 64) % 2) * 160 + 40 + texture);
            }
        }
        return p;
    }();
    return rgb;
}

const std::vector<unsigned char>& videoBenchJpeg()
{
    static const std::vector<unsigned char> jpeg = [] {
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        // Pitch 0 stands for tightly packed rows. With out null and size 0 TurboJPEG allocates the
        // output itself, so it is copied into the vector and then released with tjFree.
        tjCompress2(handle, videoBenchRgb().data(), kVideoBenchWidth, 0, kVideoBenchHeight, TJPF_RGB, &out, &size,
                    TJSAMP_420, 70, 0);
        std::vector<unsigned char> bytes(out, out + size);
        tjFree(out);
        tjDestroy(handle);
        return bytes;
    }();
    return jpeg;
}

vard::research::DeviceSpecificTime videoBenchTime()
{
    return vard::research::DeviceSpecificTime(boost::posix_time::microseconds(0),
                                              boost::posix_time::ptime(boost::gregorian::date(2024, 1, 1)));
}

void BM_VideoShowAndPaintJpeg(benchmark::State& state)
{
    vard::research::ColorMapper mapper;
    vard::research::VideoWidgetPixmap widget(&mapper);
    widget.resize(kVideoBenchWidget);
    QImage target(kVideoBenchWidget, QImage::Format_RGB32);
    const auto& jpeg = videoBenchJpeg();
    for (auto _ : state) {
        // A new image for each pass: setJPEG counts in this figure, whereas the BGR benchmark
        // fills its image once before the loop.
        Image image;
        image.setJPEG(jpeg.data(), static_cast<vard::research::UINT32>(jpeg.size()), kVideoBenchWidth,
                      kVideoBenchHeight, videoBenchTime());
        widget.showFrame(&image);
        // render() paints straight into the target image, so the widget need not be shown and no
        // event loop has to run.
        widget.render(&target);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_VideoShowAndPaintBgrBottomUp(benchmark::State& state)
{
    vard::research::ColorMapper mapper;
    vard::research::VideoWidgetPixmap widget(&mapper);
    widget.resize(kVideoBenchWidget);
    QImage target(kVideoBenchWidget, QImage::Format_RGB32);
    Image image;
    image.setBGR24BottomUp(videoBenchRgb().data(), kVideoBenchWidth, kVideoBenchHeight, videoBenchTime());
    for (auto _ : state) {
        widget.showFrame(&image);
        widget.render(&target);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TurboJpegDecodeAlone(benchmark::State& state)
{
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(kVideoBenchWidth) * kVideoBenchHeight * 3);
    auto& jpeg = videoBenchJpeg();
    for (auto _ : state) {
        // The handle and the output buffer are reused, leaving only the decoding in the loop. An
        // error leaves by break, not return, so that the handle is still destroyed.
        if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgb.data(), kVideoBenchWidth,
                          0, kVideoBenchHeight, TJPF_RGB, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    tjDestroy(handle);
    state.SetItemsProcessed(state.iterations());
}

void BM_QImageScaledAlone(benchmark::State& state)
{
    // The inner QImage only refers to the shared RGB bytes, 3840 per row; the conversion to RGB32
    // makes a picture with its own pixels, before the timing starts.
    const QImage picture = QImage(videoBenchRgb().data(), kVideoBenchWidth, kVideoBenchHeight, kVideoBenchWidth * 3,
                                  QImage::Format_RGB888)
                               .convertToFormat(QImage::Format_RGB32);
    for (auto _ : state) {
        // Both sizes are 4:3, so keeping the aspect ratio yields exactly 640 x 480.
        QImage scaled = picture.scaled(kVideoBenchWidget, Qt::KeepAspectRatio, Qt::FastTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_VideoShowAndPaintJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoShowAndPaintBgrBottomUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJpegDecodeAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QImageScaledAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed. A value
    // already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchtrace::quiet();
    // The names carry no suffix because a time unit, unlike real time or a minimum time, does not
    // become part of a benchmark's name.
    benchratio::addRatio("BM_VideoShowAndPaintJpeg", "BM_TurboJpegDecodeAlone");
    benchratio::addRatio("BM_VideoShowAndPaintBgrBottomUp", "BM_TurboJpegDecodeAlone");
    benchratio::addRatio("BM_VideoShowAndPaintBgrBottomUp", "BM_QImageScaledAlone");
    return benchratio::runAll(argc, argv);
}
