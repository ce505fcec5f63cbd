// The driver of the G420 and G4200 safety scanners (type names "G420" and
// "G4200", one class; the type name selects the variant). The scanner sends
// its measurement telegrams continuously on a serial line and takes no
// commands, so its scan frequency and angular resolution come from the
// parameters. A reception thread finds the telegrams in the byte stream
// (RK512 start of four zero bytes, header, body, CRC-16) and publishes a
// Scan per good telegram and, on request, each telegram's raw bytes as a
// MeasurementList BLOB. The same parsing loop runs over any input stream
// through parseInput.
//
// The device clock of a scan's end is scanCounter times the scan interval
// of ScanFrequency as it was when the run began, mapped to UTC through a
// TimeOffsetFilter. Each scan is compared with the last published one (also
// of the previous run): a measured frequency more than 3 Hz off the
// parameter is traced as a Warning and becomes the parameter, written under
// the configuration lock. Every scan's ScannerInfo carries ScanFrequency.
// parseInput changes only its own copy. Delete it through Device::destroy
// (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/comm/Serial.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/MountingParameters.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class ConfigValues;
class MessagePublisher;

namespace devices {

class G420 : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<G420, Device::Deleter>;

    enum Variant { VariantG420 = 0, VariantG4200 = 1 };

    // Bounds of the accepted ScanFrequency, in Hz (above 0, at most 1000).
    static constexpr float kMaxScanFrequency = 1000.0f;

    // Defines the parameters and applies `values` (std::invalid_argument
    // when the block does not fit). A type name other than "G420" and
    // "G4200", or G4200 angles that fit no known setting, throw
    // exception::ParameterException.
    G420(const std::string& typeName, const std::string& objectName, DeviceContext& context,
         const ConfigValues& values);

    bool hasValidConfiguration() const override;
    bool init() override;
    bool run() override;
    // Always true; does nothing while not running.
    bool stop() override;
    void shutdown() override;

    // Runs the parsing loop over `stream` until it fails or ends, publishing
    // into `serializer`; no thread, no device state.
    void parseInput(std::istream& stream, MessagePublisher& serializer) const;

    bool shouldContinue() const { return m_continue.load(); }

    Variant getVariant() const { return m_variant; }
    const char* getVariantName() const { return m_variant == VariantG420 ? "G420" : "G4200"; }
    float getScanFrequency() const { return getLocked(m_scanFrequency); }
    float getScanAngleResolution() const { return getLocked(m_scanAngleResolution); }
    float getScanStartAngle() const { return getLocked(m_scanStartAngle); }
    float getScanEndAngle() const { return getLocked(m_scanEndAngle); }

    // CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF, no reflection,
    // no final XOR) over `length` bytes.
    static UINT16 calcChecksumCRC16(const UINT8* data, UINT16 length);

protected:
    // Only Device::destroy deletes a device. Shuts the device down.
    ~G420() override;

private:
    class ByteSource;
    class SerialSource;
    class StreamSource;
    struct LoopSettings;

    void receptionThread();
    // `previousEnd`: the UTC end of the last published scan, which the
    // frequency check compares with (not a date: none yet); it is updated.
    // A measured frequency that becomes the parameter goes to
    // `adoptFrequency` (none: only the loop's own copy changes).
    void parsingLoop(ByteSource& source, MessagePublisher& serializer, boost::posix_time::ptime& previousEnd,
                     const std::function<void(float)>& adoptFrequency) const;
    LoopSettings takeLoopSettings() const;
    void applyVariantRules();

    Variant m_variant = VariantG420;

    std::string m_serialPortName;
    unsigned int m_baudRate = 500000;
    UINT16 m_coordinationFlagDeviceAddress = 0xFF07;
    bool m_outputScan = true;
    bool m_outputMeasurementList = false;
    float m_timeOffsetFilterSensitivity = 0.005f;
    float m_timeOffsetFilterMaxDeviation = 3000.0f;
    float m_scanFrequency = 25.0f;
    float m_scanAngleResolution = 0.0f;
    float m_scanStartAngle = 0.0f;
    float m_scanEndAngle = 0.0f;
    MountingParameters m_mounting;

    // The constant part of every scan's ScannerInfo.
    ScannerInfo m_scannerInfo;

    Serial m_serial;
    std::unique_ptr<std::thread> m_thread;
    // The UTC end of the last scan the reception thread published, kept
    // from run to run; only that thread touches it while it runs.
    boost::posix_time::ptime m_lastScanEnd;
    std::atomic<bool> m_continue{false};
    std::mutex m_threadMutex;
    std::condition_variable m_threadStarted;
};

} // namespace devices
} // namespace vard::research
