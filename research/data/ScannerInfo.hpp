// The record a scan keeps for each scanner whose points it holds (two for an
// 8-layer scanner, one per mirror side): who measured, which rotation, the
// angular range, host and device times, frequency, mounting pose, beam tilt,
// the angular resolution map and, in the newest form, APD values,
// temperature, operating hours and a free description text.
//
// A plain value, not a message: its byte form exists only inside a scan body,
// and the data type of that scan form selects the record layout.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/data/ScannerType.hpp"
#include "research/runtime/MaxSizeAllocator.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/ScannerProperties.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vard::research {

class ScannerInfo;

// The records of one scan; never more than 255.
using ScannerInfoVector = std::vector<ScannerInfo, MaxSizeAllocator<ScannerInfo, 255>>;

class ScannerInfo
{
public:
    // (start angle, angular resolution), radians.
    using ResolutionPair = std::pair<float, float>;
    static constexpr std::size_t kMaxResolutionPairs = 8;
    using ResolutionMap = std::vector<ResolutionPair, MaxSizeAllocator<ResolutionPair, kMaxResolutionPairs>>;

    // Record layouts, named by the data type of the scan form that holds them.
    static constexpr UINT16 kVersion2204 = 0x2204; // 40 bytes
    static constexpr UINT16 kVersion2205 = 0x2205; // 148 bytes
    static constexpr UINT16 kVersion2207 = 0x2207; // 152 bytes, sync angle
    static constexpr UINT16 kVersion2208 = 0x2208; // 152 bytes
    static constexpr UINT16 kVersion2209 = 0x2209; // 166 bytes + description text
    static constexpr UINT16 kVersionCurrent = kVersion2209;

    // Scan flag bits (the values of the scan's own flags).
    enum ScanFlagBits : UINT32 {
        FlagGroundLabeled = 0x001,
        FlagDirtLabeled = 0x002,
        FlagRainLabeled = 0x004,
        FlagCoverageLabeled = 0x008,
        FlagBackgroundLabeled = 0x010,
        FlagReflectorLabeled = 0x020,
        FlagUpsideDown = 0x100,
        FlagRearMirrorSide = 0x400
    };

    // "Not available" markers.
    static constexpr UINT16 kApdNotAvailable = 0xFFFF;
    static constexpr INT16 kTemperatureNotAvailable = 0x7FFF;
    static constexpr UINT32 kOperatingHoursNotAvailable = 0xFFFFFFFF;
    static constexpr UINT32 kNoRotationDuration = 0xFFFFFFFF;

    ScannerInfo();

