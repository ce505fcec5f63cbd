/*
 * Reads and writes the object list message in its several wire forms. A table maps each list data
 * type to the object version and head fields it carries, and reading is driven by that table.
 * Writing is driven by one process-wide version instead, which also selects the announced data
 * type and size. That version therefore has to stay the same while the type, size and body of one
 * message are produced. Stream reading loads the whole body into memory first and then uses the
 * bounded decoder, turning its exceptions into a failed stream.
 */
#include "research/data/ObjectList.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <algorithm>
#include <atomic>
#include <istream>
#include <ostream>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.1.0";

// Shared by all lists and threads. Object comparison depends on it too, since it includes the
// track statistics only from version 5 on.
std::atomic<UINT32> g_serializationVersion{5};

// What a list data type carries.
struct ListForm
{
    DataType type;
    UINT32 objectVersion;
    bool hasTimestamp;
    bool hasDeviceId;
};

// The object version alone does not identify a form: two types carry version 4 objects, but only
// the later one puts a timestamp before the count.
constexpr ListForm kListForms[] = {
    {DataTypeObjectListObsolete1, 1, false, false}, {DataTypeObjectListObsolete2, 2, false, false},
    {DataTypeObjectListObsolete3, 3, false, false}, {DataTypeObjectListObsolete4, 4, false, false},
    {DataTypeObjectListObsolete5, 4, true, false},  {DataTypeObjectListObsolete6, 5, true, false},
    {DataTypeObjectList, 5, true, true},
};

const ListForm* findForm(DataType type)
{
    // The result points into the static table, so it stays valid; null means the type is no list
    // form.
    for (const ListForm& form : kListForms) {
        if (form.type == type) {
            return &form;
        }
    }
    return nullptr;
}

std::string mismatchText(DataType type)
{
    return "UmboDataHeader claimed a mismatching datatype for ObjectList: " + hex(static_cast<UINT16>(type), 4, true) +
           " = " + dataTypeToString(type);
}

// The version a list writes; refuses the read-only and unknown ones.
UINT32 writtenVersion(int line)
{
    // Callers keep the returned value for the whole operation, so a change by another thread
    // cannot mix two versions within one call. They pass their own line so that the error names
    // the place of the call.
    const UINT32 version = g_serializationVersion.load(std::memory_order_relaxed);
    if (version < 3 || version > 5) {
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(
            __FILE__, line, "ObjectList: cannot write serialization version " + std::to_string(version));
    }
    return version;
}


} // namespace

ObjectList::ObjectList() = default;

void ObjectList::readBody(BodyReader& in, DataType type)
{
    // The old objects go first, so even an unknown type leaves an empty list behind.
    clear();
    const ListForm* form = findForm(type);
    if (form == nullptr) {
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(__FILE__, __LINE__, mismatchText(type));
    }
    try {
        // Start from the current values: a form without a device identifier leaves the list's own
        // one in place.
        ptime timestamp = getTimestamp();
        UINT8 deviceId = m_deviceId;
        if (form->hasTimestamp) {
            timestamp = NTPTime::readNTP64(in);
        }
        if (form->hasDeviceId) {
            deviceId = in.read<UINT8>();
        }
        const UINT16 count = in.read<UINT16>();
        // Checked before the resize, so that a damaged count cannot force a large allocation. With
        // version 5 objects a count of 10 needs at least 1480 bytes, as an empty contour still
        // takes 148.
        in.requireCount(count, Object::getMinSerializedSize(form->objectVersion), "objects");
        // Fresh objects: fields an older form does not carry keep their
        // defaults, never the values of an earlier message.
        resize(count);
        for (Object& object : *this) {
            object.read(in, form->objectVersion);
        }
        // The objects must fill the body exactly. In the newest form an empty list takes 8 + 1 + 2
        // = 11 bytes, so a 12-byte body with count 0 is rejected here.
        if (!in.atEnd()) {
            throw exception::FormatException(std::to_string(in.remaining()) + " bytes left after " +
                                             std::to_string(count) + " objects");
        }
        // Head values are taken over only after the whole body has decoded; a malformed body
        // empties the list but keeps its previous timestamp and device identifier.
        m_deviceId = deviceId;
        if (form->hasTimestamp) {
            setTimestamp(timestamp);
        } else if (!empty()) {
            // Older forms have no list timestamp, so the first object's time stands in for it. An
            // empty list has no such object and keeps the timestamp it had.
            setTimestamp(front().getTimestamp().getEquivalentUTC());
        } else {
            VARD_TRACE(TLWarning) << "Could not read time stamp for this ObjectList because list is empty."
                                  << std::endl;
        }
    } catch (...) {
        // Drops the objects decoded so far, so that callers never see a partial list.
        clear();
        throw;
    }
}

