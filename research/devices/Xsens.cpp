/*
 * Talks to a serial inertial unit in two phases. During init the calling thread sends requests
 * with sendMessage and collects answers through waitForMessage, readMessage, RS232Read and
 * fillInput. After run a reception thread takes the same read path, passes each measurement to
 * decodeMeasurement and hands the results to the message handlers. Both phases use m_buffer, the
 * input block and m_fd without a lock, so only one thread may use the line at a time: init refuses
 * to work while the thread exists, and shutdown joins it before closing. readCancelled decides for
 * both phases when a transfer gives up.
 */
#include "research/devices/Xsens.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.1.1";
constexpr UINT8 kXsensPreamble = 0xFA;
constexpr UINT8 kXsensBusId = 0xFF;
constexpr UINT8 kXsensLongLength = 0xFF;
using XsensParamLength = ParamFloatT<Param::Length, units::LengthUnitMap>;
using XsensParamUInt8 = ParamInteger<UINT8, Param::IntegerUINT8>;
using XsensParamUInt32 = ParamInteger<UINT32, Param::IntegerUINT32>;

// The cast to unsigned matters because a UINT8 would be streamed as a character. The prefix is
// written first, so the width of two applies to the number alone: 10 gives "0A", or "0x0A" with
// the prefix.
std::string xsensHex(UINT8 value, bool prefix)
{
    std::ostringstream out;
    out << (prefix ? "0x" : "") << std::hex << std::uppercase << std::setw(2) << std::setfill('0')
        << static_cast<unsigned>(value);
    return out.str();
}

// Reads four big-endian bytes, for example 00 00 01 2C as 300. The top bytes are widened before
// the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int.
UINT32 xsensUINT32(const UINT8* p)
{
    return (static_cast<UINT32>(p[0]) << 24) | (static_cast<UINT32>(p[1]) << 16) | (static_cast<UINT32>(p[2]) << 8) |
           p[3];
}

void xsensPutFloat(float value, UINT8* p)
{
    UINT32 bits = 0;
    std::memcpy(&bits, &value, 4);
    p[0] = static_cast<UINT8>(bits >> 24);
    p[1] = static_cast<UINT8>(bits >> 16);
    p[2] = static_cast<UINT8>(bits >> 8);
    p[3] = static_cast<UINT8>(bits);
}

float xsensGetFloat(const UINT8* p)
{
    const UINT32 bits = xsensUINT32(p);
    float value = 0.0F;
    std::memcpy(&value, &bits, 4);
    return value;
}

// setLeverArmGPS builds this from a brace list, so the order of the members must match the order
// of the values there. It fills in the lever arm and its flag and puts empty or zero values in the
// rest.
struct XsensSettings
{
    std::string device;
    UINT32 baudRate;
    float leverArm[3];
    bool leverArmGiven;
    UINT8 scenario;
    bool scenarioGiven;
};
} // namespace

// Binds the configuration names to the members. The defaults for the scenario and the lever arm
// are not sent to the unit: the steps ask isGiven() and leave the unit's own setting alone when
// the user named none.
Xsens::Xsens(const std::string& typeName, const std::string& objectName, DeviceContext& context,
             const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()), DeviceStateWatchdog(SystemState::GPS, this)
{
    define<ParamString>("Device", m_device, "", "Xsens");
    define<XsensParamLength>("LeverArmGPSX", m_leverArmX, "", "0.0 m");
    define<XsensParamLength>("LeverArmGPSY", m_leverArmY, "", "0.0 m");
    define<XsensParamLength>("LeverArmGPSZ", m_leverArmZ, "", "0.0 m");
    define<XsensParamUInt8>("XKFScenarioId", m_xkfScenarioId, "", "0");
    define<XsensParamUInt32>("BaudRate", m_baudRate, "RS232 baud rate", "115200");
    fillValuesValidateOrExcept(values);
    // The context may have no system state; the watchdog is then left without one.
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
}

// The thread works on members of this object, so it must be joined before they go. Destroying a
// std::thread that is still joinable would also terminate the program.
Xsens::~Xsens()
{
    shutdown();
}

// --- line ------------------------------------------------------------------

