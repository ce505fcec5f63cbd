/*
 * Turns packed camera pixels into 24-bit RGB and computes how many source bytes a picture of a
 * given size takes. The converters work on bare pointers and check no length, so a byte count and
 * the loop it describes must change together. 16-bit grey values go through a 256-entry colour map
 * built on first use, YUV samples through yuv444ToRgb888. Apart from that map no state is kept,
 * and output is written front to back without row padding.
 */
#include "research/data/ImageConversion.hpp"

#include <cstddef>

namespace vard::research {

namespace {

// Takes k from 0 to 64: 32 gives 8192 / 64 = 128, and 64 gives 16352 / 64, cut to 255.
UINT8 ramp(int k)
{
    // floor(255 k / 64 + 0.5) in integers.
    return static_cast<UINT8>((255 * k + 32) / 64);
}

std::array<ImageConversion::Rgb, 256> makeGray16ColorMap()
{
    std::array<ImageConversion::Rgb, 256> map{};
    for (int i = 0; i < 256; ++i) {
        // Neighbouring branches meet without a jump: i = 31 has blue at ramp(64) = 255, and i = 32
        // keeps that blue while green starts at ramp(1) = 4. The last entry, i = 255, is red at
        // ramp(32) = 128, not black.
        if (i < 32) {
            map[i] = {0, 0, ramp(i + 33)};
        } else if (i < 96) {
            map[i] = {0, ramp(i - 31), 255};
        } else if (i < 160) {
            map[i] = {ramp(i - 95), 255, ramp(159 - i)};
        } else if (i < 224) {
            map[i] = {255, ramp(223 - i), 0};
        } else {
            map[i] = {ramp(287 - i), 0, 0};
        }
    }
    return map;
}

UINT64 pixels(UINT16 width, UINT16 height)
{
    // The cast comes before the product because two UINT16 operands multiply as int, which 65535 *
    // 65535 overflows at 32 bits.
    return static_cast<UINT64>(width) * height;
}

} // namespace

const std::array<ImageConversion::Rgb, 256>& ImageConversion::gray16ColorMap()
{
    static const std::array<Rgb, 256> map = makeGray16ColorMap();
    return map;
}

UINT64 ImageConversion::gray8Bytes(UINT16 width, UINT16 height)
{
    return pixels(width, height);
}

UINT64 ImageConversion::gray16Bytes(UINT16 width, UINT16 height)
{
    return pixels(width, height) * 2;
}

UINT64 ImageConversion::yuv420Bytes(UINT16 width, UINT16 height)
{
    // The unsigned h - 1 and w - 1 below would wrap at zero.
    if (width == 0 || height == 0) {
        return 0;
    }
    // One past the last chrominance byte read: the V sample of the last pixel.
    const UINT64 w = width;
    const UINT64 h = height;
    // For 3 x 3 this is 9 + 2 + 1 + 1 + 1 = 14: V starts at byte 11, and the last pixel reads V
    // sample 2, which is byte 13.
    return w * h + (w * h) / 4 + ((h - 1) / 2) * (w / 2) + (w - 1) / 2 + 1;
}

UINT64 ImageConversion::yuv422Bytes(UINT16 width, UINT16 height)
{
    // Dividing first drops an odd last pixel: 3 pixels take 4 bytes, which is what yuv422ToRgb
    // reads for them.
    return pixels(width, height) / 2 * 4;
}

void ImageConversion::gray8ToRgb(const UINT8* src, UINT16 width, UINT16 height, UINT8* rgb)
{
    const UINT64 n = pixels(width, height);
    for (UINT64 i = 0; i < n; ++i) {
        const UINT8 v = src[i];
        *rgb++ = v;
        *rgb++ = v;
        *rgb++ = v;
    }
}

void ImageConversion::gray16ToRgb(const UINT8* src, UINT16 width, UINT16 height, UINT8* rgb)
{
    const auto& map = gray16ColorMap();
    const UINT64 n = pixels(width, height);
    for (UINT64 i = 0; i < n; ++i) {
        const unsigned v = static_cast<unsigned>(src[2 * i]) | (static_cast<unsigned>(src[2 * i + 1]) << 8);
        // 23 neighbouring values share an entry, and values from 23 * 255 = 5865 up take the last
        // one. gray16Color uses the same rule, so change both together.
        const Rgb& c = map[v / 23 > 255 ? 255 : v / 23];
        *rgb++ = c[0];
        *rgb++ = c[1];
        *rgb++ = c[2];
    }
}

void ImageConversion::yuv420ToRgb(const UINT8* src, UINT16 width, UINT16 height, UINT8* rgb)
{
    const std::size_t w = width;
    const std::size_t h = height;
    const UINT8* uPlane = src + w * h;
    const UINT8* vPlane = uPlane + (w * h) / 4;
    for (std::size_t i = 0; i < h; ++i) {
        const UINT8* yRow = src + i * w;
        // Two picture rows share a chrominance row of w / 2 samples: rows 2 and 3 both start at
        // sample w / 2.
        const std::size_t chromaRow = (i / 2) * (w / 2);
        for (std::size_t j = 0; j < w; ++j) {
            yuv444ToRgb888(yRow[j], uPlane[chromaRow + j / 2], vPlane[chromaRow + j / 2], rgb[0], rgb[1], rgb[2]);
            rgb += 3;
        }
    }
}

void ImageConversion::yuv422ToRgb(const UINT8* src, UINT16 width, UINT16 height, UINT8* rgb)
{
    UINT64 remaining = pixels(width, height);
    while (remaining > 1) {
        // The four bytes are Y0 U Y1 V; both pixels use the same U and V.
        yuv444ToRgb888(src[0], src[1], src[3], rgb[0], rgb[1], rgb[2]);
        yuv444ToRgb888(src[2], src[1], src[3], rgb[3], rgb[4], rgb[5]);
        src += 4;
        rgb += 6;
        remaining -= 2;
    }
    if (remaining == 1) {
        rgb[0] = rgb[1] = rgb[2] = 0;
    }
}

void ImageConversion::rgb32ToRgb(const UINT8* src, UINT16 width, UINT16 height, bool bottomUp, bool swapRedBlue,
                                 UINT8* rgb)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (std::size_t r = 0; r < height; ++r) {
        // r stays below height, so the unsigned subtraction cannot wrap.
        const UINT8* in = src + (bottomUp ? (height - 1 - r) : r) * rowBytes;
        for (std::size_t x = 0; x < width; ++x, in += 4) {
            if (swapRedBlue) {
                *rgb++ = in[2];
                *rgb++ = in[1];
                *rgb++ = in[0];
            } else {
                *rgb++ = in[0];
                *rgb++ = in[1];
                *rgb++ = in[2];
            }
        }
    }
}

void ImageConversion::bgr24ToRgb(const UINT8* src, UINT16 width, UINT16 height, bool bottomUp, UINT8* rgb)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (std::size_t r = 0; r < height; ++r) {
        const UINT8* in = src + (bottomUp ? (height - 1 - r) : r) * rowBytes;
        for (std::size_t x = 0; x < width; ++x, in += 3) {
            *rgb++ = in[2];
            *rgb++ = in[1];
            *rgb++ = in[0];
        }
    }
}

} // namespace vard::research
