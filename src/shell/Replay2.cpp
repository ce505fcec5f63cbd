/*
 * Runs a loop on its own thread that reads one record at a time, holds it until it is due if
 * timing is on, and hands it to the multiplexer. Callers change state, speed or seek target under
 * m_mutex and then signal m_events; thread() picks the signal up while idle, scheduleMessage()
 * while a message waits. Timing hangs on an anchor, m_startWallTime with m_startFileTime: clearing
 * the first makes the next timed message the new anchor. The thread is joined before the reader is
 * released, because playOneMessage() works on a raw pointer to it.
 */
#include "shell/Replay2.hpp"

#include "research/runtime/Error.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmrBlobMessage.hpp"

#include <cmath>
#include <ios>
#include <stdexcept>

using namespace vard::research;

namespace {

const char* const kModuleVersion = "3.0.0";

// The requests the replay thread wakes up for. kEventThreadStarted and kEventSeekDone are left out
// because they go the other way: the thread signals them and a caller waits.
constexpr EventMonitor::Mask kReplayWaitMask =
    Replay2::kEventStopThread | Replay2::kEventSpeedChanged | Replay2::kEventPlayStateChanged |
    Replay2::kEventSeekRequest;

const time_duration kReplayIdleTime = boost::posix_time::seconds(10);
const time_duration kReplaySeekWait = boost::posix_time::seconds(10);
const time_duration kReplayLongestDelay = boost::posix_time::milliseconds(1000);

// Means "not set". In m_startWallTime it asks scheduleMessage() for a new anchor; in
// m_firstMessageTime it stays when the file has no first record, and offsets are then zero.
ptime notADateTime()
{
    return ptime(boost::posix_time::not_a_date_time);
}

} // namespace

Replay2::Replay2(Multiplexer* multiplexer, StopCallback stopCallback, LatenessCallback latenessCallback)
    : m_startWallTime(notADateTime()),
      m_startFileTime(notADateTime()),
      m_firstMessageTime(notADateTime()),
      m_multiplexer(multiplexer),
      m_lateness(0, 0, 0),
      m_stopCallback(std::move(stopCallback)),
      m_latenessCallback(std::move(latenessCallback))
{
}

Replay2::~Replay2()
{
    if (isFileOpen()) {
        closeFile();
    }
    // The thread may have ended by itself and still be joinable; destroying a joinable std::thread
    // would terminate the program.
    if (m_thread.joinable()) {
        stopThread();
    }
}

