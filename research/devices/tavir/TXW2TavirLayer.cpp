/*
 * Reads the field and evaluation case configuration of a TX-W2 over its MaVo-B connection, and
 * turns the scanner's result and scan events into data for the device's publisher. The
 * configuration readers decode an answer into a local object and swap it into the shared members
 * under m_stateMutex only when the whole answer was good. init ties the two event decoders to
 * their event numbers, and the subscribe calls ask for those events. An admitted scan event is
 * decoded into the reused m_scan, published, and followed by a sensor state built from the stored
 * configuration and last results. The device object supplies the scan area, mounting, clock and
 * publisher, so it has to outlive this layer.
 */
#include "research/devices/tavir/TXW2TavirLayer.hpp"

#include "research/data/EvalCaseParameter.hpp"
#include "research/data/FieldParameter.hpp"
#include "research/data/FieldRadial.hpp"
#include "research/data/FieldRectangle.hpp"
#include "research/data/FieldSegmented.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/KrtCommon.hpp"
#include "research/devices/TXW2.hpp"
#include "research/protocol/MavoBReader.hpp"

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace vard::research {

namespace txw2layer {
constexpr const char* kModuleVersion = "1.6.0";
// Names its namespace relative to vard::research, so it works only inside that namespace; it is
// undefined again at the end.
#define TXW2LAYER_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, txw2layer::kModuleVersion, __LINE__)

// A double cut toward zero into the 64-bit range (0 for NaN), so that the
// narrowing that follows is defined for every wire value.
INT64 truncated(double value)
{
    // Infinities and NaN are sorted out first, because converting them to an integer is undefined.
    // Infinity saturates at the matching end of the range.
    if (!std::isfinite(value)) {
        return value > 0 ? std::numeric_limits<INT64>::max() : (value < 0 ? std::numeric_limits<INT64>::min() : 0);
    }
    // The bound lies a little under 2^63 (about 9.223e18), so whatever reaches the final cast
    // fits. Ordinary values just lose their fraction: 3.9 gives 3 and -3.9 gives -3.
    if (value >= 9.2e18) {
        return std::numeric_limits<INT64>::max();
    }
    if (value <= -9.2e18) {
        return std::numeric_limits<INT64>::min();
    }
    return static_cast<INT64>(value);
}

// The system angle of a field angle in 1/10000 degree (scanner frame, 0 at -90 degrees).
double fieldAngle(INT32 wire)
{
    // A wire value of 900000 is 90 degrees in the scanner frame and becomes 0 here; 0 becomes -90
    // degrees, in radians.
    return TavirBase::makeAngleValid(degToRad(static_cast<double>(wire) / 10000.0 - 90.0));
}

// k x factor + offset in 32-bit arithmetic (wrapping, as the scanner computes it).
INT32 scaledIndex(INT64 index, UINT32 factor, INT32 offset)
{
    // Unsigned arithmetic makes the wrap defined, where signed overflow would not be. A negative
    // index still comes out right: index -2, factor 5000 and offset 900000 give 890000, that is 89
    // degrees on the wire.
    const UINT32 product = static_cast<UINT32>(index) * factor;
    return static_cast<INT32>(product + static_cast<UINT32>(offset));
}

// Applies the offset before the factor, then divides by 1000: raw 1500 with offset 0 and factor 1
// gives 1.5.
double fieldDistance(UINT16 raw, double offset, double factor)
{
    // 0xFFFF marks a point without a distance. It must be caught before scaling, or it would turn
    // into an ordinary large distance; callers have to expect NaN.
    if (raw == 0xFFFF) {
        return NaN_double;
    }
    return (raw + offset) * factor / 1000.0;
}

// Whether the 4 name bytes of a channel are `name`.
bool channelIs(const char (&bytes)[4], const char* name)
{
    // Compares exactly 4 bytes, since the channel name has no terminating zero and a string
    // comparison would run past it. The name passed in must hold at least 4 characters.
    return std::memcmp(bytes, name, 4) == 0;
}
} // namespace txw2layer

// m_scan gets its capacity once here; decodeScan clears and refills the same object for each scan
// it decodes.
TXW2TavirLayer::TXW2TavirLayer(devices::TXW2* device)
    : MavoBCommandLayer("TXW2TavirLayer"), m_device(device), m_scan(kScanPointCapacity)
{
}

// Disconnects here and not in a base destructor: the callbacks set in init capture this and use
// members of this class, which are already gone when the base destructors run.
TXW2TavirLayer::~TXW2TavirLayer()
{
    disconnect();
}

bool TXW2TavirLayer::init(boost::asio::ip::address ipAddress, UINT16 portNumber, bool scanData, bool fieldData,
                          bool readOnly, DisconnectFunction disconnectFunction)
{
    // The result is kept and returned last, so both decoders are registered even when the base
    // initialisation reports failure.
    const bool result =
        TavirBase::init(MaVo_B, ipAddress, portNumber, scanData, fieldData, readOnly, std::move(disconnectFunction));
    setEvalCaseCallbackFunction([this](TavirEventMessage& event) { evalCaseResultDecoder(event); },
                                INDEX_EVENT_EVALCASES);
    setEventCallbackFunction([this](TavirEventMessage& event) { scanDataDecoder(event); }, INDEX_EVENT_SCANS);
    return result;
}

// Takes the lock because scanDataDecoder sets the same flag when an event arrives.
bool TXW2TavirLayer::isScanEventSubscribed() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_scanEventSubscribed;
}

