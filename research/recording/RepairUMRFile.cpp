#include "research/recording/RepairUMRFile.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/StringUtil.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <algorithm>
#include <fstream>
#include <istream>

namespace vard::research {

namespace {

constexpr const char* kRepairTraceSource = "UMRFile";
constexpr const char* kModuleVersion = "";

#define REPAIR_TRACE(level) \
    ::vard::research::TraceBuf((level), kRepairTraceSource, kModuleVersion, __LINE__)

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

// The first header at or after `from` for which `sound(pos)` holds, or -1;
// `probe` carries the file's header form and receives the header found.
template <class Sound>
INT64 findSoundHeader(std::istream& in, INT64 from, UmboDataHeader& probe, INT64 headerBytes, INT64 fileSize,
                      Sound sound)
{
    while (from + headerBytes <= fileSize) {
        in.clear();
        in.seekg(from);
        probe.read(in, true);
        if (in.fail()) {
            return -1;
        }
        const INT64 pos = streamPos(in) - headerBytes;
        if (sound(pos)) {
            return pos;
        }
        from = pos + 1;
    }
    return -1;
}

// The first header at or after `from` that links back to its predecessor.
INT64 findTailHeader(std::istream& in, INT64 from, UmboDataHeader& probe, INT64 headerBytes, INT64 firstPos,
                     INT64 fileSize)
{
    // The bytes skipped on the way are no loss: the search starts inside a
    // record on purpose.
    QuietTrace quiet;
    return findSoundHeader(in, from, probe, headerBytes, fileSize,
                           [&](INT64 pos) { return linksBack(in, pos, probe, headerBytes, firstPos); });
}

bool isTrailer(const UmboDataHeader& h)
{
    return h.getDataType() == DataTypeUMRTrailer && h.getSizeOfThisMsg() == 0;
}

// Up to `n` bytes at `pos`; the number read.
std::streamsize readRaw(std::istream& in, INT64 pos, UINT8* out, std::streamsize n)
{
    in.clear();
    in.seekg(pos);
    if (!in) {
        return 0;
    }
    return in.rdbuf()->sgetn(reinterpret_cast<char*>(out), n);
}

// Whether a header with `magic` begins at `pos` and fits into the file.
bool headerBeginsAt(std::istream& in, INT64 pos, UINT32 magic, INT64 headerBytes, INT64 fileSize)
{
    UINT8 bytes[4];
    if (pos + headerBytes > fileSize || readRaw(in, pos, bytes, 4) != 4) {
        return false;
    }
    const UINT8* p = bytes;
    return memread<UINT32>(p) == magic;
}

// Whether the record of the header `h` at `pos` fits into the file and the
// bytes after it, as far as the file holds any, begin a header that links
// back to it: a magic word inside garbage or a body is not taken for a
// record, while the last record of a file cut off after it is.
bool linksForward(std::istream& in, INT64 pos, const UmboDataHeader& h, INT64 headerBytes, INT64 fileSize)
{
    const INT64 end = pos + headerBytes + static_cast<INT64>(h.getSizeOfThisMsg());
    if (end > fileSize) {
        return false;
    }
    UINT8 expected[8];
    detail::memwritec<UINT32>(expected, h.getMagicWordIn());
    detail::memwritec<UINT32>(expected + 4, h.getSizeOfThisMsg());
    const std::streamsize want = static_cast<std::streamsize>(std::min<INT64>(8, fileSize - end));
    UINT8 bytes[8];
    return readRaw(in, end, bytes, want) == want && std::equal(bytes, bytes + want, expected);
}

// The first header at or after `from` that links forward.
INT64 findLinkedHeader(std::istream& in, INT64 from, UmboDataHeader& probe, INT64 headerBytes, INT64 fileSize)
{
    return findSoundHeader(in, from, probe, headerBytes, fileSize,
                           [&](INT64 pos) { return linksForward(in, pos, probe, headerBytes, fileSize); });
}

UMRRepairPlan planRepair(const std::string& fileName)
{
    using Verdict = UMRRepairPlan::Verdict;
    UMRRepairPlan result;
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return result;
    }
    in.seekg(0, std::ios::end);
    const INT64 fileSize = streamPos(in);
    in.seekg(0, std::ios::beg);
    result.fileSize = fileSize;

