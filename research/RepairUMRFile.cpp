#include "research/RepairUMRFile.hpp"

#include "research/ByteOrder.hpp"
#include "research/DataType.hpp"
#include "research/Error.hpp"
#include "research/StringUtil.hpp"
#include "research/Trace.hpp"
#include "research/Types.hpp"
#include "research/UmboDataHeader.hpp"

#include <fstream>
#include <istream>

namespace vard::research {

namespace {

constexpr const char* kTraceSource = "UMRFile";
constexpr const char* kModuleVersion = "";

#define REPAIR_TRACE(level) \
    ::vard::research::TraceBuf((level), kTraceSource, kModuleVersion, __LINE__)

// Larger files are walked over their last this many bytes only, which bounds
// the cost of a repair whatever the size of the recording.
constexpr INT64 kTailWalkBytes = 8000000;

INT64 headerLength(const UmboDataHeader& h)
{
    return h.getMagicWordIn() == UmboDataHeader::MagicWordLegacy ? 20 : 24;
}

INT64 streamPos(std::istream& in)
{
    return static_cast<INT64>(std::streamoff(in.tellg()));
}

// Lowers the global trace level to Error while it lives.
class QuietTrace
{
public:
    QuietTrace() : m_saved(getTraceLevel())
    {
        if (m_saved > TLError) {
            setTraceLevel(TLError);
        }
    }
    ~QuietTrace() { setTraceLevel(m_saved); }
    QuietTrace(const QuietTrace&) = delete;
    QuietTrace& operator=(const QuietTrace&) = delete;

private:
    TraceLevel m_saved;
};

// Whether the record before the header at `pos` ends right where this header
// begins: the magic word of a real header links back to its predecessor, a
// magic word that happens to stand inside a body does not.
bool linksBack(std::istream& in, INT64 pos, const UmboDataHeader& h, INT64 headerBytes,
               INT64 firstPos)
{
    const UINT32 prev = h.getSizeOfPrevMsg();
    if (prev == 0) {
        return pos == firstPos;
    }
    const INT64 before = pos - headerBytes - static_cast<INT64>(prev);
    if (before < 0) {
        return false;
    }
    in.clear();
    in.seekg(before);
    UINT8 bytes[12];
    if (!in || in.rdbuf()->sgetn(reinterpret_cast<char*>(bytes), 12) != 12) {
        return false;
    }
    const UINT8* p = bytes;
    const UINT32 magic = memread<UINT32>(p);
    memread<UINT32>(p);
    const UINT32 size = memread<UINT32>(p);
    return magic == h.getMagicWordIn() && size == prev;
}

// The first header at or after `from` that links back to its predecessor, or
// -1. `probe` carries the file's header form and receives the header found.
INT64 findTailHeader(std::istream& in, INT64 from, UmboDataHeader& probe, INT64 headerBytes,
                     INT64 firstPos)
{
    // The bytes skipped on the way are no loss: the search starts inside a
    // record on purpose.
    QuietTrace quiet;
    for (;;) {
        in.clear();
        in.seekg(from);
        probe.read(in, true);
        if (in.fail()) {
            return -1;
        }
        const INT64 pos = streamPos(in) - headerBytes;
        if (linksBack(in, pos, probe, headerBytes, firstPos)) {
            return pos;
        }
        from = pos + 1;
    }
}

bool isTrailer(const UmboDataHeader& h)
{
    return h.getDataType() == DataTypeUMRTrailer && h.getSizeOfThisMsg() == 0;
}

void traceTailOnly(const std::string& fileName, bool tailOnly)
{
    if (tailOnly) {
        REPAIR_TRACE(TLNote) << "Only the last " << kTailWalkBytes << " bytes of UMR file '"
                             << fileName << "' were checked." << std::endl;
    }
}

bool repair(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        REPAIR_TRACE(TLError) << "Failed to open UMR file '" << fileName << "'" << std::endl;
        return false;
    }
    in.seekg(0, std::ios::end);
    const INT64 fileSize = streamPos(in);
    in.seekg(0, std::ios::beg);

    UmboDataHeader reader;
    reader.read(in, true);
    if (in.fail() || fileSize < 0) {
        REPAIR_TRACE(TLError) << "No UMR header found in file '" << fileName
                              << "' at all - aborting." << std::endl;
        return false;
    }
    const INT64 headerBytes = headerLength(reader);
    const INT64 firstPos = streamPos(in) - headerBytes;

    // Bytes that lie outside the chain: before the first header, or skipped
    // to find the next header after a record whose size leads astray.
    INT64 firstBreak = -1;
    INT64 lostBytes = 0;
    unsigned breaks = 0;
    auto noteBreak = [&](INT64 at, INT64 lost) {
        if (firstBreak < 0) {
            firstBreak = at;
        }
        lostBytes += lost;
        ++breaks;
    };
    if (firstPos > 0) {
        noteBreak(0, firstPos);
    }

    UmboDataHeader last = reader;
    INT64 lastPos = firstPos;
    bool walk = true;
    const bool tailOnly = fileSize > kTailWalkBytes;
    if (tailOnly) {
        UmboDataHeader probe = reader;
        const INT64 pos =
            findTailHeader(in, fileSize - kTailWalkBytes, probe, headerBytes, firstPos);
        if (pos >= 0) {
            last = probe;
            lastPos = pos;
        } else {
            walk = false;
        }
    }

    while (walk && !isTrailer(last) &&
           lastPos + headerBytes + static_cast<INT64>(last.getSizeOfThisMsg()) < fileSize) {
        const INT64 expected = lastPos + headerBytes + static_cast<INT64>(last.getSizeOfThisMsg());
        in.clear();
        in.seekg(expected);
        reader.read(in, true);
        if (in.fail()) {
            break;
        }
        const INT64 pos = streamPos(in) - headerBytes;
        if (pos != expected) {
            noteBreak(expected, pos - expected);
        }
        last = reader;
        lastPos = pos;
    }

