/*
 * Sends the shared MaVo-B requests through TavirBase one at a time and keeps the state that
 * results from them. Each request runs under m_requestMutex; where a flag changes with it,
 * m_stateMutex is taken second and briefly, and no method here takes the two in the opposite
 * order. Evaluation-case events enter at receiveEvalCaseResults, which filters, decodes and
 * compares them before it publishes. An unregistration that such an event calls for goes to the
 * request worker, and the worker is stopped before the connection is closed.
 */
#include "research/devices/tavir/MavoBCommandLayer.hpp"

#include "research/device/DevicePublisher.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"
#include "research/protocol/MavoBReader.hpp"
#include "research/protocol/mavob.hpp"

namespace vard::research {

namespace mavoblayer {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace mavoblayer

#define MAVOBLAYER_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, mavoblayer::kModuleVersion, __LINE__)

MavoBCommandLayer::MavoBCommandLayer(std::string name) : m_requestWorker(std::move(name)) {}

MavoBCommandLayer::~MavoBCommandLayer()
{
    // The worker's jobs call changeEvent on this object, so the worker has to end before the
    // connection and the members go.
    m_requestWorker.stop();
    TavirBase::disconnect();
}

bool MavoBCommandLayer::connect()
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    {
        // The flags are cleared before the connection opens: an event that arrives early on the
        // new connection can then set its flag without having it wiped afterwards.
        std::lock_guard<std::mutex> state(m_stateMutex);
        m_scanEventSubscribed = false;
        m_fieldEventSubscribed = false;
    }
    return TavirBase::connect();
}

bool MavoBCommandLayer::disconnect()
{
    // A running job takes m_requestMutex in changeEvent, so waiting for the worker with that lock
    // already held would block both sides.
    m_requestWorker.stop();
    std::lock_guard<std::mutex> lock(m_requestMutex);
    const bool result = TavirBase::disconnect();
    std::lock_guard<std::mutex> state(m_stateMutex);
    m_scanEventSubscribed = false;
    m_fieldEventSubscribed = false;
    return result;
}

bool MavoBCommandLayer::isLoggedIn() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_loggedIn;
}

bool MavoBCommandLayer::isFieldEventSubscribed() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_fieldEventSubscribed;
}

Fields MavoBCommandLayer::getFields() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_fields;
}

EvalCases MavoBCommandLayer::getEvalCases() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_evalCases;
}

EvalCaseResults MavoBCommandLayer::getLastEvalCaseResults() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_lastEvalCaseResults;
}

MavoBCommandLayer::Fetched MavoBCommandLayer::fetch(UINT16 index)
{
    TavirAnswer* raw = nullptr;
    Fetched result;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        result.read = readVariable(index, raw);
    }
    // raw stays null when no answer object was handed out; answer is then empty and hasData()
    // returns false.
    result.answer.reset(raw);
    return result;
}

MavoBCommandLayer::Fetched MavoBCommandLayer::fetch(const std::string& name)
{
    TavirAnswer* raw = nullptr;
    Fetched result;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        result.read = readVariable(name, raw);
    }
    result.answer.reset(raw);
    return result;
}

MavoBCommandLayer::AccessResult MavoBCommandLayer::invokeAccessMethod(UINT16 index, UINT8* parameters,
                                                                     UINT16 length)
{
    TavirAnswer* raw = nullptr;
    bool ok;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        ok = invokeMethod(index, parameters, length, raw);
    }
    // Ownership is taken before ok is tested, so an answer object handed out by a failed call is
    // freed as well.
    const std::unique_ptr<TavirAnswer> answer(raw);
    if (!ok) {
        return AccessResult::Failed;
    }
    if (answer && answer->isValid() && answer->size() > 0) {
        return answer->getBuffer()[0] != 0 ? AccessResult::Granted : AccessResult::Refused;
    }
    return AccessResult::Accepted;
}

bool MavoBCommandLayer::loginWithAccessCode(UINT16 index)
{
    // One byte for the level and four for the code fill the array exactly: pos goes from 0 to 1 to
    // 5.
    UINT8 parameters[5];
    UINT16 pos = 0;
    mavob::addIntegerToBuffer(parameters, pos, static_cast<UINT8>(kLevelAuthorizedClient));
    mavob::addIntegerToBuffer(parameters, pos, m_accessCode);
    const AccessResult result = invokeAccessMethod(index, parameters, pos);
    // Failed and Accepted do not tell whether the level was granted, so m_loggedIn keeps its
    // value. Accepted still returns true, so a true result does not imply that the flag is set.
    if (result == AccessResult::Granted || result == AccessResult::Refused) {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_loggedIn = result == AccessResult::Granted;
    }
    return result == AccessResult::Granted || result == AccessResult::Accepted;
}

