// The scan the benchmarks work on: one scanner, typical point content,
// reproducible from a fixed seed.
#pragma once

#include "research/device/Laserscanner.hpp"
#include "research/data/Scan.hpp"

#include <cmath>
#include <random>

namespace benchscan {

inline vard::research::Scan makeScan(vard::research::UINT32 points)
{
    using namespace vard::research;
    Scan scan(points);
    ScannerInfoVector infos(1);
    infos[0].setDeviceID(2);
    infos[0].setScannerType(Laserscanner::TypeUmboZEL3);
    scan.setScannerInfos(infos);
    const ptime start(boost::gregorian::date(2020, 1, 1));
    scan.setStartTimestamp(start);
    scan.setEndTimestamp(start + boost::posix_time::milliseconds(80));
    scan.setScanNumber(17);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> coord(-80.0f, 80.0f);
    for (UINT32 i = 0; i < points; ++i) {
        ScanPoint& p = scan.addNewPoint();
        p.setCartesian(coord(rng), coord(rng), coord(rng) / 20.0f, true);
        p.setEchoWidth(0.5f);
        p.setDeviceID(2);
        p.setChannel(static_cast<UINT8>(i % 4));
        p.setSubchannel(static_cast<UINT8>(i % 3));
        p.setFlags(static_cast<UINT16>(rng()));
        p.setTimeOffset(boost::posix_time::microseconds(i * 15));
    }
    return scan;
}

// The same content in the order a scanner delivers it: each point at an
// angle of its own, from the left end of a 160-degree field to the right,
// the layers taking turns.
inline vard::research::Scan makeScanInScannerOrder(vard::research::UINT32 points)
{
    using namespace vard::research;
    Scan scan = makeScan(points);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> range(1.0f, 80.0f);
    const double first = 80.0 * 3.14159265358979 / 180.0;
    const double step = 2.0 * first / points;
    for (UINT32 i = 0; i < points; ++i) {
        const double a = first - step * i;
        const float d = range(rng);
        const float z = static_cast<float>(static_cast<int>(i % 4) - 2) * 0.05f * d;
        scan[i].setCartesian(static_cast<float>(d * std::cos(a)), static_cast<float>(d * std::sin(a)), z, true);
    }
    return scan;
}

} // namespace benchscan
