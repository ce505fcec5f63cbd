// The untimed replay over real recording files: those of the recording writer
// and hand-made ones with damage. The replay is the same in both library
// variants (RANGORAM_CONVERTER_BUILD); the converter is its main user, so its
// program runs these tests too.
#include "research/recording/UntimedReplay.hpp"

#include "research/messages/DataType.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/recording/UMRStreamOut.hpp"
#include "research/messages/UmrBlobMessage.hpp"

#include "support/Hex.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::BlobMessage;
using testsupport::fromHex;
using testsupport::RecordingBuilder;
using testsupport::TempDir;
using testsupport::TraceCapture;

namespace {

// A type without a message class, so the replay hands its records on as UmrBlobMessage and
// contentOf shows their bytes as hex.
constexpr UINT16 kUnknownType = 0x7ABC;

// What a handler saw of one message; the message itself is gone after the call.
struct Seen
{
    // Taken from the message object, not from the record header, so for log messages it follows
    // the level: TLNote gives DataTypeLogNote, TLWarning gives DataTypeLogWarning.
    UINT16 type;
    UINT8 deviceId;
    std::string content; // log text, or blob bytes as hex
};

// Tells message kinds apart by their dynamic type. Anything that is neither a log message nor a
// blob, such as the frame index, yields an empty string, so tests that compare contents must sort
// those out by type or position.
std::string contentOf(const Serializable& msg)
{
    if (const auto* log = dynamic_cast<const LogMsg*>(&msg)) {
        return log->getText();
    }
    if (const auto* blob = dynamic_cast<const UmrBlobMessage*>(&msg)) {
        return testsupport::toHex(blob->getBody());
    }
    return "";
}

// Serializes a log message to its bare body, without a record header, for use with
// RecordingBuilder. The type is given to the builder separately and must fit the level used here:
// logBody("b", TLWarning) belongs to a DataTypeLogWarning record.
std::vector<UINT8> logBody(const std::string& text, TraceLevel level)
{
    const LogMsg msg(text, level);
    std::vector<UINT8> body(msg.getSerializedSize());
    UINT8* p = body.data();
    msg.write(p);
    return body;
}

class UntimedReplayTest : public ::testing::Test
{
protected:
    // The stop callback counts in `stops`, so tests can check that a run reports its end exactly
    // once, however it ended.
    UntimedReplayTest()
        : shutdown(monitor.newEvent()),
          replay(monitor, shutdown, [this] { ++stops; })
    {
    }

    // Records every message passing `filter`; the handler stays registered
    // while `keep` says so.
    void listen(const DataTypeFilter& filter = DataTypeFilter::allTypes(),
                std::function<bool(const Serializable&)> keep = nullptr)
    {
        // A message is recorded before `keep` is asked, so the one on which `keep` returns false
        // or triggers something still appears in `seen`. Without a `keep` the handler returns true
        // and stays registered.
        replay.getSerializer().registerMessageHandler(
            [this, keep](const Serializable& msg, UINT8 deviceId) {
                seen.push_back({static_cast<UINT16>(msg.getDataType()), deviceId, contentOf(msg)});
                return keep ? keep(msg) : true;
            },
            filter, "test");
    }

    std::vector<UINT16> seenTypes() const
    {
        std::vector<UINT16> types;
        for (const Seen& s : seen) {
            types.push_back(s.type);
        }
        return types;
    }

    // A recording by the library's writer: two log messages from device 7 and a
    // message of a type without a class, then frame index and end marker.
    std::string writeRecording()
    {
        // The file name is fixed: a second call within one test writes to the same path again.
        const std::string path = dir.file("rec.umr").string();
        UMRStreamOut out(path);
        const ptime t0 = RecordingBuilder::defaultStartTime();
        EXPECT_TRUE(out.write(LogMsg("first", TLNote), 7, t0));
        EXPECT_TRUE(out.write(BlobMessage(static_cast<DataType>(kUnknownType), fromHex("01 02 03")), 7,
                              t0 + boost::posix_time::milliseconds(10)));
        EXPECT_TRUE(out.write(LogMsg("second", TLWarning), 7, t0 + boost::posix_time::milliseconds(20)));
        EXPECT_TRUE(out.write(LogMsg("third", TLNote), 7, t0 + boost::posix_time::milliseconds(30)));
        EXPECT_TRUE(out.close(t0 + boost::posix_time::milliseconds(40)));
        return path;
    }

