/*
 * Fixes how a single measurement, a key with a value of one of several types, is stored as bytes,
 * read back, converted, compared and printed. The golden records go through the pointer, stream
 * and bounded forms, which must agree byte for byte. The error tests show how the forms differ:
 * the bounded reader throws when data runs out, the stream form sets the fail state, and an
 * unknown type code throws in both. Reading stores the key first and the value last, so several
 * tests also check what a reused measurement holds after a failure.
 */
#include "research/measurements/Measurement.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// The part of the getAs message that follows the type name, which is why it starts with the
// closing bracket. The conversion test joins it with the name of the requested type.
const std::string kGetAsMismatch =
    ">: This measurement is not the desired type and cannot be queried by this function. Use the "
    "correct type instead. ";

// The buffer has one byte more than the announced size, filled with 0xEE. The pointer must stop
// directly before that byte, and the byte must be unchanged.
std::vector<UINT8> pointerBytes(const Measurement& m)
{
    std::vector<UINT8> bytes(m.getSerializedSize() + 1, 0xEE);
    UINT8* p = bytes.data();
    m.write(p);
    EXPECT_EQ(p - bytes.data(), static_cast<std::ptrdiff_t>(m.getSerializedSize()));
    EXPECT_EQ(bytes.back(), 0xEE) << "wrote past its size";
    bytes.pop_back();
    return bytes;
}

std::string streamBytes(const Measurement& m)
{
    std::ostringstream os;
    m.write(os);
    return os.str();
}

// Reads a record through the bounded form; `consumed` gets the bytes taken.
Measurement readBounded(const std::string& hex, DataType listType = DataTypeMeasurementList,
                        std::size_t* consumed = nullptr)
{
    const std::vector<UINT8> bytes = fromHex(hex);
    BodyReader in(bytes);
    Measurement m;
    m.read(in, listType);
    // Not reached when the read throws, so the caller's count then keeps its earlier value.
    if (consumed != nullptr) {
        *consumed = in.consumed();
    }
    return m;
}

struct GoldenCase
{
    const char* what;
    Measurement m;
    // The whole record in hex: two bytes of key, one type code, then the value with the high byte
    // first.
    const char* bytes;
    MeasurementType type;
};

// Makes a std::string of the message. EXPECT_EQ on two char pointers would compare addresses, not
// text.
std::string msg(const std::exception& e)
{
    return e.what();
}

} // namespace

TEST(MeasurementTest, DefaultHoldsTheFloatNaN)
{
    const Measurement m;
    EXPECT_EQ(m.getKey(), Measurement::Undefined);
    EXPECT_TRUE(m.isOfType<float>());
    EXPECT_TRUE(std::isnan(m.getAs<float>()));
    // NaN is unequal to everything, itself included. Tests therefore have to examine a default
    // measurement by its type and isnan, not by comparison.
    EXPECT_FALSE(m == m);
    EXPECT_EQ(toHex(pointerBytes(m)), "00 00 01 7F C0 00 00");
}

