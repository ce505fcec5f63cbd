// The decoding half of the 3D camera: the frame parser, the three segments
// of a frame's blob data and the conversion of the depth map into a scan.
// Every read of outside bytes is checked against the end of its segment
// before it is made.
#include "research/devices/App3DCamera.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <iomanip>
#include <sstream>

namespace vard::research::devices {

// Turns camera bytes into published messages. parseFramesWith cuts complete frames off the front
// of a buffer and passes their blob data to parseBlobWith, which handles the segments in order:
// XML description, binary maps, overlay. The description has to come first, because the size and
// bit depth of the maps and the projection into points depend on it; it stays in m_description for
// later frames with the same change counter. The images, the scan, the time filter and the state
// of the magic search are members without a lock here, so two decoding calls on one object must
// not overlap.
static_assert(std::endian::native == std::endian::little,
              "the depth map is used in place as little-endian 16-bit pixels");

namespace {
constexpr const char* kModuleVersion = "";
// The decoder traces under the device's source file.
constexpr const char* kApp3DTraceFile = "research/devices/App3DCamera.cpp";
#define APP3D_TRACE(level) ::vard::research::TraceBuf((level), kApp3DTraceFile, kModuleVersion, __LINE__)
constexpr UINT8 kApp3DPacketType = 0x62;
// Compared with the raw depth pixel, thus in millimetres: 4998 is the largest value still taken as
// a measured distance.
constexpr UINT16 kApp3DDepthLimit = 4998;
// Metres. It lies beyond the largest valid distance of 4.998 m, so a dirt point cannot coincide in
// depth with a measured one.
constexpr float kApp3DDirtDistance = 7.0f;
constexpr std::size_t kApp3DStreamChunk = 65536;
// The binary 3D data's head: a word not used, the time stamp, the version.
constexpr UINT32 kApp3DBinaryHeadSize = 14;

// The frame head and the blob header are big-endian, the binary 3D data little-endian; the readers
// below assemble single bytes, so they need no alignment.
UINT16 app3DBE16(const UINT8* p)
{
    return static_cast<UINT16>((p[0] << 8) | p[1]);
}
UINT32 app3DBE32(const UINT8* p)
{
    // The bytes are widened before the shift: as a plain int, a first byte of 0x80 or more shifted
    // by 24 would run into the sign bit.
    return (static_cast<UINT32>(p[0]) << 24) | (static_cast<UINT32>(p[1]) << 16) | (static_cast<UINT32>(p[2]) << 8) |
           p[3];
}
UINT16 app3DLE16(const UINT8* p)
{
    return static_cast<UINT16>(p[0] | (p[1] << 8));
}
UINT64 app3DLE64(const UINT8* p)
{
    UINT64 v = 0;
    // Starts at the last byte, which is the most significant one, and pushes it up as the lower
    // ones follow.
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

std::string app3DHex(UINT64 value, int digits)
{
    std::ostringstream os;
    os << "0x" << std::hex << std::uppercase << std::setw(digits) << std::setfill('0') << value;
    return os.str();
}

// The first window at or after `from` that holds the magic, or `to`
// when none lies wholly before `to`.
std::size_t app3DFindMagic(const UINT8* data, std::size_t from, std::size_t to)
{
    std::size_t i = from;
    while (i + 4 <= to) {
        // Jumps straight to the next 0x02 byte, so that long stretches without one cost a single
        // library call.
        const void* hit = std::memchr(data + i, 0x02, to - i);
        if (hit == nullptr) {
            return to;
        }
        i = static_cast<std::size_t>(static_cast<const UINT8*>(hit) - data);
        // A hit in the last three bytes leaves no room for a whole magic word; comparing its
        // followers would read past the range.
        if (i + 4 > to) {
            return to;
        }
        if (data[i + 1] == 0x02 && data[i + 2] == 0x02 && data[i + 3] == 0x02) {
            return i;
        }
        ++i;
    }
    return to;
}

using App3DFields = std::initializer_list<std::pair<const char*, double*>>;

// A named child element, or null with the Error line naming it.
ticpp::Element* getChildElement(const ticpp::Node* parent, const char* name)
{
    // The false makes a missing child come back as null instead of as an exception, so callers can
    // try another name or give up quietly.
    ticpp::Element* child = parent->FirstChildElement(name, false);
    if (child == nullptr) {
        APP3D_TRACE(TLError) << "No element <" << name << ">" << std::endl;
    }
    return child;
}

// The time of day of the packed camera time stamp. Its date (only checked,
// the time of day is what is used) goes into year, month and day.
boost::posix_time::time_duration decodeCameraTimestamp(UINT64 packed, unsigned& year, unsigned& month, unsigned& day)
{
    const auto bits = [packed](int first, int count) {
        return static_cast<unsigned>((packed >> first) & ((UINT64(1) << count) - 1));
    };
    day = bits(38, 5);
    month = bits(43, 4);
    year = bits(47, 12);
    return boost::posix_time::hours(bits(22, 5)) + boost::posix_time::minutes(bits(16, 6)) +
           boost::posix_time::seconds(bits(10, 6)) + boost::posix_time::milliseconds(bits(0, 10));
}

bool app3DIsCalendarDate(unsigned year, unsigned month, unsigned day)
{
    // The order of the tests matters: a month outside 1 to 12 never reaches the month length
    // lookup. With it, 29 February passes for 2024 and fails for 2023.
    return year >= 1400 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= boost::gregorian::gregorian_calendar::end_of_month_day(static_cast<unsigned short>(year),
                                                                         static_cast<unsigned short>(month));
}

// The depth offset in millimetres, as a 16-bit value added modulo 65536.
UINT16 app3DDepthOffset(double focalToRayCross)
{
    double o = focalToRayCross > 0.0 ? focalToRayCross + 0.5 : focalToRayCross * 1000.0 + 0.5;
    o = std::trunc(o);
    // A NaN or infinite description value cannot be converted to an integer, so it counts as no
    // offset.
    if (!std::isfinite(o)) {
        return 0;
    }
    // Keeps the value inside the range of INT64; converting a larger double would be undefined
    // behaviour.
    o = std::clamp(o, -1.0e9, 1.0e9);
    // Goes through a signed integer because a negative double must not be converted to an unsigned
    // type directly. An offset of -11 becomes 65525, and adding that to a pixel of 1000 wraps to
    // 989.
    return static_cast<UINT16>(static_cast<INT64>(o));
}

// Pinhole projection of column c and row r at distance s; m and n are the offsets from the optical
// axis in the unit of s. With fx = 100, cx = 72 and s = 2, column 122 gives m = 50 * 2 / 100 = 1.
// fx and fy are divisors and must not be zero.
void app3DProjectPixel(float c, float r, float s, float fx, float fy, float cx, float cy, float& m, float& n)
{
    m = (c - cx) * s / fx;
    n = (r - cy) * s / fy;
}

// The k terms scale the point along its radius, the p terms shift it tangentially. With all
// coefficients zero the point comes out unchanged; with only k1 = 0.1, the point (1, 0) has a = 1
// and g = 1.1 and moves to (1.1, 0).
void app3DApplyLensDistortion(double x, double y, double k1, double k2, double k3, double p1, double p2, double& xd,
                              double& yd)
{
    const double a = x * x + y * y;
    const double g = 1.0 + k1 * a + k2 * a * a + k3 * a * a * a;
    xd = x * g + p1 * (a + 2.0 * x * x) + 2.0 * p2 * x * y;
    yd = y * g + p2 * (a + 2.0 * y * y) + 2.0 * p1 * x * y;
}
} // namespace

// The parameters decoding works with, copied together so that a parameter change cannot take
// effect halfway through a frame.
struct App3DCamera::DecoderSettings
{
    bool outputMeasurementList;
    bool outputTransformedScans;
    bool outputPointXYZCloud;
    bool outputParsedData;
    UINT8 deviceId;
    UINT8 deviceIdIntensity;
    UINT8 deviceIdConfidence;
    UINT8 confidenceThreshold;
    UINT16 horizontalRate;
    UINT16 verticalRate;
};

App3DCamera::DecoderSettings App3DCamera::takeDecoderSettings() const
{
    return takeSnapshot([this] {
        // Filled by position: the order must match the members of DecoderSettings. Neighbours of
        // the same type would swap without a compile error.
        return DecoderSettings{m_outputMeasurementList, m_outputTransformedScans,   m_outputPointXYZCloud,
                               m_outputParsedData,      getDeviceID(),              m_deviceIdIntensity,
                               m_deviceIdConfidence,    m_confidenceThreshold,      m_downsamplingHorizontalRate,
                               m_downsamplingVerticalRate};
    });
}

std::size_t App3DCamera::parseFrames(const UINT8* data, std::size_t size, MessagePublisher& serializer, bool publish)
{
    return parseFramesWith(data, size, serializer, publish, takeDecoderSettings());
}

// Returns how many bytes at the front are finished with; the caller keeps the rest and passes it
// again with more data behind it. pos never exceeds size, so size - pos cannot wrap. Bytes of a
// damaged frame count as consumed too, which guarantees progress.
std::size_t App3DCamera::parseFramesWith(const UINT8* data, std::size_t size, MessagePublisher& serializer, bool publish,
                                         const DecoderSettings& s)
{
    std::size_t pos = 0;
    for (;;) {
        if (size - pos < 4) {
            return pos;
        }
        // While a search carried over from an earlier call is running, the window at pos is
        // already known not to match, so it is neither tested nor traced again.
        if (!m_magicSearching) {
            const UINT32 magic = app3DBE32(data + pos);
            if (magic != kMagic) {
                APP3D_TRACE(TLNote) << "Unknown magic word: " << app3DHex(magic, 8)
                                   << ", now scanning for magic word." << std::endl;
                m_magicSearching = true;
                m_magicShifts = 0;
            }
        }
        if (m_magicSearching) {
            // The window at `pos` is wrong; shift it at most the limit.
            const std::size_t left = kMagicSearchLimit - m_magicShifts;
            // The range ends with the last window the remaining shifts may reach, or with the
            // data. The + 4 is the width of one window.
            const std::size_t to = std::min(size, pos + 4 + left);
            // Starts one byte further on, since the window at pos has been ruled out.
            const std::size_t hit = app3DFindMagic(data, pos + 1, to);
            if (hit < to) {
                m_magicShifts = 0;
                m_magicSearching = false;
                pos = hit;
            } else {
                // Keeps the last four bytes, as a magic word may begin in the final three. With
                // 104 bytes at pos 0 and no hit, 100 shifts are counted and 100 bytes consumed;
                // the next call goes on from the window left over.
                const std::size_t last = to >= pos + 4 ? to - 4 : pos;
                m_magicShifts += static_cast<UINT32>(last - pos);
                pos = last;
                if (m_magicShifts < kMagicSearchLimit) {
                    return pos; // more bytes needed to go on searching
                }
                APP3D_TRACE(TLWarning) << "Unknown magic word: " << app3DHex(app3DBE32(data + pos), 8)
                                      << " - stopping reading here, trying again from the beginning." << std::endl;
                m_magicShifts = 0;
                m_magicSearching = false;
                // Drops the window the search ended on, so that a fresh search with a fresh limit
                // starts behind it.
                pos += 4;
                continue;
            }
        }
        // The magic has been found but the head is incomplete. Nothing of it is consumed, so the
        // next call sees the same magic again.
        if (size - pos < kFrameHeadSize) {
            return pos;
        }
        const UINT8* head = data + pos;
        const UINT32 length = app3DBE32(head + 4);
        const UINT16 version = app3DBE16(head + 8);
        const UINT8 type = head[10];
        if (version != 1) {
            APP3D_TRACE(TLWarning) << "Unknown protocol version: " << app3DHex(version, 4)
                                  << " - stopping reading here, trying again from the beginning." << std::endl;
            // Only the head is skipped, because the length of a rejected head cannot be relied on.
            // If no magic follows directly, the loop falls into the search.
            pos += kFrameHeadSize;
            continue;
        }
        if (type != kApp3DPacketType) {
            APP3D_TRACE(TLWarning) << "Unknown packet type: " << app3DHex(type, 2)
                                  << " - stopping reading here, trying again from the beginning." << std::endl;
            pos += kFrameHeadSize;
            continue;
        }
        // A length below 3 cannot hold the version and the type it counts.
        if (length > kMaxFrameLength || length < 3) {
            APP3D_TRACE(TLWarning) << "Package length appears broken: " << length
                                  << " bytes - stopping reading here, trying again from the beginning." << std::endl;
            pos += kFrameHeadSize;
            continue;
        }
        // The length counts version, type and blob data; the 9 bytes on top are magic (4), length
        // (4) and the trailing byte. A length of 103 means 100 bytes of blob data and a frame of
        // 11 + 100 + 1 = 112 bytes.
        const std::size_t frameSize = static_cast<std::size_t>(length) + 9;
        // Stored before the completeness check, so that the reader knows how much to fetch when
        // the frame is cut. The length check above bounds it to kMaxFrameSize.
        m_blobReadSize = static_cast<UINT32>(frameSize);
        if (size - pos < frameSize) {
            return pos; // the rest of the frame is still to come
        }
        if (publish) {
            if (s.outputParsedData) {
                // The result is not used: a frame whose content is rejected is still stepped over,
                // and still goes out as a BLOB when that output is on.
                parseBlobWith(head + kFrameHeadSize, length - 3, serializer, s);
            }
            if (s.outputMeasurementList) {
                publishBlobList(head, static_cast<UINT32>(frameSize), serializer, s.deviceId);
            }
        }
        pos += frameSize;
    }
}

// The string holds the whole frame, head and trailing byte included, which is the layout parseBlob
// expects when such a measurement is played back.
void App3DCamera::publishBlobList(const UINT8* frame, UINT32 size, MessagePublisher& serializer, UINT8 deviceId)
{
    MeasurementList list;
    list.setDeviceID(deviceId);
    list.add(Measurement(Measurement::BLOB, std::string(reinterpret_cast<const char*>(frame), size)));
    serializer.notifyMessageHandlers(list, deviceId);
}

void App3DCamera::innerParsingLoop(std::istream& stream, MessagePublisher& serializer,
                                   const std::function<bool()>& condition)
{
    // Taken once for the whole stream: the output switches, device IDs and downsampling rates stay
    // fixed until the loop ends.
    const DecoderSettings s = takeDecoderSettings();
    // The search state is shared with the other parsing calls; a leftover search would skip the
    // magic test at the start of this stream. It is cleared again on leaving for the same reason.
    m_magicSearching = false;
    m_magicShifts = 0;
    std::vector<UINT8> buffer;
    std::size_t fill = 0;
    while (condition()) {
        const std::size_t target = m_blobReadSize.load();
        // Reads at least one chunk, or more when the frame waiting needs more. With an empty
        // buffer and a target of 104536 that many bytes are read; with 100000 bytes waiting only
        // 4536 are missing, so the chunk of 65536 wins.
        const std::size_t want = std::max(kApp3DStreamChunk, target > fill ? target - fill : 0);
        buffer.resize(fill + want);
        stream.read(reinterpret_cast<char*>(buffer.data() + fill), static_cast<std::streamsize>(want));
        const std::size_t got = static_cast<std::size_t>(stream.gcount());
        fill += got;
        const std::size_t consumed = parseFramesWith(buffer.data(), fill, serializer, true, s);
        // Moves the unfinished rest to the front, where the next read appends to it and the parser
        // finds the frame start again.
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(consumed),
                  buffer.begin() + static_cast<std::ptrdiff_t>(fill), buffer.begin());
        fill -= consumed;
        if (got < want) {
            break; // the stream ran dry: a frame cut here is lost
        }
    }
    m_magicSearching = false;
    m_magicShifts = 0;
}

void App3DCamera::parseInput(std::istream& stream, MessagePublisher& serializer)
{
    innerParsingLoop(stream, serializer, [&stream] { return stream.good(); });
}

bool App3DCamera::parseBlob(const Measurement& measurement, MessagePublisher& serializer)
{
    // Both key and type are tested, since getAs below relies on the value being a string.
    if (measurement.getKey() != Measurement::BLOB || !measurement.isOfType<std::string>()) {
        APP3D_TRACE(TLError) << "parseBlob: the measurement is not a BLOB byte string: " << measurement.toString()
                            << std::endl;
        return false;
    }
    const std::string frame = measurement.getAs<std::string>();
    // 12 is the head of 11 bytes plus the trailing byte. Anything longer leaves at least one byte
    // of blob data, and the subtraction below cannot wrap.
    if (frame.size() <= 12) {
        APP3D_TRACE(TLError) << "parseBlob: a BLOB of " << frame.size() << " bytes holds no frame" << std::endl;
        return false;
    }
    return parseBlobWith(reinterpret_cast<const UINT8*>(frame.data()) + kFrameHeadSize,
                         static_cast<UINT32>(frame.size() - 12), serializer, takeDecoderSettings());
}

bool App3DCamera::parseBlobWithSegments(const UINT8* data, UINT32 length, MessagePublisher& serializer)
{
    return parseBlobWith(data, length, serializer, takeDecoderSettings());
}

// Decodes one frame's blob data and publishes only when description and maps were both accepted.
// On any rejection it returns false, no message goes out and the scan counter stays as it is.
bool App3DCamera::parseBlobWith(const UINT8* data, UINT32 length, MessagePublisher& serializer, const DecoderSettings& s)
{
    // The header itself is 28 bytes long.
    if (length < kBlobHeaderSize) {
        APP3D_TRACE(TLError) << "Too short blob, length=" << length << std::endl;
        return false;
    }
    const UINT16 blobId = app3DBE16(data);
    const UINT16 numSegments = app3DBE16(data + 2);
    if (blobId != 1 || numSegments != 3) {
        APP3D_TRACE(TLError) << "Unknown blobID=" << app3DHex(blobId, 4) << " or numSegments=" << app3DHex(numSegments, 4)
                            << std::endl;
        return false;
    }
    // Each segment has an offset and a change counter of four bytes each, beginning at byte 4.
    // Only the counter of the description is needed here; the offsets count from the start of the
    // blob data.
    const UINT32 offset1 = app3DBE32(data + 4);
    const UINT32 counter1 = app3DBE32(data + 8);
    const UINT32 offset2 = app3DBE32(data + 12);
    const UINT32 offset3 = app3DBE32(data + 20);
    if (offset1 >= length || offset2 >= length || offset3 >= length) {
        APP3D_TRACE(TLError) << "Too large offsets; offset larger than blob length:"
                            << " Offset1=" << app3DHex(offset1, 8) << " Offset2=" << app3DHex(offset2, 8)
                            << " Offset3=" << app3DHex(offset3, 8) << " length=" << app3DHex(length, 8) << std::endl;
        return false;
    }
    // Each segment ends where the next begins, so its length is a difference of offsets.
    // Descending offsets would wrap to a huge unsigned length; equal ones just give an empty
    // segment.
    if (offset1 > offset2 || offset2 > offset3) {
        APP3D_TRACE(TLError) << "Segment offsets not in ascending order:"
                            << " Offset1=" << app3DHex(offset1, 8) << " Offset2=" << app3DHex(offset2, 8)
                            << " Offset3=" << app3DHex(offset3, 8) << std::endl;
        return false;
    }

    const bool described = parseSegmentXmlDescription(data + offset1, offset2 - offset1, counter1);
    bool decoded = false;
    if (!described) {
        APP3D_TRACE(TLError) << "No complete depth map description for this frame yet - no images and no scan."
                            << std::endl;
    } else if (fuzzyCompare(m_description.fx, 0.0) || fuzzyCompare(m_description.fy, 0.0) ||
               m_description.width == 0 || m_description.height == 0) {
        APP3D_TRACE(TLError) << "The depth map description has a zero FX, FY, width or height - no images and no "
                               "scan."
                            << std::endl;
    } else {
        decoded = parseSegmentBinary3DData(data + offset2, offset3 - offset2);
    }
    // Runs even when the maps were not decoded; its outcome has no influence on the frame.
    parseSegmentOverlayXML(data + offset3, length - offset3);
    if (!decoded) {
        return false;
    }

    // Numbers count decoded frames only and wrap from 65535 to 0. The scan takes over the time
    // stamp of the depth image, which the other two images share.
    m_scan.setScanNumber(m_scanCounter);
    m_scan.setStartTimestamp(m_depthImage.getTimestamp());
    m_scan.setEndTimestamp(m_depthImage.getTimestamp());
    ++m_scanCounter;

    if (s.outputTransformedScans) {
        UINT8* depth = nullptr;
        UINT8* confidence = nullptr;
        UINT8* intensity = nullptr;
        UINT32 n = 0;
        // These are pointers into the images, not copies, so the images must not be refilled until
        // the conversion is done. The depth read here already includes the offset.
        m_depthImage.getCompressedBuffer(depth, n);
        m_confidenceImage.getCompressedBuffer(confidence, n);
        m_intensityImage.getCompressedBuffer(intensity, n);
        // A 16-bit map is read by its more significant bytes.
        const UINT32 confidenceStride = m_description.confidenceBits == 16 ? 2 : 1;
        const UINT32 intensityStride = m_description.intensityBits == 16 ? 2 : 1;
        // In little-endian order the significant byte of a pixel comes second: 0x1234 is stored as
        // 34 12, so starting at byte 1 with stride 2 yields 0x12.
        transformDepthmapToScan(m_scan, reinterpret_cast<const UINT16*>(depth), confidence + (confidenceStride - 1),
                                intensity + (intensityStride - 1), s.horizontalRate, s.verticalRate,
                                confidenceStride, intensityStride);
        // The cloud is built from the scan's points, so it is produced only when transformed scans
        // are switched on as well.
        if (s.outputPointXYZCloud) {
            m_pointCloud.fromScan(m_scan);
            serializer.notifyMessageHandlers(m_pointCloud, s.deviceId);
        }
    } else {
        // Removes the points of an earlier frame. The empty scan is still published with its
        // number and time stamps.
        m_scan.resize(0);
    }
    serializer.notifyMessageHandlers(m_scan, s.deviceId);
    serializer.notifyMessageHandlers(m_depthImage, s.deviceId);
    serializer.notifyMessageHandlers(m_intensityImage, s.deviceIdIntensity);
    serializer.notifyMessageHandlers(m_confidenceImage, s.deviceIdConfidence);
    return true;
}

bool App3DCamera::parseSegmentXmlDescription(const UINT8* data, UINT32 length, UINT32 changeCounter)
{
    // An unchanged counter spares the XML parsing for this frame. After a failed read the old
    // counter stays in force, so the next frame with the new one tries again.
    if (changeCounter == m_description.changeCounter) {
        return true;
    }
    // Read into a copy: a description that ends early never mixes with the
    // one in force.
    FormatDescriptionDepthMap d = m_description;
    try {
        ticpp::Document document;
        // The false asks for no exception on a parse error. The error is traced below and the walk
        // goes on; it then ends at the first element that is missing.
        document.Parse(std::string(reinterpret_cast<const char*>(data), length), false);
        if (const tinyxml2::XMLDocument* parsed = document.getPtr(); parsed->Error()) {
            // tinyxml2 reports the line of an error, not its column.
            APP3D_TRACE(TLError) << "Error on parsing xmlDesc XML document" << " at row " << parsed->ErrorLineNum()
                                << " column " << 0 << ": " << parsed->ErrorStr() << std::endl;
        }
        const ticpp::Element* node = getChildElement(&document, "VardRecord");
        // Descends one level per name; a missing level is noticed at the start of the next turn,
        // or after the loop for the last one.
        for (const char* name : {"DataSets", "DataSetDepthMap", "FormatDescriptionDepthMap", "DataStream"}) {
            if (node == nullptr) {
                return false;
            }
            node = getChildElement(node, name);
        }
        if (node == nullptr) {
            return false;
        }
        const ticpp::Element* stream = node;
        // The second name is looked up only when the first is absent. A missing first name leaves
        // its Error line even if the second is then found.
        const auto alternative = [stream](const char* name, const char* otherName) {
            const ticpp::Element* e = getChildElement(stream, name);
            return e != nullptr ? e : getChildElement(stream, otherName);
        };
        const ticpp::Element* e = alternative("Width", "NumberOfColumns");
        if (e == nullptr) {
            return false;
        }
        // An exception from a conversion ends in the catch below and leaves m_description
        // untouched, as do the early returns.
        e->GetText(&d.width);
        if ((e = alternative("Height", "NumerOfRows")) == nullptr) {
            return false;
        }
        e->GetText(&d.height);
        const ticpp::Element* matrix = getChildElement(stream, "CameraMatrix");
        if (matrix == nullptr) {
            return false;
        }
        for (const auto& [name, value] : App3DFields{{"FX", &d.fx}, {"FY", &d.fy}, {"CX", &d.cx}, {"CY", &d.cy}}) {
            if ((e = getChildElement(matrix, name)) == nullptr) {
                return false;
            }
            e->GetText(value);
        }
        const ticpp::Element* distortion = getChildElement(stream, "CameraDistortionParams");
        if (distortion == nullptr) {
            return false;
        }
        for (const auto& [name, value] :
             App3DFields{{"K1", &d.k1}, {"K2", &d.k2}, {"K3", &d.k3}, {"P1", &d.p1}, {"P2", &d.p2}}) {
            if ((e = getChildElement(distortion, name)) == nullptr) {
                return false;
            }
            e->GetText(value);
        }
        if ((e = getChildElement(stream, "FocalToRayCross")) == nullptr) {
            return false;
        }
        e->GetText(&d.focalToRayCross);
        if ((e = getChildElement(stream, "Intensity")) == nullptr) {
            return false;
        }
        // An empty element does not throw here. Any text other than uint16, empty text included,
        // selects 8 bits.
        d.intensityBits = e->GetText(false) == "uint16" ? 16 : 8;
        if ((e = getChildElement(stream, "Confidence")) == nullptr) {
            return false;
        }
        d.confidenceBits = e->GetText(false) == "uint16" ? 16 : 8;
    } catch (const std::exception& e) {
        APP3D_TRACE(TLError) << "Error on reading xmlDesc XML document: " << e.what() << std::endl;
        return false;
    }
    // The counter is set last, together with the complete description, so it never vouches for
    // values that were not read.
    d.changeCounter = changeCounter;
    m_description = d;
    return true;
}

bool App3DCamera::parseSegmentBinary3DData(const UINT8* data, UINT32 length)
{
    const FormatDescriptionDepthMap& d = m_description;
    const UINT64 pixels = static_cast<UINT64>(d.width) * d.height;
    const UINT64 intensityBytes = pixels * (d.intensityBits == 16 ? 2 : 1);
    const UINT64 confidenceBytes = pixels * (d.confidenceBits == 16 ? 2 : 1);
    // Computed in 64 bits, as 65535 x 65535 pixels of two bytes exceed 32 bits. A 176 x 144 frame
    // with 8-bit maps needs 14 + 50688 + 25344 + 25344 = 101390 bytes, so the segment must have at
    // least 101391.
    const UINT64 needed = kApp3DBinaryHeadSize + pixels * 2 + intensityBytes + confidenceBytes;
    // The segment reaches beyond the confidence map.
    if (length <= needed) {
        APP3D_TRACE(TLError) << "Binary 3D data too short for its maps: length=" << length << ", the maps of "
                            << d.width << "x" << d.height << " need more than " << needed << " bytes" << std::endl;
        return false;
    }
    const UINT64 packed = app3DLE64(data + 4);
    const UINT16 version = app3DLE16(data + 12);
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    const boost::posix_time::time_duration timeOfDay = decodeCameraTimestamp(packed, year, month, day);
    // A bad date is only reported, because the stamp is built from the time of day alone.
    if (!app3DIsCalendarDate(year, month, day)) {
        APP3D_TRACE(TLWarning) << "The camera time stamp holds no calendar date (" << year << "-" << month << "-"
                               << day << ") - using its time of day" << std::endl;
    }
    if (version != 1) {
        APP3D_TRACE(TLWarning) << "Oops, unknown version = " << app3DHex(version, 4) << " - trying to continue"
                              << std::endl;
    }
    static const std::string filterLabel("Updating from Camera Binary3DData");
    // The filter is fed with this frame's time before it is asked for the matching UTC.
    m_timeFilter.update(timeOfDay, filterLabel);
    const DeviceSpecificTime stamp(timeOfDay, m_timeFilter.getEquivalentUTC(timeOfDay));

    // From here p walks through the maps in their stored order: depth, intensity, confidence,
    // without gaps. The length check above covers all three.
    const UINT8* p = data + kApp3DBinaryHeadSize;
    m_depthImage.setGRAY16(p, d.width, d.height, stamp);
    p += pixels * 2;
    if (const UINT16 offset = app3DDepthOffset(d.focalToRayCross); offset != 0) {
        UINT8* depth = nullptr;
        UINT32 n = 0;
        if (m_depthImage.getCompressedBuffer(depth, n)) {
            UINT16* pixel = reinterpret_cast<UINT16*>(depth);
            for (UINT64 i = 0; i < pixels; ++i) {
                // The offset is applied in the image itself, so the published depth image and the
                // scan agree. A small pixel plus a negative offset wraps upwards, for example 5 +
                // 65525 = 65530, which exceeds the depth limit and becomes dirt.
                pixel[i] = static_cast<UINT16>(pixel[i] + offset);
            }
        }
    }
    if (d.intensityBits == 16) {
        m_intensityImage.setGRAY16(p, d.width, d.height, stamp);
    } else {
        m_intensityImage.setGRAY8(p, d.width, d.height, stamp);
    }
    p += intensityBytes;
    if (d.confidenceBits == 16) {
        m_confidenceImage.setGRAY16(p, d.width, d.height, stamp);
    } else {
        m_confidenceImage.setGRAY8(p, d.width, d.height, stamp);
    }
    return true;
}

// Only checks that the overlay is well-formed XML. The document is discarded at the end, and an
// error leaves nothing but a trace line.
void App3DCamera::parseSegmentOverlayXML(const UINT8* data, UINT32 length)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(reinterpret_cast<const char*>(data), length) != tinyxml2::XML_SUCCESS) {
        APP3D_TRACE(TLError) << "Error on parsing overlay XML document" << " at row " << document.ErrorLineNum()
                            << " column " << 0 << ": " << document.ErrorStr() << std::endl;
    }
}

