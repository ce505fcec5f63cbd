// Driver of the PLT76_Tessera navigation scanner: the PLT71's design over
// its own command layer (PLT76_TesseraTavirLayer), with the port 2111 by
// default and the parameter "ChangePLTMode": only when it is set does the
// pose subscription switch the scanner into its navigation state, so that a
// vehicle controller that owns the scanner's state keeps it.
#pragma once

#include "research/devices/PLT71.hpp"
#include "research/devices/tavir/PLT76_TesseraTavirLayer.hpp"

namespace vard::research::devices {

class PLT76_Tessera : public PLT71
{
public:
    PLT76_Tessera(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                  const ConfigValues& values);

    PLT76_TesseraTavirLayer& getLayer() { return static_cast<PLT76_TesseraTavirLayer&>(*m_layer); }

protected:
    ~PLT76_Tessera() override;
    bool initLayer() override;

private:
    bool m_changePLTMode = false;
};

} // namespace vard::research::devices
