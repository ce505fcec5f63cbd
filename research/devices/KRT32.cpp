/*
 * Drives a laser scanner over a serial port, framing binary commands and turning measured-value
 * replies into scans for the message handlers. Commands go out through one builder that adds
 * header and checksum, while received bytes gather in m_buffer until a complete, checked telegram
 * stands at its start. The state moves from CONSTRUCTED through init to CONNECTED and through run
 * to RUNNING, when a read thread takes over the port. That thread and its controller share
 * m_runFlag, which asks it to end, and m_started, which reports under m_threadMutex whether it is
 * active.
 */
#include "research/devices/KRT32.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/KRT32Scan.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/data/Scan.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"

#include <cstring>
#include <iomanip>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "0.0.1";

using Krt32ParamUInt32 = ParamInteger<UINT32, Param::IntegerUINT32>;

// init opens the port at this rate first, whatever rate is configured, and switches afterwards.
constexpr UINT32 kKrt32InitialRate = 9600;
constexpr UINT32 kKrt32ScanReserve = 5280;
constexpr auto kKrt32PauseAfterScan = std::chrono::milliseconds(10);
constexpr auto kKrt32PauseIdle = std::chrono::milliseconds(2);
constexpr auto kKrt32PauseBeforeBitrate = std::chrono::milliseconds(100);

constexpr UINT8 kKrt32RangeField[KRT32::kRangeFieldSize] = {
    0x77, 0x00, 0x00, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x02, 0x00, 0x00, 0x0A, 0x0A, 0x50,
    0x64, 0x00, 0x0A, 0x0A, 0x50, 0x80, 0x00, 0x0A, 0x0A, 0x50, 0x64, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
// Index of the one byte that KRT_buildRangeField replaces in its copy of the template above.
constexpr std::size_t kKrt32RangeFlagIndex = 7;
} // namespace

