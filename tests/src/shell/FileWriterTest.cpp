// The untimed copy of a recording range through Replay2, the Multiplexer and
// the recording writer: synthetic and recorded timing, the end position, the
// refused outputs, write failures, abort, and the labelled copy.
#include "ScriptedDialogs.hpp"
#include "ShotFile.hpp"
#include "ShellRecordings.hpp"
#include "shell/FileWriter.hpp"
#include "shell/LabeledFileWriter.hpp"
#include "support/DamagedRecording.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include "ui_filewriter.h"

#include "research/data/LabeledObject.hpp"
#include "research/data/Scan.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "ShotFile.hpp"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vard::research;
using testsupport::ScriptedDialogs;
using testsupport::ShellRecording;

namespace {

// One record read back from a copy, reduced to what the tests compare. labelIds stays empty for
// anything but a label list, and scanNumber stays -1 for records that are neither scan nor label
// list, such as the frame index.
struct CopiedRecord {
    DataType type;
    long msSince1970;
    std::vector<UINT16> labelIds;
    int scanNumber = -1; // of a scan, or of the scan a label list names
};

// Builds a label of fixed size whose x tells apart two labels with the same id. The default alias
// 0 leaves the label to be written under its own tracking id.
LabeledObject writerTestLabel(UINT16 id, float x, UINT16 alias = 0)
{
    LabeledObject label;
    label.x = x;
    label.height = 2.0f;
    label.width = 1.0f;
    label.tracking_id = id;
    label.alias = alias;
    return label;
}

// Every record of a recording up to its end marker, with the label ids of
// label lists.
std::vector<CopiedRecord> readCopy(const std::string& name)
{
    std::vector<CopiedRecord> records;
    UMRFileIn in(name, false);
    const ptime epoch(boost::gregorian::date(1970, 1, 1));
    // h is the header of the message about to be read. Each branch below replaces it with the
    // header that follows, so the loop must consume exactly one message per round or it would not
    // advance.
    for (const UmboDataHeader* h = in.firstMsg(); h != nullptr && !in.isAtEnd();) {
        // Type and time are taken before the body is read, because reading reassigns h. Times are
        // counted from 1970 since the synthetic recordings start there: the second scan of
        // makeInput comes out as 40.
        CopiedRecord r{static_cast<DataType>(h->getDataType()), static_cast<long>((h->getTimestamp() - epoch).total_milliseconds()), {}};
        if (r.type == DataTypeLabeledObject) {
            LabeledObjectList list;
            h = in.readMsg(list, true);
            for (const LabeledObject& label : list) {
                r.labelIds.push_back(label.tracking_id);
            }
            r.scanNumber = static_cast<int>(list.getScanNumber());
        } else if (Scan::isCompatibleDataType(r.type)) {
            // The scan number comes from the body, not the header, so the whole scan has to be
            // read here. Other types are skipped without looking at their content.
            Scan scan;
            h = in.readMsg(scan, true);
            r.scanNumber = scan.getScanNumber();
        } else {
            h = in.skipMsg(true);
        }
        records.push_back(r);
    }
    return records;
}

// Gives each test its own directory and its own scripted dialogs, so that message boxes land in
// m_dialogs->boxes instead of waiting for a click. The tests follow one pattern: write an input,
// start a writer on it, let the event loop carry the copy to its end, then read the output back
// record by record.
class FileWriterTest : public ::testing::Test
{
protected:
    // Four scans 40 ms apart; frame 1 holds a recorded label list (ids 7 and
    // 8), 3 ms after its scan.
    std::string makeInput()
    {
        // The scans fall at 0, 40, 80 and 120 ms. The callback runs once per frame with that
        // frame's time, so the label list of frame 1 is stamped 40 + 3 = 43 ms.
        ShellRecording rec;
        rec.timesMs = ShellRecording::evenTimes(4, 40);
        rec.extras = [](UMRStreamOut& out, int k, const ptime& time) {
            if (k == 1) {
                LabeledObjectList list;
                list.labels = {writerTestLabel(7, 1.0f), writerTestLabel(8, 2.0f)};
                out.write(list, 1, time + boost::posix_time::milliseconds(3));
            }
        };
        const std::string name = m_dir.file("input.umr").string();
        EXPECT_TRUE(rec.write(name));
        return name;
    }

