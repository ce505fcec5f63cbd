// Driver of the small single-layer scanners of the VUK8xx family (270 degree
// scan area): MaVo-A text telegrams over the connection of TavirDevice.
// init checks the scan area, connects and accepts only device types that
// start with "VUK8" and are longer than that; run logs in, reads the scan
// frequency, the output range and the data output configuration, rewrites
// the data output and the output range where they differ from the wanted
// ones, starts measuring, logs out and subscribes to "LMDscandata"; stop
// unsubscribes and leaves the scanner connected (status 2), and the next run
// repeats the whole start sequence.
//
// Each scan event becomes a SensorStateInfo (published before any check of
// the scan) and a Scan with one ScannerInfo.
//
// Read-only mode writes nothing to the scanner (skipped writes count as
// done). run reports a failed start sequence as a failure; the status is
// left as it was.
#pragma once

#include "research/ConfigValues.hpp"
#include "research/DeviceContext.hpp"
#include "research/SensorStateInfo.hpp"
#include "research/TavirDevice.hpp"
#include "research/Time.hpp"
#include "research/TimeOffsetFilter.hpp"
#include "research/Timer.hpp"
#include "research/devices/KrtCommon.hpp"

#include <memory>
#include <span>
#include <string>

namespace vard::research::devices {

class VUK8xx : public TavirDevice
{
public:
    static const std::string EVENTNAME_SUBSCRIBE_SCANS;
    static const std::string METHODNAME_SET_SCANCONFIG;
    static const std::string METHODNAME_START_MEASURE;
    static const std::string METHODNAME_STOP_MEASURE;
    static const std::string VARIABLENAME_SCANCONFIG;
    static const std::string VARIABLENAME_DATAOUTPUTRANGE;
    static const std::string VARIABLENAME_SCANDATACONFIG;

    VUK8xx(const std::string& typeName, const std::string& objectName, DeviceContext& context,
           const ConfigValues& values);

    bool init() override;
    bool run() override;
    bool stop() override;
    bool setScanMode();

    virtual void setStartAngle(double angle) { m_startAngle = static_cast<float>(angle); }
    virtual void setEndAngle(double angle) { m_endAngle = static_cast<float>(angle); }

    bool action_checkCurrentScanParameters();
    bool action_setScanConfig();
    bool action_startMeasure();
    bool action_stopMeasure();
    void mavoA_decodeStartMeasure(mavoa::TokenCursor* answer);
    void mavoA_decodeStopMeasure(mavoa::TokenCursor* answer);
    void mavoA_decodeSetScanConfig(mavoa::TokenCursor* answer);
    void mavoA_decodeScanConfig(mavoa::TokenCursor* answer);

    static double angleToUmboRad(int angle) { return krt::angleToUmboRad(angle); }
    static double angleToRad(int angle) { return krt::angleToRad(angle); }

    // The host clock of the time-offset filter.
    void setClock(UtcClock clock);
    // The pulse source for "SyncPulsePort" (default: the device's LinuxPPS).
    void setPulseSource(std::unique_ptr<PulseSource> source);

    // --- State
    bool isMeasuring() const { return m_isMeasuring; }
    bool isScanConfigOk() const { return m_scanConfigOk; }
    float getScanFrequency() const { return m_scanFrequency; }
    float getAngleResolution() const { return m_angleResolution; }
    float getStartAngle() const { return m_startAngle; }
    float getEndAngle() const { return m_endAngle; }
    const std::string& getScanDataConfigAnswer() const { return m_scanDataConfigAnswer; }

protected:
    ~VUK8xx() override;

    void readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan) override;
    bool processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name,
                        bool& success) override;

private:
    void decodeScan(std::span<const UINT8> frame, Scan& scan);
    void publishSensorState(const krt::ScanTelegram& telegram);
    static krt::ScanTraceSink scanTraceSink();

    float m_startAngle = 0.0f;
    float m_endAngle = 0.0f;
    UINT16 m_skipNumScans = 0;
    float m_offsetX = 0.0f;
    float m_offsetY = 0.0f;
    float m_offsetZ = 0.0f;
    float m_yawAngle = 0.0f;
    float m_pitchAngle = 0.0f;
    float m_rollAngle = 0.0f;
    bool m_scanData = true;
    bool m_remissionValues = false;

    bool m_isMeasuring = false;
    bool m_scanConfigOk = false;
    float m_scanFrequency = 0.0f;
    float m_angleResolution = 0.0f;
    std::string m_scanDataConfigAnswer;
    bool m_receivingScans = false;
    bool m_scanAreaWarningShown = false;
    TimeOffsetFilter m_timeOffsetFilter;
    ptime m_lastPulseTimestamp;
    std::unique_ptr<PulseSource> m_pulseSource;
    std::unique_ptr<krt::ScanTelegram> m_scanTelegram = std::make_unique<krt::ScanTelegram>();
    SensorStateInfo m_sensorState;
};

} // namespace vard::research::devices
