// The command layer of the PLT71 navigation scanner over one MaVo-A
// connection: log in and out, the scanner's operating state, the data-format
// and landmark variables, the subscriptions of the data events, and the
// decoders of those events, which publish scans, landmark lists, the pose
// and inertial samples on the data bus under the layer's device identifier.
//
// Threads. The event decoders run on the connection's reader thread, the
// dump-file answer decoder on the driver's replay thread; the decoding state
// belongs to whichever of them decodes. Requests that a decoder wants (the
// unsubscriptions when scan data arrive that nobody asked for) go to the
// layer's request worker, since the reader thread cannot wait for their
// answers; disconnect() and the destructor stop and join the worker before
// the connection closes. The layer's operations take one request lock, so
// that a step sequence of the worker and one of the owner's thread never
// interleave on the connection, which serves one request at a time.
//
// The login and logout access codes are settings of the layer (defaults
// below); they are sent in the clear, as the protocol demands, but never
// written to a trace.
#pragma once

#include "research/geometry/MountingPosition.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/protocol/TavirBase.hpp"
#include "research/runtime/TimeOffsetFilter.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/BeamDirections.hpp"
#include "research/protocol/TavirRequestWorker.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vard::research {

class MessagePublisher;
class TavirEventMessage;
class VehicleStateBasic;

class PLT71TavirLayer : public TavirBase
{
public:
    struct PltInfoHeader_t {
        UINT32 headerWord1 = 0;
        UINT8 errorCode = 7;
        UINT32 headerWord2 = 0;
        bool poseFollows = false;
        bool landmarksFollow = false;
        bool scanFollows = false;
    };
    struct PltDataChannelHdr_t {
        std::string content;
        double scaleFactor = 0.0;
        double scaleOffset = 0.0;
        INT32 startAngle = 0;
        INT16 angleStep = 0;
        INT32 timestamp = 0;
    };
    // The pose block as sent; the variants build their messages from it.
    struct PltPose {
        INT32 x = 0;
        INT32 y = 0;
        UINT32 heading = 0;
        bool optionalData = false;
        UINT32 time = 0;
        UINT16 steerCoefficient1 = 0;
        UINT8 blindPredictionAge = 0;
        UINT32 steerCoefficient2 = 0;
        UINT8 steerCoefficient3 = 0;
    };

    // Operating states of "mNEVAChangeState".
    static constexpr UINT8 State_STANDBY = 1;
    static constexpr UINT8 State_LANDMARK = 3;
    static constexpr UINT8 State_NAVIGATION = 4;
    static constexpr INT8 kLoginLevel = 3;
    static constexpr INT8 kLogoutLevel = 2;
    static constexpr UINT32 kDefaultLoginAccessCode = 0x1D09E35B;
    static constexpr UINT32 kDefaultLogoutAccessCode = 0x58E0D913;
    static constexpr UINT16 kMaxChannelValues = 1440;
    static constexpr UINT16 kMaxInertialSamples = 155;
    static constexpr UINT32 kScanPointsReserved = 5280;
    static constexpr UINT32 kLostScanGapMs = 130;
    static constexpr UINT32 kScanDurationMs = 125;

    static const std::string EVENTNAME_NLMDLANDMARKS;
    static const std::string EVENTNAME_NLMDDATA;
    static const std::string EVENTNAME_NPOSDATA;
    static const std::string EVENTNAME_GSENGDATA;
    static const std::string METHODNAME_CHANGESTATE;
    static const std::string METHODNAME_GETDATA;

    PLT71TavirLayer(MessagePublisher& publisher, UINT32 deviceId);
    ~PLT71TavirLayer() override;

    using TavirBase::init;

    bool init(boost::asio::ip::address ipAddress, UINT16 port, bool scanData, bool readOnly,
              DisconnectFunction onDisconnect, const MountingPosition& mounting, bool dewarpedReflectors,
              bool poseData);
    // Stops the request worker (a request it runs ends at its answer time-out
    // at the latest), then closes the connection. False on the reader thread.
    bool disconnect();

    // The low 8 bits are the identifier of everything published.
    void setDeviceId(UINT32 deviceId) { m_deviceId = static_cast<UINT8>(deviceId); }
    // Where the decoded messages go out (set before the layer connects): a
    // driver hands its device's publisher, so that nothing of its peer is
    // published while the device is not started. The messages of one
    // telegram go out as one batch.
    void setPublisher(MessagePublisher& publisher) { m_publisher = &publisher; }
    UINT8 getDeviceId() const { return m_deviceId; }
    void setLoginAccessCode(UINT32 code) { m_loginAccessCode = code; }
    void setLogoutAccessCode(UINT32 code) { m_logoutAccessCode = code; }
    // The host clock of the time-offset filter (tests); resets the filter.
    void setClock(UtcClock clock);

