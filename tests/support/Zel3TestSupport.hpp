// The second-generation driver against the fake scanner: the fake's block
// store filled from a driver's own defaults (with changes), drivers made and
// initialised on it, for the reception and configuration tests.
#pragma once

#include "research/messages/Serializer.hpp"
#include "research/zel/ConfigCANparserZEL3.hpp"
#include "research/zel/ConfigCustomZEL3.hpp"
#include "research/zel/ConfigDebugZEL3.hpp"
#include "research/zel/ConfigFlexRes.hpp"
#include "research/zel/ConfigGeneralZEL3.hpp"
#include "research/zel/UmboZEL3.hpp"
#include "support/FakeZelScanner.hpp"

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline ZelBytes zel3BlockBytes(const vard::research::zel::ConfigBase& block)
{
    std::ostringstream out;
    block.write(out);
    const std::string s = out.str();
    return ZelBytes(s.begin(), s.end());
}

// The six blocks of a driver's defaults, changed by `edit`, with valid
// checksums, into the fake's store.
inline void zel3StoreBlocks(FakeZelScanner& fake, vard::research::DeviceContext& context,
                            const std::function<void(vard::research::zel::UmboZEL3&)>& edit = {})
{
    using namespace vard::research::zel;
    UmboZEL3 proto("proto", context);
    proto.getConfigGeneralZEL3().fields3().ScannerType = 6;
    // The scanner's own address: loopback, so nothing ever turns elsewhere.
    ConfigCustom::string2IPAddress("127.0.0.1", false, proto.getConfigCustom().fields().IPAddress.data());
    // A scan area of +-50 degrees at 12.5 Hz.
    proto.getConfigCustom().fields3().StartAngle = 1600;
    proto.getConfigCustom().fields3().EndAngle = -1600;
    proto.getConfigCustom().fields3().ScanFrequency = 3200;
    auto& custom = proto.getConfigCustom().fields3();
    custom.SensorX = custom.SensorY = custom.SensorZ = 0;
    custom.SensorYaw = custom.SensorPitch = custom.SensorRoll = 0;
    custom.VehicleFrontToFrontAxle = 90;
    custom.FrontAxleToRearAxle = 260;
    custom.RearAxleToVehicleRear = 100;
    custom.VehicleWidth = 185;
    custom.SyncAngle = 0;
    auto& general = proto.getConfigGeneralZEL3().fields3();
    general.SegMinDistanceX = general.SegMinDistanceY = 50;
    general.SegMinVelocity = 830;
    if (edit) {
        edit(proto);
    }
    ConfigBase* blocks[] = {&proto.getConfigGeneralZEL3(), &proto.getConfigFlexRes(),  &proto.getConfigAPDOffsets(),
                            &proto.getConfigCustom(),      &proto.getConfigDebug(),    &proto.getConfigCANparser()};
    for (ConfigBase* block : blocks) {
        block->updateChecksum();
        fake.setBlock(block->getType(), zel3BlockBytes(*block));
    }
}

inline std::unique_ptr<vard::research::zel::UmboZEL3>
zel3MakeDriver(FakeZelScanner& fake, vard::research::DeviceContext& context,
               const std::map<std::string, std::string>& extra = {})
{
    using namespace vard::research;
    ConfigValues values("UmboZEL3", "zel3");
    values["DeviceID"] = "1";
    values["IPAddress"] = "127.0.0.1:" + std::to_string(fake.port());
    values["WithAutomaticRestart"] = "false";
    for (const auto& [name, text] : extra) {
        values[name] = text;
    }
    auto driver = std::make_unique<zel::UmboZEL3>("UmboZEL3", "zel3", context, values);
    zel::UmboZEL::Timeouts t;
    t.getStatus = t.setMode = t.setConfig = t.saveConfig = t.readConfig = boost::posix_time::milliseconds(1500);
    t.pauseAfterFailedStatus = boost::posix_time::milliseconds(5);
    driver->setTimeouts(t);
    zel::UmboZEL3::Timeouts3 t3;
    t3.parameter = t3.ntp = t3.operatingState = t3.rs232Mask = t3.measure = t3.replayData =
        boost::posix_time::milliseconds(1500);
    driver->setTimeouts3(t3);
    return driver;
}

// Counts the commands with the code in what the fake received.
inline std::size_t zel3CountCode(const FakeZelScanner& fake, std::uint16_t code)
{
    std::size_t n = 0;
    for (const auto& r : fake.received()) {
        n += (r.dataType == 0x2010 && r.code() == code) ? 1 : 0;
    }
    return n;
}

} // namespace testsupport
