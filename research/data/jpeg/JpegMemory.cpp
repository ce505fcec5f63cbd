#include "research/data/jpeg/JpegMemory.hpp"

#include "research/runtime/Trace.hpp"

#include <csetjmp>
#include <cstring>

#include <jerror.h>

// libjpeg leaves an error through error_exit, which must not return. These
// functions jump back to the call's return point with longjmp, and only over
// libjpeg's own C frames: nothing between the setjmp and the jump owns a
// destructor, and no C++ exception ever crosses libjpeg.

namespace {

struct MemoryErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf returnPoint;
};

struct MemoryDestination
{
    jpeg_destination_mgr pub;
    JOCTET* buffer;
    int size;
};

struct MemorySource
{
    jpeg_source_mgr pub;
    const JOCTET* data;
    int size;
    bool cutOffReported; // once per decode
};

// What the source supplies once the caller's data are used up.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

} // namespace

extern "C" {

// Trace lines of the JPEG glue carry this file name and no module version.
void vard_research_api_msg(const char* text)
{
    try {
        vard::research::TraceBuf(vard::research::TLWarning, "researchapi_msg", "", __LINE__)
            << "Libjpeg warning: " << (text != nullptr ? text : "") << std::endl;
    } catch (...) {
        // Called from inside libjpeg: nothing may unwind through it.
    }
}

static void jpeg_memory_output_message(j_common_ptr cinfo)
{
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    // Any message output makes the call fail.
    cinfo->err->num_warnings++;
    vard_research_api_msg(buffer);
}

static void jpeg_memory_error_exit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    MemoryErrorManager* err = reinterpret_cast<MemoryErrorManager*>(cinfo->err);
    std::longjmp(err->returnPoint, 1);
}

static jpeg_error_mgr* installErrorManager(MemoryErrorManager& jerr)
{
    jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jpeg_memory_error_exit;
    jerr.pub.output_message = jpeg_memory_output_message;
    return &jerr.pub;
}

// --- destination -------------------------------------------------------------

static void init_destination(j_compress_ptr cinfo)
{
    MemoryDestination* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    if (dest->buffer == nullptr) {
        std::fputs("jmem_dest: init_destination: buffer not allocated\n", stderr);
        ERREXIT(cinfo, JERR_BUFFER_SIZE);
    }
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = static_cast<size_t>(dest->size);
}

// The buffer never grows: a JPEG larger than it fails the compression.
static boolean empty_output_buffer(j_compress_ptr cinfo)
{
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
    return TRUE;
}

static void term_destination(j_compress_ptr)
{
}

void jpeg_memory_dest(j_compress_ptr cinfo, unsigned char* buffer, int size)
{
    if (buffer == nullptr) {
        std::fputs("jpeg_memory_dest: memory buffer needs to be allocated\n", stderr);
        ERREXIT(cinfo, JERR_BUFFER_SIZE);
    }
    if (cinfo->dest == nullptr) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemoryDestination)));
    }
    MemoryDestination* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    dest->pub.init_destination = init_destination;
    dest->pub.empty_output_buffer = empty_output_buffer;
    dest->pub.term_destination = term_destination;
    dest->buffer = buffer;
    dest->size = size > 0 ? size : 0;
}

// --- source --------------------------------------------------------------------

static void init_source(j_decompress_ptr cinfo)
{
    MemorySource* src = reinterpret_cast<MemorySource*>(cinfo->src);
    src->pub.next_input_byte = src->data;
    src->pub.bytes_in_buffer = static_cast<size_t>(src->size);
    src->cutOffReported = false;
}

// Called only when libjpeg wants bytes beyond the data: the image is cut off.
// An end-of-image marker lets libjpeg finish it; the warning fails the call.
// The cut is traced once per decode, however often libjpeg asks again.
static boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    MemorySource* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (!src->cutOffReported) {
        src->cutOffReported = true;
        try {
            vard::research::TraceBuf(vard::research::TLWarning, "researchapi_msg", "", __LINE__)
                << "jmem_src: fill_input_buffer: should not be called." << std::endl;
        } catch (...) {
        }
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

// A skip past the end of the data uses up the data: what follows is the
// end-of-image marker.
static void skip_input_data(j_decompress_ptr cinfo, long n)
{
    if (n <= 0) {
        return;
    }
    jpeg_source_mgr* src = cinfo->src;
    if (n > static_cast<long>(src->bytes_in_buffer)) {
        src->bytes_in_buffer = 0;
        fill_input_buffer(cinfo);
        return;
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= static_cast<size_t>(n);
}

static void term_source(j_decompress_ptr)
{
}

void jpeg_memory_src(j_decompress_ptr cinfo, const unsigned char* data, int size)
{
    if (cinfo->src == nullptr) {
        cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemorySource)));
    }
    MemorySource* src = reinterpret_cast<MemorySource*>(cinfo->src);
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    src->data = data;
    src->size = (data != nullptr && size > 0) ? size : 0;
    src->cutOffReported = false;
}

// --- Huffman tables ------------------------------------------------------------

const unsigned char standard_dht_segment[kStandardDhtSegmentSize] = {
    0xFF, 0xC4, 0x01, 0xA2,
    // DC luminance
    0x00,
    0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // DC chrominance
    0x01,
    0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // AC luminance
    0x10,
    0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
    // AC chrominance
    0x11,
    0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};