bool Xsens::open()
{
    const std::string path = getLocked(m_device);
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) {
        VARD_TRACE(TLError) << "Cannot identifiy " << path << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    if (!S_ISCHR(status.st_mode)) {
        VARD_TRACE(TLError) << path << " is is not a character device." << std::endl;
        return false;
    }
    close();
    // O_NOCTTY keeps the port from becoming the controlling terminal of the process, and O_CLOEXEC
    // keeps child processes from inheriting it.
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) {
        m_fd = -1;
        VARD_TRACE(TLError) << "Cannot open " << path << "." << std::endl;
        return false;
    }
    return setUpTTY();
}

bool Xsens::setUpTTY()
{
    termios settings{};
    if (::tcgetattr(m_fd, &settings) != 0) {
        VARD_TRACE(TLError) << "Could not set port attributes: " << std::strerror(errno) << std::endl;
        return false;
    }
    speed_t speed = B115200;
    // An unlisted rate does not fail the set-up: 38400, for example, ends in the default branch
    // and the line runs at 115200.
    switch (getLocked(m_baudRate)) {
    case 9600: speed = B9600; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    case 460800: speed = B460800; break;
    case 921600: speed = B921600; break;
    default:
        VARD_TRACE(TLDebug) << "No or unsupported baudrate given. Setting baudrate to 115200." << std::endl;
        speed = B115200;
        break;
    }
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    // CLOCAL ignores the modem control lines and CREAD switches the receiver on.
    settings.c_cflag |= (CLOCAL | CREAD);
    // CSIZE is a mask of several bits, so it has to be cleared before CS8 is set below.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    settings.c_cflag |= CS8 | CSTOPB;
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    // Without canonical mode, bytes arrive as they come and not only after a line end. ECHO off
    // keeps received bytes from being sent back to the unit.
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    // Frames are binary, so no input byte may be changed or swallowed. ISTRIP would turn the
    // preamble 0xFA into 0x7A, ICRNL would rewrite 0x0D, and IXON would take 0x11 and 0x13 as flow
    // control, which are also identifiers of answers awaited here.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // Output processing could insert a carriage return before each 0x0A in a sent frame.
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // A read returns as soon as there is a byte, or with 0 after five tenths of a second. This
    // regular return lets fillInput look at the deadline and at the stop request; a blocking read
    // would hold up stop() for as long as the line is silent.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 5;
    // Old bytes can sit in the driver's block as well as in the kernel's queues, so both are
    // emptied before the new settings apply.
    dropInput();
    if (::tcflush(m_fd, TCIOFLUSH) != 0) {
        VARD_TRACE(TLError) << "Could not flush buffer: " << std::strerror(errno) << std::endl;
        return false;
    }
    if (::tcsetattr(m_fd, TCSANOW, &settings) != 0) {
        VARD_TRACE(TLError) << "Could not set port attributes: " << std::strerror(errno) << std::endl;
        return false;
    }
    return true;
}

// Takes the descriptor as it is, with no terminal settings applied. The line held so far is closed
// first, so fd must be a different descriptor. Call it only while no reception thread runs.
void Xsens::adoptLine(int fd)
{
    close();
    m_fd = fd;
    m_lineFailed = false;
}

// Can be called repeatedly: m_fd is -1 after the first call, so a descriptor number that the
// system has since given to something else is not closed.
bool Xsens::close()
{
    dropInput();
    if (m_fd != -1) {
        ::close(m_fd);
        m_fd = -1;
    }
    return true;
}

void Xsens::dropInput()
{
    m_inputBegin = 0;
    m_inputEnd = 0;
}

void Xsens::beginStep()
{
    m_stepDeadline = std::chrono::steady_clock::now() + m_stepBound;
}

// In reception the stop request alone counts, so a silent line may be waited on for as long as the
// thread runs. Otherwise the deadline counts; time_point::max() stands for no deadline, as the
// clock does not pass it.
bool Xsens::readCancelled() const
{
    if (m_inReception.load()) {
        return !m_running.load();
    }
    return std::chrono::steady_clock::now() > m_stepDeadline;
}

void Xsens::boundTransfer()
{
    // Outside a configuration step and the reception thread (a direct
    // call), one transfer gets a step's time of its own.
    if (!m_inReception.load() && m_stepDeadline == std::chrono::steady_clock::time_point::max()) {
        // Records that this transfer set the deadline itself, so endTransfer clears only that one.
        // Within a configuration step the deadline must outlive the single transfer, since it
        // covers all sends and waits of the step.
        m_transferBound = true;
        beginStep();
    }
}

