// Compiled into both test programs: the registry differs in the converter
// build (RANGORAM_CONVERTER_BUILD), whose RFID rows carry later identifiers.
#include "research/recording/SerializableFactory.hpp"

#include "research/messages/ApplicationOutputText.hpp"
#include "research/measurements/BitInputSignal.hpp"
#include "research/measurements/BitOutputSignal.hpp"
#include "research/measurements/CANMessage.hpp"
#include "research/measurements/DeviceInfo.hpp"
#include "research/data/EvalCaseResults.hpp"
#include "research/data/EvalCases.hpp"
#include "research/data/Fields.hpp"
#include "research/config/FileConfigValues.hpp"
#include "research/recording/FrameIndex.hpp"
#include "research/data/Image.hpp"
#include "research/measurements/InertialMeasurement.hpp"
#include "research/measurements/InventoryResponseExtended.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/geometry/Lane.hpp"
#include "research/geometry/LaneBoundary.hpp"
#include "research/geometry/Line.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/messages/Notification.hpp"
#include "research/data/Object3D.hpp"
#include "research/data/ObjectList.hpp"
#include "research/geometry/Parabola.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/measurements/RFIDTagData.hpp"
#include "research/measurements/RapidgoInventory.hpp"
#include "research/data/Scan.hpp"
#include "research/data/Segment.hpp"
#include "research/data/SensorNoiseMap.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/SerializableVector.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/data/TrackedObject3D.hpp"
#include "research/measurements/Trajectory.hpp"
#include "research/measurements/Trigger.hpp"
#include "research/messages/UmrBlobMessage.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/measurements/WiFiScan.hpp"
#include "research/data/ZEL3Scan.hpp"
#include "research/gridmap/FreeSpaceMap.hpp"
#include "research/gridmap/GroundMap.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"
#include "research/gridmap/OnlineMap3D.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::TraceCapture;

