/*
 * Runs a KRT21-family laser scanner from connecting it to delivering decoded scans, object lists
 * and sensor states. A start passes through init(), which checks the settings and the scanner
 * type, and then setScanMode(), which configures the scanner, starts measuring and subscribes to
 * the wanted events. Requests go out through krt::exchange; their answers come in through
 * processCommand(), which leaves the results in members such as m_fieldReadError and
 * m_contaminationAnswer, where the requesting method picks them up. Those members are therefore
 * reset before a request and read after it. Scan telegrams take a path of their own through
 * readAndDecodeScan(), and a telegram that cannot be used is dropped with a trace line.
 */
#include "research/devices/KRT21.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/protocol/TavirCommandText.hpp"

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.1.0";
// Wait for the two contamination commands, used there in place of getAnswerWait().
constexpr UINT32 kKrt21ContaminationWait = 1000;


// A macro rather than a function, so that __FILE__ and __LINE__ name the place of the trace call.
#define KRT21_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, kModuleVersion, __LINE__)
} // namespace

// A prefix, not a full name: processCommand() compares just this many characters, so that the
// numbered names built by krt::fieldVariableName all match.
const std::string KRT21::VARIABLENAME_FIELD = "field";
// Variable and event share this text; processCommand() tells them apart by the command, RA for a
// read answer and EA for an event answer.
const std::string KRT21::VARIABLENAME_ROWDIST = "DLrowdistres";
const std::string KRT21::EVENTNAME_SUBSCRIBE_ROWDIST = "DLrowdistres";
const std::string KRT21::VARIABLENAME_OBJLIST = "ObjectList";
const std::string KRT21::EVENTNAME_SUBSCRIBE_OBJLIST = "OTlist";
const std::string KRT21::VARIABLENAME_CONTAMINATION = "CMContLvlM";

KRT21::KRT21(const std::string& typeName, const std::string& objectName, DeviceContext& context,
             const ConfigValues& values)
    : KrtScanner(typeName, objectName, context, kModuleVersion, kMaxObjectTelegramLength)
{
    krt::defineGeometryParameters(*this, geometryMembers(), "-135.0 deg", "135.0 deg",
                                  "Use this value if the sensor scan frequency is too high and if scans should be skipped.");
    defineParam<bool>("ScanData", m_scanData, "Enable or disable scan data reception.", "true");
    defineParam<bool>("ObjectData", m_objectData,
                      "Enable or disable object data reception (only available in special firmware).", "false");
    defineParam<bool>("FieldData", m_fieldData, "Enable or disable protection field data reception.", "false");
    defineParam<bool>("RowDist", m_rowDist,
                      "Enable or disable reading of row distances (only available in special firmware).", "false");
    defineParam<bool>("BeVerbose", m_beVerbose, "Enable or disable verbose debug output.", "false");
    defineParam<bool>("RemissionValues", m_remissionValues, "Enable remission values.", "false");
    defineParam<bool>("UseNTP", m_useNTP, "Use the sent timestamp from scan telegram for scan timestamp.", "false");
    // Comes after the definitions above, so that the given values meet parameters that are already
    // known.
    fillValuesValidateOrExcept(values);
}

KRT21::~KRT21()
{
    // The result of stop() is not looked at: the connection is closed even when unsubscribing
    // failed. During destruction the call reaches KRT21's own stop(), not an override in a derived
    // class.
    if (isRunning()) {
        stop();
    }
    closeConnection();
}

// --- Life cycle