    // Runs the copy to its end; the value of its sig_stopped.
    static bool runToEnd(FileWriter& writer)
    {
        // The spy is created after startCutFile has returned, so this relies on the copy finishing
        // from the event loop. A sig_stopped emitted inside startCutFile would be missed and the
        // wait would run into its ten seconds.
        QSignalSpy stopped(&writer, &FileWriter::sig_stopped);
        EXPECT_TRUE(stopped.wait(10000));
        EXPECT_EQ(stopped.count(), 1);
        // After a timeout the list of signals is empty. The check avoids reading a missing first
        // entry and turns the timeout into a plain false.
        return !stopped.isEmpty() && stopped.front().front().toBool();
    }

    static QString q(const std::string& s) { return QString::fromStdString(s); }
    static QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

    // Declared before the dialog guard and therefore destroyed after it. The directory outlives
    // every writer a test creates on its stack.
    testsupport::TempDir m_dir;
    ScriptedDialogs::Guard m_dialogs;
};

} // namespace

// With the last argument true the recorded times are dropped for a made-up clock: each scan moves
// it on by 80 ms, any other message lands 1 ms after the one before. Start and end 0 copy the
// whole recording.
TEST_F(FileWriterTest, SmoothTimingStampsScansEighty_MillisecondsApartAndOtherMessagesOneMillisecondOn)
{
    const std::string input = makeInput();
    const std::string output = m_dir.file("smooth.umr").string();
    FileWriter writer(nullptr, Qt::Dialog, false);
    ASSERT_TRUE(writer.startCutFile(q(input), q(output), 0, 0, true));
    // These checks describe a running copy, so they have to come before runToEnd lets the event
    // loop work. The same buttons are checked again afterwards with their states swapped.
    EXPECT_TRUE(writer.getForm().abortButton->isEnabled());
    EXPECT_FALSE(writer.getForm().closeButton->isEnabled());
    EXPECT_EQ(writer.windowTitle(), QStringLiteral("Writing File"));
    EXPECT_EQ(writer.getForm().label->text(), QStringLiteral("Writing file..."));
    EXPECT_TRUE(runToEnd(writer));
    EXPECT_EQ(writer.getForm().progressBar->value(), 1000);
    // Saves a picture of the finished dialog. The result of save is not checked, so a picture that
    // cannot be written does not fail the test.
    writer.grab().save(testsupport::shotPath(QStringLiteral("filewriter")));
    EXPECT_TRUE(m_dialogs->boxes.empty());
    EXPECT_FALSE(writer.getForm().abortButton->isEnabled());
    EXPECT_TRUE(writer.getForm().closeButton->isEnabled());
    const auto copy = readCopy(output);
    // Scans and the recorded labels, then the copy's own frame index (the
    // input's is left out).
    ASSERT_EQ(copy.size(), 6u);
    // The scans get 80, 160, 240 and 320. The label list, recorded at 43 ms, follows the second
    // scan at 160 + 1 = 161, and the closing frame index takes the time of the last scan, 320.
    const std::vector<long> times{80, 160, 161, 240, 320, 320};
    for (std::size_t i = 0; i < copy.size(); ++i) {
        EXPECT_EQ(copy[i].msSince1970, times[i]) << i;
    }
    EXPECT_EQ(copy[2].type, DataTypeLabeledObject);
    EXPECT_EQ(copy[5].type, DataTypeFrameIndex);
}