namespace {

using DeviceInfoList = SerializableVector<DeviceInfo, DataTypeSystemState2>;

// Pairs one identifier with the class it must produce. A class that answers to several identifiers
// takes several rows: SegmentList has three, one each for 0x2213, 0x2210 and 0x2212. The tests
// search or collect the rows, so their order has no effect.
struct Row
{
    UINT16 type;
    std::type_index cls;
};

// The registry as it is built: every identifier with the class behind it.
std::vector<Row> registeredRows()
{
    std::vector<Row> rows;
    // Captures the vector by reference and turns one class with its list of identifiers into one
    // row per identifier. An identifier typed twice is still appended twice;
    // RegistryHoldsExactlyTheTable is the test that notices it.
    auto add = [&rows](std::type_index cls, std::initializer_list<UINT16> types) {
        for (UINT16 t : types) {
            rows.push_back({t, cls});
        }
    };
    add(typeid(Scan), {0x2209, 0x2200, 0x2203, 0x2204, 0x2205, 0x2207, 0x2208});
    add(typeid(SegmentList), {0x2213, 0x2210, 0x2212});
    // 0x2221 is left out on purpose: the factory refuses it with an Error line and gives null,
    // which RefusedIdentifiersTraceAndGiveNull checks. The same holds for 0x2800 beside
    // VehicleStateBasic and 0x2600 beside PositionWGS84. A row for one of them here would fail the
    // null check in the first test.
    add(typeid(ObjectList), {0x2227, 0x2220, 0x2222, 0x2223, 0x2224, 0x2225, 0x2226});
    add(typeid(gridmap::OnlineMap3D), {0x2234});
    add(typeid(gridmap::OccupancyGridMap), {0x2231, 0x2230});
    add(typeid(gridmap::GroundMap), {0x2232});
    add(typeid(gridmap::FreeSpaceMap), {0x2233});
    add(typeid(Object3DList), {0x2320});
    add(typeid(TrackedObject3DList), {0x2340});
    add(typeid(VehicleStateBasic), {0x2809, 0x2801, 0x2803, 0x2804, 0x2806, 0x2807, 0x2808});
    add(typeid(SystemState), {0x6300});
    add(typeid(DeviceInfoList), {0x6303, 0x6301, 0x6302});
    add(typeid(LogMsg), {0x6400, 0x6410, 0x6420, 0x6430});
    add(typeid(ApplicationOutputText), {0x6A00});
    add(typeid(ZEL3Scan), {0x2202});
    add(typeid(LabeledObjectList), {0x6501, 0x6500});
    add(typeid(LogBox2D), {0x6805, 0x6800});
    add(typeid(LogPolygon2D), {0x6807, 0x6802});
    add(typeid(LogPolygon3D), {0x6808, 0x6803});
    add(typeid(LogPoint2D), {0x6806, 0x6801});
    add(typeid(LogPoint3D), {0x6809});
    add(typeid(LogBox2DList), {0x6815, 0x6810});
    add(typeid(LogPoint2DList), {0x6816, 0x6811});
    add(typeid(LogPoint3DList), {0x6819});
    add(typeid(LogPolygon2DList), {0x6817, 0x6812});
    add(typeid(LogPolygon3DList), {0x6818, 0x6813});
    add(typeid(LogEllipse2D), {0x6804});
    add(typeid(LogEllipse2DList), {0x6814});
    add(typeid(CANMessage), {0x1002, 0x1000});
    add(typeid(PositionWGS84), {0x2604, 0x2601, 0x2602, 0x2603});
    add(typeid(Image), {0x2403, 0x2401, 0x2400, 0x2402});
    add(typeid(Notification), {0x2030});
    add(typeid(FrameIndex), {0x6130});
    add(typeid(MeasurementList), {0x2822, 0x2820, 0x2821});
    add(typeid(Lane), {0x6900});
    add(typeid(LaneBoundary), {0x6910});
    add(typeid(Line), {0x6920});
    add(typeid(Parabola), {0x6930});
    add(typeid(SensorNoiseMap), {0x2251});
    add(typeid(SerializableFactoryInfo), {0x6220});
    add(typeid(FileConfigValues), {0x6201, 0x6200});
    add(typeid(InertialMeasurement), {0x3000});
    add(typeid(InertialMeasurementList), {0x3010});
#ifdef RANGORAM_CONVERTER_BUILD
    // The converter build has one more identifier for each of these two classes. In the other
    // build 0x3201 and 0x3221 have no class, so they turn up there in the list of identifiers that
    // become blobs. Moving an identifier between builds means changing this table, that list and
    // the expected totals together.
    add(typeid(RapidgoInventory), {0x3201, 0x3200});
    add(typeid(InventoryResponseExtended), {0x3221, 0x3220});
#else
    add(typeid(RapidgoInventory), {0x3200});
    add(typeid(InventoryResponseExtended), {0x3220});
#endif
    add(typeid(RFIDTagData), {0x3210});
    add(typeid(Trajectory), {0x2330});
    add(typeid(Trigger), {0x7000});
    add(typeid(EvalCaseResults), {0x7010});
    add(typeid(EvalCases), {0x7030});
    add(typeid(Fields), {0x7020});
    add(typeid(SensorStateInfo), {0x7040});
    add(typeid(PointXYZCloud), {0x2300});
    add(typeid(BitInputSignalList), {0x4000});
    add(typeid(BitOutputSignalList), {0x4010});
#ifdef RANGORAM_CONVERTER_BUILD
    // Together with 0x3201 and 0x3221 this is the third row that only the converter build has,
    // which accounts for the difference between the totals 104 and 101 checked below.
    add(typeid(WiFiScan), {0x8000});
#endif
    return rows;
}

// 2020-01-01 00:00 UTC and 80 ms later.
void setScanTimes(Scan& scan)
{
    // A ptime made from a date alone lies at midnight. Fixed times rather than the current clock
    // keep the bytes of a scan the same from run to run.
    const ptime start(boost::gregorian::date(2020, 1, 1));
    scan.setStartTimestamp(start);
    scan.setEndTimestamp(start + boost::posix_time::milliseconds(80));
}

// The least a default object needs before it can be written.
void prepareForWriting(Serializable& message)
{
    const ptime start(boost::gregorian::date(2020, 1, 1));
    // The dynamic type picks the branch, so the caller can pass whatever the factory made. An
    // object of a class other than these three passes through unchanged and has to be writable as
    // constructed; if a new class is not, it needs its own branch here, or the round-trip test
    // reports it as not written.
    if (auto* scan = dynamic_cast<Scan*>(&message)) {
        setScanTimes(*scan);
        ScannerInfoVector infos(1);
        infos[0].setDeviceID(2);
        scan->setScannerInfos(infos);
    } else if (auto* cloud = dynamic_cast<PointXYZCloud*>(&message)) {
        cloud->getAttributes().setStartTimestamp(DeviceSpecificTime(time_duration(), start));
        cloud->getAttributes().setEndTimestamp(
            DeviceSpecificTime(time_duration(), start + boost::posix_time::milliseconds(80)));
    } else if (auto* image = dynamic_cast<Image*>(&message)) {
        const std::vector<UINT8> jpeg = fromHex("FF D8 FF D9");
        image->setJPEG(jpeg.data(), static_cast<UINT32>(jpeg.size()), 4, 4,
                       DeviceSpecificTime(time_duration(), start));
    }
}

// Returns the body alone, without a message header, as the blob test shows by comparing the result
// with the bytes it fed in. The stream state is not checked here, so a write that fails midway
// shows up only as a string that is too short or empty.
std::string bytesOf(const Serializable& message)
{
    std::ostringstream os;
    message.write(os);
    return os.str();
}

// The bytes of a body without the host time of writing that some bodies
// carry (the label list's NTP64 behind its device time): two writes of the
// same object agree in every other byte.
std::string bytesWithoutHostTime(const Serializable& message)
{
    std::string bytes = bytesOf(message);
    // The range runs from byte 4 up to but not including byte 12, so eight bytes are zeroed and
    // the length stays the same. The size test keeps the fill inside the string; a shorter body is
    // returned as it is. Messages that report another data type are compared in full.
    if (message.getDataType() == DataTypeLabeledObject && bytes.size() >= 12) {
        std::fill(bytes.begin() + 4, bytes.begin() + 12, '\0');
    }
    return bytes;
}

// GoogleTest builds a new fixture object for each test, so each test has a factory of its own and
// no state passes between them. The factory is const, which limits the tests to its const members:
// creating, copying and listing.
class SerializableFactoryTest : public ::testing::Test
{
protected:
    const SerializableFactory factory;
};

TEST_F(SerializableFactoryTest, EveryIdentifierGivesItsClass)
{
    TraceCapture trace;
    for (const Row& row : registeredRows()) {
        // The factory hands out a raw pointer that the caller owns, hence the unique_ptr at once.
        // The null check below must stop the test before the typeid line, because typeid on a
        // dereferenced null pointer of a polymorphic type throws std::bad_typeid.
        std::unique_ptr<Serializable> object(factory.getNewObject(static_cast<DataType>(row.type)));
        ASSERT_NE(object, nullptr) << hex(row.type, 4, true);
        // Since Serializable has virtual functions, typeid looks at the object itself and gives
        // the most derived class. A dynamic_cast would also accept a subclass of the expected
        // class; comparing type_index values does not.
        EXPECT_EQ(std::type_index(typeid(*object)), row.cls) << hex(row.type, 4, true);
    }
    EXPECT_EQ(trace.text(), "");
}

// A default object of every class, written, read back into a new object of
// the factory under its own data type, copied, and written again: the bytes
// agree each time.
TEST_F(SerializableFactoryTest, DefaultObjectsSurviveWriteReadAndCopy)
{
    std::set<std::type_index> done;
    for (const Row& row : registeredRows()) {
        std::unique_ptr<Serializable> original(factory.getNewObject(static_cast<DataType>(row.type)));
        ASSERT_NE(original, nullptr);
        const UINT16 type = static_cast<UINT16>(original->getDataType());
        // The order of the two conditions matters. If a Scan made under 0x2200 reports 0x2209, the
        // first condition is true and the insert is not evaluated, so the class stays open until
        // its 0x2209 row comes. With the conditions swapped, the first row would use up the class
        // and its own identifier would then be skipped.
        if (type != row.type || !done.insert(row.cls).second) {
            continue; // each class once, under the identifier it writes
        }
        prepareForWriting(*original);
        const std::string body = bytesOf(*original);
        // A body must exist and be exactly as long as getSerializedSize says, since that length
        // goes into the header for the read below. A class that fails here is reported and
        // skipped, so the remaining classes are still tested.
        if (body.empty() || body.size() != original->getSerializedSize()) {
            ADD_FAILURE() << "default object not written: " << hex(type, 4, true);
            continue;
        }
        // This is a second write of the same object, with the host time masked. The unmasked body
        // from the first write is kept for reading, because the reader should see the bytes as
        // they were really written.
        const std::string expected = bytesWithoutHostTime(*original);
        const auto sameBytes = [&](const Serializable& m) { return bytesWithoutHostTime(m) == expected; };

        std::unique_ptr<Serializable> readBack(factory.getNewObject(static_cast<DataType>(type)));
        std::istringstream is(body);
        readBack->read(is, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, type));
        // Only fail is tested. A read that takes the body to its last byte may also set the
        // end-of-file flag, which is no error here.
        EXPECT_FALSE(is.fail()) << hex(type, 4, true);
        EXPECT_TRUE(sameBytes(*readBack)) << hex(type, 4, true);

        // The copy is made from the object that was read, not from the original, so its bytes
        // depend on both reading and copying having kept the content.
        std::unique_ptr<Serializable> copy(factory.copyObject(*readBack));
        if (copy == nullptr) {
            ADD_FAILURE() << "no copy: " << hex(type, 4, true);
            continue;
        }
        // Both pointers are owned by a unique_ptr, so a factory that returned the same object
        // would have it deleted twice. The check also makes sure that the byte comparison below
        // does not compare an object with itself.
        EXPECT_NE(copy.get(), readBack.get());
        EXPECT_EQ(std::type_index(typeid(*copy)), row.cls) << hex(type, 4, true);
        EXPECT_TRUE(sameBytes(*copy)) << hex(type, 4, true);
    }
    // Every class of the table has a default object that writes its own type.
    std::set<std::type_index> classes;
    for (const Row& row : registeredRows()) {
        classes.insert(row.cls);
    }
    // Comparing the sets catches a class for which no row matched the identifier its default
    // object reports; the loop above would have skipped it silently. Classes that failed inside
    // the loop are already in done, because they are inserted before the checks, so they are not
    // reported twice.
    EXPECT_EQ(done, classes);
}