    std::string writeBuilt(const RecordingBuilder& b, const std::string& name = "built.umr")
    {
        const std::string path = dir.file(name).string();
        b.writeFile(path);
        return path;
    }

    TempDir dir;
    // The declaration order matters: members are initialized in this order, and the constructor
    // takes `shutdown` from `monitor` and then passes both to `replay`. Moving `replay` or
    // `shutdown` up would use objects not yet constructed.
    EventMonitor monitor;
    EventMonitor::Mask shutdown;
    int stops = 0;
    UntimedReplay replay;
    std::vector<Seen> seen;
};

// The messages were written for device 7, but the replay reports device 0 for all of them. The
// four written messages are followed by the frame index that closing the writer added, so five
// arrive.
TEST_F(UntimedReplayTest, ReplaysWrittenRecordingInFileOrderWithDeviceZero)
{
    const std::string path = writeRecording();
    listen();
    ASSERT_TRUE(replay.openFile(path));
    // Opening publishes nothing and leaves the reader at the first record.
    EXPECT_EQ(replay.getFilePos(), 0);

    TraceCapture trace;
    replay.start(DataTypeUndefined);

    const std::vector<UINT16> expected = {DataTypeLogNote, kUnknownType, DataTypeLogWarning, DataTypeLogNote,
                                          DataTypeFrameIndex};
    EXPECT_EQ(seenTypes(), expected);
    // Fatal on purpose: the indexed accesses below need all five entries to exist.
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_EQ(seen[0].content, "first");
    EXPECT_EQ(seen[1].content, "01 02 03");
    EXPECT_EQ(seen[2].content, "second");
    EXPECT_EQ(seen[3].content, "third");
    for (const Seen& s : seen) {
        EXPECT_EQ(s.deviceId, 0) << hex(s.type, 4, true);
    }
    EXPECT_FALSE(replay.isRunning());
    EXPECT_FALSE(replay.hasEndedByReadError());
    EXPECT_EQ(stops, 1);
    // It stands at the end marker, which is never published.
    EXPECT_EQ(replay.getFilePos(), replay.getFileSize() - UMRStreamIn::HeaderLength);
    EXPECT_TRUE(trace.contains("Debug\t notification callback function onStop\n"));
    EXPECT_FALSE(trace.contains("Error\t"));

    // Started again at the end marker: nothing more, and no error.
    seen.clear();
    // Drops the first run's output, so that the check for error lines below speaks for the second
    // run alone.
    trace.clear();
    replay.start(DataTypeUndefined);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(stops, 2);
    EXPECT_FALSE(replay.hasEndedByReadError());
    EXPECT_FALSE(trace.contains("Error\t")) << trace.text();
}

// A start without handlers is no reason to stop: the reader still walks over all records up to the
// end marker and calls the stop callback once.
TEST_F(UntimedReplayTest, WithoutHandlersEverythingIsSkippedToTheEnd)
{
    ASSERT_TRUE(replay.openFile(writeRecording()));
    replay.start(DataTypeUndefined);
    // The end marker is a single header at the very end of the file, so its position is the file
    // size less one header length.
    EXPECT_EQ(replay.getFilePos(), replay.getFileSize() - UMRStreamIn::HeaderLength);
    EXPECT_FALSE(replay.isRunning());
    EXPECT_EQ(stops, 1);
}

TEST_F(UntimedReplayTest, FilteredHandlerGetsItsTypesFromTheFirstMessageOn)
{
    // Before their first read the blob storage object reports the type of no
    // blob and a log message that of level Debug; a filtered handler must
    // still get the first message of its types.
    listen(DataTypeFilter::single(static_cast<DataType>(kUnknownType)).add(DataTypeLogWarning));
    ASSERT_TRUE(replay.openFile(writeRecording()));
    replay.start(DataTypeUndefined);
    // The unknown type and the warning are the second and third records. The two notes and the
    // frame index do not pass the filter.
    EXPECT_EQ(seenTypes(), (std::vector<UINT16>{kUnknownType, DataTypeLogWarning}));
}

// The argument of start names the type at which the run ends, its message included;
// DataTypeUndefined lets it run to the end marker. The reader keeps its position between runs, so
// the second start goes on with "third".
TEST_F(UntimedReplayTest, StopAtTypeIncludesItsMessageAndASecondStartContinues)
{
    listen();
    ASSERT_TRUE(replay.openFile(writeRecording()));
    replay.start(DataTypeLogWarning);
    EXPECT_EQ(seenTypes(), (std::vector<UINT16>{DataTypeLogNote, kUnknownType, DataTypeLogWarning}));
    EXPECT_FALSE(replay.isRunning());
    EXPECT_EQ(stops, 1);

    seen.clear();
    replay.start(DataTypeUndefined);
    EXPECT_EQ(seenTypes(), (std::vector<UINT16>{DataTypeLogNote, DataTypeFrameIndex}));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].content, "third");
    EXPECT_EQ(stops, 2);
}

