/*
 * Keeps a scanner's general settings as 16-bit words: address and production date, two angle
 * offsets, and tables for system offset, edge gradient and voltage control. XML text is parsed
 * into physical units, checked, converted to words and, for the last two tables, inserted in
 * sorted order; export converts back. The word 0xFFFF marks an unset value throughout, and both
 * the sorting and the counting of entries depend on it being the largest word. Import applies
 * defaults first and then overwrites them section by section. Unusable entries are traced and
 * skipped, so one bad element does not discard the rest.
 */
#include "research/zel/ConfigGeneral.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/ConfigXml.hpp"
#include "research/zel/UmboZEL.hpp"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace vard::research::zel {

namespace {

constexpr const char* kModuleVersion = "1.4.6";

// The path of the system-offset messages, whatever path is handed in.
constexpr const char* kGeneralSoPath = "UmboZELConfig/General/SO";

// The entry of a sorted column at which a new value goes: in front of the
// stored values that are greater or equal; kNoPlace when the new value is
// greater than every entry of a full column.
constexpr unsigned kGeneralNoPlace = ~0u;
// The text getMACAddress gives for unset words.
constexpr const char* kUnsetMacText = "FFFF-FFFF-FFFF-FFFF-FFFF-FFFF";

// Needs a column in ascending order with its unset words (0xFFFF) at the end. In {10, 20, 0xFFFF,
// 0xFFFF} the value 15 steps back over three entries and gets place 1. An equal value goes in
// front of the stored one.
template <class Column>
unsigned generalInsertPlace(const Column& column, UINT16 value)
{
    unsigned p = static_cast<unsigned>(column.size());
    while (p > 0 && column[p - 1] >= value) {
        --p;
    }
    return p == column.size() ? kGeneralNoPlace : p;
}

// Moves the entries from `p` one place up (the last drops out) and stores `value` at `p`.
template <class Column, class Value>
void generalInsertAt(Column& column, unsigned p, Value value)
{
    // Works from the end downwards so that each entry is read before it is overwritten. Columns
    // that belong together need the same p, or their rows no longer match.
    for (unsigned i = static_cast<unsigned>(column.size()) - 1; i > p; --i) {
        column[i] = column[i - 1];
    }
    column[p] = value;
}

} // namespace

ConfigGeneral::ConfigGeneral(UmboZEL* owner) : ConfigBase(owner, kType)
{
    // Every word starts as 0xFFFF, which leaves the sorted columns empty in the sense
    // generalInsertPlace expects.
    std::memset(&m_fields, 0xFF, sizeof(m_fields));
}

ConfigGeneral::~ConfigGeneral() = default;

void ConfigGeneral::setVersion(UINT16 version)
{
    ConfigBase::setVersion(version);
    addIORange(&m_fields.IsInvalid, &m_fields.DateOfProduction);
}

// Covers the single values and the system offsets. The edge gradient and voltage control tables,
// with their counts, keep what they hold.
ConfigGeneral& ConfigGeneral::setDefaultValues()
{
    m_fields.IsInvalid = 0xFFFF;
    m_fields.CodeWheelOffset = 0;
    m_fields.AltScanOffset = 0;
    // The factor is in use for version 0 only, as in import and export; 100 stands for 0.001 m.
    if (getVersion() == 0) {
        m_fields.MetricFactor = 100;
    }
    // A locally administered address: no maker's address is taken.
    m_fields.MACAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    m_fields.SystemOffsetRefDist = 0;
    m_fields.SystemOffsetTable.fill(0);
    m_fields.DateOfProduction = 0xFFFF;
    return *this;
}

bool ConfigGeneral::hasSerialNumber() const
{
    // The serial number is built from the production date and the last three address bytes, so
    // both sources must be set.
    return hasMACAddress() && hasDateOfProduction();
}

