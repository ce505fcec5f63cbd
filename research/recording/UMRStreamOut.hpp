// The recording writer: every message it is given becomes one record of
// message header plus body, in the order given; closing appends the frame
// index of everything written and an empty end-of-recording trailer.
//
// A record's header and body are encoded into one buffer, kept from record
// to record, and handed to the output in one call: a file of the writer's own
// gets one write(2) per record, a caller's stream one write and a flush. So
// a program that dies loses at most the record being written; such a
// recording lacks its index and trailer and is made readable again by
// repairUMRFile.
//
// Record positions are counted, not asked of the file: the file's write
// position is taken once, before the first record, and each body is written
// through a counting layer that checks it against the size in its header.
// That saves two position queries (system calls) per record and checks
// bodies written to any stream, not only to files.
//
// Failures take one path. Opening reports its result and keeps the Error;
// after that, the first failure of the output (a write error, a full disk)
// ends the recording at its last complete record, is traced, is kept as the
// last Error and is handed once to the failure callback, on the writing
// thread, with no lock of the writer held. A message that cannot be encoded,
// or whose body does not match the size it gives, is refused alone with an
// Error trace: nothing of it reaches the output and the recording goes on.
// write() never throws; it returns false for a refused message.
#pragma once

#include "research/runtime/Error.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <bitset>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace vard::research {

class FrameIndexer;

class UMRStreamOut
{
public:
    // Called after a write once the recording has reached the threshold, with
    // the position after that record; runs on the writing thread with the
    // writer's lock held.
    using SizeCallback = std::function<void(const UMRStreamOut& writer, INT64 position)>;
    // The failure that ended the recording: OKZ_IF_FILE_NOSPC for a full
    // disk, OKZ_IF_FILE_IO_ERROR for an output that cannot be opened or
    // written.
    using FailureCallback = std::function<void(const Error& error)>;

    // Without an output until open().
    UMRStreamOut();
    // Writes to a stream owned by the caller, open in binary mode. A stream
    // that is already failed is the writer's failure at the first write.
    explicit UMRStreamOut(std::ostream& out);
    // open(fileName); a failure is kept (hasFailed, getLastError) and handed
    // to the failure callback when it is set.
    explicit UMRStreamOut(const std::string& fileName);
    UMRStreamOut(const UMRStreamOut&) = delete;
    UMRStreamOut& operator=(const UMRStreamOut&) = delete;
    // Closes the recording unless it is closed already.
    virtual ~UMRStreamOut();

    // Creates or truncates the file, owned by the writer. False, with an
    // Error trace and the last Error OKZ_IF_FILE_IO_ERROR, when it cannot be
    // opened or when the writer has an output already; a writer that failed
    // to open is failed and refuses every write.
    bool open(const std::string& fileName);

    // Fits the data bus: writes with the current time, and gives false (the
    // bus unregisters it) only once the writer takes no more messages, that
    // is after its failure (reported through the failure callback) or after
    // close. A message left out alone keeps the handler registered.
    virtual bool messageHandler(const Serializable& msg, UINT8 deviceId);

    // Writes one record; an unset `time` stamps the header with the current
    // UTC time. A message with an empty body is not written (its record
    // would read as the end of the recording) and gives true. False when the
    // message is left out (it cannot be encoded), when the writer is closed
    // or failed, and on the failure that ends the recording. Never throws.
    bool write(const Serializable& msg, UINT8 deviceId,
               const ptime& time = ptime(boost::posix_time::not_a_date_time));

    // Writes the frame index record and the trailer, stamped with `time` (or
    // now). Never throws; false when the recording could not be completed,
    // also when an earlier write failure had closed the writer.
    bool close(const ptime& time = ptime(boost::posix_time::not_a_date_time));

    void setSizeCallback(INT64 threshold, SizeCallback callback);
    // Called once, for the first failure; set on a writer that has failed
    // already (its open), it is called at once.
    void setFailureCallback(FailureCallback callback);

    bool isClosed() const;
    // Whether a failure ended the recording (or kept it from starting).
    bool hasFailed() const;
    // The failure that ended the recording, or of the last open(); success
    // when there was none.
    Error getLastError() const;
    // Header and body bytes of the records written so far (not the trailer).
    INT64 getBytesWritten() const;
    // Writes refused because the writer was closed or its output had failed;
    // only the first of each kind is traced.
    UINT64 getNumRefusedWrites() const;
    const FrameIndexer& getFrameIndexer() const;

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    // Counts the calls into the writer on the thread that holds its lock, so
    // that the failure callback runs only when the outermost call has
    // released it.
    class Entry;

    bool writeRecord(const Serializable& msg, UINT8 deviceId, const ptime& time);
    // Checks the record collected in m_recordBuffer and writes it.
    bool putKeptRecord(const Serializable& msg, UINT32 size);
    // Ends the recording with `code`: traced, kept, and due for the callback.
    void fail(ErrorCode code, const std::string& what);
    // After the output failed: a full disk or another output error.
    void onOutputFailure();
    // Calls the failure callback once a failure is due and no call of this
    // thread holds the lock any more.
    void reportFailure();
    // The output position after everything written so far.
    INT64 currentPosition() const;
    void refuse(bool becauseClosed);
    void cutOwnedFileAfterFailure();

    // The output: a file of the writer's own (m_fd) or a caller's stream.
    bool hasOutput() const { return m_fd >= 0 || m_out != nullptr; }
    bool outputHasFailed() const { return m_fd < 0 && (m_out == nullptr || m_out->fail()); }
    // Hands the bytes of `head`, then of `tail`, to the output in one call
    // (more only when the kernel takes part of them); false with errno set
    // when it fails.
    bool put(const char* head, std::size_t headBytes, const char* tail = nullptr, std::size_t tailBytes = 0);

    int m_fd = -1;
    std::ostream* m_out = nullptr;
    UINT32 m_sizeOfPrevMsg = 0;
    bool m_closed = false;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<FrameIndexer> m_indexer;
    INT64 m_bytesWritten = 0;
    bool m_outputIsFile = false;
    INT64 m_sizeThreshold = 0;
    SizeCallback m_sizeCallback;

    class RecordBuffer;
    std::unique_ptr<RecordBuffer> m_recordBuffer;
    std::unique_ptr<std::ostream> m_recordStream; // writes into m_recordBuffer
    INT64 m_startPos = -1;               // output position of the first record; -1 until then

    std::string m_fileName;              // set for the owned file only
    bool m_failed = false;               // closed by an output failure or a size mismatch
    INT64 m_endOfLastRecord = -1;        // file position after the last complete record
    bool m_refusedClosedTraced = false;
    bool m_refusedFailedTraced = false;
    UINT64 m_numRefused = 0;
    std::bitset<0x10000> m_emptyBodyWarned;
    Error m_lastError;
    FailureCallback m_failureCallback;
    bool m_failureDue = false;            // a failure not yet handed to the callback
    unsigned m_depth = 0;                 // nested calls holding the lock
};

} // namespace vard::research
