/*
 * Builds a recording in memory as an ordered list of items, each either a header-and-body record
 * or raw bytes, and turns it into a byte vector or a file on request. Nothing is laid out until
 * then, so headers can still be edited through record() and offsets follow from the list. Declared
 * sizes go into headers and the chain, while occupied sizes decide positions. The frame index is
 * derived from the records added so far, so its record has to come after them. chainFault() works
 * the other way and checks finished bytes.
 */
#include "support/RecordingBuilder.hpp"

#include "research/runtime/NTPTime.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string_view>
#include <stdexcept>

namespace testsupport {

namespace {

// Most significant byte first: 0xAFFEC0C2 becomes AF FE C0 C2.
void put32(Bytes& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> s));
    }
}

void put64(Bytes& out, std::uint64_t v)
{
    for (int s = 56; s >= 0; s -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> s));
    }
}

// Holds the same eight types as defaultPolicyBytes(); a change to one list needs the same change
// in the other, or the stored policy no longer matches the frames computed here.
bool isDefaultTrigger(std::uint16_t type)
{
    switch (type) {
    case 0x2200: case 0x2203: case 0x2204: case 0x2205:
    case 0x2207: case 0x2208: case 0x2209: case 0x6120:
        return true;
    default:
        return false;
    }
}

// 256 MiB, the limit for bytes() alone; writeFile() skips over holes and needs no such limit.
constexpr std::uint64_t kMaxInMemoryBytes = 256u * 1024u * 1024u;

} // namespace

RecordingBuilder::ptime RecordingBuilder::defaultStartTime()
{
    return ptime(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12));
}

RecordingBuilder::time_duration RecordingBuilder::defaultStep()
{
    return boost::posix_time::milliseconds(10);
}

RecordingBuilder::RecordingBuilder(ptime start) : m_lastTime(start) {}

// The first record without a time gets the start time itself, and the step applies only from the
// second on: 12:00:00.000, then 12:00:00.010. A given time becomes the base for the steps after
// it, even if it lies earlier.
RecordingBuilder::ptime RecordingBuilder::nextTime(ptime given)
{
    if (!given.is_not_a_date_time()) {
        m_lastTime = given;
    } else if (m_hasTime) {
        m_lastTime += defaultStep();
    }
    m_hasTime = true;
    return m_lastTime;
}

RecordingBuilder& RecordingBuilder::add(std::uint16_t dataType, Bytes body, std::uint8_t deviceId, ptime time)
{
    Item item;
    Record& r = item.record;
    // Takes the declared size of the last record, not its occupied bytes, and ignores raw items in
    // between. Editing an earlier record's size before this call therefore carries into the chain;
    // editing it afterwards does not.
    r.prevSize = m_recordItems.empty() ? 0 : record(m_recordItems.size() - 1).size;
    r.size = static_cast<std::uint32_t>(body.size());
    r.deviceId = deviceId;
    r.dataType = dataType;
    r.time = nextTime(time);
    // Both sizes have to be read before the body is moved away on the next line.
    r.bodyBytes = body.size();
    r.body = std::move(body);
    // The index is stored before the item is appended, so it names the slot the item is about to
    // take.
    m_recordItems.push_back(m_items.size());
    m_items.push_back(std::move(item));
    return *this;
}

RecordingBuilder& RecordingBuilder::addZeros(std::uint16_t dataType, std::uint64_t size, std::uint8_t deviceId,
                                             ptime time)
{
    add(dataType, {}, deviceId, time);
    // The empty record from add() gets its sizes afterwards; the body stays empty and the output
    // code fills the difference with zeros or a hole. The header field keeps only the low 32 bits
    // of the size, while bodyBytes keeps all of it.
    Record& r = record(recordCount() - 1);
    r.size = static_cast<std::uint32_t>(size);
    r.bodyBytes = size;
    return *this;
}

RecordingBuilder& RecordingBuilder::addFrameIndex(const Bytes& body, ptime time)
{
    return add(0x6130, body, 0, time);
}

RecordingBuilder& RecordingBuilder::addTrailer(ptime time)
{
    return add(0x6120, {}, 0, time);
}

RecordingBuilder& RecordingBuilder::close(ptime time)
{
    // Computed before the index record is appended, so the index describes only what precedes it.
    // Without frames the last frame time is 0.
    const auto frames = defaultFrames();
    const std::int64_t last = frames.empty() ? 0 : frames.back().milliseconds;
    addFrameIndex(frameIndexBody(frames, last), time);
    // m_lastTime is now the index record's time, so the trailer carries the same time instead of
    // one step later.
    return addTrailer(m_lastTime);
}

