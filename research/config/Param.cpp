#include "research/config/Param.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/config/ParamBaudRate.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamChoice.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInfo.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/config/ParamV.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/geometry/Polygon3D.hpp"
#include "research/runtime/Trace.hpp"

#include <cmath>
#include <iomanip>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.9.1";

struct TypeName
{
    Param::ParamType type;
    const char* name;
};

// Serves both directions of the name lookup, so a type without an entry here throws in
// paramTypeToString and its name throws in stringToParamType.
constexpr TypeName kTypeNames[] = {
    {Param::NotSet, "NotSet"},
    {Param::Bool, "Bool"},
    {Param::String, "String"},
    {Param::Integer, "Integer"},
    {Param::Float, "Float"},
    {Param::Double, "Double"},
    {Param::Length, "Length"},
    {Param::Velocity, "Velocity"},
    {Param::Acceleration, "Acceleration"},
    {Param::Time, "Time"},
    {Param::Frequency, "Frequency"},
    {Param::Angle, "Angle"},
    {Param::BaudRate, "BaudRate"},
    {Param::EndPoint, "EndPoint"},
    {Param::Path, "Path"},
    {Param::Choice, "Choice"},
    {Param::Temperature, "Temperature"},
    {Param::Voltage, "Voltage"},
    {Param::IntegerINT8, "IntegerINT8"},
    {Param::IntegerUINT8, "IntegerUINT8"},
    {Param::IntegerINT16, "IntegerINT16"},
    {Param::IntegerUINT16, "IntegerUINT16"},
    {Param::IntegerINT32, "IntegerINT32"},
    {Param::IntegerUINT32, "IntegerUINT32"},
    {Param::IntegerINT64, "IntegerINT64"},
    {Param::IntegerUINT64, "IntegerUINT64"},
    {Param::Polygon2D, "Polygon2D"},
    {Param::Polygon3D, "Polygon3D"},
    {Param::IPAddress, "IPAddress"},
};

// The converter's build knows two further names, not read back.
#ifdef RANGORAM_CONVERTER_BUILD
constexpr TypeName kConverterTypeNames[] = {
    {Param::VectorIntegerUINT8, "VectorIntegerUINT8"},
    {Param::VectorIntegerUINT16, "VectorIntegerUINT16"},
};
#endif

struct FlagName
{
    Param::ParamFlags flag;
    const char* name;
};

constexpr FlagName kFlagNames[] = {
    {Param::Optional, "Optional"}, {Param::Required, "Required"}, {Param::Const, "Const"},
    {Param::Given, "Given"},       {Param::Disabled, "Disabled"},
};

// Width 0 and precision 6, those of a fresh text stream, for every write:
// taking them from whichever stream came first would let one caller's
// formatting change every later value text of the process.
constexpr int kDefaultWidth = 0;
constexpr int kDefaultPrecision = 6;

// Puts a caller's stream flags and precision back on every way out of write. Width needs no
// saving, because inserting a number resets it to 0.
class FormatRestorer
{
public:
    explicit FormatRestorer(std::ios_base& s) : m_s(s), m_flags(s.flags()), m_precision(s.precision()) {}
    ~FormatRestorer()
    {
        m_s.flags(m_flags);
        m_s.precision(m_precision);
    }
    FormatRestorer(const FormatRestorer&) = delete;
    FormatRestorer& operator=(const FormatRestorer&) = delete;

private:
    std::ios_base& m_s;
    std::ios_base::fmtflags m_flags;
    std::streamsize m_precision;
};

} // namespace

Param::Param(unsigned int flags, ParamType type, const std::string& name)
    : m_flags(flags), m_type(type), m_name(name), m_accessLevel(Maintainer), m_idx(255)
{
}

// The flags follow from the default: an empty text makes the parameter Required, any other makes
// it Optional. The default is only stored at this point, not parsed into a value.
Param::Param(ParamType type, const std::string& name, const std::string& description,
             const std::string& defaultValue, int accessLevel, const std::string& groupName)
    : m_flags(defaultValue.empty() ? Required : Optional),
      m_type(type),
      m_name(name),
      m_description(description),
      m_defaultValue(defaultValue),
      m_accessLevel(accessLevel),
      m_groupName(groupName),
      m_idx(255)
{
}

Param::~Param() = default;

bool Param::setByString(const std::string& text)
{
    return set(text);
}

const std::string& Param::getInternalUnit() const
{
    return getUnitConverterMap().getInternalUnit();
}

const units::UnitMap& Param::getUnitConverterMap() const
{
    return emptyUnitConverterMap();
}

