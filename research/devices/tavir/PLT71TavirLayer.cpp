/*
 * Drives a laser scanner over the text-based MaVo-A protocol and turns its telegrams into scans,
 * landmarks, poses and inertial samples. Requests are built as blank-separated text and sent under
 * one recursive request mutex, so the action methods can call the smaller request methods while
 * holding it. Incoming events run through decodeGuarded, which splits the text into tokens for a
 * decoder; the decoders consume the tokens strictly in order and publish through m_publisher.
 * Scans feed the time filter that converts device times to UTC for the other messages too.
 * Landmarks may wait in m_pendingLandmarks until the next pose arrives. Requests that a decoder
 * needs go to the request worker.
 */
#include "research/devices/tavir/PLT71TavirLayer.hpp"

#include "research/device/DevicePublisher.hpp"

#include "research/measurements/InertialMeasurement.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/Object.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/protocol/mavoa.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

// The constructor and setClock both build the filter from these two values, so changing the clock
// does not change its tuning.
constexpr double kPltTimeFilterGain = 0.005;
constexpr UINT16 kPltTimeFilterResetMs = 3000;
constexpr float kPltScanFrequency = 8.0f;
// Stands in for a missing angle value: point 4 gets 4 * 250 = 1000 thousandths, that is 1 degree.
constexpr UINT32 kPltDefaultAngleStep = 250; // 1/1000 degree
constexpr double kPltGyroScale = 0.00875;    // degrees per digit
constexpr double kPltAccelScale = 0.00980665; // milli-g to m/s^2
constexpr std::size_t kPltArgsSize = 64;

const std::string kPlt71ScanFilterName = "PLT71ScanTimefilter";
const std::string kPlt76ScanFilterName = "PLT76_TesseraScanTimefilter";
const std::string kPltUnwantedKey = "unwanted scan data";

// The argument text of a request: numbers in MaVo-A form, one blank between fields.
class PltArgs
{
public:
    // at() writes the separating blank and returns the place behind it, the mavoa function writes
    // the number there, and put() adds the number of characters written. The blank is already
    // counted by then, so put() must add only the number's own length.
    PltArgs& u8(UINT8 v) { return put(mavoa::addUINT8ToBuffer(at(), v)); }
    PltArgs& u32(UINT32 v) { return put(mavoa::addUINT32ToBuffer(at(), v)); }
    PltArgs& i8(INT8 v) { return put(mavoa::addINT8ToBuffer(at(), v)); }
    PltArgs& text(std::string_view t)
    {
        blank();
        for (char c : t) {
            m_buffer[m_length++] = static_cast<UINT8>(c);
        }
        return *this;
    }
    UINT8* data() { return m_buffer; }
    UINT16 length() const { return m_length; }
    std::string_view view() const { return std::string_view(reinterpret_cast<const char*>(m_buffer), m_length); }

private:
    // The first field gets no blank before it, so the text never starts with one.
    void blank()
    {
        if (m_length > 0) {
            m_buffer[m_length++] = ' ';
        }
    }
    UINT8* at()
    {
        blank();
        return m_buffer + m_length;
    }
    PltArgs& put(UINT16 n)
    {
        m_length = static_cast<UINT16>(m_length + n);
        return *this;
    }

    // Each field is at most 10 characters with its blank: far below the size.
    UINT8 m_buffer[kPltArgsSize] = {};
    UINT16 m_length = 0;
};

} // namespace

const std::string PLT71TavirLayer::EVENTNAME_NLMDLANDMARKS = "NLMDLandmarks";
const std::string PLT71TavirLayer::EVENTNAME_NLMDDATA = "NLMDData";
const std::string PLT71TavirLayer::EVENTNAME_NPOSDATA = "NPOSData";
const std::string PLT71TavirLayer::EVENTNAME_GSENGDATA = "GSENGData";
const std::string PLT71TavirLayer::METHODNAME_CHANGESTATE = "mNEVAChangeState";
const std::string PLT71TavirLayer::METHODNAME_GETDATA = "mNLMDGetData";

// --- Tokens

std::string_view PLT71TavirLayer::PltTokens::next()
{
    // Leading blanks are skipped, so several blanks count as one separator. With the text " a  bc"
    // the first call returns "a" and leaves m_pos at 2, the second returns "bc" and the third
    // throws. The returned view points into the telegram and is valid only as long as that text
    // is.
    std::size_t start = m_pos;
    while (start < m_text.size() && m_text[start] == ' ') {
        ++start;
    }
    if (start >= m_text.size()) {
        // The exception spares the decoders a check after each field: decodeGuarded catches it and
        // drops the rest of the telegram.
        throw std::out_of_range("telegram ends where a further field was expected");
    }
    std::size_t end = start;
    while (end < m_text.size() && m_text[end] != ' ') {
        ++end;
    }
    m_pos = end;
    return m_text.substr(start, end - start);
}

bool PLT71TavirLayer::PltTokens::empty() const
{
    // Trailing blanks do not count as a further field, so this returns true exactly when next()
    // would throw.
    for (std::size_t i = m_pos; i < m_text.size(); ++i) {
        if (m_text[i] != ' ') {
            return false;
        }
    }
    return true;
}

// --- Construction

PLT71TavirLayer::PLT71TavirLayer(MessagePublisher& publisher, UINT32 deviceId)
    : PLT71TavirLayer(publisher, deviceId, Variant::PLT71)
{
}

