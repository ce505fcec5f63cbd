/*
 * Tests segments, which group scan points by identifier, in the two forms they can take. Attached
 * to a scan, a segment owns the points in its index range that carry its identifier; detached, it
 * stores a list of indexes instead. Lists extracted from a scan are attached, lists read from a
 * stream or copied are detached, and setScan() turns stored indexes into labels on the points. The
 * tests follow this path through extraction, writing, reading and attaching, then cover editing,
 * errors and geometry. Attached segments refer to the scan by pointer, so the tests create the
 * scan before them.
 */
#include "research/data/Segment.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/Scan.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::ByteBuilder;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace pt = boost::posix_time;

const ptime kSegmentStart(boost::gregorian::date(2020, 1, 1)); // NTP E1B65F80 00000000
constexpr UINT16 kNone = ScanPoint::kNoSegment;

struct P
{
    float x, y;
    UINT16 id;
    UINT16 flags = 0;
};

// Scan #17, 2 s long (mid time NTP E1B65F81 00000000).
Scan makeScan(std::initializer_list<P> points)
{
    Scan scan;
    scan.setScanNumber(17);
    scan.setStartTimestamp(kSegmentStart);
    scan.setEndTimestamp(kSegmentStart + pt::seconds(2));
    for (const P& p : points) {
        ScanPoint& sp = scan.addNewPoint();
        sp.setCartesian(p.x, p.y, 0.0f, true);
        sp.setSegmentId(p.id);
        sp.setFlags(p.flags);
    }
    return scan;
}

// Identifiers 3, 3, none, 7, 3.
Scan exampleScan()
{
    return makeScan({{2.0f, 0.5f, 3}, {1.0f, -1.0f, 3}, {9.0f, 9.0f, kNone}, {4.0f, 2.0f, 7}, {3.0f, 1.5f, 3}});
}

// Collects the indexes by iterating, so the result shows which points the scan's labels assign to
// the segment, not a stored list.
std::vector<UINT32> visited(const Segment& s)
{
    std::vector<UINT32> out;
    for (SegmentIterator it = s.begin(); it != s.end(); ++it) {
        out.push_back(it.getIndex());
    }
    return out;
}

std::vector<UINT16> labels(const Scan& scan)
{
    std::vector<UINT16> out;
    for (const ScanPoint& p : scan) {
        out.push_back(p.getSegmentId());
    }
    return out;
}

// Segment 3: closest 1, furthest 4, leftmost 4, rightmost 1, centre (2, 0.33).
const char* const kSegment3 = "0003 0003 0001 0004 0004 0001 00C8 0021 0000 0001 0004";
// Segment 7: all extremes 3, centre (4, 2).
const char* const kSegment7 = "0007 0001 0003 0003 0003 0003 0190 00C8 0003";

// The reference body has 54 bytes: timestamp 8, segment count 2, the segments 22 and 18, scan
// number 4 (0x11 = 17). In a segment, 16 bytes hold the identifier, the point count, four extreme
// indexes and the centre in hundredths (00C8 = 200 for 2.00, 0021 = 33 for 0.33); 2 bytes for each
// point index follow.
Bytes exampleList()
{
    return ByteBuilder()
        .bytes(fromHex("E1B65F81 00000000 0002"))
        .bytes(fromHex(kSegment3))
        .bytes(fromHex(kSegment7))
        .bytes(fromHex("00000011"))
        .get();
}

// --- building from a scan --------------------------------------------------------------

