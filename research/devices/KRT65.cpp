/*
 * Drives a KRT65 scanner over its command protocol and turns its scan telegrams into Scan objects.
 * init connects and identifies the scanner. run then goes through setScanMode, whose actions send
 * requests with krt::exchange, while the answers arrive in processCommand, whose decoders leave
 * results in members for the actions to read. Scans take a separate path through decodeScanFrame
 * into decodeScan. That step uses the angles, scan frequency and sync phase gathered during the
 * start sequence, which is why the scan subscription comes after the configuration. Status changes
 * order the life cycle: run needs a successful init, and stop leaves the device ready for another
 * run.
 */
#include "research/devices/KRT65.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/config/ParamTime.hpp"
#include "research/runtime/StringUtil.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/protocol/TavirCommandText.hpp"

#include <cmath>
#include <functional>
#include <optional>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
// Field requests that may fail in a row before the field list counts as ended.
constexpr UINT32 kKrt65FieldFailureBound = 16;


// A macro and not a function, so that __FILE__ and __LINE__ name the place of the trace statement.
// It is undefined again at the end of the namespace.
#define KRT65_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, kModuleVersion, __LINE__)

// Takes radians, the unit in which the angle members are held, and gives degrees for the messages
// of init.
std::string krt65Degrees(float angle)
{
    return doubleToString(radToDeg(static_cast<double>(angle)), 2);
}
} // namespace

const std::string KRT65::VARIABLENAME_SYNCPHASE = "SYPhase";
const std::string KRT65::VARIABLENAME_OUT6_FUNCTION = "DO6Fnc";
// processCommand compares just this prefix, so one branch there takes the answers to all the
// numbered requests of action_readFields.
const std::string KRT65::VARIABLENAME_FIELD = "field";

