#include "research/recording/FrameIndexer.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/Trace.hpp"
#include "research/recording/UMRFileIn.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <fstream>
#include <ios>
#include <string>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "2.0.1";

// Bytes the start of the current frame must advance between progress calls.
constexpr INT64 kProgressStepBytes = 1000000;
// Room for one entry per this many bytes of recording is reserved, up to a
// limit: pages of the room that stay unused are never touched, while growing
// the list copies every entry into new memory.
constexpr INT64 kBytesPerReservedEntry = 2048;
constexpr INT64 kMostReservedEntries = INT64(1) << 22;

constexpr INT64 kHeaderLength = UMRStreamIn::HeaderLength;

// A stored index is checked at its first entries and at as many more spread
// over the rest, and at its last one.
constexpr std::size_t kFirstEntriesChecked = 16;
constexpr std::size_t kSpreadEntriesChecked = 16;

} // namespace

FrameIndexer::FrameIndexer() : m_index(m_ownIndex)
{
    reset();
}

FrameIndexer::FrameIndexer(FrameIndex& index) : m_index(index)
{
    reset();
}

FrameIndexer::~FrameIndexer() = default;

bool FrameIndexer::checkAbort()
{
    return false;
}

bool FrameIndexer::checkAbort(float)
{
    return checkAbort();
}

void FrameIndexer::reset()
{
    m_frameStartPos = 0;
    m_firstTime = ptime(boost::posix_time::not_a_date_time);
    m_frameStartTime = ptime(boost::posix_time::not_a_date_time);
    m_indexIsInUMR = false;
    m_umrContainsAnyIndex = false;
    m_rebuiltStoredIndex = false;
    m_numChainBreaks = 0;
    m_numSkippedBytes = 0;
    m_damage = RecordingDamage();
}

bool FrameIndexer::msgHeaderHandler(const UmboDataHeader& header, INT64 filePos)
{
    // The time is only converted where it is kept: most headers neither open
    // the recording nor a frame.
    const bool opensFrame = m_frameStartTime.is_not_a_date_time();
    const FramingPolicy& policy = m_index.getFramingPolicy();
    const bool trigger = policy.isTrigger(static_cast<DataType>(header.getDataType()), header.getDeviceID());
    const bool belongsToNew = trigger && policy.getTriggerBelongsToNewFrame();
    if (opensFrame || belongsToNew) {
        const ptime t = header.getTimestamp();
        if (m_firstTime.is_not_a_date_time()) {
            m_firstTime = t;
        }
        m_frameStartTime = t;
        m_frameStartPos = filePos;
    }
    if (!trigger) {
        return true;
    }
    m_index.addFrame(m_frameStartPos, m_frameStartTime - m_firstTime, header.getDeviceID());
    if (!belongsToNew) {
        m_frameStartTime = ptime(boost::posix_time::not_a_date_time);
    }
    return true;
}

bool FrameIndexer::readFile(const char* fileName, bool requireSamePolicy)
{
    reset();
    if (fileName == nullptr) {
        VARD_TRACE(TLError) << "FrameIndexer::readFile was called without a file name" << std::endl;
        return false;
    }
    try {
        UMRFileIn reader(fileName, false);
        if (takeStoredIndex(reader, requireSamePolicy)) {
            return true;
        }
        return scan(reader);
    } catch (const Error& e) {
        VARD_TRACE(TLError) << "Error exception in Indexer: " << e.longDesc() << std::endl;
    } catch (const std::ios_base::failure& e) {
        VARD_TRACE(TLError) << "Error exception ios_base::failure in Indexer of frameStartPos="
                            << m_frameStartPos << ": " << e.what() << std::endl;
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Error exception in Indexer: " << e.what() << std::endl;
    }
    return false;
}

bool FrameIndexer::writeFile(const char* fileName) const
{
    return m_index.writeFile(fileName);
}

