/*
 * Keeps an object's parameters in a map that ignores case and moves values between them and text
 * in two ways. Value blocks go through fillValues, on which setValues and the two throwing
 * variants are layered; the BEGIN/END text goes through read and write. Both paths depend on the
 * parameters' given flags: read clears them at the start, fillValues notes them for a restore, and
 * hasValidConfiguration tests them for required parameters. The methods call each other while
 * already holding m_configMutex, which works because it is recursive. Parameters enter through
 * define, which hands them that mutex as their guard.
 */
#include "research/config/Configurable.hpp"

#include "research/config/AllConfigValues.hpp"
#include "research/runtime/StringUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <cassert>
#include <cctype>
#include <istream>
#include <limits>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.1.2";

// Traces before it throws, so the message reaches the trace even when a caller swallows the
// exception. Being [[noreturn]], it lets throwNotFound() promise the same, and param() can
// dereference its iterator after the check.
[[noreturn]] void traceAndThrowInvalid(const std::string& text)
{
    VARD_TRACE(TLError) << text << std::endl;
    throw std::invalid_argument(text);
}

void skipLine(std::istream& is)
{
    is.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}
} // namespace

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, and a plain char beyond ASCII can be negative. Comparing in upper case puts '_' after
// the letters: 'a' counts as 65, '_' as 95.
bool Configurable::StringLessCI::lessCI(char a, char b)
{
    return std::toupper(static_cast<unsigned char>(a)) < std::toupper(static_cast<unsigned char>(b));
}

// Finds the first character that differs after conversion to upper case; without one the shorter
// name comes first. "Gain" and "GAIN" are not less than each other in either direction, so the map
// takes them for one key, while "gain" sorts before "Gain2".
bool Configurable::StringLessCI::operator()(const std::string& a, const std::string& b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (lessCI(a[i], b[i])) {
            return true;
        }
        if (lessCI(b[i], a[i])) {
            return false;
        }
    }
    return a.size() < b.size();
}

// The long name is built from the members, not the arguments, so that an empty name has already
// been replaced by the type. This relies on m_type and m_name being declared before m_longName in
// the class.
Configurable::Configurable(const std::string& type, const std::string& name)
    : m_type(type), m_name(name.empty() ? type : name), m_longName(toLongName(m_type, m_name))
{
    assert(!type.empty());
}

Configurable& Configurable::operator=(const Configurable& other)
{
    if (this == &other) {
        return *this;
    }
    if (other.m_type != m_type) {
        throw std::invalid_argument(
            "Assignment operator Configurable::operator=() was called but the other object has a different "
            "type_name: (other) " +
            inQuotes(other.m_type) + " != " + inQuotes(m_type) +
            " (this). This is not allowed - assignment of a Configurable is allowed only between identical "
            "type_name objects.");
    }
    if (other.getNumParams() != getNumParams()) {
        throw std::invalid_argument(
            "Assignment operator Configurable::operator=() was called but the other object has a different "
            "number of parameters: (other) " +
            std::to_string(other.getNumParams()) + " != " + std::to_string(getNumParams()) +
            " (this). This is not allowed - assignment of a Configurable is allowed only between objects with "
            "identical parameter list.");
    }
    // Both mutexes are taken in one step, which avoids a deadlock when two threads assign the same
    // pair of objects in opposite directions.
    std::scoped_lock lock(m_configMutex, other.m_configMutex);
    m_name = other.m_name;
    m_longName = other.m_longName;
    return *this;
}

// The map holds plain pointers, so the parameters must be deleted by hand. One handed over by
// defineParamsFromMember has left its former owner's map and is therefore deleted once.
Configurable::~Configurable()
{
    for (auto& entry : m_params) {
        delete entry.second;
    }
    m_params.clear();
    m_renamedParams.clear();
}

std::string Configurable::toLongName(const std::string& type, const std::string& name)
{
    return detail::toLongName(type, name);
}

// For Lidar "front" the quotes are at 6 and 12: the type is the first six characters less the
// trailing blank, the name the five between the quotes. Without a quote, or with one at the very
// start, the whole text serves as both; with a single quote the name is the type.
std::pair<std::string, std::string> Configurable::fromLongName(const std::string& longName)
{
    const std::size_t first = longName.find_first_of("\"'");
    if (first == std::string::npos || first == 0) {
        return {longName, longName};
    }
    const std::size_t last = longName.find_last_of("\"'");
    std::string type = longName.substr(0, first);
    if (!type.empty() && type.back() == ' ') {
        type.pop_back();
    }
    std::string name = last > first ? longName.substr(first + 1, last - first - 1) : type;
    return {type, name};
}

