/*
 * Keeps a state and a device identifier per category in two parallel tables and moves them to and
 * from message bodies and CAN data. The lock from lockTables is held for short accesses and
 * released before tracing or calling another method that locks, because one thread must not lock a
 * std::mutex twice. Older bodies can leave 13 categories instead of 14, so range checks use the
 * table size.
 */
#include "research/measurements/SystemState.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <istream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// The CAN form.
constexpr UINT32 kCanId = 0x540;
constexpr UINT8 kCanLength = 4;

// Categories of the older forms, before the input/output device (13) and
// before the control unit (12, the control unit missing at index 4).
constexpr std::size_t kCategoriesWithoutIODevice = 13;
constexpr std::size_t kCategoriesWithoutECU = 12;

std::size_t indexOf(SystemState::DeviceCategory category)
{
    return static_cast<std::size_t>(category);
}

} // namespace

SystemState::SystemState()
    : m_status(NumCategories, UNUSED), m_deviceIds(NumCategories, NoDevice)
{
}

SystemState::SystemState(const SystemState& other) : SerializableMembuf(other)
{
    const auto lock = other.lockTables();
    m_status = other.m_status;
    m_deviceIds = other.m_deviceIds;
}

SystemState& SystemState::operator=(const SystemState& other)
{
    if (this == &other) {
        return *this;
    }
    // One lock at a time: the other's for the copy, then this one's.
    SystemState copy(other);
    // Two threads assigning two records to each other could deadlock if both locks were held at
    // once; the copy has already released the other's.
    const auto lock = lockTables();
    m_status = std::move(copy.m_status);
    m_deviceIds = std::move(copy.m_deviceIds);
    return *this;
}

// The copy constructor would take the lock again, which a thread already holding this std::mutex
// must not do, so the tables are copied one by one.
SystemState SystemState::copyUnlocked() const
{
    SystemState copy;
    copy.m_status = m_status;
    copy.m_deviceIds = m_deviceIds;
    return copy;
}

std::ostream& SystemState::write(std::ostream& os) const
{
    const SystemState snapshot(*this);
    // The qualified call picks the base writer; a plain snapshot.write(os) would come back here
    // and copy without end.
    return snapshot.SerializableMembuf::write(os);
}

UINT32 SystemState::getSerializedSize() const
{
    const auto lock = lockTables();
    return static_cast<UINT32>(m_status.size() + m_deviceIds.size());
}

// The size alone picks the form: 28 and 26 bytes hold states and identifiers, 24 the same without
// the control unit, 12 states only. Local tables are filled first, so an unknown size or a short
// body leaves the record as it was.
void SystemState::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const UINT32 n = header.getSizeOfThisMsg();
    std::vector<StateValue> status;
    std::vector<UINT8> ids;
    auto readStates = [&](std::size_t count) {
        const UINT8* p = in.take(count);
        status.clear();
        for (std::size_t i = 0; i < count; ++i) {
            status.push_back(static_cast<StateValue>(p[i]));
        }
    };
    auto readIds = [&](std::size_t count) {
        const UINT8* p = in.take(count);
        ids.assign(p, p + count);
    };
    switch (n) {
    case 2 * NumCategories:
        readStates(NumCategories);
        readIds(NumCategories);
        break;
    // The record then has 13 categories, and get(IODEVICE) throws until the tables are refilled to
    // 14.
    case 2 * kCategoriesWithoutIODevice:
        readStates(kCategoriesWithoutIODevice);
        readIds(kCategoriesWithoutIODevice);
        break;
    case 2 * kCategoriesWithoutECU:
        readStates(kCategoriesWithoutECU);
        readIds(kCategoriesWithoutECU);
        // Without the control unit the first scanner sat at index 4; inserting there moves it to
        // LASERSCANNER, 5, and gives 13 entries. The inserted identifier is 0, not NoDevice.
        status.insert(status.begin() + ECU, UNUSED);
        ids.insert(ids.begin() + ECU, 0);
        break;
    case kCategoriesWithoutECU:
        readStates(kCategoriesWithoutECU);
        status.insert(status.begin() + ECU, UNUSED);
        // This form carries no identifiers, so all 13 become 0 and a lookup of device 0 finds
        // category 0.
        ids.assign(status.size(), 0);
        break;
    default: {
        const std::string text = "Unknown number of bytes (" + std::to_string(n) + ") in SystemState.";
        VARD_TRACE(TLError) << text << std::endl;
        throw exception::FormatException(text);
    }
    }
    const auto lock = lockTables();
    m_status = std::move(status);
    m_deviceIds = std::move(ids);
}