PLT71TavirLayer::PLT71TavirLayer(MessagePublisher& publisher, UINT32 deviceId, Variant variant)
    : m_publisher(&publisher),
      m_deviceId(static_cast<UINT8>(deviceId)),
      m_variant(variant),
      m_timeFilter(kPltTimeFilterGain, kPltTimeFilterResetMs),
      m_requestWorker(variant == Variant::PLT71 ? "PLT71TavirLayer" : "PLT76_TesseraTavirLayer")
{
    // Matches the limit that decode_PLTScanAndRemssion puts on a channel, so each point index it
    // asks for lies below this number.
    m_directions.reserve(kMaxChannelValues);
}

PLT71TavirLayer::~PLT71TavirLayer()
{
    // The reader thread and the worker use this object's members: both end first.
    disconnect();
}

const char* PLT71TavirLayer::tracePrefix() const
{
    return isTessera() ? "PLT76_TesseraTavirLayer::" : "PLT71TavirLayer::";
}

void PLT71TavirLayer::setClock(UtcClock clock)
{
    // The filter is replaced as a whole, so the time offset learnt so far is lost. No lock is
    // taken here although the decoders use the same filter: set the clock before events arrive.
    m_timeFilter = TimeOffsetFilter(kPltTimeFilterGain, kPltTimeFilterResetMs, std::move(clock));
}

bool PLT71TavirLayer::init(boost::asio::ip::address ipAddress, UINT16 port, bool scanData, bool readOnly,
                           DisconnectFunction onDisconnect, const MountingPosition& mounting, bool dewarpedReflectors,
                           bool poseData)
{
    // No job of an earlier connection may run into the new one.
    m_requestWorker.stop();
    const bool result = TavirBase::init(MaVo_A, ipAddress, port, scanData, false, readOnly, std::move(onDisconnect));
    // The decoders read these settings, so they are stored before the callbacks are installed.
    m_dewarpedReflectors = dewarpedReflectors;
    m_poseData = poseData;
    m_mounting = mounting;
    // The three scan events share one decoder, because the header of each telegram tells which of
    // the pose, landmark and scan blocks follow.
    setEventCallbackFunction([this](TavirEventMessage& m) { decoder_NLMD(m); }, EVENTNAME_NLMDLANDMARKS);
    setEventCallbackFunction([this](TavirEventMessage& m) { decoder_NLMD(m); }, EVENTNAME_NLMDDATA);
    setEventCallbackFunction([this](TavirEventMessage& m) { decoder_NLMD(m); }, EVENTNAME_NPOSDATA);
    setEventCallbackFunction([this](TavirEventMessage& m) { decoder_GSENGData(m); }, EVENTNAME_GSENGDATA);
    // A login belongs to one connection, so the flag does not carry over into the new one.
    m_loggedIn = false;
    return result;
}

bool PLT71TavirLayer::disconnect()
{
    // A refused call returns before anything is stopped, so worker and connection are left as they
    // were.
    if (refusedOnReaderThread("disconnect")) {
        return false;
    }
    // From a job the worker is only asked to end (it cannot join itself).
    m_requestWorker.stop();
    return TavirBase::disconnect();
}

// --- Methods

bool PLT71TavirLayer::method_SetAccessMode(INT8 level, UINT32 accessCode)
{
    // The mutex is recursive because action_login, action_logout and action_conifgRefDedekt call
    // this method with the lock already held.
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    PltArgs args;
    args.u8(static_cast<UINT8>(level)).u32(accessCode);
    // The code is a secret: the trace names only the level.
    VARD_TRACE(TLDebug) << tracePrefix() << "method_SetAccessMode: " << METHODNAME_LOGIN << " "
                        << static_cast<int>(level) << " ********" << std::endl;
    TavirAnswer* raw = nullptr;
    const bool called = invokeMethode(METHODNAME_LOGIN, args.data(), args.length(), raw);
    const std::unique_ptr<TavirAnswer> answer(raw);
    // The answer is text, so the test is against the character '0', not the byte 0. Here '0' means
    // that the level was refused; in method_ChangeState the same character means success. An
    // answer without data counts as a failure.
    return called && answer && answer->isValid() && answer->size() > 0 && answer->getBuffer()[0] != '0';
}

bool PLT71TavirLayer::method_ChangeState(UINT8 state)
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    PltArgs args;
    args.u8(state);
    TavirAnswer* raw = nullptr;
    const bool called = invokeMethode(METHODNAME_CHANGESTATE, args.data(), args.length(), raw);
    const std::unique_ptr<TavirAnswer> answer(raw);
    // Success is the character '0', the reverse of method_SetAccessMode, so the two tests must not
    // be merged.
    return called && answer && answer->isValid() && answer->size() > 0 && answer->getBuffer()[0] == '0';
}

bool PLT71TavirLayer::action_login()
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    // The flag follows the latest attempt: a failed login clears it even if an earlier one had
    // succeeded.
    m_loggedIn = method_SetAccessMode(kLoginLevel, m_loginAccessCode);
    return m_loggedIn;
}

bool PLT71TavirLayer::action_logout()
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    const bool accepted = method_SetAccessMode(kLogoutLevel, m_logoutAccessCode);
    // Logging out is itself an access-mode request, for kLogoutLevel with its own code, so the
    // flag is cleared only when the device accepts that request.
    m_loggedIn = !accepted;
    return accepted;
}

bool PLT71TavirLayer::action_conifgRefDedekt()
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    // The result tells whether a login existed or could be made; the outcome of the logout is not
    // part of it. The logout is sent in either case, so the method also ends a login that the
    // caller had made before.
    bool wasLoggedIn = m_loggedIn;
    if (!wasLoggedIn) {
        wasLoggedIn = action_login();
    }
    action_logout();
    return wasLoggedIn;
}

// --- Subscriptions