// The range is half open: it starts with the message at scans[1] and stops before the one at
// scans[3]. What remains is scan 1, its label list and scan 2, plus the copy's own index, which
// makes four records.
TEST_F(FileWriterTest, RecordedTimingKeepsTheOffsetsAndTheEndPositionIsNotCopied)
{
    const std::string input = makeInput();
    const std::vector<INT64> scans = ShellRecording::scanPositions(input);
    ASSERT_EQ(scans.size(), 4u);
    const std::string output = m_dir.file("recorded.umr").string();
    FileWriter writer(nullptr, Qt::Dialog, false);
    // Connected before the start so that progress reported early is checked too.
    QSignalSpy progress(&writer, &FileWriter::sig_filepos);
    ASSERT_TRUE(writer.startCutFile(q(input), q(output), scans[1], scans[3], false));
    EXPECT_TRUE(runToEnd(writer));
    const auto copy = readCopy(output);
    ASSERT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy[0].scanNumber, 1);
    // Recorded times are kept as they are and not shifted to begin at zero, although the copy
    // starts with the second scan. The list stays 3 ms behind its scan, at 43.
    EXPECT_EQ(copy[0].msSince1970, 40);
    EXPECT_EQ(copy[1].msSince1970, 43);
    EXPECT_EQ(copy[2].scanNumber, 2);
    EXPECT_EQ(copy[2].msSince1970, 80);
    EXPECT_EQ(copy[3].type, DataTypeFrameIndex);
    ASSERT_FALSE(progress.isEmpty());
    for (const auto& args : progress) {
        EXPECT_GE(args.front().toInt(), 0);
        EXPECT_LE(args.front().toInt(), 1000);
    }
}

// The arguments are position, start and end of the range, and the result is the share done in
// thousandths. The progress bar and sig_filepos use the same scale up to 1000.
TEST(FileWriterProgressTest, PermilleOfTheRangeAlsoBeyondTwoGibibytes)
{
    // The cast comes before the shift so that the products below are computed in 64 bits. Already
    // 2 * gib would not fit a 32-bit int.
    const INT64 gib = INT64(1) << 30;
    EXPECT_EQ(FileWriter::progressPermille(0, 0, 100), 0);
    EXPECT_EQ(FileWriter::progressPermille(50, 0, 100), 500);
    EXPECT_EQ(FileWriter::progressPermille(100, 0, 100), 1000);
    // One of four GiB is done: (3 - 2) / (6 - 2) = 0.25, hence 250. Scaling that offset by 1000
    // needs 64-bit arithmetic as well.
    EXPECT_EQ(FileWriter::progressPermille(3 * gib, 2 * gib, 6 * gib), 250);
    EXPECT_EQ(FileWriter::progressPermille(5 * gib, 4 * gib, 5 * gib), 1000);
    // An empty range gives 0 rather than a division by zero, and in the next line a position
    // before the start is held at 0 instead of turning negative.
    EXPECT_EQ(FileWriter::progressPermille(10, 20, 20), 0);
    EXPECT_EQ(FileWriter::progressPermille(-5, 0, 100), 0);
}

// Each output here must be turned down inside startCutFile itself: it returns false, shows exactly
// one box, and starts no copy.
TEST_F(FileWriterTest, RefusedOutputsShowTheirBoxAndWriteNothing)
{
    const std::string input = makeInput();
    const auto link = m_dir.file("hardlink.umr");
    // The hard link has a different path but is the same file as the input. Comparing path names
    // would not notice that, and opening it for writing would destroy the recording being read.
    std::filesystem::create_hard_link(input, link);
    std::filesystem::create_directory(m_dir.file("folder.umr"));
    struct Case {
        QString output;
        QString title;
    } cases[] = {
        {q(input), QStringLiteral("Cannot Write to Input File")},
        {q(link), QStringLiteral("Cannot Write to Input File")},
        {q(m_dir.file("folder.umr")), QStringLiteral("Cannot Write to Directory")},
        {q(m_dir.file("missing/out.umr")), QStringLiteral("No Write Permission")},
    };
    // Taken before the attempts and compared after them, because an input opened for writing by
    // mistake would show up as a changed size.
    const auto size = std::filesystem::file_size(input);
    for (const Case& c : cases) {
        // The cases share one fixture, so boxes of the previous case must go before the count of
        // one below means anything.
        m_dialogs->boxes.clear();
        FileWriter writer(nullptr, Qt::Dialog, false);
        QSignalSpy stopped(&writer, &FileWriter::sig_stopped);
        EXPECT_FALSE(writer.startCutFile(q(input), c.output, 0, 0, false)) << c.output.toStdString();
        ASSERT_EQ(m_dialogs->boxes.size(), 1u) << c.output.toStdString();
        EXPECT_EQ(m_dialogs->boxes[0].title, c.title);
        EXPECT_FALSE(writer.isCopying());
        // A refusal is told by the return value and the box, not by sig_stopped. Code waiting for
        // that signal must therefore check the return value first.
        EXPECT_TRUE(stopped.isEmpty());
    }
    EXPECT_EQ(std::filesystem::file_size(input), size);
    // The absent parent directory is reported, not created on the way.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("missing")));
}

