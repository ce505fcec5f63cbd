/*
 * Groups the points of a scan into segments and moves such groups to and from their byte form.
 * Membership lives in the scan: a segment visits the points between its first and last index that
 * carry its id as their label. A segment that was read or copied has no scan and keeps a plain
 * index list instead; setScan turns that list into labels, checks the result and empties the list.
 * A segment list is thus either extracted from a labelled scan, or read and then attached.
 * Segments hold a bare pointer to the scan, which must outlive their use of it.
 */
#include "research/data/Segment.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// Also the limit for the points of one segment and the segments of one list, because both counts
// are written as 16-bit values.
constexpr UINT32 kMaxPointIndex = 0xFFFF;
constexpr UINT16 kTypeObsolete1 = 0x2210;
constexpr UINT16 kTypeObsolete2 = 0x2212;
constexpr UINT16 kTypeCurrent = 0x2213;
// Timestamp, segment count and scan number, 14 bytes in all; must agree with what writeBody puts
// around the segments.
constexpr std::size_t kListFixedSize = 8 + 2 + 4;

// Segments label the points of a scan they hold as const; the labels are the
// membership the segments share with the scan. A label that is already right
// is not written, so extracting from a const scan writes nothing.
void labelPoint(const Scan& scan, UINT32 index, UINT16 segmentId)
{
    if (scan.getPoint(index).getSegmentId() != segmentId) {
        const_cast<Scan&>(scan).getPoint(index).setSegmentId(segmentId);
    }
}

} // namespace

// --- Segment: points ---------------------------------------------------------------------

const ScanPoint& Segment::getPoint(UINT32 index) const
{
    // The index counts points of the scan, not of the segment, and the label is not checked: a
    // point of another segment is returned just as well.
    if (m_scan == nullptr) {
        throw std::invalid_argument("Segment has no Scan and thus cannot have any point.");
    }
    if (m_numPoints == 0) {
        throw std::invalid_argument("Segment has no points.");
    }
    if (index >= m_scan->getNumPoints()) {
        throw std::out_of_range("Segment::getPoint called with point index " + std::to_string(index) +
                                ", but the Scan has only " + std::to_string(m_scan->getNumPoints()) + " points");
    }
    return m_scan->getPoint(index);
}

const ScanPoint& Segment::front() const
{
    if (m_scan == nullptr) {
        throw std::invalid_argument("Segment is empty; there is no front() element.");
    }
    return getPoint(m_firstPointIndex);
}

const ScanPoint& Segment::back() const
{
    if (m_scan == nullptr) {
        throw std::invalid_argument("Segment is empty; there is no back() element.");
    }
    return getPoint(m_lastPointIndex);
}

SegmentIterator Segment::begin() const
{
    return SegmentIterator(*this, m_firstPointIndex);
}

SegmentIterator Segment::end() const
{
    // An empty segment gives end() equal to begin(), so loops do nothing. Otherwise the sum is
    // formed wider than 16 bits: a last index of 65535 gives 65536 and does not wrap to 0.
    return SegmentIterator(*this, isEmpty() ? m_firstPointIndex : m_lastPointIndex + 1u);
}

std::vector<UINT16> Segment::collectPointIndexes() const
{
    // The indexes come out in ascending order, whatever order the points were inserted in.
    std::vector<UINT16> indexes;
    indexes.reserve(m_numPoints);
    for (SegmentIterator it = begin(), last = end(); it != last; ++it) {
        indexes.push_back(static_cast<UINT16>(it.getIndex()));
    }
    return indexes;
}

UINT32 Segment::countVisitedPoints() const
{
    // Counts by walking the labels and not by reading m_numPoints, so that verifyAttached and
    // getWriteRefusal can compare the two.
    UINT32 n = 0;
    for (SegmentIterator it = begin(), last = end(); it != last; ++it) {
        ++n;
    }
    return n;
}

