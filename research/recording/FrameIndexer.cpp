#include "research/recording/FrameIndexer.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/Trace.hpp"
#include "research/recording/UMRFileIn.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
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

// The records of the last frame looked at, up to the stored index: a frame
// holds a few dozen.
constexpr std::size_t kLastFrameRecordsChecked = 100000;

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
    const INT64 indexPos = reader.getPos();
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
    // An index that was stored with another recording, whose positions were
    // shifted (a byte copy of a part), or whose recording was damaged or
    // joined to another after it was written, reads well but names records
    // that are not its frames: frames loaded through it would lose or repeat
    // records. Only the entries just read are looked at: those the index
    // held before belong to another recording.
    problem = checkStoredEntries(reader, entriesBefore, indexPos);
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

std::string FrameIndexer::checkStoredEntries(UMRFileIn& reader, std::size_t first, INT64 indexPos) const
{
    UmboDataHeader header;
    if (!reader.peekHeader(0, header)) {
        // Legacy records have headers of another length: not checked.
        return {};
    }
    const ptime firstTime = header.getTimestamp();
    // A stored policy without the newest scan types counts as holding them
    // (the index is taken as cut under the policy in use).
    const FramingPolicy policy = m_index.getFramingPolicy().completed();
    const bool triggerOpensFrame = policy.getTriggerBelongsToNewFrame();
    const auto at = [](std::size_t i, INT64 pos) {
        return "entry " + std::to_string(i) + " at position " + std::to_string(pos);
    };

    // Every entry names the record that begins its frame: a record whose
    // chain fits, with the entry's time and (when the trigger opens the
    // frame) the entry's trigger.
    INT64 previous = -1;
    for (std::size_t i = first; i < m_index.size(); ++i) {
        const FrameIndexEntry& entry = m_index[i];
        const INT64 pos = entry.getFilePos();
        const std::size_t k = i - first;
        if (pos <= previous) {
            return at(k, pos) + " does not follow the entry before it";
        }
        previous = pos;
        if (!reader.peekLinkedHeader(pos, header)) {
            return at(k, pos) + " names no record whose chain fits";
        }
        const DataType type = static_cast<DataType>(header.getDataType());
        if (triggerOpensFrame && (!policy.isTrigger(type, header.getDeviceID()) ||
                                  header.getDeviceID() != entry.getFromDeviceID())) {
            return at(k, pos) + " names a record of type " + hex(header.getDataType(), 4, true) +
                   " of device " + std::to_string(header.getDeviceID()) + ", not its frame's trigger";
        }
        const INT64 ms = (header.getTimestamp() - firstTime).total_milliseconds();
        if (ms != entry.getTimestamp().total_milliseconds()) {
            return at(k, pos) + " has the time " + std::to_string(entry.getTimestamp().total_milliseconds()) +
                   " ms, the record it names " + std::to_string(ms) + " ms";
        }
    }

    // The last frame runs on to the stored index: no frame of the recording
    // lies after the last entry (as in recordings joined one after the
    // other, whose index holds the frames of the first only). A trigger
    // that closes its frame ends the last entry's frame.
    const bool empty = m_index.size() == first;
    INT64 pos = empty ? 0 : m_index[m_index.size() - 1].getFilePos();
    std::size_t triggersAllowed = (triggerOpensFrame && empty) ? 0 : 1;
    for (std::size_t walked = 0; pos < indexPos && walked < kLastFrameRecordsChecked; ++walked) {
        if (!reader.peekLinkedHeader(pos, header)) {
            return "the records after the last entry do not chain up to the stored index (at position " +
                   std::to_string(pos) + ")";
        }
        if (policy.isTrigger(static_cast<DataType>(header.getDataType()), header.getDeviceID())) {
            if (triggersAllowed == 0) {
                return "a frame at position " + std::to_string(pos) + " after the last entry is missing";
            }
            --triggersAllowed;
        }
        pos += UMRStreamIn::HeaderLength + header.getSizeOfThisMsg();
    }
    return {};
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
        if (reader.isAtTrailer()) {
            return false;
        }
        if (header.getDataType() == DataTypeUMRTrailer && header.getSizeOfThisMsg() == 0) {
            // An end marker before the end (the first record of the file):
            // no frame of its own; the steps below pass over it.
            return true;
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
            if (reader.isAtTrailer()) {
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
    m_index.m_copies = reader.getCopiesPassedOver();
    std::sort(m_index.m_copies.begin(), m_index.m_copies.end());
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
