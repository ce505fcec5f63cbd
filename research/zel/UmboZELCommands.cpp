/*
 * Builds the binary commands sent to a ZEL laser scanner and decodes its replies. Commands write
 * their id and version first and then their own fields, all little-endian, while parameter values
 * are turned from physical units into 32-bit integers and back. ZELReply::read bounds the body,
 * has the id checked and then passes the rest to readSuccessBody or, for an error reply, into a
 * separate status record. getLastError later translates that record into an Error, so it must be
 * asked before another reply overwrites the record.
 */
#include "research/zel/UmboZELCommands.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/device/Laserscanner.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/config/ParamBaudRate.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamEndPoint.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/runtime/Trace.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <bit>
#include <cassert>
#include <iomanip>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

namespace vard::research::zel {

namespace {

constexpr const char* kModuleVersion = "1.1.1";

struct FirmwareCodeName {
    UINT16 value;
    const char* name;
    ErrorCode code;
};

// The codes here are all OKZ_SUCCESS because convertFirmwareError only traces a warning and does
// not use its code.
constexpr FirmwareCodeName kFpgaWarnings[] = {
    {0xA001, "TEMPERATURE_GT_P80_DEG_C", OKZ_SUCCESS}, {0xA002, "TEMPERATURE_LT_M20_DEG_C", OKZ_SUCCESS},
    {0xA003, "REF_MEAS_OUT_OF_RANGE", OKZ_SUCCESS},    {0xA004, "NEGATIVE_DISTANCE", OKZ_SUCCESS},
    {0xA005, "UNKNOWN_COMMAND_FROM_DSP", OKZ_SUCCESS},
};

constexpr FirmwareCodeName kFpgaErrors[] = {
    {0xE001, "MOTOR_BLOCKED", OKZ_FW_MOTOR_ERROR},
    {0xE002, "REVERSE_MOTOR_ROTATION", OKZ_FW_MOTOR_ERROR},
    {0xE003, "MOTOR_CURRENT_EXCEEDED", OKZ_FW_MOTOR_ERROR},
    {0xE004, "SCAN_BUFFER_OVERFLOW", OKZ_FW_BUFFER_OVERFLOW},
    {0xE005, "TEMPERATURE_GT_P85_DEG_C", OKZ_FW_TEMPERATURE_ERROR},
    {0xE006, "TEMPERATURE_LT_M40_DEG_C", OKZ_FW_TEMPERATURE_ERROR},
    {0xE007, "NEW_SCAN_BUFFER_NOT_EMPTY", OKZ_FW_BUFFER_OVERFLOW},
};

// The values 0 and 0xFFFF must not be used for rows, as convertFirmwareError takes both to mean
// "no error" and skips the lookup.
constexpr FirmwareCodeName kDspErrors[] = {
    {1, "ETH_RX_COMMAND_SIZE", OKZ_FW_BUFFER_OVERFLOW},
    {2, "INVALID_SCAN_FREQUENCY", OKZ_FW_INVALID_VALUE},
    {3, "UNKNOWN_COMMAND", OKZ_FW_UNKNOWN_COMMAND},
    {4, "UNKNOWN_DATATYPE", OKZ_FW_INVALID_VALUE},
    {5, "RESET_FAILED", OKZ_FW_COMMAND_FAILURE},
    {6, "GETSTATUS_FAILED", OKZ_FW_COMMAND_FAILURE},
    {7, "SETMODE_FAILED", OKZ_FW_COMMAND_FAILURE},
    {8, "SETCONFIG_FAILED", OKZ_FW_COMMAND_FAILURE},
    {9, "SAVECONFIG_FAILED", OKZ_FW_COMMAND_FAILURE},
    {10, "READCONFIG_FAILED", OKZ_FW_COMMAND_FAILURE},
    {11, "FLASHFIRMWARE_FALED", OKZ_FW_COMMAND_FAILURE},
    {12, "SCAN_BUFFER_OVERFLOW", OKZ_FW_BUFFER_OVERFLOW},
    {13, "ETH_CANNOT_SEND_SCAN", OKZ_FW_LOST_SCAN_DATA},
    {14, "OVERWRITE_SCAN", OKZ_FW_LOST_SCAN_DATA},
    {15, "UART0_TX_OVERFLOW", OKZ_FW_RS232},
    {16, "UART1_RX_ERROR", OKZ_FW_RS232},
    {17, "CONFIG_NOT_INITIALIZED", OKZ_FW_CONFIG_MISSING},
    {18, "CONFIG_VERSION_INVALID", OKZ_FW_INVALID_VALUE},
    {19, "CHECKSUM_ERROR", OKZ_FW_CONFIG_CHECKSUM},
    {20, "INVALID_APD_VOLTAGE_CONTROL", OKZ_FW_CONFIG_MISSING},
    {21, "FLASH_INIT_ERROR", OKZ_FW_EEPROM},
    {22, "BRAM_DATA_ERROR", OKZ_FW_INVALID_VALUE},
    {23, "UART0_RX_COMMAND_SIZE", OKZ_FW_BUFFER_OVERFLOW},
    {24, "UART0_CMD_ANSWER_SIZE", OKZ_FW_BUFFER_OVERFLOW},
    {25, "ETH_CMD_ANSWER_SIZE", OKZ_FW_BUFFER_OVERFLOW},
    {26, "UART1_TX_OVERFLOW", OKZ_FW_BUFFER_OVERFLOW},
    {27, "UART_RX_ISR_OVERWRITE", OKZ_FW_INTERRUPT_ERROR},
    {28, "SCAN_FINISHED_ISR_OVERWRITE", OKZ_FW_INTERRUPT_ERROR},
    {29, "TCP_IP_INIT_ERROR", OKZ_FW_TCP_IP},
    {30, "COMMAND_PARSER_ISR_ERROR", OKZ_FW_INTERRUPT_ERROR},
    {31, "CONFIG_EG_NOT_INITIALIZED", OKZ_FW_CONFIG_MISSING},
    {32, "EGC_VALUE_ERROR", OKZ_FW_INVALID_VALUE},
    {33, "BAD_SCAN_TRAILER", OKZ_FW_INVALID_VALUE},
    {34, "CONFIG_SO_NOT_INITIALIZED", OKZ_FW_CONFIG_MISSING},
    {35, "CONFIG_VC_NOT_INITIALIZED", OKZ_FW_CONFIG_MISSING},
    {36, "SEND_APD_OFFSETS_FAILED", OKZ_FW_INTERNAL},
    {37, "INVALID_COMMAND_VERSION", OKZ_FW_INVALID_VALUE},
    {38, "GOT_NO_SCAN_DATA", OKZ_FW_SCAN_START_TIMEOUT},
};

// The row of `value`, or a row named "<unknown>" with OKZ_FW_UNKNOWN.
template <std::size_t N>
FirmwareCodeName findFirmwareCode(const FirmwareCodeName (&table)[N], UINT16 value)
{
    // The first match wins, so values must be unique within a table. The row is returned by value,
    // and its name points to a string literal that outlives the call.
    for (const FirmwareCodeName& row : table) {
        if (row.value == value) {
            return row;
        }
    }
    // The unknown value is handed back in the row under a printable name, so callers can trace the
    // row without a null check.
    return {value, "<unknown>", OKZ_FW_UNKNOWN};
}

// T decides how many bytes go out, which is why callers cast constants, as in UINT16(0). A bare 0
// would be written as an int and shift every field after it.
template <class T>
void putLE(std::ostream& os, T value)
{
    writeLE(os, value);
}

// Zero-filled lower-case hexadecimal digits.
std::string lowerHex(unsigned value, int width)
{
    std::ostringstream os;
    // The width is a minimum: 0x1a with width 4 gives "001a", while a value with more digits is
    // printed in full.
    os << std::hex << std::setw(width) << std::setfill('0') << value;
    return os.str();
}

// The value of a declared parameter of the integer kind T, sign- or
// zero-extended into 32 bits; false when the object is of another kind.
template <class T, Param::ParamType type>
bool integerParamValue(const Param& param, UINT32& value)
{
    // Both T and the type tag must match the object's class. On a mismatch `value` is left
    // untouched.
    const auto* p = dynamic_cast<const ParamInteger<T, type>*>(&param);
    if (p == nullptr) {
        return false;
    }
    if constexpr (std::is_signed_v<T>) {
        // Going through INT32 first extends the sign: -2 becomes 0xFFFFFFFE, whose low 8 or 16
        // bits still read as -2.
        value = static_cast<UINT32>(static_cast<INT32>(p->getValue()));
    } else {
        value = static_cast<UINT32>(p->getValue());
    }
    return true;
}

const ParamFloat* asFloatParam(const Param& param)
{
    return dynamic_cast<const ParamFloat*>(&param);
}

} // namespace

// Frequencies travel in steps of 1/256 Hz, so 12.5 Hz becomes 3200. The 16-bit result can only
// express values below 256 Hz.
UINT16 hertz2Int(float hz)
{
    return round<UINT16>(hz * 256.0f);
}

// Inverse of hertz2Int: 3200 gives 12.5. The result is exact, since a float holds every 16-bit
// integer and the divisor is a power of two.
float int2Hertz(UINT16 value)
{
    return static_cast<float>(value) / 256.0f;
}

// Voltages travel in hundredths of a volt, so 12.34 V becomes 1234. INT16 limits the range to
// -327.68 V through 327.67 V.
INT16 volt2Int(float volt)
{
    return round<INT16>(volt * 100.0f);
}

float int2Volt(INT16 value)
{
    return static_cast<float>(value) * 0.01f;
}

// Looks at the FPGA word first and the DSP word second, tracing what it finds. The name only
// serves to label the trace lines.
Error convertFirmwareError(const GetStatusReply& status, const std::string& name)
{
    Error result;
    // Above 0x0FFF neither error word is examined and the default Error is returned. For a refused
    // command, getLastError turns that into OKZ_FW_COMMAND_FAILURE.
    if (status.getFirmwareVersionAsInt() > 0x0FFF) {
        return result;
    }
    const UINT16 fpga = status.getFPGAError();
    // 0xFFFF is what the GetStatusReply constructor and clear() store in a word that has not been
    // received, so it must not be reported as an error.
    if (fpga != 0 && fpga != 0xFFFF) {
        // The top hex digit separates the classes: 0xA003 is a warning, and 0xE001 goes to the
        // error branch. So does any other leading digit, where a value without a row yields
        // OKZ_FW_UNKNOWN.
        if ((fpga & 0xF000) == 0xA000) {
            const FirmwareCodeName row = findFirmwareCode(kFpgaWarnings, fpga);
            VARD_TRACE(TLWarning) << name << ": FPGA warning #" << fpga << ": " << row.name << std::endl;
        } else {
            const FirmwareCodeName row = findFirmwareCode(kFpgaErrors, fpga);
            VARD_TRACE(TLError) << name << ": FPGA error #" << fpga << ": " << row.name << std::endl;
            result = row.code;
        }
    }
    const UINT16 dsp = status.getDSPError();
    if (dsp != 0 && dsp != 0xFFFF) {
        const FirmwareCodeName row = findFirmwareCode(kDspErrors, dsp);
        VARD_TRACE(TLError) << name << ": DSP error #" << dsp << ": " << row.name << std::endl;
        // A DSP error replaces an FPGA error found above. With FPGA 0xE001 and DSP 5 the caller
        // gets OKZ_FW_COMMAND_FAILURE, and the blocked motor shows up only in the trace.
        result = row.code;
    }
    return result;
}

// --- commands -------------------------------------------------------------------

ZELCommand::ZELCommand(UINT16 id, const std::string& owner, UINT16 version)
    : Command(id, commandIDToString(static_cast<CommandID>(id)), owner), m_version(version)
{
}

// Derived commands must call this before writing their own fields, because the id and version have
// to lead the message.
std::ostream& ZELCommand::write(std::ostream& os) const
{
    Command::write(os);
    putLE(os, m_version);
    return os;
}

// The arguments are already in the scanner's integer units. They are neither converted nor
// range-checked here.
SetModeCmd::SetModeCmd(const std::string& owner, UINT16 startAngle, UINT16 endAngle, UINT16 scanFrequency,
                       UINT16 mode, UINT16 syncInfo)
    : ZELCommand(CmdZelSetMode, owner), m_startAngle(startAngle), m_endAngle(endAngle),
      m_scanFrequency(scanFrequency), m_mode(mode), m_syncInfo(syncInfo)
{
}

std::ostream& SetModeCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    // The order of the list is the order on the wire. Naming UINT16 as the loop type keeps each
    // field at two bytes.
    for (UINT16 v : {m_startAngle, m_endAngle, m_scanFrequency, m_mode, m_syncInfo}) {
        putLE(os, v);
    }
    return os;
}