bool KRT21::init()
{
    // State of an earlier start is cleared first, so that the scan area warning can appear again
    // and an old field error does not linger.
    resetForInit();
    m_scanAreaWarningShown = false;
    m_fieldReadError = false;

    // Checked before the base connects, so unusable angles fail without touching the scanner. The
    // limit of 135.01 leaves a hundredth of a degree for rounding, so a configured 135 deg is not
    // refused after its conversion to a float.
    if (!krt::checkScanArea(m_startAngle, m_endAngle, 135.01f, "KRT21", "(-135..+135 deg)", scanTraceSink())) {
        return false;
    }

    if (!TavirDevice::init()) {
        return false; // traced by the base; not connected
    }
    const std::string& type = getScannerName();
    // The length test stands first because type[4] needs a fifth character. "KRT21" passes through
    // its '1', "KRT24" fails because '4' is not in the list, and "KRT2" fails on length.
    // Characters after the fifth are not looked at.
    const bool typeOk = type.size() > 4 && type.compare(0, 4, "KRT2") == 0 &&
                        std::string_view("01235").find(type[4]) != std::string_view::npos;
    if (!typeOk) {
        KRT21_TRACE(TLError) << "Rejecting scanner type '" << type << "': " << getLongName()
                             << " needs a KRT21-family scanner." << std::endl;
        // The base has connected by now, so a failure from here on has to go through
        // endFailedStart() instead of a plain return.
        endFailedStart();
        return false;
    }
    setDeviceFirmware(type + "_" + getScannerVersion());
    // Firmware up to 1.40 knows no echo filter.
    const bool askEchoFilter = getFwVersionAsInt(getScannerVersion()) > 140;
    // The answers to these reads pass through processCommand(), which hands the same m_filters to
    // krt::decodeFilterAnswer.
    if (!krt::readSerialFiltersAndTimeSync(*this, m_filters, askEchoFilter)) {
        endFailedStart();
        return false;
    }
    // Set last, so that the device counts as initialised only after the type check and the filter
    // reads have succeeded.
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

bool KRT21::run()
{
    // Both steps are handed over as callables: the start sequence decides when to call init() and
    // setScanMode(), and it reports through this class's trace sink.
    return krt::runStartSequence(
        *this, [this] { return init(); }, [this] { return setScanMode(); }, "failed; the device does not run.",
        scanTraceSink());
}

// The order matters: writing the configuration needs the login, the fields are decoded with the
// start angle and resolution that the configuration step settles, and the event subscriptions
// follow the logout. The first step that returns false ends the sequence, and the later ones are
// not tried.
bool KRT21::setScanMode()
{
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "Entering setScanMode()." << std::endl;
    }
    if (!action_loginWithLevel(TavirAccessCodes::kLevelAuthorizedClient)) {
        KRT21_TRACE(TLError) << "Failed to log in as AuthorizedClient." << std::endl;
        return false;
    }
    if (!action_setScanConfig()) {
        KRT21_TRACE(TLError) << "Failed to set scan configuration." << std::endl;
        return false;
    }
    if (!action_startMeasure()) {
        KRT21_TRACE(TLError) << "Failed to start measuring." << std::endl;
        return false;
    }
    // This read and the one of the evaluation cases return true on every path, so a scanner that
    // delivers neither still starts.
    if (!action_readFields()) {
        KRT21_TRACE(TLError) << "Failed to read field configuration." << std::endl;
        return false;
    }
    if (!action_readEvalCases()) {
        KRT21_TRACE(TLError) << "Failed to read eval case configuration." << std::endl;
        return false;
    }
    if (!action_logout()) {
        KRT21_TRACE(TLError) << "Failed to log out." << std::endl;
        return false;
    }
    if (m_scanData && !action_subscribeEvent(EVENTNAME_SUBSCRIBE_SCANS)) {
        KRT21_TRACE(TLError) << "Failed to subscribe to scan data." << std::endl;
        return false;
    }
    if (m_fieldData && !action_subscribeEvent(EVENTNAME_SUBSCRIBE_EVALCASES)) {
        KRT21_TRACE(TLError) << "Failed to subscribe to field data." << std::endl;
        return false;
    }
    if (m_rowDist && !action_subscribeEvent(EVENTNAME_SUBSCRIBE_ROWDIST)) {
        KRT21_TRACE(TLError)
            << "Failed to subscribe to row distances. Maybe the scanner firmware does not support row dists?"
            << std::endl;
        return false;
    }
    if (m_objectData) {
        KRT21_TRACE(TLNote) << "Subscribing to object data now." << std::endl;
        if (!action_subscribeEvent(EVENTNAME_SUBSCRIBE_OBJLIST)) {
            KRT21_TRACE(TLError) << "No object data available. (Just the KRT21 with FW Version S1.51 delivers objects)"
                                 << std::endl;
            return false;
        }
    }
    // Unlike the subscriptions above, this one depends on no parameter, and its failure fails the
    // start.
    if (!action_subscribeEvent(EVENTNAME_SUBSCRIBE_TEMPERATURE)) {
        KRT21_TRACE(TLError) << "Failed to subscribe to temperature information." << std::endl;
        return false;
    }
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "Leaving setScanMode()." << std::endl;
    }
    return true;
}

