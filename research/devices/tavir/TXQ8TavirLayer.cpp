/*
 * Reads the configuration of a TX-Q8 scanner over a MaVo-B connection, decodes its events and
 * turns the stored values into a state report. Each read action fetches one or more variables,
 * decodes the answer with a MavoBReader inside decodeGuarded and stores the result under
 * m_stateMutex. The two callbacks registered by init feed the contamination state and the
 * evaluation case results from events. getSensorStateInfo asks the scanner for none of the
 * configuration values: it reports what the read actions and events stored before, so those have
 * to run first. The mutex is not recursive, so no method that locks it may be called while it is
 * held.
 */
#include "research/devices/tavir/TXQ8TavirLayer.hpp"

#include "research/data/EvalCaseParameter.hpp"
#include "research/data/FieldRectangle.hpp"
#include "research/data/FieldSegmented.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/messages/MessagePublisher.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"
#include "research/protocol/MavoBReader.hpp"
#include "research/protocol/mavob.hpp"

#include <boost/make_shared.hpp>

#include <cmath>
#include <limits>
#include <sstream>

namespace vard::research {

namespace txq8layer {
constexpr const char* kModuleVersion = "1.0.0";
// A macro and not a function, so that __FILE__ and __LINE__ name the place of the trace; it is
// undefined again at the end of the file.
#define TXQ8LAYER_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, txq8layer::kModuleVersion, __LINE__)

// -(offset + index x factor) in 32-bit arithmetic (wrapping, as the scanner computes it).
INT32 negatedScaledIndex(UINT16 index, UINT32 factor, INT32 offset)
{
    // Computed unsigned because overflow of signed integers is undefined in C++, while unsigned
    // arithmetic wraps modulo 2^32. The negation is a subtraction from 0U for the same reason: the
    // smallest INT32 has no positive counterpart. Index 10, factor 16 and offset -1440 give a sum
    // of -1280 and so the result 1280, which angleToUmboRad reads as 40 degrees.
    const UINT32 sum = static_cast<UINT32>(offset) + static_cast<UINT32>(index) * factor;
    return static_cast<INT32>(0U - sum);
}

// Scales a raw distance and divides it by 1000; the offset is in the raw unit too and is divided
// alike. Raw 2500 with factor 2 and offset 100 gives 2.5 x 2 + 0.1 = 5.1.
double fieldDistance(UINT16 raw, double factor, double offset)
{
    // 0xFFFF marks a point without a distance. It is tested before the scaling, which would
    // otherwise turn it into an ordinary number such as 65.535 at factor 1 and offset 0.
    if (raw == 0xFFFF) {
        return NaN_double;
    }
    return raw / 1000.0 * factor + offset / 1000.0;
}

// The value cut toward zero as UINT32 (0 for NaN and below, saturated above).
UINT32 truncatedToUint32(double value)
{
    // Written as a negated comparison so that NaN, for which every ordered comparison is false,
    // also ends here.
    if (!(value > 0.0)) {
        return 0;
    }
    // Casting a double that does not fit into the integer type is undefined, so the upper bound is
    // checked before the cast. Within the range the cast drops the fraction: 1234.9 becomes 1234.
    if (value >= 4294967295.0) {
        return std::numeric_limits<UINT32>::max();
    }
    return static_cast<UINT32>(value);
}

// Reads `count` pairs of signed bytes, two bytes per pair. An exception from the reader leaves
// through here to the decodeGuarded call around it, before the caller has stored anything.
std::vector<TXQ8TavirLayer::CanPair> readPairs(MavoBReader& in, std::size_t count)
{
    std::vector<TXQ8TavirLayer::CanPair> pairs;
    pairs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Two separate statements, because the order in which function arguments are evaluated is
        // not fixed: with both reads inside emplace_back, box and port could be swapped.
        const INT8 box = in.i8();
        const INT8 port = in.i8();
        pairs.emplace_back(box, port);
    }
    return pairs;
}

// Gives the name shown in the state report. A code above 3 yields an empty text, so the report
// line keeps its form and only the name is missing.
const char* outputFunctionName(UINT8 func)
{
    switch (func) {
    case 0:
        return "DEVICE_READY";
    case 1:
        return "APPLICATION";
    case 2:
        return "APPLICATION/DEVICE_READY";
    case 3:
        return "NO_FUNC";
    default:
        return "";
    }
}

// A CAN box or port number as shown: counted from 1, "UNASSIGNED" when negative.
std::string canNumberText(INT8 number)
{
    return number < 0 ? std::string("UNASSIGNED") : std::to_string(static_cast<int>(number) + 1);
}
} // namespace txq8layer

// The contamination name has three uses that must agree: reading the variable, registering and
// subscribing the event, and comparing the name that an arriving event carries.
const std::string TXQ8TavirLayer::NAME_VAR_CONTAMINATION_STATE = "LCMstate";
const std::string TXQ8TavirLayer::NAME_VAR_FOG_FILTER = "LFPfogFilter";
const std::string TXQ8TavirLayer::NAME_VAR_NTO1_FILTER = "LFPnto1filter";
const std::string TXQ8TavirLayer::NAME_VAR_CAN_ENABLE = "LEXenable";
const std::string TXQ8TavirLayer::NAME_VAR_OUTPUT_FUNCTION = "LEXoutparam";
const std::string TXQ8TavirLayer::NAME_VAR_OUTPUT_PARAM = "LFEpop";

