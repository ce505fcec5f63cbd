// The common base of the MaVo-A measurement scanners that are told to start
// and stop measuring (KRT21, KRT65, VUK8xx): the names of the scan
// configuration and measuring requests, the measuring state, the scan
// geometry and mounting members, the time-offset filter of the scan time
// stamps and the store of the decoded scan telegram.
//
// Each driver keeps its own start and stop sequence, its own decoder of the
// scan configuration answer and its own scan decoder; they differ per model.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/TimeOffsetFilter.hpp"
#include "research/devices/KrtCommon.hpp"
#include "research/devices/MountingParameters.hpp"

#include <memory>
#include <string>

namespace vard::research::devices {

class KrtScanner : public TavirDevice
{
public:
    static const std::string EVENTNAME_SUBSCRIBE_SCANS;
    static const std::string METHODNAME_SET_SCANCONFIG;
    static const std::string METHODNAME_START_MEASURE;
    static const std::string METHODNAME_STOP_MEASURE;
    static const std::string VARIABLENAME_SCANCONFIG;
    static const std::string VARIABLENAME_DATAOUTPUTRANGE;
    static const std::string VARIABLENAME_SCANDATACONFIG;

    virtual void setStartAngle(double angle) { m_startAngle = static_cast<float>(angle); }
    virtual void setEndAngle(double angle) { m_endAngle = static_cast<float>(angle); }

    bool action_startMeasure();
    bool action_stopMeasure();
    void mavoA_decodeStartMeasure(mavoa::TokenCursor* answer);
    void mavoA_decodeStopMeasure(mavoa::TokenCursor* answer);

    static double angleToUmboRad(int angle) { return krt::angleToUmboRad(angle); }
    static double angleToRad(int angle) { return krt::angleToRad(angle); }

    // The host clock of the time-offset filter (and the scan time stamps).
    void setClock(UtcClock clock);

    // --- State
    bool isMeasuring() const { return m_isMeasuring; }
    bool isScanConfigOk() const { return m_scanConfigOk; }
    float getScanFrequency() const { return m_scanFrequency; }
    float getAngleResolution() const { return m_angleResolution; }
    float getStartAngle() const { return m_startAngle; }
    float getEndAngle() const { return m_endAngle; }
    const std::string& getScanDataConfigAnswer() const { return m_scanDataConfigAnswer; }

protected:
    KrtScanner(const std::string& typeName, const std::string& objectName, DeviceContext& context,
               const std::string& moduleVersion, UINT32 maxTelegramLength = kMaxTelegramLength);
    ~KrtScanner() override = default;

    // The first steps of every init: a second init while the scanner
    // streams ends the old connection's reader before the settings it
    // decodes with are reset; status 1, MaVo-A, not measuring.
    void resetForInit();
    // The answers of the start and stop methods; false for another name.
    bool processMeasureAnswer(const std::string& name, mavoa::TokenCursor* answer, bool& ok);
    // KRT21 and KRT65: reads "LMPscancfg", whose decoder compares it with the
    // wanted configuration; true when it matches.
    bool readAndCompareScanConfig();
    // Reads "LMDscandatacfg" into m_scanDataConfigAnswer; a failure writes
    // the Warning `failure`.
    bool readDataOutputConfig(const char* failure);
    // Writes `text` as "LMDscandatacfg"; its outcome as a Note when verbose.
    bool writeDataOutputConfig(const std::string& text);
    // KRT21 and KRT65: the status of an "mLMPsetscancfg" answer (0: accepted).
    void decodeSetScanConfigStatus(mavoa::TokenCursor* answer);
    // The geometry and mounting members, for krt::defineGeometryParameters.
    krt::GeometryMembers geometryMembers();

    bool m_isMeasuring = false;
    bool m_scanConfigOk = false;
    float m_scanFrequency = 0.0f;
    float m_angleResolution = 0.0f;
    float m_startAngle = 0.0f;
    float m_endAngle = 0.0f;
    UINT16 m_skipNumScans = 0;
    MountingParameters m_mounting;
    bool m_scanData = true;
    bool m_receivingScans = false;
    std::string m_scanDataConfigAnswer;
    UtcClock m_clock;
    TimeOffsetFilter m_timeOffsetFilter;
    std::unique_ptr<krt::ScanTelegram> m_scanTelegram = std::make_unique<krt::ScanTelegram>();
    // The beams' directions of the last scan geometry, kept across scans.
    BeamDirections m_beamDirections;
    SensorStateInfo m_sensorState;
};

} // namespace vard::research::devices
