// Builds the frames a 3D camera streams on its blob connection: the frame
// head (magic 0x02020202, length, version, packet type), the blob data with
// its three segments (XML description, binary depth, intensity and
// confidence maps, overlay XML) and the trailing byte. Every field can be
// set wrong on purpose; maps are tiny (4 x 3 by default) and filled from
// the values given for the frame, or defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The packed time stamp of a camera frame.
std::uint64_t packCameraTimestamp(unsigned year, unsigned month, unsigned day, unsigned hours, unsigned minutes,
                                  unsigned seconds, unsigned milliseconds);

struct BlobFrameLayout
{
    // Description.
    std::uint16_t width = 4;
    std::uint16_t height = 3;
    std::string widthTag = "Width";
    std::string heightTag = "Height";
    double fx = 2.0;
    double fy = 2.0;
    double cx = 1.0;
    double cy = 1.0;
    double k1 = 0.0;
    double k2 = 0.0;
    double k3 = 0.0;
    double p1 = 0.0;
    double p2 = 0.0;
    double focalToRayCross = 0.0;
    std::string intensityType = "uint8";
    std::string confidenceType = "uint8";
    // Used in place of the generated description when not empty.
    std::string description;
    std::uint32_t changeCounter = 1;

    // Binary 3D data; maps shorter than width x height are filled with the
    // default pixel values.
    std::uint64_t timestamp = packCameraTimestamp(2020, 1, 2, 3, 4, 5, 6);
    std::uint16_t binaryVersion = 1;
    std::vector<std::uint16_t> depth;
    std::vector<std::uint16_t> intensity;
    std::vector<std::uint16_t> confidence;
    std::uint16_t defaultDepth = 1000;
    std::uint16_t defaultIntensity = 100;
    std::uint16_t defaultConfidence = 255;
    // Bytes after the confidence map (the segment must reach beyond it).
    std::size_t binaryExtra = 1;
    // Negative: the segment is cut by that many bytes from its end.
    int binaryCut = 0;

    std::string overlay = "<overlay/>";

    // Blob data header.
    std::uint16_t blobId = 1;
    std::uint16_t numSegments = 3;

    // Frame head and tail.
    std::uint16_t protocolVersion = 1;
    std::uint8_t packetType = 0x62;
    std::uint8_t trailing = 0;
    // The whole frame is padded to this size (overlay padding) when larger.
    std::size_t padToSize = 0;
};

std::string blobDescriptionXml(const BlobFrameLayout& layout);
std::string blobBinarySegment(const BlobFrameLayout& layout);
// The blob data of the frame described: header with offsets 28, 28+|desc|, ...
std::string blobData(const BlobFrameLayout& layout);
// A blob data header with the given fields, followed by `body`.
std::string blobDataWithHeader(std::uint16_t blobId, std::uint16_t numSegments, std::uint32_t offset1,
                               std::uint32_t counter1, std::uint32_t offset2, std::uint32_t offset3,
                               const std::string& body);
// A frame around `data`: the length field says data + 3 unless `length`
// is given (>= 0).
std::string blobFrameAround(const std::string& data, std::uint16_t version = 1, std::uint8_t type = 0x62,
                            std::uint8_t trailing = 0, long long length = -1);
std::string blobFrame(const BlobFrameLayout& layout);

} // namespace testsupport