bool FrameIndexer::takeStoredIndex(UMRFileIn& reader, bool requireSamePolicy)
{
    const UmboDataHeader* beforeTrailer = nullptr;
    try {
        if (reader.lastMsg() != nullptr) {
            beforeTrailer = reader.skipMsg(false);
        }
    } catch (const std::ios_base::failure& e) {
        VARD_TRACE(TLWarning) << "The record before the trailer of UMR file '" << reader.getFileName()
                              << "' cannot be read (" << e.what()
                              << "); indexing the recording by scanning its headers" << std::endl;
        return false;
    }
    if (beforeTrailer == nullptr || beforeTrailer->getDataType() != DataTypeFrameIndex) {
        return false;
    }

    const FramingPolicy policyInUse = m_index.getFramingPolicy();
    const std::size_t entriesBefore = m_index.size();
    const INT64 fileSize = reader.getFileSize();
    std::string problem;
    try {
        const UINT32 bodySize = beforeTrailer->getSizeOfThisMsg();
        reader.readMsg(m_index, true);
        const std::size_t read = m_index.size() - entriesBefore;
        if (bodySize < FrameIndex::PrefixBytes ||
            read * FrameIndexEntry::getSerializedSize() != bodySize - FrameIndex::PrefixBytes) {
            problem = "its " + std::to_string(read) + " entries do not fill its body of " +
                      std::to_string(bodySize) + " bytes";
        }
        // A stored index is only taken when every entry points at a header
        // position inside the recording, in ascending order.
        INT64 previous = 0;
        for (std::size_t i = entriesBefore; i < m_index.size() && problem.empty(); ++i) {
            const INT64 pos = m_index[i].getFilePos();
            if (pos < previous || pos > fileSize - kHeaderLength) {
                problem = "entry " + std::to_string(i) + " points to position " + std::to_string(pos);
            }
            previous = pos;
        }
    } catch (const std::ios_base::failure& e) {
        problem = e.what();
    }
    // Either way the stored index counts as none, so that the caller keeps
    // an index file and the recording is not scanned on every opening.
    const auto dropStoredIndex = [&](const std::string& why) {
        VARD_TRACE(TLWarning) << "The frame index stored in UMR file '" << reader.getFileName() << "' " << why
                              << std::endl;
        m_index.clear();
        restorePolicy(policyInUse);
        m_rebuiltStoredIndex = true;
        return false;
    };
    if (!problem.empty()) {
        return dropStoredIndex("cannot be used (" + problem + "); indexing the recording by scanning its headers");
    }
    // An index that was stored with another recording, or whose positions
    // were shifted (a byte copy of a part), reads well but points into the
    // middle of records: each frame loaded through it would have to search
    // for its header. Only the entries just read are looked at: those the
    // index held before belong to another recording.
    problem = checkStoredEntries(reader, entriesBefore);
    if (!problem.empty()) {
        return dropStoredIndex("did not fit the recording (" + problem +
                               ") and was built anew by scanning its headers");
    }

    m_umrContainsAnyIndex = true;
    m_indexIsInUMR = (policyInUse == m_index.getFramingPolicy());
    if (!requireSamePolicy || m_indexIsInUMR) {
        return true;
    }
    m_index.clear();
    restorePolicy(policyInUse);
    return false;
}

std::string FrameIndexer::checkStoredEntries(const UMRFileIn& reader, std::size_t first) const
{
    const std::size_t count = m_index.size() - first;
    if (count == 0) {
        return {};
    }
    std::ifstream file(reader.getFileName(), std::ios::binary);
    if (!file) {
        // The reader has the file open; a second open failing says nothing
        // about the index.
        return {};
    }
    const INT64 fileSize = reader.getFileSize();
    // The magic word the recording's records carry.
    UINT8 start[4];
    if (!file.read(reinterpret_cast<char*>(start), sizeof start)) {
        return {};
    }
    const UINT8* s = start;
    const UINT32 magic = memread<UINT32>(s);
    if (magic != UmboDataHeader::MagicWordCurrent) {
        // Legacy records have headers of another length: not checked.
        return {};
    }
    const auto readAt = [&file](INT64 pos, UINT8* out, std::size_t n) {
        file.clear();
        file.seekg(static_cast<std::streamoff>(pos));
        return static_cast<bool>(file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)));
    };
    // A record begins at `pos` when a header lies there and the header after
    // its body links back to it (or it ends the file).
    const auto beginsRecord = [&](INT64 pos) {
        UINT8 header[12];
        if (pos < 0 || pos > fileSize - kHeaderLength || !readAt(pos, header, sizeof header)) {
            return false;
        }
        const UINT8* p = header;
        if (memread<UINT32>(p) != magic) {
            return false;
        }
        memread<UINT32>(p); // previous size
        const UINT32 size = memread<UINT32>(p);
        const INT64 next = pos + kHeaderLength + static_cast<INT64>(size);
        if (next == fileSize) {
            return size == 0;
        }
        UINT8 after[8];
        if (next > fileSize - kHeaderLength || !readAt(next, after, sizeof after)) {
            return false;
        }
        p = after;
        return memread<UINT32>(p) == magic && memread<UINT32>(p) == size;
    };

    std::vector<std::size_t> checked;
    for (std::size_t i = 0; i < std::min(count, kFirstEntriesChecked); ++i) {
        checked.push_back(i);
    }
    if (count > kFirstEntriesChecked) {
        const std::size_t step = std::max<std::size_t>(1, (count - kFirstEntriesChecked) / kSpreadEntriesChecked);
        for (std::size_t i = kFirstEntriesChecked + step - 1; i < count; i += step) {
            checked.push_back(i);
        }
        checked.push_back(count - 1);
    }
    checked.erase(std::unique(checked.begin(), checked.end()), checked.end());
    // A record damaged after the index was written misses too, and costs
    // its frame a search; an index that does not fit misses nearly always.
    std::size_t misses = 0;
    std::string firstMiss;
    for (const std::size_t i : checked) {
        const INT64 pos = m_index[first + i].getFilePos();
        if (!beginsRecord(pos)) {
            if (misses++ == 0) {
                firstMiss = "entry " + std::to_string(i) + " at position " + std::to_string(pos);
            }
        }
    }
    if (2 * misses < checked.size()) {
        return {};
    }
    return std::to_string(misses) + " of the " + std::to_string(checked.size()) +
           " entries looked at point where no record begins, the first " + firstMiss;
}

