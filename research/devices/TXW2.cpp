/*
 * Works the scanner through one command layer that is built with the driver and reused by each
 * init, so a restart reconnects it instead of replacing it. Control goes from init to run to stop,
 * and back to run as long as the connection stays open; after a shutdown, a failed start or a lost
 * connection, init has to come first. m_isRunning and the device status follow these steps, while
 * the layer reports a closed connection through disconnectFunction.
 */
#include "research/devices/TXW2.hpp"

#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"

namespace vard::research::devices {

namespace {
constexpr const char* kTxw2ModuleVersion = "1.6.0";
// A macro and not a function, since __FILE__ and __LINE__ must expand where the trace is written.
#define TXW2_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, kTxw2ModuleVersion, __LINE__)
} // namespace

// Members are built in the order of their declaration, so the layer gets its pointer to the driver
// before m_timeOffsetFilter and m_clock exist; its constructor must not use them.
TXW2::TXW2(const std::string& typeName, const std::string& objectName, DeviceContext& context,
           const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::LASERSCANNER, this),
      m_tavirLayer(std::make_unique<TXW2TavirLayer>(this)),
      m_timeOffsetFilter(0.005, 3000)
{
    using Frequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
    using Angle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
    define<ParamBool>("ScanData", m_scanData, "Enable or disable scan data reception.", "true");
    define<ParamBool>("FieldData", m_fieldData, "Enable or disable protection field data reception.", "false");
    define<ParamIPAddress>("IPAddress", m_ipAddress, "Network IP address where the device is located.", "0.0.0.0");
    define<ParamInteger<UINT16, Param::IntegerUINT16>>("PortNumber", m_portNumber,
                                                       "Tavir Network port on which the device is contacted.",
                                                       "2111");
    define<Frequency>("ScanFrequency", m_scanFrequency, "Scan frequency (12.5, 25 or 50 Hz).", "12.5 Hz");
    define<Angle>("ScanStartAngle", m_scanStartAngle, "Start angle of the scan.", "-180.0 deg");
    define<Angle>("ScanEndAngle", m_scanEndAngle, "End angle of the scan.", "179.0 deg");
    define<ParamBool>("ReadOnlyMode", m_readOnlyMode, "Forbids parameter writes to the scanner if true.", "false");
    defineVehicleMountingParameters(*this, m_mounting);
    fillValuesValidateOrExcept(values);
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

// stop() comes first because ending the subscriptions needs the layer. Without the explicit reset,
// m_clock and m_timeOffsetFilter would be destroyed before the layer, since members go in reverse
// order of declaration.
TXW2::~TXW2()
{
    if (m_isRunning.load()) {
        stop();
    }
    // The layer's reader and worker end before the driver parts they use.
    m_tavirLayer.reset();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

ptime TXW2::now() const
{
    return m_clock ? m_clock() : universalTime();
}

bool TXW2::init()
{
    TXW2_TRACE(TLNote) << "Init the TXW2" << std::endl;
    // Not initialised (and not publishing) until this init has succeeded.
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    Device::init();
    // disconnectFunction() leaves this flag set, so a restart that comes without stop() or
    // shutdown() clears it here.
    m_isRunning = false;
    m_tavirLayer->init(m_ipAddress, m_portNumber, m_scanData, m_fieldData, m_readOnlyMode,
                       [this] { disconnectFunction(); });
    if (!m_tavirLayer->connect()) {
        TXW2_TRACE(TLError) << "Failed initializing TavirBase." << std::endl;
        endFailedStart();
        return false;
    }
    setDeviceFirmware(m_tavirLayer->getScannerVersion());
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

bool TXW2::run()
{
    TXW2_TRACE(TLNote) << "Run the TXW2" << std::endl;
    // Refused with the device status untouched, as there is no connection to close. A failure in
    // startSequence() does close it, so run() cannot simply be repeated: init() has to succeed
    // again first.
    if (!m_tavirLayer->isConnected()) {
        TXW2_TRACE(TLError) << "Cannot run " << getLongName() << ": no successful init() has connected the scanner."
                            << std::endl;
        return false;
    }
    if (!startSequence()) {
        endFailedStart();
        return false;
    }
    setRunning();
    m_isRunning = true;
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

// Ends at the first step that fails and undoes nothing itself; run() then closes the whole
// connection through endFailedStart(), whatever was already subscribed.
bool TXW2::startSequence()
{
    if (!m_tavirLayer->action_readFields()) {
        TXW2_TRACE(TLError) << "Failed to read field configuration." << std::endl;
        return false;
    }
    if (!m_tavirLayer->action_readEvalCases()) {
        TXW2_TRACE(TLError) << "Failed to read eval case configuration." << std::endl;
        return false;
    }
    if (m_fieldData && !m_tavirLayer->action_subscribeEvalCases()) {
        TXW2_TRACE(TLError) << "Failed to subscribe event data." << std::endl;
        return false;
    }
    // With ScanData off the unsubscription is sent even though this run subscribed no scans, and
    // its failure fails the start. With ScanData off in read-only mode neither request is sent and
    // the step succeeds.
    if (m_scanData) {
        if (!m_tavirLayer->action_subscribeScans()) {
            TXW2_TRACE(TLError) << "Failed to subscribe scan data." << std::endl;
            return false;
        }
    } else if (!m_readOnlyMode && !m_tavirLayer->action_unSubscribeScans()) {
        TXW2_TRACE(TLError) << "Failed to unsubscribe scan data." << std::endl;
        return false;
    }
    return true;
}

void TXW2::endFailedStart()
{
    // Nothing more of the peer is read or published until the next init; the
    // close is meant, no lost connection.
    m_closingOnPurpose = true;
    m_tavirLayer->disconnect();
    // Lowered again so that a real loss after the next init() still reaches the watchdog.
    m_closingOnPurpose = false;
    m_isRunning = false;
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

bool TXW2::stop()
{
    if (!m_tavirLayer->isConnected()) {
        m_isRunning = false;
        return true;
    }
    TXW2_TRACE(TLNote) << "Stop the TXW2" << std::endl;
    // Nothing subscribed: nothing to end, which is no failure.
    if (m_tavirLayer->isFieldEventSubscribed() && !m_tavirLayer->action_unSubscribeEvalCases()) {
        TXW2_TRACE(TLError) << "Failed to unsubscribe event data." << std::endl;
        return false;
    }
    // If this fails after the evaluation cases were ended, m_isRunning and the status stay as they
    // were: the device still counts as running.
    if (m_tavirLayer->isScanEventSubscribed() && !m_tavirLayer->action_unSubscribeScans()) {
        TXW2_TRACE(TLError) << "Failed to unsubscribe scan data." << std::endl;
        return false;
    }
    // The connection stays open, so run() may follow without another init().
    m_isRunning = false;
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

void TXW2::shutdown()
{
    TXW2_TRACE(TLNote) << "Shutdown the TXW2" << std::endl;
    m_isRunning = false;
    // Also while the peer has gone: the request worker ends here.
    m_tavirLayer->disconnect();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

void TXW2::disconnectFunction()
{
    TXW2_TRACE(TLNote) << "TXW2 was disconnected" << std::endl;
    // A close that endFailedStart() causes returns here, before the watchdog could take it for a
    // loss and restart the device.
    if (m_closingOnPurpose.load()) {
        return;
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    setNotConnected();
}

#undef TXW2_TRACE

} // namespace vard::research::devices
