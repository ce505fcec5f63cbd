/*
 * Holds one picture in up to two forms, coded bytes and 24-bit pixels, and converts between them
 * on demand. Two flags tell which forms are current: setters fill one and drop the other, and
 * compress() and decompress() make the missing one. Const methods such as write() and getColor()
 * trigger these conversions too, so threads sharing an image need a lock of their own. Buffers
 * keep their capacity between frames, so the picture's byte counts come from m_compressedSize or
 * the dimensions, not from a buffer's length. Further functions project scan points into the
 * picture and picture points onto the street plane.
 */
#include "research/data/Image.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/geometry/CameraProjection.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/ImageConversion.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/Scan.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"
#include "research/data/jpeg/JpegMemory.hpp"
#include "research/data/jpeg/libjpegCompressor.hpp"
#include <climits>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "3.0.1";

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// An opening angle below this counts as zero, and the projection functions refuse to work with it.
constexpr double kMinOpeningAngle = 0.0001;

// The fixed fields of the current form: format, time, device identifier,
// pose, two angles, width, height and the compressed size.
constexpr std::size_t kFixedBytes2403 = 63;

const char* const kNoCurrentImageForStreaming = "Unable to stream out image: There is no current image available.";
const char* const kNoCurrentRgbImage = "Unable to get RGB image: There is no current image available.";
const char* const kAngleErrorScan =
    "Camera opening angle parameters equal to zero. Skipping scan to prevent division-by-zero error. Please set "
    "correct camera opening angles in config file.";
const char* const kAngleErrorStreet =
    "Camera opening angle parameters equal to zero. Skipping transformation to prevent division-by-zero error. "
    "Please set correct camera opening angles in config file.";

// One compressor for all images; it holds only its settings.
const libjpegCompressor& jpegCompressor()
{
    // Built on first use; C++ guarantees that this happens once even when several threads arrive
    // together.
    static const libjpegCompressor compressor;
    return compressor;
}

// Room for any JPEG of the picture: libjpeg-turbo's worst case for
// unsubsampled colour, which covers the subsampled coding used here twice.
UINT64 jpegBound(UINT16 width, UINT16 height)
{
    // Both sides are rounded up to whole blocks of 16 pixels. A picture of 17 x 10 counts as 32 x
    // 16, which gives 512 * 6 + 2048 = 5120 bytes.
    const UINT64 w = (static_cast<UINT64>(width) + 15) / 16 * 16;
    const UINT64 h = (static_cast<UINT64>(height) + 15) / 16 * 16;
    return w * h * 6 + 2048;
}

// Gives the number of bytes in front of the compressed data for a record type. Higher type values
// carry more: first the device identifier, then the pose and the two opening angles. This relies
// on the numeric order of the DataType values, and read() tests the same limits when it decodes
// the fields.
std::size_t fixedBytes(DataType type)
{
    std::size_t n = 2 + DeviceSpecificTime::getSerializedSize() + 2 + 2 + 4;
    if (type > DataTypeImageObsolete2) {
        n += 1;
    }
    if (type > DataTypeImageLossless) {
        n += MountingPosition::getSerializedSize(1) + 8 + 8;
    }
    return n;
}

bool sameAngle(double a, double b)
{
    // NaN stands for an angle that was never set and is unequal to itself; without the second test
    // two images without angles would never compare equal.
    return a == b || (std::isnan(a) && std::isnan(b));
}

void traceAllocationFailure(UINT64 bytes)
{
    VARD_TRACE(TLError) << "Failed to allocate " << bytes << " bytes for the image buffer." << std::endl;
}

} // namespace

// --- ImageBuffer -------------------------------------------------------------

void Image::ImageBuffer::clear()
{
    // The memory comes from realloc and has to go back through free, which also accepts the null
    // pointer of an empty buffer.
    std::free(data);
    data = nullptr;
    length = 0;
}

// Makes room for at least n bytes and never shrinks, so length is the capacity and not the size of
// the picture inside. Existing bytes are kept and added ones are zero. On failure the buffer is
// emptied, so the former contents are gone when this returns false.
bool Image::ImageBuffer::reserve(UINT64 n)
{
    if (length >= n) {
        return true;
    }
    // length is a 32-bit number and could not record a larger size.
    if (n > std::numeric_limits<UINT32>::max()) {
        clear();
        return false;
    }
    // The result goes into a variable of its own because a failed realloc leaves the old block
    // allocated; clear() still needs its address to free it.
    void* grown = std::realloc(data, static_cast<std::size_t>(n));
    if (grown == nullptr) {
        clear();
        return false;
    }
    data = static_cast<UINT8*>(grown);
    // No byte of an earlier allocation's neighbour ever shows through.
    std::memset(data + length, 0, static_cast<std::size_t>(n - length));
    length = static_cast<UINT32>(n);
    return true;
}

// Works like reserve(), but first gives memory back when the buffer is both more than twice as
// large as needed and over 1 MiB too large. Frames of similar size therefore do not cause repeated
// reallocation: a 5 MiB buffer shrinks for a need of 2 MiB but stays for 3 MiB.
bool Image::ImageBuffer::fit(UINT64 n)
{
    constexpr UINT64 kSlack = 1024u * 1024u;
    if (length > 2 * n && length - n > kSlack) {
        // At least one byte is requested, since realloc with size zero may free the block and
        // return null, and data would then point to freed memory. If shrinking fails, the larger
        // block simply stays in use.
        void* smaller = std::realloc(data, static_cast<std::size_t>(std::max<UINT64>(n, 1)));
        if (smaller != nullptr) {
            data = static_cast<UINT8*>(smaller);
            length = static_cast<UINT32>(n);
        }
    }
    return reserve(n);
}

// Copies count bytes rather than the other buffer's whole capacity, so leftovers of an earlier,
// larger frame stay behind. A count of zero succeeds without looking at either buffer, whose
// pointers may be null. It fails when the source holds fewer bytes or no memory is left.
bool Image::ImageBuffer::copyFrom(const ImageBuffer& other, UINT32 count)
{
    if (count == 0) {
        return true;
    }
    if (other.data == nullptr || other.length < count || !reserve(count)) {
        return false;
    }
    std::memcpy(data, other.data, count);
    return true;
}

// --- construction ------------------------------------------------------------

Image::Image() : m_camHorizontalOpeningAngle(kNaN), m_camVerticalOpeningAngle(kNaN)
{
    m_RGB24Buffer.reserve(3);
    m_compressedBuffer.reserve(3);
}

