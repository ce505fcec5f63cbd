/*
 * Carries on the command-telegram dialogue with a laser scanner over one TCP connection, in MaVo-A
 * text telegrams, and publishes the events the scanner sends. Bytes arrive on the connection's
 * reader thread, are collected in the receive buffer, cut into frames and routed: events are
 * decoded and published, while answers are parked in a slot for one telegram. The action methods
 * compose a command, send it, which first empties that slot, and then poll the slot until the
 * awaited answer is there or the passes run out. Since the reader thread alone fills the slot,
 * waiting or closing the connection on that thread is refused. A connection has to be set up by
 * init(), which clears the state of the earlier one before it opens the new one and asks for the
 * scanner's identity.
 */
#include "research/protocol/TavirDevice.hpp"

#include "research/device/DevicePublisher.hpp"

#include "research/runtime/EventMonitor.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/protocol/TavirCommandText.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>

namespace vard::research::devices {

namespace {
using ParamTavirAngle = ParamFloatT<Param::Angle, units::AngleUnitMap>;

// Private addresses; every installation (and every test) gives its own.
constexpr const char* kTavirDefaultAddress = "192.168.1.10";
constexpr const char* kTavirDefaultTimeServer = "192.168.1.1";
// The fewest tokens one evaluation case takes (no name, comment or time block).
constexpr std::size_t kTavirTokensPerCase = 12;
// The mask has a fixed length, so a trace line does not even tell how long the replaced code was.
constexpr const char* kTavirMask = "********";

// Creates a parameter bound to `variable` and registers it with the object. The unique_ptr owns
// the parameter while define() runs, so an exception there still frees it; after release() this
// function no longer deletes it.
template <class T, class V>
void defineTavirParam(Configurable& object, const std::string& name, V& variable, const std::string& description,
                      const std::string& defaultText)
{
    std::unique_ptr<Param> p(new T(name, variable, description, defaultText));
    object.define(p.get());
    p.release();
}

// substr() stops at the end of the text, so a text shorter than the prefix simply compares unequal
// and needs no length check of its own.
bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The next token of a telegram that must hold one; the cursor's own next()
// returns the last token again at the end of the text.
void requireTavirToken(const mavoa::TokenCursor& cursor)
{
    if (!cursor.hasToken()) {
        throw std::out_of_range("MaVo-A telegram ends where a further field was expected");
    }
}

// Runs a MaVo-A decoder on the next token. The check has to come first: without it a telegram that
// was cut short would have its last token decoded again and give plausible but wrong values. With
// it the decoding ends in std::out_of_range, which the receive path turns into a dropped telegram
// and receiveAnswer() into a failed request.
template <class R>
auto readTavirField(mavoa::TokenCursor& cursor, R reader)
{
    requireTavirToken(cursor);
    return reader(&cursor);
}

// Returns a copy of the token, so the result stays usable after the telegram's bytes have left the
// receive buffer.
std::string tavirToken(mavoa::TokenCursor& cursor)
{
    requireTavirToken(cursor);
    return std::string(cursor.next());
}

struct TavirZone {
    const char* text;
    UINT8 code;
};

// The code is the offset from GMT in whole hours plus 12: "GMT-05:00" gives 7 and "GMT+03:00"
// gives 15. The zero offset has three spellings, which is why 27 rows cover 25 codes. Zones with a
// half-hour offset have no row and are therefore refused by action_setTimeSyncTimeZone().
constexpr std::array<TavirZone, 27> kTavirTimeZones = {{
    {"GMT-12:00", 0},  {"GMT-11:00", 1},  {"GMT-10:00", 2},  {"GMT-09:00", 3},  {"GMT-08:00", 4},
    {"GMT-07:00", 5},  {"GMT-06:00", 6},  {"GMT-05:00", 7},  {"GMT-04:00", 8},  {"GMT-03:00", 9},
    {"GMT-02:00", 10}, {"GMT-01:00", 11}, {"GMT", 12},       {"GMT-00:00", 12}, {"GMT+00:00", 12},
    {"GMT+01:00", 13}, {"GMT+02:00", 14}, {"GMT+03:00", 15}, {"GMT+04:00", 16}, {"GMT+05:00", 17},
    {"GMT+06:00", 18}, {"GMT+07:00", 19}, {"GMT+08:00", 20}, {"GMT+09:00", 21}, {"GMT+10:00", 22},
    {"GMT+11:00", 23}, {"GMT+12:00", 24},
}};

// The position in the list is the error number of an FA answer: 5 gives
// "Tavir_Error_INVALID_DATA". The order is therefore part of the meaning, and inserting or
// removing a name would shift the texts of the codes behind it.
constexpr std::array<const char*, 25> kTavirErrorNames = {
    "Tavir_Ok",
    "Tavir_Error_METHODIN_ACCESSDENIED",
    "Tavir_Error_METHODIN_UNKNOWNINDEX",
    "Tavir_Error_VARIABLE_UNKNOWNINDEX",
    "Tavir_Error_LOCALCONDITIONFAILED",
    "Tavir_Error_INVALID_DATA",
    "Tavir_Error_UNKNOWN_ERROR",
    "Tavir_Error_BUFFER_OVERFLOW",
    "Tavir_Error_BUFFER_UNDERFLOW",
    "Tavir_Error_ERROR_UNKNOWN_TYPE",
    "Tavir_Error_VARIABLE_WRITE_ACCESSDENIED",
    "Tavir_Error_UNKNOWN_CMD_FOR_NAMESERVER",
    "Tavir_Error_UNKNOWN_MAVO_COMMAND",
    "Tavir_Error_METHODIN_SERVER_BUSY",
    "Tavir_Error_FLEX_OUT_OF_BOUNDS",
    "Tavir_Error_EVENTREG_UNKNOWNINDEX",
    "Tavir_Error_MAVO_A_VALUE_OVERFLOW",
    "Tavir_Error_MAVO_A_INVALID_CHARACTER",
    "Tavir_Error_OSAI_NO_MESSAGE",
    "Tavir_Error_OSAI_NO_ANSWER_MESSAGE",
    "Tavir_Error_INTERNAL",
    "Tavir_Error_HubAddressCorrupted",
    "Tavir_Error_HubAddressDecoding",
    "Tavir_Error_HubAddressAddressExceeded",
    "Tavir_Error_HubAddressBlankExpected",
};
} // namespace

// A macro rather than a function, so that __LINE__ names the place of the trace. It reads
// m_moduleVersion and so works only where a device's members are in scope.
#define TAVIR_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, m_moduleVersion, __LINE__)

const std::string TavirDevice::EVENTNAME_SUBSCRIBE_EVALCASES = "LFErec";
const std::string TavirDevice::EVENTNAME_SUBSCRIBE_TEMPERATURE = "OPcurtmp";
const std::string TavirDevice::METHODNAME_LOGIN = "SetAccessMode";
const std::string TavirDevice::METHODNAME_LOGOUT = "Run";
const std::string TavirDevice::METHODNAME_EEWRITEALL = "mEEwriteall";
const std::string TavirDevice::METHODNAME_REBOOT = "mSCreboot";
const std::string TavirDevice::VARIABLENAME_DEVICEIDENT = "DeviceIdent";
const std::string TavirDevice::VARIABLENAME_SERIALNUMBER = "SerialNumber";
const std::string TavirDevice::VARIABLENAME_SETIPADDRESS = "EIIpAddr";
const std::string TavirDevice::VARIABLENAME_EVALCASES = "LFEpec";
const std::string TavirDevice::STATENAME_DEVICE_ERROR = "DeviceError";
const std::string TavirDevice::STATENAME_CONTAMINATION_WARNING = "ContaminationWarning";
const std::string TavirDevice::STATENAME_CONTAMINATION_ERROR = "ContaminationError";

// --- Construction

TavirDevice::TavirDevice(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                         const std::string& moduleVersion, UINT32 maxTelegramLength)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::LASERSCANNER, this),
      m_moduleVersion(moduleVersion),
      m_maxTelegramLength(maxTelegramLength),
      m_bufferSize(maxTelegramLength + 1),
      m_responseBuffer(new UINT8[m_bufferSize]),
      m_receiveBuffer(new UINT8[m_bufferSize]),
      m_scanBuffer(kScanPointsReserved),
      m_scratchScan(kScanPointsReserved)
{
    defineTavirParam<ParamIPAddress>(*this, "IPAddress", m_ipAddress,
                                     "Network IP address where the scanner is located.", kTavirDefaultAddress);
    defineTavirParam<ParamInteger<UINT16, Param::IntegerUINT16>>(
        *this, "PortNumber", m_portNumber, "Port number on which the scanner listens to connection requests.",
        "2111");
    defineTavirParam<ParamBool>(*this, "ReadOnlyMode", m_readOnlyMode, "Write protects scanner.", "false");
    defineTavirParam<ParamTavirAngle>(*this, "SampleAngle", m_sampleAngle, "Set angle for data sampling.",
                                      "90.0 deg");
    defineTavirParam<ParamInteger<UINT16, Param::IntegerUINT16>>(*this, "SampleCount", m_sampleCount,
                                                                 "Set number of samples per shot", "700");
    defineTavirParam<ParamBool>(*this, "enableSensorStateInfoOutput", m_enableSensorStateInfoOutput,
                                "Enable or disable the output of SensorStateInfo messages.", "true");
    defineTavirParam<ParamString>(
        *this, "TimeSyncRole", m_timeSyncRole,
        "Set the role of this device for the time synchronization (None/Client/Server).", "Client");
    defineTavirParam<ParamString>(*this, "TimeSyncInterface", m_timeSyncInterface,
                                  "Set the interface for time synchronization (Ethernet/CAN).", "Ethernet");
    defineTavirParam<ParamIPAddress>(*this, "TimeSyncTimeServerIPAddress", m_timeSyncTimeServerIPAddress,
                                     "Network IP address of the time server, if device is in client role.",
                                     kTavirDefaultTimeServer);
    defineTavirParam<ParamInteger<UINT32, Param::IntegerUINT32>>(
        *this, "TimeSyncUpdateTime", m_timeSyncUpdateTime,
        "Time interval between consecutive NTP updates (1-3600).", "600");
    defineTavirParam<ParamString>(*this, "TimeSyncTimeZone", m_timeSyncTimeZone,
                                  "Time zone used for time synchronization (GMT-0x:00, GMT+0x:00, GMT", "GMT");

    // A context without a system state is accepted; setSystemState() is then not called at all.
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
}

