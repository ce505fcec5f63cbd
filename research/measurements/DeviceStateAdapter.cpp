/*
 * Reports one device's status and device ID into a shared SystemState, under the category the
 * adapter holds. The status setters all go through set, which forwards to the connected object or,
 * without one, only traces a warning. setSystemState exchanges that object, may pick a laser
 * scanner slot and carries the status over. The adapter does not delete the SystemState, which
 * must outlive its use here.
 */
#include "research/measurements/DeviceStateAdapter.hpp"

#include "research/runtime/Trace.hpp"

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace

// Only stores its arguments; choosing a slot and reporting a first status happen in
// setSystemState.
DeviceStateAdapter::DeviceStateAdapter(SystemState* state, SystemState::DeviceCategory category)
    : m_systemState(state), m_category(category)
{
}

DeviceStateAdapter::~DeviceStateAdapter() = default;

void DeviceStateAdapter::setUnused()
{
    set(SystemState::UNUSED);
}

void DeviceStateAdapter::setNotConnected()
{
    set(SystemState::NOT_CONNECTED);
}

void DeviceStateAdapter::setTemporaryMissingData()
{
    set(SystemState::TEMPORARY_MISSING_DATA);
}

void DeviceStateAdapter::setRunning()
{
    set(SystemState::RUNNING);
}

void DeviceStateAdapter::setSystemState(SystemState* state)
{
    // Fetched before the pointer is replaced, since the adapter keeps no copy of the status
    // itself.
    SystemState::StateValue previous = SystemState::UNUSED;
    if (m_systemState != nullptr) {
        previous = m_systemState->get(m_category);
    }
    m_systemState = state;
    // Null disconnects: the category is kept, and later reports are traced and dropped.
    if (state == nullptr) {
        return;
    }
    if (m_category == SystemState::LASERSCANNER) {
        const unsigned n = state->getNumLaserscannerUsed();
        if (n <= SystemState::NumLaserscanners - 1) {
            // Relies on consecutive enumerators: with one scanner in use, this one becomes
            // LASERSCANNER + 1. From then on the category differs from LASERSCANNER, so later
            // calls keep that slot.
            m_category = static_cast<SystemState::DeviceCategory>(SystemState::LASERSCANNER + n);
        } else {
            VARD_TRACE(TLNote) << "Huh, the system contains already " << n
                               << " laserscanners; cannot register the current laserscanner as the " << n + 1
                               << "th laserscanner. The status of this one will overwrite the status of "
                                  "laserscanner#0. This means the (old-style) SystemState messages of this system "
                                  "will not contain meaningful information about laserscanners, but apart from "
                                  "this, no problems are caused by this condition."
                               << std::endl;
        }
    }
    // Runs after pointer and category are final, because set uses both. A device that was RUNNING
    // stays so in the new object; one without a former status starts as not connected.
    if (previous != SystemState::UNUSED) {
        set(previous);
    } else {
        setNotConnected();
    }
}

void DeviceStateAdapter::set(SystemState::StateValue value) const
{
    if (m_systemState != nullptr) {
        m_systemState->set(m_category, value);
        return;
    }
    VARD_TRACE(TLWarning) << "Cannot report state change of device " << SystemState::deviceIndexToString(m_category)
                          << " into state " << SystemState::stateValueToString(value)
                          << " - no SystemState object connected" << std::endl;
}

// setSystemState transfers the status but not this ID.
void DeviceStateAdapter::setStateDeviceID(UINT8 deviceId) const
{
    if (m_systemState != nullptr) {
        m_systemState->setDeviceIDOfCategory(m_category, deviceId);
        return;
    }
    VARD_TRACE(TLWarning) << "Cannot report device ID of device " << SystemState::deviceIndexToString(m_category)
                          << " - no SystemState object connected" << std::endl;
}

SystemState::StateValue DeviceStateAdapter::get() const
{
    if (m_systemState != nullptr) {
        return m_systemState->get(m_category);
    }
    VARD_TRACE(TLNote) << "Cannot return system state of device " << SystemState::deviceIndexToString(m_category)
                       << " - no SystemState object connected" << std::endl;
    // The same value as for a device that really is unused; only the trace tells the two apart.
    return SystemState::UNUSED;
}

} // namespace vard::research
