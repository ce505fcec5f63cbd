/*
 * Checks a record of device states and device IDs, indexed by category, through its byte body, its
 * CAN message and its accessors. Bodies made from hex text are read into a record, which is then
 * compared as plain number lists or written back and compared as hex. The number of categories
 * depends on the body read: 14 in a fresh record, 13 after the shorter bodies, and that count
 * drives both the loops and the range checks. Trace output is captured from the point where a
 * TraceCapture is created, so each one is placed just before the calls whose messages matter.
 */
#include "research/measurements/SystemState.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using SS = SystemState;

// The cast takes indices past the last category too, so tests can pass 14 or 20 to reach the range
// checks.
SS::DeviceCategory cat(unsigned i)
{
    return static_cast<SS::DeviceCategory>(i);
}

// The loop ends at s.size(), so the list has 13 or 14 entries and comparing two lists also
// compares the category counts.
std::vector<unsigned> statesOf(const SS& s)
{
    std::vector<unsigned> out;
    for (unsigned i = 0; i < s.size(); ++i) {
        out.push_back(s.get(cat(i)));
    }
    return out;
}

// Pairs with statesOf(): equality of records leaves the device IDs out, so they need a list of
// their own.
std::vector<unsigned> idsOf(const SS& s)
{
    std::vector<unsigned> out;
    for (unsigned i = 0; i < s.size(); ++i) {
        out.push_back(s.getDeviceIDOfCategory(cat(i)));
    }
    return out;
}

