/*
 * Publishes scans, vehicle states, segment lists and log messages on a message bus and checks how
 * the FrameReader subscribed to it cuts them into frames for its handlers. A scan closes the frame
 * before it and opens the next, so tests call flushCurrentFrame to get the last one. Two times
 * matter and stay independent: the manual clock ages a frame towards a forced close, while the
 * scans' own times give the frame timestamps. The fixture shares one bus, reader and collecting
 * handler within a test; tests about limits, lifetimes or trace routing build their own. The last
 * tests feed trace lines back onto the bus while a frame is being closed.
 */
#include "research/recording/FrameReader.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/Segment.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/runtime/ScopedTraceStream.hpp"
#include "research/messages/TraceOStreamBuf.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include "support/FrameFixtures.hpp"
#include "support/ManualClock.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::frameTestStart;
using testsupport::makeFrameScan;
using testsupport::ManualClock;
using testsupport::TraceCapture;

namespace {

namespace pt = boost::posix_time;
using FramePtr = FrameReader::FramePtr;

// The search resumes one character after the last hit, so overlapping matches count: "aa" occurs
// twice in "aaa". An empty part would match at each position and give text.size() + 1.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

VehicleStateBasic vehicleState(UINT32 scanNumber)
{
    VehicleStateBasic vs;
    vs.setCorrespondingScanNumber(scanNumber);
    return vs;
}

// A scan already in vehicle coordinates, whose points (all in segment 1)
// keep their order in a frame; segment lists can be attached to it.
Scan segmentedScan(UINT16 number, const ptime& mid)
{
    Scan scan = makeFrameScan(number, 1, mid);
    scan.setVehicleCoordinates(true);
    for (ScanPoint& p : scan) {
        // One shared id makes SegmentList::extractFromScan yield a single segment, which the
        // linking test asserts before it publishes the list.
        p.setSegmentId(1);
    }
    return scan;
}

// Runs `f` on another thread and requires it to finish within 1 s. A thread
// that deadlocked cannot be joined or abandoned safely, so the test program
// ends with a clear message instead of hanging.
template <class F>
void requireFinishWithin1s(F f, const char* what)
{
    // The async policy forces a real thread. A deferred task would make wait_for return
    // `deferred`, which is not `ready`, and the program would abort without `f` having run.
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: %s did not finish within 1 s; the publishing thread is deadlocked.\n", what);
        std::fflush(stderr);
        // Returning or throwing here would run the future's destructor, which waits for the task
        // and would hang just as the deadlocked thread does.
        std::abort();
    }
    // Rethrows on the test's thread whatever `f` threw, so a failure in the task is not lost.
    done.get();
}

// Member order matters. The reader is built after the bus it is given and destroyed before it.
// `frames` dies before the reader although the collector writes to it; this works because a reader
// drops its unfinished frame on destruction instead of handing it out.
class FrameReaderTest : public ::testing::Test
{
protected:
    FrameReaderTest() : reader(&bus)
    {
        // Forced closing reads this clock, so a test ages a frame with clock.advance() instead of
        // sleeping.
        reader.setClock(clock.function());
        // The collector accepts frames of any device and returns true, so a false result from the
        // reader comes from a handler that the test itself added.
        collectorId = reader.registerFrameHandler(
            [this](FramePtr f) {
                frames.push_back(f);
                return true;
            },
            FrameReader::deviceTypeAny, "collector");
    }

    // The device id travels beside the message, and the id given with a frame's first message
    // becomes the device of that frame. Tests look at `frames` right after this call, so they rely
    // on delivery being finished when it returns.
    void publish(const Serializable& msg, UINT8 deviceId = 1) { bus.notifyMessageHandlers(msg, deviceId); }

    TraceCapture trace;
    ManualClock clock{frameTestStart()};
    Serializer bus;
    FrameReader reader;
    std::vector<FramePtr> frames;
    FrameReader::HandlerId collectorId;
};

