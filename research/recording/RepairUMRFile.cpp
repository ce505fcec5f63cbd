#include "research/recording/RepairUMRFile.hpp"

#include "research/recording/FrameIndexer.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/InputFile.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/StringUtil.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vard::research {

namespace {

constexpr const char* kRepairTraceSource = "UMRFile";
constexpr const char* kModuleVersion = "";

#define REPAIR_TRACE(level) \
    ::vard::research::TraceBuf((level), kRepairTraceSource, kModuleVersion, __LINE__)

constexpr INT64 kHeaderLength = UMRStreamIn::HeaderLength;

// One record the repaired file keeps: where it is, and its header.
struct KeptRecord
{
    INT64 pos;
    UmboDataHeader header;
};

bool isTrailer(const UmboDataHeader& h)
{
    return h.getDataType() == DataTypeUMRTrailer && h.getSizeOfThisMsg() == 0;
}

INT64 recordBytes(const UmboDataHeader& h)
{
    return kHeaderLength + static_cast<INT64>(h.getSizeOfThisMsg());
}

// The frame index of the kept records at the positions they get, and the
// trailer, as the recording writer ends a recording; nothing but the trailer
// when the last record kept is a frame index already.
std::string closingBytes(const std::vector<KeptRecord>& kept, bool rewrite, const ptime& trailerTime)
{
    std::ostringstream out;
    UINT32 prevSize = 0;
    if (!kept.empty() && kept.back().header.getDataType() != DataTypeFrameIndex) {
        FrameIndexer indexer;
        INT64 pos = 0;
        for (const KeptRecord& r : kept) {
            const INT64 at = rewrite ? pos : r.pos;
            indexer.msgHeaderHandler(r.header, at);
            pos += recordBytes(r.header);
        }
        const FrameIndex& index = indexer.getFrameIndex();
        const UmboDataHeader header(kept.back().header.getSizeOfThisMsg(), index.getSerializedSize(), 0,
                                    static_cast<UINT16>(DataTypeFrameIndex), kept.back().header.getTimestamp());
        header.write(out);
        index.write(out);
        prevSize = index.getSerializedSize();
    } else if (!kept.empty()) {
        prevSize = kept.back().header.getSizeOfThisMsg();
    }
    const UmboDataHeader trailer(prevSize, 0, 0, static_cast<UINT16>(DataTypeUMRTrailer), trailerTime);
    trailer.write(out);
    return out.str();
}

// `keptOut` and `closingOut`, when given, get the records the repaired file
// keeps and, when the plan appends, the bytes appended after them.
UMRRepairPlan planRepair(const std::string& fileName, std::vector<KeptRecord>* keptOut,
                         std::string* closingOut = nullptr)
{
    using Verdict = UMRRepairPlan::Verdict;
    UMRRepairPlan result;
    int error = 0;
    const InputFileCheck check = checkInputFile(fileName, true, &error);
    if (!check.ok()) {
        result.reason = describeInputFileProblem(check.problem, error);
        return result;
    }
    result.fileSize = static_cast<INT64>(check.size);
    const INT64 fileSize = result.fileSize;

    std::unique_ptr<UMRFileIn> in;
    try {
        in = std::make_unique<UMRFileIn>(fileName, UMRFileIn::OpenDamaged{});
    } catch (const Error&) {
        result.verdict = Verdict::NoHeader;
        return result;
    }
    if (in->getHeader().getMagicWordIn() == UmboDataHeader::MagicWordLegacy) {
        // The readers' positions assume the current form throughout.
        result.verdict = Verdict::LegacyHeaders;
        return result;
    }

    // Every record as the readers take them (see UMRFileIn's walk): a record
    // is kept when its size leads to the next sound header; end markers
    // that records follow and copies of records kept before are passed over.
    std::vector<KeptRecord> kept;
    INT64 trailerPos = -1;
    ptime lastTime = in->getHeader().getTimestamp();
    std::size_t headersAfterFirst = 0;
    for (;; ++headersAfterFirst) {
        const UmboDataHeader h = in->getHeader();
        const INT64 pos = in->getPos();
        lastTime = h.getTimestamp();
        if (in->isAtTrailer()) {
            if (isTrailer(h)) {
                trailerPos = pos;
            } else if (h.getSizeOfThisMsg() == 0 && pos + kHeaderLength == fileSize) {
                // An empty record of another type that ends the file.
                kept.push_back({pos, h});
            }
            break;
        }
        bool intact = false;
        const UmboDataHeader* next = in->skipIntactMsg(&intact);
        if (intact) {
            kept.push_back({pos, h});
        }
        if (next == nullptr) {
            break;
        }
    }
    result.damage = in->getDamage();
    result.trailerTime = lastTime;

    // The readers open a recording only when its first record is no later
    // than its end (the trailer, or the record before it): records at the
    // beginning whose time lies after the end by more than the recording
    // lasts (at least a second) cannot begin it, their time is wrong. Records
    // later than the end by less are records out of order, and a time that
    // is wrong at the end instead (most records would be dropped): both are
    // mended by ending the repaired file at the latest time.
    bool mendEndTime = false;
    if (!kept.empty()) {
        ptime end = lastTime;
        const ptime lastKept = kept.back().header.getTimestamp();
        if (lastKept > end) {
            end = lastKept;
        }
        std::size_t firstInTime = 0;
        while (firstInTime < kept.size() && kept[firstInTime].header.getTimestamp() > end) {
            ++firstInTime;
        }
        ptime earliest = end;
        for (std::size_t i = firstInTime; i < kept.size(); ++i) {
            earliest = std::min(earliest, kept[i].header.getTimestamp());
        }
        const auto lasts = std::max<boost::posix_time::time_duration>(end - earliest, boost::posix_time::seconds(1));
        std::size_t late = 0;
        while (late < kept.size() && kept[late].header.getTimestamp() > end + lasts) {
            ++late;
        }
        if (late > 0 && 2 * late <= kept.size()) {
            for (std::size_t i = 0; i < late; ++i) {
                result.damage.addLostRecord(kept[i].pos);
                result.damage.addSkipped(kept[i].pos, recordBytes(kept[i].header));
            }
            kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(late));
        }
        if (kept.front().header.getTimestamp() > result.trailerTime) {
            for (const KeptRecord& r : kept) {
                result.trailerTime = std::max(result.trailerTime, r.header.getTimestamp());
            }
            mendEndTime = true;
        }
    }
    result.truncated = trailerPos < 0;
    result.endTimeMended = mendEndTime;
    result.chainBreaks = result.damage.places;
    result.bytesOutsideChain = result.damage.skippedBytes;
    result.firstBreak = result.damage.firstPlace;

