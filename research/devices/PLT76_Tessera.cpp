/*
 * Adapts the PLT71 driver to another command layer by supplying that layer, its port default and
 * one more parameter. Connection, subscriptions and replay all run through the base class, which
 * reaches this code through the overridden initLayer.
 */
#include "research/devices/PLT76_Tessera.hpp"

#include "research/config/ParamBool.hpp"
#include "research/runtime/Trace.hpp"

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace

PLT76_Tessera::PLT76_Tessera(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                             const ConfigValues& values)
    : PLT71(typeName, objectName, context, std::make_unique<PLT76_TesseraTavirLayer>(context.getSerializer(), 0),
            "PLT76_Tessera", "2111")
{
    // Has to be declared before fillValues, which reads the configuration into the declared
    // parameters.
    defineParam<bool>("ChangePLTMode", m_changePLTMode,
                      "Should this driver force the PLT into Positioning Mode? (PLT76 only) Leave this on \"false\" "
                      "in order to preserve the current state of the PLT, i.e. in cases where a connected AGV "
                      "controls the PLT state.",
                      "false");
    fillValues(values);
    VARD_TRACE(TLNote) << "Device ID : " << static_cast<int>(getDeviceID()) << std::endl;
}

PLT76_Tessera::~PLT76_Tessera() = default;

bool PLT76_Tessera::initLayer()
{
    // This getLayer casts to the derived layer type, which holds because the constructor passes
    // exactly that type to the base.
    return getLayer().init(m_ipAddress, m_tavirPortNumber, m_scanData, m_readOnlyMode, [this] { disconnectFunction(); },
                           mountingPosition(), m_dewarpedReflectors, m_poseData, m_changePLTMode);
}

} // namespace vard::research::devices
