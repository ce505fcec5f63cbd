// The shared KRT helpers as tables: wire conversions, the data output
// rewrite, the field and evaluation-case decoders, the filter decoders and
// the scan-configuration answers.
#include "research/devices/KrtCommon.hpp"

#include "research/data/FieldDynamic.hpp"
#include "research/data/FieldRectangle.hpp"
#include "research/data/FieldSegmented.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/protocol/TavirCommandText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

using namespace vard::research;
using namespace vard::research::devices;

namespace {

// Angles travel as 1/10000 degree with 90 degrees added: -45 degrees becomes -450000 + 900000 =
// 450000. Values below -90 degrees are therefore negative on the wire.
TEST(KrtCommonTest, WireValuesRoundToNearest)
{
    EXPECT_EQ(krt::angleToWire(0.0), 900000);
    EXPECT_EQ(krt::angleToWire(degToRad(-45.0)), 450000);
    EXPECT_EQ(krt::angleToWire(degToRad(-135.0)), -450000);
    EXPECT_EQ(krt::angleToWire(degToRad(135.0)), 2250000);
    // Frequency and resolution are sent in hundredths of a hertz and 1/10000 degree: 25 Hz and
    // 0.25 degrees both give 2500, 9C4 in hex. The start angle -450000 appears as its 32-bit two's
    // complement, FFF92230, and the end angle 2250000 as 225510.
    const krt::WireScanConfig wire = krt::toWire(25.0f, degToRad(0.25f), degToRad(-135.0f), degToRad(135.0f));
    TavirCommandText command(999);
    command.field("MN").field("mLMPsetscancfg");
    krt::appendScanConfig(command, wire);
    EXPECT_EQ(command.text(), "MN mLMPsetscancfg 9C4 1 9C4 FFF92230 225510");
    // Converting NaN to an integer is undefined in C++, so toWire() has to catch it; the frequency
    // comes out as 0.
    EXPECT_EQ(krt::toWire(NAN, -1.0f, 0.0f, 0.0f).frequency, 0u);
}

// Both rewrites put skip + 1 in hex into one token and keep the others as they are, signs
// included. For KRT21 it is the twelfth token, for KRT65 the last one: a skip of 9 gives A. A skip
// of 0xFFFF stays FFFF instead of growing to 10000. A text with fewer than twelve tokens keeps its
// KRT21 interval, as "1 0 1 1 0" shows.
TEST(KrtCommonTest, DataOutputRewrite)
{
    struct Case {
        const char* text;
        // Sets the third and fourth tokens of the KRT21 text to 1 or 0; without a value they stay
        // as received. The KRT65 rewrite does not take it.
        std::optional<bool> remission;
        UINT16 skip;
        const char* krt21;
        // Empty when the text cannot be rewritten. The KRT21 rewrite returns such a text unchanged
        // instead.
        std::optional<std::string> krt65;
    };
    const Case cases[] = {
        {"1 0 0 0 0 0 0 0 0 0 0 1 0", std::nullopt, 0, "1 0 0 0 0 0 0 0 0 0 0 1 0", "1 0 0 0 0 0 0 0 0 0 0 1 1"},
        {"1 0 0 0 0 0 0 0 0 0 0 1 0", std::nullopt, 9, "1 0 0 0 0 0 0 0 0 0 0 A 0", "1 0 0 0 0 0 0 0 0 0 0 1 A"},
        {"+1 -1 0 0 x.y 0 0 0 0 0 0 1 +10", true, 15, "+1 -1 1 1 x.y 0 0 0 0 0 0 10 +10",
         "+1 -1 0 0 x.y 0 0 0 0 0 0 1 10"},
        {"1 0 1 1 0", false, 0, "1 0 0 0 0", "1 0 1 1 1"},
        {"nothing", std::nullopt, 0, "nothing", std::nullopt},
        {"", std::nullopt, 0, "", std::nullopt},
        {"1 0 0 0 0 0 0 0 0 0 0 1 0", std::nullopt, 0xFFFF, "1 0 0 0 0 0 0 0 0 0 0 FFFF 0",
         "1 0 0 0 0 0 0 0 0 0 0 1 FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(krt::rebuildDataOutputKrt21(c.text, c.remission, c.skip), c.krt21);
        EXPECT_EQ(krt::rebuildDataOutputKrt65(c.text, c.skip), c.krt65);
    }
}

// The answer holds frequency, sector count, resolution, start and end: 1388 is 5000 hundredths, so
// 50 Hz. Unlike the field positions, these angles come back in the same frame that was sent, -135
// to 135 degrees.
TEST(KrtCommonTest, ScanConfigAnswer)
{
    mavoa::TokenCursor cursor("1388 1 9C4 FFF92230 225510");
    UINT8 sectors = 0;
    const auto config = krt::decodeScanConfig(&cursor, sectors);
    ASSERT_TRUE(config);
    EXPECT_FLOAT_EQ(config->frequency, 50.0f);
    EXPECT_NEAR(config->start, degToRad(-135.0), 1e-6);
    EXPECT_NEAR(config->end, degToRad(135.0), 1e-6);
    // A sector count of 0 is a valid answer without a configuration, so the result is empty and
    // nothing is thrown.
    mavoa::TokenCursor none("1388 0");
    EXPECT_FALSE(krt::decodeScanConfig(&none, sectors));
    // These end before the sector count, end before the last angle, hold a token that is not hex,
    // and give a sector count of 256 (hex 100), which does not fit UINT8.
    for (const char* bad : {"1388", "1388 1 9C4 FFF92230", "1388 1 ZZ 0 0", "1388 100 1 1 1"}) {
        SCOPED_TRACE(bad);
        mavoa::TokenCursor c(bad);
        EXPECT_THROW(krt::decodeScanConfig(&c, sectors), std::out_of_range);
    }
    EXPECT_STREQ(krt::setScanConfigStatusText(4),
                 "Scanner reports an error while setting the new scan parameters: At least one was out of range.");
    // A status without a text of its own gets the general one, so callers can trace the result for
    // unexpected numbers too.
    EXPECT_STREQ(krt::setScanConfigStatusText(9),
                 "Scanner reports an unknown status while setting the new scan parameters.");
}

// Decodes one answer per shape, then looks into a segmented and a rectangular field. An answer can
// also be a Dummy (the lone "0") or Empty (a header without a shape), and neither is an error.
TEST(KrtCommonTest, FieldShapes)
{
    const double start = degToRad(-135.0);
    const double resolution = degToRad(0.5);
    struct Case {
        krt::Model model;
        const char* text;
        krt::FieldAnswer answer;
        // Compared only when the answer is Field; in the other rows it is a filler.
        FieldDescription::FieldType type;
    };
    const Case cases[] = {
        {krt::Model::KRT21, "0", krt::FieldAnswer::Dummy, FieldDescription::FieldTypeSegmented},
        {krt::Model::KRT21, "3F800000 0 9C4 0 1 2 1 2 A FFFF 5DC B 3E8 7D0 0 0 0 1 B Front field 0",
         krt::FieldAnswer::Field, FieldDescription::FieldTypeSegmented},
        {krt::Model::KRT65, "3F800000 0 9C4 0 1 3 0 1 DBBA0 3E8 DBBA0 1F4 3E8 0 0 1 0 0", krt::FieldAnswer::Field,
         FieldDescription::FieldTypeRectangle},
        {krt::Model::KRT21, "3F800000 0 9C4 0 1 4 0 0 1 64 C8 A 14 0 1 0 0", krt::FieldAnswer::Field,
         FieldDescription::FieldTypeRadial},
        {krt::Model::KRT65, "3F800000 0 9C4 0 1 5 0 0 0 1 DBBA0 3E8 0 1F4 3E8 A 14 1 0 0", krt::FieldAnswer::Field,
         FieldDescription::FieldTypeDynamic},
        {krt::Model::KRT65, "3F800000 0 9C4 0 1 6 0 0 0 0 1 0 0", krt::FieldAnswer::Empty,
         FieldDescription::FieldTypeSegmented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mavoa::TokenCursor cursor(c.text);
        boost::shared_ptr<FieldParameter> field;
        UINT16 number = 0;
        ASSERT_EQ(krt::decodeField(cursor, c.model, start, resolution, field, number), c.answer);
        if (c.answer == krt::FieldAnswer::Field) {
            ASSERT_TRUE(field);
            EXPECT_EQ(field->getFieldType(), c.type);
            EXPECT_EQ(field->getFieldNumber(), number);
        }
    }
    // Segment angles are sent as beam indices: A is 10, so the first point lies at -135 + 10 x 0.5
    // = -130 degrees. Distances are in millimetres: 5DC is 1500, so 1.5 m. The name length B (11)
    // counts the blank in "Front field", so the decoder has to join two tokens.
    mavoa::TokenCursor segmented("3F800000 0 9C4 0 1 2 1 2 A FFFF 5DC B 3E8 7D0 0 0 0 1 B Front field 0");
    boost::shared_ptr<FieldParameter> field;
    UINT16 number = 0;
    ASSERT_EQ(krt::decodeField(segmented, krt::Model::KRT21, start, resolution, field, number),
              krt::FieldAnswer::Field);
    EXPECT_EQ(field->getFieldName(), "Front field");
    const auto* seg = dynamic_cast<const FieldSegmented*>(field->getField().get());
    ASSERT_NE(seg, nullptr);
    ASSERT_EQ(seg->getPoints().size(), 2u);
    EXPECT_NEAR(seg->getPoints()[0].getAngle(), degToRad(-130.0), 1e-6);
    // FFFF marks a point without a start distance, which is stored as NaN. NaN is unequal to
    // itself, hence isnan() and not a comparison.
    EXPECT_TRUE(std::isnan(seg->getPoints()[0].getStartDist()));
    EXPECT_DOUBLE_EQ(seg->getPoints()[0].getEndDist(), 1.5);

    // DBBA0 is 900000 and occurs twice with different meanings. As the angle of the reference
    // point it has the 90 degree offset taken off and gives 0; as the rotation it is used as it is
    // and gives 90 degrees. field is filled anew here, so seg must not be used below.
    mavoa::TokenCursor rectangle("3F800000 0 9C4 0 1 3 0 1 DBBA0 3E8 DBBA0 1F4 3E8 0 0 1 0 0");
    ASSERT_EQ(krt::decodeField(rectangle, krt::Model::KRT65, start, resolution, field, number),
              krt::FieldAnswer::Field);
    const auto* rect = dynamic_cast<const FieldRectangle*>(field->getField().get());
    ASSERT_NE(rect, nullptr);
    EXPECT_NEAR(rect->getRefPointAngle(), 0.0, 1e-9);
    EXPECT_NEAR(rect->getRotAngle(), std::numbers::pi / 2, 1e-9);
    EXPECT_DOUBLE_EQ(rect->getWidth(), 0.5);
}

// Counts and lengths come from the device, so a decoder must not run past the tokens that are
// there. These faults surface as std::out_of_range, which callers can catch as one kind.
TEST(KrtCommonTest, DamagedFieldsAndCasesThrow)
{
    const char* fields[] = {
        "3F800000 0 9C4",                              // ends early
        "3F800000 0 9C4 0 1 2 1 FF 1 2 3",             // 255 points announced
        "3F800000 0 9C4 0 1 2 0 0 0 0 1 FFFF",         // name longer than the tokens
        "3F800000 0 9C4 0 1 2 0 0 0 0 1 0 0 trailing", // extra tokens are no fault
        "3F800000 0 9C4 0 1 G 0 0 0 0 1 0 0",          // bad hex
        "3F800000 0 9C4 0 100 2 0 0 0 0 1 0 0",        // field type above 255
    };
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        SCOPED_TRACE(fields[i]);
        mavoa::TokenCursor cursor(fields[i]);
        boost::shared_ptr<FieldParameter> field;
        UINT16 number = 0;
        // Row 3 is the exception in the table: the tokens behind a complete field are ignored, and
        // without a shape the answer is Empty. The test goes by the index, so a row inserted
        // before it has to move this number.
        if (i == 3) {
            EXPECT_EQ(krt::decodeField(cursor, krt::Model::KRT21, 0, 0, field, number), krt::FieldAnswer::Empty);
        } else {
            EXPECT_THROW(krt::decodeField(cursor, krt::Model::KRT21, 0, 0, field, number), std::out_of_range);
        }
    }
    EvalCases cases;
    // The first text announces 65535 cases, the second ends inside its single case, and the last
    // lacks even the count.
    for (const char* text : {"FFFF 1 2 3", "1 1 2 3", ""}) {
        SCOPED_TRACE(text);
        mavoa::TokenCursor cursor(text);
        EXPECT_THROW(krt::decodeEvalCases(cursor, cases), std::out_of_range);
    }
}

// The first token is the number of cases. The field number 5 comes from 10005, whose upper part
// does not belong to it, and 3E8 is 1000 mm, so a corridor of 1.0 m. The name is again preceded by
// its length, 4 for "Case".
TEST(KrtCommonTest, EvalCases)
{
    mavoa::TokenCursor cursor("1 2 7 1 0 A 14 3 1B 0 2 0 1 3E8 1 7D0 BB8 10005 2 4 Case 0");
    EvalCases cases;
    krt::decodeEvalCases(cursor, cases);
    ASSERT_EQ(cases.getEvalCases().size(), 1u);
    const auto& c = *cases.getEvalCases()[0];
    EXPECT_EQ(c.getCaseNumber(), 7);
    EXPECT_EQ(c.getFieldNumber(), 5);
    EXPECT_EQ(c.getHardwareInputs().size(), 4u);
    EXPECT_EQ(c.getLogicalInputs().size(), 2u);
    EXPECT_DOUBLE_EQ(c.getMaxRadialCorridor(), 1.0);
    EXPECT_EQ(c.getCaseName(), "Case");
    mavoa::TokenCursor empty("0");
    // Decodes into the list that already holds a case: the decoder replaces the content and does
    // not append, so a count of 0 leaves it empty.
    krt::decodeEvalCases(empty, cases);
    EXPECT_TRUE(cases.getEvalCases().empty());
}

// The outputs start with values that the answers do not contain, which shows whether a decoder
// wrote them or left them alone.
TEST(KrtCommonTest, FilterDecoders)
{
    struct Case {
        const char* particle;
        bool enabled;
        UINT16 threshold;
    };
    for (const Case& c : {Case{"1 14", true, 20}, Case{"1 13", true, 19}, Case{"2 14", false, 7}}) {
        SCOPED_TRACE(c.particle);
        bool enabled = false;
        // Still 7 after "2 14": the first token is not 1, so the filter is off and the threshold
        // is left alone. With "1 14" it becomes 20, as the token is hex.
        UINT16 threshold = 7;
        mavoa::TokenCursor cursor(c.particle);
        krt::decodeParticleFilter(&cursor, enabled, threshold);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(threshold, c.threshold);
    }
    bool enabled = false;
    UINT16 scans = 0;
    UINT8 method = 9;
    // With a scan count of 1 the method is not taken over, so the 9 from above survives. The next
    // answer has a count of A, which is 10, and there the method is read.
    mavoa::TokenCursor one("1 1 0");
    krt::decodeMeanFilter(&one, enabled, scans, method);
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(method, 9); // not read
    mavoa::TokenCursor ten("1 A 1");
    krt::decodeMeanFilter(&ten, enabled, scans, method);
    EXPECT_EQ(scans, 10);
    EXPECT_EQ(method, 1);
    UINT8 echo = 0;
    mavoa::TokenCursor three("3");
    krt::decodeEchoFilter(&three, echo);
    EXPECT_EQ(echo, 3);
    bool nto1 = true;
    mavoa::TokenCursor two("2");
    krt::decodeNto1Filter(&two, nto1);
    EXPECT_TRUE(nto1);
    // An enabled particle filter needs its threshold, so an answer that ends after the 1 throws.
    // enabled and scans serve merely as places for the outputs.
    mavoa::TokenCursor missing("1");
    EXPECT_THROW(krt::decodeParticleFilter(&missing, enabled, scans), std::out_of_range);
}

// angleToUmboRad() takes off the 90 degree offset, so 900000 gives 0 and 0 gives -90 degrees,
// while angleToRad() only scales: -50000 is -5 degrees. Field names are padded to three digits but
// not cut, as field1000 shows. The prefix list is split at commas, the blank after a comma does
// not count, and an empty type matches nothing.
TEST(KrtCommonTest, AngleConversionsAndNames)
{
    EXPECT_NEAR(krt::angleToUmboRad(900000), 0.0, 1e-12);
    EXPECT_NEAR(krt::angleToUmboRad(0), -std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(krt::angleToRad(-50000), degToRad(-5.0), 1e-12);
    EXPECT_EQ(krt::fieldVariableName(7), "field007");
    EXPECT_EQ(krt::fieldVariableName(1000), "field1000");
    EXPECT_TRUE(krt::matchesTypePrefix("KRT651", "KRT6"));
    EXPECT_FALSE(krt::matchesTypePrefix("BRX4", "KRT6"));
    EXPECT_TRUE(krt::matchesTypePrefix("VUK840", "KRT6, VUK"));
    EXPECT_FALSE(krt::matchesTypePrefix("", "KRT6"));
}

} // namespace

// The directions kept across scans are those of the scan's own angles: the
// same as computing each beam's direction anew, in either precision, and
// computed again when the geometry changes or more beams come.
TEST(KrtCommonTest, BeamDirectionsFollowTheScanGeometry)
{
    // One object serves all the geometries, so directions kept from the previous one are still
    // there and would show up if they were not replaced.
    BeamDirections directions;
    struct Geometry
    {
        double alpha0;
        double delta;
        bool singlePrecision;
        UINT16 n;
    };
    // The second geometry differs from the first just in having more beams, 811 instead of 541.
    // The third changes step and precision, the fourth is much shorter, and the last returns to
    // the first, whose directions have been replaced by then.
    const Geometry geometries[] = {{-2.35619, 0.00872665, true, 541}, {-2.35619, 0.00872665, true, 811},
                                   {-2.35619, 0.00436332, false, 1081}, {-1.0, 0.01, false, 3},
                                   {-2.35619, 0.00872665, true, 541}};
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(::testing::Message() << g.alpha0 << " + i x " << g.delta << ", " << g.n << " beams");
        for (UINT16 i = 0; i < g.n; ++i) {
            // Float arithmetic and double arithmetic rounded to float at the end can differ in the
            // last bits, so the angle is computed in the precision of the geometry.
            const float angle = g.singlePrecision
                                    ? static_cast<float>(i) * static_cast<float>(g.delta) + static_cast<float>(g.alpha0)
                                    : static_cast<float>(static_cast<double>(i) * g.delta + g.alpha0);
            const ScanPoint::Direction& kept = directions.get(i, angle);
            const ScanPoint::Direction expected = ScanPoint::Direction::of(angle);
            // Compared exactly, not within a tolerance: a kept direction must equal a fresh one
            // bit for bit in value. The ASSERT ends the test at the first wrong beam instead of
            // reporting hundreds.
            ASSERT_EQ(kept.angle, expected.angle) << i;
            ASSERT_EQ(kept.cos, expected.cos) << i;
            ASSERT_EQ(kept.sin, expected.sin) << i;
        }
    }
}
