// The command layer of the PLT76_Tessera navigation scanner: the PLT71's
// layer with these differences. The pose is published as a VehicleStateBasic
// of its own before the landmark list; the device identifier is also set on
// the ScannerInfo, the landmark lists, the pose and the temperature list; the
// ScannerInfo carries the resolution map and the scan angles; the
// temperature list is named "Temperature"; the pose subscription changes the
// scanner's operating state only when the change-mode flag is set.
#pragma once

#include "research/devices/tavir/PLT71TavirLayer.hpp"

namespace vard::research {

class PLT76_TesseraTavirLayer : public PLT71TavirLayer
{
public:
    PLT76_TesseraTavirLayer(MessagePublisher& publisher, UINT8 deviceId);
    ~PLT76_TesseraTavirLayer() override;

    using PLT71TavirLayer::init;

    bool init(boost::asio::ip::address ipAddress, UINT16 port, bool scanData, bool readOnly,
              DisconnectFunction onDisconnect, const MountingPosition& mounting, bool dewarpedReflectors,
              bool poseData, bool changeMode);

    bool isChangeMode() const { return m_changeMode; }
};

} // namespace vard::research