void Xsens::endTransfer()
{
    if (m_transferBound) {
        m_transferBound = false;
        m_stepDeadline = std::chrono::steady_clock::time_point::max();
    }
}

// write() may accept only part of the data, so the loop goes on behind the bytes already taken. An
// interrupted or refused write is tried again, and the check at the top of the loop bounds these
// tries. A false return may leave part of a frame on the line.
bool Xsens::RS232Write(const UINT8* data, UINT16 count)
{
    TransferScope scope(*this);
    UINT16 done = 0;
    while (done < count) {
        if (readCancelled()) {
            return false;
        }
        const ssize_t n = ::write(m_fd, data + done, count - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            VARD_TRACE(TLError) << "Error writing to RS232 device: " << std::strerror(errno) << std::endl;
            return false;
        }
        done = static_cast<UINT16>(done + n);
    }
    return true;
}

// Delivers exactly count bytes or fails. With 40 bytes waiting and 85 asked for, it copies 40,
// refills the block and takes up to 45 more. Bytes copied before a failure are gone from the
// block, so the caller has to look for a new frame.
bool Xsens::RS232Read(UINT8* data, UINT16 count)
{
    TransferScope scope(*this);
    UINT16 done = 0;
    while (done < count) {
        if (readCancelled()) {
            return false;
        }
        if (m_inputBegin == m_inputEnd && !fillInput()) {
            return false;
        }
        // The operands are promoted to int by the subtractions, hence the explicit type of min.
        // The result is at most count, so it fits UINT16.
        const auto n = static_cast<UINT16>(std::min<int>(count - done, m_inputEnd - m_inputBegin));
        std::memcpy(data + done, m_input + m_inputBegin, n);
        m_inputBegin = static_cast<UINT16>(m_inputBegin + n);
        done = static_cast<UINT16>(done + n);
    }
    return true;
}

// Overwrites the block from its start, so it may be called only when all earlier bytes have been
// taken. An interrupted read and a read without data go round again until readCancelled ends the
// wait.
bool Xsens::fillInput()
{
    // One read() takes what the line holds: a read() per header byte made
    // the system calls, not the decoding, the cost of a message.
    while (true) {
        const ssize_t n = ::read(m_fd, m_input, sizeof m_input);
        if (n > 0) {
            m_lineFailed = false;
            m_inputBegin = 0;
            m_inputEnd = static_cast<UINT16>(n);
            return true;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            // The error is traced once per failure. m_lineFailed stays set until a byte arrives,
            // so repeated tries on a dead line do not fill the log.
            if (!m_lineFailed) {
                VARD_TRACE(TLError) << "Error reading from RS232 device: " << std::strerror(errno) << std::endl;
            }
            m_lineFailed = true;
            return false;
        }
        if (n == 0) {
            // No byte within VTIME, or the line has hung up: then every
            // further read returns at once, and only poll tells the two apart.
            pollfd line{m_fd, POLLIN, 0};
            // The timeout of 0 makes poll a mere query. Hang-up and error conditions are reported
            // in revents even though only POLLIN was asked for.
            if (::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                if (!m_lineFailed) {
                    VARD_TRACE(TLError) << "Error reading from RS232 device: the line has hung up" << std::endl;
                }
                m_lineFailed = true;
                return false;
            }
        }
        if (readCancelled()) {
            return false;
        }
    }
}

// --- frames ----------------------------------------------------------------

UINT32 Xsens::buildFrame(const UINT8* data, UINT16 length, UINT8 messageId, UINT8* out)
{
    UINT32 n = 0;
    out[n++] = kXsensPreamble;
    out[n++] = kXsensBusId;
    out[n++] = messageId;
    // The byte 255 marks the long form, and from 254 data bytes on the long form is used: 300
    // bytes are announced as FF 01 2C.
    if (length <= 253) {
        out[n++] = static_cast<UINT8>(length);
    } else {
        out[n++] = kXsensLongLength;
        out[n++] = static_cast<UINT8>(length >> 8);
        out[n++] = static_cast<UINT8>(length);
    }
    if (length > 0) {
        std::memcpy(out + n, data, length);
        n += length;
    }
    UINT8 sum = 0;
    for (UINT32 i = 1; i < n; ++i) {
        sum = static_cast<UINT8>(sum + out[i]);
    }
    out[n++] = static_cast<UINT8>(-sum);
    return n;
}

