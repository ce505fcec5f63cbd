/*
 * Tests stepping through a segment whose index range also contains a foreign point. The fixture
 * builds eight fake points whose x is their index, so a visited point can be recognised by its
 * coordinate. Stepping has to skip other identifiers and stop at the range limits, and the box
 * functions must accept the same iterators.
 */
#include "research/geometry/Box2D.hpp"
#include "research/data/SegmentIterator.hpp"

#include "support/FakeScan.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace vard::research;
using testsupport::FakeScan;
using testsupport::FakeScanPoint;
using testsupport::FakeSegment;

namespace {

using Iterator = SegmentIteratorT<FakeSegment>;

// Points 3, 5 and 6 of the interval 3 .. 6 belong to segment 4; point 4 to
// another segment.
class SegmentIteratorTest : public ::testing::Test
{
protected:
    SegmentIteratorTest()
    {
        // Points 2 and 7 also carry identifier 4 but lie outside 3 .. 6, so checking identifiers
        // without the range would visit too much.
        const UINT16 ids[] = {0, 0, 4, 4, 9, 4, 4, 4};
        for (UINT16 i = 0; i < 8; ++i) {
            scan.points.push_back(FakeScanPoint(static_cast<float>(i), static_cast<float>(i % 2), 0, ids[i]));
        }
    }

    Iterator begin() const { return Iterator(segment, 3); }
    Iterator end() const { return Iterator(segment, 7); }

    FakeScan scan;
    FakeSegment segment{&scan, 4, 3, 6, 3};
};

TEST_F(SegmentIteratorTest, VisitsOnlyThePointsOfTheSegment)
{
    std::vector<UINT32> visited;
    for (Iterator it = begin(); it != end(); ++it) {
        visited.push_back(it.getIndex());
        EXPECT_EQ((*it).getSegmentId(), 4);
        EXPECT_EQ(it->getX(), static_cast<float>(it.getIndex()));
    }
    EXPECT_EQ(visited, (std::vector<UINT32>{3, 5, 6}));
    Iterator last(segment, 6);
    // Point 7 has identifier 4 too, yet 7 is the end position, and a further step must not leave
    // it.
    EXPECT_EQ((++last).getIndex(), 7u);
    EXPECT_EQ((++last).getIndex(), 7u);
}

TEST_F(SegmentIteratorTest, StepsBackAndJumps)
{
    struct Case
    {
        UINT32 start;
        int steps;
        UINT32 expected;
    };
    // Steps count members, not indexes: 3 + 2 passes 5 and lands on 6. Excess steps stop at 7
    // forwards and at 3 backwards.
    const Case cases[] = {{3, 0, 3}, {3, 1, 5}, {3, 2, 6}, {3, 3, 7}, {3, 9, 7},
                          {7, -1, 6}, {7, -2, 5}, {7, -3, 3}, {7, -9, 3}, {4, -1, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ((Iterator(segment, c.start) + c.steps).getIndex(), c.expected) << c.start << " " << c.steps;
    }
    Iterator it(segment, 5);
    EXPECT_EQ((it--).getIndex(), 5u);
    EXPECT_EQ(it.getIndex(), 3u);
    EXPECT_EQ((--it).getIndex(), 3u);
    EXPECT_EQ((it++).getIndex(), 3u);
    EXPECT_EQ(it.getIndex(), 5u);
}

TEST_F(SegmentIteratorTest, EqualityComparesIndexesOnly)
{
    const FakeSegment other(&scan, 9, 4, 4, 1);
    EXPECT_TRUE(Iterator(segment, 4) == Iterator(other, 4));
    EXPECT_TRUE(Iterator(segment, 3) != Iterator(segment, 5));
}

TEST_F(SegmentIteratorTest, SegmentWithoutScanThrowsOnFirstAccess)
{
    const FakeSegment detached(nullptr, 4, 3, 6, 3);
    // Construction without a scan is allowed; the error comes with the first dereference or step.
    Iterator it(detached, 3);
    try {
        (void)*it;
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Segment has no Scan and thus cannot have any point.");
    }
    EXPECT_THROW(++it, std::invalid_argument);
}

TEST_F(SegmentIteratorTest, BoxOperationsTakeASegmentRange)
{
    // Points (3, 1), (5, 1), (6, 0).
    const Box2D box = Box2D::orientatedBox(0.0f, begin(), end());
    EXPECT_TRUE(box.getCenter() == Point2D(4.5f, 0.5f)) << box;
    EXPECT_TRUE(box.getSize() == Point2D(3, 1)) << box;
    EXPECT_FLOAT_EQ(box.distanceFromOutline(begin(), end()), 0.0f);
    // The box covers x 4 .. 6 and y 0 .. 1: (3, 1) is 1 away, the other two points lie on the
    // outline, and the result is the mean.
    EXPECT_FLOAT_EQ(Box2D(5, 0.5f, 2, 1, 0).distanceFromOutline(begin(), end()), (1 + 0 + 0) / 3.0f);
}

} // namespace
