// What the system-state generator needs of a device manager: the information
// records of its living devices, collected under the lock that guards its
// device list, and the bus to publish them on.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/measurements/DeviceInfo.hpp"
#include "research/messages/SerializableVector.hpp"

namespace vard::research {

class Serializer;

// The device list message.
using DeviceInfoList = SerializableVector<DeviceInfo, DataTypeSystemState2>;

class DeviceInfoSource
{
public:
    // Appends the getDeviceInfo() of every device of the list that is not
    // null and still alive, in list order, holding the device-list lock for
    // the whole walk and releasing it before returning.
    virtual void appendDeviceInfos(DeviceInfoList& list) const = 0;
    // The bus on which the list is published.
    virtual Serializer& getSerializer() = 0;

protected:
    ~DeviceInfoSource() = default;
};

} // namespace vard::research
