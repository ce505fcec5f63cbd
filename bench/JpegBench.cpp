// JPEG compression of a 1280 x 960 RGB camera frame at quality 70: the
// library's compressor and an RGB image compressed for recording, against a
// direct TurboJPEG call on the same frame with the same settings (4:2:0,
// baseline tables, accurate DCT).
#include "BenchRatio.hpp"

#include "research/data/Image.hpp"
#include "research/runtime/Trace.hpp"
#include "research/data/jpeg/libjpegCompressor.hpp"

#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace vard::research;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr int kQuality = 70;

// A smooth scene with fine texture, like a camera frame.
const std::vector<UINT8>& frame()
{
    static const std::vector<UINT8> rgb = [] {
        std::vector<UINT8> p(static_cast<std::size_t>(kWidth) * kHeight * 3);
        std::uint32_t s = 7;
        std::size_t i = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                s = s * 1664525u + 1013904223u;
                const int texture = static_cast<int>(s >> 28) - 8;
                const auto clamp = [](int v) { return static_cast<UINT8>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
                p[i++] = clamp(x * 255 / kWidth + texture);
                p[i++] = clamp(y * 255 / kHeight + texture);
                p[i++] = clamp(((x / 64 + y / 64) % 2) * 160 + 40 + texture);
            }
        }
        return p;
    }();
    return rgb;
}

void BM_TurboJpegCompress(benchmark::State& state)
{
    tjhandle handle = tjInitCompress();
    std::vector<unsigned char> out(tjBufSize(kWidth, kHeight, TJSAMP_420));
    unsigned long size = 0;
    for (auto _ : state) {
        unsigned char* dst = out.data();
        size = out.size();
        if (tjCompress2(handle, frame().data(), kWidth, 0, kHeight, TJPF_RGB, &dst, &size, TJSAMP_420, kQuality,
                        TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(dst);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations());
    tjDestroy(handle);
}

void BM_LibjpegCompressor(benchmark::State& state)
{
    const libjpegCompressor compressor;
    std::vector<UINT8> out(static_cast<std::size_t>(kWidth) * kHeight * 3);
    UINT32 size = 0;
    for (auto _ : state) {
        if (!compressor.compress(frame().data(), out.data(), static_cast<UINT32>(out.size()), kWidth, kHeight, size)) {
            state.SkipWithError("compression failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations());
}

// What recording an RGB frame costs: taking the pixels into an image that is
// reused frame after frame, and compressing them.
void BM_ImageSetRgbAndCompress(benchmark::State& state)
{
    Image image;
    const DeviceSpecificTime time;
    for (auto _ : state) {
        image.setRGB24(frame().data(), kWidth, kHeight, time);
        if (!image.compress()) {
            state.SkipWithError("compression failed");
            break;
        }
        benchmark::DoNotOptimize(image.getSerializedSize());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TurboJpegCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegCompressor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageSetRgbAndCompress)->Unit(benchmark::kMillisecond);

const bool kRatios = [] {
    benchratio::addRatio("BM_LibjpegCompressor", "BM_TurboJpegCompress");
    benchratio::addRatio("BM_ImageSetRgbAndCompress", "BM_TurboJpegCompress");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