    // --- plain fields --------------------------------------------------------
    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }
    UINT8 getScannerType() const { return m_scannerType; }
    // Also replaces the properties record when the type changes.
    void setScannerType(UINT8 type);
    UINT16 getScanNumber() const { return m_scanNumber; }
    void setScanNumber(UINT16 number) { m_scanNumber = number; }
    UINT32 getScannerStatus() const { return m_scannerStatus; }
    void setScannerStatus(UINT32 status) { m_scannerStatus = status; }
    UINT32 getScanFlags() const { return m_scanFlags; }
    void setScanFlags(UINT32 flags) { m_scanFlags = flags; }
    const MountingPosition& getMountingPosition() const { return m_mountingPosition; }
    void setMountingPosition(const MountingPosition& position) { m_mountingPosition = position; }
    UINT16 getApdVoltage() const { return m_apdVoltage; }
    void setApdVoltage(UINT16 volts) { m_apdVoltage = volts; }
    UINT16 getApdReduction() const { return m_apdReduction; }
    void setApdReduction(UINT16 volts) { m_apdReduction = volts; }
    INT16 getTemperature() const { return m_temperature; }
    void setTemperature(INT16 celsius) { m_temperature = celsius; }
    UINT32 getOperatingHours() const { return m_operatingHours; }
    void setOperatingHours(UINT32 hours) { m_operatingHours = hours; }
    std::string getAdditionalDescriptionText() const { return m_additionalDescriptionText; }
    void setAdditionalDescriptionText(const std::string& text) { m_additionalDescriptionText = text; }
    void addAdditionalDescriptionText(const std::string& text) { m_additionalDescriptionText += text; }

    // --- checked fields (out of range is a caller error: asserted, not stored)
    float getStartAngle() const { return m_startAngle; }
    void setStartAngle(float radians); // [-pi, 2 pi)
    float getEndAngle() const { return m_endAngle; }
    void setEndAngle(float radians); // [-pi, 3 pi)
    float getSyncAngle() const { return m_syncAngle; }
    void setSyncAngle(float radians); // [-pi, pi)
    float getBeamTilt() const { return m_beamTilt; }
    void setBeamTilt(float radians); // [-pi, pi), then the 8-layer tilt check
    float getScanFrequency() const { return m_scanFrequency; }
    void setScanFrequency(float hertz); // >= 0
    const ptime& getStartTimestamp() const { return m_startTimestamp; }
    const ptime& getEndTimestamp() const { return m_endTimestamp; }
    // Both set, start before end.
    void setTimestamps(const ptime& start, const ptime& end);
    const ptime& getDeviceStartTimestamp() const { return m_deviceStartTimestamp; }
    const ptime& getDeviceEndTimestamp() const { return m_deviceEndTimestamp; }
    void setDeviceTimestamps(const ptime& start, const ptime& end);
    const ResolutionMap& getResolutionMap() const { return m_resolutionMap; }
    // At most 8 pairs; trailing (0, 0) pairs are dropped.
    void setResolutionMap(const ResolutionMap& map);

    // Shared, never changed; always there.
    const ScannerProperties& getScannerProperties() const { return *m_scannerProperties; }

    // --- scan flag tests -------------------------------------------------------
    bool isGroundLabeled() const { return (m_scanFlags & FlagGroundLabeled) != 0; }
    bool isDirtLabeled() const { return (m_scanFlags & FlagDirtLabeled) != 0; }
    bool isRainLabeled() const { return (m_scanFlags & FlagRainLabeled) != 0; }
    bool isCoverageLabeled() const { return (m_scanFlags & FlagCoverageLabeled) != 0; }
    bool isBackgroundLabeled() const { return (m_scanFlags & FlagBackgroundLabeled) != 0; }
    bool isReflectorLabeled() const { return (m_scanFlags & FlagReflectorLabeled) != 0; }
    bool isUpsideDown() const { return (m_scanFlags & FlagUpsideDown) != 0; }
    bool isRearMirrorSide() const { return (m_scanFlags & FlagRearMirrorSide) != 0; }

    // --- rotation duration inside the description text ---------------------
    // Appends " Rot.duration= <us> us."; 0xFFFFFFFF adds nothing.
    void addRotationDurationToAdditionalDescriptionText(UINT32 microseconds);
    // 0xFFFFFFFF when the text holds none.
    UINT32 getRotationDurationFromAdditionalDescriptionText() const;

    // --- record forms ------------------------------------------------------------
    // The five layouts 0x2204, 0x2205, 0x2207, 0x2208, 0x2209.
    static bool isValidVersion(UINT16 version);
    // Size of the fixed part: 40, 148, 152, 152, 166 (0x2209 adds its text);
    // 0 for any other version. The smallest a record of the version can be.
    static std::size_t getFixedSerializedSize(UINT16 version);
    // Bytes of this record in the layout of the version.
    std::size_t getSerializedSize(UINT16 version) const;

    // Bounded reader, for bytes from outside: throws
    // exception::TruncatedDataException when the record (its description text
    // included) runs past the reader's end, and then leaves this record as it
    // was. Fields the layout does not carry keep their values. Returns false
    // only for a version that is not one of the five (a caller error).
    bool read(BodyReader& in, UINT16 version);
    // Trusts the caller that the whole record is there (for 0x2209 its text
    // length is taken from the record itself); advances p by its size.
    bool read(const UINT8*& p, UINT16 version);
    // Writes getSerializedSize(version) bytes and advances p by them.
    bool write(UINT8*& p, UINT16 version) const;

    // The fields that identify the rotation; APD values, temperature,
    // operating hours and the text take no part.
    bool operator==(const ScannerInfo& other) const;
    bool operator!=(const ScannerInfo& other) const { return !(*this == other); }

    // --- over the records of a scan ----------------------------------------
    // Mean position, angles averaged and normalised; all zero for no records.
    static MountingPosition meanMountingPosition(const ScannerInfoVector& infos);
    static UINT8 getMaxNumLayers(const ScannerInfoVector& infos);
    static UINT8 getMaxNumEchos(const ScannerInfoVector& infos);

    // The 8-layer beam-tilt check: a tilt of exactly 0 in an 8-layer record
    // is traced (throttled); the tilt is not changed.
    void checkLegalBeamTilt() const;

    // For tests: the process-wide count of irregular beam tilts seen so far.
    static UINT32 getIrregularBeamTiltCount();
    static void resetIrregularBeamTiltCount();

private:
    void updateScannerProperties();
    void dropTrailingZeroResolutionPairs();
    void readFields(BodyReader& in, UINT16 version);

    UINT8 m_deviceId = 0;
    UINT8 m_scannerType = 0;
    UINT16 m_scanNumber = 0;
    UINT32 m_scannerStatus = 0;
    float m_startAngle;
    float m_endAngle;
    float m_syncAngle;
    UINT16 m_apdVoltage = kApdNotAvailable;
    UINT16 m_apdReduction = kApdNotAvailable;
    INT16 m_temperature = kTemperatureNotAvailable;
    UINT32 m_operatingHours = kOperatingHoursNotAvailable;
    std::string m_additionalDescriptionText;
    ptime m_startTimestamp;
    ptime m_endTimestamp;
    ptime m_deviceStartTimestamp;
    ptime m_deviceEndTimestamp;
    float m_scanFrequency;
    float m_beamTilt = 0.0f;
    UINT32 m_scanFlags = 0;
    MountingPosition m_mountingPosition;
    ResolutionMap m_resolutionMap;
    std::shared_ptr<const ScannerProperties> m_scannerProperties;
};

} // namespace vard::research
