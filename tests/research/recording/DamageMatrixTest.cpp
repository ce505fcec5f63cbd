// Every reader of recordings against every kind of damage: each must yield
// every intact record, none twice, and report exactly what it skipped.
#include "research/data/Scan.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/FrameLoader.hpp"
#include "research/recording/RepairUMRFile.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UntimedReplay.hpp"
#include "research/runtime/EventMonitor.hpp"

#include "support/DamagedRecording.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <random>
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

// What one reader made of one recording.
struct Yield
{
    bool opened = true;
    std::vector<UINT16> scans;
    std::vector<std::string> texts;
    RecordingDamage damage;
};

void take(Yield& y, const Serializable& msg)
{
    if (const auto* scan = dynamic_cast<const Scan*>(&msg)) {
        y.scans.push_back(scan->getScanNumber());
    } else if (const auto* log = dynamic_cast<const LogMsg*>(&msg)) {
        y.texts.push_back(log->getText());
    }
}

Yield replay(const std::string& path)
{
    Yield y;
    EventMonitor monitor;
    const EventMonitor::Mask shutdown = monitor.newEvent();
    UntimedReplay r(monitor, shutdown);
    r.getSerializer().registerMessageHandler(
        [&](const Serializable& msg, UINT8) {
            take(y, msg);
            return true;
        },
        DataTypeFilter::allTypes());
    y.opened = r.openFile(path);
    if (y.opened) {
        r.start(DataTypeUndefined);
        y.damage = r.getDamage();
    }
    return y;
}

// The frame index as the indexer makes it; the scans stand for its entries.
Yield index(const std::string& path, FrameIndex& out, bool& rebuilt)
{
    Yield y;
    FrameIndexer indexer(out);
    y.opened = indexer.readFile(path.c_str(), true);
    y.damage = indexer.getDamage();
    rebuilt = indexer.hasRebuiltStoredIndex();
    return y;
}

Yield load(const std::string& path, const FrameIndex& frames, bool shuffled)
{
    Yield y;
    if (frames.empty()) {
        y.opened = false;
        return y;
    }
    UMRFileIn reader(path, false);
    reader.setPassBrokenChain(true);
    const SerializableFactory factory;
    FrameLoader loader(reader, factory);
    std::vector<std::size_t> order(frames.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    if (shuffled) {
        std::mt19937 random(7);
        std::shuffle(order.begin(), order.end(), random);
    }
    std::vector<Yield> perFrame(frames.size());
    for (std::size_t k : order) {
        Frame frame;
        EXPECT_TRUE(loader.load(frames, k, frame));
        for (auto it = frame.begin(); it != frame.end(); ++it) {
            take(perFrame[k], *it);
        }
    }
    // In file order, as a replay would show them.
    for (const Yield& f : perFrame) {
        y.scans.insert(y.scans.end(), f.scans.begin(), f.scans.end());
        y.texts.insert(y.texts.end(), f.texts.begin(), f.texts.end());
    }
    y.damage = loader.getDamage();
    return y;
}

testsupport::Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return testsupport::Bytes(std::istreambuf_iterator<char>(in), {});
}

// One cell of the table.
struct Cell
{
    std::string text;
    bool ok = true;
};

std::string describe(const RecordingDamage& d)
{
    return d.describe() + (d.firstPlace >= 0 ? " (from " + std::to_string(d.firstPlace) + ")" : "");
}

// Compares a body reader's yield with what the generator wrote.
Cell judge(const Yield& y, const DamagedRecording& rec, Depth depth, const std::string& reader,
           const RecordingDamage& damage);

Cell judge(const Yield& y, const DamagedRecording& rec, Depth depth, const std::string& reader)
{
    return judge(y, rec, depth, reader, rec.expectedDamage(depth));
}

