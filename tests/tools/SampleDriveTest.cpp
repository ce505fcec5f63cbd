// The synthetic recordings of make-sample-recording (converter build,
// RANGORAM_CONVERTER_BUILD): the drive opens as a recording, holds every kind
// of message in every frame and moves from frame to frame; the scans-only
// form keeps its fixed content.
// Only the converter test program links the tools; the workbench one
// compiles this file empty.
#ifdef RANGORAM_CONVERTER_BUILD
#include "SampleDrive.hpp"
#include "SampleRecording.hpp"

#include "support/ConverterFixtures.hpp"
#include "support/RecordingBuilder.hpp"

#include <gtest/gtest.h>

#include "research/messages/DataType.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/data/Image.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/data/ObjectList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/data/Scan.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/data/TrackedObject3D.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <set>

using namespace vard::research;
using testsupport::TempDir;
using testsupport::ProgramResult;
using testsupport::runProgram;

// The sample program of this build (defined by the build).
extern const char* const kSampleProgramPath;

namespace {

// The messages of one frame as read back, by data type.
struct ReadFrame
{
    // Keyed by the raw data type; messages of one type keep their order of reading. A frame holds
    // the messages through shared pointers, so a copied frame points at the same objects.
    std::map<UINT16, std::vector<std::shared_ptr<Serializable>>> messages;

    // Null means either that the frame has no message of this type or that the stored object is
    // not a T. The frame keeps ownership, so the pointer must not be used after the last frame
    // holding the message is gone.
    template <class T>
    const T* first(DataType type) const
    {
        const auto it = messages.find(type);
        return it == messages.end() || it->second.empty() ? nullptr : dynamic_cast<const T*>(it->second[0].get());
    }
    std::size_t count(DataType type) const
    {
        // A lookup with find leaves the map unchanged; operator[] would insert an empty list and
        // is not available on a const map.
        const auto it = messages.find(type);
        return it == messages.end() ? 0 : it->second.size();
    }
};

// Reads every record of the recording; a scan opens the next frame.
std::vector<ReadFrame> readFrames(const std::string& file)
{
    std::vector<ReadFrame> frames;
    UMRFileIn in(file, false);
    SerializableFactory factory;
    const UmboDataHeader* header = in.firstMsg();
    // Reading stops at a null header or at the trailer, whichever comes first, so the trailer is
    // never passed to the factory.
    while (header != nullptr && header->getDataType() != DataTypeUMRTrailer) {
        const DataType type = static_cast<DataType>(header->getDataType());
        std::shared_ptr<Serializable> message(factory.getNewObject(type));
        // ADD_FAILURE marks the test as failed but lets the function go on, which it must since it
        // returns a value. The frames read so far are still handed back.
        if (!message) {
            ADD_FAILURE() << "no class for data type " << header->getDataType();
            break;
        }
        // Decided before readMsg, because that call moves header on to the next record while the
        // message being filled still belongs to the old one.
        const bool scan = Scan::isCompatibleDataType(type);
        header = in.readMsg(*message, true);
        // The index record has to be read to get past it, but it is not part of a frame. Stored,
        // it would add a second type to a frame and break the scans-only test.
        if (type == DataTypeFrameIndex) {
            continue;
        }
        // A message before the first scan gets a frame of its own, so back() is never called on an
        // empty vector. The scan then opens another: a leading log message in a 30-scan recording
        // would give 31 frames, and the tests' size checks would fail.
        if (scan || frames.empty()) {
            frames.emplace_back();
        }
        frames.back().messages[type].push_back(message);
    }
    return frames;
}

// Takes the ids from the points themselves, so a scanner that is announced in the scan but
// delivers no point does not show up.
std::set<UINT8> deviceIdsOf(const Scan& scan)
{
    std::set<UINT8> ids;
    for (const ScanPoint& point : scan.getPointList()) {
        ids.insert(point.getDeviceID());
    }
    return ids;
}

TEST(SampleDriveTest, RecordingOpensAndEveryFrameHoldsEachKindOfMessage)
{
    TempDir dir;
    const std::string file = dir.file("drive.umr").string();
    constexpr UINT32 kFrames = 30;
    ASSERT_TRUE(SampleDrive::write(file, kFrames, 800));

    FrameIndexer indexer;
    ASSERT_TRUE(indexer.readFile(file.c_str(), true));
    EXPECT_TRUE(indexer.getIndexIsInUMR());
    // 30 frames have 29 gaps between them, so the duration checked next is 29 * 80 = 2320 ms, with
    // 2315 to 2325 accepted.
    ASSERT_EQ(indexer.getFrameIndex().size(), kFrames);
    // Frames every 80 ms of recorded time.
    EXPECT_NEAR(static_cast<double>(indexer.getFrameIndex().getDuration().total_milliseconds()),
                80.0 * (kFrames - 1), 5.0);

    const std::vector<ReadFrame> frames = readFrames(file);
    // Fatal on purpose: the loop below indexes frames up to kFrames - 1.
    ASSERT_EQ(frames.size(), kFrames);
    std::size_t logMessages = 0;
    for (UINT32 i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const ReadFrame& f = frames[i];
        // The data type of a scan depends on the scan version, so it is derived from the current
        // one instead of being named as a constant.
        const auto* scan = f.first<Scan>(static_cast<DataType>(Scan::versionToDataType(Scan::getVersion())));
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(scan->getScanNumber(), i);
        EXPECT_EQ(scan->getScannerInfos().size(), 2u);
        // Comparing whole sets demands at least one point from each of the two scanners and none
        // with another id.
        EXPECT_EQ(deviceIdsOf(*scan), (std::set<UINT8>{SampleDrive::kLeftScanner, SampleDrive::kRightScanner}));
        EXPECT_GT(scan->getNumPoints(), 300u);
        EXPECT_EQ(f.count(DataTypeVehicleStateBasic), 1u);
        EXPECT_EQ(f.count(DataTypePositionWGS84), 1u);
        EXPECT_EQ(f.count(DataTypeImage), 1u);
        EXPECT_EQ(f.count(DataTypeTrackedObject3DList), 1u);
        const auto* objects = f.first<ObjectList>(DataTypeObjectList);
        ASSERT_NE(objects, nullptr);
        const auto* tracked = f.first<TrackedObject3DList>(DataTypeTrackedObject3DList);
        ASSERT_NE(tracked, nullptr);
        EXPECT_EQ(tracked->size(), objects->size());
        const auto* image = f.first<Image>(DataTypeImage);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getFormat(), Image::JPEG);
        EXPECT_EQ(image->getWidth(), SampleDrive::kImageWidth);
        EXPECT_EQ(image->getHeight(), SampleDrive::kImageHeight);
        // Log messages are summed over the whole recording, since a single frame need not hold
        // one. The range test relies on the log levels being numbered in a row from error to
        // debug.
        for (const auto& [type, list] : f.messages) {
            if (type >= DataTypeLogError && type <= DataTypeLogDebug) {
                logMessages += list.size();
            }
        }
    }
    EXPECT_GE(logMessages, 1u);
}

