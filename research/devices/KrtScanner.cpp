/*
 * Carries out the requests that the derived scanner drivers have in common and keeps what the
 * scanner answered in a few flags. A request is built as a command text and passed to
 * krt::exchange with the kind of answer to wait for; its Boolean result goes back to the driver's
 * own sequence. The decoders turn a status byte, where 0 means accepted, into m_isMeasuring and
 * m_scanConfigOk. resetForInit() clears both flags, so it belongs before the first request of a
 * new init.
 */
#include "research/devices/KrtScanner.hpp"

#include "research/runtime/Trace.hpp"
#include "research/protocol/TavirCommandText.hpp"

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
// A macro rather than a function, so that __LINE__ is the line of the trace statement itself.
#define KRTSCANNER_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, kModuleVersion, __LINE__)
} // namespace

// These strings are namespace-scope objects set up at program start, so static objects in other
// source files must not rely on them in their own initialisation.
const std::string KrtScanner::EVENTNAME_SUBSCRIBE_SCANS = "LMDscandata";
const std::string KrtScanner::METHODNAME_SET_SCANCONFIG = "mLMPsetscancfg";
const std::string KrtScanner::METHODNAME_START_MEASURE = "LMCstartmeas";
const std::string KrtScanner::METHODNAME_STOP_MEASURE = "LMCstopmeas";
const std::string KrtScanner::VARIABLENAME_SCANCONFIG = "LMPscancfg";
const std::string KrtScanner::VARIABLENAME_DATAOUTPUTRANGE = "LMPoutputRange";
const std::string KrtScanner::VARIABLENAME_SCANDATACONFIG = "LMDscandatacfg";

// setClock() rebuilds the filter with the same two settings, so a change here must be made there
// too.
KrtScanner::KrtScanner(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                       const std::string& moduleVersion, UINT32 maxTelegramLength)
    : TavirDevice(typeName, objectName, context, moduleVersion, maxTelegramLength),
      m_timeOffsetFilter(0.005, 3000)
{
}

void KrtScanner::setClock(UtcClock clock)
{
    m_clock = clock;
    // The clock is copied to m_clock first because the move leaves the parameter unspecified.
    // Assigning a new filter discards whatever the old one had gathered.
    m_timeOffsetFilter = TimeOffsetFilter(0.005, 3000, std::move(clock));
}

void KrtScanner::resetForInit()
{
    closeConnection();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    m_protocol = MaVo_A;
    m_isMeasuring = false;
    m_scanConfigOk = false;
    m_receivingScans = false;
}

bool KrtScanner::readAndCompareScanConfig()
{
    TavirCommandText command = krt::makeCommand("RN", VARIABLENAME_SCANCONFIG);
    const bool ok = krt::exchange(*this, command, TAVIR_RA, VARIABLENAME_SCANCONFIG, getAnswerWait());
    if (m_beVerbose) {
        KRTSCANNER_TRACE(TLNote) << (ok ? "Current scan parameters match the wanted values."
                                        : "Current scan parameters do not match wanted values, or we failed to read "
                                          "the parameter set.")
                                 << std::endl;
    }
    return ok;
}

// The text in `failure` is streamed as it is, so it must not be null. Unlike the verbose notes,
// this warning does not depend on m_beVerbose.
bool KrtScanner::readDataOutputConfig(const char* failure)
{
    TavirCommandText read = krt::makeCommand("RN", VARIABLENAME_SCANDATACONFIG);
    const bool ok = krt::exchange(*this, read, TAVIR_RA, VARIABLENAME_SCANDATACONFIG, getAnswerWait());
    if (!ok) {
        KRTSCANNER_TRACE(TLWarning) << failure << std::endl;
    }
    return ok;
}

bool KrtScanner::writeDataOutputConfig(const std::string& text)
{
    TavirCommandText write = krt::makeCommand("WN", VARIABLENAME_SCANDATACONFIG);
    write.field(text);
    const bool ok = krt::exchange(*this, write, TAVIR_WA, VARIABLENAME_SCANDATACONFIG, getAnswerWait());
    if (m_beVerbose) {
        KRTSCANNER_TRACE(TLNote) << (ok ? "Setting scan data config was successful." : "Failed to set scan data config.")
                                 << std::endl;
    }
    return ok;
}

void KrtScanner::decodeSetScanConfigStatus(mavoa::TokenCursor* answer)
{
    const UINT8 status = krt::readU8(*answer);
    // The flag follows the latest answer: status 0 sets it, and a later status 2 clears it again
    // and traces an error.
    m_scanConfigOk = status == 0;
    if (!m_scanConfigOk) {
        KRTSCANNER_TRACE(TLError) << krt::setScanConfigStatusText(status) << std::endl;
    }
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
    // A refusal leaves the state as it was, since a non-zero status does not prove that the
    // scanner stands still.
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

// `ok` is taken from the measuring state after decoding: a start refused with status 1 on a
// stopped scanner gives false. For another name neither `answer` nor `ok` is touched, so the
// caller can go on to its other decoders.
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
    // The braced list is positional, so its order must stay that of the fields of
    // krt::GeometryMembers.
    return {m_scanFrequency, m_angleResolution, m_startAngle, m_endAngle, m_skipNumScans, m_mounting};
}

#undef KRTSCANNER_TRACE

} // namespace vard::research::devices
