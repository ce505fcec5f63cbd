/*
 * Turns a cloud's start and end times into the 32-bit scan duration, refusing unset, equal or
 * reversed times.
 */
#include "research/data/PointXYZCloud.hpp"

#include "research/runtime/Trace.hpp"

namespace vard::research::detail {

UINT32 pointCloudScanDuration(const ptime& start, const ptime& end)
{
    if (start.is_special() || end.is_special()) {
        exception::traceErrorAndThrow<exception::OutOfBoundsException>(
            __FILE__, __LINE__, "A point cloud without valid start and end time stamps cannot be written.");
    }
    const INT64 us = (end - start).total_microseconds();
    // Equal times give 0 and are refused; 4294967295 us, about 71.6 minutes, is the longest
    // duration that survives the cast unchanged.
    if (us <= 0 || us > INT64(0xFFFFFFFF)) {
        exception::traceErrorAndThrow<exception::OutOfBoundsException>(
            __FILE__, __LINE__,
            "A point cloud with a scan duration of " + std::to_string(us) +
                " us cannot be written: it must be positive and below 2^32 us.");
    }
    return static_cast<UINT32>(us);
}

} // namespace vard::research::detail
