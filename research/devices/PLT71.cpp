/*
 * Drives the scanner either live through its command layer or by replaying a recorded dump file,
 * and both modes end in the same layer, which decodes the telegrams. The constructors declare the
 * parameters before reading the configuration. init then sets up the layer and either connects or
 * probes the file, and run starts subscriptions or the replay thread. stop ends whichever of the
 * two is active, while shutdown also closes the connection. A lost connection arrives through a
 * callback and is shared with run and stop by a flag, so after a loss run refuses until init has
 * succeeded in connecting again.
 */
#include "research/devices/PLT71.hpp"

#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/protocol/mavoa.hpp"

#include <string_view>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
constexpr std::string_view kPltReplayPrefix = "sAN mNLMDGetData";
} // namespace

// Delegates the setup and reads the configuration only afterwards, which lets a derived class
// declare further parameters between the two steps. Because the delegated constructor has finished
// by then, an exception from fillValues still runs the destructor.
PLT71::PLT71(const std::string& typeName, const std::string& objectName, DeviceContext& context,
             const ConfigValues& values)
    : PLT71(typeName, objectName, context, std::make_unique<PLT71TavirLayer>(context.getSerializer(), 0), "PLT71",
            "2112")
{
    fillValues(values);
}

// The frame buffer has two bytes more than the longest message: index 0 is for STX, 1 to 25000 for
// the message, and the byte behind the message for ETX. The configuration is not read here, so the
// members hold only their initial values until fillValues runs.
PLT71::PLT71(const std::string& typeName, const std::string& objectName, DeviceContext& context,
             std::unique_ptr<PLT71TavirLayer> layer, const char* driverName, const char* portDefault)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::LASERSCANNER, this),
      m_layer(std::move(layer)),
      m_driverName(driverName),
      m_frame(kMessageBufferSize + 2)
{
    declareParameters(portDefault);
    // What the peer (or the dump file) delivers goes out through the
    // device's start gate.
    m_layer->setPublisher(getPublisher());
    // Without a system state the watchdog is not given one, and construction goes on.
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    // The thread calls the function cycle by cycle; the function sets the pause through sleepMs
    // and ends the thread through endThread. Nothing is started here, only in run.
    m_replayThread.setFunctionWithSpecialArguments(
        [this](bool& endThread, UINT16& sleepMs) { DumpFileReadThread(endThread, sleepMs); });
}

// Binds each configuration name to the member that receives its value. Some switches depend on
// others: run looks at PoseData only when ScanData is set, and AngelData and RSSIData are passed
// on only with one of the two scan subscriptions. With the defaults, run therefore subscribes the
// NLMD data and not the NPOS data.
void PLT71::declareParameters(const char* portDefault)
{
    define<ParamIPAddress>("IPAddress", m_ipAddress, "Network IP address where the device is located.", "0.0.0.0");
    defineParam<UINT16>("TavirPortNumber", m_tavirPortNumber, "Tavir Network port on which the device is contacted.",
                        portDefault);
    define<ParamString>("dumpFile", m_dumpFile,
                        "File name of a Dump File (STX<Nachricht>ETXSTX<Nachricht>ETXSTX<Nachricht>ETX...)", " ");
    defineParam<bool>("ReadOnlyMode", m_readOnlyMode, "Forbids parameter writes to the scanner if true.", "false");
    defineVehicleMountingParameters(*this, m_mounting);
    defineParam<bool>("PoseData", m_poseData, "Enable or disable Pose Data reception.(Scandata have to be enable)",
                      "false");
    defineParam<bool>("DewarpedReflectors", m_dewarpedReflectors,
                      "Enable or disable Dewarped(entzerrt) Reflectors reception.(PoseData have to be enable)",
                      "true");
    defineParam<bool>("ScanData", m_scanData, "Enable or disable scan data reception.", "true");
    defineParam<bool>("RSSIData", m_rssiData,
                      "Enable or disable RSSI data reception (Scandata have to be enable).", "true");
    defineParam<bool>("AngelData", m_angelData,
                      "Enable or disable Angel data from Device reception (Scandata have to be enable).", "true");
    defineParam<UINT8>("GDataColectingTime", m_gDataCollectingTime, "Set the Time of Gdata collecting overlapp", "0");
    defineParam<bool>("BeVerbose", m_beVerbose, "Enable or disable verbose debug output.", "false");
}