KRT65::KRT65(const std::string& typeName, const std::string& objectName, DeviceContext& context,
             const ConfigValues& values)
    : KrtScanner(typeName, objectName, context, kModuleVersion, static_cast<UINT32>(krt::kScanMaxTelegramLength)),
      m_pulseSource(new LinuxPulseSource(getLinuxPPS()))
{
    // Parameters are bound to members here and below, but the configured values arrive only with
    // fillValuesValidateOrExcept. Code that depends on a configured value has to come after that
    // call.
    krt::defineGeometryParameters(*this, geometryMembers(), "-95.0 deg", "95.0 deg",
                                  "Use this value if the sensro scan frequency is too high and if scans should be skipped.");
    defineParam<bool>("BeVerbose", m_beVerbose, "Enable or disable *very* verbose debug output.", "false");
    defineParam<bool>("ScanData", m_scanData, "Enable or disable scan data reception.", "true");
    defineParam<bool>("FieldData", m_fieldData, "Enable or disable protection field data reception.", "false");
    defineParam<bool>("useNTPTimestampFromScan", m_useNTPTimestampFromScan,
                      "Use the sent timestamp from scan telegram for scan timestamp.", "false");
    defineParam<bool>("NTPShouldBeSyncdToLocalClock", m_ntpShouldBeSyncdToLocalClock,
                      "Whether we expect the NTP timestamps in the scan telegrams to be synchronized to the local "
                      "clock of the host computer (calling boost::universal_time().",
                      "true");
    defineParam<time_duration>("maxNTPOffset", m_maxNTPOffset,
                               "Maximal time difference of current local time and NTP time stamp from scan telegram.",
                               "10 s");
    defineParam<bool>("interpreteEncoderDataForKRT65_3D", m_interpretEncoderData3D,
                      "Interpret Encoder block in Scan telegram for KRT65_3D device.", "false");
    defineParam<UINT8>("KRT65_3D_rotationFrequency", m_rotationFrequency3D,
                       "Rotation Frequency of the KRT65_3D actuator.", "7");
    defineParam<std::string>("AcceptedScannerTypes", m_acceptedScannerTypes,
                             "Prefixes of the scanner type texts this driver accepts (separated by blanks or "
                             "commas).",
                             "KRT6");
    fillValuesValidateOrExcept(values);
    // The two sources exclude each other. decodeScan prefers a pulse and would use the telegram
    // time whenever a pulse is missing, so with both active the time stamps could change their
    // source from one scan to the next.
    if (getParam("SyncPulsePort").isGiven() && m_useNTPTimestampFromScan) {
        exception::traceErrorAndThrow<exception::ParameterException>(
            __FILE__, __LINE__,
            "Both timestamping from PPS and from NTP time sent in the scan telegram are activated. Please use only "
            "one!");
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

// stop talks to the scanner, so it has to run before closeConnection.
KRT65::~KRT65()
{
    if (isRunning()) {
        stop();
    }
    closeConnection();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

// A null source brings back the Linux one, so the pointer stays non-null; init and decodeScan use
// it without a check. init hands the port to whichever source is in place at that time, so set
// another source before init.
void KRT65::setPulseSource(std::unique_ptr<PulseSource> source)
{
    m_pulseSource = source ? std::move(source) : std::make_unique<LinuxPulseSource>(getLinuxPPS());
}

// --- Life cycle

bool KRT65::init()
{
    resetForInit();
    // Re-arms two warnings of decodeScan that are otherwise given once, so that each init allows
    // one of each again.
    m_noEchoPulseWarningShown = false;
    m_noQualityWarningShown = false;

    m_startAngle = static_cast<float>(makeAngleValid(m_startAngle));
    m_endAngle = static_cast<float>(makeAngleValid(m_endAngle));
    // Configured angles do not matter in read-only mode, since mavoA_decodeScanConfig replaces
    // them with the scanner's own. The sync phase is set to 0 here because action_setScanConfig
    // returns in this mode before it would read the phase.
    if (isReadOnly()) {
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "Skipping scan angle sanity check because we are in read-only mode." << std::endl;
        }
        m_syncPhase = 0.0;
    } else {
        // The limits lie slightly beyond 95 deg, so that a configured 95.0 deg is not refused
        // because of rounding in float radians.
        if (m_startAngle < degToRad(-95.001f) || m_startAngle > degToRad(95.01f)) {
            KRT65_TRACE(TLError) << "Wanted scan start angle (" << krt65Degrees(m_startAngle)
                                 << " deg) is outside the physical limits of the KRT65 (-95..+95 deg)." << std::endl;
            return false;
        }
        if (m_endAngle < degToRad(-95.01f) || m_endAngle > degToRad(95.01f)) {
            KRT65_TRACE(TLError) << "Scan stop angle (" << krt65Degrees(m_endAngle)
                                 << ") is outside the physical limits of the KRT65 (-95..+95 deg)." << std::endl;
            return false;
        }
        // Written as a negation so that NaN is refused too; it would pass both range checks above,
        // whose comparisons are false for it. Equal angles are refused as well, because decodeScan
        // divides by the difference of the two.
        if (!(m_endAngle > m_startAngle)) {
            KRT65_TRACE(TLError) << "For the KRT65, the scan stop angle (" << krt65Degrees(m_endAngle)
                                 << ") must be greater than the scan start angle (" << krt65Degrees(m_startAngle)
                                 << ")." << std::endl;
            return false;
        }
    }

    // Comes after the angle checks, so that an unusable configuration is refused before any
    // connection is made.
    if (!TavirDevice::init()) {
        return false; // traced by the base; not connected
    }
    const std::string& type = getScannerName();
    // The match is on prefixes, so the default "KRT6" lets through type texts that merely begin
    // with it. The check stands before the first request that this method itself sends.
    if (!krt::matchesTypePrefix(type, getLocked(m_acceptedScannerTypes))) {
        // Nothing is written to a scanner of another family.
        KRT65_TRACE(TLError) << "Rejecting scanner type '" << type << "': " << getLongName()
                             << " accepts only the types " << getLocked(m_acceptedScannerTypes) << "." << std::endl;
        // The base init has succeeded by now, so this failure and the next one go through
        // endFailedStart, while the earlier returns need no such step.
        endFailedStart();
        return false;
    }
    setDeviceFirmware(type + "_" + getScannerVersion());
    if (!krt::readSerialFiltersAndTimeSync(*this, m_filters, true)) {
        endFailedStart();
        return false;
    }
    if (getParam("SyncPulsePort").isGiven()) {
        m_pulseSource->init(getSyncPulsePort(), false, getName());
    }
    // run accepts no other status as a starting point, so this is set after all the steps above
    // have succeeded.
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

bool KRT65::run()
{
    // This test has to come first. A running device no longer has the status DEVICE_INITIALIZED,
    // so the status check below would turn a harmless repeated call into an error.
    if (isRunning()) {
        KRT65_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                             << std::endl;
        return true;
    }
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "Beginning scanner start sequence." << std::endl;
    }
    if (getDeviceStatus() != DeviceInfo::DEVICE_INITIALIZED) {
        // Not after a failed or missing init: the peer is no KRT65 known to work.
        KRT65_TRACE(TLError) << "Cannot run " << getLongName() << ": no successful init() has identified the scanner."
                             << std::endl;
        return false;
    }
    if (!setScanMode()) {
        KRT65_TRACE(TLError) << "The start sequence of " << getLongName() << " failed; the device does not run."
                             << std::endl;
        endFailedStart();
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

// Runs the start sequence in a fixed order and gives up at the first failing step, except for the
// rotation frequency and the evaluation case subscription, whose failures are just traced. Login
// comes before the steps that change settings or start measuring, and logout before the reading
// ones. The scan configuration has to precede action_readFields, because fields are decoded with
// the start angle and resolution that it settles. Subscriptions come last, when the values
// decodeScan needs are in place.
bool KRT65::setScanMode()
{
    if (!action_loginWithLevel(TavirAccessCodes::kLevelAuthorizedClient)) {
        KRT65_TRACE(TLError) << "Failed to log in as AuthorizedClient." << std::endl;
        return false;
    }
    if (!action_setScanConfig()) {
        KRT65_TRACE(TLError) << "Failed to set scan configuration." << std::endl;
        return false;
    }
    if (m_interpretEncoderData3D) {
        // The value is checked only when the actuator is in use. 0 is refused because it is the
        // value with which stop halts the actuator, so 1 and 100 are the outermost values
        // accepted.
        if (m_rotationFrequency3D == 0 || m_rotationFrequency3D > 100) {
            KRT65_TRACE(TLError) << "Invalid range for KRT65_3D roation Frequency parameter: "
                                 << static_cast<unsigned>(m_rotationFrequency3D) << ". Must be between 1-100!"
                                 << std::endl;
            return false;
        }
        KRT65_TRACE(TLDebug) << "Set KRT65_3D rotation frequency to " << static_cast<unsigned>(m_rotationFrequency3D)
                             << std::endl;
        // A failure is traced and the sequence goes on, so the scanner still measures, although
        // the wanted rotation was not confirmed.
        if (!action_setRotationFrequency(m_rotationFrequency3D)) {
            KRT65_TRACE(TLError) << "KRT65_3D: Failed setting the rotation frequency" << std::endl;
        }
    }
    if (!action_startMeasure()) {
        KRT65_TRACE(TLError) << "Failed to start measuring." << std::endl;
        return false;
    }
    if (!action_logout()) {
        KRT65_TRACE(TLError) << "Failed to log out." << std::endl;
        return false;
    }
    // Succeeds when the last field request was answered, which includes the dummy field that ends
    // the list. A scanner without configured fields can therefore still be started.
    if (!action_readFields()) {
        KRT65_TRACE(TLError) << "Failed to read field configuration." << std::endl;
        return false;
    }
    if (!action_readEvalCases()) {
        KRT65_TRACE(TLError) << "Failed to read eval case configuration." << std::endl;
        return false;
    }
    // With "ScanData" off no subscription is made, and the device still reaches the running state.
    if (m_scanData && !action_subscribeEvent(EVENTNAME_SUBSCRIBE_SCANS)) {
        KRT65_TRACE(TLError) << "Failed to subscribe to scan data." << std::endl;
        return false;
    }
    if (m_fieldData) {
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "Subscribing to field data/eval cases." << std::endl;
        }
        // The scans are subscribed and flow: the device runs without the
        // evaluation cases.
        if (!action_subscribeEvent(EVENTNAME_SUBSCRIBE_EVALCASES)) {
            KRT65_TRACE(TLError) << "Failed to subscribe to field data/eval cases." << std::endl;
        }
    }
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "Leaving setScanMode()." << std::endl;
    }
    return true;
}

// Ends the scan subscription and, with the 3D option, the actuator's rotation, but keeps the
// connection. A return of false leaves the status as it was, so the device still counts as running
// and stop can be called again.
bool KRT65::stop()
{
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "Stopping KRT65 device." << std::endl;
    }
    // Without a working reader no answer could come in, so nothing is sent. The status falls back
    // to DEVICE_NOT_INITIALIZED, which makes run demand a new init, and the call still counts as a
    // success.
    if (!isReaderWorking()) {
        KRT65_TRACE(TLDebug) << "STOP command: Read thread is not working anymore. Falling back to state CONSTRUCTED."
                             << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return true;
    }
    if (!isRunning()) {
        KRT65_TRACE(TLDebug) << "Duplicate STOP command: " << getLongName() << " has stopped already. Ignoring command."
                             << std::endl;
        return true;
    }
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "Unsubscribing from scans." << std::endl;
    }
    if (!action_unsubscribeEvent(EVENTNAME_SUBSCRIBE_SCANS)) {
        KRT65_TRACE(TLError) << "Failed to unsubscribe from scans." << std::endl;
        return false;
    }
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "Unsubscribing was successful." << std::endl;
    }
    if (m_interpretEncoderData3D) {
        // A fresh login is needed because setScanMode logged out at the end of its writing steps.
        if (!action_loginWithLevel(TavirAccessCodes::kLevelAuthorizedClient)) {
            KRT65_TRACE(TLError) << "Failed to log in as AuthorizedClient." << std::endl;
            return false;
        }
        KRT65_TRACE(TLDebug) << "Stopping the KRT65_3D actuator" << std::endl;
        // Frequency 0 halts the actuator. A failure is just traced, so that the logout below still
        // takes place.
        if (!action_setRotationFrequency(0)) {
            KRT65_TRACE(TLError) << "KRT65_3D: Failed to stop the actuator." << std::endl;
        }
        if (!action_logout()) {
            KRT65_TRACE(TLError) << "Failed to log out." << std::endl;
            return false;
        }
    }
    // This is the status that run asks for, so the device can be started again without another
    // init.
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "KRT65 device is now stopped, but still connected." << std::endl;
    }
    return true;
}