bool PLT71TavirLayer::action_subscribeNLMDLandmarks()
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    // Each step stands to the left of "&& ok", so it is carried out even when an earlier one
    // failed, and the result is true only if all succeeded. Writing "ok && step" instead would
    // skip the remaining requests after the first failure. The data format and the state are
    // requested before the event, so that telegrams start after both.
    bool ok = write_NLMDLandmarkDataFormat(0, true, 1);
    ok = method_ChangeState(State_LANDMARK) && ok;
    ok = registerEvent(EVENTNAME_NLMDLANDMARKS) && ok;
    return ok;
}

bool PLT71TavirLayer::action_unSubscribeNLMDLandmarks()
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    // The reverse order of subscribing: the event is ended first, then the device is sent to
    // standby. Standby is requested even if ending the event failed.
    bool ok = unregisterEvent(EVENTNAME_NLMDLANDMARKS);
    ok = method_ChangeState(State_STANDBY) && ok;
    return ok;
}

bool PLT71TavirLayer::action_subscribeNPOSData(bool angleData, bool remissionData, UINT8 landmarkFormat)
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    bool ok = write_NLMDLandmarkDataFormat(0, true, landmarkFormat);
    ok = write_NPOSPoseDataFormat(0, true) && ok;
    // 2 is written when angles are wanted, otherwise 1. A telegram without an ANGL1 channel is
    // still decoded, with angles calculated from the default step.
    ok = write_PLTScanDataFormat(angleData ? 2 : 1, remissionData) && ok;
    // A PLT71 always changes its state here. The Tessera variant does so only when m_changeMode is
    // set, and leaving the state alone does not count as a failure.
    if (!isTessera()) {
        ok = method_ChangeState(State_NAVIGATION) && ok;
    } else if (m_changeMode) {
        VARD_TRACE(TLNote) << "method_ChangeState(PLT76_TesseraTavirLayer::State_NAVIGATION)" << std::endl;
        ok = method_ChangeState(State_NAVIGATION) && ok;
    } else {
        VARD_TRACE(TLNote) << "Leaving State unchanged when subscribing to NPOSData." << std::endl;
    }
    // Without dewarped reflectors, decoder_NLMD publishes a pose together with the landmarks kept
    // from an earlier telegram. Those come from the landmark event, so it has to be registered as
    // well.
    if (!m_dewarpedReflectors) {
        registerEvent(EVENTNAME_NLMDLANDMARKS); // not counted
    }
    ok = registerEvent(EVENTNAME_NPOSDATA) && ok;
    return ok;
}

bool PLT71TavirLayer::action_unSubscribeNPOSData()
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    bool ok = unregisterEvent(EVENTNAME_NPOSDATA);
    // This is sent whether or not the subscription had registered the landmark event, so a refusal
    // is no error.
    unregisterEvent(EVENTNAME_NLMDLANDMARKS); // not counted
    ok = method_ChangeState(State_STANDBY) && ok;
    return ok;
}

bool PLT71TavirLayer::action_subscribeNLMDData(bool angleData, bool remissionData)
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    bool ok = write_NLMDLandmarkDataFormat(0, true, 1);
    ok = write_PLTScanDataFormat(angleData ? 2 : 1, remissionData) && ok;
    ok = method_ChangeState(State_LANDMARK) && ok;
    ok = registerEvent(EVENTNAME_NLMDDATA) && ok;
    return ok;
}

bool PLT71TavirLayer::action_unSubscribeNLMDData()
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    bool ok = unregisterEvent(EVENTNAME_NLMDDATA);
    ok = method_ChangeState(State_STANDBY) && ok;
    return ok;
}

bool PLT71TavirLayer::action_subscribeGSENGData(UINT8 collectingTime)
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    // The sum is sent as one byte: a collectingTime of 10 is written as 30, and 235 is the largest
    // value whose sum still fits.
    bool ok = write_GSENConfig(242, static_cast<UINT8>(collectingTime + 20));
    ok = registerEvent(EVENTNAME_GSENGDATA) && ok;
    return ok;
}

bool PLT71TavirLayer::action_unSubscribeGSENGData()
{
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    return unregisterEvent(EVENTNAME_GSENGDATA);
}

// --- Variable writers

bool PLT71TavirLayer::writeVariableText(const std::string& name, std::string_view text)
{
    // Taking the lock here covers all write_ methods; when an action method already holds it on
    // the same thread, the recursive mutex lets the call through.
    const std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    UINT8 value[kPltArgsSize];
    // Text beyond kPltArgsSize bytes is cut off. The write_ methods build theirs in a PltArgs of
    // the same size, so it arrives whole.
    const std::size_t n = text.size() < kPltArgsSize ? text.size() : kPltArgsSize;
    for (std::size_t i = 0; i < n; ++i) {
        value[i] = static_cast<UINT8>(text[i]);
    }
    return writeVariable(name, value, static_cast<UINT16>(n));
}

bool PLT71TavirLayer::write_NEVACurrLayer(UINT16 layer)
{
    PltArgs args;
    // Only the low byte of the layer is sent: 0x0102 is written as 2.
    args.u8(static_cast<UINT8>(layer & 0xFF));
    return writeVariableText("NEVACurrLayer", args.view());
}

bool PLT71TavirLayer::write_NPOSPoseDataFormat(INT8 first, bool second)
{
    PltArgs args;
    args.u8(static_cast<UINT8>(first)).u8(second ? 1 : 0);
    return writeVariableText("NPOSPoseDataFormat", args.view());
}

bool PLT71TavirLayer::write_NLMDnClosest(INT8 n)
{
    PltArgs args;
    args.i8(n);
    return writeVariableText("NLMDnClosest", args.view());
}

