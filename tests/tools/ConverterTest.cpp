// The conversion state and the grid of the converter tables, on scans made in
// memory (converter program, RANGORAM_CONVERTER_BUILD).
// Only the converter test program links the converter; the workbench one
// compiles this file empty.
#ifdef RANGORAM_CONVERTER_BUILD
#include "Converter.hpp"

#include "ConverterTableReference.hpp"

#include "support/ConverterFixtures.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include "research/messages/DataTypeFilter.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/recording/UntimedReplay.hpp"

#include <limits>
#include <sstream>

using namespace testsupport;
using vard::research::Scan;

namespace {

class ConverterTest : public ::testing::Test
{
protected:
    std::string polarPath() const { return dir.file("t.csv").string(); }
    std::string cartesianPath() const { return dir.file("t.3d.csv").string(); }
    std::vector<std::string> polarLines() { return splitLines(readFileBytes(polarPath())); }
    std::vector<std::string> cartesianLines() { return splitLines(readFileBytes(cartesianPath())); }

    TempDir dir;
    std::ostringstream progress;
};

TEST_F(ConverterTest, HundredDegreesAtQuarterDegreeGive401Bins)
{
    FixtureScan f;
    f.startDegrees = 50.0;
    f.endDegrees = -50.0;
    f.resolutionsDegrees = {1.0, 0.25, 0.5}; // the finest entry wins
    f.start = fixtureTime(0);
    f.end = fixtureTime(40);
    f.points = {{-50.0, 3.0f, 0, 0, 1.0f}, {50.0, 4.0f, 3, 2, 2.0f}, {0.0, 5.0f, 1, 1, 3.0f}};
    {
        Converter c(polarPath(), cartesianPath(), false, progress);
        c.processScan(makeFixtureScan(f));
        c.finish();
    }
    const auto polar = polarLines();
    const auto cartesian = cartesianLines();
    ASSERT_EQ(polar.size(), 2u);
    ASSERT_EQ(cartesian.size(), 2u);
    const auto header = splitFields(polar[0]);
    ASSERT_EQ(header.size(), 8u + 9624u);
    EXPECT_EQ(splitFields(polar[1]).size(), 8u + 9624u);
    EXPECT_EQ(splitFields(cartesian[0]).size(), 8u + 19248u);
    EXPECT_EQ(splitFields(cartesian[1]).size(), 8u + 19248u);
    EXPECT_EQ(header[8], "Distance[-50.000].layer0.echo[0]");
    // The bin at 0 degrees comes out a hair below zero.
    EXPECT_EQ(header[8 + 200 * 8], "Distance[-0.000].layer0.echo[0]");
    EXPECT_EQ(header[8 + 400 * 8 + 7], "EPW[50.000].layer3.echo[0]");
    EXPECT_EQ(header.back(), "EPW[50.000].layer3.echo[2]");
    const ReferenceState st{0.25, 4, 3, fixtureTime(0), false};
    EXPECT_EQ(polar[1], referenceRow(f, st, false));
    EXPECT_EQ(cartesian[1], referenceRow(f, st, true));
    EXPECT_EQ(progress.str(), "Conversion started\n.");
}

TEST_F(ConverterTest, PointsOutsideTheGridGoToNoBin)
{
    // 1 layer, 1 echo; 0.5 degree bins from -1 to 1 degree.
    FixtureScan f;
    f.scannerType = vard::research::detail::TypeVardKRT32;
    f.start = fixtureTime(0);
    f.end = fixtureTime(40);
    f.points = {
        {-1.3, 1.0f, 0, 0, 1.0f}, // 0.3 degrees below the grid: must not land in bin 1
        {-0.5, 2.0f, 0, 0, 2.0f}, // bin 1
        {1.3, 3.0f, 0, 0, 3.0f},  // above the last bin
        {0.0, 4.0f, 1, 0, 4.0f},  // layer beyond the scanner's one
        {0.0, 5.0f, 0, 1, 5.0f},  // echo beyond the scanner's one
        {1.2, 6.0f, 0, 0, 6.0f},  // within half a bin of the last one
    };
    TraceCapture trace;
    vard::research::UINT64 dropped = 0;
    {
        Converter c(polarPath(), cartesianPath(), false, progress);
        c.processScan(makeFixtureScan(f));
        c.processScan(makeFixtureScan(f));
        c.finish();
        dropped = c.getDroppedPoints();
    }
    const auto polar = polarLines();
    ASSERT_EQ(polar.size(), 3u);
    const auto fields = splitFields(polar[1]);
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 8, fields.end()),
              (std::vector<std::string>{"", "", "2", "2", "", "", "", "", "6", "6"}));
    EXPECT_EQ(polar[1], polar[2]);
    // One line for the run, with the count over all rows.
    EXPECT_EQ(trace.text(), "Error\t8 scan points outside the CSV grid were left out.\n");
    EXPECT_EQ(dropped, 8u);
}

