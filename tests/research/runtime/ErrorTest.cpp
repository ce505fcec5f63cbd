/*
 * Checks the error value that joins a numeric code with a mnemonic, a short text and a long text.
 * The codes from 0 to 103 have a row in the text table, except 102. A code without a row keeps its
 * number but shows the texts of OKZ_UNKNOWN, whereas a mnemonic that is not found turns into the
 * code OKZ_UNKNOWN itself. Errors of the I/O library are translated by category and number
 * together, and one that has no counterpart leaves a warning in the trace.
 */
#include "research/runtime/Error.hpp"

#include "support/TraceCapture.hpp"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace vard::research;

namespace {

// Walks the whole table and goes from code to mnemonic and back. This fails if two rows share a
// mnemonic, if a text is missing or if a row sits under the wrong number.
TEST(ErrorTest, EveryRowRoundTripsThroughItsCodeAndMnemonic)
{
    std::set<std::string> mnemonics;
    for (UINT32 c = 0; c <= 103; ++c) {
        // This number lies inside the range but has no row; the test for codes without a row
        // covers it.
        if (c == 102) {
            continue;
        }
        SCOPED_TRACE(c);
        const Error byCode(static_cast<ErrorCode>(c));
        EXPECT_EQ(byCode.code(), c);
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means that the mnemonic begins with this prefix.
        EXPECT_EQ(byCode.mnemonic().rfind("OKZ_", 0), 0u);
        EXPECT_FALSE(byCode.shortDesc().empty());
        EXPECT_FALSE(byCode.longDesc().empty());
        // The second member of the insert result is false if the set already held the mnemonic.
        EXPECT_TRUE(mnemonics.insert(byCode.mnemonic()).second) << "mnemonic used twice";

        Error byName;
        // The default object holds code 0, so for every other code the match below must come from
        // the lookup.
        byName.set(byCode.mnemonic());
        EXPECT_EQ(byName.code(), c);
        EXPECT_EQ(byName.shortDesc(), byCode.shortDesc());
    }
    // 104 numbers from 0 to 103 less the one gap give 103 different mnemonics. A new row changes
    // this count and the loop bound above.
    EXPECT_EQ(mnemonics.size(), 103u);
}

// Compares selected rows literally, so a change to one of these texts in the table has to be
// repeated here.
TEST(ErrorTest, TextsOfTellingRows)
{
    struct Row
    {
        // The code is given by its enumerator and the mnemonic as a string, which ties the name in
        // the enumeration to the name in the table.
        ErrorCode code;
        const char* mnemonic;
        const char* shortText;
        // Null means that the long text is not compared for this row.
        const char* longText;
    };
    const Row rows[] = {
        {OKZ_SUCCESS, "OKZ_SUCCESS", "No error", "An error code has not been set."},
        {OKZ_INVALID_VALUE, "OKZ_INVALID_VALUE", "Invalid value",
         "An Umbo API function has detected an unexpected value."},
        {OKZ_INVALID_POINTER, "OKZ_INVALID_POINTER", "Invalid pointer",
         "An Umbo API call has detected an unexpected NULL pointer."},
        {OKZ_COMMAND_IN_REPLAY_MODE, "OKZ_COMMAND_IN_REPLAY_MODE", "Command in replay mode",
         "The device cannot execute commands because it is in file-replay mode, i.e. it is not connected."},
        {OKZ_FW_ARCNET, "OKZ_FW_ARCNET", "Firmware: ARCNET error",
         "The scanner firmware cannot communicate over the ARCNET bus. This error is indicated only if the optional "
         "RS232 connection is available."},
        {OKZ_FW_ARCNET_OVERRUN, "OKZ_FW_ARCNET_OVERRUN", "Firmware: ARCNET overrrun",
         "The ARCNET transmission is too slow which results in lost scan data."},
        {OKZ_FW_UNKNOWN, "OKZ_FW_UNKNOWN", "Firmware: Unknown error", "This firmware error code is not documented yet."},
        {OKZ_ASIO_ACCESS_DENIED, "OKZ_ASIO_ACCESS_DENIED", "Permission denied",
         "An attempt was made to access a socket in a way forbidden by its access permissions."},
        {OKZ_ASIO_OPERATION_ABORTED, "OKZ_ASIO_OPERATION_ABORTED", "Operation cancelled",
         "The I/O operation has been aborted because of either a thread exit or an application request."},
        {OKZ_ASIO_TRY_AGAIN, "OKZ_ASIO_TRY_AGAIN", "Resource temporarily unavailable",
         "The operation could not be completed. A retry should be performed."},
        {OKZ_ASIO_WOULD_BLOCK, "OKZ_ASIO_WOULD_BLOCK", "Would block",
         "A non-blocking socket operation could not be completed immediately."},
        {OKZ_ASIO_EOF, "OKZ_ASIO_EOF", "EOF", "End of file or stream."},
        {OKZ_ASIO_FD_SET_FAILURE, "OKZ_ASIO_FD_SET_FAILURE", "fd_set failure", nullptr},
        {OKZ_IF_ALREADY_EXISTS, "OKZ_IF_ALREADY_EXISTS", "Interface already open",
         "The interface may be initialized only once."},
        {OKZ_IF_INVALID_UMR_FILE, "OKZ_IF_INVALID_UMR_FILE", "Invalid UMR file",
         "The Umbo Data Container (UMR) is not a valid. The UMR file may be corrupt or it is not an UMR file at all."},
        {OKZ_IF_FILE_NOSPC, "OKZ_IF_FILE_NOSPC", "No space left on device",
         "No more space left on the output device for writing a file."},
        {OKZ_CAN_INVALID_MSG, "OKZ_CAN_INVALID_MSG", "Invalid CAN message",
         "The identifier or the length of the CAN message is out of range."},
        {OKZ_CAN_PEAK_XMTFULL, "OKZ_CAN_PEAK_XMTFULL", "CAN transmit buffer full",
         "Error in Peak CAN driver: Transmit buffer full."},
        {OKZ_CAN_PEAK_BUSLIGHT, "OKZ_CAN_PEAK_BUSLIGHT", "CAN bus error 'bus light', errorcounter limit reached",
         "Error in Peak CAN driver: Bus error 'bus light', errorcounter limit reached."},
        {OKZ_CAN_PEAK_ILLPARAMVAL, "OKZ_CAN_PEAK_ILLPARAMVAL", "Value of CAN parameter out of range", nullptr},
        {OKZ_UNKNOWN, "OKZ_UNKNOWN", "Unknown error", "The error code is not known in the Umbo API."},
    };
    for (const Row& r : rows) {
        const Error e(r.code);
        EXPECT_EQ(e.mnemonic(), r.mnemonic);
        EXPECT_EQ(e.shortDesc(), r.shortText) << r.mnemonic;
        // The check guards against comparing a string with a null pointer. The skipped Peak row
        // still has the start of its long text checked by the loop below.
        if (r.longText) {
            EXPECT_EQ(e.longDesc(), r.longText) << r.mnemonic;
        }
    }
    // Every row of the Peak driver group says so in its long text.
    for (UINT32 c = OKZ_CAN_PEAK_XMTFULL; c <= OKZ_CAN_PEAK_ILLPARAMVAL; ++c) {
        // The loop relies on the Peak codes being consecutive numbers from the first to the last
        // enumerator; a code of another group placed between them would fail here.
        EXPECT_EQ(Error(static_cast<ErrorCode>(c)).longDesc().rfind("Error in Peak CAN driver: ", 0), 0u) << c;
    }
}

TEST(ErrorTest, CodesWithoutRowKeepTheirNumberAndShowTheUnknownRow)
{
    // The gap inside the table, the first number after its end and the largest 32-bit number. A
    // lookup that used the code as an index without a range check would go wrong on the last two.
    for (UINT32 c : {102u, 104u, 0xFFFFFFFFu}) {
        Error e;
        e.set(static_cast<ErrorCode>(c));
        // The number survives unchanged, both here and through the conversion to ErrorCode, so a
        // caller can still report what it received although the texts are those of the unknown
        // row.
        EXPECT_EQ(e.code(), c);
        EXPECT_EQ(static_cast<ErrorCode>(e), c);
        EXPECT_EQ(e.mnemonic(), "OKZ_UNKNOWN");
        EXPECT_EQ(e.shortDesc(), "Unknown error");
        // The negation is true for success, so it must be false for a code without a row.
        EXPECT_FALSE(!e);
    }
}

TEST(ErrorTest, MnemonicLookupIsExact)
{
    // Case and trailing blanks count: the lower-case form and the one with a blank at the end are
    // not found and give 103. That is also the code of OKZ_UNKNOWN itself, so the result alone
    // does not tell a failed lookup from a lookup of that name.
    const std::pair<std::string, UINT32> cases[] = {
        {"OKZ_IF_INVALID_UMR_FILE", 86}, {"okz_if_invalid_umr_file", 103}, {"OKZ_IF_INVALID_UMR_FILE ", 103},
        {"", 103},                       {"OKZ_UNKNOWN", 103},             {"OKZ_SUCCESS", 0},
    };
    for (const auto& [text, code] : cases) {
        // The object starts with an unrelated error, so a set() that did nothing on a failed
        // lookup would leave that code behind and be noticed.
        Error e(OKZ_COMMAND_FAILED);
        e.set(text);
        EXPECT_EQ(e.code(), code) << '"' << text << '"';
    }
}

TEST(ErrorTest, SuccessCopyAndClear)
{
    // Negation reads as "no error": true for the default object, false for real errors and for
    // OKZ_UNKNOWN.
    EXPECT_TRUE(!Error());
    EXPECT_EQ(Error().mnemonic(), "OKZ_SUCCESS");
    EXPECT_FALSE(!Error(OKZ_INVALID_VALUE));
    EXPECT_FALSE(!Error(OKZ_UNKNOWN));

    Error odd(static_cast<ErrorCode>(102));
    Error copy;
    // The copy must take over the number 102 itself. Copying by way of the displayed mnemonic
    // would give 103 instead.
    copy.set(odd);
    EXPECT_EQ(copy.code(), 102u);
    EXPECT_EQ(copy.mnemonic(), "OKZ_UNKNOWN");
    // After clear() both the code and the text are those of success again; nothing of the unknown
    // row may linger.
    copy.clear();
    EXPECT_TRUE(!copy);
    EXPECT_EQ(copy.shortDesc(), "No error");
}

TEST(ErrorTest, TranslatesIoLibraryErrors)
{
    namespace ae = boost::asio::error;
    using boost::system::error_code;
    // The entries come from several categories: socket errors from the system, name resolution
    // errors and the library's own conditions such as eof. Since try_again and would_block share
    // one value on Linux, both translate to OKZ_ASIO_TRY_AGAIN, and the I/O library's would_block
    // never yields OKZ_ASIO_WOULD_BLOCK there.
    const std::pair<error_code, ErrorCode> cases[] = {
        {error_code(), OKZ_SUCCESS},
        {ae::no_permission, OKZ_ASIO_NO_PERMISSION},
        {ae::interrupted, OKZ_ASIO_INTERRUPTED},
        {ae::bad_descriptor, OKZ_ASIO_BAD_DESCRIPTOR},
        {ae::try_again, OKZ_ASIO_TRY_AGAIN},
        {ae::would_block, OKZ_ASIO_TRY_AGAIN}, // the same value on Linux
        {ae::no_memory, OKZ_ASIO_NO_MEMORY},
        {ae::access_denied, OKZ_ASIO_ACCESS_DENIED},
        {ae::fault, OKZ_ASIO_FAULT},
        {ae::invalid_argument, OKZ_ASIO_INVALID_ARGUMENT},
        {ae::no_descriptors, OKZ_ASIO_NO_DESCRIPTORS},
        {ae::broken_pipe, OKZ_ASIO_BROKEN_PIPE},
        {ae::not_socket, OKZ_ASIO_NOT_SOCKET},
        {ae::message_size, OKZ_ASIO_MESSAGE_SIZE},
        {ae::no_protocol_option, OKZ_ASIO_NO_PROTOCOL_OPTION},
        {ae::operation_not_supported, OKZ_ASIO_OPERATION_NOT_SUPPORTED},
        {ae::address_family_not_supported, OKZ_ASIO_ADDRESS_FAMILY_NOT_SUPPORTED},
        {ae::address_in_use, OKZ_ASIO_ADDRESS_IN_USE},
        {ae::network_down, OKZ_ASIO_NETWORK_DOWN},
        {ae::network_unreachable, OKZ_ASIO_NETWORK_UNREACHABLE},
        {ae::network_reset, OKZ_ASIO_NETWORK_RESET},
        {ae::connection_aborted, OKZ_ASIO_CONNECTION_ABORTED},
        {ae::connection_reset, OKZ_ASIO_CONNECTION_RESET},
        {ae::no_buffer_space, OKZ_ASIO_NO_BUFFER_SPACE},
        {ae::already_connected, OKZ_ASIO_ALREADY_CONNECTED},
        {ae::not_connected, OKZ_ASIO_NOT_CONNECTED},
        {ae::shut_down, OKZ_ASIO_SHUT_DOWN},
        {ae::timed_out, OKZ_ASIO_TIMED_OUT},
        {ae::connection_refused, OKZ_ASIO_CONNECTION_REFUSED},
        {ae::host_unreachable, OKZ_ASIO_HOST_UNREACHABLE},
        {ae::already_started, OKZ_ASIO_ALREADY_STARTED},
        {ae::in_progress, OKZ_ASIO_IN_PROGRESS},
        {ae::operation_aborted, OKZ_ASIO_OPERATION_ABORTED},
        {ae::host_not_found, OKZ_ASIO_HOST_NOT_FOUND},
        {ae::host_not_found_try_again, OKZ_ASIO_HOST_NOT_FOUND_TRY_AGAIN},
        {ae::no_recovery, OKZ_ASIO_NO_RECOVERY},
        {ae::no_data, OKZ_ASIO_NO_DATA},
        {ae::service_not_found, OKZ_ASIO_SERVICE_NOT_FOUND},
        {ae::socket_type_not_supported, OKZ_ASIO_SOCKET_TYPE_NOT_SUPPORTED},
        {ae::already_open, OKZ_ASIO_ALREADY_OPEN},
        {ae::eof, OKZ_ASIO_EOF},
        {ae::not_found, OKZ_ASIO_NOT_FOUND},
        {ae::fd_set_failure, OKZ_ASIO_FD_SET_FAILURE},
        // A success stays a success in any category.
        {error_code(0, boost::system::generic_category()), OKZ_SUCCESS},
    };
    // One capture spans the whole loop, so a warning from any of the translations makes the final
    // check fail.
    testsupport::TraceCapture capture;
    for (const auto& [ec, code] : cases) {
        EXPECT_EQ(Error(ec).code(), code) << ec.category().name() << ' ' << ec.value();
        // The constructor and set() are both tested. Starting from another error proves that a
        // successful error_code also overwrites what was there.
        Error e(OKZ_COMMAND_FAILED);
        e.set(ec);
        EXPECT_EQ(e.code(), code);
    }
    // A known error is translated silently; the warning is reserved for errors without a
    // counterpart.
    EXPECT_EQ(capture.text(), "");
}

TEST(ErrorTest, UnknownIoLibraryErrorWarnsAndGivesUnknown)
{
    using boost::system::error_code;
    // Pairs an error without a translation with the part of the warning that names its number and
    // category.
    struct Case
    {
        error_code ec;
        std::string text;
    };
    // Numbers are only meaningful within their category. On Linux 110 is the system's timeout
    // error, which the table above translates, but the same number in the generic category must
    // stay unknown. The negative number checks that the value is printed with its sign.
    const Case cases[] = {
        {error_code(12345, boost::system::system_category()), "Unknown asio error #12345 (category system)"},
        {error_code(9, boost::asio::error::get_netdb_category()), "Unknown asio error #9 (category asio.netdb)"},
        {error_code(5, boost::asio::error::get_misc_category()), "Unknown asio error #5 (category asio.misc)"},
        {error_code(-1, boost::asio::error::get_addrinfo_category()),
         "Unknown asio error #-1 (category asio.addrinfo)"},
        // Same number as a known system error, other category.
        {error_code(110, boost::system::generic_category()), "Unknown asio error #110 (category generic)"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the lines apart, so the exact comparison below also
        // proves that one construction writes one line. The selected fields leave out time and
        // line number, which would change from run to run or with each edit.
        testsupport::TraceCapture capture(TLDebug, TraceFieldFile | TraceFieldRevision | TraceFieldLevel);
        const Error e(c.ec);
        // The original number is not kept in the code; it survives only in the trace line.
        EXPECT_EQ(e.code(), OKZ_UNKNOWN);
        EXPECT_EQ(capture.text(), "Error.cpp\tr" + std::string(getLibraryRevision()) + " (1.2.8)\tWarning\t" + c.text +
                                      ". Using OKZ_UNKNOWN instead\n");
    }
}

} // namespace
