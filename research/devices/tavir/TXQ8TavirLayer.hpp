// The command connection of the TX-Q8 multi-layer scanner: a MaVo-B
// TavirBase that reads the scanner's scan configuration, filter settings,
// contamination state, CAN configuration, output settings, protective fields
// and evaluation cases once, follows the contamination event ("LCMstate")
// and the evaluation-case results (event 41), and assembles the scanner's
// SensorStateInfo from what it holds. It never writes a scanner variable.
//
// Threads. Readers and subscriptions run on the driver's thread, the event
// decoders on the connection's reader thread, getSensorStateInfo on the
// reader thread of the driver's scan connection. Every member that these
// share is guarded by m_stateMutex, which is held only while decoded values
// are stored or copied: never over a request, a trace or a publication.
// The request worker sends the unsubscription of unwanted results.
//
// Every answer and event goes through a bounded reader; a short or malformed
// one is not decoded (one Error line) and leaves the members as they were.
#pragma once

#include "research/data/EvalCaseResults.hpp"
#include "research/data/EvalCases.hpp"
#include "research/data/FieldParameter.hpp"
#include "research/data/Fields.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/tavir/MavoBCommandLayer.hpp"

#include <boost/shared_ptr.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vard::research {

class MavoBReader;
class MessagePublisher;
class TavirAnswer;
class TavirEventMessage;

// One output's function, from "LEXoutparam".
struct ExtOutParam {
    UINT8 func = 0;
    UINT8 logic = 0;
    UINT8 control = 0;
    UINT16 durTime = 0;
    UINT16 durTrack = 0;
};

class TXQ8TavirLayer : public MavoBCommandLayer
{
public:
    // One output's parameters, from "LFEpop".
    struct OutParam {
        UINT16 versionNumber = 0;
        UINT8 logicType = 0;
        UINT8 restartType = 0;
        UINT32 restartTime = 0; // ms
        UINT8 restartInputNumber = 0;
        UINT8 restartCondition = 0;
        std::string userOutputName;
    };
    using CanPair = std::pair<INT8, INT8>; // CAN box number, port number

    static const std::string NAME_VAR_CONTAMINATION_STATE;
    static const std::string NAME_VAR_FOG_FILTER;
    static const std::string NAME_VAR_NTO1_FILTER;
    static const std::string NAME_VAR_CAN_ENABLE;
    static const std::string NAME_VAR_OUTPUT_FUNCTION;
    static const std::string NAME_VAR_OUTPUT_PARAM;
    static constexpr UINT16 INDEX_METHOD_ACCESS_MODE = 0;
    static constexpr UINT16 INDEX_VARIABLE_SCAN_CONFIG = 14;
    static constexpr UINT16 INDEX_VARIABLE_LOGICAL_IO = 43;
    static constexpr UINT16 INDEX_VARIABLE_EXT_INPUTS = 44;
    static constexpr UINT16 INDEX_VARIABLE_CAN_CONFIG = 45;
    static constexpr UINT16 INDEX_VARIABLE_FIRST_FIELD = 61;
    static constexpr UINT16 kFieldVariables = 16;
    static constexpr UINT16 INDEX_VARIABLE_FIELD_COUNT = 77;
    static constexpr UINT16 INDEX_VARIABLE_EVALCASES = 78;
    static constexpr UINT16 INDEX_EVENT_EVALCASES = 41;
    static constexpr std::size_t kOutputs = 10;
    static constexpr std::size_t kInputs = 2;
    // The data bytes of "LEXoutparam": the array length and 10 records of 7 bytes.
    static constexpr std::size_t kOutputFunctionBytes = 72;

    TXQ8TavirLayer(MessagePublisher& serializer, UINT32 deviceId);
    // Ends the request worker and the connection before the members the
    // callbacks use are gone.
    ~TXQ8TavirLayer() override;

    // The layer's own form; TavirBase's stays reachable.
    using TavirBase::init;
    bool init(boost::asio::ip::address ipAddress, UINT16 portNumber, bool fieldData, bool readOnly,
              DisconnectFunction disconnectFunction);
    bool action_login();
    bool action_logout();
    bool action_subscribeEvalCases();
    bool action_unSubscribeEvalCases();
    bool action_subscribeContaminationStatus();
    bool action_unSubscribeContaminationStatus();
    bool isFieldDataSubscribed() const { return isFieldEventSubscribed(); }
    bool isContaminationSubscribed() const;

    bool action_readScanConfig();
    bool action_readFilterStatus();
    bool action_readContaminationStatus();
    bool action_readCanConfiguration();
    bool action_readOutputFunction();
    bool action_readOutputParam();
    bool action_readFields();
    bool action_readEvalCases();

    // A field variable; a FieldParameter without description when the answer
    // is missing, empty, malformed or holds no supported shape.
    boost::shared_ptr<FieldParameter> mavoB_fieldDecoder(TavirAnswer* answer);
    // The evaluation-case variable; an empty list for a missing, empty or
    // malformed answer.
    EvalCases mavoB_decodeEvalCaseParam(TavirAnswer* answer);

    void contaminationDecoder(TavirEventMessage& event);
    void evalCaseResultDecoder(TavirEventMessage& event);

    SensorStateInfo getSensorStateInfo();

    // A scanner angle in 1/32 degree, in radians.
    static double angleToRad(int angle);
    static double angleToUmboRad(int angle);
    // The wire result code as EvalCaseResult::eCaseResult.
    static UINT8 mapToCaseResultEnum(UINT8 code);

    // A copy, taken under the state mutex (for the driver and tests).
    UINT8 getContaminationState() const;

    // The output and input texts of the sensor state from the given records.
    static std::string outputText(const std::array<ExtOutParam, kOutputs>& functions,
                                  const std::array<OutParam, kOutputs>& params, const std::vector<CanPair>& outs);
    static std::string inputText(const std::vector<CanPair>& ins);

private:
    // Runs `decode`; a malformed answer (a throw) gives one Error line naming
    // `what` and false.
    static bool decodeGuarded(const char* what, const std::function<void()>& decode);
    bool decodeEvalCaseResults(MavoBReader& in, EvalCaseResults& results);

    MessagePublisher& m_serializer;
    const UINT32 m_deviceId;

    // Guarded by m_stateMutex.
    double m_scanResolution = 0.0;
    double m_scanStartAngle = 0.0;
    double m_scanEndAngle = 0.0;
    double m_scanFrequency = 0.0;
    bool m_fogFilterActive = false;
    bool m_nto1FilterActive = false;
    UINT8 m_contaminationState = 0;
    bool m_contaminationSubscribed = false;
    bool m_canEnabled = false;
    UINT32 m_canBaudrate = 0;
    UINT16 m_canId = 0;
    bool m_canModule1Enabled = false;
    bool m_canModule2Enabled = false;
    UINT16 m_canModule1Id = 0;
    UINT16 m_canModule2Id = 0;
    std::vector<CanPair> m_aLogOuts;
    std::vector<CanPair> m_aLogIns;
    std::vector<CanPair> m_extInparam;
    std::array<ExtOutParam, kOutputs> m_extOutParam{};
    std::array<OutParam, kOutputs> m_outParam{};
};

} // namespace vard::research
