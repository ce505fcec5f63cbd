/*
 * Exercises libjpegCompressor in both directions with a 64 by 48 gradient picture, and with
 * damaged, cut and greyscale data. Failures are judged by the return value, by what happens to the
 * size arguments and by the exact trace lines. Because coding is lossy, pictures are compared by
 * their signal-to-noise ratio, while encoded data and repeated decodings must agree byte for byte.
 * One compressor object is also shared by several threads.
 */
#include "research/data/jpeg/libjpegCompressor.hpp"

#include "support/ImageFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

constexpr UINT16 kImageW = 64;
constexpr UINT16 kImageH = 48;
constexpr UINT32 kPixelBytes = kImageW * kImageH * 3u;

std::vector<UINT8> encode(const libjpegCompressor& c, const std::vector<UINT8>& rgb, UINT16 w, UINT16 h)
{
    std::vector<UINT8> out(static_cast<std::size_t>(w) * h * 6 + 2048);
    UINT32 size = 0;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(c.compress(rgb.data(), out.data(), static_cast<UINT32>(out.size()), w, h, size));
    out.resize(size);
    return out;
}

// The quantisation value of the first coefficient of table 0, from the DQT
// segment of a baseline JPEG.
int firstLuminanceQuantValue(const std::vector<UINT8>& jpeg)
{
    // Starts after the start-of-image marker and hops from segment to segment. The bound i + 5
    // keeps the furthest byte read below inside the data.
    for (std::size_t i = 2; i + 5 < jpeg.size();) {
        if (jpeg[i] != 0xFF) {
            return -1;
        }
        const UINT8 marker = jpeg[i + 1];
        const std::size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
        // The byte after the length holds the precision in its high nibble and the table number in
        // its low one; the table's values follow. Only the first table of a segment is looked at,
        // and -1 stands for not found.
        if (marker == 0xDB && (jpeg[i + 4] & 0x0F) == 0) {
            return jpeg[i + 5];
        }
        i += 2 + length;
    }
    return -1;
}

class LibjpegCompressorTest : public ::testing::Test
{
protected:
    libjpegCompressor compressor;
    const std::vector<UINT8> picture = testsupport::makeGradientRgb(kImageW, kImageH);
};

TEST_F(LibjpegCompressorTest, RoundTripKeepsThePictureAtQuality70)
{
    TraceCapture trace;
    const std::vector<UINT8> jpeg = encode(compressor, picture, kImageW, kImageH);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // Quality 70 scales the standard luminance table by 60 %: 16 becomes 10.
    EXPECT_EQ(firstLuminanceQuantValue(jpeg), 10);
    EXPECT_EQ(encode(compressor, picture, kImageW, kImageH), jpeg) << "coding is deterministic";

    std::vector<UINT8> rgb(kPixelBytes);
    // Starting from 1 by 1 shows that the true size comes from the JPEG and not from the caller.
    UINT16 w = 1;
    UINT16 h = 1;
    ASSERT_TRUE(compressor.decompress(jpeg.data(), static_cast<UINT32>(jpeg.size()), rgb.data(), kPixelBytes, w, h));
    EXPECT_EQ(w, kImageW);
    EXPECT_EQ(h, kImageH);
    EXPECT_GT(testsupport::psnr(rgb, picture), 30.0);
    EXPECT_EQ(trace.text(), "");
}

TEST_F(LibjpegCompressorTest, OutputThatDoesNotFitFailsWithOneTraceLine)
{
    const std::vector<UINT8> jpeg = encode(compressor, picture, kImageW, kImageH);
    TraceCapture trace;
    std::vector<UINT8> small(jpeg.size() / 2);
    // A value no real result would have by chance, so that a write on the failing path is noticed.
    UINT32 size = 12345;
    EXPECT_FALSE(compressor.compress(picture.data(), small.data(), static_cast<UINT32>(small.size()), kImageW, kImageH, size));
    EXPECT_EQ(size, 12345u) << "the size is written only on success";
    EXPECT_EQ(trace.text(), "Warning\tLibjpeg warning: Buffer passed to JPEG library is too small\n");

    trace.clear();
    // A null output counts as a buffer too small, whatever size is passed along with it.
    EXPECT_FALSE(compressor.compress(picture.data(), nullptr, 100000, kImageW, kImageH, size));
    EXPECT_EQ(trace.text(), "Warning\tLibjpeg warning: Buffer passed to JPEG library is too small\n");
}

