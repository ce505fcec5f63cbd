// The recording writer: every message it is given becomes one record of
// message header plus body, in the order given; closing appends the frame
// index of everything written and an empty end-of-recording trailer.
//
// A record is flushed as soon as it is written, so a program that dies loses
// at most the record being written; such a recording lacks its index and
// trailer and is made readable again by repairUMRFile.
//
// Record positions are counted, not asked of the file: the file's write
// position is taken once, before the first record, and each body is written
// through a counting layer that checks it against the size in its header.
// That saves two position queries (system calls) per record and checks
// bodies written to any stream, not only to files.
#pragma once

#include "research/Serializable.hpp"
#include "research/Time.hpp"
#include "research/Types.hpp"

#include <bitset>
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

    // Writes to a stream owned by the caller, open in binary mode.
    explicit UMRStreamOut(std::ostream& out);
    // Creates or truncates the file; a file that cannot be opened is reported
    // by the first write.
    explicit UMRStreamOut(const std::string& fileName);
    UMRStreamOut(const UMRStreamOut&) = delete;
    UMRStreamOut& operator=(const UMRStreamOut&) = delete;
    // Closes the recording unless it is closed already.
    virtual ~UMRStreamOut();

    // Fits the data bus: a false result unregisters the handler. Writes with
    // the current time; exceptions of the write are traced, not passed on.
    virtual bool messageHandler(const Serializable& msg, UINT8 deviceId);

    // Writes one record; an unset `time` stamps the header with the current
    // UTC time. A message with an empty body is not written (its record
    // would read as the end of the recording) and gives true. Throws Error
    // OKZ_IF_FILE_NOSPC on a full disk and std::runtime_error when the body
    // written differs from the size in its header; either closes the writer.
    bool write(const Serializable& msg, UINT8 deviceId,
               const ptime& time = ptime(boost::posix_time::not_a_date_time));

    // Writes the frame index record and the trailer, stamped with `time` (or
    // now). Never throws; false when the recording could not be completed,
    // also when an earlier write failure had closed the writer.
    bool close(const ptime& time = ptime(boost::posix_time::not_a_date_time));

    void setSizeCallback(INT64 threshold, SizeCallback callback);

    bool isClosed() const;
    // Header and body bytes of the records written so far (not the trailer).
    INT64 getBytesWritten() const;
    // Writes refused because the writer was closed or its output had failed;
    // only the first of each kind is traced.
    UINT64 getNumRefusedWrites() const;
    const FrameIndexer& getFrameIndexer() const;

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    bool writeRecord(const Serializable& msg, UINT8 deviceId, const ptime& time);
    // After the output failed: on a full disk closes the writer and throws.
    void onOutputFailure();
    // The output position after everything written so far.
    INT64 currentPosition() const;
    void refuse(bool becauseClosed);
    void cutOwnedFileAfterFailure();

    std::unique_ptr<std::ofstream> m_file;
    std::ostream* m_out;
    UINT32 m_sizeOfPrevMsg = 0;
    bool m_closed = false;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<FrameIndexer> m_indexer;
    INT64 m_bytesWritten = 0;
    bool m_outputIsFile = false;
    INT64 m_sizeThreshold = 0;
    SizeCallback m_sizeCallback;

    class BodyBuffer;
    std::unique_ptr<BodyBuffer> m_bodyBuffer;
    std::unique_ptr<std::ostream> m_bodyStream; // writes into m_bodyBuffer
    INT64 m_startPos = -1;               // output position of the first record; -1 until then

    std::string m_fileName;              // set for the owned file only
    bool m_failed = false;               // closed by an output failure or a size mismatch
    INT64 m_endOfLastRecord = -1;        // file position after the last complete record
    bool m_refusedClosedTraced = false;
    bool m_refusedFailedTraced = false;
    UINT64 m_numRefused = 0;
    std::bitset<0x10000> m_emptyBodyWarned;
};

} // namespace vard::research
