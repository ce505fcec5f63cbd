// Creates device drivers by type name. A second table names the types that
// this build knows but cannot create, with the reason, so a configuration
// that asks for one fails with a telling message.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vard::research {

class ConfigValues;
class Device;
class DeviceContext;

class DeviceFactory
{
public:
    // (type name, object name, device context, configuration block) -> new
    // device, owned by the caller (delete it with Device::destroy). The
    // context (the Manager, as a rule) outlives the device.
    using CreateFunction =
        std::function<Device*(const std::string&, const std::string&, DeviceContext&, const ConfigValues&)>;
    // Type names compare byte by byte: they are case-sensitive.
    using CreateMap = std::map<std::string, CreateFunction>;
    using NotAvailableMap = std::map<std::string, std::string>;

    // Registers every driver of the build and the known but unavailable types.
    DeviceFactory();
    virtual ~DeviceFactory();

    // A new device whose type name is `typeName`, or null: an unavailable
    // type is traced at level Error, an unknown one is left to the caller to
    // report. An exception of the driver's constructor passes through.
    virtual Device* create(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                           const ConfigValues& configValues) const;

    // A name registered twice is a programming error (Error line, assertion;
    // without assertions the second entry is ignored).
    void addClass(const std::string& typeName, CreateFunction function);
    // All entries of `map`, or none when one of its names is registered
    // already (Error line, assertion).
    void insert(const CreateMap& map);

    // The names the factory can create, in ascending byte order.
    std::vector<std::string> getRegisteredIDs() const;

    // Every driver type name of the system, in registration order, whether or
    // not its driver is part of this build.
    static std::vector<std::string> getDriverTypeNames();

private:
    CreateMap m_createMap;
    NotAvailableMap m_notAvailable;
};

} // namespace vard::research