// Makes the same frame as buildFrame but sends header, data and checksum one after the other,
// which spares a copy of the data. With length 0 the data pointer is not read, so the steps can
// pass m_buffer for an empty request. A change to the frame layout has to be made in both methods.
bool Xsens::sendMessage(const UINT8* data, UINT16 length, UINT8 messageId)
{
    UINT8 header[6];
    UINT32 headerLength = 0;
    header[headerLength++] = kXsensPreamble;
    header[headerLength++] = kXsensBusId;
    header[headerLength++] = messageId;
    if (length <= 253) {
        header[headerLength++] = static_cast<UINT8>(length);
    } else {
        header[headerLength++] = kXsensLongLength;
        header[headerLength++] = static_cast<UINT8>(length >> 8);
        header[headerLength++] = static_cast<UINT8>(length);
    }
    UINT8 sum = 0;
    for (UINT32 i = 1; i < headerLength; ++i) {
        sum = static_cast<UINT8>(sum + header[i]);
    }
    for (UINT16 i = 0; i < length; ++i) {
        sum = static_cast<UINT8>(sum + data[i]);
    }
    const UINT8 checksum = static_cast<UINT8>(-sum);
    if (!RS232Write(header, static_cast<UINT16>(headerLength))) {
        return false;
    }
    if (length > 0 && !RS232Write(data, length)) {
        return false;
    }
    return RS232Write(&checksum, 1);
}

// Finds the next frame, reads it and checks its sum. length and messageId are set before the data
// are checked, so they and the buffer mean something only after a true return. False covers a
// failed line, a cancelled read, a bad checksum and an oversized message alike; callers tell them
// apart through m_lineFailed and readCancelled.
bool Xsens::readMessage(UINT8* data, UINT16& length, UINT8& messageId, UINT16 capacity)
{
    UINT16 shift = 0;
    bool found = false;
    for (int i = 0; i < kPreambleSearch; ++i) {
        UINT8 byte = 0;
        if (!RS232Read(&byte, 1)) {
            return false;
        }
        // Keeps the last two bytes, so a frame is found at any offset and a repeated 0xFA does no
        // harm: FA FA FF matches at the third byte. A measurement frame is 90 bytes long (85 of
        // data and 5 around them), so 101 reads reach the next header from any point within one.
        shift = static_cast<UINT16>((shift << 8) | byte);
        if (shift == 0xFAFF) {
            found = true;
            break;
        }
    }
    if (!found) {
        VARD_TRACE(TLDebug) << "Couldn't find magic word! If this occurs frequently, the baudrate of the XSens is "
                               "too low for its sample frequency."
                            << std::endl;
        return false;
    }
    // The search has consumed the bus identifier already, and the checksum covers it, so the sum
    // starts with it.
    UINT8 sum = kXsensBusId;
    if (!RS232Read(&messageId, 1)) {
        return false;
    }
    sum = static_cast<UINT8>(sum + messageId);
    UINT8 lengthByte = 0;
    if (!RS232Read(&lengthByte, 1)) {
        return false;
    }
    sum = static_cast<UINT8>(sum + lengthByte);
    UINT32 announced = lengthByte;
    if (lengthByte == kXsensLongLength) {
        UINT8 two[2];
        if (!RS232Read(two, 2)) {
            return false;
        }
        sum = static_cast<UINT8>(sum + two[0] + two[1]);
        announced = static_cast<UINT32>(two[0]) * 256 + two[1];
    }
    length = static_cast<UINT16>(announced);
    if (announced > capacity) {
        // Read past the data so that the next frame can be found.
        UINT8 chunk[256];
        // One more than the data, for the checksum. An announced 65535 makes 65536, which is why
        // this is a UINT32.
        UINT32 left = announced + 1;
        while (left > 0) {
            const UINT16 n = static_cast<UINT16>(std::min<UINT32>(left, sizeof chunk));
            if (!RS232Read(chunk, n)) {
                return false;
            }
            left -= n;
        }
        VARD_TRACE(TLWarning) << "Skipping a message of " << announced << " data bytes: the buffer holds " << capacity
                              << std::endl;
        return false;
    }
    if (announced > 0 && !RS232Read(data, static_cast<UINT16>(announced))) {
        return false;
    }
    for (UINT32 i = 0; i < announced; ++i) {
        sum = static_cast<UINT8>(sum + data[i]);
    }
    UINT8 checksum = 0;
    if (!RS232Read(&checksum, 1)) {
        return false;
    }
    const UINT8 expected = static_cast<UINT8>(-sum);
    if (checksum != expected) {
        VARD_TRACE(TLWarning) << "Checksum mismatch. Checksum: " << xsensHex(checksum, true)
                              << " - Calculated: " << xsensHex(expected, true)
                              << ". This could have been caused by a not matching baud rate setting of the XSens "
                                 "device."
                              << std::endl;
        return false;
    }
    return true;
}