    if (trailerPos >= 0 && !result.damage.any() && !mendEndTime) {
        const INT64 end = trailerPos + kHeaderLength;
        result.cutLength = std::min(end, fileSize);
        result.verdict = end >= fileSize ? Verdict::Valid : Verdict::CutAfterTrailer;
        for (const KeptRecord& r : kept) {
            result.keptRecords += r.header.getDataType() == DataTypeFrameIndex ? 0 : 1;
        }
        if (keptOut != nullptr) {
            *keptOut = std::move(kept);
        }
        return result;
    }
    // One record at the beginning and then bytes that hold no header: what
    // follows is no recording, and cutting it away would keep one record of
    // a file that may be something else altogether.
    const bool oneRecordThenGarbage =
        headersAfterFirst == 0 && kept.size() == 1 && kept.front().pos <= kHeaderLength &&
        fileSize - (kept.front().pos + recordBytes(kept.front().header)) >= kHeaderLength;
    if (kept.empty() || (trailerPos < 0 && oneRecordThenGarbage)) {
        result.verdict = Verdict::OneHeaderOnly;
        return result;
    }
    // Damage before the end cannot be cut away: the intact records are
    // copied, chained anew, without the bytes between them and without
    // frame indexes that the copy would make stale.
    result.rewrite = result.damage.any() || mendEndTime;
    if (result.rewrite) {
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [](const KeptRecord& r) { return r.header.getDataType() == DataTypeFrameIndex; }),
                   kept.end());
        if (kept.empty()) {
            result.verdict = Verdict::OneHeaderOnly;
            return result;
        }
        result.cutLength = 0;
        for (const KeptRecord& r : kept) {
            result.cutLength += recordBytes(r.header);
        }
    } else {
        result.cutLength = kept.back().pos + recordBytes(kept.back().header);
    }
    result.trailerPrevSize = kept.back().header.getSizeOfThisMsg();
    std::string closing = closingBytes(kept, result.rewrite, result.trailerTime);
    result.appendedBytes = static_cast<INT64>(closing.size());
    for (const KeptRecord& r : kept) {
        result.keptRecords += r.header.getDataType() == DataTypeFrameIndex ? 0 : 1;
    }
    result.verdict = Verdict::CutAndAppendTrailer;
    if (keptOut != nullptr) {
        *keptOut = std::move(kept);
    }
    if (closingOut != nullptr) {
        *closingOut = std::move(closing);
    }
    return result;
}