// Returns true at once when the device is not running. After a normal stop the state is
// INITIALIZED and the connection stays open; a failure to unsubscribe from scans or field data
// returns false and leaves the state as it was.
bool KRT21::stop()
{
    if (!isRunning()) {
        return true;
    }
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "Stopping KRT21 device." << std::endl;
    }
    // Without the reader no answer to an unsubscribe request could arrive, so none is sent. The
    // state falls back to NOT_INITIALIZED rather than INITIALIZED, and the stop counts as done.
    if (!isReaderWorking()) {
        KRT21_TRACE(TLDebug) << "STOP command: Read thread is not working anymore. Falling back to state CONSTRUCTED."
                             << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return true;
    }
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "Unsubscribing from scans." << std::endl;
    }
    if (!action_unsubscribeEvent(EVENTNAME_SUBSCRIBE_SCANS)) {
        KRT21_TRACE(TLError) << "Failed to unsubscribe from scans." << std::endl;
        return false;
    }
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "Unsubscribing from scan was successful." << std::endl;
    }
    if (!action_unsubscribeEvent(EVENTNAME_SUBSCRIBE_EVALCASES)) {
        KRT21_TRACE(TLError) << "Failed to unsubscribe from field data." << std::endl;
        return false;
    }
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "Unsubscribing from field data was successful." << std::endl;
    }
    // The flag comes from the scanner's event answer, not from the RowDist parameter. A failure
    // here is only traced and, unlike the two above, does not keep the device from reaching
    // INITIALIZED.
    if (m_rowDistEventSubscribed) {
        if (m_beVerbose) {
            KRT21_TRACE(TLNote) << "Unsubscribing from row distances." << std::endl;
        }
        if (!action_unsubscribeEvent(EVENTNAME_SUBSCRIBE_ROWDIST)) {
            KRT21_TRACE(TLError) << "Failed to unsubscribe from row distances." << std::endl;
        } else if (m_beVerbose) {
            KRT21_TRACE(TLNote) << "Unsubscribing from row distances was successful." << std::endl;
        }
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "KRT21 device is now stopped, but still connected." << std::endl;
    }
    return true;
}

// --- Answers

bool KRT21::processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name, bool& ok)
{
    // The return value says whether the answer was recognised, ok whether its content was good. A
    // scan configuration without sectors, for example, returns true with ok false, while an
    // unknown name returns false and leaves ok false.
    ok = false;
    if (command == TAVIR_RA) {
        if (name == VARIABLENAME_SCANCONFIG) {
            mavoA_decodeScanConfig(answer);
            ok = m_scanConfigOk;
        } else if (name == VARIABLENAME_SCANDATACONFIG) {
            // Kept as raw text, because writeDataOutputAndRange() rebuilds the setting from it and
            // compares the two texts.
            m_scanDataConfigAnswer = std::string(answer->rest());
            ok = true;
        } else if (name == VARIABLENAME_EVALCASES) {
            ok = mavoA_decodeEvalCases(answer);
        } else if (name.compare(0, VARIABLENAME_FIELD.size(), VARIABLENAME_FIELD) == 0) {
            // A dummy field sets the error flag, which ends the loop in action_readFields(). ok is
            // still true, since a dummy is a regular answer that marks the end of the list.
            m_fieldReadError = !mavoA_decodeField(answer);
            ok = true;
        } else if (krt::decodeFilterAnswer(name, answer, m_filters)) {
            ok = true;
        } else if (name == VARIABLENAME_CONTAMINATION) {
            // Only stored here; requestContaminationValues() splits it into its seven numbers.
            m_contaminationAnswer = std::string(answer->rest());
            ok = true;
        } else if (name == VARIABLENAME_OBJLIST) {
            // Such data lacks the event head the decoder expects: refused.
            ok = mavoA_decodeObjects(answer->rest());
        } else if (name == VARIABLENAME_ROWDIST) {
            mavoA_decodeRowDist(answer->rest());
            ok = true;
        } else {
            return false;
        }
        return true;
    }
    if (command == TAVIR_EA) {
        if (name == EVENTNAME_SUBSCRIBE_ROWDIST) {
            // The outcome is remembered for this event alone because stop() uses it to decide
            // whether there is anything to unsubscribe.
            m_rowDistEventSubscribed = mavoA_decodeEventAnswer(answer);
        } else if (name == EVENTNAME_SUBSCRIBE_SCANS || name == EVENTNAME_SUBSCRIBE_EVALCASES ||
                   name == EVENTNAME_SUBSCRIBE_TEMPERATURE || name == EVENTNAME_SUBSCRIBE_OBJLIST) {
            mavoA_decodeEventAnswer(answer);
        } else {
            if (m_beVerbose) {
                KRT21_TRACE(TLNote) << "Received an unknown EA command: " << name << "." << std::endl;
            }
            return false;
        }
        ok = true;
        return true;
    }
    if (command == TAVIR_AN) {
        if (name == METHODNAME_SET_SCANCONFIG) {
            // The status is decoded into m_scanConfigOk, the same flag that a configuration read
            // sets, and ok is taken from there.
            decodeSetScanConfigStatus(answer);
            ok = m_scanConfigOk;
            return true;
        }
        return processMeasureAnswer(name, answer, ok);
    }
    return false;
}

