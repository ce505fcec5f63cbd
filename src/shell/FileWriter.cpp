/*
 * Copies part of a recording into a new one, in two ways. FileWriter plays the input through a
 * replay and a multiplexer, whose handler messageWriter groups messages by frame, sets their times
 * and writes them through a UMRStreamOut. Progress and the end travel as signals to GUI slots,
 * which show the outcome and tear down writer, replay and multiplexer. m_ended lets one party
 * decide how a copy ends, while m_copying and m_stopHandled keep the GUI from handling that end
 * twice. RecordingRangeCopy::copy works without the replay: it moves raw bytes, rewrites the
 * header at the start position and appends an end marker.
 */
#include "shell/FileWriter.hpp"

#include "common/UserDialogs.hpp"
#include "ui_filewriter.h"

#include "research/data/Scan.hpp"
#include "research/runtime/Trace.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UMRStreamIn.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

using namespace vard::research;

namespace {

const char* const kModuleVersion = "1.0.0";

const time_duration kWriterScanPeriod = boost::posix_time::milliseconds(80);
const time_duration kWriterMessageStep = boost::posix_time::milliseconds(1);

ptime writerEpoch()
{
    return ptime(boost::gregorian::date(1970, 1, 1));
}

// Same device and inode: the same file, also through a hard link.
bool writerIsSameFile(const std::string& a, const std::string& b)
{
    // A path that does not exist yet, the usual case for an output, makes equivalent report an
    // error. That counts as a different file, so a new name passes the check.
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

} // namespace

// ---------------------------------------------------------------- FileWriter

FileWriter::FileWriter(QWidget* parent, Qt::WindowFlags flags, bool closeWhenDone)
    : QWidget(parent, flags),
      m_form(std::make_unique<Ui_FileWriter>()),
      m_multiplexer(std::make_unique<Multiplexer>()),
      m_messageTime(writerEpoch()),
      m_scanClock(writerEpoch()),
      m_prevScanTime(boost::posix_time::not_a_date_time),
      m_closeWhenDone(closeWhenDone)
{
    // The replay keeps a plain pointer to the multiplexer, so the multiplexer has to outlive it.
    // Both are created here and nowhere else, and the end of a copy drops them, so one FileWriter
    // object serves one copy.
    m_replay = std::make_unique<Replay2>(
        m_multiplexer.get(), [this] { onStop(); }, [this](bool late) { onChangeLatencyState(late); });
    m_form->setupUi(this);
    m_form->abortButton->setEnabled(false);
    m_form->closeButton->setEnabled(true);
    m_form->progressBar->setRange(0, 1000);
    m_form->progressBar->setValue(24);
    // The stop notice and the progress can be emitted on the replay's thread. Qt's automatic
    // connection then queues them to the widget's thread, so the slots may touch the form and show
    // dialogs.
    connect(this, &FileWriter::sig_stopNotice, this, &FileWriter::sl_stopped);
    connect(this, &FileWriter::sig_filepos, this, &FileWriter::sl_filepos);
    connect(m_form->abortButton, &QPushButton::clicked, this, &FileWriter::sl_abortClicked);
    connect(m_form->closeButton, &QPushButton::clicked, this, &QWidget::close);
}

FileWriter::~FileWriter()
{
    // No delivery may run while the writer goes.
    dropReplay();
    // The multiplexer's handler writes through m_writer, and m_writer writes into m_stream, so the
    // user goes before what it uses.
    m_multiplexer.reset();
    m_writer.reset();
    m_stream.reset();
}

int FileWriter::progressPermille(INT64 pos, INT64 start, INT64 end)
{
    // An empty or reversed range gives 0, which also keeps the division below from a zero divisor.
    if (end <= start) {
        return 0;
    }
    // Positions outside the range count as its nearer end, so the result stays within 0 to 1000.
    // For start 100, end 300 and position 150, 50 of 200 bytes are done, which gives 250.
    const INT64 done = std::clamp<INT64>(pos - start, 0, end - start);
    // In floating point: (end - start) x 1000 may not fit 64 bits.
    return static_cast<int>(static_cast<double>(done) * 1000.0 / static_cast<double>(end - start));
}

// Checks the paths, opens the output and starts the replay. The range covers messages from start
// up to but not including end, and end 0 means up to the end of the input. True says only that the
// copy has begun: its outcome comes later through sig_stopped or sig_aborted. Once the input is
// open, each refusal closes it again before returning false.
bool FileWriter::startCutFile(const QString& input, const QString& output, INT64 start, INT64 end, bool smooth)
{
    m_inputName = input;
    m_outputName = output;
    m_startPos = start;
    m_endPos = end;
    m_smooth = smooth;
    m_scanCount = 0;
    m_messageTime = writerEpoch();
    m_scanClock = writerEpoch();
    m_prevScanTime = ptime(boost::posix_time::not_a_date_time);
    m_frameHasScan = false;
    m_frame = -1;
    // The copy's frame numbers count from this frame. It is computed from the index here, so
    // setFrameIndex has to be called before the copy starts. Without an index the scans are
    // counted from 0 as they arrive.
    m_firstFrame = m_hasFrames ? std::max(frameOf(start, false), 0) : 0;
    m_lastFilePos = start;
    m_lastOffset = time_duration(0, 0, 0);
    m_passedOver = RecordingDamage();
    m_stopHandled = false;
    m_ended = false;
    // No real permille is -1, so the first message that gets as far as the progress step reports
    // its value even when that is 0.
    m_lastPermille = -1;
    m_inputSize = QFileInfo(input).size();
    if (!m_replay || !m_replay->openFile(input.toLocal8Bit().toStdString())) {
        UserDialogs::get().critical(this, tr("Read Error"),
                                    tr("Could not read the file \"%1\". Nothing was saved.").arg(input));
        return false;
    }

    const QFileInfo outInfo(output);
    const std::string outName = output.toLocal8Bit().toStdString();
    // This has to come before the output is opened, because opening with trunc would empty the
    // input while the replay reads it.
    if (writerIsSameFile(input.toLocal8Bit().toStdString(), outName)) {
        UserDialogs::get().critical(this, tr("Cannot Write to Input File"),
                                    tr("The output filename \"%1\" is the input file which is currently opened "
                                       "for reading. Writing into the same file is not possible. Please try again "
                                       "with a new filename.")
                                        .arg(output));
        m_replay->closeFile();
        return false;
    }
    if (outInfo.isDir()) {
        UserDialogs::get().critical(this, tr("Cannot Write to Directory"),
                                    tr("The filename \"%1\" is a directory. The file cannot be written to a "
                                       "directory of the same name. Please try again but with a new filename.")
                                        .arg(output));
        m_replay->closeFile();
        return false;
    }
    const QString folder = outInfo.absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        UserDialogs::get().critical(this, tr("No Write Permission"),
                                    tr("You do not have file system permissions to write the chosen file into the "
                                       "directory \"%1\". Please try again with a different file location.")
                                        .arg(folder));
        m_replay->closeFile();
        return false;
    }
    // An existing output file loses its contents here, so the checks that can refuse the name
    // stand before this line.
    m_stream = std::make_unique<std::ofstream>(outName, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!m_stream->is_open() || !*m_stream) {
        m_stream.reset();
        UserDialogs::get().critical(this, tr("Write Error"), tr("Could not write to the file \"%1\".").arg(output));
        m_replay->closeFile();
        return false;
    }

