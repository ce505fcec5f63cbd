/*
 * Checks that a type passes a filter when an odd number of its sorted boundaries lie at or below
 * that type, and that this survives writing and reading. The helper wireOf turns a filter into hex
 * text, fromWire reads such text back, and passingIn lists the types let through, so that tests
 * can compare behaviour as well as storage. In memory the end of a range is exclusive and may be
 * 0x10000; on the wire it is inclusive and so fits 16 bits. Damaged input must leave the filter as
 * it was, whether it comes from a stream or a BodyReader.
 */
#include "research/messages/DataTypeFilter.hpp"

#include "research/runtime/Exception.hpp"
#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// The cast allows values without an enumerator, such as the exclusive bound 0x10000.
DataType dt(UINT32 v) { return static_cast<DataType>(v); }

// Writes the filter through the stream form and the pointer form and expects the same bytes from
// both, so each test that calls it also covers getSerializedSize().
std::string wireOf(const DataTypeFilter& f)
{
    std::ostringstream os;
    f.write(os);
    EXPECT_TRUE(os.good());
    EXPECT_EQ(os.str().size(), f.getSerializedSize());
    // The buffer has exactly the announced size, so the pointer must stop at its end after the
    // write.
    std::vector<UINT8> viaPointer(f.getSerializedSize());
    UINT8* p = viaPointer.data();
    f.write(p);
    EXPECT_EQ(p, viaPointer.data() + viaPointer.size());
    EXPECT_EQ(toHex(viaPointer), toHex(os.str()));
    return toHex(os.str());
}

// A failed read is reported with the hex text, but the filter is still returned, because the fatal
// ASSERT macros cannot be used in a function that returns a value.
DataTypeFilter fromWire(const std::string& hexText)
{
    const auto bytes = fromHex(hexText);
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    DataTypeFilter f;
    f.read(is);
    EXPECT_FALSE(is.fail()) << hexText;
    return f;
}

// Both ends are inclusive. The upper end must stay below the largest UINT32, or t would wrap to 0
// and the loop would not end.
std::vector<UINT32> passingIn(const DataTypeFilter& f, UINT32 from, UINT32 to)
{
    std::vector<UINT32> out;
    for (UINT32 t = from; t <= to; ++t) {
        if (f.isPassing(dt(t))) {
            out.push_back(t);
        }
    }
    return out;
}

} // namespace

TEST(DataTypeFilterTest, AllTypesPassesEveryTypeAndSurvivesTheWire)
{
    const DataTypeFilter all = DataTypeFilter::allTypes();
    EXPECT_EQ(passingIn(all, 0, 0xFFFF).size(), 0x10000u);
    // The boundaries are 0 and 0x10000. For type 0x10000 both count, which is even, so it does not
    // pass.
    EXPECT_FALSE(all.isPassing(dt(0x10000)));
    // The count 2 is the number of values that follow, not of ranges. The last type is written as
    // FF FF because the bound 0x10000 needs 17 bits.
    EXPECT_EQ(wireOf(all), "00 02 00 00 FF FF");
    EXPECT_EQ(all.getSerializedSize(), 6u);
    EXPECT_EQ(all.toString(), "{ [0x0000..0xFFFF] }");

    const DataTypeFilter back = fromWire("00 02 00 00 FF FF");
    EXPECT_TRUE(back.isPassing(dt(0xFFFF)));
    EXPECT_TRUE(back.isPassing(dt(0x0000)));
    EXPECT_EQ(back, all);

    // Adding all types must replace what is there. If the full range were combined as addRange
    // does, the log note type would drop out.
    DataTypeFilter some = DataTypeFilter::single(DataTypeLogNote);
    EXPECT_EQ(some.addAllTypes(), all);
}

