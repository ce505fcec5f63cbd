/*
 * Decodes a full K47 telegram into a reused record and derives four kinds of message from it,
 * publishing each on the bus as soon as it is complete. The geometry check comes before anything
 * is published, so a rejected telegram leaves only traces and its dump. Scan times come from the
 * telegram's own clock through the time filter, and the time read back from the scan then stamps
 * the vehicle state, the statistics and the measurement list. Scan, scanner information and list
 * are members that are overwritten by each telegram, which is why calls must not overlap.
 */
#include "research/devices/K47FullDecoder.hpp"

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/ScannerType.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <utility>

namespace vard::research::devices {

namespace {

constexpr float kK47FullPi = 3.14159265358979323846f;
constexpr double kK47FullResolutionDeg = 0.25;
constexpr double kK47FullScanFrequency = 8.0;
// One revolution over 1440 points at 8 Hz: 1/11520 s from point to point.
constexpr double kK47FullPointsPerSecond = 11520.0;
// Half a scan, in microseconds: the device times are the telegram's
// timestamp minus and plus this, truncated to whole milliseconds.
constexpr INT64 kK47FullHalfScanUs = 62500;
constexpr UINT32 kK47FullMinimumDistance = 15; // mm; records up to this give no point

double k47Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

} // namespace

#define K47_TRACE(level) ::vard::research::TraceBuf((level), m_traceFile, "", __LINE__)

// Sets what stays the same for all telegrams: scanner type, frequency, resolution, mounting
// position and list names. Angles, times, scan number and device ID are filled in for each
// telegram.
K47FullDecoder::K47FullDecoder(MessagePublisher& bus, std::string traceFile, UtcClock clock)
    : K47Decoder(bus, std::move(traceFile)),
      m_timeFilter(kFilterGain, kFilterMaxDeviationMs, std::move(clock)),
      m_scan(kScanReserve)
{
    m_dump.reserve(1024);
    m_directions.reserve(k47::kPointCount);
    m_scannerInfo.setScannerType(research::detail::TypeVardPLT71);
    m_scannerInfo.setScanFrequency(static_cast<float>(kK47FullScanFrequency));
    ScannerInfo::ResolutionMap resolution;
    resolution.emplace_back(0.0f, static_cast<float>(k47Radians(kK47FullResolutionDeg)));
    m_scannerInfo.setResolutionMap(resolution);
    m_scannerInfo.setMountingPosition(MountingPosition(0, 0, 0, 0, 0, 0));
    m_list.setGroupName("K47ECU");
    m_list.setListName("K47ECU");
}

void K47FullDecoder::readAndDecodeMessage(const UINT8* data, UINT16 length)
{
    using boost::posix_time::microseconds;
    using boost::posix_time::milliseconds;

    // D1: the fields.
    K47_TRACE(TLNote) << "Reached readAndDecodeMessage() with message length: " << length << std::endl;
    m_record.read(data, length);
    const K47FullTelegram& t = m_record;

    // D2 and D3: the dump, in one write, and continuity.
    m_dump.clear();
    t.appendDump(m_dump);
    // Has to run before m_lastCounter is overwritten, which happens both on the drop path and at
    // the end.
    reportFields(length, k47::kFullLength, m_dump, t.message_counter);

    // D4: geometry.
    const float startDeg = static_cast<float>(t.scan_start_angle) / 1000.0f;
    const float startRad = startDeg * kK47FullPi / 180.0f;
    const double resolutionRad = k47Radians(kK47FullResolutionDeg);
    // The last point lies 1439 steps of 0.25 degrees, or 359.75 degrees, after the first. The
    // double value is kept for the time per point; the scanner information gets the float.
    const double endRadWide = static_cast<double>(startRad) + (k47::kPointCount - 1) * resolutionRad;
    const float endRad = static_cast<float>(endRadWide);
    // The end angle sets the upper limit in practice: a start of 180 degrees ends at 539.75 and
    // passes, while 180.25 ends at 540 and is dropped. Negative starts are accepted down to -180
    // degrees.
    if (!(startRad >= -kK47FullPi && startRad < 2.0f * kK47FullPi && endRad < 3.0f * kK47FullPi)) {
        K47_TRACE(TLWarning) << "K47 telegram " << t.message_counter << " dropped: its scan start angle of "
                             << t.scan_start_angle << " (1/1000 degree) puts the scan outside 0 to 540 degrees."
                             << std::endl;
        ++m_dropped;
        // The dropped telegram still counts as received, so the next one does not raise a gap
        // warning. m_count and m_previousScanTime stay as they were, so the next interval spans
        // the dropped telegram.
        m_lastCounter = t.message_counter;
        return;
    }
    // The start angle cancels out: the span plus one step is 1440 times 0.25 degrees, a full turn.
    // The first factor is therefore 1 apart from rounding, and the result is 1/11520 s, about 86.8
    // microseconds.
    const double timePerPoint =
        (2.0 * std::numbers::pi / (endRadWide - startRad + resolutionRad)) * (1.0 / kK47FullPointsPerSecond);

    // D5: the points.
    const UINT8 deviceId = m_deviceId;
    m_scan.clear();
    for (UINT32 i = 0; i < k47::kPointCount; ++i) {
        const UINT32 distance = t.point_distance[i];
        // A record of 15 mm is left out and one of 16 mm becomes a point at 0.016 m. The scan can
        // therefore hold fewer points than the telegram has records.
        if (distance <= kK47FullMinimumDistance) {
            continue;
        }
        ScanPoint& point = m_scan.addNewPoint();
        // Angle and time offset follow from the record index i, not from the number of points
        // added, so left-out records do not shift the points after them.
        const float angleDeg = static_cast<float>(i) * 0.25f + startDeg;
        point.setPolarInPlane(static_cast<float>(distance) * 0.001f, m_directions.get(i, angleDeg * kK47FullPi / 180.0f));
        point.setEchoWidth(static_cast<float>(t.point_echo[i]) / 4096.0f);
        point.setChannel(0);
        point.setSubchannel(0);
        // Truncated to whole microseconds; the small margin keeps exact
        // multiples (point 36: 3125 us) from falling one below.
        const auto offsetUs = static_cast<INT64>(std::floor(i * timePerPoint * 1e6 + 1e-6));
        // Counted from the scan start: point 1 gets 86 microseconds and the last one, 1439, gets
        // 124913.
        point.setTimeOffset(microseconds(offsetUs));
        point.setDeviceID(deviceId);
    }

    // D6: times, truncated toward zero to whole milliseconds.
    const INT64 stampUs = static_cast<INT64>(t.timestamp) * 1000;
    // A timestamp of 1000 ms gives 937 ms for the start and 1062 ms for the end. Below 63 ms the
    // start is zero or negative and rounds up towards zero: 20 ms gives -42 and 82, a span of 124
    // ms instead of 125.
    const time_duration deviceStart = milliseconds((stampUs - kK47FullHalfScanUs) / 1000);
    const time_duration deviceEnd = milliseconds((stampUs + kK47FullHalfScanUs) / 1000);
    // The filter takes in this telegram before it is asked for either UTC time, so start and end
    // are both converted with the same, updated state.
    m_timeFilter.update(deviceEnd, "");
    const ptime utcStart = m_timeFilter.getEquivalentUTC(deviceStart);
    const ptime utcEnd = m_timeFilter.getEquivalentUTC(deviceEnd);
    m_scan.setStartTimestamp(DeviceSpecificTime(deviceStart, utcStart));
    m_scan.setEndTimestamp(DeviceSpecificTime(deviceEnd, utcEnd));
    // Keeps the low 16 bits, so the scan number returns to 0 at counter 65536. The gap check works
    // on the full counter instead.
    const UINT16 scanNumber = static_cast<UINT16>(t.message_counter & 0xFFFF);
    m_scan.setScanNumber(scanNumber);
    // Read back only after both timestamps are set, as the scan's time depends on them.
    const ptime scanTime = m_scan.getTimestamp();

    // D7: the vehicle state, published first.
    m_vehicleState = VehicleStateBasic(deviceId, scanNumber);
    // Dividing by a floating-point number keeps the fraction that an integer division would cut
    // off: 1500 becomes 1.5.
    m_vehicleState.setX(t.sensor_x / 1000.0);
    m_vehicleState.setY(t.sensor_y / 1000.0);
    m_vehicleState.setZ(t.sensors_height / 1000.0);
    m_vehicleState.setCourseAngle(static_cast<float>(k47Radians(t.sensor_h / 100.0)));
    m_vehicleState.setTimestamp(scanTime);
    m_vehicleState.setSteeringAngle(static_cast<float>(k47Radians(t.steering_angle / 100.0)));
    const double vx = t.v_x_sensor / 1000.0;
    const double vy = t.v_y_sensor / 1000.0;
    // Speed is the length of the velocity vector, so the direction of travel is lost: 3000 and
    // -4000 give 5.0.
    m_vehicleState.setVelocity(static_cast<float>(std::sqrt(vx * vx + vy * vy)));
    m_vehicleState.setYawRate(static_cast<float>(k47Radians(t.omega / 100.0)));
    m_bus.notifyMessageHandlers(m_vehicleState, deviceId);

    // D8.
    K47_TRACE(TLDebug) << m_vehicleState.toString() << std::endl;
    K47_TRACE(TLDebug) << "Timestamp assigned to scan: " << scanTime << ", counter was " << t.timestamp << std::endl;

    // D9: interval statistics from the second telegram on.
    if (m_count != 0) {
        // m_count is raised only further down, so here it equals the number of intervals so far.
        // At the third telegram it is 2, which is the right divisor for the average of two
        // intervals.
        const double interval = static_cast<double>((scanTime - m_previousScanTime).total_microseconds()) / 1000000.0;
        m_minimum = std::min(m_minimum, interval);
        m_maximum = std::max(m_maximum, interval);
        m_sum += interval;
        std::ostringstream text;
        text << "Min: " << m_minimum << "s, avg: " << m_sum / static_cast<double>(m_count) << "s, max: " << m_maximum
             << "s." << std::endl;
        m_bus.notifyMessageHandlers(LogMsg(text.str(), TLDebug), deviceId);
    }
    ++m_count;
    m_previousScanTime = scanTime;

    // D10: scanner information, then the scan.
    m_scannerInfo.setStartAngle(startRad);
    m_scannerInfo.setEndAngle(endRad);
    m_scannerInfo.setTimestamps(utcStart, utcEnd);
    m_scannerInfo.setDeviceTimestamps(utcStart, utcEnd);
    m_scannerInfo.setScanNumber(scanNumber);
    m_scannerInfo.setDeviceID(deviceId);
    // The scan takes a vector, so the single entry is replaced here once all its fields are set.
    m_scannerInfos.assign(1, m_scannerInfo);
    m_scan.setScannerInfos(m_scannerInfos);
    m_bus.notifyMessageHandlers(m_scan, deviceId);

    // D11 to D14: the measurement list.
    const UINT32 nanoseconds = static_cast<UINT32>(t.agv_millisecs) * 1000000u; // wraps as the unit's does
    const ptime wallClock = NTPTime(t.agv_epoch_time, nanoseconds).toPtime();
    m_list.clear();
    // Copies the raw bytes as received. The smaller of the two lengths is used, so a
    // message_length above the frame length can't make the copy read past the frame.
    m_list.add(Measurement::BLOB, std::string(reinterpret_cast<const char*>(data), std::min<UINT32>(t.message_length, length)));
    m_list.add(Measurement::Altitude, t.sensors_height / 1000.0);
    m_list.add(Measurement::SystemCountScan, t.timestamp);
    m_list.add(Measurement::ScanNumber, scanNumber);
    m_list.add(Measurement::NTPSeconds, t.agv_epoch_time);
    m_list.add(Measurement::NTPMilliseconds, t.agv_millisecs);
    m_list.add(Measurement::DateAndTime, research::to_iso_string(wallClock));
    K47_TRACE(TLDebug) << "NTP time received from K47 ECU: " << wallClock << std::endl;
    m_list.setDeviceID(deviceId);
    // Pairs the telegram's unshifted timestamp with the scan time, whereas the scan's own device
    // times lie half a scan before and after it.
    m_list.setTimestamp(DeviceSpecificTime(milliseconds(static_cast<INT64>(t.timestamp)), scanTime));
    K47_TRACE(TLDebug) << "Signalling MeasurementList..." << std::endl;
    m_bus.notifyMessageHandlers(m_list, deviceId);

    // D15.
    m_lastCounter = t.message_counter;
}

#undef K47_TRACE

} // namespace vard::research::devices
