/*
 * Controls a laser scanner through short HTTP requests and receives its measurements over a
 * second, lasting TCP connection. init() obtains a handle and opens the data connection, run() and
 * stop() switch the scan output with that handle, and disconnect() gives it back. Received bytes
 * collect in one buffer, are cut at packet starts, decoded into points and gathered in a single
 * scan object until the last point index arrives, when the scan is published. Control calls share
 * a recursive mutex because they nest; the reply text, the handle and the receive buffer have a
 * mutex each.
 */
#include "research/devices/KQD7000.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <sstream>
#include <tuple>

// Lines that carry the device's long name where others carry their version,
// and lines with an empty version.
#define KQD_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, m_longName.c_str(), __LINE__)
#define KQD_TRACE_PLAIN(level) ::vard::research::TraceBuf((level), __FILE__, "", __LINE__)

namespace vard::research::devices {

namespace {
using KqdParamUInt16 = ParamInteger<UINT16, Param::IntegerUINT16>;
using KqdParamUInt32 = ParamInteger<UINT32, Param::IntegerUINT32>;

// The two bytes in wire order; read as a little-endian u16, as readHeader does, they give 0xA25C.
constexpr UINT8 kKqdMagic0 = 0x5C;
constexpr UINT8 kKqdMagic1 = 0xA2;
constexpr UINT16 kKqdPacketTypeC = 0x0043;
// All 20 distance bits set; the decoder creates no point for it, nor for distances up to and
// including kKqdMinDistance.
constexpr UINT32 kKqdNoDistance = 0xFFFFF;
constexpr UINT32 kKqdMinDistance = 32;
constexpr const char* kKqdHexDigits = "0123456789ABCDEF";

// Needs four readable bytes at `p`: the magic bytes and the packet type as a little-endian u16,
// 'C' or 'A'. Type A is recognised too, so that such a packet is cut off on its own and dropped by
// the decoder instead of lengthening the packet before it.
bool kqdIsStartPattern(const UINT8* p)
{
    return p[0] == kKqdMagic0 && p[1] == kKqdMagic1 && (p[2] == 0x43 || p[2] == 0x41) && p[3] == 0x00;
}

bool kqdIsWordChar(char c)
{
    // The cast is required: std::isalnum is undefined for a negative char, which bytes above 127
    // are where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool kqdIsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '{' || c == '}';
}

const ptime& kqdNtpEpoch()
{
    // Built on the first call and reused. NTP seconds count from this date, which is why the
    // decoder adds the packet's seconds to it.
    static const ptime epoch(boost::gregorian::date(1900, 1, 1));
    return epoch;
}

// The status code of an HTTP reply's status line ("HTTP/1.x NNN ..."), or 0.
int kqdHttpStatus(const std::string& reply)
{
    // Index 7 holds the minor version, 8 the blank and 9 to 11 the code, hence at least 12
    // characters: "HTTP/1.0 200 OK" gives 200.
    if (reply.compare(0, 7, "HTTP/1.") != 0 || reply.size() < 12 || reply[8] != ' ') {
        return 0;
    }
    int code = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(reply[i]))) {
            return 0;
        }
        code = code * 10 + (reply[i] - '0');
    }
    return code;
}
} // namespace

// Finds the first `key` that stands as a whole word before a colon and returns what follows, up to
// a comma, a closing brace or the line's end, without surrounding blanks, quotes and braces. From
// {"port":50123,"handle":"s10"} the key port gives 50123 and handle gives s10. It is a text
// search, not a JSON parser: a value with a comma inside is cut there. A missing key and an empty
// value both return an empty string.
std::string extractValue(std::string text, std::string key)
{
    constexpr const char* kModuleVersion = "";
    // An empty key would be found at every position without moving `pos` on, so the loop below
    // might never end.
    if (key.empty()) {
        return {};
    }
    std::size_t pos = 0;
    while ((pos = text.find(key, pos)) != std::string::npos) {
        const std::size_t after = pos + key.size();
        // Keeps the key from matching the tail of a longer name, such as port in "report". A
        // longer name that merely begins with the key fails the colon test instead.
        const bool wordStart = pos == 0 || !kqdIsWordChar(text[pos - 1]);
        std::size_t colon = after;
        // Steps over the quote that closes a quoted key, so that quoted and bare keys are both
        // accepted.
        if (colon < text.size() && text[colon] == '"') {
            ++colon;
        }
        while (colon < text.size() && (text[colon] == ' ' || text[colon] == '\t')) {
            ++colon;
        }
        if (wordStart && colon < text.size() && text[colon] == ':') {
            VARD_TRACE(TLDebug) << "Found key " << key << std::endl;
            std::size_t begin = colon + 1;
            std::size_t end = text.find_first_of(",}\r\n", begin);
            if (end == std::string::npos) {
                end = text.size();
            }
            while (begin < end && kqdIsTrimmed(text[begin])) {
                ++begin;
            }
            while (end > begin && kqdIsTrimmed(text[end - 1])) {
                --end;
            }
            std::string value = text.substr(begin, end - begin);
            VARD_TRACE(TLDebug) << "Found value: " << value << std::endl;
            return value;
        }
        pos = after;
    }
    return {};
}