TEST_F(SerializableFactoryTest, RegistryHoldsExactlyTheTable)
{
    // Zero has no row in the table but is listed by the factory under the name DataTypeUndefined,
    // as the key of the blob class. Starting with it makes the set equal to the factory's listing,
    // and a row that used 0 by mistake would be reported as repeated.
    std::set<UINT16> expected{0};
    for (const Row& row : registeredRows()) {
        EXPECT_TRUE(expected.insert(row.type).second) << "row repeated: " << hex(row.type, 4, true);
    }
    const SerializableFactoryInfo info = factory.getFactoryInfo();
    std::set<UINT16> listed;
    for (const auto& [type, name] : info.getNames()) {
        listed.insert(type);
        EXPECT_EQ(name, dataTypeToString(static_cast<DataType>(type)));
    }
    // Equality works in both directions: it fails for a registered type that the table lacks and
    // for a row that the factory does not know. The first test alone would miss an additional
    // registration.
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(info.getNames().at(0), "DataTypeUndefined");
#ifdef RANGORAM_CONVERTER_BUILD
    // The table has 103 rows in this build, and identifier 0 makes 104. In the other build it has
    // 100 rows, which gives 101. A new registration has to raise the number in both branches, or
    // in just one if it belongs to a single build.
    EXPECT_EQ(listed.size(), 104u);
#else
    EXPECT_EQ(listed.size(), 101u);
#endif
}

