/*
 * Holds one keyed value of varying type and converts it to numbers, to text and to and from its
 * serialized form. The type held in the boost::any decides everything: it is mapped to a
 * MeasurementType code, which the size, write, text and comparison functions switch on. Reading
 * goes the other way, from the type byte to a value of the matching C++ type. A new type therefore
 * needs an entry in typeidToType, in fixedValueSize and in the switches for reading, writing, text
 * and comparison.
 */
#include "research/measurements/Measurement.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/core/demangle.hpp>

#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.2";

// Starts with ">: " because the getAs macro puts "Measurement::getAs<" and the type name before
// it; the key and the held type follow.
const char* const kGetAsText =
    ">: This measurement is not the desired type and cannot be queried by this function. Use the "
    "correct type instead. ";

// The byte-pointer form reads through this cursor: same interface as
// BodyReader, without bounds, as the caller vouches for the bytes.
class UncheckedCursor
{
public:
    // Binds to the caller's own pointer, so the reads made through the cursor move that pointer
    // forward.
    explicit UncheckedCursor(const UINT8*& p) : m_p(p) {}
    template <class T>
    T read()
    {
        return memread<T>(m_p);
    }
    // Returns the start of the n bytes and leaves the pointer behind them, without copying.
    const UINT8* take(std::size_t n)
    {
        const UINT8* p = m_p;
        m_p += n;
        return p;
    }

private:
    const UINT8*& m_p;
};

// Raised for list types numerically below the oldest supported one, whose layout is not known
// here.
[[noreturn]] void throwUnknownListType()
{
    const char* text = "Measurement::read() has encountered an unknown data type!";
    VARD_TRACE(TLError) << text << std::endl;
    throw std::runtime_error(text);
}

// The key is included in the trace, so the readers must have decoded it before they reject a type
// code.
[[noreturn]] void throwUnknownValueType(UINT8 code, Measurement::Key key)
{
    VARD_TRACE(TLError) << "Oops, unknown value type " << hex(static_cast<UINT32>(code), 8, true)
                        << " in Measurement with key " << hex(static_cast<UINT32>(key), 8, true)
                        << std::endl;
    throw std::runtime_error("Unknown value type in Measurement");
}

// Bytes of the value after the type byte; texts add their length.
UINT32 fixedValueSize(MeasurementType type)
{
    // The switch has no default, which lets a compiler warn when an enumerator is added without a
    // size. The 4 for a text is its UINT32 length field.
    switch (type) {
    case TypeVoid:
        return 0;
    case TypeINT8:
    case TypeUINT8:
    case TypeBool:
        return 1;
    case TypeINT16:
    case TypeUINT16:
        return 2;
    case TypeFloat:
    case TypeINT32:
    case TypeUINT32:
        return 4;
    case TypeDouble:
    case TypeINT64:
    case TypeUINT64:
        return 8;
    case TypeStdString:
        return 4;
    }
    return 0;
}

// Both holders must contain a T, since the pointer form of any_cast gives null for another type
// and is dereferenced here. isEqual compares the types first.
template <class T>
bool exactlyEqual(const boost::any& a, const boost::any& b)
{
    return *boost::any_cast<T>(&a) == *boost::any_cast<T>(&b);
}

} // namespace

std::string measurementTypeToString(MeasurementType type)
{
    switch (type) {
    case TypeVoid:
        return "TypeVoid";
    case TypeFloat:
        return "TypeFloat";
    case TypeDouble:
        return "TypeDouble";
    case TypeINT8:
        return "TypeINT8";
    case TypeUINT8:
        return "TypeUINT8";
    case TypeINT16:
        return "TypeINT16";
    case TypeUINT16:
        return "TypeUINT16";
    case TypeINT32:
        return "TypeINT32";
    case TypeUINT32:
        return "TypeUINT32";
    case TypeINT64:
        return "TypeINT64";
    case TypeUINT64:
        return "TypeUINT64";
    case TypeBool:
        return "TypeBool";
    case TypeStdString:
        return "TypeStdString";
    }
    return "unknown MeasurementType";
}