KQD7000::KQD7000(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                 const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(static_cast<SystemState::DeviceCategory>(SystemState::LASERSCANNER), this),
      m_receiveBuffer(kReceiveBufferSize, 0),
      m_replyWindow(boost::posix_time::seconds(1)),
      m_scan(kScanReserve)
{
    m_longName = getLongName();
    define<ParamIPAddress>("IPAddress", m_ipAddress, "Network IP address where the scanner is located.",
                           "192.168.0.1");
    define<KqdParamUInt16>("TCPPort", m_dataPort, "Port number on which the scanner listens to connection requests.",
                           "2111");
    define<KqdParamUInt32>("SamplesPerScan", m_samplesPerScan, "How many points to request in a Scan.", "1440");
    define<KqdParamUInt32>("ScanFrequency", m_scanFrequency, "Scan Frequency.", "25");
    defineVehicleMountingParameters(*this, m_mounting);
    // The values are applied once all parameters are defined, the mounting ones included.
    fillValuesValidateOrExcept(values);
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    // A dumped byte takes three characters and the line one newline. No packet is longer than the
    // receive buffer, so writePacketDump never has to grow this string.
    m_dumpText.reserve(3 * kReceiveBufferSize + 1);
    // completeScan refills this one element for every scan.
    m_scannerInfos.resize(1);
    m_commandConnection.setReadCallbackFunction(
        [this](UINT8* buffer, UINT32& length) { readCallbackFunctionHttp(buffer, length); });
    // A closed command connection marks the end of a reply. The flag is set under the mutex so
    // that sendHttpCmd cannot miss it between testing its condition and going to sleep.
    m_commandConnection.setDisconnectCallbackFunction([this] {
        {
            std::lock_guard<std::mutex> lock(m_replyMutex);
            m_replyClosed = true;
        }
        m_replyCondition.notify_all();
    });
    m_dataConnection.setReadCallbackFunction(
        [this](UINT8* buffer, UINT32& length) { readCallbackFunction(buffer, length); });
    m_dataConnection.setDisconnectCallbackFunction([this] { onDataConnectionLost(); });
}

KQD7000::~KQD7000()
{
    // stop() sends a request over the command connection, so it has to come before both
    // connections are closed.
    if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        stop();
    }
    // The read threads end before the buffers they write go.
    m_dataConnection.close();
    m_commandConnection.close();
    KQD_TRACE(TLDebug) << "destructor: Done, device is deleted." << std::endl;
}

// With HTTP/1.0 and no keep-alive header the server closes the connection after its answer, and
// sendHttpCmd relies on that to know the reply is complete. Values within `path` must be
// percent-encoded already.
std::string KQD7000::buildHttpGetRequest(const std::string& path) { return "GET " + path + " HTTP/1.0\r\n\r\n"; }

// Letters, digits and - . _ ~ stay as they are; any other byte becomes a percent sign and two hex
// digits, so a blank turns into %20.
std::string KQD7000::percentEncode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because a negative char shifted right would give a negative index into the
        // digit table.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kKqdHexDigits[u >> 4];
            out += kKqdHexDigits[u & 0x0F];
        }
    }
    return out;
}

// Accepts 1 to kMaxHandleLength characters from a narrow set. parseHttpReply applies it before
// storing, so what reaches m_handle there is short and free of blanks and line breaks.
bool KQD7000::isValidHandle(const std::string& handle)
{
    if (handle.empty() || handle.size() > kMaxHandleLength) {
        return false;
    }
    for (const char c : handle) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

std::string KQD7000::getHandle() const
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return m_handle;
}

// Makes one complete exchange on a connection of its own: open, send, wait, close, evaluate. True
// means that the scanner answered with status 200; a port or handle in the body has then been
// stored by parseHttpReply. The control mutex keeps two exchanges from mixing their replies in
// m_reply.
bool KQD7000::sendHttpCmd(const std::string& request)
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    const auto address = takeSnapshot([this] { return m_ipAddress; });
    {
        // Reset before open(), since the read and disconnect callbacks may run as soon as the
        // connection exists; a later reset could wipe out part of the reply or its end.
        std::lock_guard<std::mutex> lock(m_replyMutex);
        m_reply.clear();
        m_replyClosed = false;
    }
    if (!m_commandConnection.open(address, m_httpPort, false, "")) {
        KQD_TRACE(TLWarning) << "Failed to connect to " << m_longName << ", aborting." << std::endl;
        return false;
    }
    KQD_TRACE_PLAIN(TLNote) << "Sending HTTP message: " << request << std::endl;
    m_commandConnection.write(reinterpret_cast<const UINT8*>(request.data()), static_cast<UINT32>(request.size()));
    std::string reply;
    {
        std::unique_lock<std::mutex> lock(m_replyMutex);
        // Ends when the scanner closes the connection, when the reply reaches its maximum size, or
        // after the reply window of one second. The condition also covers a close that came before
        // the wait began. A timeout is no error in itself: whatever has arrived is evaluated
        // below.
        m_replyCondition.wait_for(lock, std::chrono::microseconds(m_replyWindow.total_microseconds()),
                                  [this] { return m_replyClosed || m_reply.size() >= kMaxReplySize; });
    }
    // Called with m_replyMutex released, because the read and disconnect callbacks take that
    // mutex.
    m_commandConnection.close();
    {
        std::lock_guard<std::mutex> lock(m_replyMutex);
        reply.swap(m_reply);
    }
    if (reply.empty()) {
        KQD_TRACE(TLWarning) << "No reply from " << m_longName << " to: " << request.substr(0, request.find('\r'))
                             << std::endl;
        return false;
    }
    KQD_TRACE_PLAIN(TLDebug) << "Http answer: " << reply << std::endl;
    const int status = kqdHttpStatus(reply);
    if (status != 200) {
        KQD_TRACE(TLWarning) << m_longName << " refused " << request.substr(0, request.find('\r')) << ": "
                             << (status == 0 ? std::string("no HTTP status line") : "status " + std::to_string(status))
                             << std::endl;
        return false;
    }
    // The body starts after the first empty line, four characters past the match. If there is
    // none, the whole reply is searched for the values.
    const std::size_t bodyStart = reply.find("\r\n\r\n");
    parseHttpReply(bodyStart == std::string::npos ? reply : reply.substr(bodyStart + 4));
    return true;
}