// Type and size are taken from the block now, but its bytes are only requested in write(). The
// block's size must not change in between, or the announced length no longer fits the data.
SetConfigCmd::SetConfigCmd(const std::string& owner, const ConfigBase& block)
    : ZELCommand(CmdZelSetConfig, owner), m_blockType(block.getType()), m_blockSize(block.getSerializedSize()),
      m_block(block)
{
}

std::ostream& SetConfigCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    putLE(os, m_blockType);
    // The length is sent in 16-bit words, so 84 bytes are announced as 42. The serialized size
    // therefore has to be even.
    putLE(os, static_cast<UINT16>(m_blockSize >> 1));
    return m_block.write(os);
}

// The type asked for here has to match the block given to ReadConfigReply, which rejects a reply
// carrying another type.
ReadConfigCmd::ReadConfigCmd(const std::string& owner, UINT16 blockType)
    : ZELCommand(CmdZelReadConfig, owner), m_blockType(blockType)
{
}

std::ostream& ReadConfigCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    putLE(os, m_blockType);
    return os;
}

// Only the pointer is kept, so the caller owns the image and must keep it alive and unchanged
// until the command has been written.
ImageCmd::ImageCmd(UINT16 id, const std::string& owner, UINT32 length, const UINT8* image)
    : ZELCommand(id, owner), m_length(length), m_image(image)
{
    assert((image != nullptr || length == 0) && "ImageCmd: no image bytes");
}