// Gives any numeric value as a double, with true as 1 and false as 0. For an empty value or a text
// it returns false and leaves out untouched.
bool Measurement::getNumber(double& out) const
{
    switch (getMeasurementType()) {
    case TypeFloat:
        out = getAs<float>();
        return true;
    case TypeDouble:
        out = getAs<double>();
        return true;
    case TypeINT8:
        out = getAs<INT8>();
        return true;
    case TypeUINT8:
        out = getAs<UINT8>();
        return true;
    case TypeINT16:
        out = getAs<INT16>();
        return true;
    case TypeUINT16:
        out = getAs<UINT16>();
        return true;
    case TypeINT32:
        out = getAs<INT32>();
        return true;
    case TypeUINT32:
        out = getAs<UINT32>();
        return true;
    case TypeINT64:
        // A double holds integers exactly up to 2^53. Larger 64-bit values may be rounded:
        // 9007199254740993 becomes 9007199254740992.
        out = static_cast<double>(getAs<INT64>());
        return true;
    case TypeUINT64:
        out = static_cast<double>(getAs<UINT64>());
        return true;
    case TypeBool:
        out = getAs<bool>() ? 1.0 : 0.0;
        return true;
    case TypeVoid:
    case TypeStdString:
        break;
    }
    return false;
}

// Matches exact types without conversion, so a const char* is refused although std::string is
// known.
MeasurementType typeidToType(const std::type_info& type)
{
    // An empty boost::any reports typeid(void), which is how a measurement without a value gets
    // TypeVoid.
    if (type == typeid(void)) {
        return TypeVoid;
    }
    if (type == typeid(float)) {
        return TypeFloat;
    }
    if (type == typeid(double)) {
        return TypeDouble;
    }
    if (type == typeid(INT8)) {
        return TypeINT8;
    }
    if (type == typeid(UINT8)) {
        return TypeUINT8;
    }
    if (type == typeid(INT16)) {
        return TypeINT16;
    }
    if (type == typeid(UINT16)) {
        return TypeUINT16;
    }
    if (type == typeid(INT32)) {
        return TypeINT32;
    }
    if (type == typeid(UINT32)) {
        return TypeUINT32;
    }
    if (type == typeid(INT64)) {
        return TypeINT64;
    }
    if (type == typeid(UINT64)) {
        return TypeUINT64;
    }
    if (type == typeid(bool)) {
        return TypeBool;
    }
    if (type == typeid(std::string)) {
        return TypeStdString;
    }
    VARD_TRACE(TLError) << "Unknown type_info in Measurement: " << type.name() << std::endl;
    throw std::runtime_error("Unknown type_info in Measurement");
}

// The default value is a NaN and not empty, so a default measurement has a floating-point type and
// not TypeVoid.
Measurement::Measurement() : m_key(Undefined), m_value(NaN) {}

// The text is copied into a std::string. Stored directly, the any would hold a bare pointer, which
// typeidToType rejects and whose characters belong to the caller. The pointer must not be null.
Measurement::Measurement(Key key, const char* text) : m_key(key), m_value(std::string(text)) {}

void Measurement::setValue(Key key, const char* text)
{
    m_key = key;
    m_value = std::string(text);
}

// --- typed access --------------------------------------------------------------

namespace {

// The held value converted to T when it is one of the Held types, tried in order.
template <class T, class... Held>
bool convertHeld(const boost::any& value, T& out)
{
    // The fold over || stops at the first held type that matches. For a held UINT8 200 requested
    // as UINT32, the tests for UINT32 and UINT16 fail, then the UINT8 one sets out to 200. With no
    // match the result is false and out keeps its value.
    return ((boost::any_cast<Held>(&value) != nullptr
                 ? (out = static_cast<T>(*boost::any_cast<Held>(&value)), true)
                 : false) ||
            ...);
}

} // namespace

