// The live connection's second-generation multi-layer scanner behind the
// service window's scanner interface. The window keeps its scanner pointer
// for as long as it is open, while the driver belongs to the connection
// worker and goes with the connection, also when the device itself drops
// it. So the scanner made here holds no driver: each call takes a device use
// of the worker (the devices are not shut down meanwhile), looks up the
// worker's first second-generation scanner and forwards the call to it;
// without one (no connection, or the devices are going) isAlive is false and
// every other call fails or gives an empty value.
#pragma once

#include "dialogs/UmboZEL3ServiceAdapter.hpp"

#include <memory>

class LiveWorker;

// The worker must outlive the scanner.
std::unique_ptr<UmboZEL3ServiceAdapter> makeLiveZEL3Scanner(LiveWorker& worker);
