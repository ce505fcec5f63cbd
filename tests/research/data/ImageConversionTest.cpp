/*
 * Checks how an Image turns stored pixel formats into RGB and how its pixels can be read and
 * changed afterwards. A setter takes in raw bytes; for the compressed formats RGB appears only
 * once it is asked for, with the compressed bytes kept beside it until setColor() changes a pixel.
 * Most tests fill an image, act on it and compare the RGB buffer as hex text. That buffer has the
 * top row and red first, except for BGR24BottomUp, which keeps the bottom row and blue first.
 */
#include "research/data/ImageConversion.hpp"

#include "research/data/Image.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using Bytes = std::vector<UINT8>;

const DeviceSpecificTime kTime(boost::posix_time::milliseconds(20),
                               boost::posix_time::ptime(boost::gregorian::date(2021, 3, 4)));

// Gives the bytes in stored order, which for BGR24BottomUp is not the order on screen. Asking for
// the buffer decodes a compressed image first, so hasRGBData() can turn from false to true through
// this call. The cast widens before the multiplication, because the product of two large UINT16
// values can exceed an int.
std::string rgbHex(const Image& image)
{
    UINT8* data = nullptr;
    UINT16 w = 0;
    UINT16 h = 0;
    if (!image.getRGBBuffer(data, w, h)) {
        return "(none)";
    }
    return toHex(Bytes(data, data + static_cast<std::size_t>(w) * h * 3));
}

TEST(ImageConversionTest, Yuv444ToRgb)
{
    struct Case
    {
        UINT8 y, u, v;
        UINT8 r, g, b;
    };
    // Y runs from 16 for black to 235 for white, with 128 as neutral U and V. The last row lies
    // below black: red and blue are held at 0, while the low U and V lift green to 135.
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 255, 255, 255},
        {81, 90, 240, 255, 0, 0},
        {145, 54, 34, 0, 255, 1},
        {41, 240, 110, 0, 0, 255},
        {0, 0, 0, 0, 135, 0},
    };
    const Image image;
    for (const auto& c : cases) {
        UINT8 r = 1;
        UINT8 g = 1;
        UINT8 b = 1;
        image.YUV444toRGB888(c.y, c.u, c.v, r, g, b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r, c.g, c.b}))
            << int(c.y) << " " << int(c.u) << " " << int(c.v);
    }
    EXPECT_EQ(image.clip8(256), 255);
    EXPECT_EQ(image.clip8(-1), 0);
    EXPECT_EQ(image.clip8(77), 77);
}

TEST(ImageConversionTest, Gray16FalseColourMap)
{
    // Neighbouring colours differ by about 4 in one or two channels. Blue rises first, from 131 to
    // 131 + 31 x 4 = 255 at entry 31, then green; next red rises while blue falls, then green
    // falls, and at the end red falls to 128.
    const auto& map = ImageConversion::gray16ColorMap();
    using Rgb = ImageConversion::Rgb;
    EXPECT_EQ(map[0], (Rgb{0, 0, 131}));
    EXPECT_EQ(map[31], (Rgb{0, 0, 255}));
    EXPECT_EQ(map[32], (Rgb{0, 4, 255}));
    EXPECT_EQ(map[63], (Rgb{0, 128, 255}));
    EXPECT_EQ(map[96], (Rgb{4, 255, 251}));
    EXPECT_EQ(map[159], (Rgb{255, 255, 0}));
    EXPECT_EQ(map[160], (Rgb{255, 251, 0}));
    EXPECT_EQ(map[224], (Rgb{251, 0, 0}));
    EXPECT_EQ(map[255], (Rgb{128, 0, 0}));
    // The values fit a whole-number division by 23, held at 255: 22 gives 0, 23 gives 1, 5865 / 23
    // is exactly 255, and larger values stay on the last entry.
    EXPECT_EQ(ImageConversion::gray16Color(22), map[0]);
    EXPECT_EQ(ImageConversion::gray16Color(23), map[1]);
    EXPECT_EQ(ImageConversion::gray16Color(5865), map[255]);
    EXPECT_EQ(ImageConversion::gray16Color(65535), map[255]);
}