// Hands out a pointer for the caller to fill, while the image keeps owning the memory. The pixel
// form counts as current at once and is zero until it is filled. Pixels written after the image
// has been compressed do not reach the stored compressed form, so fill the buffer first.
Image::Image(UINT16 width, UINT16 height, UINT8*& rgbBuffer)
    : m_width(width), m_height(height), m_camHorizontalOpeningAngle(kNaN), m_camVerticalOpeningAngle(kNaN)
{
    const UINT64 n = rgbBytes();
    if (n > kMaxRgbBytes || !m_RGB24Buffer.reserve(n) || !m_compressedBuffer.reserve(n)) {
        // The caller would fill a buffer that is not there: no image at all.
        traceAllocationFailure(n);
        throw std::runtime_error("Failed to allocate memory for new image, aborting.");
    }
    rgbBuffer = m_RGB24Buffer.data;
    m_hasRGBData = true;
}

Image::Image(const Image& other, bool compressedOnly) : Serializable(other)
{
    copy(other, compressedOnly);
}

Image& Image::operator=(const Image& other)
{
    if (this != &other) {
        Serializable::operator=(other);
        copy(other, false);
    }
    return *this;
}

// Takes over the picture and its camera data. With compressedOnly it prefers the other image's
// coded bytes; if there are none, it copies the pixels and compresses them here, leaving the other
// image untouched. Otherwise it copies each form that is current, without converting anything.
void Image::copy(const Image& other, bool compressedOnly)
{
    m_format = other.m_format;
    m_timestamp = other.m_timestamp;
    m_deviceID = other.m_deviceID;
    m_width = other.m_width;
    m_height = other.m_height;
    if (compressedOnly) {
        // The flags are reset first because compress() returns at once when a compressed form is
        // marked current, and that would be the one of the previous picture.
        m_hasCompressedData = false;
        m_hasRGBData = false;
        m_compressedSize = 0;
        if (other.m_hasCompressedData) {
            if (!m_compressedBuffer.copyFrom(other.m_compressedBuffer, other.m_compressedSize)) {
                throw std::runtime_error("Failed to allocate memory for new image (compr.), aborting.");
            }
            m_compressedSize = other.m_compressedSize;
            m_hasCompressedData = true;
        } else if (other.m_hasRGBData) {
            if (!m_RGB24Buffer.copyFrom(other.m_RGB24Buffer, static_cast<UINT32>(other.rgbBytes()))) {
                throw std::runtime_error("Failed to allocate memory for new image, aborting.");
            }
            m_hasRGBData = true;
            compress();
        }
        // A picture that cannot be compressed keeps its pixels.
        if (m_hasCompressedData) {
            m_RGB24Buffer.clear();
            m_hasRGBData = false;
        }
    } else {
        m_hasCompressedData = other.m_hasCompressedData;
        m_hasRGBData = other.m_hasRGBData;
        m_compressedSize = other.m_hasCompressedData ? other.m_compressedSize : 0;
        if (m_hasCompressedData && !m_compressedBuffer.copyFrom(other.m_compressedBuffer, m_compressedSize)) {
            throw std::runtime_error("Failed to allocate memory for new image (compr.), aborting.");
        }
        if (m_hasRGBData && !m_RGB24Buffer.copyFrom(other.m_RGB24Buffer, static_cast<UINT32>(other.rgbBytes()))) {
            throw std::runtime_error("Failed to allocate memory for new image (raw), aborting.");
        }
    }
    m_camMountingPosition = other.m_camMountingPosition;
    m_camHorizontalOpeningAngle = other.m_camHorizontalOpeningAngle;
    m_camVerticalOpeningAngle = other.m_camVerticalOpeningAngle;
}

UINT64 Image::getTotalObjectSize() const
{
    // Counts the capacity of both buffers, so the result can be larger than the current picture
    // needs.
    return static_cast<UINT64>(m_RGB24Buffer.length) + m_compressedBuffer.length + sizeof(Image);
}

// Marks both forms as absent but keeps the buffers' memory for the next picture.
void Image::clearForms()
{
    m_hasCompressedData = false;
    m_hasRGBData = false;
    m_compressedSize = 0;
}

// --- serialization ---------------------------------------------------------------

