/*
 * Reads NMEA lines from a GPS receiver, over a local serial port or a serial-to-ethernet
 * converter, and publishes positions and measurement lists. init picks and opens the link, run
 * starts the reception thread, stop joins it but leaves the link open so that run can follow
 * again, and shutdown also closes the link. m_converterMode, decided in init, tells the other
 * methods which link is in use. m_connected records that init has opened one, and m_running keeps
 * the thread's loop going.
 */
#include "research/devices/GPS_Serial.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/runtime/Exception.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/config/ParamBaudRate.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"

#include <chrono>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "";
constexpr auto kGpsSerialIdlePause = std::chrono::milliseconds(2);
constexpr UINT8 kGpsSerialLineFeed = 10;
using GpsSerialParamUInt16 = ParamInteger<UINT16, Param::IntegerUINT16>;

// Filled by position in init, so the order of the fields must match the list there; two swapped
// flags would still compile. The flags tell a value that was given from one that is merely the
// default.
struct GpsSerialSettings
{
    std::string port;
    UINT32 baudRate;
    boost::asio::ip::address address;
    UINT16 serialPort;
    UINT16 commandPort;
    bool verbose;
    bool baudRateGiven;
    bool portGiven;
    bool addressGiven;
    bool serialPortGiven;
    bool commandPortGiven;
};
} // namespace

