/*
 * Tests the in-memory JPEG functions and the standard Huffman tables that stand in when a frame
 * brings none, as in Motion JPEG. A small picture is encoded, taken apart into its marker segments
 * and put together again with or without the DHT segments. Tables are compared by their class and
 * identifier, so it doesn't matter how they are spread over segments. The last test covers the
 * path of library messages into the trace.
 */
#include "research/data/jpeg/JpegMemory.hpp"

#include "support/ImageFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kW = 48;
constexpr int kH = 32;

Bytes encode(const Bytes& rgb)
{
    // Twice the raw RGB size plus 2048 bytes for the headers, 11264 in all, so that the output
    // buffer is no limit here.
    Bytes out(kW * kH * 6 + 2048);
    int size = 0;
    EXPECT_EQ(write_JPEG_memory(rgb.data(), kW, kH, out.data(), static_cast<int>(out.size()), 70, &size), 1);
    out.resize(static_cast<std::size_t>(size));
    return out;
}

// The marker segments before the scan, as (marker, payload) pairs, and the
// bytes from the start-of-scan marker on.
struct Segments
{
    std::vector<std::pair<unsigned char, Bytes>> headers;
    Bytes scan;
};

Segments split(const Bytes& jpeg)
{
    Segments s;
    // Skips the two bytes of the start-of-image marker, which has no length field.
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        // The length is big-endian and counts its own two bytes but not the marker. The payload
        // therefore has length - 2 bytes, and the next marker is 2 + length further on.
        const std::size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
        s.headers.emplace_back(jpeg[i + 1], Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                                  jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + length)));
        i += 2 + length;
    }
    s.scan.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.end());
    return s;
}

Bytes join(const Segments& s, bool withDht)
{
    Bytes out = {0xFF, 0xD8};
    for (const auto& [marker, payload] : s.headers) {
        if (marker == 0xC4 && !withDht) {
            continue;
        }
        out.push_back(0xFF);
        out.push_back(marker);
        // Puts back the two length bytes that split() left out of the payload.
        out.push_back(static_cast<unsigned char>((payload.size() + 2) >> 8));
        out.push_back(static_cast<unsigned char>(payload.size() + 2));
        out.insert(out.end(), payload.begin(), payload.end());
    }
    out.insert(out.end(), s.scan.begin(), s.scan.end());
    return out;
}

// Each table of the DHT segments by its class/identifier byte.
std::map<int, Bytes> tablesOf(const unsigned char* p, std::size_t n)
{
    std::map<int, Bytes> tables;
    std::size_t i = 0;
    while (i + 17 <= n) {
        // A table is one class/identifier byte, 16 counts of codes by bit length, and then as many
        // symbols as the counts add up to: 17 + 12 = 29 bytes for a standard DC table, 17 + 162 =
        // 179 for an AC table.
        std::size_t count = 0;
        for (int k = 1; k <= 16; ++k) {
            count += p[i + k];
        }
        tables[p[i]] = Bytes(p + i, p + i + 17 + count);
        i += 17 + count;
    }
    // The tables must fill the segment exactly; a rest would mean a wrong count.
    EXPECT_EQ(i, n);
    return tables;
}

TEST(JpegMemoryTest, StandardSegmentHoldsTheTablesTheEncoderWrites)
{
    EXPECT_EQ(standard_dht_segment[0], 0xFF);
    EXPECT_EQ(standard_dht_segment[1], 0xC4);
    // Two DC and two AC tables take 2 * 29 + 2 * 179 = 416 bytes, and the length field adds its
    // own 2.
    EXPECT_EQ((standard_dht_segment[2] << 8) | standard_dht_segment[3], 418);

    // The encoder's default tables are the typical tables of the standard.
    std::map<int, Bytes> written;
    for (const auto& [marker, payload] : split(encode(testsupport::makeGradientRgb(kW, kH))).headers) {
        if (marker == 0xC4) {
            for (auto& [id, table] : tablesOf(payload.data(), payload.size())) {
                written[id] = table;
            }
        }
    }
    const std::map<int, Bytes> standard = tablesOf(standard_dht_segment + 4, kStandardDhtSegmentSize - 4);
    ASSERT_EQ(standard.size(), 4u);
    EXPECT_EQ(written, standard);
}