// --- Object lists and row distances

void KRT21::readAndDecodeObjects(UINT8* frame, UINT32 length)
{
    mavoA_decodeObjects(mavoa::getTelegramText(std::span<const UINT8>(frame, length)));
}

// Serves both object telegrams and read answers. Handlers are notified only after the whole text
// has been decoded, so a refused or malformed telegram returns false and no partly filled list
// goes out. Standard exceptions end here and do not reach the caller.
bool KRT21::mavoA_decodeObjects(std::string_view text)
{
    ObjectList list;
    list.setDeviceID(getDeviceID());
    try {
        if (!krt::decodeObjectList(text, list, scanTraceSink())) {
            return false;
        }
    } catch (const std::exception& e) {
        KRT21_TRACE(TLError) << "KRT21::mavoA_decodeObjects: Dropped a malformed object telegram from "
                             << getLongName() << ": " << e.what() << std::endl;
        return false;
    }
    getSerializer().notifyMessageHandlers(list, getDeviceID());
    return true;
}

void KRT21::readAndDecodeRowDist(UINT8* frame, UINT32 length)
{
    mavoA_decodeRowDist(mavoa::getTelegramText(std::span<const UINT8>(frame, length)));
}

// Decoded distances are traced and go nowhere else. Data that arrives while RowDist is off is
// ignored before any decoding.
void KRT21::mavoA_decodeRowDist(std::string_view text)
{
    if (!m_rowDist) {
        if (m_beVerbose) {
            KRT21_TRACE(TLNote) << "mavoA_decodeRowDist: Called, but RowDist is not wanted. Ignoring this data."
                                << std::endl;
        }
        return;
    }
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "mavoA_decodeRowDist: Called. Length of string to be decoded is " << text.size()
                            << " chars." << std::endl;
    }
    // Filled by the decoder and used for the message when the number of values does not fit. That
    // case gives an empty optional, whereas a malformed value throws.
    std::size_t count = 0;
    std::optional<std::array<double, 8>> distances;
    try {
        distances = krt::decodeRowDistances(text, count);
    } catch (const std::exception& e) {
        KRT21_TRACE(TLError) << "mavoA_decodeRowDist: Dropped a malformed row distance telegram: " << e.what()
                             << std::endl;
        return;
    }
    if (!distances) {
        KRT21_TRACE(TLError) << "mavoA_decodeRowDist: Received string should have 74 values, but has " << count
                             << ", so it cannot be decoded. Ignoring this data!" << std::endl;
        return;
    }
    KRT21_TRACE(TLNote) << "mavoA_decodeRowDist: Decoded values are: " << krt::rowDistanceText(*distances)
                        << std::endl;
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "mavoA_decodeRowDist: Leaving." << std::endl;
    }
}

void KRT21::readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan)
{
    // decodeScan() gives up on a telegram by throwing krt::ScanRejected with a trace level and a
    // text, so it has to run inside this guard and not be called directly.
    krt::decodeScanGuarded(scan, getLongName(), scanTraceSink(),
                           [&] { decodeScan(std::span<const UINT8>(frame, length), scan); });
}

// Lets the shared krt helpers trace under this module's name and version. Their lines all carry
// the source line of this lambda, because the macro expands here.
krt::ScanTraceSink KRT21::scanTraceSink()
{
    return [](TraceLevel level, const std::string& line) { KRT21_TRACE(level) << line << std::endl; };
}