// Defines one getAs specialization. The arguments after the name are the held types it accepts;
// any other held type ends in std::invalid_argument with the key and the held type in the message.
#define VARD_MEASUREMENT_GET_AS(T, NAME, ...)                                                        \
    template <>                                                                                    \
    T Measurement::getAs<T>() const                                                                \
    {                                                                                              \
        T out{};                                                                                   \
        if (!convertHeld<T, __VA_ARGS__>(m_value, out)) {                                          \
            throw std::invalid_argument(std::string("Measurement::getAs<") + NAME + kGetAsText +   \
                                        getKeyAndTypeAsString());                                  \
        }                                                                                          \
        return out;                                                                                \
    }

// The lists admit only conversions that preserve the value. INT32 accepts UINT16 but not UINT32,
// whose upper half would not fit, and no integer is accepted as double. Adding a wider type to a
// list would let static_cast change values silently.
VARD_MEASUREMENT_GET_AS(UINT64, "UINT64", UINT64, UINT32, UINT16, UINT8)
VARD_MEASUREMENT_GET_AS(UINT32, "UINT32", UINT32, UINT16, UINT8)
VARD_MEASUREMENT_GET_AS(UINT16, "UINT16", UINT16, UINT8)
VARD_MEASUREMENT_GET_AS(INT32, "INT32", INT32, INT16, INT8, UINT16, UINT8)
VARD_MEASUREMENT_GET_AS(INT16, "INT16", INT16, INT8, UINT8)
VARD_MEASUREMENT_GET_AS(double, "double", double, float)
VARD_MEASUREMENT_GET_AS(float, "...", float)
VARD_MEASUREMENT_GET_AS(INT8, "...", INT8)
VARD_MEASUREMENT_GET_AS(UINT8, "...", UINT8)
VARD_MEASUREMENT_GET_AS(INT64, "...", INT64)
VARD_MEASUREMENT_GET_AS(bool, "...", bool)
VARD_MEASUREMENT_GET_AS(std::string, "...", std::string)

#undef VARD_MEASUREMENT_GET_AS

double Measurement::getValue() const
{
    // The pointer form of any_cast returns null on a mismatch and does not throw, so both
    // floating-point types can be tried in turn.
    if (const float* f = boost::any_cast<float>(&m_value)) {
        return *f;
    }
    if (const double* d = boost::any_cast<double>(&m_value)) {
        return *d;
    }
    throw std::invalid_argument(
        "Measurement::getValue(): This measurement is not a float or double, thus cannot be "
        "converted by this function. Use Measurement::getAs<...>() instead! " +
        getKeyAndTypeAsString());
}

// --- texts -----------------------------------------------------------------------

std::string Measurement::valueToString() const
{
    // Floating-point values use the stream's default of six significant digits, so 1234567.0
    // prints as 1.23457e+06. The text is for people and cannot restore the exact value.
    std::ostringstream os;
    switch (getMeasurementType()) {
    case TypeVoid:
        return "(void)";
    case TypeFloat:
    case TypeDouble:
        os << getValue();
        break;
    case TypeINT8:
        // Without the cast the 8-bit value would be printed as a character; the unsigned case
        // below needs the same.
        os << static_cast<int>(boost::any_cast<INT8>(m_value));
        break;
    case TypeUINT8:
        os << static_cast<unsigned>(boost::any_cast<UINT8>(m_value));
        break;
    case TypeINT16:
        os << boost::any_cast<INT16>(m_value);
        break;
    case TypeUINT16:
        os << boost::any_cast<UINT16>(m_value);
        break;
    case TypeINT32:
        os << boost::any_cast<INT32>(m_value);
        break;
    case TypeUINT32:
        os << boost::any_cast<UINT32>(m_value);
        break;
    case TypeINT64:
        os << boost::any_cast<INT64>(m_value);
        break;
    case TypeUINT64:
        os << boost::any_cast<UINT64>(m_value);
        break;
    case TypeBool:
        return boost::any_cast<bool>(m_value) ? "true" : "false";
    case TypeStdString:
        return boost::any_cast<const std::string&>(m_value);
    }
    return os.str();
}

