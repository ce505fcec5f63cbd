/*
 * Fills Frame objects through addSerializable and checks what the const getters, the message range
 * and the log list then give back. The tests keep the raw pointer of a message they add and
 * compare addresses, so a pass means the frame handed out that very object and not an equal one.
 * Compile-time checks pin down the const interface before anything runs. The runtime tests go from
 * the empty frame through the choice of message, log list, scan conversion and removal to a
 * finished frame read by several threads.
 */
#include "research/recording/Frame.hpp"

#include "research/recording/FrameReader.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Segment.hpp"
#include "research/data/Scan.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include "support/FrameFixtures.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

using namespace vard::research;
using testsupport::makeFrameScan;
using testsupport::ObjectListAs;
using testsupport::ScanAs;

namespace {

namespace pt = boost::posix_time;

// The new object goes straight into its owning pointer, so nothing leaks when a later step of a
// test fails. Callers that need the address for comparison take it with get().
template <class T, class... Args>
boost::shared_ptr<T> make(Args&&... args)
{
    return boost::shared_ptr<T>(new T(std::forward<Args>(args)...));
}

// Only the scan number is set. The tests below tell states apart by address and never read the
// number back.
boost::shared_ptr<VehicleStateBasic> frameVehicleState(UINT32 scanNumber)
{
    auto vs = make<VehicleStateBasic>();
    vs->setCorrespondingScanNumber(scanNumber);
    return vs;
}

// Frames are shared between viewers, frame catchers and writers on several
// threads: what is handed out is const, and a const frame gives only const
// messages. The frame is no container that users could change directly.
static_assert(std::is_const_v<FrameReader::FramePtr::element_type>);
// std::declval is used only in an unevaluated operand, so these checks create no frame.
static_assert(std::is_same_v<decltype(std::declval<const Frame&>().getScan()), const Scan*>);
static_assert(std::is_same_v<decltype(std::declval<const Frame&>().getObjects()), const ObjectList*>);
static_assert(std::is_same_v<decltype(std::declval<const Frame&>().getLast<Scan>(DataTypeScanPointList)),
                             const Scan*>);
// Iterating yields the messages themselves, not key and value pairs of an underlying map.
static_assert(std::is_same_v<decltype(*std::declval<const Frame&>().begin()), const Serializable&>);
// The log list holds plain pointers that own nothing, so an entry is valid only as long as its
// message lives.
static_assert(std::is_same_v<Frame::LogMsgVector::value_type, const LogMsg*>);
// A pointer to a class converts implicitly to its public base, so public inheritance from the map
// would break this line.
static_assert(!std::is_convertible_v<Frame*, boost::unordered_multimap<UINT16, Frame::SerializablePtr>*>);

TEST(FrameTest, NewFrameIsEmptyWithZeroNumberAndTime)
{
    // Declared const, so the getters below must all be callable without write access.
    const Frame frame;
    EXPECT_EQ(frame.size(), 0u);
    EXPECT_EQ(frame.getFrameNumber(), 0u);
    EXPECT_EQ(frame.getTimestamp(), pt::time_duration(0, 0, 0));
    EXPECT_EQ(frame.getFilePos(), 0);
    EXPECT_EQ(frame.getFromDeviceID(), 0);
    EXPECT_TRUE(frame.getLogMsgVector().empty());
    EXPECT_EQ(frame.getScan(), nullptr);
    EXPECT_EQ(frame.getObjects(), nullptr);
    EXPECT_EQ(frame.getSegments(), nullptr);
    EXPECT_EQ(frame.getVehicleStateBasic(), nullptr);
    EXPECT_EQ(frame.getImage(), nullptr);
    EXPECT_EQ(frame.getFreeSpaceMap(), nullptr);
    EXPECT_EQ(frame.getLast<VehicleStateBasic>(DataTypeVehicleStateBasic), nullptr);
}

TEST(FrameTest, MessagesOfOneTypeKeepTheirOrderAndTheLastIsReturned)
{
    // Interleaved with other types, so that the container's own placement of
    // equal keys (behind the first of them) would show.
    Frame frame;
    std::vector<VehicleStateBasic*> added;
    // Each round adds one state and one log line, which makes 12 messages, with the six states
    // never adjacent in order of adding.
    for (UINT32 i = 0; i < 6; ++i) {
        auto vs = frameVehicleState(i);
        added.push_back(vs.get());
        frame.addSerializable(vs);
        frame.addSerializable(make<LogMsg>("line " + std::to_string(i), TLNote));
    }
    ASSERT_EQ(frame.count(DataTypeVehicleStateBasic), 6u);
    std::vector<const VehicleStateBasic*> inFrame;
    for (const Serializable& msg : frame.getMessages(DataTypeVehicleStateBasic)) {
        // The cast gives null for a message of another class. As the list of added pointers holds
        // no null, such a message would fail the comparison.
        inFrame.push_back(dynamic_cast<const VehicleStateBasic*>(&msg));
    }
    EXPECT_EQ(inFrame, std::vector<const VehicleStateBasic*>(added.begin(), added.end()));
    EXPECT_EQ(frame.getVehicleStateBasic(), added.back());
    EXPECT_EQ(frame.getLast<VehicleStateBasic>(DataTypeVehicleStateBasic), added.back());
    EXPECT_EQ(frame.size(), 12u);
}

TEST(FrameTest, ScanGetterPrefersNewestFormThenLastAdded)
{
    const Scan base = makeFrameScan(1, 1, testsupport::frameTestStart());
    {
        Frame frame;
        // With two scans of the same type, the one added later wins.
        auto first = make<ScanAs>(base, DataTypeScanPointList);
        auto second = make<ScanAs>(base, DataTypeScanPointList);
        frame.addSerializable(first);
        frame.addSerializable(second);
        EXPECT_EQ(frame.getScan(), second.get());
    }
    {
        Frame frame;
        auto old5 = make<ScanAs>(base, DataTypeScanPointListObsolete5);
        // An older form is returned while nothing newer is present, and gives way as soon as a
        // newer one is added.
        frame.addSerializable(old5);
        EXPECT_EQ(frame.getScan(), old5.get());
        auto old6 = make<ScanAs>(base, DataTypeScanPointListObsolete6);
        frame.addSerializable(old6);
        EXPECT_EQ(frame.getScan(), old6.get());
    }
    {
        // Forms older than 0x2207 are not scans of a frame.
        Frame frame;
        frame.addSerializable(make<ScanAs>(base, DataTypeScanPointListObsolete4));
        EXPECT_EQ(frame.getScan(), nullptr);
        // The getter passes this message over, but the frame still holds and counts it.
        EXPECT_EQ(frame.size(), 1u);
    }
}

TEST(FrameTest, ObjectGetterPrefersNewestFormWhateverTheOrder)
{
    // Both orders matter. With the newest form first, the older ones added later must not displace
    // it. With it missing, Obsolete5 must win over Obsolete3 although Obsolete3 was added last,
    // and the newest form then takes over once it arrives.
    for (bool newestFirst : {false, true}) {
        SCOPED_TRACE(newestFirst);
        Frame frame;
        auto newest = make<ObjectListAs>(DataTypeObjectList);
        auto old5 = make<ObjectListAs>(DataTypeObjectListObsolete5);
        auto old3 = make<ObjectListAs>(DataTypeObjectListObsolete3);
        if (newestFirst) {
            frame.addSerializable(newest);
        }
        frame.addSerializable(old5);
        frame.addSerializable(old3);
        EXPECT_EQ(frame.getObjects(), newestFirst ? static_cast<ObjectList*>(newest.get()) : old5.get());
        if (!newestFirst) {
            frame.addSerializable(newest);
            EXPECT_EQ(frame.getObjects(), newest.get());
        }
    }
}

TEST(FrameTest, LogMessagesShapesAndShapeListsFillTheLogList)
{
    Frame frame;
    auto debug = make<LogMsg>("debug", TLDebug);
    auto error = make<LogMsg>("error", TLError);
    auto point = make<LogPoint2D>();
    auto boxes = make<LogBox2DList>();
    // Sized before it is added, so that the three elements exist when the frame lists their
    // addresses.
    boxes->resize(3);
    frame.addSerializable(debug);
    frame.addSerializable(boxes);
    frame.addSerializable(point);
    frame.addSerializable(error);
    // Not log messages.
    frame.addSerializable(frameVehicleState(1));
    frame.addSerializable(make<ObjectListAs>(DataTypeObjectList));

    // The box list is replaced by its elements at the place where it was added: 1 + 3 + 1 + 1
    // gives six entries.
    const Frame::LogMsgVector expected{debug.get(), &(*boxes)[0], &(*boxes)[1], &(*boxes)[2], point.get(),
                                        error.get()};
    EXPECT_EQ(frame.getLogMsgVector(), expected);
    // This six is a different count from the six log entries: here the box list counts once, and
    // the state and the object list are included.
    EXPECT_EQ(frame.size(), 6u);
}

TEST(FrameTest, MessageWhoseClassDoesNotFitItsTypeIsOnlyInserted)
{
    Frame frame;
    // The blobs carry the data types of a log message, a shape list and a scan without being of
    // those classes. The frame has to check the class before using such a message as one, yet
    // still store it.
    frame.addSerializable(make<testsupport::BlobMessage>(DataTypeLogDebug, testsupport::Bytes{1, 2}));
    frame.addSerializable(make<testsupport::BlobMessage>(DataTypeLogBox2DList, testsupport::Bytes{0, 0}));
    frame.addSerializable(make<testsupport::BlobMessage>(DataTypeScanPointList, testsupport::Bytes{}));
    EXPECT_EQ(frame.size(), 3u);
    EXPECT_TRUE(frame.getLogMsgVector().empty());
    // A null message is not a message.
    frame.addSerializable(Frame::SerializablePtr());
    EXPECT_EQ(frame.size(), 3u);
}

TEST(FrameTest, AddLogMsgListOfNullIsRefused)
{
    Frame frame;
    // The element type is spelled out because it cannot be deduced from nullptr.
    EXPECT_THROW(frame.addLogMsgList<LogBox2D>(nullptr), std::invalid_argument);
}

TEST(FrameTest, ScanIsConvertedToVehicleCoordinatesOnceWhenAdded)
{
    Frame frame;
    auto scan = make<Scan>(makeFrameScan(4, 2, testsupport::frameTestStart()));
    // Without this precondition, the check after adding would also pass if the frame converted
    // nothing.
    ASSERT_FALSE(scan->isVehicleCoordinates());
    frame.addSerializable(scan);
    const Scan* inFrame = frame.getScan();
    // The same address shows that the conversion changes the caller's scan in place and makes no
    // copy.
    ASSERT_EQ(inFrame, scan.get());
    EXPECT_TRUE(inFrame->isVehicleCoordinates());
    // Scanner (d, 0, 0) at yaw 90 degrees and (1, 0, 0) is vehicle (1, d, 0);
    // sorted by decreasing angle, the farther point comes first.
    ASSERT_EQ(inFrame->size(), 2u);
    // The distances 2 and 3 become (1, 2, 0) and (1, 3, 0). Their angles are about 63 and 72
    // degrees, so (1, 3, 0) stands first.
    EXPECT_NEAR((*inFrame)[0].getX(), 1.0f, 1e-5f);
    EXPECT_NEAR((*inFrame)[0].getY(), 3.0f, 1e-5f);
    EXPECT_NEAR((*inFrame)[1].getX(), 1.0f, 1e-5f);
    EXPECT_NEAR((*inFrame)[1].getY(), 2.0f, 1e-5f);

    // A converted scan is not converted again.
    Frame second;
    // The scan is now shared by both frames. Applying the same turn and shift again would move (1,
    // 3, 0) to (-2, 1, 0), which the checks below would notice.
    second.addSerializable(scan);
    EXPECT_NEAR((*scan)[0].getX(), 1.0f, 1e-5f);
    EXPECT_NEAR((*scan)[0].getY(), 3.0f, 1e-5f);
}

TEST(FrameTest, BuilderCompletesAndRemovesMessagesBeforeHandingOut)
{
    Frame frame;
    auto log = make<LogMsg>("kept", TLNote);
    auto dropped = make<LogMsg>("dropped", TLNote);
    auto boxes = make<LogBox2DList>();
    boxes->resize(2);
    auto segments = make<SegmentList>();
    frame.addSerializable(log);
    frame.addSerializable(dropped);
    frame.addSerializable(boxes);
    frame.addSerializable(segments);
    // The builder gets the stored object itself, so completing it changes what the frame holds.
    EXPECT_EQ(frame.getLastForUpdate<SegmentList>(DataTypeSegmentList), segments.get());

    // Removal goes by address. The local shared pointer keeps the message alive, so the same
    // address can be passed again below, where it is no longer found.
    EXPECT_TRUE(frame.remove(segments.get()));
    EXPECT_EQ(frame.getSegments(), nullptr);
    EXPECT_FALSE(frame.remove(segments.get()));
    EXPECT_TRUE(frame.remove(dropped.get()));
    // A list's elements stand in the log list: the list stays.
    EXPECT_FALSE(frame.remove(boxes.get()));
    EXPECT_FALSE(frame.remove(nullptr));
    // The removed log line is gone from the log list as well as from the messages, which leaves
    // two messages but three log entries.
    const Frame::LogMsgVector expected{log.get(), &(*boxes)[0], &(*boxes)[1]};
    EXPECT_EQ(frame.getLogMsgVector(), expected);
    EXPECT_EQ(frame.size(), 2u);
}

// Readers on several threads share one const frame without a lock (the
// thread sanitizer run checks that nothing is written meanwhile).
TEST(FrameTest, ConstFrameIsReadOnSeveralThreadsAtOnce)
{
    // All adding is done through this pointer before the first thread starts. The readers get only
    // the const one.
    const Frame::Ptr built(new Frame());
    built->addSerializable(make<Scan>(makeFrameScan(4, 2, testsupport::frameTestStart(), {2.0f, 3.0f, 4.0f, 5.0f})));
    for (UINT32 i = 0; i < 8; ++i) {
        built->addSerializable(frameVehicleState(i));
    }
    const Frame::ConstPtr frame = built;
    std::vector<std::thread> readers;
    // Sized up front so that no element moves while threads run. Each thread writes only its own
    // element, so the results need no lock.
    std::vector<std::size_t> seen(4, 0);
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // The frame pointer is captured by value, so each reader shares ownership, and t by value
        // because the loop goes on changing it. The reference to seen is valid because the threads
        // are joined before it goes away.
        readers.emplace_back([frame, &seen, t] {
            for (int round = 0; round < 200; ++round) {
                std::size_t n = frame->getScan() != nullptr ? frame->getScan()->size() : 0;
                for (const Serializable& msg : frame->getMessages(DataTypeVehicleStateBasic)) {
                    n += msg.getDataType() == DataTypeVehicleStateBasic ? 1 : 0;
                }
                seen[t] = n;
            }
        });
    }
    // Joining makes the threads' writes visible before seen is read. Destroying a thread that is
    // still joinable would end the program.
    for (std::thread& r : readers) {
        r.join();
    }
    for (std::size_t n : seen) {
        // Four scan points plus eight vehicle states give 12 from each reader.
        EXPECT_EQ(n, 4u + 8u);
    }
}

} // namespace