// On Linux /dev/full can be opened for writing, but every write to it fails as on a full disk. The
// start therefore succeeds and the failure turns up during the copy, where it has to be told apart
// from a failure of the input.
TEST_F(FileWriterTest, AWriteFailureEndsTheCopyWithWriteErrorNotReadError)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string input = makeInput();
    FileWriter writer(nullptr, Qt::Dialog, false);
    ASSERT_TRUE(writer.startCutFile(q(input), QStringLiteral("/dev/full"), 0, 0, false));
    EXPECT_FALSE(runToEnd(writer));
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Write Error"));
    EXPECT_EQ(m_dialogs->boxes[0].text, QStringLiteral("Could not write to the file \"/dev/full\"."));
}

TEST_F(FileWriterTest, InputEndingBeforeTheEndPositionIsAReadError)
{
    const std::string input = makeInput();
    FileWriter writer(nullptr, Qt::Dialog, false);
    // The end lies 1000 bytes past the end of the file, so the copy runs out of input before it
    // gets there. The start still succeeds, and the shortfall is reported through
    // sig_stopped(false) and a box. The six records kept are four scans, the label list and the
    // new index.
    ASSERT_TRUE(writer.startCutFile(q(input), q(m_dir.file("short.umr")), 0,
                                    static_cast<INT64>(std::filesystem::file_size(input)) + 1000, false));
    EXPECT_FALSE(runToEnd(writer));
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Read Error"));
    // What was received is kept as a valid recording.
    EXPECT_EQ(readCopy(m_dir.file("short.umr").string()).size(), 6u);
}

TEST_F(FileWriterTest, AbortRemovesTheFileAndLaterStopNoticesAreIgnored)
{
    const std::string input = makeInput();
    const auto output = m_dir.file("aborted.umr");
    // This writer lives on the heap because WA_DeleteOnClose lets Qt delete it. The QPointer turns
    // null when that happens, which is how the test sees the deletion without touching the dead
    // object.
    auto* writer = new FileWriter(nullptr, Qt::Dialog, true);
    writer->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<FileWriter> alive(writer);
    QSignalSpy aborted(writer, &FileWriter::sig_aborted);
    QSignalSpy stopped(writer, &FileWriter::sig_stopped);
    ASSERT_TRUE(writer->startCutFile(q(input), q(output), 0, 0, false));
    // Called directly after the start, with no event loop run in between, so the abort meets a
    // copy that has not yet reported its end.
    writer->sl_abortClicked();
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_FALSE(std::filesystem::exists(output));
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("File Saving Aborted"));
    // Deferred deletions have to be asked for by type, since processEvents alone does not carry
    // them out when called outside a running event loop. The remaining events are then delivered,
    // so a late stop notice would have had its chance before the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(stopped.isEmpty());
    EXPECT_TRUE(alive.isNull());
}

