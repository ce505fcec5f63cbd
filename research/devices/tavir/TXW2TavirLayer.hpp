// The command layer of the TX-W2 scanner: a MaVo-B TavirBase connection that
// reads the protective fields (variable 27) and evaluation cases (variable
// 30), subscribes to the evaluation-case results (event 9) and the scans
// (event 64) and decodes both events into messages on the driver's bus: the
// results whenever they change, and for each scan a Scan followed by a
// SensorStateInfo.
//
// Threads. Requests (the actions) run on the driver's thread; the event
// decoders run on the connection's reader thread. A decoder that wants an
// event ended (results that are not wanted) posts the unregistration to the
// layer's request worker, which sends it from its own thread. Requests of
// the driver and of the worker are serialised by one request lock. The
// fields and cases are replaced under the configuration lock, which the scan
// decoder takes to copy them into the sensor state; nothing is traced or
// published under it.
//
// Every answer and event is read through a bounded reader: a short or
// malformed telegram is dropped with one Error line, never read past.
#pragma once

#include "research/data/EvalCaseResults.hpp"
#include "research/data/EvalCases.hpp"
#include "research/data/Fields.hpp"
#include "research/data/Scan.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/tavir/MavoBCommandLayer.hpp"

#include <array>

namespace vard::research {

class TavirAnswer;
class TavirEventMessage;
class MavoBReader;

namespace devices {
class TXW2;
}

class TXW2TavirLayer : public MavoBCommandLayer
{
public:
    static constexpr UINT16 INDEX_VARIABLE_FIELDS = 27;
    static constexpr UINT16 INDEX_VARIABLE_EVALCASES = 30;
    static constexpr UINT16 INDEX_METHOD_LOGIN = 0;
    static constexpr UINT16 INDEX_METHOD_LOGOUT = 2;
    static constexpr UINT16 INDEX_EVENT_EVALCASES = 9;
    static constexpr UINT16 INDEX_EVENT_SCANS = 64;

    static constexpr UINT16 kMaxEncoders = 3;
    static constexpr UINT16 kMaxChannels = 2;
    static constexpr UINT16 kMaxValues = 1600;
    static constexpr UINT16 kMaxInfringements = 20;
    static constexpr UINT16 kMaxInfringementPoints = 2;
    static constexpr UINT32 kScanPointCapacity = 5280;

    explicit TXW2TavirLayer(devices::TXW2* device);
    // Ends the request worker and the connection before the members the
    // callbacks use are gone.
    ~TXW2TavirLayer() override;

    // The layer's own form; TavirBase's stays reachable.
    using TavirBase::init;
    bool init(boost::asio::ip::address ipAddress, UINT16 portNumber, bool scanData, bool fieldData, bool readOnly,
              DisconnectFunction disconnectFunction);
    bool action_readFields();
    bool action_readEvalCases();
    bool action_login();
    bool action_logout();
    bool action_subscribeEvalCases();
    bool action_unSubscribeEvalCases();
    bool action_subscribeScans();
    bool action_unSubscribeScans();

    bool isScanEventSubscribed() const;

    // Decoders of the two configuration answers; false (Error line, the
    // members left as they were) for a malformed answer.
    bool fieldDecoder(TavirAnswer& answer);
    bool evalCaseDecoder(TavirAnswer& answer);
    static UINT8 mapToCaseResultEnum(UINT8 code);
    // Both publish through the device's start gate; while it is closed they
    // do not even decode what arrives.
    void evalCaseResultDecoder(TavirEventMessage& event);
    void scanDataDecoder(TavirEventMessage& event);

private:
    // One 16-bit channel of a scan event.
    struct ScanChannel {
        char name[4] = {};
        float scale = 0.0f;
        INT32 start = 0; // 1/10000 degree
        INT16 step = 0;  // 1/10000 degree
        UINT16 count = 0;     // values the telegram declares
        UINT16 available = 0; // values that lay inside the telegram
    };

    bool decodeFields(MavoBReader& in, Fields& fields) const;
    bool decodeEvalCases(MavoBReader& in, EvalCases& cases) const;
    // False when the event is refused (its Error line written).
    bool decodeEvalCaseResults(MavoBReader& in, EvalCaseResults& results) const;
    // Decodes into m_scan; false when nothing is to be published.
    bool decodeScan(MavoBReader& in);
    void publishSensorState();

    devices::TXW2* m_device;

    // Reader-thread state of the scan decoder: the fixed value store and the
    // scan that is filled and published for each event.
    std::array<ScanChannel, kMaxChannels> m_channels{};
    std::array<std::array<UINT16, kMaxValues>, kMaxChannels> m_values{};
    Scan m_scan;
};

} // namespace vard::research
