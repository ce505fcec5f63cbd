// One typed configuration parameter: a name, a type, a description, a
// default text, a group, an index, an access level and a flag word around a
// value that lives elsewhere (as a rule a member of a Configurable). Every
// value travels as text: set() reads it, get() writes it. The kinds derived
// from Param (ParamBool, ParamString, ParamFloatT ...) give the value's text
// form and its validation.
#pragma once

#include "research/runtime/Types.hpp"
#include "research/runtime/UnitMap.hpp"

#include <iosfwd>
#include <mutex>
#include <string>
#include <type_traits>

namespace vard::research {

class ParamInfo;
class Polygon2D;
class Polygon3D;

class Param
{
public:
    // The names are what paramTypeToString gives and stringToParamType takes.
    enum ParamType {
        NotSet = 0,
        Bool = 1,
        String = 2,
        Integer = 3, // untyped; no kind is built with it
        Float = 4,
        Double = 5,
        Length = 6,
        Velocity = 7,
        Acceleration = 8,
        Time = 9,
        Frequency = 10,
        Angle = 11,
        BaudRate = 12,
        EndPoint = 13,
        Path = 14,
        Choice = 15,
        Temperature = 16,
        Voltage = 17,
        IntegerINT8 = 18,
        IntegerUINT8 = 19,
        IntegerINT16 = 20,
        IntegerUINT16 = 21,
        IntegerINT32 = 22,
        IntegerUINT32 = 23,
        IntegerINT64 = 24,
        IntegerUINT64 = 25,
        Polygon2D = 26,
        Polygon3D = 27,
        IPAddress = 28,
        // Named only, and only by the converter; no kind exists for them.
        VectorIntegerUINT8 = 29,
        VectorIntegerUINT16 = 30,
    };

    // Bits of the flag word; Optional is the absence of Required.
    enum ParamFlags { Optional = 0, Required = 1, Const = 2, Given = 4, Disabled = 8 };

    // A parameter's access level is a bit set of these; a caller's level
    // reaches it when the two share a bit.
    enum AccessLevel { Manufacturing = 1, Maintainer = 2, Enduser = 4, TXQ8User = 8 };

    // Free-standing form: the flags as given, access level Maintainer.
    Param(unsigned int flags, ParamType type, const std::string& name);
    // Full form: Required when the default text is empty, else Optional. The
    // kind applies the default afterwards.
    Param(ParamType type, const std::string& name, const std::string& description, const std::string& defaultValue,
          int accessLevel, const std::string& groupName);
    // Copies every member; a copied kind works on the same bound variable.
    Param(const Param& other) = default;
    Param& operator=(const Param&) = delete;
    virtual ~Param();

    // Assigns a configuration value; by default the same as set().
    virtual bool setByString(const std::string& text);
    virtual bool validate() const = 0;
    virtual const std::string& getInternalUnit() const;
    // The value's text form; a failure puts the stream into the failed state.
    virtual std::istream& operator>>(std::istream& is) = 0;
    virtual std::ostream& operator<<(std::ostream& os) const = 0;
    // The unit names the kind accepts; empty for kinds without units.
    virtual const units::UnitMap& getUnitConverterMap() const;

    const std::string& getName() const { return m_name; }
    ParamType getType() const { return m_type; }
    const std::string& getDescription() const { return m_description; }
    const std::string& getDefaultValue() const { return m_defaultValue; }
    const std::string& getGroupName() const { return m_groupName; }
    int getAccessLevel() const { return m_accessLevel; }
    UINT16 getIdx() const { return m_idx; }
    void setIdx(UINT16 idx) { m_idx = idx; }

    bool isRequired() const { return (m_flags & Required) != 0; }
    bool isOptional() const { return !isRequired(); }
    bool isConst() const { return (m_flags & Const) != 0; }
    bool isGiven() const { return (m_flags & Given) != 0; }
    bool isEnabled() const { return (m_flags & Disabled) == 0; }
    void setGivenFlag(bool given);
    Param& setConstFlag();
    void setEnabled(bool enabled);
    void setAccessLevel(AccessLevel level) { m_accessLevel = static_cast<int>(level); }
    void setAccessLevel(unsigned int level) { m_accessLevel = static_cast<int>(level); }
    void setDescription(const std::string& description) { m_description = description; }
    void setGroupName(const std::string& groupName) { m_groupName = groupName; }
    bool isAccessibleForLevel(AccessLevel level) const;

    // Reads the value from the text with one blank appended (so a complete
    // value does not run into the end of the text); what follows the value is
    // not examined. Holds the owner's configuration lock (see setGuard).
    bool set(const std::string& text);
    // Replaces the default text; crossing between empty and non-empty resets
    // the whole flag word, and a parameter not given yet takes the new default.
    void setDefaultValue(const std::string& text);

    // The value as text; "???" when it cannot be written. Holds the owner's
    // configuration lock.
    std::string get() const;