// The map holds the tool's labels by frame number. For a frame with labels in the map one merged
// list is written in place of the recorded one, so each of frames 1 to 3 ends up with a single
// list.
TEST_F(FileWriterTest, LabelledCopyWritesTheToolsLabelsBeforeTheNextScanAndMergesRecordedOnes)
{
    const std::string input = makeInput();
    LabeledObjectFrameMap labels;
    // Frame 1: the tool's label 7 wins over the recorded 7, the recorded 8
    // is taken in.
    labels.getMap(1)->addObject(7, writerTestLabel(7, 9.0f));
    // Frame 2: two labels share alias 5 and keep their tracking ids; the
    // label with alias 9 is written as 9.
    labels.getMap(2)->addObject(20, writerTestLabel(20, 1.0f, 5));
    // With 20 and 21 both claiming alias 5, writing the alias would give two labels the same id.
    // Both keep their own, while 22 has alias 9 to itself and becomes 9, giving 20, 21, 9.
    labels.getMap(2)->addObject(21, writerTestLabel(21, 2.0f, 5));
    labels.getMap(2)->addObject(22, writerTestLabel(22, 3.0f, 9));
    // Frame 3 is the last one: its list follows its scan all the same.
    labels.getMap(3)->addObject(30, writerTestLabel(30, 1.0f));
    const std::string output = m_dir.file("labelled.umr").string();
    LabeledFileWriter writer(nullptr, Qt::Dialog, false);
    // The labels are passed by address. The map is declared before the writer and so outlives it.
    ASSERT_TRUE(writer.startCutFile(q(input), q(output), 0, 0, false, 0, &labels));
    EXPECT_TRUE(runToEnd(writer));
    const auto copy = readCopy(output);
    std::vector<DataType> types;
    for (const auto& r : copy) {
        types.push_back(r.type);
    }
    // The type value of the scans that the synthetic recordings contain, needed here to spell out
    // the expected order of records.
    const DataType scan = static_cast<DataType>(0x2209);
    // The input's frame index is left out; the copy's own follows at
    // closing.
    EXPECT_EQ(types, (std::vector<DataType>{scan, scan, DataTypeLabeledObject, scan, DataTypeLabeledObject, scan,
                                            DataTypeLabeledObject, DataTypeFrameIndex}));
    EXPECT_EQ(copy[2].labelIds, (std::vector<UINT16>{7, 8}));
    EXPECT_EQ(copy[4].labelIds, (std::vector<UINT16>{20, 21, 9}));
    EXPECT_EQ(copy[6].labelIds, (std::vector<UINT16>{30}));
    EXPECT_TRUE(m_dialogs->boxes.empty()) << m_dialogs->titles().join(", ").toStdString();
    // The list goes right before the next scan, with the time of the
    // message before it (the recorded list, which is not copied).
    EXPECT_EQ(copy[2].msSince1970, 43);
    {
        UMRFileIn in(output, false);
        in.firstMsg();
        in.seekMsg(DataTypeLabeledObject, true);
        LabeledObjectList list;
        in.readMsg(list, true);
        ASSERT_EQ(list.labels.size(), 2u);
        // The recorded label 7 has x = 1 and the tool's has x = 9, so the value shows which of the
        // two was written. The ids alone could not tell.
        EXPECT_FLOAT_EQ(list.labels[0].x, 9.0f);
        EXPECT_EQ(list.getScanNumber(), 1u);
    }
}

// A copy holds one frame index, its own, whose entries are the copy's scans:
// the input's index, which points into the input, is not carried over.
TEST_F(FileWriterTest, CopiesHoldOnlyTheirOwnFrameIndex)
{
    const std::string input = makeInput();
    struct Case {
        const char* name;
        bool labelled;
        bool smooth;
    };
    // Runs plain and labelled copies with both kinds of timing, since each combination has to
    // leave out the input's index and write a new one.
    for (const Case c : {Case{"plain.umr", false, false}, Case{"smooth.umr", false, true},
                         Case{"labelled.umr", true, false}, Case{"labelled-smooth.umr", true, true}}) {
        const std::string output = m_dir.file(c.name).string();
        std::unique_ptr<FileWriter> writer;
        LabeledObjectFrameMap labels;
        labels.getMap(1)->addObject(7, writerTestLabel(7, 9.0f));
        if (c.labelled) {
            // The overload taking labels is called through the derived type, so the pointer is
            // moved into the common base pointer after the start. From there on all cases run the
            // same way.
            auto labelled = std::make_unique<LabeledFileWriter>(nullptr, Qt::Dialog, false);
            ASSERT_TRUE(labelled->startCutFile(q(input), q(output), 0, 0, c.smooth, 0, &labels)) << c.name;
            writer = std::move(labelled);
        } else {
            writer = std::make_unique<FileWriter>(nullptr, Qt::Dialog, false);
            ASSERT_TRUE(writer->startCutFile(q(input), q(output), 0, 0, c.smooth)) << c.name;
        }
        EXPECT_TRUE(runToEnd(*writer)) << c.name;
        // Destroys the writer while the label map it was given still exists, and before the output
        // is opened for reading.
        writer.reset();

        const auto copy = readCopy(output);
        std::size_t indexes = 0;
        for (const CopiedRecord& r : copy) {
            indexes += r.type == DataTypeFrameIndex ? 1 : 0;
        }
        EXPECT_EQ(indexes, 1u) << c.name;
        ASSERT_FALSE(copy.empty());
        // The index has to be the last record, as it is written at closing, when the positions of
        // all scans are known.
        EXPECT_EQ(copy.back().type, DataTypeFrameIndex) << c.name;

        FrameIndex index;
        FrameIndexer indexer(index);
        ASSERT_TRUE(indexer.readFile(output.c_str(), true)) << c.name;
        EXPECT_TRUE(indexer.getIndexIsInUMR()) << c.name;
        const std::vector<INT64> scans = ShellRecording::scanPositions(output);
        ASSERT_EQ(index.size(), scans.size()) << c.name;
        // Compared entry by entry with the scan positions found in the output itself. The sizes
        // were asserted equal before, so indexing by i stays in range.
        for (std::size_t i = 0; i < scans.size(); ++i) {
            EXPECT_EQ(index[i].getFilePos(), scans[i]) << c.name << " entry " << i;
        }
    }
}

