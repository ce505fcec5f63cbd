/*
 * Drives a laser scanner over TCP: it sets the scanner up, starts and stops its measurement and
 * turns the bytes it sends into scans, object lists, log messages and status words. Commands go
 * out one at a time under m_commandMutex, and the caller then waits for the reply. The read
 * callback collects bytes, cuts them into messages and either passes a reply to the waiting caller
 * through a one-message slot under m_replyMutex, or decodes the data and publishes it. A status
 * thread refreshes the status words, which share m_statusMutex with the error registers. init()
 * must open the connection before a command can go out; run() calls it when needed, then sends the
 * parameters unless in read-only mode, and last the start command.
 */
#include "research/zel/ZelBase.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/device/Laserscanner.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/Object.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/device/DevicePublisher.hpp"
#include "research/runtime/StringUtil.hpp"
#include "research/runtime/Trace.hpp"
#include "research/zel/UmboZEL.hpp"
#include "research/zel/UmboZELCommands.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <sstream>
#include <vector>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.5.3";

// Message types, carried big-endian in bytes 14 and 15 of the header. The command type is what
// sendQ8Command() writes; the others select the branch in decodeAnswerInInputBuffer().
constexpr UINT16 kZelBaseTypeReply = 0x2020;
constexpr UINT16 kZelBaseTypeNotification = 0x2030;
constexpr UINT16 kZelBaseTypeScan = 0x2202;
constexpr UINT16 kZelBaseTypeObjects = 0x2221;
constexpr UINT16 kZelBaseTypeVehicleState = 0x2805;
constexpr UINT16 kZelBaseTypeSensorInfo = 0x7100;
constexpr UINT16 kZelBaseTypeCommand = 0x2010;
// Written right after the command identifier in the body of each command.
constexpr UINT16 kZelBaseCommandVersion = 3;
// Bit 7 of the first identifier byte marks an error reply.
constexpr UINT16 kZelBaseErrorReplyBit = 0x0080;
// Four registers of two bytes each, the least a notification body must hold.
constexpr UINT32 kZelBaseRegistersSize = 8;
// A 16-bit signed device value travels in the low half of the parameter value.
constexpr UINT32 kZelBaseLowHalf = 0x0000FFFFu;

// Header fields are big-endian while the message bodies are little-endian, so both kinds of loader
// are needed. Putting the value together byte by byte works at any address and on any host byte
// order. Each byte is widened to UINT32 first, as a shift by 24 could otherwise run into the sign
// bit of an int.
UINT32 zelBaseLoadBE32(const UINT8* p)
{
    return (UINT32(p[0]) << 24) | (UINT32(p[1]) << 16) | (UINT32(p[2]) << 8) | UINT32(p[3]);
}

UINT16 zelBaseLoadBE16(const UINT8* p)
{
    return static_cast<UINT16>((p[0] << 8) | p[1]);
}

// For the fields in message bodies: the bytes 34 12 give 0x1234.
UINT16 zelBaseLoadLE16(const UINT8* p)
{
    return static_cast<UINT16>(p[0] | (p[1] << 8));
}

// Reads the same two bytes as a two's complement value: C0 FF is 0xFFC0, which gives -64.
INT16 zelBaseLoadLE16s(const UINT8* p)
{
    return static_cast<INT16>(zelBaseLoadLE16(p));
}

// The value as a 16-bit device value, truncated toward zero; false for NaN
// and for values out of the INT16 range.
bool zelBaseToInt16(double value, INT16& out)
{
    // A configured value passes through radians or metres in single
    // precision: -2 degrees come back as -63.99999 ticks. Truncation toward
    // zero applies to the value without that noise.
    value += value >= 0.0 ? 1e-3 : -1e-3;
    // The bounds lie one beyond the INT16 range because the truncation below pulls the fraction
    // in: 32767.9 still becomes 32767 and -32768.5 becomes -32768. The test is written as a
    // negated "inside", so NaN, for which both comparisons are false, is refused too.
    if (!(value > -32769.0 && value < 32768.0)) {
        return false;
    }
    // The range is checked above, so neither of the two casts can overflow.
    out = static_cast<INT16>(static_cast<INT32>(value));
    return true;
}

// Metres to centimetres; false beyond +-327.67 m and for NaN.
bool zelBaseMetresToCm(float metres, INT16& cm)
{
    // 0.29 m in single precision gives about 28.999999 here; the small addition in
    // zelBaseToInt16() makes it 29 cm and not 28.
    return zelBaseToInt16(static_cast<double>(metres) * 100.0, cm);
}

// Radians to even angle ticks (1/32 degree); false when the ticks do not fit INT16.
bool zelBaseRadiansToTicks(float radians, INT16& ticks)
{
    // One degree is 32 ticks, so 50 degrees give 1600. The calculation runs in double to add no
    // further rounding to the single-precision input.
    const double t = radToDeg(static_cast<double>(radians)) * 32.0;
    if (!zelBaseToInt16(t, ticks)) {
        return false;
    }
    // Odd ticks move up to the next even value, so the result can differ from the configured angle
    // by one tick, 1/32 degree.
    ZelBase::makeIntValueEven(ticks);
    return true;
}

// Going through UINT16 first keeps the sign from spreading into the upper half: -64 becomes
// 0x0000FFC0, where a direct cast would give 0xFFFFFFC0.
UINT32 zelBaseSigned16(INT16 v)
{
    return static_cast<UINT32>(static_cast<UINT16>(v)) & kZelBaseLowHalf;
}

// Writes no leading zeros, unlike UINT16ToHex(): 0x000A gives "a" here and "000A" there.
std::string zelBaseLowerHex(UINT16 v)
{
    std::ostringstream os;
    os << std::hex << v;
    return os.str();
}

// Vertical angle of layers 0 to 3 in radians.
float zelBaseLayerAngle(UINT8 layer)
{
    // The products come to -1.2, -0.4, 0.4 and 1.2 degrees before the conversion to radians.
    static const float angles[4] = {degToRad(-0.75f) * 1.6f, degToRad(-0.25f) * 1.6f, degToRad(0.25f) * 1.6f,
                                    degToRad(0.75f) * 1.6f};
    // The index is not checked here, so the caller must pass 0 to 3; decodeScan() tests the layer
    // before it calls.
    return angles[layer];
}
} // namespace

// --- free functions -------------------------------------------------------------

std::string int2Version(UINT32 version)
{
    return Laserscanner::int2Version(version);
}

UINT16 celsius2Int(float celsius)
{
    return zel::UmboZEL::celsius2Int(celsius);
}

// The raw value falls as the temperature rises: 0 gives about 159.6 degrees and 500 gives about
// 21.7. getTemperature() relies on this direction.
double int2Celsius(float raw)
{
    return (1.8663 - static_cast<double>(raw) * 3.3 / 1023.0) / 0.01169;
}

// --- construction and life cycle --------------------------------------------------

ZelBase::ZelBase(MessagePublisher& serializer, UINT8 deviceId, const std::string& name,
                 const boost::asio::ip::address& address, UINT16 port, bool readOnly, float scanFrequency,
                 float scanStartAngle, float scanEndAngle, float mountingX, float mountingY, float mountingZ,
                 float mountingYaw, float mountingPitch, float mountingRoll, float minDistX, float minDistY)
    : m_serializer(serializer),
      m_deviceId(deviceId),
      m_name(name),
      m_address(address),
      m_port(port),
      m_readOnly(readOnly),
      m_scanFrequency(scanFrequency),
      m_scanStartAngle(scanStartAngle),
      m_scanEndAngle(scanEndAngle),
      m_mountingX(mountingX),
      m_mountingY(mountingY),
      m_mountingZ(mountingZ),
      m_mountingYaw(mountingYaw),
      m_mountingPitch(mountingPitch),
      m_mountingRoll(mountingRoll),
      m_minDistX(minDistX),
      m_minDistY(minDistY),
      m_timeOffsetFilter(0.005, 3000),
      m_scan(kScanPointsToReserve)
{
}

ZelBase::~ZelBase()
{
    // In read-only mode stop() sends nothing and returns false, so the scanner goes on measuring
    // when this object ends.
    if (m_running) {
        stop();
    }
    // The status thread takes m_commandMutex in cmd_getStatus(), so it is stopped before the lock
    // is taken below. Waiting for it with the lock held could block both sides for good.
    m_statusThread.stop();
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_tcp.close();
}

// Takes no lock itself. The callers here hold m_commandMutex, under which the connection is also
// opened and closed.
bool ZelBase::isConnected()
{
    return m_tcp.isOpen();
}

