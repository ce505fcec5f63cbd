/*
 * Checks, without a device, which bytes the ZEL commands write and how the replies are read back.
 * Commands are serialised into a string stream and compared as hex; replies are read from hex
 * bodies behind a header whose announced size can be made to disagree with the body. Replies share
 * a GetStatusReply: an error reply brings the scanner's status words along, and these decide the
 * error code and the trace lines. Parameter values pass through a small unit converter that takes
 * the place of a driver.
 */
#include "research/zel/UmboZELCommands.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/config/ParamBaudRate.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamEndPoint.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/zel/UmboZelEgoMotion.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"
#include "support/ZelTestBlocks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Given to every command and reply; the error replies below must show it in their trace line.
const std::string kZelOwner = "UmboZEL3 test";

// 11520 ticks per rotation, centimetres.
class ZelTestConverter : public ZelUnitConverter
{
public:
    // Rounds as a signed number first and only then becomes unsigned, so negative lengths keep
    // their two's complement: -1.5 m is -150, or 0xFF6A.
    UINT16 meter2Int(float metres) const override { return static_cast<UINT16>(round<INT16>(metres * 100.0f)); }
    float int2Meter(INT16 centimetres) const override { return static_cast<float>(centimetres) * 0.01f; }
    INT16 radian2Int(float angle, INT16 offsetTicks) const override
    {
        // The offset is added in ticks after rounding. int2Radian also adds its offset, so the way
        // back takes it with the opposite sign: angle 0 with offset 10 gives 10 ticks, and 10
        // ticks with offset -10 give 0 again.
        return static_cast<INT16>(round<INT16>(angle * 11520.0f / (2.0f * PI)) + offsetTicks);
    }
    float int2Radian(INT16 ticks, INT16 offsetTicks) const override
    {
        return static_cast<float>(ticks + offsetTicks) * 2.0f * PI / 11520.0f;
    }
};

// Also compares the number of bytes written with getSerializedSize, so every command in the table
// below is checked for agreement between the two.
std::string commandHex(const ZELCommand& cmd)
{
    std::ostringstream os;
    cmd.write(os);
    EXPECT_EQ(os.str().size(), cmd.getSerializedSize()) << cmd.getName();
    return toHex(os.str());
}

// Reads a reply body through a header announcing `announced` bytes (default:
// the body's size).
bool readReplyBody(Reply& reply, const std::string& hexBody, long announced = -1)
{
    const std::vector<std::uint8_t> body = fromHex(hexBody);
    std::istringstream is(std::string(body.begin(), body.end()));
    const UmboDataHeader header(0, static_cast<UINT32>(announced < 0 ? body.size() : announced), 0,
                                DataTypeReply);
    reply.read(is, header);
    // Reading reports failure through the stream state. fail() ignores a mere end of file, so a
    // reply that uses up its body exactly still counts as read.
    return !is.fail();
}

// 30 status bytes: firmware version, FPGA and DSP word, the rest 0.
std::string statusHex(UINT16 firmware, UINT16 fpga, UINT16 dsp)
{
    testsupport::ByteBuilder b;
    // Five little-endian words, 10 bytes, and 20 zero bytes make up the 30. The two fixed words
    // are the FPGA version 0x8006 and the scanner status 3; the error words follow them.
    b.putLE(firmware).putLE(UINT16(0x8006)).putLE(UINT16(3)).putLE(fpga).putLE(dsp);
    b.fill(20, 0);
    return toHex(b.get());
}

} // namespace

