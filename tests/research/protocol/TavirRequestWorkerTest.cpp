/*
 * Drives a worker that runs posted jobs one after another on a thread of its own, which the first
 * post starts and a post after a stop starts again. The tests hold a job at a gate to bring the
 * worker into a known state, then look at its queue, counters and traces. They cover the order of
 * jobs, keys that may wait only once, the full queue, stopping from outside and from within a job,
 * exceptions and competing posters. The last test joins the worker with a real connection to a
 * fake scanner, where a request refused inside an event callback succeeds once it is posted.
 */
#include "research/protocol/TavirRequestWorker.hpp"

#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirBase.hpp"
#include "research/protocol/TavirEventMessage.hpp"

#include "support/FakeScanner.hpp"
#include "support/PollWait.hpp"
#include "support/TelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vard::research;
using namespace std::chrono_literals;

namespace {

// Holds a job until opened.
class RequestWorkerGate
{
public:
    // Called from the job. It reports its arrival before it blocks, so that waitEntered() can tell
    // a running job from a queued one. The limit of 10 s lets the job go on even if the gate is
    // never opened, so a failing test ends instead of hanging.
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 10s, [this] { return m_open; });
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [this] { return m_entered; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        // Both waits share one condition variable but have different conditions, hence notify_all
        // and the predicates. m_open is never reset, so a gate serves once and a wait() after
        // open() returns at once.
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

} // namespace

TEST(TavirRequestWorkerTest, RunsJobsInOrderOnItsOwnThread)
{
    TavirRequestWorker worker("worker");
    EXPECT_FALSE(worker.isRunning());
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 5; ++i) {
        // The index is captured by value, because the loop variable has changed or is gone by the
        // time the job runs.
        ASSERT_TRUE(worker.post([&, i] {
            std::lock_guard<std::mutex> lock(m);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            EXPECT_TRUE(worker.isOnWorkerThread());
        }));
    }
    // The results are complete only once the worker is idle. The thread is still running then,
    // waiting for further jobs.
    ASSERT_TRUE(worker.waitIdle(5s));
    EXPECT_TRUE(worker.isRunning());
    EXPECT_FALSE(worker.isOnWorkerThread());
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_EQ(worker.getCompletedCount(), 5u);
}

TEST(TavirRequestWorkerTest, WaitingKeyIsQueuedOnceAndAFullQueueDropsWithAWarning)
{
    TavirRequestWorker worker("PLTx", 2);
    RequestWorkerGate gate;
    std::atomic<int> keyed{0};
    std::atomic<int> plain{0};
    // This job occupies the worker thread, so whatever is posted until the gate opens stays in the
    // queue and can be counted. Without waitEntered() the job itself might still be waiting and
    // take one of the two places.
    ASSERT_TRUE(worker.post([&] { gate.wait(); }));
    ASSERT_TRUE(gate.waitEntered());
    // The running job no longer counts as waiting under its key.
    EXPECT_TRUE(worker.post("unsubscribe", [&] { ++keyed; }));
    // A key that is already waiting makes post() return true without queueing the job again: three
    // posts leave one pending job.
    EXPECT_TRUE(worker.post("unsubscribe", [&] { ++keyed; }));
    EXPECT_TRUE(worker.post("unsubscribe", [&] { ++keyed; }));
    EXPECT_EQ(worker.getPendingCount(), 1u);
    EXPECT_TRUE(worker.post([&] { ++plain; }));
    testsupport::TraceCapture trace(TLWarning);
    // The capacity is 2. One keyed and one plain job fill it, so this post is dropped and counted.
    // The empty job on the next line is refused too, but leaves the dropped count at 1.
    EXPECT_FALSE(worker.post([&] { ++plain; }));
    EXPECT_FALSE(worker.post(TavirRequestWorker::Job()));
    EXPECT_EQ(worker.getDroppedCount(), 1u);
    EXPECT_TRUE(trace.contains("PLTx: request not queued (queue full), 1 dropped so far."));
    gate.open();
    ASSERT_TRUE(worker.waitIdle(5s));
    // Of the three keyed posts only one was queued, and the second plain job was dropped, so each
    // counter ends at 1.
    EXPECT_EQ(keyed.load(), 1);
    EXPECT_EQ(plain.load(), 1);
    // Once it has run, the key may be queued again.
    EXPECT_TRUE(worker.post("unsubscribe", [&] { ++keyed; }));
    ASSERT_TRUE(worker.waitIdle(5s));
    EXPECT_EQ(keyed.load(), 2);
}

TEST(TavirRequestWorkerTest, StopLetsTheRunningJobEndDropsTheWaitingOnesAndPostRestarts)
{
    TavirRequestWorker worker("worker");
    RequestWorkerGate gate;
    std::atomic<bool> sawStopping{false};
    std::atomic<int> later{0};
    ASSERT_TRUE(worker.post([&] {
        gate.wait();
        sawStopping = worker.isStopping();
    }));
    ASSERT_TRUE(gate.waitEntered());
    ASSERT_TRUE(worker.post([&] { ++later; }));
    // stop() waits for the running job, and that job waits at the gate, so the gate must be opened
    // from another thread. The thread first waits for isStopping(), which makes sure that the job
    // goes on only while the stop is under way.
    std::thread opener([&] {
        testsupport::waitFor([&] { return worker.isStopping(); });
        // Posting while stopping is refused.
        EXPECT_FALSE(worker.post([&] { ++later; }));
        gate.open();
    });
    worker.stop();
    opener.join();
    EXPECT_TRUE(sawStopping.load());
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(worker.isStopping());
    // Neither the job that was waiting nor the one posted during the stop has run.
    EXPECT_EQ(later.load(), 0);
    worker.stop(); // nothing runs: harmless

    ASSERT_TRUE(worker.post([&] { ++later; }));
    ASSERT_TRUE(worker.waitIdle(5s));
    EXPECT_EQ(later.load(), 1);
}