    bool action_login();
    // True when the scanner accepted the logout (the layer is logged out).
    bool action_logout();
    bool action_conifgRefDedekt();
    bool action_subscribeNLMDLandmarks();
    bool action_unSubscribeNLMDLandmarks();
    bool action_subscribeNPOSData(bool angleData, bool remissionData, UINT8 landmarkFormat);
    bool action_unSubscribeNPOSData();
    bool action_subscribeNLMDData(bool angleData, bool remissionData);
    bool action_unSubscribeNLMDData();
    bool action_subscribeGSENGData(UINT8 collectingTime);
    bool action_unSubscribeGSENGData();
    bool method_ChangeState(UINT8 state);
    bool method_SetAccessMode(INT8 level, UINT32 accessCode);

    bool write_NEVACurrLayer(UINT16 layer);
    bool write_NPOSPoseDataFormat(INT8 first, bool second);
    bool write_NLMDnClosest(INT8 n);
    bool write_NLMDActionRadius(UINT32 first, UINT32 second);
    bool write_NLMDReflThreshold(INT8 threshold);
    bool write_NLMDReflSize(UINT8 size);
    bool write_NLMDReflType(UINT8 type);
    bool write_GSENConfig(UINT8 first, UINT8 second);
    bool write_NLMDLandmarkDataFormat(UINT8 first, bool second, UINT8 third);
    bool write_PLTScanDataFormat(UINT8 first, bool second);

    void decoder_NLMD(TavirEventMessage& message);
    void decoder_mNLMDGetData(TavirEventMessage& message);
    void decoder_GSENGData(TavirEventMessage& message);

    bool isLoggedIn() const { return m_loggedIn; }
    bool isPoseData() const { return m_poseData; }
    bool isDewarpedReflectors() const { return m_dewarpedReflectors; }
    UINT16 getScanCounter() const { return m_scanCounter; }
    const ObjectList& getPendingLandmarks() const { return m_pendingLandmarks; }
    TavirRequestWorker& getRequestWorker() { return m_requestWorker; }

    // Blank-separated tokens of a telegram text, read front to back. Reading
    // past the last token throws std::out_of_range, so a short telegram ends
    // its decoding there.
    class PltTokens
    {
    public:
        explicit PltTokens(std::string_view text) : m_text(text) {}
        std::string_view next();
        bool empty() const;

    private:
        std::string_view m_text;
        std::size_t m_pos = 0;
    };

protected:
    enum class Variant { PLT71, PLT76_Tessera };
    PLT71TavirLayer(MessagePublisher& publisher, UINT32 deviceId, Variant variant);

    bool isTessera() const { return m_variant == Variant::PLT76_Tessera; }
    const char* tracePrefix() const;

    // Sub-decoders: each advances `tokens` over its block.
    PltInfoHeader_t decode_PltInfoHeader_t(PltTokens& tokens) const;
    PltDataChannelHdr_t decode_PltDataChannelHdr_t(PltTokens& tokens) const;
    PltPose decode_PoseData_t(PltTokens& tokens) const;
    void decode_LandmarkData_t(PltTokens& tokens, ObjectList& landmarks);
    // Fills m_scan; false when the block was refused with its Warning (m_scan
    // then empty, the scan counter untouched): the caller publishes no scan
    // and goes on with the rest of the telegram.
    bool decode_PLTScanAndRemssion(PltTokens& tokens);
    void makePoseObject(const PltPose& pose, Object& object);
    void makeVehicleState(const PltPose& pose, VehicleStateBasic& state);

    DeviceSpecificTime deviceTime(UINT32 ms);
    // The counter's value for a scan of device time `t`, counting lost scans.
    UINT16 nextScanNumber(UINT32 t);
    void publish(const Serializable& message);
    void postUnwantedScanDataUnsubscriptions();

    bool m_changeMode = false;

private:
    // Decodes guarded: a malformed or short telegram is traced and dropped.
    template <class Decode>
    void decodeGuarded(const char* decoder, TavirEventMessage& message, Decode&& decode);
    std::string_view telegramText(TavirEventMessage& message) const;
    bool writeVariableText(const std::string& name, std::string_view text);

    MessagePublisher* m_publisher;
    UINT8 m_deviceId = 0;
    const Variant m_variant;
    MountingPosition m_mounting;
    TimeOffsetFilter m_timeFilter;
    bool m_dewarpedReflectors = true;
    bool m_poseData = false;
    UINT32 m_loginAccessCode = kDefaultLoginAccessCode;
    UINT32 m_logoutAccessCode = kDefaultLogoutAccessCode;

    // Decoding state.
    UINT16 m_scanCounter = 0;
    UINT32 m_lastScanTime = 0;
    ObjectList m_pendingLandmarks;
    // Reused per telegram, so that decoding allocates nothing per point.
    Scan m_scan{kScanPointsReserved};
    devices::BeamDirections m_directions;
    ObjectList m_landmarks;
    std::array<UINT32, kMaxChannelValues> m_distances{};
    std::array<UINT32, kMaxChannelValues> m_angles{};
    std::array<UINT16, kMaxChannelValues> m_remissions{};

    // Recursive: the subscriptions call the writers and methods.
    std::recursive_mutex m_requestMutex;
    TavirRequestWorker m_requestWorker;
};

} // namespace vard::research
