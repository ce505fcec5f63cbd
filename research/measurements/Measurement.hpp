// One keyed value: a key of the measurement key table together with one value
// of one of twelve basic types. Measurements are the elements of measurement
// lists and of the device information records; they are not messages of their
// own, and the enclosing message's data type selects their wire form.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/messages/DataType.hpp"
#include "research/measurements/MeasurementKey.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <boost/any.hpp>

#include <iosfwd>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace vard::research {

// The type byte on the wire.
enum MeasurementType : UINT8 {
    TypeVoid = 0,
    TypeFloat = 1,
    TypeDouble = 2,
    TypeINT8 = 3,
    TypeUINT8 = 4,
    TypeINT16 = 5,
    TypeUINT16 = 6,
    TypeINT32 = 7,
    TypeUINT32 = 8,
    TypeINT64 = 9,
    TypeUINT64 = 10,
    TypeBool = 11,
    TypeStdString = 12
};

// The enumerator's name; "unknown MeasurementType" for any other code.
std::string measurementTypeToString(MeasurementType type);

// The code of a held value's type (void for an empty holder). Any other type
// writes an Error trace line and throws std::runtime_error.
MeasurementType typeidToType(const std::type_info& type);

namespace detail {
template <class T>
inline constexpr bool IsMeasurementValue =
    std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, INT8> ||
    std::is_same_v<T, UINT8> || std::is_same_v<T, INT16> || std::is_same_v<T, UINT16> ||
    std::is_same_v<T, INT32> || std::is_same_v<T, UINT32> || std::is_same_v<T, INT64> ||
    std::is_same_v<T, UINT64> || std::is_same_v<T, bool> || std::is_same_v<T, std::string>;
} // namespace detail

class Measurement
{
public:
    // Stored and transmitted as UINT16; numbers that are not in the table are
    // carried unchanged.
    enum Key : UINT16 {
#define VARD_MEASUREMENT_KEY_ENUMERATOR(number, name, unit, knownByName) name = number,
        VARD_MEASUREMENT_KEY_ROWS(VARD_MEASUREMENT_KEY_ENUMERATOR)
#undef VARD_MEASUREMENT_KEY_ENUMERATOR
    };

    // Smallest record of each form: key and type byte; key and float.
    static constexpr UINT32 MinSerializedSize = 3;
    static constexpr UINT32 MinSerializedSizeFloatForm = 6;

    // Key Undefined, the float NaN.
    Measurement();

    // The held run-time type is exactly T, one of the twelve value types.
    template <class T>
        requires detail::IsMeasurementValue<T>
    Measurement(Key key, const T& value) : m_key(key), m_value(value)
    {
    }
    // A text value.
    Measurement(Key key, const char* text);

    template <class T>
        requires detail::IsMeasurementValue<T>
    void setValue(Key key, const T& value)
    {
        m_key = key;
        m_value = value;
    }
    void setValue(Key key, const char* text);

    Key getKey() const { return m_key; }
    // The identity of the held value's type; that of void when empty.
    const std::type_info& getType() const { return m_value.type(); }
    // The wire code of the held value's type.
    MeasurementType getMeasurementType() const { return typeidToType(getType()); }
    // A number of any numeric type (bool as 0 or 1) as a double; false, and
    // `out` untouched, for an empty or text value.
    bool getNumber(double& out) const;
    template <class T>
    bool isOfType() const
    {
        return m_value.type() == typeid(T);
    }

    // The value as T. The wider unsigned and signed integers and double also
    // accept narrower held types of their family; every other T only the
    // exact type. A mismatch throws std::invalid_argument.
    template <class T>
    T getAs() const
    {
        static_assert(sizeof(T) == 0, "not a measurement value type");
    }

    // A held float or double as double; otherwise throws std::invalid_argument.
    double getValue() const;

    std::string getName() const { return keyToString(m_key); }
    // Throws exception::MeasurementKeyToUnitException for keys without a unit.
    std::string getUnit() const { return keyToUnit(m_key); }

    std::string valueToString() const;
    // "Measurement(key=<name>;value<<type>>=<value>;unit=<unit>;)"
    std::string toString() const;
    // "Key=<name>; Type=<demangled type name>"
    std::string getKeyAndTypeAsString() const;

    // Same key, same held type, and exactly equal values (NaN is never equal).
    bool isEqual(const Measurement& other) const;
    static bool compareKeys(const Measurement& m, Key key) { return m.getKey() == key; }

    // The key table.
    // The name; for a number that is not a key an Error trace line and the
    // number as "0x" and four hexadecimal digits.
    static std::string keyToString(Key key);
    // The key of an exact name; throws std::runtime_error for any other text.
    static Key stringToKey(const std::string& name);
    // The unit; throws exception::MeasurementKeyToUnitException for keys
    // without a unit and numbers that are not keys.
    static std::string keyToUnit(Key key);

    // Reading. `listType` is the data type of the enclosing message: 0x2820
    // gives the old float form (key, float), anything above it the current
    // form (key, type byte, value); below 0x2820 and unknown type codes throw
    // std::runtime_error with the key already stored. A void record (code 0)
    // empties the held value.
    //
    // Stream form: a failed stream leaves the value as it was.
    std::istream& read(std::istream& is, DataType listType);
    // Bounded forms: a record that runs past the reader's end throws
    // exception::TruncatedDataException before anything is allocated for it.
    void read(BodyReader& in, DataType listType);
    void read(BodyReader& in, const UmboDataHeader& header) { read(in, static_cast<DataType>(header.getDataType())); }
    // Byte-pointer form, the header's data type selecting the form; the caller
    // guarantees that the whole record is there. Decoders of bytes from
    // outside use the BodyReader forms.
    void read(const UINT8*& p, const UmboDataHeader& header);

    // Writing, always the current form. A held value of a type outside the
    // twelve throws std::runtime_error before anything is written.
    std::ostream& write(std::ostream& os) const;
    void write(UINT8*& p) const;
    // Bytes of the current form.
    UINT32 getSerializedSize() const;

private:
    template <class Source>
    void readFrom(Source& in, DataType listType);

    Key m_key;
    boost::any m_value;
};

template <>
float Measurement::getAs<float>() const;
template <>
double Measurement::getAs<double>() const;
template <>
INT8 Measurement::getAs<INT8>() const;
template <>
UINT8 Measurement::getAs<UINT8>() const;
template <>
INT16 Measurement::getAs<INT16>() const;
template <>
UINT16 Measurement::getAs<UINT16>() const;
template <>
INT32 Measurement::getAs<INT32>() const;
template <>
UINT32 Measurement::getAs<UINT32>() const;
template <>
INT64 Measurement::getAs<INT64>() const;
template <>
UINT64 Measurement::getAs<UINT64>() const;
template <>
bool Measurement::getAs<bool>() const;
template <>
std::string Measurement::getAs<std::string>() const;

inline bool operator==(const Measurement& a, const Measurement& b)
{
    return a.isEqual(b);
}

std::ostream& operator<<(std::ostream& os, const Measurement& m);

} // namespace vard::research
