// Recordings for the controller and the main window: one scan per frame,
// stamped at the times given (milliseconds after the first), with a single
// point whose distance ahead grows with the frame (firstDistance + k x step),
// on layer 0, echo 0, device 1. Closed properly, so the recording stores its
// frame index. Extra messages can be put into chosen frames.
#pragma once

#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UMRStreamOut.hpp"

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ShellRecording {
    std::vector<int> timesMs;
    float firstDistance = 10.0f;
    float step = 1.0f;
    // Called after scan k was written, to add messages to frame k.
    std::function<void(vard::research::UMRStreamOut&, int k, const vard::research::ptime& time)> extras;

    static vard::research::ptime startTime()
    {
        return vard::research::ptime(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12));
    }

    static vard::research::Scan makePointScan(vard::research::UINT16 number, float x, float y,
                                              const vard::research::ptime& time)
    {
        using namespace vard::research;
        ScannerInfo info;
        info.setDeviceID(1);
        info.setScannerType(detail::TypeUmboZEL3);
        info.setScanNumber(number);
        info.setTimestamps(time, time + boost::posix_time::milliseconds(10));
        Scan scan(1);
        ScannerInfoVector infos;
        infos.push_back(info);
        scan.setScannerInfos(infos);
        scan.setScanNumber(number);
        scan.setStartTimestamp(time);
        scan.setEndTimestamp(time + boost::posix_time::milliseconds(10));
        ScanPoint& point = scan.addNewPoint();
        point.setCartesian(x, y, 0.0f, true);
        point.setChannel(0);
        point.setSubchannel(0);
        point.setDeviceID(1);
        return scan;
    }

    float distanceOf(int k) const { return firstDistance + step * static_cast<float>(k); }

    bool write(const std::string& fileName) const
    {
        using namespace vard::research;
        UMRStreamOut out(fileName);
        const ptime start = startTime();
        ptime last = start;
        for (std::size_t k = 0; k < timesMs.size(); ++k) {
            last = start + boost::posix_time::milliseconds(timesMs[k]);
            const Scan scan = makePointScan(static_cast<UINT16>(k), distanceOf(static_cast<int>(k)), 0.0f, last);
            if (!out.write(scan, 1, last)) {
                return false;
            }
            if (extras) {
                extras(out, static_cast<int>(k), last);
            }
        }
        return out.close(last + boost::posix_time::milliseconds(1));
    }

    // Byte positions of the scans of a recording, walking its records.
    static std::vector<vard::research::INT64> scanPositions(const std::string& fileName)
    {
        using namespace vard::research;
        std::vector<INT64> positions;
        UMRFileIn in(fileName, false);
        for (const UmboDataHeader* h = in.firstMsg(); h != nullptr && !in.isAtEnd(); h = in.skipMsg(true)) {
            if (Scan::isCompatibleDataType(static_cast<DataType>(h->getDataType()))) {
                positions.push_back(in.getPos());
            }
        }
        return positions;
    }

    // Frame times every `periodMs` milliseconds.
    static std::vector<int> evenTimes(int count, int periodMs)
    {
        std::vector<int> times;
        for (int k = 0; k < count; ++k) {
            times.push_back(k * periodMs);
        }
        return times;
    }
};

} // namespace testsupport