// Fixes the serialised form of each command. Fields are little-endian, so the parameter value
// 12002 = 0x2EE2 ends up as E2 2E 00 00, and each command starts with its number followed by a
// zero word.
TEST(UmboZELCommandsTest, EveryCommandWritesItsGoldenBytes)
{
    // 13 words are 26 bytes, with the 8 header bytes 34 in all. The expected bytes give this
    // length in words, 34 / 2 = 17 = 0x0011. Counting up from 1 makes a lost or swapped word
    // visible.
    testsupport::ZelWordBlock block34(0x0020, 2, 13); // 8 + 26 bytes
    for (std::size_t i = 0; i < block34.words.size(); ++i) {
        block34.words[i] = static_cast<UINT16>(i + 1);
    }
    // These arrays, the block and the ego motion are captured by reference in the table, so they
    // must be declared before it and live as long as it does.
    const UINT8 firmware[] = {0xAA, 0xBB, 0xCC};
    const UINT8 fpga[] = {0x0D, 0x0A};
    const UmboZelEgoMotion egoMotion;

    struct Row {
        // A factory instead of a finished command, which lets one table hold commands of different
        // classes with different constructor arguments.
        std::function<std::unique_ptr<ZELCommand>()> make;
        const char* name;
        const char* bytes;
    };
    const Row table[] = {
        {[] { return std::make_unique<ResetCmd>(kZelOwner); }, "CmdZelReset", "00 00 00 00"},
        {[] { return std::make_unique<GetStatusCmd>(kZelOwner); }, "CmdZelGetStatus", "01 00 00 00"},
        {[] { return std::make_unique<SetModeCmd>(kZelOwner, 0x0123, 0xFEDC, 0x0C80, 0x0303, 0x8010); },
         "CmdZelSetMode", "02 00 00 00 23 01 DC FE 80 0C 03 03 10 80"},
        {[&] { return std::make_unique<SetConfigCmd>(kZelOwner, block34); }, "CmdZelSetConfig",
         "03 00 00 00 20 00 11 00 FF FF FF FF 20 00 02 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 "
         "0A 00 0B 00 0C 00 0D 00"},
        {[] { return std::make_unique<SaveConfigCmd>(kZelOwner); }, "CmdZelSaveConfig", "04 00 00 00"},
        {[] { return std::make_unique<ReadConfigCmd>(kZelOwner, 0x0040); }, "CmdZelReadConfig",
         "05 00 00 00 40 00"},
        {[&] { return std::make_unique<FlashFirmwareCmd>(kZelOwner, 3, firmware); }, "CmdZelFlashFirmware",
         "06 00 00 00 00 00 03 00 00 00 AA BB CC"},
        {[&] { return std::make_unique<v3::LoadReplayDataCmd>(kZelOwner, egoMotion); }, "CmdZelLoadReplayData",
         "08 00 00 00 50 28 01 00 00 00 00 00 00 00 00 00"},
        {[] { return std::make_unique<v3::SetOperatingStateCmd>(kZelOwner, 2, 0x12345678); },
         "CmdZelSetOperatingState", "0A 00 00 00 02 00 78 56 34 12"},
        {[] { return std::make_unique<v3::SetRS232MsgMaskCmd>(kZelOwner, 0x0000000F); }, "CmdZelSetRS232MsgMask",
         "0F 00 00 00 0F 00 00 00"},
        {[] { return std::make_unique<v3::SetParameterCmd>(kZelOwner, 0x1001, 12002); }, "CmdZelSetParameter",
         "10 00 00 00 01 10 E2 2E 00 00"},
        {[] { return std::make_unique<v3::GetParameterCmd>(kZelOwner, 0x1001); }, "CmdZelGetParameter",
         "11 00 00 00 01 10"},
        {[] { return std::make_unique<ZELCommand>(CmdZelResetDefaultParameters, kZelOwner); },
         "CmdZelResetDefaultParameters", "1A 00 00 00"},
        {[] { return std::make_unique<ZELCommand>(CmdZelStartMeasure, kZelOwner); }, "CmdZelStartMeasure",
         "20 00 00 00"},
        {[] { return std::make_unique<ZELCommand>(CmdZelStopMeasure, kZelOwner); }, "CmdZelStopMeasure",
         "21 00 00 00"},
        {[] { return std::make_unique<v3::SetNTPTimestampCmd>(CmdZelSetNTPTimestampSec, kZelOwner, 0xE1234567); },
         "CmdZelSetNTPTimestampSec", "30 00 00 00 00 00 67 45 23 E1"},
        {[] {
             // Both timestamp commands have the same layout, a zero word and then 32 bits
             // little-endian; the command number 0x30 or 0x31 tells them apart.
             return std::make_unique<v3::SetNTPTimestampCmd>(CmdZelSetNTPTimestampFracSec, kZelOwner, 0x80000000);
         },
         "CmdZelSetNTPTimestampFracSec", "31 00 00 00 00 00 00 00 00 80"},
        {[&] { return std::make_unique<v3::FlashFPGACmd>(kZelOwner, 2, fpga); }, "CmdZelFlashFPGA",
         "40 00 00 00 00 00 02 00 00 00 0D 0A"},
        {[] { return std::make_unique<v3::GetEraseFlashCmd>(kZelOwner, 3); }, "CmdZelEraseFlash",
         "41 00 00 00 03 00"},
    };
    // Makes a dropped or added row a conscious change; the loop alone would pass with fewer
    // commands.
    EXPECT_EQ(std::size(table), 19u);
    for (const Row& row : table) {
        const std::unique_ptr<ZELCommand> cmd = row.make();
        EXPECT_EQ(cmd->getName(), row.name);
        EXPECT_EQ(cmd->getOwner(), kZelOwner);
        EXPECT_EQ(cmd->getDataType(), DataTypeCommand);
        EXPECT_EQ(cmd->getVersion(), 0);
        EXPECT_EQ(commandHex(*cmd), row.bytes) << row.name;
    }
    const SetConfigCmd setConfig(kZelOwner, block34);
    // The first 8 bytes are the 4-byte command header, the block type and the length word; the 34
    // bytes of the block follow.
    EXPECT_EQ(setConfig.getSerializedSize(), 8u + 34u);
}

