/*
 * Supplies fixed identity texts; the icon name is a Qt resource path, which resolves only once the
 * resource holding it is registered.
 */
#include "common/ProgramIdentity.hpp"

namespace vard::research {

const char* getKSZRevision()
{
    return "42300";
}

const char* getKSZversion()
{
    return "1.13.3";
}

const char* getApplicationName()
{
    return "VARD Rangoram FieldLumo Edition";
}

const char* getKSZIconFilename()
{
    return ":/Resources/program-icon-lumo.png";
}

const char* getBuildVariant()
{
    return "vardfieldlumo";
}

} // namespace vard::research
