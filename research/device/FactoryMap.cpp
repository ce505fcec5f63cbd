/*
 * Reports a type name that is registered twice; the map templates call it before they return
 * without changing the map.
 */
#include "research/device/FactoryMap.hpp"

#include "research/runtime/Trace.hpp"

#include <cassert>

namespace vard::research::detail {

namespace {
constexpr const char* kModuleVersion = "1.1.0";
}

void reportDuplicateFactoryClass(const char* factory, const std::string& name, std::size_t insertCount)
{
    // A bulk insertion never passes 0, since the duplicate was found among its own entries.
    if (insertCount == 0) {
        VARD_TRACE(TLError) << "The class name " << name << " already exists in this " << factory
                            << " factory! Ignoring this second class." << std::endl;
    } else {
        VARD_TRACE(TLError) << "The class name " << name << " already exists in this " << factory
                            << " factory! Ignoring the insertion of " << insertCount << " additional classes."
                            << std::endl;
    }
    assert(!"duplicate factory type name");
}

} // namespace vard::research::detail
