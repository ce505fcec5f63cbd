// Synthetic pictures for the image and JPEG tests, and the peak
// signal-to-noise ratio by which lossy round trips are judged.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace testsupport {

// Smooth RGB gradient, rows top to bottom: red along x, green along y, blue
// along both.
inline std::vector<std::uint8_t> makeGradientRgb(int width, int height)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb[i++] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            rgb[i++] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            rgb[i++] = static_cast<std::uint8_t>((x + y) * 255 / (width + height));
        }
    }
    return rgb;
}

// Uniform pseudo-random bytes (a fixed linear congruential sequence): the
// worst case for JPEG, larger than one byte per pixel at quality 70.
inline std::vector<std::uint8_t> makeNoiseBytes(std::size_t n, std::uint32_t seed = 12345u)
{
    std::vector<std::uint8_t> bytes(n);
    std::uint32_t s = seed;
    for (auto& b : bytes) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    return bytes;
}

// PSNR in dB over the common length; infinity for identical bytes.
inline double psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    if (sum == 0.0 || n == 0) {
        return std::numeric_limits<double>::infinity();
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

inline double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    return psnr(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
}

} // namespace testsupport