    m_writer = std::make_unique<UMRStreamOut>(*m_stream);
    // The handler uses m_writer, so it is registered after the writer exists and before play
    // starts the deliveries.
    m_registration = m_multiplexer->registerMessageHandler(
        [this](SerializablePtr message, UINT8 deviceId, INT64 filePos, const time_duration& offset) {
            return messageWriter(std::move(message), deviceId, filePos, offset);
        },
        DataTypeFilter::allTypes(), "FileWriter");

    m_form->progressBar->setRange(0, 1000);
    m_form->progressBar->setValue(0);
    m_form->abortButton->setEnabled(true);
    m_form->closeButton->setEnabled(false);
    m_copying = true;

    m_replay->setUseTiming(false);
    m_replay->seek(start);
    m_replay->play();
    show();
    return true;
}

void FileWriter::setFrameIndex(const FrameIndex& frames)
{
    m_frames = frames;
    m_hasFrames = true;
}

int FileWriter::frameOf(INT64 filePos, bool isScan) const
{
    // With an index the position alone decides the frame, so several scans can share one.
    if (m_hasFrames) {
        // The last frame that begins at or before the position.
        return m_frames.getFrameIndex(filePos + 1, true);
    }
    // Without an index each scan begins a frame, and m_scanCount does not yet include the message
    // being asked about. Messages before the first scan get -1, the first scan gets 0, what
    // follows it gets 1 - 1 = 0, and the second scan gets 1.
    return isScan ? m_scanCount : m_scanCount - 1;
}