int parse_dht_segment(j_decompress_ptr cinfo, const unsigned char* segment, JHUFF_TBL* acTables[],
                      JHUFF_TBL* dcTables[])
{
    long length = ((static_cast<long>(segment[2]) << 8) | segment[3]) - 2;
    const unsigned char* p = segment + 4;
    while (length > 16) {
        const int index = *p++;
        unsigned char bits[17];
        bits[0] = 0;
        long count = 0;
        for (int i = 1; i <= 16; ++i) {
            bits[i] = *p++;
            count += bits[i];
        }
        length -= 17;
        if (count > 256 || count > length) {
            return 0;
        }
        unsigned char huffval[256];
        std::memset(huffval, 0, sizeof(huffval));
        std::memcpy(huffval, p, static_cast<size_t>(count));
        p += count;
        length -= count;

        const bool isAc = (index & 0x10) != 0;
        const int slot = isAc ? index - 0x10 : index;
        if (slot < 0 || slot > 3) {
            return 0;
        }
        JHUFF_TBL** table = isAc ? &acTables[slot] : &dcTables[slot];
        if (*table == nullptr) {
            *table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
        }
        if (*table == nullptr) {
            return 0;
        }
        std::memcpy((*table)->bits, bits, sizeof(bits));
        std::memcpy((*table)->huffval, huffval, sizeof(huffval));
    }
    return length == 0 ? 1 : 0;
}

// --- coding --------------------------------------------------------------------

int write_JPEG_memory(const unsigned char* pixels, int width, int height, unsigned char* dest, int destSize,
                      int quality, int* resultSize)
{
    if (pixels == nullptr || width < 0 || height < 0) {
        vard_research_api_msg("No pixel data to compress");
        return 0;
    }
    jpeg_compress_struct cinfo;
    MemoryErrorManager jerr;
    cinfo.err = installErrorManager(jerr);
    if (setjmp(jerr.returnPoint)) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_memory_dest(&cinfo, dest, destSize);

    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    const size_t rowStride = static_cast<size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(cinfo.next_scanline) * rowStride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);

    const MemoryDestination* memDest = reinterpret_cast<const MemoryDestination*>(cinfo.dest);
    if (resultSize != nullptr) {
        *resultSize = memDest->size - static_cast<int>(memDest->pub.free_in_buffer);
    }
    const int ok = jerr.pub.num_warnings == 0 ? 1 : 0;
    jpeg_destroy_compress(&cinfo);
    return ok;
}

// With `headerOnly` only the header is read: the picture's size, nothing
// decoded.
static int readJpeg(unsigned char* dest, int destSize, int* width, int* height, const unsigned char* jpeg,
                    int jpegSize, int noColorConversion, int headerOnly)
{
    jpeg_decompress_struct cinfo;
    MemoryErrorManager jerr;
    cinfo.err = installErrorManager(jerr);
    if (setjmp(jerr.returnPoint)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_memory_src(&cinfo, jpeg, jpegSize);
    jpeg_read_header(&cinfo, TRUE);
    if (headerOnly) {
        const int ok = jerr.pub.num_warnings == 0 ? 1 : 0;
        if (ok != 0 && width != nullptr) {
            *width = static_cast<int>(cinfo.image_width);
        }
        if (ok != 0 && height != nullptr) {
            *height = static_cast<int>(cinfo.image_height);
        }
        jpeg_destroy_decompress(&cinfo);
        return ok;
    }

    // Motion-JPEG frames leave out the tables when they are the standard ones.
    if (cinfo.dc_huff_tbl_ptrs[0] == nullptr && cinfo.dc_huff_tbl_ptrs[1] == nullptr &&
        cinfo.ac_huff_tbl_ptrs[0] == nullptr && cinfo.ac_huff_tbl_ptrs[1] == nullptr) {
        parse_dht_segment(&cinfo, standard_dht_segment, cinfo.ac_huff_tbl_ptrs, cinfo.dc_huff_tbl_ptrs);
    }
    cinfo.out_color_space = noColorConversion ? cinfo.jpeg_color_space : JCS_RGB;

    jpeg_start_decompress(&cinfo);
    const size_t rowSize = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components);
    const size_t capacity = destSize > 0 ? static_cast<size_t>(destSize) : 0;
    if (width != nullptr) {
        *width = static_cast<int>(cinfo.output_width);
    }
    if (height != nullptr) {
        *height = static_cast<int>(cinfo.output_height);
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t r = cinfo.output_scanline;
        if (dest == nullptr || (r + 1) * rowSize > capacity) {
            vard_research_api_msg("The output buffer is too small on decompressing JPEG");
            jpeg_destroy_decompress(&cinfo);
            return 0;
        }
        JSAMPROW row = dest + r * rowSize;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    const int ok = jerr.pub.num_warnings == 0 ? 1 : 0;
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

int read_JPEG_header_memory(const unsigned char* jpeg, int jpegSize, int* width, int* height)
{
    return readJpeg(nullptr, 0, width, height, jpeg, jpegSize, 0, 1);
}

int read_JPEG_memory(unsigned char* dest, int destSize, int* width, int* height, const unsigned char* jpeg,
                     int jpegSize)
{
    return readJpeg(dest, destSize, width, height, jpeg, jpegSize, 0, 0);
}

int read_JPEG_memory2(unsigned char* dest, int destSize, int* width, int* height, const unsigned char* jpeg,
                      int jpegSize, int noColorConversion)
{
    return readJpeg(dest, destSize, width, height, jpeg, jpegSize, noColorConversion, 0);
}

} // extern "C"
