/*
 * Checks how command identifiers are named, recognised and written, and how trace identifiers are
 * printed. One test runs a table of identifiers through the lookup functions, the next writes a
 * minimal command into a string stream and compares its bytes as hex text, and the last calls the
 * byte-swapping formatter directly. The tests share no state, so their order does not matter.
 */
#include "research/comm/Command.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vard::research;
using testsupport::toHex;

namespace {

// Adds only a size to the abstract base, so what the tests see written comes from Command itself:
// the two bytes of the identifier.
class TestCommand : public Command
{
public:
    TestCommand(UINT16 id) : Command(id, "TestCmd", "Tester") {}
    UINT32 getSerializedSize() const override { return 2; }
};

} // namespace

TEST(CommandTest, EveryIdentifierHasItsName)
{
    const struct {
        UINT16 id;
        const char* name;
    } table[] = {
        {0x0000, "CmdZelReset"}, {0x0001, "CmdManagerRun"}, {0x0002, "CmdManagerStop"},
        {0x0003, "CmdManagerGetConfig"}, {0x0004, "CmdManagerSetConfig"}, {0x0005, "CmdManagerSetFilter"},
        {0x0006, "CmdManagerSetConfigValues"}, {0x0007, "CmdManagerGetConfigValues"},
        {0x0008, "CmdManagerGetConfigInfos"}, {0x0009, "CmdManagerSetAndSaveConfigValues"},
        {0x000A, "CmdManagerGetFileConfig"}, {0x000B, "CmdManagerGetSystemState"},
        {0x000C, "CmdManagerGetSerializableInfo"}, {0x0100, "CmdZelGetStatus"}, {0x0200, "CmdZelSetMode"},
        {0x0300, "CmdZelSetConfig"}, {0x0400, "CmdZelSaveConfig"}, {0x0500, "CmdZelReadConfig"},
        {0x0600, "CmdZelFlashFirmware"}, {0x0800, "CmdZelLoadReplayData"}, {0x0A00, "CmdZelSetOperatingState"},
        {0x0F00, "CmdZelSetRS232MsgMask"}, {0x1000, "CmdZelSetParameter"}, {0x1100, "CmdZelGetParameter"},
        {0x1A00, "CmdZelResetDefaultParameters"}, {0x2000, "CmdZelStartMeasure"}, {0x2100, "CmdZelStopMeasure"},
        {0x3000, "CmdZelSetNTPTimestampSec"}, {0x3100, "CmdZelSetNTPTimestampFracSec"},
        {0x4000, "CmdZelFlashFPGA"}, {0x4100, "CmdZelEraseFlash"}, {0xF000, "CmdNetscanGeneral"},
        {0xF010, "CmdNetscan"}, {0xF011, "CmdNetscanSetIP"},
    };
    // Makes a row added or removed by accident show up, since the loop below would pass with a
    // shorter table too.
    EXPECT_EQ(std::size(table), 34u);
    for (const auto& row : table) {
        EXPECT_TRUE(isCommandID(row.id)) << row.name;
        EXPECT_EQ(commandIDToString(static_cast<CommandID>(row.id)), row.name);
    }
    // Neighbours of the table's values, and the error bit, are not identifiers.
    for (UINT16 v : {0x000D, 0x0700, 0x7FFF, 0x8001, 0xF012}) {
        EXPECT_FALSE(isCommandID(v)) << v;
    }
}

TEST(CommandTest, CommandWritesItsIdentifierBigEndian)
{
    const TestCommand cmd(0x1A00);
    std::ostringstream os;
    cmd.write(os);
    // The two bytes differ, so the order shows: a little-endian write would give "00 1A".
    EXPECT_EQ(toHex(os.str()), "1A 00");
    EXPECT_EQ(cmd.getDataType(), DataTypeCommand);
    EXPECT_EQ(cmd.getName(), "TestCmd");
    EXPECT_EQ(cmd.getOwner(), "Tester");
}

TEST(CommandTest, TraceIdentifiersArePrintedWithTheirBytesSwapped)
{
    EXPECT_EQ(detail::swappedHex(0x0007), "0x0700");
    EXPECT_EQ(detail::swappedHex(0x0100), "0x0001");
    // The high byte 80 and the low byte 0B change places, which gives 0x0B80 with upper-case
    // digits.
    EXPECT_EQ(detail::swappedHex(0x800B), "0x0B80");
}
