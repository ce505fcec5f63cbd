/*
 * Turns the scanner's text telegrams into typed values, and typed settings back into telegram
 * text, for the models KRT21, KRT65, VUK8xx and Opal. Requests are built with makeCommand and sent
 * and awaited through exchange; answers are walked field by field with a TokenCursor, so a decoder
 * must read the fields in wire order, even those it discards. A missing field throws
 * std::out_of_range, a scan beyond the limits throws ScanRejected, and lesser oddities go to a
 * trace. For scans, decodeScanTelegram fills a ScanTelegram, exactEchoValues picks its channels,
 * clipToScanArea gives the index range and appendScanPoints makes the points. What lasts between
 * calls, such as the last pulse time, belongs to the caller and is passed by reference.
 */
#include "research/devices/KrtCommon.hpp"

#include "research/data/EvalCaseParameter.hpp"
#include "research/data/FieldDynamic.hpp"
#include "research/data/FieldRadial.hpp"
#include "research/data/FieldRectangle.hpp"
#include "research/data/FieldSegmented.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/runtime/StringUtil.hpp"
#include "research/data/Object.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/runtime/Trace.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "research/devices/MountingParameters.hpp"
#include "research/protocol/TavirCommandText.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vard::research::devices::krt {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

// A macro, so that __FILE__ and __LINE__ name the place that writes the message; a helper function
// would report its own line each time. It is undefined again at the end of the namespace.
#define KRTCOMMON_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, kModuleVersion, __LINE__)

// The fewest tokens one evaluation case takes (empty name and comment).
constexpr std::size_t kKrtTokensPerCase = 20;
// One point of a segmented field: the angle index, the start distance and the end distance.
constexpr std::size_t kKrtTokensPerSegment = 3;

UINT32 readKrtU32(mavoa::TokenCursor& cursor)
{
    return mavoa::decodeUINT32(requireToken(cursor));
}

INT32 readKrtI32(mavoa::TokenCursor& cursor)
{
    return mavoa::decodeINT32(requireToken(cursor));
}

double readKrtReal(mavoa::TokenCursor& cursor)
{
    return mavoa::decodeReal(requireToken(cursor));
}

// A count of the model's width (KRT21 UINT16, KRT65 UINT8).
UINT32 readKrtCount(mavoa::TokenCursor& cursor, Model model)
{
    return model == Model::KRT21 ? readU16(cursor) : readU8(cursor);
}

// A text announced with its length: tokens joined by one blank until the
// length is reached.
std::string readKrtText(mavoa::TokenCursor& cursor)
{
    // The announced length counts the blanks between the words. "Field one" is announced as 9: the
    // token "Field" gives 5, which is less than 9, so a blank and "one" are added and the loop
    // ends at 9. A text that breaks off earlier throws through requireToken.
    const UINT16 length = readU16(cursor);
    std::string text;
    // An empty text has no token of its own. Reading one here would swallow the next field and
    // shift all that follow.
    if (length == 0) {
        return text;
    }
    text = std::string(requireToken(cursor));
    while (text.size() < length) {
        text += ' ';
        text += requireToken(cursor);
    }
    return text;
}

double krtDistance(UINT16 mm)
{
    // 0xFFFF becomes NaN and not 65.535 m, so callers must expect NaN from here. Other values are
    // millimetres turned into metres: 1500 gives 1.5.
    return mm == 0xFFFF ? std::numeric_limits<double>::quiet_NaN() : mm / 1000.0;
}

// Shared by the rectangle and the dynamic field, whose blocks begin with the same five fields. The
// two angles are treated differently: the reference point's angle is a direction in the scanner's
// frame and is turned by -90 degrees, the rotation is only scaled. A wire value of 900000 thus
// gives 0 rad for the first and pi/2 for the second.
void readKrtRectangle(mavoa::TokenCursor& cursor, FieldRectangle& rectangle)
{
    rectangle.setRefPointAngle(angleToUmboRad(readKrtI32(cursor)));
    rectangle.setRefPointDist(readKrtU32(cursor) / 1000.0);
    rectangle.setRotAngle(angleToRad(readKrtI32(cursor)));
    rectangle.setWidth(readKrtU32(cursor) / 1000.0);
    rectangle.setLength(readKrtU32(cursor) / 1000.0);
}

// Saturates where a plain cast would wrap: 70000 read into a UINT16 gives 65535 and not 4464.
template <class T>
T clampKrt(UINT32 value)
{
    return static_cast<T>(std::min<UINT32>(value, std::numeric_limits<T>::max()));
}
} // namespace

// --- Exchanges

bool exchange(TavirDevice& device, TavirCommandText& command, TavirCommand answer, const std::string& name,
              UINT32 timeout)
{
    // Tested before anything is sent, so that a request that outgrew its buffer does not reach the
    // scanner cut short. The caller sees the same false for a refused request, a failed send and a
    // missing answer; the refusal is the one this function reports itself.
    if (!command.isValid()) {
        KRTCOMMON_TRACE(TLError) << "Refused to send the request for " << name
                                 << ": it does not fit a telegram." << std::endl;
        return false;
    }
    if (!device.sendCommandBuffer(command.data(), static_cast<UINT16>(command.size()))) {
        return false;
    }
    return device.receiveAnswer(answer, name, timeout);
}

// Writes the time synchronisation settings in table order and stops at the first one that fails,
// leaving the earlier ones written. A parameter the user did not give is passed over, so the
// scanner is not sent a value for it. In read-only mode a given parameter is noted and passed over
// as well, and the result is still true, so an init that calls this does not fail because of it.
bool pushTimeSyncSettings(TavirDevice& device)
{
    struct Step {
        const char* parameter;
        bool (TavirDevice::*action)();
        const char* failure;
    };
    static constexpr std::array<Step, 5> kKrtTimeSyncSteps = {{
        {"TimeSyncRole", &TavirDevice::action_setTimeSyncRole, "init: error setting time synchronisation role."},
        {"TimeSyncInterface", &TavirDevice::action_setTimeSyncInterface,
         "init: error setting time synchronisation interface."},
        {"TimeSyncTimeServerIPAddress", &TavirDevice::action_setTimeSyncTimeServerIPAddress,
         "init: error setting time synchronisation time server IP address."},
        {"TimeSyncUpdateTime", &TavirDevice::action_setTimeSyncUpdateTime,
         "init: error setting time synchronisation update time."},
        {"TimeSyncTimeZone", &TavirDevice::action_setTimeSyncTimeZone,
         "init: Error setting time synchronisation time zone."},
    }};
    for (const Step& step : kKrtTimeSyncSteps) {
        if (!device.getParam(step.parameter).isGiven()) {
            continue;
        }
        if (device.isReadOnly()) {
            KRTCOMMON_TRACE(TLNote) << "Read-only mode: " << step.parameter << " is not written to the scanner."
                                    << std::endl;
            continue;
        }
        // The action is a pointer to a member function, so a further setting needs a new table row
        // and a larger array size, and no new code here.
        if (!(device.*step.action)()) {
            KRTCOMMON_TRACE(TLError) << step.failure << std::endl;
            return false;
        }
    }
    return true;
}

// Defines the parameters that the scanner models share. The default angles and the text for
// SkipNumScans come from the caller, since they may differ between models. Defaults are texts that
// carry their unit ("25 Hz", "0.25 deg"), so a new default must name its unit too.
void defineGeometryParameters(Configurable& object, const GeometryMembers& m, const char* startDefault,
                              const char* endDefault, const char* skipDescription)
{
    using Frequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
    using Angle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
    object.define<Frequency>("ScanFrequency", m.frequency, "Scan frequency (25-50 Hz).", "25 Hz");
    object.define<Angle>("ScanAngleResolution", m.resolution, "Scan angle resolution (0.25 - 1 deg.).", "0.25 deg");
    object.define<Angle>("ScanStartAngle", m.start, "Start angle of the scan.", startDefault);
    object.define<Angle>("ScanEndAngle", m.end, "Stop angle of the scan.", endDefault);
    object.defineParam<UINT16>("SkipNumScans", m.skipNumScans, skipDescription, "0");
    defineVehicleMountingParameters(object, m.mounting);
}

// Routes an answer by the name of its variable. True means that the name was one of the four
// filters, not that the value was in range: the decoders report a bad value in the trace and
// return normally. False leaves `filters` untouched, so the caller can go on and try the name on
// its own variables. The answer is dereferenced without a test and must not be null.
bool decodeFilterAnswer(const std::string& name, mavoa::TokenCursor* answer, FilterSettings& filters)
{
    if (name == kEchoFilterVariable) {
        decodeEchoFilter(answer, filters.echoFilter);
    } else if (name == kParticleFilterVariable) {
        decodeParticleFilter(answer, filters.particleEnabled, filters.particleThreshold);
    } else if (name == kMeanFilterVariable) {
        decodeMeanFilter(answer, filters.meanEnabled, filters.meanNumScans, filters.meanMethod);
    } else if (name == kNto1FilterVariable) {
        decodeNto1Filter(answer, filters.nto1Enabled);
    } else {
        return false;
    }
    return true;
}

// One part of the init sequence: serial number, filter settings, then the time synchronisation.
// The first failure ends it with false. Apart from the EchoFilter default, `filters` is not
// written here: readVariable tells only whether the answer came, and the values are taken where
// that answer is decoded (see decodeFilterAnswer).
bool readSerialFiltersAndTimeSync(TavirDevice& device, FilterSettings& filters, bool askEchoFilter)
{
    if (!device.action_getSerialNumber()) {
        KRTCOMMON_TRACE(TLError) << "init: Error reading serial number." << std::endl;
        return false;
    }
    device.setDeviceSerialNumber(device.getSerialNumber());
    struct Reader {
        const std::string& variable;
        const char* reader;
        const char* failure;
    };
    const Reader readers[4] = {
        {kEchoFilterVariable, "action_readEchoFilter", "init: error reading EchoFilter settings."},
        {kParticleFilterVariable, "action_readParticleFilter", "init: error reading ParticleFilter settings."},
        {kMeanFilterVariable, "action_readMeanFilter", "init: error reading MeanFilter settings."},
        {kNto1FilterVariable, "action_readbNto1FilterEnable", "init: error reading bNto1FilterEnable settings."},
    };
    for (const Reader& reader : readers) {
        // The EchoFilter row is recognised by its address, so it must stay the first row of the
        // table. When it is not asked for, the setting is put to 0, so that no older value is left
        // behind.
        if (&reader == &readers[0] && !askEchoFilter) {
            filters.echoFilter = 0;
            continue;
        }
        if (!readVariable(device, reader.variable, reader.reader)) {
            KRTCOMMON_TRACE(TLError) << reader.failure << std::endl;
            return false;
        }
    }
    return pushTimeSyncSettings(device);
}