TavirDevice::~TavirDevice()
{
    if (m_beVerbose) {
        TAVIR_TRACE(TLDebug) << "Tavir device destructor: Running." << std::endl;
    }
    // By the time this destructor runs, the derived part of the object is gone and its overrides
    // can no longer be reached. An orderly stop is thus impossible here, so a device that is still
    // running is merely reported, and its connection is closed all the same.
    if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        TAVIR_TRACE(TLError) << "Device " << getLongName()
                             << " is destroyed while running - its owner must stop it first." << std::endl;
    }
    if (m_beVerbose) {
        TAVIR_TRACE(TLDebug) << "Tavir device destructor: Stopped, now disconnecting." << std::endl;
    }
    closeConnection();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    if (m_beVerbose) {
        TAVIR_TRACE(TLDebug) << "Tavir device destructor: Disconnected, now deleting socket." << std::endl;
        TAVIR_TRACE(TLDebug) << "Tavir device destructor: Done, device is deleted." << std::endl;
    }
}

void TavirDevice::traceLine(TraceLevel level, int line, const std::string& text) const
{
    TraceBuf(level, __FILE__, m_moduleVersion, line) << text << std::endl;
}

// --- Connection

bool TavirDevice::init()
{
    // On the reader thread neither half of this method could work: closing the connection would
    // mean that the reader ends itself, and the identification at the end waits for an answer
    // which this very thread would have to deliver.
    if (onReaderThread()) {
        TAVIR_TRACE(TLError) << "init of " << getLongName() << " refused on the receive path." << std::endl;
        return false;
    }
    // An earlier connection's reader must be gone before its buffers are emptied.
    closeConnection();
    // Not initialised until this init has succeeded: the peer's events are
    // not published meanwhile.
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    // Rearms the warning about dropped events, which is otherwise given once, so that the new
    // connection can report them again.
    m_droppedEventsTraced.store(false);
    {
        std::lock_guard<std::mutex> lock(m_receiveBufferMutex);
        m_receiveStart = 0;
        m_numberOfBytesInReceiveBuffer.store(0);
    }
    // An answer left over from the earlier connection must not be taken for the reply to this
    // one's first request.
    emptyAnswerSlot();
    m_isLoggedIn = false;
    m_scannerName.clear();
    m_scannerVersion.clear();
    {
        // The codes are fetched before the lock is taken, so the mutex is held just for the copy
        // and getAccessCode() hardly has to wait.
        TavirAccessCodes codes = TavirAccessCodes::forFamily();
        std::lock_guard<std::mutex> lock(m_accessCodeMutex);
        m_accessCodes = codes;
    }

    bool baseOk = false;
    // An exception from the base initialisation is turned into the same false result as an
    // ordinary failure, and no connection is attempted after either of them.
    try {
        baseOk = Device::init();
    } catch (const std::exception& e) {
        TAVIR_TRACE(TLError) << "Exception in the initialization of " << getLongName() << ": " << e.what()
                             << std::endl;
    }
    if (!baseOk) {
        TAVIR_TRACE(TLError) << "Initialization of " << getLongName() << " failed" << std::endl;
        return false;
    }

    // Address and port are copied together and the copies serve both the trace line and open(), so
    // the target that is reported is the one that is used, even if a parameter changes meanwhile.
    const auto [address, port] = takeSnapshot([this] { return std::make_pair(m_ipAddress, m_portNumber); });
    TAVIR_TRACE(TLDebug) << "Connecting TCP/IP connection to " << address.to_string() << ":" << port << " ..."
                         << std::endl;
    // Installed before the connection opens, so no byte and no end of it is missed.
    m_tcp.setReadCallbackFunction([this](UINT8* data, UINT32& length) { readCallbackFunction(data, length); });
    m_tcp.setDisconnectCallbackFunction([this] { onConnectionEnded(); });
    // Set before open(), because the connection may end again at once. onConnectionEnded() clears
    // the flag; setting it after open() could overwrite that and leave it true for a dead
    // connection.
    m_readerWorking.store(true);
    if (!m_tcp.open(address, port, false, "")) {
        m_readerWorking.store(false);
        TAVIR_TRACE(TLWarning) << "Failed to connect to " << getLongName() << ", aborting." << std::endl;
        return false;
    }
    if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << "Connected to " << getLongName() << "." << std::endl;
    }

    // The first request over the new connection. Its answer takes the normal route through
    // readCallbackFunction() and the answer slot, so it works only with the callbacks installed
    // above, and its outcome is the result of init().
    const bool identified = action_getScannerTypeAndVersion();
    if (identified) {
        if (m_beVerbose) {
            TAVIR_TRACE(TLNote) << "Initialisation was successful." << std::endl;
        }
    } else {
        // The connection stays open; the device publishes nothing of its
        // peer until a start succeeds.
        TAVIR_TRACE(TLError) << "Failed to read scanner type and version." << std::endl;
    }
    return identified;
}

