/*
 * Fixes the bytes of a measurement list in its three forms and the behaviour of the list around
 * them. Form 0x2822 has a device id, names and typed values, 0x2821 drops the id, and 0x2820 also
 * drops the names and the type bytes and holds floats. Writing to a stream follows the global
 * g_ML_SERIALIZATION_DEFAULT, while writing through a pointer takes the form as an argument, so
 * the tests compare both against the same golden bytes. The remaining tests cover damaged bodies,
 * reuse of a filled list, lists that cannot be written, equality, lookups and texts. A test that
 * changes the global form has to use the fixture, which puts it back.
 */
#include "research/measurements/MeasurementList.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TimeFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::at;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;
namespace pt = boost::posix_time;

namespace {

// Twelve bytes of FF stand for a timestamp that was not set. It takes the same room as a set one,
// so the size of a body does not depend on the time.
const std::string kUnsetTime = "FF FF FF FF FF FF FF FF FF FF FF FF";

// Device time 1.5 s = 0x0016E360 us; 2000-01-01 00:00:00.25 UTC is NTP
// 0xBC17C200 seconds and a fraction of 0x40000000.
const DeviceSpecificTime kTime(pt::microseconds(1500000), at(2000, 1, 1, 0, 0, 0, 250000));
const std::string kTimeHex = "00 16 E3 60 BC 17 C2 00 40 00 00 00";

// Writes the list through the pointer form and checks that the pointer moved by exactly the
// announced size. The buffer is one byte longer than needed, and its last byte 0xEE must survive.
// The checks are EXPECT ones because ASSERT cannot be used in a function that returns a value.
std::vector<UINT8> pointerBody(const MeasurementList& l, DataType type)
{
    std::vector<UINT8> bytes(l.getSerializedSize(type) + 1, 0xEE);
    UINT8* p = bytes.data();
    l.write(p, type);
    EXPECT_EQ(p - bytes.data(), static_cast<std::ptrdiff_t>(l.getSerializedSize(type)));
    EXPECT_EQ(bytes.back(), 0xEE) << "wrote past its size";
    // Removes the guard byte, so that the result can be compared directly with a golden body.
    bytes.pop_back();
    return bytes;
}

// Its one value is a float, so the list passes through all three forms with nothing lost but its
// name, which the oldest form cannot hold.
MeasurementList imuList()
{
    MeasurementList l;
    l.setListName("IMU");
    l.add(Measurement::AccelerationX, 1.0f);
    return l;
}

// Sets every field that the newest form writes. Neither value is a float, so this list would not
// come back equal from the 0x2820 form.
MeasurementList fullList()
{
    MeasurementList l;
    l.setDeviceID(2);
    l.setTimestamp(kTime);
    l.setListName("GPS");
    l.setGroupName("g");
    // The C++ type of the argument selects the type code in the body. UINT8(7) is written as 04
    // 07.
    l.add(Measurement::NumSatellites, UINT8(7));
    l.add(Measurement::DeviceName, "ab");
    return l;
}

// The parts are: device id 02, the time, "GPS" and "g" with their closing zeros, the count 00 02,
// then two records. 00 41 04 07 is key 65 with a UINT8, and 4E 27 0C is key 20007 with a text of
// length 2. It is built from kTimeHex, which must stay defined above it, since globals in one file
// are initialised in order.
const std::string kFullBody2822 = "02 " + kTimeHex +
                                  " 47 50 53 00 67 00 00 02 00 41 04 07 4E 27 0C 00 00 00 02 61 62";
const std::string kFullBody2821 = kTimeHex + " 47 50 53 00 67 00 00 02 00 41 04 07 4E 27 0C 00 00 00 02 61 62";

// Every test starts and ends with the default form, whatever it changed.
class MeasurementListTest : public ::testing::Test
{
protected:
    void SetUp() override { g_ML_SERIALIZATION_DEFAULT = DataTypeMeasurementList; }
    void TearDown() override { g_ML_SERIALIZATION_DEFAULT = DataTypeMeasurementList; }
};

} // namespace

// The 17 bytes are 1 for the device id, 12 for the time, 1 closing zero for each of the two empty
// names and 2 for the count.
TEST_F(MeasurementListTest, DefaultListBody)
{
    const MeasurementList l;
    EXPECT_EQ(l.getDataType(), DataTypeMeasurementList);
    EXPECT_EQ(l.getSerializedSize(), 17u);
    EXPECT_EQ(toHex(streamBody(l)), "00 " + kUnsetTime + " 00 00 00 00");
    EXPECT_EQ(l.getDeviceID(), 0);
    EXPECT_FALSE(l.getTimestamp().isSet());
}

