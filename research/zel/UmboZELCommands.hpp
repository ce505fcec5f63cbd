// The commands of the multi-layer scanners and the replies the drivers await,
// byte for byte, with the scanner's status record and the conversion of its
// error words into the library's error codes.
//
// A body begins with the command identifier written big-endian, so the
// scanner, which reads little-endian, receives its own command code with the
// two bytes swapped (CmdZelGetStatus 0x0100 arrives as code 0x0001). Every
// further field, of commands and replies, is little-endian.
//
// Replies read their body through a bounded reader over exactly the bytes the
// data header announces: a body shorter than the reply's layout is a failed
// read that changes nothing, and counts in a body are checked against the
// bytes that follow before anything is sized from them.
#pragma once

#include "research/comm/Command.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <string>

namespace vard::research {

class BodyReader;
class Param;

namespace zel {

class ConfigBase;
class GetStatusReply;

// The unit conversions of a multi-layer scanner driver between named values
// (metres, radians) and the integers the scanner takes (centimetres, angle
// ticks); the drivers implement them, since the tick count per rotation is
// part of the scanner's configuration.
class ZelUnitConverter
{
public:
    // Metres into centimetres.
    virtual UINT16 meter2Int(float metres) const = 0;
    // Signed centimetres into metres.
    virtual float int2Meter(INT16 centimetres) const = 0;
    // Radians into angle ticks, `offsetTicks` added.
    virtual INT16 radian2Int(float angle, INT16 offsetTicks) const = 0;
    // Angle ticks into radians in [-pi, pi), `offsetTicks` added.
    virtual float int2Radian(INT16 ticks, INT16 offsetTicks) const = 0;

protected:
    ~ZelUnitConverter() = default;
};

// Frequencies in 1/256 Hz and voltages in 0.01 V, the same for every scanner.
UINT16 hertz2Int(float hz);
float int2Hertz(UINT16 value);
INT16 volt2Int(float volt);
float int2Volt(INT16 value);

// The error words of a status record as an error code, with one trace line per
// reported FPGA or DSP word (`name` opens them). A firmware version above
// 0x0FFF reports nothing: the result is OKZ_SUCCESS.
Error convertFirmwareError(const GetStatusReply& status, const std::string& name);

// --- commands -------------------------------------------------------------------

class ZELCommand : public Command
{
public:
    ZELCommand(UINT16 id, const std::string& owner, UINT16 version = 0);

    UINT16 getVersion() const { return m_version; }

    // The identifier (big-endian), then the version (little-endian).
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 4; }

protected:
    UINT16 m_version;
};

// A command without parameters.
template <CommandID id, UINT16 version>
class ZELCommandEmpty : public ZELCommand
{
public:
    explicit ZELCommandEmpty(const std::string& owner) : ZELCommand(id, owner, version) {}
};

using ResetCmd = ZELCommandEmpty<CmdZelReset, 0>;
using GetStatusCmd = ZELCommandEmpty<CmdZelGetStatus, 0>;
using SaveConfigCmd = ZELCommandEmpty<CmdZelSaveConfig, 0>;

class SetModeCmd : public ZELCommand
{
public:
    // Angles in ticks, the frequency in 1/256 Hz (0xFFFF: not given), the mode
    // word and the sync information.
    SetModeCmd(const std::string& owner, UINT16 startAngle, UINT16 endAngle, UINT16 scanFrequency, UINT16 mode,
               UINT16 syncInfo);

    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 14; }

    UINT16 getStartAngle() const { return m_startAngle; }
    UINT16 getEndAngle() const { return m_endAngle; }
    UINT16 getScanFrequency() const { return m_scanFrequency; }
    UINT16 getMode() const { return m_mode; }
    UINT16 getSyncInfo() const { return m_syncInfo; }

private:
    UINT16 m_startAngle;
    UINT16 m_endAngle;
    UINT16 m_scanFrequency;
    UINT16 m_mode;
    UINT16 m_syncInfo;
};

// Carries one configuration block; type and size are taken from the block at
// construction, and the block must outlive the command.
class SetConfigCmd : public ZELCommand
{
public:
    SetConfigCmd(const std::string& owner, const ConfigBase& block);

    // Type, length in 16-bit words, then the block as it writes itself.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 8u + m_blockSize; }

    UINT16 getBlockType() const { return m_blockType; }
    UINT16 getBlockSize() const { return m_blockSize; }

private:
    UINT16 m_blockType;
    UINT16 m_blockSize;
    const ConfigBase& m_block;
};

class ReadConfigCmd : public ZELCommand
{
public:
    ReadConfigCmd(const std::string& owner, UINT16 blockType);

    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 6; }

    UINT16 getBlockType() const { return m_blockType; }

private:
    UINT16 m_blockType;
};

// A firmware or FPGA image: a zero word, the length, then the bytes (not
// owned; they must outlive the command).
class ImageCmd : public ZELCommand
{
public:
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 10u + m_length; }

    UINT32 getLength() const { return m_length; }

