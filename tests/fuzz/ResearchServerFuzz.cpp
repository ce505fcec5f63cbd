// Arbitrary bytes as the bodies that the command server and its clients
// decode: the first byte picks the command payload or reply class, the next
// four the body size the header announces, the rest is the stream. Readers
// may only fail their stream; a crash, a hang, a read beyond the announced
// body or a large allocation is a finding.
#include "research/device/Manager.hpp"
#include "research/runtime/Trace.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

using namespace vard::research;
using M = Manager;

namespace {

template <class T>
void decode(const std::string& stream, UINT32 announced, DataType type)
{
    // The server has taken a command's identifier off the body already.
    const UINT32 taken = (type == DataTypeCommand) ? 2u : 0u;
    const UINT32 limit = announced > taken ? announced - taken : 0u;
    std::istringstream is(stream);
    const UmboDataHeader header(0, announced, 0, static_cast<UINT16>(type));
    T message;
    message.read(is, header);
    is.clear();
    const std::streamoff pos = is.tellg();
    // Never beyond the body the header announced.
    if (pos > static_cast<std::streamoff>(limit)) {
        std::fprintf(stderr, "read %lld bytes of a body with %u bytes left\n", static_cast<long long>(pos), limit);
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5) {
        return 0;
    }
    setTraceLevel(TLOff);
    const UINT8 selector = data[0];
    const UINT32 announced = (UINT32(data[1]) << 24) | (UINT32(data[2]) << 16) | (UINT32(data[3]) << 8) | data[4];
    const std::string stream(reinterpret_cast<const char*>(data + 5), size - 5);
    switch (selector % 10) {
    case 0: decode<M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter>>(stream, announced, DataTypeCommand); break;
    case 1: decode<M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetConfigValues, AllConfigValues>>(stream, announced, DataTypeCommand); break;
    case 2: decode<M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun>>(stream, announced, DataTypeReply); break;
    case 3: decode<M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigValues, AllConfigValues>>(stream, announced, DataTypeReply); break;
    case 4: decode<M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigInfos, AllConfigInfos>>(stream, announced, DataTypeReply); break;
    case 5: decode<M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetFileConfig, FileConfigValues>>(stream, announced, DataTypeReply); break;
    case 6: decode<M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSystemState, SystemState>>(stream, announced, DataTypeReply); break;
    case 7: decode<M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSerializableInfo, SerializableFactoryInfo>>(stream, announced, DataTypeReply); break;
    case 8: decode<M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetAndSaveConfigValues, AllConfigValues>>(stream, announced, DataTypeCommand); break;
    default: decode<M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerGetSystemState>>(stream, announced, DataTypeReply); break;
    }
    return 0;
}