TEST(DataTypeFilterTest, EmptyFilterPassesNothing)
{
    const DataTypeFilter empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(passingIn(empty, 0, 0xFFFF).empty());
    EXPECT_EQ(wireOf(empty), "00 00");
    EXPECT_EQ(empty.getSerializedSize(), 2u);
    EXPECT_EQ(empty.toString(), "{  }");
    EXPECT_TRUE(fromWire("00 00").isEmpty());
}

TEST(DataTypeFilterTest, SinglePassesOnlyItsType)
{
    const DataTypeFilter f = DataTypeFilter::single(DataTypeScanPointList);
    EXPECT_EQ(passingIn(f, 0, 0xFFFF), std::vector<UINT32>{0x2209});
    EXPECT_EQ(wireOf(f), "00 02 22 09 22 09");
}

TEST(DataTypeFilterTest, RangesCombineByBoundariesNotByUnion)
{
    // An overlapping range removes the overlapped part.
    DataTypeFilter f;
    // The boundaries 0x2200, 0x2300 and 0x2250, 0x2351 sort to 0x2200, 0x2250, 0x2300, 0x2351,
    // which leaves 0x2200..0x224F and 0x2300..0x2350.
    f.addRange(dt(0x2200), dt(0x22FF)).addRange(dt(0x2250), dt(0x2350));
    std::vector<UINT32> expected;
    for (UINT32 t = 0x2200; t <= 0x224F; ++t) {
        expected.push_back(t);
    }
    for (UINT32 t = 0x2300; t <= 0x2350; ++t) {
        expected.push_back(t);
    }
    EXPECT_EQ(passingIn(f, 0, 0xFFFF), expected);

    // add(type) keeps a type that passes already; addRange toggles it.
    DataTypeFilter byAdd;
    byAdd.add(DataTypeScanPointList).add(DataTypeScanPointList);
    EXPECT_TRUE(byAdd.isPassing(DataTypeScanPointList));
    DataTypeFilter byRange;
    // Gives the boundaries 0x2209, 0x2209, 0x220A, 0x220A. Type 0x2209 has two of them at or below
    // it, so it no longer passes.
    byRange.addRange(DataTypeScanPointList, DataTypeScanPointList)
        .addRange(DataTypeScanPointList, DataTypeScanPointList);
    EXPECT_FALSE(byRange.isPassing(DataTypeScanPointList));

    DataTypeFilter merged = DataTypeFilter::single(DataTypeLogError);
    // The merged range does not overlap the single type, so nothing is cut out and both parts
    // pass.
    merged.add(DataTypeFilter().addRange(DataTypeLogWarning, DataTypeLogDebug));
    std::vector<UINT32> logTypes{0x6400};
    for (UINT32 t = 0x6410; t <= 0x6430; ++t) {
        logTypes.push_back(t);
    }
    EXPECT_EQ(passingIn(merged, 0, 0xFFFF), logTypes);
}

TEST(DataTypeFilterTest, LongListsAgreeWithTheBoundaryRule)
{
    // Beyond the short lists isPassing switches to a binary search; both must
    // count the boundaries at or below the type.
    DataTypeFilter f;
    // Types three apart do not touch, so each of the 40 keeps its own pair of boundaries, such as
    // 0x1003 and 0x1004.
    for (UINT32 t = 0x1000; t < 0x1000 + 40 * 3; t += 3) {
        f.add(dt(t));
    }
    f.addRange(dt(0xFFF0), dt(0xFFFF));
    const auto& b = f.getBoundaries();
    ASSERT_GT(b.size(), 16u);
    // Jumps from 0x1100 to 0xFFE0 to save time, as no boundary lies between. The last value,
    // 0x10000, sits on the end boundary of the range added last and must not pass.
    for (UINT32 t = 0x0FF0; t <= 0x10000; t = (t == 0x1100) ? 0xFFE0 : t + 1) {
        // Counts the boundaries one by one as a reference that does not depend on how isPassing
        // searches.
        std::size_t below = 0;
        for (DataType x : b) {
            below += (x <= t) ? 1 : 0;
        }
        EXPECT_EQ(f.isPassing(dt(t)), below % 2 == 1) << std::hex << t;
    }
}