// Takes back a start that failed half way. The connection is closed before the status is set,
// because readCallbackFunction() may still call setRunning() after a telegram, and that must not
// overwrite the status given here.
void TavirDevice::endFailedStart()
{
    if (onReaderThread()) {
        TAVIR_TRACE(TLError) << "The start of " << getLongName() << " cannot be ended from its receive path."
                             << std::endl;
        return;
    }
    closeConnection();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

// Gives up the result of disconnect(), so a call on the reader thread changes nothing and shows in
// the trace only.
void TavirDevice::shutdown()
{
    disconnect();
}

// False means that the call came from the reader thread and that the connection and the status are
// unchanged. In other cases the result is true, also when there was no open connection to close.
bool TavirDevice::disconnect()
{
    if (onReaderThread()) {
        TAVIR_TRACE(TLError) << "disconnect of " << getLongName()
                             << " refused on the receive path: the reader cannot end itself." << std::endl;
        return false;
    }
    closeConnection();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    return true;
}

// The guard is repeated here although disconnect(), init() and endFailedStart() test the thread
// themselves: the destructor calls this method without a test of its own.
void TavirDevice::closeConnection()
{
    if (onReaderThread()) {
        TAVIR_TRACE(TLError) << "The connection of " << getLongName() << " cannot be closed from its receive path."
                             << std::endl;
        return;
    }
    m_tcp.close();
    m_readerWorking.store(false);
}

// Installed by init() as the connection's disconnect callback. It merely records the end and
// closes nothing. The receive buffer, the answer slot and the login state keep their last contents
// until the next init() clears them.
void TavirDevice::onConnectionEnded()
{
    m_readerWorking.store(false);
    setNotConnected();
}

// By default no event is kept: after a deliberate stop routeFrame() drops the events whatever
// their key, except for the temperature, which it handles before it asks here.
bool TavirDevice::isKeptAfterStop(std::string_view) const
{
    return false;
}

// The states from which a received telegram may lift the device to running. A device that is not
// initialised is not among them, so traffic from the scanner alone cannot bring it back to life
// after a disconnect.
bool TavirDevice::isStartedStatus(DeviceInfo::DeviceStatus status)
{
    return status == DeviceInfo::DEVICE_CONNECTED || status == DeviceInfo::DEVICE_INITIALIZED ||
           status == DeviceInfo::DEVICE_RUNNING;
}

// Compares with a single status. An initialised or running device gives false here, even though
// its connection may be open; isStartedStatus() covers those states as well.
bool TavirDevice::isConnected()
{
    return getDeviceStatus() == DeviceInfo::DEVICE_CONNECTED;
}

void TavirDevice::setDisconnectedEvent(EventMonitor* monitor, UINT32 event)
{
    m_tcp.setDisconnectedEvent(monitor, event);
}

// Uses the send mutex because sendCommandBuffer() reads the subaddress twice under it, once for
// the length and once for the bytes. A change therefore takes effect from one telegram to the next
// and not within one. The length is not checked here: a subaddress that is too long makes the
// sending of each command fail.
void TavirDevice::setHubSubaddress(const std::string& subaddress)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_hubSubaddress = subaddress;
}

// Hands out a copy, since the reader thread replaces the stored results with each decoded
// evaluation event. The copy is one complete set, not a mixture of two events.
EvalCaseResults TavirDevice::getEvalCaseResults() const
{
    std::lock_guard<std::mutex> lock(m_evalCaseMutex);
    return m_evalCaseResults;
}

// An empty result means that no code is configured for the level, so the caller has to test it
// before use, as action_loginWithLevel() does.
std::optional<UINT32> TavirDevice::getAccessCode(INT8 level) const
{
    std::lock_guard<std::mutex> lock(m_accessCodeMutex);
    return m_accessCodes.getCode(level);
}

// --- Receiving (reader thread)

void TavirDevice::readCallbackFunction(UINT8* data, UINT32& length)
{
    // Marks the hooks' thread while they may run: they must not wait or disconnect.
    m_readerThread.store(std::this_thread::get_id());
    // Clears the mark on every way out of the callback, including the early return and an
    // exception. A default thread id stands for no thread, so between two chunks nobody is taken
    // for the reader.
    struct ClearReader {
        std::atomic<std::thread::id>& id;
        ~ClearReader() { id.store(std::thread::id()); }
    } clearReader{m_readerThread};
    if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << "readCallbackFunction(): Called with " << length << " available bytes." << std::endl;
    }
    const UINT32 pending = m_numberOfBytesInReceiveBuffer.load();
    const UINT32 freeSpace = m_bufferSize - pending;
    // The buffer holds one byte more than the longest telegram. What does not fit is lost: with a
    // buffer of 1001 bytes, 900 pending and a chunk of 300, 101 bytes are taken and 199 are
    // dropped with a warning.
    const UINT32 taken = std::min(length, freeSpace);
    if (length > freeSpace) {
        TAVIR_TRACE(TLWarning) << "readCallbackFunction(): Input buffer space is to small, transferring only "
                               << taken << " from " << length << " bytes." << std::endl;
    } else if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << "readCallbackFunction(): Transferring " << taken << " bytes from TCP to input buffer."
                            << std::endl;
    }
    // A full buffer that yields no telegram could not take another byte and would block reception
    // for good. Its contents are given up, and the search starts afresh with the next chunk.
    if (taken == 0) {
        std::lock_guard<std::mutex> lock(m_receiveBufferMutex);
        m_receiveStart = 0;
        m_numberOfBytesInReceiveBuffer.store(0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_receiveBufferMutex);
        UINT8* buffer = m_receiveBuffer.get();
        // Handled telegrams are skipped by moving m_receiveStart, and the bytes are shifted only
        // when the new ones would run over the end. With a buffer of 1001 bytes, a start of 600,
        // 100 pending and 350 new bytes, the end would be 1050, so the 100 bytes move to the front
        // and the new ones follow at offset 100. They fit there because `taken` was limited to the
        // free space.
        if (m_receiveStart + pending + taken > m_bufferSize) {
            std::memmove(buffer, buffer + m_receiveStart, pending);
            m_receiveStart = 0;
        }
        std::memcpy(buffer + m_receiveStart + pending, data, taken);
        m_numberOfBytesInReceiveBuffer.store(pending + taken);
    }
    // A chunk may complete several telegrams or none at all, so the search is repeated until no
    // complete frame is left. The beginning of a further telegram stays in the buffer for the next
    // call.
    for (;;) {
        const UINT32 frameLength = findFrameInReceiveBuffer();
        if (frameLength == 0) {
            if (m_beVerbose) {
                TAVIR_TRACE(TLNote) << "readCallbackFunction(): No complete frame in input buffer, we are done."
                                    << std::endl;
            }
            break;
        }
        // Remembered to find out afterwards whether the telegram was consumed. If neither value
        // has changed, the next pass would find the same frame again and the loop would not end.
        const UINT32 startBefore = m_receiveStart;
        const UINT32 pendingBefore = m_numberOfBytesInReceiveBuffer.load();
        try {
            processInputData(frameLength);
        } catch (const std::exception& e) {
            TAVIR_TRACE(TLWarning) << "Dropped a telegram of " << frameLength << " bytes: " << e.what() << std::endl;
        }
        if (m_receiveStart == startBefore && m_numberOfBytesInReceiveBuffer.load() == pendingBefore) {
            removeFrontFrame(frameLength); // an override that left the telegram in place
        }
        // A telegram counts as a sign of life: a device that is connected or initialised becomes
        // running with the first one, even if that telegram was dropped as malformed. The status
        // is read again for each telegram, because handling one may have changed it.
        if (getDeviceStatus() != DeviceInfo::DEVICE_RUNNING && isStartedStatus(getDeviceStatus())) {
            setRunning();
        }
    }
    if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << "readCallbackFunction(): Leaving. Current input buffer fill level is "
                            << m_numberOfBytesInReceiveBuffer.load() << " bytes." << std::endl;
    }
}

// Returns the length of the first complete telegram, or 0 if there is none. Bytes in front of it
// are removed on the way, so afterwards m_receiveStart points at its first byte, and
// processInputData() relies on that.
UINT32 TavirDevice::findFrameInReceiveBuffer()
{
    if (m_protocol != MaVo_A) {
        return 0;
    }
    const UINT32 pending = m_numberOfBytesInReceiveBuffer.load();
    if (pending == 0) {
        return 0;
    }
    const MaVoFrameSearch found =
        mavoa::findFrame(std::span<const UINT8>(m_receiveBuffer.get() + m_receiveStart, pending), m_maxTelegramLength);
    switch (found.status) {
    case MaVoFrameStatus::Frame:
        removeFrontFrame(static_cast<UINT32>(found.start));
        return static_cast<UINT32>(found.length);
    // The beginning of a telegram is kept for the next chunk to complete. What stands in front of
    // it cannot become part of a telegram any more and is removed now, which makes room.
    case MaVoFrameStatus::NeedMore:
        removeFrontFrame(static_cast<UINT32>(found.start));
        return 0;
    // Everything pending is dropped, because a telegram above the limit could not be stored as an
    // answer either. The number in the trace counts from the start of that telegram and leaves out
    // the bytes in front of it.
    case MaVoFrameStatus::TooLong:
        TAVIR_TRACE(TLWarning) << "Dropped " << pending - found.start
                               << " received bytes of a telegram that is longer than " << m_maxTelegramLength
                               << " bytes." << std::endl;
        removeFrontFrame(pending);
        return 0;
    default:
        removeFrontFrame(pending);
        return 0;
    }
}