std::string Measurement::toString() const
{
    std::string unit;
    // A key without a known unit must not keep the measurement from being printed, so this one
    // exception becomes a placeholder. Other exceptions pass through.
    try {
        unit = keyToUnit(m_key);
    } catch (const exception::MeasurementKeyToUnitException&) {
        unit = "<unresolved unit>";
    }
    return "Measurement(key=" + keyToString(m_key) + ";value<" +
           measurementTypeToString(getMeasurementType()) + ">=" + valueToString() + ";unit=" + unit +
           ";)";
}

// Names the held C++ type and not the MeasurementType, demangled for readability; the error
// messages of getAs and getValue end with it.
std::string Measurement::getKeyAndTypeAsString() const
{
    return "Key=" + keyToString(m_key) + "; Type=" + boost::core::demangle(getType().name());
}

// Requires the same key, the same held type and the same value, without numeric conversion: an
// INT32 5 and an INT64 5 differ. Floating-point values follow ==, so a NaN is unequal even to its
// own copy.
bool Measurement::isEqual(const Measurement& other) const
{
    if (m_key != other.m_key) {
        return false;
    }
    const MeasurementType type = getMeasurementType();
    if (type != other.getMeasurementType()) {
        return false;
    }
    switch (type) {
    case TypeVoid:
        return true;
    case TypeFloat:
        return exactlyEqual<float>(m_value, other.m_value);
    case TypeDouble:
        return exactlyEqual<double>(m_value, other.m_value);
    case TypeINT8:
        return exactlyEqual<INT8>(m_value, other.m_value);
    case TypeUINT8:
        return exactlyEqual<UINT8>(m_value, other.m_value);
    case TypeINT16:
        return exactlyEqual<INT16>(m_value, other.m_value);
    case TypeUINT16:
        return exactlyEqual<UINT16>(m_value, other.m_value);
    case TypeINT32:
        return exactlyEqual<INT32>(m_value, other.m_value);
    case TypeUINT32:
        return exactlyEqual<UINT32>(m_value, other.m_value);
    case TypeINT64:
        return exactlyEqual<INT64>(m_value, other.m_value);
    case TypeUINT64:
        return exactlyEqual<UINT64>(m_value, other.m_value);
    case TypeBool:
        return exactlyEqual<bool>(m_value, other.m_value);
    case TypeStdString:
        return exactlyEqual<std::string>(m_value, other.m_value);
    }
    return false;
}

std::ostream& operator<<(std::ostream& os, const Measurement& m)
{
    return os << m.toString();
}

// --- reading ---------------------------------------------------------------------