TEST(SegmentTest, ExtractFromScanGroupsThePointsByIdentifier)
{
    const Scan scan = exampleScan();
    const SegmentList list = SegmentList::extractFromScan(scan);

    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.getScan(), &scan);
    EXPECT_EQ(list.getScanNumber(), 17u);
    EXPECT_EQ(list.getTimestamp(), kSegmentStart + pt::seconds(1));

    const Segment& s3 = list[0];
    EXPECT_EQ(s3.getSegmentId(), 3);
    EXPECT_EQ(s3.getNumPoints(), 3u);
    EXPECT_EQ(s3.getFirstPointIndex(), 0);
    // First and last index only bound the segment: 0 .. 4 also contains the unlabelled point 2 and
    // point 3 of segment 7.
    EXPECT_EQ(s3.getLastPointIndex(), 4);
    EXPECT_EQ(visited(s3), (std::vector<UINT32>{0, 1, 4}));
    EXPECT_EQ(s3.getClosestPointIndex(), 1);
    EXPECT_EQ(s3.getFurthestPointIndex(), 4);
    EXPECT_EQ(s3.getLeftmostPointIndex(), 4);
    EXPECT_EQ(s3.getRightmostPointIndex(), 1);
    EXPECT_FLOAT_EQ(s3.getCenterOfGravity().getX(), 2.0f);
    EXPECT_NEAR(s3.getCenterOfGravity().getY(), 1.0f / 3.0f, 1e-6f);
    EXPECT_EQ(s3.front().getX(), 2.0f);
    EXPECT_EQ(s3.back().getX(), 3.0f);

    const Segment& s7 = list[1];
    EXPECT_EQ(s7.getSegmentId(), 7);
    EXPECT_EQ(visited(s7), (std::vector<UINT32>{3}));
    EXPECT_EQ(s7.getClosestPoint().getX(), 4.0f);

    EXPECT_EQ(list.getInfo(), "DataType: DataTypeSegmentList (0x00002213) CorrespondingScanNumber: 17 "
                              "NumberOfSegments: 2 ");
}

TEST(SegmentTest, ExtractSkipsInvalidPointsAndKeepsThemOutOfTheSegment)
{
    // Point 1 is a ground point labelled 3 inside segment 3's index range;
    // point 3 a dirt point of a segment that has no valid point.
    Scan scan = makeScan({{1.0f, 0.0f, 3},
                          {9.0f, 9.0f, 3, ScanPoint::FlagGround},
                          {2.0f, 0.0f, 3},
                          {5.0f, 5.0f, 8, ScanPoint::FlagDirt}});
    const SegmentList list = SegmentList::extractFromScan(scan);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].getNumPoints(), 2u);
    EXPECT_EQ(visited(list[0]), (std::vector<UINT32>{0, 2}));
    EXPECT_EQ(list[0].getFurthestPointIndex(), 2);
    // Ground point 1 loses its label, since it lies in segment 3's range 0 .. 2 and would
    // otherwise be visited. Point 3 may keep 8 because no segment 8 was made.
    EXPECT_EQ(labels(scan), (std::vector<UINT16>{3, kNone, 3, 8}));
    // The frame takes 14 bytes (timestamp 8, count 2, scan number 4), the segment 16 fixed bytes
    // and 2 for each of its two points.
    EXPECT_EQ(streamBody(list).size(), 14u + 16u + 4u);
}

TEST(SegmentTest, ExtractFromAScanOfTooManyPointsGivesAnEmptyList)
{
    Scan scan(0);
    // Segment indexes are 16 bits wide. Exactly 65536 points are already refused, and the empty
    // list returned has no scan.
    scan.resize(65536);
    TraceCapture trace;
    const SegmentList list = SegmentList::extractFromScan(scan);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.getScan(), nullptr);
    EXPECT_EQ(trace.text(), "Error\tWatch out: The scan #65535 has more than 2^16 points (65536) but "
                            "SegmentList::extractFromScan supports only scans with fewer points! Returning an empty "
                            "SegmentList.\n");
}

// --- wire forms ---------------------------------------------------------------------------