GPS_Serial::GPS_Serial(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                       const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()), DeviceStateWatchdog(SystemState::GPS, this)
{
    define<ParamString>("SerialPort", m_serialPort, "Definition of COM port, e.g. /dev/ttyS0", "none");
    define<ParamBaudRate>("BaudRate", m_baudRate, "Baud rate of serial port (e.g. 1200, 2400, ... Baud", "0 Baud");
    define<ParamIPAddress>("IPAddress", m_ipAddress, "Network IP address where the device is located.", "0.0.0.0");
    define<GpsSerialParamUInt16>("TcpPortNumberSerial", m_tcpPortSerial,
                                 "Port number on which the device maps serial data of the COM port.", "10001");
    define<GpsSerialParamUInt16>("TcpPortNumberCommand", m_tcpPortCommand, "Port number to use for the TCP commands.",
                                 "10000");
    define<ParamBool>("BeVerbose", m_verbose, "Switch between normal and *very* verbose debug output.", "false");
    // The parameters have to be defined before the configuration values can be applied to them.
    fillValuesValidateOrExcept(values);
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

GPS_Serial::~GPS_Serial()
{
    // The reception thread uses members of this object, and destroying a std::thread that is still
    // joinable ends the program, so the thread has to be joined before the members go.
    shutdown();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

bool GPS_Serial::init()
{
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    VARD_TRACE(TLDebug) << "Starting init() of serial GPS receiver." << std::endl;
    if (!Device::init()) {
        return false;
    }
    // Copies the parameters in one go, so that the rest of init decides and connects on a single
    // set of values.
    const GpsSerialSettings s = takeSnapshot([this] {
        return GpsSerialSettings{m_serialPort,
                                 m_baudRate,
                                 m_ipAddress,
                                 m_tcpPortSerial,
                                 m_tcpPortCommand,
                                 m_verbose,
                                 param("BaudRate").isGiven(),
                                 param("SerialPort").isGiven(),
                                 param("IPAddress").isGiven(),
                                 param("TcpPortNumberSerial").isGiven(),
                                 param("TcpPortNumberCommand").isGiven()};
    });
    if (!s.baudRateGiven) {
        exception::traceErrorAndThrow<exception::ParameterException>(
            __FILE__, __LINE__, "No \"BaudRate\" was given but this is required for the device GPS_Serial!");
    }
    // A second init closes what the first one opened.
    stopThread();
    // Closing comes after the join because the thread reads from these links. From here until the
    // link is open again m_connected stays false, so an init that fails or throws below leaves run
    // refusing to start.
    m_connected.store(false);
    m_converter.shutdown();
    m_serial.close();

    // A block with just an IPAddress selects the converter, and so does one with SerialPort "none"
    // or an empty name; "/dev/ttyS0" selects the local port. readLine reads this member without a
    // lock, so it may change only while no reception thread exists, which stopThread above
    // ensures.
    m_converterMode = !s.portGiven || s.port == "none" || s.port == "(none)" || s.port.empty();
    if (m_converterMode) {
        if (!s.addressGiven) {
            exception::traceErrorAndThrow<exception::ParameterException>(
                __FILE__, __LINE__,
                "No \"SerialPort\" was given, i.e. TCP connection should be used, but the parameter \"IPAddress\" "
                "was also not given. Either set a SerialPort or an IPAddress.");
        }
        if (s.verbose) {
            VARD_TRACE(TLDebug) << "Using TCP connection to read GPS data." << std::endl;
            VARD_TRACE(TLNote) << "GPS_Serial::init: Initializing Serial-to-ethernet converter." << std::endl;
        }
        if (!m_converter.connect(s.address, s.baudRate, s.verbose, s.commandPort, s.serialPort)) {
            VARD_TRACE(TLError)
                << "GPS_Serial::init: Failed to initialize Serial-to-ethernet converter - init() failed, aborting!"
                << std::endl;
            return false;
        }
        if (s.verbose) {
            VARD_TRACE(TLNote) << "GPS_Serial::init: Serial-to-ethernet converter successfully initialized."
                               << std::endl;
        }
    } else {
        // An address next to a real serial port leaves two links named, so it is refused, whereas
        // the TCP port numbers have no effect on a local port and only cause a warning.
        if (s.addressGiven) {
            exception::traceErrorAndThrow<exception::ParameterException>(
                __FILE__, __LINE__,
                "Serial connection should be used but there is also a \"IPAddress\" given which is unused. Please "
                "remove this from the configuration block.");
        }
        if (s.serialPortGiven) {
            VARD_TRACE(TLWarning)
                << "GPS_Serial: Serial connection is used, so given parameter TcpPortNumberSerial is ignored."
                << std::endl;
        }
        if (s.commandPortGiven) {
            VARD_TRACE(TLWarning)
                << "GPS_Serial: Serial connection is used, so given parameter TcpPortNumberCommand is ignored."
                << std::endl;
        }
        if (s.verbose) {
            VARD_TRACE(TLDebug) << "Using local serial port to read GPS data." << std::endl;
            VARD_TRACE(TLNote) << "Opening serial connection..." << std::endl;
        }
        if (!m_serial.open(s.port, s.baudRate, s.verbose)) {
            VARD_TRACE(TLError) << "Failed to open connection, aborting init()." << std::endl;
            return false;
        }
    }
    m_connected.store(true);
    VARD_TRACE(TLNote) << "Init() of serial GPS receiver successful." << std::endl;
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

bool GPS_Serial::run()
{
    if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }
    if (!m_connected.load()) {
        VARD_TRACE(TLError) << "Cannot run " << getLongName() << ": no successful init() has opened its connection."
                            << std::endl;
        return false;
    }
    {
        // The mutex is held from before the thread is created until wait_for releases it. The
        // thread needs the same mutex to set m_running, so its notification cannot come before
        // this side is waiting.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_running.store(false);
        try {
            m_thread = std::make_unique<std::thread>([this] { receptionThread(); });
        } catch (const std::system_error&) {
            // std::thread reports a failed start by throwing; the empty pointer carries that
            // result to the check after the lock is released.
            m_thread.reset();
        }
        if (m_thread) {
            // Waiting until the thread has set m_running itself keeps a quick stop correct:
            // otherwise stopThread could clear the flag first, the starting thread would set it
            // again, and the join would not return. The timeout merely repeats the test.
            while (!m_running.load()) {
                m_condition.wait_for(lock, std::chrono::milliseconds(100));
            }
        }
    }
    if (!m_thread) {
        VARD_TRACE(TLError) << "Creation of GPS reception thread failed, aborting run()." << std::endl;
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

// Does nothing more than clear the flag when there is no thread, so init, stop and shutdown can
// call it freely. The join lasts until the current readLine has returned and its line has been
// handled. It must not be called from the reception thread, which cannot join itself.
void GPS_Serial::stopThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.store(false);
    }
    if (m_thread) {
        VARD_TRACE(TLDebug) << "Try to stop GPS receiption thread." << std::endl;
        m_thread->join();
        m_thread.reset();
        VARD_TRACE(TLDebug) << "GPS reception thread stopped." << std::endl;
    }
}

bool GPS_Serial::stop()
{
    if (getDeviceStatus() != DeviceInfo::DEVICE_RUNNING) {
        VARD_TRACE(TLDebug) << "Duplicate STOP command: " << getLongName() << " is stopped already. Ignoring command."
                            << std::endl;
        return true;
    }
    stopThread();
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

void GPS_Serial::shutdown()
{
    const bool verbose = takeSnapshot([this] { return m_verbose; });
    // stop returns early unless the status is DEVICE_RUNNING, so stopThread follows to join a
    // thread that exists under another status. Both must come before the link is closed.
    stop();
    stopThread();
    if (verbose) {
        VARD_TRACE(TLDebug) << "GPS_Serial::shutdown() is running. Will now close the connection." << std::endl;
    }
    m_connected.store(false);
    if (m_converterMode) {
        m_converter.shutdown();
    } else {
        m_serial.close();
    }
    if (verbose) {
        VARD_TRACE(TLDebug) << "GPS_Serial::shutdown(): Finished - goodbye!" << std::endl;
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

// The converter is told the new rate over its open connection, while a local port is closed and
// opened again at that rate. Only the local branch writes the BaudRate parameter, as text in the
// form of its default: 9600 becomes "9600 Baud".
bool GPS_Serial::setBaudrate(UINT32 baudRate)
{
    if (m_converterMode) {
        return m_connected.load() && m_converter.icp7188_setBaudrate(baudRate, false);
    }
    if (!m_serial.isOpen()) {
        return false;
    }
    const auto [port, verbose] = takeSnapshot([this] { return std::make_pair(m_serialPort, m_verbose); });
    m_serial.close();
    setParamValue("BaudRate", std::to_string(baudRate) + " Baud");
    return m_serial.open(port, baudRate, verbose);
}

std::string GPS_Serial::readLine()
{
    // A line feed ends an NMEA sentence on either link. receptionThread takes an empty result to
    // mean that there is nothing to handle yet.
    return m_converterMode ? m_converter.readString(kGpsSerialLineFeed) : m_serial.readString(kGpsSerialLineFeed);
}

void GPS_Serial::receptionThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.store(true);
    }
    m_condition.notify_all();
    if (takeSnapshot([this] { return m_verbose; })) {
        VARD_TRACE(TLDebug) << "Reception thread started for " << getLongName() << std::endl;
    }
    setRunning();
    // Both objects outlive a single line because the parser fills them over several sentences;
    // they are published when parseNMEAString returns true.
    PositionWGS84 position;
    MeasurementList list;
    bool overflowTold = false;
    while (m_running.load()) {
        const std::string line = readLine();
        if (line.empty()) {
            // The pause keeps the loop from spinning when reads come back empty at once; the loop
            // condition is then tested again, so a stop is noticed on a silent line too.
            std::this_thread::sleep_for(kGpsSerialIdlePause);
            continue;
        }
        if (m_parser.parseNMEAString(line, position, list)) {
            overflowTold = false;
            const UINT8 id = getDeviceID();
            position.setDeviceID(id);
            getSerializer().notifyMessageHandlers(position, id);
            if (list.size() > 0) {
                getSerializer().notifyMessageHandlers(list, id);
                // Cleared after publishing, so that the same measurements are not sent again with
                // the next position.
                list.clear();
            }
        } else if (list.size() >= kMaxPendingMeasurements) {
            // Keeps the list from growing without bound while no epoch opens. The flag limits the
            // warning to one per dry spell: if the list fills up ten times in a row, it is emptied
            // ten times but reported once, and the next successful parse arms the warning again.
            if (!overflowTold) {
                overflowTold = true;
                VARD_TRACE(TLWarning) << getLongName() << ": " << list.size()
                                      << " measurements came without an RMC or GGA sentence that opens an epoch; "
                                         "they are dropped, and so are further ones until an epoch opens."
                                      << std::endl;
            }
            list.clear();
        }
    }
    // After Device::callStop the watchdog restarts nothing on this report.
    setNotConnected();
    VARD_TRACE(TLDebug) << "Reception thread terminating for " << getLongName() << std::endl;
}

} // namespace vard::research::devices