std::istream& Image::read(std::istream& is, const UmboDataHeader& header)
{
    if (!is.good()) {
        return is;
    }
    const DataType type = static_cast<DataType>(header.getDataType());
    // The members describing the picture are assigned only after the whole record has arrived. A
    // refusal drops both forms, while format, time, pose and dimensions stay those of the previous
    // picture.
    const std::size_t fixed = fixedBytes(type);
    const UINT32 bodySize = header.getSizeOfThisMsg();
    const auto refuse = [&](const std::string& why) -> std::istream& {
        VARD_TRACE(TLError) << "Image::read: " << why << std::endl;
        clearForms();
        is.setstate(std::ios::failbit);
        return is;
    };
    // This also keeps bodySize - fixed from wrapping around in the checks further down.
    if (bodySize < fixed) {
        return refuse("a body of " + std::to_string(bodySize) + " bytes cannot hold an image of data type " +
                      hex(header.getDataType(), 4, true) + ".");
    }

    // Sized for the longest header; shorter record types fill only the first part of it.
    UINT8 head[kFixedBytes2403];
    // Reading through the stream buffer leaves the stream's state alone, so the end-of-file and
    // fail bits are set by hand.
    if (is.rdbuf()->sgetn(reinterpret_cast<char*>(head), static_cast<std::streamsize>(fixed)) !=
        static_cast<std::streamsize>(fixed)) {
        is.setstate(std::ios::eofbit);
        return refuse("the stream ended inside the image header.");
    }
    BodyReader in(head, fixed);
    UINT16 format = in.read<UINT16>();
    // The format word is read in any case to move the reader on, but for this type GRAY8 applies
    // whatever the word says.
    if (type == DataTypeImageLossless) {
        format = GRAY8;
    }
    DeviceSpecificTime time;
    time.read(in);
    const UINT8 deviceID = type > DataTypeImageObsolete2 ? in.read<UINT8>() : 0;
    MountingPosition pose;
    // Record types without opening angles leave them at NaN, the same value that a new image has.
    double hAngle = kNaN;
    double vAngle = kNaN;
    if (type > DataTypeImageLossless) {
        pose.read(in, 1);
        hAngle = in.read<double>();
        vAngle = in.read<double>();
    }
    const UINT16 width = in.read<UINT16>();
    const UINT16 height = in.read<UINT16>();
    const UINT32 n = in.read<UINT32>();

    if (n > kMaxCompressedBytes) {
        return refuse("encountered a compressed size of " + std::to_string(n) + " bytes > 100MB; refusing the image.");
    }
    // The compressed data must fill the rest of the body exactly; with a different length the next
    // message would be read from the wrong position.
    if (n != bodySize - fixed) {
        return refuse("the image claims " + std::to_string(n) + " compressed bytes, but its body holds " +
                      std::to_string(bodySize - fixed) + ".");
    }
    // The product is formed in 64 bits, since 65535 x 65535 x 3 does not fit into 32.
    if (static_cast<UINT64>(width) * height * 3u > kMaxRgbBytes) {
        return refuse("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels is too large.");
    }

    // The buffer grows with the bytes that really arrive; one that once held
    // a far larger picture gives the memory back first.
    if (!m_compressedBuffer.fit(std::min<UINT32>(n, 1024u * 1024u))) {
        traceAllocationFailure(n);
        clearForms();
        is.setstate(std::ios::failbit);
        return is;
    }
    constexpr UINT32 kChunk = 1024u * 1024u;
    UINT32 have = 0;
    while (have < n) {
        const UINT32 target = std::min(n, have + kChunk);
        // Room is doubled as data arrives, but never beyond n. Starting from a small buffer, an
        // image of 5 MiB passes through capacities of 1, 2, 4 and 5 MiB, so a header that
        // announces more than the stream delivers costs little memory.
        if (!m_compressedBuffer.reserve(std::max<UINT64>(target, std::min<UINT64>(n, 2ull * have)))) {
            traceAllocationFailure(target);
            clearForms();
            is.setstate(std::ios::failbit);
            return is;
        }
        const std::streamsize want = static_cast<std::streamsize>(target - have);
        if (is.rdbuf()->sgetn(reinterpret_cast<char*>(m_compressedBuffer.data + have), want) != want) {
            is.setstate(std::ios::eofbit);
            return refuse("the stream ended inside the compressed image data.");
        }
        have = target;
    }

    m_format = format;
    m_timestamp = time;
    m_deviceID = deviceID;
    m_camMountingPosition = pose;
    m_camHorizontalOpeningAngle = hAngle;
    m_camVerticalOpeningAngle = vAngle;
    m_width = width;
    m_height = height;
    m_compressedSize = n;
    m_hasCompressedData = true;
    // The pixels in the RGB buffer belong to the previous picture; the next access decodes the new
    // one.
    m_hasRGBData = false;
    return is;
}

