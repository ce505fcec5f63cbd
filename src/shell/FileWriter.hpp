// Copies a byte range of a recording into a new recording while a small
// window shows the progress: an untimed Replay2 of the input feeds a
// Multiplexer on which messageWriter is the only handler. messageWriter runs
// on the replay thread; the window and its slots on the GUI thread, reached
// through queued signals. The copy keeps the recorded time offsets or gets an
// even synthetic timing (scans 80 ms apart, other messages 1 ms apart).
//
// The input is read as the workbench replays it: damage is passed over and
// the user is told, when the copy ends, what was passed over. Frames are
// numbered as the workbench shows them, by its frame index, so a damaged or
// repeated record shifts no frame.
//
// Also here: copyRecordingRange, the direct byte copy of a range, which
// decodes nothing but the first header and builds only that one and the end
// marker.
#pragma once

#include "shell/Multiplexer.hpp"
#include "shell/Replay2.hpp"

#include "research/recording/FrameIndex.hpp"
#include "research/recording/RecordingDamage.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/recording/UMRStreamOut.hpp"

#include <QString>
#include <QWidget>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

class Ui_FileWriter;

class FileWriter : public QWidget
{
    Q_OBJECT

public:
    using SerializablePtr = Multiplexer::SerializablePtr;

    // Why a copy ended, carried by the stop notice.
    enum StopReason { StopFinished = 0, StopReadError = 1, StopWriteError = 2 };

    FileWriter(QWidget* parent, Qt::WindowFlags flags, bool closeWhenDone);
    ~FileWriter() override;

    // Starts copying input[start, end) (end 0: to the end of the input) into
    // output. False, with a message box for a refused output, when the copy
    // cannot start; then no end signal follows.
    bool startCutFile(const QString& input, const QString& output, vard::research::INT64 start,
                      vard::research::INT64 end, bool smooth);
    // The input's frames as the workbench shows them (its frame index), set
    // before startCutFile. Without them every scan opens the next frame.
    void setFrameIndex(const vard::research::FrameIndex& frames);
    bool hasFrameIndex() const { return m_hasFrames; }

    bool isCopying() const { return m_copying; }
    Ui_FileWriter& getForm() { return *m_form; }

    // Progress as permille of the range [start, end), 0 ... 1000, right for
    // positions beyond 2 GiB; an empty range gives 0.
    static int progressPermille(vard::research::INT64 pos, vard::research::INT64 start, vard::research::INT64 end);

signals:
    void sig_stopped(bool finished);
    void sig_filepos(int permille);
    void sig_aborted();
    // From the replay thread to the GUI thread: the copy ended, for `reason`.
    void sig_stopNotice(int reason);

public slots:
    // Handles the first stop notice of a copy; later ones are ignored.
    void sl_stopped(int reason);
    void sl_filepos(int permille);
    void sl_abortClicked();

protected:
    // The multiplexer handler (replay thread).
    virtual bool messageWriter(SerializablePtr message, vard::research::UINT8 deviceId, vard::research::INT64 filePos,
                               const vard::research::time_duration& offset);
    // A scan's frame is complete (replay thread).
    virtual bool scanFinished(int scanIndex, vard::research::UINT8 deviceId, vard::research::INT64 filePos,
                              const vard::research::time_duration& offset, const vard::research::ptime& scanTime,
                              vard::research::UINT32 scanNumber);
    // True: the message is not copied.
    virtual bool checkIgnoreMessageType(SerializablePtr message);
    // What the copy lacks of what it was asked to hold, in words; empty when
    // nothing (GUI thread, once the copy has ended). A copy that lacks
    // something does not count as finished.
    virtual QString missingFromCopy() const;

    // Writes one message of the copy (replay thread); on a write failure the
    // replay is stopped, the copy ends with StopWriteError and the result is
    // false. A message that cannot be encoded is left out (true).
    bool writeToCopy(const vard::research::Serializable& message, vard::research::UINT8 deviceId,
                     const vard::research::ptime& time);
    const vard::research::ptime& getMessageTime() const { return m_messageTime; }
    // The copy's number of the frame being copied (0: the frame at the start
    // position), -1 before the first frame.
    int getCopyFrame() const { return m_frame < 0 ? -1 : m_frame - m_firstFrame; }
    // The copy's frames: with a frame index those from the start position's
    // frame to the last one that begins before the end position (to the last
    // frame with end position 0), else those begun so far.
    int getCopyFrameCount() const;

private:
    void onStop();
    void onChangeLatencyState(bool late);
    // The frame (of the index, else counted from the start by scans) that
    // the message at the position belongs to; -1 before the first one.
    int frameOf(vard::research::INT64 filePos, bool isScan) const;
    // The frame being copied is complete: scanFinished, once, when a scan
    // of it was copied.
    bool completeFrame(vard::research::INT64 filePos, const vard::research::time_duration& offset);
    void finishCopy(int reason);
    // Unregisters the writer and drops it and its stream; the stream's
    // failure on closing is traced.
    void dropWriter(bool closeRecording);
    void dropReplay();
    void endCopy(int reason);

    std::unique_ptr<Ui_FileWriter> m_form;
    std::unique_ptr<Multiplexer> m_multiplexer;
    std::unique_ptr<Replay2> m_replay;
    std::unique_ptr<vard::research::UMRStreamOut> m_writer;
    Multiplexer::Handle m_registration;
    std::unique_ptr<std::ofstream> m_stream;
    QString m_inputName;
    QString m_outputName;
    vard::research::INT64 m_startPos = 0;
    vard::research::INT64 m_endPos = 0;
    vard::research::INT64 m_inputSize = 0;
    vard::research::ptime m_messageTime;
    vard::research::ptime m_scanClock;
    // The scan of the frame being copied: its mid time, number and device.
    vard::research::ptime m_prevScanTime;
    vard::research::UINT32 m_prevScanNumber = 0;
    vard::research::UINT8 m_frameDeviceId = 0;
    bool m_frameHasScan = false;
    vard::research::FrameIndex m_frames;
    bool m_hasFrames = false;
    // The frame being copied (of the index, or counted), and the start's.
    int m_frame = -1;
    int m_firstFrame = 0;
    // Where and when the last message delivered lay in the input.
    vard::research::INT64 m_lastFilePos = 0;
    vard::research::time_duration m_lastOffset;
    // What the replay passed over before the copy ended.
    vard::research::RecordingDamage m_passedOver;
    bool m_closeWhenDone;
    bool m_smooth = false;
    int m_scanCount = 0;

    bool m_copying = false;
    bool m_stopHandled = false;
    // Set on the replay thread once the copy has ended there.
    std::atomic<bool> m_ended{false};
    int m_lastPermille = -1;
};

// The direct byte copy of the recording range [start, end) into target.
struct RecordingRangeCopy {
    enum Result { Copied, Cancelled, SameFile, ReadFailed, WriteFailed };

    // Called after each chunk with the permille done; true cancels.
    using Progress = std::function<bool(int permille)>;

    // Refuses a target that is the source (same device and inode, so hard
    // links too). A regular or new target is written as a temporary file in
    // its folder and renamed at the end; any other target (a device) is
    // written in place. A failure leaves no file under the target's name; a
    // cancelled copy stays there without its end marker. Every chunk must be
    // read in full.
    static Result copy(const std::string& source, const std::string& target, vard::research::INT64 start,
                       vard::research::INT64 end, const Progress& progress);

    // 10 MiB.
    static constexpr vard::research::INT64 kChunkSize = 0xA00000;
};
