/*
 * Holds one scanner's record for a scan and converts it between memory and a family of
 * big-to-small record versions, where each larger form extends the field order of the one before.
 * Setters check their ranges and keep the old value on a bad argument, while reading stores the
 * fields as they come, without those checks. Both paths keep the scanner type and its shared,
 * immutable properties object in step, trim zero pairs off the end of the resolution map, and
 * count zero beam tilts of 8-layer scanners in one process-wide counter. The rotation duration has
 * no field of its own: it is embedded in the description text, which only the 0x2209 form carries.
 */
#include "research/data/ScannerInfo.hpp"

#include "research/data/ScannerType.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";

// The sizes follow from the field order in readFields: 16 bytes up to the end angle plus a 24-byte
// mounting position give 40. Four timestamps (32), three 4-byte fields (12) and eight resolution
// pairs (64) bring that to 148, and the sync angle to 152. The last form adds 10 bytes of device
// data, so its text length sits at 162 and the fixed part ends at 166. A change to the layout must
// change these constants, the reader and the writer together.
constexpr std::size_t kSize2204 = 40;
constexpr std::size_t kSize2205 = 148;
constexpr std::size_t kSize2207 = 152;
constexpr std::size_t kSize2209Fixed = 166;
// Offset of the description text's length in a 0x2209 record.
constexpr std::size_t kTextLengthOffset2209 = 162;

constexpr const char* kRotationMarker = "Rot.duration= ";
// Must equal the length of the marker above, its trailing blank included, since it locates the
// first digit.
constexpr std::size_t kRotationMarkerLength = 14;
constexpr const char* kRotationUnit = " us.";
// Eight digits at most (99999999) also keep parseDecimal's sum within a 32-bit long, as it has no
// overflow check of its own.
constexpr std::size_t kMaxRotationDigits = 8;

// Irregular 8-layer beam tilts seen by all records; throttles the warning.
std::atomic<UINT32> g_irregularBeamTiltCount{0};

// One immutable default object is shared by every newly constructed info, so constructing many
// infos does not allocate properties for each. The local static is initialised once even when
// several threads arrive together.
const std::shared_ptr<const ScannerProperties>& defaultProperties()
{
    static const std::shared_ptr<const ScannerProperties> props = std::make_shared<const ScannerProperties>();
    return props;
}

// Unset angles and frequencies are NaN, which plain == never finds equal to itself; this lets two
// unset values match.
bool sameOrBothNaNf(float a, float b)
{
    return a == b || (isNaN(a) && isNaN(b));
}

bool isZeroPair(const ScannerInfo::ResolutionPair& p)
{
    return fuzzyCompare(p.first, 0.0f) && fuzzyCompare(p.second, 0.0f);
}

// Caller errors of the checked setters: traced, asserted, and not stored.
bool accept(bool ok, const char* what)
{
    if (!ok) {
        VARD_TRACE(TLError) << "ScannerInfo: " << what << " out of range; value not stored." << std::endl;
        // The negated string literal is always false, so this stops a build with asserts enabled;
        // with NDEBUG the caller just gets false and skips the store.
        assert(!"ScannerInfo setter argument out of range");
    }
    return ok;
}

// Like "%d": leading white space, an optional sign, digits up to the first
// other character. False when there are no digits.
bool parseDecimal(const std::string& text, long& value)
{
    std::size_t i = 0;
    // The cast matters: isspace and isdigit have undefined behaviour for negative char values
    // other than EOF.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    long v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    // A blank or a lone sign ends up here, and value is left untouched. For "40000x" the loop
    // stops at the x and 40000 is accepted.
    if (i == firstDigit) {
        return false;
    }
    value = negative ? -v : v;
    return true;
}
} // namespace

// NaN marks the values as not set yet. The properties pointer is filled from the start because
// checkLegalBeamTilt dereferences it without a null test.
ScannerInfo::ScannerInfo()
    : m_startAngle(NaN), m_endAngle(NaN), m_syncAngle(NaN), m_scanFrequency(NaN),
      m_scannerProperties(defaultProperties())
{
}