TEST(MeasurementTest, GoldenBytesOfEveryTypeWriteAndReadBack)
{
    // INT16 -300 is FE D4, since 65536 - 300 = 65236 = 0xFED4. A bool is written as FF or 00, and
    // a text has a four-byte length and no closing zero. In the last row the key 10300 has no
    // name, yet its record is written and read like the others.
    const GoldenCase cases[] = {
        {"float", Measurement(Measurement::VelocityX, 2.5f), "00 01 01 40 20 00 00", TypeFloat},
        {"double", Measurement(Measurement::Latitude, 1.5), "00 3C 02 3F F8 00 00 00 00 00 00", TypeDouble},
        {"INT8", Measurement(Measurement::GenericNumber, INT8(-2)), "00 4A 03 FE", TypeINT8},
        {"UINT8", Measurement(Measurement::NumSatellites, UINT8(7)), "00 41 04 07", TypeUINT8},
        {"INT16", Measurement(Measurement::NumSatellites, INT16(-300)), "00 41 05 FE D4", TypeINT16},
        {"UINT16", Measurement(Measurement::NumCPUs, UINT16(0x0201)), "52 6C 06 02 01", TypeUINT16},
        {"INT32", Measurement(Measurement::GenericNumber, INT32(-2)), "00 4A 07 FF FF FF FE", TypeINT32},
        {"UINT32", Measurement(Measurement::MemoryTotal, UINT32(0x01020304)), "52 6D 08 01 02 03 04", TypeUINT32},
        {"INT64", Measurement(Measurement::GenericNumber, INT64(-1)), "00 4A 09 FF FF FF FF FF FF FF FF", TypeINT64},
        {"UINT64", Measurement(Measurement::GenericNumber, UINT64(0x0102030405060708ull)),
         "00 4A 0A 01 02 03 04 05 06 07 08", TypeUINT64},
        {"bool true", Measurement(Measurement::TurnIndicatorLeft, true), "00 21 0B FF", TypeBool},
        {"bool false", Measurement(Measurement::TurnIndicatorLeft, false), "00 21 0B 00", TypeBool},
        {"text", Measurement(Measurement::DeviceName, "ab"), "4E 27 0C 00 00 00 02 61 62", TypeStdString},
        {"empty text", Measurement(Measurement::DeviceName, std::string()), "4E 27 0C 00 00 00 00", TypeStdString},
        {"unknown key", Measurement(static_cast<Measurement::Key>(10300), UINT8(1)), "28 3C 04 01", TypeUINT8},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<UINT8> golden = fromHex(c.bytes);
        EXPECT_EQ(c.m.getMeasurementType(), c.type);
        EXPECT_EQ(c.m.getSerializedSize(), golden.size());
        EXPECT_EQ(toHex(pointerBytes(c.m)), c.bytes);
        EXPECT_EQ(toHex(streamBytes(c.m)), c.bytes);

        std::size_t consumed = 0;
        const Measurement bounded = readBounded(c.bytes, DataTypeMeasurementList, &consumed);
        // Reading must take exactly the record, because in a list the next record starts right
        // behind it.
        EXPECT_EQ(consumed, golden.size());
        EXPECT_TRUE(bounded == c.m);
        EXPECT_EQ(bounded.getType(), c.m.getType());

        const UINT8* p = golden.data();
        Measurement viaPointer;
        // The size 100 is larger than any of these records and the data type is no measurement
        // list. The record is still read with its type byte, and its own content decides where it
        // ends.
        viaPointer.read(p, UmboDataHeader(0, 100, 0, DataTypeSystemState2));
        EXPECT_EQ(p, golden.data() + golden.size());
        EXPECT_TRUE(viaPointer == c.m);

        std::istringstream is(std::string(golden.begin(), golden.end()));
        Measurement viaStream;
        // Form 0x2821 has the type byte as well, so the same golden bytes serve here.
        viaStream.read(is, DataTypeMeasurementListObsolete2);
        EXPECT_FALSE(is.fail());
        // tellg gives -1 on a failed stream, so this also shows that the read did not try to go
        // past the last byte.
        EXPECT_EQ(is.tellg(), static_cast<std::streamoff>(golden.size()));
        EXPECT_TRUE(viaStream == c.m);
    }
}

TEST(MeasurementTest, VoidRecordEmptiesAReusedMeasurement)
{
    // Code 0 must not leave the previous message's value in place.
    const std::vector<UINT8> bytes = fromHex("00 05 00");
    // Starts with a UINT32 of 7, which must be gone after reading a record that carries no value.
    Measurement m(Measurement::VelocityX, UINT32(7));
    BodyReader in(bytes);
    m.read(in, DataTypeMeasurementList);
    EXPECT_EQ(m.getKey(), Measurement::SteeringAngle);
    EXPECT_EQ(m.getMeasurementType(), TypeVoid);
    EXPECT_EQ(m.getType(), typeid(void));
    EXPECT_EQ(m.valueToString(), "(void)");
    // Two bytes of key and the type code 0; nothing follows for a void value.
    EXPECT_EQ(m.getSerializedSize(), 3u);
    EXPECT_EQ(toHex(pointerBytes(m)), "00 05 00");
    EXPECT_TRUE(m == readBounded("00 05 00"));
    // A void measurement has no number to give, so getValue throws and does not return NaN.
    EXPECT_THROW(m.getValue(), std::invalid_argument);

    Measurement s(Measurement::VelocityX, 1.0f);
    // The length 3 is needed because the data begins with a zero byte. Without it the string would
    // be empty.
    std::istringstream is(std::string("\x00\x05\x00", 3));
    s.read(is, DataTypeMeasurementList);
    EXPECT_EQ(s.getMeasurementType(), TypeVoid);
}

