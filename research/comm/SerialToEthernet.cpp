/*
 * Sets up the converter through short command and answer exchanges on one TCP connection, then
 * delivers the serial data from a second one. connect runs a fixed chain of steps and stops with
 * false at the first that fails. Each setup step sends one command through sendCommand and
 * compares the next answer from receiveCommandAnswer with the text it expects, so commands have to
 * go out one at a time, each with its answer fetched before the next. No lock guards the settings
 * here, and the calling thread itself waits for the answers.
 */
#include "research/comm/SerialToEthernet.hpp"

#include "research/runtime/Trace.hpp"

#include <chrono>
#include <thread>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
// Closes a command on the way out and marks the end of an answer on the way in.
constexpr UINT8 kCarriageReturn = 0x0D;
} // namespace

SerialToEthernet::SerialToEthernet() = default;

// Any derived part is already gone when this runs, so a subclass whose override of shutdown has
// work of its own must start that from its own destructor.
SerialToEthernet::~SerialToEthernet()
{
    // Not virtual dispatch in a destructor: this class's own shutdown.
    SerialToEthernet::shutdown();
}

// A true result means that both connections were opened and all three commands got the answer they
// expect.
bool SerialToEthernet::connect(const boost::asio::ip::address& address, UINT32 baudRate, bool verbose,
                               UINT16 commandPort, UINT16 dataPort)
{
    // Stored before the first step, so the values remain even when a later step fails. The steps
    // below and shutdown read m_verbose from here.
    m_verbose = verbose;
    m_baudRate = baudRate;
    m_address = address;
    m_commandPort = commandPort;
    m_dataPort = dataPort;
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "SerialToEthernet::init: Called." << std::endl;
        VARD_TRACE(TLNote) << "SerialToEthernet::init: Opening the TCP command connection." << std::endl;
    }

    // Comes first because the three commands that follow are written to this connection.
    if (!m_commandConnection.open(m_address, m_commandPort, m_verbose, "")) {
        VARD_TRACE(TLError) << "SerialToEthernet::init: Failed to open command interface, watchdogs are still active, "
                               "init() failed - aborting!"
                            << std::endl;
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SerialToEthernet::init: Command connection established." << std::endl;
        VARD_TRACE(TLNote) << "SerialToEthernet::init: Now disabling the system watchdog on the 7188E interface "
                              "converter."
                           << std::endl;
    }

    if (!icp7188_disableSystemWatchdog()) {
        VARD_TRACE(TLError) << "SerialToEthernet::init: Failed to disable the system watchdog on the 7188E command "
                               "interface, init() failed - aborting!"
                            << std::endl;
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SerialToEthernet::init: System watchdog successfully disabled on the 7188E interface "
                              "converter."
                           << std::endl;
        VARD_TRACE(TLNote) << "SerialToEthernet::init: Now disabling the socket watchdog on the 7188E interface "
                              "converter."
                           << std::endl;
    }

    if (!icp7188_disableSocketWatchdog()) {
        VARD_TRACE(TLError) << "SerialToEthernet::init: Failed to disable the socket watchdog on the 7188E command "
                               "interface, init() failed - aborting!"
                            << std::endl;
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SerialToEthernet::init: Socket watchdog successfully disabled on the 7188E interface "
                              "converter."
                           << std::endl;
        VARD_TRACE(TLNote) << "SerialToEthernet::init: Watchdogs of the 7188E have been disabled, now setting "
                              "baudrate."
                           << std::endl;
    }

    // The flag false puts the digit 2 into the command, see icp7188_setBaudrate.
    if (!icp7188_setBaudrate(m_baudRate, false)) {
        VARD_TRACE(TLError) << "SerialToEthernet::init: Failed to set the baudrate on the 7188E command interface, "
                               "init() failed - aborting!"
                            << std::endl;
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SerialToEthernet::init: Baudrate set successfully on the 7188E interface converter."
                           << std::endl;
        VARD_TRACE(TLNote) << "SerialToEthernet::init: Opening network connection for serial data." << std::endl;
    }

    // Reached only once the converter has confirmed the baud rate, so no data is read from the
    // line before that.
    if (!m_dataConnection.open(m_address, m_dataPort, m_verbose, "")) {
        VARD_TRACE(TLError) << "SerialToEthernet::init: Failed to open data connection, init() failed - aborting!"
                            << std::endl;
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SerialToEthernet::init: Data connection was successfully opened." << std::endl;
        VARD_TRACE(TLNote) << "Init() of serial-to-ethernet converter successfully done, leaving." << std::endl;
    }
    return true;
}