TXQ8TavirLayer::TXQ8TavirLayer(MessagePublisher& serializer, UINT32 deviceId)
    : MavoBCommandLayer("TXQ8TavirLayer"), m_serializer(serializer), m_deviceId(deviceId)
{
}

TXQ8TavirLayer::~TXQ8TavirLayer()
{
    // Done here and not left to a base class destructor, because the registered callbacks capture
    // this object and use its mutex and members, which no longer exist once a base destructor
    // runs.
    disconnect();
}

bool TXQ8TavirLayer::init(boost::asio::ip::address ipAddress, UINT16 portNumber, bool fieldData, bool readOnly,
                          DisconnectFunction disconnectFunction)
{
    // The result of the base init is kept and returned at the end; both callbacks are registered
    // whatever it is.
    const bool result =
        TavirBase::init(MaVo_B, ipAddress, portNumber, false, fieldData, readOnly, std::move(disconnectFunction));
    // Evaluation case events are registered by index, the contamination event below by variable
    // name. Both lambdas capture `this`, so the layer must outlive the delivery of events.
    setEvalCaseCallbackFunction([this](TavirEventMessage& event) { evalCaseResultDecoder(event); },
                                INDEX_EVENT_EVALCASES);
    setEventCallbackFunction([this](TavirEventMessage& event) { contaminationDecoder(event); },
                             NAME_VAR_CONTAMINATION_STATE);
    return result;
}

double TXQ8TavirLayer::angleToRad(int angle)
{
    // The scanner counts angles in 1/32 degree: 16 stands for 0.5 degree, -1440 for -45 degrees.
    // The divisor is a double, so fractions of a degree survive.
    return degToRad(angle / 32.0);
}

double TXQ8TavirLayer::angleToUmboRad(int angle)
{
    // The same 1/32 degree conversion as angleToRad, with no shift of the zero direction.
    // Directions (scan limits, field points) go through this method, the step width between beams
    // through angleToRad.
    return degToRad(angle / 32.0);
}

// --- Reading

bool TXQ8TavirLayer::decodeGuarded(const char* what, const std::function<void()>& decode)
{
    // Runs a decoding step and turns a standard exception from it into an error trace and the
    // result false. It undoes nothing, so the steps passed in read into local variables first and
    // store them last, or their caller discards the half-filled object. The read actions return
    // the state of the fetch and not this result, so a malformed answer shows up in the trace
    // only.
    try {
        decode();
        return true;
    } catch (const std::exception& e) {
        TXQ8LAYER_TRACE(TLError) << what << ": malformed answer of the TX-Q8, not decoded: " << e.what()
                                 << std::endl;
        return false;
    }
}

bool TXQ8TavirLayer::action_readScanConfig()
{
    // A fetch has two outcomes that are kept apart: `read` is what the action returns, while
    // hasData() decides whether there is anything to decode. Without data the stored values stay
    // as they are.
    const Fetched f = fetch(INDEX_VARIABLE_SCAN_CONFIG);
    if (f.hasData()) {
        decodeGuarded("action_readScanConfig", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            const UINT8 code = in.u8();
            // The three angle values are present only when at least one entry is announced, and
            // just the first entry is read. With 0 entries the frequency may still change, while
            // resolution and scan limits keep their former values.
            const UINT16 entries = in.u16();
            INT16 resolution = 0;
            INT16 start = 0;
            INT16 end = 0;
            if (entries > 0) {
                resolution = in.i16();
                start = in.i16();
                end = in.i16();
            }
            // Locked only after the last read, so an answer that breaks off early changes none of
            // the members and a concurrent reader never sees half an update.
            std::lock_guard<std::mutex> lock(m_stateMutex);
            static constexpr double kFrequencies[] = {12.5, 25.0, 50.0};
            // Codes 0, 1 and 2 select 12.5, 25 and 50. The check also keeps the table access in
            // bounds; a higher code leaves the last known frequency in place.
            if (code < 3) {
                m_scanFrequency = kFrequencies[code];
            }
            if (entries > 0) {
                m_scanResolution = angleToRad(resolution);
                m_scanStartAngle = angleToUmboRad(start);
                m_scanEndAngle = angleToUmboRad(end);
            }
        });
    }
    return f.read;
}

bool TXQ8TavirLayer::action_readFilterStatus()
{
    // The two filters are separate variables and are stored one after the other. If the first
    // fetch fails, the second is not tried; if only the second fails, the new fog filter value
    // remains although the action returns false.
    Fetched f = fetch(NAME_VAR_FOG_FILTER);
    if (f.hasData()) {
        decodeGuarded("action_readFilterStatus", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            const bool active = in.u8() != 0;
            {
                // The inner block ends the lock before the trace is written, so that other threads
                // do not wait for trace output. The other read actions do the same.
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_fogFilterActive = active;
            }
            TXQ8LAYER_TRACE(TLDebug) << "fogFilterActive: " << active << std::endl;
        });
    }
    if (!f.read) {
        return false;
    }
    f = fetch(NAME_VAR_NTO1_FILTER);
    if (f.hasData()) {
        decodeGuarded("action_readFilterStatus", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            const bool active = in.u8() != 0;
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_nto1FilterActive = active;
            }
            TXQ8LAYER_TRACE(TLDebug) << "nto1FilterActive: " << active << std::endl;
        });
    }
    return f.read;
}

