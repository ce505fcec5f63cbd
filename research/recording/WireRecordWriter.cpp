#include "research/recording/WireRecordWriter.hpp"

#include "research/runtime/ByteOrder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RANGORAM_WIRE_RECORD_SHUFFLE 1
#endif

namespace vard::research {

namespace wirerecordwriter_detail {

#ifdef RANGORAM_WIRE_RECORD_SHUFFLE
// Byte reordering in a register (pshufb) is SSSE3, beyond the baseline the
// library is built for: this one loop is built for it and chosen at run time.
bool canShuffle()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return supported;
}

struct ShuffleBlock {
    std::size_t wireOffset;
    std::size_t sourceOffset;
    const UINT8* shuffle;
};

__attribute__((target("ssse3"))) void shuffleRecords(UINT8* out, std::size_t wireSize, const UINT8* src,
                                                     std::size_t stride, std::size_t count,
                                                     const ShuffleBlock* blocks, std::size_t blockCount)
{
    // The blocks of a record go out in order; a last block that reaches into
    // the next record writes bytes that that record's first block replaces.
    if (blockCount == 1) {
        const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[0].shuffle));
        const std::size_t s0 = blocks[0].sourceOffset;
        for (std::size_t i = 0; i < count; ++i, out += wireSize, src += stride) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + s0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(a, m0));
        }
        return;
    }
    if (blockCount == 2) {
        const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[0].shuffle));
        const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[1].shuffle));
        const std::size_t s0 = blocks[0].sourceOffset;
        const std::size_t s1 = blocks[1].sourceOffset;
        const std::size_t w1 = blocks[1].wireOffset;
        for (std::size_t i = 0; i < count; ++i, out += wireSize, src += stride) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + s0));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + s1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(a, m0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w1), _mm_shuffle_epi8(b, m1));
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i, out += wireSize, src += stride) {
        for (std::size_t b = 0; b < blockCount; ++b) {
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[b].shuffle));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + blocks[b].sourceOffset));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + blocks[b].wireOffset), _mm_shuffle_epi8(a, m));
        }
    }
}
#endif

} // namespace wirerecordwriter_detail

WireRecordWriter::WireRecordWriter(std::size_t stride, std::initializer_list<Field> fields, Order order)
    : WireRecordWriter(stride, std::vector<Field>(fields), order)
{
}

WireRecordWriter::WireRecordWriter(std::size_t stride, const std::vector<Field>& fields, Order order)
    : m_stride(stride), m_order(order)
{
    plan(fields, order);
}

void WireRecordWriter::plan(const std::vector<Field>& fields, Order order)
{
    for (const Field& f : fields) {
        if (f.size != 1 && f.size != 2 && f.size != 4 && f.size != 8) {
            throw std::invalid_argument("record field width other than 1, 2, 4 or 8 bytes");
        }
        if (f.offset > m_stride || f.size > m_stride - f.offset) {
            throw std::invalid_argument("record field outside the source record");
        }
    }
    m_fields = fields;
    const bool reverse = (order == Order::BigEndian) == (std::endian::native == std::endian::little);
    for (const Field& f : m_fields) {
        for (std::size_t j = 0; j < f.size; ++j) {
            m_byteMap.push_back(f.offset + (reverse ? f.size - 1 - j : j));
        }
    }
    m_wireSize = m_byteMap.size();
    planBlocks();
}