KRT32::KRT32(const std::string& typeName, const std::string& objectName, DeviceContext& context,
             const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateAdapter(nullptr, SystemState::LASERSCANNER)
{
    define<ParamString>("ComPort", m_comPort, "Name string of the COM port (Windows: com1, Linux: /dev/ttyS0)",
                        "/dev/ttyS0")
        .setConstFlag();
    define<Krt32ParamUInt32>("ComPortBitrate", m_comPortBitrate, "Bitrate of the COM port (default: 9600)", "9600")
        .setConstFlag();
    fillValuesValidateOrExcept(values);
    // Checked after the values are filled in, so an unsupported rate fails construction before a
    // port is opened.
    if (!isSupportedBitrate(m_comPortBitrate)) {
        exception::traceErrorAndThrow<exception::ParameterException>(
            __FILE__, __LINE__,
            "ComPortBitrate " + std::to_string(m_comPortBitrate) + " of " + getLongName() +
                " is not supported; the scanner takes 9600, 19200, 38400 or 500000");
    }
    // The state adapter was constructed with a null pointer, so it gets a system state only if the
    // context has one.
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
}

KRT32::~KRT32()
{
    // The read thread uses m_serial, so it has to be joined before the port is closed.
    stopThread();
    m_serial.close();
}

// Keep this list in step with the switch in KRT_setBitrate, which has a command code for just
// these rates.
bool KRT32::isSupportedBitrate(UINT32 rate)
{
    return rate == 9600 || rate == 19200 || rate == 38400 || rate == 500000;
}

// --- telegram layer ------------------------------------------------------

UINT16 KRT32::KRT_calcChecksum(const UINT8* data, UINT16 length)
{
    // A 16-bit shift register: each step shifts left, folds in 0x8005 if the top bit was set, then
    // XORs the previous and current byte as one word. For the bytes 0x20, 0x24 it holds 0x0020
    // after the first and 0x0040 ^ 0x2024 = 0x2064 after the second.
    UINT16 crc = 0;
    UINT8 previous = 0;
    for (UINT16 i = 0; i < length; ++i) {
        const UINT8 b = data[i];
        crc = static_cast<UINT16>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        crc = static_cast<UINT16>(crc ^ ((previous << 8) | b));
        previous = b;
    }
    return crc;
}

void KRT32::KRT_convertUINT16toBuffer(UINT16 value, UINT8* out)
{
    // Low byte first, as in the length and checksum words of a telegram: 0x2064 is stored as 0x64,
    // 0x20.
    out[0] = static_cast<UINT8>(value & 0xFF);
    out[1] = static_cast<UINT8>(value >> 8);
}

UINT16 KRT32::KRT_convertBufferToUINT16(const UINT8* in)
{
    return static_cast<UINT16>(in[0] | (in[1] << 8));
}

void KRT32::KRT_addChecksumToCommand(UINT8* telegram, UINT16 length)
{
    // The checksum goes directly behind the covered bytes, so the buffer needs room for length +
    // 2.
    KRT_convertUINT16toBuffer(KRT_calcChecksum(telegram, length), telegram + length);
}

UINT16 KRT32::KRT_buildCommand(const UINT8* data, UINT16 length, UINT8* out)
{
    // Returning 0 marks data that is too long; out is then left untouched.
    if (length > kMaxCommandData) {
        return 0;
    }
    out[0] = kStartByte;
    out[1] = 0x00;
    KRT_convertUINT16toBuffer(length, out + 2);
    if (length > 0) {
        std::memcpy(out + 4, data, length);
    }
    // The checksum covers the 4 header bytes and the data. Two data bytes give 6 covered bytes and
    // a telegram of 8.
    KRT_addChecksumToCommand(out, static_cast<UINT16>(length + 4));
    return static_cast<UINT16>(length + 6);
}

void KRT32::KRT_buildRangeField(bool range, UINT8* out)
{
    std::memcpy(out, kKrt32RangeField, kRangeFieldSize);
    out[kKrt32RangeFlagIndex] = range ? 0x00 : 0x01;
}

void KRT32::KRT_shiftInputBuffer(UINT8* buffer, UINT16 count, UINT16* validCount)
{
    // Dropping everything needs no move and leaves no trace line; this is the usual end when the
    // buffer held exactly one telegram.
    if (count >= *validCount) {
        *validCount = 0;
        return;
    }
    // Source and target overlap, which memmove allows and memcpy does not.
    std::memmove(buffer, buffer + count, *validCount - count);
    *validCount = static_cast<UINT16>(*validCount - count);
    VARD_TRACE(TLWarning) << "Shifting input buffer. Skip=" << count << " , Remaining=" << *validCount << std::endl;
}

// Returns the size of a complete telegram moved to the start of the buffer, or 0 if more bytes are
// needed or the content was discarded. The telegram stays in the buffer, so the caller has to
// shift it out before searching again.
UINT16 KRT32::KRT_findTelegram(UINT8* buffer, UINT16* validCount)
{
    if (*validCount < 2) {
        return 0;
    }
    UINT16 start = 0;
    bool found = false;
    for (; start + 1 < *validCount; ++start) {
        if (buffer[start] == kStartByte && buffer[start + 1] == kScannerAddress) {
            found = true;
            break;
        }
    }
    if (!found) {
        // A start byte at the very end may begin the next telegram.
        buffer[0] = buffer[*validCount - 1];
        *validCount = 1;
        return 0;
    }
    if (start > 0) {
        KRT_shiftInputBuffer(buffer, start, validCount);
    }
    // Six bytes, header plus checksum, are the smallest telegram; with fewer, wait for more.
    if (*validCount <= 5) {
        return 0;
    }
    // Held in 32 bits so that a corrupt length word cannot wrap: 0xFFFF + 6 is 65541, but would be
    // 5 in 16 bits and pass the limit below.
    const UINT32 total = static_cast<UINT32>(KRT_convertBufferToUINT16(buffer + 2)) + 6;
    if (total > kMaxTelegram) {
        *validCount = 0;
        VARD_TRACE(TLWarning) << "Sync failure!" << std::endl;
        return 0;
    }
    if (*validCount < total) {
        return 0;
    }
    // The last two bytes are the checksum itself: of a total of 8, bytes 0 to 5 are summed and
    // compared with the word at 6.
    const UINT16 checked = static_cast<UINT16>(total - 2);
    if (KRT_calcChecksum(buffer, checked) != KRT_convertBufferToUINT16(buffer + checked)) {
        *validCount = 0;
        VARD_TRACE(TLWarning) << "Checksum failure!" << std::endl;
        return 0;
    }
    return static_cast<UINT16>(total);
}

void KRT32::KRT_clearInputBuffer()
{
    UINT8 chunk[Serial::kReadBlockSize];
    // A block that is not filled completely means the pending input has been drained.
    while (m_serial.read(chunk, sizeof chunk) == sizeof chunk) {
    }
}

bool KRT32::KRT_receiveScannerACK()
{
    // The steady clock keeps the wait independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + kAckWait;
    UINT8 byte = 0;
    while (m_serial.read(&byte, 1) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            VARD_TRACE(TLWarning) << "No acknowledgement from " << getLongName() << " within " << kAckWait.count()
                                  << " ms" << std::endl;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (byte != kAck) {
        VARD_TRACE(TLWarning) << "Unexpected acknowledgement from " << getLongName() << ": 0x" << std::hex
                              << std::uppercase << std::setw(2) << std::setfill('0') << static_cast<unsigned>(byte)
                              << std::dec << " instead of 0x06" << std::endl;
        return false;
    }
    return true;
}

void KRT32::KRT_buildAndSendCommand(const UINT8* data, UINT16 length, bool waitForAck)
{
    UINT8 telegram[kMaxCommandData + 6];
    const UINT16 size = KRT_buildCommand(data, length, telegram);
    if (size == 0) {
        return;
    }
    // Old input is drained before writing, because KRT_receiveScannerACK takes the very next byte
    // as the answer.
    KRT_clearInputBuffer();
    m_serial.write(telegram, size);
    // The acknowledgement result is not passed on; a missing or different byte appears only in the
    // trace.
    if (waitForAck) {
        KRT_receiveScannerACK();
    }
}

bool KRT32::KRT_setBitrate(UINT32 rate)
{
    UINT8 code = 0;
    switch (rate) {
    case 9600: code = 0x42; break;
    case 19200: code = 0x41; break;
    case 38400: code = 0x40; break;
    case 500000: code = 0x48; break;
    default: return false;
    }
    const UINT8 data[2] = {0x20, code};
    // Sent without waiting for an acknowledgement; init closes the port right after this and
    // reopens it at the new rate.
    KRT_buildAndSendCommand(data, sizeof data, false);
    return true;
}

void KRT32::KRT_setRange(bool range)
{
    UINT8 data[kRangeFieldSize];
    KRT_buildRangeField(range, data);
    KRT_buildAndSendCommand(data, kRangeFieldSize, true);
}

void KRT32::KRT_setScanMode()
{
    const UINT8 data[2] = {0x20, 0x24};
    KRT_buildAndSendCommand(data, sizeof data, true);
}

UINT16 KRT32::KRT_readValidData(UINT8* buffer, UINT16 capacity, UINT16* validCount)
{
    // Reads only into the free part of the buffer. The search runs even if nothing new arrived, so
    // a telegram already buffered behind another one is still found.
    if (*validCount < capacity) {
        const UINT32 got = m_serial.read(buffer + *validCount, static_cast<UINT32>(capacity - *validCount));
        *validCount = static_cast<UINT16>(*validCount + got);
    }
    return KRT_findTelegram(buffer, validCount);
}

// Works through the complete telegrams at hand and returns true if at least one was parsed into
// the scan. Other replies are skipped.
bool KRT32::KRT_readScan(Scan& scan)
{
    bool result = false;
    const UINT8 deviceId = getDeviceID();
    while (const UINT16 total = KRT_readValidData(m_buffer, kReceiveBufferSize, &m_validCount)) {
        // Byte 4 is the first data byte, behind the start byte, address and length word; it tells
        // the kind of reply.
        if (m_buffer[4] == KRT32Scan::kMeasuredValuesReply) {
            if (KRT32Scan().parseToUmboScan(m_buffer, scan, deviceId)) {
                result = true;
            } else {
                VARD_TRACE(TLWarning) << "Dropping a measured-values telegram of " << getLongName()
                                      << ": its count word 0x" << std::hex << std::uppercase << std::setw(4)
                                      << std::setfill('0') << KRT_convertBufferToUINT16(m_buffer + 5) << std::dec
                                      << " does not fit its data length " << KRT_convertBufferToUINT16(m_buffer + 2)
                                      << std::endl;
            }
        }
        // Needed for skipped and refused telegrams too, or the next pass would find the same one
        // again and the loop would not end.
        KRT_shiftInputBuffer(m_buffer, total, &m_validCount);
    }
    return result;
}

// --- device ----------------------------------------------------------------

bool KRT32::init()
{
    if (getState() != CONSTRUCTED) {
        return false;
    }
    if (!Device::init()) {
        VARD_TRACE(TLError) << "Initialization of " << getLongName() << " failed" << std::endl;
        return false;
    }
    // Port and rate are taken in one snapshot so that they belong together.
    const auto [port, rate] = takeSnapshot([this] { return std::make_pair(m_comPort, m_comPortBitrate); });
    if (!m_serial.open(port, kKrt32InitialRate, false)) {
        return false;
    }
    if (rate != kKrt32InitialRate) {
        KRT_setRange(true);
        std::this_thread::sleep_for(kKrt32PauseBeforeBitrate);
        // This command still travels at the initial rate; only then is the port closed and opened
        // again at the configured one.
        KRT_setBitrate(rate);
        m_serial.close();
        if (!m_serial.open(port, rate, false)) {
            return false;
        }
    }
    // Bytes left from an earlier connection must not be joined to the new stream.
    m_validCount = 0;
    m_state.store(CONNECTED);
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

bool KRT32::run()
{
    if (getState() == CONSTRUCTED || !m_serial.isOpen()) {
        return false;
    }
    if (getState() == RUNNING) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }
    // Sent before the thread exists, since the read thread would otherwise compete for the
    // acknowledgement byte on the same port.
    KRT_setScanMode();
    std::unique_lock<std::mutex> lock(m_threadMutex);
    m_runFlag.store(true);
    m_started = false;
    m_thread = std::make_unique<std::thread>([this] { readThread(); });
    // wait_for releases the mutex so that readThread can set m_started. The loop covers spurious
    // wake-ups, and the timeout has the flag checked again at least about every 100 ms.
    while (!m_started) {
        m_threadCondition.wait_for(lock, std::chrono::milliseconds(100));
    }
    m_state.store(RUNNING);
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

// Does nothing without a thread, so repeated calls are harmless. It must not be called on the read
// thread itself: it waits for m_started to fall, which only that thread brings about.
void KRT32::stopThread()
{
    if (!m_thread) {
        return;
    }
    m_runFlag.store(false);
    {
        std::unique_lock<std::mutex> lock(m_threadMutex);
        while (m_started) {
            m_threadCondition.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    m_thread->join();
    m_thread.reset();
}

bool KRT32::stop()
{
    if (getState() == CONSTRUCTED || !m_serial.isOpen()) {
        return false;
    }
    if (getState() != RUNNING) {
        VARD_TRACE(TLDebug) << "Duplicate STOP command: " << getLongName()
                            << " has stopped already. Ignoring command." << std::endl;
        return true;
    }
    // Ends the reading only: no command goes to the scanner and the port stays open, so run can
    // follow without another init.
    stopThread();
    m_state.store(CONNECTED);
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

void KRT32::shutdown()
{
    stopThread();
    m_serial.close();
    m_validCount = 0;
    // Back to CONSTRUCTED, the only state in which init does its work.
    m_state.store(CONSTRUCTED);
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

bool KRT32::disconnect()
{
    if (m_serial.isOpen()) {
        if (getState() == RUNNING) {
            // Joins the read thread before the port is closed beneath it.
            stop();
        }
        // Closed too, so that a later init can open it again.
        m_serial.close();
    } else {
        VARD_TRACE(TLWarning) << "Duplicate DISCONNECT command: " << getLongName() << " is disconnected already"
                              << std::endl;
    }
    m_state.store(CONSTRUCTED);
    return true;
}

void KRT32::readThread()
{
    Scan scan(kKrt32ScanReserve);
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_started = true;
    }
    m_threadCondition.notify_all();
    setRunning();
    const UINT8 deviceId = getDeviceID();
    while (m_runFlag.load()) {
        // One Scan object serves all passes, so the previous content is cleared first.
        scan.clear();
        if (KRT_readScan(scan)) {
            getSerializer().notifyMessageHandlers(scan, deviceId);
            std::this_thread::sleep_for(kKrt32PauseAfterScan);
        } else {
            std::this_thread::sleep_for(kKrt32PauseIdle);
        }
    }
    setNotConnected();
    {
        // Set last, after the final use of the port and the state change, because stopThread waits
        // for this before it joins.
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_started = false;
    }
    m_threadCondition.notify_all();
}

} // namespace vard::research::devices