TEST(MeasurementTest, AnyNonZeroBoolByteReadsAsTrue)
{
    const Measurement m = readBounded("00 21 0B 01");
    ASSERT_TRUE(m.isOfType<bool>());
    EXPECT_TRUE(m.getAs<bool>());
    // True is written as FF whatever byte was read, so such a record does not come back byte for
    // byte.
    EXPECT_EQ(toHex(pointerBytes(m)), "00 21 0B FF");
}

TEST(MeasurementTest, OldFloatFormHasNoTypeByte)
{
    std::size_t consumed = 0;
    // The record is a key and four bytes of float. The last byte 0C would be the code for a text
    // in the newer forms; here it belongs to whatever follows and stays unread.
    const Measurement m = readBounded("00 01 3F C0 00 00 0C", DataTypeMeasurementListObsolete1, &consumed);
    EXPECT_EQ(consumed, 6u);
    EXPECT_EQ(m.getKey(), Measurement::VelocityX);
    ASSERT_TRUE(m.isOfType<float>());
    EXPECT_EQ(m.getAs<float>(), 1.5f);

    const std::vector<UINT8> bytes = fromHex("00 01 3F C0 00 00");
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    Measurement s;
    s.read(is, DataTypeMeasurementListObsolete1);
    EXPECT_EQ(s.getAs<float>(), 1.5f);
    EXPECT_EQ(is.tellg(), 6);
}

TEST(MeasurementTest, ListTypeBelowTheOldFormIsRefused)
{
    TraceCapture trace;
    const std::vector<UINT8> bytes = fromHex("00 01 01 3F C0 00 00");
    BodyReader in(bytes);
    // A key and a value that differ from the bytes show below which part the failed read replaced.
    Measurement m(Measurement::YawRate, INT16(3));
    try {
        m.read(in, DataTypeVehicleStateBasic);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(msg(e), "Measurement::read() has encountered an unknown data type!");
    }
    EXPECT_EQ(trace.text(), "Error\tMeasurement::read() has encountered an unknown data type!\n");
    // The key is taken over before the list type is checked, while the value is still the old
    // INT16. After a failure the measurement can thus pair a new key with an old value.
    EXPECT_EQ(m.getKey(), Measurement::VelocityX);
    EXPECT_EQ(m.getAs<INT16>(), 3);
}

TEST(MeasurementTest, UnknownTypeCodeTracesAndThrowsAfterTheTypeByte)
{
    TraceCapture trace;
    // 0D is 13, one above the code 0C for a text, and so the first code without a type.
    const std::vector<UINT8> bytes = fromHex("00 01 0D 00 00");
    BodyReader in(bytes);
    Measurement m(Measurement::YawRate, 4.0f);
    try {
        m.read(in, DataTypeMeasurementList);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(msg(e), "Unknown value type in Measurement");
    }
    // The trace names the code and the key in eight hex digits, while the exception text leaves
    // both out.
    EXPECT_EQ(trace.text(), "Error\tOops, unknown value type 0x0000000D in Measurement with key 0x00000001\n");
    // Two bytes of key and the type byte. The length of an unknown value cannot be known, so
    // reading stops here.
    EXPECT_EQ(in.consumed(), 3u);
    EXPECT_EQ(m.getKey(), Measurement::VelocityX);
    EXPECT_EQ(m.getAs<float>(), 4.0f);

    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    EXPECT_THROW(m.read(is, DataTypeMeasurementList), std::runtime_error);
    // The position is 3 and not -1, so the stream has not failed; the exception is the only sign
    // of the unknown code.
    EXPECT_EQ(is.tellg(), 3);
}

