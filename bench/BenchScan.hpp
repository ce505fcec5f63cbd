// The scan the benchmarks work on: one scanner, typical point content,
// reproducible from a fixed seed.
#pragma once

#include "research/Laserscanner.hpp"
#include "research/Scan.hpp"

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

} // namespace benchscan
