// Driver of the KRT21 single-layer measurement scanner: MaVo-A telegrams
// over the connection of TavirDevice. init connects, identifies (type
// "KRT2x"), reads the serial number and the filter settings and hands the
// time-synchronisation settings to the scanner; run logs in, brings the scan
// configuration, data output and output range in line with the parameters,
// starts measuring, reads the protective fields and evaluation cases, logs
// out and subscribes the events; stop ends the scan and field events.
//
// Read-only mode writes nothing to the scanner (skipped writes count as
// done). run reports a failed start sequence as a failure (status 3).
#pragma once

#include "research/ConfigValues.hpp"
#include "research/DeviceContext.hpp"
#include "research/EvalCases.hpp"
#include "research/Fields.hpp"
#include "research/TavirDevice.hpp"
#include "research/Time.hpp"
#include "research/TimeOffsetFilter.hpp"
#include "research/Timer.hpp"
#include "research/devices/KrtCommon.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vard::research::devices {

double angleToUmboRad(int angle);
double angleToRad(int angle);

class KRT21 : public TavirDevice
{
public:
    enum FREchoFilter : UINT8 {};
    enum EFilterMethod : UINT8 {};
    enum ContaminationStrategy : UINT8 {};

    static const std::string EVENTNAME_SUBSCRIBE_SCANS;
    static const std::string METHODNAME_SET_SCANCONFIG;
    static const std::string METHODNAME_START_MEASURE;
    static const std::string METHODNAME_STOP_MEASURE;
    static const std::string VARIABLENAME_SCANCONFIG;
    static const std::string VARIABLENAME_DATAOUTPUTRANGE;
    static const std::string VARIABLENAME_SCANDATACONFIG;
    static const std::string VARIABLENAME_FIELD;
    static const std::string VARIABLENAME_ECHOFILTER;
    static const std::string VARIABLENAME_PARTICLEFILTER;
    static const std::string VARIABLENAME_MEANFILTER;
    static const std::string VARIABLENAME_BNTO1FILTERENABLE;
    static const std::string VARIABLENAME_ENABLESCRIPTFILTER;
    static const std::string VARIABLENAME_SCRIPTFILTERFILENAME;
    static const std::string VARIABLENAME_ENABLESCRIPTOUTPUTFORMATTER;
    static const std::string VARIABLENAME_SCRIPTOUTPUTFORMATTERFILENAME;
    static const std::string VARIABLENAME_ROWDIST;
    static const std::string EVENTNAME_SUBSCRIBE_ROWDIST;
    static const std::string VARIABLENAME_OBJLIST;
    static const std::string EVENTNAME_SUBSCRIBE_OBJLIST;
    static const std::string VARIABLENAME_CONTAMINATION;

    // The longest telegram the driver takes: an object list of 256 objects
    // (36 tokens of at most 8 characters each) with room for their contours.
    static constexpr UINT32 kMaxObjectTelegramLength = 256 * 1024;

    KRT21(const std::string& typeName, const std::string& objectName, DeviceContext& context,
          const ConfigValues& values);

    bool init() override;
    bool run() override;
    bool stop() override;
    bool setScanMode();

    virtual void setStartAngle(double angle) { m_startAngle = static_cast<float>(angle); }
    virtual void setEndAngle(double angle) { m_endAngle = static_cast<float>(angle); }

    // --- Scan configuration and measuring
    bool action_checkCurrentScanParameters();
    bool action_setScanConfig();
    bool action_startMeasure();
    bool action_stopMeasure();
    void mavoA_decodeScanConfig(mavoa::TokenCursor* answer);
    void mavoA_decodeSetScanConfig(mavoa::TokenCursor* answer);
    void mavoA_decodeStartMeasure(mavoa::TokenCursor* answer);
    void mavoA_decodeStopMeasure(mavoa::TokenCursor* answer);

    // --- Fields and evaluation cases
    bool action_readFields();
    bool action_readEvalCases();
    bool mavoA_decodeField(mavoa::TokenCursor* answer);
    bool mavoA_decodeEvalCases(mavoa::TokenCursor* answer);