// Built on the first call and shared by every parameter that uses it, so callers may hold on to
// the reference.
const units::UnitMap& Param::emptyUnitConverterMap()
{
    static const units::UnitMap map("", -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::infinity());
    return map;
}

void Param::setGivenFlag(bool given)
{
    if (given) {
        m_flags |= Given;
    } else {
        m_flags &= ~static_cast<UINT32>(Given);
    }
}

Param& Param::setConstFlag()
{
    m_flags |= Const;
    return *this;
}

// The flag is stored inverted: enabling clears the Disabled bit and leaves the other flags as they
// are.
void Param::setEnabled(bool enabled)
{
    if (enabled) {
        m_flags &= ~static_cast<UINT32>(Disabled);
    } else {
        m_flags |= Disabled;
    }
}

// Both sides are bit masks, and one common bit is enough. With a stored mask of 3, level 2 gives 2
// & 3 = 2 and passes, while level 4 gives 0 and does not.
bool Param::isAccessibleForLevel(AccessLevel level) const
{
    return (static_cast<INT32>(level) & m_accessLevel) > 0;
}

namespace {
// The owner's lock when one is attached.
std::unique_lock<std::recursive_mutex> lockGuard(std::recursive_mutex* guard)
{
    // Without a guard the returned lock is empty and owns nothing. The mutex is recursive, so a
    // thread that already holds it can still call set or get.
    return guard != nullptr ? std::unique_lock<std::recursive_mutex>(*guard) : std::unique_lock<std::recursive_mutex>();
}
} // namespace

bool Param::set(const std::string& text)
{
    const auto lock = lockGuard(m_guard);
    // The added blank lets extraction stop before the end of the stream. Without it, reading "2.5"
    // would run into the end and set eofbit, and good() would report a valid value as a failure.
    std::istringstream is(text + " ");
    *this >> is;
    return is.good();
}

void Param::setDefaultValue(const std::string& text)
{
    if (text == m_defaultValue) {
        return;
    }
    if (text.empty() != m_defaultValue.empty()) {
        m_flags = text.empty() ? Required : Optional;
    }
    // A parameter that was not given follows its default, so the new text is also parsed into the
    // value; a given value is left alone.
    if (!isGiven() && !text.empty()) {
        // Text in double quotes goes straight to set, in the form that readQuoted expects; other
        // text takes setByString, which in this class comes to the same.
        if (text.size() >= 1 && text.front() == '"' && text.back() == '"') {
            set(text);
        } else {
            setByString(text);
        }
        // A successful read marks the parameter as given. Clearing the flag keeps a default
        // distinct from a supplied value, and leaves a Const parameter open for its first real
        // value, since refusesModification blocks only those already given.
        setGivenFlag(false);
    }
    m_defaultValue = text;
}

std::string Param::get() const
{
    const auto lock = lockGuard(m_guard);
    std::ostringstream os;
    *this << os;
    // A failed write may have left partial text in the stream, so a fixed marker is returned in
    // its place.
    if (os.fail()) {
        return "???";
    }
    return os.str();
}

std::string Param::get(float value, const std::string& unit, int width, int precision) const
{
    std::ostringstream os;
    write<float>(os, value, unit, width, precision);
    return os.fail() ? std::string("???") : os.str();
}

std::string Param::get(double value, const std::string& unit, int width, int precision) const
{
    std::ostringstream os;
    write<double>(os, value, unit, width, precision);
    return os.fail() ? std::string("???") : os.str();
}

const units::UnitConverter* Param::getUnitConverter(const std::string& unit) const
{
    return getUnitConverterMap().getUnitConverter(unit);
}

// The exception type matters: normalizeValue catches std::runtime_error and answers with an empty
// text.
void Param::throwBadDefault(const std::string& name, const std::string& defaultValue)
{
    throw std::runtime_error("Parameter \"" + name + "\" could not correctly parse the given default value \"" +
                             defaultValue + "\" - please fix the default value!");
}

// Const alone does not refuse: the parameter can be written until it has been given. The stream
// may be null for callers that have none; when there is one, its failbit tells the reader that
// nothing was changed.
bool Param::refusesModification(std::istream* is) const
{
    if (!(isConst() && isGiven())) {
        return false;
    }
    traceConstRefusal(typeName());
    if (is != nullptr) {
        is->setstate(std::ios::failbit);
    }
    return true;
}

void Param::traceConstRefusal(const std::string& kindName) const
{
    VARD_TRACE(TLError) << "Attempt to modify constant " << kindName << " parameter '" << m_name << "'"
                        << std::endl;
}