// The compressed formats through the image, with their RGB pixels.
TEST(ImageConversionTest, CompressedFormatsDecodeToRgb)
{
    struct Case
    {
        const char* what;
        void (Image::*setter)(const UINT8*, UINT16, UINT16, const DeviceSpecificTime&);
        UINT16 width;
        UINT16 height;
        std::string source;
        std::string rgb;
    };
    // In YUV420 one U and one V serve 2 x 2 pixels: 5A and F0 belong to the right half, so Y 51
    // gives FF 00 00 there and Y 10 in the row below gives B3 00 00. YUV422 stores Y U Y V, so two
    // neighbouring pixels share one U and V.
    const Case cases[] = {
        {"GRAY8", &Image::setGRAY8, 3, 1, "00 7F FF", "00 00 00 7F 7F 7F FF FF FF"},
        // 0, 22, 23 and 5865, least significant byte first.
        {"GRAY16", &Image::setGRAY16, 2, 2, "0000 1600 1700 E916", "00 00 83 00 00 83 00 00 87 80 00 00"},
        // Y plane 4 x 2, then U and V planes of 2 x 1 samples.
        {"YUV420", &Image::setYUV420, 4, 2, "10 EB 51 51 10 EB 10 10 80 5A 80 F0",
         "00 00 00 FF FF FF FF 00 00 FF 00 00 00 00 00 FF FF FF B3 00 00 B3 00 00"},
        {"YUV422", &Image::setYUV422, 2, 1, "10 80 EB 80", "00 00 00 FF FF FF"},
        // An odd pixel count: the last pixel has no chrominance and is black.
        {"YUV422 odd", &Image::setYUV422, 3, 1, "EB 80 EB 80 EB 80", "FF FF FF FF FF FF 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes source = fromHex(c.source);
        Image image;
        // Earlier, brighter content in the same buffers must not show through.
        const Bytes white(9 * 3, 0xEE);
        // 27 bytes, more than the longest result in the table, which is 24 for YUV420, so
        // leftovers could show in each case.
        image.setRGB24(white.data(), 3, 3, kTime);
        (image.*c.setter)(source.data(), c.width, c.height, kTime);
        EXPECT_TRUE(image.hasCompressedData());
        EXPECT_FALSE(image.hasRGBData());
        EXPECT_EQ(rgbHex(image), c.rgb);
        EXPECT_TRUE(image.hasCompressedData());
        EXPECT_TRUE(image.hasRGBData());
    }
}

TEST(ImageConversionTest, RawBodiesShorterThanTheirPictureAreNotDecoded)
{
    // The first four bodies are exactly one byte short. YUV420 needs 4 Y, 1 U and 1 V.
    const std::pair<UINT16, const char*> cases[] = {
        {2, "00 01 02"},             // GRAY8 2 x 2 needs 4
        {8, "00 01 02 03 04 05 06"}, // GRAY16 needs 8
        {3, "00 01 02 03 04"},       // YUV420 needs 6
        {4, "00 01 02 03 04 05 06"}, // YUV422 needs 8
        {5, "00 01 02 03 04 05 06"}, // RGB24 needs 12
        {9, "00 01 02 03 04 05 06"}, // BGR24BottomUp needs 12
    };
    for (const auto& [format, data] : cases) {
        SCOPED_TRACE(Image::formatToString(format));
        const Bytes compressed = fromHex(data);
        testsupport::ByteBuilder body;
        // The length field matches the bytes that follow, so streamRead() accepts the body; the
        // comparison with width and height fails only in decompress().
        body.put<UINT16>(format).fill(12, 0).put<UINT8>(0).fill(40, 0).put<UINT16>(2).put<UINT16>(2);
        body.put<UINT32>(static_cast<UINT32>(compressed.size())).bytes(compressed);
        Image image;
        ASSERT_TRUE(testsupport::streamRead(image, body.get(), DataTypeImage));
        TraceCapture trace;
        EXPECT_FALSE(image.decompress());
        EXPECT_TRUE(trace.contains("are too few for 2 x 2 pixels")) << trace.text();
    }
}

TEST(ImageConversionTest, ColourPixelSetters)
{
    // Two rows of two pixels, 4 bytes each: b0 b1 b2 b3.
    const Bytes rgb32 = fromHex("01020300 04050600 07080900 0A0B0C00");
    const Bytes bgr24 = fromHex("010203 040506 070809 0A0B0C");
    struct Case
    {
        const char* what;
        bool thirtyTwo;
        bool bottomUp;
        bool swap;
        const char* rgb;
    };
    // RGB32 drops the fourth byte of a pixel, and swap exchanges the first and third. With
    // bottomUp the source rows are taken in reverse, so the result still has the top row first.
    const Case cases[] = {
        {"RGB32", true, false, false, "01 02 03 04 05 06 07 08 09 0A 0B 0C"},
        {"RGB32 swapped", true, false, true, "03 02 01 06 05 04 09 08 07 0C 0B 0A"},
        {"RGB32 bottom up", true, true, false, "07 08 09 0A 0B 0C 01 02 03 04 05 06"},
        {"BGR24", false, false, false, "03 02 01 06 05 04 09 08 07 0C 0B 0A"},
        {"BGR24 bottom up", false, true, false, "09 08 07 0C 0B 0A 03 02 01 06 05 04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        if (c.thirtyTwo) {
            image.setRGB32(rgb32.data(), 2, 2, kTime, c.bottomUp, c.swap);
        } else {
            image.setBGR24(bgr24.data(), 2, 2, kTime, c.bottomUp);
        }
        EXPECT_EQ(image.getFormat(), Image::JPEG);
        EXPECT_TRUE(image.hasRGBData());
        EXPECT_FALSE(image.hasCompressedData());
        EXPECT_EQ(rgbHex(image), c.rgb);
        EXPECT_EQ(image.getTimestamp(), kTime);
    }
    Image kept;
    // Unlike setBGR24(), which rearranges the bytes, this setter keeps them as they are and marks
    // their order through the format.
    kept.setBGR24BottomUp(bgr24.data(), 2, 2, kTime);
    EXPECT_EQ(kept.getFormat(), Image::BGR24BottomUp);
    EXPECT_EQ(rgbHex(kept), toHex(bgr24));
}

TEST(ImageConversionTest, CroppingKeepsTheTopLeftCorner)
{
    // 3 x 2 pixels of 2 bytes: row 0 = 00..05, row 1 = 10..15.
    const Bytes source = fromHex("000102030405 101112131415");
    Image image;
    // A source row has 3 x 2 = 6 bytes, of which the first 2 x 2 = 4 are kept, so the copy has to
    // step over 2 bytes per row.
    image.setAndResizeYUV422(source.data(), 3, 2, kTime, 2, 2);
    EXPECT_EQ(image.getWidth(), 2);
    EXPECT_EQ(image.getHeight(), 2);
    EXPECT_EQ(image.getFormat(), Image::YUV422);
    EXPECT_EQ(image.getTimestamp(), kTime);
    UINT8* data = nullptr;
    UINT32 size = 0;
    ASSERT_TRUE(image.getCompressedBuffer(data, size));
    EXPECT_EQ(toHex(Bytes(data, data + size)), "00 01 02 03 10 11 12 13");

    image.setAndResizeYUV422(source.data(), 3, 2, kTime, 3, 2);
    ASSERT_TRUE(image.getCompressedBuffer(data, size));
    EXPECT_EQ(toHex(Bytes(data, data + size)), toHex(source));

    TraceCapture trace;
    // 4 x 1 has fewer pixels than 3 x 2 but is wider than the source, so the total number of
    // pixels does not decide. The refused call leaves the image as it was.
    image.setAndResizeYUV422(source.data(), 3, 2, kTime, 4, 1);
    EXPECT_EQ(trace.text(),
              "Error\tImage::setAndResizeYUV422 failed to set image because source image is too small\n");
    EXPECT_EQ(image.getWidth(), 3) << "unchanged";
}

TEST(ImageConversionTest, PixelAccessAddressesEachLayout)
{
    const Bytes pixels = fromHex("010203 040506 070809 0A0B0C 0D0E0F 101112");
    // 3 x 2 pixels; (x 2, y 0) is the last pixel of the top row.
    Image rgb;
    rgb.setRGB24(pixels.data(), 3, 2, kTime);
    EXPECT_EQ(rgb.getColor(2, 0), RGBColor(7, 8, 9));
    EXPECT_EQ(rgb.getColor(0, 1), RGBColor(10, 11, 12));

    // Bottom row first, blue first: (2, 0) is the last pixel stored.
    Image bgr;
    bgr.setBGR24BottomUp(pixels.data(), 3, 2, kTime);
    // Row 0 is the second stored row: byte (1 x 3 + 2) x 3 = 15 starts 10 11 12 in hex, blue
    // first, hence 18, 17, 16.
    EXPECT_EQ(bgr.getColor(2, 0), RGBColor(18, 17, 16));
    EXPECT_EQ(bgr.getColor(0, 1), RGBColor(3, 2, 1));

    const Bytes gray = {9, 8, 7, 6, 5, 4};
    Image fromGray;
    fromGray.setGRAY8(gray.data(), 3, 2, kTime);
    EXPECT_EQ(fromGray.getColor(1, 1), RGBColor(5, 5, 5)) << "decoded on demand";

    for (Image* image : {&rgb, &bgr, &fromGray}) {
        image->setColor(1, 1, RGBColor(200, 100, 50));
        EXPECT_EQ(image->getColor(1, 1), RGBColor(200, 100, 50));
        // The new pixel exists only in the RGB buffer, so compressed bytes kept beside it would no
        // longer match.
        EXPECT_FALSE(image->hasCompressedData());
    }
    // Stored bottom row first, blue first: row 1 is the first stored row.
    EXPECT_EQ(rgbHex(bgr), "01 02 03 32 64 C8 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12");

    TraceCapture trace;
    EXPECT_THROW(rgb.getColor(3, 0), exception::OutOfBoundsException);
    EXPECT_TRUE(trace.contains(
        "Error\tThe given point coordinate 3, 0 is outside of the dimensions of the image which are 3 x 2\n"));
    EXPECT_TRUE(trace.contains("Error\tPoint coordinate outside of dimensions of the image\n"));
    try {
        rgb.setColor(0, 2, RGBColor());
        FAIL();
    } catch (const exception::OutOfBoundsException& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with(": Point coordinate outside of dimensions of the image"));
    }
    EXPECT_TRUE(rgb.containsCoordinate(2, 1));
    EXPECT_FALSE(rgb.containsCoordinate(2, 2));
}

