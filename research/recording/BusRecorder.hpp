// Records what passes a data bus into a UMR recording, behind a queued
// subscriber: the bus's publishers only queue a copy of each message, and the
// recorder's own thread writes it, stamped with the host UTC time at which it
// was queued. A slow or full disk therefore never holds the bus lock that
// every device's publication waits for.
//
// Failures take the writer's one path (UMRStreamOut): start() reports an
// output that cannot be opened by its result and the last Error; a failure
// while recording ends the recording at its last complete record, removes
// the recorder from the bus and is handed once to the failure callback, on
// the recorder's thread, with no lock held (the workbench turns it into its
// message box). Messages dropped because the queue was full are counted.
#pragma once

#include "research/runtime/Error.hpp"
#include "research/recording/QueuedHandler.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Types.hpp"
#include "research/recording/UMRStreamOut.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace vard::research {

class BusRecorder
{
public:
    using FailureCallback = UMRStreamOut::FailureCallback;
    static constexpr std::size_t kDefaultQueueCapacity = 4096;

    explicit BusRecorder(Serializer& bus, std::size_t queueCapacity = kDefaultQueueCapacity);
    BusRecorder(const BusRecorder&) = delete;
    BusRecorder& operator=(const BusRecorder&) = delete;
    // stop().
    ~BusRecorder();

    // Opens (creates or truncates) the file and registers on the bus for all
    // data types under `name`. False, with the last Error, when the file
    // cannot be opened or a recording runs already; nothing is registered
    // then. `onFailure` may be empty.
    bool start(const std::string& fileName, FailureCallback onFailure,
               const std::string& name = "BusRecorder");
    // Unregisters, writes what is queued, and closes the recording (frame
    // index and trailer). False when the recording is not complete: it failed
    // while running, or closing it failed. True when none runs.
    bool stop();

    bool isRecording() const;
    Error getLastError() const;
    // Messages the queue had to drop in the current (or last) recording.
    UINT64 getNumDropped() const;
    // Waits until everything queued so far is written; for tests and for a
    // caller that publishes the first messages of a recording.
    bool waitUntilWritten(std::chrono::milliseconds timeout) const;

private:
    Serializer& m_bus;
    const std::size_t m_capacity;
    mutable std::mutex m_mutex; // guards the members below, never held while writing or calling back
    std::unique_ptr<UMRStreamOut> m_writer;
    std::unique_ptr<QueuedHandler> m_queue;
    Error m_lastError;
    UINT64 m_dropped = 0;
};

} // namespace vard::research
