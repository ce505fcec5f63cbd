// What the KRT21 and KRT65 drivers share: the wire form of the scan
// configuration, the rewrite of the scanner's data output text, the decoders
// of the field, evaluation-case and filter answers, and the pulse-source seam.
//
// The decoders read answer text that comes from the network. Each reads only
// the tokens the answer holds: a missing token, a bad hex character or a
// value that does not fit its type throws std::out_of_range, and a count that
// the remaining tokens cannot hold is refused before anything is reserved.
// The waiting side (TavirDevice::receiveAnswer) turns such a throw into a
// failed answer; nothing is kept of a half-read item.
#pragma once

#include "research/config/Configurable.hpp"
#include "research/data/EvalCases.hpp"
#include "research/data/FieldParameter.hpp"
#include "research/runtime/LinuxPPS.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/BeamDirections.hpp"
#include "research/protocol/TavirCommand.hpp"
#include "research/protocol/mavoa.hpp"

#include <boost/shared_ptr.hpp>

#include <array>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

namespace vard::research::devices {

class TavirCommandText;
class TavirDevice;
struct MountingParameters;

// The source of pulse-per-second time stamps a driver asks; by default the
// device's own LinuxPPS (see LinuxPulseSource), replaceable for tests.
class PulseSource
{
public:
    virtual ~PulseSource() = default;
    // Prepares the source for `port`; throws exception::ParameterException
    // when it cannot serve it.
    virtual void init(UINT8 port, bool option, const std::string& deviceName) = 0;
    virtual bool isAvailable() const = 0;
    virtual ptime getPulseTimestamp(const time_duration& maxAge) = 0;
};

// A PulseSource over a LinuxPPS that lives elsewhere (the device's).
class LinuxPulseSource : public PulseSource
{
public:
    explicit LinuxPulseSource(LinuxPPS& pps) : m_pps(pps) {}
    void init(UINT8 port, bool option, const std::string& deviceName) override
    {
        m_pps.init(port, option, deviceName);
    }
    bool isAvailable() const override { return m_pps.isAvailable(); }
    ptime getPulseTimestamp(const time_duration& maxAge) override { return m_pps.getPulseTimestamp(maxAge); }

private:
    LinuxPPS& m_pps;
};

namespace krt {

// Opal: the scan telegram walk of the BRX4 family, VUK8xx that of the small
// 270 degree scanners (see decodeScanTelegram).
enum class Model { KRT21, KRT65, Opal, VUK8xx };

// Sends `command` (refused when it does not fit a telegram) and waits for
// the answer `answer` named `name`.
bool exchange(TavirDevice& device, TavirCommandText& command, TavirCommand answer, const std::string& name,
              UINT32 timeout);
// Writes the time-synchronisation settings the configuration gives, in
// their order; in read-only mode none (true). False at the first failure,
// with its Error line.
bool pushTimeSyncSettings(TavirDevice& device);
// The scan geometry and mounting parameters both models declare first, in
// their order, bound to the driver's members.
struct GeometryMembers
{
    float& frequency;
    float& resolution;
    float& start;
    float& end;
    UINT16& skipNumScans;
    MountingParameters& mounting;
};
void defineGeometryParameters(Configurable& object, const GeometryMembers& members, const char* startDefault,
                              const char* endDefault, const char* skipDescription);

// The filter settings of a KRT21 or KRT65, as the scanner reports them.
struct FilterSettings
{
    UINT8 echoFilter = 0;
    bool particleEnabled = false;
    UINT16 particleThreshold = 0;
    bool meanEnabled = false;
    UINT16 meanNumScans = 0;
    UINT8 meanMethod = 0;
    bool nto1Enabled = false;
};
inline const std::string kEchoFilterVariable = "FREchoFilter";
inline const std::string kParticleFilterVariable = "LFPparticle";
inline const std::string kMeanFilterVariable = "LFPmeanfilter";
inline const std::string kNto1FilterVariable = "LFPnto1filter";
// Decodes the answer of the filter variable `name` into `filters`; false
// (nothing read) for a name that is no filter variable.
bool decodeFilterAnswer(const std::string& name, mavoa::TokenCursor* answer, FilterSettings& filters);

// The steps of init behind the identification: the serial number, the four
// filter variables (in this order: echo, particle, mean, N-to-1; the echo
// filter is not asked but taken as 0 when `askEchoFilter` is false) and the
// time synchronisation. False at the first failure, with its Error line.
bool readSerialFiltersAndTimeSync(TavirDevice& device, FilterSettings& filters, bool askEchoFilter);

// "RN variable"; a missing answer gives the Note "<reader>: error reading data.".
bool readVariable(TavirDevice& device, const std::string& variable, const char* reader);
// Invokes the start or stop method (with the trailing blank); the traces of
// success (Note, verbose) and failure (Error).
bool invokeMeasureMethod(TavirDevice& device, const std::string& method, const char* success, const char* failure);

// A command text of the largest size a telegram holds.
TavirCommandText makeCommand(std::string_view code, std::string_view name);

// The scan configuration in the scanner's units: 1/100 Hz, 1/10000 degree,
// angles in the scanner frame (driver angle + 90 degrees).
struct WireScanConfig
{
    UINT32 frequency = 0;
    UINT32 resolution = 0;
    INT32 start = 0;
    INT32 end = 0;
};

// Rounded to nearest: 0 degrees is 900000, -135 degrees FFF92230 (-450000).
INT32 angleToWire(double angleRad);
WireScanConfig toWire(float frequencyHz, float resolutionRad, float startRad, float endRad);
// Appends the frequency, the sector count 1, resolution, start and end.
void appendScanConfig(TavirCommandText& command, const WireScanConfig& wire);
// Appends the sector count 1, resolution, start and end.
void appendOutputRange(TavirCommandText& command, const WireScanConfig& wire);

// The first sector of an "LMPscancfg" answer in driver units (Hz, rad);
// none when the answer holds no sector (`sectors` is then 0).
struct ScanConfig
{
    float frequency = 0.0f;
    float resolution = 0.0f;
    float start = 0.0f;
    float end = 0.0f;
};
std::optional<ScanConfig> decodeScanConfig(mavoa::TokenCursor* rest, UINT8& sectors);
// The Error text of an "mLMPsetscancfg" status other than 0.
const char* setScanConfigStatusText(UINT8 status);

// The output-interval token: SkipNumScans + 1 in MaVo-A hex (saturating).
std::string outputIntervalToken(UINT16 skipNumScans);
// KRT21: the data output text with tokens 2 and 3 set to the remission
// switch (when one is given) and token 11 to the output interval; the text is
// cut at blanks only, every other token is copied as it stands.
std::string rebuildDataOutputKrt21(std::string_view text, std::optional<bool> remission, UINT16 skipNumScans);
// VUK8xx: the same with token 3 for the remission switch and token 12 for
// the output interval.
std::string rebuildDataOutputVuk8xx(std::string_view text, std::optional<bool> remission, UINT16 skipNumScans);
// KRT65: the text with its last token replaced by the output interval; none
// when the text has no blank in front of a last token.
std::optional<std::string> rebuildDataOutputKrt65(std::string_view text, UINT16 skipNumScans);

// "field" and the index, at least three digits.
std::string fieldVariableName(UINT16 index);

// The system angle of a field telegram angle (1/10000 degree, scanner frame).
double angleToUmboRad(INT32 angle);
// A relative angle of 1/10000 degree in radians.
double angleToRad(INT32 angle);

enum class FieldAnswer { Dummy, Field, Empty };
// One field answer. Field: `field` holds it; Empty: a field without any
// description (its number in `fieldNumber`); Dummy: the list has ended.
FieldAnswer decodeField(mavoa::TokenCursor& cursor, Model model, double startAngle, double resolution,
                        boost::shared_ptr<FieldParameter>& field, UINT16& fieldNumber);

// Replaces `cases` with the cases of an "LFEpec" answer; on a throw `cases`
// is left as it was.
void decodeEvalCases(mavoa::TokenCursor& cursor, EvalCases& cases);

// --- Filter answers; each consumes the tokens it reads and writes the
// Error lines of out-of-range values. Members change as the readers say.
void decodeEchoFilter(mavoa::TokenCursor* rest, UINT8& echoFilter);
void decodeParticleFilter(mavoa::TokenCursor* rest, bool& enabled, UINT16& threshold);
void decodeMeanFilter(mavoa::TokenCursor* rest, bool& enabled, UINT16& numScans, UINT8& method);
void decodeNto1Filter(mavoa::TokenCursor* rest, bool& enabled);

// The next token; none left: std::out_of_range.
std::string_view requireToken(mavoa::TokenCursor& cursor);
UINT8 readU8(mavoa::TokenCursor& cursor);
UINT16 readU16(mavoa::TokenCursor& cursor);
INT16 readI16(mavoa::TokenCursor& cursor);


// --- Scan data telegrams ("SN LMDscandata"), decoded in place over the
// telegram text: every read needs its token, a missing token, a bad hex
// character or a value out of its type's range rejects the whole telegram.

constexpr std::size_t kScanMaxChannels = 10;
constexpr std::size_t kScanMaxValues = 2000;
constexpr std::size_t kScanMaxEvents = 3;
// The longest scan telegram at these limits: 16-bit and 8-bit channels of
// the most values, each value a token of at most four or two hex digits and
// its blank, with room for the header, the channel heads, the encoders, the
// time and the event blocks. A receive buffer of this size takes the largest
// telegram whole.
constexpr std::size_t kScanMaxTelegramLength = kScanMaxChannels * kScanMaxValues * (5 + 3) + 16384;

struct ScanChannel
{
    std::string_view content; // views the telegram text
    double scale = 0.0;
    double offset = 0.0;
    INT32 start = 0; // 1/10000 degree, device angle
    INT32 step = 0;  // 1/10000 degree
    UINT16 count = 0;
};

struct ScanEvent
{
    std::string_view name;
    UINT32 encoderPosition = 0;
    UINT32 systemCount = 0;
    INT32 angle = 0;
};

// One decoded telegram. The fixed stores hold the largest telegram either
// model accepts; nothing is allocated per value.
struct ScanTelegram
{
    UINT16 version = 0;
    UINT32 serialNumber = 0;
    UINT32 status = 0;
    UINT16 scanCounter = 0;
    UINT32 timeSinceStartup = 0;
    UINT32 timeOfTransmission = 0;
    UINT32 inputs = 0;
    UINT32 outputs = 0;
    UINT32 scanFrequency = 0;        // 1/100 Hz
    UINT32 measurementFrequency = 0; // 100 Hz
    UINT16 encoderCount = 0;
    std::array<UINT32, 3> encoderPosition{};
    std::array<INT16, 3> encoderSpeed{};
    UINT16 channel16Count = 0;
    std::array<ScanChannel, kScanMaxChannels> channels16{};
    std::array<std::array<UINT16, kScanMaxValues>, kScanMaxChannels> values16{};
    UINT16 channel8Count = 0;
    std::array<ScanChannel, kScanMaxChannels> channels8{};
    std::array<std::array<UINT8, kScanMaxValues>, kScanMaxChannels> values8{};
    UINT16 positionFlag = 0;
    UINT16 commentFlag = 0;
    bool hasTime = false;
    ptime time;
    UINT16 eventCount = 0;
    std::array<ScanEvent, kScanMaxEvents> events{};
    // Opal: the rotation angle of the position block in degrees (0 without).
    double rotation = 0.0;
};

// A telegram refused as a whole; what() is its trace text.
class ScanRejected : public std::runtime_error
{
public:
    ScanRejected(TraceLevel level, const std::string& text) : std::runtime_error(text), m_level(level) {}
    TraceLevel getLevel() const { return m_level; }

private:
    TraceLevel m_level;
};

// Writes a trace line of the driver (warnings that do not refuse a telegram).
using ScanTraceSink = std::function<void(TraceLevel, const std::string&)>;

// The pulse that stamps a scan (KRT65, VUK8xx): the newest pulse of `source`
// at most `lookBackUs` old. When an earlier pulse `last` is known and the new
// one is missing, earlier than it or not 0.8 to 1.2 scan periods
// (`scanFrequency` in 1/100 Hz) behind it, `last` plus one period, with a
// Note through `trace`. `last` becomes the result unless that is special
// (no pulse).
ptime nextPulseTimestamp(PulseSource& source, ptime& last, double lookBackUs, UINT32 scanFrequency,
                         const ScanTraceSink& trace);

inline constexpr const char* kNotScanDataText =
    "Scan parser was asked to decode data that is not scan data - ignoring this data.";

// Walks the telegram text (behind STX 's'): command code and event name,
// then the fields in order, as the model reads them. Throws ScanRejected for
// the refusals with their texts (the not-scan-data Warning included) and
// std::out_of_range (or another std::exception) for a malformed or short
// telegram. The Opal walk ends behind the position block (8-bit channels
// passed over without trace). The VUK8xx walk ends behind its channels: its
// 16-bit and then its 8-bit channels (at most 3 together) take consecutive
// slots of channels16 and values16 (8-bit values widened), channel8Count
// tells how many of them are 8-bit ones, and a channel's count is the number
// of values it actually carried (reading stops when the tokens run out).
// Besides the model's limits it refuses a step of 0 or below and
// a channel 0 with fewer than 2 values, as nothing sound can be built from
// them.
void decodeScanTelegram(std::string_view text, Model model, ScanTelegram& out, const ScanTraceSink& trace);

// The indexes [start, end) of channel 0 that lie in the configured area,
// with a margin; `delta` > 0. endOutside: the computed end index was not
// usable (taken as n); dropped: values were cut off.
struct ScanAreaClip
{
    UINT16 start = 0;
    UINT16 end = 0;
    bool endOutside = false;
    bool dropped = false;
};
ScanAreaClip clipToScanArea(double alpha0, double delta, double lastAngle, UINT16 n, double startAngle,
                            double endAngle, double margin, UINT16 maxIndex);

// The scan-area traces of a clip, each written once while `warningShown`
// is false (a drop sets it).
void reportScanAreaClip(const ScanAreaClip& clip, bool& warningShown, const ScanTraceSink& trace);

// The values of one echo for appendScanPoints; null pointers: no channel.
struct EchoValues
{
    const UINT16* distance = nullptr;
    UINT16 distanceCount = 0;
    double distanceScale = 1.0;
    const UINT16* remission16 = nullptr;
    const UINT8* remission8 = nullptr;
    UINT16 remissionCount = 0;
    double remissionFactor = 0.0; // echo width = remission value x factor
    const UINT8* quality = nullptr;
    UINT16 qualityCount = 0;
};

// Appends, for each index in [start, end) and each echo, a point of each raw
// distance in 16..65519 (metres = raw x 0.001 x scale) in the scan plane at
// the angle i x delta + alpha0 (computed in single precision when
// `singlePrecision`; its direction kept in `directions` across scans), with
// echo width, quality, subchannel = echo index and time offset trunc(i x dtUs)
// microseconds (`dtUs` at least 0). At most kScanMaxChannels echoes. Reserves
// room for all points first.
void appendScanPoints(Scan& scan, const EchoValues* echoes, UINT8 echoCount, UINT16 start, UINT16 end,
                      BeamDirections& directions, double alpha0, double delta, bool singlePrecision, double dtUs,
                      UINT8 deviceId);

// The exact channel contents "DIST1", "DIST2", "RSSI1", "RSSI2" of the
// 16-bit channels (KRT21, Opal): the echoes' values, remission scaled by
// 1/4096, distance by the channel scale factor when `scaled`. Returns the
// echo count (2 with "DIST2", else 1), or 0 without distance channel.
UINT8 exactEchoValues(const ScanTelegram& telegram, bool scaled, EchoValues (&echoes)[2]);

// What a scan's ScannerInfo takes from the telegram, in this order: the
// scan frequency, beam tilt 0, the status word, scan flags 0, the scan
// counter and `deviceId`.
void setTelegramInfo(ScannerInfo& info, const ScanTelegram& telegram, UINT8 deviceId);

// The sensor state of a telegram: the six named states, 16 inputs and 16
// outputs, and the measurement list's head (name, version, geometry,
// temperature, serial number).
struct SensorStateSource
{
    UINT8 deviceId = 0;
    const EvalCases* evalCases = nullptr;
    const Fields* fields = nullptr;
    bool nto1Filter = false;
    bool particleFilter = false;
    bool meanFilter = false;
    const std::string* deviceName = nullptr;
    const std::string* deviceVersion = nullptr;
    float scanFrequency = 0.0f;
    float startAngle = 0.0f;
    float endAngle = 0.0f;
    float resolution = 0.0f;
    INT32 temperature = 0;
};
void fillSensorState(SensorStateInfo& info, const SensorStateSource& source, const ScanTelegram& telegram,
                     const EvalCaseResults& lastResults);

// The device states of the status word (device error, contamination
// warning and error) into `states`, and the 16 inputs and outputs.
void fillSensorStateBits(SensorStateInfo& info, SensorStateInfo::StateMap& states, const ScanTelegram& telegram);

// Normalises the configured scan area into [-pi, pi] and checks it against
// the model's limits (+-limitDeg, with the text "(-135..+135 deg)" as
// `limitText`) and that it is not empty; false with the Error line through
// `trace`.
bool checkScanArea(float& startAngle, float& endAngle, float limitDeg, const char* model, const char* limitText,
                   const ScanTraceSink& trace);

// The run of a KRT21 or VUK8xx: `init` first when the device is not
// connected (status 1), nothing when it runs already, else the start
// sequence `setScanMode`; a failed one fails the run (Error line `failure`
// through `trace` when not null) and ends the start (endFailedStart: the
// connection closed, status 1). Status 4 on success.
bool runStartSequence(TavirDevice& device, const std::function<bool()>& init,
                      const std::function<bool()>& setScanMode, const char* failure, const ScanTraceSink& trace);

// The source of a driver's sensor state (KRT21, KRT65: their getters).
template <class Driver>
SensorStateSource sensorStateSourceOf(Driver& driver)
{
    SensorStateSource source;
    source.deviceId = driver.getDeviceID();
    source.evalCases = &driver.getEvalCases();
    source.fields = &driver.getFields();
    source.nto1Filter = driver.isNto1FilterEnabled();
    source.particleFilter = driver.isParticleFilterEnabled();
    source.meanFilter = driver.isMeanFilterEnabled();
    source.deviceName = &driver.getScannerName();
    source.deviceVersion = &driver.getScannerVersion();
    source.scanFrequency = driver.getScanFrequency();
    source.startAngle = driver.getStartAngle();
    source.endAngle = driver.getEndAngle();
    source.resolution = driver.getAngleResolution();
    source.temperature = driver.getTemperature();
    return source;
}

// Runs `decode` on a cleared scan; a refusal or a malformed telegram leaves
// the scan cleared and writes one trace line through `trace`.
template <class Decode>
void decodeScanGuarded(Scan& scan, const std::string& longName, const ScanTraceSink& trace, Decode&& decode)
{
    scan.clear();
    try {
        decode();
    } catch (const ScanRejected& e) {
        scan.clear();
        trace(e.getLevel(), e.what());
    } catch (const std::exception& e) {
        scan.clear();
        trace(TLError, "Dropped a malformed scan telegram from " + longName + ": " + e.what());
    }
}

// --- KRT21 object lists ("SN OTlist")

inline constexpr UINT16 kMaxObjects = 256;
// The field requests of one field list: far more fields than a scanner
// holds, so that a peer that never ends the list cannot keep the start
// sequence asking up to the end of the 16-bit field index.
inline constexpr UINT32 kMaxFieldRequests = 256;
inline constexpr std::size_t kTokensPerObject = 36;
inline constexpr std::size_t kTokensPerContourPoint = 3;

// Decodes one object telegram (the text behind STX 's') into `list`: the
// head, the 36-token records and the contour section. False, with the
// Warning through `trace`, for a text that is not an object telegram or
// announces more than 256 objects. A short telegram, a bad number token or a
// count the remaining tokens cannot hold throws (std::out_of_range or
// another std::exception), and `list` is then not to be used. A contour of
// more than 255 points keeps its first 255 (Warning).
bool decodeObjectList(std::string_view text, ObjectList& list, const ScanTraceSink& trace);

// The row distances of a "DLrowdistres" telegram of exactly 74 tokens, in
// metres; none (with `tokenCount` set) for another count. A bad number token
// throws std::out_of_range.
std::optional<std::array<double, 8>> decodeRowDistances(std::string_view text, std::size_t& tokenCount);
// "0= 1.00 m, 1= 2.50 m, ..." of the eight distances.
std::string rowDistanceText(const std::array<double, 8>& distances);

// The time between two measurements in seconds (1 ms for a frequency 0).
double measurementInterval(UINT32 measurementFrequency);
// trunc(value) microseconds; refuses (ScanRejected) a value that is not
// finite or does not fit 63 bits.
time_duration toMicroseconds(double microseconds);

// Whether the scanner type text starts with one of the prefixes of `list`
// (separated by blanks or commas).
bool matchesTypePrefix(const std::string& type, const std::string& list);

} // namespace krt
} // namespace vard::research::devices