TEST_F(UntimedReplayTest, HandlerEndsTheReplay)
{
    struct Case
    {
        const char* name;
        bool removeItself; // else calls stop()
    };
    // Both ways must end the run after the same message; they differ in whether the handler
    // remains registered afterwards.
    for (const Case c : {Case{"handler returns false", true}, Case{"handler calls stop", false}}) {
        SCOPED_TRACE(c.name);
        // A separate replay for each case keeps the handler count at one and the position
        // independent of the other case. It shares the fixture's monitor but gets no stop
        // callback, so `stops` is not involved.
        UntimedReplay own(monitor, shutdown);
        int calls = 0;
        own.getSerializer().registerMessageHandler(
            [&](const Serializable&, UINT8) {
                ++calls;
                // On the second message the handler either returns false, which removes it, or
                // calls stop() and returns true, which keeps it.
                if (calls == 2) {
                    if (!c.removeItself) {
                        own.stop();
                    }
                    return !c.removeItself;
                }
                return true;
            },
            DataTypeFilter::allTypes());
        ASSERT_TRUE(own.openFile(writeRecording()));
        own.start(DataTypeUndefined);
        EXPECT_EQ(calls, 2);
        EXPECT_FALSE(own.isRunning());
        // Returning false leaves no handler, and losing the last one during a run ends the replay,
        // unlike starting without any. After stop() the handler is still there.
        EXPECT_EQ(own.getSerializer().getNumberOfHandlers(), c.removeItself ? 0u : 1u);
        // The reader stands at the third message, the first not handled.
        EXPECT_EQ(own.getFilePos(), 2 * UMRStreamIn::HeaderLength + LogMsg("first", TLNote).getSerializedSize() + 3);
    }
}

// The handler signals during the first message. That message is completed, and the run ends before
// the second one is delivered.
TEST_F(UntimedReplayTest, ShutdownEventEndsAtTheNextMessageAndLeavesOtherEventsAlone)
{
    const EventMonitor::Mask other = monitor.newEvent();
    listen(DataTypeFilter::allTypes(), [&](const Serializable&) {
        // As another thread would: the replay notices it before the next one.
        monitor.signal(shutdown | other);
        return true;
    });
    ASSERT_TRUE(replay.openFile(writeRecording()));
    TraceCapture trace;
    replay.start(DataTypeUndefined);
    EXPECT_EQ(seenTypes(), (std::vector<UINT16>{DataTypeLogNote}));
    EXPECT_TRUE(trace.contains("Note\tShutdown requested. Stopping replay.\n"));
    EXPECT_FALSE(replay.isRunning());
    EXPECT_EQ(stops, 1);
    // A wait of zero seconds merely polls. The foreign event must still be pending, while the
    // shutdown event was consumed by the replay and must not show up again.
    EXPECT_EQ(monitor.wait(boost::posix_time::seconds(0), other), other);
    EXPECT_EQ(monitor.wait(boost::posix_time::seconds(0), shutdown), 0u);
}