TEST_F(SerializableFactoryTest, UnregisteredIdentifiersBecomeBlobsWithoutTrace)
{
    TraceCapture trace;
    // Named but without a class, and unnamed.
    const UINT16 types[] = {0x0000, 0x1001, 0x1010, 0x2010, 0x2020, 0x2201, 0x2206, 0x2250, 0x2805,
                            0x2810, 0x6120, 0x7011, 0x1234, 0xFFFF,
#ifndef RANGORAM_CONVERTER_BUILD
                            0x3201, 0x3221, 0x8000
#endif
    };
    for (UINT16 type : types) {
        std::unique_ptr<Serializable> object(factory.getNewObject(static_cast<DataType>(type)));
        // A dynamic_cast of a null pointer gives null, so this one check fails both for a missing
        // object and for an object of another class.
        EXPECT_NE(dynamic_cast<UmrBlobMessage*>(object.get()), nullptr) << hex(type, 4, true);
    }
    EXPECT_EQ(trace.text(), "");
}

TEST_F(SerializableFactoryTest, BlobsCopyByteForByte)
{
    // The body contains a zero byte and values from 0x80 up, which would suffer first if it were
    // handled as a terminated string or through signed characters. The stream below is built from
    // an iterator pair, so the leading zero does not cut it short.
    const std::vector<UINT8> body = fromHex("00 01 7F 80 FE FF AF FE C0 C2");
    std::unique_ptr<Serializable> blob(factory.getNewObject(static_cast<DataType>(0x1234)));
    std::istringstream is(std::string(body.begin(), body.end()));
    const UmboDataHeader header(17, static_cast<UINT32>(body.size()), 5, 0x1234);
    blob->read(is, header);
    ASSERT_FALSE(is.fail());

    std::unique_ptr<Serializable> copy(factory.copyObject(*blob));
    auto* copied = dynamic_cast<UmrBlobMessage*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, blob.get());
    EXPECT_EQ(copied->getDataType(), 0x1234);
    // The blob keeps the header it was read with, and the copy must carry it along: 5 is the
    // device ID given as the third header argument and 0x1234 the type given as the fourth.
    // Without the header, the copy would no longer know which type it stands for.
    EXPECT_EQ(copied->getHeader().getDeviceID(), 5);
    EXPECT_EQ(copied->getHeader().getSizeOfThisMsg(), body.size());
    EXPECT_EQ(copied->getBody(), body);
    EXPECT_EQ(bytesOf(*copied), std::string(body.begin(), body.end()));
}