void Segment::insertPoint(UINT32 index)
{
    // The index list is filled only while a segment waits for its scan. Points are added one by
    // one only once that list is empty.
    assert(m_points.empty());
    if (m_scan == nullptr) {
        throw std::invalid_argument("Segment has no Scan assigned; you cannot call insertPoint() without Scan.");
    }
    if (index >= m_scan->getNumPoints()) {
        throw std::out_of_range("Segment::insertPoint called with point index out of range: Given point index is " +
                                std::to_string(index) + " but Scan has only " +
                                std::to_string(m_scan->getNumPoints()) + " points");
    }
    if (index > kMaxPointIndex) {
        throw std::out_of_range("Segment::insertPoint called with point index " + std::to_string(index) +
                                ", but segments hold only 16-bit point indexes");
    }
    addPoint(index);
}

// Labels the point and widens the index range; the callers have checked the scan and the index.
// The point must not have been counted before. The label can't show this, because extractFromScan
// inserts points that already carry the segment's id. Example: inserting 5, 9 and 3 gives first 3,
// last 9 and count 3.
void Segment::addPoint(UINT32 index)
{
    // Checked before the label is written, so a refused point leaves scan and segment unchanged.
    if (m_numPoints == kMaxPointIndex) {
        throw std::length_error("Segment::insertPoint: a segment holds at most 65535 points");
    }
    labelPoint(*m_scan, index, m_segmentId);
    const UINT16 i = static_cast<UINT16>(index);
    if (m_numPoints == 0) {
        m_numPoints = 1;
        m_firstPointIndex = i;
        m_lastPointIndex = i;
        return;
    }
    ++m_numPoints;
    if (i > m_lastPointIndex) {
        m_lastPointIndex = i;
    } else if (i < m_firstPointIndex) {
        m_firstPointIndex = i;
    }
}

void Segment::insertPoint(UINT32 index, Segment& from)
{
    // Removal has to come first: it only accepts a point that still carries the label of the other
    // segment, and inserting would overwrite that label. If the point is not in the other segment,
    // it is inserted here all the same.
    from.removePoint(index);
    insertPoint(index);
}

void Segment::removePoint(UINT32 index)
{
    if (m_scan == nullptr) {
        throw std::invalid_argument("Segment has no Scan assigned; you cannot call removePoint() without Scan.");
    }
    // Only a point of this segment can leave it; anything else would make the
    // count disagree with the points the segment visits.
    if (m_numPoints == 0 || index < m_firstPointIndex || index > m_lastPointIndex ||
        index >= m_scan->getNumPoints() || m_scan->getPoint(index).getSegmentId() != m_segmentId) {
        return;
    }
    // Unlabelled, the point is no longer visited between first and last.
    labelPoint(*m_scan, index, ScanPoint::kNoSegment);
    // Handled apart, since with the last point gone there is no neighbour for the iterator to
    // find.
    if (m_numPoints == 1) {
        m_numPoints = 0;
        m_firstPointIndex = 0;
        m_lastPointIndex = 0;
        return;
    }
    // When an end of the range leaves, the range shrinks to the nearest point that still has the
    // label. With points 3, 5 and 9, removing 9 makes 5 the last index, and removing 3 instead
    // makes 5 the first. Removing 5 changes only the count.
    if (index == m_lastPointIndex) {
        SegmentIterator it(*this, m_lastPointIndex);
        --it;
        m_lastPointIndex = static_cast<UINT16>(it.getIndex());
    } else if (index == m_firstPointIndex) {
        SegmentIterator it = begin();
        ++it;
        m_firstPointIndex = static_cast<UINT16>(it.getIndex());
    }
    // Lowered only now, so the iterators above work on a segment that still counts as filled. The
    // extreme points and the centre of gravity are not updated here; calculateAllPoints does that.
    --m_numPoints;
}

