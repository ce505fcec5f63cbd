// A 3D point cloud with the scan-level attributes of the scan it was made
// from: message DataTypePointXYZCloud (0x2300). Body, big-endian:
//     NTP64 start time (the start time stamp's UTC), UINT32 scan duration in
//     microseconds, NTP64 sync time, UINT32 scan flags, UINT16 scan number,
//     UINT16 number m of scanner information records, UINT32 number n of
//     points, the m records in their 0x2209 layout, the n points (23 bytes
//     each, PointXYZIf).
//
// The class is a template over the scan type, which belongs to the scan data;
// the system's cloud is
//     using PointXYZCloud = BasicPointXYZCloud<Scan>;
// What it needs of the scan: the nested type Attributes (the scan-level
// attribute block, copied as a whole), getAttributes(), setAttributes(),
// size(), operator[] (const and non-const) and resize(UINT32, const
// ScanPoint&). Of the attribute block: get/setStartTimestamp and
// get/setEndTimestamp (DeviceSpecificTime), get/setSyncTimestamp (ptime),
// get/setFlags (UINT32), get/setScanNumber (UINT16) and getScannerInfos()
// (const and non-const, the bounded record list). Of a scanner information
// record: getSerializedSize(UINT16 dataType) const, write(BYTE*&, UINT16
// dataType) const and read(BodyReader&, UINT16 dataType).
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/PointXYZIf.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace vard::research {

namespace detail {
// The scan duration in whole microseconds; throws
// exception::OutOfBoundsException unless both times are set, the end lies
// after the start and the duration fits 32 bits.
UINT32 pointCloudScanDuration(const ptime& start, const ptime& end);
// The scan-level attribute block holds at most 255 scanner information records.
inline constexpr std::size_t kMaxCloudScannerInfos = 255;
} // namespace detail

template <class ScanT>
class BasicPointXYZCloud : public SerializableMembuf
{
public:
    using Scan = ScanT;
    using Attributes = typename ScanT::Attributes;
    using PointList = std::vector<PointXYZIf>;

    static constexpr std::size_t kFixedSize = 32;

    BasicPointXYZCloud() = default;
    BasicPointXYZCloud(const BasicPointXYZCloud&) = default;
    BasicPointXYZCloud& operator=(const BasicPointXYZCloud&) = default;
    ~BasicPointXYZCloud() override = default;

    // The scan's attribute block and one point per scan point, in order.
    void fromScan(const ScanT& scan)
    {
        m_attributes = scan.getAttributes();
        m_points.resize(scan.size());
        for (UINT32 i = 0; i < m_points.size(); ++i) {
            m_points[i].fromScanPoint(scan[i]);
        }
    }

    // The scan gets the cloud's attribute block and one scan point per point;
    // scan points that existed keep the attributes a cloud point does not carry.
    void toScan(ScanT& scan, bool updatePolar) const
    {
        using ScanPoint = std::remove_cvref_t<decltype(scan[0])>;
        scan.setAttributes(m_attributes);
        scan.resize(static_cast<UINT32>(m_points.size()), ScanPoint());
        for (UINT32 i = 0; i < m_points.size(); ++i) {
            m_points[i].toScanPoint(scan[i], updatePolar);
        }
    }

    void addPoint(const PointXYZIf& p) { m_points.push_back(p); }
    const PointList& getPoints() const { return m_points; }
    const Attributes& getAttributes() const { return m_attributes; }
    Attributes& getAttributes() { return m_attributes; }

    DataType getDataType() const override { return DataTypePointXYZCloud; }
    UINT32 getSerializedSize() const override
    {
        std::size_t size = kFixedSize + PointXYZIf::getSerializedSize() * m_points.size();
        for (const auto& info : m_attributes.getScannerInfos()) {
            size += static_cast<std::size_t>(info.getSerializedSize(DataTypeScanPointList));
        }
        return static_cast<UINT32>(size);
    }

protected:
    // Fields the layout does not carry keep their values; the time stamps
    // come back without device clock values. More than 255 records throw
    // std::length_error before any record is read; counts the body cannot
    // hold are refused before anything is sized for them.
    void readBody(BodyReader& in, const UmboDataHeader& /*header*/) override
    {
        const ptime start = NTPTime::readNTP64(in);
        const UINT32 durationUs = in.read<UINT32>();
        const ptime sync = NTPTime::readNTP64(in);
        const UINT32 flags = in.read<UINT32>();
        const UINT16 scanNumber = in.read<UINT16>();
        const UINT16 numInfos = in.read<UINT16>();
        const UINT32 numPoints = in.read<UINT32>();
        if (numInfos > detail::kMaxCloudScannerInfos) {
            throw std::length_error("A point cloud cannot hold " + std::to_string(numInfos) +
                                    " scanner information records (at most 255)");
        }
        in.requireCount(numInfos, 1, "scanner information records");
        in.requireCount(numPoints, PointXYZIf::getSerializedSize(), "cloud points");

        Attributes attributes = m_attributes;
        const time_duration unset(boost::posix_time::not_a_date_time);
        attributes.setStartTimestamp(DeviceSpecificTime(unset, start));
        attributes.setEndTimestamp(DeviceSpecificTime(unset, start + boost::posix_time::microseconds(durationUs)));
        attributes.setSyncTimestamp(sync);
        attributes.setFlags(flags);
        attributes.setScanNumber(scanNumber);
        auto& infos = attributes.getScannerInfos();
        infos.resize(numInfos);
        for (auto& info : infos) {
            info.read(in, DataTypeScanPointList);
        }
        in.requireCount(numPoints, PointXYZIf::getSerializedSize(), "cloud points");
        PointList points(numPoints);
        for (PointXYZIf& p : points) {
            p.read(in);
        }
        m_attributes = attributes;
        m_points.swap(points);
    }

    // Throws exception::OutOfBoundsException, before any byte is written,
    // when the time stamps give no valid scan duration.
    void writeBody(UINT8*& p) const override
    {
        const ptime start = m_attributes.getStartTimestamp().getEquivalentUTC();
        const ptime end = m_attributes.getEndTimestamp().getEquivalentUTC();
        const UINT32 durationUs = detail::pointCloudScanDuration(start, end);
        const auto& infos = m_attributes.getScannerInfos();
        NTPTime::writeNTP64(p, start);
        memwrite<UINT32>(p, durationUs);
        NTPTime::writeNTP64(p, m_attributes.getSyncTimestamp());
        memwrite<UINT32>(p, static_cast<UINT32>(m_attributes.getFlags()));
        memwrite<UINT16>(p, static_cast<UINT16>(m_attributes.getScanNumber()));
        memwrite<UINT16>(p, static_cast<UINT16>(infos.size()));
        memwrite<UINT32>(p, static_cast<UINT32>(m_points.size()));
        for (const auto& info : infos) {
            info.write(p, DataTypeScanPointList);
        }
        for (const PointXYZIf& point : m_points) {
            point.write(p);
        }
    }

private:
    PointList m_points;
    Attributes m_attributes;
};

// The cloud of the system's scans.
using PointXYZCloud = BasicPointXYZCloud<Scan>;

} // namespace vard::research
