/*
 * Turns numeric codes, mnemonics and Boost.Asio error codes into one Error value that can describe
 * itself in a short and a long text. The texts sit in a constexpr table, and an Error holds just a
 * pointer to a row plus the code. An Asio error is first translated to an ErrorCode, which then
 * indexes the table directly; a mnemonic is found by searching the rows. Input that cannot be
 * mapped ends on the last row, OKZ_UNKNOWN. The indexing depends on the order of the rows, which
 * is checked at compile time.
 */
#include "research/runtime/Error.hpp"

#include "research/runtime/Trace.hpp"

#include <boost/asio/error.hpp>

#include <array>
#include <cstring>

namespace vard::research {

namespace {
constexpr char kModuleVersion[] = "1.2.8";
}

namespace detail {
// The named namespace matters, because Error keeps a pointer to this type: a type from an unnamed
// namespace would be a different type in each source file that includes the class.
struct ErrorTableRow
{
    // Equals the row's index in rows 0 to 101, which lets rowOf index the table instead of
    // searching it.
    ErrorCode code;
    // The key for lookups by name. Like both texts it points to a string literal, so it lives as
    // long as the program and no row owns memory.
    const char* mnemonic;
    const char* shortText;
    const char* longText;
};
} // namespace detail

namespace {

using detail::ErrorTableRow;

// The # operator makes the mnemonic from the enumerator's own spelling, so the two cannot drift
// apart. Renaming an enumerator therefore also changes the string that set(const std::string&)
// accepts and mnemonic() returns.
#define VARD_ERROR_ROW(name, shortText, longText) ErrorTableRow{name, #name, shortText, longText}

// In code order; the last row ends every search.
constexpr std::array<ErrorTableRow, 103> kErrorTable{{
    VARD_ERROR_ROW(OKZ_SUCCESS, "No error", "An error code has not been set."),
    VARD_ERROR_ROW(OKZ_INVALID_VALUE, "Invalid value", "An Umbo API function has detected an unexpected value."),
    VARD_ERROR_ROW(OKZ_INVALID_VERSION, "Invalid version",
                   "The version of a data message is unknown and cannot be used."),
    VARD_ERROR_ROW(OKZ_NOT_AVAILABLE, "Not available",
                   "The requested value or function is not available in this implementation."),
    VARD_ERROR_ROW(OKZ_TEMPORARY_NOT_AVAILABLE, "Currently not available",
                   "The requested value or function is currently not available. It may become available later, "
                   "e.g. when the device has finished its initialization."),
    VARD_ERROR_ROW(OKZ_INVALID_POINTER, "Invalid pointer", "An Umbo API call has detected an unexpected NULL pointer."),
    VARD_ERROR_ROW(OKZ_OUT_OF_MEMORY, "Out of memory", "The memory required for the operation could not be allocated."),
    VARD_ERROR_ROW(OKZ_BUFFER_OVERFLOW, "Buffer overflow",
                   "The data did not fit into the available buffer and has been truncated or discarded."),
    VARD_ERROR_ROW(OKZ_UNAUTHORIZED, "Access denied",
                   "The current user level is not sufficient for the requested operation."),
    VARD_ERROR_ROW(OKZ_DATA_TOO_OLD, "Data too old",
                   "The requested data is older than the allowed maximum age and cannot be used."),
    VARD_ERROR_ROW(OKZ_COMMAND_TIME_OUT, "Command time-out",
                   "The scanner did not respond to the last command within the expected time."),
    VARD_ERROR_ROW(OKZ_COMMAND_IN_REPLAY_MODE, "Command in replay mode",
                   "The device cannot execute commands because it is in file-replay mode, i.e. it is not connected."),
    VARD_ERROR_ROW(OKZ_COMMAND_NOT_SENT, "Failed to send command",
                   "The command could not be sent to the device, e.g. because the connection is closed."),
    VARD_ERROR_ROW(OKZ_COMMAND_NOT_RECVD, "Failed to receive command reply",
                   "The reply to the last command could not be received or decoded."),
    VARD_ERROR_ROW(OKZ_COMMAND_UNKNOWN, "Unknown command",
                   "The command was not recognized, e.g. if a new command is sent to an old device."),
    VARD_ERROR_ROW(OKZ_COMMAND_FAILED, "Command failed", "The command has failed."),
    VARD_ERROR_ROW(OKZ_SCANNER_CORRUPT_SCAN, "Corrupt scan",
                   "The received scan could not be decoded due to corrupt data."),
    VARD_ERROR_ROW(OKZ_SCANNER_TRUNCATED_SCAN, "Truncated scan",
                   "The received scan is shorter than announced in its header, so some of its data is missing."),
    VARD_ERROR_ROW(OKZ_SCANNER_CONFIG_CHECKSUM, "Corrupt configuration",
                   "The checksum of the configuration read from the scanner does not match its contents."),
    VARD_ERROR_ROW(OKZ_FW_ARCNET, "Firmware: ARCNET error",
                   "The scanner firmware cannot communicate over the ARCNET bus. This error is indicated only if the "
                   "optional RS232 connection is available."),
    VARD_ERROR_ROW(OKZ_FW_ARCNET_OVERRUN, "Firmware: ARCNET overrrun",
                   "The ARCNET transmission is too slow which results in lost scan data."),
    VARD_ERROR_ROW(OKZ_FW_RS232, "Firmware: RS232 error",
                   "The scanner firmware has detected an error on its RS232 connection."),
    VARD_ERROR_ROW(OKZ_FW_EEPROM, "Firmware: EEPROM/Flash error",
                   "The scanner firmware cannot read from or write to its EEPROM or Flash memory."),
    VARD_ERROR_ROW(OKZ_FW_UNKNOWN_COMMAND, "Firmware: Unknown command",
                   "The scanner firmware has received a command it does not know."),
    VARD_ERROR_ROW(OKZ_FW_INVALID_VALUE, "Firmware: Invalid value",
                   "The scanner firmware has received a parameter value that is out of range."),
    VARD_ERROR_ROW(OKZ_FW_INVALID_DEFAULT_ARCNET_ID, "Firmware: Invalid ARCNET ID",
                   "The ARCNET ID stored in the scanner is invalid, so the scanner uses its default ID."),
    VARD_ERROR_ROW(OKZ_FW_PARAMETER_ADJUSTED, "Firmware: Parameter adjusted",
                   "The firmware of the scanner has slightly modified a parameter (e.g. the angular resolution) due "
                   "to hardware limitations."),
    VARD_ERROR_ROW(OKZ_FW_SCAN_START_TIMEOUT, "Firmware: Scan start time-out",
                   "The scanner firmware did not detect the start of a scan within the expected time."),
    VARD_ERROR_ROW(OKZ_FW_SCAN_END_TIMEOUT, "Firmware: Scan end time-out",
                   "The scanner firmware did not detect the end of a scan within the expected time."),
    VARD_ERROR_ROW(OKZ_FW_TEMPERATURE_WARN, "Firmware: Temperature near limit",
                   "The temperature of the scanner is close to the limit of its operating range."),
    VARD_ERROR_ROW(OKZ_FW_TEMPERATURE_ERROR, "Firmware: Temperature out of range",
                   "The temperature of the scanner is outside of its operating range. Its measurements may be "
                   "unreliable."),
    VARD_ERROR_ROW(OKZ_FW_BUFFER_OVERFLOW, "Firmware: Buffer overflow",
                   "An internal buffer of the scanner firmware has overflowed, so data has been lost."),
    VARD_ERROR_ROW(OKZ_FW_COMMAND_FAILURE, "Firmware: Command failed",
                   "The scanner firmware could not execute the last command."),
    VARD_ERROR_ROW(OKZ_FW_LOST_SCAN_DATA, "Firmware: Lost scan data",
                   "The scanner firmware could not transmit all scan data, so parts of a scan have been lost."),
    VARD_ERROR_ROW(OKZ_FW_CONFIG_CHECKSUM, "Firmware: Corrupt configuration",
                   "The configuration stored in the scanner is corrupt; its checksum does not match."),
    VARD_ERROR_ROW(OKZ_FW_CONFIG_MISSING, "Firmware: Not initialized", "The scanner has not been configured yet."),
    VARD_ERROR_ROW(OKZ_FW_INTERRUPT_ERROR, "Firmware: Interrupt error",
                   "The scanner firmware has detected an error in its interrupt handling."),
    VARD_ERROR_ROW(OKZ_FW_TCP_IP, "Firmware: TCP/IP error",
                   "The scanner firmware has detected an error on its TCP/IP connection."),
    VARD_ERROR_ROW(OKZ_FW_INTERNAL, "Firmware: Internal error", "The scanner firmware has detected an internal error."),
    VARD_ERROR_ROW(OKZ_FW_MOTOR_ERROR, "Firmware: Motor error",
                   "The scanner firmware has detected an error of the mirror motor, e.g. a wrong rotation speed."),
    VARD_ERROR_ROW(OKZ_FW_UNKNOWN, "Firmware: Unknown error", "This firmware error code is not documented yet."),
    VARD_ERROR_ROW(OKZ_ASIO_ACCESS_DENIED, "Permission denied",
                   "An attempt was made to access a socket in a way forbidden by its access permissions."),
    VARD_ERROR_ROW(OKZ_ASIO_ADDRESS_FAMILY_NOT_SUPPORTED, "Address family not supported by protocol",
                   "An address incompatible with the requested protocol was used."),
    VARD_ERROR_ROW(OKZ_ASIO_ADDRESS_IN_USE, "Address already in use",
                   "Only one usage of each socket address (protocol, network address and port) is normally "
                   "permitted."),
    VARD_ERROR_ROW(OKZ_ASIO_ALREADY_CONNECTED, "Transport endpoint is already connected",
                   "A connect request was made on an already connected socket."),
    VARD_ERROR_ROW(OKZ_ASIO_ALREADY_STARTED, "Operation already in progress",
                   "An operation was attempted on a socket that already has an operation in progress."),
    VARD_ERROR_ROW(OKZ_ASIO_BROKEN_PIPE, "Broken pipe",
                   "The other end of a pipe or socket has been closed while data was being written."),
    VARD_ERROR_ROW(OKZ_ASIO_CONNECTION_ABORTED, "Connection aborted",
                   "An established connection was aborted by the software in the host machine."),
    VARD_ERROR_ROW(OKZ_ASIO_CONNECTION_REFUSED, "Connection refused",
                   "No connection could be made because the target machine actively refused it."),
    VARD_ERROR_ROW(OKZ_ASIO_CONNECTION_RESET, "Connection reset by peer",
                   "An existing connection was forcibly closed by the remote host."),
    VARD_ERROR_ROW(OKZ_ASIO_BAD_DESCRIPTOR, "Bad file descriptor",
                   "An operation was attempted on something that is not a valid open file or socket descriptor."),
    VARD_ERROR_ROW(OKZ_ASIO_FAULT, "Bad address",
                   "The system detected an invalid pointer address in attempting to use a pointer argument in a "
                   "call."),
    VARD_ERROR_ROW(OKZ_ASIO_HOST_UNREACHABLE, "No route to host",
                   "A socket operation was attempted to an unreachable host."),
    VARD_ERROR_ROW(OKZ_ASIO_IN_PROGRESS, "Operation now in progress",
                   "A non-blocking operation has been started and is not yet complete."),
    VARD_ERROR_ROW(OKZ_ASIO_INTERRUPTED, "Interrupted system call",
                   "A blocking operation was interrupted by a signal before it could complete."),
    VARD_ERROR_ROW(OKZ_ASIO_INVALID_ARGUMENT, "Invalid argument",
                   "An invalid argument was supplied to a socket operation."),
    VARD_ERROR_ROW(OKZ_ASIO_MESSAGE_SIZE, "Message too long",
                   "A message sent on a datagram socket was larger than the internal message buffer or some other "
                   "network limit."),
    VARD_ERROR_ROW(OKZ_ASIO_NETWORK_DOWN, "Network is down", "A socket operation encountered a dead network."),
    VARD_ERROR_ROW(OKZ_ASIO_NETWORK_RESET, "Network dropped connection on reset",
                   "The connection has been broken because keep-alive activity detected a failure while the "
                   "operation was in progress."),
    VARD_ERROR_ROW(OKZ_ASIO_NETWORK_UNREACHABLE, "Network is unreachable",
                   "A socket operation was attempted to an unreachable network."),
    VARD_ERROR_ROW(OKZ_ASIO_NO_DESCRIPTORS, "Too many open sockets",
                   "The limit of open sockets and files of the process has been reached."),
    VARD_ERROR_ROW(OKZ_ASIO_NO_BUFFER_SPACE, "No buffer space available",
                   "An operation on a socket could not be performed because the system lacked sufficient buffer "
                   "space or because a queue was full."),
    VARD_ERROR_ROW(OKZ_ASIO_NO_MEMORY, "Cannot allocate memory",
                   "Not enough memory was available to complete the operation."),
    VARD_ERROR_ROW(OKZ_ASIO_NO_PERMISSION, "Operation not permitted",
                   "The operation is not permitted for the current user or process."),
    VARD_ERROR_ROW(OKZ_ASIO_NO_PROTOCOL_OPTION, "Protocol not available",
                   "An unknown, invalid or unsupported option or level was specified in a socket option call."),
    VARD_ERROR_ROW(OKZ_ASIO_NOT_CONNECTED, "Transport endpoint is not connected",
                   "A request to send or receive data was disallowed because the socket is not connected."),
    VARD_ERROR_ROW(OKZ_ASIO_NOT_SOCKET, "Socket operation on non-socket",
                   "An operation was attempted on something that is not a socket."),
    VARD_ERROR_ROW(OKZ_ASIO_OPERATION_ABORTED, "Operation cancelled",
                   "The I/O operation has been aborted because of either a thread exit or an application request."),
    VARD_ERROR_ROW(OKZ_ASIO_OPERATION_NOT_SUPPORTED, "Operation not supported",
                   "The attempted operation is not supported for the type of object referenced."),
    VARD_ERROR_ROW(OKZ_ASIO_SHUT_DOWN, "Cannot send after transport endpoint shutdown",
                   "A request to send or receive data was disallowed because the socket had already been shut "
                   "down."),
    VARD_ERROR_ROW(OKZ_ASIO_TIMED_OUT, "Connection timed out",
                   "A connection attempt failed because the connected party did not properly respond after a period "
                   "of time."),
    VARD_ERROR_ROW(OKZ_ASIO_TRY_AGAIN, "Resource temporarily unavailable",
                   "The operation could not be completed. A retry should be performed."),
    VARD_ERROR_ROW(OKZ_ASIO_WOULD_BLOCK, "Would block",
                   "A non-blocking socket operation could not be completed immediately."),
    VARD_ERROR_ROW(OKZ_ASIO_HOST_NOT_FOUND, "Host not found (authoritative)",
                   "No such host is known. The name is not an official host name or alias."),
    VARD_ERROR_ROW(OKZ_ASIO_HOST_NOT_FOUND_TRY_AGAIN, "Host not found (non-authoritative)",
                   "The host name could not be resolved at this time. A retry may succeed."),
    VARD_ERROR_ROW(OKZ_ASIO_NO_DATA, "The host is valid but does not have address data",
                   "The requested name is valid, but no address of the requested type was found."),
    VARD_ERROR_ROW(OKZ_ASIO_NO_RECOVERY, "A non-recoverable error occurred",
                   "A non-recoverable error occurred during a name lookup."),
    VARD_ERROR_ROW(OKZ_ASIO_SERVICE_NOT_FOUND, "Service not found",
                   "The service name is unknown or not supported for the given socket type."),
    VARD_ERROR_ROW(OKZ_ASIO_SOCKET_TYPE_NOT_SUPPORTED, "Socket type not supported",
                   "The requested socket type is not supported."),
    VARD_ERROR_ROW(OKZ_ASIO_ALREADY_OPEN, "Already open", "The socket, file or device is already open."),
    VARD_ERROR_ROW(OKZ_ASIO_EOF, "EOF", "End of file or stream."),
    VARD_ERROR_ROW(OKZ_ASIO_NOT_FOUND, "Element not found", "The requested element was not found."),
    VARD_ERROR_ROW(OKZ_ASIO_FD_SET_FAILURE, "fd_set failure",
                   "The descriptor cannot fit into the fd_set of the select system call."),
    VARD_ERROR_ROW(OKZ_IF_ALREADY_EXISTS, "Interface already open", "The interface may be initialized only once."),
    VARD_ERROR_ROW(OKZ_IF_UNKNOWN, "Unknown interface", "The requested interface does not exist or has not been created."),
    VARD_ERROR_ROW(OKZ_IF_BADCONFIG, "Bad interface configuration",
                   "The configuration of the interface is incomplete or holds invalid values."),
    VARD_ERROR_ROW(OKZ_IF_INVALID_UMR_FILE, "Invalid UMR file",
                   "The Umbo Data Container (UMR) is not a valid. The UMR file may be corrupt or it is not an UMR "
                   "file at all."),
    VARD_ERROR_ROW(OKZ_IF_FILE_IO_ERROR, "File I/O error",
                   "The operating system has reported an error while reading from or writing to a file."),
    VARD_ERROR_ROW(OKZ_IF_FILE_NOSPC, "No space left on device",
                   "No more space left on the output device for writing a file."),
    VARD_ERROR_ROW(OKZ_CAN_INVALID_MSG, "Invalid CAN message",
                   "The identifier or the length of the CAN message is out of range."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_XMTFULL, "CAN transmit buffer full", "Error in Peak CAN driver: Transmit buffer full."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_OVERRUN, "CAN overrun in receive buffer",
                   "Error in Peak CAN driver: Overrun in receive buffer, CAN messages have been lost."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_BUSLIGHT, "CAN bus error 'bus light', errorcounter limit reached",
                   "Error in Peak CAN driver: Bus error 'bus light', errorcounter limit reached."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_BUSHEAVY, "CAN bus error 'bus heavy', errorcounter limit reached",
                   "Error in Peak CAN driver: Bus error 'bus heavy', errorcounter limit reached."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_BUSOFF, "CAN bus error, 'bus off' state entered",
                   "Error in Peak CAN driver: Bus error, 'bus off' state entered."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_QRCVEMPTY, "CAN receive queue is empty",
                   "Error in Peak CAN driver: Receive queue is empty."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_QOVERRUN, "CAN receive queue overrun",
                   "Error in Peak CAN driver: Receive queue overrun, CAN messages have been lost."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_QXMTFULL, "CAN transmit queue full", "Error in Peak CAN driver: Transmit queue full."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_REGTEST, "Test of CAN controller registers failed",
                   "Error in Peak CAN driver: Test of the CAN controller registers failed."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_RESOURCE, "Can't create a CAN resource",
                   "Error in Peak CAN driver: A resource (file, thread or event) could not be created."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_ILLPARAMTYPE, "Illegal CAN parameter", "Error in Peak CAN driver: Illegal parameter type."),
    VARD_ERROR_ROW(OKZ_CAN_PEAK_ILLPARAMVAL, "Value of CAN parameter out of range",
                   "Error in Peak CAN driver: Value of a parameter out of range."),
    VARD_ERROR_ROW(OKZ_UNKNOWN, "Unknown error", "The error code is not known in the Umbo API."),
}};

#undef VARD_ERROR_ROW

// Proves at compile time what rowOf relies on. Inserting, dropping or swapping a row without the
// matching change of the codes makes it false. A table filled with fewer rows than its declared
// size fails too, because the spare rows at the end are zero-initialised and the last one no
// longer holds OKZ_UNKNOWN.
constexpr bool tableInCodeOrder()
{
    // With i + 1 < size the loop stops after index 101 and leaves out the last row, whose code
    // need not match its position.
    for (std::size_t i = 0; i + 1 < kErrorTable.size(); ++i) {
        if (kErrorTable[i].code != i) {
            return false;
        }
    }
    return kErrorTable.back().code == OKZ_UNKNOWN;
}
// To add an error, raise the array size, put the row in front of the last one at the index equal
// to its code, and change the numbers in this message, which are plain text and not checked.
static_assert(tableInCodeOrder(), "rows 0..101 sit at their own index, OKZ_UNKNOWN last");

// The fallback is the row that the assertion above pins to OKZ_UNKNOWN, so new rows have to go in
// front of it. The pointer stays valid for the whole program because the table has static storage.
const ErrorTableRow* unknownRow()
{
    return &kErrorTable.back();
}

// Finds the row by direct indexing and gives a non-null pointer for any input, which is why Error
// can read through m_row without a check. Codes with no row of their own share the last one.
const ErrorTableRow* rowOf(ErrorCode code)
{
    // size() - 1 is 102, so code 5 gives row 5, OKZ_INVALID_POINTER, and 101 is the last code to
    // be indexed. Codes of 102 and above take the fallback, which is also how OKZ_UNKNOWN reaches
    // its row.
    if (code < kErrorTable.size() - 1) {
        return &kErrorTable[code];
    }
    return unknownRow();
}

// The I/O library's error for `e`, or OKZ_UNKNOWN when it has no row.
ErrorCode translate(const boost::system::error_code& e)
{
    namespace ae = boost::asio::error;
    // The number means nothing without its category. On Linux, 1 is no_permission in the system
    // category, host_not_found in the netdb category and already_open in the misc category, so the
    // category has to be tested before the value.
    const int v = e.value();
    // Categories are compared by identity, not by meaning. An errno carried in the generic
    // category matches none of the four branches, so unless it is 0 it ends as OKZ_UNKNOWN.
    if (e.category() == ae::get_system_category()) {
        // The labels are platform error numbers taken from Asio's enumerators. Two enumerators
        // that share a number cannot both have a case, as duplicate labels do not compile; check
        // this before adding one.
        switch (v) {
        // A system success leaves here at once. Zero in another category falls through its switch
        // and is caught by the test after the branches.
        case 0: return OKZ_SUCCESS;
        case ae::no_permission: return OKZ_ASIO_NO_PERMISSION;
        case ae::interrupted: return OKZ_ASIO_INTERRUPTED;
        case ae::bad_descriptor: return OKZ_ASIO_BAD_DESCRIPTOR;
        // Also would_block: both are EAGAIN here.
        case ae::try_again: return OKZ_ASIO_TRY_AGAIN;
        case ae::no_memory: return OKZ_ASIO_NO_MEMORY;
        case ae::access_denied: return OKZ_ASIO_ACCESS_DENIED;
        case ae::fault: return OKZ_ASIO_FAULT;
        case ae::invalid_argument: return OKZ_ASIO_INVALID_ARGUMENT;
        case ae::no_descriptors: return OKZ_ASIO_NO_DESCRIPTORS;
        case ae::broken_pipe: return OKZ_ASIO_BROKEN_PIPE;
        case ae::not_socket: return OKZ_ASIO_NOT_SOCKET;
        case ae::message_size: return OKZ_ASIO_MESSAGE_SIZE;
        case ae::no_protocol_option: return OKZ_ASIO_NO_PROTOCOL_OPTION;
        case ae::operation_not_supported: return OKZ_ASIO_OPERATION_NOT_SUPPORTED;
        case ae::address_family_not_supported: return OKZ_ASIO_ADDRESS_FAMILY_NOT_SUPPORTED;
        case ae::address_in_use: return OKZ_ASIO_ADDRESS_IN_USE;
        case ae::network_down: return OKZ_ASIO_NETWORK_DOWN;
        case ae::network_unreachable: return OKZ_ASIO_NETWORK_UNREACHABLE;
        case ae::network_reset: return OKZ_ASIO_NETWORK_RESET;
        case ae::connection_aborted: return OKZ_ASIO_CONNECTION_ABORTED;
        case ae::connection_reset: return OKZ_ASIO_CONNECTION_RESET;
        case ae::no_buffer_space: return OKZ_ASIO_NO_BUFFER_SPACE;
        case ae::already_connected: return OKZ_ASIO_ALREADY_CONNECTED;
        case ae::not_connected: return OKZ_ASIO_NOT_CONNECTED;
        case ae::shut_down: return OKZ_ASIO_SHUT_DOWN;
        case ae::timed_out: return OKZ_ASIO_TIMED_OUT;
        case ae::connection_refused: return OKZ_ASIO_CONNECTION_REFUSED;
        case ae::host_unreachable: return OKZ_ASIO_HOST_UNREACHABLE;
        // already_started and in_progress both belong to a non-blocking connect that is still
        // pending: the first call reports in_progress, a repeated one already_started. Neither
        // says that the connect has failed.
        case ae::already_started: return OKZ_ASIO_ALREADY_STARTED;
        case ae::in_progress: return OKZ_ASIO_IN_PROGRESS;
        // Asio completes pending operations with this code when they are cancelled or their socket
        // is closed, so it is common during an orderly shutdown and need not point to a network
        // fault.
        case ae::operation_aborted: return OKZ_ASIO_OPERATION_ABORTED;
        // Leaves the switch instead of returning, so a number without a case reaches the trace at
        // the end. The other three switches do the same.
        default: break;
        }
    } else if (e.category() == ae::get_netdb_category()) {
        switch (v) {
        case ae::host_not_found: return OKZ_ASIO_HOST_NOT_FOUND;
        // A temporary failure of the lookup, so the same request may succeed later; no_recovery
        // below is the permanent counterpart.
        case ae::host_not_found_try_again: return OKZ_ASIO_HOST_NOT_FOUND_TRY_AGAIN;
        case ae::no_recovery: return OKZ_ASIO_NO_RECOVERY;
        case ae::no_data: return OKZ_ASIO_NO_DATA;
        default: break;
        }
    } else if (e.category() == ae::get_addrinfo_category()) {
        // Complaints of getaddrinfo about the request itself, the service name or the socket type,
        // rather than about the host.
        switch (v) {
        case ae::service_not_found: return OKZ_ASIO_SERVICE_NOT_FOUND;
        case ae::socket_type_not_supported: return OKZ_ASIO_SOCKET_TYPE_NOT_SUPPORTED;
        default: break;
        }
    } else if (e.category() == ae::get_misc_category()) {
        switch (v) {
        case ae::already_open: return OKZ_ASIO_ALREADY_OPEN;
        // The peer closed the stream in an orderly way, which a plain socket read shows as zero
        // bytes. Asio turns that into an error code, so callers should expect this one at the
        // normal end of a connection.
        case ae::eof: return OKZ_ASIO_EOF;
        case ae::not_found: return OKZ_ASIO_NOT_FOUND;
        case ae::fd_set_failure: return OKZ_ASIO_FD_SET_FAILURE;
        default: break;
        }
    }
    // A success of any category stays a success.
    if (v == 0) {
        return OKZ_SUCCESS;
    }
    // Reached only by a non-zero value without a case. The caller gets just OKZ_UNKNOWN, so the
    // original number appears in this trace and not in the result, and the category name is needed
    // to make sense of it.
    VARD_TRACE(TLWarning) << "Unknown asio error #" << v << " (category " << e.category().name()
                          << "). Using OKZ_UNKNOWN instead" << std::endl;
    return OKZ_UNKNOWN;
}

} // namespace

// Row 0 is the OKZ_SUCCESS row, so this equals Error(OKZ_SUCCESS) without the lookup. The table is
// a compile-time constant, so Error objects may be built in static initialisers of other files.
Error::Error() noexcept : m_row(&kErrorTable.front()), m_code(OKZ_SUCCESS) {}

// Keeps the code exactly as given even if the table lacks it. An unlisted code such as 5000 takes
// its texts from the OKZ_UNKNOWN row while m_code stays 5000.
Error::Error(ErrorCode code) noexcept : m_row(rowOf(code)), m_code(code) {}

// Delegates to the default constructor first, so both members are valid before set runs. Not
// noexcept, as translate may write a trace message.
Error::Error(const boost::system::error_code& e) : Error()
{
    set(e);
}

// Row and code have to change together, because the texts come from m_row and not from m_code.
void Error::set(ErrorCode code) noexcept
{
    m_row = rowOf(code);
    m_code = code;
}

// Looks the name up by a linear search over the table. The match is exact and case-sensitive, so
// "okz_success" or an empty string gives OKZ_UNKNOWN rather than an exception.
void Error::set(const std::string& mnemonic) noexcept
{
    // Set before the loop, so a name that matches no row leaves the object on the fallback instead
    // of on its previous error.
    m_row = unknownRow();
    // Has to be a reference: m_row takes the address of row, and the address of a loop copy would
    // dangle after the loop.
    for (const auto& row : kErrorTable) {
        if (mnemonic == row.mnemonic) {
            m_row = &row;
            break;
        }
    }
    // Taken from the row found, so after a failed search the code is OKZ_UNKNOWN. Unlike
    // set(ErrorCode), this overload cannot leave a code that differs from its row's.
    m_code = m_row->code;
}

void Error::set(const boost::system::error_code& e)
{
    set(translate(e));
}

// Copies the row together with the code, so no new lookup is needed and an unlisted code survives
// with its fallback texts. Taking other by value also makes it harmless to pass the object itself.
void Error::set(Error other) noexcept
{
    m_row = other.m_row;
    m_code = other.m_code;
}

// Returns to the same state as a default-constructed Error: row 0 and OKZ_SUCCESS.
void Error::clear() noexcept
{
    set(OKZ_SUCCESS);
}

// For an unlisted code this is "OKZ_UNKNOWN" and not the number, so feeding the result to
// set(const std::string&) does not restore such a code. For listed codes the round trip works.
std::string Error::mnemonic() const
{
    return m_row->mnemonic;
}

std::string Error::shortDesc() const
{
    return m_row->shortText;
}

// Read from the same row as the short text, so the two describe the same error, for example "The
// error code is not known in the Umbo API." next to "Unknown error".
std::string Error::longDesc() const
{
    return m_row->longText;
}

} // namespace vard::research