// Adds one chunk to the reply, which may arrive in several. m_reply never exceeds kMaxReplySize,
// so `room` cannot wrap; bytes beyond it are dropped. The waiting sendHttpCmd is woken here only
// when the reply is full, otherwise by the disconnect callback.
void KQD7000::readCallbackFunctionHttp(UINT8* buffer, UINT32& length)
{
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(m_replyMutex);
        const std::size_t room = kMaxReplySize - m_reply.size();
        m_reply.append(reinterpret_cast<const char*>(buffer), length < room ? length : room);
        full = m_reply.size() >= kMaxReplySize;
    }
    if (full) {
        m_replyCondition.notify_all();
    }
}

// Both values are optional and handled separately. A missing or unacceptable one leaves the stored
// value as it was, so a reply without a handle does not lose the one in use.
void KQD7000::parseHttpReply(const std::string& reply)
{
    const std::string port = extractValue(reply, "port");
    if (port.empty()) {
        KQD_TRACE_PLAIN(TLDebug) << "Contains no port" << std::endl;
    } else {
        unsigned long value = 0;
        // At most six digits, so std::stoul cannot overflow and throw. "70000" passes here and is
        // refused by the range test; "80a" is not numeric and is never converted.
        bool numeric = port.size() <= 6;
        for (const char c : port) {
            numeric = numeric && std::isdigit(static_cast<unsigned char>(c)) != 0;
        }
        if (numeric) {
            value = std::stoul(port);
        }
        if (!numeric || value < 1 || value > 65535) {
            KQD_TRACE(TLWarning) << "Ignoring the port " << port << " of the reply: not a port number 1..65535."
                                 << std::endl;
        } else {
            m_replyDataPort.store(static_cast<UINT16>(value));
            KQD_TRACE_PLAIN(TLNote) << "Got Port Number: " << value << std::endl;
        }
    }
    const std::string handle = extractValue(reply, "handle");
    if (handle.empty()) {
        KQD_TRACE_PLAIN(TLDebug) << "Contains no handle" << std::endl;
    } else if (!isValidHandle(handle)) {
        KQD_TRACE(TLWarning) << "Ignoring the handle of the reply: not 1 to " << kMaxHandleLength
                             << " letters, digits, '.', '_' or '-'." << std::endl;
    } else {
        KQD_TRACE_PLAIN(TLNote) << "Got Handle: " << handle << std::endl;
        std::lock_guard<std::mutex> lock(m_handleMutex);
        m_handle = handle;
    }
}

bool KQD7000::sendCommand(const std::string& pathAndQuery) { return sendHttpCmd(buildHttpGetRequest(pathAndQuery)); }

// Gives the handle back to the scanner; having none counts as success.
bool KQD7000::releaseHandle()
{
    std::string handle;
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        // Taken out of the member before the request is sent, so a handle is released at most
        // once, even if the request fails. The lock must end before sendCommand, because
        // parseHttpReply may lock the same mutex on this thread.
        handle.swap(m_handle);
    }
    if (handle.empty()) {
        return true; // nothing held
    }
    return sendCommand("/cmd/release_handle?handle=" + percentEncode(handle));
}

// Only records the loss; reconnecting is left to the next run(), which sees the flag and calls
// init(). With m_runningReported cleared, the first packet of the next connection reports the
// device as running again.
void KQD7000::onDataConnectionLost()
{
    m_dataConnectionLost.store(true);
    m_runningReported.store(false);
    setNotConnected();
}