std::string ConfigGeneral::getSerialNumber() const
{
    if (!hasSerialNumber()) {
        return "????" "-??????";
    }
    std::ostringstream os;
    // A date word of 0x0A12 with the address 02-00-00-00-00-01 gives 0A12-000001. The fill
    // character and hex mode persist in the stream, but the width applies to one output only and
    // must be set again for each byte.
    os << std::uppercase << std::hex << std::setfill('0') << std::setw(4) << m_fields.DateOfProduction << "-";
    for (unsigned i = 3; i < 6; ++i) {
        os << std::setw(2) << m_fields.MACAddress[i];
    }
    return os.str();
}

// The binary form of the same number: the date with its high byte first, then three address bytes.
// The array is filled even when the result is false; an unset date then shows up as two 0xFF
// bytes.
bool ConfigGeneral::getSerialNumber(std::array<UINT8, 5>& bytes) const
{
    bytes[0] = static_cast<UINT8>(m_fields.DateOfProduction >> 8);
    bytes[1] = static_cast<UINT8>(m_fields.DateOfProduction & 0xFF);
    for (unsigned i = 0; i < 3; ++i) {
        bytes[2 + i] = static_cast<UINT8>(m_fields.MACAddress[3 + i] & 0xFF);
    }
    if (!hasSerialNumber()) {
        VARD_ZEL_CONFIG_TRACE(TLWarning) << "Invalid serial number" << std::endl;
        return false;
    }
    return true;
}

float ConfigGeneral::getMetricFactor() const
{
    // One unit of the field is 0.00001 m, so a stored 100 reads as 0.001 m.
    return hasMetricFactor() ? static_cast<float>(m_fields.MetricFactor) * 0.00001f : getDefaultMetricFactor();
}

void ConfigGeneral::setMetricFactor(float metres)
{
    m_fields.MetricFactor = round<UINT16>(metres * 100000.0f);
}

bool ConfigGeneral::setMACAddress(const std::string& text)
{
    std::istringstream is(text);
    is >> std::hex;
    // Bytes are gathered here and stored only after all six were read, so a text that fails
    // halfway leaves the old address intact.
    std::array<UINT16, 6> bytes{};
    for (unsigned i = 0; i < 6; ++i) {
        // Between two bytes either a dash or a colon is accepted, and one text may mix them.
        if (i > 0) {
            char separator = 0;
            if (!(is >> separator) || (separator != '-' && separator != ':')) {
                return false;
            }
        }
        // The target is a 16-bit word, so 1FF is read without a stream error and has to be turned
        // down by its value. The same test rejects the FFFF groups of an unset address.
        if (!(is >> bytes[i]) || bytes[i] > 0xFF) {
            return false;
        }
    }
    m_fields.MACAddress = bytes;
    return true;
}

std::string ConfigGeneral::getMACAddress() const
{
    std::ostringstream os;
    os << std::uppercase << std::hex << std::setfill('0');
    for (unsigned i = 0; i < 6; ++i) {
        // The width of 2 is a minimum: the byte 1 becomes 01, while an unset word appears in full
        // as FFFF. Six unset words therefore give exactly kUnsetMacText.
        os << (i > 0 ? "-" : "") << std::setw(2) << m_fields.MACAddress[i];
    }
    return os.str();
}

bool ConfigGeneral::setSystemOffsetRefDist(float metres)
{
    UINT16 value = 0;
    if (!toTableValue(metres, value)) {
        VARD_ZEL_CONFIG_TRACE(TLError) << "System offset reference distance " << metres
                                       << " m outside 0 to 655.34 m; not stored" << std::endl;
        return false;
    }
    m_fields.SystemOffsetRefDist = value;
    return true;
}

bool ConfigGeneral::setSystemOffsetTable(unsigned layer, float metres)
{
    // The bounds-checked access comes first, so a wrong layer throws std::out_of_range before
    // anything is converted.
    UINT16& field = m_fields.SystemOffsetTable.at(layer);
    UINT16 value = 0;
    if (!toTableValue(metres, value)) {
        VARD_ZEL_CONFIG_TRACE(TLError) << "System offset of layer " << layer + 1 << " " << metres
                                       << " m outside 0 to 655.34 m; not stored" << std::endl;
        return false;
    }
    field = value;
    return true;
}

