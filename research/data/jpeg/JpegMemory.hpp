// In-memory JPEG coding on top of libjpeg: destination and source managers
// over caller buffers, an error manager that turns every libjpeg message into
// a trace line and a failed call (never an exit), and the standard Huffman
// tables for motion-JPEG frames that carry none.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

extern "C" {

// Compresses `height` rows of `width` tightly packed RGB triples as a baseline
// JPEG of `quality` into `dest`. 1 on success with *resultSize set; 0 when the
// JPEG does not fit into destSize bytes or libjpeg reported anything.
int write_JPEG_memory(const unsigned char* pixels, int width, int height, unsigned char* dest, int destSize,
                      int quality, int* resultSize);

// Decodes `jpeg` into `dest` as RGB. *width and *height receive the stream's
// dimensions once its header is read, so that a caller whose buffer was too
// small can enlarge it and try again. 1 on success, 0 otherwise.
int read_JPEG_memory(unsigned char* dest, int destSize, int* width, int* height, const unsigned char* jpeg,
                     int jpegSize);
// Reads only the header of `jpeg`: 1 with *width and *height set to the
// picture's size, 0 when the header does not read. Nothing is decoded or
// allocated for the pixels.
int read_JPEG_header_memory(const unsigned char* jpeg, int jpegSize, int* width, int* height);
// As read_JPEG_memory; a non-zero `noColorConversion` delivers the pixels in
// the colour space stored in the stream.
int read_JPEG_memory2(unsigned char* dest, int destSize, int* width, int* height, const unsigned char* jpeg,
                      int jpegSize, int noColorConversion);

void jpeg_memory_dest(j_compress_ptr cinfo, unsigned char* buffer, int size);
void jpeg_memory_src(j_decompress_ptr cinfo, const unsigned char* data, int size);

// Loads the Huffman tables of a DHT marker segment (marker, length, tables)
// into the table slots. 1 when the segment was consumed exactly.
int parse_dht_segment(j_decompress_ptr cinfo, const unsigned char* segment, JHUFF_TBL* acTables[],
                      JHUFF_TBL* dcTables[]);

// The typical Huffman tables of the JPEG standard as one DHT marker segment:
// DC luminance, DC chrominance, AC luminance, AC chrominance.
constexpr std::size_t kStandardDhtSegmentSize = 420;
extern const unsigned char standard_dht_segment[kStandardDhtSegmentSize];

// One Warning trace line "Libjpeg warning: <text>".
void vard_research_api_msg(const char* text);

} // extern "C"