void KRT21::decodeScan(std::span<const UINT8> frame, Scan& scan)
{
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "We are decoding a received scan from " << getLongName() << ". Data length is "
                            << frame.size() << " bytes." << std::endl;
    }
    const std::string_view text = mavoa::getTelegramText(frame);
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "We have to decode " << text << std::endl;
    }
    // m_receivingScans turns true after the first telegram that decodes without an exception, so
    // this note is limited to the time before that. The compared prefix is 15 characters long,
    // including its closing blank.
    if (!m_receivingScans) {
        if (m_beVerbose && text.substr(0, 15) == "SN LMDscandata ") {
            KRT21_TRACE(TLNote) << "We are receiving scans from " << getLongName() << "." << std::endl;
        }
    }
    // The telegram object is a member that is decoded into again for the next scan, so no
    // reference into it may be kept beyond this call.
    krt::ScanTelegram& t = *m_scanTelegram;
    krt::decodeScanTelegram(text, krt::Model::KRT21, t, scanTraceSink());
    m_receivingScans = true;

    const UINT8 deviceId = getDeviceID();
    // Goes out before the checks below, so the sensor state is delivered even when the scan of the
    // same telegram is then rejected.
    if (m_enableSensorStateInfoOutput) {
        const krt::SensorStateSource source = krt::sensorStateSourceOf(*this);
        krt::fillSensorState(m_sensorState, source, t, getEvalCaseResults());
        getSerializer().notifyMessageHandlers(m_sensorState, deviceId);
    }

    // Channel roles: echo 0 and 1, distance and remission.
    krt::EchoValues echoes[2];
    const UINT8 echoCount = krt::exactEchoValues(t, true, echoes);
    if (echoCount == 0) {
        throw krt::ScanRejected(TLError, "Scan has contains no scan data! Aborting decoding and ignoring this scan.");
    }

    const krt::ScanChannel& first = t.channels16[0];
    // With fewer than 2 values there is no interval between points and the scan would last no
    // time; with a step of 0 or below the angles would not advance.
    if (first.step <= 0 || first.count < 2 || t.scanFrequency == 0) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " has a step of 0 or below, fewer than 2 values or a scan frequency "
                                             "of 0; ignoring this scan.");
    }
    // Start and step come in ten-thousandths of a degree, and the start is turned by -90 deg. A
    // start of -450000 gives -45 - 90 = -135 deg, and a step of 2500 gives 0.25 deg; with 1081
    // values the last one lies 1080 steps further, at +135 deg.
    const float alpha0 = static_cast<float>(degToRad(first.start / 10000.0 - 90.0));
    const float delta = static_cast<float>(degToRad(first.step / 10000.0));
    const UINT16 n = first.count;
    const float alphaE = static_cast<float>(makeAngleValid(alpha0 + static_cast<float>(n - 1) * delta));
    // The reported range is the overlap of the configured area and the telegram: -90..+90 deg
    // configured and -135..+135 deg received gives -90..+90 deg.
    const float infoStart = std::max(m_startAngle, alpha0);
    const float infoEnd = std::min(m_endAngle, alphaE);
    // Written as a negated condition so that a NaN, for which every comparison is false, is
    // rejected too. The start may lie from -180 deg to below 360 deg, the end from -180 deg to
    // below 540 deg.
    if (!(infoStart >= -PI && infoStart < 2.0f * PI && infoEnd >= -PI && infoEnd < 3.0f * PI)) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " has angles outside the possible range; ignoring this scan.");
    }
    const krt::ScanAreaClip clip = krt::clipToScanArea(alpha0, delta, alphaE, n, m_startAngle, m_endAngle,
                                                       degToRad(0.5), 1082);
    // init() clears the flag, so a new start can show the warning again.
    krt::reportScanAreaClip(clip, m_scanAreaWarningShown, scanTraceSink());

    const double dt = krt::measurementInterval(t.measurementFrequency);
    krt::appendScanPoints(scan, echoes, echoCount, clip.start, clip.end, m_beamDirections, alpha0, delta, true,
                          dt * 1e6, deviceId);

    // Time stamps: the filter, fed with the device end time; with UseNTP the
    // telegram time as the middle of the scan.
    const double spanUs = static_cast<double>(n - 1) * dt * 1e6;
    const time_duration duration = krt::toMicroseconds(spanUs);
    const time_duration half = krt::toMicroseconds(spanUs * 0.5);
    // A very short span can become 0 in whole microseconds; start and end would then coincide.
    if (duration <= time_duration(0, 0, 0)) {
        throw krt::ScanRejected(TLError, "Scan telegram of " + getLongName() +
                                             " gives a scan duration of 0; ignoring this scan.");
    }
    const time_duration t0 = boost::posix_time::microseconds(static_cast<INT64>(t.timeSinceStartup));
    const time_duration t1 = t0 + duration;
    // The update comes before both conversions, so that start and end are converted with the same
    // filter state, which already includes this scan. It runs with UseNTP as well, which keeps the
    // filter usable for a telegram that carries no time.
    m_timeOffsetFilter.update(t1, getName());
    const ptime filterStart = m_timeOffsetFilter.getEquivalentUTC(t0);
    const ptime filterEnd = m_timeOffsetFilter.getEquivalentUTC(t1);
    if (t.hasTime && m_useNTP) {
        // With a span of 21600 us the start lies 10800 us before the telegram time and the end
        // 10800 us after it.
        scan.setStartTimestamp(DeviceSpecificTime(t0, t.time - half));
        scan.setEndTimestamp(DeviceSpecificTime(t1, t.time + half));
    } else {
        scan.setStartTimestamp(DeviceSpecificTime(t0, filterStart));
        scan.setEndTimestamp(DeviceSpecificTime(t1, filterEnd));
    }
    KRT21_TRACE(TLDebug) << "Scan has timestamp: " << scan.getMidTimestamp() << std::endl;

    scan.setFlags(0);
    scan.setScanNumber(t.scanCounter);
    ScannerInfo info;
    info.setStartAngle(infoStart);
    info.setEndAngle(infoEnd);
    // One entry is enough, because the step is the same over the whole scan.
    info.setResolutionMap(ScannerInfo::ResolutionMap{ScannerInfo::ResolutionPair(infoStart, delta)});
    info.setTimestamps(filterStart, filterEnd);
    // The device clock counts from its startup and has no date. Adding it to the NTP epoch merely
    // turns it into a ptime, so the result is no wall clock time.
    info.setDeviceTimestamps(NTPTime::epoch() + t0, NTPTime::epoch() + t1);
    krt::setTelegramInfo(info, t, deviceId);
    info.setScannerType(research::detail::TypeVardKRT21);
    info.setMountingPosition(m_mounting.toMountingPosition());
    scan.setScannerInfos(ScannerInfoVector{info});
    if (m_beVerbose) {
        KRT21_TRACE(TLDebug) << "New scan from " << getLongName() << " received." << std::endl;
    }
}