int FileWriter::getCopyFrameCount() const
{
    // Without an index the total is not known ahead, so this returns the number of frames seen so
    // far and grows during the copy.
    if (!m_hasFrames) {
        return m_frame < 0 ? 0 : m_frame - m_firstFrame + 1;
    }
    // The end position is exclusive, so the last frame is the one holding the byte before it. With
    // frames beginning at 0, 100 and 200, a range from 100 to 200 gives frameOf(199) + 1 = 2, less
    // first frame 1, which is one frame.
    const int end = m_endPos != 0 ? frameOf(m_endPos - 1, false) + 1 : static_cast<int>(m_frames.size());
    return std::max(end - m_firstFrame, 0);
}

// Hands the current frame to scanFinished with the time, number and device of its first scan, but
// with the file position and offset of the message that ended it. Frames without a scan, and
// messages ahead of the first frame, are passed over with true.
bool FileWriter::completeFrame(INT64 filePos, const time_duration& offset)
{
    if (m_frame < 0 || !m_frameHasScan) {
        return true;
    }
    // Cleared before the call, so a frame is reported once even though a frame change, the end
    // position and the end of the input can each ask for it.
    m_frameHasScan = false;
    return scanFinished(getCopyFrame(), m_frameDeviceId, filePos, offset, m_prevScanTime, m_prevScanNumber);
}

// Handles one message from the replay. False is returned only when scanFinished refuses a frame; a
// write error or the reached end returns true, since endCopy has by then stopped the replay and
// sent the notice.
bool FileWriter::messageWriter(SerializablePtr message, UINT8 deviceId, INT64 filePos, const time_duration& offset)
{
    if (m_ended) {
        return true;
    }
    const DataType type = message->getDataType();
    const bool isScan = Scan::isCompatibleDataType(type);
    // The first message of a later frame completes the frame before it.
    const int frame = frameOf(filePos, isScan);
    // The old frame is completed before the new message is written, so anything written for that
    // frame stands ahead of the next one in the copy. Completing it can itself end the copy
    // through a write error, hence the second look at m_ended.
    if (frame != m_frame) {
        if (!completeFrame(filePos, offset)) {
            return false;
        }
        if (m_ended) {
            return true;
        }
        m_frame = frame;
    }
    // Counted after frameOf has been asked, because a scan's own frame number is the count of the
    // scans before it.
    if (isScan) {
        ++m_scanCount;
    }
    // Kept for onStop, which has no message of its own when it completes the last frame.
    m_lastFilePos = filePos;
    m_lastOffset = offset;
    // The message at the end position is not written: with end 500 a message at 480 is copied and
    // one at 500 ends the copy. If that message also began a new frame, the frame before it is
    // already completed and the call below does nothing.
    if (m_endPos != 0 && filePos >= m_endPos) {
        // A frame that the end position cuts keeps its labels.
        if (!completeFrame(filePos, offset)) {
            return false;
        }
        endCopy(StopFinished);
        return true;
    }
    if (isScan && !m_frameHasScan) {
        // The frame's first scan is the one its labels are written on.
        if (const auto* scan = dynamic_cast<const Scan*>(message.get())) {
            m_prevScanTime = scan->getMidTimestamp();
            m_prevScanNumber = scan->getScanNumber();
            m_frameDeviceId = deviceId;
            m_frameHasScan = true;
        }
    }
    // The input's frame index points into the input: the copy gets its own
    // when it is closed.
    const bool ignore = type == DataTypeFrameIndex || checkIgnoreMessageType(message);
    // Smooth copies get an even clock in place of the recorded times. The first scan is stamped 80
    // ms after the epoch, two messages behind it 81 and 82 ms, and the next scan 160 ms. Ignored
    // messages do not advance the clock.
    if (m_smooth) {
        if (!ignore) {
            if (isScan) {
                m_scanClock += kWriterScanPeriod;
                m_messageTime = m_scanClock;
            } else {
                m_messageTime += kWriterMessageStep;
            }
        }
    } else {
        // The recorded spacing is kept but counted from the epoch: an offset of 2.5 s becomes
        // 1970-01-01 00:00:02.5.
        m_messageTime = writerEpoch() + offset;
    }
    if (!ignore && !writeToCopy(*message, deviceId, m_messageTime)) {
        return true;
    }
    // A copy to the end of the input (end position 0) measures against the
    // input's size.
    const int permille = progressPermille(filePos, m_startPos, m_endPos != 0 ? m_endPos : m_inputSize);
    // Many messages fall on the same permille, so a signal goes out only when the value changes
    // and the GUI's event queue is not flooded.
    if (permille != m_lastPermille) {
        m_lastPermille = permille;
        emit sig_filepos(permille);
    }
    return true;
}