// Records of type 0x2800 get no buffer and are passed over, while the replay carries on behind
// them. One replay object reads two files with two such records each, so a warning given per file
// or per record would show up more than once.
TEST_F(UntimedReplayTest, RefusedTypeIsReportedOncePerReplayObjectAcrossFiles)
{
    RecordingBuilder b;
    b.add(DataTypeLogNote, logBody("a", TLNote))
        .addZeros(0x2800, 12)
        .add(DataTypeLogNote, logBody("b", TLNote))
        .addZeros(0x2800, 12)
        .close();
    // The same builder content goes into two files; the names must differ, or the second would
    // replace the first.
    const std::string first = writeBuilt(b, "one.umr");
    const std::string second = writeBuilt(b, "two.umr");
    listen();

    TraceCapture trace(TLWarning);
    ASSERT_TRUE(replay.openFile(first));
    replay.start(DataTypeUndefined);
    EXPECT_EQ(seenTypes(), (std::vector<UINT16>{DataTypeLogNote, DataTypeLogNote, DataTypeFrameIndex}));
    ASSERT_TRUE(replay.openFile(second));
    replay.start(DataTypeUndefined);
    // Three messages from each file: two notes and the frame index. `seen` is not cleared in
    // between.
    EXPECT_EQ(seen.size(), 6u);

    const std::string text = trace.text();
    const std::string ours = "Warning\tNo buffer to deserialize data type 0x00002800\n";
    const std::size_t at = text.find(ours);
    ASSERT_NE(at, std::string::npos) << text;
    // Searching on from just behind the first hit proves that the line occurs exactly once.
    EXPECT_EQ(text.find(ours, at + 1), std::string::npos) << text;
    // The storage still says its own line for every such message.
    std::size_t storageLines = 0;
    for (std::size_t p = text.find("Ignoring obsolete VehicleStateBasic type"); p != std::string::npos;
         p = text.find("Ignoring obsolete VehicleStateBasic type", p + 1)) {
        ++storageLines;
    }
    // Two files with two refused records each.
    EXPECT_EQ(storageLines, 4u);
}

// A damaged header loses its record; the replay goes on at the next record
// the chain vouches for, whether the message before the damage was read or
// passed over.
TEST_F(UntimedReplayTest, DamagedHeaderIsPassedOver)
{
    struct Case
    {
        const char* name;
        // True registers for all types, so "b", a warning, is read before the damage is met. False
        // registers for notes only, so "b" is skipped by the filter and its text is missing from
        // the expected list.
        bool wanted;
        std::vector<std::string> texts;
    };
    for (const Case& c : {Case{"message before the damage is read", true, {"a", "b", "d"}},
                          Case{"message before the damage is skipped", false, {"a", "d"}}}) {
        SCOPED_TRACE(c.name);
        RecordingBuilder b;
        b.add(DataTypeLogNote, logBody("a", TLNote))
            .add(DataTypeLogWarning, logBody("b", TLWarning))
            .add(DataTypeLogNote, logBody("c", TLNote))
            .add(DataTypeLogNote, logBody("d", TLNote))
            .close();
        // Records count from zero, so this hits "c". Its header no longer identifies a record, and
        // "c" is lost with it.
        b.record(2).magic = 0xAFFEC0C3;
        const std::string path = writeBuilt(b);

        UntimedReplay own(monitor, shutdown);
        std::vector<std::string> texts;
        own.getSerializer().registerMessageHandler(
            [&](const Serializable& msg, UINT8) {
                // Leaves out the frame index, which also reaches the handler when all types are
                // wanted.
                if (dynamic_cast<const LogMsg*>(&msg) != nullptr) {
                    texts.push_back(contentOf(msg));
                }
                return true;
            },
            c.wanted ? DataTypeFilter::allTypes() : DataTypeFilter::single(DataTypeLogNote));
        ASSERT_TRUE(own.openFile(path));
        TraceCapture trace;
        own.start(DataTypeUndefined);

        EXPECT_EQ(texts, c.texts);
        // Only the damaged record's bytes were skipped, not the record before it.
        const INT64 skipped = b.offsetOf(3) - b.offsetOf(2);
        EXPECT_TRUE(trace.contains("Magic word mismatch. Resynced automatically. " + std::to_string(skipped) +
                                   " bytes lost."))
            << trace.text();
        EXPECT_EQ(own.getDamage().skippedBytes, skipped);
        EXPECT_EQ(own.getDamage().describe(), std::to_string(skipped) + " bytes at 1 place were skipped");
        EXPECT_TRUE(trace.contains(" notification callback function onStop"));
        EXPECT_FALSE(own.hasEndedByReadError());
        EXPECT_FALSE(own.isRunning());
    }
}