// One row for each parameter type that can be sent, showing how its value becomes the 32-bit word
// of SetParameter, then one type that has no such form.
TEST(UmboZELCommandsTest, ParameterValuesByType)
{
    const ZelTestConverter driver;
    bool flag = true;
    // Exactly -16 ticks, so rounding in the converter cannot blur the expected word.
    float angle = -16.0f * 2.0f * PI / 11520.0f;
    float length = 1.25f;
    float frequency = 12.5f;
    float voltage = -1.5f;
    float plain = 1.0f;
    unsigned int baud = 500000;
    INT16 i16 = -2;
    UINT8 u8 = 200;
    boost::asio::ip::tcp::endpoint endPoint(boost::asio::ip::make_address_v4("192.168.0.1"), 12002);
    std::string text = "x";

    // A parameter works on the variable it is given, which therefore has to be declared first and
    // outlive it.
    ParamBool pBool(flag);
    ParamFloatT<Param::Angle, units::AngleUnitMap> pAngle(angle);
    ParamFloatT<Param::Length, units::LengthUnitMap> pLength(length);
    ParamFloatT<Param::Frequency, units::FrequencyUnitMap> pFrequency(frequency);
    ParamFloatT<Param::Voltage, units::VoltageUnitMap> pVoltage(voltage);
    ParamFloat pFloat(plain);
    ParamBaudRate pBaud(baud);
    ParamInteger<short, Param::IntegerINT16> pI16(i16);
    ParamInteger<unsigned char, Param::IntegerUINT8> pU8(u8);
    ParamEndPoint pEndPoint(endPoint);
    ParamString pString(text);

    // Negative values are extended to 32 bits: -16 ticks become 0xFFFFFFF0, and -1.5 V, sent in
    // hundredths as -150, becomes 0xFFFFFF6A. The unsigned 200 stays 200. 12.5 Hz times 256 is
    // 3200, 500000 baud go out as 500, a plain float as its IEEE bits (1.0f is 0x3F800000), and an
    // end point as its address without the port.
    const struct {
        Param* param;
        UINT32 value;
    } table[] = {
        {&pBool, 1u},         {&pAngle, 0xFFFFFFF0u}, {&pLength, 125u},     {&pFrequency, 3200u},
        {&pVoltage, 0xFFFFFF6Au}, {&pFloat, 0x3F800000u}, {&pBaud, 500u}, {&pI16, 0xFFFFFFFEu},
        {&pU8, 200u},         {&pEndPoint, 0xC0A80001u},
    };
    for (const auto& row : table) {
        // The command takes its index from the parameter; a number used nowhere else in the table
        // shows that it is passed on unchanged.
        row.param->setIdx(0x1234);
        const v3::SetParameterCmd cmd(kZelOwner, *row.param, &driver);
        EXPECT_EQ(cmd.getIndex(), 0x1234) << row.param->getType();
        EXPECT_EQ(cmd.getValue(), row.value) << row.param->getType();
    }

    testsupport::TraceCapture trace;
    pString.setIdx(0x1234);
    // A type without a raw form does not throw. The command is still built, but with index 0x00FF
    // and value 0 instead of the parameter's own index, and the error is traced.
    const v3::SetParameterCmd unknown(kZelOwner, pString, &driver);
    EXPECT_EQ(unknown.getIndex(), 0x00FF);
    EXPECT_EQ(unknown.getValue(), 0u);
    EXPECT_TRUE(trace.contains("Error\tUnknown Param type: 2")) << trace.text();
}

