/*
 * Drives a scanner over one TCP connection: it opens and closes the link, sends commands, keeps
 * the last status record and holds the configuration blocks. Apart from the reset, commands to the
 * connected scanner go through exchange, which lets a reply fill a copy of the status and stores
 * it under a mutex when needed. init has to succeed in opening the connection first; without one,
 * commands return false. A block is written to the scanner only after it was read or restored,
 * which a state list parallel to the block list records. Static probes use short-lived connections
 * of their own to find out a device's generation.
 */
#include "research/zel/UmboZEL.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamEndPoint.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/ConfigGeneral.hpp"
#include "research/zel/ConfigXml.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <boost/asio/ip/address.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace vard::research::zel {

namespace {
constexpr const char* kModuleVersion = "2.3.3";

const char* const kIPAddressDescription =
    "Network end-point where the scanner is located. The parameter can be an IP address, or IP address with "
    "appended port number such as 1.2.3.4:5678";

// Full precision, so that a value set as text reads back unchanged.
std::string zelFloatText(float value, const char* unit)
{
    char buffer[48];
    // Nine significant digits identify a float: 0.1f becomes "0.100000001 rad" and parses back to
    // the same bits. A text longer than the buffer would be cut, not written past its end.
    std::snprintf(buffer, sizeof(buffer), "%.9g %s", static_cast<double>(value), unit);
    return buffer;
}

// The remote manager's command 0, which tells it to end the connection.
class ZelProbeDisconnect : public Command
{
public:
    ZelProbeDisconnect() : Command(CmdZelReset, commandIDToString(CmdZelReset), "GetZELRevision") {}
    UINT32 getSerializedSize() const override { return 2; }
};

// This says something only about a record that a reply has filled, so probe asks it only after the
// command succeeded.
bool zelAllWordsZero(const GetStatusReply& status)
{
    for (std::size_t i = 0; i < GetStatusReply::kNumWords; ++i) {
        if (status.getWord(i) != 0) {
            return false;
        }
    }
    return true;
}
} // namespace

// --- VisibilityData ------------------------------------------------------------

void UmboZEL::VisibilityData::clear()
{
    echoCount.fill(0);
    pulseWidthSum.fill(0.0f);
}

// Counts and sums are added separately, so a mean formed later stays weighted: 2 echoes with sum 3
// plus 1 echo with sum 1.5 give 3 echoes with sum 4.5.
UmboZEL::VisibilityData& UmboZEL::VisibilityData::operator+=(const VisibilityData& other)
{
    for (std::size_t i = 0; i < 4; ++i) {
        echoCount[i] += other.echoCount[i];
        pulseWidthSum[i] += other.pulseWidthSum[i];
    }
    return *this;
}

// --- construction ------------------------------------------------------------------

UmboZEL::UmboZEL(const std::string& typeName, const std::string& objectName, DeviceContext& context)
    : Laserscanner(typeName, objectName, context.getSerializer()), m_timeOffsetFilter(0.005, 3000),
      m_status(objectName)
{
    // NaN stands for no value yet; resetScanCounters, which init calls first, replaces it with 0.
    m_visibilityPerLayer.fill(std::numeric_limits<float>::quiet_NaN());
    define<ParamEndPoint>("IPAddress", m_endpoint, kIPAddressDescription, "").setAccessLevel(Param::Maintainer);
    defineParam<bool>("RawMode", m_rawMode, "Also send raw scan data", "false").setAccessLevel(Param::Maintainer);
    defineParam<bool>("SerializeZelScandata", m_serializeZelScandata, "Deprecated! Use 'RawMode' instead", "false")
        .setAccessLevel(Param::Maintainer);
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
}

// Shutting down here detaches the message handler, which holds a plain pointer to this object. An
// exception leaving a destructor would end the program, so it is traced instead.
UmboZEL::~UmboZEL()
{
    try {
        UmboZEL::shutdown();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Exception while shutting down " << getLongName() << ": " << e.what() << std::endl;
    }
}

// --- life cycle --------------------------------------------------------------------

bool UmboZEL::init()
{
    resetScanCounters();
    if (!Device::init()) {
        return false;
    }
    // A connection of an earlier init does not stay open behind the new one.
    UmboZEL::shutdown();
    ResearchTcpIpInterface::pointer connection =
        ResearchTcpIpInterface::create(static_cast<DeviceStateWatchdog*>(this), getLongName());
    if (!connection) {
        VARD_TRACE(TLError) << "UmboZEL::init: Could not create ResearchTcpIpInterface object, returning false!"
                            << std::endl;
        return false;
    }
    // The size limit and the handler are in place before open, so the first message to arrive
    // already meets both.
    connection->setMaxMessageSize(kMaxReceivedBody);
    connection->setMessageHandler([this](const Error& error, const UmboDataHeader* header, isockstream& in,
                                         ResearchTcpIpInterface::pointer, bool&) {
        return onReceive(error, header, in);
    });
    // open works on a copy of the end-point, so changing the parameter meanwhile does not affect a
    // connection attempt in progress.
    const auto endpoint = takeSnapshot([this] { return m_endpoint; });
    EventMonitor* monitor = nullptr;
    UINT32 mask = 0;
    {
        // The event may have been registered before there was a connection. It is copied under the
        // lock and applied outside it, so the connection is not called while m_connectionMutex is
        // held.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        monitor = m_disconnectMonitor;
        mask = m_disconnectMask;
    }
    if (monitor != nullptr) {
        connection->setDisconnectedEvent(monitor, mask);
    }
    if (!connection->open(getDeviceID(), endpoint)) {
        // The handler refers to this object, so it is detached before the unused connection is
        // dropped.
        connection->unregisterMessageHandler();
        setLastError(connection->getLastError());
        VARD_TRACE(TLError) << "UmboZEL::init: Could not open the connection, returning false!" << std::endl;
        return false;
    }
    connection->setReceiveTimeout(boost::posix_time::not_a_date_time);
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        // The connection is published once it is open, because the version check and readConfig
        // below fetch it through getConnection. If one of them fails, init returns false but the
        // connection stays until shutdown or the next init.
        m_connection = connection;
    }
    if (!verifyZELVersion()) {
        return false;
    }
    // There are three outcomes: a successful read sets m_configRead, the one checksum error named
    // below is traced and cleared so that init goes on without that flag, and another failure ends
    // init.
    if (readConfig()) {
        m_configRead.store(true);
    } else if (getLastError() == OKZ_SCANNER_CONFIG_CHECKSUM) {
        VARD_TRACE(TLWarning) << getLongName() << ": " << getLastError().shortDesc() << std::endl;
        clearLastError();
    } else {
        VARD_TRACE(TLError) << "Failed to get configuration data from " << getLongName() << std::endl;
        return false;
    }
    // The given flag decides whether a sync pulse port is set up at all, so code that stores
    // values internally must not raise it; setValueKeepingGiven exists for such writes.
    if (param("SyncPulsePort").isGiven()) {
        getLinuxPPS().init(getSyncPulsePort(), false, getName());
    }
    return true;
}