// False means that the copy has ended with a write error. A message the writer turns down without
// entering its failed state is left out, and the copy goes on.
bool FileWriter::writeToCopy(const Serializable& message, UINT8 deviceId, const ptime& time)
{
    if (m_writer->write(message, deviceId, time) || !m_writer->hasFailed()) {
        return true;
    }
    endCopy(StopWriteError);
    return false;
}

void FileWriter::endCopy(int reason)
{
    // The first caller sets the flag and goes on; later ones return, so a second reason cannot
    // replace the first or send another notice.
    if (m_ended.exchange(true)) {
        return;
    }
    // Stored now because sl_stopped drops the replay before it tells the user about the damage.
    m_passedOver = m_replay->getDamage();
    m_replay->stop();
    emit sig_stopNotice(reason);
}

// Called by completeFrame once per frame that has a scan. This implementation adds nothing to the
// copy and lets it continue.
bool FileWriter::scanFinished(int, UINT8, INT64, const time_duration&, const ptime&, UINT32)
{
    return true;
}

bool FileWriter::checkIgnoreMessageType(SerializablePtr)
{
    return false;
}

QString FileWriter::missingFromCopy() const
{
    return QString();
}

void FileWriter::onStop()
{
    // The end of the input (or a failed read) before the end position. The
    // last frame has no later one to complete it.
    if (m_ended) {
        return;
    }
    const bool readError = m_replay->hasStoppedOnReadError();
    // The frame is completed while m_ended is still false, so a write error in it can claim the
    // end with its own reason. The exchange then finds the flag set and no second notice goes out.
    if (!completeFrame(m_lastFilePos, m_lastOffset) || m_ended.exchange(true)) {
        return;
    }
    m_passedOver = m_replay->getDamage();
    // Running out of input is a success only for a copy without an end position. With one, the
    // input ended before the range did, so it is reported as a read error.
    emit sig_stopNotice(!readError && m_endPos == 0 ? StopFinished : StopReadError);
}

void FileWriter::onChangeLatencyState(bool)
{
}

void FileWriter::sl_filepos(int permille)
{
    m_form->progressBar->setValue(permille);
}

// Ends the writing side and may be called when it is already gone. With closeRecording true the
// writer completes the recording, stamped with the last message time; an aborted copy passes false
// because its file is removed.
void FileWriter::dropWriter(bool closeRecording)
{
    if (!m_writer) {
        return;
    }
    // Waits until a running delivery has returned; nothing writes after it.
    m_multiplexer->unregisterMessageHandler(m_registration);
    // A writer that has already failed was reported as a write error, so the dialog is kept for a
    // failure that first shows on closing.
    if (closeRecording && !m_writer->close(m_messageTime) && !m_writer->hasFailed()) {
        UserDialogs::get().critical(this, tr("File Error"), tr("Could not close file."));
    }
    m_writer.reset();
    if (m_stream) {
        m_stream->close();
        if (m_stream->fail()) {
            VARD_TRACE(TLDebug) << "IO error on close()" << std::endl;
        }
        m_stream.reset();
    }
}