bool TXQ8TavirLayer::action_readContaminationStatus()
{
    // Fetches on request the same state that contaminationDecoder keeps current from events. Both
    // write m_contaminationState, so the later of the two wins.
    const Fetched f = fetch(NAME_VAR_CONTAMINATION_STATE);
    if (f.hasData()) {
        decodeGuarded("action_readContaminationStatus", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            const UINT8 state = in.u8();
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_contaminationState = state;
            }
            TXQ8LAYER_TRACE(TLDebug) << "contaminationState: " << static_cast<int>(state) << std::endl;
        });
    }
    return f.read;
}

bool TXQ8TavirLayer::action_readCanConfiguration()
{
    // The CAN settings are spread over four variables, fetched in a fixed order: bus and modules,
    // the enable flag, the logical inputs and outputs, the external inputs. Each part is stored as
    // soon as it is decoded, and the first failed fetch ends the action, so after a false result
    // the earlier parts are already new.
    Fetched f = fetch(INDEX_VARIABLE_CAN_CONFIG);
    if (f.hasData()) {
        decodeGuarded("action_readCanConfiguration", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            // The reads follow the byte order of the answer: a code of one byte, a 16-bit
            // identifier, then for each of the two modules a flag byte and a 16-bit identifier.
            // Reordering them would shift every value behind.
            const UINT8 baudCode = in.u8();
            const UINT16 canId = in.u16();
            const bool module1 = in.u8() != 0;
            const UINT16 module1Id = in.u16();
            const bool module2 = in.u8() != 0;
            const UINT16 module2Id = in.u16();
            UINT32 baudrate;
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                static constexpr UINT32 kBaudrates[] = {1000, 500, 250};
                // Codes 0, 1 and 2 select 1000, 500 and 250. Any other code keeps the former rate,
                // while the identifiers and flags of the same answer are still taken over.
                if (baudCode < 3) {
                    m_canBaudrate = kBaudrates[baudCode];
                }
                // Copied while the lock is held, so that the trace below can show the rate in
                // force, which for an unknown code is the former one, without touching the member
                // unlocked.
                baudrate = m_canBaudrate;
                m_canId = canId;
                m_canModule1Enabled = module1;
                m_canModule1Id = module1Id;
                m_canModule2Enabled = module2;
                m_canModule2Id = module2Id;
            }
            TXQ8LAYER_TRACE(TLDebug) << "canBaudrate: " << baudrate << std::endl;
            TXQ8LAYER_TRACE(TLDebug) << "canId: " << canId << std::endl;
            TXQ8LAYER_TRACE(TLDebug) << "canModule1Enabled: " << module1 << std::endl;
            TXQ8LAYER_TRACE(TLDebug) << "canModule1Id: " << module1Id << std::endl;
            TXQ8LAYER_TRACE(TLDebug) << "canModule2Enabled: " << module2 << std::endl;
            TXQ8LAYER_TRACE(TLDebug) << "canModule2Id: " << module2Id << std::endl;
        });
    }
    if (!f.read) {
        return false;
    }
    f = fetch(NAME_VAR_CAN_ENABLE);
    if (f.hasData()) {
        decodeGuarded("action_readCanConfiguration", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            const bool enabled = in.u8() != 0;
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_canEnabled = enabled;
            }
            TXQ8LAYER_TRACE(TLDebug) << "canEnabled: " << enabled << std::endl;
        });
    }
    if (!f.read) {
        return false;
    }
    f = fetch(INDEX_VARIABLE_LOGICAL_IO);
    if (f.hasData()) {
        decodeGuarded("action_readCanConfiguration", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            // The output pairs come before the input pairs in the same answer, so the first call
            // must consume exactly kOutputs pairs for the second to start at the right byte.
            const std::vector<CanPair> outs = txq8layer::readPairs(in, kOutputs);
            const std::vector<CanPair> ins = txq8layer::readPairs(in, kInputs);
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_aLogOuts.insert(m_aLogOuts.end(), outs.begin(), outs.end());
                m_aLogIns.insert(m_aLogIns.end(), ins.begin(), ins.end());
            }
            for (std::size_t i = 0; i < outs.size(); ++i) {
                TXQ8LAYER_TRACE(TLDebug) << "logOut " << i << ": " << static_cast<int>(outs[i].first) << ", "
                                         << static_cast<int>(outs[i].second) << std::endl;
            }
            for (std::size_t i = 0; i < ins.size(); ++i) {
                TXQ8LAYER_TRACE(TLDebug) << "logIn " << i << ": " << static_cast<int>(ins[i].first) << ", "
                                         << static_cast<int>(ins[i].second) << std::endl;
            }
        });
    }
    if (!f.read) {
        return false;
    }
    f = fetch(INDEX_VARIABLE_EXT_INPUTS);
    if (f.hasData()) {
        decodeGuarded("action_readCanConfiguration", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            const std::vector<CanPair> ins = txq8layer::readPairs(in, kInputs);
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_extInparam.insert(m_extInparam.end(), ins.begin(), ins.end());
            }
            for (std::size_t i = 0; i < ins.size(); ++i) {
                TXQ8LAYER_TRACE(TLDebug) << "extInparam " << i << ": " << static_cast<int>(ins[i].first) << ", "
                                         << static_cast<int>(ins[i].second) << std::endl;
            }
        });
    }
    return f.read;
}