TEST_F(MeasurementListTest, GoldenBodiesOfTheWrittenForms)
{
    struct Case
    {
        const char* what;
        MeasurementList list;
        // The form under test, used as the global default for the stream, as the argument for the
        // pointer form and as the type given to the reader.
        DataType version;
        std::string body;
    };
    // In the IMU rows 49 4D 55 00 is the name and the next 00 the empty group name. The record 00
    // 54 01 3F 80 00 00 is key 84, type code 1 and the float 1.0; the 0x2820 row has no type byte
    // and no names.
    const Case cases[] = {
        {"IMU 0x2822", imuList(), DataTypeMeasurementList,
         "00 " + kUnsetTime + " 49 4D 55 00 00 00 01 00 54 01 3F 80 00 00"},
        {"IMU 0x2821", imuList(), DataTypeMeasurementListObsolete2,
         kUnsetTime + " 49 4D 55 00 00 00 01 00 54 01 3F 80 00 00"},
        {"IMU 0x2820", imuList(), DataTypeMeasurementListObsolete1, kUnsetTime + " 00 01 00 54 3F 80 00 00"},
        {"full 0x2822", fullList(), DataTypeMeasurementList, kFullBody2822},
        {"full 0x2821", fullList(), DataTypeMeasurementListObsolete2, kFullBody2821},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the calls below: getDataType, getSerializedSize without an argument
        // and the stream form all take the form from this global.
        g_ML_SERIALIZATION_DEFAULT = c.version;
        EXPECT_EQ(c.list.getDataType(), c.version);
        EXPECT_EQ(c.list.getSerializedSize(), fromHex(c.body).size());
        EXPECT_EQ(toHex(streamBody(c.list)), c.body);
        EXPECT_EQ(toHex(pointerBody(c.list, c.version)), c.body);

        MeasurementList back;
        EXPECT_TRUE(streamRead(back, fromHex(c.body), static_cast<UINT16>(c.version)));
        if (c.version == DataTypeMeasurementListObsolete1) {
            // The old form carries no names.
            EXPECT_EQ(back.getListName(), "");
            // The names are part of equality, so they are filled in by hand to let the comparison
            // below judge the time and the measurements.
            back.setListName(c.list.getListName());
            back.setGroupName(c.list.getGroupName());
        }
        EXPECT_TRUE(back == c.list);
        // Forms without a device id leave it as it was: 0 in a fresh list.
        EXPECT_EQ(back.getDeviceID(), c.version == DataTypeMeasurementList ? c.list.getDeviceID() : 0);
    }
    // 1 for the id, 12 for the time, 4 for "IMU" with its zero, 1 for the empty group name, 2 for
    // the count and 7 for the float record make 27.
    EXPECT_EQ(imuList().getSerializedSize(DataTypeMeasurementList), 27u);
}

TEST_F(MeasurementListTest, ReadsTheOldFloatForm)
{
    // After the time and the count 2 come records of six bytes, a key and a float without a type
    // byte: key 1 with 1.5 and key 84 with 2.0.
    const std::vector<UINT8> body = fromHex(kTimeHex + " 00 02 00 01 3F C0 00 00 00 54 40 00 00 00");
    MeasurementList fresh;
    // The type passed in decides how the body is read. The global default is still 0x2822 here.
    ASSERT_TRUE(streamRead(fresh, body, DataTypeMeasurementListObsolete1));
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh.getList()[0].getKey(), Measurement::VelocityX);
    EXPECT_EQ(fresh.getList()[0].getAs<float>(), 1.5f);
    EXPECT_EQ(fresh.getList()[1].getKey(), Measurement::AccelerationX);
    EXPECT_EQ(fresh.getList()[1].getAs<float>(), 2.0f);
    EXPECT_EQ(fresh.getTimestamp(), kTime);
    EXPECT_EQ(fresh.getListName(), "");
    EXPECT_EQ(fresh.getDeviceID(), 0);

    // A reused list keeps what the form does not carry.
    MeasurementList reused = fullList();
    ASSERT_TRUE(streamRead(reused, body, DataTypeMeasurementListObsolete1));
    EXPECT_EQ(reused.getListName(), "GPS");
    EXPECT_EQ(reused.getGroupName(), "g");
    EXPECT_EQ(reused.getDeviceID(), 2);
    // The list held two measurements before. They are replaced by the two from the body; appending
    // would give four.
    EXPECT_EQ(reused.size(), 2u);
}