// --- Answers

bool KRT65::processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name, bool& ok)
{
    // The return value tells whether this class knows the answer, while ok tells whether its
    // content was acceptable. A scan configuration that differs from the wanted one gives true
    // with ok false; an unknown name gives false for both.
    ok = false;
    if (command == TAVIR_RA) {
        if (name == VARIABLENAME_SCANCONFIG) {
            mavoA_decodeScanConfig(answer);
            // ok reports the outcome of the comparison with the wanted parameters, not just that
            // the answer arrived.
            ok = m_scanConfigOk;
        } else if (name == VARIABLENAME_SCANDATACONFIG) {
            // Kept as a copy of the text, because writeDataOutputAndRange rebuilds the
            // configuration from it later, once this call has returned.
            m_scanDataConfigAnswer = std::string(answer->rest());
            ok = true;
        } else if (name == VARIABLENAME_EVALCASES) {
            ok = mavoA_decodeEvalCases(answer);
        } else if (name.compare(0, VARIABLENAME_FIELD.size(), VARIABLENAME_FIELD) == 0) {
            // A false result means the dummy field after the last valid one. The flag ends the
            // loop of action_readFields, while ok stays true because the request itself was
            // answered.
            if (!mavoA_decodeField(answer)) {
                m_fieldReadError = true;
            }
            ok = true;
        } else if (krt::decodeFilterAnswer(name, answer, m_filters)) {
            ok = true;
        } else if (name == VARIABLENAME_SYNCPHASE) {
            mavoA_decodeReadSyncPhase(answer);
            ok = true;
        } else if (name == VARIABLENAME_OUT6_FUNCTION) {
            mavoA_decodeReadOut6Function(answer);
            ok = true;
        } else {
            return false;
        }
        return true;
    }
    if (command == TAVIR_EA) {
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "Received an EA command: " << name << "." << std::endl;
        }
        if (name != EVENTNAME_SUBSCRIBE_SCANS && name != EVENTNAME_SUBSCRIBE_EVALCASES &&
            name != EVENTNAME_SUBSCRIBE_TEMPERATURE) {
            return false;
        }
        mavoA_decodeEventAnswer(answer);
        ok = true;
        return true;
    }
    if (command == TAVIR_AN) {
        if (name == METHODNAME_SET_SCANCONFIG) {
            decodeSetScanConfigStatus(answer);
            // action_setScanConfig clears m_scanConfigOk before it sends, so a true value here
            // cannot be left over from an earlier readout.
            ok = m_scanConfigOk;
            return true;
        }
        return processMeasureAnswer(name, answer, ok);
    }
    return false;
}

// The phase is in degrees, as decodeScan uses it: a phase of 0 becomes a sync angle of -90 deg
// there.
void KRT65::mavoA_decodeReadSyncPhase(mavoa::TokenCursor* answer)
{
    m_syncPhase = krt::readI16(*answer);
}

// Only the value 7 counts as sync master. readSyncParameters then sets the phase to 0 and does not
// ask the scanner for it.
void KRT65::mavoA_decodeReadOut6Function(mavoa::TokenCursor* answer)
{
    m_out6FunctionIs7 = krt::readU8(*answer) == 7;
}

// Wraps the pointer and length without copying, so the frame must stay valid until the call
// returns.
void KRT65::readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan)
{
    decodeScanFrame(std::span<const UINT8>(frame, length), scan);
}