// Starts from nothing each time: the old connection and handle go first, then the parameters are
// sent, a handle is requested and the data connection is opened with it. The status is
// DEVICE_NOT_INITIALIZED from the start and becomes DEVICE_CONNECTED only at the end, after every
// step that can fail.
bool KQD7000::init()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    // A handle and a connection from an earlier init go first, so that none
    // is left behind on the scanner.
    m_dataConnection.close();
    releaseHandle();
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        m_receiveFillLevel = 0;
        m_searchFrom = 1;
    }
    // No read thread runs now: a scan begun on the old connection goes.
    m_scan.clear();
    m_partialActive = false;
    if (!Device::init()) {
        KQD_TRACE(TLError) << "Initialization of " << m_longName << " failed" << std::endl;
        return false;
    }
    // Taken in one snapshot, so the four values belong together even if the parameters are being
    // edited.
    const auto [samples, frequency, address, configuredPort] = takeSnapshot(
        [this] { return std::make_tuple(m_samplesPerScan, m_scanFrequency, m_ipAddress, m_dataPort); });
    // The result is not evaluated: init() goes on after a refusal. Decoding does not depend on
    // these settings, since each packet header names its own point count and frequency.
    sendCommand("/cmd/set_parameter?samples_per_scan=" + std::to_string(samples) +
                "&scan_frequency=" + std::to_string(frequency));
    // Zero stands for "no port named". Clearing it first keeps a port from an earlier init() from
    // being used; if the reply names none, the configured TCPPort applies.
    m_replyDataPort.store(0);
    if (!sendCommand("/cmd/request_handle_tcp?packet_type=C&watchdog=off")) {
        KQD_TRACE(TLError) << "Initialization of " << m_longName << " failed: the handle request failed."
                           << std::endl;
        return false;
    }
    const std::string handle = getHandle();
    if (handle.empty()) {
        KQD_TRACE(TLError) << "Initialization of " << m_longName << " failed: the reply named no handle."
                           << std::endl;
        return false;
    }
    const UINT16 port = m_replyDataPort.load() != 0 ? m_replyDataPort.load() : configuredPort;
    KQD_TRACE(TLDebug) << "Connecting TCP/IP connection to " << address.to_string() << ":" << port
                       << " and handle " << handle << "..." << std::endl;
    // Both flags are reset before open(), because the callbacks can run as soon as the connection
    // stands; resetting them afterwards could hide an immediate loss.
    m_runningReported.store(false);
    m_dataConnectionLost.store(false);
    if (!m_dataConnection.open(address, port, false, "")) {
        KQD_TRACE(TLWarning) << "Failed to connect to " << m_longName << ", aborting." << std::endl;
        // The handle was granted just above and is useless without the connection, so it is
        // returned at once.
        releaseHandle();
        return false;
    }
    KQD_TRACE(TLNote) << "Connected to " << m_longName << "." << std::endl;
    setDeviceStatus(DeviceInfo::DEVICE_CONNECTED);
    KQD_TRACE(TLNote) << "Initialisation was successful." << std::endl;
    return true;
}

// Connects if necessary, then asks the scanner for its scan output. The status becomes
// DEVICE_RUNNING once the request is accepted, while setRunning() waits for the first packet to
// arrive.
bool KQD7000::run()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    const DeviceInfo::DeviceStatus status = getDeviceStatus();
    // The status alone is not enough: the connection may have gone since it was set, so the socket
    // and the loss flag are tested as well. init() locks the control mutex again, which works
    // because it is recursive.
    if ((status != DeviceInfo::DEVICE_CONNECTED && status != DeviceInfo::DEVICE_RUNNING) ||
        !m_dataConnection.isOpen() || m_dataConnectionLost.load()) {
        KQD_TRACE(TLDebug) << "run() is called, but we are not connected. Calling init() now." << std::endl;
        if (!init()) {
            KQD_TRACE(TLDebug) << "run(): Call to init() was not successful, aborting." << std::endl;
            return false;
        }
        KQD_TRACE(TLDebug) << "run(): Call to init() was successful, we are connected." << std::endl;
    }
    if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        KQD_TRACE(TLDebug) << "Duplicate RUN command: " << m_longName << " is running already. Ignoring command."
                           << std::endl;
        return true;
    }
    KQD_TRACE(TLNote) << "Beginning scanner start sequence." << std::endl;
    if (!sendCommand("/cmd/start_scanoutput?handle=" + percentEncode(getHandle()))) {
        KQD_TRACE(TLError) << "Starting the scan output of " << m_longName << " failed." << std::endl;
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

// Ends the scan output but keeps the connection and the handle, so the next run() needs no init().
// A device that is not running returns true without a request. After a failed request the status
// still goes back to DEVICE_CONNECTED; only the return value tells.
bool KQD7000::stop()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    if (getDeviceStatus() != DeviceInfo::DEVICE_RUNNING) {
        return true;
    }
    KQD_TRACE(TLNote) << "Stopping device." << std::endl;
    const bool stopped = sendCommand("/cmd/stop_scanoutput?handle=" + percentEncode(getHandle()));
    if (!stopped) {
        KQD_TRACE(TLWarning) << "The stop request of " << m_longName << " failed." << std::endl;
    }
    KQD_TRACE(TLDebug) << "STOP command: scan output stopped; the data connection and its handle stay for the next "
                          "run."
                       << std::endl;
    setDeviceStatus(DeviceInfo::DEVICE_CONNECTED);
    return stopped;
}

// The return value concerns the handle only and is true if none was held. The status set here
// makes the next run() go through init().
bool KQD7000::disconnect()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    const bool released = releaseHandle();
    m_dataConnection.close();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    return released;
}

void KQD7000::shutdown() { disconnect(); }

// ---------------------------------------------------------------------------
// Data connection

