/*
 * Encodes, decodes, prints and compares fixed-size object records and the list message built from
 * them. A list body is a short head followed by the records, and each record reads or writes
 * itself at the cursor it is handed, so the field order on both sides must stay the same. The size
 * query and the body writer take their record count from one helper, which keeps the announced
 * size equal to the bytes written.
 */
#include "research/data/Object3D.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <sstream>
#include <utility>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

// 8 bytes of timestamp, 1 of device identifier and 2 of record count.
constexpr std::size_t kListHeadSize = 11;

} // namespace

// --- Object3D ------------------------------------------------------------------------

void Object3D::write(UINT8*& p) const
{
    // The order must match the unbounded read: 16 bytes of position, 16 of orientation, 12 of
    // diameters.
    m_position.write(p);
    m_orientation.write(p);
    memwrite<float>(p, m_diameterX);
    memwrite<float>(p, m_diameterY);
    memwrite<float>(p, m_diameterZ);
}

void Object3D::read(const UINT8*& p, const UmboDataHeader& /*header*/)
{
    m_position.read(p);
    m_orientation.read(p);
    m_diameterX = memread<float>(p);
    m_diameterY = memread<float>(p);
    m_diameterZ = memread<float>(p);
}

void Object3D::read(BodyReader& in)
{
    // Taking all 44 bytes at once makes a short body throw before the first field is assigned.
    const UINT8* p = in.take(getSerializedSize());
    read(p, UmboDataHeader());
}

std::string Object3D::toString() const
{
    std::ostringstream os;
    os << "Position: " << m_position.toString() << ", orientation: " << m_orientation.toString()
       << ", Diameter: (" << m_diameterX << "," << m_diameterY << "," << m_diameterZ << ")" << '\n';
    return os.str();
}

bool Object3D::operator==(const Object3D& other) const
{
    return m_diameterX == other.m_diameterX && m_diameterY == other.m_diameterY &&
           m_diameterZ == other.m_diameterZ && m_orientation == other.m_orientation &&
           m_position == other.m_position;
}

// --- Object3DList ----------------------------------------------------------------------

std::size_t Object3DList::recordsWritten() const
{
    return std::min(size(), kMaxRecords);
}

UINT32 Object3DList::getSerializedSize() const
{
    // Two records give 11 + 2 * 44 = 99 bytes; the largest result, 11 + 65535 * 44 = 2883551,
    // still fits into 32 bits.
    return static_cast<UINT32>(kListHeadSize + recordsWritten() * Object3D::getSerializedSize());
}

void Object3DList::readBody(BodyReader& in, const UmboDataHeader& /*header*/)
{
    const ptime timestamp = NTPTime::readNTP64(in);
    const UINT8 deviceId = in.read<UINT8>();
    const UINT16 count = in.read<UINT16>();
    // A count of 3 needs 132 more bytes; without this check a damaged count could allocate up to
    // 65535 records.
    in.requireCount(count, Object3D::getSerializedSize(), "3D objects");
    std::vector<Object3D> records(count);
    for (Object3D& record : records) {
        record.read(in);
    }
    // From here on the body has decoded completely, so the list can be changed.
    setTimestamp(timestamp);
    m_deviceId = deviceId;
    static_cast<std::vector<Object3D>&>(*this) = std::move(records);
}

void Object3DList::writeBody(UINT8*& p) const
{
    const std::size_t count = recordsWritten();
    if (count < size()) {
        VARD_TRACE(TLWarning) << "Object3DList of " << size() << " records: only the first " << count
                              << " are written." << std::endl;
    }
    NTPTime::writeNTP64(p, getTimestamp());
    memwrite<UINT8>(p, m_deviceId);
    memwrite<UINT16>(p, static_cast<UINT16>(count));
    for (std::size_t i = 0; i < count; ++i) {
        (*this)[i].write(p);
    }
}

std::string Object3DList::toString() const
{
    std::ostringstream os;
    // The cast prints the identifier as a number instead of a character.
    os << "DevId: " << static_cast<unsigned>(m_deviceId) << ", TS: " << getTimestamp() << '\n';
    for (std::size_t i = 0; i < size(); ++i) {
        os << "Obj3D#" << i << ": " << (*this)[i].toString() << '\n';
    }
    return os.str();
}

bool Object3DList::operator==(const Object3DList& other) const
{
    return getTimestamp() == other.getTimestamp() && m_deviceId == other.m_deviceId &&
           static_cast<const std::vector<Object3D>&>(*this) == static_cast<const std::vector<Object3D>&>(other);
}

} // namespace vard::research