    // The lock of the object whose member the value is: set() and get() hold
    // it, so a dialog that writes a value on its own thread never races a
    // driver that reads its members under that lock. Configurable::define
    // attaches its configuration lock; null (the default) takes none. The
    // virtual text inputs (setByString, operator>>) take no lock of their own:
    // from outside the owner, use Configurable::setParamValue.
    void setGuard(std::recursive_mutex* guard) { m_guard = guard; }
    std::recursive_mutex* getGuard() const { return m_guard; }
    // A number in the internal unit, written in `unit` (empty: the internal
    // unit); a negative width or precision means the default (0 and 6).
    std::string get(float value, const std::string& unit, int width, int precision) const;
    std::string get(double value, const std::string& unit, int width, int precision) const;

    const units::UnitConverter* getUnitConverter(const std::string& unit) const;

    // The description of this parameter; defined with ParamInfo.
    ParamInfo getInfo() const;

    // The bound value for the kinds that hold a T; std::invalid_argument for
    // another type, std::bad_cast for an object that is not of the kind its
    // type names. The end-point and address forms are declared with their kinds.
    template <class T>
    T getAs() const
    {
        static_assert(!std::is_same_v<T, T>, "Param::getAs: no parameter kind holds this type");
        return T();
    }

    // The number with unit text form of the floating-point kinds (T = float
    // or double).
    template <class T>
    std::istream& read(std::istream& is, T& value);
    template <class T>
    std::ostream& write(std::ostream& os, T value, const std::string& unit, int width, int precision) const;

    static const char* paramTypeToString(ParamType type);
    static ParamType stringToParamType(const std::string& text);
    static const char* paramFlagsToString(ParamFlags flag);
    static ParamFlags stringToParamFlags(const std::string& text);
    static std::string accessLevelToString(int level);
    static int stringToAccessLevel(const std::string& text);

    // A new parameter that owns its value (see ParamProxy); the caller owns
    // it. Null for a type number outside the enumeration.
    static Param* newProxy(ParamType type, const std::string& name, const std::string& description,
                           const std::string& defaultValue, int accessLevel, const std::string& groupName);
    // From a description, with its value text applied; defined with ParamInfo.
    static Param* newProxy(const ParamInfo& info);

    // The text as a parameter of that type writes it back; "" when it cannot
    // be read as such a value.
    static std::string normalizeValue(ParamType type, const std::string& text);
    // An IPv4 address, alone or with a port, as its normal address text.
    static std::string normalizeIP(const std::string& text);

    // No units: internal unit "", unbounded.
    static const units::UnitMap& emptyUnitConverterMap();

protected:
    // The constant guard of every text input: a Const parameter that is
    // already Given refuses with an Error line (and fails `is` when given).
    bool refusesModification(std::istream* is) const;
    void traceConstRefusal(const std::string& kindName) const;

    // A text in double quotes, up to the closing quote: true with the
    // characters between the quotes. Refusals are traced for this parameter.
    bool readQuoted(std::istream& is, std::string& text) const;

    std::string typeName() const { return paramTypeToString(m_type); }

    // The refusal of a default text the kind cannot read: std::runtime_error.
    [[noreturn]] static void throwBadDefault(const std::string& name, const std::string& defaultValue);

private:
    UINT32 m_flags;
    ParamType m_type;
    std::string m_name;
    std::string m_description;
    std::string m_defaultValue;
    INT32 m_accessLevel;
    std::string m_groupName;
    UINT16 m_idx;
    std::recursive_mutex* m_guard = nullptr;
};

std::istream& operator>>(std::istream& is, Param& param);
std::ostream& operator<<(std::ostream& os, const Param& param);

// getAs for the kinds of this family.
template <> bool Param::getAs<bool>() const;
template <> float Param::getAs<float>() const;
template <> double Param::getAs<double>() const;
template <> signed char Param::getAs<signed char>() const;
template <> unsigned char Param::getAs<unsigned char>() const;
template <> short Param::getAs<short>() const;
template <> unsigned short Param::getAs<unsigned short>() const;
template <> int Param::getAs<int>() const;
template <> unsigned int Param::getAs<unsigned int>() const;
template <> long Param::getAs<long>() const;
template <> unsigned long Param::getAs<unsigned long>() const;
template <> long long Param::getAs<long long>() const;
template <> unsigned long long Param::getAs<unsigned long long>() const;
template <> std::string Param::getAs<std::string>() const;
template <> ::vard::research::Polygon2D Param::getAs<::vard::research::Polygon2D>() const;
template <> ::vard::research::Polygon3D Param::getAs<::vard::research::Polygon3D>() const;

extern template std::istream& Param::read<float>(std::istream&, float&);
extern template std::istream& Param::read<double>(std::istream&, double&);
extern template std::ostream& Param::write<float>(std::ostream&, float, const std::string&, int, int) const;
extern template std::ostream& Param::write<double>(std::ostream&, double, const std::string&, int, int) const;

} // namespace vard::research