TEST(SampleDriveTest, ScansObjectsPositionsAndImagesMoveFromFrameToFrame)
{
    TempDir dir;
    const std::string file = dir.file("drive.umr").string();
    constexpr UINT32 kFrames = 12;
    ASSERT_TRUE(SampleDrive::write(file, kFrames, 800));
    const std::vector<ReadFrame> frames = readFrames(file);
    ASSERT_EQ(frames.size(), kFrames);
    const DataType scanType = static_cast<DataType>(Scan::versionToDataType(Scan::getVersion()));
    // Starts at 1 because each frame is compared with the one before it.
    for (UINT32 i = 1; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const ReadFrame& before = frames[i - 1];
        const ReadFrame& now = frames[i];
        const Scan& a = *before.first<Scan>(scanType);
        const Scan& b = *now.first<Scan>(scanType);
        // Most points move: the vehicle drives on and the targets move.
        std::size_t same = 0;
        // The scans may differ in length, so only indexes present in both are compared.
        const std::size_t n = std::min(a.getNumPoints(), b.getNumPoints());
        for (std::size_t k = 0; k < n; ++k) {
            const ScanPoint& p = a.getPointList()[k];
            const ScanPoint& q = b.getPointList()[k];
            // Points are paired by index, and a pair counts as unchanged when both coordinates
            // differ by less than 1 cm. The bool adds 0 or 1.
            same += std::fabs(p.getX() - q.getX()) < 0.01f && std::fabs(p.getY() - q.getY()) < 0.01f;
        }
        // Strictly less, so two empty scans fail too (0 < 0). With n = 301 at most 149 points may
        // stay in place.
        EXPECT_LT(same, n / 2);

        // About 0.8 m of the drive per frame, in world and in WGS84.
        const auto* s0 = before.first<VehicleStateBasic>(DataTypeVehicleStateBasic);
        const auto* s1 = now.first<VehicleStateBasic>(DataTypeVehicleStateBasic);
        const double step = std::hypot(s1->getX() - s0->getX(), s1->getY() - s0->getY());
        EXPECT_GT(step, 0.5);
        EXPECT_LT(step, 1.2);
        EXPECT_GT(s1->getVelocity(), 5.0f);
        const auto* g0 = before.first<PositionWGS84>(DataTypePositionWGS84);
        const auto* g1 = now.first<PositionWGS84>(DataTypePositionWGS84);
        // Ties the two positions together: the distance between the fixes must match the step in
        // world coordinates to 10 cm.
        EXPECT_NEAR(g1->dist(*g0), step, 0.1);
        // The course is counted counter-clockwise from north, as the GPS
        // drivers store it: the compass's bearing (its negation, clockwise)
        // is the way the fixes go.
        const auto travel = g1->getCartesianRelPos(*g0); // east, north
        // East comes first, so the angle is 0 at north and grows clockwise: 0.8 m east and 0 m
        // north give 90 degrees, which matches a stored course of -90.
        const double bearing = std::atan2(travel.getX(), travel.getY()) * 180.0 / M_PI;
        const double shown = -g1->getCourseAngleInDeg();
        // The remainder folds the difference into -180 to 180 degrees. A shown 359 against a
        // bearing of 1 gives -2 and passes, where the plain difference of 358 would fail.
        EXPECT_LT(std::fabs(std::remainder(shown - bearing, 360.0)), 10.0) << shown << " vs " << bearing;

        // The car ahead is tracked in every frame and moves.
        auto leadCar = [](const ReadFrame& f) -> const Object* {
            // Returns the first match in list order. The pointer leads into the frame's own list,
            // which stays alive as long as frames does.
            for (const Object& o : *f.first<ObjectList>(DataTypeObjectList)) {
                // Ahead and driving the same way.
                if (o.getClassification() == Object::Car && std::fabs(o.getCourseAngle()) < 0.8f &&
                    o.getCenterPoint().getX() > 5.0f) {
                    return &o;
                }
            }
            return nullptr;
        };
        const Object* lead0 = leadCar(before);
        const Object* lead1 = leadCar(now);
        ASSERT_NE(lead0, nullptr);
        ASSERT_NE(lead1, nullptr);
        // The id must carry over from frame to frame, otherwise the two positions compared next
        // could belong to different cars.
        EXPECT_EQ(lead0->getObjectId(), lead1->getObjectId());
        EXPECT_NE(lead0->getCenterPoint().getX(), lead1->getCenterPoint().getX());

        // The camera's pictures change.
        UINT8* p0 = nullptr;
        UINT8* p1 = nullptr;
        UINT16 w = 0;
        UINT16 h = 0;
        ASSERT_TRUE(before.first<Image>(DataTypeImage)->getRGBBuffer(p0, w, h));
        ASSERT_TRUE(now.first<Image>(DataTypeImage)->getRGBBuffer(p1, w, h));
        ASSERT_EQ(w, SampleDrive::kImageWidth);
        // Three bytes per pixel; one differing byte is enough. The cast comes first so that the
        // product is computed as std::size_t.
        EXPECT_NE(0, std::memcmp(p0, p1, static_cast<std::size_t>(w) * h * 3));
    }
}