// Here the header is found but its body cannot be used. Such a record counts as lost, and just the
// bytes after its header count as skipped, unlike with a damaged header, where the header's bytes
// count too.
TEST_F(UntimedReplayTest, RecordThatCannotBeReadIsPassedOverAndCounted)
{
    struct Case
    {
        const char* name;
        std::function<void(RecordingBuilder&)> damage;
        // Zero means that the test works the number out from the record offsets.
        INT64 skipped;
    };
    const Case cases[] = {
        // A frame index whose body does not decode.
        {"body that does not decode",
         [](RecordingBuilder& b) {
             // Record 1, "lost", becomes a frame index with a body of four bytes. Its sizes and
             // the next record's prevSize are set to match, so the chain of headers stays
             // consistent and the body alone is at fault.
             b.record(1).dataType = DataTypeFrameIndex;
             b.record(1).body = fromHex("FF FF FF FF");
             b.record(1).size = 4;
             b.record(1).bodyBytes = 4;
             b.record(2).prevSize = 4;
         },
         4},
        // A size 100 bytes too large: the body cannot be delimited.
        {"size too large", [](RecordingBuilder& b) { b.record(1).size += 100; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The damage is applied before close(), and the offsets are asked for after it, so they
        // describe the changed records.
        RecordingBuilder b;
        b.add(DataTypeLogNote, logBody("a", TLNote))
            .add(DataTypeLogNote, logBody("lost", TLNote))
            .add(DataTypeLogNote, logBody("c", TLNote))
            .add(DataTypeLogNote, logBody("d", TLNote));
        c.damage(b);
        b.close();
        // For the oversized record this is the distance between the two headers less the 24 bytes
        // of the header itself, that is the real body length and not the false size. The other
        // case gives its 4 directly.
        const INT64 skipped = c.skipped > 0 ? c.skipped : b.offsetOf(2) - b.offsetOf(1) - 24;
        // The list belongs to the fixture and would otherwise still hold the previous case's
        // messages.
        seen.clear();
        UntimedReplay own(monitor, shutdown);
        own.getSerializer().registerMessageHandler(
            [&](const Serializable& msg, UINT8 deviceId) {
                if (dynamic_cast<const LogMsg*>(&msg) != nullptr) {
                    seen.push_back({static_cast<UINT16>(msg.getDataType()), deviceId, contentOf(msg)});
                }
                return true;
            },
            DataTypeFilter::allTypes());
        ASSERT_TRUE(own.openFile(writeBuilt(b)));
        TraceCapture trace;
        EXPECT_NO_THROW(own.start(DataTypeUndefined));
        std::vector<std::string> texts;
        for (const Seen& s : seen) {
            texts.push_back(s.content);
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"a", "c", "d"}));
        EXPECT_FALSE(own.hasEndedByReadError());
        EXPECT_EQ(own.getDamage().lostRecords, 1u);
        EXPECT_EQ(own.getDamage().skippedBytes, skipped);
        // The place is the start of the damaged record, its header, although the skipped bytes are
        // counted from behind that header.
        EXPECT_EQ(own.getDamage().firstPlace, b.offsetOf(1));
        EXPECT_EQ(own.getDamage().describe(),
                  std::to_string(skipped) + " bytes at 1 place were skipped; 1 record could not be read");
        EXPECT_TRUE(trace.contains("could not be read; " + std::to_string(skipped) + " bytes after its header"))
            << trace.text();
    }
}