// The oldest form has room for a float only, so numbers are converted and a text becomes NaN with
// a warning. The record is still written, which keeps the count and the size right.
TEST_F(MeasurementListTest, OldFloatFormWritesValuesWithoutAFloatAsNaN)
{
    MeasurementList l;
    l.add(Measurement::NumCPUs, UINT16(4));
    l.add(Measurement::Latitude, 0.5);
    l.add(Measurement::DeviceName, "x");
    g_ML_SERIALIZATION_DEFAULT = DataTypeMeasurementListObsolete1;
    TraceCapture trace;
    const std::vector<UINT8> body = streamBody(l);
    // UINT16 4 becomes 4.0 (40 80 00 00), the double 0.5 becomes 3F 00 00 00, and the text becomes
    // the quiet NaN 7F C0 00 00. The size is 12 + 2 + 3 * 6 = 32 bytes.
    EXPECT_EQ(toHex(body), kUnsetTime + " 00 03 52 6C 40 80 00 00 00 3C 3F 00 00 00 4E 27 7F C0 00 00");
    EXPECT_EQ(body.size(), l.getSerializedSize());
    EXPECT_TRUE(trace.contains("Warning\tThe value of Key=DeviceName; Type="));

    MeasurementList back;
    ASSERT_TRUE(streamRead(back, body, DataTypeMeasurementListObsolete1));
    // The value went in as UINT16 and comes back as a float. That is why getValue, which refuses
    // integers, accepts it here.
    EXPECT_EQ(back.getValue(Measurement::NumCPUs), 4.0);
    EXPECT_TRUE(std::isnan(back.getValue(Measurement::DeviceName)));
}

TEST_F(MeasurementListTest, SerializationVersion)
{
    {
        TraceCapture trace;
        MeasurementList::setSerializationVersion(DataTypeMeasurementListObsolete2);
        // The note gives the forms in decimal: 10274 is 0x2822 and 10273 is 0x2821.
        EXPECT_EQ(trace.text(), "Note\tSetting MeasurementList serialization version from 10274 to 10273\n");
        // A newly made list reports the new form at once, because the form is read from the global
        // setting and does not belong to the single list.
        EXPECT_EQ(MeasurementList().getDataType(), DataTypeMeasurementListObsolete2);
    }
    {
        TraceCapture trace;
        // 0x2823 is one above the newest form. A refused value is traced as an error and leaves
        // the setting as it was.
        MeasurementList::setSerializationVersion(static_cast<DataType>(0x2823));
        EXPECT_EQ(trace.text(), "Error\tTry to set invalid serialization version: 10275\n");
        EXPECT_EQ(MeasurementList::getSerializationVersion(), DataTypeMeasurementListObsolete2);
        // A data type that exists but is no form of this list is refused in the same way.
        MeasurementList::setSerializationVersion(DataTypeScanPointList);
        EXPECT_EQ(MeasurementList::getSerializationVersion(), DataTypeMeasurementListObsolete2);
    }
    // An embedded list is written in the form its owner asks for.
    EXPECT_EQ(toHex(pointerBody(fullList(), DataTypeMeasurementList)), kFullBody2822);
    // The setting is still 0x2821 from the start of this test, so the streamed body lacks the
    // leading device id byte.
    EXPECT_EQ(toHex(streamBody(fullList())), kFullBody2821);
}

TEST_F(MeasurementListTest, EmbeddedBodyLeavesTheReaderAfterIt)
{
    const std::vector<UINT8> bytes = fromHex(kFullBody2822 + " AA BB");
    BodyReader in(bytes);
    MeasurementList l;
    l.read(in, DataTypeMeasurementList);
    // The list finds its own end from the count and the lengths in the body. The two bytes AA BB
    // belong to whatever follows and must stay unread.
    EXPECT_EQ(in.remaining(), 2u);
    EXPECT_TRUE(l == fullList());
    // Checked on its own because operator== does not look at the device id.
    EXPECT_EQ(l.getDeviceID(), 2);

    // The pointer form reads exactly the header's body size.
    const std::vector<UINT8> body = fromHex(kFullBody2822);
    const UINT8* p = body.data();
    MeasurementList viaPointer;
    viaPointer.read(p, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, DataTypeMeasurementList));
    EXPECT_EQ(p, body.data() + body.size());
    EXPECT_TRUE(viaPointer == fullList());
}

