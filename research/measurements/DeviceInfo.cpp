/*
 * Stores a device's record and converts it to and from its serialized form. Writing uses the
 * newest layout with all fields, whereas reading follows the data type in the header and skips
 * what older layouts lack. The size calculation, writeBody and the newest path of readBody
 * describe the same layout and have to change together.
 */
#include "research/measurements/DeviceInfo.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/StringUtil.hpp"

#include <stdexcept>
#include <utility>

namespace vard::research {

DeviceInfo::DeviceInfo()
    : m_deviceId(0), m_deviceStatus(DEVICE_NONE), m_spareValue(0xFFFFFFFF)
{
}

DeviceInfo::DeviceInfo(UINT8 deviceId, std::string typeName, std::string deviceName, std::string deviceFirmware,
                       std::string deviceSerialNumber, DeviceStatus status, UINT32 spareValue)
    : m_deviceId(deviceId),
      m_typeName(std::move(typeName)),
      m_deviceName(std::move(deviceName)),
      m_deviceFirmware(std::move(deviceFirmware)),
      m_deviceSerialNumber(std::move(deviceSerialNumber)),
      m_deviceStatus(status),
      m_spareValue(spareValue)
{
}

void DeviceInfo::setMeasurements(const MeasurementVector& measurements)
{
    // Refused here because writeBody narrows the count to 16 bits, where 65536 would become 0.
    if (measurements.size() > MaxMeasurements) {
        throw std::length_error("DeviceInfo carries at most 65535 measurements, not " +
                                std::to_string(measurements.size()));
    }
    m_measurements = measurements;
}

UINT32 DeviceInfo::getSerializedSize() const
{
    // The 24 bytes are device 1, four text lengths of 4 each, status 1, spare value 4 and
    // measurement count 2. Texts of 3, 4, 0 and 5 characters without measurements make 36.
    std::size_t size = 24 + m_typeName.size() + m_deviceName.size() + m_deviceFirmware.size() +
                       m_deviceSerialNumber.size();
    for (const Measurement& m : m_measurements) {
        size += m.getSerializedSize();
    }
    return static_cast<UINT32>(size);
}

bool DeviceInfo::operator==(const DeviceInfo& other) const
{
    return m_deviceId == other.m_deviceId && m_typeName == other.m_typeName &&
           m_deviceName == other.m_deviceName && m_deviceFirmware == other.m_deviceFirmware &&
           m_deviceSerialNumber == other.m_deviceSerialNumber && m_deviceStatus == other.m_deviceStatus &&
           m_spareValue == other.m_spareValue && m_measurements == other.m_measurements;
}

void DeviceInfo::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const UINT16 type = header.getDataType();
    m_deviceId = in.read<UINT8>();
    m_typeName = toASCII(in.readString32());
    m_deviceName = toASCII(in.readString32());
    // These two texts sit in the middle of the record, so a wrong choice here would shift every
    // field after them.
    if (type > DataTypeSystemState2Obsolete0) {
        m_deviceFirmware = toASCII(in.readString32());
        m_deviceSerialNumber = toASCII(in.readString32());
    }
    m_deviceStatus = static_cast<DeviceStatus>(in.read<UINT8>());
    m_spareValue = in.read<UINT32>();
    if (type >= DataTypeSystemState2) {
        const UINT16 count = in.read<UINT16>();
        in.requireCount(count, Measurement::MinSerializedSize, "measurements");
        // Filled aside and moved in at the end: if a measurement throws, the former list stays,
        // although the fields read before it are already replaced.
        MeasurementVector measurements(count);
        for (Measurement& m : measurements) {
            // The measurements have no header of their own here and get the record's data type to
            // select their layout.
            m.read(in, static_cast<DataType>(type));
        }
        m_measurements = std::move(measurements);
    }
}

void DeviceInfo::writeBody(UINT8*& p) const
{
    memwrite<UINT8>(p, m_deviceId);
    memwriteString32(p, m_typeName);
    memwriteString32(p, m_deviceName);
    memwriteString32(p, m_deviceFirmware);
    memwriteString32(p, m_deviceSerialNumber);
    memwrite<UINT8>(p, static_cast<UINT8>(m_deviceStatus));
    memwrite<UINT32>(p, m_spareValue);
    memwrite<UINT16>(p, static_cast<UINT16>(m_measurements.size()));
    for (const Measurement& m : m_measurements) {
        m.write(p);
    }
}

} // namespace vard::research