protected:
    ImageCmd(UINT16 id, const std::string& owner, UINT32 length, const UINT8* image);

private:
    UINT32 m_length;
    const UINT8* m_image;
};

class FlashFirmwareCmd : public ImageCmd
{
public:
    FlashFirmwareCmd(const std::string& owner, UINT32 length, const UINT8* image);
};

namespace v3 {

class SetOperatingStateCmd : public ZELCommand
{
public:
    SetOperatingStateCmd(const std::string& owner, UINT16 state, UINT32 argument);

    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 10; }

private:
    UINT16 m_state;
    UINT32 m_argument;
};

class SetRS232MsgMaskCmd : public ZELCommand
{
public:
    SetRS232MsgMaskCmd(const std::string& owner, UINT32 mask);

    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 8; }

private:
    UINT32 m_mask;
};

class SetParameterCmd : public ZELCommand
{
public:
    SetParameterCmd(const std::string& owner, UINT16 index, UINT32 value);
    // Index and value taken from a declared parameter, the value converted
    // by its type with the driver's conversions (`driver` must not be null).
    // A type without a conversion gives index 0x00FF and value 0, after an
    // Error trace line.
    SetParameterCmd(const std::string& owner, const Param& param, const ZelUnitConverter* driver);

    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 10; }

    UINT16 getIndex() const { return m_index; }
    UINT32 getValue() const { return m_value; }

private:
    UINT16 m_index;
    UINT32 m_value;
};

class GetParameterCmd : public ZELCommand
{
public:
    GetParameterCmd(const std::string& owner, UINT16 index);

    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 6; }

    UINT16 getIndex() const { return m_index; }

private:
    UINT16 m_index;
};

class GetEraseFlashCmd : public ZELCommand
{
public:
    GetEraseFlashCmd(const std::string& owner, UINT16 argument);

    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 6; }

private:
    UINT16 m_argument;
};

// One half of an NTP time: `id` is CmdZelSetNTPTimestampSec or
// CmdZelSetNTPTimestampFracSec.
class SetNTPTimestampCmd : public ZELCommand
{
public:
    SetNTPTimestampCmd(CommandID id, const std::string& owner, UINT32 value);

    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 10; }

    UINT32 getValue() const { return m_value; }

private:
    UINT32 m_value;
};

class FlashFPGACmd : public ImageCmd
{
public:
    FlashFPGACmd(const std::string& owner, UINT32 length, const UINT8* image);
};

// A recorded message for the scanner to process: its data type, then its body
// as its own writer puts it (the message must outlive the command).
class LoadReplayDataCmd : public ZELCommand
{
public:
    LoadReplayDataCmd(const std::string& owner, const Serializable& message);

    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;

private:
    UINT16 m_messageType;
    const Serializable& m_message;
};

} // namespace v3

// --- replies --------------------------------------------------------------------

class ZELReply : public Reply
{
public:
    // `lastErrorPtr` receives the status words of an error reply; it may be
    // null only for CmdZelGetStatus (anything else is a programming error).
    ZELReply(UINT16 id, const std::string& owner, GetStatusReply* lastErrorPtr);

    // Reads the body the header announces (at most kMaxBodySize bytes): the
    // identifier, then the status words of an error reply or the reply's own
    // fields. A body too short for its layout fails the stream with an Error
    // line and leaves the reply's fields as they were.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    UINT32 getSerializedSize() const override { return 2; }

    // What an error reply stands for: the status record's error words through
    // convertFirmwareError, never OKZ_SUCCESS (words that report nothing give
    // OKZ_FW_COMMAND_FAILURE); OKZ_FW_UNKNOWN without a status record. A reply
    // that is no error reply holds no error.
    Error getLastError() const override;

    // The longest reply body taken: a ReadConfig reply with the largest block.
    static constexpr UINT32 kMaxBodySize = 6u + 0xFFFEu;

protected:
    // The fields of a success reply behind the identifier. Reads past the end
    // of `in` throw; false means the body was refused (already traced).
    virtual bool readSuccessBody(BodyReader& in);

    GetStatusReply* m_lastErrorPtr;
};

// A reply without fields of its own.
template <CommandID id>
class ZELReplyEmpty : public ZELReply
{
public:
    ZELReplyEmpty(const std::string& owner, GetStatusReply* status) : ZELReply(id, owner, status) {}
};

using SetModeReply = ZELReplyEmpty<CmdZelSetMode>;
using SetConfigReply = ZELReplyEmpty<CmdZelSetConfig>;
using SaveConfigReply = ZELReplyEmpty<CmdZelSaveConfig>;
using FlashFirmwareReply = ZELReplyEmpty<CmdZelFlashFirmware>;
using LoadReplayDataReply = ZELReplyEmpty<CmdZelLoadReplayData>;
using SetOperatingStateReply = ZELReplyEmpty<CmdZelSetOperatingState>;
using SetRS232MsgMaskReply = ZELReplyEmpty<CmdZelSetRS232MsgMask>;
using SetParameterReply = ZELReplyEmpty<CmdZelSetParameter>;
using SetNTPTimestampSecReply = ZELReplyEmpty<CmdZelSetNTPTimestampSec>;
using SetNTPTimestampFracSecReply = ZELReplyEmpty<CmdZelSetNTPTimestampFracSec>;
using FlashFPGAReply = ZELReplyEmpty<CmdZelFlashFPGA>;