// Gives the pulse time for a scan and evens out pulses that are missing or do not fit the scan
// period. The very first pulse is taken as it comes, since there is no `last` to compare it with.
// A special (invalid) first pulse is returned as it is and leaves `last` unset, so the next call
// starts afresh.
ptime nextPulseTimestamp(PulseSource& source, ptime& last, double lookBackUs, UINT32 scanFrequency,
                         const ScanTraceSink& trace)
{
    ptime pulse = source.getPulseTimestamp(toMicroseconds(lookBackUs));
    if (!last.is_not_a_date_time()) {
        // The frequency is in 1/100 Hz, so 1e8 divided by it is the period in microseconds: 2500
        // (25 Hz) gives 40000. The test below then accepts steps from 32000 to 48000 microseconds.
        const INT64 expected = static_cast<INT64>(std::trunc(1e8 / static_cast<double>(scanFrequency)));
        // For a special pulse no difference can be computed; the 0 merely fills the trace text, as
        // the test below asks for is_special first.
        const INT64 current = pulse.is_special() ? 0 : static_cast<INT32>((pulse - last).total_microseconds());
        if (pulse.is_special() || current > 1.2 * expected || current < 0.8 * expected || pulse < last) {
            std::ostringstream text;
            text << "PPS timestamp is not a period higher than expected. Try to fix this."
                 << " currentDiff: " << current << " expectedDiff: " << expected;
            trace(TLNote, text.str());
            // The replacement is counted from the last time given out, and it becomes `last`
            // itself a few lines on. Several missing pulses in a row therefore give times exactly
            // one period apart.
            pulse = last + boost::posix_time::microseconds(expected);
        }
    }
    if (!pulse.is_special()) {
        last = pulse;
    }
    return pulse;
}

// Sends "RN" with the variable's name and waits for the RA answer filed under that same name.
// `reader` serves only the trace line. That line is a Note, because callers such as
// readSerialFiltersAndTimeSync add their own Error line that says which step of init failed.
bool readVariable(TavirDevice& device, const std::string& variable, const char* reader)
{
    TavirCommandText command = makeCommand("RN", variable);
    const bool ok = exchange(device, command, TAVIR_RA, variable, device.getAnswerWait());
    if (!ok) {
        KRTCOMMON_TRACE(TLNote) << reader << ": error reading data." << std::endl;
    }
    return ok;
}

// Sends "MN" with the method's name and waits for the matching AN answer. True means that this
// answer arrived in time; a status inside it is not looked at here. A failure is traced in any
// case, a success only for a verbose device.
bool invokeMeasureMethod(TavirDevice& device, const std::string& method, const char* success, const char* failure)
{
    TavirCommandText command = makeCommand("MN", method);
    command.append(" ");
    const bool ok = exchange(device, command, TAVIR_AN, method, device.getAnswerWait());
    if (!ok) {
        KRTCOMMON_TRACE(TLError) << failure << std::endl;
    } else if (device.isVerbose()) {
        KRTCOMMON_TRACE(TLNote) << success << std::endl;
    }
    return ok;
}

// Starts a request with its two leading fields; callers append the parameters. The capacity is one
// below kMaxCommandLength. Errors while appending need no check at each step, because exchange
// asks isValid once before it sends.
TavirCommandText makeCommand(std::string_view code, std::string_view name)
{
    TavirCommandText command(TavirDevice::kMaxCommandLength - 1);
    command.field(code).field(name);
    return command;
}

// --- Tokens

std::string_view requireToken(mavoa::TokenCursor& cursor)
{
    // This test lets the decoders read field after field without checking the end of the text
    // themselves: a telegram that breaks off leaves the decoder by exception. Code that changes
    // the caller's data while decoding must therefore reckon with a throw at any field.
    if (!cursor.hasToken()) {
        throw std::out_of_range("the telegram ends where a further field was expected");
    }
    return cursor.next();
}

UINT8 readU8(mavoa::TokenCursor& cursor)
{
    return mavoa::decodeUINT8(requireToken(cursor));
}

UINT16 readU16(mavoa::TokenCursor& cursor)
{
    return mavoa::decodeUINT16(requireToken(cursor));
}

INT16 readI16(mavoa::TokenCursor& cursor)
{
    return mavoa::decodeINT16(requireToken(cursor));
}

// The list holds prefixes separated by blanks or commas. With "KRT21, KRT65" and the type
// "KRT65x", the first round cuts out "KRT21" (positions 0 to 4) and fails, the second starts at
// position 7, cuts out "KRT65" and matches. Each prefix begins at a character that is no
// separator, so doubled commas cannot give an empty prefix, which would match any type. An empty
// list matches nothing.
bool matchesTypePrefix(const std::string& type, const std::string& list)
{
    std::size_t pos = 0;
    while (pos < list.size()) {
        const std::size_t begin = list.find_first_not_of(" ,", pos);
        if (begin == std::string::npos) {
            break;
        }
        std::size_t end = list.find_first_of(" ,", begin);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string_view prefix(list.data() + begin, end - begin);
        if (type.size() >= prefix.size() && std::string_view(type).substr(0, prefix.size()) == prefix) {
            return true;
        }
        pos = end;
    }
    return false;
}

// --- Scan configuration

namespace {
// Rounded to the nearest whole number inside [low, high]; NaN gives low.
double roundKrtWire(double value, double low, double high)
{
    // Written as a negated >=, because every ordered comparison with NaN is false: `value < low`
    // would let NaN through to the callers' integer casts, where the result is undefined.
    if (!(value >= low)) {
        return low;
    }
    // Limiting before rounding is enough, since the bounds the callers pass are whole numbers and
    // rounding cannot step over them.
    return std::round(std::min(value, high));
}
} // namespace

// Radians in the driver's frame to 1/10000 degree in the scanner's, which is turned by 90 degrees:
// -135 degrees gives (-135 + 90) * 10000 = -450000, and +135 degrees gives 2250000. The rounding
// matters, since an angle kept as float radians comes back as something like -449999.98, which a
// bare cast would turn into -449999. decodeScanConfig is the way back.
INT32 angleToWire(double angleRad)
{
    return static_cast<INT32>(roundKrtWire((radToDeg(angleRad) + 90.0) * 10000.0, -2147483648.0, 2147483647.0));
}

WireScanConfig toWire(float frequencyHz, float resolutionRad, float startRad, float endRad)
{
    WireScanConfig wire;
    wire.frequency = static_cast<UINT32>(roundKrtWire(static_cast<double>(frequencyHz) * 100.0, 0.0, 4294967295.0));
    wire.resolution =
        static_cast<UINT32>(roundKrtWire(radToDeg(static_cast<double>(resolutionRad)) * 10000.0, 0.0, 4294967295.0));
    wire.start = angleToWire(startRad);
    wire.end = angleToWire(endRad);
    return wire;
}

// Writes the fields in the order in which decodeScanConfig reads them: frequency, sector count,
// resolution, start angle, end angle. The two must be changed together.
void appendScanConfig(TavirCommandText& command, const WireScanConfig& wire)
{
    command.u32(wire.frequency);
    appendOutputRange(command, wire);
}

void appendOutputRange(TavirCommandText& command, const WireScanConfig& wire)
{
    std::array<UINT8, 16> digits{};
    // The 1 stands where decodeScanConfig reads the number of sectors: one sector is described,
    // with one resolution, start and end.
    command.u8(1).u32(wire.resolution);
    // Both angles are written into the same buffer, so the start must be handed to the command
    // before the end overwrites it. The returned length marks the end of the text; what lies
    // behind it in the buffer may be left over from the other angle.
    const UINT16 startLength = mavoa::addINT32ToBuffer(digits.data(), wire.start);
    command.field(std::string_view(reinterpret_cast<const char*>(digits.data()), startLength));
    const UINT16 endLength = mavoa::addINT32ToBuffer(digits.data(), wire.end);
    command.field(std::string_view(reinterpret_cast<const char*>(digits.data()), endLength));
}

// Reads frequency, sector count, resolution, start and end, and turns them into Hz and radians:
// 2500 gives 25 Hz, and a start of -450000 gives -45 - 90 = -135 degrees. Only the first sector is
// read, however many are announced; `sectors` hands the count to the caller, who can judge it.
std::optional<ScanConfig> decodeScanConfig(mavoa::TokenCursor* rest, UINT8& sectors)
{
    const UINT32 frequency = readKrtU32(*rest);
    sectors = readU8(*rest);
    // Without a sector no angles are expected, so nothing more is read. `sectors` has already been
    // set to 0, which tells the caller why there is no configuration.
    if (sectors == 0) {
        return std::nullopt;
    }
    const UINT32 resolution = readKrtU32(*rest);
    const INT32 start = readKrtI32(*rest);
    const INT32 end = readKrtI32(*rest);
    ScanConfig config;
    config.frequency = static_cast<float>(frequency / 100.0);
    config.resolution = static_cast<float>(degToRad(resolution / 10000.0));
    config.start = static_cast<float>(degToRad(start / 10000.0 - 90.0));
    config.end = static_cast<float>(degToRad(end / 10000.0 - 90.0));
    return config;
}

// Meant for a status the caller has already found to be a failure: 0 has no text of its own and
// would be called unknown.
const char* setScanConfigStatusText(UINT8 status)
{
    switch (status) {
    case 1:
        return "Scanner reports an error while setting the new scan frequency.";
    case 2:
        return "Scanner reports an error while setting the new angle resolution.";
    case 3:
        return "Scanner reports an error while setting the new scan freq/resolution combination.";
    case 4:
        return "Scanner reports an error while setting the new scan parameters: At least one was out of range.";
    case 5:
        return "Scanner reports an unspecified error while setting the new scan parameters.";
    default:
        return "Scanner reports an unknown status while setting the new scan parameters.";
    }
}

// --- Data output text

std::string outputIntervalToken(UINT16 skipNumScans)
{
    // Skipping n scans means delivering every (n+1)th: 0 gives 1, 4 gives 5. 0xFFFF is kept as it
    // is, because adding 1 would wrap to an interval of 0.
    const UINT16 interval = skipNumScans == 0xFFFF ? skipNumScans : static_cast<UINT16>(skipNumScans + 1);
    std::array<UINT8, 8> digits{};
    const UINT16 n = mavoa::addUINT16ToBuffer(digits.data(), interval);
    return std::string(reinterpret_cast<const char*>(digits.data()), n);
}