Cell judge(const Yield& y, const DamagedRecording& rec, Depth depth, const std::string& reader,
           const RecordingDamage& damage)
{
    const auto scans = rec.intactScanNumbers(depth);
    const auto texts = rec.intactTexts(depth);
    const std::size_t expected = scans.size() + texts.size();
    Cell c;
    if (!y.opened) {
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
        std::set_intersection(expectedItems.begin(), expectedItems.end(), got.begin(), got.end(),
                              std::back_inserter(common));
        return common.size();
    };
    const std::size_t kept = matched(scans, y.scans) + matched(texts, y.texts);
    EXPECT_EQ(y.scans, scans) << reader;
    EXPECT_EQ(y.texts, texts) << reader;
    EXPECT_EQ(describe(y.damage), describe(damage)) << reader;
    c.ok = y.scans == scans && y.texts == texts && y.damage == damage;
    c.text = std::to_string(kept) + "/" + std::to_string(expected) + (c.ok ? "" : "!");
    return c;
}

} // namespace

TEST(DamageMatrixTest, EveryReaderYieldsEveryIntactRecordAndReportsWhatItSkipped)
{
    const std::vector<std::string> readers = {"repair+replay", "indexer", "replay", "loader", "loader shuffled"};
    std::ostringstream table;
    table << std::left << std::setw(28) << "case";
    for (const auto& r : readers) {
        table << std::setw(17) << r;
    }
    table << "\n";

    TempDir dir;
    for (Damage damage : testsupport::everyDamage()) {
        for (bool storedIndex : {false, true}) {
            if (!storedIndex && !testsupport::appliesWithoutStoredIndex(damage)) {
                continue;
            }
            const DamagedRecording rec = testsupport::makeDamagedRecording(damage, storedIndex);
            const std::string name = testsupport::damageName(damage) + (storedIndex ? ", index" : "");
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
                const std::string copy = dir.file("repaired.umr").string();
                rec.writeFile(copy);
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
                    RecordingDamage left;
                    if (damage == Damage::DamagedBody) {
                        left = rec.expectedDamage(Depth::Bodies);
                    }
                    c = judge(replay(copy), rec, Depth::Bodies, "replay after the repair", left);
                    // The repaired file holds a frame index of what it kept.
                    FrameIndexer indexer;
                    EXPECT_TRUE(indexer.readFile(copy.c_str(), true)) << "indexer after the repair";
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
                const Yield y = index(path, frames, rebuilt);
                Cell c;
                std::vector<INT64> positions;
                for (const auto& e : frames) {
                    positions.push_back(e.getFilePos());
                }
                const auto expected = rec.intactScanOffsets();
                std::size_t kept = 0;
                for (INT64 p : expected) {
                    kept += std::count(positions.begin(), positions.end(), p) == 1 ? 1 : 0;
                }
                const RecordingDamage reported = rec.storedIndexHolds ? RecordingDamage() : rec.expectedDamage(Depth::Headers);
                if (!y.opened) {
                    c.ok = !rec.hasTrailer;
                    c.text = c.ok ? "refused" : "refused!";
                } else {
                    const bool rebuiltExpected = rec.storedIndexFound && !rec.storedIndexHolds;
                    c.ok = positions == expected && y.damage == reported && rebuilt == rebuiltExpected;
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

            row.push_back(judge(replay(path), rec, Depth::Bodies, "replay"));
            for (bool shuffled : {false, true}) {
                const std::string reader = shuffled ? "loader shuffled" : "loader";
                if (!rec.hasTrailer) {
                    row.push_back({"refused", true});
                    continue;
                }
                const Yield y = load(path, frames, shuffled);
                row.push_back(judge(y, rec, Depth::Bodies, reader));
            }

            table << std::left << std::setw(28) << name;
            for (const Cell& c : row) {
                table << std::setw(17) << c.text;
            }
            table << "\n";
        }
    }
    std::cout << "kept/expected records per reader ('!' marks a miss):\n" << table.str() << std::flush;
}