// Succeeds when the connection opens and a first status can be read. When just the status read
// fails, the result is false, but the connection stays open and the status thread runs, so later
// passes may still fetch the status.
bool ZelBase::init(std::function<void()> disconnectCallback)
{
    // A new connection starts with no measurement known to run, so that a following run() sends
    // the parameters and the start command again.
    m_running = false;
    {
        // Clears the firmware version word, so that the value of an earlier connection does not
        // stand until the new status arrives.
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_status[0] = 0;
    }
    bool opened;
    {
        // This lock must end before cmd_getStatus() below, because exchange() takes the same mutex
        // and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_commandMutex);
        // The read thread of an earlier connection ends here; only then the
        // input buffer is free to be emptied.
        m_tcp.close();
        m_inputFill = 0;
        m_inputStart = 0;
        {
            // Debts left from the earlier connection have to go as well. Otherwise the first reply
            // on the new connection could be taken for the late answer to an old command and be
            // discarded.
            std::lock_guard<std::mutex> replyLock(m_replyMutex);
            m_replyFill = 0;
            m_replyDropped = false;
            m_owedReplies.clear();
        }
        // Kept so that run() can call init() again with the same callback after a lost connection.
        m_disconnectCallback = disconnectCallback;
        m_tcp.setDisconnectCallbackFunction(disconnectCallback);
        // Both callbacks are in place before open(), as the first bytes may arrive as soon as the
        // connection stands.
        m_tcp.setReadCallbackFunction([this](UINT8* data, UINT32& length) { readCallbackFunction(data, length); });
        opened = m_tcp.open(m_address, m_port, false, "ZelBase");
    }
    if (!opened) {
        VARD_TRACE(TLError) << "init(): ERROR: Failed to establish TCP connection, aborting." << std::endl;
        return false;
    }

    const bool statusRead = cmd_getStatus();

    // A repeated init() finds the thread already running and leaves it; it uses whatever
    // connection is open at its next pass.
    if (!m_statusThread.isRunning()) {
        m_statusThread.setFunctionWithSpecialArguments(
            [this](bool& end, UINT16& sleepMs) { updateThreadFunction(end, sleepMs); });
        m_statusThread.start();
    }
    if (!statusRead) {
        VARD_TRACE(TLError) << "init(): ERROR: Failed to read scanner status, aborting." << std::endl;
        return false;
    }
    return true;
}

// One pass of the status thread. A failed read is not a reason to end: the status words keep their
// last values and the next pass tries again. The sleep time is taken from m_statusPeriodMs on each
// pass, so a changed period takes effect from the next wait.
void ZelBase::updateThreadFunction(bool& end, UINT16& sleepMs)
{
    cmd_getStatus();
    sleepMs = m_statusPeriodMs;
    VARD_TRACE(TLDebug) << "updateThreadFunction(): fetched new status. Temp: " << getTemperature() << " °C"
                        << std::endl;
    end = false;
}

// Brings the scanner from any state to measuring: connect if needed, set the parameters, start. A
// failed parameter command ends the call before the start, and the parameters sent up to then stay
// set in the scanner.
bool ZelBase::run(bool weWantScanData, bool weWantObjectData)
{
    bool connected;
    {
        // The lock covers just this look at the connection, since init() and the commands below
        // take it themselves.
        std::lock_guard<std::mutex> lock(m_commandMutex);
        connected = isConnected();
    }
    if (!connected) {
        VARD_TRACE(TLDebug) << "run() is called, but we are not connected. Calling init() now." << std::endl;
        if (!init(m_disconnectCallback)) {
            return false;
        }
    }
    // A second call keeps what the first one asked for: the two flags of this call are not looked
    // at. If init() was called just above, m_running is false again and the full sequence follows.
    if (m_running) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << m_name << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }

    if (m_readOnly) {
        VARD_TRACE(TLWarning) << "Running in read-only mode, so sensor parameters must be read." << std::endl;
    } else {
        if (!cmd_setScanFrequency(m_scanFrequency)) {
            VARD_TRACE(TLError) << "Failed to set scan frequency, aborting." << std::endl;
            return false;
        }
        if (!cmd_setScanAngles(m_scanStartAngle, m_scanEndAngle)) {
            VARD_TRACE(TLError) << "Failed to set scan angles, aborting." << std::endl;
            return false;
        }
        const MountingPosition position(m_mountingYaw, m_mountingPitch, m_mountingRoll, m_mountingX, m_mountingY,
                                        m_mountingZ);
        if (!cmd_setMountingPos(position)) {
            VARD_TRACE(TLError) << "Failed to set mounting pos, aborting." << std::endl;
            return false;
        }
        // A minimum distance counts as set above 0.05 m. With x=1.0 and y=0 the pair is refused
        // with a trace, yet the start goes on; with neither set, nothing is sent and the scanner
        // keeps its own values.
        const bool xSet = m_minDistX > 0.05f;
        const bool ySet = m_minDistY > 0.05f;
        if (xSet && ySet) {
            if (!cmd_setMinDist(m_minDistX, m_minDistY)) {
                VARD_TRACE(TLError) << "Failed to set minDist values, aborting." << std::endl;
                return false;
            }
        } else if (xSet || ySet) {
            VARD_TRACE(TLError) << "minDist values out of range: x=" << doubleToString(m_minDistX, 3)
                                << ", y=" << doubleToString(m_minDistY, 3) << ", minDist values unchanged."
                                << std::endl;
        }
    }

    const bool started = cmd_startMeasure(weWantScanData, weWantObjectData);
    if (started) {
        // Set after the scanner has confirmed the start, so a failed start can simply be tried
        // again.
        m_running = true;
    } else {
        VARD_TRACE(TLError) << "The StartMeasure command failed!" << std::endl;
    }
    return started;
}

bool ZelBase::isRunning()
{
    return m_running;
}

// Returns true when nothing is running. If the scanner does not confirm the stop, m_running stays
// true, so the call can be repeated.
bool ZelBase::stop()
{
    if (!m_running) {
        VARD_TRACE(TLWarning) << "ZelBase::stop(): Device is not running, nothing to do." << std::endl;
        return true;
    }
    // In read-only mode a running measurement is left alone, and the result tells the caller that
    // it goes on.
    if (m_readOnly) {
        VARD_TRACE(TLWarning) << "ZelBase::stop: Called while we are in read-only mode. Ignoring this call!"
                              << std::endl;
        return false;
    }
    if (cmd_stopMeasure()) {
        m_running = false;
        return true;
    }
    VARD_TRACE(TLWarning) << "ZelBase::stop(): StopMeasure command to TX-Q8 was not successful!" << std::endl;
    return false;
}

bool ZelBase::disconnect()
{
    // The stop has to come before the lock below, because its command takes m_commandMutex itself.
    // A failed stop does not keep the connection open, and the result is true in either case.
    if (m_running && !m_readOnly) {
        if (!stop()) {
            VARD_TRACE(TLError) << "ZelBase::disconnect: Failed to stop device - Closing connection anyway!"
                                << std::endl;
        }
    }
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_tcp.close();
    return true;
}

// The callback runs inside decodeScan(), before the scan is decoded. It is stored without a lock,
// so set it before run().
void ZelBase::setOnScanReceiveCallbackFunction(std::function<void()> callback)
{
    m_scanReceivedCallback = std::move(callback);
}

// --- status ---------------------------------------------------------------------

double ZelBase::getTemperature() const
{
    // A raw value above the one for -273.16 degrees would mean a temperature below absolute zero,
    // as raw values fall with rising temperature. Such a value yields NaN. The limit is worked out
    // once, on the first call.
    static const UINT16 threshold = celsius2Int(-273.16f);
    const UINT16 raw = getStatusWord(6);
    if (raw > threshold) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return int2Celsius(raw);
}

std::string ZelBase::getSerialNumber() const
{
    zel::GetStatusReply words(m_name);
    {
        // The words are copied under the lock and interpreted after it, so they belong to one
        // status reply and the lock is held briefly.
        std::lock_guard<std::mutex> lock(m_statusMutex);
        for (std::size_t i = 0; i < m_status.size(); ++i) {
            words.setWord(i, m_status[i]);
        }
    }
    return words.getSerialNumber();
}

std::string ZelBase::getFirmwareVersion() const
{
    // The lock covers the conversion as well, since version2string() is given a pointer into
    // m_status and not a copy.
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return version2string(m_status[0], &m_status[12]);
}

std::string ZelBase::getFPGAVersion() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return version2string(m_status[1], &m_status[9]);
}

// Words count from 1, so word 6 is m_status[5]. Number 0 and numbers past the end give 0, which a
// caller cannot tell from a word that holds 0.
UINT16 ZelBase::getStatusWord(std::size_t n) const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return (n >= 1 && n <= m_status.size()) ? m_status[n - 1] : 0;
}

// Returns a copy, so the four values belong to one message even if decodeErrorMessage() stores new
// ones right afterwards.
std::array<UINT16, 4> ZelBase::getErrorRegisters() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_errorRegisters;
}

std::string ZelBase::version2string(UINT16 version, const UINT16* date)
{
    return zel::GetStatusReply::version2string(version, date);
}

bool ZelBase::isValidVersion(UINT16 version)
{
    return zel::GetStatusReply::isValidVersion(version);
}

// --- sending and waiting ----------------------------------------------------------