    UmboDataHeader reader;
    reader.read(in, true);
    if (in.fail() || fileSize < 0) {
        result.verdict = Verdict::NoHeader;
        return result;
    }
    const INT64 headerBytes = headerLength(reader);
    const INT64 firstPos = streamPos(in) - headerBytes;
    if (firstPos > 0) {
        // Readers take the record at offset 0 for the first: no cut and no
        // trailer can make such a file readable.
        result.verdict = Verdict::BytesBeforeFirst;
        result.firstBreak = 0;
        result.bytesOutsideChain = firstPos;
        return result;
    }

    UmboDataHeader last = reader;
    INT64 lastPos = firstPos;
    bool walk = true;
    result.tailOnly = fileSize > kTailWalkBytes;
    if (result.tailOnly) {
        UmboDataHeader probe = reader;
        const INT64 pos = findTailHeader(in, fileSize - kTailWalkBytes, probe, headerBytes, firstPos, fileSize);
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
        INT64 pos = expected;
        if (headerBeginsAt(in, expected, last.getMagicWordIn(), headerBytes, fileSize)) {
            in.clear();
            in.seekg(expected);
            reader.read(in, false);
        } else {
            // The size leads astray (bytes inserted or lost before the next
            // record, or a damaged size): search on from this body, so that
            // a record the size points past is found too.
            pos = findLinkedHeader(in, lastPos + headerBytes, reader, headerBytes, fileSize);
            if (pos < 0) {
                break;
            }
            if (result.firstBreak < 0) {
                result.firstBreak = expected;
            }
            ++result.chainBreaks;
            result.bytesOutsideChain += std::max<INT64>(0, pos - expected);
        }
        if (in.fail()) {
            break;
        }
        last = reader;
        lastPos = pos;
    }

    if (isTrailer(last)) {
        const INT64 end = lastPos + headerBytes;
        result.cutLength = std::min(end, fileSize);
        result.verdict = end >= fileSize ? Verdict::Valid : Verdict::CutAfterTrailer;
        return result;
    }