// May be called repeatedly: init and the destructor both do so, and without a connection it just
// sets the device status. The pointer is taken out under the lock, so of two concurrent calls one
// gets the connection. The handler is detached before closing so that the close does not reach
// onReceive.
void UmboZEL::shutdown()
{
    ResearchTcpIpInterface::pointer connection;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        connection.swap(m_connection);
    }
    if (connection) {
        connection->unregisterMessageHandler();
        connection->close();
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

bool UmboZEL::isRunning()
{
    return false;
}

// Mode 0 skips the angle and frequency checks in setMode, so the zeros passed here are not sent;
// those fields go out as 0xFFFF.
bool UmboZEL::idle()
{
    return setMode(0, 0.0f, 0.0f, 0.0f);
}

// The base class is told of the rotation only after the scanner has accepted the mode. The angles
// are unused in mode 1.
bool UmboZEL::rotate(float hz)
{
    return setMode(1, hz, 0.0f, 0.0f) && Laserscanner::rotate(hz);
}

// The options get mode bits 2, the adjust mode, which setMode refuses with OKZ_UNAUTHORIZED.
bool UmboZEL::adjust(float hz, float start, float end, UINT32 options)
{
    return setMode(verifyMeasOptions(options, 2), hz, start, end);
}

bool UmboZEL::measure(float hz, float start, float end, UINT32 options)
{
    const UINT16 word = verifyMeasOptions(options, 3);
    // The base class receives the corrected word rather than the caller's options, so its record
    // agrees with what was sent.
    return setMode(word, hz, start, end) && Laserscanner::measure(hz, start, end, word);
}

// Nothing is sent here. The angle is stored in the parameter and reaches the scanner with the next
// setMode in mode 3, which also checks its range.
bool UmboZEL::synchronize(float angle, bool)
{
    return setValueKeepingGiven("SyncAngle", zelFloatText(angle, "rad"));
}

// Sets a parameter from inside the driver without making it look as if the user had given it. The
// flag is put back even when the text is refused, and the lock spans both steps so that other
// holders of the mutex do not see it changed.
bool UmboZEL::setValueKeepingGiven(const std::string& name, const std::string& text)
{
    const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    Param& p = param(name);
    const bool given = p.isGiven();
    const bool ok = p.setByString(text);
    p.setGivenFlag(given);
    return ok;
}

bool UmboZEL::getStatus(UINT32& status, Error& error, float& celsius, std::string& version)
{
    getStatus();
    const GetStatusReply record = getStatusRecord();
    status = record.getScannerStatus();
    error = convertFirmwareError();
    // The raw value falls as the temperature rises, so the limit for -273.16 degC is an upper one:
    // (1.8663 + 3.1932) * 310 rounds to 1568. A larger raw value, such as 0xFFFF, would lie below
    // absolute zero and is reported as NaN.
    static const UINT16 coldest = celsius2Int(-273.16f);
    const UINT16 raw = record.getTemperature();
    celsius = raw > coldest ? std::numeric_limits<float>::quiet_NaN() : int2Celsius(raw);
    version = "FW " + record.getFirmwareVersion() + ", " + "FPGA " + record.getFPGAVersion();
    m_firmwareVersion = version;
    return true;
}

// Reads no error out of the stored record and reports success. The static overload further down
// translates a record passed to it.
Error UmboZEL::convertFirmwareError() const
{
    return Error(OKZ_SUCCESS);
}

// Does nothing by itself. readConfigBlock calls it once a block has arrived and its state is set,
// including when the checksum was wrong.
void UmboZEL::onChangeConfig(UINT16) {}

// Accepts the angles. setMode calls it in mode 3 before anything is sent, and a false result would
// stop the command there.
bool UmboZEL::setScanEndAngle(float, float)
{
    return true;
}

// --- exchanges ---------------------------------------------------------------------

ResearchTcpIpInterface::pointer UmboZEL::getConnection() const
{
    // The caller gets its own pointer, possibly null, so the mutex is not held during a command
    // and shutdown can take the connection away meanwhile. Code that needs the connection twice
    // should keep one copy.
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    return m_connection;
}

// A reply writes into this copy while other threads go on reading m_status. The copy becomes the
// stored record only if exchange takes it over.
GetStatusReply UmboZEL::statusScratch() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return GetStatusReply(m_status);
}

GetStatusReply UmboZEL::getStatusRecord() const
{
    return statusScratch();
}

// Sends one command and waits for its reply. The status argument must be the record the reply was
// built with, since that is where a received status lands; for getStatus, reply and status are the
// same object. Without a connection it returns false and leaves the last error as it was.
bool UmboZEL::exchange(const Command& command, ZELReply& reply, GetStatusReply& status, const time_duration& timeout,
                       bool takeStatus)
{
    const ResearchTcpIpInterface::pointer connection = getConnection();
    if (!connection) {
        return false;
    }
    // m_statusMutex is not held during the wait, so the status getters do not stall on a slow
    // scanner.
    const bool ok = connection->command(command, reply, timeout);
    // An ordinary reply leaves the stored record alone. An error reply replaces it, and so does a
    // status request, even one that failed.
    if (takeStatus || reply.isErrorReply()) {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_status = status;
    }
    if (!ok) {
        setLastError(connection->getLastError());
    }
    return ok;
}

