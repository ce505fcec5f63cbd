/*
 * Reads blocks of bytes from a serial port on a reception thread and publishes each block as one
 * BLOB measurement; parseInput feeds the same loop from a stream on the caller's thread. init
 * opens the port, run starts the thread, stop joins it, and shutdown joins it and closes the port.
 * These four hold m_controlMutex, which is recursive because init and shutdown call stop while
 * holding it. m_continue serves twice: the new thread sets it to tell run that it has started, and
 * stop clears it to end the loop.
 */
#include "research/devices/SerialInput.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/config/ParamBaudRate.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"

#include <chrono>
#include <exception>
#include <istream>
#include <new>
#include <system_error>
#include <vector>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "";
using SerialInputParamUInt32 = ParamInteger<UINT32, Param::IntegerUINT32>;
// Keeps the loop from spinning at full load when a read returns nothing.
constexpr auto kSerialInputIdlePause = std::chrono::milliseconds(1);
} // namespace

SerialInput::SerialInput(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                         const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::LASERSCANNER, this)
{
    define<ParamString>("SerialPort", m_serialPort, "Definition of COM port, e.g. /dev/ttyS0", "none");
    define<ParamBaudRate>("BaudRate", m_baudRate, "Baud rate of serial port (e.g. 1200, 2400, ... Baud",
                          "500000 Baud");
    define<SerialInputParamUInt32>("ReceiveBufferSize", m_receiveBufferSize,
                                   "Number of bytes that are expected to be received in one message. The output "
                                   "MeasurementList will be at most of this size, or smaller (but not zero)",
                                   "256");
    // Has to follow the define calls, which declare the parameters that the values are filled
    // into.
    fillValuesValidateOrExcept(values);
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    setNotConnected();
}

SerialInput::~SerialInput()
{
    // The thread works on this object's members, so it must be joined while they still exist;
    // destroying a joinable std::thread would also terminate the program.
    shutdown();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

bool SerialInput::hasValidConfiguration() const
{
    if (!Device::hasValidConfiguration()) {
        return false;
    }
    const UINT32 size = takeSnapshot([this] { return m_receiveBufferSize; });
    // The limit itself is accepted: 1048576 passes, 1048577 does not. A size of 0 is not refused
    // here; the block loop copes with it by reading nothing.
    if (size > kMaxReceiveBufferSize) {
        VARD_TRACE(TLError) << "ReceiveBufferSize " << size << " of " << getLongName() << " exceeds the maximum of "
                            << kMaxReceiveBufferSize << " bytes." << std::endl;
        return false;
    }
    return true;
}

bool SerialInput::init()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    VARD_TRACE(TLDebug) << "Starting init() of SerialInput sensor." << std::endl;
    if (!Device::init()) {
        return false;
    }
    // A second init reopens the port.
    stop();
    // stop has joined the thread by now, so no reception is using the port while it is closed and
    // reopened.
    m_serial.close();
    const auto [port, baudRate] = takeSnapshot([this] { return std::make_pair(m_serialPort, m_baudRate); });
    if (!m_serial.open(port, baudRate, false)) {
        VARD_TRACE(TLError) << "Failed to open connection at " << port << " with baud rate " << baudRate
                            << ", aborting init()." << std::endl;
        return false;
    }
    VARD_TRACE(TLNote) << "Init() of SerialInput at " << port << " successful." << std::endl;
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

bool SerialInput::run()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    if (!m_serial.isOpen()) {
        VARD_TRACE(TLWarning) << "Serial port " << takeSnapshot([this] { return m_serialPort; }) << " for "
                              << getLongName() << " is not open; cannot run() device." << std::endl;
        return false;
    }
    if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }
    if (m_thread) {
        // A loop that ended by itself.
        m_thread->join();
        // The join has to come first: a thread whose function has returned is still joinable until
        // then, and destroying it in that state would terminate the program.
        m_thread.reset();
    }
    const UINT32 size = takeSnapshot([this] { return m_receiveBufferSize; });
    {
        // Held from before the thread is created until the wait releases it. The thread needs the
        // same mutex to set m_continue, so its notification cannot come before run is waiting.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_continue.store(false);
        try {
            // The size is captured by value, so a running loop keeps its block size and a changed
            // parameter counts from the next run.
            m_thread = std::make_unique<std::thread>([this, size] { receptionThread(size); });
        } catch (const std::system_error&) {
            m_thread.reset();
        }
        if (m_thread) {
            // Waiting on the flag, not just the notification, guards against spurious wakeups.
            m_condition.wait(lock, [this] { return m_continue.load(); });
        }
    }
    if (!m_thread) {
        VARD_TRACE(TLError) << "Creation of SerialInput reception thread failed, aborting run()." << std::endl;
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

bool SerialInput::stop()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    if (!m_thread) {
        // Without a thread the status stays as it is, which lets init and shutdown call stop at
        // any time.
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_continue.store(false);
    }
    // The loop looks at m_continue only between blocks, so this waits until the current read and
    // its publishing are over.
    m_thread->join();
    m_thread.reset();
    // Set after the join, so that it replaces the DEVICE_RECEPTION_ENDED which the thread reports
    // on its way out.
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

void SerialInput::shutdown()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    stop();
    // The port is closed only after stop has joined the thread that reads from it.
    m_serial.close();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    setNotConnected();
}

