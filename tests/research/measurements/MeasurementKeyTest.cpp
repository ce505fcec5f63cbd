/*
 * Checks the mapping between measurement keys, their names and their units in both directions. A
 * table of sample keys runs through the number to name, number to unit and name to number calls,
 * and a sweep over the 16-bit numbers then counts the known keys and units. The other tests fix
 * the failure side, where the exception text and the traced error line are compared word for word.
 * Those comparisons expect one line in the capture, so they need a fresh or cleared TraceCapture.
 */
#include "research/measurements/Measurement.hpp"

#include "research/runtime/Exception.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

struct KeyCase
{
    unsigned number;
    const char* name;
    const char* unit; // null: no unit
    // False for rows whose name keyToString gives but stringToKey refuses. In this table those are
    // the rows from 20001 to 20016.
    bool knownByName;
};

// A sample from every range and every unit, with the edges of the ranges.
const KeyCase kKeys[] = {
    {0, "Undefined", "undefined", true},
    {1, "VelocityX", "m/s", true},
    {2, "YawRate", "rad/s", true},
    {3, "SteeringWheelAngle", "rad", true},
    {4, "CrossAcceleration", "m/s^2", true},
    {8, "PitchAngle", "rad", true},
    {32, "SteeringWheelAngleVelocity", "rad/s", true},
    {33, "TurnIndicatorLeft", "bool", true},
    {35, "ThrottlePedal", "percent", true},
    {36, "BrakePressure", "Pa", true},
    {41, "WheelSpeedRR", "m/s", true},
    {42, "WheelCircumference", "m", true},
    {47, "VelocityY", "m/s", true},
    {60, "Latitude", "rad", true},
    {62, "Altitude", "m", true},
    {64, "GPSStatus", "none", true},
    {66, "BLOB", "none", true},
    {67, "YawAngle", nullptr, true},
    {70, "UTCHours", nullptr, true},
    {74, "GenericNumber", nullptr, true},
    {79, "SpeedOverGround", "m/s", true},
    {80, "ReverseSignal", "bool", true},
    {81, "DateAndTime", "none", true},
    {86, "AccelerationZ", "m/s^2", true},
    {89, "AngularRateZ", "rad/s", true},
    {90, "LastItemOfInertialMeasurementList", nullptr, true},
    {97, "BiasGyroZ", nullptr, true},
    {98, "Velocity", "m/s", true},
    {99, "VelocityVariance", "m^2/s^2", true},
    {100, "PositionYVariance", "m^2", true},
    {101, "VehicleLength", "m", true},
    {10000, "TORNex_FormatVersion", nullptr, true},
    {10146, "TORNex_ElemPoints_P3OffsetY", nullptr, true},
    {10214, "TORNex_ConfLevel_AdjLaneLeft", nullptr, true},
    {10215, "TORNex_LineTypeLeft", nullptr, true},
    {20001, "ScanFreq", "Hz", false},
    {20005, "Temperature", "C", false},
    {20006, "SerialNumber", nullptr, false},
    {20016, "Firmwareversion", nullptr, false},
    {21000, "CPU0Usage", "%", true},
    {21003, "CPU3Usage", "%", true},
    {21015, "CPU15Usage", "%", true},
    {21100, "NumCPUs", "none", true},
    {21101, "MemoryTotal", "kB", true},
    {21102, "MemoryFree", "kB", true},
    {21103, "NTPSeconds", "s", true},
    {21104, "NTPMilliseconds", "ms", true},
    {21105, "NTPStatus", nullptr, true},
    {21109, "NTPJitter", nullptr, true},
    {22000, "DeltaX", "m", true},
    {22003, "DeltaYaw", "rad", true},
    {22006, "Score", "none", true},
    {22010, "ActuatorAngle", "rad", true},
    {22014, "EventScanAngle", "rad", true},
    {22015, "ScanNumber", "none", true},
    {22016, "TELMUS_E57RowIndex", nullptr, true},
    {22030, "WarningFieldVioalationIndicator", nullptr, true},
    {22041, "Cov2D_33", nullptr, true},
};

// The cast also accepts numbers that have no enumerator, which lets the tests feed unknown keys
// such as 9 or 65535.
Measurement::Key key(unsigned n)
{
    return static_cast<Measurement::Key>(n);
}

} // namespace

TEST(MeasurementKeyTest, NamesUnitsAndNameLookupFollowTheTable)
{
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        EXPECT_EQ(Measurement::keyToString(key(c.number)), c.name);
        if (c.unit != nullptr) {
            EXPECT_EQ(Measurement::keyToUnit(key(c.number)), c.unit);
        } else {
            // A missing unit is reported by an exception, not by an empty text. "undefined" and
            // "none" are ordinary units here, so key 0 returns a text and does not throw.
            EXPECT_THROW(Measurement::keyToUnit(key(c.number)), exception::MeasurementKeyToUnitException);
        }
        if (c.knownByName) {
            EXPECT_EQ(static_cast<unsigned>(Measurement::stringToKey(c.name)), c.number);
        } else {
            // The lookup is one-way for these keys: 20001 gives "ScanFreq", but "ScanFreq" does
            // not give 20001.
            EXPECT_THROW(Measurement::stringToKey(c.name), std::runtime_error);
        }
        const Measurement m(key(c.number), 1.0f);
        EXPECT_EQ(m.getName(), c.name);
    }
    // The table reaches its keys by casting numbers, so it would not notice an enumerator with a
    // changed value. These two lines tie enumerators to their numbers directly.
    EXPECT_EQ(Measurement::CPU3Usage, 21003);
    EXPECT_EQ(Measurement::Temperature, 20005);
}

