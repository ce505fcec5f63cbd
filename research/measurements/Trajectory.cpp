/*
 * Holds the tracing and throwing of BasicTrajectory that does not depend on its state type, which
 * keeps Trace.hpp out of the template's own includes.
 */
#include "research/measurements/Trajectory.hpp"

#include "research/runtime/Trace.hpp"

namespace vard::research::detail {

namespace {
constexpr const char* kModuleVersion = "1.0.2";
} // namespace

// Never returns: readBody relies on the throw to stop before it reads or changes anything.
void throwUnknownTrajectoryDataType(UINT16 dataType)
{
    const std::string text = "Unknown data type version for Trajectory: " + hex(dataType, 0, true) + ". Terminating.";
    VARD_TRACE(TLWarning) << text << std::endl;
    throw std::runtime_error(text);
}

void traceTrajectoryState(const std::string& stateText)
{
    VARD_TRACE(TLDebug) << "VSB: " << stateText << std::endl;
}

void traceEmptyTrajectory()
{
    VARD_TRACE(TLError) << "Trajectory has no elements!" << std::endl;
}

} // namespace vard::research::detail