std::ostream& ImageCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    // This zero word sits between version and length. With two bytes each for id, version and this
    // word and four for the length, the image starts at offset 10.
    putLE(os, UINT16(0));
    putLE(os, m_length);
    // An empty image ends after its length field, so a null pointer, which is allowed with length
    // 0, is never passed to os.write.
    if (m_length != 0 && os.good()) {
        os.write(reinterpret_cast<const char*>(m_image), static_cast<std::streamsize>(m_length));
    }
    return os;
}

// Shares its layout with FlashFPGACmd through ImageCmd; the command id alone tells the scanner
// which kind of image follows.
FlashFirmwareCmd::FlashFirmwareCmd(const std::string& owner, UINT32 length, const UINT8* image)
    : ImageCmd(CmdZelFlashFirmware, owner, length, image)
{
}

namespace v3 {

SetOperatingStateCmd::SetOperatingStateCmd(const std::string& owner, UINT16 state, UINT32 argument)
    : ZELCommand(CmdZelSetOperatingState, owner), m_state(state), m_argument(argument)
{
}

std::ostream& SetOperatingStateCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    putLE(os, m_state);
    putLE(os, m_argument);
    return os;
}

SetRS232MsgMaskCmd::SetRS232MsgMaskCmd(const std::string& owner, UINT32 mask)
    : ZELCommand(CmdZelSetRS232MsgMask, owner), m_mask(mask)
{
}