bool Replay2::openFile(const std::string& name)
{
    if (isFileOpen()) {
        closeFile();
    }
    // The reader is prepared in a local and moved into m_reader only when everything worked. After
    // a failure no file is open, since the previous one has been closed above.
    std::unique_ptr<UMRFileIn> reader;
    ptime first = notADateTime();
    try {
        reader = std::make_unique<UMRFileIn>(name, false);
        std::lock_guard<std::recursive_mutex> readerLock(reader->getMutex());
        // The records after bytes that belong to no record are replayed too,
        // as the workbench shows them.
        reader->setPassBrokenChain(true);
        if (const UmboDataHeader* header = reader->firstMsg()) {
            first = header->getTimestamp();
        }
    } catch (const Error& e) {
        VARD_TRACE(TLError) << "Replay2 cannot open " << name << ": " << e.longDesc() << std::endl;
        return false;
    } catch (const std::ios_base::failure& e) {
        VARD_TRACE(TLError) << "Replay2 cannot open " << name << ": " << e.what() << std::endl;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reader = std::move(reader);
    m_firstMessageTime = first;
    m_passedOver = RecordingDamage();
    return true;
}

void Replay2::closeFile()
{
    if (!isFileOpen()) {
        VARD_TRACE(TLWarning) << "Replay2 file is closed already" << std::endl;
        return;
    }
    // Checks joinable() as well, because a thread that ended when idle still has to be joined.
    // m_mutex must not be held here: the thread takes it on its way out, and the join would never
    // return.
    if (isReplayThreadRunning() || m_thread.joinable()) {
        stopThread();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reader.reset();
}

void Replay2::play()
{
    VARD_TRACE(TLDebug) << "Replay2::play() called" << std::endl;
    if (!isFileOpen()) {
        VARD_TRACE(TLWarning) << "No UMR-file opened for replay" << std::endl;
        return;
    }
    // The thread is started before the state changes, so it finds the state not yet playing and
    // waits; the signal at the end wakes it. Calling this while already playing just sets a new
    // timing anchor.
    if (!isReplayThreadRunning()) {
        VARD_TRACE(TLDebug) << "Replay2 thread is not running, starting" << std::endl;
        startThread();
    } else {
        VARD_TRACE(TLDebug) << "Replay2 already running, not starting" << std::endl;
    }
    if (getState() == StatePlaying) {
        VARD_TRACE(TLDebug) << "Replay2 already playing" << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = StatePlaying;
        m_startWallTime = notADateTime();
        m_readError = false;
    }
    m_events.signal(kEventPlayStateChanged);
}

// Leaves the file open and the thread idling, so a play() soon after goes on from the reader's
// position. The stop callback is not called from here; it belongs to threadStopPlaying().
void Replay2::stop()
{
    VARD_TRACE(TLDebug) << "Replay2::stop() called" << std::endl;
    if (!isReplayThreadRunning()) {
        VARD_TRACE(TLWarning) << "Replay2 thread is not running" << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = StateStopped;
    }
    m_events.signal(kEventPlayStateChanged);
}

void Replay2::pause()
{
    VARD_TRACE(TLDebug) << "Replay2::pause() called" << std::endl;
    if (!isReplayThreadRunning()) {
        VARD_TRACE(TLWarning) << "Replay2 thread is not running" << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = StatePaused;
        m_startWallTime = notADateTime();
    }
    m_events.signal(kEventPlayStateChanged);
}

void Replay2::setSpeed(float speed)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_speed = speed;
        // Without a new anchor the new speed would also apply to the time already played. After 60
        // s at speed 1, a switch to 2 would make the message at 61 s due 30.5 s after the anchor,
        // so 29.5 s late.
        m_startWallTime = notADateTime();
    }
    m_events.signal(kEventSpeedChanged);
}

void Replay2::setUseTiming(bool on)
{
    // Looked at once for each message read, so a message already waiting in scheduleMessage()
    // keeps its wait.
    m_useTiming = on;
}

bool Replay2::seek(INT64 bytePosition)
{
    bool running = false;
    bool onReplayThread = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        running = m_running;
        onReplayThread = std::this_thread::get_id() == m_threadId;
    }
    // A running replay thread does the seek itself, between reads, while the caller waits for the
    // answer. A handler called by that thread cannot wait for it, since the thread is busy in the
    // handler; it seeks directly, as does a caller when no thread runs.
    if (running && !(onReplayThread && m_inHandler)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seekTarget = bytePosition;
        }
        VARD_TRACE(TLDebug) << "Sending seek signal" << std::endl;
        m_events.signal(kEventSeekRequest);
        // Zero means that the time ran out without an answer, which is reported as a failed seek.
        if (m_events.wait(kReplaySeekWait, kEventSeekDone) == 0) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seekResult;
    }
    VARD_TRACE(TLDebug) << "In message handler or thread not running, seeking directly" << std::endl;
    return _seek(bytePosition);
}

Serializable* Replay2::getBuffer(DataType type) const
{
    Serializable* object = m_factory.getNewObject(type);
    // The factory gives a raw-body object for a type without a class. That is of no use as a typed
    // buffer, so it is deleted here and null returned.
    if (dynamic_cast<UmrBlobMessage*>(object) != nullptr) {
        delete object;
        return nullptr;
    }
    return object;
}

time_duration Replay2::getTotalDuration() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reader) {
        return time_duration(0, 0, 0);
    }
    // m_mutex stays locked while the reader is asked, so closeFile() cannot release it meanwhile.
    // The call may block while the replay thread is reading, as that holds the reader's lock.
    // isAtBeginning() and isAtEnd() work the same way.
    std::lock_guard<std::recursive_mutex> readerLock(m_reader->getMutex());
    return m_reader->getTotalDuration();
}

bool Replay2::isFileOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reader != nullptr;
}

bool Replay2::isReplayThreadRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

bool Replay2::isLate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lateness > time_duration(0, 0, 0);
}