namespace {
// The text cut at blanks only; the tokens at the remission indexes (when a
// switch is given) and at the interval index replaced, every other token
// copied as it stands.
std::string krtRebuildDataOutputText(std::string_view text, std::optional<bool> remission, std::size_t remissionFirst,
                                  std::size_t remissionLast, std::size_t intervalIndex, UINT16 skipNumScans)
{
    std::string rebuilt;
    rebuilt.reserve(text.size() + 8);
    std::size_t index = 0;
    std::size_t pos = 0;
    // The <= lets a text that ends in a blank have one last, empty token, so the result ends as
    // the input did. Behind the last token `pos` becomes size + 1 and the loop ends. Every single
    // blank separates, so two blanks in a row hold an empty token that counts as an index.
    while (pos <= text.size()) {
        std::size_t blank = text.find(' ', pos);
        if (blank == std::string_view::npos) {
            blank = text.size();
        }
        std::string_view token = text.substr(pos, blank - pos);
        std::string replacement;
        // `token` becomes a view of `replacement`, which is why that string is declared outside
        // the branches: it must live until the token has been appended. With "a b c d", remission
        // false and the indexes 2 to 3 the result is "a b 0 0".
        if (index >= remissionFirst && index <= remissionLast && remission) {
            replacement = *remission ? "1" : "0";
            token = replacement;
        } else if (index == intervalIndex) {
            replacement = outputIntervalToken(skipNumScans);
            token = replacement;
        }
        rebuilt += token;
        if (blank < text.size()) {
            rebuilt += ' ';
        }
        ++index;
        pos = blank + 1;
    }
    return rebuilt;
}
} // namespace

// The indexes count from 0, including the tokens in front of the switches: remission sits at 2 and
// 3, the interval at 11. A text with fewer tokens comes back without the replacements and without
// an error.
std::string rebuildDataOutputKrt21(std::string_view text, std::optional<bool> remission, UINT16 skipNumScans)
{
    return krtRebuildDataOutputText(text, remission, 2, 3, 11, skipNumScans);
}

// Here a single remission switch at index 3 is replaced, and the interval follows at index 12, one
// later than for the KRT21.
std::string rebuildDataOutputVuk8xx(std::string_view text, std::optional<bool> remission, UINT16 skipNumScans)
{
    return krtRebuildDataOutputText(text, remission, 3, 3, 12, skipNumScans);
}

// The interval is the last token here, so it is found from the end and no index is needed. "1 0 5"
// with one scan skipped becomes "1 0 2". There is no remission switch to set. Unlike its two
// siblings this function reports a text it cannot use: without a blank, with its last blank at the
// very start, or ending in a blank, it returns no text.
std::optional<std::string> rebuildDataOutputKrt65(std::string_view text, UINT16 skipNumScans)
{
    if (text.size() < 2) {
        return std::nullopt;
    }
    const std::size_t blank = text.find_last_of(' ');
    if (blank == std::string_view::npos || blank == 0 || blank + 1 >= text.size()) {
        return std::nullopt;
    }
    std::string rebuilt(text.substr(0, blank + 1));
    rebuilt += outputIntervalToken(skipNumScans);
    return rebuilt;
}

// --- Fields

std::string fieldVariableName(UINT16 index)
{
    std::array<char, 16> digits{};
    // At least three digits, padded with zeros: 7 gives "field007" and 65535 gives "field65535",
    // which fits the buffer with its closing zero.
    std::snprintf(digits.data(), digits.size(), "field%03u", static_cast<unsigned>(index));
    return std::string(digits.data());
}

// For directions in the scanner's frame: 900000 is straight ahead and gives 0 rad, 0 gives -pi/2.
// For differences and rotations, which must not be turned, use angleToRad.
double angleToUmboRad(INT32 angle)
{
    return normalizeRadians(degToRad(angle / 10000.0 - 90.0));
}

double angleToRad(INT32 angle)
{
    return degToRad(angle / 10000.0);
}

// Decodes one field answer. `field` is set only when the result is Field; Dummy and Empty leave it
// as it was. `fieldNumber` is also written for Empty, but not for Dummy, which returns before any
// field is read. startAngle and resolution must be in the same unit, since they are combined into
// the beam angles of a segmented field.
FieldAnswer decodeField(mavoa::TokenCursor& cursor, Model model, double startAngle, double resolution,
                        boost::shared_ptr<FieldParameter>& field, UINT16& fieldNumber)
{
    {
        // Looks at the first token through a copy, so that `cursor` still stands in front of it
        // when the real decoding starts. That token is the distance scale factor; a lone "0" there
        // marks an answer without a field.
        mavoa::TokenCursor peek = cursor;
        if (requireToken(peek) == "0") {
            return FieldAnswer::Dummy;
        }
    }
    auto parameter = boost::shared_ptr<FieldParameter>(new FieldParameter());
    parameter->setDistScaleFactor(readKrtReal(cursor));
    parameter->setDistScaleOffset(readKrtReal(cursor));
    parameter->setAngleScaleFactor(model == Model::KRT21 ? readKrtU32(cursor) : readU16(cursor));
    parameter->setAngleScaleOffset(readKrtI32(cursor));
    parameter->setFieldTypeIntern(readU8(cursor));
    fieldNumber = readU8(cursor);
    parameter->setFieldNumber(fieldNumber);

    // Four optional blocks follow in a fixed order: segmented, rectangle, radial, dynamic. Each
    // begins with a count, and a block is read for a count of exactly 1. If more than one is
    // present, the later setField call replaces the earlier geometry.
    if (readKrtCount(cursor, model) == 1) {
        const UINT8 points = readU8(cursor);
        // Checked before the loop, so that an exaggerated count is refused at once with a clear
        // text: 10 points need 30 further tokens.
        if (points * kKrtTokensPerSegment > cursor.countTokens()) {
            throw std::out_of_range("a segmented field announces " + std::to_string(points) +
                                    " points that the answer does not hold");
        }
        auto segmented = boost::shared_ptr<FieldSegmented>(new FieldSegmented());
        for (UINT8 i = 0; i < points; ++i) {
            const UINT16 index = readU16(cursor);
            const double startDist = krtDistance(readU16(cursor));
            const double endDist = krtDistance(readU16(cursor));
            // The wire gives a beam index, not an angle. With a start of -135 degrees and a
            // resolution of 0.25 degrees, index 4 lies at -134 degrees.
            segmented->addPoint(FieldSegmentedPoint(startAngle + index * resolution, startDist, endDist));
        }
        // The polygon is derived from the points, so it is computed after the last one has been
        // added; the other field types follow the same order.
        segmented->computePolygon();
        parameter->setField(segmented);
    }
    if (readKrtCount(cursor, model) == 1) {
        auto rectangle = boost::shared_ptr<FieldRectangle>(new FieldRectangle());
        readKrtRectangle(cursor, *rectangle);
        rectangle->computePolygon();
        parameter->setField(rectangle);
    }
    if (readKrtCount(cursor, model) == 1) {
        // Kept in the scanner's units: angles in 1/10000 degree (saturated
        // to 16 bits), distances in millimetres.
        auto radial = boost::shared_ptr<FieldRadial>(new FieldRadial());
        // The widths are swapped between the models: the KRT21 sends 32-bit angles and 16-bit
        // distances, the others 16-bit angles and 32-bit distances. Reading with the wrong width
        // could refuse valid values.
        if (model == Model::KRT21) {
            radial->setFirstAngle(clampKrt<UINT16>(readKrtU32(cursor)));
            radial->setLastAngle(clampKrt<UINT16>(readKrtU32(cursor)));
            radial->setMinDist(readU16(cursor));
            radial->setMaxDist(readU16(cursor));
        } else {
            radial->setFirstAngle(readU16(cursor));
            radial->setLastAngle(readU16(cursor));
            radial->setMinDist(readKrtU32(cursor));
            radial->setMaxDist(readKrtU32(cursor));
        }
        radial->computePolygon();
        parameter->setField(radial);
    }
    if (readKrtCount(cursor, model) == 1) {
        auto dynamic = boost::shared_ptr<FieldDynamic>(new FieldDynamic());
        // The dynamic field starts with the rectangle's five fields and adds its maximum speed and
        // length behind them, so this order must be kept.
        readKrtRectangle(cursor, *dynamic);
        dynamic->computePolygon();
        dynamic->setSpeedMax(readKrtU32(cursor));
        dynamic->setMaxLength(readKrtU32(cursor));
        parameter->setField(dynamic);
    }
    parameter->setVersionNumber(readU8(cursor));
    parameter->setFieldName(readKrtText(cursor));
    parameter->setComment(readKrtText(cursor));
    // The version, name and comment are read before this test although they are then dropped, as
    // the test needs the complete parameter.
    if (parameter->empty()) {
        return FieldAnswer::Empty;
    }
    field = parameter;
    return FieldAnswer::Field;
}

// --- Evaluation cases

void decodeEvalCases(mavoa::TokenCursor& cursor, EvalCases& cases)
{
    // The count is compared with the tokens left before any case is built. With 20 tokens as the
    // least per case, 3 cases need at least 60; names and comments only add to that. Passing this
    // check does not rule out a later throw, since longer texts may still run past the end.
    const UINT16 count = readU16(cursor);
    if (static_cast<std::size_t>(count) * kKrtTokensPerCase > cursor.countTokens()) {
        throw std::out_of_range("LFEpec announces " + std::to_string(count) +
                                " evaluation cases that the answer does not hold");
    }
    // The cases are collected here and handed over at the end. If a field throws halfway, the
    // caller's `cases` still hold the previous complete set.
    EvalCases decoded;
    for (UINT16 i = 0; i < count; ++i) {
        auto evalCase = boost::shared_ptr<EvalCaseParameter>(new EvalCaseParameter());
        evalCase->setVersionNumber(readKrtU32(cursor));
        evalCase->setCaseNumber(readU16(cursor));
        evalCase->setStrategy(static_cast<EvalCaseParameter::EvaluationStrategy>(readU8(cursor)));
        evalCase->setResultNegation(readU8(cursor) != 0);
        evalCase->setResponseTime(readKrtU32(cursor));
        evalCase->setResponseTimeExtended(readKrtU32(cursor));
        evalCase->setOutputNumber(readU16(cursor));
        evalCase->setHardwareInputs(EvalCaseParameter::inputState_from_UINT8(readU8(cursor), 4));
        // Read and dropped, like the one two lines below: the byte behind each input state must be
        // consumed, or all later fields would be taken from the wrong token.
        readU8(cursor);
        evalCase->setLogicalInputs(EvalCaseParameter::inputState_from_UINT8(readU8(cursor), 2));
        readU8(cursor);
        evalCase->setDistDependent(readU8(cursor) != 0);
        evalCase->setMaxRadialCorridor(readKrtU32(cursor) / 1000.0);
        evalCase->setSensivity(static_cast<EvalCaseParameter::Sensivity>(readU8(cursor)));
        evalCase->setBlankingSize(readKrtU32(cursor) / 1000.0);
        evalCase->setMinFieldExp(readKrtU32(cursor) / 1000.0);
        // The wire field has 32 bits, the parameter 16; the mask keeps the low half.
        evalCase->setFieldNumber(static_cast<UINT16>(readKrtU32(cursor) & 0xFFFF));
        evalCase->setFilterType(static_cast<EvalCaseParameter::FilterType>(readU8(cursor)));
        evalCase->setCaseName(readKrtText(cursor));
        evalCase->setComment(readKrtText(cursor));
        decoded.add(evalCase);
    }
    cases = decoded;
}

