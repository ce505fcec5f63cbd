// The LITEF G1 inertial navigation unit (type name "LITEF_G1"): raw IMU
// operational messages become InertialMeasurements, GNSS input messages and
// navigation messages (0x31) WGS84 positions. See LITEF_Receiver.
#pragma once

#include "research/devices/LITEF_Receiver.hpp"

#include <memory>

namespace vard::research::devices {

class LITEF_G1 : public LITEF_Receiver
{
public:
    using Ptr = std::unique_ptr<LITEF_G1, Device::Deleter>;

    static constexpr UINT8 kNavigationMessage = 0x31;
    static constexpr std::size_t kNavigationBodySize = 92;

    LITEF_G1(const std::string& typeName, const std::string& objectName, DeviceContext& context,
             const ConfigValues& values);

    static std::string getDefaultTypeName() { return "LITEF_G1"; }

    void decodeDatagram(const UINT8* data, std::size_t length) override;

protected:
    ~LITEF_G1() override;

private:
    bool parseLLNNavigationMessage(const UINT8* body, std::size_t bodyLength) override;
};

} // namespace vard::research::devices