void KQD7000::readCallbackFunction(UINT8* buffer, UINT32& length)
{
    KQD_TRACE(TLDebug) << "readCallbackFunction(): Called with " << length << " available bytes." << std::endl;
    // The fill level never exceeds kReceiveBufferSize, so this cannot wrap.
    const UINT32 free = kReceiveBufferSize - m_receiveFillLevel;
    const UINT32 n = length > free ? free : length;
    if (length > free) {
        KQD_TRACE(TLWarning) << "readCallbackFunction(): Input buffer space is to small, transferring only " << n
                             << " from " << length << " bytes." << std::endl;
    } else {
        KQD_TRACE(TLDebug) << "readCallbackFunction(): Transferring " << n << " bytes from TCP to input buffer."
                           << std::endl;
    }
    // Reached with an empty chunk or a full buffer. A full buffer in which no further packet start
    // was found can never yield a packet, so its content is given up and later chunks find room
    // again.
    if (n == 0) {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        m_receiveFillLevel = 0;
        m_searchFrom = 1;
    } else {
        {
            std::lock_guard<std::mutex> lock(m_receiveMutex);
            std::memcpy(m_receiveBuffer.data() + m_receiveFillLevel, buffer, n);
            m_receiveFillLevel += n;
        }
        UINT32 frameLength = 0;
        // One chunk may complete several packets. Each turn removes one from the front, until no
        // further start pattern is found.
        while ((frameLength = findFrameInReceiveBuffer()) > 0) {
            // Looked at before processInputData, which moves the following bytes over the front.
            const bool packet = m_receiveBuffer[0] == kKqdMagic0 && m_receiveBuffer[1] == kKqdMagic1;
            processInputData(frameLength);
            // Stray bytes ahead of the first packet do not count as a sign of life. The exchange
            // makes setRunning() run once per connection.
            if (packet && !m_runningReported.exchange(true)) {
                setRunning();
            }
        }
        KQD_TRACE(TLDebug) << "readCallbackFunction(): No complete frame in input buffer, we are done." << std::endl;
    }
    KQD_TRACE(TLDebug) << "readCallbackFunction(): Leaving. Current input buffer fill level is " << m_receiveFillLevel
                       << " bytes." << std::endl;
}

// Returns the length of the frame at the front, or 0. A frame ends where the next start pattern
// begins; the header's packet_size is not consulted, so the newest packet waits for its successor.
// With 100 bytes in a packet, the result is 100 once 104 bytes are buffered. Bytes at the front
// that are no packet are returned as a frame too, which gets rid of them.
UINT32 KQD7000::findFrameInReceiveBuffer()
{
    const UINT8* data = m_receiveBuffer.data();
    if (m_receiveFillLevel >= 4 && kqdIsStartPattern(data)) {
        KQD_TRACE_PLAIN(TLDebug) << "Found Packet start" << std::endl;
    }
    // Starts at 1 or later, so the pattern at the front is not taken for its own end. Positions
    // searched in vain are not searched again: with 10 bytes buffered, 1 to 6 are tested and the
    // next search begins at 7.
    UINT32 p = m_searchFrom;
    for (; p + 4 <= m_receiveFillLevel; ++p) {
        if (kqdIsStartPattern(data + p)) {
            m_searchFrom = 1;
            return p;
        }
    }
    // The last three bytes may begin a pattern that is still arriving.
    m_searchFrom = p > 1 ? p : 1;
    return 0;
}

void KQD7000::processInputData(UINT32 frameLength)
{
    KQD_TRACE_PLAIN(TLDebug) << "processInputData(): got receiveBuffer with length " << frameLength << std::endl;
    const UINT8* frame = m_receiveBuffer.data();
    // A frame without the magic bytes is leading debris: it is not decoded, only removed below.
    if (frameLength >= 2 && frame[0] == kKqdMagic0 && frame[1] == kKqdMagic1) {
        if (frameLength < kHeaderSize) {
            KQD_TRACE(TLWarning) << "Packet of " << frameLength << " bytes is shorter than its " << kHeaderSize
                                 << "-byte header, dropped." << std::endl;
        } else {
            readAndDecodeScan(frame, frameLength);
        }
    }
    // The frame was decoded in place, so the rest may move only now. The ranges can overlap, hence
    // memmove, and all positions change, hence the search starts over at 1.
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    const UINT32 rest = m_receiveFillLevel > frameLength ? m_receiveFillLevel - frameLength : 0;
    if (rest > 0) {
        std::memmove(m_receiveBuffer.data(), m_receiveBuffer.data() + frameLength, rest);
    }
    m_receiveFillLevel = rest;
    m_searchFrom = 1;
}

// Reads the fields at fixed little-endian offsets up to byte 60; the caller makes sure that many
// are there.
KQD7000::PacketHeader KQD7000::readHeader(const UINT8* p)
{
    PacketHeader h{};
    h.magicByte = detail::memreadcLE<UINT16>(p);
    h.packetType = detail::memreadcLE<UINT16>(p + 2);
    h.packetSize = detail::memreadcLE<UINT32>(p + 4);
    h.headerSize = detail::memreadcLE<UINT16>(p + 8);
    h.scanNumber = detail::memreadcLE<UINT16>(p + 10);
    h.packetNumber = detail::memreadcLE<UINT16>(p + 12);
    // Kept as bytes because it is read in both byte orders: little-endian for the scan's time,
    // big-endian in the trace and the dump.
    std::memcpy(h.timestampRaw, p + 14, 8);
    h.timestampSync = detail::memreadcLE<UINT64>(p + 22);
    h.statusFlag = detail::memreadcLE<UINT32>(p + 30);
    h.scanFrequency = detail::memreadcLE<UINT32>(p + 34);
    h.numPointsScan = detail::memreadcLE<UINT16>(p + 38);
    h.numPointsPacket = detail::memreadcLE<UINT16>(p + 40);
    h.firstIndex = detail::memreadcLE<UINT16>(p + 42);
    h.firstAngle = detail::memreadcLE<INT32>(p + 44);
    h.angularIncrement = detail::memreadcLE<INT32>(p + 48);
    h.outputStatus = detail::memreadcLE<UINT32>(p + 52);
    h.fieldStatus = detail::memreadcLE<UINT32>(p + 56);
    return h;
}

