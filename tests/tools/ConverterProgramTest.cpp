// The converter program run as it is shipped (converter build,
// RANGORAM_CONVERTER_BUILD): command line, console texts, exit status and the
// tables it writes from recordings of known scans.
// Only the converter test program links the converter; the workbench one
// compiles this file empty.
#ifdef RANGORAM_CONVERTER_BUILD
#include "ConverterTableReference.hpp"

#include "support/ConverterFixtures.hpp"
#include "support/DamagedRecording.hpp"
#include "support/RecordingBuilder.hpp"

#include "research/recording/RepairUMRFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include <sys/stat.h>

using namespace testsupport;
namespace fs = std::filesystem;

// The converter program of this build (defined by the build).
extern const char* const kConverterProgramPath;

namespace {

// Runs the converter as a separate program on recordings made in a temporary folder, and checks
// its exit status, console output and the two tables it leaves there. Scans start as plain
// descriptions, are turned into record bytes and put into a file, and the program is then started
// in that folder, so relative names in its arguments mean files there. Expected tables come mostly
// from reference functions fed with the same descriptions; some cells are also spelled out by
// hand. Failing runs are judged by the reason they print and by which tables exist afterwards.
const std::string kProgram = kConverterProgramPath;
const std::string kBanner = "UMR-CSV-Converter Version 1.0\n";
const std::string kUsage =
    "This program loads an UMR file and writes a csv file with all scan data\n"
    "Usage:  ./umr-csv-converter -i <umrfile.umr> -o <output.csv> [-only_first_echo]\n";

FixtureScan scanA()
{
    FixtureScan f;
    f.number = 10;
    f.status = 0x12345;
    f.start = fixtureTime(0);
    f.end = fixtureTime(40);
    // Each point is angle in degrees, distance, layer, echo and pulse width. The bin counts from
    // the lowest angle: 0.26 degrees lies (0.26 + 1) / 0.5 = 2.52 steps up and rounds to bin 3,
    // the one at 0.5.
    f.points = {
        {-1.0, 10.0f, 0, 0, 1.5f},   {-0.5, 12.25f, 1, 0, 2.0f}, {0.5, 7.125f, 3, 0, 0.75f},
        {0.5, 7.5f, 3, 0, 0.5f},     // same cell as the point before: written instead of it
        {1.0, 20.0f, 2, 1, 3.25f},   {0.0, 33.333f, 0, 2, 4.0f}, // later echoes
        {0.26, 9.0f, 1, 0, 1.0f},    // rounds into the bin at 0.5
    };
    return f;
}

// The counterpart to scanA, with a status that is written as "n/a", the rear mirror side and just
// two points, so most of its cells are empty. Tests put it after scanA, whose start is time zero
// of the table; that is why its own times come out negative.
FixtureScan scanB()
{
    FixtureScan f;
    f.number = 11;
    f.status = 0xFFFFFFFF;
    f.rearMirrorSide = true;
    f.start = fixtureTime(-80); // before the first scan: negative times
    f.end = fixtureTime(-40);
    f.startDegrees = -1.0;      // reversed angles give the same bins
    f.endDegrees = 1.0;
    f.points = {{0.0, 1.5f, 2, 0, 9.0f}, {-1.0, 100.0f, 3, 2, 0.125f}};
    return f;
}

// Adds one scan as a record with the data type the tests use for scans. Tests that need a changed
// scan or changed body bytes build the record themselves with the same type.
void addScan(RecordingBuilder& b, const FixtureScan& f)
{
    b.add(0x2209, messageBytes(makeFixtureScan(f)), f.deviceId);
}

// Writes the scans in the order given, without sorting them by time. The close matters: the
// converter refuses a recording that was not closed, so a test for that case must use the builder
// directly.
void writeRecording(const fs::path& path, const std::vector<FixtureScan>& scans)
{
    RecordingBuilder b;
    for (const FixtureScan& f : scans) {
        addScan(b, f);
    }
    b.close();
    b.writeFile(path);
}

// gtest makes a new fixture object for each test, so each test starts with its own folder. Runs
// within one test share it, and a table left by one run is still there for the next; tests remove
// tables where a leftover could make a later check pass.
class ConverterProgramTest : public ::testing::Test
{
protected:
    ProgramResult run(const std::vector<std::string>& args) { return runProgram(kProgram, args, dir.path()); }
    std::string file(const std::string& name) { return readFileBytes(dir.file(name)); }
    bool exists(const std::string& name) { return fs::exists(dir.file(name)); }

    TempDir dir;
};

TEST_F(ConverterProgramTest, WrongArgumentCountsGiveUsageAndCreateNothing)
{
    // The recording is a good one, so the arguments alone can be the cause of the refusal.
    writeRecording(dir.file("rec.umr"), {scanA()});
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-i", "rec.umr", "-o"},                                    // 4 with the program name
        {"-i", "rec.umr", "-o", "out", "-only_first_echo", "extra"}, // 7
        {"-o", "out", "x", "-i"},                                   // "-i" last has no value
        {"-o", "out", "-only_first_echo", "y"},                     // no "-i" at all
    };
    for (const auto& args : cases) {
        const ProgramResult r = run(args);
        EXPECT_EQ(r.status, 1) << args.size();
        // The notice is expected in the last case only. There the count is acceptable and the
        // options are read before the absent "-i" is noticed; in the case with six arguments the
        // count is refused first, so the same option prints nothing. The size is tested before
        // args[2] is used because the first case is empty.
        const bool flag = args.size() == 4 && args[2] == "-only_first_echo";
        EXPECT_EQ(r.out, kBanner + (flag ? "Evaluating only the first echo\n" : "") + kUsage) << args.size();
        EXPECT_FALSE(exists("out.csv"));
        EXPECT_FALSE(exists("out.3d.csv"));
    }
}