TEST(MeasurementTest, DamagedRecordsFailWithoutReadingPastTheEnd)
{
    struct Case
    {
        const char* what;
        const char* bytes;
        DataType listType;
    };
    // The rows cut a record at the key, the type byte, the value and the length of a text. One
    // text claims 5 characters and has 4, another claims 0xFFFFFFFF, which must fail on the
    // missing bytes.
    const Case cases[] = {
        {"empty", "", DataTypeMeasurementList},
        {"half a key", "00", DataTypeMeasurementList},
        {"no type byte", "00 01", DataTypeMeasurementList},
        {"short float", "00 01 01 3F C0 00", DataTypeMeasurementList},
        {"short double", "00 01 02 3F F8 00 00 00 00 00", DataTypeMeasurementList},
        {"short UINT64", "00 01 0A 00 00 00", DataTypeMeasurementList},
        {"no bool byte", "00 21 0B", DataTypeMeasurementList},
        {"short text length", "4E 27 0C 00 00 00", DataTypeMeasurementList},
        {"text length beyond the body", "4E 27 0C 00 00 00 05 61 62 63 64", DataTypeMeasurementList},
        {"text length 0xFFFFFFFF", "4E 27 0C FF FF FF FF 61 62", DataTypeMeasurementList},
        {"short old float", "00 01 3F C0 00", DataTypeMeasurementListObsolete1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes live in a buffer of exactly their size, so that ASan sees
        // any read beyond them.
        const std::vector<UINT8> bytes = fromHex(c.bytes);
        std::vector<UINT8> exact(bytes);
        exact.shrink_to_fit();
        BodyReader in(exact.data(), exact.size());
        // The checks below look at the value alone, because the key may already have been replaced
        // when the data ran out.
        Measurement m(Measurement::VelocityX, UINT32(9));
        EXPECT_THROW(m.read(in, c.listType), exception::TruncatedDataException);
        // The value is only replaced by a complete one.
        EXPECT_EQ(m.getAs<UINT32>(), 9u);

        std::istringstream is(std::string(bytes.begin(), bytes.end()));
        Measurement s(Measurement::VelocityX, UINT32(9));
        s.read(is, c.listType);
        // On short data the stream form does not throw. The caller has to look at the stream state
        // to notice the failure.
        EXPECT_TRUE(is.fail());
        EXPECT_EQ(s.getAs<UINT32>(), 9u);
    }
}

// An integer widens when the target holds every value of the stored type: UINT16 60000 is accepted
// as INT32 but not as INT16. A signed value is refused by the unsigned targets, integers do not
// become double, and INT64 refuses even an INT32.
TEST(MeasurementTest, GetAsWidensWithinAFamilyOnly)
{
    // 200, 60000 and 4000000000 lie above the signed range of their width. A conversion through
    // the signed type would turn them negative and show up.
    const Measurement u8(Measurement::VelocityX, UINT8(200));
    const Measurement u16(Measurement::VelocityX, UINT16(60000));
    const Measurement u32(Measurement::VelocityX, UINT32(4000000000u));
    const Measurement i8(Measurement::VelocityX, INT8(-100));
    const Measurement i16(Measurement::VelocityX, INT16(-30000));
    const Measurement i32(Measurement::VelocityX, INT32(-5));
    const Measurement i64(Measurement::VelocityX, INT64(-6));
    const Measurement u64(Measurement::VelocityX, UINT64(7));
    const Measurement f(Measurement::VelocityX, 0.5f);
    const Measurement d(Measurement::VelocityX, 0.25);
    const Measurement b(Measurement::VelocityX, true);
    const Measurement s(Measurement::VelocityX, "x");

    struct Case
    {
        const char* what;
        // Double serves as the common result because it holds all the values used here exactly.
        // For texts the length is compared instead.
        std::function<double()> get; // the value as double when accepted
        bool accepted;
        double value;
        // Targets that accept narrower types appear by name; those that accept their own type
        // alone appear as "...".
        const char* name; // type name in the mismatch message
    };
    const Case cases[] = {
        {"UINT64<-UINT8", [&] { return double(u8.getAs<UINT64>()); }, true, 200, "UINT64"},
        {"UINT64<-UINT16", [&] { return double(u16.getAs<UINT64>()); }, true, 60000, "UINT64"},
        {"UINT64<-UINT32", [&] { return double(u32.getAs<UINT64>()); }, true, 4000000000.0, "UINT64"},
        {"UINT64<-UINT64", [&] { return double(u64.getAs<UINT64>()); }, true, 7, "UINT64"},
        {"UINT64<-INT8", [&] { return double(i8.getAs<UINT64>()); }, false, 0, "UINT64"},
        {"UINT32<-UINT16", [&] { return double(u16.getAs<UINT32>()); }, true, 60000, "UINT32"},
        {"UINT32<-UINT64", [&] { return double(u64.getAs<UINT32>()); }, false, 0, "UINT32"},
        {"UINT16<-UINT8", [&] { return double(u8.getAs<UINT16>()); }, true, 200, "UINT16"},
        {"UINT16<-UINT32", [&] { return double(u32.getAs<UINT16>()); }, false, 0, "UINT16"},
        {"INT32<-INT8", [&] { return double(i8.getAs<INT32>()); }, true, -100, "INT32"},
        {"INT32<-INT16", [&] { return double(i16.getAs<INT32>()); }, true, -30000, "INT32"},
        {"INT32<-UINT16", [&] { return double(u16.getAs<INT32>()); }, true, 60000, "INT32"},
        {"INT32<-UINT8", [&] { return double(u8.getAs<INT32>()); }, true, 200, "INT32"},
        {"INT32<-UINT32", [&] { return double(u32.getAs<INT32>()); }, false, 0, "INT32"},
        {"INT16<-INT8", [&] { return double(i8.getAs<INT16>()); }, true, -100, "INT16"},
        {"INT16<-UINT8", [&] { return double(u8.getAs<INT16>()); }, true, 200, "INT16"},
        {"INT16<-UINT16", [&] { return double(u16.getAs<INT16>()); }, false, 0, "INT16"},
        {"double<-float", [&] { return f.getAs<double>(); }, true, 0.5, "double"},
        {"double<-INT32", [&] { return i32.getAs<double>(); }, false, 0, "double"},
        {"float<-double", [&] { return double(d.getAs<float>()); }, false, 0, "..."},
        {"INT8<-INT8", [&] { return double(i8.getAs<INT8>()); }, true, -100, "..."},
        {"UINT8<-INT8", [&] { return double(i8.getAs<UINT8>()); }, false, 0, "..."},
        {"INT64<-INT32", [&] { return double(i32.getAs<INT64>()); }, false, 0, "..."},
        {"INT64<-INT64", [&] { return double(i64.getAs<INT64>()); }, true, -6, "..."},
        {"bool<-UINT8", [&] { return double(u8.getAs<bool>()); }, false, 0, "..."},
        {"bool<-bool", [&] { return double(b.getAs<bool>()); }, true, 1, "..."},
        {"text<-float", [&] { return double(f.getAs<std::string>().size()); }, false, 0, "..."},
        {"text<-text", [&] { return double(s.getAs<std::string>().size()); }, true, 1, "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.accepted) {
            EXPECT_EQ(c.get(), c.value);
            continue;
        }
        try {
            c.get();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            const std::string prefix = std::string("Measurement::getAs<") + c.name + kGetAsMismatch + "Key=VelocityX; Type=";
            // The comparison stops after "Type=", where the name of the stored type follows. The
            // next line checks only that something is there.
            EXPECT_EQ(msg(e).substr(0, prefix.size()), prefix);
            EXPECT_GT(msg(e).size(), prefix.size());
        }
    }
}

TEST(MeasurementTest, GetValueTakesFloatAndDoubleOnly)
{
    EXPECT_EQ(Measurement(Measurement::VelocityX, 0.5f).getValue(), 0.5);
    // 0.1 has no exact float, so a detour through float would change the result and fail this
    // comparison.
    EXPECT_EQ(Measurement(Measurement::VelocityX, 0.1).getValue(), 0.1);
    try {
        // An INT16 would fit a double without loss, but getValue goes by the stored type and
        // refuses it.
        Measurement(Measurement::VelocityX, INT16(1)).getValue();
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        const std::string prefix =
            "Measurement::getValue(): This measurement is not a float or double, thus cannot be "
            "converted by this function. Use Measurement::getAs<...>() instead! Key=VelocityX; Type=";
        EXPECT_EQ(msg(e).substr(0, prefix.size()), prefix);
    }
}

TEST(MeasurementTest, EqualityIsExactAndTypeSensitive)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        Measurement a;
        Measurement b;
        bool equal;
    };
    // Type and key must match, and no tolerance is applied: the next float after 1.0 already
    // differs. A literal "a\0b" arrives as a char pointer and ends at its zero, while the strings
    // built with length 3 keep all their bytes and differ in the last one.
    const Case cases[] = {
        {"same float", Measurement(Measurement::VelocityX, 1.0f), Measurement(Measurement::VelocityX, 1.0f), true},
        {"float vs double", Measurement(Measurement::VelocityX, 1.0f), Measurement(Measurement::VelocityX, 1.0), false},
        {"other key", Measurement(Measurement::VelocityX, 1.0f), Measurement(Measurement::YawRate, 1.0f), false},
        {"+0 and -0", Measurement(Measurement::VelocityX, 0.0), Measurement(Measurement::VelocityX, -0.0), true},
        {"NaN", Measurement(Measurement::VelocityX, nan), Measurement(Measurement::VelocityX, nan), false},
        {"tiny difference", Measurement(Measurement::VelocityX, 1.0f),
         Measurement(Measurement::VelocityX, std::nextafter(1.0f, 2.0f)), false},
        {"UINT8 vs UINT16", Measurement(Measurement::VelocityX, UINT8(1)), Measurement(Measurement::VelocityX, UINT16(1)), false},
        {"text literal ends at its zero", Measurement(Measurement::BLOB, "a\0b"), Measurement(Measurement::BLOB, "a"), true},
        {"texts with zero bytes", Measurement(Measurement::BLOB, std::string("a\0b", 3)),
         Measurement(Measurement::BLOB, std::string("a\0c", 3)), false},
        {"bools", Measurement(Measurement::BrakeLight, true), Measurement(Measurement::BrakeLight, false), false},
        {"two voids", readBounded("00 05 00"), readBounded("00 05 00"), true},
        {"void vs float", readBounded("00 05 00"), Measurement(Measurement::SteeringAngle, 0.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Called with the operands swapped, so the result must not depend on which side is asked.
        EXPECT_EQ(c.b.isEqual(c.a), c.equal);
    }
    // compareKeys looks at the key of the measurement and needs no matching value.
    EXPECT_TRUE(Measurement::compareKeys(Measurement(Measurement::YawRate, 1.0f), Measurement::YawRate));
    EXPECT_FALSE(Measurement::compareKeys(Measurement(Measurement::YawRate, 1.0f), Measurement::VelocityX));
}

TEST(MeasurementTest, TextForms)
{
    struct Case
    {
        Measurement m;
        const char* value;
        // Null when the value text alone is checked.
        const char* text;
    };
    // Floating-point values are printed with six significant digits, so 1/3 becomes 0.333333 and
    // the text cannot restore the exact number. INT8 and UINT8 are printed as numbers, not as
    // characters.
    const Case cases[] = {
        {Measurement(Measurement::VelocityX, 2.5f), "2.5", "Measurement(key=VelocityX;value<TypeFloat>=2.5;unit=m/s;)"},
        {Measurement(Measurement::VelocityX, 0.1f), "0.1", nullptr},
        {Measurement(Measurement::Latitude, 1.0 / 3.0), "0.333333", "Measurement(key=Latitude;value<TypeDouble>=0.333333;unit=rad;)"},
        {Measurement(Measurement::Latitude, 1.5e10), "1.5e+10", nullptr},
        {Measurement(Measurement::GenericNumber, INT8(-5)), "-5", nullptr},
        {Measurement(Measurement::NumSatellites, UINT8(7)), "7", "Measurement(key=NumSatellites;value<TypeUINT8>=7;unit=none;)"},
        {Measurement(Measurement::GenericNumber, INT64(-9000000000ll)), "-9000000000", nullptr},
        {Measurement(Measurement::BrakeLight, true), "true", "Measurement(key=BrakeLight;value<TypeBool>=true;unit=bool;)"},
        {Measurement(Measurement::BrakeLight, false), "false", nullptr},
        {Measurement(Measurement::DeviceName, "dev"), "dev", "Measurement(key=DeviceName;value<TypeStdString>=dev;unit=<unresolved unit>;)"},
        {Measurement(Measurement::YawAngle, UINT32(3)), "3", "Measurement(key=YawAngle;value<TypeUINT32>=3;unit=<unresolved unit>;)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TraceCapture trace;
        EXPECT_EQ(c.m.valueToString(), c.value);
        if (c.text != nullptr) {
            // A key without a unit makes keyToUnit throw, but toString still succeeds and puts
            // "<unresolved unit>" in its place.
            EXPECT_EQ(c.m.toString(), c.text);
            std::ostringstream os;
            os << c.m;
            EXPECT_EQ(os.str(), c.text);
        }
    }
    const Measurement i(Measurement::NumSatellites, UINT8(7));
    // This text uses the C++ type name, "unsigned char", whereas toString uses the name of the
    // type code, TypeUINT8.
    EXPECT_EQ(i.getKeyAndTypeAsString(), "Key=NumSatellites; Type=unsigned char");
    EXPECT_EQ(readBounded("00 05 00").getKeyAndTypeAsString(), "Key=SteeringAngle; Type=void");
    EXPECT_EQ(measurementTypeToString(TypeStdString), "TypeStdString");
    // A number outside the type codes gives a fixed text and does not throw.
    EXPECT_EQ(measurementTypeToString(static_cast<MeasurementType>(13)), "unknown MeasurementType");
}

// The codes 1 to 12 belong to the value types and 0 to void. Other C++ types are refused with a
// trace and an exception.
TEST(MeasurementTest, OnlyTheTwelveTypesHaveACode)
{
    EXPECT_EQ(typeidToType(typeid(void)), TypeVoid);
    EXPECT_EQ(typeidToType(typeid(INT8)), TypeINT8);
    EXPECT_EQ(typeidToType(typeid(std::string)), TypeStdString);
    TraceCapture trace;
    try {
        // Plain char is neither INT8 nor UINT8.
        typeidToType(typeid(char));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(msg(e), "Unknown type_info in Measurement");
    }
    // The text of typeid(char).name() differs between compilers, so the expected line is built
    // from it at run time.
    EXPECT_EQ(trace.text(), std::string("Error\tUnknown type_info in Measurement: ") + typeid(char).name() + "\n");
}

TEST(MeasurementTest, SetValueReplacesKeyAndType)
{
    Measurement m(Measurement::VelocityX, 1.0f);
    m.setValue(Measurement::DeviceName, "name");
    EXPECT_EQ(m.getKey(), Measurement::DeviceName);
    EXPECT_TRUE(m.isOfType<std::string>());
    // Going from a text to a number must drop the text along with its type.
    m.setValue(Measurement::NumCPUs, UINT16(4));
    EXPECT_FALSE(m.isOfType<std::string>());
    // Reads the stored UINT16 through a wider unsigned type, which getAs allows.
    EXPECT_EQ(m.getAs<UINT64>(), 4u);

    // Copies are deep.
    Measurement copy = m;
    m.setValue(Measurement::NumCPUs, UINT16(5));
    EXPECT_EQ(copy.getAs<UINT16>(), 4u);
    // Name and unit are looked up from the current key, so they follow the last setValue.
    EXPECT_EQ(m.getUnit(), "none");
    EXPECT_EQ(m.getName(), "NumCPUs");
}