// --- Filters

void decodeEchoFilter(mavoa::TokenCursor* rest, UINT8& echoFilter)
{
    // Stored before it is checked: a value above 2 is reported, yet the caller receives it as
    // sent.
    echoFilter = readU8(*rest);
    if (echoFilter > 2) {
        KRTCOMMON_TRACE(TLError) << "mavoA_decodeReadEchoFilter: Value out of range (Is: "
                                 << static_cast<unsigned>(echoFilter) << ", expected: 0...2)" << std::endl;
    }
}

// A switch other than 0 or 1 is reported and changes nothing. Both tokens are read before either
// result is assigned, so an answer that ends after the switch throws with the old pair intact. A
// threshold outside 20 to 5000 is reported but kept, so that the caller's setting mirrors what the
// scanner said.
void decodeParticleFilter(mavoa::TokenCursor* rest, bool& enabled, UINT16& threshold)
{
    const UINT8 on = readU8(*rest);
    if (on >= 2) {
        KRTCOMMON_TRACE(TLError) << "mavoA_decodeReadParticleFilter: Value out of range (Is: "
                                 << static_cast<unsigned>(on) << ", expected: bool value)" << std::endl;
        return;
    }
    const UINT16 value = readU16(*rest);
    enabled = on != 0;
    threshold = value;
    if (value < 20 || value > 5000) {
        KRTCOMMON_TRACE(TLError) << "mavoA_decodeReadParticleFilter: Value out of range (Is: " << value
                                 << ", expected: 20...5000)" << std::endl;
    }
}

// The results are taken step by step. A bad switch changes nothing; a scan count outside 2 to 100
// is reported and stored together with the switch, but ends the decoding, so `method` keeps its
// old value. A method other than 0 is reported and stored.
void decodeMeanFilter(mavoa::TokenCursor* rest, bool& enabled, UINT16& numScans, UINT8& method)
{
    const UINT8 on = readU8(*rest);
    if (on >= 2) {
        KRTCOMMON_TRACE(TLError) << "mavoA_decodeReadMeanFilter: Value out of range (Is: "
                                 << static_cast<unsigned>(on) << ", expected: bool value)" << std::endl;
        return;
    }
    const UINT16 scans = readU16(*rest);
    enabled = on != 0;
    numScans = scans;
    if (scans < 2 || scans > 100) {
        KRTCOMMON_TRACE(TLError) << "mavoA_decodeReadMeanFilter: Value out of range (Is: " << scans
                                 << ", expected: 2...100)" << std::endl;
        return;
    }
    method = readU8(*rest);
    if (method != 0) {
        KRTCOMMON_TRACE(TLError) << "mavoA_decodeReadMeanFilter: Value out of range (Is: "
                                 << static_cast<unsigned>(method) << ", expected: 0)" << std::endl;
    }
}

void decodeNto1Filter(mavoa::TokenCursor* rest, bool& enabled)
{
    const UINT8 on = readU8(*rest);
    if (on >= 2) {
        KRTCOMMON_TRACE(TLError) << "mavoA_decodeReadbNto1FilterEnable: Value out of range (Is: "
                                 << static_cast<unsigned>(on) << ", expected: bool value)" << std::endl;
        return;
    }
    enabled = on != 0;
}


// --- Scan data telegrams

namespace {

// "nan" or an infinity must not get in as a scale factor, because it would spread to every
// distance of the channel. The exception ends the decoding of the telegram.
double krtScanReal(mavoa::TokenCursor& c)
{
    const double value = mavoa::decodeReal(requireToken(c));
    if (!std::isfinite(value)) {
        throw std::out_of_range("a REAL field of the scan telegram is not a finite number");
    }
    return value;
}
// A 16-bit field sent as two byte tokens, low byte first: 0x34 followed by 0x12 gives 0x1234.
UINT32 krtScanXByte(mavoa::TokenCursor& c)
{
    const UINT32 low = readU8(c);
    const UINT32 high = readU8(c);
    return low | (high << 8);
}

// One plain hexadecimal token at `p` (behind its blanks) of at most `max`
// into `value`, with `p` moved behind it; false (nothing moved) for a token
// that is not one: empty, longer than eight digits, a character other than
// 0-9 and A-F, or beyond `max`.
bool readHexToken(const char*& p, const char* end, UINT32 max, UINT32& value)
{
    const char* q = p;
    while (q < end && *q == ' ') {
        ++q;
    }
    const char* const start = q;
    UINT32 sum = 0;
    // Collects the bits of all digit values, so that one test behind the loop replaces a test per
    // character. Valid digits use the low four bits, and any OR of them stays at 15 or below; a
    // single byte with a higher table value pushes it above.
    UINT8 bad = 0;
    // Eight digits at most: no value of the widths read here wraps.
    while (q < end && *q != ' ' && q - start < 9) {
        const UINT8 digit = mavoa::kDigitValues[static_cast<UINT8>(*q)];
        bad |= digit;
        sum = (sum << 4) | (digit & 0x0F);
        ++q;
    }
    // The loop takes up to nine characters, one more than allowed, so that a token that is too
    // long shows itself here by its length. Its sum may have lost digits by then, but it is
    // refused before it is used. `p` is still where the caller left it.
    if (q == start || bad > 15 || q - start > 8 || sum > max) {
        return false;
    }
    value = sum;
    p = q;
    return true;
}

#if defined(__SSE2__)
// The bytes the run takes at a time.
constexpr std::ptrdiff_t kHexBlock = 64;

// The hex digit value of each byte: right for 0-9 and A-F, 0 for a blank,
// meaningless for any other byte (those are found apart).
__m128i hexNibbles(__m128i c)
{
    const __m128i low = _mm_and_si128(c, _mm_set1_epi8(0x0F));
    // 'A' to 'F' (bit 6 set) are their low four bits plus 9.
    const __m128i letter = _mm_and_si128(_mm_srli_epi16(c, 6), _mm_set1_epi8(0x01));
    // `letter` is 0 or 1 in each byte, so the 16-bit shift cannot carry into the neighbouring
    // byte, and letter + 8 * letter adds 9 for letters and 0 for digits. 'C' is 0x43: 3 + 9 = 12;
    // '7' is 0x37: 7 + 0.
    return _mm_add_epi8(low, _mm_add_epi8(letter, _mm_slli_epi16(letter, 3)));
}

// Bit j: q[j] is a blank; is neither a blank nor one of 0-9, A-F.
struct HexBlockBytes
{
    UINT64 blanks = 0;
    UINT64 others = 0;
};

// The 64 bytes at `q` (q[-3] to q[63] readable): for each byte j the value
// of the hex number of up to four digits that ends at j, counted back to the
// blank in front, into `ending[j]`, and the bytes' kinds.
HexBlockBytes classifyHexBlock(const char* q, UINT16* ending)
{
    const __m128i blank = _mm_set1_epi8(' ');
    UINT64 blanks = 0;
    UINT64 others = 0;
    for (int k = 0; k < 4; ++k) {
        // The same 16 bytes are loaded four times, each time one byte further back, so that lane j
        // sees its own byte and the three in front of it. This is why q[-3] has to be readable.
        const char* b = q + 16 * k;
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - 1));
        const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - 2));
        const __m128i c3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - 3));
        // A blank is digit 0, so the low byte of a number of one or two
        // digits needs no mask; the high byte counts only when the two bytes
        // in front of j are no blanks.
        const __m128i low = _mm_or_si128(hexNibbles(c0), _mm_slli_epi16(hexNibbles(c1), 4));
        // Token "1A3" ending at j: the bytes 3, A, 1, blank give low 0xA3 and high 0x01, together
        // 0x01A3. Token "2F": the second byte back is a blank, so high is masked to 0; without the
        // mask the last digit of the previous token would leak into it.
        const __m128i shortToken = _mm_or_si128(_mm_cmpeq_epi8(c1, blank), _mm_cmpeq_epi8(c2, blank));
        const __m128i high =
            _mm_andnot_si128(shortToken, _mm_or_si128(hexNibbles(c2), _mm_slli_epi16(hexNibbles(c3), 4)));
        // Interleaving low and high bytes gives little-endian 16-bit values; the first store
        // covers bytes 0 to 7 of the group, the second bytes 8 to 15.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ending + 16 * k), _mm_unpacklo_epi8(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ending + 16 * k + 8), _mm_unpackhi_epi8(low, high));
        // c0 - '0' at most 9 or c0 - 'A' at most 5, both unsigned.
        const __m128i isBlank = _mm_cmpeq_epi8(c0, blank);
        // SSE2 has no unsigned "less or equal" for bytes, so min(x, 9) == x stands in for it. A
        // character below '0' wraps to a large value and fails the test.
        const __m128i digit = _mm_sub_epi8(c0, _mm_set1_epi8('0'));
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
        const __m128i letter = _mm_sub_epi8(c0, _mm_set1_epi8('A'));
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
        const __m128i known = _mm_or_si128(isBlank, _mm_or_si128(isDigit, isLetter));
        // Each group of 16 bytes gives a 16-bit mask, placed at bit 16 * k of the block's mask.
        // The exclusive or in the next line turns "known" into "other" within those 16 bits.
        blanks |= static_cast<UINT64>(static_cast<UINT32>(_mm_movemask_epi8(isBlank))) << (16 * k);
        others |= static_cast<UINT64>(static_cast<UINT32>(_mm_movemask_epi8(known)) ^ 0xFFFFu) << (16 * k);
    }
    return {blanks, others};
}
#endif