// Consumes bytes without copying: with a start of 0 and 300 pending, a length of 120 gives a start
// of 120 and 180 pending. Once nothing is left, the start returns to 0, so the next chunk has the
// whole buffer before it. A length above the fill level is cut down to it and empties the buffer,
// which keeps the unsigned subtraction from wrapping.
void TavirDevice::removeFrontFrame(UINT32 length)
{
    const UINT32 pending = m_numberOfBytesInReceiveBuffer.load();
    length = std::min(length, pending);
    if (length == pending) {
        m_receiveStart = 0;
        m_numberOfBytesInReceiveBuffer.store(0);
        return;
    }
    m_receiveStart += length;
    m_numberOfBytesInReceiveBuffer.store(pending - length);
}

// The telegram is removed after routing, also when its decoding has thrown; otherwise a malformed
// telegram would be found again and again. The order matters, since the decoders read straight
// from the receive buffer and `frame` must not be used after the removal.
void TavirDevice::processInputData(UINT32 frameLength)
{
    UINT8* frame = getReceivedFrame();
    try {
        routeFrame(frame, frameLength);
    } catch (const std::exception& e) {
        TAVIR_TRACE(TLWarning) << "Dropped a telegram of " << frameLength << " bytes that could not be decoded: "
                               << e.what() << std::endl;
    }
    removeFrontFrame(frameLength);
}

void TavirDevice::routeFrame(UINT8* frame, UINT32 length)
{
    // The shortest telegram that can be routed has 5 bytes: STX, 's', two code letters and ETX.
    // The upper limit is what keeps copyToAnswerSlot() within the answer buffer, as that method
    // does not check the length itself.
    if (length < 5 || frame[1] != 's' || length > m_maxTelegramLength) {
        TAVIR_TRACE(TLDebug) << "Dropped a telegram of " << length << " bytes that cannot be routed." << std::endl;
        return;
    }
    const UINT32 frameLength = length;
    const std::string_view code(reinterpret_cast<const char*>(frame + 2), 2);
    if (code == "SN") {
        // The name of an event starts at offset 5, behind STX, 's', the two code letters and a
        // blank. For "sSN LFErec" the key is "LF". A telegram of 8 bytes or less gets an empty
        // key, which matches none of the cases below.
        const std::string_view key =
            length > 8 ? std::string_view(reinterpret_cast<const char*>(frame + 5), 2) : std::string_view();
        if (key == "OP") {
            // The temperature only updates the device's state, which later
            // sensor states carry: kept also while nothing is published.
            readAndDecodeTemperature(frame, frameLength);
            return;
        }
        if (isStoppedOnPurpose() && !isRunning() && !isKeptAfterStop(key)) {
            traceDroppedEvents();
            return;
        }
        // Admitted once: whatever the event gives (a scan and the sensor
        // state that describes it) goes out together, or none of it.
        const DevicePublisher::Batch batch(getPublisher());
        if (!batch.isAdmitted()) {
            // A peer that sends events while the device's start gate is
            // closed: nothing of it is decoded or reaches the bus.
            traceDroppedEvents();
            return;
        }
        // An event was admitted, so the interruption is over; the next one is to be reported
        // again.
        m_droppedEventsTraced.store(false);
        if (length <= 8) {
            TAVIR_TRACE(TLWarning) << "Received a very short (and unknown) event! Frame length is " << length
                                   << " bytes." << std::endl;
            return;
        }
        if (key == "LM") {
            // The same scan object serves for one scan event after the other. It is cleared first,
            // so that points of the previous scan cannot show up when the decoding gives up early.
            m_scanBuffer.clear();
            readAndDecodeScan(frame, frameLength, m_scanBuffer);
            const UINT8 deviceId = getDeviceID();
            // A rejected telegram leaves a cleared scan (identifier 0, no
            // scanner information); a device of identifier 0 does not
            // publish it either.
            const bool rejected = deviceId == 0 && m_scanBuffer.getScannerInfos().empty();
            if (!rejected && m_scanBuffer.getDeviceID() == deviceId) {
                getSerializer().notifyMessageHandlers(m_scanBuffer, deviceId);
            }
        } else if (key == "LF") {
            const UINT8 deviceId = getDeviceID();
            EvalCaseResults results(deviceId);
            // A decoding error leaves this branch as an exception before the notification, so a
            // telegram that breaks off in the middle does not lead to partly filled results on the
            // bus.
            readAndDecodeEvalCaseResults(frame, frameLength, results);
            getSerializer().notifyMessageHandlers(results, deviceId);
        } else if (key == "DL") {
            readAndDecodeRowDist(frame, frameLength);
        } else if (key == "OT") {
            readAndDecodeObjects(frame, frameLength);
        } else {
            TAVIR_TRACE(TLWarning) << "Received an unknown event! Short name is: " << key << "." << std::endl;
        }
        return;
    }
    if (code == "{ ") {
        if (m_beVerbose) {
            TAVIR_TRACE(TLDebug) << "Subaddress detected, checking content..." << std::endl;
        }
        const std::string_view text = mavoa::getTelegramText(std::span<const UINT8>(frame, length));
        mavoa::TokenCursor cursor(text);
        std::string_view answerCode;
        std::string_view name;
        if (cursor.hasToken()) {
            answerCode = cursor.next();
        }
        if (cursor.hasToken()) {
            name = cursor.next();
        }
        if ((answerCode == "AN" || answerCode == "MA") &&
            (name == "mFTcollectraw" || name == "mFSOpFile" || name == "mFSRdFile" || name == "mFSDelFile")) {
            // The data of these answers goes into a scan object of its own, so m_scanBuffer keeps
            // the last scan event. Nothing is published here, and the telegram does not reach the
            // answer slot.
            m_scratchScan.clear();
            readAndDecodeScan(frame, frameLength, m_scratchScan);
            return;
        }
    }
    copyToAnswerSlot(frame, length);
}

// Gives one warning per interruption instead of one per event. exchange() sets the flag and
// returns its old value in a single step, so the first caller traces and later ones return. The
// flag is cleared by init() and by the first event that is admitted again.
void TavirDevice::traceDroppedEvents()
{
    if (m_droppedEventsTraced.exchange(true)) {
        return;
    }
    if (isStoppedOnPurpose()) {
        TAVIR_TRACE(TLWarning) << "Dropping the events of " << getLongName()
                               << " that its stop has ended, until it runs again." << std::endl;
    } else {
        TAVIR_TRACE(TLWarning) << "Dropping the events of " << getLongName() << " until its start has succeeded."
                               << std::endl;
    }
}

// The slot holds one telegram, and a newer one replaces an answer that nobody has taken yet. The
// caller must have checked that `length` fits the buffer. The receive mutex is taken before the
// slot mutex; code that needs both has to keep this order, or two threads could block each other.
void TavirDevice::copyToAnswerSlot(const UINT8* frame, UINT32 length)
{
    std::lock_guard<std::mutex> receiveLock(m_receiveBufferMutex);
    std::lock_guard<std::mutex> slotLock(m_responseBufferMutex);
    std::memcpy(m_responseBuffer.get(), frame, length);
    m_numberOfBytesInResponseBuffer = length;
}

// A length of 0 is the mark of an empty slot; the old bytes stay in the buffer but are not read
// any more.
void TavirDevice::emptyAnswerSlot()
{
    std::lock_guard<std::mutex> lock(m_responseBufferMutex);
    m_numberOfBytesInResponseBuffer = 0;
}

// --- Sending