    if (breaks > 0) {
        // Cutting the end cannot mend a chain that breaks earlier: readers
        // that step by the sizes would still fail there. Leave every byte.
        REPAIR_TRACE(TLError) << "UMR file '" << fileName
                              << "' has a broken chain of message sizes at byte " << firstBreak
                              << ": " << lostBytes << " bytes in " << breaks
                              << " place(s) belong to no record of the chain. Cutting its end "
                                 "cannot repair it; the file was left unchanged."
                              << std::endl;
        return false;
    }

    if (isTrailer(last)) {
        const INT64 end = lastPos + headerBytes;
        if (end >= fileSize) {
            REPAIR_TRACE(TLNote) << "UMR file '" << fileName
                                 << "' is valid and does not have to be repaired." << std::endl;
            traceTailOnly(fileName, tailOnly);
            return true;
        }
        in.close();
        if (!ftruncate(fileName, end)) {
            REPAIR_TRACE(TLError) << "UMR file '" << fileName << "' contained " << (fileSize - end)
                                  << " extra bytes after the valid UMR trailer, but truncating "
                                     "those was not successful."
                                  << std::endl;
            return false;
        }
        REPAIR_TRACE(TLNote) << "UMR file '" << fileName << "' contained " << (fileSize - end)
                             << " extra bytes after the valid UMR trailer - truncated those "
                                "successfully."
                             << std::endl;
        traceTailOnly(fileName, tailOnly);
        return true;
    }

    // A recording of one complete record, cut before a further header could
    // begin, is kept with that record; after a single header, anything
    // longer than a header that the walk found no header in is no recording.
    const INT64 firstRecordEnd = lastPos + headerBytes + static_cast<INT64>(last.getSizeOfThisMsg());
    const bool oneCompleteRecord =
        lastPos == firstPos && firstRecordEnd <= fileSize && fileSize - firstRecordEnd < headerBytes;
    if (lastPos <= headerBytes && !oneCompleteRecord) {
        REPAIR_TRACE(TLError) << "UMR file '" << fileName
                              << "' contains one valid UMR header at the beginning, but no further "
                                 "valid header was found. This is weird. Aborting."
                              << std::endl;
        return false;
    }
    if (last.getMagicWordIn() == UmboDataHeader::MagicWordLegacy) {
        // A current-form trailer after legacy headers could be read by no
        // reader, which keeps to the form of the first header.
        REPAIR_TRACE(TLError) << "UMR file '" << fileName
                              << "' is made of legacy 20-byte headers and cannot be given a "
                                 "trailer. Aborting."
                              << std::endl;
        return false;
    }

    const INT64 recordEnd = lastPos + headerBytes + static_cast<INT64>(last.getSizeOfThisMsg());
    INT64 cutLength;
    UINT32 prevSize;
    if (recordEnd <= fileSize) {
        cutLength = recordEnd;
        prevSize = last.getSizeOfThisMsg();
    } else {
        cutLength = lastPos;
        prevSize = last.getSizeOfPrevMsg();
    }
    const ptime trailerTime = last.getTimestamp();

    in.close();
    if (!ftruncate(fileName, cutLength)) {
        REPAIR_TRACE(TLError) << "Could not truncate UMR file '" << fileName << "'. Aborting."
                              << std::endl;
        return false;
    }
    std::ofstream out(fileName, std::ios::out | std::ios::app | std::ios::binary);
    if (!out.is_open()) {
        REPAIR_TRACE(TLError) << "Could not open UMR file '" << fileName
                              << "' for write access and appending. Aborting. " << std::endl;
        return false;
    }
    const UmboDataHeader trailer(prevSize, 0, 0, static_cast<UINT16>(DataTypeUMRTrailer),
                                 trailerTime);
    trailer.write(out);
    // The trailer has only reached the disk when the stream closed cleanly.
    out.close();
    if (out.fail()) {
        // A trailer that reached the disk in part (a full disk) would make
        // the file look damaged in a new way: the file is cut back to the end
        // of its last record.
        const bool cutBack = ftruncate(fileName, cutLength);
        REPAIR_TRACE(TLError) << "Could not write correct UMRTrailer to UMR file '" << fileName
                              << "'. Aborting. "
                              << (cutBack ? "The partial trailer was removed again."
                                          : "Removing the partial trailer failed as well.")
                              << std::endl;
        return false;
    }
    REPAIR_TRACE(TLNote) << "UMR file '" << fileName << "' needed to be truncated to "
                         << (cutLength + headerBytes) << " out of " << fileSize << " bytes, i.e. "
                         << (fileSize - (cutLength + headerBytes))
                         << " bytes were removed successfully." << std::endl;
    traceTailOnly(fileName, tailOnly);
    return true;
}

} // namespace

bool repairUMRFile(const std::string& fileName)
{
    try {
        return repair(fileName);
    } catch (const Error& e) {
        if (e.code() == OKZ_IF_FILE_IO_ERROR) {
            REPAIR_TRACE(TLError) << "UmboAPI exception: \"" << e.shortDesc()
                                  << "\" - could not open the input file at all." << std::endl;
        } else {
            REPAIR_TRACE(TLError) << "UmboAPI exception: " << e.shortDesc() << std::endl;
        }
    } catch (const std::exception& e) {
        REPAIR_TRACE(TLError) << "Exception during the repair of UMR file '" << fileName
                              << "': " << e.what() << std::endl;
    }
    return false;
}

} // namespace vard::research