bool TXQ8TavirLayer::action_readOutputFunction()
{
    const Fetched f = fetch(NAME_VAR_OUTPUT_FUNCTION);
    if (f.hasData()) {
        // The answer's size counts one byte more than its data. A different size is only traced;
        // the require() below decides, so a longer answer is still decoded and a shorter one is
        // not.
        if (f.answer->size() != kOutputFunctionBytes + 1) {
            TXQ8LAYER_TRACE(TLDebug) << "action_readOutputFunction: wrong answer size: " << f.answer->size()
                                     << std::endl;
        }
        // Decoded only when all 72 data bytes arrived.
        decodeGuarded("action_readOutputFunction", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            in.require(kOutputFunctionBytes);
            // Only traced: the loop runs over kOutputs records whatever length the scanner
            // reports. One record takes 7 bytes, three single bytes and two 16-bit values, so the
            // 72 bytes are this 2-byte length and 70 bytes of records.
            const UINT16 length = in.u16();
            std::array<ExtOutParam, kOutputs> records{};
            for (ExtOutParam& r : records) {
                r.func = in.u8();
                r.logic = in.u8();
                r.control = in.u8();
                r.durTime = in.u16();
                r.durTrack = in.u16();
            }
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                // The whole array is replaced in one step, so the records seen by
                // getSensorStateInfo come from one answer.
                m_extOutParam = records;
            }
            TXQ8LAYER_TRACE(TLDebug) << "arrayLength: " << length << std::endl;
            for (std::size_t i = 0; i < kOutputs; ++i) {
                TXQ8LAYER_TRACE(TLDebug) << "extOutParam " << i << ": func " << static_cast<int>(records[i].func)
                                         << ", logic " << static_cast<int>(records[i].logic) << ", control "
                                         << static_cast<int>(records[i].control) << ", durTime "
                                         << records[i].durTime << ", durTrack " << records[i].durTrack << std::endl;
            }
        });
    }
    return f.read;
}

bool TXQ8TavirLayer::action_readOutputParam()
{
    // These records vary in length, since each ends with a string, so their total size cannot be
    // checked beforehand as in action_readOutputFunction. A failure in any record discards the
    // whole answer, because m_outParam is assigned only after the last one.
    const Fetched f = fetch(NAME_VAR_OUTPUT_PARAM);
    if (f.hasData()) {
        decodeGuarded("action_readOutputParam", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            std::array<OutParam, kOutputs> records{};
            for (OutParam& r : records) {
                // The position of a record in the answer is the output's index. outputText pairs
                // it with the record of the same index from action_readOutputFunction and with the
                // CAN pair at that index.
                r.versionNumber = in.u16();
                r.logicType = in.u8();
                r.restartType = in.u8();
                r.restartTime = in.u32();
                r.restartInputNumber = in.u8();
                r.restartCondition = in.u8();
                r.userOutputName = in.string16();
            }
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_outParam = records;
            }
            for (std::size_t i = 0; i < kOutputs; ++i) {
                TXQ8LAYER_TRACE(TLDebug) << "outParam " << i << ": logicType "
                                         << static_cast<int>(records[i].logicType) << ", restartType "
                                         << static_cast<int>(records[i].restartType) << ", restartTime "
                                         << records[i].restartTime << ", userOutputName "
                                         << records[i].userOutputName << std::endl;
            }
        });
    }
    return f.read;
}

// --- Fields and evaluation cases

bool TXQ8TavirLayer::action_readFields()
{
    // The number of configured fields is read for the trace only. The loop below does not depend
    // on it and asks for all kFieldVariables field variables, whose indexes follow one another
    // from INDEX_VARIABLE_FIRST_FIELD.
    Fetched f = fetch(INDEX_VARIABLE_FIELD_COUNT);
    if (f.hasData()) {
        decodeGuarded("action_readFields", [&] {
            MavoBReader in = MavoBReader::ofAnswer(*f.answer);
            TXQ8LAYER_TRACE(TLDebug) << "numOfParamFields: " << in.u16() << std::endl;
        });
    }
    for (UINT16 i = 0; i < kFieldVariables; ++i) {
        f = fetch(static_cast<UINT16>(INDEX_VARIABLE_FIRST_FIELD + i));
        // A field variable without data does not end the loop, because later ones may still hold a
        // field.
        if (!f.hasData()) {
            continue;
        }
        // Decoded before the lock is taken, so that the polygon computation does not hold up other
        // threads. The decoder returns an object in every case, so the pointer can be used without
        // a null check.
        const boost::shared_ptr<FieldParameter> field = mavoB_fieldDecoder(f.answer.get());
        if (!field->empty()) {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_fields.add(field);
        }
    }
    return f.read;
}