std::string TavirDevice::describeSentFrame(std::string_view frame)
{
    std::string text;
    text.reserve(frame.size() + 8);
    for (const char c : frame) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside the printable ASCII range appear as two hex digits in angle brackets, so
        // STX shows as <02> and ETX as <03>, and control characters cannot disturb the trace
        // output.
        if (byte < 0x20 || byte >= 0x7F) {
            static const char* const kHexDigits = "0123456789ABCDEF";
            text += '<';
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 0x0F];
            text += '>';
        } else {
            text += c;
        }
    }
    // "MN SetAccessMode <level> <code>": the code never shows.
    const std::string_view method = " SetAccessMode ";
    std::size_t pos = text.find(method);
    if (pos != std::string::npos) {
        pos += method.size();
        const std::size_t level = text.find(' ', pos);
        if (level != std::string::npos) {
            // The search runs on the text that is already escaped, so the code ends at a blank or
            // at the '<' of the escaped ETX. "SetAccessMode 3 12AB<03>" becomes "SetAccessMode 3
            // ********<03>". A text that ends right behind the code is masked up to its end.
            std::size_t end = text.find_first_of(" <", level + 1);
            if (end == std::string::npos) {
                end = text.size();
            }
            text.replace(level + 1, end - level - 1, kTavirMask);
        }
    }
    return text;
}

bool TavirDevice::sendCommandBuffer(const UINT8* command, UINT16 length)
{
    if (m_protocol != MaVo_A) {
        TAVIR_TRACE(TLError) << "sendCommandBuffer: only MaVo-A telegrams are supported - nothing sent." << std::endl;
        return false;
    }
    std::array<UINT8, kSendBufferSize> frame{};
    std::size_t size = 0;
    bool sent = false;
    std::string dump;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        const std::size_t prefix = m_hubSubaddress.size();
        // Both limits count: the command text must stay below kMaxCommandLength, and the whole
        // frame with the subaddress must fit the local array. The test comes before the copying,
        // so the memcpy calls below cannot run over the end of `frame`.
        if (command == nullptr || length >= kMaxCommandLength || prefix + length + 3 > kSendBufferSize) {
            // Outside the lock below: traced after it is released.
            size = 0;
        } else {
            frame[0] = mavoa::kSTX;
            frame[1] = 's';
            std::memcpy(frame.data() + 2, m_hubSubaddress.data(), prefix);
            std::memcpy(frame.data() + 2 + prefix, command, length);
            // STX, 's' and ETX add three bytes to the subaddress and the command. "RN DeviceIdent"
            // has 14 characters and, without a subaddress, makes a frame of 17 bytes with ETX at
            // index 16.
            size = prefix + length + 3;
            frame[size - 1] = mavoa::kETX;
            // An answer that arrived before this request is not its answer.
            if (!onReaderThread()) {
                // A telegram sent from the reader thread leaves the slot alone: its sender cannot
                // wait for an answer, and the slot may hold the one another thread is just waiting
                // for.
                emptyAnswerSlot();
            }
            // Bounded as the wait for an answer is: a peer that takes
            // nothing holds neither this sender nor the ones behind it.
            sent = m_tcp.write(frame.data(), static_cast<UINT32>(size),
                               boost::posix_time::milliseconds(static_cast<INT64>(std::max(getAnswerWait(), kDefaultWait))));
        }
    }
    // A size of 0 can only mean a refused command, since a framed one has at least its three
    // framing bytes. A write that failed is not reported here but through the returned `sent`.
    if (size == 0) {
        TAVIR_TRACE(TLError) << "sendCommandBuffer: a command of " << length
                             << " bytes does not fit a telegram of " << kSendBufferSize << " bytes (at most "
                             << kMaxCommandLength - 1 << " bytes of command text) - nothing sent." << std::endl;
        return false;
    }
    if (m_beVerbose) {
        dump = describeSentFrame(std::string_view(reinterpret_cast<const char*>(frame.data()), size));
        TAVIR_TRACE(TLDebug) << "SendCommand after Framing with 2/3: " << dump << std::endl;
    }
    return sent;
}

// Stops a spoiled command before it is framed. A text that overflowed lacks a field and may still
// have got later ones, and a framing byte inside it would end the telegram early; in both cases
// the scanner would read a different command.
bool TavirDevice::sendComposed(TavirCommandText& command)
{
    if (!command.isValid()) {
        // The first two tokens name the command; the fields may be secret.
        mavoa::TokenCursor cursor(command.text());
        std::string what;
        for (int i = 0; i < 2 && cursor.hasToken(); ++i) {
            what += (i ? " " : "") + std::string(cursor.next());
        }
        TAVIR_TRACE(TLError) << "Refused to send the command " << what << ": "
                             << (command.isTooLong() ? "it is too long for a telegram" : "it holds a framing byte")
                             << "." << std::endl;
        return false;
    }
    return sendCommandBuffer(command.data(), static_cast<UINT16>(command.size()));
}

// Sends first and waits afterwards. The sending empties the answer slot, so the wait does not see
// what had arrived before. If nothing could be sent, the method returns at once instead of waiting
// out its time.
bool TavirDevice::request(TavirCommandText& command, TavirCommand answer, const std::string& name, UINT32 timeout)
{
    if (!sendComposed(command)) {
        return false;
    }
    return receiveAnswer(answer, name, timeout);
}

// --- Waiting

TavirCommand TavirDevice::mavoA_decodeCommand(mavoa::TokenCursor* text)
{
    return stringToTavirCommand(text->next());
}

// Takes telegrams out of the answer slot until the awaited one has come. `timeout` counts passes,
// not milliseconds: an empty slot costs one pass with a sleep of at least 1 ms, a telegram of
// another kind costs one pass without a sleep. Unexpected telegrams are traced and discarded,
// while an error answer or a malformed one ends the wait with false. One request at a time must be
// waiting, since a second one would take away and discard the answer of the first.
bool TavirDevice::receiveAnswer(TavirCommand command, const std::string& name, UINT32 timeout)
{
    if (m_protocol != MaVo_A) {
        TAVIR_TRACE(TLError) << "receiveAnswer: only MaVo-A telegrams are supported." << std::endl;
        return false;
    }
    if (onReaderThread()) {
        TAVIR_TRACE(TLError) << "receiveAnswer for " << name
                             << " refused on the receive path: no answer could arrive meanwhile." << std::endl;
        return false;
    }
    // A timeout of 0 still gets one look at the slot.
    if (timeout == 0) {
        timeout = 1;
    }
    std::string text;
    for (UINT32 poll = 0; poll < timeout; ++poll) {
        UINT32 length = 0;
        {
            std::lock_guard<std::mutex> lock(m_responseBufferMutex);
            length = m_numberOfBytesInResponseBuffer;
            if (length > 0) {
                // The text is copied and the slot released under the same lock. The decoding below
                // can then take its time while the reader thread is free to park the next
                // telegram.
                text.assign(mavoa::getTelegramText(std::span<const UINT8>(m_responseBuffer.get(), length)));
                m_numberOfBytesInResponseBuffer = 0;
            }
        }
        if (length == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (m_beVerbose) {
            TAVIR_TRACE(TLNote) << "Response received (len= " << length << " bytes)." << std::endl;
            TAVIR_TRACE(TLNote) << "Recv'd answer buffer content: " << text << std::endl;
        }
        std::string receivedCode;
        std::string receivedName;
        try {
            mavoa::TokenCursor cursor(text);
            if (cursor.hasToken()) {
                receivedCode = std::string(cursor.next());
                const TavirCommand received = stringToTavirCommand(receivedCode);
                // An error answer holds a number but no name, so it is taken as the reply to the
                // request that is waiting now and ends the wait. For names that begin with "field"
                // or "LFEpec" the trace line is left out, but the result is false just the same.
                if (received == TAVIR_FA) {
                    const UINT16 error = readTavirField(cursor, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT16(c); });
                    if (!startsWith(name, "field") && !startsWith(name, "LFEpec")) {
                        TAVIR_TRACE(TLNote) << "Error answer received: " << tavirErrorCodeToString(error)
                                            << " (code=" << error << ") while waiting for " << name << "."
                                            << std::endl;
                    }
                    return false;
                }
                if (cursor.hasToken()) {
                    receivedName = std::string(cursor.next());
                }
                if (received == TAVIR_WA) {
                    // A write acknowledgement names the variable it answers.
                    if (receivedName == name || (receivedName.empty() && command == TAVIR_WA)) {
                        return true;
                    }
                } else if (received == command && receivedName == name) {
                    bool result = false;
                    // The return value tells whether the answer was recognised, `result` whether
                    // it means success. Both decoders get the same cursor, so processCommand()
                    // must not have consumed tokens when it returns false. If neither recognises
                    // the answer, it counts as unexpected and the wait goes on.
                    if (processCommand(command, &cursor, name, result)) {
                        return result;
                    }
                    if (decodeOwnAnswer(command, name, &cursor, result)) {
                        return result;
                    }
                }
            }
        } catch (const std::exception& e) {
            TAVIR_TRACE(TLError) << "Malformed answer while waiting for " << name << ": " << e.what() << std::endl;
            return false;
        }
        TAVIR_TRACE(TLDebug) << "Recv'd unexpected Message: " << receivedCode << " with Name: " << receivedName
                             << "\nExpected: " << TavirCommandToString(command) << ", " << name << std::endl;
    }
    return false;
}