UINT32 ZelBase::buildDataHeader(UINT8* buffer, UINT32 bodySize, UINT8 deviceId, UINT16 dataType)
{
    // The buffer must hold kHeaderSize bytes. Clearing it first sends the fields not filled below,
    // bytes 4 to 7, byte 12 and those from 16 on, as zero.
    std::memset(buffer, 0, kHeaderSize);
    // The magic word that marks the beginning of a message; the receiving side searches the stream
    // for such a word.
    buffer[0] = 0xAF;
    buffer[1] = 0xFE;
    buffer[2] = 0xC0;
    buffer[3] = 0xC2;
    // The size counts the body without the header and is big-endian: a body of 10 bytes gives 00
    // 00 00 0A.
    buffer[8] = static_cast<UINT8>(bodySize >> 24);
    buffer[9] = static_cast<UINT8>(bodySize >> 16);
    buffer[10] = static_cast<UINT8>(bodySize >> 8);
    buffer[11] = static_cast<UINT8>(bodySize);
    buffer[13] = deviceId;
    buffer[14] = static_cast<UINT8>(dataType >> 8);
    buffer[15] = static_cast<UINT8>(dataType);
    return kHeaderSize;
}

// Must be called with m_commandMutex held, as exchange() does, so that a command and its reply
// stay paired.
bool ZelBase::sendQ8Command(Q8CommandId id, UINT16 parameterId, UINT32 value)
{
    // Goes into the header before the body is written, so it has to match the bytes added below:
    // identifier and version make 4, and a parameter identifier of 2 and a value of 4 bring it to
    // 10.
    UINT32 bodySize;
    switch (id) {
    case Q8CommandId::GetStatus:
    case Q8CommandId::StartMeasure:
    case Q8CommandId::StopMeasure:
        bodySize = 4;
        break;
    case Q8CommandId::SetParameter:
        bodySize = 10;
        break;
    default:
        VARD_TRACE(TLError) << m_name << " ERROR: Unknown command to be sent (ID=0x"
                            << UINT16ToHex(static_cast<UINT16>(id)) << "), aborting." << std::endl;
        return false;
    }
    // Sized for the largest body, that of SetParameter. A command with a longer body needs a
    // larger buffer here.
    UINT8 buffer[kHeaderSize + 10];
    UINT8* p = buffer + buildDataHeader(buffer, bodySize, m_deviceId, kZelBaseTypeCommand);
    // writeValueToBufferLE() returns the number of bytes written, which moves p on. The final
    // distance from the start of the buffer is therefore the length to send.
    p += writeValueToBufferLE(p, static_cast<UINT16>(id), 2);
    p += writeValueToBufferLE(p, kZelBaseCommandVersion, 2);
    if (id == Q8CommandId::SetParameter) {
        p += writeValueToBufferLE(p, parameterId, 2);
        p += writeValueToBufferLE(p, value, 4);
    }
    return m_tcp.write(buffer, static_cast<UINT32>(p - buffer));
}

// Waits until the slot holds the reply to this command and returns true for a matching, usable
// one. Replies with another identifier are thrown away and the wait goes on. exchange() holds
// m_commandMutex meanwhile, so there is one waiter at a time.
bool ZelBase::receiveQ8Reply(Q8CommandId id, UINT32 limit)
{
    const UINT16 wanted = static_cast<UINT16>(id);
    // One deadline for the whole wait: a foreign reply wakes the loop but does not extend the
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    bool answered = false; // a reply to this command came, matching or an error reply
    bool matched = false;
    bool statusRead = true;
    std::unique_lock<std::mutex> lock(m_replyMutex);
    while (!matched) {
        // The test of the fill level covers a reply that came before the wait began as well as a
        // wake-up without a reply. A timeout with an empty slot ends the loop.
        if (!m_replyArrived.wait_until(lock, deadline, [this] { return m_replyFill > 0; })) {
            break;
        }
        const UINT16 replyId = decodeAnswerInCmdReplyBuffer();
        const bool dropped = m_replyDropped;
        if (replyId == wanted && !dropped) {
            matched = true;
            // The status is decoded while the slot is still locked, since the read thread may
            // overwrite it as soon as the lock is gone.
            if (id == Q8CommandId::GetStatus) {
                statusRead = decodeGetStatus();
            }
        }
        // Emptying the slot makes the wait condition false again; otherwise the next round would
        // read the same reply once more.
        m_replyFill = 0;
        m_replyDropped = false;
        // For an identifier 0x0020 the error reply is 0x00A0. It counts as an answer, so no late
        // reply is expected afterwards, but it does not count as a match.
        if (replyId == wanted || replyId == (wanted | kZelBaseErrorReplyBit)) {
            answered = true;
        }
        // The reply was too large for the slot and its body is lost. It still answers the command,
        // as a failure, so there is nothing left to wait for.
        if (replyId == wanted && dropped) {
            break;
        }
    }
    // The entry runs out after m_owedReplyGraceMs, so that a reply that never comes cannot make a
    // much later answer to the same command look late.
    if (!answered) {
        // Its reply may still come; it must not confirm a later command.
        m_owedReplies.push_back(OwedReply{wanted, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(m_owedReplyGraceMs.load())});
    }
    lock.unlock();
    if (matched && !statusRead) {
        VARD_TRACE(TLError) << m_name << " ERROR: The status reply is too short." << std::endl;
    }
    return matched && statusRead;
}

// Gives the command identifier from the first two body bytes, or 0 when the slot is too short to
// hold one. Expects m_replyMutex to be held.
UINT16 ZelBase::decodeAnswerInCmdReplyBuffer()
{
    // The read thread puts only complete, checked replies into the slot.
    if (m_replyFill < kHeaderSize + 2) {
        return 0;
    }
    return zelBaseLoadLE16(&m_replyBuffer[kHeaderSize]);
}

// Copies the status words that follow the two identifier bytes. A reply that is too short leaves
// m_status as it was. Expects m_replyMutex to be held.
bool ZelBase::decodeGetStatus()
{
    if (m_replyFill < kHeaderSize + kGetStatusBodySize) {
        return false;
    }
    const UINT8* p = &m_replyBuffer[kHeaderSize + 2];
    // Taken while m_replyMutex is held. Code that holds m_statusMutex must therefore not ask for
    // m_replyMutex, or the two threads could block each other.
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // Relies on memreadLE() to move p on by one word each time.
    for (UINT16& word : m_status) {
        memreadLE(p, word);
    }
    return true;
}

// Sends one command and waits for its reply. m_commandMutex is held for the whole round, so the
// status thread cannot slip a command in between. The flag sent tells the caller whether a failure
// came before or after the command went out. Locks are taken in the order m_commandMutex, then
// m_replyMutex.
ZelBase::ReplyOutcome ZelBase::exchange(Q8CommandId id, UINT16 parameterId, UINT32 value, bool& sent)
{
    std::lock_guard<std::mutex> lock(m_commandMutex);
    sent = false;
    if (!isConnected()) {
        return ReplyOutcome::Failed;
    }
    {
        // What arrived before this command answers nothing of it.
        std::lock_guard<std::mutex> replyLock(m_replyMutex);
        m_replyFill = 0;
        m_replyDropped = false;
    }
    if (!sendQ8Command(id, parameterId, value)) {
        return ReplyOutcome::Failed;
    }
    sent = true;
    // Everything but a usable matching reply comes back as TimedOut, including an error reply, an
    // oversized reply and a status reply that is too short.
    return receiveQ8Reply(id, m_replyWaitMs.load()) ? ReplyOutcome::Matched : ReplyOutcome::TimedOut;
}

bool ZelBase::cmd_getStatus()
{
    bool sent = false;
    const ReplyOutcome outcome = exchange(Q8CommandId::GetStatus, 0, 0, sent);
    if (outcome == ReplyOutcome::Matched) {
        return true;
    }
    if (!sent) {
        // Looked up again just to choose the right trace text; the result is false either way.
        bool connected;
        {
            std::lock_guard<std::mutex> lock(m_commandMutex);
            connected = isConnected();
        }
        if (!connected) {
            VARD_TRACE(TLNote) << "ZelBase::cmd_getStatus: Called, but there is no connection - aborting!"
                               << std::endl;
        } else {
            VARD_TRACE(TLError) << m_name << " ERROR: Failed to send command, aborting." << std::endl;
        }
        return false;
    }
    VARD_TRACE(TLError) << m_name << " ERROR: Failed to receive status reply, aborting." << std::endl;
    return false;
}

// The lock is released before the result is used, so the connection may be gone by the time the
// command is sent. exchange() therefore checks it again; this check is here to name the calling
// command in the trace.
bool ZelBase::isConnectedOrTrace(const char* callName)
{
    bool connected;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        connected = isConnected();
    }
    if (!connected) {
        VARD_TRACE(TLError) << m_name << " ERROR: " << callName << "() called, but there is no connection!"
                            << std::endl;
    }
    return connected;
}