TEST_F(ConverterProgramTest, TablesHoldEveryValueOfTheScans)
{
    writeRecording(dir.file("rec.umr"), {scanA(), scanB()});
    const ProgramResult r = run({"-i", "rec.umr", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Scan 10 prints a dot, scan 11 does not.
    EXPECT_EQ(r.out, kBanner + "Conversion started\n.\n\nDone. \n");
    EXPECT_EQ(r.err, "");

    // ZEL3 scanner: 4 layers, 3 echoes; the resolution map gives 0.5 degrees.
    const ReferenceState st{0.5, 4, 3, fixtureTime(0), false};
    // The same state serves both tables and both rows: scanB is placed on the grid and the time
    // base that scanA set, as the program does with the first scan of a file.
    for (const bool cartesian : {false, true}) {
        const std::string expected = referenceHeader(scanA(), st, cartesian) + "\n" +
                                     referenceRow(scanA(), st, cartesian) + "\n" +
                                     referenceRow(scanB(), st, cartesian) + "\n";
        EXPECT_EQ(file(cartesian ? "out.3d.csv" : "out.csv"), expected) << cartesian;
    }

    // The fixed points of the format, spelled out.
    const auto polar = splitLines(file("out.csv"));
    ASSERT_EQ(polar.size(), 3u);
    // The micro sign is the single byte B5, not its two-byte UTF-8 form. The escape ends before
    // the "s" because that is no hexadecimal digit.
    EXPECT_EQ(polar[0].rfind("Scan Number;Scanner status;Timestamp Scan Start[\xB5s];Timestamp Scan End[\xB5s];", 0), 0u);
    const auto header = splitFields(polar[0]);
    // Eight leading columns, then distance and pulse width for 3 echoes, 5 bins and 4 layers: 8 +
    // 120 = 128 columns.
    ASSERT_EQ(header.size(), 8u + 2 * 3 * 5 * 4);
    // Within an echo the bins follow each other, each with four distances and then four pulse
    // widths, one per layer. The column is therefore 8 + (echo x 5 + bin) x 8 + layer, plus 4 for
    // a pulse width. Bin 2, layer 3 gives 8 + 16 + 3 = 27.
    EXPECT_EQ(header[8], "Distance[-1.000].layer0.echo[0]");
    EXPECT_EQ(header[8 + 4], "EPW[-1.000].layer0.echo[0]");
    EXPECT_EQ(header[8 + 2 * 8 + 3], "Distance[0.000].layer3.echo[0]");
    EXPECT_EQ(header.back(), "EPW[1.000].layer3.echo[2]");
    const auto row1 = splitFields(polar[1]);
    const auto row2 = splitFields(polar[2]);
    // Times are microseconds after the start of the first scan, so 40 ms reads 40000. The seventh
    // field is the number of points in the scan: 7 here, although two of them share a cell and
    // just one of those is written.
    EXPECT_EQ(std::vector<std::string>(row1.begin(), row1.begin() + 8),
              (std::vector<std::string>{"10", "0x2345", "0", "40000", "1", "-1", "7", "0"}));
    EXPECT_EQ(std::vector<std::string>(row2.begin(), row2.begin() + 8),
              (std::vector<std::string>{"11", "n/a", "-80000", "-40000", "-1", "1", "2", "1"}));
    // Bin 3 (0.5 degrees), layer 3: the later of two points; layer 1 holds
    // the point at 0.26 degrees.
    EXPECT_EQ(row1[8 + 3 * 8 + 3], "7.5");
    EXPECT_EQ(row1[8 + 3 * 8 + 4 + 3], "0.5");
    EXPECT_EQ(row1[8 + 3 * 8 + 1], "9");
    // Echo 1, bin 4, layer 2.
    EXPECT_EQ(row1[8 + (5 + 4) * 8 + 2], "20");
    // A scan with few points still fills the whole width, with empty cells where it has no value.
    EXPECT_EQ(row2.size(), header.size());
}

TEST_F(ConverterProgramTest, OnlyFirstEchoLeavesLaterEchoesOutInAnyOptionOrder)
{
    writeRecording(dir.file("rec.umr"), {scanA(), scanB()});
    // With one echo the grid shrinks to 8 + 2 x 1 x 5 x 4 = 48 columns; the points of echoes 1 and
    // 2 have no column.
    const ReferenceState st{0.5, 4, 1, fixtureTime(0), true};
    const std::string expectedPolar = referenceHeader(scanA(), st, false) + "\n" + referenceRow(scanA(), st, false) +
                                      "\n" + referenceRow(scanB(), st, false) + "\n";
    const std::string expectedCartesian = referenceHeader(scanA(), st, true) + "\n" +
                                          referenceRow(scanA(), st, true) + "\n" + referenceRow(scanB(), st, true) +
                                          "\n";
    const std::vector<std::vector<std::string>> orders = {
        {"-only_first_echo", "-i", "rec.umr", "-o", "out"},
        {"-o", "out.csv", "-i", "rec.umr", "-only_first_echo"},
        {"-i", "rec.umr", "-only_first_echo", "-o", "out"},
        {"-i", "-i", "rec.umr", "-o", "out"}, // a value is compared too; the later "-i" wins
    };
    for (std::size_t i = 0; i < orders.size(); ++i) {
        // The last order has no echo option. It shows that the first "-i" takes the second one as
        // its file name, and that the second then replaces it with rec.umr.
        const bool flag = i < 3;
        const ProgramResult r = run(orders[i]);
        ASSERT_EQ(r.status, 0) << i << r.err;
        // Just the beginning is compared, since the progress dots and the closing lines follow.
        EXPECT_EQ(r.out.rfind(kBanner + (flag ? "Evaluating only the first echo\n" : "") + "Conversion started\n",
                              0),
                  0u)
            << i;
        if (flag) {
            EXPECT_EQ(file("out.csv"), expectedPolar) << i;
            EXPECT_EQ(file("out.3d.csv"), expectedCartesian) << i;
        } else {
            // Without the option all three echoes are back, which gives the full 128 columns.
            EXPECT_EQ(splitFields(splitLines(file("out.csv"))[0]).size(), 8u + 2 * 3 * 5 * 4);
        }
        // Without this, an order that wrote nothing could pass on the tables of the order before.
        fs::remove(dir.file("out.csv"));
        fs::remove(dir.file("out.3d.csv"));
    }
}

TEST_F(ConverterProgramTest, OutputNamesAndCsvSuffix)
{
    writeRecording(dir.file("rec.umr"), {scanA()});
    // The fifth argument is neither an option nor the value of one; the run must accept and ignore
    // it. Its tables then serve as the reference for the other spellings of the output name.
    ASSERT_EQ(run({"-i", "rec.umr", "-o", "out", "ignored"}).status, 0);
    const std::string polar = file("out.csv");
    const std::string cartesian = file("out.3d.csv");
    // If this were empty, the comparisons below would prove nothing.
    ASSERT_FALSE(polar.empty());
    fs::remove(dir.file("out.csv"));
    fs::remove(dir.file("out.3d.csv"));

    // A name that already ends in .csv loses the suffix before the two table names are formed, so
    // "out" and "out.csv" name the same pair of files.
    ASSERT_EQ(run({"-i", "rec.umr", "-o", "out.csv"}).status, 0);
    EXPECT_EQ(file("out.csv"), polar);
    EXPECT_EQ(file("out.3d.csv"), cartesian);
    EXPECT_FALSE(exists("out.csv.csv"));

    // The suffix test is case-sensitive.
    ASSERT_EQ(run({"-i", "rec.umr", "-o", "scan.CSV"}).status, 0);
    EXPECT_EQ(file("scan.CSV.csv"), polar);
    EXPECT_EQ(file("scan.CSV.3d.csv"), cartesian);
}

TEST_F(ConverterProgramTest, MissingInputAndUnwritableOutput)
{
    // Nothing else is in the folder yet, so a table found after this run could only come from the
    // refused run itself.
    ProgramResult r = run({"-i", "missing.umr", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    // The reader's own line comes first, as in every program that opens
    // recordings.
    EXPECT_NE(r.err.find("\tError\tFailed to open UMR file 'missing.umr'\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error\tReplay file 'missing.umr' not found or could not be opened.\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("umr-csv-converter\t"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, kBanner);
    // A refused input leaves none of the tables this run made.
    EXPECT_FALSE(exists("out.csv"));
    EXPECT_FALSE(exists("out.3d.csv"));

    writeRecording(dir.file("rec.umr"), {scanA()});
    // The input is good this time and the folder is missing, so neither table can be opened. The
    // message names both, as the program needs the pair.
    r = run({"-i", "rec.umr", "-o", "no-such-dir/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Not able to open no-such-dir/out.csv or no-such-dir/out.3d.csv for writing.\n"),
              std::string::npos)
        << r.err;
}

// A wrong input after a good run: the run says why it cannot read it, at
// once (a FIFO without a writer, a device), and the tables of the earlier run
// stay whole.
TEST_F(ConverterProgramTest, AnInputThatCannotBeReadSaysWhyAndLeavesEarlierTablesAsTheyAre)
{
    writeRecording(dir.file("rec.umr"), {scanA()});
    ASSERT_EQ(run({"-i", "rec.umr", "-o", "out"}).status, 0);
    const std::string polar = file("out.csv");
    const std::string cartesian = file("out.3d.csv");
    ASSERT_FALSE(polar.empty());

    fs::create_directory(dir.file("folder.umr"));
    std::ofstream(dir.file("empty.umr")).close();
    std::ofstream(dir.file("random.umr")) << std::string(4000, '\x5A') << "no recording";
    // Both scans in this file are intact; it lacks only what close() writes at the end. The
    // refusal must therefore rest on the missing end, not on the content.
    RecordingBuilder unclosed;
    addScan(unclosed, scanA());
    addScan(unclosed, scanB());
    unclosed.writeFile(dir.file("unclosed.umr"));
    // Opening a FIFO for reading normally blocks until a writer comes, and here none does. The
    // kind of file has to be checked before the recording is opened.
    ASSERT_EQ(mkfifo(dir.file("fifo.umr").c_str(), 0644), 0);

    struct Case {
        std::string input;
        const char* reason;
        // The reader's line before the converter's, where there is one.
        const char* readerLine = nullptr;
    };
    const Case cases[] = {
        {"missing.umr", "does not exist", "Failed to open UMR file 'missing.umr'"},
        {"folder.umr", "is a directory, not a file"},
        {"empty.umr", "is empty", "Magic word mismatch (auto-sync disabled)"},
        {"random.umr", "is not a UMR recording"},
        {"unclosed.umr", "is not closed (open it in the workbench to repair it)"},
        {"fifo.umr", "is not a regular file (a FIFO, a device or a socket)"},
        {"/dev/zero", "is not a regular file (a FIFO, a device or a socket)"},
    };
    for (const Case& c : cases) {
        // The time limit turns a run that hangs on the FIFO, or reads /dev/zero without end, into
        // a failed check instead of a stuck test program.
        const ProgramResult r = runProgram(kProgram, {"-i", c.input, "-o", "out"}, dir.path(), std::chrono::seconds(20));
        ASSERT_FALSE(r.timedOut) << c.input << ": still running after 20 s";
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_EQ(r.out, kBanner) << c.input;
        // The lines are counted from the end: the reason comes last, the general "not found" line
        // before it, and the reader's own line, where one is expected, before that. Lines printed
        // earlier do not disturb the check.
        const auto lines = splitLines(r.err);
        ASSERT_GE(lines.size(), 2u) << c.input << "\n" << r.err;
        EXPECT_NE(lines[lines.size() - 2].find("\tError\tReplay file '" + c.input +
                                               "' not found or could not be opened."),
                  std::string::npos)
            << r.err;
        EXPECT_NE(lines.back().find("\tError\t'" + c.input + "' " + c.reason + "."), std::string::npos) << r.err;
        if (c.readerLine != nullptr) {
            ASSERT_GE(lines.size(), 3u) << r.err;
            EXPECT_NE(lines[lines.size() - 3].find(std::string("\tError\t") + c.readerLine), std::string::npos)
                << r.err;
        }
        // The tables are not removed between the cases, so a case that emptied or replaced them
        // would be noticed here at once.
        EXPECT_EQ(file("out.csv"), polar) << c.input;
        EXPECT_EQ(file("out.3d.csv"), cartesian) << c.input;
    }
}

TEST_F(ConverterProgramTest, RecordingWithoutScansGivesTwoEmptyFiles)
{
    RecordingBuilder b;
    b.add(0x7ABC, Bytes{0x01, 0x02, 0x03});
    b.add(0x2600, Bytes(16, 0x11)); // old position form: skipped, not fatal
    b.close();
    b.writeFile(dir.file("rec.umr"));
    // The header's columns come from the first scan. Without a scan there is no header either, and
    // "Conversion started" is not printed, yet the run counts as a success and both tables are
    // created.
    const ProgramResult r = run({"-i", "rec.umr", "-o", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + "\n\nDone. \n");
    EXPECT_EQ(fs::file_size(dir.file("out.csv")), 0u);
    EXPECT_EQ(fs::file_size(dir.file("out.3d.csv")), 0u);
}

TEST_F(ConverterProgramTest, OldPositionMessageBetweenScansIsSkipped)
{
    RecordingBuilder b;
    addScan(b, scanA());
    b.add(0x2600, Bytes(16, 0x22));
    addScan(b, scanB());
    b.close();
    b.writeFile(dir.file("rec.umr"));
    const ProgramResult r = run({"-i", "rec.umr", "-o", "out"});
    // A message that has no reader is reported on the error stream but does not count as damage:
    // the status stays 0 and both scans around it get their rows.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("No buffer to deserialize data type 0x00002600"), std::string::npos) << r.err;
    EXPECT_EQ(splitLines(file("out.csv")).size(), 3u);
    EXPECT_EQ(splitLines(file("out.3d.csv")).size(), 3u);
}

TEST_F(ConverterProgramTest, ScansOfASecondDeviceEndTheConversion)
{
    FixtureScan other = scanB();
    other.deviceId = 2;
    FixtureScan third = scanA();
    third.number = 12;
    // The fourth scan is from the first device again. It must not appear, which shows that the run
    // stops at the foreign scan instead of just leaving that one out.
    writeRecording(dir.file("rec.umr"), {scanA(), scanB(), other, third});
    const ProgramResult r = run({"-i", "rec.umr", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error\tException: Scans of more than one scanner inside the file.\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Done."), std::string::npos);
    // Header and the rows of the two scans before.
    const std::string polar = file("out.csv");
    // The rows already written are kept although the run fails, and the table ends with a complete
    // line.
    EXPECT_EQ(splitLines(polar).size(), 3u);
    EXPECT_EQ(polar.back(), '\n');
    EXPECT_EQ(splitLines(file("out.3d.csv")).size(), 3u);
}

TEST_F(ConverterProgramTest, FusedFirstScanIsRefused)
{
    vard::research::Scan scan = makeFixtureScan(scanA());
    vard::research::ScannerInfoVector infos = scan.getScannerInfos();
    // The scan now carries two scanner records that differ in their device ID, which is how the
    // program recognises a fused scan.
    infos.push_back(infos.front());
    infos.back().setDeviceID(2);
    scan.setScannerInfos(infos);
    RecordingBuilder b;
    b.add(0x2209, messageBytes(scan));
    b.close();
    b.writeFile(dir.file("rec.umr"));
    const ProgramResult r = run({"-i", "rec.umr", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    // The start line is already out when the first scan is examined, so it appears even though the
    // scan is refused.
    EXPECT_EQ(r.out, kBanner + "Conversion started\n");
    // What to convert instead, and no internal line of the bus on the way out.
    const auto lines = splitLines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(lines[0].ends_with("\tError\tException: Not able to handle fused scans.")) << r.err;
    EXPECT_TRUE(lines[1].ends_with("\tThe first scan joins 2 scanner records (device IDs 1, 2); convert a "
                                   "recording that holds the scans of one scanner."))
        << r.err;
    // Here the refusal comes before any row exists and no table stays behind, unlike a second
    // device further on in the file, where the finished rows are kept.
    EXPECT_FALSE(exists("out.csv"));
    EXPECT_FALSE(exists("out.3d.csv"));
}

// A DummyDevice-like drive whose scan angles change half-way: every row keeps
// the header's columns, the scans fitted so are counted, and the run is
// complete (exit 0) only while every value found a column.
TEST_F(ConverterProgramTest, ScansWithOtherAnglesKeepTheHeaderColumns)
{
    FixtureScan narrower = scanA();
    narrower.number = 20;
    narrower.startDegrees = 0.5;
    narrower.endDegrees = -0.5;
    // Both points lie on columns of the first scan's grid, so a narrower scan loses nothing and
    // the run can end with status 0.
    narrower.points = {{0.5, 8.0f, 0, 0, 1.0f}, {-0.5, 9.0f, 3, 1, 2.0f}};
    FixtureScan wider = narrower;
    wider.number = 21;
    wider.startDegrees = 3.0;
    wider.endDegrees = -3.0;
    // The header covers -1 to 1 degrees. The point at 0 fits, those at 3.0 and -2.5 do not, which
    // makes the two left-out points the message must count.
    wider.points = {{0.0, 4.0f, 1, 0, 1.0f}, {3.0, 5.0f, 1, 0, 1.0f}, {-2.5, 6.0f, 2, 0, 1.0f}};
    const ReferenceState st{0.5, 4, 3, fixtureTime(0), false};
    // Given to referenceRow as the scan that fixed the columns; without it the reference would lay
    // the row out by the scan's own angles.
    const FixtureScan first = scanA();

    writeRecording(dir.file("fits.umr"), {scanA(), scanA(), narrower, narrower});
    ProgramResult r = run({"-i", "fits.umr", "-o", "fits"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Done."), std::string::npos);
    // The count is of scans, not of points, and leaves out the two that match the header.
    EXPECT_NE(r.err.find("Warning\t2 scans with other scan angles than the first scan were fitted into the "
                         "header's columns.\n"),
              std::string::npos)
        << r.err;
    for (const bool cartesian : {false, true}) {
        const auto lines = splitLines(file(cartesian ? "fits.3d.csv" : "fits.csv"));
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3], referenceRow(narrower, st, cartesian, &first)) << cartesian;
        for (const std::string& line : lines) {
            EXPECT_EQ(splitFields(line).size(), splitFields(lines[0]).size()) << cartesian;
        }
    }

    writeRecording(dir.file("drops.umr"), {scanA(), wider, scanA()});
    r = run({"-i", "drops.umr", "-o", "drops"});
    // Lost values make the run fail even though all rows were written, so a script that looks at
    // the status alone learns that the table is incomplete.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Done."), std::string::npos);
    EXPECT_NE(r.err.find("Error\t2 scan points outside the CSV grid were left out.\n"), std::string::npos) << r.err;
    const auto lines = splitLines(file("drops.csv"));
    ASSERT_EQ(lines.size(), 4u); // the rows are kept
    EXPECT_EQ(lines[2], referenceRow(wider, st, false, &first));
    EXPECT_EQ(splitFields(lines[2]).size(), splitFields(lines[0]).size());
}

// Whatever the reader has to pass over, every intact scan is converted and
// its rows kept; the run ends with the damage as its last line and status 1.
TEST_F(ConverterProgramTest, DamagedRecordingsConvertEveryIntactScanAndSayWhatWasSkipped)
{
    // Scans 0 to 5; each case damages what follows scan 1.
    const auto build = [](RecordingBuilder& b, const std::function<void(RecordingBuilder&, int)>& between) {
        FixtureScan scan = scanA();
        for (int i = 0; i < 6; ++i) {
            scan.number = static_cast<vard::research::UINT16>(i);
            addScan(b, scan);
            between(b, i);
        }
        b.close();
    };
    // kept lists the scan numbers expected in the tables, in order. damage works out the expected
    // text from the builder that made the file, so the byte counts follow the real record sizes.
    struct Case {
        const char* name;
        std::function<void(RecordingBuilder&)> make;
        std::vector<int> kept;
        std::function<std::string(const RecordingBuilder&)> damage;
    };
    const Case cases[] = {
        {"magic word of a scan garbled",
         [&](RecordingBuilder& b) {
             build(b, [](RecordingBuilder&, int) {});
             // With its magic word gone the record is no longer recognised at all, so header and
             // body are both skipped: the distance from record 2 to record 3.
             b.record(2).magic = 0xDEADBEEF;
         },
         {0, 1, 3, 4, 5},
         [](const RecordingBuilder& b) {
             return std::to_string(b.offsetOf(3) - b.offsetOf(2)) + " bytes at 1 place were skipped";
         }},
        {"bytes between records",
         [&](RecordingBuilder& b) {
             build(b, [](RecordingBuilder& r, int i) {
                 if (i == 1) {
                     r.addRaw(Bytes(13, 'g'));
                 }
             });
         },
         {0, 1, 2, 3, 4, 5},
         [](const RecordingBuilder&) { return std::string("13 bytes at 1 place were skipped"); }},
        {"scan body that cannot be read",
         [&](RecordingBuilder& b) {
             build(b, [](RecordingBuilder&, int) {});
             // The point count of the third scan: more points than its body holds.
             std::fill_n(b.record(2).body.begin() + 26, 4, 0xFF);
         },
         {0, 1, 3, 4, 5},
         [](const RecordingBuilder& b) {
             return std::to_string(b.record(2).body.size()) + " bytes at 1 place were skipped; 1 record could not be read";
         }},
        {"body size 100 bytes too large",
         [&](RecordingBuilder& b) {
             build(b, [](RecordingBuilder&, int) {});
             // The stated size now reaches 100 bytes into the next record. Scan 3 must still be
             // converted, so the reader may not simply jump ahead by that size, and the bytes
             // reported are those of the real body.
             b.record(2).size += 100;
         },
         {0, 1, 3, 4, 5},
         [](const RecordingBuilder& b) {
             return std::to_string(b.record(2).body.size()) + " bytes at 1 place were skipped; 1 record could not be read";
         }},
    };
    for (const Case& c : cases) {
        RecordingBuilder b;
        c.make(b);
        b.writeFile(dir.file("rec.umr"));
        const ProgramResult r = run({"-i", "rec.umr", "-o", "out"});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out.find("Done."), std::string::npos) << c.name;
        const auto lines = splitLines(r.err);
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_NE(lines.back().find("\tError\tThe recording is damaged: " + c.damage(b) + "."), std::string::npos)
            << c.name << "\n" << r.err;
        // The damage text has to end the line; nothing may follow the full stop.
        EXPECT_EQ(lines.back().substr(lines.back().size() - 1), ".") << c.name;
        for (const char* table : {"out.csv", "out.3d.csv"}) {
            const auto rows = splitLines(file(table));
            // One header line plus one row per kept scan, so a scan converted twice fails here as
            // surely as a lost one.
            ASSERT_EQ(rows.size(), 1 + c.kept.size()) << c.name << " " << table << "\n" << r.err;
            for (std::size_t i = 0; i < c.kept.size(); ++i) {
                EXPECT_EQ(splitFields(rows[1 + i])[0], std::to_string(c.kept[i])) << c.name << " " << table;
            }
        }
    }
}

// Every kind of damage a recording can have, with and without its stored
// index: the tables hold every intact scan exactly once, in order, and the
// last line names exactly what the reader skipped (status 1), or the run is
// complete (status 0); a recording the reader does not open (not closed, a
// first record that does not begin it) is refused with that reason.
TEST_F(ConverterProgramTest, EveryKindOfDamageConvertsEveryIntactScanOnceAndSaysWhatWasSkipped)
{
    using testsupport::Damage;
    using testsupport::DamagedRecording;
    using testsupport::Depth;
    // Collects one line per case for the overview printed at the end; no check depends on it.
    std::ostringstream table;
    table << std::left << std::setw(34) << "case" << std::setw(10) << "scans" << std::setw(8) << "status"
          << "last line\n";
    for (const Damage damage : testsupport::everyDamage()) {
        for (const bool storedIndex : {false, true}) {
            // Some kinds of damage concern the stored index itself and have no meaning in a
            // recording without one.
            if (!storedIndex && !testsupport::appliesWithoutStoredIndex(damage)) {
                continue;
            }
            const DamagedRecording rec = testsupport::makeDamagedRecording(damage, storedIndex);
            const std::string name = testsupport::damageName(damage) + (storedIndex ? ", index" : "");
            SCOPED_TRACE(name);
            // Tables of the case before must go, or a refused recording would seem to have
            // produced them.
            for (const char* table : {"out.csv", "out.3d.csv"}) {
                fs::remove(dir.file(table));
            }
            rec.writeFile(dir.file("rec.umr"));
            const ProgramResult r = runProgram(kProgram, {"-i", "rec.umr", "-o", "out"}, dir.path(),
                                               std::chrono::seconds(60));
            ASSERT_FALSE(r.timedOut);
            const auto errLines = splitLines(r.err);
            const std::string last = errLines.empty() ? std::string() : errLines.back();
            // Cuts off what stands before the "Error" field, as that part differs from run to run.
            // The + 1 drops the tab in front of the word; a line without such a field is kept
            // whole.
            const std::string lastText = last.substr(last.find("\tError\t") == std::string::npos
                                                         ? 0
                                                         : last.find("\tError\t") + 1);
            std::vector<std::string> converted;
            std::size_t expected = rec.intactScanNumbers(Depth::Bodies).size();
            // For these recordings the reader refuses the file as a whole. Two kinds of damage at
            // the first record have a reason of their own; the others are reported as not closed.
            if (!rec.hasTrailer) {
                EXPECT_EQ(r.status, 1);
                const char* why = damage == Damage::BadFirstPrevSize ? "does not begin as a UMR recording does"
                                  : damage == Damage::BadFirstTime   ? "ends earlier than it begins"
                                                                     : "is not closed";
                EXPECT_EQ(lastText, std::string("Error\t'rec.umr' ") + why +
                                        " (open it in the workbench to repair it).")
                    << r.err;
                EXPECT_FALSE(exists("out.csv"));
                expected = 0;
            } else {
                for (const bool cartesian : {false, true}) {
                    const auto rows = splitLines(file(cartesian ? "out.3d.csv" : "out.csv"));
                    std::vector<std::string> numbers;
                    for (std::size_t i = 1; i < rows.size(); ++i) {
                        numbers.push_back(splitFields(rows[i])[0]);
                    }
                    std::vector<std::string> intact;
                    for (const auto number : rec.intactScanNumbers(Depth::Bodies)) {
                        intact.push_back(std::to_string(number));
                    }
                    // Comparing the whole lists covers a missing scan, a doubled one and a wrong
                    // order in one check, for each table separately.
                    EXPECT_EQ(numbers, intact) << (cartesian ? "Cartesian" : "polar") << "\n" << r.err;
                    converted = numbers;
                }
                // The same expectation decides both ways: with something skipped the run must fail
                // and name it, with nothing skipped it must succeed and not speak of damage.
                const vard::research::RecordingDamage skipped = rec.expectedDamage(Depth::Bodies);
                if (skipped.any()) {
                    EXPECT_EQ(r.status, 1) << r.err;
                    EXPECT_EQ(lastText, "Error\tThe recording is damaged: " + skipped.describe() + ".") << r.err;
                    EXPECT_EQ(r.out.find("Done."), std::string::npos);
                } else {
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
                    EXPECT_NE(r.out.find("\n\nDone. \n"), std::string::npos) << r.out;
                }
            }
            table << std::setw(34) << name << std::setw(10)
                  << (rec.hasTrailer ? std::to_string(converted.size()) + "/" + std::to_string(expected)
                                     : std::string("refused"))
                  << std::setw(8) << r.status
                  << (lastText.empty() ? "(none)" : lastText.substr(lastText.find('\t') + 1)) << "\n";
        }
    }
    std::cout << "scans converted/intact, exit status and last line per case:\n" << table.str() << std::flush;
}

// Garbage in the middle and a tail cut off inside the last scan: the
// repaired recording converts, with a row for every intact scan.
TEST_F(ConverterProgramTest, RepairedRecordingConvertsEveryIntactScan)
{
    RecordingBuilder b;
    FixtureScan scan = scanA();
    for (int i = 0; i < 3; ++i) {
        scan.number = static_cast<vard::research::UINT16>(20 + i);
        addScan(b, scan);
    }
    b.addRaw(Bytes(333, 'g'));
    for (int i = 3; i < 6; ++i) {
        scan.number = static_cast<vard::research::UINT16>(20 + i);
        addScan(b, scan);
    }
    // There is no close() before this, so the cut falls into the last scan, number 25. Scans 20 to
    // 24 stay intact on both sides of the garbage.
    b.cutEnd(30);
    b.writeFile(dir.file("rec.umr"));
    ASSERT_EQ(run({"-i", "rec.umr", "-o", "out"}).status, 1) << "no trailer: the reader refuses it";

    // The repair works on the file itself, so the second run uses the same name as the refused
    // one.
    ASSERT_TRUE(vard::research::repairUMRFile(dir.file("rec.umr").string()));
    const ProgramResult r = run({"-i", "rec.umr", "-o", "out"});
    // The repaired file holds the intact records only: nothing is skipped.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Done."), std::string::npos);
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    // A header line and five scans.
    EXPECT_EQ(splitLines(file("out.csv")).size(), 6u);
    EXPECT_EQ(splitLines(file("out.3d.csv")).size(), 6u);
}

// A table that cannot be written (a full disk) ends the run with the
// system's reason.
TEST_F(ConverterProgramTest, WriteErrorsEndTheRunWithAnError)
{
    writeRecording(dir.file("rec.umr"), {scanA(), scanB()});
    // Each table in turn is the one that cannot be written while the other could be, so both write
    // paths are checked.
    for (const std::string table : {"out.csv", "out.3d.csv"}) {
        for (const char* name : {"out.csv", "out.3d.csv"}) {
            // Removing a symbolic link removes the link and not its target, so the device from the
            // round before is left alone.
            fs::remove(dir.file(name));
        }
        // /dev/full is the Linux device that can be opened for writing but answers each write with
        // "No space left on device". The failure thus appears while writing, not while opening.
        fs::create_symlink("/dev/full", dir.file(table));
        const ProgramResult r = run({"-i", "rec.umr", "-o", "out"});
        EXPECT_EQ(r.status, 1) << table;
        EXPECT_NE(r.err.find("Error\tWriting " + table + " failed. No space left on device.\n"), std::string::npos)
            << r.err;
        // The failure is all it says: no internal line of the bus on the way out.
        EXPECT_EQ(splitLines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out.find("Done."), std::string::npos);
        // The link the user named must survive the failure, and no partly written file may be left
        // beside it.
        EXPECT_TRUE(fs::is_symlink(dir.file(table)));
        EXPECT_FALSE(exists("out.csv.part"));
        EXPECT_FALSE(exists("out.3d.csv.part"));
    }
}

// The named tables themselves are written: a table that is a symbolic or a
// hard link is written through it, and a table's mode stays.
TEST_F(ConverterProgramTest, LinkedTablesAreWrittenThroughTheirLinks)
{
    writeRecording(dir.file("rec.umr"), {scanA(), scanB()});
    // Plain files from the same recording give the content that the linked tables must have
    // afterwards.
    ASSERT_EQ(run({"-i", "rec.umr", "-o", "plain"}).status, 0);

    fs::create_directory(dir.file("store"));
    // The old text has to be gone after the run; the comparison with the plain table would fail if
    // any of it remained.
    std::ofstream(dir.file("store/polar.csv")) << "earlier run\n";
    fs::permissions(dir.file("store/polar.csv"), fs::perms(0640));
    // The target of a relative link is looked up from the folder that holds the link, here the
    // test's folder.
    fs::create_symlink("store/polar.csv", dir.file("out.csv"));
    std::ofstream(dir.file("out.3d.csv")) << "earlier run\n";
    fs::create_hard_link(dir.file("out.3d.csv"), dir.file("store/cartesian.csv"));

    const ProgramResult r = run({"-i", "rec.umr", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("out.csv")));
    EXPECT_EQ(file("store/polar.csv"), file("plain.csv"));
    EXPECT_EQ(fs::status(dir.file("store/polar.csv")).permissions(), fs::perms(0640));
    // A count of 2 shows that the existing file was written. Replacing it with a new file would
    // leave out.3d.csv with a count of 1 and the other name with the old text.
    EXPECT_EQ(fs::hard_link_count(dir.file("out.3d.csv")), 2u);
    EXPECT_EQ(file("store/cartesian.csv"), file("plain.3d.csv"));
}

// Scanner information whose resolution gives far more angle bins than any
// scanner has is refused at once, before anything is sized by it.
TEST_F(ConverterProgramTest, RowsWiderThanAnyScannerAreRefused)
{
    FixtureScan wide = scanA();
    wide.startDegrees = 170.0;
    wide.endDegrees = -170.0;
    wide.resolutionsDegrees = {0.001}; // 340,001 bins
    writeRecording(dir.file("wide.umr"), {wide});
    const ProgramResult r = run({"-i", "wide.umr", "-o", "wide"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Exception: Invalid scan angles in scan 10: the CSV grid would need "),
              std::string::npos)
        << r.err;
    // Refused before anything was written: no table is left behind.
    EXPECT_FALSE(exists("wide.csv"));
    EXPECT_FALSE(exists("wide.3d.csv"));

    // The widest real grid still converts.
    FixtureScan turn = scanA();
    turn.startDegrees = 180.0;
    turn.endDegrees = -180.0;
    // 360 degrees in steps of 0.03125 are 11,520 steps, far below the refused width; the limit
    // must let this through.
    turn.resolutionsDegrees = {0.03125};
    writeRecording(dir.file("turn.umr"), {turn});
    const ProgramResult ok = run({"-i", "turn.umr", "-o", "turn"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(splitLines(file("turn.csv")).size(), 2u);
}

TEST_F(ConverterProgramTest, DamagedAnglesAndResolutions)
{
    // A resolution of 0 or below cannot make a grid: the 10 degree default stays.
    FixtureScan zero = scanA();
    // Neither entry is usable, so there is no valid one to fall back on within the list.
    zero.resolutionsDegrees = {0.0, -0.5};
    writeRecording(dir.file("zero.umr"), {zero});
    ProgramResult r = run({"-i", "zero.umr", "-o", "zero"});
    EXPECT_EQ(r.status, 0) << r.err;
    const ReferenceState st{10.0, 4, 3, fixtureTime(0), false};
    EXPECT_EQ(splitLines(file("zero.csv"))[0], referenceHeader(zero, st, false));

    // Angles that are not finite end the run cleanly (the other damaged
    // angles: ConverterTest).
    const float marker = testsupport::degToRad(1.0); // the start angle as stored
    for (const float bad : {std::numeric_limits<float>::quiet_NaN()}) {
        vard::research::Scan scan = makeFixtureScan(scanA());
        Bytes body = messageBytes(scan);
        // If the value were not found, the body would stay undamaged and the run would succeed for
        // the wrong reason; this stops the test first.
        ASSERT_GE(replaceFloat(body, marker, bad), 1);
        RecordingBuilder b;
        b.add(0x2209, body);
        b.close();
        b.writeFile(dir.file("bad.umr"));
        r = run({"-i", "bad.umr", "-o", "bad"});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("Exception: Invalid scan angles in scan 10"), std::string::npos) << r.err;
    }
}

TEST_F(ConverterProgramTest, OutputThatNamesTheInputIsRefused)
{
    // The recording itself bears the suffix of a table, so the output names "x" and "x.csv" both
    // lead to the input file.
    writeRecording(dir.file("x.csv"), {scanA()});
    const std::string before = file("x.csv");
    for (const auto& out : {std::string("x"), std::string("x.csv")}) {
        const ProgramResult r = run({"-i", "x.csv", "-o", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Output file x.csv is the input file."), std::string::npos) << r.err;
        // The bytes are compared, not just the message: the refusal must come before the output is
        // opened, as opening it for writing would empty the recording.
        EXPECT_EQ(file("x.csv"), before);
    }
}

} // namespace

#endif // RANGORAM_CONVERTER_BUILD
