#include "research/data/Image.hpp"

#include "support/Hex.hpp"
#include "support/ImageFixtures.hpp"
#include "support/MessageBytes.hpp"
#include "support/TimeFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using Bytes = std::vector<UINT8>;

// Needed for the equality test: NaN compares unequal to itself, so a plain comparison of two unset
// angles would make identical images differ.
const double kImageNaN = std::numeric_limits<double>::quiet_NaN();

// Device time 1.5 s, UTC 2020-01-01 00:00:00.
DeviceSpecificTime sampleTime()
{
    return DeviceSpecificTime(boost::posix_time::milliseconds(1500), testsupport::at(2020, 1, 1, 0, 0, 0));
}
// Three big-endian 32-bit words. The first is the device time in microseconds: 1500 ms = 1500000 =
// 0x0016E360. The other two are the UTC time in NTP form, seconds since 1900 and a binary
// fraction: 1577836800 + 2208988800 = 3786825600 = 0xE1B65F80, with fraction 0.
const char* const kSampleTimeHex = "0016E360 E1B65F80 00000000";

// The hex text below holds these six values as big-endian floats in the order of the constructor's
// arguments. The three nonzero values differ from one another, so swapping two of them on the wire
// would show.
const MountingPosition kPose(1.0f, 0.0f, 0.0f, 2.0f, 0.0f, 1.5f);
const char* const kPoseHex = "3F800000 00000000 00000000 40000000 00000000 3FC00000";
const char* const kAnglesHex = "3FF0000000000000 3FE0000000000000"; // 1.0 and 0.5 rad

// Starts with the JPEG start marker FF D8 and ends with the end marker FF D9, but has no segments
// between them. It suits tests that store and compare bytes, not tests that decode pixels.
const Bytes kFakeJpeg = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};

// Sets every field the current stream form carries to a value that differs from a fresh image's,
// so a field lost in a round trip breaks the comparison. The 4 x 2 size is just a claim, as the
// fake bytes hold no picture.
Image sampleJpegImage()
{
    Image image;
    image.setJPEG(kFakeJpeg.data(), static_cast<UINT32>(kFakeJpeg.size()), 4, 2, sampleTime());
    image.setDeviceID(7);
    image.setCamMountingPosition(kPose);
    image.setCamHorizontalOpeningAngle(1.0);
    image.setCamVerticalOpeningAngle(0.5);
    return image;
}

// Copies the pixels out, so the result outlives the image. An image that holds just compressed
// bytes is decoded by this call. The cast comes first because 65535 * 65535 * 3 would overflow
// int. A failed call gives an empty vector, which a caller's size or content check then catches.
Bytes rgbOf(const Image& image)
{
    UINT8* data = nullptr;
    UINT16 w = 0;
    UINT16 h = 0;
    if (!image.getRGBBuffer(data, w, h)) {
        return {};
    }
    return Bytes(data, data + static_cast<std::size_t>(w) * h * 3);
}

// Counterpart of rgbOf for the compressed form: an image that holds just pixels is compressed by
// this call, which is how several tests below obtain real JPEG bytes. Failure again shows as an
// empty vector.
Bytes compressedOf(const Image& image)
{
    UINT8* data = nullptr;
    UINT32 size = 0;
    if (!image.getCompressedBuffer(data, size)) {
        return {};
    }
    return Bytes(data, data + size);
}

// --- wire forms ------------------------------------------------------------------