// New values apply from the next command on, because each exchange fetches its time-out when it
// starts.
void UmboZEL::setTimeouts(const Timeouts& timeouts)
{
    std::lock_guard<std::mutex> lock(m_timeoutMutex);
    m_timeouts = timeouts;
}

UmboZEL::Timeouts UmboZEL::getTimeouts() const
{
    std::lock_guard<std::mutex> lock(m_timeoutMutex);
    return m_timeouts;
}

// --- commands ------------------------------------------------------------------------

bool UmboZEL::reset()
{
    const ResearchTcpIpInterface::pointer connection = getConnection();
    if (!connection) {
        return false;
    }
    // No reply object is passed, so true does not mean that the scanner has restarted.
    if (!connection->command(ResetCmd(getLongName()))) {
        setLastError(connection->getLastError());
        return false;
    }
    return true;
}

bool UmboZEL::getStatus()
{
    if (!getConnection()) {
        return false;
    }
    GetStatusReply status = statusScratch();
    // The cleared record replaces the stored one before the request goes out. During the wait and
    // after a failure, readers therefore see what clear(false) leaves, not the previous status.
    status.clear(false);
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_status = status;
    }
    return exchange(GetStatusCmd(getLongName()), status, status, getTimeouts().getStatus, true);
}

// Asks the scanner once and then answers from m_generation. A result of -1 does not count as
// known, so the next call asks again; the pause after a failed request slows down callers that
// retry in a loop, and blocks them for that time.
int UmboZEL::getZELVersion()
{
    const int known = m_generation.load();
    if (known >= 0) {
        return known;
    }
    if (!getConnection()) {
        return -1;
    }
    if (getStatus()) {
        const int generation = getZELVersion(getFirmwareVersionAsInt());
        m_generation.store(generation);
        return generation;
    }
    sleep(getTimeouts().pauseAfterFailedStatus);
    return -1;
}

// Version 0 means unknown. 0x10FF still gives generation 1, 0x1100 gives 3; there is no result 2.
int UmboZEL::getZELVersion(UINT16 firmwareVersion)
{
    if (firmwareVersion == 0) {
        return -1;
    }
    return firmwareVersion > 0x10FF ? 3 : 1;
}

void UmboZEL::setFrequencyParam(float hz)
{
    setValueKeepingGiven("ScanFrequency", zelFloatText(hz, "Hz"));
}

// Checks the request, converts it into the scanner's units, sends it and resets the scan counters.
// The checks come before the exchange, so a refused request leaves the scanner in its present
// mode.
bool UmboZEL::setMode(UINT16 modeWord, float hz, float start, float end)
{
    if (!getConnection()) {
        return false;
    }
    const UINT32 mode = getMode(modeWord);
    if (mode == 2) {
        setLastError(OKZ_UNAUTHORIZED);
        VARD_TRACE(TLError) << getLongName()
                            << ": Not authorized to enter ADJUST mode -- eye safety! (Compiled without #define "
                               "ENABLE_ADJUST_MODE)"
                            << std::endl;
        return false;
    }
    // 0xFFFF stays in the fields that a mode does not use: idle sends it in all three, rotate
    // replaces the frequency, and measure replaces them all.
    UINT16 startField = 0xFFFF;
    UINT16 endField = 0xFFFF;
    UINT16 frequencyField = 0xFFFF;
    UINT16 syncInfo = 0;
    if (mode == 3) {
        // The scan runs from the larger angle down to the smaller: start 0.5 and end -0.5 pass,
        // the reverse is refused, and equal angles are let through.
        if (end > start) {
            VARD_TRACE(TLError) << getLongName()
                                << ": Start angle is less than end angle, i.e. the scanner measures into the "
                                   "housing. Maybe swapped start and end angle?"
                                << std::endl;
            setLastError(OKZ_INVALID_VALUE);
            return false;
        }
        if (!setScanEndAngle(start, end)) {
            return false;
        }
    }
    if (mode == 1 || mode == 3) {
        frequencyField = hertz2Int(hz);
        // Converting back gives the frequency the scanner will really get after rounding. The
        // range check and the parameter both use that value instead of the requested one.
        hz = int2Hertz(frequencyField);
        // Written as a negation so that a NaN, which fails both comparisons, is refused as well.
        if (!(hz >= m_minFrequency && hz <= m_maxFrequency)) {
            VARD_TRACE(TLError) << getLongName() << ": Scan frequency " << hz << " Hz out of range" << std::endl;
            setLastError(OKZ_INVALID_VALUE);
            return false;
        }
    }
    if (mode == 3) {
        // Negative ticks travel as two's complement: with 11520 ticks per rotation, -pi/2 is -2880
        // and goes out as 0xF4C0.
        startField = static_cast<UINT16>(radian2Int(start, 0));
        endField = static_cast<UINT16>(radian2Int(end, 0));
        // With 11520 ticks, pi/2 gives 2880 and is accepted, while -pi/2 gives -2880 and is
        // refused, not wrapped to a positive angle.
        const INT16 syncTicks = radian2Int(getSyncAngle(), 0);
        // Bits 14 and 15 carry flags: an angle outside the 14 bits is refused
        // rather than sent as flags.
        if (syncTicks < 0 || syncTicks > 0x3FFF) {
            VARD_TRACE(TLError) << getLongName() << ": Sync angle " << getSyncAngle() << " rad (" << syncTicks
                                << " ticks) does not fit the sync information" << std::endl;
            setLastError(OKZ_INVALID_VALUE);
            return false;
        }
        syncInfo = static_cast<UINT16>(syncTicks);
    }
    // Bit 6 of the mode word turns into bit 15 of the sync information, in whichever mode is sent.
    // With 2880 ticks (0x0B40) the field becomes 0x8B40; in idle or rotate, where the angle part
    // is 0, it becomes 0x8000.
    if ((modeWord & 0x0040u) != 0) {
        syncInfo = static_cast<UINT16>(syncInfo | 0x8000u);
    }
    // The parameter takes the rounded frequency before the exchange, so it keeps the new value
    // even if the scanner then refuses the command.
    if (mode == 1 || mode == 3) {
        setFrequencyParam(hz);
    }
    GetStatusReply status = statusScratch();
    SetModeReply reply(getLongName(), &status);
    const SetModeCmd command(getLongName(), startField, endField, frequencyField, modeWord, syncInfo);
    if (!exchange(command, reply, status, getTimeouts().setMode)) {
        return false;
    }
    if (mode == 3) {
        m_measuring.store(true);
    }
    // Counting starts again only after the scanner has accepted the mode. getShotAngles relies on
    // this when it waits for its number of scans.
    resetScanCounters();
    return true;
}