// Writes the packet as one line of hex pairs, 0x5C as "5C ", and flushes so that the file is
// complete up to the latest packet. Does nothing without a dump file.
void KQD7000::writePacketDump(const UINT8* buffer, UINT32 length)
{
    if (m_dumpFile == nullptr) {
        return;
    }
    m_dumpText.clear();
    for (UINT32 i = 0; i < length; ++i) {
        m_dumpText += kKqdHexDigits[buffer[i] >> 4];
        m_dumpText += kKqdHexDigits[buffer[i] & 0x0F];
        m_dumpText += ' ';
    }
    m_dumpText += '\n';
    std::fwrite(m_dumpText.data(), 1, m_dumpText.size(), m_dumpFile);
    std::fflush(m_dumpFile);
}

void KQD7000::writeHeaderDump(const PacketHeader& h)
{
    if (m_dumpFile == nullptr) {
        return;
    }
    // First byte most significant, the reverse of how the decoder reads the timestamp.
    UINT64 rawBigEndian = 0;
    for (const UINT8 b : h.timestampRaw) {
        rawBigEndian = (rawBigEndian << 8) | b;
    }
    std::ostringstream out;
    out << "magicByte: 0x" << hex(h.magicByte, 4) << "\n"
        << "packet_type: " << h.packetType << " - " << static_cast<char>(h.packetType & 0xFF) << "\n"
        << "packet_size: " << h.packetSize << "\n"
        << "header_size: " << h.headerSize << "\n"
        << "scan_number: " << h.scanNumber << "\n"
        << "packet_number: " << h.packetNumber << "\n"
        << "timestamp_raw: " << rawBigEndian << "\n"
        << "timestamp_sync: " << h.timestampSync << "\n"
        << "status_flag: " << h.statusFlag << "\n"
        << "scan_frequency: " << h.scanFrequency << " <=> " << h.scanFrequency / 1000.0 << " Hz \n"
        << "num_points_scan: " << h.numPointsScan << "\n"
        << "num_points_packet: " << h.numPointsPacket << "\n"
        << "first_index: " << h.firstIndex << "\n"
        << "first_angle: " << h.firstAngle << " <=> " << h.firstAngle / 10000.0 << " deg\n"
        << "angular_increment: " << h.angularIncrement << " <=> " << h.angularIncrement / 10000.0 << " deg\n"
        << "output_status: " << h.outputStatus << "\n"
        << "field_status: " << h.fieldStatus << "\n";
    const std::string text = out.str();
    std::fwrite(text.data(), 1, text.size(), m_dumpFile);
    std::fflush(m_dumpFile);
}

void KQD7000::dropPartialScan(const char* reason)
{
    // Traced first, because the point count is lost with clear().
    KQD_TRACE(TLWarning) << "Dropping the incomplete scan " << m_partialScanNumber << " of " << m_scan.size()
                         << " points: " << reason << "." << std::endl;
    m_scan.clear();
    m_partialActive = false;
}

