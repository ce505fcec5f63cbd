// Parameter descriptions and a configuration manager for the configuration
// dialog's tests. The manager serves the descriptions it holds, records every
// setAllValues call and answers it as scripted.
#pragma once

#include "research/config/AllConfigInfos.hpp"
#include "research/config/ConfigManagerAbstract.hpp"
#include "research/config/Param.hpp"
#include "research/config/ParamInfo.hpp"

#include <string>
#include <vector>

namespace testsupport {

// The value also becomes the default, so a parameter starts out unchanged from its default; a test
// needing a difference must alter the result. The access level comes as an int and is cast
// unchecked, so pass a Param::AccessLevel value.
inline vard::research::ParamInfo paramInfo(vard::research::Param::ParamType type, const std::string& name,
                                           const std::string& value, const std::string& description = {},
                                           const std::string& group = {},
                                           int accessLevel = vard::research::Param::Enduser)
{
    vard::research::ParamInfo info;
    info.m_type = type;
    info.m_name = name;
    info.m_value = value;
    info.m_defaultValue = value;
    info.m_description = description;
    info.m_groupName = group;
    info.m_accessLevel = static_cast<vard::research::Param::AccessLevel>(accessLevel);
    info.m_isEnabled = true;
    return info;
}

// A block under its long name (type, a blank, the name in double quotes).
inline void addBlock(vard::research::AllConfigInfos& infos, const std::string& type, const std::string& name,
                     const std::vector<vard::research::ParamInfo>& params)
{
    vard::research::ConfigInfos block(type, name);
    block.insert(block.end(), params.begin(), params.end());
    // Assigning by long name means that a second block with the same type and name replaces the
    // first instead of merging with it.
    infos[block.getLongName()] = block;
}

// Tests fill infos and set accept directly, then read calls and infoCalls. Nothing is locked, so
// use it from one thread at a time.
class FakeConfigManager final : public vard::research::ConfigManagerAbstract
{
public:
    struct SetCall {
        vard::research::AllConfigValues values;
        bool save;
    };

    vard::research::AllConfigInfos getAllInfos() const override
    {
        // Counts only the fetches of descriptions; getAllValues leaves the counter alone.
        ++infoCalls;
        return infos;
    }
    // Derived afresh from infos on each call. Values passed to setAllValues are only recorded, so
    // they do not show up here even when accepted.
    vard::research::AllConfigValues getAllValues() const override { return infos.toConfigValues(); }
    vard::research::FileConfigValues getFileConfigValues() const override { return {}; }
    // Answers like setAllValues but leaves no entry in calls.
    bool setValues(const std::string&, const vard::research::ConfigValues&, bool) const override { return accept; }
    bool setAllValues(const vard::research::AllConfigValues& values, bool save) const override
    {
        // Recorded before answering, so refused calls are listed too.
        calls.push_back({values, save});
        return accept;
    }

    vard::research::AllConfigInfos infos;
    bool accept = true;
    // Mutable because the overrides that record are const.
    mutable std::vector<SetCall> calls;
    mutable int infoCalls = 0;
};

} // namespace testsupport