TEST_F(SerializableFactoryTest, CopiesKeepContent)
{
    VehicleStateBasic state(3, 42);
    state.setY(-7.0);
    std::unique_ptr<Serializable> copy(factory.copyObject(state));
    auto* copied = dynamic_cast<VehicleStateBasic*>(copy.get());
    ASSERT_NE(copied, nullptr);
    // The value -7.0 has an exact binary form, so plain equality is right here even if it is
    // stored with less precision.
    EXPECT_EQ(copied->getY(), -7.0);
    EXPECT_EQ(copied->getCorrespondingScanNumber(), 42u);
    EXPECT_EQ(bytesOf(*copied), bytesOf(state));

    Scan scan;
    setScanTimes(scan);
    scan.setScanNumber(77);
    scan.addNewPoint().setCartesian(1.0f, 2.0f, 0.5f, true);
    scan.addNewPoint().setCartesian(-3.0f, 4.0f, 0.0f, true);
    // Resetting deletes the vehicle state that copy held until now, so the pointer named copied
    // dangles from here on and must not be used again.
    copy.reset(factory.copyObject(scan));
    ASSERT_NE(dynamic_cast<Scan*>(copy.get()), nullptr);
    EXPECT_EQ(bytesOf(*copy), bytesOf(scan));
    EXPECT_EQ(static_cast<Scan&>(*copy).size(), 2u);

    ApplicationOutputText text("started");
    copy.reset(factory.copyObject(text));
    ASSERT_NE(dynamic_cast<ApplicationOutputText*>(copy.get()), nullptr);
    EXPECT_EQ(static_cast<ApplicationOutputText&>(*copy).getText(), "started");

    LogMsg warning("look out", TLWarning);
    copy.reset(factory.copyObject(warning));
    ASSERT_NE(dynamic_cast<LogMsg*>(copy.get()), nullptr);
    // The identifier of a log message follows from its level, so this line proves that the level
    // was copied. A copy made under one fixed identifier could keep the text and still lose the
    // warning.
    EXPECT_EQ(copy->getDataType(), DataTypeLogWarning);
    EXPECT_EQ(static_cast<LogMsg&>(*copy).getMsg(), "look out");
}

// Messages that write an obsolete form report its identifier; the copy path
// still finds their class.
TEST_F(SerializableFactoryTest, CopiesObjectsWritingObsoleteForms)
{
    // The versions are static and thus shared by the whole test program, so they are saved first
    // and put back before the first check. No check that can return early may be placed between
    // setting and restoring them, or later tests would write old forms.
    const UINT32 scanVersion = Scan::getVersion();
    const UINT32 objectVersion = ObjectList::internal_getSerializationVersion();
    Scan::setVersion(4);
    ObjectList::internal_setSerializationVersion(2);
    const Scan scan;
    const ObjectList objects;
    // The identifiers are taken while the old versions are in force, because getDataType answers
    // by the current version and not by the one at construction. Version 4 gives 0x2205 for the
    // scan and version 2 gives 0x2222 for the object list.
    const UINT16 scanType = static_cast<UINT16>(scan.getDataType());
    const UINT16 objectType = static_cast<UINT16>(objects.getDataType());
    std::unique_ptr<Serializable> scanCopy(factory.copyObject(scan));
    std::unique_ptr<Serializable> objectCopy(factory.copyObject(objects));
    Scan::setVersion(scanVersion);
    ObjectList::internal_setSerializationVersion(objectVersion);

    EXPECT_EQ(scanType, 0x2205);
    EXPECT_EQ(objectType, 0x2222);
    EXPECT_NE(dynamic_cast<Scan*>(scanCopy.get()), nullptr);
    EXPECT_NE(dynamic_cast<ObjectList*>(objectCopy.get()), nullptr);
}