bool Replay2::isAtBeginning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reader) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> readerLock(m_reader->getMutex());
    return m_reader->isAtBeginning();
}

bool Replay2::isAtEnd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reader) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> readerLock(m_reader->getMutex());
    return m_reader->isAtEnd();
}

int Replay2::getState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

float Replay2::getSpeed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speed;
}

RecordingDamage Replay2::getDamage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_passedOver;
}

void Replay2::setPassedOver(const RecordingDamage& damage)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passedOver = damage;
}

void Replay2::startThread()
{
    if (isReplayThreadRunning()) {
        VARD_TRACE(TLWarning) << "Replay2 is running already" << std::endl;
        return;
    }
    // Joins a thread that has ended by itself, for instance after idling; assigning a new one over
    // a joinable std::thread would terminate the program.
    clearThreadPtr();
    m_quit = false;
    m_events.reset();
    m_thread = std::thread([this] { thread(); });
    // Returns only after thread() has set m_running and m_threadId, so seek() and
    // isReplayThreadRunning() see the thread right after the start.
    m_events.wait(kEventThreadStarted);
}

void Replay2::stopThread()
{
    if (!isReplayThreadRunning() && !m_thread.joinable()) {
        VARD_TRACE(TLWarning) << "Replay2 is stopped already" << std::endl;
        return;
    }
    // The flag is set before the signal and covers the case where the thread is not waiting: the
    // loop in thread() tests it between messages. It is cleared only after the join, when nobody
    // reads it any more.
    m_quit = true;
    m_events.signal(kEventStopThread);
    clearThreadPtr();
    m_quit = false;
}

void Replay2::clearThreadPtr()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_thread = std::thread();
}

void Replay2::thread()
{
    VARD_TRACE(TLDebug) << "Replay2 thread started" << std::endl;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_threadId = std::this_thread::get_id();
        m_startWallTime = notADateTime();
    }
    m_events.signal(kEventThreadStarted);
    while (!m_quit) {
        if (getState() != StatePlaying) {
            const EventMonitor::Mask bits = m_events.wait(kReplayIdleTime, kReplayWaitMask);
            // A seek is answered before a stop is looked at, since both bits can arrive together
            // and the seeking caller is waiting for kEventSeekDone.
            if ((bits & kEventSeekRequest) != 0) {
                VARD_TRACE(TLDebug) << "Received Seek signal" << std::endl;
                handleSeekSignal();
            }
            if (bits == 0) {
                VARD_TRACE(TLDebug) << "Thread had nothing to do for a few seconds, stopping..." << std::endl;
                break;
            }
            if ((bits & kEventStopThread) != 0) {
                VARD_TRACE(TLDebug) << "Thread received stop request, stopping..." << std::endl;
                break;
            }
            // A changed play state or speed needs no action of its own here: the loop reads the
            // state again and either plays or goes back to waiting.
            continue;
        }
        if (!playOneMessage()) {
            break;
        }
    }
    VARD_TRACE(TLDebug) << "Replay2 thread stopped" << std::endl;
    // The std::thread stays joinable after this; clearThreadPtr() joins it at the next start or
    // stop.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_threadId = std::thread::id();
}