// Recognises the answers this class can decode itself by their code and name. The decoders store
// what they read in members, and `result` is derived from those members afterwards. A false return
// leaves `result` and the cursor untouched.
bool TavirDevice::decodeOwnAnswer(TavirCommand command, const std::string& name, mavoa::TokenCursor* rest,
                                  bool& result)
{
    if (command == TAVIR_RA && name == VARIABLENAME_DEVICEIDENT) {
        mavoA_decodeScannerTypeAndVersion(rest);
        // An answer that is well formed but gives an empty type name counts as a failure, and with
        // it init() fails.
        result = !m_scannerName.empty();
        return true;
    }
    if (command == TAVIR_RA && name == VARIABLENAME_SERIALNUMBER) {
        mavoA_decodeSerialNumber(rest);
        result = !m_serialNumber.empty();
        return true;
    }
    if (command != TAVIR_AN) {
        return false;
    }
    if (name == METHODNAME_LOGIN) {
        mavoA_decodeAccessMode(rest);
        result = m_isLoggedIn;
        return true;
    }
    if (name == METHODNAME_LOGOUT) {
        mavoA_decodeLogout(rest);
        // A refused logout leaves m_isLoggedIn as it was, so the result tells whether this object
        // now counts as logged out rather than what the single answer said.
        result = !m_isLoggedIn;
        return true;
    }
    if (name == METHODNAME_EEWRITEALL) {
        mavoA_decodeEewriteall(rest);
        result = m_eepromWritten;
        return true;
    }
    if (name == METHODNAME_REBOOT) {
        mavoA_decodeReboot(rest);
        result = m_rebootAcknowledged;
        return true;
    }
    return false;
}

// --- Answer decoders

void TavirDevice::mavoA_decodeScannerTypeAndVersion(mavoa::TokenCursor* rest)
{
    // The answer holds two texts, each with its length in front. They are taken by that length and
    // not as tokens, so they may contain blanks: in "6 TVR 10 5 V1.20" the name is "TVR 10" and
    // the version "V1.20". The members are set after both texts have been read, so an answer that
    // fails to decode does not leave a new name beside an old version.
    const UINT16 nameLength = readTavirField(*rest, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT16(c); });
    const std::string name(rest->take(nameLength));
    const UINT16 versionLength = readTavirField(*rest, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT16(c); });
    const std::string version(rest->take(versionLength));
    m_scannerName = name;
    m_scannerVersion = version;
}

void TavirDevice::mavoA_decodeSerialNumber(mavoa::TokenCursor* rest)
{
    TAVIR_TRACE(TLDebug) << "TavirDevice::mavoA_decodeSerialNumber: Answer string is " << rest->rest() << "."
                         << std::endl;
    const UINT16 length = readTavirField(*rest, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT16(c); });
    TAVIR_TRACE(TLDebug) << "TavirDevice::mavoA_decodeSerialNumber: Length is " << length
                         << ", rest of answer string is " << rest->rest() << "." << std::endl;
    m_serialNumber = std::string(rest->take(length));
    TAVIR_TRACE(TLNote) << "TavirDevice::mavoA_decodeSerialNumber: Serial number is " << m_serialNumber << "."
                        << std::endl;
}

void TavirDevice::mavoA_decodeAccessMode(mavoa::TokenCursor* rest)
{
    // The field replaces the login state in both directions: a refused login also ends the login
    // that was noted before.
    m_isLoggedIn = readTavirField(*rest, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT8(c); }) != 0;
}

void TavirDevice::mavoA_decodeLogout(mavoa::TokenCursor* rest)
{
    // Zero means that the scanner did not carry out the logout; the noted login state is then
    // kept.
    if (readTavirField(*rest, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT8(c); }) != 0) {
        m_isLoggedIn = false;
    }
}

void TavirDevice::mavoA_decodeEewriteall(mavoa::TokenCursor* rest)
{
    m_eepromWritten = readTavirField(*rest, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT8(c); }) != 0;
}

void TavirDevice::mavoA_decodeReboot(mavoa::TokenCursor*)
{
    // The arrival of the answer is all that counts; its fields are not read.
    m_rebootAcknowledged = true;
}

bool TavirDevice::mavoA_decodeEventAnswer(mavoa::TokenCursor* rest)
{
    return readTavirField(*rest, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT8(c); }) != 0;
}

// --- Actions

bool TavirDevice::action_login(INT8 userLevel, UINT32 password)
{
    if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << "Trying to log in." << std::endl;
    }
    // The capacity is one below kMaxCommandLength because sendCommandBuffer() refuses a length
    // that reaches it. A command that is too long is thus noticed while it is composed, and
    // sendComposed() can name it in the trace.
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("MN").field(METHODNAME_LOGIN).i8(userLevel).u32(password);
    if (!sendComposed(command)) {
        return false;
    }
    if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << "Waiting for scanner reply to login." << std::endl;
    }
    // The answer awaited for a method call is its result, AN. An MA, which merely says that the
    // call was accepted, is passed over by receiveAnswer() as unexpected and costs one pass.
    const bool ok = receiveAnswer(TAVIR_AN, METHODNAME_LOGIN, getAnswerWait());
    if (ok && m_beVerbose) {
        TAVIR_TRACE(TLNote) << "Login was successful." << std::endl;
    }
    return ok;
}

// Without a configured code nothing is sent, and the login state stays as it is.
bool TavirDevice::action_loginWithLevel(INT8 userLevel)
{
    const std::optional<UINT32> code = getAccessCode(userLevel);
    if (!code) {
        TAVIR_TRACE(TLError) << "No access code is configured for user level " << static_cast<int>(userLevel)
                             << " of " << getLongName() << "." << std::endl;
        return false;
    }
    return action_login(userLevel, *code);
}

bool TavirDevice::action_logout()
{
    TavirCommandText command(kMaxCommandLength - 1);
    // The command ends with a blank although no parameter follows. field() puts blanks in front of
    // a field only, so this one has to be appended explicitly.
    command.field("MN").field(METHODNAME_LOGOUT).append(" ");
    const bool ok = request(command, TAVIR_AN, METHODNAME_LOGOUT, getAnswerWait());
    if (ok && m_beVerbose) {
        TAVIR_TRACE(TLNote) << "Logout was successful." << std::endl;
    }
    return ok;
}

bool TavirDevice::action_getScannerTypeAndVersion()
{
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("RN").field(VARIABLENAME_DEVICEIDENT);
    if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << "Sending command " << VARIABLENAME_DEVICEIDENT << " (" << command.size()
                            << " bytes)." << std::endl;
    }
    bool ok = sendComposed(command);
    if (ok) {
        if (m_beVerbose) {
            TAVIR_TRACE(TLNote) << "Waiting for answer to " << VARIABLENAME_DEVICEIDENT << " command." << std::endl;
        }
        // Success also fills m_scannerName and m_scannerVersion, by way of decodeOwnAnswer(), so
        // the trace below can already show them.
        ok = receiveAnswer(TAVIR_RA, VARIABLENAME_DEVICEIDENT, getAnswerWait());
    }
    if (ok) {
        if (m_beVerbose) {
            TAVIR_TRACE(TLNote) << "Connection established to scanner " << m_scannerName << " with version "
                                << m_scannerVersion << std::endl;
        }
    } else {
        TAVIR_TRACE(TLError) << "Failed to read answer for scanner type and version in device " << getLongName()
                             << ", init() is unsuccessful." << std::endl;
    }
    return ok;
}