// Must be called once all parameters are declared, so the constructor of the concrete class calls
// it last. Invalid values leave by an exception, in which case neither the device ID nor the
// status is set.
void PLT71::fillValues(const ConfigValues& values)
{
    fillValuesValidateOrExcept(values);
    // Known only now that the block is read.
    m_layer->setDeviceId(getDeviceID());
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

PLT71::~PLT71()
{
    // The replay thread uses the layer, the stream and the frame buffer, so it has to end before
    // any of them is destroyed. The layer is disconnected next, while the object that its callback
    // points to still exists.
    m_replayThread.stop();
    closeLive();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

MountingPosition PLT71::mountingPosition() const
{
    return m_mounting.toMountingPosition();
}

// Passes the configured values to the layer, along with the callback for a closed connection. init
// calls it in both modes, since replayed telegrams are decoded by the same layer. A derived class
// overrides it when its layer takes further arguments.
bool PLT71::initLayer()
{
    return m_layer->init(m_ipAddress, m_tavirPortNumber, m_scanData, m_readOnlyMode, [this] { disconnectFunction(); },
                         mountingPosition(), m_dewarpedReflectors, m_poseData);
}

void PLT71::closeLive()
{
    // The flag is raised around the disconnect so that a callback arriving meanwhile is not taken
    // for a loss, which would set m_connectionLost and report NOT_CONNECTED. Both subscription
    // records are cleared because a later stop has nothing to end on a closed connection.
    m_closingOnPurpose = true;
    m_layer->disconnect();
    m_closingOnPurpose = false;
    m_inertialSubscribed = false;
    m_scanSubscription = ScanSubscription::None;
}

bool PLT71::init()
{
    m_beVerbose = false;
    // A second init: the replay or the connection of the first ends before
    // the layer is set up anew.
    m_replayThread.stop();
    closeLive();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    // Cleared only after the old connection is closed and before the new one is opened, so a loss
    // during the login below is kept.
    m_connectionLost = false;
    if (!initLayer()) {
        VARD_TRACE(TLError) << "Failed initializing TavirBase." << std::endl;
        return false;
    }
    // The probe is a local stream that closes on return; the replay thread opens the file itself.
    // Finding an unreadable file here makes init fail instead of the replay ending in its first
    // cycle.
    if (isReplayMode()) {
        std::ifstream probe(m_dumpFile, std::ios::binary);
        if (!probe.is_open() || !probe.good()) {
            VARD_TRACE(TLError) << m_driverName << ": the dump file '" << m_dumpFile
                                << "' cannot be opened for reading." << std::endl;
            return false;
        }
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        return true;
    }
    // Checked only in live mode, so a replay needs no address.
    if (m_ipAddress.is_unspecified()) {
        VARD_TRACE(TLError) << m_driverName << ": no IPAddress is set (0.0.0.0) and no dumpFile is named." << std::endl;
        return false;
    }
    if (!m_layer->connect() || !m_layer->action_login()) {
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

bool PLT71::run()
{
    if (isReplayMode()) {
        if (m_replayThread.isRunning()) {
            return true;
        }
        // Set first: a replay that ends in its first cycle sets status 3 itself.
        setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
        // A failed start takes back the running status set above, and the RUNNING report to the
        // watchdog is not made.
        if (!m_replayThread.start()) {
            setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
            return false;
        }
        setRunning();
        return true;
    }
    if (!m_layer->isConnected() || m_connectionLost) {
        VARD_TRACE(TLError) << m_driverName << ": run without a connection to the scanner (init first)." << std::endl;
        return false;
    }
    // Its result is not used: the inertial data are an extra.
    m_inertialSubscribed = m_layer->action_subscribeGSENGData(m_gDataCollectingTime);
    if (m_scanData) {
        bool subscribed;
        if (m_poseData) {
            subscribed = m_layer->action_subscribeNPOSData(m_angelData, m_rssiData, 1);
            // The kind is recorded before the result is checked, so a stop after a failed run
            // still sends the matching unsubscription.
            m_scanSubscription = ScanSubscription::NPOSData;
        } else {
            subscribed = m_layer->action_subscribeNLMDData(m_angelData, m_rssiData);
            m_scanSubscription = ScanSubscription::NLMDData;
        }
        if (!subscribed) {
            VARD_TRACE(TLError) << "Failed to subscribe event data." << std::endl;
            return false;
        }
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    setRunning();
    return true;
}

// Ends the replay or the subscriptions and returns false only if the scanner did not confirm an
// unsubscription. For example, if the scan data end but the inertial data do not, the scan record
// is cleared, the inertial one stays and the status remains running; the next stop then asks for
// the inertial data alone.
bool PLT71::stop()
{
    if (isReplayMode()) {
        m_replayThread.stop();
        if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
            setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        }
        return true;
    }
    // The data that run asked for end here; the connection stays open. A
    // subscription the scanner did not end is kept for the next stop, and the
    // device, whose scanner may go on sending, runs on.
    bool scanEnded = true;
    bool inertialEnded = true;
    // After a lost connection no telegram is sent and both results stay true, so the records are
    // cleared and stop succeeds. The status check further down keeps the not-initialised status
    // that the loss has set.
    if (m_layer->isConnected() && !m_connectionLost) {
        if (m_scanSubscription == ScanSubscription::NPOSData) {
            scanEnded = m_layer->action_unSubscribeNPOSData();
        } else if (m_scanSubscription == ScanSubscription::NLMDData) {
            scanEnded = m_layer->action_unSubscribeNLMDData();
        }
        if (m_inertialSubscribed) {
            inertialEnded = m_layer->action_unSubscribeGSENGData();
        }
        if (!scanEnded || !inertialEnded) {
            VARD_TRACE(TLError) << m_driverName << ": Failed to unsubscribe event data." << std::endl;
        }
    }
    if (scanEnded) {
        m_scanSubscription = ScanSubscription::None;
    }
    if (inertialEnded) {
        m_inertialSubscribed = false;
    }
    const bool ok = scanEnded && inertialEnded;
    if (ok && getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    }
    return ok;
}

void PLT71::shutdown()
{
    // The result is ignored on purpose of closing: closeLive clears whatever subscription stop
    // could not end.
    stop();
    closeLive();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

void PLT71::disconnectFunction()
{
    VARD_TRACE(TLNote) << m_driverName << " was disconnected" << std::endl;
    // A close requested by closeLive is only traced. Otherwise the flag is set before the status
    // and the watchdog report, so that a run or stop reacting to them already sees the loss.
    if (m_closingOnPurpose) {
        return;
    }
    m_connectionLost = true;
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    setNotConnected();
}

// --- Replay

int PLT71::readRecordedMessage(std::size_t& length)
{
    std::streambuf* in = m_dumpStream.rdbuf();
    using Traits = std::char_traits<char>;
    // Kept as int_type because a char could not tell the end of the file from a data byte of 0xFF.
    Traits::int_type c;
    do {
        c = in->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            return 0;
        }
    } while (Traits::to_char_type(c) != static_cast<char>(mavoa::kSTX));
    length = 0;
    bool tooLong = false;
    for (;;) {
        c = in->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            return 0; // no ETX behind the STX: not a message
        }
        const char ch = Traits::to_char_type(c);
        if (ch == static_cast<char>(mavoa::kETX)) {
            break;
        }
        // Bytes beyond the buffer are dropped, but reading goes on to the ETX, so the next call
        // starts behind the oversized message and not inside it. An STX within a message is stored
        // like any other byte, and STX directly followed by ETX gives a message of length 0.
        if (length < kMessageBufferSize) {
            m_frame[1 + length] = static_cast<UINT8>(ch);
            ++length;
        } else {
            tooLong = true;
        }
    }
    return tooLong ? -1 : 1;
}

void PLT71::endReplay(bool& endThread)
{
    endThread = true;
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    // The replay delivers nothing more: the state it reported running is
    // withdrawn. A replay cannot come back by a restart, so it is left
    // unused rather than lost.
    setUnused();
}

void PLT71::DumpFileReadThread(bool& endThread, UINT16& sleepMs)
{
    sleepMs = kReplayPeriodMs;
    // The file is opened once, and its read position outlives the cycle and also a stop, so a
    // later run continues where the replay left off.
    if (!m_dumpOpenTried) {
        m_dumpOpenTried = true;
        m_dumpStream.open(m_dumpFile, std::ios::binary);
    }
    if (!m_dumpStream.is_open()) {
        VARD_TRACE(TLWarning) << m_driverName << ": the dump file '" << m_dumpFile
                              << "' cannot be read: replay ended." << std::endl;
        m_dumpStream.close();
        endReplay(endThread);
        return;
    }
    // The file is replayed in a loop; a cycle that reaches the end twice has
    // been through all of it without an answer to replay.
    int endsReached = 0;
    for (;;) {
        std::size_t length = 0;
        const int read = readRecordedMessage(length);
        if (read == 0) {
            // The first end may come after only the rest of the file, as a cycle starts behind the
            // message replayed last. A file with a single matching answer thus meets one end per
            // cycle, rewinds and finds the answer again; only a second end proves that there is
            // none.
            if (++endsReached == 2) {
                VARD_TRACE(TLWarning) << m_driverName << ": the dump file '" << m_dumpFile
                                      << "' holds no complete \"sAN mNLMDGetData\" message: replay ended."
                                      << std::endl;
                endReplay(endThread);
                return;
            }
            m_dumpStream.clear();
            m_dumpStream.seekg(0);
            continue;
        }
        if (read < 0) {
            VARD_TRACE(TLWarning) << m_driverName << ": a recorded message longer than " << kMessageBufferSize
                                  << " bytes was skipped." << std::endl;
            continue;
        }
        const std::string_view message(reinterpret_cast<const char*>(m_frame.data() + 1), length);
        // The search starts at index 4 to pass over the space behind "sAN". In "sAN mNLMDGetData
        // 1" the next space is at 16, so the first 16 characters are compared. Comparing the whole
        // word keeps a longer command name with the same beginning from matching.
        std::size_t prefixEnd = message.size() > 4 ? message.find(' ', 4) : std::string_view::npos;
        if (prefixEnd == std::string_view::npos) {
            prefixEnd = message.size();
        }
        if (message.substr(0, prefixEnd) != kPltReplayPrefix) {
            continue;
        }
        // The reader stores only the message, so the delimiters are put back before decoding; a
        // message of 100 bytes becomes a frame of 102. Returning after one answer gives the 125 ms
        // spacing, while skipped messages cost no pause.
        m_frame[0] = mavoa::kSTX;
        m_frame[1 + length] = mavoa::kETX;
        TavirEventMessage frame(m_frame.data(), TavirBase::MaVo_A, static_cast<UINT32>(length + 2));
        m_layer->decoder_mNLMDGetData(frame);
        return;
    }
}

} // namespace vard::research::devices