bool Replay2::playOneMessage()
{
    UMRFileIn* reader = nullptr;
    float speed = 1.0f;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reader = m_reader.get();
        speed = m_speed;
    }
    // Speed 0 counts as forward; the message is then read but held in scheduleMessage() until an
    // event arrives.
    const bool forward = speed >= 0.0f;
    Multiplexer::SerializablePtr message;
    UmboDataHeader header;
    INT64 filePos = 0;
    bool readFailed = false;
    bool atEnd = false;
    // The damage passed over before this message, and after it.
    RecordingDamage before;
    RecordingDamage after;
    {
        std::lock_guard<std::recursive_mutex> readerLock(reader->getMutex());
        // Position and header are taken before the read, because reading moves the reader on to
        // another record.
        filePos = reader->getPos();
        header = reader->getHeader();
        before = reader->getDamage();
        if (forward && reader->isAtTrailer()) {
            atEnd = true;
        } else {
            // A type without a class of its own (written by newer software)
            // is read as its raw body and handed on under its type, so a copy
            // keeps it as it was.
            const DataType type = static_cast<DataType>(header.getDataType());
            std::unique_ptr<Serializable> object(m_factory.getNewObject(type));
            if (!object) {
                VARD_TRACE(TLError) << "Replay2 skipping unknown message type: 0x" << std::hex
                                    << header.getDataType() << std::dec << std::endl;
            } else if (dynamic_cast<const UmrBlobMessage*>(object.get()) != nullptr) {
                VARD_TRACE(TLDebug) << "Replay2 hands on message type 0x" << std::hex << header.getDataType()
                                    << std::dec << " without a class as it was recorded" << std::endl;
            }
            try {
                if (forward && object) {
                    // A record that cannot be read is passed over and
                    // counted; the next intact one follows.
                    const UMRFileIn::IntactRead read = reader->readIntactMsg(*object);
                    if (read.bodyRead) {
                        message.reset(object.release());
                    }
                    // Having no next record is fine at the trailer, the regular end of the file;
                    // anywhere else it is a failed read.
                    readFailed = read.next == nullptr && !reader->isAtTrailer();
                } else if (forward) {
                    readFailed = reader->skipIntactMsg() == nullptr && !reader->isAtTrailer();
                } else if (object) {
                    reader->readMsg(*object, false);
                    message.reset(object.release());
                } else {
                    reader->skipMsg(false);
                }
            } catch (const std::exception&) {
                readFailed = true;
                message.reset();
            }
        }
        if (!readFailed && !atEnd) {
            // Tested after the read, so the last message is still delivered below and playing
            // stops in the same step, without another turn that finds nothing.
            atEnd = forward ? reader->isAtTrailer() : reader->isAtBeginning();
        }
        after = reader->getDamage();
    }
    // Reading a message also passes over damage that follows it. Handlers must see only what came
    // before, so the count from before the read is published first; the later one follows with the
    // next message or at the stop.
    setPassedOver(before);
    if (readFailed) {
        setPassedOver(after);
        VARD_TRACE(TLError) << "Replay2 stopping because of an file I/O error" << std::endl;
        // Set before threadStopPlaying(), so the stop callback can already ask
        // hasStoppedOnReadError(). Returning true keeps the thread, which then idles and can still
        // serve a seek or another play().
        m_readError = true;
        threadStopPlaying();
        return true;
    }
    if (message) {
        const bool delivered =
            m_useTiming ? scheduleMessage(message, filePos, header) : distributeMessage(message, filePos, header);
        // Only scheduleMessage() can return false, when the thread is asked to stop while the
        // message waits. The message is dropped and the thread ends.
        if (!delivered) {
            threadStopPlaying();
            return false;
        }
    }
    if (atEnd) {
        setPassedOver(after);
        threadStopPlaying();
    }
    return true;
}

void Replay2::threadStopPlaying()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = StateStopped;
    }
    // Runs on the replay thread with m_mutex released. The mutex is not recursive, so a callback
    // that asks getState() would otherwise block itself.
    if (m_stopCallback) {
        m_stopCallback();
    }
}

bool Replay2::_seek(INT64 bytePosition)
{
    UMRFileIn* reader = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reader = m_reader.get();
    }
    if (reader == nullptr) {
        VARD_TRACE(TLError) << "File not open" << std::endl;
        return false;
    }
    bool ok = true;
    {
        // The reader traces under its own (recursive) lock; the replay's
        // lock is not held meanwhile. The reader only changes on the
        // caller's thread, which stops this thread first.
        std::lock_guard<std::recursive_mutex> readerLock(reader->getMutex());
        try {
            reader->setPos(bytePosition);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // After a jump the old anchor no longer fits the position, so it is cleared, also when the
    // seek failed.
    m_startWallTime = notADateTime();
    return ok;
}

void Replay2::handleSeekSignal()
{
    INT64 target = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        target = m_seekTarget;
    }
    // The result is stored before kEventSeekDone is signalled, because seek() reads m_seekResult
    // as soon as it wakes.
    const bool result = _seek(target);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seekResult = result;
    }
    m_events.signal(kEventSeekDone);
}