// --- checked setters ----------------------------------------------------------------

void ScannerInfo::setScannerType(UINT8 type)
{
    m_scannerType = type;
    updateScannerProperties();
}

void ScannerInfo::setStartAngle(float radians)
{
    // NaN fails both comparisons, so it is refused here and in the other range-checked setters; a
    // value once set cannot be returned to unset this way.
    if (accept(radians >= -PI && radians < 2.0f * PI, "start angle")) {
        m_startAngle = radians;
    }
}

void ScannerInfo::setEndAngle(float radians)
{
    if (accept(radians >= -PI && radians < 3.0f * PI, "end angle")) {
        m_endAngle = radians;
    }
}

void ScannerInfo::setSyncAngle(float radians)
{
    if (accept(radians >= -PI && radians < PI, "sync angle")) {
        m_syncAngle = radians;
    }
}

void ScannerInfo::setBeamTilt(float radians)
{
    if (accept(radians >= -PI && radians < PI, "beam tilt")) {
        m_beamTilt = radians;
        // The check uses the properties of the current type, and setScannerType does not repeat
        // it, so the type has to be set before the tilt for the check to apply to the right
        // scanner.
        checkLegalBeamTilt();
    }
}

void ScannerInfo::setScanFrequency(float hertz)
{
    if (accept(hertz >= 0.0f, "scan frequency")) {
        m_scanFrequency = hertz;
    }
}

void ScannerInfo::setTimestamps(const ptime& start, const ptime& end)
{
    // Start and end are stored together or not at all; equal times are refused too, so a stored
    // pair spans more than zero time.
    if (accept(!start.is_special() && !end.is_special() && start < end, "timestamps")) {
        m_startTimestamp = start;
        m_endTimestamp = end;
    }
}

void ScannerInfo::setDeviceTimestamps(const ptime& start, const ptime& end)
{
    if (accept(!start.is_special() && !end.is_special() && start < end, "device timestamps")) {
        m_deviceStartTimestamp = start;
        m_deviceEndTimestamp = end;
    }
}

void ScannerInfo::setResolutionMap(const ResolutionMap& map)
{
    // The bounded vector cannot hold more; the check guards against a
    // differently bounded map type converted by the caller.
    if (accept(map.size() <= kMaxResolutionPairs, "resolution map")) {
        m_resolutionMap = map;
        dropTrailingZeroResolutionPairs();
    }
}

// Only the end is trimmed: a zero pair followed by a non-zero one stays, which keeps the positions
// of the later pairs. It undoes the padding write adds, so a map of 3 pairs goes out as 8 and
// comes back as 3.
void ScannerInfo::dropTrailingZeroResolutionPairs()
{
    while (!m_resolutionMap.empty() && isZeroPair(m_resolutionMap.back())) {
        m_resolutionMap.pop_back();
    }
}

void ScannerInfo::updateScannerProperties()
{
    // A new object replaces the old one instead of changing it, because other infos may share it.
    // When the type is unchanged the allocation is saved.
    if (!m_scannerProperties || m_scannerProperties->getScannerType() != m_scannerType) {
        m_scannerProperties =
            std::make_shared<const ScannerProperties>(static_cast<detail::LaserscannerType>(m_scannerType));
    }
}

void ScannerInfo::checkLegalBeamTilt() const
{
    if (!m_scannerProperties->is8L() || m_beamTilt != 0.0f) {
        return;
    }
    // fetch_add returns the count before this call, so the warning appears for the 1st, 126th,
    // 251st and so on. Relaxed order is enough, as the counter guards no other data.
    const UINT32 before = g_irregularBeamTiltCount.fetch_add(1, std::memory_order_relaxed);
    if (before % 125 == 0) {
        VARD_TRACE(TLWarning) << "Irregular beam tilt in an 8L scanner info . #" << m_scanNumber << ": "
                              << " Beam tilt is 0, but must be a real positive or negative value. "
                              << " Please fix the scanner configuration." << std::endl;
    }
}