// Runs each body through two ways of reading. streamRead has to return false and trace an error,
// and the bounded reader has to throw or leave bytes over.
TEST_F(MeasurementListTest, DamagedBodiesFailCleanly)
{
    struct Case
    {
        const char* what;
        std::string body;
        UINT16 type;
    };
    // The counts and lengths claim more than the body holds, up to 65535 elements or 0xFFFFFFFF
    // characters, and reading must stop at the real end. The last row has a well-formed record,
    // but its data type is refused.
    const Case cases[] = {
        {"empty", "", DataTypeMeasurementList},
        {"short timestamp", "00 FF FF FF", DataTypeMeasurementList},
        {"list name without zero", "00 " + kUnsetTime + " 41 42", DataTypeMeasurementList},
        {"group name without zero", "00 " + kUnsetTime + " 41 00 42", DataTypeMeasurementList},
        {"no count", "00 " + kUnsetTime + " 00 00", DataTypeMeasurementList},
        {"count 0xFFFF, no elements", "00 " + kUnsetTime + " 00 00 FF FF", DataTypeMeasurementList},
        {"count 2, one element", "00 " + kUnsetTime + " 00 00 00 02 00 01 01 3F C0 00 00", DataTypeMeasurementList},
        {"text length 0xFFFFFFFF", "00 " + kUnsetTime + " 00 00 00 01 4E 27 0C FF FF FF FF 61", DataTypeMeasurementList},
        {"unknown type code", "00 " + kUnsetTime + " 00 00 00 01 00 01 0D", DataTypeMeasurementList},
        {"trailing byte", "00 " + kUnsetTime + " 00 00 00 00 00", DataTypeMeasurementList},
        {"old form count beyond body", kUnsetTime + " 00 02 00 01 3F C0 00 00", DataTypeMeasurementListObsolete1},
        {"list type below the old form", kUnsetTime + " 00 01 00 01 01 3F C0 00 00",
         DataTypeVehicleStateBasic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<UINT8> body = fromHex(c.body);
        TraceCapture trace;
        MeasurementList l = fullList();
        EXPECT_FALSE(streamRead(l, body, c.type));
        EXPECT_TRUE(trace.contains("Error\t"));

        // The bounded reader over a buffer of exactly the body's size.
        std::vector<UINT8> exact(body);
        // With no spare capacity behind the data, a read past the end leaves the allocation, where
        // a memory checker can see it.
        exact.shrink_to_fit();
        BodyReader in(exact.data(), exact.size());
        MeasurementList direct;
        bool threw = false;
        try {
            direct.read(in, static_cast<DataType>(c.type));
            // A trailing byte raises no exception in the bounded form, since the list may be
            // embedded in something larger. Bytes left over therefore count as the failure.
            threw = !in.atEnd();
        } catch (const exception::FormatException&) {
            threw = true;
        } catch (const std::runtime_error&) {
            threw = true;
        }
        EXPECT_TRUE(threw);
    }
}

TEST_F(MeasurementListTest, ReadingIntoAReusedListKeepsNothingOfTheOldMeasurements)
{
    MeasurementList l;
    // Has the same key as the record read below, so a value left behind would show only through
    // its type.
    l.add(Measurement::VelocityX, UINT32(7));
    l.add(Measurement::YawRate, 1.0f);
    l.add(Measurement::Heading, 2.0f);

    // One void measurement: the list shrinks, and the element holds no value.
    ASSERT_TRUE(streamRead(l, fromHex("00 " + kUnsetTime + " 00 00 00 01 00 01 00"), DataTypeMeasurementList));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l.getList()[0].getKey(), Measurement::VelocityX);
    EXPECT_EQ(l.getList()[0].getMeasurementType(), TypeVoid);
}