bool Replay2::distributeMessage(const Multiplexer::SerializablePtr& message, INT64 filePos,
                                const UmboDataHeader& header)
{
    ptime first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = m_firstMessageTime;
    }
    const ptime time = header.getTimestamp();
    // With a first message at 10:00:00 and this one at 10:00:02.5 the offset is 2.5 s. It becomes
    // zero if either time is not a real one, as a difference would then mean nothing.
    const time_duration offset =
        (first.is_special() || time.is_special()) ? time_duration(0, 0, 0) : time - first;
    // Lets seek() recognise a call made from inside a handler. It stays set exactly as long as the
    // handlers run.
    m_inHandler = true;
    m_multiplexer->notifyMessageHandlers(message, header.getDeviceID(), filePos, offset);
    m_inHandler = false;
    return true;
}

void Replay2::setLateness(const time_duration& lateness)
{
    bool changed = false;
    bool late = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool wasLate = m_lateness > time_duration(0, 0, 0);
        m_lateness = lateness;
        late = m_lateness > time_duration(0, 0, 0);
        // The callback reports only changes between late and on time. Lateness of 0, 5, 8 and 0 ms
        // in turn gives two calls: true at 5 and false at the last 0.
        changed = late != wasLate;
    }
    if (changed && m_latenessCallback) {
        m_latenessCallback(late);
    }
}

bool Replay2::scheduleMessage(const Multiplexer::SerializablePtr& message, INT64 filePos,
                              const UmboDataHeader& header)
{
    const ptime headerTime = header.getTimestamp();
    // Each turn works out the due time afresh and waits for it or for an event. A wait that runs
    // out delivers the message; a stop ends the loop, and other events lead to another turn unless
    // playing has ended.
    for (;;) {
        float speed = 1.0f;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            speed = m_speed;
        }
        EventMonitor::Mask bits = 0;
        // Close to speed 0 the division below would give huge delays, so the message waits without
        // a time limit until an event comes.
        if (std::fabs(speed) >= 0.001f) {
            ptime due;
            const ptime now = universalTime();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_startWallTime.is_not_a_date_time()) {
                    m_startWallTime = now;
                    m_startFileTime = headerTime;
                }
                // File time since the anchor divided by speed gives wall time. At speed 2 a
                // message 4000 ms after the anchor is due after 2000 ms; at speed -1 one recorded
                // 500 ms before it gives -500 / -1, so 500 ms later.
                const double ms =
                    static_cast<double>((headerTime - m_startFileTime).total_milliseconds()) / speed;
                due = m_startWallTime + boost::posix_time::milliseconds(static_cast<INT64>(std::trunc(ms)));
            }
            time_duration wait(0, 0, 0);
            if (due <= now) {
                setLateness(now - due);
            } else {
                setLateness(time_duration(0, 0, 0));
                wait = due - now;
            }
            if (wait > kReplayLongestDelay) {
                VARD_TRACE(TLWarning) << "Delay too long, cutting to 1s. Please check the timestamps in the file"
                                      << std::endl;
                // A message due in 60 s is held for 1 s and then delivered, because a wait that
                // ran out is not checked against the due time again.
                wait = kReplayLongestDelay;
            }
            // A late message waits zero time but still asks the monitor, so stop, seek and speed
            // requests are noticed when the replay lags behind.
            bits = m_events.wait(wait, kReplayWaitMask);
        } else {
            bits = m_events.wait(kReplayWaitMask);
        }
        if ((bits & kEventSeekRequest) != 0) {
            VARD_TRACE(TLDebug) << "Received Seek signal" << std::endl;
            handleSeekSignal();
        }
        if ((bits & kEventStopThread) != 0 || m_quit) {
            return false;
        }
        if ((bits & (kEventSpeedChanged | kEventPlayStateChanged)) != 0) {
            bool playing = true;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // If playing goes on, the next turn makes this very message the anchor: its
                // distance is 0 ms, so it is due at once and later ones are spaced from it.
                m_startWallTime = notADateTime();
                playing = m_state == StatePlaying;
            }
            // Paused or stopped: the waiting message goes at once, so the
            // thread sees the new state (also at speed 0).
            if (!playing) {
                return distributeMessage(message, filePos, header);
            }
        }
        if (bits == 0) {
            return distributeMessage(message, filePos, header);
        }
    }
}
