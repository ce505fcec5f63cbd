// One evaluation case of a protective-field scanner: the field it watches,
// how it evaluates it, its response time, the input conditions under which it
// is active and the output it switches.
#pragma once

#include "research/runtime/Types.hpp"

#include <string>
#include <vector>

namespace vard::research {

class EvalCaseParameter
{
public:
    enum EvaluationStrategy : UINT32 { BLANKING = 0, PIXEL = 1, CONTOUR = 2, IO_MAPPING = 3, FOCALPOSITION = 4 };
    // Two bits per input: twice the input's first bit plus its second bit.
    enum InputState : UINT32 {};
    // Device codes, carried unchanged.
    enum Sensivity : UINT32 {};
    enum FilterType : UINT32 {};

    using InputStateVector = std::vector<InputState>;

    EvalCaseParameter() = default;
    EvalCaseParameter(const EvalCaseParameter&) = default;
    EvalCaseParameter& operator=(const EvalCaseParameter&) = default;
    virtual ~EvalCaseParameter() = default;

    UINT32 getVersionNumberIntern() const { return m_versionNumber; }
    void setVersionNumber(UINT32 v) { m_versionNumber = v; }
    UINT16 getCaseNumber() const { return m_caseNumber; }
    void setCaseNumber(UINT16 n) { m_caseNumber = n; }
    EvaluationStrategy getStrategy() const { return m_strategy; }
    void setStrategy(EvaluationStrategy s) { m_strategy = s; }
    bool isResultNegation() const { return m_resultNegation; }
    void setResultNegation(bool b) { m_resultNegation = b; }
    // Microseconds.
    UINT32 getResponseTime() const { return m_responseTime; }
    void setResponseTime(UINT32 us) { m_responseTime = us; }
    UINT32 getResponseTimeExtended() const { return m_responseTimeExtended; }
    void setResponseTimeExtended(UINT32 v) { m_responseTimeExtended = v; }
    UINT16 getOutputNumber() const { return m_outputNumber; }
    void setOutputNumber(UINT16 n) { m_outputNumber = n; }
    const InputStateVector& getHardwareInputs() const { return m_hardwareInputs; }
    void setHardwareInputs(const InputStateVector& v) { m_hardwareInputs = v; }
    const InputStateVector& getLogicalInputs() const { return m_logicalInputs; }
    void setLogicalInputs(const InputStateVector& v) { m_logicalInputs = v; }
    bool isDistDependent() const { return m_distDependent; }
    void setDistDependent(bool b) { m_distDependent = b; }
    double getMaxRadialCorridor() const { return m_maxRadialCorridor; }
    void setMaxRadialCorridor(double v) { m_maxRadialCorridor = v; }
    Sensivity getSensivity() const { return m_sensivity; }
    void setSensivity(Sensivity s) { m_sensivity = s; }
    // Metres.
    double getBlankingSize() const { return m_blankingSize; }
    void setBlankingSize(double m) { m_blankingSize = m; }
    double getMinFieldExp() const { return m_minFieldExp; }
    void setMinFieldExp(double v) { m_minFieldExp = v; }
    UINT16 getFieldNumber() const { return m_fieldNumber; }
    void setFieldNumber(UINT16 n) { m_fieldNumber = n; }
    FilterType getFilterType() const { return m_filterType; }
    void setFilterType(FilterType f) { m_filterType = f; }
    const std::string& getCaseName() const { return m_caseName; }
    void setCaseName(const std::string& s) { m_caseName = s; }
    const std::string& getComment() const { return m_comment; }
    void setComment(const std::string& s) { m_comment = s; }

    // "BLANKING", "PIXEL", "CONTOUR", "IO_MAPPING", "FOCALPOSITION"; empty
    // for any other value.
    static std::string strategyToString(EvaluationStrategy strategy);
    // `count` conditions packed two bits each from the least significant end;
    // a byte holds four, so a count above 4 gives four.
    static std::vector<InputState> inputState_from_UINT8(UINT8 bits, UINT8 count);

    // Every member, compared exactly.
    bool operator==(const EvalCaseParameter& other) const = default;

private:
    UINT32 m_versionNumber = 0;
    UINT16 m_caseNumber = 0;
    EvaluationStrategy m_strategy = BLANKING;
    bool m_resultNegation = false;
    UINT32 m_responseTime = 0;
    UINT32 m_responseTimeExtended = 0;
    UINT16 m_outputNumber = 0;
    InputStateVector m_hardwareInputs;
    InputStateVector m_logicalInputs;
    bool m_distDependent = false;
    double m_maxRadialCorridor = 0.0;
    Sensivity m_sensivity{};
    double m_blankingSize = 0.0;
    double m_minFieldExp = 0.0;
    UINT16 m_fieldNumber = 0;
    FilterType m_filterType{};
    std::string m_caseName;
    std::string m_comment;
};

} // namespace vard::research