TEST(DataTypeFilterTest, TextForm)
{
    DataTypeFilter f;
    f.addRange(DataTypeScanPointListObsolete1, DataTypeScanPointList).add(DataTypeUMRTrailer);
    EXPECT_EQ(f.toString(), "{ [0x2200..0x2209], [0x6120..0x6120] }");
}

TEST(DataTypeFilterTest, RawBoundariesAreSortedAndWrittenAsRanges)
{
    // These are boundaries, not first and last types: 0x220A and 0x6121 are exclusive ends,
    // written to the wire as 22 09 and 61 20.
    const DataType raw[] = {dt(0x6121), dt(0x2200), dt(0x6120), dt(0x220A)};
    const DataTypeFilter f(4, raw);
    EXPECT_EQ(f.getBoundaries(),
              (std::vector<DataType>{dt(0x2200), dt(0x220A), dt(0x6120), dt(0x6121)}));
    EXPECT_EQ(wireOf(f), "00 04 22 00 22 09 61 20 61 20");
    EXPECT_EQ(fromWire("00 04 22 00 22 09 61 20 61 20"), f);
}

TEST(DataTypeFilterTest, ReadingKeepsInvertedPairs)
{
    // A pair with last below first is stored as it comes: after sorting it
    // stands for the types from last + 1 up to first - 1.
    const DataTypeFilter f = fromWire("00 02 22 09 22 00");
    EXPECT_EQ(passingIn(f, 0x2000, 0x2300),
              (std::vector<UINT32>{0x2201, 0x2202, 0x2203, 0x2204, 0x2205, 0x2206, 0x2207,
                                   0x2208}));
}

TEST(DataTypeFilterTest, DamagedStreamsLeaveTheFilterUnchanged)
{
    struct Case {
        const char* what;
        const char* bytes;
    };
    const Case cases[] = {
        {"odd count", "00 03 00 00 00 10 00 20 00 30 00 40"},
        {"no count", ""},
        {"half a count", "00"},
        {"count beyond the bytes", "00 04 22 09 22 09"},
        {"ends inside a pair", "00 02 22 09 22"},
        {"huge count", "FF FE 22 09 22 09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = fromHex(c.bytes);
        std::istringstream is(std::string(bytes.begin(), bytes.end()));
        // Starts with a type set, so a read that cleared or partly filled the filter before
        // failing would show.
        DataTypeFilter f = DataTypeFilter::single(DataTypeLogNote);
        f.read(is);
        EXPECT_TRUE(is.fail());
        EXPECT_EQ(f, DataTypeFilter::single(DataTypeLogNote));
    }

    // A stream that has failed already is not read.
    std::istringstream failed(std::string("\x00\x02\x00\x00\xFF\xFF", 6));
    // The six bytes are a good filter of all types, so only the fail bit set here can keep f as it
    // was.
    failed.setstate(std::ios_base::failbit);
    DataTypeFilter f = DataTypeFilter::single(DataTypeLogNote);
    f.read(failed);
    EXPECT_EQ(f, DataTypeFilter::single(DataTypeLogNote));
}

// The same kinds of damage as in the stream test, but a BodyReader reports them by a
// FormatException instead of a fail bit. A count of 4 with only four bytes behind it is refused,
// as four values need eight bytes.
TEST(DataTypeFilterTest, BoundedReaderRefusesDamagedCounts)
{
    struct Case {
        const char* what;
        const char* bytes;
    };
    const Case cases[] = {
        {"odd count", "00 03 00 00 00 10 00 20 00 30 00 40"},
        {"no count", ""},
        {"count beyond the body", "00 04 22 09 22 09"},
        {"huge count", "FF FE 22 09 22 09"},
        {"ends inside a pair", "00 02 22 09 22"},
    };
    testsupport::TraceCapture trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = fromHex(c.bytes);
        BodyReader in(bytes);
        DataTypeFilter f = DataTypeFilter::single(DataTypeLogNote);
        EXPECT_THROW(f.read(in), exception::FormatException);
        EXPECT_EQ(f, DataTypeFilter::single(DataTypeLogNote));
    }

    // A good body is read exactly, leaving what follows it.
    const auto bytes = fromHex("00 04 22 00 22 09 61 20 61 20 AB");
    // The count takes two bytes and its four values eight, so of the eleven bytes only AB remains.
    BodyReader in(bytes);
    DataTypeFilter f;
    f.read(in);
    EXPECT_EQ(in.remaining(), 1u);
    EXPECT_EQ(f.toString(), "{ [0x2200..0x2209], [0x6120..0x6120] }");
}