TEST_F(ConverterTest, LayerAndEchoCountsOfZeroGiveEmptyGrids)
{
    // A scanner type without a properties row: 0 layers, 0 echoes.
    FixtureScan f;
    f.scannerType = 9;
    f.start = fixtureTime(0);
    f.end = fixtureTime(40);
    f.points = {{0.0, 1.0f, 0, 0, 1.0f}, {0.5, 1.0f, 255, 255, 1.0f}};
    TraceCapture trace(vard::research::TLWarning);
    {
        Converter c(polarPath(), cartesianPath(), false, progress);
        c.processScan(makeFixtureScan(f));
        c.finish();
    }
    const auto polar = polarLines();
    ASSERT_EQ(polar.size(), 2u);
    EXPECT_EQ(polar[0], referenceCommonHeader());
    EXPECT_EQ(splitFields(polar[1]).size(), 8u);
    EXPECT_TRUE(trace.contains("2 scan points outside the CSV grid were left out."));
}

// A scan with other angles than the first keeps the header's columns: its
// values go to the columns of their angles, empty where it has none, and
// what has no column is counted.
TEST_F(ConverterTest, ScansWithOtherAnglesAreFittedIntoTheHeaderColumns)
{
    FixtureScan first;
    first.number = 1;
    first.start = fixtureTime(0);
    first.end = fixtureTime(40);
    first.points = {{0.0, 1.0f, 0, 0, 1.0f}};
    FixtureScan wider = first; // 2 to -1 degrees: the point at 2 degrees has no column
    wider.number = 2;
    wider.startDegrees = 2.0;
    wider.points = {{-1.0, 2.0f, 1, 0, 2.0f}, {0.5, 3.0f, 2, 1, 3.0f}, {2.0, 4.0f, 0, 0, 4.0f}};
    FixtureScan shifted = first; // 0 to -2 degrees: -1.5 and -2 have no column
    shifted.number = 3;
    shifted.startDegrees = 0.0;
    shifted.endDegrees = -2.0;
    shifted.points = {{-2.0, 5.0f, 0, 0, 5.0f}, {-1.5, 6.0f, 0, 0, 6.0f}, {-0.5, 7.0f, 3, 2, 7.0f}};

    TraceCapture trace;
    vard::research::UINT64 fitted = 0;
    vard::research::UINT64 dropped = 0;
    {
        Converter c(polarPath(), cartesianPath(), false, progress);
        c.processScan(makeFixtureScan(first));
        c.processScan(makeFixtureScan(first));
        c.processScan(makeFixtureScan(wider));
        c.processScan(makeFixtureScan(shifted));
        c.finish();
        fitted = c.getFittedScans();
        dropped = c.getDroppedPoints();
    }
    EXPECT_EQ(fitted, 2u);
    EXPECT_EQ(dropped, 3u);
    EXPECT_EQ(trace.text(),
              "Warning\tScan 2 has other scan angles than the first scan: its values are placed in the header's "
              "columns by their angles.\n"
              "Warning\t2 scans with other scan angles than the first scan were fitted into the header's columns.\n"
              "Error\t3 scan points outside the CSV grid were left out.\n");
    const ReferenceState st{0.5, 4, 3, fixtureTime(0), false};
    for (const bool cartesian : {false, true}) {
        const auto lines = cartesian ? cartesianLines() : polarLines();
        ASSERT_EQ(lines.size(), 5u);
        const std::size_t columns = splitFields(lines[0]).size();
        EXPECT_EQ(columns, 8u + (cartesian ? 4 : 2) * 3 * 5 * 4);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(splitFields(lines[i]).size(), columns) << i;
        }
        EXPECT_EQ(lines[3], referenceRow(wider, st, cartesian, &first));
        EXPECT_EQ(lines[4], referenceRow(shifted, st, cartesian, &first));
    }
    // The values that have a column, at the header's angles: -1 degree is
    // bin 0, 0.5 degrees bin 3, -0.5 degrees bin 1.
    const auto row = splitFields(polarLines()[3]);
    EXPECT_EQ(row[8 + 0 * 8 + 1], "2");
    EXPECT_EQ(row[8 + (5 + 3) * 8 + 2], "3");
    EXPECT_EQ(splitFields(polarLines()[4])[8 + (2 * 5 + 1) * 8 + 3], "7");
}