// Passes over messages with another identifier, such as measurements still arriving while the unit
// changes its mode. Unreadable frames use up one of the kWaitReads tries too. Messages passed over
// also land in data, so a request stored there may be overwritten.
bool Xsens::waitForMessage(UINT8* data, UINT16& length, UINT8 expectedId, UINT16 capacity)
{
    for (int i = 0; i < kWaitReads; ++i) {
        UINT8 id = 0;
        if (readMessage(data, length, id, capacity) && id == expectedId) {
            VARD_TRACE(TLDebug) << "Read message successfully." << std::endl;
            return true;
        }
        if (readCancelled()) {
            break;
        }
    }
    VARD_TRACE(TLDebug) << "Couldn't read acknowledge byte." << std::endl;
    return false;
}

// The four fraction bytes come first, then the signed integer part. 80 00 00 00 00 01 gives 1 +
// 0.5 = 1.5, and 80 00 00 00 FF FF gives -1 + 0.5 = -0.5: the fraction is always added, also to a
// negative integer part. The 48 bits fit into a double without rounding.
double Xsens::readFP1632(const UINT8* p)
{
    const UINT32 fraction = xsensUINT32(p);
    const auto integer = static_cast<INT16>((p[4] << 8) | p[5]);
    const INT64 value = static_cast<INT64>(integer) * 4294967296LL + static_cast<INT64>(fraction);
    return static_cast<double>(value) / 4294967296.0;
}

// --- configuration -----------------------------------------------------------

bool Xsens::goToConfig()
{
    beginStep();
    VARD_TRACE(TLDebug) << "Entering config mode..." << std::endl;
    if (!sendMessage(m_buffer, 0, 0x30)) {
        return false;
    }
    VARD_TRACE(TLDebug) << "Config message send. Waiting for answer..." << std::endl;
    UINT16 length = 0;
    return waitForMessage(m_buffer, length, 0x31);
}

bool Xsens::getDeviceInfo()
{
    beginStep();
    VARD_TRACE(TLDebug) << "Requesting device information..." << std::endl;
    UINT16 length = 0;
    if (!sendMessage(m_buffer, 0, 0x1C) || !waitForMessage(m_buffer, length, 0x1D)) {
        return false;
    }
    // Copied out because the next answer overwrites m_buffer.
    const std::string product(reinterpret_cast<const char*>(m_buffer), length);
    if (!sendMessage(m_buffer, 0, 0x12) || !waitForMessage(m_buffer, length, 0x13)) {
        return false;
    }
    // A short answer is filled up with zeros, so that the trace below does not show bytes of an
    // earlier message as a version or serial number.
    if (length < 3) {
        std::memset(m_buffer + length, 0, 3 - length);
    }
    // The serial number goes behind the three firmware bytes, which are still needed for the
    // trace; the capacity shrinks by the same three bytes.
    if (!sendMessage(m_buffer, 0, 0x00) || !waitForMessage(m_buffer + 3, length, 0x01, kBufferSize - 3)) {
        return false;
    }
    if (length < 4) {
        std::memset(m_buffer + 3 + length, 0, 4 - length);
    }
    VARD_TRACE(TLNote) << "Found Xsens: " << product << ", Firmware v" << static_cast<unsigned>(m_buffer[0]) << "."
                       << static_cast<unsigned>(m_buffer[1]) << "." << static_cast<unsigned>(m_buffer[2]) << ", S/N "
                       << xsensHex(m_buffer[3], false) << xsensHex(m_buffer[4], false) << xsensHex(m_buffer[5], false)
                       << xsensHex(m_buffer[6], false) << std::endl;
    return true;
}