// Traces the basic cycle: scan 1 opens a frame, the object list joins it, scan 2 closes it with
// size 2 and starts a frame of its own, which the flush delivers with size 1.
TEST_F(FrameReaderTest, ScanOpensTheFrameThatTheNextScanCloses)
{
    const Scan scanA = makeFrameScan(1, 1, frameTestStart());
    const Scan scanB = makeFrameScan(2, 1, frameTestStart() + pt::milliseconds(80));
    ObjectList objects;
    objects.setDeviceID(2);

    publish(scanA, 1);
    publish(objects, 2);
    EXPECT_TRUE(frames.empty());
    publish(scanB, 1);

    ASSERT_EQ(frames.size(), 1u);
    const Frame& first = *frames[0];
    EXPECT_EQ(first.size(), 2u);
    ASSERT_NE(first.getScan(), nullptr);
    EXPECT_EQ(first.getScan()->getScanNumber(), 1);
    EXPECT_NE(first.getObjects(), nullptr);
    EXPECT_EQ(first.getFromDeviceID(), 1);
    // The frame owns a copy, converted to vehicle coordinates; the published
    // scan stays as it was.
    EXPECT_TRUE(first.getScan()->isVehicleCoordinates());
    // The first point reads x = 2 in the published scan, while the frame's copy has y near 3 after
    // the conversion. The tolerance leaves room for rounding.
    EXPECT_NEAR((*first.getScan())[0].getY(), 3.0f, 1e-5f);
    EXPECT_FALSE(scanA.isVehicleCoordinates());
    EXPECT_FLOAT_EQ(scanA[0].getX(), 2.0f);

    EXPECT_TRUE(reader.flushCurrentFrame());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1]->size(), 1u);
    EXPECT_EQ(frames[1]->getScan()->getScanNumber(), 2);
}

TEST_F(FrameReaderTest, MessagesBeforeTheFirstScanFormAFrameWithoutScan)
{
    publish(vehicleState(1), 5);
    publish(LogMsg("hello", TLNote), 0);
    publish(makeFrameScan(1, 1, frameTestStart()), 1);

    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->size(), 2u);
    EXPECT_EQ(frames[0]->getScan(), nullptr);
    // The first message decides the device: 5 from the vehicle state, not 0 from the log message
    // after it nor 1 from the scan that closed the frame.
    EXPECT_EQ(frames[0]->getFromDeviceID(), 5);
    EXPECT_EQ(frames[0]->getTimestamp(), pt::time_duration(0, 0, 0));
    EXPECT_EQ(frames[0]->getLogMsgVector().size(), 1u);
    EXPECT_TRUE(trace.contains("Debug\tFrame has no scan data but is used anyway\n"));
}

TEST_F(FrameReaderTest, FrameTimesCountFromTheFirstScan)
{
    // One hour away from the clock's start, so a timestamp counted from the clock instead of the
    // first scan would be off by an hour and fail the checks below.
    const ptime t0 = frameTestStart() + pt::hours(1);
    publish(vehicleState(0));
    publish(makeFrameScan(1, 1, t0));
    publish(makeFrameScan(2, 1, t0 + pt::milliseconds(500)));
    // A scan without times leaves its frame at 0 and the base where it is.
    Scan untimed(4);
    untimed.setScanNumber(3);
    publish(untimed);
    publish(makeFrameScan(4, 1, t0 + pt::seconds(2)));
    reader.flushCurrentFrame();

    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0]->getTimestamp(), pt::time_duration(0, 0, 0));
    EXPECT_EQ(frames[1]->getTimestamp(), pt::time_duration(0, 0, 0));
    EXPECT_EQ(frames[2]->getTimestamp(), pt::milliseconds(500));
    EXPECT_EQ(frames[3]->getTimestamp(), pt::time_duration(0, 0, 0));
    // Still counted from scan 1. Had the untimed scan cleared the base, scan 4 would have become
    // the new base and its frame would read 0.
    EXPECT_EQ(frames[4]->getTimestamp(), pt::seconds(2));
}