// The way back from raw words to variables. get returns false and leaves the variable alone when
// it cannot convert.
TEST(UmboZELCommandsTest, GetParameterRepliesIntoParameters)
{
    const ZelTestConverter driver;
    GetStatusReply status(kZelOwner);

    // The worked example's reply.
    v3::GetParameterReply reply(kZelOwner, &status);
    // Until a reply has been read, both fields have all bits set, so an unread reply cannot be
    // mistaken for one with index or value 0.
    EXPECT_EQ(reply.getIndex(), 0xFFFF);
    EXPECT_EQ(reply.getValue(), 0xFFFFFFFFu);
    // The body repeats the command number 0x11, then holds the index 0x1001 and the 32-bit value
    // 0x00002EE2 = 12002, all little-endian.
    ASSERT_TRUE(readReplyBody(reply, "11 00 01 10 E2 2E 00 00"));
    EXPECT_EQ(reply.getIndex(), 0x1001);
    EXPECT_EQ(reply.getValue(), 12002u);

    UINT8 u8 = 0;
    ParamInteger<unsigned char, Param::IntegerUINT8> pU8(u8);
    v3::GetParameterReply r200(kZelOwner, &status);
    // 0xC8 = 200 is above 127, so reading it as a signed byte would give -56.
    ASSERT_TRUE(readReplyBody(r200, "11 00 01 10 C8 00 00 00"));
    EXPECT_TRUE(r200.get(pU8, &driver));
    EXPECT_EQ(u8, 200);

    bool flag = false;
    ParamBool pBool(flag);
    v3::GetParameterReply r2(kZelOwner, &status);
    // Sent as 2 and not 1, to show that a value other than 1 reads as true as well.
    ASSERT_TRUE(readReplyBody(r2, "11 00 01 10 02 00 00 00"));
    EXPECT_TRUE(r2.get(pBool, &driver));
    EXPECT_TRUE(flag);

    // -16 ticks and -150 cm, back through the driver.
    float angle = 0.0f;
    ParamFloatT<Param::Angle, units::AngleUnitMap> pAngle(angle);
    v3::GetParameterReply rAngle(kZelOwner, &status);
    // The upper half of the value is 0 here, while SetParameter sends negative numbers extended to
    // 32 bits. The sign must therefore come from the low word alone: 0xFFF0 is -16, not 65520.
    ASSERT_TRUE(readReplyBody(rAngle, "11 00 01 10 F0 FF 00 00"));
    // Without a converter an angle cannot be worked out from ticks, so the call fails and the
    // variable keeps its 0.
    EXPECT_FALSE(rAngle.get(pAngle, nullptr));
    EXPECT_EQ(angle, 0.0f);
    EXPECT_TRUE(rAngle.get(pAngle, &driver));
    EXPECT_NEAR(angle, -16.0f * 2.0f * PI / 11520.0f, 1e-5);

    float length = 0.0f;
    ParamFloatT<Param::Length, units::LengthUnitMap> pLength(length);
    v3::GetParameterReply rLength(kZelOwner, &status);
    ASSERT_TRUE(readReplyBody(rLength, "11 00 01 10 6A FF 00 00"));
    EXPECT_TRUE(rLength.get(pLength, &driver));
    EXPECT_NEAR(length, -1.5f, 1e-6);

    testsupport::TraceCapture trace;
    std::string text;
    ParamString pString(text);
    EXPECT_FALSE(r2.get(pString, &driver));
    EXPECT_TRUE(trace.contains("Error\tParameter type 2 not available in ZEL configuration data")) << trace.text();

    // Too short for index and value: failed, fields unchanged.
    v3::GetParameterReply shortReply(kZelOwner, &status);
    // The two index bytes are present, but the value is cut short. The index stays at 0xFFFF too:
    // a reply that fails takes over nothing of what it did read.
    EXPECT_FALSE(readReplyBody(shortReply, "11 00 01 10 E2 2E"));
    EXPECT_EQ(shortReply.getIndex(), 0xFFFF);
}