// The command carries no block data, so changed blocks have to be sent with setConfig or
// setConfigBlock beforehand.
bool UmboZEL::saveConfig()
{
    GetStatusReply status = statusScratch();
    SaveConfigReply reply(getLongName(), &status);
    return exchange(SaveConfigCmd(getLongName()), reply, status, getTimeouts().saveConfig);
}

// Sends a firmware file as one message, with two bytes added at its end. The size checks, the
// reading and the idle command come before the exchange, so a file that cannot be used leaves the
// scanner untouched.
bool UmboZEL::flashFirmware(const std::string& path, bool resetAfterwards)
{
    if (!getConnection()) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::error_code sizeError;
    // This overload reports a missing or unreadable file through the error code instead of
    // throwing.
    const auto fileSize = std::filesystem::file_size(path, sizeError);
    if (!file || sizeError) {
        VARD_TRACE(TLError) << "Could not open firmware loader file '" << path << "'" << std::endl;
        return false;
    }
    // The whole image goes in one message: the header's limit bounds it, and
    // it is checked before anything is read into memory.
    constexpr std::uintmax_t kOverhead = 10u + 2u;
    // The comparison is made in the wide type of the file size, before the narrowing casts below,
    // so a huge file cannot wrap to a small size.
    if (fileSize > UmboDataHeader::MaxBodySize - kOverhead) {
        VARD_TRACE(TLError) << getLongName() << ": firmware loader file '" << path << "' holds " << fileSize
                            << " bytes, more than one message carries (" << (UmboDataHeader::MaxBodySize - kOverhead)
                            << ")" << std::endl;
        setLastError(OKZ_INVALID_VALUE);
        return false;
    }
    std::vector<UINT8> image(static_cast<std::size_t>(fileSize));
    // An empty file needs no read. If the file shrank after its size was taken, the read comes up
    // short and the flash is given up.
    if (!image.empty() && !file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()))) {
        VARD_TRACE(TLError) << "Could not open firmware loader file '" << path << "'" << std::endl;
        return false;
    }
    // Carriage return and line feed belong to the image and count in its announced length: a file
    // of 1000 bytes is sent as 1002.
    image.push_back(0x0D);
    image.push_back(0x0A);
    idle();
    // Taken after idle, because that exchange may itself have replaced the stored status.
    GetStatusReply status = statusScratch();
    FlashFirmwareReply reply(getLongName(), &status);
    const FlashFirmwareCmd command(getLongName(), static_cast<UINT32>(image.size()), image.data());
    if (!exchange(command, reply, status, getTimeouts().flashFirmware)) {
        return false;
    }
    // Reached only when the flash command succeeded, so a failed flash does not lead to a reset.
    if (resetAfterwards) {
        reset();
    }
    return true;
}

bool UmboZEL::flashFPGA(const std::string& path, bool)
{
    VARD_TRACE(TLError) << getLongName() << " cannot flash the FPGA image '" << path << "'" << std::endl;
    setLastError(OKZ_NOT_AVAILABLE);
    return false;
}

// --- the probes ----------------------------------------------------------------------

bool UmboZEL::onReceiveZELVersion(const Error& error, const UmboDataHeader* header, isockstream&,
                                  std::atomic<int>& generation)
{
    // Scan data reveals the generation without a status reply. Once one is known, further messages
    // do not change it; other data types and errors leave it at -1.
    if (generation.load() < 0 && !error && header != nullptr) {
        switch (header->getDataType()) {
        case 0x2202:
        case 0x2221:
            generation.store(3);
            break;
        case 0x2201:
            generation.store(1);
            break;
        default:
            break;
        }
    }
    return false;
}

// Finds the generation from two sources: the firmware version in a status reply, and the type of
// scan data arriving meanwhile. The version wins when there is one. -1 remains if there is no
// connection or neither source tells. The firmware output is written only when the reply holds a
// version, so the caller's initial value marks the other cases.
int UmboZEL::probe(const boost::asio::ip::tcp::endpoint& endpoint, const ProbeTimeouts& timeouts, UINT16* firmware)
{
    // The handler shares ownership of the result, so a late message does not write into a local
    // variable that is gone.
    auto generation = std::make_shared<std::atomic<int>>(-1);
    ResearchTcpIpInterface::pointer connection = ResearchTcpIpInterface::create(nullptr, "GetZELRevision");
    if (!connection) {
        return -1;
    }
    connection->setMaxMessageSize(kMaxReceivedBody);
    connection->setMessageHandler([generation](const Error& error, const UmboDataHeader* header, isockstream& in,
                                               ResearchTcpIpInterface::pointer, bool&) {
        return onReceiveZELVersion(error, header, in, *generation);
    });
    int result = -1;
    if (connection->open(1, endpoint)) {
        GetStatusReply status("GetZELRevision");
        const bool ok = connection->command(GetStatusCmd("GetZELRevision"), status, timeouts.reply);
        if (ok && status.hasFirmwareVersion()) {
            if (firmware != nullptr) {
                *firmware = status.getFirmwareVersionAsInt();
            }
            generation->store(getZELVersion(status.getFirmwareVersionAsInt()));
        } else if (ok && zelAllWordsZero(status)) {
            // Only a peer that answered with all words 0 is a remote manager;
            // a scanner that failed to answer must never get command 0, its
            // reset code.
            VARD_TRACE(TLNote) << "Received an all-zero CmdGetStatus reply; we have been talking to an ECU. "
                                  "Disconnecting this connection."
                               << std::endl;
            if (!connection->command(ZelProbeDisconnect())) {
                VARD_TRACE(TLError) << "DISCONNECT command failed" << std::endl;
            }
        } else if (!ok) {
            // Scan data can still arrive during the pause. The result is read after it, so a
            // device that did not answer the request can be recognised by its data.
            sleep(timeouts.pauseAfterFailure);
        }
        result = generation->load();
    }
    // This handler uses just the shared counter and may still run during the close, unlike the one
    // that shutdown detaches first.
    connection->close();
    connection->unregisterMessageHandler();
    return result;
}