TEST(SampleDriveTest, ScansSeeGroundRainReflectorsAndTargets)
{
    // This test asks the drive for frames directly, without a file, and not in rising order: 20,
    // 220, then 0 to 270.
    const SampleDrive drive(2000);
    auto flagsOf = [&](UINT32 number) {
        std::map<UINT16, std::size_t> counts;
        // Kept in a local because scan points into a message that the records hold.
        const auto records = drive.frame(number);
        const auto* scan = dynamic_cast<const Scan*>(records.at(0).message.get());
        // An ASSERT macro returns without a value and so cannot be used in a lambda that returns
        // counts.
        EXPECT_NE(scan, nullptr);
        for (const ScanPoint& point : scan->getPointList()) {
            // The key is the complete flag value, so a point with two flags set is counted under
            // their combination and under neither flag alone.
            ++counts[point.getFlags()];
        }
        return counts;
    };
    // Ground points lie on the ground, in vehicle coordinates.
    {
        const auto records = drive.frame(20);
        const auto* scan = dynamic_cast<const Scan*>(records.at(0).message.get());
        ASSERT_NE(scan, nullptr);
        EXPECT_TRUE(scan->isVehicleCoordinates());
        for (const ScanPoint& point : scan->getPointList()) {
            if (point.isGround()) {
                // ASSERT ends the test at the first bad point instead of reporting a failure for
                // each one.
                ASSERT_NEAR(point.getZ(), 0.0f, 0.05f);
            } else {
                ASSERT_GE(point.getZ(), -0.05f);
            }
        }
    }
    const auto dry = flagsOf(20);
    // The count test turns a missing key into 0; at() alone would throw instead of failing the
    // expectation.
    EXPECT_GT(dry.count(ScanPoint::FlagGround) ? dry.at(ScanPoint::FlagGround) : 0, 100u);
    EXPECT_GT(dry.count(ScanPoint::FlagReflector) ? dry.at(ScanPoint::FlagReflector) : 0, 0u);
    EXPECT_GT(dry.count(0) ? dry.at(0) : 0, 200u); // walls and targets
    EXPECT_EQ(dry.count(ScanPoint::FlagRain), 0u);
    // It rains in the middle of the drive.
    const auto wet = flagsOf(220);
    EXPECT_GT(wet.count(ScanPoint::FlagRain) ? wet.at(ScanPoint::FlagRain) : 0, 20u);

    // Targets near and ahead: the car in front, pedestrians on the way.
    std::set<int> classes;
    // Samples ten frames, 0 to 270. A class has to turn up in only one of them, and the object
    // list is found by its type, not by its place among the records.
    for (UINT32 number = 0; number < 300; number += 30) {
        const auto records = drive.frame(number);
        for (const auto& record : records) {
            if (const auto* objects = dynamic_cast<const ObjectList*>(record.message.get())) {
                for (const Object& o : *objects) {
                    classes.insert(static_cast<int>(o.getClassification()));
                }
            }
        }
    }
    EXPECT_TRUE(classes.count(Object::Car));
    EXPECT_TRUE(classes.count(Object::Pedestrian));
}