bool Configurable::findNextBlock(std::istream& is, std::string& type, std::string& name)
{
    std::string firstWord;
    return findNextBlock(is, type, name, firstWord);
}

bool Configurable::findNextBlock(std::istream& is, std::string& type, std::string& name, std::string& firstWord)
{
    return detail::findNextBlock(is, type, name, firstWord);
}

Param& Configurable::define(Param* param)
{
    assert(param != nullptr);
    Lock lock(m_configMutex);
    const std::string& name = param->getName();
    if (m_params.find(name) != m_params.end()) {
        traceAndThrowInvalid("A configuration parameter with name " + inQuotes(name) +
                             " already exists in the configuration block '" + m_longName +
                             "'. This is not allowed - parameter names must be unique.");
    }
    if (!isPrintableAscii(name)) {
        traceAndThrowInvalid("Configuration parameter name " + inQuotes(name) +
                             " contains non-ASCII or non-printable characters. This is not allowed - parameter "
                             "names must consist only of plain ASCII characters, no Umlauts or similar.");
    }
    m_params.emplace(name, param);
    // Set after the insertion has succeeded, so a refused parameter keeps its old guard. For a
    // parameter coming from defineParamsFromMember this switches it to the new owner's mutex.
    param->setGuard(&m_configMutex);
    return *param;
}

bool Configurable::setParamValue(const std::string& name, const std::string& text)
{
    // Held across lookup and change so that other threads see them as one step; param() alone
    // would give up the lock before the value is set.
    Lock lock(m_configMutex);
    return param(name).setByString(text);
}

std::string Configurable::getParamValue(const std::string& name) const
{
    Lock lock(m_configMutex);
    return param(name).get();
}

Param& Configurable::defParam(Param::ParamType type, const std::string& name, const std::string& description,
                              const std::string& defaultText)
{
    // The unique_ptr owns the parameter until define() has accepted it. If define() throws, the
    // parameter is deleted here; after success release() leaves the map as the only owner.
    std::unique_ptr<Param> p(Param::newProxy(type, name, description, defaultText, Param::Maintainer, ""));
    if (!p) {
        traceAndThrowInvalid("Configuration parameter " + inQuotes(name) + " in block '" + m_longName +
                             "' has the unknown parameter type " + std::to_string(static_cast<int>(type)) + ".");
    }
    Param& result = define(p.get());
    p.release();
    return result;
}

void Configurable::defineParamsFromMember(Configurable& other)
{
    // Without this return the first define() would find the parameter's own name in the map and
    // throw.
    if (&other == this) {
        return;
    }
    std::scoped_lock lock(m_configMutex, other.m_configMutex);
    // Moves one parameter at a time. If a name clashes midway, those already moved stay here and
    // the rest stay with `other`, so no parameter is left in both maps.
    while (!other.m_params.empty()) {
        auto it = other.m_params.begin();
        define(it->second); // throws with the parameter still owned by `other`
        other.m_params.erase(it);
    }
    for (const auto& note : other.m_renamedParams) {
        m_renamedParams.emplace(note.first, note.second); // an existing entry is kept
    }
    other.m_renamedParams.clear();
}

void Configurable::noteRenamed(const std::string& oldName, const std::string& newName)
{
    Lock lock(m_configMutex);
    m_renamedParams[oldName] = newName;
}

bool Configurable::hasParam(const std::string& name) const
{
    Lock lock(m_configMutex);
    return m_params.find(name) != m_params.end();
}

std::string Configurable::renamedMessage(const std::string& name, const std::string& newName) const
{
    return "Configuration parameter " + inQuotes(name) + " in object '" + m_longName + "' has been renamed into " +
           inQuotes(newName) + ". Please update your configuration files accordingly.";
}

// Rename notes are looked up by exact spelling, parameters in any case: with a note for "Gain",
// asking for "gain" yields the message for an unknown name.
void Configurable::throwNotFound(const std::string& name) const
{
    const auto renamed = m_renamedParams.find(name);
    if (renamed != m_renamedParams.end()) {
        traceAndThrowInvalid(renamedMessage(name, renamed->second));
    }
    traceAndThrowInvalid("Unknown configuration parameter " + inQuotes(name) + " in block '" + m_longName + "'.");
}