void FrameIndexer::restorePolicy(const FramingPolicy& policy)
{
    m_index.m_framingPolicy = policy;
    m_index.m_lastFrameTime = time_duration(0, 0, 0, 0);
}

bool FrameIndexer::scan(UMRFileIn& reader)
{
    const INT64 fileSize = reader.getFileSize();
    m_index.reserve(static_cast<std::size_t>(std::min(fileSize / kBytesPerReservedEntry, kMostReservedEntries)));
    bool emptyWarned = false;
    bool aborted = false;

    INT64 lastProgressPos = 0;
    // Indexes one header; false at the trailer or when the scan is aborted.
    const UMRFileIn::ChainVisitor take = [&](const UmboDataHeader& header, INT64 pos) {
        if (header.getDataType() == DataTypeUMRTrailer) {
            return false;
        }
        msgHeaderHandler(header, pos);
        if (m_frameStartPos - lastProgressPos > kProgressStepBytes) {
            const long double done = static_cast<long double>(m_frameStartPos) / static_cast<long double>(fileSize);
            if (checkAbort(static_cast<float>(done))) {
                aborted = true;
                return false;
            }
            lastProgressPos = m_frameStartPos;
        }
        return true;
    };

    const UmboDataHeader* header = reader.firstMsg();
    lastProgressPos = reader.getPos();
    while (header != nullptr && take(*header, reader.getPos())) {
        if (m_readInBlocks) {
            // As far as the chain holds, in one pass over the file's blocks;
            // where it breaks, the record-by-record steps below take over.
            reader.walkChain(take);
            if (reader.getHeader().getDataType() == DataTypeUMRTrailer) {
                header = &reader.getHeader();
                break;
            }
        }
        if (aborted) {
            return false;
        }
        header = stepForward(reader, emptyWarned);
    }
    if (aborted) {
        return false;
    }
    m_damage = reader.getDamage();
    m_numChainBreaks = m_damage.places;
    m_numSkippedBytes = m_damage.skippedBytes;
    if (m_damage.any()) {
        VARD_TRACE(TLWarning) << "UMR file '" << reader.getFileName() << "' was indexed past damage: "
                              << m_damage.describe() << " (the first at byte " << m_damage.firstPlace << ")"
                              << std::endl;
    }
    return header != nullptr;
}

const UmboDataHeader* FrameIndexer::stepForward(UMRFileIn& reader, bool& emptyWarned)
{
    const INT64 pos = reader.getPos();
    const UINT32 size = reader.getHeader().getSizeOfThisMsg();
    const UINT16 type = reader.getHeader().getDataType();
    if (size == 0 && !emptyWarned) {
        // Readers of the Part's kind end the recording at an empty body;
        // indexing goes on after it.
        VARD_TRACE(TLWarning) << "Record of type " << hex(type, 4, true) << " at position " << pos
                              << " of UMR file '" << reader.getFileName()
                              << "' has an empty body; readers stop there, indexing goes on after it" << std::endl;
        emptyWarned = true;
    }
    const UINT32 lostBefore = reader.getDamage().lostRecords;
    const UmboDataHeader* next = reader.skipIntactMsg();
    if (reader.getDamage().lostRecords != lostBefore && !m_index.empty() &&
        m_index.m_entries.back().getFilePos() == pos) {
        // A frame whose first record cannot be delimited cannot be loaded:
        // its messages go to the frame before it.
        m_index.m_entries.pop_back();
        m_index.m_lastFrameTime =
            m_index.empty() ? time_duration(0, 0, 0, 0) : m_index.m_entries.back().getTimestamp();
    }
    if (next == nullptr) {
        VARD_TRACE(TLError) << "No further record found in UMR file '" << reader.getFileName()
                            << "' after position " << pos << std::endl;
    }
    return next;
}

} // namespace vard::research
