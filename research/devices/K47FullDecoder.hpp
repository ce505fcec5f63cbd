// Turns one full K47 telegram into what K47DataListener publishes, in this
// order and with the device's identifier: a VehicleStateBasic with the
// scanner's pose and motion, a statistics LogMsg about the telegram
// intervals (from the second telegram on), a Scan of the navigation scanner
// (1440 points over 360° at 8 Hz, scanner type 84, points of 15 mm or less
// left out) and a MeasurementList with the telegram's counters, its wall-
// clock time and the raw telegram. The unit's clock is mapped to UTC through
// a time-offset filter; each telegram is dumped on the dump output first.
//
// A start angle for which the scanner information's angle ranges do not hold
// (180.25° or more) drops the telegram with a Warning. Decoding reuses its
// records and the scan: no allocation per point. One thread decodes.
#pragma once

#include "research/messages/LogMsg.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/runtime/TimeOffsetFilter.hpp"
#include "research/runtime/Types.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/devices/K47Decoder.hpp"
#include "research/devices/K47Telegram.hpp"
#include "research/devices/BeamDirections.hpp"

#include <string>

namespace vard::research::devices {

class K47FullDecoder : public K47Decoder
{
public:
    static constexpr double kFilterGain = 0.005;
    static constexpr UINT16 kFilterMaxDeviationMs = 3000;
    static constexpr UINT32 kScanReserve = 5280;

    // `traceFile` names the device's source file in the trace lines; the
    // filter reads the host time from `clock` (empty: the host's UTC clock).
    K47FullDecoder(MessagePublisher& bus, std::string traceFile, UtcClock clock = {});

    // Decodes the telegram of `length` bytes at `data` (which begins with
    // "TEST"; framing guarantees 14460 bytes) and publishes its messages.
    void readAndDecodeMessage(const UINT8* data, UINT16 length);

    UINT64 getDecodedCount() const { return m_count; }
    UINT64 getDroppedCount() const { return m_dropped; }

private:
    TimeOffsetFilter m_timeFilter;
    // Interval statistics, in seconds.
    double m_minimum = 1.0;
    double m_maximum = 0.0;
    double m_sum = 0.0;
    UINT64 m_count = 0;
    ptime m_previousScanTime;
    UINT64 m_dropped = 0;

    // Reused for every telegram.
    K47FullTelegram m_record;
    std::string m_dump;
    Scan m_scan;
    BeamDirections m_directions;
    ScannerInfo m_scannerInfo;
    ScannerInfoVector m_scannerInfos;
    VehicleStateBasic m_vehicleState;
    MeasurementList m_list;
};

} // namespace vard::research::devices
