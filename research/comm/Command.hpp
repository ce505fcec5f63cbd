// The two message types of the system's own command protocol besides data: a
// command (0x2010) sent by a client and a reply (0x2020) sent back, and the
// table of command identifiers shared by the manager, the multi-layer scanner
// and the network scan. Bodies are big-endian: the identifier, then the
// payload of the class.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/runtime/Error.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <string>

namespace vard::research {

#define VARD_COMMAND_IDS(X)                         \
    X(0x0000, CmdZelReset)                          \
    X(0x0001, CmdManagerRun)                        \
    X(0x0002, CmdManagerStop)                       \
    X(0x0003, CmdManagerGetConfig)                  \
    X(0x0004, CmdManagerSetConfig)                  \
    X(0x0005, CmdManagerSetFilter)                  \
    X(0x0006, CmdManagerSetConfigValues)            \
    X(0x0007, CmdManagerGetConfigValues)            \
    X(0x0008, CmdManagerGetConfigInfos)             \
    X(0x0009, CmdManagerSetAndSaveConfigValues)     \
    X(0x000A, CmdManagerGetFileConfig)              \
    X(0x000B, CmdManagerGetSystemState)             \
    X(0x000C, CmdManagerGetSerializableInfo)        \
    X(0x0100, CmdZelGetStatus)                      \
    X(0x0200, CmdZelSetMode)                        \
    X(0x0300, CmdZelSetConfig)                      \
    X(0x0400, CmdZelSaveConfig)                     \
    X(0x0500, CmdZelReadConfig)                     \
    X(0x0600, CmdZelFlashFirmware)                  \
    X(0x0800, CmdZelLoadReplayData)                 \
    X(0x0A00, CmdZelSetOperatingState)              \
    X(0x0F00, CmdZelSetRS232MsgMask)                \
    X(0x1000, CmdZelSetParameter)                   \
    X(0x1100, CmdZelGetParameter)                   \
    X(0x1A00, CmdZelResetDefaultParameters)         \
    X(0x2000, CmdZelStartMeasure)                   \
    X(0x2100, CmdZelStopMeasure)                    \
    X(0x3000, CmdZelSetNTPTimestampSec)             \
    X(0x3100, CmdZelSetNTPTimestampFracSec)         \
    X(0x4000, CmdZelFlashFPGA)                      \
    X(0x4100, CmdZelEraseFlash)                     \
    X(0xF000, CmdNetscanGeneral)                    \
    X(0xF010, CmdNetscan)                           \
    X(0xF011, CmdNetscanSetIP)

enum CommandID : UINT16 {
#define VARD_COMMAND_ID_ENUM(value, name) name = value,
    VARD_COMMAND_IDS(VARD_COMMAND_ID_ENUM)
#undef VARD_COMMAND_ID_ENUM
};

// Bit 15 of a reply's identifier marks an error reply.
inline constexpr UINT16 kErrorReplyFlag = 0x8000;

// The identifier's name; a value outside the table is a programming error.
std::string commandIDToString(CommandID id);
// Whether the value is in the table.
bool isCommandID(UINT16 value);

namespace detail {
// "0x" and the four upper-case digits of the identifier with its two bytes
// swapped, as the reply traces print identifiers.
std::string swappedHex(UINT16 id);
} // namespace detail

class CommandReplyBase : public Serializable
{
public:
    CommandReplyBase(UINT16 id, const std::string& name, const std::string& owner);

    UINT16 getID() const { return m_id; }
    const std::string& getName() const { return m_name; }
    const std::string& getOwner() const { return m_owner; }

protected:
    UINT16 m_id;
    std::string m_name;
    // Who sends or receives it; named in trace lines.
    std::string m_owner;
};

class Command : public CommandReplyBase
{
public:
    Command(UINT16 id, const std::string& name, const std::string& owner);

    // Commands are never read through this base (assertion).
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // The identifier.
    std::ostream& write(std::ostream& os) const override;
    DataType getDataType() const override { return DataTypeCommand; }
};

class Reply : public CommandReplyBase
{
public:
    // `id` is the identifier the reply expects.
    Reply(UINT16 id, const std::string& name, const std::string& owner);

    // Reads the identifier and checks it against the expected one (bits 0 to
    // 14); a mismatch fails the stream with an Error line and leaves the
    // identifier received in the reply. An error reply is a successful read.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // Replies are written by derived classes only (assertion).
    std::ostream& write(std::ostream& os) const override;
    DataType getDataType() const override { return DataTypeReply; }

    virtual Error getLastError() const = 0;

    // Whether the reply can tell its own body from a late reply to an
    // earlier command of the same identifier (a block reply names its block
    // type). Such a reply reads whatever comes while it waits, and refuses a
    // body that is not its own, instead of having the connection discard the
    // next reply of that identifier after a time-out.
    virtual bool identifiesItself() const { return false; }

    bool isErrorReply() const { return (m_id & kErrorReplyFlag) != 0; }
    // Makes the object usable to read the reply of another command.
    void setID(UINT16 id) { m_id = id; }
};

} // namespace vard::research