UINT32 ScannerInfo::getIrregularBeamTiltCount()
{
    return g_irregularBeamTiltCount.load();
}

// Also restarts the throttle, so the next irregular tilt is traced again.
void ScannerInfo::resetIrregularBeamTiltCount()
{
    g_irregularBeamTiltCount.store(0);
}

// --- rotation duration ----------------------------------------------------------------

void ScannerInfo::addRotationDurationToAdditionalDescriptionText(UINT32 microseconds)
{
    if (microseconds == kNoRotationDuration) {
        return;
    }
    // Appended piece by piece: the chain of temporaries made g++ 12 report a
    // false overflow in optimised builds.
    const std::string digits = std::to_string(microseconds);
    // Appends without removing an earlier entry; the getter finds the first marker in the text, so
    // an older entry wins over a newer one.
    m_additionalDescriptionText.append(" ").append(kRotationMarker).append(digits).append(kRotationUnit);
}

UINT32 ScannerInfo::getRotationDurationFromAdditionalDescriptionText() const
{
    const std::string& text = m_additionalDescriptionText;
    if (text.empty()) {
        return kNoRotationDuration;
    }
    const std::size_t marker = text.find(kRotationMarker);
    if (marker == std::string::npos) {
        return kNoRotationDuration;
    }
    // For " Rot.duration= 40000 us." the marker is at 1, the digits begin at 15 and the unit is at
    // 20, leaving 5 characters to parse. In "Rot.duration= us." the unit is found at 13, before
    // digitsBegin at 14, and that test must precede the unsigned subtraction, which would wrap.
    const std::size_t unit = text.find(kRotationUnit, marker);
    const std::size_t digitsBegin = marker + kRotationMarkerLength;
    // The unit may overlap the marker's trailing blank: then nothing lies between.
    if (unit == std::string::npos || unit < digitsBegin || unit - digitsBegin > kMaxRotationDigits) {
        return kNoRotationDuration;
    }
    long value = 0;
    if (!parseDecimal(text.substr(digitsBegin, unit - digitsBegin), value)) {
        return kNoRotationDuration;
    }
    return static_cast<UINT32>(value);
}

// --- record forms ---------------------------------------------------------------------

bool ScannerInfo::isValidVersion(UINT16 version)
{
    return getFixedSerializedSize(version) != 0;
}

// The single place that decides which versions exist: 0 means unknown, and isValidVersion, read
// and write all rely on that.
std::size_t ScannerInfo::getFixedSerializedSize(UINT16 version)
{
    switch (version) {
    case kVersion2204: return kSize2204;
    case kVersion2205: return kSize2205;
    case kVersion2207:
    case kVersion2208: return kSize2207;
    case kVersion2209: return kSize2209Fixed;
    default: return 0;
    }
}

std::size_t ScannerInfo::getSerializedSize(UINT16 version) const
{
    const std::size_t fixed = getFixedSerializedSize(version);
    assert(fixed != 0 && "ScannerInfo: invalid record version");
    if (version == kVersion2209) {
        // The fixed size already counts the 4-byte length, so a 10-character text gives 176.
        return fixed + m_additionalDescriptionText.size();
    }
    return fixed;
}

bool ScannerInfo::read(BodyReader& in, UINT16 version)
{
    const std::size_t fixed = getFixedSerializedSize(version);
    if (fixed == 0) {
        VARD_TRACE(TLError) << "ScannerInfo::read: invalid record version " << hex(version, 4, true) << std::endl;
        assert(!"ScannerInfo: invalid record version");
        return false;
    }
    // Check the whole record, its text included, before anything changes, so
    // a short record leaves this one as it was.
    in.require(fixed);
    if (version == kVersion2209) {
        // The copy moves on its own, so looking ahead to the text length leaves the real reader at
        // the start of the record.
        BodyReader probe = in;
        probe.skip(kTextLengthOffset2209);
        const UINT32 textLength = probe.read<UINT32>();
        probe.require(textLength);
    }
    readFields(in, version);
    // The properties must be renewed from the type just read before the tilt is checked, or the
    // check would judge the new tilt by the previous scanner type.
    dropTrailingZeroResolutionPairs();
    updateScannerProperties();
    checkLegalBeamTilt();
    return true;
}