bool Xsens::setXKFScenario()
{
    beginStep();
    // The value and its given flag are fetched in one snapshot, so that they belong together.
    const auto [wanted, given] =
        takeSnapshot([this] { return std::make_pair(m_xkfScenarioId, param("XKFScenarioId").isGiven()); });
    UINT16 length = 0;
    if (!sendMessage(m_buffer, 0, 0x62) || !waitForMessage(m_buffer, length, 0x63)) {
        return false;
    }
    // The table has five entries of 22 bytes: identifier, version and a name of 20 characters.
    // Zeros behind a short answer turn the remaining entries into empty ones, which the loop skips
    // by their identifier 0.
    if (length < 5 * 22) {
        std::memset(m_buffer + length, 0, 5 * 22 - length);
    }
    VARD_TRACE(TLDebug) << "Available XKF scenarios:" << std::endl;
    bool matched = false;
    for (int i = 0; i < 5; ++i) {
        const UINT8* entry = m_buffer + 22 * i;
        if (entry[0] == 0) {
            continue;
        }
        VARD_TRACE(TLDebug) << "- Scenario Id#" << static_cast<unsigned>(entry[0]) << ", version "
                            << static_cast<unsigned>(entry[1]) << " -> "
                            << std::string(reinterpret_cast<const char*>(entry + 2), 20) << std::endl;
        matched = matched || entry[0] == wanted;
    }
    // Without a configured scenario the step only lists what the unit offers. A scenario given
    // explicitly as 0 fails below, because entries with identifier 0 never count as a match.
    if (!given) {
        return true;
    }
    if (!matched) {
        VARD_TRACE(TLError) << "Requested scenario Id#" << static_cast<unsigned>(wanted)
                            << " is not available. Aborting!" << std::endl;
        return false;
    }
    m_buffer[0] = 0x00;
    m_buffer[1] = wanted;
    if (!sendMessage(m_buffer, 2, 0x64) || !waitForMessage(m_buffer, length, 0x65)) {
        return false;
    }
    VARD_TRACE(TLNote) << "XKF scenario Id#" << static_cast<unsigned>(m_buffer[1]) << " set." << std::endl;
    return true;
}

// Sends the lever arm only when all three components are configured. With X and Y given but Z
// missing, the step succeeds and leaves the unit unchanged.
bool Xsens::setLeverArmGPS()
{
    beginStep();
    const XsensSettings s = takeSnapshot([this] {
        return XsensSettings{"",
                             0,
                             {m_leverArmX, m_leverArmY, m_leverArmZ},
                             param("LeverArmGPSX").isGiven() && param("LeverArmGPSY").isGiven() &&
                                 param("LeverArmGPSZ").isGiven(),
                             0,
                             false};
    });
    if (!s.leverArmGiven) {
        return true;
    }
    VARD_TRACE(TLDebug) << "Setting GPS lever arm..." << std::endl;
    for (int i = 0; i < 3; ++i) {
        xsensPutFloat(s.leverArm[i], m_buffer + 4 * i);
    }
    UINT16 length = 0;
    if (!sendMessage(m_buffer, 12, 0x68) || !waitForMessage(m_buffer, length, 0x69)) {
        return false;
    }
    VARD_TRACE(TLDebug) << "Current GPS lever arm settings:" << std::endl;
    VARD_TRACE(TLDebug) << " - Lever arm X : " << xsensGetFloat(m_buffer) << " m" << std::endl;
    VARD_TRACE(TLDebug) << " - Lever arm Y : " << xsensGetFloat(m_buffer + 4) << " m" << std::endl;
    VARD_TRACE(TLDebug) << " - Lever arm Z : " << xsensGetFloat(m_buffer + 8) << " m" << std::endl;
    return true;
}

// The output mode and the output settings together determine the layout of the measurement
// message. Whoever changes these bytes has to adapt kMeasurementLength and the offsets in
// decodeMeasurement.
bool Xsens::setOutputMode()
{
    beginStep();
    VARD_TRACE(TLDebug) << "Setting output mode..." << std::endl;
    m_buffer[0] = 0x08;
    m_buffer[1] = 0x16;
    UINT16 length = 0;
    return sendMessage(m_buffer, 2, 0xD0) && waitForMessage(m_buffer, length, 0xD1);
}

