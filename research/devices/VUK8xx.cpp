/*
 * Drives a laser scanner by text commands and turns its scan telegrams into scans with points,
 * angles and time stamps. Commands go out through krt::exchange, and processCommand takes in the
 * answers, leaving the results in members such as m_scanConfigOk that the configuration steps then
 * read. Scan telegrams come in through readAndDecodeScan, and decodeScan rejects unusable ones by
 * throwing krt::ScanRejected. The angle limits are shared by both paths: the scanner's answer may
 * replace them, and they later clip the points and place the time stamps. Angles are kept in
 * radians with 0 straight ahead, while the wire uses 1/10000 degree shifted by 90 degrees.
 */
#include "research/devices/VUK8xx.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/protocol/TavirCommandText.hpp"

#include <cmath>
#include <optional>

namespace vard::research::devices {

namespace {
constexpr const char* kVukModuleVersion = "1.0.0";
#define VUK8XX_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, kVukModuleVersion, __LINE__)
} // namespace

VUK8xx::VUK8xx(const std::string& typeName, const std::string& objectName, DeviceContext& context,
               const ConfigValues& values)
    : KrtScanner(typeName, objectName, context, kVukModuleVersion),
      m_pulseSource(new LinuxPulseSource(getLinuxPPS()))
{
    using Angle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
    define<Angle>("ScanStartAngle", m_startAngle, "Start angle of the scan.", "-135.0 deg");
    define<Angle>("ScanEndAngle", m_endAngle, "Stop angle of the scan.", "135.0 deg");
    defineParam<UINT16>("SkipNumScans", m_skipNumScans,
                        "Use this value if the sensor scan frequency is too high and if scans should be skipped.",
                        "0");
    defineVehicleMountingParameters(*this, m_mounting);
    defineParam<bool>("ScanData", m_scanData, "Enable or disable scan data reception.", "true");
    defineParam<bool>("BeVerbose", m_beVerbose, "Enable or disable verbose debug output.", "false");
    defineParam<bool>("RemissionValues", m_remissionValues, "Enable remission values.", "false");
    // Comes after the definitions above, so that each parameter is declared with its default
    // before the given values are applied.
    fillValuesValidateOrExcept(values);
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

// The connection is closed here, while the members of this class still exist, because the
// overrides that decode incoming telegrams use them.
VUK8xx::~VUK8xx()
{
    if (isRunning()) {
        stop();
    }
    closeConnection();
}

// A null source restores the default one, so m_pulseSource can be used without a null check. init
// sets the source up, and only if "SyncPulsePort" is given, so a replacement has to be in place
// before init.
void VUK8xx::setPulseSource(std::unique_ptr<PulseSource> source)
{
    m_pulseSource = source ? std::move(source) : std::make_unique<LinuxPulseSource>(getLinuxPPS());
}

// --- Life cycle

bool VUK8xx::init()
{
    resetForInit();
    // Cleared for each init, so that a clipped scan area can be reported anew after a restart.
    m_scanAreaWarningShown = false;

    // Checked before connecting, so a bad configuration fails without any traffic. The bound lies
    // slightly above 135 degrees to leave room for rounding in limits of exactly -135 and 135.
    if (!krt::checkScanArea(m_startAngle, m_endAngle, 135.01f, "VUK8xx", "(-135..+135 deg)", scanTraceSink())) {
        return false;
    }

    const bool connected = TavirDevice::init();
    const std::string& type = getScannerName();
    // The name is known only after the connection is made. A bare "VUK8" has 4 characters and is
    // refused; "VUK840" passes.
    const bool accepted = connected && type.size() > 4 && type.compare(0, 4, "VUK8") == 0;
    if (accepted) {
        VUK8XX_TRACE(TLNote) << "init: Scanner name=" << type << ", Version= " << getScannerVersion() << "."
                             << std::endl;
        setDeviceFirmware(type + "_" + getScannerVersion());
    } else {
        VUK8XX_TRACE(TLNote) << "Rejecting " << type << std::endl;
    }
    if (getParam("SyncPulsePort").isGiven()) {
        m_pulseSource->init(getSyncPulsePort(), false, getName());
    }
    if (accepted) {
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    }
    return accepted;
}

bool VUK8xx::run()
{
    // A failed start sequence is a failed run: the connection is closed and
    // the status set to 1 (endFailedStart), and the device does not claim to
    // measure.
    return krt::runStartSequence(
        *this, [this] { return init(); }, [this] { return setScanMode(); }, nullptr, scanTraceSink());
}

// Runs the start sequence in a fixed order and gives up at the first step that fails, without
// undoing the earlier ones; the caller handles the failed start. Configuration and the start of
// measuring lie between login and logout, and the subscription comes last, so scan events are
// requested only once the scanner is configured and measuring.
bool VUK8xx::setScanMode()
{
    if (m_beVerbose) {
        VUK8XX_TRACE(TLNote) << "Entering setScanMode()." << std::endl;
    }
    if (!action_loginWithLevel(TavirAccessCodes::kLevelAuthorizedClient)) {
        VUK8XX_TRACE(TLError) << "Failed to log in as AuthorizedClient." << std::endl;
        return false;
    }
    if (!action_setScanConfig()) {
        VUK8XX_TRACE(TLError) << "Failed to set scan configuration." << std::endl;
        return false;
    }
    if (!action_startMeasure()) {
        VUK8XX_TRACE(TLError) << "Failed to start measuring." << std::endl;
        return false;
    }
    if (!action_logout()) {
        VUK8XX_TRACE(TLError) << "Failed to log out." << std::endl;
        return false;
    }
    // With "ScanData" off the sequence still succeeds and the scanner measures, but no scan events
    // are requested.
    if (m_scanData && !action_subscribeEvent(EVENTNAME_SUBSCRIBE_SCANS)) {
        VUK8XX_TRACE(TLError) << "Failed to subscribe to scan data." << std::endl;
        return false;
    }
    if (m_beVerbose) {
        VUK8XX_TRACE(TLNote) << "Leaving setScanMode()." << std::endl;
    }
    return true;
}

// Chooses by state. An uninitialised device has nothing to stop; with a dead reader no answer
// could arrive, so the device falls back to uninitialised without sending anything; a running one
// unsubscribes and stays connected. A repeated stop is only traced and counts as success.
bool VUK8xx::stop()
{
    if (getDeviceStatus() == DeviceInfo::DEVICE_NOT_INITIALIZED) {
        return true;
    }
    if (m_beVerbose) {
        VUK8XX_TRACE(TLNote) << "Stopping " << getScannerName() << std::endl;
    }
    if (!isReaderWorking()) {
        VUK8XX_TRACE(TLDebug) << "STOP command: Read thread is not working anymore. Falling back to state CONSTRUCTED."
                              << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return true;
    }
    if (isRunning()) {
        if (m_beVerbose) {
            VUK8XX_TRACE(TLNote) << "Unsubscribing from scans." << std::endl;
        }
        if (!action_unsubscribeEvent(EVENTNAME_SUBSCRIBE_SCANS)) {
            VUK8XX_TRACE(TLError) << "Failed to unsubscribe from scans." << std::endl;
            // The status is left as it was, so the device still counts as running and stop can be
            // tried again.
            return false;
        }
        if (m_beVerbose) {
            VUK8XX_TRACE(TLNote) << "Unsubscribing from scan was successful." << std::endl;
        }
        setDeviceStatus(DeviceInfo::DEVICE_CONNECTED);
        if (m_beVerbose) {
            VUK8XX_TRACE(TLNote) << "VUK8xx device is now stopped, but still connected." << std::endl;
        }
    } else {
        VUK8XX_TRACE(TLDebug) << "Duplicate STOP command: " << getLongName() << " has stopped already. Ignoring command."
                              << std::endl;
    }
    return true;
}

// --- Scan configuration and measuring

bool VUK8xx::action_checkCurrentScanParameters()
{
    TavirCommandText frequency = krt::makeCommand("RN", VARIABLENAME_SCANCONFIG);
    krt::exchange(*this, frequency, TAVIR_RA, VARIABLENAME_SCANCONFIG, getAnswerWait());
    TavirCommandText range = krt::makeCommand("RN", VARIABLENAME_DATAOUTPUTRANGE);
    const bool ok = krt::exchange(*this, range, TAVIR_RA, VARIABLENAME_DATAOUTPUTRANGE, getAnswerWait());
    if (m_beVerbose) {
        VUK8XX_TRACE(TLNote) << (m_scanConfigOk ? "Current scan parameters match the wanted values."
                                                : "Current scan parameters do not match wanted values.")
                             << std::endl;
    }
    return ok;
}

// Decodes the output range and compares it with the wanted angles. Limits that were not given as
// parameters are taken over from the scanner, so afterwards both members hold usable values. In
// read-only mode both limits are taken over even if they were given, since the scanner cannot be
// changed to match them.
void VUK8xx::mavoA_decodeScanConfig(mavoa::TokenCursor* answer)
{
    const UINT8 count = krt::readU8(*answer);
    if (count == 0) {
        VUK8XX_TRACE(TLError) << "We have decoded an invalid number of Range arrays (Is: " << static_cast<int>(count)
                              << ", Expected: >0)" << std::endl;
        m_scanConfigOk = false;
        return;
    }
    // The three values have to be read in this order, as each call moves the cursor on.
    const UINT32 resolution = mavoa::decodeUINT32(answer);
    const INT32 start = mavoa::decodeINT32(answer);
    const INT32 stop = mavoa::decodeINT32(answer);
    m_angleResolution = static_cast<float>(degToRad(resolution / 10000.0));
    // The wire angle is 90 degrees ahead of the one used here: -450000 is -45 degrees and becomes
    // -135, and 2250000 is 225 degrees and becomes 135.
    const double decodedStart = degToRad(start / 10000.0 - 90.0);
    const double decodedStop = degToRad(stop / 10000.0 - 90.0);
    if (isReadOnly()) {
        m_startAngle = static_cast<float>(decodedStart);
        m_endAngle = static_cast<float>(decodedStop);
        m_scanConfigOk = true;
        return;
    }
    m_scanConfigOk = true;
    // Allows for rounding on the wire and in the float members. A wanted -90 degrees accepts an
    // answer of -90.2 but not -90.5.
    const double tolerance = degToRad(0.25);
    if (getParam("ScanStartAngle").isGiven()) {
        if (std::fabs(decodedStart - m_startAngle) > tolerance) {
            m_scanConfigOk = false;
        }
    } else {
        m_startAngle = static_cast<float>(decodedStart);
    }
    if (getParam("ScanEndAngle").isGiven()) {
        if (std::fabs(decodedStop - m_endAngle) > tolerance) {
            m_scanConfigOk = false;
        }
    } else {
        m_endAngle = static_cast<float>(decodedStop);
    }
}

// Brings the scanner to the wanted settings and writes only what differs. The current values have
// to be read first, since the comparison, the rebuilt data output and the resolution that is
// written back all come from the answers.
bool VUK8xx::action_setScanConfig()
{
    if (!action_checkCurrentScanParameters()) {
        return false;
    }
    bool result = true;
    if (m_beVerbose && m_scanConfigOk) {
        VUK8XX_TRACE(TLNote) << "Wanted scan parameters are compatible with current scanner settings, skipping setting "
                                "of new parameters."
                             << std::endl;
    }
    const bool haveConfig =
        readDataOutputConfig("Reading current scan data config failed. Configuration is not updated!");
    // Read-only: nothing is written, whatever the answers said.
    if (isReadOnly()) {
        VUK8XX_TRACE(TLWarning) << "Sensor is in read-only mode. Ignoring action_setScanConfig() with result = true."
                                << std::endl;
        return true;
    }
    if (haveConfig) {
        // Left empty when "RemissionValues" was not given, which keeps "no choice made" apart from
        // an explicit false.
        const std::optional<bool> remission =
            getParam("RemissionValues").isGiven() ? std::optional<bool>(m_remissionValues) : std::nullopt;
        const std::string rebuilt = krt::rebuildDataOutputVuk8xx(m_scanDataConfigAnswer, remission, m_skipNumScans);
        // The rebuilt text is compared with the scanner's own answer, so an unchanged
        // configuration causes no write.
        if (rebuilt != m_scanDataConfigAnswer) {
            m_scanDataConfigAnswer = rebuilt;
            result = writeDataOutputConfig(rebuilt);
        }
    }
    if (!m_scanConfigOk) {
        // Limits that were not given already hold the scanner's values, as does the resolution. If
        // only a start of -90 degrees is wanted and the scanner reports -135 to 135, the range
        // written is -90 to 135.
        const krt::WireScanConfig wire = krt::toWire(0.0f, m_angleResolution, m_startAngle, m_endAngle);
        TavirCommandText range = krt::makeCommand("WN", VARIABLENAME_DATAOUTPUTRANGE);
        krt::appendOutputRange(range, wire);
        result = krt::exchange(*this, range, TAVIR_WA, VARIABLENAME_DATAOUTPUTRANGE, getAnswerWait());
        if (m_beVerbose) {
            VUK8XX_TRACE(TLNote) << (result ? "Setting of output parameters (scan angles) was successful."
                                            : "Failed to set output (scan angles) parameters.")
                                 << std::endl;
        }
    }
    return result;
}

// Status 0 means that the scanner accepted the parameters; other codes are traced and clear
// m_scanConfigOk.
void VUK8xx::mavoA_decodeSetScanConfig(mavoa::TokenCursor* answer)
{
    const UINT8 status = krt::readU8(*answer);
    m_scanConfigOk = status == 0;
    if (!m_scanConfigOk) {
        VUK8XX_TRACE(TLError) << "Scanner reports an error while setting the new scan parameters. code = "
                              << static_cast<int>(status) << std::endl;
    }
}

// Sorts an answer by command type and then by name, and stores its content in members. The return
// value says whether the answer was recognised here, and success whether it was handled; for an
// unknown name both stay false. Method answers other than the scan configuration are passed on to
// processMeasureAnswer, which sets success itself.
bool VUK8xx::processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name,
                            bool& success)
{
    success = false;
    if (command == TAVIR_RA) {
        if (name == VARIABLENAME_SCANCONFIG) {
            // The wire carries hundredths: 1500 becomes 15.0.
            m_scanFrequency = static_cast<float>(mavoa::decodeUINT32(answer) / 100.0);
        } else if (name == VARIABLENAME_SCANDATACONFIG) {
            // Kept as raw text, because action_setScanConfig rebuilds the configuration from it
            // and compares the two strings.
            m_scanDataConfigAnswer = std::string(answer->rest());
        } else if (name == VARIABLENAME_DATAOUTPUTRANGE) {
            mavoA_decodeScanConfig(answer);
        } else {
            return false;
        }
        success = true;
        return true;
    }
    if (command == TAVIR_EA) {
        if (name != EVENTNAME_SUBSCRIBE_SCANS) {
            if (m_beVerbose) {
                VUK8XX_TRACE(TLNote) << "Received an unknown EA command: " << name << "." << std::endl;
            }
            return false;
        }
        mavoA_decodeEventAnswer(answer);
        success = true;
        return true;
    }
    if (command == TAVIR_AN) {
        if (name == METHODNAME_SET_SCANCONFIG) {
            mavoA_decodeSetScanConfig(answer);
            success = true;
            return true;
        }
        return processMeasureAnswer(name, answer, success);
    }
    return false;
}

// --- Scan telegrams

krt::ScanTraceSink VUK8xx::scanTraceSink()
{
    return [](TraceLevel level, const std::string& line) { VUK8XX_TRACE(level) << line << std::endl; };
}

// Scans have to be decoded inside the guard, since decodeScan reports an unusable telegram by
// throwing.
void VUK8xx::readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan)
{
    krt::decodeScanGuarded(scan, getLongName(), scanTraceSink(),
                           [&] { decodeScan(std::span<const UINT8>(frame, length), scan); });
}