Param& Configurable::param(const std::string& name)
{
    Lock lock(m_configMutex);
    const auto it = m_params.find(name);
    if (it == m_params.end()) {
        throwNotFound(name);
    }
    return *it->second;
}

const Param& Configurable::param(const std::string& name) const
{
    Lock lock(m_configMutex);
    const auto it = m_params.find(name);
    if (it == m_params.end()) {
        throwNotFound(name);
    }
    return *it->second;
}

bool Configurable::fillValues(const ConfigValues& values)
{
    return fillValues(values, true);
}

// Changes the parameters in place and undoes them on failure. For a block gain=2, mode=bad on an
// object whose gain is 1, gain becomes 2, mode is refused, the loop ends and the restore sets gain
// back to 1. Without restoreOnError the entries before the failing one stay applied.
bool Configurable::fillValues(const ConfigValues& values, bool restoreOnError)
{
    Lock lock(m_configMutex);
    bool result = true;
    const ConfigValues saved = getValues();
    // A restore puts the given flags back too: a required parameter must not
    // count as given because a failed block touched it.
    std::vector<Param*> notGiven;
    if (restoreOnError) {
        for (const auto& entry : m_params) {
            if (!entry.second->isGiven()) {
                notGiven.push_back(entry.second);
            }
        }
    }
    for (const auto& entry : values) {
        const std::string& name = entry.first;
        const std::string& text = entry.second;
        const auto it = m_params.find(name);
        if (it == m_params.end()) {
            const auto renamed = m_renamedParams.find(name);
            if (renamed != m_renamedParams.end()) {
                VARD_TRACE(TLError) << renamedMessage(name, renamed->second) << std::endl;
            } else {
                VARD_TRACE(TLError) << "Unknown parameter name " << inQuotes(name)
                                    << " while reading configuration for object " << inQuotes(m_longName)
                                    << std::endl;
            }
            result = false;
            break;
        }
        Param& p = *it->second;
        // A text equal to the current one is skipped only if the parameter is already given. One
        // that still has its default is set even to the same text, so that it counts as given
        // afterwards.
        if (!p.isGiven() || p.get() != text) {
            if (!p.setByString(text)) {
                VARD_TRACE(TLError) << "Setting the parameter value failed; parameter name " << inQuotes(name)
                                    << ", new value " << inQuotes(text) << " while reading configuration for object "
                                    << inQuotes(m_longName) << std::endl;
                result = false;
                break;
            }
        }
    }
    if (!result && restoreOnError) {
        // Runs without restore, so a saved value that is refused cannot start another restore. The
        // flags must be reset after this call, because setting the saved texts marks the
        // parameters as given again.
        fillValues(saved, false);
        for (Param* p : notGiven) {
            p->setGivenFlag(false);
        }
    }
    return result;
}

bool Configurable::setValues(const ConfigValues& values, bool save)
{
    Lock lock(m_configMutex);
    if (save) {
        VARD_TRACE(TLWarning) << "Default implementation of Configurable::setValues of class " << inQuotes(m_longName)
                              << " is unable to save the parameters permanently - ignoring this argument!"
                              << std::endl;
    }
    return fillValues(values);
}

void Configurable::fillValuesOrException(const ConfigValues& values)
{
    Lock lock(m_configMutex);
    if (!fillValues(values)) {
        throw std::invalid_argument("Setting the configuration of object " + inQuotes(m_longName) +
                                    " failed due to errors in the values. Please check the above error messages!");
    }
}

// The two failures leave different states: a refused entry is rolled back by fillValues, whereas a
// block that applies but does not validate stays in the parameters when the exception is thrown.
// The lock spans both steps, so the check sees the values just set.
void Configurable::fillValuesValidateOrExcept(const ConfigValues& values)
{
    Lock lock(m_configMutex);
    fillValuesOrException(values);
    if (!hasValidConfiguration()) {
        throw std::invalid_argument("The object " + inQuotes(m_longName) +
                                    " does not have a valid configuration. Please check the above error messages!");
    }
}