boost::shared_ptr<FieldParameter> TXQ8TavirLayer::mavoB_fieldDecoder(TavirAnswer* answer)
{
    // Decodes one field variable: the scale factors, type and number, then four optional shape
    // blocks each led by a flag word, then version, name, comment and layer filter. Nothing marks
    // where a part begins, so each read depends on the ones before it having consumed the right
    // number of bytes. A missing, invalid or empty answer gives a newly made field.
    auto field = boost::make_shared<FieldParameter>();
    if (answer == nullptr || !answer->isValid() || answer->size() == 0) {
        return field;
    }
    MavoBReader in = MavoBReader::ofAnswer(*answer);
    const bool decoded = decodeGuarded("mavoB_fieldDecoder", [&] {
        // Kept in local variables as well as in the field, because the points and the reference
        // distance below are scaled with them.
        const double distFactor = in.real();
        const double distOffset = in.real();
        const UINT32 angleFactor = in.u32();
        const INT32 angleOffset = in.i32();
        const UINT8 type = in.u8();
        const UINT8 number = in.u8();
        field->setDistScaleFactor(distFactor);
        field->setDistScaleOffset(distOffset);
        field->setAngleScaleFactor(angleFactor);
        field->setAngleScaleOffset(angleOffset);
        field->setFieldTypeIntern(type);
        field->setFieldNumber(number);
        TXQ8LAYER_TRACE(TLDebug) << "distScaleFactor: " << distFactor << ", distScaleOffset: " << distOffset
                                 << ", angleScaleFactor: " << angleFactor << ", angleScaleOffset: " << angleOffset
                                 << ", fieldType: " << static_cast<int>(type)
                                 << ", fieldNumber: " << static_cast<int>(number) << std::endl;
        // Only the low byte of the 16-bit word counts as the flag: 0x0001 and 0x0201 both announce
        // the block, 0x0100 does not.
        if ((in.u16() & 0xFF) == 1) {
            TXQ8LAYER_TRACE(TLDebug) << "Found segmented field" << std::endl;
            const UINT8 points = static_cast<UINT8>(in.u16() & 0xFF);
            // A point takes 6 bytes, three 16-bit values, so 10 points need 60. The count is
            // checked against the answer before any point is built. It is cut to its low byte
            // above and so is at most 255, which lets the UINT8 loop variable reach it without
            // wrapping.
            in.requireCount(points, 6, "segmented field points");
            auto segmented = boost::make_shared<FieldSegmented>();
            for (UINT8 p = 0; p < points; ++p) {
                const UINT16 a = in.u16();
                const UINT16 s = in.u16();
                const UINT16 e = in.u16();
                // The first value is an index that becomes an angle through factor and offset,
                // with its sign turned. The other two are distances, and either may become NaN
                // when the scanner sent 0xFFFF.
                segmented->addPoint(
                    FieldSegmentedPoint(angleToUmboRad(txq8layer::negatedScaledIndex(a, angleFactor, angleOffset)),
                                        txq8layer::fieldDistance(s, distFactor, distOffset),
                                        txq8layer::fieldDistance(e, distFactor, distOffset)));
            }
            // Called once all points are in, since the outline is derived from them; the rectangle
            // below likewise sets its five values first.
            segmented->computePolygon();
            field->setField(segmented);
        }
        if ((in.u16() & 0xFF) == 1) {
            TXQ8LAYER_TRACE(TLDebug) << "Found rectangular field" << std::endl;
            const INT32 r = in.i32();
            const UINT16 q = in.u16();
            const INT32 t = in.i32();
            // The length comes before the width in the answer, although the setters below are
            // called the other way round.
            const UINT32 length = in.u32();
            const UINT32 width = in.u32();
            auto rectangle = boost::make_shared<FieldRectangle>();
            // The sign is turned in unsigned arithmetic, which is defined for the smallest INT32
            // too. A value of 320 becomes -320 and so -10 degrees.
            rectangle->setRefPointAngle(angleToUmboRad(static_cast<INT32>(0U - static_cast<UINT32>(r))));
            // The scaled distance is cut to a whole number before the division by 1000. With 1234,
            // factor 1.5 and offset 0.7 the sum is 1851.7, cut to 1851, and the result is 1.851.
            rectangle->setRefPointDist(txq8layer::truncatedToUint32(q * distFactor + distOffset) / 1000.0);
            rectangle->setRotAngle(angleToUmboRad(t));
            rectangle->setWidth(width / 1000.0);
            rectangle->setLength(length / 1000.0);
            rectangle->computePolygon();
            field->setField(rectangle);
        }
        if ((in.u16() & 0xFF) == 1) {
            TXQ8LAYER_TRACE(TLDebug) << "Found radial field" << std::endl;
            TXQ8LAYER_TRACE(TLError) << "TX-Q8 does not support radial fields" << std::endl;
        }
        if ((in.u16() & 0xFF) == 1) {
            TXQ8LAYER_TRACE(TLDebug) << "Found dynamic field" << std::endl;
            TXQ8LAYER_TRACE(TLError) << "TX-Q8 does not support dynamic fields" << std::endl;
        }
        field->setVersionNumber(static_cast<UINT8>(in.u16() & 0xFF));
        const std::string name = in.string16();
        // An empty name or comment is not passed on, so the field keeps what its constructor gave
        // it.
        if (!name.empty()) {
            field->setFieldName(name);
            TXQ8LAYER_TRACE(TLDebug) << "field name: " << name << std::endl;
        }
        const std::string comment = in.string16();
        if (!comment.empty()) {
            field->setComment(comment);
        }
        field->setEnableLayerFilter(in.u8() != 0);
        field->setLayerFilterBitmap(in.u8());
    });
    if (!decoded) {
        // Nothing of a half-read field is kept.
        return boost::make_shared<FieldParameter>();
    }
    return field;
}

bool TXQ8TavirLayer::action_readEvalCases()
{
    const Fetched f = fetch(INDEX_VARIABLE_EVALCASES);
    // Depends on `read` alone and not on hasData(), unlike the other read actions: the decoder
    // accepts a null or empty answer and returns an empty set. A completed read therefore always
    // replaces the stored cases, also by an empty set when the answer was empty or malformed.
    if (f.read) {
        EvalCases cases = mavoB_decodeEvalCaseParam(f.answer.get());
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_evalCases = std::move(cases);
    }
    return f.read;
}