// Adds one point to a layer, ordered by pulse width. A layer out of range throws; a length out of
// range or a full table without a place for the point gives false and stores nothing.
bool ConfigGeneral::setEdgeGradientTable(unsigned layer, float epw, float distLo, float distHi)
{
    if (layer >= NumLayers) {
        throw std::out_of_range("ConfigGeneral::setEdgeGradientTable: layer " + std::to_string(layer));
    }
    UINT16 width = 0;
    UINT16 low = 0;
    // A distHi of NaN means that no high distance was given. The conversion is then bypassed and
    // the column receives this unset word.
    UINT16 high = 0xFFFF;
    if (!toTableValue(epw, width) || !toTableValue(distLo, low) || !(isNaN(distHi) || toTableValue(distHi, high))) {
        VARD_ZEL_CONFIG_TRACE(TLError) << "Edge gradient point of layer " << layer + 1
                                       << " outside 0 to 655.34 m (E=" << epw << " m, D=" << distLo
                                       << " m, DH=" << distHi << " m); not stored" << std::endl;
        return false;
    }
    // The width alone decides the place; the distances follow it to the same index.
    const unsigned p = generalInsertPlace(m_fields.EdgeGradientEpw[layer], width);
    if (p == kGeneralNoPlace) {
        VARD_ZEL_CONFIG_TRACE(TLWarning) << "Edge gradient table of layer " << layer + 1
                                         << " is full and every entry is narrower than " << epw
                                         << " m; point not stored" << std::endl;
        return false;
    }
    generalInsertAt(m_fields.EdgeGradientEpw[layer], p, width);
    generalInsertAt(m_fields.EdgeGradientDistLo[layer], p, low);
    // The high-distance column is reached through a pointer that may be null. When it is there, it
    // must shift with the other two.
    if (m_EGDistHiPtr != nullptr) {
        generalInsertAt((*m_EGDistHiPtr)[layer], p, high);
    }
    // Recounted from the columns and not incremented, because inserting into a full layer drops an
    // entry and leaves the number of points as it was.
    m_fields.m_EGNumEntries = countEdgeGradientEntries();
    return true;
}

UINT16 ConfigGeneral::countEdgeGradientEntries() const
{
    std::size_t most = 0;
    for (const auto& layer : m_fields.EdgeGradientEpw) {
        // The binary search relies on the ascending order with 0xFFFF at the end: {12, 40, 0xFFFF,
        // ...} gives 2. The result is the count of the fullest layer, since one number serves all
        // of them.
        const auto end = std::lower_bound(layer.begin(), layer.end(), UINT16(0xFFFF));
        most = std::max<std::size_t>(most, static_cast<std::size_t>(end - layer.begin()));
    }
    return static_cast<UINT16>(most);
}

// Takes the count and both columns as parameters and touches no other table. The order follows the
// converted temperature word, not the Celsius value.
bool ConfigGeneral::insertVoltageControl(UINT16& count, VCTemperatures& temperatures, VCVoltages& voltages,
                                         float celsius, float volts)
{
    const UINT16 t = UmboZEL::celsius2Int(celsius);
    const INT16 v = UmboZEL::volt2Int(volts);
    const unsigned p = generalInsertPlace(temperatures, t);
    if (p == kGeneralNoPlace) {
        VARD_ZEL_CONFIG_TRACE(TLWarning) << "Voltage control table is full and holds no temperature below "
                                         << celsius << " degC; point not stored" << std::endl;
        return false;
    }
    generalInsertAt(temperatures, p, t);
    generalInsertAt(voltages, p, v);
    // An unset count becomes 1 with the first point. After that it rises even when a full table
    // drops its last entry, which is how importXMLVoltageTable notices the overflow. The limit
    // 0xFFFE keeps the counter from turning into the unset value.
    count = count == 0xFFFF ? 1 : static_cast<UINT16>(std::min<unsigned>(count + 1u, 0xFFFEu));
    return true;
}

// Maps a slightly negative length to the unsigned word with the same bits. For example, -0.10 m
// becomes 655.26 m, stored as 65526, which is -10 when read as a signed 16-bit number. Lengths
// below the given lowest value stay negative and are turned down later by toTableValue.
float ConfigGeneral::importedLength(float metres, float lowest)
{
    constexpr float kFieldWrap = 655.36f; // 65536 cm
    return metres < 0.0f && metres >= lowest ? metres + kFieldWrap : metres;
}

