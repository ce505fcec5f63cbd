/*
 * Reads the count, unit, step and start angle of a telegram's distances out of its count word and
 * fills a Scan with the resulting polar points. parseToUmboScan compares the count with the data
 * length before anything else, because the later reads rely on it; then it appends the points and
 * finally sets the scan's times, number and scanner info. The helpers keep no state and can be
 * called alone.
 */
#include "research/data/KRT32Scan.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/runtime/Time.hpp"

#include <cmath>

namespace vard::research {

namespace {
constexpr double kKrt32Pi = static_cast<double>(3.1415927f);
constexpr float kKrt32ScanFrequency = 10.0f;
} // namespace

UINT16 KRT32Scan::readUINT16FromBuffer(const UINT8* p)
{
    return static_cast<UINT16>(p[0] | (p[1] << 8));
}

double KRT32Scan::getStepDegrees(UINT16 countWord)
{
    return (countWord & kOneDegreeStepBit) != 0 ? 1.0 : 0.5;
}

double KRT32Scan::getStartDegrees(UINT16 countWord)
{
    if ((countWord & kOneDegreeStepBit) == 0) {
        return -90.0;
    }
    // The table does not rise with the index: 0x2800 has offset bits 1 and gives -89.25, while
    // offset bits 3 give -89.75.
    static constexpr double kStarts[4] = {-90.0, -89.25, -89.5, -89.75};
    return kStarts[(countWord & kStartOffsetMask) >> 11];
}

bool KRT32Scan::fitsLength(UINT16 countWord, UINT16 dataLength)
{
    const unsigned n = getNumValues(countWord);
    // Seven bytes precede the values and the scan number follows them, hence 8 + 2n. For n = 361
    // that is 730 bytes, so L must be at least 726.
    return n <= kMaxValues && 4u + dataLength >= 8u + 2u * n;
}

double KRT32Scan::makeAngleValid(double angle)
{
    // Infinity would come out of the subtraction below as NaN.
    if (!std::isfinite(angle)) {
        return angle;
    }
    const double turn = 2.0 * kKrt32Pi;
    if (angle >= kKrt32Pi || angle < -kKrt32Pi) {
        // The floor counts the whole turns to remove: 3.5 gives floor(1.057) = 1 and becomes about
        // -2.783; -3.5 gives -1 and becomes about 2.783.
        angle -= std::floor((angle + kKrt32Pi) / turn) * turn;
        // Rounding may leave it a hair outside.
        if (angle >= kKrt32Pi) {
            angle -= turn;
        } else if (angle < -kKrt32Pi) {
            angle += turn;
        }
    }
    return angle;
}

bool KRT32Scan::parseToUmboScan(const UINT8* telegram, Scan& scan, UINT8 deviceId) const
{
    const UINT16 dataLength = readUINT16FromBuffer(telegram + 2);
    const UINT16 countWord = readUINT16FromBuffer(telegram + 5);
    if (!fitsLength(countWord, dataLength)) {
        return false;
    }
    const unsigned n = getNumValues(countWord);
    // Metres per count: a raw 1234 is 12.34 m in centimetres and 1.234 m in millimetres.
    const double unit = (countWord & kUnitMask) == 0 ? 0.01 : 0.001;
    const double step = degToRad(getStepDegrees(countWord));
    const double start = degToRad(getStartDegrees(countWord));

    const UINT8* p = telegram + 7;
    for (unsigned i = 0; i < n; ++i, p += 2) {
        const UINT16 raw = readUINT16FromBuffer(p);
        ScanPoint& point = scan.addNewPoint();
        // The angle is computed from i instead of summed up, so rounding errors do not accumulate
        // over the scan.
        point.setPolar(static_cast<float>(raw * unit), static_cast<float>(start + i * step), 0.0f);
        point.setEchoWidth(0.0f);
        point.setFlags(0);
        point.setDeviceID(deviceId);
        point.setChannel(0);
        point.setSubchannel(0);
        point.setTimeOffset(boost::posix_time::time_duration(0, 0, 0));
        point.setSegmentId(0);
    }
    scan.setStartTimestamp(DeviceSpecificTime(boost::posix_time::milliseconds(0)));
    scan.setEndTimestamp(DeviceSpecificTime(boost::posix_time::milliseconds(100)));
    scan.setFlags(0);
    // fitsLength has counted this byte in, so it lies within the telegram's data.
    const UINT8 scanNumber = telegram[7 + 2 * n];
    scan.setScanNumber(scanNumber);

    ScannerInfo info;
    info.setStartAngle(static_cast<float>(start));
    // This lies one step beyond the last point: 361 values at 0.5 degrees from -90 end at 90.5
    // degrees, before wrapping to [-pi, pi).
    info.setEndAngle(static_cast<float>(makeAngleValid(n * step + start)));
    const boost::posix_time::ptime now = universalTime();
    const boost::posix_time::ptime later = now + boost::posix_time::microseconds(100);
    info.setTimestamps(now, later);
    info.setDeviceTimestamps(now, later);
    info.setScanFrequency(kKrt32ScanFrequency);
    info.setBeamTilt(0.0f);
    info.setScanFlags(0);
    info.setScannerStatus(0);
    info.setScanNumber(scanNumber);
    info.setDeviceID(deviceId);
    info.setScannerType(detail::TypeVardKRT32);
    info.setMountingPosition(MountingPosition());
    scan.setScannerInfos(ScannerInfoVector{info});
    return true;
}

} // namespace vard::research
