/*
 * Checks a frame, which stores shared messages by data type and keeps messages of equal type in
 * the order they were added. Besides inserting, addSerializable enters log messages and log shapes
 * into a separate list and converts a scan to vehicle coordinates. The getters then look through
 * the data types from the newest form to older ones and return the last message added of the first
 * type present. Most tests compare raw addresses, which shows that the frame hands out the very
 * objects it was given.
 */
#include "research/Frame.hpp"

#include "research/LogMsg.hpp"
#include "research/LogShape.hpp"
#include "research/ObjectList.hpp"
#include "research/Scan.hpp"
#include "research/VehicleStateBasic.hpp"

#include "support/FrameFixtures.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace vard::research;
using testsupport::makeFrameScan;
using testsupport::ObjectListAs;
using testsupport::ScanAs;

namespace {

namespace pt = boost::posix_time;

// Wraps a new T in the boost::shared_ptr that addSerializable takes. Tests that compare addresses
// later keep their own pointer, so the object lives on independently of the frame.
template <class T, class... Args>
boost::shared_ptr<T> make(Args&&... args)
{
    return boost::shared_ptr<T>(new T(std::forward<Args>(args)...));
}

boost::shared_ptr<VehicleStateBasic> frameVehicleState(UINT32 scanNumber)
{
    auto vs = make<VehicleStateBasic>();
    vs->setCorrespondingScanNumber(scanNumber);
    return vs;
}

TEST(FrameTest, NewFrameIsEmptyWithZeroNumberAndTime)
{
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
    // A type that is not in the frame gives a null pointer, not an exception.
    EXPECT_EQ(frame.getLast<VehicleStateBasic>(DataTypeVehicleStateBasic), nullptr);
}

TEST(FrameTest, MessagesOfOneTypeKeepTheirOrderAndTheLastIsReturned)
{
    // Interleaved with other types, so that the container's own placement of
    // equal keys (behind the first of them) would show.
    Frame frame;
    // Filled in the order of adding; comparing it with the addresses from equal_range shows the
    // order inside the frame.
    std::vector<VehicleStateBasic*> added;
    for (UINT32 i = 0; i < 6; ++i) {
        auto vs = frameVehicleState(i);
        added.push_back(vs.get());
        frame.addSerializable(vs);
        frame.addSerializable(make<LogMsg>("line " + std::to_string(i), TLNote));
    }
    ASSERT_EQ(frame.count(DataTypeVehicleStateBasic), 6u);
    std::vector<VehicleStateBasic*> inFrame;
    const auto range = frame.equal_range(DataTypeVehicleStateBasic);
    for (auto it = range.first; it != range.second; ++it) {
        inFrame.push_back(dynamic_cast<VehicleStateBasic*>(it->second.get()));
    }
    EXPECT_EQ(inFrame, added);
    EXPECT_EQ(frame.getVehicleStateBasic(), added.back());
    EXPECT_EQ(frame.getLast<VehicleStateBasic>(DataTypeVehicleStateBasic), added.back());
    // Six vehicle states and the six log messages added between them.
    EXPECT_EQ(frame.size(), 12u);
}

TEST(FrameTest, ScanGetterPrefersNewestFormThenLastAdded)
{
    const Scan base = makeFrameScan(1, 1, testsupport::frameTestStart());
    {
        Frame frame;
        auto first = make<ScanAs>(base, DataTypeScanPointList);
        auto second = make<ScanAs>(base, DataTypeScanPointList);
        frame.addSerializable(first);
        frame.addSerializable(second);
        EXPECT_EQ(frame.getScan(), second.get());
    }
    {
        Frame frame;
        auto old5 = make<ScanAs>(base, DataTypeScanPointListObsolete5);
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
        EXPECT_EQ(frame.size(), 1u);
    }
}

TEST(FrameTest, ObjectGetterPrefersNewestFormWhateverTheOrder)
{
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
        // With the newest form absent, Obsolete5 must win over Obsolete3 although Obsolete3 was
        // added last: the form counts before the order. In the other run the newest form wins
        // although it was added first.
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
    boxes->resize(3);
    frame.addSerializable(debug);
    frame.addSerializable(boxes);
    frame.addSerializable(point);
    frame.addSerializable(error);
    // Not log messages.
    frame.addSerializable(frameVehicleState(1));
    frame.addSerializable(make<ObjectListAs>(DataTypeObjectList));

    // The three boxes of the list appear one by one at the place where the list was added, as
    // pointers to its own elements. They are valid only while the list lives.
    const std::vector<LogMsg*> expected{debug.get(), &(*boxes)[0], &(*boxes)[1], &(*boxes)[2], point.get(),
                                        error.get()};
    EXPECT_EQ(frame.getLogMsgVector(), expected);
    // The box list counts as one message here, although it put three entries into the log list.
    EXPECT_EQ(frame.size(), 6u);
}

TEST(FrameTest, MessageWhoseClassDoesNotFitItsTypeIsOnlyInserted)
{
    Frame frame;
    // These messages carry the data types of a log message, a box list and a scan, but are none of
    // these classes. They must be stored without entering the log list.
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
    EXPECT_THROW(frame.addLogMsgList<LogBox2D>(nullptr), std::invalid_argument);
}

TEST(FrameTest, ScanIsConvertedToVehicleCoordinatesOnceWhenAdded)
{
    Frame frame;
    auto scan = make<Scan>(makeFrameScan(4, 2, testsupport::frameTestStart()));
    // Without this precondition the check after adding would prove nothing about the conversion.
    ASSERT_FALSE(scan->isVehicleCoordinates());
    frame.addSerializable(scan);
    Scan* inFrame = frame.getScan();
    // The conversion works on the shared object itself, so the test's own pointer sees the
    // converted points too.
    ASSERT_EQ(inFrame, scan.get());
    EXPECT_TRUE(inFrame->isVehicleCoordinates());
    // Scanner (d, 0, 0) at yaw 90 degrees and (1, 0, 0) is vehicle (1, d, 0);
    // sorted by decreasing angle, the farther point comes first.
    ASSERT_EQ(inFrame->size(), 2u);
    // The scanner points lie at distances 2 and 3. They become (1, 2) and (1, 3), at about 63 and
    // 72 degrees, so the one at distance 3 is first.
    EXPECT_NEAR((*inFrame)[0].getX(), 1.0f, 1e-5f);
    EXPECT_NEAR((*inFrame)[0].getY(), 3.0f, 1e-5f);
    EXPECT_NEAR((*inFrame)[1].getX(), 1.0f, 1e-5f);
    EXPECT_NEAR((*inFrame)[1].getY(), 2.0f, 1e-5f);

    // A converted scan is not converted again.
    Frame second;
    second.addSerializable(scan);
    // Converting once more would turn (1, 3) into (-2, 1), so an unchanged point shows that the
    // second frame left the scan alone.
    EXPECT_NEAR((*scan)[0].getX(), 1.0f, 1e-5f);
    EXPECT_NEAR((*scan)[0].getY(), 3.0f, 1e-5f);
}

} // namespace