// Finds the extreme points and the centre of gravity in one pass. Closest and furthest mean
// smallest and largest x, leftmost and rightmost largest and smallest y. For (1, 2), (3, 0) and
// (1, 5), the closest is the first point, the furthest and the rightmost are the second, the
// leftmost is the third, and the centre is about (1.67, 2.33).
void Segment::calculateAllPoints()
{
    assert(m_points.empty());
    if (m_scan == nullptr) {
        throw std::invalid_argument(
            "Segment has no Scan assigned; you cannot call calculateAllPoints() without Scan.");
    }
    if (m_numPoints == 0) {
        m_centerOfGravity = Point2D(0.0f, 0.0f);
        return;
    }
    const UINT16 start = static_cast<UINT16>(begin().getIndex());
    // Starting from a real point of the segment gives the comparisons below a valid partner. They
    // are strict, so among equal coordinates the lowest index stays.
    m_closestPointIndex = m_furthestPointIndex = m_leftmostPointIndex = m_rightmostPointIndex = start;
    const Scan& scan = *m_scan;
    // Summed in double, so that adding up to 65535 float coordinates loses little precision.
    double sumX = 0.0;
    double sumY = 0.0;
    for (SegmentIterator it = begin(), last = end(); it != last; ++it) {
        const UINT16 i = static_cast<UINT16>(it.getIndex());
        const ScanPoint& p = scan.getPoint(i);
        sumX += p.getX();
        sumY += p.getY();
        if (p.getX() < scan.getPoint(m_closestPointIndex).getX()) {
            m_closestPointIndex = i;
        }
        if (p.getX() > scan.getPoint(m_furthestPointIndex).getX()) {
            m_furthestPointIndex = i;
        }
        if (p.getY() > scan.getPoint(m_leftmostPointIndex).getY()) {
            m_leftmostPointIndex = i;
        }
        if (p.getY() < scan.getPoint(m_rightmostPointIndex).getY()) {
            m_rightmostPointIndex = i;
        }
    }
    m_centerOfGravity = Point2D(static_cast<float>(sumX / m_numPoints), static_cast<float>(sumY / m_numPoints));
}

// --- Segment: attaching and copying -----------------------------------------------------------

void Segment::throwInconsistent(const std::string& what) const
{
    // Reads the scan number through m_scan, so the scan has to be set before this is called.
    std::ostringstream text;
    text << "Error during reading of segment#" << m_segmentId << ", scan#" << m_scan->getScanNumber() << ": " << what;
    throw exception::OutOfBoundsException(text.str());
}

// Turns the stored index list into labels in the scan. The list is checked for repeats before any
// label is written; count and range are then rebuilt by addPoint and compared with the list.
void Segment::setScan(const Scan* scan)
{
    if (scan == nullptr) {
        throw std::invalid_argument("Segment::setScan called with NULL argument, but this is not allowed.");
    }
    m_scan = scan;
    assert(m_points.size() == m_numPoints);

    // A repeated index would be counted twice but visited once.
    std::vector<UINT16> sorted(m_points);
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end()) {
        throwInconsistent("the point index " + std::to_string(*twice) + " is listed twice");
    }

    const UINT32 numScanPoints = scan->getNumPoints();
    // Starting again from zero makes addPoint set first and last index afresh; both are 0 after
    // reading or copying.
    m_numPoints = 0;
    for (UINT16 index : m_points) {
        if (index < numScanPoints) {
            addPoint(index);
        }
    }
    // Indexes beyond the scan were skipped above, so they show up here as a lower count: 10 listed
    // indexes with one too large give 9 and an exception.
    if (m_numPoints != m_points.size()) {
        throwInconsistent("m_numPoints=" + std::to_string(m_numPoints) +
                          " != m_points.size=" + std::to_string(m_points.size()));
    }
    verifyAttached();
    m_points.clear();

    if (isEmpty()) {
        return;
    }
    // The extreme indexes come from the bytes or the copied segment and are used only if they fall
    // inside the segment's range. If one does not, say a closest index of 40 in a segment from 10
    // to 30, all four and the centre of gravity are calculated anew.
    const auto fits = [&](UINT16 i) { return i < numScanPoints && i >= m_firstPointIndex && i <= m_lastPointIndex; };
    if (!(fits(m_closestPointIndex) && fits(m_furthestPointIndex) && fits(m_leftmostPointIndex) &&
          fits(m_rightmostPointIndex))) {
        calculateAllPoints();
    }
}