TEST_F(LibjpegCompressorTest, TooSmallOutputReportsTheSizeSoThatASecondCallSucceeds)
{
    const std::vector<UINT8> jpeg = encode(compressor, picture, kImageW, kImageH);
    // One byte short of the 64 * 48 * 3 = 9216 needed, the tightest case that must still be
    // refused.
    std::vector<UINT8> rgb(kPixelBytes - 1);
    UINT16 w = 8;
    UINT16 h = 8;
    {
        TraceCapture trace;
        EXPECT_FALSE(compressor.decompress(jpeg.data(), static_cast<UINT32>(jpeg.size()), rgb.data(),
                                           static_cast<UINT32>(rgb.size()), w, h));
        EXPECT_EQ(trace.text(), "Warning\tLibjpeg warning: The output buffer is too small on decompressing JPEG\n");
    }
    // Unlike the size in compress(), width and height are delivered on this failure too; a caller
    // needs them to allocate the buffer for its second try.
    EXPECT_EQ(w, kImageW);
    EXPECT_EQ(h, kImageH);
    rgb.resize(static_cast<std::size_t>(w) * h * 3);
    EXPECT_TRUE(compressor.decompress(jpeg.data(), static_cast<UINT32>(jpeg.size()), rgb.data(),
                                      static_cast<UINT32>(rgb.size()), w, h));
}

TEST_F(LibjpegCompressorTest, TruncatedJpegDecodesToFullSizeButFails)
{
    const std::vector<UINT8> jpeg = encode(compressor, picture, kImageW, kImageH);
    // Cut in the middle of the entropy-coded data, after the start of scan.
    std::size_t sos = 2;
    // Finds the start-of-scan marker. A cut ahead of it would damage the headers, and then there
    // would be no picture size and no rows to compare.
    while (sos + 1 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) {
        ++sos;
    }
    ASSERT_LT(sos + 100, jpeg.size());
    // Halfway between the marker and the end. The check above puts that at least 50 bytes behind
    // the marker.
    const std::vector<UINT8> cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>((sos + jpeg.size()) / 2));
    const std::vector<UINT8> before = cut;
    std::vector<UINT8> rgb(kPixelBytes, 0xAA);
    UINT16 w = 1;
    UINT16 h = 1;
    TraceCapture trace;
    // False doesn't mean that nothing was delivered: the size is set and the rows decoded before
    // the cut are in the buffer.
    EXPECT_FALSE(compressor.decompress(cut.data(), static_cast<UINT32>(cut.size()), rgb.data(), kPixelBytes, w, h));
    EXPECT_EQ(w, kImageW);
    EXPECT_EQ(h, kImageH);
    EXPECT_EQ(cut, before) << "the input is never written";
    // The cut is reported once through the trace, then libjpeg's own warning.
    EXPECT_EQ(trace.text(), "Warning\tjmem_src: fill_input_buffer: should not be called.\n"
                            "Warning\tLibjpeg warning: Premature end of JPEG file\n");
    // The top rows came from the data that were there.
    EXPECT_GT(testsupport::psnr(rgb.data(), picture.data(), kImageW * 3 * 8), 30.0);
}

TEST_F(LibjpegCompressorTest, DamagedInputsFailWithoutCrashing)
{
    const std::vector<UINT8> jpeg = encode(compressor, picture, kImageW, kImageH);
    // No data, a bare start marker, no JPEG at all, and headers that break off after 20 bytes.
    // These four can't give a picture.
    std::vector<std::vector<UINT8>> inputs = {
        {},
        {0xFF, 0xD8},
        {0x00, 0x01, 0x02, 0x03},
        std::vector<UINT8>(jpeg.begin(), jpeg.begin() + 20),
    };
    // Bytes replaced throughout the stream, headers included.
    for (std::size_t at = 2; at < jpeg.size(); at += 7) {
        std::vector<UINT8> damaged = jpeg;
        // The XOR changes the byte whatever its value was. The second position is spread by the
        // factor 31: for at = 2 it is byte 62. An 0xFF there can look like the start of a marker.
        damaged[at] = static_cast<UINT8>(damaged[at] ^ 0x5A);
        damaged[(at * 31) % damaged.size()] = 0xFF;
        inputs.push_back(damaged);
    }
    TraceCapture trace;
    std::vector<UINT8> rgb(kPixelBytes);
    int failures = 0;
    for (const auto& input : inputs) {
        UINT16 w = kImageW;
        UINT16 h = kImageH;
        // An empty input is passed as a null pointer with size 0.
        const bool ok = compressor.decompress(input.empty() ? nullptr : input.data(),
                                              static_cast<UINT32>(input.size()), rgb.data(), kPixelBytes, w, h);
        failures += ok ? 0 : 1;
        // Some damage only alters pixels and still decodes, so success is allowed; a failure,
        // however, has to leave a message.
        if (!ok) {
            EXPECT_TRUE(trace.contains("Libjpeg warning: "));
        }
        // Cleared each round, or the message of an earlier input would satisfy the check for a
        // later one.
        trace.clear();
    }
    // Only the four hand-made inputs are certain to fail; how many of the others do depends on
    // which bytes were hit.
    EXPECT_GE(failures, 4);
}