// Both totals are exact, so adding or removing a key or a unit means changing them here. They also
// catch an addition by accident outside the sampled rows.
TEST(MeasurementKeyTest, TheWholeNumberRangeHas227KeysWith87Units)
{
    // 65536 - 227 = 65309 numbers are unknown, and keyToString traces an error line for an unknown
    // number, hence the capture with TLOff.
    TraceCapture trace(TLOff);
    unsigned keys = 0;
    unsigned units = 0;
    // The counter must be wider than 16 bits: a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (unsigned n = 0; n <= 0xFFFF; ++n) {
        const std::string name = Measurement::keyToString(key(n));
        // Searching backwards from position 0 can match at the very start only, so this is a
        // prefix test. An unknown number comes back as its hex text, which works as long as no
        // real name begins with "0x".
        if (name.rfind("0x", 0) == 0) {
            continue;
        }
        ++keys;
        try {
            Measurement::keyToUnit(key(n));
            // Reached only when keyToUnit returned; a key without a unit jumps to the empty
            // handler and counts as a key alone.
            ++units;
        } catch (const exception::MeasurementKeyToUnitException&) {
        }
        // Every name but the device information keys leads back to its number.
        if (n < 20001 || n > 20016) {
            // This also proves the names unique: if two keys shared a name, the lookup could
            // return one number only and the other key would fail here.
            EXPECT_EQ(static_cast<unsigned>(Measurement::stringToKey(name)), n) << name;
        }
    }
    EXPECT_EQ(keys, 227u);
    EXPECT_EQ(units, 87u);
}

TEST(MeasurementKeyTest, UnknownNumbersGiveTheirHexTextAndAnErrorLine)
{
    struct Case
    {
        unsigned number;
        const char* text;
    };
    // The hex text has four upper-case digits, padded with zeros: 9 becomes 0x0009 and 10300
    // becomes 0x283C. 102 lies directly behind the known key 101, and 65535 is the top of the
    // range.
    for (const Case& c : {Case{9, "0x0009"}, Case{10300, "0x283C"}, Case{102, "0x0066"}, Case{65535, "0xFFFF"}}) {
        SCOPED_TRACE(c.text);
        TraceCapture trace;
        EXPECT_EQ(Measurement::keyToString(key(c.number)), c.text);
        EXPECT_EQ(trace.text(),
                  std::string("Error\tMeasurement::keyToString() has encountered an unknown key type ") +
                      c.text + "\n");

        // Drops the line traced by keyToString, so that the comparison below sees the one from
        // keyToUnit alone.
        trace.clear();
        try {
            Measurement::keyToUnit(key(c.number));
            ADD_FAILURE() << "no exception";
        } catch (const exception::MeasurementKeyToUnitException& e) {
            const std::string text =
                std::string("Measurement::keyToUnit() has encountered an unknown key type ") + c.text;
            EXPECT_EQ(std::string(e.what()), text);
            // The exception and the trace carry the same text; the trace adds the level, a tab and
            // a line end.
            EXPECT_EQ(trace.text(), "Error\t" + text + "\n");
        }
    }
}

// A key with a name but no unit fails with the same words as an unknown key, and the message gives
// the number, not the name: YawAngle is 67, which is 0x0043.
TEST(MeasurementKeyTest, KeyWithoutUnitThrowsWithItsHexNumber)
{
    TraceCapture trace;
    try {
        Measurement::keyToUnit(Measurement::YawAngle);
        ADD_FAILURE() << "no exception";
    } catch (const exception::MeasurementKeyToUnitException& e) {
        EXPECT_EQ(std::string(e.what()), "Measurement::keyToUnit() has encountered an unknown key type 0x0043");
    }
    EXPECT_TRUE(trace.contains("Error\tMeasurement::keyToUnit() has encountered an unknown key type 0x0043"));
}

TEST(MeasurementKeyTest, NameLookupIsExact)
{
    // Case, blanks at either end and the empty text all count as differences. "0x0001" shows that
    // a hex text is not parsed back into a number, and the last two are names of device
    // information keys.
    for (const char* name : {"velocityx", " VelocityX", "VelocityX ", "", "0x0001", "Temperature", "ScanFreq"}) {
        SCOPED_TRACE(name);
        TraceCapture trace;
        const std::string text =
            std::string("Measurement::getKeyOfMeasurementName() has encountered an unknown measurement "
                        "name! Unknown name is '") +
            name + "'.";
        try {
            Measurement::stringToKey(name);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        EXPECT_EQ(trace.text(), "Error\t" + text + "\n");
    }
    EXPECT_EQ(Measurement::stringToKey("VelocityX"), Measurement::VelocityX);
    // Undefined is a regular result for its own name, so it cannot serve as a sign of failure; a
    // failed lookup throws.
    EXPECT_EQ(Measurement::stringToKey("Undefined"), Measurement::Undefined);
    // The host monitor builds its per-CPU names.
    EXPECT_EQ(Measurement::stringToKey("CPU" + std::to_string(7) + "Usage"), Measurement::CPU7Usage);
}