// decodeScan reports an unusable telegram by throwing krt::ScanRejected with a trace level, which
// is why it runs inside krt::decodeScanGuarded and is not called directly.
void KRT65::decodeScanFrame(std::span<const UINT8> frame, Scan& scan)
{
    krt::decodeScanGuarded(scan, getLongName(), scanTraceSink(), [&] { decodeScan(frame, scan); });
}

// The lambda captures nothing, so it does not depend on the life of this object. Lines that the
// krt helpers write through it carry this file's name and module version.
krt::ScanTraceSink KRT65::scanTraceSink()
{
    return [](TraceLevel level, const std::string& line) { KRT65_TRACE(level) << line << std::endl; };
}

// Parses the telegram, sorts its channels by echo, computes device times, picks a host time
// source, and then fills the scan. Its own rejections are thrown before the first point is
// appended, so they leave the scan untouched, though the pulse and clock filter state may already
// have moved on. Sensor state and actuator data go to the message handlers from here, before the
// caller has the scan back.
void KRT65::decodeScan(std::span<const UINT8> frame, Scan& scan)
{
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "We are decoding a received scan from " << getLongName() << ". Data length is "
                            << frame.size() << " bytes." << std::endl;
    }
    const std::string_view text = mavoa::getTelegramText(frame);
    // Traced until the first telegram has been decoded, since m_receivingScans is set after that.
    // A text shorter than 15 characters just fails to match; substr does not throw at position 0.
    if (!m_receivingScans && m_beVerbose && text.substr(0, 15) == "SN LMDscandata ") {
        KRT65_TRACE(TLNote) << "We are receiving scans from " << getLongName() << "." << std::endl;
    }
    // The telegram lives in a member that is reused for each scan. The echo pointers set below
    // point into it, so they hold only until the next decoding, and two decodings must not overlap
    // on one object.
    krt::ScanTelegram& t = *m_scanTelegram;
    krt::decodeScanTelegram(text, krt::Model::KRT65, t, scanTraceSink());
    m_receivingScans = true;
    const UINT8 deviceId = getDeviceID();

    // Channel roles by type and echo digit.
    int distance[5] = {-1, -1, -1, -1, -1};
    // An entry is the channel's index in the telegram, or -1 when that echo has no such channel.
    int remission[5] = {-1, -1, -1, -1, -1};
    int quality[5] = {-1, -1, -1, -1, -1};
    int distanceCount = 0;
    bool anyRemission = false;
    bool anyQuality = false;
    // Splits a content name into its first four characters and a digit from 1 to 5: "DIST1" gives
    // "DIST" with echo 0, and "MQ1_2" gives "MQ1_" with echo 1. The length is tested before the
    // fifth character is read. An empty result tells the loops to skip the channel.
    const auto roleOf = [this](const krt::ScanChannel& channel, UINT16 ch, int& echo) {
        const std::string_view content = channel.content;
        if (content.size() <= 4 || content[4] < '1' || content[4] > '5') {
            KRT65_TRACE(TLWarning) << "Scan channel " << ch << " contains unknown content type <<" << content
                                   << ">>, skipping this channel!" << std::endl;
            return std::string_view();
        }
        echo = content[4] - '1';
        return content.substr(0, 4);
    };
    for (UINT16 ch = 0; ch < t.channel16Count; ++ch) {
        int echo = 0;
        const std::string_view type = roleOf(t.channels16[ch], ch, echo);
        if (type.empty()) {
            continue;
        }
        if (type == "DIST") {
            // Counts echoes, not channels: a second channel for the same echo replaces the first
            // one's index without raising the count.
            if (distance[echo] < 0) {
                ++distanceCount;
            }
            distance[echo] = ch;
        } else {
            KRT65_TRACE(TLError) << "Received content type " << type << " in 16bit channel " << ch
                                 << "! Check scanner config in TAVIR!" << std::endl;
        }
    }
    for (UINT16 ch = 0; ch < t.channel8Count; ++ch) {
        int echo = 0;
        const std::string_view type = roleOf(t.channels8[ch], ch, echo);
        if (type.empty()) {
            continue;
        }
        if (type == "RSSI") {
            remission[echo] = ch;
            anyRemission = true;
        } else if (type == "MQ1_") {
            quality[echo] = ch;
            anyQuality = true;
        } else {
            KRT65_TRACE(TLError) << "Received content type " << type << " in 8bit channel " << ch
                                 << "! Check scanner config in TAVIR!" << std::endl;
        }
    }
    // Distances are indispensable, so the whole telegram is rejected without them. Missing
    // remission or quality channels only lead to a warning below.
    if (distanceCount == 0) {
        throw krt::ScanRejected(TLError, "Scan contains no scan data! Aborting decoding and ignoring this scan.");
    }
    if (!anyRemission && !m_noEchoPulseWarningShown) {
        m_noEchoPulseWarningShown = true;
        KRT65_TRACE(TLWarning) << "Scan contains no echo pulse data! Is this desired? Check TAVIR config!"
                               << std::endl;
    }
    if (!anyQuality && !m_noQualityWarningShown) {
        m_noQualityWarningShown = true;
        KRT65_TRACE(TLWarning) << "Scan contains no scan quality data! Is this desired? Check TAVIR config!"
                               << std::endl;
    }

    // At least one 16-bit channel exists here, because a distance was found among them. The start,
    // step and count of the first one serve for all the echoes.
    const krt::ScanChannel& first = t.channels16[0];
    const double span = static_cast<double>(m_endAngle) - static_cast<double>(m_startAngle);
    // These conditions protect the arithmetic below: the span and both scan frequencies become
    // divisors, and fewer than 2 values would leave no interval to measure. The negated
    // comparisons catch NaN as well.
    if (first.step <= 0 || first.count < 2 || t.scanFrequency == 0 || !(span > 0.0) ||
        !(m_scanFrequency > 0.0f)) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " has a step of 0 or below, fewer than 2 values, a scan frequency of 0 "
                                             "or an empty configured scan area; ignoring this scan.");
    }
    // Telegram angles are in 1/10000 deg and offset by 90 deg from the angles used here. A start
    // of 900000 becomes 0 deg, and a step of 5000 becomes 0.5 deg.
    const double alpha0 = degToRad(first.start / 10000.0 - 90.0);
    const double delta = degToRad(first.step / 10000.0);
    const UINT16 n = first.count;
    const double dt = krt::measurementInterval(t.measurementFrequency);

    // Holds pointers into the telegram's value arrays, not copies. Entries for absent echoes keep
    // their initial state, and each channel brings its own count, which need not equal n.
    krt::EchoValues echoes[5];
    for (int k = 0; k < 5; ++k) {
        if (distance[k] >= 0) {
            echoes[k].distance = t.values16[distance[k]].data();
            echoes[k].distanceCount = t.channels16[distance[k]].count;
            echoes[k].distanceScale = t.channels16[distance[k]].scale;
        }
        if (remission[k] >= 0) {
            echoes[k].remission8 = t.values8[remission[k]].data();
            echoes[k].remissionCount = t.channels8[remission[k]].count;
            // 255 is the largest 8-bit value, so a raw 255 times this factor gives the channel's
            // scale itself.
            echoes[k].remissionFactor = t.channels8[remission[k]].scale / 255.0;
        }
        if (quality[k] >= 0) {
            echoes[k].quality = t.values8[quality[k]].data();
            echoes[k].qualityCount = t.channels8[quality[k]].count;
        }
    }

    // Time stamps: device times around the reference angle.
    const double rho = degToRad(-104.0);
    // Brings the sync phase into the same angle frame as the scan, with the same shift of 90 deg
    // as for the start angle.
    const double sigma = degToRad(m_syncPhase - 90.0);
    // There is one interval fewer than there are values: 381 values at 20 us span 380 intervals,
    // about 7600 us. The result is cut to whole microseconds.
    const double durationUs = std::trunc(static_cast<double>(n - 1) * dt * 1e6);
    UINT32 u = t.timeSinceStartup;
    const UINT32 x = t.timeOfTransmission;
    // The unsigned difference stays right when the microsecond counter wraps: u = 4294967000 and x
    // = 500 give 796 us. From 500 ms on, which includes a u later than x, the start time is taken
    // as implausible and replaced by the transmission time less one scan period, 20000 us at 50
    // Hz.
    if (static_cast<UINT32>(x - u) / 1000 > 499) {
        u = x - static_cast<UINT32>(std::trunc(1e6 / static_cast<double>(m_scanFrequency)));
    }
    const time_duration tR = boost::posix_time::microseconds(static_cast<INT64>(u));
    // Scales the angle from the reference at -104 deg by the duration per span. With -95 to 95 deg
    // and 7600 us, the start lies 9 deg after the reference, so t0 is tR + 360 us. A sync angle of
    // -90 deg gives tS = tR + 560 us.
    const time_duration t0 = tR - krt::toMicroseconds(durationUs * (rho - m_startAngle) / span);
    const time_duration tS = tR - krt::toMicroseconds(durationUs * (rho - sigma) / span);
    const time_duration t1 = t0 + krt::toMicroseconds(durationUs);
    const time_duration tX = boost::posix_time::microseconds(static_cast<INT64>(x));
    // A duration below 1 us was cut to 0 above. Start and end would then coincide, and no time
    // source could put them in order.
    if (durationUs <= 0.0) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " gives a scan duration of 0; ignoring this scan.");
    }

    ptime chosenStart;
    ptime chosenEnd;
    ptime chosenSync;
    bool chosen = false;
    // The first choice of three. A special value from krt::nextPulseTimestamp means that no pulse
    // fits this scan, and the sources below get their turn.
    if (m_pulseSource->isAvailable()) {
        // The search window is the device time from the sync angle to transmission plus a fifth:
        // 10000 us between them give 12000 us.
        const double lookBack = 1.2 * static_cast<double>((tX - tS).total_microseconds());
        const ptime pulse = krt::nextPulseTimestamp(*m_pulseSource, m_lastPulseTimestamp, lookBack, t.scanFrequency,
                                                    scanTraceSink());
        if (!pulse.is_special()) {
            // The pulse marks the moment of tS in host time, and the differences of device times
            // carry it over to start and end. With t0 at tR + 360 us and tS at tR + 560 us, the
            // scan starts 200 us before the pulse.
            chosenStart = pulse + (t0 - tS);
            chosenEnd = pulse + (t1 - tS);
            chosenSync = pulse;
            chosen = true;
        }
    }
    // Fed even when a pulse has been chosen, so that the filter is up to date whenever a later
    // scan has to fall back on it. It must also precede the conversions below.
    m_timeOffsetFilter.update(tX, getName());
    if (!chosen && m_useNTPTimestampFromScan && t.hasTime) {
        // The telegram gives the scan frequency in 1/100 Hz, so 5000 means 50 Hz, or 18000 deg per
        // second. The telegram time is taken as the passage of the reference angle; a start 9 deg
        // later is then 500 us after it.
        const double omega = 2.0 * M_PI * static_cast<double>(t.scanFrequency) / 100.0;
        chosenStart = t.time - krt::toMicroseconds((rho - m_startAngle) / omega * 1e6);
        chosenSync = t.time - krt::toMicroseconds((rho - sigma) / omega * 1e6);
        chosenEnd = t.time - krt::toMicroseconds((rho - m_endAngle) / omega * 1e6);
        // A clock set in m_clock takes the place of the system time. The offset is compared by its
        // absolute value and merely leads to a warning; the telegram time is used all the same.
        const time_duration offset = (m_clock ? m_clock() : universalTime()) - t.time;
        if (m_ntpShouldBeSyncdToLocalClock && offset.abs() > m_maxNTPOffset) {
            KRT65_TRACE(TLWarning) << "The offset of the NTP time stamp from the scan telegram is higher than "
                                   << vard::research::to_iso_string(m_maxNTPOffset) << " s. "
                                   << "The internal clock of " << getName()
                                   << " seems not to be synchronized with your PC. "
                                   << "Either check this or increase the parameter \"maxNTPOffset\" to a value "
                                      "highr than "
                                   << vard::research::to_iso_string(offset) << std::endl;
        }
        chosen = true;
    }
    if (!chosen) {
        // The last resort: the filter maps the device times to host UTC, so a result may be
        // special when it has no estimate, which the next check covers.
        chosenStart = m_timeOffsetFilter.getEquivalentUTC(t0);
        chosenEnd = m_timeOffsetFilter.getEquivalentUTC(t1);
        chosenSync = m_timeOffsetFilter.getEquivalentUTC(tS);
    }
    // Checks the outcome of whichever source was chosen, since the points and the scanner info
    // need a real start before a real end.
    if (chosenStart.is_special() || chosenEnd.is_special() || !(chosenStart < chosenEnd)) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " gives no usable time stamps; ignoring this scan.");
    }

    krt::appendScanPoints(scan, echoes, 5, 0, n, m_beamDirections, alpha0, delta, false, dt * 1e6, deviceId);
    scan.setSyncTimestamp(chosenSync);
    // Pairs the device's own time with the host time of the same moment.
    scan.setStartTimestamp(DeviceSpecificTime(t0, chosenStart));
    scan.setEndTimestamp(DeviceSpecificTime(t1, chosenEnd));

    if (m_enableSensorStateInfoOutput) {
        const krt::SensorStateSource source = krt::sensorStateSourceOf(*this);
        krt::fillSensorState(m_sensorState, source, t, getEvalCaseResults());
        MeasurementList& list = m_sensorState.getMeasurementList();
        list.add(Measurement::SystemCountScan, static_cast<unsigned int>(t.timeSinceStartup));
        list.add(Measurement::ScanNumber, static_cast<unsigned short>(t.scanCounter));
        // Of several events only the first is passed on. Its angle comes in 1/10000 deg, so 450000
        // gives 45 deg.
        if (t.eventCount > 0) {
            const krt::ScanEvent& event = t.events[0];
            const double eventAngle = degToRad(event.angle / 10000.0);
            if (m_beVerbose) {
                KRT65_TRACE(TLNote) << "EventName: " << event.name << ", EventEncoderPos:" << event.encoderPosition
                                    << ", EventSystemCount: " << event.systemCount
                                    << ", EventAngle: " << radToDeg(eventAngle) << " deg" << std::endl;
            }
            list.add(Measurement::EventEncoderPos, static_cast<unsigned int>(event.encoderPosition));
            list.add(Measurement::EventSystemCount, static_cast<unsigned int>(event.systemCount));
            list.add(Measurement::EventScanAngle, eventAngle);
        }
        // The mid time is asked of the scan, so this has to follow the setting of its start and
        // end time stamps.
        list.setTimestamp(DeviceSpecificTime(tS, scan.getMidTimestamp()));
        getSerializer().notifyMessageHandlers(m_sensorState, deviceId);
    }
    if (m_interpretEncoderData3D) {
        MeasurementList actuator;
        actuator.setDeviceID(deviceId);
        actuator.setListName("KRT65_3D-ActuatorMotion");
        // Without encoder data the list is still sent, with its time stamp but no values, so
        // handlers must not count on the three entries.
        if (t.encoderCount > 0) {
            if (m_beVerbose) {
                KRT65_TRACE(TLNote) << "Scan#" << t.scanCounter << ", EncoderPos: " << t.encoderPosition[0]
                                    << ", EncoderSpeed: " << t.encoderSpeed[0] << std::endl;
            }
            actuator.add(Measurement::EncoderPos, static_cast<unsigned int>(t.encoderPosition[0]));
            actuator.add(Measurement::EncoderSpeed, static_cast<short>(t.encoderSpeed[0]));
            // The encoder counts 50 steps per degree, so position 4500 gives 90 deg, stored in
            // radians. As above, just the first encoder is used.
            actuator.add(Measurement::ActuatorAngle,
                         static_cast<float>(degToRad(static_cast<double>(t.encoderPosition[0]) / 50.0)));
        }
        actuator.setTimestamp(DeviceSpecificTime(tS, scan.getMidTimestamp()));
        getSerializer().notifyMessageHandlers(actuator, deviceId);
    }

    scan.setFlags(0);
    scan.setScanNumber(t.scanCounter);
    ScannerInfo info;
    // These are the members' angles, as configured or, in read-only mode, as read from the
    // scanner, not those computed from this telegram.
    info.setStartAngle(m_startAngle);
    info.setEndAngle(m_endAngle);
    info.setTimestamps(chosenStart, chosenEnd);
    // Device times count from the scanner's start and have no date, so they are given as offsets
    // from the NTP epoch.
    info.setDeviceTimestamps(NTPTime::epoch() + t0, NTPTime::epoch() + t1);
    info.setSyncAngle(static_cast<float>(makeAngleValid(sigma)));
    krt::setTelegramInfo(info, t, deviceId);
    info.setScannerType(m_interpretEncoderData3D ? research::detail::TypeVelumScanner : research::detail::TypeVardKRT65);
    info.setMountingPosition(m_mounting.toMountingPosition());
    scan.setScannerInfos(ScannerInfoVector{info});
    if (m_beVerbose) {
        KRT65_TRACE(TLDebug) << "New scan from " << getLongName() << " received and completed decoding."
                             << std::endl;
    }
}