// The scanner's status record of 15 words; 0xFFFF in a word: not received.
class GetStatusReply : public ZELReply
{
public:
    static constexpr std::size_t kNumWords = 15;
    // Word positions (0-based) in wire order.
    enum Word {
        WordFirmwareVersion = 0,
        WordFPGAVersion = 1,
        WordScannerStatus = 2,
        WordFPGAError = 3,
        WordDSPError = 4,
        WordTemperature = 5,
        WordSerialNumber = 6, // three words
        WordFPGADate = 9,     // three words
        WordFirmwareDate = 12 // three words
    };

    explicit GetStatusReply(const std::string& owner);
    GetStatusReply(const GetStatusReply& other);
    // Copies the 15 words and nothing else.
    GetStatusReply& operator=(const GetStatusReply& other);

    using ZELReply::read;
    // Sets the identifier to `id` and reads the 15 words from the stream; a
    // short stream fails it and changes no word.
    std::istream& read(std::istream& is, UINT16 id);
    // The same from a bounded body; throws TruncatedDataException, changing
    // nothing, when fewer than 30 bytes are left.
    void readWords(BodyReader& in, UINT16 id);

    UINT32 getSerializedSize() const override { return 2u + 2u * kNumWords; }

    // Words 3 to 6 (scanner status, FPGA and DSP word, temperature) become
    // 0xFFFF; with `all` every word. The identifier becomes CmdZelGetStatus.
    void clear(bool all);

    UINT16 getWord(std::size_t index) const { return m_words[index]; }
    void setWord(std::size_t index, UINT16 value) { m_words[index] = value; }

    UINT16 getFirmwareVersionAsInt() const { return m_words[WordFirmwareVersion]; }
    UINT16 getFPGAVersionAsInt() const { return m_words[WordFPGAVersion]; }
    bool hasFirmwareVersion() const { return isValidVersion(getFirmwareVersionAsInt()); }
    bool hasFPGAVersion() const { return isValidVersion(getFPGAVersionAsInt()); }
    std::string getFirmwareVersion() const;
    std::string getFPGAVersion() const;
    UINT16 getScannerStatus() const { return m_words[WordScannerStatus]; }
    void setScannerStatus(UINT16 status) { m_words[WordScannerStatus] = status; }
    UINT16 getFPGAError() const { return m_words[WordFPGAError]; }
    UINT16 getDSPError() const { return m_words[WordDSPError]; }
    UINT16 getTemperature() const { return m_words[WordTemperature]; }
    std::string getSerialNumber() const;

    // Neither 0 nor 0xFFFF.
    static bool isValidVersion(UINT16 version);
    // "<unknown>" for an invalid version, else the version and the date
    // words (three) as "0.2.05 2009-03-12 14:30".
    static std::string version2string(UINT16 version, const UINT16* date);

protected:
    bool readSuccessBody(BodyReader& in) override;

private:
    UINT16 m_words[kNumWords];
};

// One configuration block from the scanner; the block is read in place and
// must outlive the reply.
class ReadConfigReply : public ZELReply
{
public:
    ReadConfigReply(const std::string& owner, GetStatusReply* status, ConfigBase& block);

    // The block type in the body tells a late reply for another block.
    bool identifiesItself() const override { return true; }

    // 0xFFFF until a reply was read.
    UINT16 getReceivedType() const { return m_receivedType; }
    // In 16-bit words.
    UINT16 getReceivedLength() const { return m_receivedLength; }

protected:
    bool readSuccessBody(BodyReader& in) override;

private:
    UINT16 m_receivedType = 0xFFFF;
    UINT16 m_receivedLength = 0xFFFF;
    ConfigBase& m_block;
};

namespace v3 {

class GetParameterReply : public ZELReply
{
public:
    GetParameterReply(const std::string& owner, GetStatusReply* status);

    UINT32 getSerializedSize() const override { return 8; }

    UINT16 getIndex() const { return m_index; }
    UINT32 getValue() const { return m_value; }

    // Converts the received value by the parameter's type into its text form
    // and hands it to the parameter; false (parameter untouched) when the type
    // has no conversion or needs a driver and `driver` is null. The result
    // does not tell whether the parameter accepted the text.
    bool get(Param& param, const ZelUnitConverter* driver) const;

protected:
    bool readSuccessBody(BodyReader& in) override;

private:
    UINT16 m_index = 0xFFFF;
    UINT32 m_value = 0xFFFFFFFF;
};

} // namespace v3

} // namespace zel
} // namespace vard::research
