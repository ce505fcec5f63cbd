// Every test program keeps network scans and address changes on loopback,
// also when it is run by hand: a controller built without a target of its
// own reads these. Tests that scan elsewhere give their controller a target
// inside network namespaces they make.
#include <cstdlib>

namespace {

struct NetscanLoopbackEnvironment
{
    NetscanLoopbackEnvironment()
    {
        ::setenv("RANGORAM_NETSCAN_TARGET", "127.0.0.1:30718", 1);
        ::setenv("RANGORAM_NETSCAN_INTERFACES", "lo", 1);
    }
};

const NetscanLoopbackEnvironment g_netscanLoopbackEnvironment;

} // namespace
