/*
 * Runs an Opal laser scanner and turns its scan telegrams into Scan objects with points,
 * timestamps and scanner data. The constructor binds the settings, init checks them and brings up
 * the base device, run subscribes to the scan event, and stop unsubscribes while keeping the
 * connection. The scanner's answer to a subscription comes in through processCommand, which passes
 * it to setScanMode in m_scanEventSubscribed. Frames enter at readAndDecodeScan, which either
 * skips them or has decodeScan fill the scan.
 */
#include "research/devices/Opal.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"

#include <algorithm>
#include <cmath>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.1";
// Has to be a macro so that __FILE__ and __LINE__ name the place of the trace call.
#define OPAL_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, kModuleVersion, __LINE__)
} // namespace

// Used to subscribe, to unsubscribe and to recognise the answer in processCommand, so all three
// must keep the same text.
const std::string Opal::EVENTNAME_SUBSCRIBE_SCANS = "LMDscandata";

// The parameters must be defined before fillValuesValidateOrExcept can assign to them. The scan
// frequency is passed on to ScannerInfo as configured, while the angular step of the points comes
// from the telegram.
Opal::Opal(const std::string& typeName, const std::string& objectName, DeviceContext& context,
           const ConfigValues& values)
    : TavirDevice(typeName, objectName, context, kModuleVersion)
{
    using Frequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
    using Angle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
    define<Frequency>("ScanFrequency", m_scanFrequency, "Scan frequency (400-1000 Hz).", "400 Hz");
    define<Angle>("ScanAngleResolution", m_angleResolution, "Scan angle resolution (0.25 - 2 deg.).", "1.0 deg");
    define<Angle>("ScanStartAngle", m_startAngle, "Start angle of the scan.", "-25.0 deg");
    define<Angle>("ScanEndAngle", m_endAngle, "Stop angle of the scan.", "25.0 deg");
    // Number of scans dropped between two decoded ones: 2 decodes one scan in three.
    defineParam<UINT16>("SkipNumScans", m_skipNumScans,
                        "Use this value if the sensro scan frequency is too high and if scans should be skipped.",
                        "0");
    defineVehicleMountingParameters(*this, m_mounting);
    fillValuesValidateOrExcept(values);
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

// stop comes first because unsubscribing needs the open connection. closeConnection then ends the
// reader while the members it decodes into still exist.
Opal::~Opal()
{
    if (isRunning()) {
        stop();
    }
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
    closeConnection();
}

bool Opal::init()
{
    // A second init while the scanner streams: the old connection's reader
    // ends before the settings it decodes with are reset.
    closeConnection();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    m_beVerbose = false;
    m_scanEventSubscribed = false;
    m_receivingScans = false;
    m_skipCounter = 0;
    m_scanAreaWarningShown = false;

    // Normalised before the checks, whose limits lie symmetrically about zero.
    m_startAngle = static_cast<float>(makeAngleValid(m_startAngle));
    m_endAngle = static_cast<float>(makeAngleValid(m_endAngle));
    // The extra 0.01 degree leaves room for float rounding, since the default angles lie exactly
    // on the 25 degree limit.
    const float limit = degToRad(25.01f);
    if (m_startAngle < -limit || m_startAngle > limit) {
        OPAL_TRACE(TLError) << "Scan start angle (" << radToDeg(m_startAngle)
                            << ") is outside the physical limits of the Opal (-25..+25 deg)." << std::endl;
        return false;
    }
    if (m_endAngle < -limit || m_endAngle > limit) {
        OPAL_TRACE(TLError) << "Scan stop angle (" << radToDeg(m_endAngle)
                            << ") is outside the physical limits of the Opal (-25..+25 deg)." << std::endl;
        return false;
    }
    // Written as a negation so that NaN is refused too: it passes both range checks above, because
    // each comparison with it is false.
    if (!(m_endAngle > m_startAngle)) {
        OPAL_TRACE(TLError) << "For the Opal, the scan stop angle (" << radToDeg(m_endAngle)
                            << ") must be greater than the scan start angle (" << radToDeg(m_startAngle) << ")."
                            << std::endl;
        return false;
    }
    // Comes after the checks, so unusable angles fail before the base device is started.
    if (!TavirDevice::init()) {
        return false;
    }
    // The name is read after the base init and compared by prefix, so any text may follow "BRX4".
    const std::string& type = getScannerName();
    if (type.size() <= 3 || type.compare(0, 4, "BRX4") != 0) {
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

// A repeated call succeeds without subscribing again. The status changes to running after the
// scanner has accepted the subscription.
bool Opal::run()
{
    if (isRunning()) {
        OPAL_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }
    if (m_beVerbose) {
        OPAL_TRACE(TLNote) << "Beginning scanner start sequence." << std::endl;
    }
    // A refused subscription is a failed start: the device stays initialised.
    if (!setScanMode()) {
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    if (m_beVerbose) {
        OPAL_TRACE(TLNote) << "Scanner start sequence complete, leaving run()." << std::endl;
    }
    return true;
}

bool Opal::setScanMode()
{
    // Cleared first, so that a true left from an earlier subscription cannot pass for this answer.
    // Both conditions count: the action must succeed and the decoded answer must be positive. The
    // flag has to be tested second, because the answer arrives during the action.
    m_scanEventSubscribed = false;
    if (action_subscribeEvent(EVENTNAME_SUBSCRIBE_SCANS) && m_scanEventSubscribed) {
        return true;
    }
    OPAL_TRACE(TLError) << "setScanMode(): Failed to subscribe to scan data, aborting." << std::endl;
    return false;
}

// Needs a working reader to get the scanner's answer. A refused unsubscription returns false and
// leaves the device running; stopping a stopped device succeeds.
bool Opal::stop()
{
    if (m_beVerbose) {
        OPAL_TRACE(TLNote) << "Stopping Opal device." << std::endl;
    }
    if (!isReaderWorking()) {
        OPAL_TRACE(TLWarning) << "STOP command: Read thread is not working anymore. Falling back to state CONSTRUCTED."
                              << std::endl;
        // With no reader there can be no answer, so nothing is sent. The device counts as stopped,
        // but needs a new init before it is initialised again.
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return true;
    }
    if (isRunning()) {
        if (m_beVerbose) {
            OPAL_TRACE(TLNote) << "Unsubscribing from scans." << std::endl;
        }
        if (!action_unsubscribeEvent(EVENTNAME_SUBSCRIBE_SCANS)) {
            OPAL_TRACE(TLError) << "Failed to unsubscribe from scans." << std::endl;
            return false;
        }
        if (m_beVerbose) {
            OPAL_TRACE(TLNote) << "Unsubscribing was successful." << std::endl;
        }
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        if (m_beVerbose) {
            OPAL_TRACE(TLNote) << "Opal device is now stopped, but still connected." << std::endl;
        }
        return true;
    }
    OPAL_TRACE(TLDebug) << "Duplicate STOP command: " << getLongName() << " has stopped already. Ignoring command."
                        << std::endl;
    return true;
}

// Takes just the TAVIR_EA answer for the scan event. For anything else handled stays false and the
// result is false.
bool Opal::processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name, bool& handled)
{
    handled = false;
    if (command != TAVIR_EA) {
        return false;
    }
    if (name == EVENTNAME_SUBSCRIBE_SCANS) {
        // setScanMode reads the answer: a refused subscription fails run.
        m_scanEventSubscribed = mavoA_decodeEventAnswer(answer);
        handled = true;
        return true;
    }
    if (m_beVerbose) {
        OPAL_TRACE(TLNote) << "Received an unknown EA command: " << name << "." << std::endl;
    }
    return false;
}

krt::ScanTraceSink Opal::scanTraceSink()
{
    // Captures nothing, so the sink does not depend on the lifetime of this object.
    return [](TraceLevel level, const std::string& line) { OPAL_TRACE(level) << line << std::endl; };
}

void Opal::readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan)
{
    // Cleared before the skip test, so a skipped frame leaves an empty scan rather than the
    // previous one.
    scan.clear();
    // With m_skipNumScans at 2, the counter goes 0, 1, 2: two frames return here, and the third is
    // decoded and resets it. At 0 no frame is skipped.
    if (m_skipCounter < m_skipNumScans) {
        ++m_skipCounter;
        return;
    }
    const UINT16 skipped = m_skipCounter;
    m_skipCounter = 0;
    // decodeScan rejects a telegram by throwing krt::ScanRejected, so it is run through the guard.
    krt::decodeScanGuarded(scan, getLongName(), scanTraceSink(),
                           [&] { decodeScan(std::span<const UINT8>(frame, length), scan, skipped); });
}

// Expects a cleared scan, which readAndDecodeScan provides. Points are appended first and the
// scan-wide data follows, so a rejected telegram leaves before either is written.
void Opal::decodeScan(std::span<const UINT8> frame, Scan& scan, UINT16 skipped)
{
    if (m_beVerbose) {
        OPAL_TRACE(TLNote) << "We are decoding a received scan from " << getLongName() << ". Data length is "
                           << frame.size() << " bytes." << std::endl;
    }
    const std::string_view text = mavoa::getTelegramText(frame);
    // The telegram object is reused from scan to scan, so two decodes must not overlap.
    krt::ScanTelegram& t = *m_scanTelegram;
    krt::decodeScanTelegram(text, krt::Model::Opal, t, scanTraceSink());
    // init resets the flag, so this note appears once per initialisation.
    if (!m_receivingScans) {
        m_receivingScans = true;
        OPAL_TRACE(TLNote) << "We are receiving scans from " << getLongName() << "." << std::endl;
    }

    // Channel roles: echo 0 and 1, distance and remission.
    krt::EchoValues echoes[2];
    const UINT8 echoCount = krt::exactEchoValues(t, false, echoes);
    if (echoCount == 0) {
        throw krt::ScanRejected(TLError, "Scan contains no scan data! Aborting decoding and ignoring this scan.");
    }
    const krt::ScanChannel& first = t.channels16[0];
    // Checked after the echo count, which shows that there is data. The code below relies on
    // angles that rise from value to value and on at least one interval between them.
    if (first.step <= 0 || first.count < 2) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " has a step of 0 or below or fewer than 2 values; ignoring this scan.");
    }
    // The telegram counts in 1/10000 degree, and its 90 degrees become 0 here. Example: a start of
    // 650000 gives 65 - 90 = -25 degrees, a step of 10000 gives 1 degree, and 51 values end at -25
    // + 50 = 25 degrees.
    const double alpha0 = degToRad(first.start / 10000.0 - 90.0);
    const double delta = degToRad(first.step / 10000.0);
    const UINT16 n = first.count;
    const double last = makeAngleValid(static_cast<double>(n - 1) * delta + alpha0);
    // Finds the index range that belongs to the configured scan area. appendScanPoints gets that
    // range together with the unclipped alpha0 and delta, so the indices still count from the
    // telegram's first value.
    const krt::ScanAreaClip clip =
        krt::clipToScanArea(alpha0, delta, last, n, m_startAngle, m_endAngle, degToRad(0.5), 1082);
    krt::reportScanAreaClip(clip, m_scanAreaWarningShown, scanTraceSink());

    const UINT8 deviceId = getDeviceID();
    krt::appendScanPoints(scan, echoes, echoCount, clip.start, clip.end, m_beamDirections, alpha0, delta, false,
                          100.0, deviceId);

    // The end is the clock's time at decoding, and the start is reckoned back by 100 microseconds
    // per interval: 51 values give 50 * 100 = 5000 microseconds. All n values count, including
    // those clipped away.
    const ptime end = m_clock ? m_clock() : universalTime();
    const ptime start = end - boost::posix_time::microseconds(static_cast<INT64>(n - 1) * 100);
    scan.setStartTimestamp(DeviceSpecificTime(start.time_of_day(), start));
    scan.setEndTimestamp(DeviceSpecificTime(end.time_of_day(), end));
    scan.setFlags(0);
    scan.setScanNumber(0);

    ScannerInfo info;
    // These are the configured limits, not the angles of the first and last point kept.
    info.setStartAngle(m_startAngle);
    info.setEndAngle(m_endAngle);
    info.setTimestamps(start, end);
    // The same host times are used again, as no time is taken from the telegram here.
    info.setDeviceTimestamps(start, end);
    info.setScanFrequency(m_scanFrequency);
    info.setBeamTilt(0.0f);
    info.setScannerStatus(0);
    info.setScanFlags(0);
    info.setScanNumber(0);
    info.setDeviceID(deviceId);
    info.setScannerType(research::detail::TypeVardOPAL);
    // The telegram's rotation, in degrees, is worked into the pitch: with a configured pitch of 0,
    // a rotation of 0 gives 165 degrees and one of 165 gives 0. The result goes into a local, so
    // m_mounting stays as configured and the correction does not add up over scans.
    const float pitch = static_cast<float>(m_mounting.pitch - degToRad(t.rotation + 15.0) + degToRad(180.0));
    info.setMountingPosition(MountingPosition(m_mounting.yaw, pitch, m_mounting.roll, m_mounting.x,
                                              m_mounting.y, m_mounting.z));
    scan.setScannerInfos(ScannerInfoVector{info});
    if (m_beVerbose) {
        if (m_skipNumScans != 0) {
            OPAL_TRACE(TLDebug) << "New scan from " << getLongName() << " received (after having skipped "
                                << skipped << " Scans)." << std::endl;
        } else {
            OPAL_TRACE(TLDebug) << "New scan from " << getLongName() << " received." << std::endl;
        }
    }
}

#undef OPAL_TRACE

} // namespace vard::research::devices
