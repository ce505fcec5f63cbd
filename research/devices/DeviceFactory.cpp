/*
 * Maps driver type names to functions that construct the devices. The constructor registers the
 * kDrivers entries through addClass and copies the kNotAvailable texts; create looks in the
 * creation map first and uses the texts only to explain a name that is not found there. addClass
 * and insert can extend the creation map later. When RANGORAM_CONVERTER_BUILD is defined, none of
 * this is compiled.
 */
#include "research/device/DeviceFactory.hpp"

#include "research/device/FactoryMap.hpp"
#include "research/runtime/Trace.hpp"

// The converter has no device framework and no drivers.
#ifndef RANGORAM_CONVERTER_BUILD

#include "research/config/ConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/devices/App3DCamera.hpp"
#include "research/devices/Camera.hpp"
#include "research/devices/ComSignalsDevice.hpp"
#include "research/devices/DummyDevice.hpp"
#include "research/devices/ECU.hpp"
#include "research/devices/FrameGrabber.hpp"
#include "research/devices/GPS_Daemon.hpp"
#include "research/devices/GPS_Serial.hpp"
#include "research/devices/G420.hpp"
#include "research/devices/K47DataListener.hpp"
#include "research/devices/K47ECU.hpp"
#include "research/devices/KQD7000.hpp"
#include "research/devices/KRT21.hpp"
#include "research/devices/LITEF_G1.hpp"
#include "research/devices/LITEF_LCR100.hpp"
#include "research/devices/RT3000.hpp"
#include "research/devices/Opal.hpp"
#include "research/devices/PLT71.hpp"
#include "research/devices/PLT76_Tessera.hpp"
#include "research/devices/SerialInput.hpp"
#include "research/devices/SystemMonitor.hpp"
#include "research/devices/TXQ8.hpp"
#include "research/devices/TXW2.hpp"
#include "research/devices/TriggerDevice.hpp"
#include "research/devices/KRT32.hpp"
#include "research/devices/Xsens.hpp"
#include "research/devices/KRT65.hpp"
#include "research/devices/KRT65raw.hpp"
#include "research/devices/VUK8xx.hpp"
#include "research/zel/UmboZEL3.hpp"

#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.1.0";

using CreateFn = Device* (*)(const std::string&, const std::string&, DeviceContext&, const ConfigValues&);

// Each instantiation is a plain function whose address fits CreateFn, so the table needs no
// objects or captures. T has to derive from Device and offer a constructor with these four
// parameters; its exceptions pass through to the caller of create.
template <class T>
Device* createDevice(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                     const ConfigValues& configValues)
{
    return new T(typeName, objectName, context, configValues);
}

// Ties a type name to its creation function. Several names may share one function: "GPS" and
// "GPS_Daemon" both build devices::GPS_Daemon. Similar names need not: "TXQ8" builds
// devices::TXQ8, but "TX-Q8" builds zel::UmboZEL3.
struct DriverEntry
{
    // Serves as the key in the creation map and as the text getDriverTypeNames returns.
    const char* typeName;
    CreateFn create; // null while the driver is not part of the build
};

// Every driver type name, in registration order. A driver that joins the
// build gives its creation function here, e.g. createDevice<devices::KRT21>;
// names without one are not created.
const DriverEntry kDrivers[] = {
    {"Camera", createDevice<devices::Camera>},
    {"App3DCamera", createDevice<devices::App3DCamera>},
    {"ComSignalsDevice", createDevice<devices::ComSignalsDevice>},
    {"DummyDevice", createDevice<devices::DummyDevice>},
    {"K47DataListener", createDevice<devices::K47DataListener>},
    {"K47ECU", createDevice<devices::K47ECU>},
    {"ECU", createDevice<devices::ECU>},
    {"FrameGrabber", createDevice<devices::FrameGrabber>},
    {"KRT21", createDevice<devices::KRT21>},
    {"KRT65", createDevice<devices::KRT65>},
    {"KRT65raw", createDevice<devices::KRT65raw>},
    {"PLT71", createDevice<devices::PLT71>},
    {"PLT76_Tessera", createDevice<devices::PLT76_Tessera>},
    {"Opal", createDevice<devices::Opal>},
    {"RT3000", createDevice<devices::RT3000>},
    {"LITEF_G1", createDevice<devices::LITEF_G1>},
    {"LITEF_LCR100", createDevice<devices::LITEF_LCR100>},
    {"KQD7000", createDevice<devices::KQD7000>},
    {"G420", createDevice<devices::G420>},
    {"G4200", createDevice<devices::G420>},
    {"VUK8xx", createDevice<devices::VUK8xx>},
    {"SerialInput", createDevice<devices::SerialInput>},
    {"Xsens", createDevice<devices::Xsens>},
    {"TriggerDevice", createDevice<devices::TriggerDevice>},
    {"SystemMonitor", createDevice<devices::SystemMonitor>},
    {"TXQ8", createDevice<devices::TXQ8>},
    {"TXW2", createDevice<devices::TXW2>},
    {"UmboZEL3", createDevice<zel::UmboZEL3>},
    {"UmboZEL", createDevice<zel::UmboZEL3>},
    {"TX-Q8", createDevice<zel::UmboZEL3>},
    {"KRT32", createDevice<devices::KRT32>},
    {"GPS_Serial", createDevice<devices::GPS_Serial>},
    {"GPS_Daemon", createDevice<devices::GPS_Daemon>},
    {"GPS", createDevice<devices::GPS_Daemon>},
};