// A frame is forced closed when it is older than 2 s and also holds either more than 10 messages
// or a system state. Both limits are strict, and the arriving message is not counted: with 10
// held, the probe would be the eleventh, yet the frame stays open after 3 s.
TEST(FrameReaderForcedCloseTest, OldFrameIsClosedOnlyBeyondItsLimits)
{
    struct Case
    {
        const char* name;
        int vehicleStates;
        bool systemState;
        // The clock stands still while the frame is filled, so this single advance is the frame's
        // whole age when the probe arrives.
        pt::time_duration age;
        bool closes;
    };
    const Case cases[] = {
        {"10 messages, 3 s", 10, false, pt::seconds(3), false},
        {"11 messages, 1 s", 11, false, pt::seconds(1), false},
        {"11 messages, exactly 2 s", 11, false, pt::seconds(2), false},
        {"11 messages, over 2 s", 11, false, pt::seconds(2) + pt::microseconds(1), true},
        {"system state alone, exactly 2 s", 0, true, pt::seconds(2), false},
        {"system state alone, over 2 s", 0, true, pt::seconds(2) + pt::microseconds(1), true},
        {"system state and 3 messages, 5 s", 3, true, pt::seconds(5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        ManualClock clock(frameTestStart());
        Serializer bus;
        FrameReader reader(&bus);
        reader.setClock(clock.function());
        std::vector<FramePtr> frames;
        reader.registerFrameHandler(
            [&frames](FramePtr f) {
                frames.push_back(f);
                return true;
            },
            FrameReader::deviceTypeAny, "collector");

        std::size_t held = 0;
        if (c.systemState) {
            bus.notifyMessageHandlers(SystemState(), 0);
            ++held;
        }
        for (int i = 0; i < c.vehicleStates; ++i) {
            bus.notifyMessageHandlers(vehicleState(static_cast<UINT32>(i)), 1);
            ++held;
        }
        clock.advance(c.age);
        // The probe makes the reader check the limits. Its type and device 7 occur nowhere else in
        // the case, so they show which frame took it.
        bus.notifyMessageHandlers(LogMsg("probe", TLNote), 7);

        ASSERT_EQ(frames.size(), c.closes ? 1u : 0u);
        if (c.closes) {
            EXPECT_EQ(frames[0]->size(), held);
            EXPECT_EQ(frames[0]->count(DataTypeLogNote), 0u);
        }
        // The probe went into the new frame when it forced the close.
        reader.flushCurrentFrame();
        ASSERT_EQ(frames.size(), c.closes ? 2u : 1u);
        EXPECT_EQ(frames.back()->count(DataTypeLogNote), 1u);
        // With 11 messages over 2 s the first frame has 11 and this one holds the probe alone;
        // with 11 messages at 1 s nothing was closed and this one has 12.
        EXPECT_EQ(frames.back()->size(), c.closes ? 1u : held + 1);
        if (c.closes) {
            EXPECT_EQ(frames.back()->getFromDeviceID(), 7);
        }
    }
}

// Age is measured on the clock from the moment the frame was opened, not from the scan's time,
// which is the same for both scans. If it still counted from scan 1, the eleventh state would find
// 11 messages at an age of 10 s and close the frame early.
TEST_F(FrameReaderTest, ForcedCloseAgesFromTheFrameTheTriggerOpened)
{
    publish(makeFrameScan(1, 1, frameTestStart()));
    clock.advance(pt::seconds(10));
    publish(makeFrameScan(2, 1, frameTestStart()));
    for (int i = 0; i < 11; ++i) {
        publish(vehicleState(static_cast<UINT32>(i)));
    }
    // The frame opened by scan 2 is new: 12 messages are no reason to close it.
    EXPECT_EQ(frames.size(), 1u);
    clock.advance(pt::seconds(3));
    // Now both limits are passed: 12 messages at 3 s. The closed frame keeps scan 2 and its 11
    // states, and state 99 starts the next one.
    publish(vehicleState(99));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1]->size(), 12u);
}

