// Configuration blocks for tests of the multi-layer scanner's block base and
// commands: a header and a fixed number of 16-bit body words, optionally
// keeping trailing words of a newer layout.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/UmboZELCommands.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <tinyxml2.h>

#include <cstddef>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class ZelWordBlock : public vard::research::zel::ConfigBase
{
public:
    ZelWordBlock(vard::research::UINT16 type, vard::research::UINT16 newestVersion, std::size_t bodyWords,
                 bool keepsUnknownWords = false)
        : ConfigBase(nullptr, type), words(bodyWords, 0), m_newest(newestVersion), m_keepsUnknown(keepsUnknownWords)
    {
        setNewestVersion();
    }

    vard::research::UINT16 getNewestVersion() const override { return m_newest; }
    void setVersion(vard::research::UINT16 version) override
    {
        ConfigBase::setVersion(version);
        if (!words.empty()) {
            addIORange(&words.front(), &words.back());
        }
    }

    // The body; its size is fixed at construction (the ranges point into it).
    std::vector<vard::research::UINT16> words;

protected:
    void readBody(vard::research::BodyReader& in, vard::research::zel::GetStatusReply& reply) override
    {
        ConfigBase::readBody(in, reply);
        if (m_keepsUnknown) {
            readUnknownData(in, static_cast<vard::research::UINT16>(in.remaining() / 2));
        }
    }

private:
    vard::research::UINT16 m_newest;
    bool m_keepsUnknown;
};

// A block's wire bytes (getSerializedSize() of them).
inline std::string zelBlockWire(const vard::research::zel::ConfigBase& block)
{
    std::ostringstream os;
    block.write(os);
    return os.str();
}

// Reads `bytes` into the block with that received length; true when the
// stream stayed good.
inline bool zelBlockReadWire(vard::research::zel::ConfigBase& block, const std::string& bytes)
{
    std::istringstream is(bytes);
    vard::research::zel::GetStatusReply status("owner");
    block.setReceivedLength(static_cast<vard::research::UINT16>(bytes.size()));
    block.read(is, status, "Dev");
    return !is.fail();
}

// The element and its children as compact XML text.
inline std::string zelXmlText(const ticpp::Element& element)
{
    tinyxml2::XMLPrinter printer(nullptr, true);
    element.Accept(&printer);
    return printer.CStr();
}

// Exports the block below a fresh "UmboZEL3Config" element and parses the
// text again, as a backup file would give it back.
inline std::string zelExportText(const vard::research::zel::ConfigBase& block)
{
    ticpp::Element root("UmboZEL3Config");
    block.exportXML(&root);
    return zelXmlText(root);
}

} // namespace testsupport