TEST_F(SerializableFactoryTest, RefusedIdentifiersTraceAndGiveNull)
{
    struct Case
    {
        UINT16 type;
        std::string line;
    };
    const Case cases[] = {
        {0x2800, "Warning\tIgnoring obsolete VehicleStateBasic type 0x00002800.\n"},
        {0x2221, "Error\tIt is not implemented to read a DataTypeObjectListZEL3 in UmboAPI because you will need "
                 "an UmboZEL::ZEL3RawObjectList object, which is declared in umbointern..\n"},
        // Chosen by a file or a peer: refused on the reading thread, not thrown.
        {0x2600, "Error\tThis UMR data file contained old PositionWGS84 data types (with degree values) which are "
                 "not supported anymore. Please generate that UMR file again with a new version of UmboAPI.\n"},
    };
    for (const Case& c : cases) {
        {
            // The inner block ends this capture before the second one begins. Each trace is
            // compared as a whole with a single expected line, so a refusal that wrote two lines,
            // or none, would fail as well.
            TraceCapture trace;
            Serializable* object = nullptr;
            EXPECT_NO_THROW(object = factory.getNewObject(static_cast<DataType>(c.type)));
            EXPECT_EQ(object, nullptr) << c.type;
            EXPECT_EQ(trace.text(), c.line);
        }
        // A message that reports the identifier is refused in the same way.
        UmrBlobMessage message;
        // An empty read with a body size of 0 is enough to give the blob an arbitrary identifier,
        // since it reports the type in its header. This is done before the capture starts, so that
        // only the copy can contribute to the trace.
        std::istringstream none("");
        message.read(none, UmboDataHeader(0, 0, 0, c.type));
        TraceCapture trace;
        Serializable* copy = nullptr;
        EXPECT_NO_THROW(copy = factory.copyObject(message));
        EXPECT_EQ(copy, nullptr) << c.type;
        EXPECT_EQ(trace.text(), c.line);
    }
}

// An object whose class is not the one registered under its data type cannot
// be copied; the copy is skipped with an Error line, nothing is thrown.
TEST_F(SerializableFactoryTest, MismatchedClassIsSkippedWithError)
{
    UmrBlobMessage impostor;
    std::istringstream none("");
    // The blob now reports 0x2809, the identifier of VehicleStateBasic, while still being a
    // UmrBlobMessage. The factory therefore finds an entry for the type but must notice that the
    // object is not of that entry's class before it copies.
    impostor.read(none, UmboDataHeader(0, 0, 0, DataTypeVehicleStateBasic));
    {
        TraceCapture trace;
        Serializable* copy = nullptr;
        EXPECT_NO_THROW(copy = factory.copyObject(impostor));
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(trace.text(), "Error\tCannot copy a message of data type 0x2809 (DataTypeVehicleStateBasic): its "
                                "object is not of the class registered for that data type; the message is "
                                "skipped.\n");
    }
    // A log message of level Off has identifier 0, the blob's key.
    const LogMsg off("quiet", TLOff);
    TraceCapture trace;
    Serializable* copy = nullptr;
    EXPECT_NO_THROW(copy = factory.copyObject(off));
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(trace.contains("Error\tCannot copy a message of data type 0x0000 (DataTypeUndefined)")) << trace.text();
}

// Test-only tables built on top of the full one.
class NoCopyMessage : public Serializable
{
public:
    NoCopyMessage() = default;
    NoCopyMessage(const NoCopyMessage&) = delete;
    NoCopyMessage& operator=(const NoCopyMessage&) = delete;
    std::istream& read(std::istream& is, const UmboDataHeader&) override { return is; }
    std::ostream& write(std::ostream& os) const override { return os; }
    UINT32 getSerializedSize() const override { return 0; }
    DataType getDataType() const override { return DataTypeEvalCaseResult; }
};

// The base constructor has already filled the full table when this constructor's body runs, so the
// one extra registration meets real entries. Duplicate and Unnamed make it throw; WithoutCopy adds
// a valid entry and leaves a usable factory.
class ExtendedFactory : public SerializableFactory
{
public:
    enum Extra { Duplicate, Unnamed, WithoutCopy };
    explicit ExtendedFactory(Extra extra)
    {
        switch (extra) {
        case Duplicate:
            // Of the two identifiers, 0x7011 is new and 0x7000 already belongs to Trigger. The
            // expected message names 0x7000, so the check has to cover each identifier in the list
            // and not just the first.
            registerType<Trigger>(static_cast<DataType>(0x7011), DataTypeTrigger);
            break;
        case Unnamed:
            registerType<Trigger>(static_cast<DataType>(0x1234));
            break;
        case WithoutCopy:
            registerType<NoCopyMessage>(DataTypeEvalCaseResult);
            break;
        }
    }
};