bool PLT71TavirLayer::write_NLMDActionRadius(UINT32 first, UINT32 second)
{
    PltArgs args;
    args.u32(first).u32(second);
    return writeVariableText("NLMDActionRadius", args.view());
}

bool PLT71TavirLayer::write_NLMDReflThreshold(INT8 threshold)
{
    PltArgs args;
    args.i8(threshold);
    return writeVariableText("NLMDReflThreshold", args.view());
}

bool PLT71TavirLayer::write_NLMDReflSize(UINT8 size)
{
    PltArgs args;
    args.u8(size);
    return writeVariableText("NLMDReflSize", args.view());
}

bool PLT71TavirLayer::write_NLMDReflType(UINT8 type)
{
    PltArgs args;
    args.u8(type);
    return writeVariableText("NLMDReflType", args.view());
}

bool PLT71TavirLayer::write_GSENConfig(UINT8 first, UINT8 second)
{
    PltArgs args;
    // The literal already holds two fields with the blank between them, so the variable receives
    // four fields in all.
    args.text("0 0").u8(first).u8(second);
    return writeVariableText("GSENConfig", args.view());
}

bool PLT71TavirLayer::write_NLMDLandmarkDataFormat(UINT8 first, bool second, UINT8 third)
{
    PltArgs args;
    args.u8(first).u8(second ? 1 : 0).u8(third);
    return writeVariableText("NLMDLandmarkDataFormat", args.view());
}

bool PLT71TavirLayer::write_PLTScanDataFormat(UINT8 first, bool second)
{
    PltArgs args;
    args.u8(first).u8(second ? 1 : 0);
    return writeVariableText("PLTScanDataFormat", args.view());
}

// --- Decoding helpers

DeviceSpecificTime PLT71TavirLayer::deviceTime(UINT32 ms)
{
    // The milliseconds are unsigned and are widened before the conversion, so values from 2^31
    // upwards stay positive. The filter is only asked here; decode_PLTScanAndRemssion is what
    // feeds it, so these UTC times are based on the scans received so far.
    const time_duration t = boost::posix_time::milliseconds(static_cast<INT64>(ms));
    return DeviceSpecificTime(t, m_timeFilter.getEquivalentUTC(t));
}

void PLT71TavirLayer::publish(const Serializable& message)
{
    m_publisher->notifyMessageHandlers(message, m_deviceId);
}

std::string_view PLT71TavirLayer::telegramText(TavirEventMessage& message) const
{
    // The payload is 's', the code and its blank, then the fields; the ETX is not part of it.
    const UINT8* payload = message.getPayLoad();
    const UINT32 length = message.getPayLoadLength();
    // A payload too short for the prefix gives an empty view. The decoder's first next() then
    // throws, and the telegram ends as a warning in decodeGuarded. The view refers to the
    // message's own bytes, so the tokens must not outlive the message.
    if (payload == nullptr || length < 4) {
        return {};
    }
    return std::string_view(reinterpret_cast<const char*>(payload) + 4, length - 4);
}

template <class Decode>
void PLT71TavirLayer::decodeGuarded(const char* decoder, TavirEventMessage& message, Decode&& decode)
{
    try {
        // The batch spans the whole decoding, so everything one telegram publishes falls into it.
        // It lives inside the try block and has therefore ended before the warning below is
        // traced.
        const DevicePublisher::Batch batch(*m_publisher);
        PltTokens tokens(telegramText(message));
        decode(tokens);
    } catch (const std::exception& e) {
        VARD_TRACE(TLWarning) << tracePrefix() << decoder << ": malformed telegram, decoding stopped: " << e.what()
                              << std::endl;
    }
}

PLT71TavirLayer::PltInfoHeader_t PLT71TavirLayer::decode_PltInfoHeader_t(PltTokens& tokens) const
{
    PltInfoHeader_t header;
    header.headerWord1 = mavoa::decodeUINT32(tokens.next());
    header.errorCode = mavoa::decodeUINT8(tokens.next());
    header.headerWord2 = mavoa::decodeUINT32(tokens.next());
    // Bit 2 announces the pose, bit 1 the landmarks and bit 0 the scan. Flags of 5 mean a pose and
    // a scan without landmarks. The blocks follow in that same order.
    const UINT32 flags = mavoa::decodeUINT32(tokens.next());
    header.poseFollows = (flags & 0x4) != 0;
    header.landmarksFollow = (flags & 0x2) != 0;
    header.scanFollows = (flags & 0x1) != 0;
    return header;
}

PLT71TavirLayer::PltDataChannelHdr_t PLT71TavirLayer::decode_PltDataChannelHdr_t(PltTokens& tokens) const
{
    // All six fields are taken although the scan decoder uses only the content and the timestamp:
    // a field left out would shift everything that follows.
    PltDataChannelHdr_t header;
    header.content.assign(tokens.next());
    header.scaleFactor = mavoa::decodeReal(tokens.next());
    header.scaleOffset = mavoa::decodeReal(tokens.next());
    header.startAngle = mavoa::decodeINT32(tokens.next());
    header.angleStep = mavoa::decodeINT16(tokens.next());
    header.timestamp = mavoa::decodeINT32(tokens.next());
    return header;
}

PLT71TavirLayer::PltPose PLT71TavirLayer::decode_PoseData_t(PltTokens& tokens) const
{
    PltPose pose;
    pose.x = mavoa::decodeINT32(tokens.next());
    pose.y = mavoa::decodeINT32(tokens.next());
    pose.heading = mavoa::decodeUINT32(tokens.next());
    pose.optionalData = mavoa::decodeUINT8(tokens.next()) != 0;
    // The six optional fields are in the telegram only when the flag before them is not 0. Reading
    // them without that check would consume the start of the next block. The first of them is read
    // only to step over it.
    if (pose.optionalData) {
        mavoa::decodeUINT8(tokens.next());
        pose.time = mavoa::decodeUINT32(tokens.next());
        pose.steerCoefficient1 = mavoa::decodeUINT16(tokens.next());
        pose.blindPredictionAge = mavoa::decodeUINT8(tokens.next());
        pose.steerCoefficient2 = mavoa::decodeUINT32(tokens.next());
        pose.steerCoefficient3 = mavoa::decodeUINT8(tokens.next());
    }
    return pose;
}