// Parses a length and returns it in the form the setters accept, with negative values already
// wrapped. The output is written on success only.
bool ConfigGeneral::systemOffsetValue(const std::string& text, float& metres) const
{
    float read = 0.0f;
    if (!configxml::parseLength(text, read)) {
        return false;
    }
    const float field = importedLength(read, kMinSignedLength);
    UINT16 unused = 0;
    // A trial conversion: only whether the length fits matters here, and the setter called
    // afterwards converts it again.
    if (toTableValue(field, unused)) {
        metres = field;
        return true;
    }
    // No field holds it: outside the owner's range this throws the owner's
    // range error, which ends the import.
    static_cast<void>(configxml::blockUnits(*this).meter2Int(read));
    return false;
}

// The owner's conversions take signed 16-bit centimetres (up to 327.67 m):
// a field above that is converted in two parts each of them takes.
constexpr UINT16 kLargestSignedField = 0x7FFF;

// Expects a set value. For 0xFFFF the second part would be 32768, which does not fit INT16, so the
// exports test isSet first.
float ConfigGeneral::tableLength(UINT16 value) const
{
    const ZelUnitConverter& conv = configxml::blockUnits(*this);
    if (value <= kLargestSignedField) {
        return conv.int2Meter(static_cast<INT16>(value));
    }
    // A word of 40000 is split into 32767 and 7233, giving 327.67 m + 72.33 m = 400 m.
    return conv.int2Meter(static_cast<INT16>(kLargestSignedField)) +
           conv.int2Meter(static_cast<INT16>(value - kLargestSignedField));
}

// Turns metres into a word of centimetres and is the inverse of tableLength. The comparison is
// written so that NaN fails it too. On false the output keeps its old content, which callers use
// to hold a preset value.
bool ConfigGeneral::toTableValue(float metres, UINT16& value) const
{
    // Up to half a centimetre above the largest: what rounds to it.
    if (!(metres >= 0.0f && metres < kMaxTableLength + 0.005f)) {
        return false;
    }
    const ZelUnitConverter& conv = configxml::blockUnits(*this);
    const float largestSigned = conv.int2Meter(static_cast<INT16>(kLargestSignedField));
    UINT16 v = 0;
    if (metres <= largestSigned) {
        v = conv.meter2Int(metres);
    } else {
        // 400 m leaves 72.33 m above the signed limit, so the word is 32767 + 7233 = 40000. The
        // inner minimum takes care of the rounding margin: a length just above 655.34 m would
        // otherwise ask the converter for more than it can take.
        v = static_cast<UINT16>(kLargestSignedField + conv.meter2Int(std::min(metres - largestSigned, largestSigned)));
    }
    // This word means unset, so a length must never be stored as it.
    if (v == 0xFFFF) {
        return false;
    }
    value = v;
    return true;
}

// --- XML import ----------------------------------------------------------------------

void ConfigGeneral::importXML(ticpp::Element* element)
{
    ConfigBase::importXML(element);
    // Must come before the sections are read, since whatever the XML lacks keeps these values. The
    // qualified name pins this class's defaults even if a derived class has its own.
    ConfigGeneral::setDefaultValues();
    ticpp::Element* general = element->FirstChildElement("General", false);
    if (general == nullptr) {
        return;
    }
    const std::string path = element->Value() + "/General";
    importXMLBasicSetup(general, path);
    if (ticpp::Element* so = general->FirstChildElement("SO", false)) {
        importXMLSystemOffsetComp(so, path + "/SO");
    }
    if (ticpp::Element* eg = general->FirstChildElement("EG", false)) {
        importXMLEdgeGradientComp(eg, path + "/EG");
    }
    if (ticpp::Element* vc = general->FirstChildElement("VC", false)) {
        importXMLVoltageControl(vc, path + "/VC");
    }
}

