// Driver of the KRT65 single-layer measurement scanner (also with the 3D
// actuator): MaVo-A telegrams over the connection of TavirDevice. init
// connects, identifies (only types that start with one of the prefixes of
// "AcceptedScannerTypes"), reads the serial number and the filter settings
// and hands the time-synchronisation settings to the scanner; run logs in,
// brings the scan configuration, data output and output range in line with
// the parameters, reads the sync master and sync phase, sets the actuator
// turning, starts measuring, logs out, reads the protective fields and
// evaluation cases and subscribes the events; stop ends the scan event and
// the actuator (the evaluation-case results stay subscribed and go on being
// published after the stop). A refused subscription of the evaluation-case
// results does not fail run: the scans flow without them.
//
// Read-only mode writes nothing to the scanner (skipped writes count as
// done). A failed start sequence fails run: the connection is closed (its
// reader joined) and the status set to 1, so nothing more of the peer is read
// or published until the next successful init.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/EvalCases.hpp"
#include "research/data/Fields.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timer.hpp"
#include "research/devices/KrtCommon.hpp"
#include "research/devices/KrtScanner.hpp"

#include <memory>
#include <span>
#include <string>

namespace vard::research::devices {

class KRT65 : public KrtScanner
{
public:
    enum FREchoFilter : UINT8 {};
    enum EFilterMethod : UINT8 {};

    static const std::string VARIABLENAME_SYNCPHASE;
    static const std::string VARIABLENAME_OUT6_FUNCTION;
    static const std::string VARIABLENAME_FIELD;

    KRT65(const std::string& typeName, const std::string& objectName, DeviceContext& context,
          const ConfigValues& values);

    bool init() override;
    bool run() override;
    bool stop() override;
    bool setScanMode();

    // --- Scan configuration
    bool action_setScanConfig();
    void mavoA_decodeScanConfig(mavoa::TokenCursor* answer);

    // --- Fields and evaluation cases
    bool action_readFields();
    bool action_readEvalCases();
    bool mavoA_decodeField(mavoa::TokenCursor* answer);
    bool mavoA_decodeEvalCases(mavoa::TokenCursor* answer);

    // --- Sync master, sync phase and 3D actuator
    bool action_setRotationFrequency(UINT8 frequency);
    void mavoA_decodeReadSyncPhase(mavoa::TokenCursor* answer);
    void mavoA_decodeReadOut6Function(mavoa::TokenCursor* answer);

    // The pulse source for "SyncPulsePort" (default: the device's LinuxPPS).
    void setPulseSource(std::unique_ptr<PulseSource> source);
    PulseSource& getPulseSource() { return *m_pulseSource; }

    // --- State
    const Fields& getFields() const { return m_fields; }
    const EvalCases& getEvalCases() const { return m_evalCases; }
    FREchoFilter getEchoFilter() const { return static_cast<FREchoFilter>(m_filters.echoFilter); }
    bool isParticleFilterEnabled() const { return m_filters.particleEnabled; }
    UINT16 getParticleFilterThreshold() const { return m_filters.particleThreshold; }
    bool isMeanFilterEnabled() const { return m_filters.meanEnabled; }
    UINT16 getMeanFilterNumScans() const { return m_filters.meanNumScans; }
    EFilterMethod getMeanFilterMethod() const { return static_cast<EFilterMethod>(m_filters.meanMethod); }
    bool isNto1FilterEnabled() const { return m_filters.nto1Enabled; }
    double getSyncPhase() const { return m_syncPhase; }
    bool isOut6FunctionIs7() const { return m_out6FunctionIs7; }

protected:
    ~KRT65() override;

    void readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan) override;
    bool processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name,
                        bool& ok) override;
    // The evaluation-case results ("LFErec") stay subscribed after a stop.
    bool keepsPublishingAfterStop() const override { return m_fieldData; }
    bool isKeptAfterStop(std::string_view key) const override { return key == "LF"; }

public:
    // The decoder on a frame of any length (STX ... ETX); the largest telegram
    // it accepts is longer than a 16-bit length can say.
    void decodeScanFrame(std::span<const UINT8> frame, Scan& scan);

private:
    void decodeScan(std::span<const UINT8> frame, Scan& scan);
    static krt::ScanTraceSink scanTraceSink();
    bool writeDataOutputAndRange(const krt::WireScanConfig& wire);
    bool readSyncParameters(bool result);

    bool m_noEchoPulseWarningShown = false;
    bool m_noQualityWarningShown = false;
    bool m_fieldData = false;
    double m_syncPhase = 0.0;
    bool m_out6FunctionIs7 = false;
    Fields m_fields;
    bool m_fieldReadError = false;
    EvalCases m_evalCases;
    krt::FilterSettings m_filters;
    bool m_useNTPTimestampFromScan = false;
    bool m_ntpShouldBeSyncdToLocalClock = true;
    time_duration m_maxNTPOffset;
    ptime m_lastPulseTimestamp;
    INT32 m_ntpOffsetWarnings = 0;
    bool m_interpretEncoderData3D = false;
    UINT8 m_rotationFrequency3D = 7;
    std::string m_acceptedScannerTypes;
    std::unique_ptr<PulseSource> m_pulseSource;
};

} // namespace vard::research::devices
