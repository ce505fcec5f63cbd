// The configuration interface of a running system: descriptions and values
// of every configurable object, the whole file configuration, and new values
// for one block or for all blocks, for the current run or saved permanently.
// Implemented locally by ConfigManager and, towards a system on another
// machine, by the remote manager device.
#pragma once

#include "research/config/AllConfigInfos.hpp"
#include "research/config/AllConfigValues.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/config/FileConfigValues.hpp"

#include <string>

namespace vard::research {

class ConfigManagerAbstract
{
public:
    ConfigManagerAbstract() = default;
    ConfigManagerAbstract(const ConfigManagerAbstract&) = delete;
    ConfigManagerAbstract& operator=(const ConfigManagerAbstract&) = delete;

    // The operations are const towards the implementation; they still change
    // the configured objects.

    // The description of every object, by long name.
    virtual AllConfigInfos getAllInfos() const = 0;
    // The current values of every object, by long name.
    virtual AllConfigValues getAllValues() const = 0;
    // The configuration as a whole file.
    virtual FileConfigValues getFileConfigValues() const = 0;
    // New values for the object of that long name; with `save` also stored
    // permanently where the object can.
    virtual bool setValues(const std::string& longName, const ConfigValues& values, bool save) const = 0;
    // New values for several objects, tried on all of them before any is
    // applied.
    virtual bool setAllValues(const AllConfigValues& values, bool save) const = 0;

    virtual ~ConfigManagerAbstract() = default;
};

} // namespace vard::research