// Reads up to `count` plain hexadecimal tokens of at most `max` into
// `values` in one pass over the text, and moves the cursor behind them. It
// stops in front of the first token it does not read (a decimal or malformed
// token, a value beyond `max`) and at the end of the text, and returns how
// many it read: the caller reads on token by token from there, which gives
// such a token its own reading or error. The values of a channel are almost
// all of a scan telegram, and the token readers pass over each token three
// times.
//
// Where SSE2 is there, the run reads 64 bytes at a time: one pass gives each
// byte the value of the number ending there and finds the blanks and any
// byte no plain token holds, and the value of each token of up to four
// digits that a blank in the block ends is taken from its last byte. Every
// other token (longer, holding such a byte, or not ended in the block) is
// read by readHexToken, as are the tokens near the ends of the text, so
// both ways read the same values and stop at the same token.
template <class T>
UINT16 readHexRun(mavoa::TokenCursor& c, T* values, UINT16 count, UINT32 max)
{
    if (count == 0 || !c.hasToken()) {
        return 0;
    }
    const std::string_view text = c.rest();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin; // behind the last token read
    UINT16 read = 0;
#if defined(__SSE2__)
    UINT16 ending[kHexBlock];
#endif
    while (read < count) {
#if defined(__SSE2__)
        const char* q = p;
        while (q < end && *q == ' ') {
            ++q;
        }
        // The block load looks three bytes back and 64 ahead, and both must lie inside the text.
        // The first token of a run therefore goes through readHexToken, as do those within the
        // last 63 bytes.
        if (q - begin >= 3 && end - q >= kHexBlock) {
            const HexBlockBytes bytes = classifyHexBlock(q, ending);
            // q[0] is no blank, q[-1] is one. The tokens a blank in the
            // block ends; those of five digits or more, and all from the
            // first byte no plain token holds on, are left to readHexToken.
            const UINT64 inside = ~bytes.blanks;
            // Bit j is set when byte j belongs to a token and byte j + 1 is a blank. For "1A 7 "
            // the token bytes are 0, 1 and 3 and the blanks 2 and 4, which gives the ends 1 and 3.
            // Bit 63 cannot be set, as its successor lies outside the block, so a token that
            // touches the block's end waits for the next round.
            UINT64 ends = inside & (bytes.blanks >> 1);
            // An end with four more token bytes directly in front of it has five digits or more,
            // beyond what `ending` can hold. The zeros shifted in at the bottom are right, because
            // q[-1] is a blank.
            const UINT64 tooLong = ends & (inside << 1) & (inside << 2) & (inside << 3) & (inside << 4);
            const UINT64 stop = bytes.others | tooLong;
            // The test for 0 is needed: countr_zero would return 64, and shifting a 64-bit value
            // by 64 is undefined. The mask keeps the ends in front of the first stop bit, so the
            // good tokens before a doubtful one are still taken at block speed.
            if (stop != 0) {
                ends &= (UINT64{1} << std::countr_zero(stop)) - 1;
            }
            T* out = values + read;
            T* const outEnd = values + count;
            int last = -1;
            while (ends != 0 && out != outEnd) {
                const int e = std::countr_zero(ends);
                const UINT32 value = ending[e];
                // Four digits never exceed 16 bits.
                if (max < 0xFFFF && value > max) {
                    // Leaves the token unread. `last` still points at the one before it, so the
                    // run goes on from there, and readHexToken then refuses this value and ends
                    // the run.
                    break;
                }
                *out++ = static_cast<T>(value);
                last = e;
                // Clears the lowest set bit, so the loop visits the token ends from left to right.
                ends &= ends - 1;
            }
            // With no token taken from the block, control falls through to readHexToken, which
            // either reads one token or ends the loop. Each round thus makes progress or is the
            // last.
            if (last >= 0) {
                read = static_cast<UINT16>(out - values);
                p = q + last + 1;
                continue;
            }
        }
#endif
        UINT32 value = 0;
        if (!readHexToken(p, end, max, value)) {
            break;
        }
        values[read++] = static_cast<T>(value);
    }
    // The cursor is moved once, for the whole run, to just behind the last token read. When
    // nothing was read it stays untouched, and the caller's token readers start at the same place.
    if (read != 0) {
        c.take(static_cast<std::size_t>(p - begin));
    }
    return read;
}

// `count` values of a channel: the plain run first, then token by token.
void readScanValues(mavoa::TokenCursor& c, UINT16* values, UINT16 count)
{
    // Both readers share `i`: if the run stops after 700 of 811 values, the loop reads from index
    // 700 on. It goes token by token to the end and does not return to the fast run. `values` must
    // have room for `count` entries; the callers check the count first.
    for (UINT16 i = readHexRun(c, values, count, 0xFFFF); i < count; ++i) {
        values[i] = readU16(c);
    }
}
void readScanValues(mavoa::TokenCursor& c, UINT8* values, UINT16 count)
{
    for (UINT16 i = readHexRun(c, values, count, 0xFF); i < count; ++i) {
        values[i] = readU8(c);
    }
}
// Values of a channel that is passed over.
void skipScanValues(mavoa::TokenCursor& c, UINT16 count)
{
    // The values are decoded in blocks into a scratch buffer and overwritten: 600 values take
    // rounds of 256, 256 and 88. Since they are really decoded, a missing token throws here just
    // as in a channel that is kept.
    std::array<UINT8, 256> scratch;
    while (count > 0) {
        const UINT16 block = std::min<UINT16>(count, scratch.size());
        readScanValues(c, scratch.data(), block);
        count = static_cast<UINT16>(count - block);
    }
}

std::string krtScanText(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (const std::string_view part : parts) {
        text += part;
    }
    return text;
}

// Content, scale factor, offset, start angle, step (signed for 16-bit
// channels) and value count of one channel header.
void krtScanChannelHeader(mavoa::TokenCursor& c, ScanChannel& channel, bool signedStep, std::size_t index,
                          const char* width, Model model, const ScanTraceSink& trace)
{
    // A content name that is not five characters long is reported, but the channel is still read,
    // because the fields behind it keep their places.
    channel.content = requireToken(c);
    if (channel.content.size() != 5) {
        trace(TLWarning, "We have decoded an invalid content string of data channel " + std::to_string(index) +
                             ". Read text is " + std::string(channel.content) + ".");
    }
    channel.scale = krtScanReal(c);
    channel.offset = krtScanReal(c);
    // The offset is stored for every model but reported for the KRT65 alone. It is a warning and
    // does not stop the scan.
    if (model == Model::KRT65 && channel.offset != 0.0) {
        trace(TLWarning, "Received non-zero Scale Factor Offset in " + std::string(width) + " Channel " +
                             std::to_string(index) + ", but it is not accounted for!");
    }
    channel.start = readKrtI32(c);
    channel.step = signedStep ? readI16(c) : readU16(c);
    channel.count = readU16(c);
}

// VUK8xx: up to 4 16-bit and then 8-bit channels, at most 3 together, into
// consecutive slots; the values of a channel are read while tokens remain.
void krtDecodeVukChannels(mavoa::TokenCursor& c, ScanTelegram& out, const ScanTraceSink& trace)
{
    constexpr UINT16 kMaxValues = 1082;
    out.channel16Count = readU16(c);
    // The count is checked before the loop because it becomes an index into the fixed channel
    // slots.
    if (out.channel16Count > 4) {
        throw ScanRejected(TLError, "We have decoded an invalid number of 16-bit data channels (" +
                                        std::to_string(out.channel16Count) + "), but only up to 4 are allowed!");
    }
    // Reads channels of both widths into the 16-bit slots, so that later code finds them in one
    // place. The 8-bit ones go behind the 16-bit ones: with two wide channels the first narrow one
    // lands in slot 2, while `index` still counts from 0 for the messages.
    const auto readChannel = [&](std::size_t slot, bool wide, UINT16 index) {
        ScanChannel& channel = out.channels16[slot];
        channel.content = requireToken(c);
        if (channel.content.size() != 5) {
            trace(TLWarning, std::string(wide ? "We have decoded an invalid content string of data channel "
                                              : "We have decoded an invalid content string of 8 bit data channel ") +
                                 std::to_string(index) + ". Read text is " + std::string(channel.content) + ".");
        }
        channel.scale = krtScanReal(c);
        channel.offset = krtScanReal(c);
        channel.start = readKrtI32(c);
        channel.step = readI16(c);
        const UINT16 announced = readU16(c);
        if (announced > kMaxValues) {
            throw ScanRejected(TLError, "We have decoded an invalid number of scanpoints (" +
                                            std::to_string(announced) + ") in channel " +
                                            (wide ? "" : "8 bit ") + std::to_string(index) +
                                            ", but only up to 1082 are allowed!");
        }
        UINT16* values = out.values16[slot].data();
        UINT16 read = readHexRun(c, values, announced, wide ? 0xFFFF : 0xFF);
        // A telegram that ends inside the channel is accepted here: the loop stops with the text,
        // and `count` becomes the number actually read and not the number announced. Later loops
        // run up to `count` and so do not touch values left from an earlier scan.
        while (read < announced && c.hasToken()) {
            values[read++] = wide ? readU16(c) : readU8(c);
        }
        channel.count = read;
    };
    for (UINT16 ch = 0; ch < out.channel16Count; ++ch) {
        readChannel(ch, true, ch);
    }
    out.channel8Count = readU16(c);
    if (out.channel16Count + out.channel8Count > 3) {
        throw ScanRejected(TLError, "We have decoded an invalid number of data channels (" +
                                        std::to_string(out.channel16Count) + " 16-bit and " +
                                        std::to_string(out.channel8Count) +
                                        " 8-bit), but only up to 3 are allowed!");
    }
    for (UINT16 ch = 0; ch < out.channel8Count; ++ch) {
        readChannel(out.channel16Count + ch, false, ch);
    }
}

} // namespace