// An error reply that is complete reads without a stream error, so the stream alone does not tell
// that the command was refused. Callers have to look at isErrorReply or getLastError.
TEST(UmboZELCommandsTest, ErrorRepliesAreNeverSuccess)
{
    struct Row {
        UINT16 firmware;
        UINT16 fpga;
        UINT16 dsp;
        ErrorCode code;
        // Every text listed must appear in the trace. Rows with an empty list check only the code
        // and the line that reports the error reply.
        std::vector<std::string> traces;
    };
    // 0xE001 is 57345 in the trace. When both words report an error, both are traced but the DSP
    // word decides the code, as in the second row. Words that yield no error of their own, here a
    // warning, 0xFFFF, or those of firmware 0x3030, fall back to OKZ_FW_COMMAND_FAILURE.
    const Row table[] = {
        // The scanner's own error words.
        {0x0205, 0, 7, OKZ_FW_COMMAND_FAILURE, {"Error\tCmdZelSetMode: DSP error #7: SETMODE_FAILED"}},
        {0x0205, 0xE001, 3, OKZ_FW_UNKNOWN_COMMAND,
         {"Error\tCmdZelSetMode: FPGA error #57345: MOTOR_BLOCKED", "Error\tCmdZelSetMode: DSP error #3: UNKNOWN_COMMAND"}},
        {0x0205, 0xE004, 0, OKZ_FW_BUFFER_OVERFLOW, {"FPGA error #57348: SCAN_BUFFER_OVERFLOW"}},
        {0x0205, 0, 39, OKZ_FW_UNKNOWN, {"DSP error #39: <unknown>"}},
        // Words that report no error: the refused command still fails.
        {0x0205, 0xA001, 0, OKZ_FW_COMMAND_FAILURE, {"Warning\tCmdZelSetMode: FPGA warning #40961: TEMPERATURE_GT_P80_DEG_C"}},
        {0x0205, 0xFFFF, 0xFFFF, OKZ_FW_COMMAND_FAILURE, {}},
        {0x3030, 0xE001, 7, OKZ_FW_COMMAND_FAILURE, {}},
    };
    for (const Row& row : table) {
        testsupport::TraceCapture trace;
        GetStatusReply status(kZelOwner);
        SetModeReply reply(kZelOwner, &status);
        // An error reply has the command number with bit 0x80 set: 0x02 becomes 0x82, and the
        // trace shows the two bytes in their order as 0x8200. Its status words land in the status
        // object handed to the reply.
        EXPECT_TRUE(readReplyBody(reply, "82 00 " + statusHex(row.firmware, row.fpga, row.dsp)));
        EXPECT_TRUE(reply.isErrorReply());
        EXPECT_EQ(status.getFirmwareVersionAsInt(), row.firmware);
        EXPECT_EQ(status.getDSPError(), row.dsp);
        EXPECT_EQ(reply.getLastError().code(), row.code) << row.dsp;
        EXPECT_TRUE(trace.contains("Error\t" + kZelOwner + " received an error reply (ID 0x8200)")) << trace.text();
        for (const std::string& line : row.traces) {
            EXPECT_TRUE(trace.contains(line)) << line << "\n" << trace.text();
        }
    }
}

