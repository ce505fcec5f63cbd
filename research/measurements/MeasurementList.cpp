/*
 * Reads, writes, searches and compares a timestamped list of measurements that has three wire
 * forms, picked by data type. The body order is device id, timestamp, two names, count,
 * measurements, and the older forms lack some of these fields. read(), getSerializedSize() and
 * write() ask the same two predicates which fields are there, so a layout change has to be made in
 * all three. Reading takes the form from the message header; writing without an explicit type
 * takes it from one shared atomic setting, which must stay the same between sizing a message and
 * writing it.
 */
#include "research/measurements/MeasurementList.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.2";

bool isListForm(DataType t)
{
    return t == DataTypeMeasurementListObsolete1 || t == DataTypeMeasurementListObsolete2 ||
           t == DataTypeMeasurementList;
}

bool hasDeviceId(DataType t)
{
    // The form predicates compare by numeric order, so the list data types must keep rising from
    // the oldest form to the newest. A code above the newest one is treated like the newest here,
    // and read() does not call isListForm() to rule it out.
    return t > DataTypeMeasurementListObsolete2;
}

bool hasNames(DataType t)
{
    return t > DataTypeMeasurementListObsolete1;
}

// A name up to, and consuming, its terminating zero byte.
std::string readZeroTerminated(BodyReader& in, const char* what)
{
    // The search is bounded by the bytes left in the body. For "ab" and its zero, n is 2 and
    // skip() then consumes the zero, three bytes in all; an empty name consumes just the zero.
    const void* zero = std::memchr(in.position(), 0, in.remaining());
    if (zero == nullptr) {
        throw exception::TruncatedDataException(std::string("MeasurementList: the ") + what +
                                                " has no terminating zero byte before the end of the body");
    }
    const std::size_t n = static_cast<std::size_t>(static_cast<const UINT8*>(zero) - in.position());
    std::string text = in.readFixedString(n);
    in.skip(1);
    return text;
}

void writeZeroTerminated(UINT8*& p, const std::string& s)
{
    if (!s.empty()) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    *p++ = 0;
}

// The value of the old float form, which has no type byte.
float floatFormValue(const Measurement& m)
{
    // Rounded once, directly to float, as these forms always were.
    switch (m.getMeasurementType()) {
    // 64-bit integers are cast here because getNumber() would pass them through double and round
    // twice. With round-to-nearest, 2^60 + 2^36 + 1 becomes 2^60 + 2^36 as a double, a tie that
    // falls to 2^60 as a float, while the direct cast gives 2^60 + 2^37. Narrower integers fit a
    // double exactly, so the default path rounds them once.
    case TypeFloat:
        return m.getAs<float>();
    case TypeINT64:
        return static_cast<float>(m.getAs<INT64>());
    case TypeUINT64:
        return static_cast<float>(m.getAs<UINT64>());
    default:
        break;
    }
    double value = 0;
    if (m.getNumber(value)) {
        return static_cast<float>(value);
    }
    // Reached for text and empty values. NaN fills the slot because the count and the fixed record
    // size of this form leave no way to drop one measurement.
    VARD_TRACE(TLWarning) << "The value of " << m.getKeyAndTypeAsString()
                          << " has no float form; NaN is written in its place." << std::endl;
    return NaN;
}

} // namespace

std::atomic<DataType> g_ML_SERIALIZATION_DEFAULT{DataTypeMeasurementList};

MeasurementList::MeasurementList() : m_deviceId(0) {}

// --- version -----------------------------------------------------------------------

void MeasurementList::setSerializationVersion(DataType version)
{
    if (!isListForm(version)) {
        VARD_TRACE(TLError) << "Try to set invalid serialization version: " << version << std::endl;
        return;
    }
    // exchange() swaps and returns the old value in one atomic step, so the trace names exactly
    // the version that was replaced, even if two threads set it at once.
    const DataType old = g_ML_SERIALIZATION_DEFAULT.exchange(version);
    VARD_TRACE(TLNote) << "Setting MeasurementList serialization version from " << old << " to "
                       << version << std::endl;
}

DataType MeasurementList::getSerializationVersion()
{
    return g_ML_SERIALIZATION_DEFAULT.load();
}

DataType MeasurementList::getDataType() const
{
    return getSerializationVersion();
}

// --- reading -----------------------------------------------------------------------