TEST_F(ConverterTest, TimesAndStatusWords)
{
    FixtureScan first;
    first.status = 0;
    first.start = fixtureTime(100);
    first.end = fixtureTime(140);
    FixtureScan unset = first;
    unset.number = 1;
    unset.status = 0xABCD0000; // low 16 bits 0
    unset.start = vard::research::ptime();
    unset.end = vard::research::ptime();
    FixtureScan later = first;
    later.number = 2;
    later.status = 0x1;
    later.start = fixtureTime(100) + boost::posix_time::microseconds(1);
    later.end = fixtureTime(100) + boost::posix_time::microseconds(2);
    {
        Converter c(polarPath(), cartesianPath(), false, progress);
        for (const FixtureScan& f : {first, unset, later}) {
            c.processScan(makeFixtureScan(f));
        }
        c.finish();
    }
    const auto polar = polarLines();
    ASSERT_EQ(polar.size(), 4u);
    auto common = [](const std::string& line) {
        const auto fields = splitFields(line);
        return std::vector<std::string>(fields.begin(), fields.begin() + 4);
    };
    EXPECT_EQ(common(polar[1]), (std::vector<std::string>{"0", "0", "0", "40000"}));
    EXPECT_EQ(common(polar[2]),
              (std::vector<std::string>{"1", "0", "9223372036854775806", "9223372036854775806"}));
    EXPECT_EQ(common(polar[3]), (std::vector<std::string>{"2", "0x1", "1", "2"}));
}

TEST_F(ConverterTest, OtherMessagesAreIgnoredAndDamagedScansRefused)
{
    Converter c(polarPath(), cartesianPath(), false, progress);
    BlobMessage blob(vard::research::DataTypeUndefined, {1, 2, 3});
    EXPECT_TRUE(c.onData(blob, 0));
    EXPECT_EQ(progress.str(), "");

    // A first scan whose only resolutions are unusable keeps the 10 degree
    // width; angles too far apart for any sane grid are refused before
    // anything is sized by them.
    FixtureScan f;
    f.resolutionsDegrees = {};
    f.start = fixtureTime(0);
    f.end = fixtureTime(1);
    Scan scan = makeFixtureScan(f);
    EXPECT_TRUE(c.onData(scan, 0));
    EXPECT_EQ(splitFields(polarLines()[0]).size(), 8u + 2 * 3 * 1 * 4);

    auto attributes = scan.getAttributes();
    attributes.setStartScanAngle(1e30f);
    attributes.getScannerInfos().clear();
    scan.setAttributes(attributes);
    // A later scan with such angles is left out (see below); a first one
    // cannot give the grid.
    Converter fresh(dir.file("u.csv").string(), dir.file("u.3d.csv").string(), false, progress);
    try {
        fresh.processScan(scan);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid scan angles in scan 0"), std::string::npos) << e.what();
    }
}

