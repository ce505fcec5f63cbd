/*
 * Exercises SerializableBuffer, which hands out a reusable Serializable for a data type. A
 * registered type gets an object of its own, an unregistered one falls back to a shared
 * UmrBlobMessage with a note in the trace, and a refused one gives null with a warning or error
 * line. The tests call getBuffer, compare pointers and dynamic types, and where content matters
 * read a body into the returned object and inspect it afterwards. Where trace text is compared,
 * the TraceCapture is constructed before the calls it has to observe.
 */
#include "research/recording/SerializableBuffer.hpp"

#include "research/messages/ApplicationOutputText.hpp"
#include "research/measurements/InventoryResponseExtended.hpp"
#include "research/measurements/RapidgoInventory.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/UmrBlobMessage.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

class SerializableBufferTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so no object or content carries over from one
    // test to the next.
    SerializableBuffer store;
};

TEST_F(SerializableBufferTest, OneReusedObjectPerIdentifier)
{
    TraceCapture trace;
    Serializable* current = store.getBuffer(DataTypeVehicleStateBasic);
    // Both identifiers yield a VehicleStateBasic, yet in separate objects, so reading a message of
    // one type does not overwrite the last message of the other.
    Serializable* obsolete = store.getBuffer(DataTypeVehicleStateBasicObsolete2);
    ASSERT_NE(current, nullptr);
    ASSERT_NE(obsolete, nullptr);
    EXPECT_NE(current, obsolete);
    EXPECT_NE(dynamic_cast<VehicleStateBasic*>(current), nullptr);
    EXPECT_NE(dynamic_cast<VehicleStateBasic*>(obsolete), nullptr);
    EXPECT_EQ(store.getBuffer(DataTypeVehicleStateBasic), current);
    EXPECT_EQ(trace.text(), "");

    // The object keeps what was read into it until the next message.
    VehicleStateBasic sent(4, 1000);
    sent.setX(12.5);
    std::stringstream bytes;
    sent.write(bytes);
    // The header carries the body size and the data type, so both must match what was just written
    // to the stream.
    current->read(bytes, UmboDataHeader(0, sent.getSerializedSize(), 4, DataTypeVehicleStateBasic));
    ASSERT_FALSE(bytes.fail());
    EXPECT_EQ(static_cast<VehicleStateBasic*>(store.getBuffer(DataTypeVehicleStateBasic))->getX(), 12.5);
}

TEST_F(SerializableBufferTest, UnregisteredTypesGoIntoTheBlob)
{
    TraceCapture trace;
    Serializable* object = store.getBuffer(static_cast<DataType>(0x1234));
    ASSERT_NE(object, nullptr);
    auto* blob = dynamic_cast<UmrBlobMessage*>(object);
    ASSERT_NE(blob, nullptr);
    // Comparing the whole text also proves that a single line was traced: level, tab, message,
    // newline.
    EXPECT_EQ(trace.text(),
              "Note\tWe have read a message with data type 0x1234, but the SerializableBuffer does not contain a "
              "storage variable for this. Either the software on the sender side is newer than we are, or the type "
              "needs to be added to SerializableFactory? The message bytes are stored in an UmrBlobMessage so that "
              "the data is not lost.\n");

    // The bytes run from 255 down to 156, all different and all with the top bit set, so a
    // shifted, shortened or sign-damaged copy would show.
    std::string body(100, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(255 - i);
    }
    std::istringstream is(body);
    object->read(is, UmboDataHeader(0, 100, 2, 0x1234));
    ASSERT_FALSE(is.fail());
    // The blob reports the type given in the header, which is how a stored message keeps its
    // identity although the object is shared.
    EXPECT_EQ(object->getDataType(), 0x1234);
    std::ostringstream os;
    object->write(os);
    EXPECT_TRUE(os.str() == body);

    // The one blob object serves every unregistered type in turn.
    EXPECT_EQ(store.getBuffer(static_cast<DataType>(0x2805)), object);
    // The undefined type takes the blob path too instead of giving null. A caller holding this
    // pointer must be done with its content before the next unregistered message is read into it.
    EXPECT_EQ(store.getBuffer(DataTypeUndefined), object);
}

