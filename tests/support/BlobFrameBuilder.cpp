/*
 * Turns a BlobFrameLayout into the bytes of a camera frame, from the inside out. blobData joins
 * the description, the binary segment and the overlay behind a 28-byte header, and blobFrameAround
 * puts the frame head and the trailing byte around that. The frame head and blob header are
 * big-endian, the binary segment little-endian. No state is kept between calls, and
 * blobDataWithHeader and blobFrameAround can also be called directly to wrap bytes that do not fit
 * together.
 */
#include "support/BlobFrameBuilder.hpp"

#include <algorithm>
#include <sstream>

namespace testsupport {

namespace {
// Highest byte first; bits above the given width are dropped, so 0x0102 in 4 bytes gives 00 00 01
// 02.
void putBE(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}
void putLE(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}
// Writes exactly `pixels` values: missing ones become `fill`, surplus map entries are ignored.
// With one byte per pixel only the low byte survives, so 300 is written as 44.
void putMap(std::string& out, const std::vector<std::uint16_t>& map, std::size_t pixels, std::uint16_t fill,
            bool sixteen)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint16_t v = i < map.size() ? map[i] : fill;
        putLE(out, v, sixteen ? 2 : 1);
    }
}
} // namespace

std::uint64_t packCameraTimestamp(unsigned year, unsigned month, unsigned day, unsigned hours, unsigned minutes,
                                  unsigned seconds, unsigned milliseconds)
{
    // Bits 0-26 hold the time of day and bits 38-58 the date; bits 27-37 stay zero. Each value is
    // masked to its field, so an oversized one wraps (1024 milliseconds become 0) and cannot spill
    // into its neighbour.
    return static_cast<std::uint64_t>(milliseconds & 0x3FF) | (static_cast<std::uint64_t>(seconds & 0x3F) << 10) |
           (static_cast<std::uint64_t>(minutes & 0x3F) << 16) | (static_cast<std::uint64_t>(hours & 0x1F) << 22) |
           (static_cast<std::uint64_t>(day & 0x1F) << 38) | (static_cast<std::uint64_t>(month & 0xF) << 43) |
           (static_cast<std::uint64_t>(year & 0xFFF) << 47);
}

std::string blobDescriptionXml(const BlobFrameLayout& s)
{
    // A given description changes only the XML: the maps are still sized by width, height and the
    // two type strings.
    if (!s.description.empty()) {
        return s.description;
    }
    std::ostringstream os;
    // 17 significant digits let a double be read back from the text unchanged.
    os.precision(17);
    os << "<VardRecord><DataSets><DataSetDepthMap><FormatDescriptionDepthMap><DataStream>"
       << "<" << s.widthTag << ">" << s.width << "</" << s.widthTag << ">"
       << "<" << s.heightTag << ">" << s.height << "</" << s.heightTag << ">"
       << "<CameraMatrix><FX>" << s.fx << "</FX><FY>" << s.fy << "</FY><CX>" << s.cx << "</CX><CY>" << s.cy
       << "</CY></CameraMatrix>"
       << "<CameraDistortionParams><K1>" << s.k1 << "</K1><K2>" << s.k2 << "</K2><K3>" << s.k3 << "</K3><P1>"
       << s.p1 << "</P1><P2>" << s.p2 << "</P2></CameraDistortionParams>"
       << "<FocalToRayCross>" << s.focalToRayCross << "</FocalToRayCross>"
       << "<Intensity>" << s.intensityType << "</Intensity><Confidence>" << s.confidenceType << "</Confidence>"
       << "</DataStream></FormatDescriptionDepthMap></DataSetDepthMap></DataSets></VardRecord>";
    return os.str();
}

std::string blobBinarySegment(const BlobFrameLayout& s)
{
    const std::size_t pixels = static_cast<std::size_t>(s.width) * s.height;
    std::string out;
    putLE(out, 0, 4);
    putLE(out, s.timestamp, 8);
    putLE(out, s.binaryVersion, 2);
    putMap(out, s.depth, pixels, s.defaultDepth, true);
    // Just the exact string "uint16" selects two bytes per pixel; any other type name goes into
    // the XML as it is and gives one byte.
    putMap(out, s.intensity, pixels, s.defaultIntensity, s.intensityType == "uint16");
    putMap(out, s.confidence, pixels, s.defaultConfidence, s.confidenceType == "uint16");
    out.append(s.binaryExtra, '\0');
    if (s.binaryCut < 0) {
        // The cut is limited to the segment's size, so an excessive one leaves it empty.
        out.resize(out.size() - std::min<std::size_t>(out.size(), static_cast<std::size_t>(-s.binaryCut)));
    }
    return out;
}

std::string blobDataWithHeader(std::uint16_t blobId, std::uint16_t numSegments, std::uint32_t offset1,
                               std::uint32_t counter1, std::uint32_t offset2, std::uint32_t offset3,
                               const std::string& body)
{
    std::string out;
    putBE(out, blobId, 2);
    putBE(out, numSegments, 2);
    putBE(out, offset1, 4);
    putBE(out, counter1, 4);
    putBE(out, offset2, 4);
    putBE(out, 0, 4);
    putBE(out, offset3, 4);
    putBE(out, 0, 4);
    return out + body;
}

std::string blobData(const BlobFrameLayout& s)
{
    const std::string description = blobDescriptionXml(s);
    const std::string binary = blobBinarySegment(s);
    std::string overlay = s.overlay;
    // 11 is the frame head (4 magic, 4 length, 2 version, 1 type), 28 the blob header and 1 the
    // trailing byte.
    const std::size_t bare = 11 + 28 + description.size() + binary.size() + overlay.size() + 1;
    if (s.padToSize > bare) {
        overlay.append(s.padToSize - bare, ' ');
    }
    const std::uint32_t o1 = 28;
    const std::uint32_t o2 = o1 + static_cast<std::uint32_t>(description.size());
    const std::uint32_t o3 = o2 + static_cast<std::uint32_t>(binary.size());
    return blobDataWithHeader(s.blobId, s.numSegments, o1, s.changeCounter, o2, o3, description + binary + overlay);
}

std::string blobFrameAround(const std::string& data, std::uint16_t version, std::uint8_t type, std::uint8_t trailing,
                            long long length)
{
    std::string out(4, '\x02');
    // The length covers version, type and data, hence the 3, but not the trailing byte. A given 0
    // is written as 0.
    putBE(out, length >= 0 ? static_cast<std::uint64_t>(length) : data.size() + 3, 4);
    putBE(out, version, 2);
    out.push_back(static_cast<char>(type));
    out += data;
    out.push_back(static_cast<char>(trailing));
    return out;
}

std::string blobFrame(const BlobFrameLayout& s)
{
    return blobFrameAround(blobData(s), s.protocolVersion, s.packetType, s.trailing);
}

} // namespace testsupport