    // A recording of one complete record, cut before a further header could
    // begin, is kept with that record; after a single header, anything
    // longer than a header that the walk found no header in is no recording.
    const INT64 recordEnd = lastPos + headerBytes + static_cast<INT64>(last.getSizeOfThisMsg());
    const bool oneCompleteRecord =
        lastPos == firstPos && recordEnd <= fileSize && fileSize - recordEnd < headerBytes;
    if (lastPos <= headerBytes && !oneCompleteRecord) {
        result.verdict = Verdict::OneHeaderOnly;
        return result;
    }
    if (last.getMagicWordIn() == UmboDataHeader::MagicWordLegacy) {
        // A current-form trailer after legacy headers could be read by no
        // reader, which keeps to the form of the first header.
        result.verdict = Verdict::LegacyHeaders;
        return result;
    }
    if (recordEnd <= fileSize) {
        result.cutLength = recordEnd;
        result.trailerPrevSize = last.getSizeOfThisMsg();
    } else {
        result.cutLength = lastPos;
        result.trailerPrevSize = last.getSizeOfPrevMsg();
    }
    result.trailerTime = last.getTimestamp();
    result.verdict = Verdict::CutAndAppendTrailer;
    return result;
}

void traceTailOnly(const std::string& fileName, const UMRRepairPlan& p)
{
    if (p.tailOnly) {
        REPAIR_TRACE(TLNote) << "Only the last " << kTailWalkBytes << " bytes of UMR file '" << fileName
                             << "' were checked." << std::endl;
    }
}

bool repair(const std::string& fileName)
{
    using Verdict = UMRRepairPlan::Verdict;
    const UMRRepairPlan p = planRepair(fileName);
    if (p.chainBreaks > 0) {
        REPAIR_TRACE(TLWarning) << "UMR file '" << fileName << "' has " << p.bytesOutsideChain << " bytes in "
                                << p.chainBreaks << " place(s) outside its chain of message sizes, the first at byte "
                                << p.firstBreak << "; they stay in the file, and readers pass over them."
                                << std::endl;
    }
    switch (p.verdict) {
    case Verdict::CannotOpen:
        REPAIR_TRACE(TLError) << "Failed to open UMR file '" << fileName << "'" << std::endl;
        return false;
    case Verdict::NoHeader:
        REPAIR_TRACE(TLError) << "No UMR header found in file '" << fileName << "' at all - aborting." << std::endl;
        return false;
    case Verdict::BytesBeforeFirst:
        REPAIR_TRACE(TLError) << "UMR file '" << fileName << "' begins with " << p.bytesOutsideChain
                              << " bytes before its first UMR header, which readers expect at its beginning; "
                                 "the file was left unchanged."
                              << std::endl;
        return false;
    case Verdict::OneHeaderOnly:
        REPAIR_TRACE(TLError) << "UMR file '" << fileName
                              << "' contains one valid UMR header at the beginning, but no further "
                                 "valid header was found. This is weird. Aborting."
                              << std::endl;
        return false;
    case Verdict::LegacyHeaders:
        REPAIR_TRACE(TLError) << "UMR file '" << fileName
                              << "' is made of legacy 20-byte headers and cannot be given a "
                                 "trailer. Aborting."
                              << std::endl;
        return false;
    case Verdict::Valid:
        REPAIR_TRACE(TLNote) << "UMR file '" << fileName << "' is valid and does not have to be repaired."
                             << std::endl;
        traceTailOnly(fileName, p);
        return true;
    case Verdict::CutAfterTrailer:
        if (!ftruncate(fileName, p.cutLength)) {
            REPAIR_TRACE(TLError) << "UMR file '" << fileName << "' contained " << p.bytesCut()
                                  << " extra bytes after the valid UMR trailer, but truncating "
                                     "those was not successful."
                                  << std::endl;
            return false;
        }
        REPAIR_TRACE(TLNote) << "UMR file '" << fileName << "' contained " << p.bytesCut()
                             << " extra bytes after the valid UMR trailer - truncated those "
                                "successfully."
                             << std::endl;
        traceTailOnly(fileName, p);
        return true;
    case Verdict::CutAndAppendTrailer:
        break;
    }

    if (!ftruncate(fileName, p.cutLength)) {
        REPAIR_TRACE(TLError) << "Could not truncate UMR file '" << fileName << "'. Aborting." << std::endl;
        return false;
    }
    std::ofstream out(fileName, std::ios::out | std::ios::app | std::ios::binary);
    if (!out.is_open()) {
        REPAIR_TRACE(TLError) << "Could not open UMR file '" << fileName
                              << "' for write access and appending. Aborting. " << std::endl;
        return false;
    }
    const UmboDataHeader trailer(p.trailerPrevSize, 0, 0, static_cast<UINT16>(DataTypeUMRTrailer), p.trailerTime);
    trailer.write(out);
    // The trailer has only reached the disk when the stream closed cleanly.
    out.close();
    if (out.fail()) {
        // A trailer that reached the disk in part (a full disk) would make
        // the file look damaged in a new way: the file is cut back to the end
        // of its last record.
        const bool cutBack = ftruncate(fileName, p.cutLength);
        REPAIR_TRACE(TLError) << "Could not write correct UMRTrailer to UMR file '" << fileName << "'. Aborting. "
                              << (cutBack ? "The partial trailer was removed again."
                                          : "Removing the partial trailer failed as well.")
                              << std::endl;
        return false;
    }
    const INT64 headerBytes = UmboDataHeader::getSerializedSize();
    REPAIR_TRACE(TLNote) << "UMR file '" << fileName << "' needed to be truncated to " << (p.cutLength + headerBytes)
                         << " out of " << p.fileSize << " bytes, i.e. " << (p.fileSize - (p.cutLength + headerBytes))
                         << " bytes were removed successfully." << std::endl;
    traceTailOnly(fileName, p);
    return true;
}

} // namespace

UMRRepairPlan planUMRRepair(const std::string& fileName)
{
    try {
        return planRepair(fileName);
    } catch (const std::exception&) {
        return UMRRepairPlan();
    }
}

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