TEST(SegmentTest, ListWritesItsCurrentFormAndReadsItBackDetached)
{
    const Scan scan = exampleScan();
    const SegmentList list = SegmentList::extractFromScan(scan);
    EXPECT_EQ(list.getSerializedSize(), 54u);
    EXPECT_EQ(toHex(streamBody(list)), toHex(exampleList()));

    SegmentList read;
    ASSERT_TRUE(streamRead(read, exampleList(), DataTypeSegmentList));
    EXPECT_EQ(read.getScan(), nullptr);
    EXPECT_EQ(read.getScanNumber(), 17u);
    EXPECT_EQ(read.getTimestamp(), kSegmentStart + pt::seconds(1));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].getScan(), nullptr);
    EXPECT_EQ(read[0].getPointIndexes(), (std::vector<UINT16>{0, 1, 4}));
    EXPECT_EQ(read[0].getClosestPointIndex(), 1);
    EXPECT_FLOAT_EQ(read[0].getCenterOfGravity().getY(), 0.33f);
    // The detached form writes what it stores.
    EXPECT_EQ(toHex(streamBody(read)), toHex(exampleList()));
}

TEST(SegmentTest, AttachingAReadListLabelsTheScanAndKeepsTheStoredValues)
{
    Scan scan = makeScan({{2.0f, 0.5f, kNone}, {1.0f, -1.0f, kNone}, {9.0f, 9.0f, kNone}, {4.0f, 2.0f, kNone},
                          {3.0f, 1.5f, kNone}});
    SegmentList list;
    ASSERT_TRUE(streamRead(list, exampleList(), DataTypeSegmentList));
    list.setScan(&scan);
    EXPECT_EQ(labels(scan), (std::vector<UINT16>{3, 3, kNone, 7, 3}));
    EXPECT_EQ(list.getScan(), &scan);
    EXPECT_EQ(list[0].getScan(), &scan);
    // Once attached, the labels in the scan define membership and the stored index list is given
    // up.
    EXPECT_TRUE(list[0].getPointIndexes().empty());
    EXPECT_EQ(visited(list[0]), (std::vector<UINT32>{0, 1, 4}));
    EXPECT_FLOAT_EQ(list[0].getCenterOfGravity().getY(), 0.33f); // as read, not recomputed
    EXPECT_EQ(toHex(streamBody(list)), toHex(exampleList()));

    // Extreme indexes outside the segment are recomputed.
    Bytes bad = exampleList();
    // Segment 3 starts at byte 10. Its identifier and count take 4 bytes, so the closest index is
    // in bytes 14 and 15 and the furthest in 16 and 17; both writes hit the low byte.
    bad[10 + 5] = 0x02; // closest point index of segment 3: 2 is inside [0, 4], keep it ...
    bad[10 + 7] = 0x09; // ... furthest point index 9 is beyond the scan
    Scan fresh = makeScan({{2.0f, 0.5f, kNone}, {1.0f, -1.0f, kNone}, {9.0f, 9.0f, kNone}, {4.0f, 2.0f, kNone},
                           {3.0f, 1.5f, kNone}});
    SegmentList repaired;
    ASSERT_TRUE(streamRead(repaired, bad, DataTypeSegmentList));
    repaired.setScan(&fresh);
    // Attaching replaces both values. The stored 2 is not kept although it lies within 0 .. 4:
    // point 2 is no member of segment 3, and the real closest point is 1.
    EXPECT_EQ(repaired[0].getClosestPointIndex(), 1);
    EXPECT_EQ(repaired[0].getFurthestPointIndex(), 4);
}