RecordingBuilder& RecordingBuilder::addRaw(Bytes bytes)
{
    Item item;
    item.raw = true;
    item.rawBytes = std::move(bytes);
    m_items.push_back(std::move(item));
    return *this;
}

RecordingBuilder& RecordingBuilder::cutEnd(std::uint64_t n)
{
    m_cut += n;
    return *this;
}

// Counts records only, skipping raw items, and throws std::out_of_range for a bad index. The
// reference points into a vector, so adding another item can invalidate it.
RecordingBuilder::Record& RecordingBuilder::record(std::size_t i)
{
    return m_items.at(m_recordItems.at(i)).record;
}

const RecordingBuilder::Record& RecordingBuilder::record(std::size_t i) const
{
    return m_items.at(m_recordItems.at(i)).record;
}

std::uint64_t RecordingBuilder::itemBytes(const Item& item) const
{
    // Uses the bytes really occupied, so a header edited to declare a false size moves no later
    // record.
    return item.raw ? item.rawBytes.size() : 24 + item.record.bodyBytes;
}

// Raw items ahead of the record count too: after a record with a 10-byte body and 5 raw bytes, the
// next record starts at 24 + 10 + 5 = 39. The cut is not considered.
std::int64_t RecordingBuilder::offsetOf(std::size_t rec) const
{
    const std::size_t stop = m_recordItems.at(rec);
    std::uint64_t pos = 0;
    for (std::size_t i = 0; i < stop; ++i) {
        pos += itemBytes(m_items[i]);
    }
    return static_cast<std::int64_t>(pos);
}

std::int64_t RecordingBuilder::size() const
{
    std::uint64_t total = 0;
    for (const auto& item : m_items) {
        total += itemBytes(item);
    }
    // A cut longer than the content gives 0 instead of wrapping around.
    return static_cast<std::int64_t>(total - std::min(total, m_cut));
}

RecordingBuilder::ptime RecordingBuilder::readTime(std::size_t rec) const
{
    return vard::research::NTPTime(record(rec).time).toPtime();
}

std::vector<RecordingBuilder::IndexEntry> RecordingBuilder::defaultFrames() const
{
    std::vector<IndexEntry> frames;
    if (recordCount() == 0) {
        return frames;
    }
    // Both times go through NTP conversion before the subtraction, so the differences match what a
    // reader computes from the headers. The first record sets time zero even if it is no scan.
    const ptime first = readTime(0);
    for (std::size_t i = 0; i < recordCount(); ++i) {
        const Record& r = record(i);
        // The trailer type is in the policy but makes no frame of its own here.
        if (isDefaultTrigger(r.dataType) && r.dataType != 0x6120) {
            frames.push_back({offsetOf(i), (readTime(i) - first).total_milliseconds(), r.deviceId});
        }
    }
    return frames;
}

Bytes RecordingBuilder::headerBytes(const Record& r)
{
    Bytes out;
    put32(out, r.magic);
    put32(out, r.prevSize);
    put32(out, r.size);
    out.push_back(r.reserved);
    out.push_back(r.deviceId);
    out.push_back(static_cast<std::uint8_t>(r.dataType >> 8));
    out.push_back(static_cast<std::uint8_t>(r.dataType));
    vard::research::UINT8 time[8];
    vard::research::UINT8* p = time;
    vard::research::NTPTime(r.time).write(p);
    out.insert(out.end(), time, time + 8);
    return out;
}

// Walks record by record, comparing each previous size with the body size just passed, and returns
// at the first fault. Empty input is reported as having no end marker.
std::string RecordingBuilder::chainFault(const Bytes& bytes)
{
    const auto get32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
    };
    std::size_t pos = 0;
    std::uint32_t prev = 0;
    while (pos + 24 <= bytes.size()) {
        const std::string at = " at byte " + std::to_string(pos);
        if (get32(pos) != 0xAFFEC0C2) {
            return "no header" + at;
        }
        if (get32(pos + 4) != prev) {
            return "previous size " + std::to_string(get32(pos + 4)) + ", not " + std::to_string(prev) + at;
        }
        const std::uint32_t size = get32(pos + 8);
        // The data type follows three 32-bit words and two single bytes, hence offsets 14 and 15.
        const bool endMarker = bytes[pos + 14] == 0x61 && bytes[pos + 15] == 0x20;
        // The loop condition guarantees 24 bytes from pos, so this subtraction cannot wrap.
        if (size > bytes.size() - pos - 24) {
            return "a body of " + std::to_string(size) + " bytes past the end" + at;
        }
        pos += 24 + size;
        if (endMarker) {
            return size == 0 && pos == bytes.size() ? std::string() : "an end marker before the end" + at;
        }
        prev = size;
    }
    return "no end marker (" + std::to_string(bytes.size() - pos) + " bytes after the last record)";
}

