/*
 * Turns a scanner's state message into a versioned binary body and back, prints it as text, and
 * hands evaluation results to the fields they belong to. read() and write() leave the stream
 * handling to shared helpers and give them readBody() and writeBody() as callbacks.
 * getSerializedSize(), writeBody() and readBody() describe one layout, so a change to one needs
 * the same change in the other two.
 */
#include "research/data/SensorStateInfo.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/ProtectiveFieldWire.hpp"
#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";
// First word of the body: writeBody() puts it there and readBody() accepts no other value.
constexpr UINT32 kVersion = 1;
// Embedded lists always travel in this form.
constexpr DataType kListForm = DataTypeMeasurementList;

// Thrown when the version word is not ours: the message stays as it was.
struct UnknownVersion {
};

// The count is checked against 4 bytes per entry before reserve(), so a damaged count does not
// lead to a huge allocation. The words are not checked for range: the enum is backed by UINT32 and
// can carry any of them.
SensorStateInfo::IOStateVector readStates(BodyReader& in, const char* what)
{
    const UINT32 n = in.read<UINT32>();
    in.requireCount(n, 4, what);
    SensorStateInfo::IOStateVector states;
    states.reserve(n);
    for (UINT32 i = 0; i < n; ++i) {
        states.push_back(static_cast<SensorStateInfo::IOState>(in.read<UINT32>()));
    }
    return states;
}

// Takes 4 bytes for the count and 4 per state, so three states need 16 bytes. An empty vector
// still writes its count.
void writeStates(UINT8*& p, const SensorStateInfo::IOStateVector& states)
{
    memwrite(p, static_cast<UINT32>(states.size()));
    for (const auto s : states) {
        memwrite(p, static_cast<UINT32>(s));
    }
}

} // namespace

// The return after the switch can be reached, because readStates() lets through words that match
// no enumerator.
std::string SensorStateInfo::ioStateToString(IOState state)
{
    switch (state) {
    case OFF:
        return "OFF";
    case ON:
        return "ON";
    case PASSIVE:
        return "PASSIVE";
    }
    return "";
}

UINT32 SensorStateInfo::getSerializedSize() const
{
    // The 20 covers five words of 4 bytes: version, device id and the counts of inputs, outputs
    // and named states. Two inputs and one output add 4 * 3 = 12 more.
    std::size_t size = 20 + m_measurementList.getSerializedSize(kListForm) + m_fields.getSerializedSize() +
                       m_evalCases.getSerializedSize() + 4 * (m_inputStates.size() + m_outputStates.size());
    for (const auto& [key, value] : m_stateMap) {
        // Besides its text, a key costs the zero that ends it and one byte for the value.
        size += detail::zeroTextLength(key) + 2;
    }
    return static_cast<UINT32>(size);
}

// Nothing here checks for room, so the buffer behind p must hold getSerializedSize() bytes. The
// map is walked in key order, so equal maps give the same byte order.
void SensorStateInfo::writeBody(UINT8*& p) const
{
    memwrite(p, kVersion);
    memwrite(p, m_deviceId);
    m_measurementList.write(p, kListForm);
    m_fields.write(p);
    m_evalCases.write(p);
    writeStates(p, m_inputStates);
    writeStates(p, m_outputStates);
    memwrite(p, static_cast<UINT32>(m_stateMap.size()));
    for (const auto& [key, value] : m_stateMap) {
        detail::writeZeroText(p, key);
        memwrite(p, static_cast<UINT8>(value ? 1 : 0));
    }
}

void SensorStateInfo::readBody(BodyReader& in, const UmboDataHeader& header)
{
    // Tested before the first member changes, because the reads after it go straight into the
    // members. This is what lets read() keep the old message on an unknown version.
    if (in.read<UINT32>() != kVersion) {
        throw UnknownVersion();
    }
    in.read(m_deviceId);
    (void)header;
    m_measurementList.read(in, kListForm);
    m_fields.read(in);
    m_evalCases.read(in);
    m_inputStates.clear();
    m_outputStates.clear();
    // The loop below only inserts or overwrites, so without this the keys of the previous message
    // would survive.
    m_stateMap.clear();
    m_inputStates = readStates(in, "input states");
    m_outputStates = readStates(in, "output states");
    const UINT32 count = in.read<UINT32>();
    // The shortest entry has 2 bytes: the closing zero of an empty key and the value byte.
    in.requireCount(count, 2, "states");
    for (UINT32 i = 0; i < count; ++i) {
        // The key needs its own statement because it comes first on the wire. In a single
        // assignment, C++17 would evaluate the right side first and read the value byte before the
        // key.
        std::string key = detail::readZeroText(in);
        // A repeated key keeps its last value, and any byte other than 0 counts as true.
        m_stateMap[key] = in.read<UINT8>() != 0;
    }
}