// --- Scan configuration and measuring

void KRT21::mavoA_decodeScanConfig(mavoa::TokenCursor* answer)
{
    // Reports through m_scanConfigOk, which tells whether the scanner's settings can stay as they
    // are.
    UINT8 sectors = 0;
    const std::optional<krt::ScanConfig> config = krt::decodeScanConfig(answer, sectors);
    if (!config) {
        KRT21_TRACE(TLError) << "We have decoded an invalid number of Range arrays (Is: " << static_cast<int>(sectors)
                             << ", Expected: >0)" << std::endl;
        m_scanConfigOk = false;
        return;
    }
    // Nothing can be written in this mode, so the scanner's values replace the configured ones,
    // angles included, and count as matching.
    if (isReadOnly()) {
        m_scanFrequency = config->frequency;
        m_angleResolution = config->resolution;
        m_startAngle = config->start;
        m_endAngle = config->end;
        m_scanConfigOk = true;
        return;
    }
    // Only parameters that were given are compared; for the others the scanner's value is taken
    // over. A given 50 Hz against the scanner's 25 Hz clears the flag, and the resolution is then
    // not looked at. The scan angles are not compared here: the configured area stays in force for
    // the output range and the clipping.
    if (getParam("ScanFrequency").isGiven() && !fuzzyCompare(config->frequency, m_scanFrequency)) {
        m_scanConfigOk = false;
        return;
    }
    m_scanFrequency = config->frequency;
    if (getParam("ScanAngleResolution").isGiven() && !fuzzyCompare(config->resolution, m_angleResolution)) {
        m_scanConfigOk = false;
        return;
    }
    m_angleResolution = config->resolution;
    m_scanConfigOk = true;
}

