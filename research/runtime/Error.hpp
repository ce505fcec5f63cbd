// The library's error codes: a fixed table of numbered rows with a mnemonic, a
// short and a long text, and the `Error` value that names one row. Mnemonics
// travel in the error replies of the command protocol.
#pragma once

#include "research/runtime/Types.hpp"

#include <boost/system/error_code.hpp>

#include <string>

namespace vard::research {

enum ErrorCode : UINT32 {
    // General and command errors.
    OKZ_SUCCESS = 0,
    OKZ_INVALID_VALUE = 1,
    OKZ_INVALID_VERSION = 2,
    OKZ_NOT_AVAILABLE = 3,
    OKZ_TEMPORARY_NOT_AVAILABLE = 4,
    OKZ_INVALID_POINTER = 5,
    OKZ_OUT_OF_MEMORY = 6,
    OKZ_BUFFER_OVERFLOW = 7,
    OKZ_UNAUTHORIZED = 8,
    OKZ_DATA_TOO_OLD = 9,
    OKZ_COMMAND_TIME_OUT = 10,
    OKZ_COMMAND_IN_REPLAY_MODE = 11,
    OKZ_COMMAND_NOT_SENT = 12,
    OKZ_COMMAND_NOT_RECVD = 13,
    OKZ_COMMAND_UNKNOWN = 14,
    OKZ_COMMAND_FAILED = 15,
    // Scan decoding.
    OKZ_SCANNER_CORRUPT_SCAN = 16,
    OKZ_SCANNER_TRUNCATED_SCAN = 17,
    OKZ_SCANNER_CONFIG_CHECKSUM = 18,
    // Scanner firmware.
    OKZ_FW_ARCNET = 19,
    OKZ_FW_ARCNET_OVERRUN = 20,
    OKZ_FW_RS232 = 21,
    OKZ_FW_EEPROM = 22,
    OKZ_FW_UNKNOWN_COMMAND = 23,
    OKZ_FW_INVALID_VALUE = 24,
    OKZ_FW_INVALID_DEFAULT_ARCNET_ID = 25,
    OKZ_FW_PARAMETER_ADJUSTED = 26,
    OKZ_FW_SCAN_START_TIMEOUT = 27,
    OKZ_FW_SCAN_END_TIMEOUT = 28,
    OKZ_FW_TEMPERATURE_WARN = 29,
    OKZ_FW_TEMPERATURE_ERROR = 30,
    OKZ_FW_BUFFER_OVERFLOW = 31,
    OKZ_FW_COMMAND_FAILURE = 32,
    OKZ_FW_LOST_SCAN_DATA = 33,
    OKZ_FW_CONFIG_CHECKSUM = 34,
    OKZ_FW_CONFIG_MISSING = 35,
    OKZ_FW_INTERRUPT_ERROR = 36,
    OKZ_FW_TCP_IP = 37,
    OKZ_FW_INTERNAL = 38,
    OKZ_FW_MOTOR_ERROR = 39,
    OKZ_FW_UNKNOWN = 40,
    // Asynchronous I/O.
    OKZ_ASIO_ACCESS_DENIED = 41,
    OKZ_ASIO_ADDRESS_FAMILY_NOT_SUPPORTED = 42,
    OKZ_ASIO_ADDRESS_IN_USE = 43,
    OKZ_ASIO_ALREADY_CONNECTED = 44,
    OKZ_ASIO_ALREADY_STARTED = 45,
    OKZ_ASIO_BROKEN_PIPE = 46,
    OKZ_ASIO_CONNECTION_ABORTED = 47,
    OKZ_ASIO_CONNECTION_REFUSED = 48,
    OKZ_ASIO_CONNECTION_RESET = 49,
    OKZ_ASIO_BAD_DESCRIPTOR = 50,
    OKZ_ASIO_FAULT = 51,
    OKZ_ASIO_HOST_UNREACHABLE = 52,
    OKZ_ASIO_IN_PROGRESS = 53,
    OKZ_ASIO_INTERRUPTED = 54,
    OKZ_ASIO_INVALID_ARGUMENT = 55,
    OKZ_ASIO_MESSAGE_SIZE = 56,
    OKZ_ASIO_NETWORK_DOWN = 57,
    OKZ_ASIO_NETWORK_RESET = 58,
    OKZ_ASIO_NETWORK_UNREACHABLE = 59,
    OKZ_ASIO_NO_DESCRIPTORS = 60,
    OKZ_ASIO_NO_BUFFER_SPACE = 61,
    OKZ_ASIO_NO_MEMORY = 62,
    OKZ_ASIO_NO_PERMISSION = 63,
    OKZ_ASIO_NO_PROTOCOL_OPTION = 64,
    OKZ_ASIO_NOT_CONNECTED = 65,
    OKZ_ASIO_NOT_SOCKET = 66,
    OKZ_ASIO_OPERATION_ABORTED = 67,
    OKZ_ASIO_OPERATION_NOT_SUPPORTED = 68,
    OKZ_ASIO_SHUT_DOWN = 69,
    OKZ_ASIO_TIMED_OUT = 70,
    OKZ_ASIO_TRY_AGAIN = 71,
    OKZ_ASIO_WOULD_BLOCK = 72,
    OKZ_ASIO_HOST_NOT_FOUND = 73,
    OKZ_ASIO_HOST_NOT_FOUND_TRY_AGAIN = 74,
    OKZ_ASIO_NO_DATA = 75,
    OKZ_ASIO_NO_RECOVERY = 76,
    OKZ_ASIO_SERVICE_NOT_FOUND = 77,
    OKZ_ASIO_SOCKET_TYPE_NOT_SUPPORTED = 78,
    OKZ_ASIO_ALREADY_OPEN = 79,
    OKZ_ASIO_EOF = 80,
    OKZ_ASIO_NOT_FOUND = 81,
    OKZ_ASIO_FD_SET_FAILURE = 82,
    // Interfaces and recording files.
    OKZ_IF_ALREADY_EXISTS = 83,
    OKZ_IF_UNKNOWN = 84,
    OKZ_IF_BADCONFIG = 85,
    OKZ_IF_INVALID_UMR_FILE = 86,
    OKZ_IF_FILE_IO_ERROR = 87,
    OKZ_IF_FILE_NOSPC = 88,
    // CAN.
    OKZ_CAN_INVALID_MSG = 89,
    OKZ_CAN_PEAK_XMTFULL = 90,
    OKZ_CAN_PEAK_OVERRUN = 91,
    OKZ_CAN_PEAK_BUSLIGHT = 92,
    OKZ_CAN_PEAK_BUSHEAVY = 93,
    OKZ_CAN_PEAK_BUSOFF = 94,
    OKZ_CAN_PEAK_QRCVEMPTY = 95,
    OKZ_CAN_PEAK_QOVERRUN = 96,
    OKZ_CAN_PEAK_QXMTFULL = 97,
    OKZ_CAN_PEAK_REGTEST = 98,
    OKZ_CAN_PEAK_RESOURCE = 99,
    OKZ_CAN_PEAK_ILLPARAMTYPE = 100,
    OKZ_CAN_PEAK_ILLPARAMVAL = 101,
    // There is no code 102.
    OKZ_UNKNOWN = 103
};

namespace detail {
struct ErrorTableRow;
}

// Names one row of the error table. A code without a row keeps its number and
// shows the texts of the OKZ_UNKNOWN row.
class Error
{
public:
    Error() noexcept;
    Error(ErrorCode code) noexcept;
    explicit Error(const boost::system::error_code& e);

    void set(ErrorCode code) noexcept;
    // Exact, case-sensitive match; anything else selects OKZ_UNKNOWN.
    void set(const std::string& mnemonic) noexcept;
    // Unknown categories and values select OKZ_UNKNOWN and write a Warning line.
    void set(const boost::system::error_code& e);
    void set(Error other) noexcept;
    void clear() noexcept;

    ErrorCode code() const noexcept { return m_code; }
    operator ErrorCode() const noexcept { return m_code; }

    std::string mnemonic() const;
    std::string shortDesc() const;
    std::string longDesc() const;

    bool operator!() const noexcept { return m_code == OKZ_SUCCESS; }

private:
    const detail::ErrorTableRow* m_row; // never null
    ErrorCode m_code;
};

} // namespace vard::research