TEST(ImageTest, CurrentFormGoldenBytesAndRoundTrip)
{
    const Image image = sampleJpegImage();
    // Passing the text through fromHex and toHex brings the hand-made spacing into the form toHex
    // produces, so the two strings can be compared directly.
    const std::string expected = toHex(fromHex(std::string("0000 ") + kSampleTimeHex + " 07 " + kPoseHex + " " +
                                               kAnglesHex + " 0004 0002 00000006 FFD80102FFD9"));
    // 2 bytes format, 12 time, 1 device ID, 24 pose, 16 angles, 2 + 2 width and height, 4 byte
    // count, 6 data: 69. Without the data the fixed part is 63 bytes, the number the size checks
    // further down rely on.
    EXPECT_EQ(image.getSerializedSize(), 69u);
    const Bytes body = streamBody(image);
    EXPECT_EQ(toHex(body), expected);

    Image back;
    std::size_t consumed = 0;
    ASSERT_TRUE(streamRead(back, body, DataTypeImage, &consumed));
    // The reader must stop exactly at the end of the body; one byte too few or too many would
    // shift whatever follows in a stream.
    EXPECT_EQ(consumed, body.size());
    EXPECT_TRUE(back == image);
    EXPECT_TRUE(back.hasCompressedData());
    EXPECT_FALSE(back.hasRGBData());
    EXPECT_EQ(back.getDeviceID(), 7);
    EXPECT_EQ(back.getCamMountingPosition(), kPose);
    EXPECT_EQ(back.getCamHorizontalOpeningAngle(), 1.0);
    EXPECT_EQ(back.getCamVerticalOpeningAngle(), 0.5);
    EXPECT_EQ(back.getTimestamp(), sampleTime());
    EXPECT_EQ(back.getDataType(), DataTypeImage);
    EXPECT_EQ(compressedOf(back), kFakeJpeg);
}

struct OldForm
{
    DataType type;
    std::string body;
    Image::ImageFormat format;
    UINT8 deviceID;
    // True where the body carries the pose and both opening angles. Where it is false, the test
    // expects a default pose and NaN angles instead.
    bool hasPose;
    UINT16 width;
    UINT16 height;
    std::string compressed;
};