// --- Reading the configuration

bool TXW2TavirLayer::action_readFields()
{
    if (!isConnected()) {
        TXW2LAYER_TRACE(TLWarning) << "TX-W2 not connected - cannot read field configuration." << std::endl;
        return false;
    }
    const Fetched f = fetch(INDEX_VARIABLE_FIELDS);
    if (f.hasData()) {
        return fieldDecoder(*f.answer);
    }
    TXW2LAYER_TRACE(TLError) << "Failed to read field configuration." << std::endl;
    return false;
}

bool TXW2TavirLayer::action_readEvalCases()
{
    if (!isConnected()) {
        TXW2LAYER_TRACE(TLWarning) << "TX-W2 not connected - cannot read eval case configuration." << std::endl;
        return false;
    }
    const Fetched f = fetch(INDEX_VARIABLE_EVALCASES);
    if (f.hasData()) {
        // The decoder has already traced its reason, so no second error line is written for a
        // malformed answer.
        if (!evalCaseDecoder(*f.answer)) {
            return false;
        }
        // Counts what was stored, not what the answer announced. An empty configuration is a valid
        // one and still returns true.
        const std::size_t count = getEvalCases().getEvalCases().size();
        if (count > 0) {
            TXW2LAYER_TRACE(TLNote) << "The TXW2 has " << count << " configured eval cases." << std::endl;
        } else {
            TXW2LAYER_TRACE(TLNote) << "The TXW2 has no configured eval cases." << std::endl;
        }
        return true;
    }
    TXW2LAYER_TRACE(TLError) << "Failed to read eval case configuration." << std::endl;
    return false;
}

