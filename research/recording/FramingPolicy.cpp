/*
 * Decides which messages cut a recording into frames, by looking up the data type in a table and
 * comparing the sending device, and turns that table into bytes and back. The stream, the bounded
 * reader and the raw pointer are all read in the layout writeBody produces: a flag byte, a
 * two-byte count, then three bytes per entry. Reading replaces the old table and refuses a data
 * type named twice.
 */
#include "research/recording/FramingPolicy.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <istream>
#include <string>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

constexpr UINT32 kPolicyFixedBytes = 3; // flag and count
constexpr UINT32 kPolicyEntryBytes = 3; // data type and device

// The scan identifiers that old indexes may lack.
constexpr UINT16 kNewestScanTypes[] = {0x2207, 0x2208, 0x2209};

// An entry tied to one device stays tied: a table with 0x2207 for device 3 gains only 0x2208 and
// 0x2209.
FramingPolicy::TriggerTypeSet withNewestScans(const FramingPolicy::TriggerTypeSet& table)
{
    FramingPolicy::TriggerTypeSet out = table;
    for (const UINT16 type : kNewestScanTypes) {
        out.emplace(type, FramingPolicy::deviceTypeAny); // keeps an entry already present
    }
    return out;
}

} // namespace

FramingPolicy::FramingPolicy() : m_triggerBelongsToNewFrame(true)
{
    for (const UINT16 type : {0x2200, 0x2203, 0x2204, 0x2205, 0x2207, 0x2208, 0x2209, 0x6120}) {
        m_triggerTypeSet.emplace(type, deviceTypeAny);
    }
}

bool FramingPolicy::isTrigger(DataType type, UINT8 deviceId) const
{
    // Without this check the cast below would drop the high bits, and 0x12200 would pass for the
    // trigger 0x2200.
    if (type > 0xFFFF) {
        return false;
    }
    const auto it = m_triggerTypeSet.find(static_cast<UINT16>(type));
    return it != m_triggerTypeSet.end() && (it->second == deviceTypeAny || it->second == deviceId);
}

bool FramingPolicy::operator==(const FramingPolicy& other) const
{
    if (m_triggerBelongsToNewFrame != other.m_triggerBelongsToNewFrame) {
        return false;
    }
    if (m_triggerTypeSet == other.m_triggerTypeSet) {
        return true;
    }
    // Both sides are completed, so the order of the operands does not matter: the default table
    // without its three newest scan types, five entries, equals the full eight.
    return withNewestScans(m_triggerTypeSet) == withNewestScans(other.m_triggerTypeSet);
}

FramingPolicy FramingPolicy::completed() const
{
    FramingPolicy out = *this;
    out.m_triggerTypeSet = withNewestScans(m_triggerTypeSet);
    return out;
}

UINT32 FramingPolicy::getSerializedSize() const
{
    // The default policy with its eight entries takes 3 + 3 * 8 = 27 bytes.
    return kPolicyFixedBytes + kPolicyEntryBytes * static_cast<UINT32>(m_triggerTypeSet.size());
}

std::istream& FramingPolicy::read(std::istream& is, const UmboDataHeader&)
{
    m_triggerTypeSet.clear();
    const UINT8 flag = vard::research::read<UINT8>(is);
    const UINT16 count = vard::research::read<UINT16>(is);
    if (is.fail()) {
        return is;
    }
    // Set only once flag and count have both arrived; a stream that ends earlier leaves the old
    // flag beside an empty table.
    m_triggerBelongsToNewFrame = (flag != 0);
    for (UINT32 i = 0; i < count; ++i) {
        const UINT16 type = vard::research::read<UINT16>(is);
        const UINT8 device = vard::research::read<UINT8>(is);
        if (is.fail()) {
            return is;
        }
        if (!m_triggerTypeSet.emplace(type, device).second) {
            VARD_TRACE(TLError) << "Framing policy names data type " << hex(type, 4, true)
                                << " twice" << std::endl;
            // The entries read before the repeated one stay in the table, so the failed stream is
            // the caller's only sign not to use it.
            is.setstate(std::ios::failbit);
            return is;
        }
    }
    return is;
}

void FramingPolicy::read(BodyReader& in)
{
    m_triggerTypeSet.clear();
    const UINT8 flag = in.read<UINT8>();
    const UINT16 count = in.read<UINT16>();
    in.requireCount(count, kPolicyEntryBytes, "framing policy entries");
    m_triggerBelongsToNewFrame = (flag != 0);
    for (UINT32 i = 0; i < count; ++i) {
        const UINT16 type = in.read<UINT16>();
        const UINT8 device = in.read<UINT8>();
        if (!m_triggerTypeSet.emplace(type, device).second) {
            throw exception::FormatException("framing policy names data type " + hex(type, 4, true) +
                                             " twice");
        }
    }
}

void FramingPolicy::read(const UINT8*& p, const UmboDataHeader&)
{
    // The count is read through a second pointer, because p must still stand at the flag when the
    // reader below starts.
    const UINT8* countAt = p + 1;
    const UINT16 count = memread<UINT16>(countAt);
    BodyReader in(p, kPolicyFixedBytes + kPolicyEntryBytes * static_cast<std::size_t>(count));
    read(in);
    // Reached only when nothing was thrown, so damaged bytes leave p where it was.
    p = in.position();
}

void FramingPolicy::readBody(BodyReader& in, const UmboDataHeader&)
{
    read(in);
}

void FramingPolicy::writeBody(UINT8*& p) const
{
    memwrite<UINT8>(p, m_triggerBelongsToNewFrame ? 1 : 0);
    memwrite<UINT16>(p, static_cast<UINT16>(m_triggerTypeSet.size()));
    // The map runs in ascending data type, so equal tables give equal bytes.
    for (const auto& [type, device] : m_triggerTypeSet) {
        memwrite<UINT16>(p, type);
        memwrite<UINT8>(p, device);
    }
}

} // namespace vard::research