// Reads in exactly the order write uses, returning early where a shorter form ends. Fields the
// form does not carry keep their former values, so reading a short form into a used info leaves
// the rest of the old content in place.
void ScannerInfo::readFields(BodyReader& in, UINT16 version)
{
    in.read(m_deviceId);
    in.read(m_scannerType);
    in.read(m_scanNumber);
    in.read(m_scannerStatus);
    in.read(m_startAngle);
    in.read(m_endAngle);
    if (version == kVersion2204) {
        m_mountingPosition.read(in, 1);
        return;
    }
    m_startTimestamp = NTPTime::readNTP64(in);
    m_endTimestamp = NTPTime::readNTP64(in);
    m_deviceStartTimestamp = NTPTime::readNTP64(in);
    m_deviceEndTimestamp = NTPTime::readNTP64(in);
    in.read(m_scanFrequency);
    in.read(m_beamTilt);
    in.read(m_scanFlags);
    m_mountingPosition.read(in, 1);
    // The record always has room for the full number of pairs, so the map is grown to its bound
    // first; read then trims the unused ones.
    m_resolutionMap.resize(kMaxResolutionPairs);
    for (ResolutionPair& pair : m_resolutionMap) {
        in.read(pair.first);
        in.read(pair.second);
    }
    if (version == kVersion2205) {
        return;
    }
    in.read(m_syncAngle);
    if (version != kVersion2209) {
        return;
    }
    in.read(m_apdVoltage);
    in.read(m_apdReduction);
    in.read(m_temperature);
    in.read(m_operatingHours);
    m_additionalDescriptionText = in.readString32();
}

bool ScannerInfo::read(const UINT8*& p, UINT16 version)
{
    // The caller must have a complete record at p, since the size is taken from the version and
    // the record's own text length. An unknown version gives size 0, which the bounded read
    // rejects before touching any field.
    std::size_t size = getFixedSerializedSize(version);
    if (version == kVersion2209) {
        size += detail::memreadc<UINT32>(p + kTextLengthOffset2209);
    }
    BodyReader in(p, size);
    if (!read(in, version)) {
        return false;
    }
    // Moves past the record, text included, only on success; after a false return p still points
    // at its start.
    p += in.consumed();
    return true;
}

// The buffer must have room for getSerializedSize(version) bytes, as nothing here checks its end.
// An unknown version is refused before the first byte is written.
bool ScannerInfo::write(UINT8*& p, UINT16 version) const
{
    if (!isValidVersion(version)) {
        VARD_TRACE(TLError) << "ScannerInfo::write: invalid record version " << hex(version, 4, true) << std::endl;
        assert(!"ScannerInfo: invalid record version");
        return false;
    }
    memwrite<UINT8>(p, m_deviceId);
    memwrite<UINT8>(p, m_scannerType);
    memwrite<UINT16>(p, m_scanNumber);
    memwrite<UINT32>(p, m_scannerStatus);
    memwrite<float>(p, m_startAngle);
    memwrite<float>(p, m_endAngle);
    if (version == kVersion2204) {
        m_mountingPosition.write(p, 1);
        return true;
    }
    NTPTime::writeNTP64(p, m_startTimestamp);
    NTPTime::writeNTP64(p, m_endTimestamp);
    NTPTime::writeNTP64(p, m_deviceStartTimestamp);
    NTPTime::writeNTP64(p, m_deviceEndTimestamp);
    memwrite<float>(p, m_scanFrequency);
    memwrite<float>(p, m_beamTilt);
    memwrite<UINT32>(p, m_scanFlags);
    m_mountingPosition.write(p, 1);
    for (std::size_t i = 0; i < kMaxResolutionPairs; ++i) {
        // Missing pairs are written as zeros to keep the record's size fixed.
        const ResolutionPair pair = i < m_resolutionMap.size() ? m_resolutionMap[i] : ResolutionPair(0.0f, 0.0f);
        memwrite<float>(p, pair.first);
        memwrite<float>(p, pair.second);
    }
    if (version == kVersion2205) {
        return true;
    }
    memwrite<float>(p, m_syncAngle);
    if (version != kVersion2209) {
        return true;
    }
    memwrite<UINT16>(p, m_apdVoltage);
    memwrite<UINT16>(p, m_apdReduction);
    memwrite<INT16>(p, m_temperature);
    memwrite<UINT32>(p, m_operatingHours);
    memwriteString32(p, m_additionalDescriptionText);
    return true;
}

