// The interface through which images are compressed to and decompressed from
// their stored form.
#pragma once

#include "research/runtime/Types.hpp"

namespace vard::research {

class ImageCompressor
{
public:
    virtual ~ImageCompressor() = default;

    // Encodes width x height pixels of three bytes (red, green, blue; rows top
    // to bottom) into `out`; `outSize` is valid only when true is returned.
    virtual bool compress(const UINT8* rgb, UINT8* out, UINT32 outCapacity, UINT16 width, UINT16 height,
                          UINT32& outSize) const = 0;
    // Decodes into `out`; width and height go in as the expected size and come
    // back as the stream's own, also on a failure after the header was read.
    virtual bool decompress(const UINT8* data, UINT32 dataSize, UINT8* out, UINT32 outCapacity, UINT16& width,
                            UINT16& height) const = 0;
};

} // namespace vard::research