TEST(JpegMemoryTest, ParseDhtSegmentFillsTheFourSlots)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // libjpeg reports errors through err, even while creating the object, so it has to be set
    // first.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    JHUFF_TBL* ac[NUM_HUFF_TBLS] = {};
    JHUFF_TBL* dc[NUM_HUFF_TBLS] = {};
    EXPECT_EQ(parse_dht_segment(&cinfo, standard_dht_segment, ac, dc), 1);
    const auto symbols = [](const JHUFF_TBL* t) {
        int n = 0;
        // bits[0] is unused: the index is the code length, from 1 to 16.
        for (int k = 1; k <= 16; ++k) {
            n += t->bits[k];
        }
        return n;
    };
    ASSERT_NE(dc[0], nullptr);
    ASSERT_NE(dc[1], nullptr);
    ASSERT_NE(ac[0], nullptr);
    ASSERT_NE(ac[1], nullptr);
    EXPECT_EQ(symbols(dc[0]), 12);
    EXPECT_EQ(symbols(dc[1]), 12);
    EXPECT_EQ(symbols(ac[0]), 162);
    EXPECT_EQ(symbols(ac[1]), 162);
    EXPECT_EQ(ac[0]->huffval[0], 0x01);
    // Index 161 is the last of the 162 AC symbols, so this shows that the whole list was copied.
    EXPECT_EQ(ac[1]->huffval[161], 0xFA);
    EXPECT_EQ(dc[2], nullptr);

    // A count longer than the segment, and an identifier above 3, are refused.
    Bytes tooLong(standard_dht_segment, standard_dht_segment + 4 + 29);
    tooLong[2] = 0;
    // The 29 table bytes are all in the buffer, but the length field admits only 20, and it is the
    // length field that must decide.
    tooLong[3] = 2 + 20;
    EXPECT_EQ(parse_dht_segment(&cinfo, tooLong.data(), ac, dc), 0);
    Bytes badId(standard_dht_segment, standard_dht_segment + 4 + 29);
    badId[3] = 2 + 29;
    badId[2] = 0;
    // Here the length fits the table, so the identifier 5 is the only reason to refuse it.
    badId[4] = 0x05;
    EXPECT_EQ(parse_dht_segment(&cinfo, badId.data(), ac, dc), 0);
    jpeg_destroy_decompress(&cinfo);
}

TEST(JpegMemoryTest, MotionJpegFrameWithoutTablesDecodesLikeTheFullFrame)
{
    const Bytes picture = testsupport::makeGradientRgb(kW, kH);
    const Segments segments = split(encode(picture));
    const Bytes full = join(segments, true);
    const Bytes withoutTables = join(segments, false);
    // Makes sure the tables really are gone: they hold 416 bytes, markers and lengths not counted.
    ASSERT_LT(withoutTables.size() + 400, full.size());

    testsupport::TraceCapture trace;
    Bytes a(kW * kH * 3);
    Bytes b(kW * kH * 3);
    int w = 0;
    int h = 0;
    ASSERT_EQ(
        read_JPEG_memory(a.data(), static_cast<int>(a.size()), &w, &h, full.data(), static_cast<int>(full.size())),
        1);
    ASSERT_EQ(read_JPEG_memory(b.data(), static_cast<int>(b.size()), &w, &h, withoutTables.data(),
                               static_cast<int>(withoutTables.size())),
              1);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    // Equality down to the last byte is required, since other Huffman tables would yield other
    // coefficients, not just a slightly different picture.
    EXPECT_EQ(a, b);
    EXPECT_EQ(trace.text(), "");
}

TEST(JpegMemoryTest, MessagesBecomeWarningLinesOfTheGlue)
{
    testsupport::TraceCapture trace(vard::research::TLDebug,
                                    vard::research::TraceFieldFile | vard::research::TraceFieldLevel);
    // With the file field switched on, the line starts with the name the message is reported
    // under, ahead of the level.
    vard_research_api_msg("text");
    EXPECT_EQ(trace.text(), "researchapi_msg\tWarning\tLibjpeg warning: text\n");
}

} // namespace
