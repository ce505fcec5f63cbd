// The configuration manager of one Manager: a registry of its devices,
// interfaces and other configurable objects by long name, through which the
// configuration dialogs, the command service and the recording start read
// and change the configuration of the running system.
#pragma once

#include "research/config/ConfigManagerAbstract.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vard::research {

class Configurable;

// Every operation holds the configuration lock for its whole duration,
// including its calls into the registered objects; the lock is taken before
// an object's own configuration lock, never while one is held. Registered
// objects are not owned; they are unregistered before they are destroyed.
// Objects that no longer live are skipped.
class ConfigManager : public ConfigManagerAbstract
{
public:
    ConfigManager();
    ~ConfigManager() override;

    // Every registered object's description and values, in long-name order.
    AllConfigInfos getAllInfos() const override;
    AllConfigValues getAllValues() const override;
    // The stored file configuration when it holds configuration or system
    // blocks; otherwise one built from the registered objects: devices and
    // interfaces as system blocks, other objects as configuration blocks.
    FileConfigValues getFileConfigValues() const override;
    // False with an Error trace line for an unknown or no longer living
    // object. Values equal to the current ones are not applied again unless
    // they are to be saved; otherwise the object's own setValues decides.
    bool setValues(const std::string& longName, const ConfigValues& values, bool save) const override;
    // Checks all blocks first: when one is refused, every object is put back
    // to its previous values and the result is false. Then every block is
    // applied through setValues (also after one of them failed); the result
    // tells whether all succeeded.
    bool setAllValues(const AllConfigValues& values, bool save) const override;

    // Under the object's current long name; null or no longer living objects
    // are ignored. A long name already registered throws
    // std::invalid_argument and leaves the registry unchanged.
    void registerConfig(Configurable* object);
    // Removes the registration of this very object (under whatever name);
    // null is ignored. The object is not touched, so this is safe for one
    // that is being destroyed.
    void unregisterConfig(const Configurable* object);

    // The values into the named object's parameters, without its own apply
    // or save step; a refused value leaves the object as it was.
    bool fillValues(const std::string& longName, const ConfigValues& values) const;
    // Fills the blocks in long-name order up to the first that fails; then,
    // with `restoreOnFailure`, every object gets its previous values back.
    bool fillAllValues(const AllConfigValues& values, bool restoreOnFailure = true) const;

    // A copy, returned by getFileConfigValues unless it holds neither
    // configuration nor system blocks.
    void setFileConfigValues(const FileConfigValues& config);

private:
    struct Entry
    {
        Configurable* object;
        // Expires with the object; tested before the object is touched.
        std::weak_ptr<void> alive;
    };
    using Registry = std::map<std::string, Entry>;
    using Lock = std::lock_guard<std::recursive_mutex>;

    static bool isAlive(const Entry& entry);
    // Puts every block back, also past one that fails.
    void restoreAll(const AllConfigValues& restorePoint) const;

    Registry m_registry;
    FileConfigValues m_fileConfig;
    mutable std::recursive_mutex m_mutex;
};

} // namespace vard::research