bool Xsens::setOutputSettings()
{
    beginStep();
    VARD_TRACE(TLDebug) << "Setting output settings..." << std::endl;
    m_buffer[0] = 0x00;
    m_buffer[1] = 0x00;
    m_buffer[2] = 0x0E;
    m_buffer[3] = 0x46;
    UINT16 length = 0;
    return sendMessage(m_buffer, 4, 0xD2) && waitForMessage(m_buffer, length, 0xD3);
}

// Comes last because the unit then streams measurements, among which the answers to further
// requests would have to be found.
bool Xsens::goToMeasurement()
{
    beginStep();
    VARD_TRACE(TLDebug) << "Entering measurement mode..." << std::endl;
    UINT16 length = 0;
    return sendMessage(m_buffer, 0, 0x10) && waitForMessage(m_buffer, length, 0x11);
}

// --- device ------------------------------------------------------------------

bool Xsens::init()
{
    if (m_receptionThread) {
        VARD_TRACE(TLWarning) << "init() of running " << getLongName() << " ignored" << std::endl;
        return false;
    }
    m_initialised = false;
    m_inReception.store(false);
    const bool ok = open() && goToConfig() && getDeviceInfo() && setXKFScenario() && setLeverArmGPS() &&
                    setOutputMode() && setOutputSettings() && goToMeasurement();
    // Removes the deadline of the last step; boundTransfer then gives later direct transfers a
    // time of their own.
    m_stepDeadline = std::chrono::steady_clock::time_point::max();
    m_initialised = ok;
    setDeviceStatus(ok ? DeviceInfo::DEVICE_INITIALIZED : DeviceInfo::DEVICE_NOT_INITIALIZED);
    return ok;
}

bool Xsens::run()
{
    if (m_receptionThread) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }
    if (!m_initialised || m_fd == -1) {
        VARD_TRACE(TLError) << "Cannot run " << getLongName() << ": no successful init() has configured the unit."
                            << std::endl;
        return false;
    }
    // Both flags must be set before the thread starts: its loop ends at once when m_running is
    // false, and its reads follow the stop request only when m_inReception is true.
    m_running.store(true);
    m_inReception.store(true);
    m_receptionThread = std::make_unique<std::thread>([this] { receptionThread(); });
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