void MeasurementList::readBody(BodyReader& in, const UmboDataHeader& header)
{
    read(in, static_cast<DataType>(header.getDataType()));
}

void MeasurementList::read(BodyReader& in, DataType type)
{
    if (hasDeviceId(type)) {
        m_deviceId = in.read<UINT8>();
    }
    m_timestamp.read(in);
    if (hasNames(type)) {
        m_listName = readZeroTerminated(in, "list name");
        m_groupName = readZeroTerminated(in, "group name");
    }
    const UINT16 count = in.read<UINT16>();
    // The count is checked before resize(), which would otherwise build up to 65535 elements on
    // the word of two bytes. The check uses the smallest possible record, 6 bytes in the float
    // form and 3 in the others; longer values are bounded as each measurement is read.
    in.requireCount(count,
                    type == DataTypeMeasurementListObsolete1 ? Measurement::MinSerializedSizeFloatForm
                                                             : Measurement::MinSerializedSize,
                    "measurements");
    // Fresh elements: nothing of a previous message survives in them, and
    // after a failed element the rest are default measurements.
    m_measurements.clear();
    m_measurements.resize(count);
    for (Measurement& m : m_measurements) {
        m.read(in, type);
    }
}

// --- writing -----------------------------------------------------------------------

bool MeasurementList::isWritable(std::string* why) const
{
    // A zero byte inside a name would end it early for the reader: a list name "a", zero, "b"
    // would come back as "a", with "b" taken as the start of the group name. The names are checked
    // for every form, even the one that does not write them. On success `why` receives an empty
    // text.
    std::string reason;
    if (m_measurements.size() > MaxMeasurements) {
        reason = "it holds " + std::to_string(m_measurements.size()) + " measurements, more than " +
                 std::to_string(MaxMeasurements);
    } else if (m_listName.find('\0') != std::string::npos) {
        reason = "its list name holds a zero byte";
    } else if (m_groupName.find('\0') != std::string::npos) {
        reason = "its group name holds a zero byte";
    }
    if (why != nullptr) {
        *why = reason;
    }
    return reason.empty();
}

UINT32 MeasurementList::getSerializedSize(DataType type) const
{
    // Must match write() byte for byte. In the newest form, names "ab" and "" take 4 bytes, which
    // with the device id and the count makes 7, plus the timestamp and the measurements.
    UINT32 size = 0;
    if (hasDeviceId(type)) {
        size += 1;
    }
    size += static_cast<UINT32>(DeviceSpecificTime::getSerializedSize());
    if (hasNames(type)) {
        size += static_cast<UINT32>(m_listName.size() + 1 + m_groupName.size() + 1);
    }
    size += 2;
    if (type == DataTypeMeasurementListObsolete1) {
        // Each record takes 6 bytes whatever type is held, since floatFormValue() turns every
        // value into one float.
        size += static_cast<UINT32>(m_measurements.size()) * Measurement::MinSerializedSizeFloatForm;
    } else {
        for (const Measurement& m : m_measurements) {
            size += m.getSerializedSize();
        }
    }
    return size;
}

UINT32 MeasurementList::getSerializedSize() const
{
    return getSerializedSize(getSerializationVersion());
}

void MeasurementList::write(UINT8*& p, DataType type) const
{
    // The form, count and name checks come before the first byte is stored, so a list refused by
    // them leaves `p` where it was.
    if (!isListForm(type)) {
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, __LINE__, "MeasurementList::write: " + hex(type, 4, true) + " is no measurement list form.");
    }
    std::string why;
    // Too many measurements get their own exception type. isWritable() tests the count first, so
    // `why` is sure to hold that reason, and the check below is left with the zero bytes in names.
    if (m_measurements.size() > MaxMeasurements) {
        isWritable(&why);
        exception::traceErrorAndThrow<std::length_error>(__FILE__, __LINE__,
                                                         "MeasurementList cannot be written: " + why);
    }
    if (!isWritable(&why)) {
        exception::traceErrorAndThrow<std::invalid_argument>(__FILE__, __LINE__,
                                                             "MeasurementList cannot be written: " + why);
    }
    if (hasDeviceId(type)) {
        memwrite<UINT8>(p, m_deviceId);
    }
    m_timestamp.write(p);
    if (hasNames(type)) {
        writeZeroTerminated(p, m_listName);
        writeZeroTerminated(p, m_groupName);
    }
    // The cast keeps the count intact only up to 65535, so MaxMeasurements must not be raised
    // above that.
    memwrite<UINT16>(p, static_cast<UINT16>(m_measurements.size()));
    if (type == DataTypeMeasurementListObsolete1) {
        for (const Measurement& m : m_measurements) {
            memwrite<UINT16>(p, static_cast<UINT16>(m.getKey()));
            memwrite<float>(p, floatFormValue(m));
        }
    } else {
        for (const Measurement& m : m_measurements) {
            m.write(p);
        }
    }
}

