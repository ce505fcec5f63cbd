// The table of a recording's frames: per frame the file position of its first
// message, its time since the recording's first message and the device of its
// trigger, with the framing policy the frames were cut under. Stored as the
// body of a 0x6130 record at the end of every recording and as index files
// ("<recording>x") holding that body alone.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/recording/FramingPolicy.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <vector>

namespace vard::research {

class FrameIndexEntry
{
public:
    FrameIndexEntry();
    FrameIndexEntry(INT64 filePos, const time_duration& timestamp, UINT8 deviceId);

    INT64 getFilePos() const { return m_filePos; }
    void setFilePos(INT64 pos) { m_filePos = pos; }
    const time_duration& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const time_duration& t) { m_timestamp = t; }
    UINT8 getFromDeviceID() const { return m_fromDeviceId; }
    void setFromDeviceID(UINT8 id) { m_fromDeviceId = id; }

    // 17 bytes: position, whole milliseconds, device. False on a short or
    // damaged entry (a time no duration can hold).
    bool read(std::istream& is);
    bool write(std::ostream& os) const;
    static constexpr UINT32 getSerializedSize() { return 17; }

    bool operator==(const FrameIndexEntry& other) const = default;

private:
    INT64 m_filePos;
    time_duration m_timestamp;
    UINT8 m_fromDeviceId;
};

class FrameIndex : public Serializable
{
public:
    using Entries = std::vector<FrameIndexEntry>;
    using const_iterator = Entries::const_iterator;
    using iterator = Entries::iterator;

    // Bytes before the first entry: fixed fields, policy and zero fill.
    static constexpr UINT32 PrefixBytes = 128;

    FrameIndex();

    // The sequence of entries.
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const FrameIndexEntry& operator[](std::size_t i) const { return m_entries[i]; }
    FrameIndexEntry& operator[](std::size_t i) { return m_entries[i]; }
    const FrameIndexEntry& at(std::size_t i) const { return m_entries.at(i); }
    void clear()
    {
        m_entries.clear();
        m_copies.clear();
    }
    void reserve(std::size_t n) { m_entries.reserve(n); }
    std::size_t capacity() const { return m_entries.capacity(); }
    void push_back(const FrameIndexEntry& e) { m_entries.push_back(e); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }

    // Appends an entry; its time becomes the last frame time.
    void addFrame(INT64 filePos, const time_duration& timestamp, UINT8 deviceId);
    const FrameIndexEntry* getFrame(unsigned int i) const;
    const FrameIndexEntry* getFirstFrame() const;
    const FrameIndexEntry* getLastFrame() const;

    // before false: the first entry at or after the value; before true: the
    // last entry strictly before it; -1 when there is none.
    int getFrameIndex(const time_duration& t, bool before) const;
    int getFrameIndex(INT64 filePos, bool before) const;

    // Last frame time minus the first entry's time; 0 when empty.
    time_duration getDuration() const;
    const time_duration& getLastFrameTime() const { return m_lastFrameTime; }

    // The copies of records (a range of the file written twice) that the
    // scan which built this index passed over, by file position, ascending:
    // frames loaded in any order pass them over as well. Only an index built
    // by a scan knows them; they are neither stored nor written to a file.
    const std::vector<INT64>& getCopiesPassedOver() const { return m_copies; }

    const FramingPolicy& getFramingPolicy() const { return m_framingPolicy; }
    // Refuses (with an Error trace line) a policy of more serialized bytes
    // than an index holds.
    void setFramingPolicy(const FramingPolicy& policy);

    // Appends the entries read; a body the header gives a size for is not
    // read past. A damaged index fails the stream.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeFrameIndex; }

    bool readFile(const char* fileName);
    bool writeFile(const char* fileName) const;

private:
    friend class FrameIndexer;

    // `bytesAvailable`: the bytes the index can occupy, 0 when unknown.
    std::istream& readFrom(std::istream& is, UINT64 bytesAvailable);

    Entries m_entries;
    time_duration m_lastFrameTime;
    FramingPolicy m_framingPolicy;
    std::vector<INT64> m_copies;
};

} // namespace vard::research
