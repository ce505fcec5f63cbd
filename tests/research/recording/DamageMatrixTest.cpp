// Every reader of recordings against every kind of damage: each must yield
// every intact record, none twice, and report exactly what it skipped.
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/RepairUMRFile.hpp"

#include "support/DamagedRecording.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/RecordingReaders.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::Damage;
using testsupport::DamagedRecording;
using testsupport::Depth;
using testsupport::TempDir;
using testsupport::TraceCapture;

namespace {

using Yield = testsupport::ReaderYield;
using testsupport::indexRecording;
using testsupport::loadFrames;
using testsupport::replayRecording;

// The empty braces make the end-of-stream iterator. A file that cannot be opened yields no bytes,
// not an error.
testsupport::Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return testsupport::Bytes(std::istreambuf_iterator<char>(in), {});
}

// One cell of the table.
struct Cell
{
    // What the table prints for one reader, such as "7/8!" for seven of eight records and a miss.
    std::string text;
    bool ok = true;
};

// The place is added when there is one; a negative firstPlace means none. Comparing these texts
// makes a failed check readable.
std::string describe(const RecordingDamage& d)
{
    return d.describe() + (d.firstPlace >= 0 ? " (from " + std::to_string(d.firstPlace) + ")" : "");
}

// Compares a body reader's yield with what the generator wrote.
Cell judge(const Yield& y, const DamagedRecording& rec, Depth depth, const std::string& reader,
           const RecordingDamage& damage);

// Expects the reader to report the whole damage of the recording at this depth. The longer form
// takes another expectation, needed after a repair.
Cell judge(const Yield& y, const DamagedRecording& rec, Depth depth, const std::string& reader)
{
    return judge(y, rec, depth, reader, rec.expectedDamage(depth));
}

Cell judge(const Yield& y, const DamagedRecording& rec, Depth depth, const std::string& reader,
           const RecordingDamage& damage)
{
    // The depth decides what counts as intact: at Headers a record with a damaged body still
    // counts, at Bodies it does not.
    const auto scans = rec.intactScanNumbers(depth);
    const auto texts = rec.intactTexts(depth);
    const std::size_t expected = scans.size() + texts.size();
    Cell c;
    if (!y.opened) {
        // A reader may refuse a recording just when the trailer is missing. It then has no yield
        // to compare, hence the early return.
        c.ok = !rec.hasTrailer;
        c.text = c.ok ? "refused" : "refused!";
        EXPECT_TRUE(c.ok) << reader << " refused a recording with its trailer";
        return c;
    }
    // Each expected record counts once as often as it was yielded, at most
    // as often as it is expected (a recording joined to itself holds every
    // record twice).
    const auto matched = [](auto expectedItems, auto got) {
        std::sort(expectedItems.begin(), expectedItems.end());
        std::sort(got.begin(), got.end());
        decltype(got) common;
        // Keeps the smaller number of copies: expected 1 1 2 against got 1 2 2 gives 1 2, so two
        // records match. Both inputs must be sorted for this.
        std::set_intersection(expectedItems.begin(), expectedItems.end(), got.begin(), got.end(),
                              std::back_inserter(common));
        return common.size();
    };
    const std::size_t kept = matched(scans, y.scans) + matched(texts, y.texts);
    // Compares the order as well, so records out of sequence fail even when the count in the table
    // is complete.
    EXPECT_EQ(y.scans, scans) << reader;
    EXPECT_EQ(y.texts, texts) << reader;
    EXPECT_EQ(describe(y.damage), describe(damage)) << reader;
    // Repeats the comparisons because EXPECT_EQ returns no result, and the table needs one.
    c.ok = y.scans == scans && y.texts == texts && y.damage == damage;
    c.text = std::to_string(kept) + "/" + std::to_string(expected) + (c.ok ? "" : "!");
    return c;
}

} // namespace