void MeasurementList::writeBody(UINT8*& p) const
{
    write(p, getSerializationVersion());
}

std::ostream& MeasurementList::write(std::ostream& os) const
{
    std::string why;
    // The stream form reports an unwritable list through failbit instead of the exceptions of the
    // pointer form, and does so before any byte reaches the stream.
    if (!isWritable(&why)) {
        VARD_TRACE(TLError) << "MeasurementList cannot be written: " << why << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    return SerializableMembuf::write(os);
}

// --- lookups -----------------------------------------------------------------------

MeasurementList::MeasurementVector::const_iterator MeasurementList::getMeasurement(Measurement::Key key) const
{
    // A linear search in list order: if a key occurs twice, the first one is found. The iterator
    // holds only until the list's elements change, for example by another read().
    return std::find_if(m_measurements.begin(), m_measurements.end(),
                        [key](const Measurement& m) { return Measurement::compareKeys(m, key); });
}

bool MeasurementList::contains(Measurement::Key key) const
{
    return getMeasurement(key) != m_measurements.end();
}

const Measurement& MeasurementList::get(Measurement::Key key) const
{
    const auto it = getMeasurement(key);
    if (it == m_measurements.end()) {
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, __LINE__,
            "MeasurementList::get: The key " + Measurement::keyToString(key) +
                " does not exist in this list. Use contains() beforehand to avoid this exception.");
    }
    return *it;
}

double MeasurementList::getValue(Measurement::Key key) const
{
    const auto it = getMeasurement(key);
    if (it == m_measurements.end()) {
        // A missing key gives NaN here, whereas get() throws. A key that is present but holds
        // something other than float or double, such as an INT32, still throws from
        // Measurement::getValue().
        return NaN_double;
    }
    return it->getValue();
}

// --- texts and comparison ----------------------------------------------------------

std::string MeasurementList::toString() const
{
    std::string s = "MeasurementList(time=" + m_timestamp.toString() + ";list=" + m_listName +
                    ";group=" + m_groupName + ";DeviceID=" + std::to_string(m_deviceId) + ";";
    for (const Measurement& m : m_measurements) {
        s += m.toString();
        s += ';';
    }
    s += ')';
    return s;
}

std::string MeasurementList::getInfo() const
{
    return Serializable::getInfo() + "DeviceID: " + std::to_string(m_deviceId) + " " +
           "Timestamp: " + vard::research::to_iso_extended_string(m_timestamp.getEquivalentUTC()) + " " +
           "ListName: " + m_listName + " " + "GroupName: " + m_groupName + " ";
}

bool MeasurementList::operator==(const MeasurementList& other) const
{
    // Equal sizes are established first, so the loop below can index both lists. The device id
    // takes no part in the comparison.
    if (m_measurements.size() != other.m_measurements.size() || m_groupName != other.m_groupName ||
        m_listName != other.m_listName || !(m_timestamp == other.m_timestamp)) {
        return false;
    }
    for (std::size_t i = 0; i < m_measurements.size(); ++i) {
        // Order counts, and since NaN equals nothing, a list holding a NaN value is not even equal
        // to itself.
        if (!m_measurements[i].isEqual(other.m_measurements[i])) {
            return false;
        }
    }
    return true;
}

double getTimeDifferenceInSeconds(const MeasurementList& a, const MeasurementList& b)
{
    const ptime& ta = a.getTimestamp().getEquivalentUTC();
    const ptime& tb = b.getTimestamp().getEquivalentUTC();
    // Special times, such as not-a-date-time or the infinities, have no finite difference, so NaN
    // is returned for them.
    if (ta.is_special() || tb.is_special()) {
        return NaN_double;
    }
    // Positive when `a` is the later list: 1.5 seconds apart is 1500000 microseconds, giving 1.5.
    // Anything finer than a microsecond is dropped.
    return static_cast<double>((ta - tb).total_microseconds()) / 1000000.0;
}

} // namespace vard::research
