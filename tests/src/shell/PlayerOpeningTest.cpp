// Opening files in the controller: where the frame index comes from (index
// file by age and framing policy, the recording's stored index, a scan),
// what happens to the index file, the boxes shown, Cancel and repair of a
// damaged recording, point-cloud files, and refusing to open while live.
#include "FakeLiveWorker.hpp"
#include "ScriptedDialogs.hpp"
#include "ShellRecordings.hpp"
#include "shell/FrameIndexerWidget.hpp"
#include "shell/Player.hpp"
#include "shell/RecentFiles.hpp"
#include "support/DamagedRecording.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/recording/FrameIndexer.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace vard::research;
using testsupport::FakeLiveWorker;
using testsupport::RecordingBuilder;
using testsupport::ScriptedDialogs;
using testsupport::ShellRecording;

namespace {

// Ends the test program with a failure when what it guards has not returned
// within the deadline: an opening that blocks on a FIFO or reads a device
// without end fails the run instead of hanging it.
class HangGuard
{
public:
    // Starting the object starts the watch: a thread waits on m_done while the guarded call runs
    // in the scope that owns the guard. The destructor is what tells it that the call returned, so
    // the guard must be a named local that lives exactly as long as the guarded code.
    HangGuard(std::string what, std::chrono::seconds deadline)
        : m_thread([this, what = std::move(what), deadline] {
              // The lock is held whenever m_finished is read; wait_for releases it while sleeping,
              // which lets the destructor take it.
              std::unique_lock<std::mutex> lock(m_mutex);
              // With a predicate, wait_for returns the predicate's value, so false means that the
              // deadline passed with m_finished still unset. The predicate also covers a guarded
              // call that finished before this thread began to wait, and wake-ups without a
              // notification.
              if (!m_done.wait_for(lock, deadline, [this] { return m_finished; })) {
                  std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what.c_str(),
                               static_cast<long long>(deadline.count()));
                  // _Exit need not flush stdio buffers, so the message is pushed out first.
                  std::fflush(stderr);
                  // The main thread may be stuck in a blocking call and cannot be unwound or
                  // joined. _Exit ends the process without running destructors or exit handlers,
                  // which could wait on that thread.
                  std::_Exit(1);
              }
          })
    {
    }
    // Sets the flag, wakes the watcher and joins it. The join is required: destroying a
    // std::thread that is still joinable terminates the program. It also keeps the mutex and the
    // condition variable alive until the watcher has stopped using them.
    ~HangGuard()
    {
        {
            // Setting the flag under the mutex closes the gap between the watcher's check of the
            // flag and its going to sleep; otherwise the notification could fall into that gap and
            // the destructor would wait until the deadline.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    // The watcher thread holds this object's address, so the object must stay where it is.
    // Deleting the copy operations also keeps the compiler from generating move operations.
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Must stay the last member: members are initialised in declaration order, and the thread uses
    // the mutex, the condition variable and the flag as soon as it starts.
    std::thread m_thread;
};

// Gives a test a temporary directory, scripted message boxes and a player whose live worker is a
// fake. Helpers that return a value check with EXPECT, because ASSERT only compiles in functions
// returning void; a failed ASSERT in a void helper ends that helper, not the test that called it.
class PlayerOpeningTest : public ::testing::Test
{
public:
    // Besides the framework, some tests call this themselves to go on with a new player. Such a
    // call keeps the temporary directory with its files and s.ini, and it clears the recorded
    // boxes but not the answers still queued.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
        // The factory hands ownership of the fake worker to the player and keeps only a raw
        // pointer in m_worker, through which a test can play the part of the device.
        m_player = std::make_unique<Player>(nullptr, m_settings.get(), [this](LiveWorker::StatusCallback callback) {
            auto worker = std::make_unique<FakeLiveWorker>(std::move(callback));
            m_worker = worker.get();
            return worker;
        });
        m_dialogs->boxes.clear();
    }

    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    // Writes a complete recording with the given number of frames and returns its path. A second
    // call with the same name writes to the same path, which tests with a loop rely on to start
    // from a fresh file.
    QString writeShell(const char* name, int frames = 3)
    {
        ShellRecording recording;
        recording.timesMs = ShellRecording::evenTimes(frames, 40);
        const QString file = path(name);
        EXPECT_TRUE(recording.write(file.toStdString()));
        return file;
    }

    // Sets the modification time back from now, so tests can decide which of two files is older
    // without sleeping. With 100 seconds the order does not depend on how finely the file system
    // stores times.
    static void setAge(const QString& file, int secondsAgo)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    }

    // An index file holding the first `entries` frames of the recording's
    // own index, under the given framing policy bytes.
    static void writeIndexFile(const QString& recording, const QString& indexFile, std::size_t entries,
                               const testsupport::Bytes& policy = RecordingBuilder::defaultPolicyBytes())
    {
        // The entries are read from the recording itself, so the positions and times in the index
        // file are true ones and only their number is chosen. Two entries for a recording of three
        // frames give an index that is valid but recognisably shorter.
        FrameIndex index;
        FrameIndexer indexer(index);
        ASSERT_TRUE(indexer.readFile(recording.toLocal8Bit().constData(), true));
        std::vector<RecordingBuilder::IndexEntry> kept;
        // Asking for more entries than the recording has gives all it has.
        for (std::size_t i = 0; i < entries && i < index.size(); ++i) {
            kept.push_back({index[i].getFilePos(), index[i].getTimestamp().total_milliseconds(),
                            index[i].getFromDeviceID()});
        }
        // The time passed on is that of the last entry kept. With no entries it is 0, because
        // back() must not be called on an empty vector.
        const testsupport::Bytes body =
            RecordingBuilder::frameIndexBody(kept, kept.empty() ? 0 : kept.back().milliseconds, policy);
        QFile f(indexFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(body.data()), static_cast<qint64>(body.size()));
    }

    // Bytes of no recording: no magic word among them.
    static QByteArray noise(qsizetype size)
    {
        QByteArray bytes(size, '\0');
        for (qsizetype i = 0; i < size; ++i) {
            // A fixed pattern, so that runs are repeatable. 251 is prime, so each run of 251 bytes
            // holds every value from 0 to 250 once and then repeats: it starts 13, 151, 38, since
            // 7919 leaves 138 when divided by 251.
            bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
        }
        return bytes;
    }

    QString writeNoise(const char* name)
    {
        const QString file = path(name);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(noise(4000));
        return file;
    }

    // A recording of zero-filled scans, never closed.
    QString writeUnclosed(const char* name, std::uint64_t bodyBytes, int scans)
    {
        // Neither close() nor addTrailer() is called, so the file has no stored index and no end
        // marker. Each record is a 24-byte header and its body: three scans with bodies of 100
        // bytes make 3 * 124 = 372 bytes.
        RecordingBuilder builder;
        for (int i = 0; i < scans; ++i) {
            builder.addZeros(0x2209, bodyBytes);
        }
        const QString file = path(name);
        builder.writeFile(file.toStdString());
        return file;
    }