void PLT71TavirLayer::makePoseObject(const PltPose& pose, Object& object)
{
    // Coordinates are divided by 1000 and the heading is in thousandths of a degree: x = 1500
    // becomes 1.5, and a heading of 90000 becomes 90 degrees, or about 1.571 rad.
    object.setCenterPoint(Point2D(static_cast<float>(pose.x / 1000.0), static_cast<float>(pose.y / 1000.0)));
    object.setCourseAngle(static_cast<float>(makeAngleValid(degToRad(pose.heading / 1000.0))));
    object.setObjectId(0xFFFF);
    object.setClassification(Object::Car);
    object.setObjectBox(Point2D(0.1f, 0.1f));
    // Only the optional block carries a time, so without it the object keeps its default
    // timestamp.
    if (pose.optionalData) {
        object.setTimestamp(deviceTime(pose.time));
    }
}

void PLT71TavirLayer::makeVehicleState(const PltPose& pose, VehicleStateBasic& state)
{
    state.setX(pose.x / 1000.0);
    state.setY(pose.y / 1000.0);
    state.setCourseAngle(static_cast<float>(makeAngleValid(degToRad(pose.heading / 1000.0))));
    if (pose.optionalData) {
        state.setBlindPredictionAge(pose.blindPredictionAge);
        // The telegram holds three coefficients while the setter takes four, so the last is set to
        // 0.
        state.setSteerRatioCoeff(static_cast<float>(pose.steerCoefficient1), static_cast<float>(pose.steerCoefficient2),
                                 static_cast<float>(pose.steerCoefficient3), 0.0f);
        state.setTimestamp(deviceTime(pose.time).getEquivalentUTC());
    }
    state.setDeviceID(m_deviceId);
}

void PLT71TavirLayer::decode_LandmarkData_t(PltTokens& tokens, ObjectList& landmarks)
{
    // After an unused field and the count, each landmark consists of three blocks, each preceded
    // by its own flag. A flag of 0 means that the block's fields are absent, so nothing is read
    // and the landmark keeps its defaults for them. Values of no interest are decoded and dropped
    // to reach the next field. A landmark is appended even if all three flags are 0.
    mavoa::decodeUINT8(tokens.next());
    const UINT8 count = mavoa::decodeUINT8(tokens.next());
    for (UINT16 i = 0; i < count; ++i) {
        Object landmark;
        if (mavoa::decodeUINT8(tokens.next()) != 0) {
            const INT32 x = mavoa::decodeINT32(tokens.next());
            const INT32 y = mavoa::decodeINT32(tokens.next());
            landmark.setCenterPoint(Point2D(static_cast<float>(x / 1000.0), static_cast<float>(y / 1000.0)));
        }
        if (mavoa::decodeUINT8(tokens.next()) != 0) {
            mavoa::decodeUINT32(tokens.next());
            mavoa::decodeUINT32(tokens.next());
        }
        if (mavoa::decodeUINT8(tokens.next()) != 0) {
            landmark.setObjectId(mavoa::decodeUINT16(tokens.next()));
            mavoa::decodeUINT16(tokens.next());
            if (mavoa::decodeUINT8(tokens.next()) == 1) {
                landmark.setClassification(Object::Structure_Beacon);
            }
            const UINT16 subtype = mavoa::decodeUINT16(tokens.next());
            mavoa::decodeUINT16(tokens.next());
            landmark.setTimestamp(deviceTime(mavoa::decodeUINT32(tokens.next())));
            const float size = static_cast<float>(mavoa::decodeUINT16(tokens.next()) / 1000.0);
            // The size is sent in thousandths: 80 becomes 0.08. Subtype 2 gets a square box of
            // that size, while any other subtype gets a box with a second side of 0.
            landmark.setObjectBox(Point2D(size, subtype == 2 ? size : 0.0f));
            for (int k = 0; k < 4; ++k) {
                mavoa::decodeUINT16(tokens.next());
            }
        }
        landmarks.push_back(landmark);
    }
    if (isTessera()) {
        landmarks.setDeviceID(m_deviceId);
    }
}

UINT16 PLT71TavirLayer::nextScanNumber(UINT32 t)
{
    // A counter of 0 means that there is no earlier scan to compare with. The unsigned difference
    // also holds across an overflow of the device clock: from 0xFFFFFFFB to 5 it gives 10.
    if (m_scanCounter != 0) {
        const UINT32 d = t - m_lastScanTime;
        // A backward jump of the scanner's clock (d wraps to a huge value) is
        // a new time base, not millions of lost scans.
        if (d > kLostScanGapMs && d < 0x80000000u) {
            // The counter jumps by the number of scans presumed lost. A difference above
            // kLostScanGapMs and up to twice that value adds 1, one millisecond more adds 2. The
            // -1 keeps an exact multiple from counting one scan too many.
            m_scanCounter = static_cast<UINT16>(m_scanCounter + (d - 1) / kLostScanGapMs);
        }
    }
    m_lastScanTime = t;
    // The number is taken before the increment, so the first scan is number 0; after 65535 the
    // counter goes back to 0.
    const UINT16 number = m_scanCounter;
    m_scanCounter = static_cast<UINT16>(m_scanCounter + 1);
    return number;
}