TEST(SerializableFactoryTableTest, FaultyTablesThrowFromTheConstructor)
{
    struct Case
    {
        ExtendedFactory::Extra extra;
        std::string text;
    };
    const Case cases[] = {
        {ExtendedFactory::Duplicate,
         "Oops, the data type 0x7000 already exists in the map of registered data types and was asked to be "
         "written a second time. Did you accidentally type it twice in SerializableFactory?"},
        {ExtendedFactory::Unnamed,
         "Oops, the data type 0x1234 is not mentioned in the function vard::research::dataTypeToString in Types "
         "for enum-to-string conversion - please fix this!"},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        try {
            ExtendedFactory factory(c.extra);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // The text is searched for with a colon and a blank in front because the message
            // starts with the source position, which the next check looks for. The line number is
            // left out of the comparison, so edits to the factory source do not break the test.
            EXPECT_NE(what.find(": " + c.text), std::string::npos) << what;
            EXPECT_NE(what.find("SerializableFactory.cpp:"), std::string::npos) << what;
        }
        EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
        EXPECT_TRUE(trace.contains(c.text)) << trace.text();
    }
}

TEST(SerializableFactoryTableTest, ClassWithoutCopyIsCreatedButNotCopied)
{
    const ExtendedFactory factory(ExtendedFactory::WithoutCopy);
    std::unique_ptr<Serializable> object(factory.getNewObject(DataTypeEvalCaseResult));
    ASSERT_NE(dynamic_cast<NoCopyMessage*>(object.get()), nullptr);
    TraceCapture trace;
    Serializable* copy = nullptr;
    EXPECT_NO_THROW(copy = factory.copyObject(*object));
    EXPECT_EQ(copy, nullptr);
    // The wording differs from that for a mismatched class: here object and entry agree, and just
    // the copy function is missing. The capture starts after creation, so the line comes from the
    // copy alone.
    EXPECT_EQ(trace.text(), "Error\tCannot copy a message of data type 0x7011 (DataTypeEvalCaseResult): its class "
                            "has no copy function; the message is skipped.\n");
}