// The second record has the unknown type code 0D, so reading stops there. The test fixes what the
// list holds afterwards: the first element read, the second with its new key, the third reset.
TEST_F(MeasurementListTest, AFailedElementLeavesDefaultsBehindIt)
{
    MeasurementList l;
    for (int i = 0; i < 3; ++i) {
        // Three old elements match the count 3 in the body. Without a reset, the third would still
        // hold its INT32 value 2 after the failure.
        l.add(Measurement::GenericNumber, INT32(i));
    }
    const std::vector<UINT8> body =
        fromHex("00 " + kUnsetTime + " 00 00 00 03 00 01 01 3F C0 00 00 00 02 0D 00 03 01 3F C0 00 00");
    BodyReader in(body);
    TraceCapture trace;
    EXPECT_THROW(l.read(in, DataTypeMeasurementList), std::runtime_error);
    // The size already equals the count from the body, although one element only was read in full.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l.getList()[0].getAs<float>(), 1.5f);
    // The key of a record is stored before its type code is examined.
    EXPECT_EQ(l.getList()[1].getKey(), Measurement::YawRate);
    EXPECT_EQ(l.getList()[2].getKey(), Measurement::Undefined);
    EXPECT_TRUE(std::isnan(l.getList()[2].getAs<float>()));
}

TEST_F(MeasurementListTest, ListsThatCannotBeWrittenAreRefused)
{
    // 65535 measurements still fit, one more does not.
    MeasurementList tooLong;
    for (std::size_t i = 0; i < MeasurementList::MaxMeasurements; ++i) {
        tooLong.add(Measurement::GenericNumber, UINT8(1));
    }
    EXPECT_TRUE(tooLong.isWritable());
    // 17 bytes for the empty list plus 4 for each record (2 key, 1 type, 1 value) make 262157. The
    // limit of 65535 comes from the 16-bit count.
    EXPECT_EQ(streamBody(tooLong).size(), 17u + 4u * MeasurementList::MaxMeasurements);
    tooLong.add(Measurement::GenericNumber, UINT8(1));
    MeasurementList zeroInName;
    // The explicit length keeps the zero inside the name. Names end at a zero in the body, so this
    // one would be cut after "a" and the rest read as something else.
    zeroInName.setGroupName(std::string("a\0b", 3));

    for (const MeasurementList* l : {&tooLong, &zeroInName}) {
        TraceCapture trace;
        std::ostringstream os;
        l->write(os);
        // The stream form refuses by setting the fail state and puts out no byte; the pointer form
        // below refuses by throwing.
        EXPECT_TRUE(os.fail());
        EXPECT_TRUE(os.str().empty());
        EXPECT_TRUE(trace.contains("Error\tMeasurement"));
        EXPECT_FALSE(l->isWritable());

        std::vector<UINT8> buffer(l->getSerializedSize(), 0xEE);
        UINT8* p = buffer.data();
        // The two reasons have their own exception types: length_error for too many measurements,
        // invalid_argument for a name that contains a zero.
        if (l == &tooLong) {
            EXPECT_THROW(l->write(p, DataTypeMeasurementList), std::length_error);
        } else {
            EXPECT_THROW(l->write(p, DataTypeMeasurementList), std::invalid_argument);
        }
        // The refusal comes before the pointer moves, so the caller still has the start of its
        // buffer.
        EXPECT_EQ(p, buffer.data());
    }
}

TEST_F(MeasurementListTest, EqualityIgnoresTheDeviceId)
{
    MeasurementList a = fullList();
    MeasurementList b = fullList();
    b.setDeviceID(9);
    EXPECT_TRUE(a == b);

    // Copying a again before each change leaves a single difference, so each inequality has one
    // cause.
    b = a;
    // The UTC part is the same and only the device time differs, so both halves of the timestamp
    // count.
    b.setTimestamp(DeviceSpecificTime(pt::microseconds(1), kTime.getEquivalentUTC()));
    EXPECT_FALSE(a == b);
    b = a;
    b.setGroupName("h");
    EXPECT_FALSE(a == b);
    b = a;
    b.add(Measurement::VelocityX, 1.0f);
    EXPECT_FALSE(a == b);

    MeasurementList n1;
    MeasurementList n2;
    n1.add(Measurement());
    n2.add(Measurement());
    // A default measurement holds NaN, which is not equal to itself, so two lists with the same
    // content can still be unequal.
    EXPECT_FALSE(n1 == n2);
}