int UmboZEL::getZELVersion(const std::string& address, UINT16 port)
{
    return getZELVersion(address, port, ProbeTimeouts());
}

int UmboZEL::getZELVersion(const std::string& address, UINT16 port, const ProbeTimeouts& timeouts)
{
    boost::system::error_code parseError;
    // Accepts numeric addresses only; a host name is not looked up and gives -1. Errors come back
    // in the code instead of as an exception.
    const boost::asio::ip::address ip = boost::asio::ip::make_address(address, parseError);
    if (parseError) {
        VARD_TRACE(TLError) << "Invalid IP address: " << address << std::endl;
        return -1;
    }
    return probe(boost::asio::ip::tcp::endpoint(ip, port), timeouts, nullptr);
}

UINT16 UmboZEL::getZELFirmwareVersion(const boost::asio::ip::tcp::endpoint& endpoint)
{
    return getZELFirmwareVersion(endpoint, ProbeTimeouts());
}

UINT16 UmboZEL::getZELFirmwareVersion(const boost::asio::ip::tcp::endpoint& endpoint, const ProbeTimeouts& timeouts)
{
    // 0xFFFF is what the caller gets when no version could be read; the generation found by the
    // probe is dropped.
    UINT16 firmware = 0xFFFF;
    probe(endpoint, timeouts, &firmware);
    return firmware;
}

// --- blocks ----------------------------------------------------------------------------

void UmboZEL::addConfigBlock(ConfigBase* block)
{
    // The two lists run in parallel: entry i of m_blockStates belongs to block i, so they must
    // grow and shrink together under this mutex. The order of adding is also the order of blocks
    // in a binary backup. The pointer is kept, so the block must exist as long as it is listed.
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    m_blocks.push_back(block);
    m_blockStates.emplace_back();
}

// Removes the first block of this type from both lists and does not delete it. An unknown type
// changes nothing.
void UmboZEL::removeConfigBlock(UINT16 type)
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        if (m_blocks[i]->getType() == type) {
            m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(i));
            m_blockStates.erase(m_blockStates.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// A block that is not in the list is ignored, so isConfigValidated stays false for it and
// setConfigBlock refuses it.
void UmboZEL::setValidated(const ConfigBase* block, bool validated, bool checksumError)
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        if (m_blocks[i] == block) {
            m_blockStates[i].validated = validated;
            m_blockStates[i].checksumError = checksumError;
        }
    }
}

bool UmboZEL::isConfigValidated(const ConfigBase* block) const
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        if (m_blocks[i] == block) {
            return m_blockStates[i].validated;
        }
    }
    return false;
}

bool UmboZEL::hasConfigBlock(UINT16 type) const
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    for (const ConfigBase* block : m_blocks) {
        if (block->getType() == type) {
            return true;
        }
    }
    return false;
}

// Resets the blocks in memory and their states; the scanner is not told. setConfig refuses them
// until they are read or restored again.
void UmboZEL::clearConfig()
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        m_blocks[i]->clear();
        m_blockStates[i] = BlockState();
    }
}

// Fetches one block into memory and decides whether it may be written back. True means that the
// block arrived, not that it is intact: after a checksum error the last error is set and the block
// stays unvalidated, but its contents remain readable.
bool UmboZEL::readConfigBlock(ConfigBase* block)
{
    if (!getConnection()) {
        return false;
    }
    // Held through the exchange, so other users of the blocks wait until the reply or the
    // time-out. It is recursive because setValidated locks it again.
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    // Until the scanner's copy has been read and checked, the block is not
    // written back.
    setValidated(block, false);
    GetStatusReply status = statusScratch();
    // The reply decodes straight into the block, so a failed exchange may have changed its
    // contents; the state was withdrawn above for that reason.
    ReadConfigReply reply(getLongName(), &status, *block);
    if (!exchange(ReadConfigCmd(getLongName(), block->getType()), reply, status, getTimeouts().readConfig)) {
        return false;
    }
    bool checksumError = false;
    // A block without a checksum counts as empty, not as damaged. Clearing it and computing a
    // checksum lets it pass the next test, so it can be filled in and written.
    if (!block->hasChecksum()) {
        VARD_TRACE(TLWarning) << getLongName() << ": No configuration data found -- initializing" << std::endl;
        block->clear();
        block->updateChecksum();
    }
    if (!block->hasValidChecksum()) {
        VARD_TRACE(TLWarning) << getLongName() << ": Checksum error in configuration data" << std::endl;
        setLastError(OKZ_FW_CONFIG_CHECKSUM);
        checksumError = true;
    }
    setValidated(block, !checksumError, checksumError);
    onChangeConfig(block->getType());
    return true;
}

bool UmboZEL::readConfig()
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    bool ok = true;
    for (ConfigBase* block : m_blocks) {
        // The read stands before the && so that a failed block does not keep the later ones from
        // being read.
        ok = readConfigBlock(block) && ok;
    }
    return ok;
}

