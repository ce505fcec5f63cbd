// Arbitrary bytes as a configuration text and as XML: the text reader of
// value sets and blocks, the XML readers of value blocks and descriptions,
// and the XML wrapper's navigation, copying and removal over whatever parses.
// Only the failures the readers document may come out of them; a set that
// reads must read back equal from its written text. Anything else, a crash,
// a hang or a large allocation is a finding.
#include "research/config/AllConfigInfos.hpp"
#include "research/config/AllConfigValues.hpp"
#include "research/config/ConfigSyntaxError.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/config/ParamInfo.hpp"
#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

using namespace vard::research;
using fuzzsupport::guarded;

namespace {


void textForms(const std::string& bytes)
{
    guarded([&] {
        std::istringstream in(bytes);
        AllConfigValues set;
        set.read(in, 1);
        // A "BEGIN" line inside a block takes the name between its first and
        // last double quote, which may hold double quotes that the header
        // form cannot carry: such sets are not expected to read back equal.
        for (const auto& entry : set) {
            if (entry.second.getName().find('"') != std::string::npos) {
                return;
            }
        }
        const std::string written = set.toString();
        std::istringstream again(written);
        AllConfigValues back;
        back.read(again, 1);
        if (!(back == set) || back.toString() != written) {
            std::abort();
        }
    });
    guarded([&] {
        std::istringstream in(bytes);
        ConfigValues block;
        block.read(in, 1);
    });
}

// Every element of the tree, read as what its name says, then copied and
// partly removed through the wrapper.
void walk(ticpp::Element* element, int depth)
{
    const std::string name = element->Value();
    if (name == "config") {
        guarded([&] {
            const ConfigValues block(element);
            std::unique_ptr<ticpp::Element> xml(block.exportXML(nullptr));
            const ConfigValues back(xml.get());
            (void)back;
        });
    } else if (name == "param") {
        guarded([&] { ParamInfo info(*element); std::unique_ptr<ticpp::Element> xml(info.exportXML()); });
    } else if (name == "configinfo" || name == "configinfos") {
        guarded([&] { ConfigInfos infos(element); (void)infos.toString(); });
    } else if (name == "allconfiginfos") {
        guarded([&] { AllConfigInfos all; all.importXML(element); (void)all.toConfigValues().toString(); });
    }
    ticpp::Attribute* attribute = nullptr;
    for (element->IterateFirst("", &attribute); attribute != nullptr; attribute->IterateNext("", &attribute)) {
        (void)attribute->Value();
    }
    guarded([&] { (void)element->GetText(false); });
    if (depth > 64) {
        return;
    }
    for (ticpp::Element* child = element->FirstChildElement(false); child != nullptr;
         child = child->NextSiblingElement(false)) {
        walk(child, depth + 1);
    }
}

void xmlForms(const std::string& bytes)
{
    guarded([&] {
        ticpp::Document doc;
        doc.Parse(bytes, false);
        if (doc.getPtr()->Error()) {
            return;
        }
        if (ticpp::Element* root = doc.FirstChildElement(false)) {
            walk(root, 0);
            std::unique_ptr<ticpp::Node> copy = root->Clone();
            ticpp::Element held(root->GetTiXmlPointer());
            if (ticpp::Node* first = root->FirstChild(false)) {
                root->RemoveChild(first);
            }
            doc.Clear();
            (void)copy->NoChildren();
            guarded([&] { held.Value(); });
        }
    });
    guarded([&] {
        std::istringstream in(bytes);
        ConfigInfos infos;
        infos.read(in, 1);
    });
    guarded([&] {
        std::istringstream in(bytes);
        AllConfigInfos all;
        all.read(in);
    });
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
    textForms(bytes);
    xmlForms(bytes);
    return 0;
}