// Writes the longest header form followed by the compressed bytes; the message header is not
// written here. An image that has only pixels is compressed first and keeps the result, so a
// second write does not compress again.
std::ostream& Image::write(std::ostream& os) const
{
    if (!os.good()) {
        return os;
    }
    if (!m_hasCompressedData && !m_hasRGBData) {
        VARD_TRACE(TLError) << kNoCurrentImageForStreaming << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    // Has to run before the header is filled, because it sets m_compressedSize and can change
    // m_format.
    if (!compress()) {
        VARD_TRACE(TLError) << "Unable to stream out image: compressing the image failed." << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    // The fields below must fill this array exactly, as it is written whole. A new field also has
    // to be added to kFixedBytes2403, fixedBytes() and read().
    UINT8 head[kFixedBytes2403];
    UINT8* p = head;
    memwrite<UINT16>(p, m_format);
    m_timestamp.write(p);
    memwrite<UINT8>(p, m_deviceID);
    m_camMountingPosition.write(p, 1);
    memwrite<double>(p, m_camHorizontalOpeningAngle);
    memwrite<double>(p, m_camVerticalOpeningAngle);
    memwrite<UINT16>(p, m_width);
    memwrite<UINT16>(p, m_height);
    memwrite<UINT32>(p, m_compressedSize);
    const auto put = [&os](const UINT8* bytes, std::size_t n) {
        if (os.rdbuf()->sputn(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n)) !=
            static_cast<std::streamsize>(n)) {
            // The fail bit also stops the picture's bytes from following a header that was cut
            // short.
            os.setstate(std::ios::eofbit | std::ios::failbit);
        }
    };
    put(head, sizeof(head));
    if (m_compressedSize > 0 && os.good()) {
        put(m_compressedBuffer.data, m_compressedSize);
    }
    return os;
}

// The size is known only once the picture is compressed, so this may do the full compression. The
// result is kept, and a write() that follows uses the same bytes. Zero means that there is nothing
// to write or that compressing failed.
UINT32 Image::getSerializedSize() const
{
    if (!m_hasCompressedData && !m_hasRGBData) {
        VARD_TRACE(TLError) << kNoCurrentImageForStreaming << std::endl;
        return 0;
    }
    if (!compress()) {
        VARD_TRACE(TLError) << "Unable to stream out image: compressing the image failed." << std::endl;
        return 0;
    }
    return static_cast<UINT32>(kFixedBytes2403 + m_compressedSize);
}

std::string Image::getInfo() const
{
    std::ostringstream os;
    // Without the cast the identifier would be printed as a character instead of a number.
    os << Serializable::getInfo() << "DeviceID: " << static_cast<int>(m_deviceID) << " "
       << "Timestamp: " << vard::research::to_iso_extended_string(m_timestamp.equivalentUTC()) << " "
       << "Format: " << formatToString(m_format) << " "
       << "Width: " << m_width << " "
       << "Height: " << m_height << " ";
    return os.str();
}

// --- setters ---------------------------------------------------------------------

void Image::storeCompressed(const UINT8* data, UINT64 count, UINT16 width, UINT16 height, ImageFormat format,
                            const DeviceSpecificTime& time)
{
    // Shared by the setters for coded and raw formats. The bytes are copied, so the caller keeps
    // its buffer; device identifier, pose and opening angles are left as they are.
    m_format = format;
    m_timestamp = time;
    m_width = width;
    m_height = height;
    m_hasRGBData = false;
    // Running out of memory is not reported to the caller: the image ends up as 0 x 0 without
    // either form, and a trace line tells why.
    if (count > std::numeric_limits<UINT32>::max() || !m_compressedBuffer.reserve(count)) {
        traceAllocationFailure(count);
        m_width = 0;
        m_height = 0;
        clearForms();
        return;
    }
    // setAndResizeYUV422 passes a null pointer with a count of zero, which memcpy does not allow.
    if (count > 0) {
        std::memcpy(m_compressedBuffer.data, data, static_cast<std::size_t>(count));
    }
    m_compressedSize = static_cast<UINT32>(count);
    m_hasCompressedData = true;
}

void Image::setJPEG(const UINT8* data, UINT32 length, UINT16 width, UINT16 height, const DeviceSpecificTime& time)
{
    storeCompressed(data, length, width, height, JPEG, time);
}

void Image::setMJPEG(const UINT8* data, UINT32 length, UINT16 width, UINT16 height, const DeviceSpecificTime& time)
{
    storeCompressed(data, length, width, height, MJPEG, time);
}

void Image::setGRAY8(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time)
{
    storeCompressed(data, ImageConversion::gray8Bytes(width, height), width, height, GRAY8, time);
}

void Image::setGRAY16(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time)
{
    storeCompressed(data, ImageConversion::gray16Bytes(width, height), width, height, GRAY16, time);
}

void Image::setYUV420(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time)
{
    // One byte of brightness per pixel plus half a byte of colour: 640 x 480 gives 460800 bytes.
    // The cast keeps the product in 64 bits.
    storeCompressed(data, static_cast<UINT64>(width) * height * 3 / 2, width, height, YUV420, time);
}

void Image::setYUV422(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time)
{
    storeCompressed(data, static_cast<UINT64>(width) * height * 2, width, height, YUV422, time);
}

void Image::setAndResizeYUV422(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time,
                               UINT16 targetWidth, UINT16 targetHeight)
{
    // The picture is cropped to its top left part, not scaled, so the source must cover the target
    // in both directions. If it does not, the image keeps its previous contents.
    if (width < targetWidth || height < targetHeight) {
        VARD_TRACE(TLError) << "Image::setAndResizeYUV422 failed to set image because source image is too small"
                            << std::endl;
        return;
    }
    const UINT64 sourceBytes = static_cast<UINT64>(width) * height * 2;
    const UINT64 targetBytes = static_cast<UINT64>(targetWidth) * targetHeight * 2;
    // Neither target side exceeds the source's here, so equal byte counts mean equal dimensions or
    // an empty picture, and the data can be copied in one piece.
    if (sourceBytes == targetBytes) {
        storeCompressed(data, targetBytes, targetWidth, targetHeight, YUV422, time);
        return;
    }
    // Sets dimensions, format and time and drops the old pixels without copying anything; the rows
    // are filled in below, and the true size is recorded after them.
    storeCompressed(nullptr, 0, targetWidth, targetHeight, YUV422, time);
    if (!m_compressedBuffer.reserve(targetBytes)) {
        traceAllocationFailure(targetBytes);
        m_width = 0;
        m_height = 0;
        clearForms();
        return;
    }
    const std::size_t sourceRow = static_cast<std::size_t>(width) * 2;
    const std::size_t targetRow = static_cast<std::size_t>(targetWidth) * 2;
    // For 640 x 480 cut to 320 x 240, each of the 240 rows copies 640 bytes while the source
    // advances by 1280.
    for (std::size_t r = 0; r < targetHeight; ++r) {
        std::memcpy(m_compressedBuffer.data + r * targetRow, data + r * sourceRow, targetRow);
    }
    m_compressedSize = static_cast<UINT32>(targetBytes);
    m_hasCompressedData = true;
}

// Makes room for the pixels and takes over the dimensions, in that order. The RGB setters call it
// first because rgbBytes() works from the stored dimensions. On failure it returns false with a
// size of 0 x 0.
bool Image::prepareRgbForm(UINT16 width, UINT16 height)
{
    const UINT64 n = static_cast<UINT64>(width) * height * 3;
    if (n > kMaxRgbBytes || !m_RGB24Buffer.reserve(n)) {
        traceAllocationFailure(n);
        m_width = 0;
        m_height = 0;
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

void Image::setRGB24(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time)
{
    if (!prepareRgbForm(width, height)) {
        return;
    }
    m_timestamp = time;
    if (rgbBytes() > 0) {
        std::memcpy(m_RGB24Buffer.data, data, static_cast<std::size_t>(rgbBytes()));
    }
    // Both flags are settled before setFormat(), which would otherwise warn that the only form of
    // the picture is being thrown away.
    m_hasRGBData = true;
    m_hasCompressedData = false;
    // The format names the coding that compress() will use later; the pixels themselves stay plain
    // RGB.
    setFormat(JPEG);
}

void Image::setRGB32(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time, bool bottomUp,
                     bool swapRedBlue)
{
    if (!prepareRgbForm(width, height)) {
        return;
    }
    m_timestamp = time;
    // The conversion settles row order and channel order, so the buffer holds ordinary RGB and
    // needs no special format.
    ImageConversion::rgb32ToRgb(data, width, height, bottomUp, swapRedBlue, m_RGB24Buffer.data);
    m_hasRGBData = true;
    m_hasCompressedData = false;
    setFormat(JPEG);
}

void Image::setBGR24(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time, bool bottomUp)
{
    if (!prepareRgbForm(width, height)) {
        return;
    }
    m_timestamp = time;
    ImageConversion::bgr24ToRgb(data, width, height, bottomUp, m_RGB24Buffer.data);
    m_hasRGBData = true;
    m_hasCompressedData = false;
    setFormat(JPEG);
}

// Keeps the bytes as they come, bottom row first and blue before red. Only the format records this
// layout, and pixelIndex(), getColor() and setColor() depend on it, unlike after setBGR24(), which
// converts.
void Image::setBGR24BottomUp(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time)
{
    if (!prepareRgbForm(width, height)) {
        return;
    }
    m_timestamp = time;
    if (rgbBytes() > 0) {
        std::memcpy(m_RGB24Buffer.data, data, static_cast<std::size_t>(rgbBytes()));
    }
    m_hasRGBData = true;
    m_hasCompressedData = false;
    setFormat(BGR24BottomUp);
}

// --- form management -------------------------------------------------------------

bool Image::setFormat(ImageFormat format)
{
    // Changing the format drops the compressed form and converts nothing. The pixels are not
    // rearranged either, so switching to or from BGR24BottomUp changes how the same bytes are
    // interpreted.
    if (!m_hasRGBData && m_hasCompressedData) {
        VARD_TRACE(TLWarning) << "Switching image format while no current uncompressed version is available. You "
                                 "will end up with an empty image."
                              << std::endl;
    }
    m_hasCompressedData = false;
    m_format = format;
    return true;
}

// Makes sure that the compressed form is current and returns at once if it is. Although const, it
// stores its result, and it may change the format.
bool Image::compress() const
{
    if (m_hasCompressedData) {
        return true;
    }
    if (!m_hasRGBData) {
        VARD_TRACE(TLError) << "Cannot compress image, since there is no data in the RGB buffer." << std::endl;
        return false;
    }
    // Pixels can be stored only in these three formats. A GRAY8 image whose pixel was changed with
    // setColor() therefore becomes a JPEG, and stays one, the next time it is written.
    if (m_format != JPEG && m_format != RGB24 && m_format != BGR24BottomUp) {
        VARD_TRACE(TLWarning) << "No compressor for " << formatToString(m_format)
                              << " found. Switching to default (JPEG)." << std::endl;
        m_format = JPEG;
    }
    bool ok = false;
    if (m_format == JPEG) {
        ok = compressJpeg();
    } else {
        // The picture's bytes only, never what an earlier, larger frame left
        // in the buffer.
        const UINT32 n = static_cast<UINT32>(rgbBytes());
        ok = m_compressedBuffer.copyFrom(m_RGB24Buffer, n);
        m_compressedSize = ok ? n : 0;
        if (!ok) {
            traceAllocationFailure(n);
        }
    }
    m_hasCompressedData = ok;
    return ok;
}

bool Image::compressJpeg() const
{
    const UINT64 pixels = static_cast<UINT64>(m_width) * m_height;
    // The first try allows one byte per pixel, with a floor for tiny or very narrow pictures. For
    // 640 x 480 that is 307200 bytes, against a worst case of 1845248, so ordinary pictures get by
    // with a sixth of the memory.
    const UINT64 first = std::max<UINT64>({pixels, (static_cast<UINT64>(m_width) + m_height) * 8, 1024});
    if (!m_compressedBuffer.reserve(first)) {
        traceAllocationFailure(first);
        m_compressedSize = 0;
        return false;
    }
    UINT32 size = 0;
    bool ok = jpegCompressor().compress(m_RGB24Buffer.data, m_compressedBuffer.data, m_compressedBuffer.length,
                                        m_width, m_height, size);
    // Detailed pictures can exceed the first guess: once more with room for
    // any JPEG of this size.
    const UINT64 bound = jpegBound(m_width, m_height);
    // A second try makes sense only if the first had less room than the worst case; with that much
    // room the failure has another cause.
    if (!ok && m_compressedBuffer.length < bound) {
        if (!m_compressedBuffer.reserve(bound)) {
            traceAllocationFailure(bound);
            m_compressedSize = 0;
            return false;
        }
        ok = jpegCompressor().compress(m_RGB24Buffer.data, m_compressedBuffer.data, m_compressedBuffer.length,
                                       m_width, m_height, size);
    }
    m_compressedSize = ok ? size : 0;
    return ok;
}

// Makes sure that the pixel form is current. The compressed form stays valid beside it, so reading
// pixels does not cost a new compression later.
bool Image::decompress() const
{
    if (m_hasRGBData) {
        return true;
    }
    if (!m_hasCompressedData) {
        VARD_TRACE(TLError) << "Cannot decompress image, since there is no data in the compressed buffer."
                            << std::endl;
        return false;
    }
    // Must come before rgbBytes(), because for JPEG data it replaces the stored dimensions, and
    // the pixel buffer is sized from them.
    if (!checkCompressedSize()) {
        return false;
    }
    const UINT64 n = rgbBytes();
    // Uses fit() so that one very large picture does not hold its memory for all the smaller ones
    // after it.
    if (n > kMaxRgbBytes || !m_RGB24Buffer.fit(n)) {
        traceAllocationFailure(n);
        return false;
    }
    switch (m_format) {
    case JPEG:
    case MJPEG:
        m_hasRGBData = decompressJpeg();
        break;
    case GRAY8:
    case GRAY16:
    case YUV420:
    case YUV422:
    case RGB24:
    case BGR24BottomUp:
        m_hasRGBData = decompressRaw();
        break;
    // checkCompressedSize() already turns away formats without a case here; the two lists have to
    // be kept in step.
    default:
        VARD_TRACE(TLError) << "No decompressor for " << formatToString(m_format) << " found." << std::endl;
        return false;
    }
    return m_hasRGBData;
}

// Tells whether the compressed data can fill the picture, before memory is allocated for it. JPEG
// data bring their own dimensions, which are taken over here although the method is const; raw
// formats are measured against the stored dimensions.
bool Image::checkCompressedSize() const
{
    if (m_format == JPEG || m_format == MJPEG) {
        int width = 0;
        int height = 0;
        // The header reader takes a signed length; the start of the data is enough for it, so a
        // larger size is capped instead of turning negative.
        const int size = m_compressedSize > static_cast<UINT32>(INT_MAX) ? INT_MAX : static_cast<int>(m_compressedSize);
        if (read_JPEG_header_memory(m_compressedBuffer.data, size, &width, &height) == 0) {
            VARD_TRACE(TLError) << "Cannot decompress image: the header of its JPEG data does not read."
                                << std::endl;
            return false;
        }
        // JPEG stores each side in 16 bits, so the casts below lose nothing, but the pixel count
        // can still be huge and is limited here.
        if (static_cast<UINT64>(width) * static_cast<UINT64>(height) > kMaxJpegPixels) {
            VARD_TRACE(TLError) << "Cannot decompress image: its JPEG data hold " << width << " x " << height
                                << " pixels, more than the limit of " << kMaxJpegPixels << "." << std::endl;
            return false;
        }
        // Frame grabbers store a fixed size whatever picture they deliver: the
        // picture's own size replaces the stored one.
        m_width = static_cast<UINT16>(width);
        m_height = static_cast<UINT16>(height);
        return true;
    }
    if (m_format != GRAY8 && m_format != GRAY16 && m_format != YUV420 && m_format != YUV422 &&
        m_format != RGB24 && m_format != BGR24BottomUp) {
        // Before anything is sized by the record: a format without a
        // decompressor would allocate for nothing.
        VARD_TRACE(TLError) << "No decompressor for " << formatToString(m_format) << " found." << std::endl;
        return false;
    }
    const UINT64 needed = rawBytes();
    // Only too few bytes are an error; surplus bytes at the end are ignored.
    if (m_compressedSize < needed) {
        VARD_TRACE(TLError) << "Cannot decompress image: " << m_compressedSize << " bytes of "
                            << formatToString(m_format) << " data are too few for " << m_width << " x " << m_height
                            << " pixels, which need " << needed << "." << std::endl;
        return false;
    }
    return true;
}

bool Image::decompressJpeg() const
{
    // The size was taken from the header: the buffer holds the picture.
    UINT16 width = m_width;
    UINT16 height = m_height;
    const bool ok = jpegCompressor().decompress(m_compressedBuffer.data, m_compressedSize, m_RGB24Buffer.data,
                                                m_RGB24Buffer.length, width, height);
    m_width = width;
    m_height = height;
    return ok;
}

// Gives the bytes that a picture of the stored dimensions needs in its raw format. The size check
// and the decoder both use it, so they cannot disagree. The default covers the two formats with
// three bytes per pixel.
UINT64 Image::rawBytes() const
{
    switch (m_format) {
    case GRAY8: return ImageConversion::gray8Bytes(m_width, m_height);
    case GRAY16: return ImageConversion::gray16Bytes(m_width, m_height);
    case YUV420: return ImageConversion::yuv420Bytes(m_width, m_height);
    case YUV422: return ImageConversion::yuv422Bytes(m_width, m_height);
    default: return rgbBytes();
    }
}

bool Image::decompressRaw() const
{
    // checkCompressedSize made sure that the bytes are there.
    const UINT64 needed = rawBytes();
    UINT8* rgb = m_RGB24Buffer.data;
    const UINT8* src = m_compressedBuffer.data;
    switch (m_format) {
    case GRAY8: ImageConversion::gray8ToRgb(src, m_width, m_height, rgb); break;
    case GRAY16: ImageConversion::gray16ToRgb(src, m_width, m_height, rgb); break;
    case YUV420: ImageConversion::yuv420ToRgb(src, m_width, m_height, rgb); break;
    case YUV422: ImageConversion::yuv422ToRgb(src, m_width, m_height, rgb); break;
    // RGB24 and BGR24BottomUp are copied unchanged. For the latter the RGB buffer therefore still
    // holds blue first and the bottom row first.
    default:
        if (needed > 0) {
            std::memcpy(rgb, src, static_cast<std::size_t>(needed));
        }
        break;
    }
    return true;
}

// Frees the pixels only once a compressed form exists; if compressing fails, they stay, as they
// are the only copy. With JPEG, colours read afterwards come from the decoded picture and can
// differ slightly from the original ones.
void Image::clearUncompressedData()
{
    if (!m_hasCompressedData) {
        compress();
    }
    if (m_hasCompressedData) {
        m_RGB24Buffer.clear();
        m_hasRGBData = false;
    }
}

bool Image::getCompressedBuffer(UINT8*& data, UINT32& size) const
{
    if (!m_hasCompressedData && !m_hasRGBData) {
        VARD_TRACE(TLError) << "Unable to get compressed image: There is no current image available." << std::endl;
        return false;
    }
    if (!compress()) {
        VARD_TRACE(TLError) << "Unable to get compressed image: compressing the image failed." << std::endl;
        return false;
    }
    // Points into the image's own buffer: the caller must not free it, and it holds only until the
    // image is changed or destroyed.
    data = m_compressedBuffer.data;
    size = m_compressedSize;
    return true;
}

bool Image::getRGBBuffer(UINT8*& data, UINT16& width, UINT16& height) const
{
    if (!m_hasCompressedData && !m_hasRGBData) {
        VARD_TRACE(TLError) << kNoCurrentRgbImage << std::endl;
        return false;
    }
    if (!decompress()) {
        return false;
    }
    // The dimensions are read after decompress(), which may have corrected them. The bytes stay in
    // the layout of the format, so BGR24BottomUp pictures are not delivered as RGB.
    data = m_RGB24Buffer.data;
    width = m_width;
    height = m_height;
    return true;
}

std::string Image::formatToString(ImageFormat format)
{
    return formatToString(static_cast<UINT16>(format));
}

// Takes a plain number because a format read from a stream may be none of the known ones; 99, for
// instance, would give "Unknown 99" if no format has that value.
std::string Image::formatToString(UINT16 format)
{
    switch (format) {
    case JPEG: return "JPEG";
    case MJPEG: return "MotionJPEG (MJPEG)";
    case GRAY8: return "8-bit grayscale (GRAY8)";
    case YUV420: return "YUV 4:2:0 (YUV420)";
    case YUV422: return "YUV 4:2:2 (YUV422)";
    case RGB24: return "RGB24";
    case GBR24: return "GBR24";
    case RGB32: return "RGB32";
    case GRAY16: return "16-bit grayscale (GRAY16)";
    case BGR24BottomUp: return "BGR24BottomUp";
    default: return "Unknown " + std::to_string(format);
    }
}

// Compares the descriptive fields first, then whichever form both images have. Nothing is
// converted for this, so an image holding only JPEG data and one holding only its pixels are
// unequal even if one was made from the other.
bool Image::operator==(const Image& other) const
{
    if (m_format != other.m_format || !(m_timestamp == other.m_timestamp) || m_deviceID != other.m_deviceID ||
        m_width != other.m_width || m_height != other.m_height ||
        !(m_camMountingPosition == other.m_camMountingPosition) ||
        !sameAngle(m_camHorizontalOpeningAngle, other.m_camHorizontalOpeningAngle) ||
        !sameAngle(m_camVerticalOpeningAngle, other.m_camVerticalOpeningAngle)) {
        return false;
    }
    const bool noneHere = !m_hasCompressedData && !m_hasRGBData;
    const bool noneThere = !other.m_hasCompressedData && !other.m_hasRGBData;
    if (noneHere && noneThere) {
        return true;
    }
    // A difference here does not settle the matter yet, since the pixels may still agree; the
    // sizes must match before memcmp may read that many bytes.
    if (m_hasCompressedData && other.m_hasCompressedData && m_compressedSize == other.m_compressedSize &&
        (m_compressedSize == 0 ||
         std::memcmp(m_compressedBuffer.data, other.m_compressedBuffer.data, m_compressedSize) == 0)) {
        return true;
    }
    const std::size_t n = static_cast<std::size_t>(rgbBytes());
    return m_hasRGBData && other.m_hasRGBData &&
           (n == 0 || std::memcmp(m_RGB24Buffer.data, other.m_RGB24Buffer.data, n) == 0);
}

// --- pixels ------------------------------------------------------------------------

UINT64 Image::pixelIndex(UINT16 x, UINT16 y) const
{
    // Rows are counted from the bottom in this layout. In a picture 4 wide and 3 high, pixel (1,
    // 0) starts at byte 2 * 12 + 3 = 27 instead of 3.
    if (m_format == BGR24BottomUp) {
        return (static_cast<UINT64>(m_height) - y - 1) * 3 * m_width + 3 * static_cast<UINT64>(x);
    }
    return (static_cast<UINT64>(x) + static_cast<UINT64>(y) * m_width) * 3;
}

bool Image::requireRgbForm() const
{
    if (!m_hasRGBData && !m_hasCompressedData) {
        VARD_TRACE(TLError) << kNoCurrentRgbImage << std::endl;
        return false;
    }
    return decompress();
}

RGBColor Image::getColor(UINT16 x, UINT16 y) const
{
    if (!containsCoordinate(x, y)) {
        throwCoordinateError(x, y, *this);
    }
    if (!requireRgbForm()) {
        // If the picture cannot be decoded, the caller gets a default colour and no exception;
        // only a bad coordinate throws.
        return RGBColor();
    }
    const UINT8* p = m_RGB24Buffer.data + pixelIndex(x, y);
    if (m_format == BGR24BottomUp) {
        return RGBColor(p[2], p[1], p[0]);
    }
    return RGBColor(p[0], p[1], p[2]);
}

void Image::setColor(UINT16 x, UINT16 y, const RGBColor& color)
{
    if (!containsCoordinate(x, y)) {
        throwCoordinateError(x, y, *this);
    }
    if (!requireRgbForm()) {
        return;
    }
    // The compressed bytes no longer match once a pixel changes. The flag may be cleared only
    // after requireRgbForm(), which might still have to decode those bytes.
    m_hasCompressedData = false;
    UINT8* p = m_RGB24Buffer.data + pixelIndex(x, y);
    if (m_format == BGR24BottomUp) {
        p[0] = color.getBlue();
        p[1] = color.getGreen();
        p[2] = color.getRed();
    } else {
        p[0] = color.getRed();
        p[1] = color.getGreen();
        p[2] = color.getBlue();
    }
}

// Must not return: getColor() and setColor() go on to index the pixel buffer directly after
// calling it.
void throwCoordinateError(UINT16 x, UINT16 y, const Image& image)
{
    VARD_TRACE(TLError) << "The given point coordinate " << x << ", " << y
                        << " is outside of the dimensions of the image which are " << image.getWidth() << " x "
                        << image.getHeight() << std::endl;
    exception::traceErrorAndThrow<exception::OutOfBoundsException>(
        __FILE__, __LINE__, "Point coordinate outside of dimensions of the image");
}

bool Image::changeColorSaturation(double saturation)
{
    if (!requireRgbForm()) {
        return false;
    }
    // Each channel keeps the share a of itself and takes the share b of the other two. A
    // saturation of 1 gives a = 1 and b = 0, so nothing changes; 0 gives 0.33 for all three, a
    // grey. With 0.5 the shares are 0.665 and 0.165, and (200, 100, 0) becomes (149, 99, 49).
    const double b = (1.0 - saturation) * 0.33;
    const double a = b + saturation;
    const auto channel = [](double v) -> UINT8 {
        // Written as a negation so that NaN ends up here too; converting NaN to an integer is
        // undefined. A saturation above 1 makes b negative, so results below 0 and above 255 do
        // occur.
        if (!(v > 0.0)) {
            return 0;
        }
        if (v >= 256.0) {
            return 255;
        }
        return static_cast<UINT8>(static_cast<int>(v));
    };
    for (UINT16 x = 0; x < m_width; ++x) {
        for (UINT16 y = 0; y < m_height; ++y) {
            // All three new channels are computed from this copy, so none of them sees a value
            // that has already been changed.
            const RGBColor c = getColor(x, y);
            const double r = c.getRed();
            const double g = c.getGreen();
            const double bl = c.getBlue();
            setColor(x, y,
                     RGBColor(channel(r * a + g * b + bl * b), channel(r * b + g * a + bl * b),
                              channel(r * b + g * b + bl * a)));
        }
    }
    return true;
}

void Image::traceRgbBuffer(UINT32 pixelCount) const
{
    // Limits the dump to pixels that both the picture and the buffer hold. Nothing is decoded for
    // it, so without pixel memory only the heading is traced.
    const UINT64 available = m_RGB24Buffer.data == nullptr ? 0 : std::min<UINT64>(rgbBytes(), m_RGB24Buffer.length) / 3;
    const UINT64 n = std::min<UINT64>(pixelCount, available);
    std::string text = "RGB dump (" + std::to_string(pixelCount) + " pixel):";
    // Each pixel adds ten characters: three times a space and two hex digits, then a comma.
    text.reserve(text.size() + static_cast<std::size_t>(n) * 10);
    for (UINT64 i = 0; i < n; ++i) {
        const UINT8* p = m_RGB24Buffer.data + 3 * i;
        for (int c = 0; c < 3; ++c) {
            text += ' ';
            text += hex(p[c], 2);
        }
        text += ',';
    }
    VARD_TRACE(TLNote) << text << std::endl;
}

int Image::clip8(int value) const
{
    return ImageConversion::clip8(value);
}

void Image::YUV444toRGB888(UINT8 y, UINT8 u, UINT8 v, UINT8& r, UINT8& g, UINT8& b) const
{
    ImageConversion::yuv444ToRgb888(y, u, v, r, g, b);
}

// --- camera projection ---------------------------------------------------------------

bool Image::transformScanToImage(Scan* scan, UINT16 width, UINT16 height, const MountingPosition& camMountingPosition,
                                 double horizontalOpeningAngle, double verticalOpeningAngle)
{
    if (scan == nullptr) {
        return false;
    }
    if (!scan->isVehicleCoordinates()) {
        VARD_TRACE(TLError) << "Scan is not in vehicle coordinates. Skipping." << std::endl;
        return false;
    }
    // Negative angles are refused here as well, whereas the functions for single points test the
    // absolute value and let them pass.
    if (verticalOpeningAngle < kMinOpeningAngle || horizontalOpeningAngle < kMinOpeningAngle) {
        VARD_TRACE(TLError) << kAngleErrorScan << std::endl;
        return false;
    }
    const CameraProjection camera(width, height, camMountingPosition, horizontalOpeningAngle, verticalOpeningAngle);
    constexpr double kMaxIndex = std::numeric_limits<INT16>::max();
    for (ScanPoint& point : *scan) {
        double column = 0.0;
        double row = 0.0;
        // Image positions are 16-bit signed: columns and rows beyond reach
        // count as outside.
        if (camera.project(point.getX(), point.getY(), point.getZ(), column, row) && camera.isInside(column, row) &&
            column <= kMaxIndex && row <= kMaxIndex) {
            // The cast cuts off the fraction, so column 10.6 becomes 10; transformPointToImage
            // rounds it to 11 instead.
            point.setImagePosition(static_cast<INT16>(column), static_cast<INT16>(row));
        } else {
            // Only the column is marked, so users of the scan must test it before they use the
            // row.
            point.setImageColumn(ScanPoint::kNotInImage);
        }
    }
    return true;
}

// Gives the pixel position of a point even when it lies outside the picture, so the caller has to
// check the range. When it returns false, neither output has been written.
bool Image::transformPointToImage(const Point3D& point, UINT16 width, UINT16 height,
                                  const MountingPosition& camMountingPosition, double horizontalOpeningAngle,
                                  double verticalOpeningAngle, int* column, int* row)
{
    if (std::fabs(verticalOpeningAngle) < kMinOpeningAngle || std::fabs(horizontalOpeningAngle) < kMinOpeningAngle) {
        VARD_TRACE(TLError) << kAngleErrorScan << std::endl;
        return false;
    }
    const CameraProjection camera(width, height, camMountingPosition, horizontalOpeningAngle, verticalOpeningAngle);
    double c = 0.0;
    double r = 0.0;
    if (!camera.project(point.getX(), point.getY(), point.getZ(), c, r)) {
        return false;
    }
    // Adding a half before the cast rounds positions inside the picture to the nearest pixel.
    c += 0.5;
    r += 0.5;
    constexpr double kLimit = std::numeric_limits<int>::max();
    // Converting a double beyond the range of int is undefined, so far-off positions are turned
    // away first.
    if (std::fabs(c) >= kLimit || std::fabs(r) >= kLimit) {
        return false;
    }
    *column = static_cast<int>(c);
    *row = static_cast<int>(r);
    return true;
}

// Returns true also for a point outside the picture: *column is then 0xFFFF and *row is not
// written. False means only that the opening angles cannot be used.
bool Image::transformPointToImage(const Point3D& point, UINT16 width, UINT16 height,
                                  const MountingPosition& camMountingPosition, double horizontalOpeningAngle,
                                  double verticalOpeningAngle, UINT16* column, UINT16* row)
{
    *column = 0xFFFF;
    // Tested here as well because the int overload also returns false for a point that cannot be
    // projected, and the two cases have to be told apart.
    if (std::fabs(verticalOpeningAngle) < kMinOpeningAngle || std::fabs(horizontalOpeningAngle) < kMinOpeningAngle) {
        VARD_TRACE(TLError) << kAngleErrorScan << std::endl;
        return false;
    }
    int c = 0;
    int r = 0;
    // A point that cannot be projected is not in the image.
    if (transformPointToImage(point, width, height, camMountingPosition, horizontalOpeningAngle,
                              verticalOpeningAngle, &c, &r) &&
        c >= 0 && c < width && r >= 0 && r < height) {
        *column = static_cast<UINT16>(c);
        *row = static_cast<UINT16>(r);
    }
    return true;
}

bool Image::transformImagePointToStreetPlane(UINT16 x, UINT16 y, UINT16 width, UINT16 height,
                                             const MountingPosition& camMountingPosition,
                                             double horizontalOpeningAngle, double verticalOpeningAngle,
                                             Point3D* result)
{
    if (std::fabs(verticalOpeningAngle) < kMinOpeningAngle || std::fabs(horizontalOpeningAngle) < kMinOpeningAngle) {
        VARD_TRACE(TLError) << kAngleErrorStreet << std::endl;
        return false;
    }
    const CameraProjection camera(width, height, camMountingPosition, horizontalOpeningAngle, verticalOpeningAngle);
    // The pixel is not checked against width and height here; the result says whether the cast
    // succeeded.
    return camera.castToStreetPlane(x, y, *result);
}

bool Image::drawScan(Scan& scan)
{
    // Decoding comes first because it can replace the stored dimensions, and the projection below
    // uses them.
    if (!requireRgbForm()) {
        return false;
    }
    // This writes image positions into the caller's scan, which is why the scan is not const.
    if (!transformScanToImage(&scan, m_width, m_height, m_camMountingPosition, m_camHorizontalOpeningAngle,
                              m_camVerticalOpeningAngle)) {
        return false;
    }
    // An empty picture has nothing to paint, which counts as success; the scan's points have been
    // marked by then.
    if (m_width == 0 || m_height == 0) {
        return true;
    }
    static const RGBColor kChannelColors[] = {RGBColor(255, 0, 0), RGBColor(0, 0, 255), RGBColor(0, 255, 0),
                                              RGBColor(255, 255, 0)};
    const RGBColor white(255, 255, 255);
    for (const ScanPoint& point : scan) {
        if (point.getImageColumn() == ScanPoint::kNotInImage) {
            continue;
        }
        const UINT8 channel = point.getChannel();
        // Points that pass the test above were projected with this picture's own dimensions, so
        // setColor() finds them in range. Channels 0 to 3 get red, blue, green and yellow, and
        // higher ones white.
        setColor(static_cast<UINT16>(point.getImageColumn()), static_cast<UINT16>(point.getImageRow()),
                 channel < 4 ? kChannelColors[channel] : white);
    }
    return true;
}

bool Image::setColorOfScanPoints(Scan& scan)
{
    // As in drawScan(), the dimensions are final only after decoding.
    if (!requireRgbForm()) {
        return false;
    }
    if (!transformScanToImage(&scan, m_width, m_height, m_camMountingPosition, m_camHorizontalOpeningAngle,
                              m_camVerticalOpeningAngle)) {
        return false;
    }
    if (m_width == 0 || m_height == 0) {
        return true;
    }
    for (ScanPoint& point : scan) {
        // Points outside the picture keep the colour they had before.
        if (point.getImageColumn() == ScanPoint::kNotInImage) {
            continue;
        }
        point.setColor(getColor(static_cast<UINT16>(point.getImageColumn()), static_cast<UINT16>(point.getImageRow())));
    }
    return true;
}

} // namespace vard::research