// --- Scan configuration and measuring

void KRT65::mavoA_decodeScanConfig(mavoa::TokenCursor* answer)
{
    // Settles m_scanConfigOk, which processCommand passes on as ok. In read-only mode the
    // scanner's values are adopted. Otherwise the parameters given by the user are compared one by
    // one, and the first mismatch ends the method, so later ones are neither compared nor adopted.
    UINT8 sectors = 0;
    const std::optional<krt::ScanConfig> config = krt::decodeScanConfig(answer, sectors);
    if (!config) {
        KRT65_TRACE(TLError) << "We have decoded an invalid number of Range arrays (Is: " << static_cast<int>(sectors)
                             << ", Expected: >0)" << std::endl;
        m_scanConfigOk = false;
        return;
    }
    const auto done = [this] {
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "mavoA_decodeScanConfig: All parameters are matching, done." << std::endl;
        }
        m_scanConfigOk = true;
    };
    if (isReadOnly()) {
        // Nothing may be written in this mode, so the members follow the scanner; scan and field
        // decoding then work with its real geometry.
        m_scanFrequency = config->frequency;
        m_angleResolution = config->resolution;
        m_startAngle = config->start;
        m_endAngle = config->end;
        done();
        return;
    }
    const auto mismatch = [this](const char* parameter, double scanner, int scannerDigits, double wanted,
                                 int wantedDigits, const char* unit) {
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "mavoA_decodeScanConfig: Parameter " << parameter
                                << " does not match. Scanner setting is " << doubleToString(scanner, scannerDigits)
                                << unit << ", wanted is " << doubleToString(wanted, wantedDigits) << unit << "."
                                << std::endl;
        }
        m_scanConfigOk = false;
    };
    // A parameter that was not given accepts whatever the scanner has. With the scanner at 50 Hz,
    // a given 25 Hz is a mismatch, while without a given value 50 Hz is adopted.
    if (getParam("ScanFrequency").isGiven() && !fuzzyCompare(config->frequency, m_scanFrequency)) {
        mismatch("ScanFrequency", config->frequency, 1, m_scanFrequency, 1, " Hz");
        return;
    }
    m_scanFrequency = config->frequency;
    if (getParam("ScanAngleResolution").isGiven() && !fuzzyCompare(config->resolution, m_angleResolution)) {
        mismatch("ScanAngleResolution", radToDeg(static_cast<double>(config->resolution)), 2,
                 radToDeg(static_cast<double>(m_angleResolution)), 2, " deg");
        return;
    }
    m_angleResolution = config->resolution;
    // Angles may differ by up to 0.25 deg: for a wanted -95 deg, a scanner setting of -94.8 deg
    // matches and -94.7 deg does not. Unlike frequency and resolution, a matching angle is not
    // copied, so the member keeps the configured value.
    const double tolerance = degToRad(0.25);
    if (getParam("ScanStartAngle").isGiven() &&
        std::fabs(static_cast<double>(m_startAngle) - config->start) > tolerance) {
        mismatch("ScanStartAngle", radToDeg(static_cast<double>(config->start)), 1,
                 radToDeg(static_cast<double>(m_startAngle)), 2, " deg");
        return;
    }
    if (getParam("ScanEndAngle").isGiven() && std::fabs(static_cast<double>(m_endAngle) - config->end) > tolerance) {
        mismatch("ScanEndAngle", radToDeg(static_cast<double>(config->end)), 1,
                 radToDeg(static_cast<double>(m_endAngle)), 2, " deg");
        return;
    }
    done();
}