void Segment::verifyAttached() const
{
    if (isEmpty()) {
        return;
    }
    const UINT32 numScanPoints = m_scan->getNumPoints();
    // The range must have room for the points: first 3, last 5 and a count of 4 fail, as 5 - 3 + 1
    // is only 3. These cheap tests come before the walk over all labels.
    const bool ordered = m_numPoints <= numScanPoints && m_firstPointIndex <= m_lastPointIndex &&
                         UINT32(m_lastPointIndex - m_firstPointIndex) + 1u >= m_numPoints;
    if (!ordered || m_scan->getPoint(m_firstPointIndex).getSegmentId() != m_segmentId ||
        m_scan->getPoint(m_lastPointIndex).getSegmentId() != m_segmentId) {
        throwInconsistent("the point indexes " + std::to_string(m_firstPointIndex) + " to " +
                          std::to_string(m_lastPointIndex) + " do not hold its " + std::to_string(m_numPoints) +
                          " points");
    }
    // Points labelled by another segment, or labelled in the scan but not
    // listed, make the segment visit another number of points than it counts.
    const UINT32 visited = countVisitedPoints();
    if (visited != m_numPoints) {
        throwInconsistent("the scan holds " + std::to_string(visited) + " points of it, but it counts " +
                          std::to_string(m_numPoints));
    }
}

void Segment::copyWithoutScan(const Segment& other)
{
    // Collected before any member changes, because the walk needs the range and scan of the other
    // segment. An attached source gives its labelled points, a detached one its list.
    std::vector<UINT16> indexes = other.m_scan != nullptr ? other.collectPointIndexes() : other.m_points;
    m_segmentId = other.m_segmentId;
    m_numPoints = other.m_numPoints;
    m_closestPointIndex = other.m_closestPointIndex;
    m_furthestPointIndex = other.m_furthestPointIndex;
    m_leftmostPointIndex = other.m_leftmostPointIndex;
    m_rightmostPointIndex = other.m_rightmostPointIndex;
    m_centerOfGravity = other.m_centerOfGravity;
    m_firstPointIndex = 0;
    m_lastPointIndex = 0;
    m_scan = nullptr;
    // The copy holds only indexes and writes no labels; it needs setScan before its points can be
    // reached.
    m_points = std::move(indexes);
}

// --- Segment: geometry -------------------------------------------------------------------------

Point2D Segment::getCenterOfGeometry() const
{
    if (isEmpty()) {
        exception::traceErrorAndThrow<exception::OutOfBoundsException>(
            __FILE__, __LINE__, "getCenterOfGeometry called on an empty Segment (with no points)");
    }
    // The middle of the extent, not the mean of the points: x values 0, 0 and 4 give 2 here, while
    // the centre of gravity has 1.33.
    return Point2D((getClosestPoint().getX() + getFurthestPoint().getX()) / 2.0f,
                   (getLeftmostPoint().getY() + getRightmostPoint().getY()) / 2.0f);
}

Box2D Segment::getBoundingBox() const
{
    if (isEmpty()) {
        exception::traceErrorAndThrow<exception::OutOfBoundsException>(
            __FILE__, __LINE__, "getBoundingBox called on an empty Segment (with no points)");
    }
    // The sides are parallel to the axes and follow from the four extreme points, so these must be
    // up to date. A single point gives a box of size zero.
    const Point2D size(std::fabs(getFurthestPoint().getX() - getClosestPoint().getX()),
                       std::fabs(getLeftmostPoint().getY() - getRightmostPoint().getY()));
    return Box2D(getCenterOfGeometry(), size, 0.0f);
}