// Fills m_sensorState from the telegram and from the values last read from the scanner, then
// passes it to the message handlers. The object is a member and is reused for each telegram.
void VUK8xx::publishSensorState(const krt::ScanTelegram& t)
{
    const UINT8 deviceId = getDeviceID();
    m_sensorState.setDeviceID(deviceId);
    SensorStateInfo::StateMap states;
    krt::fillSensorStateBits(m_sensorState, states, t);
    m_sensorState.setStateMap(states);
    MeasurementList list;
    list.setGroupName("SensorState");
    list.setListName("SensorStates");
    list.add(Measurement::DeviceName, getScannerName());
    list.add(Measurement::DeviceVersion, getScannerVersion());
    // This is the frequency from the last scan configuration answer, not the one in the telegram.
    list.add(Measurement::ScanFreq, m_scanFrequency);
    list.add(Measurement::ScanStartAngle, m_startAngle);
    list.add(Measurement::ScanStopAngle, m_endAngle);
    list.add(Measurement::ScanResolution, m_angleResolution);
    list.add(Measurement::SerialNumber, static_cast<unsigned int>(t.serialNumber));
    m_sensorState.setMeasurementList(list);
    m_sensorState.setLastKnownEvalCaseResults(getEvalCaseResults());
    getSerializer().notifyMessageHandlers(m_sensorState, deviceId);
}