TEST(SampleDriveTest, ScansOnlyRecordingKeepsItsFixedScans)
{
    TempDir dir;
    const std::string file = dir.file("scans.umr").string();
    ASSERT_TRUE(SampleRecording::write(file, 5, 300));
    const std::vector<ReadFrame> frames = readFrames(file);
    ASSERT_EQ(frames.size(), 5u);
    for (const ReadFrame& f : frames) {
        // This counts types, not messages. A second scan would have opened a new frame, so
        // together with the check below each frame is exactly one scan.
        EXPECT_EQ(f.messages.size(), 1u);
        const auto* scan = f.first<Scan>(static_cast<DataType>(Scan::versionToDataType(Scan::getVersion())));
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(scan->getNumPoints(), 300u);
    }
}

} // namespace

// The program itself: --help and -h print the usage and write nothing; an
// unknown option is no file name.
TEST(SampleDriveTest, ProgramHelpAndUnknownOptionsWriteNoFile)
{
    TempDir dir;
    // Help is honoured wherever it stands: alone, after another option or after a file name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--scans-only", "--help"}, {"out.umr", "-h"}}) {
        const ProgramResult r = runProgram(kSampleProgramPath, args, dir.path());
        EXPECT_EQ(r.status, 0) << args.front();
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // output begins with the usage text.
        EXPECT_EQ(r.out.rfind("Usage: make-sample-recording", 0), 0u) << r.out;
    }
    const ProgramResult bad = runProgram(kSampleProgramPath, {"--frames", "3"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("unknown option --frames"), std::string::npos) << bad.err;
    // These are the arguments that could have been mistaken for an output name. All runs share one
    // directory, so a single pass at the end covers them.
    for (const char* name : {"--help", "-h", "out.umr", "--frames"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    }
}

#endif