Box2D Segment::getOrientatedBoundingBox(float orientation) const
{
    if (isEmpty()) {
        exception::traceErrorAndThrow<exception::OutOfBoundsException>(
            __FILE__, __LINE__, "getOrientatedBoundingBox called on an empty Segment (with no points)");
    }
    return Box2D::orientatedBox(orientation, begin(), end());
}

// --- Segment: wire form ------------------------------------------------------------------------

void Segment::read(BodyReader& in, UINT32 version)
{
    assert(version == kVersion);
    (void)version;
    // Everything is read into locals first, so an exception from the reader leaves the segment as
    // it was.
    const UINT16 id = in.read<UINT16>();
    const UINT16 count = in.read<UINT16>();
    const UINT16 closest = in.read<UINT16>();
    const UINT16 furthest = in.read<UINT16>();
    const UINT16 leftmost = in.read<UINT16>();
    const UINT16 rightmost = in.read<UINT16>();
    Point2D center;
    center.read(in, 1);
    // Makes sure that two bytes per index are really there before memory is reserved for a count
    // taken from the data.
    in.requireCount(count, 2, "segment point indexes");
    std::vector<UINT16> indexes(count);
    for (UINT16& index : indexes) {
        index = in.read<UINT16>();
    }
    m_segmentId = id;
    m_numPoints = count;
    m_closestPointIndex = closest;
    m_furthestPointIndex = furthest;
    m_leftmostPointIndex = leftmost;
    m_rightmostPointIndex = rightmost;
    m_centerOfGravity = center;
    m_firstPointIndex = 0;
    m_lastPointIndex = 0;
    m_scan = nullptr;
    m_points = std::move(indexes);
}

std::istream& Segment::read(std::istream& is, UINT32 version)
{
    std::vector<UINT8> bytes(kFixedSerializedSize);
    if (!is.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return is;
    }
    // The count follows the 16-bit id, high byte first, and tells how much more to fetch: bytes
    // 0x01 0x02 mean 258 points and 516 more bytes. A stream that ends early is left failed and
    // the segment unchanged.
    const UINT32 count = (UINT32(bytes[2]) << 8) | bytes[3];
    bytes.resize(kFixedSerializedSize + 2u * count);
    if (!is.read(reinterpret_cast<char*>(bytes.data() + kFixedSerializedSize),
                 static_cast<std::streamsize>(2u * count))) {
        return is;
    }
    BodyReader in(bytes);
    read(in, version);
    return is;
}

// Returns the reason why the segment must not be written, or an empty text if it may. A reader
// takes as many indexes as the count says, so a differing number would shift all fields behind
// them.
std::string Segment::getWriteRefusal() const
{
    UINT32 indexes = 0;
    if (m_scan != nullptr) {
        // The walk over the scan can throw; here that becomes a reason like any other, so the
        // stream writers can fail without an exception.
        try {
            indexes = countVisitedPoints();
        } catch (const std::exception& e) {
            return "segment #" + std::to_string(m_segmentId) + " cannot visit its points: " + e.what();
        }
    } else {
        indexes = static_cast<UINT32>(m_points.size());
    }
    if (indexes != m_numPoints) {
        return "segment #" + std::to_string(m_segmentId) + " counts " + std::to_string(m_numPoints) +
               " points, but " + (m_scan != nullptr ? "visits " : "stores ") + std::to_string(indexes);
    }
    return std::string();
}