// Calls the conversion directly, without a refused command around it. Here words that report no
// error give OKZ_SUCCESS, where the test above expects OKZ_FW_COMMAND_FAILURE for the same words.
TEST(UmboZELCommandsTest, FirmwareErrorConversionAsSpecified)
{
    // The rows 0x0FFF and 0x1000 lie on both sides of a firmware limit: below it the error words
    // are interpreted, at 0x1000 the same kind of words are ignored and leave no trace line.
    // 0xE999 has no known meaning and gives OKZ_FW_UNKNOWN.
    const struct {
        UINT16 firmware;
        UINT16 fpga;
        UINT16 dsp;
        ErrorCode code;
        std::size_t errorLines;
        std::size_t warningLines;
    } table[] = {
        {0x0205, 0xA001, 0, OKZ_SUCCESS, 0, 1},
        {0x0205, 0xE001, 3, OKZ_FW_UNKNOWN_COMMAND, 2, 0},
        {0x0205, 0, 39, OKZ_FW_UNKNOWN, 1, 0},
        {0x0205, 0xFFFF, 0xFFFF, OKZ_SUCCESS, 0, 0},
        {0x0205, 0xE999, 0, OKZ_FW_UNKNOWN, 1, 0},
        {0x0FFF, 0, 19, OKZ_FW_CONFIG_CHECKSUM, 1, 0},
        {0x1000, 0xE001, 3, OKZ_SUCCESS, 0, 0},
        {0x3030, 0, 7, OKZ_SUCCESS, 0, 0},
    };
    for (const auto& row : table) {
        testsupport::TraceCapture trace;
        GetStatusReply status(kZelOwner);
        // Sets the words directly instead of reading a reply, so the conversion is tested apart
        // from the parsing.
        status.setWord(GetStatusReply::WordFirmwareVersion, row.firmware);
        status.setWord(GetStatusReply::WordFPGAError, row.fpga);
        status.setWord(GetStatusReply::WordDSPError, row.dsp);
        EXPECT_EQ(convertFirmwareError(status, "dev").code(), row.code) << row.fpga << " " << row.dsp;
        std::size_t errors = 0;
        std::size_t warnings = 0;
        for (const std::string& line : trace.lines()) {
            // rfind with position 0 matches only at the start of the line, so a severity named
            // inside a message does not count; the comparison adds 0 or 1.
            errors += line.rfind("Error\t", 0) == 0;
            warnings += line.rfind("Warning\t", 0) == 0;
        }
        EXPECT_EQ(errors, row.errorLines) << trace.text();
        EXPECT_EQ(warnings, row.warningLines) << trace.text();
    }
}

