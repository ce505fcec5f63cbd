// Base of every object that is configured by name (devices, interfaces,
// drivers): a type name and an object name, which together form the long
// name, and the typed parameters that the derived class declares, each bound
// to one of its member variables. Applies value blocks to the parameters,
// checks the configuration and produces values and descriptions.
#pragma once

#include "research/runtime/AliveCheck.hpp"
#include "research/config/ConfigInfos.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/config/Param.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/config/ParamTime.hpp"
#include "research/config/ParamV.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/geometry/Polygon3D.hpp"
#include "research/runtime/Types.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vard::research {

namespace detail {
// The parameter kind that belongs to a plain value type (defineParam).
template <class T>
struct ParamKindOf;
template <> struct ParamKindOf<bool> { using type = ParamBool; };
template <> struct ParamKindOf<float> { using type = ParamFloat; };
template <> struct ParamKindOf<double> { using type = ParamDouble; };
template <> struct ParamKindOf<signed char> { using type = ParamInteger<signed char, Param::IntegerINT8>; };
template <> struct ParamKindOf<unsigned char> { using type = ParamInteger<unsigned char, Param::IntegerUINT8>; };
template <> struct ParamKindOf<short> { using type = ParamInteger<short, Param::IntegerINT16>; };
template <> struct ParamKindOf<unsigned short> { using type = ParamInteger<unsigned short, Param::IntegerUINT16>; };
template <> struct ParamKindOf<int> { using type = ParamInteger<int, Param::IntegerINT32>; };
template <> struct ParamKindOf<unsigned int> { using type = ParamInteger<unsigned int, Param::IntegerUINT32>; };
template <> struct ParamKindOf<long long> { using type = ParamInteger<long long, Param::IntegerINT64>; };
template <> struct ParamKindOf<unsigned long long> { using type = ParamInteger<unsigned long long, Param::IntegerUINT64>; };
template <> struct ParamKindOf<std::string> { using type = ParamString; };
template <> struct ParamKindOf<::vard::research::Polygon2D> { using type = ParamV<::vard::research::Polygon2D>; };
template <> struct ParamKindOf<::vard::research::Polygon3D> { using type = ParamV<::vard::research::Polygon3D>; };
template <> struct ParamKindOf<boost::posix_time::time_duration> { using type = ParamTimeDuration; };
} // namespace detail

class Configurable : public AliveCheck<Configurable>
{
public:
    // Orders parameter names ignoring ASCII upper/lower case, so lookups are
    // case-insensitive and iteration runs in that order.
    struct StringLessCI
    {
        static bool lessCI(char a, char b);
        bool operator()(const std::string& a, const std::string& b) const;
    };

    // Owned parameters, by name.
    using ParamMap = std::map<std::string, Param*, StringLessCI>;
    // Old parameter name to new one (exact spelling).
    using RenameMap = std::map<std::string, std::string>;

    // `type` must not be empty; an empty `name` is replaced by `type`.
    Configurable(const std::string& type, const std::string& name);
    Configurable(const Configurable&) = delete;
    // Only between objects of the same type name and parameter count (else
    // std::invalid_argument); copies the object name and the long name only,
    // the values live in the derived class's members.
    Configurable& operator=(const Configurable& other);
    // Deletes the owned parameters.
    virtual ~Configurable();

    // Every parameter validates and every required one is given; each failure
    // is traced, the check does not stop at the first.
    virtual bool hasValidConfiguration() const;
    // fillValues(values); with `save` a Warning that the base cannot save.
    virtual bool setValues(const ConfigValues& values, bool save);
    // Type, object name and each parameter's current value text.
    virtual ConfigValues getValues() const;
    // Type, object name and each parameter's description.
    virtual ConfigInfos getInfos() const;

    const std::string& getType() const { return m_type; }
    const std::string& getName() const { return m_name; }
    const std::string& getLongName() const { return m_longName; }

    // `type "name"`.
    static std::string toLongName(const std::string& type, const std::string& name);
    // (type, name) of a long name; quotes may be double quotes or apostrophes.
    static std::pair<std::string, std::string> fromLongName(const std::string& longName);
    // The next "BEGIN" line of a configuration text.
    static bool findNextBlock(std::istream& is, std::string& type, std::string& name);
    static bool findNextBlock(std::istream& is, std::string& type, std::string& name, std::string& firstWord);