void Segment::write(UINT8*& p, UINT32 version) const
{
    assert(version == kVersion);
    (void)version;
    // Asked before the first byte goes out, so a refusal leaves both buffer and pointer untouched.
    const std::string why = getWriteRefusal();
    if (!why.empty()) {
        throw std::logic_error(why);
    }
    memwrite<UINT16>(p, m_segmentId);
    memwrite<UINT16>(p, m_numPoints);
    memwrite<UINT16>(p, m_closestPointIndex);
    memwrite<UINT16>(p, m_furthestPointIndex);
    memwrite<UINT16>(p, m_leftmostPointIndex);
    memwrite<UINT16>(p, m_rightmostPointIndex);
    m_centerOfGravity.write(p, 1);
    if (m_scan != nullptr) {
        for (SegmentIterator it = begin(), last = end(); it != last; ++it) {
            memwrite<UINT16>(p, static_cast<UINT16>(it.getIndex()));
        }
    } else {
        for (UINT16 index : m_points) {
            memwrite<UINT16>(p, index);
        }
    }
}

std::ostream& Segment::write(std::ostream& os, UINT32 version) const
{
    if (!os.good()) {
        return os;
    }
    // Asked here too, so that a refusal sets the failbit; the buffer form called below would throw
    // instead.
    const std::string why = getWriteRefusal();
    if (!why.empty()) {
        VARD_TRACE(TLError) << "Segment cannot be written: " << why << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    std::vector<UINT8> bytes(getSerializedSize());
    UINT8* p = bytes.data();
    write(p, version);
    os.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return os;
}

// --- SegmentList ---------------------------------------------------------------------------------

SegmentList::SegmentList(const SegmentList& other) : Timestamped<std::vector<Segment>>(), SerializableMembuf(other)
{
    copyFrom(other);
}

SegmentList& SegmentList::operator=(const SegmentList& other)
{
    copyFrom(other);
    return *this;
}

// Copies the segments as detached index lists. All that can fail happens before this list changes,
// and timestamp and scan number are saved first, so assigning a list to itself keeps its content
// but detaches it.
void SegmentList::copyFrom(const SegmentList& other)
{
    if (other.m_scan != nullptr) {
        VARD_TRACE(TLDebug) << "Watch out: A SegmentList is being copied, but you should do this only if the result "
                               "doesn't have the scan pointer anymore. Segment of scan#"
                            << other.m_scanNumber << " with size()=" << other.size() << std::endl;
    }
    std::vector<Segment> copies(other.size());
    for (std::size_t i = 0; i < other.size(); ++i) {
        copies[i].copyWithoutScan(other[i]);
    }
    const ptime timestamp = other.getTimestamp();
    const UINT32 scanNumber = other.m_scanNumber;
    // The cast assigns the vector part alone; the other members are set one by one below.
    static_cast<std::vector<Segment>&>(*this) = std::move(copies);
    setTimestamp(timestamp);
    m_scan = nullptr;
    m_scanNumber = scanNumber;
}

// Records the scan without touching segments or labels, and works on const lists since adoptScan
// calls it from const methods. A scan that is too large only gives a warning here, while
// extractFromScan refuses it.
void SegmentList::attach(const Scan* scan) const
{
    m_scan = scan;
    if (scan->getNumPoints() > kMaxPointIndex) {
        VARD_TRACE(TLWarning) << "Watch out: The scan #" << scan->getScanNumber() << " has more than 2^16 points ("
                              << scan->getNumPoints() << ") but SegmentList supports only scans with fewer points!"
                              << std::endl;
    }
    if (empty()) {
        m_scanNumber = scan->getScanNumber();
    }
}

void SegmentList::adoptScan() const
{
    // A list filled segment by segment may never have been given a scan itself; it then takes the
    // one of its first segment.
    if (m_scan == nullptr && !empty() && front().getScan() != nullptr) {
        attach(front().getScan());
    }
}

void SegmentList::setScan(const Scan* scan)
{
    assert(m_scan == nullptr || empty());
    if (scan == nullptr) {
        throw std::invalid_argument("SegmentList::setScan called with NULL argument, but this is not allowed.");
    }
    // The number comes from a recording: a list of another scan is refused
    // like any list that does not fit, before a point is labelled.
    if (!empty() && m_scanNumber != 0 && m_scanNumber != scan->getScanNumber()) {
        throw exception::OutOfBoundsException("SegmentList of scan#" + std::to_string(m_scanNumber) +
                                              " cannot be attached to scan#" +
                                              std::to_string(scan->getScanNumber()));
    }
    attach(scan);
    for (Segment& segment : *this) {
        segment.setScan(scan);
    }
    // A later segment may have taken points of an earlier one.
    for (const Segment& segment : *this) {
        // Each segment was right when it was attached, but later labels overwrite earlier ones. If
        // segment 1 lists points 4 and 5 and segment 2 lists 5 and 6, point 5 ends up with label
        // 2, and segment 1 is rejected only in this second pass.
        segment.verifyAttached();
    }
}

const Scan* SegmentList::getScan() const
{
    adoptScan();
    return m_scan;
}

UINT32 SegmentList::getScanNumber() const
{
    adoptScan();
    return m_scanNumber;
}

SegmentList SegmentList::extractFromScan(const Scan& scan)
{
    SegmentList list;
    if (scan.getNumPoints() > kMaxPointIndex) {
        VARD_TRACE(TLError) << "Watch out: The scan #" << scan.getScanNumber() << " has more than 2^16 points ("
                            << scan.getNumPoints()
                            << ") but SegmentList::extractFromScan supports only scans with fewer points! Returning "
                               "an empty SegmentList."
                            << std::endl;
        return list;
    }
    list.attach(&scan);
    list.setTimestamp(scan.getMidTimestamp());
    // Maps a segment id to its position in the list, so segments stand in the order in which their
    // ids first appear. Valid points labelled 7, none, 3, 7 give segment 7 with points 0 and 3,
    // then segment 3 with point 2.
    std::unordered_map<UINT16, std::size_t> slotOfId;
    for (UINT32 i = 0; i < scan.getNumPoints(); ++i) {
        const ScanPoint& p = scan.getPoint(i);
        if (!p.isValid() || p.getSegmentId() == ScanPoint::kNoSegment) {
            continue;
        }
        const auto [slot, isNew] = slotOfId.try_emplace(p.getSegmentId(), list.size());
        if (isNew) {
            Segment& segment = list.emplace_back(&scan);
            segment.setSegmentId(p.getSegmentId());
        }
        // Looked up by position each time, because emplace_back can move the segments and make a
        // kept reference invalid.
        list[slot->second].insertPoint(i);
    }
    // An invalid point left with its label inside a segment's index range
    // would still be visited by the segment: it is unlabelled, so that count,
    // iteration, boxes and the written indexes agree.
    for (UINT32 i = 0; i < scan.getNumPoints(); ++i) {
        const ScanPoint& p = scan.getPoint(i);
        if (p.isValid() || p.getSegmentId() == ScanPoint::kNoSegment) {
            continue;
        }
        const auto slot = slotOfId.find(p.getSegmentId());
        if (slot != slotOfId.end()) {
            const Segment& segment = list[slot->second];
            // The ends of the range are valid points already, and labels outside it are not
            // visited, so only invalid points strictly between them matter.
            if (i > segment.getFirstPointIndex() && i < segment.getLastPointIndex()) {
                labelPoint(scan, i, ScanPoint::kNoSegment);
            }
        }
    }
    for (Segment& segment : list) {
        // Has to wait until the invalid points are unlabelled; otherwise they would enter the sums
        // and the extremes.
        segment.calculateAllPoints();
    }
    return list;
}

// --- SegmentList: wire form ----------------------------------------------------------------------

UINT32 SegmentList::getSerializedSize() const
{
    // Added up in 64 bits and capped at 0xFFFFFFFF, so a huge list can't wrap to a small size.
    // Empty segments are left out, as in writeBody.
    UINT64 size = kListFixedSize;
    for (const Segment& segment : *this) {
        if (!segment.isEmpty()) {
            size += segment.getSerializedSize();
        }
    }
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINT32>(size);
}

std::ostream& SegmentList::write(std::ostream& os) const
{
    if (os.fail()) {
        return os;
    }
    adoptScan();
    // All segments are checked before anything reaches the stream. A refusal found later, inside
    // writeBody, would be an exception.
    std::size_t written = 0;
    for (const Segment& segment : *this) {
        if (segment.isEmpty()) {
            continue;
        }
        ++written;
        const std::string why = segment.getWriteRefusal();
        if (!why.empty()) {
            VARD_TRACE(TLError) << "SegmentList of scan#" << m_scanNumber << " cannot be written: " << why
                                << std::endl;
            os.setstate(std::ios::failbit);
            return os;
        }
    }
    if (written > kMaxPointIndex) {
        VARD_TRACE(TLError) << "SegmentList of scan#" << m_scanNumber << " cannot be written: it holds " << written
                            << " segments with points, at most 65535 fit its count" << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    return SerializableMembuf::write(os);
}

void SegmentList::writeBody(UINT8*& p) const
{
    adoptScan();
    NTPTime::writeNTP64(p, getTimestamp());
    // Empty segments are not written, so the count must leave them out too: a list of three with
    // one empty is read back as two.
    UINT32 count = 0;
    for (const Segment& segment : *this) {
        count += segment.isEmpty() ? 0u : 1u;
    }
    if (count > kMaxPointIndex) {
        throw std::length_error("SegmentList: more than 65535 segments with points");
    }
    memwrite<UINT16>(p, static_cast<UINT16>(count));
    for (const Segment& segment : *this) {
        if (!segment.isEmpty()) {
            segment.write(p, Segment::kVersion);
        }
    }
    memwrite<UINT32>(p, m_scanNumber);
}

// Reads three layouts: 0x2213 has timestamp, segments and scan number, 0x2212 lacks the timestamp,
// and 0x2210 lacks the scan number as well. A field the layout lacks keeps the value the list had.
// The segments arrive detached and need setScan.
void SegmentList::readBody(BodyReader& in, const UmboDataHeader& header)
{
    // Half a list must not be taken for a whole one: the segments go first.
    clear();
    m_scan = nullptr;
    const UINT16 type = header.getDataType();
    if (type != kTypeCurrent && type != kTypeObsolete2 && type != kTypeObsolete1) {
        throw exception::FormatException("SegmentList cannot read data type " + hex(type, 4, true));
    }
    ptime timestamp = getTimestamp();
    if (type == kTypeCurrent) {
        timestamp = NTPTime::readNTP64(in);
    }
    const UINT16 count = in.read<UINT16>();
    // Even a segment without points takes the fixed size, so a count too large for the remaining
    // bytes is rejected before the vector is created.
    in.requireCount(count, Segment::kFixedSerializedSize, "segments");
    std::vector<Segment> segments(count);
    for (Segment& segment : segments) {
        segment.read(in, Segment::kVersion);
    }
    UINT32 scanNumber = m_scanNumber;
    if (type != kTypeObsolete1) {
        scanNumber = in.read<UINT32>();
    }
    // Reached only when every field was read; an exception before this leaves an empty list with
    // its old timestamp and scan number.
    static_cast<std::vector<Segment>&>(*this) = std::move(segments);
    setTimestamp(timestamp);
    m_scanNumber = scanNumber;
}

std::istream& SegmentList::read(std::istream& is, const UmboDataHeader& header)
{
    // The stream can be failed although readBody filled the list, so its own clearing at the start
    // is not enough.
    SerializableMembuf::read(is, header);
    if (is.fail()) {
        // Also a body with bytes left over after its last field.
        clear();
        m_scan = nullptr;
    }
    return is;
}

std::string SegmentList::getInfo() const
{
    std::ostringstream os;
    os << Serializable::getInfo() << "CorrespondingScanNumber: " << getScanNumber() << " "
       << "NumberOfSegments: " << size() << " ";
    return os.str();
}

} // namespace vard::research
