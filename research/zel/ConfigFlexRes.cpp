/*
 * Holds resolution sectors and per-sector voltage offsets, two blocks that share one sector index.
 * The sector import inserts by descending start angle and shifts the linked offset block in step,
 * so entry i of both blocks belongs to the same sector. That link must be set before the sector
 * block is imported or exported. Values are 16-bit integers with -1 (0xFFFF) as the unset mark. An
 * XML entry that cannot be used is traced, reported as refused and skipped, and the import goes on
 * with the next.
 */
#include "research/zel/ConfigFlexRes.hpp"

#include "research/config/ticpp.hpp"
#include "research/zel/ConfigXml.hpp"
#include "research/zel/UmboZEL.hpp"

#include <cstring>
#include <stdexcept>

namespace vard::research::zel {

namespace {

constexpr const char* kModuleVersion = "1.4.6";

// Bounds check for the accessors below. A negative index passed by a caller arrives as a huge
// unsigned number, so it throws as well.
unsigned checkedSector(unsigned sector)
{
    if (sector >= MaxFlexResSectors) {
        throw std::out_of_range("APD offset sector " + std::to_string(sector));
    }
    return sector;
}

} // namespace

// --- ConfigAPDOffsets --------------------------------------------------------------------

ConfigAPDOffsets::ConfigAPDOffsets(UmboZEL* owner) : ConfigBase(owner, kType)
{
    m_offsets.fill(-1);
}

ConfigAPDOffsets::~ConfigAPDOffsets() = default;

void ConfigAPDOffsets::setVersion(UINT16 version)
{
    ConfigBase::setVersion(version);
    // The second pointer names the last offset itself, not one past it.
    addIORange(&m_offsets.front(), &m_offsets.back());
}

// Does not filter an unset sector: its -1 is converted like a real reading, so ask isSet first, as
// exportXML does.
float ConfigAPDOffsets::get(unsigned sector) const
{
    return UmboZEL::int2Volt(m_offsets[checkedSector(sector)]);
}

void ConfigAPDOffsets::set(unsigned sector, float volts)
{
    m_offsets[checkedSector(sector)] = UmboZEL::volt2Int(volts);
}

void ConfigAPDOffsets::clear(unsigned sector)
{
    m_offsets[checkedSector(sector)] = -1;
}

bool ConfigAPDOffsets::isSet(unsigned sector) const
{
    // The qualified name selects the base's test of a stored word; the overload here takes a
    // sector index instead.
    return ConfigBase::isSet(m_offsets[checkedSector(sector)]);
}

void ConfigAPDOffsets::copy(unsigned toSector, unsigned fromSector)
{
    // Copies the raw word, so an unset offset stays unset and nothing is rounded through volts.
    m_offsets[checkedSector(toSector)] = m_offsets[checkedSector(fromSector)];
}

void ConfigAPDOffsets::importXML(ticpp::Element* parent)
{
    ticpp::Element* section = parent->FirstChildElement("APDOffsets", false);
    if (section == nullptr) {
        return;
    }
    const std::string path = parent->Value() + "/APDOffsets";
    unsigned position = 0;
    // The position counts entries that were stored or cleared, and the loop ends after two of them
    // even if more P elements follow.
    for (ticpp::Element* p = section->FirstChildElement("P", false); p != nullptr && position < 2;
         p = p->NextSiblingElement("P", false)) {
        const std::string v = configxml::attribute(p, "V");
        if (v.empty()) {
            // An empty V still uses up its position. An export with only the second offset set
            // writes an empty first P, and this keeps the second one in sector 1 on the way back.
            clear(position++);
            continue;
        }
        float volts = 0.0f;
        if (!configxml::parseVoltage(v, volts)) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid voltage attribute V='" << v << "' in " << path << "/P"
                                           << std::endl;
            configxml::refused();
            continue;
        }
        set(position++, volts);
    }
}

void ConfigAPDOffsets::exportXML(ticpp::Element* parent) const
{
    ConfigBase::exportXML(parent);
    ticpp::Element* section = configxml::appendElement(parent, "APDOffsets");
    // Writes sectors 0 and 1, the same two positions importXML fills.
    for (unsigned i = 0; i < 2; ++i) {
        ticpp::Element p("P");
        p.SetAttribute("V", isSet(i) ? configxml::voltageText(get(i), 5, 2) : std::string());
        section->LinkEndChild(&p);
    }
}

// --- ConfigFlexRes -------------------------------------------------------------------------

ConfigFlexRes::ConfigFlexRes(UmboZEL* owner) : ConfigBase(owner, kType)
{
    std::memset(&m_fields, 0xFF, sizeof(m_fields));
}

ConfigFlexRes::~ConfigFlexRes() = default;

void ConfigFlexRes::setVersion(UINT16 version)
{
    ConfigBase::setVersion(version);
    addIORange(&m_fields.m_numSectors, &m_fields.Resolution.back());
}

ConfigFlexRes& ConfigFlexRes::setDefaultValues()
{
    // Resets the count alone, after which getNumSectors gives 0; the words of the two sector
    // tables are not touched.
    m_fields.m_numSectors = 0xFFFF;
    return *this;
}

unsigned ConfigFlexRes::getNumSectors() const
{
    return configxml::boundedCount(m_fields.m_numSectors, MaxFlexResSectors, 0, "Resolution sector count");
}

