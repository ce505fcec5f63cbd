/*
 * Checks the record writer against a slow reference that serialises one field at a time with
 * memwrite or memwriteLE. The first test sends a table of layouts through both and compares the
 * bytes, the final cursor and the guard bytes for several record counts. The second takes its
 * offsets from a real struct, and the last covers the layouts the constructor refuses. The random
 * source has a fixed seed, so a failing case repeats.
 */
#include "research/recording/WireRecordWriter.hpp"

#include "research/runtime/ByteOrder.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

using Field = WireRecordWriter::Field;
using Order = WireRecordWriter::Order;

// The bytes memwrite / memwriteLE give for each field of each record in turn.
std::vector<UINT8> fieldByField(const std::vector<UINT8>& source, std::size_t stride,
                                const std::vector<Field>& fields, Order order, std::size_t count)
{
    std::vector<UINT8> out;
    for (std::size_t i = 0; i < count; ++i) {
        for (const Field& f : fields) {
            // Room for the widest field. The write moves p on by the width it stored, so the range
            // from bytes to p is exactly the encoded field.
            UINT8 bytes[8];
            UINT8* p = bytes;
            // Fields go out in list order, not offset order: SixBytesOfTen gives bytes 8 and 9 of
            // a record before bytes 0 to 3.
            const UINT8* in = source.data() + i * stride + f.offset;
            const auto put = [&](auto v) {
                // The argument only selects the width; its value is replaced here. memcpy is used
                // because a field may start at an address unaligned for its type.
                std::memcpy(&v, in, sizeof(v));
                order == Order::BigEndian ? memwrite(p, v) : memwriteLE(p, v);
            };
            switch (f.size) {
            case 1: put(UINT8{}); break;
            case 2: put(UINT16{}); break;
            case 4: put(UINT32{}); break;
            // Every width other than 1, 2 and 4 is handled as 8 bytes, so a layout added below
            // must keep to those four widths.
            default: put(UINT64{}); break;
            }
            out.insert(out.end(), bytes, p);
        }
    }
    return out;
}

// The stride is the distance between records in the source and may exceed the sum of the field
// sizes. ScanLike has 27 field bytes in a stride of 28: byte 21 belongs to no field and must not
// reach the output.
struct Layout {
    std::string name;
    std::size_t stride;
    std::vector<Field> fields;
    Order order = Order::BigEndian;
};

// Layouts that take every path: one block, two and more blocks, a last block
// that overlaps the one before, fields too far apart for a block, wider than
// four blocks, and the little-endian order.
std::vector<Layout> layouts()
{
    return {
        // Four floats, flags, three ids, segment, time offset: a point-like record.
        {"ScanLike", 28, {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 2}, {18, 1}, {19, 1}, {20, 1}, {22, 2}, {24, 4}}},
        {"ScanLikeLittleEndian",
         28,
         {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 2}, {18, 1}, {19, 1}, {20, 1}, {22, 2}, {24, 4}},
         Order::LittleEndian},
        {"OneByte", 1, {{0, 1}}},
        {"SixBytesOfTen", 10, {{8, 2}, {0, 4}}},
        {"OneDouble", 8, {{0, 8}}},
        {"SixteenExactly", 16, {{8, 8}, {0, 8}}},
        {"SeventeenBytes", 20, {{0, 8}, {8, 8}, {19, 1}}},
        {"ThirtyTwoReordered", 32, {{24, 8}, {16, 8}, {8, 4}, {12, 4}, {0, 2}, {2, 2}, {4, 4}}},
        {"FortyOfFortyEight", 48, {{0, 8}, {8, 8}, {16, 8}, {24, 8}, {40, 4}, {44, 2}, {46, 1}, {47, 1}}},
        {"FieldsTooFarApart", 64, {{0, 4}, {60, 4}, {30, 2}}},
        {"WiderThanFourBlocks", 72, {{0, 8}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 8}, {48, 8}, {56, 8}, {64, 8}}},
        {"NoField", 4, {}},
    };
}

} // namespace