// Turns the outcome of exchange() into a trace and a yes or no. True means that the scanner
// answered with the identifier of this very command, without the error bit.
bool ZelBase::acknowledgedCommand(Q8CommandId id, UINT16 parameterId, UINT32 value, const char* commandName)
{
    bool sent = false;
    if (exchange(id, parameterId, value, sent) == ReplyOutcome::Matched) {
        VARD_TRACE(TLNote) << m_name << " " << commandName << " was acknowledged by the scanner." << std::endl;
        return true;
    }
    if (!sent) {
        VARD_TRACE(TLError) << m_name << " ERROR: Failed to send command, aborting." << std::endl;
    } else {
        VARD_TRACE(TLError) << m_name << " ERROR: Failed to receive " << commandName << " reply." << std::endl;
    }
    return false;
}

bool ZelBase::cmd_startMeasure(bool weWantScanData, bool weWantObjectData)
{
    if (!isConnectedOrTrace("startMeasure")) {
        return false;
    }
    if (!weWantScanData && !weWantObjectData) {
        VARD_TRACE(TLWarning) << m_name << " Warning: StartMeasure called, but neither scans nor objects are requested!"
                              << std::endl;
    }
    // The data messages are decoded from the scanner's confirmation on
    // (the read thread switches them on as it takes the reply).
    {
        std::lock_guard<std::mutex> lock(m_replyMutex);
        // Noted before the command goes out, because the read thread may take the confirmation,
        // and the first scan behind it, before this thread wakes up. Switching the data on after
        // the wait would lose those first messages.
        m_startPending = true;
        m_pendingScans = weWantScanData;
        m_pendingObjects = weWantObjectData;
    }
    const bool started = acknowledgedCommand(Q8CommandId::StartMeasure, 0, 0, "StartMeasure");
    std::lock_guard<std::mutex> lock(m_replyMutex);
    // Cleared whatever the outcome, so that a start reply arriving after this call cannot switch
    // the decoding on.
    m_startPending = false;
    if (!started) {
        // A scanner that never confirmed the start is not measuring for us.
        setDataWanted(false, false);
    }
    return started;
}

bool ZelBase::cmd_stopMeasure()
{
    if (!isConnectedOrTrace("stopMeasure")) {
        return false;
    }
    // From the stop on nothing more is decoded, also when the scanner goes
    // on sending; a stop the scanner never confirmed leaves it measuring for
    // us, and its data are decoded again.
    const bool scans = m_scansWanted;
    const bool objects = m_objectsWanted;
    setDataWanted(false, false);
    const bool stopped = acknowledgedCommand(Q8CommandId::StopMeasure, 0, 0, "StopMeasure");
    if (!stopped) {
        setDataWanted(scans, objects);
    }
    return stopped;
}

// The common way out for all parameters. The setters test the read-only mode themselves too, so
// that the trace names them and no value is checked in vain.
bool ZelBase::cmd_setParameter(Q8ParameterId id, UINT32 value)
{
    if (m_readOnly) {
        VARD_TRACE(TLError) << "ZelBase::cmd_setParameter: We are in read-only mode, aborting!" << std::endl;
        return false;
    }
    return isConnectedOrTrace("setParameter") &&
           acknowledgedCommand(Q8CommandId::SetParameter, static_cast<UINT16>(id), value, "SetParameter");
}

bool ZelBase::setParameterOrTrace(Q8ParameterId id, UINT32 value, const char* failureText)
{
    if (cmd_setParameter(id, value)) {
        return true;
    }
    VARD_TRACE(TLError) << failureText << std::endl;
    return false;
}

// The device value is the frequency times 256: 12.5 Hz is 3200, 25 Hz is 6400 and 50 Hz is 12800.
// A value within 99 of one of these is set to it: 12.4 Hz gives 3174 and becomes 3200. Anything
// else is replaced by 12.5 Hz with a warning and does not fail the call.
bool ZelBase::cmd_setScanFrequency(float hz)
{
    if (m_readOnly) {
        VARD_TRACE(TLError) << "ZelBase::cmd_setScanFrequency: We are in read-only mode, aborting!" << std::endl;
        return false;
    }
    // Negative, NaN and values beyond 32 bits have no device value.
    const double scaled = static_cast<double>(hz) * 256.0;
    // The range is tested before the cast, as converting a double that does not fit a UINT32 is
    // undefined. The 0 used instead lies in none of the windows below and so leads to the default.
    UINT32 value = (scaled >= 0.0 && scaled < 4294967296.0) ? static_cast<UINT32>(scaled) : 0;
    if (value >= 3101 && value <= 3299) {
        value = 3200;
    } else if (value >= 6301 && value <= 6499) {
        value = 6400;
    } else if (value >= 12701 && value <= 12899) {
        value = 12800;
    } else {
        VARD_TRACE(TLWarning) << "Para 'ScanFrequency' out of range, setting a default scan frequency of 12.5 Hz!"
                              << std::endl;
        value = 3200;
    }
    return setParameterOrTrace(Q8ParameterId::ScanFrequency, value, "The SetParameter command failed!");
}

bool ZelBase::cmd_setScanAngles(float startAngle, float endAngle)
{
    if (m_readOnly) {
        VARD_TRACE(TLError) << "ZelBase::cmd_setScanAngles: We are in read-only mode, aborting!" << std::endl;
        return false;
    }
    // The scan runs from the larger angle down to the smaller one. A NaN makes this comparison
    // false and is refused by the conversion to ticks below.
    if (endAngle > startAngle) {
        VARD_TRACE(TLError) << "Start angle must be greater than end angle!" << std::endl;
        return false;
    }
    INT16 start = 0;
    INT16 end = 0;
    // Both angles are converted before the first command goes out, so one that does not fit leaves
    // the two device values unchanged.
    if (!zelBaseRadiansToTicks(startAngle, start) || !zelBaseRadiansToTicks(endAngle, end)) {
        VARD_TRACE(TLError) << "ZelBase::cmd_setScanAngles: The scan angles " << startAngle << " and " << endAngle
                            << " rad do not fit 16-bit angle ticks, nothing sent." << std::endl;
        return false;
    }
    // In ticks of 1/32 degree the start may lie between -1918 (-59.9375 degrees) and 1600 (50
    // degrees). A start of 60 degrees is 1920 ticks and becomes 1600. The limits are even, like
    // the ticks that come from zelBaseRadiansToTicks().
    if (start > 1600) {
        VARD_TRACE(TLWarning) << "Para 'ScanStartAngle' out of range, limiting to 1600!" << std::endl;
        start = 1600;
    } else if (start < -1918) {
        VARD_TRACE(TLWarning) << "Para 'ScanStartAngle' out of range, limiting to -1919!" << std::endl;
        start = -1918;
    }
    // The two angles are separate commands. If the one for the end angle fails later, the scanner
    // already has the new start angle.
    if (!setParameterOrTrace(Q8ParameterId::ScanStartAngle, zelBaseSigned16(start),
                             "The SetParameter command failed!")) {
        return false;
    }
    // The limits for the end lie two ticks below those for the start, 1598 (49.9375 degrees) and
    // -1920 (-60 degrees). A start and an end that both hit the same side are thus still one even
    // step apart.
    if (end > 1598) {
        VARD_TRACE(TLWarning) << "Para 'ScanEndAngle' out of range, limiting to 1599!" << std::endl;
        end = 1598;
    } else if (end < -1920) {
        VARD_TRACE(TLWarning) << "Para 'ScanEndAngle' out of range, limiting to -1920!" << std::endl;
        end = -1920;
    }
    return setParameterOrTrace(Q8ParameterId::ScanEndAngle, zelBaseSigned16(end), "The SetParameter command failed!");
}