TEST_F(MeasurementListTest, Lookups)
{
    MeasurementList l;
    l.add(Measurement::YawRate, 0.5f);
    // A key may occur more than once. The lookups by key return the first, here 0.5.
    l.add(Measurement::YawRate, 0.75f);
    l.add(Measurement::Latitude, 1.25);
    l.add(Measurement::NumSatellites, UINT8(7));
    EXPECT_EQ(l.size(), 4u);
    EXPECT_EQ(l.getMeasurement(Measurement::YawRate), l.getList().begin());
    EXPECT_EQ(l.get(Measurement::YawRate).getAs<float>(), 0.5f);
    EXPECT_EQ(l.getValue(Measurement::YawRate), 0.5);
    EXPECT_EQ(l.getAs<double>(Measurement::YawRate), 0.5);
    EXPECT_EQ(l.getAs<double>(Measurement::Latitude), 1.25);
    // A stored double is not narrowed to float by getAs. The getValue form with an output argument
    // below does convert it.
    EXPECT_THROW(l.getAs<float>(Measurement::Latitude), std::invalid_argument);
    EXPECT_THROW(l.getValue(Measurement::NumSatellites), std::invalid_argument);

    float f = 0;
    EXPECT_TRUE(l.getValue(Measurement::Latitude, f));
    EXPECT_EQ(f, 1.25f);
    double d = 0;
    // A missing key is reported by the result false, and the output is overwritten with NaN, so
    // its earlier value is lost.
    EXPECT_FALSE(l.getValue(Measurement::VelocityX, d));
    EXPECT_TRUE(std::isnan(d));

    EXPECT_FALSE(l.contains(Measurement::VelocityX));
    EXPECT_EQ(l.getMeasurement(Measurement::VelocityX), l.getList().end());
    // For a missing key the lookups differ: getValue gives NaN, getAs gives 0.0 and get throws. A
    // 0.0 from getAs alone does not tell a missing key from a stored zero.
    EXPECT_TRUE(std::isnan(l.getValue(Measurement::VelocityX)));
    EXPECT_EQ(l.getAs<double>(Measurement::VelocityX), 0.0);
    TraceCapture trace;
    try {
        l.get(Measurement::VelocityX);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        const std::string text =
            "MeasurementList::get: The key VelocityX does not exist in this list. Use contains() "
            "beforehand to avoid this exception.";
        const std::string what = e.what();
        // Must be an ASSERT: with a shorter text the unsigned subtraction below would wrap and
        // substr would throw. The comparison runs from the end because the message also contains
        // the source file name.
        ASSERT_GE(what.size(), text.size());
        EXPECT_EQ(what.substr(what.size() - text.size()), text);
        EXPECT_NE(what.find("MeasurementList.cpp:"), std::string::npos);
    }
    EXPECT_TRUE(trace.contains("MeasurementList::get: The key VelocityX does not exist"));

    l.clear();
    EXPECT_EQ(l.size(), 0u);
}

TEST_F(MeasurementListTest, TextForms)
{
    MeasurementList l;
    l.setListName("GPS");
    l.setDeviceID(2);
    l.add(Measurement::NumSatellites, UINT8(7));
    // The text for an unset time is taken from DeviceSpecificTime itself, so this test does not
    // depend on its wording.
    EXPECT_EQ(l.toString(), "MeasurementList(time=" + DeviceSpecificTime().toString() +
                                ";list=GPS;group=;DeviceID=2;Measurement(key=NumSatellites;value<TypeUINT8>=7;unit=none;);)");

    l.setTimestamp(kTime);
    l.setGroupName("g");
    // The short description gives the UTC time, not the device time of 1.5 s, and leaves out the
    // measurements. It ends with a blank.
    EXPECT_EQ(l.getInfo(),
              "DataType: DataTypeMeasurementList (0x00002822) DeviceID: 2 Timestamp: 2000-01-01T00:00:00.250000 "
              "ListName: GPS GroupName: g ");
}

TEST_F(MeasurementListTest, TimeDifference)
{
    MeasurementList a;
    MeasurementList b;
    a.setTimestamp(DeviceSpecificTime(pt::seconds(0), at(2020, 5, 1, 12, 0, 1, 250000)));
    b.setTimestamp(DeviceSpecificTime(pt::seconds(0), at(2020, 5, 1, 12, 0, 0)));
    // The result is first minus second. Both device times are zero, so the 1.25 s can come from
    // the UTC times alone.
    EXPECT_DOUBLE_EQ(getTimeDifferenceInSeconds(a, b), 1.25);
    EXPECT_DOUBLE_EQ(getTimeDifferenceInSeconds(b, a), -1.25);
    // With one time unset there is no difference to give, and the result is NaN, not zero.
    EXPECT_TRUE(std::isnan(getTimeDifferenceInSeconds(a, MeasurementList())));
}