TEST(TavirRequestWorkerTest, StopFromAJobEndsTheThreadWithoutWaitingForItself)
{
    auto worker = std::make_unique<TavirRequestWorker>("worker");
    std::atomic<int> runs{0};
    std::atomic<bool> stopped{false};
    ASSERT_TRUE(worker->post([&] {
        worker->stop();
        stopped = true;
    }));
    // Both conditions are needed: the flag is set while the job is still on the worker thread, and
    // the thread ends only after the job has returned. The flag also shows that stop() came back
    // instead of joining its own thread.
    ASSERT_TRUE(testsupport::waitFor([&] { return stopped.load() && !worker->isRunning(); }));
    // The next post joins the ended thread and starts a new one.
    ASSERT_TRUE(worker->post([&] { ++runs; }));
    ASSERT_TRUE(worker->waitIdle(5s));
    EXPECT_EQ(runs.load(), 1);
    worker.reset(); // joins
}

TEST(TavirRequestWorkerTest, ThrowingJobIsTracedAndTheNextJobRuns)
{
    TavirRequestWorker worker("worker");
    testsupport::TraceCapture trace(TLError);
    std::atomic<int> runs{0};
    ASSERT_TRUE(worker.post([] { throw std::runtime_error("boom"); }));
    // An int is not a std::exception and has no text to report. The message for it therefore ends
    // in a full stop, where the first one goes on with a colon and "boom", so the two checks below
    // cannot match the same line.
    ASSERT_TRUE(worker.post([] { throw 7; }));
    ASSERT_TRUE(worker.post([&] { ++runs; }));
    ASSERT_TRUE(worker.waitIdle(5s));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(trace.contains("worker: request job failed: boom"));
    EXPECT_TRUE(trace.contains("worker: request job failed."));
}

TEST(TavirRequestWorkerTest, PostsFromManyThreadsWhileStopping)
{
    testsupport::TraceCapture trace(TLWarning); // the refused posts
    TavirRequestWorker worker("worker", 64);
    std::atomic<int> runs{0};
    std::atomic<bool> go{true};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&] {
            while (go.load()) {
                // The result is ignored on purpose, since posts are refused during a stop or when
                // the 64 places are taken.
                worker.post([&] { ++runs; });
                std::this_thread::yield();
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(1ms);
        worker.stop();
    }
    // The posters must end before the last stop. Otherwise a post after it could start the thread
    // again and isRunning() would be true.
    go = false;
    for (auto& t : posters) {
        t.join();
    }
    worker.stop();
    EXPECT_FALSE(worker.isRunning());
    EXPECT_GT(runs.load(), 0);
}

// What the worker is for: a request wanted inside an event callback (where
// the connection refuses it) is answered when posted to the worker.
TEST(TavirRequestWorkerTest, RequestPostedFromAnEventCallbackGetsItsAnswer)
{
    using testsupport::RequestMatch;
    testsupport::FakeScanner fake;
    fake.answer(RequestMatch::byIndex("RI", 0), "RA 0 4 PLTx 4 V1.0");
    fake.answer(RequestMatch::byName("EN", "NLMDData"), "EA NLMDData 0");
    TavirBase base;
    ASSERT_TRUE(base.init(TavirBase::MaVo_A, boost::asio::ip::make_address("127.0.0.1"), fake.getPort(), false, false,
                          false, {}));
    // Declared after the connection, so it is destroyed first; its jobs use the connection.
    TavirRequestWorker worker("worker");
    std::atomic<int> directResult{-1};
    std::atomic<int> postedResult{-1};
    base.setEventCallbackFunction(
        [&](TavirEventMessage&) {
            // This call runs on the connection's reader thread, the one that would have to read
            // the answer, so it is refused at once.
            directResult = base.unregisterEvent("NLMDData") ? 1 : 0;
            worker.post("unsubscribe", [&] { postedResult = base.unregisterEvent("NLMDData") ? 1 : 0; });
        },
        "NLMDData");
    ASSERT_TRUE(base.connect());
    testsupport::TraceCapture trace(TLError);
    fake.send(fake.frame("SN NLMDData 1 0"));
    // The value -1 means that no result is there yet. The callback stores the direct result before
    // it posts the job, so both are set once the posted one is.
    ASSERT_TRUE(testsupport::waitFor([&] { return postedResult.load() != -1; }, 5s));
    EXPECT_EQ(directResult.load(), 0);
    EXPECT_EQ(postedResult.load(), 1);
    EXPECT_TRUE(trace.contains("refused, called on the connection's reader thread"));
    // The stop in the layer's disconnect comes before the connection closes.
    worker.stop();
    base.disconnect();
    const auto requests = testsupport::requestTexts(fake);
    // Exactly one request reached the scanner: the refused call sent nothing.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "EN NLMDData 0"), 1);
}