TEST(ImageConversionTest, SaturationMixesTheChannels)
{
    const Bytes pixels = fromHex("FF0000 102030");
    Image image;
    image.setRGB24(pixels.data(), 2, 1, kTime);
    ASSERT_TRUE(image.changeColorSaturation(1.0));
    EXPECT_EQ(rgbHex(image), "FF 00 00 10 20 30");
    // The grey comes out slightly darker than the plain mean, since three times 0.33 is 0.99:
    // white would become 252.
    ASSERT_TRUE(image.changeColorSaturation(0.0));
    // 0.33 x (R + G + B), truncated: 84 and 31.
    EXPECT_EQ(rgbHex(image), "54 54 54 1F 1F 1F");

    Image red;
    red.setRGB24(pixels.data(), 2, 1, kTime);
    // In the second pixel each channel is 1.67 times itself minus 0.33 times the other two: red
    // 26.72 - 26.4 = 0.32 becomes 0, green 53.44 - 21.12 = 32.32 becomes 32, which is 20 in hex.
    ASSERT_TRUE(red.changeColorSaturation(2.0));
    // a = 1.67, b = -0.33: red grows beyond 255, the others go below 0.
    EXPECT_EQ(rgbHex(red), "FF 00 00 00 20 40");

    TraceCapture trace;
    Image empty;
    EXPECT_FALSE(empty.changeColorSaturation(0.5));
    EXPECT_TRUE(trace.contains("Error\tUnable to get RGB image: There is no current image available."));
}

TEST(ImageConversionTest, TraceDumpOfTheRgbBuffer)
{
    const Bytes pixels = fromHex("0A0B0C FF0001");
    Image image;
    image.setRGB24(pixels.data(), 2, 1, kTime);
    TraceCapture trace;
    image.traceRgbBuffer(2);
    // The text repeats the count asked for, but the dump stops after the 2 pixels the image has.
    image.traceRgbBuffer(5);
    EXPECT_EQ(trace.text(), "Note\tRGB dump (2 pixel): 0A 0B 0C, FF 00 01,\n"
                            "Note\tRGB dump (5 pixel): 0A 0B 0C, FF 00 01,\n");
}

} // namespace