void WireRecordWriter::planBlocks()
{
    m_blockCount = 0;
    if (m_wireSize == 0 || m_wireSize > 16 * kMaxBlocks) {
        return;
    }
    const std::size_t n = (m_wireSize + 15) / 16;
    // Blocks at 0, 16, ...; the last one anywhere from wireSize - 16 up to
    // 16 (n - 1). Each block's bytes must come from a window of 16 source
    // bytes, or the layout goes field by field.
    const auto fits = [this](std::size_t wireOffset, Block& block) {
        const std::size_t end = std::min(wireOffset + 16, m_wireSize);
        const auto [lo, hi] = std::minmax_element(m_byteMap.begin() + std::ptrdiff_t(wireOffset),
                                                  m_byteMap.begin() + std::ptrdiff_t(end));
        if (*hi - *lo > 15) {
            return false;
        }
        std::size_t start = *lo;
        // Keep the window inside one source record where that is possible,
        // so the last record can take the block path too.
        if (start + 16 > m_stride && m_stride >= 16 && m_stride - 16 + 15 >= *hi) {
            start = m_stride - 16;
        }
        block.wireOffset = wireOffset;
        block.sourceOffset = start;
        block.shuffle.fill(0x80);
        for (std::size_t k = wireOffset; k < end; ++k) {
            block.shuffle[k - wireOffset] = static_cast<UINT8>(m_byteMap[k] - start);
        }
        return true;
    };
    for (std::size_t b = 0; b + 1 < n; ++b) {
        if (!fits(16 * b, m_blocks[b])) {
            return;
        }
    }
    // The lowest place that fits: one that ends at the record's end leaves
    // the next record alone, so the last record can take the block path too.
    const std::size_t lowest = m_wireSize > 16 ? m_wireSize - 16 : 0;
    for (std::size_t at = lowest; at <= 16 * (n - 1); ++at) {
        if (fits(at, m_blocks[n - 1])) {
            m_blockCount = n;
            return;
        }
    }
}

std::size_t WireRecordWriter::blockRecords(std::size_t count) const
{
    // Record i may take the block path when every block's 16 bytes, read and
    // written, lie inside the source records and the output of this call.
    std::size_t sourceReach = 0;
    std::size_t wireReach = 0;
    for (std::size_t b = 0; b < m_blockCount; ++b) {
        sourceReach = std::max(sourceReach, m_blocks[b].sourceOffset + 16);
        wireReach = std::max(wireReach, m_blocks[b].wireOffset + 16);
    }
    const std::size_t sourceBytes = count * m_stride;
    const std::size_t wireBytes = count * m_wireSize;
    if (count == 0 || sourceBytes < sourceReach || wireBytes < wireReach) {
        return 0;
    }
    const std::size_t bySource = (sourceBytes - sourceReach) / m_stride + 1;
    const std::size_t byWire = (wireBytes - wireReach) / m_wireSize + 1;
    return std::min({count, bySource, byWire});
}

void WireRecordWriter::write(UINT8*& p, const void* records, std::size_t count) const
{
    const auto* src = static_cast<const UINT8*>(records);
    std::size_t done = 0;
#ifdef RANGORAM_WIRE_RECORD_SHUFFLE
    if (m_blockCount > 0 && wirerecordwriter_detail::canShuffle()) {
        done = blockRecords(count);
        if (done > 0) {
            wirerecordwriter_detail::ShuffleBlock blocks[kMaxBlocks];
            for (std::size_t b = 0; b < m_blockCount; ++b) {
                blocks[b] = {m_blocks[b].wireOffset, m_blocks[b].sourceOffset, m_blocks[b].shuffle.data()};
            }
            wirerecordwriter_detail::shuffleRecords(p, m_wireSize, src, m_stride, done, blocks, m_blockCount);
            p += done * m_wireSize;
            src += done * m_stride;
        }
    }
#endif
    writeFields(p, src, count - done);
}

void WireRecordWriter::writeFields(UINT8*& p, const UINT8* src, std::size_t count) const
{
    const bool big = m_order == Order::BigEndian;
    for (std::size_t i = 0; i < count; ++i, src += m_stride) {
        for (const Field& f : m_fields) {
            const UINT8* in = src + f.offset;
            switch (f.size) {
            case 1:
                *p++ = *in;
                break;
            case 2: {
                UINT16 v;
                std::memcpy(&v, in, 2);
                big ? memwrite(p, v) : memwriteLE(p, v);
                break;
            }
            case 4: {
                UINT32 v;
                std::memcpy(&v, in, 4);
                big ? memwrite(p, v) : memwriteLE(p, v);
                break;
            }
            default: {
                UINT64 v;
                std::memcpy(&v, in, 8);
                big ? memwrite(p, v) : memwriteLE(p, v);
                break;
            }
            }
        }
    }
}

} // namespace vard::research
