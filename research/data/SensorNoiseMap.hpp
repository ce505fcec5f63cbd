// The noise a scanner measured over the horizontal angle in one scan: one
// item per angle step with two noise factors and their layers, plus the
// thresholds of the scanner's noise handling (DataTypeSensorNoiseMap, 0x2251).
//
// Body, big-endian: UINT16 scan number, UINT8 device identifier, UINT16
// reserved0, float noise, default and near-range thresholds, two reserved
// UINT16 words (written as 0, skipped when read), UINT16 item count, then the
// items of 12 bytes each: float angle, UINT16 factor B, UINT16 factor A,
// UINT8 layer A, UINT8 layer B, UINT16 reserved.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <vector>

namespace vard::research {

class SensorNoiseMapItem
{
public:
    static constexpr UINT32 kSerializedSize = 12;

    SensorNoiseMapItem() = default;

    void setNoiseFactors(float hAngle, UINT16 factorA, UINT16 factorB, UINT8 layerA, UINT8 layerB);
    float getHAngle() const { return m_hAngle; }
    float getNoiseFactorA() const { return m_noiseFactorA; }
    float getNoiseFactorB() const { return m_noiseFactorB; }
    UINT8 getNFLayerA() const { return m_nfLayerA; }
    UINT8 getNFLayerB() const { return m_nfLayerB; }
    UINT16 getReserved() const { return m_reserved; }

    // Version 1 only. A short stream leaves the item unchanged.
    std::istream& read(std::istream& is, UINT32 version);
    std::ostream& write(std::ostream& os, UINT32 version) const;
    static UINT32 getSerializedSize() { return kSerializedSize; }

    bool operator==(const SensorNoiseMapItem& other) const = default;

private:
    float m_hAngle = 0.0f;
    UINT16 m_noiseFactorA = 0;
    UINT16 m_noiseFactorB = 0;
    UINT8 m_nfLayerA = 0;
    UINT8 m_nfLayerB = 0;
    UINT16 m_reserved = 0;
};

class SensorNoiseMap : public std::vector<SensorNoiseMapItem>, public Serializable
{
public:
    static constexpr UINT32 kHeaderSize = 23;

    SensorNoiseMap() = default;
    SensorNoiseMap(const SensorNoiseMap&) = default;
    SensorNoiseMap& operator=(const SensorNoiseMap&) = default;
    ~SensorNoiseMap() override = default;

    // Another data type, or an item count beyond the header's body size,
    // writes an Error line and fails the stream. A stream that ends early
    // fails it; what was read so far stays. Exactly the header's body size
    // of bytes is taken from the stream.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return static_cast<UINT32>(kHeaderSize + SensorNoiseMapItem::kSerializedSize * size()); }
    DataType getDataType() const override { return DataTypeSensorNoiseMap; }

    UINT16 getScanNumber() const { return m_scanNumber; }
    void setScanNumber(UINT16 number) { m_scanNumber = number; }
    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }
    // Set only by reading.
    float getThresholdNoise() const { return m_thresholdNoise; }
    float getThresholdDefault() const { return m_thresholdDefault; }
    void setThresholdDefault(float threshold) { m_thresholdDefault = threshold; }
    float getThresholdNearRange() const { return m_thresholdNearRange; }
    void setThresholdNearRange(float threshold) { m_thresholdNearRange = threshold; }
    // The upper bound of the noise factors that the noise graph draws.
    UINT16 getReserved0() const { return m_reserved0; }
    void setReserved0(UINT16 value) { m_reserved0 = value; }
    UINT16 getReserved1() const { return m_reserved1; }
    UINT16 getReserved2() const { return m_reserved2; }

private:
    // The body, from a stream that ends where the body ends.
    void readContent(std::istream& is);

    UINT16 m_scanNumber = 0;
    UINT8 m_deviceId = 0;
    float m_thresholdNoise = 0.0f;
    float m_thresholdDefault = 0.0f;
    float m_thresholdNearRange = 0.0f;
    UINT16 m_reserved0 = 0;
    UINT16 m_reserved1 = 0;
    UINT16 m_reserved2 = 0;
};

} // namespace vard::research
