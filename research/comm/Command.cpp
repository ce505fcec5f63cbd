/*
 * Names and checks command identifiers and does the shared part of reading and writing commands
 * and replies. A Command writes its identifier and refuses to be read, whereas a Reply reads and
 * checks its identifier and leaves writing to derived classes. The refused directions assert in
 * debug builds and fail the stream otherwise.
 */
#include "research/comm/Command.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <cassert>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace

std::string commandIDToString(CommandID id)
{
    switch (id) {
// Expands the shared identifier table into one case per entry, so a new table entry gets its name
// here without further change.
#define VARD_COMMAND_ID_NAME(value, name) \
    case name: return #name;
        VARD_COMMAND_IDS(VARD_COMMAND_ID_NAME)
#undef VARD_COMMAND_ID_NAME
    }
    assert(false && "commandIDToString: identifier not in the table");
    // Reached in builds without asserts, for a value cast to CommandID that the table does not
    // hold.
    return "(unknown command " + hex(static_cast<UINT16>(id), 4, true) + ")";
}

bool isCommandID(UINT16 value)
{
    switch (value) {
#define VARD_COMMAND_ID_CASE(v, name) case v:
        VARD_COMMAND_IDS(VARD_COMMAND_ID_CASE)
#undef VARD_COMMAND_ID_CASE
        return true;
    default:
        return false;
    }
}

namespace detail {
// Exchanges the two bytes before printing, so 0x1234 is shown with the digits 3412.
std::string swappedHex(UINT16 id)
{
    const UINT16 swapped = static_cast<UINT16>(((id & 0xFFu) << 8) | (id >> 8));
    return hex(swapped, 4, true);
}
} // namespace detail

CommandReplyBase::CommandReplyBase(UINT16 id, const std::string& name, const std::string& owner)
    : m_id(id), m_name(name), m_owner(owner)
{
}

// --- Command ------------------------------------------------------------------

Command::Command(UINT16 id, const std::string& name, const std::string& owner) : CommandReplyBase(id, name, owner) {}

std::istream& Command::read(std::istream& is, const UmboDataHeader&)
{
    assert(false && "Command::read: commands are read by their receiver");
    is.setstate(std::ios::failbit);
    return is;
}

std::ostream& Command::write(std::ostream& os) const
{
    return research::write(os, m_id);
}

// --- Reply --------------------------------------------------------------------

Reply::Reply(UINT16 id, const std::string& name, const std::string& owner) : CommandReplyBase(id, name, owner) {}

std::istream& Reply::read(std::istream& is, const UmboDataHeader& header)
{
    if (is.fail()) {
        return is;
    }
    // Kept apart because m_id is overwritten with the received identifier before the two are
    // compared.
    const UINT16 expected = m_id;
    // A body too short for the identifier: reading it would take bytes of the
    // next message.
    if (header.getSizeOfThisMsg() < sizeof(UINT16)) {
        is.setstate(std::ios::failbit);
    }
    UINT16 received = 0;
    if (!is.fail()) {
        research::read(is, received);
    }
    if (is.fail()) {
        VARD_TRACE(TLError) << m_owner << " cannot read reply ID (expected ID " << detail::swappedHex(expected)
                            << ")" << std::endl;
        return is;
    }
    m_id = received;
    // The error flag is masked out of the comparison, so an error reply to the expected command
    // passes, and m_id keeps the flag as received.
    if ((received & static_cast<UINT16>(~kErrorReplyFlag)) != expected) {
        VARD_TRACE(TLError) << m_owner << " received an invalid reply ID " << detail::swappedHex(received)
                            << " (expected ID " << detail::swappedHex(expected) << ")" << std::endl;
        is.setstate(std::ios::failbit);
    }
    return is;
}

std::ostream& Reply::write(std::ostream& os) const
{
    assert(false && "Reply::write: replies are written by their derived classes");
    os.setstate(std::ios::failbit);
    return os;
}

} // namespace vard::research