bool ZelBase::cmd_setMountingPos(const MountingPosition& position)
{
    if (m_readOnly) {
        VARD_TRACE(TLError) << "ZelBase::cmd_setMountingPos: We are in read-only mode, aborting!" << std::endl;
        return false;
    }
    // The index ties each value to its entry in order[] below: x, y, z, yaw, pitch, roll. All six
    // are converted before anything is sent, so one value out of range keeps the whole position
    // from going out half changed.
    INT16 values[6] = {};
    const bool fits = zelBaseMetresToCm(position.getX(), values[0]) && zelBaseMetresToCm(position.getY(), values[1]) &&
                      zelBaseMetresToCm(position.getZ(), values[2]) &&
                      zelBaseRadiansToTicks(position.getYawAngle(), values[3]) &&
                      zelBaseRadiansToTicks(position.getPitchAngle(), values[4]) &&
                      zelBaseRadiansToTicks(position.getRollAngle(), values[5]);
    if (!fits) {
        VARD_TRACE(TLError) << "ZelBase::cmd_setMountingPos: The mounting position (x=" << position.getX()
                            << " m, y=" << position.getY() << " m, z=" << position.getZ()
                            << " m, yaw=" << position.getYawAngle() << " rad, pitch=" << position.getPitchAngle()
                            << " rad, roll=" << position.getRollAngle()
                            << " rad) is out of the device's range (+-327.67 m, 16-bit angle ticks), nothing sent."
                            << std::endl;
        return false;
    }
    static const struct {
        Q8ParameterId id;
        const char* failure;
    } order[6] = {
        {Q8ParameterId::MountingX, "ZelBase::cmd_setMountingPos: Failed to set MountingX parameter!"},
        {Q8ParameterId::MountingY, "ZelBase::cmd_setMountingPos: Failed to set MountingY parameter!"},
        {Q8ParameterId::MountingZ, "ZelBase::cmd_setMountingPos: Failed to set MountingZ parameter!"},
        {Q8ParameterId::MountingYaw, "ZelBase::cmd_setMountingPos: Failed to set MountingYaw parameter!"},
        {Q8ParameterId::MountingPitch, "ZelBase::cmd_setMountingPos: Failed to set MountingPitch parameter!"},
        {Q8ParameterId::MountingRoll, "ZelBase::cmd_setMountingPos: Failed to set MountingRoll parameter!"},
    };
    // Stops at the first failure, and the parameters already confirmed stay set. Negative values
    // travel in the low half: -0.5 m is -50 cm and goes out as 0x0000FFCE.
    for (std::size_t i = 0; i < 6; ++i) {
        if (!setParameterOrTrace(order[i].id, zelBaseSigned16(values[i]), order[i].failure)) {
            return false;
        }
    }
    return true;
}

bool ZelBase::cmd_setMinDist(float x, float y)
{
    if (m_readOnly) {
        VARD_TRACE(TLError) << "ZelBase::cmd_setMinDist: We are in read-only mode, aborting!" << std::endl;
        return false;
    }
    INT16 xCm = 0;
    INT16 yCm = 0;
    // Both distances must fit before the first one is sent.
    if (!zelBaseMetresToCm(x, xCm) || !zelBaseMetresToCm(y, yCm)) {
        VARD_TRACE(TLError) << "ZelBase::cmd_setMinDist: The minimum distances x=" << x << " m, y=" << y
                            << " m are out of the device's range (+-327.67 m), nothing sent." << std::endl;
        return false;
    }
    // y is sent after x has been confirmed; if x fails, y is not sent at all.
    return setParameterOrTrace(Q8ParameterId::MinDistX, zelBaseSigned16(xCm),
                               "ZelBase::cmd_setMinDist: Failed to set MinDistX parameter!") &&
           setParameterOrTrace(Q8ParameterId::MinDistY, zelBaseSigned16(yCm),
                               "ZelBase::cmd_setMinDist: Failed to set MinDistY parameter!");
}

// --- framing --------------------------------------------------------------------

void ZelBase::readCallbackFunction(UINT8* data, UINT32& length)
{
    // A chunk from the socket may hold part of a message or several of them. It is appended piece
    // by piece, and after each piece all complete messages are taken out, which makes room for the
    // next one.
    UINT32 taken = 0;
    while (taken < length) {
        // The held bytes move to the front when the rest of the chunk would not fit behind them.
        // memmove is needed because the old and new places can overlap.
        if (m_inputStart > 0 && m_inputStart + m_inputFill + (length - taken) > kInputBufferSize) {
            std::memmove(&m_inputBuffer[0], &m_inputBuffer[m_inputStart], m_inputFill);
            m_inputStart = 0;
        }
        UINT32 room = kInputBufferSize - m_inputStart - m_inputFill;
        if (room == 0) {
            // Cannot happen while every accepted message fits the buffer;
            // kept so that a full buffer can never stall the reception.
            VARD_TRACE(TLError) << m_name << ": the input buffer is full without a complete message, clearing it."
                                << std::endl;
            m_inputFill = 0;
            m_inputStart = 0;
            room = kInputBufferSize;
        }
        // When the chunk is larger than the free room, just a part is copied; the rest follows in
        // the next round, after decoding has freed some space.
        const UINT32 n = std::min(room, length - taken);
        std::memcpy(&m_inputBuffer[m_inputStart + m_inputFill], data + taken, n);
        m_inputFill += n;
        taken += n;
        // Starts over after a failed decoder, since complete messages may still lie behind the bad
        // one. The inner loop ends when decodeAnswerInInputBuffer() returns 0, which asks for more
        // bytes.
        for (;;) {
            try {
                while (decodeAnswerInInputBuffer() != 0) {
                }
                break;
            } catch (const std::exception& e) {
                // A decoder's failure loses its message, never the connection.
                VARD_TRACE(TLError) << m_name << ": decoding a received message failed: " << e.what() << std::endl;
                // Data messages are removed after their decoder returns, so one that throws is
                // still at the front. Without this call it would be decoded, and would fail, again
                // and again.
                removeAnswerFromInputBuffer();
            }
        }
    }
}

// Handles at most one message at the front of the buffer and returns its type, or 0 when more
// bytes are needed. The header holds the magic word in bytes 0 to 3, the body size from byte 8 and
// the type from byte 14. Bytes before the magic word are dropped.
UINT16 ZelBase::decodeAnswerInInputBuffer()
{
    for (;;) {
        if (m_inputFill <= kHeaderSize) {
            return 0;
        }
        UINT32 pos = 0;
        bool found = false;
        // The bound keeps the four-byte load inside the held bytes. Testing the first byte alone
        // spares that load at nearly all other positions.
        for (; pos + 3 < m_inputFill; ++pos) {
            if (m_inputBuffer[m_inputStart + pos] == 0xAF && zelBaseLoadBE32(&m_inputBuffer[m_inputStart + pos]) == kMagic) {
                found = true;
                break;
            }
        }
        if (!found) {
            // Keep a tail that may be the beginning of the next magic word.
            UINT32 keep = 0;
            // The longest match is tried first: a buffer that ends in AF FE C0 keeps three bytes,
            // one that ends in AF keeps one. More than a header is held here, so looking back
            // three bytes stays inside the data.
            for (UINT32 k = 3; k > 0; --k) {
                static const UINT8 magic[3] = {0xAF, 0xFE, 0xC0};
                if (std::memcmp(&m_inputBuffer[m_inputStart + m_inputFill - k], magic, k) == 0) {
                    keep = k;
                    break;
                }
            }
            // With nothing to keep the start goes back to 0, which frees the whole buffer.
            m_inputStart = keep == 0 ? 0 : m_inputStart + m_inputFill - keep;
            m_inputFill = keep;
            return 0;
        }
        if (pos > 0) {
            removeDataFromInputBuffer(pos);
        }
        // Dropping the bytes before the magic word may leave less than a header, and the size and
        // type fields must not be read then.
        if (m_inputFill < kHeaderSize) {
            return 0;
        }
        const UINT32 bodySize = zelBaseLoadBE32(&m_inputBuffer[m_inputStart + 8]);
        if (bodySize > kMaxBodySize) {
            // Such a message could never complete; waiting for it would flush
            // everything good behind it. Resynchronise after its magic word.
            VARD_TRACE(TLError) << m_name << ": a received header announces a body of " << bodySize
                                << " bytes, more than the " << kMaxBodySize
                                << " that fit the input buffer - skipping it." << std::endl;
            removeDataFromInputBuffer(4);
            continue;
        }
        const UINT32 messageSize = bodySize + kHeaderSize;
        // The message stays in the buffer and is looked at again with the next chunk.
        if (m_inputFill < messageSize) {
            return 0;
        }
        const UINT16 dataType = zelBaseLoadBE16(&m_inputBuffer[m_inputStart + 14]);
        switch (dataType) {
        case kZelBaseTypeReply:
            moveDataFromInputToCmdBuffer(messageSize);
            break;
        case kZelBaseTypeNotification:
            decodeErrorMessage();
            break;
        case kZelBaseTypeScan:
            // A scan that is not wanted is left undecoded but still removed below, so the stream
            // stays in step. The object lists work the same way.
            if (m_scansWanted) {
                decodeScan();
            }
            break;
        case kZelBaseTypeObjects:
            if (m_objectsWanted) {
                decodeObjects();
            }
            break;
        // A known type without a use here: it is skipped without the warning for unknown types.
        case kZelBaseTypeVehicleState:
            break;
        case kZelBaseTypeSensorInfo:
            decodeQ8SensorInfoMessage();
            break;
        default:
            VARD_TRACE(TLWarning) << "ZelBase::decodeAnswerInInputBuffer(): Unknown datatype 0x" << UINT16ToHex(dataType)
                                  << " in buffer, removing this dataset." << std::endl;
            break;
        }
        // moveDataFromInputToCmdBuffer() has already removed a reply. Removing it a second time
        // would eat into the message behind it.
        if (dataType != kZelBaseTypeReply) {
            removeDataFromInputBuffer(messageSize);
        }
        return dataType;
    }
}