EvalCases TXQ8TavirLayer::mavoB_decodeEvalCaseParam(TavirAnswer* answer)
{
    EvalCases cases;
    if (answer == nullptr || !answer->isValid() || answer->size() == 0) {
        return cases;
    }
    MavoBReader in = MavoBReader::ofAnswer(*answer);
    const bool decoded = decodeGuarded("mavoB_decodeEvalCaseParam", [&] {
        // The count comes from the scanner and is not checked beforehand. If it announces more
        // cases than the answer holds, the reader's exception ends the loop.
        const UINT16 count = in.u16();
        for (UINT16 c = 0; c < count; ++c) {
            auto evalCase = boost::make_shared<EvalCaseParameter>();
            // Every setter is a statement of its own, so the reads happen in the order of the
            // bytes in the answer. Moving a line would assign the bytes of one setting to another.
            evalCase->setVersionNumber(in.u16());
            evalCase->setCaseNumber(in.u8());
            evalCase->setStrategy(EvalCaseParameter::EvaluationStrategy(in.u8()));
            evalCase->setResultNegation(in.u8() != 0);
            evalCase->setResponseTime(in.u32());
            evalCase->setResponseTimeExtended(in.u32());
            evalCase->setOutputNumber(in.u8());
            evalCase->setLogicalInputs(EvalCaseParameter::inputState_from_UINT8(in.u8(), 2));
            // One byte of the record is not used; without this step all later values would be read
            // one byte too early.
            in.skip(1);
            evalCase->setDistDependent(in.u8() != 0);
            // Corridor, blanking size and minimum field extension arrive as 16-bit numbers and are
            // divided by 1000, so 1500 becomes 1.5.
            evalCase->setMaxRadialCorridor(in.u16() / 1000.0);
            evalCase->setSensivity(EvalCaseParameter::Sensivity(in.u8()));
            evalCase->setBlankingSize(in.u16() / 1000.0);
            evalCase->setMinFieldExp(in.u16() / 1000.0);
            evalCase->setFieldNumber(in.u8());
            evalCase->setFilterType(EvalCaseParameter::FilterType(in.u8()));
            evalCase->setCaseName(in.string16());
            evalCase->setComment(in.string16());
            cases.add(evalCase);
        }
    });
    // All or nothing: if one case cannot be decoded, the complete ones before it are dropped as
    // well.
    return decoded ? cases : EvalCases();
}

// --- Events

void TXQ8TavirLayer::contaminationDecoder(TavirEventMessage& event)
{
    {
        // An arriving event is itself taken as the sign of a subscription, so the flag is set
        // before the payload is looked at, even for an event that is dropped below.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_contaminationSubscribed = true;
    }
    if (event.getPayLoadLength() < 4) {
        return;
    }
    const std::string name = event.getVariableName();
    // The value's offset is derived from the name's length, so an event with any other name is
    // left alone.
    if (name != NAME_VAR_CONTAMINATION_STATE) {
        return;
    }
    // The value follows the command, a blank, the name and a blank.
    MavoBReader in = MavoBReader::ofEvent(event, 5 + name.size());
    // The 5 stands for a command of three characters and the two blanks. With the 8 characters of
    // "LCMstate" the value begins at offset 13. If nothing is left there, the last known state
    // stays.
    if (in.remaining() < 1) {
        TXQ8LAYER_TRACE(TLError) << "contaminationDecoder: the contamination event carries no value." << std::endl;
        return;
    }
    const UINT8 state = in.u8();
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_contaminationState = state;
    }
    TXQ8LAYER_TRACE(TLDebug) << "contaminationState: " << static_cast<int>(state) << std::endl;
}

UINT8 TXQ8TavirLayer::mapToCaseResultEnum(UINT8 code)
{
    // Translates the scanner's result code into the code used in the published results: 1 becomes
    // 0, 2 becomes 4, 7 becomes 2. Codes 0 and 5 and every code from 8 on become 6. sizeof equals
    // the number of entries only because an entry is one byte.
    static constexpr UINT8 kMap[] = {6, 0, 4, 1, 3, 6, 5, 2};
    return code < sizeof(kMap) ? kMap[code] : 6;
}

void TXQ8TavirLayer::evalCaseResultDecoder(TavirEventMessage& event)
{
    // The base class receives the event and calls back into decodeEvalCaseResults for the part
    // that is specific to this scanner. Only the low 8 bits of the device identifier are handed
    // over, so 0x0102 appears as 0x02.
    receiveEvalCaseResults(event, INDEX_EVENT_EVALCASES, static_cast<UINT8>(m_deviceId & 0xFF), m_serializer,
                           [this](MavoBReader& in, EvalCaseResults& results) {
                               // Exceptions are caught here so that they do not pass through the
                               // base class; false reports the event as not decoded. Unlike a
                               // field or case list, the results are not cleared here, since the
                               // return value carries the outcome.
                               try {
                                   return decodeEvalCaseResults(in, results);
                               } catch (const std::exception& e) {
                                   TXQ8LAYER_TRACE(TLError)
                                       << "Dropped a malformed eval case result event of the TX-Q8: " << e.what()
                                       << std::endl;
                                   return false;
                               }
                           });
}