ConfigValues Configurable::getValues() const
{
    Lock lock(m_configMutex);
    ConfigValues values(m_type, m_name);
    for (const auto& entry : m_params) {
        // Setting by key bypasses the case check of ConfigValues::insert; it is not needed, as
        // m_params cannot hold two names that differ in case only.
        values[entry.second->getName()] = entry.second->get();
    }
    return values;
}

ConfigInfos Configurable::getInfos() const
{
    Lock lock(m_configMutex);
    ConfigInfos infos(m_type, m_name);
    for (const auto& entry : m_params) {
        infos.push_back(entry.second->getInfo());
    }
    return infos;
}

bool Configurable::hasValidConfiguration() const
{
    Lock lock(m_configMutex);
    bool result = true;
    for (const auto& entry : m_params) {
        const Param& p = *entry.second;
        if (!p.validate()) {
            result = false;
            VARD_TRACE(TLError) << "Invalid value for parameter '" << p.getName() << "' in '" << m_longName
                                << "': '" << p.get() << "'" << std::endl;
        }
        if (p.isRequired() && !p.isGiven()) {
            result = false;
            VARD_TRACE(TLError) << "Missing required parameter '" << p.getName() << "' in " << m_longName
                                << std::endl;
        }
    }
    return result;
}

std::ostream& Configurable::write(std::ostream& os) const
{
    Lock lock(m_configMutex);
    os << "BEGIN " << m_type;
    if (!m_name.empty()) {
        os << " " << inQuotes(m_name);
    }
    os << "\n";
    // An invalid configuration yields a line starting with ';' in place of the parameters. read()
    // skips such lines, so no invalid value is passed on through the text.
    if (hasValidConfiguration()) {
        for (const auto& entry : m_params) {
            os << "    " << entry.second->getName() << " = " << *entry.second << "\n";
        }
    } else {
        os << "    ; *** Invalid configuration! ***\n";
    }
    os << "END\n";
    os.flush();
    return os;
}

std::string Configurable::toString() const
{
    std::ostringstream os;
    write(os);
    return os.str();
}

// Value errors are collected: the loop goes on to report later ones, and the stream is failed at
// the end. An undeclared name is different, because param() throws and ends the reading at once.
// Values read up to then stay set in both cases.
std::istream& Configurable::read(std::istream& is)
{
    Lock lock(m_configMutex);
    // With the flags cleared, a set flag inside the loop means that the name was already read from
    // this text, in whatever case spelling.
    for (auto& entry : m_params) {
        entry.second->setGivenFlag(false);
    }
    bool failed = false;
    std::string word;
    bool sawEnd = false;
    while (is >> word) {
        if (word == "END") {
            sawEnd = true;
            break;
        }
        if (word[0] == ';' || word == "BEGIN") {
            skipLine(is);
            continue;
        }
        Param& p = param(word);
        if (p.isGiven()) {
            VARD_TRACE(TLError) << "Parameter '" << word << "' redefined in " << m_longName << std::endl;
            failed = true;
            skipLine(is);
            continue;
        }
        is >> std::ws;
        // The equals sign is optional: "gain = 2" and "gain 2" both leave the 2 for the parameter.
        // A blank must follow the name, since "gain=2" would be taken as a single word.
        if (is.peek() == '=') {
            is.get();
        }
        is >> p;
        if (is.fail()) {
            VARD_TRACE(TLError) << "Parameter value read error for parameter '" << word << "' in " << m_longName
                                << std::endl;
            failed = true;
            // The state must be cleared before skipLine(), because a failed stream would not skip
            // anything.
            is.clear();
            skipLine(is);
            continue;
        }
        if (!p.validate()) {
            VARD_TRACE(TLError) << "Invalid value for parameter '" << word << "' in " << m_longName << std::endl;
            failed = true;
        }
    }
    if (sawEnd) {
        skipLine(is);
    }
    if (failed || !hasValidConfiguration()) {
        // clear() with an argument replaces the whole state: failbit is set and an eofbit from the
        // reading is dropped.
        is.clear(std::ios::failbit);
    }
    return is;
}

bool Configurable::read(const std::string& text)
{
    std::istringstream is(text);
    read(is);
    return !is.fail();
}

std::ostream& operator<<(std::ostream& os, const Configurable& object)
{
    return object.write(os);
}

std::istream& operator>>(std::istream& is, Configurable& object)
{
    return object.read(is);
}

} // namespace vard::research
