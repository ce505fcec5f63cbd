// Arbitrary bytes as a body of the multi-layer scanner: the first byte chooses
// the reader (object list, registers, vehicle state, noise map, sensor
// information, the replies to GetStatus, SetMode, GetParameter and ReadConfig,
// and a configuration block from a backup stream) and, with its top bit, a
// header that announces four bytes more than the stream holds; the rest is
// the body. Only failed reads may come out; a crash, a hang, a large
// allocation, a read past the body, or an object list that does not write
// back to the bytes it was read from is a finding.
#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/Q8SensorInfo.hpp"
#include "research/runtime/Trace.hpp"
#include "research/zel/UmboZELCommands.hpp"
#include "research/zel/UmboZELConfig.hpp"
#include "research/zel/ZEL3Messages.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using namespace vard::research::zel;

namespace {

// A block of 12 body words that keeps trailing words.
class FuzzBlock : public ConfigBase
{
public:
    FuzzBlock() : ConfigBase(nullptr, 0x0030) { setNewestVersion(); }
    UINT16 getNewestVersion() const override { return 1; }
    void setVersion(UINT16 version) override
    {
        ConfigBase::setVersion(version);
        addIORange(&m_words[0], &m_words[version == 0 ? 7 : 11]);
    }

protected:
    void readBody(BodyReader& in, GetStatusReply& reply) override
    {
        ConfigBase::readBody(in, reply);
        readUnknownData(in, static_cast<UINT16>(in.remaining() / 2));
    }

private:
    UINT16 m_words[12] = {};
};

template <class Message>
bool readFromStream(Message& m, const std::string& body, UINT32 announced, UINT16 type)
{
    std::istringstream is(body);
    m.read(is, UmboDataHeader(0, announced, 0, type));
    // Never more than the announced body is taken.
    is.clear();
    const std::streamoff taken = is.tellg();
    if (taken < 0 || static_cast<UINT32>(taken) > announced) {
        std::abort();
    }
    std::istringstream again(body);
    m.read(again, UmboDataHeader(0, announced, 0, type));
    return !again.fail();
}

void checkBlockWritesItsSize(const ConfigBase& block)
{
    std::ostringstream os;
    block.write(os);
    if (os.str().size() != block.getSerializedSize()) {
        std::abort();
    }
    (void)block.computeChecksum();
    (void)block.hasValidChecksum();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::installNullTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const UINT32 announced = static_cast<UINT32>(body.size()) + ((selector & 0x80) ? 4u : 0u);
    GetStatusReply status("fuzz");
    switch (selector % 10) {
    case 0: {
        ZEL3ObjectList list;
        if (readFromStream(list, body, announced, DataTypeObjectListZEL3)) {
            std::ostringstream os;
            list.write(os);
            const std::string written = os.str();
            if (written.size() != list.getSerializedSize() || list.getObjects().size() > ZEL3ObjectList::kMaxObjects ||
                body.compare(0, written.size(), written) != 0) {
                std::abort();
            }
        }
        break;
    }
    case 1: {
        ZEL3Notification n;
        if (readFromStream(n, body, announced, DataTypeNotification)) {
            for (int kind = 0; kind < 5; ++kind) {
                (void)ZEL3Notification::getMessageString(kind, n.getCode(ZEL3Notification::LogType(kind % 4)));
            }
        }
        break;
    }
    case 2: {
        ZEL3VehicleState vs;
        readFromStream(vs, body, announced, DataTypeVehicleStateBasicZEL3);
        break;
    }
    case 3: {
        ZEL3NoiseMap map;
        if (readFromStream(map, body, announced, DataTypeSensorNoiseMapZEL3) && map.items.size() != map.numItems) {
            std::abort();
        }
        break;
    }
    case 4: {
        Q8SensorInfo info;
        BodyReader in(reinterpret_cast<const UINT8*>(body.data()), body.size());
        try {
            info.readMessage(in);
        } catch (const exception::TruncatedDataException&) {
        }
        break;
    }
    case 5: {
        GetStatusReply reply("fuzz");
        if (readFromStream(reply, body, announced, DataTypeReply)) {
            (void)reply.getFirmwareVersion();
            (void)reply.getFPGAVersion();
            (void)reply.getSerialNumber();
        }
        (void)reply.getLastError();
        break;
    }
    case 6: {
        SetModeReply reply("fuzz", &status);
        readFromStream(reply, body, announced, DataTypeReply);
        if (reply.isErrorReply() && reply.getLastError() == OKZ_SUCCESS) {
            std::abort();
        }
        break;
    }
    case 7: {
        v3::GetParameterReply reply("fuzz", &status);
        readFromStream(reply, body, announced, DataTypeReply);
        break;
    }
    case 8: {
        FuzzBlock block;
        ReadConfigReply reply("fuzz", &status, block);
        readFromStream(reply, body, announced, DataTypeReply);
        checkBlockWritesItsSize(block);
        break;
    }
    default: {
        // A backup entry: a little-endian byte count, then the block.
        if (body.size() < 2) {
            break;
        }
        FuzzBlock block;
        block.setReceivedLength(static_cast<UINT16>(static_cast<UINT8>(body[0]) | (static_cast<UINT8>(body[1]) << 8)));
        std::istringstream is(body.substr(2));
        block.read(is, status, "fuzz");
        checkBlockWritesItsSize(block);
        break;
    }
    }
    return 0;
}