    // --- Filters and contamination
    bool action_readEchoFilter();
    bool action_readParticleFilter();
    bool action_readMeanFilter();
    bool action_readbNto1FilterEnable();
    void mavoA_decodeReadEchoFilter(mavoa::TokenCursor* answer);
    void mavoA_decodeReadParticleFilter(mavoa::TokenCursor* answer);
    void mavoA_decodeReadMeanFilter(mavoa::TokenCursor* answer);
    void mavoA_decodeReadbNto1FilterEnable(mavoa::TokenCursor* answer);
    bool setConfigContamination(ContaminationStrategy strategy, UINT8 setting1, UINT8 setting2, UINT8 setting3);
    bool requestContaminationValues(UINT8& value1, UINT8& value2, UINT8& value3, UINT8& value4, UINT8& value5,
                                    UINT8& value6, UINT8& value7);

    // --- Object lists and row distances (special firmware)
    // Decodes one object telegram and publishes its ObjectList; false when
    // the text is refused or malformed (nothing published).
    bool mavoA_decodeObjects(std::string_view text);
    // Decodes one row-distance telegram into a trace line.
    void mavoA_decodeRowDist(std::string_view text);

    // The host clock of the time-offset filter (and the scan time stamps).
    void setClock(UtcClock clock);

    // --- State
    bool isMeasuring() const { return m_isMeasuring; }
    bool isScanConfigOk() const { return m_scanConfigOk; }
    float getScanFrequency() const { return m_scanFrequency; }
    float getAngleResolution() const { return m_angleResolution; }
    float getStartAngle() const { return m_startAngle; }
    float getEndAngle() const { return m_endAngle; }
    const Fields& getFields() const { return m_fields; }
    const EvalCases& getEvalCases() const { return m_evalCases; }
    const std::string& getScanDataConfigAnswer() const { return m_scanDataConfigAnswer; }
    FREchoFilter getEchoFilter() const { return m_echoFilter; }
    bool isParticleFilterEnabled() const { return m_particleFilterEnabled; }
    UINT16 getParticleFilterThreshold() const { return m_particleFilterThreshold; }
    bool isMeanFilterEnabled() const { return m_meanFilterEnabled; }
    UINT16 getMeanFilterNumScans() const { return m_meanFilterNumScans; }
    EFilterMethod getMeanFilterMethod() const { return m_meanFilterMethod; }
    bool isNto1FilterEnabled() const { return m_nto1FilterEnabled; }
    bool isRowDistEventSubscribed() const { return m_rowDistEventSubscribed; }

protected:
    ~KRT21() override;

    void readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan) override;
    bool processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name,
                        bool& ok) override;
    void readAndDecodeRowDist(UINT8* frame, UINT32 length) override;
    void readAndDecodeObjects(UINT8* frame, UINT32 length) override;

private:
    // Decodes one scan telegram into `scan`; refusals throw.
    void decodeScan(std::span<const UINT8> frame, Scan& scan);
    static krt::ScanTraceSink scanTraceSink();
    bool writeDataOutputAndRange(const krt::WireScanConfig& wire);

    bool m_isMeasuring = false;
    bool m_scanConfigOk = false;
    bool m_rowDistEventSubscribed = false;
    float m_scanFrequency = 0.0f;
    float m_angleResolution = 0.0f;
    float m_startAngle = 0.0f;
    float m_endAngle = 0.0f;
    bool m_receivingScans = false;
    UINT16 m_skipNumScans = 0;
    float m_offsetX = 0.0f;
    float m_offsetY = 0.0f;
    float m_offsetZ = 0.0f;
    float m_yawAngle = 0.0f;
    float m_pitchAngle = 0.0f;
    float m_rollAngle = 0.0f;
    bool m_scanAreaWarningShown = false;
    bool m_scanData = true;
    bool m_objectData = false;
    bool m_fieldData = false;
    bool m_rowDist = false;
    bool m_remissionValues = false;
    bool m_useNTP = false;
    FREchoFilter m_echoFilter{};
    bool m_particleFilterEnabled = false;
    UINT16 m_particleFilterThreshold = 0;
    bool m_meanFilterEnabled = false;
    UINT16 m_meanFilterNumScans = 0;
    EFilterMethod m_meanFilterMethod{};
    bool m_nto1FilterEnabled = false;
    UtcClock m_clock;
    TimeOffsetFilter m_timeOffsetFilter;
    std::string m_scanDataConfigAnswer;
    Fields m_fields;
    bool m_fieldReadError = false;
    EvalCases m_evalCases;
    std::string m_contaminationAnswer;
    std::unique_ptr<krt::ScanTelegram> m_scanTelegram = std::make_unique<krt::ScanTelegram>();
    SensorStateInfo m_sensorState;
};

} // namespace vard::research::devices
