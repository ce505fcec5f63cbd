#include "research/devices/TXQ8.hpp"

#include "research/measurements/Measurement.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"

namespace vard::research::devices {

namespace {
constexpr const char* kTxq8ModuleVersion = "1.5.2";
#define TXQ8_TRACE(level) ::vard::research::TraceBuf((level), "TX_Q8", kTxq8ModuleVersion, __LINE__)
} // namespace

TXQ8::TXQ8(const std::string& typeName, const std::string& objectName, DeviceContext& context,
           const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::LASERSCANNER, this)
{
    using Frequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
    using Angle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
    using Length = ParamFloatT<Param::Length, units::LengthUnitMap>;
    using Port = ParamInteger<UINT16, Param::IntegerUINT16>;
    define<ParamBool>("ScanData", m_scanData, "Enable or disable scan data reception.", "true");
    define<ParamBool>("FieldData", m_fieldData, "Enable or disable protection field data reception.", "false");
    define<ParamBool>("ObjectData", m_objectData, "Enable or disable object data reception.", "true");
    define<ParamIPAddress>("IPAddress", m_ipAddress, "Network IP address where the device is located.", "0.0.0.0");
    define<Port>("ZelPortNumber", m_zelPortNumber, "Zel Network port on which the device is contacted.", "12002");
    define<Port>("TavirPortNumber", m_tavirPortNumber, "Tavir Network port on which the device is contacted.",
                 "2111");
    define<Frequency>("ScanFrequency", m_scanFrequency, "Scan frequency (12.5, 25 or 50 Hz).", "12.5 Hz");
    define<Angle>("ScanStartAngle", m_scanStartAngle, "Start angle of the scan.", "45.0 deg");
    define<Angle>("ScanEndAngle", m_scanEndAngle, "End angle of the scan.", "-45.0 deg");
    define<ParamBool>("ReadOnlyMode", m_readOnlyMode, "Forbids parameter writes to the scanner if true.", "false");
    defineVehicleMountingParameters(*this, m_mounting);
    define<Length>("MinimumDistanceX", m_minimumDistanceX,
                   "Segmentation Parameter Mindist X, X=0 and Y=0 leaves sensor unchanged", "0.0 m");
    define<Length>("MinimumDistanceY", m_minimumDistanceY,
                   "Segmentation Parameter Mindist Y, X=0 and Y=0 leaves sensor unchanged", "0.0 m");
    fillValuesValidateOrExcept(values);
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

TXQ8::~TXQ8()
{
    if (isRunning()) {
        stop();
    }
    destroyConnections();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

void TXQ8::destroyConnections()
{
    // Closing on purpose is no lost connection.
    m_lossToReport = false;
    // The reception thread that reads the layer ends here.
    m_zelBase.reset();
    m_scanLayer = nullptr;
    m_tavirLayer.reset();
}

bool TXQ8::isRunning()
{
    return m_zelBase && m_zelBase->isRunning();
}

bool TXQ8::init()
{
    TXQ8_TRACE(TLNote) << "Init the TXQ8" << std::endl;
    Device::init();
    // The objects of an earlier init stop and join their threads before the
    // new ones exist.
    destroyConnections();
    m_lossToReport = true;

    m_zelBase = std::make_unique<ZelBase>(getPublisher(), getDeviceID(), getLongName(), m_ipAddress,
                                          m_zelPortNumber, m_readOnlyMode, m_scanFrequency, m_scanStartAngle,
                                          m_scanEndAngle, m_mounting.x, m_mounting.y, m_mounting.z,
                                          m_mounting.yaw, m_mounting.pitch, m_mounting.roll, m_minimumDistanceX,
                                          m_minimumDistanceY);
    if (const UINT16 period = m_statusPollPeriodMs.load(); period != 0) {
        m_zelBase->setStatusPollPeriodMs(period);
    }
    if (const UINT32 wait = m_multiLayerReplyWaitMs.load(); wait != 0) {
        m_zelBase->setReplyWaitMs(wait);
    }
    if (!m_zelBase->init([this] { disconnectFunction(); })) {
        TXQ8_TRACE(TLError) << "TXQ8::init: Failed to initialize ZelBase, aborting!" << std::endl;
        // Nothing more of the peer is read until the next init.
        destroyConnections();
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return false;
    }
    // The reception thread uses its own object: m_zelBase is emptied before
    // that thread is joined.
    ZelBase* zel = m_zelBase.get();
    zel->setOnScanReceiveCallbackFunction([this, zel] { publishSensorState(*zel); });

    m_tavirLayer = std::make_unique<TXQ8TavirLayer>(getPublisher(), getDeviceID());
    if (const UINT32 passes = m_commandAnswerTimeout.load(); passes != 0) {
        m_tavirLayer->setAnswerTimeout(passes);
    }
    m_commandLinkUp = false;
    if (!m_tavirLayer->init(m_ipAddress, m_tavirPortNumber, m_fieldData, m_readOnlyMode, [this] {
            if (m_commandLinkUp.load()) {
                disconnectFunction();
            }
        })) {
        TXQ8_TRACE(TLError) << "TXQ8::init: Failed initializing TavirBase." << std::endl;
        destroyConnections();
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return false;
    }
    if (m_tavirLayer->connect()) {
        // Only an established connection counts as lost when it closes: a
        // refused connect reports its close as well.
        m_commandLinkUp = true;
        // Each reader traces its own failure; what could be read is kept.
        m_tavirLayer->action_readFields();
        m_tavirLayer->action_readEvalCases();
        m_tavirLayer->action_readScanConfig();
        m_tavirLayer->action_readFilterStatus();
        m_tavirLayer->action_readContaminationStatus();
        m_tavirLayer->action_readCanConfiguration();
        m_tavirLayer->action_readOutputFunction();
        m_tavirLayer->action_readOutputParam();
        m_tavirLayer->action_subscribeContaminationStatus();
    } else {
        // A port that took the connection but never told its identity is
        // closed again: the scans go on without the command functions.
        m_tavirLayer->disconnect();
        TXQ8_TRACE(TLWarning)
            << "TXQ8::init: TavirBase failed to connect to scanner - TAVIR functions will not be available!"
            << std::endl;
    }
    m_scanLayer = m_tavirLayer.get();
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    // A connection that closed while init still ran may have reported its
    // end before it counted as lost: asked once more now.
    if (!m_zelBase->isConnected() || (m_commandLinkUp.load() && !m_tavirLayer->isConnectionOpen())) {
        disconnectFunction();
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
    return true;
}

bool TXQ8::run()
{
    TXQ8_TRACE(TLNote) << "Run the TXQ8" << std::endl;
    if (!m_zelBase || !m_tavirLayer) {
        TXQ8_TRACE(TLError) << "TXQ8::run: The device is not initialized." << std::endl;
        return false;
    }
    const bool started = m_zelBase->run(m_scanData, m_objectData);
    setDeviceFirmware("DSP: " + m_zelBase->getFirmwareVersion() + "; FPGA: " + m_zelBase->getFPGAVersion());
    setDeviceSerialNumber(m_zelBase->getSerialNumber());

    bool subscribed = true;
    if (m_fieldData) {
        subscribed = m_tavirLayer->action_subscribeEvalCases();
        if (!subscribed) {
            TXQ8_TRACE(TLError) << "Failed to subscribe event data." << std::endl;
        }
    }
    if (started && subscribed) {
        setRunning();
        setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
        return true;
    }
    return false;
}

bool TXQ8::stop()
{
    if (!m_zelBase) {
        return true;
    }
    if (m_tavirLayer) {
        m_tavirLayer->action_unSubscribeContaminationStatus();
        if (m_tavirLayer->isFieldDataSubscribed()) {
            m_tavirLayer->action_unSubscribeEvalCases();
        }
    }
    bool stopped = true;
    if (!m_readOnlyMode) {
        stopped = m_zelBase->stop();
    } else {
        TXQ8_TRACE(TLNote) << "TXQ8::stop: We are in read-only mode - We are not stopping the Q8 from scanning!"
                           << std::endl;
    }
    // A scanner that refused its stop still measures: the device runs on.
    if (stopped && getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    }
    return stopped;
}

bool TXQ8::keepsPublishingAfterStop() const
{
    // In read-only mode the scanner goes on measuring, and its scans on
    // being received and published.
    return m_readOnlyMode;
}

bool TXQ8::keepsPublishingAfterFailedRun() const
{
    // A run that failed on the evaluation-case subscription (no command
    // port) leaves a scanner that measures: its scans flow.
    return m_zelBase && m_zelBase->isRunning();
}

void TXQ8::shutdown()
{
    if (m_zelBase && m_zelBase->isRunning()) {
        stop();
    }
    // Closing on purpose is no lost connection.
    m_lossToReport = false;
    if (m_tavirLayer && m_tavirLayer->isConnected()) {
        m_tavirLayer->disconnect();
    }
    if (m_zelBase) {
        m_zelBase->disconnect();
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

void TXQ8::disconnectFunction()
{
    // Both connections may close together: the first report counts.
    if (!m_lossToReport.exchange(false)) {
        return;
    }
    TXQ8_TRACE(TLWarning) << "TXQ8 " << getLongName() << " lost a connection to the scanner." << std::endl;
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    setNotConnected();
}

void TXQ8::onScanReceived()
{
    if (m_zelBase) {
        publishSensorState(*m_zelBase);
    }
}

void TXQ8::publishSensorState(ZelBase& zel)
{
    TXQ8TavirLayer* layer = m_scanLayer.load();
    if (layer == nullptr || !layer->isConnected()) {
        return;
    }
    // A copy taken under the layer's mutex; published with no lock held.
    SensorStateInfo info = layer->getSensorStateInfo();
    MeasurementList& list = info.getMeasurementList();
    list.add(Measurement::SerialNumber, zel.getSerialNumber());
    list.add(Measurement::FPGAVersion, zel.getFPGAVersion());
    list.add(Measurement::Firmwareversion, zel.getFirmwareVersion());
    list.add(Measurement::Temperature, zel.getTemperature());
    info.setDeviceID(getDeviceID());
    getPublisher().notifyMessageHandlers(info, getDeviceID());
}

#undef TXQ8_TRACE

} // namespace vard::research::devices
