// A concrete multi-layer driver for tests of the shared driver base: blocks of
// plain 16-bit words, the second generation's tick and centimetre
// conversions, and a reception that understands one test scan form (data
// type 0x2202, per point a layer byte and the horizontal angle in radians as
// a little-endian float), counting scans and feeding the scan statistics
// handler as the real reception does.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/zel/ConfigGeneral.hpp"
#include "research/zel/ConfigUnits.hpp"
#include "research/zel/UmboZEL.hpp"
#include "support/ZelTestBlocks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ZelTestDriver : public vard::research::zel::UmboZEL
{
public:
    using UINT8 = vard::research::UINT8;
    using UINT16 = vard::research::UINT16;
    using INT16 = vard::research::INT16;
    using UINT32 = vard::research::UINT32;

    // `blocks`: (type, body words) per block, in list order.
    ZelTestDriver(vard::research::DeviceContext& context, const std::string& address,
                  const std::vector<std::pair<UINT16, std::size_t>>& blocks = {})
        : UmboZEL("UmboZEL3", "zel", context)
    {
        vard::research::ConfigValues values("UmboZEL3", "zel");
        values["DeviceID"] = "1";
        values["IPAddress"] = address;
        values["WithAutomaticRestart"] = "false";
        fillValuesValidateOrExcept(values);
        for (const auto& [type, words] : blocks) {
            m_blockStore.push_back(std::make_unique<ZelWordBlock>(type, 1, words));
            addConfigBlock(m_blockStore.back().get());
        }
    }
    ~ZelTestDriver() override { UmboZEL::shutdown(); }

    ZelWordBlock& block(std::size_t i) { return *m_blockStore.at(i); }

    ScannerType getScannerType() const override { return TypeML; }
    bool enableAdjustMode(bool enable, UINT32) override { return !enable; }
    bool verifyZELVersion() override { return getZELVersion() > 0; }

    // Centimetres (the range of the second generation) and angle ticks of a
    // settable count per rotation.
    UINT16 meter2Int(float metres) const override
    {
        return static_cast<UINT16>(vard::research::zel::meter2cm(metres));
    }
    float int2Meter(INT16 centimetres) const override { return vard::research::zel::cm2Meter(centimetres); }
    INT16 radian2Int(float angle, INT16 offset) const override { return m_ticks.radian2Int(angle, offset); }
    float int2Radian(INT16 ticks, INT16 offset) const override { return m_ticks.int2Radian(ticks, offset); }
    void setTicksPerRotation(UINT16 ticks) { m_ticks.setTicksPerRotation(ticks); }

    bool onReceive(const vard::research::Error&, const vard::research::UmboDataHeader* header,
                   vard::research::isockstream& in) override
    {
        if (header == nullptr || header->getDataType() != 0x2202) {
            return false;
        }
        std::vector<char> body(header->getSizeOfThisMsg());
        if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(getScanStatMutex());
            const ScanStatisticsHandler& handler = getScanStatisticsHandler();
            for (std::size_t i = 0; i + 5 <= body.size(); i += 5) {
                float angle = 0.0f;
                std::memcpy(&angle, &body[i + 1], 4);
                vard::research::ScanPoint point;
                point.setPolar(10.0f, angle, 0.0f);
                if (handler) {
                    handler(0, static_cast<UINT8>(body[i]), 0, &point);
                }
            }
        }
        countScan();
        return true;
    }

    // A first-generation general block (type 0x0010) put behind the word
    // blocks, and the general block from now on; call it before init.
    vard::research::zel::ConfigGeneral& useGeneralBlock()
    {
        m_general = std::make_unique<vard::research::zel::ConfigGeneral>(this);
        m_general->setNewestVersion();
        addConfigBlock(m_general.get());
        return *m_general;
    }

    const vard::research::zel::ConfigBase* getConfigGeneral() const override
    {
        if (m_general) {
            return m_general.get();
        }
        return m_blockStore.empty() ? nullptr : m_blockStore.front().get();
    }
    vard::research::zel::ConfigBase* getConfigGeneral() override
    {
        if (m_general) {
            return m_general.get();
        }
        return m_blockStore.empty() ? nullptr : m_blockStore.front().get();
    }

    using UmboZEL::removeConfigBlock;

private:
    std::vector<std::unique_ptr<ZelWordBlock>> m_blockStore;
    std::unique_ptr<vard::research::zel::ConfigGeneral> m_general;
    vard::research::zel::AngleTicks m_ticks;
};

// A block's bytes as the scanner keeps them: header with a valid checksum.
inline std::vector<std::uint8_t> zelBlockBytes(vard::research::UINT16 type, const std::vector<vard::research::UINT16>& words)
{
    ZelWordBlock block(type, 1, words.size());
    std::copy(words.begin(), words.end(), block.words.begin());
    block.updateChecksum();
    std::ostringstream out;
    block.write(out);
    const std::string s = out.str();
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

} // namespace testsupport