std::ostream& SetRS232MsgMaskCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    putLE(os, m_mask);
    return os;
}

// Sends the raw 32-bit value as given. Use the Param overload when a physical unit has to be
// converted.
SetParameterCmd::SetParameterCmd(const std::string& owner, UINT16 index, UINT32 value)
    : ZELCommand(CmdZelSetParameter, owner), m_index(index), m_value(value)
{
}

// Picks the conversion from the parameter's type tag, then confirms the concrete class with a
// dynamic_cast. A tag that disagrees with the class counts as a failed conversion. The driver is
// needed for lengths, velocities and angles, whose scale it supplies.
SetParameterCmd::SetParameterCmd(const std::string& owner, const Param& param, const ZelUnitConverter* driver)
    : ZELCommand(CmdZelSetParameter, owner), m_index(param.getIdx()), m_value(0)
{
    assert(driver != nullptr && "SetParameterCmd: no driver for the conversions");
    bool converted = false;
    const Param::ParamType type = param.getType();
    switch (type) {
    case Param::Bool:
        if (const auto* p = dynamic_cast<const ParamBool*>(&param)) {
            m_value = p->getValue() ? 1u : 0u;
            converted = true;
        }
        break;
    case Param::Float:
        if (const ParamFloat* p = asFloatParam(param)) {
            // The bit pattern is sent, not a rounded number: 1.0f goes out as 0x3F800000.
            // GetParameterReply::get reverses this with the opposite cast.
            m_value = std::bit_cast<UINT32>(p->getValue());
            converted = true;
        }
        break;
    case Param::Length:
    case Param::Velocity:
        if (const ParamFloat* p = asFloatParam(param)) {
            // Where asserts are disabled, a missing driver ends up in the failure handling at the
            // end of the constructor instead of being dereferenced.
            if (driver != nullptr) {
                // A velocity is scaled exactly like a length. Unlike lengths, velocities cannot be
                // read back through GetParameterReply::get.
                m_value = driver->meter2Int(p->getValue());
                converted = true;
            }
        }
        break;
    case Param::Frequency:
        if (const ParamFloat* p = asFloatParam(param)) {
            m_value = hertz2Int(p->getValue());
            converted = true;
        }
        break;
    case Param::Angle:
        if (const ParamFloat* p = asFloatParam(param)) {
            if (driver != nullptr) {
                // The sign is extended to 32 bits: -100 is sent as 0xFFFFFF9C. The reading side
                // takes the low 16 bits, 0xFF9C, as signed and gets -100 again.
                m_value = static_cast<UINT32>(static_cast<INT32>(driver->radian2Int(p->getValue(), 0)));
                converted = true;
            }
        }
        break;
    case Param::Voltage:
        if (const ParamFloat* p = asFloatParam(param)) {
            m_value = static_cast<UINT32>(static_cast<INT32>(volt2Int(p->getValue())));
            converted = true;
        }
        break;
    case Param::BaudRate:
        if (const auto* p = dynamic_cast<const ParamBaudRate*>(&param)) {
            // The rate is sent in whole kilobaud, so the fraction is lost: 115200 becomes 115.2
            // and is sent as 115.
            m_value = round<UINT32>(static_cast<float>(p->getValue()) / 1000.0f);
            converted = true;
        }
        break;
    case Param::EndPoint:
        if (const auto* p = dynamic_cast<const ParamEndPoint*>(&param)) {
            const boost::asio::ip::address address = p->getValue().address();
            // The first octet of the IPv4 address becomes the highest byte of the integer. The
            // port is not sent, and an IPv6 address counts as a failed conversion.
            m_value = address.is_v4() ? address.to_v4().to_uint() : 0u;
            converted = address.is_v4();
        }
        break;
    case Param::IntegerINT8:
        converted = integerParamValue<signed char, Param::IntegerINT8>(param, m_value);
        break;
    case Param::IntegerUINT8:
        converted = integerParamValue<unsigned char, Param::IntegerUINT8>(param, m_value);
        break;
    case Param::IntegerINT16:
        converted = integerParamValue<short, Param::IntegerINT16>(param, m_value);
        break;
    case Param::IntegerUINT16:
        converted = integerParamValue<unsigned short, Param::IntegerUINT16>(param, m_value);
        break;
    case Param::IntegerINT32:
        converted = integerParamValue<int, Param::IntegerINT32>(param, m_value);
        break;
    case Param::IntegerUINT32:
        converted = integerParamValue<unsigned int, Param::IntegerUINT32>(param, m_value);
        break;
    default:
        break;
    }
    if (!converted) {
        VARD_TRACE(TLError) << "Unknown Param type: " << static_cast<int>(type) << std::endl;
        // A constructor cannot return an error, so the command is redirected to index 0x00FF with
        // value 0. Keeping the original index would overwrite that parameter with a zero nobody
        // asked for.
        m_index = 0x00FF;
        m_value = 0;
    }
}

