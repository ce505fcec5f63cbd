// Segments: groups of scan points of one scan that belong together (one
// object's outline, one wall), and the message that carries all segments of
// one scan (DataTypeSegmentList, 0x2213; 0x2212 and 0x2210 are still read).
//
// A segment exists in two forms. Attached, it refers to its scan and stores
// no point indexes: its points are the scan points between its first and last
// point index that carry its segment identifier. Detached (read or copied),
// it has no scan and stores the indexes of its points. Geometry is available
// only in the attached form.
//
// Point indexes are 16 bits wide, so segments exist only for scans of fewer
// than 65536 points. Neither a segment nor a list owns its scan; the scan
// must outlive every attached segment and list. Attaching and inserting label
// the scan's points with the segment identifier, although the scan is held
// as const: the scan is the segments' shared store of membership.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Box2D.hpp"
#include "research/messages/DataType.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/data/SegmentIterator.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Timestamped.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class Scan;
class ScanPoint;

class Segment
{
public:
    static constexpr UINT32 kVersion = 1;
    // The 16 fixed bytes of the wire form; each point index adds 2.
    static constexpr std::size_t kFixedSerializedSize = 16;

    Segment() = default;
    explicit Segment(const Scan* scan) : m_scan(scan) {}
    Segment(const Segment&) = default;
    Segment& operator=(const Segment&) = default;

    // Makes this segment a detached copy of the other: identifier, count,
    // extreme indexes and centre, and the indexes of its points.
    void copyWithoutScan(const Segment& other);

    UINT16 getSegmentId() const { return m_segmentId; }
    // Changes only the field; the points keep their labels.
    void setSegmentId(UINT16 id) { m_segmentId = id; }
    const Scan* getScan() const { return m_scan; }
    UINT32 getNumPoints() const { return m_numPoints; }
    UINT32 size() const { return m_numPoints; }
    bool isEmpty() const { return m_numPoints == 0; }
    bool empty() const { return isEmpty(); }
    const Point2D& getCenterOfGravity() const { return m_centerOfGravity; }
    UINT16 getFirstPointIndex() const { return m_firstPointIndex; }
    UINT16 getLastPointIndex() const { return m_lastPointIndex; }
    UINT16 getClosestPointIndex() const { return m_closestPointIndex; }
    UINT16 getFurthestPointIndex() const { return m_furthestPointIndex; }
    UINT16 getLeftmostPointIndex() const { return m_leftmostPointIndex; }
    UINT16 getRightmostPointIndex() const { return m_rightmostPointIndex; }
    // The stored indexes of the detached form (empty when attached).
    const std::vector<UINT16>& getPointIndexes() const { return m_points; }

    // The scan's point at a scan index. std::invalid_argument without a scan
    // or for an empty segment, std::out_of_range beyond the scan.
    const ScanPoint& getPoint(UINT32 index) const;
    // The points at the first and last point index.
    const ScanPoint& front() const;
    const ScanPoint& back() const;
    // The points at the stored extreme indexes: smallest x, largest x,
    // largest y, smallest y.
    const ScanPoint& getClosestPoint() const { return getPoint(m_closestPointIndex); }
    const ScanPoint& getFurthestPoint() const { return getPoint(m_furthestPointIndex); }
    const ScanPoint& getLeftmostPoint() const { return getPoint(m_leftmostPointIndex); }
    const ScanPoint& getRightmostPoint() const { return getPoint(m_rightmostPointIndex); }

    // From the first point index to the last plus one (the first for an
    // empty segment).
    SegmentIterator begin() const;
    SegmentIterator end() const;

    // Attached form. Labels the scan's point at index with this segment's
    // identifier and counts it; the extreme indexes and the centre wait for
    // calculateAllPoints(). std::invalid_argument without a scan,
    // std::out_of_range for an index beyond the scan.
    void insertPoint(UINT32 index);
    // Moves a point from another segment of the same scan into this one.
    void insertPoint(UINT32 index, Segment& from);
    // Attached form. Takes a point of this segment out of it; its label
    // becomes "no segment", so iteration no longer visits it. A point that is
    // not in the segment changes nothing. std::invalid_argument without a
    // scan.
    void removePoint(UINT32 index);
    // Attached form. The extreme indexes and the centre of gravity from the
    // points' current x and y. std::invalid_argument without a scan.
    void calculateAllPoints();

    // Attaches a detached segment: its stored indexes below the scan's point
    // count are inserted, then the derived values are checked. A null scan
    // throws std::invalid_argument. Stored indexes that do not make a
    // consistent segment of this scan (beyond it, repeated, or disagreeing
    // with the scan's labels) throw exception::OutOfBoundsException; the
    // segment then keeps the scan pointer and its stored indexes.
    void setScan(const Scan* scan);