// Texts shared by several entries of the table below, so that their wording stays the same.
const char* const kUmbointern = "The umbointern library is not available.";
const char* const kNoCan = "UmboAPI was not compiled with ENABLE_CAN_INTERFACE (vardcan not available).";

// Reasons traced when a name has no creation function. "UmboZEL3", "UmboZEL", "TX-Q8" and
// "DummyDevice" are also in kDrivers; their texts here are reached only if the creation map lacks
// them, for example after their function in kDrivers is set to null.
const std::pair<const char*, const char*> kNotAvailable[] = {
    {"SVSCamera", "UmboAPI was not compiled with HAVE_SVSVISTEK"},
    {"TRWCamera", "UmboAPI was not compiled with HAVE_LIBUSB"},
    {"Kinect", "The UmboAPI was built without HAVE_KINECT (vardkinect library is not available). Please "
               "re-compile the library again."},
    {"TISCamera", "The UmboAPI was built without HAVE_TISCamera. Please re-compile the library again."},
    {"Tarvel_K", "The UmboAPI was built without HAVE_Tarvel_K. Please re-compile the library again."},
    {"CANBus", kNoCan},
    {"CANObjectInterpreter", kNoCan},
    {"TolvikXT", "The umboarcnet library is not available."},
    {"UmboZEL1", kUmbointern},
    {"UmboZEL3", kUmbointern},
    {"UmboZEL", kUmbointern},
    {"TX-Q8", kUmbointern},
    {"DummyDevice", kUmbointern},
    {"KRT", "The UmboAPI was built without HAVE_VARDSCL (vardscl library is not available). Please "
            "re-compile the library again."},
};
} // namespace

DeviceFactory::DeviceFactory()
{
    for (const DriverEntry& entry : kDrivers) {
        // A null function must not get into the map, since create calls what it finds there
        // without a check. Skipped names end in the lookup of reasons instead.
        if (entry.create != nullptr) {
            addClass(entry.typeName, entry.create);
        }
    }
    // Filled independently of the first loop: a name may be in both maps, and the order of lookups
    // in create decides which one counts.
    for (const auto& [name, text] : kNotAvailable) {
        m_notAvailable.emplace(name, text);
    }
}

DeviceFactory::~DeviceFactory() = default;

// Returns a device made with new, or null when the name has no creation function. A name with a
// known reason leaves an Error line, while a wholly unknown name returns null without a trace, so
// the caller has to report that case. A driver that refuses its configuration throws from its
// constructor, and the exception is not caught here.
Device* DeviceFactory::create(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                              const ConfigValues& configValues) const
{
    const auto it = m_createMap.find(typeName);
    if (it != m_createMap.end()) {
        VARD_TRACE(TLDebug) << "Creating " << typeName << " '" << objectName << "'" << " ..." << std::endl;
        // If the constructor throws, the "created" line is missing after the "Creating" line in
        // the debug trace.
        Device* device = it->second(typeName, objectName, context, configValues);
        VARD_TRACE(TLDebug) << typeName << " '" << objectName << "'" << " created" << std::endl;
        return device;
    }
    const auto reason = m_notAvailable.find(typeName);
    if (reason != m_notAvailable.end()) {
        VARD_TRACE(TLError) << "Device " << typeName << " is not available in the DeviceFactory: "
                            << reason->second << std::endl;
    }
    return nullptr;
}

// Adds to the map that create searches. No lock is taken here or in create, so finish registering
// before several threads use the factory.
void DeviceFactory::addClass(const std::string& typeName, CreateFunction function)
{
    detail::addFactoryClass(m_createMap, typeName, std::move(function), "Device");
}

// Takes over a whole map of creation functions, through the same family of helpers and with the
// same "Device" label as addClass.
void DeviceFactory::insert(const CreateMap& map)
{
    detail::insertFactoryClasses(m_createMap, map, "Device");
}

// Reads this factory's own map, so classes added by addClass or insert are included and kDrivers
// entries without a function are not.
std::vector<std::string> DeviceFactory::getRegisteredIDs() const
{
    return detail::factoryTypeNames(m_createMap);
}

// Reads the static table and not a factory's map: it needs no instance, keeps the table's order,
// includes names whose function is null and does not know classes added at run time.
std::vector<std::string> DeviceFactory::getDriverTypeNames()
{
    std::vector<std::string> names;
    for (const DriverEntry& entry : kDrivers) {
        names.emplace_back(entry.typeName);
    }
    return names;
}

} // namespace vard::research

#endif // RANGORAM_CONVERTER_BUILD