void ConfigGeneral::importXMLBasicSetup(ticpp::Element* general, const std::string& path)
{
    configxml::importUInt16(general, path, "IsInvalid", m_fields.IsInvalid);
    // Builds one parser per angle field. The inner function refers to the member itself, so text
    // that cannot be parsed leaves the field as it was.
    const auto angleInto = [this](INT16& field) {
        return [this, &field](const std::string& text) {
            float angle = 0.0f;
            if (!configxml::parseAngle(text, angle)) {
                return false;
            }
            // Clearing the lowest bit makes the tick count even, rounding downwards: 7 becomes 6
            // and -3 becomes -4. It also turns -1 into -2, so a real angle cannot be mistaken for
            // the unset word.
            field = static_cast<INT16>(configxml::blockUnits(*this).radian2Int(angle, 0) & ~INT16(1));
            return true;
        };
    };
    importXMLParam(general, path, "CodeWheelOffset", angleInto(m_fields.CodeWheelOffset));
    importXMLParam(general, path, "AltScanOffset", angleInto(m_fields.AltScanOffset));
    if (getVersion() == 0) {
        importXMLParam(general, path, "MetricFactor", [this](const std::string& text) {
            float metres = 0.0f;
            if (!configxml::parseLength(text, metres)) {
                return false;
            }
            setMetricFactor(metres);
            return true;
        });
    }
    // An unset address is exported as FFFF-FFFF-FFFF-FFFF-FFFF-FFFF, which
    // the address does not take: it keeps its default, no refusal.
    importXMLParam(
        general, path, "MACAddress", [this](const std::string& text) { return setMACAddress(text); },
        kUnsetMacText);
    configxml::importUInt16(general, path, "DateOfProduction", m_fields.DateOfProduction);
}

void ConfigGeneral::importXMLSystemOffsetComp(ticpp::Element* so, const std::string& path)
{
    const std::string refText = configxml::attribute(so, "RefD");
    // Without a reference distance the whole section is passed over, including its P entries. An
    // export writes an empty RefD for an unset distance, so this case is traced but not reported
    // as refused.
    if (refText.empty()) {
        VARD_ZEL_CONFIG_TRACE(TLError) << "Missing 'RefD' attribute in " << path << std::endl;
        return;
    }
    float refDist = 0.0f;
    if (!systemOffsetValue(refText, refDist)) {
        VARD_ZEL_CONFIG_TRACE(TLError) << "Failed to parse " << kGeneralSoPath << "/RefD: " << refText << std::endl;
        configxml::refused();
        return;
    }
    // The result needs no check, because systemOffsetValue has just put the same length through
    // the same conversion.
    setSystemOffsetRefDist(refDist);
    // Records which layers received a value, for the duplicate and completeness warnings only.
    std::array<bool, NumLayers> given{};
    for (ticpp::Element* p = so->FirstChildElement("P", false); p != nullptr; p = p->NextSiblingElement("P", false)) {
        // The preset number survives when the attribute is absent, which is how a missing C is
        // recognised.
        unsigned c = 65535;
        p->GetAttribute("C", &c, false);
        if (c == 65535) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Missing 'C' (channel) attribute in " << kGeneralSoPath << "/P"
                                           << std::endl;
            configxml::refused();
            continue;
        }
        if (c < 1 || c > NumLayers) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Attribute C='" << c << "' is out of range in " << kGeneralSoPath
                                           << "/P" << std::endl;
            configxml::refused();
            continue;
        }
        const std::string dText = configxml::attribute(p, "D");
        // An empty D is what an export writes for an unset layer, so it is traced without counting
        // as refused; the layer keeps its default.
        if (dText.empty()) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Missing 'D' (distance) attribute in " << kGeneralSoPath << "/P"
                                           << std::endl;
            continue;
        }
        float distance = 0.0f;
        if (!systemOffsetValue(dText, distance)) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid length attribute D='" << dText << "' in " << kGeneralSoPath
                                           << "/P" << std::endl;
            configxml::refused();
            continue;
        }
        // A repeated channel is not an error: the warning is given and the later value replaces
        // the earlier one.
        if (given[c - 1]) {
            VARD_ZEL_CONFIG_TRACE(TLWarning) << "Duplicate entry for channel C='" << c << "' in " << kGeneralSoPath
                                             << std::endl;
        }
        given[c - 1] = true;
        setSystemOffsetTable(c - 1, distance);
    }
    // Checked after the loop because the P elements may come in any order. Skipped entries leave
    // their flag false and so trigger the warning too.
    if (std::find(given.begin(), given.end(), false) != given.end()) {
        VARD_ZEL_CONFIG_TRACE(TLWarning) << "Incomplete system offset specification in " << kGeneralSoPath
                                         << std::endl;
    }
}