TEST_F(UntimedReplayTest, RecordingThatCannotBeOpened)
{
    RecordingBuilder truncated;
    // The last 24 bytes are the end marker, so cutting 30 removes it and six bytes of what stands
    // before it.
    truncated.add(DataTypeLogNote, logBody("a", TLNote)).add(DataTypeLogNote, logBody("b", TLNote)).close().cutEnd(30);
    struct Case
    {
        const char* name;
        std::string path;
    };
    const Case cases[] = {{"missing", dir.file("missing.umr").string()},
                          {"cut off", writeBuilt(truncated)},
                          {"empty", writeBuilt(RecordingBuilder().addRaw({}), "empty.umr")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        // A refused file must leave the replay without an open file, so the size query below
        // throws instead of giving a stale value.
        EXPECT_FALSE(replay.openFile(c.path));
        EXPECT_FALSE(replay.isFileOpen());
        try {
            replay.getFileSize();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("Replay.cpp:"), std::string::npos) << what; // source position
            // Compares the end of the text: the exception puts the source position in front of the
            // message, and the line number in it may change freely.
            EXPECT_EQ(what.substr(what.size() - std::string(": No file opened").size()), ": No file opened");
        }
        EXPECT_TRUE(trace.contains("Error\tNo file opened\n"));
    }
}

// A start without a file publishes nothing but still calls the stop callback, so whoever waits for
// it is not left hanging. Asking for the position throws, and closing just warns.
TEST_F(UntimedReplayTest, WithoutFile)
{
    listen();
    TraceCapture trace;
    replay.start(DataTypeUndefined);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(trace.contains("Debug\t notification callback function onStop\n"));
    EXPECT_THROW(replay.getFilePos(), std::runtime_error);

    replay.closeFile();
    EXPECT_TRUE(trace.contains("Warning\tReplay file is closed already\n"));

    // An open file closes once; the second close only warns.
    ASSERT_TRUE(replay.openFile(writeRecording()));
    // Drops what opening may have traced, so that the empty text below shows the first close to be
    // silent.
    trace.clear();
    replay.closeFile();
    EXPECT_EQ(trace.text(), "");
    replay.closeFile();
    EXPECT_EQ(trace.text(), "Warning\tReplay file is closed already\n");
}

// The handler calls start for each of the five messages. The inner calls must return with a
// warning, without moving the reader or calling the stop callback, which is why `stops` is one at
// the end and not six.
TEST_F(UntimedReplayTest, StartFromInsideAHandlerOnlyWarns)
{
    TraceCapture trace;
    listen(DataTypeFilter::allTypes(), [&](const Serializable&) {
        replay.start(DataTypeUndefined);
        return true;
    });
    ASSERT_TRUE(replay.openFile(writeRecording()));
    replay.start(DataTypeUndefined);
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_TRUE(trace.contains("Warning\tReplay is running already\n"));
    EXPECT_EQ(stops, 1);
}

} // namespace

namespace {

// An empty record in the middle of a recording (a message of level Off has
// an empty body) ends no replay: only the trailer does.
TEST_F(UntimedReplayTest, EmptyRecordInTheMiddleDoesNotEndTheReplay)
{
    // The end marker has no body either, so an empty record must not be taken for it. The middle
    // record carries the type of a note in its header but no body bytes.
    RecordingBuilder b;
    b.add(DataTypeLogNote, logBody("a", TLNote)).add(DataTypeLogNote, testsupport::Bytes()).add(DataTypeLogNote, logBody("c", TLNote));
    b.close();
    listen();
    ASSERT_TRUE(replay.openFile(writeBuilt(b)));
    replay.start(DataTypeUndefined);
    std::vector<std::string> texts;
    for (const Seen& s : seen) {
        // The empty record does not turn up here: its message reports the Debug type, not the note
        // type from its header. It is checked separately below.
        if (s.type == DataTypeLogNote) {
            texts.push_back(s.content);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "c"}));
    // The empty body reads as a Debug line without text.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.type == DataTypeLogDebug; }));
    EXPECT_FALSE(replay.hasEndedByReadError());
    // An empty body is a valid record and must not be counted as damage.
    EXPECT_FALSE(replay.getDamage().any());
}

} // namespace