// A labelled writer given no frame index builds the input's as the workbench
// does, so a repeated record shifts no label; a frame of which no scan could
// be read keeps its labels unsaved, and the user is told which.
TEST_F(FileWriterTest, WithoutAFrameIndexTheLabelledCopyNumbersFramesAsTheWorkbenchDoes)
{
    using testsupport::Damage;
    struct Case {
        Damage damage;
        std::vector<int> scans; // of frames 0 ... 7, -1 for a frame without one
    } cases[] = {
        {Damage::DuplicatedRecord, {100, 101, 102, 103, 104, 105, 106, 107}},
        // The scan's header still links, so the workbench keeps its frame;
        // its body cannot be read.
        {Damage::DamagedBody, {100, 101, 102, 103, -1, 105, 106, 107}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::damageName(c.damage));
        m_dialogs->boxes.clear();
        // Eight scans numbered 100 to 107, so that frame numbers 0 to 7 and scan numbers cannot be
        // mixed up unnoticed.
        const testsupport::DamagedRecording rec = testsupport::makeDamagedRecording(c.damage, true, 8);
        const std::string input = m_dir.file("damaged.umr").string();
        rec.writeFile(input);
        LabeledObjectFrameMap labels;
        for (unsigned k = 0; k < 8; ++k) {
            // Frame k gets one label with id 1000 + k, which makes a label attached to the wrong
            // frame visible by its id.
            labels.getMap(k)->addObject(1000 + k, writerTestLabel(static_cast<UINT16>(1000 + k), 1.0f));
        }
        const std::string output = m_dir.file("labelled.umr").string();
        LabeledFileWriter writer(nullptr, Qt::Dialog, false);
        ASSERT_TRUE(writer.startCutFile(q(input), q(output), rec.records.front().offset, 0, false, 0, &labels));
        EXPECT_TRUE(writer.hasFrameIndex());
        // A frame without a readable scan makes the copy incomplete, and sig_stopped must then
        // carry false. With the repeated record nothing is lost and it must carry true.
        const bool complete = std::count(c.scans.begin(), c.scans.end(), -1) == 0;
        EXPECT_EQ(runToEnd(writer), complete);
        // After each scan the labels of its frame, naming it.
        std::vector<std::pair<int, std::vector<UINT16>>> got;
        int lastScan = -1;
        for (const CopiedRecord& r : readCopy(output)) {
            if (Scan::isCompatibleDataType(r.type)) {
                lastScan = r.scanNumber;
            } else if (r.type == DataTypeLabeledObject) {
                // A list must name the scan it stands behind, not just follow it.
                EXPECT_EQ(r.scanNumber, lastScan);
                got.emplace_back(lastScan, r.labelIds);
            }
        }
        std::vector<std::pair<int, std::vector<UINT16>>> expected;
        for (std::size_t k = 0; k < c.scans.size(); ++k) {
            if (c.scans[k] >= 0) {
                // For the damaged body, frame 4 is left out and frame 5 still pairs scan 105 with
                // label 1005. A writer that numbered the readable scans alone would give 105 the
                // label 1004.
                expected.emplace_back(c.scans[k], std::vector<UINT16>{static_cast<UINT16>(1000 + k)});
            }
        }
        EXPECT_EQ(got, expected);
        // Both cases show one box about the damage. Its text ends with the sentence on unsaved
        // labels exactly when a frame was lost, which is why endsWith is compared with !complete.
        ASSERT_EQ(m_dialogs->boxes.size(), 1u);
        EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Damaged Recording"));
        EXPECT_EQ(m_dialogs->boxes[0].text.endsWith(QStringLiteral(
                      "The labels of frame 4 are not in the copy, since it holds no scan of that frame. They stay "
                      "unsaved.")),
                  !complete)
            << m_dialogs->boxes[0].text.toStdString();
    }
}