// The checksum is computed before the command is built, because fields may have changed since the
// block was read. Only validated blocks get this far, so defaults from a failed read do not
// overwrite the scanner's settings.
bool UmboZEL::setConfigBlock(ConfigBase* block)
{
    if (!getConnection()) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    if (!isConfigValidated(block)) {
        VARD_TRACE(TLError) << getLongName() << ": configuration block " << ConfigBase::toHexString(block->getType())
                            << " has not been read or restored without error; it is not written to the scanner"
                            << std::endl;
        setLastError(OKZ_INVALID_VALUE);
        return false;
    }
    block->updateChecksum();
    GetStatusReply status = statusScratch();
    SetConfigReply reply(getLongName(), &status);
    return exchange(SetConfigCmd(getLongName(), *block), reply, status, getTimeouts().setConfig);
}

bool UmboZEL::setConfig()
{
    if (!getConnection()) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    // The states are checked in a pass of their own: with three blocks of which the last is
    // unvalidated, none is written. In the second pass a failure stops the loop, and the blocks
    // before it stay written.
    for (ConfigBase* block : m_blocks) {
        if (!isConfigValidated(block)) {
            VARD_TRACE(TLError) << getLongName() << ": configuration block "
                                << ConfigBase::toHexString(block->getType())
                                << " has not been read or restored without error; no configuration is written"
                                << std::endl;
            setLastError(OKZ_INVALID_VALUE);
            return false;
        }
    }
    for (ConfigBase* block : m_blocks) {
        if (!setConfigBlock(block)) {
            return false;
        }
    }
    return true;
}

// --- backups -----------------------------------------------------------------------------

bool UmboZEL::configExportBinary(std::ostream& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    bool ok = true;
    for (ConfigBase* block : m_blocks) {
        // Checksums are refreshed even for the blocks that are no longer written after the stream
        // has failed.
        block->updateChecksum();
        if (out.bad() || out.fail()) {
            ok = false;
            continue;
        }
        // A record is the length, low byte first, and then the block: 300 bytes start with 2C 01.
        // There is neither a block count nor a separate type in front, so the import depends on
        // the same blocks in the same order.
        writeLE<UINT16>(out, block->getSerializedSize());
        block->write(out);
    }
    return ok && out.good();
}

// Clears the blocks first, so after a failure the previous contents are gone; a caller that wants
// them back takes snapshotBlocks beforehand. A bad block does not stop the ones behind it, but a
// backup that ends early does, since there is nothing left to read.
bool UmboZEL::configImportBinary(std::istream& in)
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    clearConfig();
    bool ok = true;
    // Just a record for the read calls to work with; it is not stored in m_status.
    GetStatusReply status = statusScratch();
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        ConfigBase* block = m_blocks[i];
        const std::string type = ConfigBase::toHexString(block->getType());
        UINT8 sizeBytes[2];
        if (!in.read(reinterpret_cast<char*>(sizeBytes), 2)) {
            VARD_TRACE(TLError) << getLongName() << ": the backup ends before configuration block " << type
                                << std::endl;
            ok = false;
            break;
        }
        const UINT16 size = static_cast<UINT16>(sizeBytes[0] | (sizeBytes[1] << 8));
        // Exactly the announced bytes, so a bad block never shifts the next.
        std::vector<UINT8> bytes(size);
        if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
            VARD_TRACE(TLError) << getLongName() << ": the backup ends inside configuration block " << type
                                << " (" << in.gcount() << " of " << size << " bytes)" << std::endl;
            ok = false;
            break;
        }
        BodyReader reader(bytes);
        // Set before read, so that the block knows how many bytes were announced when it decodes
        // them.
        block->setReceivedLength(size);
        bool blockOk = block->read(reader, status, getLongName());
        // A block can read correctly and still not use all of its bytes: 300 bytes for a layout of
        // 280 would lose 20, so it is refused.
        if (blockOk && size != block->getSerializedSize()) {
            VARD_TRACE(TLError) << getLongName() << ": configuration block " << type << " of the backup holds "
                                << size << " bytes, its layout " << block->getSerializedSize()
                                << "; the surplus would be lost" << std::endl;
            blockOk = false;
        }
        // A block that carries no checksum is accepted and gets one below; one that is present
        // must match.
        if (blockOk && block->hasChecksum() && !block->hasValidChecksum()) {
            VARD_TRACE(TLError) << getLongName() << ": checksum error in configuration block " << type
                                << " of the backup" << std::endl;
            blockOk = false;
        }
        if (blockOk) {
            block->updateChecksum();
            // A refused block keeps the unvalidated state that clearConfig gave it, so setConfig
            // will not write it.
            m_blockStates[i].validated = true;
        } else {
            ok = false;
        }
    }
    if (ok && in.peek() != std::char_traits<char>::eof()) {
        VARD_TRACE(TLWarning) << getLongName() << ": the backup holds bytes behind its last configuration block"
                              << std::endl;
    }
    // peek sets the end flag when the backup ends exactly here. Only that flag is taken back, so a
    // read failure stays visible to the caller.
    in.clear(in.rdstate() & ~std::ios::eofbit);
    if (!ok) {
        VARD_TRACE(TLError) << getLongName() << ": the configuration backup could not be restored" << std::endl;
    }
    return ok;
}

// Keeps the bytes and states as they are, without refreshing checksums, so a damaged block comes
// back as damaged and unvalidated.
UmboZEL::BlockSnapshot UmboZEL::snapshotBlocks() const
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    BlockSnapshot snapshot;
    snapshot.states = m_blockStates;
    for (const ConfigBase* block : m_blocks) {
        std::ostringstream out;
        block->write(out);
        snapshot.bytes.push_back(out.str());
    }
    return snapshot;
}