bool KRT21::action_setScanConfig()
{
    // Has to come before the comparison: the answer it reads may replace m_scanFrequency and
    // m_angleResolution, and a write that follows must send the values held before that.
    const krt::WireScanConfig wire = krt::toWire(m_scanFrequency, m_angleResolution, m_startAngle, m_endAngle);
    if (!readAndCompareScanConfig()) {
        if (isReadOnly()) {
            KRT21_TRACE(TLNote) << "Sensor is in read-only mode. Ignoring action_setScanConfig() with result = true."
                                << std::endl;
            return true;
        }
        // Cleared before the request, so that a value left by an earlier answer cannot pass for
        // success.
        m_scanConfigOk = false;
        TavirCommandText command = krt::makeCommand("MN", METHODNAME_SET_SCANCONFIG);
        krt::appendScanConfig(command, wire);
        const bool ok = krt::exchange(*this, command, TAVIR_AN, METHODNAME_SET_SCANCONFIG, getAnswerWait());
        if (m_beVerbose) {
            KRT21_TRACE(TLNote) << (ok ? "Setting of scan parameters was successful." : "Failed to set scan parameters.")
                                << std::endl;
        }
        if (!ok) {
            return false;
        }
        // The data output settings and the output range follow in the same
        // start, so that the scanner never runs with the old ones.
    } else if (m_beVerbose) {
        KRT21_TRACE(TLNote) << "Wanted scan parameters are compatible with current scanner settings, skipping setting "
                               "of new parameters."
                            << std::endl;
    }
    return writeDataOutputAndRange(wire);
}

// The result rests on the output range alone. When the data output configuration cannot be read,
// only its update is skipped and the range is still written.
bool KRT21::writeDataOutputAndRange(const krt::WireScanConfig& wire)
{
    const bool haveConfig =
        readDataOutputConfig("Reading current scan data config failed. Configuration is not updated!");
    if (isReadOnly()) {
        KRT21_TRACE(TLWarning) << "Sensor is in read-only mode. Ignoring action_setScanConfig() with result = true."
                               << std::endl;
        return true;
    }
    if (haveConfig) {
        // Three cases: on, off, or not given. The empty optional tells the rebuild that the user
        // expressed no wish about remission.
        const std::optional<bool> remission =
            getParam("RemissionValues").isGiven() ? std::optional<bool>(m_remissionValues) : std::nullopt;
        const std::string rebuilt = krt::rebuildDataOutputKrt21(m_scanDataConfigAnswer, remission, m_skipNumScans);
        // An unchanged setting is not written again. The member takes the new text, so that it
        // matches what is sent.
        if (rebuilt != m_scanDataConfigAnswer) {
            m_scanDataConfigAnswer = rebuilt;
            writeDataOutputConfig(rebuilt);
        }
    }
    TavirCommandText range = krt::makeCommand("WN", VARIABLENAME_DATAOUTPUTRANGE);
    krt::appendOutputRange(range, wire);
    const bool ok = krt::exchange(*this, range, TAVIR_WA, VARIABLENAME_DATAOUTPUTRANGE, getAnswerWait());
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << (ok ? "Setting of output parameters was successful." : "Failed to set output parameters.")
                            << std::endl;
    }
    return ok;
}

// --- Fields and evaluation cases

bool KRT21::action_readFields()
{
    m_fields.clear();
    m_fieldReadError = false;
    UINT32 index = 0;
    // The number of fields is not known beforehand, so the numbers are asked for in turn until a
    // dummy answer or a failed request sets the flag, which is the normal end. With two fields and
    // a dummy as number 2, three requests are sent. The limit stops a scanner that does not end
    // its list; it has to fit the UINT16 that the index is cast to.
    for (; !m_fieldReadError && index < krt::kMaxFieldRequests; ++index) {
        const std::string name = krt::fieldVariableName(static_cast<UINT16>(index));
        KRT21_TRACE(TLDebug) << "Reading field: " << name << std::endl;
        TavirCommandText command = krt::makeCommand("RN", name);
        if (krt::exchange(*this, command, TAVIR_RA, name, getAnswerWait())) {
            if (m_beVerbose) {
                KRT21_TRACE(TLNote) << "Could read field data (field " << index << ")." << std::endl;
            }
        } else {
            if (m_beVerbose) {
                KRT21_TRACE(TLNote) << "Could NOT read field data (field " << index << ")." << std::endl;
            }
            m_fieldReadError = true;
        }
    }
    if (!m_fieldReadError) {
        KRT21_TRACE(TLWarning) << "Giving up the field list of " << getLongName() << " after " << index
                               << " field requests: the scanner did not end it." << std::endl;
    }
    return true;
}

