// JPEG coding of camera images through libjpeg, entirely in memory.
#pragma once

#include "research/data/jpeg/ImageCompressor.hpp"

namespace vard::research {

// Keeps only its settings and builds a fresh codec state for every call, so
// one object may serve several threads at once (as long as setToRgbFlag is
// not called meanwhile). Every libjpeg message becomes a Warning trace line
// and makes the call fail.
class libjpegCompressor : public ImageCompressor
{
public:
    libjpegCompressor();

    // Baseline JPEG of quality 70; false when it does not fit into outCapacity
    // or libjpeg reported anything.
    bool compress(const UINT8* rgb, UINT8* out, UINT32 outCapacity, UINT16 width, UINT16 height,
                  UINT32& outSize) const override;
    // Writes the rows while they fit into outCapacity; a stream without
    // Huffman tables (a motion-JPEG frame) gets the standard ones.
    bool decompress(const UINT8* jpeg, UINT32 jpegSize, UINT8* out, UINT32 outCapacity, UINT16& width,
                    UINT16& height) const override;

    // True (the default): decode to RGB; false: deliver the colour space
    // stored in the stream.
    void setToRgbFlag(bool toRgb) { m_toRgb = toRgb; }
    bool getToRgbFlag() const { return m_toRgb; }
    UINT8 getQuality() const { return m_quality; }

private:
    UINT8 m_quality;
    bool m_toRgb;
};

} // namespace vard::research
