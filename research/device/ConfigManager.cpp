/*
 * Maps long names to configurable objects and carries reads, trial fills and real changes to them,
 * all under one mutex. Methods here call one another while holding it, for example setAllValues
 * calls fillAllValues, which calls fillValues, so it has to be recursive. A change of all objects
 * runs in three passes: each block is filled in as a trial, the old values are put back, and each
 * block is then set for real. When an object throws while it is filled or set, guardedCall turns
 * that into false; exceptions from the bulk reads reach the caller.
 */
#include "research/device/ConfigManager.hpp"

#include "research/config/Configurable.hpp"
#include "research/device/Device.hpp"
#include "research/comm/Interface.hpp"
#include "research/runtime/Trace.hpp"

#include <exception>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}

// Only the parameter maps; type and object names play no part.
bool sameParameters(const ConfigValues& a, const ConfigValues& b)
{
    return static_cast<const ConfigValues::Map&>(a) == static_cast<const ConfigValues::Map&>(b);
}

// A call into an object that throws counts as refused, so that the caller
// can still put every object back.
template <class F>
bool guardedCall(const std::string& longName, const char* what, F call)
{
    try {
        // The caller sees false both for a refusal by the object and for an exception; only the
        // exception is traced here.
        return call();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << what << " of Configurable object with longname " << inQuotes(longName)
                            << " failed: " << e.what() << std::endl;
    } catch (...) {
        VARD_TRACE(TLError) << what << " of Configurable object with longname " << inQuotes(longName)
                            << " failed with an unknown exception" << std::endl;
    }
    return false;
}

} // namespace

ConfigManager::ConfigManager() = default;
ConfigManager::~ConfigManager() = default;

bool ConfigManager::isAlive(const Entry& entry)
{
    // The order matters: the raw pointer may dangle once the token has expired, and the short
    // circuit then keeps it from being dereferenced.
    return !entry.alive.expired() && entry.object->isAlive();
}

void ConfigManager::registerConfig(Configurable* object)
{
    Lock lock(m_mutex);
    if (object == nullptr || !object->isAlive()) {
        return;
    }
    const std::string& longName = object->getLongName();
    // Checked by hand because emplace does nothing on an existing key, and the second object would
    // go missing without notice.
    if (m_registry.count(longName) != 0) {
        const std::string text =
            "ConfigManager::registerConfig: The Configurable::longName of the newly registered object was already "
            "registered before, i.e. there is a duplicate type+name pair in this system. Duplicate longName is " +
            inQuotes(longName);
        VARD_TRACE(TLError) << text << std::endl;
        throw std::invalid_argument(text);
    }
    // The key is a copy of the name at registration, so a later rename leaves the entry under the
    // old name.
    m_registry.emplace(longName, Entry{object, object->getAliveToken()});
}

void ConfigManager::unregisterConfig(const Configurable* object)
{
    Lock lock(m_mutex);
    if (object == nullptr) {
        return;
    }
    // By identity: another object of the same long name (one whose
    // registration was refused) must not take this one's entry away, and an
    // object renamed since its registration must not leave a dangling entry.
    for (auto it = m_registry.begin(); it != m_registry.end(); ++it) {
        if (it->second.object == object) {
            m_registry.erase(it);
            // Leaving at once matters, since erase has invalidated the iterator that the loop
            // would advance next.
            return;
        }
    }
}

AllConfigInfos ConfigManager::getAllInfos() const
{
    Lock lock(m_mutex);
    AllConfigInfos infos;
    for (const auto& [longName, entry] : m_registry) {
        if (isAlive(entry)) {
            infos[longName] = entry.object->getInfos();
        }
    }
    return infos;
}

AllConfigValues ConfigManager::getAllValues() const
{
    Lock lock(m_mutex);
    AllConfigValues values;
    for (const auto& [longName, entry] : m_registry) {
        if (isAlive(entry)) {
            values[longName] = entry.object->getValues();
        }
    }
    return values;
}