bool KRT65::action_setScanConfig()
{
    // Built before the readout, because decoding the answer can replace m_scanFrequency and
    // m_angleResolution. The wire form thus holds the values from before that.
    const krt::WireScanConfig wire = krt::toWire(m_scanFrequency, m_angleResolution, m_startAngle, m_endAngle);
    if (readAndCompareScanConfig()) {
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "Wanted scan parameters are compatible with current scanner settings, skipping "
                                   "setting of new parameters."
                                << std::endl;
        }
    } else {
        if (isReadOnly()) {
            KRT65_TRACE(TLNote) << "Sensor is in read-only mode. Ignoring action_setScanConfig() with result = true."
                                << std::endl;
            return true;
        }
        // The answer to the write command has to set this anew; a leftover value must not pass for
        // a confirmation.
        m_scanConfigOk = false;
        TavirCommandText command = krt::makeCommand("MN", METHODNAME_SET_SCANCONFIG);
        krt::appendScanConfig(command, wire);
        if (!krt::exchange(*this, command, TAVIR_AN, METHODNAME_SET_SCANCONFIG, getAnswerWait())) {
            KRT65_TRACE(TLError) << "Failed to set scan parameters." << std::endl;
            return false;
        }
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "Setting of scan parameters was successful." << std::endl;
        }
    }
    if (isReadOnly()) {
        KRT65_TRACE(TLNote) << "Basic scan parameters are set. Sensor is in read-only mode. We will not change "
                               "SkipNumScans configuration."
                            << std::endl;
        return true;
    }
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "Basic scan parameters are set. Now setting SkipNumScans parameter." << std::endl;
    }
    return writeDataOutputAndRange(wire);
}