template <class Source>
void Measurement::readFrom(Source& in, DataType listType)
{
    // Shared by the bounded and the pointer form, which differ only in the Source passed in. The
    // key is stored before the type byte is examined because the error for an unknown code reports
    // it.
    m_key = static_cast<Key>(in.template read<UINT16>());
    // The oldest layout has no type byte: a UINT16 key and a float, 6 bytes in all.
    if (listType == DataTypeMeasurementListObsolete1) {
        m_value = in.template read<float>();
        return;
    }
    // Identifiers are compared by number, so types above the oldest one are read in the layout
    // with a type byte.
    if (listType < DataTypeMeasurementListObsolete1) {
        throwUnknownListType();
    }
    const UINT8 code = in.template read<UINT8>();
    switch (code) {
    case TypeVoid:
        // Empty, not the value of whatever message this object held before.
        m_value = boost::any();
        break;
    case TypeFloat:
        m_value = in.template read<float>();
        break;
    case TypeDouble:
        m_value = in.template read<double>();
        break;
    case TypeINT8:
        m_value = in.template read<INT8>();
        break;
    case TypeUINT8:
        m_value = in.template read<UINT8>();
        break;
    case TypeINT16:
        m_value = in.template read<INT16>();
        break;
    case TypeUINT16:
        m_value = in.template read<UINT16>();
        break;
    case TypeINT32:
        m_value = in.template read<INT32>();
        break;
    case TypeUINT32:
        m_value = in.template read<UINT32>();
        break;
    case TypeINT64:
        m_value = in.template read<INT64>();
        break;
    case TypeUINT64:
        m_value = in.template read<UINT64>();
        break;
    case TypeBool:
        // Any non-zero byte is true; write() itself sends 0xFF.
        m_value = (in.template read<UINT8>() != 0);
        break;
    case TypeStdString: {
        const UINT32 n = in.template read<UINT32>();
        // take() checks the length against the bytes left before the text
        // is built from them.
        const UINT8* bytes = in.take(n);
        // The length is passed explicitly, so zero bytes inside the text are kept.
        m_value = std::string(reinterpret_cast<const char*>(bytes), n);
        break;
    }
    default:
        throwUnknownValueType(code, m_key);
    }
}

void Measurement::read(BodyReader& in, DataType listType)
{
    readFrom(in, listType);
}

// The list type comes from the header, and p is left behind the last byte consumed, ready for the
// next measurement.
void Measurement::read(const UINT8*& p, const UmboDataHeader& header)
{
    UncheckedCursor cursor(p);
    readFrom(cursor, static_cast<DataType>(header.getDataType()));
}

namespace {

// Reads one T from the stream into the holder; a failed read leaves it.
template <class T>
void readStreamValue(std::istream& is, boost::any& holder)
{
    // Reads into a local first, so a truncated stream cannot put a half-read value into the
    // holder.
    T v{};
    research::read(is, v);
    if (!is.fail()) {
        holder = v;
    }
}

} // namespace

std::istream& Measurement::read(std::istream& is, DataType listType)
{
    // The qualifier is needed because the member functions named read hide the free ones here. A
    // short stream is reported through its fail state and not by an exception, so callers have to
    // check the stream; unknown list or value types still throw.
    m_key = static_cast<Key>(research::read<UINT16>(is));
    if (listType == DataTypeMeasurementListObsolete1) {
        readStreamValue<float>(is, m_value);
        return is;
    }
    if (listType < DataTypeMeasurementListObsolete1) {
        throwUnknownListType();
    }
    const UINT8 code = research::read<UINT8>(is);
    // After a failed read the code says nothing about the data, and the switch would act on it as
    // if it were a type.
    if (is.fail()) {
        return is;
    }
    switch (code) {
    case TypeVoid:
        m_value = boost::any();
        break;
    case TypeFloat:
        readStreamValue<float>(is, m_value);
        break;
    case TypeDouble:
        readStreamValue<double>(is, m_value);
        break;
    case TypeINT8:
        readStreamValue<INT8>(is, m_value);
        break;
    case TypeUINT8:
        readStreamValue<UINT8>(is, m_value);
        break;
    case TypeINT16:
        readStreamValue<INT16>(is, m_value);
        break;
    case TypeUINT16:
        readStreamValue<UINT16>(is, m_value);
        break;
    case TypeINT32:
        readStreamValue<INT32>(is, m_value);
        break;
    case TypeUINT32:
        readStreamValue<UINT32>(is, m_value);
        break;
    case TypeINT64:
        readStreamValue<INT64>(is, m_value);
        break;
    case TypeUINT64:
        readStreamValue<UINT64>(is, m_value);
        break;
    case TypeBool: {
        const UINT8 b = research::read<UINT8>(is);
        // A failed read keeps the former value, as readStreamValue does for the other types.
        if (!is.fail()) {
            m_value = (b != 0);
        }
        break;
    }
    case TypeStdString: {
        // Grows as the bytes arrive: a damaged length fails at the end of
        // the stream instead of reserving it.
        std::string text;
        readString32(is, text);
        if (!is.fail()) {
            m_value = std::move(text);
        }
        break;
    }
    default:
        throwUnknownValueType(code, m_key);
    }
    return is;
}