bool TavirDevice::action_getSerialNumber()
{
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("RN").field(VARIABLENAME_SERIALNUMBER);
    const bool ok = request(command, TAVIR_RA, VARIABLENAME_SERIALNUMBER, getAnswerWait());
    if (!ok) {
        TAVIR_TRACE(TLNote) << "TavirDevice::action_getSerialNumber: Error reading data." << std::endl;
    }
    return ok;
}

// Logs in anew for each setting and does not consult m_isLoggedIn. There is no logout afterwards,
// so the scanner session keeps this level when the setter returns.
bool TavirDevice::loginAuthorizedClientForSetter()
{
    if (!action_loginWithLevel(TavirAccessCodes::kLevelAuthorizedClient)) {
        TAVIR_TRACE(TLError) << "Failed to log in as AuthorizedClient." << std::endl;
        return false;
    }
    return true;
}

// The common end of the time synchronisation setters. They check their value and compose the
// command beforehand, so an invalid parameter causes no traffic at all, not even a login. The
// login is a complete request with its own answer and must be finished before the command goes
// out, because both use the same answer slot.
bool TavirDevice::writeVariable(const std::string& variable, TavirCommandText& command)
{
    if (!loginAuthorizedClientForSetter()) {
        return false;
    }
    // The table of command codes gives WA for WN, and receiveAnswer() accepts that acknowledgement
    // without any decoder.
    const bool ok = request(command, getAnswerToTavirCommand(TAVIR_WN), variable, getAnswerWait());
    if (!ok) {
        TAVIR_TRACE(TLError) << "Failed to receive answer." << std::endl;
    } else if (m_beVerbose) {
        TAVIR_TRACE(TLDebug) << "ACK'd: " << variable << std::endl;
    }
    return ok;
}

bool TavirDevice::action_setTimeSyncRole()
{
    const std::string role = getLocked(m_timeSyncRole);
    UINT8 value = 0;
    // The texts must match exactly, including upper and lower case: "Client" sends the value 1,
    // while "client" is refused before anything is sent.
    if (role == "None") {
        value = 0;
    } else if (role == "Client") {
        value = 1;
    } else if (role == "Server") {
        value = 2;
    } else {
        TAVIR_TRACE(TLError) << "Invalid time synchronization role: " << role
                             << ". Must be 'None', 'Client', or 'Server'!" << std::endl;
        return false;
    }
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("WN").field("TSCRole").u8(value);
    return writeVariable("TSCRole", command);
}

bool TavirDevice::action_setTimeSyncInterface()
{
    const std::string interfaceName = getLocked(m_timeSyncInterface);
    UINT8 value = 0;
    if (interfaceName == "Ethernet") {
        value = 0;
    } else if (interfaceName == "CAN") {
        value = 1;
    } else {
        TAVIR_TRACE(TLError) << "Invalid time synchronization interface: " << interfaceName
                             << ". Must be 'Ethernet' or 'CAN'!" << std::endl;
        return false;
    }
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("WN").field("TSCTCInterface").u8(value);
    return writeVariable("TSCTCInterface", command);
}

bool TavirDevice::action_setTimeSyncTimeServerIPAddress()
{
    const boost::asio::ip::address server = getLocked(m_timeSyncTimeServerIPAddress);
    // to_v4() throws for an IPv6 address, so the kind of address has to be checked before the
    // octets are taken.
    if (!server.is_v4()) {
        TAVIR_TRACE(TLError) << "Invalid time server address: " << server.to_string()
                             << ". Must be an IPv4 address!" << std::endl;
        return false;
    }
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("WN").field("TSCTCSrvAddr");
    for (const UINT8 octet : server.to_v4().to_bytes()) {
        command.field("+" + std::to_string(octet));
    }
    return writeVariable("TSCTCSrvAddr", command);
}

bool TavirDevice::action_setTimeSyncUpdateTime()
{
    const UINT32 seconds = getLocked(m_timeSyncUpdateTime);
    if (seconds < 1 || seconds > 3600) {
        TAVIR_TRACE(TLError) << "Invalid range for NTP update interval: " << seconds << ". Must be between 1-3600!"
                             << std::endl;
        return false;
    }
    TavirCommandText command(kMaxCommandLength - 1);
    // The number goes out in hexadecimal: an interval of 600 seconds is sent as "258".
    command.field("WN").field("TSCTCupdatetime").u32(seconds);
    return writeVariable("TSCTCupdatetime", command);
}

bool TavirDevice::action_setTimeSyncTimeZone()
{
    const std::string zone = getLocked(m_timeSyncTimeZone);
    // The whole text has to match a row of the table: "GMT+01:00" gives code 13, while "GMT+1:00"
    // is refused.
    const auto it = std::find_if(kTavirTimeZones.begin(), kTavirTimeZones.end(),
                                 [&zone](const TavirZone& z) { return zone == z.text; });
    if (it == kTavirTimeZones.end()) {
        TAVIR_TRACE(TLError) << "Invalid time synchronization time zone: " << zone
                             << ". Must be in the pattern 'GMT-0x:00', 'GMT', or 'GMT+0x:00', where x is in the "
                                "range of 1-12!"
                             << std::endl;
        return false;
    }
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("WN").field("TSCTCtimezone").u8(it->code);
    return writeVariable("TSCTCtimezone", command);
}

bool TavirDevice::action_setNewIp(const std::string& ipAddress)
{
    boost::system::error_code ec;
    // The overload with an error code reports a bad text through `ec` instead of throwing, so
    // malformed input ends in a plain false.
    const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(ipAddress, ec);
    if (ec) {
        // The text comes from outside: shown only as far as it is printable.
        TAVIR_TRACE(TLError) << "Refused to set the scanner's IP address to \""
                             << describeSentFrame(std::string_view(ipAddress).substr(0, 64))
                             << "\": not a dotted IPv4 address." << std::endl;
        return false;
    }
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("WN").field(VARIABLENAME_SETIPADDRESS);
    for (const UINT8 octet : address.to_bytes()) {
        command.field("+" + std::to_string(octet));
    }
    // Unlike writeVariable(), this sends no login first; the command runs with whatever access
    // level the session has at that moment. The configured address in m_ipAddress is not changed
    // either, so a later init() still connects to the old one unless the parameter is set as well.
    const bool ok = request(command, TAVIR_WA, VARIABLENAME_SETIPADDRESS, getAnswerWait());
    if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << (ok ? "Setting of IP address was successful." : "Failed to set IP address.")
                            << std::endl;
    }
    return ok;
}

bool TavirDevice::action_saveToEeprom()
{
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("MN").field(METHODNAME_EEWRITEALL).append(" ");
    // Uses a wait of its own, kEepromWait, so a change to the general answer wait does not affect
    // this request.
    const bool ok = request(command, TAVIR_AN, METHODNAME_EEWRITEALL, kEepromWait);
    if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << (ok ? "Writing to EEPROM was successful." : "Failed to write to EEPROM.") << std::endl;
    }
    return ok;
}

bool TavirDevice::action_reboot()
{
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("MN").field(METHODNAME_REBOOT).append(" ");
    // Success means that the scanner has acknowledged the command. The restart itself is not
    // awaited, and the connection is not closed here.
    const bool ok = request(command, TAVIR_AN, METHODNAME_REBOOT, getAnswerWait());
    if (m_beVerbose) {
        if (ok) {
            TAVIR_TRACE(TLNote) << "Reboot command was successful." << std::endl;
        } else {
            TAVIR_TRACE(TLError) << "Failed to execute reboot command." << std::endl;
        }
    }
    return ok;
}

bool TavirDevice::action_subscribeEvent(const std::string& eventName)
{
    TavirCommandText command(kMaxCommandLength - 1);
    command.field("EN").field(eventName).u8(1);
    // decodeOwnAnswer() does not handle EA, so processCommand() has to recognise this answer and
    // set the result. If it does not, the answer is discarded as unexpected, the wait runs to its
    // end and the subscription is reported as failed.
    const bool ok = request(command, TAVIR_EA, eventName, getAnswerWait());
    if (ok) {
        if (m_beVerbose) {
            TAVIR_TRACE(TLNote) << "Subscription to " << eventName << " events was successful." << std::endl;
        }
    } else {
        TAVIR_TRACE(TLError) << "Could not subscribe to " << eventName << " event." << std::endl;
    }
    return ok;
}

