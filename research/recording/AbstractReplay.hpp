// The base of the replays of one recording file: it owns the reader and one
// reusable storage object per data type; the kinds of replay add how the
// messages are handed on.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/recording/SerializableBuffer.hpp"
#include "research/runtime/Types.hpp"
#include "research/recording/UMRFileIn.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vard::research {

class AbstractReplay
{
public:
    AbstractReplay();
    AbstractReplay(const AbstractReplay&) = delete;
    AbstractReplay& operator=(const AbstractReplay&) = delete;
    // Closes an open file; kinds that can run stop first in their own
    // destructor, since stop() is theirs.
    virtual ~AbstractReplay();

    // Byte position of the current message's header. Throws
    // std::runtime_error "No file opened" (with an Error line) without a file.
    virtual INT64 getFilePos() const;
    // Length of the open recording in bytes; the same error without a file.
    virtual INT64 getFileSize() const;
    // Ends a running replay after the message it is handling.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Closes an open file first. False, with no file open, when the reader
    // cannot be made (its cause is traced); other exceptions pass on.
    bool openFile(const std::string& fileName);
    // Stops a running replay, then closes. Without a file only a Warning.
    void closeFile();
    bool isFileOpen() const { return m_file != nullptr; }

    // Replays from the reader's current message; returns when the replay has
    // ended. `stopAt` DataTypeUndefined runs up to the end marker, another type
    // ends the replay after the first message of that type. A call while
    // running only traces a Warning.
    void start(DataType stopAt = DataTypeUndefined);

protected:
    // Called only through start().
    virtual void run(DataType stopAt) = 0;

    // The storage object for `type`, or null when the storage refuses it; a
    // refused type is reported once per replay object, across files too.
    Serializable* getBuffer(DataType type);

    std::unique_ptr<UMRFileIn> m_file;
    SerializableBuffer m_buffer;
    std::vector<DataType> m_refusedTypes;
};

} // namespace vard::research
