// The LITEF LCR-100 inertial navigation unit (type name "LITEF_LCR100"): as
// the G1 (see LITEF_Receiver), with its own navigation message (0x40, dated by
// absolute UTC seconds since 1900), and every datagram also published raw as
// a MeasurementList (group "LCR-100", one BLOB) for offline processing.
#pragma once

#include "research/measurements/MeasurementList.hpp"
#include "research/devices/LITEF_Receiver.hpp"

#include <memory>

namespace vard::research::devices {

class LITEF_LCR100 : public LITEF_Receiver
{
public:
    using Ptr = std::unique_ptr<LITEF_LCR100, Device::Deleter>;

    static constexpr UINT8 kNavigationMessage = 0x40;
    static constexpr std::size_t kNavigationBodySize = 276;

    LITEF_LCR100(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                 const ConfigValues& values);

    static std::string getDefaultTypeName() { return "LITEF_LCR100"; }

    void decodeDatagram(const UINT8* data, std::size_t length) override;

protected:
    ~LITEF_LCR100() override;
    void onReceiveError(const boost::system::error_code& error) override;

private:
    bool parseLLNNavigationMessage(const UINT8* body, std::size_t bodyLength) override;

    MeasurementList m_rawList;
};

} // namespace vard::research::devices
