// Pixel conversions of the camera formats into 24-bit RGB (red, green, blue
// per pixel, rows top to bottom). Each routine writes exactly the pixels it
// is asked for and reads only the source bytes that requiredBytes names;
// callers check both sizes.
#pragma once

#include "research/runtime/Types.hpp"

#include <array>

namespace vard::research {

class ImageConversion
{
public:
    using Rgb = std::array<UINT8, 3>;

    // 255 for 256 and above, 0 for negative values, the value otherwise.
    static int clip8(int value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }
    // ITU-R BT.601 in integer form.
    static void yuv444ToRgb888(UINT8 y, UINT8 u, UINT8 v, UINT8& r, UINT8& g, UINT8& b)
    {
        const int c = y - 16;
        const int d = u - 128;
        const int e = v - 128;
        r = static_cast<UINT8>(clip8((298 * c + 409 * e + 128) >> 8));
        g = static_cast<UINT8>(clip8((298 * c - 100 * d - 208 * e + 128) >> 8));
        b = static_cast<UINT8>(clip8((298 * c + 516 * d + 128) >> 8));
    }

    // The false-colour map of 16-bit grey images: dark blue through blue,
    // cyan, yellow and red to dark red.
    static const std::array<Rgb, 256>& gray16ColorMap();
    // The map entry of a 16-bit grey value.
    static const Rgb& gray16Color(UINT16 value) { return gray16ColorMap()[value / 23 > 255 ? 255 : value / 23]; }

    // Source bytes that a width x height picture needs: GRAY8 one per pixel,
    // GRAY16 two, YUV 4:2:0 the luminance plane plus both quarter planes,
    // YUV 4:2:2 four per pixel pair.
    static UINT64 gray8Bytes(UINT16 width, UINT16 height);
    static UINT64 gray16Bytes(UINT16 width, UINT16 height);
    static UINT64 yuv420Bytes(UINT16 width, UINT16 height);
    static UINT64 yuv422Bytes(UINT16 width, UINT16 height);

    static void gray8ToRgb(const UINT8* src, UINT16 width, UINT16 height, UINT8* rgb);
    // Values least significant byte first.
    static void gray16ToRgb(const UINT8* src, UINT16 width, UINT16 height, UINT8* rgb);
    static void yuv420ToRgb(const UINT8* src, UINT16 width, UINT16 height, UINT8* rgb);
    // An odd pixel count leaves one pixel without chrominance; it becomes black.
    static void yuv422ToRgb(const UINT8* src, UINT16 width, UINT16 height, UINT8* rgb);
    // Four bytes b0 b1 b2 b3 per pixel give (b0, b1, b2), or (b2, b1, b0)
    // with swapRedBlue; bottomUp takes the rows from the last one up.
    static void rgb32ToRgb(const UINT8* src, UINT16 width, UINT16 height, bool bottomUp, bool swapRedBlue,
                           UINT8* rgb);
    // Three bytes b0 b1 b2 per pixel give (b2, b1, b0).
    static void bgr24ToRgb(const UINT8* src, UINT16 width, UINT16 height, bool bottomUp, UINT8* rgb);
};

} // namespace vard::research
