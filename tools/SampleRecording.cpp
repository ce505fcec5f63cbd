/*
 * Builds scans purely from their number and point count, then streams them to a recording, so
 * equal arguments give equal scans. The write loop asks for one scan at a time, stores it under
 * its end time and stops at the first failure.
 */
#include "SampleRecording.hpp"

#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/recording/UMRStreamOut.hpp"

#include <cmath>

using namespace vard::research;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDegree = static_cast<float>(kPi / 180.0);
const time_duration kScanPeriod = boost::posix_time::milliseconds(80);
// Half the period, so a scan ends 40 ms before the next one starts.
const time_duration kScanDuration = boost::posix_time::milliseconds(40);

} // namespace

Scan SampleRecording::makeScan(UINT16 number, UINT32 numPoints, const ptime& firstStart)
{
    const ptime start = firstStart + kScanPeriod * number;
    const ptime end = start + kScanDuration;

    ScannerInfo info;
    info.setDeviceID(1);
    info.setScannerType(detail::TypeUmboZEL3);
    info.setScanNumber(number);
    info.setScannerStatus(0x0300);
    info.setStartAngle(50.0f * kDegree);
    info.setEndAngle(-50.0f * kDegree);
    info.setTimestamps(start, end);
    ScannerInfo::ResolutionMap resolutions;
    // The 0.25 degree step must match the point loop: 100 degrees / 0.25 + 1 gives its 401 bins.
    resolutions.emplace_back(50.0f * kDegree, 0.25f * kDegree);
    info.setResolutionMap(resolutions);

    Scan scan(numPoints);
    ScannerInfoVector infos;
    infos.push_back(info);
    scan.setScannerInfos(infos);
    scan.setScanNumber(number);
    scan.setStartTimestamp(start);
    scan.setEndTimestamp(end);

    for (UINT32 i = 0; i < numPoints; ++i) {
        ScanPoint& point = scan.addNewPoint();
        // 401 bins, 12 layer-echo cells each; later passes fill the cells
        // the first left empty.
        const UINT32 bin = i % 401;
        // Point 2005 falls in bin 0 (-50 degrees) and cell 5, hence channel 1, subchannel 1.
        const UINT32 cell = (i / 401) % 12;
        const float angle = (-50.0f + 0.25f * static_cast<float>(bin)) * kDegree;
        // Scatters distances repeatably between 5.00 and 34.99; point 1 gets 5 + 19.19 = 24.19.
        const float distance = 5.0f + 0.01f * static_cast<float>((i * 7919u) % 3000u);
        point.setPolar(distance, angle, 0.0f);
        point.setChannel(static_cast<UINT8>(cell % 4));
        point.setSubchannel(static_cast<UINT8>(cell / 4));
        point.setEchoWidth(1.0f + 0.125f * static_cast<float>(i % 16));
        point.setDeviceID(1);
    }
    return scan;
}

bool SampleRecording::write(const std::string& fileName, UINT32 numScans, UINT32 numPoints)
{
    UMRStreamOut out(fileName);
    const ptime firstStart(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12));
    try {
        for (UINT32 i = 0; i < numScans; ++i) {
            // Numbers from 65536 on would wrap to 0 and repeat start times.
            const Scan scan = makeScan(static_cast<UINT16>(i), numPoints, firstStart);
            if (!out.write(scan, 1, scan.getEndTimestamp().getEquivalentUTC())) {
                return false;
            }
        }
    } catch (...) {
        return false;
    }
    // Closing can fail too, so its result decides success.
    return out.close(firstStart + kScanPeriod * numScans);
}