    // Registers and takes ownership of `param` (not null). A name that exists
    // in any case spelling, or holds non-printable characters, is traced and
    // thrown as std::invalid_argument; the parameter then stays the caller's.
    Param& define(Param* param);

    // A new parameter of kind T bound to `variable`, access level Maintainer,
    // no group, the whole range of numeric types.
    template <class T>
    Param& define(const std::string& name, typename T::value_type& variable, const std::string& description,
                  const std::string& defaultText)
    {
        std::unique_ptr<Param> p(new T(name, variable, description, defaultText));
        Param& result = define(p.get());
        p.release();
        return result;
    }

    // define<T> with the kind of the plain value type T.
    template <class T>
    Param& defineParam(const std::string& name, T& variable, const std::string& description,
                       const std::string& defaultText)
    {
        return define<typename detail::ParamKindOf<T>::type>(name, variable, description, defaultText);
    }

    // A parameter holding its own value.
    Param& defParam(Param::ParamType type, const std::string& name, const std::string& description,
                    const std::string& defaultText);

    // Takes over every parameter and rename note of `other`.
    void defineParamsFromMember(Configurable& other);
    void noteRenamed(const std::string& oldName, const std::string& newName);

    bool hasParam(const std::string& name) const;
    // Ignoring case; an unknown or renamed name is traced and thrown as
    // std::invalid_argument.
    Param& param(const std::string& name);
    const Param& param(const std::string& name) const;
    Param& getParam(const std::string& name) { return param(name); }
    const Param& getParam(const std::string& name) const { return param(name); }

    // Locked accessors for writers outside the object (a configuration
    // dialog on the GUI thread): one value as configuration text (through
    // setByString) and as text, under the configuration lock. An unknown
    // name throws as param() does.
    bool setParamValue(const std::string& name, const std::string& text);
    std::string getParamValue(const std::string& name) const;

    // What `read` takes from the bound members, under the configuration
    // lock: a driver takes its values once per run or cycle this way, so a
    // value changed meanwhile on another thread is never seen half-written
    // or mixed with older ones.
    //     const Settings s = takeSnapshot([this] { return Settings{m_a, m_b}; });
    template <class Read>
    auto takeSnapshot(Read&& read) const
    {
        Lock lock(m_configMutex);
        return read();
    }
    // One bound member, copied under the configuration lock.
    template <class T>
    T getLocked(const T& member) const
    {
        Lock lock(m_configMutex);
        return member;
    }

    const ParamMap& getParams() const { return m_params; }
    std::size_t getNumParams() const { return m_params.size(); }

    // Applies the block's entries in its own order; stops at the first
    // failure, which is traced. With `restoreOnError` the previous values are
    // put back then.
    bool fillValues(const ConfigValues& values, bool restoreOnError);
    bool fillValues(const ConfigValues& values);
    // fillValues; failure throws std::invalid_argument.
    void fillValuesOrException(const ConfigValues& values);
    // fillValuesOrException, then hasValidConfiguration must hold (else
    // std::invalid_argument).
    void fillValuesValidateOrExcept(const ConfigValues& values);

    // The text form of this one object: "BEGIN type "name"", the parameter
    // lines, "END".
    std::ostream& write(std::ostream& os) const;
    std::string toString() const;
    // Reads that form into the parameters; failure leaves the stream failed.
    std::istream& read(std::istream& is);
    bool read(const std::string& text);

    // Held around every access to the values (and by Param::set and get of
    // the parameters defined here); derived threads that read or change
    // bound members hold it too, best through takeSnapshot and getLocked.
    // Innermost lock of the configuration code.
    std::recursive_mutex& getConfigMutex() const { return m_configMutex; }

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    // The message for a name that is not declared (renamed or unknown).
    std::string renamedMessage(const std::string& name, const std::string& newName) const;
    [[noreturn]] void throwNotFound(const std::string& name) const;

    std::string m_type;
    std::string m_name;
    std::string m_longName;
    ParamMap m_params;
    RenameMap m_renamedParams;
    mutable std::recursive_mutex m_configMutex;
};

std::ostream& operator<<(std::ostream& os, const Configurable& object);
std::istream& operator>>(std::istream& is, Configurable& object);

} // namespace vard::research