// Reads the points in any order, since setEdgeGradientTable sorts them by width. Points are
// counted per layer on the way, and the shared entry count is settled at the end.
void ConfigGeneral::importXMLEdgeGradientComp(ticpp::Element* eg, const std::string& path)
{
    // Versions above 2 carry a low and a high distance, DL and DH; earlier ones have a single
    // distance D, which goes into the low column. The export makes the same distinction.
    const bool withHigh = getVersion() > 2;
    const std::string distName = withHigh ? "DL" : "D";
    std::array<unsigned, NumLayers> counts{};
    // An empty entry as exports write them: no refusal when it is skipped.
    bool blank = false;
    // One length attribute: false (traced) when missing or refused.
    const auto lengthAttribute = [this, &path, &blank](ticpp::Element* p, const std::string& name, const char* what,
                                                       float& value) {
        const std::string text = configxml::attribute(p, name);
        if (text.empty()) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Missing '" << name << "' (" << what << ") attribute in " << path
                                           << "/P" << std::endl;
            // The captured flag is set anew for each P before the first call, so a missing
            // attribute is refused only if another one of that entry was filled in.
            if (!blank) {
                configxml::refused();
            }
            return false;
        }
        UINT16 unused = 0;
        // Parsing must succeed before the value is wrapped and tested. The wrapped length stays in
        // value, so the caller passes on a number the table accepts.
        if (!configxml::parseLength(text, value) ||
            !toTableValue(value = importedLength(value, kMinEdgeGradientLength), unused)) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid length attribute " << name << "='" << text << "' in "
                                           << path << "/P" << std::endl;
            configxml::refused();
            return false;
        }
        return true;
    };
    for (ticpp::Element* p = eg->FirstChildElement("P", false); p != nullptr; p = p->NextSiblingElement("P", false)) {
        unsigned c = 65535;
        p->GetAttribute("C", &c, false);
        if (c == 65535) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Missing 'C' (channel) attribute in " << path << "/P" << std::endl;
            configxml::refused();
            continue;
        }
        if (c < 1 || c > NumLayers) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Attribute C='" << c << "' is out of range in " << path << "/P"
                                           << std::endl;
            configxml::refused();
            continue;
        }
        blank = configxml::attribute(p, "E").empty() && configxml::attribute(p, distName).empty() &&
                (!withHigh || configxml::attribute(p, "DH").empty());
        float epw = 0.0f;
        float distLo = 0.0f;
        // Stays NaN in versions without DH, which setEdgeGradientTable takes as not given.
        float distHi = NaN;
        if (!lengthAttribute(p, "E", "echo pulse width", epw) || !lengthAttribute(p, distName, "distance", distLo)) {
            continue;
        }
        if (withHigh && !lengthAttribute(p, "DH", "distance", distHi)) {
            continue;
        }
        // Counts the points accepted, not those still in the table: a point that pushes another
        // out of a full layer is counted as well. The totals can therefore exceed the table size,
        // which the check after the loop uses to detect truncation.
        if (setEdgeGradientTable(c - 1, epw, distLo, distHi)) {
            ++counts[c - 1];
        } else {
            configxml::refused();
        }
    }
    unsigned most = *std::max_element(counts.begin(), counts.end());
    if (most > MaxEGEntries) {
        VARD_ZEL_CONFIG_TRACE(TLWarning) << "Too many entries in " << path << ". Table truncated." << std::endl;
        configxml::refused();
        most = MaxEGEntries;
    }
    // Replaces the count that each insertion left behind with the largest number of points read
    // for a layer, limited to the table size.
    m_fields.m_EGNumEntries = static_cast<UINT16>(most);
    for (unsigned layer = 0; layer < NumLayers; ++layer) {
        // The layers share one count, so shorter ones have gaps. With 5 points in the fullest
        // layer, a layer holding 3 is reported as missing 2.
        if (counts[layer] < most) {
            const unsigned missing = most - counts[layer];
            VARD_ZEL_CONFIG_TRACE(TLWarning) << "Missing " << missing << (missing == 1 ? " entry " : " entries ")
                                             << "for C='" << layer + 1 << "' in " << path << std::endl;
        }
    }
}