// A later scan whose angles are damaged cannot be placed: its row is left
// out, counted in the final lines, and the scans after it are converted.
TEST_F(ConverterTest, ScansWithDamagedAnglesAreLeftOutAndTheRunGoesOn)
{
    const float marker = testsupport::degToRad(1.0); // the start angle as stored
    FixtureScan f;
    f.start = fixtureTime(0);
    f.end = fixtureTime(40);
    f.points = {{0.0, 1.0f, 0, 0, 1.0f}};
    RecordingBuilder b;
    std::vector<int> kept;
    const float damaged[] = {std::numeric_limits<float>::quiet_NaN(), 1e30f,
                             -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 7; ++i) {
        f.number = static_cast<vard::research::UINT16>(i);
        Bytes body = messageBytes(makeFixtureScan(f));
        if (i % 2 == 1 && i / 2 < 3) {
            ASSERT_GE(replaceFloat(body, marker, damaged[i / 2]), 1);
        } else {
            kept.push_back(i);
        }
        b.add(0x2209, body);
    }
    b.close();
    b.writeFile(dir.file("bad.umr"));

    TraceCapture trace(vard::research::TLWarning);
    vard::research::UINT64 leftOut = 0;
    {
        Converter c(polarPath(), cartesianPath(), false, progress);
        vard::research::EventMonitor monitor;
        vard::research::UntimedReplay replay(monitor, monitor.newEvent());
        replay.getSerializer().registerMessageHandler(
            [&c](const vard::research::Serializable& m, vard::research::UINT8 id) { return c.onData(m, id); },
            vard::research::DataTypeFilter::allTypes());
        ASSERT_TRUE(replay.openFile(dir.file("bad.umr").string()));
        replay.start();
        EXPECT_EQ(c.getFailure(), "");
        EXPECT_EQ(replay.getSerializer().getNumberOfHandlers(), 1u);
        c.finish();
        leftOut = c.getLeftOutScans();
        EXPECT_TRUE(c.hasLostValues());
    }
    EXPECT_EQ(leftOut, 3u);
    EXPECT_EQ(trace.text(), "Warning\tInvalid scan angles in scan 1: its row is left out.\n"
                            "Error\t3 scans with invalid scan angles were left out.\n");
    for (const bool cartesian : {false, true}) {
        const auto lines = cartesian ? cartesianLines() : polarLines();
        ASSERT_EQ(lines.size(), 1 + kept.size()) << cartesian;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(splitFields(lines[1 + i])[0], std::to_string(kept[i])) << cartesian;
        }
    }
}

TEST_F(ConverterTest, DamagedAnglesFromARecordingEndTheConversion)
{
    const float marker = testsupport::degToRad(1.0); // the start angle as stored
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -std::numeric_limits<float>::infinity()}) {
        FixtureScan f;
        f.number = 7;
        f.start = fixtureTime(0);
        f.end = fixtureTime(40);
        f.points = {{0.0, 1.0f, 0, 0, 1.0f}};
        Bytes body = messageBytes(makeFixtureScan(f));
        ASSERT_GE(replaceFloat(body, marker, bad), 1);
        RecordingBuilder b;
        b.add(0x2209, body);
        b.add(0x2209, messageBytes(makeFixtureScan(f)));
        b.close();
        b.writeFile(dir.file("bad.umr"));

        Converter c(polarPath(), cartesianPath(), false, progress);
        vard::research::EventMonitor monitor;
        vard::research::UntimedReplay replay(monitor, monitor.newEvent());
        replay.getSerializer().registerMessageHandler(
            [&c](const vard::research::Serializable& m, vard::research::UINT8 id) { return c.onData(m, id); },
            vard::research::DataTypeFilter::allTypes());
        ASSERT_TRUE(replay.openFile(dir.file("bad.umr").string()));
        replay.start();
        // The handler's failure ended the replay at the first scan.
        EXPECT_EQ(c.getFailure().rfind("Exception: Invalid scan angles in scan 7", 0), 0u) << bad;
        EXPECT_EQ(replay.getSerializer().getNumberOfHandlers(), 0u);
        EXPECT_FALSE(replay.hasEndedByReadError());
    }
}

} // namespace

#endif // RANGORAM_CONVERTER_BUILD