// Passes a reply from the read thread to the command waiting in receiveQ8Reply(), unless it
// belongs to a command that has given up. The slot holds one reply, and a newer one overwrites it.
// The reply leaves the input buffer in every case.
void ZelBase::moveDataFromInputToCmdBuffer(UINT32 size)
{
    bool late = false;
    UINT16 replyId = 0;
    const bool oversized = size > kReplyBufferSize;
    if (oversized) {
        VARD_TRACE(TLError) << m_name << ": a reply of " << size << " bytes does not fit the reply buffer of "
                            << kReplyBufferSize << " bytes - dropping it." << std::endl;
    }
    if (size >= kHeaderSize + 2) {
        replyId = zelBaseLoadLE16(&m_inputBuffer[m_inputStart + kHeaderSize]);
        // Without the error bit a late error reply settles the debt of its command too: 0x00A0 is
        // looked up as 0x0020.
        const UINT16 baseId = static_cast<UINT16>(replyId & ~kZelBaseErrorReplyBit);
        std::lock_guard<std::mutex> lock(m_replyMutex);
        const auto now = std::chrono::steady_clock::now();
        // Debts are appended in the order of the timeouts, so with an unchanged grace time the
        // expired ones stand at the front.
        while (!m_owedReplies.empty() && m_owedReplies.front().expires < now) {
            m_owedReplies.pop_front();
        }
        // Replies come in the order of the commands: a reply owed by a
        // timed-out command also ends the debts of the ones before it.
        for (auto it = m_owedReplies.begin(); it != m_owedReplies.end(); ++it) {
            // With debts for A, B and C, a reply to B removes A and B and leaves C open.
            if (it->id == baseId) {
                m_owedReplies.erase(m_owedReplies.begin(), it + 1);
                late = true;
                break;
            }
        }
        if (!late) {
            // Of a reply too large only its identifier is kept: it answers
            // its command, as a failure.
            const UINT32 kept = oversized ? kHeaderSize + 2 : size;
            std::memcpy(&m_replyBuffer[0], &m_inputBuffer[m_inputStart + 0], kept);
            m_replyFill = kept;
            m_replyDropped = oversized;
            // The comparison includes the error bit, so an error reply to the start does not
            // switch the data on.
            if (m_startPending && !oversized && replyId == static_cast<UINT16>(Q8CommandId::StartMeasure)) {
                // What follows the confirmation in the stream is the
                // measurement asked for.
                setDataWanted(m_pendingScans, m_pendingObjects);
            }
        }
    }
    // Must follow the copy above, because it moves or resets m_inputStart.
    removeDataFromInputBuffer(size);
    if (late) {
        VARD_TRACE(TLWarning) << m_name << ": discarding the late reply 0x" << UINT16ToHex(replyId)
                              << " of a command that timed out." << std::endl;
    } else if (size >= kHeaderSize + 2) {
        // Called after m_replyMutex has been released, so the woken thread can take it at once.
        m_replyArrived.notify_all();
    } else {
        VARD_TRACE(TLError) << m_name << ": a reply without a command identifier - dropping it." << std::endl;
    }
}

// Drops bytes from the front by moving the start: with start 0 and fill 100, removing 40 gives
// start 40 and fill 60. An emptied buffer goes back to start 0, which saves a later move.
void ZelBase::removeDataFromInputBuffer(UINT32 count)
{
    if (m_inputFill == count) {
        m_inputFill = 0;
        m_inputStart = 0;
    } else if (m_inputFill < count) {
        const UINT32 fill = m_inputFill;
        m_inputFill = 0;
        m_inputStart = 0;
        VARD_TRACE(TLError) << "removeDataFromInputBuffer(): The buffer holds " << fill << " bytes, but " << count
                            << " bytes should be removed - clearing buffer." << std::endl;
    } else {
        // The held bytes move to the front only when a chunk needs the room.
        m_inputStart += count;
        m_inputFill -= count;
    }
}

// Clears away the message whose decoder threw, using the size in its header. It expects that
// message at the front of the buffer.
void ZelBase::removeAnswerFromInputBuffer()
{
    if (m_inputFill < kHeaderSize) {
        return;
    }
    // Added in 64 bits, so that a large size from the header cannot wrap around and look small.
    const UINT64 size = UINT64(zelBaseLoadBE32(&m_inputBuffer[m_inputStart + 8])) + kHeaderSize;
    if (size <= m_inputFill) {
        removeDataFromInputBuffer(static_cast<UINT32>(size));
    }
}

void ZelBase::dumpHeader()
{
    std::string text = "Header:";
    for (UINT32 i = 0; i < kHeaderSize && i < m_inputFill; ++i) {
        text += " " + byteToHex(m_inputBuffer[m_inputStart + i]);
    }
    VARD_TRACE(TLDebug) << text << std::endl;
}

void ZelBase::dumpMessage()
{
    std::string text = "Message:";
    if (m_inputFill >= kHeaderSize) {
        // Ends at the held bytes when the message is not complete yet.
        const UINT64 end = std::min<UINT64>(UINT64(zelBaseLoadBE32(&m_inputBuffer[m_inputStart + 8])) + kHeaderSize, m_inputFill);
        for (UINT64 i = kHeaderSize; i < end; ++i) {
            text += " " + byteToHex(m_inputBuffer[m_inputStart + i]);
        }
    }
    VARD_TRACE(TLDebug) << text << std::endl;
}

// --- decoders -------------------------------------------------------------------

float ZelBase::convertTicktsToAngle(INT16 ticks)
{
    // Converts 1/32 degree ticks to radians and folds the result into the range above -PI up to
    // and including PI. 7680 ticks are 240 degrees and come out as -120 degrees. An INT16 reaches
    // about 1024 degrees, so three turns at most are taken off or added.
    float angle = degToRad(static_cast<float>(ticks) / 32.0f);
    while (angle > PI) {
        angle -= 2.0f * PI;
    }
    while (angle <= -PI) {
        angle += 2.0f * PI;
    }
    return angle;
}

// Two signed values in hundredths: the raw value -100 gives -1.0. Used for positions and for
// velocities.
Point2D ZelBase::readPoint2D(const UINT8* p)
{
    return Point2D(static_cast<float>(zelBaseLoadLE16s(p)) / 100.0f,
                   static_cast<float>(zelBaseLoadLE16s(p + 2)) / 100.0f);
}

// Unsigned, unlike readPoint2D(): the raw value 40000 is 400.0 here and would turn negative there.
Point2D ZelBase::readSize2D(const UINT8* p)
{
    return Point2D(static_cast<float>(zelBaseLoadLE16(p)) / 100.0f, static_cast<float>(zelBaseLoadLE16(p + 2)) / 100.0f);
}

void ZelBase::publishDecodeLoss(const char* what, const std::string& reason)
{
    VARD_TRACE(TLWarning) << m_name << " has lost " << what << ": " << reason << std::endl;
}

