/*
 * Gives the manager's commands and replies their byte form and takes the device list down at the
 * end. The value overloads let the message templates stream a payload without knowing its type. An
 * error reply is written as identifier, mnemonic and line feed, and the general reply class reads
 * that form back, so both sides must change together. The manager itself guards its device list
 * with a recursive mutex, which the destructor holds only while it empties the list.
 */
#include "research/Manager.hpp"

#include "research/ByteOrder.hpp"
#include "research/Device.hpp"
#include "research/Trace.hpp"

#include <cassert>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
constexpr const char* kManagerOwner = "Umbo-API Manager";

// The message templates pass an empty name and so get the one derived from the identifier. Error
// replies never do, because their name at least holds the suffix.
std::string nameOrDefault(UINT16 id, const std::string& name)
{
    return name.empty() ? commandIDToString(static_cast<CommandID>(id)) : name;
}
} // namespace

// --- payload forms of the values -----------------------------------------------

namespace detail {
void writeManagerValue(std::ostream& os, const DataTypeFilter& value) { value.write(os); }
// The same 1 goes to the AllConfigValues reader below; keep the two equal.
void writeManagerValue(std::ostream& os, const AllConfigValues& value) { value.write(os, "", 1); }
void writeManagerValue(std::ostream& os, const AllConfigInfos& value) { value.write(os); }
void writeManagerValue(std::ostream& os, const FileConfigValues& value) { value.write(os); }
void writeManagerValue(std::ostream& os, const SystemState& value) { value.write(os); }
void writeManagerValue(std::ostream& os, const SerializableFactoryInfo& value) { value.write(os); }
void readManagerValue(std::istringstream& is, DataTypeFilter& value) { value.read(is); }
void readManagerValue(std::istringstream& is, AllConfigValues& value) { value.read(is, 1); }
void readManagerValue(std::istringstream& is, AllConfigInfos& value) { value.read(is); }
void readManagerValue(std::istringstream& is, FileConfigValues& value) { value.read(is); }
void readManagerValue(std::istringstream& is, SystemState& value) { value.read(is); }
void readManagerValue(std::istringstream& is, SerializableFactoryInfo& value) { value.read(is); }

void traceOversizedPayload(const std::string& owner, const std::string& name, INT64 size)
{
    VARD_TRACE(TLError) << owner << ": payload of " << name << " announces " << size
                        << " bytes, more than the limit of " << Manager::MaxPayloadSize << std::endl;
}
} // namespace detail

// --- messages ------------------------------------------------------------------

Manager::ManagerCommand::ManagerCommand(UINT16 id, const std::string& name)
    : Command(id, nameOrDefault(id, name), kManagerOwner)
{
}

// For a command that carries a value, the template calls this first and then takes the header's
// size less the 2 identifier bytes as payload: a size of 10 leaves 8 bytes to read.
std::istream& Manager::ManagerCommand::read(std::istream& is, const UmboDataHeader&)
{
    return is;
}

Manager::ManagerReply::ManagerReply(UINT16 id, const std::string& name)
    : Reply(id, nameOrDefault(id, name), kManagerOwner)
{
}

std::istream& Manager::ManagerReply::read(std::istream& is, const UmboDataHeader& header)
{
    Reply::read(is, header);
    if (is.fail() || !isErrorReply()) {
        return is;
    }
    // The mnemonic line, never beyond the body nor beyond a sane length.
    const INT64 bodyLeft = static_cast<INT64>(header.getSizeOfThisMsg()) - 2;
    // The extra 1 leaves room for the line feed after 255 characters. The 2 bytes taken off above
    // are the identifier, so a body of 2 bytes or fewer gives a limit of 0 or less and the loop
    // never runs.
    const INT64 limit = std::min<INT64>(bodyLeft, MaxMnemonicLineLength + 1);
    std::string line;
    bool complete = false;
    for (INT64 i = 0; i < limit; ++i) {
        const int c = is.get();
        if (c == std::char_traits<char>::eof()) {
            break;
        }
        if (c == '\n') {
            complete = true;
            break;
        }
        line += static_cast<char>(c);
    }
    // Covers an early end of the stream as well as a limit reached without a line feed. The error
    // is set before returning, so getLastError() reports a failure even if the caller ignores the
    // stream state.
    if (!complete) {
        m_error.set(OKZ_COMMAND_FAILED);
        is.setstate(std::ios::failbit);
        return is;
    }
    m_error.set(line);
    // Unlike the incomplete line above, this case leaves the stream good: the line was taken whole
    // and only its meaning is replaced.
    if (!m_error) {
        m_error.set(OKZ_COMMAND_FAILED);
    }
    return is;
}

std::ostream& Manager::ManagerReply::write(std::ostream& os) const
{
    return research::write(os, m_id);
}

// Setting the flag with OR keeps the command recognisable: 0x0123 becomes 0x8123, and an
// identifier that already has the flag stays as it is.
Manager::ErrorReply::ErrorReply(UINT16 commandId, const std::string& commandName, const Error& error)
    : ManagerReply(static_cast<UINT16>(commandId | kErrorReplyFlag), commandName + "Error")
{
    m_error = error;
    if (!m_error) {
        m_error.set(OKZ_COMMAND_FAILED);
    }
}

std::istream& Manager::ErrorReply::read(std::istream& is, const UmboDataHeader&)
{
    assert(false && "ErrorReply::read: error replies are read through ManagerReply");
    // Builds with NDEBUG drop the assertion, so the failed stream is what tells the caller there.
    is.setstate(std::ios::failbit);
    return is;
}

std::ostream& Manager::ErrorReply::write(std::ostream& os) const
{
    ManagerReply::write(os);
    const std::string mnemonic = m_error.mnemonic();
    os.write(mnemonic.data(), static_cast<std::streamsize>(mnemonic.size()));
    os.put('\n');
    return os;
}

UINT32 Manager::ErrorReply::getSerializedSize() const
{
    // Must equal what write() puts out: a mnemonic of 12 characters gives 2 + 12 + 1 = 15, from
    // which the reader derives 13 bytes for the line and its line feed.
    return static_cast<UINT32>(2 + m_error.mnemonic().size() + 1);
}

// --- manager ---------------------------------------------------------------------

Manager::Manager(UINT16 port) : m_systemState(std::make_unique<SystemStateMutexed>())
{
    (void)port; // the command server is not part of this manager yet
}

Manager::~Manager()
{
    DeviceList devices;
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
        // Swapping empties the shared list under the lock but leaves the destruction outside it,
        // so a thread that needs the lock while a device shuts down is not blocked by this one.
        devices.swap(m_deviceList);
    }
    for (Device* device : devices) {
        Device::destroy(device);
    }
    // Runs after the devices are destroyed and while both members still exist; the state is
    // destroyed before the serializer, which is declared ahead of it.
    m_systemState->setSerializer(nullptr);
}

// A call on a non-const Manager picks the overload that returns the pointer; this copy is reached
// through a const reference or pointer.
SystemState Manager::getSystemState() const
{
    return SystemState(*m_systemState);
}

} // namespace vard::research