void UmboZEL::restoreBlocks(const BlockSnapshot& snapshot)
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    // Entries are matched by position and only the number is compared, so the block list must not
    // be changed between snapshot and restore. If the number differs, the blocks are cleared,
    // which keeps them from being written.
    if (snapshot.bytes.size() != m_blocks.size()) {
        VARD_TRACE(TLError) << getLongName() << ": the block list changed; the configuration blocks are not restored"
                            << std::endl;
        clearConfig();
        return;
    }
    GetStatusReply status = statusScratch();
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        ConfigBase* block = m_blocks[i];
        const std::string& bytes = snapshot.bytes[i];
        BodyReader reader(reinterpret_cast<const UINT8*>(bytes.data()), bytes.size());
        block->setReceivedLength(static_cast<UINT16>(bytes.size()));
        if (block->read(reader, status, getLongName())) {
            // The state comes from the snapshot, not from a new checksum test, so an unvalidated
            // block does not become writable by being restored.
            m_blockStates[i] = snapshot.states[i];
        } else {
            VARD_TRACE(TLError) << getLongName() << ": configuration block "
                                << ConfigBase::toHexString(block->getType()) << " could not be restored" << std::endl;
            m_blockStates[i] = BlockState();
        }
    }
}

void UmboZEL::configExportXML(ticpp::Element* element) const
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    ticpp::Comment first(" A=Angle, C=Channel, D=Distance, E=Echo pulse width, P=Point, S=Step size, T=Temperature, "
                         "V=Voltage ");
    ticpp::Comment second(" EG=Edge Gradient compensation, SO=System Offset compensation, VC=APD Voltage Control ");
    // InsertEndChild stores a copy, so the comments may be local variables.
    element->InsertEndChild(first);
    element->InsertEndChild(second);
    for (const ConfigBase* block : m_blocks) {
        block->exportXML(element);
    }
}

// Imports the blocks one by one without clearing them first. A block that throws or refuses
// entries makes the result false, but the following blocks are still imported.
bool UmboZEL::configImportXML(ticpp::Element* element)
{
    std::lock_guard<std::recursive_mutex> lock(m_blockMutex);
    bool ok = true;
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        ConfigBase* block = m_blocks[i];
        try {
            // One count per block, so the trace can name the block that refused entries. An
            // exception ends it too and puts the outer count back in place.
            configxml::RefusalCount refusals;
            block->importXML(element);
            block->updateChecksum();
            // Set even if entries were refused, so the block counts as writable. The false result
            // is what tells the caller to leave the scanner alone.
            m_blockStates[i] = BlockState{true, false};
            // A block that lacks what the document holds is no restore of it.
            if (refusals.get() > 0) {
                VARD_TRACE(TLError) << getLongName() << ": configuration block "
                                    << ConfigBase::toHexString(block->getType()) << " refused " << refusals.get()
                                    << (refusals.get() == 1 ? " entry" : " entries")
                                    << " of the XML configuration (see above)" << std::endl;
                ok = false;
            }
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << getLongName() << ": cannot import configuration block "
                                << ConfigBase::toHexString(block->getType()) << ": " << e.what() << std::endl;
            m_blockStates[i] = BlockState();
            ok = false;
        }
    }
    return ok;
}

// --- status and versions -------------------------------------------------------------

bool UmboZEL::isOpen() const
{
    const ResearchTcpIpInterface::pointer connection = getConnection();
    return connection && connection->isOpen();
}

// This and the following getters each copy the stored record under its lock and send nothing. Two
// calls can see different records if a status reply arrives between them.
std::string UmboZEL::getFirmwareVersion() const
{
    return getStatusRecord().getFirmwareVersion();
}

std::string UmboZEL::getFPGAVersion() const
{
    return getStatusRecord().getFPGAVersion();
}

UINT16 UmboZEL::getFirmwareVersionAsInt() const
{
    return getStatusRecord().getFirmwareVersionAsInt();
}

UINT16 UmboZEL::getFPGAVersionAsInt() const
{
    return getStatusRecord().getFPGAVersionAsInt();
}

bool UmboZEL::hasFirmwareVersion() const
{
    return getStatusRecord().hasFirmwareVersion();
}

bool UmboZEL::hasFPGAVersion() const
{
    return getStatusRecord().hasFPGAVersion();
}

std::string UmboZEL::getSerialNumber() const
{
    // The general block's, not the status reply's.
    if (const auto* general = dynamic_cast<const ConfigGeneral*>(getConfigGeneral())) {
        return general->getSerialNumber();
    }
    // The literal is split because two question marks followed by a hyphen form a trigraph, which
    // would become a tilde where trigraphs are enabled.
    return "????" "-??????";
}

// Changes one word of the stored record; the next exchange that stores its status replaces it.
void UmboZEL::setScannerStatusWord(UINT16 status)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_status.setScannerStatus(status);
}

// The counters are atomic and are cleared one after another without a lock, while the visibility
// data is cleared as a unit under its mutex.
void UmboZEL::resetScanCounters()
{
    for (auto& counter : m_scanCounters) {
        counter.store(0);
    }
    std::lock_guard<std::mutex> lock(m_visibilityMutex);
    m_visibility.clear();
    m_visibilityAccumulated.clear();
    m_visibilityPerLayer.fill(0.0f);
}

// --- other -------------------------------------------------------------------------------

UINT16 UmboZEL::verifyMeasOptions(UINT32 options, UINT16 mode) const
{
    // Options of 0 mean the defaults: measure sends 0x0303. Other options keep their bits except
    // the lowest two, which come from the mode: 0x0301 becomes 0x0303 with a Warning. Bits above
    // the sixteenth are dropped without one.
    UINT16 word = 0;
    if (options != 0) {
        word = static_cast<UINT16>((options & ~3u) | (mode & 3u));
        if (word != static_cast<UINT16>(options)) {
            VARD_TRACE(TLWarning) << "Mode bits (motor/laser bits) of SetMode parameter 'measOptions' corrected"
                                  << std::endl;
        }
    } else {
        word = static_cast<UINT16>(mode | 0x0300u);
    }
    // These tests look at the final word and merely warn. With the defaults none of them applies;
    // options of 3 leave both compensations off and give two Warnings.
    if ((word & 0x0004u) != 0) {
        VARD_TRACE(TLWarning) << "Internal feedback enabled (synthetic measurements)" << std::endl;
    }
    if ((word & 0x0100u) == 0) {
        VARD_TRACE(TLWarning) << "Edge gradient compensation disabled" << std::endl;
    }
    if ((word & 0x0200u) == 0) {
        VARD_TRACE(TLWarning) << "System offset compensation disabled" << std::endl;
    }
    return word;
}

