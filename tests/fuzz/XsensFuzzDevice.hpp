// The Xsens driver the fuzz targets feed: built once per process, so state
// that the driver carries from message to message carries over between
// inputs too.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/Xsens.hpp"

namespace fuzzsupport {

inline vard::research::devices::Xsens& xsensFuzzDevice()
{
    using namespace vard::research;
    static Serializer bus;
    static BasicDeviceContext context(bus);
    static const ConfigValues values = [] {
        ConfigValues v("Xsens", "fuzz");
        v["DeviceID"] = "1";
        return v;
    }();
    static devices::Xsens::Ptr device(new devices::Xsens("Xsens", "fuzz", context, values));
    return *device;
}

} // namespace fuzzsupport