std::istream& SensorStateInfo::read(std::istream& is, const UmboDataHeader& header)
{
    detail::decodeStreamBody(is, header, "SensorStateInfo", [&](BodyReader& in) {
        // Only the version mismatch is caught here, so the callback then returns normally. Other
        // exceptions pass on to decodeStreamBody().
        try {
            readBody(in, header);
        } catch (const UnknownVersion&) {
            VARD_TRACE(TLError) << "Could not deserialize SensorStateInfo" << std::endl;
        }
    });
    return is;
}

std::ostream& SensorStateInfo::write(std::ostream& os) const
{
    std::string why;
    // The short circuit stops at the first part that refuses, so a later part cannot replace its
    // reason. The last result needs no test, since only the text in why is passed on.
    if (m_measurementList.isWritable(&why) && m_fields.isWritable(&why)) {
        m_evalCases.isWritable(&why);
    }
    detail::encodeStreamBody(os, getSerializedSize(), why, [this](UINT8*& p) { writeBody(p); },
                             "SensorStateInfo cannot be written: ");
    return os;
}

// The pointer refers to an element held by results, so results must outlive its use.
const EvalCaseResult* getMatchingEvalCase(const SensorStateInfo& info, const FieldParameter& field,
                                          const EvalCaseResults& results)
{
    const EvalCaseResult* match = nullptr;
    for (const auto& evalCase : info.getEvalCases().getEvalCases()) {
        if (evalCase->getFieldNumber() != field.getFieldNumber()) {
            continue;
        }
        for (const auto& result : results.getResults()) {
            if (static_cast<UINT16>(result.usiNumber) == evalCase->getCaseNumber()) {
                match = &result;
                // Ends only the search through the results; the outer loop goes on, so a later
                // case can replace the match. If cases 1 and 2 both watch field 7 and both have
                // results, the result of case 2 is returned.
                break;
            }
        }
    }
    return match;
}

// Looks up the fields and evaluation cases held at the time of the call, so both must be set
// before the results are handed in.
void SensorStateInfo::setLastKnownEvalCaseResults(const EvalCaseResults& results)
{
    for (const auto& field : m_fields.getFields()) {
        if (const EvalCaseResult* match = getMatchingEvalCase(*this, *field, results)) {
            field->setLastKnownInfringementState(static_cast<FieldParameter::CaseResult>(match->eCaseResult));
            field->setLastKnownInfringementPosition(match->aFieldInfringements);
        }
    }
}

std::string SensorStateInfo::toString() const
{
    std::ostringstream os;
    for (const auto& m : m_measurementList.getList()) {
        os << m.getName() << "=" << m.valueToString() << " ";
    }
    os << "\n";
    for (const auto& [key, value] : m_stateMap) {
        os << key << "=" << (value ? "true" : "false") << " ";
    }
    os << "\n";
    os << "Inputs:\n";
    os << " ";
    for (std::size_t i = 0; i < m_inputStates.size(); ++i) {
        os << " " << i << "=" << ioStateToString(m_inputStates[i]);
    }
    os << "\n";
    os << "Outputs:\n";
    os << " ";
    for (std::size_t i = 0; i < m_outputStates.size(); ++i) {
        os << " " << i << "=" << ioStateToString(m_outputStates[i]);
    }
    os << "\n";
    os << "Fields: \n";
    for (const auto& field : m_fields.getFields()) {
        const auto description = field->getField();
        const auto type = description ? description->getFieldType() : FieldDescription::FieldTypeUndefined;
        os << "  " << field->getFieldNumber() << ": " << field->getFieldName() << ": "
           << FieldDescription::fieldTypeToString(type) << "\n";
        // Reading accepts fields without geometry; print them rather than fail.
        os << "  " << (description ? description->getFieldAsPolygon().toString(2) : std::string("no geometry"))
           << "\n";
    }
    os << "Evalcases: \n";
    for (const auto& c : m_evalCases.getEvalCases()) {
        os << c->getCaseNumber() << "=" << c->getCaseName() << ": "
           << "Strat.: " << EvalCaseParameter::strategyToString(c->getStrategy()) << "; "
           << "Blnk. size: " << c->getBlankingSize() << "m" << "; "
           << "Dist. dep.: " << (c->isDistDependent() ? "true" : "false") << "; "
           << "FieldNumber: " << c->getFieldNumber() << "; "
           << "Resp. time: ";
        // Long times switch to milliseconds: 99999 prints as "99999 us", 150000 as "150 ms".
        if (c->getResponseTime() > 99999) {
            os << c->getResponseTime() / 1000 << " ms";
        } else {
            os << c->getResponseTime() << " us";
        }
        os << "; "
           << "Output nr: " << c->getOutputNumber() << "; "
           << "Res. neg.: " << (c->isResultNegation() ? "true" : "false") << "\n";
    }
    return os.str();
}

} // namespace vard::research