bool PLT71TavirLayer::decode_PLTScanAndRemssion(PltTokens& tokens)
{
    // Cleared before anything is read, so a refused telegram leaves no points of the previous scan
    // behind.
    m_scan.clear();
    // Always returns false, so that "return refuse(...)" both traces the reason and ends the
    // decoding.
    auto refuse = [this](const std::string& why) {
        VARD_TRACE(TLWarning) << tracePrefix() << "decode_PLTScanAndRemssion" << why << std::endl;
        return false;
    };
    const UINT8 channels32 = mavoa::decodeUINT8(tokens.next());
    if (channels32 > 2) {
        return refuse(" : We have more then 2 32-bit data channels: stop decode");
    }
    bool haveDistances = false;
    UINT32 distanceCount = 0;
    UINT32 angleCount = 0;
    UINT32 remissionCount = 0;
    bool haveRemissions = false;
    INT32 scanTime = 0;
    for (UINT8 c = 0; c < channels32; ++c) {
        const PltDataChannelHdr_t header = decode_PltDataChannelHdr_t(tokens);
        const INT32 count = mavoa::decodeINT32(tokens.next());
        // The count is checked before the loops below use it as an index bound; a negative or too
        // large value would make them write outside the channel buffers.
        if (count < 0 || count > static_cast<INT32>(kMaxChannelValues)) {
            return refuse(" : We have more then " + std::to_string(kMaxChannelValues) + " ScanPionts: stop decode");
        }
        if (header.content == "DIST1") {
            for (INT32 i = 0; i < count; ++i) {
                m_distances[i] = mavoa::decodeUINT32(tokens.next());
            }
            distanceCount = static_cast<UINT32>(count);
            haveDistances = true;
            // The scan time comes from the distance channel alone; the timestamps of the angle and
            // remission channels are not used.
            scanTime = header.timestamp;
        } else if (header.content == "ANGL1") {
            for (INT32 i = 0; i < count; ++i) {
                m_angles[i] = mavoa::decodeUINT32(tokens.next());
            }
            angleCount = static_cast<UINT32>(count);
        } else {
            // An unknown channel ends the decoding even though its length is known, so a telegram
            // with an additional channel gives no scan at all.
            return refuse(" We have a unkown channel: stop decode");
        }
    }
    const UINT8 channels16 = mavoa::decodeUINT8(tokens.next());
    if (channels16 > 1) {
        return refuse(" : We have more then 1 16-bit data channels: stop decode");
    }
    if (channels16 == 1) {
        const PltDataChannelHdr_t header = decode_PltDataChannelHdr_t(tokens);
        const INT32 count = mavoa::decodeINT32(tokens.next());
        if (count < 0 || count > static_cast<INT32>(kMaxChannelValues)) {
            return refuse(" : We have more then " + std::to_string(kMaxChannelValues) + " ScanPionts: stop decode");
        }
        if (header.content != "RSSI1") {
            return refuse(" We have a unkown channel: stop decode");
        }
        for (INT32 i = 0; i < count; ++i) {
            // Decoded with 32 bits and then cut to 16, so a larger value keeps only its low half:
            // 0x12345 becomes 0x2345.
            m_remissions[i] = static_cast<UINT16>(mavoa::decodeUINT32(tokens.next()) & 0xFFFF);
        }
        remissionCount = static_cast<UINT32>(count);
        haveRemissions = true;
    }
    // Checked after all channels are read, since the two 32-bit channels may come in either order.
    if (!haveDistances) {
        return refuse(" : We have no DIST1 channel: stop decode");
    }

    const UINT8 deviceId = m_deviceId;
    for (UINT32 i = 0; i < distanceCount; ++i) {
        // Values missing from a shorter angle or remission channel take the defaults.
        const UINT32 angle = i < angleCount ? m_angles[i] : i * kPltDefaultAngleStep;
        ScanPoint& point = m_scan.addNewPoint();
        point.setDeviceID(deviceId);
        // The distance is divided by 1000, so 2500 becomes 2.5; the angle goes from thousandths of
        // a degree to radians.
        point.setPolarInPlane(static_cast<float>(m_distances[i] / 1000.0),
                              m_directions.get(i, static_cast<float>(degToRad(angle / 1000.0))));
        // The remission is scaled by 1/4096, so 2048 gives an echo width of 0.5.
        point.setEchoWidth(haveRemissions && i < remissionCount ? static_cast<float>(m_remissions[i] / 4096.0)
                                                                : 0.0f);
    }

    // The header decodes the timestamp as signed; the cast turns values from 2^31 upwards, which
    // arrive as negative, back into positive milliseconds.
    const UINT32 t = static_cast<UINT32>(scanTime);
    // Reached only by a scan that was decoded in full. A refused one uses up no number and leaves
    // m_lastScanTime alone, so it shows up as a time gap at the next good scan.
    const UINT16 number = nextScanNumber(t);
    m_scan.setScanNumber(number);
    const time_duration start = boost::posix_time::milliseconds(static_cast<INT64>(t));
    const time_duration end = start + boost::posix_time::milliseconds(kScanDurationMs);
    // The filter learns from the end of the scan, the moment closest to the arrival of the
    // telegram. The update comes before both conversions below, so that start and end are
    // converted with the offset this scan has just contributed to.
    m_timeFilter.update(end, isTessera() ? kPlt76ScanFilterName : kPlt71ScanFilterName);
    const DeviceSpecificTime startTime(start, m_timeFilter.getEquivalentUTC(start));
    const DeviceSpecificTime endTime(end, m_timeFilter.getEquivalentUTC(end));
    m_scan.setStartTimestamp(startTime);
    m_scan.setEndTimestamp(endTime);

    ScannerInfo info;
    info.setMountingPosition(m_mounting);
    info.setScannerType(detail::TypeVardPLT71);
    info.setScanFrequency(kPltScanFrequency);
    info.setScanNumber(number);
    info.setTimestamps(startTime.getEquivalentUTC(), endTime.getEquivalentUTC());
    info.setDeviceTimestamps(startTime.getEquivalentUTC(), endTime.getEquivalentUTC());
    // Both variants name the layer's device in the info: the scan takes its
    // device and type from there, here and when it is read back.
    info.setDeviceID(deviceId);
    if (isTessera()) {
        // The Tessera resolution is fixed: with steps of 0.25 degrees starting at 0, the 1440th
        // point lies at 1439 * 0.25 = 359.75 degrees.
        const float step = degToRad(0.25f);
        info.setResolutionMap(ScannerInfo::ResolutionMap{ScannerInfo::ResolutionPair(0.0f, step)});
        info.setStartAngle(0.0f);
        info.setEndAngle(1439 * step);
    }
    m_scan.setScannerInfos(ScannerInfoVector{info});
    return true;
}