TEST_F(LibjpegCompressorTest, WithoutRgbConversionTheStoredColourSpaceIsDelivered)
{
    // Uniform grey: luminance 128, both chrominances 128.
    const std::vector<UINT8> grey(kPixelBytes, 128);
    const std::vector<UINT8> jpeg = encode(compressor, grey, kImageW, kImageH);
    // A separate object, so the fixture's compressor keeps its own conversion flag.
    libjpegCompressor raw;
    raw.setToRgbFlag(false);
    EXPECT_FALSE(raw.getToRgbFlag());
    std::vector<UINT8> ycc(kPixelBytes);
    UINT16 w = kImageW;
    UINT16 h = kImageH;
    ASSERT_TRUE(raw.decompress(jpeg.data(), static_cast<UINT32>(jpeg.size()), ycc.data(), kPixelBytes, w, h));
    for (std::size_t i = 0; i < ycc.size(); ++i) {
        // One step of tolerance for rounding in the transform and the quantisation.
        ASSERT_NEAR(ycc[i], 128, 1) << i;
    }
}

TEST_F(LibjpegCompressorTest, GreyscaleJpegDecodesToRgbWithItsOwnTables)
{
    // A one-component JPEG defines DC table 0 and AC table 0 only.
    std::vector<UINT8> gray(kImageW * kImageH);
    for (std::size_t i = 0; i < gray.size(); ++i) {
        // A horizontal ramp from 0 to 63 * 4 = 252, which just fits into a byte.
        gray[i] = static_cast<UINT8>((i % kImageW) * 4);
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error handler must be in place before the object is created. The compressor can't supply
    // this input through the calls used here, hence libjpeg directly.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = kImageW;
    cinfo.image_height = kImageH;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space, which must be set before, and they reset the
    // quantisation tables, so the quality comes after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines() advances next_scanline itself.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = gray.data() + cinfo.next_scanline * kImageW;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // The buffer address and size are final only after this call, because the library may move to
    // a larger buffer as it writes.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const std::vector<UINT8> jpeg(mem, mem + memSize);
    // jpeg_mem_dest() allocated the buffer with malloc() and leaves it to the caller; destroying
    // the object doesn't release it.
    free(mem);

    std::vector<UINT8> rgb(kPixelBytes);
    UINT16 w = kImageW;
    UINT16 h = kImageH;
    ASSERT_TRUE(compressor.decompress(jpeg.data(), static_cast<UINT32>(jpeg.size()), rgb.data(), kPixelBytes, w, h));
    std::vector<UINT8> expected(kPixelBytes);
    for (std::size_t i = 0; i < gray.size(); ++i) {
        // A single component expanded to RGB must give three equal bytes per pixel.
        ASSERT_EQ(rgb[3 * i], rgb[3 * i + 1]);
        ASSERT_EQ(rgb[3 * i], rgb[3 * i + 2]);
        expected[3 * i] = expected[3 * i + 1] = expected[3 * i + 2] = gray[i];
    }
    EXPECT_GT(testsupport::psnr(rgb, expected), 35.0);
}

TEST_F(LibjpegCompressorTest, OneCompressorServesSeveralThreads)
{
    const std::vector<UINT8> jpeg = encode(compressor, picture, kImageW, kImageH);
    std::vector<UINT8> reference(kPixelBytes);
    UINT16 w = kImageW;
    UINT16 h = kImageH;
    ASSERT_TRUE(compressor.decompress(jpeg.data(), static_cast<UINT32>(jpeg.size()), reference.data(), kPixelBytes,
                                      w, h));
    // The vectors get their full length before the threads start, and each thread writes only to
    // its own element, so no lock is needed. The flags are ints since the packed bits of a
    // vector<bool> would share memory between threads.
    std::vector<std::vector<UINT8>> results(4, std::vector<UINT8>(kPixelBytes));
    std::vector<std::vector<UINT8>> encoded(4);
    std::vector<int> ok(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            int good = 1;
            for (int round = 0; round < 10; ++round) {
                UINT16 tw = kImageW;
                UINT16 th = kImageH;
                // One failed round keeps the flag at 0 for good. The buffers, in contrast, hold
                // just the result of the last round.
                good &= compressor.decompress(jpeg.data(), static_cast<UINT32>(jpeg.size()), results[t].data(),
                                              kPixelBytes, tw, th)
                            ? 1
                            : 0;
                std::vector<UINT8> out(kPixelBytes * 2);
                UINT32 size = 0;
                good &= compressor.compress(picture.data(), out.data(), static_cast<UINT32>(out.size()), kImageW, kImageH, size)
                            ? 1
                            : 0;
                out.resize(size);
                encoded[t] = out;
            }
            ok[t] = good;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Compared only after the joins, which make the threads' writes visible here. The
    // single-threaded results from above are the reference.
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(ok[t], 1);
        EXPECT_EQ(results[t], reference);
        EXPECT_EQ(encoded[t], jpeg);
    }
}

} // namespace
