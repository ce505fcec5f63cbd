// The stand-alone command-protocol client in both encodings, against the
// tests' fake scanner on loopback.
//
// Receive: the fake blasts ~10 KB "LMDscandata" events; the client's reader
// thread finds each frame, routes it to the event callback by name and drops
// it from the receive buffer. Baseline: a plain read loop on a loopback
// socket draining the same bytes from the same fake. Figures are telegrams
// per second.
//
// Round trips: 1,000 `readVariable` calls, each a request and its answer.
// Baseline: a ping-pong of the same request and answer bytes between a plain
// socket and the fake. The client polls its answer slot every millisecond,
// so this ratio is informational.
#include "BenchRatio.hpp"

#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirBase.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"
#include "support/FakeScanner.hpp"
#include "support/LoopbackClient.hpp"
#include "support/TelegramBuilder.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace vard::research;
using testsupport::Bytes;
using testsupport::FakeScanner;
using testsupport::MaVoEncoding;
using testsupport::RequestMatch;
using testsupport::TelegramBuilder;

namespace {

// One batch is one benchmark iteration: 200 telegrams of about 10 KB, so roughly 2 MB cross the
// loopback each time.
constexpr std::size_t kBaseBatch = 200;
constexpr std::size_t kBaseEventBytes = 10000;
constexpr std::size_t kBaseRoundTrips = 1000;
// Applies to one batch or one plain answer, not to the whole run; it turns a lost telegram into an
// error instead of an endless wait.
constexpr auto kBaseWaitLimit = std::chrono::seconds(30);

// Argument 0 selects MaVo-A and any other value MaVo-B, so the Arg() values of the registrations
// below and the names in the ratios depend on this mapping.
MaVoEncoding encodingOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? MaVoEncoding::A : MaVoEncoding::B;
}

// In MaVo-A the values are text, so the payload grows by four characters at a time until it
// reaches the limit: the 21-character head plus 2495 times "1F4 " gives 10001 characters. In
// MaVo-B a constant filler byte takes the place of the values. Either way the content after the
// name is only ballast.
Bytes eventTelegram(MaVoEncoding encoding)
{
    if (encoding == MaVoEncoding::A) {
        std::string payload = "SN LMDscandata 1 0 1 ";
        while (payload.size() < kBaseEventBytes) {
            payload += "1F4 ";
        }
        return TelegramBuilder(payload).mavoA();
    }
    return TelegramBuilder("SN").blank().text("LMDscandata").blank().fill(kBaseEventBytes, 0x5A).mavoB();
}

TelegramBuilder readRequest() { return TelegramBuilder("RN").blank().text("LMPscancfg"); }

// Both branches carry the same five values, as hexadecimal text in MaVo-A and as fixed-width
// binary in MaVo-B: 9C4 there is 000009C4 here.
TelegramBuilder readAnswer(MaVoEncoding encoding)
{
    if (encoding == MaVoEncoding::A) {
        return TelegramBuilder("RA LMPscancfg 9C4 1 9C4 FFF92230 225510");
    }
    return TelegramBuilder("RA").blank().text("LMPscancfg").blank().hex("000009C4 0001 000009C4 FFF92230 00225510");
}

// A client connected to `fake`, which answers the identity request; nullptr
// when the connection failed.
std::unique_ptr<TavirBase> connectedClient(FakeScanner& fake)
{
    // Scripted before connect() so that the answer is in place however early the client asks. In
    // MaVo-B each string follows its 16-bit length, so the 5 must be changed together with "KRT21"
    // or "V1.41".
    if (fake.getEncoding() == MaVoEncoding::A) {
        fake.answer(RequestMatch::byIndex("RI", 0), "RA 0 5 KRT21 5 V1.41");
    } else {
        fake.answer(RequestMatch::byIndex("RI", 0),
                    TelegramBuilder("RA").u16(0).u16(5).text("KRT21").u16(5).text("V1.41"));
    }
    auto client = std::make_unique<TavirBase>();
    const auto protocol = fake.getEncoding() == MaVoEncoding::A ? TavirBase::MaVo_A : TavirBase::MaVo_B;
    // connect() is tried only when init() succeeded; on either failure the unique_ptr destroys the
    // client on return.
    if (!client->init(protocol, boost::asio::ip::make_address("127.0.0.1"), fake.getPort(), true, false, false,
                      [] {}) ||
        !client->connect()) {
        return nullptr;
    }
    return client;
}