// --- writing ---------------------------------------------------------------------

UINT32 Measurement::getSerializedSize() const
{
    // Must agree byte for byte with what write() produces, since buffers are sized from it. The
    // text "abc" takes key 2, type 1, length 4 and characters 3, together 10 bytes.
    const MeasurementType type = getMeasurementType();
    UINT32 size = MinSerializedSize + fixedValueSize(type);
    if (type == TypeStdString) {
        size += static_cast<UINT32>(boost::any_cast<const std::string&>(m_value).size());
    }
    return size;
}

// Writes the layout with a type byte whatever form the value was read from. The caller provides at
// least getSerializedSize() bytes, and p ends up behind the last one written.
void Measurement::write(UINT8*& p) const
{
    const MeasurementType type = getMeasurementType();
    memwrite<UINT16>(p, static_cast<UINT16>(m_key));
    memwrite<UINT8>(p, static_cast<UINT8>(type));
    // The code comes from the held type itself, so the any_cast in each case matches what the
    // holder contains.
    switch (type) {
    case TypeVoid:
        break;
    case TypeFloat:
        memwrite<float>(p, boost::any_cast<float>(m_value));
        break;
    case TypeDouble:
        memwrite<double>(p, boost::any_cast<double>(m_value));
        break;
    case TypeINT8:
        memwrite<INT8>(p, boost::any_cast<INT8>(m_value));
        break;
    case TypeUINT8:
        memwrite<UINT8>(p, boost::any_cast<UINT8>(m_value));
        break;
    case TypeINT16:
        memwrite<INT16>(p, boost::any_cast<INT16>(m_value));
        break;
    case TypeUINT16:
        memwrite<UINT16>(p, boost::any_cast<UINT16>(m_value));
        break;
    case TypeINT32:
        memwrite<INT32>(p, boost::any_cast<INT32>(m_value));
        break;
    case TypeUINT32:
        memwrite<UINT32>(p, boost::any_cast<UINT32>(m_value));
        break;
    case TypeINT64:
        memwrite<INT64>(p, boost::any_cast<INT64>(m_value));
        break;
    case TypeUINT64:
        memwrite<UINT64>(p, boost::any_cast<UINT64>(m_value));
        break;
    case TypeBool:
        memwrite<UINT8>(p, boost::any_cast<bool>(m_value) ? 0xFF : 0x00);
        break;
    case TypeStdString:
        memwriteString32(p, boost::any_cast<const std::string&>(m_value));
        break;
    }
}

std::ostream& Measurement::write(std::ostream& os) const
{
    const UINT32 n = getSerializedSize();
    // A stream that has already failed is returned before any buffer is filled.
    if (!os.good()) {
        return os;
    }
    // Eight bytes cover the largest fixed-size value, so numbers need no heap allocation. A text
    // fits as long as its 4-byte length and its characters stay within 8 bytes; from five
    // characters on the vector is used.
    UINT8 small[MinSerializedSize + 8];
    std::vector<UINT8> large;
    UINT8* begin = small;
    if (n > sizeof(small)) {
        large.resize(n);
        begin = large.data();
    }
    // write() advances the pointer it is given, so a separate one is passed and begin still marks
    // the start for the output.
    UINT8* p = begin;
    write(p);
    os.write(reinterpret_cast<const char*>(begin), static_cast<std::streamsize>(n));
    return os;
}

} // namespace vard::research
