// The main road of the data: messages published on one bus are cut into
// frames by a frame reader and recorded by a recording writer at the same
// time; the recording, reopened through its frame index, gives back the same
// frames, message for message.
#include "research/messages/DataTypeFilter.hpp"
#include "research/recording/Frame.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/FrameReader.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UMRStreamOut.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include "support/FrameFixtures.hpp"
#include "support/ManualClock.hpp"
#include "support/ObjectFixtures.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::frameTestStart;
using testsupport::makeFrameScan;
using testsupport::messageBytes;

namespace {

namespace pt = boost::posix_time;
using FramePtr = FrameReader::FramePtr;

// Frame starts are checked against this id: each index entry must name it, so vehicle messages
// have to travel under another one.
constexpr UINT8 kScanner = 1;
constexpr UINT8 kVehicle = 2;
// Must stay at 3 or more: publishDrive adds its extra messages at k == 2, and the test looks them
// up in live[3].
constexpr int kScans = 5;

// The stream of a short drive: the configuration-time messages of a
// recording's start, then per scan the scanner's scan and objects, the
// vehicle state and log lines; a system state in the middle.
void publishDrive(Serializer& bus, testsupport::ManualClock& clock)
{
    // Nothing has been scanned yet, so this message and the state below end up in live[0], the
    // frame without a scan.
    bus.notifyMessageHandlers(LogMsg("recording started", TLNote), 0);
    SystemState state;
    state.set(SystemState::LASERSCANNER, SystemState::RUNNING);
    bus.notifyMessageHandlers(state, 0);

    for (int k = 0; k < kScans; ++k) {
        // The steps match the clock's advance at the end of the loop: for k = 2 both the scan's
        // time and the clock stand 160 ms after the start.
        const ptime mid = frameTestStart() + pt::milliseconds(80 * k);
        // The scan number and the first value change with k, so a scan replayed into the wrong
        // frame cannot compare equal.
        bus.notifyMessageHandlers(makeFrameScan(static_cast<UINT16>(100 + k), kScanner, mid, {2.0f + k, 5.0f, 7.5f}),
                                  kScanner);

        ObjectList objects;
        objects.setDeviceID(kScanner);
        objects.setTimestamp(mid);
        Object object = testsupport::sampleObject();
        object.setObjectId(static_cast<UINT16>(k));
        objects.push_back(object);
        bus.notifyMessageHandlers(objects, kScanner);

        VehicleStateBasic vs;
        vs.setTimestamp(mid);
        vs.setX(10.0 * k);
        vs.setVelocity(12.5f);
        // The same number as the scan published above in this round, 100 to 104.
        vs.setCorrespondingScanNumber(static_cast<UINT32>(100 + k));
        vs.setDeviceID(kVehicle);
        bus.notifyMessageHandlers(vs, kVehicle);

        bus.notifyMessageHandlers(LogMsg("scan " + std::to_string(k), TLDebug), 0);
        // These extras belong to the third scan's frame, which is live[3] because live[0] comes
        // before the first scan.
        if (k == 2) {
            bus.notifyMessageHandlers(state, 0);
            LogBox2DList boxes;
            boxes.resize(2);
            bus.notifyMessageHandlers(boxes, 0);
        }
        // Advanced only after the round's last message, so the whole round carries one clock time
        // and the next scan opens its frame 80 ms later.
        clock.advance(pt::milliseconds(80));
    }
}

// The messages of the records from the reader's current record up to `end`
// (exclusive), or up to the stored frame index when `end` is negative.
FramePtr loadFrame(UMRFileIn& in, const SerializableFactory& factory, INT64 begin, INT64 end, UINT8 deviceId)
{
    const Frame::Ptr frame(new Frame());
    frame->setFilePos(begin);
    frame->setFromDeviceID(deviceId);
    // The reader must stand on the frame's first record before the loop looks at a header; from
    // then on readMsg moves it from record to record.
    in.setPos(begin);
    // A negative `end` serves the last frame, which has no successor in the index; there the
    // stored index or the trailer stops the loop.
    while ((end < 0 || in.getPos() < end) && in.getHeader().getDataType() != DataTypeFrameIndex &&
           in.getHeader().getDataType() != DataTypeUMRTrailer) {
        // The object is made from the type in the header, before the body is read into it, and the
        // frame then shares its ownership.
        Frame::SerializablePtr msg(factory.getNewObject(static_cast<DataType>(in.getHeader().getDataType())));
        if (!msg) {
            ADD_FAILURE() << "no class for " << dataTypeToString(static_cast<DataType>(in.getHeader().getDataType()));
            return frame;
        }
        if (in.readMsg(*msg, true) == nullptr) {
            ADD_FAILURE() << "recording ends inside a frame";
            return frame;
        }
        frame->addSerializable(msg);
    }
    return frame;
}

// Walks the live frame and, for each message's type, compares the full ranges of that type in both
// frames by serialized bytes. A type with three messages is compared three times. A type found
// only in the replayed frame has no range here and shows up as a difference in size.
void expectSameMessages(const Frame& live, const Frame& replayed)
{
    EXPECT_EQ(replayed.size(), live.size());
    EXPECT_EQ(replayed.getFromDeviceID(), live.getFromDeviceID());
    EXPECT_EQ(replayed.getLogMsgVector().size(), live.getLogMsgVector().size());
    for (auto it = live.begin(); it != live.end(); ++it) {
        const UINT16 type = it.getDataType();
        const Frame::MessageRange liveRange = live.getMessages(type);
        const Frame::MessageRange replayedRange = replayed.getMessages(type);
        auto r = replayedRange.begin();
        for (auto l = liveRange.begin(); l != liveRange.end(); ++l, ++r) {
            // Stops before `r` is dereferenced past its end. ASSERT returns from this function
            // only, so the caller goes on with the next frame.
            ASSERT_NE(r, replayedRange.end()) << dataTypeToString(static_cast<DataType>(type));
            EXPECT_EQ(messageBytes(*r), messageBytes(*l)) << dataTypeToString(static_cast<DataType>(type));
        }
        EXPECT_EQ(r, replayedRange.end()) << dataTypeToString(static_cast<DataType>(type));
    }
}

TEST(EndToEndTest, RecordedFramesRebuiltFromTheIndexEqualTheLiveFrames)
{
    testsupport::TraceCapture trace(TLWarning);
    const SerializableFactory factory;
    // Without these classes every frame below would consist of blobs.
    for (DataType type : {DataTypeScanPointList, DataTypeObjectList, DataTypeSystemState, DataTypeVehicleStateBasic}) {
        std::unique_ptr<Serializable> obj(factory.getNewObject(type));
        ASSERT_NE(obj, nullptr);
        // An object alone does not prove that the class is known; its type must be the one asked
        // for.
        ASSERT_EQ(obj->getDataType(), type) << dataTypeToString(type) << " is not registered with the factory";
    }

    testsupport::TempDir dir;
    const std::string path = dir.file("drive.umr").string();
    testsupport::ManualClock clock(frameTestStart());
    // Declared outside the block below because the frames are compared after the bus, the reader
    // and the writer are gone.
    std::vector<FramePtr> live;
    {
        // The bus is declared first and so destroyed last: the reader holds its address, and the
        // recorder's handler refers to the writer.
        Serializer bus;
        FrameReader reader(&bus);
        // Set before anything is published, since the frame times checked at the end come from
        // this clock.
        reader.setClock(clock.function());
        reader.registerFrameHandler(
            [&live](FramePtr f) {
                live.push_back(f);
                return true;
            },
            FrameReader::deviceTypeAny, "live");
        UMRStreamOut writer(path);
        bus.registerMessageHandler([&writer](const Serializable& m, UINT8 d) { return writer.messageHandler(m, d); },
                                   DataTypeFilter::allTypes(), "recorder");

        publishDrive(bus, clock);
        // No further scan arrives to complete the last frame, so it has to be handed out by hand;
        // otherwise one frame would be missing from `live`.
        reader.flushCurrentFrame();
        ASSERT_TRUE(writer.close());
        // The frame reader and the recorder.
        EXPECT_EQ(bus.getNumberOfHandlers(), 2u);
    }
    EXPECT_EQ(trace.text(), "");

    // The messages before the first scan, then one frame per scan.
    ASSERT_EQ(live.size(), static_cast<std::size_t>(kScans + 1));
    EXPECT_EQ(live[0]->getScan(), nullptr);
    EXPECT_EQ(live[3]->count(DataTypeSystemState), 1u);
    // The line "scan 2" and the two boxes of the list published with it: 1 + 2.
    EXPECT_EQ(live[3]->getLogMsgVector().size(), 3u);

    FrameIndexer indexer;
    ASSERT_TRUE(indexer.readFile(path.c_str(), true));
    EXPECT_TRUE(indexer.getIndexIsInUMR());
    const FrameIndex& index = indexer.getFrameIndex();
    // One less than `live`: the messages before the first scan have no entry, so their frame is
    // loaded separately from position 0 up to the first entry.
    ASSERT_EQ(index.size(), static_cast<std::size_t>(kScans));

    UMRFileIn in(path, false);
    std::vector<FramePtr> replayed;
    replayed.push_back(loadFrame(in, factory, 0, index[0].getFilePos(), live[0]->getFromDeviceID()));
    for (std::size_t i = 0; i < index.size(); ++i) {
        const INT64 end = i + 1 < index.size() ? index[i + 1].getFilePos() : -1;
        EXPECT_EQ(index[i].getFromDeviceID(), kScanner);
        replayed.push_back(loadFrame(in, factory, index[i].getFilePos(), end, index[i].getFromDeviceID()));
    }

    ASSERT_EQ(replayed.size(), live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        expectSameMessages(*live[i], *replayed[i]);
        // Frame 0 holds no scan to compare.
        if (i > 0) {
            ASSERT_NE(replayed[i]->getScan(), nullptr);
            EXPECT_TRUE(replayed[i]->getScan()->isVehicleCoordinates());
            EXPECT_EQ(*replayed[i]->getScan(), *live[i]->getScan());
            // Only the live frame is checked, as loadFrame sets no time. Frame 3 belongs to k = 2
            // and so starts at 80 * 2 = 160 ms.
            EXPECT_EQ(live[i]->getTimestamp(), pt::milliseconds(80 * static_cast<int>(i - 1)));
        }
    }
}

} // namespace