// A list whose number contradicts the scan stays in the frame but has no scan attached, and a
// warning names both numbers. A list with number 0 contradicts nothing and is linked.
TEST_F(FrameReaderTest, SegmentListIsLinkedOnlyToTheScanItBelongsTo)
{
    struct Case
    {
        const char* name;
        int listScanNumber; // -1: an empty list of no scan (number 0)
        UINT16 scanNumber;
        bool linked;
    };
    const Case cases[] = {
        {"same number", 8, 8, true},
        {"no number", -1, 8, true},
        {"other number", 7, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's reader, so leftovers of the previous case must go. The
        // flush at the end of each case already leaves no frame open.
        trace.clear();
        frames.clear();
        const Scan scan = segmentedScan(c.scanNumber, frameTestStart());
        // The list published refers to its own scan, which outlives it.
        const Scan owner = segmentedScan(static_cast<UINT16>(std::max(c.listScanNumber, 0)), frameTestStart());
        SegmentList list;
        if (c.listScanNumber >= 0) {
            list = SegmentList::extractFromScan(owner);
            ASSERT_EQ(list.size(), 1u);
        }
        publish(scan);
        publish(list);
        reader.flushCurrentFrame();

        ASSERT_EQ(frames.size(), 1u);
        const SegmentList* inFrame = frames[0]->getSegments();
        ASSERT_NE(inFrame, nullptr);
        EXPECT_EQ(inFrame->getScan() != nullptr, c.linked);
        if (c.linked) {
            // The link leads to the frame's own scan copy, not to `owner` or the published scan.
            // The list then reports that scan's number, so in the "no number" case it changes from
            // 0 to 8.
            EXPECT_EQ(inFrame->getScan(), frames[0]->getScan());
            EXPECT_EQ(inFrame->getScanNumber(), c.scanNumber);
        }
        EXPECT_EQ(trace.contains("Warning\tError: Got mismatching SegmentList's scanNumber=7 and Scan's "
                                 "scanNumber=8; discarding SegmentList.\n"),
                  !c.linked);
    }
}

TEST_F(FrameReaderTest, HandlersReceiveTheFramesOfTheirDevice)
{
    std::vector<UINT8> ofDevice3;
    std::vector<UINT8> ofAny;
    reader.registerFrameHandler(
        [&ofDevice3](FramePtr f) {
            ofDevice3.push_back(f->getFromDeviceID());
            return true;
        },
        3, "device 3");
    reader.registerFrameHandler(
        [&ofAny](FramePtr f) {
            ofAny.push_back(f->getFromDeviceID());
            return true;
        },
        FrameReader::deviceTypeAny, "any");

    publish(makeFrameScan(1, 3, frameTestStart()), 3);
    publish(makeFrameScan(1, 4, frameTestStart()), 4);
    // A frame is delivered by the device that opened it, not by its contents. This state therefore
    // does not bring the frame of device 4 to the handler for device 3, which receives just the
    // two frames opened by scans of its device.
    publish(vehicleState(1), 3); // joins the frame of device 4
    publish(makeFrameScan(2, 3, frameTestStart()), 3);
    reader.flushCurrentFrame();

    EXPECT_EQ(ofDevice3, (std::vector<UINT8>{3, 3}));
    EXPECT_EQ(ofAny, (std::vector<UINT8>{3, 4, 3}));
    EXPECT_EQ(frames.size(), 3u);
}

// The warning is armed again once a handler has been registered, so two spells without handlers
// give two warnings however many scans pass in each.
TEST_F(FrameReaderTest, EmptyHandlerListIsReportedOncePerEmptySpell)
{
    const std::string warning =
        "Warning\tList of message handlers in FrameReader is empty. No data output from Umbo API possible.\n";
    reader.unregisterFrameHandler(collectorId);
    for (UINT16 i = 1; i <= 4; ++i) {
        publish(makeFrameScan(i, 1, frameTestStart()));
    }
    EXPECT_EQ(occurrences(trace.text(), warning), 1u);

    int received = 0;
    const FrameReader::HandlerId id = reader.registerFrameHandler(
        [&received](FramePtr) {
            ++received;
            return true;
        },
        FrameReader::deviceTypeAny, "counter");
    // Scan 5 closes the frame of scan 4, which was opened while no handler was registered. It
    // still reaches the counter, because what matters is who is registered when the frame closes.
    publish(makeFrameScan(5, 1, frameTestStart()));
    EXPECT_EQ(received, 1);
    reader.unregisterFrameHandler(id);
    publish(makeFrameScan(6, 1, frameTestStart()));
    publish(makeFrameScan(7, 1, frameTestStart()));
    EXPECT_EQ(occurrences(trace.text(), warning), 2u);
    EXPECT_TRUE(frames.empty());
}

TEST_F(FrameReaderTest, HandlerIdentifiersAreUniqueAcrossReaders)
{
    EXPECT_TRUE(reader.isRegistered(collectorId));
    EXPECT_TRUE(trace.contains("Debug\tFrameReader has registered a frame handler for collector\n"));

    Serializer otherBus;
    FrameReader other(&otherBus);
    const FrameReader::HandlerId a = reader.registerFrameHandler([](FramePtr) { return true; }, 1, "a");
    // The first handler of a second reader. If each reader counted for itself, this identifier
    // could equal one in `reader`, and the unregister call below would remove the wrong handler.
    const FrameReader::HandlerId b = other.registerFrameHandler([](FramePtr) { return true; }, 1, "b");
    // Identifiers grow over all readers and buses of the process.
    EXPECT_LT(collectorId, a);
    EXPECT_LT(a, b);
    EXPECT_FALSE(reader.isRegistered(b));

    reader.unregisterFrameHandler(b); // not this reader's
    // A default-constructed identifier names no handler, so removing it changes nothing and
    // isRegistered answers false for it.
    reader.unregisterFrameHandler(FrameReader::HandlerId());
    EXPECT_TRUE(reader.isRegistered(a));
    EXPECT_TRUE(other.isRegistered(b));
    EXPECT_FALSE(reader.isRegistered(FrameReader::HandlerId()));
    reader.unregisterFrameHandler(a);
    EXPECT_FALSE(reader.isRegistered(a));

    // A stale identifier never names the handler registered after it.
    const FrameReader::HandlerId later = reader.registerFrameHandler([](FramePtr) { return true; }, 1, "later");
    EXPECT_NE(later, a);
    reader.unregisterFrameHandler(a);
    EXPECT_TRUE(reader.isRegistered(later));
}

// A refusal and an exception both end up as false from flushCurrentFrame, while messageHandler
// still returns true for the message that closed the frame. Handlers registered later run all the
// same, and the one that threw stays registered.
TEST_F(FrameReaderTest, FailingHandlersChangeOnlyTheResult)
{
    reader.registerFrameHandler([](FramePtr) { return false; }, FrameReader::deviceTypeAny, "refuser");
    // The return type has to be written out: for a body that just throws, it would be deduced as
    // void.
    const FrameReader::HandlerId thrower = reader.registerFrameHandler(
        [](FramePtr) -> bool { throw std::runtime_error("viewer gone"); }, FrameReader::deviceTypeAny, "thrower");
    int after = 0;
    reader.registerFrameHandler(
        [&after](FramePtr) {
            ++after;
            return true;
        },
        FrameReader::deviceTypeAny, "after");

    // Called directly instead of through the bus, because the return value is what is being
    // checked. The first scan merely opens a frame; the second one makes the handlers run.
    EXPECT_TRUE(reader.messageHandler(makeFrameScan(1, 1, frameTestStart()), 1));
    EXPECT_TRUE(reader.messageHandler(makeFrameScan(2, 1, frameTestStart()), 1));
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(reader.flushCurrentFrame());
    EXPECT_EQ(after, 2);
    EXPECT_TRUE(reader.isRegistered(thrower));
    EXPECT_TRUE(trace.contains("Error\tFrameReader: frame handler failed with an exception: thrower: viewer gone\n"));

    // Nothing to close: no frame is handed out.
    EXPECT_TRUE(reader.flushCurrentFrame());
    EXPECT_EQ(frames.size(), 2u);
}

// Reports an obsolete identifier that the factory refuses to copy.
class RefusedVehicleState : public VehicleStateBasic
{
public:
    DataType getDataType() const override { return DataTypeVehicleStateBasicObsolete0; }
};

// A message that fails while it is being copied.
class ThrowingMessage : public testsupport::BlobMessage
{
public:
    // The reader cannot learn the type of such a message, so its error report falls back to data
    // type 0x0000.
    DataType getDataType() const override { throw std::runtime_error("no type today"); }
};

// The open frame holds 12 messages and is 3 s old, so the next message that can be copied would
// force it closed. A message that cannot be copied must neither close it nor enter it.
TEST_F(FrameReaderTest, MessagesTheFactoryCannotCopyAreSkipped)
{
    publish(makeFrameScan(1, 1, frameTestStart()));
    for (int i = 0; i < 11; ++i) {
        publish(vehicleState(static_cast<UINT32>(i)));
    }
    clock.advance(pt::seconds(3));

    // A 0x2209 that is no scan is refused by the factory, and must not pass
    // for a trigger either.
    const testsupport::BlobMessage notAScan(DataTypeScanPointList, testsupport::Bytes{1, 2, 3});
    const ThrowingMessage throwing;
    // The second round repeats each failure, which is what shows that the exception is reported
    // once and not per message.
    for (int round = 0; round < 2; ++round) {
        EXPECT_NO_THROW(EXPECT_TRUE(reader.messageHandler(notAScan, 1)));
        EXPECT_NO_THROW(EXPECT_TRUE(reader.messageHandler(RefusedVehicleState(), 1)));
        EXPECT_NO_THROW(EXPECT_TRUE(reader.messageHandler(throwing, 1)));
    }
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(trace.contains("Error\tCannot copy a message of data type 0x2209")) << trace.text();
    // An exception of the copy is reported once per data type.
    EXPECT_EQ(occurrences(trace.text(), "Error\tFrameReader cannot copy a message of data type 0x0000 "
                                        "(DataTypeUndefined): no type today; such messages are left out of the "
                                        "frames.\n"),
              1u)
        << trace.text();

    // The next copyable message forces the close as before; the skipped ones
    // are in no frame.
    publish(vehicleState(99));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->size(), 12u);
    // The single entry is the real scan; the blobs with the same data type were left out.
    EXPECT_EQ(frames[0]->count(DataTypeScanPointList), 1u);
}