// --- comparison and aggregates ----------------------------------------------------------

bool ScannerInfo::operator==(const ScannerInfo& other) const
{
    // The APD values, temperature, operating hours and description text take no part, so infos
    // that differ only in those compare equal. Beam tilt is compared plainly, without the NaN rule
    // used for the other angles.
    return m_deviceId == other.m_deviceId && m_scannerType == other.m_scannerType &&
           m_scanNumber == other.m_scanNumber && m_scannerStatus == other.m_scannerStatus &&
           m_scanFlags == other.m_scanFlags && sameOrBothNaNf(m_startAngle, other.m_startAngle) &&
           sameOrBothNaNf(m_endAngle, other.m_endAngle) && sameOrBothNaNf(m_syncAngle, other.m_syncAngle) &&
           sameOrBothNaNf(m_scanFrequency, other.m_scanFrequency) && m_startTimestamp == other.m_startTimestamp &&
           m_endTimestamp == other.m_endTimestamp && m_deviceStartTimestamp == other.m_deviceStartTimestamp &&
           m_deviceEndTimestamp == other.m_deviceEndTimestamp && m_beamTilt == other.m_beamTilt &&
           m_mountingPosition == other.m_mountingPosition && m_resolutionMap == other.m_resolutionMap;
}

MountingPosition ScannerInfo::meanMountingPosition(const ScannerInfoVector& infos)
{
    if (infos.empty()) {
        return MountingPosition();
    }
    // Sums are kept in double so that adding many float values loses little precision; the empty
    // case has returned already, so the division by n is never by zero.
    double yaw = 0.0, pitch = 0.0, roll = 0.0, x = 0.0, y = 0.0, z = 0.0;
    for (const ScannerInfo& info : infos) {
        const MountingPosition& m = info.getMountingPosition();
        yaw += m.getYawAngle();
        pitch += m.getPitchAngle();
        roll += m.getRollAngle();
        x += m.getX();
        y += m.getY();
        z += m.getZ();
    }
    const double n = static_cast<double>(infos.size());
    // Normalised after narrowing, so the result lies in [-pi, pi) as a float.
    const auto angle = [n](double sum) { return normalizeRadians(static_cast<float>(sum / n)); };
    return MountingPosition(angle(yaw), angle(pitch), angle(roll), static_cast<float>(x / n),
                            static_cast<float>(y / n), static_cast<float>(z / n));
}

// An empty vector gives 0. The number comes from each scanner type's properties, not from measured
// points.
UINT8 ScannerInfo::getMaxNumLayers(const ScannerInfoVector& infos)
{
    UINT8 most = 0;
    for (const ScannerInfo& info : infos) {
        most = std::max(most, info.getScannerProperties().getNumLayers());
    }
    return most;
}

UINT8 ScannerInfo::getMaxNumEchos(const ScannerInfoVector& infos)
{
    UINT8 most = 0;
    for (const ScannerInfo& info : infos) {
        most = std::max(most, info.getScannerProperties().getMaxNumEchos());
    }
    return most;
}

} // namespace vard::research
