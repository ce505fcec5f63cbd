// Recording fixtures made byte by byte: records laid out as the recording
// writer lays them out (24-byte header, then the body), chained by their
// previous-body sizes, and whatever damage a test needs (headers edited after
// the fact, garbage between records, a cut-off end). Bodies can be given as
// a size alone; files then get a hole there, so recordings of several GB
// cost nothing on disk.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A message that keeps its body bytes as they are, of any data type.
class BlobMessage : public vard::research::SerializableMembuf
{
public:
    explicit BlobMessage(vard::research::DataType type = vard::research::DataTypeUndefined,
                         Bytes body = {})
        : m_type(type), m_body(std::move(body))
    {
    }

    const Bytes& body() const { return m_body; }
    vard::research::UINT32 getSerializedSize() const override
    {
        return static_cast<vard::research::UINT32>(m_body.size());
    }
    vard::research::DataType getDataType() const override { return m_type; }

protected:
    void readBody(vard::research::BodyReader& in, const vard::research::UmboDataHeader& header) override
    {
        m_type = static_cast<vard::research::DataType>(header.getDataType());
        const auto* p = in.take(in.remaining());
        m_body.assign(p, p + in.size());
    }
    void writeBody(vard::research::UINT8*& p) const override
    {
        for (auto b : m_body) {
            *p++ = b;
        }
    }

private:
    vard::research::DataType m_type;
    Bytes m_body;
};

class RecordingBuilder
{
public:
    using ptime = vard::research::ptime;
    using time_duration = vard::research::time_duration;

    struct Record
    {
        std::uint32_t magic = 0xAFFEC0C2;
        std::uint32_t prevSize = 0;
        std::uint32_t size = 0;
        std::uint8_t reserved = 0;
        std::uint8_t deviceId = 0;
        std::uint16_t dataType = 0;
        ptime time;
        // The first bytes of the body; the rest up to `size` are zero (a hole
        // in files). Edit `size` alone to make a header lie about its body.
        Bytes body;
        std::uint64_t bodyBytes = 0; // bytes the body really occupies in the file
    };

    // One frame index entry as stored.
    struct IndexEntry
    {
        std::int64_t filePos;
        std::int64_t milliseconds;
        std::uint8_t deviceId;

        bool operator==(const IndexEntry&) const = default;
    };

    // 2024-03-01 12:00:00 UTC; each record is 10 ms after the one before
    // unless a time is given.
    static ptime defaultStartTime();
    static time_duration defaultStep();

    explicit RecordingBuilder(ptime start = defaultStartTime());

    // Appends a record chained to the one before (its previous size is that
    // record's body size). An unset time means the last time + the step.
    RecordingBuilder& add(std::uint16_t dataType, Bytes body, std::uint8_t deviceId = 1,
                          ptime time = ptime(boost::posix_time::not_a_date_time));
    // A body of `size` zero bytes.
    RecordingBuilder& addZeros(std::uint16_t dataType, std::uint64_t size, std::uint8_t deviceId = 1,
                               ptime time = ptime(boost::posix_time::not_a_date_time));
    // The frame index record the writer appends on closing, holding the
    // frames of the records so far, then the trailer.
    RecordingBuilder& close(ptime time = ptime(boost::posix_time::not_a_date_time));
    RecordingBuilder& addFrameIndex(const Bytes& body, ptime time = ptime(boost::posix_time::not_a_date_time));
    RecordingBuilder& addTrailer(ptime time = ptime(boost::posix_time::not_a_date_time));
    // Bytes outside the chain: garbage between records or after the trailer.
    RecordingBuilder& addRaw(Bytes bytes);
    // Drops the last n bytes of the result (a recording cut off mid-record).
    RecordingBuilder& cutEnd(std::uint64_t n);

    std::size_t recordCount() const { return m_recordItems.size(); }
    Record& record(std::size_t i);
    const Record& record(std::size_t i) const;
    std::int64_t offsetOf(std::size_t record) const;
    std::int64_t size() const;
    // Header times as a reader sees them (after the trip through NTP time).
    ptime readTime(std::size_t record) const;

    // Frames of the records so far as the default framing policy cuts them:
    // one per scan type (0x2200, 0x2203-0x2205, 0x2207-0x2209) at its own
    // position, its time relative to the first record.
    std::vector<IndexEntry> defaultFrames() const;

    Bytes bytes() const;
    void writeFile(const std::filesystem::path& path) const;

    static Bytes headerBytes(const Record& r);
    // What keeps `bytes` from being a recording as the writer makes it (24-
    // byte headers with the current magic word from the first byte on, the
    // first previous size 0, every previous size that of the record before,
    // an end marker as the last record and only there); empty when nothing.
    static std::string chainFault(const Bytes& bytes);
    // The 27 bytes of the default framing policy.
    static Bytes defaultPolicyBytes();
    // A frame index body: 128-byte prefix, then 17 bytes per entry.
    static Bytes frameIndexBody(const std::vector<IndexEntry>& entries, std::int64_t lastFrameMilliseconds,
                                const Bytes& policy = defaultPolicyBytes(), std::uint8_t version = 2,
                                std::uint8_t policyFlag = 1);

private:
    struct Item
    {
        bool raw = false;
        Record record;
        Bytes rawBytes;
    };

    ptime nextTime(ptime given);
    std::uint64_t itemBytes(const Item& item) const;

    std::vector<Item> m_items;
    std::vector<std::size_t> m_recordItems;
    ptime m_lastTime;
    bool m_hasTime = false;
    std::uint64_t m_cut = 0;
};

std::ostream& operator<<(std::ostream& os, const RecordingBuilder::IndexEntry& e);

// A directory of its own for one test, removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path file(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace testsupport