// --- Decoders

void PLT71TavirLayer::postUnwantedScanDataUnsubscriptions()
{
    // The decoder that posts this runs in an event callback and must not wait for answers itself.
    // It is not known here which subscription is active, so all three are ended under one key.
    m_requestWorker.post(kPltUnwantedKey, [this] {
        action_unSubscribeNLMDData();
        // Checked between the requests, so that stopping the worker has to wait for the current
        // action at most and not for those still to come.
        if (!m_requestWorker.isStopping()) {
            action_unSubscribeNLMDLandmarks();
        }
        if (!m_requestWorker.isStopping()) {
            action_unSubscribeNPOSData();
        }
    });
}

void PLT71TavirLayer::decoder_NLMD(TavirEventMessage& message)
{
    if (!m_scanDataWanted) {
        VARD_TRACE(TLWarning) << "received Scan data, but we do not want to listen to Scan data!" << std::endl;
        postUnwantedScanDataUnsubscriptions();
        return;
    }
    decodeGuarded("decoder_NLMD", message, [this](PltTokens& tokens) {
        tokens.next(); // the event name
        const PltInfoHeader_t header = decode_PltInfoHeader_t(tokens);
        // A telegram that reports an error is dropped before any list is touched, so landmarks
        // waiting for a pose stay as they are.
        if (header.errorCode != 0) {
            return;
        }
        if (isTessera()) {
            m_pendingLandmarks.setDeviceID(m_deviceId);
        }
        m_landmarks.clear();
        m_landmarks.setDeviceID(isTessera() ? m_deviceId : 0);
        bool havePose = false;
        PltPose pose;
        // Two conditions guard the block: the header flag and a count-like field of its own in
        // front of it. That field is read only when the flag is set, which the order of the &&
        // ensures; the landmarks below work the same way.
        if (header.poseFollows && mavoa::decodeUINT16(tokens.next()) != 0) {
            pose = decode_PoseData_t(tokens);
            havePose = true;
        }
        if (header.landmarksFollow && mavoa::decodeUINT16(tokens.next()) != 0) {
            decode_LandmarkData_t(tokens, m_landmarks);
        }
        // A scan block that stops decoding gives no scan (an empty one would
        // look like a scan that saw nothing); the pose and landmarks read
        // before it are handled as usual.
        if (header.scanFollows && decode_PLTScanAndRemssion(tokens)) {
            publish(m_scan);
        }
        if (havePose) {
            // The Tessera variant publishes the pose as a vehicle state and the landmarks as a
            // separate list. The PLT71 variant appends the pose to the landmark list as one more
            // object and publishes only that list.
            if (isTessera()) {
                VehicleStateBasic state;
                makeVehicleState(pose, state);
                publish(state);
                // Dewarped reflectors arrive in the same telegram as the pose, so this telegram's
                // list is used. Otherwise the list kept from an earlier telegram is published and
                // then cleared, so that the next pose does not publish it again.
                if (m_dewarpedReflectors) {
                    publish(m_landmarks);
                } else {
                    publish(m_pendingLandmarks);
                    m_pendingLandmarks.clear();
                }
            } else {
                Object poseObject;
                makePoseObject(pose, poseObject);
                if (m_dewarpedReflectors) {
                    m_landmarks.push_back(poseObject);
                    publish(m_landmarks);
                } else {
                    m_pendingLandmarks.push_back(poseObject);
                    publish(m_pendingLandmarks);
                    m_pendingLandmarks.clear();
                }
            }
        } else if (m_poseData) {
            // The assignment takes over the device id of m_landmarks along with its contents, so
            // the id of the pending list is saved and put back.
            const UINT8 pendingId = m_pendingLandmarks.getDeviceID();
            m_pendingLandmarks = m_landmarks;
            m_pendingLandmarks.setDeviceID(pendingId);
        } else {
            publish(m_landmarks);
        }
    });
}

