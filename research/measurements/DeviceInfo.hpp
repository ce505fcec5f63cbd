// The information record of one device: identifier, type name, name,
// firmware and serial-number texts, status, a spare value and a list of
// measurements. It is no message of its own: devices are published as the
// list SerializableVector<DeviceInfo, 0x6303>, whose data type selects the
// fields a record carries on reading.
#pragma once

#include "research/measurements/Measurement.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <string>
#include <vector>

namespace vard::research {

class DeviceInfo : public SerializableMembuf
{
public:
    // Only DEVICE_RUNNING counts as running.
    enum DeviceStatus : UINT8 {
        DEVICE_NONE = 0,
        DEVICE_NOT_INITIALIZED = 1,
        DEVICE_CONNECTED = 2,
        DEVICE_INITIALIZED = 3,
        DEVICE_RUNNING = 4,
        DEVICE_RECEPTION_ENDED = 5
    };

    using MeasurementVector = std::vector<Measurement>;

    // The most measurements one record carries: the count travels in 16 bits.
    static constexpr std::size_t MaxMeasurements = 65535;

    // Identifier 0, empty texts, status DEVICE_NONE, spare value 0xFFFFFFFF,
    // no measurements.
    DeviceInfo();
    DeviceInfo(UINT8 deviceId, std::string typeName, std::string deviceName, std::string deviceFirmware,
               std::string deviceSerialNumber, DeviceStatus status, UINT32 spareValue);
    DeviceInfo(const DeviceInfo&) = default;
    DeviceInfo& operator=(const DeviceInfo&) = default;
    ~DeviceInfo() override = default;

    using SerializableMembuf::read;
    using SerializableMembuf::write;

    // Always the form of 0x6303: 24 bytes plus the texts and measurements.
    UINT32 getSerializedSize() const override;
    // No data type of its own.
    DataType getDataType() const override { return DataTypeUndefined; }

    UINT8 getDeviceID() const { return m_deviceId; }
    std::string getTypeName() const { return m_typeName; }
    std::string getDeviceName() const { return m_deviceName; }
    std::string getDeviceFirmware() const { return m_deviceFirmware; }
    std::string getDeviceSerialNumber() const { return m_deviceSerialNumber; }
    DeviceStatus getDeviceStatus() const { return m_deviceStatus; }
    UINT32 getSpareValue() const { return m_spareValue; }
    const MeasurementVector& getMeasurements() const { return m_measurements; }
    // More than MaxMeasurements throws std::length_error, nothing stored.
    void setMeasurements(const MeasurementVector& measurements);

    // Every field, the measurements included.
    bool operator==(const DeviceInfo& other) const;
    bool operator!=(const DeviceInfo& other) const { return !(*this == other); }

protected:
    // The header's data type selects the fields: 0x6301 identifier, type
    // name, name, status and spare value; 0x6302 also firmware and serial
    // number; 0x6303 and above also the measurements. Absent fields keep
    // their values; texts are reduced to 7-bit ASCII. A body too short for
    // its texts or measurements throws before anything is allocated for them.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    UINT8 m_deviceId;
    std::string m_typeName;
    std::string m_deviceName;
    std::string m_deviceFirmware;
    std::string m_deviceSerialNumber;
    DeviceStatus m_deviceStatus;
    UINT32 m_spareValue;
    MeasurementVector m_measurements;
};

} // namespace vard::research