TEST(SegmentTest, ObsoleteFormsReadWhatTheyCarry)
{
    // Type 0x2210 is the count and the segments alone; 0x2212 adds the scan number at the end.
    // Neither carries a timestamp, so it stays not_a_date_time, and a missing scan number reads as
    // 0.
    const std::string segments = std::string("0002 ") + kSegment3 + " " + kSegment7;
    struct Case
    {
        UINT16 type;
        std::string body;
        UINT32 scanNumber;
    };
    const Case cases[] = {
        {0x2212, segments + " 00000011", 17},
        {0x2210, segments, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SegmentList list;
        ASSERT_TRUE(streamRead(list, fromHex(c.body), c.type));
        EXPECT_EQ(list.size(), 2u);
        EXPECT_EQ(list.getScanNumber(), c.scanNumber);
        EXPECT_TRUE(list.getTimestamp().is_not_a_date_time());
    }

    // A list without a scan number stays at 0 when attached to scan #17.
    Scan scan = exampleScan();
    SegmentList list;
    ASSERT_TRUE(streamRead(list, fromHex(segments), 0x2210));
    // The scan already carries the labels 3 and 7, which is accepted because they match the stored
    // indexes. The list's number 0 is not held against scan #17.
    list.setScan(&scan);
    EXPECT_EQ(list.getScanNumber(), 0u);
    EXPECT_EQ(visited(list[1]), (std::vector<UINT32>{3}));
}

TEST(SegmentTest, OnlySegmentsWithPointsAreWritten)
{
    Scan scan = makeScan({{1.0f, 0.0f, kNone}, {2.0f, 0.0f, kNone}});
    // With no labelled point, extraction yields an empty list that still has the scan's number and
    // time; the segments are then added by hand.
    SegmentList list = SegmentList::extractFromScan(scan);
    Segment empty(&scan);
    empty.setSegmentId(1);
    Segment two(&scan);
    // The identifier has to be set before insertPoint(), which writes it to the point as its
    // label.
    two.setSegmentId(2);
    two.insertPoint(0);
    two.insertPoint(1);
    two.calculateAllPoints();
    list.push_back(empty);
    list.push_back(two);
    // The frame takes 14 bytes and segment 2 takes 16 + 2 * 2; the empty segment adds nothing. The
    // written count is accordingly 0001, while getInfo() still reports both segments.
    EXPECT_EQ(list.getSerializedSize(), 14u + 20u);
    const Bytes body = streamBody(list);
    EXPECT_EQ(toHex(body), toHex(fromHex("E1B65F81 00000000 0001 0002 0002 0000 0001 0000 0000 0096 0000 0000 0001 "
                                         "00000011")));
    EXPECT_EQ(list.getInfo(), "DataType: DataTypeSegmentList (0x00002213) CorrespondingScanNumber: 17 "
                              "NumberOfSegments: 2 ");
}

TEST(SegmentTest, DamagedBodiesFailCleanly)
{
    const Bytes good = exampleList();
    struct Case
    {
        const char* what;
        Bytes body;
        UINT16 type;
    };
    // The cuts follow the layout of exampleList(): 5 bytes end inside the timestamp, 20 inside the
    // fixed part of segment 3 (bytes 10 .. 25), and 31 split its last index (bytes 30 and 31). The
    // huge counts come with bodies far too short for them, and one surplus byte is as much an
    // error as a missing one.
    std::vector<Case> cases = {
        {"empty body", Bytes(), 0x2213},
        {"cut in the timestamp", Bytes(good.begin(), good.begin() + 5), 0x2213},
        {"cut in a segment", Bytes(good.begin(), good.begin() + 20), 0x2213},
        {"cut in the indexes", Bytes(good.begin(), good.begin() + 31), 0x2213},
        {"no scan number", Bytes(good.begin(), good.end() - 4), 0x2213},
        {"a byte too many", ByteBuilder().bytes(good).put<UINT8>(0).get(), 0x2213},
        {"65535 segments announced", fromHex("E1B65F81 00000000 FFFF 0003"), 0x2213},
        {"65535 indexes announced", fromHex("E1B65F81 00000000 0001 0003 FFFF 0000 0000 0000 0000 0000 0000 0000"),
         0x2213},
        {"not a segment list", good, 0x2209},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SegmentList list;
        // The list is filled first, so the final check shows that a failed read clears old
        // segments instead of leaving them or a partial result.
        ASSERT_TRUE(streamRead(list, exampleList(), DataTypeSegmentList));
        TraceCapture trace;
        EXPECT_FALSE(streamRead(list, c.body, c.type));
        EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
        EXPECT_TRUE(list.empty());
    }
}

TEST(SegmentTest, SegmentStreamFormsRoundTrip)
{
    Segment s;
    std::istringstream is(std::string(reinterpret_cast<const char*>(fromHex(kSegment3).data()), 22));
    s.read(is, 1);
    ASSERT_FALSE(is.fail());
    EXPECT_EQ(s.getPointIndexes(), (std::vector<UINT16>{0, 1, 4}));
    EXPECT_EQ(s.getSerializedSize(), 22u);
    std::ostringstream os;
    s.write(os, 1);
    EXPECT_EQ(os.str(), is.str());

    // A short stream leaves the segment as it was.
    std::istringstream shortStream(is.str().substr(0, 20));
    // Only the last 2-byte index is cut off, so the failure comes after all else was readable; the
    // three old indexes must still be there.
    s.read(shortStream, 1);
    EXPECT_TRUE(shortStream.fail());
    EXPECT_EQ(s.getPointIndexes(), (std::vector<UINT16>{0, 1, 4}));
}

// --- attaching ------------------------------------------------------------------------------

TEST(SegmentTest, StoredIndexesThatDoNotFitTheScanAreRefused)
{
    struct Case
    {
        const char* what;
        std::string segment; // wire form of one segment, identifier 3
        std::string message;
    };
    // The scan below has three points, and point 1 is labelled 3 beforehand. Indexes 0, 1, 9 leave
    // two usable points of three; 0, 1, 1 repeats one; 0, 2 makes the range 0 .. 2 hold three
    // points labelled 3 although two are counted.
    const Case cases[] = {
        {"an index beyond the scan", "0003 0003 0000 0000 0000 0000 0000 0000 0000 0001 0009",
         "Error during reading of segment#3, scan#17: m_numPoints=2 != m_points.size=3"},
        {"an index listed twice", "0003 0003 0000 0000 0000 0000 0000 0000 0000 0001 0001",
         "Error during reading of segment#3, scan#17: the point index 1 is listed twice"},
        {"the scan labels more points", "0003 0002 0000 0000 0000 0000 0000 0000 0000 0002",
         "Error during reading of segment#3, scan#17: the scan holds 3 points of it, but it counts 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan = makeScan({{1.0f, 0.0f, kNone}, {2.0f, 0.0f, 3}, {3.0f, 0.0f, kNone}});
        SegmentList list;
        ASSERT_TRUE(streamRead(list, fromHex("0001 " + c.segment), 0x2210));
        try {
            list.setScan(&scan);
            FAIL() << "no exception";
        } catch (const exception::OutOfBoundsException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The scan pointer is already set when the exception arrives, and the stored indexes
        // survive it, so a caller who catches it finds a segment with both.
        EXPECT_EQ(list[0].getScan(), &scan);
        // The length of the hex text tells the cases apart: 11 groups give 54 characters for three
        // indexes, 10 groups give 49 for two.
        EXPECT_EQ(list[0].getPointIndexes().size(), c.segment.size() > 50 ? 3u : 2u);
    }
}

TEST(SegmentTest, SegmentsClaimingTheSamePointsOrAnotherScanAreRefused)
{
    Scan scan = makeScan({{1.0f, 0.0f, kNone}, {2.0f, 0.0f, kNone}, {3.0f, 0.0f, kNone}});
    SegmentList list;
    // Segment 1 holds 0 and 2, segment 2 takes point 1 between them and 2.
    ASSERT_TRUE(streamRead(list,
                           fromHex("0002 0001 0002 0000 0000 0000 0000 0000 0000 0000 0002 "
                                   "0002 0002 0001 0001 0001 0001 0000 0000 0001 0002"),
                           0x2210));
    // A point carries one identifier, so point 2 cannot count for both segments.
    EXPECT_THROW(list.setScan(&scan), exception::OutOfBoundsException);

    Scan other = makeScan({{1.0f, 0.0f, kNone}});
    other.setScanNumber(18);
    SegmentList numbered;
    ASSERT_TRUE(streamRead(numbered, exampleList(), DataTypeSegmentList));
    try {
        numbered.setScan(&other);
        FAIL() << "no exception";
    } catch (const exception::OutOfBoundsException& e) {
        EXPECT_STREQ(e.what(), "SegmentList of scan#17 cannot be attached to scan#18");
    }
    // The scan number is checked before points are labelled: point 0 belongs to segment 3 in the
    // list, yet it keeps its old label.
    EXPECT_EQ(labels(other), (std::vector<UINT16>{kNone}));
}

TEST(SegmentTest, AttachingASegmentNeedsAScan)
{
    Segment s;
    try {
        // Null is refused rather than taken as a request to detach.
        s.setScan(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Segment::setScan called with NULL argument, but this is not allowed.");
    }
}

TEST(SegmentTest, AListAdoptsTheScanOfItsFirstSegment)
{
    Scan scan = exampleScan();
    SegmentList list;
    Segment s(&scan);
    s.setSegmentId(7);
    s.insertPoint(3);
    list.push_back(s);
    EXPECT_EQ(list.getScan(), &scan);
    EXPECT_EQ(list.getScanNumber(), 0u); // a list with segments keeps its number
}

TEST(SegmentTest, CopiesAreDetached)
{
    const Scan scan = exampleScan();
    const SegmentList list = SegmentList::extractFromScan(scan);
    TraceCapture trace;
    // Copying turns labels back into index lists: the copy has no scan, but its members, stored
    // values and written bytes stay the same.
    const SegmentList copy(list);
    EXPECT_EQ(trace.text(), "Debug\tWatch out: A SegmentList is being copied, but you should do this only if the "
                            "result doesn't have the scan pointer anymore. Segment of scan#17 with size()=2\n");
    EXPECT_EQ(copy.getScan(), nullptr);
    EXPECT_EQ(copy.getScanNumber(), 17u);
    EXPECT_EQ(copy.getTimestamp(), list.getTimestamp());
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].getPointIndexes(), (std::vector<UINT16>{0, 1, 4}));
    EXPECT_EQ(copy[0].getFirstPointIndex(), 0);
    EXPECT_EQ(toHex(streamBody(copy)), toHex(exampleList()));

    trace.clear();
    SegmentList assigned;
    // The source is detached already, so no scan pointer is lost and no message is written.
    assigned = copy;
    EXPECT_EQ(trace.text(), "");
    EXPECT_EQ(assigned[1].getPointIndexes(), (std::vector<UINT16>{3}));
}

// --- points of a segment -------------------------------------------------------------------

TEST(SegmentTest, IterationVisitsOnlyTheSegmentsOwnPoints)
{
    Scan scan = makeScan({{0, 0, kNone}, {0, 0, kNone}, {1, 0, kNone}, {2, 0, 9}, {3, 0, 9}, {4, 0, kNone}});
    Segment s(&scan);
    s.setSegmentId(4);
    // Inserting 5 before 2 shows that the range grows downwards as well; points 3 and 4 of segment
    // 9 then lie inside it.
    s.insertPoint(5);
    s.insertPoint(2);
    EXPECT_EQ(s.getFirstPointIndex(), 2);
    EXPECT_EQ(s.getLastPointIndex(), 5);
    EXPECT_EQ(visited(s), (std::vector<UINT32>{2, 5}));
    SegmentIterator it = s.end();
    --it;
    EXPECT_EQ(it.getIndex(), 5u);
    EXPECT_EQ((it + -1).getIndex(), 2u);
    EXPECT_EQ((s.begin() + 1)->getX(), 4.0f);
    EXPECT_EQ((s.begin() + 2), s.end());
    EXPECT_EQ(s.end().getIndex(), 6u);
    // An empty segment has first and last index 0, so last + 1 would give 1; the end is 0 instead,
    // which keeps a loop from visiting point 0.
    EXPECT_EQ(Segment(&scan).end().getIndex(), 0u);
}

TEST(SegmentTest, RemovedPointsAreNoLongerVisited)
{
    Scan scan = makeScan({{5, 0, kNone}, {1, 0, kNone}, {2, 2, kNone}, {3, 0, kNone}, {4, -1, kNone}});
    Segment s(&scan);
    s.setSegmentId(1);
    for (UINT32 i = 0; i < 5; ++i) {
        s.insertPoint(i);
    }
    s.calculateAllPoints();

    // An interior removal leaves the range 0 .. 4 as it is and takes the label away. The removals
    // at either end below move the bound to the next member, 4 to 3 and 0 to 1.
    s.removePoint(2); // interior
    EXPECT_EQ(s.getNumPoints(), 4u);
    EXPECT_EQ(visited(s), (std::vector<UINT32>{0, 1, 3, 4}));
    EXPECT_EQ(scan[2].getSegmentId(), kNone);
    s.removePoint(4); // last
    EXPECT_EQ(s.getLastPointIndex(), 3);
    s.removePoint(0); // first
    EXPECT_EQ(s.getFirstPointIndex(), 1);
    s.removePoint(0); // no longer a member: nothing happens
    s.removePoint(2);
    EXPECT_EQ(s.getNumPoints(), 2u);
    EXPECT_EQ(visited(s), (std::vector<UINT32>{1, 3}));

    s.calculateAllPoints();
    // Points 1 and 3 are left, at (1, 0) and (3, 0), so the box is 2 wide and 0 high. Point 0 at x
    // = 5 no longer widens it.
    EXPECT_EQ(s.getBoundingBox().getSize(), Point2D(2.0f, 0.0f));
    std::ostringstream os;
    s.write(os, 1);
    EXPECT_FALSE(os.fail());
    EXPECT_EQ(os.str().size(), 20u);

    // Moving a point between segments relabels it.
    Segment other(&scan);
    other.setSegmentId(2);
    // The second argument is the segment that gives the point up: s shrinks to point 1 alone, so
    // its last index falls from 3 to 1.
    other.insertPoint(3, s);
    EXPECT_EQ(s.getNumPoints(), 1u);
    EXPECT_EQ(s.getLastPointIndex(), 1);
    EXPECT_EQ(visited(other), (std::vector<UINT32>{3}));
    EXPECT_EQ(scan[3].getSegmentId(), 2);
    // Taking the last member resets both bounds to 0. Zero is also a valid index, so isEmpty() has
    // to tell this state from a segment holding point 0.
    s.removePoint(1);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.getFirstPointIndex(), 0);
    EXPECT_EQ(s.getLastPointIndex(), 0);
    EXPECT_EQ(visited(s), std::vector<UINT32>());
}

TEST(SegmentTest, RelabelledPointsMakeWritingFailInsteadOfCorruptingTheBody)
{
    Scan scan = makeScan({{1, 0, kNone}, {2, 0, kNone}, {3, 0, kNone}});
    SegmentList list = SegmentList::extractFromScan(scan);
    Segment s(&scan);
    s.setSegmentId(5);
    s.insertPoint(0);
    s.insertPoint(2);
    list.push_back(s);
    // Changing the label directly leaves the segment's count at 2, while its range 0 .. 2 now
    // visits 3 points. Writing both would give a body whose count and indexes disagree.
    scan[1].setSegmentId(5); // behind the segment's back
    TraceCapture trace;
    std::ostringstream os;
    list.write(os);
    EXPECT_TRUE(os.fail());
    // The mismatch is found before the first byte goes out, so not even the timestamp is written.
    EXPECT_EQ(os.str(), "");
    EXPECT_TRUE(trace.contains("segment #5 counts 2 points, but visits 3")) << trace.text();
}

TEST(SegmentTest, OperationsWithoutAScanOrPointsThrow)
{
    Scan scan = makeScan({{1, 0, kNone}});
    Segment detached;
    struct Case
    {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    // front() and back() report emptiness although the scan is missing too, whereas getPoint()
    // names the missing scan; the last case has a scan and so reaches the check for points.
    const Case invalid[] = {
        {"front", [&] { detached.front(); }, "Segment is empty; there is no front() element."},
        {"back", [&] { detached.back(); }, "Segment is empty; there is no back() element."},
        {"getPoint", [&] { detached.getPoint(0); }, "Segment has no Scan and thus cannot have any point."},
        {"insertPoint", [&] { detached.insertPoint(0); },
         "Segment has no Scan assigned; you cannot call insertPoint() without Scan."},
        {"removePoint", [&] { detached.removePoint(0); },
         "Segment has no Scan assigned; you cannot call removePoint() without Scan."},
        {"calculateAllPoints", [&] { detached.calculateAllPoints(); },
         "Segment has no Scan assigned; you cannot call calculateAllPoints() without Scan."},
        {"getPoint of an empty one", [&] { Segment(&scan).getPoint(0); }, "Segment has no points."},
    };
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }

    Segment attached(&scan);
    try {
        // With one point, 0 is the sole valid index. A bad index gives std::out_of_range, not the
        // std::invalid_argument used for a missing scan.
        attached.insertPoint(1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Segment::insertPoint called with point index out of range: Given point index is 1 "
                               "but Scan has only 1 points");
    }

    TraceCapture trace;
    // An empty segment has no extent to compute, so these calls throw instead of returning a box
    // or point at the origin.
    EXPECT_THROW(attached.getBoundingBox(), exception::OutOfBoundsException);
    EXPECT_THROW(attached.getCenterOfGeometry(), exception::OutOfBoundsException);
    EXPECT_THROW(attached.getOrientatedBoundingBox(0.0f), exception::OutOfBoundsException);
    EXPECT_TRUE(trace.contains("Error\tgetBoundingBox called on an empty Segment (with no points)"));
    EXPECT_TRUE(trace.contains("Error\tgetCenterOfGeometry called on an empty Segment (with no points)"));
}

// --- geometry ----------------------------------------------------------------------------------

TEST(SegmentTest, BoxesOfASegment)
{
    const Scan scan = exampleScan();
    const SegmentList list = SegmentList::extractFromScan(scan);
    const Segment& s = list[0]; // (2, 0.5), (1, -1), (3, 1.5)
    // This is the middle of the extents, x 1 .. 3 and y -1 .. 1.5, and not the mean of the points,
    // whose y is about 0.33.
    EXPECT_EQ(s.getCenterOfGeometry(), Point2D(2.0f, 0.25f));
    const Box2D box = s.getBoundingBox();
    EXPECT_EQ(box.getCenter(), Point2D(2.0f, 0.25f));
    EXPECT_EQ(box.getSize(), Point2D(2.0f, 2.5f));
    EXPECT_EQ(box.getRotation(), 0.0f);

    const Box2D turned = s.getOrientatedBoundingBox(PI / 2);
    // After a quarter turn the box's own x axis runs along y, so 2 by 2.5 becomes 2.5 by 2 around
    // the same centre. A float PI / 2 is rounded, hence the tolerance.
    EXPECT_NEAR(turned.getSize().getX(), 2.5f, 1e-5f);
    EXPECT_NEAR(turned.getSize().getY(), 2.0f, 1e-5f);
    EXPECT_NEAR(turned.getCenter().getX(), 2.0f, 1e-5f);
    EXPECT_NEAR(turned.getCenter().getY(), 0.25f, 1e-5f);
    EXPECT_EQ(turned.getRotation(), PI / 2);
}

TEST(SegmentTest, ExtremesPreferTheSmallerIndexOnTies)
{
    Scan scan = makeScan({{2, 1, 1}, {1, 3, 1}, {1, -3, 1}, {4, 3, 1}, {4, -3, 1}});
    const SegmentList list = SegmentList::extractFromScan(scan);
    const Segment& s = list[0];
    // Closest goes by smallest x, not by distance: point 0 is about 2.24 away and point 1 about
    // 3.16, yet 1 wins with x = 1. Point 2 has the same x, and the smaller index decides. Furthest
    // is the largest x (4, points 3 and 4), leftmost the largest y (3, points 1 and 3), rightmost
    // the smallest y (-3, points 2 and 4).
    EXPECT_EQ(s.getClosestPointIndex(), 1);
    EXPECT_EQ(s.getFurthestPointIndex(), 3);
    EXPECT_EQ(s.getLeftmostPointIndex(), 1);
    EXPECT_EQ(s.getRightmostPointIndex(), 2);
}

} // namespace
