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
#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>
#include <vector>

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

UMRRepairPlan planRepair(const std::string& fileName, std::vector<KeptRecord>* keptOut)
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

    // Every record as the readers take them: a record is kept when its size
    // leads to the next header the chain vouches for.
    std::vector<KeptRecord> kept;
    INT64 trailerPos = -1;
    ptime lastTime = in->getHeader().getTimestamp();
    for (;;) {
        const UmboDataHeader h = in->getHeader();
        const INT64 pos = in->getPos();
        lastTime = h.getTimestamp();
        if (isTrailer(h)) {
            trailerPos = pos;
            break;
        }
        const UINT32 lostBefore = in->getDamage().lostRecords;
        const UmboDataHeader* next = in->skipIntactMsg();
        if (next == nullptr) {
            // The last record: kept when it is complete and nothing but the
            // beginning of a header follows it; an incomplete one is cut.
            const INT64 end = pos + recordBytes(h);
            if (end <= fileSize && fileSize - end < kHeaderLength) {
                kept.push_back({pos, h});
            }
            break;
        }
        if (in->getDamage().lostRecords == lostBefore) {
            kept.push_back({pos, h});
        }
    }
    result.damage = in->getDamage();
    result.chainBreaks = result.damage.places;
    result.bytesOutsideChain = result.damage.skippedBytes;
    result.firstBreak = result.damage.firstPlace;
    result.trailerTime = lastTime;

    if (trailerPos >= 0 && !result.damage.any()) {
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
    if (kept.empty()) {
        result.verdict = Verdict::OneHeaderOnly;
        return result;
    }
    // Damage before the end cannot be cut away: the intact records are
    // copied, without the bytes between them and without frame indexes that
    // the copy would make stale.
    result.rewrite = result.damage.any();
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
    result.appendedBytes = static_cast<INT64>(closingBytes(kept, result.rewrite, lastTime).size());
    for (const KeptRecord& r : kept) {
        result.keptRecords += r.header.getDataType() == DataTypeFrameIndex ? 0 : 1;
    }
    result.verdict = Verdict::CutAndAppendTrailer;
    if (keptOut != nullptr) {
        *keptOut = std::move(kept);
    }
    return result;
}

// Writes the closing bytes at the end of `fileName`; on failure the file is
// cut back to `length`.
bool appendClosing(const std::string& fileName, const std::string& closing, INT64 length)
{
    std::ofstream out(fileName, std::ios::out | std::ios::app | std::ios::binary);
    if (!out.is_open()) {
        REPAIR_TRACE(TLError) << "Could not open UMR file '" << fileName
                              << "' for write access and appending. Aborting. " << std::endl;
        return false;
    }
    out.write(closing.data(), static_cast<std::streamsize>(closing.size()));
    // The trailer has only reached the disk when the stream closed cleanly.
    out.close();
    if (out.fail()) {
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

// Copies the kept records, chained anew, and the closing bytes into a file
// beside the recording, which then replaces it.
bool rewrite(const std::string& fileName, const std::vector<KeptRecord>& kept, const std::string& closing)
{
    const std::string temp = fileName + ".repairing";
    bool ok = true;
    {
        std::ifstream in(fileName, std::ios::in | std::ios::binary);
        std::ofstream out(temp, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!in.is_open() || !out.is_open()) {
            REPAIR_TRACE(TLError) << "Could not open UMR file '" << fileName << "' or '" << temp
                                  << "' for the repair. Aborting. " << std::endl;
            return false;
        }
        std::vector<char> buffer(1024 * 1024);
        UINT32 prevSize = 0;
        for (const KeptRecord& r : kept) {
            UmboDataHeader header(prevSize, r.header.getSizeOfThisMsg(), r.header.getDeviceID(),
                                  r.header.getDataType(), r.header.getTimestamp());
            header.write(out);
            in.clear();
            in.seekg(r.pos + kHeaderLength);
            for (INT64 left = r.header.getSizeOfThisMsg(); left > 0 && ok;) {
                const auto n = static_cast<std::streamsize>(std::min<INT64>(left, static_cast<INT64>(buffer.size())));
                ok = static_cast<bool>(in.read(buffer.data(), n)) && static_cast<bool>(out.write(buffer.data(), n));
                left -= n;
            }
            prevSize = r.header.getSizeOfThisMsg();
        }
        out.write(closing.data(), static_cast<std::streamsize>(closing.size()));
        out.close();
        ok = ok && !out.fail();
    }
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(temp, fileName, ec);
        ok = !ec;
    }
    if (!ok) {
        std::filesystem::remove(temp, ec);
        REPAIR_TRACE(TLError) << "Could not write the repaired copy of UMR file '" << fileName
                              << "'. Aborting; the file was left as it was. " << std::endl;
    }
    return ok;
}

bool repair(const std::string& fileName)
{
    using Verdict = UMRRepairPlan::Verdict;
    std::vector<KeptRecord> kept;
    const UMRRepairPlan p = planRepair(fileName, &kept);
    if (p.damage.any()) {
        REPAIR_TRACE(TLWarning) << "UMR file '" << fileName << "' is damaged: " << p.damage.describe()
                                << ", the first at byte " << p.damage.firstPlace << "." << std::endl;
    }
    switch (p.verdict) {
    case Verdict::CannotOpen:
        REPAIR_TRACE(TLError) << "Failed to open UMR file '" << fileName << "': the file " << p.reason << std::endl;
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
        return true;
    case Verdict::CutAndAppendTrailer:
        break;
    }

    const std::string closing = closingBytes(kept, p.rewrite, p.trailerTime);
    const std::string appended = closing.size() > static_cast<std::size_t>(kHeaderLength)
                                     ? "A frame index and the trailer were appended ("
                                     : "The trailer was appended (";
    if (p.rewrite) {
        if (!rewrite(fileName, kept, closing)) {
            return false;
        }
        REPAIR_TRACE(TLNote) << "UMR file '" << fileName << "' was rewritten with its " << p.keptRecords
                             << " intact records: " << p.cutLength << " out of " << p.fileSize << " bytes were kept, i.e. "
                             << p.bytesCut() << " bytes were removed successfully (" << p.damage.describe() << "). "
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