TEST_F(SerializableBufferTest, RefusedTypesGiveNull)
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
        // A type chosen by a peer never throws on the receiving thread.
        {0x2600, "Error\tThis UMR data file contained old PositionWGS84 data types (with degree values) which are "
                 "not supported anymore. Please generate that UMR file again with a new version of UmboAPI.\n"},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps the line of one refused type out of the comparison for
        // the next.
        TraceCapture trace;
        Serializable* object = nullptr;
        // The object starts as null, so a throwing getBuffer would still pass the null check
        // below; this expectation is what catches the exception.
        EXPECT_NO_THROW(object = store.getBuffer(static_cast<DataType>(c.type)));
        EXPECT_EQ(object, nullptr) << c.type;
        EXPECT_EQ(trace.text(), c.line);
    }
}

TEST_F(SerializableBufferTest, EveryScanIdentifierHasItsOwnObject)
{
    // The set drops repeated pointers, so it reaches seven entries only if the seven identifiers
    // gave seven different objects.
    std::set<Serializable*> objects;
    for (UINT16 type : {0x2209, 0x2200, 0x2203, 0x2204, 0x2205, 0x2207, 0x2208}) {
        Serializable* object = store.getBuffer(static_cast<DataType>(type));
        ASSERT_NE(dynamic_cast<Scan*>(object), nullptr) << type;
        objects.insert(object);
    }
    EXPECT_EQ(objects.size(), 7u);

    // A second store has objects of its own.
    SerializableBuffer second;
    EXPECT_NE(second.getBuffer(DataTypeScanPointList), store.getBuffer(DataTypeScanPointList));

    // Reading into one object leaves the others untouched.
    auto* text = dynamic_cast<ApplicationOutputText*>(store.getBuffer(DataTypeApplicationOutputText));
    ASSERT_NE(text, nullptr);
    // The explicit length 3 keeps the terminating zero in the stream, matching the size in the
    // header. Built from the literal alone, the string would end after two bytes.
    std::istringstream is(std::string("hi\0", 3));
    text->read(is, UmboDataHeader(0, 3, 0, DataTypeApplicationOutputText));
    EXPECT_EQ(text->getText(), "hi");
    EXPECT_EQ(static_cast<ApplicationOutputText*>(second.getBuffer(DataTypeApplicationOutputText))->getText(), "");
}

// The converter (RANGORAM_CONVERTER_BUILD) reads the later RFID identifiers
// and still the earlier ones; the workbench knows only the earlier ones.
TEST_F(SerializableBufferTest, RfidIdentifiersOfTheVariant)
{
    TraceCapture trace;
    EXPECT_NE(dynamic_cast<RapidgoInventory*>(store.getBuffer(static_cast<DataType>(0x3200))), nullptr);
    EXPECT_NE(dynamic_cast<InventoryResponseExtended*>(store.getBuffer(static_cast<DataType>(0x3220))), nullptr);
    EXPECT_EQ(trace.text(), "");
#ifdef RANGORAM_CONVERTER_BUILD
    // With the converter macro defined, the later identifiers resolve to the same classes as the
    // earlier ones and leave the trace empty.
    EXPECT_NE(dynamic_cast<RapidgoInventory*>(store.getBuffer(static_cast<DataType>(0x3201))), nullptr);
    EXPECT_NE(dynamic_cast<InventoryResponseExtended*>(store.getBuffer(static_cast<DataType>(0x3221))), nullptr);
    EXPECT_EQ(trace.text(), "");
#else
    EXPECT_NE(dynamic_cast<UmrBlobMessage*>(store.getBuffer(static_cast<DataType>(0x3201))), nullptr);
    EXPECT_NE(dynamic_cast<UmrBlobMessage*>(store.getBuffer(static_cast<DataType>(0x3221))), nullptr);
    // The capture was still empty before the two blob requests, so each of them added one note.
    EXPECT_EQ(trace.lines().size(), 2u);
#endif
}

} // namespace