// Writes at the tables' present length, so the buffer must have been sized from the same tables;
// write ensures this with its snapshot.
void SystemState::writeBody(UINT8*& p) const
{
    const auto lock = lockTables();
    for (StateValue s : m_status) {
        *p++ = static_cast<UINT8>(s);
    }
    for (UINT8 id : m_deviceIds) {
        *p++ = id;
    }
}

std::istream& SystemState::read(std::istringstream& is)
{
    // The size is that of the whole string, whatever has been read already, and selects the form:
    // 24 characters mean 12 states and 12 identifiers.
    const UmboDataHeader header(0, static_cast<UINT32>(is.str().size()), 0, DataTypeSystemState,
                                UmboDataHeader::MagicWordCurrent);
    return read(static_cast<std::istream&>(is), header);
}

SystemState::StateValue SystemState::get(DeviceCategory category) const
{
    const auto lock = lockTables();
    if (indexOf(category) >= m_status.size()) {
        throw std::invalid_argument("SystemState::get with device index out of range");
    }
    return m_status[indexOf(category)];
}

void SystemState::traceStateChange(DeviceCategory category, StateValue value)
{
    // Both names first: an invalid value throws before anything is stored.
    const std::string state = stateValueToString(value);
    VARD_TRACE(TLDebug) << "Component " << deviceIndexToString(category) << " is now in state " << state
                        << std::endl;
}

void SystemState::set(DeviceCategory category, StateValue value)
{
    {
        const auto lock = lockTables();
        if (indexOf(category) >= m_status.size()) {
            throw std::invalid_argument("SystemState::set with device index out of range");
        }
    }
    traceStateChange(category, value);
    const auto lock = lockTables();
    // Checked again, since another thread may have put in shorter tables while the lock was free
    // for tracing; the state is then dropped silently.
    if (indexOf(category) < m_status.size()) {
        m_status[indexOf(category)] = value;
    }
}

void SystemState::setByDeviceID(UINT8 deviceId, StateValue value)
{
    const unsigned category = getCategoryOfDeviceID(deviceId);
    if (category < NumCategories) {
        set(static_cast<DeviceCategory>(category), value);
    }
}

SystemState::StateValue SystemState::getByDeviceID(UINT8 deviceId) const
{
    if (deviceId == NoDevice) {
        return UNUSED;
    }
    // Search and read share one lock, so the position found still matches the state table.
    const auto lock = lockTables();
    const auto it = std::find(m_deviceIds.begin(), m_deviceIds.end(), deviceId);
    return it == m_deviceIds.end() ? UNUSED : m_status[static_cast<std::size_t>(it - m_deviceIds.begin())];
}

SystemState::StateValue SystemState::getLaserscanner(unsigned i) const
{
    // Without this check i = 8 would give index 13, which is IODEVICE and not a scanner.
    if (i >= NumLaserscanners) {
        throw std::invalid_argument("SystemState::getLaserscanner with device index out of range");
    }
    return get(static_cast<DeviceCategory>(LASERSCANNER + i));
}

void SystemState::setLaserscanner(unsigned i, StateValue value)
{
    if (i >= NumLaserscanners) {
        throw std::invalid_argument("SystemState::getLaserscanner with device index out of range");
    }
    set(static_cast<DeviceCategory>(LASERSCANNER + i), value);
}

UINT8 SystemState::getDeviceIDOfCategory(DeviceCategory category) const
{
    {
        const auto lock = lockTables();
        if (indexOf(category) < m_deviceIds.size()) {
            return m_deviceIds[indexOf(category)];
        }
    }
    exception::traceErrorAndThrow<std::invalid_argument>(__FILE__, __LINE__,
                                                         "SystemState::getDeviceID with device index out of range");
}

void SystemState::setDeviceIDOfCategory(DeviceCategory category, UINT8 deviceId)
{
    {
        const auto lock = lockTables();
        if (indexOf(category) < m_deviceIds.size()) {
            // Duplicates are accepted; lookups by identifier then reach only the lowest category.
            // Storing NoDevice takes the category out of those lookups.
            m_deviceIds[indexOf(category)] = deviceId;
            return;
        }
    }
    exception::traceErrorAndThrow<std::invalid_argument>(__FILE__, __LINE__,
                                                         "SystemState::setDeviceID with device index out of range");
}

unsigned SystemState::getCategoryOfDeviceID(UINT8 deviceId) const
{
    // Every unassigned category carries NoDevice: a device using that
    // number must not take over the first free category.
    if (deviceId == NoDevice) {
        return NumCategories;
    }
    const auto lock = lockTables();
    const auto it = std::find(m_deviceIds.begin(), m_deviceIds.end(), deviceId);
    // A miss gives 14 even when the record holds only 13 categories, so callers must compare with
    // NumCategories and not with size().
    return it == m_deviceIds.end() ? NumCategories : static_cast<unsigned>(it - m_deviceIds.begin());
}

