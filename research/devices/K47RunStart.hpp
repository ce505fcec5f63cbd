// The opening of run() that both K47 devices (K47ECU, K47DataListener)
// share.
#pragma once

#include <optional>
#include <string>

namespace vard::research {
class Device;
}

namespace vard::research::devices::k47 {

// Traces the call under `traceFile`, initialises a device that is not yet
// initialised and leaves one that runs already as it is. Returns what run()
// returns when it ends here (false: init failed; true: running already),
// nothing when run() goes on to start the device.
std::optional<bool> beginRun(Device& device, const std::string& traceFile);

} // namespace vard::research::devices::k47