bool TXQ8TavirLayer::decodeEvalCaseResults(MavoBReader& in, EvalCaseResults& results)
{
    const UINT16 count = in.u16();
    for (UINT16 r = 0; r < count; ++r) {
        EvalCaseResult result;
        // Consumes the head shared by the evaluation case events and leaves the reader at the
        // infringement count. The scanner's state code is translated by mapToCaseResultEnum,
        // passed as a function.
        readResultHead(in, result, &mapToCaseResultEnum);
        const UINT16 infringements = in.u16();
        if (infringements != 0) {
            // The entries' layout is not known, so nothing behind them can be
            // found: this result keeps its head (number, state, scales), and
            // what follows is skipped. The results before it and this one are
            // still published.
            TXQ8LAYER_TRACE(TLWarning) << "Eval case result of the TX-Q8: case " << static_cast<int>(result.usiNumber)
                                       << " reports " << infringements
                                       << " field infringements, whose layout is not known; they, the case's name, "
                                          "comment and time block and the "
                                       << count - r - 1 << " results behind it are skipped." << std::endl;
            // Name and comment of this result are not read, so it gets the same placeholder texts
            // as a result whose strings arrive empty. Returning true keeps the event valid.
            result.sCaseName = "not named";
            result.sComment = "not commented";
            results.add(result);
            return true;
        }
        const std::string name = in.string16();
        if (name.empty()) {
            result.sCaseName = "not named";
        } else {
            result.sCaseName = name;
            TXQ8LAYER_TRACE(TLDebug) << "case name: " << name << std::endl;
        }
        const std::string comment = in.string16();
        if (comment.empty()) {
            result.sComment = "not commented";
        } else {
            result.sComment = comment;
            TXQ8LAYER_TRACE(TLDebug) << "comment: " << comment << std::endl;
        }
        // The time block is optional: it is read only after a flag word of 1. Otherwise aTimeBlock
        // stays as constructed, and the next result follows directly.
        if (in.u16() == 1) {
            readTimeBlock(in, result.aTimeBlock, false);
        }
        results.add(result);
    }
    return true;
}

// --- Access level and subscriptions

bool TXQ8TavirLayer::action_login()
{
    // Checked before the access method is called, so that a missing connection is reported as such
    // and not as a refused login.
    if (!isConnected()) {
        TXQ8LAYER_TRACE(TLWarning) << "TX-Q8 not connected - cannot login." << std::endl;
        return false;
    }
    return loginWithAccessCode(INDEX_METHOD_ACCESS_MODE);
}

bool TXQ8TavirLayer::action_logout()
{
    TXQ8LAYER_TRACE(TLNote) << "TXQ8TavirLayer::action_logout: Logging out now." << std::endl;
    if (!isConnected()) {
        TXQ8LAYER_TRACE(TLWarning)
            << "TXQ8TavirLayer::action_logout: TX-Q8 not connected - cannot log out, aborting." << std::endl;
        return false;
    }
    // Holds one byte and one 32-bit value, exactly 5 bytes. The casts choose the width that
    // addIntegerToBuffer writes, so changing one of them changes the message and the space needed.
    // The position moves along with each call and is finally passed as the length.
    UINT8 parameters[5];
    UINT16 pos = 0;
    mavob::addIntegerToBuffer(parameters, pos, static_cast<UINT8>(1));
    mavob::addIntegerToBuffer(parameters, pos, static_cast<UINT32>(0));
    switch (invokeAccessMethod(INDEX_METHOD_ACCESS_MODE, parameters, pos)) {
    // The braces give the lock its own scope, since a case label may not jump past an initialised
    // variable. The flag is cleared only once the scanner has granted the change, so after a
    // refusal the layer still counts as logged in.
    case AccessResult::Granted: {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_loggedIn = false;
        return true;
    }
    case AccessResult::Refused:
        TXQ8LAYER_TRACE(TLError) << "TXQ8TavirLayer::action_logout: Logout was not successful!" << std::endl;
        return false;
    case AccessResult::Accepted:
        return true;
    default:
        return false;
    }
}

bool TXQ8TavirLayer::isContaminationSubscribed() const
{
    // Locked because contaminationDecoder may set the flag at the same time.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_contaminationSubscribed;
}

bool TXQ8TavirLayer::action_subscribeEvalCases()
{
    if (!isConnected()) {
        TXQ8LAYER_TRACE(TLError) << "TX-Q8 not connected." << std::endl;
        return false;
    }
    // The flag is handed over together with the request, so that subscribing and unsubscribing
    // work on the same m_fieldEventSubscribed.
    return changeEvent(INDEX_EVENT_EVALCASES, true, m_fieldEventSubscribed);
}

bool TXQ8TavirLayer::action_unSubscribeEvalCases()
{
    return changeEvent(INDEX_EVENT_EVALCASES, false, m_fieldEventSubscribed);
}

bool TXQ8TavirLayer::action_subscribeContaminationStatus()
{
    if (!isConnected()) {
        TXQ8LAYER_TRACE(TLError) << "TX-Q8 not connected." << std::endl;
        return false;
    }
    // Subscribed by name, matching the callback that init registers under the same name. The state
    // itself then arrives through contaminationDecoder.
    return changeEvent(NAME_VAR_CONTAMINATION_STATE, true, m_contaminationSubscribed);
}