FileConfigValues ConfigManager::getFileConfigValues() const
{
    Lock lock(m_mutex);
    // One non-empty part is enough to return the stored configuration whole: with one system block
    // and no configuration blocks, the live values of other objects are not merged in.
    if (!m_fileConfig.getConfigValues().empty() || !m_fileConfig.getSystemValues().empty()) {
        return m_fileConfig;
    }
    AllConfigValues system;
    AllConfigValues configuration;
    for (const auto& [longName, entry] : m_registry) {
        if (!isAlive(entry)) {
            continue;
        }
        const Configurable* object = entry.object;
        // The object's class decides the group, not its long name.
        const bool isSystemPart =
            dynamic_cast<const Device*>(object) != nullptr || dynamic_cast<const Interface*>(object) != nullptr;
        (isSystemPart ? system : configuration)[longName] = object->getValues();
    }
    FileConfigValues result;
    result.setSystemValues(system);
    result.setConfigValues(configuration);
    return result;
}

void ConfigManager::setFileConfigValues(const FileConfigValues& config)
{
    Lock lock(m_mutex);
    m_fileConfig = config;
}

bool ConfigManager::fillValues(const std::string& longName, const ConfigValues& values) const
{
    Lock lock(m_mutex);
    const auto it = m_registry.find(longName);
    if (it == m_registry.end() || !isAlive(it->second)) {
        return false;
    }
    Configurable* object = it->second.object;
    return guardedCall(longName, "Filling the values", [&] { return object->fillValues(values); });
}

bool ConfigManager::fillAllValues(const AllConfigValues& values, bool restoreOnFailure) const
{
    Lock lock(m_mutex);
    // Taken before the first fill. With blocks A, B and C where B is refused, A already holds new
    // values and C was never reached; restoring refills all objects recorded here, not just A.
    const AllConfigValues restorePoint = getAllValues();
    for (const auto& [longName, block] : values) {
        // An unknown name or an object no longer living counts as a refusal, so one such block
        // fails the whole fill.
        if (!fillValues(longName, block)) {
            VARD_TRACE(TLDebug) << "Could not fillAllValues()" << std::endl;
            if (restoreOnFailure) {
                restoreAll(restorePoint);
            }
            return false;
        }
    }
    return true;
}

void ConfigManager::restoreAll(const AllConfigValues& restorePoint) const
{
    // Every object is put back, also when one of them refuses its own old
    // values: stopping there would leave the later ones changed.
    for (const auto& [longName, block] : restorePoint) {
        if (!fillValues(longName, block)) {
            VARD_TRACE(TLError) << "Could not restore the previous values of Configurable object with longname "
                                << inQuotes(longName) << std::endl;
        }
    }
}

bool ConfigManager::setValues(const std::string& longName, const ConfigValues& values, bool save) const
{
    Lock lock(m_mutex);
    const auto it = m_registry.find(longName);
    if (it == m_registry.end()) {
        VARD_TRACE(TLError) << "Could not find Configurable object with longname " << inQuotes(longName)
                            << std::endl;
        return false;
    }
    if (!isAlive(it->second)) {
        VARD_TRACE(TLError) << "Configurable object with longname " << inQuotes(longName)
                            << " is no longer alive and values cannot be set." << std::endl;
        return false;
    }
    Configurable* object = it->second.object;
    return guardedCall(longName, "Setting the values", [&] {
        // With save set, the comparison is skipped so that unchanged values still reach the object
        // for saving.
        if (!save && sameParameters(object->getValues(), values)) {
            return true;
        }
        return object->setValues(values, save);
    });
}

bool ConfigManager::setAllValues(const AllConfigValues& values, bool save) const
{
    Lock lock(m_mutex);
    const AllConfigValues restorePoint = getAllValues();
    // On failure fillAllValues has already put the old values back, so nothing is left to undo
    // here.
    if (!fillAllValues(values, true)) {
        return false;
    }
    // Back to the previous values, so that setValues sees the real change and
    // lets each object apply it in its own way.
    restoreAll(restorePoint);
    bool result = true;
    for (const auto& [longName, block] : values) {
        // setValues stands left of the && so that it runs even after a failure: outcomes true,
        // false, true still attempt the third block and return false.
        result = setValues(longName, block, save) && result;
    }
    return result;
}

} // namespace vard::research