// Checks the header and the number of points against the body, then builds the scan in m_scan,
// adds one ScannerInfo with times, mounting and sensor data, and publishes it. A scan that fails a
// check is dropped whole with a trace.
void ZelBase::decodeScan()
{
    // What the callback publishes describes this scan: both go out or none.
    const DevicePublisher::Batch batch(m_serializer);
    if (m_scanReceivedCallback) {
        m_scanReceivedCallback();
    }
    const UINT32 bodySize = zelBaseLoadBE32(&m_inputBuffer[m_inputStart + 8]);
    const UINT8* body = &m_inputBuffer[m_inputStart + kHeaderSize];
    if (bodySize < kScanHeaderSize) {
        publishDecodeLoss("a scan", "the body of " + std::to_string(bodySize) + " bytes is shorter than its header");
        return;
    }
    const UINT16 numPoints = zelBaseLoadLE16(body + 28);
    // The product is formed in 64 bits. Spare bytes behind the last point are accepted; just a
    // body that is too small for its points is refused.
    if (UINT64(kScanHeaderSize) + UINT64(kScanPointSize) * numPoints > bodySize) {
        publishDecodeLoss("a scan", std::to_string(numPoints) + " points do not fit the body of " +
                                        std::to_string(bodySize) + " bytes");
        return;
    }
    const UINT16 scanNumber = zelBaseLoadLE16(body);
    const UINT16 scannerStatus = zelBaseLoadLE16(body + 2);
    const NTPTime startTime(readUINT64ValueLE(body + 6));
    const NTPTime endTime(readUINT64ValueLE(body + 14));
    const float startAngle = convertTicktsToAngle(zelBaseLoadLE16s(body + 24));
    const float endAngle = convertTicktsToAngle(zelBaseLoadLE16s(body + 26));
    const INT16 yaw = zelBaseLoadLE16s(body + 30);
    const INT16 pitch = zelBaseLoadLE16s(body + 32);
    const INT16 roll = zelBaseLoadLE16s(body + 34);
    const INT16 mountX = zelBaseLoadLE16s(body + 36);
    const INT16 mountY = zelBaseLoadLE16s(body + 38);
    const INT16 mountZ = zelBaseLoadLE16s(body + 40);
    const UINT16 scanFlags = zelBaseLoadLE16(body + 42);

    // m_scan is reused to keep its storage from scan to scan, so it must be cleared, or the points
    // of the last scan would stay in it.
    Scan& scan = m_scan;
    scan.clear();
    scan.reserve(kScanPointsToReserve);
    scan.setScanNumber(scanNumber);

    // A full turn of 2*PI takes one period: at 12.5 Hz that is 0.08 s, or about 0.01273 s per
    // radian. The fixed value stands in when no positive frequency is configured and avoids a
    // division by zero.
    const double secondsPerRad = m_scanFrequency > 0.0f ? 1.0 / (double(m_scanFrequency) * 2.0 * detail::kPiDouble) : 0.001;
    bool layerWarned = false;
    for (UINT32 i = 0; i < numPoints; ++i) {
        const UINT8* p = body + kScanHeaderSize + kScanPointSize * i;
        // One byte carries both numbers: 0x21 means layer 1 and echo 2. Layer values 4 to 15 can
        // occur too; such points are kept with a vertical angle of 0.
        const UINT8 layer = p[0] & 0x0F;
        const UINT8 echo = p[0] >> 4;
        const float hAngle = convertTicktsToAngle(zelBaseLoadLE16s(p + 2));
        float vAngle = 0.0f;
        if (layer < 4) {
            vAngle = zelBaseLayerAngle(layer);
        } else if (!layerWarned) {
            // One line per scan: a damaged scan would flood the trace otherwise.
            layerWarned = true;
            VARD_TRACE(TLWarning) << "decodeScan(): We have received a scanpoint with an invalid layer value of "
                                  << int(layer) << "." << std::endl;
        }
        ScanPoint& point = scan.addNewPoint();
        point.setPolar(static_cast<float>(zelBaseLoadLE16(p + 4)) / 100.0f, hAngle, vAngle);
        point.setEchoWidth(static_cast<float>(zelBaseLoadLE16(p + 6)) / 100.0f);
        point.setFlags(p[1]);
        point.setDeviceID(m_deviceId);
        point.setChannel(layer);
        point.setSubchannel(echo);
        // The angle falls from the start angle during the scan, so the offset grows as hAngle
        // shrinks. At 12.5 Hz a point at 0 degrees in a scan that starts at 50 degrees gets about
        // 11111 microseconds.
        const double offsetUs = double(startAngle - hAngle) * secondsPerRad * 1e6;
        // A point beyond the start angle would lie before the scan began.
        point.setTimeOffset(boost::posix_time::microseconds(offsetUs > 0.0 ? static_cast<INT64>(offsetUs) : 0));
        point.setSegmentId(0);
    }
    scan.setFlags(scanFlags);

    ScannerInfo info;
    info.setStartAngle(startAngle);
    info.setEndAngle(endAngle);
    const time_duration startDuration = startTime.toTimeDurationSinceEpoch();
    const time_duration endDuration = endTime.toTimeDurationSinceEpoch();
    // A scan whose start time is zero does not feed the filter. It is given the end time, the
    // scanner time closest to the arrival of the message.
    if (startDuration.total_milliseconds() != 0) {
        m_timeOffsetFilter.update(endDuration, "TXQ8");
    }
    const ptime startUtc = m_timeOffsetFilter.getEquivalentUTC(startDuration);
    const ptime endUtc = m_timeOffsetFilter.getEquivalentUTC(endDuration);
    // Times that are not real or not in order are left out, so a reader of the info does not get a
    // scan that ends before it starts. The device times below follow the same rule.
    if (!startUtc.is_special() && !endUtc.is_special() && startUtc < endUtc) {
        info.setTimestamps(startUtc, endUtc);
    }
    const ptime deviceStart = startTime.toPtime();
    const ptime deviceEnd = endTime.toPtime();
    if (!deviceStart.is_special() && !deviceEnd.is_special() && deviceStart < deviceEnd) {
        info.setDeviceTimestamps(deviceStart, deviceEnd);
    }
    if (m_scanFrequency >= 0.0f) {
        info.setScanFrequency(m_scanFrequency);
    }
    info.setBeamTilt(0.0f);
    info.setScannerStatus(scannerStatus);
    info.setScanFlags(scanFlags);
    info.setScanNumber(scanNumber);
    info.setDeviceID(m_deviceId);
    info.setScannerType(kScannerTypeTXQ8);
    // The position reported with the scan is used, not the configured one. Angles arrive in ticks
    // and distances in centimetres.
    info.setMountingPosition(MountingPosition(convertTicktsToAngle(yaw), convertTicktsToAngle(pitch),
                                              convertTicktsToAngle(roll), mountX / 100.0f, mountY / 100.0f,
                                              mountZ / 100.0f));
    // Adds what the last sensor information message brought. Both decoders are reached through
    // readCallbackFunction(), so m_sensorInfo is used without a lock.
    m_sensorInfo.applyTo(info, scanNumber);

    ScannerInfoVector infos;
    infos.push_back(info);
    scan.setScannerInfos(infos);
    scan.setStartTimestamp(deviceStart);
    scan.setEndTimestamp(deviceEnd);
    m_serializer.notifyMessageHandlers(scan, m_deviceId);
}

// Walks over the list twice: the first pass adds up the sizes, the second reads the objects
// without further checks. Objects vary in length because each one is followed by its own contour
// points.
void ZelBase::decodeObjects()
{
    const UINT32 bodySize = zelBaseLoadBE32(&m_inputBuffer[m_inputStart + 8]);
    const UINT8* body = &m_inputBuffer[m_inputStart + kHeaderSize];
    if (bodySize < kObjectListHeaderSize) {
        publishDecodeLoss("an object list",
                          "the body of " + std::to_string(bodySize) + " bytes is shorter than its header");
        return;
    }
    // Every count is checked against the body before anything is read.
    const UINT16 count = zelBaseLoadLE16(body + 8);
    // At the top of each round this is the offset of object i in the body. Two objects with 3 and
    // 0 contour points need the list header, two object sizes and three point sizes.
    UINT64 needed = kObjectListHeaderSize;
    for (UINT32 i = 0; i < count; ++i) {
        // The fixed part must lie inside the body before its contour count can be read. Adding the
        // size before the break makes the test behind the loop fail.
        if (needed + kObjectSize > bodySize) {
            needed += kObjectSize;
            break;
        }
        needed += kObjectSize + UINT64(kContourPointSize) * zelBaseLoadLE16(body + needed + 56);
    }
    if (needed > bodySize) {
        publishDecodeLoss("an object list", std::to_string(count) + " objects with their contour points do not fit "
                                                "the body of " +
                                                std::to_string(bodySize) + " bytes");
        return;
    }

    ObjectList& list = m_objects;
    list = ObjectList();
    list.reserve(count);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    bool contourCut = false;
    const UINT8* o = body + kObjectListHeaderSize;
    for (UINT32 i = 0; i < count; ++i) {
        Object object;
        // Objects are stamped while they are decoded and not with a time from the message.
        object.setTimestamp(DeviceSpecificTime(time_duration(0, 0, 0), universalTime()));
        object.setObjectId(zelBaseLoadLE16(o));
        object.setObjectAge(zelBaseLoadLE16(o + 2));
        object.setHiddenStatusAge(zelBaseLoadLE16(o + 4));
        object.setCenterPoint(readPoint2D(o + 8));
        const Point2D centerSigma = readPoint2D(o + 12);
        // A standard deviation cannot be negative, so such a pair is left unset.
        if (centerSigma.getX() >= 0.0f && centerSigma.getY() >= 0.0f) {
            object.setCenterPointSigma(centerSigma);
        }
        object.setClosestPoint(readPoint2D(o + 16));
        object.setBoundingBoxCenter(readPoint2D(o + 20));
        object.setBoundingBox(readSize2D(o + 24));
        object.setObjectBox(readSize2D(o + 32));
        object.setCourseAngle(convertTicktsToAngle(zelBaseLoadLE16s(o + 36)));
        const Point2D absVelocity = readPoint2D(o + 38);
        const Point2D absVelocitySigma = readSize2D(o + 42);
        const Point2D relVelocity = readPoint2D(o + 46);
        // An x value below -320, that is a raw value below -32000, is treated as no absolute
        // velocity. The relative velocity then takes its place, and the deviation is stored for
        // both.
        if (absVelocity.getX() < -320.0f) {
            object.setAbsoluteVelocity(relVelocity);
            object.setRelativeVelocitySigma(absVelocitySigma);
        } else {
            object.setAbsoluteVelocity(absVelocity);
            // NaN marks the deviation of the relative velocity as unknown, as the one in the
            // message belongs to the absolute velocity in this case.
            object.setRelativeVelocitySigma(Point2D(nan, nan));
        }
        object.setAbsoluteVelocitySigma(absVelocitySigma);
        object.setRelativeVelocity(relVelocity);
        const UINT16 classification = zelBaseLoadLE16(o + 50);
        // Codes above 6 become Unknown before the cast can give the enum a value it does not name.
        object.setClassification(classification <= 6 ? static_cast<Object::ObjectClassification>(classification)
                                                      : Object::Unknown);
        object.setClassificationAge(zelBaseLoadLE16(o + 52));
        const UINT16 certainty = zelBaseLoadLE16(o + 54);
        // A percentage: 85 becomes 0.85. Values above 100 count as no certainty.
        object.setClassificationQuality(certainty > 100 ? 0.0f : static_cast<float>(certainty) / 100.0f);
        const UINT16 contourCount = zelBaseLoadLE16(o + 56);
        const UINT8* c = o + kObjectSize;
        // The pointer moves on for the points left out as well, so that it ends at the beginning
        // of the next object. Stopping at the limit would read contour points as an object.
        for (UINT32 k = 0; k < contourCount; ++k, c += kContourPointSize) {
            if (k < Object::kMaxContourPoints) {
                object.addContourPoint(readPoint2D(c));
            } else {
                contourCut = true;
            }
        }
        list.push_back(object);
        o = c;
    }
    list.setDeviceID(m_deviceId);
    if (contourCut) {
        VARD_TRACE(TLWarning) << m_name << ": an object of the received list has more than "
                              << Object::kMaxContourPoints << " contour points; the rest are left out." << std::endl;
    }
    m_serializer.notifyMessageHandlers(list, m_deviceId);
}