bool TXQ8TavirLayer::action_unSubscribeContaminationStatus()
{
    if (!isConnected()) {
        TXQ8LAYER_TRACE(TLError) << "TX-Q8 not connected." << std::endl;
        return false;
    }
    return changeEvent(NAME_VAR_CONTAMINATION_STATE, false, m_contaminationSubscribed);
}

// --- Sensor state

UINT8 TXQ8TavirLayer::getContaminationState() const
{
    // Locks by itself, so it must not be called with m_stateMutex already held.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_contaminationState;
}

std::string TXQ8TavirLayer::outputText(const std::array<ExtOutParam, kOutputs>& functions,
                                       const std::array<OutParam, kOutputs>& params,
                                       const std::vector<CanPair>& outs)
{
    std::ostringstream text;
    // Writes a line for each output position, also for those never read. It takes no lock:
    // getSensorStateInfo calls it with m_stateMutex held, because the arguments are the members
    // themselves.
    for (std::size_t i = 0; i < kOutputs; ++i) {
        // A position whose CAN pair was never read has no module and port.
        const std::string module = i < outs.size() ? txq8layer::canNumberText(outs[i].first) : "UNASSIGNED";
        const std::string port = i < outs.size() ? txq8layer::canNumberText(outs[i].second) : "UNASSIGNED";
        // Merges three sources by index. An output with function code 1 and the pair (0, 2) reads
        // "Function: APPLICATION; CanModule: 1; Port: 3", as modules and ports are shown counted
        // from 1.
        text << "Outparam " << i << ": "
             << "Function: " << txq8layer::outputFunctionName(functions[i].func) << "; "
             << "CanModule: " << module << "; "
             << "Port: " << port << "; "
             << "Logic: " << (functions[i].logic == 1 ? "ACTIVE_LOW" : "ACTIVE_HIGH") << "; "
             << "Application logic: " << (params[i].logicType != 0 ? "AND" : "OR") << "; "
             << "Reset: ";
        // The restart time has a meaning only for restart type 1, so for other types the stored
        // number is not shown.
        if (params[i].restartType == 1) {
            text << "TIME " << params[i].restartTime << "[ms]";
        } else {
            text << "IMMEDATELY";
        }
        text << "\n";
    }
    return text.str();
}

std::string TXQ8TavirLayer::inputText(const std::vector<CanPair>& ins)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < kInputs; ++i) {
        text << "Inparam " << i << ": ";
        // The list may be shorter than kInputs, for instance before the CAN configuration was
        // read; the check keeps the access in bounds and the number of lines constant.
        if (i < ins.size()) {
            text << "CanModule: " << static_cast<int>(ins[i].first) + 1 << "; "
                 << "Port: " << static_cast<int>(ins[i].second) + 1;
        } else {
            text << "CanModule: UNASSIGNED; Port: UNASSIGNED";
        }
        text << "\n";
    }
    return text.str();
}

SensorStateInfo TXQ8TavirLayer::getSensorStateInfo()
{
    SensorStateInfo info;
    info.setDeviceID(m_deviceId);
    // Without a connection the report carries the device identifier only, and the values stored
    // earlier are left out.
    if (!isConnected()) {
        return info;
    }
    MeasurementList list;
    list.setGroupName("SensorState");
    list.setListName("SensorStates");
    // Name and version come from getters and are added before the lock is taken; the block below
    // then holds it just for the members it guards.
    list.add(Measurement::DeviceName, getScannerName());
    list.add(Measurement::DeviceVersion, getScannerVersion());
    SensorStateInfo::StateMap states;
    std::string outputs;
    std::string inputs;
    {
        // One lock spans all the copies, so the report is a single snapshot that no event or read
        // action can change halfway. The two texts are built inside it too, as they read guarded
        // members.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        info.setEvalCases(m_evalCases);
        info.setFields(m_fields);
        info.setLastKnownEvalCaseResults(m_lastEvalCaseResults);
        list.add(Measurement::ScanFreq, m_scanFrequency);
        list.add(Measurement::ScanStartAngle, m_scanStartAngle);
        list.add(Measurement::ScanStopAngle, m_scanEndAngle);
        list.add(Measurement::ScanResolution, m_scanResolution);
        list.add(Measurement::CanBaudrate, m_canBaudrate);
        list.add(Measurement::CanDeviceId, m_canId);
        list.add(Measurement::CanModule1Id, m_canModule1Id);
        list.add(Measurement::CanModule2Id, m_canModule2Id);
        outputs = outputText(m_extOutParam, m_outParam, m_aLogOuts);
        inputs = inputText(m_aLogIns);
        // Only state 2 counts as an error; every other contamination state leaves this entry
        // false.
        states["CONTAMINATION_ERROR"] = m_contaminationState == 2;
        states["N_TO_1_FILTER_ENABLED"] = m_nto1FilterActive;
        states["FOG_FILTER_ENABLED"] = m_fogFilterActive;
        states["CAN_ENABLED"] = m_canEnabled;
        states["CAN_MODULE_1_ENABLED"] = m_canModule1Enabled;
        states["CAN_MODULE_2_ENABLED"] = m_canModule2Enabled;
    }
    // The texts are local copies by now, so the rest of the report is put together without the
    // lock.
    list.add(Measurement::OutputParam, outputs);
    list.add(Measurement::InputParam, inputs);
    info.setStateMap(states);
    info.setMeasurementList(list);
    return info;
}

#undef TXQ8LAYER_TRACE

} // namespace vard::research
