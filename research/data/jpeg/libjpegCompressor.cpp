#include "research/data/jpeg/libjpegCompressor.hpp"

#include "research/data/jpeg/JpegMemory.hpp"

#include <climits>

namespace vard::research {

namespace {

// The C coding functions count bytes in int; a larger buffer is used up to
// that bound, which no JPEG of 16-bit dimensions reaches.
int clampToInt(UINT32 n)
{
    return n > static_cast<UINT32>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

} // namespace

libjpegCompressor::libjpegCompressor() : m_quality(70), m_toRgb(true)
{
}

bool libjpegCompressor::compress(const UINT8* rgb, UINT8* out, UINT32 outCapacity, UINT16 width, UINT16 height,
                                 UINT32& outSize) const
{
    int size = 0;
    const int ok = write_JPEG_memory(rgb, width, height, out, clampToInt(outCapacity), m_quality, &size);
    if (ok == 0) {
        return false;
    }
    outSize = static_cast<UINT32>(size);
    return true;
}

bool libjpegCompressor::decompress(const UINT8* jpeg, UINT32 jpegSize, UINT8* out, UINT32 outCapacity,
                                   UINT16& width, UINT16& height) const
{
    int w = width;
    int h = height;
    const int ok = m_toRgb
                       ? read_JPEG_memory(out, clampToInt(outCapacity), &w, &h, jpeg, clampToInt(jpegSize))
                       : read_JPEG_memory2(out, clampToInt(outCapacity), &w, &h, jpeg, clampToInt(jpegSize), 1);
    width = static_cast<UINT16>(w);
    height = static_cast<UINT16>(h);
    return ok != 0;
}

} // namespace vard::research