void ConfigGeneral::importXMLVoltageControl(ticpp::Element* vc, const std::string& path)
{
    importXMLVoltageTable(vc, path, m_fields.VCNumEntries, m_fields.VoltageControlTemperature,
                          m_fields.VoltageControlVoltage);
}

// Works on the count and columns it is handed, like insertVoltageControl. A point needs both
// attributes: with T and V empty it is an unused export row, with just one of them it is refused.
void ConfigGeneral::importXMLVoltageTable(ticpp::Element* vc, const std::string& path, UINT16& count,
                                          VCTemperatures& temperatures, VCVoltages& voltages)
{
    for (ticpp::Element* p = vc->FirstChildElement("P", false); p != nullptr; p = p->NextSiblingElement("P", false)) {
        const std::string tText = configxml::attribute(p, "T");
        const std::string vText = configxml::attribute(p, "V");
        float celsius = 0.0f;
        if (tText.empty()) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Missing 'T' (temperature) attribute in " << path << "/P"
                                           << std::endl;
            if (!vText.empty()) { // not an empty entry as exports write them
                configxml::refused();
            }
            continue;
        }
        if (!configxml::parseTemperature(tText, celsius)) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid temperature attribute T='" << tText << "' in " << path
                                           << "/P" << std::endl;
            configxml::refused();
            continue;
        }
        float volts = 0.0f;
        if (vText.empty()) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Missing 'V' (voltage) attribute in " << path << "/P" << std::endl;
            configxml::refused();
            continue;
        }
        if (!configxml::parseVoltage(vText, volts)) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid voltage attribute V='" << vText << "' in " << path << "/P"
                                           << std::endl;
            configxml::refused();
            continue;
        }
        // False means that the table is full and has no place for this point. The insertion has
        // already traced the reason, so only the refusal is added.
        if (!insertVoltageControl(count, temperatures, voltages, celsius, volts)) {
            configxml::refused();
        }
    }
    // An unset count means that no point was stored and must stay unset. Any other count above the
    // table size shows that entries were pushed out, so it is cut back to what the columns can
    // hold.
    if (count != 0xFFFF && count > MaxVCEntries) {
        VARD_ZEL_CONFIG_TRACE(TLWarning) << "Too many entries in " << path << ". Table truncated." << std::endl;
        configxml::refused();
        count = MaxVCEntries;
    }
}

// --- XML export ----------------------------------------------------------------------

void ConfigGeneral::exportXML(ticpp::Element* element) const
{
    ConfigBase::exportXML(element);
    ticpp::Element* general = configxml::appendElement(element, "General");
    exportXMLBasicSetup(general);
    exportXMLSystemOffsetComp(configxml::appendElement(general, "SO"));
    exportXMLEdgeGradientComp(configxml::appendElement(general, "EG"));
    exportXMLVoltageControl(configxml::appendElement(general, "VC"));
}

void ConfigGeneral::exportXMLBasicSetup(ticpp::Element* general) const
{
    const ZelUnitConverter& conv = configxml::blockUnits(*this);
    // Whether a value is set goes along separately from the function that formats it, so the
    // formatting code does not have to deal with unset words.
    exportXMLParam(general, "IsInvalid", isSet(m_fields.IsInvalid), [this] { return toHexString(m_fields.IsInvalid); });
    exportXMLParam(general, "CodeWheelOffset", hasCodeWheelOffset(),
                   [&] { return configxml::angleText(conv.int2Radian(m_fields.CodeWheelOffset, 0), "T", 0, 0); });
    exportXMLParam(general, "AltScanOffset", hasAltScanOffset(),
                   [&] { return configxml::angleText(conv.int2Radian(m_fields.AltScanOffset, 0), "T", 0, 0); });
    if (getVersion() == 0) {
        exportXMLParam(general, "MetricFactor", hasMetricFactor(),
                       [this] { return configxml::lengthText(getMetricFactor(), "cm", 0, 0); });
    }
    exportXMLParam(general, "MACAddress", hasMACAddress(), [this] { return getMACAddress(); });
    exportXMLParam(general, "DateOfProduction", hasDateOfProduction(),
                   [this] { return toHexString(m_fields.DateOfProduction); });
}