// Decodes one packet into the scan being gathered. All checks of the packet itself come before
// m_scan is touched, so a bad packet leaves the partial scan alone; the gap shows when the next
// packet's first index does not fit. Then the packet is placed in the sequence, its points are
// added, and the last one triggers completeScan.
void KQD7000::readAndDecodeScan(const UINT8* buffer, UINT32 length)
{
    writePacketDump(buffer, length);
    if (length < kHeaderSize) {
        return; // processInputData drops these before
    }
    const PacketHeader h = readHeader(buffer);
    UINT64 raw = 0;
    // Little-endian: the last byte is the most significant, so bytes 4 to 7 give the seconds and 0
    // to 3 the fraction.
    for (int i = 7; i >= 0; --i) {
        raw = (raw << 8) | h.timestampRaw[i];
    }
    // Built only when the line is printed: by the global level or by a
    // level given for this file.
    TraceBuf rawLine = KQD_TRACE_PLAIN(TLNote);
    if (rawLine.isEnabled()) {
        std::string bytes;
        for (int i = 7; i >= 0; --i) {
            bytes += kKqdHexDigits[h.timestampRaw[i] >> 4];
            bytes += kKqdHexDigits[h.timestampRaw[i] & 0x0F];
            bytes += ' ';
        }
        UINT64 reversed = 0;
        for (const UINT8 b : h.timestampRaw) {
            reversed = (reversed << 8) | b;
        }
        rawLine << "Raw timestamp: " << bytes << " - " << reversed << std::endl;
    }
    const auto seconds = static_cast<UINT32>(raw >> 32);
    const auto fraction = static_cast<UINT32>(raw);
    ptime t(boost::posix_time::not_a_date_time);
    // With all bits set in the seconds, the time stays not_a_date_time and completeScan rejects
    // the scan. The fraction counts 1/2^32 of a second: 0x80000000 becomes 500000 microseconds.
    if (seconds != 0xFFFFFFFFU) {
        t = kqdNtpEpoch() + boost::posix_time::seconds(static_cast<INT64>(seconds)) +
            boost::posix_time::microseconds(
                static_cast<INT64>(std::llround(static_cast<double>(fraction) * 1e6 / 4294967296.0)));
    }
    // Both values are divisors in the time per point.
    if (h.scanFrequency == 0 || h.numPointsScan == 0) {
        KQD_TRACE(TLWarning) << "Packet of scan " << h.scanNumber << " with scan_frequency " << h.scanFrequency
                             << " and num_points_scan " << h.numPointsScan << " gives no point times, dropped."
                             << std::endl;
        return;
    }
    // The header gives the frequency in 1/10000 Hz. For 250000 and 1440 points this is 40 ms /
    // 1440, about 27.8 microseconds.
    const double timePerPoint = 1.0 / (h.scanFrequency / 10000.0) / h.numPointsScan;
    KQD_TRACE(TLDebug) << "We are decoding a received scan from " << m_longName << ". Data length is " << length
                       << " bytes." << std::endl;
    UINT32 padding = static_cast<UINT32>(h.headerSize) - kHeaderSize;
    // A header may be followed by up to three padding bytes: a header_size of 62 gives a padding
    // of 2. For a size below 60 the subtraction above wraps, but the value is replaced here before
    // it is used.
    if (h.headerSize < kHeaderSize || h.headerSize > kHeaderSize + 3) {
        KQD_TRACE_PLAIN(TLError)
            << "Something went wrong in the pointer position. Reset Padding Length to zero, PositionInBuffer to 60."
            << std::endl;
        padding = 0;
    }
    KQD_TRACE_PLAIN(TLDebug) << "Current Buffer Index offset: " << kHeaderSize << ", paddingLength: " << padding
                             << std::endl;
    if (h.packetType != kKqdPacketTypeC) {
        KQD_TRACE_PLAIN(TLError) << "We can handle only packet type C for now! Received packet type: "
                                 << static_cast<char>(h.packetType & 0xFF) << ". Dropping packet..." << std::endl;
        writeHeaderDump(h);
        return;
    }
    // Signed, so a frame shorter than header and padding gives a negative number and fails the
    // comparison: 60 bytes with a padding of 2 leave -2. Each point takes four bytes.
    const INT64 left = static_cast<INT64>(length) - kHeaderSize - padding;
    if (left != 4 * static_cast<INT64>(h.numPointsPacket)) {
        KQD_TRACE_PLAIN(TLError) << "Byte length do not match! ByteLength points in packet: "
                                 << 4 * static_cast<UINT32>(h.numPointsPacket) << ", ByteLength left to parse: " << left
                                 << ", FrameLength: " << length << ", paddingLength: " << padding
                                 << ", dumping packet header: " << std::endl;
        writeHeaderDump(h);
        return;
    }
    // Added as 32-bit values, so two large 16-bit numbers cannot wrap and slip through. The sum is
    // one past the last point, so equality is allowed.
    if (static_cast<UINT32>(h.firstIndex) + h.numPointsPacket > h.numPointsScan) {
        KQD_TRACE(TLWarning) << "Packet of scan " << h.scanNumber << " holds points " << h.firstIndex << " to "
                             << h.firstIndex + h.numPointsPacket << " of a scan of " << h.numPointsScan
                             << " points, dropped." << std::endl;
        return;
    }
    // A scan is only ever continued without gaps. After points 0 to 359 the next packet must start
    // at 360; one at 720 means a loss. Once the partial scan is dropped, a packet starting at 0
    // begins a new scan right away, and any other is refused below.
    if (m_partialActive) {
        if (h.scanNumber != m_partialScanNumber) {
            dropPartialScan("the next scan began before it was complete");
        } else if (h.firstIndex == 0) {
            dropPartialScan("the scan began again");
        } else if (h.firstIndex != m_partialNextIndex) {
            dropPartialScan("a packet of it is missing");
        }
    }
    if (!m_partialActive && h.firstIndex != 0) {
        // The scan's first points are gone: it can never be complete.
        KQD_TRACE(TLWarning) << "Packet of scan " << h.scanNumber << " from point " << h.firstIndex
                             << " begins no scan, dropped." << std::endl;
        return;
    }
    m_partialActive = true;
    m_partialScanNumber = h.scanNumber;
    m_partialNextIndex = static_cast<UINT32>(h.firstIndex) + h.numPointsPacket;

    const UINT8 deviceId = getDeviceID();
    const UINT8* sample = buffer + kHeaderSize + padding;
    for (UINT32 i = 0; i < h.numPointsPacket; ++i, sample += 4) {
        const UINT32 word = detail::memreadcLE<UINT32>(sample);
        // The low 20 bits are the distance, the high 12 the echo width. 0x80001388 gives 5000,
        // stored as 5.0, and an echo of 2048 / 4096 = 0.5.
        const UINT32 distance = word & 0xFFFFF;
        // Skipped samples leave the scan with fewer points than num_points_scan. Angle, time and
        // completeness are therefore derived from the sample's index, never from the number of
        // points stored.
        if (distance == kKqdNoDistance || distance <= kKqdMinDistance) {
            continue;
        }
        // Angles come in 1/10000 degree: a first angle of -1800000 and an increment of 2500 put
        // sample 4 at -179 degrees.
        const float angle = static_cast<float>(h.firstAngle / 10000.0 + (i * static_cast<double>(h.angularIncrement)) / 10000.0);
        ScanPoint& point = m_scan.addNewPoint();
        point.setPolar(static_cast<float>(distance / 1000.0), degToRad(angle), 0.0F);
        point.setEchoWidth(static_cast<float>((word >> 20) / 4096.0));
        point.setDeviceID(deviceId);
        point.setChannel(0);
        point.setSubchannel(0);
        point.setSegmentId(0);
        // Counted from the scan's first point, not the packet's: at 25 Hz and 1440 points, point
        // 720 lies about 20000 microseconds after it.
        const double offset = (h.firstIndex + i) * timePerPoint * 1e6;
        // Capped, because converting a double beyond the UINT32 range is undefined. Frequency
        // value 1 means 10000 seconds per scan, which is more microseconds than fit.
        point.setTimeOffset(boost::posix_time::microseconds(
            static_cast<INT64>(offset >= 4294967295.0 ? 4294967295U : static_cast<UINT32>(offset))));
    }
    // Only traces a gap; the packet is used all the same. The sum is 32 bits wide, so after 65535
    // it matches no scan number, and the 0 that follows is exempt.
    if (h.scanNumber != 0 && static_cast<UINT32>(m_lastScanNumber) + 1 != h.scanNumber) {
        KQD_TRACE_PLAIN(TLWarning) << "Did we miss something? " << m_lastScanNumber << ", current Scan number "
                                   << h.scanNumber << std::endl;
    }
    KQD_TRACE_PLAIN(TLDebug) << "pac.header.first_index+pac.header.num_points_packet) == pac.header.num_points_scan: "
                             << h.firstIndex << " + " << h.numPointsPacket << " = "
                             << h.firstIndex + h.numPointsPacket << " ?==? " << h.numPointsScan << std::endl;
    if (static_cast<UINT32>(h.firstIndex) + h.numPointsPacket == h.numPointsScan) {
        completeScan(h, t, timePerPoint);
    }
}

