// Replays a recording on a thread of its own into a Multiplexer: every
// message, as a fresh object, with its device identifier, its byte position
// and its time offset from the recording's first message. Forward, it reads
// as the workbench's replay does: damaged records and bytes that belong to no
// record are passed over and counted (getDamage), a record repeated right
// after itself is delivered once, and the records after the damage follow. A
// message of a type without a class of its own is delivered as its raw body
// under its type (an UmrBlobMessage), so a copy keeps it.
// Untimed, messages
// follow each other as fast as the file and the handlers allow; timed, they
// keep the recorded spacing, scaled by the speed (a negative speed replays
// backwards). The thread starts with the first play(), ends by itself after
// 10 s without a request while not playing, and is stopped and joined by
// closeFile() and the destructor.
//
// Lock order: the replay's mutex before the reader's, never the other way;
// neither is held while a message is delivered or a callback runs.
#pragma once

#include "shell/Multiplexer.hpp"

#include "research/runtime/EventMonitor.hpp"
#include "research/messages/Serializable.hpp"
#include "research/recording/RecordingDamage.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/recording/UMRFileIn.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class Replay2
{
public:
    using StopCallback = std::function<void()>;
    using LatenessCallback = std::function<void(bool late)>;

    enum State { StateStopped = 0, StatePlaying = 1, StatePaused = 2 };

    // Event bits of the replay's monitor.
    static constexpr vard::research::EventMonitor::Mask kEventThreadStarted = 1;
    static constexpr vard::research::EventMonitor::Mask kEventStopThread = 2;
    static constexpr vard::research::EventMonitor::Mask kEventSpeedChanged = 4;
    static constexpr vard::research::EventMonitor::Mask kEventPlayStateChanged = 8;
    static constexpr vard::research::EventMonitor::Mask kEventSeekRequest = 16;
    static constexpr vard::research::EventMonitor::Mask kEventSeekDone = 32;

    // The multiplexer is not owned and must outlive the replay.
    Replay2(Multiplexer* multiplexer, StopCallback stopCallback = {}, LatenessCallback latenessCallback = {});
    Replay2(const Replay2&) = delete;
    Replay2& operator=(const Replay2&) = delete;
    virtual ~Replay2();

    bool openFile(const std::string& name);
    void closeFile();
    void play();
    void stop();
    void pause();
    void setSpeed(float speed);
    void setUseTiming(bool on);
    bool seek(vard::research::INT64 bytePosition);

    // A new empty message of the type, owned by the caller; null for a type
    // without a class of its own.
    vard::research::Serializable* getBuffer(vard::research::DataType type) const;
    vard::research::time_duration getTotalDuration() const;
    bool isFileOpen() const;
    bool isReplayThreadRunning() const;
    bool isLate() const;
    bool isAtBeginning() const;
    bool isAtEnd() const;
    int getState() const;
    float getSpeed() const;
    // Whether the last stop of playing came from a failed read (a missing
    // header or a body that could not be read); cleared by play().
    bool hasStoppedOnReadError() const { return m_readError.load(); }
    // What playing forward has passed over before the message being
    // delivered (asked from a handler), or before it stopped: bytes that went
    // into no record and records that could not be read.
    vard::research::RecordingDamage getDamage() const;

private:
    void startThread();
    void stopThread();
    void clearThreadPtr();
    void thread();
    void threadStopPlaying();
    bool _seek(vard::research::INT64 bytePosition);
    void handleSeekSignal();
    bool scheduleMessage(const Multiplexer::SerializablePtr& message, vard::research::INT64 filePos,
                         const vard::research::UmboDataHeader& header);
    bool distributeMessage(const Multiplexer::SerializablePtr& message, vard::research::INT64 filePos,
                           const vard::research::UmboDataHeader& header);
    // One step of playing; false when the thread must end.
    bool playOneMessage();
    void setLateness(const vard::research::time_duration& lateness);
    void setPassedOver(const vard::research::RecordingDamage& damage);

    std::unique_ptr<vard::research::UMRFileIn> m_reader;
    vard::research::ptime m_startWallTime;
    vard::research::ptime m_startFileTime;
    vard::research::ptime m_firstMessageTime;
    float m_speed = 1.0f;
    int m_state = StateStopped;
    std::thread m_thread;
    Multiplexer* m_multiplexer;
    mutable std::mutex m_mutex;
    vard::research::EventMonitor m_events;
    vard::research::time_duration m_lateness;
    StopCallback m_stopCallback;
    LatenessCallback m_latenessCallback;
    bool m_running = false;
    vard::research::INT64 m_seekTarget = 0;
    bool m_seekResult = false;
    vard::research::RecordingDamage m_passedOver;

    std::atomic<bool> m_useTiming{true};
    // Set while the replay thread delivers a message.
    std::atomic<bool> m_inHandler{false};
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_readError{false};
    std::atomic<bool> m_late{false};
    std::thread::id m_threadId;
    vard::research::SerializableFactory m_factory;
};