TEST(DamageMatrixTest, EveryReaderYieldsEveryIntactRecordAndReportsWhatItSkipped)
{
    // The column order must match the order in which cells are added to the row below.
    const std::vector<std::string> readers = {"repair+replay", "indexer", "replay", "loader", "loader shuffled"};
    std::ostringstream table;
    table << std::left << std::setw(36) << "case";
    for (const auto& r : readers) {
        table << std::setw(17) << r;
    }
    table << "\n";

    TempDir dir;
    for (Damage damage : testsupport::everyDamage()) {
        for (bool storedIndex : {false, true}) {
            // Damage that does not apply to a recording without a stored index is run just once,
            // with the index.
            if (!storedIndex && !testsupport::appliesWithoutStoredIndex(damage)) {
                continue;
            }
            const DamagedRecording rec = testsupport::makeDamagedRecording(damage, storedIndex);
            const std::string name = testsupport::damageName(damage) + (storedIndex ? ", index" : "");
            // Adds the case name to failures reported inside this scope, including those from
            // judge().
            SCOPED_TRACE(name);
            const std::string path = dir.file("rec.umr").string();
            rec.writeFile(path);
            TraceCapture trace;
            std::vector<Cell> row;

            // The repair, then the repaired file read again: every record
            // whose header and size are intact is kept, the rest is left out;
            // the survey before says so. A body that does not decode is only
            // found when the repaired file is read.
            {
                // The repair changes the file in place, so it works on a copy; the other readers
                // still need the damaged one.
                const std::string copy = dir.file("repaired.umr").string();
                rec.writeFile(copy);
                // Has to run before the repair, since it predicts what the repair will keep and
                // how large the file becomes.
                const UMRRepairPlan plan = planUMRRepair(copy);
                const auto keptByHeaders = rec.intactScanNumbers(Depth::Headers).size() + rec.intactTexts(Depth::Headers).size();
                EXPECT_EQ(plan.keptRecords, keptByHeaders) << "survey";
                EXPECT_EQ(describe(plan.damage), describe(rec.expectedDamage(Depth::Headers))) << "survey";
                const bool repaired = repairUMRFile(copy);
                Cell c;
                if (!repaired) {
                    c = {"failed!", false};
                    ADD_FAILURE() << "repair failed\n" << trace.text();
                } else {
                    EXPECT_EQ(static_cast<INT64>(std::filesystem::file_size(copy)), plan.repairedSize()) << "survey";
                    EXPECT_EQ(testsupport::RecordingBuilder::chainFault(readFile(copy)), "") << "after the repair";
                    // Empty, because a repaired file should have nothing left to skip. A damaged
                    // body is the exception: its header is intact, so the repair keeps the record
                    // and the replay finds the damage on decoding.
                    RecordingDamage left;
                    if (damage == Damage::DamagedBody) {
                        left = rec.expectedDamage(Depth::Bodies);
                    }
                    c = judge(replayRecording(copy), rec, Depth::Bodies, "replay after the repair", left);
                    // The repaired file holds a frame index of what it kept.
                    FrameIndexer indexer;
                    EXPECT_TRUE(indexer.readFile(copy.c_str(), true)) << "indexer after the repair";
                    // A file the survey found valid may be without an index; after an actual
                    // repair there must be one.
                    EXPECT_TRUE(indexer.getUMRContainsAnyIndex() || plan.verdict == UMRRepairPlan::Verdict::Valid);
                    EXPECT_EQ(indexer.getFrameIndex().size(), rec.intactScanNumbers(Depth::Headers).size())
                        << "indexer after the repair";
                }
                row.push_back(c);
            }

            // The indexer: an entry for every scan whose header is intact. A
            // stored index is taken only when it holds for the recording;
            // otherwise it is built anew by a scan, which reports the damage.
            FrameIndex frames;
            {
                bool rebuilt = false;
                // Also fills frames, which the loader runs further down use, so the indexer has to
                // come before them.
                const Yield y = indexRecording(path, frames, rebuilt);
                Cell c;
                std::vector<INT64> positions;
                for (const auto& e : frames) {
                    positions.push_back(e.getFilePos());
                }
                const auto expected = rec.intactScanOffsets();
                std::size_t kept = 0;
                for (INT64 p : expected) {
                    // A position counts as kept if it occurs exactly once, so a scan indexed twice
                    // is missing from the number in the table.
                    kept += std::count(positions.begin(), positions.end(), p) == 1 ? 1 : 0;
                }
                // A stored index that holds is used without scanning the records, so damage
                // elsewhere in the file goes unreported and none is expected.
                const RecordingDamage reported = rec.storedIndexHolds ? RecordingDamage() : rec.expectedDamage(Depth::Headers);
                if (!y.opened) {
                    c.ok = !rec.hasTrailer;
                    c.text = c.ok ? "refused" : "refused!";
                } else {
                    // Rebuilding means that an index was found and rejected. With none found the
                    // file is merely scanned, and the flag must stay false.
                    const bool rebuiltExpected = rec.storedIndexFound && !rec.storedIndexHolds;
                    c.ok = positions == expected && y.damage == reported && rebuilt == rebuiltExpected;
                    // The word behind the numbers tells where the index came from; cases made
                    // without a stored index get none.
                    c.text = std::to_string(kept) + "/" + std::to_string(expected.size()) +
                             (!storedIndex ? "" : rebuilt ? " rebuilt" : rec.storedIndexHolds ? " stored" : " scanned");
                    EXPECT_EQ(positions, expected) << "indexer";
                    EXPECT_EQ(describe(y.damage), describe(reported)) << "indexer";
                    EXPECT_EQ(rebuilt, rebuiltExpected) << "indexer";
                }
                EXPECT_TRUE(c.ok) << "indexer";
                if (!c.ok) {
                    c.text += "!";
                }
                row.push_back(c);
            }

            row.push_back(judge(replayRecording(path), rec, Depth::Bodies, "replay"));
            for (bool shuffled : {false, true}) {
                const std::string reader = shuffled ? "loader shuffled" : "loader";
                if (!rec.hasTrailer) {
                    // Without a trailer the loader is not run, and its cell is entered as refused.
                    row.push_back({"refused", true});
                    continue;
                }
                // Shuffled or in file order, loading from the same frame index is held to the same
                // expectation.
                const Yield y = loadFrames(path, frames, shuffled);
                row.push_back(judge(y, rec, Depth::Bodies, reader));
            }

            table << std::left << std::setw(36) << name;
            for (const Cell& c : row) {
                table << std::setw(17) << c.text;
            }
            table << "\n";
        }
    }
    // The checks in the loop are not fatal, so the table is complete and gets printed even when
    // some of them failed.
    std::cout << "kept/expected records per reader ('!' marks a miss):\n" << table.str() << std::flush;
}