// Fills `out` in the order of the telegram, writing directly into it. After an exception it holds
// a mixture of new and older fields and must not be used. Exceptions come in two kinds:
// ScanRejected, which carries a trace level, for contents the code refuses, and std::out_of_range
// for missing or impossible fields.
void decodeScanTelegram(std::string_view text, Model model, ScanTelegram& out, const ScanTraceSink& trace)
{
    const bool krt65 = model == Model::KRT65;
    mavoa::TokenCursor c(text);
    // The first two tokens are read without requireToken, so that an empty or foreign text ends in
    // the mild "not scan data" warning and not in the error for a telegram that is cut short.
    const std::string_view code = c.hasToken() ? c.next() : std::string_view();
    const std::string_view event = c.hasToken() ? c.next() : std::string_view();
    if (code != "SN" || event != "LMDscandata") {
        throw ScanRejected(TLWarning, kNotScanDataText);
    }
    out.version = readU16(c);
    if (!krt65 && out.version > 1) {
        throw ScanRejected(TLError, "We are receiving scan data structures with an unknown version number. "
                                    "Received version is " +
                                        std::to_string(out.version) + ", but we can only handle version 0 and 1!");
    }
    if (krt65 && out.version != 0) {
        throw ScanRejected(TLError, "We are receiving scan data structures with an unknown version number. "
                                    "Received version is " +
                                        std::to_string(out.version) + ", but we can only handle version 0!");
    }
    // Dropped, but read, as are the other unused fields: each must move the cursor on by one
    // token.
    readU16(c); // device number
    out.serialNumber = readKrtU32(c);
    out.status = krtScanXByte(c);
    readU16(c); // telegram counter
    out.scanCounter = readU16(c);
    out.timeSinceStartup = readKrtU32(c);
    out.timeOfTransmission = readKrtU32(c);
    out.inputs = krtScanXByte(c);
    out.outputs = krtScanXByte(c);
    readU16(c); // reserved
    out.scanFrequency = readKrtU32(c);
    out.measurementFrequency = readKrtU32(c);

    out.encoderCount = readU16(c);
    // Must come before the loop, since the count becomes an index into the encoder arrays of
    // `out`.
    if (out.encoderCount > 3) {
        throw ScanRejected(TLError, "We have decoded an invalid number of encoders (" +
                                        std::to_string(out.encoderCount) + "), but only up to 3 are allowed!");
    }
    for (UINT16 i = 0; i < out.encoderCount; ++i) {
        out.encoderPosition[i] = readKrtU32(c);
        out.encoderSpeed[i] = readI16(c);
    }
    if (model == Model::VUK8xx) {
        krtDecodeVukChannels(c, out, trace);
        return;
    }

    // The limits depend on the model and guard the fixed arrays of `out`. Each channel's count is
    // therefore tested after its header and before its values are read.
    const UINT16 max16 = krt65 ? 10 : 4;
    const UINT16 maxValues = krt65 ? 2000 : 1082;
    out.channel16Count = readU16(c);
    if (out.channel16Count > max16) {
        throw ScanRejected(TLError, krt65 ? "We have decoded an invalid number of 16-bit data channels (" +
                                                std::to_string(out.channel16Count) +
                                                "), but only up to 10 are allowed!"
                                          : "We have decoded an invalid number of 16-bit data channels (" +
                                                std::to_string(out.channel16Count) +
                                                "), but only up to 4 are allowed!");
    }
    for (UINT16 ch = 0; ch < out.channel16Count; ++ch) {
        ScanChannel& channel = out.channels16[ch];
        krtScanChannelHeader(c, channel, true, ch, "16bit", model, trace);
        if (channel.count > maxValues) {
            throw ScanRejected(TLError, "We have decoded an invalid number of scanpoints (" +
                                            std::to_string(channel.count) + ") in channel " + std::to_string(ch) +
                                            ", but only up to " + std::to_string(maxValues) + " are allowed!");
        }
        readScanValues(c, out.values16[ch].data(), channel.count);
    }

    out.channel8Count = readU16(c);
    // Opal telegrams take their own way from here. The 8-bit channels are passed over and their
    // count is set to 0, so that nobody looks for values in them. Then comes an optional position
    // block of six REALs and a byte, of which the fifth REAL, in 1/10000, becomes the rotation.
    // The fields behind it are not read for this model.
    if (model == Model::Opal) {
        for (UINT16 ch = 0; ch < out.channel8Count; ++ch) {
            ScanChannel skipped;
            krtScanChannelHeader(c, skipped, false, ch, "8bit", model, trace);
            skipScanValues(c, skipped.count);
        }
        out.channel8Count = 0;
        out.rotation = 0.0;
        if (readU16(c) != 0) {
            double values[6];
            for (double& value : values) {
                value = krtScanReal(c);
            }
            readU8(c);
            out.rotation = values[4] / 10000.0;
        }
        return;
    }
    if (!krt65 && out.channel8Count != 0) {
        trace(TLWarning, "The number of 8 Bit channels is " + std::to_string(out.channel8Count) +
                             " but they are not parsed.");
        trace(TLWarning, "If you want to use NTP configure the KRT21 to use 16 Bit values.");
        // Passed over token by token, so that the fields behind them are read
        // from their own tokens.
        for (UINT16 ch = 0; ch < out.channel8Count; ++ch) {
            ScanChannel skipped;
            krtScanChannelHeader(c, skipped, false, ch, "8bit", model, trace);
            skipScanValues(c, skipped.count);
        }
        out.channel8Count = 0;
    }
    if (krt65) {
        if (out.channel8Count > 10) {
            throw ScanRejected(TLError, "We have decoded an invalid number of 8-bit data channels (" +
                                            std::to_string(out.channel8Count) + "), but only up to 10 are allowed!");
        }
        for (UINT16 ch = 0; ch < out.channel8Count; ++ch) {
            ScanChannel& channel = out.channels8[ch];
            krtScanChannelHeader(c, channel, false, ch, "8bit", model, trace);
            // An 8-bit channel is compared with the 16-bit channel of the same index, for the
            // first five at most. Differences in start angle or step are reported, and both
            // channels are kept as sent.
            if (ch <= 4 && ch < out.channel16Count) {
                const ScanChannel& wide = out.channels16[ch];
                if (channel.start != wide.start) {
                    trace(TLWarning, krtScanText({"Start Angle of 16- and 8-bit channel ", std::to_string(ch),
                                                  " (Content Type 16-bit: ", wide.content,
                                                  " / Content Type 8-bit: ", channel.content, ") are not equal!",
                                                  " 8-bit Start Angle: ", std::to_string(channel.start),
                                                  " vs. 16-bit Start Angle: ", std::to_string(wide.start)}));
                }
                if (channel.step != wide.step) {
                    trace(TLWarning, krtScanText({"Angle Resolution (Steps) of 16- and 8-bit channel ",
                                                  std::to_string(ch), " (Content Type 16-bit: ", wide.content,
                                                  " / Content Type 8-bit: ", channel.content, ") are not equal! ",
                                                  std::to_string(channel.step), " ", std::to_string(wide.step)}));
                }
            }
            // Tested before the values are read, since values8 has a fixed size.
            if (channel.count > 2000) {
                throw ScanRejected(TLError, "We have decoded an invalid amount of data points in (" +
                                                std::to_string(channel.count) + ") in 8bit channel " +
                                                std::to_string(ch) + ", but only up to 2000 are allowed!");
            }
            readScanValues(c, out.values8[ch].data(), channel.count);
        }
    }

    if (krt65) {
        out.positionFlag = readU16(c);
        if (out.positionFlag != 0) {
            trace(TLWarning, "Message \"Position\" should be 0!");
        }
    } else {
        requireToken(c);
    }
    // The device name may hold blanks, which split it into several tokens. For "my scanner" with
    // length 10 the first token gives 2, and the next adds 1 for the blank and 7 for the word. The
    // name itself is not stored; the pointers span it in the telegram's own text, and a string is
    // made only when the lengths disagree.
    if (readU16(c) != 0) {
        const UINT8 length = readU8(c);
        const std::string_view first = requireToken(c);
        std::size_t nameLength = first.size();
        const char* nameStart = first.data();
        const char* nameEnd = first.data() + first.size();
        while (nameLength < length && c.hasToken()) {
            const std::string_view more = c.next();
            nameEnd = more.data() + more.size();
            nameLength += 1 + more.size();
        }
        if (nameLength != length) {
            trace(TLWarning, "We have decoded an invalid content string of deviceName. Read text is " +
                                 std::string(nameStart, nameEnd) + ".");
        }
    }
    if (krt65) {
        out.commentFlag = readU16(c);
        if (out.commentFlag != 0) {
            trace(TLWarning, "Message \"Comment\" should be 0!");
        }
    } else {
        requireToken(c);
    }
    out.hasTime = readU16(c) != 0;
    if (out.hasTime) {
        const UINT16 year = readU16(c);
        const UINT8 month = readU8(c);
        const UINT8 day = readU8(c);
        const UINT8 hour = readU8(c);
        const UINT8 minute = readU8(c);
        const UINT8 second = readU8(c);
        const UINT32 micro = readKrtU32(c);
        // Second 60 is let through for a leap second; the sum below carries it into the next
        // minute. The other bounds are tested here because adding durations would accept any
        // number and silently move the time.
        if (hour > 23 || minute > 59 || second > 60 || micro > 999999) {
            throw std::out_of_range("the time block of the scan telegram holds an impossible time of day");
        }
        // An impossible calendar date throws (a std::out_of_range).
        const boost::gregorian::date date(year, month, day);
        out.time = ptime(date, boost::posix_time::hours(hour) + boost::posix_time::minutes(minute) + boost::posix_time::seconds(second) + boost::posix_time::microseconds(micro));
    }
    // Set for every model that gets here, so that a KRT21 scan does not show the events of an
    // earlier use of `out`.
    out.eventCount = 0;
    if (krt65) {
        out.eventCount = readU16(c);
        if (out.eventCount > 3) {
            throw ScanRejected(TLError, "We have decoded an invalid number of eventInfo (" +
                                            std::to_string(out.eventCount) + "), but only up to 3 are allowed!");
        }
        for (UINT16 i = 0; i < out.eventCount; ++i) {
            ScanEvent& e = out.events[i];
            e.name = requireToken(c);
            e.encoderPosition = readKrtU32(c);
            e.systemCount = readKrtU32(c);
            e.angle = readKrtI32(c);
        }
    }
}

// Gives the half-open index range [start, end) of the beams inside the configured area. In
// degrees, with alpha0 -135, delta 1, n 271 and lastAngle 135, an area of -90 to 90 cuts 45 at the
// end (end = 226) and starts at 45: beams 45 to 225, which are -90 to 90. All angles must share
// one unit; differences up to `margin` cut nothing.
ScanAreaClip clipToScanArea(double alpha0, double delta, double lastAngle, UINT16 n, double startAngle,
                            double endAngle, double margin, UINT16 maxIndex)
{
    ScanAreaClip clip;
    clip.end = n;
    if (lastAngle - endAngle > margin) {
        const double cut = std::floor((lastAngle - endAngle) / delta);
        // Range-checked before it becomes an index.
        const double e = static_cast<double>(n) - cut;
        // The negated comparison also catches NaN, so that no value outside the index range
        // reaches the cast. In that case the end stays at n, the whole scan, and endOutside tells
        // the caller.
        if (!(e >= 0.0) || e > static_cast<double>(maxIndex)) {
            clip.endOutside = true;
            clip.end = n;
        } else {
            clip.end = static_cast<UINT16>(std::min(e, static_cast<double>(n)));
        }
        clip.dropped = true;
    }
    if (startAngle - alpha0 > margin) {
        const double s = std::floor((startAngle - alpha0) / delta);
        clip.start = static_cast<UINT16>(std::clamp(s, 0.0, static_cast<double>(n)));
        clip.dropped = true;
    }
    // Keeps the range from turning around when both cuts overlap. appendScanPoints subtracts start
    // from end and relies on this.
    clip.end = std::max(clip.end, clip.start);
    return clip;
}

