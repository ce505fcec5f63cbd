// Builds a frame index from message headers alone: fed header by header by
// the recording writer, or for an existing recording either taken from the
// index stored at its end or rebuilt by scanning its headers.
#pragma once

#include "research/recording/FrameIndex.hpp"
#include "research/recording/RecordingDamage.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <cstddef>
#include <string>

namespace vard::research {

class UMRFileIn;

class FrameIndexer
{
public:
    // Fills an index of its own.
    FrameIndexer();
    // Fills `index`, which must outlive the indexer.
    explicit FrameIndexer(FrameIndex& index);
    virtual ~FrameIndexer();
    FrameIndexer(const FrameIndexer&) = delete;
    FrameIndexer& operator=(const FrameIndexer&) = delete;

    // Progress hook of a scan, called with the fraction done; true stops the
    // scan. The base asks checkAbort(), which says no.
    virtual bool checkAbort();
    virtual bool checkAbort(float fraction);

    // Starts collecting afresh; the entries of the index stay.
    void reset();

    // Takes one message header and the file position of that header, in file
    // order. Always true.
    bool msgHeaderHandler(const UmboDataHeader& header, INT64 filePos);

    // Fills the index for a recording: from its stored index when that can be
    // read (and, with requireSamePolicy, was cut under the index's policy),
    // else by scanning its headers. A stored index that cannot be read counts
    // as none. The scan gets past breaks in the chain of record sizes by
    // searching for the next sound header. False when the recording cannot
    // be opened, the scan was aborted or did not reach the trailer.
    bool readFile(const char* fileName, bool requireSamePolicy);
    bool writeFile(const char* fileName) const;

    // Whether a scan follows the chain of record sizes through the reader's
    // block buffer (the default) or record by record; both give the same
    // index, the first is much faster on small records.
    void setReadInBlocks(bool on) { m_readInBlocks = on; }
    bool getReadInBlocks() const { return m_readInBlocks; }

    const FrameIndex& getFrameIndex() const { return m_index; }
    // The recording held a readable stored index cut under the policy in use.
    bool getIndexIsInUMR() const { return m_indexIsInUMR; }
    // The recording held a readable stored index at all.
    bool getUMRContainsAnyIndex() const { return m_umrContainsAnyIndex; }
    // The recording held a stored index that could not be used (unreadable,
    // or its entries did not hold for the recording's records), so the index
    // was built anew by scanning its headers; it then counts as no stored
    // index. Cleared by reset().
    bool hasRebuiltStoredIndex() const { return m_rebuiltStoredIndex; }
    // What the last scan passed over: the bytes that went into no record,
    // the stretches of them, and the records whose size led to no header
    // (lost: their header is not indexed). Empty after a stored index.
    const RecordingDamage& getDamage() const { return m_damage; }
    // The stretches and bytes of getDamage().
    UINT32 getNumChainBreaks() const { return m_numChainBreaks; }
    INT64 getNumSkippedBytes() const { return m_numSkippedBytes; }

private:
    bool takeStoredIndex(UMRFileIn& reader, bool requireSamePolicy);
    // Whether the entries from `first` on hold: each names a record whose
    // chain fits and that begins its frame (its time, its trigger), and no
    // frame lies between the last entry and the stored index at `indexPos`.
    // Empty when they hold; otherwise what is wrong.
    std::string checkStoredEntries(UMRFileIn& reader, std::size_t first, INT64 indexPos) const;
    bool scan(UMRFileIn& reader);
    const UmboDataHeader* stepForward(UMRFileIn& reader, bool& emptyWarned);
    void restorePolicy(const FramingPolicy& policy);

    FrameIndex m_ownIndex;
    FrameIndex& m_index;
    INT64 m_frameStartPos;
    ptime m_firstTime;
    ptime m_frameStartTime;
    bool m_indexIsInUMR;
    bool m_umrContainsAnyIndex;
    bool m_rebuiltStoredIndex;
    UINT32 m_numChainBreaks;
    INT64 m_numSkippedBytes;
    RecordingDamage m_damage;
    bool m_readInBlocks = true;
};

} // namespace vard::research