// Skip count, output range and sync settings are handled one after another. Failures in the first
// two are traced and do not stop the rest, so the result depends on the sync parameters alone.
bool KRT65::writeDataOutputAndRange(const krt::WireScanConfig& wire)
{
    if (readDataOutputConfig("Reading current scan data config failed. Failed to set SkipNumScans!")) {
        // Works on the text that processCommand stored during the readout just before. When no new
        // configuration can be built from it, nothing is written.
        if (const std::optional<std::string> rebuilt =
                krt::rebuildDataOutputKrt65(m_scanDataConfigAnswer, m_skipNumScans)) {
            writeDataOutputConfig(*rebuilt);
        }
    }
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "SkipNumScans are set. Now setting output filter." << std::endl;
    }
    TavirCommandText range = krt::makeCommand("WN", VARIABLENAME_DATAOUTPUTRANGE);
    krt::appendOutputRange(range, wire);
    if (krt::exchange(*this, range, TAVIR_WA, VARIABLENAME_DATAOUTPUTRANGE, getAnswerWait())) {
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "Setting of output parameters was successful." << std::endl;
        }
    } else {
        KRT65_TRACE(TLError) << "Failed to set output parameters." << std::endl;
    }
    TavirCommandText master = krt::makeCommand("RN", VARIABLENAME_OUT6_FUNCTION);
    const bool masterOk = krt::exchange(*this, master, TAVIR_RA, VARIABLENAME_OUT6_FUNCTION, getAnswerWait());
    if (masterOk) {
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "Reading of sync master parameter was successful. Sync master: "
                                << (m_out6FunctionIs7 ? "yes" : "no") << std::endl;
        }
    } else {
        KRT65_TRACE(TLError) << "Failed to read sync master parameter." << std::endl;
    }
    return readSyncParameters(masterOk);
}