void FileWriter::dropReplay()
{
    if (m_replay) {
        if (m_replay->isReplayThreadRunning()) {
            m_replay->stop();
        }
        // The replay's thread may just be reaching the input's end, where
        // onStop asks the replay how it ended: closing the file ends and
        // joins that thread while the replay is still there (a reset alone
        // clears the pointer before the thread is joined).
        if (m_replay->isFileOpen()) {
            m_replay->closeFile();
        }
        m_replay.reset();
    }
}

void FileWriter::sl_stopped(int reason)
{
    // Returns for a notice that was still queued when the user aborted, and for a second notice.
    if (m_stopHandled || !m_copying) {
        return;
    }
    m_stopHandled = true;
    m_copying = false;
    m_form->abortButton->setEnabled(false);
    m_form->closeButton->setEnabled(true);
    if (reason == StopFinished) {
        m_form->progressBar->setValue(1000);
    }
    if (reason == StopReadError) {
        UserDialogs::get().critical(this, tr("Read Error"), tr("Could not read file, saving what we received so far."));
    } else if (reason == StopWriteError) {
        UserDialogs::get().critical(this, tr("Write Error"),
                                    tr("Could not write to the file \"%1\".").arg(m_outputName));
    }
    // The writer goes first: its handler is unregistered and the recording closed before the
    // replay and then the multiplexer are dropped. After a read or write error the file stays,
    // holding what was written until then.
    dropWriter(true);
    dropReplay();
    m_multiplexer.reset();
    // Said once the copy is closed, so the user knows what it holds.
    const QString missing = missingFromCopy();
    if (m_passedOver.any()) {
        const QString damage = tr("The recording is damaged from byte %1 on: %2. The copy holds every record "
                                  "that could be read.")
                                   .arg(m_passedOver.firstPlace)
                                   .arg(QString::fromStdString(m_passedOver.describe()));
        UserDialogs::get().warning(this, tr("Damaged Recording"),
                                   missing.isEmpty() ? damage : damage + QLatin1Char(' ') + missing);
    } else if (!missing.isEmpty()) {
        UserDialogs::get().warning(this, tr("Labels Not Saved"), missing);
    }
    // Success needs a regular end and no missing labels. Damage that was passed over is shown to
    // the user but does not turn the result into false.
    emit sig_stopped(reason == StopFinished && missing.isEmpty());
    if (m_closeWhenDone) {
        close();
    }
}

void FileWriter::sl_abortClicked()
{
    if (!m_copying) {
        return;
    }
    // The flags are set before the replay is stopped and the dialog appears. A stop notice already
    // on its way then finds them in sl_stopped and returns, and onStop returns at once because of
    // m_ended.
    m_stopHandled = true;
    m_copying = false;
    // Nothing more goes into the copy, neither from the replay's end.
    m_ended = true;
    emit sig_aborted();
    m_form->abortButton->setEnabled(false);
    m_form->closeButton->setEnabled(true);
    if (m_replay) {
        m_replay->stop();
    }
    UserDialogs::get().critical(this, tr("File Saving Aborted"), tr("User aborted."));
    if (m_writer) {
        // The copy is not completed: the file goes.
        m_multiplexer->unregisterMessageHandler(m_registration);
        // The replay's thread has ended before the writer and its stream are dropped, and the file
        // is removed after the stream is closed.
        dropReplay();
        dropWriter(false);
        QFile::remove(m_outputName);
    }
    dropReplay();
    m_multiplexer.reset();
    if (m_closeWhenDone) {
        close();
    }
}

// ---------------------------------------------------------------- direct copy

