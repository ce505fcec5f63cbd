// The network of the namespace test program: a host namespace (the one the
// program runs in) with the links "rgwh0" (10.213.7.1/24) and "rgwh1"
// (10.213.8.1/24) to two device namespaces; null with the reason when it
// could not be made.
#pragma once

#include "support/NetNamespace.hpp"

#include <string>

namespace testsupport {

extern const VethNetwork* g_netnsTestNetwork;
extern std::string g_netnsTestWhy;

} // namespace testsupport
