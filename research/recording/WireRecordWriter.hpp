// Writes many fixed-layout records in one call: chosen fields of a source
// struct, each in big-endian (or little-endian) order, back to back. The bytes
// are those of memwrite (memwriteLE) of each field in turn; the difference is
// speed. The layout is checked once when the writer is built, the output size
// once per call, and the bytes of a record are moved as whole blocks where
// the processor can reorder bytes in a register, instead of one store per
// field.
#pragma once

#include "research/runtime/Types.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace vard::research {

class WireRecordWriter
{
public:
    enum class Order { BigEndian, LittleEndian };

    // One field of the source record: its byte offset and width (1, 2, 4 or 8).
    struct Field {
        std::size_t offset;
        std::size_t size;
    };

    // `stride` is the distance between two source records (sizeof the struct).
    // A field of another width, or one that does not lie inside the stride, is
    // a caller error: std::invalid_argument.
    WireRecordWriter(std::size_t stride, std::initializer_list<Field> fields, Order order = Order::BigEndian);
    WireRecordWriter(std::size_t stride, const std::vector<Field>& fields, Order order = Order::BigEndian);

    // Bytes of one record on the wire: the sum of the field widths.
    std::size_t getWireSize() const { return m_wireSize; }

    // Writes `count` records starting at `records`, `stride` bytes apart, and
    // advances p by count x getWireSize(). Trusts the caller that the output
    // holds that many bytes and the source `count` whole records; nothing
    // outside the output range is touched.
    void write(UINT8*& p, const void* records, std::size_t count) const;

    // The same for a contiguous array of structs whose size is the stride.
    template <class Record>
    void write(UINT8*& p, const Record* records, std::size_t count) const
    {
        static_assert(sizeof(Record) > 0);
        write(p, static_cast<const void*>(records), count);
    }

private:
    // A block of 16 output bytes at `wireOffset`, gathered from the 16 source
    // bytes at `sourceOffset` by the byte map `shuffle` (0x80: none, a byte
    // of the next record that is written again later).
    struct Block {
        std::size_t wireOffset = 0;
        std::size_t sourceOffset = 0;
        std::array<UINT8, 16> shuffle{};
    };
    static constexpr std::size_t kMaxBlocks = 4;

    void plan(const std::vector<Field>& fields, Order order);
    void planBlocks();
    void writeFields(UINT8*& p, const UINT8* src, std::size_t count) const;
    std::size_t blockRecords(std::size_t count) const;

    std::size_t m_stride;
    std::size_t m_wireSize = 0;
    Order m_order;
    std::vector<Field> m_fields;
    // For each output byte of a record, the source byte it comes from.
    std::vector<std::size_t> m_byteMap;
    std::array<Block, kMaxBlocks> m_blocks{};
    std::size_t m_blockCount = 0; // 0: field by field only
};

} // namespace vard::research