// Decodes one telegram in stages: parse, publish the sensor state, find the channels, clip the
// angles, append the points, then compute the time stamps. The order matters, because a later
// stage may throw and the sensor state has to be out by then. The scan's time stamps and scanner
// info are set only after the last check.
void VUK8xx::decodeScan(std::span<const UINT8> frame, Scan& scan)
{
    if (m_beVerbose) {
        VUK8XX_TRACE(TLNote) << "We are decoding a received scan from " << getLongName() << ". Data length is "
                             << frame.size() << " bytes." << std::endl;
    }
    const std::string_view text = mavoa::getTelegramText(frame);
    if (m_beVerbose) {
        VUK8XX_TRACE(TLNote) << "We have to decode " << text << std::endl;
    }
    // The same telegram object is used for each scan, so its content is good only until the next
    // one is decoded.
    krt::ScanTelegram& t = *m_scanTelegram;
    krt::decodeScanTelegram(text, krt::Model::VUK8xx, t, scanTraceSink());
    if (!m_receivingScans) {
        if (m_beVerbose) {
            VUK8XX_TRACE(TLNote) << "We are receiving scans from " << getLongName() << "." << std::endl;
        }
        m_receivingScans = true;
    }
    publishSensorState(t);

    // Channel roles over the slots (16-bit channels first, then 8-bit ones).
    const std::size_t slots = static_cast<std::size_t>(t.channel16Count) + t.channel8Count;
    // -1 marks a channel that the telegram does not contain. Index 0 is the first echo and index 1
    // the second; if a name occurs twice, the later slot wins.
    int distance[2] = {-1, -1};
    int remission[2] = {-1, -1};
    for (std::size_t slot = 0; slot < slots; ++slot) {
        const std::string_view content = t.channels16[slot].content;
        if (content == "DIST1") {
            distance[0] = static_cast<int>(slot);
        } else if (content == "DIST2") {
            distance[1] = static_cast<int>(slot);
        } else if (content == "RSSI1") {
            remission[0] = static_cast<int>(slot);
        } else if (content == "RSSI2") {
            remission[1] = static_cast<int>(slot);
        }
    }
    if (distance[0] < 0 && distance[1] < 0) {
        throw krt::ScanRejected(TLError, "Scan contains no scan data! Aborting decoding and ignoring this scan.");
    }

    // Start, step and count of slot 0 describe the beams of the whole scan; the other channels
    // supply only their values, counts and scales.
    const krt::ScanChannel& first = t.channels16[0];
    // Guards the arithmetic below: a single value would give a duration of 0, and an empty scan
    // area would divide by zero in the time ratio. The negated comparison also catches limits that
    // are not a number.
    if (first.step <= 0 || first.count < 2 || t.scanFrequency == 0 || !(m_endAngle > m_startAngle)) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " has a step of 0 or below, fewer than 2 values or a scan frequency "
                                             "of 0, or the scan area is empty; ignoring this scan.");
    }
    // Same conversion as for the output range: a start of -450000 gives -135 degrees and a step of
    // 5000 gives 0.5 degrees.
    const double alpha0 = degToRad(first.start / 10000.0 - 90.0);
    const double delta = degToRad(first.step / 10000.0);
    const UINT16 n = first.count;
    // n values span n - 1 steps: 541 values at 0.5 degrees from -135 end at 135.
    const double last = normalizeRadians(static_cast<double>(n - 1) * delta + alpha0);
    const krt::ScanAreaClip clip =
        krt::clipToScanArea(alpha0, delta, last, n, m_startAngle, m_endAngle, degToRad(0.5), 1082);
    krt::reportScanAreaClip(clip, m_scanAreaWarningShown, scanTraceSink());

    // A second distance channel makes it two echoes even if the first is absent; echo 0 then keeps
    // its default distance fields.
    const UINT8 echoCount = distance[1] >= 0 ? 2 : 1;
    krt::EchoValues echoes[2];
    for (UINT8 k = 0; k < echoCount; ++k) {
        if (distance[k] >= 0) {
            const krt::ScanChannel& channel = t.channels16[distance[k]];
            echoes[k].distance = t.values16[distance[k]].data();
            echoes[k].distanceCount = channel.count;
            echoes[k].distanceScale = channel.scale;
        }
        if (remission[k] >= 0) {
            echoes[k].remission16 = t.values16[remission[k]].data();
            echoes[k].remissionCount = t.channels16[remission[k]].count;
            // Scales 16-bit remissions down by 256, so 25600 becomes 100.
            echoes[k].remissionFactor = 1.0 / 256.0;
        }
    }
    // The time between two neighbouring beams in seconds; the factor 1e6 below turns it into
    // microseconds.
    const double dt = krt::measurementInterval(t.measurementFrequency);
    const UINT8 deviceId = getDeviceID();
    krt::appendScanPoints(scan, echoes, echoCount, clip.start, clip.end, m_beamDirections, alpha0, delta, false,
                          dt * 1e6, deviceId);

    // Time stamps: the time since start-up stamps the 0 degree beam.
    const time_duration duration = krt::toMicroseconds(static_cast<double>(n - 1) * dt * 1e6);
    if (duration <= time_duration(0, 0, 0)) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " gives a scan duration of 0; ignoring this scan.");
    }
    // The share of the scan that lies before the 0 degree beam. Limits of -135 and 135 give 0.5,
    // so a scan of 27000 microseconds starts 13500 before sync and ends 13500 after it; limits of
    // -45 and 135 give 0.25.
    const double ratio = (0.0 - m_startAngle) / (static_cast<double>(m_endAngle) - m_startAngle);
    const time_duration sync = boost::posix_time::microseconds(static_cast<INT64>(t.timeSinceStartup));
    const time_duration start =
        sync - krt::toMicroseconds(static_cast<double>(duration.total_microseconds()) * ratio);
    const time_duration end = start + duration;
    const time_duration transmission = boost::posix_time::microseconds(static_cast<INT64>(t.timeOfTransmission));

    // A default ptime is not_a_date_time, so a stamp that is never assigned is caught by the
    // is_special check below.
    ptime chosenStart;
    ptime chosenEnd;
    ptime chosenSync;
    bool pulseStamped = false;
    if (m_pulseSource->isAvailable()) {
        // The search window is the time from the 0 degree beam to transmission plus a fifth: 10 ms
        // gives 12000 microseconds.
        const double lookBack = 1.2 * static_cast<double>((transmission - sync).total_microseconds());
        const ptime pulse = krt::nextPulseTimestamp(*m_pulseSource, m_lastPulseTimestamp, lookBack,
                                                    t.scanFrequency, scanTraceSink());
        if (!pulse.is_special()) {
            // The pulse stands for the 0 degree beam. Start and end keep their device-time
            // distance from it, so the scan's duration is unchanged.
            chosenSync = pulse;
            chosenStart = pulse + (start - sync);
            chosenEnd = pulse + (end - sync);
            pulseStamped = true;
        }
    }
    // Updated even when a pulse supplied the stamps, so the filter has followed the device clock
    // when a later scan finds no pulse. Transmission time is used because it is the device time
    // closest to arrival.
    m_timeOffsetFilter.update(transmission, getName());
    const ptime filteredStart = m_timeOffsetFilter.getEquivalentUTC(start);
    const ptime filteredEnd = m_timeOffsetFilter.getEquivalentUTC(end);
    const ptime filteredSync = m_timeOffsetFilter.getEquivalentUTC(sync);
    if (!pulseStamped) {
        chosenStart = filteredStart;
        chosenEnd = filteredEnd;
        chosenSync = filteredSync;
    }
    // The last check that can reject the scan. It covers stamps from either source and also
    // refuses a start that is not before the end.
    if (chosenStart.is_special() || chosenEnd.is_special() || !(chosenStart < chosenEnd)) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " gives no usable time stamps; ignoring this scan.");
    }
    scan.setSyncTimestamp(chosenSync);
    // Start and end carry both the device's own time and the chosen absolute time; sync carries
    // only the absolute one.
    scan.setStartTimestamp(DeviceSpecificTime(start, chosenStart));
    scan.setEndTimestamp(DeviceSpecificTime(end, chosenEnd));
    scan.setFlags(0);
    scan.setScanNumber(t.scanCounter);

    ScannerInfo info;
    info.setStartAngle(m_startAngle);
    info.setEndAngle(m_endAngle);
    // One entry is enough, as the resolution is the same from the start angle onwards.
    info.setResolutionMap(ScannerInfo::ResolutionMap{ScannerInfo::ResolutionPair(m_startAngle, m_angleResolution)});
    info.setTimestamps(chosenStart, chosenEnd);
    // Device time counts from start-up, so it is stored as an offset from the NTP epoch and is not
    // a real date.
    info.setDeviceTimestamps(NTPTime::epoch() + start, NTPTime::epoch() + end);
    krt::setTelegramInfo(info, t, deviceId);
    info.setScannerType(research::detail::TypeVardVUK840);
    info.setMountingPosition(m_mounting.toMountingPosition());
    scan.setScannerInfos(ScannerInfoVector{info});
    if (m_beVerbose) {
        VUK8XX_TRACE(TLDebug) << "New scan from " << getLongName() << " received." << std::endl;
    }
}

#undef VUK8XX_TRACE

} // namespace vard::research::devices