TEST(DataTypeFilterTest, EmptyPairsAtTheEndsDoNotTurnIntoAllTypes)
{
    // Ranges starting at 0x0000 twice give the boundary pair (0, 0), ranges
    // ending at 0xFFFF twice the pair (0x10000, 0x10000); written plainly they
    // would read back as the range of all types.
    DataTypeFilter low;
    // The sorted boundaries are 0, 0, 0x11, 0x21, so only 0x0011..0x0020 passes. Written as first
    // and last, the pair (0, 0) would become 00 00 FF FF, since 0 - 1 wraps in 16 bits.
    low.addRange(dt(0x0000), dt(0x0010)).addRange(dt(0x0000), dt(0x0020));
    DataTypeFilter high;
    // The sorted boundaries are 0xFF00, 0xFFF0, 0x10000, 0x10000, so 0xFF00..0xFFEF passes and the
    // pair at the end is empty.
    high.addRange(dt(0xFF00), dt(0xFFFF)).addRange(dt(0xFFF0), dt(0xFFFF));
    for (const DataTypeFilter* f : {&low, &high}) {
        std::ostringstream os;
        f->write(os);
        std::istringstream is(os.str());
        DataTypeFilter back;
        back.read(is);
        ASSERT_FALSE(is.fail());
        EXPECT_EQ(passingIn(back, 0, 0xFFFF), passingIn(*f, 0, 0xFFFF)) << f->toString();
    }
    // The empty pair is left out and the count lowered to match: 2 values, although the filter was
    // built from two ranges.
    EXPECT_EQ(wireOf(low), "00 02 00 11 00 20");
    EXPECT_EQ(low.toString(), "{ [0x0011..0x0020] }");
    EXPECT_EQ(wireOf(high), "00 02 FF 00 FF EF");
}

TEST(DataTypeFilterTest, ProgrammingErrorsThrow)
{
    testsupport::TraceCapture trace;
    DataTypeFilter f;
    // An inverted range is refused here, while the same pair read from the wire is accepted.
    EXPECT_THROW(f.addRange(dt(0x2209), dt(0x2200)), exception::InvalidArgumentException);
    EXPECT_THROW(f.addRange(dt(0x0000), dt(0x10000)), exception::InvalidArgumentException);
    const DataType raw[] = {dt(1), dt(2), dt(3)};
    // Boundaries come in pairs, so an odd number of them is an error.
    EXPECT_THROW(DataTypeFilter(3, raw), exception::InvalidArgumentException);
    const DataType beyond[] = {dt(1), dt(0x10001)};
    // The highest boundary allowed is 0x10000, one past the last type.
    EXPECT_THROW(DataTypeFilter(2, beyond), exception::InvalidArgumentException);
    // The refused addRange calls must not have left a boundary behind.
    EXPECT_TRUE(f.isEmpty());
    EXPECT_TRUE(DataTypeFilter::isEven(0));
    // In C++ -3 % 2 is -1, not 1, so a negative odd number is checked as well.
    EXPECT_FALSE(DataTypeFilter::isEven(-3));
}