// Decodes without the lock and holds it only for the move, so a reader of m_fields sees either the
// old set or the complete new one.
bool TXW2TavirLayer::fieldDecoder(TavirAnswer& answer)
{
    MavoBReader in = MavoBReader::ofAnswer(answer);
    Fields fields;
    if (!decodeFields(in, fields)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_fields = std::move(fields);
    return true;
}

// Walks the answer strictly in wire order; a skipped or reordered read would shift everything
// after it. The reader's exceptions end up in the catch below, and `fields` may then be partly
// filled, so the caller must drop it on false.
bool TXW2TavirLayer::decodeFields(MavoBReader& in, Fields& fields) const
{
    using txw2layer::fieldAngle;
    using txw2layer::fieldDistance;
    using txw2layer::scaledIndex;
    using txw2layer::truncated;
    try {
        const UINT16 count = in.u16();
        for (UINT16 f = 0; f < count; ++f) {
            auto field = boost::make_shared<FieldParameter>();
            // These four scaling values precede the shapes on the wire and are needed to convert
            // the shape data below, so they are kept in locals as well as in the field.
            const double distFactor = in.real();
            const double distOffset = in.real();
            const UINT32 angleFactor = in.u32();
            const INT32 angleOffset = in.i32();
            field->setDistScaleFactor(distFactor);
            field->setDistScaleOffset(distOffset);
            field->setAngleScaleFactor(angleFactor);
            field->setAngleScaleOffset(angleOffset);
            field->setFieldTypeIntern(in.u8());
            field->setFieldNumber(in.u8());
            // Each of the three shapes is preceded by its own 16-bit flag. Only the value 1 means
            // that the shape's data follow; with another value nothing is read and the next flag
            // comes directly after.
            if (in.u16() == 1) {
                auto segmented = boost::make_shared<FieldSegmented>();
                const UINT16 points = in.u16();
                // A point takes 6 bytes: index, start and end at 2 bytes each. The announced count
                // is checked against that size before the loop runs on it.
                in.requireCount(points, 6, "segmented field points");
                for (UINT16 p = 0; p < points; ++p) {
                    const INT16 index = in.i16();
                    const UINT16 start = in.u16();
                    const UINT16 end = in.u16();
                    // For example, index 180 with angle factor 5000 and offset 0 gives 900000,
                    // which fieldAngle turns into 0. Start and end are converted separately, so
                    // one of them can be NaN while the other is a distance.
                    segmented->addPoint(FieldSegmentedPoint(fieldAngle(scaledIndex(index, angleFactor, angleOffset)),
                                                            fieldDistance(start, distOffset, distFactor),
                                                            fieldDistance(end, distOffset, distFactor)));
                }
                // Needs the complete point list, so it runs after the loop.
                segmented->computePolygon();
                field->setField(segmented);
            }
            if (in.u16() == 1) {
                auto rectangle = boost::make_shared<FieldRectangle>();
                // Unsigned here, while the index of a segmented point is signed: 0xFFFF means
                // 65535 in this place and -1 there. scaledIndex takes a 64-bit index so that both
                // fit.
                const UINT16 refIndex = in.u16();
                const UINT16 refDist = in.u16();
                const INT32 rotation = in.i32();
                const UINT32 width = in.u32();
                const UINT32 length = in.u32();
                rectangle->setRefPointAngle(fieldAngle(scaledIndex(refIndex, angleFactor, angleOffset)));
                rectangle->setRefPointDist(refDist * distFactor / 1000.0);
                // A rotation is relative, so it does not get the 90 degree shift of fieldAngle:
                // 450000 is 45 degrees, about 0.785 rad.
                rectangle->setRotAngle(degToRad(rotation / 10000.0));
                rectangle->setWidth(width / 1000.0);
                rectangle->setLength(length / 1000.0);
                rectangle->computePolygon();
                field->setField(rectangle);
            }
            if (in.u16() == 1) {
                auto radial = boost::make_shared<FieldRadial>();
                const UINT32 first = in.u32();
                const UINT32 last = in.u32();
                const UINT16 minDist = in.u16();
                const UINT16 maxDist = in.u16();
                radial->setFirstAngle(static_cast<UINT16>(truncated(fieldAngle(static_cast<INT32>(first)))));
                radial->setLastAngle(static_cast<UINT16>(truncated(fieldAngle(static_cast<INT32>(last)))));
                radial->setMinDist(static_cast<UINT32>(truncated(minDist * distFactor / 1000.0)));
                radial->setMaxDist(static_cast<UINT32>(truncated(maxDist * distFactor / 1000.0)));
                radial->computePolygon();
                field->setField(radial);
            }
            // Only the low byte of the 16-bit version is kept: 0x0102 becomes 2.
            field->setVersionNumber(static_cast<UINT8>(in.u16()));
            const std::string name = in.string16();
            // The text is read in either case to move the reader on; an empty one leaves the
            // field's own default name, and the comment below is treated alike.
            if (!name.empty()) {
                field->setFieldName(name);
            }
            const std::string comment = in.string16();
            if (!comment.empty()) {
                field->setComment(comment);
            }
            // An entry that counts as empty has been read to its end, so the next one starts at
            // the right byte, but it is not added. The result can therefore hold fewer fields than
            // `count`.
            if (!field->empty()) {
                fields.add(field);
            }
        }
        return true;
    } catch (const std::exception& e) {
        TXW2LAYER_TRACE(TLError) << "Dropped a malformed field configuration of the TX-W2: " << e.what()
                                 << std::endl;
        return false;
    }
}

// Same scheme as fieldDecoder: a failed decode leaves m_evalCases as it was, and the lock covers
// only the move.
bool TXW2TavirLayer::evalCaseDecoder(TavirAnswer& answer)
{
    MavoBReader in = MavoBReader::ofAnswer(answer);
    EvalCases cases;
    if (!decodeEvalCases(in, cases)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_evalCases = std::move(cases);
    return true;
}

// Each case has a fixed part of 29 bytes followed by two length-prefixed texts. The skips belong
// to those 29 bytes, so a changed read must keep the sum or the texts and all following cases are
// misread.
bool TXW2TavirLayer::decodeEvalCases(MavoBReader& in, EvalCases& cases) const
{
    try {
        const UINT16 count = in.u16();
        for (UINT16 c = 0; c < count; ++c) {
            auto evalCase = boost::make_shared<EvalCaseParameter>();
            evalCase->setVersionNumber(in.u16());
            evalCase->setCaseNumber(in.u8());
            const UINT8 strategy = in.u8();
            const char* kMapping = " \"blanking\".";
            // Only 0 and 2 have a strategy of their own. Other codes are traced and stored as
            // blanking, so the case is kept in the list instead of failing the whole answer.
            switch (strategy) {
            case 0:
                evalCase->setStrategy(EvalCaseParameter::BLANKING);
                break;
            case 2:
                evalCase->setStrategy(EvalCaseParameter::CONTOUR);
                break;
            case 4:
                TXW2LAYER_TRACE(TLDebug) << "System test strategy selected. Mapping it to" << kMapping << std::endl;
                evalCase->setStrategy(EvalCaseParameter::BLANKING);
                break;
            case 5:
                TXW2LAYER_TRACE(TLDebug) << "Track object strategy selected. Mapping it to" << kMapping << std::endl;
                evalCase->setStrategy(EvalCaseParameter::BLANKING);
                break;
            default:
                TXW2LAYER_TRACE(TLDebug) << "Unknown strategy selected. Mapping it to" << kMapping << std::endl;
                evalCase->setStrategy(EvalCaseParameter::BLANKING);
                break;
            }
            evalCase->setResultNegation(in.u8() != 0);
            evalCase->setResponseTime(in.u32());
            // Set to a constant; the answer's fields read here give no value for it.
            evalCase->setResponseTimeExtended(0);
            in.skip(1);
            evalCase->setOutputNumber(in.u8());
            evalCase->setHardwareInputs(EvalCaseParameter::inputState_from_UINT8(in.u8(), 2));
            in.skip(1);
            evalCase->setLogicalInputs(EvalCaseParameter::inputState_from_UINT8(in.u8(), 2));
            in.skip(1);
            evalCase->setDistDependent(in.u8() != 0);
            // The lengths of a case are sent in thousandths: 2500 becomes 2.5. Blanking size and
            // minimum field extent follow the same rule.
            evalCase->setMaxRadialCorridor(in.u16() / 1000.0);
            evalCase->setSensivity(EvalCaseParameter::Sensivity(0));
            evalCase->setBlankingSize(in.u16() / 1000.0);
            in.skip(1);
            evalCase->setMinFieldExp(in.u16() / 1000.0);
            in.skip(2);
            evalCase->setFieldNumber(in.u8());
            in.skip(2);
            // The byte is cast without a range check, so a code unknown to the enumeration is
            // carried on as it is.
            evalCase->setFilterType(EvalCaseParameter::FilterType(in.u8()));
            const std::string name = in.string16();
            if (!name.empty()) {
                evalCase->setCaseName(name);
            }
            const std::string comment = in.string16();
            if (!comment.empty()) {
                evalCase->setComment(comment);
            }
            cases.add(evalCase);
        }
        return true;
    } catch (const std::exception& e) {
        TXW2LAYER_TRACE(TLError) << "Dropped a malformed eval case configuration of the TX-W2: " << e.what()
                                 << std::endl;
        return false;
    }
}

// --- Access level and subscriptions

bool TXW2TavirLayer::action_login()
{
    if (!isConnected()) {
        TXW2LAYER_TRACE(TLWarning) << "TX-W2 not connected - cannot login." << std::endl;
        return false;
    }
    return loginWithAccessCode(INDEX_METHOD_LOGIN);
}

// Calls the logout method without parameters. Only a Granted answer clears m_loggedIn; Accepted
// also counts as success for the caller but leaves the flag untouched, and other results return
// false.
bool TXW2TavirLayer::action_logout()
{
    if (!isConnected()) {
        TXW2LAYER_TRACE(TLWarning) << "TX-W2 not connected - cannot logout." << std::endl;
        return false;
    }
    switch (invokeAccessMethod(INDEX_METHOD_LOGOUT, nullptr, 0)) {
    case AccessResult::Granted: {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_loggedIn = false;
        return true;
    }
    case AccessResult::Accepted:
        return true;
    default:
        return false;
    }
}

bool TXW2TavirLayer::action_subscribeEvalCases()
{
    if (!isConnected()) {
        TXW2LAYER_TRACE(TLError) << "TX-W2 not connected." << std::endl;
        return false;
    }
    return changeEvent(INDEX_EVENT_EVALCASES, true, m_fieldEventSubscribed);
}

// Unlike the subscribing call this makes no connection check of its own; the outcome is whatever
// changeEvent reports.
bool TXW2TavirLayer::action_unSubscribeEvalCases()
{
    return changeEvent(INDEX_EVENT_EVALCASES, false, m_fieldEventSubscribed);
}

bool TXW2TavirLayer::action_subscribeScans()
{
    if (!isConnected()) {
        TXW2LAYER_TRACE(TLError) << "TX-W2 not connected." << std::endl;
        return false;
    }
    return changeEvent(INDEX_EVENT_SCANS, true, m_scanEventSubscribed);
}

bool TXW2TavirLayer::action_unSubscribeScans()
{
    return changeEvent(INDEX_EVENT_SCANS, false, m_scanEventSubscribed);
}

// --- Evaluation-case results (event 9)

UINT8 TXW2TavirLayer::mapToCaseResultEnum(UINT8 code)
{
    // The wire code is the index into the table: 1 gives 4 and 6 gives 2. Codes of 7 and above
    // share the value 6 with code 4. sizeof equals the number of entries only because they are
    // single bytes.
    static constexpr UINT8 kMap[] = {0, 4, 1, 3, 6, 5, 2};
    return code < sizeof(kMap) ? kMap[code] : 6;
}

void TXW2TavirLayer::evalCaseResultDecoder(TavirEventMessage& event)
{
    // The results are admitted by the gate inside, after the check whether
    // they are wanted at all (an unwanted event is unsubscribed also while
    // the gate is closed).
    receiveEvalCaseResults(event, INDEX_EVENT_EVALCASES, m_device->getDeviceID(), m_device->getPublisher(),
                           [this](MavoBReader& in, EvalCaseResults& results) {
                               // This callback only decodes; it touches no member, so it needs no
                               // lock.
                               return decodeEvalCaseResults(in, results);
                           });
}

// Returns false both for exceeded limits and for an event the reader rejects. Results of earlier
// rounds may already be in `results` by then, so it is usable only after true.
bool TXW2TavirLayer::decodeEvalCaseResults(MavoBReader& in, EvalCaseResults& results) const
{
    try {
        const UINT16 count = in.u16();
        for (UINT16 r = 0; r < count; ++r) {
            EvalCaseResult result;
            // Must come first: besides being next on the wire, the head supplies the scale factors
            // with which the infringement points below are converted.
            readResultHead(in, result, &mapToCaseResultEnum);
            const UINT16 infringements = in.u16();
            // Tested before the loop so that a damaged count cannot drive it. The trace text names
            // the limit as a literal, so it has to change together with the constant; the point
            // limit below is the same.
            if (infringements > kMaxInfringements) {
                TXW2LAYER_TRACE(TLError) << "More than 20 infringements detected!" << std::endl;
                return false;
            }
            for (UINT16 i = 0; i < infringements; ++i) {
                EvalCaseResult::Infringement infringement;
                const UINT16 points = in.u16();
                if (points > kMaxInfringementPoints) {
                    TXW2LAYER_TRACE(TLError) << "More than 2 infringement points detected!" << std::endl;
                    return false;
                }
                for (UINT16 p = 0; p < points; ++p) {
                    const INT16 angleIndex = in.i16();
                    const UINT16 distance = in.u16();
                    // The distance offset serves as the angle offset of these points.
                    const double degrees =
                        (result.dDistScaleOffset + static_cast<double>(angleIndex) * result.uiAngleScaleFactor) /
                            10000.0 -
                        180.0;
                    infringement.points.push_back(Point2D::fromPolar(
                        static_cast<float>(result.dDistScaleFactor * distance / 1000.0),
                        static_cast<float>(degToRad(degrees))));
                }
                const UINT8 state = in.u8();
                // States 1 and 2 are passed on; other values are folded to 0.
                infringement.typeCode = (state == 1 || state == 2) ? state : 0;
                result.aFieldInfringements.push_back(std::move(infringement));
            }
            const std::string name = in.string16();
            // Replaces an empty text, so users of the results always find a printable name and
            // comment.
            result.sCaseName = name.empty() ? "not named" : name;
            const std::string comment = in.string16();
            result.sComment = comment.empty() ? "not commented" : comment;
            if (in.u16() == 1) {
                readTimeBlock(in, result.aTimeBlock, true);
            }
            results.add(result);
        }
        return true;
    } catch (const std::exception& e) {
        TXW2LAYER_TRACE(TLError) << "Dropped a malformed eval case result event of the TX-W2: " << e.what()
                                 << std::endl;
        return false;
    }
}

// --- Scans (event 64)

void TXW2TavirLayer::scanDataDecoder(TavirEventMessage& event)
{
    if (!m_scanDataWanted && m_device->isReadOnlyMode()) {
        TXW2LAYER_TRACE(TLNote) << "Huh, we don't want to get scan data, but we got some."
                                << event.getPayLoadLength() << " bytes." << std::endl;
        return;
    }
    if (event.getVariableIndex() != INDEX_EVENT_SCANS) {
        TXW2LAYER_TRACE(TLWarning) << "This is not a scan data message. Ignoring message." << std::endl;
        return;
    }
    {
        // An arriving scan shows that the event is subscribed, whoever asked for it. The flag is
        // set ahead of the gate, so it is right even when the scan itself is refused.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_scanEventSubscribed = true;
    }
    // The scan and the state that describes it go out together or not at
    // all; what the gate refuses is not even decoded.
    const DevicePublisher::Batch batch(m_device->getPublisher());
    if (!batch.isAdmitted()) {
        return;
    }
    MavoBReader in = MavoBReader::ofEvent(event, 5);
    // decodeScan can fail in two ways: it returns false after tracing its own reason, or the
    // reader throws and the reason is traced here. Both leave `decoded` false.
    bool decoded = false;
    try {
        decoded = decodeScan(in);
    } catch (const std::exception& e) {
        TXW2LAYER_TRACE(TLError) << "Dropped a malformed scan event of the TX-W2: " << e.what() << std::endl;
    }
    // m_scan is reused and may hold points of the failed event, so it is emptied before leaving.
    // No sensor state goes out for such an event.
    if (!decoded) {
        m_scan.clear();
        return;
    }
    const UINT8 deviceId = m_device->getDeviceID();
    // A scan whose device ID does not match is held back, while the sensor state below is still
    // published.
    if (m_scan.getDeviceID() == deviceId) {
        m_device->getPublisher().notifyMessageHandlers(m_scan, deviceId);
    }
    publishSensorState();
}

// Fills m_scan, m_channels and m_values, which persist between events and are used here without a
// lock, so two scans must not be decoded at the same time. On false or a throw m_scan may be
// incomplete.
bool TXW2TavirLayer::decodeScan(MavoBReader& in)
{
    m_scan.clear();
    const UINT16 version = in.u16();
    if (version > 1) {
        TXW2LAYER_TRACE(TLError)
            << "We are receiving scan data structures with an unknown version number. Received version is "
            << version << ", but we can only handle version 0 and 1!" << std::endl;
        return false;
    }
    in.skip(2 + 4 + 2 + 2); // device number, serial number, device status, telegram counter
    const UINT16 scanCounter = in.u16();
    in.skip(4 + 4 + 2 + 2 + 2); // times since start-up and of transmission, inputs, outputs, reserved
    const UINT32 scanFrequency = in.u32();
    const UINT32 measurementFrequency = in.u32();
    // Time between two points in seconds, with the frequency taken as points per second: 50000
    // gives 20 microseconds. A frequency of 0 falls back to 1 ms instead of dividing by zero.
    const double tau = measurementFrequency == 0 ? 0.001 : 1.0 / measurementFrequency;
    const UINT16 encoders = in.u16();
    if (encoders > kMaxEncoders) {
        TXW2LAYER_TRACE(TLError) << "We have decoded an invalid number of encoders (" << encoders
                                 << "), but only up to 3 are allowed!" << std::endl;
        return false;
    }
    // The encoder data are not used, but their 6 bytes each must be passed over to reach the
    // channel count.
    in.skip(static_cast<std::size_t>(encoders) * 6);
    const UINT16 channelCount = in.u16();
    // Bounds the loop index that selects entries of m_channels and m_values below.
    if (channelCount > kMaxChannels) {
        TXW2LAYER_TRACE(TLError) << "We have decoded an invalid number of 16-bit data channels (" << channelCount
                                 << "), but only up to (2) are allowed!" << std::endl;
        return false;
    }
    // Indices of the channels found in this telegram, -1 for none. They are needed because channel
    // entries beyond those read now still hold data of an earlier scan.
    int distance = -1;
    int remission = -1;
    for (UINT16 ch = 0; ch < channelCount; ++ch) {
        ScanChannel& channel = m_channels[ch];
        std::memcpy(channel.name, in.take(4), 4);
        channel.scale = in.real();
        in.skip(4); // scale offset
        channel.start = in.i32();
        channel.step = in.i16();
        channel.count = in.u16();
        channel.available = 0;
        // Must precede the copy below, which writes up to `count` values into the channel's fixed
        // buffer.
        if (channel.count > kMaxValues) {
            TXW2LAYER_TRACE(TLError) << "We have decoded an invalid number of scanpoints (" << channel.count
                                     << ") in channel " << ch << ", but only up to 1600 are allowed!" << std::endl;
            return false;
        }
        // The first channel of each name wins; a later one with the same name is read but not
        // used.
        if (distance < 0 && txw2layer::channelIs(channel.name, "DIST")) {
            distance = ch;
        } else if (remission < 0 && txw2layer::channelIs(channel.name, "RSSI")) {
            remission = ch;
        }
        // Values only as far as the telegram holds them; the reading ends there.
        const UINT16 present = static_cast<UINT16>(std::min<std::size_t>(channel.count, in.remaining() / 2));
        UINT16* values = m_values[ch].data();
        const UINT8* bytes = in.take(static_cast<std::size_t>(present) * 2);
        for (UINT16 i = 0; i < present; ++i) {
            // Values arrive high byte first: 0x01 0xF4 is 500.
            values[i] = static_cast<UINT16>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
        }
        channel.available = present;
        // A short channel uses up the telegram, so no further channel can follow. With 541
        // announced values and 601 bytes left, 300 are stored and `available` tells the loops
        // below where to stop.
        if (present < channel.count) {
            break;
        }
    }
    if (distance < 0) {
        TXW2LAYER_TRACE(TLError) << "Scan contains no scan data! Aborting decoding and ignoring this scan."
                                 << std::endl;
        return false;
    }

    // Start angle, step and point count are taken from the first channel, whichever it is;
    // distance and remission values come from the channels found by name.
    const ScanChannel& first = m_channels[0];
    // With start -450000 and step 5000 the scan begins at -135 degrees and advances by 0.5, so
    // index 270 lies at 0 and a scan of 541 points ends at 135 degrees.
    const double alpha0 = degToRad(first.start / 10000.0 - 90.0);
    const double delta = degToRad(first.step / 10000.0);
    const UINT16 n = first.count;
    // The subtraction is done in double, so an empty scan gives one step before the start and not
    // a wrapped unsigned count.
    const double last = makeAngleValid((static_cast<double>(n) - 1.0) * delta + alpha0);
    const double startAngle = m_device->getScanStartAngle();
    const double endAngle = m_device->getScanEndAngle();
    // Yields the half-open index range, start included and end excluded, of the points that fall
    // into the device's configured scan area.
    const devices::krt::ScanAreaClip clip =
        devices::krt::clipToScanArea(alpha0, delta, last, n, startAngle, endAngle, degToRad(0.5), kMaxValues);
    // The flag lives in the device and makes a round trip through this local, so the report can
    // take into account what was already printed for earlier scans.
    bool printed = m_device->isScanAreaWarningPrinted();
    devices::krt::reportScanAreaClip(clip, printed, [](TraceLevel level, const std::string& line) {
        TXW2LAYER_TRACE(level) << line << std::endl;
    });
    m_device->setScanAreaWarningPrinted(printed);

    const UINT8 deviceId = m_device->getDeviceID();
    const ScanChannel& dist = m_channels[distance];
    const UINT16* distValues = m_values[distance].data();
    const double distScale = 0.001 * dist.scale;
    const UINT16* rssiValues = remission >= 0 ? m_values[remission].data() : nullptr;
    const UINT16 rssiAvailable = remission >= 0 ? m_channels[remission].available : 0;
    for (UINT16 i = clip.start; i < clip.end; ++i) {
        // Values missing from the telegram and zero distances produce no point. A point's position
        // in m_scan is therefore not its index i, which is why angle and time offset are computed
        // from i.
        if (i >= dist.available || distValues[i] == 0) {
            continue;
        }
        ScanPoint& point = m_scan.addNewPoint();
        point.setPolar(static_cast<float>(distValues[i] * distScale), static_cast<float>(i * delta + alpha0), 0.0f);
        // Remission is carried in the echo width, scaled by 4096: 2048 becomes 0.5. Without a
        // remission channel, or past its last received value, it is 0.
        point.setEchoWidth(rssiValues != nullptr && i < rssiAvailable ? static_cast<float>(rssiValues[i] / 4096.0)
                                                                      : 0.0f);
        point.setFlags(0);
        point.setDeviceID(deviceId);
        point.setChannel(0);
        point.setSubchannel(0);
        point.setTimeOffset(boost::posix_time::microseconds(static_cast<INT64>(i * tau * 1.0e6)));
        point.setSegmentId(0);
    }

    // Host-clock times: the scan ends now, as far as the scanner's clock is concerned.
    static const ptime kUnixEpoch(boost::gregorian::date(1970, 1, 1));
    const time_duration d0 = m_device->now() - kUnixEpoch;
    // There are n - 1 intervals between n points: 541 points at 20 microseconds span about 10.8
    // ms. An empty scan gives 0 instead of a negative span.
    const INT64 spanUs = static_cast<INT64>((n > 0 ? n - 1 : 0) * tau * 1.0e6);
    const time_duration d1 = d0 + boost::posix_time::microseconds(spanUs);
    TimeOffsetFilter& filter = m_device->getTimeOffsetFilter();
    // Updated before the two conversions below, so that they already use this scan's time.
    filter.update(d1, getScannerName());
    const ptime utc0 = filter.getEquivalentUTC(d0);
    const ptime utc1 = filter.getEquivalentUTC(d1);
    m_scan.setStartTimestamp(DeviceSpecificTime(d0, utc0));
    m_scan.setEndTimestamp(DeviceSpecificTime(d1, utc1));
    m_scan.setFlags(0);
    m_scan.setScanNumber(scanCounter);

    ScannerInfo info;
    // These are the configured limits of the device, not the angles of the first and last point
    // received.
    info.setStartAngle(static_cast<float>(startAngle));
    info.setEndAngle(static_cast<float>(endAngle));
    info.setTimestamps(utc0, utc1);
    info.setDeviceTimestamps(NTPTime::epoch() + d0, NTPTime::epoch() + d1);
    // The wire value is in hundredths: 5000 becomes 50.
    info.setScanFrequency(static_cast<float>(scanFrequency / 100.0));
    info.setBeamTilt(0.0f);
    info.setScannerStatus(0);
    info.setScanFlags(0);
    info.setScanNumber(scanCounter);
    info.setDeviceID(deviceId);
    info.setScannerType(detail::TypeVardTXW2);
    info.setMountingPosition(MountingPosition(
        static_cast<float>(m_device->getYawAngle()), static_cast<float>(m_device->getPitchAngle()),
        static_cast<float>(m_device->getRollAngle()), static_cast<float>(m_device->getOffsetX()),
        static_cast<float>(m_device->getOffsetY()), static_cast<float>(m_device->getOffsetZ())));
    m_scan.setScannerInfos(ScannerInfoVector{info});
    return true;
}

// Called at the end of scanDataDecoder while its batch is still open, so the state goes out with
// the scan it describes.
void TXW2TavirLayer::publishSensorState()
{
    const UINT8 deviceId = m_device->getDeviceID();
    SensorStateInfo state;
    state.setDeviceID(deviceId);
    {
        // The lock ends with this block, before the publisher is called, so message handlers never
        // run while m_stateMutex is held.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        state.setEvalCases(m_evalCases);
        state.setFields(m_fields);
        state.setLastKnownEvalCaseResults(m_lastEvalCaseResults);
    }
    MeasurementList list;
    list.setGroupName("SensorState");
    list.setListName("SensorStates");
    list.add(Measurement::DeviceName, getScannerName());
    list.add(Measurement::DeviceVersion, getScannerVersion());
    state.setMeasurementList(list);
    state.setStateMap(SensorStateInfo::StateMap());
    // The 16 inputs and 16 outputs are reported with the constant state 0; decodeScan passes over
    // the input and output words of the telegram.
    state.setInputStates(SensorStateInfo::IOStateVector(16, SensorStateInfo::IOState(0)));
    state.setOutputStates(SensorStateInfo::IOStateVector(16, SensorStateInfo::IOState(0)));
    m_device->getPublisher().notifyMessageHandlers(state, deviceId);
}

#undef TXW2LAYER_TRACE

} // namespace vard::research