// Reads one string in double quotes and stores it without the quotes. There are no escape
// sequences, so the next quote always ends the text, and `""` is a valid empty string. The output
// `text` is assigned only once the closing quote is found.
bool Param::readQuoted(std::istream& is, std::string& text) const
{
    is >> std::ws;
    if (is.peek() != '"') {
        VARD_TRACE(TLError) << "Expected a string enclosed by double-quotes for parameter '" << m_name << "'."
                            << std::endl;
        is.setstate(std::ios::failbit);
        return false;
    }
    is.get();
    std::string read;
    char c = 0;
    while (is.get(c)) {
        if (c == '"') {
            text = read;
            return true;
        }
        // A string may not span lines; a newline before the closing quote ends in the same error
        // as the end of the input.
        if (c == '\n') {
            break;
        }
        read.push_back(c);
    }
    VARD_TRACE(TLError) << "Missing double-quote at end of line: \"" << read << "\" in parameter '" << m_name
                        << "'" << std::endl;
    is.setstate(std::ios::failbit);
    return false;
}

// Reads a number and, when the parameter has units, the unit after it, then stores the value in
// the internal unit. Both `value` and the Given flag change only after every check has passed, so
// a failed read keeps the old state.
template <class T>
std::istream& Param::read(std::istream& is, T& value)
{
    if (refusesModification(&is)) {
        return is;
    }
    T number{};
    if (!(is >> number)) {
        VARD_TRACE(TLError) << "Invalid value (syntax error) for " << typeName() << " parameter " << m_name
                            << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    const units::UnitMap& map = getUnitConverterMap();
    if (map.empty()) {
        value = number;
        setGivenFlag(true);
        return is;
    }
    std::string unit;
    // Once the map has units, the unit is mandatory, and a bare number fails here. Extraction
    // skips blanks first, so the unit may be separated from the number or follow it directly, as
    // write puts it.
    if (!(is >> unit)) {
        VARD_TRACE(TLError) << "Invalid unit for " << typeName() << " parameter " << m_name << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    const units::UnitConverter* converter = map.getUnitConverter(unit);
    if (converter == nullptr) {
        VARD_TRACE(TLError) << "Unknown unit '" << unit << "' for " << typeName() << " parameter " << m_name
                            << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    // Converted in double so that the range can be checked before narrowing; casting a double
    // beyond the range of float is undefined. For a float, 1e38 in a unit worth 1000 internal ones
    // becomes 1e41, above the maximum of about 3.4e38, and is refused.
    const double internal = converter->unit2Internal(static_cast<double>(number));
    // A finite number whose conversion leaves the value type's range is no
    // value of this parameter (as a number beyond the type's range itself).
    if (std::isfinite(internal) && std::fabs(internal) > static_cast<double>(std::numeric_limits<T>::max())) {
        VARD_TRACE(TLError) << "Invalid value (syntax error) for " << typeName() << " parameter " << m_name
                            << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    value = static_cast<T>(internal);
    setGivenFlag(true);
    return is;
}

template <class T>
std::ostream& Param::write(std::ostream& os, T value, const std::string& unit, int width, int precision) const
{
    // Handled before any formatting: NaN is written as a bare word, with no unit and no padding.
    if (isNaN(value)) {
        os << "nan";
        return os;
    }
    if (width < 0) {
        width = kDefaultWidth;
    }
    if (precision < 0) {
        precision = kDefaultPrecision;
    }
    // Must come before the first manipulator, because std::fixed and std::setprecision would
    // otherwise stay in force on the caller's stream.
    const FormatRestorer restorer(os);
    const units::UnitMap& map = getUnitConverterMap();
    if (map.empty()) {
        os << std::setw(width) << std::fixed << std::setprecision(precision) << value;
        return os;
    }
    const std::string& unitName = unit.empty() ? map.getInternalUnit() : unit;
    const units::UnitConverter* converter = map.getUnitConverter(unitName);
    if (converter == nullptr) {
        VARD_TRACE(TLError) << "Unknown unit '" << unitName << "' for " << typeName() << " parameter " << m_name
                            << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    // The width covers the number only, as inserting it resets the width before the unit is
    // written. A converted number of 1.5 with width 8, precision 2 and unit "m" gives four blanks,
    // then "1.50m".
    os << std::setw(width) << std::fixed << std::setprecision(precision)
       << converter->internal2Unit(static_cast<double>(value)) << unitName;
    return os;
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here; another value type needs its own pair of lines.
template std::istream& Param::read<float>(std::istream&, float&);
template std::istream& Param::read<double>(std::istream&, double&);
template std::ostream& Param::write<float>(std::ostream&, float, const std::string&, int, int) const;
template std::ostream& Param::write<double>(std::ostream&, double, const std::string&, int, int) const;

// --- names --------------------------------------------------------------------

const char* Param::paramTypeToString(ParamType type)
{
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
#ifdef RANGORAM_CONVERTER_BUILD
    for (const TypeName& entry : kConverterTypeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
#endif
    throw std::invalid_argument("Unknown ParamType value: " + std::to_string(static_cast<int>(type)));
}

Param::ParamType Param::stringToParamType(const std::string& text)
{
    for (const TypeName& entry : kTypeNames) {
        if (text == entry.name) {
            return entry.type;
        }
    }
    throw std::invalid_argument("Unknown ParamType string value: " + text);
}

// Expects one flag, not a whole mask: a combined value that equals no entry throws.
const char* Param::paramFlagsToString(ParamFlags flag)
{
    for (const FlagName& entry : kFlagNames) {
        if (entry.flag == flag) {
            return entry.name;
        }
    }
    throw std::invalid_argument("Unknown ParamFlags value: " + std::to_string(static_cast<int>(flag)));
}

Param::ParamFlags Param::stringToParamFlags(const std::string& text)
{
    for (const FlagName& entry : kFlagNames) {
        if (text == entry.name) {
            return entry.flag;
        }
    }
    throw std::invalid_argument("Unknown ParamFlags string value: " + text);
}

// Always writes the number, even for levels that have a name; stringToAccessLevel reads both
// forms, so the result can be read back.
std::string Param::accessLevelToString(int level)
{
    return std::to_string(level);
}

int Param::stringToAccessLevel(const std::string& text)
{
    if (text == "Manufacturing") {
        return Manufacturing;
    }
    if (text == "Maintainer") {
        return Maintainer;
    }
    if (text == "Enduser") {
        return Enduser;
    }
    if (text == "TXQ8User") {
        return TXQ8User;
    }
    std::istringstream is(text);
    int level = 0;
    // With noskipws a leading blank fails the extraction, and the peek rejects anything left over:
    // "4" gives 4, while " 4" and "4x" throw.
    if ((is >> std::noskipws >> level) && is.peek() == std::char_traits<char>::eof()) {
        return level;
    }
    throw std::invalid_argument("Unknown AccessLevel string value: " + text);
}

// --- normalisation ------------------------------------------------------------

std::string Param::normalizeValue(ParamType type, const std::string& text)
{
    // The text goes in as the default value of a temporary parameter of the wanted type, and what
    // get returns is the normal form. A std::runtime_error on creation or a null proxy gives an
    // empty text; other exceptions, such as std::invalid_argument, pass through to the caller.
    std::unique_ptr<Param> proxy;
    try {
        proxy.reset(newProxy(type, "testParamForNormalizeValue",
                             "(this is only a temporary Param object; no description necessary)", text, Enduser, ""));
    } catch (const std::runtime_error&) {
        return "";
    }
    if (!proxy) {
        return "";
    }
    return proxy->get();
}

std::string Param::normalizeIP(const std::string& text)
{
    if (text.find(':') == std::string::npos) {
        return normalizeValue(IPAddress, text);
    }
    // Text with a colon is normalised as an end point and then cut at the first colon, so
    // "host:port" keeps only the host part. If normalising fails, the empty text passes through
    // substr unchanged.
    const std::string endPoint = normalizeValue(EndPoint, text);
    return endPoint.substr(0, endPoint.find(':'));
}

// --- typed access -------------------------------------------------------------

namespace {
// Casting to a reference makes a mismatch between m_type and the real class throw std::bad_cast
// instead of giving a wrong object.
template <class Kind>
const Kind& asKind(const Param& param)
{
    return dynamic_cast<const Kind&>(param);
}

// The noreturn attribute lets the getAs variants that end in this call do without a return value
// on that path.
[[noreturn]] void notA(const char* what)
{
    throw std::invalid_argument(std::string("Not a ") + what + " Param in Param::getAs.");
}
} // namespace

// The getAs variants check m_type before casting and do not convert between kinds: asking an
// IntegerINT8 parameter for an int throws.
template <>
bool Param::getAs<bool>() const
{
    if (m_type != Bool) {
        notA("bool");
    }
    return asKind<ParamBool>(*this).getValue();
}

template <>
float Param::getAs<float>() const
{
    // The physical quantities share the ParamFloat class with plain Float, so one cast serves them
    // all. Double is not in the list and throws here instead of being narrowed.
    switch (m_type) {
    case Float:
    case Length:
    case Velocity:
    case Acceleration:
    case Time:
    case Frequency:
    case Angle:
    case Temperature:
    case Voltage:
        return asKind<ParamFloat>(*this).getValue();
    default:
        notA("float");
    }
}

template <>
double Param::getAs<double>() const
{
    if (m_type != Double) {
        notA("double");
    }
    return asKind<ParamDouble>(*this).getValue();
}

template <>
signed char Param::getAs<signed char>() const
{
    if (m_type != IntegerINT8) {
        notA("INT8");
    }
    return asKind<ParamInteger<signed char, IntegerINT8>>(*this).getValue();
}

template <>
unsigned char Param::getAs<unsigned char>() const
{
    if (m_type != IntegerUINT8) {
        notA("UINT8");
    }
    return asKind<ParamInteger<unsigned char, IntegerUINT8>>(*this).getValue();
}

template <>
short Param::getAs<short>() const
{
    if (m_type != IntegerINT16) {
        notA("INT16");
    }
    return asKind<ParamInteger<short, IntegerINT16>>(*this).getValue();
}

template <>
unsigned short Param::getAs<unsigned short>() const
{
    if (m_type != IntegerUINT16) {
        notA("UINT16");
    }
    return asKind<ParamInteger<unsigned short, IntegerUINT16>>(*this).getValue();
}

template <>
int Param::getAs<int>() const
{
    // A Choice is read as an int too, so its check must come before the INT32 one, which would
    // refuse it.
    if (m_type == Choice) {
        return asKind<ParamChoice>(*this).getValue();
    }
    if (m_type != IntegerINT32) {
        notA("INT32");
    }
    return asKind<ParamInteger<int, IntegerINT32>>(*this).getValue();
}

template <>
unsigned int Param::getAs<unsigned int>() const
{
    // BaudRate shares the unsigned int access in the same way, through its own class.
    if (m_type == BaudRate) {
        return asKind<ParamBaudRate>(*this).getValue();
    }
    if (m_type != IntegerUINT32) {
        notA("UINT32");
    }
    return asKind<ParamInteger<unsigned int, IntegerUINT32>>(*this).getValue();
}

template <>
long long Param::getAs<long long>() const
{
    if (m_type != IntegerINT64) {
        notA("INT64");
    }
    return asKind<ParamInteger<long long, IntegerINT64>>(*this).getValue();
}

template <>
unsigned long long Param::getAs<unsigned long long>() const
{
    if (m_type != IntegerUINT64) {
        notA("UINT64");
    }
    return asKind<ParamInteger<unsigned long long, IntegerUINT64>>(*this).getValue();
}

// INT64 and UINT64 are long and unsigned long here: the same 64-bit kinds.
template <>
long Param::getAs<long>() const
{
    return static_cast<long>(getAs<long long>());
}

template <>
unsigned long Param::getAs<unsigned long>() const
{
    return static_cast<unsigned long>(getAs<unsigned long long>());
}

template <>
std::string Param::getAs<std::string>() const
{
    if (m_type == String) {
        return asKind<ParamString>(*this).getValue();
    }
    if (m_type == Path) {
        return asKind<ParamPath>(*this).getValue();
    }
    // Only String and Path can be had as std::string here; for other kinds, get returns the
    // formatted text.
    notA("String");
}

// The full qualification is needed because inside Param the plain name Polygon2D means the type
// enumerator, as in the check below.
template <>
::vard::research::Polygon2D Param::getAs<::vard::research::Polygon2D>() const
{
    if (m_type != Polygon2D) {
        notA("Polygon2D");
    }
    return asKind<ParamV<::vard::research::Polygon2D>>(*this).getValue();
}

template <>
::vard::research::Polygon3D Param::getAs<::vard::research::Polygon3D>() const
{
    if (m_type != Polygon3D) {
        notA("Polygon3D");
    }
    return asKind<ParamV<::vard::research::Polygon3D>>(*this).getValue();
}

// Swaps the operands to reach the member operator that set also uses. Unlike set, this function
// does not take the owner's lock itself.
std::istream& operator>>(std::istream& is, Param& param)
{
    return param >> is;
}

std::ostream& operator<<(std::ostream& os, const Param& param)
{
    return param << os;
}

ParamInfo Param::getInfo() const
{
    return ParamInfo(*this);
}

} // namespace vard::research