    // Plays the open recording in a loop, and waits until frames follow.
    void startLoopedReplay()
    {
        // Triggering a checkable action flips it, so it is triggered only when off. Without the
        // loop the replay would pause at the last frame, and a later check that it still runs
        // would fail for that reason alone.
        if (!m_player->getAction("Loop")->isChecked()) {
            m_player->getAction("Loop")->trigger();
        }
        m_player->getAction("Play")->trigger();
        ASSERT_EQ(m_player->getStatus(), Player::StatusPlaying);
        expectPlayingOn();
    }

    // The replay runs: frames keep following each other.
    void expectPlayingOn()
    {
        ASSERT_EQ(m_player->getStatus(), Player::StatusPlaying);
        // Compares with the frame shown on entry instead of expecting a certain number, since the
        // replay moves on between calls and starts over at the end. qWaitFor processes events
        // while it waits, which the replay needs to advance.
        const int from = m_player->getCurrentFrameNumber();
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_player->getCurrentFrameNumber() != from; }, 20000))
            << "the replay stays on frame " << from;
    }

    // The recording `name` of `frames` frames is open and on show.
    void expectStillOpen(const QString& name, int frames)
    {
        // Leaves open whether the recording is stopped, paused or playing; it only rules out Idle.
        // Tests that care about the exact state check it separately.
        EXPECT_TRUE(m_player->isInputFileOpen());
        EXPECT_EQ(m_player->getCurrentFileName(), name);
        EXPECT_EQ(m_player->getFrameCount(), frames);
        EXPECT_NE(m_player->getStatus(), Player::StatusIdle);
        EXPECT_FALSE(m_player->isInfoPageShown()) << "the viewers, not the logo";
        EXPECT_TRUE(m_player->getCurrentFrame());
        for (const char* action : {"Play", "Rewind", "Reverse", "Loop"}) {
            EXPECT_TRUE(m_player->getAction(action)->isEnabled()) << action;
        }
    }

    // Members are destroyed in reverse order, so the player goes first, while its settings, the
    // scripted dialogs and the directory with the open files still exist.
    QTemporaryDir m_dir;
    ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    // Not owned. Null until the player first asks the factory for a worker, and usable only while
    // the player keeps that worker.
    FakeLiveWorker* m_worker = nullptr;
    std::unique_ptr<Player> m_player;
};

} // namespace