void ZelBase::decodeErrorMessage()
{
    const UINT32 bodySize = zelBaseLoadBE32(&m_inputBuffer[m_inputStart + 8]);
    if (bodySize < kZelBaseRegistersSize) {
        publishDecodeLoss("an error message",
                          "the body of " + std::to_string(bodySize) + " bytes is shorter than its four registers");
        return;
    }
    const UINT8* body = &m_inputBuffer[m_inputStart + kHeaderSize];
    // Filled here first and stored in one step, so that getErrorRegisters() cannot see the
    // registers of two messages mixed.
    std::array<UINT16, 4> registers{};
    for (std::size_t i = 0; i < registers.size(); ++i) {
        registers[i] = zelBaseLoadLE16(body + 2 * i);
    }
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_errorRegisters = registers;
    }
    // The first two registers hold errors and the last two warnings. One error register that is
    // not zero makes it an error; everything else, even four zeros, goes out as a warning.
    TraceLevel level = TLWarning;
    if (registers[0] != 0 || registers[1] != 0) {
        level = TLError;
        VARD_TRACE(TLNote) << "decodeErrorMessage(): TX-Q8 reports an error: errReg1=0x" << UINT16ToHex(registers[0])
                           << ", errReg2=0x" << UINT16ToHex(registers[1]) << "." << std::endl;
    }
    const std::string text = "FPGA Error: 0x" + zelBaseLowerHex(registers[0]) + "; " + "DSP Error: 0x" +
                             zelBaseLowerHex(registers[1]) + "; " + "FPGA Warn: 0x" + zelBaseLowerHex(registers[2]) +
                             "; " + "DSP Warn: 0x" + zelBaseLowerHex(registers[3]);
    VARD_TRACE(TLDebug) << text << std::endl;
    const LogMsg message(text, level);
    m_serializer.notifyMessageHandlers(message, m_deviceId);
}

void ZelBase::decodeQ8SensorInfoMessage()
{
    const UINT32 bodySize = zelBaseLoadBE32(&m_inputBuffer[m_inputStart + 8]);
    const UINT8* body = &m_inputBuffer[m_inputStart + kHeaderSize];
    if (bodySize < 2) {
        publishDecodeLoss("a sensor information", "the body holds no version");
        return;
    }
    // The version decides whether the layout is known, so it is looked at before the full size is
    // required.
    const UINT16 version = zelBaseLoadLE16(body);
    if (version != 1) {
        VARD_TRACE(TLWarning) << "ZelBase::decodeQ8SensorInfoMessage: The received message has an unknown version of '"
                              << version << "', ignoring it!" << std::endl;
        return;
    }
    if (bodySize < Q8SensorInfo::kMessageSize) {
        publishDecodeLoss("a sensor information", "the body of " + std::to_string(bodySize) + " bytes is shorter than " +
                                                      std::to_string(Q8SensorInfo::kMessageSize));
        return;
    }
    // The result stays in m_sensorInfo and is published with the scans that follow, not by itself.
    BodyReader in(body, bodySize);
    m_sensorInfo.readMessage(in);
    m_sensorInfo.operatingHours &= 0xFFFFu; // the device's hours field is kept as 16 bits
}

// --- byte and text helpers ------------------------------------------------------

bool ZelBase::isValidByteCount(UINT8 numBytes, bool reading) const
{
    if (numBytes == 1 || numBytes == 2 || numBytes == 4) {
        return true;
    }
    VARD_TRACE(TLError) << m_name << " ERROR: Invalid number of bytes to " << (reading ? "read" : "write")
                        << ", can only handle 1,2 or 4." << std::endl;
    return false;
}

// Writes the low bytes of the value in the order asked for: 0x1234 in two bytes is 34 12
// little-endian and 12 34 big-endian. Higher bytes are cut off. Returns the bytes written, or 0
// with nothing written for a count other than 1, 2 or 4.
UINT32 ZelBase::writeValue(UINT8* buffer, UINT32 value, UINT8 numBytes, bool bigEndian) const
{
    if (!isValidByteCount(numBytes, false)) {
        return 0;
    }
    for (UINT8 i = 0; i < numBytes; ++i) {
        const UINT8 shift = static_cast<UINT8>(8 * (bigEndian ? numBytes - 1 - i : i));
        buffer[i] = static_cast<UINT8>(value >> shift);
    }
    return numBytes;
}

// A count that is not allowed gives 0xFFFFFFFF, which four bytes of FF give as well, so just the
// trace tells the two apart.
UINT32 ZelBase::readValue(const UINT8* buffer, UINT8 numBytes, bool bigEndian) const
{
    if (!isValidByteCount(numBytes, true)) {
        return 0xFFFFFFFFu;
    }
    UINT32 value = 0;
    for (UINT8 i = 0; i < numBytes; ++i) {
        const UINT8 shift = static_cast<UINT8>(8 * (bigEndian ? numBytes - 1 - i : i));
        value |= UINT32(buffer[i]) << shift;
    }
    return value;
}

UINT32 ZelBase::writeValueToBufferLE(UINT8* buffer, UINT32 value, UINT8 numBytes) const
{
    return writeValue(buffer, value, numBytes, false);
}

UINT32 ZelBase::writeValueToBufferBE(UINT8* buffer, UINT32 value, UINT8 numBytes) const
{
    return writeValue(buffer, value, numBytes, true);
}

UINT32 ZelBase::readUValueLE(const UINT8* buffer, UINT8 numBytes) const
{
    return readValue(buffer, numBytes, false);
}

UINT32 ZelBase::readUValueBE(const UINT8* buffer, UINT8 numBytes) const
{
    return readValue(buffer, numBytes, true);
}

// The cast to the width that was read restores the sign: one byte 0xFE is read as 254 and returned
// as -2. A count that is not allowed ends up as -1.
INT32 ZelBase::readValueLE(const UINT8* buffer, UINT8 numBytes) const
{
    const UINT32 raw = readUValueLE(buffer, numBytes);
    switch (numBytes) {
    case 1:
        return static_cast<INT8>(raw);
    case 2:
        return static_cast<INT16>(raw);
    case 4:
        return static_cast<INT32>(raw);
    default:
        return static_cast<INT32>(raw);
    }
}

UINT64 ZelBase::readUINT64ValueLE(const UINT8* buffer)
{
    UINT64 value = 0;
    // Runs from the last byte to the first, as the highest byte comes last in the buffer and must
    // be shifted in first.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | buffer[i];
    }
    return value;
}

// Odd values go up by one: 33 becomes 34 and -33 becomes -32. The largest value, 32767, goes down
// to 32766 instead, as adding one would leave the range.
void ZelBase::makeIntValueEven(INT16& value)
{
    if ((value & 1) != 0) {
        value = value == std::numeric_limits<INT16>::max() ? INT16(value - 1) : INT16(value + 1);
    }
}

char ZelBase::nibbleToHex(UINT8 nibble)
{
    static const char digits[] = "0123456789ABCDEF";
    // Guards the table, which has 16 digits; byteToHex() passes 0 to 15.
    return nibble > 15 ? 'x' : digits[nibble];
}

std::string ZelBase::byteToHex(UINT8 value)
{
    return std::string{nibbleToHex(value >> 4), nibbleToHex(value & 0x0F)};
}

// Has a fixed width with the high byte first: 0x2A gives "002A".
std::string ZelBase::UINT16ToHex(UINT16 value)
{
    return byteToHex(static_cast<UINT8>(value >> 8)) + byteToHex(static_cast<UINT8>(value));
}

std::string ZelBase::UINT32ToHex(UINT32 value)
{
    return UINT16ToHex(static_cast<UINT16>(value >> 16)) + UINT16ToHex(static_cast<UINT16>(value));
}

} // namespace vard::research
