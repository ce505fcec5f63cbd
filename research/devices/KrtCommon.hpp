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

#include "research/Configurable.hpp"
#include "research/EvalCases.hpp"
#include "research/FieldParameter.hpp"
#include "research/LinuxPPS.hpp"
#include "research/Time.hpp"
#include "research/Types.hpp"
#include "research/devices/tavir/TavirCommand.hpp"
#include "research/mavoa.hpp"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vard::research::devices {

class TavirCommandText;
class TavirDevice;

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

enum class Model { KRT21, KRT65 };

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
    float& offsetX;
    float& offsetY;
    float& offsetZ;
    float& yaw;
    float& pitch;
    float& roll;
};
void defineGeometryParameters(Configurable& object, const GeometryMembers& members, const char* startDefault,
                              const char* endDefault, const char* skipDescription);

// The steps of init behind the identification: the serial number, the four
// filter readers (in this order: echo, particle, mean, N-to-1) and the time
// synchronisation. False at the first failure, with its Error line.
bool readSerialFiltersAndTimeSync(TavirDevice& device, const std::function<bool()> (&filterReaders)[4]);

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

// Whether the scanner type text starts with one of the prefixes of `list`
// (separated by blanks or commas).
bool matchesTypePrefix(const std::string& type, const std::string& list);

} // namespace krt
} // namespace vard::research::devices