// Each body is wrong in one way, and the reply must fail the stream and say why. The trace text
// matters, since a false return alone could come from a different check.
TEST(UmboZELCommandsTest, RepliesThatDoNotFitFail)
{
    GetStatusReply status(kZelOwner);
    // A known firmware version from the start, so the shared status does not begin as entirely
    // unset.
    status.setWord(GetStatusReply::WordFirmwareVersion, 0x0205);
    const struct {
        std::function<std::unique_ptr<Reply>()> make;
        const char* body;
        // -1 announces the true size. 40 with a two-byte body stands for a reply that is cut off;
        // 0x7FFFFFFF is refused for exceeding the upper limit, with a trace of its own.
        long announced;
        const char* trace;
    } table[] = {
        // Another command's reply.
        {[&] { return std::make_unique<SetModeReply>(kZelOwner, &status); }, "03 00", -1,
         "received an invalid reply ID 0x0003 (expected ID 0x0002)"},
        // No identifier at all.
        {[&] { return std::make_unique<SetModeReply>(kZelOwner, &status); }, "02", -1, "cannot read reply ID"},
        // A GetStatus of 20 bytes.
        {[] { return std::make_unique<GetStatusReply>(kZelOwner); },
         "01 00 05 02 06 80 03 00 00 00 00 00 00 00 00 00 00 00 00 00", -1, "does not hold its fields"},
        // An error reply without its status words.
        {[&] { return std::make_unique<SetModeReply>(kZelOwner, &status); }, "82 00 07 00", -1,
         "does not hold its fields"},
        // An error reply to GetStatus.
        {[] { return std::make_unique<GetStatusReply>(kZelOwner); }, "81 00", -1, "received an error reply (ID 0x8100)"},
        // The header announces more than the stream holds.
        {[&] { return std::make_unique<SetModeReply>(kZelOwner, &status); }, "02 00", 40, "lost the end of the reply"},
        // More than any reply can hold.
        {[&] { return std::make_unique<SetModeReply>(kZelOwner, &status); }, "02 00", 0x7FFFFFFF,
         "more than the 65540 bytes"},
    };
    for (const auto& row : table) {
        testsupport::TraceCapture trace;
        const std::unique_ptr<Reply> reply = row.make();
        EXPECT_FALSE(readReplyBody(*reply, row.body, row.announced)) << row.body;
        EXPECT_TRUE(trace.contains(row.trace)) << row.body << "\n" << trace.text();
    }
    // The short status changed no word.
    GetStatusReply shortStatus(kZelOwner);
    // The body does hold the firmware word 0x0205, but the reply ends before all fields are there,
    // so no word is taken over.
    EXPECT_FALSE(readReplyBody(shortStatus, "01 00 05 02 06 80 03 00"));
    EXPECT_EQ(shortStatus.getFirmwareVersionAsInt(), 0xFFFF);
    // The error reply to GetStatus stands for OKZ_FW_UNKNOWN.
    GetStatusReply errorStatus(kZelOwner);
    // The result is not checked here because the table above already expects this read to fail;
    // only the error code left behind is of interest.
    readReplyBody(errorStatus, "81 00");
    EXPECT_EQ(errorStatus.getLastError().code(), OKZ_FW_UNKNOWN);
    // A success reply holds no error.
    SetModeReply ok(kZelOwner, &status);
    EXPECT_TRUE(readReplyBody(ok, "02 00"));
    EXPECT_FALSE(ok.isErrorReply());
    EXPECT_EQ(ok.getLastError().code(), OKZ_SUCCESS);
}