// Shows the clipping messages once and not with every scan. endOutside comes together with
// dropped, so the flag set in the second block silences both. The warning must stay in front of
// that block, or it would not appear at all. The caller owns the flag and may clear it to see the
// messages again.
void reportScanAreaClip(const ScanAreaClip& clip, bool& warningShown, const ScanTraceSink& trace)
{
    if (clip.endOutside && !warningShown) {
        trace(TLWarning,
              "The scan end angle is outside of the scanner scan range. Setting to default scan area (270 deg).");
    }
    if (clip.dropped && !warningShown) {
        warningShown = true;
        trace(TLNote,
              "Dropping scan points because configured scan area is smaller than the default 270 deg scan area.");
    }
}

void appendScanPoints(Scan& scan, const EchoValues* echoes, UINT8 echoCount, UINT16 start, UINT16 end,
                      BeamDirections& directions, double alpha0, double delta, bool singlePrecision, double dtUs,
                      UINT8 deviceId)
{
    // Room for the largest possible number: 181 beams with 2 echoes need 362 more. Points are
    // dropped below, so the scan may end up with fewer, but it does not have to grow inside the
    // loop.
    const UINT32 needed = scan.getNumPoints() + static_cast<UINT32>(end - start) * echoCount;
    if (scan.capacity() < needed) {
        scan.reserve(needed);
    }
    // The echoes with the count of a missing channel 0: one comparison a
    // value.
    std::array<EchoValues, kScanMaxChannels> used{};
    echoCount = static_cast<UINT8>(std::min<std::size_t>(echoCount, used.size()));
    for (UINT8 k = 0; k < echoCount; ++k) {
        EchoValues& e = used[k];
        e = echoes[k];
        // A missing array becomes a count of 0, so the index test in the loop covers both "no such
        // channel" and "channel too short", and no null pointer is read.
        if (e.distance == nullptr) {
            e.distanceCount = 0;
        }
        if (e.remission16 == nullptr && e.remission8 == nullptr) {
            e.remissionCount = 0;
        }
        if (e.quality == nullptr) {
            e.qualityCount = 0;
        }
    }
    const float alpha0f = static_cast<float>(alpha0);
    const float deltaf = static_cast<float>(delta);
    // Each point starts as a copy of this one: the fields all points share,
    // and the time offset of their direction. A default point with each
    // field set one by one in the scan cost as much as the rest of the point.
    Scan::PointList& points = scan.getPointList();
    ScanPoint shared;
    shared.setFlags(0);
    shared.setDeviceID(deviceId);
    shared.setChannel(0);
    shared.setSegmentId(0);
    for (UINT16 i = start; i < end; ++i) {
        // The two ways may differ in the last bits of the angle. The caller chooses, and should
        // keep to one choice for a given scan source, since the angle goes into the lookup of the
        // directions.
        const float angle = singlePrecision ? static_cast<float>(i) * deltaf + alpha0f
                                            : static_cast<float>(static_cast<double>(i) * delta + alpha0);
        const ScanPoint::Direction& direction = directions.get(i, angle);
        // Counted from beam 0 of the telegram and not from `start`, so clipping does not shift the
        // times: beam 400 with 18.5 microseconds per beam gets 7400. The offset is set per beam,
        // so its echoes share it.
        shared.setTimeOffset(boost::posix_time::microseconds(static_cast<INT64>(static_cast<double>(i) * dtUs)));
        for (UINT8 k = 0; k < echoCount; ++k) {
            const EchoValues& echo = used[k];
            if (i >= echo.distanceCount) {
                continue;
            }
            const UINT16 raw = echo.distance[i];
            // Raw values below 16 and above 65519 give no point. The echo is left out altogether,
            // so a point's place in the list says nothing about its beam index.
            if (raw < 16 || raw > 65519) {
                continue;
            }
            ScanPoint point = shared;
            point.setMeasurementQuality(i < echo.qualityCount ? echo.quality[i] : 0);
            // The raw value is in millimetres before scaling: 2500 with scale 1 gives 2.5 m, with
            // scale 2 it gives 5 m.
            point.setPolarInPlane(static_cast<float>(raw * 0.001 * echo.distanceScale), direction);
            float width = 0.0f;
            if (i < echo.remissionCount) {
                // The 16-bit remission wins if both kinds are given. A beam beyond the end of the
                // remission channel keeps its point, with a width of 0.
                width = echo.remission16 != nullptr ? static_cast<float>(echo.remission16[i] * echo.remissionFactor)
                                                    : static_cast<float>(echo.remission8[i] * echo.remissionFactor);
            }
            point.setEchoWidth(width);
            point.setSubchannel(k);
            points.push_back(point);
        }
    }
}

// Finds the channels by their content names, whatever their order; if a name occurs twice, the
// later channel counts. The results point into the arrays of `t`, so they are valid only as long
// as `t` lives and is not decoded into again. 0 means that there is no distance channel and hence
// no points to make.
UINT8 exactEchoValues(const ScanTelegram& t, bool scaled, EchoValues (&echoes)[2])
{
    int distance[2] = {-1, -1};
    int remission[2] = {-1, -1};
    for (UINT16 ch = 0; ch < t.channel16Count; ++ch) {
        const std::string_view content = t.channels16[ch].content;
        if (content == "DIST1") {
            distance[0] = ch;
        } else if (content == "DIST2") {
            distance[1] = ch;
        } else if (content == "RSSI1") {
            remission[0] = ch;
        } else if (content == "RSSI2") {
            remission[1] = ch;
        }
    }
    if (distance[0] < 0 && distance[1] < 0) {
        return 0;
    }
    // With DIST2 alone the count is still 2 and the first echo stays empty. appendScanPoints
    // passes over the empty one, so points of the second echo keep subchannel 1.
    const UINT8 echoCount = distance[1] >= 0 ? 2 : 1;
    for (UINT8 k = 0; k < echoCount; ++k) {
        echoes[k] = EchoValues();
        if (distance[k] >= 0) {
            echoes[k].distance = t.values16[distance[k]].data();
            echoes[k].distanceCount = t.channels16[distance[k]].count;
            echoes[k].distanceScale = scaled ? t.channels16[distance[k]].scale : 1.0;
        }
        if (remission[k] >= 0) {
            echoes[k].remission16 = t.values16[remission[k]].data();
            echoes[k].remissionCount = t.channels16[remission[k]].count;
            // Scales the raw 16-bit remission down: 2048 gives 0.5.
            echoes[k].remissionFactor = 1.0 / 4096.0;
        }
    }
    return echoCount;
}

// Splits the packed words of the telegram into single states; bit 0 is element 0. Inputs of 0x0005
// switch elements 0 and 2 ON and the other fourteen OFF. Entries already in `states` under other
// names are kept, so fillSensorState can add the filter states and hand over the map once.
void fillSensorStateBits(SensorStateInfo& info, SensorStateInfo::StateMap& states, const ScanTelegram& telegram)
{
    states[TavirDevice::STATENAME_DEVICE_ERROR] = (telegram.status & 0x1) != 0;
    states[TavirDevice::STATENAME_CONTAMINATION_WARNING] = (telegram.status & 0x2) != 0;
    states[TavirDevice::STATENAME_CONTAMINATION_ERROR] = (telegram.status & 0x4) != 0;
    SensorStateInfo::IOStateVector inputs(16);
    SensorStateInfo::IOStateVector outputs(16);
    for (UINT32 bit = 0; bit < 16; ++bit) {
        inputs[bit] = (telegram.inputs >> bit) & 1U ? SensorStateInfo::ON : SensorStateInfo::OFF;
        outputs[bit] = (telegram.outputs >> bit) & 1U ? SensorStateInfo::ON : SensorStateInfo::OFF;
    }
    info.setInputStates(inputs);
    info.setOutputStates(outputs);
}

// Normalises both angles in place before testing them, so the caller's values are changed even
// when the result is false. The limit is symmetric: limitDeg 135 allows -135 to +135 degrees. The
// tests run in turn, and the first that fails gives the message.
bool checkScanArea(float& startAngle, float& endAngle, float limitDeg, const char* model, const char* limitText,
                   const ScanTraceSink& trace)
{
    startAngle = static_cast<float>(normalizeRadians(startAngle));
    endAngle = static_cast<float>(normalizeRadians(endAngle));
    const auto degrees = [](float angle) {
        std::ostringstream text;
        text << radToDeg(angle);
        return text.str();
    };
    const float limit = degToRad(limitDeg);
    if (startAngle < -limit || startAngle > limit) {
        trace(TLError, "Scan start angle (" + degrees(startAngle) + ") is outside the physical limits of the " +
                           model + " " + limitText + ".");
        return false;
    }
    if (endAngle < -limit || endAngle > limit) {
        trace(TLError, "Scan stop angle (" + degrees(endAngle) + ") is outside the physical limits of the " + model +
                           " " + limitText + ".");
        return false;
    }
    // The negated form refuses equal angles and also NaN, which the two limit tests above let pass
    // because each comparison with it is false.
    if (!(endAngle > startAngle)) {
        trace(TLError, std::string("For the ") + model + ", the scan stop angle (" + degrees(endAngle) +
                           ") must be greater than the scan start angle (" + degrees(startAngle) + ").");
        return false;
    }
    return true;
}