// Covers both orders of destruction: the reader first, which must take its handler off the bus,
// and the bus first, after which the reader has nothing left to unregister from.
TEST(FrameReaderLifetimeTest, ReaderUnregistersOnlyFromALivingBus)
{
    TraceCapture trace;
    int handedOut = 0;
    {
        Serializer bus;
        {
            FrameReader reader(&bus);
            reader.registerFrameHandler(
                [&handedOut](FramePtr) {
                    ++handedOut;
                    return true;
                },
                FrameReader::deviceTypeAny, "counter");
            EXPECT_EQ(bus.getNumberOfHandlers(), 1u);
            // Leaves a frame under construction, so that the reader's destructor has something to
            // drop.
            bus.notifyMessageHandlers(vehicleState(1), 1);
        }
        // The frame being built is dropped, not handed out.
        EXPECT_EQ(handedOut, 0);
        EXPECT_EQ(bus.getNumberOfHandlers(), 0u);
    }
    {
        // Held by pointer so that the bus can be destroyed while the reader is still in scope.
        auto bus = std::make_unique<Serializer>();
        FrameReader reader(bus.get());
        bus->notifyMessageHandlers(vehicleState(1), 1);
        bus.reset();
        // Destroying the reader now must not touch the destroyed bus.
    }
    // The second block has no expectation of its own: reaching this point without a crash is the
    // result.
    SUCCEED();
}

