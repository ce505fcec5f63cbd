// Configuration blocks for tests of the multi-layer scanner's block base and
// commands: a header and a fixed number of 16-bit body words, optionally
// keeping trailing words of a newer layout.
#pragma once

#include "research/BodyReader.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <cstddef>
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

} // namespace testsupport