unsigned SystemState::getNumLaserscannerUsed() const
{
    const auto lock = lockTables();
    unsigned n = 0;
    // Covers indexes 5 to 12. A scanner that is NOT_CONNECTED counts as used: RUNNING,
    // NOT_CONNECTED and six UNUSED give 2.
    for (std::size_t i = LASERSCANNER; i < LASERSCANNER + NumLaserscanners && i < m_status.size(); ++i) {
        if (m_status[i] != UNUSED) {
            ++n;
        }
    }
    return n;
}

void SystemState::reset()
{
    const auto lock = lockTables();
    // Also restores the full length after an older body left 13 entries.
    m_status.assign(NumCategories, UNUSED);
    m_deviceIds.assign(NumCategories, NoDevice);
}

std::size_t SystemState::size() const
{
    const auto lock = lockTables();
    return m_status.size();
}

bool SystemState::allOk() const
{
    const auto lock = lockTables();
    // A fresh record, all UNUSED, passes; a state above RUNNING kept from the wire does not.
    return std::all_of(m_status.begin(), m_status.end(), isOk);
}

bool SystemState::operator==(const SystemState& other) const
{
    if (this == &other) {
        return true;
    }
    // Copying first means the two locks are never held together. Records of 13 and 14 categories
    // differ by length, even if the extra state is UNUSED.
    const SystemState theirs(other);
    const auto lock = lockTables();
    return m_status == theirs.m_status;
}

CANMessage SystemState::toCANMessage() const
{
    std::vector<StateValue> status;
    {
        const auto lock = lockTables();
        status = m_status;
    }
    CANMessage msg(kCanId, CANMessage::TypeStandard, kCanLength);
    for (std::size_t i = 0; i < NumCategories && i < status.size(); ++i) {
        // Four states share a byte, lowest bits first: ECU, i = 4, goes to byte 1 bits 0 and 1,
        // and IODEVICE, i = 13, to byte 3 bits 2 and 3.
        const auto byte = static_cast<CANMessage::ByteNumber>(i / 4);
        const auto lsb = static_cast<CANMessage::BitNumber>(2 * (i % 4));
        const auto msb = static_cast<CANMessage::BitNumber>(2 * (i % 4) + 1);
        msg.setData(byte, lsb, msb, static_cast<UINT8>(status[i]));
    }
    return msg;
}

SystemState SystemState::fromCANMessage(const CANMessage& msg)
{
    // The message carries no identifiers, so they stay NoDevice and setByDeviceID has no effect
    // until they are set.
    SystemState state;
    for (std::size_t i = 0; i < NumCategories; ++i) {
        const auto byte = static_cast<CANMessage::ByteNumber>(i / 4);
        const auto lsb = static_cast<CANMessage::BitNumber>(2 * (i % 4));
        const auto msb = static_cast<CANMessage::BitNumber>(2 * (i % 4) + 1);
        state.m_status[i] = static_cast<StateValue>(msg.getData(byte, lsb, msb));
    }
    return state;
}

std::string SystemState::deviceIndexToString(DeviceCategory category)
{
    switch (static_cast<unsigned>(category)) {
    case CANBUS:
        return "CANBUS";
    case CAMERA:
        return "CAMERA";
    case GPS:
        return "GPS";
    case HOSTMOTION:
        return "HOSTMOTION";
    case ECU:
        return "ECU";
    case IODEVICE:
        return "IODEVICE";
    default:
        // The eight scanners, 5 to 12, share one name, so the text does not tell which one is
        // meant.
        if (category >= LASERSCANNER && category < LASERSCANNER + NumLaserscanners) {
            return "LASERSCANNER";
        }
        exception::traceErrorAndThrow<std::runtime_error>(__FILE__, __LINE__,
                                                          "Invalid DeviceCategory (should not be reached)");
    }
}

std::string SystemState::stateValueToString(StateValue value)
{
    switch (value) {
    case UNUSED:
        return "UNUSED";
    case NOT_CONNECTED:
        return "NOT_CONNECTED";
    case TEMPORARY_MISSING_DATA:
        return "TEMPORARY_MISSING_DATA";
    case RUNNING:
        return "RUNNING";
    }
    // Reached by values above 3, which readBody keeps as they came; set relies on this throw to
    // refuse them.
    exception::traceErrorAndThrow<std::runtime_error>(__FILE__, __LINE__,
                                                      "Invalid StateValue (should not be reached)");
}

} // namespace vard::research
