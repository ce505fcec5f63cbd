/*
 * Fixes the PLT71 layer to its PLT76_Tessera variant and adds the change-mode flag to the
 * initialisation; the rest is left to the base class.
 */
#include "research/devices/tavir/PLT76_TesseraTavirLayer.hpp"

namespace vard::research {

PLT76_TesseraTavirLayer::PLT76_TesseraTavirLayer(MessagePublisher& publisher, UINT8 deviceId)
    : PLT71TavirLayer(publisher, deviceId, Variant::PLT76_Tessera)
{
}

PLT76_TesseraTavirLayer::~PLT76_TesseraTavirLayer() = default;

bool PLT76_TesseraTavirLayer::init(boost::asio::ip::address ipAddress, UINT16 port, bool scanData, bool readOnly,
                                   DisconnectFunction onDisconnect, const MountingPosition& mounting,
                                   bool dewarpedReflectors, bool poseData, bool changeMode)
{
    // Stored before the base init runs, so that the flag already holds its value for whatever that
    // call starts.
    m_changeMode = changeMode;
    return PLT71TavirLayer::init(ipAddress, port, scanData, readOnly, std::move(onDisconnect), mounting,
                                 dewarpedReflectors, poseData);
}

} // namespace vard::research