// The argument is the outcome of reading the sync master setting and counts only for a master,
// whose phase is 0 by definition here. In the other case the phase is requested, and the outcome
// of that request replaces the argument.
bool KRT65::readSyncParameters(bool result)
{
    if (!m_out6FunctionIs7) {
        TavirCommandText phase = krt::makeCommand("RN", VARIABLENAME_SYNCPHASE);
        result = krt::exchange(*this, phase, TAVIR_RA, VARIABLENAME_SYNCPHASE, getAnswerWait());
    } else {
        m_syncPhase = 0.0;
    }
    if (result) {
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "Reading of sync phase parameter was successful. Sync phase: " << m_syncPhase
                                << std::endl;
        }
    } else {
        KRT65_TRACE(TLError) << "Failed to read sync phase parameter." << std::endl;
    }
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "action_setScanConfig: All done, leaving." << std::endl;
    }
    return result;
}

// A frequency of 0 halts the actuator. In read-only mode nothing is sent and the call counts as a
// success, so callers go on as if it had been set.
bool KRT65::action_setRotationFrequency(UINT8 frequency)
{
    if (isReadOnly()) {
        KRT65_TRACE(TLNote) << "Read-only mode: the rotation frequency is not written." << std::endl;
        return true;
    }
    TavirCommandText command = krt::makeCommand("WN", "RotationFrequency");
    command.u8(frequency);
    const bool ok = krt::exchange(*this, command, TAVIR_WA, "RotationFrequency", getAnswerWait());
    if (!ok) {
        KRT65_TRACE(TLError) << "Failed to receive answer." << std::endl;
    } else if (m_beVerbose) {
        KRT65_TRACE(TLDebug) << "ACK'd: RotationFrequency" << std::endl;
    }
    return ok;
}

// --- Fields and evaluation cases

bool KRT65::action_readFields()
{
    // Emptied first, since a second run would otherwise add the same fields again. Requests then
    // go out by rising index until the dummy field, too many failures in a row, or
    // krt::kMaxFieldRequests. With valid fields at 0 to 2 and the dummy at 3, four requests are
    // sent.
    m_fields.clear();
    m_fieldReadError = false;
    bool result = false;
    UINT32 failuresInRow = 0;
    for (UINT32 index = 0; !m_fieldReadError && index < krt::kMaxFieldRequests; ++index) {
        const std::string name = krt::fieldVariableName(static_cast<UINT16>(index));
        if (m_beVerbose) {
            KRT65_TRACE(TLNote) << "Reading field: " << name << std::endl;
        }
        TavirCommandText command = krt::makeCommand("RN", name);
        result = krt::exchange(*this, command, TAVIR_RA, name, getAnswerWait());
        if (result) {
            // A single answered request restarts the count, so scattered failures skip their
            // fields without ending the list.
            failuresInRow = 0;
            if (m_beVerbose) {
                KRT65_TRACE(TLNote) << "We have read field data for field " << index << "." << std::endl;
            }
            continue;
        }
        KRT65_TRACE(TLWarning) << "Failed to read field data for field " << index << "." << std::endl;
        // Reaching the bound leaves result at false, and setScanMode then fails the start.
        if (++failuresInRow >= kKrt65FieldFailureBound) {
            KRT65_TRACE(TLWarning) << "Giving up the field list of " << getLongName() << " after " << failuresInRow
                                   << " failed field requests in a row." << std::endl;
            break;
        }
    }
    if (m_fields.getFields().empty()) {
        KRT65_TRACE(TLNote) << "The KRT6 " << getLongName() << "has no configured fields." << std::endl;
    } else {
        KRT65_TRACE(TLNote) << "The KRT6 " << getLongName() << " has " << m_fields.getFields().size()
                            << " configured fields." << std::endl;
    }
    // The outcome of the last request alone. After the dummy field it is true, because
    // processCommand reports that answer as ok.
    return result;
}

// Returns false just for the dummy field, which ends the reading. An empty field gives true, so
// that fields with higher numbers are still requested. Start angle and resolution go into the
// decoding, so the scan configuration must be settled first.
bool KRT65::mavoA_decodeField(mavoa::TokenCursor* answer)
{
    boost::shared_ptr<FieldParameter> field;
    UINT16 number = 0;
    switch (krt::decodeField(*answer, krt::Model::KRT65, m_startAngle, m_angleResolution, field, number)) {
    case krt::FieldAnswer::Dummy:
        if (m_beVerbose) {
            KRT65_TRACE(TLDebug) << "Received a dummy field, so the scanner has no more valid fields." << std::endl;
        }
        return false;
    case krt::FieldAnswer::Empty:
        KRT65_TRACE(TLDebug) << "Field is empty - number: " << number << std::endl;
        return true;
    case krt::FieldAnswer::Field:
        m_fields.add(field);
        return true;
    }
    return true;
}

// The cases themselves are stored by mavoA_decodeEvalCases while the exchange runs; only the
// success comes back here. A failure makes setScanMode give up, even when "FieldData" is off.
bool KRT65::action_readEvalCases()
{
    TavirCommandText command = krt::makeCommand("RN", VARIABLENAME_EVALCASES);
    const bool ok = krt::exchange(*this, command, TAVIR_RA, VARIABLENAME_EVALCASES, getAnswerWait());
    if (!ok) {
        KRT65_TRACE(TLWarning) << "Failed to read eval case data." << std::endl;
    } else if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "Successfully read eval case data." << std::endl;
    }
    return ok;
}

// Returns true whenever the decoder returns, so processCommand reports the answer as ok whatever
// number of cases it held.
bool KRT65::mavoA_decodeEvalCases(mavoa::TokenCursor* answer)
{
    if (m_beVerbose) {
        KRT65_TRACE(TLNote) << "Decoding EvalCases: " << answer->rest() << std::endl;
    }
    krt::decodeEvalCases(*answer, m_evalCases);
    return true;
}

#undef KRT65_TRACE

} // namespace vard::research::devices