std::ostream& SetParameterCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    putLE(os, m_index);
    putLE(os, m_value);
    return os;
}

GetParameterCmd::GetParameterCmd(const std::string& owner, UINT16 index)
    : ZELCommand(CmdZelGetParameter, owner), m_index(index)
{
}

std::ostream& GetParameterCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    putLE(os, m_index);
    return os;
}

GetEraseFlashCmd::GetEraseFlashCmd(const std::string& owner, UINT16 argument)
    : ZELCommand(CmdZelEraseFlash, owner), m_argument(argument)
{
}

std::ostream& GetEraseFlashCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    putLE(os, m_argument);
    return os;
}

// One class serves both halves of an NTP timestamp. The id tells whether the value holds the
// seconds or the 32-bit fraction of a second, so a full timestamp takes two commands.
SetNTPTimestampCmd::SetNTPTimestampCmd(CommandID id, const std::string& owner, UINT32 value)
    : ZELCommand(id, owner), m_value(value)
{
    assert((id == CmdZelSetNTPTimestampSec || id == CmdZelSetNTPTimestampFracSec) &&
           "SetNTPTimestampCmd: not an NTP time command");
}

std::ostream& SetNTPTimestampCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    // As in ImageCmd, a zero word precedes the 32-bit value; leaving it out would move the value
    // two bytes forward.
    putLE(os, UINT16(0));
    putLE(os, m_value);
    return os;
}

FlashFPGACmd::FlashFPGACmd(const std::string& owner, UINT32 length, const UINT8* image)
    : ImageCmd(CmdZelFlashFPGA, owner, length, image)
{
}

LoadReplayDataCmd::LoadReplayDataCmd(const std::string& owner, const Serializable& message)
    : ZELCommand(CmdZelLoadReplayData, owner), m_messageType(static_cast<UINT16>(message.getDataType())),
      m_message(message)
{
}

std::ostream& LoadReplayDataCmd::write(std::ostream& os) const
{
    ZELCommand::write(os);
    putLE(os, m_messageType);
    return m_message.write(os);
}