TEST(ImageTest, ObsoleteFormsRead)
{
    const std::string t = kSampleTimeHex;
    // Obsolete2 differs from the current form by the missing device ID. The other two lack the
    // pose and the angles as well, and go straight from the time to width and height.
    const OldForm forms[] = {
        {DataTypeImageObsolete2, "0000 " + t + " " + kPoseHex + " " + kAnglesHex + " 0004 0002 00000006 FFD80102FFD9",
         Image::JPEG, 0, true, 4, 2, "FF D8 01 02 FF D9"},
        // The format field of the lossless form is replaced by GRAY8.
        {DataTypeImageLossless, "0000 " + t + " 0004 0002 00000008 0102030405060708", Image::GRAY8, 0, false, 4, 2,
         "01 02 03 04 05 06 07 08"},
        {DataTypeImageObsolete, "0005 " + t + " 0001 0002 00000006 0A0B0C0D0E0F", Image::RGB24, 0, false, 1, 2,
         "0A 0B 0C 0D 0E 0F"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(dataTypeToString(form.type));
        Image image;
        // Values that the old bodies do not carry are set beforehand. The reader has to reset
        // them, ID to 0 and angle to NaN or the body's own, or a reused image would keep data of
        // its previous picture.
        image.setDeviceID(9);
        image.setCamHorizontalOpeningAngle(3.0);
        std::size_t consumed = 0;
        ASSERT_TRUE(streamRead(image, fromHex(form.body), static_cast<UINT16>(form.type), &consumed));
        EXPECT_EQ(consumed, fromHex(form.body).size());
        EXPECT_EQ(image.getFormat(), form.format);
        EXPECT_EQ(image.getDeviceID(), form.deviceID);
        EXPECT_EQ(image.getWidth(), form.width);
        EXPECT_EQ(image.getHeight(), form.height);
        EXPECT_EQ(image.getTimestamp(), sampleTime());
        if (form.hasPose) {
            EXPECT_EQ(image.getCamMountingPosition(), kPose);
            EXPECT_EQ(image.getCamVerticalOpeningAngle(), 0.5);
        } else {
            EXPECT_EQ(image.getCamMountingPosition(), MountingPosition());
            EXPECT_TRUE(std::isnan(image.getCamHorizontalOpeningAngle()));
            EXPECT_TRUE(std::isnan(image.getCamVerticalOpeningAngle()));
        }
        EXPECT_EQ(toHex(compressedOf(image)), form.compressed);
        // Written again, every form becomes the current one.
        EXPECT_EQ(image.getSerializedSize(), 63u + fromHex(form.compressed).size());
    }
}

TEST(ImageTest, BodiesThatDoNotMatchTheirClaimsAreRefused)
{
    // Format 2 is GRAY8. This head covers the fields up to the angles, 55 bytes; each case adds
    // width, height, byte count and data of its own.
    const std::string head = std::string("0002 ") + kSampleTimeHex + " 07 " + kPoseHex + " " + kAnglesHex;
    struct Case
    {
        const char* what;
        std::string body;
        UINT32 headerSize; // 0: the body's size
        const char* trace;
    };
    // The byte count has to agree with the size in the header. 0x05F5E101 is 100000001, one above
    // 100 million, and 0x9C40 is 40000. In the last case the body has 55 + 8 + 2 = 65 bytes while
    // the header says 67, so the claimed 4 data bytes pass the size check and the stream itself
    // runs out.
    const Case cases[] = {
        {"more bytes claimed than the body holds", head + " 0002 0002 00000005 01020304", 0,
         "claims 5 compressed bytes, but its body holds 4"},
        {"fewer bytes claimed than the body holds", head + " 0002 0002 00000003 01020304", 0,
         "claims 3 compressed bytes, but its body holds 4"},
        {"more than 100 MB", head + " 0002 0002 05F5E101", 0, "> 100MB"},
        {"a picture too large for the format", head + " 9C40 9C40 00000000", 0, "40000 x 40000 pixels is too large"},
        {"a body shorter than the fixed fields", "0002 0016E360", 0, "cannot hold an image"},
        {"a stream that ends inside the data", head + " 0002 0002 00000004 0102", 67, "stream ended inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes body = fromHex(c.body);
        // Starts out with valid data, so the checks at the end prove that a refused read leaves
        // the image empty and not with its former picture.
        Image image = sampleJpegImage();
        TraceCapture trace;
        std::istringstream is(std::string(body.begin(), body.end()));
        const UmboDataHeader header(0, c.headerSize != 0 ? c.headerSize : static_cast<UINT32>(body.size()), 0,
                                    DataTypeImage);
        image.read(is, header);
        EXPECT_TRUE(is.fail());
        EXPECT_TRUE(trace.contains("Error\tImage::read: ")) << trace.text();
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        EXPECT_FALSE(image.hasCompressedData());
        EXPECT_FALSE(image.hasRGBData());
    }
}

TEST(ImageTest, ImageWithoutDataWritesNothingAndFails)
{
    const Image image;
    TraceCapture trace;
    EXPECT_EQ(image.getSerializedSize(), 0u);
    std::ostringstream os;
    // Writing without data has to set the stream's fail state and put out nothing, not even the
    // fixed fields; a partial body would be taken for the start of the next one.
    image.write(os);
    EXPECT_TRUE(os.fail());
    EXPECT_EQ(os.str(), "");
    EXPECT_TRUE(trace.contains("Error\tUnable to stream out image: There is no current image available."));
    UINT8* data = nullptr;
    UINT32 size = 0;
    EXPECT_FALSE(image.getCompressedBuffer(data, size));
    EXPECT_TRUE(trace.contains("Error\tUnable to get compressed image: There is no current image available."));
    UINT16 w = 0;
    UINT16 h = 0;
    EXPECT_FALSE(image.getRGBBuffer(data, w, h));
    EXPECT_TRUE(trace.contains("Error\tUnable to get RGB image: There is no current image available."));
}

// --- JPEG ------------------------------------------------------------------------

TEST(ImageTest, RgbPicturesAreRecordedAsJpegAndDecodeClose)
{
    const Bytes picture = testsupport::makeGradientRgb(64, 48);
    Image image;
    image.setRGB24(picture.data(), 64, 48, sampleTime());
    EXPECT_EQ(image.getFormat(), Image::JPEG);
    EXPECT_TRUE(image.hasRGBData());
    EXPECT_FALSE(image.hasCompressedData());

    // Writing a const image still stores the compressed form in it, as the next check shows. Code
    // that holds a const image must therefore expect its buffers to change.
    const Bytes body = streamBody(image);
    EXPECT_TRUE(image.hasCompressedData()) << "writing compressed the pixels";
    EXPECT_EQ(body.size(), image.getSerializedSize());
    EXPECT_EQ(toHex(Bytes(body.begin(), body.begin() + 2)), "00 00");

    Image back;
    ASSERT_TRUE(streamRead(back, body, DataTypeImage));
    EXPECT_TRUE(back == image);
    const Bytes decoded = rgbOf(back);
    ASSERT_EQ(decoded.size(), picture.size());
    // JPEG loses detail, so the pixels are compared by signal-to-noise ratio in dB and not byte by
    // byte.
    EXPECT_GT(testsupport::psnr(decoded, picture), 30.0);
}

TEST(ImageTest, NoisyPictureThatOverflowsTheFirstBufferStillCompresses)
{
    // 32 x 32 noise needs more than the first guess of 1024 bytes.
    const Bytes noise = testsupport::makeNoiseBytes(32 * 32 * 3);
    Image image;
    image.setRGB24(noise.data(), 32, 32, sampleTime());
    TraceCapture trace;
    // The call must succeed although its first attempt failed: the trace shows the attempt that
    // did not fit, and the resulting JPEG is longer than 1024 bytes, so compression was repeated
    // with more room.
    ASSERT_TRUE(image.compress());
    EXPECT_TRUE(trace.contains("Buffer passed to JPEG library is too small")) << "the first try did not fit";
    const Bytes jpeg = compressedOf(image);
    EXPECT_GT(jpeg.size(), 1024u);
    EXPECT_EQ(image.getSerializedSize(), 63u + jpeg.size());

    Image decoded;
    decoded.setJPEG(jpeg.data(), static_cast<UINT32>(jpeg.size()), 32, 32, sampleTime());
    EXPECT_EQ(rgbOf(decoded).size(), noise.size());
}

TEST(ImageTest, FailedCompressionWritesNothingAndKeepsThePixels)
{
    // Wider than libjpeg can code.
    const UINT16 w = 65535;
    const Bytes picture = testsupport::makeNoiseBytes(w * 3u);
    Image image;
    image.setRGB24(picture.data(), w, 1, sampleTime());
    TraceCapture trace;
    EXPECT_EQ(image.getSerializedSize(), 0u);
    std::ostringstream os;
    image.write(os);
    EXPECT_TRUE(os.fail());
    EXPECT_EQ(os.str().size(), 0u);
    EXPECT_TRUE(trace.contains("Error\tUnable to stream out image: compressing the image failed."));
    EXPECT_TRUE(trace.contains("Libjpeg warning: "));

    UINT8* data = nullptr;
    UINT32 size = 0;
    EXPECT_FALSE(image.getCompressedBuffer(data, size));
    // Dropping the pixels needs a compressed form to replace them. As none can be made here, the
    // call must leave the pixels alone, or the picture would be lost.
    image.clearUncompressedData();
    EXPECT_TRUE(image.hasRGBData());
    EXPECT_EQ(rgbOf(image), picture);

    const Image copy(image, true);
    EXPECT_TRUE(copy.hasRGBData()) << "a compressed-only copy keeps pixels it cannot compress";
    EXPECT_EQ(rgbOf(copy), picture);
}

// The JPEG header is read before anything is sized. A picture whose size
// differs from the stored one (a frame grabber stores one size for every
// picture) decodes at its own size, which replaces the stored one; one beyond
// the limit is refused with an Error line and no pixel buffer of its size.
TEST(ImageTest, JpegDecodesAtItsOwnSizeWithinTheLimit)
{
    const Bytes picture = testsupport::makeGradientRgb(64, 48);
    Image source;
    // The real size, 64 x 48, is what the JPEG header says. The loop below stores the same bytes
    // under other sizes.
    source.setRGB24(picture.data(), 64, 48, sampleTime());
    const Bytes jpeg = compressedOf(source);

    struct Case
    {
        UINT16 width;
        UINT16 height;
    };
    // Smaller, larger, one side each way, far larger, and the same size.
    const Case cases[] = {{16, 8}, {640, 480}, {100, 10}, {9000, 9000}, {64, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        for (const Image::ImageFormat format : {Image::JPEG, Image::MJPEG}) {
            Image image;
            if (format == Image::JPEG) {
                image.setJPEG(jpeg.data(), static_cast<UINT32>(jpeg.size()), c.width, c.height, sampleTime());
            } else {
                image.setMJPEG(jpeg.data(), static_cast<UINT32>(jpeg.size()), c.width, c.height, sampleTime());
            }
            // Created after the setter, so the captured text belongs to decoding alone. A size
            // that differs is normal and must not be traced.
            TraceCapture trace;
            ASSERT_TRUE(image.decompress());
            EXPECT_EQ(trace.text(), "");
            EXPECT_EQ(image.getWidth(), 64);
            EXPECT_EQ(image.getHeight(), 48);
            const Bytes rgb = rgbOf(image);
            ASSERT_EQ(rgb.size(), picture.size());
            EXPECT_GT(testsupport::psnr(rgb, picture), 30.0);
            // Pixel access and the stream form follow the picture's size.
            EXPECT_TRUE(image.containsCoordinate(63, 47));
            EXPECT_FALSE(image.containsCoordinate(64, 0));
            Image back;
            ASSERT_TRUE(streamRead(back, streamBody(image), DataTypeImage));
            EXPECT_EQ(back.getWidth(), 64);
            EXPECT_EQ(back.getHeight(), 48);
        }
    }

    // A frame header of 8000 x 8000 in a 1 x 1 image: the size is over the
    // limit, whatever the image says.
    Bytes huge = jpeg;
    // FF C0 marks the baseline frame header. After the marker come 2 bytes length and 1 byte
    // precision, then height and width with 2 bytes each, high byte first. 0x1F40 is 8000, and
    // 8000 x 8000 = 64000000 pixels exceeds 16777216.
    const Bytes sof = {0xFF, 0xC0};
    const auto at = std::search(huge.begin(), huge.end(), sof.begin(), sof.end());
    ASSERT_NE(at, huge.end());
    const std::size_t dims = static_cast<std::size_t>(at - huge.begin()) + 5; // marker, length, precision
    huge[dims] = 0x1F;
    huge[dims + 1] = 0x40;
    huge[dims + 2] = 0x1F;
    huge[dims + 3] = 0x40;
    // Once the stored size contradicts the header and once it agrees with it; the refusal must be
    // the same.
    for (const UINT16 side : {UINT16(1), UINT16(8000)}) {
        Image image;
        image.setJPEG(huge.data(), static_cast<UINT32>(huge.size()), side, side, sampleTime());
        TraceCapture trace;
        EXPECT_FALSE(image.decompress());
        EXPECT_EQ(trace.text(), "Error\tCannot decompress image: its JPEG data hold 8000 x 8000 pixels, more than "
                                "the limit of 16777216.\n");
        // The pixels would take 192000000 bytes. Staying below 64 KiB shows that the refusal came
        // before the buffer was made.
        EXPECT_LT(image.getTotalObjectSize(), 64u * 1024u);
    }

}

// An APP0 segment that announces more bytes than there are: libjpeg skips
// past the end again and again, but the cut is traced once, as a Warning.
TEST(ImageTest, JpegCutInsideASegmentIsTracedOnce)
{
    // Start marker, APP0 marker FF E0, then the length 0xFFFF = 65535 with nothing behind it.
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF};
    Image image;
    image.setJPEG(jpeg.data(), static_cast<UINT32>(jpeg.size()), 1, 1, sampleTime());
    TraceCapture trace;
    EXPECT_FALSE(image.decompress());
    std::size_t cuts = 0;
    for (const std::string& line : trace.lines()) {
        cuts += line == "Warning\tjmem_src: fill_input_buffer: should not be called." ? 1 : 0;
    }
    EXPECT_EQ(cuts, 1u) << trace.text();
}

// A record of an unknown format announcing 9000 x 9000: refused before a
// pixel buffer of that size is made.
TEST(ImageTest, UnknownFormatIsRefusedBeforeAllocating)
{
    const Bytes jpeg = {0xFF, 0xD8};
    Image source;
    source.setJPEG(jpeg.data(), static_cast<UINT32>(jpeg.size()), 9000, 9000, sampleTime());
    Bytes body = streamBody(source);
    ASSERT_GE(body.size(), 2u);
    // Overwrites the format, the first two bytes of the body, with 0x0041 = 65, which names no
    // format. Reading still accepts the record; the refusal comes when decoding is asked for.
    body[0] = 0x00;
    body[1] = 0x41;
    Image image;
    ASSERT_TRUE(streamRead(image, body, DataTypeImage));
    TraceCapture trace;
    EXPECT_FALSE(image.decompress());
    EXPECT_TRUE(trace.contains("Error\tNo decompressor for ")) << trace.text();
    EXPECT_LT(image.getTotalObjectSize(), 64u * 1024u);
}

// An image reused for a small picture gives back the memory of a large one.
TEST(ImageTest, ReusedImageShrinksItsBuffers)
{
    const Bytes large = testsupport::makeNoiseBytes(1024 * 1024 * 3);
    Image image;
    image.setRGB24(large.data(), 1024, 1024, sampleTime());
    const Bytes tiny = {1, 2, 3};
    // RGB24 is stored as raw pixels, so this body carries exactly 3 data bytes and the pixels can
    // be compared without loss.
    const Bytes body = [&] {
        Image small;
        small.setRGB24(tiny.data(), 1, 1, sampleTime());
        small.setFormat(Image::RGB24);
        return streamBody(small);
    }();
    ASSERT_TRUE(streamRead(image, body, DataTypeImage));
    EXPECT_EQ(rgbOf(image), tiny);
    // The first picture took 1024 * 1024 * 3 = 3145728 bytes. An image that kept this allocation
    // would fail here.
    EXPECT_LT(image.getTotalObjectSize(), 64u * 1024u);
}

TEST(ImageTest, TruncatedJpegFailsToDecode)
{
    const Bytes picture = testsupport::makeGradientRgb(64, 48);
    Image source;
    source.setRGB24(picture.data(), 64, 48, sampleTime());
    const Bytes jpeg = compressedOf(source);
    // From no bytes at all to a JPEG that lacks just its last two bytes, the end marker. Even that
    // one counts as a failure, and no partly decoded pixels may remain.
    for (const std::size_t n : {std::size_t(0), std::size_t(3), jpeg.size() / 2, jpeg.size() - 2}) {
        Image image;
        image.setJPEG(jpeg.data(), static_cast<UINT32>(n), 64, 48, sampleTime());
        TraceCapture trace;
        EXPECT_FALSE(image.decompress()) << n;
        EXPECT_FALSE(image.hasRGBData());
        EXPECT_TRUE(trace.contains("Libjpeg warning: ")) << n;
    }
}

// --- buffer sizes ----------------------------------------------------------------

TEST(ImageTest, ReusedImageStoresOnlyThePicturesBytes)
{
    const Bytes large = testsupport::makeNoiseBytes(4 * 4 * 3);
    const Bytes small = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Image::ImageFormat format : {Image::RGB24, Image::BGR24BottomUp}) {
        SCOPED_TRACE(Image::formatToString(format));
        Image image;
        // The larger picture leaves buffers of at least 48 bytes behind. What is written
        // afterwards must follow the 2 x 2 size, 12 bytes, and not the allocation.
        image.setRGB24(large.data(), 4, 4, sampleTime());
        image.setRGB24(small.data(), 2, 2, sampleTime());
        if (format == Image::BGR24BottomUp) {
            image.setBGR24BottomUp(small.data(), 2, 2, sampleTime());
        } else {
            image.setFormat(Image::RGB24);
        }
        EXPECT_EQ(image.getSerializedSize(), 63u + 12u);
        const Bytes body = streamBody(image);
        ASSERT_EQ(body.size(), 75u);
        // The last 16 bytes are the byte count, 0x0C = 12, and the data. Both formats store the
        // twelve bytes in the order given, and rgbOf below returns them in that order too.
        EXPECT_EQ(toHex(Bytes(body.end() - 16, body.end())),
                  "00 00 00 0C 01 02 03 04 05 06 07 08 09 0A 0B 0C");
        EXPECT_GE(image.getTotalObjectSize(), 2u * 48u);

        // Read into an image that once held a larger picture: the RGB form is
        // the picture alone.
        Image reader;
        reader.setRGB24(large.data(), 4, 4, sampleTime());
        ASSERT_TRUE(streamRead(reader, body, DataTypeImage));
        EXPECT_EQ(rgbOf(reader), small);
        EXPECT_TRUE(reader == image);
    }
}

TEST(ImageTest, EqualityComparesPicturesNotAllocations)
{
    const Bytes pixels = {10, 20, 30, 40, 50, 60};
    const Bytes larger = testsupport::makeNoiseBytes(30);
    Image a;
    a.setRGB24(pixels.data(), 2, 1, sampleTime());
    Image b;
    // Leaves b with a longer allocation than a before both hold the same 6 bytes. Comparing whole
    // buffers would find them different.
    b.setRGB24(larger.data(), 5, 2, sampleTime());
    b.setRGB24(pixels.data(), 2, 1, sampleTime());
    EXPECT_TRUE(a == b);
    Image c = b;
    c.setColor(1, 0, RGBColor(1, 2, 3));
    EXPECT_FALSE(a == c);

    // Images without data compare by their metadata; NaN angles match.
    EXPECT_TRUE(Image() == Image());
    Image d;
    d.setDeviceID(3);
    EXPECT_FALSE(Image() == d);
    Image e;
    e.setCamVerticalOpeningAngle(kImageNaN);
    EXPECT_TRUE(Image() == e);
}

TEST(ImageTest, SizesAreComputedInSixtyFourBits)
{
    // The source has 12 bytes, far fewer than the size claims, so the refusal must come before
    // anything is copied from it. A failed setter leaves width and height 0 and not the size asked
    // for.
    const Bytes few(12, 0);
    Image image;
    TraceCapture trace;
    // 65535 x 65535 x 3 bytes would wrap to a small 32-bit number.
    image.setRGB24(few.data(), 65535, 65535, sampleTime());
    EXPECT_TRUE(trace.contains("Error\tFailed to allocate 12884508675 bytes for the image buffer."));
    EXPECT_EQ(image.getWidth(), 0);
    EXPECT_EQ(image.getHeight(), 0);

    trace.clear();
    // GRAY16 takes 2 bytes per pixel and goes into the compressed buffer, so this covers the
    // second allocation path: 65535 * 65535 * 2 = 8589672450.
    image.setGRAY16(few.data(), 65535, 65535, sampleTime());
    EXPECT_TRUE(trace.contains("Error\tFailed to allocate 8589672450 bytes for the image buffer."));
    EXPECT_FALSE(image.hasCompressedData());
}

// The size constructor hands out the buffer to fill: one it cannot reserve is
// an exception, never a null buffer behind an image that claims pixels.
TEST(ImageTest, SizeConstructorFailsLoudlyWithoutItsBuffers)
{
    UINT8* buffer = nullptr;
    const Image image(8, 2, buffer);
    ASSERT_NE(buffer, nullptr);
    // The pointer leads into the image's own pixel memory: what is written here is what rgbOf
    // returns below, with no setter in between. It must not be used after the image is gone.
    std::fill(buffer, buffer + 8 * 2 * 3, UINT8(0x5A));
    EXPECT_TRUE(image.hasRGBData());
    EXPECT_EQ(rgbOf(image), Bytes(8 * 2 * 3, 0x5A));

    TraceCapture trace;
    UINT8* none = nullptr;
    EXPECT_THROW(Image(65535, 65535, none), std::runtime_error);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(trace.contains("Error\tFailed to allocate 12884508675 bytes for the image buffer."));
}

TEST(ImageTest, CopiesKeepOrDropTheRgbForm)
{
    const Bytes picture = testsupport::makeGradientRgb(16, 16);
    Image image;
    image.setRGB24(picture.data(), 16, 16, sampleTime());
    image.setDeviceID(5);

    const Image full(image);
    EXPECT_TRUE(full.hasRGBData());
    EXPECT_FALSE(full.hasCompressedData());
    EXPECT_TRUE(full == image);

    // The flag asks for a copy without pixels. The source has no compressed form yet, so one is
    // made during the copy, which is why the pixels are merely close afterwards.
    const Image compressedOnly(image, true);
    EXPECT_TRUE(compressedOnly.hasCompressedData());
    EXPECT_FALSE(compressedOnly.hasRGBData());
    EXPECT_EQ(compressedOnly.getDeviceID(), 5);
    EXPECT_GT(testsupport::psnr(rgbOf(compressedOnly), picture), 30.0);

    Image assigned;
    assigned = compressedOnly;
    EXPECT_TRUE(assigned == compressedOnly);

    // Here compression succeeds, so the call swaps the pixels for a JPEG instead of leaving the
    // image empty.
    image.clearUncompressedData();
    EXPECT_TRUE(image.hasCompressedData());
    EXPECT_FALSE(image.hasRGBData());
}

TEST(ImageTest, FormatChangeDropsTheCompressedForm)
{
    Image image = sampleJpegImage();
    TraceCapture trace;
    // The call returns true although the picture is lost: the stored bytes belong to the old
    // format and there are no pixels to code anew. Callers that want to keep the picture must
    // decode first.
    EXPECT_TRUE(image.setFormat(Image::RGB24));
    EXPECT_TRUE(trace.contains("Warning\tSwitching image format while no current uncompressed version is available. "
                               "You will end up with an empty image."));
    EXPECT_FALSE(image.hasCompressedData());
    EXPECT_FALSE(image.hasRGBData());

    // A format without a coder falls back to JPEG on compression.
    const Bytes pixels(8 * 8 * 3, 100);
    Image rgb;
    rgb.setRGB24(pixels.data(), 8, 8, sampleTime());
    rgb.setFormat(Image::GBR24);
    trace.clear();
    // The fallback also changes the stored format, so getFormat no longer returns what setFormat
    // was given.
    EXPECT_TRUE(rgb.compress());
    EXPECT_TRUE(trace.contains("Warning\tNo compressor for GBR24 found. Switching to default (JPEG)."));
    EXPECT_EQ(rgb.getFormat(), Image::JPEG);
}

TEST(ImageTest, FormatTextsAndInfo)
{
    const std::pair<UINT16, const char*> texts[] = {
        {0, "JPEG"},
        {1, "MotionJPEG (MJPEG)"},
        {2, "8-bit grayscale (GRAY8)"},
        {3, "YUV 4:2:0 (YUV420)"},
        {4, "YUV 4:2:2 (YUV422)"},
        {5, "RGB24"},
        {6, "GBR24"},
        {7, "RGB32"},
        {8, "16-bit grayscale (GRAY16)"},
        {9, "BGR24BottomUp"},
        {10, "Unknown 10"},
        {99, "Unknown 99"},
    };
    for (const auto& [value, text] : texts) {
        EXPECT_EQ(Image::formatToString(value), text);
    }
    EXPECT_EQ(Image::formatToString(Image::GRAY16), "16-bit grayscale (GRAY16)");

    // A fresh image has format 99, which no name belongs to, and a size of 1 x 1, although it
    // holds no data.
    EXPECT_EQ(Image().getInfo(), "DataType: DataTypeImage (0x00002403) DeviceID: 0 Timestamp: "
                                 "<not_a_date_time> Format: Unknown 99 Width: 1 Height: 1 ");
    EXPECT_EQ(sampleJpegImage().getInfo(), "DataType: DataTypeImage (0x00002403) DeviceID: 7 Timestamp: "
                                           "2020-01-01T00:00:00 Format: JPEG Width: 4 Height: 2 ");
}

TEST(ImageTest, DecompressingWithoutDecoderOrDataFails)
{
    TraceCapture trace;
    Image empty;
    EXPECT_FALSE(empty.decompress());
    EXPECT_TRUE(trace.contains("Error\tCannot decompress image, since there is no data in the compressed buffer."));
    EXPECT_FALSE(empty.compress());
    EXPECT_TRUE(trace.contains("Error\tCannot compress image, since there is no data in the RGB buffer."));

    // An RGB32 body read from a file has no decoder.
    const Bytes body = fromHex(std::string("0007 ") + kSampleTimeHex + " 07 " + kPoseHex + " " + kAnglesHex +
                               " 0001 0001 00000004 01020304");
    Image image;
    ASSERT_TRUE(streamRead(image, body, DataTypeImage));
    trace.clear();
    EXPECT_FALSE(image.decompress());
    EXPECT_TRUE(trace.contains("Error\tNo decompressor for RGB32 found."));
}

} // namespace