// Device threads copy live messages while another thread creates objects for
// a recording, all through one factory.
TEST(SerializableFactoryThreadTest, FourThreadsShareOneFactory)
{
    const SerializableFactory factory;
    Scan scan;
    setScanTimes(scan);
    for (int i = 0; i < 100; ++i) {
        scan.addNewPoint().setCartesian(static_cast<float>(i), 1.0f, 0.0f, true);
    }
    // The reference bytes are taken once, before any thread starts. The threads only read this
    // string and compare their own copies with it.
    const std::string scanBytes = bytesOf(scan);
    const LogMsg note("note", TLNote);
    UmrBlobMessage blob;
    std::istringstream is("\x01\x02\x03");
    blob.read(is, UmboDataHeader(0, 3, 0, 0x1234));

    // The threads count failures instead of using test macros, and the main thread checks the sum
    // after joining. The counter is atomic because four threads may raise it at once.
    std::atomic<int> failures{0};
    auto work = [&](int seed) {
        for (int i = 0; i < 50; ++i) {
            std::unique_ptr<Serializable> a(factory.copyObject(scan));
            std::unique_ptr<Serializable> b(factory.copyObject(note));
            std::unique_ptr<Serializable> c(factory.copyObject(blob));
            // Odd seeds create 0x2227 and even ones 0x6A00, so two threads each ask for a
            // different class while all four are copying. Over 50 rounds and 4 threads this makes
            // 200 new objects and 600 copies.
            std::unique_ptr<Serializable> d(factory.getNewObject(static_cast<DataType>(seed % 2 ? 0x2227 : 0x6A00)));
            if (a == nullptr || bytesOf(*a) != scanBytes || b == nullptr || b->getDataType() != DataTypeLogNote ||
                c == nullptr || bytesOf(*c) != "\x01\x02\x03" || d == nullptr) {
                ++failures;
            }
        }
        // 101 is the smaller of the two totals, so the same bound holds in the converter build
        // with its 104 entries.
        if (factory.getFactoryInfo().getNames().size() < 101) {
            ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(work, t);
    }
    // The threads use the factory and the messages through references to locals of this test, so
    // they must end before those go out of scope. Destroying a thread that is still joinable would
    // also end the program through std::terminate.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// Whatever a body holds, a message read from a stream takes no byte past the
// body its header announces: on a connection the bytes after it are the next
// message. Each registered type reads its own bytes, cuts of them (the stream
// going on with the rest), and bodies whose counts ask for more.
TEST_F(SerializableFactoryTest, StreamReadsStayInsideTheAnnouncedBody)
{
    TraceCapture trace(TLOff);
    // With 200 more bytes behind the body, a read that goes too far succeeds and shows in the
    // stream position. Without them it would merely hit the end of the stream and look like an
    // ordinary failure.
    const std::string tail(200, '\x7F');
    std::size_t typesRead = 0;
    const SerializableFactoryInfo info = factory.getFactoryInfo();
    for (const auto& entry : info.getNames()) {
        const UINT16 type = entry.first;
        std::unique_ptr<Serializable> prototype(factory.getNewObject(static_cast<DataType>(type)));
        if (!prototype) {
            continue; // identifiers the factory refuses
        }
        std::string own;
        try {
            std::ostringstream os;
            prototype->write(os);
            own = os.str();
        } catch (const std::exception&) {
            own.clear(); // a type that cannot write its empty form
        }
        struct Body
        {
            std::string bytes;
            std::size_t announced;
        };
        std::vector<Body> bodies;
        // Obsolete identifiers read other forms than the one written.
        const bool ownForm = prototype->getDataType() == type;
        if (!own.empty()) {
            bodies.push_back({own, own.size()});
        }
        // The stream keeps all the bytes and just the announced size is cut. For a body of 10
        // bytes the sizes are 0, 1, 2 and 5; the comparison below drops cuts that are not shorter
        // than the body, so an empty body gives none.
        for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(2), own.size() / 2}) {
            if (cut < own.size()) {
                bodies.push_back({own, cut});
            }
        }
        bodies.push_back({std::string(2, '\x08'), 2});
        // Counts read from these bytes are as large as they can be, while 6 bytes are announced.
        // In the next body a two-byte count reads as 257 and a four-byte one as 16843009, far more
        // than 24 bytes can hold.
        bodies.push_back({std::string(160, '\xFF'), 6});
        bodies.push_back({std::string(160, '\x01'), 24});
        for (const Body& b : bodies) {
            SCOPED_TRACE(hex(type, 4, true) + " announcing " + std::to_string(b.announced) + " of " +
                         std::to_string(b.bytes.size()) + " bytes");
            std::istringstream is(b.bytes + tail);
            std::unique_ptr<Serializable> message(factory.getNewObject(static_cast<DataType>(type)));
            ASSERT_NE(message, nullptr);
            bool failed = false;
            try {
                message->read(is, UmboDataHeader(0, static_cast<UINT32>(b.announced), 0, type));
                failed = is.fail();
            } catch (const std::exception&) {
                failed = true;
            }
            // tellg gives -1 on a failed stream, which would turn into a huge number as size_t.
            // Clearing the flags first makes the position usable, so the limit is checked for
            // refused bodies too.
            is.clear();
            const auto consumed = static_cast<std::size_t>(std::streamoff(is.tellg()));
            EXPECT_LE(consumed, b.announced);
            // An evaluation-case list of another version than its own gives
            // up only its version word.
            const bool otherEvalCasesVersion = type == DataTypeEvalCases && own.size() >= 2 && b.announced >= 2 &&
                                               b.bytes.compare(0, 2, own, 0, 2) != 0;
            if (!failed) {
                // A successful read must end exactly at the announced size. For an evaluation-case
                // list whose first two bytes differ from its own version, such as the 160 bytes of
                // 0x01 with 24 announced, the expected position is 2 instead.
                EXPECT_EQ(consumed, otherEvalCasesVersion ? std::size_t(2) : b.announced);
            }
            // Success is demanded only for the complete body under the identifier the object
            // itself reports. Under an obsolete identifier the same bytes are in another form, so
            // refusing them is allowed.
            if (ownForm && b.announced == own.size() && b.bytes == own) {
                EXPECT_FALSE(failed) << "its own body";
            }
        }
        ++typesRead;
    }
    EXPECT_GT(typesRead, 60u);
}

} // namespace