// Walks a table of files: each row builds its file, queues its answers, opens the file with a new
// player and compares the result, the index file left on disk and the box titles. The frame count
// tells the source of the index: the recordings hold 3 frames and the index files 2 entries, so 2
// means the index file was used and 3 means it was not.
TEST_F(PlayerOpeningTest, OpenMatrix)
{
    struct Case {
        const char* name;
        std::function<QString(PlayerOpeningTest&)> make; // gives the file to open
        std::vector<QMessageBox::StandardButton> answers;
        bool opened;
        int frames;           // after a successful opening
        bool indexFileAfter;  // the file "<name>x" exists afterwards
        QStringList titles;   // boxes shown
    };
    const Case cases[] = {
        {"closed recording, no index file",
         [](PlayerOpeningTest& t) { return t.writeShell("closed.umr"); }, {}, true, 3, false, {}},
        {"index file older than the recording is deleted",
         [](PlayerOpeningTest& t) {
             const QString rec = t.writeShell("older.umr");
             writeIndexFile(rec, rec + "x", 2);
             // The index file was written last and would be the newer one, so it is put 100
             // seconds back. Its content is valid, which leaves age as the reason for not using
             // it.
             setAge(rec + "x", 100);
             return rec;
         },
         {}, true, 3, false, {}},
        {"newer index file of the same policy is used",
         [](PlayerOpeningTest& t) {
             const QString rec = t.writeShell("newer.umr");
             // The recording is made old before the index file is written, which makes the index
             // file about 100 seconds newer.
             setAge(rec, 100);
             writeIndexFile(rec, rec + "x", 2);
             return rec;
         },
         {}, true, 2, true, {}},
        {"newer index file of another policy is not used",
         [](PlayerOpeningTest& t) {
             const QString rec = t.writeShell("policy.umr");
             setAge(rec, 100);
             testsupport::Bytes other = RecordingBuilder::defaultPolicyBytes();
             // Only the last policy byte differs from the default. The index file then has the
             // right age and true positions but another framing policy, so it must be passed over,
             // yet it stays on disk.
             other.back() = 0x05;
             writeIndexFile(rec, rec + "x", 2, other);
             return rec;
         },
         {}, true, 3, true, {}},
        {"a file beside a recording that is no frame index is kept",
         [](PlayerOpeningTest& t) {
             const QString rec = t.writeShell("foreign.umr");
             QFile f(rec + "x");
             f.open(QIODevice::WriteOnly);
             f.write("my notes, not an index");
             f.close();
             // As old as the index file that gets deleted in the row further up, so what saves
             // this one is its content.
             setAge(rec + "x", 100);
             return rec;
         },
         {}, true, 3, true, {}},
        {"no end marker, Abort",
         [](PlayerOpeningTest& t) { return t.writeUnclosed("unclosed.umr", 100, 3); },
         {QMessageBox::Abort}, false, 0, false, {"File corrupted"}},
        {"no triggers",
         [](PlayerOpeningTest& t) {
             // A properly closed recording whose two messages are no scans. It is intact, so no
             // repair is offered; it fails because nothing in it can start a frame.
             RecordingBuilder builder;
             builder.addZeros(0x6300, 40).addZeros(0x6300, 40).close();
             const QString file = t.path("notriggers.umr");
             builder.writeFile(file.toStdString());
             return file;
         },
         {}, false, 0, false, {"File Error: No Scans"}},
        {"notes.doc beside an older notes.docx",
         [](PlayerOpeningTest& t) {
             // Adding an x to notes.doc gives notes.docx, the name of an unrelated document. It is
             // made older than notes.doc, so a rule that looked only at name and age would delete
             // it.
             QFile doc(t.path("notes.doc"));
             doc.open(QIODevice::WriteOnly);
             doc.write("some text");
             doc.close();
             QFile docx(t.path("notes.docx"));
             docx.open(QIODevice::WriteOnly);
             docx.write("other text");
             docx.close();
             setAge(t.path("notes.docx"), 100);
             return t.path("notes.doc");
         },
         {}, false, 0, true, {"File Error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new player per row, so that an open file or a status does not carry over. The
        // directory is the same for all rows, which is why each row uses a file name of its own.
        SetUp();
        const QString file = c.make(*this);
        // The answers must be queued before the opening, because the boxes come up inside
        // openUMRFile.
        for (QMessageBox::StandardButton answer : c.answers) {
            m_dialogs->answers.push_back(answer);
        }
        EXPECT_EQ(m_player->openUMRFile(file), c.opened);
        EXPECT_EQ(m_player->isInputFileOpen(), c.opened);
        if (c.opened) {
            EXPECT_EQ(m_player->getStatus(), Player::StatusStopped);
            EXPECT_EQ(m_player->getFrameCount(), c.frames);
            EXPECT_EQ(m_player->getCurrentFrameNumber(), 0);
        }
        const QString indexName = file.endsWith(QLatin1String(".doc")) ? path("notes.docx") : file + "x";
        EXPECT_EQ(QFileInfo::exists(indexName), c.indexFileAfter) << indexName.toStdString();
        EXPECT_EQ(m_dialogs->titles(), c.titles);
    }
}

TEST_F(PlayerOpeningTest, ARepairedRecordingOpensWithTheFrameIndexTheRepairAppended)
{
    const QString rec = writeShell("cut.umr", 4);
    // Cut into the stored index: the end marker is gone.
    ASSERT_TRUE(QFile::resize(rec, QFileInfo(rec).size() - 30));
    // The end marker is the last 24 bytes, so the 30 bytes cut take it and 6 bytes of the stored
    // index, while the four frames stay whole. Yes accepts the repair.
    m_dialogs->answers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(m_player->openUMRFile(rec));
    EXPECT_EQ(m_dialogs->titles(), QStringList{"File corrupted"});
    EXPECT_EQ(m_player->getStatus(), Player::StatusStopped);
    EXPECT_EQ(m_player->getFrameCount(), 4);
    EXPECT_FALSE(QFileInfo::exists(rec + "x")) << "the repaired recording holds a frame index of its own";
}

// The scan runs inside openUMRFile, so the test cannot act between start and end; a timer cancels
// from within the events handled while the scan reports its progress.
TEST_F(PlayerOpeningTest, CancelDuringTheScanGivesFalseWithoutABox)
{
    // 6 MB of scans with an end marker but no stored index: the scan runs
    // and reports progress after every MB.
    RecordingBuilder builder;
    for (int i = 0; i < 24; ++i) {
        builder.addZeros(0x2209, 250'000);
    }
    builder.addTrailer();
    const QString rec = path("big.umr");
    builder.writeFile(rec.toStdString());
    int cancels = 0;
    QTimer canceller;
    // A timer of 0 ms fires each time the event loop has nothing else to do. Until the progress
    // dialog exists as a child of the player there is nothing to find, so the timer simply tries
    // again.
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (auto* dialog = m_player->findChild<FrameIndexerWidget*>()) {
            dialog->cancel();
            ++cancels;
        }
    });
    canceller.start(0);
    EXPECT_FALSE(m_player->openUMRFile(rec));
    canceller.stop();
    // Proves that the dialog was found; without this, an opening that failed for another reason
    // would pass as a cancelled one.
    EXPECT_GE(cancels, 1);
    EXPECT_TRUE(m_dialogs->boxes.empty());
    EXPECT_FALSE(m_player->isInputFileOpen());
    // A cancelled scan must not leave a partial index file, which the next opening could take for
    // a complete one.
    EXPECT_FALSE(QFileInfo::exists(rec + "x"));
}

// A name that cannot be opened says why, in a box and a trace line naming
// the file; the file open before stays open. A cancelled file dialog (an
// empty name) says nothing.
TEST_F(PlayerOpeningTest, UnopenableNamesSayWhy)
{
    const QString open = writeShell("open.umr");
    ASSERT_TRUE(m_player->openUMRFile(open));
    // The temporary QFile creates the file and closes it at once, which leaves it with 0 bytes.
    QFile(path("empty.umr")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.umr")));
    // Nothing ever writes to this FIFO, so an ordinary open for reading would block for good; the
    // guard in the loop turns that into a failure.
    ASSERT_EQ(::mkfifo(path("fifo.umr").toLocal8Bit().constData(), 0600), 0);
    struct Case {
        QString name;
        const char* reason; // empty: no box
    };
    const Case cases[] = {
        {QString(), ""},
        {path("missing.umr"), "The file does not exist."},
        {path("empty.umr"), "The file is empty."},
        {path("folder.umr"), "It is a directory, not a file."},
        {path("fifo.umr"), "It is not a regular file (a FIFO, a device or a socket)."},
        {QStringLiteral("/dev/zero"), "It is not a regular file (a FIFO, a device or a socket)."},
    };
    for (const Case& c : cases) {
        // Both ways of opening must refuse the same names with the same words, so each name goes
        // through both.
        for (const bool pointCloud : {false, true}) {
            SCOPED_TRACE(c.name.toStdString() + (pointCloud ? " as a point cloud" : ""));
            m_dialogs->boxes.clear();
            testsupport::TraceCapture trace;
            // One guard per opening, so a failure names the file that hung and each opening has
            // the full 60 seconds.
            const HangGuard guard("opening " + c.name.toStdString(), std::chrono::seconds(60));
            EXPECT_FALSE(pointCloud ? m_player->openPCLFile(c.name) : m_player->openUMRFile(c.name));
            if (*c.reason == '\0') {
                EXPECT_TRUE(m_dialogs->boxes.empty());
            } else {
                // An ASSERT, since the next check reads boxes[0], which does not exist if no box
                // was shown.
                ASSERT_EQ(m_dialogs->titles(), QStringList{"File Error"});
                // Passing both values to one arg() call replaces them in a single pass, so a
                // percent sign in a file name is not taken for a place marker.
                EXPECT_EQ(m_dialogs->boxes[0].text, QString("Error opening file %1: %2").arg(c.name, c.reason));
                EXPECT_TRUE(trace.contains("Error\tError opening file " + c.name.toStdString() + ": " + c.reason))
                    << trace.text();
            }
            EXPECT_TRUE(m_player->isInputFileOpen()) << "the open file stays open";
            EXPECT_EQ(m_player->getCurrentFileName(), open);
        }
    }

    const QString locked = writeShell("locked.umr");
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    // Permission bits do not stop a privileged user such as root, so the test tries the file
    // instead of asking who runs it. The checks above have run by then; only the rest is skipped.
    if (QFile(locked).open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "this user reads files without read permission";
    }
    m_dialogs->boxes.clear();
    EXPECT_FALSE(m_player->openUMRFile(locked));
    EXPECT_EQ(m_dialogs->titles(), QStringList{"File Error"});
    EXPECT_EQ(m_dialogs->boxes[0].text,
              QString("Error opening file %1: No permissions to read the file.").arg(locked));
    EXPECT_EQ(m_player->getCurrentFileName(), open) << "the open file stays open";
}

// A FIFO or a device named like the index file beside a recording is
// neither read (it would block or read without end) nor deleted: the
// recording opens from its own index.
TEST_F(PlayerOpeningTest, AnIndexFileThatIsNoFileIsLeftAlone)
{
    const QString rec = writeShell("beside.umr", 4);
    ASSERT_EQ(::mkfifo((rec + "x").toLocal8Bit().constData(), 0600), 0);
    {
        // The block ends the guard right after the opening, so the deadline does not cover the
        // checks that follow.
        const HangGuard guard("opening a recording beside a FIFO", std::chrono::seconds(60));
        ASSERT_TRUE(m_player->openUMRFile(rec));
    }
    EXPECT_EQ(m_player->getFrameCount(), 4);
    EXPECT_TRUE(m_dialogs->boxes.empty()) << m_dialogs->titles().join(", ").toStdString();
    struct stat info {};
    // lstat looks at the directory entry without opening it, so the check itself cannot block on
    // the FIFO. The type is compared as well, because a regular file written in its place would
    // also exist.
    ASSERT_EQ(::lstat((rec + "x").toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A recent file that cannot be opened, gone or no recording, leaves the
// list unchanged.
TEST_F(PlayerOpeningTest, AMissingRecentFileLeavesTheList)
{
    // The list keeps absolute paths, so the expected names are made absolute too.
    const QString kept = QFileInfo(writeShell("kept.umr")).absoluteFilePath();
    const QString gone = QFileInfo(writeShell("gone.umr")).absoluteFilePath();
    const QString broken = QFileInfo(path("broken.umr")).absoluteFilePath();
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(500, 'r'));
    }
    RecentFiles& recent = m_player->getRecentFilesManager();
    // The file used last goes to the front: using broken, gone and kept in this order gives the
    // list kept, gone, broken.
    recent.usingFile(broken);
    recent.usingFile(gone);
    recent.usingFile(kept);
    // Removed only after it was entered, as happens to a file on a drive that is later unmounted.
    ASSERT_TRUE(QFile::remove(gone));
    const QStringList listed{kept, gone, broken};
    ASSERT_EQ(recent.getFiles(), listed);

    // Gone, or there but no recording: the box says why, nothing opens, and
    // the list and its menu stay as they were (the file may come back, a
    // drive be mounted again).
    for (const int entry : {1, 2}) {
        SCOPED_TRACE(listed[entry].toStdString());
        m_dialogs->boxes.clear();
        // Goes through the menu entry's action, the same way a click does, and not through
        // openUMRFile directly.
        recent.getEntry(entry)->trigger();
        EXPECT_EQ(m_dialogs->boxes.size(), 1u);
        EXPECT_TRUE(m_dialogs->boxes.front().text.contains(listed[entry]))
            << m_dialogs->boxes.front().text.toStdString();
        EXPECT_FALSE(m_player->isInputFileOpen());
        EXPECT_EQ(recent.getFiles(), listed);
        for (int i = 0; i < listed.size(); ++i) {
            EXPECT_TRUE(recent.getEntry(i)->isVisible()) << i;
            // Entries are numbered from 1 and the ampersand makes the digit the keyboard shortcut:
            // entry 0 reads "&1 " and the path.
            EXPECT_EQ(recent.getEntry(i)->text(), QStringLiteral("&%1 %2").arg(i + 1).arg(listed[i]));
        }
    }
}

// No repair is offered for what it cannot mend; for a recording it can, the
// question says what the repair will change. A failed opening leaves the
// recording open before open and shown.
TEST_F(PlayerOpeningTest, TheRepairIsOfferedOnlyForRecordingsAndSaysWhatItChanges)
{
    const QString randomBytes = writeNoise("random.umr");
    const QString unclosed = writeUnclosed("unclosed.umr", 100, 3);
    // Three scans of 124 bytes make 372; cutting 30 leaves 342. Two whole scans take 248 of them,
    // and the remaining 94 bytes are the piece of the third scan that the expected text says is
    // cut off.
    ASSERT_TRUE(QFile::resize(unclosed, QFileInfo(unclosed).size() - 30));
    const QString withTail = writeShell("tail.umr");
    {
        QFile f(withTail);
        ASSERT_TRUE(f.open(QIODevice::Append));
        // Behind a complete recording of 995 bytes: three scans of 256, a frame index of 24 + 128
        // + 3 * 17 = 203, and the end marker of 24. The text counts 3 messages, but its 995 bytes
        // include the index and the marker.
        f.write(QByteArray(77, 't'));
    }
    struct Case {
        QString name;
        QString kind;
        QString text;
    };
    const Case cases[] = {
        {randomBytes, "critical", QString("Error opening file %1: The file is not a UMR recording.").arg(randomBytes)},
        {unclosed, "question",
         QString("<qt><p>The UMR file %1 cannot be read and seems to be corrupted.</p><p>The repair changes the "
                 "file in place: it cuts 94 bytes from the end and appends a frame index and an end marker. "
                 "The repaired file keeps 2 intact messages (248 bytes) and drops 94 bytes.</p><p>Should it be "
                 "repaired?</p></qt>")
             .arg(unclosed)},
        {withTail, "question",
         QString("<qt><p>The UMR file %1 cannot be read and seems to be corrupted.</p><p>The repair changes the "
                 "file in place: it cuts the 77 bytes after the end marker. The repaired file keeps 3 intact "
                 "messages (995 bytes) and drops 77 bytes.</p><p>Should it be repaired?</p></qt>")
             .arg(withTail)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString before = writeShell("before.umr");
        ASSERT_TRUE(m_player->openUMRFile(before));
        // The spies are set up after the first opening, so they hold only what the failing one
        // sends.
        QSignalSpy titles(m_player.get(), &Player::sig_guiSetWindowTitle);
        QSignalSpy controls(m_player.get(), &Player::sig_guiEnablePlayerControls);
        m_dialogs->boxes.clear();
        // Queued for every case, though the file of random bytes leads to no question; what is
        // left over is cleared at the end of the round so it cannot answer a box of the next.
        m_dialogs->answers.push_back(QMessageBox::Abort);
        // The content is read before the opening, in a lambda whose QFile is closed again before
        // the player touches the file.
        const QByteArray bytes = [&] {
            QFile f(c.name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        EXPECT_FALSE(m_player->openUMRFile(c.name));
        ASSERT_EQ(m_dialogs->boxes.size(), 1u);
        EXPECT_EQ(m_dialogs->boxes[0].kind, c.kind);
        EXPECT_EQ(m_dialogs->boxes[0].text.toStdString(), c.text.toStdString());
        QFile f(c.name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes) << "nothing is changed without a Yes";

        expectStillOpen(before, 3);
        EXPECT_TRUE(titles.isEmpty()) << "the title still names the recording open before";
        // Passes when the signal is not sent at all, and also when it is sent with true; only
        // switching the controls off counts as a failure.
        for (const QList<QVariant>& c : controls) {
            EXPECT_TRUE(c.at(0).toBool()) << "the replay tool bar stays on";
        }
        m_dialogs->answers.clear();
    }
}

// A repair that fails (the disk runs full while the end marker is written)
// says so, and the recording open before stays open, shown and playing.
TEST_F(PlayerOpeningTest, AFailedRepairLeavesTheRecordingBeforeOpen)
{
    // 40 frames in a loop keep the replay going while the repair is attempted.
    const QString before = writeShell("before.umr", 40);
    ASSERT_TRUE(m_player->openUMRFile(before));
    startLoopedReplay();
    const QString unclosed = writeUnclosed("unclosed.umr", 100, 3);
    ASSERT_TRUE(QFile::resize(unclosed, QFileInfo(unclosed).size() - 30));
    m_dialogs->boxes.clear();
    m_dialogs->answers.push_back(QMessageBox::Yes);
    QSignalSpy controls(m_player.get(), &Player::sig_guiEnablePlayerControls);
    {
        // Files may grow to 10 bytes into the end marker the repair appends
        // after the two complete scans of 124 bytes.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Ignoring SIGXFSZ makes a write beyond the limit return an error; by default the signal
        // would end the test program. The old limit is kept to be put back.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limit = saved;
        // Only the soft limit is lowered, so that it may be raised again without privileges. The
        // repair cuts the file to 2 * 124 = 248 bytes and appends; at 258 bytes its writes start
        // to fail.
        limit.rlim_cur = static_cast<rlim_t>(2 * 124 + 10);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // The result is stored and checked later, because the limit holds for the whole process:
        // it is lifted before anything else, such as a failure report going to a file, has to
        // write.
        const bool opened = m_player->openUMRFile(unclosed);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_FALSE(opened);
    }
    // Two boxes in this order: the question answered with Yes, then the report that the repair
    // failed.
    EXPECT_EQ(m_dialogs->titles(), (QStringList{"File corrupted", "Error"}));
    EXPECT_EQ(m_dialogs->boxes.back().text, QString("Could not repair UMR file %1").arg(unclosed));
    expectStillOpen(before, 40);
    for (const QList<QVariant>& c : controls) {
        EXPECT_TRUE(c.at(0).toBool()) << "the replay tool bar stays on";
    }
    expectPlayingOn();
}

// One rule for every failure: the recording open before stays open, on
// show, with its labels, and plays on when it played; with nothing open
// before, the controller is Idle and nothing can be replayed.
TEST_F(PlayerOpeningTest, AFailedOpenLeavesThePreviousRecordingPlaying)
{
    const QString before = writeShell("before.umr", 40);
    QFile(path("empty.umr")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.umr")));
    ASSERT_EQ(::mkfifo(path("fifo.umr").toLocal8Bit().constData(), 0600), 0);
    const QString randomBytes = writeNoise("random.umr");
    const QString unclosed = writeUnclosed("unclosed.umr", 100, 3);
    const QString noScans = path("noscans.umr");
    {
        RecordingBuilder builder;
        builder.addZeros(0x6300, 40).addZeros(0x6300, 40).close();
        builder.writeFile(noScans.toStdString());
    }
    struct Case {
        QString name;
        std::vector<QMessageBox::StandardButton> answers;
        QStringList titles;
    };
    const Case cases[] = {
        {path("missing.umr"), {}, {"File Error"}},
        {path("empty.umr"), {}, {"File Error"}},
        {path("folder.umr"), {}, {"File Error"}},
        {randomBytes, {}, {"File Error"}},
        {path("fifo.umr"), {}, {"File Error"}},
        {QStringLiteral("/dev/zero"), {}, {"File Error"}},
        {unclosed, {QMessageBox::Abort}, {"File corrupted"}},
        {noScans, {}, {"File Error: No Scans"}},
    };
    ASSERT_TRUE(m_player->openUMRFile(before));
    // Marks the open recording. If a failed opening closed or replaced it on the way, the mark is
    // expected to be lost, which a look at the file name alone would not show.
    m_player->setModified(true);
    // Started once, before the loop over the cases: the same replay has to survive all failures
    // one after the other.
    startLoopedReplay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        m_dialogs->boxes.clear();
        // assign() replaces the queue, so no answer from the case before is left to be used here.
        m_dialogs->answers.assign(c.answers.begin(), c.answers.end());
        QSignalSpy titles(m_player.get(), &Player::sig_guiSetWindowTitle);
        {
            const HangGuard guard("opening " + c.name.toStdString(), std::chrono::seconds(60));
            EXPECT_FALSE(m_player->openUMRFile(c.name));
        }
        EXPECT_EQ(m_dialogs->titles(), c.titles);
        expectStillOpen(before, 40);
        EXPECT_TRUE(titles.isEmpty()) << "the title still names the recording open before";
        EXPECT_TRUE(m_player->isModified()) << "its labels are kept";
        expectPlayingOn();
    }

    // Paused, it stays paused on the frame shown.
    m_player->getAction("Play")->trigger();
    // Triggering Play during a replay pauses it.
    ASSERT_EQ(m_player->getStatus(), Player::StatusPaused);
    const int shown = m_player->getCurrentFrameNumber();
    EXPECT_FALSE(m_player->openUMRFile(randomBytes));
    EXPECT_EQ(m_player->getStatus(), Player::StatusPaused);
    EXPECT_EQ(m_player->getCurrentFrameNumber(), shown);

    // With nothing open there is nothing to replay.
    SetUp();
    // The new player has opened nothing yet, so signals recorded from here on come from the failed
    // opening.
    QSignalSpy controls(m_player.get(), &Player::sig_guiEnablePlayerControls);
    EXPECT_FALSE(m_player->openUMRFile(randomBytes));
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_TRUE(m_player->isInfoPageShown());
    for (const QList<QVariant>& c : controls) {
        EXPECT_FALSE(c.at(0).toBool());
    }
    for (const char* action : {"Play", "Stop", "Rewind", "Step Forward", "Step Backward", "Reverse", "Loop"}) {
        EXPECT_FALSE(m_player->getAction(action)->isEnabled()) << action;
    }
}

// A recording with garbage between two frames and cut off inside its last
// scan: repaired on Yes, it opens with every intact frame, and each of them,
// the one before the garbage too, loads.
TEST_F(PlayerOpeningTest, ARecordingDamagedInTheMiddleAndCutOffOpensWithEveryIntactFrame)
{
    const QString rec = writeShell("damaged.umr", 6);
    // File offsets of the six scans, taken while the recording is still whole; the damage below is
    // placed by them.
    const std::vector<INT64> scans = ShellRecording::scanPositions(rec.toStdString());
    ASSERT_EQ(scans.size(), 6u);
    {
        QFile f(rec);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        // The cut comes before the insertion, because inserting at scan 3 moves what follows by
        // 100 bytes and scans[5] would no longer point at the last scan. 34 bytes of that scan
        // remain: its header of 24 and 10 of its body.
        bytes.truncate(static_cast<qsizetype>(scans[5]) + 34); // into the last scan's body
        // The garbage sits right before scan 3. Five scans of 256 bytes stay intact, 1280 in all,
        // and 100 + 34 = 134 bytes are dropped, which are the figures expected in the question.
        bytes.insert(static_cast<qsizetype>(scans[3]), QByteArray(100, 'g'));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    m_dialogs->answers.push_back(QMessageBox::Yes);
    ASSERT_TRUE(m_player->openUMRFile(rec));
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    // Garbage in the middle cannot be removed by cutting the end, so this question announces a new
    // file where the other repairs speak of a change in place.
    EXPECT_TRUE(m_dialogs->boxes[0].text.contains("into a new file that replaces this one"))
        << m_dialogs->boxes[0].text.toStdString();
    EXPECT_TRUE(m_dialogs->boxes[0].text.contains("(100 bytes at 1 place were skipped)"))
        << m_dialogs->boxes[0].text.toStdString();
    EXPECT_TRUE(m_dialogs->boxes[0].text.contains(
        "The repaired file keeps 5 intact messages (1280 bytes) and drops 134 bytes."))
        << m_dialogs->boxes[0].text.toStdString();
    ASSERT_EQ(m_player->getFrameCount(), 5);
    for (unsigned k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(m_player->seekFrame(k));
        ASSERT_TRUE(m_player->isInputFileOpen());
        ASSERT_TRUE(m_player->getCurrentFrame());
        EXPECT_EQ(m_player->getCurrentFrameNumber(), static_cast<int>(k));
        const Scan* scan = m_player->getCurrentFrame()->getScan();
        ASSERT_NE(scan, nullptr);
        // The scans were numbered from 0 when written and the lost one is the last, so number and
        // frame position agree. A frame with a wrong file position would show another number or
        // none.
        EXPECT_EQ(scan->getScanNumber(), k);
    }
    EXPECT_EQ(m_dialogs->boxes.size(), 1u) << "no file error on the way";
}

// Random bytes over three whole frames in the middle of a recording with a
// stored index: the index no longer fits and is built anew; stepping and
// playing show every intact frame once, at its own time, and pass over the
// frames whose content is gone (never an empty frame at time zero).
TEST_F(PlayerOpeningTest, DamageInTheMiddleIsSaidOnceAndEveryIntactFrameShows)
{
    const int frames = 20;
    const QString rec = writeShell("middle.umr", frames);
    const std::vector<INT64> scans = ShellRecording::scanPositions(rec.toStdString());
    ASSERT_EQ(scans.size(), static_cast<std::size_t>(frames));
    {
        QFile f(rec);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(scans[8]));
        // Overwrites scans 8, 9 and 10 exactly, from the start of 8 up to the start of 11. The
        // file keeps its length, so the later records and the stored index stay where they were,
        // but three index entries now point at noise.
        f.write(noise(static_cast<qsizetype>(scans[11] - scans[8])));
    }
    std::vector<int> intact;
    for (int k = 0; k < frames; ++k) {
        if (k < 8 || k > 10) {
            intact.push_back(k);
        }
    }
    // Set up before the opening, because the notice about the damage is sent during it.
    QSignalSpy said(m_player.get(), &Player::sig_guiStatusMessage);
    ASSERT_TRUE(m_player->openUMRFile(rec));
    // Gives -1 when there is no frame or the frame has no scan, so an empty frame shows up as a
    // wrong entry in the lists compared below.
    const auto shownScan = [&] {
        const Player::FramePtr frame = m_player->getCurrentFrame();
        return frame && frame->getScan() != nullptr ? static_cast<int>(frame->getScan()->getScanNumber()) : -1;
    };
    QSignalSpy times(m_player.get(), &Player::sig_guiSetTimeIndicator);
    // Step forward through the recording, then back again.
    std::vector<int> forward{shownScan()};
    // Starts at 1 because the opening already shows the first frame: 16 steps reach the last of
    // the 17 intact frames.
    for (std::size_t i = 1; i < intact.size(); ++i) {
        m_player->getAction("Step Forward")->trigger();
        forward.push_back(shownScan());
    }
    EXPECT_EQ(forward, intact);
    // Begins with the last frame, where stepping forward ended.
    std::vector<int> backward{shownScan()};
    for (std::size_t i = 1; i < intact.size(); ++i) {
        m_player->getAction("Step Backward")->trigger();
        backward.push_back(shownScan());
    }
    EXPECT_EQ(backward, std::vector<int>(intact.rbegin(), intact.rend()));
    for (const QList<QVariant>& t : times) {
        if (t.at(0).toString() == QLatin1String("00:00:00.00")) {
            EXPECT_EQ(shownScan(), 0) << "only frame 0 is at time zero";
        }
    }
    // The frames of the index are the intact ones: the slider's ninth
    // position is the frame after the damage.
    EXPECT_EQ(m_player->getFrameCount(), static_cast<int>(intact.size()));
    // Acts as a drag of the slider: begin, move, release. Positions count the index's frames, not
    // scan numbers: 0 to 7 are scans 0 to 7, and position 8 is scan 11, both while dragging and
    // after the release.
    m_player->beginPlayerPosChange();
    m_player->updatePlayerPosChange(8);
    EXPECT_EQ(shownScan(), 11);
    m_player->endPlayerPosChange(8);
    EXPECT_EQ(shownScan(), 11);

    // Played through: each intact frame once, in order.
    m_player->getAction("Rewind")->trigger();
    std::vector<int> played{shownScan()};
    // Context object of the connection: when it is destroyed the connection ends, so the lambda
    // cannot run after the local list it fills is gone. It is declared after that list and
    // therefore destroyed before it.
    QObject watcher;
    QObject::connect(m_player.get(), &Player::sig_guiSetPlayerPos, &watcher, [&] {
        // Paused counts as well, because the replay ends in that state at the last frame.
        if (m_player->getStatus() == Player::StatusPlaying || m_player->getStatus() == Player::StatusPaused) {
            played.push_back(shownScan());
        }
    });
    m_player->setPlayerSpeed(12.0f);
    m_player->getAction("Play")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_player->getStatus() == Player::StatusPaused; }, 30000));
    // The position may be announced more than once for a frame. Only neighbouring repeats are
    // merged, so a frame that came back later or out of order would still make the lists differ.
    played.erase(std::unique(played.begin(), played.end()), played.end());
    EXPECT_EQ(played, intact);
    EXPECT_TRUE(m_player->isInputFileOpen());

    // Said once, on opening, for 20 s.
    ASSERT_EQ(said.count(), 1);
    EXPECT_EQ(said[0].at(0).toString(),
              QString("The frame index stored with the recording did not fit it; it was built anew from the "
                      "recording. The recording is damaged from byte %1 on: %2 bytes at 1 place were skipped.")
                  .arg(scans[8])
                  .arg(scans[11] - scans[8]));
    EXPECT_EQ(said[0].at(1).toInt(), 20000);
    EXPECT_TRUE(m_dialogs->boxes.empty()) << "no box stops the replay";
}

// Every kind of damage, with and without a stored index: opened (repaired
// when the repair is offered), stepped and played through, the workbench
// shows every intact scan and log message exactly once, in order, and says
// once what was passed over, with the figures a reader of every record
// finds.
TEST_F(PlayerOpeningTest, EveryKindOfDamageShowsEveryIntactRecordOnceAndSaysWhatWasSkipped)
{
    using testsupport::Damage;
    using testsupport::DamagedRecording;
    using testsupport::Depth;
    // Collects one row per case and is printed at the end for a reader; no check depends on it.
    std::ostringstream table;
    table << "| case | stored index | boxes | scans shown/expected | said |\n|---|---|---|---|---|\n";
    for (const Damage damage : testsupport::everyDamage()) {
        for (const bool storedIndex : {true, false}) {
            // Some kinds of damage concern the stored index itself and make no case without one.
            if (!storedIndex && !testsupport::appliesWithoutStoredIndex(damage)) {
                continue;
            }
            const std::string name = testsupport::damageName(damage) + (storedIndex ? ", stored index" : "");
            SCOPED_TRACE(name);
            SetUp();
            const DamagedRecording rec = testsupport::makeDamagedRecording(damage, storedIndex, 8);
            const QString file = path("damaged.umr");
            // All cases share one file name, so the recording and any index file of the case
            // before are removed; a leftover index file would be considered for the new recording.
            QFile::remove(file);
            QFile::remove(file + "x");
            rec.writeFile(file.toStdString());
            // Replaces whatever is queued. Four answers are ready so that a repair is accepted
            // even if more than one box asks.
            m_dialogs->answers.assign(4, QMessageBox::Yes);
            QSignalSpy said(m_player.get(), &Player::sig_guiStatusMessage);

            ASSERT_TRUE(m_player->openUMRFile(file));
            // What the frames shown hold: scans by number, log texts.
            std::vector<UINT16> scans;
            std::vector<std::string> texts;
            // Appends what the frame on show holds. It must run once per frame shown, since
            // calling it twice for a frame would look like a record shown twice.
            const auto collect = [&] {
                const Player::FramePtr frame = m_player->getCurrentFrame();
                ASSERT_TRUE(frame);
                if (const Scan* scan = frame->getScan()) {
                    scans.push_back(scan->getScanNumber());
                }
                for (const auto& message : *frame) {
                    if (const auto* log = dynamic_cast<const LogMsg*>(&message)) {
                        texts.push_back(log->getMsg());
                    }
                }
            };
            collect();
            int steps = 0;
            // Stepping stops when the frame number no longer changes, which is the end of the
            // recording. The bound of 100 keeps a player that moves without end from hanging the
            // test.
            while (steps++ < 100) {
                const int before = m_player->getCurrentFrameNumber();
                m_player->getAction("Step Forward")->trigger();
                if (m_player->getCurrentFrameNumber() == before) {
                    break;
                }
                collect();
            }
            // Log messages before the first scan belong to no frame (as after
            // a repair that dropped the first scan).
            std::vector<std::string> framedTexts;
            // A log message is expected only once an intact scan has come before it. For the
            // records log, damaged scan, log, scan, log, only the last log is expected.
            bool scanSeen = false;
            for (const auto& r : rec.records) {
                scanSeen = scanSeen || (r.isScan() && r.intact);
                if (!r.isScan() && r.intact && scanSeen) {
                    framedTexts.push_back(r.text);
                }
            }
            // A copy, because scans is emptied and filled again by the replay below while the
            // table still needs the count from stepping.
            const std::vector<UINT16> stepped = scans;
            EXPECT_EQ(stepped, rec.intactScanNumbers(Depth::Bodies));
            EXPECT_EQ(texts, framedTexts);

            // Played through from the start: the same frames.
            m_player->getAction("Rewind")->trigger();
            scans.clear();
            texts.clear();
            // The first frame is already on show before the handler is connected, so it is
            // collected by hand.
            collect();
            QObject watcher;
            int lastShown = m_player->getCurrentFrameNumber();
            QObject::connect(m_player.get(), &Player::sig_guiSetPlayerPos, &watcher, [&](int pos) {
                // Repeats are dropped by position before collecting. Filtering the lists
                // afterwards would not do: a frame can add several texts, and two equal texts in a
                // row could both be real.
                if (pos != lastShown && m_player->getStatus() != Player::StatusStopped) {
                    lastShown = pos;
                    collect();
                }
            });
            m_player->setPlayerSpeed(12.0f);
            m_player->getAction("Play")->trigger();
            EXPECT_TRUE(QTest::qWaitFor([&] { return m_player->getStatus() == Player::StatusPaused; }, 30000));
            EXPECT_EQ(scans, rec.intactScanNumbers(Depth::Bodies)) << "played";
            EXPECT_EQ(texts, framedTexts) << "played";
            EXPECT_TRUE(m_player->isInputFileOpen());

            QStringList notices;
            for (const QList<QVariant>& message : said) {
                // The player sends other status messages too; the notices about a recording are
                // told apart by how long they are shown.
                if (message.at(1).toInt() == Player::kRecordingNoticeMs) {
                    notices.append(message.at(0).toString());
                }
            }
            QStringList expected;
            // A stored index that names records the damage moved or took is
            // built anew (a repaired recording holds the repair's index).
            if (rec.hasTrailer && rec.storedIndexFound && !rec.storedIndexHolds) {
                expected.append("The frame index stored with the recording did not fit it; it was built anew from "
                                "the recording.");
            }
            // Worked out from the list of records the test file was made of, not from the player's
            // own reading.
            const vard::research::RecordingDamage damageFound = rec.expectedDamage(Depth::Bodies);
            if (rec.hasTrailer && damageFound.any()) {
                expected.append(Player::damageText(damageFound));
            }
            if (!rec.hasTrailer) {
                // The repair was offered, saying what it leaves out; the
                // repaired recording holds no damage.
                ASSERT_FALSE(m_dialogs->boxes.empty());
                EXPECT_EQ(m_dialogs->boxes.front().title, QStringLiteral("File corrupted"));
                if (damageFound.any()) {
                    EXPECT_TRUE(m_dialogs->boxes.front().text.contains(
                        QString::fromStdString(damageFound.describe())))
                        << m_dialogs->boxes.front().text.toStdString();
                }
            }
            if (expected.isEmpty()) {
                EXPECT_TRUE(notices.isEmpty()) << notices.join(" | ").toStdString();
            } else {
                // Both remarks arrive as one message, the one about the index first and the one
                // about the damage second, joined by a space. Two separate messages would fail
                // here.
                EXPECT_EQ(notices, QStringList{expected.join(' ')});
            }
            table << "| " << testsupport::damageName(damage) << " | " << (storedIndex ? "yes" : "no") << " | "
                  << m_dialogs->titles().join(", ").toStdString() << " | " << stepped.size() << "/"
                  << rec.intactScanNumbers(Depth::Bodies).size() << " | "
                  << (notices.isEmpty() ? std::string("-") : notices.join(" ").toStdString()) << " |\n";
        }
    }
    std::cout << table.str();
}

// A stored frame index that lies about its entries is passed over for a
// scan; the last frame ends where the index record begins, so it loads.
TEST_F(PlayerOpeningTest, TheLastFrameOfARecordingWithALyingIndexLoads)
{
    const QString rec = writeShell("lying.umr", 4);
    {
        QFile f(rec);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Counts back from the end: the end marker takes 24 bytes, and the index body is 128 bytes
        // plus 17 for each of the 4 entries, 196 in all. The body therefore starts 220 bytes
        // before the end.
        const qint64 indexBody = f.size() - 24 - (128 + 17 * 4);
        // The entry count, 8 bytes at offset 19 of the index body: 4 becomes 9.
        ASSERT_TRUE(f.seek(indexBody + 26));
        // Byte 26 is the last of the eight at offset 19 and holds the lowest digits of the count.
        // Reading it first makes the test fail here if the layout changes, instead of damaging
        // some other field.
        ASSERT_EQ(f.read(1), QByteArray(1, '\x04'));
        // The read moved the position on by one, so it is set back before writing.
        ASSERT_TRUE(f.seek(indexBody + 26));
        f.write(QByteArray(1, '\x09'));
    }
    ASSERT_TRUE(m_player->openUMRFile(rec));
    ASSERT_EQ(m_player->getFrameCount(), 4);
    ASSERT_TRUE(m_player->seekFrame(3u));
    EXPECT_TRUE(m_dialogs->boxes.empty()) << m_dialogs->titles().join(", ").toStdString();
    ASSERT_TRUE(m_player->isInputFileOpen());
    ASSERT_TRUE(m_player->getCurrentFrame());
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 3);
    ASSERT_NE(m_player->getCurrentFrame()->getScan(), nullptr);
    EXPECT_EQ(m_player->getCurrentFrame()->getScan()->getScanNumber(), 3u);
    // The last frame must stop where the index record begins; if it ran on to the end of the file,
    // it would contain the index as a message.
    EXPECT_EQ(m_player->getCurrentFrame()->count(DataTypeFrameIndex), 0u);
}

// Opens through the slot for selected files, which has to pick the point-cloud reader by the
// suffix, here in mixed case. A cloud counts as an open file with one frame, but it gets no index
// file and cannot be replayed.
TEST_F(PlayerOpeningTest, PointCloudFilesOpenAsOneFrameBySuffixInAnyCase)
{
    const QString pcd = path("cloud.PcD");
    {
        QFile f(pcd);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Lines end with a carriage return alone. The first is a comment, so two points remain.
        f.write("# header\r1000 2000 0\r3000 -1000 500\r");
    }
    m_player->sl_selectedFile(pcd);
    EXPECT_TRUE(m_dialogs->boxes.empty());
    ASSERT_TRUE(m_player->isInputFileOpen());
    EXPECT_FALSE(m_player->ensurePlayability()) << "a point cloud is shown, not replayed";
    EXPECT_EQ(m_player->getStatus(), Player::StatusStopped);
    EXPECT_EQ(m_player->getFrameCount(), 1);
    ASSERT_TRUE(m_player->getCurrentFrame());
    const Scan* scan = m_player->getCurrentFrame()->getScan();
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->getNumPoints(), 2u);
    EXPECT_EQ(m_player->getCurrentFrame()->getFrameNumber(), 0u);
    {
        // Asked for at a position its one index entry does not hold, the
        // cloud is still read from the file's start, but gets no number.
        testsupport::TraceCapture trace;
        Player::FramePtr elsewhere;
        ASSERT_TRUE(m_player->loadFrameFpos(5, 0, elsewhere));
        ASSERT_TRUE(elsewhere && elsewhere->getScan());
        EXPECT_EQ(elsewhere->getScan()->getNumPoints(), 2u);
        EXPECT_EQ(elsewhere->getFilePos(), 5);
        EXPECT_TRUE(trace.contains("No frame at 5")) << trace.text();
    }
    EXPECT_TRUE(m_player->getIndexFileName().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(pcd + "x"));
    // The slot stores the absolute path, in the settings and in the recent files, while the
    // property below gives the name as it was passed in.
    EXPECT_EQ(m_settings->value("filepath").toString(), QFileInfo(pcd).absoluteFilePath());
    EXPECT_EQ(m_player->getRecentFilesManager().getFiles(), QStringList{QFileInfo(pcd).absoluteFilePath()});
    EXPECT_EQ(m_player->property("currentFileName").toString(), pcd);
    m_player->setProperty("currentFileName", QVariant());
}

// Both calls open the file from a relative name. Only the slot for a selected file remembers it,
// and it does so as an absolute path, which stays valid when the program is later started from
// another directory.
TEST_F(PlayerOpeningTest, SelectedFileStoresTheAbsolutePathSetCurrentFileDoesNot)
{
    const QString rec = writeShell("rel.umr");
    const QString relative = QDir::current().relativeFilePath(rec);
    // Comes first, so the empty settings and the empty recent list can be checked before the slot
    // fills them.
    m_player->setCurrentFile(relative);
    EXPECT_TRUE(m_player->isInputFileOpen());
    EXPECT_FALSE(m_settings->contains("filepath"));
    EXPECT_TRUE(m_player->getRecentFilesManager().getFiles().isEmpty());
    m_player->sl_selectedFile(relative);
    EXPECT_EQ(m_settings->value("filepath").toString(), QFileInfo(rec).absoluteFilePath());
    EXPECT_EQ(m_player->getRecentFilesManager().getFiles(), QStringList{QFileInfo(rec).absoluteFilePath()});
    // The Qt property resets to Idle.
    m_player->metaObject()->property(m_player->metaObject()->indexOfProperty("currentFileName")).reset(m_player.get());
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
}

// While connected, each of the three ways to open a file must be refused with a status message and
// must leave the connection alone. The file itself is good, as the opening after the disconnect
// shows.
TEST_F(PlayerOpeningTest, NothingOpensWhileLiveAndTheWorkerStaysConnected)
{
    const QString rec = writeShell("live.umr");
    const QString pcd = path("live.pcd");
    {
        QFile f(pcd);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1 2 3\r");
    }
    m_player->toggleConnect(QStringLiteral("127.0.0.1"));
    // The fake reports the state that takes the player to Connected; m_worker has been set by the
    // factory during toggleConnect.
    m_worker->report(2);
    ASSERT_EQ(m_player->getStatus(), Player::StatusConnected);
    EXPECT_FALSE(m_player->getRecentFilesManager().getMenu()->isEnabled());
    // Set up after the connection stands, so the count of 3 covers just the three refused
    // openings.
    QSignalSpy messages(m_player.get(), &Player::sig_guiStatusMessage);
    EXPECT_FALSE(m_player->openUMRFile(rec));
    EXPECT_FALSE(m_player->openPCLFile(pcd));
    m_player->sl_selectedFile(rec);
    EXPECT_EQ(messages.count(), 3);
    EXPECT_EQ(m_player->getStatus(), Player::StatusConnected);
    EXPECT_EQ(m_worker->disconnects, 0);
    EXPECT_FALSE(m_player->isInputFileOpen());
    // The slot must refuse before it stores the path, or the settings would name a file that was
    // never opened.
    EXPECT_FALSE(m_settings->contains("filepath"));
    // The same call that connected now disconnects; the address plays no part and may be empty.
    m_player->toggleConnect(QString());
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_TRUE(m_player->getRecentFilesManager().getMenu()->isEnabled());
    EXPECT_TRUE(m_player->openUMRFile(rec));
}

// The index file name is the recording's name as spelled, plus an x, and only for names ending in
// .umr in any case. Other names give an empty string, which keeps notes.docx from being taken for
// an index file; b.umrx is itself an index file, and umr has no suffix.
TEST(FrameIndexerWidgetTest, IndexFileNamesOnlyForRecordings)
{
    EXPECT_EQ(Player::indexFileNameFor("a/b.umr"), QString("a/b.umrx"));
    EXPECT_EQ(Player::indexFileNameFor("B.UmR"), QString("B.UmRx"));
    EXPECT_TRUE(Player::indexFileNameFor("notes.doc").isEmpty());
    EXPECT_TRUE(Player::indexFileNameFor("b.umrx").isEmpty());
    EXPECT_TRUE(Player::indexFileNameFor("umr").isEmpty());
}
