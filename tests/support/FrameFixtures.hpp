// Messages for frame and frame reader tests: scans with a mounting position
// and writable times, and messages that report another data type than their
// class's current one (old scan and object list forms, a class that does not
// fit its type).
#pragma once

#include "research/messages/DataType.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <ostream>
#include <sstream>
#include <string>

namespace testsupport {

inline boost::posix_time::ptime frameTestStart()
{
    return boost::posix_time::ptime(boost::gregorian::date(2021, 6, 1), boost::posix_time::hours(8));
}

// Scan `number` of scanner `deviceId`, 80 ms long with its middle at `mid`,
// mounted at yaw 90 degrees and (1, 0, 0); its points in scanner coordinates
// lie at the given distances along the scanner's x axis, so in vehicle
// coordinates a point at distance d is at (1, d, 0).
inline vard::research::Scan makeFrameScan(vard::research::UINT16 number, vard::research::UINT8 deviceId,
                                          const boost::posix_time::ptime& mid,
                                          std::initializer_list<float> distances = {2.0f, 3.0f})
{
    using namespace vard::research;
    const ptime start = mid - boost::posix_time::milliseconds(40);
    const ptime end = mid + boost::posix_time::milliseconds(40);
    ScannerInfo info;
    info.setDeviceID(deviceId);
    info.setScanNumber(number);
    info.setStartAngle(1.0f);
    info.setEndAngle(-1.0f);
    info.setScanFrequency(12.5f);
    info.setTimestamps(start, end);
    info.setMountingPosition(MountingPosition(1.5707963f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f));
    ScannerInfoVector infos;
    infos.push_back(info);

    Scan scan(16);
    scan.setScannerInfos(infos);
    scan.setStartTimestamp(start);
    scan.setEndTimestamp(end);
    scan.setScanNumber(number);
    for (float d : distances) {
        ScanPoint& p = scan.addNewPoint();
        p.setCartesian(d, 0.0f, 0.0f, true);
        p.setDeviceID(deviceId);
        p.setValid();
    }
    return scan;
}

// A scan that reports an older form's data type.
class ScanAs : public vard::research::Scan
{
public:
    ScanAs(const vard::research::Scan& scan, vard::research::DataType type) : Scan(scan), m_type(type) {}
    vard::research::DataType getDataType() const override { return m_type; }

private:
    vard::research::DataType m_type;
};

class ObjectListAs : public vard::research::ObjectList
{
public:
    explicit ObjectListAs(vard::research::DataType type) : m_type(type) {}
    vard::research::DataType getDataType() const override { return m_type; }

private:
    vard::research::DataType m_type;
};

// The body bytes of a message as hex, for comparing messages of any class.
inline std::string messageBytes(const vard::research::Serializable& msg)
{
    std::ostringstream os;
    msg.write(os);
    const std::string s = os.str();
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * s.size());
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return os ? out : std::string("<write failed>");
}

} // namespace testsupport