Bytes RecordingBuilder::defaultPolicyBytes()
{
    // Three leading bytes, the third being the number of entries, then three bytes for each of the
    // 8 types: 3 + 8 * 3 = 27.
    Bytes out = {0x01, 0x00, 0x08};
    for (std::uint16_t type : {0x2200, 0x2203, 0x2204, 0x2205, 0x2207, 0x2208, 0x2209, 0x6120}) {
        out.push_back(static_cast<std::uint8_t>(type >> 8));
        out.push_back(static_cast<std::uint8_t>(type));
        out.push_back(0xFF);
    }
    return out;
}

Bytes RecordingBuilder::frameIndexBody(const std::vector<IndexEntry>& entries, std::int64_t lastFrameMilliseconds,
                                       const Bytes& policy, std::uint8_t version, std::uint8_t policyFlag)
{
    Bytes out;
    // Room for the fixed part first: growing a two-byte vector by an insert
    // made g++ 12 report a false out-of-bounds copy in optimised builds.
    out.reserve(128 + policy.size());
    out.push_back(version);
    out.push_back(policyFlag);
    const std::string_view magic = "FRAMEINDEX_HEADER";
    out.insert(out.end(), magic.begin(), magic.end());
    put64(out, entries.size());
    put64(out, static_cast<std::uint64_t>(lastFrameMilliseconds));
    out.insert(out.end(), policy.begin(), policy.end());
    // The fixed fields take 2 + 17 + 8 + 8 = 35 bytes, so a 27-byte policy ends at 62 and zeros
    // fill the rest. A policy over 93 bytes is not cut and pushes the entries beyond offset 128.
    if (out.size() < 128) {
        out.resize(128, 0);
    }
    for (const auto& e : entries) {
        put64(out, static_cast<std::uint64_t>(e.filePos));
        put64(out, static_cast<std::uint64_t>(e.milliseconds));
        out.push_back(e.deviceId);
    }
    return out;
}

Bytes RecordingBuilder::bytes() const
{
    const auto total = static_cast<std::uint64_t>(size());
    if (total > kMaxInMemoryBytes) {
        throw std::length_error("RecordingBuilder::bytes: recording too large; use writeFile");
    }
    Bytes out;
    out.reserve(total + m_cut);
    for (const auto& item : m_items) {
        if (item.raw) {
            out.insert(out.end(), item.rawBytes.begin(), item.rawBytes.end());
            continue;
        }
        const Bytes h = headerBytes(item.record);
        out.insert(out.end(), h.begin(), h.end());
        // The stored body may be shorter than the space it occupies, and zeros make up the rest;
        // if bodyBytes was edited below the body's length, the body is clipped instead.
        const std::size_t given = std::min<std::uint64_t>(item.record.body.size(), item.record.bodyBytes);
        out.insert(out.end(), item.record.body.begin(), item.record.body.begin() + given);
        out.resize(out.size() + (item.record.bodyBytes - given), 0);
    }
    // The cut is applied once at the end, so it may reach back over several items.
    out.resize(total);
    return out;
}

void RecordingBuilder::writeFile(const std::filesystem::path& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto total = static_cast<std::uint64_t>(size());
    std::uint64_t pos = 0;
    // Writes only the part of a piece that lies before the cut, but advances pos by its full
    // length so later pieces keep their positions. The seek is what leaves a hole after a skipped
    // body.
    auto emit = [&](const std::uint8_t* p, std::uint64_t n) {
        const std::uint64_t keep = pos >= total ? 0 : std::min(n, total - pos);
        out.seekp(static_cast<std::streamoff>(pos));
        out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(keep));
        pos += n;
    };
    for (const auto& item : m_items) {
        if (item.raw) {
            emit(item.rawBytes.data(), item.rawBytes.size());
            continue;
        }
        const Bytes h = headerBytes(item.record);
        emit(h.data(), h.size());
        const std::size_t given = std::min<std::uint64_t>(item.record.body.size(), item.record.bodyBytes);
        emit(item.record.body.data(), given);
        pos += item.record.bodyBytes - given; // a hole
    }
    // Closing flushes the buffer, so a late write error still shows in the check below.
    out.close();
    if (!out) {
        throw std::runtime_error("RecordingBuilder::writeFile: cannot write " + path.string());
    }
    // A hole at the very end has had nothing written after it, so the file would be too short
    // without this.
    std::filesystem::resize_file(path, total);
}

std::ostream& operator<<(std::ostream& os, const RecordingBuilder::IndexEntry& e)
{
    return os << "{" << e.filePos << ", " << e.milliseconds << " ms, device " << int(e.deviceId) << "}";
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rangoram-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real directory name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("TempDir: mkdtemp failed for " + pattern);
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace testsupport
