// What the MaVo-B command layers of the TX-W2 and the TX-Q8 share: requests
// serialised by one request lock (the driver's thread and the request worker
// both make them), the request worker that sends what an event callback
// wants sent (the reader thread cannot wait for an answer), the access code
// of the authorized-client level (a setting, never traced), the access-level
// method, event (un)subscription with its flag, the protective fields,
// evaluation cases and last evaluation-case results the layer holds, the
// handling of an evaluation-case result event, and the head of an
// evaluation-case result record.
//
// m_stateMutex guards what the derived layer shares between its threads,
// including the subscription and login flags of TavirBase. It is held only
// while values are stored or copied: never over a request, a trace or a
// publication.
//
// A derived layer whose callbacks use its own members calls disconnect() in
// its destructor, before they are gone.
#pragma once

#include "research/data/EvalCaseResult.hpp"
#include "research/data/EvalCaseResults.hpp"
#include "research/data/EvalCases.hpp"
#include "research/data/Fields.hpp"
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirBase.hpp"
#include "research/runtime/Types.hpp"
#include "research/protocol/TavirRequestWorker.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vard::research {

class MavoBReader;
class MessagePublisher;
class TavirEventMessage;

class MavoBCommandLayer : public TavirBase
{
public:
    static constexpr INT8 kLevelAuthorizedClient = 3;
    static constexpr UINT32 kDefaultAccessCode = 0x1D09E35B;

    // `name` names the request worker in its trace lines.
    explicit MavoBCommandLayer(std::string name);
    ~MavoBCommandLayer() override;

    // TavirBase::connect and disconnect, serialised with the other requests;
    // disconnect ends the request worker first (a posted request ends at its
    // answer time-out at the latest) and clears the subscription flags.
    bool connect();
    bool disconnect();

    void setAccessCode(UINT32 code) { m_accessCode = code; }
    UINT32 getAccessCode() const { return m_accessCode; }
    bool isLoggedIn() const;

    bool isFieldEventSubscribed() const;
    // Copies, taken under the state mutex.
    Fields getFields() const;
    EvalCases getEvalCases() const;
    EvalCaseResults getLastEvalCaseResults() const;

    // Waits until the request worker has nothing left to do.
    bool waitForPostedRequests(std::chrono::milliseconds bound) const { return m_requestWorker.waitIdle(bound); }
    const TavirRequestWorker& getRequestWorker() const { return m_requestWorker; }

protected:
    // The result of one read: whether the answer came, and its data.
    struct Fetched {
        bool read = false;
        std::unique_ptr<TavirAnswer> answer;
        bool hasData() const { return read && answer && answer->isValid() && answer->size() > 0; }
    };
    Fetched fetch(UINT16 index);
    Fetched fetch(const std::string& name);

    // An access-level method call: Failed (no answer), Accepted (an answer
    // without data), Granted or Refused (its first data byte not 0, or 0).
    enum class AccessResult { Failed, Accepted, Granted, Refused };
    AccessResult invokeAccessMethod(UINT16 index, UINT8* parameters, UINT16 length);
    // Invokes `index` with the level 3 and the access code; Granted sets the
    // login flag, Refused clears it. True unless Failed or Refused.
    bool loginWithAccessCode(UINT16 index);

    // Registers or ends the event; on success `flag` (guarded by
    // m_stateMutex) becomes `on`.
    bool changeEvent(UINT16 index, bool on, bool& flag);
    bool changeEvent(const std::string& name, bool on, bool& flag);
    // Ends the event from the request worker (for the reader thread); on
    // success `flag` is cleared. Floods of the same request are sent once.
    void postUnregistration(UINT16 index, bool& flag);

    // An evaluation-case result event. Results that are not wanted post the
    // unregistration of `eventIndex` (Warning); an event of another index is
    // dropped (Error). Else the subscription counts as active, `decode` reads
    // the results behind the event head (false: nothing to keep), and results
    // that are not empty and differ from the last ones are kept and
    // published through `publisher`, outside the state mutex.
    void receiveEvalCaseResults(TavirEventMessage& event, UINT16 eventIndex, UINT8 deviceId, MessagePublisher& publisher,
                                const std::function<bool(MavoBReader&, EvalCaseResults&)>& decode);

    // Version, case number, system count, distance and angle scales and the
    // mapped result of an evaluation-case result record.
    static void readResultHead(MavoBReader& in, EvalCaseResult& result, UINT8 (*mapResult)(UINT8));
    // The time block: year, month, day, hour, minute, second, [one skipped
    // byte,] microseconds.
    static void readTimeBlock(MavoBReader& in, EvalCaseResult::TimeBlock& block, bool skipsByte);

    mutable std::mutex m_stateMutex;
    // Guarded by m_stateMutex.
    EvalCaseResults m_lastEvalCaseResults;
    Fields m_fields;
    EvalCases m_evalCases;

private:
    std::mutex m_requestMutex;
    TavirRequestWorker m_requestWorker;
    UINT32 m_accessCode = kDefaultAccessCode;
};

} // namespace vard::research
