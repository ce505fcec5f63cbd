// Arbitrary bytes as a file configuration: the text form, the XML form, a
// CAN database and the message bodies of both identifiers, with and without
// a body size. Only the failures the readers document may come out of them;
// a configuration read from XML must read back equal from its written XML,
// and a message must leave the stream right behind its body. Anything else,
// a crash, a hang or a large allocation is a finding.
#include "research/config/ConfigSyntaxError.hpp"
#include "research/config/FileConfigValues.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmboDataHeader.hpp"
#include "research/config/ticpp.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

using namespace vard::research;
using fuzzsupport::guarded;

namespace {


void streamForms(const std::string& bytes)
{
    guarded([&] {
        std::istringstream in(bytes);
        FileConfigValues config;
        config.readTxt(in);
        std::ostringstream os;
        config.writeTxt(os);
    });
    guarded([&] {
        std::istringstream in(bytes);
        FileConfigValues config;
        config.readXML(in);
        if (in.fail()) {
            return;
        }
        const std::string written = config.toString();
        std::istringstream again(written);
        FileConfigValues back;
        back.readXML(again);
        if (!(back == config) || back.toString() != written) {
            std::abort();
        }
    });
    guarded([&] {
        std::istringstream in(bytes);
        FileConfigValues config;
        config.readDBC(in);
    });
}

// Only ConfigSyntaxError may leave a message read.
void messageForms(const std::string& bytes)
{
    // A body size of 0 means "read as it comes", checked below.
    for (const DataType type : {DataTypeConfigUmbo, DataTypeConfigUmboObsolete1}) {
        if (bytes.empty()) {
            break;
        }
        std::istringstream in(bytes + "TAIL");
        UmboDataHeader header(0, static_cast<UINT32>(bytes.size()), 0, type);
        FileConfigValues config;
        try {
            config.read(in, header);
        } catch (const ConfigSyntaxError&) {
        }
        in.clear();
        std::string rest;
        std::getline(in, rest);
        if (rest != "TAIL") {
            std::abort();
        }
    }
    try {
        std::istringstream in(bytes);
        FileConfigValues config;
        config.read(in);
    } catch (const ConfigSyntaxError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Trace lines are formatted but go nowhere.
    fuzzsupport::installNullTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    streamForms(bytes);
    messageForms(bytes);
    return 0;
}
