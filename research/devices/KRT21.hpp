// Driver of the KRT21 single-layer measurement scanner: MaVo-A telegrams
// over the connection of TavirDevice. init connects, identifies (type
// "KRT2x"), reads the serial number and the filter settings and hands the
// time-synchronisation settings to the scanner; run logs in, brings the scan
// configuration, data output and output range in line with the parameters,
// starts measuring, reads the protective fields and evaluation cases, logs
// out and subscribes the events; stop ends the scan and field events (the
// object and temperature events stay subscribed: their objects go on being
// published after the stop).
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

#include <span>
#include <string>
#include <string_view>

namespace vard::research::devices {

class KRT21 : public KrtScanner
{
public:
    enum FREchoFilter : UINT8 {};
    enum EFilterMethod : UINT8 {};
    enum ContaminationStrategy : UINT8 {};

    static const std::string VARIABLENAME_FIELD;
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

    // --- Scan configuration
    bool action_setScanConfig();
    void mavoA_decodeScanConfig(mavoa::TokenCursor* answer);

    // --- Fields and evaluation cases
    bool action_readFields();
    bool action_readEvalCases();
    bool mavoA_decodeField(mavoa::TokenCursor* answer);
    bool mavoA_decodeEvalCases(mavoa::TokenCursor* answer);

    // --- Contamination
    bool setConfigContamination(ContaminationStrategy strategy, UINT8 setting1, UINT8 setting2, UINT8 setting3);
    bool requestContaminationValues(UINT8& value1, UINT8& value2, UINT8& value3, UINT8& value4, UINT8& value5,
                                    UINT8& value6, UINT8& value7);

    // --- Object lists and row distances (special firmware)
    // Decodes one object telegram and publishes its ObjectList; false when
    // the text is refused or malformed (nothing published).
    bool mavoA_decodeObjects(std::string_view text);
    // Decodes one row-distance telegram into a trace line.
    void mavoA_decodeRowDist(std::string_view text);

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
    bool isRowDistEventSubscribed() const { return m_rowDistEventSubscribed; }

protected:
    ~KRT21() override;

    void readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan) override;
    bool processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name,
                        bool& ok) override;
    void readAndDecodeRowDist(UINT8* frame, UINT32 length) override;
    void readAndDecodeObjects(UINT8* frame, UINT32 length) override;
    // The object list ("OTlist") stays subscribed after a stop.
    bool keepsPublishingAfterStop() const override { return m_objectData; }
    bool isKeptAfterStop(std::string_view key) const override { return key == "OT"; }

private:
    // Decodes one scan telegram into `scan`; refusals throw.
    void decodeScan(std::span<const UINT8> frame, Scan& scan);
    static krt::ScanTraceSink scanTraceSink();
    bool writeDataOutputAndRange(const krt::WireScanConfig& wire);

    bool m_rowDistEventSubscribed = false;
    bool m_scanAreaWarningShown = false;
    bool m_objectData = false;
    bool m_fieldData = false;
    bool m_rowDist = false;
    bool m_remissionValues = false;
    bool m_useNTP = false;
    krt::FilterSettings m_filters;
    Fields m_fields;
    bool m_fieldReadError = false;
    EvalCases m_evalCases;
    std::string m_contaminationAnswer;
};

} // namespace vard::research::devices
