// Arbitrary bytes as a configuration block of the multi-layer scanner: the
// first byte chooses the block (general of both generations, custom of both
// generations, resolution sectors with APD offsets, debug, CAN parser) and,
// with its top bit, whether the rest is the block's binary form (a backup
// entry or a ReadConfig reply) or the XML text of a backup. A read may only
// fail; an import may end only with the failures it documents (a length
// beyond the centimetre range, an attribute that is no number). After either,
// the block is exported to XML and written again: a crash, a hang, a read or
// write past a table, or a written block whose size differs from
// getSerializedSize() is a finding.
#include "research/config/ticpp.hpp"
#include "research/zel/ConfigCANparserZEL3.hpp"
#include "research/zel/ConfigCustomZEL3.hpp"
#include "research/zel/ConfigDebugZEL3.hpp"
#include "research/zel/ConfigFlexRes.hpp"
#include "research/zel/ConfigGeneralZEL3.hpp"
#include "research/zel/UmboZELCommands.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace vard::research;
using namespace vard::research::zel;

namespace {

void fuzzBlock(ConfigBase& block, bool binary, const std::string& data)
{
    if (binary) {
        std::istringstream is(data);
        GetStatusReply status("fuzz");
        block.setReceivedLength(static_cast<UINT16>(std::min<std::size_t>(data.size(), 0xFFFF)));
        block.read(is, status, "fuzz");
    } else {
        ticpp::Document doc;
        doc.Parse(data, false);
        ticpp::Element* root = doc.FirstChildElement(false);
        if (root == nullptr) {
            return;
        }
        try {
            fuzzsupport::guarded([&] { block.importXML(root); });
        } catch (const std::range_error&) {
        }
    }
    block.updateChecksum();
    ticpp::Element out("UmboZEL3Config");
    block.exportXML(&out);
    std::ostringstream os;
    block.write(os);
    if (os.str().size() != block.getSerializedSize()) {
        std::abort();
    }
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
    const bool binary = (data[0] & 0x80) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] & 0x07) {
    case 0: {
        ConfigGeneralZEL3 block(nullptr);
        block.setNewestVersion();
        fuzzBlock(block, binary, rest);
        break;
    }
    case 1: {
        ConfigGeneral block(nullptr);
        block.setNewestVersion();
        fuzzBlock(block, binary, rest);
        break;
    }
    case 2: {
        ConfigCustomZEL3 block(nullptr);
        block.setNewestVersion();
        fuzzBlock(block, binary, rest);
        break;
    }
    case 3: {
        ConfigCustom block(nullptr);
        block.setNewestVersion();
        fuzzBlock(block, binary, rest);
        break;
    }
    case 4: {
        ConfigAPDOffsets offsets(nullptr);
        ConfigFlexRes sectors(nullptr);
        offsets.setNewestVersion();
        sectors.setNewestVersion();
        sectors.setConfigAPDOffsets(&offsets);
        fuzzBlock(sectors, binary, rest);
        sectors.getNumSectors();
        fuzzBlock(offsets, binary, rest);
        break;
    }
    case 5: {
        ConfigDebugZEL3 block(nullptr);
        block.setNewestVersion();
        fuzzBlock(block, binary, rest);
        break;
    }
    default: {
        ConfigCANparserZEL3 block(nullptr);
        block.setNewestVersion();
        fuzzBlock(block, binary, rest);
        break;
    }
    }
    return 0;
}