// Follows one full status reply from its bytes to the texts shown, then the special forms of
// version and serial number, and finally what clear keeps.
TEST(UmboZELCommandsTest, StatusWordsAndTexts)
{
    GetStatusReply status(kZelOwner);
    EXPECT_EQ(status.getFirmwareVersion(), "<unknown>");
    EXPECT_EQ(status.getSerialNumber(), "<not set>");
    // fw 0x0205 dated 2009-03-12 14:30, FPGA 0x8006 dated 2010-11-05 09:07,
    // serial 0x1234 / 0x0042 / 0x0100.
    ASSERT_TRUE(readReplyBody(status, "01 00 05 02 06 80 03 00 00 00 00 00 F4 01 34 12 42 00 00 01 "
                                      "10 20 05 11 07 09 09 20 12 03 30 14"));
    EXPECT_EQ(status.getFirmwareVersionAsInt(), 0x0205);
    // Versions and dates are read as hex digits, not as numbers: 0x0205 gives 0.2.05, and the date
    // word 0x0312 gives 03-12.
    EXPECT_EQ(status.getFirmwareVersion(), "0.2.05 2009-03-12 14:30");
    EXPECT_EQ(status.getFPGAVersion(), "8.0.06 2010-11-05 09:07");
    EXPECT_EQ(status.getScannerStatus(), 3);
    EXPECT_EQ(status.getTemperature(), 500);
    // The high byte of the third serial word, here 0x01, is appended as two hex digits to the
    // other two words.
    EXPECT_EQ(status.getSerialNumber(), "1234-004201");
    status.setWord(GetStatusReply::WordSerialNumber + 2, 1);
    // With a third word of 1 the form changes: the second word is now printed as a decimal number
    // of four digits, 0x0042 = 66 as 0066, after a space instead of a dash.
    EXPECT_EQ(status.getSerialNumber(), "1234 0066");
    status.setWord(GetStatusReply::WordSerialNumber, 0xABCD);
    status.setWord(GetStatusReply::WordSerialNumber + 2, 0xEF00);
    EXPECT_EQ(status.getSerialNumber(), "abcd-0042ef");

    EXPECT_FALSE(GetStatusReply::isValidVersion(0));
    EXPECT_FALSE(GetStatusReply::isValidVersion(0xFFFF));
    const UINT16 date[3] = {0x2009, 0x0312, 0x1430};
    // An invalid version hides the date, although the date words themselves are good.
    EXPECT_EQ(GetStatusReply::version2string(0, date), "<unknown>");
    EXPECT_EQ(GetStatusReply::version2string(0x3030, date), "3.0.30 2009-03-12 14:30");

    // clear keeps the versions and dates unless all words go.
    GetStatusReply copy(kZelOwner);
    copy = status;
    // Only the words that change while the scanner runs go back to 0xFFFF, such as status and
    // temperature.
    copy.clear(false);
    EXPECT_EQ(copy.getFirmwareVersionAsInt(), 0x0205);
    EXPECT_EQ(copy.getScannerStatus(), 0xFFFF);
    EXPECT_EQ(copy.getTemperature(), 0xFFFF);
    copy.clear(true);
    EXPECT_EQ(copy.getFirmwareVersionAsInt(), 0xFFFF);
    EXPECT_EQ(copy.getSerialNumber(), "<not set>");
}

TEST(UmboZELCommandsTest, ReadConfigReplyFillsItsBlock)
{
    GetStatusReply status(kZelOwner);
    // Eight payload words plus the 8 header bytes make 24 bytes, which is the length the reply has
    // to announce as 12 words.
    testsupport::ZelWordBlock block(0x0030, 0, 8);

    // Type 0x0030, 8 + 8 words of an APD-offsets block with checksum 0x01EA0031.
    ReadConfigReply reply(kZelOwner, &status, block);
    EXPECT_EQ(reply.getReceivedType(), 0xFFFF);
    // After the ID come the type 0x0030, the length 0x000C, the checksum 31 00 EA 01 = 0x01EA0031,
    // the type again as part of the block, the word 0 and eight zero words.
    ASSERT_TRUE(readReplyBody(reply, "05 00 30 00 0C 00 31 00 EA 01 30 00 00 00 "
                                         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(reply.getReceivedType(), 0x0030);
    EXPECT_EQ(reply.getReceivedLength(), 12);
    // The block counts in bytes where the reply counts in words: 12 * 2 = 24.
    EXPECT_EQ(block.getReceivedLength(), 24);
    EXPECT_EQ(block.getChecksum(), 0x01EA0031u);
    EXPECT_TRUE(block.hasValidChecksum());

    // Another block's type: failed, contents as they were.
    block.words[0] = 7;
    testsupport::TraceCapture trace;
    ReadConfigReply other(kZelOwner, &status, block);
    EXPECT_FALSE(readReplyBody(other, "05 00 20 00 02 00 FF FF FF FF"));
    EXPECT_TRUE(trace.contains("Error\tInvalid reply to ReadConfig command: Type = 0x0020 (expected 0x0030)."))
        << trace.text();
    EXPECT_EQ(block.words[0], 7);

    // A word count beyond the body.
    ReadConfigReply overrun(kZelOwner, &status, block);
    // 0x7FFF words would be 65534 bytes, but only 8 bytes follow the length. The count has to be
    // checked against the body before anything is copied into the block.
    EXPECT_FALSE(readReplyBody(overrun, "05 00 30 00 FF 7F 31 00 EA 01 30 00 00 00"));
    EXPECT_TRUE(trace.contains("count of configuration words too large")) << trace.text();
    EXPECT_EQ(block.words[0], 7);
}