namespace {

// The target being written: a temporary file beside it that is renamed at
// the end, or the target itself when it is no regular file (a device).
class RangeCopyTarget
{
public:
    explicit RangeCopyTarget(const std::string& target) : m_target(target)
    {
        std::error_code ec;
        const auto status = std::filesystem::status(target, ec);
        // A target that does not exist yet, or is a regular file, takes the temporary file route.
        // Other existing targets are opened directly, since a rename would put a regular file in
        // the place of the device.
        m_inPlace = !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
        if (m_inPlace) {
            m_out.open(target, std::ios::binary | std::ios::out | std::ios::trunc);
            return;
        }
        const std::filesystem::path path(target);
        const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        // The temporary file lies in the target's own folder, so the later rename stays within one
        // file system. mkstemp needs the six X at the end and overwrites them in the buffer, which
        // is why the pattern is copied into a writable, null-terminated vector.
        std::string pattern = (folder / ("." + path.filename().string() + ".part-XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        // m_out stays closed, so isOpen returns false and the caller reports the failure.
        if (fd < 0) {
            return;
        }
        m_temp = name.data();
        // A new recording gets the usual permissions, not mkstemp's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        ::close(fd);
        m_out.open(m_temp, std::ios::binary | std::ios::out | std::ios::trunc);
    }
    // Each early return of the copy ends here: the temporary file is removed and an existing
    // regular target keeps its old contents. After a successful commit m_temp is empty and nothing
    // is removed.
    ~RangeCopyTarget() { discard(); }
    RangeCopyTarget(const RangeCopyTarget&) = delete;
    RangeCopyTarget& operator=(const RangeCopyTarget&) = delete;

    std::ofstream& out() { return m_out; }
    bool isOpen() const { return m_out.is_open() && m_out.good(); }

    // Closes and gives the file the target's name; false when the data did
    // not reach the file or the rename failed (the file is then removed).
    bool commit(bool checkStream)
    {
        m_out.flush();
        // The state is taken after the flush, and the stream is asked again after close, because
        // the last buffered bytes can fail at either step. With checkStream false both results are
        // ignored.
        const bool written = !checkStream || m_out.good();
        m_out.close();
        if ((checkStream && m_out.fail()) || !written) {
            discard();
            return false;
        }
        if (m_inPlace) {
            return true;
        }
        std::error_code ec;
        std::filesystem::rename(m_temp, m_target, ec);
        if (ec) {
            discard();
            return false;
        }
        // The file now bears the target's name; clearing this keeps the destructor from trying to
        // remove it.
        m_temp.clear();
        return true;
    }
    // Removes the temporary file; a device written in place stays.
    void discard()
    {
        if (m_out.is_open()) {
            m_out.close();
        }
        if (!m_temp.empty()) {
            std::error_code ec;
            std::filesystem::remove(m_temp, ec);
            m_temp.clear();
        }
    }

private:
    std::string m_target;
    std::string m_temp;
    bool m_inPlace = false;
    std::ofstream m_out;
};

} // namespace

// Copies the bytes from start to end without interpreting the messages between. Both positions
// have to be message boundaries: a header is read at start, and the end marker is built from the
// message before end. The progress callback may be empty; when it returns true, the copy is
// cancelled.
RecordingRangeCopy::Result RecordingRangeCopy::copy(const std::string& source, const std::string& target,
                                                    INT64 start, INT64 end, const Progress& progress)
{
    if (writerIsSameFile(source, target)) {
        return SameFile;
    }
    std::ifstream in(source, std::ios::binary | std::ios::in);
    if (!in) {
        VARD_TRACE(TLError) << "Cannot open " << source << " for reading" << std::endl;
        return ReadFailed;
    }
    RangeCopyTarget output(target);
    if (!output.isOpen()) {
        VARD_TRACE(TLError) << "Cannot open " << target << " for writing" << std::endl;
        return WriteFailed;
    }
    std::ostream& out = output.out();
    std::vector<char> buffer(static_cast<std::size_t>(kChunkSize));

    // The configuration values at the head of the recording go first, as
    // they are, so the copy can be opened with them.
    UmboDataHeader header;
    header.read(in, false);
    if (!in) {
        VARD_TRACE(TLError) << "Cannot read the first message header of " << source << std::endl;
        return ReadFailed;
    }
    UINT32 prev = 0;
    if (header.getDataType() == DataTypeConfigUmbo) {
        // tellg stands behind the header, so this is header plus content. If the header ended at
        // byte 24 and the size were 1000, the first 1024 bytes would be copied. The whole message
        // has to fit the one chunk buffer.
        const INT64 length = static_cast<INT64>(in.tellg()) + header.getSizeOfThisMsg();
        in.seekg(0);
        if (length > kChunkSize) {
            VARD_TRACE(TLError) << "The first message of " << source << " is too long" << std::endl;
            return ReadFailed;
        }
        in.read(buffer.data(), static_cast<std::streamsize>(length));
        if (in.gcount() != static_cast<std::streamsize>(length)) {
            VARD_TRACE(TLError) << "Short read of the first message of " << source << std::endl;
            return ReadFailed;
        }
        out.write(buffer.data(), static_cast<std::streamsize>(length));
        // Stays 0 when the recording does not begin with configuration values, since no message
        // then precedes the first one in the copy.
        prev = header.getSizeOfThisMsg();
    }

    in.clear();
    seekg64(in, start);
    UmboDataHeader atStart;
    atStart.read(in, false);
    if (!in) {
        VARD_TRACE(TLError) << "Cannot read the message header at " << start << " of " << source << std::endl;
        return ReadFailed;
    }
    // A header also holds the size of the message before it. The first message of the range has a
    // new predecessor in the copy, so its header is written anew with prev and its other values
    // unchanged. Later messages keep their predecessors and can be copied as raw bytes.
    UmboDataHeader(prev, atStart.getSizeOfThisMsg(), atStart.getDeviceID(), atStart.getDataType(),
                   atStart.getTimestamp(), UmboDataHeader::MagicWordCurrent)
        .write(out);
    if (!out) {
        return WriteFailed;
    }
    // The header at start is already written, so the raw copy continues with that message's
    // content.
    INT64 pos = static_cast<INT64>(in.tellg());
    while (pos < end) {
        const INT64 n = std::min(kChunkSize, end - pos);
        in.read(buffer.data(), static_cast<std::streamsize>(n));
        if (in.gcount() != static_cast<std::streamsize>(n)) {
            VARD_TRACE(TLError) << "Short read at position " << pos << " of " << source << ": " << in.gcount()
                                << " of " << n << " bytes; the copy is not written" << std::endl;
            return ReadFailed;
        }
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        // Flushed chunk by chunk, so a full disk shows up at the chunk that caused it and not at
        // the end.
        out.flush();
        if (!out) {
            VARD_TRACE(TLError) << "Write error in " << target << " after position " << pos << std::endl;
            return WriteFailed;
        }
        pos += n;
        // A cancel request that arrives with the last chunk is ignored, because all the bytes are
        // copied by then and only the end marker is left.
        if (progress && progress(FileWriter::progressPermille(pos, start, end)) && pos < end) {
            out.clear();
            output.commit(false);
            return Cancelled;
        }
    }

    // The end marker follows the last message copied.
    UINT32 lastSize = 0;
    ptime lastTime;
    try {
        // A second reader steps back from end to the last message of the range. Its size becomes
        // the previous size in the end marker, and its time becomes the marker's time.
        UMRFileIn reader(source, false);
        std::lock_guard<std::recursive_mutex> lock(reader.getMutex());
        reader.setPos(end);
        const UmboDataHeader* last = reader.skipMsg(false);
        if (last == nullptr) {
            VARD_TRACE(TLError) << "No message before position " << end << " of " << source << std::endl;
            return ReadFailed;
        }
        lastSize = last->getSizeOfThisMsg();
        lastTime = last->getTimestamp();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Cannot read the last message of the range of " << source << ": " << e.what()
                            << std::endl;
        return ReadFailed;
    }
    UmboDataHeader(lastSize, 0, 0, DataTypeUMRTrailer, lastTime, UmboDataHeader::MagicWordCurrent).write(out);
    if (!out) {
        VARD_TRACE(TLError) << "Error during writing the final trailer of the UMR stream." << std::endl;
        return WriteFailed;
    }
    // Until this succeeds a regular target has not been touched; the rename puts the complete copy
    // in its place in one step.
    if (!output.commit(true)) {
        VARD_TRACE(TLError) << "Error during writing the final trailer of the UMR stream." << std::endl;
        return WriteFailed;
    }
    return Copied;
}