UINT32 LoadReplayDataCmd::getSerializedSize() const
{
    // The 6 counts the id, version and message type at two bytes each. It must change together
    // with the fields that write() puts before the message.
    return 6u + m_message.getSerializedSize();
}

} // namespace v3

// --- replies --------------------------------------------------------------------

ZELReply::ZELReply(UINT16 id, const std::string& owner, GetStatusReply* lastErrorPtr)
    : Reply(id, commandIDToString(static_cast<CommandID>(id)), owner), m_lastErrorPtr(lastErrorPtr)
{
    // A GetStatus reply holds the status words itself. Other replies need a separate record to
    // receive the words of an error reply.
    assert((lastErrorPtr != nullptr || id == CmdZelGetStatus) && "ZELReply: a status record is required");
}

// Every failure to decode is reported through the stream's failbit, not by an exception.
std::istream& ZELReply::read(std::istream& is, const UmboDataHeader& header)
{
    if (is.fail()) {
        return is;
    }
    const UINT32 n = header.getSizeOfThisMsg();
    // The size comes from the received header, so it is checked before anything is read. The
    // refused body stays unread in the stream.
    if (n > kMaxBodySize) {
        VARD_TRACE(TLError) << m_owner << " received a reply of " << n << " bytes to " << m_name
                            << ", more than the " << kMaxBodySize << " bytes a reply can hold; refusing it"
                            << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    std::vector<UINT8> body;
    const bool complete = readGrowing(is, body, n);
    // The identifier, checked by the generic reply reader over the bytes that
    // arrived.
    std::istringstream idStream(std::string(body.begin(), body.begin() + std::min<std::size_t>(body.size(), 2)));
    // The reader sees at most the first two bytes. The body.size() - 2 further down relies on this
    // step failing for a shorter body, as the subtraction would otherwise wrap around.
    Reply::read(idStream, header);
    if (idStream.fail()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    // A truncated body is not decoded, so the reply's own fields and the status record keep their
    // earlier contents.
    if (!complete) {
        VARD_TRACE(TLError) << m_owner << " lost the end of the reply to " << m_name << ": " << body.size()
                            << " of " << n << " bytes arrived" << std::endl;
        return is;
    }
    // The two id bytes have been consumed above, so the field readers start at the first byte
    // after them.
    BodyReader in(body.data() + 2, body.size() - 2);
    try {
        // An error reply carries status words in place of the normal fields. When it decodes
        // properly the stream stays good, so callers learn of the refusal from isErrorReply() or
        // getLastError(), not from the stream.
        if (isErrorReply()) {
            if (m_lastErrorPtr != nullptr) {
                m_lastErrorPtr->readWords(in, m_id);
            } else {
                is.setstate(std::ios::failbit);
            }
            VARD_TRACE(TLError) << m_owner << " received an error reply (ID " << hex(m_id, 4, true) << ")"
                                << std::endl;
        } else if (!readSuccessBody(in)) {
            is.setstate(std::ios::failbit);
        }
    } catch (const std::exception& e) {
        // Reached when a field reader asks for more than the body holds, such as the six bytes
        // GetParameterReply requires when only four are left.
        VARD_TRACE(TLError) << m_owner << " received a reply to " << m_name << " of " << n
                            << " bytes that does not hold its fields: " << e.what() << std::endl;
        is.setstate(std::ios::failbit);
    }
    return is;
}

// Default for replies that carry nothing but their id. Any further bytes are ignored.
bool ZELReply::readSuccessBody(BodyReader&)
{
    return true;
}

Error ZELReply::getLastError() const
{
    if (!isErrorReply()) {
        return Error();
    }
    // Happens for a refused GetStatus command, which has no separate record to look up.
    if (m_lastErrorPtr == nullptr) {
        return Error(OKZ_FW_UNKNOWN);
    }
    const Error converted = convertFirmwareError(*m_lastErrorPtr, m_name);
    // The scanner refused the command: that is never a success, even when
    // its status words (or a firmware that reports none) name no error.
    return converted == OKZ_SUCCESS ? Error(OKZ_FW_COMMAND_FAILURE) : converted;
}

// --- GetStatusReply ----------------------------------------------------------

GetStatusReply::GetStatusReply(const std::string& owner) : ZELReply(CmdZelGetStatus, owner, nullptr)
{
    // 0xFFFF marks a word as not received: isValidVersion rejects it and convertFirmwareError
    // skips it.
    std::fill(std::begin(m_words), std::end(m_words), UINT16(0xFFFF));
}

// Takes over the owner and the words but not the id, which starts again as CmdZelGetStatus even if
// the source had stored another reply's id.
GetStatusReply::GetStatusReply(const GetStatusReply& other) : ZELReply(CmdZelGetStatus, other.m_owner, nullptr)
{
    std::copy(std::begin(other.m_words), std::end(other.m_words), std::begin(m_words));
}

// Copies the words alone; the id and owner of the target stay as they are.
GetStatusReply& GetStatusReply::operator=(const GetStatusReply& other)
{
    std::copy(std::begin(other.m_words), std::end(other.m_words), std::begin(m_words));
    return *this;
}

// Reads bare status words with no id in front of them, so the caller supplies the id. On a short
// read the old words survive, but the id has already been replaced.
std::istream& GetStatusReply::read(std::istream& is, UINT16 id)
{
    m_id = id;
    UINT8 raw[2 * kNumWords];
    // sgetn works on the buffer directly and does not touch the stream's state, so failbit has to
    // be set by hand.
    if (!is.good() || is.rdbuf()->sgetn(reinterpret_cast<char*>(raw), sizeof raw) !=
                          static_cast<std::streamsize>(sizeof raw)) {
        is.setstate(std::ios::failbit);
        return is;
    }
    BodyReader in(raw, sizeof raw);
    readWords(in, id);
    return is;
}

void GetStatusReply::readWords(BodyReader& in, UINT16 id)
{
    // Checking the full size first makes the update all or nothing: a short body throws before the
    // id or any word changes.
    in.require(2 * kNumWords);
    m_id = id;
    for (UINT16& word : m_words) {
        word = in.readLE<UINT16>();
    }
}

bool GetStatusReply::readSuccessBody(BodyReader& in)
{
    readWords(in, m_id);
    return true;
}

void GetStatusReply::clear(bool all)
{
    m_id = CmdZelGetStatus;
    for (std::size_t i = 0; i < kNumWords; ++i) {
        // With all == false only the words from WordScannerStatus through WordTemperature are
        // reset, and the others keep their values. This depends on the order of the enumerators.
        if (all || (i >= WordScannerStatus && i <= WordTemperature)) {
            m_words[i] = 0xFFFF;
        }
    }
}

bool GetStatusReply::isValidVersion(UINT16 version)
{
    return version != 0 && version != 0xFFFF;
}

// `date` must point to three words. Their hex digits are printed as they stand, with two fields
// packed into each of the last two: 0x0315 in date[1] prints as "03-15".
std::string GetStatusReply::version2string(UINT16 version, const UINT16* date)
{
    if (!isValidVersion(version)) {
        return "<unknown>";
    }
    return Laserscanner::int2Version(version) + " " + hex(date[0], 4) + "-" + hex(UINT8(date[1] >> 8), 2) + "-" +
           hex(UINT8(date[1] & 0xFF), 2) + " " + hex(UINT8(date[2] >> 8), 2) + ":" + hex(UINT8(date[2] & 0xFF), 2);
}

std::string GetStatusReply::getFirmwareVersion() const
{
    // Passes the address of the first date word, so the remaining two must follow it directly in
    // m_words.
    return version2string(m_words[WordFirmwareVersion], &m_words[WordFirmwareDate]);
}

std::string GetStatusReply::getFPGAVersion() const
{
    return version2string(m_words[WordFPGAVersion], &m_words[WordFPGADate]);
}

std::string GetStatusReply::getSerialNumber() const
{
    const UINT16* serial = &m_words[WordSerialNumber];
    if (serial[0] == 0xFFFF) {
        return "<not set>";
    }
    // The third word selects the format. With 1 there, the second word is printed in decimal:
    // {0x1120, 37, 1} gives "1120 0037".
    if (serial[2] == 1) {
        std::ostringstream os;
        os << lowerHex(serial[0], 4) << ' ' << std::setw(4) << std::setfill('0') << serial[1];
        return os.str();
    }
    // Here all digits are hexadecimal and only the high byte of the third word counts: {0x0711,
    // 0x2233, 0x4400} gives "0711-223344".
    return lowerHex(serial[0], 4) + "-" + lowerHex(serial[1], 4) + lowerHex(serial[2] >> 8, 2);
}

// --- ReadConfigReply ---------------------------------------------------------

ReadConfigReply::ReadConfigReply(const std::string& owner, GetStatusReply* status, ConfigBase& block)
    : ZELReply(CmdZelReadConfig, owner, status), m_block(block)
{
    assert(status != nullptr);
}

bool ReadConfigReply::readSuccessBody(BodyReader& in)
{
    const UINT16 type = in.readLE<UINT16>();
    const UINT16 words = in.readLE<UINT16>();
    // Type and length are stored before any check, so they can still be inspected after the reply
    // has been rejected.
    m_receivedType = type;
    m_receivedLength = words;
    // The block's bytes must all be in this body; the body limit keeps the
    // byte count within 16 bits.
    in.requireCount(words, 2, "configuration words");
    const UINT16 bytes = static_cast<UINT16>(2u * words);
    m_block.setReceivedLength(bytes);
    if (type != m_block.getType()) {
        VARD_TRACE(TLError) << "Invalid reply to ReadConfig command: Type = " << hex(type, 4, true) << " (expected "
                            << hex(m_block.getType(), 4, true) << ")." << std::endl;
        return false;
    }
    // The block gets a reader limited to its announced bytes, so it cannot run on into whatever
    // follows them in the body.
    BodyReader blockBytes = in.sub(bytes);
    return m_block.read(blockBytes, *m_lastErrorPtr, m_owner);
}

// --- GetParameterReply -------------------------------------------------------

namespace v3 {

GetParameterReply::GetParameterReply(const std::string& owner, GetStatusReply* status)
    : ZELReply(CmdZelGetParameter, owner, status)
{
}

bool GetParameterReply::readSuccessBody(BodyReader& in)
{
    // Two bytes of index plus four of value. Checking both at once keeps m_index unchanged when
    // the value is missing.
    in.require(6);
    m_index = in.readLE<UINT16>();
    m_value = in.readLE<UINT32>();
    return true;
}

// Reverses SetParameterCmd by formatting the value as text with its unit and letting param.set()
// take it from there. When it returns false, the parameter has not been touched.
bool GetParameterReply::get(Param& param, const ZelUnitConverter* driver) const
{
    const Param::ParamType type = param.getType();
    // The 16-bit kinds ignore the upper half. A voltage received as 0xFFFFFF6A leaves 0xFF6A,
    // which is -150 when signed and becomes "-1.5V".
    const UINT16 low16 = static_cast<UINT16>(m_value & 0xFFFF);
    const INT16 signed16 = static_cast<INT16>(low16);
    std::ostringstream text;
    switch (type) {
    case Param::NotSet:
        VARD_TRACE(TLError) << "Param object has missing type" << std::endl;
        return false;
    case Param::Bool:
        text << (m_value != 0 ? "true" : "false");
        break;
    case Param::Float:
        // The value passes through text at the stream's default of six significant digits, so
        // 0.1234567 arrives as 0.123457.
        text << std::bit_cast<float>(m_value);
        break;
    case Param::Length:
        if (driver == nullptr) {
            return false;
        }
        text << driver->int2Meter(signed16) << "m";
        break;
    case Param::Frequency:
        text << int2Hertz(low16) << "Hz";
        break;
    case Param::Angle:
        if (driver == nullptr) {
            return false;
        }
        text << driver->int2Radian(signed16, 0) << "rad";
        break;
    case Param::BaudRate:
        text << low16 << "kBaud";
        break;
    case Param::EndPoint:
        text << boost::asio::ip::address_v4(m_value).to_string();
        break;
    case Param::Voltage:
        if (driver == nullptr) {
            return false;
        }
        text << int2Volt(signed16) << "V";
        break;
    case Param::IntegerINT8:
        // The INT8 cast restores the sign, so 0xFE becomes -2. The cast to int then makes the
        // stream print a number instead of a character.
        text << static_cast<int>(static_cast<INT8>(m_value & 0xFF));
        break;
    case Param::IntegerINT16:
        text << signed16;
        break;
    case Param::IntegerUINT8:
        text << (m_value & 0xFF);
        break;
    case Param::IntegerUINT16:
        text << low16;
        break;
    case Param::IntegerINT32:
        text << static_cast<INT32>(m_value);
        break;
    case Param::IntegerUINT32:
        text << m_value;
        break;
    // These kinds are recognised but have no conversion here, and are traced apart from type
    // values unknown to the switch.
    case Param::String:
    case Param::Integer:
    case Param::Double:
    case Param::Velocity:
    case Param::Acceleration:
    case Param::Time:
    case Param::Path:
    case Param::Choice:
    case Param::Temperature:
    case Param::Polygon2D:
    case Param::Polygon3D:
        VARD_TRACE(TLError) << "Parameter type " << static_cast<int>(type)
                            << " not available in ZEL configuration data" << std::endl;
        return false;
    default:
        VARD_TRACE(TLError) << "Unknown Param type: " << static_cast<int>(type) << std::endl;
        return false;
    }
    if (!text) {
        return false;
    }
    param.set(text.str());
    return true;
}

} // namespace v3

} // namespace vard::research::zel
