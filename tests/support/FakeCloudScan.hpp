// Stand-ins for a scan with its attribute block and scanner information
// records, for testing the point cloud that is a template over the scan type.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/runtime/MaxSizeAllocator.hpp"
#include "research/runtime/Time.hpp"

#include "support/FakeScan.hpp"

#include <string>
#include <vector>

namespace testsupport {

// A record whose size depends on a text field, like the 0x2209 scanner
// information: UINT8 device ID, UINT16 scan number, then an 8-bit-length text.
struct FakeScannerInfo
{
    vard::research::UINT8 deviceId = 0;
    vard::research::UINT16 scanNumber = 0;
    std::string name;
    // Set by read() alone; it is not serialized, counted in the size or compared, and tells a test
    // which data type was passed down.
    vard::research::UINT16 lastDataType = 0;

    // Must agree with write(): one byte device ID, two bytes scan number and one length byte make
    // the 4, so the name "abc" gives 7.
    vard::research::UINT32 getSerializedSize(vard::research::UINT16 /*dataType*/) const
    {
        return static_cast<vard::research::UINT32>(4 + name.size());
    }
    void write(vard::research::BYTE*& p, vard::research::UINT16 /*dataType*/) const
    {
        vard::research::memwrite<vard::research::UINT8>(p, deviceId);
        vard::research::memwrite<vard::research::UINT16>(p, scanNumber);
        vard::research::memwriteString8(p, name);
    }
    // Takes the fields in the order in which write() puts them; a change to one needs the same
    // change in the other and in getSerializedSize().
    void read(vard::research::BodyReader& in, vard::research::UINT16 dataType)
    {
        deviceId = in.read<vard::research::UINT8>();
        scanNumber = in.read<vard::research::UINT16>();
        name = in.readString8();
        lastDataType = dataType;
    }
    // Leaves out lastDataType, so a record that was read back still equals the one that was
    // written.
    bool operator==(const FakeScannerInfo& o) const
    {
        return deviceId == o.deviceId && scanNumber == o.scanNumber && name == o.name;
    }
};

using FakeScannerInfos = std::vector<FakeScannerInfo, vard::research::MaxSizeAllocator<FakeScannerInfo, 255>>;

// Holds plain public fields that a test can set directly, with accessors beside them for code that
// is templated over the scan type. startAngle and midTimestamp have no accessor and are reached as
// fields only.
struct FakeScanAttributes
{
    vard::research::DeviceSpecificTime startTimestamp;
    vard::research::DeviceSpecificTime endTimestamp;
    vard::research::ptime midTimestamp;
    vard::research::ptime syncTimestamp;
    float startAngle = 0.5f; // carried by scans, not by the cloud's bytes
    vard::research::UINT32 flags = 0;
    // Wider than the accessors: until a number is set, getScanNumber() returns the low half,
    // 0xFFFF.
    vard::research::UINT32 scanNumber = 0xFFFFFFFF;
    vard::research::UINT8 deviceId = 0;
    FakeScannerInfos scannerInfos;

    const vard::research::DeviceSpecificTime& getStartTimestamp() const { return startTimestamp; }
    void setStartTimestamp(const vard::research::DeviceSpecificTime& t) { startTimestamp = t; }
    const vard::research::DeviceSpecificTime& getEndTimestamp() const { return endTimestamp; }
    void setEndTimestamp(const vard::research::DeviceSpecificTime& t) { endTimestamp = t; }
    const vard::research::ptime& getSyncTimestamp() const { return syncTimestamp; }
    void setSyncTimestamp(const vard::research::ptime& t) { syncTimestamp = t; }
    vard::research::UINT32 getFlags() const { return flags; }
    void setFlags(vard::research::UINT32 f) { flags = f; }
    // Keeps the low 16 bits only, so a field value of 0x12345 is returned as 0x2345.
    vard::research::UINT16 getScanNumber() const { return static_cast<vard::research::UINT16>(scanNumber); }
    // The upper 16 bits of the field become zero, which also replaces the 0xFFFFFFFF default
    // completely.
    void setScanNumber(vard::research::UINT16 n) { scanNumber = n; }
    const FakeScannerInfos& getScannerInfos() const { return scannerInfos; }
    FakeScannerInfos& getScannerInfos() { return scannerInfos; }
};

// Pairs one attribute block with a list of points. The Attributes alias lets a template name the
// block's type without knowing this class.
class FakeCloudScan
{
public:
    using Attributes = FakeScanAttributes;

    const Attributes& getAttributes() const { return m_attributes; }
    void setAttributes(const Attributes& a) { m_attributes = a; }
    // Gives a test the block itself to edit in place, where setAttributes() replaces it as a
    // whole.
    Attributes& attributes() { return m_attributes; }

    vard::research::UINT32 size() const { return static_cast<vard::research::UINT32>(m_points.size()); }
    // The index is not checked; it must be below size().
    const FakeScanPoint& operator[](vard::research::UINT32 i) const { return m_points[i]; }
    FakeScanPoint& operator[](vard::research::UINT32 i) { return m_points[i]; }
    // Growing appends copies of fill; shrinking drops points from the end, and the points that
    // remain keep their values.
    void resize(vard::research::UINT32 n, const FakeScanPoint& fill) { m_points.resize(n, fill); }
    // May move the storage, so references obtained from operator[] must not be kept across this
    // call.
    void addPoint(const FakeScanPoint& p) { m_points.push_back(p); }

private:
    Attributes m_attributes;
    std::vector<FakeScanPoint> m_points;
};

} // namespace testsupport