void KQD7000::completeScan(const PacketHeader& h, const ptime& t, double timePerPoint)
{
    // From the first point to the last there is one interval fewer than there are points: 1439 *
    // 27.8 gives about 39972 microseconds. A scan of a single point has duration 0 and is dropped
    // below.
    const double durationUs = (h.numPointsScan - 1) * timePerPoint * 1e6;
    const auto d = static_cast<UINT32>(durationUs >= 4294967295.0 ? 4294967295.0 : durationUs);
    const double increment = h.angularIncrement / 10000.0;
    // The scan is taken to start at -180 degrees, so its last point lies one increment short of
    // 180: 179.75 for an increment of 0.25.
    const double endAngle = degToRad(180.0 - increment);
    if (d == 0 || t.is_special() || !(endAngle >= -PI && endAngle < 3.0 * PI)) {
        KQD_TRACE(TLWarning) << "Scan " << h.scanNumber << " has no valid duration, time or end angle (duration "
                             << d << " us, angular_increment " << h.angularIncrement << "), dropped." << std::endl;
        m_scan.clear();
        m_partialActive = false;
        return;
    }
    const time_duration duration = boost::posix_time::microseconds(d);
    KQD_TRACE_PLAIN(TLDebug) << "Scanduration: " << vard::research::to_iso_string(duration) << std::endl;
    const DeviceSpecificTime start(t.time_of_day(), t);
    const DeviceSpecificTime end(t.time_of_day() + duration, t + duration);
    m_scan.setSyncTimestamp(t);
    m_scan.setStartTimestamp(start);
    m_scan.setEndTimestamp(end);

    ScannerInfo& info = m_scannerInfos[0];
    // Starts from a fresh object so that nothing set for the previous scan remains.
    info = ScannerInfo();
    info.setStartAngle(static_cast<float>(degToRad(-180.0)));
    info.setEndAngle(static_cast<float>(endAngle));
    info.setTimestamps(t, t + duration);
    info.setDeviceTimestamps(t, t + duration);
    info.setScanFrequency(static_cast<float>(h.scanFrequency / 10000.0));
    info.setScanNumber(h.scanNumber);
    info.setScannerType(255);
    info.setScannerStatus(h.statusFlag);
    info.setResolutionMap(ScannerInfo::ResolutionMap{{0.0F, static_cast<float>(degToRad(increment))}});
    // The parameters may be changed from the configuration dialog meanwhile.
    info.setMountingPosition(takeSnapshot([this] { return m_mounting.toMountingPosition(); }));
    info.setDeviceID(getDeviceID());
    info.setBeamTilt(0.0F);
    m_scan.setScannerInfos(m_scannerInfos);
    m_scan.setScanNumber(h.scanNumber);
    m_scan.calculateMidTimestamp();
    KQD_TRACE_PLAIN(TLDebug) << "StartScanTS: " << vard::research::to_iso_extended_string(start.getEquivalentUTC())
                             << ", ScanEndTS: " << vard::research::to_iso_extended_string(end.getEquivalentUTC())
                             << ", ScanMidTS: " << vard::research::to_iso_extended_string(m_scan.getMidTimestamp()) << std::endl;
    KQD_TRACE_PLAIN(TLDebug) << "Signalling Scan..." << std::endl;
    // An exception from a message handler must not escape into the read callback: the cleanup
    // below would be skipped and the next packet would meet a scan that is still marked as
    // partial.
    try {
        getSerializer().notifyMessageHandlers(m_scan, getDeviceID());
    } catch (const std::exception& e) {
        KQD_TRACE(TLError) << "Publishing the scan failed: " << e.what() << std::endl;
    }
    // Remembered even if publishing failed, so the gap check compares against the last completed
    // scan. The scan object is emptied and used again for the next one.
    m_lastScanNumber = h.scanNumber;
    m_scan.clear();
    m_partialActive = false;
}

} // namespace vard::research::devices