    // ((closest.x + furthest.x) / 2, (leftmost.y + rightmost.y) / 2).
    // exception::OutOfBoundsException for an empty segment.
    Point2D getCenterOfGeometry() const;
    // The axis-parallel box from the extreme points, rotation 0.
    // exception::OutOfBoundsException for an empty segment.
    Box2D getBoundingBox() const;
    // The smallest box of that rotation around the points.
    // exception::OutOfBoundsException for an empty segment.
    Box2D getOrientatedBoundingBox(float orientation) const;

    // Version 1 (the only one), big-endian: identifier, count, the closest,
    // furthest, leftmost and rightmost point indexes (UINT16 each), the
    // centre of gravity as Point2D version 1, then count UINT16 point indexes.
    // Reading yields the detached form; a short body throws
    // exception::TruncatedDataException with the segment unchanged, a short
    // stream fails it the same way.
    void read(BodyReader& in, UINT32 version);
    std::istream& read(std::istream& is, UINT32 version);
    // The attached form writes the indexes its iteration visits, the detached
    // one those it stores. When these are not exactly the count nothing is
    // written: std::logic_error at a pointer (which the caller provides
    // getSerializedSize() bytes at), a failed stream with an Error trace.
    void write(UINT8*& p, UINT32 version) const;
    std::ostream& write(std::ostream& os, UINT32 version) const;
    UINT32 getSerializedSize() const { return static_cast<UINT32>(kFixedSerializedSize + 2u * m_numPoints); }
    // Why write() would refuse; empty when it can write.
    std::string getWriteRefusal() const;

private:
    friend class SegmentList;

    // insertPoint without the check of the detached form.
    void addPoint(UINT32 index);
    // The indexes the attached form visits.
    std::vector<UINT16> collectPointIndexes() const;
    UINT32 countVisitedPoints() const;
    void verifyAttached() const;
    [[noreturn]] void throwInconsistent(const std::string& what) const;

    UINT16 m_segmentId = 0;
    UINT16 m_numPoints = 0;
    UINT16 m_closestPointIndex = 0;
    UINT16 m_furthestPointIndex = 0;
    UINT16 m_leftmostPointIndex = 0;
    UINT16 m_rightmostPointIndex = 0;
    Point2D m_centerOfGravity;
    UINT16 m_firstPointIndex = 0;
    UINT16 m_lastPointIndex = 0;
    const Scan* m_scan = nullptr;
    std::vector<UINT16> m_points;
};

// All segments of one scan, with the scan's number and the scan's mid time.
class SegmentList : public Timestamped<std::vector<Segment>>, public SerializableMembuf
{
public:
    SegmentList() = default;
    // Copies are detached: no scan, a detached copy of each segment (and a
    // Debug trace line when the source is attached).
    SegmentList(const SegmentList& other);
    SegmentList& operator=(const SegmentList& other);
    // Moves keep the attachment.
    SegmentList(SegmentList&&) = default;
    SegmentList& operator=(SegmentList&&) = default;
    ~SegmentList() override = default;

    // Attaches the list and every segment to the scan (labelling its
    // points). An empty list takes the scan's number. The first segment that
    // does not fit the scan stops it with its exception
    // (exception::OutOfBoundsException); callers drop such a list. Segments
    // that claim the same points fail the same way.
    void setScan(const Scan* scan);
    // Both adopt the scan of the first segment when the list has none.
    const Scan* getScan() const;
    UINT32 getScanNumber() const;

    // Segments of the valid points of a scan of fewer than 65536 points, in
    // the order in which their identifiers first occur, attached and with
    // their derived values; an empty list without a scan (and an Error
    // trace) for a larger scan. An invalid point that carries the label of a
    // segment inside the segment's index range loses the label, since the
    // segment would visit it otherwise.
    static SegmentList extractFromScan(const Scan& scan);

    // Writes form 0x2213 with the non-empty segments only. A segment that
    // cannot be written fails the stream with an Error trace before any byte.
    std::ostream& write(std::ostream& os) const override;
    // Replaces the list from the body the header announces; a body that does
    // not read exactly fails the stream with an Error trace and leaves no
    // segments.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    using SerializableMembuf::read;
    using SerializableMembuf::write;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeSegmentList; }
    // "... CorrespondingScanNumber: <n> NumberOfSegments: <n> "
    std::string getInfo() const override;

protected:
    // Forms 0x2213, 0x2212 and 0x2210; the list is detached and the segments
    // read are detached. A damaged body throws and leaves no segments; the
    // timestamp and scan number then keep their values.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    void copyFrom(const SegmentList& other);
    void attach(const Scan* scan) const;
    void adoptScan() const;

    // Adopted on demand by the const accessors and the writer.
    mutable const Scan* m_scan = nullptr;
    mutable UINT32 m_scanNumber = 0;
};

} // namespace vard::research