bool MavoBCommandLayer::changeEvent(UINT16 index, bool on, bool& flag)
{
    // The request lock is held until the flag is stored. Otherwise two concurrent changes could
    // store their flags in the opposite order to their requests.
    std::lock_guard<std::mutex> lock(m_requestMutex);
    const bool ok = on ? registerEvent(index) : unregisterEvent(index);
    if (ok) {
        std::lock_guard<std::mutex> state(m_stateMutex);
        flag = on;
    }
    return ok;
}

bool MavoBCommandLayer::changeEvent(const std::string& name, bool on, bool& flag)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    const bool ok = on ? registerEvent(name) : unregisterEvent(name);
    if (ok) {
        std::lock_guard<std::mutex> state(m_stateMutex);
        flag = on;
    }
    return ok;
}

void MavoBCommandLayer::postUnregistration(UINT16 index, bool& flag)
{
    // The index is part of the key, so requests for different events stay apart. The job runs
    // later and holds flag by reference, so flag must outlive the worker's jobs; a caller's local
    // variable would not do.
    m_requestWorker.post("unregister " + std::to_string(index), [this, index, &flag] {
        if (!changeEvent(index, false, flag)) {
            MAVOBLAYER_TRACE(TLWarning) << "Failed to unsubscribe the unwanted event " << index << "." << std::endl;
        }
    });
}

void MavoBCommandLayer::receiveEvalCaseResults(TavirEventMessage& event, UINT16 eventIndex, UINT8 deviceId,
                                               MessagePublisher& publisher,
                                               const std::function<bool(MavoBReader&, EvalCaseResults&)>& decode)
{
    if (!m_fieldDataWanted) {
        MAVOBLAYER_TRACE(TLWarning) << "received eval case, but we do not want to listen to eval cases!"
                                    << std::endl;
        postUnregistration(eventIndex, m_fieldEventSubscribed);
        return;
    }
    if (event.getVariableIndex() != eventIndex) {
        MAVOBLAYER_TRACE(TLError) << "this is not an eval case message!" << std::endl;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_fieldEventSubscribed = true;
    }
    // Admitted once, before anything is kept as the last results: results
    // that the gate drops are not kept either, so the first results after a
    // start are published whatever came before, and results kept are
    // published also when the gate closes meanwhile.
    const DevicePublisher::Batch batch(publisher);
    if (!batch.isAdmitted()) {
        return;
    }
    // Decoding fills a local object, so a decode that stops halfway leaves the last results
    // untouched.
    EvalCaseResults results(deviceId);
    MavoBReader in = MavoBReader::ofEvent(event, 5);
    if (!decode(in, results)) {
        return;
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Comparison and storing share one lock, so no other thread can change the last results in
        // between. Of the sequence A, A, B only the first A and B are published.
        if (!results.empty() && results != m_lastEvalCaseResults) {
            m_lastEvalCaseResults = results;
            changed = true;
        }
    }
    if (changed) {
        publisher.notifyMessageHandlers(results, deviceId);
    }
}

void MavoBCommandLayer::readResultHead(MavoBReader& in, EvalCaseResult& result, UINT8 (*mapResult)(UINT8))
{
    // Each read moves the reader on, so the order of these statements is the layout of the record.
    result.uiVersionNo = in.u16();
    result.usiNumber = in.u8();
    result.udiSysCount = in.u32();
    result.dDistScaleFactor = in.real();
    result.dDistScaleOffset = in.real();
    result.uiAngleScaleFactor = in.u32();
    result.iAngleScaleOffset = in.i32();
    result.eCaseResult = mapResult(in.u8());
}

void MavoBCommandLayer::readTimeBlock(MavoBReader& in, EvalCaseResult::TimeBlock& block, bool skipsByte)
{
    block.uiYear = in.u16();
    block.usiMonth = in.u8();
    block.usiDay = in.u8();
    block.usiHour = in.u8();
    block.usiMinute = in.u8();
    block.usiSec = in.u8();
    // The skipped byte lies between the second and the microseconds; without the skip udiUsec
    // would start one byte too early.
    if (skipsByte) {
        in.skip(1);
    }
    block.udiUsec = in.u32();
}

#undef MAVOBLAYER_TRACE

} // namespace vard::research
