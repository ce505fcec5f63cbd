// Laser scanners: the scanner model codes that scans and their scanner
// information records carry, with their names, and the device base of the
// scanner drivers.
//
// Workbench only: the converter has no device framework; scan records take the
// model codes from ScannerType.hpp.
#pragma once

#include "research/data/ScannerType.hpp"
#include "research/runtime/Types.hpp"

#include <string>

#include "research/device/Device.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/runtime/Error.hpp"
#include "research/data/ObjectList.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace vard::research {

class Scan;
class ScanPoint;
class Serializer;

class Laserscanner
    : public Device,
      public DeviceStateWatchdog
{
public:
    // One byte on the wire; values without a name still travel unchanged.
    using ScannerType = detail::LaserscannerType;
    using enum detail::LaserscannerType;

    // The enumerator's name; any other value gives "Unknown Type 0x0009" and
    // the like (four hexadecimal digits).
    static std::string scannerTypeToString(ScannerType type) { return detail::scannerTypeToString(type); }
    // The value whose name is exactly `text`; any other text gives TypeECU
    // after an Error line.
    static ScannerType stringToScannerType(const std::string& text) { return detail::stringToScannerType(text); }

    // (1 for the rear mirror side else 0, layer, echo, point) of every
    // decoded scan point.
    using ScanStatisticsHandler = std::function<void(UINT8, UINT8, UINT8, const ScanPoint*)>;

    // Defines the scan geometry parameters after the standard ones of the
    // device; reports its state in the LASERSCANNER category.
    Laserscanner(const std::string& typeName, const std::string& objectName, Serializer& serializer);

    // Starts measuring with the stored values; a scanner that measures
    // already only traces the duplicate command.
    bool run() override;
    // Ends measuring through idle(); nothing to do when not measuring.
    bool stop() override;

    // Bit 0 of the measurement options.
    virtual bool isRunning();
    virtual bool idle() = 0;
    // The base only stores the values it is given.
    virtual bool rotate(float frequency);
    virtual bool adjust(float frequency, float startAngle, float endAngle, UINT32 options);
    virtual bool measure(float frequency, float startAngle, float endAngle, UINT32 options);
    // measure() with the stored frequency, angles and options.
    virtual bool measure();
    virtual bool isAutoStart() const;
    virtual bool synchronize(float syncAngle, bool isSyncMaster);
    virtual bool isSynchronized() const = 0;
    virtual ScannerType getScannerType() const = 0;
    virtual std::string getScannerTypeAsString() const;
    // Asks the scanner for its status word, error, temperature (degrees
    // Celsius) and version text.
    virtual bool getStatus(UINT32& status, Error& error, float& temperature, std::string& version) = 0;
    // The base refuses these (Error line, false / null).
    virtual bool flashFirmware(const std::string& fileName);
    virtual bool activateReplayMode(UINT32 mode);
    virtual void deactivateReplayMode(UINT32 mode);
    virtual Serializer* getReplaySerializer();

    // Hz, rad, rad. Positive angles lie to the left and the mirror turns
    // clockwise, so the start angle is the larger one.
    float getScanFrequency() const;
    float getScanStartAngle() const;
    float getScanEndAngle() const;
    UINT32 getMeasurementOptions() const;
    float getSyncAngle() const;
    bool getIsSyncMaster() const;
    // Mounting pose: yaw, pitch and roll offsets in rad, shifts in m.
    float getYawOffset() const;
    float getPitchOffset() const;
    float getRollOffset() const;
    bool getIsUpsideDown() const;
    float getOffsetX() const;
    float getOffsetY() const;
    float getOffsetZ() const;
    float getPointMinDist() const;

    bool isLaserOn() const;
    static bool isLaserOn(UINT32 options) { return (options & 1u) != 0; }
    static UINT32 getMode(UINT32 options) { return options & 3u; }

    // An empty function removes the handler. Must not be called from within
    // the handler: the driver calls it holding getScanStatMutex().
    void setScanStatisticsHandler(ScanStatisticsHandler handler);
    std::mutex& getScanStatMutex() { return m_scanStatMutex; }

    // The stored firmware version text as a number, else the one the
    // scanner reports through getStatus; 0xFFFF when neither holds one.
    UINT32 getFirmwareVersion();
    // 0x1234 gives 1.2.34, 0xFFFF gives "n/a".
    static std::string int2Version(UINT32 version);
    // 1.2.34 gives 0x1234; anything else 0xFFFF.
    static UINT32 version2Int(const std::string& text);

protected:
    ~Laserscanner() override;

    // Working objects into which drivers decode before publishing.
    Scan& getScanBuffer() { return *m_scan; }
    ObjectList& getObjectListBuffer() { return m_objectList; }

    // The stored values behind ScanFrequency, HAngleOffset and VAngleOffset,
    // for drivers that show them under further names of their own.
    float& scanFrequencyStorage() { return m_scanFrequency; }
    float& yawOffsetStorage() { return m_yawOffset; }
    float& pitchOffsetStorage() { return m_pitchOffset; }

    // The installed handler, possibly empty; call it only while holding
    // getScanStatMutex().
    const ScanStatisticsHandler& getScanStatisticsHandler() const { return m_scanStatisticsHandler; }

    // Filled by the driver, parsed by getFirmwareVersion.
    std::string m_firmwareVersion;

private:
    // Held by pointer: the scan type's own records name the scanner types.
    std::unique_ptr<Scan> m_scan;
    ObjectList m_objectList;
    float m_scanFrequency = 0.0f;
    float m_scanStartAngle = 0.0f;
    float m_scanEndAngle = 0.0f;
    UINT32 m_measOptions = 0;
    float m_syncAngle = 0.0f;
    bool m_isSyncMaster = false;
    float m_yawOffset = 0.0f;
    float m_pitchOffset = 0.0f;
    float m_rollOffset = 0.0f;
    bool m_isUpsideDown = false;
    float m_offsetX = 0.0f;
    float m_offsetY = 0.0f;
    float m_offsetZ = 0.0f;
    float m_pointMinDist = 0.0f;
    ScanStatisticsHandler m_scanStatisticsHandler;
    std::mutex m_scanStatMutex;
};

} // namespace vard::research