// The carriage return is joined to the command so that both go out in a single write: "26S=0"
// becomes six bytes, its five characters and 0x0D. True says only that the write succeeded; the
// answer has to be fetched separately.
bool SerialToEthernet::sendCommand(const std::string& command)
{
    const std::string bytes = command + static_cast<char>(kCarriageReturn);
    return m_commandConnection.write(reinterpret_cast<const UINT8*>(bytes.data()), static_cast<UINT32>(bytes.size()));
}

bool SerialToEthernet::icp7188_disableSystemWatchdog()
{
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SerialToEthernet::icp7188_disableSystemWatchdog: Sending command to disable the system "
                              "watchdog."
                           << std::endl;
    }
    // When the write fails, the second half is not evaluated and no time is spent waiting. The
    // answer must match exactly, so silence, which arrives as an empty string, fails just like a
    // different text, and the trace is the same for all of these.
    if (!sendCommand("26S=0") || receiveCommandAnswer() != "S=0") {
        VARD_TRACE(TLNote) << "SerialToEthernet::icp7188_disableSystemWatchdog: Failed to receive answer from 7188E "
                              "command interface - aborting!"
                           << std::endl;
        return false;
    }
    return true;
}

bool SerialToEthernet::icp7188_disableSocketWatchdog()
{
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SerialToEthernet::icp7188_disableSocketWatchdog: Sending command to disable the socket "
                              "watchdog."
                           << std::endl;
    }
    // The same exchange as for the system watchdog, with W in place of S in both the command and
    // the expected answer.
    if (!sendCommand("26W=0") || receiveCommandAnswer() != "W=0") {
        VARD_TRACE(TLNote) << "SerialToEthernet::icp7188_disableSocketWatchdog: Failed to receive answer from 7188E "
                              "command interface - aborting!"
                           << std::endl;
        return false;
    }
    return true;
}

// Can also be called outside connect. It sends the rate it is given and leaves m_baudRate as it
// was, so that member keeps the rate last passed to connect.
bool SerialToEthernet::icp7188_setBaudrate(UINT32 baudRate, bool flag)
{
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SerialToEthernet::icp7188_setBaudrate: Called, sending command." << std::endl;
    }
    if (!m_commandConnection.isOpen()) {
        VARD_TRACE(TLError) << "SerialToEthernet::icp7188_setBaudrate: The command interface is not open - aborting!"
                            << std::endl;
        return false;
    }
    // The parts are joined as text without padding: 9600 with flag false gives "0219600", with
    // flag true "0619600". The rate is not checked here; a value the converter does not confirm
    // with "OK" ends in false.
    const std::string command = std::string("0") + (flag ? "6" : "2") + "1" + std::to_string(baudRate);
    if (!sendCommand(command) || receiveCommandAnswer() != "OK") {
        VARD_TRACE(TLError) << "SerialToEthernet::icp7188_setBaudrate: Failed to receive answer from 7188E command "
                               "interface - aborting!"
                            << std::endl;
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SerialToEthernet::icp7188_setBaudrate: Done, leaving." << std::endl;
    }
    return true;
}

// Polls, because readString returns at once when no full answer has arrived. With 1000 tries and 5
// ms between them there are 999 pauses, so silence costs about 5 seconds. With zero tries nothing
// is read and the result is empty.
std::string SerialToEthernet::receiveCommandAnswer()
{
    for (UINT32 i = 0; i < m_answerTries; ++i) {
        std::string answer = m_commandConnection.readString(kCarriageReturn);
        if (!answer.empty()) {
            return answer;
        }
        // No pause follows the last try, as nothing would be read after it.
        if (i + 1 < m_answerTries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_answerPauseMs));
        }
    }
    return std::string();
}

// Looks once and does not poll, unlike receiveCommandAnswer; a caller that wants to wait has to
// repeat the call.
std::string SerialToEthernet::readString(UINT8 terminator)
{
    return m_dataConnection.readString(terminator);
}

// The limits hold for each command separately. With 10 tries and 20 ms, a silent converter costs 9
// pauses, 180 ms, before the step fails; zero tries makes every setup command fail even if its
// answer arrives.
void SerialToEthernet::setAnswerPolling(UINT32 tries, UINT32 pauseMilliseconds)
{
    m_answerTries = tries;
    m_answerPauseMs = pauseMilliseconds;
}

// Both connections are closed however far connect got, and once more by the destructor after an
// explicit call, so this relies on Tcp::close accepting a connection that is not open.
void SerialToEthernet::shutdown()
{
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "SerialToEthernet::shutdown: Called. Will now close the connection." << std::endl;
    }
    m_dataConnection.close();
    m_commandConnection.close();
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "SerialToEthernet::shutdown: Done, leaving." << std::endl;
    }
}

} // namespace vard::research
