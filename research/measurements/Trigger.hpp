// A numbered trigger event of one device, the smallest message of the system.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <string>

namespace vard::research {

// Body, big-endian, 6 bytes: UINT8 device identifier, one reserved byte
// (written as 0, ignored when read), UINT32 trigger number.
class Trigger : public Serializable
{
public:
    static constexpr UINT32 kSerializedSize = 6;

    Trigger() = default;
    Trigger(UINT32 number, UINT8 deviceId) : m_number(number), m_deviceId(deviceId) {}
    Trigger(const Trigger&) = default;
    Trigger& operator=(const Trigger&) = default;
    ~Trigger() override = default;

    // A header announcing fewer than 6 bytes writes an Error line and fails
    // the stream, the members unchanged. Once the stream fails, the members
    // not read yet come out as 0.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return kSerializedSize; }
    DataType getDataType() const override { return DataTypeTrigger; }

    // The same six bytes at a moving pointer. Reading is bounded by the
    // header's size: fewer than 6 bytes throw TruncatedDataException and
    // leave pointer and members unchanged.
    void read(const UINT8*& p, const UmboDataHeader& header);
    void write(UINT8*& p) const;

    UINT32 getNumber() const { return m_number; }
    void setNumber(UINT32 number) { m_number = number; }
    UINT8 getDeviceID() const { return m_deviceId; }

    // "DeviceID=<id>, Number=<number>"
    std::string toString() const;

private:
    UINT32 m_number = 0;
    UINT8 m_deviceId = 0;
};

} // namespace vard::research