// The common way into the running state. A device that is not initialised is initialised first;
// one that is running already counts as success, and setScanMode is not called again. The status
// becomes DEVICE_RUNNING only after setScanMode has succeeded.
bool runStartSequence(TavirDevice& device, const std::function<bool()>& init,
                      const std::function<bool()>& setScanMode, const char* failure, const ScanTraceSink& trace)
{
    if (device.getDeviceStatus() == DeviceInfo::DEVICE_NOT_INITIALIZED) {
        trace(TLDebug, "run() is called, but we are not connected. Calling init() now.");
        if (!init()) {
            if (device.isVerbose()) {
                trace(TLDebug, "run(): Call to init() was not successful, aborting.");
            }
            return false;
        }
        if (device.isVerbose()) {
            trace(TLDebug, "run(): Call to init() was successful, we are connected.");
        }
    }
    if (device.isRunning()) {
        trace(TLDebug, "Duplicate RUN command: " + device.getLongName() + " is running already. Ignoring command.");
        return true;
    }
    if (device.isVerbose()) {
        trace(TLNote, "Beginning scanner start sequence.");
    }
    if (!setScanMode()) {
        // A null `failure` leaves out the message, for callers whose setScanMode has reported the
        // reason itself. endFailedStart is called either way.
        if (failure != nullptr) {
            trace(TLError, "The start sequence of " + device.getLongName() + " " + failure);
        }
        device.endFailedStart();
        return false;
    }
    device.setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

void setTelegramInfo(ScannerInfo& info, const ScanTelegram& telegram, UINT8 deviceId)
{
    // The telegram gives 1/100 Hz: 2500 becomes 25 Hz.
    info.setScanFrequency(static_cast<float>(telegram.scanFrequency / 100.0));
    info.setBeamTilt(0.0f);
    info.setScannerStatus(telegram.status);
    info.setScanFlags(0);
    info.setScanNumber(telegram.scanCounter);
    info.setDeviceID(deviceId);
}

// Combines what the driver knows (`source`) with what the telegram says. The pointers in `source`
// are dereferenced without a test, so evalCases, fields, deviceName and deviceVersion must be set.
// The state map is completed with the three filter switches before it is stored, since setStateMap
// is called once.
void fillSensorState(SensorStateInfo& info, const SensorStateSource& source, const ScanTelegram& telegram,
                     const EvalCaseResults& lastResults)
{
    info.setDeviceID(source.deviceId);
    info.setEvalCases(*source.evalCases);
    info.setFields(*source.fields);
    SensorStateInfo::StateMap states;
    fillSensorStateBits(info, states, telegram);
    states["N_TO_1_FILTER_ENABLED"] = source.nto1Filter;
    states["PARTICLE_FILTER_ENABLED"] = source.particleFilter;
    states["MEAN_FILTER_ENABLED"] = source.meanFilter;
    info.setStateMap(states);
    MeasurementList list;
    list.setGroupName("SensorState");
    list.setListName("SensorStates");
    list.add(Measurement::DeviceName, *source.deviceName);
    list.add(Measurement::DeviceVersion, *source.deviceVersion);
    list.add(Measurement::ScanFreq, source.scanFrequency);
    list.add(Measurement::ScanStartAngle, source.startAngle);
    list.add(Measurement::ScanStopAngle, source.endAngle);
    list.add(Measurement::ScanResolution, source.resolution);
    list.add(Measurement::Temperature, static_cast<int>(source.temperature));
    list.add(Measurement::SerialNumber, static_cast<unsigned int>(telegram.serialNumber));
    info.setMeasurementList(list);
    info.setLastKnownEvalCaseResults(lastResults);
}

// --- Object lists

namespace {
Point2D krtObjectPoint(mavoa::TokenCursor& c)
{
    // x and y are read in two statements on purpose. As arguments of one constructor call their
    // order of evaluation would be unspecified, and the two could be swapped.
    const float x = static_cast<float>(mavoa::decodeReal(requireToken(c)));
    const float y = static_cast<float>(mavoa::decodeReal(requireToken(c)));
    return Point2D(x, y);
}
bool krtObjectSizeUsable(const Point2D& p)
{
    return p.getX() >= 0.0f && p.getY() >= 0.0f; // false for NaN too
}
} // namespace

// Reads the objects first and then a common list of contour points, which are matched to the
// objects by their id. False means that the telegram was refused before `list` was touched. An
// exception after the list has been cleared can leave part of the objects in it, so the list must
// then be dropped.
bool decodeObjectList(std::string_view text, ObjectList& list, const ScanTraceSink& trace)
{
    mavoa::TokenCursor c(text);
    const std::string_view code = c.hasToken() ? c.next() : std::string_view();
    const std::string_view event = c.hasToken() ? c.next() : std::string_view();
    if (stringToTavirCommand(code) != TAVIR_SN || event != "OTlist") {
        trace(TLWarning, "KRT21::mavoA_decodeObjects: Object parser was asked to decode data that is not object "
                         "data - ignoring this data.");
        return false;
    }
    readU16(c); // not used
    const UINT32 time = readKrtU32(c);
    const UINT16 count = readU16(c);
    if (count > kMaxObjects) {
        trace(TLWarning, "KRT21::mavoA_decodeObjects: Too many objects in datastream (" + std::to_string(count) +
                             "), max is 256. Ignoring this data.");
        return false;
    }
    if (static_cast<std::size_t>(count) * kTokensPerObject > c.countTokens()) {
        throw std::out_of_range("the object telegram ends before its " + std::to_string(count) + " objects");
    }
    const DeviceSpecificTime stamp(boost::posix_time::microseconds(static_cast<INT64>(time)));
    std::vector<Object>& objects = list;
    objects.clear();
    objects.reserve(count);
    // Keeps the index of each object by its id for the contours further down. If an id occurs
    // twice, both objects stay in the list and the later one gets the contour.
    std::map<UINT16, std::size_t> placeOfId;
    for (UINT16 i = 0; i < count; ++i) {
        Object object;
        object.setTimestamp(stamp);
        const UINT16 id = readU16(c);
        object.setObjectId(id);
        object.setObjectAge(readKrtU32(c));
        const UINT32 hidden = readKrtU32(c);
        if (hidden > 0xFFFF) {
            trace(TLWarning, "KRT21::mavoA_decodeObjects: Obj " + std::to_string(id) +
                                 " exceeds limits of hiddenStatusAge, setting its age to 0xFFFF.");
        }
        object.setHiddenStatusAge(static_cast<UINT16>(std::min<UINT32>(hidden, 0xFFFF)));
        readKrtU32(c); // not used
        object.setCenterPoint(krtObjectPoint(c));
        const Point2D centerSigma = krtObjectPoint(c);
        // A negative or NaN size is not passed on; the object then keeps what it had from its
        // construction. The same test guards the velocity sigma and the two boxes.
        if (krtObjectSizeUsable(centerSigma)) {
            object.setCenterPointSigma(centerSigma);
        }
        object.setAbsoluteVelocity(krtObjectPoint(c));
        const Point2D velocitySigma = krtObjectPoint(c);
        if (krtObjectSizeUsable(velocitySigma)) {
            object.setAbsoluteVelocitySigma(velocitySigma);
        }
        object.setRelativeVelocity(krtObjectPoint(c));
        object.setRelativeVelocitySigma(krtObjectPoint(c));
        object.setBoundingBoxCenter(krtObjectPoint(c));
        const Point2D box = krtObjectPoint(c);
        if (krtObjectSizeUsable(box)) {
            object.setBoundingBox(box);
        }
        krtObjectPoint(c); // not used
        const Point2D objectBox = krtObjectPoint(c);
        if (krtObjectSizeUsable(objectBox)) {
            object.setObjectBox(objectBox);
        }
        object.setCourseAngle(static_cast<float>(mavoa::decodeReal(requireToken(c))));
        readU8(c); // not used
        object.setClosestPoint(krtObjectPoint(c));
        for (int k = 0; k < 5; ++k) {
            // Unused, yet each must be there: requireToken keeps the cursor in step and throws if
            // the object is cut short.
            requireToken(c); // 5 REAL, not used
        }
        readU16(c); // not used
        object.setClassification(Object::Unknown);
        readU16(c);       // not used
        requireToken(c);  // REAL, not used
        objects.push_back(std::move(object));
        placeOfId[id] = objects.size() - 1;
    }

    const UINT32 points = readKrtU32(c);
    // The count has 32 bits, so it is compared with the tokens left before the loop runs.
    if (static_cast<std::size_t>(points) * kTokensPerContourPoint > c.countTokens()) {
        throw std::out_of_range("the object telegram ends before its " + std::to_string(points) +
                                " contour points");
    }
    std::map<UINT16, Polygon2D> contours;
    for (UINT32 i = 0; i < points; ++i) {
        const UINT16 id = readU16(c);
        const Point2D point = krtObjectPoint(c);
        // Points with id 0 are passed over, after their tokens have been read.
        if (id == 0) {
            continue;
        }
        Polygon2D& contour = contours[id];
        if (contour.size() < Object::kMaxContourPoints + 1) {
            contour.push_back(point); // one more than fits tells that it was cut
        }
    }
    for (auto& [id, contour] : contours) {
        const auto place = placeOfId.find(id);
        // A contour whose id names no object of this telegram is dropped without a message.
        if (place == placeOfId.end()) {
            continue;
        }
        if (contour.size() > Object::kMaxContourPoints) {
            trace(TLWarning, "KRT21::mavoA_decodeObjects: The contour of Obj " + std::to_string(id) +
                                 " has more than 255 points; keeping the first 255.");
            contour.resize(Object::kMaxContourPoints);
        }
        objects[place->second].setContourPoints(contour);
    }
    return true;
}

// Expects exactly 74 tokens: the two words in front and 8 rows of 9 tokens, a distance in
// millimetres followed by eight that are passed over. With the number settled first, the loop can
// call next without asking for a token each time. `tokenCount` is set in either case, so the
// caller can say how many arrived.
std::optional<std::array<double, 8>> decodeRowDistances(std::string_view text, std::size_t& tokenCount)
{
    mavoa::TokenCursor c(text);
    tokenCount = std::min<std::size_t>(c.countTokens(), 65535);
    if (tokenCount != 74) {
        return std::nullopt;
    }
    c.next(); // "SN"
    c.next(); // "DLrowdistres"
    std::array<double, 8> distances{};
    for (double& distance : distances) {
        distance = readU16(c) / 1000.0;
        for (int k = 0; k < 8; ++k) {
            c.next();
        }
    }
    return distances;
}

std::string rowDistanceText(const std::array<double, 8>& distances)
{
    std::string text;
    for (std::size_t row = 0; row < distances.size(); ++row) {
        if (row != 0) {
            text += ", ";
        }
        text += std::to_string(row) + "= " + doubleToString(distances[row], 2) + " m";
    }
    return text;
}

// The frequency is in units of 100 Hz: 540 means 54000 Hz and gives about 18.5 microseconds,
// returned in seconds. 0 gives 1 ms, which avoids the division by zero.
double measurementInterval(UINT32 measurementFrequency)
{
    return measurementFrequency == 0 ? 0.001 : 1.0 / (static_cast<double>(measurementFrequency) * 100.0);
}

time_duration toMicroseconds(double value)
{
    // Tested before the cast, since turning NaN, an infinity or a value too large for INT64 into
    // an integer is undefined. Fractions are cut off towards zero: 18.9 gives 18.
    // nextPulseTimestamp passes its look-back time through here, so it can throw ScanRejected as
    // well.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e15) {
        throw ScanRejected(TLError, "A time of the scan telegram is out of range; ignoring this scan.");
    }
    return boost::posix_time::microseconds(static_cast<INT64>(value));
}

#undef KRTCOMMON_TRACE

} // namespace vard::research::devices::krt