TEST(WireRecordWriterTest, GivesTheBytesOfFieldByFieldWritesForEveryLayoutAndCount)
{
    std::mt19937 rng(5);
    for (const Layout& layout : layouts()) {
        const WireRecordWriter writer(layout.stride, layout.fields, layout.order);
        // Padding does not count towards the wire size: SeventeenBytes gives 8 + 8 + 1 = 17 from a
        // stride of 20.
        std::size_t wire = 0;
        for (const Field& f : layout.fields) {
            wire += f.size;
        }
        ASSERT_EQ(writer.getWireSize(), wire) << layout.name;
        for (const std::size_t count : {0u, 1u, 2u, 3u, 5u, 17u, 100u}) {
            SCOPED_TRACE(layout.name + " count " + std::to_string(count));
            // Random source bytes, padding included; exactly `count` records
            // so that a read past the last one shows under the sanitizers.
            std::vector<UINT8> source(count * layout.stride);
            for (UINT8& b : source) {
                b = static_cast<UINT8>(rng());
            }
            const std::vector<UINT8> expected = fieldByField(source, layout.stride, layout.fields, layout.order, count);
            // An odd start and guard bytes on both sides of the output.
            constexpr std::size_t kGuard = 33;
            std::vector<UINT8> out(1 + kGuard + expected.size() + kGuard, 0xA5);
            UINT8* const begin = out.data() + 1 + kGuard;
            UINT8* p = begin;
            // With a count of 0 the source is empty and a null pointer goes in, so the writer must
            // accept null when there is nothing to read.
            writer.write(p, source.empty() ? nullptr : source.data(), count);
            EXPECT_EQ(p, begin + expected.size());
            EXPECT_EQ(std::vector<UINT8>(begin, begin + expected.size()), expected);
            for (std::size_t k = 0; k < 1 + kGuard; ++k) {
                ASSERT_EQ(out[k], 0xA5) << "byte before the output at " << k;
            }
            // A writer that stores whole blocks and then steps back would leave its mark here,
            // even though the cursor and the output bytes are right.
            for (std::size_t k = 1 + kGuard + expected.size(); k < out.size(); ++k) {
                ASSERT_EQ(out[k], 0xA5) << "byte after the output at " << k;
            }
        }
    }
}

TEST(WireRecordWriterTest, WritesTheSameBytesAsMemwriteForTheFieldsOfAStruct)
{
    struct Point {
        float x, y;
        UINT16 flags;
        UINT8 id;
        double stamp;
    };
    const std::vector<Point> points{{1.0f, -2.5f, 0x1234, 7, 3.25}, {0.0f, 1e-3f, 0xFFFE, 255, -1.0}};
    // offsetof and sizeof keep the layout right whatever padding the compiler puts before the
    // double. No order is passed, so the comparison with memwrite also pins the default to
    // big-endian.
    const WireRecordWriter writer(sizeof(Point), {{offsetof(Point, x), 4},
                                                  {offsetof(Point, y), 4},
                                                  {offsetof(Point, flags), 2},
                                                  {offsetof(Point, id), 1},
                                                  {offsetof(Point, stamp), 8}});
    // Each point takes 4 + 4 + 2 + 1 + 8 = 19 bytes on the wire.
    std::vector<UINT8> expected(2 * 19);
    UINT8* q = expected.data();
    for (const Point& pt : points) {
        memwrite(q, pt.x);
        memwrite(q, pt.y);
        memwrite(q, pt.flags);
        memwrite(q, pt.id);
        memwrite(q, pt.stamp);
    }
    std::vector<UINT8> out(expected.size());
    UINT8* p = out.data();
    writer.write(p, points.data(), points.size());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(p, out.data() + out.size());
}

TEST(WireRecordWriterTest, RefusesFieldsOfOtherWidthsOrOutsideTheRecord)
{
    EXPECT_THROW(WireRecordWriter(8, {{0, 3}}), std::invalid_argument);
    EXPECT_THROW(WireRecordWriter(8, {{0, 0}}), std::invalid_argument);
    // The field would end at 6 + 4 = 10, beyond the 8 bytes of the record.
    EXPECT_THROW(WireRecordWriter(8, {{6, 4}}), std::invalid_argument);
    EXPECT_THROW(WireRecordWriter(8, {{9, 1}}), std::invalid_argument);
    // The largest offset plus 2 wraps round to 1, so a plain test of offset + size against the
    // stride would let this field through.
    EXPECT_THROW(WireRecordWriter(8, {{static_cast<std::size_t>(-1), 2}}), std::invalid_argument);
    // A field may end exactly at the stride (4 + 4 = 8), and neither gaps nor descending offsets
    // are an error.
    EXPECT_NO_THROW(WireRecordWriter(8, {{4, 4}, {0, 1}}));
}