// A message of a type this version has no class for (written by newer
// software) is copied as it was recorded, in its place.
TEST_F(FileWriterTest, AMessageOfATypeWithoutAClassIsCopiedAsItWas)
{
    const DataType unknown = static_cast<DataType>(0x7E01);
    ShellRecording rec;
    rec.timesMs = ShellRecording::evenTimes(3, 40);
    // The message follows scan 1 by 1 ms and carries device id 2 and a three-byte body. Type,
    // place, device id and body are each checked in the copy.
    rec.extras = [unknown](UMRStreamOut& out, int k, const ptime& time) {
        if (k == 1) {
            out.write(testsupport::BlobMessage(unknown, {9, 8, 7}), 2, time + boost::posix_time::milliseconds(1));
        }
    };
    const std::string input = m_dir.file("newer.umr").string();
    ASSERT_TRUE(rec.write(input));
    // Both kinds of timing are run because smooth timing gives messages new times, and that must
    // not disturb a body the program cannot interpret.
    for (const bool smooth : {false, true}) {
        const std::string output = m_dir.file(smooth ? "smooth.umr" : "recorded.umr").string();
        FileWriter writer(nullptr, Qt::Dialog, false);
        ASSERT_TRUE(writer.startCutFile(q(input), q(output), 0, 0, smooth));
        EXPECT_TRUE(runToEnd(writer));
        std::vector<DataType> types;
        for (const CopiedRecord& r : readCopy(output)) {
            types.push_back(r.type);
        }
        const DataType scan = static_cast<DataType>(0x2209);
        EXPECT_EQ(types, (std::vector<DataType>{scan, scan, unknown, scan, DataTypeFrameIndex})) << smooth;
        UMRFileIn in(output, false);
        in.firstMsg();
        // The search has to succeed before the header is looked at, since getHeader below is meant
        // to describe the message found.
        ASSERT_NE(in.seekMsg(unknown, true), nullptr);
        EXPECT_EQ(in.getHeader().getDeviceID(), 2);
        testsupport::BlobMessage body;
        in.readMsg(body, true);
        EXPECT_EQ(body.body(), (testsupport::Bytes{9, 8, 7}));
    }
}

// The copy is refused at the start, so it ends like a refused output: one box, a false return
// value, no sig_stopped. The output must not exist either, not even as an empty file.
TEST_F(FileWriterTest, AnInputThatCannotBeReadIsSaidAndNothingIsWritten)
{
    // A recording without its trailer: the workbench repairs it first.
    const testsupport::DamagedRecording rec = testsupport::makeDamagedRecording(testsupport::Damage::CutTail);
    const std::string input = m_dir.file("cut.umr").string();
    rec.writeFile(input);
    const auto output = m_dir.file("copy.umr");
    FileWriter writer(nullptr, Qt::Dialog, false);
    QSignalSpy stopped(&writer, &FileWriter::sig_stopped);
    EXPECT_FALSE(writer.startCutFile(q(input), q(output), 0, 0, false));
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Read Error"));
    EXPECT_EQ(m_dialogs->boxes[0].text,
              QStringLiteral("Could not read the file \"%1\". Nothing was saved.").arg(q(input)));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(stopped.isEmpty());
}