void PLT71TavirLayer::decoder_mNLMDGetData(TavirEventMessage& message)
{
    // Unwanted data is dropped without posting an unsubscription, because this telegram answers a
    // method call and belongs to no subscription.
    if (!m_scanDataWanted) {
        return;
    }
    decodeGuarded("decoder_mNLMDGetData", message, [this](PltTokens& tokens) {
        tokens.next(); // the method name
        // The four header fields are read in full before the error code is tested; two of them are
        // only stepped over.
        mavoa::decodeUINT16(tokens.next());
        const UINT16 errorCode = mavoa::decodeUINT16(tokens.next());
        mavoa::decodeUINT16(tokens.next());
        const UINT16 scanFlag = mavoa::decodeUINT16(tokens.next());
        if (errorCode != 0) {
            return;
        }
        m_landmarks.clear();
        m_landmarks.setDeviceID(isTessera() ? m_deviceId : 0);
        if (mavoa::decodeUINT16(tokens.next()) != 0) {
            decode_LandmarkData_t(tokens, m_landmarks);
        }
        // A scan block that stops decoding gives no scan; the landmarks
        // read before it are published.
        if ((scanFlag & 0xFF) == 1 && decode_PLTScanAndRemssion(tokens)) {
            publish(m_scan);
        }
        // Published even when the list is empty, so each answer without an error gives a landmark
        // message.
        publish(m_landmarks);
    });
}

void PLT71TavirLayer::decoder_GSENGData(TavirEventMessage& message)
{
    decodeGuarded("decoder_GSENGData", message, [this](PltTokens& tokens) {
        struct Sample {
            UINT16 x, y, z;
            UINT32 time;
        };
        // On the stack: 2 x 155 samples of 12 bytes.
        std::array<Sample, kMaxInertialSamples> accel;
        std::array<Sample, kMaxInertialSamples> gyro;
        // Returns the number of samples read, or -1 when the telegram announces more than the
        // array holds. In that case its samples stay unread and the tokens no longer line up with
        // the next block, so the caller has to give up the whole event. Entries beyond the
        // returned count are uninitialised and must not be used.
        auto readSamples = [&](std::array<Sample, kMaxInertialSamples>& into, const char* kind) {
            const UINT16 count = mavoa::decodeUINT16(tokens.next());
            if (count > kMaxInertialSamples) {
                VARD_TRACE(TLWarning) << tracePrefix() << "decoder_GSENGData: " << count << " " << kind
                                      << " samples, more than " << kMaxInertialSamples
                                      << ": event ignored." << std::endl;
                return -1;
            }
            for (UINT16 i = 0; i < count; ++i) {
                into[i].x = mavoa::decodeUINT16(tokens.next());
                into[i].y = mavoa::decodeUINT16(tokens.next());
                into[i].z = mavoa::decodeUINT16(tokens.next());
                into[i].time = mavoa::decodeUINT32(tokens.next());
            }
            return static_cast<int>(count);
        };
        tokens.next(); // the event name
        const UINT8 temperature = mavoa::decodeUINT8(tokens.next());
        mavoa::decodeUINT16(tokens.next());
        mavoa::decodeUINT16(tokens.next());
        mavoa::decodeUINT32(tokens.next());
        mavoa::decodeUINT32(tokens.next());
        const int accelCount = readSamples(accel, "accelerometer");
        if (accelCount < 0) {
            return;
        }
        const int gyroCount = readSamples(gyro, "gyroscope");
        if (gyroCount < 0) {
            return;
        }
        // Accelerometer and gyroscope samples are paired by index, so the shorter series sets the
        // limit: 10 and 8 samples give n = 8 and, because the loop starts at 1, seven
        // measurements.
        const int n = accelCount < gyroCount ? accelCount : gyroCount;

        InertialMeasurementList samples;
        samples.reserve(n > 1 ? static_cast<std::size_t>(n - 1) : 0);
        const double gyroScale = degToRad(kPltGyroScale);
        // Sample 0 only supplies the time from which the first integration interval is measured;
        // it is not published itself.
        for (int i = 1; i < n; ++i) {
            InertialMeasurement sample;
            sample.setMountingPosition(m_mounting);
            sample.setDeviceID(m_deviceId);
            sample.setTimestamp(deviceTime(accel[i].time).getEquivalentUTC());
            // The axis values are decoded as unsigned but hold signed digits: 0xFFFF becomes -1,
            // which is -0.00875 degrees before the conversion to radians.
            sample.setGyroIncrementX(static_cast<INT16>(gyro[i].x) * gyroScale);
            sample.setGyroIncrementY(static_cast<INT16>(gyro[i].y) * gyroScale);
            sample.setGyroIncrementZ(static_cast<INT16>(gyro[i].z) * gyroScale);
            sample.setGyroIntegrationTime(1.0);
            sample.setAccelIncrementX(static_cast<INT16>(accel[i].x) * kPltAccelScale);
            sample.setAccelIncrementY(static_cast<INT16>(accel[i].y) * kPltAccelScale);
            sample.setAccelIncrementZ(static_cast<INT16>(accel[i].z) * kPltAccelScale);
            // The interval is the distance to the previous accelerometer time, from milliseconds
            // to seconds: 10 ms give 0.01. The unsigned subtraction stays correct when the device
            // clock overflows between two samples.
            sample.setAccelIntegrationTime(static_cast<UINT32>(accel[i].time - accel[i - 1].time) * 0.001);
            samples.push_back(sample);
        }

        MeasurementList temperatureList;
        temperatureList.add(Measurement::Key::Temperature, static_cast<double>(temperature));
        // The temperature has no time of its own and takes that of the last paired accelerometer
        // sample. With fewer than two pairs it gets a device time of 0.
        if (n >= 2) {
            temperatureList.setTimestamp(deviceTime(accel[n - 1].time));
        } else {
            temperatureList.setTimestamp(DeviceSpecificTime(boost::posix_time::milliseconds(0)));
        }
        if (isTessera()) {
            temperatureList.setListName("Temperature");
            temperatureList.setDeviceID(m_deviceId);
        }
        // Both lists are published for each event that was read in full, so with fewer than two
        // pairs the sample list goes out empty.
        publish(temperatureList);
        publish(samples);
    });
}

} // namespace vard::research
