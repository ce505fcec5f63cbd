// Reads a point-cloud text file into one Scan: every data line gives a point
// "x y z" in millimetres, and the scan gets one synthetic scanner record.
//
// Lines end at a carriage return, a line feed, or the pair of the two, so
// files written on any system read alike (most tools end lines with a line
// feed alone). Lines
// before the first one starting (after blanks) with '-' or a digit are a
// header; the points end at the first empty line or the end of the file.
//
// Only rewinding and reading the whole file are supported; stepping, seeking
// and positioning by time trace an Error and position at the start.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/recording/PCLStreamIn.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <fstream>
#include <string>

namespace vard::research {

class PCLFileIn : public PCLStreamIn
{
public:
    // Characters of a line kept after its leading blanks; the rest of a longer
    // line is read and dropped. A data line needs only its first three numbers.
    static constexpr std::size_t MaxLineLength = 4096;

    // Throws Error OKZ_IF_FILE_IO_ERROR when the file cannot be opened.
    PCLFileIn(const std::string& fileName, bool flag);
    ~PCLFileIn() override;

    // Reads the whole file anew and adds its points to `msg`, which must be a
    // Scan; false (with an Error line) for any other message.
    bool readMsg(Serializable& msg, bool unused = false);
    bool firstMsg();
    bool lastMsg();
    bool skipMsg(bool unused = false);
    bool seekMsg(DataType type, bool forward);

    // Seeks to byte `pos`; a failed seek throws std::ios_base::failure.
    void setPos(INT64 pos);
    void setPos(float fraction);
    void setPos(const time_duration& offset);
    void setPos(const ptime& time);

    const std::string& getFileName() const { return m_fileName; }
    INT64 getFileSize() const { return m_fileSize; }

private:
    // The next line without its leading blanks; empty at the end of the file
    // or after a read error.
    std::string readLine();

    std::string m_fileName;
    std::ifstream m_file;
    INT64 m_fileSize = 0;
    INT64 m_bytesRead = 0;
    // The last byte read ended a line with a carriage return.
    bool m_afterCarriageReturn = false;
};

} // namespace vard::research