bool TavirDevice::action_unsubscribeEvent(const std::string& eventName)
{
    TavirCommandText command(kMaxCommandLength - 1);
    // The flag 0 is what turns the registration into its removal; the command and the awaited
    // answer are the same as for a subscription, and processCommand() has to recognise the answer
    // here too.
    command.field("EN").field(eventName).u8(0);
    const bool ok = request(command, TAVIR_EA, eventName, getAnswerWait());
    if (ok) {
        if (m_beVerbose) {
            TAVIR_TRACE(TLNote) << "Un-Subscription to scan events was successful." << std::endl;
        }
    } else {
        TAVIR_TRACE(TLError) << "Could not un-subscribe to scan events." << std::endl;
    }
    return ok;
}

UINT32 TavirDevice::getFwVersionAsInt(const std::string& version)
{
    // Expects 'V', one character, a point and at least two more characters; other forms give 0.
    // "V1.20" is long enough, "V1.2" is not, and in "V10.2" the point is in the wrong place.
    if (version.size() <= 4 || version[0] != 'V' || version[2] != '.') {
        return 0;
    }
    std::string_view digits = std::string_view(version).substr(1, 4);
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    double value = 0.0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Characters behind the number are tolerated: "1.2 " is read as 1.2. The negated comparison
    // would also catch a value that is not a number, for which `value < 0.0` would be false.
    if (r.ec != std::errc() || r.ptr == digits.data() || !(value >= 0.0) || value > 1e6) {
        return 0;
    }
    // Half a unit is added before the cut to an integer, because hundredths are mostly not exact
    // in binary: 1.15 * 100 lies just below 115 and would otherwise become 114. "V1.15" gives 115
    // and "V1.20" gives 120.
    return static_cast<UINT32>(value * 100.0 + 0.5);
}

double TavirDevice::makeAngleValid(double angle)
{
    return normalizeRadians(angle);
}

std::string TavirDevice::tavirErrorCodeToString(UINT16 code)
{
    if (code < kTavirErrorNames.size()) {
        return kTavirErrorNames[code];
    }
    // This code lies far outside the name table and is therefore treated separately. Any other
    // number beyond the table gets a general text, which is why receiveAnswer() prints the number
    // next to it.
    if (code == 0x7FFF) {
        return "Tavir_Error_Unknown";
    }
    return "(unknown error code)";
}

// --- Default decoders (reader thread)

void TavirDevice::readAndDecodeEvalCaseResults(UINT8* frame, UINT32 length, EvalCaseResults& results)
{
    const std::string_view text = mavoa::getTelegramText(std::span<const UINT8>(frame, length));
    mavoa::TokenCursor cursor(text);
    const std::string code = cursor.hasToken() ? std::string(cursor.next()) : std::string();
    const std::string name = cursor.hasToken() ? std::string(cursor.next()) : std::string();
    if (code != "SN" || name != EVENTNAME_SUBSCRIBE_EVALCASES) {
        TAVIR_TRACE(TLWarning) << "Parser was asked to decode data that is not eval case data - ignoring this data."
                               << std::endl;
        return;
    }
    if (m_beVerbose) {
        TAVIR_TRACE(TLNote) << "Decoding eval case data." << std::endl;
    }
    const INT32 count = readTavirField(cursor, [](mavoa::TokenCursor* c) { return mavoa::decodeINT32(c); });
    const std::size_t tokensLeft = cursor.countTokens();
    // The count comes from the peer and is checked before the loop starts. A case takes at least
    // 12 tokens: nine values up to the infringement count, then one flag each for name, comment
    // and time. With 30 tokens left, 30 / 12 allows 2 cases, and an announced 3 is rejected.
    // Dividing the tokens instead of multiplying the count cannot overflow.
    if (count < 0 || static_cast<std::size_t>(count) > tokensLeft / kTavirTokensPerCase) {
        throw std::out_of_range("LFErec announces " + std::to_string(count) + " evaluation cases, but only " +
                                std::to_string(tokensLeft) + " fields follow");
    }
    // The cases are collected in a local object first. If a later one turns out to be malformed,
    // the exception leaves both `results` and the stored results of the last good event untouched.
    EvalCaseResults decoded(results.getDeviceID());
    auto u8 = [&cursor] { return readTavirField(cursor, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT8(c); }); };
    auto u16 = [&cursor] { return readTavirField(cursor, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT16(c); }); };
    auto u32 = [&cursor] { return readTavirField(cursor, [](mavoa::TokenCursor* c) { return mavoa::decodeUINT32(c); }); };
    auto i32 = [&cursor] { return readTavirField(cursor, [](mavoa::TokenCursor* c) { return mavoa::decodeINT32(c); }); };
    auto real = [&cursor] { return readTavirField(cursor, [](mavoa::TokenCursor* c) { return mavoa::decodeReal(c); }); };
    // Each call takes the next token, so the order of the statements is the order of the fields in
    // the telegram. Moving or leaving out a read would shift all the fields behind it.
    for (INT32 i = 0; i < count; ++i) {
        EvalCaseResult result;
        result.uiVersionNo = u16();
        result.usiNumber = u8();
        result.udiSysCount = u32();
        result.dDistScaleFactor = real();
        result.dDistScaleOffset = real();
        result.uiAngleScaleFactor = u32();
        result.iAngleScaleOffset = i32();
        result.eCaseResult = u8();
        tavirToken(cursor); // infringement count: infringements are not decoded
        // Zero means that no name is in the telegram. No token may be taken then, or the comment
        // flag would be swallowed as the name and the rest read one field too early.
        if (u32() != 0) {
            result.sCaseName = tavirToken(cursor);
        } else {
            result.sCaseName = "no name";
        }
        if (u32() != 0) {
            result.sComment = tavirToken(cursor);
        } else {
            result.sComment = "no comment";
        }
        // The time fields follow only if the flag is exactly 1; otherwise the time block keeps the
        // values it was constructed with.
        if (u32() == 1) {
            result.aTimeBlock.uiYear = u16();
            result.aTimeBlock.usiMonth = u8();
            result.aTimeBlock.usiDay = u8();
            result.aTimeBlock.usiHour = u8();
            result.aTimeBlock.usiMinute = u8();
            result.aTimeBlock.usiSec = u8();
            result.aTimeBlock.udiUsec = u32();
        }
        decoded.add(result);
    }
    // The cases are added to what `results` already holds. The object passed in by routeFrame() is
    // fresh, so there it contains just this event.
    for (const EvalCaseResult& result : decoded.getResults()) {
        results.add(result);
    }
    // The lock is taken after the decoding, so getEvalCaseResults() waits for the copy at most and
    // not for the parsing.
    std::lock_guard<std::mutex> lock(m_evalCaseMutex);
    m_evalCaseResults = results;
}

void TavirDevice::readAndDecodeTemperature(UINT8* frame, UINT32 length)
{
    const std::string_view text = mavoa::getTelegramText(std::span<const UINT8>(frame, length));
    mavoa::TokenCursor cursor(text);
    // The first two tokens are the command code and the event name; the value is the third. If one
    // of them is missing, the exception comes before the store, and the last known temperature
    // stays.
    tavirToken(cursor);
    tavirToken(cursor);
    m_temperature.store(readTavirField(cursor, [](mavoa::TokenCursor* c) { return mavoa::decodeINT32(c); }));
}

void TavirDevice::readAndDecodeRowDist(UINT8*, UINT32)
{
    // Row distance events are not decoded here. The flag limits the Error trace to the first
    // event, since these events may keep arriving, and it is not reset by init().
    if (!m_rowDistWarningShown) {
        m_rowDistWarningShown = true;
        TAVIR_TRACE(TLError) << "TavirDevice::readAndDecodeRowDist: RowDist event received, but no decode defined. "
                                "Ignoring these events!"
                             << std::endl;
    }
}

void TavirDevice::readAndDecodeObjects(UINT8*, UINT32)
{
    // Handled like the row distances, with a flag of its own, so each of the two kinds of event is
    // reported once.
    if (!m_objectsWarningShown) {
        m_objectsWarningShown = true;
        TAVIR_TRACE(TLError) << "TavirDevice::readAndDecodeObjects: Object list event received, but no decode "
                                "defined. Ignoring these events!"
                             << std::endl;
    }
}

#undef TAVIR_TRACE

} // namespace vard::research::devices