// Stores the text of a trace line and publishes it on a bus at once, on the
// thread that wrote the line: the harshest form of trace lines on the bus.
struct LineStorage
{
    std::ostringstream line;
};
// LineStorage comes first in the base list because bases are constructed in that order, and
// TraceOStream is handed a reference to `line`. As an ordinary member the stream would be
// constructed after TraceOStream.
class SynchronousBusTrace : private LineStorage, public TraceOStream
{
public:
    explicit SynchronousBusTrace(Serializer& bus) : TraceOStream(line), m_bus(bus) {}
    void flush() override
    {
        const std::string text = line.str();
        // Emptied before publishing, since a handler on the bus may write a trace line and so call
        // flush again on the same thread. With the old text still there, that inner call would
        // publish it a second time.
        line.str("");
        if (!text.empty()) {
            m_bus.notifyMessageHandlers(LogMsg(text, TLDebug), 0);
        }
    }

private:
    Serializer& m_bus;
};

// Compares by substring, so a level prefix or line end around the text does not matter.
bool holdsLineWith(const Frame& frame, const std::string& part)
{
    for (const LogMsg* log : frame.getLogMsgVector()) {
        if (log->getMsg().find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Scan 9 closes the frame of scan 8, the mismatch with list 7 writes a warning, and the warning
// re-enters the reader on the same thread before the outer call has returned. A non-recursive lock
// held while tracing would block here for good.
TEST(FrameReaderTraceToBusTest, MismatchWarningPublishedAtOnceComesBackWithoutDeadlock)
{
    TraceCapture quiet(TLWarning);
    Serializer bus;
    FrameReader reader(&bus);
    std::vector<FramePtr> frames;
    reader.registerFrameHandler(
        [&frames](FramePtr f) {
            frames.push_back(f);
            return true;
        },
        FrameReader::deviceTypeAny, "collector");
    SynchronousBusTrace busTrace(bus);
    {
        ScopedTraceStream installed(busTrace);
        bus.notifyMessageHandlers(segmentedScan(8, frameTestStart()), 1);
        // The temporary scan lives until the end of this full expression, so the list's reference
        // to it is valid during the publish.
        bus.notifyMessageHandlers(SegmentList::extractFromScan(segmentedScan(7, frameTestStart())), 1);
        requireFinishWithin1s([&] { bus.notifyMessageHandlers(segmentedScan(9, frameTestStart()), 1); },
                              "closing a frame with a mismatching segment list");
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(holdsLineWith(*frames[0], "mismatching"));
    // The Warning came back as a log message into the frame that scan 9 opened.
    reader.flushCurrentFrame();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1]->getScan()->getScanNumber(), 9);
    // Device 1 and not the log message's 0: scan 9 had already opened this frame when the warning
    // came in.
    EXPECT_EQ(frames[1]->getFromDeviceID(), 1);
    EXPECT_TRUE(holdsLineWith(*frames[1], "Error: Got mismatching SegmentList's scanNumber=7 and Scan's scanNumber=8"));
}

// Same sequence as the test before, but the trace line goes through a buffer, so its arrival on
// the bus may come later than the call that closed the frame.
TEST(FrameReaderTraceToBusTest, MismatchWarningThroughTheTraceBufferDoesNotBlockThePublisher)
{
    TraceCapture quiet(TLWarning);
    Serializer bus;
    FrameReader reader(&bus);
    std::vector<FramePtr> frames;
    reader.registerFrameHandler(
        [&frames](FramePtr f) {
            frames.push_back(f);
            return true;
        },
        FrameReader::deviceTypeAny, "collector");
    std::ostringstream echo;
    TraceOStreamBuf traceBuf(bus, 0, echo);
    {
        ScopedTraceStream installed(traceBuf);
        bus.notifyMessageHandlers(segmentedScan(8, frameTestStart()), 1);
        bus.notifyMessageHandlers(SegmentList::extractFromScan(segmentedScan(7, frameTestStart())), 1);
        requireFinishWithin1s([&] { bus.notifyMessageHandlers(segmentedScan(9, frameTestStart()), 1); },
                              "closing a frame with a mismatching segment list");
        // Must come before the flush below. Otherwise the frame of scan 9 could be handed out
        // before the warning has reached it, and the last check would fail by chance.
        ASSERT_TRUE(traceBuf.waitUntilPublished(std::chrono::seconds(30)));
    }
    // The buffer also writes its lines to `echo`, which shows that the warning was issued
    // independently of its way over the bus.
    EXPECT_NE(echo.str().find("Error: Got mismatching SegmentList's scanNumber=7"), std::string::npos);
    reader.flushCurrentFrame();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(holdsLineWith(*frames[1], "Error: Got mismatching SegmentList's scanNumber=7 and Scan's scanNumber=8"));
}

} // namespace