bool KRT21::mavoA_decodeField(mavoa::TokenCursor* answer)
{
    boost::shared_ptr<FieldParameter> field;
    UINT16 number = 0;
    // Returns false for a dummy alone. An empty field adds nothing but returns true, so that the
    // search goes on with the next number. Start angle and resolution are inputs, so the scan
    // configuration has to be settled before the fields are read.
    switch (krt::decodeField(*answer, krt::Model::KRT21, m_startAngle, m_angleResolution, field, number)) {
    case krt::FieldAnswer::Dummy:
        KRT21_TRACE(TLDebug) << "Received a dummy field." << std::endl;
        return false;
    case krt::FieldAnswer::Empty:
        KRT21_TRACE(TLDebug) << "Field is empty - number: " << number << std::endl;
        return true;
    case krt::FieldAnswer::Field:
        m_fields.add(field);
        return true;
    }
    return true;
}

bool KRT21::action_readEvalCases()
{
    TavirCommandText command = krt::makeCommand("RN", VARIABLENAME_EVALCASES);
    const bool ok = krt::exchange(*this, command, TAVIR_RA, VARIABLENAME_EVALCASES, getAnswerWait());
    if (m_beVerbose) {
        KRT21_TRACE(TLNote) << (ok ? "Could read eval case data." : "Could NOT read eval case data.") << std::endl;
    }
    // Evaluation cases are optional for a start, so a failed request is not passed on to the
    // caller.
    return true;
}

bool KRT21::mavoA_decodeEvalCases(mavoa::TokenCursor* answer)
{
    KRT21_TRACE(TLDebug) << "decode Evalcases: " << answer->rest() << std::endl;
    krt::decodeEvalCases(*answer, m_evalCases);
    return true;
}

// --- Contamination

bool KRT21::setConfigContamination(ContaminationStrategy strategy, UINT8 setting1, UINT8 setting2, UINT8 setting3)
{
    // True here means that nothing was written, which the caller cannot tell from a successful
    // write.
    if (isReadOnly()) {
        KRT21_TRACE(TLNote) << "setConfigContamination: read-only mode, the configuration is not written."
                            << std::endl;
        return true;
    }
    action_loginWithLevel(TavirAccessCodes::kLevelAuthorizedClient);
    TavirCommandText command = krt::makeCommand("WN", "LCMcfg");
    // The telegram's order differs from the parameter list: strategy 1 with settings 10, 20 and 30
    // is sent as 1, 30, 10, 20.
    command.u8(strategy).u8(setting3).u8(setting1).u8(setting2);
    const bool ok = krt::exchange(*this, command, TAVIR_WA, "LCMcfg", kKrt21ContaminationWait);
    if (!ok) {
        KRT21_TRACE(TLError) << "setConfigContamination: error writing config." << std::endl;
    }
    // Runs after a failed write too, so that the login does not outlast this call.
    action_logout();
    return ok;
}

bool KRT21::requestContaminationValues(UINT8& value1, UINT8& value2, UINT8& value3, UINT8& value4, UINT8& value5,
                                       UINT8& value6, UINT8& value7)
{
    // Emptied first, so that an earlier answer cannot be taken for the new one; processCommand()
    // fills it again.
    m_contaminationAnswer.clear();
    TavirCommandText command = krt::makeCommand("RN", VARIABLENAME_CONTAMINATION);
    if (!krt::exchange(*this, command, TAVIR_RA, VARIABLENAME_CONTAMINATION, kKrt21ContaminationWait)) {
        KRT21_TRACE(TLError) << "requestContaminationValues() failed." << std::endl;
        return false;
    }
    if (m_contaminationAnswer.empty()) {
        KRT21_TRACE(TLError) << "requestContaminationValues() no values received." << std::endl;
        return false;
    }
    // Collected locally first: when a value is missing or unreadable, the caller's seven variables
    // keep what they held.
    std::array<UINT8, 7> values{};
    try {
        mavoa::TokenCursor cursor(m_contaminationAnswer);
        for (UINT8& value : values) {
            value = krt::readU8(cursor);
        }
        // The new string is complete before the assignment replaces the text that the cursor
        // reads, so the cursor must not be used after this line.
        m_contaminationAnswer = std::string(cursor.rest());
    } catch (const std::exception& e) {
        KRT21_TRACE(TLError) << "requestContaminationValues(): the answer holds no seven values: " << e.what()
                             << std::endl;
        return false;
    }
    value1 = values[0];
    value2 = values[1];
    value3 = values[2];
    value4 = values[3];
    value5 = values[4];
    value6 = values[5];
    value7 = values[6];
    return true;
}

#undef KRT21_TRACE

} // namespace vard::research::devices
