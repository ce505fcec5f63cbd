// The configuration and state of one protective-field scanner at a moment:
// status measurements, fields and evaluation cases, input and output states
// and named on/off states. Copies are deep, so a copy kept by another thread
// is not changed when the driver updates its own message.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/data/EvalCaseResults.hpp"
#include "research/data/EvalCases.hpp"
#include "research/data/Fields.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace vard::research {

class SensorStateInfo : public Serializable
{
public:
    enum IOState : UINT32 { OFF = 0, ON = 1, PASSIVE = 2 };
    using IOStateVector = std::vector<IOState>;
    using StateMap = std::map<std::string, bool>;

    SensorStateInfo() = default;
    SensorStateInfo(const SensorStateInfo&) = default;
    SensorStateInfo& operator=(const SensorStateInfo&) = default;
    ~SensorStateInfo() override = default;

    // Reads the body the header announces. A version other than 1 writes an
    // Error trace line and keeps the message as it was; a damaged body writes
    // an Error trace line and fails the stream.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // A message whose parts cannot be written writes an Error trace line and
    // fails the stream without writing anything.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeSensorStateInfo; }
    UINT32 getTotalObjectSize() const { return 2 * getSerializedSize(); }

    UINT32 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT32 id) { m_deviceId = id; }
    const MeasurementList& getMeasurementList() const { return m_measurementList; }
    // The message's own list, to add to before publishing.
    MeasurementList& getMeasurementList() { return m_measurementList; }
    void setMeasurementList(const MeasurementList& list) { m_measurementList = list; }
    const Fields& getFields() const { return m_fields; }
    void setFields(const Fields& fields) { m_fields = fields; }
    const EvalCases& getEvalCases() const { return m_evalCases; }
    void setEvalCases(const EvalCases& cases) { m_evalCases = cases; }
    const IOStateVector& getInputStates() const { return m_inputStates; }
    void setInputStates(const IOStateVector& states) { m_inputStates = states; }
    const IOStateVector& getOutputStates() const { return m_outputStates; }
    void setOutputStates(const IOStateVector& states) { m_outputStates = states; }
    const StateMap& getStateMap() const { return m_stateMap; }
    void setStateMap(const StateMap& states) { m_stateMap = states; }

    // Gives every field that has a matching result that result's code and a
    // copy of its infringements; other fields keep theirs.
    void setLastKnownEvalCaseResults(const EvalCaseResults& results);

    // "OFF", "ON", "PASSIVE"; empty for any other value.
    static std::string ioStateToString(IOState state);

    // Measurements, states, inputs, outputs, fields and evaluation cases, one
    // line each part; a field without geometry prints "no geometry".
    std::string toString() const;

private:
    void readBody(BodyReader& in, const UmboDataHeader& header);
    void writeBody(UINT8*& p) const;

    UINT32 m_deviceId = 0;
    MeasurementList m_measurementList;
    Fields m_fields;
    EvalCases m_evalCases;
    IOStateVector m_inputStates;
    IOStateVector m_outputStates;
    StateMap m_stateMap;
};

// The result, first in result order, of the last case in list order that
// watches this field and has a result; null for none.
const EvalCaseResult* getMatchingEvalCase(const SensorStateInfo& info, const FieldParameter& field,
                                          const EvalCaseResults& results);

} // namespace vard::research
