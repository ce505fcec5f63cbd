// Creates communication interfaces by type name; names this build knows but
// cannot create are refused with the reason. No interface is created this
// way in this build: the protocol code builds its connections directly.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vard::research {

class ConfigValues;
class Interface;

class InterfaceFactory
{
public:
    // (object name, configuration block) -> new interface, owned by the caller.
    using CreateFunction = std::function<Interface*(const std::string&, const ConfigValues&)>;
    // Type names compare byte by byte: they are case-sensitive.
    using CreateMap = std::map<std::string, CreateFunction>;
    using NotAvailableMap = std::map<std::string, std::string>;

    InterfaceFactory();
    virtual ~InterfaceFactory();

    // A new interface, or null: an unavailable type is traced at level Error,
    // an unknown one is left to the caller to report. An exception of the
    // interface's constructor passes through.
    virtual Interface* create(const std::string& typeName, const std::string& objectName,
                              const ConfigValues& configValues) const;

    // A name registered twice is a programming error (Error line, assertion;
    // without assertions the second entry is ignored).
    void addClass(const std::string& typeName, CreateFunction function);
    // All entries of `map`, or none when one of its names is registered
    // already (Error line, assertion).
    void insert(const CreateMap& map);

    // The names the factory can create, in ascending byte order.
    std::vector<std::string> getRegisteredIDs() const;

private:
    CreateMap m_createMap;
    NotAvailableMap m_notAvailable;
};

} // namespace vard::research
