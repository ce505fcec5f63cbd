#include "research/devices/KrtScanner.hpp"

namespace vard::research::devices {

const std::string KrtScanner::EVENTNAME_SUBSCRIBE_SCANS = "LMDscandata";
const std::string KrtScanner::METHODNAME_SET_SCANCONFIG = "mLMPsetscancfg";
const std::string KrtScanner::METHODNAME_START_MEASURE = "LMCstartmeas";
const std::string KrtScanner::METHODNAME_STOP_MEASURE = "LMCstopmeas";
const std::string KrtScanner::VARIABLENAME_SCANCONFIG = "LMPscancfg";
const std::string KrtScanner::VARIABLENAME_DATAOUTPUTRANGE = "LMPoutputRange";
const std::string KrtScanner::VARIABLENAME_SCANDATACONFIG = "LMDscandatacfg";

KrtScanner::KrtScanner(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                       const std::string& moduleVersion, UINT32 maxTelegramLength)
    : TavirDevice(typeName, objectName, context, moduleVersion, maxTelegramLength),
      m_timeOffsetFilter(0.005, 3000)
{
}

void KrtScanner::setClock(UtcClock clock)
{
    m_clock = clock;
    m_timeOffsetFilter = TimeOffsetFilter(0.005, 3000, std::move(clock));
}

bool KrtScanner::action_startMeasure()
{
    return krt::invokeMeasureMethod(*this, METHODNAME_START_MEASURE, "Starting measuring.",
                                    "Failed to start measuring.");
}

bool KrtScanner::action_stopMeasure()
{
    return krt::invokeMeasureMethod(*this, METHODNAME_STOP_MEASURE, "Scanner stopped.",
                                    "Scanner rejected the state change to STOPMEASURE.");
}

void KrtScanner::mavoA_decodeStartMeasure(mavoa::TokenCursor* answer)
{
    if (krt::readU8(*answer) == 0) {
        m_isMeasuring = true;
    }
}

void KrtScanner::mavoA_decodeStopMeasure(mavoa::TokenCursor* answer)
{
    if (krt::readU8(*answer) == 0) {
        m_isMeasuring = false;
    }
}

bool KrtScanner::processMeasureAnswer(const std::string& name, mavoa::TokenCursor* answer, bool& ok)
{
    if (name == METHODNAME_START_MEASURE) {
        mavoA_decodeStartMeasure(answer);
        ok = m_isMeasuring;
    } else if (name == METHODNAME_STOP_MEASURE) {
        mavoA_decodeStopMeasure(answer);
        ok = !m_isMeasuring;
    } else {
        return false;
    }
    return true;
}

krt::GeometryMembers KrtScanner::geometryMembers()
{
    return {m_scanFrequency, m_angleResolution, m_startAngle, m_endAngle, m_skipNumScans, m_offsetX,
            m_offsetY,       m_offsetZ,         m_yawAngle,   m_pitchAngle, m_rollAngle};
}

MountingPosition KrtScanner::getMountingPosition() const
{
    return MountingPosition(m_yawAngle, m_pitchAngle, m_rollAngle, m_offsetX, m_offsetY, m_offsetZ);
}

} // namespace vard::research::devices