// Writes all `n` bytes to `fd`; false on any error.
bool writeAll(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

// Puts what was written to the file on the disk, so that a power loss after
// the repair reported success does not take it back.
bool syncFile(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The same for the folder that holds the file: a rename in it is only on the
// disk once the folder is.
bool syncFolderOf(const std::string& fileName)
{
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes the closing bytes at the end of `fileName` and syncs the file; on
// failure the file is cut back to `length`.
bool appendClosing(const std::string& fileName, const std::string& closing, INT64 length)
{
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        REPAIR_TRACE(TLError) << "Could not open UMR file '" << fileName
                              << "' for write access and appending. Aborting. " << std::endl;
        return false;
    }
    bool ok = writeAll(fd, closing.data(), closing.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        // A trailer that reached the disk in part (a full disk) would make
        // the file look damaged in a new way: the file is cut back to the end
        // of its last record.
        const bool cutBack = ftruncate(fileName, length);
        REPAIR_TRACE(TLError) << "Could not write correct UMRTrailer to UMR file '" << fileName << "'. Aborting. "
                              << (cutBack ? "The partial trailer was removed again."
                                          : "Removing the partial trailer failed as well.")
                              << std::endl;
        return false;
    }
    return true;
}

// Copies the kept records, chained anew, and the closing bytes into a new
// file beside the recording, which then replaces it. The copy gets a name of
// its own, created exclusively (a file of that name left by an interrupted
// repair, or anybody's, is never overwritten), the recording's mode and
// owner, and is on the disk before it replaces the recording; the folder is
// synced after, so that a power loss leaves either file whole.
bool rewrite(const std::string& fileName, const std::vector<KeptRecord>& kept, const std::string& closing)
{
    struct stat original {};
    if (::stat(fileName.c_str(), &original) != 0) {
        REPAIR_TRACE(TLError) << "Could not open UMR file '" << fileName << "' for the repair. Aborting. "
                              << std::endl;
        return false;
    }
    std::string temp = fileName + ".repairing-XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        REPAIR_TRACE(TLError) << "Could not create a file beside UMR file '" << fileName
                              << "' for the repair (" << std::strerror(errno)
                              << "). Aborting; the file was left as it was. " << std::endl;
        return false;
    }
    bool ok = ::fchmod(out, original.st_mode & 07777) == 0;
    // Only the owner's group can be kept by anyone else; failing that the
    // copy stays the user's, as any file the user writes.
    [[maybe_unused]] const int owned = ::fchown(out, original.st_uid, original.st_gid);
    {
        std::ifstream in(fileName, std::ios::in | std::ios::binary);
        ok = ok && in.is_open();
        std::string buffer;
        buffer.reserve(1024 * 1024 + 64 * 1024);
        const auto flush = [&] {
            ok = ok && writeAll(out, buffer.data(), buffer.size());
            buffer.clear();
        };
        std::ostringstream headerBytes;
        std::vector<char> body(64 * 1024);
        UINT32 prevSize = 0;
        for (const KeptRecord& r : kept) {
            if (!ok) {
                break;
            }
            const UmboDataHeader header(prevSize, r.header.getSizeOfThisMsg(), r.header.getDeviceID(),
                                        r.header.getDataType(), r.header.getTimestamp());
            headerBytes.str(std::string());
            header.write(headerBytes);
            buffer += headerBytes.str();
            in.clear();
            in.seekg(r.pos + kHeaderLength);
            for (INT64 left = r.header.getSizeOfThisMsg(); left > 0 && ok;) {
                const auto n = static_cast<std::streamsize>(std::min<INT64>(left, static_cast<INT64>(body.size())));
                ok = static_cast<bool>(in.read(body.data(), n));
                buffer.append(body.data(), static_cast<std::size_t>(n));
                left -= n;
                if (buffer.size() >= 1024 * 1024) {
                    flush();
                }
            }
            prevSize = r.header.getSizeOfThisMsg();
        }
        buffer += closing;
        flush();
    }
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (ok) {
        ok = ::rename(temp.c_str(), fileName.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        REPAIR_TRACE(TLError) << "Could not write the repaired copy of UMR file '" << fileName
                              << "'. Aborting; the file was left as it was. " << std::endl;
        return false;
    }
    if (!syncFolderOf(fileName)) {
        REPAIR_TRACE(TLWarning) << "The folder of UMR file '" << fileName
                                << "' could not be synced after the repair; a power loss now may undo it."
                                << std::endl;
    }
    return true;
}

bool repair(const std::string& fileName)
{
    using Verdict = UMRRepairPlan::Verdict;
    std::vector<KeptRecord> kept;
    std::string closing;
    const UMRRepairPlan p = planRepair(fileName, &kept, &closing);
    if (p.damage.any()) {
        REPAIR_TRACE(TLWarning) << "UMR file '" << fileName << "' is damaged: " << p.damage.describe()
                                << ", the first at byte " << p.damage.firstPlace << "." << std::endl;
    }
    switch (p.verdict) {
    case Verdict::CannotOpen:
        REPAIR_TRACE(TLError) << "Failed to open UMR file '" << fileName << "'" << std::endl;
        REPAIR_TRACE(TLError) << "'" << fileName << "' " << p.reason << "." << std::endl;
        return false;
    case Verdict::NoHeader:
        REPAIR_TRACE(TLError) << "No UMR header found in file '" << fileName << "' at all - aborting." << std::endl;
        return false;
    case Verdict::BytesBeforeFirst:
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
        if (!syncFile(fileName)) {
            REPAIR_TRACE(TLWarning) << "UMR file '" << fileName
                                    << "' could not be synced after the repair; a power loss now may undo it."
                                    << std::endl;
        }
        return true;
    case Verdict::CutAndAppendTrailer:
        break;
    }

    const std::string appended = closing.size() > static_cast<std::size_t>(kHeaderLength)
                                     ? "A frame index and the trailer were appended ("
                                     : "The trailer was appended (";
    if (p.rewrite) {
        if (!rewrite(fileName, kept, closing)) {
            return false;
        }
        REPAIR_TRACE(TLNote) << "UMR file '" << fileName << "' was rewritten with its " << p.keptRecords
                             << " intact records: " << p.cutLength << " out of " << p.fileSize << " bytes were kept, i.e. "
                             << p.bytesCut() << " bytes were removed successfully (" << p.rewriteReasons() << "). "
                             << appended << closing.size() << " bytes; the repaired file has " << p.repairedSize()
                             << " bytes)." << std::endl;
        return true;
    }
    if (!ftruncate(fileName, p.cutLength)) {
        REPAIR_TRACE(TLError) << "Could not truncate UMR file '" << fileName << "'. Aborting." << std::endl;
        return false;
    }
    if (!appendClosing(fileName, closing, p.cutLength)) {
        return false;
    }
    REPAIR_TRACE(TLNote) << "UMR file '" << fileName << "' needed to be truncated to " << p.cutLength << " out of "
                         << p.fileSize << " bytes, i.e. " << p.bytesCut() << " bytes were removed successfully. "
                         << appended << closing.size() << " bytes; the repaired file has " << p.repairedSize()
                         << " bytes)." << std::endl;
    return true;
}

} // namespace

std::string UMRRepairPlan::rewriteReasons() const
{
    std::string reasons = damage.any() ? damage.describe() : std::string();
    const auto add = [&reasons](const char* what) { reasons += (reasons.empty() ? "" : "; ") + std::string(what); };
    if (truncated && !damage.any()) {
        add("the recording was truncated after its last complete record");
    }
    if (endTimeMended) {
        add("the time at its end lay before its first record's and was set to its latest record's");
    }
    return reasons.empty() ? damage.describe() : reasons;
}

UMRRepairPlan planUMRRepair(const std::string& fileName)
{
    try {
        return planRepair(fileName, nullptr);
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
