/*
 * Turns a configuration type name into a new communication interface by looking it up in a map of
 * creation functions. A second map holds names that are recognised but cannot be created, with the
 * reason for each, and is consulted only after the first lookup fails. The constructor fills only
 * that second map, so create() returns null for every name until addClass() or insert() has added
 * an entry.
 */
#include "research/device/InterfaceFactory.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/comm/Interface.hpp"
#include "research/device/FactoryMap.hpp"
#include "research/runtime/Trace.hpp"

#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
}

InterfaceFactory::InterfaceFactory()
{
    m_notAvailable.emplace("CAN", "UmboAPI was not compiled with ENABLE_CAN_INTERFACE (vardcan not available).");
    m_notAvailable.emplace("ARCNET", "The umboarcnet library is not available.");
}

InterfaceFactory::~InterfaceFactory() = default;

Interface* InterfaceFactory::create(const std::string& typeName, const std::string& objectName,
                                    const ConfigValues& configValues) const
{
    const auto it = m_createMap.find(typeName);
    if (it != m_createMap.end()) {
        VARD_TRACE(TLDebug) << "Creating interface " << typeName << " '" << objectName << "'" << " ..."
                            << std::endl;
        Interface* created = it->second(objectName, configValues);
        VARD_TRACE(TLDebug) << "Interface " << typeName << " '" << objectName << "'" << " created" << std::endl;
        return created;
    }
    // Reached only when no creation function exists, so a function registered later for "CAN"
    // takes precedence over the refusal text stored under that name.
    const auto reason = m_notAvailable.find(typeName);
    if (reason != m_notAvailable.end()) {
        VARD_TRACE(TLError) << "Interface " << typeName << " is not available in the InterfaceFactory: "
                            << reason->second << std::endl;
    }
    return nullptr;
}

void InterfaceFactory::addClass(const std::string& typeName, CreateFunction function)
{
    detail::addFactoryClass(m_createMap, typeName, std::move(function), "Interface");
}

void InterfaceFactory::insert(const CreateMap& map)
{
    detail::insertFactoryClasses(m_createMap, map, "Interface");
}

std::vector<std::string> InterfaceFactory::getRegisteredIDs() const
{
    return detail::factoryTypeNames(m_createMap);
}

} // namespace vard::research
