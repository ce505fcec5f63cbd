// One scan of one scanner, or of several scanners fused into one: its points,
// one scanner information record per scanner (two for an 8-layer scanner, one
// per mirror side) and the scan-level attributes.
//
// Seven body forms exist; the current one is DataTypeScanPointList (0x2209),
// the six older ones are still read. A process-wide serialization version
// (setVersion, default 7) selects the form written.
//
// Bodies are decoded through a reader bounded by the body size of the
// message header: counts and record sizes are checked against the bytes left
// before anything is reserved, and a short or damaged body fails the read
// with an Error trace; the scan is then empty.
//
// Segments refer to the points of a scan by their index in the point list and
// through the points' segment identifiers; the scan itself knows nothing of
// them.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class Scan : public SerializableMembuf
{
public:
    using PointList = std::vector<ScanPoint>;
    using iterator = PointList::iterator;
    using const_iterator = PointList::const_iterator;

    // Bits of the scan flags; the same values serve as the scan flags of each
    // ScannerInfo. Other bits travel unchanged.
    enum ScanFlags : UINT32 {
        FlagGroundLabeled = 0x001,
        FlagDirtLabeled = 0x002,
        FlagRainLabeled = 0x004,
        FlagCoverageLabeled = 0x008,
        FlagBackgroundLabeled = 0x010,
        FlagReflectorLabeled = 0x020,
        FlagUpsideDown = 0x100,
        FlagFusion = 0x200,
        FlagRearMirrorSide = 0x400,
        FlagVehicleCoordinates = 0x800
    };

    static constexpr UINT32 kDefaultVersion = 7;
    static constexpr UINT32 kDefaultNumPointsToReserve = 5280;

    // The scan-level attributes. Start and end scan angle, scanner status,
    // device ID and scanner type are copies of scanner information (the old
    // fields), derived whenever the record list is set or read.
    class Attributes
    {
    public:
        Attributes();
        Attributes(const Attributes&) = default;
        Attributes& operator=(const Attributes&) = default;
        Attributes(Attributes&&) = default;
        Attributes& operator=(Attributes&&) = default;
        void copy(const Attributes& other) { *this = other; }
        // Back to the defaults; the record list is emptied.
        void clear();

        const DeviceSpecificTime& getStartTimestamp() const { return m_startTimestamp; }
        const DeviceSpecificTime& getEndTimestamp() const { return m_endTimestamp; }
        // Both setters recompute the mid timestamp; the ptime forms store the
        // host time with the device time not set.
        void setStartTimestamp(const DeviceSpecificTime& t);
        void setStartTimestamp(const ptime& t);
        void setEndTimestamp(const DeviceSpecificTime& t);
        void setEndTimestamp(const ptime& t);
        // Start host time + (end - start) / 2, truncated to whole
        // microseconds; unset when either host time is unset.
        void calculateMidTimestamp();
        const ptime& getMidTimestamp() const { return m_midTimestamp; }
        const ptime& getSyncTimestamp() const { return m_syncTimestamp; }
        void setSyncTimestamp(const ptime& t) { m_syncTimestamp = t; }

        float getStartScanAngle() const { return m_startScanAngle; }
        void setStartScanAngle(float radians) { m_startScanAngle = radians; }
        float getEndScanAngle() const { return m_endScanAngle; }
        void setEndScanAngle(float radians) { m_endScanAngle = radians; }
        UINT32 getScannerStatus() const { return m_scannerStatus; }
        void setScannerStatus(UINT32 status) { m_scannerStatus = status; }
        UINT32 getFlags() const { return m_flags; }
        void setFlags(UINT32 flags) { m_flags = flags; }
        // Set and returned in 16 bits; the two oldest forms carry all 32.
        UINT16 getScanNumber() const { return static_cast<UINT16>(m_scanNumber); }
        void setScanNumber(UINT16 number) { m_scanNumber = number; }
        UINT32 getScanNumber32() const { return m_scanNumber; }
        void setScanNumber32(UINT32 number) { m_scanNumber = number; }
        UINT8 getDeviceID() const { return m_deviceId; }
        void setDeviceID(UINT8 id) { m_deviceId = id; }
        UINT8 getScannerType() const { return m_scannerType; }
        void setScannerType(UINT8 type) { m_scannerType = type; }

        const ScannerInfoVector& getScannerInfos() const { return m_scannerInfos; }
        ScannerInfoVector& getScannerInfos() { return m_scannerInfos; }

        // Scan number, flags, the four timestamps and the record lists; when
        // both lists are empty also the old fields (angles equal or NaN in
        // both). No tolerance.
        bool operator==(const Attributes& other) const;
        bool operator!=(const Attributes& other) const { return !(*this == other); }

    private:
        DeviceSpecificTime m_startTimestamp;
        DeviceSpecificTime m_endTimestamp;
        ptime m_midTimestamp;
        ptime m_syncTimestamp;
        float m_startScanAngle;
        float m_endScanAngle;
        UINT32 m_scannerStatus = 0;
        UINT32 m_flags = 0;
        UINT32 m_scanNumber = 0xFFFFFFFF;
        UINT8 m_deviceId = 0;
        UINT8 m_scannerType = 0;
        ScannerInfoVector m_scannerInfos;
    };

    explicit Scan(UINT32 numPointsToReserve = kDefaultNumPointsToReserve);
    // Copies keep at least the other scan's point capacity, so that a scan
    // reused for a stream of scans does not grow again.
    Scan(const Scan& other);
    Scan& operator=(const Scan& other);
    Scan(Scan&& other) noexcept;
    Scan& operator=(Scan&& other) noexcept;
    ~Scan() override = default;
    void copy(const Scan& other) { *this = other; }
    // Default attributes, no points (the capacity stays).
    void clear();

    // --- points ----------------------------------------------------------------
    UINT32 getNumPoints() const { return static_cast<UINT32>(m_points.size()); }
    UINT32 size() const { return getNumPoints(); }
    bool empty() const { return m_points.empty(); }
    UINT32 capacity() const { return static_cast<UINT32>(m_points.capacity()); }
    void reserve(UINT32 n) { m_points.reserve(n); }
    void resize(UINT32 n, const ScanPoint& fill = ScanPoint())
    {
        preparePolar();
        m_points.resize(n, fill);
    }
    // Appends a default point.
    ScanPoint& addNewPoint()
    {
        preparePolar();
        return m_points.emplace_back();
    }
    // For a producer that gave every point its x, y and z only: the polar
    // views are computed from them when any point is first reached, as after
    // reading, and not at all for a scan that is only forwarded or written.
    void deferPolar()
    {
        if (!m_points.empty()) {
            m_polarState.store(PolarPending, std::memory_order_relaxed);
        }
    }
    // i must be below the number of points.
    const ScanPoint& getPoint(UINT32 i) const { return points()[i]; }
    ScanPoint& getPoint(UINT32 i) { return points()[i]; }
    const ScanPoint& operator[](UINT32 i) const { return points()[i]; }
    ScanPoint& operator[](UINT32 i) { return points()[i]; }
    iterator begin() { return points().begin(); }
    iterator end() { return points().end(); }
    const_iterator begin() const { return points().begin(); }
    const_iterator end() const { return points().end(); }
    iterator getPointListBegin() { return points().begin(); }
    iterator getPointListEnd() { return points().end(); }
    const_iterator getPointListBegin() const { return points().begin(); }
    const_iterator getPointListEnd() const { return points().end(); }
    const PointList& getPointList() const { return points(); }
    PointList& getPointList() { return points(); }

    // --- attributes --------------------------------------------------------------
    const Attributes& getAttributes() const { return m_attr; }
    void setAttributes(const Attributes& attributes);
    UINT16 getScanNumber() const { return m_attr.getScanNumber(); }
    void setScanNumber(UINT16 number) { m_attr.setScanNumber(number); }
    UINT8 getDeviceID() const { return m_attr.getDeviceID(); }
    UINT8 getScannerType() const { return m_attr.getScannerType(); }
    UINT32 getScannerStatus() const { return m_attr.getScannerStatus(); }
    float getStartScanAngle() const { return m_attr.getStartScanAngle(); }
    float getEndScanAngle() const { return m_attr.getEndScanAngle(); }
    UINT32 getFlags() const { return m_attr.getFlags(); }
    void setFlags(UINT32 flags) { m_attr.setFlags(flags); }
    void setGroundLabeled(bool on = true) { setFlag(FlagGroundLabeled, on); }
    void setDirtLabeled(bool on = true) { setFlag(FlagDirtLabeled, on); }
    void setRainLabeled(bool on = true) { setFlag(FlagRainLabeled, on); }
    void setCoverageLabeled(bool on = true) { setFlag(FlagCoverageLabeled, on); }
    void setBackgroundLabeled(bool on = true) { setFlag(FlagBackgroundLabeled, on); }
    void setReflectorLabeled(bool on = true) { setFlag(FlagReflectorLabeled, on); }
    // Clears the bits of f.
    void clearLabelFlag(ScanFlags f) { setFlag(f, false); }
    bool isFusionScan() const { return (getFlags() & FlagFusion) != 0; }
    bool isVehicleCoordinates() const { return (getFlags() & FlagVehicleCoordinates) != 0; }
    void setVehicleCoordinates(bool on) { setFlag(FlagVehicleCoordinates, on); }

    // --- timestamps --------------------------------------------------------------
    const DeviceSpecificTime& getStartTimestamp() const { return m_attr.getStartTimestamp(); }
    const DeviceSpecificTime& getEndTimestamp() const { return m_attr.getEndTimestamp(); }
    void setStartTimestamp(const DeviceSpecificTime& t) { m_attr.setStartTimestamp(t); }
    void setStartTimestamp(const ptime& t) { m_attr.setStartTimestamp(t); }
    void setEndTimestamp(const DeviceSpecificTime& t) { m_attr.setEndTimestamp(t); }
    void setEndTimestamp(const ptime& t) { m_attr.setEndTimestamp(t); }
    const ptime& getMidTimestamp() const { return m_attr.getMidTimestamp(); }
    const ptime& getSyncTimestamp() const { return m_attr.getSyncTimestamp(); }
    void setSyncTimestamp(const ptime& t) { m_attr.setSyncTimestamp(t); }
    // The scanner's last error and warning register code before this scan
    // (second-generation multi-layer scanners); 0 when none. Not serialized.
    UINT32 getNotificationCode() const { return m_notificationCode; }
    void setNotificationCode(UINT32 code) { m_notificationCode = code; }
    // The mid timestamp: the scan's time in frames and viewers.
    const ptime& getTimestamp() const { return getMidTimestamp(); }
    void calculateMidTimestamp() { m_attr.calculateMidTimestamp(); }

    // --- scanner information -----------------------------------------------------
    const ScannerInfoVector& getScannerInfos() const { return m_attr.getScannerInfos(); }
    // For changes: the cached 8-layer answer becomes stale.
    ScannerInfoVector& getScannerInfos();
    // At most one record per device ID, two for an 8-layer scanner: a list
    // breaking that throws std::logic_error and leaves the scan unchanged.
    // Otherwise the list is replaced and, when not empty, the old fields are
    // derived from it.
    void setScannerInfos(const ScannerInfoVector& infos);

    // Whether two 8-layer records share a device ID (cached until the
    // records change).
    bool contains8Layers() const;
    void updateContains8Layers() const;
    // Whether some record is of an 8-layer scanner type.
    bool contains8LScannerInfo() const;

    // The record a point belongs to: the first record of the point's device
    // ID; in an 8-layer scan channels 4 to 7 go to the record of negative
    // beam tilt, channels 0 to 3 to the one of positive tilt, and a record of
    // tilt 0 takes any channel. Null when none matches.
    const ScannerInfo* getScannerInfoByScanPoint(const ScanPoint& point) const;
    // The first record of that device ID, or null. In an 8-layer scan the
    // device ID does not name one record: std::runtime_error.
    const ScannerInfo* getScannerInfoByDeviceId(UINT8 deviceId) const;

    // --- coordinate frames ---------------------------------------------------------
    // Scanner to vehicle coordinates by each record's mounting position (the
    // first record of a device ID serves all its points). True when the scan
    // ends in vehicle coordinates; false, with a trace line and nothing
    // changed, when it has no records or a point's device has none.
    // updatePolar false leaves the points' polar views stale.
    bool transformToVehicleCoordinatesUnsorted(bool updatePolar);
    // The same with the polar views recomputed, then sort(), whatever the
    // result.
    bool transformToVehicleCoordinates();
    // A converted copy; this scan stays as it is. The result goes to *ok
    // when ok is not null.
    Scan transformCopyToVehicleCoordinates(bool* ok) const;
    // Back to the coordinates of the one scanner; a scan with several
    // records (fused, or 8-layer) cannot be converted.
    bool transformToScannerCoordinatesUnsorted();
    bool transformToScannerCoordinates();
    Scan transformCopyToScannerCoordinates(bool* ok) const;

    // --- ordering and offsets --------------------------------------------------------
    // By decreasing (sort) or increasing (sortAscending) horizontal angle.
    // Points of equal angle keep their order; points whose angle is NaN go
    // last. A point with a stale polar view throws std::runtime_error before
    // any point moves.
    void sort();
    void sortAscending();
    // Every point moved by the point operations of the same names.
    void addCartesianOffset(float dx, float dy, float dz);
    void addPolarOffset(float dDistance, float dHAngle, float dVAngle);

    // --- fusion ----------------------------------------------------------------------
    // Appends the other scan's points and records. An empty scan becomes a
    // copy of the other. Otherwise both must be in vehicle coordinates
    // (std::logic_error), and the joined records must fit the list of 255
    // (std::length_error); either failure leaves this scan unchanged. The
    // time and angle spans are widened, the scan is marked fused; the points
    // are not sorted.
    void addScan(const Scan& other);
    Scan& operator+=(const Scan& other)
    {
        addScan(other);
        return *this;
    }

    // Old-field maintenance. validateOldV2Fields: an empty list gets one
    // default record (with a Warning); one record gives its values to the old
    // fields, several give NaN, NaN, 0, 0, 0. upgradeScannerInfosToV3: an
    // empty list gets one record built from the old fields.
    void validateOldV2Fields();
    void upgradeScannerInfosToV3();

    // --- serialization -----------------------------------------------------------
    // Clears the scan, then reads the body form of the header's data type.
    // Another data type, or a body that does not decode, fails the stream
    // with an Error trace and leaves the scan empty.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // Writes the form of the current version. A scan that form cannot hold
    // (versions 3 to 7: host times unset, duration not above 0 or not below
    // 40 s; versions 1 to 5: more than 65535 points) gets an Error trace and
    // fails the stream before any byte is written.
    std::ostream& write(std::ostream& os) const override;
    using SerializableMembuf::read;
    using SerializableMembuf::write;

    UINT32 getSerializedSize() const override;
    // The identifier of the current version, whatever form was read.
    DataType getDataType() const override;
    std::string getInfo() const override;

    // The process-wide serialization version, 1 to 7.
    static void setVersion(UINT32 version);
    static UINT32 getVersion();
    static DataType versionToDataType(UINT32 version);
    static bool isCompatibleDataType(DataType type);
    static DataTypeFilter getDataTypeFilter();

    // The last regular scan duration read by any reader of the process; it
    // stands in for an irregular one. For tests: reset to 0.
    static time_duration getPreviousRegularScanDuration();
    static void resetPreviousRegularScanDuration();

    // Why the current version cannot write this scan; empty when it can.
    std::string getWriteRefusal() const;

    // In-memory footprint: the object, its points and its records.
    std::size_t getTotalObjectSize() const;

    // Attribute equality and equal point lists.
    bool operator==(const Scan& other) const;
    bool operator!=(const Scan& other) const { return !(*this == other); }

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    // Throws exception::InvalidArgumentException, before writing a byte, when
    // getWriteRefusal() is not empty.
    void writeBody(UINT8*& p) const override;

private:
    // The polar views of a scan that was read (or moved to vehicle
    // coordinates) are filled in from x, y and z in one pass, the first time
    // any point is reached; a scan that is only forwarded or written never
    // computes them. The pass is safe while several threads read one scan.
    enum PolarState : UINT8 {
        PolarReady = 0,   // every point's polar view is what its flag says
        PolarPending = 1, // every point's polar view is still to be computed
        PolarBusy = 2     // one thread fills them in or copies the points
    };
    void preparePolar() const
    {
        if (m_polarState.load(std::memory_order_acquire) != PolarReady) [[unlikely]] {
            fillPolar();
        }
    }
    void fillPolar() const;
    // Holds the points still while they are copied: PolarReady, or
    // PolarPending with this thread holding the scan busy until it calls
    // releasePoints.
    UINT8 holdPointsForCopy() const;
    void releasePoints(UINT8 held) const;
    void copyPointsFrom(const Scan& other);
    const PointList& points() const
    {
        preparePolar();
        return m_points;
    }
    PointList& points()
    {
        preparePolar();
        return m_points;
    }
    void setFlag(UINT32 bits, bool on) { setFlags(on ? (getFlags() | bits) : (getFlags() & ~bits)); }
    // The cached 8-layer answer: a published scan is shared between threads
    // (the recorder and a viewer may size or write it at once), so the
    // answer is one atomic byte, set with release after it was found.
    enum Contains8LayersState : UINT8 { Contains8LayersUnknown = 0, Contains8LayersNo = 1, Contains8LayersYes = 2 };
    // Finds the answer from the records and caches it.
    bool findContains8Layers() const;
    void markContains8LayersStale() { m_contains8Layers.store(Contains8LayersUnknown, std::memory_order_release); }
    // What clear() does, but the points stay, for a reader that fills them
    // again in place.
    void clearAllButPoints();
    // Bit 0x800 in the scan's flags and in those of every record.
    void setVehicleCoordinatesFlags(bool on);
    void readOldForm(BodyReader& in, UINT16 type);
    void readCurrentForms(BodyReader& in, UINT16 type);
    void readPoints(BodyReader& in, UINT32 count, UINT32 pointVersion);
    void writeOldForm(UINT8*& p, UINT32 version) const;
    void writeCurrentForms(UINT8*& p, UINT32 version) const;
    UINT64 serializedSize(UINT32 version) const;

    Attributes m_attr;
    PointList m_points;
    UINT32 m_notificationCode = 0;
    mutable std::atomic<UINT8> m_contains8Layers{Contains8LayersUnknown};
    mutable std::atomic<UINT8> m_polarState{PolarReady};
};

} // namespace vard::research