// Returns a fixed text when nothing is thrown, so a missing exception shows up as a readable
// mismatch in the caller's comparison. Exceptions not derived from std::exception pass through.
std::string whatOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(SystemStateTest, FreshRecordBodyAndRoundTrip)
{
    SS s;
    EXPECT_EQ(s.size(), 14u);
    EXPECT_TRUE(s.allOk());
    // The body holds one state byte per category, then one device ID byte per category: 14 + 14 =
    // 28 bytes. 0 is UNUSED and FF marks a category without a device.
    EXPECT_EQ(toHex(streamBody(s)), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF");

    s.set(SS::GPS, SS::RUNNING);
    // Scanner numbers start at category 5, so scanner 7 is category 12 and its state 1 appears as
    // the thirteenth byte of the body.
    s.setLaserscanner(7, SS::NOT_CONNECTED);
    s.setDeviceIDOfCategory(SS::GPS, 4);
    // Category 13 is the last one, so its ID 13 (0D) closes the body at byte 14 + 13 = 27,
    // counting from 0.
    s.setDeviceIDOfCategory(SS::IODEVICE, 13);
    const std::vector<UINT8> body = streamBody(s);
    EXPECT_EQ(toHex(body), "00 00 03 00 00 00 00 00 00 00 00 00 01 00 "
                           "FF FF 04 FF FF FF FF FF FF FF FF FF FF 0D");
    SS back;
    ASSERT_TRUE(streamRead(back, body, DataTypeSystemState));
    EXPECT_EQ(statesOf(back), statesOf(s));
    EXPECT_EQ(idsOf(back), idsOf(s));
    // Scanner 7 is NOT_CONNECTED, and one such state is enough to make the whole record not ok.
    EXPECT_FALSE(back.allOk());
}

TEST(SystemStateTest, ReadsTheOlderBodySizes)
{
    // The states and ids are listed in category order as the record returns them, which differs
    // from the byte order for bodies that lack the control unit.
    struct Case
    {
        const char* name;
        const char* body;
        std::vector<unsigned> states;
        std::vector<unsigned> ids;
    };
    // In the 24- and 12-byte bodies the fifth state byte belongs to category 5, not 4. With 01 02
    // 03 01 02 the record gives 1, 2, 3, 1, 0, 2: category 4 is filled in as UNUSED and the later
    // ones move up by one. IDs that a body does not carry come out as 0 here, not as 255.
    const Case cases[] = {
        {"28 bytes", "01 02 03 00 01 02 03 00 01 02 03 00 01 02  0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17",
         {1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2},
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {"26 bytes: no input/output device", "01 02 03 00 01 02 03 00 01 02 03 00 01  0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16",
         {1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1},
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
        {"24 bytes: no control unit either", "01 02 03 01 02 03 01 02 03 01 02 03  0A 0B 0C 0D 0E 0F 10 11 12 13 14 15",
         {1, 2, 3, 1, 0, 2, 3, 1, 2, 3, 1, 2, 3},
         {10, 11, 12, 13, 0, 14, 15, 16, 17, 18, 19, 20, 21}},
        {"12 bytes: states only", "01 02 03 01 02 03 01 02 03 01 02 03",
         {1, 2, 3, 1, 0, 2, 3, 1, 2, 3, 1, 2, 3},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SS s;
        ASSERT_TRUE(streamRead(s, fromHex(c.body), DataTypeSystemState));
        EXPECT_EQ(statesOf(s), c.states);
        EXPECT_EQ(idsOf(s), c.ids);
        // The 24- and 12-byte bodies also end up with 13 categories because of the inserted
        // control unit, so the record is written back as 13 + 13 = 26 bytes, whichever of the
        // three shorter forms it came from.
        if (s.size() == 13) {
            EXPECT_EQ(whatOf([&] { s.get(cat(13)); }), "SystemState::get with device index out of range");
            EXPECT_EQ(s.getSerializedSize(), 26u);
        }
    }
}

TEST(SystemStateTest, UnknownBodySizeFailsAndKeepsTheRecord)
{
    SS s;
    // A state set beforehand reveals whether a refused body still altered the record. The body
    // holds only 03, so an untouched CANBUS must still read UNUSED below.
    s.set(SS::CAMERA, SS::RUNNING);
    TraceCapture trace;
    EXPECT_FALSE(streamRead(s, fromHex("03 03 03 03 03"), DataTypeSystemState));
    EXPECT_EQ(trace.lines().at(0), "Error\tUnknown number of bytes (5) in SystemState.");
    EXPECT_EQ(s.size(), 14u);
    EXPECT_EQ(s.get(SS::CAMERA), SS::RUNNING);
    EXPECT_EQ(s.get(SS::CANBUS), SS::UNUSED);

    // The string-stream form takes the whole stream as the body.
    std::istringstream empty("");
    // An empty stream is a body of 0 bytes, which matches no known size, so the stream is marked
    // as failed.
    s.read(empty);
    EXPECT_TRUE(empty.fail());
    EXPECT_TRUE(trace.contains("Error\tUnknown number of bytes (0) in SystemState."));
}

TEST(SystemStateTest, StringStreamReadTakesTheWholeContent)
{
    // This form has no header to announce a size, so the 12 bytes in the stream alone select the
    // states-only layout.
    const std::vector<UINT8> body = fromHex("03 03 03 03 03 03 03 03 03 03 03 03");
    std::istringstream is(std::string(body.begin(), body.end()));
    SS s;
    s.read(is);
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(s.size(), 13u);
    // The control unit is inserted as UNUSED although each byte in the body is 03. HOSTMOTION,
    // category 3, lies before the gap and keeps its own byte.
    EXPECT_EQ(s.get(SS::ECU), SS::UNUSED);
    EXPECT_EQ(s.get(SS::HOSTMOTION), SS::RUNNING);
}

TEST(SystemStateTest, StateBytesAboveRunningAreKeptButHaveNoName)
{
    SS s;
    ASSERT_TRUE(streamRead(s, fromHex("07 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                      "FF FF FF FF FF FF FF FF FF FF FF FF FF FF"),
                           DataTypeSystemState));
    // Reading does not check the state's range, unlike set(), which refuses a value of 4 or more.
    // Code that names or switches over a state must therefore expect values above RUNNING.
    EXPECT_EQ(static_cast<unsigned>(s.get(SS::CANBUS)), 7u);
    EXPECT_FALSE(s.allOk());
    TraceCapture trace;
    EXPECT_THROW(SS::stateValueToString(s.get(SS::CANBUS)), std::runtime_error);
    EXPECT_EQ(trace.text(), "Error\tInvalid StateValue (should not be reached)\n");
    // The CAN form keeps only the lowest two bits.
    EXPECT_EQ(s.toCANMessage().getData(CANMessage::Byte0), 0x03);
}

TEST(SystemStateTest, CANForm)
{
    SS all;
    // Fourteen pairs of ones fill 28 bits, that is three data bytes FF and the low half of the
    // fourth, 0F.
    for (unsigned i = 0; i < 14; ++i) {
        all.set(cat(i), SS::RUNNING);
    }
    const CANMessage m = all.toCANMessage();
    EXPECT_EQ(m.getCANId(), 0x540u);
    EXPECT_EQ(m.getMsgType(), CANMessage::TypeStandard);
    EXPECT_EQ(m.getDeviceID(), 0);
    EXPECT_FALSE(m.hasRecvTimestamp());
    EXPECT_EQ(toHex(streamBody(m)), "40 FF FF FF 0F 00 05 40 00");

    // One state per bit pair: CAN bus NOT_CONNECTED, GPS TEMPORARY_MISSING_DATA,
    // control unit RUNNING, scanner 6 NOT_CONNECTED, input/output RUNNING.
    SS mixed;
    // Category i occupies the two bits from 2 * (i % 4) in data byte i / 4. CAN bus 1 and GPS 2 <<
    // 4 give 21, the control unit gives 03, scanner 6 is category 11 and gives 1 << 6 = 40, and
    // input/output gives 3 << 2 = 0C.
    mixed.set(SS::CANBUS, SS::NOT_CONNECTED);
    mixed.set(SS::GPS, SS::TEMPORARY_MISSING_DATA);
    mixed.set(SS::ECU, SS::RUNNING);
    mixed.setLaserscanner(6, SS::NOT_CONNECTED);
    mixed.set(SS::IODEVICE, SS::RUNNING);
    mixed.setDeviceIDOfCategory(SS::GPS, 4);
    const CANMessage packed = mixed.toCANMessage();
    EXPECT_EQ(toHex(streamBody(packed)), "40 21 03 40 0C 00 05 40 00");

    // Device IDs do not travel in the CAN form, so the 4 assigned to GPS is lost and the rebuilt
    // record reports NoDevice.
    const SS back = SS::fromCANMessage(packed);
    EXPECT_EQ(statesOf(back), statesOf(mixed));
    EXPECT_EQ(back.getDeviceIDOfCategory(SS::GPS), SS::NoDevice);

    // A 13-category record: the input/output bits stay 0.
    SS old;
    ASSERT_TRUE(streamRead(old, fromHex("03 03 03 03 03 03 03 03 03 03 03 03 03 "
                                        "01 01 01 01 01 01 01 01 01 01 01 01 01"),
                           DataTypeSystemState));
    // Category 12 fills the lowest pair of the fourth data byte, giving 03. The pair above it,
    // where category 13 would sit, stays clear.
    EXPECT_EQ(toHex(streamBody(old.toCANMessage())), "40 FF FF FF 03 00 05 40 00");
}

TEST(SystemStateTest, AccessorsAndTheirErrors)
{
    SS s;
    EXPECT_EQ(whatOf([&] { s.get(cat(14)); }), "SystemState::get with device index out of range");
    EXPECT_EQ(whatOf([&] { s.set(cat(14), SS::RUNNING); }), "SystemState::set with device index out of range");
    EXPECT_EQ(whatOf([&] { s.getLaserscanner(8); }), "SystemState::getLaserscanner with device index out of range");
    EXPECT_EQ(whatOf([&] { s.setLaserscanner(8, SS::RUNNING); }),
              "SystemState::getLaserscanner with device index out of range");
    {
        TraceCapture trace;
        // The device ID accessors put more text in front of their message and also trace it as an
        // error, so the test searches for the ending instead of comparing the whole text.
        const std::string what = whatOf([&] { s.getDeviceIDOfCategory(cat(14)); });
        EXPECT_NE(what.find(": SystemState::getDeviceID with device index out of range"), std::string::npos);
        EXPECT_NE(whatOf([&] { s.setDeviceIDOfCategory(cat(20), 1); })
                      .find(": SystemState::setDeviceID with device index out of range"),
                  std::string::npos);
        EXPECT_EQ(trace.text(), "Error\tSystemState::getDeviceID with device index out of range\n"
                                "Error\tSystemState::setDeviceID with device index out of range\n");
    }
    {
        TraceCapture trace;
        // The value is checked before it is stored: after the exception GPS still reads UNUSED.
        EXPECT_THROW(s.set(SS::GPS, static_cast<SS::StateValue>(4)), std::runtime_error);
        EXPECT_EQ(trace.text(), "Error\tInvalid StateValue (should not be reached)\n");
    }
    EXPECT_EQ(s.get(SS::GPS), SS::UNUSED);

    {
        TraceCapture trace;
        // Scanner 2 is category 5 + 2 = 7. The message gives the shared name LASERSCANNER without
        // the scanner's number.
        s.setLaserscanner(2, SS::RUNNING);
        EXPECT_EQ(trace.text(), "Debug\tComponent LASERSCANNER is now in state RUNNING\n");
    }
    EXPECT_EQ(s.get(cat(7)), SS::RUNNING);
    EXPECT_EQ(s.getNumLaserscannerUsed(), 1u);
    s.setLaserscanner(0, SS::NOT_CONNECTED);
    // A scanner counts as used as soon as its state is not UNUSED, so one that is NOT_CONNECTED
    // raises the count too.
    EXPECT_EQ(s.getNumLaserscannerUsed(), 2u);

    s.setDeviceIDOfCategory(SS::CAMERA, 5);
    s.setDeviceIDOfCategory(SS::HOSTMOTION, 5);
    EXPECT_EQ(s.getCategoryOfDeviceID(5), 1u); // the lowest category wins
    // 14 is one past the last category and means not found. It must be checked before use as an
    // index, as get() and set() throw on it.
    EXPECT_EQ(s.getCategoryOfDeviceID(6), 14u);
    // CAMERA and HOSTMOTION share ID 5, but the write stops at the first match, so category 3
    // keeps its state.
    s.setByDeviceID(5, SS::TEMPORARY_MISSING_DATA);
    EXPECT_EQ(s.get(SS::CAMERA), SS::TEMPORARY_MISSING_DATA);
    EXPECT_EQ(s.get(SS::HOSTMOTION), SS::UNUSED);
    EXPECT_EQ(s.getByDeviceID(5), SS::TEMPORARY_MISSING_DATA);
    // An unknown ID reads as UNUSED instead of throwing, so it can't be told from a known device
    // that is unused.
    EXPECT_EQ(s.getByDeviceID(6), SS::UNUSED);
    s.setByDeviceID(6, SS::RUNNING); // no category: nothing
    EXPECT_EQ(s.getNumLaserscannerUsed(), 2u);

    s.reset();
    EXPECT_EQ(statesOf(s), std::vector<unsigned>(14, 0));
    EXPECT_EQ(idsOf(s), std::vector<unsigned>(14, 255));
}

// 255 stands for "no device" in every unassigned category; a device that
// uses the number must not report as the CAN bus.
TEST(SystemStateTest, NoDeviceNeverNamesACategory)
{
    SS s;
    EXPECT_EQ(s.getCategoryOfDeviceID(SS::NoDevice), 14u);
    s.setByDeviceID(SS::NoDevice, SS::RUNNING);
    EXPECT_EQ(statesOf(s), std::vector<unsigned>(14, 0));
    // The CAN bus still has ID 255. A plain search for 255 would stop at category 0 and return
    // NOT_CONNECTED, so UNUSED shows that the number is excluded from the lookup.
    s.set(SS::CANBUS, SS::NOT_CONNECTED);
    EXPECT_EQ(s.getByDeviceID(SS::NoDevice), SS::UNUSED);
}

TEST(SystemStateTest, EqualityComparesStatesOnly)
{
    SS a;
    SS b;
    b.setDeviceIDOfCategory(SS::ECU, 9);
    EXPECT_EQ(a, b);
    b.set(SS::ECU, SS::RUNNING);
    EXPECT_NE(a, b);
    SS shorter;
    // 26 zero bytes give 13 UNUSED categories. They differ from the fresh record's 14 in number
    // alone, and that makes the records unequal.
    ASSERT_TRUE(streamRead(shorter, std::vector<UINT8>(26, 0), DataTypeSystemState));
    EXPECT_NE(a, shorter);

    SS copy(b);
    EXPECT_EQ(copy, b);
    // Equality ignores the IDs, so the copied ID needs its own check.
    EXPECT_EQ(copy.getDeviceIDOfCategory(SS::ECU), 9);
    // Assignment takes over the category count as well: the target shrinks from 14 to 13.
    a = shorter;
    EXPECT_EQ(a.size(), 13u);
}

TEST(SystemStateTest, Names)
{
    // The eight scanners share one name, so a name can't be turned back into a category index.
    const char* categories[] = {"CANBUS",       "CAMERA",       "GPS",          "HOSTMOTION",   "ECU",
                                "LASERSCANNER", "LASERSCANNER", "LASERSCANNER", "LASERSCANNER", "LASERSCANNER",
                                "LASERSCANNER", "LASERSCANNER", "LASERSCANNER", "IODEVICE"};
    for (unsigned i = 0; i < 14; ++i) {
        EXPECT_EQ(SS::deviceIndexToString(cat(i)), categories[i]);
    }
    EXPECT_EQ(SS::stateValueToString(SS::UNUSED), "UNUSED");
    EXPECT_EQ(SS::stateValueToString(SS::NOT_CONNECTED), "NOT_CONNECTED");
    EXPECT_EQ(SS::stateValueToString(SS::TEMPORARY_MISSING_DATA), "TEMPORARY_MISSING_DATA");
    EXPECT_EQ(SS::stateValueToString(SS::RUNNING), "RUNNING");
    TraceCapture trace;
    // Index 14 has no name: the error is traced first and then thrown, as for an unnamed state
    // value.
    EXPECT_THROW(SS::deviceIndexToString(cat(14)), std::runtime_error);
    EXPECT_EQ(trace.text(), "Error\tInvalid DeviceCategory (should not be reached)\n");
    EXPECT_TRUE(SS::isOk(SS::UNUSED));
    EXPECT_TRUE(SS::isOk(SS::RUNNING));
    EXPECT_FALSE(SS::isOk(SS::NOT_CONNECTED));
    EXPECT_FALSE(SS::isOk(SS::TEMPORARY_MISSING_DATA));
    EXPECT_EQ(SS().getDataType(), DataTypeSystemState);
}

} // namespace