void ConfigGeneral::exportXMLSystemOffsetComp(ticpp::Element* so) const
{
    // Unset words become empty text before tableLength sees them. The width is a parameter because
    // RefD is written unpadded and the table column with width 5.
    const auto text = [this](UINT16 value, int width) {
        return isSet(value) ? configxml::lengthText(tableLength(value), "m", width, 2) : std::string();
    };
    so->SetAttribute("RefD", text(m_fields.SystemOffsetRefDist, 0));
    for (unsigned layer = 0; layer < NumLayers; ++layer) {
        ticpp::Element p("P");
        p.SetAttribute("C", layer + 1);
        p.SetAttribute("D", text(m_fields.SystemOffsetTable[layer], 5));
        so->LinkEndChild(&p);
    }
}

void ConfigGeneral::exportXMLEdgeGradientComp(ticpp::Element* eg) const
{
    const bool withHigh = getVersion() > 2;
    // A version above 2 must write DH, so a missing column is a setup error and throws before the
    // pointer is used in the loop.
    if (withHigh && m_EGDistHiPtr == nullptr) {
        throw std::logic_error("ConfigGeneral: no high-distance column for a version above 2");
    }
    const auto text = [this](UINT16 value) {
        return isSet(value) ? configxml::lengthText(tableLength(value), "m", 5, 2) : std::string();
    };
    for (unsigned layer = 0; layer < NumLayers; ++layer) {
        // Every layer gets all its rows, used or not. The unused ones carry empty lengths, which
        // the import recognises as blank and skips without refusal.
        for (unsigned i = 0; i < MaxEGEntries; ++i) {
            ticpp::Element p("P");
            p.SetAttribute("C", layer + 1);
            p.SetAttribute("E", text(m_fields.EdgeGradientEpw[layer][i]));
            if (withHigh) {
                p.SetAttribute("DL", text(m_fields.EdgeGradientDistLo[layer][i]));
                p.SetAttribute("DH", text((*m_EGDistHiPtr)[layer][i]));
            } else {
                p.SetAttribute("D", text(m_fields.EdgeGradientDistLo[layer][i]));
            }
            eg->LinkEndChild(&p);
        }
    }
}

void ConfigGeneral::exportXMLVoltageControl(ticpp::Element* vc) const
{
    exportXMLVoltageTable(vc, m_fields.VCNumEntries, m_fields.VoltageControlTemperature,
                          m_fields.VoltageControlVoltage);
}

void ConfigGeneral::exportXMLVoltageTable(ticpp::Element* vc, UINT16 count, const VCTemperatures& temperatures,
                                          const VCVoltages& voltages)
{
    const unsigned used = configxml::boundedCount(count, MaxVCEntries, 0, "Voltage control entry count");
    for (unsigned i = 0; i < MaxVCEntries; ++i) {
        // Used entries are written from last to first, then the unused rows in place: with 3 used
        // the order is 2, 1, 0, 3 and so on. As an insertion puts equal temperatures in front,
        // reading this order back restores their original sequence.
        const unsigned index = i < used ? used - 1 - i : i;
        ticpp::Element p("P");
        const UINT16 t = temperatures[index];
        const INT16 v = voltages[index];
        p.SetAttribute("T", isSet(t) ? configxml::temperatureText(UmboZEL::int2Celsius(t), 5, 1) : std::string());
        p.SetAttribute("V", isSet(v) ? configxml::voltageText(UmboZEL::int2Volt(v), 6, 2) : std::string());
        vc->LinkEndChild(&p);
    }
}

} // namespace vard::research::zel