void SerialInput::receptionThread(UINT32 size)
{
    {
        // Answers the wait in run: the flag changes under the mutex, and run goes on once it sees
        // true.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_continue.store(true);
    }
    m_condition.notify_all();
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    setRunning();
    innerParsingLoop(
        [this](UINT8* buffer, UINT32 n) -> UINT32 {
            if (!m_serial.isOpen()) {
                trace("Oops, Serial port isn't open anymore", TLError, "SerialInput", __LINE__);
            }
            return m_serial.read(buffer, n);
        },
        getSerializer(), [this] { return shouldContinue(); }, size);
    setDeviceStatus(DeviceInfo::DEVICE_RECEPTION_ENDED);
    // After Device::callStop the watchdog restarts nothing on this report.
    setNotConnected();
    VARD_TRACE(TLDebug) << "Reception thread terminating for " << getLongName() << std::endl;
}

void SerialInput::parseInput(std::istream& input, MessagePublisher& bus) const
{
    const UINT32 size = takeSnapshot([this] { return m_receiveBufferSize; });
    if (size == 0) {
        return; // no block can be read; the stream would never end the loop
    }
    innerParsingLoop(
        [&input](UINT8* buffer, UINT32 n) -> UINT32 {
            if (!input.good()) {
                return 0;
            }
            const std::streampos before = input.tellg();
            input.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(n));
            // A read that meets the end of the stream before n bytes sets the fail bit. With
            // blocks of 4 and 10 bytes of input, two blocks are published and the last 2 bytes are
            // dropped here; the loop then finds the stream no longer good and ends.
            if (!input) {
                return 0;
            }
            const std::streampos after = input.tellg();
            // A stream without positions: the count the read reports.
            if (before < 0 || after < 0) {
                return static_cast<UINT32>(input.gcount());
            }
            return after < before ? 0 : static_cast<UINT32>(after - before);
        },
        bus, [&input] { return input.good(); }, size);
}

bool SerialInput::innerParsingLoop(const BlockReader& read, MessagePublisher& bus, const std::function<bool()>& predicate,
                                   UINT32 size) const
{
    std::vector<UINT8> buffer;
    try {
        // The filler is not published, since only the n bytes reported by a read are copied out. A
        // failed allocation is caught because an exception leaving the reception thread would
        // terminate the program.
        buffer.assign(size, 0xFF);
    } catch (const std::bad_alloc&) {
        VARD_TRACE(TLError) << "SerialInput: cannot allocate a receive buffer of " << size
                            << " bytes; reception ends." << std::endl;
        return false;
    }
    const UINT8 id = getDeviceID();
    MeasurementList list;
    while (predicate()) {
        // With size 0 the buffer is empty, so the reader is not called and the loop just idles
        // until the predicate turns false.
        const UINT32 n = size == 0 ? 0 : read(buffer.data(), size);
        if (n > 0) {
            // The explicit length keeps zero bytes inside the block; without it the text would end
            // at the first one.
            list.add(Measurement::BLOB, std::string(reinterpret_cast<const char*>(buffer.data()), n));
            // A handler that throws costs only this block; reception goes on with the next.
            try {
                bus.notifyMessageHandlers(list, id);
            } catch (const std::exception& e) {
                VARD_TRACE(TLError) << "SerialInput: Publishing the block failed: " << e.what() << std::endl;
            }
            // The list is reused, so without this the next message would carry the old block as
            // well.
            list.clear();
        } else {
            std::this_thread::sleep_for(kSerialInputIdlePause);
        }
    }
    return true;
}

} // namespace vard::research::devices