// Clearing m_running ends the loop and any read in progress, so the join waits for about one read
// timeout plus whatever handler is at work. Must not be called on the reception thread itself,
// which cannot join itself. The configuration is kept, so run() may follow without another init().
bool Xsens::stop()
{
    if (!m_receptionThread) {
        VARD_TRACE(TLDebug) << "Duplicate STOP command: " << getLongName() << " is stopped already. Ignoring command."
                            << std::endl;
        return true;
    }
    m_running.store(false);
    m_receptionThread->join();
    m_receptionThread.reset();
    // Cleared only after the join; earlier, a read still in progress would watch the deadline and
    // miss the stop request.
    m_inReception.store(false);
    VARD_TRACE(TLDebug) << "Xsens reception thread terminated." << std::endl;
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

// The thread is joined before the line is closed, so that it does not read from a closed
// descriptor. Safe to repeat: the destructor calls it again after an explicit shutdown.
void Xsens::shutdown()
{
    if (m_receptionThread) {
        stop();
    }
    close();
    m_initialised = false;
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

bool Xsens::readData(PositionWGS84& position, MeasurementList& list)
{
    UINT16 length = 0;
    UINT8 id = 0;
    if (!readMessage(m_buffer, length, id)) {
        return false;
    }
    if (id != kMeasurementId) {
        return false;
    }
    // decodeMeasurement reads at fixed offsets without a length check, so any other size has to be
    // turned away here.
    if (length != kMeasurementLength) {
        VARD_TRACE(TLError) << "Data frame of Xsens has an invalid size of " << length
                            << " bytes. Expected 85 bytes. Please reconfigure unit by restarting Telmora."
                            << std::endl;
        return false;
    }
    return decodeMeasurement(m_buffer, position, list);
}

// The data hold twelve FP16.32 numbers in bytes 0 to 71, the status in byte 72, nanoseconds in 73
// to 76, the year in 77 and 78, then month, day, hour, minute and second up to byte 83. Both
// outputs are reset first and filled before the validity checks, so after a false return they hold
// partial values and must not be published.
bool Xsens::decodeMeasurement(const UINT8* data, PositionWGS84& position, MeasurementList& list)
{
    list.clear();
    position.resetToDefault();
    position.setSource(PositionWGS84::IMU);
    position.setDeviceID(getDeviceID());
    list.add(Measurement::LongitudinalAcceleration, readFP1632(data + 0));
    list.add(Measurement::CrossAcceleration, readFP1632(data + 6));
    list.add(Measurement::VerticalAcceleration, readFP1632(data + 12));
    list.add(Measurement::RollRate, readFP1632(data + 18));
    list.add(Measurement::PitchRate, readFP1632(data + 24));
    list.add(Measurement::YawRate, readFP1632(data + 30));
    position.setRollAngleInDeg(readFP1632(data + 36));
    // Set in degrees and read back in radians: the position does the conversion, and the list
    // carries the angle in radians.
    list.add(Measurement::RollAngle, position.getRollAngleInRad());
    position.setPitchAngleInDeg(readFP1632(data + 42));
    list.add(Measurement::PitchAngle, position.getPitchAngleInRad());
    position.setYawAngleInDeg(readFP1632(data + 48));
    position.setLatitudeInDeg(readFP1632(data + 54));
    position.setLongitudeInDeg(readFP1632(data + 60));
    position.setAltitudeInMeterMSL(readFP1632(data + 66));
    // Bit 0x02 tells whether the filter's solution is valid. m_xkfValid remembers the previous
    // state so that only a change is traced; it starts as true, so a unit that begins without a
    // solution is reported once.
    if ((data[72] & 0x02) == 0) {
        if (m_xkfValid) {
            VARD_TRACE(TLNote) << "Extended Kalman Filter is invalid!" << std::endl;
        }
        m_xkfValid = false;
        return false;
    }
    if (!m_xkfValid) {
        VARD_TRACE(TLNote) << "Extended Kalman Filter is initialized!" << std::endl;
    }
    m_xkfValid = true;
    const UINT32 nanoseconds = xsensUINT32(data + 73);
    const auto year = static_cast<unsigned short>((data[77] << 8) | data[78]);
    ptime utc;
    try {
        utc = ptime(boost::gregorian::date(year, data[79], data[80]),
                    boost::posix_time::hours(data[81]) + boost::posix_time::minutes(data[82]) +
                        boost::posix_time::seconds(data[83]) + boost::posix_time::microseconds(nanoseconds / 1000));
    } catch (const std::out_of_range&) {
        VARD_TRACE(TLWarning) << "Dropping a measurement of " << getLongName() << " with the impossible date "
                              << year << "-" << static_cast<unsigned>(data[79]) << "-"
                              << static_cast<unsigned>(data[80]) << std::endl;
        return false;
    }
    // Position and list get the same time, so a receiver can match the two messages of one
    // measurement.
    const DeviceSpecificTime t(utc - startTime(), utc);
    position.setDeviceSpecificTime(t);
    list.setTimestamp(t);
    return true;
}

// Runs until stop() clears m_running. A false readData without a line failure, such as another
// message or an invalid filter, leads straight to the next read. m_lineFailed needs no lock here,
// because while the thread runs it is set by the thread's own reads.
void Xsens::receptionThread()
{
    VARD_TRACE(TLDebug) << "Xsens IMU reception thread started." << std::endl;
    setRunning();
    PositionWGS84 position;
    MeasurementList list;
    const UINT8 id = getDeviceID();
    while (m_running.load()) {
        if (readData(position, list)) {
            getSerializer().notifyMessageHandlers(position, id);
            getSerializer().notifyMessageHandlers(list, id);
        } else if (m_lineFailed) {
            // A failed line fails every read at once: wait before the next,
            // watching the stop request.
            const auto until = std::chrono::steady_clock::now() + kLineRetry;
            while (m_running.load() && std::chrono::steady_clock::now() < until) {
                // The pause is cut into short sleeps so that stop() waits about 10 ms, not the
                // whole kLineRetry.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    // After Device::callStop the watchdog restarts nothing on this report.
    setNotConnected();
}

} // namespace vard::research::devices