void BM_TavirBaseReceive(benchmark::State& state)
{
    std::ostringstream traces;
    // The level is kept in the trace text because the check at the end searches for the words
    // "Warning" and "Error".
    traceInit(traces, TLWarning, TraceFieldLevel, "%X.%f");
    const Bytes telegram = eventTelegram(encodingOf(state));
    FakeScanner fake(encodingOf(state));
    auto client = connectedClient(fake);
    if (!client) {
        state.SkipWithError("the client did not connect to the fake scanner");
        return;
    }
    // Atomic because the client's reader thread counts while this thread polls. The callback
    // refers to this local, which is destroyed before the client declared above it, so every
    // return from here on disconnects first.
    std::atomic<std::size_t> events{0};
    client->setEventCallbackFunction([&](TavirEventMessage&) { events.fetch_add(1); }, "LMDscandata");
    std::size_t expected = 0;
    for (auto _ : state) {
        // The event count is never reset, so the target accumulates: 200 after the first batch,
        // 400 after the second.
        expected += kBaseBatch;
        fake.blast(telegram, kBaseBatch);
        const auto end = std::chrono::steady_clock::now() + kBaseWaitLimit;
        while (events.load() < expected) {
            if (std::chrono::steady_clock::now() > end) {
                state.SkipWithError("events were lost");
                client->disconnect();
                return;
            }
            // Yielding instead of sleeping keeps a sleep interval from being added to the measured
            // batch time.
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBaseBatch));
    client->disconnect();
    // The client is gone before the trace text is examined, so anything traced while it shuts down
    // counts too.
    client.reset();
    traceInit(std::cerr, TLNote, TraceFieldsAll, "%X.%f");
    // A run that delivered every event but traced a problem is reported as an error rather than as
    // a figure.
    if (traces.str().find("Warning") != std::string::npos || traces.str().find("Error") != std::string::npos) {
        state.SkipWithError("the receive path traced a warning or an error");
    }
}

void BM_TavirBasePlainReadLoop(benchmark::State& state)
{
    const Bytes telegram = eventTelegram(encodingOf(state));
    FakeScanner fake(encodingOf(state));
    testsupport::LoopbackClient socket(fake.getPort());
    // The fake must have accepted the connection before the first blast has a peer to go to.
    if (!fake.waitForConnection()) {
        state.SkipWithError("no connection to the fake scanner");
        return;
    }
    const std::size_t batchBytes = telegram.size() * kBaseBatch;
    for (auto _ : state) {
        fake.blast(telegram, kBaseBatch);
        // Only the number of bytes is checked; a short result means that the batch did not arrive
        // within the limit.
        if (socket.read(batchBytes, kBaseWaitLimit).size() != batchBytes) {
            state.SkipWithError("bytes were lost");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBaseBatch));
}

void BM_TavirBaseReadVariable(benchmark::State& state)
{
    FakeScanner fake(encodingOf(state));
    auto client = connectedClient(fake);
    if (!client) {
        state.SkipWithError("the client did not connect to the fake scanner");
        return;
    }
    fake.answer(RequestMatch::byName("RN", "LMPscancfg"), readAnswer(encodingOf(state)));
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBaseRoundTrips; ++i) {
            // Success is judged by the return value alone; the answer's content is not examined.
            TavirAnswer* answer = nullptr;
            if (!client->readVariable("LMPscancfg", answer)) {
                state.SkipWithError("a request failed");
                client->disconnect();
                return;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBaseRoundTrips));
    client->disconnect();
}

void BM_TavirBasePingPong(benchmark::State& state)
{
    const MaVoEncoding encoding = encodingOf(state);
    FakeScanner fake(encoding);
    fake.answer(RequestMatch::byName("RN", "LMPscancfg"), readAnswer(encoding));
    testsupport::LoopbackClient socket(fake.getPort());
    if (!fake.waitForConnection()) {
        state.SkipWithError("no connection to the fake scanner");
        return;
    }
    const Bytes request = readRequest().frame(encoding);
    // The length comes from the same builder that scripts the fake's answer, so the plain loop
    // knows where an answer ends without parsing it.
    const std::size_t answerBytes = readAnswer(encoding).frame(encoding).size();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBaseRoundTrips; ++i) {
            // One request is outstanding at a time, as in the client's loop: the next is sent only
            // after the whole answer has been read.
            socket.send(request);
            if (socket.read(answerBytes, kBaseWaitLimit).size() != answerBytes) {
                state.SkipWithError("an answer was lost");
                return;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBaseRoundTrips));
}

// Argument 0: MaVo-A, 1: MaVo-B.
BENCHMARK(BM_TavirBaseReceive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Wall time is used because much of the work happens in other threads or in waiting, which this
// thread's CPU time would miss.
BENCHMARK(BM_TavirBasePlainReadLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TavirBaseReadVariable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TavirBasePingPong)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

const bool kTavirBaseRatios = [] {
    for (const char* arg : {"0", "1"}) {
        const std::string a(arg);
        // These strings must equal the names the library builds from the registrations:
        // MinTime(2.0) adds "/min_time:2.000", Iterations(2) adds "/iterations:2" and
        // UseRealTime() adds "/real_time". Changing a registration means changing its string here.
        benchratio::addRatio("BM_TavirBaseReceive/" + a + "/min_time:2.000/real_time",
                             "BM_TavirBasePlainReadLoop/" + a + "/min_time:2.000/real_time");
        benchratio::addRatio("BM_TavirBaseReadVariable/" + a + "/iterations:2/real_time",
                             "BM_TavirBasePingPong/" + a + "/iterations:2/real_time");
    }
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