void App3DCamera::transformDepthmapToScan(Scan& scan, const UINT16* depth, const UINT8* confidence,
                                          const UINT8* intensity, UINT16 horizontalRate, UINT16 verticalRate,
                                          UINT32 confidenceStride, UINT32 intensityStride) const
{
    const FormatDescriptionDepthMap& d = m_description;
    // A rate of 0 would divide by zero below and keep the loops from advancing.
    if (horizontalRate == 0 || verticalRate == 0) {
        scan.resize(0);
        return;
    }
    const float fx = static_cast<float>(d.fx);
    const float fy = static_cast<float>(d.fy);
    const float cx = static_cast<float>(d.cx);
    const float cy = static_cast<float>(d.cy);
    // The coefficients are rounded to float precision first, while the distortion itself is
    // calculated in double.
    const double k1 = static_cast<float>(d.k1);
    const double k2 = static_cast<float>(d.k2);
    const double k3 = static_cast<float>(d.k3);
    const double p1 = static_cast<float>(d.p1);
    const double p2 = static_cast<float>(d.p2);
    const UINT32 width = d.width;
    const UINT32 height = d.height;
    // Rounded up, because the first column is always taken: width 176 at rate 3 visits columns 0,
    // 3, ... 174, which makes 178 / 3 = 59 points per row.
    const UINT32 columns = (width + horizontalRate - 1) / horizontalRate;
    const UINT32 rows = (height + verticalRate - 1) / verticalRate;

    ScanPoint prototype;
    prototype.setDeviceID(m_scannerInfo.getDeviceID());
    // Every point starts from the prototype, so flags and coordinates of the previous frame do not
    // linger.
    scan.resize(rows * columns, prototype);
    // Scales percent to the byte range of the confidence map: 70 gives 17850 / 100 = 178. The
    // parameter is limited to 100, so the result fits a byte; at 100 the threshold is 255 and
    // every point becomes dirt.
    const UINT8 threshold = static_cast<UINT8>(UINT32(takeSnapshot([this] { return m_confidenceThreshold; })) * 255 / 100);

    for (UINT32 r = 0; r < height; r += verticalRate) {
        for (UINT32 c = 0; c < width; c += horizontalRate) {
            const UINT32 i = r * width + c;
            // Row-major index in the thinned grid. At both rates 2 and width 176, pixel row 4,
            // column 6 lands at 2 * 88 + 3 = 179.
            ScanPoint& point = scan[(r / verticalRate) * columns + c / horizontalRate];
            const UINT16 depthValue = depth[i];
            // Widened before the multiplication, since a pixel index times a stride of 2 may
            // exceed 32 bits.
            const UINT8 q = confidence[static_cast<std::size_t>(i) * confidenceStride];
            const UINT8 e = intensity[static_cast<std::size_t>(i) * intensityStride];
            float s = 0.0f;
            // Such pixels keep their place in the grid as dirt points at a fixed distance, so the
            // index of a point still tells its row and column.
            if (depthValue > kApp3DDepthLimit || q <= threshold) {
                s = kApp3DDirtDistance;
                point.setDirt(true);
            } else {
                // Millimetres to metres: 2500 becomes 2.5.
                s = static_cast<float>(depthValue) * 0.001f;
                point.setValid();
            }
            float m = 0.0f;
            float n = 0.0f;
            app3DProjectPixel(static_cast<float>(c), static_cast<float>(r), s, fx, fy, cx, cy, m, n);
            double xd = 0.0;
            double yd = 0.0;
            // The image axes are turned before the distortion: its x is the upward direction, -n,
            // and its y the column direction, m.
            app3DApplyLensDistortion(-n, m, k1, k2, k3, p1, p2, xd, yd);
            // The distance is x, pointing forward. Columns right of the centre get a negative y
            // and rows below it a negative z: without distortion, m = 1 and n = 0.5 at 2 m give
            // (2, -1, -0.5).
            point.setCartesian(s, static_cast<float>(-yd), static_cast<float>(xd), false);
            // The echo width field carries the intensity byte, for dirt points as well.
            point.setEchoWidth(e);
        }
    }
}

} // namespace vard::research::devices

#undef APP3D_TRACE
