// The lookups of the measurement key table (MeasurementKey.hpp).
#include "research/measurements/Measurement.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.2";

// The table macro turns each row into one case label and returns the row's name as text. A Key can
// hold a UINT16 that is not in the table, as read from a message, so falling out of the switch is
// a normal path; null then tells keyToString() to print the number instead.
const char* keyName(Measurement::Key key)
{
    switch (key) {
#define VARD_MEASUREMENT_KEY_NAME(number, name, unit, knownByName) \
    case Measurement::name:                                      \
        return #name;
        VARD_MEASUREMENT_KEY_ROWS(VARD_MEASUREMENT_KEY_NAME)
#undef VARD_MEASUREMENT_KEY_NAME
    }
    return nullptr;
}

const char* keyUnit(Measurement::Key key)
{
    // Null stands for a number outside the table, and a row whose unit is a null pointer looks the
    // same to keyToUnit(), which throws in both cases. An empty unit text is not null and is
    // returned as it is.
    switch (key) {
#define VARD_MEASUREMENT_KEY_UNIT(number, name, unit, knownByName) \
    case Measurement::name:                                      \
        return unit;
        VARD_MEASUREMENT_KEY_ROWS(VARD_MEASUREMENT_KEY_UNIT)
#undef VARD_MEASUREMENT_KEY_UNIT
    }
    return nullptr;
}

using NameMap = std::unordered_map<std::string, Measurement::Key>;

const NameMap& knownNames()
{
    // Built on the first call and only read afterwards; C++ makes the initialisation of a local
    // static thread-safe. Rows with knownByName false stay out, so keyToString() can give a name
    // that stringToKey() refuses.
    static const NameMap names = [] {
        NameMap m;
#define VARD_MEASUREMENT_KEY_KNOWN(number, name, unit, knownByName) \
    if (knownByName) {                                            \
        m.emplace(#name, Measurement::name);                      \
    }
        VARD_MEASUREMENT_KEY_ROWS(VARD_MEASUREMENT_KEY_KNOWN)
#undef VARD_MEASUREMENT_KEY_KNOWN
        return m;
    }();
    return names;
}

std::string keyHex(Measurement::Key key)
{
    return hex(static_cast<UINT16>(key), 4, true);
}

} // namespace

std::string Measurement::keyToString(Key key)
{
    if (const char* name = keyName(key)) {
        return name;
    }
    // An unknown key is traced but does not throw, so texts can still be built for it: number 16
    // comes out as "0x0010".
    const std::string text = keyHex(key);
    VARD_TRACE(TLError) << "Measurement::keyToString() has encountered an unknown key type " << text
                        << std::endl;
    return text;
}

Measurement::Key Measurement::stringToKey(const std::string& name)
{
    const NameMap& names = knownNames();
    const auto it = names.find(name);
    if (it != names.end()) {
        return it->second;
    }
    const std::string text =
        "Measurement::getKeyOfMeasurementName() has encountered an unknown measurement name! "
        "Unknown name is '" +
        name + "'.";
    VARD_TRACE(TLError) << text << std::endl;
    throw std::runtime_error(text);
}

std::string Measurement::keyToUnit(Key key)
{
    if (const char* unit = keyUnit(key)) {
        return unit;
    }
    // keyHex() is used rather than keyToString(), which would write a second Error trace line for
    // a number outside the table.
    const std::string text = "Measurement::keyToUnit() has encountered an unknown key type " + keyHex(key);
    VARD_TRACE(TLError) << text << std::endl;
    throw exception::MeasurementKeyToUnitException(text);
}

} // namespace vard::research