std::istream& ObjectList::read(std::istream& is, const UmboDataHeader& header)
{
    clear();
    const DataType type = static_cast<DataType>(header.getDataType());
    // Refused before any body byte is read, so the stream still stands at the start of the body.
    if (findForm(type) == nullptr) {
        VARD_TRACE(TLError) << mismatchText(type) << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    if (is.fail()) {
        return is;
    }
    const UINT32 n = header.getSizeOfThisMsg();
    // The size comes from the message header and is limited before any memory is spent on it.
    if (n > UmboDataHeader::MaxBodySize) {
        VARD_TRACE(TLError) << "ObjectList body of " << n << " bytes exceeds the limit of "
                            << UmboDataHeader::MaxBodySize << " bytes; refusing to read it." << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    std::vector<UINT8> bytes;
    if (!readGrowing(is, bytes, n)) {
        VARD_TRACE(TLError) << "ObjectList body of " << n << " bytes (" << hex(static_cast<UINT16>(type), 4, true)
                            << ") ends early." << std::endl;
        return is;
    }
    BodyReader in(bytes.data(), n);
    try {
        readBody(in, type);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Cannot decode ObjectList (" << hex(static_cast<UINT16>(type), 4, true)
                            << "): " << e.what() << std::endl;
        // Decoding errors end here: stream callers have to test the stream state, while direct
        // callers of readBody get the exception.
        is.setstate(std::ios::failbit);
    }
    return is;
}

std::ostream& ObjectList::write(std::ostream& os) const
{
    // Comes before the stream check, so a version that cannot be written throws even on a failed
    // stream.
    const UINT32 version = writtenVersion(__LINE__);
    if (!os.good()) {
        return os;
    }
    // The count is written ahead of the objects and must equal the number the loop below emits, so
    // both use isValid().
    const std::size_t valid =
        static_cast<std::size_t>(std::count_if(begin(), end(), [](const Object& o) { return o.isValid(); }));
    if (valid > 0xFFFF) {
        VARD_TRACE(TLError) << "ObjectList with " << valid
                            << " valid objects cannot be written: a list holds at most 65535." << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    // Room for the largest head, version 5: 8 + 1 + 2 bytes. Version 4 fills 10 of them and
    // version 3 only 2.
    UINT8 head[11];
    UINT8* p = head;
    if (version >= 4) {
        NTPTime::writeNTP64(p, getTimestamp());
    }
    if (version >= 5) {
        memwrite(p, m_deviceId);
    }
    memwrite(p, static_cast<UINT16>(valid));
    const auto headSize = static_cast<std::streamsize>(p - head);
    // Writing straight to the stream buffer does not touch the stream state, so a short write has
    // to be recorded by hand.
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(head), headSize) != headSize) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
        return os;
    }
    for (const Object& object : *this) {
        // The stream returned by the object's write is tested, so the first failure ends the loop;
        // invalid objects are skipped without being written.
        if (object.isValid() && !object.write(os, version)) {
            break;
        }
    }
    return os;
}

UINT32 ObjectList::getSerializedSize() const
{
    const UINT32 version = writtenVersion(__LINE__);
    // Mirrors write(): 2 bytes of count, then the optional head fields, then valid objects only.
    // In version 5 a single object with 4 contour points gives 11 + 148 + 32 = 191.
    std::size_t size = 2;
    if (version >= 4) {
        size += 8;
    }
    if (version >= 5) {
        size += 1;
    }
    for (const Object& object : *this) {
        if (object.isValid()) {
            size += object.getSerializedSize(version);
        }
    }
    return static_cast<UINT32>(size);
}

DataType ObjectList::getDataType() const
{
    const UINT32 version = g_serializationVersion.load(std::memory_order_relaxed);
    switch (version) {
    case 1:
        return DataTypeObjectListObsolete1;
    case 2:
        return DataTypeObjectListObsolete2;
    case 3:
        return DataTypeObjectListObsolete3;
    case 4:
        // Version 4 is written with a list timestamp, so it must be announced as the type whose
        // form has one, not as the earlier version 4 type.
        return DataTypeObjectListObsolete5;
    case 5:
        return DataTypeObjectList;
    default:
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(
            __FILE__, __LINE__, "ObjectList: no data type for serialization version " + std::to_string(version));
    }
}

std::string ObjectList::getInfo() const
{
    return Serializable::getInfo() + "DeviceID: " + std::to_string(m_deviceId) + " " + "Timestamp: " +
           vard::research::to_iso_extended_string(getTimestamp()) + " " + "NumberOfObjects: " +
           std::to_string(size()) + " ";
}

bool ObjectList::operator==(const ObjectList& other) const
{
    const std::vector<Object>& mine = *this;
    const std::vector<Object>& theirs = other;
    // Vectors of different length are unequal; otherwise the objects are compared in order,
    // including those marked invalid.
    return getTimestamp() == other.getTimestamp() && m_deviceId == other.m_deviceId && mine == theirs;
}

void ObjectList::compensateEgoMovement(const Point2D& translation, float rotation)
{
    // Invalid objects are moved too, which keeps the whole list in one frame.
    for (Object& object : *this) {
        object.compensateEgoMovement(translation, rotation);
    }
}

void ObjectList::incrementObjectAge()
{
    for (Object& object : *this) {
        object.incrementObjectAge();
    }
}

std::size_t ObjectList::getTotalObjectSize() const
{
    // Counts the elements held, not spare vector capacity or memory the objects themselves point
    // to.
    return sizeof(ObjectList) + size() * sizeof(Object);
}

bool ObjectList::isCompatibleDataType(DataType type)
{
    switch (type) {
    case DataTypeObjectListObsolete1:
    case DataTypeObjectListObsolete2:
    case DataTypeObjectListObsolete3:
    case DataTypeObjectListObsolete4:
    case DataTypeObjectListObsolete5:
    case DataTypeObjectList:
        return true;
    default:
        return false;
    }
}

DataTypeFilter ObjectList::getDataTypeFilter()
{
    DataTypeFilter filter;
    for (DataType type : {DataTypeObjectListObsolete1, DataTypeObjectListObsolete2, DataTypeObjectListObsolete3,
                          DataTypeObjectListObsolete4, DataTypeObjectListObsolete5, DataTypeObjectList}) {
        filter.addRange(type, type);
    }
    return filter;
}

void ObjectList::internal_setSerializationVersion(UINT32 version)
{
    // The value is stored unchecked; an unsupported one such as 7 throws only when a list is
    // written or asked for its size or data type.
    const UINT32 old = g_serializationVersion.load();
    if (old != version) {
        VARD_TRACE(TLNote) << "Setting ObjectList serialization version from " << old << " to " << version
                           << std::endl;
        g_serializationVersion.store(version);
    }
}

UINT32 ObjectList::internal_getSerializationVersion()
{
    return g_serializationVersion.load(std::memory_order_relaxed);
}

} // namespace vard::research