void ConfigFlexRes::importXML(ticpp::Element* parent)
{
    if (m_configAPDOffsets == nullptr) {
        throw std::logic_error("ConfigFlexRes: no APD offset block linked");
    }
    ConfigBase::importXML(parent);
    setDefaultValues();
    ticpp::Element* section = parent->FirstChildElement("FlexRes", false);
    if (section == nullptr) {
        return;
    }
    const std::string path = parent->Value() + "/FlexRes";
    const ZelUnitConverter& conv = configxml::blockUnits(*this);
    ConfigAPDOffsets& apd = *m_configAPDOffsets;
    for (ticpp::Element* p = section->FirstChildElement("P", false); p != nullptr;
         p = p->NextSiblingElement("P", false)) {
        const std::string a = configxml::attribute(p, "A");
        const std::string s = configxml::attribute(p, "S");
        const std::string v = configxml::attribute(p, "V");
        float angle = 0.0f;
        float step = 0.0f;
        float volts = 0.0f;
        // Empty attributes bypass their parser, so an absent value is told apart from an
        // unreadable one; which attributes may be absent is decided further down.
        if (!a.empty() && !configxml::parseAngle(a, angle)) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid angle attribute A='" << a << "' in " << path << "/P"
                                           << std::endl;
            configxml::refused();
            continue;
        }
        if (!s.empty() && !configxml::parseAngle(s, step)) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid angle attribute S='" << s << "' in " << path << "/P"
                                           << std::endl;
            configxml::refused();
            continue;
        }
        if (!v.empty() && !configxml::parseVoltage(v, volts)) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid voltage attribute V='" << v << "' in " << path << "/P"
                                           << std::endl;
            configxml::refused();
            continue;
        }
        // A wholly empty P is what exportXML writes for an unset sector, so it is passed over
        // without a message or refusal.
        if (a.empty() && s.empty() && v.empty()) {
            continue;
        }
        // Read again for each element, because the one before may have added a sector.
        const unsigned count = getNumSectors();
        if (a.empty() && s.empty()) {
            // An offset alone belongs to the next sector position.
            if (count >= MaxFlexResSectors) {
                VARD_ZEL_CONFIG_TRACE(TLWarning) << "Too many sectors in " << path << "; offset V='" << v
                                                 << "' not stored" << std::endl;
                configxml::refused();
                continue;
            }
            apd.set(count, volts);
            m_fields.m_numSectors = static_cast<UINT16>(count + 1);
            continue;
        }
        if (a.empty()) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Missing 'A' (angle) attribute in " << path << "/P" << std::endl;
            configxml::refused();
            continue;
        }
        if (s.empty()) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Missing 'S' (step size) attribute in " << path << "/P" << std::endl;
            configxml::refused();
            continue;
        }
        // In front of the sectors of smaller or equal start angle.
        unsigned i = count;
        // The table runs from large to small angles. With 70 and 50 deg stored, 60 deg passes the
        // 50 and stops behind the 70, giving i = 1.
        while (i > 0 && angle >= conv.int2Radian(m_fields.StartAngle[i - 1], 0)) {
            --i;
        }
        // Only a full table gets here: eight sectors are stored and the new angle is smaller than
        // all of them.
        if (i >= MaxFlexResSectors) {
            VARD_ZEL_CONFIG_TRACE(TLWarning) << "Too many sectors in " << path << "; sector A='" << a
                                             << "' not stored" << std::endl;
            configxml::refused();
            continue;
        }
        // The new sector belongs inside a full table, so it is stored and the sector with the
        // smallest angle falls out; that loss counts as a refusal.
        if (count >= MaxFlexResSectors) {
            VARD_ZEL_CONFIG_TRACE(TLWarning) << "Too many sectors in " << path << "; the last sector is dropped"
                                             << std::endl;
            configxml::refused();
        }
        // Shifts from the end downwards so that no entry is overwritten before it has been copied.
        // With 8 sectors stored, j starts at 7 and not at 8, which would lie outside the tables.
        // Angle, step and offset must move together, or offsets would end up with the wrong
        // sector.
        for (unsigned j = std::min(count, MaxFlexResSectors - 1); j > i; --j) {
            m_fields.StartAngle[j] = m_fields.StartAngle[j - 1];
            m_fields.Resolution[j] = m_fields.Resolution[j - 1];
            apd.copy(j, j - 1);
        }
        m_fields.StartAngle[i] = conv.radian2Int(angle, 0);
        m_fields.Resolution[i] = conv.radian2Int(step, 0);
        // Without the clear, slot i would keep the offset of the sector just moved to i + 1.
        if (v.empty()) {
            apd.clear(i);
        } else {
            apd.set(i, volts);
        }
        m_fields.m_numSectors = static_cast<UINT16>(std::min(count + 1, MaxFlexResSectors));
    }
}

void ConfigFlexRes::exportXML(ticpp::Element* parent) const
{
    if (m_configAPDOffsets == nullptr) {
        throw std::logic_error("ConfigFlexRes: no APD offset block linked");
    }
    ConfigBase::exportXML(parent);
    ticpp::Element* section = configxml::appendElement(parent, "FlexRes");
    ticpp::Comment comment("Resolution in code wheel ticks: 1T = 1/32 deg");
    section->LinkEndChild(&comment);
    const ZelUnitConverter& conv = configxml::blockUnits(*this);
    for (unsigned i = 0; i < MaxFlexResSectors; ++i) {
        const INT16 start = m_fields.StartAngle[i];
        const INT16 step = m_fields.Resolution[i];
        ticpp::Element p("P");
        // Start angles are written in degrees and steps in ticks: a stored start of 1600 is 50
        // deg, and a stored step of 8 is 8T, a quarter of a degree. Unset words become empty
        // attributes.
        p.SetAttribute("A", isSet(start) ? configxml::angleText(conv.int2Radian(start, 0), "deg", 3, 0) : std::string());
        p.SetAttribute("S", isSet(step) ? configxml::angleText(conv.int2Radian(step, 0), "T", 2, 0) : std::string());
        section->LinkEndChild(&p);
    }
}

} // namespace vard::research::zel