// Label 1 takes its alias 4, which no other label uses. Label 2 would become 3 but label 3 already
// has that id, label 3 has no alias, and label 6 names itself, so the list reads 4, 2, 3, 6 in the
// order of the map.
TEST(LabeledFileWriterListTest, AnAliasIsWrittenAsTrackingIdOnlyWhenNoOtherLabelClaimsIt)
{
    LabeledObjectMap map;
    map.addObject(1, writerTestLabel(1, 0.0f, 4));
    map.addObject(2, writerTestLabel(2, 0.0f, 3));
    map.addObject(3, writerTestLabel(3, 0.0f));
    map.addObject(6, writerTestLabel(6, 0.0f, 6));
    // The default ptime is not a date, which does here because just the ids and the scan number 12
    // are examined.
    const LabeledObjectList list = LabeledFileWriter::makeLabelList(map, ptime(), 12);
    std::vector<UINT16> ids;
    for (const LabeledObject& label : list) {
        ids.push_back(label.tracking_id);
    }
    // Alias 3 is label 3's own id: label 2 keeps its id.
    EXPECT_EQ(ids, (std::vector<UINT16>{4, 2, 3, 6}));
    EXPECT_EQ(list.getScanNumber(), 12u);
}

namespace {

// Three scans of 12 MiB each (holes on disk), closed with index and trailer.
std::string bigRangeRecording(const testsupport::TempDir& dir, std::vector<INT64>& scans)
{
    // The large bodies make a range of two scans, over 24 MiB, take more than one chunk, so that
    // progress and cancelling can be observed between chunks. The start of each scan is appended
    // to scans, which the caller passes in empty.
    testsupport::RecordingBuilder builder;
    for (int k = 0; k < 3; ++k) {
        builder.addZeros(0x2209, 12u << 20);
        scans.push_back(builder.offsetOf(builder.recordCount() - 1));
    }
    builder.close();
    const std::string name = dir.file("big.umr").string();
    builder.writeFile(name);
    return name;
}

// Looks for files with ".part-" in their name, the mark of a temporary file of the range copy. It
// holds for every outcome tested below that none stays behind.
bool rangeCopyLeftTemporaries(const testsupport::TempDir& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().find(".part-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(RecordingRangeCopyTest, ProgressInPermilleAndACancelledCopyStaysWithoutItsEndMarker)
{
    testsupport::TempDir dir;
    std::vector<INT64> scans;
    const std::string source = bigRangeRecording(dir, scans);
    const std::string target = dir.file("cut.umr").string();
    std::vector<int> seen;
    // The callback gets the progress after each chunk and returns whether to cancel, so false
    // means carry on. The range again stops before scans[2], leaving scans 0 and 1.
    ASSERT_EQ(RecordingRangeCopy::copy(source, target, scans[0], scans[2],
                                       [&](int permille) {
                                           seen.push_back(permille);
                                           return false;
                                       }),
              RecordingRangeCopy::Copied);
    ASSERT_FALSE(seen.empty());
    // Progress may repeat a value but must not go back, and it must finish at exactly 1000.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1000);
    EXPECT_EQ(std::filesystem::file_size(target), static_cast<std::uintmax_t>(scans[2] - scans[0] + 24));

    const std::string cancelled = dir.file("cancelled.umr").string();
    // Returning true on the first call stops the copy after a single chunk, as the size below
    // shows. Unlike a failed read, cancelling leaves the target on disk, and what happens to it is
    // up to the caller.
    EXPECT_EQ(RecordingRangeCopy::copy(source, cancelled, scans[0], scans[2], [](int) { return true; }),
              RecordingRangeCopy::Cancelled);
    EXPECT_EQ(std::filesystem::file_size(cancelled),
              static_cast<std::uintmax_t>(24 + RecordingRangeCopy::kChunkSize));
    EXPECT_FALSE(rangeCopyLeftTemporaries(dir));
}

TEST(RecordingRangeCopyTest, AChunkReadShortStopsTheCopyWithAnErrorTraceAndNoFile)
{
    testsupport::TempDir dir;
    std::vector<INT64> scans;
    const std::string source = bigRangeRecording(dir, scans);
    const std::string target = dir.file("short.umr").string();
    // Must exist before the copy starts, or the error trace would be written without being
    // captured.
    testsupport::TraceCapture trace;
    // The end lies 100 bytes behind the end of the file, so the last chunk cannot be filled. The
    // empty callback shows that progress is optional. After the failure neither the target nor a
    // temporary file may remain.
    EXPECT_EQ(RecordingRangeCopy::copy(source, target, scans[1],
                                       static_cast<INT64>(std::filesystem::file_size(source)) + 100, {}),
              RecordingRangeCopy::ReadFailed);
    EXPECT_TRUE(trace.contains("Short read at position"));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(rangeCopyLeftTemporaries(dir));
}