void UmboZEL::onGetShotAngles(UINT8, UINT8 layer, UINT8, const ScanPoint* point)
{
    if (point == nullptr || layer > 3) {
        return;
    }
    // Angles are collected in steps of 1/32 degree, so 10 degrees is stored as 320 and nearly
    // equal angles fall together. Half a rotation is 5760, well inside INT16.
    const float degrees = point->getHAngle() * 180.0f / static_cast<float>(M_PI);
    m_shotAngles[layer].insert(round<INT16>(degrees * 32.0f));
}

void UmboZEL::clearShotAngles()
{
    // The reception reads the sets' sizes under this lock.
    std::lock_guard<std::mutex> lock(getScanStatMutex());
    for (auto& set : m_shotAngles) {
        set.clear();
    }
}

// Runs a short measurement and collects the horizontal angles of its points for each layer. It
// blocks until enough scans have come in or the limit has passed. The result points to a member,
// so the next call changes what an earlier caller holds; null means failure.
const UmboZEL::ShotAngles* UmboZEL::getShotAngles(UINT16 modeWord, float hz, float start, float end)
{
    VARD_TRACE(TLDebug) << getLongName() << " starts getShotAngles()" << std::endl;
    // setMode overwrites the frequency parameter, so the present settings are kept for restoring
    // at the end.
    const float keptFrequency = getScanFrequency();
    const float keptStart = getScanStartAngle();
    const float keptEnd = getScanEndAngle();
    const UINT32 keptOptions = getMeasurementOptions();
    clearShotAngles();
    setScanStatisticsHandler([this](UINT8 side, UINT8 layer, UINT8 echo, const ScanPoint* point) {
        onGetShotAngles(side, layer, echo, point);
    });
    const Timeouts timeouts = getTimeouts();
    bool ok = true;
    try {
        // Bit 0x0004 switches on the internal feedback, so the run uses synthetic measurements.
        // The word goes to setMode directly, without the correction and warnings of
        // verifyMeasOptions.
        if (!setMode(static_cast<UINT16>(modeWord | 0x0004u), hz, start, end)) {
            throw std::runtime_error(getLastError().shortDesc());
        }
        // The steady clock does not jump when the system time is set, so the limit holds.
        const auto begin = std::chrono::steady_clock::now();
        while (getScanCounter() < 5) {
            if (std::chrono::steady_clock::now() - begin > timeouts.shotAngleLimit) {
                throw std::runtime_error("Measurement time-out");
            }
            std::this_thread::sleep_for(timeouts.shotAnglePoll);
        }
        if (!idle()) {
            throw std::runtime_error(getLastError().shortDesc());
        }
    } catch (const std::exception& e) {
        ok = false;
        // The handler goes first: the reception must not fill the sets again.
        setScanStatisticsHandler({});
        VARD_TRACE(TLError) << "Error while determining shot angles of " << getLongName() << ": " << e.what()
                            << std::endl;
        clearShotAngles();
    }
    setScanStatisticsHandler({});
    // Restores the parameters with their given flags untouched. Nothing is sent, so the scanner
    // does not resume its earlier mode.
    setFrequencyParam(keptFrequency);
    setValueKeepingGiven("ScanStartAngle", zelFloatText(keptStart, "rad"));
    setValueKeepingGiven("ScanEndAngle", zelFloatText(keptEnd, "rad"));
    setValueKeepingGiven("INTERNMeasOptions", std::to_string(keptOptions));
    VARD_TRACE(TLDebug) << getLongName() << " finished getShotAngles()" << std::endl;
    return ok ? &m_shotAngles : nullptr;
}

// Works before and after init: the values are kept for connections opened later and are also
// passed to the current one. The monitor is stored as a plain pointer, so it must exist as long as
// it is registered.
void UmboZEL::setDisconnectedEvent(EventMonitor* monitor, UINT32 eventMask)
{
    ResearchTcpIpInterface::pointer connection;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_disconnectMonitor = monitor;
        m_disconnectMask = eventMask;
        connection = m_connection;
    }
    if (connection) {
        connection->setDisconnectedEvent(monitor, eventMask);
    }
}

Error UmboZEL::convertFirmwareError(const GetStatusReply& status, const std::string& name)
{
    // The namespace is written out because the unqualified name would find this member and call it
    // endlessly. The same holds for the conversions below that forward to zel.
    return zel::convertFirmwareError(status, name);
}

// --- conversions ------------------------------------------------------------------------

UINT16 UmboZEL::hertz2Int(float hz)
{
    return zel::hertz2Int(hz);
}

float UmboZEL::int2Hertz(UINT16 v)
{
    return zel::int2Hertz(v);
}

// The scale is linear and falling, with 1023 / 3.3 = 310 steps per volt: 25 degC gives (1.8663 -
// 0.29225) * 310 = 487.96, rounded to 488.
UINT16 UmboZEL::celsius2Int(float t)
{
    return round<UINT16>((1.8663f - 0.01169f * t) * 1023.0f / 3.3f);
}

// The inverse of celsius2Int up to its rounding: 488 comes back as about 24.99 degC.
float UmboZEL::int2Celsius(float v)
{
    return (1.8663f - v * 3.3f / 1023.0f) / 0.01169f;
}

INT16 UmboZEL::volt2Int(float volt)
{
    return zel::volt2Int(volt);
}

float UmboZEL::int2Volt(INT16 v)
{
    return zel::int2Volt(v);
}

} // namespace vard::research::zel
